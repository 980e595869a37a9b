// The match relay: a match link's hello against its session's ticket, and
// its packets relayed to the session's other peers (with the lag, jitter
// and loss the options ask for).
#include <cstring>

#include "netplay/net_hub_internal.h"

namespace vnet {

// Admits links to match sessions and passes their packets on to the other peers. match_message is
// the way in: a link not yet admitted may send just a hello, which match_hello checks against the
// session's ticket and answers with a welcome or, through bye, a refusal. Once admitted, its
// input, check, end and bye packets go to relay, which sends them at once or parks them in
// `delayed` until run_delayed finds them due. drop_match_peer erases a session when its last link
// goes, and expire_sessions erases one that nobody joined in time.
void Hub::Impl::bye(Conn* c, uint8_t reason, const char* text) {
  uint8_t buf[sizeof(wire::ByeHeader) + wire::kMaxByeText];
  size_t len = std::min(std::strlen(text), wire::kMaxByeText);
  wire::ByeHeader h{wire::kBye, reason, uint8_t(c->slot < 0 ? 0xff : c->slot), uint8_t(len)};
  std::memcpy(buf, &h, sizeof h);
  std::memcpy(buf + sizeof h, text, len);
  send_raw(c, buf, sizeof h + len, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
  // The delayed disconnect lets ENet deliver the queued bye first; an immediate one would discard
  // it.
  if (c->peer) enet_peer_disconnect_later(c->peer, reason);
}

void Hub::Impl::match_hello(Conn* c, const uint8_t* data, size_t n) {
  if (n != sizeof(wire::Hello)) return bye(c, wire::kReasonMalformed, "malformed hello");
  wire::Hello h;
  std::memcpy(&h, data, sizeof h);
  if (h.version != wire::kVersion) return bye(c, wire::kReasonVersionMismatch, "version_mismatch");
  auto it = sessions.find(h.session_id);
  if (it == sessions.end()) return bye(c, wire::kReasonBadTicket, "unknown session");
  Session& s = *it->second;
  // The range test must come first, because the slot then indexes slot_used and tickets. A gap in
  // the seating fails too: with seats 0 and 2 filled, slot_count is 3 but slot 1 has no ticket.
  if (h.slot >= s.slot_count || !s.slot_used[h.slot] || h.slot_count != s.slot_count ||
      !same_bytes(h.ticket, s.tickets[h.slot], wire::kTicketBytes))
    return bye(c, wire::kReasonBadTicket, "wrong ticket");
  if (s.peers[h.slot]) return bye(c, wire::kReasonSlotTaken, "slot already connected");
  // The deadline binds the first link alone. Once someone has joined, the others may still come
  // later.
  if (now() > s.claim_by && !s.anyone) return bye(c, wire::kReasonExpired, "match expired");
  if (!charge(c, s.owner_addr[h.slot]))
    return bye(c, wire::kReasonBadTicket, "the ticket's address holds as many connections as it may");
  // The first admitted hello sets what the session plays, and later ones must match it. If the
  // first came with input delay 3, a hello with 2 is refused.
  if (s.identity) {
    if (std::memcmp(s.build, h.build_id, sizeof s.build) != 0 || s.delay != h.input_delay || s.flags != h.flags)
      return bye(c, wire::kReasonVersionMismatch, "version_mismatch");
    if (std::memcmp(s.rom, h.rom_sha256, sizeof s.rom) != 0)
      return bye(c, wire::kReasonGameMismatch, "game_mismatch");
  } else {
    s.identity = true;
    std::memcpy(s.rom, h.rom_sha256, sizeof s.rom);
    std::memcpy(s.build, h.build_id, sizeof s.build);
    s.delay = h.input_delay;
    s.flags = h.flags;
  }
  c->kind = Conn::kMatch;
  c->session = s.id;
  c->slot = h.slot;
  s.peers[h.slot] = c;
  s.anyone = true;
  // The stored hello is sent to the other peers below, so the ticket has to be wiped first or they
  // would learn it.
  std::memset(h.ticket, 0, sizeof h.ticket);
  s.hello[h.slot] = h;
  // One bit per connected slot, the newcomer included: slots 0 and 2 give binary 101, which is 5.
  uint8_t mask = 0;
  for (int i = 0; i < s.slot_count; ++i)
    if (s.peers[i]) mask |= uint8_t(1u << i);
  wire::Welcome w{wire::kWelcome, h.slot, uint8_t(s.slot_count), mask, s.id};
  send_raw(c, &w, sizeof w, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
  // Hellos cross in both directions, so each pair of peers knows the other whatever order they
  // arrived in.
  for (int i = 0; i < s.slot_count; ++i) {
    Conn* o = s.peers[i];
    if (!o || o == c) continue;
    wire::Hello theirs = s.hello[i];
    theirs.type = wire::kPeerHello;
    send_raw(c, &theirs, sizeof theirs, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
    wire::Hello mine = h;
    mine.type = wire::kPeerHello;
    send_raw(o, &mine, sizeof mine, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
  }
}

// A match link counts against the address its ticket went to, wherever
// it comes from: tickets handed around hold no more than their address may.
bool Hub::Impl::charge(Conn* c, uint32_t addr) {
  if (!c->peer || addr == c->addr) return true;
  if (!gate.charge(c->peer, addr)) return false;
  // Changed after the gate has agreed, so a refused link keeps its former address.
  c->addr = addr;
  return true;
}

// Loss and delay are drawn anew for each recipient, so a packet may reach one peer and miss
// another.
void Hub::Impl::relay(Conn* c, const uint8_t* data, size_t n, uint8_t channel, uint32_t flags) {
  auto it = sessions.find(c->session);
  if (it == sessions.end()) return;
  Session& s = *it->second;
  bool unreliable = !(flags & ENET_PACKET_FLAG_RELIABLE);
  for (int i = 0; i < s.slot_count; ++i) {
    if (i == c->slot || !s.peers[i]) continue;
    // The draw is 0 to 99, so a loss of 10 drops the draws 0 to 9. Reliable packets are exempt.
    if (unreliable && opt.loss_percent > 0 && int(rng() % 100) < opt.loss_percent) continue;
    int64_t delay = opt.lag_ms + (opt.jitter_ms > 0 ? int64_t(rng() % uint32_t(opt.jitter_ms + 1)) : 0);
    ++relayed;
    if (delay <= 0) {
      send_raw(s.peers[i], data, n, channel, flags);
      continue;
    }
    int64_t due = now() + delay;
    // Reliable channels keep their order through the delay.
    int64_t& last = last_due[(c->slot * wire::kMaxSlots + i) % (wire::kMaxSlots * 4)];
    // If the last reliable packet is due at 1100 and this one drew 1080, it waits until 1100 too.
    // The upper_bound below then places it behind its equal.
    if (!unreliable) {
      due = std::max(due, last);
      last = due;
    }
    // Holds its own copy of the bytes, and a session id and slot instead of a Conn pointer, since
    // the peer may be gone when the packet falls due.
    Delayed d{due, s.id, i, channel, flags, std::vector<uint8_t>(data, data + n)};
    auto pos = std::upper_bound(delayed.begin(), delayed.end(), due,
                                [](int64_t t, const Delayed& x) { return t < x.due; });
    delayed.insert(pos, std::move(d));
  }
}

void Hub::Impl::run_delayed() {
  int64_t t = now();
  while (!delayed.empty() && delayed.front().due <= t) {
    Delayed d = std::move(delayed.front());
    delayed.pop_front();
    auto it = sessions.find(d.session);
    if (it == sessions.end() || !it->second->peers[d.slot]) continue;
    send_raw(it->second->peers[d.slot], d.data.data(), d.data.size(), d.channel, d.flags);
  }
}

bool Hub::Impl::match_message(Conn* c, const uint8_t* data, size_t n, uint8_t channel) {
  uint8_t type = data[0];
  if (c->kind == Conn::kUnknown) {
    if (type != wire::kHello) return false;
    match_hello(c, data, n);
    return true;
  }
  if (c->kind != Conn::kMatch) return false;
  switch (type) {
    case wire::kInput: {
      if (n < sizeof(wire::InputHeader)) return false;
      wire::InputHeader h;
      std::memcpy(&h, data, sizeof h);
      // The count is bounded before it is used to work out the exact length the packet must have.
      if (h.count < 1 || h.count > wire::kMaxInputsPerPacket || n != wire::input_packet_bytes(h.count)) return false;
      // The slot written in a packet must be the sender's own, so no peer can speak for another.
      if (h.slot != c->slot) return false;
      relay(c, data, n, wire::kChannelInput, ENET_PACKET_FLAG_UNSEQUENCED);
      return true;
    }
    case wire::kCheck:
      if (n != sizeof(wire::Check) || data[1] != c->slot) return false;
      relay(c, data, n, wire::kChannelCheck, ENET_PACKET_FLAG_RELIABLE);
      return true;
    case wire::kEnd:
      if (n != sizeof(wire::End) || data[1] != c->slot) return false;
      relay(c, data, n, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
      return true;
    case wire::kBye: {
      // The minimum length is tested first because it covers the reads of data[2], the slot, and
      // data[3], the text length.
      if (n < sizeof(wire::ByeHeader) || data[3] > wire::kMaxByeText || n != sizeof(wire::ByeHeader) + data[3] ||
          data[2] != c->slot)
        return false;
      relay(c, data, n, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
      return true;
    }
    default:
      (void)channel;
      return false;
  }
}

void Hub::Impl::drop_match_peer(Conn* c) {
  auto it = sessions.find(c->session);
  if (it == sessions.end()) return;
  Session& s = *it->second;
  // The pointer comparison keeps a link from clearing a slot that another connection holds.
  if (c->slot >= 0 && c->slot < wire::kMaxSlots && s.peers[c->slot] == c) {
    s.peers[c->slot] = nullptr;
    wire::PeerLeft left{wire::kPeerLeft, uint8_t(c->slot), wire::kReasonQuit, 0};
    for (Conn* o : s.peers) send_raw(o, &left, sizeof left, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
  }
  bool anyone = false;
  for (Conn* o : s.peers) anyone |= o != nullptr;
  if (!anyone) sessions.erase(it);
}

void Hub::Impl::expire_sessions() {
  int64_t t = now();
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (!it->second->anyone && t > it->second->claim_by)
      it = sessions.erase(it);
    else
      ++it;
  }
}

}  // namespace vnet
