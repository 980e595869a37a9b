/*
 * Counts down a guest scope's budget one unit per checkpoint and long-jumps to the runner when it
 * reaches zero.
 */
#include "execution/guest_scope_checkpoint.h"

uint8_t g_rtl_guest_scope_active;
uint32_t g_rtl_guest_scope_budget;
jmp_buf g_rtl_guest_scope_jump;

bool RtlGuestScopeActive() { return g_rtl_guest_scope_active != 0; }

void RtlGuestScopeSpend() {
  if (!g_rtl_guest_scope_active) return;
  if (g_rtl_guest_scope_budget > 0) g_rtl_guest_scope_budget--;
  if (g_rtl_guest_scope_budget == 0) std::longjmp(g_rtl_guest_scope_jump, 1);
}
