// Two ROM runners play a match through vantra-net-server's relay, their
// tickets issued by the server to a front end driving the backend as the
// launcher does; the relay adds the lag, jitter and loss. Both digest logs
// agree frame for frame and with the offline run of both scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "netplay/net_backend.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/support/netplay_runners.h"
#include "tests/support/test_support.h"

namespace {

namespace wire = snes_net_wire;
using namespace ardenfall_test;

// One test instance: the relay's conditions and the session's settings. The lag also decides
// jitter and loss, so a row with lag 0 runs over a relay that adds nothing.
struct Row {
  int lag_ms;
  int delay;
  bool rollback;
  bool generic = false;  // the generic frame driver's record instead of the game's
};

// googletest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Row{40, 2, true} prints as "40 ms, D 2, rollback".
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.lag_ms << " ms, D " << r.delay << (r.rollback ? ", rollback" : ", delay-sync")
      << (r.generic ? ", generic frame driver" : "");
}

// googletest accepts only letters, digits and underscores here and rejects duplicates. The suffix
// keeps Row{40, 2, true, true}, Lag40ms_Delay2_Rollback_Generic, apart from the same row without
// the generic driver.
std::string row_name(const testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return "Lag" + std::to_string(r.lag_ms) + "ms_Delay" + std::to_string(r.delay) +
         (r.rollback ? "_Rollback" : "_DelaySync") + (r.generic ? "_Generic" : "");
}

// Owns the callback table from create to destroy. The destructor's body runs before the members
// are destroyed, so the backend is gone before its saves folder object is.
struct Backend {
  TempDir saves;
  VantraLauncherCNetplayCallbacks* t;
  explicit Backend(const std::string& server) {
    vnet::BackendConfig c;
    c.server = server;
    c.saves_dir = saves.path();
    c.probe_targets = {"127.0.0.1"};
    t = vnet::net_backend_create(c);
  }
  ~Backend() { vnet::net_backend_destroy(t); }
  void* u() const { return t->user_data; }
};

// Pumps each given backend once per pass before asking for the condition, since one side's
// progress can depend on the other's.
bool pump_until(std::vector<Backend*> all, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    for (Backend* b : all) b->t->pump(b->u());
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asks once more, so a condition met by the last pump before the deadline still counts.
  return done();
}

