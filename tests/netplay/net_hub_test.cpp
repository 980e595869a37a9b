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
struct HubHere : ClockedHub {
  explicit HubHere(HubOptions o = {}) { start(std::move(o)); }
};

// Options of a hub keeping its store in a fresh folder of `dir`.
HubOptions stored_in(const TempDir& dir) {
  HubOptions o;
  o.data_dir = dir.file("data");
  EXPECT_EQ(::mkdir(o.data_dir.c_str(), 0700), 0);
  return o;
}

// Connects every peer and says hello with the given names.
void greet(HubHere& s, HostilePeers& p, const std::vector<std::string>& names) {
  ASSERT_TRUE(say_hello(s, p, names)) << p.live() << " live";
}

// "id name" a line, in id order, as python's sqlite3 reads the store.
std::string stored_names(const std::string& data) {
  return run_python("import sqlite3, sys\n"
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

// ---- names ----

constexpr char kOverridden[] = "The name holds U+202E RIGHT-TO-LEFT OVERRIDE. Please remove it.";
constexpr char kTaken[] = "Another player here already uses that name. Please pick another one.";
const std::string kFullwidth = "\xEF\xBC\xA1lice";  // Ａlice
const std::string kOverride = "Al\xE2\x80\xAEice";  // U+202E inside

// A name that reaches the hub by registration or by a stored account's
// sign-in, and the answer: the refusal's sentence, or the name kept. A
// sign-in always goes through: a refusal there is the sentence it is asked
// to choose another name with, `kept` the name it is signed in under.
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

TEST(NetHubNames, RegistrationHoldsEveryRuleOfARenameWhileAliceIsOnlineAndASignInTakesItsOwnName) {
  const std::vector<NameRow> rows = {
      {"register, another case", false, "ALICE", kTaken, nullptr},
      {"register, fullwidth", false, kFullwidth, kTaken, nullptr},
      {"register, right-to-left override", false, kOverride, kOverridden, nullptr},
      {"register, blanks around (signed as typed)", false, " Bob ", nullptr, "Bob"},
      {"sign-in, another case: the guest Alice gives it up", true, "ALICE", nullptr, "ALICE"},
      {"sign-in, fullwidth: account ALICE holds it", true, kFullwidth, kTaken, "Player"},
      {"sign-in, right-to-left override", true, kOverride, kOverridden, "Player"},
      {"sign-in, a name nobody uses", true, "Carol", nullptr, "Carol"},
  };
  TempDir dir;
  const std::string data = dir.file("data");
  std::string err;
  ASSERT_TRUE(make_store(data, &err)) << err;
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
  run_python("import sqlite3, sys\n"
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
    std::vector<uint8_t> m = row.sign_in ? signin_message_for(p.peers[i], account_of(i), seed_of(i).data())
                                         : register_message_for(p.peers[i], row.name, seed_of(i).data());
    ASSERT_FALSE(m.empty()) << "no welcome to sign";
    const size_t from = p.peers[i].got.size();
    p.send(i, m);
    p.flush();
    auto answer = [&] {
      const auto* a = last_of(p.peers[i], kSSignInFailed);
      return a ? a : last_of(p.peers[i], kSSignedIn);
    };
    ASSERT_TRUE(s.pump({&p, &alice}, [&] { return answer() != nullptr; }));
    Reader rd(answer()->data(), answer()->size());
    if (row.refusal && !row.sign_in) {
      EXPECT_EQ((*answer())[0], kSSignInFailed) << "taken";
      EXPECT_EQ(rd.str(kMaxSentence), row.refusal);
    } else {
      ASSERT_EQ((*answer())[0], kSSignedIn) << rd.str(kMaxSentence);
      const std::string id = rd.str(kMaxAccountId);
      if (row.sign_in) {
        EXPECT_EQ(id, account_of(i));
      }
      EXPECT_EQ(rd.str(kMaxName), row.kept);
    }
    if (row.sign_in) {
      // Asked to choose another name, or not: a list's answer comes after.
      p.send(i, {kCList});
      p.flush();
      ASSERT_TRUE(s.pump({&p, &alice}, [&] { return last_of(p.peers[i], kSList) != nullptr; }));
      const auto* asked = last_of(p.peers[i], kSError, from);
      std::string sentence;
      if (asked) {
        Reader e(asked->data(), asked->size());
        EXPECT_EQ(e.str(kMaxCode), "name_rejected");
        sentence = e.str(kMaxSentence);
      }
      EXPECT_EQ(sentence, row.refusal ? row.refusal : "");
    }
  }
  // The guest who held ALICE's name was renamed and told why.
  const auto* claimed = last_of(alice.peers[0], kSError);
  ASSERT_NE(claimed, nullptr) << "the guest holding the name was not told";
  Reader why(claimed->data(), claimed->size());
  EXPECT_EQ(why.str(kMaxCode), "name_claimed");
  EXPECT_EQ(why.str(kMaxSentence),
            "ALICE signed in: the name belongs to their account. You are Player now; please pick another name.");
  // Nothing refused was stored or changed; the new account keeps its name
  // trimmed.
  const std::string after = stored_names(data);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 5) << after;
  EXPECT_EQ(after.find(before), 0u) << after;
  EXPECT_NE(after.find(" Bob\n"), std::string::npos) << after;
  // The same account from a second link is told so, not that its name is taken.
  HostilePeers twice("127.0.0.5", s.port(), 1);
  greet(s, twice, {"Second"});
  twice.send(0, signin_message_for(twice.peers[0], account_of(4), seed_of(4).data()));
  twice.flush();
  ASSERT_TRUE(s.pump({&twice, &p}, [&] { return last_of(twice.peers[0], kSSignInFailed) != nullptr; }));
  Reader refused(last_of(twice.peers[0], kSSignInFailed)->data(), last_of(twice.peers[0], kSSignInFailed)->size());
  EXPECT_EQ(refused.str(kMaxSentence),
            "This account is already signed in on another connection. Sign out there, or try again in a minute if "
            "that connection was lost.");
}

// The launcher's backend of a guest named "alice" hears that account Alice
// took her name back, and once Alice has gone, picking "alice" again goes out
// and is taken.
TEST(NetHubNames, AGuestWhoseNameItsOwnerTookBackCanPickItAgainOnceTheOwnerLeft) {
  TempDir dir;
  HubHere s(stored_in(dir));
  const uint8_t seed[32] = {11};
  HostilePeers owner("127.0.0.2", s.port(), 1);
  greet(s, owner, {"Owner"});
  owner.send(0, register_message_for(owner.peers[0], "Alice", seed));
  owner.flush();
  ASSERT_TRUE(s.pump({&owner}, [&] { return last_of(owner.peers[0], kSSignedIn) != nullptr; }));
  const std::string id = signed_in_id(owner.peers[0]);
  owner.send(0, {kCSignOut});
  owner.send(0, Writer(kCSetName).str("Owner").b);
  owner.flush();
  ASSERT_TRUE(s.pump({&owner}, [&] { return owner.peers[0].count(kSOk) > 0; }));

  TempDir saves;
  BackendConfig c;
  c.server = "127.0.0.1:" + std::to_string(s.port());
  c.saves_dir = saves.path();
  VantraLauncherCNetplayCallbacks* t = net_backend_create(c);
  void* u = t->user_data;
  auto frames = [&](const std::function<bool()>& done) {
    return s.pump({&owner}, done, 10, [&] { t->pump(u); });
  };
  auto listed_as = [&](const char* name) {
    return [&, name] {
      NetplayOnlinePlayer p{};
      for (int i = 0; i < t->online_player_count(u); ++i)
        if (t->online_player_get(u, i, &p) && p.local) return std::string(p.name) == name;
      return false;
    };
  };
  t->set_player_name(u, "alice");
  t->connect(u);
  s.t += 1000;
  ASSERT_TRUE(frames([&] { s.t += 100; return listed_as("alice")(); }));
  // The owner signs in on its link (the welcome's nonce: a registration
  // takes none): the guest is renamed and told.
  owner.send(0, signin_message_for(owner.peers[0], id, seed));
  owner.flush();
  ASSERT_TRUE(frames([&] {
    const char* code = t->last_error_code(u);
    return code && std::string(code) == "name_claimed";
  }));
  ASSERT_TRUE(frames([&] { s.t += 100; return listed_as("Player")(); }));
  // Alice leaves; the guest picks "alice" again.
  owner.disconnect_all();
  ASSERT_TRUE(frames([&] { return owner.peers[0].disconnected; }));
  t->set_player_name(u, "alice");
  EXPECT_TRUE(frames([&] { s.t += 100; return listed_as("alice")(); })) << "the name picked again never went out";
  net_backend_destroy(t);
}

TEST(NetHubNames, ARenameTheStoreCannotKeepIsRefusedAndTheOldNameStays) {
  TempDir dir;
  const HubOptions o = stored_in(dir);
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

// The players a player list counts (its rows are player_list_names).
uint32_t players_counted(const std::vector<uint8_t>& m) { return Reader(m.data(), m.size()).u32(); }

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
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("P" + std::to_string(a) + "-" + std::to_string(i));
    greet(s, *hosts.back(), names);
  }
  ASSERT_EQ(s.hub->lobby_clients(), 210);
  s.t += 1000;
  auto listed = [&](const HostilePeers::One& one) {
    const auto* m = last_of(one, kSPlayers);
    return m && players_counted(*m) == 210;
  };
  ASSERT_TRUE(s.pump(all, [&] {
    for (HostilePeers* h : all)
      if (!h->all(listed)) return false;
    return true;
  })) << "the players past the first 200 got no list";
  const std::vector<std::string> rows = player_list_names(*last_of(hosts.back()->peers.back(), kSPlayers));
  EXPECT_EQ(rows.size(), kMaxPlayerRows);
  EXPECT_EQ(rows.front(), "P0-0");
  EXPECT_EQ(rows.back(), "P19-9");
}

