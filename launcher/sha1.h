// The launcher's own SHA-1 (FIPS 180-4), independent of the host's.
#pragma once

#include <cstddef>
#include <cstdint>

void vantraui_sha1_compute(const void* data, size_t length, uint8_t out[20]);
// 40 lower-case hex digits and a NUL.
void vantraui_sha1_hex(const uint8_t digest[20], char out[41]);
