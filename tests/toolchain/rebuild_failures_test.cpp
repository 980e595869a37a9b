// "Generate & rebuild" going wrong, through the real setup launcher over a
// small project tree (our generator, a fixture CMake project whose
// Brightwick is linked aside and published like the real one): no compiler,
// a corrupt download, a full disk, a failed first configure. Each shows its
// message in the wizard; a rebuilt Brightwick from before stays as it was and
// still runs; the setup build still starts. A good rebuild relaunches into
// the fixture with rom.cfg written and the UI script carried over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "tests/toolchain/rebuild_fixture.h"

using namespace ardenfall_test;
using namespace rebuild_test;
using testing::HasSubstr;

namespace {

// The two answers of the stop question in the progress window.
constexpr const char* kStopBuilding = "press:Stop building";
constexpr const char* kKeepBuilding = "press:Keep building";

const char kFixtureCmake[] =
    "cmake_minimum_required(VERSION 3.20)\n"
    "project(Fixture C)\n"
    "if(EXISTS ${CMAKE_SOURCE_DIR}/fail_configure)\n"
    "  message(FATAL_ERROR \"the fixture refuses to configure\")\n"
    "endif()\n"
    "add_executable(Brightwick main.c)\n"
    "target_include_directories(Brightwick PRIVATE ${CMAKE_SOURCE_DIR})\n"
    "set_target_properties(Brightwick PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/.link)\n"
    "add_custom_command(TARGET Brightwick POST_BUILD\n"
    "  COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:Brightwick> -DTO=${CMAKE_BINARY_DIR}/Brightwick\n"
    "          -P ${CMAKE_SOURCE_DIR}/cmake/publish_file.cmake VERBATIM)\n"
    "add_custom_target(slow_step COMMAND sh ${CMAKE_SOURCE_DIR}/slow_step.sh USES_TERMINAL VERBATIM)\n"
    "add_dependencies(Brightwick slow_step)\n";

// A build step that does nothing unless `slow` exists; then it says it
// waits (on the launcher's status line), leaves its pid, sends SIGTERM to
// the setup launcher above it when `term_launcher` exists, and waits for
// `release` (a minute at most).
const char kSlowStep[] =
    "d=$(dirname \"$(readlink -f \"$0\")\")\n"
    "[ -e \"$d/slow\" ] || exit 0\n"
    "echo $$ > \"$d/step.pid\"\n"
    "echo 'slow step: waiting'\n"
    "if [ -e \"$d/term_launcher\" ]; then\n"
    "  exe=$(readlink -f \"$d/build-setup/Brightwick\")\n"
    "  p=$$\n"
    "  while [ \"$p\" -gt 1 ]; do\n"
    "    if [ \"$(readlink -f /proc/$p/exe)\" = \"$exe\" ]; then kill -TERM \"$p\"; break; fi\n"
    "    p=$(cut -d' ' -f4 /proc/$p/stat)\n"
    "  done\n"
    "fi\n"
    "i=0\n"
    "while [ ! -e \"$d/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
    "[ -e \"$d/release\" ]\n";

const char kFixtureMain[] =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <unistd.h>\n"
    "#include \"size.h\"\n"
    "volatile const char pad[PAD_BYTES] = {1};\n"
    "int main(int argc, char** argv) {\n"
    "  char cwd[1024];\n"
    "  printf(\"rebuilt fixture:\");\n"
    "  for (int i = 1; i < argc; ++i) printf(\" %s\", argv[i]);\n"
    "  const char* s = getenv(\"ZEV_SCRIPT\");\n"
    "  printf(\"\\ncwd=%s\\nscript=%s\\n\", getcwd(cwd, sizeof cwd) ? cwd : \"?\", s ? s : \"\");\n"
    "  return pad[0] == 1 ? 0 : 3;\n"
    "}\n";

class Failures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(file_exists(binary_dir() + "/assets/fonts/LatoLatin-Regular.ttf")) << "the build's fonts are missing";
    std::string root = tree_.root();
    run_child({"mkdir", "-p", root + "/zovororovu", root + "/vantra", root + "/cmake"});
    ASSERT_TRUE(copy_file(source_dir() + "/zovororovu/zovororovu_cli.py", root + "/zovororovu/zovororovu_cli.py", true));
    ASSERT_TRUE(copy_file(source_dir() + "/cmake/publish_file.cmake", root + "/cmake/publish_file.cmake"));
    ASSERT_TRUE(write_text(root + "/vantra/bank00.cfg", "mode = floor\n"));
    ASSERT_TRUE(write_text(root + "/CMakeLists.txt", kFixtureCmake));
    ASSERT_TRUE(write_text(root + "/main.c", kFixtureMain));
    ASSERT_TRUE(write_text(root + "/slow_step.sh", kSlowStep));
    set_pad(1);
    rom_ = dir_.file("game.sfc");
    ASSERT_TRUE(copy_file(test_rom("host_fixture.sfc"), rom_)) << "missing test ROM host_fixture.sfc";
    tree_.install_setup_build(rom_);
    system_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  }
  void TearDown() override {
    if (mounted_) umount2(tree_.path("build").c_str(), MNT_DETACH);
  }
  void set_pad(long bytes) { ASSERT_TRUE(write_text(tree_.path("size.h"), "#define PAD_BYTES " + std::to_string(bytes) + "\n")); }
  std::string shot(const std::string& name) const { return dir_.file(name); }
  // A first good rebuild, then a changed game whose build waits in the
  // slow step: the sha256 of the first game.
  std::string first_game_then_slow_step() {
    ChildResult r = tree_.run_setup(generate_script("quit"), system_path_);
    EXPECT_THAT(r.out, HasSubstr("rebuilt fixture: --launcher\n")) << r.err;
    set_pad(2);
    EXPECT_TRUE(write_text(tree_.path("slow"), "x\n"));
    return sha256_of(tree_.path("build/Brightwick"));
  }
  // The slow step ran and is gone with the stop.
  void expect_step_stopped() {
    std::string pid = read_text(tree_.path("step.pid"));
    ASSERT_FALSE(pid.empty()) << "the slow step never ran";
    // Gone, or a zombie nobody has reaped yet; a stopped step may take a
    // moment to end after the launcher.
    auto running = [&] {
      std::string stat = read_text("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
      size_t paren = stat.rfind(')');
      return !stat.empty() && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    };
    for (int i = 0; i < 500 && running(); ++i) usleep(10000);
    EXPECT_FALSE(running()) << "the build step " << pid << " still runs after the stop";
  }
  // Picks the ROM and presses Generate; the progress window is shot as the
  // generator runs, and the rest of the script runs once the job is over
  // (wait-ready holds while it runs).
  std::string generate_script(const std::string& after) const {
    return std::string(kBrowseRom) + ";" + kGenerate + ";wait-job:generate;shot:" + shot("progress.png") +
           ";wait-ready;" + after;
  }
  // The fixture Brightwick runs and says so.
  void expect_fixture_runs(const std::string& why) {
    ChildResult r = run_child({tree_.path("build/Brightwick")});
    EXPECT_EQ(r.exit_code, 0) << why << "\n" << r.err;
    EXPECT_THAT(r.out, HasSubstr("rebuilt fixture:")) << why;
  }
  // The setup build still starts (and quits when asked).
  void expect_setup_starts() {
    ChildResult r = tree_.run_setup("wait:2;quit", system_path_, {{"ZOVOROROVU_NO_HANDOFF", "1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, testing::Not(HasSubstr("rebuilt fixture"))) << "the setup build handed over";
    EXPECT_THAT(r.err, HasSubstr("[dbg] script: 2 commands"));
  }
  TempDir dir_;
  SetupTree tree_{dir_.file("tree")};
  std::string rom_, system_path_;
  bool mounted_ = false;
};

TEST_F(Failures, NoCompilerAndNoNetwork) {
  std::string tools = tool_folder(dir_.file("nocc"), {"cmake", "python3", "sh", "curl", "tar", "unzip", "rm", "find",
                                                      "touch", "mkdir", "ninja"});
  ChildResult r = tree_.run_setup("wait-item:Next;shot:" + shot("toolchain.png") + ";" + kToolchainNext +
                                      ";wait-text:Toolchain download failed;wait-ready;wait-text:Toolchain download "
                                      "failed;shot:" + shot("offline.png") + ";quit",
                                  tools);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: build tools not ready: No C compiler found (toolchain pack incomplete?)."));
  // The download is tried and fails with its hint; the zip route stays.
  EXPECT_THAT(r.err, HasSubstr("[launcher] setup job failed: Toolchain download failed (curl exit 7). Check your "
                               "network, or pick a cmake-clang-v1 zip you downloaded."));
  EXPECT_GT(picture_difference(shot("toolchain.png"), shot("offline.png")), 1000) << "the message is not on screen";
  EXPECT_FALSE(file_exists(tree_.path("build/Brightwick")));
  expect_setup_starts();
}

TEST_F(Failures, CorruptDownloadIsNotInstalled) {
  TempDir www;
  toolchain_test::make_pack(www.file("src/cmake-clang-v1"));
  ASSERT_TRUE(toolchain_test::zip_folder(www.file("src"), www.file("pack.zip"), ""));
  toolchain_test::publish_release(www.file("site"), www.file("pack.zip"), std::string(64, 'f'));
  toolchain_test::FakeServer server(www.file("site"));
  ASSERT_GT(server.port(), 0);
  std::string tools = tool_folder(dir_.file("nocmake"), {"python3", "sh", "cc", "curl", "tar", "unzip", "rm", "find",
                                                         "touch", "mkdir"});
  ChildResult r = tree_.run_setup(std::string(kToolchainNext) +
                                      ";wait-text:The downloaded toolchain does not match;wait-ready;wait-text:The "
                                      "downloaded toolchain does not match;shot:" + shot("corrupt.png") + ";quit",
                                  tools, {{"DUNMARK_RELEASE_SITE", server.url()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[launcher] setup job failed: The downloaded toolchain does not match the release's "
                               "SHA-256; it was not installed."));
  EXPECT_FALSE(file_exists(tree_.path("toolchain-cache/latest/bin/cmake")));
  EXPECT_FALSE(file_exists(tree_.path("toolchain-cache/dl/cmake-clang-v1-linux-x64.zip")));
  expect_setup_starts();
}

TEST_F(Failures, FailedFirstConfigureThenAGoodOneRelaunches) {
  ASSERT_TRUE(write_text(tree_.path("fail_configure"), "x\n"));
  ChildResult r = tree_.run_setup(
      generate_script("wait-text:cmake configure failed;shot:" + shot("failed.png") + ";quit"), system_path_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[launcher] setup job failed: cmake configure failed (exit 1)."));
  EXPECT_THAT(r.err, HasSubstr("the fixture refuses to configure"));
  EXPECT_TRUE(file_exists(tree_.path("build/CMakeCache.txt")));
  EXPECT_FALSE(file_exists(tree_.path("build/build.ninja")));
  EXPECT_GT(picture_difference(shot("progress.png"), shot("failed.png")), 1000);
  expect_setup_starts();

  // Mended: the next Generate configures again (the cache alone is not a
  // build system), builds, and relaunches into the fixture.
  ASSERT_EQ(unlink(tree_.path("fail_configure").c_str()), 0);
  r = tree_.run_setup(generate_script("quit"), system_path_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: relaunching " + tree_.path("build/Brightwick")));
  EXPECT_THAT(r.out, HasSubstr("rebuilt fixture: --launcher\n"));
  // The script goes on where it stopped: the commands after the job.
  EXPECT_THAT(r.out, HasSubstr("script=wait-ready;quit\n"));
  // rom.cfg where the setup build ran; the rebuilt game shares that folder
  // (named in build/player-folder) and finds the ROM there, so no sidecar
  // goes into the build folder.
  EXPECT_EQ(read_text(tree_.path("build-setup/rom.cfg")), rom_ + "\n");
  char setup_dir[PATH_MAX];
  ASSERT_TRUE(realpath(tree_.path("build-setup").c_str(), setup_dir));
  EXPECT_EQ(read_text(tree_.path("build/player-folder")), std::string(setup_dir) + "\n");
  EXPECT_FALSE(file_exists(tree_.path("build/disc.cfg")));
  EXPECT_TRUE(file_exists(tree_.path("src/gen/dispatch_v2.c")));
  expect_fixture_runs("after the rebuild");
  // The setup build now hands over to it at once.
  r = tree_.run_setup("quit", system_path_);
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: this is the setup build; the rebuilt game is " +
                               tree_.path("build/Brightwick")));
  EXPECT_THAT(r.out, HasSubstr("cwd=" + tree_.root() + "\n"));
  // A setup build newer than the rebuilt game (updated, not rebuilt yet)
  // says so and keeps its own launcher.
  struct stat st;
  ASSERT_EQ(stat(tree_.path("build/Brightwick").c_str(), &st), 0);
  struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree_.path("build-setup/Brightwick").c_str(), times, 0), 0);
  r = tree_.run_setup("wait:2;quit", system_path_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(tree_.path("build-setup/Brightwick") + " is newer than the rebuilt game in build/"));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("rebuilt fixture")));
  expect_setup_starts();
}

