// Guest scopes: one piece of guest code run as a throw-away experiment. The
// whole machine is saved, the code runs with its outside effects off and a
// budget of checkpoints, and the machine is put back exactly as it was; only
// the function's byte result survives.
//
// The scope is left by longjmp when the budget runs out, from inside floor
// runs or generated code: nothing between the jump buffer and the checkpoint
// may own a destructor or a lock (see common_cpu_infra.h). The buffers of the
// scope itself are plain allocations owned by this frame.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/interp_bridge.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "machine/apu.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/vantra_hw.h"
#include "common/state_stream.h"
#include "video/ppu.h"

namespace {

thread_local uint8_t t_guest_main_thread;

// What a plain snapshot does not carry but the scope's code may change: the
// rollback residue, and the audio ring's write position.
struct Residue {
  RollbackResidue rollback;
  uint32_t ring_write;
  bool has_apu;
};

void capture_residue(Residue* r) {
  rtl_rb_residue_capture(&r->rollback);
  r->has_apu = g_snes->apu != nullptr;
  r->ring_write = r->has_apu ? dsp_output_ring_write(g_snes->apu->dsp) : 0;
}

void apply_residue(const Residue* r) {
  rtl_rb_residue_apply(&r->rollback);
  if (r->has_apu && g_snes->apu) dsp_output_ring_set_write(g_snes->apu->dsp, r->ring_write);
}

// The scope's saved machine.
struct Saved {
  uint8_t* snapshot;
  size_t snapshot_size;
  Ppu* ppu;
  Snes snes;
  Dma dma;
  Cpu core;
  Residue* residue;
  uint8_t speculative;
  TailcallContext tail;
  const char* last_func;
  int version;
};

void free_saved(Saved* s) {
  std::free(s->snapshot);
  std::free(s->ppu);
  std::free(s->residue);
  s->snapshot = nullptr;
  s->ppu = nullptr;
  s->residue = nullptr;
}

// Measures and takes the snapshot, copies the records. False leaves nothing
// allocated.
bool save_machine(Saved* s) {
  s->version = snes_saveload_get_version();
  snes_saveload_set_version(kSnesSaveVersion);
  StateStream measure = StateStreamMemorySave(nullptr, 0);
  snes_saveload(g_snes, &measure);
  // The save pass clears the core CPU's emulation byte: keep the record as it was.
  if (g_snes->cpu) s->core = *g_snes->cpu;
  bool ok = !measure.mem.failed && measure.mem.position > 0;
  s->snapshot_size = static_cast<size_t>(measure.mem.position);
  s->snapshot = ok ? static_cast<uint8_t*>(std::malloc(s->snapshot_size)) : nullptr;
  s->ppu = static_cast<Ppu*>(std::malloc(sizeof(Ppu)));
  s->residue = static_cast<Residue*>(std::malloc(sizeof(Residue)));
  if (!ok || !s->snapshot || !s->ppu || !s->residue) {
    free_saved(s);
    snes_saveload_set_version(s->version);
    return false;
  }
  StateStream save = StateStreamMemorySave(s->snapshot, s->snapshot_size);
  snes_saveload(g_snes, &save);
  if (save.mem.failed || save.mem.position != s->snapshot_size) {
    free_saved(s);
    snes_saveload_set_version(s->version);
    return false;
  }
  capture_residue(s->residue);
  std::memcpy(&s->snes, g_snes, sizeof(Snes));
  if (g_snes->dma) std::memcpy(&s->dma, g_snes->dma, sizeof(Dma));
  if (g_snes->ppu) std::memcpy(static_cast<void*>(s->ppu), g_snes->ppu, sizeof(Ppu));
  s->speculative = g_rtl_speculative_frame;
  cpu_tailcall_context_save(&s->tail);
  s->last_func = g_last_vantra_func;
  return true;
}

// Puts the machine back; false when the snapshot did not load.
bool restore_machine(Saved* s) {
  g_last_vantra_func = s->last_func;
  cpu_tailcall_context_restore(&s->tail);
  g_rtl_speculative_frame = s->speculative;
  // The machine's own bytes of a moment ago: taken back whatever they hold.
  StateStream load = StateStreamMemoryRestore(s->snapshot, s->snapshot_size);
  snes_saveload(g_snes, &load);
  bool ok = !load.mem.failed && load.mem.position == s->snapshot_size;
  std::memcpy(g_snes, &s->snes, sizeof(Snes));
  if (g_snes->cpu) *g_snes->cpu = s->core;
  if (g_snes->dma) std::memcpy(g_snes->dma, &s->dma, sizeof(Dma));
  if (g_snes->ppu) std::memcpy(static_cast<void*>(g_snes->ppu), s->ppu, sizeof(Ppu));
  apply_residue(s->residue);
  return ok;
}

}  // namespace

void rtl_mark_guest_main_thread() { t_guest_main_thread = 1; }

uint8_t RtlGuestScopeRun(RtlGuestScopeFn fn, uint32_t argument, uint32_t budget) {
  if (!fn || budget == 0 || !g_snes || !t_guest_main_thread || g_rtl_guest_scope_active || g_vantra_stack_top != 0 ||
      cpu_interrupt_context_active() || !interp_bridge_guest_scope_idle())
    return 0;
  g_snes_neighbours.apu_lock();
  Saved saved{};
  if (!save_machine(&saved)) {
    g_snes_neighbours.apu_unlock();
    return 0;
  }
  volatile uint8_t result = 0;
  g_rtl_guest_scope_active = 1;
  ppu_setGuestScope(1);
  g_rtl_guest_scope_budget = budget;
  g_rtl_speculative_frame = 1;
  if (setjmp(g_rtl_guest_scope_jump) == 0) result = static_cast<uint8_t>(fn(argument));

  g_rtl_guest_scope_active = 0;
  ppu_setGuestScope(0);
  interp_bridge_guest_scope_unwind();
  cpu_guest_scope_unwind();
  if (!restore_machine(&saved)) result = 0;
  snes_saveload_set_version(saved.version);
  free_saved(&saved);
  g_snes_neighbours.apu_unlock();
  return result;
}
