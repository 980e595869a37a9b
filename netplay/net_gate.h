// The lobby server's connect gate: which connects ENet may answer, and which
// connections an address and the whole server may hold.
//
// ENet gives a peer to every connect it answers and keeps it until the answer
// is acknowledged, so a connect nobody finishes (a stranger that never reads,
// or forges its source) holds a slot for as long as the gate lets it. The
// gate reads each datagram before ENet does, at a cost that does not grow
// with the peers held. Handshakes have a room of their own: the slots no
// connection holds, of kHandshakeSlots kept beyond the connections whatever
// their number (within ENet's 4,095), so a small server's room is as large
// as a big one's:
//   - a handshake under way ends when it is acknowledged, when it has waited
//     kHandshakeMs, or when the room is full and an address's first vouched
//     connect (below) takes its place: one of a marked address at any age,
//     any other after it waited kPatientMs, longer than an honest client's
//     round trip needs;
//   - a connect the gate cannot vouch for (a plain one) gets a handshake
//     while its address holds fewer than two of them (counted from its
//     first), plain ones hold less than half the room handshakes have, and
//     the server is not under pressure: in this second of the hub's clock
//     and the last, no more plain handshakes were wanted than that half
//     holds over a handshake's life (never fewer than a room of
//     kHandshakeSlots would hold). A trickle of forged connects does not
//     trip it, however small the server; a flood keeps it tripped for as
//     long as it lasts;
//   - any other plain connect is answered with a cookie (see
//     runtime/snes_netplay_cookie.h), fewer bytes than the connect, and
//     leaves nothing behind;
//   - a connect bringing back the cookie made for it (for its source, port
//     and connect id) proves that its address reads what it is sent. A
//     cookie buys one handshake: once its connect had one, the cookie is
//     spent, and the connect sent again with it goes no further. The
//     address's first such handshake gets room while any is left, or takes
//     the place of a marked address's vouched handshake, else of the oldest
//     that waited kPatientMs; another only while a quarter of the room stays
//     free for other addresses' first ones, and while the address holds
//     less than its part of the rest, shared between the addresses holding
//     such handshakes. Those it leaves unfinished (or that gave their place)
//     are charged to it as held, one forgiven every kChargeMs, and it has no
//     first one while charged; it is marked for kMarkMs after the last: it
//     takes no handshake's place, and its own give theirs first.
// Forged sources thus fill at most the plain half of the room, strangers that
// read their cookies their parts of the rest, and what they hold gives way
// to a newcomer once they left one unfinished, or once it waited longer than
// an honest round trip: a client that takes the cookie round trip finds
// room.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vnet {

// The cookie of connect `connect_id` (as it came) from `host`:`port` (both as
// ENet holds them) in time window `window`: the first four bytes of
// HMAC-SHA256 under `key` of the address, the port (network order), the
// connect id's four bytes as they came and the window (8 bytes,
// little-endian), read little-endian.
uint32_t connect_cookie(const uint8_t key[32], uint32_t host, uint16_t port, uint32_t connect_id, int64_t window);

// A lobby link silent this long may give its place (its connection at a
// full server, its lobby where lobbies are short): a launcher whose Online
// page or lobby is open sends a keep-alive after 20 s without a message.
constexpr int64_t kIdleLinkMs = 60000;
// A link says hello as soon as its connect completes; one that has not
// after this long (an honest client 200 ms away, a lost datagram sent
// again, needs well under it) gives its place first at a full server.
constexpr int64_t kHelloGraceMs = 1500;

class Gate {
 public:
  // What the server holds: connections at once, and per address;
  // `handshake_slots`, the ENet slots kept beyond the connections (0: the
  // default, kHandshakeSlots; never fewer than 64).
  Gate(size_t max_peers, int max_per_address, size_t handshake_slots = 0);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // ENet peers the host is made with: the connections and spare ones for
  // handshakes and refusals.
  size_t enet_peers() const;
  // The host the gate screens (its intercept calls screen()).
  void attach(ENetHost* host);

  // The datagram ENet just received, before it reads it: 1 when it goes no
  // further.
  int screen(int64_t now);
  // Services the host until it has an event, for timeout_ms at most (as
  // enet_host_service). ENet looks at every peer each time it services the
  // socket, so after a pass that met connects the next one waits a
  // millisecond: a flood of them is read a millisecond's worth at a time,
  // its cost that of its datagrams, not of a pass each.
  int service(ENetEvent* ev, int timeout_ms);
  // Ends handshakes past their life, and forgets those ENet let go; looks
  // at every peer, so it runs a few times a second at most.
  void sweep(int64_t now);

  // A link the server may cut when it is full (a lobby link whose player is
  // not in a match, or one that has not said hello yet): when it came and
  // last spoke, whether it said hello, and whether its address left links
  // without a hello lately (those give their place at any age).
  struct Link {
    ENetPeer* peer;
    uint32_t addr;
    int64_t heard_at;
    int64_t since;
    bool hello;
    bool marked;
  };
  // A handshake finished (ENet's connect event): 0 when the peer holds a
  // connection now, else the DropReason it is refused with (its address
  // holds its cap, or the server is full and no link may give its place).
  // At a full server, `idle` lists the links that may go, and `cut` ends
  // the one that gives its place: a link that said no hello in
  // kHelloGraceMs (or at all, of a marked address), of the address holding
  // the most, the oldest first; else the longest-idle lobby link, silent
  // for kIdleLinkMs at least, of an address holding more than the
  // newcomer's.
  uint32_t arrive(ENetPeer* peer, int64_t now, const std::function<void(std::vector<Link>*)>& idle,
                  const std::function<void(ENetPeer*)>& cut);
  // The peer's disconnect completed: its connection is free.
  void release(ENetPeer* peer);
  // A match link counts against the address its ticket went to: false when
  // that address holds its cap already.
  bool charge(ENetPeer* peer, uint32_t to);

