// The lobby server's limits, on a hub in this process whose clock the test
// steps, and hostile peers on loopback: the table of hostile clients that
// reconnect or spread over addresses (its rows in net_limits_*.cpp, by
// concern, with the tests of each), and the gate's cookie, the ledger and
// the names on their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unictype.h>
#include <unistr.h>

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
// source address, its port (big-endian), the connect id's bytes as they
// came (a little-endian id here) and the window (8 bytes, little-endian),
// as python's hmac makes it.
TEST(NetGate, ACookieIsAnHmacOfTheSourceItsPortTheConnectIdAndTheWindow) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7 + 3);
  struct Case {
    const char* ip;
    uint16_t port;
    uint32_t connect_id;
    int64_t window;
  };
  const std::vector<Case> cases = {{"127.0.0.1", 7700, 1, 0},
                                   {"10.1.2.3", 1, 0x89abcdefu, 170000},
                                   {"255.255.255.255", 65535, 0xffffffffu, -1}};
  std::string args;
  std::vector<uint32_t> ours;
  for (const Case& c : cases) {
    ENetAddress a{};
    ASSERT_EQ(enet_address_set_host_ip(&a, c.ip), 0);
    uint8_t id_bytes[4];
    for (int i = 0; i < 4; ++i) id_bytes[i] = uint8_t(c.connect_id >> (8 * i));
    uint32_t id_as_it_came;
    std::memcpy(&id_as_it_came, id_bytes, 4);
    ours.push_back(connect_cookie(key, a.host, c.port, id_as_it_came, c.window));
    args += std::string(c.ip) + " " + std::to_string(c.port) + " " + std::to_string(c.connect_id) + " " +
            std::to_string(c.window) + "\n";
  }
  const std::string want = run_python(
      "import hmac, hashlib, socket, struct, sys\n"
      "key = bytes((i * 7 + 3) % 256 for i in range(32))\n"
      "for line in sys.argv[1].split('\\n')[:-1]:\n"
      "    ip, port, connect_id, window = line.split()\n"
      "    msg = (socket.inet_aton(ip) + struct.pack('>H', int(port)) + struct.pack('<I', int(connect_id)) +\n"
      "           struct.pack('<q', int(window)))\n"
      "    print(struct.unpack('<I', hmac.new(key, msg, hashlib.sha256).digest()[:4])[0])\n",
      {args});
  std::string got;
  for (uint32_t v : ours) got += std::to_string(v) + "\n";
  EXPECT_EQ(got, want);
}

// What a hub answers one connect of `from` bringing `data`: its cookie, 0
// for a handshake (ENet's own answer), or -1 for nothing.
int64_t answer_of(InProcess& s, HalfOpenConnects& from, uint32_t id, uint32_t data) {
  if (!from.send_one(id, data)) return -1;
  uint8_t buf[2048];
  for (int i = 0; i < 50; ++i) {
    s.hub->service(0);
    const ssize_t got = ::recv(from.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0) continue;
    if (size_t(got) != snes_net_wire::kCookieBytes ||
        std::memcmp(buf, snes_net_wire::kCookieMagic, snes_net_wire::kCookieMagicBytes) != 0)
      return 0;
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value |= uint32_t(buf[snes_net_wire::kCookieMagicBytes + 4 + k]) << (8 * k);
    return value;
  }
  return -1;
}

