// CRC-32 of the reflected IEEE 802.3 polynomial (the zlib, PNG and BPS CRC).
#pragma once

#include <cstddef>
#include <cstdint>

// Advances the raw register over the bytes: no initial value, no final
// inversion. Streaming: start at 0xFFFFFFFF, update per chunk, invert at the
// end. Starting at 0 without inversion gives a plain running fingerprint.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);

// The standard CRC-32 of the buffer (0 for an empty one).
uint32_t crc32_compute(const void* data, size_t length);

// The standard CRC-32 of a whole file, read in chunks. False when the file
// cannot be opened or read.
bool crc32_file(const char* path, uint32_t* out);
