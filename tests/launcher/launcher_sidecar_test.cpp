// The setup sidecars: written in their three places, deleted when empty,
// refused when a value would add a line, read back to preselect the ROM; and
// the gates of PLAY and setup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Drives the launcher's sidecar writer and ROM preselection inside a scratch tree, then checks the
// launch and setup gates on models filled by hand. The fixture makes cwd, exe, out and roms
// folders, moves the process into cwd and points the sidecar code at exe. A test then builds a
// model from gi_, saves or commits through it, and reads the files back or starts a second model
// to see what it finds. The working directory and the exe folder belong to the whole process, so
// TearDown must put both back.
class Sidecars : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    // mkdir makes one level at a time, so each parent stands before its Configs folder.
    for (const char* d : {"cwd", "cwd/Configs", "exe", "exe/Configs", "out", "out/Configs", "roms"})
      ASSERT_EQ(mkdir(dir_.file(d).c_str(), 0777), 0);
    ASSERT_EQ(chdir(dir_.file("cwd").c_str()), 0);
    launcher_sidecar_exe_dir_for_test(dir_.file("exe").c_str());
    rom_ = dir_.file("roms/game.sfc");
    ASSERT_TRUE(write_text(rom_, "ROM"));
    gi_.system_name = "SUPER NINTENDO";
    gi_.rom_cfg_path = "Configs/rom.cfg";
  }
  void TearDown() override {
    launcher_sidecar_exe_dir_for_test(nullptr);
    ASSERT_EQ(chdir(old_), 0);
  }
  // With no ROM given, init is left to find one through the sidecars. gi_ must be filled in before
  // this call for the model to see it.
  std::unique_ptr<LauncherModel> model(const char* rom = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi_, rom);
    return m;
  }
  TempDir dir_;
  char old_[PATH_MAX] = {};
  std::string rom_;
  VantraLauncherCGameInfo gi_{};
};

TEST_F(Sidecars, SetupWriterFillsAllThreePlacesAndDeletesEmptyValues) {
  auto m = model(rom_.c_str());
  // The third place is the folder of prepared_path: out/Game leads to out/Configs/rom.cfg and
  // out/disc.cfg. Game itself is never created.
  std::snprintf(m->prepared_path, sizeof m->prepared_path, "%s", dir_.file("out/Game").c_str());
  lm_persist_setup_sidecars(m.get());
  for (const char* place : {"cwd", "exe", "out"}) {
    SCOPED_TRACE(place);
    EXPECT_EQ(read_text(dir_.file(std::string(place) + "/Configs/rom.cfg")), rom_ + "\n");
    // Without a disc set, disc.cfg carries the ROM path too.
    EXPECT_EQ(read_text(dir_.file(std::string(place) + "/disc.cfg")), rom_ + "\n");
    EXPECT_FALSE(file_exists(dir_.file(std::string(place) + "/bios.cfg")));  // no BIOS: deleted
  }
  // The next start finds the ROM through the sidecar.
  EXPECT_EQ(std::string(model()->rom_path), rom_);

  // An empty selection deletes the files rather than emptying them.
  launcher_model_set_rom(m.get(), "");
  lm_persist_setup_sidecars(m.get());
  for (const char* place : {"cwd", "exe", "out"})
    EXPECT_FALSE(file_exists(dir_.file(std::string(place) + "/Configs/rom.cfg"))) << place;
}

TEST_F(Sidecars, AValueWithALineBreakIsRefusedAndTheOldFileStays) {
  auto m = model(rom_.c_str());
  lm_persist_setup_sidecars(m.get());
  // A line break is legal in a POSIX file name. The file really exists, so the refusal comes from
  // the value and not from a missing ROM.
  const std::string odd = dir_.file("roms/two\nlines.sfc");
  ASSERT_TRUE(write_text(odd, "ROM"));
  launcher_model_set_rom(m.get(), odd.c_str());
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text("Configs/rom.cfg"), rom_ + "\n");
  EXPECT_EQ(read_text(dir_.file("exe/Configs/rom.cfg")), rom_ + "\n");
}

TEST_F(Sidecars, DiscSetWritesOneLinePerSlot) {
  VantraLauncherCDiscEntry set[2] = {{1, nullptr, ""}, {2, nullptr, nullptr}};
  const std::string second = dir_.file("roms/disc2.cue");
  ASSERT_TRUE(write_text(second, "FILE"));
  set[0].default_path = "missing-disc1.cue";
  set[1].default_path = second.c_str();
  gi_.system_name = "PLAYSTATION";
  gi_.disc_set = set;
  gi_.disc_count = 2;
  auto m = model();
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text("disc.cfg"), "missing-disc1.cue\n" + second + "\n");
  // No disc opens: the ROM value instead.
  ASSERT_EQ(remove(second.c_str()), 0);
  // The ROM is empty as well, so the fallback value is empty and disc.cfg is deleted.
  launcher_model_set_rom(m.get(), "");
  lm_persist_setup_sidecars(m.get());
  EXPECT_FALSE(file_exists("disc.cfg"));
}

