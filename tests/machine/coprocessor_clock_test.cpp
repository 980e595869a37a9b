// Coprocessor clocks across resets and snapshot loads: a chip starts at the
// machine's master clock and is never handed the time before as work.
#include <unistd.h>

#include <cstring>
#include <string>

#include "machine/dsp1.h"
#include "machine/superfx.h"
#include "machine_fixture.h"
#include "tests/support/test_support.h"

namespace {

struct CoprocessorClocks : MachineFixture {
  bool load_rom(const std::vector<uint8_t>& image) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = snes_loadRom(snes, image.data(), image.size());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return ok;
  }
};

// A 32 KiB LoROM image with a DSP-1 board (map $20, chips $03).
std::vector<uint8_t> dsp_image() {
  std::vector<uint8_t> img(0x8000, 0xEA);
  const char title[] = "DSP CLOCK TEST       ";
  std::memcpy(img.data() + 0x7FC0, title, 21);
  img[0x7FD5] = 0x20;
  img[0x7FD6] = 0x03;
  img[0x7FD7] = 0x08;
  img[0x7FD9] = 0x01;
  img[0x7FDC] = 0xFF;
  img[0x7FDD] = 0xFF;
  img[0x7FFC] = 0x00;
  img[0x7FFD] = 0x80;
  img[0] = 0x78;
  return img;
}

TEST_F(CoprocessorClocks, SuperFxStartsAtTheMachineClockAfterResetAndLoad) {
  ASSERT_TRUE(load_rom(ardenfall_test::read_file(ardenfall_test::test_rom("gsu_checks.sfc"))));
  SuperFx* sfx = snes->cart->superfx;
  ASSERT_NE(sfx, nullptr);
  snes->master_clock = 5000000000ull;
  cart_reset(snes->cart);
  EXPECT_EQ(sfx->sync_clock, 5000000000ull);
  // A job that never stops runs only for the clocks that passed since.
  uint16_t forever = uint16_t(snes->cart->rom[2 * 64] | snes->cart->rom[2 * 64 + 1] << 8);
  cart_write(snes->cart, 0x00, 0x301E, uint8_t(forever));
  cart_write(snes->cart, 0x00, 0x301F, uint8_t(forever >> 8));
  cart_sync_coprocessors(snes->cart, 5000000000ull + 6000);
  EXPECT_LT(sfx->trace_count, 1100u);
  EXPECT_LE(sfx->budget, 5);

  // A snapshot taken now and loaded at a much later clock resumes there.
  std::vector<uint8_t> snap = save();
  uint64_t steps = sfx->trace_count;
  snes->master_clock = 9000000000ull;
  ASSERT_TRUE(load(snap));
  EXPECT_EQ(sfx->sync_clock, 9000000000ull);
  cart_sync_coprocessors(snes->cart, 9000000000ull + 6000);
  EXPECT_LT(sfx->trace_count - steps, 1100u);
}

TEST_F(CoprocessorClocks, Dsp1StartsAtTheMachineClockAfterResetAndLoad) {
  ardenfall_test::TempDir dir;  // no firmware anywhere
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  unsetenv("ZOVOROROVU_DSP1_ROM");
  bool loaded = load_rom(dsp_image());
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(loaded);
  Dsp1* d = snes->cart->dsp1;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(snes->cart->type, kCartDspLoRom);
  snes->master_clock = 5000000000ull;
  cart_reset(snes->cart);
  EXPECT_EQ(d->lastSyncMaster, 5000000000ull);
  std::vector<uint8_t> snap = save();
  snes->master_clock = 7000000000ull;
  ASSERT_TRUE(load(snap));
  EXPECT_EQ(d->lastSyncMaster, 7000000000ull);
  EXPECT_EQ(d->owedCycles, 0);
}

}  // namespace
