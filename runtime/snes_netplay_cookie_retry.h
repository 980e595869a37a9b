// A client's side of connect cookies (runtime/snes_netplay_cookie.h), the one
// the launcher's lobby link and the game's match link share: the cookie a
// server answered the connect under way with, heard inside ENet's receive,
// and that connect sent again with it once ENet's receive is over, a few
// times at most for one attempt. A cookie that answers another connect, or
// comes past the tries, is dropped, and the connect under way runs out as it
// would without one.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

#include "runtime/snes_netplay_cookie.h"

namespace snes_net_wire {

class CookieRetry {
 public:
  enum Outcome { kNothing, kSent, kFailed };

  // A new attempt: its tries begin anew, and nothing heard before counts.
  void restart() { *this = CookieRetry(); }

  // Inside the host's intercept: the peer of `host` whose connect under way
  // the datagram just received answers with a cookie (kept for retry(); the
  // datagram goes no further into ENet), else null.
  ENetPeer* hear(ENetHost* host) {
    uint32_t value = 0;
    ENetPeer* p = cookie_answer_for(host, &value);
    if (p) keep(p, value);
    return p;
  }
  // The cookie `value` came for `p`'s connect under way.
  void keep(const ENetPeer* p, uint32_t value) {
    heard_ = true;
    connect_id_ = p->connectID;
    value_ = value;
  }

  // Outside ENet's receive: when a cookie was heard for the connect under
  // way on *peer, that connect again with it, sent at once (kSent; *peer is
  // the new peer), or kFailed when ENet had no peer for it (*peer is null).
  Outcome retry(ENetHost* host, ENetPeer** peer, size_t channels) {
    if (!heard_) return kNothing;
    heard_ = false;
    ENetPeer* p = *peer;
    if (!p || p->state != ENET_PEER_STATE_CONNECTING || p->connectID != connect_id_ || tries_ >= kMaxCookieRetries)
      return kNothing;
    ++tries_;
    *peer = connect_with_cookie(host, p, channels, value_);
    if (!*peer) return kFailed;
    enet_host_flush(host);
    return kSent;
  }

  int tries() const { return tries_; }

 private:
  bool heard_ = false;
  uint32_t connect_id_ = 0, value_ = 0;
  int tries_ = 0;
};

}  // namespace snes_net_wire
