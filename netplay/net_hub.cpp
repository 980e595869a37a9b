// The hub's core: listening, the service loop and its events, the peers it
// holds and what it sends them, and LAN discovery answers. What it does with
// each message lives in the files by concern (see net_hub_internal.h).
#include "netplay/net_hub.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common/util.h"
#include "netplay/net_hub_internal.h"
#include "netplay/net_names.h"

namespace vnet {

namespace {

// The hub that owns each ENet host, for the raw-datagram hook.
std::mutex g_hosts_lock;
std::map<ENetHost*, Hub::Impl*> g_hosts;

// The count must pass this number, so the 65th unreadable message of a link ends it.
constexpr int kMaxBadMessages = 64;
// Accounts and addresses each ledger remembers at once.
constexpr size_t kLedgerEntries = 65536;
constexpr int64_t kRoomRefreshMs = 2000;
// What a queued packet costs beyond its bytes (ENet's command records).
constexpr size_t kPacketOverhead = 128;
// The largest message a peer may send: a package chunk or a host's plan.
constexpr size_t kMaxIncomingPacket = size_t(256) << 10;
// Asks the rate function for each kind in turn, so the array's order is that of Ledger::Kind and
// the two ledgers of a hub differ only in the function passed.
template <typename F>
Ledger make_ledger(F rate, const HubOptions& opt) {
  Rate rates[Ledger::kKinds];
  for (int k = 0; k < Ledger::kKinds; ++k) rates[k] = rate(Ledger::Kind(k), opt);
  return Ledger(rates, kLedgerEntries);
}

// ENet runs this whenever a charged packet is destroyed, whether it was delivered, discarded or
// never queued. It takes off exactly what send_raw added: a 100-byte packet costs 228 going in and
// 228 coming out. The counter behind userData must therefore stay at its address until the last
// such packet is gone.
void ENET_CALLBACK packet_freed(ENetPacket* p) {
  if (p->userData) *static_cast<size_t*>(p->userData) -= p->dataLength + kPacketOverhead;
}

}  // namespace

Hub::Impl::Impl(const HubOptions& o)
    : opt(o),
      rng(o.seed),
      gate(o.max_peers, o.max_per_address, o.handshake_slots),
      by_account(make_ledger(account_rate, o)), by_address(make_ledger(address_rate, o)) {
  // Each denied name is kept in two forms: its key, for an account's stored name, and its look,
  // for a name chosen now. An entry that folds to nothing in one form is left out of that form
  // only.
  std::vector<std::string> keys;
  for (auto& n : opt.deny_names) {
    std::string k = name_key(n);
    if (!k.empty()) keys.push_back(k);
    NameLooks looks = name_looks(n);
    if (!looks.folded.empty()) deny_looks.push_back(std::move(looks));
  }
  opt.deny_names = keys;
  store.limit_reports_per_account(opt.max_reports_per_account);
  store.limit_accounts(opt.max_accounts);
  if (opt.wall_clock) store.set_clock(opt.wall_clock);
  // A constructor cannot return a failure, so the sentence is kept for listen, which refuses to
  // start while it is not empty. That is why a failure without a sentence gets one here.
  if (!store.open(opt.data_dir, opt.max_reports, &store_error) && store_error.empty())
    store_error = "Cannot open the server's store.";
}

void Hub::Impl::send(Conn* c, const Writer& w, uint8_t channel, uint32_t flags) {
  send_raw(c, w.b.data(), w.b.size(), channel, flags);
}

// Everything but package data counts against the peer's queue limit: a
// peer that does not take what it is sent is dropped, not fed until the
// server runs out of memory.
void Hub::Impl::send_raw(Conn* c, const void* data, size_t n, uint8_t channel, uint32_t flags) {
  if (!c || !c->peer || c->dropping) return;
  ENetPacket* p = enet_packet_create(data, n, flags);
  if (!p) return;
  // The peer's position in ENet's array picks its counter, so the range test must come before the
  // subtraction is used as an index.
  if (channel != kChannelMods && host && c->peer >= host->peers && c->peer < host->peers + host->peerCount) {
    size_t& queued = peer_queued[size_t(c->peer - host->peers)];
    // With the default limit of 262,144 bytes, a 1,000-byte message costs 1,128 and is refused
    // once more than 261,016 are waiting. The packet is destroyed before it is given a callback,
    // so nothing is taken off for bytes that were never added.
    if (queued + n + kPacketOverhead > opt.peer_queue_limit) {
      enet_packet_destroy(p);
      drop(c, kDropCannotKeepUp, "could not keep up with what the server sends it");
      return;
    }
    queued += n + kPacketOverhead;
    p->userData = &queued;
    p->freeCallback = packet_freed;
    bytes_out += n;
  } else if (channel == kChannelMods) {
    // The relay's total counts package data until its guest took it.
    mods_queued += n + kPacketOverhead;
    p->userData = &mods_queued;
    p->freeCallback = packet_freed;
  }
  // ENet owns the packet only if the send succeeds. On failure it is still ours, and destroying it
  // runs packet_freed, which takes back the charge made above.
  if (enet_peer_send(c->peer, channel, p) < 0) enet_packet_destroy(p);
}

void Hub::Impl::error(Conn* c, const char* code, const char* sentence) {
  Writer w(kSError);
  w.str(code).str(sentence);
  send(c, w);
}

// `what` is the type of the client message being acknowledged, such as kCReport once a report is
// kept.
void Hub::Impl::ok(Conn* c, uint8_t what) {
  Writer w(kSOk);
  w.u8(what);
  send(c, w);
}

void Hub::Impl::receive(ENetPeer* peer, const uint8_t* data, size_t n, uint8_t channel) {
  auto it = conns.find(peer);
  if (it == conns.end()) return;
  Conn* c = it->second.get();
  if (c->dropping) return;
  // Set before the rate check, so a throttled message still shows that the link is alive.
  c->heard_at = now();
  // A message refused here is not counted as unreadable. An empty one has no type to check, so it
  // falls through and does count.
  if (n >= 1 && !admit(c, data[0])) return;
  bool handled = false;
  if (n >= 1) {
    // The first byte alone decides between match and lobby traffic. A lobby type on a channel
    // other than control or mods is handled by nobody and counts as unreadable.
    if (data[0] <= wire::kMatchTypeLast)
      handled = match_message(c, data, n, channel);
    else if (channel == wire::kChannelControl || channel == kChannelMods)
      handled = lobby_message(c, data, n, channel);
  }
  if (!handled) {
    ++dropped;
    if (++c->bad > kMaxBadMessages) {
      std::fprintf(stderr, "[net-server] peer %u sent too many unreadable messages; disconnected\n", c->id);
      if (c->peer) {
        enet_peer_disconnect_now(peer, kDropUnreadable);
        gate.release(peer);
      }
      forget(peer);
    }
  }
}

void Hub::Impl::forget(ENetPeer* peer) {
  auto it = conns.find(peer);
  if (it == conns.end()) return;
  // The Conn leaves the map first, so nothing below that walks conns finds it, but it lives until
  // the end of the function because the room and match clean-up still need it. A second call for
  // the same peer finds nothing and returns.
  std::unique_ptr<Conn> c = std::move(it->second);
  conns.erase(it);
  bool real = c->peer != nullptr;
  c->peer = nullptr;
  // A link that ends without a hello counts against its address (see
  // idle_links), however it ended.
  if (real && c->kind == Conn::kUnknown) by_address.take(address_key(c->addr), Ledger::kNoHello, now());
  if (c->kind == Conn::kLobby) {
    auto g = games.find(c->game_id);
    if (g != games.end()) {
      auto& m = g->second.members;
      m.erase(std::remove(m.begin(), m.end(), c.get()), m.end());
    }
    leave_room(c.get(), "", "", false);
    send_players(c->game_id);
  } else if (c->kind == Conn::kMatch) {
    drop_match_peer(c.get());
  }
  if (real) peer->data = nullptr;
}

void Hub::Impl::service(int timeout_ms) {
  if (!host) return;
  ENetEvent ev;
  int rc = gate.service(&ev, timeout_ms);
  int guard = 0;
  while (rc > 0 && guard++ < 4096) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        const uint32_t from = ev.peer->address.host;
        const uint32_t refused = gate.arrive(
            ev.peer, now(), [this](std::vector<Gate::Link>* out) { idle_links(out); },
            [this](ENetPeer* p) {
              enet_peer_disconnect_now(p, kDropServerFull);
              forget(p);
            });
        // A refused link never gets a Conn; the nonzero reason travels to the client as the
        // disconnect data.
        if (refused) {
          enet_peer_disconnect_now(ev.peer, refused);
          break;
        }
        auto c = std::make_unique<Conn>();
        c->peer = ev.peer;
        c->id = next_conn++;
        c->addr = from;
        c->connected_at = c->heard_at = now();
        // Zero keeps ENet's default retry limit. A peer that leaves reliable data unacknowledged
        // is given up after 4 to 8 seconds.
        enet_peer_timeout(ev.peer, 0, 4000, 8000);
        conns[ev.peer] = std::move(c);
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE:
        // The bytes belong to the event's packet, destroyed right after, so whatever a handler
        // wants to keep must be copied.
        receive(ev.peer, ev.packet->data, ev.packet->dataLength, ev.channelID);
        enet_packet_destroy(ev.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        // link_lost needs the Conn, so it runs before forget destroys it.
        if (auto it = conns.find(ev.peer); it != conns.end()) link_lost(it->second.get());
        forget(ev.peer);
        gate.release(ev.peer);
        break;
      default:
        break;
    }
    // Events already queued are taken first; the socket is read again only when there are none,
    // and without waiting, so only the first wait uses timeout_ms.
    rc = enet_host_check_events(host, &ev);
    if (rc <= 0) rc = enet_host_service(host, &ev, 0);
  }
  sweep_limits();
  sweep_drops();
  flush_players(false);
  // flush_players can send, and a send past a peer's queue limit drops that peer, so drops are
  // swept once more.
  sweep_drops();
  run_delayed();
  expire_sessions();
  pace_transfers();
  // Rooms again now and then, so their seats' latencies stay current.
  if (now() - last_room_refresh >= kRoomRefreshMs) {
    last_room_refresh = now();
    for (auto& [id, r] : rooms) send_room(*r);
  }
  // Sends what the steps above queued now, not at the next call's wait.
  enet_host_flush(host);
}

