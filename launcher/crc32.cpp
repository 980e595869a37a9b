#include "launcher/crc32.h"

#include "common/crc32.h"

// The launcher keeps its own entry points; the arithmetic is the host's.
uint32_t vantraui_crc32_compute(const void* data, size_t length) {
  if (!data) return 0;
  return crc32_compute(data, length);
}
