// The hub in this process, its clock stepped by the test, against raw ENet
// peers on loopback and the launcher's backend: the rules of a name on every
// path that sets one (registration, sign-in, a rename the store cannot
// keep), the player list past its rows, and package transfers that stall or
// that a guest asks for again and again. python's sqlite3 reads the store.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_account.h"
#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/support/test_support.h"

namespace {

using namespace vnet;
using namespace ardenfall_test;

// The hub with the test's clock.
struct HubHere {
  int64_t t = 1000000;
  std::unique_ptr<Hub> hub;
  explicit HubHere(HubOptions o = {}) {
    o.clock = [this] { return t; };
    hub = std::make_unique<Hub>(o);
    std::string err;
    EXPECT_TRUE(hub->listen("127.0.0.1:0", &err)) << err;
  }
  int port() const { return hub->port(); }
  // Services the hub, the peers and `also` until done() (10 s of wall time
  // at most: a hung hub fails); with `rounds`, that many times whatever done() says.
  bool pump(const std::vector<HostilePeers*>& peers, const std::function<bool()>& done,
            const std::function<void()>& also = nullptr, int rounds = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; rounds ? i < rounds : std::chrono::steady_clock::now() < end; ++i) {
      hub->service(0);
      for (HostilePeers* p : peers) p->pump([] { return true; }, 0);
      if (also) also();
      if (!rounds && done()) return true;
    }
    return done();
  }
  // Services everything a while, for what must NOT happen.
  void settle(const std::vector<HostilePeers*>& peers, const std::function<void()>& also = nullptr) {
    pump(peers, [] { return true; }, also, 200);
  }
};

// Connects every peer and says hello with the given names.
void greet(HubHere& s, HostilePeers& p, const std::vector<std::string>& names) {
  ASSERT_TRUE(s.pump({&p}, [&] { return p.all([](auto& o) { return o.connected; }); })) << p.live() << " connected";
  for (size_t i = 0; i < p.peers.size(); ++i) p.send(i, hello_message(names[i % names.size()]));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.all([](auto& o) { return o.count(kSWelcome) == 1; }); }));
}

// The last message of `type` a peer got at or after `from`; null when none.
const std::vector<uint8_t>* last_of(const HostilePeers::One& o, uint8_t type, size_t from = 0) {
  for (size_t i = o.got.size(); i-- > from;)
    if (!o.got[i].empty() && o.got[i][0] == type) return &o.got[i];
  return nullptr;
}

std::string python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// "id name" a line, in id order, as python's sqlite3 reads the store.
std::string stored_names(const std::string& data) {
  return python("import sqlite3, sys\n"
                "for i, n in sqlite3.connect(sys.argv[1]).execute('SELECT id, name FROM accounts ORDER BY id'):\n"
                "    sys.stdout.buffer.write(('%s %s\\n' % (i, n)).encode())\n",
                {data + "/" + kStoreFile});
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "0123456789abcdef"[p[i] >> 4];
    s += "0123456789abcdef"[p[i] & 15];
  }
  return s;
}

// A sign-in of account `id` with the key made from `seed`, signing the nonce
// of `o`'s welcome.
std::vector<uint8_t> signin_for(const HostilePeers::One& o, const std::string& id, const uint8_t seed[32]) {
  const auto* welcome = last_of(o, kSWelcome);
  if (!welcome) return {};
  uint8_t sig[kAccountSignatureBytes];
  account_sign(seed, signin_message(welcome->data() + 1, id), sig);
  Writer w(kCSignIn);
  w.str(id).bytes(sig, sizeof sig);
  return w.b;
}

// ---- names ----

constexpr char kBad[] = "Names are 1 to 32 bytes of text without control characters.";
constexpr char kTaken[] = "Another player here already uses that name. Please pick another one.";
const std::string kFullwidth = "\xEF\xBC\xA1lice";  // Ａlice
const std::string kOverride = "Al\xE2\x80\xAEice";  // U+202E inside

// A name that reaches the hub by registration or by a stored account's
// sign-in, and the answer: the refusal's sentence, or the name kept.
struct NameRow {
  const char* what;
  bool sign_in;
  std::string name;
  const char* refusal;  // null: taken, as `kept`
  const char* kept;
};

// The account of row i: its id, and its key made from seed_of(i).
std::string account_of(size_t i) {
  char id[17];
  std::snprintf(id, sizeof id, "%016zx", i);
  return id;
}
std::vector<uint8_t> seed_of(size_t i) {
  std::vector<uint8_t> seed(32, 62);
  seed[0] = uint8_t(i);
  return seed;
}

