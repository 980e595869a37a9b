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
#include "mods/mod_runtime.h"

// 65816 execution engine: coverage capture and the execution-share member of
// the report.
#include "execution/tier2_capture.h"

// Runtime: frame counter, PPU/DMA trace member.
extern int32_t snes_frame_counter;
void ppudma_dump_json(FILE* file);

// Rebuild host: replaces the process with the rebuilt executable.
[[noreturn]] void zovororovu_codegen_host_relaunch_or_exit(const char* rom_path);
// Rebuild host: wires the setup flow's hooks into the launcher's record.
void zovororovu_codegen_host_autowire(VantraLauncherCGameInfo* game_info, const char* title);
