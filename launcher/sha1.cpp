/*
 * Forwards SHA-1 hashing and hex output to the common helpers, treating null data as an empty
 * message whatever its length.
 */
#include "launcher/sha1.h"

#include "common/sha1.h"
#include "common/util.h"

void vantraui_sha1_compute(const void* data, size_t length, uint8_t out[20]) {
  static const uint8_t kEmpty = 0;
  if (!data) return snes_sha1_compute(&kEmpty, 0, out);
  snes_sha1_compute(data, length, out);
}

void vantraui_sha1_hex(const uint8_t digest[20], char out[41]) { HexLower(digest, 20, out); }
