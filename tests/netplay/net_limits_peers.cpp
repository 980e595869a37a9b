// The lobby server's limits on one peer and one address, on a hub in this
// process whose clock the test steps: a peer that never says hello, too
// many connections from one address, message rates, a peer that does not
// read, the player list's pace, wrong room passwords, reports without an
// account, registrations, and an idle Online page at a full server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_limits_fixture.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/export_bytes.h"
#include "tests/support/netplay_fake_peer.h"
#include "tests/support/test_support.h"

namespace net_limits {

namespace {

TEST(NetLimits, APeerThatSaysNoHelloIsDroppedAfterFiveSecondsOfTheHubsClock) {
  InProcess s;
  HostilePeers silent("127.0.0.2", s.port(), 1), talker("127.0.0.3", s.port(), 1);
  ASSERT_TRUE(s.pump({&silent}, [&] { return silent.peers[0].connected && s.hub->connections() == 1; }));
  join(s, talker, {"Talker"});
  s.t += 4900;
  s.settle({&silent, &talker});
  EXPECT_FALSE(silent.peers[0].disconnected) << "dropped before its time";
  EXPECT_EQ(s.hub->connections(), 2);
  s.t += 200;
  ASSERT_TRUE(s.pump({&silent, &talker}, [&] { return silent.peers[0].disconnected; }));
  EXPECT_EQ(silent.peers[0].disconnect_data, uint32_t(kDropNoHello));
  s.settle({&silent, &talker});
  EXPECT_FALSE(talker.peers[0].disconnected) << "a peer that said hello was dropped too";
  EXPECT_EQ(s.hub->connections(), 1);
}

TEST(NetLimits, OneAddressHoldsSixteenConnectionsAndAnotherAddressStillGetsIn) {
  InProcess s;
  HostilePeers many("127.0.0.2", s.port(), 24);
  ASSERT_TRUE(s.pump({&many}, [&] {
    int refused = 0;
    for (auto& o : many.peers) refused += o.disconnected;
    return many.live() == 16 && refused == 8;
  })) << many.live() << " live";
  for (auto& o : many.peers)
    if (o.disconnected) {
      EXPECT_EQ(o.disconnect_data, uint32_t(kDropTooManyFromAddress));
    }
  HostilePeers other("127.0.0.3", s.port(), 1);
  join(s, other, {"Neighbour"});
  EXPECT_EQ(s.hub->connections(), 17);
}

TEST(NetLimits, EachMessageKindHasARateAndAPeerFarPastItIsDropped) {
  InProcess s;
  HostilePeers p("127.0.0.2", s.port(), 1);
  join(s, p, {"Lister"});
  for (int i = 0; i < 40; ++i) p.send(0, bare(kCList));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.peers[0].count(kSList) == 10 && !p.peers[0].errors().empty(); }));
  s.settle({&p});
  EXPECT_EQ(p.peers[0].count(kSList), 10u) << "a burst of ten lists, then none";
  EXPECT_EQ(p.peers[0].errors(), std::vector<std::string>{"too_fast"}) << "the refusal is told once a second";
  EXPECT_FALSE(p.peers[0].disconnected);
  // A second later two more, as the rate says.
  s.t += 1000;
  for (int i = 0; i < 3; ++i) p.send(0, bare(kCList));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.peers[0].count(kSList) == 12; }));
  s.settle({&p});
  EXPECT_EQ(p.peers[0].count(kSList), 12u);
  // A flood far past the rate ends the connection with its reason.
  for (int i = 0; i < 200; ++i) p.send(0, bare(kCSignOut));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.peers[0].disconnected; }));
  EXPECT_EQ(p.peers[0].disconnect_data, uint32_t(kDropFlooding));
  EXPECT_GE(s.hub->throttled_messages(), 64u) << "dropped before its allowance of refused messages";
}

TEST(NetLimits, APeerThatTakesNothingIsDroppedOnceItsQueueIsFull) {
  InProcess s({}, 8 << 10);
  HostilePeers deaf("127.0.0.2", s.port(), 1), busy("127.0.0.3", s.port(), 1);
  join(s, deaf, {"Deaf"});
  join(s, busy, {"Busy"});
  // From here the deaf peer reads and acknowledges nothing; each rename
  // sends it the player list again.
  for (int i = 0; i < 120 && !deaf.peers[0].disconnected; ++i) {
    Writer w(kCSetName);
    w.str("Busy " + std::to_string(i));
    busy.send(0, w.b);
    busy.flush();
    s.t += 1000;
    for (int k = 0; k < 5; ++k) {
      s.hub->service(0);
      busy.pump([] { return true; }, 0);
    }
    if (s.hub->connections() == 1) break;
  }
  EXPECT_EQ(s.hub->connections(), 1) << "the deaf peer's queue grew without end";
  ASSERT_TRUE(s.pump({&deaf, &busy}, [&] { return deaf.peers[0].disconnected; }));
  EXPECT_EQ(deaf.peers[0].disconnect_data, uint32_t(kDropCannotKeepUp));
  EXPECT_FALSE(busy.peers[0].disconnected);
}

