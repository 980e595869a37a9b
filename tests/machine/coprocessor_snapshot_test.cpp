// Whole-machine snapshots with each coprocessor on its board (programs of
// ours from tests/roms): save, load, save gives the same bytes, and a load
// that is refused part-way leaves every byte of the machine as it was, even
// when a chip holds a value its own loader would refuse from a file (the
// machine's backup is put back whole, never judged).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/cart.h"
#include "machine/cx4.h"
#include "machine/dsp1.h"
#include "machine/sa1.h"
#include "machine/sdd1.h"
#include "machine/superfx.h"
#include "machine_fixture.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint8_t> rom(const std::string& name) {
  std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom(name));
  EXPECT_GE(img.size(), 0x8000u) << name;
  return img;
}

// Where two machine snapshots first differ, and in how many bytes.
std::string difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t first = a.size(), count = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (!count) first = i;
      ++count;
    }
  return count ? std::to_string(count) + " bytes from offset " + std::to_string(first) : "none";
}

struct CoprocessorSnapshot : MachineFixture {
  std::vector<uint8_t> image;

  void load_image(std::vector<uint8_t> bytes) {
    image = std::move(bytes);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool loaded = snes_loadRom(snes, image.data(), image.size());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    snes_reset(snes, true);
  }
  // Lets the machine's time pass for the coprocessor.
  void pass(uint64_t clocks) {
    snes->master_clock += clocks;
    cart_sync_coprocessors(snes->cart, snes->master_clock);
  }
  // Loads `bytes` cut three bytes short: refused, and the machine must be
  // byte for byte as it was.
  void expect_refused_load_changes_nothing(const std::vector<uint8_t>& bytes, const char* what) {
    const std::vector<uint8_t> before = save();
    ASSERT_EQ(ram[0x100], 0x5A);
    EXPECT_FALSE(load(bytes, bytes.size() - 3)) << what;
    const std::vector<uint8_t> after = save();
    EXPECT_TRUE(after == before) << what << ": changed " << difference(before, after);
    EXPECT_EQ(ram[0x100], 0x5A) << what;
  }
};

// The SA-1 program switches its timer from linear to H/V counting while the
// H counter is past the end of an H/V line.
TEST_F(CoprocessorSnapshot, Sa1TimerSwitchedToHvPastTheLineEnd) {
  std::vector<uint8_t> img = rom("sa1_test.sfc");
  img.resize(4u << 20);
  load_image(img);
  ASSERT_EQ(snes->cart->type, kCartSa1);
  Sa1* sa = snes->cart->sa1;
  const std::vector<uint8_t> earlier = save();
  ram[0x100] = 0x5A;
  sa1_bus_write(sa, 0x002210, 0x80);  // linear
  sa1_bus_write(sa, 0x002211, 0x00);  // counters to 0
  pass(1500);
  sa1_bus_write(sa, 0x002210, 0x00);  // H/V, no IRQ
  ASSERT_EQ(sa->h_counter, 1500u) << "past the H/V line's 1,364 clocks";

  const std::vector<uint8_t> there = save();
  ASSERT_TRUE(load(there)) << "a state the machine reached";
  const std::vector<uint8_t> again = save();
  EXPECT_TRUE(again == there) << "save, load, save: " << difference(there, again);
  expect_refused_load_changes_nothing(earlier, "a cut snapshot over the switched timer");

  pass(1364 * 3);
  EXPECT_LT(sa->h_counter, 1364u) << "the counter wraps at the next tick";
  EXPECT_LE(sa->v_counter, 261u);
}

// Every coprocessor: a reachable state round-trips, and a refused load over a
// chip holding a value that its loader would refuse from a file (standing
// in for any reachable value a check misjudges) still puts every byte back.
TEST_F(CoprocessorSnapshot, RefusedLoadPutsBackEveryChipWhateverItHolds) {
  struct Chip {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    uint8_t type;
    std::function<void(Cart*)> odd_value;
  };
  const Chip chips[] = {
      {"SA-1",
       [] {
         std::vector<uint8_t> img = rom("sa1_test.sfc");
         img.resize(4u << 20);
         return img;
       },
       kCartSa1, [](Cart* c) { c->sa1->regs.vbd_length = 0; }},
      {"SuperFX", [] { return rom("gsu_checks.sfc"); }, kCartSuperFx, [](Cart* c) { c->superfx->vcr = 5; }},
      {"Cx4", [] { return rom("cx4_test.sfc"); }, kCartCx4, [](Cart* c) { c->cx4->io.suspend_cycles = 33; }},
      {"DSP-1",
       [] {
         // Our LoROM program on a DSP-1 board ($20 map, chipset $03).
         std::vector<uint8_t> img = rom("floor_basic.sfc");
         img[0x7FD5] = 0x20;
         img[0x7FD6] = 0x03;
         return img;
       },
       kCartDspLoRom, [](Cart* c) { c->dsp1->clockRemainder = kDsp1MasterClocksPerSecond; }},
      {"S-DD1", [] { return rom("sdd1_dma.sfc"); }, kCartSdd1, [](Cart* c) { c->sdd1->mmc_bank[0] = 0x10; }},
  };
  for (const Chip& chip : chips) {
    SCOPED_TRACE(chip.name);
    load_image(chip.image());
    ASSERT_EQ(snes->cart->type, chip.type);
    ram[0x100] = 0x00;
    pass(5000);
    const std::vector<uint8_t> earlier = save();
    ram[0x100] = 0x5A;
    pass(20000);

    const std::vector<uint8_t> there = save();
    ASSERT_TRUE(load(there));
    const std::vector<uint8_t> again = save();
    EXPECT_TRUE(again == there) << "save, load, save: " << difference(there, again);
    expect_refused_load_changes_nothing(earlier, "over a reachable state");

    chip.odd_value(snes->cart);
    const std::vector<uint8_t> odd = save();
    EXPECT_FALSE(load(odd)) << "a file holding that value is refused";
    EXPECT_TRUE(save() == odd);
    expect_refused_load_changes_nothing(earlier, "over a value a file may not hold");
  }
}

}  // namespace
