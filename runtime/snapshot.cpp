#include "runtime/snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "execution/cpu_state.h"
#include "common/util.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "common/util.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/rtl_audio.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snapshot_guard.h"
#include "common/state_stream.h"
#include "video/ppu.h"


namespace {

uint64_t s_state_generation = 0;
char s_save_failure[96];

// Keeps and prints why a save state was not written; `err` 0 when the
// state itself could not be taken.
bool save_failed(const char* path, int err) {
  struct stat st;
  const char* why = "the game's state could not be taken";
  if (err == kNotRegularFileErrno && lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
    why = "it is a folder";
  else if (err == kNotRegularFileErrno)
    why = "it is not a regular file";
  else if (err)
    why = FileErrorText(err);
  std::snprintf(s_save_failure, sizeof s_save_failure, "%s", why);
  std::printf("Save state not written to %s: %s\n", path, s_save_failure);
  return false;
}

const RtlGameInfo* game() { return g_rtl_game_info; }

const char* expected_magic() {
  return (g_snes && g_snes->cart && g_snes->cart->dsp1) ? "SLP1" : "SLTR";
}

const char* identity() {
  const RtlGameInfo* g = game();
  return (g && g->state_identity) ? g->state_identity() : nullptr;
}

bool gate(const char* path, const void* data, size_t length) {
  const RtlGameInfo* g = game();
  return !(g && g->state_gate) || g->state_gate(path, data, length);
}

struct ApuLockScope {
  ApuLockScope() { g_snes_neighbours.apu_lock(); }
  ~ApuLockScope() { g_snes_neighbours.apu_unlock(); }
};

// The machine and the game's extra state through one stream, at version 10.
void write_body(StateStream* stream) {
  snes_saveload_set_version(kSnesSaveVersion);
  snes_saveload(g_snes, stream);
  const RtlGameInfo* g = game();
  if (g && g->state_extra_save) g->state_extra_save(stream);
}

bool ppu_header_at(StateStream* s, size_t ahead) {
  uint8_t tag[8];
  if (!s->peek || !s->peek(s, ahead, tag, sizeof tag)) return false;
  return std::memcmp(tag, "PPU0", 4) == 0 && state_get_u32(tag + 4) == kPpuBlockPayload;
}

// Walks the snapshot without touching the machine: the CPU and APU blocks,
// then the DMA block in whichever layout the file has, up to the PPU block.
bool trial_scan(const uint8_t* payload, size_t length, int version) {
  Snes* snes = g_snes;
  StateStream check = StateStreamMemoryCheck(payload, length);
  check.mem.position = kSnapshotHeaderBytes;
  if (snes->cpu) cpu_saveload(snes->cpu, &check);
  if (snes->apu) apu_saveload(snes->apu, &check);
  if (check.mem.failed) return false;
  if (snes->ppu) {
    int64_t left = RtlStateBytesRemaining(&check);
    if (version <= 7 && left >= 224 && ppu_header_at(&check, kDmaLegacyStateBytes))
      check.mem.position += kDmaLegacyStateBytes;
    else if (snes->dma)
      dma_saveload(snes->dma, &check);
    if (check.mem.failed || !ppu_header_at(&check, 0)) return false;
  }
  // The whole machine at the file's layout.
  int saved = snes_saveload_get_version();
  check.mem.position = kSnapshotHeaderBytes;
  snes_saveload_set_version(version);
  snes_saveload(snes, &check);
  snes_saveload_set_version(saved);
  return !check.mem.failed;
}

}  // namespace

uint64_t RtlStateGeneration() { return s_state_generation; }
void RtlStateGenerationBump() { ++s_state_generation; }

size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity) {
  if (!g_snes) return 0;
  if (!gate(nullptr, buffer, capacity)) return 0;
  const char* id = identity();
  size_t start = 0;
  if (id) {
    if (!snes_snapshot_guard_identity_valid(id)) return 0;
    if (buffer && capacity < kSnapshotGuardHeaderBytes) return 0;
    start = kSnapshotGuardHeaderBytes;
  }
  StateStream s = StateStreamMemorySave(buffer, capacity);
  s.mem.position = start;
  uint8_t header[kSnapshotHeaderBytes];
  std::memcpy(header, expected_magic(), 4);
  state_put_u32(header + 4, kSnesSaveVersion);
  s.transfer(&s, header, sizeof header);
  {
    ApuLockScope lock;
    write_body(&s);
  }
  if (s.mem.failed) return 0;
  if (id) return snes_snapshot_guard_finish(buffer, capacity, s.mem.position - start, id);
  return s.mem.position;
}

bool RtlSaveSnapshot(const char* path) {
  s_save_failure[0] = 0;
  if (!path || !*path) return save_failed("(no file name)", 0);
  if (!g_snes || !gate(path, nullptr, 0)) return save_failed(path, 0);
  // Built whole in memory, then published through a temporary and a rename.
  size_t need = RtlSaveSnapshotToMemory(nullptr, 0);
  std::unique_ptr<uint8_t[]> buf(need ? new (std::nothrow) uint8_t[need] : nullptr);
  if (need && !buf) return save_failed(path, ENOMEM);
  if (!buf || RtlSaveSnapshotToMemory(buf.get(), need) != need) return save_failed(path, 0);
  // Save RAM that could not be set aside lives in this file alone: it goes
  // to a file of its own first, or this one stays as it is.
  if (!RtlSetHeldStateSramAside(path)) {
    std::snprintf(s_save_failure, sizeof s_save_failure, "the save RAM it holds could not be set aside (%s)",
                  FileErrorText(errno));
    std::printf("Save state not written to %s: %s\n", path, s_save_failure);
    return false;
  }
  // Slots are the program's own names: a link at one is replaced.
  errno = 0;
  if (!WriteFileAtomicReplacingLink(path, buf.get(), need)) return save_failed(path, errno ? errno : EIO);
  return true;
}

