// APU speed: an uploaded sound program plays eight voices with echo and
// noise, headless; prints the real-time factor (emulated seconds per wall
// second) of the SPC700 and S-DSP together, the output ring drained as the
// audio thread would.
//
// --digest runs a harder load instead and prints a digest of every sample
// and of the DSP's registers, state and audio RAM, to check that a change
// left the output alone: the same program while seeded random register
// writes (pitch, envelopes and gain modes, key on and off, noise, pitch
// modulation, echo, soft reset) land between runs, over random BRR samples
// of every filter and shift, part of the time through a voice subset.
//
// Usage: bench_apu [--digest] [seconds, default 20]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"

namespace {

// The state fields of the DSP's snapshot block, before its output ring.
constexpr size_t kRingOffsetForDigest = 884;

struct Code {
  std::vector<uint8_t> bytes;
  void raw(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
  void dsp(uint8_t reg, uint8_t value) { raw({0x8F, reg, 0xF2, 0x8F, value, 0xF3}); }
};

// A driver-like program: sets up eight voices (two samples, one voice on
// noise), echo with an 8-tap filter, keys them on, then loops forever
// polling the ports and a timer and nudging pitches, as sound drivers do.
std::vector<uint8_t> program() {
  Code c;
  c.raw({0x8F, 0x20, 0xFA, 0x8F, 0x81, 0xF1});  // timer 0 target 32, on
  c.dsp(0x5D, 0x10);
  c.dsp(0x6D, 0x80);
  c.dsp(0x7D, 0x04);
  c.dsp(0x0D, 0x50);
  const uint8_t fir[8] = {0x40, 0x20, 0x10, 0x08, 0xF8, 0x10, 0x20, 0x30};
  for (int k = 0; k < 8; ++k) c.dsp(uint8_t(k * 16 + 15), fir[k]);
  c.dsp(0x0C, 0x60);
  c.dsp(0x1C, 0x60);
  c.dsp(0x2C, 0x30);
  c.dsp(0x3C, 0xD0);
  for (int v = 0; v < 8; ++v) {
    uint8_t r = uint8_t(v << 4);
    c.dsp(r | 0, uint8_t(0x20 + 4 * v));
    c.dsp(r | 1, uint8_t(0x40 - 4 * v));
    c.dsp(r | 2, uint8_t(0x11 * v));
    c.dsp(r | 3, uint8_t(0x06 + v));
    c.dsp(r | 4, uint8_t(v & 1));
    c.dsp(r | 5, uint8_t(0x8A + v));
    c.dsp(r | 6, 0x6B);
  }
  c.dsp(0x2D, 0x20);  // pitch modulation on voice 5
  c.dsp(0x3D, 0x80);  // voice 7 on noise
  c.dsp(0x4D, 0xFF);
  c.dsp(0x6C, 0x18);
  c.dsp(0x4C, 0xFF);
  // loop: A = port 0; $F5 = A; A = timer 0; if 0 -> loop; nudge voice 2 pitch
  size_t loop = c.bytes.size();
  c.raw({0xE4, 0xF4, 0xC4, 0xF5, 0xE4, 0xFD, 0xF0, 0x00});
  size_t branch = c.bytes.size() - 1;
  c.raw({0xAB, 0x30, 0xE4, 0x30, 0x8F, 0x22, 0xF2, 0xC4, 0xF3});
  c.raw({0x2F, 0x00});
  c.bytes.back() = uint8_t(int(loop) - int(c.bytes.size()));
  c.bytes[branch] = uint8_t(int(loop) - int(branch + 1));
  return c.bytes;
}

void brr(uint8_t* out, int blocks, int seed) {
  for (int b = 0; b < blocks; ++b) {
    uint8_t* p = out + 9 * b;
    p[0] = uint8_t((10 << 4) | ((b % 4) << 2) | (b == blocks - 1 ? 3 : 0));
    for (int k = 1; k < 9; ++k) p[k] = uint8_t((seed * 37 + b * 11 + k * 23) & 0x77);
  }
}

// FNV-1a over bytes.
struct Digest {
  uint64_t h = 0xCBF29CE484222325ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  }
};

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// Random BRR blocks at $2000-$7FFF and a directory of 64 entries at $1000.
void random_samples(uint8_t* ram, Rng& rng) {
  for (uint32_t a = 0x2000; a < 0x8000; a += 9) {
    uint8_t* p = ram + a;
    uint32_t shift = rng.below(16), filter = rng.below(4), flags = rng.below(8) == 0 ? rng.below(4) : 0;
    p[0] = uint8_t(shift << 4 | filter << 2 | flags);
    for (int k = 1; k < 9 && a + k < 0x8000; ++k) p[k] = uint8_t(rng.next());
  }
  for (int e = 0; e < 64; ++e) {
    uint16_t start = uint16_t(0x2000 + 9 * rng.below(2700)), loop = uint16_t(0x2000 + 9 * rng.below(2700));
    uint8_t* d = ram + 0x1000 + 4 * e;
    d[0] = uint8_t(start), d[1] = uint8_t(start >> 8), d[2] = uint8_t(loop), d[3] = uint8_t(loop >> 8);
  }
}

// One random register write, weighted towards what changes the sound.
void random_write(Dsp* dsp, Rng& rng) {
  uint32_t pick = rng.below(100);
  uint8_t v = uint8_t(rng.next());
  uint8_t voice = uint8_t(rng.below(8) << 4);
  if (pick < 40) {  // a voice register: volumes, pitch, source, ADSR, gain
    dsp_write(dsp, uint8_t(voice | rng.below(8)), uint8_t(voice == 0 || rng.below(4) ? v : v & 0x3F));
  } else if (pick < 52) {
    dsp_write(dsp, 0x4C, uint8_t(v & rng.next()));  // key on
  } else if (pick < 60) {
    dsp_write(dsp, 0x5C, uint8_t(v & rng.next() & rng.next()));  // key off
  } else if (pick < 63) {
    dsp_write(dsp, 0x5C, 0);
  } else if (pick < 68) {  // flags: noise rate, echo writes; rarely mute or soft reset
    uint8_t f = uint8_t(v & 0x3F);
    if (rng.below(16) == 0) f |= 0x40;
    if (rng.below(40) == 0) f |= 0x80;
    dsp_write(dsp, 0x6C, f);
  } else if (pick < 72) {
    dsp_write(dsp, uint8_t(0x2D + 0x10 * rng.below(3)), v);  // pitch modulation, noise, echo on
  } else if (pick < 80) {
    dsp_write(dsp, uint8_t(0x0C + 0x10 * rng.below(4)), v);  // main and echo volumes
  } else if (pick < 84) {
    dsp_write(dsp, 0x0D, v);  // echo feedback
  } else if (pick < 90) {
    dsp_write(dsp, uint8_t(voice | 0x0F), v);  // FIR
  } else if (pick < 93) {
    dsp_write(dsp, 0x6D, uint8_t(0x80 + rng.below(8)));  // echo buffer, clear of the program
  } else if (pick < 96) {
    dsp_write(dsp, 0x7D, uint8_t(rng.below(16)));
  } else {
    dsp_write(dsp, 0x5D, 0x10);
  }
}

int digest_run(Apu* apu, int seconds) {
  Rng rng;
  random_samples(apu->audioRam, rng);
  Digest out, state;
  uint64_t sounding = 0, total = 0;
  std::vector<int16_t> pairs(2 * 1024);
  uint8_t block[kDspSnapshotBytes];
  const int frames = seconds * 60;
  for (int f = 0; f < frames; ++f) {
    if (f % 600 == 300) dsp_set_output_voices(apu->dsp, uint8_t(rng.next() | 1));
    if (f % 600 == 450) dsp_set_output_voices(apu->dsp, 0xFF);
    for (int part = 0; part < 8; ++part) {
      int writes = int(rng.below(4));
      for (int k = 0; k < writes; ++k) random_write(apu->dsp, rng);
      apu_runCycles(apu, int(kApuCyclesPerFrame / 8));
    }
    for (;;) {
      int n = dsp_getSamples(apu->dsp, pairs.data(), 1024);
      if (n <= 0) break;
      out.add(pairs.data(), size_t(n) * 4);
      for (int k = 0; k < 2 * n; ++k) sounding += pairs[size_t(k)] != 0;
      total += uint64_t(2 * n);
    }
    for (int r = 0; r < 128; ++r) {
      uint8_t v = dsp_read(apu->dsp, uint8_t(r));
      state.add(&v, 1);
    }
    if (f % 60 == 59) {
      dsp_pack(apu->dsp, block);
      state.add(block, kRingOffsetForDigest);
      state.add(apu->audioRam, sizeof apu->audioRam);
      uint8_t spc[kSpcSnapshotBytes];
      spc_pack(apu->spc, spc);
      state.add(spc, sizeof spc);
    }
  }
  std::printf("digest: samples %016llx, state %016llx (%d s, %.1f%% of samples not silent)\n",
              static_cast<unsigned long long>(out.h), static_cast<unsigned long long>(state.h), seconds,
              total ? 100.0 * double(sounding) / double(total) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool digest = false;
  if (argc > 1 && std::strcmp(argv[1], "--digest") == 0) {
    digest = true;
    --argc;
    ++argv;
  }
  Apu* apu = apu_init();
  apu_reset(apu);
  std::vector<uint8_t> code = program();
  // Upload through the boot ROM's handshake, the program copied high-level.
  if (!apu_waitForTransferReady(apu, 0, 0, 1 << 20)) return 1;
  std::memcpy(apu->audioRam + 0x0400, code.data(), code.size());
  uint8_t* dir = apu->audioRam + 0x1000;
  for (int s = 0; s < 2; ++s) {
    uint16_t start = uint16_t(0x2000 + s * 0x400);
    dir[4 * s] = uint8_t(start), dir[4 * s + 1] = uint8_t(start >> 8);
    dir[4 * s + 2] = uint8_t(start + 18), dir[4 * s + 3] = uint8_t((start + 18) >> 8);
    brr(apu->audioRam + start, 40, s + 1);
  }
  if (!apu_finishHleTransfer(apu, 0x0400, 1 << 20)) return 1;

  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (seconds <= 0) seconds = 20;
  if (digest) {
    int rc = digest_run(apu, seconds);
    apu_free(apu);
    return rc;
  }
  const int frames = seconds * 60;
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    apu_runCycles(apu, int(kApuCyclesPerFrame));
    dsp_advance(apu->dsp, dsp_available(apu->dsp));
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
  double emulated = double(frames) * kApuCyclesPerFrame / 1024000.0;
  // The CPU-time figure tells more on a machine shared with other work.
  std::printf("APU real-time factor: %.1fx (%.2f emulated s in %.3f s wall, %.1fx by CPU time; 8 voices with echo)\n",
              emulated / wall, emulated, wall, emulated / cpu);
  apu_free(apu);
  return 0;
}
