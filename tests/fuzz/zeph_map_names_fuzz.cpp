// Configs/map_names.txt lines into the 256 room-name slots: every slot stays
// a terminated name of at most 63 characters without a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "game/zeph_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char names[256][64];
  std::memset(names, 0, sizeof names);
  ZephParseMapNames(reinterpret_cast<const char*>(data), size, names);
  for (const auto& name : names) {
    const void* end = std::memchr(name, 0, sizeof name);
    if (!end) std::abort();
    if (std::memchr(name, '\n', static_cast<const char*>(end) - name)) std::abort();
  }
  return 0;
}
