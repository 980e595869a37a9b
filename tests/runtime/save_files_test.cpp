// Slot names and save roots as tables, and the SRAM file on disk, read back
// by python: the backup after two writes (and after a third of the same
// bytes), a read-only folder, a cleared save with temporaries left, saves
// that cannot be the cartridge's, and the move of a legacy SRAM file.
#include "runtime/common_rtl_saves.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/util.h"
#include "execution/cpu_state.h"
#include "runtime/rtl_game_info.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::TempDir;

// The working directory moved into a fresh folder for the test's saves.
struct InFolder : ::testing::Test {
  TempDir dir;
  std::string old_cwd;
  std::vector<uint8_t> sram = std::vector<uint8_t>(8192);
  RtlGameInfo info{};

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RtlSetSaveRoot(nullptr);
    RtlSetQuickSaveRoot(nullptr);
    info.slug = "ardenfall";
    info.save_prefix = "save";
    RtlRegisterGame(&info);
    g_sram = sram.data();
    g_sram_size = uint32_t(sram.size());
  }
  void TearDown() override {
    g_sram = nullptr;
    g_sram_size = 0;
    RtlRegisterGame(nullptr);
    RtlSetSaveRoot(nullptr);
    RtlSetQuickSaveRoot(nullptr);
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
  }
  void fill(int seed) {
    for (size_t i = 0; i < sram.size(); ++i) sram[i] = uint8_t(i * 7 + seed);
  }
  // Python's view of the files: for each name, "pattern <seed>" when the file
  // holds exactly what fill(seed) makes, "missing" when it is not there, else
  // "other".
  std::vector<std::string> python_view(const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"python3", "-c",
                                     "import hashlib,os,sys\n"
                                     "pat={hashlib.sha256(bytes((i*7+s)&255 for i in range(8192))).digest():s"
                                     " for s in range(16)}\n"
                                     "for p in sys.argv[1:]:\n"
                                     "  if not os.path.lexists(p): print('missing'); continue\n"
                                     "  if os.path.isdir(p): print('folder'); continue\n"
                                     "  if not os.path.isfile(p): print('not a file'); continue\n"
                                     "  h=hashlib.sha256(open(p,'rb').read()).digest()\n"
                                     "  print('pattern %d'%pat[h] if h in pat else 'other')"};
    for (const std::string& n : names) argv.push_back(dir.file(n));
    ardenfall_test::ChildResult r = ardenfall_test::run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(r.out.substr(at, nl - at));
    return out;
  }
};

TEST_F(InFolder, SlotNamesAsATable) {
  RtlGameInfo none{}, slug_only{}, prefix{};
  slug_only.slug = "ardenfall";
  prefix.slug = "ardenfall";
  prefix.save_prefix = "save";
  struct Case {
    const RtlGameInfo* game;
    const char* quick_root;
    int slot;
    const char* want;
  } cases[] = {
      {&prefix, nullptr, 3, "saves/save3.sav"},
      {&prefix, nullptr, 12, "saves/savequick.sav"},
      {&prefix, "quick", 12, "quick/savequick.sav"},
      {&prefix, "quick", 0, "saves/save0.sav"},
      {&slug_only, nullptr, 2, "saves/ardenfall_save2.sav"},
      {&slug_only, nullptr, 12, "saves/ardenfall_quick.sav"},
      {&none, nullptr, 11, "saves/save11.sav"},
      {&none, nullptr, 12, "saves/quick.sav"},
      {nullptr, nullptr, 5, "saves/save5.sav"},
      {nullptr, "quick", 12, "quick/quick.sav"},
  };
  char buf[128];
  for (const Case& c : cases) {
    RtlRegisterGame(c.game);
    RtlSetQuickSaveRoot(c.quick_root);
    EXPECT_TRUE(RtlSaveSlotPath(c.slot, buf, sizeof buf));
    EXPECT_STREQ(buf, c.want);
  }
  RtlRegisterGame(&prefix);
  RtlSetQuickSaveRoot(nullptr);
  for (int slot : {-1, 13, 1000}) EXPECT_FALSE(RtlSaveSlotPath(slot, buf, sizeof buf)) << slot;
  // A name that does not fit is refused, never cut into another file's.
  char small[15];
  EXPECT_FALSE(RtlSaveSlotPath(11, small, sizeof small));  // "saves/save11.sav" needs 17
  EXPECT_STREQ(small, "");
  char exact[17];
  EXPECT_TRUE(RtlSaveSlotPath(11, exact, sizeof exact));
}

