// What the host calls in modules that live in other folders and whose own
// headers are not part of the tree yet. Each declaration moves to the owning
// module's header when that module lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/desktop_game.h"
#include "host/host_launcher_bridge.h"
#include "host/rom_identity.h"

// 65816 execution engine: coverage capture and the execution-share member of
// the report.
void tier2_capture_configure(int expose, int config_capture, int launch_capture);
void tier2_capture_set_default_enabled(int enabled);
void InterpExecutionShareDumpJson(FILE* file);

// Runtime: frame counter, PPU/DMA trace member.
extern int32_t snes_frame_counter;
void ppudma_dump_json(FILE* file);

// Mod runtime.
void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision* rows, int count);
int snes_mod_runtime_initialize_c(const char* root, const char* game_id, const char* expected_sha256);
const char* snes_mod_runtime_last_error_c();
int snes_mod_runtime_commit_c(const char* rom_path);
// Starts the plugins of the committed mods (after the machine exists).
int snes_mod_runtime_activate_plugins_c();
// The mod runtime's launcher provider table; null when it did not start.
const VantraLauncherCModProvider* snes_mod_runtime_launcher_provider_c();

