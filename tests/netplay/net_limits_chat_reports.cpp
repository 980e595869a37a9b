// Chat and reports under hostile clients: one account reconnecting to file
// reports and rename, a crowd chatting in games of their own or in an
// honest client's, and reports from many addresses against an honest
// earlier one.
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

}  // namespace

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

}  // namespace net_limits
