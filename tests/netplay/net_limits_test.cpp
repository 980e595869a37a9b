// The lobby server's limits, on a hub in this process whose clock the test
// steps, and hostile peers on loopback: the table of hostile clients that
// reconnect or spread over addresses (its rows in net_limits_*.cpp, by
// concern, with the tests of each), and the gate's cookie, the ledger and
// the names on their own.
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
#include "tests/netplay/net_limits_fixture.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/export_bytes.h"
#include "tests/support/netplay_fake_peer.h"
#include "tests/support/test_support.h"

namespace {

using namespace vnet;
using namespace ardenfall_test;
using namespace net_limits;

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
      {"a transfer its host never starts beside one under way", a_transfer_its_host_never_starts},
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
  TempDir dir;
  std::string list;
  for (auto& n : names) list += n + "\n";
  write_text(dir.file("names.txt"), list);
  write_text(dir.file("key.py"),
             "import sys, unicodedata\n"
             "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
             "    k = unicodedata.normalize('NFKC', unicodedata.normalize('NFKC', line).casefold())\n"
             "    sys.stdout.buffer.write(k.encode('utf-8') + b'\\n')\n");
  ChildResult py = run_child({"/usr/bin/python3", dir.file("key.py"), dir.file("names.txt")});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  std::vector<std::string> want;
  size_t at = 0;
  while (at < py.out.size()) {
    size_t nl = py.out.find('\n', at);
    want.push_back(py.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(want.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(name_key(names[i]), want[i]) << names[i];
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
