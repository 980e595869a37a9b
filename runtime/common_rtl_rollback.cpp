/*
 * Saves and restores the state needed to re-run a frame, as a trailer on in-memory rollback
 * snapshots and as a block inside a snapshot stream. Both forms carry the same RollbackResidue,
 * which is captured and applied under the APU lock and checked before it is applied. A rollback
 * save writes the plain snapshot, the optional game block, that block's size and the residue; a
 * load reads from the end backwards and applies the residue last. The stream form works in two
 * steps: a load parks the block in file-level state, and a later call applies or discards it.
 */
#include "runtime/common_rtl_rollback.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "execution/common_cpu_infra.h"
#include "execution/interp_bridge.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "machine/cart.h"
#include "machine/cx4.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "machine/snes_neighbours.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/snapshot.h"
#include "common/state_stream.h"
#include "runtime/vantra_hw.h"
#include "video/ppu.h"

namespace {

// Each flag is up only while its operation runs, for code that asks through RtlIsRollbackSave or
// RtlIsRollbackLoad. The code that sets one puts the former value back instead of false, because a
// refused load runs a second load inside the first.
bool s_rollback_save = false;
bool s_rollback_load = false;
size_t (*s_extra_bound)() = nullptr;

// The execution state read by the last snapshot load, applied after it.
RollbackResidue s_loaded;
// True only between a successful RtlLoadExecutionState and the apply or discard that uses the
// block up.
bool s_loaded_valid = false;
bool s_loaded_keeps_clock = false;

struct ApuLockScope {
  ApuLockScope() { g_snes_neighbours.apu_lock(); }
  ~ApuLockScope() { g_snes_neighbours.apu_unlock(); }
};

Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }
Cx4* machine_cx4() { return g_snes && g_snes->cart ? g_snes->cart->cx4 : nullptr; }

// A stored flag byte must be exactly 0 or 1; 2 to 255 mark the residue as damaged.
bool flag(uint8_t v) { return v <= 1; }

bool ppu_residue_ok(const uint8_t* p) {
  for (int at : {4, 8, 28, 29, 30, 31, 32, 33, 34, 35, 37, 38})
    if (!flag(p[at])) return false;
  if (p[5] > 3 || (p[6] != 1 && p[6] != 32 && p[6] != 128)) return false;
  return ppu_rb_residue_valid(p);
}

bool port_sched_ok(const uint8_t* p) {
  // The two counters run freely, so their unsigned difference is the fill level even across a
  // wrap: 0xFFFFFFFE at 16384 and 3 at 16388 give 5. A second counter that lies behind the first
  // gives a huge number and is refused.
  if (state_get_u32(p + 16388) - state_get_u32(p + 16384) > kApuPortQueueSize || !flag(p[16432])) return false;
  // Every slot is checked, including those outside the filled range.
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k)
    if (p[k * 16 + 8] > 3) return false;
  return true;
}

// Save under a blank S-DSP output ring, put back afterwards.
template <typename Save>
auto with_blank_ring(Save save) {
  Dsp* dsp = machine_dsp();
  std::unique_ptr<uint8_t[]> kept, blank;
  if (dsp) {
    kept.reset(new (std::nothrow) uint8_t[kDspRingBlockBytes]);
    blank.reset(new (std::nothrow) uint8_t[kDspRingBlockBytes]());
    // The value-initialised result is 0 for a size and false for a bool, so running out of memory
    // looks like a failed save, and the ring has not been touched yet.
    if (!kept || !blank) return decltype(save())();
    // The lock covers only the swap. It is released before save() runs, since
    // RtlRollbackSaveToMemory takes it itself.
    ApuLockScope lock;
    dsp_output_ring_save(dsp, kept.get());
    dsp_output_ring_restore(dsp, blank.get());
  }
  auto result = save();
  if (dsp) {
    ApuLockScope lock;
    dsp_output_ring_restore(dsp, kept.get());
  }
  return result;
}

}  // namespace

