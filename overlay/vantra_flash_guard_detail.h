// Inside the flash guard: the vector path its frames take. The processor
// chooses (AVX2 where it has it, else SSE2); a test forces each path in turn
// so that both are checked on a machine that has both. Not for hosts.
#pragma once

enum class VantraFlashGuardPath : int { kProcessor = 0, kSse2 = 1, kAvx2 = 2 };

// False, and nothing changed, when the processor lacks the path.
bool vantra_flash_guard_detail_force_path(VantraFlashGuardPath path);
// The path the next frame takes (kSse2 or kAvx2).
VantraFlashGuardPath vantra_flash_guard_detail_path();
