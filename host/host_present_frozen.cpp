// The last composed frame, doubled, under the save-state browser, the
// rewind filmstrip or the runtime settings overlay while one holds the game.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/crc32.h"
#include "common/util.h"
#include "host/host_launcher_bridge.h"
#include "host/host_present.h"
#include "host/host_runtime_overlay.h"
#include "host/renderer.h"
#include "runtime/snes_overlay_draw.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_savestate_menu.h"

namespace {

// Whole output rows lie here without gaps, ow x 4 bytes apart. A 2,048 x 240 frame doubles to
// 4,096 x 480 pixels, which at 4 bytes each fills the buffer exactly.
alignas(64) uint32_t g_overlay_stage[kOverlayStageBytes / 4];
bool s_dumped[2];
char s_state[65536];
uint32_t s_last_dump_crc;
int s_dumps;

// OVERLAY_DUMP=<name>.ppm: each picture of the runtime overlay that differs
// from the last one written, as <name>_NNN.ppm with its state in
// <name>_NNN.json.
void dump_runtime_overlay(const uint32_t* pixels, int pitch, int width, int height) {
  // The width starts the checksum, and each row adds its index before being mixed in, so two
  // identical rows do not cancel out under XOR. Hashing width x 4 bytes per row keeps the padding
  // of a wider pitch out of it.
  uint32_t crc = crc32_compute(reinterpret_cast<const uint8_t*>(&width), sizeof width);
  for (int y = 0; y < height; ++y)
    crc ^= crc32_compute(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch, size_t(width) * 4) + uint32_t(y);
  // Until something has been written there is no earlier checksum to compare with, so the first
  // picture always goes on.
  if (s_dumps > 0 && crc == s_last_dump_crc) return;
  if (s_dumps >= 1000) return;
  // Not null here: the caller comes here only when the variable is set.
  const char* path = HostGetenv("OVERLAY_DUMP");
  std::string base = path;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".ppm") == 0) base.resize(base.size() - 4);
  char number[16];
  std::snprintf(number, sizeof number, "_%03d", s_dumps);
  const std::string ppm = base + number + ".ppm", json = base + number + ".json";
  // When either write fails, the checksum and counter stay as they were, so the next present tries
  // the same number again.
  if (!WriteFileAtomic(json.c_str(), s_state, std::strlen(s_state)) ||
      !WritePpm(ppm.c_str(), pixels, pitch, width, height, g_present_frame, 0))
    return;
  s_last_dump_crc = crc;
  ++s_dumps;
}

}  // namespace

void PresentFrozenWithOverlay() {
  const uint32_t* image = nullptr;
  int iw = 0, ih = 0;
  int kind = -1;  // 0 save-state browser, 1 rewind filmstrip
  if (snes_savestate_menu_overlay_image(&image, &iw, &ih) && image)
    kind = 0;
  else if (snes_rewind_overlay_image(&image, &iw, &ih) && image)
    kind = 1;

  const bool frozen = g_frozen_w > 0 && g_frozen_h > 0;
  const int fw = frozen ? g_frozen_w : g_snes_width, fh = frozen ? g_frozen_h : g_snes_height;
  const int ow = fw * 2, oh = fh * 2;
  uint8_t* pixels = nullptr;
  int pitch = 0;
  if (g_renderer_funcs.BeginDraw) g_renderer_funcs.BeginDraw(ow, oh, &pixels, &pitch);
  // BeginDraw gave no buffer, yet EndDraw is still called so that the two stay paired.
  if (!pixels) {
    if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
    return;
  }
  const size_t bytes = size_t(ow) * size_t(oh) * 4;
  // A larger output is drawn straight into the renderer's buffer with the renderer's pitch, and
  // the copy at the end is skipped.
  const bool staged = bytes <= kOverlayStageBytes;
  uint32_t* target = staged ? g_overlay_stage : reinterpret_cast<uint32_t*>(pixels);
  const int target_pitch = staged ? ow * 4 : pitch;

  if (frozen) {
    snes_ovl_upscale_frame(target, target_pitch, ow, oh, g_frozen_frame, fw * 4, fw, fh);
  } else {
    for (int y = 0; y < oh; ++y)
      std::memset(reinterpret_cast<uint8_t*>(target) + size_t(y) * target_pitch, 0, size_t(ow) * 4);
  }
  if (kind == 0) {
    snes_ovl_blit_panel(target, target_pitch, ow, oh, image, iw, ih);
  } else if (kind == 1) {
    // The filmstrip along the bottom, as wide as the output.
    int strip_h = (ih <= 0 || ih > fh) ? oh / 3 : ih;
    // A 256 x 224 frame gives 512 x 448 output. An image height of 0 or above 224 falls back to
    // 448 / 3 = 149 rows, starting at row 299.
    snes_ovl_blit_panel_rect(target, target_pitch, ow, oh, image, iw, ih, 0, oh - strip_h, ow, strip_h);
  }
  const HostRuntimeOverlayHooks& runtime = HostRuntimeOverlay();
  if (runtime.is_open()) {
    // Its state as it draws this frame (drawing counts the status line down).
    const bool dumping = HostGetenv("OVERLAY_DUMP") != nullptr;
    // The dump takes the length of this text with strlen, so a failed describe must leave an empty
    // string, not the previous picture's state.
    if (dumping && !runtime.describe(s_state, sizeof s_state)) s_state[0] = '\0';
    runtime.draw(target, ow, oh, target_pitch);
    if (dumping) dump_runtime_overlay(target, target_pitch, ow, oh);
  }
  ComposeOsd(target, target_pitch, ow, oh, ow >= 512 ? 1 : 2);

  // One picture per kind and process. The flag is set before the variable is looked up, so a
  // failed write is not repeated.
  if (kind >= 0 && !s_dumped[kind]) {
    s_dumped[kind] = true;
    if (const char* path = HostGetenv(kind == 0 ? "OVERLAY_DUMP" : "REWIND_DUMP")) {
      if (WritePpm(path, target, target_pitch, ow, oh, g_present_frame, 0))
        printf("[overlay_dump] wrote %s (%dx%d, %s)\n", path, ow, oh,
               kind == 0 ? "save-state browser" : "rewind filmstrip");
    }
  }

  // Row by row, because the renderer's pitch may differ from ow x 4.
  if (staged) {
    for (int y = 0; y < oh; ++y)
      std::memcpy(pixels + size_t(y) * pitch, reinterpret_cast<uint8_t*>(target) + size_t(y) * target_pitch,
                  size_t(ow) * 4);
  }
  if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
}
