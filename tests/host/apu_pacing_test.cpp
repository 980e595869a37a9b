// APU pacing: port-write time stamps on the frame timeline, the queue and
// its bounded full-queue drain, syncs to the present (the engine's port reads
// on the timeline), port observers, and the
// catch-up debt from port touches (with the touch scale) and from wall-clock
// time while nothing consumes the audio (with an injected clock).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/engine_links.h"
#include "execution/interp_bridge.h"
#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/vantra_hw.h"
#include "tests/support/test_support.h"

namespace {

int64_t g_now_ms;
int64_t fake_clock() { return g_now_ms; }

class ApuPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    snes_reset(snes, true);
    cpu_state_init(&g_cpu, g_ram);
    rtl_reset_host_pacing();
    g_now_ms = 1000;
    RtlApuSetWallClock(fake_clock);
  }
  void TearDown() override {
    RtlApuSetWallClock(nullptr);
    g_apu_frame_time_valid = 0;
    g_extended_frame_timing = 0;
    snes_free(snes);
  }
  // The catch-up debt added by one accumulation.
  double accumulate() {
    double before = snes->apu_cycles_owed;
    rtl_accumulate_apu_catchup();
    return snes->apu_cycles_owed - before;
  }
  Snes* snes = nullptr;
};

TEST_F(ApuPacing, PortWritesAreStampedOnTheFrameTimeline) {
  snes_frame_counter = 3;
  g_apu_frame_start_master = 1000;
  EXPECT_EQ(rtl_apu_guest_time(1000 + 178684), 3u * 17088 + 8544);  // 59,808
  EXPECT_EQ(rtl_apu_guest_time(1000 + 357368 * 5), 3u * 17088 + 357367ull * 17088 / 357368);
  EXPECT_EQ(rtl_apu_guest_time(10), 3u * 17088);  // before the frame start
  g_extended_frame_timing = 1;
  g_apu_frame_clock = {500, 1000, 0, 0};
  EXPECT_EQ(rtl_apu_guest_time(500 + 357368 * 2), 1000u + 2 * 17088);
  EXPECT_EQ(rtl_apu_guest_time(100), 1000u);
  snes_frame_counter = 0;
}

TEST_F(ApuPacing, OnTheTimelineWritesAreQueuedOffItTheyApplyAtOnce) {
  RtlApuWrite(0x2141, 0x55);
  EXPECT_EQ(snes->apu->portsIn[1], 0x55);
  EXPECT_EQ(apu_portQueueDepth(snes->apu), 0);

  g_apu_frame_time_valid = 1;
  snes_frame_counter = 2;
  g_apu_frame_start_master = 0;
  g_cpu.master_clock = 178684;
  RtlApuWrite(0x2142, 0x66);
  EXPECT_EQ(snes->apu->portsIn[2], 0);  // not yet
  ASSERT_EQ(apu_portQueueDepth(snes->apu), 1);
  EXPECT_EQ(snes->apu->lastGuestTime, 2u * 17088 + 8544);
  // A sync to a later CPU time applies it.
  g_cpu.master_clock = 178684 + 20000;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  EXPECT_EQ(snes->apu->portsIn[2], 0x66);
  EXPECT_EQ(apu_portQueueDepth(snes->apu), 0);
  EXPECT_EQ(snes->apu->apuTime, snes->apu->mapApuBase + (rtl_apu_guest_time(g_cpu.master_clock) - snes->apu->mapGuestBase));
  snes_frame_counter = 0;
}

// On the whole frame timeline (the main loop's pacing) a port read brings
// the APU to the read's own clock: the engine pays nothing before it. The
// boot ROM's ready signal ($AA in port 0, $BB in port 1, after clearing the
// zero page) shows only once the read's time has passed it.
TEST_F(ApuPacing, OnTheFrameTimelineEveryPortReadFindsTheApuAtItsClock) {
  // The engine reads the registers through the runtime, as in the program.
  ASSERT_EQ(g_engine_links.read_reg_open_bus, &ReadRegOpenBus);
  ASSERT_EQ(g_engine_links.read_reg_word, &ReadRegWord);
  g_apu_frame_time_valid = 1;
  g_extended_frame_timing = 1;
  g_apu_frame_clock = {0, 0, 0, 0};
  g_cpu.master_clock = 0;
  RtlApuWrite(0x2143, 0);  // anchors the time map
  Apu* apu = snes->apu;
  ASSERT_TRUE(apu->mapValid);
  auto at = [&](uint64_t master) { return apu->mapApuBase + (rtl_apu_guest_time(master) - apu->mapGuestBase); };
  g_cpu.master_clock = 10000;  // 478 APU cycles: the zero page is being cleared
  EXPECT_EQ(bridge_bus_read(&g_cpu, 0x002140), 0);
  EXPECT_EQ(apu->apuTime, at(10000));
  g_cpu.master_clock = 357368;  // a frame's time: ready
  EXPECT_EQ(bridge_bus_read(&g_cpu, 0x002140), 0xAA);
  EXPECT_EQ(apu->apuTime, at(357368));
  g_cpu.master_clock = 400000;
  uint16_t word = 0;
  ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x002140, 0x002141, &word));
  EXPECT_EQ(word, 0xBBAA);
  EXPECT_EQ(apu->apuTime, at(400000));
}

