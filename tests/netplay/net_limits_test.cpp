// The lobby server's limits, on a hub in this process whose clock the test
// steps, and hostile peers on loopback: a peer that never says hello, too
// many connections from one address, message rates, a peer that does not
// read, wrong room passwords, reports without an account, and names a
// person cannot tell apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_gate.h"
#include "netplay/net_hub.h"
#include "netplay/net_ledger.h"
#include "netplay/net_mods.h"
#include "netplay/net_names.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/export_bytes.h"
#include "tests/support/netplay_fake_peer.h"
#include "tests/support/test_support.h"

namespace {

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

std::vector<uint8_t> bare(uint8_t type) { return {type}; }

// Connects every peer and says hello with the given names.
void join(InProcess& s, HostilePeers& p, const std::vector<std::string>& names) {
  ASSERT_TRUE(say_hello(s, p, names)) << p.live() << " live";
}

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

// The room's id from the host's room message.
std::string room_id_of(const HostilePeers::One& host) {
  for (auto& g : host.got)
    if (!g.empty() && g[0] == kSRoom) {
      Reader rd(g.data(), g.size());
      return rd.str(kMaxRoomId);
    }
  return "";
}

std::vector<uint8_t> join_message(const std::string& room, const std::string& password) {
  Writer w(kCJoin);
  w.str(room).str(password);
  return w.b;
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

// ---- hostile clients that reconnect or spread over addresses ----
// Each row runs on a hub of its own whose clock the test steps, so seconds
// of the hub's time cost milliseconds.

// Says goodbye on every link of `p` and waits until the hub let them go.
void leave(InProcess& s, HostilePeers& p) {
  p.disconnect_all();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.all([](auto& o) { return o.disconnected; }); }));
}

size_t oks(const HostilePeers::One& o, uint8_t what) {
  size_t n = 0;
  for (auto& g : o.got) n += g.size() == 2 && g[0] == kSOk && g[1] == what;
  return n;
}

// An account registered from `from`: its id.
std::string registered(InProcess& s, const std::string& from, const std::string& name, const uint8_t* seed) {
  HostilePeers p(from, s.port(), 1);
  join(s, p, {name});
  p.send(0, register_message_for(p.peers[0], name, seed));
  p.flush();
  EXPECT_TRUE(s.pump({&p}, [&] { return p.peers[0].count(kSSignedIn) + p.peers[0].count(kSSignInFailed) > 0; }));
  std::string id = signed_in_id(p.peers[0]);
  leave(s, p);
  return id;
}

// Account `id` (key made from `seed`) signs in from `from` and files one
// report with `note`.
void file_report(InProcess& s, const std::string& from, const std::string& id, const uint8_t* seed,
                 const std::string& note) {
  HostilePeers w(from, s.port(), 1);
  join(s, w, {"Witness"});
  w.send(0, signin_message_for(w.peers[0], id, seed));
  w.flush();
  ASSERT_TRUE(s.pump({&w}, [&] { return w.peers[0].count(kSSignedIn) == 1; }));
  Writer r(kCReport);
  r.str("0123456789abcdef").u8(1).str(note).u8(0);
  w.send(0, r.b);
  w.flush();
  ASSERT_TRUE(s.pump({&w}, [&] { return reports_taken(w.peers[0]) == 1; }));
  leave(s, w);
}

// One account reconnects every 500 ms for 15 s of the hub's clock; each link
// files five reports and asks for twelve names. Only a handful of its
// reports are kept, a report another account filed before survives, and
// the store sees a few renames, not twelve a link.
void reconnecting_account() {
  TempDir dir;
  InProcess s([&](HubOptions& o) {
    o.data_dir = dir.path();
    o.max_reports = 20;
  });
  const uint8_t other_seed[kAccountKeyBytes] = {41}, seed[kAccountKeyBytes] = {42};
  const std::string other = registered(s, "127.0.0.5", "Witness", other_seed);
  ASSERT_FALSE(other.empty());
  file_report(s, "127.0.0.5", other, other_seed, "before");
  const std::string id = registered(s, "127.0.0.2", "Hammer", seed);
  ASSERT_FALSE(id.empty());
  size_t reports = 0, renames = 0, links = 0;
  for (int64_t end = s.t + 15000; s.t < end; s.t += 500, ++links) {
    HostilePeers p("127.0.0.2", s.port(), 1);
    join(s, p, {"Hammer"});
    auto& o = p.peers[0];
    p.send(0, signin_message_for(o, id, seed));
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] { return o.count(kSSignedIn) == 1; })) << "link " << links;
    for (int i = 0; i < 5; ++i) p.send(0, report_message());
    for (int i = 0; i < 12; ++i) {
      Writer w(kCSetName);
      w.str("Hammer " + std::to_string(links) + "." + std::to_string(i));
      p.send(0, w.b);
    }
    // The list's answer comes after those of everything sent before it.
    p.send(0, bare(kCList));
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] { return o.count(kSList) == 1; }));
    reports += reports_taken(o);
    renames += oks(o, kCSetName);
    leave(s, p);
  }
  std::printf("    %zu links: %zu reports and %zu renames taken\n", links, reports, renames);
  EXPECT_LE(reports, 5u) << "reports of one account that reconnects";
  EXPECT_LE(renames, 20u) << "renames of one account that reconnects";
  // The store as python's sqlite3 reads it.
  ChildResult py = run_child({"/usr/bin/python3", "-c",
                              "import sqlite3, sys\n"
                              "db = sqlite3.connect(sys.argv[1])\n"
                              "rows = db.execute('SELECT from_account, note FROM reports').fetchall()\n"
                              "print(sum(f == sys.argv[2] for f, n in rows), sum(f == sys.argv[3] and n == 'before' "
                              "for f, n in rows))\n",
                              dir.file("lobby.sqlite"), id, other});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  int kept = -1, before = -1;
  ASSERT_EQ(std::sscanf(py.out.c_str(), "%d %d", &kept, &before), 2) << py.out;
  EXPECT_LE(kept, 5) << "reports of the reconnecting account in the store";
  EXPECT_EQ(before, 1) << "the report filed before by another account";
}

// Fourteen links of one address guess a room's password, one wrong guess
// every 50 ms of the hub's clock, never cut; a friend from another address
// who knows the password gets in at the first try, the guessers get about
// ten wrong answers between them, and a reconnect of theirs is still
// throttled even with the right password.
void guessers_and_a_friend() {
  InProcess s;
  HostilePeers host("127.0.0.2", s.port(), 1), guessers("127.0.0.3", s.port(), 14), pal("127.0.0.4", s.port(), 1);
  join(s, host, {"Keeper"});
  std::vector<std::string> names;
  for (int i = 0; i < 14; ++i) names.push_back("Guess" + std::to_string(i));
  join(s, guessers, names);
  join(s, pal, {"Friend"});
  Writer create(kCCreate);
  create.str("Locked").str("7391").u8(4).u8(1).u8(2).u8(8);
  host.send(0, create.b);
  host.flush();
  ASSERT_TRUE(s.pump({&host}, [&] { return !room_id_of(host.peers[0]).empty(); }));
  const std::string room = room_id_of(host.peers[0]);
  for (int step = 0; step < 60; ++step) {
    s.t += 50;
    char guess[8];
    std::snprintf(guess, sizeof guess, "%04d", step);
    guessers.send(size_t(step) % 14, join_message(room, guess));
    guessers.flush();
    if (step == 30) {
      pal.send(0, join_message(room, "7391"));
      pal.flush();
      ASSERT_TRUE(s.pump({&pal, &guessers}, [&] { return pal.peers[0].count(kSRoom) + pal.peers[0].errors().size() > 0; }));
    }
    s.settle({&guessers}, 1);
  }
  ASSERT_TRUE(s.pump({&guessers}, [&] {
    size_t n = 0;
    for (auto& o : guessers.peers) n += o.errors().size();
    return n == 60;
  }));
  size_t wrong = 0;
  for (auto& o : guessers.peers)
    for (auto& e : o.errors()) wrong += e == "password_wrong";
  std::printf("    %zu wrong answers to 60 guesses; the friend: %s\n", wrong,
              pal.peers[0].count(kSRoom) ? "joined" : testing::PrintToString(pal.peers[0].errors()).c_str());
  EXPECT_EQ(pal.peers[0].errors(), std::vector<std::string>{}) << "the friend was kept out";
  EXPECT_GE(pal.peers[0].count(kSRoom), 1u);
  EXPECT_LE(wrong, 11u) << "wrong passwords answered as such to one address";
  EXPECT_FALSE(guessers.peers[0].disconnected);
  HostilePeers again("127.0.0.3", s.port(), 1);
  join(s, again, {"Again"});
  again.send(0, join_message(room, "7391"));
  again.flush();
  ASSERT_TRUE(s.pump({&again}, [&] { return !again.peers[0].errors().empty(); }));
  EXPECT_EQ(again.peers[0].errors(), std::vector<std::string>{"password_throttled"});
}

// A server whose limit is 32 connections, held by 16 links from 127.0.0.1
// and 16 from 127.0.0.2: a launcher from 127.0.0.1 is refused and shows why;
// a link from a third address gets in in place of the one link of the
// others silent for a minute.
void full_server() {
  InProcess s([](HubOptions& o) {
    o.max_peers = 32;
    o.max_per_address = 24;
  });
  HostilePeers a("127.0.0.1", s.port(), 16), b("127.0.0.2", s.port(), 16);
  std::vector<std::string> an, bn;
  for (int i = 0; i < 16; ++i) {
    an.push_back("A" + std::to_string(i));
    bn.push_back("B" + std::to_string(i));
  }
  join(s, a, an);
  join(s, b, bn);
  // Everyone but b's link 5 speaks a minute later: that one alone was silent
  // for a minute, and only such a link gives its place.
  s.t += 60000;
  for (size_t i = 0; i < 16; ++i) {
    a.send(i, bare(kCList));
    if (i != 5) b.send(i, bare(kCList));
  }
  a.flush();
  b.flush();
  ASSERT_TRUE(s.pump({&a, &b}, [&] {
    size_t n = 0;
    for (auto& o : a.peers) n += o.count(kSList);
    for (auto& o : b.peers) n += o.count(kSList);
    return n == 31;
  }));
  NetTestClient launcher("127.0.0.1:" + std::to_string(s.port()));
  launcher.t->connect(launcher.u());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (launcher.error().empty() && std::chrono::steady_clock::now() < end) {
    s.settle({&a, &b}, 1);
    launcher.t->pump(launcher.u());
  }
  std::printf("    a launcher from a full address: %s: %s\n", launcher.error().c_str(),
              net_backend_last_sentence(launcher.t).c_str());
  EXPECT_EQ(launcher.error(), "server_full");
  EXPECT_EQ(net_backend_last_sentence(launcher.t), "The lobby server is full. Try again in a few minutes.");
  HostilePeers c("127.0.0.3", s.port(), 1);
  join(s, c, {"Newcomer"});
  ASSERT_TRUE(s.pump({&a, &b, &c}, [&] { return b.peers[5].disconnected; }));
  EXPECT_EQ(b.peers[5].disconnect_data, uint32_t(kDropServerFull));
  s.settle({&a, &b, &c}, 20);
  EXPECT_EQ(a.live() + b.live() + c.live(), 32) << "links held";
  EXPECT_EQ(c.live(), 1);
}

// 240 lobby links on 16 addresses each rename themselves once a second (the
// rate of one sender) for 5 s of the hub's clock: sent on every change, the
// whole list would go to all of them ten times a second, most of a megabyte
// each time. The lists come out of the game's budget (2 MiB a second, a
// burst of 2 MiB), and once the renames stop a last list still shows every
// name as it is.
void renaming_crowd() {
  InProcess s;
  std::vector<std::unique_ptr<HostilePeers>> crowd;
  std::vector<HostilePeers*> all;
  for (int a = 0; a < 16; ++a) {
    crowd.push_back(std::make_unique<HostilePeers>("127.0.1." + std::to_string(a + 1), s.port(), 15));
    std::vector<std::string> names;
    for (int i = 0; i < 15; ++i) names.push_back("P" + std::to_string(a * 15 + i) + "-0");
    join(s, *crowd.back(), names);
    all.push_back(crowd.back().get());
  }
  auto& watcher = crowd[0]->peers[0];
  auto list_bytes = [&] {
    size_t n = 0;
    for (auto* h : all)
      for (auto& o : h->peers)
        for (auto& g : o.got) n += g[0] == kSPlayers ? g.size() : 0;
    return n;
  };
  const size_t before = watcher.count(kSPlayers), bytes_before = list_bytes();
  for (int step = 0; step < 50; ++step) {
    s.t += 100;
    // A tenth of the crowd each step: everyone once a second.
    for (int k = step % 10; k < 240; k += 10) {
      Writer w(kCSetName);
      w.str("P" + std::to_string(k) + "-" + std::to_string(step / 10 + 1));
      crowd[size_t(k / 15)]->send(size_t(k % 15), w.b);
    }
    for (auto* h : all) h->flush();
    for (int r = 0; r < 3; ++r) {
      s.hub->service(0);
      for (auto* h : all) h->drain();
    }
  }
  const size_t lists = watcher.count(kSPlayers) - before, bytes = list_bytes() - bytes_before;
  s.t += 3000;
  auto last_names = [&] {
    for (size_t i = watcher.got.size(); i-- > 0;)
      if (watcher.got[i][0] == kSPlayers) return player_list_names(watcher.got[i]);
    return std::vector<std::string>{};
  };
  ASSERT_TRUE(s.pump(all, [&] {
    auto names = last_names();
    return !names.empty() && std::all_of(names.begin(), names.end(), [](auto& n) { return n.find("-5") != n.npos; });
  })) << "the last list still shows old names";
  std::printf("    %zu player lists in 5 s, %.1f MiB to the 240 links together\n", lists, double(bytes) / (1 << 20));
  // The budget's 12 MiB, and a list or two that overdraw it.
  EXPECT_LE(bytes, size_t(14) << 20) << "bytes of player lists in 5 s of renames";
}

