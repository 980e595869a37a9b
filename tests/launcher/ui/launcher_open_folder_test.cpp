// "Folder" and the export folder buttons open the folder through SDL_OpenURL,
// which starts the desktop's opener (xdg-open) with the folder's file URL as
// one argument: whatever the folder's name holds, no shell sees it. Without
// the opener nothing is started, and the sentence to show names the folder
// and the cause.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "launcher/ui/launcher_imgui_controls.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

TEST(OpenFolder, TheFolderIsOneUrlArgumentAndNoShellRuns) {
  TempDir dir;
  mkdir(dir.file("bin").c_str(), 0777);
  // A stand-in xdg-open that writes its arguments, one a line, then marks
  // that it is done.
  ASSERT_TRUE(write_text(dir.file("bin/xdg-open"),
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT.tmp\"\n"
                         "/bin/mv \"$OUT.tmp\" \"$OUT\"\n"));
  ASSERT_EQ(chmod(dir.file("bin/xdg-open").c_str(), 0755), 0);
  const std::string folder = dir.path() + "/a b; touch $(echo pwned) `x` %41";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", dir.file("bin").c_str(), 1);
  setenv("OUT", dir.file("args.txt").c_str(), 1);
  std::string why;
  EXPECT_TRUE(vui::open_folder(folder.c_str(), &why)) << why;
  setenv("PATH", saved.c_str(), 1);
  unsetenv("OUT");
  // Waits for the stand-in's answer (an event, not a time: SDL does not
  // wait for the opener; the bound only keeps a lost child from hanging
  // the test).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!file_exists(dir.file("args.txt")) && std::chrono::steady_clock::now() < give_up) sched_yield();
  // Python's reading of the one argument: a file URL of the folder.
  ChildResult r = run_child({"python3", "-c",
                             "import sys,urllib.parse\nlines=open(sys.argv[1]).read().split('\\n')\n"
                             "u=urllib.parse.urlparse(lines[0])\nprint(len(lines)-1, u.scheme, u.netloc == '')\n"
                             "print(urllib.parse.unquote(u.path))",
                             dir.file("args.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 file True\n" + folder + "\n");
  EXPECT_FALSE(file_exists(dir.file("pwned")));

  // Without the opener nothing opens, and the sentence says which folder
  // and why; a folder that is not there is said as such.
  setenv("PATH", dir.file("none").c_str(), 1);
  EXPECT_FALSE(vui::open_folder(folder.c_str(), &why));
  EXPECT_EQ(why, "Could not open " + folder + ": no program to open folders with was found (xdg-open is not installed).");
  EXPECT_FALSE(vui::open_folder(dir.file("gone").c_str(), &why));
  EXPECT_EQ(why, "Could not open " + dir.file("gone") + ": The selected folder does not exist.");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
