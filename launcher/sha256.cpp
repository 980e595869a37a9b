/*
 * Forwards to the common SHA-256, hashing null data as an empty message.
 */
#include "launcher/sha256.h"

#include "common/sha256.h"

void vantraui_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  static const uint8_t kEmpty = 0;
  if (!data) return sha256_compute(&kEmpty, 0, out);
  sha256_compute(data, length, out);
}
