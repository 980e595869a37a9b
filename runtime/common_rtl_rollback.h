// Rollback snapshots and the execution state. A plain snapshot holds what the
// machine's components serialise; RollbackResidue adds the runtime's own
// execution state around them (the register record of generated code, the
// time-stamped CPU-to-APU port queue, the APU pacing clocks, the frame
// counter and a few latches of the floor, DMA and PPU), so that a frame can be
// re-run bit for bit. It ends every rollback snapshot and, as the execution
// state block, the beam frame driver's part of a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/cpu_state.h"
#include "machine/apu.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"

struct StateStream;

constexpr uint32_t kRollbackResidueVersion = 8;
constexpr uint32_t kRollbackResidueShortVersion = 6;  // ends before the frame clock
constexpr size_t kRollbackResidueBytes = 18608;
constexpr size_t kRollbackResidueShortBytes = 18576;
// N (u32) and the residue after a rollback snapshot's game block.
constexpr size_t kRollbackTrailerBytes = 4 + kRollbackResidueBytes;
// 1 MiB for the snapshot, then N and the residue.
constexpr size_t kRollbackSnapshotBaseBound = (size_t(1) << 20) + kRollbackTrailerBytes;

struct RollbackResidue {
  char tag[4];       // "RBRS"
  uint32_t version;  // 8
  CpuState cpu;      // the WRAM pointer is never applied
  uint8_t port_sched[kApuPortSchedBytes];
  uint64_t beam_clock;
  uint64_t apu_pace_cycles_estimate;
  uint64_t apu_last_sync_cycles;
  uint64_t apu_last_sync_master;
  uint64_t apu_frame_start_master;
  uint64_t main_cpu_cycles_estimate;
  int32_t frame_counter;
  uint8_t frame_time_valid;
  uint8_t pad0[3];
  uint8_t bridge[1024];  // interp_bridge_rb_state_save, 584 bytes used
  uint8_t memsel;
  uint8_t last_hdmaen;
  uint8_t apu_driving;
  uint8_t pad1[5];
  uint64_t refresh_phase;
  uint64_t refresh_charged;
  uint8_t hdma_pending;
  uint8_t pad2[7];
  uint8_t ppu[960];  // ppu_rb_residue_get, 956 bytes used
  RtlApuFrameClock frame_clock;
};
static_assert(sizeof(RollbackResidue) == kRollbackResidueBytes);
static_assert(offsetof(RollbackResidue, version) == 4);
static_assert(offsetof(RollbackResidue, cpu) == 8);
static_assert(offsetof(RollbackResidue, port_sched) == 64);
static_assert(offsetof(RollbackResidue, beam_clock) == 16504);
static_assert(offsetof(RollbackResidue, apu_pace_cycles_estimate) == 16512);
static_assert(offsetof(RollbackResidue, apu_last_sync_cycles) == 16520);
static_assert(offsetof(RollbackResidue, apu_last_sync_master) == 16528);
static_assert(offsetof(RollbackResidue, apu_frame_start_master) == 16536);
static_assert(offsetof(RollbackResidue, main_cpu_cycles_estimate) == 16544);
static_assert(offsetof(RollbackResidue, frame_counter) == 16552);
static_assert(offsetof(RollbackResidue, frame_time_valid) == 16556);
static_assert(offsetof(RollbackResidue, bridge) == 16560);
static_assert(offsetof(RollbackResidue, memsel) == 17584);
static_assert(offsetof(RollbackResidue, last_hdmaen) == 17585);
static_assert(offsetof(RollbackResidue, apu_driving) == 17586);
static_assert(offsetof(RollbackResidue, refresh_phase) == 17592);
static_assert(offsetof(RollbackResidue, refresh_charged) == 17600);
static_assert(offsetof(RollbackResidue, hdma_pending) == 17608);
static_assert(offsetof(RollbackResidue, ppu) == 17616);
static_assert(offsetof(RollbackResidue, frame_clock) == kRollbackResidueShortBytes);

// How far apart the CPU's and the beam's master clocks in a residue may be:
// a few frames' worth, far more than a frame leaves between them.
constexpr uint64_t kRollbackMaxClockSpread = 64ull * kSnesFrameClocks;

// Fill or apply every field (the apply leaves the WRAM pointer alone).
void rtl_rb_residue_capture(RollbackResidue* residue);
void rtl_rb_residue_apply(const RollbackResidue* residue);
// Every check a residue must pass before anything of it is applied: tag and
// version, the register record's flags and frame kind, the port queue, the
// flag bytes, the PPU residue and the floor's state. A residue from a file
// must also carry a zero WRAM pointer.
bool rtl_rb_residue_valid(const RollbackResidue* residue, bool from_file);

// The snapshot, the game's rollback block of N bytes, N and the residue.
size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity);
// Everything is checked before the first write; false leaves the machine as
// it was, a refused game block included.
bool RtlRollbackLoadFromMemory(const uint8_t* data, size_t length);
// The largest size a rollback snapshot can need; SIZE_MAX on overflow.
size_t RtlRollbackSnapshotBound();
void RtlSetStateExtraBound(size_t (*bound)());
bool RtlIsRollbackSave();
bool RtlIsRollbackLoad();

// A rollback save taken with a blank S-DSP output ring, so that two peers'
// snapshots never differ by it, and the leading bytes peers compare.
size_t RtlNetplaySnapshotToMemory(uint8_t* buffer, size_t capacity);
size_t RtlNetplaySnapshotHashedBytes(size_t size);
bool RtlSaveSnapshotRingBlanked(const char* path);

// Speculative frames skip the APU sync and the mod tick and mute the S-DSP.
void RtlSetSpeculativeFrame(bool on);
bool RtlSpeculativeFrame();
// The S-DSP output ring's write index, and setting it back (run-ahead drops
// the speculative samples).
uint32_t RtlAudioProducerCursor();
void RtlAudioRewindProducer(uint32_t index);

// The execution state block: u32 length (18,608), the residue with a zero
// WRAM pointer, and the Cx4 clock when the cartridge has one.
size_t RtlExecutionStateSize();
bool RtlExecutionStateValid(const uint8_t* block, size_t size);
void RtlSaveExecutionState(StateStream* stream);
// Reads and checks a block (also the short form of 18,576 bytes, which keeps
// the current frame clock); it is applied only by RtlApplyExecutionState.
bool RtlLoadExecutionState(StateStream* stream);
void RtlApplyExecutionState();
// Forgets a block read by a load that then failed.
void RtlDiscardExecutionState();
