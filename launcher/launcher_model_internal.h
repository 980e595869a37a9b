// Helpers shared by the files of the launcher model; not for the pages.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// Bounded copy: at most size - 1 bytes, always terminated; null copies "".
void safe_copy(char* dst, size_t size, const char* src);
// ASCII case-insensitive equality; false for a null first text.
bool lps_streq_ci(const char* a, const char* b);

// Transfer Pak port inspection (ports 0..3).
void lm_inspect_tpak(LauncherModel* model, int port);
// Memory-card probe of slot 0 or 1 through the game's hook.
void lm_probe_memcard(LauncherModel* model, int slot);
// Setup sidecars: 1 and the path when the sidecar names a readable file.
int lm_try_cached_rom_name(const char* name, char* out, size_t out_size);
// True when the two paths end in the same file name (ASCII case ignored).
bool lm_same_cache_name(const char* a, const char* b);
// Writes the commit ROM sidecar.
void lm_persist_cart_rom(LauncherModel* model);
// Setup wizard, toolchain, BIOS and job fields at model start.
void lm_setup_state_init(LauncherModel* model);
