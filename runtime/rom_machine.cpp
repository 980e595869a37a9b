// The machine for a ROM image, as a SnesInit makes it: the generated
// program's and the test ROM runner's share this one.
#include <cstring>

#include "execution/cpu_state.h"
#include "execution/generated_program.h"
#include "execution/program_module.h"
#include "execution/tier2_capture.h"
#include "common/sha256.h"
#include "common/util.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/vantra_hw.h"

namespace {

// Coverage records belong to the ROM image (without a copier header), the
// program module running it and the board.
void set_coverage_identity(const Cart* cart) {
  static const char* const kMappers[] = {"none", "LoROM", "HiROM", "SuperFX", "Cx4", "DSP LoROM", "DSP HiROM",
                                         "SA-1", "S-DD1"};
  uint8_t digest[32];
  char rom_hex[65];
  sha256_compute(cart->rom, cart->rom_file_size, digest);
  HexLower(digest, 32, rom_hex);
  const ProgramModule* module = snes_program_module_active();
  char program_hex[65] = "";
  static const uint8_t kNone[32] = {};
  if (module && std::memcmp(module->rom_sha256, kNone, 32) != 0) HexLower(module->rom_sha256, 32, program_hex);
  tier2_capture_set_identity(rom_hex, module ? module->id : nullptr, program_hex,
                             cart->type < 9 ? kMappers[cart->type] : "unknown");
}

}  // namespace

extern "C" Snes* RtlCreateMachineFromRom(const uint8_t* rom, size_t size) {
  if (!rom || size == 0) return nullptr;
  // One machine a process: a second call replaces the first.
  if (g_snes) {
    g_sram = nullptr;
    g_sram_size = 0;
    g_rom = nullptr;
    snes_free(g_snes);
  }
  std::memset(g_ram, 0, kWramSize);
  cpu_state_init(&g_cpu, g_ram);
  Snes* snes = snes_init(g_ram);
  if (!snes) return nullptr;
  if (!snes_loadRom(snes, rom, size)) {
    snes_free(snes);
    return nullptr;
  }
  snes_reset(snes, true);
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
  g_rom = snes->cart->rom;
  set_coverage_identity(snes->cart);
  // Both frame drivers start from the reset vector.
  snes_generic_frame_driver_reset();
  snes_beam_frame_driver_reset();
  return snes;
}
