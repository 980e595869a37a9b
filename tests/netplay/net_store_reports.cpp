// The store's reports: who may file them, how the store shares its room
// between reporters and addresses, and that a report is acknowledged only
// once kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "tests/netplay/net_store_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace vnet;
using namespace ardenfall_test;
using namespace net_store;

TEST(NetStore, ReportsNeedASignedInAccountAndOnlyTheNewestAreKept) {
  TempDir dir;
  std::string data = dir.file("data");
  // Eleven reports in a row, each one answered on its merits, not its pace.
  Server s(data, {"--max-reports", "3", "--report-burst", "16"});
  ASSERT_GT(s.port, 0) << s.child->err();
  RawPeer p(s.port);
  ASSERT_TRUE(p.hello());
  auto report = [&](const std::string& note) {
    Writer w(kCReport);
    w.str("0123456789abcdef").u8(2).str(note).u8(1).str("m1");
    size_t from = p.got.size();
    p.send(w);
    EXPECT_TRUE(p.pump([&] { return p.find(kSOk, from) || p.find(kSError, from); }));
    const auto* e = p.find(kSError, from);
    if (!e) return std::string("ok");
    Reader rd(e->data(), e->size());
    return rd.str(kMaxCode);
  };
  EXPECT_EQ(report("anonymous"), "not_signed_in");
  std::mt19937_64 rng(std::random_device{}());
  size_t from = p.got.size();
  p.send(p.registration(random_seed(rng), "Reporter"));
  ASSERT_TRUE(p.pump([&] { return p.find(kSSignedIn, from) != nullptr; }));
  std::string id = p.signed_in_id(from);
  // Only text is kept as text: no broken UTF-8, NUL or control bytes.
  for (const std::string& bad : {std::string("\xff\xfe"), std::string("bell\a"), std::string("nul\0x", 5),
                                 std::string("c1 \xc2\x85"), std::string("\xed\xa0\x80 surrogate")})
    EXPECT_EQ(report(bad), "report_rejected") << bad;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(report("note " + std::to_string(i)), "ok");
  EXPECT_EQ(python("import json, sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "for f, n, r, t, m in db.execute("
                   "'SELECT from_account, note, reason, target, messages FROM reports ORDER BY seq'):\n"
                   "    print(f == sys.argv[2], n, r, t, json.loads(m))\n",
                   {data + "/" + kStoreFile, id}),
            "True note 2 2 0123456789abcdef ['m1']\n"
            "True note 3 2 0123456789abcdef ['m1']\n"
            "True note 4 2 0123456789abcdef ['m1']\n");
}

// One account's reports past its cap push out its own oldest, never another
// reporter's, even when the store's total is reached.
TEST(NetStore, AReporterPastItsCapLosesItsOwnOldestReportsNotOthers) {
  TempDir dir;
  std::string data = dir.file("data");
  Server s(data, {"--max-reports", "6", "--reports-per-account", "3", "--report-burst", "16"});
  ASSERT_GT(s.port, 0) << s.child->err();
  std::mt19937_64 rng(std::random_device{}());
  std::vector<std::string> ids;
  auto file = [&](RawPeer& p, const std::string& note) {
    Writer w(kCReport);
    w.str("0123456789abcdef").u8(2).str(note).u8(0);
    size_t from = p.got.size();
    p.send(w);
    EXPECT_TRUE(p.pump([&] { return p.find(kSOk, from) || p.find(kSError, from); }));
    EXPECT_EQ(p.find(kSError, from), nullptr) << note;
  };
  RawPeer quiet(s.port), loud(s.port);
  for (RawPeer* p : {&quiet, &loud}) {
    ASSERT_TRUE(p->hello());
    size_t from = p->got.size();
    p->send(p->registration(random_seed(rng), p == &quiet ? "Quiet" : "Loud"));
    ASSERT_TRUE(p->pump([&] { return p->find(kSSignedIn, from) != nullptr; }));
    ids.push_back(p->signed_in_id(from));
  }
  file(quiet, "quiet 0");
  file(quiet, "quiet 1");
  for (int i = 0; i < 10; ++i) file(loud, "loud " + std::to_string(i));
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "names = {sys.argv[2]: 'quiet', sys.argv[3]: 'loud'}\n"
                   "for f, n in db.execute('SELECT from_account, note FROM reports ORDER BY seq'):\n"
                   "    print(names.get(f, '?'), n)\n",
                   {data + "/" + kStoreFile, ids[0], ids[1]}),
            "quiet quiet 0\n"
            "quiet quiet 1\n"
            "loud loud 7\n"
            "loud loud 8\n"
            "loud loud 9\n");
}

