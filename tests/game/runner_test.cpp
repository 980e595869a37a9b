// Our HiROM image through the ROM runner (the game's start-up and main loop):
// the room changes are logged, and from frame 60 the anchored margins reach
// the PPU, so the composed frame shows the room in its widescreen columns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

TEST(GameRunner, RoomChangesAndAnchoredMarginsFromFrameSixty) {
  TempDir dir;
  const std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(copy_file(rom_runner_path(), exe, true)) << rom_runner_path();
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("Configs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("shots").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(dir.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 1\n"));
  ChildOptions o;
  o.cwd = dir.path();
  o.timeout_seconds = 120;
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"SDL_AUDIODRIVER", "dummy"},
               {"ZOVOROROVU_RUN_FRAMES", "130"},
               {"ZOVOROROVU_SCREENSHOT_DIR", dir.file("shots")},
               {"ZOVOROROVU_SCREENSHOT_FROM", "58"},
               {"ZOVOROROVU_SCREENSHOT_TO", "61"}};
  ChildResult r = run_child({exe, test_rom("zeph_hirom.sfc")}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  EXPECT_NE(r.err.find("[Map Change] Frame 1: 0 -> 1 (in_gameplay=1)\n"), std::string::npos) << r.err;
  std::smatch later;
  ASSERT_TRUE(std::regex_search(r.err, later, std::regex(R"(\[Map Change\] Frame (\d+): 1 -> 5 \(in_gameplay=1\))")))
      << r.err;
  const int frame = std::stoi(later[1]);
  EXPECT_GE(frame, 118);
  EXPECT_LE(frame, 124);

  // Presents 58-61: a 426 x 224 frame (21:9 with Widescreen on); the room's
  // green in the margins only from frame 60 on.
  for (int i = 0; i < 4; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "shots/present_%06d.ppm", i);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(read_ppm(dir.file(name), &w, &h, &px)) << name;
    ASSERT_EQ(w, 426) << name;
    ASSERT_EQ(h, 224) << name;
    const bool anchored = 58 + i >= 60;
    for (int x : {2, 60, 365, 423}) {
      const uint32_t p = px[size_t(100) * w + x];
      EXPECT_EQ(p, anchored ? 0xFF00FF00u : 0xFF000000u) << name << " column " << x;
    }
    EXPECT_EQ(px[size_t(100) * w + 213], 0xFF00FF00u) << name << ": the game's own columns";
  }
}

}  // namespace
