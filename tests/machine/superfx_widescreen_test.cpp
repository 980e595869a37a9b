// SuperFX widescreen re-render and presentation replay, with jobs of
// tests/roms/gsu_checks.s whose parameter words sit in GSU RAM: capture at
// the job's start, the wide re-run at its STOP, latching, the 800-column
// limit, zero words, plots outside the frame, the replay's callbacks and the
// snapshot replay's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsu_fixture.h"
#include "machine/superfx.h"
#include "machine/superfx_internal.h"

namespace {

constexpr uint16_t kA = 0x0100, kB = 0x0102, kOffset = 0x0104, kSpinFlag = 0x0106;

struct Widescreen : GsuFixture {
  void word(uint32_t address, uint16_t v) {
    ram[address] = uint8_t(v);
    ram[address + 1] = uint8_t(v >> 8);
  }
  // The job's parameters and rows, 4 bpp on a 128-line screen.
  void job(uint16_t a, uint16_t b, uint16_t offset, uint16_t rows) {
    word(kA, a);
    word(kB, b);
    word(kOffset, offset);
    word(kSpinFlag, 1);
    set(4, rows);
    io(0x303A, 0x01);
    io(0x3037, 0x80);
  }
  void configure(uint16_t margin, uint8_t height, int routine = kGWsJob) {
    superfx_set_enhancement_mode(sfx, 1);
    superfx_set_widescreen(sfx, margin, 0x00, entry(routine), kA, kB, height);
  }
  struct Frame {
    const uint8_t* color = nullptr;
    const uint8_t* mask = nullptr;
    uint16_t width = 0;
    uint8_t height = 0;
  };
  bool frame(Frame* f) { return superfx_get_widescreen_frame(sfx, &f->color, &f->mask, &f->width, &f->height); }
};

// A pixel of the bit-planar 4 bpp, 128-line frame buffer.
int planar4(const std::vector<uint8_t>& ram, int x, int y) {
  int base = ((x / 8) * 16 + y / 8) * 32 + (y & 7) * 2;
  int c = 0;
  for (int p = 0; p < 4; ++p) c |= ((ram[base + (p >> 1) * 16 + (p & 1)] >> (7 - (x & 7))) & 1) << p;
  return c;
}

TEST_F(Widescreen, CaptureRerunAndLatch) {
  job(8, 255, 0, 16);
  configure(16, 12);
  Frame f;
  EXPECT_FALSE(frame(&f));
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_FALSE(frame(&f));  // rendered, not latched
  EXPECT_EQ(sfx->ws_rendered, 1);
  superfx_latch_widescreen_frame(sfx);
  ASSERT_TRUE(frame(&f));
  ASSERT_EQ(f.width, 255 + 2 * 16 + 1);
  ASSERT_EQ(f.height, 12);
  // The re-run drew x = 0 .. B + 2m with A + m as its left column: wide
  // column X has the colour of live column X - m. Colour 0 (low nibble, 4 bpp)
  // is not plotted: there the frame as it stood at the start shows, mask 0.
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < f.width; ++x) {
      uint8_t c = uint8_t(x - 16 - 8);
      int i = y * f.width + x;
      if (c & 0x0F) {
        ASSERT_EQ(f.color[i], c) << x << "," << y;
        ASSERT_EQ(f.mask[i], 1) << x << "," << y;
      } else {
        ASSERT_EQ(f.color[i], 0) << x << "," << y;
        ASSERT_EQ(f.mask[i], 0) << x << "," << y;
      }
    }
  }
  // The live job drew its own 256 columns, unwidened, all 16 rows.
  EXPECT_EQ(planar4(ram, 9, 15), 1);
  EXPECT_EQ(planar4(ram, 255, 0), (255 - 8) & 15);
  EXPECT_EQ(ram[kA], 8);  // the live RAM kept its parameters
  EXPECT_EQ(ram[kB], 255);
}