// ---- the package relay ----

constexpr char kHostStopped[] =
    "the package stopped arriving (the host sent nothing for too long); try the download again";
constexpr char kAskedTooOften[] = "you asked the host for that package too often; wait a few seconds and try again";
constexpr uint32_t kPackageBytes = 100000;
const std::string kDigest(64, 'a');

// A room whose host (a raw peer) offers two packages in its plan, and a raw
// guest seated in it.
struct RelayRoom {
  HostilePeers host, guest;
  explicit RelayRoom(HubHere& s) : host("127.0.0.2", s.port(), 1), guest("127.0.0.3", s.port(), 1) {
    greet(s, host, {"Hostess"});
    Writer create(kCCreate);
    create.str("Mods").str("").u8(2).u8(1).u8(2).u8(8);
    host.send(0, create.b);
    std::vector<ModPlanWire> plan(2);
    for (size_t i = 0; i < plan.size(); ++i) {
      plan[i].id = i ? "other.pkg" : "big.pkg";
      plan[i].version = "1.0";
      plan[i].digest = kDigest;
      plan[i].size = kPackageBytes;
      plan[i].offered = true;
    }
    Writer w(kCModsPlan);
    write_plan(w, "big.pkg@1.0/f\nother.pkg@1.0/f\n", plan);
    host.send(0, w.b);
    host.flush();
    std::string room;
    EXPECT_TRUE(s.pump({&host}, [&] {
      if (const auto* m = last_of(host.peers[0], kSRoom)) room = Reader(m->data(), m->size()).str(kMaxRoomId);
      return !room.empty();
    }));
    greet(s, guest, {"Guest"});
    Writer join(kCJoin);
    join.str(room).str("");
    guest.send(0, join.b);
    guest.flush();
    EXPECT_TRUE(s.pump({&host, &guest}, [&] { return last_of(guest.peers[0], kSModsPlan) != nullptr; }));
  }
  void ask(const std::string& package, uint32_t id) {
    Writer w(kCModGet);
    w.u32(id).str(package).str("1.0");
    guest.send(0, w.b);
    guest.flush();
  }
  // The host's package messages go on the mods channel.
  void host_sends(const Writer& w) {
    enet_peer_send(host.peers[0].peer, kChannelMods,
                   enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE));
    host.flush();
  }
  // The sentences of the guest's refused transfers.
  std::vector<std::string> refusals() const {
    std::vector<std::string> out;
    for (auto& g : guest.peers[0].got)
      if (!g.empty() && g[0] == kSModRefused) {
        Reader rd(g.data(), g.size());
        rd.u32();
        out.push_back(rd.str(kMaxSentence));
      }
    return out;
  }
};

