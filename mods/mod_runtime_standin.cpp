// Stand-in until the mod runtime lands: it is unavailable, and says so the way
// the real one reports a failure at its border.
#include <cstdio>

#include "host/host_neighbours.h"

namespace {
const char kUnavailable[] = "Mods are unavailable: the mod runtime is not part of this build";
}

void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision*, int) {}

int snes_mod_runtime_initialize_c(const char*, const char*, const char*) {
  return 0;
}

const char* snes_mod_runtime_last_error_c() { return kUnavailable; }

int snes_mod_runtime_commit_c(const char*) {
  fprintf(stderr, "mods: %s failed: %s\n", "commit", kUnavailable);
  return 0;
}

// No mod asks for save RAM.
uint32_t snes_mod_runtime_synthetic_sram_size_c() { return 0; }

// The runtime did not start, so it has no provider table.
const VantraLauncherCModProvider* snes_mod_runtime_launcher_provider_c() { return nullptr; }

// No plugin runs per frame.
void snes_mod_runtime_frame_tick_c() {}

// No plugin consumes APU port writes.
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }

// No plugin to activate.
int snes_mod_runtime_activate_plugins_c() { return 0; }
