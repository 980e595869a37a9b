#include "netplay/net_hub.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>

#include "common/util.h"
#include "netplay/net_account.h"
#include "netplay/net_gate.h"
#include "netplay/net_ledger.h"
#include "netplay/net_names.h"
#include "netplay/net_proto.h"
#include "netplay/net_rate.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"

namespace vnet {

namespace wire = snes_net_wire;

namespace {

bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= uint8_t(a[i] ^ b[i]);
  return d == 0;
}

// The hub that owns each ENet host, for the raw-datagram hook.
std::mutex g_hosts_lock;
std::map<ENetHost*, Hub::Impl*> g_hosts;

constexpr int kMaxBadMessages = 64;
// Accounts and addresses each ledger remembers at once.
constexpr size_t kLedgerEntries = 65536;
constexpr int kChatBurst = 8;
constexpr int64_t kChatWindowMs = 2000;
constexpr int64_t kClaimWindowMs = 120000;
// Sessions held at once: each start holds its tickets until claimed or expired.
constexpr size_t kMaxSessions = 4096;
constexpr int64_t kRoomRefreshMs = 2000;
// A changed player list goes out at most this often, once for all changes.
constexpr int64_t kPlayersIntervalMs = 100;

// What one peer may send of each lobby message kind: a burst, then a rate a
// person at the launcher never reaches. A message past its rate is not
// acted on; a peer far past its rates is dropped. The bursts of new
// accounts and reports come from the hub's options.
constexpr int kRatedKinds = kCAlive - kCHello + 1;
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
// Wrong room passwords, charged to the guesser: per connection, and per
// address past its reconnects. A wrong answer costs a token, and without
// one no password is checked at all. The room is never charged, so nobody
// can keep its friends out by guessing.
constexpr Rate kWrongPasswordPeer{5, 0.5};
// What an account, and an address, may do of the kinds that cost everyone
// (the ledgers outlive connections).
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
    default: return {1, 1};
  }
}
template <typename F>
Ledger make_ledger(F rate, const HubOptions& opt) {
  Rate rates[Ledger::kKinds];
  for (int k = 0; k < Ledger::kKinds; ++k) rates[k] = rate(Ledger::Kind(k), opt);
  return Ledger(rates, kLedgerEntries);
}
// Fan-out: a server-chat line reaches every lobby client of its game, so
// the game's lines share a budget of deliveries a second, and all games
// one more, each shared out between addresses (SharedBudget); a player list goes to all of its game too, out of budgets of
// bytes a second. No number of senders within their rates can then keep
// the service loop busy.
constexpr Rate kChatGame{2400, 1200};
constexpr Rate kChatServer{9600, 4800};
constexpr Rate kListGame{double(2 << 20), double(2 << 20)};
constexpr Rate kListServer{double(6 << 20), double(6 << 20)};
// A Budget shared out between addresses: each address that spent of it
// lately has an equal part of its rate and burst, so senders from a few
// addresses spend only their parts, and a sender within its own rate from
// anywhere else still gets its turn. An address whose part is whole again
// is forgotten (sweep), which gives its part back to the others.
struct SharedBudget {
  std::unordered_map<uint32_t, TokenBucket> parts;
  Rate part(const Rate& whole, size_t holders) const {
    const double n = double(std::max<size_t>(1, holders));
    return {whole.burst / n, whole.per_second / n};
  }
  bool open(int64_t now, uint32_t addr, const Rate& whole) {
    const bool known = parts.count(addr) != 0;
    const Rate r = part(whole, parts.size() + !known);
    TokenBucket& b = parts[addr];
    b.refill(now, r);
    return b.tokens > 0;
  }
  void spend(uint32_t addr, double cost) { parts[addr].tokens -= cost; }
  void sweep(int64_t now, const Rate& whole) {
    const Rate r = part(whole, parts.size());
    for (auto it = parts.begin(); it != parts.end();)
      it = it->second.full(now, r) ? parts.erase(it) : std::next(it);
  }
};
// A match link silent this long is gone (a match sends input many times a
// second).
constexpr int64_t kMatchIdleMs = 60000;
// What a queued packet costs beyond its bytes (ENet's command records).
constexpr size_t kPacketOverhead = 128;
// The largest message a peer may send: a package chunk or a host's plan.
constexpr size_t kMaxIncomingPacket = size_t(256) << 10;
// What a transfer waited for, timed for the rate floor (see too_slow).
enum { kWaitHost, kWaitGuest, kWaitRelay };
// A grant its host leaves unsent this long is taken back (see pace_transfers).
constexpr int64_t kGrantIdleMs = 3000;
// Requests of one guest for one package: a few retries at once, then one
// every ten seconds; the package versions a guest's buckets remember.
constexpr Rate kModAskRate{3, 0.1};
constexpr size_t kMaxModAskKeys = 64;

constexpr char kNameBad[] = "Names are 1 to 32 bytes of text without control characters.";
constexpr char kNameDenied[] = "That name can't be used. Please pick another one.";
constexpr char kNameTaken[] = "Another player here already uses that name. Please pick another one.";
constexpr char kAccountNameTaken[] = "An account with that name already exists. Please pick another one.";
constexpr char kAccountOnline[] =
    "This account is already signed in on another connection. Sign out there, or try again in a minute if that "
    "connection was lost.";

void ENET_CALLBACK packet_freed(ENetPacket* p) {
  if (p->userData) *static_cast<size_t*>(p->userData) -= p->dataLength + kPacketOverhead;
}

}  // namespace

struct Conn {
  ENetPeer* peer = nullptr;
  uint32_t id = 0;
  enum Kind { kUnknown, kLobby, kMatch } kind = kUnknown;
  std::string game_id, name, account, country;
  std::string name_key;  // the name as names are compared
  // The name is its account's own (the store's name of the account signed
  // in here): no guest takes it, and it goes with a sign-out, when the link
  // takes back the name it had before (guest_name).
  bool owns_name = false;
  std::string guest_name;
  uint8_t nonce[32] = {};
  uint32_t room = 0;
  bool ready = false;
  uint32_t session = 0;
  int slot = -1;
  // The last match a lobby link got a ticket for, and its slot there.
  uint32_t launched = 0;
  int launched_slot = -1;
  int bad = 0;
  int64_t chat_window = 0;
  int chat_count = 0;
  // limits
  uint32_t addr = 0;
  int64_t connected_at = 0;
  int64_t heard_at = 0;  // its last message: the longest idle makes room first
  TokenBucket rates[kRatedKinds];
  TokenBucket match_rate, excess, wrong_password;
  int64_t warned_at = 0;
  bool warned = false;
  uint32_t dropping = 0;  // a DropReason: the peer goes at the end of the tick
  const char* drop_why = "";
  // lobby mods
  std::vector<std::string> mods_offer;  // "id@version#digest", digests lower case
  uint32_t mods_serial = 0;             // the plan the status below answers (0: none)
  bool mods_compared = false;
  int missing_mods = 0, missing_files = 0;
  std::string files_list;
  // Package requests by "id@version": each makes the host pack and send the
  // package again.
  std::map<std::string, TokenBucket> mod_asks;
};

struct Room {
  uint32_t id = 0;
  std::string game_id, name, password;
  int max_players = 2;
  Conn* seats[kMaxRoomPlayers] = {};
  Conn* host = nullptr;
  int rollback = 1, delay = 2, prediction = 8;
  uint32_t chat_serial = 0;
  uint32_t session = 0;  // the last match started, until a peer claims it
  Conn* swap_from = nullptr;
  Conn* swap_to = nullptr;
  // lobby mods: the agreed allow-list, the host's plan and the transfers the
  // relay carries from the host to guests
  std::string mods_allow;
  bool has_plan = false;
  uint32_t plan_serial = 0;
  std::string plan_text;
  std::vector<ModPlanWire> plan_rows;
  struct Transfer {
    Conn* guest = nullptr;
    uint32_t id = 0;
    std::string package, version;
    bool sending = false;
    uint32_t total = 0, next = 0;
    uint32_t granted = 0;  // how far the host may have sent
    int64_t moved_at = 0;  // the request, the start or the last chunk: what the stall time runs from
    int64_t used_at = 0;   // the last grant or chunk: a grant older than that is taken back
    int64_t turn_at = 0;   // the last grant: the longest without one is served first
    // Where the rate the floor is checked against is measured from: when and
    // how far; and how long since then the transfer waited for its host (a
    // grant unsent), its guest (its link holding bytes) or the relay.
    int64_t floor_at = 0;
    uint32_t floor_next = 0;
    int64_t looked_at = 0;
    int64_t waited_ms[3] = {};
    // The host left its grant unsent: it may still send it, but the relay
    // counts it against the host's address and room only, and grants no more
    // until it came.
    bool reclaimed = false;
    enum Wait { kNone, kGuest, kRelay } waits = kNone;  // why the last grant did not come
    bool paused = false;
  };
  std::vector<Transfer> transfers;
  void drop(const Transfer* t) { transfers.erase(transfers.begin() + (t - transfers.data())); }
  int seated() const {
    int n = 0;
    for (Conn* c : seats) n += c != nullptr;
    return n;
  }
  int seat_of(const Conn* c) const {
    for (int i = 0; i < kMaxRoomPlayers; ++i)
      if (seats[i] == c) return i;
    return -1;
  }
};