// Returns 1 when the datagram was a probe and is used up, answered or not, and 0 when it should go
// on to the gate. The magic is 8 bytes without its ending zero, so a 13-byte probe carries a
// 5-byte game id.
int Hub::Impl::answer_probe() {
  size_t n = host->receivedDataLength;
  const uint8_t* d = host->receivedData;
  size_t m = sizeof kProbeMagic - 1;
  if (n < m || std::memcmp(d, kProbeMagic, m) != 0) return 0;
  if (!opt.lan) return 1;
  std::string game(reinterpret_cast<const char*>(d + m), n - m);
  if (game != opt.lan_game_id || rooms.empty()) return 1;
  Room& r = *rooms.begin()->second;
  // A room "Den" with 2 of 4 seats taken and no password on port 7777 gives
  // "VNTRLAN!Den\n2\n4\n0\n7777". The password field only says whether there is one.
  std::string body = std::string(kProbeAnswerMagic) + r.name + "\n" + std::to_string(r.seated()) + "\n" +
                     std::to_string(r.max_players) + "\n" + (r.password.empty() ? "0" : "1") + "\n" +
                     std::to_string(host->address.port);
  ENetBuffer buf{const_cast<char*>(body.data()), body.size()};
  enet_socket_send(host->socket, &host->receivedAddress, &buf, 1);
  return 1;
}

