// RtlRunFrame and RtlReset: hooks, pads and multitaps, frame timing and the
// APU's frame-end sync, speculative frames, the watchdog, memory traces.
// Each case runs in a process of its own: the state under test is
// process-wide and read once.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "machine/apu.h"
#include "machine/joypad.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "tests/support/test_support.h"

namespace {

// Each case sets hooks in info, drives the runtime through RtlRunFrame or RtlReset, then reads the
// results from the pads, the counters and the APU frame clock. The machine works directly on ram,
// so a case can plant or check WRAM bytes through the vector. Both ram and info must outlive their
// use by the runtime.
struct FrameCycle : ::testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kSnesWramBytes);
  Snes* snes = nullptr;
  RtlGameInfo info{};

  void SetUp() override {
    snes = snes_init(ram.data());
    ASSERT_NE(snes, nullptr);
    snes_reset(snes, true);
    // g_cpu is a global outside the Snes record; the frame timing cases count their clocks from
    // zero.
    g_cpu.master_clock = 0;
    info.slug = "test";
    // The cases fill in info after this call and the hooks still run, so the runtime must keep the
    // pointer and not a copy.
    RtlRegisterGame(&info);
  }
  void TearDown() override {
    // Unregister first: info is destroyed with the fixture, and the runtime would otherwise hold a
    // dangling pointer.
    RtlRegisterGame(nullptr);
    snes_free(snes);
  }
};

int g_frames_run = 0;
void count_frame() { ++g_frames_run; }
bool refuse(uint32_t*) { return false; }

TEST_F(FrameCycle, RefusingPreFrameHookSkipsEverything) {
  ardenfall_test::in_fresh_process([&] {
    info.run_frame = count_frame;
    info.pre_frame = refuse;
    // All twelve buttons are held, so a pad still reading 0 shows that the input was dropped
    // before it was latched.
    RtlRunFrame(0x0FFF);
    EXPECT_EQ(g_frames_run, 0);
    EXPECT_EQ(snes_frame_counter, 0);
    EXPECT_EQ(joypad_get_pad(0), 0);
    EXPECT_EQ(g_apu_frame_time_valid, 0);
  });
}

bool rewrite_input(uint32_t* input) {
  *input = kPadA;
  return true;
}

// B goes in and A comes out, in both the joypad and the Snes record, so the hook runs before the
// input is split into pads.
TEST_F(FrameCycle, PreFrameHookMayRewriteTheInput) {
  ardenfall_test::in_fresh_process([&] {
    info.pre_frame = rewrite_input;
    RtlRunFrame(kPadB);
    EXPECT_EQ(joypad_get_pad(0), kPadA);
    EXPECT_EQ(snes->pad_state[0], kPadA);
  });
}

TEST_F(FrameCycle, OppositeDirectionsAreCleared) {
  ardenfall_test::in_fresh_process([&] {
    uint32_t both = kPadUp | kPadDown | kPadLeft | kPadRight | kPadA;
    // The input word packs twelve bits per pad: pad 0 in bits 0-11, pad 1 in bits 12-23.
    RtlRunFrame(both | both << 12);
    EXPECT_EQ(joypad_get_pad(0), kPadA);
    EXPECT_EQ(joypad_get_pad(1), kPadA);
    // Opposites cancel within one pad only. Pad 1 holds up and left while pad 0 holds down and
    // right, and all four survive.
    RtlRunFrame(uint32_t(kPadUp | kPadLeft) << 12 | kPadDown | kPadRight);
    EXPECT_EQ(joypad_get_pad(0), kPadDown | kPadRight);
    EXPECT_EQ(joypad_get_pad(1), kPadUp | kPadLeft);
    EXPECT_EQ(snes->pad_state[1], kPadUp | kPadLeft);
  });
}

TEST_F(FrameCycle, SetPadStateClearsOppositesAndMasks) {
  ardenfall_test::in_fresh_process([&] {
    // Bits 12-15 lie outside the twelve buttons and are masked off; up and down cancel, which
    // leaves X.
    RtlSetPadState(0, 0xF000 | kPadUp | kPadDown | kPadX);
    EXPECT_EQ(RtlGetPadState(0), kPadX);
    EXPECT_EQ(snes->pad_state[0], kPadX);
    RtlSetPadState(5, kPadLeft | kPadRight | kPadStart);
    EXPECT_EQ(RtlGetPadState(5), kPadStart);
    RtlSetPadState(9, kPadB);  // beyond eight players: ignored
    EXPECT_EQ(RtlGetPadState(9), 0);
  });
}

// A multitap turns its port's one seat into four: 1 + 1 = 2, then 1 + 4 = 5, then 4 + 4 = 8.
TEST_F(FrameCycle, PlayerCountFollowsTheMultitaps) {
  ardenfall_test::in_fresh_process([&] {
    EXPECT_EQ(RtlPlayerCount(), 2);
    RtlSetMultitap(1, 1);
    EXPECT_EQ(RtlGetMultitap(1), 1);
    EXPECT_EQ(RtlPlayerCount(), 5);
    RtlSetMultitap(0, 1);
    EXPECT_EQ(RtlPlayerCount(), 8);
    RtlSetPadConnected(3, 0);
    EXPECT_EQ(RtlGetPadConnected(3), 0);
  });
}

