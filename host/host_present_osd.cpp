// The on-screen display over a composed frame, and over the HD overlay when
// one is being built.
#include "host/host_present.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_overlay_draw.h"

void ComposeOsd(uint32_t* frame, int pitch, int width, int height, int divisor, int top) {
  if (divisor < 1) divisor = 1;
  if (top < 0 || top >= height) top = 0;
  const uint32_t* image = nullptr;
  int w = 0, h = 0;
  // The message panel in the top-left corner.
  if (snes_osd_image(&image, &w, &h) && image && w > 0 && h > 0) {
    int margin = 4 / divisor;
    int rw = w / divisor, rh = h / divisor;
    snes_ovl_blit_panel_rect(frame, pitch, width, height, image, w, h, margin, top + margin, rw, rh);
    HdOsdRect(image, w, h, margin, top + margin, rw, rh, width, height);
  }
  // The volume gauge at the right edge, centred vertically.
  if (snes_osd_volume_image(&image, &w, &h) && image && w > 0 && h > 0) {
    int rw = w / divisor, rh = h / divisor;
    int x = width - 4 / divisor - rw, y = (height - rh) / 2;
    snes_ovl_blit_panel_rect(frame, pitch, width, height, image, w, h, x, y, rw, rh);
    HdOsdRect(image, w, h, x, y, rw, rh, width, height);
  }
  snes_osd_present_done();
}