// A server of 64 connections (ENet slots for 128) while `addresses`
// addresses each send `each` connects every 4 s of the hub's clock and
// finish none: four of them sending 32 ask for all 128 slots ENet has. An
// honest client from elsewhere connects and is welcomed while they go on; a
// second after a round each address keeps two handshakes at most, and 3 s
// after it none is left.
void half_open_flood(int addresses, int each) {
  InProcess s([](HubOptions& o) { o.max_peers = 64; });
  std::vector<std::unique_ptr<HalfOpenConnects>> flood;
  for (int a = 0; a < addresses; ++a)
    flood.push_back(std::make_unique<HalfOpenConnects>("127.0.3." + std::to_string(a + 1), s.port(), uint32_t(a + 1) << 20));
  std::unique_ptr<HostilePeers> honest;
  bool hello = false;
  auto welcomed = [&] { return honest && honest->peers[0].count(kSWelcome) == 1; };
  for (int round = 0; round < 5; ++round) {
    s.t += 4000;
    for (auto& f : flood) ASSERT_EQ(f->send(each), each);
    s.settle({}, 20);
    if (round == 1) honest = std::make_unique<HostilePeers>("127.0.0.2", s.port(), 1);
    if (!honest || welcomed()) continue;
    s.pump({honest.get()}, [&] {
      if (!hello && honest->peers[0].connected) {
        honest->send(0, hello_message("Honest"));
        honest->flush();
        hello = true;
      }
      return welcomed() || honest->peers[0].disconnected;
    }, 3);
  }
  const int during = s.hub->handshakes();
  s.t += 1000;
  s.settle({honest.get()}, 20);
  const int after_a_second = s.hub->handshakes();
  s.t += 2000;
  s.settle({honest.get()}, 20);
  std::printf("    handshakes under way: %d after a round, %d a second on, %d 3 s on; the honest client: %s\n", during,
              after_a_second, s.hub->handshakes(), welcomed() ? "welcomed" : "kept out");
  EXPECT_TRUE(welcomed()) << "the honest client was kept out";
  EXPECT_FALSE(honest->peers[0].disconnected);
  EXPECT_EQ(s.hub->connections(), 1) << "the flood holds no connection";
  EXPECT_LE(during, 128 - 1 - 32) << "handshakes leave half the spare slots free";
  EXPECT_LE(after_a_second, std::min(2 * addresses, 128 - 1 - 32));
  EXPECT_EQ(s.hub->handshakes(), 0);
}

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
};

// A hub whose clock steps 10 ms at a time while a connect flood runs.
struct FloodedHub {
  static constexpr int64_t kStep = 10;
  InProcess s;
  HalfOpenConnects flood;
  int per_second;
  double owed = 0;
  int64_t flooded_ms = 0;
  explicit FloodedHub(const ConnectFlood& f)
      : s([&](HubOptions& o) {
          if (f.max_peers) o.max_peers = f.max_peers;
        }),
        flood("127.0.3.1", s.port(), 1),
        per_second(f.per_second) {
    flood.fresh = f.forged;
    for (int a = 0; !f.forged && a < f.addresses; ++a) flood.sources.push_back(0x7F000301u + uint32_t(a));
  }
  // One step of the hub's clock: the flood's share of it, the server's
  // socket read after every 64 so that it holds them all, then the rest.
  void step(const std::function<void()>& also = nullptr) {
    s.t += kStep;
    flooded_ms += kStep;
    owed += double(per_second) * kStep / 1000;
    for (; owed >= 1; owed -= std::floor(std::min(owed, 64.0))) {
      flood.send(int(std::min(owed, 64.0)));
      s.hub->service(0);
    }
    s.hub->service(0);
    if (also) also();
  }
  // Connects a second the gate read.
  double rate() const { return double(s.hub->connects_screened()) * 1000 / double(flooded_ms); }
};

// A client 200 ms away (a delay line of 100 ms each way on the hub's
// clock) that answers cookies as the launcher does connects `tries` times,
// one after another, while the flood goes on. Every try is welcomed within
// three round trips and a little: a cookie's when the server asks for it,
// the handshake's and the hello's. Under the forged flood, a client that
// knows nothing of cookies hears only cookies (one that came before stays),
// and the launcher's own backend connects again with its cookie by itself.
void far_client_under_a_connect_flood(const ConnectFlood& f) {
  constexpr int64_t kRtt = 200;
  FloodedHub h(f);
  InProcess& s = h.s;
  std::unique_ptr<HostilePeers> older_before;
  if (f.forged) {
    older_before = std::make_unique<HostilePeers>("127.0.0.4", s.port(), 1);
    older_before->use_cookies = false;
    join(s, *older_before, {"Older"});
  }
  auto step = [&](const std::function<void()>& also) {
    h.step([&] {
      if (older_before) older_before->drain();
      if (also) also();
    });
  };
  // A little flood first, so that it holds what it can.
  for (int i = 0; i < 30; ++i) step(nullptr);
  // A line of its own for each try: a fresh client, a fresh port.
  std::vector<std::unique_ptr<DelayLine>> lines;
  auto move_lines = [&] {
    for (auto& l : lines) l->step();
  };
  int welcomed = 0;
  int64_t slowest = 0;
  for (int k = 0; k < f.tries; ++k) {
    lines.push_back(std::make_unique<DelayLine>("127.0.0.2", s.port(), kRtt / 2, &s.t));
    HostilePeers far("127.0.0.1", lines.back()->port(), 1);
    auto& o = far.peers[0];
    bool said = false;
    // What the line hands the client is answered at once, at the same time.
    auto far_step = [&] {
      move_lines();
      far.drain();
      if (o.connected && !said) {
        far.send(0, hello_message("Far"));
        said = true;
      }
      far.flush();
      move_lines();
    };
    const int64_t t0 = s.t;
    while (o.count(kSWelcome) == 0 && !o.disconnected && s.t - t0 < 5000) step(far_step);
    welcomed += o.count(kSWelcome) == 1;
    slowest = std::max(slowest, s.t - t0);
    far.disconnect_all();
    far.flush();
  }
  // The goodbyes come through the lines.
  for (int i = 0; i < 25; ++i) {
    s.t += h.kStep;
    s.hub->service(0);
    move_lines();
  }
  const double rate = h.rate();
  std::printf("    %d of %d tries welcomed, the slowest after %lld ms of the hub's clock; %.0f connects a second "
              "reached the gate, %llu answered with a cookie\n",
              welcomed, f.tries, (long long)slowest, rate, (unsigned long long)s.hub->cookies_sent());
  EXPECT_EQ(welcomed, f.tries) << "tries of the client 200 ms away welcomed";
  EXPECT_LE(slowest, 3 * kRtt + 100) << "ms of the hub's clock to the slowest welcome";
  EXPECT_GE(rate, 0.9 * f.per_second) << "connects a second the gate read";
  EXPECT_EQ(s.hub->connections(), f.forged ? 1 : 0) << "connections held besides the older client's";
  if (!f.forged) return;
  EXPECT_FALSE(older_before->peers[0].disconnected) << "the older client that came before was cut";
  // The hub's clock holds still from here: the flood's handshakes stay.
  HostilePeers older("127.0.0.5", s.port(), 1);
  older.use_cookies = false;
  NetTestClient launcher("127.0.0.1:" + std::to_string(s.port()));
  launcher.t->connect(launcher.u());
  ASSERT_TRUE(s.pump({&older}, [&] { return launcher.t->is_connected(launcher.u()) && older.peers[0].cookies > 0; }, 10,
                     [&] { launcher.t->pump(launcher.u()); }))
      << launcher.error();
  std::printf("    the launcher's backend: welcomed; a client without cookies: %d cookies heard, %s\n",
              older.peers[0].cookies, older.peers[0].connected ? "connected" : "not connected");
  EXPECT_FALSE(older.peers[0].connected) << "a connect without a cookie got a handshake under the forged flood";
}

// The game's match link, 200 ms from a hub of 64 connections that 1,000
// connects a second from forged addresses flood: it connects again with the
// hub's cookie by itself, and the hub hears its hello (and refuses its
// made-up ticket, as it would only to a link it let in) within three round
// trips and a little.
TEST(NetLimits, TheGamesMatchLinkGetsInUnderAForgedConnectFlood) {
  const std::vector<uint8_t> rom = read_file(test_rom("netplay_pads.sfc"));
  ASSERT_EQ(rom.size(), 0x8000u) << "the test ROM netplay_pads.sfc is missing";
  uint8_t sha[32];
  ASSERT_TRUE(netplay_fake::make_machine(rom, sha));
  FloodedHub h({64, 1, 1000, true, 1});
  for (int i = 0; i < 30; ++i) h.step();
  ASSERT_GT(h.s.hub->cookies_sent(), 0u) << "the flood put the hub under no pressure";
  DelayLine line("127.0.0.2", h.s.port(), 100, &h.s.t);
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.local_slot = 1;
  c.slot_count = 2;
  c.input_delay = 2;
  c.transport = 0;
  c.session_id = 9;
  std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", line.port());
  snes_netplay_set_rom_sha256(sha);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_netplay_start(&c), 0) << snes_netplay_error_code();
  const int64_t t0 = h.s.t;
  while (!*snes_netplay_error_code() && h.s.t - t0 < 5000)
    h.step([&] {
      line.step();
      snes_netplay_pump();
      line.step();
    });
  const std::string log = testing::internal::GetCapturedStderr();
  std::printf("    after %lld ms of the hub's clock: %s\n", (long long)(h.s.t - t0), snes_netplay_error_code());
  EXPECT_NE(log.find("(netplay_start_failed: unknown session)"), std::string::npos) << log;
  EXPECT_LE(h.s.t - t0, 3 * 200 + 100) << "ms of the hub's clock to the hub's answer";
  snes_netplay_shutdown();
}

// ---- matches at a full server ----
namespace wire = snes_net_wire;

// A match's ticket as a lobby link got it (empty session: none yet).
struct Launch {
  uint32_t session = 0;
  uint8_t slot = 0, count = 0, delay = 0, rollback = 0;
  uint8_t ticket[wire::kTicketBytes] = {};
};
Launch launch_of(const HostilePeers::One& o) {
  Launch l;
  for (auto& g : o.got)
    if (!g.empty() && g[0] == kSLaunch) {
      Reader rd(g.data(), g.size());
      l.session = rd.u32();
      l.slot = uint8_t(rd.u8());
      l.count = uint8_t(rd.u8());
      rd.bytes(l.ticket, sizeof l.ticket);
      l.delay = uint8_t(rd.u8());
      l.rollback = uint8_t(rd.u8());
    }
  return l;
}
std::vector<uint8_t> match_hello(const Launch& l) {
  wire::Hello h{};
  h.type = wire::kHello;
  h.version = wire::kVersion;
  h.slot = l.slot;
  h.slot_count = l.count;
  h.session_id = l.session;
  std::memcpy(h.ticket, l.ticket, sizeof h.ticket);
  std::memset(h.rom_sha256, 7, sizeof h.rom_sha256);
  std::strcpy(h.build_id, "limits");
  h.input_delay = l.delay;
  h.flags = l.rollback;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
  return std::vector<uint8_t>(b, b + sizeof h);
}
std::vector<uint8_t> match_input(uint8_t slot, uint32_t frame) {
  std::vector<uint8_t> p(wire::input_packet_bytes(1));
  wire::InputHeader h{wire::kInput, slot, 1, 0, frame, 0};
  std::memcpy(p.data(), &h, sizeof h);
  return p;
}
uint8_t bye_reason(const HostilePeers::One& o) {
  for (auto& g : o.got)
    if (g.size() >= 2 && g[0] == wire::kBye) return g[1];
  return 0;
}

// Host link `h` of `hp` opens a room, guest link `g` of `gp` joins it, the
// host starts: both hold tickets.
void start_room(InProcess& s, HostilePeers& hp, size_t h, HostilePeers& gp, size_t g) {
  Writer create(kCCreate);
  create.str("Match").str("").u8(2).u8(1).u8(2).u8(8);
  hp.send(h, create.b);
  hp.flush();
  ASSERT_TRUE(s.pump({&hp}, [&] { return !room_id_of(hp.peers[h]).empty(); }));
  gp.send(g, join_message(room_id_of(hp.peers[h]), ""));
  gp.flush();
  ASSERT_TRUE(s.pump({&gp}, [&] { return gp.peers[g].count(kSRoom) > 0; }));
  hp.send(h, {kCStart});
  hp.flush();
  ASSERT_TRUE(s.pump({&hp, &gp}, [&] { return launch_of(hp.peers[h]).session && launch_of(gp.peers[g]).session; }));
}

