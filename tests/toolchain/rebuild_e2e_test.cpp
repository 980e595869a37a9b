// "Generate & rebuild" from start to play, in a copy of the tracked tree
// (empty src/gen) with this build's setup build in a folder of it: the
// wizard picks HelloWorld.sfc of the outside test data through a fake
// zenity and presses "Generate & rebuild…"; our generator writes src/gen,
// cmake builds a real build/Brightwick, the setup build relaunches into it,
// and its launcher (with the ROM chosen) plays the ROM through the main loop
// for N frames, dumping frames N-29..N as BMP files that must match the
// ROM's reference screen by the test data's rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/rom_harness.h"
#include "tests/support/reference_screen.h"
#include "tests/toolchain/rebuild_fixture.h"

using namespace ardenfall_test;
using namespace rebuild_test;
using testing::HasSubstr;

namespace {

constexpr const char* kPlay = "click:887,778";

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
  // The player's settings for the rebuilt game: no widescreen columns.
  run_child({"mkdir", "-p", tree.path("build/Configs"), work + "/frames"});
  ASSERT_TRUE(write_text(tree.path("build/Configs/config.ini"), "[Graphics]\nWidescreen = 0\n"));

  std::vector<std::pair<std::string, std::string>> env = {
      {"ZOVOROROVU_RUN_FRAMES", std::to_string(n)},
      {"ZOVOROROVU_FRAME_BMP_DIR", work + "/frames"},
      {"ZOVOROROVU_FRAME_BMP_START", std::to_string(n - 29)},
      {"ZOVOROROVU_FRAME_BMP_END", std::to_string(n)},
      {"ZOVOROROVU_FRAME_BMP_STEP", "1"},
      // The build shares the machine with the other tests running beside it.
      {"CMAKE_BUILD_PARALLEL_LEVEL", "2"},
  };
  // The compiler cache of this build (the run's HOME is a fresh folder).
  ChildResult cache = run_child({"ccache", "--get-config", "cache_dir"});
  if (cache.exit_code == 0 && !trim(cache.out).empty()) env.push_back({"CCACHE_DIR", trim(cache.out)});
  auto shot = [&](const char* name) { return work + "/" + name; };
  // Each step's picture is taken in a frame that shows that step's job.
  const std::string script = std::string("wait:5;shot:") + shot("wizard.png") + ";" + kBrowseRom + ";wait:5;" +
                             kGenerate + ";wait-job:generate;shot:" + shot("generate.png") +
                             ";wait-job:rebuild;shot:" + shot("build.png") + ";wait-ready;wait:20;shot:" +
                             shot("rebuilt.png") + ";" + kPlay + ";wait:30";
  ChildResult r = tree.run_setup(script, std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin", env, 1500);

  // The wizard, the progress modal in both steps, the rebuilt launcher.
  for (const char* s : {"wizard.png", "generate.png", "build.png", "rebuilt.png"})
    ASSERT_TRUE(file_exists(shot(s))) << s << " was not taken\n" << r.err;
  EXPECT_GT(picture_difference(shot("wizard.png"), shot("generate.png")), 1000);
  EXPECT_GT(picture_difference(shot("generate.png"), shot("build.png")), 100) << "the two steps look the same";
  EXPECT_GT(picture_difference(shot("build.png"), shot("rebuilt.png")), 1000);
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: ==== zovororovu generate ===="));
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: ==== cmake --build ===="));
  EXPECT_TRUE(file_exists(tree.path("src/gen/dispatch_v2.c")));
  ASSERT_TRUE(file_exists(tree.path("build/Brightwick"))) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: relaunching " + tree.path("build/Brightwick")));
  // The rebuilt launcher had the ROM chosen: PLAY handed it to the game.
  EXPECT_THAT(r.err, HasSubstr("launcher: action=0 rom=" + rom));
  // A program other than the game's runs as a content variant.
  EXPECT_THAT(r.err, HasSubstr("content variant: HelloWorld"));

  // PLAY: the main loop runs the ROM for N frames and dumps the last 30.
  std::vector<std::string> problems;
  if (r.exit_code != 0) problems.push_back("exit status " + std::to_string(r.exit_code));
  for (int f = n - 29; f <= n; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.bmp", f);
    int bw = 0, bh = 0;
    std::vector<uint32_t> px;
    if (!load_png(work + "/frames/" + name, &bw, &bh, &px)) {
      problems.push_back(std::string(name) + " missing");
      continue;
    }
    if (bw != 256 || bh != 224)
      problems.push_back(std::string(name) + " is " + std::to_string(bw) + "x" + std::to_string(bh));
    else if (!matches_reference(px.data(), ref, nullptr))
      problems.push_back(std::string(name) + " does not match " + png);
  }
  std::string summary;
  for (const std::string& p : problems) summary += "\n  " + p;
  ASSERT_TRUE(problems.empty()) << "PLAY did not run the ROM to its reference screen:" << summary << "\n" << r.err;
  remove_tree(work);
}

}  // namespace
