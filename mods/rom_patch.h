// The content variants' ROM patch applier: IPS (with the optional truncation
// size after "EOF") and BPS (checked by its three CRC-32 values), applied in
// memory under a caller's size limit. Results are small status codes with a
// fixed text each.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
  kSnesRomPatchNone = 0,
  kSnesRomPatchIps = 1,
  kSnesRomPatchBps = 2,
};

enum : int {
  kSnesRomPatchOk = 0,
  kSnesRomPatchInvalid = 1,
  kSnesRomPatchWrongSource = 2,
  kSnesRomPatchTargetChecksum = 3,
  kSnesRomPatchTooLarge = 4,
  kSnesRomPatchNoMemory = 5,
};

// 1 for a patch of at least 8 bytes starting "PATCH", 2 for one of at least
// 16 bytes starting "BPS1", else 0 (also for null).
int snes_rom_patch_detect(const uint8_t* patch, size_t size);
// The constant text of a status code.
const char* snes_rom_patch_status_text(int code);
// Applies the patch to the source. On 0 *result holds a new malloc'd image
// (the caller frees it) of *result_size bytes; on any other code both are
// null/0 and nothing stays allocated.
int snes_rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                         size_t limit, uint8_t** result, size_t* result_size);