// Services the hub and drains every host (none waits) until done(); false
// after 20 s of wall time.
bool spin(InProcess& s, const std::vector<HostilePeers*>& hosts, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    s.hub->service(0);
    for (HostilePeers* h : hosts) h->drain();
    if (done()) return true;
  } while (std::chrono::steady_clock::now() < end);
  return done();
}

// A server of 64 connections: an honest address's three lobby links that
// speak now and then, two players in a match (a lobby link silent since the
// start and a match link sending input, each), and 57 one-link addresses
// silent since their hello. 61 s on, 60 fresh addresses knock: 57 take the
// silent links' places, 3 are refused, and no link that spoke in the last
// minute, nor a player's, is cut.
void fresh_addresses_at_a_full_server() {
  InProcess s([](HubOptions& o) { o.max_peers = 64; });
  HostilePeers honest("127.0.4.1", s.port(), 3), host("127.0.4.2", s.port(), 1), guest("127.0.4.3", s.port(), 1);
  join(s, honest, {"Honest0", "Honest1", "Honest2"});
  join(s, host, {"Host"});
  join(s, guest, {"Guest"});
  start_room(s, host, 0, guest, 0);
  HostilePeers host_match("127.0.4.2", s.port(), 1), guest_match("127.0.4.3", s.port(), 1);
  const Launch hl = launch_of(host.peers[0]), gl = launch_of(guest.peers[0]);
  for (auto* m : {&host_match, &guest_match}) ASSERT_TRUE(s.pump({m}, [&] { return m->peers[0].connected; }));
  host_match.send(0, match_hello(hl));
  guest_match.send(0, match_hello(gl));
  host_match.flush();
  guest_match.flush();
  ASSERT_TRUE(s.pump({&host_match, &guest_match}, [&] {
    return host_match.peers[0].count(wire::kWelcome) && guest_match.peers[0].count(wire::kWelcome);
  }));
  std::vector<std::unique_ptr<HostilePeers>> silent, fresh;
  for (int a = 0; a < 57; ++a) {
    silent.push_back(std::make_unique<HostilePeers>("127.0.5." + std::to_string(a + 1), s.port(), 1));
    join(s, *silent.back(), {"Silent" + std::to_string(a)});
  }
  ASSERT_EQ(s.hub->connections(), 64);
  std::vector<HostilePeers*> all = {&honest, &host, &guest, &host_match, &guest_match};
  for (auto& p : silent) all.push_back(p.get());
  // Two steps of 30.5 s; the honest links and the match links speak in each.
  for (uint32_t step = 1; step <= 2; ++step) {
    s.t += 30500;
    const size_t lists = honest.peers[0].count(kSList) + honest.peers[1].count(kSList) + honest.peers[2].count(kSList);
    for (size_t i = 0; i < 3; ++i) honest.send(i, {kCList});
    honest.flush();
    const size_t in_h = host_match.peers[0].count(wire::kInput), in_g = guest_match.peers[0].count(wire::kInput);
    host_match.send(0, match_input(hl.slot, step), true, wire::kChannelInput);
    guest_match.send(0, match_input(gl.slot, step), true, wire::kChannelInput);
    host_match.flush();
    guest_match.flush();
    ASSERT_TRUE(spin(s, all, [&] {
      return honest.peers[0].count(kSList) + honest.peers[1].count(kSList) + honest.peers[2].count(kSList) == lists + 3 &&
             host_match.peers[0].count(wire::kInput) > in_h && guest_match.peers[0].count(wire::kInput) > in_g;
    }));
  }
  for (int a = 0; a < 60; ++a) {
    fresh.push_back(std::make_unique<HostilePeers>("127.0.6." + std::to_string(a + 1), s.port(), 1));
    all.push_back(fresh.back().get());
  }
  std::vector<bool> said(fresh.size(), false);
  auto settled = [&] {
    size_t done = 0;
    for (size_t k = 0; k < fresh.size(); ++k) {
      auto& o = fresh[k]->peers[0];
      if (o.connected && !o.disconnected && !said[k]) {
        fresh[k]->send(0, hello_message("Fresh" + std::to_string(k)));
        fresh[k]->flush();
        said[k] = true;
      }
      done += o.disconnected || o.count(kSWelcome) == 1;
    }
    return done == fresh.size();
  };
  ASSERT_TRUE(spin(s, all, settled));
  s.settle({}, 20);
  for (HostilePeers* h : all) h->drain();
  size_t welcomed = 0, refused = 0, cut = 0;
  for (auto& f : fresh) {
    welcomed += f->peers[0].count(kSWelcome) == 1 && !f->peers[0].disconnected;
    refused += f->peers[0].disconnected && f->peers[0].disconnect_data == kDropServerFull;
  }
  for (auto& p : silent) cut += p->peers[0].disconnected && p->peers[0].disconnect_data == kDropServerFull;
  std::printf("    %zu fresh addresses welcomed, %zu refused; %zu silent links cut; honest links live: %d; players: %d\n",
              welcomed, refused, cut, honest.live(), host.live() + guest.live() + host_match.live() + guest_match.live());
  EXPECT_EQ(honest.live(), 3) << "links that spoke in the last minute were cut";
  EXPECT_EQ(host.live() + guest.live(), 2) << "lobby links of players in a match were cut";
  EXPECT_EQ(host_match.live() + guest_match.live(), 2) << "match links were cut";
  EXPECT_EQ(cut, 57u) << "links silent for a minute gave their places";
  EXPECT_EQ(welcomed, 57u);
  EXPECT_EQ(refused, 3u);
  EXPECT_EQ(s.hub->connections(), 64);
}

// Two lobby links of one address (at most 3 connections each) start a
// match; its tickets are used from another address. The first match link
// counts against the tickets' address and fills it, the second is refused;
// the first, silent after its hello, goes after a minute of the hub's clock,
// and its place at the tickets' address is free again.
void tickets_used_from_elsewhere() {
  InProcess s([](HubOptions& o) { o.max_per_address = 3; });
  HostilePeers owners("127.0.7.1", s.port(), 2), elsewhere("127.0.7.2", s.port(), 2);
  join(s, owners, {"Owner", "Friend"});
  start_room(s, owners, 0, owners, 1);
  ASSERT_TRUE(s.pump({&elsewhere}, [&] { return elsewhere.all([](auto& o) { return o.connected; }); }));
  elsewhere.send(0, match_hello(launch_of(owners.peers[0])));
  elsewhere.flush();
  ASSERT_TRUE(s.pump({&elsewhere, &owners}, [&] { return elsewhere.peers[0].count(wire::kWelcome) == 1; }));
  elsewhere.send(1, match_hello(launch_of(owners.peers[1])));
  elsewhere.flush();
  ASSERT_TRUE(s.pump({&elsewhere, &owners}, [&] {
    return elsewhere.peers[1].count(wire::kWelcome) + elsewhere.peers[1].count(wire::kBye) > 0;
  }));
  EXPECT_EQ(elsewhere.peers[1].count(wire::kWelcome), 0u) << "tickets of an address held more than it may";
  EXPECT_EQ(bye_reason(elsewhere.peers[1]), wire::kReasonBadTicket);
  HostilePeers more("127.0.7.1", s.port(), 1);
  ASSERT_TRUE(s.pump({&more, &owners, &elsewhere}, [&] { return more.peers[0].disconnected; }));
  EXPECT_EQ(more.peers[0].disconnect_data, uint32_t(kDropTooManyFromAddress));
  s.t += 59000;
  s.settle({&owners, &elsewhere}, 50);
  EXPECT_FALSE(elsewhere.peers[0].disconnected) << "dropped before a minute of silence";
  s.t += 1000;
  ASSERT_TRUE(s.pump({&owners, &elsewhere}, [&] { return elsewhere.peers[0].disconnected; }))
      << "a match link silent for a minute stayed";
  EXPECT_EQ(elsewhere.peers[0].disconnect_data, uint32_t(kDropIdle));
  HostilePeers again("127.0.7.1", s.port(), 1);
  join(s, again, {"Again"});
}

// The sentence and code of the last error `o` got at or after `from`.
std::pair<std::string, std::string> last_error(const HostilePeers::One& o, size_t from = 0) {
  for (size_t i = o.got.size(); i-- > from;)
    if (!o.got[i].empty() && o.got[i][0] == kSError) {
      Reader rd(o.got[i].data(), o.got[i].size());
      std::string code = rd.str(kMaxCode);
      return {code, rd.str(kMaxSentence)};
    }
  return {};
}

// The name of `o`'s sign-in answer at or after `from` ("" before one).
std::string signed_in_name(const HostilePeers::One& o, size_t from) {
  for (size_t i = from; i < o.got.size(); ++i)
    if (!o.got[i].empty() && o.got[i][0] == kSSignedIn) {
      Reader rd(o.got[i].data(), o.got[i].size());
      rd.str(kMaxAccountId);
      return rd.str(kMaxName);
    }
  return "";
}

// Account Alice signs in while a guest holds her name, first "alice", then
// (on another link, once she has gone) " ALICE ": each time she gets it and
// the guest is renamed and told why. Without that, one address holding
// sixteen names kept sixteen owners out.
void guests_holding_an_accounts_name() {
  TempDir dir;
  InProcess s([&](HubOptions& o) { o.data_dir = dir.path(); });
  const uint8_t seed[kAccountKeyBytes] = {77};
  const std::string id = registered(s, "127.0.0.5", "Alice", seed);
  ASSERT_FALSE(id.empty());
  for (const char* held : {"alice", " ALICE "}) {
    SCOPED_TRACE(held);
    HostilePeers guest("127.0.0.2", s.port(), 1), owner("127.0.0.3", s.port(), 1);
    join(s, guest, {held});
    join(s, owner, {"Owner"});
    const size_t from = owner.peers[0].got.size();
    owner.send(0, signin_message_for(owner.peers[0], id, seed));
    owner.flush();
    ASSERT_TRUE(s.pump({&owner, &guest}, [&] {
      return owner.peers[0].count(kSSignedIn) + owner.peers[0].count(kSSignInFailed) > 0 &&
             !last_error(guest.peers[0]).first.empty();
    })) << "no sign-in answer or no notice to the guest";
    std::printf("    %s held by a guest: the owner signs in as \"%s\"; the guest hears %s: %s\n", held,
                signed_in_name(owner.peers[0], from).c_str(), last_error(guest.peers[0]).first.c_str(),
                last_error(guest.peers[0]).second.c_str());
    EXPECT_EQ(signed_in_name(owner.peers[0], from), "Alice");
    EXPECT_EQ(last_error(guest.peers[0]).first, "name_claimed");
    EXPECT_EQ(last_error(guest.peers[0]).second,
              "Alice signed in: the name belongs to their account. You are Player now; please pick another name.");
    EXPECT_TRUE(last_error(owner.peers[0], from).first.empty()) << "the owner was asked for another name";
    // The player list shows the owner as Alice, the guest renamed.
    s.t += 1000;
    ASSERT_TRUE(s.pump({&owner, &guest}, [&] {
      const auto& got = owner.peers[0].got;
      for (size_t i = got.size(); i-- > from;)
        if (got[i][0] == kSPlayers) {
          auto names = player_list_names(got[i]);
          std::sort(names.begin(), names.end());
          return names == std::vector<std::string>{"Alice", "Player"};
        }
      return false;
    }));
    leave(s, owner);
    leave(s, guest);
  }
}

// An account whose stored name a later deny list refuses signs in, is asked
// for another name, and keeps the one it picks.
void a_stored_name_the_deny_list_refuses() {
  TempDir dir;
  const uint8_t seed[kAccountKeyBytes] = {78};
  std::string id;
  {
    InProcess before([&](HubOptions& o) { o.data_dir = dir.path(); });
    id = registered(before, "127.0.0.5", "Mallory", seed);
  }
  ASSERT_FALSE(id.empty());
  InProcess s([&](HubOptions& o) {
    o.data_dir = dir.path();
    o.deny_names = {"MALLORY"};
  });
  HostilePeers p("127.0.0.2", s.port(), 1);
  join(s, p, {"Visitor"});
  auto& o = p.peers[0];
  const size_t from = o.got.size();
  p.send(0, signin_message_for(o, id, seed));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return o.count(kSSignedIn) + o.count(kSSignInFailed) > 0 && !last_error(o).first.empty(); }))
      << "no sign-in, or not asked for another name";
  std::printf("    a denied stored name: signed in as \"%s\", asked: %s\n", signed_in_name(o, from).c_str(),
              last_error(o, from).second.c_str());
  EXPECT_EQ(signed_in_name(o, from), "Visitor");
  EXPECT_EQ(last_error(o, from), std::make_pair(std::string("name_rejected"),
                                                std::string("That name can't be used. Please pick another one.")));
  Writer w(kCSetName);
  w.str("Marlow");
  p.send(0, w.b);
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return oks(o, kCSetName) == 1; }));
  leave(s, p);
  // The store keeps the new name: the next sign-in is asked nothing.
  HostilePeers again("127.0.0.2", s.port(), 1);
  join(s, again, {"Visitor"});
  const size_t later = again.peers[0].got.size();
  again.send(0, signin_message_for(again.peers[0], id, seed));
  again.flush();
  ASSERT_TRUE(s.pump({&again}, [&] { return again.peers[0].count(kSSignedIn) == 1; }));
  EXPECT_EQ(signed_in_name(again.peers[0], later), "Marlow");
}