TEST(NetHubNames, RegistrationAndSignInHoldEveryRuleOfARenameWhileAliceIsOnline) {
  const std::vector<NameRow> rows = {
      {"register, another case", false, "ALICE", kTaken, nullptr},
      {"register, fullwidth", false, kFullwidth, kTaken, nullptr},
      {"register, right-to-left override", false, kOverride, kBad, nullptr},
      {"register, blanks around (signed as typed)", false, " Bob ", nullptr, "Bob"},
      {"sign-in, another case", true, "ALICE", kTaken, nullptr},
      {"sign-in, fullwidth", true, kFullwidth, kTaken, nullptr},
      {"sign-in, right-to-left override", true, kOverride, kBad, nullptr},
      {"sign-in, a name nobody uses", true, "Carol", nullptr, "Carol"},
  };
  TempDir dir;
  const std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  {
    Store made;
    std::string err;
    ASSERT_TRUE(made.open(data, 10, &err)) << err;
  }
  // The sign-in rows' accounts, as an older server or an import left them.
  std::vector<std::string> args = {data + "/" + kStoreFile};
  std::string before;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].sign_in) continue;
    uint8_t pub[32];
    account_public_key(seed_of(i).data(), pub);
    args.insert(args.end(), {account_of(i), hex(pub, 32), rows[i].name});
    before += account_of(i) + " " + rows[i].name + "\n";
  }
  python("import sqlite3, sys\n"
         "a = sys.argv[2:]\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "with db:\n"
         "    db.executemany('INSERT INTO accounts VALUES(?, ?, ?)',\n"
         "                   [(a[k], bytes.fromhex(a[k + 1]), a[k + 2]) for k in range(0, len(a), 3)])\n",
         args);
  ASSERT_EQ(stored_names(data), before);

  HubOptions o;
  o.data_dir = data;
  HubHere s(o);
  HostilePeers alice("127.0.0.2", s.port(), 1), p("127.0.0.3", s.port(), int(rows.size()));
  greet(s, alice, {"Alice"});
  greet(s, p, {"Guest"});
  for (size_t i = 0; i < rows.size(); ++i) {
    const NameRow& row = rows[i];
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> m = row.sign_in ? signin_for(p.peers[i], account_of(i), seed_of(i).data())
                                         : register_message_for(p.peers[i], row.name, seed_of(i).data());
    ASSERT_FALSE(m.empty()) << "no welcome to sign";
    p.send(i, m);
    p.flush();
    auto answer = [&] {
      const auto* a = last_of(p.peers[i], kSSignInFailed);
      return a ? a : last_of(p.peers[i], kSSignedIn);
    };
    ASSERT_TRUE(s.pump({&p, &alice}, [&] { return answer() != nullptr; }));
    Reader rd(answer()->data(), answer()->size());
    if (row.refusal) {
      EXPECT_EQ((*answer())[0], kSSignInFailed) << "taken";
      EXPECT_EQ(rd.str(kMaxSentence), row.refusal);
    } else {
      ASSERT_EQ((*answer())[0], kSSignedIn) << rd.str(kMaxSentence);
      rd.str(kMaxAccountId);
      EXPECT_EQ(rd.str(kMaxName), row.kept);
    }
  }
  // Nothing refused was stored or changed; the new account keeps its name
  // trimmed.
  const std::string after = stored_names(data);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 5) << after;
  EXPECT_EQ(after.find(before), 0u) << after;
  EXPECT_NE(after.find(" Bob\n"), std::string::npos) << after;
  // The accounts refused stay: once Alice has gone, ALICE signs in.
  enet_peer_disconnect(alice.peers[0].peer, 0);
  alice.flush();
  ASSERT_TRUE(s.pump({&alice, &p}, [&] { return s.hub->lobby_clients() == int(rows.size()); }));
  HostilePeers again("127.0.0.4", s.port(), 1);
  greet(s, again, {"Later"});
  again.send(0, signin_for(again.peers[0], account_of(4), seed_of(4).data()));
  again.flush();
  ASSERT_TRUE(s.pump({&again}, [&] { return last_of(again.peers[0], kSSignedIn) != nullptr; }));
  Reader rd(last_of(again.peers[0], kSSignedIn)->data(), last_of(again.peers[0], kSSignedIn)->size());
  EXPECT_EQ(rd.str(kMaxAccountId), account_of(4));
  EXPECT_EQ(rd.str(kMaxName), "ALICE");
}

