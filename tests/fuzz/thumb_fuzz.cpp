// Save-state thumbnails (.thumb): the parser over arbitrary bytes, and (first
// byte odd) the bytes as slot 1's thumbnail drawn on the open menu's panel.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/common_rtl_saves.h"
#include "runtime/snes_savestate_menu.h"
#include "tests/fuzz/fuzz_scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // Most inputs are written as a file.
    if (chdir(fuzz_scratch_dir("thumb-fuzz").c_str()) != 0) std::abort();
    RtlEnsureSaveDir();
    return true;
  }();
  (void)ready;
  // One buffer for every input, cleared: a parse that leaves a pixel unset
  // still shows.
  static uint32_t pixels[kSaveMenuThumbWidth * kSaveMenuThumbHeight];
  std::memset(pixels, 0, sizeof pixels);
  if (snes_savestate_thumb_parse(data, size, pixels)) {
    for (uint32_t p : pixels)
      if (p >> 24 != 0xFF) std::abort();
  }
  if (size == 0 || !(data[0] & 1)) return 0;
  FILE* f = std::fopen("saves/save1.sav.thumb", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  snes_savestate_menu_reset_for_test();
  snes_savestate_menu_poll_open(0);
  snes_savestate_menu_poll_open(4 | 2048);
  snes_savestate_menu_handle_key('2', false);
  const uint32_t* panel = nullptr;
  int w = 0, h = 0;
  if (!snes_savestate_menu_overlay_image(&panel, &w, &h) || w != kSaveMenuPanelWidth || h != kSaveMenuPanelHeight)
    std::abort();
  return 0;
}
