// The beam frame driver's part of a snapshot: BeamFrameState, the execution
// state and the PPU raster state, checked whole before a load changes
// anything.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/snapshot.h"
#include "common/state_stream.h"
#include "video/ppu.h"

namespace {

constexpr char kTag[4] = {'B', 'F', 'S', '1'};

// The position read by a load, set only once the rest of the block is good.
bool block_ok(const uint8_t* b) {
  // The last word is a bit set, so 0 to 3 are accepted: 3 is a halted CPU with a display pass
  // owed, and 4 is refused.
  uint32_t pc = state_get_u32(b + 8), halted = state_get_u32(b + 12);
  return std::memcmp(b, kTag, 4) == 0 && state_get_u32(b + 4) == sizeof(BeamFrameState) && halted <= 3 &&
         pc <= 0xFFFFFF && snes_beam_frame_driver_plausible_pc(pc);
}

}  // namespace

bool snes_beam_frame_driver_plausible_pc(uint32_t pc) {
  if (pc == 0) return true;
  if (pc > 0xFFFFFF) return false;
  uint8_t bank = uint8_t(pc >> 16);
  uint16_t address = uint16_t(pc);
  // The work RAM banks pass at any address, and so does an address below $2000 in any bank.
  if (bank == 0x7E || bank == 0x7F || address < 0x2000) return true;
  // From $2000 to $5FFF only banks with bit 6 set pass, which keeps the I/O registers out: $402000
  // is accepted, $002000 is not.
  if (address < 0x6000) return (bank & 0x40) != 0;
  if (bank != 0x00 && bank != 0x80) return true;
  // The vectors start at $FFE0, so $00FFDF is the last address accepted in bank $00.
  return address <= 0xFFDF;
}

const char* snes_beam_frame_driver_state_identity() { return "beam-frame-state-v1"; }

void snes_beam_frame_driver_state_save(StateStream* stream) {
  uint32_t pc;
  bool halted;
  snes_beam_frame_driver_get_position(&pc, &halted);
  uint8_t block[sizeof(BeamFrameState)];
  std::memcpy(block, kTag, 4);
  state_put_u32(block + 4, sizeof(BeamFrameState));
  state_put_u32(block + 8, pc);
  state_put_u32(block + 12, (halted ? 1u : 0u) | (snes_beam_frame_driver_pass_owed() ? 2u : 0u));
  stream->transfer(stream, block, sizeof block);
  RtlSaveExecutionState(stream);
  if (!ppu_rasterStateSave(stream)) RtlStateStreamFail(stream);
}

void snes_beam_frame_driver_state_load(StateStream* stream, int) {
  uint8_t block[sizeof(BeamFrameState)] = {};
  // The parts are read in the order the save wrote them, and the first failure stops the chain
  // before the position is set.
  bool ok = RtlStateTransferBlock(stream, block, sizeof block) && block_ok(block) && RtlLoadExecutionState(stream) &&
            ppu_rasterStateLoad(stream);
  if (!ok) {
    RtlDiscardExecutionState();
    RtlStateStreamFail(stream);
    return;
  }
  snes_beam_frame_driver_set_position(state_get_u32(block + 8), (state_get_u32(block + 12) & 1) != 0);
  snes_beam_frame_driver_set_pass_owed((state_get_u32(block + 12) & 2) != 0);
}

// Second half of a load: applies the execution state that the load read, so it belongs after a
// load that succeeded.
void snes_beam_frame_driver_state_loaded(int) { RtlApplyExecutionState(); }

bool snes_beam_frame_driver_state_preflight(const uint8_t* payload, size_t length) {
  // The version word at offset 4 is read below, so eight bytes must be there.
  if (!payload || length < 8) return false;
  int version = 0;
  size_t machine = RtlSnapshotGuestSize(&version);
  size_t exec = RtlExecutionStateSize();
  size_t raster = ppu_rasterStateSize();
  if (machine == 0 || state_get_u32(payload + 4) != uint32_t(version)) return false;
  size_t want = machine;
  for (size_t part : {sizeof(BeamFrameState), exec, raster}) {
    // Checked before adding, so the sum cannot wrap round and match a short payload.
    if (part > SIZE_MAX - want) return false;
    want += part;
  }
  // The exact length keeps the reads of the three parts below inside the payload.
  if (length != want) return false;
  const uint8_t* block = payload + machine;
  if (!block_ok(block)) return false;
  if (!RtlExecutionStateValid(block + sizeof(BeamFrameState), exec)) return false;
  return ppu_rasterStateValid(block + sizeof(BeamFrameState) + exec, raster);
}
