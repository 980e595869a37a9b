// The mod package manifest reader on arbitrary text.
#include <cstdint>
#include <string>

#include "mods/mod_runtime_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZOVORorovu::Package package;
  std::string error;
  ZOVORorovu::read_manifest_text(text, &package, &error);
  return 0;
}
