// An outside test ROM through the ROM runner's real main loop and window,
// under the generic frame driver: the composed frames (written as PPM files
// by the presentation path) end on the reference screen by the test data's
// rule, and the window on the screen shows that frame letterboxed. Run with
// the OpenGL renderer, and with an OpenGL too old for it, where the runner
// falls back to SDL's renderer.
//
// The ROM is the outside ROM that reaches its reference screen soonest in
// the in-process harness (known failures of the outside-ROM test left out),
// so the run stays short whatever the test data holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/renderer.h"
#include "tests/host/window_fixture.h"
#include "tests/game/rom_harness.h"
#include "tests/support/private_display.h"
#include "tests/support/reference_screen.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

struct Chosen {
  ReferenceRom rom;
  int first = -1;  // 0-based frame from which 30 frames in a row match
  std::vector<uint32_t> ref;
};

std::string known_failures_path() { return source_dir() + "/tests/game/rom_frames_known_failures.txt"; }

std::string case_name(const std::string& name) {
  std::string n;
  for (char ch : name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

Chosen choose_rom() {
  Chosen best;
  auto known = read_known_failures(known_failures_path());
  for (const ReferenceRom& r : reference_roms(testdata_dir() + "/roms")) {
    if (r.png.empty() || known.count(case_name(r.name))) continue;
    int w = 0, h = 0;
    std::vector<uint32_t> ref;
    if (!load_png(r.png, &w, &h, &ref) || w != 256 || h != 224) continue;
    rom_harness::Machine m;
    if (!m.load(read_file(r.rom), r.name)) continue;
    int limit = best.first >= 0 ? best.first + kReferenceMatchRun : kReferenceMaxFrames;
    int run = 0;
    for (int f = 0; f < limit; ++f) {
      m.frame(0);
      run = matches_reference(m.pixels.data(), ref, nullptr) ? run + 1 : 0;
      if (run == kReferenceMatchRun) {
        best.rom = r;
        best.first = f + 1 - kReferenceMatchRun;
        best.ref = ref;
        break;
      }
    }
  }
  return best;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

class Picture : public testing::TestWithParam<bool> {};

TEST_P(Picture, OutsideRomEndsOnItsReferenceScreenInTheWindow) {
  const bool old_gl = GetParam();
  Chosen c = choose_rom();
  ASSERT_GE(c.first, 0) << "no outside ROM with a reference screen reaches it in " << testdata_dir() << "/roms";

  PrivateDisplay display(window_test::kScreenW, window_test::kScreenH);
  ASSERT_TRUE(display.ok());
  TempDir dir;
  std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(copy_file(rom_runner_path(), exe, true));
  mkdir(dir.file("Configs").c_str(), 0755);
  mkdir(dir.file("shots").c_str(), 0755);
  ASSERT_TRUE(write_text(dir.file("Configs/config.local.ini"), "[Graphics]\nWindowScale = 2\nDisplayAspect = 8:7\n"));
  // Present frame n is the n-th simulated frame (1-based).
  const int from = c.first + 1, to = c.first + kReferenceMatchRun;
  ChildOptions o;
  o.headless = false;
  o.cwd = dir.path();
  o.set_env = {{"SDL_AUDIODRIVER", "dummy"},
               {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ARDENFALL_TEST_DRIVER", "generic"},
               {"ZOVOROROVU_SCREENSHOT_DIR", dir.file("shots")},
               {"ZOVOROROVU_SCREENSHOT_FROM", std::to_string(from)},
               {"ZOVOROROVU_SCREENSHOT_TO", std::to_string(to)}};
  if (old_gl) o.set_env.push_back({"MESA_GL_VERSION_OVERRIDE", "3.0"});
  BackgroundChild child({exe, c.rom.rom}, o, dir.path());
  const std::string last = dir.file("shots/present_" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%06d", kReferenceMatchRun - 1);
    return std::string(b);
  }() + ".ppm");
  ASSERT_TRUE(child.wait_for([&] { return file_exists(last); }, 120)) << child.err();
  usleep(300000);  // a few more presents of the same screen

  // The composed frames, by the README rule.
  std::vector<uint32_t> frame;
  for (int i = 0; i < kReferenceMatchRun; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "shots/present_%06d.ppm", i);
    int w = 0, h = 0;
    ASSERT_TRUE(read_ppm(dir.file(name), &w, &h, &frame)) << name;
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 224);
    EXPECT_TRUE(matches_reference(frame.data(), c.ref, nullptr))
        << c.rom.name << ": present " << (from + i) << " differs from " << c.rom.png;
  }
  std::vector<std::string> log = lines_of(read_text(dir.file("shots/presents.csv")));
  ASSERT_EQ(log.size(), size_t(kReferenceMatchRun) + 1);
  EXPECT_EQ(log[0], "present,frame,alpha,crc32,luma");

  // The window on the screen: that frame, letterboxed in 640x480.
  WindowGeometry g = window_named("Ardenfall");
  ASSERT_GE(g.x, 0) << "no Ardenfall window";
  int wx = g.x, wy = g.y, ww = g.w, wh = g.h;
  ASSERT_EQ(ww, 640);
  ASSERT_EQ(wh, 480);
  std::vector<uint32_t> screen;
  std::string error;
  ASSERT_TRUE(display.grab(&screen, &error)) << error;
  std::memset(&g_config, 0, sizeof g_config);
  g_config.display_aspect = 1;
  HostViewport vp = RendererFitViewport(256, 224, ww, wh, nullptr);
  EXPECT_GT(vp.x, 0) << "bars left and right";
  EXPECT_TRUE(window_test::window_shows(screen, window_test::kScreenW, wx, wy, ww, wh, vp, 256, 224,
                                        [&](int px, int py) { return frame[size_t(py) * 256 + size_t(px)]; }));

  child.signal(SIGTERM);
  ChildResult end = child.finish(30);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  const char* want = old_gl ? "renderer initialized: sdl" : "renderer initialized: opengl";
  EXPECT_NE(end.err.find(want), std::string::npos) << end.err;
  if (old_gl) {
    EXPECT_NE(end.err.find("desktop GL unavailable; native SDL presentation"), std::string::npos) << end.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, Picture, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "OldOpenGLFallsBackToSdl" : "OpenGL"; });

}  // namespace
