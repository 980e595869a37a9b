// "Generate & rebuild" from start to play, in a copy of the tracked tree
// (empty src/gen) with this build's setup build in a folder of it: the
// wizard picks HelloWorld.sfc of the outside test data through a fake
// zenity and presses "Generate & rebuild…"; our generator writes src/gen,
// cmake builds a real build/Brightwick, the setup build relaunches into it,
// and its launcher (with the ROM chosen) plays the ROM through the main loop
// for N frames, dumping frames N-29..N as BMP files that must match the
// ROM's reference screen by the test data's rule. The rebuilt game keeps the
// player's files in the setup build's folder: the settings made there reach
// it, the files an older rebuilt game left in build/ move there, and after
// `rm -rf build` a second rebuild finds the player's save and settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/game/rom_harness.h"
#include "tests/support/rebuild_cache.h"
#include "tests/support/reference_screen.h"
#include "tests/toolchain/rebuild_fixture.h"

using namespace ardenfall_test;
using namespace rebuild_test;
using testing::HasSubstr;

namespace {

constexpr const char* kPlay = "click-item:PLAY";

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The frame at which the in-process harness first has 30 matching frames in a
// row for the ROM (generic frame driver), or -1.
int harness_match_frame(const std::string& rom, const std::vector<uint32_t>& ref) {
  std::vector<uint8_t> image = read_file(rom);
  rom_harness::Machine m;
  if (image.empty() || !m.load(image, "HelloWorld")) return -1;
  int run = 0;
  for (int frame = 1; frame <= kReferenceMaxFrames; ++frame) {
    m.frame(0);
    run = matches_reference(m.pixels.data(), ref, nullptr) ? run + 1 : 0;
    if (run >= kReferenceMatchRun) return frame;
  }
  return -1;
}

// The tracked files of the source tree, copied (git's own list).
bool copy_tracked_tree(const std::string& to, std::string* why) {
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
                             "    if not name: continue\n"
                             "    n = name.decode()\n"
                             "    s = os.path.join(src, n)\n"
                             "    if not os.path.isfile(s): continue\n"
                             "    d = os.path.join(dst, n)\n"
                             "    os.makedirs(os.path.dirname(d), exist_ok=True)\n"
                             "    shutil.copy2(s, d)\n",
                             source_dir(), to},
                            o);
  if (c.exit_code != 0) {
    *why = "copying the tree failed: " + c.err;
    return false;
  }
  return true;
}

// The step headings of the rebuild log, in their order.
std::vector<std::string> log_headings(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("==== ", 0) == 0) out.push_back(line);
  return out;
}

// Problems with frames first..last of `dir` against the reference screen.
std::vector<std::string> frame_problems(const std::string& dir, int first, int last, const std::vector<uint32_t>& ref,
                                        const std::string& png) {
  std::vector<std::string> problems;
  for (int f = first; f <= last; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.bmp", f);
    int bw = 0, bh = 0;
    std::vector<uint32_t> px;
    if (!load_png(dir + "/" + name, &bw, &bh, &px)) {
      problems.push_back(std::string(name) + " missing");
      continue;
    }
    if (bw != 256 || bh != 224)
      problems.push_back(std::string(name) + " is " + std::to_string(bw) + "x" + std::to_string(bh));
    else if (!matches_reference(px.data(), ref, nullptr))
      problems.push_back(std::string(name) + " does not match " + png);
  }
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "\n  " + l;
  return s;
}