// Rows of the last player list a peer got whose name starts with `prefix`.
size_t last_list_with(const HostilePeers::One& o, const std::string& prefix) {
  for (size_t i = o.got.size(); i-- > 0;) {
    auto& g = o.got[i];
    if (g.empty() || g[0] != kSPlayers) continue;
    size_t hits = 0;
    for (const std::string& name : player_list_names(g)) hits += name.rfind(prefix, 0) == 0;
    return hits;
  }
  return 0;
}

TEST(NetLimits, ChangesToThePlayerListGoOutOnceForAllOfThem) {
  InProcess s;
  HostilePeers renamers("127.0.0.2", s.port(), 12), watcher("127.0.0.3", s.port(), 1);
  std::vector<std::string> before;
  for (int i = 0; i < 12; ++i) before.push_back("Before " + std::to_string(i));
  join(s, renamers, before);
  join(s, watcher, {"Watcher"});
  s.t += 1000;
  ASSERT_TRUE(s.pump({&renamers, &watcher}, [&] { return last_list_with(watcher.peers[0], "Before") == 12; }));
  watcher.peers[0].got.clear();
  for (size_t i = 0; i < renamers.peers.size(); ++i) {
    Writer w(kCSetName);
    w.str("After " + std::to_string(i));
    renamers.send(i, w.b);
  }
  renamers.flush();
  size_t oks = 0;
  ASSERT_TRUE(s.pump({&renamers, &watcher}, [&] {
    oks = 0;
    for (auto& o : renamers.peers)
      for (auto& g : o.got) oks += g.size() == 2 && g[0] == kSOk && g[1] == kCSetName;
    return oks == 12;
  }));
  s.t += 100;
  ASSERT_TRUE(s.pump({&renamers, &watcher}, [&] { return last_list_with(watcher.peers[0], "After ") == 12; }));
  s.settle({&renamers, &watcher});
  EXPECT_LE(watcher.peers[0].count(kSPlayers), 2u) << "twelve renames, a list for each";
}

TEST(NetLimits, WrongRoomPasswordsAreChargedToTheGuesserPerConnectionAndPerAddress) {
  InProcess s;
  HostilePeers host("127.0.0.2", s.port(), 1);
  join(s, host, {"Keeper"});
  Writer create(kCCreate);
  create.str("Locked").str("7391").u8(4).u8(1).u8(2).u8(8);
  host.send(0, create.b);
  host.flush();
  ASSERT_TRUE(s.pump({&host}, [&] { return !room_id_of(host.peers[0]).empty(); }));
  std::string room = room_id_of(host.peers[0]);

  // One peer walks the passwords, the right one among them: five wrong
  // answers, then none is checked.
  HostilePeers a("127.0.0.3", s.port(), 1);
  join(s, a, {"Walker"});
  char guess[8];
  for (int i = 7385; i < 7395; ++i) {
    std::snprintf(guess, sizeof guess, "%04d", i);
    a.send(0, join_message(room, guess));
  }
  a.flush();
  ASSERT_TRUE(s.pump({&a}, [&] { return a.peers[0].errors().size() == 10; }));
  s.settle({&a, &host});
  std::vector<std::string> want(5, "password_wrong");
  want.resize(10, "password_throttled");
  EXPECT_EQ(a.peers[0].errors(), want);
  EXPECT_EQ(a.peers[0].count(kSRoom), 0u) << "the loop found the password";

  // The address's own allowance: three peers of another address get ten
  // wrong answers between them, and a new connection from there none.
  HostilePeers b("127.0.0.4", s.port(), 3);
  join(s, b, {"Second", "Third", "Fourth"});
  for (size_t k = 0; k < 3; ++k)
    for (int i = 0; i < 5; ++i) b.send(k, join_message(room, "0000"));
  b.flush();
  auto answers = [&] {
    size_t n = 0;
    for (auto& o : b.peers) n += o.errors().size();
    return n;
  };
  ASSERT_TRUE(s.pump({&b}, [&] { return answers() == 15; }));
  int wrong = 0;
  for (auto& o : b.peers)
    for (auto& e : o.errors()) wrong += e == "password_wrong";
  EXPECT_EQ(wrong, 10) << "an address's allowance is ten wrong passwords";
  HostilePeers again("127.0.0.4", s.port(), 1);
  join(s, again, {"Again"});
  again.send(0, join_message(room, "7391"));
  again.flush();
  ASSERT_TRUE(s.pump({&again}, [&] { return !again.peers[0].errors().empty(); }));
  EXPECT_EQ(again.peers[0].errors(), std::vector<std::string>{"password_throttled"}) << "a reconnect starts afresh";

  // The room was charged nothing: a friend from elsewhere gets in at once.
  HostilePeers friend_("127.0.0.5", s.port(), 1);
  join(s, friend_, {"Friend"});
  friend_.send(0, join_message(room, "7391"));
  friend_.flush();
  ASSERT_TRUE(s.pump({&friend_}, [&] { return friend_.peers[0].count(kSRoom) > 0; }))
      << testing::PrintToString(friend_.peers[0].errors());

  // The allowance refills with time: the right password gets in.
  s.t += 10000;
  a.send(0, join_message(room, "7391"));
  a.flush();
  ASSERT_TRUE(s.pump({&a}, [&] { return a.peers[0].count(kSRoom) > 0; })) << a.peers[0].errors().back();
}

