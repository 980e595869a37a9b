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
#include "tests/support/idle_machine.h"

namespace {

std::vector<uint8_t> s_base;      // a guarded snapshot
std::vector<uint8_t> s_rollback;  // a rollback blob of the same moment
MachineMark s_mark;               // the machine as every run finds it
std::vector<uint8_t> s_input;

void machine() {
  static bool ready = [] {
    std::freopen("/dev/null", "w", stdout);
    idle_game_machine(3);
    s_base = snapshot_bytes();
    s_rollback.resize(RtlRollbackSnapshotBound());
    s_rollback.resize(RtlRollbackSaveToMemory(s_rollback.data(), s_rollback.size()));
    if (s_base.empty() || s_rollback.empty() || !RtlLoadSnapshotFromMemory(s_base.data(), s_base.size())) std::abort();
    s_mark.take();
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine();
  if (size == 0) return 0;
  bool ok;
  if (data[0] & 2) {
    s_input = s_rollback;
    apply_fuzz_edits(data, size, &s_input, 0, s_input.size());
    ok = RtlRollbackLoadFromMemory(s_input.data(), s_input.size());
  } else {
    // Edit the payload, then guard it again.
    s_input = s_base;
    apply_fuzz_edits(data, size, &s_input, kSnapshotGuardHeaderBytes, s_input.size() - 4);
    if (s_input.size() >= kSnapshotGuardBytes)
      s_input.resize(snes_snapshot_guard_finish(s_input.data(), s_input.size(), s_input.size() - kSnapshotGuardBytes,
                                                "beam-frame-state-v1"));
    ok = RtlLoadSnapshotFromMemory(s_input.data(), s_input.size());
  }
  if (!ok) {
    if (!s_mark.unchanged()) std::abort();
    return 0;
  }
  RtlRunFrame(0);
  std::vector<uint8_t> again = snapshot_bytes();
  if (again.empty() || !RtlLoadSnapshotFromMemory(again.data(), again.size())) std::abort();
  if (!RtlLoadSnapshotFromMemory(s_base.data(), s_base.size()) || !s_mark.unchanged()) std::abort();
  return 0;
}
