// Names and accounts under hostile clients: a crowd renaming itself, guests
// holding an account's name, stored names a later deny list or an earlier
// server's store makes a problem of, and the account cap.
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// ---- names that read as an online account's ----

// A name tried beside the online accounts Alice, Bill and Jürgen: `like`
// is the one it reads as, null for a name of its own.
struct LookRow {
  const char* what;
  const char* name;
  const char* like;
};

// The answer to a message on link 0 of `p` from `from` on: the sentence of
// a refusal, "" when taken.
std::string answer_of(InProcess& s, HostilePeers& p, size_t from, uint8_t what) {
  auto& o = p.peers[0];
  std::string sentence;
  const bool answered = s.pump({&p}, [&] {
    for (size_t i = from; i < o.got.size(); ++i) {
      const auto& g = o.got[i];
      if (g.empty()) continue;
      Reader rd(g.data(), g.size());
      if (what == kCRegister && g[0] == kSSignedIn) return true;
      if (what == kCRegister && g[0] == kSSignInFailed) return !(sentence = rd.str(kMaxSentence)).empty();
      if (what == kCSetName && g.size() == 2 && g[0] == kSOk && g[1] == kCSetName) return true;
      if (what == kCSetName && g[0] == kSError && rd.str(kMaxCode) == "name_rejected")
        return !(sentence = rd.str(kMaxSentence)).empty();
    }
    return false;
  });
  EXPECT_TRUE(answered) << "no answer";
  return sentence;
}

constexpr char kOtherGame[] = "ardenfall-jpn";

// Links that said hello to game `game` (one per name) from `from`.
std::unique_ptr<HostilePeers> greeted(InProcess& s, const std::string& from, const std::vector<std::string>& names,
                                      const char* game = "ardenfall-usa") {
  auto p = std::make_unique<HostilePeers>(from, s.port(), int(names.size()));
  EXPECT_TRUE(say_hello(s, *p, names, game)) << p->live() << " live";
  return p;
}

// Registers an account named names[i] on each link of `p`; true when all
// were made.
bool register_each(InProcess& s, HostilePeers& p, const std::vector<std::string>& names, uint8_t first_seed) {
  for (size_t i = 0; i < names.size(); ++i) {
    const uint8_t seed[kAccountKeyBytes] = {uint8_t(first_seed + i), 7};
    p.send(i, register_message_for(p.peers[i], names[i], seed));
  }
  p.flush();
  auto answered = [](auto& o) { return o.count(kSSignedIn) + o.count(kSSignInFailed) > 0; };
  return s.pump({&p}, [&] { return p.all(answered); }) && p.all([](auto& o) { return o.count(kSSignedIn) == 1; });
}

// A hub whose store holds the accounts Alice, Bill and Jürgen, all three
// online in the game a guest is in, and an account "Renamer" online in
// another game.
struct AccountsOnline {
  TempDir dir;
  InProcess s{[this](HubOptions& o) {
    o.data_dir = dir.path();
    o.register_burst_per_connection = 64;
    o.register_burst_per_address = 64;
    o.register_per_address_day = 64;
  }};
  const std::vector<std::string> accounts = {"Alice", "Bill", "J\u00FCrgen"};
  std::unique_ptr<HostilePeers> online = greeted(s, "127.0.0.5", {"One", "Two", "Three"});
  std::unique_ptr<HostilePeers> renamer = greeted(s, "127.0.0.6", {"Guest"}, kOtherGame);
  std::unique_ptr<HostilePeers> guest = greeted(s, "127.0.0.2", {"Guest"});
  bool ready = register_each(s, *online, accounts, 100) && register_each(s, *renamer, {"Renamer"}, 99);

  // The answer to `name` as guest's name, as a new account's (from a link of
  // another game) or as the renamer's.
  enum Way { kGuest, kNewAccount, kRename };
  std::string answer(Way way, const std::string& name, uint8_t seed) {
    s.t += 2000;  // the pace of renames
    if (way == kNewAccount) {
      auto p = greeted(s, "127.0.0.3", {"Newcomer"}, kOtherGame);
      const uint8_t key_seed[kAccountKeyBytes] = {seed, 1};
      p->send(0, register_message_for(p->peers[0], name, key_seed));
      p->flush();
      std::string why = answer_of(s, *p, 0, kCRegister);
      leave(s, *p);
      return why;
    }
    HostilePeers& p = way == kGuest ? *guest : *renamer;
    const size_t from = p.peers[0].got.size();
    Writer w(kCSetName);
    w.str(name);
    p.send(0, w.b);
    p.flush();
    return answer_of(s, p, from, kCSetName);
  }

  // The accounts' names in the store as python's sqlite3 reads them, sorted.
  std::string stored() {
    return run_python("import sqlite3, sys\n"
                      "for (n,) in sqlite3.connect(sys.argv[1]).execute('SELECT name FROM accounts ORDER BY name'):\n"
                      "    sys.stdout.buffer.write(n.encode() + b'\\n')\n",
                      {dir.file(kStoreFile)});
  }
};

}  // namespace

