// The output ring between two threads: a consumer drains it (a sample or a
// run of samples at a time) without the APU lock (and, like the audio thread's menu top-up, sometimes runs the APU
// under a try-lock) while the emulation thread produces, trims, rewinds,
// saves and restores it, resets the DSP and loads snapshots under the lock.
// Run under ThreadSanitizer too; the program is mono, so a torn sample pair
// would also show as left != right.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "common/state_stream.h"
#include "tests/machine/spc_test_util.h"

using namespace spc_test;

namespace {

// Four voices (one noise), echo with feedback, identical on both sides.
void load_mono_program(Apu* apu) {
  Asm a(0x0200);
  a.dsp(0x5D, 0x10);
  a.dsp(0x6D, 0x60);
  a.dsp(0x7D, 0x01);
  a.dsp(0x0D, 0x50);
  a.dsp(0x0F, 0x40);
  a.dsp(0x1F, 0x20);
  a.dsp(0x0C, 0x7F);
  a.dsp(0x1C, 0x7F);
  a.dsp(0x2C, 0x40);
  a.dsp(0x3C, 0x40);
  for (uint8_t v = 0; v < 4; ++v) {
    uint8_t r = uint8_t(v << 4);
    a.dsp(r | 0, 0x30);
    a.dsp(r | 1, 0x30);
    a.dsp(r | 3, uint8_t(0x08 + 3 * v));
    a.dsp(r | 5, 0x00);
    a.dsp(r | 7, 0x70);
  }
  a.dsp(0x3D, 0x08);
  a.dsp(0x4D, 0x0F);
  a.dsp(0x6C, 0x1C);
  a.dsp(0x4C, 0x0F);
  uint16_t loop = a.here();
  a.bra(loop);
  std::memcpy(apu->audioRam + 0x0200, a.code().data(), a.code().size());
  apu->audioRam[0x1000] = 0x00, apu->audioRam[0x1001] = 0x11;
  apu->audioRam[0x1002] = 0x00, apu->audioRam[0x1003] = 0x11;
  std::vector<uint8_t> brr = brr_bytes({{11, 0, 3, {1, 4, 7, 5, 2, -1, -4, -7, -8, -5, -2, 1, 3, 6, 4, 0}}});
  std::memcpy(apu->audioRam + 0x1100, brr.data(), brr.size());
  apu->spc->pc = 0x0200;
  apu->opcodeCyclesLeft = 0;
}

struct Lock {
  Lock() { RtlApuLock(); }
  ~Lock() { RtlApuUnlock(); }
};

TEST(DspRingThreads, ConsumerDrainsWhileProducerTrimsAndRewinds) {
  ASSERT_TRUE(HostCreateApuLock());
  Apu* apu = apu_init();
  {
    Lock l;
    apu_reset(apu);
    load_mono_program(apu);
  }
  Dsp* dsp = apu->dsp;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> consumed{0}, torn{0}, overfull{0}, topups{0};

  std::thread consumer([&] {
    std::vector<int16_t> pairs(2 * 700);
    uint32_t round = 0;
    while (!stop.load()) {
      ++round;
      uint32_t avail = dsp_available(dsp);
      if (avail > kDspRingSize) overfull++;
      if (round % 5 == 0) {
        int n = dsp_getSamples(dsp, pairs.data(), 700);
        for (int k = 0; k < n; ++k)
          if (pairs[2 * k] != pairs[2 * k + 1]) torn++;
        consumed += uint64_t(n);
      } else if (round % 5 == 1) {  // one claim for a run of samples, as the render does
        uint32_t take = std::min<uint32_t>(avail, 513);
        dsp_peek_range(dsp, 0, take, pairs.data());
        for (uint32_t k = 0; k < take; ++k)
          if (pairs[2 * k] != pairs[2 * k + 1]) torn++;
        dsp_advance(dsp, take);
        consumed += take;
      } else {
        uint32_t take = std::min<uint32_t>(avail, 513);
        for (uint32_t k = 0; k < take; ++k) {
          int16_t l, r;
          dsp_peek(dsp, k, &l, &r);
          if (l != r) torn++;
        }
        dsp_advance(dsp, take);
        consumed += take;
      }
      // The audio thread's top-up: only when the lock is free at once.
      if (round % 7 == 0 && RtlTryApuLock()) {
        if (dsp_available(dsp) < 1920) {
          uint64_t t = apu->apuTime;
          apu_runCycles(apu, 32 * 64);
          apu->apuTime = t;
          topups++;
        }
        RtlApuUnlock();
      }
      std::this_thread::yield();
    }
  });

  std::vector<uint8_t> ringBlock(kDspRingBlockBytes), zeroBlock(kDspRingBlockBytes, 0);
  std::vector<uint8_t> snap;
  // At least this many rounds, and on until the consumer has drained enough
  // to have met every kind of round (a busy machine may starve it a while).
  const int iterations = 1500, cap = 1000000;
  for (int it = 0; it < cap && (it < iterations || consumed.load() <= 10000u); ++it) {
    Lock l;
    apu_runCycles(apu, 32 * (50 + it % 300));
    switch (it % 11) {
      case 1:
        dsp_trimSamples(dsp, 100 + uint32_t(it % 1700));
        break;
      case 2: {
        uint32_t cursor = dsp_output_ring_write(dsp);
        apu_runCycles(apu, 32 * 200);
        dsp_output_ring_set_write(dsp, cursor);
        break;
      }
      case 3:
        dsp_output_ring_save(dsp, ringBlock.data());
        dsp_output_ring_restore(dsp, zeroBlock.data());
        dsp_output_ring_restore(dsp, ringBlock.data());
        break;
      case 5:
        if (it % 3 == 0) {
          dsp_reset(dsp);
          load_mono_program(apu);  // the program writes the registers again
        }
        break;
      case 7: {
        StateStream m = StateStreamMemorySave(nullptr, 0);
        apu_saveload(apu, &m);
        snap.resize(m.mem.position);
        StateStream s = StateStreamMemorySave(snap.data(), snap.size());
        apu_saveload(apu, &s);
        break;
      }
      case 9:
        if (!snap.empty()) {
          StateStream s = StateStreamMemoryLoad(snap.data(), snap.size());
          apu_saveload(apu, &s);
          ASSERT_FALSE(RtlStateStreamFailed(&s));
        }
        break;
      default:
        break;
    }
  }
  stop.store(true);
  consumer.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(overfull.load(), 0u);
  EXPECT_GT(consumed.load(), 10000u);
  {
    Lock l;
    apu_free(apu);
  }
  HostDestroyApuLock();
}

std::vector<uint8_t> save_apu(Apu* apu) {
  StateStream m = StateStreamMemorySave(nullptr, 0);
  apu_saveload(apu, &m);
  std::vector<uint8_t> out(m.mem.position);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  apu_saveload(apu, &s);
  EXPECT_FALSE(RtlStateStreamFailed(&s));
  return out;
}

bool load_apu(Apu* apu, const std::vector<uint8_t>& bytes) {
  StateStream s = StateStreamMemoryLoad(bytes.data(), bytes.size());
  apu_saveload(apu, &s);
  return !RtlStateStreamFailed(&s);
}

// A trim can move the limit back under a consumer that had already passed it:
// its read index is then ahead of the write index, by less than a ring. A
// snapshot taken in that state loads and leaves the ring's indices (the
// audio thread's queue, which snapshots do not carry) where they were; one
// refused over it changes nothing.
TEST(DspRingThreads, SnapshotTakenWithTheReaderAheadLoads) {
  ASSERT_TRUE(HostCreateApuLock());
  Apu* apu = apu_init();
  {
    Lock l;
    apu_reset(apu);
    load_mono_program(apu);
    apu_runCycles(apu, 32 * 3000);
    Dsp* dsp = apu->dsp;
    const uint32_t w = dsp->ringWrite.load();
    ASSERT_GT(w, 1000u) << "the program produced samples";
    dsp->ringRead.store(w + 700);
    ASSERT_EQ(int32_t(dsp->ringWrite.load() - dsp->ringRead.load()), -700) << "the reader is ahead";

    const std::vector<uint8_t> ahead = save_apu(apu);
    EXPECT_TRUE(load_apu(apu, ahead)) << "a state the protocol allows";
    EXPECT_TRUE(save_apu(apu) == ahead);
    EXPECT_EQ(dsp->ringWrite.load(), w);
    EXPECT_EQ(dsp->ringRead.load(), w + 700);

    // The same snapshot cut three bytes short: its first blocks read whole,
    // the last one does not.
    const std::vector<uint8_t> cut(ahead.begin(), ahead.end() - 3);
    EXPECT_FALSE(load_apu(apu, cut));
    EXPECT_TRUE(save_apu(apu) == ahead) << "the refused load changed nothing";
    EXPECT_EQ(dsp->ringWrite.load(), w);
    EXPECT_EQ(dsp->ringRead.load(), w + 700);
    apu_free(apu);
  }
  HostDestroyApuLock();
}

}  // namespace
