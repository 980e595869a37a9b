// Native file pickers against fake zenity and kdialog programs of ours on
// PATH: the command lines they receive, how their answers are read, the
// environment they get, and the fall-back result when they misbehave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/host_stop.h"
#include "launcher/launcher_files.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// Records its arguments (one a line) and its environment, then answers with
// the contents of answer.<name> and exits with code.<name> ("kill" kills it).
const char* kFake =
    "#!/bin/sh\n"
    "d=${0%/*}\n"
    "n=${0##*/}\n"
    "printf '%s\\n' \"$@\" > \"$d/args.$n\"\n"
    "/usr/bin/env > \"$d/env.$n\"\n"
    "[ -f \"$d/answer.$n\" ] && /bin/cat \"$d/answer.$n\"\n"
    "c=$(/bin/cat \"$d/code.$n\" 2>/dev/null || echo 0)\n"
    "[ \"$c\" = kill ] && kill -9 $$\n"
    "exit $c\n";

// PATH holds nothing but the temporary folder, so a real zenity or kdialog on the machine is never
// found or opened. For the same reason the fakes call their own tools by full path.
class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"PATH", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "LD_PRELOAD",
                          "VANTRA_HOST_LD_LIBRARY_PATH", "ZOVOROROVU_NO_MESSAGE_BOX", "VANTRA_UI_PICKER_SELFTEST"}) {
      const char* old = std::getenv(v);
      // Whether a variable was set is kept apart from its value, since TearDown must tell an empty
      // variable from a missing one.
      saved_.push_back({v, old ? old : "", old != nullptr});
    }
    setenv("PATH", dir_.path().c_str(), 1);
    // The desktop decides which program is tried first, so both variables are cleared to make that
    // independent of the machine running the tests.
    unsetenv("XDG_SESSION_DESKTOP");
    unsetenv("XDG_CURRENT_DESKTOP");
    setenv("ZOVOROROVU_NO_MESSAGE_BOX", "1", 1);
  }
  // GoogleTest runs this even after a failed ASSERT, so later tests get the real PATH back.
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }
  // Replaces the program, its answer and its exit code together, so a test can install the same
  // name again for its next case.
  void install(const std::string& name, const std::string& answer, const std::string& code = "0") {
    ASSERT_TRUE(write_text(dir_.file(name), kFake));
    ASSERT_EQ(chmod(dir_.file(name).c_str(), 0755), 0);
    ASSERT_TRUE(write_text(dir_.file("answer." + name), answer));
    ASSERT_TRUE(write_text(dir_.file("code." + name), code));
  }
  // The fake overwrites its file on each run, so this shows the latest call only. An empty
  // argument comes back as an empty line, and one containing a newline would come back as two.
  std::vector<std::string> args(const std::string& name) {
    std::vector<std::string> lines;
    std::string text = read_text(dir_.file("args." + name)), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  struct Saved {
    std::string name, value;
    bool set;
  };
  std::vector<Saved> saved_;
  TempDir dir_;
  char out_[512];
};

const char* const kSnes[] = {"*.sfc", "*.smc"};

TEST_F(Pickers, ZenityOpenGetsItsCommandLineAndThePathIsRead) {
  // Only the first line of the answer is taken as the path.
  install("zenity", "/home/u/game.sfc\nextra\n");
  EXPECT_EQ(launcher_native_file_picker_available(), 1);
  EXPECT_EQ(launcher_try_pick_file("Select ROM", kSnes, 2, "SNES ROM", out_, sizeof out_), 1);
  EXPECT_STREQ(out_, "/home/u/game.sfc");
  EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--title=Select ROM",
                                                      "--file-filter=SNES ROM | *.sfc *.smc"}));
  // No patterns, a filter name: a star, then "All files".
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, "ROMs", out_, sizeof out_), 1);
  EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--title=Select file",
                                                      "--file-filter=ROMs | *", "--file-filter=All files | *"}));
  // With neither patterns nor a filter name, the first filter is a bare star.
  EXPECT_EQ(launcher_try_pick_save_file("Save", nullptr, 0, nullptr, out_, sizeof out_), 1);
  EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                      "--title=Save", "--file-filter=*",
                                                      "--file-filter=All files | *"}));
  // The folder is passed with a slash added at its end, which tells zenity to open that folder
  // rather than select it inside its parent.
  EXPECT_EQ(launcher_try_pick_folder_in(nullptr, "/tmp/x", out_, sizeof out_), 1);
  EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder",
                                                      "--filename=/tmp/x/"}));
  EXPECT_EQ(launcher_try_pick_file_in("Import", "/g/saves", kSnes, 2, "SNES ROM", out_, sizeof out_), 1);
  EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--title=Import",
                                                      "--file-filter=SNES ROM | *.sfc *.smc", "--filename=/g/saves/"}));
}