// The sentence of `o`'s last refused sign-in or registration ("" when none).
std::string signin_refusal(const HostilePeers::One& o) {
  for (size_t i = o.got.size(); i-- > 0;)
    if (!o.got[i].empty() && o.got[i][0] == kSSignInFailed)
      return Reader(o.got[i].data(), o.got[i].size()).str(kMaxSentence);
  return "";
}

// Sets the name of link 0 of `p`: the answer's error code ("" when taken).
std::string rename_to(InProcess& s, HostilePeers& p, const std::string& name) {
  auto& o = p.peers[0];
  const size_t from = o.got.size(), oks_before = oks(o, kCSetName);
  Writer w(kCSetName);
  w.str(name);
  p.send(0, w.b);
  p.flush();
  EXPECT_TRUE(s.pump({&p}, [&] { return oks(o, kCSetName) > oks_before || !last_error(o, from).first.empty(); }))
      << "no answer to a rename to " << name;
  return last_error(o, from).first;
}

// As python's sqlite3 reads the store: each account's id and name, then how
// many names hold their key and whether two of those fold alike (NFKC, case
// folded), then the columns of the unique index that keeps them apart.
std::string stored_and_held(const std::string& store) {
  return run_python("import sqlite3, sys, unicodedata\n"
                    "db = sqlite3.connect(sys.argv[1])\n"
                    "for i, n in db.execute('SELECT id, name FROM accounts ORDER BY id'):\n"
                    "    print(i, ascii(n))\n"
                    "held = [unicodedata.normalize('NFKC', n).casefold() for (n,) in db.execute("
                    "'SELECT a.name FROM accounts a JOIN account_names k ON k.id = a.id '"
                    "'WHERE k.name_key IS NOT NULL')]\n"
                    "print(len(held), len(set(held)) == len(held))\n"
                    "print([[c[2] for c in db.execute('PRAGMA index_info(%s)' % i[1])] for i in "
                    "db.execute('PRAGMA index_list(account_names)') if i[2] and i[3] == 'u'])\n",
                    {store});
}

// Account Alice is offline; a stranger registers her name as others would
// write it, each refused with a sentence, and Alice then signs in as Alice.
// A stranger's account "alice" signed in first would leave Alice only her
// link's name.
void a_second_account_named_alice() {
  TempDir dir;
  InProcess s([&](HubOptions& o) { o.data_dir = dir.path(); });
  const uint8_t seed[kAccountKeyBytes] = {79}, stranger_seed[kAccountKeyBytes] = {80};
  const std::string id = registered(s, "127.0.0.5", "Alice", seed);
  ASSERT_FALSE(id.empty());
  HostilePeers stranger("127.0.0.2", s.port(), 1);
  join(s, stranger, {"Signer"});
  auto& o = stranger.peers[0];
  for (const std::string& name :
       {std::string("alice"), std::string("ALICE"), std::string("\xEF\xBC\xA1lice"), std::string(" Alice ")}) {
    SCOPED_TRACE(name);
    s.t += 30000;  // the pace of registrations a connection has
    const size_t refused = o.count(kSSignInFailed);
    stranger.send(0, register_message_for(o, name, stranger_seed));
    stranger.flush();
    ASSERT_TRUE(s.pump({&stranger}, [&] { return o.count(kSSignInFailed) > refused || o.count(kSSignedIn) > 0; }));
    EXPECT_EQ(o.count(kSSignedIn), 0u) << "registered";
    EXPECT_EQ(signin_refusal(o), "An account with that name already exists. Please pick another one.");
  }
  HostilePeers owner("127.0.0.3", s.port(), 1);
  join(s, owner, {"Owner"});
  owner.send(0, signin_message_for(owner.peers[0], id, seed));
  owner.flush();
  auto& a = owner.peers[0];
  ASSERT_TRUE(s.pump({&owner}, [&] { return a.count(kSSignedIn) + a.count(kSSignInFailed) > 0; }));
  std::printf("    a stranger's registrations refused: %s; the owner signs in as \"%s\"\n", signin_refusal(o).c_str(),
              signed_in_name(owner.peers[0], 0).c_str());
  EXPECT_EQ(signed_in_name(owner.peers[0], 0), "Alice");
  EXPECT_EQ(owner.peers[0].errors(), std::vector<std::string>{});
  EXPECT_EQ(stored_and_held(dir.file(kStoreFile)), id + " 'Alice'\n1 True\n[['name_key']]\n");
}

// A stranger registers "Bob" (its link first named as given here) and signs
// out: the link gives the name back, to the name it had when that is
// another, else to "Player" with a sentence, and guest Bob takes the name.
// A link keeping "Bob" after its sign-out would refuse guest Bob for good.
void signing_out_leaves_the_name() {
  struct Case {
    const char* before;  // the stranger's name before it registers
    const char* after;   // its name once it signed out
    bool told;
  };
  for (const Case& c : {Case{"Stranger", "Stranger", false}, Case{"bob", "Player", true}}) {
    SCOPED_TRACE(c.before);
    InProcess s;
    const uint8_t seed[kAccountKeyBytes] = {81};
    HostilePeers stranger("127.0.0.2", s.port(), 1), bob("127.0.0.3", s.port(), 1);
    join(s, stranger, {c.before});
    join(s, bob, {"Guest"});
    auto& o = stranger.peers[0];
    stranger.send(0, register_message_for(o, "Bob", seed));
    stranger.flush();
    ASSERT_TRUE(s.pump({&stranger}, [&] { return o.count(kSSignedIn) == 1; }));
    const size_t from = o.got.size();
    stranger.send(0, bare(kCSignOut));
    // The list's answer comes after the sign-out's.
    stranger.send(0, bare(kCList));
    stranger.flush();
    ASSERT_TRUE(s.pump({&stranger}, [&] { return o.count(kSList) == 1; }));
    EXPECT_EQ(rename_to(s, bob, "Bob"), "") << "guest Bob refused the name";
    s.t += 1000;
    ASSERT_TRUE(s.pump({&stranger, &bob}, [&] {
      for (size_t i = o.got.size(); i-- > from;)
        if (o.got[i][0] == kSPlayers) {
          auto names = player_list_names(o.got[i]);
          std::sort(names.begin(), names.end());
          std::vector<std::string> want = {"Bob", c.after};
          std::sort(want.begin(), want.end());
          return names == want;
        }
      return false;
    })) << "the list does not show guest Bob and the stranger as " << c.after;
    const auto told = last_error(o, from);
    std::printf("    a stranger first named %s signed out: %s%s%s\n", c.before, c.after,
                told.first.empty() ? "" : ", told: ", told.second.c_str());
    if (c.told)
      EXPECT_EQ(told, std::make_pair(std::string("name_released"),
                                     std::string("You signed out: the name Bob stays with its account. You are Player "
                                                 "now.")));
    else
      EXPECT_EQ(told.first, "");
  }
}

// A store of an earlier server holding accounts whose names compare equal
// (made on the days given; one from before the store kept dates): at the
// start the oldest of each name keeps it and the unique index holds; the
// others sign in under their link's name and are asked for another, which
// the store then keeps, and nothing is lost.
void an_old_store_with_names_alike() {
  struct Old {
    const char* id;
    const char* name;
    int made;  // -1: no date
    const char* signs_in_as;
  };
  const std::vector<Old> olds = {
      {"00000000000000a1", "Alice", 200, "Visitor"},
      {"00000000000000a2", "alice", 100, "alice"},
      {"00000000000000a3", "\xEF\xBC\xA1lice", 300, "Visitor"},
      {"00000000000000b1", "bob", 50, "Visitor"},
      {"00000000000000b2", "Bob", -1, "Bob"},
  };
  TempDir dir;
  const std::string data = dir.file("data");
  std::string err;
  ASSERT_TRUE(make_store(data, &err)) << err;
  // The layout an earlier server left: no keys beside the names.
  std::string rows;
  for (const Old& a : olds) {
    const uint8_t seed[kAccountKeyBytes] = {uint8_t(a.id[14]), uint8_t(a.id[15])};
    uint8_t pub[kAccountKeyBytes];
    account_public_key(seed, pub);
    std::string hex;
    for (uint8_t b : pub) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    rows += std::string(a.id) + " " + hex + " " + std::to_string(a.made) + "\n";
  }
  run_python("import sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1])\n"
             "with db:\n"
             "    for t in ('follow', 'added', 'renamed'):\n"
             "        db.execute('DROP TRIGGER IF EXISTS account_names_' + t)\n"
             "    db.execute('DROP TABLE IF EXISTS account_names')\n"
             "    for line, name in zip(sys.argv[2].splitlines(), sys.argv[3:]):\n"
             "        i, k, made = line.split()\n"
             "        db.execute('INSERT INTO accounts VALUES(?, ?, ?)', (i, bytes.fromhex(k), name))\n"
             "        if int(made) >= 0:\n"
             "            db.execute('INSERT INTO account_days(id, made) VALUES(?, ?)', (i, int(made)))\n",
             {data + "/" + kStoreFile, rows, olds[0].name, olds[1].name, olds[2].name, olds[3].name, olds[4].name});
  InProcess s([&](HubOptions& o) { o.data_dir = data; });
  for (const Old& a : olds) {
    SCOPED_TRACE(a.id);
    const uint8_t seed[kAccountKeyBytes] = {uint8_t(a.id[14]), uint8_t(a.id[15])};
    HostilePeers p("127.0.0.2", s.port(), 1);
    join(s, p, {"Visitor"});
    auto& o = p.peers[0];
    p.send(0, signin_message_for(o, a.id, seed));
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] { return o.count(kSSignedIn) + o.count(kSSignInFailed) > 0; }));
    s.settle({&p}, 20);
    EXPECT_EQ(signed_in_name(o, 0), a.signs_in_as);
    const bool asked = std::string(a.signs_in_as) == "Visitor";
    const std::pair<std::string, std::string> none, taken = {
        "name_rejected", "An account with that name already exists. Please pick another one."};
    EXPECT_EQ(last_error(o), asked ? taken : none);
    // One asked picks a name another account has, then one of its own.
    if (asked) {
      EXPECT_EQ(rename_to(s, p, "ALICE"), "name_rejected");
      EXPECT_EQ(rename_to(s, p, std::string("Renamed ") + a.id), "");
    }
    leave(s, p);
  }
  EXPECT_EQ(stored_and_held(data + "/" + kStoreFile),
            "00000000000000a1 'Renamed 00000000000000a1'\n"
            "00000000000000a2 'alice'\n"
            "00000000000000a3 'Renamed 00000000000000a3'\n"
            "00000000000000b1 'Renamed 00000000000000b1'\n"
            "00000000000000b2 'Bob'\n"
            "5 True\n[['name_key']]\n");
}

// Opens a room on link k of `p` offering a package of `size` bytes; its id.
std::string room_offering(InProcess& s, HostilePeers& p, size_t k, uint32_t size) {
  const size_t from = p.peers[k].got.size();
  open_room_offering(p, k, "Packages " + std::to_string(k), 8, std::string(64, 'a'), size, "big.pkg@1.0/f\n");
  p.flush();
  std::string room;
  EXPECT_TRUE(s.pump({&p}, [&] {
    for (size_t i = from; i < p.peers[k].got.size() && room.empty(); ++i)
      if (p.peers[k].got[i][0] == kSRoom) room = Reader(p.peers[k].got[i].data(), p.peers[k].got[i].size()).str(kMaxRoomId);
    return !room.empty();
  }));
  return room;
}

// Link k of `p` joins `room` and asks for its package.
void ask_for_package(InProcess& s, HostilePeers& p, size_t k, const std::string& room) {
  p.send(k, join_message(room, ""));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.peers[k].count(kSModsPlan) > 0; }));
  Writer get(kCModGet);
  get.u32(1).str("big.pkg").str("1.0");
  p.send(k, get.b);
  p.flush();
}

// Rooms of the relay rows, each a host and a guest asking for its package of
// `size` bytes: room a's host on `host_net` + (a + 1), its guest on
// `guest_net` + (a + 1) (the same net: one address). step() drains the hosts
// and lets them send (unless `silent`), and drains the guests when asked to.
struct PackageRooms {
  std::vector<std::unique_ptr<HostilePeers>> hosts, guests;
  std::vector<std::unique_ptr<PackageHost>> senders;
  PackageRooms(InProcess& s, int rooms, const std::string& host_net, const std::string& guest_net, uint32_t size,
               bool silent) {
    for (int a = 0; a < rooms; ++a) {
      const std::string n = std::to_string(a + 1);
      hosts.push_back(std::make_unique<HostilePeers>(host_net + n, s.port(), 1));
      guests.push_back(std::make_unique<HostilePeers>(guest_net + n, s.port(), 1));
      join(s, *hosts.back(), {"Host" + n});
      join(s, *guests.back(), {"Guest" + n});
      senders.push_back(std::make_unique<PackageHost>(PackageHost{*hosts.back(), 0, size, silent}));
      ask_for_package(s, *guests.back(), 0, room_offering(s, *hosts.back(), 0, size));
    }
  }
  void step(bool guests_read) {
    for (size_t a = 0; a < hosts.size(); ++a) {
      hosts[a]->drain();
      senders[a]->step();
      if (guests_read) guests[a]->drain();
    }
  }
};

