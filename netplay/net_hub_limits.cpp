// Limits and budgets: the rates of each message kind per peer, what
// accounts and addresses may do across connections (the ledgers), dropping
// a peer, and the sweeps that forget what needs no remembering.

#include <cstdio>

#include "netplay/net_hub_internal.h"

namespace vnet {

namespace {

// What one peer may send of each lobby message kind: a burst, then a rate a
// person at the launcher never reaches. A message past its rate is not
// acted on; a peer far past its rates is dropped. The bursts of new
// accounts and reports come from the hub's options.
Rate rate_of(uint8_t type, const HubOptions& opt) {
  switch (type) {
    case kCHello: return {4, 0.5};
    case kCRegister: return {double(std::max(1, opt.register_burst_per_connection)), 1.0 / 30};
    case kCSignIn: return {5, 0.5};
    case kCSignOut: return {5, 0.5};
    case kCSetName: return {10, 1};
    case kCList: return {10, 2};
    case kCCreate: return {5, 0.5};
    case kCJoin: return {10, 2};
    case kCLeave: return {10, 2};
    case kCRoomChat:
    case kCServerChat: return {16, 4};
    case kCReport: return {double(std::max(1, opt.report_burst)), 1.0 / 60};
    case kCStart: return {5, 1};
    case kCModChunk: return {1024, 2048};  // the relay's grants pace these too
    default: return {20, 5};               // seats, ready, settings, mods
  }
}
// Match packets: a frame's input (sent again until acknowledged), checks.
constexpr Rate kMatchRate{2000, 1000};
// Messages refused for their rate that a peer may send before it is dropped.
constexpr Rate kExcessRate{64, 8};
// A match link silent this long is gone (a match sends input many times a
// second).
constexpr int64_t kMatchIdleMs = 60000;

}  // namespace

Rate account_rate(Ledger::Kind k, const HubOptions& opt) {
  switch (k) {
    case Ledger::kReport: return {double(std::max(1, opt.report_burst)), 1.0 / 60};
    case Ledger::kRename: return {10, 0.5};  // renames the store keeps
    default: return {1, 1};                  // not kept per account
  }
}
Rate address_rate(Ledger::Kind k, const HubOptions& opt) {
  switch (k) {
    case Ledger::kReport: return {2.0 * std::max(1, opt.report_burst), 1.0 / 30};
    case Ledger::kRegister: return {double(std::max(1, opt.register_burst_per_address)), 1.0 / 30};
    case Ledger::kRegisterDay: {
      const double day = double(std::max({1, opt.register_per_address_day, opt.register_burst_per_address}));
      return {day, day / 86400};
    }
    case Ledger::kWrongPassword: return {10, 0.2};
    case Ledger::kRename: return {20, 1};
    // A client may give up a connect or two before its hello; an address
    // past that is marked (see idle_links) until one a minute is forgiven.
    case Ledger::kNoHello: return {2, 1.0 / 60};
    default: return {1, 1};
  }
}

// The peer goes at the end of this tick, with the reason in its
// disconnect; nothing more is sent to it or read from it.
void Hub::Impl::drop(Conn* c, DropReason reason, const char* why) {
  if (c->dropping) return;
  c->dropping = reason;
  c->drop_why = why;
  drops_pending = true;
}

void Hub::Impl::sweep_drops() {
  if (!drops_pending) return;
  drops_pending = false;
  std::vector<ENetPeer*> gone;
  for (auto& [p, c] : conns)
    if (c->dropping) gone.push_back(p);
  for (ENetPeer* p : gone) {
    Conn* c = conns[p].get();
    std::fprintf(stderr, "[net-server] peer %u %s; disconnected\n", c->id, c->drop_why);
    // The queue goes at once; the slot when the peer acknowledges or
    // times out.
    bool real = c->peer != nullptr;
    if (real) enet_peer_disconnect(p, c->dropping);
    forget(p);
    // A peer still shaking hands is reset at once and never reported.
    if (real && p->state == ENET_PEER_STATE_DISCONNECTED) gate.release(p);
  }
}

// Whether a message of `type` from c is acted on now.
bool Hub::Impl::admit(Conn* c, uint8_t type) {
  const int64_t t = now();
  bool ok;
  if (type <= wire::kMatchTypeLast) {
    ok = c->match_rate.take(t, kMatchRate);
  } else if (type >= kCHello && type <= kCAlive) {
    ok = c->rates[type - kCHello].take(t, rate_of(type, opt));
  } else {
    return true;  // not a client's message: the reader refuses it
  }
  if (ok && type == kCRegister && c->kind == Conn::kLobby) {
    // The day's allowance is charged for accounts made (see kCRegister).
    const char* refused = nullptr;
    if (!by_address.has(address_key(c->addr), Ledger::kRegisterDay, t))
      refused = "Too many new accounts from your address today. Try again tomorrow.";
    else if (!by_address.take(address_key(c->addr), Ledger::kRegister, t))
      refused = "Too many new accounts from your address. Try again in a few minutes.";
    if (refused) {
      ++throttled;
      Writer w(kSSignInFailed);
      w.str(refused);
      send(c, w);
      return false;
    }
  }
  if (ok) return true;
  ++throttled;
  if (!c->excess.take(t, kExcessRate)) {
    drop(c, kDropFlooding, "sent messages far faster than the server takes them");
    return false;
  }
  too_fast(c, "Slow down: the server takes fewer messages of this kind.");
  return false;
}

// Told once a second at most, so the refusals do not pile up either.
void Hub::Impl::too_fast(Conn* c, const char* sentence) {
  const int64_t t = now();
  if (c->kind == Conn::kLobby && (!c->warned || t - c->warned_at >= 1000)) {
    c->warned = true;
    c->warned_at = t;
    error(c, "too_fast", sentence);
  }
}

// Takes a token of kind k from c's account (when signed in) and from its
// address, or from neither when one has none: these limits outlive the
// connection, so reconnecting starts nothing afresh.
bool Hub::Impl::take_shared(Conn* c, Ledger::Kind k) {
  const int64_t t = now();
  const std::string addr = address_key(c->addr);
  const bool account = !c->account.empty();
  if ((account && !by_account.has(c->account, k, t)) || !by_address.has(addr, k, t)) {
    ++throttled;
    return false;
  }
  if (account) by_account.take(c->account, k, t);
  by_address.take(addr, k, t);
  return true;
}

// Whether lobby link c's player is in a match: its match link is there,
// or may still come.
bool Hub::Impl::in_match(const Conn* c, int64_t t) const {
  auto it = sessions.find(c->launched);
  if (it == sessions.end() || c->launched_slot < 0) return false;
  const Session& s = *it->second;
  const int i = c->launched_slot;
  return s.owner[i] == c->id && (s.peers[i] || t <= s.claim_by);
}

// The links a full server may cut for a newcomer: lobby links whose
// player is not in a match, and links that have not said hello, marked
// when their address left links without a hello lately.
void Hub::Impl::idle_links(std::vector<Gate::Link>* out) {
  const int64_t t = now();
  for (auto& [p, c] : conns) {
    if (!c->peer || c->dropping || c->kind == Conn::kMatch || in_match(c.get(), t)) continue;
    const bool hello = c->kind == Conn::kLobby;
    // Only a link still within its grace needs the mark to go.
    const bool marked = !hello && t - c->connected_at < kHelloGraceMs &&
                        !by_address.has(address_key(c->addr), Ledger::kNoHello, t);
    out->push_back({c->peer, c->addr, c->heard_at, c->connected_at, hello, marked});
  }
}

// Handshakes past their life, peers that never said hello, and what the
// ledgers and games no longer need to remember.
void Hub::Impl::sweep_limits() {
  const int64_t t = now();
  gate.sweep(t);
  for (auto& [p, c] : conns)
    if (c->kind == Conn::kUnknown && c->peer && t - c->connected_at > opt.hello_timeout_ms)
      drop(c.get(), kDropNoHello, "said no hello in time");
    else if (c->kind == Conn::kMatch && c->peer && t - c->heard_at >= kMatchIdleMs)
      drop(c.get(), kDropIdle, "sent nothing in its match for a minute");
  if (t - last_address_sweep >= 1000) {
    last_address_sweep = t;
    by_account.sweep(t);
    by_address.sweep(t);
    chat_total.sweep(t, kChatServer);
    for (auto it = games.begin(); it != games.end();) {
      it->second.chat.sweep(t, kChatGame);
      it = it->second.members.empty() && it->second.chat.parts.empty() && it->second.list.open(t, kListGame)
               ? games.erase(it)
               : std::next(it);
    }
  }
}

}  // namespace vnet
