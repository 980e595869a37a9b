#include "launcher/sha1.h"

#include "host/sha1.h"

void vantraui_sha1_compute(const void* data, size_t length, uint8_t out[20]) {
  static const uint8_t kEmpty = 0;
  if (!data) return snes_sha1_compute(&kEmpty, 0, out);
  snes_sha1_compute(data, length, out);
}

void vantraui_sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[40] = '\0';
}