void rtl_rb_residue_capture(RollbackResidue* r) {
  // Clearing first gives the pads, the unused ends of the bridge and PPU areas and the fields of
  // an absent APU, DMA or PPU a fixed value of zero. The caller must hold the APU lock.
  std::memset(r, 0, sizeof *r);
  std::memcpy(r->tag, "RBRS", 4);
  r->version = kRollbackResidueVersion;
  r->cpu = g_cpu;
  Snes* snes = g_snes;
  if (snes && snes->apu) apu_port_sched_save(snes->apu, r->port_sched);
  r->beam_clock = snes ? snes->master_clock : 0;
  r->apu_pace_cycles_estimate = g_apu_pace_cycles_estimate;
  r->apu_last_sync_cycles = g_apu_last_sync_cycles;
  r->apu_last_sync_master = g_apu_last_sync_master;
  r->apu_frame_start_master = g_apu_frame_start_master;
  r->main_cpu_cycles_estimate = g_main_cpu_cycles_estimate;
  r->frame_counter = snes_frame_counter;
  r->frame_time_valid = g_apu_frame_time_valid ? 1 : 0;
  interp_bridge_rb_state_save(r->bridge);
  r->memsel = g_memsel;
  r->last_hdmaen = g_zovororovu_last_hdmaen;
  r->apu_driving = g_interp_apu_driving ? 1 : 0;
  snes_refresh_state_get(&r->refresh_phase, &r->refresh_charged);
  r->hdma_pending = snes && snes->dma ? dma_hdma_pending_init_get(snes->dma) : 0;
  if (snes && snes->ppu) ppu_rb_residue_get(snes->ppu, r->ppu);
  r->frame_clock = g_apu_frame_clock;
}

void rtl_rb_residue_apply(const RollbackResidue* r) {
  // The stored pointer may be zero (RtlSaveExecutionState clears it) or come from another process,
  // so the live one is kept across the struct copy.
  uint8_t* ram = g_cpu.ram;
  g_cpu = r->cpu;
  g_cpu.ram = ram;
  Snes* snes = g_snes;
  if (snes && snes->apu) apu_port_sched_restore(snes->apu, r->port_sched);
  if (snes) snes->master_clock = r->beam_clock;
  g_apu_pace_cycles_estimate = r->apu_pace_cycles_estimate;
  g_apu_last_sync_cycles = r->apu_last_sync_cycles;
  g_apu_last_sync_master = r->apu_last_sync_master;
  g_apu_frame_start_master = r->apu_frame_start_master;
  g_main_cpu_cycles_estimate = r->main_cpu_cycles_estimate;
  snes_frame_counter = r->frame_counter;
  g_apu_frame_time_valid = r->frame_time_valid ? 1 : 0;
  interp_bridge_rb_state_load(r->bridge);
  g_memsel = r->memsel;
  g_zovororovu_last_hdmaen = r->last_hdmaen;
  g_interp_apu_driving = r->apu_driving ? 1 : 0;
  snes_refresh_state_set(r->refresh_phase, r->refresh_charged);
  if (snes && snes->dma) dma_hdma_pending_init_set(snes->dma, r->hdma_pending);
  if (snes && snes->ppu) ppu_rb_residue_set(snes->ppu, r->ppu);
  g_apu_frame_clock = r->frame_clock;
}

bool rtl_rb_residue_valid(const RollbackResidue* r, bool from_file) {
  if (!r || std::memcmp(r->tag, "RBRS", 4) != 0 || r->version != kRollbackResidueVersion) return false;
  const CpuState& c = r->cpu;
  if (from_file && c.ram != nullptr) return false;
  if (c.frame_kind != 0 && c.frame_kind != 2 && c.frame_kind != 3) return false;
  for (uint8_t f : {c.flag_m, c.flag_x, c.flag_e, c.flag_n, c.flag_v, c.flag_z, c.flag_c, c.flag_i, c.flag_d})
    if (!flag(f)) return false;
  // A frame brings the beam up to the CPU's clock (or the CPU up to the
  // frame's end): clocks far apart would keep that frame running for ages.
  uint64_t spread = c.master_clock > r->beam_clock ? c.master_clock - r->beam_clock : r->beam_clock - c.master_clock;
  // The smaller clock was taken from the larger, so the unsigned spread cannot wrap: 100 and 150
  // give 50 either way round.
  if (spread > kRollbackMaxClockSpread) return false;
  if (!port_sched_ok(r->port_sched)) return false;
  if (!flag(r->frame_time_valid) || !flag(r->memsel) || !flag(r->apu_driving)) return false;
  if (!ppu_residue_ok(r->ppu)) return false;
  return interp_bridge_rb_state_valid(r->bridge, size_t(interp_bridge_rb_state_size()));
}

// --- Rollback snapshots ----------------------------------------------------

