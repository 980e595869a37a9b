// The launcher's ROM patch appliers: IPS, IPS32 and BPS (checked by its three
// CRC-32 values). Each output is bounded by the caller's limit, the largest
// image the system loads, before any of it is made.
#pragma once

#include <cstddef>
#include <cstdint>

// Why a patch was not applied.
enum RomPatchRefusal : int {
  kRomPatchInvalid = 1,   // not IPS or BPS, damaged, for another source or failing a checksum
  kRomPatchTooLarge = 2,  // the patched image would be larger than the limit
  kRomPatchNoMemory = 3,
};

// 1 IPS, 2 IPS32, 3 BPS, 0 anything else.
int ips_detect_format(const uint8_t* patch, size_t patch_len);
// Each returns 1 with a new malloc'd buffer of at most `limit` bytes in *out
// (the caller frees it) and its length in *out_len; 0 otherwise, with
// nothing to free and the reason in *why (optional). An image past the limit
// is refused as soon as the patch names its size: BPS in its header, IPS at
// the first record that reaches past it.
int ips_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, size_t limit,
              uint8_t** out, size_t* out_len, RomPatchRefusal* why = nullptr);
int bps_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, size_t limit,
              uint8_t** out, size_t* out_len, RomPatchRefusal* why = nullptr);
// By the header: "PATCH"/"IPS32" to ips_apply, "BPS1" to bps_apply.
int rom_patch_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, size_t limit,
                    uint8_t** out, size_t* out_len, RomPatchRefusal* why = nullptr);