TEST_F(InFolder, SaveRootsAsATable) {
  struct Case {
    const char* given;
    bool ok;
    const char* root;
  } cases[] = {
      {"dir///", true, "dir"}, {"/", true, "/"},        {"a\\b\\\\", true, "a\\b"},
      {nullptr, true, "saves"}, {"", true, "saves"},     {"//", true, "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RtlSetSaveRoot(c.given), c.ok);
    EXPECT_STREQ(RtlSaveRoot(), c.root) << (c.given ? c.given : "(null)");
  }
  RtlSetSaveRoot("mine");
  std::string longer(96, 'x');
  EXPECT_FALSE(RtlSetSaveRoot(longer.c_str()));
  EXPECT_STREQ(RtlSaveRoot(), "mine");
  EXPECT_TRUE(RtlSetSaveRoot(std::string(95, 'y').c_str()));
  // saves/<sub> makes saves first.
  RtlSetSaveRoot("saves/sub");
  EXPECT_TRUE(RtlEnsureSaveDir());
  struct stat st;
  EXPECT_EQ(stat("saves/sub", &st), 0);
}

TEST_F(InFolder, TwoWritesKeepTheFirstAsTheBackup) {
  fill(1);
  ASSERT_TRUE(RtlWriteSram());
  fill(2);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.tmp"}),
            (std::vector<std::string>{"pattern 2", "pattern 1", "missing"}));
  // A write of the bytes the file holds (a quit with nothing changed) keeps
  // the backup the save before.
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak"}), (std::vector<std::string>{"pattern 2", "pattern 1"}));
  // Read back into the cartridge's RAM.
  fill(9);
  ASSERT_TRUE(RtlReadSram());
  std::vector<uint8_t> want(8192);
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 7 + 2);
  EXPECT_EQ(sram, want);
}

// What a Clear leaves (no save.srm, its .bak, a killed writer's temporary,
// a player's look-alike "save.srm.tmp") starts without a save: the cleared
// save is never read back. The next write then publishes the new save,
// keeps the .bak the player may import, removes the writer's temporary and
// leaves the player's file alone.
TEST_F(InFolder, AClearedSaveStaysClearedWhateverTemporariesAreLeft) {
  fill(3);
  ASSERT_TRUE(RtlWriteSram());
  fill(4);
  ASSERT_TRUE(RtlWriteSram());
  ASSERT_EQ(std::remove("saves/save.srm"), 0);
  ASSERT_TRUE(ardenfall_test::write_text("saves/save.srm.tmp", "half"));
  const std::string stale = std::string("saves/save.srm") + kAtomicTempTag + "Ab3dE9Ab3dE9Ab3dE9Ab3dE9";
  ASSERT_TRUE(ardenfall_test::write_text(stale, "half"));
  std::fill(sram.begin(), sram.end(), uint8_t(0));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlReadSram());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sram, std::vector<uint8_t>(8192, 0)) << "the cleared save was read back";
  EXPECT_EQ(err, "");
  EXPECT_EQ(RtlSramRefusal(), nullptr);
  fill(5);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.tmp", stale}),
            (std::vector<std::string>{"pattern 5", "pattern 3", "other", "missing"}));
}