// The sentence of `o`'s last refused transfer ("" when none).
std::string refusal(const HostilePeers::One& o) {
  for (size_t i = o.got.size(); i-- > 0;)
    if (!o.got[i].empty() && o.got[i][0] == kSModRefused) {
      Reader rd(o.got[i].data(), o.got[i].size());
      rd.u32();
      return rd.str(kMaxSentence);
    }
  return "";
}

// The honest host (127.0.0.3) and guest (127.0.0.4) of the relay rows, the
// host's room offering `size` bytes. step() drains both and lets the host
// send; once ask() was called it notes when, on the hub's clock, the first
// chunk and the whole package came (-1: not yet).
struct HonestTransfer {
  InProcess& s;
  HostilePeers host, guest;
  PackageHost sender;
  std::string room;
  int64_t asked = -1, first = -1, whole = -1;
  HonestTransfer(InProcess& hub, uint32_t size)
      : s(hub), host("127.0.0.3", hub.port(), 1), guest("127.0.0.4", hub.port(), 1), sender{host, 0, size, false} {
    join(s, host, {"Honest host"});
    join(s, guest, {"Honest guest"});
    room = room_offering(s, host, 0, size);
  }
  void ask() {
    ask_for_package(s, guest, 0, room);
    asked = s.t;
  }
  size_t bytes() const { return package_bytes(guest.peers[0]); }
  void step() {
    host.drain();
    sender.step();
    guest.drain();
    if (asked < 0) return;
    if (bytes() > 0 && first < 0) first = s.t - asked;
    if (bytes() >= sender.size && whole < 0) whole = s.t - asked;
  }
};

// One address holds the relay: its host's room, five of its guests asking
// for a 16 MiB package, the host sending it all (`silent`: never a chunk)
// and the guests reading once a second of the hub's clock. An honest
// transfer of 4 MiB in another room, host and guest of their own, gets its
// first chunk within 2 s and the whole within 10 s of the hub's clock.
void relay_held_by_one_address(bool silent) {
  InProcess s;
  // The host and its guests: one address, a socket each.
  HostilePeers holding("127.0.0.2", s.port(), 1), slow("127.0.0.2", s.port(), 5);
  join(s, holding, {"Holder"});
  join(s, slow, {"Slow1", "Slow2", "Slow3", "Slow4", "Slow5"});
  PackageHost holder{holding, 0, 16u << 20, silent};
  const std::string held_room = room_offering(s, holding, 0, holder.size);
  for (size_t k = 0; k < 5; ++k) ask_for_package(s, slow, k, held_room);
  slow.keep = false;  // the slow guests keep none of it
  HonestTransfer honest(s, 4u << 20);
  // One step: 10 ms of the hub's clock; the slow guests read at each whole second.
  auto step = [&](bool honest_too) {
    const int64_t before = s.t;
    s.t += 10;
    s.hub->service(0);
    holding.drain();
    holder.step();
    if (s.t / 1000 != before / 1000) slow.drain();
    if (honest_too) honest.step();
  };
  // Three seconds for the holder to take what it can.
  for (int i = 0; i < 300; ++i) step(false);
  honest.ask();
  while (honest.whole < 0 && s.t - honest.asked < 15000) step(true);
  std::printf("    honest 4 MiB transfer: first chunk after %lld ms, whole after %lld ms of the hub's clock "
              "(%zu bytes)\n",
              (long long)honest.first, (long long)honest.whole, honest.bytes());
  EXPECT_GE(honest.first, 0) << "no chunk in 15 s";
  EXPECT_LE(honest.first, 2000) << "ms to the first chunk";
  EXPECT_GE(honest.whole, 0) << "not whole in 15 s";
  EXPECT_LE(honest.whole, 10000) << "ms to the whole package";
}

// A relay of 1 MiB, 256 KiB a transfer: four hosts on four addresses, each
// with its guest, answer their guests' requests and never send, which takes
// the whole total in grants (a quarter an address). Those grants are taken back after 3 s of the hub's clock, so an
// honest 512 KiB transfer asked for meanwhile gets its first chunk within
// 3.5 s and the whole within 5 s; the silent hosts' transfers stay open.
void silent_hosts_on_four_addresses() {
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = size_t(256) << 10;
    o.mod_total_limit = size_t(1) << 20;
  });
  PackageRooms silent(s, 4, "127.0.4.", "127.0.4.", 1u << 20, true);
  HonestTransfer honest(s, 512u << 10);
  auto step = [&] {
    s.t += 10;
    s.hub->service(0);
    silent.step(true);
    honest.step();
  };
  // The silent hosts hold every byte of the total in grants but those their
  // guests' links held of the start messages: far less than any grant.
  auto granted = [&] {
    size_t n = 0;
    for (auto& h : silent.senders)
      for (auto& t : h->sending) n += t.granted;
    return n;
  };
  const size_t all_but_starts = (size_t(1) << 20) - 4 * 1024;
  for (int i = 0; i < 100 && granted() < all_but_starts; ++i) step();
  ASSERT_GE(granted(), all_but_starts) << "bytes granted to the silent hosts";
  ASSERT_LE(granted(), size_t(1) << 20) << "bytes granted to the silent hosts";
  honest.ask();
  while (honest.whole < 0 && s.t - honest.asked < 40000) step();
  size_t refused = 0;
  for (auto& g : silent.guests) refused += g->peers[0].count(kSModRefused);
  std::printf("    honest 512 KiB transfer beside four silent hosts: first chunk after %lld ms, whole after %lld ms; "
              "%zu of their transfers ended\n",
              (long long)honest.first, (long long)honest.whole, refused);
  EXPECT_GE(honest.first, 0) << "no chunk in 40 s";
  EXPECT_LE(honest.first, 3500) << "ms to the first chunk";
  EXPECT_GE(honest.whole, 0);
  EXPECT_LE(honest.whole, 5000) << "ms to the whole package";
  EXPECT_EQ(refused, 0u) << "silent hosts' transfers ended before their stall time";
}

// A relay of 256 KiB held by four addresses, each a host and a guest that
// never reads and asks again every 10 s of the hub's clock (each request a
// fresh transfer, so none stalls): an honest transfer waiting for room ends
// after the stall time (30 s) with a sentence that says the relay was busy.
void a_wait_for_room_that_never_ends() {
  constexpr int kStall = 30000;
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = o.mod_total_limit = size_t(256) << 10;
    o.mod_stall_ms = kStall;
  });
  PackageRooms holders(s, 4, "127.0.4.", "127.0.4.", 1u << 20, false);
  HonestTransfer honest(s, 512u << 10);
  uint32_t asks = 1;
  auto step = [&] {
    s.t += 10;
    s.hub->service(0);
    holders.step(false);
    honest.step();
  };
  for (int i = 0; i < 100; ++i) step();
  honest.ask();
  const int64_t asked = s.t;
  std::string why;
  while (why.empty() && s.t - asked < kStall + 10000) {
    step();
    if ((s.t - asked) % 10000 == 0) {
      Writer get(kCModGet);
      get.u32(++asks).str("big.pkg").str("1.0");
      for (auto& never : holders.guests) {
        never->send(0, get.b);
        never->flush();
      }
    }
    why = refusal(honest.guest.peers[0]);
  }
  const int64_t ended = s.t - asked;
  std::printf("    the waiting transfer ended after %lld ms of the hub's clock: %s (%zu bytes came)\n",
              (long long)ended, why.c_str(), honest.bytes());
  EXPECT_EQ(why, "the lobby server's package relay is busy with other downloads; try the download again in a few "
                 "minutes");
  EXPECT_GE(ended, kStall) << "ended before the stall time";
  EXPECT_LE(ended, kStall + 1000);
}

// Rooms of a host and a guest, each on addresses of their own, more than a
// relay of 1 MiB has room for at 256 KiB a share: their hosts send 8 MiB
// each, their guests read for 0.5 s of the hub's clock and then never
// again. Then an honest 512 KiB transfer is whole within 2 s of the hub's
// clock: all shares together stay within the total, so the honest one's
// share is free. Shares of at least 256 KiB each would let the rooms hold
// the whole total and leave the honest transfer nothing.
void rooms_past_the_total(int rooms) {
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = size_t(256) << 10;
    o.mod_total_limit = size_t(1) << 20;
  });
  PackageRooms crowd(s, rooms, "127.0.6.", "127.0.7.", 8u << 20, false);
  for (auto& g : crowd.guests) g->keep = false;
  HonestTransfer honest(s, 512u << 10);
  auto step = [&](bool reading) {
    s.t += 10;
    s.hub->service(0);
    crowd.step(reading);
    honest.step();
  };
  for (int i = 0; i < 100; ++i) step(i < 50);
  size_t sent = 0;
  for (auto& h : crowd.senders)
    for (auto& t : h->sending) sent += t.sent;
  honest.ask();
  while (honest.whole < 0 && s.t - honest.asked < 5000) step(false);
  std::printf("    %d rooms sent %zu bytes, then their guests stopped reading; the honest 512 KiB: first chunk after "
              "%lld ms, whole after %lld ms of the hub's clock\n",
              rooms, sent, (long long)honest.first, (long long)honest.whole);
  EXPECT_GE(honest.first, 0) << "no chunk in 5 s";
  EXPECT_GE(honest.whole, 0) << "not whole in 5 s";
  EXPECT_LE(honest.whole, 2000) << "ms to the whole package";
}

// The package a launcher hosts in the rows below: `bytes` under a digest,
// a folder standing for its files.
struct Hosted {
  std::vector<uint8_t> bytes;
  std::string folder;
} g_hosted;

NetModOps hosting_ops() {
  NetModOps o{};
  o.exempted_packages = [](char* buffer, int size) { return size > 0 ? (buffer[0] = 0, 0) : 0; };
  o.set_cosmetic_allow = [](const char*) {};
  o.effective_set = [](char* b, int n) { return std::snprintf(b, size_t(n), "big.pkg@1.0/f\n"); };
  o.plan_rows = [](NetModPlanRow* rows, int capacity) {
    if (capacity < 1) return 0;
    rows[0] = NetModPlanRow{};
    std::snprintf(rows[0].id, sizeof rows[0].id, "big.pkg");
    std::snprintf(rows[0].version, sizeof rows[0].version, "1.0");
    std::snprintf(rows[0].features, sizeof rows[0].features, "f");
    return 1;
  };
  o.package_digest = [](const char*, const char*, char* b, uint32_t n) {
    return std::snprintf(b, n, "%s", std::string(64, 'a').c_str()) == 64 ? 1 : 0;
  };
  o.package_root = [](const char*, const char*, char* b, uint32_t n) {
    return std::snprintf(b, n, "%s", g_hosted.folder.c_str()) > 0 ? 1 : 0;
  };
  o.export_open = [](const char*, const char*, void** stream, uint32_t* length, char* digest, uint32_t n, char*,
                     uint32_t) {
    *stream = &g_hosted.bytes;
    *length = uint32_t(g_hosted.bytes.size());
    std::snprintf(digest, n, "%s", std::string(64, 'a').c_str());
    return 1;
  };
  o.export_read = read_export_bytes;
  o.export_close = [](void*) {};
  return o;
}

// A launcher's backend hosting a room of eight on the hub of `s` that offers
// g_hosted; its frames run beside the hub's ticks. The room's id.
struct LauncherHost {
  InProcess& s;
  TempDir saves;
  NetModOps ops = hosting_ops();
  VantraLauncherCNetplayCallbacks* t = nullptr;
  explicit LauncherHost(InProcess& hub) : s(hub) {
    BackendConfig c;
    c.server = "127.0.0.1:" + std::to_string(s.port());
    c.saves_dir = saves.path();
    c.mods = &ops;
    t = net_backend_create(c);
    t->set_player_name(t->user_data, "Launcher host");
  }
  ~LauncherHost() { net_backend_destroy(t); }
  LauncherHost(const LauncherHost&) = delete;
  LauncherHost& operator=(const LauncherHost&) = delete;
  void frame() { t->pump(t->user_data); }
  // Opens the room with its plan; the room's id as a guest's list shows it.
  std::string open(HostilePeers& lister) {
    void* u = t->user_data;
    t->connect(u);
    EXPECT_TRUE(s.pump({}, [&] { return t->is_connected(u) != 0; }, 10, [&] { frame(); }));
    VantraLauncherCSettings settings{};
    EXPECT_EQ(t->create_lobby(u, "Launcher room", "", "", &settings, 0, 8), 0);
    EXPECT_TRUE(s.pump({}, [&] { return t->in_room(u) != 0; }, 10, [&] { frame(); }));
    t->lobby_mod_plan_edited(u);
    std::string room;
    EXPECT_TRUE(s.pump({&lister}, [&] {
      const auto& got = lister.peers[0].got;
      for (size_t i = got.size(); i-- > 0 && room.empty();)
        if (got[i][0] == kSList) {
          Reader rd(got[i].data(), got[i].size());
          if (rd.u32() > 0) room = rd.str(kMaxRoomId);
        }
      if (room.empty()) {
        lister.send(0, bare(kCList));
        lister.flush();
      }
      return !room.empty();
    }, 10, [&] { frame(); }));
    return room;
  }
};

