// The floor's wait-loop skips: a program of ours (tests/roms/poll_loops.s)
// waits for vertical blank with BIT $4210 and LDA $4210 loops, for an SPC700
// program's counter with APU port loops of several shapes and for beam lines
// with loops reading the latched counters, some from a copy in work RAM, while
// NMI and an IRQ come in, frame after frame, through the generic frame driver.
// With the skips on it must leave the machine exactly as with them off at the
// end of every frame (WRAM with the beam positions and port values the
// program latched, registers, clocks, the APU, the picture) while interpreting
// far fewer instructions; with the APU's look-ahead (the SPC700 run on past
// the polling passes' catch-ups, to where they are sure to reach) as without
// it, with the APU paid by debt (as bench_frame runs) and paced on the whole
// frame timeline (as the main loop runs). Each variant runs in a process of
// its own, from power-on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/interp816.h"
#include "execution/interp_bridge.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "runtime/common_rtl.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kFrames = 16;

// One frame's end, as bytes.
std::vector<uint8_t> frame_state(const rom_harness::Machine& m) {
  std::vector<uint8_t> out(g_ram, g_ram + kWramSize);
  auto put = [&out](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&g_cpu, sizeof g_cpu);
  put(&m.snes->v_pos, sizeof m.snes->v_pos);
  put(&m.snes->h_pos, sizeof m.snes->h_pos);
  put(&m.snes->master_clock, sizeof m.snes->master_clock);
  const Apu* apu = m.snes->apu;
  put(apu->audioRam, sizeof apu->audioRam);
  put(&apu->apuTime, sizeof apu->apuTime);
  put(&apu->cycleCounter, sizeof apu->cycleCounter);
  put(&apu->opcodeCyclesLeft, sizeof apu->opcodeCyclesLeft);
  put(apu->portsOut, sizeof apu->portsOut);
  put(apu->timers, sizeof apu->timers);
  // The S-DSP's state and its output ring: the frame's samples.
  std::vector<uint8_t> dsp(kDspSnapshotBytes);
  dsp_pack(apu->dsp, dsp.data());
  put(dsp.data(), dsp.size());
  put(m.pixels.data(), m.pixels.size() * 4);
  return out;
}

