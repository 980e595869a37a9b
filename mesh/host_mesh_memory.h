// Large arrays of the mesh library. Fresh memory is costly to fault in page
// by page (on some virtual machines far more than writing it), so a large
// array is asked for in huge pages and populated in one call; free() it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// At least `bytes` bytes (1 when 0), null when out of memory. Below
// `small_bytes` plain malloc.
inline void* host_mesh_big_alloc(size_t bytes, size_t small_bytes) {
  constexpr size_t kHuge = size_t(2) << 20;
  if (bytes == 0) bytes = 1;
  if (bytes < small_bytes) return std::malloc(bytes);
  if (bytes > SIZE_MAX - kHuge) return nullptr;
  void* p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
  if (p) {
    madvise(p, bytes, MADV_HUGEPAGE);
    madvise(p, bytes, MADV_POPULATE_WRITE);  // a kernel without it faults on first write
  }
  return p;
}
