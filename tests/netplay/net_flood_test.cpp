// The lobby server (vantra-net-server, a child process on a loopback port of
// its own) against hostile clients of ours: one table of floods. After each
// flood the server's peak resident memory stays under 64 MB and a
// well-behaved client from another address gets the lobby list back within
// 100 ms (the median of five round trips: a loaded machine still meets it
// when the server is not busy with the flood's leftovers).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_proto.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace vnet;
using namespace ardenfall_test;

// The lobby server as a child process, and what /proc says of it.
struct Server : NetServerChild {
  // A line of /proc/<pid>/status in kB, or -1.
  long status_kb(const char* key) const {
    std::ifstream f("/proc/" + std::to_string(child->pid()) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
  }
};

// Round trips of a well-behaved client's list request, in milliseconds;
// empty when it cannot connect or get an answer in 10 s.
std::vector<double> list_round_trips(int port) {
  HostilePeers good("127.0.0.1", port, 1);
  auto& me = good.peers[0];
  if (!good.pump([&] { return me.connected || me.disconnected; }, 10) || !me.connected) return {};
  good.send(0, hello_message("Steady"));
  good.flush();
  if (!good.pump([&] { return me.count(kSWelcome) == 1 || me.disconnected; }, 10) || me.disconnected) return {};
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    size_t before = me.count(kSList);
    auto start = std::chrono::steady_clock::now();
    good.send(0, {kCList});
    good.flush();
    if (!good.pump([&] { return me.count(kSList) > before; }, 10)) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

using Flood = std::function<void(Server&)>;

// Connects every peer and says hello.
void greet(HostilePeers& p, const std::string& name) {
  ASSERT_TRUE(p.pump([&] { return p.all([](auto& o) { return o.connected; }); }, 15)) << p.live() << " connected";
  for (size_t i = 0; i < p.peers.size(); ++i) p.send(i, hello_message(name + std::to_string(i)));
  p.flush();
  ASSERT_TRUE(p.pump([&] { return p.all([](auto& o) { return o.count(kSWelcome) == 1; }); }, 15));
}

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

// 100 connections, 2,000 tiny messages each, sent without ever reading what
// comes back: every one of them used to send the whole player list to all.
void one_byte_messages(Server& s) {
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  for (int a = 0; a < 10; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(10 + a), s.port, 10));
    greet(*hosts.back(), "Flood" + std::to_string(a) + "-");
  }
  Writer rename_a(kCSetName), rename_b(kCSetName);
  rename_a.str("Aa");
  rename_b.str("Bb");
  const std::vector<std::vector<uint8_t>> kinds = {{kCSignOut}, {kCList}, {kCLeave}, rename_a.b, rename_b.b};
  for (int round = 0; round < 2000; ++round) {
    for (auto& h : hosts)
      for (size_t i = 0; i < h->peers.size(); ++i) h->send(i, kinds[size_t(round) % kinds.size()], true);
    if (round % 20 == 19)
      for (auto& h : hosts) h->flush();
  }
  for (auto& h : hosts) h->flush();
  // The hosts stay open, unread, while the well-behaved client measures.
  static std::vector<std::unique_ptr<HostilePeers>> kept;
  kept = std::move(hosts);
}

// 300 connections from one UDP port that never say hello.
void silent_connections(Server& s) {
  static std::unique_ptr<HostilePeers> silent;
  silent = std::make_unique<HostilePeers>(loopback(20), s.port, 300);
  silent->pump([] { return false; }, 2);
  EXPECT_LE(silent->live(), 16) << "one address holds this many connections";
}

// 300 registrations from 20 connections of two addresses.
void registrations(Server& s) {
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  for (int a = 0; a < 2; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(30 + a), s.port, 10));
    greet(*hosts.back(), "Reg" + std::to_string(a) + "-");
  }
  for (auto& h : hosts)
    for (size_t i = 0; i < h->peers.size(); ++i)
      for (int k = 0; k < 15; ++k) {
        uint8_t seed[kAccountKeyBytes] = {uint8_t(i), uint8_t(k), uint8_t(h->peers.size())};
        std::vector<uint8_t> m = register_message_for(h->peers[i], "Reg" + std::to_string(i) + "x" + std::to_string(k), seed);
        ASSERT_FALSE(m.empty()) << "no welcome to sign";
        h->send(i, m);
      }
  size_t signed_in = 0;
  for (auto& h : hosts) {
    h->flush();
    // Each peer hears of each of its registrations, or that it went too fast.
    h->pump([&] {
      return h->all([](auto& o) {
        return o.disconnected || o.count(kSSignedIn) + o.count(kSSignInFailed) == 15 || !o.errors().empty();
      });
    }, 30);
    h->pump([] { return false; }, 0.3);
    for (auto& o : h->peers) signed_in += o.count(kSSignedIn);
  }
  EXPECT_LE(signed_in, 16u) << "new accounts from two addresses at once";
}

