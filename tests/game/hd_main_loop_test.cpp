// HD mode 7 in the ROM runner's real main loop and window, on the first
// outside ROM whose picture is mode 7 (found in-process).
// - A renderer fast enough, run with Mode7Scale = 4, square pixels and a
//   1024 x 896 window, so each window pixel is one sample of the HD raster.
//   The window, read back from the screen by ImageMagick, shows the plane at
//   the window's resolution: its 4 x 4 blocks are not the native pixels blown
//   up, yet their centres are the native pixels. So it is through the
//   generic frame driver and through the game's own descriptor, whose draw
//   hook composes the frames. A state saved and loaded on
//   the way (which resets the HD capture) keeps the HD picture coming.
// - A renderer too slow, with the game's default settings under Mesa's
//   software OpenGL: HD mode 7 goes off, the log and the on-screen display
//   say so once, the game goes on, and config.ini keeps Mode7Enabled = 1.
// The HD pass's time is given to the runner rather than measured, so what
// counts as fast enough does not depend on the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/hd_speed_guard.h"
#include "host/host_present.h"
#include "host/renderer.h"
#include "runtime/snes_osd.h"
#include "tests/host/window_fixture.h"
#include "tests/game/rom_harness.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"
#include "video/hd_jobs.h"

namespace {

using namespace ardenfall_test;

constexpr int kScreenW = 1280, kScreenH = 1024;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first ROM of the test data whose frame 60 is drawn in mode 7.
std::string mode7_rom(std::string* names) {
  const std::string dir = testdata_dir() + "/roms";
  for (const std::string& f : list_files(dir)) {
    if (f.size() < 5 || lower(f.substr(f.size() - 4)) != ".sfc") continue;
    *names += f + " ";
    rom_harness::Machine m;
    if (!m.load(read_file(dir + "/" + f), f)) continue;
    SnesHdCapture* capture = SnesHdCaptureCreate();
    SnesHdCaptureBind(capture, m.snes->ppu, 224);
    for (int i = 0; i < 60; ++i) m.frame(0);
    bool found = SnesHdCaptureFrame(capture) != nullptr;
    SnesHdCaptureDestroy(capture);
    if (found) return dir + "/" + f;
  }
  return "";
}

// Through the generic frame driver (another program), and through the
// game's own descriptor and frame driver, whose draw hook composes every
// frame itself and hands its HD frames on through its custom-frame hook.
void expect_hd_window(bool games_own_path) {
  std::string names;
  const std::string rom = mode7_rom(&names);
  ASSERT_FALSE(rom.empty()) << "no ROM of " << testdata_dir() << "/roms draws in mode 7: " << names;

  PrivateDisplay display(kScreenW, kScreenH);
  ASSERT_TRUE(display.ok());
  TempDir dir;
  const std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(copy_file(rom_runner_path(), exe, true));
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
  mkdir(dir.file("Configs").c_str(), 0755);
  mkdir(dir.file("shots").c_str(), 0755);
  ASSERT_TRUE(write_text(dir.file("Configs/config.local.ini"),
                         "[General]\nDisableFrameDelay = 1\n"
                         "[Graphics]\nOutputMethod = OpenGL\nWindowSize = 1024x896\nDisplayAspect = 8:7\n"
                         "LinearFiltering = 0\nMode7Enabled = 1\nMode7Scale = 4\nMode7Supersample = 1\n"
                         "Widescreen = 0\n"));
  // The script ends without quitting: the game goes on until SIGTERM.
  ASSERT_TRUE(write_text(dir.file("script.txt"), "wait 30\nsavestate 1\nwait 10\nloadstate 1\n"));
  ChildOptions o;
  o.headless = false;
  o.cwd = dir.path();
  o.set_env = {{"SDL_AUDIODRIVER", "dummy"},
               {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ARDENFALL_TEST_HD_PASS_MS", "0"},
               {"ZOVOROROVU_SCREENSHOT_DIR", dir.file("shots")},
               {"ZOVOROROVU_SCREENSHOT_FROM", "60"},
               {"ZOVOROROVU_SCREENSHOT_TO", "61"}};
  if (!games_own_path) o.set_env.push_back({"ARDENFALL_TEST_DRIVER", "generic"});
  BackgroundChild child({exe, "--script", dir.file("script.txt"), rom}, o, dir.path());
  ASSERT_TRUE(child.wait_for([&] { return file_exists(dir.file("shots/present_000001.ppm")); }, 120)) << child.err();
  usleep(300000);  // a few more presents of the same screen

  int nw = 0, nh = 0;
  std::vector<uint32_t> native;
  ASSERT_TRUE(read_ppm(dir.file("shots/present_000001.ppm"), &nw, &nh, &native));
  ASSERT_EQ(nw, 256);
  ASSERT_EQ(nh, 224);

  WindowGeometry g = window_named("Ardenfall");
  ASSERT_GE(g.x, 0) << "no Ardenfall window";
  int wx = g.x, wy = g.y, ww = g.w, wh = g.h;
  ASSERT_EQ(ww, 1024);
  ASSERT_EQ(wh, 896);
  std::memset(&g_config, 0, sizeof g_config);
  g_config.display_aspect = 1;
  HostViewport vp = RendererFitViewport(256, 224, ww, wh, nullptr);
  ASSERT_EQ(vp.width, 1024);
  ASSERT_EQ(vp.height, 896);
  std::vector<uint32_t> screen;
  std::string error;
  ASSERT_TRUE(display.grab(&screen, &error)) << error;
  auto window = [&](int px, int py) { return screen[size_t(wy + py) * kScreenW + size_t(wx + px)] & 0xFFFFFF; };

  // Each native pixel is a 4 x 4 block of the window.
  int blocks = 0, detailed = 0, centres = 0;
  for (int y = 0; y < 224; ++y)
    for (int xx = 0; xx < 256; ++xx) {
      ++blocks;
      uint32_t first = window(4 * xx, 4 * y);
      bool uniform = true;
      for (int j = 0; j < 4 && uniform; ++j)
        for (int i = 0; i < 4 && uniform; ++i) uniform = window(4 * xx + i, 4 * y + j) == first;
      detailed += !uniform;
      centres += window(4 * xx + 2, 4 * y + 2) == (native[size_t(y) * 256 + xx] & 0xFFFFFF);
    }
  EXPECT_GT(detailed, blocks / 20) << "the plane is drawn at the window's resolution, not blown up";
  EXPECT_GT(centres, blocks * 9 / 10) << "the block centres sample where the PPU did";
  // The frames were saved and replaced on the way, and are still drawn in HD.
  std::string log = child.err();
  EXPECT_NE(log.find("[snes-hd] mode=visible-samples requested=4x raster=1024x896 target=1024x896"), std::string::npos)
      << log;

  child.signal(SIGTERM);
  ChildResult end = child.finish(30);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.err.find("native fallback"), std::string::npos) << end.err;
}

TEST(HdMainLoop, AModeSevenRomFillsTheWindowAtItsOwnResolution) { expect_hd_window(false); }

TEST(HdMainLoop, TheGamesOwnFramePathDrawsModeSevenInHd) { expect_hd_window(true); }

uint32_t fixed_ticks() { return 1000; }
uint64_t fixed_counter() { return 0; }
uint64_t fixed_frequency() { return 1000; }

// The on-screen display's message panel as a present shows it in the
// top-left corner of a 256 x 224 frame: the panel is opaque, so it does not
// depend on the picture under it. Its rectangle goes to *x0..*y1.
std::vector<uint32_t> message_panel(const char* text, int* x1, int* y1) {
  snes_osd_set_clock(fixed_ticks, fixed_counter, fixed_frequency);
  snes_osd_reset_for_test();
  snes_osd_push(text, 5000);
  const uint32_t* image = nullptr;
  int w = 0, h = 0;
  EXPECT_TRUE(snes_osd_image(&image, &w, &h));
  std::vector<uint32_t> frame(256 * 224, 0);
  ComposeOsd(frame.data(), 1024, 256, 224, 2);
  snes_osd_reset_for_test();
  snes_osd_set_clock(nullptr, nullptr, nullptr);
  *x1 = 2 + w / 2;
  *y1 = 2 + h / 2;
  EXPECT_LE(*x1, 256) << "the message is cut off at the frame's edge";
  return frame;
}

// The value config.ini gives a key of a section, as python's configparser
// reads it.
std::string ini_value(const std::string& path, const char* section, const char* key) {
  ChildResult r = run_child({"python3", "-c",
                             "import configparser,sys\n"
                             "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
                             "c.read(sys.argv[1])\n"
                             "sys.stdout.write(c.get(sys.argv[2],sys.argv[3],fallback='(missing)'))\n",
                             path, section, key});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(HdMainLoop, ARendererTooSlowShowsTheNativePictureSaysSoOnceAndKeepsTheSetting) {
  std::string names;
  const std::string rom = mode7_rom(&names);
  ASSERT_FALSE(rom.empty()) << "no ROM of " << testdata_dir() << "/roms draws in mode 7: " << names;

  PrivateDisplay display(kScreenW, kScreenH);
  ASSERT_TRUE(display.ok());
  TempDir dir;
  const std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(copy_file(rom_runner_path(), exe, true));
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
  mkdir(dir.file("shots").c_str(), 0755);
  // No settings of ours: config.ini is made from the game's defaults.
  ChildOptions o;
  o.headless = false;
  o.cwd = dir.path();
  o.set_env = {{"SDL_AUDIODRIVER", "dummy"},
               {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ARDENFALL_TEST_DRIVER", "generic"},
               {"LIBGL_ALWAYS_SOFTWARE", "1"},
               {"ARDENFALL_TEST_HD_PASS_MS", "50"},
               {"ZOVOROROVU_SCREENSHOT_DIR", dir.file("shots")},
               {"ZOVOROROVU_SCREENSHOT_FROM", "1"},
               {"ZOVOROROVU_SCREENSHOT_TO", "40"}};
  BackgroundChild child({exe, rom}, o, dir.path());
  const int last = 10 + kHdSpeedGuardMisses;
  char last_shot[32];
  snprintf(last_shot, sizeof last_shot, "shots/present_%06d.ppm", last);
  ASSERT_TRUE(child.wait_for([&] { return file_exists(dir.file(last_shot)); }, 180)) << child.err();
  // The window shows the native picture of the presents, made larger. The
  // rows of the message panel are left out: the message may have gone from
  // the screen when it is read.
  int nw = 0, nh = 0;
  std::vector<uint32_t> native;
  ASSERT_TRUE(read_ppm(dir.file(last_shot), &nw, &nh, &native));
  ASSERT_EQ(nw, 256);
  ASSERT_EQ(nh, 224);
  WindowGeometry g = window_named("Ardenfall");
  ASSERT_GE(g.x, 0) << "no Ardenfall window";
  std::memset(&g_config, 0, sizeof g_config);
  g_config.display_aspect = 1;  // the game's default, 8:7
  HostViewport vp = RendererFitViewport(256, 224, g.w, g.h, nullptr);
  std::vector<uint32_t> screen;
  std::string error;
  ASSERT_TRUE(display.grab(&screen, &error)) << error;
  int x1 = 0, y1 = 0;
  message_panel(kHdSpeedGuardMessage, &x1, &y1);
  int compared = 0, differ = 0;
  for (int y = vp.y; y < vp.y + vp.height; ++y)
    for (int x = vp.x; x < vp.x + vp.width; ++x) {
      int sx0, sx1, sy0, sy1;
      window_test::source_of(x - vp.x, vp.width, 256, &sx0, &sx1);
      window_test::source_of(y - vp.y, vp.height, 224, &sy0, &sy1);
      if (sy1 <= y1) continue;
      ++compared;
      uint32_t got = screen[size_t(g.y + y) * kScreenW + size_t(g.x + x)] & 0xFFFFFF;
      auto at = [&](int sx, int sy) { return native[size_t(sy) * 256 + sx] & 0xFFFFFF; };
      if (got != at(sx0, sy0) && got != at(sx1, sy0) && got != at(sx0, sy1) && got != at(sx1, sy1) && ++differ <= 5)
        ADD_FAILURE() << "window pixel (" << x << "," << y << ") is " << std::hex << got << ", the present's pixel "
                      << at(sx0, sy0);
    }
  EXPECT_GT(compared, vp.width * vp.height * 9 / 10);
  EXPECT_EQ(differ, 0);
  child.signal(SIGTERM);
  ChildResult end = child.finish(30);
  EXPECT_EQ(end.exit_code, 0) << end.err;

  // The HD pass ran, then stopped; said once, on a line of its own.
  EXPECT_NE(end.err.find("[snes-hd] mode=visible-samples requested=8x"), std::string::npos) << end.err;
  size_t said = 0;
  for (size_t at = end.err.find(kHdSpeedGuardLog); at != std::string::npos; at = end.err.find(kHdSpeedGuardLog, at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << end.err;
  EXPECT_EQ(end.err.find("native fallback"), std::string::npos) << end.err;

  // The on-screen display says it: the message panel is on a present that
  // followed, not on the first.
  std::vector<uint32_t> panel = message_panel(kHdSpeedGuardMessage, &x1, &y1);
  auto shows_panel = [&](int index) {
    char name[32];
    snprintf(name, sizeof name, "shots/present_%06d.ppm", index);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!read_ppm(dir.file(name), &w, &h, &px) || w != 256 || h != 224) {
      ADD_FAILURE() << "cannot read " << name << " as a 256 x 224 picture";
      return false;
    }
    for (int y = 2; y < y1; ++y)
      for (int x = 2; x < x1; ++x)
        if ((px[size_t(y) * 256 + x] & 0xFFFFFF) != (panel[size_t(y) * 256 + x] & 0xFFFFFF)) return false;
    return true;
  };
  EXPECT_FALSE(shows_panel(0));
  bool shown = false;
  for (int i = 1; i <= last && !shown; ++i) shown = shows_panel(i);
  EXPECT_TRUE(shown) << "no present shows the message";

  // The setting stays as the player had it.
  EXPECT_EQ(ini_value(dir.file("Configs/config.ini"), "Graphics", "Mode7Enabled"), "1");
}

}  // namespace