TEST_F(Widescreen, ZeroWordsAndTheStartFrame) {
  job(8, 255, 3, 16);
  configure(16, 16);
  const uint16_t zero[] = {kOffset};
  superfx_set_widescreen_replay_zero_words(sfx, zero, 1);
  ASSERT_TRUE(run(kGWsJob));  // live offset 3, re-run offset 0
  ASSERT_TRUE(run(kGWsJob));  // the start frame now holds the first run's pixels
  superfx_latch_widescreen_frame(sfx);
  Frame f;
  ASSERT_TRUE(frame(&f));
  for (int x = 0; x < f.width; ++x) {
    uint8_t c = uint8_t(x - 24);
    if (c & 0x0F) {
      EXPECT_EQ(f.color[x], c) << x;
    } else {
      // Transparent in the re-run: the live frame at X - m shows through
      // (where the live job drew), with mask 0.
      int live = x - 16;
      EXPECT_EQ(f.color[x], (live >= 0 && live <= 255) ? ((live - 8 + 3) & 15) : 0) << x;
      EXPECT_EQ(f.mask[x], 0) << x;
    }
  }
  // A zero word whose second byte would lie past the RAM is skipped.
  std::vector<uint8_t> small_ram(0x10000);
  SuperFx* s = superfx_create(rom.data(), uint32_t(rom.size()), small_ram.data(), 0x10000);
  superfx_set_enhancement_mode(s, 1);
  superfx_set_widescreen(s, 16, 0, entry(kGWsJob), kA, kB, 16);
  const uint16_t last[] = {0xFFFF};
  superfx_set_widescreen_replay_zero_words(s, last, 1);
  small_ram[kB] = 100;
  small_ram[kOffset] = 1;
  small_ram[0xFFFF] = 0x5A;
  superfx_cpu_write_io(s, 0x3008, 4);
  superfx_cpu_write_io(s, 0x301E, uint8_t(entry(kGWsJob)));
  superfx_cpu_write_io(s, 0x301F, uint8_t(entry(kGWsJob) >> 8));
  superfx_sync(s, 10000000);
  EXPECT_EQ(s->ws_rendered, 1);
  EXPECT_EQ(small_ram[0xFFFF], 0x5A);
  superfx_destroy(s);
}

TEST_F(Widescreen, EightHundredColumnsAtMargin288) {
  job(0, 223, 0, 4);
  configure(288, 4);
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(sfx->ws_width, 800);
  EXPECT_EQ(sfx->ws_rendered, 1);
  superfx_latch_widescreen_frame(sfx);
  Frame f;
  ASSERT_TRUE(frame(&f));
  EXPECT_EQ(f.width, 800);
  EXPECT_EQ(f.color[799], uint8_t(799 - 288));
  // One column more does not fit: nothing is captured, the old frame stays.
  job(0, 224, 0, 4);
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(sfx->ws_rendered, 0);
  ASSERT_TRUE(frame(&f));
  EXPECT_EQ(f.width, 800);
  // Nor is a right parameter left of the left one.
  job(100, 50, 0, 4);
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(sfx->ws_rendered, 0);
  // Margins above 288 are cut to 288, heights above 192 to 192.
  superfx_set_widescreen(sfx, 1000, 0, entry(kGWsJob), kA, kB, 250);
  EXPECT_EQ(sfx->ws_margin, 288);
  EXPECT_EQ(sfx->ws_height, 192);
}

TEST_F(Widescreen, OnlyTheConfiguredJobAndOnlyWithAMargin) {
  job(8, 100, 0, 4);
  configure(16, 4, kGWsSpin);  // another job is configured
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(sfx->ws_captured, 0);
  EXPECT_EQ(sfx->ws_rendered, 0);
  configure(0, 4);  // margin 0: off
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(sfx->ws_rendered, 0);
  Frame f;
  EXPECT_FALSE(frame(&f));
  // Parameter words that would reach past the RAM leave it off.
  std::vector<uint8_t> small_ram(0x10000);
  SuperFx* s = superfx_create(rom.data(), uint32_t(rom.size()), small_ram.data(), 0x10000);
  superfx_set_enhancement_mode(s, 1);
  superfx_set_widescreen(s, 16, 0, entry(kGWsJob), 0xFFFE, kB, 4);
  EXPECT_EQ(s->ws_margin, 16);
  superfx_set_widescreen(s, 16, 0, entry(kGWsJob), kA, 0xFFFF, 4);
  EXPECT_EQ(s->ws_margin, 0);
  superfx_destroy(s);
  // Outside mode 1 only the margin is cleared.
  superfx_set_enhancement_mode(sfx, 2);
  superfx_set_widescreen(sfx, 16, 0, entry(kGWsJob), kA, kB, 4);
  EXPECT_EQ(sfx->ws_margin, 0);
  superfx_set_enhancement_mode(sfx, 7);
  EXPECT_EQ(superfx_get_enhancement_mode(sfx), 0u);
  EXPECT_EQ(superfx_get_enhancement_mode(nullptr), 0u);
}

