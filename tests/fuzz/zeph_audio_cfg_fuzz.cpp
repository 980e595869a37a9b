// The soundtrack settings file, zeph_audio.cfg; what it reads is written back
// and must read the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "game/custom_music_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int volume = 70;
  char pack[256] = "Default";
  CmParseConfigText(reinterpret_cast<const char*>(data), size, &volume, pack, sizeof pack);
  if (volume < 0 || volume > 150 || std::strlen(pack) > 255) std::abort();
  char text[2048];
  size_t n = CmFormatConfigText(pack, volume, text, sizeof text);
  if (n == 0) std::abort();
  int volume2 = -1;
  char pack2[256] = "";
  CmParseConfigText(text, n, &volume2, pack2, sizeof pack2);
  // An empty name is not stored, so the old one stays.
  if (volume2 != volume || (pack[0] && std::strcmp(pack, pack2) != 0)) std::abort();
  return 0;
}