// One address holds two plain handshakes, so its third connect is answered
// with a cookie. That cookie brought back in twenty connects of other ids
// buys none of them a handshake (each hears a cookie of its own), nor in the
// same connect from another port of the address; in the connect it answered
// it buys one, and that connect sent again buys no second, neither while
// its handshake is under way nor once it ended unfinished (3.1 s on, the
// cookie still holding).
TEST(NetGate, ACookieBuysTheOneConnectItAnswered) {
  InProcess s;
  HalfOpenConnects a("127.0.4.1", s.port(), 0), other_port("127.0.4.1", s.port(), 0);
  ASSERT_EQ(answer_of(s, a, 1, 0), 0);
  ASSERT_EQ(answer_of(s, a, 2, 0), 0);
  const int64_t cookie = answer_of(s, a, 3, 0);
  ASSERT_GT(cookie, 0) << "the third plain connect of an address got no cookie";
  int handshakes = 0, own_cookies = 0;
  for (uint32_t id = 4; id < 24; ++id) {
    const int64_t got = answer_of(s, a, id, uint32_t(cookie));
    handshakes += got == 0;
    own_cookies += got > 0 && got != cookie;
  }
  EXPECT_EQ(handshakes, 0) << "connects of other ids that brought the cookie back got handshakes";
  EXPECT_EQ(own_cookies, 20) << "connects of other ids answered with cookies of their own";
  const int64_t elsewhere = answer_of(s, other_port, 3, uint32_t(cookie));
  EXPECT_GT(elsewhere, 0) << "the connect from another port was not answered with a cookie of its own";
  EXPECT_NE(elsewhere, cookie);
  EXPECT_EQ(answer_of(s, a, 3, uint32_t(cookie)), 0) << "the connect the cookie answered got no handshake";
  EXPECT_EQ(answer_of(s, a, 3, uint32_t(cookie)), -1) << "that connect sent again was answered again";
  EXPECT_EQ(s.hub->handshakes(), 3);
  s.t += 3100;
  s.settle({}, 5);
  ASSERT_EQ(s.hub->handshakes(), 0);
  uint8_t buf[2048];
  while (::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
  }
  EXPECT_EQ(answer_of(s, a, 3, uint32_t(cookie)), -1) << "the cookie bought its connect another handshake";
  EXPECT_EQ(s.hub->handshakes(), 0);
}

