// Snapshot loading over arbitrary bytes (first byte's bit 0 clear) or over a
// valid snapshot with the input's edits applied (bit 0 set: pairs of a 24-bit
// offset and a byte, then a cut). With bit 1 set a game with a snapshot
// identity is registered, so loads go through the identity guard; bit 2 then
// refits the guard's CRC after the edits, so they reach the snapshot inside.
// A refused load must leave the machine exactly as it was; an accepted one
// must run, save and load again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/crc32.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snapshot.h"
#include "common/state_stream.h"

namespace {

bool s_guarded;
const char* fuzz_identity() { return s_guarded ? "FUZZ GAME 1.0" : nullptr; }
RtlGameInfo s_game = [] {
  RtlGameInfo g{};
  g.slug = "fuzz";
  g.state_identity = fuzz_identity;
  return g;
}();

std::vector<uint8_t> s_ram(kSnesWramBytes);
std::vector<uint8_t> s_base;    // a valid snapshot
std::vector<uint8_t> s_base_guarded;  // the same through the guard
std::vector<uint8_t> s_loaded;  // the machine as every run finds it: s_base loaded
std::vector<uint8_t> s_scratch;
std::vector<uint8_t> s_input;

Snes* machine() {
  static Snes* snes = [] {
    std::freopen("/dev/null", "w", stdout);
    Snes* s = snes_init(s_ram.data());
    snes_reset(s, true);
    std::vector<uint8_t> rom(0x8000, 0xEA);
    const uint8_t header[32] = {'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', 0x20, 0x02, 0x08, 0x03, 0x01, 0, 0, 0xCB, 0xED, 0x34, 0x12};
    std::memcpy(&rom[0x7FC0], header, 32);
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    snes_loadRom(s, rom.data(), rom.size());
    RtlRegisterGame(&s_game);
    for (size_t i = 0; i < s_ram.size(); ++i) s_ram[i] = uint8_t(i * 5);
    s_guarded = true;
    s_base_guarded.resize(RtlSaveSnapshotToMemory(nullptr, 0));
    RtlSaveSnapshotToMemory(s_base_guarded.data(), s_base_guarded.size());
    s_guarded = false;
    s_base.resize(RtlSaveSnapshotToMemory(nullptr, 0));
    RtlSaveSnapshotToMemory(s_base.data(), s_base.size());
    if (!RtlLoadSnapshotFromMemory(s_base.data(), s_base.size())) std::abort();
    s_loaded.resize(s_base.size());
    RtlSaveSnapshotToMemory(s_loaded.data(), s_loaded.size());
    s_scratch.resize(s_base.size());
    s_input.reserve(s_base_guarded.size() + 65536);
    return s;
  }();
  return snes;
}

// The machine now equals the state every run starts from (compared unguarded).
bool unchanged() {
  const bool guarded = s_guarded;
  s_guarded = false;
  const bool same =
      RtlSaveSnapshotToMemory(s_scratch.data(), s_scratch.size()) == s_scratch.size() && s_scratch == s_loaded;
  s_guarded = guarded;
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Snes* snes = machine();
  if (size == 0) return 0;
  std::vector<uint8_t>& input = s_input;
  s_guarded = (data[0] & 2) != 0;
  if (data[0] & 1) {
    const std::vector<uint8_t>& base = s_guarded ? s_base_guarded : s_base;
    input.assign(base.begin(), base.end());
    size_t i = 1;
    for (; i + 4 <= size; i += 4) {
      uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
      input[at % input.size()] = data[i + 3];
    }
    if (i < size) input.resize(input.size() - data[i] % 64);
    if (s_guarded && (data[0] & 4) && input.size() >= 4)
      state_put_u32(input.data() + input.size() - 4, crc32_compute(input.data(), input.size() - 4));
  } else {
    input.assign(data + 1, data + size);
  }
  if (!RtlLoadSnapshotFromMemory(input.data(), input.size())) {
    if (!unchanged()) std::abort();
    s_guarded = false;
    return 0;
  }
  s_guarded = false;  // the rest compares and reloads unguarded snapshots
  // Whatever was accepted must run: a frame of beam, registers, HDMA.
  snes_sync_master_clock(snes, snes->master_clock + 357368);
  (void)snes_readReg(snes, 0x4212);
  (void)snes_readReg(snes, 0x4210);
  (void)snes_readBBus(snes, 0x80);
  (void)snes_readReg(snes, 0x4218);
  (void)snes_readReg(snes, 0x4016);
  dma_initHdma(snes->dma);
  for (int line = 0; line < 4; ++line) dma_doHdma(snes->dma);
  size_t n = RtlSaveSnapshotToMemory(s_scratch.data(), s_scratch.size());
  if (n != s_scratch.size() || !RtlLoadSnapshotFromMemory(s_scratch.data(), n)) std::abort();
  // Back to the state every run starts from.
  s_guarded = false;
  if (!RtlLoadSnapshotFromMemory(s_base.data(), s_base.size()) || !unchanged()) std::abort();
  return 0;
}
