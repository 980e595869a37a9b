// SHA-256 (FIPS 180-4), computed by nettle (which uses the processor's SHA
// instructions where it has them).
#pragma once

#include <cstddef>
#include <cstdint>

#include <nettle/sha2.h>

// SHA-256 of the buffer into out (32 bytes).
void sha256_compute(const void* data, size_t length, uint8_t* out);

// Incremental form for data that arrives in pieces (files).
struct Sha256Stream {
  sha256_ctx ctx;
};
void sha256_stream_init(Sha256Stream* s);
void sha256_stream_update(Sha256Stream* s, const void* data, size_t length);
void sha256_stream_final(Sha256Stream* s, uint8_t* out);

// SHA-256 of a whole file, read in chunks. False when it cannot be opened or read.
bool sha256_file(const char* path, uint8_t* out);