size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  bool was = s_rollback_save;
  s_rollback_save = true;
  size_t n = RtlSaveSnapshotToMemory(buffer, capacity);
  s_rollback_save = was;
  // n is compared with capacity first, because capacity - n would wrap if n were larger. With
  // capacity 1,100,000 and n 600,000, the 18,612-byte trailer leaves the game block a room of
  // 481,388.
  if (n == 0 || n > capacity || capacity - n < kRollbackTrailerBytes) return 0;
  size_t room = capacity - n - kRollbackTrailerBytes;
  size_t extra = 0;
  const RtlGameInfo* game = g_rtl_game_info;
  if (game && game->rollback_extra_save) {
    extra = game->rollback_extra_save(buffer + n, room);
    // A game that installs the hook must write at least one byte, as 0 means failure. The size
    // must also fit the 32-bit N.
    if (extra == 0 || extra > room || extra > UINT32_MAX) return 0;
  }
  uint8_t* tail = buffer + n + extra;
  state_put_u32(tail, uint32_t(extra));
  RollbackResidue* residue = new (std::nothrow) RollbackResidue;
  if (!residue) return 0;
  {
    ApuLockScope lock;
    rtl_rb_residue_capture(residue);
  }
  // The tail can fall on any byte offset, so the residue is built in aligned memory and copied.
  std::memcpy(tail + 4, residue, sizeof *residue);
  delete residue;
  return n + extra + kRollbackTrailerBytes;
}

namespace {

// `fallback` is the present kept by a caller whose game block was refused:
// it is put back without keeping another.
bool rollback_load(const uint8_t* data, size_t length, bool fallback) {
  if (!data || !g_snes || length <= kRollbackTrailerBytes) return false;
  std::unique_ptr<RollbackResidue> residue(new (std::nothrow) RollbackResidue);
  if (!residue) return false;
  std::memcpy(residue.get(), data + length - kRollbackResidueBytes, sizeof *residue);
  if (!rtl_rb_residue_valid(residue.get(), false)) return false;
  uint32_t extra = state_get_u32(data + length - kRollbackTrailerBytes);
  // This check keeps the next subtraction from wrapping. For a length of 620,000 and N of 1,388,
  // the snapshot is the first 600,000 bytes and the game block follows it.
  if (extra > length - kRollbackTrailerBytes) return false;
  const RtlGameInfo* game = g_rtl_game_info;
  if (extra > 0 && !(game && game->rollback_extra_load)) return false;
  size_t snapshot = length - kRollbackTrailerBytes - extra;

  // The game judges its own block only once the snapshot is in place; keep
  // the present so that a refusal can put it back.
  std::unique_ptr<uint8_t[]> present;
  size_t present_size = 0;
  if (extra > 0 && !fallback) {
    size_t bound = RtlRollbackSnapshotBound();
    if (bound == SIZE_MAX) return false;
    present.reset(new (std::nothrow) uint8_t[bound]);
    if (!present) return false;
    // This runs before s_rollback_load goes up, so the save is not itself reported as part of a
    // load.
    present_size = RtlRollbackSaveToMemory(present.get(), bound);
    if (!present_size) return false;
  }

  bool was = s_rollback_load;
  s_rollback_load = true;
  bool ok = rtl_snapshot_load_memory(data, snapshot, true);
  bool refused = ok && extra > 0 && !game->rollback_extra_load(data + snapshot, extra);
  // The nested call passes fallback, so it keeps no copy of its own and the recursion stops at one
  // level. It also applies the kept residue, which brings the clocks back with the snapshot.
  if (refused && present) rollback_load(present.get(), present_size, true);
  s_rollback_load = was;
  // A fallback goes on even if the game refuses its block, so that the residue still matches the
  // snapshot just put back.
  if (!ok || (refused && !fallback)) return false;
  ApuLockScope lock;
  rtl_rb_residue_apply(residue.get());
  // The clocks just went back: the coprocessors restart where the CPU now
  // stands, as they stood with it when the snapshot was kept.
  cart_restart_coprocessor_clocks(g_snes->cart, g_cpu.master_clock);
  return true;
}

}  // namespace

bool RtlRollbackLoadFromMemory(const uint8_t* data, size_t length) { return rollback_load(data, length, false); }

size_t RtlRollbackSnapshotBound() {
  size_t total = kRollbackSnapshotBaseBound;
  const RtlGameInfo* game = g_rtl_game_info;
  for (size_t (*fn)() : {game ? game->rollback_extra_bound : nullptr, s_extra_bound}) {
    if (!fn) continue;
    size_t more = fn();
    // Tested before adding, so the sum cannot wrap. The total starts at 1,067,188 bytes, and a
    // missing hook adds nothing.
    if (more > SIZE_MAX - total) return SIZE_MAX;
    total += more;
  }
  return total;
}

void RtlSetStateExtraBound(size_t (*bound)()) { s_extra_bound = bound; }
bool RtlIsRollbackSave() { return s_rollback_save; }
bool RtlIsRollbackLoad() { return s_rollback_load; }

size_t RtlNetplaySnapshotToMemory(uint8_t* buffer, size_t capacity) {
  return with_blank_ring([&] { return RtlRollbackSaveToMemory(buffer, capacity); });
}

size_t RtlNetplaySnapshotHashedBytes(size_t size) {
  // The residue is left out because a rollback save stores the raw WRAM pointer in it, which can
  // differ between processes. The game block and N stay in: 620,000 bytes give 601,392.
  return size > kRollbackResidueBytes ? size - kRollbackResidueBytes : 0;
}

