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
#include "host/host_links.h"

// 65816 execution engine: coverage capture and the execution-share member of
// the report.
#include "execution/tier2_capture.h"

// Runtime: frame counter, PPU/DMA trace member.
extern int32_t snes_frame_counter;
void ppudma_dump_json(FILE* file);