struct Session {
  uint32_t id = 0;
  int slot_count = 0;
  uint8_t tickets[wire::kMaxSlots][wire::kTicketBytes] = {};
  bool slot_used[wire::kMaxSlots] = {};
  // The lobby link each ticket went to, and its address: the match link
  // counts against that address, and that link is a player in a match.
  uint32_t owner[wire::kMaxSlots] = {};
  uint32_t owner_addr[wire::kMaxSlots] = {};
  Conn* peers[wire::kMaxSlots] = {};
  wire::Hello hello[wire::kMaxSlots] = {};
  bool identity = false;
  uint8_t rom[wire::kShaBytes] = {};
  char build[wire::kBuildIdBytes] = {};
  uint32_t delay = 0, flags = 0;
  int64_t claim_by = 0;
  bool anyone = false;
};

struct Delayed {
  int64_t due;
  uint32_t session;
  int slot;
  uint8_t channel;
  uint32_t flags;
  std::vector<uint8_t> data;
};

struct Hub::Impl {
  HubOptions opt;
  ENetHost* host = nullptr;
  std::unordered_map<ENetPeer*, std::unique_ptr<Conn>> conns;
  Store store;
  std::string store_error;  // the store could not be opened: the hub does not listen
  std::map<uint32_t, std::unique_ptr<Room>> rooms;
  int64_t last_room_refresh = 0;
  std::map<uint32_t, std::unique_ptr<Session>> sessions;
  std::deque<Delayed> delayed;
  std::mt19937 rng;
  uint32_t next_conn = 1, next_room = 1;
  uint32_t server_chat_serial = 0;
  uint64_t dropped = 0, relayed = 0;
  uint64_t chunks_relayed = 0;
  int64_t last_due[wire::kMaxSlots * 4] = {};
  // limits
  Gate gate;  // handshakes, cookies and the connections each address holds
  Ledger by_account, by_address;
  // The lobby clients of each game, and what its fan-out may still cost.
  struct Game {
    std::vector<Conn*> members;
    Budget list;
    SharedBudget chat;
  };
  std::unordered_map<std::string, Game> games;
  SharedBudget chat_total;
  Budget list_total;
  std::string list_turn;    // the game the last player list went to
  uint64_t bytes_out = 0;   // queued to peers, package data apart
  // Package relay: bytes on the mods channel not yet taken by their guests
  // (what hosts may still send is counted afresh each tick).
  size_t mods_queued = 0;
  bool relay_full_told = false;
  std::vector<size_t> peer_queued;  // bytes waiting for each ENet peer, by index
  std::set<std::string> players_dirty;
  int64_t players_sent_at = 0;
  int64_t last_address_sweep = 0;
  uint64_t throttled = 0;
  bool drops_pending = false;
  explicit Impl(const HubOptions& o)
      : opt(o),
        rng(o.seed),
        gate(o.max_peers, o.max_per_address),
        by_account(make_ledger(account_rate, o)), by_address(make_ledger(address_rate, o)) {
    std::vector<std::string> keys;
    for (auto& n : opt.deny_names) {
      std::string k = name_key(n);
      if (!k.empty()) keys.push_back(k);
    }
    opt.deny_names = keys;
    store.limit_reports_per_account(opt.max_reports_per_account);
    store.limit_accounts(opt.max_accounts);
    if (opt.wall_clock) store.set_clock(opt.wall_clock);
    if (!store.open(opt.data_dir, opt.max_reports, &store_error) && store_error.empty())
      store_error = "Cannot open the server's store.";
  }

  int64_t now() const { return opt.clock ? opt.clock() : now_ms(); }

  // Names are compared as a person reads them: compatibility forms, case,
  // blanks and invisible code points do not make a name another.
  bool denied(const std::string& name) const {
    std::string k = name_key(name);
    return std::find(opt.deny_names.begin(), opt.deny_names.end(), k) != opt.deny_names.end();
  }

  // Why `raw` cannot be c's name (null when it can); *kept is the name as
  // kept: without leading and trailing blanks. `account_name`: an account's
  // own stored name, which only a link holding it as its account's keeps
  // from its owner.
  const char* name_refusal(const Conn* c, const std::string& raw, std::string* kept, bool account_name = false) const {
    *kept = usable_name(raw);
    if (kept->empty()) return kNameBad;
    std::string k = name_key(*kept);
    if (std::find(opt.deny_names.begin(), opt.deny_names.end(), k) != opt.deny_names.end()) return kNameDenied;
    for (auto& [p, o] : conns)
      if (o.get() != c && o->kind == Conn::kLobby && o->game_id == c->game_id && o->name_key == k &&
          (!account_name || o->owns_name))
        return kNameTaken;
    return nullptr;
  }

  void set_name(Conn* c, const std::string& name, bool account_name = false) {
    c->name = name;
    c->name_key = name_key(name);
    c->owns_name = account_name;
  }

  // The name a link is given in place of `k`'s: "Player" unless that is it.
  static std::string stand_in_name(const std::string& k, const Conn* c) {
    return k == name_key("Player") ? "Player " + std::to_string(c->id) : "Player";
  }

  // The owner of `name` signed in on c: the other links of its game holding
  // the name (guests, and accounts under their link's name) are renamed and
  // told why.
  void claim_name(Conn* c, const std::string& name) {
    const std::string k = name_key(name);
    for (auto& [p, o] : conns) {
      Conn* g = o.get();
      if (g == c || g->kind != Conn::kLobby || g->game_id != c->game_id || g->name_key != k || g->owns_name) continue;
      std::string fresh = stand_in_name(k, g);
      set_name(g, fresh);
      char sentence[kMaxSentence + 1];
      std::snprintf(sentence, sizeof sentence,
                    "%s signed in: the name belongs to their account. You are %s now; please pick another name.",
                    name.c_str(), fresh.c_str());
      error(g, "name_claimed", sentence);
      if (Room* r = room_of(g)) send_room(*r);
      std::fprintf(stderr, "[net-server] peer %u gave the name of account %s back to its owner\n", g->id,
                   c->account.c_str());
    }
  }

  // c signs out of the account whose name it holds: it takes back the name
  // it had before when that is another and free, else a stand-in it is
  // told of, so the name is free for others while its account is away.
  void release_name(Conn* c) {
    const std::string left = c->name;
    std::string back;
    if (name_key(c->guest_name) != c->name_key && !name_refusal(c, c->guest_name, &back)) {
      set_name(c, back);
    } else {
      set_name(c, stand_in_name(c->name_key, c));
      char sentence[kMaxSentence + 1];
      std::snprintf(sentence, sizeof sentence, "You signed out: the name %s stays with its account. You are %s now.",
                    left.c_str(), c->name.c_str());
      error(c, "name_released", sentence);
    }
    if (Room* r = room_of(c)) send_room(*r);
  }

  // ---- limits ----
  // The peer goes at the end of this tick, with the reason in its
  // disconnect; nothing more is sent to it or read from it.
  void drop(Conn* c, DropReason reason, const char* why) {
    if (c->dropping) return;
    c->dropping = reason;
    c->drop_why = why;
    drops_pending = true;
  }