// A launcher hosts a room; a guest that reads once a second of the hub's
// clock asks for its 1 MiB package first, a friend next. The relay lets a
// transfer hold 64 KiB, so the slow guest takes about that a second. The
// friend's download is whole before the slow guest has half of its own:
// one slow guest holds no other download of the room. A host serving one
// request at a time would keep the friend waiting for the whole slow one.
void slow_guest_in_a_launchers_room() {
  InProcess s([](HubOptions& o) { o.mod_queue_limit = kMaxModChunk; });
  TempDir dir;
  g_hosted.bytes = std::vector<uint8_t>(size_t(1) << 20, 0x5a);
  g_hosted.folder = dir.path();
  ASSERT_TRUE(write_file(dir.file("data.bin"), g_hosted.bytes.data(), g_hosted.bytes.size()));
  LauncherHost host(s);
  HostilePeers slow("127.0.0.2", s.port(), 1), friend_("127.0.0.3", s.port(), 1);
  join(s, slow, {"Slow"});
  join(s, friend_, {"Friend"});
  const std::string room = host.open(slow);
  ASSERT_FALSE(room.empty());
  ask_for_package(s, slow, 0, room);
  ASSERT_TRUE(s.pump({&slow}, [&] { return package_bytes(slow.peers[0]) > 0; }, 10, [&] { host.frame(); }))
      << "the slow guest's transfer never started";
  ask_for_package(s, friend_, 0, room);
  const size_t size = g_hosted.bytes.size();
  int64_t whole = -1;
  size_t slow_had = 0;
  for (int step = 0; step < 3000 && whole < 0; ++step) {
    s.t += 10;
    s.hub->service(0);
    host.frame();
    friend_.pump([] { return true; }, 0);
    if (s.t % 1000 == 0) slow.drain();
    if (package_bytes(friend_.peers[0]) >= size) {
      whole = step * 10;
      slow_had = package_bytes(slow.peers[0]);
    }
    if (package_bytes(slow.peers[0]) >= size) break;
  }
  std::printf("    the friend's 1 MiB: whole after %lld ms of the hub's clock, the slow guest had %zu bytes then "
              "(%zu now)\n",
              (long long)whole, slow_had, package_bytes(slow.peers[0]));
  EXPECT_GE(whole, 0) << "the friend's download was not whole before the slow guest's";
  EXPECT_LT(slow_had, size / 2) << "bytes the slow guest had when the friend's download was whole";
  EXPECT_EQ(slow.peers[0].count(kSModRefused), 0u) << "the slow guest's transfer ended";
}

// A relay of 64 KiB a transfer with a floor of 16 KiB a second over 10 s:
// a guest that reads once every 10 s of the hub's clock (64 KiB at most) is
// cut at the first look after 10 s of its transfer, and it and the host
// hear why; a friend reading at each tick beside it is whole and never cut.
void a_guest_under_the_floor() {
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = kMaxModChunk;
    o.mod_floor_bytes = 16 << 10;
    o.mod_floor_ms = 10000;
  });
  HostilePeers hosting("127.0.0.2", s.port(), 1), slow("127.0.0.3", s.port(), 1), friend_("127.0.0.4", s.port(), 1);
  join(s, hosting, {"Host"});
  join(s, slow, {"Slow"});
  join(s, friend_, {"Friend"});
  PackageHost host{hosting, 0, 1u << 20, false};
  const std::string room = room_offering(s, hosting, 0, host.size);
  ask_for_package(s, slow, 0, room);
  ask_for_package(s, friend_, 0, room);
  const int64_t asked = s.t;
  int64_t cut = -1;
  while (cut < 0 && s.t - asked < 30000) {
    s.t += 10;
    s.hub->service(0);
    hosting.drain();
    host.step();
    friend_.drain();
    if ((s.t - asked) % 10000 == 0) slow.drain();
    if (!last_error(hosting.peers[0]).first.empty()) cut = s.t - asked;
  }
  s.pump({&hosting, &slow, &friend_}, [&] { return slow.peers[0].count(kSModRefused) > 0; });
  const std::string why = refusal(slow.peers[0]);
  const auto told = last_error(hosting.peers[0]);
  std::printf("    the slow guest was cut after %lld ms of the hub's clock with %zu bytes: %s; the host heard %s: %s; "
              "the friend had %zu bytes\n",
              (long long)cut, package_bytes(slow.peers[0]), why.c_str(), told.first.c_str(), told.second.c_str(),
              package_bytes(friend_.peers[0]));
  EXPECT_GE(cut, 10000) << "cut before the floor's time";
  EXPECT_LE(cut, 11000) << "not cut at the first look after the floor's time";
  EXPECT_EQ(why, "the package came too slowly (your connection took it under 16 KiB a second for 10 s); try the "
                 "download again");
  EXPECT_EQ(told, std::make_pair(std::string("mod_transfer_slow"),
                                 std::string("Sending big.pkg 1.0 to Slow ended: their connection took it under 16 KiB "
                                             "a second for 10 s.")));
  EXPECT_GE(hosting.peers[0].count(kSModCancel), 1u) << "the host was not told to stop";
  EXPECT_EQ(package_bytes(friend_.peers[0]), size_t(host.size)) << "the friend's download";
  EXPECT_EQ(friend_.peers[0].count(kSModRefused), 0u) << "the friend was cut";
}

// Links of `addresses` addresses, 16 each, in 4 games of their own or in
// the honest client's; those of the first `chatting` addresses say a line of
// server chat at the rate one sender is allowed, for 5 s of the hub's
// clock. An honest client says a line at each step too, and a friend in its
// game hears all 20. Every line of the chatters is delivered or answered.
void chatting_crowd(int addresses, int chatting, bool own_games) {
  InProcess s([](HubOptions& o) { o.max_peers = 1024; });
  std::vector<std::unique_ptr<HostilePeers>> crowd;
  std::vector<HostilePeers*> all;
  for (int a = 0; a < addresses; ++a) {
    crowd.push_back(std::make_unique<HostilePeers>("127.0.2." + std::to_string(a + 1), s.port(), 16));
    HostilePeers& h = *crowd.back();
    all.push_back(&h);
    ASSERT_TRUE(s.pump({&h}, [&] { return h.all([](auto& o) { return o.connected; }); }));
    for (size_t i = 0; i < 16; ++i)
      h.send(i, hello_message("C" + std::to_string(a) + "-" + std::to_string(i),
                              own_games ? ("game-" + std::to_string(i % 4)).c_str() : "ardenfall-usa"));
    h.flush();
    ASSERT_TRUE(s.pump({&h}, [&] { return h.all([](auto& o) { return o.count(kSWelcome) == 1; }); }));
  }
  HostilePeers honest("127.0.0.2", s.port(), 1), friend_("127.0.0.3", s.port(), 1);
  join(s, honest, {"Honest"});
  join(s, friend_, {"Friend"});
  all.push_back(&honest);
  all.push_back(&friend_);
  auto lines = [](const HostilePeers::One& o, const std::string& prefix) {
    size_t n = 0;
    for (auto& g : o.got)
      if (g[0] == kSServerChat) {
        Reader rd(g.data(), g.size());
        rd.u32();
        rd.str(39);
        rd.str(kMaxName);
        rd.str(kMaxAccountId);
        n += rd.str(kMaxChat).rfind(prefix, 0) == 0;
      }
    return n;
  };
  // A link's id, from its welcome; the lines it hears of its own carry it in
  // the message id "m<id>.<serial>".
  auto id_of = [](const HostilePeers::One& o) {
    uint32_t id = 0;
    for (auto& g : o.got)
      if (g[0] == kSWelcome) {
        Reader rd(g.data(), g.size());
        uint8_t nonce[32];
        rd.bytes(nonce, 32);
        rd.str(kMaxName);
        id = rd.u32();
      }
    return id;
  };
  auto own_lines = [](const HostilePeers::One& o, uint32_t id) {
    size_t n = 0;
    for (auto& g : o.got)
      if (g[0] == kSServerChat) {
        Reader rd(g.data(), g.size());
        rd.u32();
        n += rd.str(39).rfind("m" + std::to_string(id) + ".", 0) == 0;
      }
    return n;
  };
  std::vector<std::vector<uint32_t>> ids(static_cast<size_t>(chatting));
  for (int a = 0; a < chatting; ++a)
    for (auto& o : crowd[size_t(a)]->peers) ids[size_t(a)].push_back(id_of(o));
  // Every line of a step is answered before the hub's clock moves on, so a
  // busy machine that delivers late cannot bunch two steps' lines into one
  // instant of the hub's clock.
  auto answered = [&](size_t each) {
    if (lines(friend_.peers[0], "honest ") + honest.peers[0].errors().size() < each) return false;
    for (int a = 0; a < chatting; ++a)
      for (size_t i = 0; i < 16; ++i) {
        auto& o = crowd[size_t(a)]->peers[i];
        if (o.errors().size() + own_lines(o, ids[size_t(a)][i]) < each) return false;
      }
    return true;
  };
  constexpr int kSteps = 20;
  for (int step = 0; step < kSteps; ++step) {
    // 260 ms: within the rate of 4 lines a second (8 in any 2 s).
    s.t += 260;
    for (int a = 0; a < chatting; ++a) {
      Writer w(kCServerChat);
      w.str("crowd " + std::to_string(a) + " " + std::to_string(step));
      for (size_t i = 0; i < 16; ++i) crowd[size_t(a)]->send(i, w.b);
      crowd[size_t(a)]->flush();
    }
    Writer w(kCServerChat);
    w.str("honest " + std::to_string(step));
    honest.send(0, w.b);
    honest.flush();
    ASSERT_TRUE(s.pump(all, [&] { return answered(size_t(step) + 1); })) << "lines of step " << step << " unanswered";
  }
  s.settle(all, 50);
  size_t sent = 0, refused = 0, delivered_own = 0;
  for (int a = 0; a < chatting; ++a)
    for (size_t i = 0; i < 16; ++i) {
      auto& o = crowd[size_t(a)]->peers[i];
      sent += kSteps;
      refused += o.errors().size();
      delivered_own += own_lines(o, ids[size_t(a)][i]);
    }
  const size_t heard = lines(friend_.peers[0], "honest ");
  std::printf("    the honest client heard %zu of %d times (refused %zu); the %d chatters: %zu lines, %zu delivered, "
              "%zu refused with an answer\n",
              heard, kSteps, honest.peers[0].errors().size(), chatting * 16, sent, delivered_own, refused);
  EXPECT_EQ(heard, size_t(kSteps)) << "lines of the honest client its friend heard";
  EXPECT_EQ(honest.peers[0].errors(), std::vector<std::string>{});
  EXPECT_EQ(delivered_own + refused, sent) << "chatters' lines neither delivered nor answered";
  size_t other = 0;
  for (int a = 0; a < chatting; ++a)
    for (auto& o : crowd[size_t(a)]->peers)
      for (auto& e : o.errors()) other += e != "chat_busy";
  EXPECT_EQ(other, 0u) << "refusals other than chat_busy";
}

// With room for 30 reports and 5 per account, an honest address files
// `honest` reports first; then `addresses` addresses, `accounts` accounts
// each, file `each` reports per account. The store keeps 30, `kept` of them
// the honest address's.
void reports_from_addresses(int addresses, int accounts, int each, int honest, int kept_honest) {
  TempDir dir;
  InProcess s([&](HubOptions& o) {
    o.data_dir = dir.path();
    o.max_reports = 30;
    o.max_reports_per_account = 5;
  });
  const uint8_t honest_seed[kAccountKeyBytes] = {90};
  const std::string honest_id = registered(s, "127.0.0.5", "Witness", honest_seed);
  ASSERT_FALSE(honest_id.empty());
  for (int i = 0; i < honest; ++i) file_report(s, "127.0.0.5", honest_id, honest_seed, "honest");
  size_t taken = 0;
  for (int a = 0; a < addresses; ++a) {
    HostilePeers p("127.0.3." + std::to_string(a + 1), s.port(), accounts);
    std::vector<std::string> names;
    for (int k = 0; k < accounts; ++k) names.push_back("Flusher" + std::to_string(a) + char('a' + k));
    join(s, p, names);
    for (size_t k = 0; k < size_t(accounts); ++k) {
      const uint8_t seed[kAccountKeyBytes] = {uint8_t(a), uint8_t(k), 91};
      p.send(k, register_message_for(p.peers[k], names[k], seed));
    }
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] { return p.all([](auto& o) { return o.count(kSSignedIn) == 1; }); }));
    for (size_t k = 0; k < size_t(accounts); ++k)
      for (int i = 0; i < each; ++i) p.send(k, report_message());
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] {
      return p.all([&](auto& o) { return reports_taken(o) + o.errors().size() == size_t(each); });
    }));
    for (auto& o : p.peers) taken += reports_taken(o);
    leave(s, p);
  }
  ChildResult py = run_child({"/usr/bin/python3", "-c",
                              "import sqlite3, sys\n"
                              "db = sqlite3.connect(sys.argv[1])\n"
                              "rows = db.execute('SELECT from_account, note FROM reports').fetchall()\n"
                              "print(len(rows), sum(f == sys.argv[2] and n == 'honest' for f, n in rows))\n",
                              dir.file("lobby.sqlite"), honest_id});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  int kept = -1, kept_of_honest = -1;
  ASSERT_EQ(std::sscanf(py.out.c_str(), "%d %d", &kept, &kept_of_honest), 2) << py.out;
  std::printf("    %zu reports from %d addresses taken; the store keeps %d, %d of the honest address's %d\n", taken,
              addresses, kept, kept_of_honest, honest);
  EXPECT_EQ(taken, size_t(addresses * accounts * each)) << "reports the accounts filed";
  EXPECT_EQ(kept, 30) << "reports in the store";
  EXPECT_EQ(kept_of_honest, kept_honest) << "the honest reports filed before";
}

