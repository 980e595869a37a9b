// Inputs of the patch fuzzers: after `header` bytes of the target's own, a
// source length byte, the source bytes, then the patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/crc32.h"

// Source and patch each in an allocation of its own, so the sanitizer sees
// reads past either buffer. False when the input is too short.
inline bool fuzz_patch_input(const uint8_t* data, size_t size, size_t header, std::vector<uint8_t>* source,
                             std::vector<uint8_t>* patch) {
  if (size < header + 1) return false;
  size_t source_length = data[header];
  data += header + 1;
  size -= header + 1;
  if (source_length > size) source_length = size;
  source->assign(data, data + source_length);
  patch->assign(data + source_length, data + size);
  return true;
}

// Seals a BPS patch's source and patch CRCs, so the fuzzer reaches the
// action decoder instead of stopping at the checksums.
inline void fuzz_seal_bps(const std::vector<uint8_t>& source, std::vector<uint8_t>* patch) {
  if (patch->size() < 12) return;
  const size_t n = patch->size();
  const uint32_t s = crc32_compute(source.data(), source.size());
  for (int i = 0; i < 4; i++) (*patch)[n - 12 + i] = uint8_t(s >> (8 * i));
  const uint32_t p = crc32_compute(patch->data(), n - 4);
  for (int i = 0; i < 4; i++) (*patch)[n - 4 + i] = uint8_t(p >> (8 * i));
}