TEST(NetHubNames, ARenameTheStoreCannotKeepIsRefusedAndTheOldNameStays) {
  TempDir dir;
  HubOptions o;
  o.data_dir = dir.file("data");
  ASSERT_EQ(::mkdir(o.data_dir.c_str(), 0700), 0);
  HubHere s(o);
  HostilePeers p("127.0.0.2", s.port(), 1);
  greet(s, p, {"Keeper"});
  const uint8_t seed[32] = {10};
  p.send(0, register_message_for(p.peers[0], "Keeper", seed));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return last_of(p.peers[0], kSSignedIn) != nullptr; }));
  Reader signed_in(last_of(p.peers[0], kSSignedIn)->data(), last_of(p.peers[0], kSSignedIn)->size());
  const std::string id = signed_in.str(kMaxAccountId);
  ASSERT_EQ(stored_names(o.data_dir), id + " Keeper\n");

  auto rename = [&](const std::string& name) {
    const size_t from = p.peers[0].got.size();
    Writer w(kCSetName);
    w.str(name);
    p.send(0, w.b);
    p.flush();
    std::string answer;
    EXPECT_TRUE(s.pump({&p}, [&] {
      if (const auto* e = last_of(p.peers[0], kSError, from)) {
        Reader rd(e->data(), e->size());
        answer = rd.str(kMaxCode);
      } else if (const auto* k = last_of(p.peers[0], kSOk, from)) {
        answer = k->size() == 2 && (*k)[1] == kCSetName ? "ok" : "";
      }
      return !answer.empty();
    }));
    return answer;
  };
  // A full disk, as this process meets it: no file may grow by a byte.
  struct rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  const struct rlimit none = {0, was.rlim_max};
  auto* const old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  const std::string answer = rename("Renamed");
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer, "name_not_kept");
  s.t += 1000;
  ASSERT_TRUE(s.pump({&p}, [&] { return last_of(p.peers[0], kSPlayers) != nullptr; }));
  EXPECT_EQ(player_list_names(*last_of(p.peers[0], kSPlayers)), std::vector<std::string>{"Keeper"});
  EXPECT_EQ(stored_names(o.data_dir), id + " Keeper\n");
  // With room on the disk again the store takes the next rename.
  s.t += 1000;
  EXPECT_EQ(rename("Renamed"), "ok");
  EXPECT_EQ(stored_names(o.data_dir), id + " Renamed\n");
}

// ---- the player list ----

// A player list's count and the names of its rows; count -1 when it does
// not read whole.
std::pair<int, std::vector<std::string>> player_list(const std::vector<uint8_t>& m) {
  Reader rd(m.data(), m.size());
  const uint32_t count = rd.u32();
  std::vector<std::string> names;
  for (uint32_t k = 0; k < std::min<uint32_t>(count, kMaxPlayerRows) && rd.ok; ++k) {
    rd.u32();
    names.push_back(rd.str(kMaxName));
    rd.str(kMaxAccountId);
    rd.str(kMaxRoomName);
    rd.u8();
    rd.u8();
    rd.str(2);
  }
  return {rd.done() ? int(count) : -1, names};
}

TEST(NetHubPlayers, EveryLobbyClientGetsThePlayerListAlsoPastItsTwoHundredRows) {
  HubOptions o;
  o.max_peers = 1024;
  HubHere s(o);
  // 210 players of 21 addresses, each address after the one before.
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  std::vector<HostilePeers*> all;
  for (int a = 0; a < 21; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>("127.0.1." + std::to_string(a + 1), s.port(), 10));
    all.push_back(hosts.back().get());
    greet(s, *hosts.back(), {"P" + std::to_string(a) + "-"});
  }
  ASSERT_EQ(s.hub->lobby_clients(), 210);
  s.t += 1000;
  auto listed = [&](const HostilePeers::One& one) {
    const auto* m = last_of(one, kSPlayers);
    return m && player_list(*m).first == 210;
  };
  ASSERT_TRUE(s.pump(all, [&] {
    for (HostilePeers* h : all)
      if (!h->all(listed)) return false;
    return true;
  })) << "the players past the first 200 got no list";
  const auto list = player_list(*last_of(hosts.back()->peers.back(), kSPlayers));
  EXPECT_EQ(list.second.size(), kMaxPlayerRows);
  EXPECT_EQ(list.second.front(), "P0-");
}

}  // namespace
