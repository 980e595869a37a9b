// The pace of one link the lobby server sends packages through. ENet puts
// as much of a peer's reliable data on the wire at once as its window holds
// (64 KiB), whatever the link takes: a slow link with a short queue (16 KiB
// a second behind 32 KiB) drops the end of every such burst, ENet doubles a
// lost fragment's resend time at each loss, and once that passes the peer's
// timeout ENet drops the peer, however well the rest is acknowledged. So
// the window follows the link: it grows while the round trip stays near the
// least seen (doubling at first, then a datagram a round trip), and once a
// round trip it shrinks by a quarter when the link queues more than a
// quarter second beyond that least or loses a datagram; it stays within
// ENet's bounds (4 to 64 KiB). ENet's resend time is kept at three round
// trips at least, so a round trip that grows with the queue is not taken
// for loss.
#pragma once

#include <enet/enet.h>
#include <enet/time.h>

#include <cstdint>

namespace vnet {

struct LinkPace {
  static constexpr uint32_t kLeastWindow = ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
  static constexpr uint32_t kMostWindow = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
  static constexpr uint32_t kFirstWindow = 8 << 10;
  // How long the link may queue beyond its least round trip (or half that
  // round trip, when longer).
  static constexpr uint32_t kQueueMs = 250;

  uint32_t window = kFirstWindow;
  uint32_t least_rtt = UINT32_MAX;
  uint32_t lost_seen = 0;     // ENet's count of resends, as last looked at
  uint32_t looked_at = 0;     // ENet's clock at the last change
  bool looked = false;
  bool starting = true;       // doubling until the round trip first grows
  bool lost = false;          // a resend since the last change

  // Once a tick while the link carries a package; `now` is ENet's clock
  // (the host's service time).
  void step(ENetPeer* peer, uint32_t now);
  // The link carries no package now: ENet's own window again, for what
  // else the server sends it (the pace is kept for its next package).
  static void release(ENetPeer* peer) { peer->windowSize = kMostWindow; }
};

}  // namespace vnet
