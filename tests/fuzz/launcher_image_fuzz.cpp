// Launcher pictures (JPEG, PNG, TGA) decoded to RGBA.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "launcher/launcher_gl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char tmpl[] = "/tmp/launcher-image-fuzz-XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    return d + "/image";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba(path.c_str(), &w, &h);
  if (px) {
    if (uint64_t(w) * uint64_t(h) > kLauncherImageMaxPixels) __builtin_trap();
    // The colour key over the first rows (a megapixel at most): its work is
    // the same on every row, and a whole large picture under the sanitizers
    // costs seconds per input.
    const int rows = int(std::min<uint64_t>(uint64_t(h), std::max<uint64_t>(1, (1u << 20) / uint64_t(w))));
    launcher_image_apply_colorkey(px, w, rows, int(size % 40));
  }
  launcher_image_free(px);
  return 0;
}