// Paths of the regular files under `dir` whose name is `name`.
std::vector<std::string> find_named(const std::string& dir, const std::string& name) {
  ChildResult r = run_child({"find", dir, "-type", "f", "-name", name});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

TEST(RebuildEndToEnd, WizardGeneratesRebuildsRelaunchesAndPlays) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "this run needs an X display: run the tests under xvfb-run";
  const std::string roms = testdata_dir() + "/roms";
  std::string rom, png;
  for (const ReferenceRom& r : reference_roms(roms)) {
    if (lower_text(r.name) != "helloworld") continue;
    rom = r.rom;
    png = r.png;
  }
  ASSERT_FALSE(rom.empty()) << "no HelloWorld.sfc in " << roms << ": set ARDENFALL_TESTDATA";
  ASSERT_FALSE(png.empty()) << "no HelloWorld.png beside " << rom;
  int w = 0, h = 0;
  std::vector<uint32_t> ref;
  ASSERT_TRUE(load_png(png, &w, &h, &ref)) << png;
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  const int met = harness_match_frame(rom, ref);
  ASSERT_GT(met, 0) << "the in-process harness never reaches the reference screen";
  const int n = met + 60;

  // The copy's paths are hashed relative to its build folder, as the
  // build's own are: the compiler cache serves the rebuild.
  const std::string work = binary_dir() + "/rebuild_e2e";
  remove_tree(work);
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  SetupTree tree(work + "/tree");
  std::string why;
  ASSERT_TRUE(copy_tracked_tree(tree.root(), &why)) << why;
  ASSERT_EQ(list_files(tree.path("src/gen")), std::vector<std::string>{"CMakeLists.txt"}) << "src/gen is not empty";
  tree.install_setup_build(rom);
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(tree.path("build-setup").c_str(), real));
  const std::string player = real;
  // The player's settings, made for the setup build: no widescreen columns,
  // and a state saved at every exit and loaded at every start.
  run_child({"mkdir", "-p", tree.path("build-setup/Configs"), tree.path("build/saves"), tree.path("build/Configs")});
  ASSERT_TRUE(write_text(tree.path("build-setup/Configs/config.local.ini"),
                         "[Graphics]\nWidescreen = 0\n[General]\nAutosave = 1\n"));
  // What an older rebuilt game left in the build folder.
  ASSERT_TRUE(write_text(tree.path("build/saves/old-game.sav"), "the player's old save"));
  ASSERT_TRUE(write_text(tree.path("build/Configs/config.ini"), "[Graphics]\nWidescreen = 1\n"));

  std::vector<std::pair<std::string, std::string>> env = {
      {"ZOVOROROVU_RUN_FRAMES", std::to_string(n)},
      {"ZOVOROROVU_FRAME_BMP_START", std::to_string(n - 29)},
      {"ZOVOROROVU_FRAME_BMP_END", std::to_string(n)},
      {"ZOVOROROVU_FRAME_BMP_STEP", "1"},
      // The build shares the machine with the other tests running beside it.
      {"CMAKE_BUILD_PARALLEL_LEVEL", "2"},
  };
  // The compiler cache of this build (the run's HOME is a fresh folder).
  const RebuildCache cache = rebuild_compiler_cache();
  env.insert(env.end(), cache.set_env.begin(), cache.set_env.end());
  auto shot = [&](const char* name) { return work + "/" + name; };
  // Each step's picture is taken in a frame that shows that step's job.
  const std::string script = std::string("wait-item:Browse ROM;shot:") + shot("wizard.png") + ";" + kBrowseRom + ";" +
                             kGenerate + ";wait-job:generate;shot:" + shot("generate.png") +
                             ";wait-job:rebuild;shot:" + shot("build.png") + ";wait-ready;wait-text:PLAY;shot:" +
                             shot("rebuilt.png") + ";" + kPlay + ";wait-close";
  const std::string tools = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  // ---- the first rebuild ----
  run_child({"mkdir", "-p", work + "/frames1", work + "/frames2"});
  std::vector<std::pair<std::string, std::string>> env1 = env;
  env1.push_back({"ZOVOROROVU_FRAME_BMP_DIR", work + "/frames1"});
  ChildResult r = tree.run_setup(script, tools, env1, 1500, cache.unset_env);

  // The wizard, the progress modal in both steps, the rebuilt launcher.
  for (const char* s : {"wizard.png", "generate.png", "build.png", "rebuilt.png"})
    ASSERT_TRUE(file_exists(shot(s))) << s << " was not taken\n" << r.err;
  EXPECT_GT(picture_difference(shot("wizard.png"), shot("generate.png")), 1000);
  EXPECT_GT(picture_difference(shot("generate.png"), shot("build.png")), 100) << "the two steps look the same";
  EXPECT_GT(picture_difference(shot("build.png"), shot("rebuilt.png")), 1000);
  // Each step in its turn, from the log's headings.
  const std::vector<std::string> steps = {"==== zovororovu generate ====", "==== cmake configure ====",
                                          "==== cmake --build ===="};
  EXPECT_EQ(log_headings(read_text(tree.path("build/zovororovu_rebuild.log"))), steps) << r.err;
  EXPECT_TRUE(file_exists(tree.path("src/gen/dispatch_v2.c")));
  ASSERT_TRUE(file_exists(tree.path("build/Brightwick"))) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: relaunching " + tree.path("build/Brightwick")));
  // The rebuilt launcher had the ROM chosen: PLAY handed it to the game.
  EXPECT_THAT(r.err, HasSubstr("launcher: action=0 rom=" + rom));
  // A program other than the game's runs as a content variant.
  EXPECT_THAT(r.err, HasSubstr("content variant: HelloWorld"));

  // The rebuilt game took the setup build's folder, moved the older game's
  // files there once (the player's own settings stay; the other copy is
  // kept beside them) and left none of the player's in build/.
  EXPECT_EQ(trim(read_text(tree.path("build/player-folder"))), player);
  EXPECT_THAT(r.err, HasSubstr("[Launcher] Config/saves anchored to '" + player + "/'."));
  EXPECT_THAT(r.err, HasSubstr("[Launcher] Moved 2 of the player's files from '" + tree.path("build/") +
                               "' to the player's folder '" + player + "'."));
  EXPECT_EQ(read_text(tree.path("build-setup/saves/old-game.sav")), "the player's old save");
  EXPECT_EQ(read_text(tree.path("build-setup/Configs/config.ini.from-build")), "[Graphics]\nWidescreen = 1\n");
  for (const char* gone : {"build/Configs", "build/saves", "build/Extract", "build/mods/preloaded", "build/soundtracks",
                          "build/rom.cfg", "build/disc.cfg", "build/bios.cfg"})
    EXPECT_FALSE(file_exists(tree.path(gone))) << gone << " is in the build folder:\n"
                                               << run_child({"find", tree.path(gone), "-ls"}).out << r.err;
  // PLAY: the main loop ran the ROM for N frames at the player's settings
  // (256 wide: no widescreen) and saved its state at the end.
  std::vector<std::string> problems = frame_problems(work + "/frames1", n - 29, n, ref, png);
  if (r.exit_code != 0) problems.push_back("exit status " + std::to_string(r.exit_code));
  ASSERT_TRUE(problems.empty()) << "PLAY did not run the ROM to its reference screen:" << joined(problems) << "\n"
                                << r.err;
  std::vector<std::string> saved = find_named(tree.path("build-setup/saves"), "save0.sav");
  ASSERT_EQ(saved.size(), 1u) << "the state saved at the end is not in the player's folder\n" << r.out;
  const std::vector<uint8_t> state = read_file(saved[0]);

  // ---- a routine `rm -rf build`, and a second rebuild ----
  ASSERT_TRUE(remove_tree(tree.path("build")));
  std::vector<std::pair<std::string, std::string>> env2 = env;
  env2.push_back({"ZOVOROROVU_FRAME_BMP_DIR", work + "/frames2"});
  ChildResult again = tree.run_setup(script, tools, env2, 1500, cache.unset_env);
  ASSERT_TRUE(file_exists(tree.path("build/Brightwick"))) << again.err;
  EXPECT_EQ(log_headings(read_text(tree.path("build/zovororovu_rebuild.log"))), steps) << again.err;
  EXPECT_THAT(again.err, HasSubstr("[Launcher] Config/saves anchored to '" + player + "/'."));
  // The save of the first game, found and loaded at the start (then written
  // again at the end).
  const std::string slot = saved[0].substr(player.size() + 1);
  EXPECT_THAT(again.out, HasSubstr("*** Loading slot 0: " + slot)) << again.out;
  EXPECT_THAT(again.out, testing::Not(HasSubstr("*** Loading slot 0 failed"))) << again.out;
  EXPECT_FALSE(state.empty());
  problems = frame_problems(work + "/frames2", n - 29, n, ref, png);
  if (again.exit_code != 0) problems.push_back("exit status " + std::to_string(again.exit_code));
  ASSERT_TRUE(problems.empty()) << "the second game did not reach the reference screen:" << joined(problems) << "\n"
                                << again.err;
  remove_tree(work);
}

}  // namespace
