// The lobby server's store as its operator and its players meet it: the
// server executable over a data folder, the launcher's backend as the
// player, python's sqlite3 reading the store, nettle checking the keys.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <nettle/eddsa.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "netplay/net_account.h"
#include "netplay/net_backend.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_store_fixture.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/test_support.h"


namespace {

namespace wire = snes_net_wire;
using namespace vnet;
using namespace ardenfall_test;
using namespace net_store;

TEST(NetStore, SignsInOneOfAHundredAndFiftyThousandAccountsAPythonScriptStored) {
  TempDir dir;
  std::string data = fresh_store(dir);
  std::mt19937_64 rng(std::random_device{}());
  std::vector<uint8_t> seed = random_seed(rng);
  std::string pub = hex(public_key(seed).data(), 32);
  EXPECT_EQ(python("import hashlib, sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "rows = [('%016x' % i, hashlib.sha256(b'%d' % i).digest(), 'P%d' % i) for i in range(150000)]\n"
                   "rows[123456] = ('c0ffee00c0ffee00', bytes.fromhex(sys.argv[2]), 'Chosen')\n"
                   "with db:\n"
                   "    db.executemany('INSERT INTO accounts(id, public_key, name) VALUES(?, ?, ?)', rows)\n"
                   "print(db.execute('SELECT count(*) FROM accounts').fetchone()[0])\n",
                   {data + "/" + kStoreFile, pub}),
            "150000\n");

  Server s(data);
  ASSERT_GT(s.port, 0) << s.child->err();
  TempDir saves;
  write_account_file(saves.path(), "c0ffee00c0ffee00", seed.data());
  {
    Client c(s.endpoint(), saves.path());
    ASSERT_EQ(sign_in(c, "Anyone"), 2) << c.t->signin_error(c.u());
    EXPECT_STREQ(c.t->account_name(c.u()), "Chosen");
    EXPECT_STREQ(c.t->account_handle(c.u()), "c0ffee00c0ffee00");
  }
  // Another key under the same id is refused.
  std::vector<uint8_t> other = random_seed(rng);
  write_account_file(saves.path(), "c0ffee00c0ffee00", other.data());
  Client c(s.endpoint(), saves.path());
  ASSERT_EQ(sign_in(c, "Forger"), 3);
  EXPECT_STREQ(c.t->signin_error(c.u()), "The server does not know this account or its key.");
}

TEST(NetStore, AKillDuringAThousandRegistrationsLosesAtMostTheOneInFlight) {
  TempDir dir;
  std::string data = dir.file("data");
  // Every registration of the run is answered, not paced away.
  Server s(data, {"--register-burst", "1000"});
  ASSERT_GT(s.port, 0) << s.child->err();
  RawPeer p(s.port);
  ASSERT_TRUE(p.hello());
  std::mt19937_64 rng(std::random_device{}());
  // The kill lands at a point of the run nobody picked in advance.
  const int kill_at = 100 + int(rng() % 800);
  std::string acked;  // "id pubhex" lines
  std::string in_flight;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> seed = random_seed(rng);
    size_t from = p.got.size();
    p.send(p.registration(seed, "Reg" + std::to_string(i)));
    if (i == kill_at) {
      s.child->signal(SIGKILL);
      in_flight = hex(public_key(seed).data(), 32);
      break;
    }
    ASSERT_TRUE(p.pump([&] { return p.find(kSSignedIn, from) || p.find(kSSignInFailed, from); })) << i;
    std::string id = p.signed_in_id(from);
    ASSERT_FALSE(id.empty()) << "registration " << i << " was refused";
    acked += id + " " + hex(public_key(seed).data(), 32) + "\n";
  }
  ASSERT_FALSE(in_flight.empty());
  ChildResult r = s.child->finish(30);
  EXPECT_EQ(r.term_signal, SIGKILL);
  write_text(dir.file("acked.txt"), acked);
  // Every answered registration is there with its key; besides them at most
  // the one in flight.
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "print(db.execute('PRAGMA integrity_check').fetchone()[0])\n"
                   "got = {i: k.hex() for i, k in db.execute('SELECT id, public_key FROM accounts')}\n"
                   "acked = dict(l.split() for l in open(sys.argv[2]))\n"
                   "print(len(acked), all(got.get(i) == k for i, k in acked.items()))\n"
                   "extra = [k for i, k in got.items() if i not in acked]\n"
                   "print(len(extra) == 0 or extra == [sys.argv[3]])\n",
                   {data + "/" + kStoreFile, dir.file("acked.txt"), in_flight}),
            "ok\n" + std::to_string(kill_at) + " True\nTrue\n");
  // The server starts again over what the kill left.
  Server again(data);
  EXPECT_GT(again.port, 0) << again.child->err();
}

