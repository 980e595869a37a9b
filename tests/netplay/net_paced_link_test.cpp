// Package downloads over links of their own pace: a guest on a slow far
// line (16 KiB a second, 300 ms there and back, 32 KiB of queue), and a
// friend's download beside strangers on lines of 30-40 KB a second. ENet's
// clock is this program's (enet_time_get below), stepped a millisecond at
// a time with the hub's and the lines', so a minute of a slow line costs a
// second or two and every run sees the same datagrams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_hub.h"
#include "netplay/net_pace.h"
#include "netplay/net_proto.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/netplay/net_launcher_host.h"

namespace {
std::atomic<enet_uint32> g_enet_ms{1000000};
}  // namespace

// ENet reads its clock through these (libenet calls them through its PLT),
// so they stand in for the system's.
extern "C" enet_uint32 enet_time_get(void) { return g_enet_ms.load(); }
extern "C" void enet_time_set(enet_uint32 t) { g_enet_ms = t; }

namespace {

using namespace vnet;
using namespace ardenfall_test;

// A hub, the peers and lines of a test, all on one clock.
struct World {
  ClockedHub s;
  std::vector<HostilePeers*> peers;
  std::vector<DelayLine*> lines;
  std::vector<std::function<void()>> also;  // hosts' steps
  World() {
    s.t = g_enet_ms;
    s.start(HubOptions{});
  }
  void step(int ms = 1) {
    for (int i = 0; i < ms; ++i) {
      g_enet_ms = enet_uint32(++s.t);
      for (DelayLine* l : lines) l->step();
      s.hub->service(0);
      for (auto& f : also) f();
      for (HostilePeers* p : peers) p->drain();
      for (DelayLine* l : lines) l->step();
    }
  }
  bool until(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms && !done(); ++i) step();
    return done();
  }
  // Connects and greets p (named `name`), then lets its link settle for a
  // second, as a launcher's does before anyone asks for a package.
  bool greet(HostilePeers& p, const std::string& name) {
    peers.push_back(&p);
    if (!until([&] { return p.peers[0].connected; }, 5000)) return false;
    p.send(0, hello_message(name));
    p.flush();
    if (!until([&] { return p.peers[0].count(kSWelcome) > 0; }, 5000)) return false;
    step(1500);
    return true;
  }
  // p joins `room` and asks for big.pkg at `version`.
  bool ask(HostilePeers& p, const std::string& room, const std::string& version = "1.0") {
    Writer join(kCJoin);
    join.str(room).str("");
    p.send(0, join.b);
    p.flush();
    if (!until([&] { return p.peers[0].count(kSModsPlan) > 0; }, 5000)) return false;
    Writer get(kCModGet);
    get.u32(1).str("big.pkg").str(version);
    p.send(0, get.b);
    p.flush();
    return true;
  }
};

