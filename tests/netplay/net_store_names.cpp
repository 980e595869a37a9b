// The accounts' names in the store: who keeps a name that several share,
// and names that only look alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Of accounts whose names compare equal, the oldest keeps the name at the
// next start, whichever server keyed it: this server keyed "alice" (made on
// day 300); an earlier server then made "Alice" on day 100 and "ALICE" on
// day 500, as a python script writes them. The log says which gave way.
TEST(NetStore, OfAccountsWhoseNamesCompareEqualTheOldestKeepsTheNameWhicheverServerKeyedIt) {
  TempDir dir;
  const std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  const std::string store = data + "/" + kStoreFile;
  std::string err, young;
  {
    Store st;
    st.set_clock([] { return int64_t(300) * 86400; });
    ASSERT_TRUE(st.open(data, 10, &err)) << err;
    const uint8_t pub[32] = {46};
    ASSERT_EQ(st.add_account(pub, "alice", &young), Store::kAdded);
  }
  python("import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "with db:\n"
         "    for i, name, day in (('00000000000000a1', 'Alice', 100), ('00000000000000a3', 'ALICE', 500)):\n"
         "        db.execute('INSERT INTO accounts VALUES(?, ?, ?)', (i, bytes(32), name))\n"
         "        db.execute('INSERT INTO account_days(id, made) VALUES(?, ?)', (i, day * 86400))\n",
         {store});
  Server s(data);
  ASSERT_GT(s.port, 0) << s.child->err();
  s.stop();
  EXPECT_NE(s.child->err().find("keyed the names of 3 accounts; 2 share a name with an older account and are asked "
                                "for another at their next sign-in (1 of them held it until now)"),
            std::string::npos)
      << s.child->err();
  // Oldest first: which holds its name's key.
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "for n, k in db.execute('SELECT a.name, k.name_key FROM accounts a JOIN account_days d USING(id) '\n"
                   "                       'JOIN account_names k USING(id) ORDER BY d.made'):\n"
                   "    print(n, k is not None)\n",
                   {store}),
            "Alice True\nalice False\nALICE False\n");
}

// A store of an earlier server holds accounts whose names only look alike
// (Latin "Alice" and Cyrillic "Аlice", "Sam" and "Sarn"): each keeps its
// name. A new account or a rename to a name that looks like another
// account's is refused; an account's own name may change its case, and
// distinct names register. Look keys kept under another form (an older
// ICU) are made again.
TEST(NetStore, NamesThatOnlyLookAlikeStayTheirAccountsAndANewNameLikeThemIsRefused) {
  TempDir dir;
  const std::string data = made_store(dir);
  const std::string store = data + "/" + kStoreFile;
  std::string err;
  python("import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "with db:\n"
         "    for i, name in (('00000000000000l1', 'Alice'), ('00000000000000l2', '\\u0410lice'),\n"
         "                    ('00000000000000l3', 'Sam'), ('00000000000000l4', 'Sarn')):\n"
         "        db.execute('INSERT INTO accounts VALUES(?, ?, ?)', (i, bytes(32), name))\n"
         "        db.execute('INSERT INTO account_looks(id, look_key, looked_name) VALUES(?, ?, ?)',\n"
         "                   (i, 'stale ' + i, name))\n"
         "    db.execute(\"UPDATE account_looks_form SET form = 'skeleton of an older ICU'\")\n",
         {store});
  Store st;
  ASSERT_TRUE(st.open(data, 10, &err)) << err;
  for (const char* id : {"00000000000000l1", "00000000000000l2", "00000000000000l3", "00000000000000l4"}) {
    uint8_t pub[32];
    std::string name;
    bool holds = false;
    ASSERT_TRUE(st.find_account(id, pub, &name, &holds)) << id;
    EXPECT_TRUE(holds) << id << " " << name;
  }
  struct Added {
    const char* name;
    Store::Added result;
  };
  const Added added[] = {
      {"Al\xC4\xB1" "ce", Store::kNameTaken},        // dotless i
      {"\xD0\x90LICE", Store::kNameTaken},           // Cyrillic А
      {"ALICE", Store::kNameTaken},
      {"rnodern", Store::kAdded},
      {"modern", Store::kNameTaken},                 // m looks like rn
      {"Alicia", Store::kAdded},
      {"Samuel", Store::kAdded},
  };
  for (const Added& a : added) {
    const uint8_t pub[32] = {47};
    std::string id;
    EXPECT_EQ(st.add_account(pub, a.name, &id), a.result) << a.name;
  }
  struct Renamed {
    const char* id;
    const char* name;
    bool kept, taken;
  };
  const Renamed renames[] = {
      {"00000000000000l2", "\xD0\x90LICE", true, false},  // its own look, another case
      {"00000000000000l4", "Sam", false, true},
      {"00000000000000l3", "Bob", true, false},
      {"00000000000000l4", "B0b", false, true},           // 0 looks like O
      {"00000000000000l4", "Bobby", true, false},
  };
  for (const Renamed& r : renames) {
    bool taken = !r.taken;
    EXPECT_EQ(st.rename_account(r.id, r.name, &taken), r.kept) << r.id << " " << r.name;
    EXPECT_EQ(taken, r.taken) << r.id << " " << r.name;
  }
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "print(sorted(n for (n,) in db.execute('SELECT name FROM accounts')))\n",
                   {store}),
            "['Alice', 'Alicia', 'Bob', 'Bobby', 'Samuel', 'rnodern', '\u0410LICE']\n");
}

