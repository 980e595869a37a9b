// Save RAM reaches its file while the game runs, not only at a clean exit:
// between frames when it changed (at most every few seconds), and before a
// fatal error ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "host/host_main.h"
#include "host/host_sram_autosave.h"
#include "runtime/common_rtl_saves.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::read_file;
using ardenfall_test::TempDir;

class SramAutosave : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    sram_.assign(8192, 0);
    g_sram = sram_.data();
    g_sram_size = uint32_t(sram_.size());
  }
  void TearDown() override {
    g_sram = nullptr;
    g_sram_size = 0;
    ASSERT_EQ(chdir(cwd_), 0);
  }
  std::vector<uint8_t> on_disk() { return read_file(dir_.file("saves/save.srm")); }
  TempDir dir_;
  char cwd_[4096];
  std::vector<uint8_t> sram_;
};

TEST_F(SramAutosave, ChangedSramIsWrittenAtMostEveryFewSeconds) {
  HostSramAutosaveStart(100.0);
  HostSramAutosaveTick(200.0);
  EXPECT_TRUE(on_disk().empty()) << "nothing changed since it was read";
  sram_[17] = 0x5A;
  HostSramAutosaveTick(201.0);
  EXPECT_TRUE(on_disk().empty()) << "the next check is a few seconds away";
  HostSramAutosaveTick(200.0 + kHostSramAutosaveSeconds);
  EXPECT_EQ(on_disk(), sram_);
  // Unchanged since: not written again (a second file would have a backup).
  HostSramAutosaveTick(200.0 + 3 * kHostSramAutosaveSeconds);
  EXPECT_FALSE(ardenfall_test::file_exists(dir_.file("saves/save.srm.bak")));
  sram_[17] = 0x77;
  HostSramAutosaveTick(200.0 + 5 * kHostSramAutosaveSeconds);
  EXPECT_EQ(on_disk(), sram_);
  EXPECT_EQ(read_file(dir_.file("saves/save.srm.bak"))[17], 0x5A) << "the previous copy is kept as the backup";
  // The exit's write of what the autosave wrote keeps that backup.
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(read_file(dir_.file("saves/save.srm.bak"))[17], 0x5A) << "an unchanged save rotated its backup";
}

// Tests set the interval: 0 checks at every tick, whatever the clock says.
TEST_F(SramAutosave, TestsSetTheInterval) {
  HostSramAutosaveSetIntervalForTest(0);
  HostSramAutosaveStart(100.0);
  sram_[5] = 0x11;
  HostSramAutosaveTick(100.0);
  EXPECT_EQ(on_disk(), sram_);
  HostSramAutosaveSetIntervalForTest(-1);
  HostSramAutosaveStart(100.0);
  sram_[5] = 0x22;
  HostSramAutosaveTick(100.0 + kHostSramAutosaveSeconds / 2);
  EXPECT_EQ(on_disk()[5], 0x11) << "the default interval is back";
}

TEST_F(SramAutosave, FatalErrorWritesSramFirst) {
  setenv("ZOVOROROVU_NO_MESSAGE_BOX", "1", 1);
  sram_[3] = 0x42;
  // The dying process is this test run again: it writes where the parent looks.
  if (!testing::internal::InDeathTestChild()) setenv("ARDENFALL_SRAM_TEST_DIR", dir_.path().c_str(), 1);
  EXPECT_EXIT(
      {
        if (chdir(getenv("ARDENFALL_SRAM_TEST_DIR")) != 0) _exit(9);
        HostSetDieHook([] { RtlWriteSram(); });
        Die("test fatal error");
      },
      testing::ExitedWithCode(1), "Error: test fatal error");
  std::vector<uint8_t> written = on_disk();
  ASSERT_EQ(written.size(), sram_.size());
  EXPECT_EQ(written[3], 0x42);
}

}  // namespace
