// Pad gestures: the text of [Controller] RewindGesture / LauncherGesture
// becomes SNES buttons plus stick presses; unusable text falls back to the
// default, "none" disables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/pad_gesture.h"

namespace {

using testing::HasSubstr;

struct ParseCase {
  const char* text;
  int count;
  uint32_t buttons, extra;
};

TEST(PadGesture, ParseTable) {
  const ParseCase cases[] = {
      {"select+r3", 2, 4, 0x100},
      {"select+l3", 2, 4, 0x80},
      {"select r3", 1, 4, 0},  // after a space, the rest up to the next '+' is ignored
      {" + start ++ a+", 2, 8 | 256, 0},
      {"b+y+back+up+down+left+right+x+l+r", 10, 1 | 2 | 4 | 16 | 32 | 64 | 128 | 512 | 1024 | 2048, 0},
      {"", 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    uint32_t b = 99, e = 99;
    EXPECT_EQ(PadGestureParse(c.text, &b, &e, "rewind", "RewindGesture"), c.count) << c.text;
    EXPECT_EQ(b, c.buttons) << c.text;
    EXPECT_EQ(e, c.extra) << c.text;
  }
}

TEST(PadGesture, UnknownNameIsReportedAndGivesMinusOne) {
  uint32_t b, e;
  testing::internal::CaptureStdout();
  EXPECT_EQ(PadGestureParse("select+turbo", &b, &e, "rewind", "RewindGesture"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[rewind] unknown button \"turbo\" in [Controller] RewindGesture\n");
  // A long name is cut to 23 characters in the message.
  testing::internal::CaptureStdout();
  EXPECT_EQ(PadGestureParse("abcdefghijklmnopqrstuvwxyz", &b, &e, "t", "K"), -1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("\"abcdefghijklmnopqrstuvw\""));
}

TEST(PadGesture, ConfigureFoldsCaseFallsBackAndDisables) {
  PadGesture g;
  PadGestureConfigure(&g, "SELECT+START", "Select+R3", "launcher", "LauncherGesture");
  EXPECT_EQ(g.buttons, 4u | 8u);
  EXPECT_EQ(g.extra, 0u);
  EXPECT_EQ(g.enabled, 1);

  PadGestureConfigure(&g, "", "Select+R3", "rewind", "RewindGesture");  // empty: the default
  EXPECT_EQ(g.buttons, 4u);
  EXPECT_EQ(g.extra, 0x100u);
  EXPECT_EQ(g.enabled, 1);

  testing::internal::CaptureStdout();
  PadGestureConfigure(&g, "start", "Select+L3", "launcher", "LauncherGesture");  // one button is not enough
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[launcher] \"start\" is not a usable gesture; using Select+L3\n");
  EXPECT_EQ(g.buttons, 4u);
  EXPECT_EQ(g.extra, 0x80u);
  EXPECT_EQ(g.enabled, 1);

  testing::internal::CaptureStdout();
  PadGestureConfigure(&g, "None", "Select+R3", "rewind", "RewindGesture");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n");
  EXPECT_EQ(g.enabled, 0);
  EXPECT_EQ(g.buttons, 0u);
}

}  // namespace
