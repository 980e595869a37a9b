// What the pieces of the hub share (net_hub*.cpp): the peers, rooms and
// match sessions it keeps, and Hub::Impl, whose work is spread over files
// by concern: the core (listen, service, peers, sending) in net_hub.cpp,
// names and accounts, limits and budgets, the lobby's messages, rooms,
// lobby mods, package transfers and the match relay each in their own.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "netplay/net_gate.h"
#include "netplay/net_hub.h"
#include "netplay/net_ledger.h"
#include "netplay/net_names.h"
#include "netplay/net_pace.h"
#include "netplay/net_proto.h"
#include "netplay/net_rate.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"

namespace vnet {

namespace wire = snes_net_wire;

inline bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= uint8_t(a[i] ^ b[i]);
  return d == 0;
}

// Lobby message kinds with a rate of their own per peer (see admit).
constexpr int kRatedKinds = kCAlive - kCHello + 1;
// Fan-out: a server-chat line reaches every lobby client of its game, so
// the game's lines share a budget of deliveries a second, and all games
// one more, each shared out between addresses (SharedBudget); a player
// list goes to all of its game too, out of budgets of bytes a second. No
// number of senders within their rates can then keep the service loop busy.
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

// What an account, and an address, may do of the kinds that cost everyone
// (the ledgers outlive connections; see net_hub_limits.cpp).
Rate account_rate(Ledger::Kind k, const HubOptions& opt);
Rate address_rate(Ledger::Kind k, const HubOptions& opt);

// Lobbies: the whole server's, and the shares of one address and of one
// network's addresses (a /24: a household, a LAN party, a block of hosted
// machines), so that a few dozen addresses hold a few hundred lobbies at
// most; where a share is held, a lobby whose host has been silent for
// kIdleLinkMs gives way (see lobby_refusal). A lobby list shows
// kMaxListedLobbies of a game, taken in turns across networks.
constexpr size_t kMaxLobbies = 1000;
constexpr int kLobbiesPerAddress = 4;
constexpr int kLobbiesPerNetwork = 16;
constexpr size_t kMaxListedLobbies = 200;
// Players a lobby keeps out after its host removed them, the oldest
// forgotten first past it.
constexpr size_t kMaxKickedPerLobby = 64;

// The network of an address (as ENet holds it): its /24.
inline uint32_t network_of(uint32_t addr) { return addr & htonl(0xffffff00u); }

struct Conn {
  ENetPeer* peer = nullptr;
  uint32_t id = 0;
  enum Kind { kUnknown, kLobby, kMatch } kind = kUnknown;
  std::string game_id, name, account, country;
  std::string name_key;  // the name as names are compared
  NameLooks looks;  // the name as look-alike names are compared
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
  LinkPace pace;  // how much of a package its link holds in flight
};

struct Room {
  uint32_t id = 0;
  std::string game_id, name, password;
  int max_players = 2;
  Conn* seats[kMaxRoomPlayers] = {};
  Conn* host = nullptr;
  uint32_t host_addr = 0;  // the address (and network) the lobby counts against
  // Players the host removed: none of their account, name or address joins
  // again while the lobby lasts. A player under its own account's name is
  // known by the account: a guest who took an absent owner's name keeps
  // only guests out with it. The host's own address (a household behind
  // one) keeps nobody out (addr 0).
  struct Kicked {
    std::string account;
    NameLooks looks;
    uint32_t addr = 0;
    bool matches(const Conn& c) const {
      return (addr != 0 && c.addr == addr) || (!account.empty() && c.account == account) ||
             (!c.owns_name && c.looks.alike(looks));
    }
  };
  std::vector<Kicked> kicked;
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
  HubOptions opt;  // its deny list as names are compared (name_key)
  std::vector<NameLooks> deny_looks;  // and as they look
  ENetHost* host = nullptr;
  std::unordered_map<ENetPeer*, std::unique_ptr<Conn>> conns;
  Store store;
  std::string store_error;  // the store could not be opened: the hub does not listen
  std::map<uint32_t, std::unique_ptr<Room>> rooms;
  // Lobbies by their host's address, and by its network.
  std::unordered_map<uint32_t, int> lobbies_by_address, lobbies_by_network;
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
  std::vector<ENetPeer*> paced;  // the links carrying a package at the last tick
  std::vector<size_t> peer_queued;  // bytes waiting for each ENet peer, by index
  std::set<std::string> players_dirty;
  int64_t players_sent_at = 0;
  int64_t last_address_sweep = 0;
  uint64_t throttled = 0;
  bool drops_pending = false;
  explicit Impl(const HubOptions& o);

  int64_t now() const { return opt.clock ? opt.clock() : now_ms(); }

  // ---- names and accounts (net_hub_accounts.cpp) ----
  bool denied(const std::string& name) const;
  bool denied_look(const NameLooks& looks) const;
  std::string name_refusal(const Conn* c, const std::string& raw, std::string* kept, bool account_name = false) const;
  void set_name(Conn* c, const std::string& name, bool account_name = false);
  static std::string stand_in_name(const std::string& k, const Conn* c);
  void claim_name(Conn* c, const std::string& name);
  void release_name(Conn* c);
  bool on_register(Conn* c, Room* r, Reader& rd);
  bool on_sign_in(Conn* c, Room* r, Reader& rd);
  bool on_sign_out(Conn* c, Reader& rd);
  bool on_set_name(Conn* c, Room* r, Reader& rd);
  bool on_report(Conn* c, Reader& rd);