// A stop while the desktop's chooser is open ends the chooser, and the pick
// gives up instead of waiting on it (for good, if nobody answers it).
TEST_F(Pickers, AStopEndsAnOpenChooser) {
  // The SIGTERM below goes to a whole process, so this runs in one of its own and leaves the other
  // tests alone.
  in_fresh_process([this] {
    // Open until answered: it leaves its process id, then waits.
    ASSERT_TRUE(write_text(dir_.file("zenity"), "#!/bin/sh\necho $$ > \"${0%/*}/open.tmp\"\n"
                                                "/bin/mv \"${0%/*}/open.tmp\" \"${0%/*}/open\"\nexec /bin/sleep 600\n"));
    ASSERT_EQ(chmod(dir_.file("zenity").c_str(), 0755), 0);
    // Has to exist before the signal is sent: the default action of SIGTERM would end the process.
    const HostStopSignals stops({SIGTERM});
    // Shared between the two threads, hence atomic.
    std::atomic<bool> returned{false}, given_up{false};
    std::thread stopper([&] {
      const auto until = [](int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); };
      // Waits until the chooser is really open, as an earlier stop would test something else. The
      // deadline keeps a chooser that never starts from hanging the test.
      for (auto end = until(30); !file_exists(dir_.file("open")) && std::chrono::steady_clock::now() < end;)
        usleep(10000);
      kill(getpid(), SIGTERM);
      for (auto end = until(10); !returned && std::chrono::steady_clock::now() < end;) usleep(10000);
      if (returned) return;
      // Still waiting: the test ends the chooser it started itself.
      given_up = true;
      // The script writes its id under another name and then renames the file, so once "open"
      // exists the id in it is complete. exec keeps the same id for sleep, so this ends the
      // process the pick is waiting on and lets the pick return.
      kill(pid_t(std::atol(read_text(dir_.file("open")).c_str())), SIGKILL);
    });
    const int r = launcher_try_pick_file("Select ROM", kSnes, 2, "SNES ROM", out_, sizeof out_);
    // Set before the join, because the stopper polls it to know that it can finish.
    returned = true;
    stopper.join();
    EXPECT_FALSE(given_up) << "the pick still waited on the chooser 10 s after the stop";
    // Not 0, which would mean that the user cancelled.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(host_stop_signal(), SIGTERM);
  });
}

TEST_F(Pickers, KdialogUnderAPreferringDesktop) {
  install("zenity", "/z.sfc");
  install("kdialog", "/k.sfc");
  setenv("XDG_SESSION_DESKTOP", "ubuntu", 1);
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);  // the session variable wins: no preference
  EXPECT_EQ(launcher_try_pick_file("T", kSnes, 2, nullptr, out_, sizeof out_), 1);
  EXPECT_STREQ(out_, "/z.sfc");
  unsetenv("XDG_SESSION_DESKTOP");
  // A list separated by colons: one entry naming Plasma is enough to prefer kdialog. The session
  // variable had to be removed first, because it wins whenever it is set.
  setenv("XDG_CURRENT_DESKTOP", "X-Cinnamon:plasmashell", 1);
  EXPECT_EQ(launcher_try_pick_file("T", kSnes, 2, "SNES", out_, sizeof out_), 1);
  EXPECT_STREQ(out_, "/k.sfc");
  EXPECT_EQ(args("kdialog"),
            (std::vector<std::string>{"--getopenfilename", ".", "*.sfc *.smc | SNES", "--title", "T"}));
  // The given folder takes the place of the "." that kdialog gets when there is none.
  EXPECT_EQ(launcher_try_pick_file_in("T", "/g/saves", kSnes, 2, "SNES", out_, sizeof out_), 1);
  EXPECT_EQ(args("kdialog"),
            (std::vector<std::string>{"--getopenfilename", "/g/saves", "*.sfc *.smc | SNES", "--title", "T"}));
  EXPECT_EQ(launcher_try_pick_folder("F", out_, sizeof out_), 1);
  EXPECT_EQ(args("kdialog"), (std::vector<std::string>{"--getexistingdirectory", ".", "--title", "F"}));
  // kdialog failing hands over to zenity.
  ASSERT_TRUE(write_text(dir_.file("code.kdialog"), "3"));
  // kdialog still prints /k.sfc, but its exit code of 3 makes that answer void, so the path comes
  // from zenity.
  EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out_, sizeof out_), 1);
  EXPECT_STREQ(out_, "/z.sfc");
}

