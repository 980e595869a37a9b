// DSP-1 speed: the firmware interpreter running a looping program of ALU,
// multiplier and data-pointer work. Prints the real-time factor against the
// chip's 7.6 million instructions a second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "machine/dsp1.h"

namespace {

// uPD77C25 words: OP (bits 23-22 = 0), JP (2) and LD (3).
const uint32_t kProgram[] = {
    0xC000C3,  // 0 LD #$0003, TR
    0xC00FCA,  // 1 LD #$003F, K
    0x15003D,  // 2 loop: ADD A, bus; MOV TR, L
    0x25AB3F,  // 3 ADD B, M; DPL+1; DPH^5; RP-1; MOV TR, MEM
    0x0C00FE,  // 4 SHL1 A; MOV MEM, TRB
    0x34001D,  // 5 SUB A, N; MOV A, L
    0xA00008,  // 6 JMP 2
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (seconds <= 0) seconds = 20.0;
  Dsp1* d = dsp1_create_with_implementation(false);
  for (size_t i = 0; i < sizeof kProgram / sizeof kProgram[0]; ++i) d->programRom[i] = kProgram[i];
  d->firmwareLoaded = 1;
  const uint64_t frame = 357368;
  const uint64_t total = uint64_t(seconds * 21477272.0);
  uint64_t clock = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (clock < total) {
    clock += frame;
    dsp1_sync(d, clock);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double emulated = double(dsp1_instructions_executed(d)) / 7600000.0;
  std::printf("dsp1: %.2fx real time (%.1f emulated s in %.3f s)\n", emulated / wall, emulated, wall);
  dsp1_destroy(d);
  return 0;
}
