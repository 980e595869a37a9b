// The translation table reader on arbitrary files, then what a frame does
// with what it read: the chains, targets and known versions of every patch
// and the stats answer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mods/snes_text_xlate.h"
#include "mods/snes_text_xlate_internal.h"

namespace {

const std::string& table_path() {
  static const std::string path = [] {
    char name[] = "/tmp/xlate-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = table_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (snes_text_xlate_init_c(path.c_str(), "fr-CA")) {
    using namespace SnesTextXlate;
    snes_text_xlate_on_frame_c();
    const State& s = state();
    SnesTextXlate::Bytes scratch;
    for (const auto* list : {&s.rom_patches, &s.ram_patches, &s.vram_patches})
      for (const Patch& p : *list) {
        for (const char* lang : {"fr-CA", "en", "", "off"}) patch_native_target(p, lang, scratch);
        patch_matches_any_target(p, p.source.data(), p.source.size());
      }
  }
  char buf[512];
  snes_text_xlate_debug_json_c("stats", buf, sizeof buf);
  snes_text_xlate_shutdown_c();
  return 0;
}