TEST(NetLimits, HostileClientsThatReconnectOrSpreadOverAddressesAreHeldToTheirShare) {
  const std::vector<std::pair<const char*, void (*)()>> rows = {
      {"one account reconnecting for 15 s", reconnecting_account},
      {"14 links guessing a room's password while a friend joins", guessers_and_a_friend},
      {"a server full of two addresses", full_server},
      {"240 links renaming themselves once a second", renaming_crowd},
      {"half-open connects from 4 addresses every 4 s, 32 each", [] { half_open_flood(4, 32); }},
      {"half-open connects from 128 addresses every 4 s, 2 each", [] { half_open_flood(128, 2); }},
      {"a client 200 ms away; --max-peers 64, 1,000 unfinished connects a second from 4 addresses",
       [] { far_client_under_a_connect_flood({64, 4, 1000, false, 6}); }},
      {"a client 200 ms away; the defaults, 20,000 unfinished connects a second from 130 addresses",
       [] { far_client_under_a_connect_flood({0, 130, 20000, false, 3}); }},
      {"a client 200 ms away; --max-peers 64, 1,000 connects a second from forged addresses",
       [] { far_client_under_a_connect_flood({64, 1, 1000, true, 6}); }},
      {"60 fresh addresses at a full server of 64", fresh_addresses_at_a_full_server},
      {"match tickets used from another address, then silent", tickets_used_from_elsewhere},
      {"guests holding an account's name when its owner signs in", guests_holding_an_accounts_name},
      {"a stored name a later deny list refuses", a_stored_name_the_deny_list_refuses},
      {"a second registration of Alice's name while she is away", a_second_account_named_alice},
      {"a stranger's account signing out of its name", signing_out_leaves_the_name},
      {"a store of an earlier server holding names alike", an_old_store_with_names_alike},
      {"one address's host and five slow guests hold the package relay", [] { relay_held_by_one_address(false); }},
      {"a host that never sends holds the package relay", [] { relay_held_by_one_address(true); }},
      {"four hosts on four addresses that never send", silent_hosts_on_four_addresses},
      {"a guest that never reads and asks again and again", a_wait_for_room_that_never_ends},
      {"8 rooms whose guests stop reading, past a relay of 1 MiB", [] { rooms_past_the_total(8); }},
      {"a slow guest ahead of a friend in a launcher's room", slow_guest_in_a_launchers_room},
      {"a guest taking its package under the floor beside a friend", a_guest_under_the_floor},
      {"160 links on 10 addresses chatting in 4 games of their own", [] { chatting_crowd(10, 10, true); }},
      {"one address's 16 links chatting in the honest client's game of 82", [] { chatting_crowd(5, 1, false); }},
      {"reports from 10 addresses against an honest earlier one", [] { reports_from_addresses(10, 2, 3, 1, 1); }},
      // Equal counts: the address that came last gives way, not the honest one.
      {"one report from each of 30 addresses after an honest address's 3",
       [] { reports_from_addresses(30, 1, 1, 3, 1); }},
  };
  for (auto& [what, run] : rows) {
    SCOPED_TRACE(what);
    auto t0 = std::chrono::steady_clock::now();
    run();
    std::printf("%s: %.0f ms\n", what, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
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

// ---- the account cap ----

// A store that holds at most five accounts, one of them made by an older
// server that kept no dates; each step registers or signs in on the day given (the
// hub's clocks stepped to it). At the cap, the oldest account that never
// signed in again after its first day makes room, an older one or one that
// came back never does, and with none such a registration is refused.
struct AccountStep {
  double day;
  char op;  // 'r' registers `who`, 's' signs `who` in
  const char* who;
  bool taken;
};

TEST(NetLimits, AtTheAccountCapAccountsNeverSignedInAfterTheirFirstDayMakeRoom) {
  const std::vector<AccountStep> steps = {
      {0.0, 'r', "Ann", true},  {0.1, 'r', "Bo", true},  {0.2, 'r', "Cy", true},  {0.3, 'r', "Di", true},
      {0.5, 's', "Ann", true},    // on its first day: does not keep it
      {0.9, 'r', "Xi", false},    // no account's first day is over
      {1.5, 's', "Bo", true},     // after its first day: kept
      {2.0, 'r', "Ed", true},     // Ann goes
      {2.01, 'r', "Fy", true},    // Cy goes
      {2.02, 'r', "Gu", true},    // Di goes
      {2.03, 'r', "Hal", false},  // Bo came back; the others' first day is not over
      {3.1, 'r', "Hal", true},    // Ed goes
      {3.2, 's', "Ann", false},   // gone
  };
  TempDir dir;
  const std::string data = dir.file("data");
  std::string err;
  ASSERT_TRUE(make_store(data, &err)) << err;
  // The store as an older server left it: one account, no table of dates.
  const uint8_t old_seed[kAccountKeyBytes] = {90};
  uint8_t old_pub[kAccountKeyBytes];
  account_public_key(old_seed, old_pub);
  std::string old_hex;
  for (uint8_t b : old_pub) old_hex += "0123456789abcdef"[b >> 4], old_hex += "0123456789abcdef"[b & 15];
  run_python("import sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1])\n"
             "with db:\n"
             "    db.execute('DROP TABLE account_days')\n"
             "    db.execute('INSERT INTO accounts VALUES(?, ?, ?)', ('00000000000000aa', bytes.fromhex(sys.argv[2]), 'Old'))\n",
             {data + "/" + kStoreFile, old_hex});
  int64_t wall = 1700000000;
  InProcess s([&](HubOptions& o) {
    o.data_dir = data;
    o.max_accounts = 5;
    o.wall_clock = [&] { return wall; };
  });
  const int64_t t0 = s.t;
  std::map<std::string, std::string> ids;
  int from = 1;
  for (const AccountStep& step : steps) {
    SCOPED_TRACE(std::string(1, step.op) + " " + step.who + " on day " + std::to_string(step.day));
    s.t = t0 + int64_t(step.day * 86400000);
    wall = 1700000000 + int64_t(step.day * 86400);
    const uint8_t seed[kAccountKeyBytes] = {uint8_t(step.who[0]), uint8_t(step.who[1])};
    HostilePeers p("127.0.8." + std::to_string(from++), s.port(), 1);
    join(s, p, {step.who});
    auto& o = p.peers[0];
    p.send(0, step.op == 'r' ? register_message_for(o, step.who, seed) : signin_message_for(o, ids[step.who], seed));
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] { return o.count(kSSignedIn) + o.count(kSSignInFailed) > 0; }));
    EXPECT_EQ(o.count(kSSignedIn), step.taken ? 1u : 0u);
    for (auto& g : o.got)
      if (step.op == 'r' && g[0] == kSSignInFailed) {
        Reader rd(g.data(), g.size());
        EXPECT_EQ(rd.str(kMaxSentence), "The server takes no new accounts.");
      }
    if (step.op == 'r' && step.taken) ids[step.who] = signed_in_id(o);
    leave(s, p);
  }
  EXPECT_EQ(run_python("import sqlite3, sys\n"
                       "db = sqlite3.connect(sys.argv[1])\n"
                       "for n, b in db.execute('SELECT a.name, d.came_back FROM accounts a LEFT JOIN account_days d "
                       "ON a.id = d.id ORDER BY a.name'):\n"
                       "    print(n, b)\n",
                       {data + "/" + kStoreFile}),
            "Bo 1\nFy 0\nGu 0\nHal 0\nOld None\n");
}

// ---- connect cookies ----

// A cookie is the first four bytes (little-endian) of HMAC-SHA256 of the
// source address, its port (big-endian) and the window (8 bytes,
// little-endian), as python's hmac makes it.
TEST(NetGate, ACookieIsAnHmacOfTheSourceItsPortAndTheWindow) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7 + 3);
  struct Case {
    const char* ip;
    uint16_t port;
    int64_t window;
  };
  const std::vector<Case> cases = {{"127.0.0.1", 7700, 0}, {"10.1.2.3", 1, 170000}, {"255.255.255.255", 65535, -1}};
  std::string args;
  std::vector<uint32_t> ours;
  for (const Case& c : cases) {
    ENetAddress a{};
    ASSERT_EQ(enet_address_set_host_ip(&a, c.ip), 0);
    ours.push_back(connect_cookie(key, a.host, c.port, c.window));
    args += std::string(c.ip) + " " + std::to_string(c.port) + " " + std::to_string(c.window) + "\n";
  }
  const std::string want = run_python(
      "import hmac, hashlib, socket, struct, sys\n"
      "key = bytes((i * 7 + 3) % 256 for i in range(32))\n"
      "for line in sys.argv[1].split('\\n')[:-1]:\n"
      "    ip, port, window = line.split()\n"
      "    msg = socket.inet_aton(ip) + struct.pack('>H', int(port)) + struct.pack('<q', int(window))\n"
      "    print(struct.unpack('<I', hmac.new(key, msg, hashlib.sha256).digest()[:4])[0])\n",
      {args});
  std::string got;
  for (uint32_t v : ours) got += std::to_string(v) + "\n";
  EXPECT_EQ(got, want);
}

// ---- the ledger ----

// A full ledger whose every entry spent its only report, stamped as `used`
// says; one more key comes. Exactly an eighth of the entries goes, the
// least recently used, however many share a millisecond, and the rest still
// have no report left.
struct LedgerCase {
  const char* what;
  size_t entries;
  std::function<int64_t(size_t)> used;  // the stamp of entry i
  size_t oldest;                        // entries 0..oldest-1 are stamped before all others
};

TEST(NetLedger, AFullLedgerForgetsExactlyAnEighthTiesOrNot) {
  const std::vector<LedgerCase> cases = {
      {"65,536 in one millisecond", 65536, [](size_t) { return int64_t(1000); }, 0},
      {"64 in 64 milliseconds", 64, [](size_t i) { return int64_t(1000 + i); }, 8},
      {"16 tied at the eighth's mark, 48 later", 64, [](size_t i) { return int64_t(i < 16 ? 1000 : 1010); }, 16},
  };
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rate rates[Ledger::kKinds];
    rates[Ledger::kReport] = {1, 1.0 / 3600};  // nothing refills within the test
    Ledger ledger(rates, c.entries);
    auto key = [](size_t i) { return "k" + std::to_string(i); };
    int64_t last = 0;
    for (size_t i = 0; i < c.entries; ++i) {
      last = std::max(last, c.used(i));
      ASSERT_TRUE(ledger.take(key(i), Ledger::kReport, c.used(i)));
    }
    ASSERT_EQ(ledger.size(), c.entries);
    ASSERT_TRUE(ledger.take("newcomer", Ledger::kReport, last));
    const size_t eighth = c.entries / 8;
    EXPECT_EQ(ledger.size(), c.entries - eighth + 1);
    size_t remembered = 0, oldest_remembered = 0;
    for (size_t i = 0; i < c.entries; ++i) {
      const bool spent = !ledger.has(key(i), Ledger::kReport, last);
      remembered += spent;
      if (i < c.oldest) oldest_remembered += spent;
    }
    EXPECT_EQ(remembered, c.entries - eighth) << "entries that still have no report left";
    if (c.oldest) {
      EXPECT_EQ(oldest_remembered, c.oldest - eighth) << "the oldest went first";
    }
  }
}

// ---- names ----

// What python's `per_line` (an expression of `line`, a str) makes of each
// of `names`, one UTF-8 line each, with unicodedata imported.
std::vector<std::string> python_of_names(const std::vector<std::string>& names, const std::string& per_line,
                                         const std::string& before = "") {
  TempDir dir;
  std::string list;
  for (auto& n : names) list += n + "\n";
  write_text(dir.file("names.txt"), list);
  write_text(dir.file("each.py"),
             "import sys, unicodedata\n" + before +
                 "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
                 "    sys.stdout.buffer.write((" + per_line + ").encode('utf-8') + b'\\n')\n");
  ChildResult py = run_child({"/usr/bin/python3", dir.file("each.py"), dir.file("names.txt")});
  EXPECT_EQ(py.exit_code, 0) << py.err;
  std::vector<std::string> out;
  size_t at = 0;
  while (at < py.out.size()) {
    size_t nl = py.out.find('\n', at);
    out.push_back(py.out.substr(at, nl - at));
    at = nl + 1;
  }
  EXPECT_EQ(out.size(), names.size()) << py.out;
  out.resize(names.size());
  return out;
}

