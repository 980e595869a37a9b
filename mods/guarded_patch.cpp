/*
 * Swaps short runs of bytes in memory for replacements where the expected bytes are found, and
 * puts the old ones back on request. A GuardedPatch is set up by guarded_patch_init, then applied,
 * reverted or verified singly; registering it also lets the suspend, resume and revert_all
 * functions reach it. Its two flags say what the target should hold: the replacement while applied
 * and not suspended, otherwise the expected bytes.
 */
#include "mods/guarded_patch.h"

#include <cstring>

namespace {

// Holds the callers' pointers, not copies, so a patch must stay alive until it is unregistered.
// Entries 0 to s_registered - 1 are in use.
GuardedPatch* s_registry[kGuardedPatchMaxRegistered];
int s_registered;
int s_suspend_depth;

bool usable(const GuardedPatch* p) {
  return p && p->target && p->length >= 1 && p->length <= kGuardedPatchMaxLength;
}
bool holds(const GuardedPatch* p, const uint8_t* bytes) { return std::memcmp(p->target, bytes, p->length) == 0; }
int set_status(GuardedPatch* p, int code) {
  p->status = uint32_t(code);
  return code;
}

}  // namespace

int guarded_patch_init(GuardedPatch* patch, const char* name, uint8_t* target, size_t length,
                       const uint8_t* expected, const uint8_t* replacement) {
  if (!patch) return kGuardedPatchInvalid;
  // Cleared before the arguments are checked: after a refusal the length is 0, so usable() turns
  // the patch away in later calls.
  std::memset(patch, 0, sizeof *patch);
  if (length < 1 || length > kGuardedPatchMaxLength || !target || !expected || !replacement)
    return set_status(patch, kGuardedPatchInvalid);
  patch->name = name ? name : "guarded_patch";
  patch->target = target;
  patch->length = length;
  std::memcpy(patch->expected, expected, length);
  std::memcpy(patch->replacement, replacement, length);
  return set_status(patch, kGuardedPatchOk);
}

int guarded_patch_apply(GuardedPatch* patch) {
  if (!usable(patch)) return patch ? set_status(patch, kGuardedPatchInvalid) : kGuardedPatchInvalid;
  // A suspended patch passes this test, since its target holds the expected bytes again; applying
  // it writes the replacement and ends its suspension.
  if (patch->applied && !patch->suspended) return set_status(patch, kGuardedPatchAlreadyApplied);
  if (!holds(patch, patch->expected)) {
    patch->mismatch_count++;
    return set_status(patch, kGuardedPatchExpectedMismatch);
  }
  std::memcpy(patch->target, patch->replacement, patch->length);
  patch->apply_count++;
  patch->applied = 1;
  patch->suspended = 0;
  return set_status(patch, kGuardedPatchOk);
}

int guarded_patch_revert(GuardedPatch* patch) {
  if (!usable(patch)) return patch ? set_status(patch, kGuardedPatchInvalid) : kGuardedPatchInvalid;
  if (!patch->applied || patch->suspended) return set_status(patch, kGuardedPatchNotApplied);
  int code = kGuardedPatchOk;
  // A mismatch is counted and reported, but the expected bytes are written back all the same.
  if (!holds(patch, patch->replacement)) {
    patch->mismatch_count++;
    code = kGuardedPatchPatchMismatch;
  }
  std::memcpy(patch->target, patch->expected, patch->length);
  patch->applied = 0;
  patch->suspended = 0;
  return set_status(patch, code);
}

int guarded_patch_verify(GuardedPatch* patch) {
  if (!usable(patch)) return patch ? set_status(patch, kGuardedPatchInvalid) : kGuardedPatchInvalid;
  const bool live = patch->applied && !patch->suspended;
  if (!holds(patch, live ? patch->replacement : patch->expected)) {
    patch->mismatch_count++;
    return set_status(patch, live ? kGuardedPatchPatchMismatch : kGuardedPatchExpectedMismatch);
  }
  return set_status(patch, kGuardedPatchOk);
}

int guarded_patch_register(GuardedPatch* patch) {
  if (!usable(patch)) return kGuardedPatchInvalid;
  for (int i = 0; i < s_registered; i++)
    if (s_registry[i] == patch) return kGuardedPatchOk;
  if (s_registered >= kGuardedPatchMaxRegistered) return kGuardedPatchRegistryFull;
  s_registry[s_registered++] = patch;
  return kGuardedPatchOk;
}

void guarded_patch_unregister(GuardedPatch* patch) {
  for (int i = 0; i < s_registered; i++) {
    if (s_registry[i] != patch) continue;
    // The last entry fills the gap, so the order can change: removing A from A, B, C leaves C, B.
    s_registry[i] = s_registry[--s_registered];
    s_registry[s_registered] = nullptr;
    return;
  }
}

void guarded_patch_suspend_all() {
  // Calls nest, and only the outermost pair touches memory: after two suspends, the first resume
  // lowers the depth to 1 and the second puts the replacements back.
  if (++s_suspend_depth != 1) return;
  for (int i = 0; i < s_registered; i++) {
    GuardedPatch* p = s_registry[i];
    // Patches not applied at this point are left unmarked, so the resume does not switch them on.
    if (!p->applied || p->suspended) continue;
    if (!holds(p, p->replacement)) {
      p->mismatch_count++;
      p->status = kGuardedPatchPatchMismatch;
    }
    std::memcpy(p->target, p->expected, p->length);
    p->suspended = 1;
  }
}

void guarded_patch_resume_all() {
  if (s_suspend_depth == 0) return;
  if (--s_suspend_depth != 0) return;
  for (int i = 0; i < s_registered; i++) {
    GuardedPatch* p = s_registry[i];
    if (!p->applied || !p->suspended) continue;
    if (!holds(p, p->expected)) {
      // Something else owns these bytes now: the patch is dropped.
      p->mismatch_count++;
      p->status = kGuardedPatchExpectedMismatch;
      p->applied = 0;
      p->suspended = 0;
      continue;
    }
    std::memcpy(p->target, p->replacement, p->length);
    p->suspended = 0;
    p->status = kGuardedPatchOk;
  }
}

void guarded_patch_revert_all() {
  for (int i = 0; i < s_registered; i++) {
    GuardedPatch* p = s_registry[i];
    // A suspended patch already has its expected bytes in place, so clearing its flags below is
    // enough.
    if (p->applied && !p->suspended) guarded_patch_revert(p);
  }
  for (int i = 0; i < s_registered; i++) {
    s_registry[i]->applied = 0;
    s_registry[i]->suspended = 0;
  }
  // With the depth at 0, a resume still due from an earlier suspend returns at once.
  s_suspend_depth = 0;
}

int guarded_patch_registered_count() { return s_registered; }

GuardedPatch* guarded_patch_registered_at(int index) {
  return index >= 0 && index < s_registered ? s_registry[index] : nullptr;
}

const char* guarded_patch_status_name(int code) {
  switch (code) {
    case kGuardedPatchOk: return "ok";
    case kGuardedPatchAlreadyApplied: return "already-applied";
    case kGuardedPatchNotApplied: return "not-applied";
    case kGuardedPatchExpectedMismatch: return "expected-mismatch";
    case kGuardedPatchPatchMismatch: return "patch-mismatch";
    case kGuardedPatchInvalid: return "invalid";
    case kGuardedPatchRegistryFull: return "registry-full";
    default: return "unknown";
  }
}
