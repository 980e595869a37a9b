// The atomic writer against a hostile game folder: links planted where its
// temporaries go, FIFOs, a folder in the file's place, read-only files and
// folders. Every case is checked from the folder above the game's: a
// sentinel file there stays byte-identical (python's hashlib reads it) and
// nothing new appears there (python's os.listdir).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/util.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

constexpr char kSentinel[] = "the player's own file above the game folder\n";
constexpr char kOld[] = "old contents\n";
constexpr char kNew[] = "new contents, longer than the old\n";

// For each root: the sentinel's SHA-256, the names in the root, and the
// names holding ".tmp" in game/Configs and game/saves, as python sees them:
// one line per root, fields split by '|'.
std::vector<std::string> survey(const std::vector<std::string>& roots) {
  std::vector<std::string> argv = {
      "python3", "-c",
      "import hashlib,os,sys\n"
      "for r in sys.argv[1:]:\n"
      "  p=os.path.join(r,'outside.txt')\n"
      "  h=hashlib.sha256(open(p,'rb').read()).hexdigest() if os.path.isfile(p) else 'missing'\n"
      "  t=[]\n"
      "  for d in ('game/Configs','game/saves'):\n"
      "    q=os.path.join(r,d)\n"
      "    if os.path.isdir(q): t+=[n for n in os.listdir(q) if '.tmp' in n]\n"
      "  print(h+'|'+','.join(sorted(os.listdir(r)))+'|'+','.join(sorted(t)))\n"};
  argv.insert(argv.end(), roots.begin(), roots.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  EXPECT_EQ(lines.size(), roots.size()) << r.out;
  lines.resize(roots.size());
  return lines;
}
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t next = text.find(by, at);
    out.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}
size_t entries(const std::string& dir) {
  size_t n = 0;
  for (const std::string& name : list_files(dir)) n += !name.empty();
  return n;
}

// root/outside.txt, root/game/Configs/keybinds.ini, root/game/saves/save.srm.
struct Layout {
  TempDir root;
  std::string outside() const { return root.file("outside.txt"); }
  std::string configs() const { return root.file("game/Configs"); }
  std::string saves() const { return root.file("game/saves"); }
  std::string keybinds() const { return configs() + "/keybinds.ini"; }
  std::string save() const { return saves() + "/save.srm"; }
  // A link at `at` to the sentinel, as written from inside the game folder.
  void plant_link(const std::string& at) const { ASSERT_EQ(symlink("../../outside.txt", at.c_str()), 0) << at; }
};

struct Outcome {
  bool ok = false;
  int err = 0;
  bool returned = false;
};

// The write runs in a child that an alarm ends, so a writer that blocks (on
// a FIFO) fails its case instead of hanging the program.
Outcome run_write(const std::function<bool()>& write, uid_t as_user) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(20);
    if (as_user && (setgid(as_user) != 0 || setuid(as_user) != 0)) _exit(99);
    errno = 0;
    int result[2] = {write() ? 1 : 0, errno};
    if (::write(fds[1], result, sizeof result) != sizeof result) _exit(98);
    _exit(0);
  }
  close(fds[1]);
  int result[2] = {0, 0};
  const bool got = read(fds[0], result, sizeof result) == sizeof result;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.returned = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.ok = result[0] != 0;
  o.err = result[1];
  return o;
}

struct Case {
  const char* name;
  // Plants what the case is about; returns the planted names (left alone).
  std::function<std::set<std::string>(const Layout&)> plant;
  std::vector<const char*> suffixes;  // the writer's next temporary names
  std::function<bool(const Layout&)> write;
  bool expect_ok;
  int expect_errno;  // checked when the write fails; 0: any
  std::function<void(const Layout&)> check;
  bool unprivileged = false;
};

bool write_keybinds(const Layout& l) { return WriteFileAtomic(l.keybinds().c_str(), kNew, sizeof kNew - 1); }
bool write_save(const Layout& l) {
  return WriteFileAtomicKeepingBackup(l.save().c_str(), kNew, sizeof kNew - 1, (l.save() + ".bak").c_str(),
                                      nullptr);
}
void expect_regular(const std::string& path, const std::string& text) {
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path << " is no longer a regular file";
  EXPECT_EQ(read_text(path), text) << path;
}
void expect_new_keybinds(const Layout& l) { expect_regular(l.keybinds(), kNew); }
void expect_old_keybinds(const Layout& l) { expect_regular(l.keybinds(), kOld); }

