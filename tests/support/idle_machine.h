// The smallest program a machine can run for frames, for fuzz targets and
// benchmarks that need a machine but no particular program: a 32 KiB LoROM
// image whose reset code sets native mode and then waits for interrupts
// forever, so that a frame is the beam walking past. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "game/zeph_game.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

inline std::vector<uint8_t> idle_rom_image() {
  std::vector<uint8_t> rom(0x8000, 0xEA);
  // SEI, CLC, XCE, then WAI and a branch back.
  const uint8_t code[] = {0x78, 0x18, 0xFB, 0xCB, 0x80, 0xFD};
  std::memcpy(rom.data(), code, sizeof code);
  const uint8_t header[32] = {'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', 0x20, 0x02, 0x08, 0x03, 0x01, 0, 0, 0xCB, 0xED, 0x34, 0x12};
  std::memcpy(&rom[0x7FC0], header, 32);
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  return rom;
}

// The machine with the idle program under the game's record (the beam frame
// driver), `frames` frames in; aborts when it cannot be made.
inline Snes* idle_game_machine(int frames) {
  cpu_state_init(&g_cpu, g_ram);
  Snes* s = snes_init(g_ram);
  if (!s) std::abort();
  snes_reset(s, true);
  std::vector<uint8_t> rom = idle_rom_image();
  if (!snes_loadRom(s, rom.data(), rom.size())) std::abort();
  snes_reset(s, true);
  GameSessionReset();
  RtlRegisterGame(&kGameInfo);
  for (int f = 0; f < frames; ++f) RtlRunFrame(0);
  return s;
}

// The machine's snapshot as bytes (empty on failure).
inline std::vector<uint8_t> snapshot_bytes() {
  std::vector<uint8_t> out(RtlSaveSnapshotToMemory(nullptr, 0));
  out.resize(RtlSaveSnapshotToMemory(out.data(), out.size()));
  return out;
}

// The machine as a fuzz target keeps it: taken once, compared after every
// load that must have changed nothing.
struct MachineMark {
  std::vector<uint8_t> bytes, scratch;
  void take() {
    bytes = snapshot_bytes();
    scratch.resize(bytes.size());
  }
  bool unchanged() {
    return RtlSaveSnapshotToMemory(scratch.data(), scratch.size()) == scratch.size() && scratch == bytes;
  }
};

// A fuzz input as edits of `target`: after its first byte, pairs of a
// 24-bit offset (into [from, to)) and a byte, then a cut of up to 63 bytes
// from the end.
inline void apply_fuzz_edits(const uint8_t* data, size_t size, std::vector<uint8_t>* target, size_t from, size_t to) {
  size_t i = 1;
  for (; i + 4 <= size && to > from; i += 4) {
    uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
    (*target)[from + at % (to - from)] = data[i + 3];
  }
  if (i < size) target->resize(target->size() - std::min<size_t>(data[i] % 64, target->size()));
}
