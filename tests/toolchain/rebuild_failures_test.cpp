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

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/toolchain/rebuild_fixture.h"

using namespace ardenfall_test;
using namespace rebuild_test;
using testing::HasSubstr;

namespace {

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
    "          -P ${CMAKE_SOURCE_DIR}/cmake/publish_file.cmake VERBATIM)\n";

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
  // Picks the ROM and presses Generate; the rest of the script runs once
  // the job is over (wait-ready holds while it runs).
  std::string generate_script(const std::string& after) const {
    return std::string("wait:5;") + kBrowseRom + ";wait:5;" + kGenerate + ";wait:2;shot:" + shot("progress.png") +
           ";wait:2;wait-ready;" + after;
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
  ChildResult r = tree_.run_setup(
      "wait:5;shot:" + shot("toolchain.png") + ";" + kToolchainNext + ";wait:3;wait-ready;wait:2;shot:" +
          shot("offline.png") + ";quit",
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
  ChildResult r = tree_.run_setup(
      "wait:5;" + std::string(kToolchainNext) + ";wait:3;wait-ready;shot:" + shot("corrupt.png") + ";quit", tools,
      {{"DUNMARK_RELEASE_SITE", server.url()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[launcher] setup job failed: The downloaded toolchain does not match the release's "
                               "SHA-256; it was not installed."));
  EXPECT_FALSE(file_exists(tree_.path("toolchain-cache/latest/bin/cmake")));
  EXPECT_FALSE(file_exists(tree_.path("toolchain-cache/dl/cmake-clang-v1-linux-x64.zip")));
  expect_setup_starts();
}

TEST_F(Failures, FailedFirstConfigureThenAGoodOneRelaunches) {
  ASSERT_TRUE(write_text(tree_.path("fail_configure"), "x\n"));
  ChildResult r = tree_.run_setup(generate_script("wait:2;shot:" + shot("failed.png") + ";quit"), system_path_);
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
  r = tree_.run_setup(generate_script("wait:2;quit"), system_path_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zovororovu-codegen: relaunching " + tree_.path("build/Brightwick")));
  EXPECT_THAT(r.out, HasSubstr("rebuilt fixture: --launcher\n"));
  // The script goes on where it stopped: the commands after the job.
  EXPECT_THAT(r.out, HasSubstr("script=wait-ready;wait:2;quit\n"));
  // rom.cfg where the setup build ran, and the setup sidecars beside the
  // rebuilt game, which preselects the ROM from them.
  EXPECT_EQ(read_text(tree_.path("build-setup/rom.cfg")), rom_ + "\n");
  EXPECT_EQ(read_text(tree_.path("build/disc.cfg")), rom_ + "\n");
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
  r = tree_.run_setup(generate_script("wait:2;shot:" + shot("full.png") + ";quit"), system_path_,
                      {{"ZOVOROROVU_NO_HANDOFF", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[launcher] setup job failed: cmake --build failed (exit 1)."));
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  EXPECT_EQ(sha256_of(tree_.path("build/Brightwick")), before) << "a failed build changed the game";
  EXPECT_FALSE(file_exists(tree_.path("build/Brightwick.tmp")));
  expect_fixture_runs("after the failed build");
  expect_setup_starts();
}

}  // namespace