  // Peers answered and not yet acknowledged (looks at every peer).
  size_t handshakes() const;
  uint64_t connects_screened() const { return screened_; }
  uint64_t cookies_sent() const { return cookies_; }

 private:
  struct Address {
    int slots = 0;    // connections held, until their disconnect completes
    int plain = 0;    // handshakes of connects without a cookie
    int vouched = 0;  // handshakes of connects that brought a cookie back
    int owed = 0;     // vouched ones it left unfinished, still charged
    int64_t owed_at = 0;  // when the oldest charge of those began
    bool marked = false;  // it left one unfinished lately (see kMarkMs)
    int64_t marked_at = 0;
    int held() const { return slots + plain + vouched; }
  };
  struct Key {
    uint32_t host;
    uint16_t port;
    uint32_t connect_id;
    bool operator==(const Key& o) const { return host == o.host && port == o.port && connect_id == o.connect_id; }
  };
  struct SeededHash {
    uint64_t seed;
    size_t operator()(uint32_t host) const;
    size_t operator()(const Key& k) const;
  };
  struct Shake {
    int64_t since = 0;
    bool vouched = false;
    uint64_t seen = 0;         // the sweep that last found its peer
    ENetPeer* peer = nullptr;  // as the sweep found it (checked before use)
  };
  struct Secret;
  using Addresses = std::unordered_map<uint32_t, Address, SeededHash>;
  using Shakes = std::unordered_map<Key, Shake, SeededHash>;
  using Spent = std::unordered_set<Key, SeededHash>;

  size_t connection_limit() const;
  // Handshakes all together: the peers no connection holds, less half the
  // spare ones.
  size_t handshake_room() const;
  // Of the room, what only an address's first vouched handshake may take.
  static size_t first_reserve(size_t room);
  bool cookie_holds(uint32_t host, uint16_t port, uint32_t connect_id, uint32_t cookie, int64_t now) const;
  void answer_with_cookie(uint32_t connect_id, int64_t now);
  // Whether a plain connect of an address that may hold one more gets a
  // handshake; counts it as wanted.
  bool plain_fits(size_t room, int64_t now);
  // Whether a connect that brought its cookie back gets a handshake.
  bool vouched_fits(const Address& a, size_t room) const;
  // A full room and an address's first vouched connect: ends a handshake
  // of a marked address, else the oldest that waited kPatientMs, if any, so
  // the connect takes its place. True when one was ended.
  bool make_way(int64_t now);
  // The connect's cookie bought a handshake already (in the cookie's life).
  bool spent(const Key& k, int64_t now);
  void charge(uint32_t host, int64_t now);
  // Charges past their time are let go.
  void forgive(Address& a, int64_t now);
  void begin(const Key& k, bool vouched, int64_t now);
  void finish(Shakes::iterator it);
  // Erases an address that holds and owes nothing: true when it did.
  bool forget_if_empty(Addresses::iterator it);
  void end_handshake(ENetPeer* p);
  bool make_room(int held, int64_t now, const std::function<void(std::vector<Link>*)>& idle,
                 const std::function<void(ENetPeer*)>& cut);

  size_t max_peers_;
  int max_per_address_;
  size_t handshake_slots_;
  ENetHost* host_ = nullptr;
  std::unique_ptr<Secret> secret_;  // the cookies' key
  Addresses addresses_;
  std::unordered_map<ENetPeer*, uint32_t> slot_address_;
  Shakes shakes_;
  // The handshakes by age (since), the oldest first, and the vouched ones of
  // marked addresses; some finished already.
  std::deque<std::pair<Key, int64_t>> by_age_, by_marked_;
  // The connects whose cookies bought a handshake, in the cookie window
  // `spent_window_` and the one before: a cookie holds for those two.
  Spent spent_now_, spent_before_;
  int64_t spent_window_ = 0;
  size_t plain_ = 0;     // of shakes_
  size_t vouching_ = 0;  // addresses holding vouched handshakes
  size_t charged_ = 0;   // addresses with charges (owed)
  size_t marked_ = 0;    // addresses marked
  // Plain handshakes wanted in second `wanted_second_` of the hub's clock,
  // and in the one before it.
  int64_t wanted_second_ = 0;
  size_t wanted_now_ = 0, wanted_before_ = 0;
  int64_t forgiven_at_ = 0;
  uint64_t sweeps_ = 0;
  int64_t swept_at_ = 0;
  uint64_t screened_ = 0, cookies_ = 0, ended_ = 0, made_way_ = 0;
  uint64_t cookies_told_ = 0, ended_told_ = 0, made_way_told_ = 0;
  int64_t logged_at_ = 0;
};

}  // namespace vnet
