// Message boxes fit the screen. The text every box shows is broken into lines
// of a bounded width (python counts each line's characters, and its textwrap
// fills plain sentences the same way); the boxes SDL opens under Xvfb, the
// fatal one and a warning, lie within the screen with a long text.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/message_box.h"
#include "tests/support/private_display.h"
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

// Python's reading of a text made for a box beside its original bytes: the
// widest line (characters, or UTF-8 bytes with "bytes"); whether the text is
// well-formed UTF-8; and whether, blanks and line breaks aside, it is the
// original as a decoder reads it (each bad run one U+FFFD), its control
// characters but tabs replaced too.
const char* kCheckBytes = R"(
import os, re, sys
original, wrapped, unit = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2]), sys.argv[3]
try:
    text = wrapped.decode('utf-8')
    print(max(len(l.encode()) if unit == 'bytes' else len(l) for l in text.split('\n')))
    print('utf-8')
except UnicodeDecodeError:
    print(-1)
    print('broken utf-8')
    text = wrapped.decode('utf-8', 'replace')
lines = [l[:-1] if l.endswith('\r') else l for l in original.decode('utf-8', 'replace').split('\n')]
def shown(c):
    o = ord(c)
    return '\ufffd' if (o < 32 and c != '\t') or 0x7f <= o < 0xa0 else c
want = ''.join(shown(c) for c in '\n'.join(lines).replace('\n', ''))
print('same' if re.sub('[ \t\n]', '', text) == re.sub('[ \t]', '', want) else 'changed')
)";

// Every character as many columns wide as its UTF-8 bytes.
double byte_width(const char*, size_t bytes, void*) { return double(bytes); }

