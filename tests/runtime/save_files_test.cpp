// Slot names and save roots as tables, and the SRAM file on disk, read back
// by python: the backup after two writes, a read-only folder, an interrupted
// write that left only the backup, and the move of a legacy SRAM file.
#include "runtime/common_rtl_saves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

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
                                     "  if not os.path.exists(p): print('missing'); continue\n"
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
  // Read back into the cartridge's RAM.
  fill(9);
  ASSERT_TRUE(RtlReadSram());
  std::vector<uint8_t> want(8192);
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 7 + 2);
  EXPECT_EQ(sram, want);
}

TEST_F(InFolder, InterruptedWriteReadsTheBackup) {
  fill(3);
  ASSERT_TRUE(RtlWriteSram());
  fill(4);
  ASSERT_TRUE(RtlWriteSram());
  // A write under way (its .tmp left behind) with the save gone.
  ASSERT_EQ(std::remove("saves/save.srm"), 0);
  ASSERT_TRUE(ardenfall_test::write_text("saves/save.srm.tmp", "half"));
  fill(0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlReadSram());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("save.srm.bak"), std::string::npos) << err;
  std::vector<uint8_t> want(8192);
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 7 + 3);
  EXPECT_EQ(sram, want);
  // The next write keeps that last copy: nothing is deleted before the new
  // file is whole.
  fill(5);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(python_view({"saves/save.srm", "saves/save.srm.bak"}),
            (std::vector<std::string>{"pattern 5", "pattern 3"}));
}

// A save the player cleared (the launcher keeps it as .bak for an import)
// is not read back on the next start.
TEST_F(InFolder, AClearedSaveStaysCleared) {
  fill(3);
  ASSERT_TRUE(RtlWriteSram());
  ASSERT_EQ(std::rename("saves/save.srm", "saves/save.srm.bak"), 0);
  std::fill(sram.begin(), sram.end(), uint8_t(0));
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(sram, std::vector<uint8_t>(8192, 0));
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
  EXPECT_NE(err.find("Unable to write saves/save.srm.tmp"), std::string::npos) << err;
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

TEST_F(InFolder, SaveLoadReportsItsResult) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveLoad(0, 4)) << "loading a slot that was never saved";
  EXPECT_FALSE(RtlSaveLoad(1, 4)) << "saving without a machine";
  EXPECT_FALSE(RtlSaveLoad(1, 40));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Loading slot 4: saves/save4.sav"), std::string::npos) << out;
  EXPECT_NE(out.find("*** Loading slot 4 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("*** Saving slot 4 failed"), std::string::npos) << out;
}

}  // namespace