// A save that cannot be this cartridge's (another size, a folder, a FIFO)
// is refused: the save RAM stays as it was, the reason names the file, and
// no write of the run touches the file or its .bak.
TEST_F(InFolder, AWrongSaveIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    void (*make)();
    const char* reason;
  } cases[] = {
      {"3 bytes", [] { ardenfall_test::write_text("saves/save.srm", "abc"); },
       "it is 3 bytes, but this cartridge's save RAM is 8192 bytes"},
      {"8193 bytes", [] { ardenfall_test::write_file("saves/save.srm", std::string(8193, 'x').data(), 8193); },
       "it is 8193 bytes, but this cartridge's save RAM is 8192 bytes"},
      {"a folder", [] { mkdir("saves/save.srm", 0755); }, "it is not a regular file"},
      {"a FIFO", [] { mkfifo("saves/save.srm", 0644); }, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ardenfall_test::remove_tree(dir.file("saves"));
    ASSERT_EQ(mkdir("saves", 0755), 0);
    fill(6);
    ASSERT_TRUE(ardenfall_test::write_file(dir.file("saves/save.srm.bak"), sram.data(), sram.size()));
    c.make();
    const std::vector<std::string> before = python_view({"saves/save.srm", "saves/save.srm.bak"});
    fill(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlReadSram());
    fill(2);
    EXPECT_FALSE(RtlWriteSram()) << "a refused save was written over";
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<uint8_t> want(8192);
    for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 7 + 2);
    EXPECT_EQ(sram, want);
    ASSERT_NE(RtlSramRefusal(), nullptr);
    EXPECT_NE(std::string(RtlSramRefusal()).find(std::string("saves/save.srm was not loaded: ") + c.reason),
              std::string::npos)
        << RtlSramRefusal();
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak"}), before);
    struct stat st;
    EXPECT_EQ(lstat("saves/save.srm.bak", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  // The right size is read again, and written.
  ardenfall_test::remove_tree(dir.file("saves"));
  EXPECT_TRUE(RtlReadSram());
  fill(7);
  ASSERT_TRUE(RtlWriteSram());
  fill(0);
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(RtlSramRefusal(), nullptr);
  EXPECT_TRUE(RtlWriteSram());
  EXPECT_EQ(python_view({"saves/save.srm"}), (std::vector<std::string>{"pattern 7"}));
}

TEST_F(InFolder, ReadOnlyFolderKeepsTheOldFile) {
  fill(6);
  ASSERT_TRUE(RtlWriteSram());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod("saves", 0555), 0);
  ASSERT_EQ(chmod("saves/save.srm", 0644), 0);
  fill(7);
  std::string log = dir.file("err.txt");
  ASSERT_TRUE(ardenfall_test::write_text(log, ""));
  ASSERT_EQ(chmod(log.c_str(), 0666), 0);
  static std::string s_log;
  s_log = log;
  int result = ardenfall_test::run_unprivileged([]() -> int {
    if (!std::freopen(s_log.c_str(), "w", stderr)) return 97;
    int wrote = RtlWriteSram() ? 1 : 0;
    std::fflush(stderr);
    return wrote;
  });
  chmod("saves", 0755);
  EXPECT_EQ(result, 0) << "the write was reported as done";
  std::string err = ardenfall_test::read_text(log);
  EXPECT_NE(err.find("Unable to write saves/save.srm (Permission denied)"), std::string::npos) << err;
  EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.tmp"}), (std::vector<std::string>{"pattern 6", "missing"}));
}

TEST_F(InFolder, LegacySramMovesThroughTheSameWriter) {
  ASSERT_EQ(mkdir("saves", 0755), 0);
  fill(8);
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("saves/ardenfall.srm"), sram.data(), sram.size()));
  fill(0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RtlReadSram());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[saves] migrated legacy saves/ardenfall.srm -> saves/save.srm"), std::string::npos) << out;
  // The old file stays.
  EXPECT_EQ(python_view({"saves/save.srm", "saves/ardenfall.srm"}), (std::vector<std::string>{"pattern 8", "pattern 8"}));
  std::vector<uint8_t> want(8192);
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 7 + 8);
  EXPECT_EQ(sram, want);
  // Not again once save.srm exists, and never under another save root.
  EXPECT_FALSE(RtlMigrateLegacySram("ardenfall"));
  ASSERT_EQ(std::remove("saves/save.srm"), 0);
  RtlSetSaveRoot("elsewhere");
  EXPECT_FALSE(RtlMigrateLegacySram("ardenfall"));
  EXPECT_FALSE(ardenfall_test::file_exists(dir.file("saves/save.srm")));
}