// Accounts Alice, Bill and Jürgen are online. Names that read as theirs
// once the skeleton is made (a Cyrillic palochka drawn as an l, a dot above
// an i, a mark twice on one letter) are refused as a guest's name beside
// them, as a new account's name and as an account's rename in another game
// (which the store refuses); names of every script are taken on all three.
// Each new account that reads as another's is tried on a store of the three
// alone, so that none taken before decides it.
TEST(NetLimits, NamesThatReadAsAnOnlineAccountsAreRefusedAndNamesOfEveryScriptTaken) {
  const std::vector<LookRow> rows = {
      {"all Cyrillic, a palochka for the l", "\u0410\u04CF\u0456\u0441\u0435", "Alice"},
      {"a dot above the i", "Ali\u0307ce", "Alice"},
      {"a dot above a dotless i", "Al\u0131\u0307ce", "Alice"},
      {"a capital I with a dot above", "Al\u0130ce", "Alice"},
      {"a dot above the l", "Al\u0307ice", "Alice"},
      {"a Devanagari anusvara over the i", "Ali\u0902ce", "Alice"},
      {"all Cyrillic, palochkas for the ls", "\u0412\u0456\u04CF\u04CF", "Bill"},
      {"a second diaeresis on the u", "Ju\u0308\u0308rgen", "J\u00FCrgen"},
      {"a diaeresis on the \u00FC", "J\u00FC\u0308rgen", "J\u00FCrgen"},
      {"Latin, an i apart from an l", "Neil", nullptr},
      {"Latin, an l apart from an i", "Nell", nullptr},
      {"Latin with diacritics", "Zo\u00EB", nullptr},
      {"Polish", "\u0141ukasz", nullptr},
      {"Vietnamese", "Nguy\u1EC5n", nullptr},
      {"Turkish, a dotted capital I", "\u0130lkay", nullptr},
      {"Lithuanian, dotted e", "\u0116gl\u0117", nullptr},
      {"Czech", "Dvo\u0159\u00E1k", nullptr},
      {"Cyrillic", "\u042F\u0440\u043E\u0441\u043B\u0430\u0432", nullptr},
      {"Ukrainian, a dotted i", "\u0410\u043D\u0430\u0441\u0442\u0430\u0441\u0456\u044F", nullptr},
      {"Greek", "\u03A3\u03C9\u03BA\u03C1\u03AC\u03C4\u03B7\u03C2", nullptr},
      {"Greek, an iota", "\u0399\u03C9\u03AC\u03BD\u03BD\u03B7\u03C2", nullptr},
      {"Armenian", "\u0531\u0580\u0561\u0574", nullptr},
      {"Georgian", "\u10D2\u10D8\u10DD\u10E0\u10D2\u10D8", nullptr},
      {"Arabic", "\u0641\u0627\u0637\u0645\u0629", nullptr},
      {"Hebrew", "\u05D3\u05D5\u05D3", nullptr},
      {"Hebrew with points", "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", nullptr},
      {"Devanagari", "\u0905\u0928\u093F\u0932", nullptr},
      {"Devanagari, an anusvara", "\u0938\u093F\u0902\u0939", nullptr},
      {"Bengali", "\u09B8\u09C1\u09AE\u09A8", nullptr},
      {"Tamil, a virama", "\u0BAE\u0BC1\u0BB0\u0BC1\u0B95\u0BA9\u0BCD", nullptr},
      {"Thai", "\u0E2A\u0E21\u0E0A\u0E32\u0E22", nullptr},
      {"Han", "\u674E\u5C0F\u9F8D", nullptr},
      {"Japanese", "\u7530\u4E2D\u3055\u304F\u3089", nullptr},
      {"Hangul", "\uAE40\uBBFC\uC218", nullptr},
      {"Ethiopic", "\u12A0\u1260\u1260", nullptr},
      {"Cherokee", "\u13E3\u13B3\u13A9", nullptr},
  };
  const std::string kTaken = "Another player here already uses that name. Please pick another one.";
  const std::string kAccountTaken = "An account with that name already exists. Please pick another one.";
  using Way = AccountsOnline::Way;
  const std::vector<std::pair<Way, const char*>> ways = {{AccountsOnline::kGuest, "a guest's name"},
                                                         {AccountsOnline::kNewAccount, "a new account's name"},
                                                         {AccountsOnline::kRename, "an account's rename"}};
  for (const auto& [way, said] : ways) {
    SCOPED_TRACE(said);
    AccountsOnline here;
    ASSERT_TRUE(here.ready) << "the accounts were not made";
    std::vector<std::string> stored = {"Alice", "Bill", "J\u00FCrgen", "Renamer"};
    for (size_t i = 0; i < rows.size(); ++i) {
      const LookRow& row = rows[i];
      SCOPED_TRACE(row.what);
      std::unique_ptr<AccountsOnline> alone;
      if (row.like && way == AccountsOnline::kNewAccount) {
        alone = std::make_unique<AccountsOnline>();
        ASSERT_TRUE(alone->ready) << "the accounts were not made";
      }
      const std::string sentence = (alone ? *alone : here).answer(way, row.name, uint8_t(i));
      std::printf("    %s, %s: %s\n", said, row.what, sentence.empty() ? "taken" : sentence.c_str());
      if (row.like) {
        EXPECT_EQ(sentence, way == AccountsOnline::kGuest ? kTaken : kAccountTaken)
            << row.name << " reads as " << row.like;
        if (alone) {
          EXPECT_EQ(alone->stored(), "Alice\nBill\nJ\u00FCrgen\nRenamer\n");
        }
      } else {
        EXPECT_EQ(sentence, "") << row.name;
        if (way == AccountsOnline::kNewAccount) stored.push_back(row.name);
        if (way == AccountsOnline::kRename && sentence.empty()) stored.back() = row.name;
      }
    }
    // The store holds the accounts' names and nothing refused.
    std::sort(stored.begin(), stored.end());
    std::string want;
    for (const std::string& n : stored) want += n + "\n";
    EXPECT_EQ(here.stored(), want);
  }
}

namespace {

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

}  // namespace

}  // namespace net_limits
