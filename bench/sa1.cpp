// SA-1 speed: its 65816 in a busy loop with BW-RAM loads and stores, I-RAM
// traffic and the arithmetic unit, synced a frame at a time as the machine
// does. Prints the real-time factor (the SA-1 at 10.74 MHz, half the master
// clock).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "machine/sa1.h"

int main(int argc, char** argv) {
  std::vector<uint8_t> rom(0x100000, 0xEA), bwram(256 * 1024);
  const uint8_t program[] = {
      0x18, 0xFB,              // CLC; XCE
      0xC2, 0x10,              // REP #$10
      0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // LDA #$FF; STA $222A (I-RAM writable)
      0xA9, 0x80, 0x8D, 0x27, 0x22,  // LDA #$80; STA $2227 (BW-RAM writable)
      0xA2, 0x00, 0x00,        // loop: LDX #0
      0xBF, 0x00, 0x00, 0x40,  // inner: LDA $400000,X
      0x1A,                    // INC A
      0x9F, 0x00, 0x00, 0x40,  // STA $400000,X
      0x8D, 0x51, 0x22,        // STA $2251 (MA)
      0x8E, 0x53, 0x22,        // STX $2253/$2254 (MB, multiplies)
      0xAD, 0x07, 0x23,        // LDA $2307
      0x95, 0x20,              // STA $20,X (I-RAM)
      0xE8,                    // INX
      0xE0, 0x00, 0x04,        // CPX #$0400
      0xD0, 0xE5,              // BNE inner
      0x80, 0xE0,              // BRA loop
  };
  std::memcpy(rom.data(), program, sizeof program);
  Sa1* s = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
  sa1_restart_clock(s, 0);
  sa1_cpu_write(s, 0x00, 0x2203, 0x00);  // CRV $8000
  sa1_cpu_write(s, 0x00, 0x2204, 0x80);
  sa1_cpu_write(s, 0x00, 0x2200, 0x00);

  const int frames = argc > 1 ? std::atoi(argv[1]) : 1200;
  const uint64_t kFrame = 357368;
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 1; f <= frames; ++f) sa1_sync(s, uint64_t(f) * kFrame);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
  double emulated = double(frames) * double(kFrame) / 21477272.0;
  std::printf("SA-1 real-time factor: %.1fx (%.2f emulated s in %.3f s wall, %.1fx by CPU time; %.1f M instructions/s)\n",
              emulated / wall, emulated, wall, emulated / cpu, double(sa1_instructions_executed(s)) / wall / 1e6);
  sa1_destroy(s);
  return 0;
}