// 20,000 reports from peers with no account, 1,000 from one with an account.
void reports(Server& s) {
  HostilePeers anon(loopback(40), s.port, 10), member(loopback(41), s.port, 1);
  greet(anon, "Anon");
  greet(member, "Member");
  const uint8_t seed[kAccountKeyBytes] = {5};
  std::vector<uint8_t> reg = register_message_for(member.peers[0], "Member", seed);
  ASSERT_FALSE(reg.empty()) << "no welcome to sign";
  member.send(0, reg);
  member.flush();
  ASSERT_TRUE(member.pump([&] { return member.peers[0].count(kSSignedIn) == 1; }, 10));
  for (int k = 0; k < 2000; ++k)
    for (size_t i = 0; i < anon.peers.size(); ++i) anon.send(i, report_message(), true);
  anon.flush();
  for (int k = 0; k < 1000; ++k) member.send(0, report_message(), true);
  member.flush();
  anon.pump([&] { return anon.all([](auto& o) { return o.disconnected || reports_taken(o) == 2000; }); }, 30);
  member.pump([&] { return member.peers[0].disconnected || reports_taken(member.peers[0]) == 1000; }, 30);
  size_t anon_taken = 0;
  for (auto& o : anon.peers) anon_taken += reports_taken(o);
  EXPECT_EQ(anon_taken, 0u) << "reports without an account";
  EXPECT_LE(reports_taken(member.peers[0]), 3u) << "reports at once from one account";
}

// Every password 0000..7499 against a room whose password is among them,
// from 16 connections of four addresses.
void passwords(Server& s) {
  HostilePeers host(loopback(50), s.port, 1);
  greet(host, "Keeper");
  Writer create(kCCreate);
  create.str("Locked").str("7391").u8(4).u8(1).u8(2).u8(8);
  host.send(0, create.b);
  host.flush();
  std::string room;
  ASSERT_TRUE(host.pump([&] {
    for (auto& g : host.peers[0].got)
      if (g[0] == kSRoom) {
        Reader rd(g.data(), g.size());
        room = rd.str(kMaxRoomId);
      }
    return !room.empty();
  }, 10));
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  for (int a = 0; a < 4; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(51 + a), s.port, 4));
    greet(*hosts.back(), "Guess" + std::to_string(a) + "-");
  }
  char guess[8];
  for (int i = 0; i < 7500; ++i) {
    std::snprintf(guess, sizeof guess, "%04d", i);
    Writer w(kCJoin);
    w.str(room).str(guess);
    auto& h = hosts[size_t(i) % hosts.size()];
    h->send(size_t(i / 4) % h->peers.size(), w.b);
  }
  size_t joined = 0, wrong = 0;
  for (auto& h : hosts) {
    h->flush();
    h->pump([&] {
      return h->all([](auto& o) { return o.disconnected || o.errors().size() + o.count(kSRoom) >= 468; });
    }, 30);
  }
  for (auto& h : hosts)
    for (auto& o : h->peers) {
      joined += o.count(kSRoom);
      for (auto& e : o.errors()) wrong += e == "password_wrong";
    }
  EXPECT_EQ(joined, 0u) << "a loop over every password got into the room";
  EXPECT_LE(wrong, 60u) << "wrong passwords answered as such";
}

struct Row {
  const char* what;
  Flood flood;
};

TEST(NetFlood, AfterEachFloodTheServerStaysSmallAndAnswersAWellBehavedClientQuickly) {
  const std::vector<Row> rows = {
      {"2,000 one-byte messages from each of 100 unread connections", one_byte_messages},
      {"300 silent connections from one port", silent_connections},
      {"300 registrations from two addresses", registrations},
      {"21,000 reports", reports},
      {"7,500 room passwords", passwords},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Server s;
    ASSERT_GT(s.port, 0) << s.child->err();
    row.flood(s);
    std::vector<double> ms = list_round_trips(s.port);
    long peak = s.status_kb("VmHWM:"), rss = s.status_kb("VmRSS:");
    EXPECT_TRUE(s.child->running()) << s.child->err();
    std::sort(ms.begin(), ms.end());
    double median = ms.size() == 5 ? ms[2] : -1;
    std::printf("%-62s peak %7ld kB, now %7ld kB, list round trip median %.2f ms\n", row.what, peak, rss, median);
    EXPECT_EQ(ms.size(), 5u) << "the well-behaved client got no list";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "kB at the peak";
    EXPECT_LT(rss, 64 * 1024) << "kB after the flood";
    if (ms.size() == 5) {
      EXPECT_LT(median, 100.0) << "ms for the median list round trip";
    }
  }
}

}  // namespace
