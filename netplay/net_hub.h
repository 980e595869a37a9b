// The hub: the lobby server's core and the room code a LAN host runs on its
// own endpoint. One ENet host serves lobby clients (accounts, online players,
// server chat, lobbies per game id, rooms, the start gate) and match peers
// (the relay of match packets by session id, slot and ticket), and answers
// LAN discovery probes on the same socket. Every peer is untrusted: a message
// that does not read whole is dropped, and a peer that keeps sending them is
// cut off; each message kind has a rate per peer, what waits to go out to a
// peer is bounded, and one address holds a few connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_proto.h"

namespace vnet {

struct HubOptions {
  // The store (accounts and reports, see net_store.h); "" keeps them in
  // memory for the hub's lifetime.
  std::string data_dir;
  // Reports kept; past it the address holding the most loses its oldest.
  size_t max_reports = 10000;
  // Reports of one account kept at once: its own oldest go first, so no
  // reporter can push out the reports of others.
  size_t max_reports_per_account = 100;
  std::vector<std::string> deny_names;  // refused names (compared without case)
  int lag_ms = 0;                       // on relayed match packets
  int jitter_ms = 0;
  int loss_percent = 0;                 // unreliable match packets only
  uint32_t seed = 1;
  bool lan = false;                     // a LAN host: one room, answers discovery probes
  std::string lan_game_id;
  // Connections held at once. A few ENet slots more are kept to tell a
  // refused client why; when the server is full, a client takes the place
  // of a link that said no hello in 1.5 s (or at all, of an address that
  // left links without a hello lately), else of the longest-idle lobby link
  // (silent for a minute at least) of an address holding more connections
  // than its own. Match links and the lobby links of their players are
  // never cut; a match link counts against the address its ticket went to,
  // and goes after a minute of silence.
  size_t max_peers = 4000;
  // ENet slots kept beyond those connections, for handshakes (the slots no
  // connection holds, less 32) and refusals: 0, the gate's own (2,080 within
  // ENet's 4,095), however few connections the server holds. Never fewer
  // than 64.
  size_t handshake_slots = 0;
  // Test option: flips one byte of the Nth package chunk relayed (1-based;
  // 0 never), so a guest's digest check has something to catch.
  int corrupt_mod_chunk = 0;
  // A package travels only as fast as its guest takes it: the relay lets the
  // host send while the guest's link holds less than this many bytes, and a
  // transfer that moves nothing for mod_stall_ms ends.
  size_t mod_queue_limit = size_t(4) << 20;
  // ...and all transfers together hold no more than this, an address a
  // quarter of it and a room half (less as more send), each guest of a room
  // its part of the room's (the room's over its guests receiving): past
  // it, grants wait for bytes to leave, the longest waiting first.
  size_t mod_total_limit = size_t(16) << 20;
  int mod_stall_ms = 30000;
  // A transfer under way that moves less than mod_floor_bytes a second over
  // mod_floor_ms (its guest or its host trickling) ends too, and both sides
  // hear why: a slow stranger holds neither the relay nor the host for long.
  size_t mod_floor_bytes = 4096;
  int mod_floor_ms = 60000;
  // The clock the hub's limits and timers read, in milliseconds; empty:
  // the steady clock. Tests step their own.
  std::function<int64_t()> clock;
  // A peer that has not said hello (lobby or match) by then is dropped.
  int hello_timeout_ms = 5000;
  // Connections one address may hold at once (a household or a LAN party
  // shares one address; one process must not take every slot).
  int max_per_address = 16;
  // What may wait to go out to one peer on every channel but the mods
  // channel (which the package relay paces by itself); a peer that lets more
  // pile up cannot keep up and is dropped.
  size_t peer_queue_limit = size_t(256) << 10;
  // New accounts one connection, and one address, may make at once before
  // the pace of one every 30 s holds; reports one account may file at once
  // before one a minute holds (its address twice as many, then one every
  // 30 s). These outlive a reconnect. An operator may raise them for a
  // trusted import or a test run; they are never below 1.
  int register_burst_per_connection = 2;
  int register_burst_per_address = 8;
  int report_burst = 3;
  // New accounts one address may make in a day (never fewer than its
  // burst), and accounts the store holds: at the cap, the oldest account
  // never signed in again after its first day makes room for a new one.
  int register_per_address_day = 20;
  int64_t max_accounts = 1000000;
  // Seconds since the epoch, for the accounts' dates; empty: the system's.
  std::function<int64_t()> wall_clock;
};

// Discovery datagrams: a probe is the magic and the game id; the answer is
// the magic, then "name\nplayers\nmax\npassword\nport" as text.
constexpr char kProbeMagic[] = "VNTRLAN?";
constexpr char kProbeAnswerMagic[] = "VNTRLAN!";
constexpr int kDiscoveryFirstPort = 7777;
constexpr int kDiscoveryLastPort = 7808;

class Hub {
 public:
  explicit Hub(const HubOptions& options);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Binds "address:port" (port 0: any). False with a sentence in *error,
  // also when the store in data_dir could not be opened.
  bool listen(const std::string& endpoint, std::string* error);
  uint16_t port() const;
  // Services the socket for up to timeout_ms, then runs due relays.
  void service(int timeout_ms);
  // Milliseconds until the next delayed relay is due (-1: none).
  int next_due_ms() const;

  // Reads one message as if stand-in peer `who` (0..3) had sent it on
  // `channel`; nothing is sent back (fuzzing).
  void feed_for_test(int who, int channel, const uint8_t* data, size_t n);

  // Counters for tests and the log.
  uint64_t dropped_messages() const;
  uint64_t relayed_packets() const;
  int lobby_clients() const;
  // Connections held now, said hello or not.
  int connections() const;
  // Connects answered and not yet acknowledged.
  int handshakes() const;
  // Connect datagrams the gate read, and those it answered with a cookie.
  uint64_t connects_screened() const;
  uint64_t cookies_sent() const;
  // Messages refused for coming faster than their kind's rate.
  uint64_t throttled_messages() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads a deny list: one name a line, blank lines and '#' lines skipped.
std::vector<std::string> read_deny_names(const std::string& path, std::string* error);

}  // namespace vnet
