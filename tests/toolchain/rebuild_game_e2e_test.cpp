// The game layer through "Generate & rebuild": our game-layer image under the
// game's own header title (tests/roms/ardenfall_game.s) goes through the
// setup wizard, the generator and a real rebuild in a copy of the tracked
// tree, and the rebuilt game runs it as the game's ROM, never as a content
// variant. One rebuild serves every check: PLAY from the rebuilt launcher
// draws through the game's draw hook (the game layer's own frame dump, 426
// pixels wide with its widescreen); an export at frame 10 writes the room's
// map, which python reads back; a shaken picture shows the room map in its
// margins and a mode-7 plane is drawn in HD; and in a window of its own the
// slide menu opens with Escape and Ctrl+S takes its picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/rebuild_cache.h"
#include "tests/toolchain/rebuild_fixture.h"

using namespace ardenfall_test;
using namespace rebuild_test;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kPlay = "click-item:PLAY";

// The tracked files of the source tree, as git lists them, copied.
bool copy_project_tree(const std::string& to, std::string* why) {
  ChildResult r = run_child({"git", "-C", source_dir(), "ls-files", "-z"});
  if (r.exit_code != 0 || r.out.empty()) {
    *why = "git ls-files failed in " + source_dir() + ": " + r.err;
    return false;
  }
  ChildOptions o;
  o.stdin_data = r.out;
  ChildResult c = run_child({"python3", "-c",
                             "import os, shutil, sys\n"
                             "src, dst = sys.argv[1], sys.argv[2]\n"
                             "for name in sys.stdin.buffer.read().split(b'\\0'):\n"
                             "    n = name.decode()\n"
                             "    s = os.path.join(src, n)\n"
                             "    if not n or not os.path.isfile(s): continue\n"
                             "    d = os.path.join(dst, n)\n"
                             "    os.makedirs(os.path.dirname(d), exist_ok=True)\n"
                             "    shutil.copy2(s, d)\n",
                             source_dir(), to},
                            o);
  if (c.exit_code != 0) *why = "copying the tree failed: " + c.err;
  return c.exit_code == 0;
}