bool RtlSaveSnapshotRingBlanked(const char* path) {
  return with_blank_ring([&] { return RtlSaveSnapshot(path); });
}

// --- Speculative frames and the producer cursor ------------------------------

void RtlSetSpeculativeFrame(bool on) {
  Dsp* dsp = machine_dsp();
  if (!dsp) {
    g_rtl_speculative_frame = on ? 1 : 0;
    return;
  }
  // The flag and the DSP's mute change under one lock, so a holder of that lock sees them agree.
  ApuLockScope lock;
  g_rtl_speculative_frame = on ? 1 : 0;
  dsp_set_output_suppressed(dsp, on);
}

bool RtlSpeculativeFrame() { return g_rtl_speculative_frame != 0; }

uint32_t RtlAudioProducerCursor() {
  ApuLockScope lock;
  Dsp* dsp = machine_dsp();
  return dsp ? dsp_output_ring_write(dsp) : 0;
}

void RtlAudioRewindProducer(uint32_t index) {
  ApuLockScope lock;
  if (Dsp* dsp = machine_dsp()) dsp_output_ring_set_write(dsp, index);
}

// --- Execution state ---------------------------------------------------------

size_t RtlExecutionStateSize() { return 4 + kRollbackResidueBytes + (machine_cx4() ? 8 : 0); }

bool RtlExecutionStateValid(const uint8_t* block, size_t size) {
  // Only the long form passes here: 18,612 bytes, or 18,620 with a Cx4.
  if (!block || size != RtlExecutionStateSize() || state_get_u32(block) != kRollbackResidueBytes) return false;
  std::unique_ptr<RollbackResidue> r(new (std::nothrow) RollbackResidue);
  if (!r) return false;
  std::memcpy(r.get(), block + 4, sizeof *r);
  return rtl_rb_residue_valid(r.get(), true);
}

void RtlSaveExecutionState(StateStream* stream) {
  std::unique_ptr<RollbackResidue> r(new (std::nothrow) RollbackResidue);
  if (!r) {
    RtlStateStreamFail(stream);
    return;
  }
  {
    ApuLockScope lock;
    rtl_rb_residue_capture(r.get());
  }
  // rtl_rb_residue_valid refuses a file residue whose pointer is not zero, so a block saved
  // without this line would never load.
  r->cpu.ram = nullptr;
  uint8_t length[4];
  state_put_u32(length, kRollbackResidueBytes);
  stream->transfer(stream, length, sizeof length);
  stream->transfer(stream, r.get(), sizeof *r);
  if (Cx4* cx4 = machine_cx4()) cx4_saveload_clock(cx4, stream);
}

bool RtlLoadExecutionState(StateStream* stream) {
  // Dropped first, so a failed read cannot leave an earlier block waiting to be applied.
  s_loaded_valid = false;
  uint8_t length[4] = {};
  if (!RtlStateTransferBlock(stream, length, sizeof length)) return false;
  uint32_t c = state_get_u32(length);
  if (c != kRollbackResidueBytes && c != kRollbackResidueShortBytes) return false;
  // The short form fills only the first 18,576 bytes; the frame clock behind them stays zero until
  // the apply.
  std::memset(&s_loaded, 0, sizeof s_loaded);
  if (!RtlStateTransferBlock(stream, &s_loaded, c)) return false;
  if (Cx4* cx4 = machine_cx4()) cx4_saveload_clock(cx4, stream);
  if (RtlStateStreamFailed(stream)) return false;
  s_loaded_keeps_clock = c == kRollbackResidueShortBytes;
  uint32_t version = s_loaded.version;
  if (s_loaded_keeps_clock) {
    // Checked as the long form: the clock it lacks is the present one.
    if (version != kRollbackResidueShortVersion) return false;
    s_loaded.version = kRollbackResidueVersion;
  }
  s_loaded_valid = rtl_rb_residue_valid(&s_loaded, true);
  // The version was raised only to pass the check, and the block gets back the one it was read
  // with.
  s_loaded.version = version;
  return s_loaded_valid;
}

void RtlApplyExecutionState() {
  if (s_loaded_valid) {
    // Taken at apply time, so it is the clock as it stands after the rest of the snapshot has
    // loaded.
    if (s_loaded_keeps_clock) s_loaded.frame_clock = g_apu_frame_clock;
    ApuLockScope lock;
    rtl_rb_residue_apply(&s_loaded);
  }
  // A block is applied at most once; a second call does nothing until another load succeeds.
  s_loaded_valid = false;
}

void RtlDiscardExecutionState() { s_loaded_valid = false; }
