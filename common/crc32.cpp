#include "common/crc32.h"

#include <cstdio>
#include <cstring>

#include <libdeflate.h>

#include "common/regular_file.h"

// libdeflate's CRC-32 (carry-less multiplication where the processor has it)
// keeps the register inverted at both ends; the raw register here is that
// value inverted.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  if (length == 0) return crc;
  return ~libdeflate_crc32(~crc, data, length);
}

uint32_t crc32_compute(const void* data, size_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

bool crc32_file(const char* path, uint32_t* out) {
  FILE* f = path ? FopenRegularFile(path) : nullptr;
  if (!f) return false;
  static thread_local uint8_t buf[1 << 16];
  uint32_t r = 0xFFFFFFFFu;
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) r = crc32_update(r, buf, n);
  bool ok = !ferror(f);
  fclose(f);
  if (ok && out) *out = ~r;
  return ok;
}