TEST_F(Pickers, AnswersThatAreNotAPath) {
  struct Case {
    const char* answer;
    const char* code;
    // 1 is a chosen path, 0 means nothing was chosen, and -1 means the program gave no usable
    // answer, so the caller should use its own browser. Exit code 1 is a cancel, while 0 without a
    // path is not.
    int result;
  } cases[] = {
      {"", "1", 0},           // cancelled
      {"", "0", -1},          // exited 0 without printing a path
      {"/x.sfc", "5", -1},    // exited 5
      {"/x.sfc", "kill", -1}, // killed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " / " + c.code);
    install("zenity", c.answer, c.code);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), c.result);
    std::string err = testing::internal::GetCapturedStderr();
    // Holds for the last two cases as well, where a path was printed before the program failed.
    EXPECT_STREQ(out_, "");
    if (c.result == -1) {
      EXPECT_THAT(err, HasSubstr("falling back to the built-in browser"));
    }
    // This variant does not tell the two apart: a cancel and a failed program both give 0.
    EXPECT_EQ(launcher_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 0);
  }
  // Nothing on PATH: -1, and the self-test says so.
  ASSERT_EQ(remove(dir_.file("zenity").c_str()), 0);
  // The same PATH held a zenity a moment ago, so the answer must come from looking again.
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), -1);
  setenv("VANTRA_UI_PICKER_SELFTEST", "no", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_file_picker_selftest(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=0\n[picker-selftest] result=-1 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
}

TEST_F(Pickers, PatternsLongPathsAndTheChildEnvironment) {
  const char* const cue[] = {"*.cue", "*.bin"};
  install("zenity", "/media/DISC.CUE");
  // The upper-case .CUE matches "*.cue", so letter case does not count.
  EXPECT_EQ(launcher_try_pick_file(nullptr, cue, 2, nullptr, out_, sizeof out_), 1);
  // The pattern must match the end of the name: .cue in the middle is not enough, nor is having no
  // extension. The result is 0, not -1, so a refused choice does not lead on to the built-in
  // browser.
  for (const char* refused : {"/media/disc.cue.bak", "/media/disc"}) {
    install("zenity", refused);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_try_pick_file(nullptr, cue, 2, nullptr, out_, sizeof out_), 0) << refused;
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("That file type is not allowed for this picker."));
    EXPECT_STREQ(out_, "");
  }
  // A path that does not fit the buffer is refused, not cut into another name.
  install("zenity", "/" + std::string(600, 'a') + ".sfc");
  // The path has 605 characters and out_ holds 512 bytes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("too long"));
  EXPECT_STREQ(out_, "");

  // The loader reads this when a program starts, so setting it here does not affect the test
  // itself, only programs started later.
  setenv("LD_PRELOAD", "/evil.so", 1);
  setenv("VANTRA_HOST_LD_LIBRARY_PATH", "/host/lib", 1);
  install("zenity", "/x.sfc");
  ASSERT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 1);
  // Written by the fake itself with env, so it is the environment the child really received.
  std::string env = read_text(dir_.file("env.zenity"));
  EXPECT_EQ(env.find("LD_PRELOAD="), std::string::npos);
  EXPECT_EQ(env.find("VANTRA_HOST_LD_LIBRARY_PATH="), std::string::npos);
  // The host's library path reaches the child under the name the loader reads, while the variable
  // that carried it is dropped. The newline in the match makes sure that nothing follows the
  // value.
  EXPECT_THAT(env, HasSubstr("LD_LIBRARY_PATH=/host/lib\n"));
}

}  // namespace