// Accounts "Alice" and "Bill" exist. New accounts whose names look like
// theirs as written ("AIice" with a capital I, "BiII", "BilI") are refused,
// as the look-alikes refused before ("A1ice", "Alıce", "alice"); names of one
// script each, and names with a capital I that look like no account's,
// register; "lan" then looks like "Ian".
TEST(NetStore, NamesThatLookLikeAnAccountsAsWrittenAreRefusedAndNamesOfEveryScriptRegister) {
  Store st;
  std::string err;
  ASSERT_TRUE(st.open("", 10, &err)) << err;
  struct Row {
    const char* name;
    Store::Added result;
  };
  const Row rows[] = {
      {"Alice", Store::kAdded},
      {"Bill", Store::kAdded},
      {"AIice", Store::kNameTaken},
      {"BiII", Store::kNameTaken},
      {"BilI", Store::kNameTaken},
      {"A1ice", Store::kNameTaken},
      {"Al\xC4\xB1" "ce", Store::kNameTaken},  // dotless i
      {"alice", Store::kNameTaken},
      {"Ian", Store::kAdded},
      {"Iris", Store::kAdded},
      {"Li", Store::kAdded},
      {"\xD0\xAF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB0\xD0\xB2", Store::kAdded},  // Ярослав
      {"\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82", Store::kAdded},  // Σωκράτης
      {"\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D", Store::kAdded},                                // 李小龍
      {"\xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98", Store::kAdded},                                // 김민수
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", Store::kAdded},                            // مرحبا
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", Store::kAdded},                                    // שלום
      {"lan", Store::kNameTaken},
  };
  for (const Row& r : rows) {
    const uint8_t pub[32] = {48};
    std::string id;
    EXPECT_EQ(st.add_account(pub, r.name, &id), r.result) << r.name;
  }
  EXPECT_EQ(st.account_count(), 11);
}

// Opens the store in `data` as two starts of the server would: the first
// makes its accounts' look keys again and logs `keyed`, the next makes none
// and logs nothing of look-alikes. At each, every account of `ids` holds its
// name, and `then` checks the open store further.
void open_twice_keying_once(const std::string& data, const char* keyed, const std::vector<const char*>& ids,
                            const std::function<void(Store&)>& then) {
  std::string err;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start ? "the next start" : "the first start");
    testing::internal::CaptureStderr();
    Store st;
    const bool opened = st.open(data, 10, &err);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << err;
    EXPECT_EQ(log.find(keyed) != std::string::npos, start == 0) << log;
    EXPECT_EQ(log.find("for look-alikes") != std::string::npos, start == 0) << log;
    for (const char* id : ids) {
      uint8_t pub[32];
      std::string name;
      bool holds = false;
      ASSERT_TRUE(st.find_account(id, pub, &name, &holds)) << id;
      EXPECT_TRUE(holds) << id << " " << name;
    }
    then(st);
  }
}

// A store of an earlier server, whose look keys are the folded name's alone
// (no column for the name as written, an earlier form), holds "Alice",
// "AIice" (free when it was chosen) and "Bill". The server opens it and
// makes all three accounts' keys at that start, once: the next start makes
// none. Both look-alikes keep their names, and a new "BiII" is refused.
TEST(NetStore, AStoreOfAnEarlierServerGainsTheKeysOfNamesAsWrittenOnceAndKeepsItsNames) {
  TempDir dir;
  const std::string data = made_store(dir);
  const std::string store = data + "/" + kStoreFile;
  python("import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "with db:\n"
         "    db.execute('DROP INDEX account_looks_by_cased_key')\n"
         "    db.execute('ALTER TABLE account_looks DROP COLUMN cased_key')\n"
         "    for i, name, look in (('00000000000000e1', 'Alice', 'alice'), ('00000000000000e2', 'AIice', 'aiice'),\n"
         "                          ('00000000000000e3', 'Bill', 'bill')):\n"
         "        db.execute('INSERT INTO accounts VALUES(?, ?, ?)', (i, bytes(32), name))\n"
         "        db.execute('INSERT INTO account_looks VALUES(?, ?, ?)', (i, look, name))\n"
         "    db.execute(\"UPDATE account_looks_form SET form = 'skeleton of ICU 72.1 (Unicode 15.0)'\")\n",
         {store});
  ASSERT_NO_FATAL_FAILURE(open_twice_keying_once(
      data, "compared the names of 3 accounts for look-alikes",
      {"00000000000000e1", "00000000000000e2", "00000000000000e3"}, [](Store& st) {
        const uint8_t pub[32] = {49};
        std::string id;
        EXPECT_EQ(st.add_account(pub, "BiII", &id), Store::kNameTaken);
      }));
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "q = 'SELECT count(*) FROM account_looks WHERE cased_key IS NOT NULL'\n"
                   "print(db.execute(q).fetchone()[0])\n",
                   {store}),
            "3\n");
}

