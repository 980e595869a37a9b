#include "netplay/net_gate.h"

#include <nettle/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "netplay/net_proto.h"
#include "runtime/snes_netplay_cookie.h"

namespace vnet {

namespace wire = snes_net_wire;

namespace {

// ENet slots kept beyond the connections the server holds: half of the
// spare ones tell a refused client why, or let a new address take an idle
// link's place; the rest (the slots no connection holds) are the handshakes'
// room. A small server keeps as many as a big one (ENet's 4,095 allowing),
// so a trickle of connects is as little to it.
constexpr size_t kSpareSlots = 64;
constexpr size_t kHandshakeSlots = 2048 + kSpareSlots / 2;
constexpr size_t kMaxEnetPeers = 4095;
// A handshake's whole life: a client hundreds of milliseconds away answers
// well within it, even after a cookie's round trip.
constexpr int64_t kHandshakeMs = 3000;
// An honest client acknowledges its handshake within a round trip, a far one
// with a lost datagram sent again too; one that waited longer gives its
// place to an address's first vouched connect when the room is full.
constexpr int64_t kPatientMs = 1500;
// Plain handshakes wanted a second that put the server under pressure, never
// fewer than a room of kHandshakeSlots holds over a handshake's life.
constexpr size_t kMinWantedPerSecond = (kHandshakeSlots - kSpareSlots / 2) / 2 * 1000 / kHandshakeMs;
// Connects whose cookies bought a handshake, remembered a cookie window at
// most (a few MiB): past it, a cookie may buy its connect another handshake,
// still charged to its address when left unfinished.
constexpr size_t kMaxSpent = size_t(1) << 16;
// Plain handshakes one address holds at once (a launcher opens one link at a
// time; one with more to open takes the cookie's round trip for the rest).
constexpr int kPlainPerAddress = 2;
// Of the room, the part only an address's first vouched handshake may take:
// a quarter.
constexpr size_t kFirstReserveShare = 4;
// A vouched handshake left unfinished is charged to its address as held;
// one charge is forgiven this often. The address is marked for kMarkMs from
// its last such one: at a full room its vouched handshakes give their place
// first, whatever their age, and it takes no other's. Addresses marked at once, at
// most (each proved a round trip first): past it, none more is charged.
constexpr int64_t kChargeMs = 10000;
constexpr int64_t kMarkMs = 300000;
constexpr size_t kMaxCharged = 65536;
constexpr int64_t kForgiveSweepMs = 1000;
// A cookie holds in the window of the hub's clock it was made in and the next.
constexpr int64_t kCookieWindowMs = 10000;
constexpr int64_t kSweepMs = 100;
// While connects come, a pass over the socket at most this often.
constexpr int kFloodPassMs = 1;
constexpr int64_t kLogMs = 10000;

uint32_t cookie_of(const hmac_sha256_ctx& keyed, uint32_t host, uint16_t port, uint32_t connect_id, int64_t window) {
  uint8_t msg[18];
  std::memcpy(msg, &host, 4);
  msg[4] = uint8_t(port >> 8);
  msg[5] = uint8_t(port);
  std::memcpy(msg + 6, &connect_id, 4);
  for (int i = 0; i < 8; ++i) msg[10 + i] = uint8_t(uint64_t(window) >> (8 * i));
  hmac_sha256_ctx ctx = keyed;
  hmac_sha256_update(&ctx, sizeof msg, msg);
  uint8_t digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&ctx, sizeof digest, digest);
  return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
}

// A 64-bit mix under a secret seed: where a key lands in a table is nothing
// a sender of forged addresses can aim at.
uint64_t mix(uint64_t v, uint64_t seed) {
  v ^= seed;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

}  // namespace

uint32_t connect_cookie(const uint8_t key[32], uint32_t host, uint16_t port, uint32_t connect_id, int64_t window) {
  hmac_sha256_ctx keyed;
  hmac_sha256_set_key(&keyed, 32, key);
  return cookie_of(keyed, host, port, connect_id, window);
}

struct Gate::Secret {
  hmac_sha256_ctx keyed;
};

size_t Gate::SeededHash::operator()(uint32_t host) const { return size_t(mix(host, seed)); }
size_t Gate::SeededHash::operator()(const Key& k) const {
  return size_t(mix(uint64_t(k.host) << 32 | k.connect_id, seed ^ (uint64_t(k.port) << 48)));
}

Gate::Gate(size_t max_peers, int max_per_address, size_t handshake_slots)
    : max_peers_(max_peers),
      max_per_address_(std::max(1, max_per_address)),
      handshake_slots_(handshake_slots ? std::max(handshake_slots, kSpareSlots) : kHandshakeSlots),
      secret_(std::make_unique<Secret>()) {
  // The key is made here, from the kernel's random source, and never leaves.
  uint8_t key[32];
  fill_random(key, sizeof key);
  hmac_sha256_set_key(&secret_->keyed, sizeof key, key);
  std::memset(key, 0, sizeof key);
  uint64_t seed;
  fill_random(&seed, sizeof seed);
  addresses_ = decltype(addresses_)(16, SeededHash{seed});
  shakes_ = decltype(shakes_)(16, SeededHash{seed});
  spent_now_ = Spent(16, SeededHash{seed});
  spent_before_ = Spent(16, SeededHash{seed});
}

Gate::~Gate() = default;

size_t Gate::connection_limit() const { return std::clamp<size_t>(max_peers_, 1, kMaxEnetPeers - kSpareSlots); }
size_t Gate::enet_peers() const { return std::min(kMaxEnetPeers, connection_limit() + handshake_slots_); }

void Gate::attach(ENetHost* host) {
  host_ = host;
  // ENet answers no more than twice the cap from one address (handshakes
  // and connections together); the gate refuses those past it first, and
  // the hub drops the connections past the cap with a reason.
  host_->duplicatePeers = size_t(max_per_address_) * 2;
}

size_t Gate::handshake_room() const {
  const size_t peers = host_ ? host_->peerCount : enet_peers();
  const size_t free = peers > slot_address_.size() ? peers - slot_address_.size() : 0;
  return free > kSpareSlots / 2 ? free - kSpareSlots / 2 : 0;
}

size_t Gate::first_reserve(size_t room) { return room / kFirstReserveShare; }

bool Gate::cookie_holds(uint32_t host, uint16_t port, uint32_t connect_id, uint32_t cookie, int64_t now) const {
  const int64_t w = now / kCookieWindowMs;
  return cookie_of(secret_->keyed, host, port, connect_id, w) == cookie ||
         cookie_of(secret_->keyed, host, port, connect_id, w - 1) == cookie;
}

void Gate::answer_with_cookie(uint32_t connect_id, int64_t now) {
  const ENetAddress& to = host_->receivedAddress;
  uint8_t out[wire::kCookieBytes];
  wire::write_cookie_answer(out, connect_id,
                            cookie_of(secret_->keyed, to.host, to.port, connect_id, now / kCookieWindowMs));
  ENetBuffer buf{out, sizeof out};
  enet_socket_send(host_->socket, &to, &buf, 1);
  ++cookies_;
}

bool Gate::plain_fits(size_t room, int64_t now) {
  const int64_t second = now / 1000;
  if (second != wanted_second_) {
    wanted_before_ = second == wanted_second_ + 1 ? wanted_now_ : 0;
    wanted_now_ = 0;
    wanted_second_ = second;
  }
  ++wanted_now_;
  const size_t half = room / 2, per_second = std::max<size_t>(kMinWantedPerSecond, half * 1000 / kHandshakeMs);
  return wanted_now_ <= per_second && wanted_before_ <= per_second && plain_ < half &&
         shakes_.size() + first_reserve(room) < room;
}

bool Gate::vouched_fits(const Address& a, size_t room) const {
  if (shakes_.size() >= room) return false;
  if (a.vouched == 0 && a.owed == 0) return true;
  const size_t reserve = first_reserve(room);
  if (shakes_.size() + reserve >= room) return false;
  // Its part, were one more address to come.
  const size_t sharing = vouching_ + (a.vouched == 0) + 1;
  const size_t part = std::clamp<size_t>((room - reserve) / sharing, 1, size_t(max_per_address_));
  return size_t(a.vouched) + size_t(a.owed) < part;
}

bool Gate::make_way(int64_t now) {
  for (auto* queue : {&by_marked_, &by_age_}) {
    while (!queue->empty()) {
      const auto [k, since] = queue->front();
      auto it = shakes_.find(k);
      if (it == shakes_.end() || it->second.since != since) {
        queue->pop_front();  // finished already
        continue;
      }
      if (queue == &by_age_ && now - since < kPatientMs) break;
      queue->pop_front();
      ENetPeer* p = it->second.peer;
      if (!p || p->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || p->address.host != k.host ||
          p->address.port != k.port || p->connectID != k.connect_id) {
        // Not swept since ENet gave it a peer: found the way ENet finds a
        // free one, once for a connect ENet answers anyway.
        p = nullptr;
        for (size_t i = 0; i < host_->peerCount && !p; ++i) {
          ENetPeer& q = host_->peers[i];
          if (q.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && q.address.host == k.host &&
              q.address.port == k.port && q.connectID == k.connect_id)
            p = &q;
        }
      }
      if (p) end_handshake(p);
      ++made_way_;
      if (it->second.vouched) charge(k.host, now);
      finish(it);
      return true;
    }
  }
  return false;
}

bool Gate::spent(const Key& k, int64_t now) {
  const int64_t w = now / kCookieWindowMs;
  if (w != spent_window_) {
    if (w == spent_window_ + 1) {
      std::swap(spent_before_, spent_now_);
    } else {
      spent_before_.clear();
    }
    spent_now_.clear();
    spent_window_ = w;
  }
  return spent_now_.count(k) || spent_before_.count(k);
}

int Gate::screen(int64_t now) {
  const uint8_t* d = host_->receivedData;
  const size_t n = host_->receivedDataLength;
  if (n < sizeof(enet_uint16)) return 0;
  enet_uint16 head;
  std::memcpy(&head, d, sizeof head);
  head = ENET_NET_TO_HOST_16(head);
  const unsigned flags = ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK;
  if ((head & ~flags) != ENET_PROTOCOL_MAXIMUM_PEER_ID || (head & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)) return 0;
  size_t at = (head & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
  if (host_->checksum) at += sizeof(enet_uint32);
  ENetProtocolConnect c;
  if (n < at + sizeof c) return 0;
  std::memcpy(&c, d + at, sizeof c);
  if ((c.header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return 0;
  const enet_uint32 channels = ENET_NET_TO_HOST_32(c.channelCount);
  if (channels < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) return 1;
  ++screened_;
  const ENetAddress& from = host_->receivedAddress;
  const Key k{from.host, from.port, c.connectID};
  if (shakes_.count(k)) return 1;  // sent again: its answer is on its way
  auto a = addresses_.find(from.host);
  if (a != addresses_.end()) {
    forgive(a->second, now);
    if (forget_if_empty(a)) a = addresses_.end();
  }
  const Address held = a == addresses_.end() ? Address{} : a->second;
  if (held.held() >= 2 * max_per_address_) return 1;
  const size_t room = handshake_room();
  const uint32_t data = ENET_NET_TO_HOST_32(c.data);
  if (data != 0 && cookie_holds(from.host, from.port, c.connectID, data, now)) {
    // Its handshake ended: its client was told, or never listened.
    if (spent(k, now)) return 1;
    // No room for it now: its client sends the connect again in a moment.
    if (!vouched_fits(held, room) &&
        !(held.vouched == 0 && held.owed == 0 && !held.marked && shakes_.size() >= room && make_way(now)))
      return 1;
    if (spent_now_.size() < kMaxSpent) spent_now_.insert(k);
    begin(k, true, now);
    return 0;
  }
  if (held.plain < kPlainPerAddress && plain_fits(room, now)) {
    begin(k, false, now);
    return 0;
  }
  answer_with_cookie(c.connectID, now);
  return 1;
}

int Gate::service(ENetEvent* ev, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
  for (;;) {
    const uint64_t screened = screened_;
    const int rc = enet_host_service(host_, ev, 0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (rc != 0 || left.count() <= 0) return rc;
    if (screened_ != screened) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kFloodPassMs)));
      continue;
    }
    enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
    if (enet_socket_wait(host_->socket, &wait, enet_uint32(left.count())) != 0) return -1;
  }
}

void Gate::begin(const Key& k, bool vouched, int64_t now) {
  shakes_[k] = Shake{now, vouched, sweeps_};
  by_age_.emplace_back(k, now);
  Address& a = addresses_[k.host];
  if (vouched && a.marked) by_marked_.emplace_back(k, now);
  if (vouched && a.vouched++ == 0) ++vouching_;
  a.plain += !vouched;
  plain_ += !vouched;
}

void Gate::finish(Shakes::iterator it) {
  const bool vouched = it->second.vouched;
  auto a = addresses_.find(it->first.host);
  if (a != addresses_.end()) {
    if (vouched && --a->second.vouched == 0) --vouching_;
    a->second.plain -= !vouched;
    forget_if_empty(a);
  }
  plain_ -= !vouched;
  shakes_.erase(it);
}

bool Gate::forget_if_empty(Addresses::iterator it) {
  if (it->second.held() > 0 || it->second.owed > 0 || it->second.marked) return false;
  addresses_.erase(it);
  return true;
}

void Gate::charge(uint32_t host, int64_t now) {
  auto it = addresses_.find(host);
  if (it == addresses_.end()) return;
  Address& a = it->second;
  forgive(a, now);
  if (!a.marked) {
    if (marked_ >= kMaxCharged) return;
    ++marked_;
    a.marked = true;
  }
  a.marked_at = now;
  if (a.owed == 0) {
    ++charged_;
    a.owed_at = now;
  }
  ++a.owed;
}

void Gate::forgive(Address& a, int64_t now) {
  if (a.marked && now - a.marked_at >= kMarkMs) {
    a.marked = false;
    --marked_;
  }
  if (a.owed <= 0) return;
  const int64_t n = (now - a.owed_at) / kChargeMs;
  if (n <= 0) return;
  if (n >= a.owed) {
    a.owed = 0;
    --charged_;
  } else {
    a.owed -= int(n);
    a.owed_at += n * kChargeMs;
  }
}

// One that was answered hears why; one not answered yet is simply gone.
void Gate::end_handshake(ENetPeer* p) {
  ++ended_;
  if (!enet_list_empty(&p->sentReliableCommands))
    enet_peer_disconnect_now(p, kDropBusy);
  else
    enet_peer_reset(p);
}

void Gate::sweep(int64_t now) {
  if (!host_ || (sweeps_ && now - swept_at_ < kSweepMs)) return;
  swept_at_ = now;
  ++sweeps_;
  for (size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer& p = host_->peers[i];
    if (p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) continue;
    const Key k{p.address.host, p.address.port, p.connectID};
    auto it = shakes_.find(k);
    if (it == shakes_.end()) {
      begin(k, false, now);  // one that came past the gate counts as plain
      it = shakes_.find(k);
    }
    if (now - it->second.since >= kHandshakeMs) {
      end_handshake(&p);
      if (it->second.vouched) charge(k.host, now);
      finish(it);
    } else {
      it->second.seen = sweeps_;
      it->second.peer = &p;
    }
  }
  // What no peer holds any more: ENet let it go.
  for (auto it = shakes_.begin(); it != shakes_.end();) {
    auto next = std::next(it);
    if (it->second.seen != sweeps_) finish(it);
    it = next;
  }
  // Past the front, every handshake is younger than the oldest under way.
  for (auto* queue : {&by_marked_, &by_age_})
    while (!queue->empty()) {
      auto it = shakes_.find(queue->front().first);
      if (it != shakes_.end() && it->second.since == queue->front().second) break;
      queue->pop_front();
    }
  if ((charged_ || marked_) && now - forgiven_at_ >= kForgiveSweepMs) {
    forgiven_at_ = now;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      auto next = std::next(it);
      forgive(it->second, now);
      forget_if_empty(it);
      it = next;
    }
  }
  if ((ended_ != ended_told_ || cookies_ != cookies_told_) && now - logged_at_ >= kLogMs) {
    std::fprintf(stderr,
                 "[net-server] %llu handshakes nobody finished were ended (%llu of them at a full room, for a first "
                 "vouched connect), %llu connects answered with a cookie (%zu handshakes under way, %zu addresses "
                 "charged for ones they left unfinished)\n",
                 (unsigned long long)(ended_ - ended_told_), (unsigned long long)(made_way_ - made_way_told_),
                 (unsigned long long)(cookies_ - cookies_told_), shakes_.size(), charged_);
    ended_told_ = ended_;
    made_way_told_ = made_way_;
    cookies_told_ = cookies_;
    logged_at_ = now;
  }
}