// Runs the program in a child process and returns every frame's end state
// followed by the count of interpreted instructions, the passes of beam
// loops of four and of five steps the skip charged, and the APU's
// look-aheads run after the first frame and forced (8 bytes each).
std::vector<uint8_t> run_variant(bool skip, bool look_ahead, bool timeline, const std::string& file) {
  pid_t pid = fork();
  if (pid == 0) {
    if (timeline) RtlEnableExtendedFrameTiming();
    interp_bridge_set_poll_skips_for_test(skip ? 1 : 0);
    interp_bridge_set_apu_look_ahead(look_ahead);
    rom_harness::Machine m;
    std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("poll_loops.sfc"));
    if (image.empty() || !m.load(image, "poll-loops")) _exit(2);
    RtlReset(0);
    std::vector<uint8_t> all;
    uint64_t before = interp816_insns_total();
    uint64_t runs_at_start = 0;  // the IPL upload's, before the first frame is over
    for (int f = 0; f < kFrames; ++f) {
      if (f == 1) runs_at_start = m.snes->apu->aheadRuns;
      m.frame(0);
      std::vector<uint8_t> s = frame_state(m);
      all.insert(all.end(), s.begin(), s.end());
    }
    const uint64_t counts[5] = {interp816_insns_total() - before, interp_bridge_beam_poll_passes_for_test(4),
                                interp_bridge_beam_poll_passes_for_test(5), m.snes->apu->aheadRuns - runs_at_start,
                                m.snes->apu->aheadForced};
    const uint8_t* e = reinterpret_cast<const uint8_t*>(counts);
    all.insert(all.end(), e, e + sizeof counts);
    _exit(ardenfall_test::write_file(file, all.data(), all.size()) ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "variant with the skip " << (skip ? "on" : "off") << ", the look-ahead " << (look_ahead ? "on" : "off")
      << (timeline ? ", on the frame timeline" : "");
  return ardenfall_test::read_file(file);
}

class FloorPollSkips : public ::testing::TestWithParam<bool> {};

TEST_P(FloorPollSkips, LeaveTheMachineAsInterpretingDoes) {
  const bool timeline = GetParam();
  ardenfall_test::TempDir dir;
  std::vector<uint8_t> off = run_variant(false, true, timeline, dir.file("off"));
  std::vector<uint8_t> on = run_variant(true, true, timeline, dir.file("on"));
  std::vector<uint8_t> no_look = run_variant(true, false, timeline, dir.file("no-look"));
  constexpr size_t kCounts = 40;
  ASSERT_GT(off.size(), kCounts);
  ASSERT_EQ(on.size(), off.size());
  ASSERT_EQ(no_look.size(), off.size());
  size_t per_frame = (off.size() - kCounts) / kFrames;
  for (int f = 0; f < kFrames; ++f)
    for (size_t i = 0; i < per_frame; ++i) {
      ASSERT_EQ(on[f * per_frame + i], off[f * per_frame + i]) << "frame " << f << " byte " << i;
      ASSERT_EQ(no_look[f * per_frame + i], off[f * per_frame + i]) << "without the look-ahead: frame " << f << " byte " << i;
    }

  // The program ran as meant: waits of every shape ended (the RDNMI ones,
  // first, fourth and seventh of each round of nine, on line 225, the beam
  // ones on line 200, on a multiple of 16 and, the loop of five steps, 8 past
  // a multiple of 32), the SPC700 counted, the IRQ came every frame.
  const uint8_t* last = off.data() + (kFrames - 1) * per_frame;
  int waits = last[0x300];
  EXPECT_GE(waits, 2 * kFrames);
  EXPECT_GE(last[0x302], kFrames - 2);
  for (int w = waits > 64 ? waits - 64 : 0; w < waits; ++w) {
    int e = w & 63;
    int line = last[0x402 + 4 * e] | last[0x403 + 4 * e] << 8;
    if (w % 9 == 0 || w % 9 == 3 || w % 9 == 6) {
      EXPECT_EQ(line, 225) << "wait " << w;
    }
    if (w % 9 == 1) {
      EXPECT_EQ(last[0x600 + e] & 0x0F, 0) << "wait " << w;
    }
    if (w % 9 == 4) {
      EXPECT_EQ((last[0x600 + e] ^ 0x55) & 3, 0) << "wait " << w;
    }
    if (w % 9 == 5) {
      EXPECT_EQ(line, 200) << "wait " << w;
    }
    if (w % 9 == 7) {
      EXPECT_EQ(line & 0x0F, 0) << "wait " << w;
    }
    // The latch comes a few instructions after the wait's end, which may be
    // the next line when the wait ended late in its line.
    if (w % 9 == 8) {
      EXPECT_LE((line - 8) & 0x1F, 1) << "wait " << w << " line " << line;
    }
  }
  EXPECT_NE(last[0x600], last[0x600 + 1]);

  uint64_t counts_off[5], counts_on[5], counts_no_look[5];
  std::memcpy(counts_off, off.data() + off.size() - kCounts, kCounts);
  std::memcpy(counts_on, on.data() + on.size() - kCounts, kCounts);
  std::memcpy(counts_no_look, no_look.data() + no_look.size() - kCounts, kCounts);
  // The APU looked ahead in the skipped APU-port loops, only with the skip
  // and the look-ahead on, and the catch-ups always reached where it stood.
  EXPECT_GT(counts_on[3], 0u);
  EXPECT_EQ(counts_off[3] + counts_no_look[3], 0u);
  EXPECT_EQ(counts_on[4], 0u);
  const uint64_t executed_off = counts_off[0], executed_on = counts_on[0];
  // The beam loops with one immediate and with two (five steps: latch, read,
  // AND, CMP, branch) were charged by the skip, and only with it on.
  EXPECT_GT(counts_on[1], 0u);
  EXPECT_GT(counts_on[2], 0u);
  EXPECT_EQ(counts_off[1] + counts_off[2], 0u);
  // Both kinds of wait were charged, not interpreted: the RDNMI skip alone
  // leaves about a sixth of the instructions.
  EXPECT_LT(executed_on * 16, executed_off) << executed_on << " instructions interpreted with the skip, " << executed_off
                                           << " without";
}

INSTANTIATE_TEST_SUITE_P(Pacing, FloorPollSkips, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("FrameTimeline") : std::string("Debt");
                         });

}  // namespace