const char* RtlSnapshotSaveFailure() { return s_save_failure; }

bool rtl_snapshot_load_memory(const uint8_t* data, size_t length, bool rollback) {
  Snes* snes = g_snes;
  if (!snes || !data || length > kSnapshotMaxBytes) return false;
  if (!gate(nullptr, data, length)) return false;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  if (!snes_snapshot_guard_open(data, length, identity(), &payload, &size)) return false;
  if (size < kSnapshotHeaderBytes || std::memcmp(payload, expected_magic(), 4) != 0) return false;
  uint32_t version = state_get_u32(payload + 4);
  const RtlGameInfo* g = game();
  if (version < uint32_t(kSnesSaveVersionMin) || version > uint32_t(kSnesSaveVersion)) return false;
  if (g && version < g->min_snapshot_version) return false;
  if (g && g->state_preflight && !g->state_preflight(payload, size)) return false;

  bool ok;
  {
    ApuLockScope lock;
    int saved = snes_saveload_get_version();
    if (!trial_scan(payload, size, int(version))) return false;

    Dsp* dsp = snes->apu ? snes->apu->dsp : nullptr;
    std::unique_ptr<uint8_t[]> ring;
    if (rollback && dsp) {
      ring.reset(new (std::nothrow) uint8_t[kDspRingBlockBytes]);
      if (!ring) return false;
      dsp_output_ring_save(dsp, ring.get());
    }
    // The machine is kept aside so that a failure in any later step,
    // the game's extra state included, puts it back as it was; a load that
    // could not be undone is not started.
    if (!snes_snapshot_backup(snes)) return false;
    StateStream s = StateStreamMemoryLoad(payload, size);
    s.mem.position = kSnapshotHeaderBytes;
    snes_saveload_set_version(int(version));
    snes_saveload(snes, &s);
    if (g && g->state_extra_load && !s.mem.failed && RtlStateBytesRemaining(&s) > 0)
      g->state_extra_load(&s, int(version));
    ok = !s.mem.failed;
    if (!ok) {
      snes_snapshot_restore(snes);
      snes_saveload_set_version(saved);
    }
    snes_snapshot_release();
    if (rollback) {
      if (ring) dsp_output_ring_restore(dsp, ring.get());
    } else if (ok) {
      RtlAudioRequestReset();
    }
  }
  if (!ok) return false;
  snes->master_clock = g_cpu.master_clock;
  if (!rollback) g_runtime_links.mods_audio_stop_all();
  PpuResetWidescreenOamHistory(snes->ppu);
  if (g && g->state_extra_loaded) g->state_extra_loaded(int(version));
  // The game's extra state may have put the clocks back: the coprocessors
  // start where the CPU now stands (the frame drivers bring them up to it
  // before a frame ends).
  cart_restart_coprocessor_clocks(snes->cart, g_cpu.master_clock);
  if (!rollback) ++s_state_generation;
  return true;
}

bool RtlLoadSnapshotFromMemory(const uint8_t* data, size_t length) {
  return rtl_snapshot_load_memory(data, length, false);
}

bool RtlLoadSnapshot(const char* path) {
  if (!path || !*path || !gate(path, nullptr, 0)) return false;
  // Only a regular file of a snapshot's size at most: a FIFO or a device in
  // a slot's place must not stall the game.
  size_t size = 0;
  uint8_t* data = ReadWholeFile(path, &size, kSnapshotMaxBytes);
  if (!data) return false;
  bool ok = size > 0 && RtlLoadSnapshotFromMemory(data, size);
  std::free(data);
  return ok;
}

size_t RtlSnapshotGuestLayout(int* version_out, size_t* wram_offset_out) {
  Snes* snes = g_snes;
  if (!snes || !snes->ram) return 0;
  uint64_t wram_at = UINT64_MAX;
  StateStream s = StateStreamMemorySave(nullptr, 0);
  s.mem.position = kSnapshotHeaderBytes;
  s.mem.watch_field = snes->ram;
  s.mem.watch_length = kSnesWramBytes;
  s.mem.watch_out = &wram_at;
  {
    ApuLockScope lock;
    int saved = snes_saveload_get_version();
    snes_saveload_set_version(kSnesSaveVersion);
    snes_saveload(snes, &s);
    snes_saveload_set_version(saved);
  }
  if (s.mem.failed || wram_at == UINT64_MAX) return 0;
  if (version_out) *version_out = kSnesSaveVersion;
  if (wram_offset_out) *wram_offset_out = size_t(wram_at);
  return size_t(s.mem.position);
}

size_t RtlSnapshotGuestSize(int* version_out) { return RtlSnapshotGuestLayout(version_out, nullptr); }
