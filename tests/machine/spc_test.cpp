// The SPC700 as the APU runs it: the halt of SLEEP and STOP, and the
// instruction trace with its dump at a halt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/apu.h"
#include "machine/spc.h"
#include "tests/machine/spc_test_util.h"
#include "tests/support/test_support.h"

using namespace spc_test;

namespace {

Apu* apu_at(uint16_t pc, std::initializer_list<uint8_t> code) {
  Apu* apu = apu_init();
  apu_reset(apu);
  std::memcpy(apu->audioRam + pc, std::data(code), code.size());
  apu->spc->pc = pc;
  return apu;
}

TEST(Spc, StoppedCoreTakesOneCyclePerStepAndStays) {
  unsetenv("ZOVOROROVU_SPC_TRACE");
  Apu* apu = apu_at(0x0300, {0xE8, 0x05, 0xEF, 0xE8, 0x09});  // MOV A,#5; SLEEP; MOV A,#9
  EXPECT_EQ(spc_runOpcode(apu->spc), 2);
  EXPECT_EQ(spc_runOpcode(apu->spc), 3);
  EXPECT_TRUE(apu->spc->stopped);
  EXPECT_EQ(apu->spc->pc, 0x0303);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(spc_runOpcode(apu->spc), 1);
  EXPECT_EQ(apu->spc->pc, 0x0303);
  EXPECT_EQ(apu->spc->a, 5);
  // The timers and the DSP keep running under a halted core.
  apu_cpuWrite(apu, 0xFC, 1);
  apu_cpuWrite(apu, 0xF1, 0x84);
  apu_runCycles(apu, 16 * 4);
  EXPECT_EQ(apu->timers[2].counter, 4);
  spc_reset(apu->spc);
  EXPECT_FALSE(apu->spc->stopped);
  apu_free(apu);
}

TEST(Spc, BranchCyclesAndMemoryAdd) {
  unsetenv("ZOVOROROVU_SPC_TRACE");
  Apu* apu = apu_at(0x0300, {0xD0, 0x02, 0x00, 0x00, 0xD0, 0x10});  // BNE +2 (taken), BNE (not)
  apu->spc->z = false;
  EXPECT_EQ(spc_runOpcode(apu->spc), 4);
  EXPECT_EQ(apu->spc->pc, 0x0304);
  apu->spc->z = true;
  EXPECT_EQ(spc_runOpcode(apu->spc), 2);
  EXPECT_EQ(apu->spc->pc, 0x0306);
  apu->audioRam[0x10] = 0x70;
  apu->audioRam[0x11] = 0x20;
  apu->spc->c = true;
  spc_adcm(apu->spc, 0x10, 0x11);
  EXPECT_EQ(apu->audioRam[0x10], 0x91);
  EXPECT_TRUE(apu->spc->v);
  EXPECT_TRUE(apu->spc->n);
  apu->spc->c = true;
  spc_sbcm(apu->spc, 0x10, 0x11);
  EXPECT_EQ(apu->audioRam[0x10], 0x71);
  apu_free(apu);
}

// Stores that read their destination first clear a timer counter; MOV
// dp,dp does not read it.
TEST(Spc, StoresReadTheirDestinationFirst) {
  unsetenv("ZOVOROROVU_SPC_TRACE");
  Apu* apu = apu_at(0x0300, {0xC4, 0xFD, 0xFA, 0x20, 0xFE});  // MOV $FD,A; MOV $FE,$20
  apu->timers[0].counter = 5;
  apu->timers[1].counter = 6;
  spc_runOpcode(apu->spc);
  EXPECT_EQ(apu->timers[0].counter, 0);
  spc_runOpcode(apu->spc);
  EXPECT_EQ(apu->timers[1].counter, 6);
  apu_free(apu);
}

TEST(Spc, TraceDumpsAtHalt) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_SPC_TRACE", "", 1);  // present, even empty, turns it on
    Apu* apu = apu_at(0x0400, {0xE8, 0x01, 0xBC, 0xFF, 0xFF});  // MOV A,#1; INC A; STOP
    testing::internal::CaptureStderr();
    for (int k = 0; k < 3; ++k) spc_runOpcode(apu->spc);
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first,
              "[spc] HALT at pc=0403 opcode=ff (STOP) after 3 traced insns\n"
              "[spc] 0400: e8\n"
              "[spc] 0402: bc\n"
              "[spc] 0403: ff\n");
    // A second STOP right after: the list is empty.
    apu->spc->stopped = false;
    testing::internal::CaptureStderr();
    spc_runOpcode(apu->spc);
    std::string second = testing::internal::GetCapturedStderr();
    EXPECT_EQ(second, "[spc] HALT at pc=0404 opcode=ff (STOP) after 1 traced insns\n[spc] 0404: ff\n");
    apu_free(apu);
  });
}

}  // namespace