uint32_t Gate::arrive(ENetPeer* peer, int64_t now, const std::function<void(std::vector<Link>*)>& idle,
                      const std::function<void(ENetPeer*)>& cut) {
  auto shake = shakes_.find(Key{peer->address.host, peer->address.port, peer->connectID});
  if (shake != shakes_.end()) finish(shake);
  const uint32_t from = peer->address.host;
  auto a = addresses_.find(from);
  const int slots = a == addresses_.end() ? 0 : a->second.slots;
  if (slots >= max_per_address_) {
    std::fprintf(stderr, "[net-server] %s holds %d connections already; refused another\n", address_text(from).c_str(),
                 slots);
    return kDropTooManyFromAddress;
  }
  if (slot_address_.size() >= connection_limit() && !make_room(slots, now, idle, cut)) {
    std::fprintf(stderr, "[net-server] the server is full (%zu connections); refused %s\n", slot_address_.size(),
                 address_text(from).c_str());
    return kDropServerFull;
  }
  ++addresses_[from].slots;
  slot_address_[peer] = from;
  return 0;
}

// The server is full and a client from an address holding `held`
// connections knocks. A link that said no hello in the grace (or at all, of
// an address that left links without one lately) gives its place first, of
// the address holding the most, the oldest; else the longest-idle of the
// lobby links, silent for kIdleLinkMs at least, of an address holding
// more.
bool Gate::make_room(int held, int64_t now, const std::function<void(std::vector<Link>*)>& idle,
                     const std::function<void(ENetPeer*)>& cut) {
  std::vector<Link> links;
  idle(&links);
  auto slots_of = [&](uint32_t addr) {
    auto a = addresses_.find(addr);
    return a == addresses_.end() ? 0 : a->second.slots;
  };
  const Link* victim = nullptr;
  int victim_slots = 0;
  for (const Link& l : links) {
    if (l.hello || (!l.marked && now - l.since < kHelloGraceMs)) continue;
    const int slots = slots_of(l.addr);
    if (!victim || slots > victim_slots || (slots == victim_slots && l.since < victim->since)) {
      victim = &l;
      victim_slots = slots;
    }
  }
  if (victim) {
    std::fprintf(stderr,
                 "[net-server] the server is full: a link of %s (%d connections) that said no hello in %lld ms gave "
                 "its place to a newcomer\n",
                 address_text(victim->addr).c_str(), victim_slots, (long long)(now - victim->since));
  } else {
    for (const Link& l : links) {
      if (!l.hello || now - l.heard_at < kIdleLinkMs) continue;
      const int slots = slots_of(l.addr);
      if (slots <= held) continue;
      if (!victim || l.heard_at < victim->heard_at) {
        victim = &l;
        victim_slots = slots;
      }
    }
    if (!victim) return false;
    std::fprintf(stderr,
                 "[net-server] the server is full: a link of %s (%d connections), silent for %llds, gave its place "
                 "to a new address\n",
                 address_text(victim->addr).c_str(), victim_slots, (long long)((now - victim->heard_at) / 1000));
  }
  ENetPeer* p = victim->peer;
  cut(p);
  release(p);
  return true;
}

void Gate::release(ENetPeer* peer) {
  auto it = slot_address_.find(peer);
  if (it == slot_address_.end()) return;
  auto a = addresses_.find(it->second);
  if (a != addresses_.end()) {
    --a->second.slots;
    forget_if_empty(a);
  }
  slot_address_.erase(it);
}

bool Gate::charge(ENetPeer* peer, uint32_t to) {
  auto it = slot_address_.find(peer);
  if (it == slot_address_.end() || it->second == to) return true;
  auto dest = addresses_.find(to);
  if (dest != addresses_.end() && dest->second.slots >= max_per_address_) return false;
  ++addresses_[to].slots;
  auto from = addresses_.find(it->second);
  if (from != addresses_.end()) {
    --from->second.slots;
    forget_if_empty(from);
  }
  it->second = to;
  return true;
}

size_t Gate::handshakes() const {
  size_t n = 0;
  for (size_t i = 0; host_ && i < host_->peerCount; ++i) n += host_->peers[i].state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
  return n;
}

}  // namespace vnet
