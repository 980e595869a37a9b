// Rewind: the depth and interval settings as a table, the capture cadence,
// the printed snapshot size (the ring sized before play), committing to an older snapshot (and the game
// going on from it exactly as it did), the browser's steps and age label,
// and the strip's thumbnails.
#include "runtime/snes_rewind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "play_machine.h"
#include "runtime/snapshot.h"
#include "runtime/snes_overlay_draw.h"

namespace {

struct Env {
  const char* name;
  const char* value;  // null: unset
};

// Clears all three variables before setting the row's own, so nothing from the shell or an earlier
// row leaks into the next configure.
void set_env(const std::vector<Env>& vars) {
  for (const char* n : {"ZOVOROROVU_REWIND", "ZOVOROROVU_REWIND_DEPTH", "ZOVOROROVU_REWIND_INTERVAL"}) unsetenv(n);
  for (const Env& e : vars)
    if (e.value) setenv(e.name, e.value, 1);
}

// The defaults given to snes_rewind_set_defaults outlive a shutdown, as the last table row relies
// on. SetUp therefore states 60 and 6 again, or a test would inherit the 30 and 3 left by the
// table.
struct Rewind : ::testing::Test {
  void SetUp() override {
    set_env({});
    snes_rewind_shutdown();
    snes_rewind_set_defaults(1, 60, 6);
  }
  void TearDown() override {
    snes_rewind_shutdown();
    set_env({});
  }
};

// Row order matters. A host depth or interval of 0 or less keeps the previous preference, so the
// first rows still see 60 and 6 from SetUp, and the last row sees 30 and 3 from the row above it.
// The rows also pin the limits: depth stays within 4 to 240 and interval within 1 to 60. "01" must
// switch rewind off, so the value is not simply read as a number.
TEST_F(Rewind, DepthAndIntervalAsATable) {
  struct Case {
    std::vector<Env> env;
    int host_enabled, host_depth, host_interval;
    bool enabled;
    int depth, interval;
  } cases[] = {
      {{}, 1, 0, 0, true, 60, 6},
      {{{"ZOVOROROVU_REWIND_DEPTH", "1000"}}, 1, 0, 0, true, 240, 6},
      {{{"ZOVOROROVU_REWIND_DEPTH", "2"}}, 1, 0, 0, true, 4, 6},
      {{{"ZOVOROROVU_REWIND_INTERVAL", "0"}}, 1, 0, 0, true, 60, 1},
      {{{"ZOVOROROVU_REWIND_INTERVAL", "99"}}, 1, 0, 0, true, 60, 60},
      {{{"ZOVOROROVU_REWIND", "0"}}, 1, 0, 0, false, 0, 0},
      {{{"ZOVOROROVU_REWIND", "01"}}, 1, 0, 0, false, 0, 0},
      {{{"ZOVOROROVU_REWIND", "1"}}, 1, 0, 0, true, 60, 6},
      {{}, 0, 0, 0, false, 0, 0},
      // The host's preferences, kept by later calls that give none.
      {{{"ZOVOROROVU_REWIND_DEPTH", ""}}, 1, 30, 3, true, 30, 3},
      {{{"ZOVOROROVU_REWIND_DEPTH", "many"}}, 1, 0, -1, true, 30, 3},
  };
  for (const Case& c : cases) {
    snes_rewind_shutdown();
    set_env(c.env);
    snes_rewind_set_defaults(c.host_enabled, c.host_depth, c.host_interval);
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    std::string err = testing::internal::GetCapturedStderr();
    // A row that has variables must give the first one a non-null value, because it is appended to
    // a std::string here.
    std::string what = c.env.empty() ? "(no variables)" : std::string(c.env[0].name) + "=" + c.env[0].value;
    EXPECT_EQ(snes_rewind_enabled(), c.enabled) << what;
    // For a disabled row the zeros in depth and interval are only fillers and are not compared.
    if (!c.enabled) continue;
    EXPECT_EQ(snes_rewind_depth(), c.depth) << what;
    EXPECT_EQ(snes_rewind_interval(), c.interval) << what;
    // The seconds assume 60 frames per second: 240 snapshots every 6 frames print 24.0s. No player
    // is loaded in this test, so this is the whole output; with a machine loaded a second line
    // about the size follows.
    char line[128];
    std::snprintf(line, sizeof line, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", c.depth,
                  c.interval, c.depth * c.interval / 60.0);
    EXPECT_EQ(err, line);
  }
  // A second configure without a shutdown changes nothing.
  snes_rewind_shutdown();
  set_env({{"ZOVOROROVU_REWIND", "0"}});
  snes_rewind_configure();
  set_env({});
  // The variables are gone and the host's last setting is enabled, so a configure that read its
  // settings again would turn rewind on. Staying off shows that the first result holds until a
  // shutdown.
  snes_rewind_configure();
  EXPECT_FALSE(snes_rewind_enabled());
}

TEST_F(Rewind, FirstCaptureOnTheSixthFrameAndTheRingSizedBeforePlay) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  // With a machine loaded the ring is sized (and its pages populated) when
  // configured, not in the middle of play.
  testing::internal::CaptureStderr();
  snes_rewind_configure();
  std::string configured = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(snes_rewind_enabled());
  // A null buffer with no room only asks for the size. The ring is 60 such snapshots, so a size of
  // 262144 bytes would print 15.0 MB.
  size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  char line[128];
  std::snprintf(line, sizeof line, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size,
                60.0 * double(size) / 1048576.0);
  EXPECT_EQ(configured, "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n" + std::string(line));
  for (int f = 1; f <= 5; ++f) {
    // The question is asked before the frame is noted, so it is false for frames 1 to 5 and turns
    // true only once five have been counted.
    EXPECT_EQ(snes_rewind_will_capture_next(), f == 6);
    snes_rewind_note_frame();
  }
  EXPECT_EQ(snes_rewind_count(), 0);
  EXPECT_TRUE(snes_rewind_will_capture_next());
  testing::internal::CaptureStderr();
  snes_rewind_note_frame();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_rewind_count(), 1);
  EXPECT_EQ(err, "") << "the ring was sized before";
  EXPECT_EQ(snes_rewind_open(), 0) << "one snapshot is not a history";
}