TEST_F(ApuPacing, AFullPortQueueIsDrainedWithinABound) {
  Apu* apu = snes->apu;
  // 1,024 writes stamped so far ahead that running the APU cannot reach them.
  for (uint32_t i = 0; i < kApuPortQueueSize; i++) {
    apu->portQueue[i] = ApuPortWrite{};
    apu->portQueue[i].time = 1000000000000ull + i;
    apu->portQueue[i].port = static_cast<uint8_t>(i & 3);
    apu->portQueue[i].value = static_cast<uint8_t>(i);
  }
  apu->queueRead = 0;
  apu->queueWrite = kApuPortQueueSize;
  apu->mapValid = true;
  apu->mapGuestBase = apu->mapApuBase = apu->lastGuestTime = 0;
  apu->lastQueuedTime = 1000000000000ull + kApuPortQueueSize - 1;
  ASSERT_FALSE(apu_schedulePortWrite(apu, 0, 0, 5));
  g_apu_frame_time_valid = 1;
  ::testing::internal::CaptureStderr();
  RtlApuWrite(0x2141, 0xAB);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("port queue stayed full"), std::string::npos);
  EXPECT_EQ(apu_portQueueDepth(apu), 0);
  // Every queued write reached its port in order, then the new one.
  EXPECT_EQ(apu->portsIn[0], static_cast<uint8_t>(1020));
  EXPECT_EQ(apu->portsIn[2], static_cast<uint8_t>(1022));
  EXPECT_EQ(apu->portsIn[3], static_cast<uint8_t>(1023));
  EXPECT_EQ(apu->portsIn[1], 0xAB);
}

std::vector<std::string> g_seen;
void note(char who, uint16_t port) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%c%04X", who, port);
  g_seen.push_back(buf);
}
int swallow_a(uint16_t port, uint8_t) {
  note('a', port);
  return 1;
}
int pass_b(uint16_t port, uint8_t) {
  note('b', port);
  return 0;
}
int read_add_one(uint16_t, uint8_t* v) {
  *v = static_cast<uint8_t>(*v + 1);
  return 1;
}
int read_add_ten(uint16_t, uint8_t* v) {
  *v = static_cast<uint8_t>(*v + 10);
  return 0;
}
int obs0(uint16_t, uint8_t) { return 0; }
int obs1(uint16_t, uint8_t) { return 0; }
int obs2(uint16_t, uint8_t) { return 0; }
int obs3(uint16_t, uint8_t) { return 0; }
int obs4(uint16_t, uint8_t) { return 0; }
int obs5(uint16_t, uint8_t) { return 0; }
int obs6(uint16_t, uint8_t) { return 0; }
int obs7(uint16_t, uint8_t) { return 0; }

