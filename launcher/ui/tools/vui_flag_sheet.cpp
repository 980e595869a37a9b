// Makes the launcher's flag sheet from the colour emoji font:
//   vui_flag_sheet <font.ttf> <flags.png>
// 26 x 26 cells of 68 x 64 pixels, row = first letter of the region code,
// column = second; a cell holds the flag its pair shapes to and stays
// transparent where the font has no flag for the pair. Prints the count.
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/vantra_emoji.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vui_flag_sheet <font.ttf> <flags.png>\n");
    return 2;
  }
  constexpr int kCellW = 68, kCellH = 64, kW = kCellW * 26, kH = kCellH * 26;
  vantra_emoji_set_font_path(argv[1]);
  if (!vantra_emoji_backend_available()) {
    std::fprintf(stderr, "vui_flag_sheet: cannot use the font %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> sheet(size_t(kW) * kH * 4, 0);
  int flags = 0;
  for (int a = 0; a < 26; ++a)
    for (int b = 0; b < 26; ++b) {
      const char pair[8] = {'\xF0', '\x9F', '\x87', char(0xA6 + a), '\xF0', '\x9F', '\x87', char(0xA6 + b)};
      EmojiBitmap bm{0, 0, nullptr};
      if (!vantra_emoji_render_freetype(pair, 8, kCellH, &bm)) continue;
      const int w = bm.width < kCellW ? bm.width : kCellW, h = bm.height < kCellH ? bm.height : kCellH;
      const int x0 = (kCellW - w) / 2, y0 = (kCellH - h) / 2;
      for (int y = 0; y < h; ++y)
        std::memcpy(&sheet[(size_t(a * kCellH + y0 + y) * kW + size_t(b * kCellW + x0)) * 4],
                    bm.pixels + size_t(y) * bm.width * 4, size_t(w) * 4);
      vantra_emoji_free(&bm);
      ++flags;
    }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  if (!stbi_write_png(tmp.c_str(), kW, kH, 4, sheet.data(), kW * 4) || std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "vui_flag_sheet: cannot write %s\n", argv[2]);
    std::remove(tmp.c_str());
    return 1;
  }
  std::printf("%d flags\n", flags);
  return 0;
}
