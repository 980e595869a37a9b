// Message boxes of the real programs on a desktop of the test's own (Xvfb
// with openbox). A box closed over the focused window of a running program:
// the program goes on with its X connection whole, ends as it would have
// and writes what it writes after the box (the launcher refusing a picked
// file's type, the game's box about a save it could not write at its end).
// A file named to the game that it cannot play is said in a box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The viewable window of `child`'s own process ("" until it has one).
std::string program_window(BackgroundChild& child) {
  const std::vector<std::string> ids = desktop_windows_of(child.pid());
  return ids.size() == 1 ? ids[0] : "";
}

// Waits for the box titled `title`, gives it the focus as a player's click
// would, and presses Return, its OK.
void press_ok(BackgroundChild& child, const std::string& title) {
  std::string box;
  ASSERT_TRUE(child.wait_for([&] { return !(box = desktop_window_titled(title)).empty(); }, 60))
      << "no box \"" << title << "\": " << child.err();
  ASSERT_TRUE(desktop_activate(box)) << "the box did not take the focus";
  ASSERT_EQ(desktop_tool({"xdotool", "key", "Return"}).exit_code, 0);
  EXPECT_TRUE(child.wait_for([&] { return desktop_window_titled(title).empty(); }, 30)) << "the box stayed";
}

// The launcher's picker answers a file of a type it refuses: the box says
// so; OK leaves the launcher running, its script goes on and it quits as
// asked, with status 0.
TEST(BoxOverProgram, TheLauncherGoesOnAfterItsRefusedFileBox) {
  PrivateDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  for (const char* d : {"bin", "home", "Configs"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  // The desktop's picker, answering a text file (and leaving a mark that
  // it ran, which the launcher's script waits for after the box).
  ASSERT_TRUE(write_text(dir.file("home/notes.txt"), "not a ROM\n"));
  ASSERT_TRUE(write_text(dir.file("bin/zenity"), "#!/bin/sh\n: > '" + dir.file("picked") + "'\necho '" +
                                                     dir.file("home/notes.txt") + "'\n"));
  ASSERT_EQ(chmod(dir.file("bin/zenity").c_str(), 0755), 0);
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP",
                   "VANTRA_UI_BUILTIN_FILE_PICKER"};
  opt.set_env = {{"PATH", dir.file("bin")},
                 {"HOME", dir.file("home")},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"ZEV_SCRIPT",
                  "wait-file:" + dir.file("go") + ";press:browse-rom;wait-file:" + dir.file("picked") + ";quit"}};
  BackgroundChild launcher({dir.file("Brightwick"), "--launcher"}, opt, dir.path());
  ASSERT_TRUE(launcher.started());
  std::string window;
  ASSERT_TRUE(launcher.wait_for([&] { return !(window = program_window(launcher)).empty(); }, 60)) << launcher.err();
  ASSERT_TRUE(desktop_activate(window)) << "the launcher's window did not take the focus";
  ASSERT_TRUE(write_text(dir.file("go"), ""));
  press_ok(launcher, "Select ROM");
  const ChildResult r = launcher.finish(60);
  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.term_signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "XIO")) << r.err;
  EXPECT_FALSE(contains(r.err, "[dbg] script failed")) << r.err;
}

// The game's save RAM was refused at the start (a file of 3 bytes), so its
// end cannot write it: "Save failed" opens over its focused window as it
// ends. OK leaves the game running: it writes the volume changed in play to
// config.ini and ends with status 1, as a lost save ends it.
TEST(BoxOverProgram, TheGameWritesItsSettingsAfterItsExitBox) {
  PrivateDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  TempDir dir;
  ASSERT_TRUE(copy_file(rom_runner_path(), dir.file("runner"), true));
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
  for (const char* d : {"Configs", "saves"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), "[Graphics]\nWindowScale = 2\n[Sound]\nVolume = 20\n"));
  ASSERT_TRUE(write_text(dir.file("saves/save.srm"), "abc"));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX"};
  opt.set_env = {{"SDL_AUDIODRIVER", "dummy"}};
  BackgroundChild game({dir.file("runner"), test_rom("sram_counter.sfc")}, opt, dir.path());
  ASSERT_TRUE(game.started());
  press_ok(game, "Save not loaded");
  std::string window;
  ASSERT_TRUE(game.wait_for([&] { return !(window = program_window(game)).empty(); }, 60)) << game.err();
  // Keys reach the game's commands once its loop runs.
  ASSERT_TRUE(game.wait_for([&] { return contains(game.err(), "entering main loop"); }, 60)) << game.err();
  ASSERT_TRUE(desktop_activate(window)) << "the game's window did not take the focus";
  ASSERT_EQ(desktop_tool({"xdotool", "key", "KP_Add"}).exit_code, 0);  // volume up
  ASSERT_EQ(desktop_tool({"xdotool", "key", "alt+F4"}).exit_code, 0);  // the window manager's close
  press_ok(game, "Save failed");
  const ChildResult r = game.finish(60);
  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.term_signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Error: ")) << r.err;
  EXPECT_FALSE(contains(r.err, "XIO")) << r.err;
  EXPECT_TRUE(contains(read_text(dir.file("Configs/config.ini")), "Volume = 25\n"))
      << read_text(dir.file("Configs/config.ini")) << r.err;
}

// A text file given to the game as a file manager gives one: a box says
// why it cannot be played; after OK the game ends with status 1, the same
// sentence last on standard error.
TEST(BoxOverProgram, AFileThatIsNotARomIsSaidInABox) {
  PrivateDesktop desktop;
  ASSERT_EQ(desktop.failure(), "");
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  ASSERT_TRUE(write_text(dir.file("notes.txt"), "not a ROM\n"));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX"};
  opt.set_env = {{"SDL_AUDIODRIVER", "dummy"}};
  BackgroundChild game({dir.file("Brightwick"), dir.file("notes.txt")}, opt, dir.path());
  ASSERT_TRUE(game.started());
  press_ok(game, "ROM not recognized");
  const ChildResult r = game.finish(60);
  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string said = "Error: '" + dir.file("notes.txt") +
                           "' is not an SNES ROM. This file is 10 bytes; an SNES ROM image is at least 32 KB (32,768 "
                           "bytes).\n";
  ASSERT_GE(r.err.size(), said.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said) << r.err;
}

}  // namespace