std::string run_ok(const std::vector<std::string>& argv) {
  ChildOptions o;
  o.headless = false;
  o.timeout_seconds = 30;
  ChildResult r = run_child(argv, o);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// The picture's size, as ImageMagick reads it.
std::string picture_size(const std::string& png) { return run_ok({"identify", "-format", "%w %h", png}); }

int brightness(uint32_t p) { return int(p >> 16 & 0xFF) + int(p >> 8 & 0xFF) + int(p & 0xFF); }

uint32_t png_pixel(const std::string& path, int x, int y) {
  const std::string hex =
      run_ok({"convert", path, "-format", "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
  return hex.size() >= 6 ? uint32_t(std::stoul(hex.substr(0, 6), nullptr, 16)) : 0;
}

// The slide menu's first tab lit among the four of its first line: the menu
// is on the picture, on its Game tab.
bool menu_on_game_tab(const std::string& png, int width) {
  auto lit = [&](int tab) { return brightness(png_pixel(png, 6 + (width - 12) / 4 * tab + 5, 22)); };
  const int game = lit(0);
  for (int tab = 1; tab < 4; ++tab)
    if (game < lit(tab) + 120) return false;
  return true;
}

// A folder of the player's own for a run of the rebuilt game (named with
// --config, so the run stays in it).
struct PlayerFolder {
  std::string dir;
  explicit PlayerFolder(const std::string& path) : dir(path) {
    run_child({"mkdir", "-p", dir + "/Configs"});
    EXPECT_TRUE(write_text(dir + "/Configs/config.local.ini", "[General]\nDisableFrameDelay = 1\n"));
  }
  std::vector<std::string> argv(const std::string& exe, const std::string& rom,
                                const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> a = {exe, "--config", dir + "/Configs/config.ini", rom};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

TEST(RebuildGameEndToEnd, GameLayerRunsInTheRebuiltGame) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "this run needs an X display: run the tests under xvfb-run";
  const std::string work = binary_dir() + "/rebuild_game_e2e";
  remove_tree(work);
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  // The ROM lives outside the tree, as a player's does.
  const std::string rom = work + "/roms/ardenfall_game.sfc";
  run_child({"mkdir", "-p", work + "/roms"});
  ASSERT_TRUE(copy_file(test_rom("ardenfall_game.sfc"), rom)) << test_rom("ardenfall_game.sfc");
  SetupTree tree(work + "/tree");
  std::string why;
  ASSERT_TRUE(copy_project_tree(tree.root(), &why)) << why;
  tree.install_setup_build(rom);

  // The wizard, the rebuild, the relaunch and PLAY, with the game layer's
  // frame dump at frame 60 of 90.
  const std::string dump = work + "/play.png";
  std::vector<std::pair<std::string, std::string>> env = {
      {"ZOVOROROVU_RUN_FRAMES", "90"},
      {"ZEPH_DUMP_FRAME", dump},
      {"ZEPH_DUMP_FRAME_NUM", "60"},
      // The build shares the machine with the other tests running beside it.
      {"CMAKE_BUILD_PARALLEL_LEVEL", "2"},
  };
  // The compiler cache of this build (the run's HOME is a fresh folder).
  const RebuildCache cache = rebuild_compiler_cache();
  env.insert(env.end(), cache.set_env.begin(), cache.set_env.end());
  const std::string script = std::string(kBrowseRom) + ";" + kGenerate +
                             ";wait-job:rebuild;wait-ready;wait-text:PLAY;" + kPlay + ";wait-close";
  ChildResult r = tree.run_setup(script, std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin", env, 1500,
                                 cache.unset_env);
  const std::string exe = tree.path("build/Brightwick");
  ASSERT_TRUE(file_exists(exe)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("the game's ROM by its header title"));
  EXPECT_THAT(r.err, HasSubstr("launcher: action=0 rom=" + rom));
  EXPECT_THAT(r.err, Not(HasSubstr("content variant")));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(file_exists(dump)) << "the game's draw hook never ran in PLAY\n" << r.err;
  EXPECT_EQ(picture_size(dump), "426 224") << "the game layer's widescreen frame";

  // An export: the room our image loads, as an RGBA PNG python reads back.
  {
    PlayerFolder player(work + "/export");
    ChildOptions o;
    o.cwd = player.dir;
    o.timeout_seconds = 150;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}};
    ChildResult e = run_child(player.argv(exe, rom, {"--export-maps"}), o);
    EXPECT_EQ(e.exit_code, 0) << e.err;
    EXPECT_THAT(e.err, HasSubstr("[Map Exporter] Complete: 1 maps successfully exported to ./Extract/MAPS/"));
    ChildResult p = run_child({"python3", "-c",
                               "import struct, sys, zlib\n"
                               "d = open(sys.argv[1], 'rb').read()\n"
                               "assert d[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
                               "pos, idat, head = 8, b'', None\n"
                               "while pos < len(d):\n"
                               "    n, kind = struct.unpack('>I4s', d[pos:pos + 8])\n"
                               "    body = d[pos + 8:pos + 8 + n]\n"
                               "    if kind == b'IHDR': head = struct.unpack('>IIBB', body[:10])\n"
                               "    if kind == b'IDAT': idat += body\n"
                               "    pos += 12 + n\n"
                               "w, h, depth, colour = head\n"
                               "raw = zlib.decompress(idat)\n"
                               "print(w, h, depth, colour, len(raw) == h * (1 + 4 * w))\n",
                               player.dir + "/Extract/MAPS/map_005.png"});
    EXPECT_EQ(p.out, "1024 512 8 6 True\n") << p.err << "our room is 64 x 32 cells of 16 pixels, RGBA";
  }

  // The game's own frames: a shake moves the picture 128 lines below the
  // camera, past the rows the game's tilemap holds the room in, so the
  // margins show the room map only through the world-tile shadow (the
  // middle keeps the tilemap's tiles, which differ from the room's); then the
  // picture turns into a mode-7 plane, which reaches the HD renderer through
  // the game's draw hook.
  {
    PlayerFolder player(work + "/frames");
    ASSERT_TRUE(write_text(player.dir + "/Configs/config.local.ini",
                           "[General]\nDisableFrameDelay = 1\n"
                           "[Graphics]\nOutputMethod = OpenGL\nWidescreen = 1\nMode7Enabled = 1\nMode7Scale = 2\n"));
    ASSERT_TRUE(write_text(player.dir + "/script.txt", "poke 0320 8000\nwait 100\npoke 0322 01\n"));
    const std::string frame = player.dir + "/frame.png";
    ChildOptions o;
    o.cwd = player.dir;
    o.headless = false;
    o.timeout_seconds = 150;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"ZOVOROROVU_RUN_FRAMES", "150"},
                 {"ZEPH_DUMP_FRAME", frame},
                 {"ZEPH_DUMP_FRAME_NUM", "90"}};
    o.unset_env = {"WAYLAND_DISPLAY"};
    ChildResult g = run_child(player.argv(exe, rom, {"--script", player.dir + "/script.txt"}), o);
    EXPECT_EQ(g.exit_code, 0) << g.err;
    ASSERT_TRUE(file_exists(frame)) << g.err;
    ASSERT_EQ(picture_size(frame), "426 224");
    const uint32_t room = png_pixel(frame, 213, 20), tilemap = png_pixel(frame, 213, 200);
    ASSERT_NE(room, tilemap) << "the room's tiles and the tilemap's look the same";
    EXPECT_EQ(png_pixel(frame, 20, 200), room) << "the left margin shows the tilemap, not the room";
    EXPECT_EQ(png_pixel(frame, 410, 200), room) << "the right margin shows the tilemap, not the room";
    EXPECT_THAT(g.err, HasSubstr("[snes-hd] mode=")) << "no mode-7 frame reached the HD renderer";
  }

  // The slide menu in a window of its own: Escape opens it, Ctrl+S takes the
  // picture with it.
  {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    PlayerFolder player(work + "/menu");
    ChildOptions o;
    o.cwd = player.dir;
    o.headless = false;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
    o.unset_env = {"WAYLAND_DISPLAY", "ZOVOROROVU_RUN_FRAMES"};
    BackgroundChild c(player.argv(exe, rom), o, player.dir);
    std::string id;
    // The window, and the game's first frame (its report of the room it
    // starts in): the game's keys are read from that frame on.
    ASSERT_TRUE(c.wait_for(
        [&] {
          ChildOptions x;
          x.headless = false;
          ChildResult s = run_child({"xdotool", "search", "--name", "Ardenfall"}, x);
          id = s.out.substr(0, s.out.find('\n'));
          return !id.empty() && c.err().find("[Map Change] Frame ") != std::string::npos;
        },
        90))
        << c.err();
    // The window's picture once two grabs in a row are the same.
    auto settled = [&] {
      std::vector<uint32_t> last, now;
      for (int i = 0; i < 200; ++i) {
        const WindowGeometry g = window_geometry(id);
        std::vector<uint32_t> all;
        if (g.w <= 0 || !display.grab(&all)) return std::vector<uint32_t>();
        now.clear();
        for (int y = std::max(g.y, 0); y < std::min(g.y + g.h, 720); ++y)
          for (int x = std::max(g.x, 0); x < std::min(g.x + g.w, 1280); ++x) now.push_back(all[size_t(y) * 1280 + x]);
        if (!now.empty() && now == last) return now;
        last = now;
        usleep(50000);
      }
      return std::vector<uint32_t>();
    };
    run_ok({"xdotool", "windowfocus", "--sync", id});
    const std::vector<uint32_t> game = settled();
    ASSERT_FALSE(game.empty()) << "the game's picture never settled\n" << c.err();
    run_ok({"xdotool", "key", "--window", id, "Escape"});
    // The menu slid in: the picture changed and came to rest.
    ASSERT_TRUE(c.wait_for(
        [&] {
          const std::vector<uint32_t> now = settled();
          return !now.empty() && now != game;
        },
        30))
        << "Escape changed nothing on the screen\n" << c.err();
    // Its picture (Ctrl+S writes one at most every three seconds).
    std::string shot;
    bool shown = false;
    for (int tries = 0; tries < 3 && !shown && c.running(); ++tries) {
      const std::vector<std::string> before = list_files(player.dir + "/Screenshots", ".png");
      run_ok({"xdotool", "key", "--window", id, "ctrl+s"});
      std::vector<std::string> now;
      if (!c.wait_for([&] { return (now = list_files(player.dir + "/Screenshots", ".png")).size() > before.size(); },
                      10))
        continue;
      for (const std::string& n : now)
        if (std::find(before.begin(), before.end(), n) == before.end()) shot = player.dir + "/Screenshots/" + n;
      const std::string size = picture_size(shot);
      shown = menu_on_game_tab(shot, std::atoi(size.c_str()));
    }
    EXPECT_TRUE(shown) << "no picture of the menu on its Game tab (last: " << shot << ")\n" << c.err();
    c.signal(SIGTERM);
    ChildResult end = c.finish(30);
    EXPECT_EQ(end.exit_code, 0) << end.err;
  }
  if (!HasFailure()) remove_tree(work);
}

}  // namespace
