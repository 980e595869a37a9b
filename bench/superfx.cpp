// SuperFX speed: the GSU kept busy drawing a 256x192 4 bpp frame (every
// pixel, colour x + y) over and over from cached code at the fast clock.
// Prints the real-time factor: emulated master clocks per wall second over
// 21,477,272.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "machine/superfx.h"

namespace {

// At $8000 of bank 0.
const uint8_t kProgram[] = {
    0x02,              // 8000 start: CACHE
    0xA2, 0x00,        // 8001 IBT R2,#0
    0xF4, 0xC0, 0x00,  // 8003 IWT R4,#192
    0xA1, 0x00,        // 8006 row: IBT R1,#0
    0xFC, 0x00, 0x01,  // 8008 IWT R12,#256
    0xFD, 0x0E, 0x80,  // 800B IWT R13,#pixel
    0xB1, 0x52,        // 800E pixel: FROM R1; ADD R2
    0x4E,              // 8010 COLOR
    0x3C,              // 8011 LOOP
    0x4C,              // 8012 PLOT (delay slot)
    0xD2,              // 8013 INC R2
    0xB2, 0x3F, 0x64,  // 8014 FROM R2; CMP R4
    0x08, 0xED,        // 8017 BNE row
    0x01,              // 8019 NOP
    0x05, 0xE4,        // 801A BRA start
    0x01,              // 801C NOP
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  std::vector<uint8_t> rom(0x8000, 0x01), ram(0x20000);
  for (size_t i = 0; i < sizeof kProgram; ++i) rom[i] = kProgram[i];
  SuperFx* g = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
  superfx_cpu_write_io(g, 0x3039, 0x01);  // fast clock
  superfx_cpu_write_io(g, 0x3037, 0xA0);  // IRQ masked, fast multiplier
  superfx_cpu_write_io(g, 0x303A, 0x21);  // 4 bpp, 192 lines
  superfx_cpu_write_io(g, 0x301E, 0x00);
  superfx_cpu_write_io(g, 0x301F, 0x80);
  const uint64_t frame = 357368;
  const uint64_t total = uint64_t(seconds * 21477272.0);
  uint64_t clock = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (clock < total) {
    clock += frame;
    superfx_sync(g, clock);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("superfx: %.2fx real time (%.1f emulated s in %.3f s, %llu instructions)\n",
              double(clock) / 21477272.0 / wall, double(clock) / 21477272.0, wall,
              static_cast<unsigned long long>(g->trace_count));
  superfx_destroy(g);
  return 0;
}