TEST_F(Failures, FullDiskKeepsThePreviousGame) {
  ASSERT_EQ(mkdir(tree_.path("build").c_str(), 0755), 0);
  if (mount("tmpfs", tree_.path("build").c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "mounting a small tmpfs for the build folder was refused (" << std::strerror(errno)
                 << "): the full-disk case needs it";
  mounted_ = true;
  ChildResult r = tree_.run_setup(generate_script("quit"), system_path_);
  ASSERT_THAT(r.out, HasSubstr("rebuilt fixture: --launcher\n")) << r.err;
  const std::string before = sha256_of(tree_.path("build/Brightwick"));
  ASSERT_EQ(before.size(), 64u);

  // Three MiB of data: the object still fits, the linked program does not.
  set_pad(3L << 20);
  r = tree_.run_setup(generate_script("wait-text:cmake --build failed;shot:" + shot("full.png") + ";quit"),
                      system_path_, {{"ZOVOROROVU_NO_HANDOFF", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[launcher] setup job failed: cmake --build failed (exit 1)."));
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  EXPECT_EQ(sha256_of(tree_.path("build/Brightwick")), before) << "a failed build changed the game";
  EXPECT_FALSE(file_exists(tree_.path("build/Brightwick.tmp")));
  expect_fixture_runs("after the failed build");
  expect_setup_starts();
}

// A close during the build asks; "Keep building" goes on to the relaunch,
// "Stop building" stops the generator and cmake, keeps the previous game
// byte for byte and never starts a game.
TEST_F(Failures, CloseDuringTheBuildAsksAndStopsOrKeepsBuilding) {
  const std::string before = first_game_then_slow_step();
  ASSERT_EQ(before.size(), 64u);
  const std::string wait_step = "wait-status:slow step: waiting;close;wait-asked;wait-item:Keep building;";
  const std::string start = std::string(kBrowseRom) + ";" + kGenerate + ";";
  const std::vector<std::pair<std::string, std::string>> no_handoff = {{"ZOVOROROVU_NO_HANDOFF", "1"}};

  // Keep building: the step is released once the question is gone.
  std::thread release([&] {
    for (int i = 0; i < 6000 && !file_exists(shot("kept.png")); ++i) usleep(10000);
    write_text(tree_.path("release"), "go\n");
  });
  ChildResult kept = tree_.run_setup(start + wait_step + "shot:" + shot("asked.png") + ";" + kKeepBuilding +
                                         ";wait-gone:Stop building?;shot:" + shot("kept.png") + ";wait-close",
                                     system_path_, no_handoff);
  release.join();
  EXPECT_GT(picture_difference(shot("asked.png"), shot("kept.png")), 1000) << "the question stayed on screen";
  EXPECT_THAT(kept.err, testing::Not(HasSubstr("stop requested"))) << kept.err;
  EXPECT_THAT(kept.out, HasSubstr("rebuilt fixture: --launcher\n")) << kept.err;
  const std::string rebuilt = sha256_of(tree_.path("build/Brightwick"));
  EXPECT_NE(rebuilt, before) << "the kept build did not make the changed game";

  // Stop building.
  ASSERT_EQ(unlink(tree_.path("release").c_str()), 0);
  unlink(tree_.path("step.pid").c_str());
  set_pad(3);
  ChildResult stopped = tree_.run_setup(start + wait_step + kStopBuilding + ";wait-close", system_path_, no_handoff);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_THAT(stopped.err, HasSubstr("zovororovu-codegen: stop requested"));
  EXPECT_THAT(stopped.err, HasSubstr("Build stopped: the previous game was kept."));
  EXPECT_THAT(stopped.out, testing::Not(HasSubstr("rebuilt fixture"))) << "a game started after the stop";
  EXPECT_EQ(sha256_of(tree_.path("build/Brightwick")), rebuilt) << "the stopped build changed the game";
  expect_step_stopped();
  expect_fixture_runs("after the stopped build");
}

// SIGTERM during the build stops it without a question.
TEST_F(Failures, SigtermDuringTheBuildStopsItAndStartsNoGame) {
  const std::string before = first_game_then_slow_step();
  ASSERT_EQ(before.size(), 64u);
  ASSERT_TRUE(write_text(tree_.path("term_launcher"), "x\n"));
  ChildResult r = tree_.run_setup(std::string(kBrowseRom) + ";" + kGenerate + ";wait-close", system_path_,
                                  {{"ZOVOROROVU_NO_HANDOFF", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: stop requested"));
  EXPECT_THAT(r.err, HasSubstr("Build stopped: the previous game was kept."));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("rebuilt fixture"))) << "a game started after SIGTERM";
  EXPECT_EQ(sha256_of(tree_.path("build/Brightwick")), before) << "the stopped build changed the game";
  expect_step_stopped();
  expect_fixture_runs("after SIGTERM");
}

}  // namespace