// The backend's link: packages travel reliably, ENet never shrinks the
// window for a round trip that grows.
void configure_like_the_launcher(HostilePeers& p) {
  enet_peer_throttle_configure(p.peers[0].peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                               ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

// A guest 150 ms from the server each way, on a line of 16 KiB a second
// behind 32 KiB of queue, asks a host on loopback for a 1 MiB package. The
// line takes about 64 s for it: the package is whole within 100 s of the
// clock and the guest's link stays up. A relay that put ENet's whole window
// on the line lost the end of each burst, ENet gave up on the link once a
// fragment's resend time doubled past its timeout, and the guest heard
// nothing.
TEST(PacedLinks, AGuestOnASlowFarLineGetsItsPackage) {
  World w;
  HostilePeers hosting("127.0.0.2", w.s.port(), 1);
  DelayLine line("127.0.0.9", w.s.port(), 150, &w.s.t, 16 << 10, 32 << 10);
  w.lines.push_back(&line);
  HostilePeers guest("127.0.0.9", line.port(), 1);
  PackageHost host{hosting, 0, 1u << 20, false};
  w.also.push_back([&] { host.step(); });
  ASSERT_TRUE(w.greet(hosting, "Host"));
  ASSERT_TRUE(w.greet(guest, "Far"));
  configure_like_the_launcher(guest);
  open_room_offering(hosting, 0, "Far room", 8, std::string(64, 'a'), host.size, "big.pkg@1.0/f\n");
  hosting.flush();
  ASSERT_TRUE(w.until([&] { return hosting.peers[0].count(kSRoom) > 0; }, 5000));
  std::string room;
  for (auto& g : hosting.peers[0].got)
    if (g[0] == kSRoom) room = Reader(g.data(), g.size()).str(kMaxRoomId);
  ASSERT_TRUE(w.ask(guest, room));
  const int64_t asked = w.s.t;
  int64_t first = -1;
  while (package_bytes(guest.peers[0]) < host.size && !guest.peers[0].disconnected &&
         refusal(guest.peers[0]).empty() && w.s.t - asked < 150000) {
    w.step(10);
    if (first < 0 && package_bytes(guest.peers[0]) > 0) first = w.s.t - asked;
  }
  const int64_t took = w.s.t - asked;
  std::printf("the far guest's 1 MiB: first chunk after %lld ms, %zu bytes after %lld ms; %llu datagrams dropped at "
              "the line's queue; link %s; refusal: \"%s\"\n",
              (long long)first, package_bytes(guest.peers[0]), (long long)took,
              (unsigned long long)line.down.dropped, guest.peers[0].disconnected ? "lost" : "up",
              refusal(guest.peers[0]).c_str());
  EXPECT_EQ(refusal(guest.peers[0]), "");
  EXPECT_FALSE(guest.peers[0].disconnected) << "the guest's link was lost";
  EXPECT_EQ(package_bytes(guest.peers[0]), size_t(host.size));
  EXPECT_LE(took, 100000) << "ms for 1 MiB over a line of 16 KiB a second";
}

// A friend's 8 MiB from a launcher's room beside `strangers` guests on
// lines of their own (30, 35, 40 KB a second, 20 ms each way, 64 KiB of
// queue), who asked for the package (or, `other_versions`, for two other
// versions of it) 5 s before: ms from the friend's request to its whole
// package, -1 when not in 20 s.
int64_t friend_beside(int strangers, bool other_versions) {
  World w;
  TempDir dir;
  g_hosted.bytes = random_bytes(size_t(8) << 20, 3);
  g_hosted.folder = dir.path();
  g_hosted.versions = {"1.0", "2.0", "3.0"};
  if (!write_file(dir.file("data.bin"), g_hosted.bytes.data(), g_hosted.bytes.size())) return -2;
  LauncherHost host(w.s, [&] { return w.s.t; });
  w.also.push_back([&] { host.frame(); });
  std::vector<std::unique_ptr<DelayLine>> lines;
  std::vector<std::unique_ptr<HostilePeers>> crowd;
  for (int i = 0; i < strangers; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    lines.push_back(std::make_unique<DelayLine>(from, w.s.port(), 20, &w.s.t, 30000 + 5000 * i, 64 << 10));
    w.lines.push_back(lines.back().get());
    crowd.push_back(std::make_unique<HostilePeers>(from, lines.back()->port(), 1));
    if (!w.greet(*crowd.back(), "Stranger " + std::to_string(i))) return -3;
    configure_like_the_launcher(*crowd.back());
  }
  HostilePeers friend_("127.0.0.4", w.s.port(), 1);
  if (!w.greet(friend_, "Friend")) return -2;
  configure_like_the_launcher(friend_);
  std::string room;
  w.also.push_back([&] {
    if (room.empty()) room = host.open(friend_);
  });
  if (!w.until([&] { return !room.empty(); }, 5000)) return -4;
  for (int i = 0; i < strangers; ++i)
    if (!w.ask(*crowd[size_t(i)], room, other_versions ? (i % 2 ? "3.0" : "2.0") : "1.0")) return -5;
  for (auto& stranger : crowd) stranger->keep = false;  // what they read is not looked at
  w.step(5000);
  if (!w.ask(friend_, room)) return -2;
  const int64_t asked = w.s.t;
  while (package_bytes(friend_.peers[0]) < g_hosted.bytes.size() && w.s.t - asked < 20000) w.step(10);
  return package_bytes(friend_.peers[0]) < g_hosted.bytes.size() ? -1 : w.s.t - asked;
}

// Beside 0-3 strangers reading slowly, the friend's 8 MiB is whole within
// 3 s: each guest holds no more than its part of the room's relay share,
// and a package version asked for while the host's senders are busy with
// others gets its turn. A relay that served the room's share first come
// left the friend waiting for the strangers' queues (28.5 s beside three),
// and a host serving two versions at a time until done never started it.
TEST(PacedLinks, AFriendsDownloadBesideSlowStrangers) {
  struct Row {
    int strangers;
    bool other_versions;
  };
  for (const Row& r : {Row{0, false}, Row{1, false}, Row{2, false}, Row{3, false}, Row{2, true}}) {
    SCOPED_TRACE(std::to_string(r.strangers) + (r.other_versions ? " strangers on other versions" : " strangers"));
    const int64_t ms = friend_beside(r.strangers, r.other_versions);
    std::printf("the friend's 8 MiB beside %d strangers%s: %lld ms\n", r.strangers,
                r.other_versions ? " on two other versions" : "", (long long)ms);
    ASSERT_NE(ms, -2) << "could not be set up";
    EXPECT_GE(ms, 0) << "not whole in 20 s";
    EXPECT_LE(ms, 3000);
  }
}

// The window of a paced link, step by step: a fresh link doubles while its
// round trip stays near the least seen, a quarter off once a round trip
// when its queue grows past a quarter second or a datagram is resent, a
// datagram a round trip once past the start, within ENet's 4 to 64 KiB; a
// window ENet set afresh is put back; the resend time stays at three round
// trips at least; a link let go has ENet's own window again.
TEST(LinkPace, TheWindowFollowsTheLinksQueueAndLosses) {
  struct Step {
    uint32_t at, rtt, lost, in_flight, window;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const uint32_t mtu = 1400;
  const std::vector<Case> cases = {
      {"doubles while full, to 64 KiB",
       {{0, 100, 0, 8192, 16384}, {100, 100, 0, 16384, 32768}, {200, 100, 0, 32768, 65536}, {300, 100, 0, 65536, 65536}}},
      {"not while the window is not full", {{0, 100, 0, 1000, 8192}, {100, 100, 0, 1000, 8192}}},
      {"not again within a round trip", {{0, 100, 0, 8192, 16384}, {50, 100, 0, 16384, 16384}}},
      {"a round trip is the one measured now", {{0, 100, 0, 8192, 16384}, {300, 400, 0, 16384, 16384}}},
      {"a queue past a quarter second: a quarter off, then a datagram a round trip",
       {{0, 100, 0, 8192, 16384}, {400, 400, 0, 16384, 12288}, {800, 110, 0, 12288, 12288 + mtu}}},
      {"a resend: a quarter off, once a round trip",
       {{0, 100, 0, 8192, 16384}, {100, 100, 1, 16384, 12288}, {110, 100, 2, 12288, 12288}, {200, 100, 2, 0, 9216}}},
      {"ENet's count starting afresh is a resend", {{0, 100, 5, 0, 8192}, {100, 100, 1, 0, 6144}}},
      {"never under 4 KiB", {{0, 100, 0, 0, 8192}, {100, 100, 1, 0, 6144}, {200, 100, 2, 0, 4608}, {300, 100, 3, 0, 4096}, {400, 100, 4, 0, 4096}}},
      {"slow start ends when the queue first grows",
       {{0, 100, 0, 0, 8192}, {200, 200, 0, 8192, 8192}, {400, 200, 0, 8192, 8192 + mtu}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkPace pace;
    ENetPeer peer{};
    peer.mtu = mtu;
    for (const Step& s : c.steps) {
      peer.windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;  // as a bandwidth limit sets it
      peer.roundTripTime = s.rtt;
      peer.roundTripTimeVariance = 1;
      peer.packetsLost = s.lost;
      peer.reliableDataInTransit = s.in_flight;
      pace.step(&peer, 1000 + s.at);
      EXPECT_EQ(peer.windowSize, s.window) << "at " << s.at;
      EXPECT_EQ(peer.roundTripTimeVariance, s.rtt / 2) << "at " << s.at;
    }
    LinkPace::release(&peer);
    EXPECT_EQ(peer.windowSize, uint32_t(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE)) << "released";
  }
}

}  // namespace