TEST(NetLimits, ReportsNeedAnAccountAndHaveARate) {
  InProcess s;
  HostilePeers p("127.0.0.2", s.port(), 1);
  join(s, p, {"Reporter"});
  p.send(0, report_message());
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return !p.peers[0].errors().empty(); }));
  EXPECT_EQ(p.peers[0].errors(), std::vector<std::string>{"not_signed_in"});
  EXPECT_EQ(reports_taken(p.peers[0]), 0u);
  const uint8_t seed[kAccountKeyBytes] = {7};
  std::vector<uint8_t> reg = register_message_for(p.peers[0], "Reporter", seed);
  ASSERT_FALSE(reg.empty()) << "no welcome to sign";
  p.send(0, reg);
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.peers[0].count(kSSignedIn) == 1; }));
  for (int i = 0; i < 10; ++i) p.send(0, report_message());
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return reports_taken(p.peers[0]) == 2; }));
  s.settle({&p});
  EXPECT_EQ(reports_taken(p.peers[0]), 2u) << "three reports at once in all, one of them refused for no account";
  s.t += 60000;
  p.send(0, report_message());
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return reports_taken(p.peers[0]) == 3; }));
}

TEST(NetLimits, RegistrationsArePacedPerAddressWhateverItsConnections) {
  InProcess s;
  HostilePeers p("127.0.0.2", s.port(), 12);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("Reg" + std::to_string(i));
  join(s, p, names);
  for (size_t i = 0; i < p.peers.size(); ++i) {
    const uint8_t seed[kAccountKeyBytes] = {uint8_t(i), 1};
    std::vector<uint8_t> reg = register_message_for(p.peers[i], names[i], seed);
    ASSERT_FALSE(reg.empty()) << "no welcome to sign";
    p.send(i, reg);
  }
  p.flush();
  auto answers = [&](uint8_t type) {
    size_t n = 0;
    for (auto& o : p.peers) n += o.count(type);
    return n;
  };
  ASSERT_TRUE(s.pump({&p}, [&] { return answers(kSSignedIn) + answers(kSSignInFailed) == 12; }));
  EXPECT_EQ(answers(kSSignedIn), 8u) << "eight new accounts at once from one address";
  HostilePeers other("127.0.0.3", s.port(), 1);
  join(s, other, {"Elsewhere"});
  const uint8_t seed[kAccountKeyBytes] = {99};
  std::vector<uint8_t> reg = register_message_for(other.peers[0], "Elsewhere", seed);
  ASSERT_FALSE(reg.empty()) << "no welcome to sign";
  other.send(0, reg);
  other.flush();
  ASSERT_TRUE(s.pump({&other}, [&] { return other.peers[0].count(kSSignedIn) == 1; }));
}

