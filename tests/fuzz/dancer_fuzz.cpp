// The jukebox dancer's sprite decoder over a ROM whose metasprite records,
// graphic pointer tables and graphics come from the input: the input is
// spread over the places the decoder reads (the record, both pointer
// tables, low ROM where pointers lead, the palette), and the ROM is cut at
// several sizes so every bound is reached.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/ui/launcher_imgui_dancer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> rom(0x300000);
  static size_t last = 0;  // the last input's size: only what it wrote is cleared
  if (size < 8) return 0;
  for (size_t at : {size_t(0x10000), size_t(0x180000), size_t(0x2C0000)})
    std::fill(rom.begin() + long(at), rom.begin() + long(at + last / 4), 0);
  std::fill(rom.begin(), rom.begin() + long(last), 0);
  std::fill(rom.begin() + 0x100000, rom.begin() + 0x100020, 0);
  last = size;
  const size_t part = size / 4;
  std::memcpy(rom.data() + 0x10000, data, part);                      // records
  std::memcpy(rom.data() + 0x180000, data + part, part);              // 8x8 pointers
  std::memcpy(rom.data() + 0x2C0000, data + part, part);              // 16x16 pointers
  std::memcpy(rom.data(), data + 2 * part, size - 2 * part);          // graphics (bank C0)
  std::memcpy(rom.data() + 0x100000, data + 2 * part, std::min<size_t>(size - 2 * part, 32));  // palette
  uint32_t palette[16];
  vui::jb_build_palette(rom.data(), rom.size(), 0, palette);
  static std::vector<uint32_t> canvas(vui::kJbCanvas * vui::kJbCanvas);
  const size_t sizes[] = {rom.size(), 0x2C0002, 0x180004, 0x10000 + part};
  for (size_t cut : sizes) {
    std::fill(canvas.begin(), canvas.end(), 0);
    vui::jb_draw_metasprite_into(rom.data(), cut, 0x10000, palette, canvas.data());
  }
  vui::JbDancer d{};
  d.forward.count = 4;
  d.right.count = d.left.count = d.back.count = 2;
  for (int i = 0; i < 4; ++i) d.forward.lower[i] = d.forward.upper[i] = 0x10000 + uint32_t(i);
  for (int i = 0; i < 2; ++i) d.back.lower[i] = uint32_t(rom.size() - 1 - size_t(i) * 3);
  std::vector<vui::JbImage> frames;
  vui::JbSetRange sets[4];
  vui::jb_build_dancer(rom.data(), rom.size(), d, &frames, sets);
  for (const vui::JbImage& f : frames)
    if (f.width <= 0 || f.width > vui::kJbCanvas || f.height <= 0 || f.height > vui::kJbCanvas ||
        f.pixels.size() != size_t(f.width) * size_t(f.height))
      __builtin_trap();
  return 0;
}
