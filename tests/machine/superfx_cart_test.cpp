// The SuperFX board on the S-CPU's bus: ROM through plain pointers only
// while the GSU leaves ROM to the S-CPU, the interrupt vectors it shows while
// it holds ROM, and its RAM windows.
#include "machine/superfx.h"
#include "machine_fixture.h"
#include "tests/support/test_support.h"

namespace {

struct SuperFxCart : MachineFixture {};

TEST_F(SuperFxCart, RomPointersAndVectorsFollowTheGsu) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("gsu_checks.sfc"));
  ASSERT_EQ(image.size(), 0x8000u);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_loadRom(snes, image.data(), image.size()));
  testing::internal::GetCapturedStdout();
  Cart* cart = snes->cart;
  ASSERT_EQ(cart->type, kCartSuperFx);
  // LoROM banks from $8000, linear banks from $40, RAM at $70-$71 has none.
  EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x8000), cart->rom);
  EXPECT_EQ(cart_getRomPtr(cart, 0x80, 0xFFEA), cart->rom + 0x7FEA);
  EXPECT_EQ(cart_getRomPtr(cart, 0x40, 0x1234), cart->rom + 0x1234);
  EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x7000), nullptr);
  EXPECT_EQ(cart_getRomPtr(cart, 0x70, 0x0000), nullptr);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), image[0x7FEA]);
  // The GSU runs a job that never stops with ROM and RAM its own.
  cart_write(cart, 0x00, 0x303A, 0x18);
  uint16_t forever = uint16_t(image[2 * 64] | image[2 * 64 + 1] << 8);
  cart_write(cart, 0x00, 0x301E, uint8_t(forever));
  cart_write(cart, 0x00, 0x301F, uint8_t(forever >> 8));
  EXPECT_TRUE(superfx_holds_rom(cart->superfx));
  EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x8000), nullptr);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x08);  // NMI to $0108
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEB), 0x01);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEE), 0x0C);  // IRQ to $010C
  cart->sram[0x0010] = 0x77;
  EXPECT_EQ(cart_read(cart, 0x70, 0x0010), 0x00);  // RAN: the bus, not RAM
  // Stopped from the S-CPU: ROM and RAM are back.
  cart_write(cart, 0x00, 0x3030, 0x00);
  EXPECT_FALSE(superfx_holds_rom(cart->superfx));
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), image[0x7FEA]);
  EXPECT_EQ(cart_read(cart, 0x70, 0x0010), 0x77);
  EXPECT_EQ(cart_read(cart, 0x00, 0x6010), 0x77);  // the $6000 window of bank 0
}

}  // namespace
