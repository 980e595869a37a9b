// The launcher's ROM patch appliers: IPS, IPS32 and BPS (checked by its three
// CRC-32 values). Outputs are bounded by the host's 64 MiB cap.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 IPS, 2 IPS32, 3 BPS, 0 anything else.
int ips_detect_format(const uint8_t* patch, size_t patch_len);
// Each returns 1 with a new malloc'd buffer in *out (the caller frees it) and
// its length in *out_len; 0 otherwise, with nothing to free.
int ips_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
              size_t* out_len);
int bps_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
              size_t* out_len);
// By the header: "PATCH"/"IPS32" to ips_apply, "BPS1" to bps_apply.
int rom_patch_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
                    size_t* out_len);
