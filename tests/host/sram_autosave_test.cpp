// Save RAM reaches its file while the game runs, not only at a clean exit:
// between frames when it changed (at most every few seconds), and before a
// fatal error ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "host/host_main.h"
#include "host/host_sram_autosave.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snes_osd.h"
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

// With Autosave, once state slot 0 was loaded: the save read wins where the
// record names another save, and where no record names the state and the
// two differ, the state's save RAM then set aside first; where it cannot
// be, the state file keeps it until a write of that file sets it aside.
// Each is said on the screen. Otherwise the state's save RAM stays.
TEST_F(SramAutosave, TheSaveReadWinsWhereTheStateCannotSayItIsNewer) {
  // A clock that stands still: what is said stays on the screen.
  snes_osd_set_clock([]() -> uint32_t { return 1000; }, nullptr, nullptr);
  const std::vector<uint8_t> state(8192, 'T'), other(8192, 'R');
  char state_file[64];
  ASSERT_TRUE(RtlSaveSlotPath(kRtlAutosaveSlot, state_file, sizeof state_file));
  const struct {
    const char* name;
    bool newer, unrecorded, same;
    bool no_folder;  // a file where the save folder would be
    bool read_wins;
    const char* said;
  } cases[] = {
      {"its record names the save read", false, false, false, false, false, ""},
      {"its record names another save", true, false, false, false, true, "Slot 1 loaded with the save in\nsave.srm"},
      {"no record, another save", false, true, false, false, true,
       "Slot 1 loaded with the save in\nsave.srm; its save set aside"},
      {"no record, the same save", false, true, true, false, false, ""},
      {"no record, nowhere to set it aside", false, true, false, true, true,
       "Slot 1 loaded with the save in\nsave.srm; its own save stays in\nslot 1: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    snes_osd_reset_for_test();
    ardenfall_test::remove_tree(dir_.file("saves"));
    if (c.no_folder) {
      ASSERT_TRUE(ardenfall_test::write_text(dir_.file("saves"), "a file"));
    }
    const std::vector<uint8_t>& read = c.same ? state : other;
    sram_ = state;
    HostSettleStateSram(read.data(), read.size(), c.newer, c.unrecorded);
    EXPECT_EQ(sram_, c.read_wins ? read : state);
    EXPECT_STREQ(snes_osd_message(), c.said);
    EXPECT_EQ(RtlStateSramHeld(), c.no_folder);
    EXPECT_TRUE(RtlSetHeldStateSramAside("saves/save7.sav")) << "another state file";
    if (c.no_folder) {
      // Room again: the next write of the state file sets it aside first.
      EXPECT_EQ(RtlStateSramSetAsideLate(), nullptr);
      ASSERT_EQ(std::remove(dir_.file("saves").c_str()), 0);
      EXPECT_TRUE(RtlSetHeldStateSramAside(state_file));
      EXPECT_FALSE(RtlStateSramHeld());
    }
    std::vector<std::string> aside;
    for (const std::string& name : ardenfall_test::list_files(dir_.file("saves")))
      if (name.rfind("save-from-state-", 0) == 0) aside.push_back(name);
    EXPECT_EQ(aside.size(), std::strstr(c.said, "set aside") || c.no_folder ? 1u : 0u);
    if (aside.size() == 1) {
      EXPECT_EQ(read_file(dir_.file("saves/" + aside[0])), state);
    }
    if (c.no_folder && aside.size() == 1) {
      EXPECT_STREQ(RtlStateSramSetAsideLate(),
                   ("The save RAM that saves/save0.sav held, which could not be set aside at the start, is kept as "
                    "saves/" + aside[0] + " (Import brings it back).")
                       .c_str());
    }
  }
  ardenfall_test::remove_tree(dir_.file("saves"));
  snes_osd_set_clock(nullptr, nullptr, nullptr);
  snes_osd_reset_for_test();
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