TEST_F(FrameCycle, MultitapPort2FromTheEnvironment) {
  ardenfall_test::in_fresh_process([&] {
    setenv("SNES_MULTITAP", "2", 1);
    testing::internal::CaptureStderr();
    RtlRunFrame(0);
    // The second frame must not print again: the exact match below allows one message. Value 2
    // names the second port, which has index 1.
    RtlRunFrame(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "zovororovu: multitap port1=0 port2=1 (5 seats)\n");
    EXPECT_EQ(RtlGetMultitap(0), 0);
    EXPECT_EQ(RtlGetMultitap(1), 1);
  });
}

TEST_F(FrameCycle, MultitapValueNotUnderstood) {
  ardenfall_test::in_fresh_process([&] {
    setenv("SNES_MULTITAP", "3", 1);
    testing::internal::CaptureStderr();
    RtlRunFrame(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "SNES_MULTITAP=3 not understood (expected port1, port2, both, or off) — ignoring\n");
    EXPECT_EQ(RtlPlayerCount(), 2);
  });
}

// Master clocks that advance_clock adds per frame; a case changes it to simulate longer or shorter
// frames.
uint64_t g_frame_clocks = kSnesFrameClocks;
void advance_clock() { g_cpu.master_clock += g_frame_clocks; }

TEST_F(FrameCycle, NormalTimingAsksForWholeFrames) {
  ardenfall_test::in_fresh_process([&] {
    info.run_frame = advance_clock;
    // Anchor the APU's guest-time map at 0 as a first port write would.
    ASSERT_TRUE(apu_schedulePortWrite(snes->apu, 0, 0, 0));
    for (int n = 1; n <= 3; ++n) {
      RtlRunFrame(0);
      EXPECT_EQ(snes_frame_counter, n);
      // Each frame moves the target by 17088 APU cycles, and the APU is run exactly up to it:
      // 17088, 34176, 51264.
      EXPECT_EQ(g_apu_frame_clock.end_target, 17088ull * n);
      EXPECT_EQ(snes->apu->apuTime, 17088ull * n);
    }
    // The third frame began after two full frames of clocks.
    EXPECT_EQ(g_apu_frame_start_master, 2ull * kSnesFrameClocks);
    EXPECT_EQ(g_apu_frame_time_valid, 1);
    EXPECT_EQ(RtlLastFramePeriods(), 1.0);
  });
}

TEST_F(FrameCycle, ExtendedTimingFollowsTheFrameLength) {
  ardenfall_test::in_fresh_process([&] {
    RtlEnableExtendedFrameTiming();
    EXPECT_EQ(rtl_apu_extended_frame_timing(), 1);
    info.run_frame = advance_clock;
    // Twice the usual frame length, hence 2.0 periods and 2 * 17088 = 34176 APU cycles.
    g_frame_clocks = 714736;
    RtlRunFrame(0);
    EXPECT_EQ(g_apu_frame_clock.end_target, 34176u);
    EXPECT_EQ(g_apu_frame_clock.last_length, 34176u);
    EXPECT_EQ(RtlLastFramePeriods(), 2.0);
    // Shorter than one frame. The length does not shrink in proportion but stays at 17088, so the
    // target goes from 34176 to 51264.
    g_frame_clocks = 100000;
    RtlRunFrame(0);
    EXPECT_EQ(g_apu_frame_clock.start_target, 34176u);
    EXPECT_EQ(g_apu_frame_clock.end_target, 34176u + 17088u);
    EXPECT_EQ(g_apu_frame_clock.last_length, 17088u);
  });
}

// A speculative frame still counts and moves the master clock, but the APU stays at 0. The next
// normal frame makes up both: 2 * 17088 = 34176.
TEST_F(FrameCycle, SpeculativeFrameLeavesTheApuAlone) {
  ardenfall_test::in_fresh_process([&] {
    info.run_frame = advance_clock;
    ASSERT_TRUE(apu_schedulePortWrite(snes->apu, 0, 0, 0));
    g_rtl_speculative_frame = 1;
    RtlRunFrame(0);
    g_rtl_speculative_frame = 0;
    EXPECT_EQ(snes_frame_counter, 1);
    EXPECT_EQ(snes->apu->apuTime, 0u);
    RtlRunFrame(0);
    EXPECT_EQ(snes->apu->apuTime, 2u * 17088u);
  });
}

// Each hook appends its own number: 1 for run_frame, 2 for the dump callback, 3 for post_frame.
std::vector<int> g_order;
void hook_frame() { g_order.push_back(1); }
void hook_post() { g_order.push_back(3); }
void hook_dump(int32_t frame, const uint8_t* wram) {
  g_order.push_back(2);
  EXPECT_EQ(frame, snes_frame_counter);
  EXPECT_NE(wram, nullptr);
}

