// The ROM runner's test plugin: a package made by python's zipfile claims
// it; while its feature is on the runner adds one to the work-RAM byte
// $7F:FF00 every frame, and with the feature off the byte stays as the ROM
// leaves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/launcher_ng_capi.h"
#include "mods/mod_runtime.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Builds a throwaway game folder, installs a small mod package into it from this process, then
// starts the real runner there as a child and judges it only by the work-RAM dumps it leaves.
// SetUp prepares the folder, the ROM hash and the launcher provider; each test then calls choose()
// before run(), because the child learns of the choice only through what was committed.
const char kGameId[] = "ardenfall-usa";
// Work RAM starts at $7E:0000, so bank $7F begins at 0x10000 in a dump and $7F:FF00 lies at
// 0x10000 + 0xFF00 = 0x1FF00.
constexpr size_t kTickByte = 0x1FF00;

// Does nothing: it only puts the plugin's id on record in this process, while the counting is
// observed in the child.
void stand_in() {}

class WramTickPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(copy_file(rom_runner_path(), dir_.file("ardenfall_rom_runner"), true)) << rom_runner_path();
    ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir_.file("assets").c_str()), 0);
    ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
    ASSERT_TRUE(write_text(dir_.file("Configs/config.local.ini"),
                           "[General]\nDisableFrameDelay = 1\n[Graphics]\nWidescreen = 0\n"));
    rom_ = dir_.file("game.sfc");
    ASSERT_TRUE(copy_file(test_rom("xlate_text.sfc"), rom_)) << "the assembled xlate_text ROM is missing";
    const std::string archive = dir_.file("tick.snesmod");
    // Python sees the archive as argv[1] and the ROM as argv[2]. The % operator fills the hash
    // into the whole manifest text, so a literal percent sign added there must be doubled. The
    // hash is printed without a newline, so the output can be used as it stands.
    const ChildResult r = run_child(
        {"python3", "-c",
         "import hashlib,sys,zipfile\nsha=hashlib.sha256(open(sys.argv[2],'rb').read()).hexdigest()\n"
         "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
         "z.writestr('manifest.toml','format_version = 1\\nid = \"tick\"\\nversion = \"1.0\"\\nname = \"Tick\"\\n"
         "[[target]]\\ngame_id = \"" +
             std::string(kGameId) +
             "\"\\nrom_sha256 = \"%s\"\\n[[feature]]\\nid = \"count\"\\nname = \"Count\"\\n"
             "[[plugin]]\\nfeature = \"count\"\\nid = \"ardenfall.test.wram_tick\"\\n' % sha)\n"
             "z.close()\nprint(sha,end='')",
         archive, rom_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    sha_ = r.out;
    ASSERT_EQ(sha_.size(), 64u);
    const std::string root = dir_.file("mods/preloaded");
    std::filesystem::create_directories(root);
    ASSERT_EQ(snes_mod_register_activation_plugin("ardenfall.test.wram_tick", stand_in), 1);
    ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGameId, sha_.c_str()), 1)
        << snes_mod_runtime_last_error_c();
    p_ = *snes_mod_runtime_launcher_provider_c();
    ASSERT_EQ(p_.install(p_.user, archive.c_str()), 1) << p_.error(p_.user);
  }

  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  void choose(int on) {
    ASSERT_EQ(p_.feature_enable(p_.user, "tick", "count", on), 1) << p_.error(p_.user);
    ASSERT_EQ(p_.commit(p_.user, rom_.c_str()), 1) << p_.error(p_.user);
  }

  // The tick byte after frames 9 and 10.
  std::vector<int> run() {
    ChildOptions o;
    o.cwd = dir_.path();
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},      {"SDL_AUDIODRIVER", "dummy"},
                 {"ARDENFALL_TEST_DRIVER", "generic"},    {"ARDENFALL_TEST_SHA256", sha_},
                 {"ZOVOROROVU_RUN_FRAMES", "12"},         {"ZOVOROROVU_FRAMEDUMP_START", "9"},
                 {"ZOVOROROVU_FRAMEDUMP_END", "10"}};
    const ChildResult r = run_child({dir_.file("ardenfall_rom_runner"), "--framedump", dir_.file("dump"), rom_}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<int> bytes;
    for (const char* frame : {"dump/frame_000009_wram.bin", "dump/frame_000010_wram.bin"}) {
      const std::vector<uint8_t> wram = read_file(dir_.file(frame));
      EXPECT_EQ(wram.size(), 0x20000u) << "no work-RAM dump " << frame;
      // A missing or short dump gives -1, which no byte can equal, so it cannot pass for the 0
      // expected with the feature off.
      bytes.push_back(wram.size() > kTickByte ? wram[kTickByte] : -1);
    }
    return bytes;
  }

  TempDir dir_;
  std::string rom_, sha_;
  VantraLauncherCModProvider p_{};
};

TEST_F(WramTickPlugin, CountsEveryFrameWhileItsFeatureIsOn) {
  ASSERT_NO_FATAL_FAILURE(choose(1));
  const std::vector<int> on = run();
  ASSERT_EQ(on.size(), 2u);
  EXPECT_GT(on[0], 0);
  EXPECT_EQ(on[1], on[0] + 1);
  // The package stays installed and only the feature changes; the second run reuses the dump
  // names, so leftover counts would fail the zero check.
  ASSERT_NO_FATAL_FAILURE(choose(0));
  EXPECT_EQ(run(), (std::vector<int>{0, 0}));
}

}  // namespace
