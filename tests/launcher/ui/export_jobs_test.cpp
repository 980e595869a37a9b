// The export jobs without a window: the progress lines as a table, the eased
// percentage frame by frame, and jobs run over recording children (shell
// scripts of ours) in a folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "launcher/ui/launcher_imgui_export.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;

namespace {

TEST(ExportProgress, LinesAsTheJobReadsThem) {
  const struct {
    int kind;
    const char* line;
    int n, cur, total, target;
  } cases[] = {
      {kExportMaps, "[MAP_PROGRESS] 40 / 127 (Map 17)", 3, 40, 127, 17},
      {kExportMusic, "[MUSIC_PROGRESS] 3 / 12 (Song 44)", 3, 3, 12, 44},
      {kExportSfx, "[SFX_PROGRESS] 5 / 0 (SFX 9)", 3, 5, 0, 9},
      {kExportSpc, "[SPC_PROGRESS] 2 / 3", 2, 2, 3, 0},
      {kExportSpc, "[SPC_PROGRESS] 2", 1, 2, 0, 0},
      {kExportSfx, "[MAP_PROGRESS] 1 / 2 (Map 3)", 0, 0, 0, 0},
      {kExportMaps, " [MAP_PROGRESS] 1 / 2 (Map 3)", 0, 0, 0, 0},
      {kExportMaps, "", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int cur = 0, total = 0, target = 0;
    EXPECT_EQ(export_parse_progress(c.kind, c.line, &cur, &total, &target), c.n);
    if (c.n >= 1) {
      EXPECT_EQ(cur, c.cur);
    }
    if (c.n >= 2) {
      EXPECT_EQ(total, c.total);
    }
    EXPECT_EQ(target, c.target);
  }
}

TEST(ExportProgress, TheLineClimbsByTheEasingAndNeverPassesTheTarget) {
  float s = 0;
  char line[64];
  const float target = 40.0f / 127.0f * 100.0f;
  float before = 0;
  for (int frame = 0; frame < 200; ++frame) {
    EXPECT_FALSE(export_smooth_step(40, 127, false, &s, line, sizeof line));
    EXPECT_LE(s, target + 1e-4f);
    EXPECT_LE(s - before, (target - before) * 0.15f + 0.08f + 1e-4f);
    EXPECT_GE(s, before);
    before = s;
  }
  EXPECT_NEAR(s, target, 1e-3);
  EXPECT_STREQ(line, "31% complete...");
  // A fresh job reporting nothing starts from 0.
  EXPECT_FALSE(export_smooth_step(0, 127, false, &s, line, sizeof line));
  EXPECT_EQ(s, 0.0f);
  EXPECT_STREQ(line, "0% complete...");
}

TEST(ExportProgress, AFinishedJobShowsCompletionAtOnceAndReachesAHundredOnTheEighteenthFrame) {
  float s = 12;
  char line[64];
  int frame = 0;
  while (s < 100 && frame < 100) {
    EXPECT_TRUE(export_smooth_step(127, 127, true, &s, line, sizeof line));
    EXPECT_STREQ(line, "100% complete!");
    ++frame;
  }
  EXPECT_EQ(frame, 18);
}

class ExportJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    export_set_program_for_test(nullptr);
    ASSERT_EQ(chdir(old_.c_str()), 0);
  }
  // A child of ours: records its arguments (NUL after each) and runs `body`.
  std::string child(const std::string& name, const std::string& body) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(write_text(path, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\0' \"$0\" \"$@\" > \"$d/" + name +
                                     ".args\"\n" + body));
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  }
  TempDir dir_;
  std::string old_;
};