namespace {
// ENet calls this for each datagram before parsing it: 1 means it was handled here, 0 lets ENet
// read it. The hook gets no user pointer, hence the lookup by host. The lock covers only the map,
// not the hub's work.
int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
  Hub::Impl* impl = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_hosts_lock);
    auto it = g_hosts.find(host);
    if (it != g_hosts.end()) impl = it->second;
  }
  if (!impl) return 0;
  return impl->answer_probe() ? 1 : impl->gate.screen(impl->now());
}
}  // namespace

Hub::Hub(const HubOptions& options) : impl_(std::make_unique<Impl>(options)) { enet_initialize(); }

Hub::~Hub() {
  if (impl_->host) {
    {
      std::lock_guard<std::mutex> lock(g_hosts_lock);
      g_hosts.erase(impl_->host);
    }
    for (auto& [peer, c] : impl_->conns) {
      if (!c->peer) continue;
      peer->data = nullptr;
      enet_peer_disconnect_now(peer, 0);
    }
    impl_->conns.clear();
    // Destroying the host frees packets still queued, and packet_freed then writes to counters
    // inside impl_, so this must happen while impl_ is alive.
    enet_host_destroy(impl_->host);
  }
}

bool Hub::listen(const std::string& endpoint, std::string* error) {
  // A store it could not read stops the server before it serves anyone.
  if (!impl_->store_error.empty()) {
    if (error) *error = impl_->store_error;
    return false;
  }
  std::string host;
  uint16_t port = 0;
  if (endpoint.size() > 2 && endpoint.substr(endpoint.size() - 2) == ":0") {
    host = endpoint.substr(0, endpoint.size() - 2);
  } else if (!split_endpoint(endpoint, &host, &port)) {
    if (error) *error = "The address " + endpoint + " is not address:port.";
    return false;
  }
  ENetAddress addr{};
  if (enet_address_set_host(&addr, host.c_str()) != 0) {
    if (error) *error = "The address " + host + " cannot be resolved.";
    return false;
  }
  addr.port = port;
  impl_->host = enet_host_create(&addr, impl_->gate.enet_peers(), kLobbyChannelCount, 0, 0);
  if (!impl_->host) {
    if (error) *error = "Cannot listen on " + endpoint + ": the port is in use or the address is not this machine's.";
    return false;
  }
  // One counter for each ENet slot. Queued packets point into this vector, so it must not be
  // resized while any are waiting.
  impl_->peer_queued.assign(impl_->host->peerCount, 0);
  // No message of ours comes near this; a peer cannot make the server
  // gather more for it.
  impl_->host->maximumPacketSize = kMaxIncomingPacket;
  impl_->host->maximumWaitingData = 4 * kMaxIncomingPacket;
  impl_->gate.attach(impl_->host);
  {
    std::lock_guard<std::mutex> lock(g_hosts_lock);
    g_hosts[impl_->host] = impl_.get();
  }
  // Set after the hub is in g_hosts, so the hook finds it from the first datagram.
  impl_->host->intercept = intercept;
  if (port == 0) {
    ENetAddress bound{};
    // The port the system chose is written back because port() and the probe answers read it from
    // the host.
    if (enet_socket_get_address(impl_->host->socket, &bound) == 0) impl_->host->address.port = bound.port;
  }
  return true;
}