TEST_F(FrameCycle, HooksRunInOrder) {
  ardenfall_test::in_fresh_process([&] {
    info.run_frame = hook_frame;
    info.post_frame = hook_post;
    g_framedump_callback = hook_dump;
    RtlRunFrame(0);
    g_framedump_callback = nullptr;
    EXPECT_EQ(g_order, (std::vector<int>{1, 2, 3}));
  });
}

clock_t g_fake_cpu = 0;
clock_t fake_cpu_clock() { return g_fake_cpu; }
// Never returns by itself. Each pass adds a simulated millisecond of CPU time, so WatchdogCheck
// has to jump out of the loop, and the trip does not depend on the host's speed.
void runaway_frame() {
  for (;;) {
    g_fake_cpu += CLOCKS_PER_SEC / 1000;
    WatchdogCheck();
  }
}

TEST_F(FrameCycle, WatchdogCutsARunawayFrameShort) {
  ardenfall_test::in_fresh_process([&] {
    WatchdogSetCpuClock(fake_cpu_clock);
    RtlRunFrame(0);  // the watchdog spares frame 0
    info.run_frame = runaway_frame;
    testing::internal::CaptureStderr();
    RtlRunFrame(0);
    testing::internal::GetCapturedStderr();
    // The aborted frame is counted too, and control came back to the caller.
    EXPECT_EQ(snes_frame_counter, 2);
    WatchdogSetCpuClock(nullptr);
  });
}

uint8_t g_sram_buf[64];

TEST_F(FrameCycle, ResetKeepsOrClearsSram) {
  ardenfall_test::in_fresh_process([&] {
    g_sram = g_sram_buf;
    g_sram_size = sizeof g_sram_buf;
    info.run_frame = advance_clock;
    // Run a frame first, so that the reset has a counter and APU timing to clear.
    RtlRunFrame(0);
    uint64_t gen = RtlStateGeneration();
    ram[100] = 7;
    g_sram_buf[3] = 9;
    // Argument 1 keeps SRAM and 0 clears it; WRAM is cleared either way.
    RtlReset(1);
    EXPECT_EQ(ram[100], 0);
    EXPECT_EQ(g_sram_buf[3], 9);
    EXPECT_EQ(snes_frame_counter, 0);
    EXPECT_EQ(g_apu_frame_time_valid, 0);
    EXPECT_EQ(g_apu_frame_clock.end_target, 0u);
    EXPECT_EQ(RtlStateGeneration(), gen + 1);
    ram[100] = 7;
    RtlReset(0);
    EXPECT_EQ(ram[100], 0);
    EXPECT_EQ(g_sram_buf[3], 0);
    // The SRAM globals point at a test buffer, so they are detached before the case ends.
    g_sram = nullptr;
    g_sram_size = 0;
  });
}

int g_resets = 0;
void count_reset() { ++g_resets; }

TEST_F(FrameCycle, ResetCallsTheGamesResetLast) {
  ardenfall_test::in_fresh_process([&] {
    info.reset = count_reset;
    // reset_alt gets the frame counter as its hook, so a wrong call to it would show up in
    // g_frames_run.
    info.reset_alt = count_frame;
    RtlReset(1);
    EXPECT_EQ(g_resets, 1);
    EXPECT_EQ(g_frames_run, 0);
  });
}

// Changes one byte per frame, which gives the trace one known line for every frame after the
// first.
void poke_wram() { g_snes->ram[5] = uint8_t(g_snes->ram[5] + 1); }

TEST_F(FrameCycle, WramTraceListsChangedBytes) {
  ardenfall_test::in_fresh_process([&] {
    ardenfall_test::TempDir dir;
    std::string path = dir.file("wram.jsonl");
    setenv("ZOVOROROVU_WRAM_TRACE_FILE", path.c_str(), 1);
    ram[7] = 0x42;
    info.run_frame = poke_wram;
    RtlRunFrame(0);
    RtlRunFrame(0);
    // Tracing goes on after this, because the path was already taken up by the earlier frames.
    unsetenv("ZOVOROROVU_WRAM_TRACE_FILE");
    for (int i = 0; i < 28; ++i) RtlRunFrame(0);  // frame 30 flushes
    std::string text = ardenfall_test::read_text(path);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Frames 2 to 30 add one line each for byte 5, 29 in all; the other 8192 belong to frame 1.
    EXPECT_EQ(lines, 8192u + 29u);
    EXPECT_NE(text.find("{\"f\":1,\"adr\":\"0x00007\",\"old\":\"0x00\",\"val\":\"0x42\"}\n"), std::string::npos);
    EXPECT_NE(text.find("{\"f\":2,\"adr\":\"0x00005\",\"old\":\"0x01\",\"val\":\"0x02\"}\n"), std::string::npos);
  });
}

}  // namespace