// NFKC and case folding from python's unicodedata: the key must agree with
// it wherever no blank or invisible code point is involved.
TEST(NetNames, KeysAgreeWithPythonsNfkcCaseFold) {
  const std::vector<std::string> names = {
      "Admin", "\xEF\xBC\xA1\xEF\xBC\xA4\xEF\xBC\xAD\xEF\xBC\xA9\xEF\xBC\xAE",  // ＡＤＭＩＮ
      "Stra\xC3\x9F" "e", "\xCE\xA3\xCE\xA3",                                      // Straße, ΣΣ
      "\xEF\xAC\x81" "re", "\xF0\x9D\x90\x80" "dmin",                              // ﬁre, 𝐀dmin
      "\xE2\x92\xB6" "dmin", "\xC4\xB0stanbul", "\xC3\x85ngstr\xC3\xB6m",         // Ⓐdmin, İstanbul, Ångström
      "\xE2\x84\xAB", "K\xCC\x81", "\xEF\xBD\xB1\xEF\xBE\x9D",                     // Å (angstrom sign), Ḱ, ｱﾝ
  };
  const std::vector<std::string> want =
      python_of_names(names, "unicodedata.normalize('NFKC', unicodedata.normalize('NFKC', line).casefold())");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(name_key(names[i]), want[i]) << names[i];
}

// Look keys against rows of Unicode's confusables data (confusables.txt,
// checked by hand; ICU's own data is the authority), applied by python
// after its NFKC and case folding, as a skeleton is made: decomposed, each
// code point mapped, decomposed again, then case folded. The names hold
// only code points of those rows and others that map to themselves.
TEST(NetNames, LookKeysFoldWhatUnicodesConfusableRowsSayLooksAlike) {
  const std::vector<std::string> names = {
      "Alice", "ALICE", "\xD0\x90lice", "\xD0\xB0lice", "Al\xC4\xB1" "ce",  // Аlice, аlice, Alıce
      "A\xE1\x8E\xBBlice", "AHlice", "Modern", "rnodern", "Player1", "Playerl",  // AᎻlice
      "Bob0", "Bobo", "\xD0\xA1\xD0\xB0\xD1\x80", "cap",                       // Сар (Cyrillic)
      "\xCE\x91lpha", "Alpha", "\xCE\xBFtter", "otter",                         // Αlpha, οtter (Greek)
      "W\xD0\xB5ll", "Well", "Wren", "Bob", "Rob", "Alicia",                    // Wеll (Cyrillic е)
  };
  const std::vector<std::string> want = python_of_names(
      names, "look(line)",
      "rows = {'\\u0410': 'A', '\\u0430': 'a', '\\u0131': 'i', '\\u13bb': 'H', 'm': 'rn', '0': 'O', '1': 'l',\n"
      "        'I': 'l', '\\u0435': 'e', '\\u043e': 'o', '\\u0440': 'p', '\\u0441': 'c', '\\u0421': 'C',\n"
      "        '\\u0391': 'A', '\\u03b1': 'a', '\\u03bf': 'o'}\n"
      "def look(s):\n"
      "    k = unicodedata.normalize('NFKC', unicodedata.normalize('NFKC', s).casefold())\n"
      "    m = unicodedata.normalize('NFD', ''.join(rows.get(c, c) for c in unicodedata.normalize('NFD', k)))\n"
      "    return unicodedata.normalize('NFD', m.casefold())\n");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(look_key(names[i]), want[i]) << names[i];
  EXPECT_EQ(look_key("\xD0\x90lice"), look_key("Alice"));
  EXPECT_EQ(look_key("Al\xC4\xB1" "ce"), look_key("Alice"));
  // Its skeleton has an H: what refuses it is its mix of scripts.
  EXPECT_NE(look_key("A\xE1\x8E\xBBlice"), look_key("Alice"));
  EXPECT_TRUE(mixes_scripts("A\xE1\x8E\xBBlice"));
  const std::vector<std::string> apart = {"Alice", "Alicia", "Bob", "Rob", "Wren", "J\xC3\xBCrgen", "Jurgen",
                                          "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", "Player 1", "Player 2"};
  for (size_t i = 0; i < apart.size(); ++i)
    for (size_t j = i + 1; j < apart.size(); ++j) EXPECT_NE(look_key(apart[i]), look_key(apart[j])) << apart[i] << apart[j];
  EXPECT_EQ(look_key("\xE2\x80\x8B"), "");
  EXPECT_EQ(look_key("Bad\xFF"), "");
}

// Which names mix scripts: the scripts of each name's letters as python's
// unicodedata names them, and ICU's moderately restrictive level over them.
TEST(NetNames, NamesThatMixScriptsAreToldFromNamesOfOneScript) {
  struct Case {
    std::string name;
    const char* scripts;
    bool mixes;
  };
  const std::vector<Case> cases = {
      {"Alice", "LATIN", false},
      {"\xD0\x90lice", "CYRILLIC LATIN", true},
      {"A\xE1\x8E\xBBlice", "CHEROKEE LATIN", true},
      {"Al\xC4\xB1" "ce", "LATIN", false},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "CYRILLIC", false},  // Привет
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 Bob", "CYRILLIC LATIN", true},
      {"\xCE\xA3\xCE\xA3", "GREEK", false},
      {"\xCE\xA3igma", "GREEK LATIN", true},
      {"\xD0\x9F\xD1\x80\xD0\xB8 \xCE\xA3", "CYRILLIC GREEK", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xB2\xE3\x82\x89", "CJK HIRAGANA", false},  // 日本ひら
      {"\xED\x95\x9C\xEA\xB5\xAD Bob", "HANGUL LATIN", false},                             // 한국 Bob
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 Bob", "ARABIC LATIN", false},         // مرحبا Bob
      {"\xD9\x85\xD8\xB1 \xD7\xA9\xD7\x9C", "ARABIC HEBREW", true},                       // مر של
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80 Pilot 1", "LATIN", false},
      {"\xEF\xBC\xAA\xC3\xBCrgen", "LATIN", false},  // Ｊürgen
      {"\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", "LATIN", false},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  const std::vector<std::string> scripts = python_of_names(
      names, "' '.join(sorted({next(w for w in unicodedata.name(c).split() if w in known) for c in line if c.isalpha()}))",
      "known = {'LATIN', 'CYRILLIC', 'GREEK', 'CHEROKEE', 'CJK', 'HIRAGANA', 'HANGUL', 'ARABIC', 'HEBREW'}\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(scripts[i], cases[i].scripts);
    EXPECT_EQ(mixes_scripts(cases[i].name), cases[i].mixes);
  }
}

// A name each peer asks for, and the server's answer: its code and sentence,
// or the name it keeps.
struct NameCase {
  const char* what;
  std::string name;
  const char* sentence;  // null: taken
  const char* kept;
};

constexpr char kBad[] = "Names are 1 to 32 bytes of text without control characters.";
constexpr char kDenied[] = "That name can't be used. Please pick another one.";
constexpr char kTaken[] = "Another player here already uses that name. Please pick another one.";
constexpr char kMixed[] =
    "Names may not mix the letters of different scripts, such as Latin and Cyrillic. Please pick another one.";

TEST(NetNames, HostileNamesAreRefusedWithTheirSentencesAndLookalikesOfTakenOnesToo) {
  const std::vector<NameCase> cases = {
      {"NUL inside", std::string("Ad\0min", 6), kBad, nullptr},
      {"a control byte", "Tab\tbed", kBad, nullptr},
      {"DEL", "Del\x7f", kBad, nullptr},
      {"a C1 control", "C1\xC2\x85", kBad, nullptr},
      {"not UTF-8", "Bad\xFF", kBad, nullptr},
      {"one zero-width space", "\xE2\x80\x8B", kBad, nullptr},
      {"no-break spaces alone", "\xC2\xA0\xC2\xA0", kBad, nullptr},
      {"blanks alone", "   ", kBad, nullptr},
      {"ideographic space and a BOM", "\xE3\x80\x80\xEF\xBB\xBF", kBad, nullptr},
      {"Hangul filler", "\xE3\x85\xA4", kBad, nullptr},
      {"Braille blank", "\xE2\xA0\x80", kBad, nullptr},
      {"right-to-left override", "\xE2\x80\xAE" "nimda", kBad, nullptr},
      {"right-to-left isolate", "Bob\xE2\x81\xA7x", kBad, nullptr},
      {"deny list, trailing blank", "admin ", kDenied, nullptr},
      {"deny list, no-break space before", "\xC2\xA0" "Admin", kDenied, nullptr},
      {"deny list, fullwidth", "\xEF\xBC\xA1\xEF\xBC\xA4\xEF\xBC\xAD\xEF\xBC\xA9\xEF\xBC\xAE", kDenied, nullptr},
      {"deny list, zero-width space inside", "ad\xE2\x80\x8Bmin", kDenied, nullptr},
      {"deny list, soft hyphen inside", "ad\xC2\xADmin", kDenied, nullptr},
      {"deny list, mathematical bold", "\xF0\x9D\x90\x80\xF0\x9D\x90\x83\xF0\x9D\x90\x8C\xF0\x9D\x90\x88\xF0\x9D\x90\x8D",
       kDenied, nullptr},
      {"deny list, circled", "\xE2\x92\xB6\xE2\x92\xB9\xE2\x93\x82\xE2\x92\xBE\xE2\x93\x83", kDenied, nullptr},
      {"deny list, case outside ASCII", "MODERAT\xC3\x96R", kDenied, nullptr},
      {"deny list, sharp s", "Stra\xC3\x9F" "e", kDenied, nullptr},
      {"taken, exact", "Jürgen", kTaken, nullptr},
      {"taken, case", "J\xC3\x9CRGEN", kTaken, nullptr},
      {"taken, decomposed", "Ju\xCC\x88rgen", kTaken, nullptr},
      {"taken, trailing no-break space", "J\xC3\xBCrgen\xC2\xA0", kTaken, nullptr},
      {"taken, doubled blank inside", "Night  Owl", kTaken, nullptr},
      {"taken, a zero for an O", "Night 0wl", kTaken, nullptr},
      {"taken, a dotless i", "N\xC4\xB1ght Owl", kTaken, nullptr},
      {"mixed scripts, a Cyrillic i", "N\xD1\x96ght Owl", kMixed, nullptr},
      {"mixed scripts, a Cyrillic a on a denied name", "\xD0\xB0" "dmin", kMixed, nullptr},
      {"deny list, rn for an m", "adrnin", kDenied, nullptr},
      {"kept, only like a taken name", "Jurgen", nullptr, "Jurgen"},
      {"kept, Cyrillic alone", "\xD0\xAF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB0\xD0\xB2", nullptr,
       "\xD0\xAF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB0\xD0\xB2"},
      {"kept, trimmed", "  Wren\xC2\xA0", nullptr, "Wren"},
      {"kept, emoji with a joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80 Pilot", nullptr,
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80 Pilot"},
      {"kept, \xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", nullptr,
       "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing"},
  };
  InProcess s({"Admin", "moderatör", "STRASSE"});
  HostilePeers owners("127.0.0.2", s.port(), 2);
  join(s, owners, {"Jürgen", "Night Owl"});
  HostilePeers p("127.0.0.3", s.port(), 1);
  join(s, p, {"Tester"});
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = p.peers[0].got.size();
    Writer w(kCSetName);
    w.str(c.name);
    p.send(0, w.b);
    p.flush();
    auto answer = [&]() -> const std::vector<uint8_t>* {
      for (size_t i = from; i < p.peers[0].got.size(); ++i) {
        auto& g = p.peers[0].got[i];
        if (g[0] == kSError || (g[0] == kSOk && g.size() == 2 && g[1] == kCSetName)) return &g;
      }
      return nullptr;
    };
    ASSERT_TRUE(s.pump({&p, &owners}, [&] { return answer() != nullptr; }));
    const auto& g = *answer();
    if (c.sentence) {
      EXPECT_EQ(g[0], kSError) << "taken";
      Reader rd(g.data(), g.size());
      if (g[0] == kSError) {
        EXPECT_EQ(rd.str(kMaxCode), "name_rejected");
        EXPECT_EQ(rd.str(kMaxSentence), c.sentence);
      }
    } else {
      EXPECT_EQ(g[0], kSOk);
      // The player list carries the name as kept.
      s.t += 1000;
      auto listed = [&] {
        for (size_t i = p.peers[0].got.size(); i-- > from;) {
          auto& l = p.peers[0].got[i];
          if (l[0] != kSPlayers) continue;
          for (const std::string& name : player_list_names(l))
            if (name == c.kept) return true;
        }
        return false;
      };
      EXPECT_TRUE(s.pump({&p, &owners}, listed));
    }
    s.t += 1000;  // the rename rate
  }
  // The same rules hold for the name a hello brings.
  HostilePeers late("127.0.0.4", s.port(), 1);
  ASSERT_TRUE(s.pump({&late}, [&] { return late.peers[0].connected; }));
  late.send(0, hello_message("\xEF\xBC\xAA\xC3\xBCrgen"));  // Ｊürgen
  late.flush();
  ASSERT_TRUE(s.pump({&late}, [&] { return !late.peers[0].errors().empty(); }));
  EXPECT_EQ(late.peers[0].errors(), std::vector<std::string>{"name_rejected"});
}

TEST(NetNames, TrimAndVisibilityOnTheirOwn) {
  EXPECT_EQ(trim_name("\xC2\xA0 Wren \xE2\x80\x8B"), "Wren");
  EXPECT_EQ(trim_name("\xE2\x80\x8B"), "");
  EXPECT_FALSE(has_visible_character("\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0"));
  EXPECT_TRUE(has_visible_character("\xE2\x80\x8Bx"));
  EXPECT_EQ(name_key("\xE2\x80\x8B"), "");
  EXPECT_EQ(name_key("Bad\xFF"), "");
  EXPECT_EQ(name_key(" A \xC2\xA0\xE2\x80\x83 B "), "a b");
}

}  // namespace
