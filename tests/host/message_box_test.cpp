// Message boxes fit the screen. The text every box shows is broken into lines
// of a bounded width (python counts each line's characters, and its textwrap
// fills plain sentences the same way); the boxes SDL opens under Xvfb, the
// fatal one and a warning, lie within the screen with a long text.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "host/message_box.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Python's reading of a wrapped text beside its original: the longest line
// in characters; "same" when only blanks and line breaks differ; whether
// it is valid UTF-8; textwrap's fill of each original line; whether every
// line but the last ends in '/'.
const char* kCheck = R"(
import re, sys, textwrap
original, wrapped, width = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = wrapped.split('\n')
print(max(len(l) for l in lines))
print('same' if re.sub(r'\s', '', original) == re.sub(r'\s', '', wrapped) else 'changed')
try:
    wrapped.encode('utf-8')
    print('utf-8')
except UnicodeEncodeError:
    print('broken utf-8')
fill = '\n'.join('\n'.join(textwrap.wrap(l, width, break_on_hyphens=False)) for l in original.split('\n'))
print('as textwrap' if fill == wrapped else 'not as textwrap')
print('slashes' if all(l.endswith('/') for l in lines[:-1]) else 'not slashes')
)";

std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// The setup build's advice with the folder it names.
std::string setup_advice(const std::string& folder) {
  return "This is a setup build with no recompiled game code.\nIt was started with --launcher, but \"Generate & "
         "rebuild\" needs the game's source tree, and none was found in or above " + folder +
         "/. Start the copy in the source tree's build/ folder (or set ZOVOROROVU_PROJECT_ROOT to the source "
         "tree), then use \"Generate & rebuild\" with your own ROM.";
}

TEST(MessageBoxText, LinesAreBrokenToTheWidthAndNothingElseChanges) {
  const std::string path = "/tmp" + repeat("/a-folder-of-the-player", 14);
  const struct Case {
    const char* name;
    std::string text;
    std::string want;  // python's lines, after the longest line's length and "same"
  } cases[] = {
      {"sentences", setup_advice("/home/player/games/ardenfall"), "utf-8\nas textwrap\nnot slashes\n"},
      {"a path with no blank", path, "utf-8\nnot as textwrap\nslashes\n"},
      {"a path in the advice", setup_advice(path), "utf-8\nnot as textwrap\nnot slashes\n"},
      {"no place to break", std::string(200, 'x'), "utf-8\nas textwrap\nnot slashes\n"},
      {"two-byte and three-byte characters", repeat("\xC3\xA9", 100) + " " + repeat("\xE2\x82\xAC", 80),
       "utf-8\nas textwrap\nnot slashes\n"},
      {"short lines stay", "Short text.\nSecond line.", "utf-8\nas textwrap\nnot slashes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wrapped = message_box_text(c.text.c_str());
    ChildResult r = run_child({"python3", "-c", kCheck, c.text, wrapped, std::to_string(kMessageBoxColumns)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    int longest = 0;
    lines >> longest;
    EXPECT_LE(longest, kMessageBoxColumns) << wrapped;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "same\n" + c.want) << wrapped;
  }
  EXPECT_EQ(message_box_text("Short text.\nSecond line."), "Short text.\nSecond line.");
  EXPECT_EQ(message_box_text(nullptr), "");
}

struct Geometry {
  long x = -1, y = -1, width = -1, height = -1;
};

// xwininfo's geometry of a window ("-root", or "-id" and its id).
Geometry geometry(const std::vector<std::string>& which) {
  std::vector<std::string> argv = {"xwininfo"};
  argv.insert(argv.end(), which.begin(), which.end());
  ChildOptions o;
  o.headless = false;
  ChildResult r = run_child(argv, o);
  Geometry g;
  std::istringstream in(r.out);
  std::string line;
  auto value = [&](const char* key, long* out) {
    const size_t at = line.find(key);
    if (at != std::string::npos) *out = std::atol(line.c_str() + at + std::strlen(key));
  };
  while (std::getline(in, line)) {
    value("Absolute upper-left X:", &g.x);
    value("Absolute upper-left Y:", &g.y);
    value("Width:", &g.width);
    value("Height:", &g.height);
  }
  return g;
}

// The id of the shown window with this very title, else "".
std::string shown_window(const std::string& title) {
  ChildOptions o;
  o.headless = false;
  std::istringstream tree(run_child({"xwininfo", "-root", "-tree"}, o).out);
  std::string line;
  while (std::getline(tree, line)) {
    const size_t at = line.find(" \"" + title + "\":"), hex = line.find("0x");
    if (at == std::string::npos || hex > at) continue;
    const std::string id = line.substr(hex, at - hex);
    if (run_child({"xwininfo", "-id", id}, o).out.find("Map State: IsViewable") != std::string::npos) return id;
  }
  return "";
}

// The fatal box and a warning box with the setup build's advice naming a
// long folder: each box lies within a 1280-pixel-wide screen.
TEST(MessageBoxWindow, ALongTextOpensABoxWithinTheScreen) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these boxes need an X display: run the tests under xvfb-run";
  const Geometry root = geometry({"-root"});
  ASSERT_GE(root.width, 1280) << "the screen the box must fit";
  TempDir dir;
  const std::string text = setup_advice(dir.path() + repeat("/a-folder-of-the-player", 6));
  for (const char* kind : {"fatal", "warning"}) {
    SCOPED_TRACE(kind);
    const std::string title = std::string("Wrapped ") + kind + " box " + std::to_string(getpid());
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    o.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX", "WAYLAND_DISPLAY"};
    BackgroundChild box({binary_dir() + "/tests/host/host_message_box_helper", kind, title, text}, o, dir.path());
    ASSERT_TRUE(box.started());
    std::string id;
    ASSERT_TRUE(box.wait_for([&] { return !(id = shown_window(title)).empty(); }, 60)) << box.err();
    const Geometry g = geometry({"-id", id});
    EXPECT_GT(g.width, 0);
    EXPECT_LE(g.width, 1280);
    EXPECT_GE(g.x, 0);
    EXPECT_LE(g.x + g.width, root.width);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.y + g.height, root.height);
    box.signal(SIGTERM);
    EXPECT_FALSE(box.finish(10).timed_out);
  }
}

}  // namespace
