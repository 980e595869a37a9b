// Every outside test ROM loads as the board its header names.
#include <string>

#include "machine_fixture.h"
#include "tests/support/test_support.h"

namespace {

struct OutsideRoms : MachineFixture {};

TEST_F(OutsideRoms, LoadAsTheirHeaderSays) {
  std::string dir = ardenfall_test::testdata_dir() + "/roms";
  std::vector<std::string> names = ardenfall_test::list_files(dir, ".sfc");
  ASSERT_FALSE(names.empty()) << "no test ROMs (*.sfc) in " << dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> img = ardenfall_test::read_file(dir + "/" + name);
    testing::internal::CaptureStdout();
    bool ok = snes_loadRom(snes, img.data(), img.size());
    std::string out = testing::internal::GetCapturedStdout();
    if (!ok) {
      // Only a board whose coprocessor is missing may be refused.
      EXPECT_NE(out.find("coprocessor of this cartridge is not available"), std::string::npos) << out;
      continue;
    }
    // The bus shows the chosen header at $00:FFC0 whatever the board.
    std::string title;
    for (uint32_t a = 0xFFC0; a < 0xFFD5; ++a) title += char(peek(a));
    EXPECT_NE(out.find("[snes_load] name=" + title), std::string::npos) << out;
    uint8_t map = peek(0x00FFD5);
    Cart* cart = snes->cart;
    if (cart->type == kCartLoRom || cart->type == kCartHiRom) {
      EXPECT_EQ(cart->type, (map & 1) ? kCartHiRom : kCartLoRom);
    }
    uint16_t vector = uint16_t(peek(0x00FFFC) | peek(0x00FFFD) << 8);
    EXPECT_TRUE(vector & 0x8000) << std::hex << vector;
    EXPECT_GE(cart->rom_size, img.size());
    EXPECT_EQ(cart->rom_size & (cart->rom_size - 1), 0u);
    EXPECT_EQ(cart->rom_file_size, img.size());
  }
}

}  // namespace
