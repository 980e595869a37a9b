// Snapshots and rollback blobs under the game's record (the beam frame
// driver): the input edits a valid guarded snapshot's payload (pairs of a
// 24-bit offset and a byte, then a cut) and the guard is made to match again,
// so the edits reach the driver's checks; first byte bit 1 set edits a
// rollback blob instead. A refused load must leave the machine, the driver's
// position and the raster state exactly as they were; an accepted one must run
// a frame, save and load again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "game/zeph_game.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/snapshot.h"
#include "runtime/snapshot_guard.h"

namespace {

std::vector<uint8_t> s_base;      // a guarded snapshot
std::vector<uint8_t> s_rollback;  // a rollback blob of the same moment
std::vector<uint8_t> s_loaded;    // the machine as every run finds it
std::vector<uint8_t> s_scratch, s_input;

std::vector<uint8_t> save() {
  std::vector<uint8_t> out(RtlSaveSnapshotToMemory(nullptr, 0));
  out.resize(RtlSaveSnapshotToMemory(out.data(), out.size()));
  return out;
}

void machine() {
  static bool ready = [] {
    std::freopen("/dev/null", "w", stdout);
    cpu_state_init(&g_cpu, g_ram);
    Snes* s = snes_init(g_ram);
    snes_reset(s, true);
    // SEI, CLC, XCE, then WAI forever: a frame is the beam walking past.
    std::vector<uint8_t> rom(0x8000, 0xEA);
    const uint8_t code[] = {0x78, 0x18, 0xFB, 0xCB, 0x80, 0xFD};
    std::memcpy(rom.data(), code, sizeof code);
    const uint8_t header[32] = {'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', 0x20, 0x02, 0x08, 0x03, 0x01, 0, 0, 0xCB, 0xED, 0x34, 0x12};
    std::memcpy(&rom[0x7FC0], header, 32);
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    if (!snes_loadRom(s, rom.data(), rom.size())) std::abort();
    snes_reset(s, true);
    GameSessionReset();
    RtlRegisterGame(&kGameInfo);
    for (int f = 0; f < 3; ++f) RtlRunFrame(0);
    s_base = save();
    s_rollback.resize(RtlRollbackSnapshotBound());
    s_rollback.resize(RtlRollbackSaveToMemory(s_rollback.data(), s_rollback.size()));
    if (s_base.empty() || s_rollback.empty() || !RtlLoadSnapshotFromMemory(s_base.data(), s_base.size())) std::abort();
    s_loaded = save();
    s_scratch.resize(s_loaded.size());
    return true;
  }();
  (void)ready;
}

bool unchanged() {
  return RtlSaveSnapshotToMemory(s_scratch.data(), s_scratch.size()) == s_scratch.size() && s_scratch == s_loaded;
}

void apply_edits(const uint8_t* data, size_t size, size_t from, size_t to) {
  size_t i = 1;
  for (; i + 4 <= size; i += 4) {
    uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
    s_input[from + at % (to - from)] = data[i + 3];
  }
  if (i < size) s_input.resize(s_input.size() - data[i] % 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine();
  if (size == 0) return 0;
  bool ok;
  if (data[0] & 2) {
    s_input = s_rollback;
    apply_edits(data, size, 0, s_input.size());
    ok = RtlRollbackLoadFromMemory(s_input.data(), s_input.size());
  } else {
    // Edit the payload, then guard it again.
    s_input = s_base;
    apply_edits(data, size, kSnapshotGuardHeaderBytes, s_input.size() - 4);
    if (s_input.size() >= kSnapshotGuardBytes)
      s_input.resize(snes_snapshot_guard_finish(s_input.data(), s_input.size(), s_input.size() - kSnapshotGuardBytes,
                                                "beam-frame-state-v1"));
    ok = RtlLoadSnapshotFromMemory(s_input.data(), s_input.size());
  }
  if (!ok) {
    if (!unchanged()) std::abort();
    return 0;
  }
  RtlRunFrame(0);
  std::vector<uint8_t> again = save();
  if (again.empty() || !RtlLoadSnapshotFromMemory(again.data(), again.size())) std::abort();
  if (!RtlLoadSnapshotFromMemory(s_base.data(), s_base.size()) || !unchanged()) std::abort();
  return 0;
}