TEST(NetStore, AnOldAccountsFilePastFourMebibytesIsImportedOnceAndKept) {
  TempDir dir;
  std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  std::mt19937_64 rng(std::random_device{}());
  std::vector<uint8_t> seed = random_seed(rng);
  // Made as today's server wrote it, with what a damaged or hand-edited file
  // holds: a 4.5 MiB line, NUL and control bytes, short keys, a repeated id;
  // the account that signs in comes last, past 4 MiB.
  std::string old = data + "/accounts";
  EXPECT_EQ(python("import hashlib, sys\n"
                   "with open(sys.argv[1], 'wb') as f:\n"
                   "    for i in range(2000):\n"
                   "        f.write(b'%016x %s Old%d\\n' % (i, hashlib.sha256(b'%d' % i).hexdigest().encode(), i))\n"
                   "    f.write(b'x' * (4608 * 1024) + b'\\n')\n"
                   "    f.write(b'bad\\x00id ' + b'ab' * 32 + b' Nul\\n')\n"
                   "    f.write(b'shortkey ' + b'ab' * 31 + b' Short\\n')\n"
                   "    f.write(b'noname\\n\\n')\n"
                   "    f.write(b'0000000000000001 ' + b'cd' * 32 + b' Bell\\x07\\n')\n"
                   "    f.write(b'beef0000beef0000 ' + sys.argv[2].encode() + b' Oldtimer\\n')\n"
                   "import os\n"
                   "print(os.path.getsize(sys.argv[1]) > 4 * 1024 * 1024)\n",
                   {old, hex(seed.data(), 32)}),
            "True\n");
  std::string digest = sha256_of(old);
  {
    Server s(data);
    ASSERT_GT(s.port, 0) << s.child->err();
    EXPECT_FALSE(file_exists(old));
    EXPECT_EQ(sha256_of(data + "/accounts.imported"), digest);
    EXPECT_NE(s.child->err().find("imported 2002 accounts"), std::string::npos) << s.child->err();
    // The launcher's saved key of those days signs in as it is.
    TempDir saves;
    write_account_file(saves.path(), "beef0000beef0000", seed.data());
    Client c(s.endpoint(), saves.path());
    ASSERT_EQ(sign_in(c, "Anyone"), 2) << c.t->signin_error(c.u());
    EXPECT_STREQ(c.t->account_name(c.u()), "Oldtimer");
    s.stop();
  }
  // The store holds the public keys of the old secrets and nothing else.
  std::vector<uint8_t> first = unhex(python("import hashlib\nprint(hashlib.sha256(b'0').hexdigest(), end='')\n"));
  ASSERT_EQ(first.size(), 32u);
  std::vector<uint8_t> bell(32, 0xcd);
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "k = dict((i, (p.hex(), n)) for i, p, n in db.execute('SELECT id, public_key, name FROM accounts'))\n"
                   "print(len(k), k['0000000000000000'], k['0000000000000001'], k['beef0000beef0000'])\n",
                   {data + "/" + kStoreFile}),
            "2001 ('" + hex(public_key(first).data(), 32) + "', 'Old0') ('" + hex(public_key(bell).data(), 32) +
                "', 'Player') ('" + hex(public_key(seed).data(), 32) + "', 'Oldtimer')\n");
  // Once: a second start finds nothing to import and leaves the kept file.
  Server s(data);
  ASSERT_GT(s.port, 0) << s.child->err();
  EXPECT_EQ(s.child->err().find("imported"), std::string::npos) << s.child->err();
  EXPECT_EQ(sha256_of(data + "/accounts.imported"), digest);
}

