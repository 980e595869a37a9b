// Two ROM runners play a match over loopback, each with its own script: the
// LAN host (seat 1) runs the hub, the guest (seat 2) connects to it. The ROM
// folds both pads into a WRAM checksum every frame, so one wrong input
// changes every later frame. Both digest logs must agree frame for frame and
// equal an offline run of both scripts (the guest's as pad 2, both D frames
// later), whatever the lag, loss, input delay and mode; and a match that
// cannot go on ends on both sides with its sentence.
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

// A UDP port of loopback that nothing holds now.
int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// One press of a side's script: `frames` frames of `button` from `start`
// (the side's own main-loop frame, 1-based).
struct Press {
  int side;  // 0 host, 1 guest
  int start;
  int frames;
  const char* button;
};

// Presses of both sides that, D frames later, never touch: the script reader
// ends every press with a frame of nothing, so the offline script of both
// can hold each press as it is.
std::vector<Press> presses(int total) {
  static const char* const kButtons[] = {"a", "b", "x", "y", "l", "r", "up", "down", "left", "right", "start", "select"};
  std::vector<Press> out;
  int at = 4, k = 0;
  while (at < total - 20) {
    int frames = 1 + (k * 5) % 6;
    out.push_back({k % 2, at, frames, kButtons[(k * 7) % 12]});
    at += frames + 2 + (k * 3) % 5;
    ++k;
  }
  return out;
}

// A script of the presses of `side` (-1: both, the guest's on pad 2, `shift`
// frames later).
std::string script(const std::vector<Press>& all, int side, int shift) {
  std::ostringstream s;
  int cursor = 1;  // the frame the next entry's wait counts from
  for (const Press& p : all) {
    if (side >= 0 && p.side != side) continue;
    int start = p.start + shift;
    s << "wait " << (start - cursor) << "\n";
    s << "press " << (side < 0 && p.side == 1 ? "p2:" : "") << p.button << " " << p.frames << "\n";
    cursor = start + p.frames + 1;
  }
  return s.str();
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

struct Runner {
  std::string dir;
  std::string digest;
  std::unique_ptr<BackgroundChild> child;
};

// A runner of the ROM in its own folder, its config without frame pacing.
ChildOptions runner_options(const std::string& dir, int frames) {
  mkdir(dir.c_str(), 0755);
  EXPECT_TRUE(ardenfall_test::write_text(dir + "/config.ini", "[General]\nDisableFrameDelay = 1\n"));
  ChildOptions o;
  o.cwd = dir;
  o.timeout_seconds = 300;
  // The loop's clock moves only when it sleeps: frames run as fast as the
  // match lets them.
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ARDENFALL_TEST_VIRTUAL_CLOCK", "1"},
               {"ZOVOROROVU_RUN_FRAMES", std::to_string(frames)},
               {"SNES_NET_DIGEST_LOG", dir + "/digest.txt"}};
  return o;
}