TEST_F(Rewind, CommitDropsTheNewerOnesAndTheGameGoesOnAsBefore) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("spc_tone.sfc")));
  snes_rewind_configure();
  // Ten captures, one every six frames; the state six frames after the
  // eighth one is what the game must reach again from it.
  play::State later;
  for (int f = 1; f <= 60; ++f) {
    p.frame();
    // The result is dropped on purpose. Another dropped take stands just before the commit, so
    // both compared states are taken six frames after a take.
    if (f == 48) p.take();
    if (f == 54) later = p.take();
    snes_rewind_note_framebuffer(p.m.pixels.data(), 256, 224);
    // The picture is handed over first, because this call is the one that may capture.
    snes_rewind_note_frame();
  }
  ASSERT_EQ(snes_rewind_count(), 10);
  ASSERT_EQ(snes_rewind_open(), 1);
  // Captures fall on frames 6, 12 and so on to 60. Two steps back from the tenth select the
  // eighth, made at frame 48, so six more frames must reach the state kept at frame 54.
  EXPECT_EQ(snes_rewind_step(-1), 1);
  EXPECT_EQ(snes_rewind_step(-1), 2);
  p.take();
  ASSERT_TRUE(snes_rewind_commit());
  EXPECT_FALSE(snes_rewind_is_open());
  EXPECT_EQ(snes_rewind_count(), 8);
  // These frames are not noted to the rewind code, so they do not count toward the next capture.
  p.frames(6);
  play::State again = p.take();
  EXPECT_TRUE(later == again) << "after the commit: " << later.first_difference(again);
  // Capturing goes on after another interval.
  for (int f = 0; f < 5; ++f) snes_rewind_note_frame();
  EXPECT_EQ(snes_rewind_count(), 8);
  snes_rewind_note_frame();
  EXPECT_EQ(snes_rewind_count(), 9);
}