// A hub whose handshakes have a room of 33 (one connection and the fewest
// slots beyond it), which 33 addresses fill with a handshake each (plain, or
// vouched once plain ones are answered with cookies). A client's vouched
// connect then finds no room, nor when sent again 1.4 s later; 1.5 s after
// the room filled, the same connect with the same cookie takes the place of
// the oldest handshake, which hears 0x107.
TEST(NetGate, AFirstVouchedConnectTakesThePlaceOfAHandshakeThatWaitedPastAnHonestRoundTrip) {
  InProcess s([](HubOptions& o) {
    o.max_peers = 1;
    o.handshake_slots = 64;
  });
  std::vector<std::unique_ptr<HalfOpenConnects>> holding;
  for (int a = 0; a < 33; ++a) {
    holding.push_back(std::make_unique<HalfOpenConnects>("127.0.8." + std::to_string(a + 1), s.port(), 0));
    const int64_t answer = answer_of(s, *holding.back(), 1, 0);
    ASSERT_GE(answer, 0) << "a connect beside a room with space went unanswered";
    if (answer > 0) {
      ASSERT_EQ(answer_of(s, *holding.back(), 1, uint32_t(answer)), 0);
    }
  }
  ASSERT_EQ(s.hub->handshakes(), 33);
  HalfOpenConnects client("127.0.10.1", s.port(), 0);
  const int64_t cookie = answer_of(s, client, 1, 0);
  ASSERT_GT(cookie, 0);
  EXPECT_EQ(answer_of(s, client, 1, uint32_t(cookie)), -1) << "a vouched connect got room at a full room";
  s.t += 1400;
  EXPECT_EQ(answer_of(s, client, 1, uint32_t(cookie)), -1) << "a handshake gave way before 1.5 s";
  s.t += 100;
  EXPECT_EQ(answer_of(s, client, 1, uint32_t(cookie)), 0) << "no handshake gave way after 1.5 s";
  EXPECT_EQ(s.hub->handshakes(), 33);
  // The oldest, the first address's, was told why.
  std::vector<uint8_t> d;
  uint32_t to = 0;
  bool told = false;
  while (holding[0]->receive(&d, &to)) told = told || CookieHolders::disconnects(d);
  EXPECT_TRUE(told) << "the handshake that gave way heard nothing";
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
// only code points of those rows and others that map to themselves. As
// written, a stroke without a dot that the rows read as i (ı, Cyrillic ӏ)
// is an l.
TEST(NetNames, LookKeysFoldWhatUnicodesConfusableRowsSayLooksAlike) {
  const std::vector<std::string> names = {
      "Alice", "ALICE", "\xD0\x90lice", "\xD0\xB0lice", "Al\xC4\xB1" "ce",  // Аlice, аlice, Alıce
      "A\xE1\x8E\xBBlice", "AHlice", "Modern", "rnodern", "Player1", "Playerl",  // AᎻlice
      "Bob0", "Bobo", "\xD0\xA1\xD0\xB0\xD1\x80", "cap",                       // Сар (Cyrillic)
      "\xCE\x91lpha", "Alpha", "\xCE\xBFtter", "otter",                         // Αlpha, οtter (Greek)
      "W\xD0\xB5ll", "Well", "Wren", "Bob", "Rob", "Alicia",                    // Wеll (Cyrillic е)
      "AIice", "BiII", "BilI", "Bill", "Ian", "lan", "Iris", "Li",               // capital I
      "\u0410\u04CF\u0456\u0441\u0435", "\u0412\u0456\u04CF\u04CF", "Neil", "Nell",  // Аӏісе, Віӏӏ
  };
  // The folded name's skeleton, and the skeleton of the name as written
  // (NFKC, case kept until the rows are applied), each folded after.
  const std::string rows =
      "rows = {'\\u0410': 'A', '\\u0430': 'a', '\\u0131': 'i', '\\u13bb': 'H', 'm': 'rn', '0': 'O', '1': 'l',\n"
      "        'I': 'l', '\\u0435': 'e', '\\u043e': 'o', '\\u0440': 'p', '\\u0441': 'c', '\\u0421': 'C',\n"
      "        '\\u0391': 'A', '\\u03b1': 'a', '\\u03bf': 'o', '\\u04cf': 'i', '\\u0456': 'i', '\\u0412': 'B',\n"
      "        '\\u0432': '\\u0299'}\n"
      "strokes = {'\\u0131': 'l', '\\u04cf': 'l'}\n"
      "def skeleton(k):\n"
      "    m = unicodedata.normalize('NFD', ''.join(rows.get(c, c) for c in unicodedata.normalize('NFD', k)))\n"
      "    return unicodedata.normalize('NFD', m.casefold())\n"
      "def look(s):\n"
      "    return skeleton(unicodedata.normalize('NFKC', unicodedata.normalize('NFKC', s).casefold()))\n"
      "def cased(s):\n"
      "    d = unicodedata.normalize('NFD', unicodedata.normalize('NFKC', s))\n"
      "    return skeleton(''.join(strokes.get(c, c) for c in d))\n";
  const std::vector<std::string> want = python_of_names(names, "look(line)", rows);
  const std::vector<std::string> want_cased = python_of_names(names, "cased(line)", rows);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(look_key(names[i]), want[i]) << names[i];
    EXPECT_EQ(cased_look_key(names[i]), want_cased[i]) << names[i];
  }
  // A capital I folds to an i before its skeleton is taken: only the name
  // as written shows it is an l.
  for (const char* like : {"AIice", "aIice"}) {
    EXPECT_NE(look_key(like), look_key("Alice")) << like;
    EXPECT_TRUE(name_looks(like).alike(name_looks("Alice"))) << like;
  }
  for (const char* like : {"BiII", "BilI"}) EXPECT_TRUE(name_looks(like).alike(name_looks("Bill"))) << like;
  EXPECT_TRUE(name_looks("Ian").alike(name_looks("lan")));
  // All Cyrillic, a palochka drawn as an l: only the name as written shows it.
  EXPECT_NE(look_key("\u0410\u04CF\u0456\u0441\u0435"), look_key("Alice"));
  EXPECT_TRUE(name_looks("\u0410\u04CF\u0456\u0441\u0435").alike(name_looks("Alice")));
  EXPECT_TRUE(name_looks("\u0412\u0456\u04CF\u04CF").alike(name_looks("Bill")));
  EXPECT_EQ(look_key("\xD0\x90lice"), look_key("Alice"));
  EXPECT_EQ(look_key("Al\xC4\xB1" "ce"), look_key("Alice"));
  // Its skeleton has an H: what refuses it is its mix of scripts.
  EXPECT_NE(look_key("A\xE1\x8E\xBBlice"), look_key("Alice"));
  EXPECT_TRUE(mixes_scripts("A\xE1\x8E\xBBlice"));
  const std::vector<std::string> apart = {"Alice", "Alicia", "Bob", "Rob", "Wren", "J\xC3\xBCrgen", "Jurgen",
                                          "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", "Player 1", "Player 2", "Ian",
                                          "Iris", "Li", "Bill", "Neil", "Nell"};
  for (size_t i = 0; i < apart.size(); ++i)
    for (size_t j = i + 1; j < apart.size(); ++j) {
      EXPECT_NE(look_key(apart[i]), look_key(apart[j])) << apart[i] << apart[j];
      EXPECT_FALSE(name_looks(apart[i]).alike(name_looks(apart[j]))) << apart[i] << apart[j];
    }
  EXPECT_EQ(look_key("\xE2\x80\x8B"), "");
  EXPECT_EQ(look_key("Bad\xFF"), "");
}

