// SHA-256 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>

// SHA-256 of the buffer into out (32 bytes, big-endian words).
void sha256_compute(const void* data, size_t length, uint8_t* out);

// The compression function over one 64-byte block.
void sha256_block(uint32_t state[8], const uint8_t* block);

// Incremental form for data that arrives in pieces (files).
struct Sha256Stream {
  uint32_t state[8];
  uint64_t length;     // bytes fed so far
  uint8_t partial[64];
  uint32_t partial_len;
};
void sha256_stream_init(Sha256Stream* s);
void sha256_stream_update(Sha256Stream* s, const void* data, size_t length);
void sha256_stream_final(Sha256Stream* s, uint8_t* out);

// SHA-256 of a whole file, read in chunks. False when it cannot be opened or read.
bool sha256_file(const char* path, uint8_t* out);
