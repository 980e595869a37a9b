// The command-line parser and the executable-relative paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_args.h"
#include "host/host_paths.h"
#include "tests/support/test_support.h"

#include "execution/generated_program.h"

// This program plays a rebuilt game when a test says so.
namespace {
// Runs the argument parser on made-up argument lists and the path functions on fixed paths and
// temporary folders, and compares what each returns and leaves behind. The path tests work through
// process-wide state: the APPIMAGE variable stands in for the program's location, and anchoring
// changes the working directory. So each test that sets the variable unsets it at the end, and
// each anchoring call is followed by a chdir back. The flag below adds a third such state, raised
// just around one call in the last test.
bool g_rebuilt = false;
ZovororovuGeneratedRom g_generated_record = {};
}  // namespace
// The flag is read at each call, so one process can act as both kinds of build: null for the setup
// build, a zeroed record for a rebuilt game.
extern "C" const ZovororovuGeneratedRom* zovororovu_generated_rom(void) {
  return g_rebuilt ? &g_generated_record : nullptr;
}

namespace {

struct Parsed {
  std::vector<std::string> storage;  // the parsed vector points into it
  int ok;
  HostArgs args;
  std::vector<std::string> left;  // what stayed in the vector after element 0
};

// Puts "game" in as element 0, ends the vector with a null as main's argv has it, and passes count
// and vector by address so that the parser can take out what it consumes. What is still there from
// element 1 on is copied into left.
Parsed parse(std::vector<std::string> in) {
  Parsed p{};
  p.storage = std::move(in);
  p.storage.insert(p.storage.begin(), "game");
  std::vector<char*> v;
  // The pointers are taken after the insert above, which may move the strings; storage must not
  // change from here until the parser is done.
  for (auto& s : p.storage) v.push_back(s.data());
  v.push_back(nullptr);
  int argc = (int)p.storage.size();
  char** argv = v.data();
  p.ok = zovororovu_host_args_parse(&argc, &argv, &p.args);
  for (int i = 1; i < argc; ++i) p.left.push_back(argv[i]);
  // Taking arguments out has to keep the closing null at the new count.
  EXPECT_EQ(argv[argc], nullptr);
  return p;
}

std::string cwd() {
  char buf[1024];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// The first plain word becomes the ROM and relative paths gain the working directory. A second
// plain word, a lone dash, an empty string and an unknown option are no error here.
TEST(HostArgs, OptionsAndPositionals) {
  Parsed p = parse({"a.sfc", "b.sfc", "--paused", "--expose-coverage-mod", "--coverage-capture=off", "-", "",
                    "--odd", "--framedump", "frames"});
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(std::string(p.args.rom), cwd() + "/a.sfc");
  EXPECT_EQ(std::string(p.args.framedump), cwd() + "/frames");
  EXPECT_EQ(p.args.paused, 1);
  EXPECT_EQ(p.args.expose_coverage_mod, 1);
  EXPECT_EQ(p.args.coverage_capture, 0);
  // Of ten arguments six are consumed: a.sfc, the three switches, and --framedump with its value.
  // The other four keep their order.
  EXPECT_EQ(p.left, (std::vector<std::string>{"b.sfc", "-", "", "--odd"}));
}

// The plain word is consumed even though --rom overrides it, so nothing is left over.
TEST(HostArgs, RomFlagWinsAndLastValueKept) {
  Parsed p = parse({"pos.sfc", "--rom", "/abs/flag.sfc", "--config", "one.ini", "--config", "/etc/two.ini"});
  ASSERT_EQ(p.ok, 1);
  EXPECT_STREQ(p.args.rom, "/abs/flag.sfc");
  EXPECT_STREQ(p.args.config, "/etc/two.ini");
  // -1 means the option was not given, apart from 0 for off.
  EXPECT_EQ(p.args.coverage_capture, -1);
  EXPECT_TRUE(p.left.empty());
}

TEST(HostArgs, FailuresAndHelp) {
  EXPECT_EQ(parse({"--resume-state"}).ok, 0);
  EXPECT_EQ(parse({"--coverage-capture=yes"}).ok, 0);
  EXPECT_EQ(parse({"--launcher", "--no-launcher"}).ok, 0);
  // The launcher pair that fails just above is accepted once -h is there, and the unknown option
  // does not fail the parse either.
  Parsed h = parse({"-h", "--launcher", "--no-launcher", "--bogus"});
  EXPECT_EQ(h.ok, 1);
  EXPECT_EQ(h.args.help, 1);
  EXPECT_EQ(zovororovu_host_args_parse(nullptr, nullptr, nullptr), 0);
}

// Plain words and a lone dash pass; one leftover argument that starts with dashes is enough for 0.
TEST(HostArgs, RejectUnknown) {
  char a0[] = "game", dash[] = "-", plain[] = "x", bad[] = "--nope";
  char* ok[] = {a0, dash, plain, nullptr};
  EXPECT_EQ(zovororovu_host_args_reject_unknown(3, ok, nullptr, nullptr), 1);
  char* ko[] = {a0, plain, bad, nullptr};
  EXPECT_EQ(zovororovu_host_args_reject_unknown(3, ko, nullptr, nullptr), 0);
}

TEST(HostArgs, LongPathStaysAsWritten) {
  // At 1100 characters the name is longer than the 1024-byte path buffers used in this file. The
  // parse still succeeds, and the value comes back whole, without the working directory in front.
  std::string longname(1100, 'x');
  Parsed p = parse({"--script", longname});
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(std::string(p.args.script), longname);
}

TEST(HostPaths, AbsPath) {
  char out[1024];
  EXPECT_EQ(zovororovu_abspath("/a/b", out, sizeof out), 1);
  EXPECT_STREQ(out, "/a/b");
  EXPECT_EQ(zovororovu_abspath("rel/x", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), cwd() + "/rel/x");
  EXPECT_EQ(zovororovu_abspath("", out, sizeof out), 0);
  // "/abc" needs five bytes with its terminator: four are refused, five just fit.
  EXPECT_EQ(zovororovu_abspath("/abc", out, 4), 0);
  EXPECT_EQ(zovororovu_abspath("/abc", out, 5), 1);
}

TEST(HostPaths, AppImageDecidesTheExecutable) {
  // The extension is in capitals to show that the base name drops it in that spelling too.
  setenv("APPIMAGE", "/home/player/Games/Ardenfall.EXE", 1);
  char out[1024];
  EXPECT_EQ(zovororovu_exe_path(out, sizeof out), 1);
  EXPECT_STREQ(out, "/home/player/Games/Ardenfall.EXE");
  EXPECT_EQ(zovororovu_exe_basename(out, sizeof out), 1);
  EXPECT_STREQ(out, "Ardenfall");
  EXPECT_EQ(zovororovu_exe_dir_path("Configs/rom.cfg", out, sizeof out), 1);
  EXPECT_STREQ(out, "/home/player/Games/Configs/rom.cfg");
  // The folder with its slash is 19 characters, so with "x" and the terminator the result needs 21
  // bytes, one more than given.
  EXPECT_EQ(zovororovu_exe_dir_path("x", out, 20), 0);

  // A name that is nothing but the extension is kept, as dropping it would leave an empty name.
  setenv("APPIMAGE", "/opt/.exe", 1);
  EXPECT_EQ(zovororovu_exe_basename(out, sizeof out), 1);
  EXPECT_STREQ(out, ".exe");
  setenv("APPIMAGE", "noslash", 1);
  EXPECT_EQ(zovororovu_exe_dir_path("x", out, sizeof out), 0) << "a path without a folder is unknown";
  unsetenv("APPIMAGE");

  EXPECT_EQ(zovororovu_exe_path(out, sizeof out), 1);
  char self[1024];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator, which is why one byte was held back above.
  self[n] = 0;
  EXPECT_STREQ(out, self);
}

// The record beside a rebuilt game naming the player's folder is outside
// input: only an absolute path of an existing folder, on one line without
// control bytes, is taken; anything else leaves the game in its own folder
// and moves nothing. A sound record moves what the game left beside itself
// there once, the player's own copy of a file staying as it was.
TEST(HostPaths, PlayerFolderRecordIsCheckedAndTheBuildFolderEmptiedOnce) {
  using ardenfall_test::read_text;
  using ardenfall_test::write_text;
  ardenfall_test::TempDir dir;
  const std::string build = dir.file("build"), player = dir.file("player");
  for (const std::string& d : {build, player, build + "/Configs", build + "/saves", player + "/Configs"})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  ASSERT_TRUE(write_text(build + "/Configs/config.ini", "from the build folder"));
  ASSERT_TRUE(write_text(build + "/saves/slot.sav", "the save"));
  ASSERT_TRUE(write_text(player + "/Configs/config.ini", "the player's"));
  ASSERT_TRUE(write_text(dir.file("a-file"), "x"));
  // The program file itself is not created; its path alone makes build the game's folder.
  setenv("APPIMAGE", (build + "/Brightwick").c_str(), 1);
  const std::string home = cwd();
  const std::string record = build + "/player-folder";
  char out[1024];

  const struct {
    const char* name;
    // A std::string, because one row carries a NUL in the middle, where a char pointer would end
    // the text.
    std::string text;
  } kRefused[] = {
      {"relative", "player\n"},
      {"a control byte", player + "\x01\n"},
      {"a NUL and more", player + std::string(1, '\0') + "/etc\n"},
      {"two lines", player + "\n" + player + "\n"},
      {"a file", dir.file("a-file") + "\n"},
      {"missing", dir.file("nowhere") + "\n"},
      {"empty", ""},
      {"huge", "/" + std::string(8192, 'a') + "\n"},
  };
  for (const auto& c : kRefused) {
    ASSERT_TRUE(write_text(record, c.text)) << c.name;
    testing::internal::CaptureStderr();
    // A refused record is not a failure: the call still returns 1 and anchors in the build folder.
    EXPECT_EQ(zovororovu_anchor_to_player_dir(), 1) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cwd(), build) << c.name;
    EXPECT_EQ(err.find("Moved"), std::string::npos) << c.name << ": " << err;
    ASSERT_EQ(zovororovu_player_dir_path("saves", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), build + "/saves") << c.name;
    EXPECT_EQ(read_text(build + "/saves/slot.sav"), "the save") << c.name;
    // Anchoring moved the working directory, so the next row has to start from home again.
    ASSERT_EQ(chdir(home.c_str()), 0);
  }

  ASSERT_TRUE(write_text(record, player + "\n"));
  for (int run = 0; run < 2; ++run) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(zovororovu_anchor_to_player_dir(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cwd(), player);
    // Two files count as moved, the save and the config.ini that lands under another name. The
    // second run finds nothing left to move and must not report it.
    EXPECT_EQ(err.find("Moved 2 of the player's files") != std::string::npos, run == 0) << err;
    ASSERT_EQ(zovororovu_player_dir_path("saves", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), player + "/saves");
    ASSERT_EQ(chdir(home.c_str()), 0);
  }
  EXPECT_EQ(read_text(player + "/saves/slot.sav"), "the save");
  EXPECT_EQ(read_text(player + "/Configs/config.ini"), "the player's");
  // The name was taken in the player's folder, so the build's copy arrives beside it with a suffix
  // and neither text is lost.
  EXPECT_EQ(read_text(player + "/Configs/config.ini.from-build"), "from the build folder");
  // The subfolders go too once they are empty.
  EXPECT_FALSE(ardenfall_test::file_exists(build + "/saves"));
  EXPECT_FALSE(ardenfall_test::file_exists(build + "/Configs"));
  unsetenv("APPIMAGE");
}

// A rebuilt game in a CMake build folder without a usable record (built by
// hand with cmake) keeps no player file in the build folder: it takes the
// setup build's folder of the source tree its cache names, made when
// missing, and moves what an older game left beside itself there. The
// setup build, and a rebuilt game outside a build folder, keep their own
// folder; a cache naming no usable folder changes nothing.
TEST(HostPaths, ARebuiltGameWithoutARecordUsesTheSetupBuildsFolder) {
  using ardenfall_test::file_exists;
  using ardenfall_test::read_text;
  using ardenfall_test::write_text;
  ardenfall_test::TempDir dir;
  const std::string tree = dir.file("tree"), build = tree + "/build", setup = tree + "/build-setup";
  for (const std::string& d : {tree, build, build + "/saves"}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  ASSERT_TRUE(write_text(build + "/saves/slot.sav", "the save"));
  setenv("APPIMAGE", (build + "/Brightwick").c_str(), 1);
  const std::string home = cwd();
  const std::string cache = build + "/CMakeCache.txt";
  // Raises the flag for one anchoring call, hands back the folder it ended in and returns to home;
  // the caller gets the error output through err.
  auto anchored = [&](bool rebuilt, std::string* err) {
    g_rebuilt = rebuilt;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zovororovu_anchor_to_player_dir(), 1);
    *err = testing::internal::GetCapturedStderr();
    g_rebuilt = false;
    // Read before the chdir below, which would hide where the call went.
    const std::string at = cwd();
    EXPECT_EQ(chdir(home.c_str()), 0);
    return at;
  };
  std::string err;

  const struct {
    const char* name;
    std::string text;
  } kNoTree[] = {
      {"no cache", ""},
      {"relative", "CMAKE_HOME_DIRECTORY:INTERNAL=tree\n"},
      {"a control byte", "CMAKE_HOME_DIRECTORY:INTERNAL=" + tree + "\x1b\n"},
      {"a NUL", "CMAKE_HOME_DIRECTORY:INTERNAL=" + tree + std::string(1, '\0') + "/x\n"},
      {"missing", "CMAKE_HOME_DIRECTORY:INTERNAL=" + dir.file("nowhere") + "\n"},
      {"another key", "CMAKE_HOME_DIRECTORY_X:INTERNAL=" + tree + "\n"},
  };
  for (const auto& c : kNoTree) {
    // Only the first row has an empty text; it stands for a cache file that does not exist, so the
    // file is removed instead of written.
    if (*c.name == 'n' && c.text.empty())
      unlink(cache.c_str());
    else
      ASSERT_TRUE(write_text(cache, "# This is the CMakeCache file.\n" + c.text)) << c.name;
    EXPECT_EQ(anchored(true, &err), build) << c.name << ": " << err;
    // A refused cache must not create the setup folder as a side effect.
    EXPECT_FALSE(file_exists(setup)) << c.name;
  }

  // The line ends in a carriage return and a newline, and the path must still be found without the
  // return, unlike the escape byte refused above.
  ASSERT_TRUE(write_text(cache, "# This is the CMakeCache file.\nCMAKE_HOME_DIRECTORY:INTERNAL=" + tree + "\r\n"));
  // The same valid cache with the flag down changes nothing, so the kind of build decides here.
  EXPECT_EQ(anchored(false, &err), build) << "the setup build keeps its own folder: " << err;
  EXPECT_FALSE(file_exists(setup));

  ASSERT_TRUE(write_text(build + "/player-folder", "relative\n"));
  for (int run = 0; run < 2; ++run) {
    // The test never makes this folder, so ending up in it shows that the first call created it.
    EXPECT_EQ(anchored(true, &err), setup) << err;
    EXPECT_NE(err.find("the player's folder is the setup build's"), std::string::npos) << err;
    EXPECT_EQ(err.find("Moved 1 of the player's files") != std::string::npos, run == 0) << err;
    char out[1024];
    ASSERT_EQ(zovororovu_player_dir_path("saves", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), setup + "/saves");
    // A bad record, then none at all: the same folder.
    unlink((build + "/player-folder").c_str());
  }
  EXPECT_EQ(read_text(setup + "/saves/slot.sav"), "the save");
  EXPECT_FALSE(file_exists(build + "/saves"));
  unsetenv("APPIMAGE");
}

}  // namespace
