// Guarded byte patches: a run of up to 256 bytes replaced only when it holds
// the expected bytes, put back with a check that nobody changed it, and a
// registry of up to 64 patches taken out and put back together (nested) or
// reverted at once. Every operation leaves a status code in the record.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kGuardedPatchMaxLength = 256;
constexpr int kGuardedPatchMaxRegistered = 64;

enum : int {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};

struct GuardedPatch {
  const char* name;  // the owner's text, "guarded_patch" when none was given
  uint8_t* target;
  size_t length;  // 1 to 256
  uint8_t expected[kGuardedPatchMaxLength];
  uint8_t replacement[kGuardedPatchMaxLength];
  uint32_t applied;
  uint32_t suspended;  // applied, but taken out for now
  uint32_t apply_count;
  uint32_t mismatch_count;
  uint32_t status;
};

int guarded_patch_init(GuardedPatch* patch, const char* name, uint8_t* target, size_t length,
                       const uint8_t* expected, const uint8_t* replacement);
int guarded_patch_apply(GuardedPatch* patch);
int guarded_patch_revert(GuardedPatch* patch);
int guarded_patch_verify(GuardedPatch* patch);
int guarded_patch_register(GuardedPatch* patch);
void guarded_patch_unregister(GuardedPatch* patch);
void guarded_patch_suspend_all();
void guarded_patch_resume_all();
void guarded_patch_revert_all();
int guarded_patch_registered_count();
GuardedPatch* guarded_patch_registered_at(int index);
const char* guarded_patch_status_name(int code);
