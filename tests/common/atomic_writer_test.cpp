// The atomic writer against a hostile game folder: links planted where its
// temporaries go, FIFOs, a folder in the file's place, read-only files and
// folders. Every case is checked from the folder above the game's: a
// sentinel file there stays byte-identical (python's hashlib reads it) and
// nothing new appears there (python's os.listdir).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "common/util.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

constexpr char kSentinel[] = "the player's own file above the game folder\n";
constexpr char kOld[] = "old contents\n";
constexpr char kNew[] = "new contents, longer than the old\n";

// What python's `script` prints for `args`, one line each.
std::vector<std::string> python_lines(const char* script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  EXPECT_EQ(lines.size(), args.size()) << r.out;
  lines.resize(args.size());
  return lines;
}

// For each root: the sentinel's SHA-256, the names in the root, and the
// names holding ".tmp" in game/Configs and game/saves, as python sees them:
// one line per root, fields split by '|'.
std::vector<std::string> survey(const std::vector<std::string>& roots) {
  return python_lines(
      "import hashlib,os,sys\n"
      "for r in sys.argv[1:]:\n"
      "  p=os.path.join(r,'outside.txt')\n"
      "  h=hashlib.sha256(open(p,'rb').read()).hexdigest() if os.path.isfile(p) else 'missing'\n"
      "  t=[]\n"
      "  for d in ('game/Configs','game/saves'):\n"
      "    q=os.path.join(r,d)\n"
      "    if os.path.isdir(q): t+=[n for n in os.listdir(q) if '.tmp' in n]\n"
      "  print(h+'|'+','.join(sorted(os.listdir(r)))+'|'+','.join(sorted(t)))\n",
      roots);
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

// The writer's own temporary name for `name` with this random part.
std::string ours(const std::string& name, const char* random) { return name + kAtomicTempTag + random; }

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
         l.plant_link(ours(l.keybinds(), "AAAAAA"));
         EXPECT_EQ(symlink("../../fresh.txt", ours(l.keybinds(), "BBBBBB").c_str()), 0);
         return std::set<std::string>{ours("keybinds.ini", "AAAAAA"), ours("keybinds.ini", "BBBBBB")};
       },
       {"AAAAAA", "BBBBBB", "CCCCCC"},
       write_keybinds, true, 0, expect_new_keybinds},
      {"every unique name taken by a link",
       [](const Layout& l) {
         l.plant_link(ours(l.keybinds(), "AAAAAA"));
         return std::set<std::string>{ours("keybinds.ini", "AAAAAA")};
       },
       {"AAAAAA"},
       write_keybinds, false, 0, expect_old_keybinds},
      {"FIFOs at <file>.tmp and at a unique name",
       [](const Layout& l) {
         EXPECT_EQ(mkfifo((l.keybinds() + ".tmp").c_str(), 0644), 0);
         EXPECT_EQ(mkfifo(ours(l.keybinds(), "AAAAAA").c_str(), 0644), 0);
         return std::set<std::string>{"keybinds.ini.tmp", ours("keybinds.ini", "AAAAAA")};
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
         l.plant_link(ours(l.save() + ".bak", "AAAAAA"));
         l.plant_link(ours(l.save(), "AAAAAA"));
         return std::set<std::string>{"save.srm.bak.tmp", ours("save.srm.bak", "AAAAAA"), ours("save.srm", "AAAAAA")};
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
  const std::string stale = ours(l.keybinds(), "Stale1Stale1Stale1Stale1"),
                    busy = ours(l.keybinds(), "Busy22Busy22Busy22Busy22"),
                    link = ours(l.keybinds(), "Link33Link33Link33Link33"),
                    fifo = ours(l.keybinds(), "Fifo44Fifo44Fifo44Fifo44"),
                    other = ours(l.keybinds(), "too-long-for-ours-too-long");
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

// Python's SHA-256 of each file, "link" for a link, "missing" when absent.
std::vector<std::string> python_hashes(const std::vector<std::string>& paths) {
  return python_lines(
      "import hashlib,os,sys\n"
      "for p in sys.argv[1:]:\n"
      "  if os.path.islink(p): print('link')\n"
      "  elif not os.path.lexists(p): print('missing')\n"
      "  else: print(hashlib.sha256(open(p,'rb').read()).hexdigest())\n",
      paths);
}

// A write of `path` killed while its temporary is being filled: the
// temporary's name, left behind.
std::string killed_write(const std::string& path) {
  int names[2];
  if (pipe(names) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    char tmp[4096];
    const int fd = CreateAtomicTemporary(path.c_str(), tmp, sizeof tmp);
    if (fd < 0 || write(fd, "cut sh", 6) != 6) _exit(1);
    const size_t n = std::strlen(tmp) + 1;
    if (write(names[1], tmp, n) != ssize_t(n)) _exit(1);
    pause();
    _exit(0);
  }
  close(names[1]);
  char tmp[4096] = "";
  size_t got = 0;
  for (ssize_t n; got < sizeof tmp && (n = read(names[0], tmp + got, sizeof tmp - got)) > 0;) {
    got += size_t(n);
    if (tmp[got - 1] == 0) break;
  }
  close(names[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return got && tmp[got - 1] == 0 ? std::string(tmp) : std::string();
}

// Files a player made beside the save and the config (and beside the file
// a linked config.ini names, outside the game folder) under names like a
// temporary's are never removed, whatever writes and cleans run; what a
// killed write of the program's own left is. Checked from the folder
// above the game's.
TEST(AtomicWriter, PlayersLookAlikesStayAndKilledWritesAreCleared) {
  Layout l;
  const std::string elsewhere = l.root.file("elsewhere");
  for (const std::string& d : {l.root.file("game"), l.configs(), l.saves(), elsewhere})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_TRUE(write_text(l.outside(), kSentinel));
  ASSERT_TRUE(write_text(l.save(), kOld));
  ASSERT_TRUE(write_text(elsewhere + "/config.ini", kOld));
  const std::string config = l.configs() + "/config.ini";
  ASSERT_EQ(symlink("../../elsewhere/config.ini", config.c_str()), 0);
  const std::vector<std::string> players = {
      l.saves() + "/save.srm.tmp",          l.saves() + "/save.srm.tmp.backup",
      l.saves() + "/save.srm.bak.tmp.before", l.saves() + "/save.srm.tmp.Ab3dE9",
      l.saves() + "/save.srm.bak.tmp",      ours(l.saves() + "/save.srm", "short"),
      config + ".tmp.OLD123",               config + ".tmp",
      elsewhere + "/config.ini.tmp",        elsewhere + "/config.ini.tmp.OLD123",
      elsewhere + "/config.ini.tmp.backup", elsewhere + "/config.ini.tmp.Xy12Z9",
      l.outside()};
  for (size_t i = 0; i + 1 < players.size(); ++i)
    ASSERT_TRUE(write_text(players[i], "the player's own file " + std::to_string(i) + "\n"));
  const std::vector<std::string> before = python_hashes(players);
  for (const std::string& h : before) ASSERT_EQ(h.size(), 64u) << "python did not read a file";
  const std::vector<std::string> killed = {killed_write(l.save()), killed_write(elsewhere + "/config.ini")};
  for (const std::string& k : killed) {
    ASSERT_FALSE(k.empty()) << "the killed write left no temporary";
    ASSERT_TRUE(file_exists(k)) << k;
  }

  // The game saves twice (the second keeps a .bak), the config is rewritten
  // through its link, and the launcher's Clear cleans after killed writers.
  ASSERT_TRUE(write_save(l));
  ASSERT_TRUE(write_save(l));
  ASSERT_TRUE(WriteFileAtomic(config.c_str(), kNew, sizeof kNew - 1));
  RemoveStaleTemporaries(l.save().c_str());
  RemoveStaleTemporaries((l.save() + ".bak").c_str());
  RemoveStaleTemporaries(config.c_str());

  std::vector<std::string> after = players;
  after.insert(after.end(), killed.begin(), killed.end());
  after.push_back(config);
  after = python_hashes(after);
  for (size_t i = 0; i < players.size(); ++i)
    EXPECT_EQ(after[i], before[i]) << players[i] << ": a file the player made changed or went";
  for (size_t i = 0; i < killed.size(); ++i) EXPECT_EQ(after[players.size() + i], "missing") << killed[i];
  EXPECT_EQ(after.back(), "link");
  EXPECT_EQ(read_text(elsewhere + "/config.ini"), kNew);
  EXPECT_EQ(read_text(l.save()), kNew);
}

// Two processes write one file over and over (the game saving while the
// launcher imports, two games on one folder): every write succeeds, and a
// reader always finds one of the written files whole.
TEST(AtomicWriter, TwoWritersOfOneFileNeverFailEachOther) {
  TempDir dir;
  const std::string path = dir.file("save.srm");
  // Enough that the writers' temporaries meet in every run of a writer
  // whose temporary can be removed before it is locked.
  constexpr int kWrites = 2000;
  constexpr size_t kSize = 4096;
  ASSERT_TRUE(write_text(path, std::string(kSize, 'a')));
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      alarm(120);
      int failed = 0, first_errno = 0;
      for (int i = 0; i < kWrites; ++i) {
        const std::string text(kSize, char('a' + (w * 13 + i) % 26));
        if (!WriteFileAtomic(path.c_str(), text.data(), text.size())) {
          if (!failed++) first_errno = errno;
        }
      }
      const int result[3] = {w, failed, first_errno};
      _exit(write(results[1], result, sizeof result) == sizeof result ? 0 : 1);
    }
    ASSERT_GT(writers[w], 0);
  }
  close(results[1]);
  // Read while they write, until both are done.
  int reads = 0, cut = 0;
  std::string first_cut;
  for (int done = 0; done < 2;) {
    int result[3];
    pollfd p = {results[0], POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      const ssize_t n = read(results[0], result, sizeof result);
      if (n == sizeof result) {
        EXPECT_EQ(result[1], 0) << "writer " << result[0] << ": " << result[1] << " of " << kWrites
                                << " writes failed, the first with " << FileErrorText(result[2]);
        ++done;
        continue;
      }
      if (n <= 0) break;
    }
    const std::string text = read_text(path);
    ++reads;
    if (text.size() != kSize || text.find_first_not_of(text[0]) != std::string::npos) {
      if (!cut++) first_cut = text.substr(0, 64);
    }
  }
  close(results[0]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer died";
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(cut, 0) << "a reader found the file cut: \"" << first_cut << "\"";
  const std::string last = read_text(path);
  EXPECT_EQ(last.size(), kSize);
  std::vector<std::string> names = list_files(dir.path());
  EXPECT_EQ(names, std::vector<std::string>{"save.srm"}) << "a temporary was left";
}

// A name of `length` bytes with control bytes, a non-UTF-8 byte and ".." in
// it, ending in `end`.
std::string hostile_name(size_t length, const std::string& end) {
  std::string name = std::string("cfg\x01\x1f\xff..") + "\n";
  name += std::string(length - name.size() - end.size(), 'n');
  return name + end;
}

// Every name the folder takes can be written, its backup kept and its
// temporary streamed, a linked file with a long name too: a temporary too
// long for the folder is the tag, the first 16 hex digits of the name's
// SHA-256 (python's) and the random part. What a killed write of such a
// file left is removed by the next write; a look-alike of another name's
// hash or another length stays.
TEST(AtomicWriter, NamesUpToTheFolderLimitAreWritable) {
  TempDir dir;
  const std::string fits = hostile_name(215, ".ini"), longest = hostile_name(255, ".ini"),
                    backup = hostile_name(255, ".bak"), linked = hostile_name(216, ".ini");
  ASSERT_EQ(longest.size(), 255u);
  for (const std::string& name : {fits, longest, linked}) {
    SCOPED_TRACE(name.size());
    const std::string path = dir.file(name);
    ASSERT_TRUE(write_text(path, kOld));
    EXPECT_TRUE(WriteFileAtomic(path.c_str(), kNew, sizeof kNew - 1)) << FileErrorText(errno);
    EXPECT_EQ(read_text(path), kNew);
  }
  ASSERT_TRUE(WriteFileAtomicKeepingBackup(dir.file(longest).c_str(), kOld, sizeof kOld - 1, dir.file(backup).c_str(),
                                           nullptr))
      << FileErrorText(errno);
  EXPECT_EQ(read_text(dir.file(longest)), kOld);
  EXPECT_EQ(read_text(dir.file(backup)), kNew);
  const std::string link = dir.file("config.ini");
  ASSERT_EQ(symlink(linked.c_str(), link.c_str()), 0);
  EXPECT_TRUE(WriteFileAtomic(link.c_str(), kOld, sizeof kOld - 1)) << FileErrorText(errno);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(dir.file(linked)), kOld);
  char tmp[4096];
  const int fd = CreateAtomicTemporary(dir.file(longest).c_str(), tmp, sizeof tmp);
  ASSERT_GE(fd, 0) << FileErrorText(errno);
  ASSERT_EQ(write(fd, "streamed", 8), 8);
  EXPECT_TRUE(PublishAtomicTemporary(fd, tmp, dir.file(longest).c_str()));
  EXPECT_EQ(read_text(dir.file(longest)), "streamed");
  EXPECT_EQ(CreateAtomicTemporary(dir.file(longest).c_str(), tmp, 40), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  const std::vector<std::string> hashes = python_lines(
      "import hashlib,os,sys\n"
      "for a in sys.argv[1:]: print(hashlib.sha256(os.fsencode(a)).hexdigest()[:16])\n",
      {longest, fits});
  const std::string killed = killed_write(dir.file(longest));
  const std::string ours_prefix = dir.file(std::string(kAtomicTempTag) + hashes[0] + "-");
  ASSERT_EQ(killed.substr(0, ours_prefix.size()), ours_prefix) << killed;
  EXPECT_EQ(killed.size(), ours_prefix.size() + kAtomicTempRandomLength) << killed;
  const std::vector<std::string> alike = {
      dir.file(std::string(kAtomicTempTag) + hashes[1] + "-Other1Other1Other1Other1"),
      dir.file(std::string(kAtomicTempTag) + hashes[0] + "-Short1Short1Short1Short"),
      dir.file(std::string(kAtomicTempTag) + hashes[0] + "Short1Short1Short1Short1"),
      dir.file(std::string(kAtomicTempTag) + hashes[0] + "-Long11Long11Long11Long111")};
  for (const std::string& a : alike) ASSERT_TRUE(write_text(a, "look-alike"));
  EXPECT_TRUE(WriteFileAtomic(dir.file(longest).c_str(), kNew, sizeof kNew - 1)) << FileErrorText(errno);
  EXPECT_FALSE(file_exists(killed)) << "the killed write's temporary stayed";
  for (const std::string& a : alike) EXPECT_EQ(read_text(a), "look-alike") << a;
  EXPECT_EQ(list_files(dir.path()).size(), 5u + alike.size()) << "a temporary was left";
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

// A file whose folder is missing and cannot be made where it would go:
// the writers and the settings lock say why not (the system's cause for the
// nearest level that is there: no permission, a read-only file system), not
// that the folder is missing; where it could be made, missing it stays the
// cause. Nothing is made anywhere, as python's os.walk sees the tree.
std::string s_target;
int write_errno() {
  errno = 0;
  return WriteFileAtomic(s_target.c_str(), kNew, sizeof kNew - 1) ? 0 : errno;
}
int lock_errno() {
  const SettingsWriteLock lock(s_target.c_str());
  return lock.error();
}

TEST(AtomicWriter, AFolderThatCannotBeMadeIsWhyNotThatItIsMissing) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  for (const char* folder : {"locked", "open", "mounted"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
  const auto tree = [&] {
    return run_python("import os,sys\nprint(sorted(os.path.relpath(os.path.join(r,n),sys.argv[1]) "
                      "for r,ds,fs in os.walk(sys.argv[1]) for n in ds+fs), end='')",
                      {dir.path()});
  };
  const std::string before = tree();
  const struct {
    const char* file;
    int cause;
  } rows[] = {
      {"locked/Configs/config.ini", EACCES},
      {"locked/saves/deeper/save.srm", EACCES},
      {"open/Configs/config.ini", ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    s_target = dir.file(row.file);
    EXPECT_EQ(run_unprivileged(write_errno), row.cause) << "98/99: the unprivileged child failed";
    EXPECT_EQ(run_unprivileged(lock_errno), row.cause);
  }
  in_fresh_process([&] {
    ASSERT_EQ(mount_read_only(dir.file("mounted")), "");
    s_target = dir.file("mounted/Configs/config.ini");
    EXPECT_EQ(write_errno(), EROFS);
    EXPECT_EQ(lock_errno(), EROFS);
    EXPECT_EQ(umount2(dir.file("mounted").c_str(), MNT_DETACH), 0);
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0755), 0);
    remove_tree(dir.path());  // this process's own, which no destructor removes here
  });
  EXPECT_EQ(tree(), before);
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0755), 0);
}

}  // namespace