std::vector<Case> cases() {
  return {
      {"a link at <file>.tmp",
       [](const Layout& l) {
         l.plant_link(l.keybinds() + ".tmp");
         return std::set<std::string>{"keybinds.ini.tmp"};
       },
       {},
       write_keybinds, true, 0, expect_new_keybinds},
      {"links at the next unique names",
       [](const Layout& l) {
         l.plant_link(l.keybinds() + ".tmp.AAAAAA");
         EXPECT_EQ(symlink("../../fresh.txt", (l.keybinds() + ".tmp.BBBBBB").c_str()), 0);
         return std::set<std::string>{"keybinds.ini.tmp.AAAAAA", "keybinds.ini.tmp.BBBBBB"};
       },
       {"AAAAAA", "BBBBBB", "CCCCCC"},
       write_keybinds, true, 0, expect_new_keybinds},
      {"every unique name taken by a link",
       [](const Layout& l) {
         l.plant_link(l.keybinds() + ".tmp.AAAAAA");
         return std::set<std::string>{"keybinds.ini.tmp.AAAAAA"};
       },
       {"AAAAAA"},
       write_keybinds, false, 0, expect_old_keybinds},
      {"FIFOs at <file>.tmp and at a unique name",
       [](const Layout& l) {
         EXPECT_EQ(mkfifo((l.keybinds() + ".tmp").c_str(), 0644), 0);
         EXPECT_EQ(mkfifo((l.keybinds() + ".tmp.AAAAAA").c_str(), 0644), 0);
         return std::set<std::string>{"keybinds.ini.tmp", "keybinds.ini.tmp.AAAAAA"};
       },
       {"AAAAAA", "BBBBBB"},
       write_keybinds, true, 0, expect_new_keybinds},
      {"a FIFO at the file",
       [](const Layout& l) {
         EXPECT_EQ(unlink(l.keybinds().c_str()), 0);
         EXPECT_EQ(mkfifo(l.keybinds().c_str(), 0644), 0);
         return std::set<std::string>{};
       },
       {},
       write_keybinds, false, kNotRegularFileErrno,
       [](const Layout& l) {
         struct stat st;
         ASSERT_EQ(lstat(l.keybinds().c_str(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
      {"a folder at the file",
       [](const Layout& l) {
         EXPECT_EQ(unlink(l.keybinds().c_str()), 0);
         EXPECT_EQ(mkdir(l.keybinds().c_str(), 0755), 0);
         return std::set<std::string>{};
       },
       {},
       write_keybinds, false, kNotRegularFileErrno,
       [](const Layout& l) {
         struct stat st;
         ASSERT_EQ(lstat(l.keybinds().c_str(), &st), 0);
         EXPECT_TRUE(S_ISDIR(st.st_mode));
         EXPECT_EQ(entries(l.keybinds()), 0u);
       }},
      {"a read-only file",
       [](const Layout& l) {
         EXPECT_EQ(chmod(l.keybinds().c_str(), 0444), 0);
         return std::set<std::string>{};
       },
       {},
       write_keybinds, false, EACCES, expect_old_keybinds},
      {"a read-only folder",
       [](const Layout& l) {
         // Root writes through modes: the game folder belongs to the
         // unprivileged user the write runs as.
         for (const std::string& p : {l.root.file("game"), l.configs(), l.saves(), l.keybinds(), l.save()})
           EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
         EXPECT_EQ(chmod(l.root.path().c_str(), 0755), 0);
         EXPECT_EQ(chmod(l.configs().c_str(), 0555), 0);
         return std::set<std::string>{};
       },
       {},
       write_keybinds, false, EACCES, expect_old_keybinds, true},
      {"links at the backup, its old temporary and its unique name",
       [](const Layout& l) {
         l.plant_link(l.save() + ".bak");
         l.plant_link(l.save() + ".bak.tmp");
         l.plant_link(l.save() + ".bak.tmp.AAAAAA");
         l.plant_link(l.save() + ".tmp.AAAAAA");
         return std::set<std::string>{"save.srm.bak.tmp", "save.srm.bak.tmp.AAAAAA", "save.srm.tmp.AAAAAA"};
       },
       {"AAAAAA", "BBBBBB"},
       write_save, true, 0,
       [](const Layout& l) {
         expect_regular(l.save(), kNew);
         expect_regular(l.save() + ".bak", kOld);
       }},
      {"a link at the new file's name",
       [](const Layout& l) {
         EXPECT_EQ(unlink(l.save().c_str()), 0);
         l.plant_link(l.save() + ".tmp");
         return std::set<std::string>{"save.srm.tmp"};
       },
       {},
       write_save, true, 0,
       [](const Layout& l) {
         expect_regular(l.save(), kNew);
         EXPECT_FALSE(file_exists(l.save() + ".bak"));
       }},
  };
}

TEST(AtomicWriter, HostileFoldersNeverReachAboveTheGame) {
  const std::vector<Case> table = cases();
  std::vector<Layout> layouts(table.size());
  std::vector<std::set<std::string>> planted(table.size());
  std::vector<std::string> roots;
  for (size_t i = 0; i < table.size(); ++i) {
    const Layout& l = layouts[i];
    SCOPED_TRACE(table[i].name);
    ASSERT_TRUE(write_text(l.outside(), kSentinel));
    for (const std::string& d : {l.root.file("game"), l.configs(), l.saves()}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(write_text(l.keybinds(), kOld));
    ASSERT_TRUE(write_text(l.save(), kOld));
    planted[i] = table[i].plant(l);
    roots.push_back(l.root.path());
  }
  const std::vector<std::string> before = survey(roots);
  for (size_t i = 0; i < table.size(); ++i) {
    const Case& c = table[i];
    const Layout& l = layouts[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(split(before[i], '|')[0].size(), 64u) << "python did not read the sentinel: " << before[i];
    AtomicWriteSetTempSuffixesForTest(c.suffixes.empty() ? nullptr : c.suffixes.data(), c.suffixes.size());
    const Outcome o = run_write([&] { return c.write(l); }, c.unprivileged && geteuid() == 0 ? 65534 : 0);
    AtomicWriteSetTempSuffixesForTest(nullptr, 0);
    ASSERT_TRUE(o.returned) << "the write did not return (blocked)";
    EXPECT_EQ(o.ok, c.expect_ok);
    if (!c.expect_ok && c.expect_errno) {
      EXPECT_EQ(o.err, c.expect_errno) << FileErrorText(o.err);
    }
    c.check(l);
    chmod(l.configs().c_str(), 0755);
  }
  const std::vector<std::string> after = survey(roots);
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    const std::vector<std::string> was = split(before[i], '|'), now = split(after[i], '|');
    ASSERT_EQ(now.size(), 3u) << after[i];
    EXPECT_EQ(now[0], was[0]) << "the file above the game folder changed";
    EXPECT_EQ(now[1], was[1]) << "the folder above the game's changed";
    // What was planted stays; the writer left no temporary of its own.
    std::set<std::string> left;
    for (const std::string& name : split(now[2], ','))
      if (!name.empty()) left.insert(name);
    EXPECT_EQ(left, planted[i]);
  }
}

// A killed writer's temporary is removed by the next write; a living
// writer's (it holds its lock), a link and a FIFO of the same pattern stay.
TEST(AtomicWriter, RemovesOnlyItsOwnStaleTemporaries) {
  Layout l;
  ASSERT_TRUE(write_text(l.outside(), kSentinel));
  for (const std::string& d : {l.root.file("game"), l.configs()}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_TRUE(write_text(l.keybinds(), kOld));
  const std::vector<std::string> was = split(survey({l.root.path()})[0], '|');
  ASSERT_EQ(was.size(), 3u);
  const std::string stale = l.keybinds() + ".tmp.Stale1", busy = l.keybinds() + ".tmp.Busy22",
                    link = l.keybinds() + ".tmp.Link33", fifo = l.keybinds() + ".tmp.Fifo44",
                    other = l.keybinds() + ".tmp.too-long-for-ours";
  ASSERT_TRUE(write_text(stale, "cut"));
  ASSERT_TRUE(write_text(busy, "being written"));
  ASSERT_TRUE(write_text(other, "not ours"));
  l.plant_link(link);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(30);
    const int fd = open(busy.c_str(), O_RDONLY);
    char c = 1;
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], &c, 1) != 1) _exit(1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(WriteFileAtomic(l.keybinds().c_str(), kNew, sizeof kNew - 1));
  ASSERT_EQ(write(release[1], &c, 1), 1);
  int status = 0;
  waitpid(writer, &status, 0);
  expect_new_keybinds(l);
  EXPECT_FALSE(file_exists(stale));
  EXPECT_EQ(read_text(busy), "being written");
  EXPECT_EQ(read_text(other), "not ours");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  const std::vector<std::string> now = split(survey({l.root.path()})[0], '|');
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0], was[0]) << "the file above the game folder changed";
  EXPECT_EQ(now[1], was[1]) << "the folder above the game's changed";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Asked-for bits are on the file whatever the old one had; without a
// request an existing file keeps its own.
TEST(AtomicWriter, ModeAskedForOrKept) {
  TempDir dir;
  const std::string secret = dir.file("account"), plain = dir.file("plain");
  ASSERT_TRUE(write_text(secret, "old"));
  ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileAtomicWithMode(secret.c_str(), "key", 3, 0600));
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(secret), "key");
  ASSERT_TRUE(WriteFileAtomicWithMode(plain.c_str(), "new", 3, 0600));
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(plain.c_str(), "again", 5));
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
