// SHA-1 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>

// SHA-1 of the buffer into out (20 bytes, big-endian words).
void snes_sha1_compute(const void* data, size_t length, uint8_t* out);

// The compression function over one 64-byte block.
void sha1_block(uint32_t state[5], const uint8_t* block);

// Incremental form for data that arrives in pieces (files).
struct Sha1Stream {
  uint32_t state[5];
  uint64_t length;     // bytes fed so far
  uint8_t partial[64];
  uint32_t partial_len;
};
void sha1_stream_init(Sha1Stream* s);
void sha1_stream_update(Sha1Stream* s, const void* data, size_t length);
void sha1_stream_final(Sha1Stream* s, uint8_t* out);

// SHA-1 of a whole file, read in chunks. False when it cannot be opened or read.
bool snes_sha1_file(const char* path, uint8_t* out);