// As written, every stroke without a dot reads as an l: those the skeleton
// takes to l (I, 1, |, ǀ, ׀, ߊ, Ӏ, Greek Ι, Cyrillic І) and those it takes
// to i (ı, Cyrillic ӏ, Greek ι, Latin ɩ); a letter with a dot of its own
// (i, Cyrillic і, ị) or an accent stays an i. In both forms a dot above
// that its letter hides is dropped (after i, j, l, ı; after a mark below,
// which leaves the letter's dot in place), but not one above an accent;
// and a mark repeated on one letter is dropped.
TEST(NetNames, DotlessStrokesReadAsLAndMarksNobodySeesAreDropped) {
  const std::vector<const char*> strokes = {"l",      "I",      "1",      "|",      "\u01C0", "\u05C0", "\u07CA",
                                            "\u04C0", "\u0399", "\u0406", "\u0131", "\u04CF", "\u03B9", "\u0269"};
  for (const char* s : strokes) EXPECT_EQ(cased_look_key(s), cased_look_key("l")) << s;
  for (const char* dotted : {"i", "\u0456", "\u1ECB", "\u00ED"})
    EXPECT_NE(cased_look_key(dotted), cased_look_key("l")) << dotted;
  struct Same {
    const char* name;
    const char* as;
    bool same;
  };
  const std::vector<Same> marks = {
      {"i\u0307", "i", true},        {"j\u0307", "j", true},         {"l\u0307", "l", true},
      {"\u0131\u0307", "i", true},   {"i\u0323\u0307", "\u1ECB", true},  // ị and a dot above
      {"e\u0301\u0301", "\u00E9", true}, {"\u00FC\u0308", "\u00FC", true},
      {"i\u0301\u0307", "\u00ED", false},  // a dot above the accent shows
      {"e\u0307", "e", false},             // ė
      {"i\u0323", "i", false},             // a dot below shows
  };
  for (const Same& m : marks) EXPECT_EQ(name_looks(m.name).alike(name_looks(m.as)), m.same) << m.name << " " << m.as;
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
      {"NUL inside", std::string("Ad\0min", 6), "The name holds the control character U+0000. Please remove it.",
       nullptr},
      {"a control byte", "Tab\tbed", "The name holds the control character U+0009. Please remove it.", nullptr},
      {"DEL", "Del\x7f", "The name holds the control character U+007F. Please remove it.", nullptr},
      {"a C1 control", "C1\xC2\x85", "The name holds the control character U+0085. Please remove it.", nullptr},
      {"not UTF-8", "Bad\xFF", kBad, nullptr},
      {"one zero-width space", "\xE2\x80\x8B",
       "The name shows nothing: U+200B ZERO WIDTH SPACE is invisible. Please pick another one.", nullptr},
      {"no-break spaces alone", "\xC2\xA0\xC2\xA0",
       "The name shows nothing: U+00A0 NO-BREAK SPACE is invisible. Please pick another one.", nullptr},
      {"blanks alone", "   ", "The name shows nothing: U+0020 SPACE is invisible. Please pick another one.", nullptr},
      {"ideographic space and a BOM", "\xE3\x80\x80\xEF\xBB\xBF",
       "The name shows nothing: U+3000 IDEOGRAPHIC SPACE is invisible. Please pick another one.", nullptr},
      {"Hangul filler", "\xE3\x85\xA4",
       "The name shows nothing: U+3164 HANGUL FILLER is invisible. Please pick another one.", nullptr},
      {"Braille blank", "\xE2\xA0\x80",
       "The name shows nothing: U+2800 BRAILLE PATTERN BLANK is invisible. Please pick another one.", nullptr},
      {"right-to-left override", "\xE2\x80\xAE" "nimda",
       "The name holds U+202E RIGHT-TO-LEFT OVERRIDE. Please remove it.", nullptr},
      {"right-to-left isolate", "Bob\xE2\x81\xA7x", "The name holds U+2067 RIGHT-TO-LEFT ISOLATE. Please remove it.",
       nullptr},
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
      {"taken, a capital I for an l", "AIice", kTaken, nullptr},
      {"taken, two capital Is for ls", "BiII", kTaken, nullptr},
      {"taken, a capital I for the last l", "BilI", kTaken, nullptr},
      {"taken, a one for an l", "A1ice", kTaken, nullptr},
      {"mixed scripts, a Cyrillic i", "N\xD1\x96ght Owl", kMixed, nullptr},
      {"mixed scripts, a Cyrillic a on a denied name", "\xD0\xB0" "dmin", kMixed, nullptr},
      {"deny list, rn for an m", "adrnin", kDenied, nullptr},
      {"kept, only like a taken name", "Jurgen", nullptr, "Jurgen"},
      {"kept, Cyrillic alone", "\xD0\xAF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB0\xD0\xB2", nullptr,
       "\xD0\xAF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB0\xD0\xB2"},
      {"kept, trimmed", "  Wren\xC2\xA0", nullptr, "Wren"},
      {"kept, a capital I", "Ian", nullptr, "Ian"},
      {"kept, capital I and small i", "Iris", nullptr, "Iris"},
      {"kept, L and i", "Li", nullptr, "Li"},
      {"kept, Greek alone", "\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82", nullptr,
       "\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82"},  // Σωκράτης
      {"kept, Han alone", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D", nullptr,
       "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D"},  // 李小龍
      {"kept, Hangul alone", "\xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98", nullptr,
       "\xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98"},  // 김민수
      {"kept, Arabic alone", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", nullptr,
       "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},  // مرحبا
      {"kept, Hebrew alone", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", nullptr,
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // שלום
      {"kept, emoji with a joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80 Pilot", nullptr,
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80 Pilot"},
      {"kept, \xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing", nullptr,
       "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing"},
  };
  InProcess s({"Admin", "moderatör", "STRASSE"});
  HostilePeers owners("127.0.0.2", s.port(), 4);
  join(s, owners, {"Jürgen", "Night Owl", "Alice", "Bill"});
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

// A name holding a character names may not hold is refused with the
// character to remove, by code point and the name python's unicodedata
// gives it (a control character, which has none, by its kind), as a rename
// and as a hello's name; one that shows nothing names what it holds.
TEST(NetNames, ARefusedNameSaysWhichCharacterToRemove) {
  struct Case {
    const char* what;
    std::string name;
    const char* code_point;  // hex, the character named
    bool shows_nothing;
  };
  const std::vector<Case> cases = {
      {"a right-to-left mark", "Bob\u200F", "200F", false},
      {"a left-to-right mark", "\u200EBob", "200E", false},
      {"an Arabic letter mark", "\u0645\u061C\u0631", "061C", false},
      {"a right-to-left override", "\u202Enimda", "202E", false},
      {"a left-to-right embedding", "\u202ABob", "202A", false},
      {"a pop directional formatting", "Bob\u202C", "202C", false},
      {"a right-to-left isolate", "Bob\u2067x", "2067", false},
      {"a pop directional isolate", "Bob\u2069", "2069", false},
      {"NUL", std::string("Ad\0min", 6), "0000", false},
      {"a tab", "Tab\tbed", "0009", false},
      {"a line feed", "Line\nfeed", "000A", false},
      {"DEL", "Del\x7f", "007F", false},
      {"a C1 control", "C1\u0085", "0085", false},
      {"a line separator", "Line\u2028sep", "2028", false},
      {"a paragraph separator", "Para\u2029", "2029", false},
      {"a zero-width space alone", "\u200B", "200B", true},
      {"Hangul fillers alone", "\u3164\u3164", "3164", true},
      {"a Braille blank alone", "\u2800", "2800", true},
      {"no-break spaces alone", "\u00A0\u00A0", "00A0", true},
      {"blanks alone", "   ", "0020", true},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(std::string(c.code_point) + (c.shows_nothing ? " 1" : " 0"));
  const std::vector<std::string> want = python_of_names(
      lines, "sentence(*line.split())",
      "def sentence(code, nothing):\n"
      "    c = chr(int(code, 16))\n"
      "    words = ('the control character U+%04X' % ord(c) if unicodedata.category(c) == 'Cc'\n"
      "             else 'U+%04X %s' % (ord(c), unicodedata.name(c)))\n"
      "    if nothing == '1':\n"
      "        return 'The name shows nothing: %s is invisible. Please pick another one.' % words\n"
      "    return 'The name holds %s. Please remove it.' % words\n");
  InProcess s;
  HostilePeers p("127.0.0.3", s.port(), 1);
  join(s, p, {"Tester"});
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const size_t from = p.peers[0].got.size();
    Writer w(kCSetName);
    w.str(cases[i].name);
    p.send(0, w.b);
    p.flush();
    ASSERT_TRUE(s.pump({&p}, [&] { return !last_error(p.peers[0], from).first.empty(); }));
    EXPECT_EQ(last_error(p.peers[0], from), std::make_pair(std::string("name_rejected"), want[i]));
    s.t += 1000;  // the rename rate
  }
  HostilePeers late("127.0.0.4", s.port(), 1);
  ASSERT_TRUE(s.pump({&late}, [&] { return late.peers[0].connected; }));
  late.send(0, hello_message(cases[0].name));
  late.flush();
  ASSERT_TRUE(s.pump({&late}, [&] { return !last_error(late.peers[0]).first.empty(); }));
  EXPECT_EQ(last_error(late.peers[0]), std::make_pair(std::string("name_rejected"), want[0]));
}

// Every sentence refusing a name for a character it holds fits the
// launcher's name error (127 bytes) and names the character's code point:
// each assigned code point alone, and inside a name (an unassigned one has
// no name to lengthen it).
TEST(NetNames, EveryRefusalForACharacterFitsTheLaunchersLineAndNamesIt) {
  size_t refused = 0, longest = 0;
  std::string longest_why;
  for (uint32_t c = 0; c < 0x110000; ++c) {
    if ((c >= 0xD800 && c < 0xE000) || uc_is_general_category(c, UC_CATEGORY_Cn)) continue;
    uint8_t b[6];
    const int n = u8_uctomb(b, c, sizeof b);
    const std::string one(reinterpret_cast<char*>(b), size_t(n));
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    for (const std::string& name : {one, "A" + one + "b"}) {
      std::string why;
      if (!usable_name(name, &why).empty()) continue;
      ++refused;
      if (why.size() > longest) longest = why.size(), longest_why = why;
      if (why.find(code) == std::string::npos || why.size() > 127) {
        ADD_FAILURE() << code << ": " << why;
        return;
      }
    }
  }
  std::printf("    %zu names refused for a character; the longest sentence, %zu bytes: %s\n", refused, longest,
              longest_why.c_str());
  EXPECT_GT(refused, 0u);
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
