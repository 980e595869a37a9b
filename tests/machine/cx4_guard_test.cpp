// The Cx4's sync guard: a sync that owes more than a second of Cx4 time is
// cut off with one message per process, however many records trip it. One
// case only, so that it is the first trip of its process however it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cx4.h"

namespace {

// 255 NOPs and a jump back: a program that never stops, one cycle a step.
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

TEST(Cx4Guard, TripsOncePerProcessAndDropsWhatWasOwed) {
  std::vector<uint8_t> rom = nop_loop_rom();
  Cx4* a = cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
  Cx4* b = cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
  start(a);
  start(b);
  testing::internal::CaptureStderr();
  cx4_sync(a, 3 * kCx4MasterHz);  // three seconds owed at once
  EXPECT_EQ(a->cycles, 0) << "what was owed is dropped";
  EXPECT_FALSE(a->io.halted);
  cx4_sync(b, 3 * kCx4MasterHz);
  EXPECT_EQ(b->cycles, 0);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string message = "[cx4] sync guard tripped — DSP is not converging\n";
  size_t first = err.find(message);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(message, first + 1), std::string::npos) << "printed once: " << err;
  // Ordinary syncs of a running program never trip it.
  uint64_t before = cx4_instructions_executed(a);
  cx4_sync(a, 3 * kCx4MasterHz + kCx4MasterHz / 60);
  EXPECT_GT(cx4_instructions_executed(a), before);
  cx4_destroy(a);
  cx4_destroy(b);
}

}  // namespace
