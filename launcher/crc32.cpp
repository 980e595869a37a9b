#include "launcher/crc32.h"

namespace {

uint32_t s_table[256];
bool s_ready = false;

void build_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_table[i] = c;
  }
  s_ready = true;
}

}  // namespace

uint32_t vantraui_crc32_compute(const void* data, size_t length) {
  if (!data || length == 0) return 0;
  if (!s_ready) build_table();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = s_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
