// Run-ahead at depth 2 against plain runs of the same ROM: one guest frame a
// step, the picture two frames on, the machine after K steps equal to K plain
// frames, no speculative sample in the ring; the depth from the environment
// as a table; the warnings that turn it off.
#include "runtime/snes_runahead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/dsp.h"
#include "play_machine.h"
#include "runtime/common_rtl_rollback.h"

namespace {

struct Capture {
  play::Player* p = nullptr;
  int modes[2] = {};
  std::vector<uint32_t> picture;
};

// What the host does: mode 1 draws the frame to present.
void capture(void* context, int mode) {
  Capture* c = static_cast<Capture*>(context);
  ++c->modes[mode & 1];
  if (mode != 1) return;
  rom_harness::Machine& m = c->p->m;
  PpuBeginDrawing(m.snes->ppu, m.pixels.data(), 256 * 4, m.render_flags);
  g_rtl_game_info->draw_ppu_frame();
  c->picture = m.pixels;
}

struct Runahead : ::testing::Test {
  void SetUp() override {
    snes_runahead_reset_for_test();
    unsetenv("ZOVOROROVU_RUNAHEAD");
  }
  void TearDown() override { snes_runahead_reset_for_test(); }
};

TEST_F(Runahead, DepthFromTheEnvironmentAsATable) {
  struct Case {
    int before;
    const char* value;  // null: unset
    int depth;
    const char* printed;
  } cases[] = {
      {0, "9", 4, "[runahead] 4 frame(s)\n"},
      {2, "-3", 0, "[runahead] 0 frame(s) (off)\n"},
      {0, "-3", 0, ""},
      {3, "", 3, ""},
      {3, nullptr, 3, ""},
      {1, "2", 2, "[runahead] 2 frame(s)\n"},
      {2, "2", 2, ""},
      {2, "two", 2, "[runahead] ZOVOROROVU_RUNAHEAD=two is not a number; ignored\n"},
  };
  for (const Case& c : cases) {
    snes_runahead_reset_for_test();
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(c.before);
    testing::internal::GetCapturedStderr();
    if (c.value)
      setenv("ZOVOROROVU_RUNAHEAD", c.value, 1);
    else
      unsetenv("ZOVOROROVU_RUNAHEAD");
    testing::internal::CaptureStderr();
    snes_runahead_configure();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_runahead_frames(), c.depth) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(err, c.printed) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(Runahead, DepthTwoShowsTwoFramesOnAndKeepsThePlainRun) {
  constexpr int kWarm = 20, kSteps = 12;
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("spc_tone.sfc")));
  p.frames(kWarm);
  // Both runs start from this moment.
  std::vector<uint8_t> start(RtlRollbackSnapshotBound());
  start.resize(RtlRollbackSaveToMemory(start.data(), start.size()));
  ASSERT_FALSE(start.empty());
  p.take();
  // The plain run: the picture of every frame and the state after kSteps.
  std::vector<std::vector<uint32_t>> pictures;
  play::State plain;
  for (int i = 0; i < kSteps + 2; ++i) {
    p.frame();
    pictures.push_back(p.m.pixels);
    if (i == kSteps - 1) plain = p.take();
  }
  ASSERT_TRUE(RtlRollbackLoadFromMemory(start.data(), start.size()));
  p.take();

  Capture cap;
  cap.p = &p;
  snes_runahead_set_capture(capture, &cap);
  snes_runahead_set_frames(2);
  ASSERT_TRUE(snes_runahead_active());
  for (int i = 0; i < kSteps; ++i) {
    int32_t before = snes_frame_counter;
    ASSERT_EQ(snes_runahead_run_frame(play::input_for(snes_frame_counter)), 1);
    EXPECT_EQ(snes_frame_counter, before + 1);
    EXPECT_TRUE(cap.picture == pictures[size_t(i) + 2]) << "step " << i << " does not show the frame two on";
    p.drain();
  }
  EXPECT_EQ(cap.modes[0], kSteps);
  EXPECT_EQ(cap.modes[1], kSteps);
  EXPECT_FALSE(RtlSpeculativeFrame());
  // The machine and every sample that reached the ring: the plain run's.
  play::State ahead = p.take();
  EXPECT_FALSE(plain.samples.empty());
  EXPECT_TRUE(plain == ahead) << "after " << kSteps << " steps: " << plain.first_difference(ahead);
  EXPECT_EQ(snes_runahead_frames(), 2);
}

TEST_F(Runahead, WithoutCaptureTheHostRunsTheFrame) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  testing::internal::CaptureStderr();
  snes_runahead_set_frames(1);
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  snes_runahead_set_frames(1);
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // The warning comes once a process.
  EXPECT_EQ(err, "[runahead] 1 frame(s)\n[runahead] host provided no frame capture; disabling run-ahead\n"
                 "[runahead] 1 frame(s)\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
}

size_t no_position() { return 0; }

TEST_F(Runahead, AGameThatCannotRewindLosesItAfter120Frames) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  RtlGameInfo info = *g_rtl_game_info;
  info.rollback_extra_bound = no_position;
  RtlRegisterGame(&info);
  Capture cap;
  cap.p = &p;
  snes_runahead_set_capture(capture, &cap);
  snes_runahead_set_frames(2);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 119; ++i) ASSERT_EQ(snes_runahead_run_frame(0), 1);
  EXPECT_EQ(snes_runahead_frames(), 2);
  int32_t before = snes_frame_counter;
  EXPECT_EQ(snes_runahead_run_frame(0), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_frame_counter, before + 1);
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(err, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(cap.modes[0], 0);
  EXPECT_EQ(cap.modes[1], 120);
}

}  // namespace