TEST_F(ApuPacing, ObserversWatchRewriteAndSwallow) {
  ASSERT_TRUE(RtlAddApuPortObserver(swallow_a));
  ASSERT_TRUE(RtlAddApuPortObserver(pass_b));
  EXPECT_TRUE(RtlAddApuPortObserver(swallow_a));  // present already: no duplicate
  g_seen.clear();
  RtlApuWrite(0x2140, 0x77);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a2140", "b2140"}));  // both ran
  EXPECT_EQ(snes->apu->portsIn[0], 0);                              // swallowed
  EXPECT_TRUE(RtlRemoveApuPortObserver(swallow_a));
  EXPECT_FALSE(RtlRemoveApuPortObserver(swallow_a));
  RtlApuWrite(0x2140, 0x77);
  EXPECT_EQ(snes->apu->portsIn[0], 0x77);
  EXPECT_FALSE(RtlAddApuPortObserver(nullptr));
  RtlRemoveApuPortObserver(pass_b);

  RtlApuPortObserver eight[] = {obs0, obs1, obs2, obs3, obs4, obs5, obs6, obs7};
  for (auto fn : eight) ASSERT_TRUE(RtlAddApuPortObserver(fn));
  EXPECT_FALSE(RtlAddApuPortObserver(pass_b));  // a ninth
  for (auto fn : eight) RtlRemoveApuPortObserver(fn);

  // Read observers: the first that answers stops the chain.
  ASSERT_TRUE(RtlAddApuPortReadObserver(read_add_ten));
  ASSERT_TRUE(RtlAddApuPortReadObserver(read_add_one));
  ASSERT_TRUE(RtlAddApuPortReadObserver(read_add_ten));
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 16);
  snes->apu->portsOut[1] = 0x20;
  EXPECT_EQ(snes_read(snes, 0x2141), 0x20 + 11);  // the machine's port read goes through them
  RtlRemoveApuPortReadObserver(read_add_ten);
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 6);
  RtlRemoveApuPortReadObserver(read_add_one);
}

TEST_F(ApuPacing, PortTouchesAndTheWallClockGrowTheCatchUpDebt) {
  g_apu_pace_cycles_estimate += 7 * 256;
  EXPECT_DOUBLE_EQ(accumulate(), 512.0);  // 1,792 touched cycles x 2/7; the first look charges no time
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);

  // Nothing consumes the ring: 1,024 cycles per elapsed millisecond, at most 32 ms a call.
  g_now_ms += 10;
  EXPECT_DOUBLE_EQ(accumulate(), 10 * 1024.0);
  g_now_ms += 1000;
  EXPECT_DOUBLE_EQ(accumulate(), 32 * 1024.0);

  // The consumer moves the ring: no charge while it keeps moving ...
  Dsp* dsp = snes->apu->dsp;
  dsp->ringRead.store(dsp->ringRead.load() + 100);
  g_now_ms += 5;
  EXPECT_DOUBLE_EQ(accumulate(), 0.0);
  g_now_ms += 200;
  EXPECT_DOUBLE_EQ(accumulate(), 0.0);  // still alive: it moved less than 250 ms ago
  // ... and from 250 ms after it last moved, the time since the last look counts.
  g_now_ms += 100;
  EXPECT_DOUBLE_EQ(accumulate(), 32 * 1024.0);
  g_now_ms += 20;
  EXPECT_DOUBLE_EQ(accumulate(), 20 * 1024.0);

  // While the floor drives the APU, nothing is accumulated.
  g_interp_apu_driving = 1;
  g_apu_pace_cycles_estimate += 256;
  g_now_ms += 20;
  EXPECT_DOUBLE_EQ(accumulate(), 0.0);
  g_interp_apu_driving = 0;
}

TEST_F(ApuPacing, TouchScaleComesFromTheEnvironment) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_APU_TOUCH_CYCLES", "512", 1);
    g_apu_pace_cycles_estimate += 7 * 256;
    EXPECT_DOUBLE_EQ(accumulate(), 1024.0);
  });
}

TEST_F(ApuPacing, NegativeTouchScaleActsAsUnset) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_APU_TOUCH_CYCLES", "-64", 1);
    g_apu_pace_cycles_estimate += 7 * 256;
    EXPECT_DOUBLE_EQ(accumulate(), 512.0);
  });
}

TEST_F(ApuPacing, ResetClearsThePacingState) {
  g_apu_frame_time_valid = 1;
  g_apu_pace_cycles_estimate = 999;
  g_main_cpu_cycles_estimate = 999;
  g_apu_frame_clock = {1, 2, 3, 4};
  snes_frame_counter = 7;
  g_cpu.master_clock = 123456;
  rtl_reset_host_pacing();
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 0u);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 0u);
  EXPECT_EQ(g_apu_last_sync_cycles, 0u);
  EXPECT_EQ(g_apu_frame_start_master, 123456u);
  EXPECT_EQ(g_apu_last_sync_master, 123456u);
  EXPECT_EQ(g_apu_frame_clock.end_target, 0u);
  EXPECT_EQ(snes_frame_counter, 0);
  uint64_t start = 0;
  uint8_t valid = 9;
  rtl_apu_restore_pacing(77, 3);
  rtl_apu_snapshot_pacing(&start, &valid);
  EXPECT_EQ(start, 77u);
  EXPECT_EQ(valid, 1);
}

}  // namespace