  void sweep_drops() {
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
  bool admit(Conn* c, uint8_t type) {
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
  void too_fast(Conn* c, const char* sentence) {
    const int64_t t = now();
    if (c->kind == Conn::kLobby && (!c->warned || t - c->warned_at >= 1000)) {
      c->warned = true;
      c->warned_at = t;
      error(c, "too_fast", sentence);
    }
  }

  static std::string address_key(uint32_t addr) { return std::string(reinterpret_cast<const char*>(&addr), 4); }
  static std::string address_text(uint32_t addr) {
    char text[INET_ADDRSTRLEN] = "";
    return inet_ntop(AF_INET, &addr, text, sizeof text) ? text : "";
  }

  // Takes a token of kind k from c's account (when signed in) and from its
  // address, or from neither when one has none: these limits outlive the
  // connection, so reconnecting starts nothing afresh.
  bool take_shared(Conn* c, Ledger::Kind k) {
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
  bool in_match(const Conn* c, int64_t t) const {
    auto it = sessions.find(c->launched);
    if (it == sessions.end() || c->launched_slot < 0) return false;
    const Session& s = *it->second;
    const int i = c->launched_slot;
    return s.owner[i] == c->id && (s.peers[i] || t <= s.claim_by);
  }

  // The links a full server may cut for a newcomer: lobby links whose
  // player is not in a match.
  void idle_links(std::vector<Gate::Link>* out) {
    const int64_t t = now();
    for (auto& [p, c] : conns)
      if (c->peer && !c->dropping && c->kind != Conn::kMatch && !in_match(c.get(), t))
        out->push_back({c->peer, c->addr, c->heard_at});
  }

  // Handshakes past their life, peers that never said hello, and what the
  // ledgers and games no longer need to remember.
  void sweep_limits() {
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

  // ---- sending ----
  void send(Conn* c, const Writer& w, uint8_t channel = wire::kChannelControl,
            uint32_t flags = ENET_PACKET_FLAG_RELIABLE) {
    send_raw(c, w.b.data(), w.b.size(), channel, flags);
  }
  // Everything but package data counts against the peer's queue limit: a
  // peer that does not take what it is sent is dropped, not fed until the
  // server runs out of memory.
  void send_raw(Conn* c, const void* data, size_t n, uint8_t channel, uint32_t flags) {
    if (!c || !c->peer || c->dropping) return;
    ENetPacket* p = enet_packet_create(data, n, flags);
    if (!p) return;
    if (channel != kChannelMods && host && c->peer >= host->peers && c->peer < host->peers + host->peerCount) {
      size_t& queued = peer_queued[size_t(c->peer - host->peers)];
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
    if (enet_peer_send(c->peer, channel, p) < 0) enet_packet_destroy(p);
  }
  void error(Conn* c, const char* code, const char* sentence) {
    Writer w(kSError);
    w.str(code).str(sentence);
    send(c, w);
  }
  void ok(Conn* c, uint8_t what) {
    Writer w(kSOk);
    w.u8(what);
    send(c, w);
  }

  // ---- lobby ----
  Room* room_of(Conn* c) {
    auto it = rooms.find(c->room);
    return it == rooms.end() ? nullptr : it->second.get();
  }

  std::string room_id(const Room& r) const {
    char id[16];
    std::snprintf(id, sizeof id, "r%u", r.id);
    return id;
  }

  void send_room(Room& r) {
    for (int i = 0; i < kMaxRoomPlayers; ++i) {
      Conn* to = r.seats[i];
      if (!to) continue;
      Writer w(kSRoom);
      w.str(room_id(r)).str(r.name).u8(uint32_t(r.max_players)).u8(uint32_t(r.seat_of(r.host)));
      w.u8(uint32_t(r.rollback)).u8(uint32_t(r.delay)).u8(uint32_t(r.prediction)).u8(uint32_t(i));
      w.u8(!r.password.empty());
      for (int k = 0; k < kMaxRoomPlayers; ++k) {
        Conn* m = r.seats[k];
        w.u8(m != nullptr).str(m ? m->name : "").str(m ? m->account : "").u8(m && m->ready).u8(m && m == r.host);
        // The member's round trip to this server, as its seat's latency.
        w.str(m ? m->country : "").u32(m && m->peer ? m->peer->roundTripTime : kUnknownLatency);
        bool current = m && (m == r.host || (r.has_plan && m->mods_serial == r.plan_serial));
        w.u8(current && m->mods_compared).u8(current ? uint32_t(std::min(m->missing_mods, 255)) : 0);
        w.u8(current ? uint32_t(std::min(m->missing_files, 255)) : 0).str(current ? m->files_list : "");
      }
      send(to, w);
    }
  }

  // The list goes out once for all the changes of a tick (see flush_players).
  void send_players(const std::string& game_id) { players_dirty.insert(game_id); }

  void flush_players(bool now_anyway) {
    if (players_dirty.empty()) return;
    const int64_t t = now();
    if (!now_anyway && t - players_sent_at < kPlayersIntervalMs) return;
    players_sent_at = t;
    std::set<std::string> dirty;
    dirty.swap(players_dirty);
    // A list goes to every player of its game: what that queues comes out
    // of the game's budget and the server's, a game whose budget is spent
    // keeps its changes for a later list, and games take turns at the
    // server's, starting after the one served last.
    std::vector<std::string> order(dirty.upper_bound(list_turn), dirty.end());
    order.insert(order.end(), dirty.begin(), dirty.upper_bound(list_turn));
    for (const std::string& g : order) {
      Game& game = games[g];
      if (!now_anyway && (!game.list.open(t, kListGame) || !list_total.open(t, kListServer))) {
        players_dirty.insert(g);
        continue;
      }
      const uint64_t before = bytes_out;
      send_players_now(g);
      game.list.spend(double(bytes_out - before));
      list_total.spend(double(bytes_out - before));
      list_turn = g;
    }
  }

  int players_due_ms() const {
    if (players_dirty.empty()) return -1;
    const int64_t t = now();
    int64_t d = players_sent_at + kPlayersIntervalMs - t;
    // No sooner than the budgets let some list go.
    int64_t budget = list_total.wait_ms(t, kListServer);
    int64_t soonest = -1;
    for (const std::string& g : players_dirty) {
      auto it = games.find(g);
      const int64_t w = it == games.end() ? 0 : it->second.list.wait_ms(t, kListGame);
      soonest = soonest < 0 ? w : std::min(soonest, w);
    }
    d = std::max({d, budget, soonest});
    return d < 0 ? 0 : int(std::min<int64_t>(d, 1000));
  }

  void send_players_now(const std::string& game_id) {
    std::vector<Conn*> list;
    for (auto& [p, c] : conns)
      if (c->kind == Conn::kLobby && c->game_id == game_id) list.push_back(c.get());
    std::sort(list.begin(), list.end(), [](Conn* a, Conn* b) { return a->id < b->id; });
    // Everyone online, rows for the first of them: a reader takes as many
    // rows as the message holds and counts the rest.
    const size_t rows = std::min(list.size(), kMaxPlayerRows);
    Writer w(kSPlayers);
    w.u32(uint32_t(list.size()));
    for (size_t i = 0; i < rows; ++i) {
      Conn* c = list[i];
      Room* r = room_of(c);
      w.u32(c->id).str(c->name).str(c->account).str(r ? r->name : "").u8(r != nullptr).u8(r && r->host == c);
      w.str(c->country);
    }
    for (Conn* c : list) send(c, w);
  }

  void send_list(Conn* c) {
    std::vector<Room*> list;
    for (auto& [id, r] : rooms)
      if (r->game_id == c->game_id) list.push_back(r.get());
    if (list.size() > 200) list.resize(200);
    Writer w(kSList);
    w.u32(uint32_t(list.size()));
    for (Room* r : list) {
      w.str(room_id(*r)).str(r->name).u8(uint32_t(r->seated())).u8(uint32_t(r->max_players)).u8(!r->password.empty());
      w.str(r->host ? r->host->country : "");
    }
    send(c, w);
  }

  void leave_room(Conn* c, const char* code, const char* sentence, bool tell_self) {
    Room* r = room_of(c);
    c->room = 0;
    c->ready = false;
    if (!r) return;
    if (tell_self) {
      Writer w(kSLeft);
      w.str(code).str(sentence);
      send(c, w);
    }
    int seat = r->seat_of(c);
    if (seat >= 0) r->seats[seat] = nullptr;
    if (r->swap_from == c || r->swap_to == c) r->swap_from = r->swap_to = nullptr;
    drop_transfers(*r, c);
    c->mods_serial = 0;
    c->mods_compared = false;
    if (r->host == c) {
      for (Conn* m : r->seats) {
        if (!m) continue;
        m->room = 0;
        m->ready = false;
        Writer w(kSLeft);
        w.str("host_left").str("The host closed the room.");
        send(m, w);
      }
      std::string game = r->game_id;
      rooms.erase(r->id);
      send_players(game);
      return;
    }
    send_room(*r);
    send_players(r->game_id);
    agree_allow(*r, nullptr);
  }

  // ---- lobby mods ----
  // The allow-list every member can hold: the entries each seated member
  // announced, with the same digest.
  void agree_allow(Room& r, Conn* joined) {
    std::vector<std::string> common;
    bool first = true;
    for (Conn* m : r.seats) {
      if (!m) continue;
      if (first) {
        common = m->mods_offer;
        first = false;
        continue;
      }
      std::vector<std::string> keep;
      for (const std::string& e : common)
        if (std::find(m->mods_offer.begin(), m->mods_offer.end(), e) != m->mods_offer.end()) keep.push_back(e);
      common.swap(keep);
    }
    std::sort(common.begin(), common.end());
    common.erase(std::unique(common.begin(), common.end()), common.end());
    std::string allow;
    for (const std::string& e : common) allow += (allow.empty() ? "" : ";") + e;
    if (allow.size() > kMaxAllowText) allow.clear();
    bool changed = allow != r.mods_allow;
    r.mods_allow = allow;
    Writer w(kSModsAllow);
    w.str(allow);
    if (changed) {
      for (Conn* m : r.seats) send(m, w);
    } else if (joined) {
      send(joined, w);
    }
  }

  static std::vector<std::string> parse_offer(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size() && out.size() < 256) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      size_t hash = line.find('#');
      if (hash == std::string::npos) continue;
      std::string key = line.substr(0, hash), digest = lower(line.substr(hash + 1));
      size_t atsign = key.find('@');
      // A package without a digest (the built-in one) is agreed by its key.
      if (atsign == std::string::npos || !valid_package_token(key.substr(0, atsign), kMaxPackageId) ||
          !valid_package_token(key.substr(atsign + 1), kMaxPackageVersion) || (!digest.empty() && !valid_digest(digest)))
        continue;
      out.push_back(digest.empty() ? key : key + "#" + digest);
    }
    return out;
  }

  void send_plan(Room& r, Conn* to) {
    if (!r.has_plan) return;
    Writer w(kSModsPlan);
    w.u32(r.plan_serial);
    write_plan(w, r.plan_text, r.plan_rows);
    if (to) {
      send(to, w);
      return;
    }
    for (Conn* m : r.seats)
      if (m && m != r.host) send(m, w);
  }

  void refuse_transfer(Conn* guest, uint32_t id, const std::string& sentence) {
    Writer w(kSModRefused);
    w.u32(id).str(sentence);
    send(guest, w);
  }

  void cancel_to_host(Room& r, const Room::Transfer& t) {
    if (!r.host) return;
    Writer w(kSModCancel);
    w.u32(t.guest ? t.guest->id : 0).u32(t.id);
    send(r.host, w);
  }

  // A transfer the relay refuses ends: the guest hears why, the host stops.
  void fail_transfer(Room& r, Room::Transfer* t, const std::string& sentence) {
    refuse_transfer(t->guest, t->id, sentence);
    cancel_to_host(r, *t);
    r.drop(t);
  }

  // A member leaves: its transfers end, and the other side hears of it.
  void drop_transfers(Room& r, Conn* c) {
    for (auto it = r.transfers.begin(); it != r.transfers.end();) {
      if (it->guest == c) {
        cancel_to_host(r, *it);
        it = r.transfers.erase(it);
      } else if (r.host == c) {
        refuse_transfer(it->guest, it->id, "the host left the lobby");
        it = r.transfers.erase(it);
      } else {
        ++it;
      }
    }
  }

  Room::Transfer* transfer_of(Room& r, uint32_t guest_id, uint32_t id) {
    for (auto& t : r.transfers)
      if (t.guest && t.guest->id == guest_id && t.id == id) return &t;
    return nullptr;
  }

  // The host's package messages on the mods channel, checked against the
  // transfer the guest asked for: size, order and bounds.
  bool mod_send(Conn* c, Room* r, const uint8_t* data, size_t n) {
    Reader rd(data, n);
    uint32_t to = rd.u32(), id = rd.u32();
    if (data[0] == kCModSend) {
      std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
      uint32_t total = rd.u32();
      std::string digest = rd.str(kDigestHex);
      if (!rd.done() || !r || r->host != c) return false;
      Room::Transfer* t = transfer_of(*r, to, id);
      if (!t || t->sending || t->package != pkg || t->version != ver) return false;
      if (total == 0 || total > kMaxModPackage || !valid_digest(digest)) {
        fail_transfer(*r, t, "the host offered a package this lobby cannot carry");
        return false;
      }
      t->sending = true;
      t->total = total;
      t->next = 0;
      t->granted = 0;
      t->moved_at = t->used_at = t->turn_at = t->floor_at = now();
      t->floor_next = 0;
      Writer w(kSModSend);
      w.u32(id).str(pkg).str(ver).u32(total).str(digest);
      send(t->guest, w, kChannelMods);
      // Its first grant at once, unless others wait for room.
      pace_transfers(t);
      return true;
    }
    uint32_t offset = rd.u32();
    if (!rd.ok || !r || r->host != c) return false;
    size_t size = n - rd.at;
    Room::Transfer* t = transfer_of(*r, to, id);
    if (!t) return true;  // cancelled meanwhile: chunks still in flight are dropped quietly
    if (!t->sending || offset != t->next || size == 0 || size > kMaxModChunk || size > t->total - t->next) {
      fail_transfer(*r, t, "the host's package arrived out of order");
      return false;
    }
    if (size > t->granted - t->next) {
      fail_transfer(*r, t, "the host sent more of the package than the relay let it");
      return false;
    }
    Writer w(kSModChunk);
    w.u32(id).u32(offset);
    size_t head = w.b.size();
    w.bytes(data + rd.at, size);
    if (opt.corrupt_mod_chunk > 0 && ++chunks_relayed == uint64_t(opt.corrupt_mod_chunk)) w.b[head + size / 2] ^= 0x01;
    send(t->guest, w, kChannelMods);
    t->next += uint32_t(size);
    t->moved_at = t->used_at = now();
    if (t->next >= t->granted) t->reclaimed = false;
    if (t->next == t->total) r->drop(t);
    return true;
  }

  // Bytes the server holds for a peer: sent and not yet acknowledged, and
  // queued behind them.
  static size_t queued_bytes(ENetPeer* peer) {
    size_t n = peer->reliableDataInTransit;
    for (ENetListIterator i = enet_list_begin(&peer->outgoingCommands); i != enet_list_end(&peer->outgoingCommands);
         i = enet_list_next(i))
      n += reinterpret_cast<ENetOutgoingCommand*>(i)->fragmentLength;
    return n;
  }

  // The host sends a package only as far as the relay lets it: while what
  // the guest's link holds, with what the host may still send, stays under
  // the limit. A slow guest pauses its transfer instead of piling the
  // package up in the server.
  //
  // All transfers together hold no more than the relay's total, and no
  // address or room more than its share of it: a quarter of the total for
  // an address, half for a room, less as more of them send (the total over
  // their number), so a few strangers cannot hold it all. What a guest's
  // link holds is charged to the guest's address, what a host may still
  // send to both ends' addresses, all of it to the room. Grants go to the
  // transfers that went longest without one first; a grant its host leaves
  // unsent for kGrantIdleMs is taken back from the total and the guest's
  // address. A transfer that moves nothing for the stall time ends (see
  // stalled), also one that waits that long for the relay to have room.
  struct Charges {
    std::unordered_map<uint32_t, size_t> address;
    std::unordered_map<uint32_t, size_t> room;
    size_t total = 0;
  };

  // At most that part of the total, and the total over its holders: all
  // their shares together never pass the total.
  size_t share_of(size_t part_of_total, size_t holders) const {
    return relay_total() / std::max(part_of_total, holders);
  }
  size_t relay_total() const { return std::max(opt.mod_total_limit, std::max(opt.mod_queue_limit, kMaxModChunk)); }

  // Grants and stalls once a tick; `only`: a grant for that transfer alone,
  // when no other waits for room.
  void pace_transfers(const Room::Transfer* only = nullptr) {
    const int64_t t = now();
    const size_t limit = std::max(opt.mod_queue_limit, kMaxModChunk);
    struct Item {
      Room* room;
      size_t index;
      size_t queued;  // what the guest's link holds
    };
    std::vector<Item> items;
    Charges held;
    held.total = mods_queued;
    std::set<uint32_t> senders;
    for (auto& [rid, r] : rooms) {
      for (size_t i = 0; i < r->transfers.size(); ++i) {
        Room::Transfer& x = r->transfers[i];
        if (!x.sending || !x.guest || !x.guest->peer || !r->host) continue;
        if (!x.reclaimed && x.granted > x.next && t - x.used_at >= kGrantIdleMs) {
          x.reclaimed = true;
          std::fprintf(stderr, "[relay] package transfer %u: the host left %u granted bytes unsent; taken back\n",
                       x.id, x.granted - x.next);
        }
        const size_t queued = queued_bytes(x.guest->peer), unsent = x.granted - x.next;
        if (x.looked_at > 0) {
          const int on = x.waits == Room::Transfer::kRelay ? kWaitRelay
                         : queued > unsent                 ? kWaitGuest
                         : unsent > 0                      ? kWaitHost
                                                           : -1;
          if (on >= 0) x.waited_ms[on] += t - x.looked_at;
        }
        x.looked_at = t;
        const uint32_t g = x.guest->addr, h = r->host->addr;
        if (x.reclaimed) {
          held.address[h] += unsent;
        } else {
          held.total += unsent;
          held.address[g] += queued + unsent;
          if (h != g) held.address[h] += unsent;
        }
        held.room[rid] += queued + unsent;
        senders.insert(g);
        senders.insert(h);
        items.push_back({r.get(), i, queued});
      }
    }
    const size_t rooms_sending = held.room.size();
    const size_t address_share = share_of(4, senders.size()), room_share = share_of(2, rooms_sending);
    // A grant is a chunk at least while a share holds four, a quarter of a
    // share when many send: no trickle of tiny grants.
    const size_t piece = std::clamp<size_t>(std::min(address_share, room_share) / 4, 1, kMaxModChunk);
    // The longest without a grant first.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return a.room->transfers[a.index].turn_at < b.room->transfers[b.index].turn_at;
    });
    bool relay_waits = false;
    for (const Item& it : items) {
      Room& r = *it.room;
      Room::Transfer& x = r.transfers[it.index];
      if (only && (x.waits == Room::Transfer::kRelay && &x != only)) return;
      if (only && &x != only) continue;
      if (!x.sending || !x.guest || !x.guest->peer || !r.host || x.reclaimed || x.granted >= x.total) continue;
      const size_t unsent = x.granted - x.next, own = it.queued + unsent;
      if (own + kMaxModChunk > limit) {
        x.waits = Room::Transfer::kGuest;
        if (!x.paused && x.granted == x.next) {
          x.paused = true;
          std::fprintf(stderr, "[relay] package transfer %u paused for a slow guest: %zu bytes queued (limit %zu)\n",
                       x.id, it.queued, limit);
        }
        continue;
      }
      const uint32_t g = x.guest->addr, h = r.host->addr;
      auto room_left = [](size_t share, size_t used) { return share > used ? share - used : 0; };
      const size_t room = std::min({limit - own, room_left(relay_total(), held.total),
                                    room_left(address_share, held.address[g]),
                                    room_left(address_share, held.address[h]), room_left(room_share, held.room[r.id])});
      // A piece or more, or the rest of the package.
      const size_t rest = x.total - x.granted;
      const size_t more = room >= rest ? rest : room >= piece ? room : 0;
      if (more == 0) {
        x.waits = Room::Transfer::kRelay;
        relay_waits = true;
        continue;
      }
      x.granted += uint32_t(more);
      x.used_at = x.turn_at = t;
      x.waits = Room::Transfer::kNone;
      x.paused = false;
      held.total += more;
      held.address[g] += more;
      if (h != g) held.address[h] += more;
      held.room[r.id] += more;
      Writer w(kSModGrant);
      w.u32(x.guest->id).u32(x.id).u32(x.granted);
      send(r.host, w);
    }
    if (only) return;
    if (relay_waits && !relay_full_told) {
      relay_full_told = true;
      std::fprintf(stderr,
                   "[relay] package grants wait: %zu bytes held for all transfers (limit %zu; %zu a room, %zu an "
                   "address)\n",
                   held.total, relay_total(), room_share, address_share);
    } else if (!relay_waits) {
      relay_full_told = false;
    }
    for (auto& [rid, r] : rooms)
      for (auto x = r->transfers.begin(); x != r->transfers.end();) x = stalled(*r, *x, t) ? r->transfers.erase(x) : x + 1;
  }

  // Whichever side a transfer waits on, one that moves nothing for the
  // stall time ends, and both sides hear why: the guest's connection when
  // the relay holds the host back for it, the relay when it had no room,
  // else the host. One the host has not started yet waits its turn while
  // the host sends another. True when the transfer ended.
  bool stalled(Room& r, Room::Transfer& t, int64_t now) {
    if (!t.sending && std::any_of(r.transfers.begin(), r.transfers.end(), [](auto& x) { return x.sending; }))
      t.moved_at = now;
    if (t.sending && too_slow(r, t, now)) return true;
    if (now - t.moved_at < opt.mod_stall_ms) return false;
    const bool host = !t.sending || t.next < t.granted;
    const char* why = host                                   ? "the host sent nothing"
                      : t.waits == Room::Transfer::kRelay    ? "the relay had no room"
                                                              : "the guest took nothing";
    std::fprintf(stderr, "[relay] package transfer %u stalled: %s\n", t.id, why);
    refuse_transfer(t.guest, t.id,
                    host ? "the package stopped arriving (the host sent nothing for too long); try the download again"
                    : t.waits == Room::Transfer::kRelay
                        ? "the lobby server's package relay is busy with other downloads; try the download again in a "
                          "few minutes"
                        : "the package stopped arriving (your connection took nothing for too long); try the download "
                          "again");
    cancel_to_host(r, t);
    return true;
  }

  // A transfer under way that moved less than the floor's rate over the
  // floor's time ends, unless the relay held it back: both sides hear why.
  // True when it ended.
  bool too_slow(Room& r, Room::Transfer& t, int64_t now) {
    const int64_t span = now - t.floor_at;
    if (opt.mod_floor_ms <= 0 || span < opt.mod_floor_ms) return false;
    const uint64_t moved = t.next - t.floor_next;
    int64_t waited[3];
    std::copy(t.waited_ms, t.waited_ms + 3, waited);
    std::fill(t.waited_ms, t.waited_ms + 3, 0);
    t.floor_at = now;
    t.floor_next = t.next;
    if (moved * 1000 >= uint64_t(opt.mod_floor_bytes) * uint64_t(span) ||
        waited[kWaitRelay] >= std::max(waited[kWaitHost], waited[kWaitGuest]))
      return false;
    const bool host = waited[kWaitHost] > waited[kWaitGuest];
    char rate[80];
    if (opt.mod_floor_bytes % 1024 == 0 && opt.mod_floor_bytes > 0)
      std::snprintf(rate, sizeof rate, "%zu KiB a second for %lld s", opt.mod_floor_bytes / 1024,
                    (long long)(span / 1000));
    else
      std::snprintf(rate, sizeof rate, "%zu bytes a second for %lld s", opt.mod_floor_bytes, (long long)(span / 1000));
    std::fprintf(stderr, "[relay] package transfer %u ended: %u bytes in %lld ms, under %s (%s)\n", t.id,
                 unsigned(moved), (long long)span, rate, host ? "the host" : "the guest");
    char sentence[kMaxSentence + 1];
    std::snprintf(sentence, sizeof sentence, "the package came too slowly (%s under %s); try the download again",
                  host ? "the host sent it" : "your connection took it", rate);
    refuse_transfer(t.guest, t.id, sentence);
    cancel_to_host(r, t);
    if (r.host) {
      std::snprintf(sentence, sizeof sentence, "Sending %s %s to %s ended: %s under %s.", t.package.c_str(),
                    t.version.c_str(), t.guest ? t.guest->name.c_str() : "a guest",
                    host ? "it was sent" : "their connection took it", rate);
      error(r.host, "mod_transfer_slow", sentence);
    }
    return true;
  }

  // Whether c may ask for the package version `key` again now.
  bool ask_allowed(Conn* c, const std::string& key) {
    const int64_t t = now();
    auto it = c->mod_asks.find(key);
    if (it == c->mod_asks.end()) {
      // Buckets that refilled remember nothing worth keeping.
      for (auto k = c->mod_asks.begin(); c->mod_asks.size() >= kMaxModAskKeys && k != c->mod_asks.end();)
        k = k->second.full(t, kModAskRate) ? c->mod_asks.erase(k) : std::next(k);
      if (c->mod_asks.size() >= kMaxModAskKeys) return false;
      it = c->mod_asks.emplace(key, TokenBucket{}).first;
    }
    return it->second.take(t, kModAskRate);
  }

  bool chat_allowed(Conn* c) {
    int64_t t = now();
    if (t - c->chat_window > kChatWindowMs) {
      c->chat_window = t;
      c->chat_count = 0;
    }
    return ++c->chat_count <= kChatBurst;
  }

  void chat_line(Writer& w, uint32_t serial, Conn* from, const std::string& text) {
    char mid[24];
    std::snprintf(mid, sizeof mid, "m%u.%u", from->id, serial);
    w.u32(serial).str(mid).str(from->name).str(from->account).str(text).u8(0).u32(from->id);
  }

  void start_match(Conn* c, Room& r) {
    if (r.host != c) return error(c, "not_host", "Only the host can start the match.");
    if (r.seated() < 2) return error(c, "need_players", "Need two players before starting.");
    if (r.has_plan) {
      bool mods = false, files = false;
      for (Conn* m : r.seats) {
        if (!m || m == r.host) continue;
        if (m->mods_serial != r.plan_serial || !m->mods_compared || m->missing_mods > 0)
          mods = true;
        else if (m->missing_files > 0)
          files = true;
      }
      if (mods) return error(c, "peer_needs_mods", "A player is missing mods this lobby uses.");
      if (files) return error(c, "peer_needs_files", "A player has not selected the files this lobby's mods need.");
    }
    // A start that nobody claimed yet is replaced, not piled up.
    auto old = sessions.find(r.session);
    if (old != sessions.end() && !old->second->anyone) sessions.erase(old);
    if (sessions.size() >= kMaxSessions)
      return error(c, "server_busy", "The server is running too many matches. Try again in a minute.");
    auto s = std::make_unique<Session>();
    do fill_random(&s->id, sizeof s->id);
    while (s->id == 0 || sessions.count(s->id));
    for (int i = 0; i < kMaxRoomPlayers; ++i)
      if (r.seats[i]) s->slot_count = i + 1;
    s->claim_by = now() + kClaimWindowMs;
    uint64_t expires = uint64_t(std::time(nullptr)) + kClaimWindowMs / 1000;
    for (int i = 0; i < s->slot_count; ++i) {
      if (!r.seats[i]) continue;
      s->slot_used[i] = true;
      s->owner[i] = r.seats[i]->id;
      s->owner_addr[i] = r.seats[i]->addr;
      r.seats[i]->launched = s->id;
      r.seats[i]->launched_slot = i;
      fill_random(s->tickets[i], wire::kTicketBytes);
      Writer w(kSLaunch);
      w.u32(s->id).u8(uint32_t(i)).u8(uint32_t(s->slot_count)).bytes(s->tickets[i], wire::kTicketBytes);
      w.u8(uint32_t(r.delay)).u8(uint32_t(r.rollback)).u8(uint32_t(r.prediction)).u64(expires);
      send(r.seats[i], w);
    }
    std::fprintf(stderr, "[net-server] room %s started session %u with %d slots\n", room_id(r).c_str(), s->id,
                 s->slot_count);
    r.session = s->id;
    sessions[s->id] = std::move(s);
  }

  bool lobby_message(Conn* c, const uint8_t* data, size_t n, uint8_t channel) {
    Reader rd(data, n);
    uint8_t type = data[0];
    if ((type == kCModSend || type == kCModChunk) != (channel == kChannelMods)) return false;
    if (c->kind == Conn::kUnknown) {
      if (type != kCHello) return false;
      uint32_t version = rd.u8();
      std::string game = rd.str(kMaxGameId);
      std::string name = rd.str(kMaxName);
      std::string country = rd.str(2);
      if (!rd.done() || game.empty() || !valid_display_text(game, kMaxGameId)) return false;
      if (country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' && country[1] >= 'A' && country[1] <= 'Z')
        c->country = country;
      if (version != kLobbyVersion) {
        error(c, "version_mismatch", "This launcher speaks another version of the lobby protocol.");
        return true;
      }
      if (opt.lan && game != opt.lan_game_id) {
        error(c, "game_mismatch", "This lobby is for a different game.");
        return true;
      }
      c->kind = Conn::kLobby;
      c->game_id = game;
      games[game].members.push_back(c);
      std::string kept;
      const char* refused = name_refusal(c, name, &kept);
      set_name(c, refused ? "Player" : kept);
      fill_random(c->nonce, sizeof c->nonce);
      Writer w(kSWelcome);
      w.bytes(c->nonce, 32).str(c->name).u32(c->id);
      send(c, w);
      if (refused) error(c, "name_rejected", "That name can't be used. Please pick another one.");
      send_players(c->game_id);
      return true;
    }
    if (c->kind != Conn::kLobby) return false;
    Room* r = room_of(c);
    switch (type) {
      case kCRegister: {
        // The new account's public key, and a signature over this link's
        // nonce showing the client holds its private key.
        std::string raw = rd.str(kMaxName);
        uint8_t pub[kAccountKeyBytes], sig[kAccountSignatureBytes];
        rd.bytes(pub, sizeof pub);
        rd.bytes(sig, sizeof sig);
        if (!rd.done()) return false;
        // Every rule of a rename holds for a new account's name, the names
        // online included; the account keeps the name trimmed.
        std::string name;
        if (const char* why = name_refusal(c, raw, &name)) {
          Writer w(kSSignInFailed);
          w.str(why);
          send(c, w);
          return true;
        }
        // The client signed the name as it sent it.
        if (!account_verify(pub, register_message(c->nonce, pub, raw), sig)) {
          Writer w(kSSignInFailed);
          w.str("The new account's key did not sign this server's challenge.");
          send(c, w);
          return true;
        }
        std::string id;
        Store::Added added = store.add_account(pub, name, &id);
        if (added != Store::kAdded) {
          Writer w(kSSignInFailed);
          w.str(added == Store::kNameTaken ? kAccountNameTaken
                : added == Store::kFull    ? "The server takes no new accounts."
                                           : "The server could not keep the account.");
          send(c, w);
          return true;
        }
        by_address.take(address_key(c->addr), Ledger::kRegisterDay, now());
        // Another account's name this link held goes as at a sign-out.
        if (c->owns_name) release_name(c);
        c->account = id;
        c->guest_name = c->name;
        set_name(c, name, true);
        Writer w(kSSignedIn);
        w.str(id).str(name);
        send(c, w);
        send_players(c->game_id);
        if (r) send_room(*r);
        return true;
      }
      case kCSignIn: {
        std::string id = rd.str(kMaxAccountId);
        uint8_t sig[kAccountSignatureBytes];
        rd.bytes(sig, sizeof sig);
        if (!rd.done()) return false;
        uint8_t pub[kAccountKeyBytes];
        std::string name;
        bool holds = false;
        bool good =
            store.find_account(id, pub, &name, &holds) && account_verify(pub, signin_message(c->nonce, id), sig);
        // One signature per nonce: a replayed answer fails.
        fill_random(c->nonce, sizeof c->nonce);
        if (!good) {
          Writer w(kSSignInFailed);
          w.str("The server does not know this account or its key.").bytes(c->nonce, 32);
          send(c, w);
          return true;
        }
        // One link of an account per game.
        for (auto& [p, o] : conns)
          if (o.get() != c && o->kind == Conn::kLobby && o->game_id == c->game_id && o->account == id) {
            Writer w(kSSignInFailed);
            w.str(kAccountOnline).bytes(c->nonce, 32);
            send(c, w);
            return true;
          }
        // Another account's name this link held goes as at a sign-out.
        const bool again = c->owns_name && c->account == id;
        if (c->owns_name && !again) release_name(c);
        // The account's name is its owner's: other links holding it give it
        // up. A stored name that breaks a rule now (an older or imported
        // account, a later deny list) or that an older account holds (both
        // were in a store of an earlier server; the name is this one's again
        // once free) does not keep the owner out: the account signs in under
        // the link's name and is asked to choose another.
        std::string kept;
        const char* why = name_refusal(c, name, &kept, true);
        bool taken = false;
        if (!why && !holds && !store.rename_account(id, kept, &taken))
          why = taken ? kAccountNameTaken : "The server could not give the account its name. Please pick another one.";
        c->account = id;
        if (!why) {
          claim_name(c, kept);
          if (!again) c->guest_name = c->name;
          set_name(c, kept, true);
        }
        store.signed_in(id);
        // The nonce the next sign-in on this link signs (after a sign-out).
        Writer w(kSSignedIn);
        w.str(id).str(c->name).bytes(c->nonce, 32);
        send(c, w);
        if (why) error(c, "name_rejected", why);
        send_players(c->game_id);
        if (r) send_room(*r);
        return true;
      }
      case kCSignOut:
        if (!rd.done()) return false;
        if (c->account.empty()) return true;  // nothing changed, nobody told
        c->account.clear();
        if (c->owns_name) release_name(c);
        send_players(c->game_id);
        return true;
      case kCSetName: {
        std::string name = rd.str(kMaxName);
        if (!rd.ok) {
          error(c, "name_rejected", "Names are 1 to 32 bytes of text without control characters.");
          return true;
        }
        if (!rd.done()) return false;
        std::string kept;
        if (const char* why = name_refusal(c, name, &kept)) {
          error(c, "name_rejected", why);
          return true;
        }
        if (kept == c->name && (c->account.empty() || c->owns_name)) {
          ok(c, kCSetName);
          return true;
        }
        // A rename the store keeps is charged to the account and its address.
        if (!c->account.empty() && !take_shared(c, Ledger::kRename)) {
          error(c, "too_fast", "Too many renames from your account or address. Try again in a minute.");
          return true;
        }
        name = kept;
        // A name the store could not keep is no new name: the old one stays.
        bool taken = false;
        if (!c->account.empty() && !store.rename_account(c->account, name, &taken)) {
          if (taken)
            error(c, "name_rejected", kAccountNameTaken);
          else
            error(c, "name_not_kept", "The server could not keep the new name; the account keeps its old one.");
          return true;
        }
        set_name(c, name, !c->account.empty());
        ok(c, kCSetName);
        send_players(c->game_id);
        if (r) send_room(*r);
        return true;
      }
      case kCList:
        if (!rd.done()) return false;
        send_list(c);
        return true;
      case kCCreate: {
        std::string name = rd.str(kMaxRoomName), password = rd.str(kMaxPassword);
        int maxp = int(rd.u8()), rollback = int(rd.u8()), delay = int(rd.u8()), prediction = int(rd.u8());
        if (!rd.done()) return false;
        if (!valid_display_text(name, kMaxRoomName) || denied(name)) {
          error(c, "lobby_name_rejected", "That lobby name can't be used. Please rename the lobby.");
          return true;
        }
        if (!valid_password(password)) {
          error(c, "password_invalid", "That password can't be used. Use a shorter one without control characters.");
          return true;
        }
        if (opt.lan && !rooms.empty()) {
          error(c, "lobby_exists", "This LAN host already has its room.");
          return true;
        }
        if (rooms.size() >= 1000) {
          error(c, "too_many_lobbies", "The server has no room for another lobby.");
          return true;
        }
        if (r) leave_room(c, "", "", false);
        auto room = std::make_unique<Room>();
        room->id = next_room++;
        room->game_id = c->game_id;
        room->name = name;
        room->password = password;
        room->max_players = std::clamp(maxp, 2, kMaxRoomPlayers);
        room->rollback = rollback != 0;
        room->delay = std::clamp(delay, 1, kMaxInputDelay);
        room->prediction = std::clamp(prediction, 0, kMaxInputPrediction);
        room->seats[0] = c;
        room->host = c;
        c->room = room->id;
        Room& ref = *room;
        rooms[room->id] = std::move(room);
        send_room(ref);
        send_players(c->game_id);
        agree_allow(ref, c);
        return true;
      }
      case kCJoin: {
        std::string id = rd.str(kMaxRoomId), password = rd.str(kMaxPassword);
        if (!rd.done()) return false;
        Room* target = nullptr;
        if (opt.lan && !rooms.empty() && (id.empty() || id.rfind("lan:", 0) == 0)) target = rooms.begin()->second.get();
        for (auto& [rid, room] : rooms)
          if (room_id(*room) == id) target = room.get();
        if (!target || target->game_id != c->game_id) {
          error(c, "no_such_lobby", "That lobby is gone.");
          return true;
        }
        if (target == r) {
          send_room(*r);
          return true;
        }
        if (!target->password.empty()) {
          // Wrong passwords cost the guesser time: past a few, per
          // connection and per address, no password of theirs is checked
          // until the allowance refills, so a loop over every password
          // learns nothing from the answers, and nobody else is kept out.
          const int64_t t = now();
          const std::string addr = address_key(c->addr);
          c->wrong_password.refill(t, kWrongPasswordPeer);
          if (c->wrong_password.tokens < 1 || !by_address.has(addr, Ledger::kWrongPassword, t)) {
            ++throttled;
            error(c, "password_throttled", "Too many wrong passwords. Wait a few seconds and try again.");
            return true;
          }
          if (password.size() != target->password.size() ||
              !same_bytes(reinterpret_cast<const uint8_t*>(password.data()),
                          reinterpret_cast<const uint8_t*>(target->password.data()), password.size())) {
            c->wrong_password.take(t, kWrongPasswordPeer);
            by_address.take(addr, Ledger::kWrongPassword, t);
            error(c, "password_wrong", "Wrong password for this lobby.");
            return true;
          }
        }
        int seat = -1;
        for (int i = 0; i < target->max_players && seat < 0; ++i)
          if (!target->seats[i]) seat = i;
        if (seat < 0) {
          error(c, "lobby_full", "This lobby is full.");
          return true;
        }
        if (r) leave_room(c, "", "", false);
        target->seats[seat] = c;
        c->room = target->id;
        c->mods_serial = 0;
        c->mods_compared = false;
        send_room(*target);
        send_players(c->game_id);
        agree_allow(*target, c);
        send_plan(*target, c);
        return true;
      }
      case kCLeave:
        if (!rd.done()) return false;
        leave_room(c, "", "", false);
        return true;
      case kCAlive:
        // Heard: the link is not idle (see the receive), and told so.
        if (!rd.done()) return false;
        ok(c, kCAlive);
        return true;
      case kCReady: {
        uint32_t v = rd.u8();
        if (!rd.done()) return false;
        c->ready = v != 0;
        if (r) send_room(*r);
        return true;
      }
      case kCRoomChat:
      case kCServerChat: {
        std::string text = rd.str(0xffff);
        if (!rd.done()) return false;
        if (!valid_chat_text(text)) {
          error(c, "chat_rejected", "Chat lines are 1 to 255 bytes of text without control characters.");
          return true;
        }
        if (!chat_allowed(c)) {
          error(c, "chat_too_fast", "Slow down: too many chat lines at once.");
          return true;
        }
        if (type == kCRoomChat) {
          if (!r) {
            error(c, "not_in_room", "You are not in a lobby.");
            return true;
          }
          Writer w(kSRoomChat);
          chat_line(w, ++r->chat_serial, c, text);
          for (Conn* m : r->seats) send(m, w);
        } else {
          // Each line costs a delivery to every player of the game, out of
          // the sender's address's part of the game's budget and of the
          // server's. Every line refused is answered: the sender's own rate
          // bounds the answers.
          const int64_t t = now();
          Game& game = games[c->game_id];
          if (!game.chat.open(t, c->addr, kChatGame) || !chat_total.open(t, c->addr, kChatServer)) {
            ++throttled;
            error(c, "chat_busy", "Server chat is busy. Try again in a moment.");
            return true;
          }
          Writer w(kSServerChat);
          chat_line(w, ++server_chat_serial, c, text);
          for (Conn* m : game.members) send(m, w);
          game.chat.spend(c->addr, double(game.members.size()));
          chat_total.spend(c->addr, double(game.members.size()));
        }
        return true;
      }
      case kCKick: {
        int slot = int(rd.u8());
        if (!rd.done()) return false;
        if (!r || r->host != c) {
          error(c, "not_host", "Only the host can remove players.");
          return true;
        }
        if (slot < 0 || slot >= kMaxRoomPlayers || !r->seats[slot] || r->seats[slot] == c) return true;
        leave_room(r->seats[slot], "kicked", "The host removed you from the lobby.", true);
        return true;
      }
      case kCMove:
      case kCRequestSeat:
      case kCSwapAsk: {
        int from = type == kCMove ? int(rd.u8()) : -1;
        int to = int(rd.u8());
        if (!rd.done()) return false;
        if (!r) return true;
        if (type == kCMove && r->host != c) {
          error(c, "not_host", "Only the host can move players.");
          return true;
        }
        if (type != kCMove) from = r->seat_of(c);
        if (from < 0 || from >= r->max_players || to < 0 || to >= r->max_players || from == to || !r->seats[from]) {
          error(c, "seat_refused", "That seat cannot be taken.");
          return true;
        }
        if (r->seats[from] == r->host || r->seats[to] == r->host) {
          error(c, "host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats.");
          return true;
        }
        if (type == kCSwapAsk) {
          if (!r->seats[to]) {
            error(c, "seat_refused", "That seat is empty: take it instead.");
            return true;
          }
          r->swap_from = c;
          r->swap_to = r->seats[to];
          Writer w(kSSwapAsk);
          w.u8(uint32_t(from)).str(c->name);
          send(r->swap_to, w);
          Writer s(kSSwapState);
          s.u32(1);
          send(c, s);
          return true;
        }
        if (r->seats[to]) {
          error(c, "seat_refused", "That seat is taken.");
          return true;
        }
        r->seats[to] = r->seats[from];
        r->seats[from] = nullptr;
        send_room(*r);
        return true;
      }
      case kCSwapAnswer: {
        uint32_t accept = rd.u8();
        if (!rd.done()) return false;
        if (!r || r->swap_to != c || !r->swap_from) return true;
        Conn* asker = r->swap_from;
        r->swap_from = r->swap_to = nullptr;
        int a = r->seat_of(asker), b = r->seat_of(c);
        Writer s(kSSwapState);
        if (accept && a >= 0 && b >= 0) {
          std::swap(r->seats[a], r->seats[b]);
          s.u32(2);
          send(asker, s);
          send_room(*r);
        } else {
          s.u32(uint32_t(-1));
          send(asker, s);
        }
        return true;
      }
      case kCSettings: {
        int maxp = int(rd.u8()), rollback = int(rd.u8()), delay = int(rd.u8()), prediction = int(rd.u8());
        if (!rd.done()) return false;
        if (!r || r->host != c) {
          error(c, "not_host", "Only the host can change the lobby's settings.");
          return true;
        }
        int highest = 0;
        for (int i = 0; i < kMaxRoomPlayers; ++i)
          if (r->seats[i]) highest = i + 1;
        r->max_players = std::clamp(maxp, std::max(2, highest), kMaxRoomPlayers);
        r->rollback = rollback != 0;
        r->delay = std::clamp(delay, 1, kMaxInputDelay);
        r->prediction = std::clamp(prediction, 0, kMaxInputPrediction);
        send_room(*r);
        return true;
      }
      case kCStart:
        if (!rd.done()) return false;
        if (!r) {
          error(c, "not_host", "Only the host can start the match.");
          return true;
        }
        start_match(c, *r);
        return true;
      case kCModsOffer: {
        std::string text = rd.str(kMaxModOfferText);
        if (!rd.done() || !valid_mod_text(text, kMaxModOfferText)) return false;
        c->mods_offer = parse_offer(text);
        if (r) agree_allow(*r, nullptr);
        return true;
      }
      case kCModsPlan: {
        std::string text;
        std::vector<ModPlanWire> rows;
        if (!read_plan(rd, &text, &rows) || !rd.done()) return false;
        if (!r || r->host != c) {
          error(c, "not_host", "Only the host picks the lobby's mods.");
          return true;
        }
        r->has_plan = true;
        r->plan_text = std::move(text);
        r->plan_rows = std::move(rows);
        ++r->plan_serial;
        // Transfers of entries the plan dropped end here.
        for (auto it = r->transfers.begin(); it != r->transfers.end();) {
          bool kept = false;
          for (auto& row : r->plan_rows) kept |= row.id == it->package && row.version == it->version && row.offered;
          if (kept) {
            ++it;
            continue;
          }
          refuse_transfer(it->guest, it->id, "the host took that package out of the lobby's mods");
          cancel_to_host(*r, *it);
          it = r->transfers.erase(it);
        }
        send_plan(*r, nullptr);
        send_room(*r);
        return true;
      }
      case kCModsStatus: {
        uint32_t serial = rd.u32(), compared = rd.u8(), mm = rd.u8(), mf = rd.u8();
        std::string list = rd.str(kMaxFilesList);
        if (!rd.done() || !valid_mod_text(list, kMaxFilesList) || list.find('\n') != std::string::npos) return false;
        if (!r || !r->has_plan || serial != r->plan_serial) return true;  // answers an older plan
        c->mods_serial = serial;
        c->mods_compared = compared != 0;
        c->missing_mods = int(mm);
        c->missing_files = int(mf);
        c->files_list = list;
        send_room(*r);
        return true;
      }
      case kCModGet: {
        uint32_t id = rd.u32();
        std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
        if (!rd.done()) return false;
        if (!r || r->host == c || !r->host) return true;
        const ModPlanWire* row = nullptr;
        if (r->has_plan)
          for (auto& p : r->plan_rows)
            if (p.id == pkg && p.version == ver) row = &p;
        if (!row) {
          refuse_transfer(c, id, "that package is not part of this lobby's mods");
          return true;
        }
        if (!row->offered) {
          refuse_transfer(c, id, "too large to send from the host; install it yourself");
          return true;
        }
        if (!ask_allowed(c, pkg + "@" + ver)) {
          ++throttled;
          refuse_transfer(c, id, "you asked the host for that package too often; wait a few seconds and try again");
          return true;
        }
        // One transfer per guest: a new request replaces the old one.
        for (auto it = r->transfers.begin(); it != r->transfers.end();) {
          if (it->guest != c) {
            ++it;
            continue;
          }
          cancel_to_host(*r, *it);
          it = r->transfers.erase(it);
        }
        if (r->transfers.size() >= 64) {
          refuse_transfer(c, id, "the host is sending too many packages; try again in a minute");
          return true;
        }
        Room::Transfer t;
        t.guest = c;
        t.id = id;
        t.package = pkg;
        t.version = ver;
        t.moved_at = now();
        r->transfers.push_back(t);
        Writer w(kSModGet);
        w.u32(c->id).u32(id).str(pkg).str(ver);
        send(r->host, w);
        return true;
      }
      case kCModCancel: {
        uint32_t id = rd.u32();
        if (!rd.done()) return false;
        if (!r) return true;
        if (Room::Transfer* t = transfer_of(*r, c->id, id)) {
          cancel_to_host(*r, *t);
          r->drop(t);
        }
        return true;
      }
      case kCModSend:
      case kCModChunk:
        return mod_send(c, r, data, n);
      case kCModRefuse: {
        uint32_t to = rd.u32(), id = rd.u32();
        std::string sentence = rd.str(kMaxSentence);
        if (!rd.done() || !r || r->host != c || !valid_mod_text(sentence, kMaxSentence)) return false;
        if (Room::Transfer* t = transfer_of(*r, to, id)) {
          refuse_transfer(t->guest, id, sentence);
          r->drop(t);
        }
        return true;
      }
      case kCReport: {
        std::string target = rd.str(kMaxAccountId);
        uint32_t reason = rd.u8();
        std::string note = rd.str(kMaxNote);
        uint32_t count = rd.u8();
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < count && i < 16 && rd.ok; ++i) ids.push_back(rd.str(39));
        if (count > 16 || !rd.done()) return false;
        // A report names who made it: only a signed-in account may.
        if (c->account.empty()) {
          error(c, "not_signed_in", "Sign in to the lobby server to report a player.");
          return true;
        }
        Store::Report rep;
        rep.from = c->account;
        rep.from_name = c->name;
        rep.from_address = address_text(c->addr);
        rep.target = target;
        rep.reason = reason;
        rep.note = note;
        rep.messages = std::move(ids);
        if (!Store::valid_report(rep)) {
          error(c, "report_rejected", "A report's note is text without control characters other than line breaks.");
          return true;
        }
        // Charged to the account and its address, whatever links they use.
        if (!take_shared(c, Ledger::kReport)) {
          error(c, "too_fast", "Too many reports from your account or address. Try again later.");
          return true;
        }
        if (!store.add_report(rep)) {
          error(c, "report_not_kept", "The server could not keep the report.");
          return true;
        }
        ok(c, kCReport);
        return true;
      }
      default:
        return false;
    }
  }

  // ---- match relay ----
  void bye(Conn* c, uint8_t reason, const char* text) {
    uint8_t buf[sizeof(wire::ByeHeader) + wire::kMaxByeText];
    size_t len = std::min(std::strlen(text), wire::kMaxByeText);
    wire::ByeHeader h{wire::kBye, reason, uint8_t(c->slot < 0 ? 0xff : c->slot), uint8_t(len)};
    std::memcpy(buf, &h, sizeof h);
    std::memcpy(buf + sizeof h, text, len);
    send_raw(c, buf, sizeof h + len, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
    if (c->peer) enet_peer_disconnect_later(c->peer, reason);
  }

  void match_hello(Conn* c, const uint8_t* data, size_t n) {
    if (n != sizeof(wire::Hello)) return bye(c, wire::kReasonMalformed, "malformed hello");
    wire::Hello h;
    std::memcpy(&h, data, sizeof h);
    if (h.version != wire::kVersion) return bye(c, wire::kReasonVersionMismatch, "version_mismatch");
    auto it = sessions.find(h.session_id);
    if (it == sessions.end()) return bye(c, wire::kReasonBadTicket, "unknown session");
    Session& s = *it->second;
    if (h.slot >= s.slot_count || !s.slot_used[h.slot] || h.slot_count != s.slot_count ||
        !same_bytes(h.ticket, s.tickets[h.slot], wire::kTicketBytes))
      return bye(c, wire::kReasonBadTicket, "wrong ticket");
    if (s.peers[h.slot]) return bye(c, wire::kReasonSlotTaken, "slot already connected");
    if (now() > s.claim_by && !s.anyone) return bye(c, wire::kReasonExpired, "match expired");
    if (!charge(c, s.owner_addr[h.slot]))
      return bye(c, wire::kReasonBadTicket, "the ticket's address holds as many connections as it may");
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
    std::memset(h.ticket, 0, sizeof h.ticket);
    s.hello[h.slot] = h;
    uint8_t mask = 0;
    for (int i = 0; i < s.slot_count; ++i)
      if (s.peers[i]) mask |= uint8_t(1u << i);
    wire::Welcome w{wire::kWelcome, h.slot, uint8_t(s.slot_count), mask, s.id};
    send_raw(c, &w, sizeof w, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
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
  bool charge(Conn* c, uint32_t addr) {
    if (!c->peer || addr == c->addr) return true;
    if (!gate.charge(c->peer, addr)) return false;
    c->addr = addr;
    return true;
  }

  void relay(Conn* c, const uint8_t* data, size_t n, uint8_t channel, uint32_t flags) {
    auto it = sessions.find(c->session);
    if (it == sessions.end()) return;
    Session& s = *it->second;
    bool unreliable = !(flags & ENET_PACKET_FLAG_RELIABLE);
    for (int i = 0; i < s.slot_count; ++i) {
      if (i == c->slot || !s.peers[i]) continue;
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
      if (!unreliable) {
        due = std::max(due, last);
        last = due;
      }
      Delayed d{due, s.id, i, channel, flags, std::vector<uint8_t>(data, data + n)};
      auto pos = std::upper_bound(delayed.begin(), delayed.end(), due,
                                  [](int64_t t, const Delayed& x) { return t < x.due; });
      delayed.insert(pos, std::move(d));
    }
  }

  void run_delayed() {
    int64_t t = now();
    while (!delayed.empty() && delayed.front().due <= t) {
      Delayed d = std::move(delayed.front());
      delayed.pop_front();
      auto it = sessions.find(d.session);
      if (it == sessions.end() || !it->second->peers[d.slot]) continue;
      send_raw(it->second->peers[d.slot], d.data.data(), d.data.size(), d.channel, d.flags);
    }
  }

  bool match_message(Conn* c, const uint8_t* data, size_t n, uint8_t channel) {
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
        if (h.count < 1 || h.count > wire::kMaxInputsPerPacket || n != wire::input_packet_bytes(h.count)) return false;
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

  void drop_match_peer(Conn* c) {
    auto it = sessions.find(c->session);
    if (it == sessions.end()) return;
    Session& s = *it->second;
    if (c->slot >= 0 && c->slot < wire::kMaxSlots && s.peers[c->slot] == c) {
      s.peers[c->slot] = nullptr;
      wire::PeerLeft left{wire::kPeerLeft, uint8_t(c->slot), wire::kReasonQuit, 0};
      for (Conn* o : s.peers) send_raw(o, &left, sizeof left, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
    }
    bool anyone = false;
    for (Conn* o : s.peers) anyone |= o != nullptr;
    if (!anyone) sessions.erase(it);
  }

  void expire_sessions() {
    int64_t t = now();
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (!it->second->anyone && t > it->second->claim_by)
        it = sessions.erase(it);
      else
        ++it;
    }
  }

  // ---- events ----
  void receive(ENetPeer* peer, const uint8_t* data, size_t n, uint8_t channel) {
    auto it = conns.find(peer);
    if (it == conns.end()) return;
    Conn* c = it->second.get();
    if (c->dropping) return;
    c->heard_at = now();
    if (n >= 1 && !admit(c, data[0])) return;
    bool handled = false;
    if (n >= 1) {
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

  void forget(ENetPeer* peer) {
    auto it = conns.find(peer);
    if (it == conns.end()) return;
    std::unique_ptr<Conn> c = std::move(it->second);
    conns.erase(it);
    bool real = c->peer != nullptr;
    c->peer = nullptr;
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

  void service(int timeout_ms) {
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
          if (refused) {
            enet_peer_disconnect_now(ev.peer, refused);
            break;
          }
          auto c = std::make_unique<Conn>();
          c->peer = ev.peer;
          c->id = next_conn++;
          c->addr = from;
          c->connected_at = c->heard_at = now();
          enet_peer_timeout(ev.peer, 0, 4000, 8000);
          conns[ev.peer] = std::move(c);
          break;
        }
        case ENET_EVENT_TYPE_RECEIVE:
          receive(ev.peer, ev.packet->data, ev.packet->dataLength, ev.channelID);
          enet_packet_destroy(ev.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          forget(ev.peer);
          gate.release(ev.peer);
          break;
        default:
          break;
      }
      rc = enet_host_check_events(host, &ev);
      if (rc <= 0) rc = enet_host_service(host, &ev, 0);
    }
    sweep_limits();
    sweep_drops();
    flush_players(false);
    sweep_drops();
    run_delayed();
    expire_sessions();
    pace_transfers();
    // Rooms again now and then, so their seats' latencies stay current.
    if (now() - last_room_refresh >= kRoomRefreshMs) {
      last_room_refresh = now();
      for (auto& [id, r] : rooms) send_room(*r);
    }
    enet_host_flush(host);
  }

  int answer_probe() {
    size_t n = host->receivedDataLength;
    const uint8_t* d = host->receivedData;
    size_t m = sizeof kProbeMagic - 1;
    if (n < m || std::memcmp(d, kProbeMagic, m) != 0) return 0;
    if (!opt.lan) return 1;
    std::string game(reinterpret_cast<const char*>(d + m), n - m);
    if (game != opt.lan_game_id || rooms.empty()) return 1;
    Room& r = *rooms.begin()->second;
    std::string body = std::string(kProbeAnswerMagic) + r.name + "\n" + std::to_string(r.seated()) + "\n" +
                       std::to_string(r.max_players) + "\n" + (r.password.empty() ? "0" : "1") + "\n" +
                       std::to_string(host->address.port);
    ENetBuffer buf{const_cast<char*>(body.data()), body.size()};
    enet_socket_send(host->socket, &host->receivedAddress, &buf, 1);
    return 1;
  }
};

namespace {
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
  impl_->host->intercept = intercept;
  if (port == 0) {
    ENetAddress bound{};
    if (enet_socket_get_address(impl_->host->socket, &bound) == 0) impl_->host->address.port = bound.port;
  }
  return true;
}

uint16_t Hub::port() const { return impl_->host ? impl_->host->address.port : 0; }

void Hub::service(int timeout_ms) {
  int wait = timeout_ms;
  int due = next_due_ms();
  if (due >= 0 && due < wait) wait = due;
  impl_->service(wait);
}

int Hub::next_due_ms() const {
  int players = impl_->players_due_ms();
  if (impl_->delayed.empty()) return players;
  int64_t d = impl_->delayed.front().due - impl_->now();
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

bool drop_refusal(uint32_t data, const char** code, const char** sentence) {
  switch (data) {
    case kDropServerFull:
      *code = "server_full";
      *sentence = "The lobby server is full. Try again in a few minutes.";
      return true;
    case kDropBusy:
      *code = "server_busy";
      *sentence = "The lobby server is busy with other connections. Try again in a moment.";
      return true;
    case kDropTooManyFromAddress:
      *code = "too_many_connections";
      *sentence = "Your address holds as many connections to the lobby server as it may.";
      return true;
    default:
      return false;
  }
}
int Hub::lobby_clients() const {
  int n = 0;
  for (auto& [p, c] : impl_->conns) n += c->kind == Conn::kLobby;
  return n;
}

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
