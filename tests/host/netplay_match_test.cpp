// Two ROM runners play a match over loopback, each with its own script, with
// no server: the LAN host (seat 1) runs the hub, the guest (seat 2) connects
// to it, lag, jitter and loss added by the session's test options. Both
// digest logs must agree frame for frame and equal an offline run of both
// scripts (the guest's as pad 2, both D frames later), whatever the lag, input
// delay and mode; and a match that cannot go on ends on both sides with its
// sentence.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/netplay_fake_peer.h"
#include "tests/support/netplay_runners.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::BackgroundChild;
using ardenfall_test::ChildOptions;
using ardenfall_test::ChildResult;
using ardenfall_test::TempDir;

constexpr const char* kTicket = "00112233445566778899aabbccddeeff";
constexpr const char* kPeerGone = "The other player stopped responding. Rejoin to retry.";
constexpr const char* kDesync = "The game went out of step with the other player. Rejoin to retry.";
constexpr const char* kVersion = "Game version does not match the lobby.";

using netplay_runners::lines;
using netplay_runners::Press;
using netplay_runners::presses;
using netplay_runners::runner_argv;
using netplay_runners::runner_options;
using netplay_runners::script;

struct Runner {
  std::string dir;
  std::string digest;
  std::unique_ptr<BackgroundChild> child;
};

struct MatchSetup {
  int delay = 2;
  bool rollback = true;
  int lag_ms = 0, jitter_ms = 0, loss_percent = 0;
  int timeout_ms = 5000;
  int connect_timeout_ms = 120000;  // start-up of a loaded machine can be slow
  int frames = 600;
  std::string host_rom, guest_rom;
};

void add_match_env(ChildOptions* o, const MatchSetup& m, int slot, int port) {
  std::string endpoint = "127.0.0.1:" + std::to_string(port);
  o->set_env.insert(o->set_env.end(), {{"SNES_NETPLAY", "1"},
                                       {"SNES_NET_TRANSPORT", "lan"},
                                       {"SNES_NET_SLOT", std::to_string(slot)},
                                       {"SNES_NET_SESSION_ID", "77"},
                                       {"SNES_NET_TICKET", kTicket},
                                       {"SNES_NET_DELAY", std::to_string(m.delay)},
                                       {"SNES_NET_MODE", m.rollback ? "rollback" : "delay-sync"},
                                       {"SNES_NET_TIMEOUT_MS", std::to_string(m.timeout_ms)},
                                       {"SNES_NET_CONNECT_TIMEOUT_MS", std::to_string(m.connect_timeout_ms)},
                                       {"SNES_NET_TEST_LAG_MS", std::to_string(m.lag_ms)},
                                       {"SNES_NET_TEST_JITTER_MS", std::to_string(m.jitter_ms)},
                                       {"SNES_NET_TEST_LOSS_PERCENT", std::to_string(m.loss_percent)},
                                       {"SNES_NET_TEST_SEED", std::to_string(11 + slot)},
                                       {slot == 0 ? "SNES_NET_BIND" : "SNES_NET_PEER", endpoint}});
}

class Match {
 public:
  TempDir tmp;
  Runner side[2];

  // `digest_log` false: the runners keep no digest log, so only the frames
  // the peers compare are hashed.
  void start(const MatchSetup& m, const std::string& host_script, const std::string& guest_script,
             bool digest_log = true) {
    int port = netplay_fake::free_udp_port();
    ASSERT_GT(port, 0);
    const std::string* scripts[2] = {&host_script, &guest_script};
    const std::string* roms[2] = {&m.host_rom, &m.guest_rom};
    for (int s = 0; s < 2; ++s) {
      Runner& r = side[s];
      r.dir = tmp.file(s == 0 ? "host" : "guest");
      ChildOptions o = runner_options(r.dir, m.frames);
      r.digest = r.dir + "/digest.txt";
      if (!digest_log)
        std::erase_if(o.set_env, [](const auto& kv) { return kv.first == "SNES_NET_DIGEST_LOG"; });
      add_match_env(&o, m, s, port);
      std::string script_path;
      if (!scripts[s]->empty()) {
        script_path = r.dir + "/script.txt";
        ASSERT_TRUE(ardenfall_test::write_text(script_path, *scripts[s]));
      }
      r.child = std::make_unique<BackgroundChild>(runner_argv(r.dir, script_path, *roms[s]), o, r.dir);
      ASSERT_TRUE(r.child->started());
    }
  }
};

using netplay_runners::offline_digests;
using netplay_runners::rollbacks_of;

struct Row {
  int lag_ms;
  int delay;
  bool rollback;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.lag_ms << " ms, D " << r.delay << (r.rollback ? ", rollback" : ", delay-sync");
}

std::string row_name(const testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return "Lag" + std::to_string(r.lag_ms) + "ms_Delay" + std::to_string(r.delay) +
         (r.rollback ? "_Rollback" : "_DelaySync");
}

class NetplayMatch : public testing::TestWithParam<Row> {};

