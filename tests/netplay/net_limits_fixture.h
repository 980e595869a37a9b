// What the lobby server's limit tests share (net_limits_test.cpp and the
// net_limits_*.cpp files compiled into it): a hub in this process whose
// clock the test steps, small steps of hostile peers against it, and the
// scenarios of the table of hostile clients in net_limits_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "netplay/net_hub.h"
#include "netplay/net_proto.h"
#include "tests/netplay/net_hostile_peer.h"

namespace net_limits {

using namespace vnet;
using namespace ardenfall_test;

struct InProcess : ClockedHub {
  explicit InProcess(std::vector<std::string> deny = {}, size_t queue_limit = 0) {
    HubOptions o;
    o.deny_names = std::move(deny);
    if (queue_limit) o.peer_queue_limit = queue_limit;
    start(o);
  }
  explicit InProcess(const std::function<void(HubOptions&)>& tune) {
    HubOptions o;
    tune(o);
    start(o);
  }
};

inline std::vector<uint8_t> bare(uint8_t type) { return {type}; }

// Connects every peer and says hello with the given names.
inline void join(InProcess& s, HostilePeers& p, const std::vector<std::string>& names) {
  ASSERT_TRUE(say_hello(s, p, names)) << p.live() << " live";
}

// Says goodbye on every link of `p` and waits until the hub let them go.
inline void leave(InProcess& s, HostilePeers& p) {
  p.disconnect_all();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.all([](auto& o) { return o.disconnected; }); }));
}

inline size_t oks(const HostilePeers::One& o, uint8_t what) {
  size_t n = 0;
  for (auto& g : o.got) n += g.size() == 2 && g[0] == kSOk && g[1] == what;
  return n;
}

// An account registered from `from`: its id.
inline std::string registered(InProcess& s, const std::string& from, const std::string& name, const uint8_t* seed) {
  HostilePeers p(from, s.port(), 1);
  join(s, p, {name});
  p.send(0, register_message_for(p.peers[0], name, seed));
  p.flush();
  EXPECT_TRUE(s.pump({&p}, [&] { return p.peers[0].count(kSSignedIn) + p.peers[0].count(kSSignInFailed) > 0; }));
  std::string id = signed_in_id(p.peers[0]);
  leave(s, p);
  return id;
}

// The room's id from the host's room message.
inline std::string room_id_of(const HostilePeers::One& host) {
  for (auto& g : host.got)
    if (!g.empty() && g[0] == kSRoom) {
      Reader rd(g.data(), g.size());
      return rd.str(kMaxRoomId);
    }
  return "";
}

inline std::vector<uint8_t> join_message(const std::string& room, const std::string& password) {
  Writer w(kCJoin);
  w.str(room).str(password);
  return w.b;
}

// The sentence and code of the last error `o` got at or after `from`.
inline std::pair<std::string, std::string> last_error(const HostilePeers::One& o, size_t from = 0) {
  for (size_t i = o.got.size(); i-- > from;)
    if (!o.got[i].empty() && o.got[i][0] == kSError) {
      Reader rd(o.got[i].data(), o.got[i].size());
      std::string code = rd.str(kMaxCode);
      return {code, rd.str(kMaxSentence)};
    }
  return {};
}

// ---- hostile clients that reconnect or spread over addresses ----
// Each row runs on a hub of its own whose clock the test steps, so seconds
// of the hub's time cost milliseconds.
// Each is a row of the table; they live in the files of their concern.

// net_limits_chat_reports.cpp
void reconnecting_account();
void chatting_crowd(int addresses, int chatting, bool own_games);
void reports_from_addresses(int addresses, int accounts, int each, int honest, int kept_honest);

// net_limits_connects.cpp
void guessers_and_a_friend();
void full_server();
void half_open_flood(int addresses, int each);
// Connects nobody finishes: `per_second` from `addresses` addresses
// (`forged`: each from an address of its own, as a sender that never reads
// can write any source), at a server of `max_peers` connections; `tries` of
// the client that meets them.
struct ConnectFlood {
  size_t max_peers;  // 0: the default
  int addresses;
  int per_second;
  bool forged;
  int tries;
  bool reads = false;  // strangers that read the cookies they are answered with and bring them back
  // Strangers on `addresses` addresses that each hold one handshake they
  // never finish, with its cookie (per_second unused).
  bool holds = false;
  size_t handshake_slots = 0;  // the hub's; 0: its own
};
void far_client_under_a_connect_flood(const ConnectFlood& f);
void fresh_addresses_at_a_full_server();
void tickets_used_from_elsewhere();

// net_limits_names.cpp
void renaming_crowd();
void guests_holding_an_accounts_name();
void a_stored_name_the_deny_list_refuses();
void a_second_account_named_alice();
void signing_out_leaves_the_name();
void an_old_store_with_names_alike();

// net_limits_packages.cpp
void relay_held_by_one_address(bool silent);
void silent_hosts_on_four_addresses();
void a_wait_for_room_that_never_ends();
void rooms_past_the_total(int rooms);
void slow_guest_in_a_launchers_room();
void a_guest_under_the_floor();
void a_transfer_its_host_never_starts();

}  // namespace net_limits
