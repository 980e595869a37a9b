// APU speed: an uploaded sound program plays eight voices with echo and
// noise, headless; prints the real-time factor (emulated seconds per wall
// second) of the SPC700 and S-DSP together, the output ring drained as the
// audio thread would.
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

}  // namespace

int main(int argc, char** argv) {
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

  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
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