TEST_F(ExportJobs, APathWithBlanksAndQuotesIsOneArgumentAndTheFailureIsKept) {
  const std::string program =
      child("rec", "echo '[SFX_PROGRESS] 1 / 4 (SFX 0)'\necho 'could not open the ROM' >&2\n"
                   "echo '[SFX_PROGRESS] 2 / 4 (SFX 1)'\nexit 3\n");
  export_set_program_for_test(program.c_str());
  const std::string rom = "my \"odd\" 'rom' $HOME ; name.sfc";
  ASSERT_TRUE(export_start(kExportSfx, rom.c_str()));
  ASSERT_TRUE(export_wait_for_test(kExportSfx, 30));
  EXPECT_EQ(read_text(dir_.file("rec.args")), program + '\0' + rom + '\0' + "--export-sfx" + '\0');
  const ExportSnapshot s = export_snapshot(kExportSfx);
  EXPECT_TRUE(s.finished);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.exit_status, 3);
  EXPECT_EQ(s.last_line, "could not open the ROM");
  EXPECT_EQ(s.cur, 4);
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.target, 1);
  struct stat st;
  EXPECT_EQ(stat(dir_.file("Extract/SFX").c_str(), &st), 0) << "the folder was not made";
}

// A second start while one runs does nothing. Another kind runs beside it,
// and the first job's end is seen while the second's child, started after
// the first job's pipe was made, still runs.
TEST_F(ExportJobs, OneJobPerKindAndKindsAreIndependent) {
  const std::string first =
      child("first", "while [ ! -f go1 ]; do sleep 0.01; done\necho '[MAP_PROGRESS] 127 / 127 (Map 126)'\n");
  // Both scripts are written before any job forks: a child forked while a
  // script is still open for writing would make its exec fail (ETXTBSY).
  const std::string second = child("second", "while [ ! -f go2 ]; do sleep 0.01; done\n");
  export_set_program_for_test(first.c_str());
  ASSERT_TRUE(export_start(kExportMaps, "a.sfc"));
  EXPECT_FALSE(export_start(kExportMaps, "b.sfc"));
  export_set_program_for_test(second.c_str());
  ASSERT_TRUE(export_start(kExportSpc, "c.sfc"));
  // Both children are running once both have recorded their arguments.
  for (int i = 0; i < 3000 && !(file_exists(dir_.file("first.args")) && file_exists(dir_.file("second.args"))); ++i)
    usleep(10000);
  ASSERT_TRUE(write_text(dir_.file("go1"), ""));
  EXPECT_TRUE(export_wait_for_test(kExportMaps, 30)) << "the map job's pipe was held open by the SPC job's child";
  EXPECT_TRUE(export_snapshot(kExportSpc).running) << export_snapshot(kExportSpc).last_line;
  ASSERT_TRUE(write_text(dir_.file("go2"), ""));
  ASSERT_TRUE(export_wait_for_test(kExportSpc, 30));
  EXPECT_EQ(export_snapshot(kExportMaps).exit_status, 0);
  EXPECT_EQ(export_snapshot(kExportMaps).cur, 127);
  EXPECT_EQ(read_text(dir_.file("first.args")), first + '\0' + "a.sfc" + '\0' + "--export-maps" + '\0');
}

TEST_F(ExportJobs, AChildThatCannotStartEndsTheJobAsAFailure) {
  export_set_program_for_test(dir_.file("missing").c_str());
  ASSERT_TRUE(export_start(kExportMusic, nullptr));
  ASSERT_TRUE(export_wait_for_test(kExportMusic, 30));
  const ExportSnapshot s = export_snapshot(kExportMusic);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.exit_status, -1);
  EXPECT_NE(s.last_line.find("did not start"), std::string::npos) << s.last_line;
  EXPECT_EQ(s.cur, 70);
  EXPECT_EQ(s.total, 70);
}

// The progress file raises the count after the pipe ends; a ROM path that
// starts with '-' is not taken for an option.
TEST_F(ExportJobs, ProgressFileAndADashPath) {
  const std::string program = child("file", "mkdir -p Extract/MAPS\nprintf '9 20 8\\n' > Extract/MAPS/progress.txt\n");
  export_set_program_for_test(program.c_str());
  ASSERT_TRUE(export_start(kExportMaps, "--export-music"));
  ASSERT_TRUE(export_wait_for_test(kExportMaps, 30));
  EXPECT_EQ(read_text(dir_.file("file.args")), program + '\0' + "./--export-music" + '\0' + "--export-maps" + '\0');
  const ExportSnapshot s = export_snapshot(kExportMaps);
  EXPECT_EQ(s.total, 20);
  EXPECT_EQ(s.cur, 20);
  EXPECT_EQ(s.target, 8);
}

}  // namespace
