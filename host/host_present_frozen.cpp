// The last composed frame, doubled, under the save-state browser or the
// rewind filmstrip while either holds the game.
#include <cstdio>
#include <cstring>

#include "host/host_launcher_bridge.h"
#include "host/host_present.h"
#include "host/renderer.h"
#include "runtime/snes_overlay_draw.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_savestate_menu.h"

namespace {

alignas(64) uint32_t g_overlay_stage[kOverlayStageBytes / 4];
bool s_dumped[2];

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
  if (!pixels) {
    if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
    return;
  }
  const size_t bytes = size_t(ow) * size_t(oh) * 4;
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
    snes_ovl_blit_panel_rect(target, target_pitch, ow, oh, image, iw, ih, 0, oh - strip_h, ow, strip_h);
  }
  ComposeOsd(target, target_pitch, ow, oh, ow >= 512 ? 1 : 2);

  if (kind >= 0 && !s_dumped[kind]) {
    s_dumped[kind] = true;
    if (const char* path = HostGetenv(kind == 0 ? "OVERLAY_DUMP" : "REWIND_DUMP")) {
      if (WritePpm(path, target, target_pitch, ow, oh, g_present_frame, 0))
        printf("[overlay_dump] wrote %s (%dx%d, %s)\n", path, ow, oh,
               kind == 0 ? "save-state browser" : "rewind filmstrip");
    }
  }

  if (staged) {
    for (int y = 0; y < oh; ++y)
      std::memcpy(pixels + size_t(y) * pitch, reinterpret_cast<uint8_t*>(target) + size_t(y) * target_pitch,
                  size_t(ow) * 4);
  }
  if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
}
