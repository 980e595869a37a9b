// The slide menu in the game's own window: the ROM runner (the game's start-up
// and main loop) over our SRAM card, on an X server of the test's own. The
// picture is read back with ImageMagick (`import`, `convert`) and the files the
// menu writes with python's json.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

const char* const kSettingsFiles[6] = {"video_config.json", "map_pillarbox.json", "crt_config.json",
                                       "bloom_config.json", "dialog_config.json", "zeph_debug.cfg"};

struct Runner {
  TempDir dir;
  std::string exe;
  Runner() {
    exe = dir.file("ardenfall_rom_runner");
    EXPECT_TRUE(copy_file(rom_runner_path(), exe, true)) << rom_runner_path();
    EXPECT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
    mkdir(dir.file("Configs").c_str(), 0755);
    // Overrides over the generated config.ini, which the menu rewrites.
    EXPECT_TRUE(write_text(dir.file("Configs/config.local.ini"), "[Graphics]\nWindowScale = 2\n"));
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  ChildOptions options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    o.timeout_seconds = 90;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
    o.unset_env = {"WAYLAND_DISPLAY"};
    for (auto& kv : env) o.set_env.push_back(kv);
    return o;
  }
  std::vector<std::string> argv() const { return {exe, test_rom("sram_counter.sfc")}; }
};

std::string run_ok(const std::vector<std::string>& argv) {
  ChildOptions o;
  o.headless = false;
  o.timeout_seconds = 20;
  ChildResult r = run_child(argv, o);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.out;
}

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> a = {"xdotool"};
  a.insert(a.end(), args.begin(), args.end());
  run_ok(a);
}

int brightness(uint32_t p) { return int(p >> 16 & 0xFF) + int(p >> 8 & 0xFF) + int(p & 0xFF); }

// A PNG as ImageMagick reads it, pixels as 0xFFRRGGBB (one reading for all
// the pixels a check looks at).
struct Png {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  explicit Png(const std::string& path) {
    std::sscanf(run_ok({"identify", "-format", "%w %h", path}).c_str(), "%d %d", &w, &h);
    const std::string rgb = run_ok({"convert", path, "-depth", "8", "rgb:-"});
    if (w <= 0 || h <= 0 || rgb.size() != size_t(w) * size_t(h) * 3) {
      ADD_FAILURE() << path << ": " << w << "x" << h << ", " << rgb.size() << " bytes of RGB";
      w = h = 0;
      return;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(rgb.data());
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
      px.push_back(0xFF000000u | uint32_t(b[3 * i]) << 16 | uint32_t(b[3 * i + 1]) << 8 | b[3 * i + 2]);
  }
  uint32_t at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y) * w + x] : 0; }
};

// Where the host shows frame pixel (fx, fy) of a fw x fh frame in a ww x wh
// window with the 8:7 display aspect (the frame's own pixel shape; another
// aspect makes a pixel `aspect` times as wide as tall): scaled to fit,
// centred between bars, a spare of at most one pixel step absorbed.
void frame_to_window(int fw, int fh, int ww, int wh, double fx, double fy, int* wx, int* wy, double aspect = 1.0) {
  const double shown_w = fw * aspect;
  const double s = std::min(double(ww) / shown_w, double(wh) / fh);
  const int vw = int(shown_w * s + 0.5), vh = int(fh * s + 0.5);
  auto axis = [](int window, int view, int frame, int* offset, int* mapped) {
    const int spare = window - view, step = (frame + window - 1) / frame;
    *offset = spare > 0 && spare <= step ? 0 : spare / 2;
    *mapped = spare > 0 && spare <= step ? window : view;
  };
  int ox, mw, oy, mh;
  axis(ww, vw, fw, &ox, &mw);
  axis(wh, vh, fh, &oy, &mh);
  *wx = ox + int((fx + 0.5) * mw / fw);
  *wy = oy + int((fy + 0.5) * mh / fh);
}

// The game window on the test's own screen, read back pixel by pixel.
struct Screen {
  const PrivateDisplay& display;
  std::string id;
  std::vector<uint32_t> pixels;
  WindowGeometry g;
  double aspect = 1.0;  // a frame pixel's width over its height
  bool grab() {
    g = window_geometry(id);
    std::string error;
    const bool ok = g.w > 0 && display.grab(&pixels, &error);
    if (!ok) ADD_FAILURE() << "no picture of the window: " << error;
    return ok;
  }
  // The pixel shown for frame pixel (fx, fy) of a frame fw pixels wide.
  uint32_t at(int fw, int fx, int fy) const {
    int wx = 0, wy = 0;
    frame_to_window(fw, 224, g.w, g.h, fx, fy, &wx, &wy, aspect);
    const int x = g.x + wx, y = g.y + wy;
    if (x < 0 || y < 0 || x >= 1280 || y >= 720) return 0;
    return pixels[size_t(y) * 1280 + size_t(x)];
  }
  // The window's pixels, to tell one picture from the next.
  std::vector<uint32_t> window() const {
    std::vector<uint32_t> out;
    for (int y = std::max(g.y, 0); y < std::min(g.y + g.h, 720); ++y)
      for (int x = std::max(g.x, 0); x < std::min(g.x + g.w, 1280); ++x) out.push_back(pixels[size_t(y) * 1280 + x]);
    return out;
  }
};

