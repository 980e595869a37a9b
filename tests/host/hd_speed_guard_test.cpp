// The HD mode-7 speed guard on given pass times: when a run of passes that
// miss the frame time turns HD mode 7 off, that one slow frame or an
// unmeasured one does not, that the log and the on-screen display say so
// once, that a new scale or sampling measures again, and the test override.
#include "host/hd_speed_guard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host_report.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_overlay_draw.h"

namespace {

constexpr double kFrame = 1.0 / 60;

uint32_t s_ticks = 1000;
uint32_t ticks() { return s_ticks; }
uint64_t counter() { return 0; }
uint64_t frequency() { return 1000; }

struct HdSpeedGuard : ::testing::Test {
  void SetUp() override {
    HdSpeedGuardResetForTest();
    host_report_reset_for_test();
    snes_osd_set_clock(ticks, counter, frequency);
    snes_osd_reset_for_test();
    // The renderer asks before it draws, and so before any pass is noted.
    ASSERT_TRUE(HdSpeedGuardAllows(8, 1));
  }
  void TearDown() override {
    HdSpeedGuardResetForTest();
    snes_osd_set_clock(nullptr, nullptr, nullptr);
  }
};

// The breadcrumbs that start with the guard's log text.
int verdicts_logged() {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  fputs("{\n", f);
  host_report_dump_json(f);
  fputs("  \"end\": 0\n}\n", f);
  fclose(f);
  nlohmann::json r = nlohmann::json::parse(std::string(buf, size));
  free(buf);
  int n = 0;
  for (const auto& e : r["breadcrumbs"]["events"])
    n += e["msg"].get<std::string>().rfind(kHdSpeedGuardLog, 0) == 0;
  return n;
}

// The on-screen display's text image is the guard's message, drawn as the
// display draws a line of text.
bool osd_shows_message() {
  const uint32_t* p = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&p, &w, &h)) return false;
  const std::string text = kHdSpeedGuardMessage;
  const int want_w = int(16 * text.size() + 8), want_h = 24;
  if (w != want_w || h != want_h) return false;
  std::vector<uint32_t> want(size_t(w) * h, 0xFF202020u);
  for (size_t c = 0; c < text.size(); ++c)
    snes_ovl_draw_glyph(want.data(), w, h, int(4 + 16 * c), 4,
                        snes_ovl_font8x8_glyph(static_cast<unsigned char>(text[c])), 0xFFFFFFFFu, 2);
  return std::vector<uint32_t>(p, p + size_t(w) * h) == want;
}

TEST_F(HdSpeedGuard, ARunOfMissedFramesTurnsHdOffAndOtherRunsDoNot) {
  const double slow = 2 * kFrame, fast = kFrame / 2, none = -1;
  struct Case {
    const char* name;
    std::vector<double> passes;
    int off_after;  // passes noted when HD went off; 0: stays on
  } cases[] = {
      {"every pass misses", {slow, slow, slow, slow, slow, slow}, kHdSpeedGuardMisses},
      {"one fast pass breaks the run", {slow, slow, slow, fast, slow, slow, slow}, 0},
      {"exactly the frame time is in time", {kFrame, kFrame, kFrame, kFrame, kFrame}, 0},
      {"unmeasured frames neither count nor break", {slow, none, slow, none, slow, none, slow}, 7},
      {"a slow start, then in time", {slow, slow, slow, fast, fast, fast, fast, fast}, 0},
  };
  static_assert(kHdSpeedGuardMisses == 4, "the table's runs are four long");
  for (const Case& c : cases) {
    HdSpeedGuardResetForTest();
    ASSERT_TRUE(HdSpeedGuardAllows(8, 1)) << c.name;
    int off_after = 0;
    for (size_t i = 0; i < c.passes.size(); ++i) {
      HdSpeedGuardNote(c.passes[i], kFrame);
      if (!off_after && !HdSpeedGuardAllows(8, 1)) off_after = int(i + 1);
    }
    EXPECT_EQ(off_after, c.off_after) << c.name;
  }
}

TEST_F(HdSpeedGuard, TheVerdictIsSaidOnceInTheLogAndOnTheScreen) {
  EXPECT_FALSE(osd_shows_message());
  for (int i = 0; i < kHdSpeedGuardMisses - 1; ++i) HdSpeedGuardNote(0.1, kFrame);
  EXPECT_EQ(verdicts_logged(), 0);
  EXPECT_FALSE(osd_shows_message());
  HdSpeedGuardNote(0.1, kFrame);
  EXPECT_FALSE(HdSpeedGuardAllows(8, 1));
  EXPECT_EQ(verdicts_logged(), 1);
  EXPECT_TRUE(osd_shows_message());
  // Frames noted later (a timer result still on its way) say nothing more.
  s_ticks += 10000;
  for (int i = 0; i < 3 * kHdSpeedGuardMisses; ++i) HdSpeedGuardNote(0.1, kFrame);
  EXPECT_EQ(verdicts_logged(), 1);
  EXPECT_FALSE(osd_shows_message());
}

TEST_F(HdSpeedGuard, ANewScaleOrSamplingIsMeasuredAgain) {
  for (int i = 0; i < kHdSpeedGuardMisses; ++i) HdSpeedGuardNote(0.1, kFrame);
  EXPECT_FALSE(HdSpeedGuardAllows(8, 1));
  EXPECT_FALSE(HdSpeedGuardAllows(8, 1));
  EXPECT_TRUE(HdSpeedGuardAllows(4, 1));
  for (int i = 0; i < kHdSpeedGuardMisses; ++i) HdSpeedGuardNote(0.1, kFrame);
  EXPECT_FALSE(HdSpeedGuardAllows(4, 1));
  EXPECT_TRUE(HdSpeedGuardAllows(4, 2));
  EXPECT_EQ(verdicts_logged(), 2);
}

TEST_F(HdSpeedGuard, TheOverrideReplacesEveryMeasurement) {
  HdSpeedGuardSetPassSecondsForTest(0.0);
  for (int i = 0; i < 3 * kHdSpeedGuardMisses; ++i) HdSpeedGuardNote(1.0, kFrame);
  EXPECT_TRUE(HdSpeedGuardAllows(8, 1));
  HdSpeedGuardSetPassSecondsForTest(0.05);
  // Frames without a measurement of their own count too.
  for (int i = 0; i < kHdSpeedGuardMisses; ++i) HdSpeedGuardNote(-1, kFrame);
  EXPECT_FALSE(HdSpeedGuardAllows(8, 1));
  HdSpeedGuardSetPassSecondsForTest(-1);
  EXPECT_TRUE(HdSpeedGuardAllows(2, 1));
  for (int i = 0; i < 3 * kHdSpeedGuardMisses; ++i) HdSpeedGuardNote(kFrame / 4, kFrame);
  EXPECT_TRUE(HdSpeedGuardAllows(2, 1));
}

}  // namespace