TEST_F(Sidecars, CommitWritesTheVerifiedRomsRealPath) {
  // A game with nothing to check: any readable ROM is written, resolved.
  auto m = model();
  // Relative to cwd, this is the same file as rom_.
  launcher_model_set_rom(m.get(), "../roms/game.sfc");
  launcher_model_commit(m.get(), nullptr);
  // The scratch folder may itself lie behind a link, so the expected path is resolved too.
  // realpath allocates the result, which is freed below.
  char* real = realpath(rom_.c_str(), nullptr);
  EXPECT_EQ(read_text("Configs/rom.cfg"), std::string(real) + "\n");
  std::free(real);
  // An identified game writes only a verified ROM.
  gi_.has_expected_crc32 = 1;
  gi_.expected_crc32 = 0x12345678;
  // The first commit left this file; it has to go before its absence can prove anything.
  ASSERT_EQ(remove("Configs/rom.cfg"), 0);
  auto n = model();
  launcher_model_set_rom(n.get(), rom_.c_str());
  launcher_model_commit(n.get(), nullptr);
  EXPECT_FALSE(file_exists("Configs/rom.cfg"));
}

TEST_F(Sidecars, StaleSidecarsAreSkippedAndNamesCompareByFileName) {
  ASSERT_TRUE(write_text("Configs/rom.cfg", dir_.file("roms/deleted.sfc") + "\n"));
  // rom.cfg names a deleted file, so the search goes on to disc.cfg, whose CR LF ending must be
  // stripped for the path to open.
  ASSERT_TRUE(write_text("disc.cfg", rom_ + "\r\n"));
  EXPECT_EQ(std::string(model()->rom_path), rom_);
  EXPECT_TRUE(lm_same_cache_name("Configs/rom.cfg", "rom.cfg"));
  EXPECT_TRUE(lm_same_cache_name("x/ROM.CFG", "rom.cfg"));
  EXPECT_FALSE(lm_same_cache_name("", "rom.cfg"));
  char stem[128];
  // A backslash separates folders here too, only the last extension is dropped and the rest is
  // lowered.
  lm_path_stem("C:\\games\\Foo.Bar.SFC", stem);
  EXPECT_STREQ(stem, "foo.bar");
  // A leading dot starts the name, not an extension, so the stem is not empty.
  lm_path_stem(".hidden", stem);
  EXPECT_STREQ(stem, ".hidden");
}

/* ---- gates ---- */

struct GateCase {
  const char* name;
  bool identified, verified, readable, patch_on, bios_needed, bios_ok, busy;
  int expect;
};

TEST(SetupGating, CanLaunchOverItsConditions) {
  const GateCase cases[] = {
      {"open game, readable rom", false, false, true, false, false, false, false, 1},
      {"identified, verified", true, true, true, false, false, false, false, 1},
      {"identified, not verified", true, false, true, false, false, false, false, 0},
      {"unreadable", false, false, false, false, false, false, false, 0},
      {"patch enabled but not prepared", true, true, true, true, false, false, false, 1},
      {"bios needed, missing", false, false, true, false, true, false, false, 0},
      {"bios needed, ok", false, false, true, false, true, true, false, 1},
      {"job busy", true, true, true, false, false, false, true, 0},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherModel m{};
    VantraLauncherCGameInfo gi{};
    gi.offers_rom_patch = 1;
    // Init comes first, because the fields set below must override what it filled in.
    launcher_model_init(&m, nullptr, &gi, nullptr);
    m.rom_selected = true;
    std::strcpy(m.rom_path, "game.sfc");
    // Whether the ROM is readable is told by its size text: "--" stands for a file that could not
    // be read.
    std::strcpy(m.rom_size_text, c.readable ? "1.00 MB (8 Mbit)" : "--");
    m.has_expected_crc32 = c.identified;
    m.rom_status = c.verified ? 1 : 2;
    // Nothing is prepared in this test, yet the row with the patch on expects 1: a missing patched
    // ROM does not hold back PLAY.
    m.settings.RomPatchEnabled = c.patch_on;
    m.needs_bios = c.bios_needed;
    m.bios_ok = c.bios_ok;
    m.prep_busy = c.busy;
    EXPECT_EQ(launcher_model_can_launch(&m), c.expect);
  }
  // Without a model, PLAY stays shut but the toolchain page lets the user pass.
  EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
  EXPECT_EQ(launcher_model_can_advance_toolchain(nullptr), 1);
}

TEST(SetupGating, ToolchainPageAndFinish) {
  LauncherModel m{};
  launcher_model_init(&m, nullptr, nullptr, nullptr);
  EXPECT_TRUE(launcher_model_can_advance_toolchain(&m));  // no toolchain step
  m.setup_toolchain_step = true;
  m.toolchain_ready = true;
  // The toolchain is ready, but an update is on offer and its download is off, so the page waits
  // for a choice: download or skip.
  m.toolchain_update_available = true;
  m.toolchain_download = false;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(&m));
  m.toolchain_download = true;
  EXPECT_TRUE(launcher_model_can_advance_toolchain(&m));
  launcher_model_skip_toolchain_update(&m);
  EXPECT_TRUE(m.toolchain_update_skipped);
  EXPECT_EQ(m.setup_page, 1);

  m.rom_selected = true;
  std::strcpy(m.rom_path, "game.sfc");
  // With auto finish on, a selected ROM is not enough; the prepared result must be ready too.
  m.setup_auto_finish = true;
  EXPECT_FALSE(launcher_model_can_finish_setup(&m));
  m.prepared_ready = true;
  EXPECT_TRUE(launcher_model_can_finish_setup(&m));
}

}  // namespace