TEST_F(Rewind, BrowserStepsLabelAndStrip) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  snes_rewind_configure();
  std::vector<uint32_t> picture(256 * 224, 0xFF3366CCu);
  for (int i = 0; i < 3 * 6; ++i) {
    snes_rewind_note_framebuffer(picture.data(), 256, 224);
    snes_rewind_note_frame();
  }
  ASSERT_EQ(snes_rewind_open(), 1);
  const uint32_t* strip;
  int w, h;
  ASSERT_EQ(snes_rewind_overlay_image(&strip, &w, &h), 1);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  // Captures strip by reference, so it reads whatever image was fetched last. It must not be
  // called after the close below until a new image is fetched, as strip is null then.
  auto at = [&](int x, int y) { return strip[y * 512 + x]; };
  // Three snapshots at positions 3, 4 and 5, the newest (selected) at the right.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(at(12 + 78 * k + 36, 42 + 31), k >= 3 ? 0xFF3366CCu : 0xE0101014u) << k;
  // Slot 5 begins at x = 12 + 78 * 5 = 402. The frame covers 401 and 402, one pixel outside the
  // thumbnail and one over its edge.
  EXPECT_EQ(at(12 + 78 * 5 - 1, 41), 0xFFFFFFFFu) << "the selected frame";
  EXPECT_EQ(at(12 + 78 * 5, 42), 0xFFFFFFFFu) << "two pixels wide";
  EXPECT_EQ(at(12 + 78 * 4 - 1, 41), 0xFF404048u);
  EXPECT_EQ(at(12, 31), 0xFFE0E0E0u) << "full timeline at the newest";
  EXPECT_EQ(at(0, 140), 0xFF171B25u);
  EXPECT_EQ(snes_rewind_step(1), 0);
  EXPECT_EQ(snes_rewind_step(-1), 1);
  EXPECT_EQ(snes_rewind_step(-1), 2);
  EXPECT_EQ(snes_rewind_step(-1), 2) << "clamped at the oldest";
  ASSERT_EQ(snes_rewind_overlay_image(&strip, &w, &h), 1);
  // With the oldest selected the bar shrinks to x = 12 and 13, so 14 is already background.
  EXPECT_EQ(at(13, 31), 0xFFE0E0E0u);
  EXPECT_EQ(at(14, 31), 0xFF303030u) << "2 pixels at the oldest";
  snes_rewind_close();
  EXPECT_EQ(snes_rewind_overlay_image(&strip, &w, &h), 0);
  EXPECT_EQ(strip, nullptr);

  // 46 snapshots, selection 45: "-4.5S" ending at x = 500.
  for (int i = 0; i < 43 * 6; ++i) snes_rewind_note_frame();
  ASSERT_EQ(snes_rewind_count(), 46);
  ASSERT_EQ(snes_rewind_open(), 1);
  // With 46 snapshots the oldest is 45 steps back: 45 * 6 / 60 = 4.5 seconds.
  for (int i = 0; i < 45; ++i) snes_rewind_step(-1);
  EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 4.5f);
  ASSERT_EQ(snes_rewind_overlay_image(&strip, &w, &h), 1);
  std::vector<uint32_t> want(512 * 176, 0);
  // Five characters of 16 pixels each take 80, so the text starts at x = 420. The drawing serves
  // only as a mask: its colour differs from the strip's, and pixels outside the glyphs are not
  // compared.
  snes_ovl_draw_text(want.data(), 512, 176, 500 - 16 * 5, 10, "-4.5S", 1, 2);
  for (int i = 0; i < 512 * 176; ++i)
    if (want[i]) {
      ASSERT_EQ(strip[i], 0xFFE2E5EBu) << "-4.5S at " << i % 512 << "," << i / 512;
    }
}

}  // namespace