// Two lowercase digits per byte, high half first, leading zeros kept: the bytes 0x0a 0xff give
// "0aff".
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::string{d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

// The match variables a launched game takes from its record.
std::vector<std::pair<std::string, std::string>> match_env(const wire::SessionRecord& r) {
  // The ticket is raw bytes, so its full size is encoded, zero bytes included. The hub is text in
  // a fixed array, and strnlen stops at the array's end if no terminator comes first.
  return {{"SNES_NETPLAY", "1"},
          {"SNES_NET_SLOT", std::to_string(r.local_slot)},
          {"SNES_NET_SLOTS", std::to_string(r.slot_count)},
          {"SNES_NET_SESSION_ID", std::to_string(r.session_id)},
          {"SNES_NET_TICKET", hex(r.ticket, sizeof r.ticket)},
          {"SNES_NET_DELAY", std::to_string(r.input_delay)},
          {"SNES_NET_MODE", r.rollback ? "rollback" : "delay-sync"},
          {"SNES_NET_PEER", std::string(r.hub, strnlen(r.hub, sizeof r.hub))},
          {"SNES_NET_TIMEOUT_MS", "5000"},
          {"SNES_NET_CONNECT_TIMEOUT_MS", "120000"}};
}

class NetplayServerMatch : public testing::TestWithParam<Row> {};

TEST_P(NetplayServerMatch, BothSidesAgreeWithTheOfflineRun) {
  const Row row = GetParam();
  const int frames = 600;
  TempDir dir;
  // Jitter is a quarter of the lag and loss is 5 percent as soon as there is lag: 120 ms gives 30
  // ms of jitter, 0 ms gives neither.
  std::vector<std::string> argv = {binary_dir() + "/vantra-net-server", "--listen", "127.0.0.1:0",
                                   "--data", dir.file("data"), "--seed", "5",
                                   "--lag-ms", std::to_string(row.lag_ms), "--jitter-ms", std::to_string(row.lag_ms / 4),
                                   "--loss-percent", row.lag_ms ? "5" : "0"};
  BackgroundChild server(argv, ChildOptions{}, dir.path());
  // The port is known only once the server has printed it. This assertion also guarantees that the
  // find below succeeds; the 6 skips the length of " port ".
  ASSERT_TRUE(server.wait_for([&] { return server.out().find(" port ") != std::string::npos; }, 20)) << server.err();
  std::string out = server.out();
  const std::string endpoint = "127.0.0.1:" + std::to_string(std::atoi(out.c_str() + out.find(" port ") + 6));

  // Declared outside the block because both backends are destroyed at its end, before the runners
  // start; only these copies remain.
  wire::SessionRecord record[2];
  {
    Backend host(endpoint), guest(endpoint);
    for (auto player : {std::pair{&host, "Alpha"}, std::pair{&guest, "Beta"}}) {
      Backend* b = player.first;
      const char* name = player.second;
      b->t->set_player_name(b->u(), name);
      b->t->connect(b->u());
      ASSERT_TRUE(pump_until({b}, [&] { return b->t->is_connected(b->u()) != 0; }));
    }
    ASSERT_EQ(host.t->create_lobby(host.u(), "Match", "", "", nullptr, 0, 2), 0);
    ASSERT_TRUE(pump_until({&host}, [&] { return host.t->in_room(host.u()) != 0; }));
    // Set once the host is in its room and before start_match; the record checks below expect both
    // values to have arrived.
    host.t->set_input_delay(host.u(), row.delay);
    host.t->set_rollback_enabled(host.u(), row.rollback);
    guest.t->request_lobby_list(guest.u());
    ASSERT_TRUE(pump_until({&guest}, [&] { return guest.t->lobby_count(guest.u()) == 1; }));
    NetplayLobbyRow lobby{};
    guest.t->lobby_get(guest.u(), 0, &lobby);
    ASSERT_EQ(guest.t->join_lobby(guest.u(), lobby.id, "", "0.0.0.0:7779"), 0);
    // The zeroed member has an empty name, so a name in seat 1 shows that the host has seen the
    // guest sit down.
    ASSERT_TRUE(pump_until({&host, &guest}, [&] {
      NetplayLobbyMember m{};
      return host.t->seat_get(host.u(), 1, &m) && m.name[0];
    }));
    ASSERT_EQ(host.t->start_match(host.u()), 0);
    ASSERT_TRUE(pump_until({&host, &guest}, [&] {
      return host.t->launch_pending(host.u()) && guest.t->launch_pending(guest.u());
    }));
    Backend* b[2] = {&host, &guest};
    for (int s = 0; s < 2; ++s) {
      VantraLauncherCNetplaySession session{};
      ASSERT_TRUE(b[s]->t->launch_session(b[s]->u(), &session));
      // A byte copy of the record's size: the session must be at least that large and begin with
      // the record's layout.
      std::memcpy(&record[s], &session, sizeof record[s]);
    }
  }
  ASSERT_EQ(record[0].local_slot, 0);
  ASSERT_EQ(record[1].local_slot, 1);
  ASSERT_EQ(record[0].input_delay, row.delay);
  ASSERT_EQ(record[0].rollback != 0, row.rollback);

  const std::vector<netplay_runners::Press> all = netplay_runners::presses(frames);
  std::vector<std::pair<std::string, std::string>> env[2] = {match_env(record[0]), match_env(record[1])};
  netplay_runners::Env driver;
  if (row.generic) driver.push_back({"ARDENFALL_TEST_DRIVER", "generic"});
  // Both sides and the agreement check get the same driver setting, so like is compared with like.
  for (auto& e : env) e.insert(e.end(), driver.begin(), driver.end());
  netplay_runners::Side side[2];
  netplay_runners::play(dir.path(), env, all, frames, side);
  netplay_runners::expect_agreement(side, all, row.delay, frames, driver);
  // Summed because either side may be the one that rolls back. Rollback without lag is left
  // unchecked, as a late input is possible there but not certain.
  unsigned rollbacks = netplay_runners::rollbacks_of(side[0].result.out) + netplay_runners::rollbacks_of(side[1].result.out);
  if (row.lag_ms > 0 && row.rollback) {
    EXPECT_GT(rollbacks, 0u);
  }
  if (!row.rollback) {
    EXPECT_EQ(rollbacks, 0u);
  }
}

// Three lags by two delays by two modes make twelve rows, followed by four with the generic
// driver.
INSTANTIATE_TEST_SUITE_P(Relay, NetplayServerMatch,
                         testing::Values(Row{0, 2, true}, Row{0, 2, false}, Row{0, 6, true}, Row{0, 6, false},
                                         Row{40, 2, true}, Row{40, 2, false}, Row{40, 6, true}, Row{40, 6, false},
                                         Row{120, 2, true}, Row{120, 2, false}, Row{120, 6, true},
                                         Row{120, 6, false},
                                         // The generic frame driver: lag with loss, rollback and delay-sync.
                                         Row{0, 2, true, true}, Row{40, 2, true, true}, Row{120, 6, true, true},
                                         Row{40, 2, false, true}),
                         row_name);

}  // namespace