// A store of an earlier server holds "Аӏісе" (all Cyrillic, a palochka
// for the l) and "Jü̈rgen" (a second diaeresis), under the keys that form
// made of them ("aiice" for both of the first). The server makes every
// account's keys again at its first start, once; both keep their names,
// and "Alice" and "Jürgen", which read as them, are refused.
TEST(NetStore, KeysMadeUnderAnEarlierFormAreMadeAgainAndANameReadingAsAStoredOneIsRefused) {
  TempDir dir;
  const std::string data = made_store(dir);
  const std::string store = data + "/" + kStoreFile;
  python("import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "with db:\n"
         "    for i, name, look in (('00000000000000f1', '\\u0410\\u04cf\\u0456\\u0441\\u0435', 'aiice'),\n"
         "                          ('00000000000000f2', 'Ju\\u0308\\u0308rgen', 'ju\\u0308\\u0308rgen')):\n"
         "        db.execute('INSERT INTO accounts VALUES(?, ?, ?)', (i, bytes(32), name))\n"
         "        db.execute('INSERT INTO account_looks VALUES(?, ?, ?, ?)', (i, look, name, look))\n"
         "    db.execute(\"UPDATE account_looks_form SET form = \"\n"
         "               \"'skeletons of the folded name and the name as written, ICU 72.1 (Unicode 15.0)'\")\n",
         {store});
  ASSERT_NO_FATAL_FAILURE(open_twice_keying_once(
      data, "compared the names of 2 accounts for look-alikes", {"00000000000000f1", "00000000000000f2"},
      [](Store& st) {
        for (const char* like : {"Alice", "J\u00FCrgen"}) {
          const uint8_t pub[32] = {50};
          std::string id;
          EXPECT_EQ(st.add_account(pub, like, &id), Store::kNameTaken) << like;
        }
      }));
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "print(sorted(ascii(n) for (n,) in db.execute('SELECT name FROM accounts')))\n",
                   {store}),
            "[\"'Ju\\\\u0308\\\\u0308rgen'\", \"'\\\\u0410\\\\u04cf\\\\u0456\\\\u0441\\\\u0435'\"]\n");
}

// Account Alice exists and is away. A stranger registering a name that
// looks like hers is refused with a sentence: "Аlice" (Cyrillic А) and
// "AᎻlice" (Cherokee Ꮋ, whose skeleton holds an H) for mixing scripts,
// "Alıce" (dotless ı) and "alice" as an account's name. Names that only
// resemble it register, and a name that looks like one registered since is
// refused too.
TEST(NetStore, NamesThatLookLikeAnAccountsAreRefusedAtRegistrationAndDistinctOnesRegister) {
  TempDir dir;
  const std::string data = dir.file("data");
  std::mt19937_64 rng(std::random_device{}());
  // The answer to a registration of `name` on p: "" when it registered,
  // else the sentence.
  auto registers = [&](RawPeer& p, const std::string& name) {
    const size_t from = p.got.size();
    p.send(p.registration(random_seed(rng), name));
    EXPECT_TRUE(p.pump([&] { return p.find(kSSignedIn, from) || p.find(kSSignInFailed, from); })) << name;
    const auto* refused = p.find(kSSignInFailed, from);
    if (!refused) return std::string();
    Reader rd(refused->data(), refused->size());
    return rd.str(kMaxSentence);
  };
  {
    Server first(data);
    ASSERT_GT(first.port, 0) << first.child->err();
    RawPeer alice(first.port);
    ASSERT_TRUE(alice.hello());
    ASSERT_EQ(registers(alice, "Alice"), "");
    first.stop();
  }
  Server s(data, {"--register-burst", "16"});
  ASSERT_GT(s.port, 0) << s.child->err();
  const std::string mixed = "Names may not mix the letters of different scripts, such as Latin and Cyrillic. Please "
                            "pick another one.";
  const std::string taken = "An account with that name already exists. Please pick another one.";
  struct Case {
    std::string name, sentence;
  };
  const std::vector<Case> cases = {
      {"\xD0\x90lice", mixed},              // Аlice
      {"A\xE1\x8E\xBBlice", mixed},        // AᎻlice
      {"Al\xC4\xB1" "ce", taken},           // Alıce
      {"alice", taken},
      {"Alicia", ""},
      {"Al1ce", ""},
      {"Bob", ""},
      {"B0b", taken},
  };
  RawPeer p(s.port);
  ASSERT_TRUE(p.hello());
  for (const Case& c : cases) EXPECT_EQ(registers(p, c.name), c.sentence) << c.name;
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "print(sorted(n for (n,) in sqlite3.connect(sys.argv[1]).execute('SELECT name FROM accounts')))\n",
                   {data + "/" + kStoreFile}),
            "['Al1ce', 'Alice', 'Alicia', 'Bob']\n");
}


}  // namespace