TEST_P(NetplayMatch, BothSidesAgreeWithTheOfflineRun) {
  const Row row = GetParam();
  ASSERT_TRUE(ardenfall_test::file_exists(ardenfall_test::test_rom("netplay_pads.sfc")));
  MatchSetup m;
  m.delay = row.delay;
  m.rollback = row.rollback;
  m.lag_ms = row.lag_ms;
  m.jitter_ms = row.lag_ms / 4;
  m.loss_percent = row.lag_ms ? 5 : 0;
  const std::vector<Press> all = presses(m.frames);
  const int port = netplay_fake::free_udp_port();
  ASSERT_GT(port, 0);
  std::vector<std::pair<std::string, std::string>> env[2];
  for (int s = 0; s < 2; ++s) {
    ChildOptions o;
    add_match_env(&o, m, s, port);
    env[s] = o.set_env;
  }
  TempDir tmp;
  netplay_runners::Side side[2];
  netplay_runners::play(tmp.path(), env, all, m.frames, side);
  netplay_runners::expect_agreement(side, all, m.delay, m.frames);
  unsigned rollbacks = rollbacks_of(side[0].result.out) + rollbacks_of(side[1].result.out);
  if (row.lag_ms > 0 && row.rollback) {
    EXPECT_GT(rollbacks, 0u) << side[0].result.out << side[1].result.out;
  }
  if (!row.rollback) {
    EXPECT_EQ(rollbacks, 0u);
  }
}

// The table of lag, delay and mode runs through the lobby server's relay
// (tests/netplay); without a server, one row.
INSTANTIATE_TEST_SUITE_P(Lan, NetplayMatch, testing::Values(Row{40, 2, true}), row_name);

// The last frame a side's digest log reached.
size_t digest_lines(const std::string& path) { return lines(path).size(); }

TEST(NetplayMatchEnds, KilledPeerStopsTheOtherAtItsTimeout) {
  MatchSetup m;
  m.host_rom = m.guest_rom = ardenfall_test::test_rom("netplay_pads.sfc");
  m.frames = 1000000;
  m.timeout_ms = 1500;
  Match match;
  match.start(m, "", "");
  // Playing: the guest has confirmed frames.
  ASSERT_TRUE(match.side[1].child->wait_for([&] { return digest_lines(match.side[1].digest) >= 60; }, 60))
      << match.side[1].child->err();
  match.side[0].child->signal(SIGKILL);
  ChildResult guest = match.side[1].child->finish(60);
  EXPECT_EQ(guest.exit_code, 1) << guest.err;
  EXPECT_NE(guest.err.find(kPeerGone), std::string::npos) << guest.err;
}

// With a digest log every frame is hashed; without one only the compared
// frames are, and the poke must end the match all the same.
TEST(NetplayMatchEnds, PokeOnOneSideEndsBothOutOfStep) {
  for (bool digest_log : {true, false}) {
    SCOPED_TRACE(digest_log ? "with digest logs" : "without digest logs");
    MatchSetup m;
    m.host_rom = m.guest_rom = ardenfall_test::test_rom("netplay_pads.sfc");
    m.frames = 600;
    Match match;
    // The guest writes the checksum itself at its frame 40.
    match.start(m, "", "wait 39\npoke 0300 5a\n", digest_log);
    for (int s = 0; s < 2; ++s) {
      ChildResult r = match.side[s].child->finish(120);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find(kDesync), std::string::npos) << r.err;
      if (!digest_log) {
        EXPECT_FALSE(ardenfall_test::file_exists(match.side[s].digest));
        continue;
      }
      // The next compared frame after the poke (60) ends it, within 30 frames.
      size_t last = digest_lines(match.side[s].digest);
      EXPECT_LE(last, 70u) << (s ? "guest" : "host");
      EXPECT_GE(last, 40u) << (s ? "guest" : "host");
    }
  }
}

TEST(NetplayMatchEnds, AnotherRomIsRefusedBeforeTheFirstFrame) {
  MatchSetup m;
  m.host_rom = ardenfall_test::test_rom("netplay_pads.sfc");
  m.guest_rom = ardenfall_test::test_rom("pad_reader.sfc");
  m.connect_timeout_ms = 15000;
  Match match;
  match.start(m, "", "");
  ChildResult guest = match.side[1].child->finish(60);
  EXPECT_EQ(guest.exit_code, 1) << guest.err;
  EXPECT_NE(guest.err.find(kVersion), std::string::npos) << guest.err;
  ChildResult host = match.side[0].child->finish(60);
  EXPECT_EQ(host.exit_code, 1) << host.err;
  EXPECT_NE(host.err.find("LAN connection timed out."), std::string::npos) << host.err;
  for (const ChildResult* r : {&host, &guest}) EXPECT_EQ(r->err.find("first frame simulated"), std::string::npos);
  for (int s = 0; s < 2; ++s) EXPECT_EQ(digest_lines(match.side[s].digest), 0u);
}

TEST(NetplayMatchEnds, TransportsThatCannotStartSaySo) {
  struct Case {
    const char* transport;
    const char* sentence;
  } cases[] = {
      {"ice", "Online transport could not start. This build must include ICE/NAT traversal."},
      // Nobody hosts at that port: the guest waits out its timeout.
      {"lan", "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    std::string dir = tmp.file("guest");
    ChildOptions o = runner_options(dir, 100);
    MatchSetup m;
    m.connect_timeout_ms = 800;
    add_match_env(&o, m, 1, netplay_fake::free_udp_port());
    for (auto& kv : o.set_env)
      if (kv.first == "SNES_NET_TRANSPORT") kv.second = c.transport;
    ChildResult r = ardenfall_test::run_child(runner_argv(dir, "", ardenfall_test::test_rom("netplay_pads.sfc")), o);
    EXPECT_EQ(r.exit_code, 1) << c.transport << "\n" << r.err;
    EXPECT_NE(r.err.find(c.sentence), std::string::npos) << c.transport << "\n" << r.err;
    EXPECT_EQ(digest_lines(dir + "/digest.txt"), 0u) << c.transport;
  }
}

}  // namespace