// A store an earlier server made (its reports without the reporter's
// address) keeps its reports; new ones carry their address, the old ones
// count as one address, and the layout stays the one earlier servers read.
TEST(NetStore, AStoreOfAnEarlierServerGainsTheReportersAddressAndKeepsItsReports) {
  TempDir dir;
  const std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  python("import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "db.executescript('PRAGMA application_id = 1448365617; PRAGMA user_version = 1;"
         "CREATE TABLE accounts(id TEXT PRIMARY KEY NOT NULL, public_key BLOB NOT NULL, name TEXT NOT NULL) "
         "WITHOUT ROWID;"
         "CREATE TABLE reports(seq INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, from_account TEXT NOT "
         "NULL, from_name TEXT NOT NULL, target TEXT NOT NULL, reason INTEGER NOT NULL, note TEXT NOT NULL, "
         "messages TEXT NOT NULL);')\n"
         "with db:\n"
         "    for n in ('old 1', 'old 2'):\n"
         "        db.execute(\"INSERT INTO reports(at, from_account, from_name, target, reason, note, messages) "
         "VALUES(1, 'a', 'A', 't', 1, ?, '[]')\", (n,))\n",
         {data + "/" + kStoreFile});
  for (int round = 0; round < 2; ++round) {
    Store store;
    std::string err;
    ASSERT_TRUE(store.open(data, 3, &err)) << err;
    Store::Report r;
    r.from = "b" + std::to_string(round);
    r.from_address = "127.0.0.9";
    r.target = "t";
    r.note = "new " + std::to_string(round + 1);
    ASSERT_TRUE(store.add_report(r));
  }
  // Past three, the address holding the most loses its oldest: of the two
  // holding two, the new reports' (it began reporting last). An earlier
  // server writing to the store (no address) keeps the count of each
  // address right.
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "print(db.execute('PRAGMA user_version').fetchone()[0])\n"
                   "for n, a in db.execute('SELECT note, from_address FROM reports ORDER BY seq'):\n"
                   "    print(n, a)\n"
                   "with db:\n"
                   "    db.execute(\"INSERT INTO reports(at, from_account, from_name, target, reason, note, messages) "
                   "VALUES(1, 'a', 'A', 't', 1, 'old 3', '[]')\")\n"
                   "    db.execute('DELETE FROM reports WHERE seq = (SELECT min(seq) FROM reports)')\n"
                   "counted = 'SELECT from_address, reports, oldest FROM report_addresses ORDER BY from_address'\n"
                   "grouped = 'SELECT from_address, count(*), min(seq) FROM reports GROUP BY from_address "
                   "ORDER BY from_address'\n"
                   "print(db.execute(counted).fetchall() == db.execute(grouped).fetchall())\n",
                   {data + "/" + kStoreFile}),
            "1\nold 1 \nold 2 \nnew 2 127.0.0.9\nTrue\n");
}

// One report each from `addresses` addresses, as a python script (or an
// earlier server) writes them: notes "crowd <n>", oldest first.
void crowd_reports(const std::string& store, int addresses) {
  python("import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "with db:\n"
         "    db.executemany(\"INSERT INTO reports(at, from_account, from_name, target, reason, note, messages, "
         "from_address) VALUES(1, ?, 'Crowd', 't', 1, ?, '[]', ?)\",\n"
         "                   [('c%d' % i, 'crowd %d' % i, '127.1.%d.%d' % (i // 256, i % 256))\n"
         "                    for i in range(int(sys.argv[2]))])\n",
         {store, std::to_string(addresses)});
}

// Which of the crowd's reports the store still holds, as python reads it:
// whether the first `settled` are all there, and how many are.
std::string crowd_kept(const std::string& store, size_t settled) {
  return python("import sqlite3, sys\n"
                "db = sqlite3.connect(sys.argv[1])\n"
                "kept = {n for (n,) in db.execute(\"SELECT note FROM reports WHERE from_name = 'Crowd'\")}\n"
                "print(all('crowd %d' % i in kept for i in range(int(sys.argv[2]))), len(kept))\n",
                {store, std::to_string(settled)});
}