uint16_t Hub::port() const { return impl_->host ? impl_->host->address.port : 0; }

void Hub::service(int timeout_ms) {
  int wait = timeout_ms;
  int due = next_due_ms();
  // Cuts the wait short so due work is not late: a timeout of 50 with work due in 7 waits 7, while
  // -1 leaves it at 50.
  if (due >= 0 && due < wait) wait = due;
  impl_->service(wait);
}

int Hub::next_due_ms() const {
  int players = impl_->players_due_ms();
  if (impl_->delayed.empty()) return players;
  int64_t d = impl_->delayed.front().due - impl_->now();
  // Overdue counts as 0 and anything further off as 1,000, so the value fits an int. A relay due
  // in 1,500 ms and players due in 300 give 300.
  int relay = d < 0 ? 0 : int(std::min<int64_t>(d, 1000));
  return players < 0 ? relay : std::min(relay, players);
}

void Hub::feed_for_test(int who, int channel, const uint8_t* data, size_t n) {
  // Stand-in peers without a socket: keys that are never dereferenced.
  static uint8_t keys[4];
  ENetPeer* key = reinterpret_cast<ENetPeer*>(&keys[who & 3]);
  if (!impl_->conns.count(key)) {
    auto c = std::make_unique<Conn>();
    c->id = impl_->next_conn++;
    impl_->conns[key] = std::move(c);
  }
  impl_->receive(key, data, n, uint8_t(channel));
  impl_->sweep_drops();
  impl_->flush_players(true);
  impl_->run_delayed();
  impl_->expire_sessions();
}

uint64_t Hub::dropped_messages() const { return impl_->dropped; }
uint64_t Hub::relayed_packets() const { return impl_->relayed; }
int Hub::connections() const { return int(impl_->conns.size()); }
int Hub::handshakes() const { return int(impl_->gate.handshakes()); }
uint64_t Hub::connects_screened() const { return impl_->gate.connects_screened(); }
uint64_t Hub::cookies_sent() const { return impl_->gate.cookies_sent(); }
uint64_t Hub::throttled_messages() const { return impl_->throttled; }

int Hub::lobby_clients() const {
  int n = 0;
  for (auto& [p, c] : impl_->conns) n += c->kind == Conn::kLobby;
  return n;
}

// The result is empty both for an unreadable file and for one without names; only *error, set on
// failure alone, tells them apart.
std::vector<std::string> read_deny_names(const std::string& path, std::string* error) {
  std::vector<std::string> out;
  size_t size = 0;
  char* text = reinterpret_cast<char*>(ReadWholeFile(path.c_str(), &size, kMaxSettingsFileBytes));
  if (!text) {
    if (error) *error = "Cannot read the deny list " + path + ".";
    return out;
  }
  std::string all(text, size);
  std::free(text);
  size_t at = 0;
  // The last line needs no line break: "Bob\r\n#x\nAl" gives "Bob" and "Al". A '#' marks a comment
  // only as the very first byte, and blanks around a name are kept.
  while (at <= all.size()) {
    size_t nl = all.find('\n', at);
    std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

}  // namespace vnet
