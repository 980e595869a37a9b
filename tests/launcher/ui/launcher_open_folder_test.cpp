// "Folder" and the export folder buttons start the desktop's file manager
// with an argument vector: the folder reaches it as one argument, whatever
// it holds, and no shell sees it. The child is reaped in the background.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <string>

#include "launcher/ui/launcher_imgui_controls.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

TEST(OpenFolder, TheFolderIsOneArgumentAndNoShellRuns) {
  TempDir dir;
  mkdir(dir.file("bin").c_str(), 0777);
  // A stand-in xdg-open that writes its arguments, one a line, then marks
  // that it is done.
  ASSERT_TRUE(write_text(dir.file("bin/xdg-open"),
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT.tmp\"\n"
                         "/bin/mv \"$OUT.tmp\" \"$OUT\"\n"));
  ASSERT_EQ(chmod(dir.file("bin/xdg-open").c_str(), 0755), 0);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", dir.file("bin").c_str(), 1);
  setenv("OUT", dir.file("args.txt").c_str(), 1);
  const std::string folder = dir.path() + "/a b; touch $(echo pwned) `x`";
  EXPECT_TRUE(vui::open_folder_in_shell(folder.c_str()));
  // Waits for the stand-in's answer (an event, not a time; the bound only
  // keeps a lost child from hanging the test).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!file_exists(dir.file("args.txt")) && std::chrono::steady_clock::now() < give_up) sched_yield();
  EXPECT_EQ(read_text(dir.file("args.txt")), folder + "\n");
  EXPECT_FALSE(file_exists(dir.file("pwned")));
  // Without the program nothing starts, and that is said.
  setenv("PATH", dir.file("none").c_str(), 1);
  EXPECT_FALSE(vui::open_folder_in_shell(folder.c_str()));
  EXPECT_FALSE(vui::open_folder_in_shell(""));
  setenv("PATH", saved.c_str(), 1);
  unsetenv("OUT");
}

}  // namespace