// The menu's tab strip: four tabs a line, lines at y 17-28 and 30-41; a
// point inside tab `tab`, clear of its centred name.
void tab_point(int W, int tab, int* x, int* y) {
  *x = 6 + (W - 12) / 4 * (tab % 4) + 5;
  *y = tab < 4 ? 22 : 35;
}

// The highlighted tab stands out from the others.
bool tab_highlighted(int W, int tab, uint32_t (*pixel)(void*, int, int), void* ctx) {
  int x, y;
  tab_point(W, tab, &x, &y);
  const int lit = brightness(pixel(ctx, x, y));
  for (int other = 0; other < 8; ++other) {
    if (other == tab) continue;
    int ox, oy;
    tab_point(W, other, &ox, &oy);
    if (lit < brightness(pixel(ctx, ox, oy)) + 120) return false;
  }
  return true;
}

// The game's window on the test's display, once it is there.
std::string game_window(BackgroundChild& c) {
  std::string id;
  c.wait_for(
      [&] {
        ChildOptions o;
        o.headless = false;
        ChildResult s = run_child({"xdotool", "search", "--name", "Ardenfall"}, o);
        id = s.out.substr(0, s.out.find('\n'));
        return !id.empty();
      },
      60);
  return id;
}

std::string size_of(const WindowGeometry& g) { return std::to_string(g.w) + "x" + std::to_string(g.h); }

// The hint badge "Menu [LT/F1]" of the first frames (frame 0-85, 7-19):
// how many of its pixels the window shows otherwise than the game drew them
// in `native`.
int badge_differences(const Screen& screen, const Png& native) {
  int differ = 0;
  for (int y = 7; y < 20; ++y)
    for (int x = 0; x < 86; ++x) {
      const uint32_t a = screen.at(native.w, x, y), b = native.at(x, y);
      for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 16) {
          ++differ;
          break;
        }
    }
  return differ;
}

// The smallest window offered (scale 1) shows every pixel of the hint
// badge as the game drew it, in each display aspect: the menu's font is
// drawn whole, never thinned to "MIN_ [LT/-1]".
TEST(MenuWindow, TheSmallestWindowShowsTheHintBadgeWhole) {
  struct Case {
    const char* aspect;
    double pixel;  // a frame pixel's width over its height
  } cases[] = {{"8:7", 1.0}, {"4:3", 7.0 / 6.0}, {"1:1", 7.0 / 8.0}};
  for (const Case& k : cases) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Runner r;
    ASSERT_TRUE(write_text(r.file("Configs/config.local.ini"),
                           std::string("[Graphics]\nWindowScale = 1\nDisplayAspect = ") + k.aspect + "\n"));
    const std::string dump = r.file("frame30.png");
    BackgroundChild c(r.argv(), r.options({{"ZEPH_DUMP_FRAME_NUM", "30"}, {"ZEPH_DUMP_FRAME", dump}}), r.dir.path());
    Screen screen{display, game_window(c), {}, {}, k.pixel};
    ASSERT_FALSE(screen.id.empty()) << k.aspect << ": no window\n" << c.err();
    ASSERT_TRUE(c.wait_for([&] { return file_exists(dump); }, 60)) << k.aspect << "\n" << c.err();
    const Png native(dump);
    ASSERT_EQ(native.w, 426) << k.aspect;
    // The fewest seen while the badge shows (it slides out after 11 s).
    int fewest = 86 * 13;
    c.wait_for(
        [&] {
          if (screen.grab()) fewest = std::min(fewest, badge_differences(screen, native));
          return fewest == 0;
        },
        15);
    EXPECT_EQ(fewest, 0) << k.aspect << ": badge pixels shown otherwise in a window of " << size_of(screen.g);
    c.signal(SIGTERM);
    EXPECT_EQ(c.finish(30).exit_code, 0) << k.aspect;
  }
}