// Thirty addresses filed a report each, and the store keeps thirty: an
// honest account's three reports are each kept when acknowledged (or
// refused with a sentence), the address's share of the store being its
// newest, and thirty went in all; of the crowd, those that began
// reporting before the newcomers' part (the last tenth) are all still
// there.
TEST(NetStore, AnHonestReportBesideAFullStoreIsKeptWhenAcknowledgedOrRefusedWithASentence) {
  TempDir dir;
  const std::string data = fresh_store(dir);
  const std::string store = data + "/" + kStoreFile;
  crowd_reports(store, 30);
  Server s(data, {"--max-reports", "30"});
  ASSERT_GT(s.port, 0) << s.child->err();
  RawPeer p(s.port);
  ASSERT_TRUE(p.hello());
  std::mt19937_64 rng(std::random_device{}());
  size_t from = p.got.size();
  p.send(p.registration(random_seed(rng), "Honest"));
  ASSERT_TRUE(p.pump([&] { return p.find(kSSignedIn, from) != nullptr; }));
  int kept = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string note = "honest " + std::to_string(i);
    Writer w(kCReport);
    w.str("0123456789abcdef").u8(2).str(note).u8(0);
    from = p.got.size();
    p.send(w);
    ASSERT_TRUE(p.pump([&] { return p.find(kSOk, from) || p.find(kSError, from); })) << note;
    if (const auto* e = p.find(kSError, from)) {
      Reader rd(e->data(), e->size());
      EXPECT_EQ(rd.str(kMaxCode), "report_not_kept") << note;
      EXPECT_FALSE(rd.str(kMaxSentence).empty()) << note;
      continue;
    }
    const std::string there =
        python("import sqlite3, sys\n"
               "db = sqlite3.connect(sys.argv[1])\n"
               "print(db.execute('SELECT count(*) FROM reports WHERE note = ?', (sys.argv[2],)).fetchone()[0])\n",
               {store, note});
    EXPECT_EQ(there, "1\n") << note << " was acknowledged and not kept";
    kept += there == "1\n";
  }
  std::printf("    acknowledged reports of the honest account there when acknowledged: %d of 3\n", kept);
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(crowd_kept(store, 27), "True 29\n");
}

// A store full of one report from each of its room's number of addresses
// (the default room too): fresh addresses reporting one after another are
// each kept, taking turns in the newcomers' part (a tenth of the room), and
// the crowd that reported before them keeps the rest.
TEST(NetStore, FreshAddressesBesideAFullStoreTakeTurnsInATenthOfItAndPushOutNoneOfTheRest) {
  struct Case {
    size_t room;
    int newcomers;
  };
  for (const Case& c : {Case{30, 10}, Case{kDefaultMaxReports, 40}}) {
    SCOPED_TRACE(c.room);
    TempDir dir;
    const std::string data = made_store(dir, c.room);
    const std::string store = data + "/" + kStoreFile;
    std::string err;
    crowd_reports(store, int(c.room));
    Store st;
    ASSERT_TRUE(st.open(data, c.room, &err)) << err;
    for (int i = 0; i < c.newcomers; ++i) {
      Store::Report r;
      r.from = "n" + std::to_string(i);
      r.from_name = "Newcomer";
      r.from_address = "127.2.0." + std::to_string(i);
      r.target = "t";
      r.note = "newcomer " + std::to_string(i);
      bool no_room = true;
      EXPECT_TRUE(st.add_report(r, &no_room)) << r.note;
      EXPECT_FALSE(no_room) << r.note;
    }
    const size_t part = c.room / 10;
    const size_t turns = std::min(part, size_t(c.newcomers));
    EXPECT_EQ(crowd_kept(store, c.room - part), "True " + std::to_string(c.room - turns) + "\n");
    // The newest newcomers, as many as the part holds, are all there.
    EXPECT_EQ(python("import sqlite3, sys\n"
                     "db = sqlite3.connect(sys.argv[1])\n"
                     "kept = [n for (n,) in db.execute(\"SELECT note FROM reports WHERE from_name = 'Newcomer' "
                     "ORDER BY seq\")]\n"
                     "print(kept == ['newcomer %d' % i for i in range(int(sys.argv[2]) - int(sys.argv[3]), "
                     "int(sys.argv[2]))], len(kept))\n",
                     {store, std::to_string(c.newcomers), std::to_string(turns)}),
              "True " + std::to_string(turns) + "\n");
  }
}


}  // namespace