// The game's claim on its save: shared with another game of the folder,
// refused to a program that would change the save, and never in the way of
// the game's own writes; an odd lock in its place leaves the game saving
// unclaimed; a game killed outright leaves no claim. In a process of its
// own: a run claims once.
TEST_F(InFolder, TheGameClaimsItsSaveForTheRun) {
  ardenfall_test::in_fresh_process([&] {
    ASSERT_TRUE(RtlEnsureSaveDir());
    ASSERT_EQ(mkdir("saves/save.srm.lock", 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlClaimSram());
    EXPECT_EQ(errno, kNotRegularFileErrno);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("saves/save.srm.lock could not be claimed for this run (not a regular file)"),
              std::string::npos)
        << err;
    EXPECT_EQ(RtlTakeSramForChange("saves/save.srm"), -1);
    EXPECT_EQ(errno, kNotRegularFileErrno);
    fill(1);
    EXPECT_TRUE(RtlWriteSram());
    ASSERT_EQ(rmdir("saves/save.srm.lock"), 0);

    // A game killed outright leaves no claim behind.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t game = fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
      const char claimed = RtlClaimSram() ? 'y' : 'n';
      if (write(ready[1], &claimed, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    char claimed = 0;
    EXPECT_EQ(read(ready[0], &claimed, 1), 1);
    close(ready[0]);
    EXPECT_EQ(claimed, 'y');
    EXPECT_EQ(RtlTakeSramForChange("saves/save.srm"), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // (Killed before any check can end the test, so that it never stays.)
    ASSERT_EQ(kill(game, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(game, &status, 0), game);
    const int change = RtlTakeSramForChange("saves/save.srm");
    EXPECT_GE(change, 0) << std::strerror(errno);
    if (change >= 0) close(change);

    ASSERT_TRUE(RtlClaimSram());
    EXPECT_EQ(RtlTakeSramForChange("saves/save.srm"), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Another game of the folder shares the claim (the kernel's answer).
    ardenfall_test::ChildResult other = ardenfall_test::run_child(
        {"python3", "-c", "import fcntl,sys\nfcntl.flock(open(sys.argv[1]), fcntl.LOCK_SH | fcntl.LOCK_NB)",
         dir.file("saves/save.srm.lock")});
    EXPECT_EQ(other.exit_code, 0) << other.err;
    fill(2);
    EXPECT_TRUE(RtlWriteSram());
    EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak"}),
              (std::vector<std::string>{"pattern 2", "pattern 1"}));
  });
}

// The claim is kept for the run: a lock file removed or replaced is claimed
// again (a link in its place cannot be, and says why once), never waiting;
// a run that never claimed claims nothing. In a process of its own.
TEST_F(InFolder, TheClaimIsKeptForTheRun) {
  ardenfall_test::in_fresh_process([&] {
    ASSERT_TRUE(RtlEnsureSaveDir());
    EXPECT_TRUE(RtlKeepSramClaim());
    EXPECT_FALSE(ardenfall_test::file_exists(dir.file("saves/save.srm.lock"))) << "claimed without RtlClaimSram";
    ASSERT_TRUE(RtlClaimSram());
    const auto taken_by_a_game = [] {
      const int fd = RtlTakeSramForChange("saves/save.srm");
      if (fd >= 0) close(fd);
      return fd < 0 && errno == EWOULDBLOCK;
    };
    ASSERT_TRUE(taken_by_a_game());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RtlKeepSramClaim());
    ASSERT_EQ(std::remove("saves/save.srm.lock"), 0);
    EXPECT_FALSE(taken_by_a_game()) << "a new lock file holds no claim";
    EXPECT_TRUE(RtlKeepSramClaim());
    EXPECT_TRUE(taken_by_a_game());
    ASSERT_TRUE(ardenfall_test::write_text("saves/other", ""));
    ASSERT_EQ(std::rename("saves/other", "saves/save.srm.lock"), 0);
    EXPECT_TRUE(RtlKeepSramClaim());
    EXPECT_TRUE(taken_by_a_game());
    ASSERT_EQ(std::remove("saves/save.srm.lock"), 0);
    ASSERT_EQ(symlink("elsewhere", "saves/save.srm.lock"), 0);
    EXPECT_FALSE(RtlKeepSramClaim());
    EXPECT_EQ(RtlSramClaimError(), kNotRegularFileErrno);
    EXPECT_FALSE(RtlKeepSramClaim());
    ASSERT_EQ(std::remove("saves/save.srm.lock"), 0);
    EXPECT_TRUE(RtlKeepSramClaim());
    EXPECT_EQ(RtlSramClaimError(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[saves] saves/save.srm.lock was removed or replaced while the game ran: claimed again\n"
              "[saves] saves/save.srm.lock was removed or replaced while the game ran: claimed again\n"
              "[saves] saves/save.srm.lock could not be claimed for this run (not a regular file): a launcher can "
              "change the save while the game runs; the game keeps trying\n"
              "[saves] saves/save.srm.lock claimed for this run\n");
    EXPECT_FALSE(ardenfall_test::file_exists(dir.file("saves/elsewhere"))) << "made through the link";
  });
}

// The record beside the autosave slot's state says which SRAM file the
// state was written with; the start takes the save read over the state's
// when the record names this very state, is one a writer of it makes, and
// names another save than the one read. Any other record (or none) leaves
// the state unrecorded: the start compares the two saves then. The
// digests are python's.
TEST_F(InFolder, TheStateRecordNamesItsStateAndItsSave) {
  ASSERT_TRUE(RtlEnsureSaveDir());
  const std::string state = "saves/save0.sav", record = state + kRtlStateRecordSuffix;
  ASSERT_TRUE(ardenfall_test::write_text(state, "a state's bytes"));
  fill(3);
  ASSERT_TRUE(ardenfall_test::write_file("saves/save.srm", sram.data(), sram.size()));
  const std::string read = ardenfall_test::run_python(
      "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest(), end='')",
      {dir.file("saves/save.srm")});
  const std::string mine = ardenfall_test::run_python(
      "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest(), end='')",
      {dir.file(state)});
  ASSERT_EQ(mine.size(), 64u);
  const std::string head = "state sha256 " + mine + "\n", other(64, 'e');
  const struct {
    const char* name;
    std::string record;
    bool newer, unrecorded;
  } cases[] = {
      {"the save read", head + "save.srm sha256 " + read + "\n", false, false},
      {"another save", head + "save.srm sha256 " + other + "\n", true, false},
      {"no save then", head + "save.srm none\n", true, false},
      {"a save refused then", head + "save.srm not read\n", true, false},
      {"another state's", "state sha256 " + other + "\nsave.srm none\n", false, true},
      {"capitals", head + "save.srm sha256 " + std::string(64, 'E') + "\n", false, true},
      {"no line end", head + "save.srm none", false, true},
      {"a line more", head + "save.srm none\nmore\n", false, true},
      {"a NUL byte", head + std::string("save.srm\0none\n", 14), false, true},
      {"too long", head + "save.srm none\n" + std::string(300, '#'), false, true},
      {"empty", "", false, true},
  };
  RtlReadSram();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ardenfall_test::write_file(record, c.record.data(), c.record.size()));
    EXPECT_EQ(RtlSramNewerThanState(kRtlAutosaveSlot), c.newer);
    EXPECT_EQ(RtlStateSramUnrecorded(kRtlAutosaveSlot), c.unrecorded);
  }
  // No record: nothing tells which save is newer.
  ASSERT_EQ(std::remove(record.c_str()), 0);
  EXPECT_FALSE(RtlSramNewerThanState(kRtlAutosaveSlot));
  EXPECT_TRUE(RtlStateSramUnrecorded(kRtlAutosaveSlot));
  // Cleared since: the record's save is not the none read now; a save
  // refused at the start never wins.
  ASSERT_TRUE(ardenfall_test::write_text(record, head + "save.srm sha256 " + read + "\n"));
  ASSERT_EQ(std::remove("saves/save.srm"), 0);
  RtlReadSram();
  EXPECT_TRUE(RtlSramNewerThanState(kRtlAutosaveSlot));
  ASSERT_TRUE(ardenfall_test::write_text("saves/save.srm", "abc"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlReadSram());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(RtlSramNewerThanState(kRtlAutosaveSlot));
  EXPECT_FALSE(RtlStateSramUnrecorded(kRtlAutosaveSlot));
}

// Once the save was read, a save another program changed, cleared or put
// there while the game ran stays as that program left it: the run's save
// RAM goes to a name of its own, every later write too, and the sentence
// says where. Each case in a folder of its own.
TEST_F(InFolder, AChangeBehindTheGameIsLeftAsItIs) {
  const struct {
    const char* name;
    bool save_before;  // a save.srm when the game read it
    const char* change;  // "write" or "remove"
  } cases[] = {
      {"imported over", true, "write"},
      {"cleared", true, "remove"},
      {"imported where there was none", false, "write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ardenfall_test::remove_tree(dir.file("saves"));
    ASSERT_TRUE(RtlSetSaveRoot(nullptr));
    ASSERT_TRUE(RtlEnsureSaveDir());
    fill(1);
    if (c.save_before) {
      ASSERT_TRUE(ardenfall_test::write_file("saves/save.srm", sram.data(), sram.size()));
    }
    ASSERT_TRUE(RtlReadSram());
    fill(2);
    ASSERT_TRUE(RtlWriteSram()) << "the game's own write";
    if (std::strcmp(c.change, "write") == 0) {
      fill(3);
      ASSERT_TRUE(ardenfall_test::write_file("saves/save.srm", sram.data(), sram.size()));
    } else {
      ASSERT_EQ(std::remove("saves/save.srm"), 0);
    }
    const std::vector<std::string> before = python_view({"saves/save.srm", "saves/save.srm.bak"});
    fill(4);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RtlWriteSram());
    fill(5);
    EXPECT_TRUE(RtlWriteSram());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak"}), before);
    const std::vector<std::string> kept = ardenfall_test::list_files(dir.file("saves"), ".srm");
    std::vector<std::string> played;
    for (const std::string& name : kept)
      if (name.rfind("save-played-", 0) == 0) played.push_back("saves/" + name);
    ASSERT_EQ(played.size(), 1u) << err;
    EXPECT_EQ(python_view(played), (std::vector<std::string>{"pattern 5"}));
    ASSERT_NE(RtlSramKeptAside(), nullptr);
    const std::string sentence = std::string("saves/save.srm was changed by another program while the game ran: the "
                                             "game left it as it is and saved this run's progress as ") +
                                 played[0] + " (Import brings it back).";
    EXPECT_EQ(RtlSramKeptAside(), sentence);
    EXPECT_NE(err.find(sentence), std::string::npos) << err;
  }
  // A save never read (no game start) is written as it always was.
  ardenfall_test::remove_tree(dir.file("saves"));
  ASSERT_TRUE(RtlSetSaveRoot(nullptr));
  EXPECT_EQ(RtlSramKeptAside(), nullptr);
  fill(6);
  ASSERT_TRUE(RtlWriteSram());
  fill(7);
  ASSERT_TRUE(ardenfall_test::write_file("saves/save.srm", sram.data(), sram.size()));
  fill(8);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak"}), (std::vector<std::string>{"pattern 8", "pattern 7"}));
}

// A full disk (a small file system of the test's own under saves/) once
// another program changed save.srm: the write to this run's own name fails
// with the cause, leaves no empty file under that name, says nothing is
// kept, and names the file it tried; the next write with room makes a new
// name and keeps the run's save RAM there; a later failure keeps that file.
TEST_F(InFolder, AFullDiskLeavesNoEmptyNameBehind) {
  ASSERT_EQ(mkdir("saves", 0755), 0);
  ardenfall_test::in_fresh_process([&] {
    ASSERT_EQ(ardenfall_test::mount_small_disk(dir.file("saves"), 64 << 10), "");
    fill(1);
    ASSERT_TRUE(ardenfall_test::write_file("saves/save.srm", sram.data(), sram.size()));
    ASSERT_TRUE(RtlReadSram());
    fill(3);
    ASSERT_TRUE(ardenfall_test::write_file("saves/save.srm", sram.data(), sram.size()));
    ASSERT_TRUE(ardenfall_test::fill_disk(dir.file("saves/filler")));
    const auto played = [&] {
      std::vector<std::string> names;
      for (const std::string& name : ardenfall_test::list_files(dir.file("saves"), ".srm"))
        if (name.rfind("save-played-", 0) == 0) names.push_back("saves/" + name);
      return names;
    };
    fill(4);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlWriteSram());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(played(), std::vector<std::string>{}) << "an empty file was left under this run's name";
    EXPECT_EQ(RtlSramKeptAside(), nullptr);
    const std::string tried = RtlSramFailedFile() ? RtlSramFailedFile() : "";
    EXPECT_EQ(tried.rfind("saves/save-played-", 0), 0u) << tried;
    EXPECT_STREQ(RtlSramWriteFailure(),
                 ("saves/save.srm was changed by another program while the game ran: the game left it as it is, and "
                  "this run's save RAM could not be written to " + tried + " (No space left on device).").c_str());
    ASSERT_EQ(std::remove("saves/filler"), 0);
    fill(5);
    EXPECT_TRUE(RtlWriteSram());
    EXPECT_EQ(RtlSramWriteFailure(), nullptr);
    const std::vector<std::string> kept = played();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(RtlSramKeptAside(), nullptr);
    ASSERT_TRUE(ardenfall_test::fill_disk(dir.file("saves/filler")));
    fill(6);
    EXPECT_FALSE(RtlWriteSram());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(RtlSramFailedFile(), kept[0]);
    const std::string failure = RtlSramWriteFailure() ? RtlSramWriteFailure() : "";
    EXPECT_NE(failure.find(kept[0] + " (No space left on device); the previous file is kept."), std::string::npos)
        << failure;
    EXPECT_EQ(python_view({"saves/save.srm", kept[0]}), (std::vector<std::string>{"pattern 3", "pattern 5"}));
    // This process's own folder, which no destructor removes here.
    EXPECT_EQ(umount2(dir.file("saves").c_str(), MNT_DETACH), 0);
    ardenfall_test::remove_tree(dir.path());
  });
}

// The write end of the pipe a killed set-aside says it got there through.
int g_at_the_name = -1;

// Every name a folder holds, links and folders too, sorted.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A kill -9 inside the set-aside, as it names its file: no name is left
// without all its bytes, and the next start leaves nothing of the write
// behind but whole copies.
TEST_F(InFolder, AKillInsideTheSetAsideLeavesNoNameWithoutItsBytes) {
  ASSERT_TRUE(RtlEnsureSaveDir());
  fill(4);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    g_at_the_name = pipe_fds[1];
    RtlSetAsideHookForTest([] {
      (void)!write(g_at_the_name, "n", 1);
      pause();
    });
    char name[256];
    RtlSetSramAside(sram.data(), sram.size(), name, sizeof name);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  close(pipe_fds[1]);
  char got = 0;
  const bool reached = read(pipe_fds[0], &got, 1) == 1;
  close(pipe_fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(reached) << "the set-aside never came to its name";
  const auto names_of_the_set_aside = [&] {
    std::vector<std::string> names;
    for (const std::string& name : entries(dir.file("saves")))
      if (name.rfind("save-from-state-", 0) == 0 && name.find(kAtomicTempTag) == std::string::npos)
        names.push_back("saves/" + name);
    return names;
  };
  for (const std::string& name : names_of_the_set_aside())
    EXPECT_EQ(python_view({name}), std::vector<std::string>{"pattern 4"}) << name << " does not hold its bytes";
  // The next start.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlReadSram());
  testing::internal::GetCapturedStderr();
  for (const std::string& name : entries(dir.file("saves")))
    EXPECT_EQ(name.find(kAtomicTempTag), std::string::npos) << name << " was left";
  for (const std::string& name : names_of_the_set_aside())
    EXPECT_EQ(python_view({name}), std::vector<std::string>{"pattern 4"}) << name << " does not hold its bytes";
}

// What a killed write of a set-aside or a played save left (an empty name,
// its temporary whole or cut, a temporary alone or also under its name) is
// brought back whole under its name, or under a free one beside it, or
// removed, at the next start; what is not the program's (a temporary a
// living writer holds, links, folders, names of other patterns, control
// bytes) stays as it is, and so does everything above the folder.
TEST_F(InFolder, WhatAKilledWriteLeftIsBroughtBackOrCleared) {
  ASSERT_TRUE(RtlEnsureSaveDir());
  const std::string tmp = std::string(kAtomicTempTag) + "AbCdEfGhIjKlMnOpQrStUv12";
  const auto pattern = [&](int seed, size_t length = 8192) {
    fill(seed);
    return std::vector<uint8_t>(sram.begin(), sram.begin() + long(length));
  };
  const auto plant = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(ardenfall_test::write_file(dir.file("saves/" + name), bytes.data(), bytes.size())) << name;
  };
  // Outside the folder, where a link of the folder points.
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("outside.srm"), pattern(8).data(), 8192));
  const struct {
    const char* name;
    std::function<void()> make;
    std::vector<std::pair<std::string, std::string>> after;  // name under saves/, python's view
  } rows[] = {
      {"an empty name and its whole temporary",
       [&] {
         plant("save-from-state-20240102-030401.srm", {});
         plant("save-from-state-20240102-030401.srm" + tmp, pattern(1));
       },
       {{"save-from-state-20240102-030401.srm", "pattern 1"}, {"save-from-state-20240102-030401.srm" + tmp, "missing"}}},
      {"an empty name and its cut temporary",
       [&] {
         plant("save-from-state-20240102-030402.srm", {});
         plant("save-from-state-20240102-030402.srm" + tmp, pattern(2, 100));
       },
       {{"save-from-state-20240102-030402.srm", "missing"}, {"save-from-state-20240102-030402.srm" + tmp, "missing"}}},
      {"an empty name alone", [&] { plant("save-from-state-20240102-030403-7.srm", {}); },
       {{"save-from-state-20240102-030403-7.srm", "missing"}}},
      {"a whole temporary alone", [&] { plant("save-played-20240102-030404-2.srm" + tmp, pattern(3)); },
       {{"save-played-20240102-030404-2.srm", "pattern 3"}, {"save-played-20240102-030404-2.srm" + tmp, "missing"}}},
      {"a temporary also under its name",
       [&] {
         plant("save-from-state-20240102-030405.srm", pattern(4));
         ASSERT_EQ(link(dir.file("saves/save-from-state-20240102-030405.srm").c_str(),
                        dir.file("saves/save-from-state-20240102-030405.srm" + tmp).c_str()),
                   0);
       },
       {{"save-from-state-20240102-030405.srm", "pattern 4"}, {"save-from-state-20240102-030405.srm" + tmp, "missing"}}},
      {"a whole temporary beside a name that holds other bytes",
       [&] {
         plant("save-played-20240102-030406.srm", pattern(5));
         plant("save-played-20240102-030406.srm" + tmp, pattern(6));
       },
       {{"save-played-20240102-030406.srm", "pattern 5"},
        {"save-played-20240102-030406-2.srm", "pattern 6"},
        {"save-played-20240102-030406.srm" + tmp, "missing"}}},
      {"a link named as a temporary",
       [&] {
         ASSERT_EQ(symlink("../outside.srm", dir.file("saves/save-from-state-20240102-030407.srm" + tmp).c_str()), 0);
       },
       {{"save-from-state-20240102-030407.srm" + tmp, "pattern 8"}, {"save-from-state-20240102-030407.srm", "missing"}}},
      {"a link under a name, empty where it points",
       [&] {
         ASSERT_TRUE(ardenfall_test::write_file(dir.file("empty-outside.srm"), "", 0));
         ASSERT_EQ(symlink("../empty-outside.srm", dir.file("saves/save-played-20240102-030408.srm").c_str()), 0);
       },
       {{"save-played-20240102-030408.srm", "other"}}},
      {"a folder named as a temporary",
       [&] { ASSERT_EQ(mkdir(dir.file("saves/save-played-20240102-030409.srm" + tmp).c_str(), 0755), 0); },
       {{"save-played-20240102-030409.srm" + tmp, "folder"}}},
      {"names of other patterns",
       [&] {
         plant("save-from-state-20240102-030410.srm.tmp", pattern(9));
         plant("save-from-state-20240102-030410.srm" + std::string(kAtomicTempTag) + "short", pattern(9));
         plant("save-from-state-20240102-030410.srm" + std::string(kAtomicTempTag) + "AbCdEfGhIjKlMnOpQrStUv1\x01", pattern(9));
         plant("save-from-state-2024010\x01-030410.srm", {});
         plant("save-from-state-20240102-030410.srm.bak", {});
         plant("Save-from-state-20240102-030410.srm", {});
         plant("save-from-state-20240102-030410-100.srm", {});
       },
       {{"save-from-state-20240102-030410.srm.tmp", "pattern 9"},
        {"save-from-state-20240102-030410.srm" + std::string(kAtomicTempTag) + "short", "pattern 9"},
        {"save-from-state-20240102-030410.srm" + std::string(kAtomicTempTag) + "AbCdEfGhIjKlMnOpQrStUv1\x01", "pattern 9"},
        {"save-from-state-2024010\x01-030410.srm", "other"},
        {"save-from-state-20240102-030410.srm.bak", "other"},
        {"Save-from-state-20240102-030410.srm", "other"},
        {"save-from-state-20240102-030410-100.srm", "other"},
        {"save-from-state-20240102-030410.srm", "missing"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.make();
  }
  // A living writer's temporary, and the empty name it is for.
  plant("save-from-state-20240102-030411.srm", {});
  plant("save-from-state-20240102-030411.srm" + tmp, pattern(7));
  const int held = open(dir.file("saves/save-from-state-20240102-030411.srm" + tmp).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::vector<std::string> above = entries(dir.path());
  fill(12);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlReadSram());
  const std::string err = testing::internal::GetCapturedStderr();
  close(held);
  std::vector<std::string> names = {"outside.srm", "saves/save-from-state-20240102-030411.srm",
                                    "saves/save-from-state-20240102-030411.srm" + tmp};
  for (const auto& row : rows)
    for (const auto& after : row.after) names.push_back("saves/" + after.first);
  const std::vector<std::string> views = python_view(names);
  ASSERT_EQ(views.size(), names.size());
  EXPECT_EQ(views[0], "pattern 8") << "the file a link of the folder points at";
  EXPECT_EQ(views[1], "other") << "a living writer's name was touched";
  EXPECT_EQ(views[2], "pattern 7") << "a living writer's temporary was touched";
  size_t at = 3;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [name, view] : row.after) EXPECT_EQ(views[at++], view) << name;
  }
  EXPECT_EQ(entries(dir.path()), above);
  EXPECT_NE(err.find("saves/save-from-state-20240102-030401.srm: brought back whole from what a killed write left"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("saves/save-played-20240102-030406-2.srm: brought back whole from what a killed write of "
                     "saves/save-played-20240102-030406.srm left"),
            std::string::npos)
      << err;
}

TEST_F(InFolder, SaveLoadReportsItsResult) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveLoad(0, 4)) << "loading a slot that was never saved";
  EXPECT_FALSE(RtlSaveLoad(1, 4)) << "saving without a machine";
  EXPECT_STREQ(RtlSaveStateFailure(), "the game's state could not be taken");
  EXPECT_FALSE(RtlSaveLoad(1, 40));
  EXPECT_STREQ(RtlSaveStateFailure(), "it has no file name");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Loading slot 4: saves/save4.sav"), std::string::npos) << out;
  EXPECT_NE(out.find("*** Loading slot 4 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("*** Saving slot 4 failed: the game's state could not be taken (saves/save4.sav)"),
            std::string::npos)
      << out;
}

}  // namespace
