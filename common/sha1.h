// SHA-1 (FIPS 180-4), computed by nettle (which uses the processor's SHA
// instructions where it has them).
#pragma once

#include <cstddef>
#include <cstdint>

#include <nettle/sha1.h>

// SHA-1 of the buffer into out (20 bytes).
void snes_sha1_compute(const void* data, size_t length, uint8_t* out);

// Incremental form for data that arrives in pieces (files).
struct Sha1Stream {
  sha1_ctx ctx;
};
void sha1_stream_init(Sha1Stream* s);
void sha1_stream_update(Sha1Stream* s, const void* data, size_t length);
void sha1_stream_final(Sha1Stream* s, uint8_t* out);

// SHA-1 of a whole file, read in chunks. False when it cannot be opened or read.
bool snes_sha1_file(const char* path, uint8_t* out);