// One address registers once every 30 s of the hub's clock, past its pace
// of the minute: twenty accounts in its day, the rest refused for the day,
// and one more once a twentieth of the day went by.
TEST(NetLimits, RegistrationsPerAddressAreBoundedOverADay) {
  InProcess s;
  HostilePeers p("127.0.0.2", s.port(), 4);
  join(s, p, {"Day0", "Day1", "Day2", "Day3"});
  size_t taken = 0;
  std::vector<std::string> refusals;
  auto attempt = [&](int k) {
    auto& o = p.peers[size_t(k) % 4];
    const size_t signed_in = o.count(kSSignedIn), failed = o.count(kSSignInFailed);
    const uint8_t seed[kAccountKeyBytes] = {uint8_t(k), 2};
    p.send(size_t(k) % 4, register_message_for(o, "Day" + std::to_string(k), seed));
    p.flush();
    EXPECT_TRUE(s.pump({&p}, [&] { return o.count(kSSignedIn) + o.count(kSSignInFailed) > signed_in + failed; }));
    if (o.count(kSSignedIn) > signed_in) {
      ++taken;
      return;
    }
    for (size_t i = o.got.size(); i-- > 0;)
      if (o.got[i][0] == kSSignInFailed) {
        Reader rd(o.got[i].data(), o.got[i].size());
        refusals.push_back(rd.str(kMaxSentence));
        break;
      }
  };
  for (int k = 0; k < 40; ++k) {
    attempt(k);
    s.t += 30000;
  }
  EXPECT_EQ(taken, 20u) << "new accounts from one address in a day";
  ASSERT_EQ(refusals.size(), 20u);
  EXPECT_EQ(refusals.back(), "Too many new accounts from your address today. Try again tomorrow.");
  s.t += 86400 * 1000 / 20;
  attempt(40);
  EXPECT_EQ(taken, 21u) << "the day's allowance came back a twentieth of a day later";
}

// A server of 4 connections: an address holding two lobby links that list
// rooms now and then and the launcher's backend idle on an open Online page
// (pumped every step, on the hub's clock), and another address's talking
// link. 66 s on, a fresh address knocks: no link was silent for a minute, so
// it is refused and the launcher keeps its link.
TEST(NetLimits, AnOpenOnlinePageKeepsItsLinkAtAFullServer) {
  InProcess s([](HubOptions& o) { o.max_peers = 4; });
  NetTestClient launcher("127.0.0.1:" + std::to_string(s.port()), "", [&] { return s.t; });
  launcher.t->connect(launcher.u());
  auto pump_launcher = [&] { launcher.t->pump(launcher.u()); };
  ASSERT_TRUE(s.pump({}, [&] { return launcher.t->is_connected(launcher.u()) != 0; }, 10, pump_launcher));
  HostilePeers listing("127.0.0.1", s.port(), 2), other("127.0.0.3", s.port(), 1);
  join(s, listing, {"Lister0", "Lister1"});
  join(s, other, {"Other"});
  ASSERT_EQ(s.hub->connections(), 4);
  const int64_t t0 = s.t;
  for (int second = 1; second <= 66; ++second) {
    s.t = t0 + 1000 * second;
    if (second % 10 == 0) {
      for (size_t i = 0; i < 2; ++i) listing.send(i, bare(kCList));
      other.send(0, bare(kCList));
      listing.flush();
      other.flush();
    }
    const size_t lists = size_t(second / 10);
    ASSERT_TRUE(s.pump({&listing, &other}, [&] {
      return listing.peers[0].count(kSList) == lists && listing.peers[1].count(kSList) == lists &&
             other.peers[0].count(kSList) == lists;
    }, 10, pump_launcher));
  }
  HostilePeers fresh("127.0.0.4", s.port(), 1);
  ASSERT_TRUE(s.pump({&fresh, &listing, &other}, [&] { return fresh.peers[0].connected || fresh.peers[0].disconnected; },
                     10, pump_launcher));
  fresh.send(0, hello_message("Fresh"));
  fresh.flush();
  ASSERT_TRUE(s.pump({&fresh, &listing, &other}, [&] { return fresh.peers[0].disconnected || fresh.peers[0].count(kSWelcome); },
                     10, pump_launcher));
  s.settle({&fresh, &listing, &other}, 20, pump_launcher);
  std::printf("    the fresh address: %s; the launcher: %s %s\n",
              fresh.peers[0].disconnected ? "refused" : "welcomed",
              launcher.t->is_connected(launcher.u()) ? "connected" : "cut", launcher.error().c_str());
  EXPECT_TRUE(launcher.t->is_connected(launcher.u())) << "the idle launcher's link was cut: " << launcher.error();
  EXPECT_EQ(launcher.error(), "");
  EXPECT_EQ(fresh.peers[0].disconnect_data, uint32_t(kDropServerFull));
  EXPECT_EQ(listing.live() + other.live(), 3);
}

}  // namespace

}  // namespace net_limits
