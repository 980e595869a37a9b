// Stand-in for the interpreter floor's entries until the floor lands: each
// behaves as a floor run that bailed at once, leaving the guest stack as the
// entry's contract says for a bail.
#include <cstdint>

#include "execution/cpu_state.h"

uint32_t g_interp_wlog_pc24 = 0;

long interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t, uint32_t, uint16_t restore_s) {
  if (cpu) cpu->s = restore_s;
  return 0;
}

long interp_tier_run_call(CpuState* cpu, uint32_t, uint32_t) {
  if (cpu) cpu->s = static_cast<uint16_t>(cpu->s + 2);
  return 0;
}

long interp_tier_run_call_frame(CpuState* cpu, uint32_t, uint32_t, uint8_t frame_size, uint32_t* return_pc_out) {
  if (cpu) cpu->s = static_cast<uint16_t>(cpu->s + (frame_size == 1 ? 0 : frame_size));
  if (return_pc_out) *return_pc_out = 0;
  return 0;
}

// The floor never drives the APU itself.
int32_t g_interp_apu_driving = 0;
