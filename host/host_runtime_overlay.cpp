/*
 * Keeps the one table of hooks behind HostRuntimeOverlay and puts a do-nothing function in each
 * empty slot, so callers can call through any member without a null check, even before a table has
 * been set.
 */
#include "host/host_runtime_overlay.h"

namespace {

void no_start(const DesktopGameDescriptor*) {}
void nothing() {}
bool no() { return false; }
void no_input(int, bool) {}
void no_draw(uint32_t*, int, int, int) {}
bool no_describe(char*, uint64_t) { return false; }

const HostRuntimeOverlayHooks kNone = {no_start, nothing, no, no, nothing, no_input,
                                       no_draw,  no_describe, no_draw, nothing};
HostRuntimeOverlayHooks s_hooks = kNone;

}  // namespace

bool g_pending_runtime_overlay;

void HostSetRuntimeOverlayHooks(const HostRuntimeOverlayHooks* hooks) {
  // The table is copied, so the caller's struct need not outlive the call. Null brings back the
  // do-nothing table.
  s_hooks = hooks ? *hooks : kNone;
  // A member left out does nothing.
  if (!s_hooks.start) s_hooks.start = kNone.start;
  if (!s_hooks.stop) s_hooks.stop = kNone.stop;
  if (!s_hooks.offered) s_hooks.offered = kNone.offered;
  if (!s_hooks.is_open) s_hooks.is_open = kNone.is_open;
  if (!s_hooks.open) s_hooks.open = kNone.open;
  if (!s_hooks.input) s_hooks.input = kNone.input;
  if (!s_hooks.draw) s_hooks.draw = kNone.draw;
  if (!s_hooks.describe) s_hooks.describe = kNone.describe;
  if (!s_hooks.guard) s_hooks.guard = kNone.guard;
  if (!s_hooks.guard_reset) s_hooks.guard_reset = kNone.guard_reset;
}

const HostRuntimeOverlayHooks& HostRuntimeOverlay() { return s_hooks; }
