// The extract buttons through the real launcher window (under Xvfb): the ROM
// runner copied as Brightwick beside our HiROM image stands in for the
// rebuilt game, whose launcher starts ./Brightwick the same way. Each button
// writes the files a direct --export-* run writes (python's SHA-256 of every
// file); the progress modal climbs, completes and closes. The setup build
// offers no export.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

// Every file of a folder with its SHA-256, sorted by name.
std::string digests(const std::string& folder) {
  ChildResult r = run_child({"python3", "-c",
                             "import hashlib,os,sys\nd=sys.argv[1]\n"
                             "for n in sorted(os.listdir(d)):\n"
                             "  print(n, hashlib.sha256(open(os.path.join(d,n),'rb').read()).hexdigest())",
                             folder});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l))
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

struct Folder {
  TempDir dir;
  explicit Folder(const std::string& program) {
    EXPECT_TRUE(copy_file(program, dir.file("Brightwick"), true)) << program;
    EXPECT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
    mkdir(dir.file("Configs").c_str(), 0755);
    EXPECT_TRUE(write_text(dir.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 1\n"));
    EXPECT_TRUE(copy_file(test_rom("zeph_hirom.sfc"), dir.file("zeph_hirom.sfc")));
  }
  ChildOptions options(bool window) const {
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = !window;
    o.timeout_seconds = 240;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"ZEPH_MUSIC_SECONDS", "5"}, {"SDL_AUDIODRIVER", "dummy"},
                 {"PATH", dir.file("no-programs")}};
    return o;
  }
  // The launcher in its window, driven by a UI script.
  ChildResult launcher(const std::string& script) const {
    ChildOptions o = options(true);
    o.set_env.push_back({"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"});
    o.set_env.push_back({"ZEV_SCRIPT", script});
    return run_child({dir.file("Brightwick"), "--launcher"}, o);
  }
};

TEST(ExtractButtons, WriteWhatADirectRunWritesAndTheModalCompletes) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  Folder direct(rom_runner_path()), ui(rom_runner_path());
  const char* kinds[4][2] = {{"maps", "MAPS"}, {"music", "MUSIC"}, {"sfx", "SFX"}, {"spc", "SPC"}};
  for (auto& k : kinds) {
    ChildResult r = run_child({direct.dir.file("Brightwick"), direct.dir.file("zeph_hirom.sfc"),
                               std::string("--export-") + k[0]},
                              direct.options(false));
    ASSERT_EQ(r.exit_code, 0) << k[0] << "\n" << r.err;
  }
  ASSERT_TRUE(write_text(ui.dir.file("Configs/rom.cfg"), ui.dir.file("zeph_hirom.sfc") + "\n"));
  ChildResult r = ui.launcher(
      "until:export-maps=idle;press:extract-maps;until:export-maps=closed;"
      "press:extract-music;press:export-continue;until:export-music=closed;"
      "press:extract-sfx;until:export-sfx=closed;press:extract-spc;until:export-spc=closed;quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
  for (auto& k : kinds) {
    SCOPED_TRACE(k[0]);
    const std::string want = digests(direct.dir.file(std::string("Extract/") + k[1]));
    EXPECT_GE(std::count(want.begin(), want.end(), '\n'), 2) << "the direct run wrote no file: " << want;
    EXPECT_EQ(digests(ui.dir.file(std::string("Extract/") + k[1])), want);
    // The modal's lines: percentages that never fall, then the completion,
    // then the close.
    const std::vector<std::string> shown = lines_starting(r.err, std::string("[export] ") + k[0] + " modal");
    ASSERT_GE(shown.size(), 2u) << r.err;
    EXPECT_EQ(shown[shown.size() - 2], ": 100% complete!");
    EXPECT_EQ(shown.back(), " closed");
    int last = -1;
    for (size_t i = 0; i + 2 < shown.size(); ++i) {
      const int pct = std::atoi(shown[i].c_str() + 2);
      EXPECT_GE(pct, last) << shown[i];
      EXPECT_NE(shown[i].find("% complete..."), std::string::npos) << shown[i];
      last = pct;
    }
  }
}

// An export that fails keeps its dialog open with the failure and the child's
// last line until the player presses OK, and never claims to be complete.
// The rebuilt game's SFX export fails here because Extract/SFX is a file.
TEST(ExtractButtons, AFailedExportStaysSaidUntilThePlayerPressesOk) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  Folder ui(rom_runner_path());
  ASSERT_EQ(mkdir(ui.dir.file("Extract").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(ui.dir.file("Extract/SFX"), "not a folder\n"));
  ASSERT_TRUE(write_text(ui.dir.file("Configs/rom.cfg"), ui.dir.file("zeph_hirom.sfc") + "\n"));
  ChildResult r = ui.launcher("until:export-sfx=idle;press:extract-sfx;press:export-ok;until:export-sfx=closed;quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
  const std::vector<std::string> shown = lines_starting(r.err, "[export] sfx modal");
  ASSERT_GE(shown.size(), 2u) << r.err;
  EXPECT_EQ(shown[shown.size() - 2].rfind(": Export failed (exit status 1). | [SFX Exporter]", 0), 0u)
      << shown[shown.size() - 2];
  EXPECT_EQ(shown.back(), " closed");
  for (const std::string& line : shown) EXPECT_EQ(line.find("complete!"), std::string::npos) << line;
}

// The setup build cannot export: its launcher says so beside the Extract
// buttons (which stay off), so no child is started to fail with a fatal box,
// and no crash report or empty Extract folder is left.
TEST(ExtractButtons, TheSetupBuildSaysItCannotExport) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  Folder ui(brightwick_path());
  ChildResult r = ui.launcher(
      "wait-text:Extracting needs the game's code, which this setup build does not carry: make the "
      "playable game with \"Generate & rebuild\" first.;quit");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(ui.dir.file("Extract")));
  // No child ran: the launcher's own run report is the only one.
  EXPECT_EQ(list_files(ui.dir.path(), ".json"), std::vector<std::string>{"last_run_report.json"});
}

}  // namespace