// A window opens at the size that Ctrl+Up or Ctrl+Down gives its scale, and
// a step there and back comes to it again: 1x is the game's base size for
// its 426-pixel frame, (426 x 5 + 2) / 4 by 240.
TEST(MenuWindow, AWindowOpensAtTheSizeItsScaleIsSteppedTo) {
  std::string stepped_to_2x;
  for (const int scale : {1, 2}) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Runner r;
    ASSERT_TRUE(write_text(r.file("Configs/config.local.ini"),
                           "[Graphics]\nWindowScale = " + std::to_string(scale) + "\nDisplayAspect = 8:7\n"));
    BackgroundChild c(r.argv(), r.options(), r.dir.path());
    const std::string id = game_window(c);
    ASSERT_FALSE(id.empty()) << "no window\n" << c.err();
    std::string opened;
    ASSERT_TRUE(c.wait_for([&] { return (opened = size_of(window_geometry(id))) != "-1x-1"; }, 30));
    // A step away and one back, each seen in the window's size.
    std::string away, back;
    const char* keys[2] = {scale == 1 ? "ctrl+Up" : "ctrl+Down", scale == 1 ? "ctrl+Down" : "ctrl+Up"};
    for (std::string* seen : {&away, &back}) {
      const std::string before = size_of(window_geometry(id));
      xdotool({"key", "--window", id, keys[seen == &back]});
      EXPECT_TRUE(c.wait_for([&] { return (*seen = size_of(window_geometry(id))) != before; }, 15))
          << scale << "x: " << keys[seen == &back] << " left the window at " << before;
    }
    EXPECT_EQ(back, opened) << scale << "x opened at " << opened << ", stepped back to " << back;
    if (scale == 1) {
      EXPECT_EQ(opened, "533x240");
      stepped_to_2x = away;
    } else {
      EXPECT_EQ(opened, stepped_to_2x) << "2x opened at " << opened << ", stepped to from 1x at " << stepped_to_2x;
    }
    c.signal(SIGTERM);
    EXPECT_EQ(c.finish(30).exit_code, 0);
  }
}

// A preset that does not compile is said in the smallest window below the
// hint badge, which stays as the game drew it.
TEST(MenuWindow, APresetThatDoesNotCompileIsSaidBelowTheHintBadge) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Runner r;
  ASSERT_EQ(symlink((binary_dir() + "/brightwick-shader-probe").c_str(), r.file("brightwick-shader-probe").c_str()),
            0);
  ASSERT_TRUE(write_text(r.file("broken.glsl"), "#version 330\n#if defined(FRAGMENT)\nout vec4 FragColor;\n"
                                                "void main() { FragColor = vec4(oops); }\n#else\n"
                                                "in vec4 VertexCoord;\nvoid main() { gl_Position = VertexCoord; }\n"
                                                "#endif\n"));
  ASSERT_TRUE(write_text(r.file("broken.glslp"), "shaders = 1\nshader0 = broken.glsl\n"));
  ASSERT_TRUE(write_text(r.file("Configs/config.local.ini"), "[Graphics]\nWindowScale = 1\nDisplayAspect = 8:7\n"
                                                             "Shader = " + r.file("broken.glslp") + "\n"));
  const std::string dump = r.file("frame30.png");
  BackgroundChild c(r.argv(), r.options({{"ZEPH_DUMP_FRAME_NUM", "30"}, {"ZEPH_DUMP_FRAME", dump}}), r.dir.path());
  Screen screen{display, game_window(c), {}, {}};
  ASSERT_FALSE(screen.id.empty()) << "no window\n" << c.err();
  ASSERT_TRUE(c.wait_for([&] { return file_exists(dump); }, 60)) << c.err();
  const Png native(dump);
  ASSERT_EQ(native.w, 426);
  // The first frame row of the message's dark grey panel (its margin, left
  // of its text), -1 while none shows.
  auto panel_top = [&] {
    for (int y = 0; y < 60; ++y) {
      const uint32_t p = screen.at(426, 3, y);
      const int red = int(p >> 16 & 0xFF), green = int(p >> 8 & 0xFF), blue = int(p & 0xFF);
      if (red == green && green == blue && red >= 0x18 && red <= 0x28) return y;
    }
    return -1;
  };
  // As last seen with the message up (the badge slides out after 11 s).
  int top = -1, differ = -1;
  EXPECT_TRUE(c.wait_for(
      [&] {
        const int seen = screen.grab() ? panel_top() : -1;
        if (seen < 0) return false;
        top = seen;
        differ = badge_differences(screen, native);
        return top >= 20 && differ == 0;
      },
      30))
      << (top < 0 ? std::string("the message never showed")
                  : "the message's panel from frame row " + std::to_string(top) + " (the badge's are 7-19), " +
                        std::to_string(differ) + " badge pixels shown otherwise")
      << "\n"
      << c.err();
  EXPECT_NE(c.err().find("Error compiling fragment shader"), std::string::npos) << c.err();
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(30).exit_code, 0);
}