std::vector<std::string> runner_argv(const std::string& dir, const std::string& script_path, const std::string& rom) {
  std::vector<std::string> argv = {ardenfall_test::rom_runner_path(), "--config", dir + "/config.ini"};
  if (!script_path.empty()) {
    argv.push_back("--script");
    argv.push_back(script_path);
  }
  argv.push_back(rom);
  return argv;
}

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

  void start(const MatchSetup& m, const std::string& host_script, const std::string& guest_script) {
    int port = free_udp_port();
    ASSERT_GT(port, 0);
    const std::string* scripts[2] = {&host_script, &guest_script};
    const std::string* roms[2] = {&m.host_rom, &m.guest_rom};
    for (int s = 0; s < 2; ++s) {
      Runner& r = side[s];
      r.dir = tmp.file(s == 0 ? "host" : "guest");
      ChildOptions o = runner_options(r.dir, m.frames);
      r.digest = r.dir + "/digest.txt";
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

// The offline run of both scripts: the digests a match must reproduce.
std::vector<std::string> offline_digests(const std::vector<Press>& all, int delay, int frames) {
  TempDir tmp;
  std::string dir = tmp.file("offline");
  ChildOptions o = runner_options(dir, frames);
  std::string path = dir + "/both.txt";
  EXPECT_TRUE(ardenfall_test::write_text(path, script(all, -1, delay)));
  ChildResult r = ardenfall_test::run_child(runner_argv(dir, path, ardenfall_test::test_rom("netplay_pads.sfc")), o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return lines(dir + "/digest.txt");
}

unsigned rollbacks_of(const std::string& out) {
  size_t at = out.find("netplay: rollbacks=");
  return at == std::string::npos ? 0 : unsigned(std::stoul(out.substr(at + 19)));
}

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
  const std::string rom = ardenfall_test::test_rom("netplay_pads.sfc");
  ASSERT_TRUE(ardenfall_test::file_exists(rom)) << rom;
  MatchSetup m;
  m.delay = row.delay;
  m.rollback = row.rollback;
  m.lag_ms = row.lag_ms;
  m.jitter_ms = row.lag_ms / 4;
  m.loss_percent = row.lag_ms ? 5 : 0;
  m.host_rom = m.guest_rom = rom;
  const std::vector<Press> all = presses(m.frames);
  Match match;
  match.start(m, script(all, 0, 0), script(all, 1, 0));
  ChildResult result[2];
  for (int s = 0; s < 2; ++s) {
    result[s] = match.side[s].child->finish(240);
    EXPECT_EQ(result[s].exit_code, 0) << (s ? "guest" : "host") << "\n" << result[s].err;
  }
  std::vector<std::string> host = lines(match.side[0].digest), guest = lines(match.side[1].digest);
  ASSERT_EQ(host.size(), size_t(m.frames)) << result[0].err;
  EXPECT_EQ(host, guest);
  std::vector<std::string> offline = offline_digests(all, m.delay, m.frames);
  ASSERT_EQ(offline.size(), size_t(m.frames));
  for (int f = 0; f < m.frames; ++f)
    if (host[f] != offline[f]) {
      ADD_FAILURE() << "first frame unlike the offline run: " << host[f] << " offline " << offline[f];
      break;
    }
  unsigned rollbacks = rollbacks_of(result[0].out) + rollbacks_of(result[1].out);
  if (row.lag_ms > 0 && row.rollback) EXPECT_GT(rollbacks, 0u) << result[0].out << result[1].out;
  if (!row.rollback) EXPECT_EQ(rollbacks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, NetplayMatch,
                         testing::Values(Row{0, 2, true}, Row{0, 2, false}, Row{0, 6, true}, Row{0, 6, false},
                                         Row{40, 2, true}, Row{40, 2, false}, Row{40, 6, true}, Row{40, 6, false},
                                         Row{120, 2, true}, Row{120, 2, false}, Row{120, 6, true},
                                         Row{120, 6, false}),
                         row_name);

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

TEST(NetplayMatchEnds, PokeOnOneSideEndsBothOutOfStep) {
  MatchSetup m;
  m.host_rom = m.guest_rom = ardenfall_test::test_rom("netplay_pads.sfc");
  m.frames = 600;
  Match match;
  // The guest writes the checksum itself at its frame 40.
  match.start(m, "", "wait 39\npoke 0300 5a\n");
  for (int s = 0; s < 2; ++s) {
    ChildResult r = match.side[s].child->finish(120);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(kDesync), std::string::npos) << r.err;
    // The next compared frame after the poke (60) ends it, within 30 frames.
    size_t last = digest_lines(match.side[s].digest);
    EXPECT_LE(last, 70u) << (s ? "guest" : "host");
    EXPECT_GE(last, 40u) << (s ? "guest" : "host");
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
    add_match_env(&o, m, 1, free_udp_port());
    for (auto& kv : o.set_env)
      if (kv.first == "SNES_NET_TRANSPORT") kv.second = c.transport;
    ChildResult r = ardenfall_test::run_child(runner_argv(dir, "", ardenfall_test::test_rom("netplay_pads.sfc")), o);
    EXPECT_EQ(r.exit_code, 1) << c.transport << "\n" << r.err;
    EXPECT_NE(r.err.find(c.sentence), std::string::npos) << c.transport << "\n" << r.err;
    EXPECT_EQ(digest_lines(dir + "/digest.txt"), 0u) << c.transport;
  }
}

}  // namespace