// A run of blanks, bytes that are not UTF-8 and control characters: no line
// is wider than the box's width (the blanks are dropped where a line breaks,
// a bad byte counts as the U+FFFD it becomes) and nothing else changes.
TEST(MessageBoxText, BlanksAndBadBytesNeverMakeALineWider) {
  const std::string path = "/tmp" + repeat("/a-folder-of-the-player", 6);
  const struct Case {
    const char* name;
    std::string text;
    int bytes;  // the width in UTF-8 bytes; 0: characters, to the box's columns
  } cases[] = {
      {"an indent of 100 blanks", std::string(100, ' ') + "word and more words", 0},
      {"94 blanks before a long path", "a" + std::string(94, ' ') + path, 0},
      {"blanks between every word", repeat("word" + std::string(70, ' '), 5), 0},
      {"bytes that are never UTF-8", std::string(200, '\x80') + " " + std::string(150, '\xFF'), 0},
      {"characters cut short", repeat("ab\xE2\x82", 60) + "\xF0\x9F\x8E", 0},
      {"an overlong slash and surrogates in a path", repeat("/dir\xC0\xAF\xED\xA0\x80", 30), 0},
      {"control characters and a tab", repeat("x\x01\x1B[31m\x7F\xC2\x85\ty", 20) + "\r\nend\r", 0},
      {"characters of several widths", repeat("\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 /a/\xC3\xA9t\xC3\xA9/", 10), 20},
      {"characters wider than a line", repeat("\xF0\x9F\x8E\xAE", 30) + " xy", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wrapped = c.bytes ? message_box_wrap(c.text.c_str(), c.bytes, byte_width, nullptr)
                                        : message_box_text(c.text.c_str());
    ChildResult r = run_child({"python3", "-c", kCheckBytes, c.text, wrapped, c.bytes ? "bytes" : "characters"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    int widest = 0;
    lines >> widest;
    // A character wider than a line goes on a line of its own.
    EXPECT_LE(widest, c.bytes ? std::max(c.bytes, 4) : kMessageBoxColumns) << wrapped;
    EXPECT_GT(widest, 0) << wrapped;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "utf-8\nsame\n") << wrapped;
  }
}

// The box-only entry reads its request whole from standard input and shows
// nothing for one that is not a request, is cut short, says sizes it does
// not hold or past a box's bounds, or holds a NUL; it reads no more than a
// request can hold however much comes. Without a display a whole request
// cannot be shown: status 3, at once.
TEST(MessageBoxEntry, OnlyAWholeRequestIsShown) {
  const std::string whole = message_box_request(0x10, "Title", "Text of the box.");
  ASSERT_EQ(whole, "message-box 1\n16\n5\n16\nTitleText of the box.");
  const struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    int status;
  } cases[] = {
      {"nothing", {}, "", 2},
      {"not a request", {}, "hello\n", 2},
      {"cut short", {}, whole.substr(0, whole.size() - 3), 2},
      {"more than it says", {}, whole + "x", 2},
      {"a text past the bound", {}, "message-box 1\n16\n0\n16385\n" + std::string(16385, 'x'), 2},
      {"flags past 32 bits", {}, "message-box 1\n4294967296\n0\n1\nx", 2},
      {"a NUL in the text", {}, std::string("message-box 1\n16\n0\n3\na\0b", 23), 2},
      {"a flood of 16 MiB", {}, std::string(16 << 20, 'x'), 2},
      {"an argument too many", {"extra"}, whole, 2},
      {"a whole request", {}, whole, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {binary_dir() + "/tests/host/host_message_box_helper", kMessageBoxArgument};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    ChildOptions o;  // headless: no display
    o.stdin_data = c.input;
    o.timeout_seconds = 30;
    const ChildResult r = run_child(argv, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("--message-box is the program's own"), std::string::npos) << r.err;
    }
  }
  // What a box can show: the title and the text cut at a whole character,
  // "…" at the cut.
  const std::string long_title = message_box_request(0, std::string(300, 'a').c_str(), "");
  EXPECT_NE(long_title.find("\n256\n0\n" + std::string(253, 'a') + "\xE2\x80\xA6"), std::string::npos);
  const std::string long_text = message_box_request(0, "", repeat("\xE2\x82\xAC", 6000).c_str());
  EXPECT_NE(long_text.find("\n0\n16383\n" + repeat("\xE2\x82\xAC", 5460) + "\xE2\x80\xA6"), std::string::npos);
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

// The box helper beside the build's fonts in `dir`, as Brightwick is beside
// them ("" when they are missing).
std::string install_helper(const TempDir& dir) {
  const std::string helper = dir.file("host_message_box_helper");
  if (!copy_file(binary_dir() + "/tests/host/host_message_box_helper", helper, true) ||
      symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()) != 0 ||
      !file_exists(dir.file("assets/fonts/LatoLatin-Regular.ttf")))
    return "";
  return helper;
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
// long folder: each box lies within a 1280-pixel-wide screen, SDL's own box
// (where a box's process cannot draw its own) too.
TEST(MessageBoxWindow, ALongTextOpensABoxWithinTheScreen) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these boxes need an X display: run the tests under xvfb-run";
  const Geometry root = geometry({"-root"});
  ASSERT_GE(root.width, 1280) << "the screen the box must fit";
  TempDir dir;
  const std::string helper = install_helper(dir);
  ASSERT_FALSE(helper.empty());
  const std::string text = setup_advice(dir.path() + repeat("/a-folder-of-the-player", 6));
  for (const char* kind : {"fatal", "warning", "sdl-warning"}) {
    SCOPED_TRACE(kind);
    const std::string title = std::string("Wrapped ") + kind + " box " + std::to_string(getpid());
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    o.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX", "WAYLAND_DISPLAY"};
    BackgroundChild box({helper, kind, title, text}, o, dir.path());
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

// The rows with ink in the box's text area (left of its button) as bands,
// each a line of text; and the runs of columns with ink in rows [top,
// bottom) there, each as [first, last].
struct Ink {
  std::vector<std::pair<long, long>> bands;
  std::vector<std::pair<long, long>> blobs(long top, long bottom) const {
    std::vector<std::pair<long, long>> out;
    for (long x = left; x < right; ++x) {
      bool ink = false;
      for (long y = top; y < bottom && !ink; ++y) ink = at(x, y);
      if (ink && (out.empty() || out.back().second != x - 1)) out.push_back({x, x});
      if (ink) out.back().second = x;
    }
    return out;
  }
  bool at(long x, long y) const {
    const uint32_t p = (*screen)[size_t(y) * 1280 + size_t(x)];
    int d = 0;
    for (int shift : {16, 8, 0}) d += std::abs(int((p >> shift) & 255) - int((background >> shift) & 255));
    return d > 120;
  }
  const std::vector<uint32_t>* screen = nullptr;
  uint32_t background = 0;
  long left = 0, right = 0;
};

Ink ink_of(const std::vector<uint32_t>& screen, const Geometry& g) {
  Ink ink;
  ink.screen = &screen;
  // Past the kind's stripe, short of the button at the bottom right.
  ink.left = std::max(0L, g.x + 12);
  ink.right = std::min(1280L, g.x + g.width - 130);
  const long top = std::max(0L, g.y), bottom = std::min(720L, g.y + g.height);
  ink.background = screen[size_t(top + 2) * 1280 + size_t(g.x + g.width - 3)];
  for (long y = top; y < bottom; ++y) {
    bool any = false;
    for (long x = ink.left; x < ink.right && !any; ++x) any = ink.at(x, y);
    if (!any) continue;
    // A line's dots and marks, a few rows apart from its letters, are of it.
    if (ink.bands.empty() || ink.bands.back().second < y - 4) ink.bands.push_back({y, y});
    ink.bands.back().second = y;
  }
  return ink;
}

std::string describe(const std::vector<std::pair<long, long>>& runs) {
  std::string s;
  for (const auto& r : runs) s += " " + std::to_string(r.second - r.first + 1);
  return s;
}

// A save's path in folders named in Japanese, Korean, Chinese, Thai,
// Devanagari, Arabic and Hebrew with emoji, as a box names it: the box is
// drawn within the screen, every character with a glyph (the build's fonts,
// else an installed font that has it), the emoji in colour. Right-to-left
// words read from the right, Arabic letters joined: alone on its line, "ابببب"
// (alef, then four behs) is a joined run with the alef apart at its right
// end, and "וששש" (vav, then three shins) four letters with the narrow vav
// rightmost; drawn left to right they would start with the narrow letter,
// unjoined the behs would stand apart.
TEST(MessageBoxWindow, APathInEveryScriptIsDrawnInTheBox) {
  PrivateDisplay display(1280, 720);
  ASSERT_TRUE(display.ok());
  // The pointer, drawn in the screen's picture, away from the box.
  ASSERT_EQ(desktop_tool({"xdotool", "mousemove", "1279", "719"}).exit_code, 0);
  TempDir dir;
  const std::string helper = install_helper(dir);
  ASSERT_FALSE(helper.empty()) << "the build's fonts are missing";
  const std::string kanji = repeat("\xE9\x95\xB7\xE3\x81\x84\xE5\x90\x8D\xE5\x89\x8D", 15);  // 長い名前
  // /home/プレイヤー/<kanji>/ゲーム🎮🍓
  const std::string folder = "/home/\xE3\x83\x97\xE3\x83\xAC\xE3\x82\xA4\xE3\x83\xA4\xE3\x83\xBC/" + kanji +
                             "/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xF0\x9F\x8E\xAE\xF0\x9F\x8D\x93";
  const std::string alef_behs = "\xD8\xA7" + repeat("\xD8\xA8", 4), vav_shins = "\xD7\x95" + repeat("\xD7\xA9", 3);
  // 한글/这说们/體/ภาษาไทย/हिन्दी/العربية/עברית
  const std::string scripts =
      "\xED\x95\x9C\xEA\xB8\x80/\xE8\xBF\x99\xE8\xAF\xB4\xE4\xBB\xAC/\xE9\xAB\x94/"
      "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2/"
      "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80/"
      "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9/\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA";
  const struct Case {
    const char* name;
    std::string text;
    bool right_to_left;  // its last two lines are the Arabic and the Hebrew word
  } cases[] = {
      {"Japanese and emoji", folder + "/saves/save.srm was not loaded: it is 3 bytes.", false},
      {"every script", folder + "/" + scripts + "/save.srm was not loaded.\n\n" + alef_behs + "\n\n" + vav_shins,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string title = std::string("Save not loaded ") + c.name;
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    o.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX"};
    BackgroundChild box({helper, "warning", title, c.text}, o, dir.path());
    ASSERT_TRUE(box.started());
    std::string id;
    ASSERT_TRUE(box.wait_for([&] { return !(id = shown_window(title)).empty(); }, 60)) << box.err();
    const Geometry g = geometry({"-id", id});
    EXPECT_GT(g.width, 0);
    EXPECT_GE(g.x, 0);
    EXPECT_LE(g.x + g.width, 1280);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.y + g.height, 720);
    // The strawberry's red, inside the box beyond its coloured edge: a box
    // that cannot draw emoji draws them in grey. Then the two words.
    std::vector<uint32_t> screen;
    std::string why, seen;
    const bool drawn = box.wait_for(
        [&] {
          if (!display.grab(&screen, &why)) return false;
          int red = 0;
          for (long y = std::max(0L, g.y); y < std::min(720L, g.y + g.height); ++y)
            for (long x = std::max(0L, g.x + 12); x < std::min(1280L, g.x + g.width); ++x) {
              const uint32_t p = screen[size_t(y) * 1280 + size_t(x)];
              const int r = (p >> 16) & 255, gr = (p >> 8) & 255, b = p & 255;
              red += r > 180 && gr < 90 && b < 90;
            }
          seen = "red pixels: " + std::to_string(red);
          if (red <= 20) return false;
          if (!c.right_to_left) return true;
          const Ink ink = ink_of(screen, g);
          if (ink.bands.size() < 3) return false;
          const auto& hebrew = ink.bands.back();
          const auto& arabic = ink.bands[ink.bands.size() - 2];
          const auto a = ink.blobs(arabic.first, arabic.second + 1), h = ink.blobs(hebrew.first, hebrew.second + 1);
          seen += "; Arabic runs:" + describe(a) + "; Hebrew runs:" + describe(h);
          auto width = [](const std::pair<long, long>& r) { return r.second - r.first + 1; };
          return a.size() == 2 && width(a[0]) > 3 * width(a[1]) && h.size() == 4 &&
                 width(h[3]) * 3 < width(h[0]) * 2 && width(h[3]) * 3 < width(h[1]) * 2 &&
                 width(h[3]) * 3 < width(h[2]) * 2;
        },
        20);
    EXPECT_TRUE(drawn) << why << " " << seen;
    if (!drawn && std::getenv("MESSAGE_BOX_TEST_PICTURE"))
      save_png(std::getenv("MESSAGE_BOX_TEST_PICTURE"), 1280, 720, screen.data());
    box.signal(SIGTERM);
    const ChildResult r = box.finish(10);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err.find("[msgbox] no glyph"), std::string::npos) << r.err;
  }
}

}  // namespace
