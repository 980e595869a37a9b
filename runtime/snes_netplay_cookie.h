// Connect cookies. A server flooded with connects that nobody finishes
// answers a connect it cannot vouch for with a cookie instead of a handshake,
// and holds nothing for it: a keyed hash of the connect's source address and
// port, its connect id and the time, which only a client that reads what
// comes back to that address can learn. The client sends the same connect
// again, with the same connect id and the cookie as the data of ENet's
// connect, and the server gives that connect a peer: a cookie buys the one
// connect it answered, so each handshake a stranger wants costs it a round
// trip.
//
// The answer is one datagram of kCookieBytes, smaller than the connect it
// answers: the magic, the connect's id as it came (ENet sends it unconverted),
// and the cookie, little-endian. ENet itself drops such a datagram (its first
// bytes name no peer), so a client that knows nothing of cookies hears nothing.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace snes_net_wire {

constexpr char kCookieMagic[] = "VNTRCOOK";
constexpr size_t kCookieMagicBytes = sizeof kCookieMagic - 1;
constexpr size_t kCookieBytes = kCookieMagicBytes + 8;
// Connects a client sends again with a cookie before it lets the attempt
// run out as it would without one.
constexpr int kMaxCookieRetries = 3;

inline void write_cookie_answer(uint8_t out[kCookieBytes], uint32_t connect_id, uint32_t cookie) {
  std::memcpy(out, kCookieMagic, kCookieMagicBytes);
  std::memcpy(out + kCookieMagicBytes, &connect_id, 4);
  for (int i = 0; i < 4; ++i) out[kCookieMagicBytes + 4 + i] = uint8_t(cookie >> (8 * i));
}

// The datagram `host` just received (from its intercept): when it is a cookie
// answering a connect of `host` still under way, to that very source, the
// connecting peer, with the cookie in *cookie; else null.
inline ENetPeer* cookie_answer_for(ENetHost* host, uint32_t* cookie) {
  const uint8_t* d = host->receivedData;
  if (host->receivedDataLength != kCookieBytes || std::memcmp(d, kCookieMagic, kCookieMagicBytes) != 0) return nullptr;
  uint32_t id;
  std::memcpy(&id, d + kCookieMagicBytes, 4);
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer* p = &host->peers[i];
    if (p->state == ENET_PEER_STATE_CONNECTING && p->connectID == id &&
        p->address.host == host->receivedAddress.host && p->address.port == host->receivedAddress.port) {
      *cookie = 0;
      for (int k = 0; k < 4; ++k) *cookie |= uint32_t(d[kCookieMagicBytes + 4 + k]) << (8 * k);
      return p;
    }
  }
  return nullptr;
}

// Drops the connect under way on `peer` and sends it again to the same
// address, with the same connect id and the cookie as its data: the new
// peer, or null.
inline ENetPeer* connect_with_cookie(ENetHost* host, ENetPeer* peer, size_t channels, uint32_t cookie) {
  const ENetAddress to = peer->address;
  const uint32_t id = peer->connectID;
  enet_peer_reset(peer);
  ENetPeer* again = enet_host_connect(host, &to, channels, cookie);
  if (!again) return nullptr;
  // ENet draws a fresh id for every connect; the one just queued (its only
  // command) takes the old one, as does the peer, which checks the
  // server's answer against it.
  again->connectID = id;
  for (ENetListIterator it = enet_list_begin(&again->outgoingCommands); it != enet_list_end(&again->outgoingCommands);
       it = enet_list_next(it)) {
    ENetOutgoingCommand* c = reinterpret_cast<ENetOutgoingCommand*>(it);
    if ((c->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT)
      c->command.connect.connectID = id;
  }
  return again;
}

}  // namespace snes_net_wire
