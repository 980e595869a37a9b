// A Cx4 handed a long span at once (a pause of the S-CPU's floor, a slow
// frame) runs all of it: no time is dropped, and nothing is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cx4.h"

namespace {

// 255 NOPs and a jump back: a program that never stops. A pass is 255 NOPs
// of one cycle and the taken jump of three: 258 cycles for 256 instructions.
std::vector<uint8_t> nop_loop_rom() {
  std::vector<uint8_t> rom(0x8000, 0);
  rom[510] = 0x00;
  rom[511] = 0x08;  // JMP 0
  return rom;
}

void start(Cx4* c) {
  cx4_write(c, 0x7F49, 0x00);  // program base $00:8000, ROM offset 0
  cx4_write(c, 0x7F4A, 0x80);
  cx4_write(c, 0x7F4B, 0x00);
  cx4_write(c, 0x7F4D, 0);
  cx4_write(c, 0x7F4E, 0);
  cx4_write(c, 0x7F4F, 0);
}

TEST(Cx4LongSync, SpendsEveryCycleOfALongSpan) {
  std::vector<uint8_t> rom = nop_loop_rom();
  Cx4* c = cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
  ASSERT_NE(c, nullptr);
  start(c);
  testing::internal::CaptureStderr();
  // A second and a half owed at once: 30,000,000 Cx4 cycles.
  const uint64_t span = kCx4MasterHz * 3 / 2;
  uint64_t before = cx4_instructions_executed(c);
  cx4_sync(c, span);
  uint64_t ran = cx4_instructions_executed(c) - before;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_LE(c->cycles, 0) << "what was owed is spent";
  EXPECT_GT(c->cycles, -4);
  EXPECT_FALSE(c->io.halted);
  // The first fill of the program cache aside, every cycle ran the loop.
  const uint64_t cycles = 30000000;
  EXPECT_GE(ran, (cycles - 4096) * 256 / 258);
  EXPECT_LE(ran, cycles * 256 / 258 + 256);
  // Ordinary syncs after it go on from there.
  before = cx4_instructions_executed(c);
  cx4_sync(c, span + kCx4MasterHz / 60);
  EXPECT_GT(cx4_instructions_executed(c), before);
  cx4_destroy(c);
}

}  // namespace
