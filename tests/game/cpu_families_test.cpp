// The 65816's instruction families as a program drives them from reset
// through the frame cycle on the interpreter floor: our guest program leaves
// one 16-byte record per case, and each record must hold what the hardware
// gives (worked out by hand below, case by case).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "both_drivers.h"
#include "tests/support/test_support.h"

namespace {

struct Expect {
  const char* name;
  int slot;
  std::vector<int> bytes;  // from byte 0 of the record; -1 = not checked
};

const Expect kExpected[] = {
    {"emulation LDA dp,X wraps in the direct page (DL = 0)", 0, {0x11}},
    {"emulation LDA dp,X leaves the page with DL != 0", 1, {0x33}},
    {"emulation LDA (dp,X): pointer bytes wrap in the page", 2, {0x55}},
    {"emulation LDA (dp),Y: pointer wraps, data crosses into bank $7F", 3, {0x77}},
    {"emulation LDA [dp]: pointer does not wrap", 4, {0x88}},
    {"emulation LDA (dp): pointer wraps in the page", 5, {0xAA}},
    {"emulation LDX dp,Y wraps in the direct page", 6, {0x5C}},
    {"LDA abs,X (16-bit) crosses into the next bank", 7, {0x77, 0x78}},
    {"STA dp (16-bit) at D + op = $FFFF: high byte at $00:0000", 8, {0xBE}},
    {"LDA (dp),Y (16-bit) crosses into the next bank", 9, {0x77, 0x78}},
    {"LDA (sr,S),Y", 10, {0xC1, 0xC2}},
    {"LDA sr,S", 11, {0xEF, 0xBE}},
    {"LDA [dp],Y crosses into the next bank", 12, {0x12, 0x77}},
    {"JMP (abs,X) reads the program bank", 13, {0x0D, 0x60}},
    {"JSR (abs,X) pushes the address of its last byte", 14, {0x00, 0x00}},
    {"JSL pushes PB and its last byte's address; RTL returns", 15, {0x00, 0x00, 0x00, 0x80}},
    {"RTI (native) pulls P, PC without +1, PB", 16, {0xEF, 0x1F, 0xC3}},
    {"RTS returns to the pulled address + 1", 17, {0x17, 0x17}},
    {"PER pushes its target", 18, {0x00, 0x00}},
    {"PEI (dp) with DL != 0", 19, {0xFE, 0xCA}},
    {"MVN of 4 bytes", 20, {0xFF, 0xFF, 0x04, 0x22, 0x04, 0x23, 0x7F, -1, 0x01, 0x02, 0x03, 0x04}},
    {"MVP of 3 bytes", 21, {0xFF, 0xFF, 0xFF, 0x21, 0xFF, 0x23, 0x7F, -1, 0x01, 0x02, 0x03}},
    {"MVN with 8-bit indexes wraps X at $FF", 22, {0xFF, 0xFF, 0x01, 0x00, 0x13, 0x00, -1, -1, 0xA1, 0xA2, 0xA3}},
    // P pushed $38, return address - label 0, PB pushed 0, P inside $34
    // (I set, D clear), S after the RTI $1FEF.
    {"BRK (native)", 23, {0x38, 0x00, 0x00, 0x00, 0x34, 0xEF, 0x1F}},
    {"COP (native)", 24, {0x38, 0x00, 0x00, 0x00, 0x34, 0xEF, 0x1F}},
    // P pushed $38 (bit 4 set), return address - label 0, P inside $34, S
    // inside $01ED (three bytes below $01F0), S after the RTI $01F0.
    {"BRK (emulation)", 25, {0x38, 0x00, 0x00, 0x34, 0xED, 0xF0}},
    {"COP (emulation)", 26, {0x38, 0x00, 0x00, 0x34, 0xED, 0xF0}},
    {"WAI woken by NMI (handler ran), by a masked V-IRQ (TIMEUP set, no handler)", 27, {0x01, 0x80, 0x00}},
    // $58 + $46 + 1 = $05 C V; $1999 + 1 = $2000; $1000 - 1 = $0999 C;
    // $0F + $01 = $16; $0000 - 1 = $9999 N.
    {"decimal ADC and SBC",
     28,
     {0x05, 0x69, 0x00, 0x20, 0x08, 0x99, 0x09, 0x09, 0x16, 0x28, 0x99, 0x99, 0x88}},
    {"BIT immediate changes only Z", 29, {0xE2, 0x02}},
    {"XBA sets N and Z from the new low byte", 30, {0x00, 0xFF, 0x02, 0x80, 0x00, 0x80}},
    {"TSB and TRB", 31, {0xFF, 0xA0, 0x0F, 0xA0, 0x0F, 0xA2, 0xFF, 0xFF, 0x82}},
    {"emulation PEA at S = $0100 writes $0100 and $00FF", 32, {0xFE, 0x34, 0x12, 0x00}},
    {"emulation PLB at S = $01FF reads $0200", 33, {0x00, 0x7E}},
    {"emulation PHA at S = $0100 wraps to $01FF", 34, {0xFF, 0x99}},
    {"emulation TCS keeps S in page 1", 35, {0x34, 0x01}},
    {"emulation RTS at S = $01FF pulls $0100 and $0101", 36, {0x36, 0x01}},
    {"emulation JSL at S = $0100 writes $0100, $00FF, $00FE", 37, {0xFD, 0x00, 0x00, 0x00}},
    {"INC abs (16-bit) carries into the next bank", 38, {0x00, 0x01}},
    {"STA abs (16-bit) writes its high byte into the next bank", 39, {0xEF, 0xBE}},
    {"JML [abs] takes PB from bank 0", 40, {0x80}},
    {"JMP (abs) keeps PB", 41, {0x80}},
    {"conditional branches", 42, {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}},
    {"emulation PLD at S = $01FF reads $0200 and $0201", 43, {0x34, 0x12, 0x01}},
    {"BRL backward and forward, BRA", 44, {0x11, 0x00}},
};

std::string hex(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "$%02X", v);
  return b;
}

// Under the generic frame driver and under the game's own (the beam driver).
class CpuFamilies : public ::testing::TestWithParam<rom_harness::Machine::Driver> {};

TEST_P(CpuFamilies, EveryCaseLeavesWhatTheHardwareGives) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("cpu_families.sfc"));
  ASSERT_FALSE(image.empty()) << "cpu_families.sfc was not built";
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "cpu families", GetParam())) << m.error;
  for (int f = 0; f < 60 && g_ram[0x3FF] != 0xA5; f++) m.frame(0);
  ASSERT_EQ(g_ram[0x3FF], 0xA5) << "the program did not reach its end";
  for (const Expect& e : kExpected) {
    const uint8_t* r = g_ram + 0x400 + 16 * e.slot;
    std::string diff;
    for (size_t k = 0; k < e.bytes.size(); k++)
      if (e.bytes[k] >= 0 && r[k] != e.bytes[k])
        diff += " byte " + std::to_string(k) + "=" + hex(r[k]) + " want " + hex(e.bytes[k]);
    EXPECT_TRUE(diff.empty()) << "case " << e.slot << " (" << e.name << "):" << diff;
  }
}

INSTANTIATE_FOR_BOTH_DRIVERS(CpuFamilies);

}  // namespace