TEST_F(Widescreen, ANewMarginHidesTheOldFrameUntilTheNextLatch) {
  job(8, 100, 0, 4);
  configure(16, 4);
  ASSERT_TRUE(run(kGWsJob));
  superfx_latch_widescreen_frame(sfx);
  Frame f;
  ASSERT_TRUE(frame(&f));
  superfx_set_widescreen(sfx, 32, 0, entry(kGWsJob), kA, kB, 4);
  EXPECT_FALSE(frame(&f));
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_FALSE(frame(&f));
  superfx_latch_widescreen_frame(sfx);
  ASSERT_TRUE(frame(&f));
  EXPECT_EQ(f.width, 100 + 64 + 1);
  // A reset keeps the margin and buffers but not the rest of the set-up.
  superfx_reset(sfx);
  EXPECT_EQ(sfx->ws_margin, 32);
  EXPECT_EQ(sfx->ws_job_pc, 0);
  EXPECT_NE(sfx->ws_color, nullptr);
}

TEST_F(Widescreen, WidePlotsOutsideTheFrameOnlyMoveR1) {
  configure(16, 4);
  sfx->ws_width = 40;
  sfx->ws_height = 4;
  sfx->ws_plot = 1;
  std::fill(sfx->ws_color, sfx->ws_color + kSuperFxWsFrameBytes, 0);
  struct Case {
    uint16_t x, y;
    bool lands;
  } cases[] = {{0, 0, true}, {39, 3, true}, {40, 0, false}, {0, 4, false}, {1000, 2, false}, {5, 0x104, false}, {5, 0x103, true}};
  for (const Case& c : cases) {
    sfx->r[1].value = c.x;
    sfx->r[2].value = c.y;
    sfx->colr = 0x07;
    superfx_detail::wide_plot(sfx);
    EXPECT_EQ(sfx->r[1].value, c.x + 1);
    if (c.lands) {
      EXPECT_EQ(sfx->ws_color[(c.y & 0xFF) * 40 + c.x], 7) << c.x << "," << c.y;
    }
    sfx->r[1].value = c.x;
    EXPECT_EQ(superfx_detail::wide_rpix(sfx), c.lands ? 7 : 0);
  }
  int written = 0;
  for (uint32_t i = 0; i < kSuperFxWsFrameBytes; ++i) written += sfx->ws_color[i] != 0;
  EXPECT_EQ(written, 3);
  // Dither counts from the left margin: column m is even.
  sfx->por = 0x02;
  sfx->colr = 0x5A;
  for (uint16_t x = 16; x < 18; ++x) {
    sfx->r[1].value = x;
    sfx->r[2].value = 0;
    superfx_detail::wide_plot(sfx);
  }
  EXPECT_EQ(sfx->ws_color[16], 0x0A);
  EXPECT_EQ(sfx->ws_color[17], 0x05);
}

TEST_F(Widescreen, ARerunThatNeverStopsIsAbandoned) {
  job(8, 100, 0, 4);
  configure(16, 4, kGWsSpin);
  const uint16_t zero[] = {kSpinFlag};
  superfx_set_widescreen_replay_zero_words(sfx, zero, 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run(kGWsSpin));  // live: the flag is 1, it stops at once
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[superfx] widescreen replay exceeded guard\n"), std::string::npos) << err;
  EXPECT_EQ(sfx->ws_rendered, 0);
}

// --- Presentation replay -------------------------------------------------------------

struct ReplayLog {
  int starts = 0, dones = 0;
  SuperFx* live = nullptr;
  SuperFxReplay* done_with = reinterpret_cast<SuperFxReplay*>(1);
  uint8_t arm = 1;
  uint16_t offset = 5;
  uint16_t spin = 1;
  std::vector<uint8_t> frame;  // the replay's RAM at on_done
  static uint8_t on_start(void* user, SuperFx* live, uint8_t* ram_copy) {
    ReplayLog* l = static_cast<ReplayLog*>(user);
    l->starts++;
    l->live = live;
    ram_copy[kOffset] = uint8_t(l->offset);  // the replay may differ from the live job
    ram_copy[kSpinFlag] = uint8_t(l->spin);
    return l->arm;
  }
  static void on_done(void* user, SuperFxReplay* replay) {
    ReplayLog* l = static_cast<ReplayLog*>(user);
    l->dones++;
    l->done_with = replay;
    if (replay) l->frame.assign(replay->ram_copy, replay->ram_copy + replay->gsu.ram_size);
  }
};

