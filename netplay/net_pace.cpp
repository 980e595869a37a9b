#include "netplay/net_pace.h"

#include <algorithm>

namespace vnet {

void LinkPace::step(ENetPeer* peer, uint32_t now) {
  // A bandwidth limit the peer announces sets ENet's window afresh.
  peer->windowSize = window;
  const uint32_t rtt = std::max<uint32_t>(peer->roundTripTime, 1);
  least_rtt = std::min(least_rtt, rtt);
  peer->roundTripTimeVariance = std::max(peer->roundTripTimeVariance, rtt / 2);
  // ENet starts its count afresh every ten seconds; what it counted before
  // the first look is not this link's pace.
  const uint32_t resent = peer->packetsLost;
  lost = lost || (looked && (resent < lost_seen ? resent > 0 : resent > lost_seen));
  lost_seen = resent;
  if (looked && ENET_TIME_DIFFERENCE(now, looked_at) < std::max<uint32_t>(rtt, 10)) return;
  looked = true;
  looked_at = now;
  const uint32_t queued_ms = rtt - least_rtt, most_ms = std::max(kQueueMs, least_rtt / 2);
  if (lost || queued_ms > most_ms) {
    window = std::max(kLeastWindow, window - window / 4);
    starting = false;
  } else if (starting && queued_ms > most_ms / 4) {
    starting = false;
  } else if (peer->reliableDataInTransit + peer->mtu >= window) {
    window = std::min(kMostWindow, starting ? window * 2 : window + peer->mtu);
  }
  lost = false;
  peer->windowSize = window;
}

}  // namespace vnet