TEST(NetHubRelay, ATransferWhoseHostStopsEndsAfterTheStallTimeAndSaysTheHostStopped) {
  struct Row {
    const char* what;
    int sent;  // bytes the host sends before it stops; -1: it never starts
  };
  const Row rows[] = {
      {"the host never starts", -1},
      {"the host stops after 1,000 of 100,000 bytes, the whole package granted", 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HubOptions o;
    o.mod_stall_ms = 30000;
    HubHere s(o);
    RelayRoom r(s);
    r.ask("big.pkg", 1);
    ASSERT_TRUE(s.pump({&r.host, &r.guest}, [&] { return last_of(r.host.peers[0], kSModGet) != nullptr; }));
    Reader get(last_of(r.host.peers[0], kSModGet)->data(), last_of(r.host.peers[0], kSModGet)->size());
    const uint32_t to = get.u32();
    if (row.sent >= 0) {
      Writer send(kCModSend);
      send.u32(to).u32(1).str("big.pkg").str("1.0").u32(kPackageBytes).str(kDigest);
      r.host_sends(send);
      Writer chunk(kCModChunk);
      chunk.u32(to).u32(1).u32(0).bytes(std::vector<uint8_t>(size_t(row.sent), 7).data(), size_t(row.sent));
      r.host_sends(chunk);
      ASSERT_TRUE(s.pump({&r.host, &r.guest}, [&] { return last_of(r.guest.peers[0], kSModChunk) != nullptr; }));
      const auto* grant = last_of(r.host.peers[0], kSModGrant);
      ASSERT_NE(grant, nullptr);
      Reader g(grant->data(), grant->size());
      g.u32();
      g.u32();
      EXPECT_EQ(g.u32(), kPackageBytes) << "granted whole";
    }
    s.t += o.mod_stall_ms - 1;
    s.settle({&r.host, &r.guest});
    EXPECT_TRUE(r.refusals().empty()) << "ended before its stall time";
    s.t += 2;
    ASSERT_TRUE(s.pump({&r.host, &r.guest}, [&] { return !r.refusals().empty(); })) << "still open";
    EXPECT_EQ(r.refusals(), std::vector<std::string>{kHostStopped});
    EXPECT_NE(last_of(r.host.peers[0], kSModCancel), nullptr) << "the host was not told";
  }
}

TEST(NetHubRelay, AGuestAskingForOnePackageAgainAndAgainReachesTheHostAFewTimesOnly) {
  HubHere s;
  RelayRoom r(s);
  auto asked = [&] { return r.host.peers[0].count(kSModGet); };
  for (uint32_t id = 1; id <= 10; ++id) r.ask("big.pkg", id);
  ASSERT_TRUE(s.pump({&r.host, &r.guest}, [&] { return asked() + r.refusals().size() == 10; }));
  s.settle({&r.host, &r.guest});
  EXPECT_EQ(asked(), 3u) << "requests the host had to answer";
  EXPECT_EQ(r.refusals(), std::vector<std::string>(7, kAskedTooOften));
  // Another package is asked for on its own account; the first again once
  // its time came.
  r.ask("other.pkg", 11);
  ASSERT_TRUE(s.pump({&r.host, &r.guest}, [&] { return asked() == 4; }));
  s.t += 10000;
  r.ask("big.pkg", 12);
  ASSERT_TRUE(s.pump({&r.host, &r.guest}, [&] { return asked() == 5; }));
  s.settle({&r.host, &r.guest});
  EXPECT_EQ(r.refusals().size(), 7u);
}

TEST(NetHubRelay, AGuestsDownloadThatStopsArrivingEndsOnItsOwnClockAndSaysTheHostStopped) {
  HubOptions o;
  o.mod_stall_ms = 600000;  // the server here never ends it
  HubHere s(o);
  HostilePeers host("127.0.0.2", s.port(), 1);
  greet(s, host, {"Hostess"});
  open_room_offering(host, 0, "Mods", 2, kDigest, kPackageBytes, "big.pkg@1.0/f\n");
  host.flush();

  TempDir saves;
  int64_t guest_clock = 5000;
  BackendConfig c;
  c.server = "127.0.0.1:" + std::to_string(s.port());
  c.saves_dir = saves.path();
  c.mod_stall_ms = 60000;
  c.clock = [&] { return guest_clock; };
  VantraLauncherCNetplayCallbacks* t = net_backend_create(c);
  void* u = t->user_data;
  auto frames = [&](const std::function<bool()>& done) {
    return s.pump({&host}, done, 10, [&] { t->pump(u); });
  };
  t->set_player_name(u, "Guest");
  t->connect(u);
  ASSERT_TRUE(frames([&] {
    t->request_lobby_list(u);
    NetplayLobbyRow lobby{};
    if (t->lobby_count(u) > 0 && t->lobby_get(u, 0, &lobby)) t->join_lobby(u, lobby.id, "", "0.0.0.0:0");
    return t->in_room(u) != 0;
  }));
  ASSERT_EQ(net_backend_request_mod_for_test(t, "big.pkg", "1.0"), 0);
  ASSERT_TRUE(frames([&] { return last_of(host.peers[0], kSModGet) != nullptr; }));
  Reader get(last_of(host.peers[0], kSModGet)->data(), last_of(host.peers[0], kSModGet)->size());
  const uint32_t to = get.u32(), id = get.u32();
  for (const Writer& w : {Writer(kCModSend).u32(to).u32(id).str("big.pkg").str("1.0").u32(kPackageBytes).str(kDigest),
                          Writer(kCModChunk).u32(to).u32(id).u32(0).bytes(std::string(1000, 'x').data(), 1000)})
    enet_peer_send(host.peers[0].peer, kChannelMods,
                   enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE));
  host.flush();
  ASSERT_TRUE(frames([&] { return t->mod_download_progress(u) == 1; }));
  char why[256] = "";
  guest_clock += c.mod_stall_ms - 1;
  s.settle({&host}, 200, [&] { t->pump(u); });
  EXPECT_EQ(t->mod_transfer_error(u, why, sizeof why), 0) << why;
  EXPECT_EQ(t->mod_download_progress(u), 1);
  guest_clock += 2;
  ASSERT_TRUE(frames([&] { return t->mod_transfer_error(u, why, sizeof why) != 0; })) << "the download never ended";
  EXPECT_STREQ(why, "the package stopped arriving (nothing came from the host for too long); try the download again");
  EXPECT_EQ(t->mod_download_progress(u), -1);
  EXPECT_TRUE(frames([&] { return last_of(host.peers[0], kSModCancel) != nullptr; })) << "the host was not told";
  net_backend_destroy(t);
}

}  // namespace