TEST_F(Widescreen, PresentationReplayRunsTheCopyAtStop) {
  job(8, 255, 0, 8);
  ReplayLog log;
  EXPECT_EQ(superfx_set_presentation_replay(sfx, 0, entry(kGWsJob), ReplayLog::on_start, ReplayLog::on_done, &log),
            0);  // only in mode 2
  superfx_set_enhancement_mode(sfx, 2);
  ASSERT_EQ(superfx_set_presentation_replay(sfx, 0, entry(kGWsJob), ReplayLog::on_start, ReplayLog::on_done, &log),
            1);
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(log.live, sfx);
  ASSERT_EQ(log.dones, 1);
  ASSERT_NE(log.done_with, nullptr);
  EXPECT_FALSE(superfx_is_running(&log.done_with->gsu));
  ASSERT_EQ(log.frame.size(), ram.size());
  EXPECT_EQ(planar4(log.frame, 20, 3), (20 - 8 + 5) & 15);  // the replay's offset
  EXPECT_EQ(planar4(ram, 20, 3), (20 - 8) & 15);            // the live job's
  // Another job is not replayed; neither is one that on_start declines.
  ASSERT_TRUE(run(kGStop));
  EXPECT_EQ(log.starts, 1);
  log.arm = 0;
  ASSERT_TRUE(run(kGWsJob));
  EXPECT_EQ(log.starts, 2);
  EXPECT_EQ(log.dones, 1);
  // A replay that does not stop within the limit is reported with null.
  log.arm = 1;
  log.spin = 0;
  ASSERT_EQ(superfx_set_presentation_replay(sfx, 0, entry(kGWsSpin), ReplayLog::on_start, ReplayLog::on_done, &log),
            1);
  ASSERT_TRUE(run(kGWsSpin));
  EXPECT_EQ(log.dones, 2);
  EXPECT_EQ(log.done_with, nullptr);
}

TEST_F(Widescreen, SnapshotReplayAndItsRefusals) {
  job(8, 255, 0, 8);
  superfx_set_enhancement_mode(sfx, 2);
  start_at(entry(kGWsJob));
  superfx_sync(sfx, 20000);
  ASSERT_TRUE(superfx_is_running(sfx));
  std::vector<uint8_t> copy = ram;
  std::vector<uint8_t> live_before = ram;
  SuperFx* target = static_cast<SuperFx*>(calloc(1, sizeof(SuperFx)));
  ASSERT_EQ(superfx_replay_snapshot(sfx, copy.data(), uint32_t(copy.size()), target), 1);
  EXPECT_FALSE(superfx_is_running(target));
  EXPECT_EQ(ram, live_before);  // the live GSU and its RAM are untouched
  EXPECT_TRUE(superfx_is_running(sfx));
  ASSERT_TRUE(finish());
  EXPECT_EQ(copy, ram);  // the copy ran to the same frame

  struct Count {
    int n = 0;
    static void fn(SuperFx*, uint32_t, void* user, SuperFxPcHook*) { static_cast<Count*>(user)->n++; }
  } count;
  start_at(entry(kGWsJob));
  superfx_sync(sfx, sfx->sync_clock + 2000);
  std::vector<uint8_t> copy2 = ram;
  // The hook at the row loop's IBT R1,0 runs once per row left.
  uint16_t row = uint16_t(entry(kGWsJob) + 14);
  SuperFxPcHook hook{row, Count::fn, &count};
  ASSERT_EQ(superfx_replay_snapshot_with_hooks(sfx, copy2.data(), uint32_t(copy2.size()), target, &hook, 1), 1);
  EXPECT_GT(count.n, 0);
  EXPECT_LE(count.n, 8);
  EXPECT_EQ(target->hooks, nullptr);

  // Refusals.
  SuperFxPcHook null_hook{row, nullptr, nullptr};
  EXPECT_EQ(superfx_replay_snapshot(nullptr, copy.data(), uint32_t(copy.size()), target), 0);
  EXPECT_EQ(superfx_replay_snapshot(sfx, nullptr, uint32_t(copy.size()), target), 0);
  EXPECT_EQ(superfx_replay_snapshot(sfx, copy.data(), uint32_t(copy.size()), nullptr), 0);
  EXPECT_EQ(superfx_replay_snapshot(sfx, copy.data(), uint32_t(copy.size()), sfx), 0);
  EXPECT_EQ(superfx_replay_snapshot(sfx, ram.data(), uint32_t(ram.size()), target), 0);  // its own RAM
  EXPECT_EQ(superfx_replay_snapshot(sfx, copy.data(), uint32_t(copy.size()) - 1, target), 0);  // too small
  EXPECT_EQ(superfx_replay_snapshot_with_hooks(sfx, copy.data(), uint32_t(copy.size()), target, &hook, 65536), 0);
  EXPECT_EQ(superfx_replay_snapshot_with_hooks(sfx, copy.data(), uint32_t(copy.size()), target, nullptr, 1), 0);
  EXPECT_EQ(superfx_replay_snapshot_with_hooks(sfx, copy.data(), uint32_t(copy.size()), target, &null_hook, 1), 0);
  superfx_set_enhancement_mode(sfx, 1);
  EXPECT_EQ(superfx_replay_snapshot(sfx, copy.data(), uint32_t(copy.size()), target), 0);  // not mode 2
  free(target);
}

}  // namespace