TEST(MenuWindow, OpenedAtStartItHoldsFrameZeroOnTheChosenTab) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Runner r;
  const std::string dump = r.file("dump.png");
  BackgroundChild c(r.argv(),
                    r.options({{"ZEPH_OPEN_MENU", "1"},
                               {"ZEPH_INITIAL_TAB_TEST", "4"},
                               {"ZEPH_DUMP_FRAME_NUM", "0"},
                               {"ZEPH_DUMP_FRAME", dump}}),
                    r.dir.path());
  ASSERT_TRUE(c.wait_for([&] { return file_exists(dump); }, 60)) << c.err();
  c.signal(SIGTERM);
  ChildResult end = c.finish(30);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  // Widescreen is on in the generated config.ini: a 426-pixel frame.
  Png png(dump);
  ASSERT_EQ(png.w, 426);
  auto pixel = [](void* ctx, int x, int y) { return static_cast<Png*>(ctx)->at(x, y); };
  EXPECT_TRUE(tab_highlighted(426, 4, pixel, &png)) << "the CRT tab";
  for (const char* name : kSettingsFiles) EXPECT_TRUE(file_exists(r.file(std::string("Configs/") + name))) << name;
}

TEST(MenuWindow, MouseKeysScreenshotDebugToolsAndExitToDesktop) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Runner r;
  BackgroundChild c(r.argv(), r.options(), r.dir.path());
  Screen screen{display, "", {}, {}};
  ASSERT_TRUE(c.wait_for(
      [&] {
        ChildOptions o;
        o.headless = false;
        ChildResult s = run_child({"xdotool", "search", "--name", "Ardenfall"}, o);
        screen.id = s.out.substr(0, s.out.find('\n'));
        return !screen.id.empty() && file_exists(r.file("Configs/zeph_debug.cfg"));
      },
      60))
      << c.err();
  const std::string config_before = read_text(r.file("Configs/config.ini"));
  ASSERT_NE(config_before.find("\nWidescreen = 1\n"), std::string::npos) << config_before;
  // A window taller than the picture's shape: bars above and below it.
  xdotool({"windowsize", "--sync", screen.id, "900", "700"});
  xdotool({"windowfocus", "--sync", screen.id});
  int W = 426;
  auto settled = [&] {
    // Two equal pictures in a row: nothing is moving any more.
    std::vector<uint32_t> last;
    for (int i = 0; i < 100; ++i) {
      if (!screen.grab()) return last;
      std::vector<uint32_t> now = screen.window();
      if (!now.empty() && now == last) return now;
      last = std::move(now);
      usleep(50000);
    }
    ADD_FAILURE() << "the picture never settled";
    return last;
  };
  // A key, then the picture it changes.
  auto press = [&](const std::string& key) {
    const std::vector<uint32_t> before = settled();
    xdotool({"key", "--window", screen.id, key});
    EXPECT_TRUE(c.wait_for([&] { return screen.grab() && screen.window() != before; }, 15)) << key << "\n" << c.err();
  };
  auto menu_shown = [&] { return brightness(screen.at(W, 20, 140)) > 60; };
  // The hint badge "Menu [LT/F1]" (frame 0-85, 7-19) of the first frames the
  // game draws: its blue fill under the text and its bright right edge.
  auto badge_shown = [&] {
    auto blue = [](uint32_t p) { return int(p & 0xFF) > int(p >> 16 & 0xFF) + 50; };
    const uint32_t fill = screen.at(W, 2, 18), edge = screen.at(W, 85, 12);
    return blue(fill) && blue(edge) && brightness(edge) > brightness(fill) + 150;
  };

  // The game runs with the picture blank, the hint badge drawn through the
  // new size's letterbox mapping: it takes clicks now. The menu is closed.
  ASSERT_TRUE(c.wait_for([&] { return screen.grab() && screen.g.w == 900 && screen.g.h == 700 && badge_shown(); },
                         30))
      << "the hint badge\n" << c.err();
  EXPECT_FALSE(menu_shown());
  // A click on the hint badge (frame 40, 15) through the letterbox mapping.
  int wx = 0, wy = 0;
  frame_to_window(W, 224, screen.g.w, screen.g.h, 40, 15, &wx, &wy);
  ASSERT_GT(wy, 100) << "a bar above the picture";
  xdotool({"mousemove", "--window", screen.id, std::to_string(wx), std::to_string(wy)});
  // SDL ignores a click that activates the window (one soon after it took
  // the focus): the click is given again until the menu shows. On the open
  // menu the point lies between its title and its tabs, where a click does
  // nothing.
  ASSERT_TRUE(c.wait_for(
      [&] {
        if (screen.grab() && menu_shown()) return true;
        xdotool({"click", "--window", screen.id, "1"});
        return false;
      },
      15))
      << "the menu opened\n" << c.err();

  // ] to the Video tab, Return on its first row: widescreen 21:9 becomes off.
  press("bracketright");
  {
    auto pixel = [](void* ctx, int x, int y) { return static_cast<Screen*>(ctx)->at(426, x, y); };
    // The first grab that differs need not show the finished picture: wait
    // for the highlight itself.
    EXPECT_TRUE(c.wait_for([&] { return screen.grab() && tab_highlighted(426, 1, pixel, &screen); }, 15))
        << "the Video tab";
  }
  xdotool({"key", "--window", screen.id, "Return"});
  ASSERT_TRUE(c.wait_for(
      [&] { return read_text(r.file("Configs/config.ini")).find("\nWidescreen = 0\n") != std::string::npos; }, 15))
      << read_text(r.file("Configs/config.ini"));
  W = 256;

  // Ctrl+S: a PNG of the finished frame, the menu on it.
  settled();
  xdotool({"key", "--window", screen.id, "ctrl+s"});
  std::vector<std::string> shots;
  EXPECT_TRUE(c.wait_for(
      [&] {
        shots = list_files(r.file("Screenshots"), ".png");
        return !shots.empty();
      },
      15));
  ASSERT_EQ(shots.size(), 1u);
  Png shot(r.file("Screenshots/" + shots[0]));
  ASSERT_EQ(shot.w, 256);
  {
    auto pixel = [](void* ctx, int x, int y) { return static_cast<Png*>(ctx)->at(x, y); };
    EXPECT_TRUE(tab_highlighted(256, 1, pixel, &shot)) << "the menu on its Video tab";
  }

  // F2: Debug Tools at the right edge, the menu gone.
  press("F2");
  EXPECT_TRUE(c.wait_for(
      [&] {
        return screen.grab() && !menu_shown() && brightness(screen.at(W, W - 174 + 84, 138)) > 60;
      },
      15))
      << "the Debug Tools window";

  // Escape opens the menu again (closing Debug Tools); [ back to the Game
  // tab; Up wraps to Exit to Desktop; Return asks, Left picks YES, Return.
  press("Escape");
  EXPECT_TRUE(c.wait_for([&] { return screen.grab() && menu_shown(); }, 15));
  press("bracketleft");
  {
    auto pixel = [](void* ctx, int x, int y) { return static_cast<Screen*>(ctx)->at(256, x, y); };
    // The first grab that differs need not show the finished picture: wait
    // for the highlight itself.
    EXPECT_TRUE(c.wait_for([&] { return screen.grab() && tab_highlighted(256, 0, pixel, &screen); }, 15))
        << "the Game tab";
  }
  press("Up");
  press("Return");
  press("Left");
  // The exit writes all six files again.
  for (const char* name : kSettingsFiles) std::remove(r.file(std::string("Configs/") + name).c_str());
  xdotool({"key", "--window", screen.id, "Return"});
  ChildResult end = c.finish(30);
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0) << end.err;

  // One python for the six files: each is a JSON object.
  std::vector<std::string> check = {"python3", "-c",
                                    "import json,sys\nfor p in sys.argv[1:]: print(type(json.load(open(p))).__name__)"};
  for (const char* name : kSettingsFiles) {
    const std::string path = r.file(std::string("Configs/") + name);
    ASSERT_TRUE(file_exists(path)) << name;
    check.push_back(path);
  }
  EXPECT_EQ(run_ok(check), "dict\ndict\ndict\ndict\ndict\ndict\n");
  EXPECT_NE(read_text(r.file("Configs/video_config.json")).find("\"ws_mode\": 2,"), std::string::npos);
  EXPECT_NE(read_text(r.file("Configs/config.ini")).find("\nWidescreen = 0\n"), std::string::npos);
  // The card's save RAM, with the text it writes at $70:0010.
  std::vector<std::string> saves = list_files(r.file("saves"), ".srm");
  ASSERT_EQ(saves.size(), 1u) << "one SRAM file in saves/";
  const std::string sram = read_text(r.file("saves/" + saves[0]));
  ASSERT_GE(sram.size(), 0x14u);
  EXPECT_EQ(sram.substr(0x10, 4), "SAVE");
}

}  // namespace
