// Cx4 speed: a program that keeps the HG51B busy with the kind of work its
// games give it (data-ROM reads, multiplies, ALU and shifts, RAM loads and
// stores, a call and a loop), synced a frame at a time. Prints the
// real-time factor against the 20 MHz clock.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "machine/cx4.h"

int main(int argc, char** argv) {
  // HG51B words (see tests/roms/hg51b.inc for the encoding).
  const uint16_t program[] = {
      0xF800,  // 0  CLEAR
      0x6400,  // 1  LD A, #0
      0xE060,  // 2  ST R0, A              the loop counter
      0x6060,  // 3  loop: LD A, R0
      0xB5FF,  // 4  AND A<<1, #$FF        an index
      0x7000,  // 5  RDROM A
      0x6008,  // 6  LD A, ROM data
      0x9C37,  // 7  MUL #$37
      0x6002,  // 8  LD A, product low
      0xC404,  // 9  SHR A, #4
      0xE00C,  // 10 ST RAM data, A
      0xEE10,  // 11 WRRAM long, DPR+$10
      0x6E10,  // 12 RDRAM long, DPR+$10
      0x600C,  // 13 LD A, RAM data
      0xA861,  // 14 XOR A, R1
      0xE061,  // 15 ST R1, A
      0x2815,  // 16 JSR 21
      0x6060,  // 17 LD A, R0
      0x8401,  // 18 ADD A, #1
      0xE060,  // 19 ST R0, A
      0x0803,  // 20 JMP 3
      0x8061,  // 21 sub: ADD A, R1
      0x3C00,  // 22 RTS
  };
  std::vector<uint8_t> rom(0x10000, 0);
  for (size_t i = 0; i < sizeof program / 2; ++i) {
    rom[2 * i] = uint8_t(program[i]);
    rom[2 * i + 1] = uint8_t(program[i] >> 8);
  }
  Cx4* c = cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
  cx4_synthesize_data_rom(c);
  for (uint16_t a : {0x7F49, 0x7F4B, 0x7F4D, 0x7F4E}) cx4_write(c, a, 0);
  cx4_write(c, 0x7F4A, 0x80);
  cx4_write(c, 0x7F4F, 0);

  const int frames = argc > 1 ? std::atoi(argv[1]) : 1200;
  const uint64_t kFrame = 357368;
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  auto t0 = std::chrono::steady_clock::now();
  uint64_t start_instructions = cx4_instructions_executed(c);
  for (int f = 1; f <= frames; ++f) cx4_sync(c, uint64_t(f) * kFrame);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
  double emulated = double(frames) * double(kFrame) / double(kCx4MasterHz);
  std::printf("Cx4 real-time factor: %.1fx (%.2f emulated s in %.3f s wall, %.1fx by CPU time; %.1f M instructions/s)\n",
              emulated / wall, emulated, wall, emulated / cpu,
              double(cx4_instructions_executed(c) - start_instructions) / wall / 1e6);
  if (c->io.halted) std::printf("(the program stopped: %s)\n", "check the bench program");
  cx4_destroy(c);
  return 0;
}
