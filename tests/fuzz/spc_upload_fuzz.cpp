// The SPC700 upload's block stream, read from game memory: the input placed
// in WRAM (at the start, or so that it ends at the last byte) or in the ROM
// image (up to its end). The upload must never read outside the memory the
// stream lives in (ASan), and a refused stream must leave APU RAM as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/vantra_hw.h"

namespace {

Snes* s_snes;

Snes* machine() {
  if (s_snes) return s_snes;
  std::vector<uint8_t> rom(0x8000, 0);
  std::memcpy(rom.data() + 0x7FC0, "ARDENFALL UPLOAD FUZZ", 21);
  rom[0x7FD5] = 0x20;
  rom[0x7FD7] = 0x05;
  rom[0x7FFD] = 0x80;
  s_snes = snes_init(g_ram);
  if (!s_snes || !snes_loadRom(s_snes, rom.data(), rom.size())) std::abort();
  cpu_state_init(&g_cpu, g_ram);
  return s_snes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Snes* snes = machine();
  Apu* apu = snes->apu;
  apu_reset(apu);
  if (data[0] & 0x10) apu->bootRomMapped = false;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  uint32_t source;
  switch (data[0] & 3) {
    case 0:  // $7E:2000
      n = n > 0x10000 ? 0x10000 : n;
      std::memcpy(g_ram + 0x2000, body, n);
      source = 0x7E2000;
      break;
    case 1: {  // ending at $7F:FFFF
      n = n > 0x10000 ? 0x10000 : n;
      uint32_t at = kWramSize - static_cast<uint32_t>(n);
      std::memcpy(g_ram + at, body, n);
      source = 0x7E0000 + at;
      break;
    }
    default: {  // the ROM image from $00:9000 ($1000) to its end
      Cart* c = snes->cart;
      size_t room = c->rom_size - 0x1000;
      n = n > room ? room : n;
      std::memset(c->rom + 0x1000, 0, room);
      std::memcpy(c->rom + 0x1000, body, n);
      source = 0x009000;
      break;
    }
  }
  g_cpu.d = 0x0040;
  g_ram[0x40] = static_cast<uint8_t>(source);
  g_ram[0x41] = static_cast<uint8_t>(source >> 8);
  g_ram[0x42] = static_cast<uint8_t>(source >> 16);
  // Kept from input to input: a fresh 64 KiB is page faults under ASan.
  static std::vector<uint8_t> before(65536);
  std::memcpy(before.data(), apu->audioRam, before.size());
  if (!RtlUploadSpcImageFromDp(&g_cpu) && std::memcmp(before.data(), apu->audioRam, 65536) != 0) std::abort();
  return 0;
}