  // ---- limits (net_hub_limits.cpp) ----
  void drop(Conn* c, DropReason reason, const char* why);
  void sweep_drops();
  bool admit(Conn* c, uint8_t type);
  void too_fast(Conn* c, const char* sentence);
  static std::string address_key(uint32_t addr) { return std::string(reinterpret_cast<const char*>(&addr), 4); }
  bool take_shared(Conn* c, Ledger::Kind k);
  bool in_match(const Conn* c, int64_t t) const;
  void idle_links(std::vector<Gate::Link>* out);
  void sweep_limits();

  // ---- sending (net_hub.cpp) ----
  void send(Conn* c, const Writer& w, uint8_t channel = wire::kChannelControl,
            uint32_t flags = ENET_PACKET_FLAG_RELIABLE);
  void send_raw(Conn* c, const void* data, size_t n, uint8_t channel, uint32_t flags);
  void error(Conn* c, const char* code, const char* sentence);
  void ok(Conn* c, uint8_t what);

  // ---- the lobby's messages, players and chat (net_hub_lobby.cpp) ----
  bool lobby_message(Conn* c, const uint8_t* data, size_t n, uint8_t channel);
  bool on_hello(Conn* c, Reader& rd);
  bool on_list(Conn* c, Reader& rd);
  bool on_alive(Conn* c, Reader& rd);
  bool on_chat(Conn* c, Room* r, Reader& rd, uint8_t type);
  bool chat_allowed(Conn* c);
  void chat_line(Writer& w, uint32_t serial, Conn* from, const std::string& text);
  void send_players(const std::string& game_id);
  void flush_players(bool now_anyway);
  int players_due_ms() const;
  void send_players_now(const std::string& game_id);
  void send_list(Conn* c);

  // ---- rooms (net_hub_rooms.cpp) ----
  Room* room_of(Conn* c);
  std::string room_id(const Room& r) const;
  void send_room(Room& r);
  void leave_room(Conn* c, const char* code, const char* sentence, bool tell_self);
  std::string lobby_refusal(Conn* c, const Room* own);
  void start_match(Conn* c, Room& r);
  bool on_create(Conn* c, Room* r, Reader& rd);
  bool on_join(Conn* c, Room* r, Reader& rd);
  bool on_leave(Conn* c, Reader& rd);
  bool on_ready(Conn* c, Room* r, Reader& rd);
  bool on_kick(Conn* c, Room* r, Reader& rd);
  bool on_seat(Conn* c, Room* r, Reader& rd, uint8_t type);
  bool on_swap_answer(Conn* c, Room* r, Reader& rd);
  bool on_settings(Conn* c, Room* r, Reader& rd);
  bool on_start(Conn* c, Room* r, Reader& rd);

  // ---- lobby mods (net_hub_mods.cpp) ----
  void agree_allow(Room& r, Conn* joined);
  static std::vector<std::string> parse_offer(const std::string& text);
  void send_plan(Room& r, Conn* to);
  bool on_mods_offer(Conn* c, Room* r, Reader& rd);
  bool on_mods_plan(Conn* c, Room* r, Reader& rd);
  bool on_mods_status(Conn* c, Room* r, Reader& rd);

  // ---- package transfers (net_hub_transfers.cpp) ----
  void refuse_transfer(Conn* guest, uint32_t id, const std::string& sentence);
  void cancel_to_host(Room& r, const Room::Transfer& t);
  void fail_transfer(Room& r, Room::Transfer* t, const std::string& sentence);
  void drop_transfers(Room& r, Conn* c);
  Room::Transfer* transfer_of(Room& r, uint32_t guest_id, uint32_t id);
  bool mod_send(Conn* c, Room* r, const uint8_t* data, size_t n);
  bool on_mod_get(Conn* c, Room* r, Reader& rd);
  bool on_mod_cancel(Conn* c, Room* r, Reader& rd);
  bool on_mod_refuse(Conn* c, Room* r, Reader& rd);
  static size_t queued_bytes(ENetPeer* peer);
  size_t share_of(size_t part_of_total, size_t holders) const;
  size_t relay_total() const;
  void pace_transfers(const Room::Transfer* only = nullptr);
  bool stalled(Room& r, Room::Transfer& t, int64_t now);
  void link_lost(Conn* c);
  bool too_slow(Room& r, Room::Transfer& t, int64_t now);
  bool ask_allowed(Conn* c, const std::string& key);

  // ---- match relay (net_hub_match.cpp) ----
  void bye(Conn* c, uint8_t reason, const char* text);
  void match_hello(Conn* c, const uint8_t* data, size_t n);
  bool charge(Conn* c, uint32_t addr);
  void relay(Conn* c, const uint8_t* data, size_t n, uint8_t channel, uint32_t flags);
  void run_delayed();
  bool match_message(Conn* c, const uint8_t* data, size_t n, uint8_t channel);
  void drop_match_peer(Conn* c);
  void expire_sessions();

  // ---- events (net_hub.cpp) ----
  void receive(ENetPeer* peer, const uint8_t* data, size_t n, uint8_t channel);
  void forget(ENetPeer* peer);
  void service(int timeout_ms);
  int answer_probe();
};

}  // namespace vnet