// Starts the server over `data` as an operator would (a start that hangs is
// cut short) and expects it refused: exit 1, nothing listening, `reason`
// on standard error.
ChildResult refused_start(const std::string& data, const std::string& reason) {
  ChildResult r = run_child({binary_dir() + "/vantra-net-server", "--listen", "127.0.0.1:0", "--data", data},
                            ChildOptions{.timeout_seconds = 60});
  EXPECT_FALSE(r.timed_out) << "the start hung";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("vantra-net-server: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
  return r;
}

TEST(NetStore, AStoreItCannotReadStopsTheServerWithTheReasonAndStaysByteIdentical) {
  struct Case {
    const char* what;
    const char* damage;  // python over sys.argv[1], the store's path
    const char* reason;
  };
  const Case cases[] = {
      {"header overwritten", "f = open(sys.argv[1], 'r+b'); f.write(b'not a database!!'); f.close()",
       "cannot be read"},
      {"accounts page overwritten",
       "f = open(sys.argv[1], 'r+b'); f.seek(4096); f.write(b'\\xff' * 4096); f.close()", "damaged"},
      {"cut short", "os.truncate(sys.argv[1], 4096 + 100)", "malformed"},
      {"another program's database",
       "os.remove(sys.argv[1]); db = sqlite3.connect(sys.argv[1]); db.execute('CREATE TABLE accounts(x)'); "
       "db.commit(); db.close()",
       "is not a lobby server store"},
      {"later layout", "db = sqlite3.connect(sys.argv[1]); db.execute('PRAGMA user_version = 9'); db.close()",
       "has layout 9"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    std::string data = fresh_store(dir);
    std::string store = data + "/" + kStoreFile;
    python("import hashlib, os, sqlite3, sys\n"
           "db = sqlite3.connect(sys.argv[1])\n"
           "with db:\n"
           "    db.executemany('INSERT INTO accounts VALUES(?, ?, ?)',\n"
           "                   [('%016x' % i, hashlib.sha256(b'%d' % i).digest(), 'P%d' % i) for i in range(300)])\n"
           "db.close()\n" +
               std::string(k.damage) + "\n",
           {store});
    std::string before = sha256_of(store);
    ASSERT_EQ(before.size(), 64u);
    ChildResult r = refused_start(data, k.reason);
    EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
    EXPECT_EQ(sha256_of(store), before);
  }
  // A folder where the store belongs is no store either.
  TempDir dir;
  std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((data + "/" + kStoreFile).c_str(), 0700), 0);
  refused_start(data, "is not a regular file");
}

TEST(NetStore, AFolderOrFileInTheWayStopsTheServerWithWhatIsWrongAndTheStoreStaysByteIdentical) {
  struct Case {
    const char* what;
    // Puts the trouble in place over a good store's folder; the folder the
    // server is given, or "" when the setup failed (with a failure added).
    std::function<std::string(const TempDir&, const std::string& data)> trouble;
    const char* reason;
  };
  const Case cases[] = {
      {"the old accounts file is a FIFO",
       [](const TempDir&, const std::string& data) {
         EXPECT_EQ(::mkfifo((data + "/accounts").c_str(), 0600), 0) << std::strerror(errno);
         return data;
       },
       "/accounts: not a regular file."},
      {"the data folder is reached through a symbolic link",
       [](const TempDir& dir, const std::string& data) {
         EXPECT_EQ(::symlink(data.c_str(), dir.file("link").c_str()), 0) << std::strerror(errno);
         return dir.file("link");
       },
       "is reached through the symbolic link"},
      {"the data folder is on a read-only file system",
       [](const TempDir&, const std::string& data) {
         std::string failed = mount_read_only(data);
         EXPECT_EQ(failed, "");
         return failed.empty() ? data : "";
       },
       "is on a read-only file system"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    std::string data = fresh_store(dir);
    std::string store = data + "/" + kStoreFile;
    std::string before = sha256_of(store);
    ASSERT_EQ(before.size(), 64u);
    std::string given = k.trouble(dir, data);
    ASSERT_FALSE(given.empty());
    ChildResult r = refused_start(given, k.reason);
    EXPECT_EQ(r.err.find("restore the file or move it aside"), std::string::npos) << "the store is blamed: " << r.err;
    EXPECT_EQ(sha256_of(store), before);
    ::umount2(data.c_str(), MNT_DETACH);
  }
}

// Someone else's writer adds an account to the store, makes the files
// readable by all and leaves its journal behind.
void leave_store_open_to_all(const std::string& store) {
  const uint8_t seed[32] = {44};
  uint8_t pub[32];
  account_public_key(seed, pub);
  EXPECT_EQ(python("import os, sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "db.execute('INSERT INTO accounts VALUES(?, ?, ?)',\n"
                   "           ('5eed000000000044', bytes.fromhex(sys.argv[2]), 'Left'))\n"
                   "db.commit()\n"
                   "for f in (sys.argv[1], sys.argv[1] + '-wal', sys.argv[1] + '-shm'):\n"
                   "    os.chmod(f, 0o644)\n"
                   "print(*(oct(os.stat(sys.argv[1] + e).st_mode & 0o777) for e in ('', '-wal', '-shm')))\n"
                   "sys.stdout.flush()\n"
                   "os._exit(0)\n",
                   {store, hex(pub, 32)}),
            "0o644 0o644 0o644\n");
}

TEST(NetStore, TheStoreAndItsJournalFilesAreTheServersAloneWhoeverMadeThem) {
  TempDir dir;
  std::string data = fresh_store(dir);
  std::string store = data + "/" + kStoreFile;
  leave_store_open_to_all(store);
  Server s(data);
  ASSERT_GT(s.port, 0) << s.child->err();
  RawPeer p(s.port);
  ASSERT_TRUE(p.hello());
  std::mt19937_64 rng(std::random_device{}());
  p.send(p.registration(random_seed(rng), "Fresh"));
  ASSERT_TRUE(p.pump([&] { return p.find(kSSignedIn) != nullptr; }));
  EXPECT_EQ(python("import os, sqlite3, sys\n"
                   "print(*(oct(os.stat(sys.argv[1] + e).st_mode & 0o777) for e in ('', '-wal', '-shm')))\n"
                   "print(sorted(n for (n,) in sqlite3.connect(sys.argv[1]).execute('SELECT name FROM accounts')))\n",
                   {store}),
            "0o600 0o600 0o600\n['Fresh', 'Left']\n");
}

// The same where /proc is not there (a container without it): a process in
// a mount namespace of its own, with an empty file system over /proc,
// opens the store and adds an account, and leaves the files as they are
// while it runs.
TEST(NetStore, TheStoreAndItsJournalFilesAreMadePrivateWithoutProc) {
  TempDir dir;
  const std::string data = fresh_store(dir);
  const std::string store = data + "/" + kStoreFile;
  leave_store_open_to_all(store);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    if (!own_mount_namespace().empty()) ::_exit(3);
    if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0) ::_exit(4);
    if (::access("/proc/self/fd", F_OK) == 0) ::_exit(5);
    static Store st;  // never closed: the journal files stay for the check
    std::string err;
    if (!st.open(data, 10, &err)) ::_exit(6);
    const uint8_t pub[32] = {45};
    std::string id;
    ::_exit(st.add_account(pub, "Fresh", &id) == Store::kAdded ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no namespace, 4: no mount, 5: /proc still there, 6: not opened, 7: not added";
  EXPECT_EQ(python("import os, sqlite3, sys\n"
                   "print(*(oct(os.stat(sys.argv[1] + e).st_mode & 0o777) for e in ('', '-wal', '-shm')))\n"
                   "print(sorted(n for (n,) in sqlite3.connect(sys.argv[1]).execute('SELECT name FROM accounts')))\n",
                   {store}),
            "0o600 0o600 0o600\n['Fresh', 'Left']\n");
}

TEST(NetStore, AnOldAccountsFileIsImportedWithTheNameRulesOfToday) {
  TempDir dir;
  std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  const std::string key = std::string(64, 'e');
  ASSERT_TRUE(write_text(data + "/accounts",
                         "0000000000000001 " + key + " Windows\r\n"
                         "0000000000000002 " + key + " Al\xE2\x80\xAEice\n"
                         "0000000000000003 " + key + "  Spaced \xC2\xA0\n"
                         "0000000000000004 " + key + " \xE2\x80\x8B\n"
                         "0000000000000005 " + key + " Plain\n"));
  {
    Store st;
    std::string err;
    ASSERT_TRUE(st.open(data, 10, &err)) << err;
    EXPECT_EQ(st.imported(), 5u);
  }
  EXPECT_EQ(python("import sqlite3, sys\n"
                   "for i, n in sqlite3.connect(sys.argv[1]).execute('SELECT id, name FROM accounts ORDER BY id'):\n"
                   "    print(i, ascii(n))\n",
                   {data + "/" + kStoreFile}),
            "0000000000000001 'Windows'\n"
            "0000000000000002 'Player'\n"
            "0000000000000003 'Spaced'\n"
            "0000000000000004 'Player'\n"
            "0000000000000005 'Plain'\n");
}

// A reader of the store while the server runs over a store it made before
// (an operator's script, a backup) leaves the server's write-ahead log
// alone: what the server keeps after the read is there for the next
// reader. A server that drops its own locks on the log lets the reader take
// the log for its own and delete it, and the server's later changes go to a
// log nobody else sees.
TEST(NetStore, AReaderWhileTheServerRunsAgainOverItsStoreSeesEveryLaterChange) {
  TempDir dir;
  const std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  std::string err;
  {
    Store made;
    ASSERT_TRUE(made.open(data, 10, &err)) << err;
  }
  Store store;
  ASSERT_TRUE(store.open(data, 10, &err)) << err;
  const uint8_t pub[32] = {7};
  std::vector<std::string> reads;
  for (const char* name : {"One", "Two"}) {
    std::string id;
    ASSERT_EQ(store.add_account(pub, name, &id), Store::kAdded);
    reads.push_back(python("import sqlite3, sys\n"
                           "print(sorted(n for (n,) in sqlite3.connect(sys.argv[1]).execute('SELECT name FROM accounts')))\n",
                           {data + "/" + kStoreFile}));
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"['One']\n", "['One', 'Two']\n"}));
}

// A UDP relay on loopback between a client and the server that keeps every
// datagram either way.
struct Relay {
  int fd = -1;
  int port = 0;
  sockaddr_in server{}, client{};
  bool have_client = false;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::vector<uint8_t>> seen;
  std::thread th;
  explicit Relay(int server_port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(server_port));
    th = std::thread([this] { run(); });
  }
  ~Relay() {
    stop = true;
    if (th.joinable()) th.join();
    ::close(fd);
  }
  void run() {
    std::vector<uint8_t> buf(65536);
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      {
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(buf.begin(), buf.begin() + n);
      }
      bool from_server = from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr;
      if (!from_server) {
        client = from;
        have_client = true;
        ::sendto(fd, buf.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      } else if (have_client) {
        ::sendto(fd, buf.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  std::vector<uint8_t> all() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<uint8_t> out;
    for (auto& d : seen) out.insert(out.end(), d.begin(), d.end());
    return out;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return seen.size();
  }
};

bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(NetStore, NeitherTheStoreNorTheWireHoldsAPrivateKey) {
  TempDir dir;
  std::string data = dir.file("data");
  Server s(data);
  ASSERT_GT(s.port, 0) << s.child->err();
  Relay relay(s.port);
  ASSERT_GT(relay.port, 0);
  TempDir saves_a, saves_b;
  // Two players register through the relay; one signs in again later.
  for (const auto& [saves, name] : {std::pair<std::string, const char*>{saves_a.path(), "Ada"},
                                    std::pair<std::string, const char*>{saves_b.path(), "Bo"}}) {
    Client c(relay.endpoint(), saves);
    ASSERT_EQ(sign_in(c, name), 2) << c.t->signin_error(c.u());
  }
  {
    Client c(relay.endpoint(), saves_a.path());
    ASSERT_EQ(sign_in(c, "Ada"), 2) << c.t->signin_error(c.u());
  }
  std::vector<uint8_t> captured = relay.all();
  ASSERT_GT(relay.count(), 6u);

  std::vector<std::vector<uint8_t>> seeds = {seed_of_saves(saves_a.path()), seed_of_saves(saves_b.path())};
  for (const std::string& saves : {saves_a.path(), saves_b.path()}) {
    struct stat st{};
    ASSERT_EQ(::stat((saves + "/netplay/account").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(file_exists(saves + "/netplay/account.tmp"));
  }
  std::set<std::string> pubs;
  for (auto& seed : seeds) {
    ASSERT_EQ(seed.size(), 32u);
    std::vector<uint8_t> pub = public_key(seed);
    pubs.insert(hex(pub.data(), 32));
    // The registrations went by (their public keys are in the capture); the
    // private keys never did, raw or as text.
    EXPECT_TRUE(contains(captured, pub));
    EXPECT_FALSE(contains(captured, seed));
    std::string text = hex(seed.data(), 32);
    EXPECT_FALSE(contains(captured, std::vector<uint8_t>(text.begin(), text.end())));
  }

  // Every value the store keeps as a key, read by python: 32 bytes each,
  // exactly the players' public keys, and no stored value anywhere (nor
  // the store's files) holds a private key.
  s.stop();
  std::string out = python(
      "import sqlite3, sys\n"
      "path = sys.argv[1]\n"
      "seeds = [bytes.fromhex(h) for h in sys.argv[2:]]\n"
      "db = sqlite3.connect(path)\n"
      "for (k,) in db.execute('SELECT public_key FROM accounts'):\n"
      "    print(type(k).__name__, len(k), k.hex())\n"
      "leak = 0\n"
      "for (t,) in db.execute(\"SELECT name FROM sqlite_master WHERE type = 'table'\").fetchall():\n"
      "    for row in db.execute('SELECT * FROM \"%s\"' % t):\n"
      "        for v in row:\n"
      "            b = v if isinstance(v, bytes) else str(v).encode()\n"
      "            leak += sum(s in b or s.hex().encode() in b.lower() for s in seeds)\n"
      "db.close()\n"
      "import glob\n"
      "for f in glob.glob(path + '*'):\n"
      "    raw = open(f, 'rb').read()\n"
      "    leak += sum(s in raw or s.hex().encode() in raw.lower() for s in seeds)\n"
      "print('leaks', leak)\n",
      {data + "/" + kStoreFile, hex(seeds[0].data(), 32), hex(seeds[1].data(), 32)});
  std::istringstream lines(out);
  std::string type, line;
  size_t len = 0;
  std::set<std::string> stored;
  while (lines >> type) {
    if (type == "leaks") {
      int leaks = -1;
      lines >> leaks;
      EXPECT_EQ(leaks, 0);
      break;
    }
    std::string h;
    lines >> len >> h;
    EXPECT_EQ(type, "bytes");
    EXPECT_EQ(len, 32u);
    stored.insert(h);
    // A signature the player's private key makes verifies under the stored key.
    std::vector<uint8_t> pub = unhex(h);
    const std::string msg = "a message the client signs";
    bool verified = false;
    for (auto& seed : seeds) {
      uint8_t mine[32], sig[64];
      ed25519_sha512_public_key(mine, seed.data());
      ed25519_sha512_sign(mine, seed.data(), msg.size(), reinterpret_cast<const uint8_t*>(msg.data()), sig);
      verified |= ed25519_sha512_verify(pub.data(), msg.size(), reinterpret_cast<const uint8_t*>(msg.data()), sig) == 1;
    }
    EXPECT_TRUE(verified) << h;
  }
  EXPECT_EQ(stored, pubs) << out;
  EXPECT_NE(out.find("leaks 0"), std::string::npos) << out;
}

TEST(NetStore, ALauncherOfTheSharedSecretProtocolIsToldItsVersionDoesNotMatch) {
  TempDir dir;
  Server s(dir.file("data"));
  ASSERT_GT(s.port, 0) << s.child->err();
  // Version 3 sent the account's secret at registration; such a client is
  // refused before it can send one.
  RawPeer p(s.port);
  Writer w(kCHello);
  w.u8(3).str("ardenfall-usa").str("Old").str("");
  p.send(w);
  ASSERT_TRUE(p.pump([&] { return p.find(kSError) || p.find(kSWelcome); }));
  ASSERT_EQ(p.find(kSWelcome), nullptr);
  Reader rd(p.find(kSError)->data(), p.find(kSError)->size());
  EXPECT_EQ(rd.str(kMaxCode), "version_mismatch");
}

TEST(NetStore, SigningOutAndInAgainOnOneLinkSignsAFreshNonce) {
  TempDir dir;
  Server s(dir.file("data"));
  ASSERT_GT(s.port, 0) << s.child->err();
  Client c(s.endpoint());
  ASSERT_EQ(sign_in(c, "Again"), 2) << c.t->signin_error(c.u());
  for (int round = 0; round < 2; ++round) {
    c.t->sign_out(c.u());
    ASSERT_EQ(c.t->signin_state(c.u()), 0);
    ASSERT_EQ(c.t->start_signin(c.u()), 0);
    ASSERT_TRUE(pump_until({&c}, [&] { return c.t->signin_state(c.u()) >= 2; }, 30));
    EXPECT_EQ(c.t->signin_state(c.u()), 2) << round << ": " << c.t->signin_error(c.u());
    EXPECT_STREQ(c.t->account_name(c.u()), "Again");
  }
}


}  // namespace
