// A package export held in memory, for the mod tables that tests and
// benchmarks hand the netplay backend: the stream is a std::vector<uint8_t>
// of the archive's bytes. Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace ardenfall_test {

// `size` bytes from `offset` of the vector the stream points at; 0 past its
// end.
inline int read_export_bytes(void* stream, uint32_t offset, void* buffer, uint32_t size, char*, uint32_t) {
  const auto& bytes = *static_cast<const std::vector<uint8_t>*>(stream);
  if (offset > bytes.size() || size > bytes.size() - offset) return 0;
  std::memcpy(buffer, bytes.data() + offset, size);
  return 1;
}

}  // namespace ardenfall_test
