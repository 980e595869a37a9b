// ROM images of any content and size (up to just past the largest a cartridge
// maps): header reading at every candidate position, the loader's choice,
// mirroring and save-RAM sizing, and the bus over whatever cartridge results
// must stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "machine/cart.h"
#include "machine/snes.h"
#include "tests/fuzz/fuzz_rom_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> image;
  // Just past the largest image a cartridge maps (8 MiB and a copier header).
  if (fuzz_rom_image(data, size, (size_t(8) << 20) + 65536, &image)) {
    data = image.data();
    size = image.size();
  }
  static std::vector<uint8_t> ram(kSnesWramBytes);
  static Snes* snes = [] {
    std::freopen("/dev/null", "w", stdout);  // the loader reports on standard output
    Snes* s = snes_init(ram.data());
    snes_reset(s, true);
    return s;
  }();
  for (uint32_t p : {0x7FC0u, 0x81C0u, 0xFFC0u, 0x101C0u, 0u, 8u, uint32_t(size)}) {
    RomHeader h;
    readHeader(data, size, p, &h);
  }
  if (snes_loadRom(snes, data, size)) {
    static const uint32_t kAddrs[] = {0x008000, 0x00FFFC, 0x7F0000, 0x700000, 0xF00000, 0x206000,
                                      0x40FFFF, 0xC00000, 0xFFFFFF, 0x80FFC0, 0x3F7FFF};
    for (uint32_t a : kAddrs) {
      snes_write(snes, a, uint8_t(a));
      (void)snes_read(snes, a);
      (void)cart_getRomPtr(snes->cart, uint8_t(a >> 16), uint16_t(a));
    }
  }
  return 0;
}
