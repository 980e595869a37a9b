// Window pixels to frame pixels by the letterbox rule of the host's renderer,
// so that a click lands on what is drawn under the pointer.
#include <SDL.h>

#include <algorithm>

#include "game/slide_menu_kit.h"
#include "game/zeph_host.h"
#include "host/halvard_config.h"

// Rebuilds the picture's scale and offset, then undoes them. Results are not clamped, so a point
// in the bars can land outside the frame.
void MapWindowToFrame(int ww, int wh, int fw, int fh, bool ignore_aspect, int display_aspect, float window_x,
                      float window_y, int* out_x, int* out_y) {
  if (ww <= 0 || wh <= 0) {
    *out_x = *out_y = -1;
    return;
  }
  auto plain = [&] {
    *out_x = int(float(fw) * window_x / float(ww));
    *out_y = int(float(fh) * window_y / float(wh));
  };
  // A frame without a size must leave here, before axis divides by it.
  if (fw <= 0 || ignore_aspect || fh <= 0) {
    plain();
    return;
  }
  int n = 7, d = 6;  // 4:3
  if (display_aspect == 1) n = d = 1;
  if (display_aspect == 2) n = 7, d = 8;
  // A 256 x 224 frame at 7/6 is about 298.7 x 224, which is 4:3; a 1024 x 768 window then gives s
  // = 3.43 and is filled exactly.
  const double dw = double(fw) * n / d;
  const double s = std::min(double(ww) / dw, double(wh) / double(fh));
  const int vw = int(dw * s + 0.5), vh = int(double(fh) * s + 0.5);
  auto axis = [](int window, int view, int frame, int* offset, int* mapped) {
    // Spare of up to one step is stretched away instead of becoming bars: window 1028, view 1024
    // and frame 256 give spare 4, step 5.
    const int spare = window - view, step = (frame + window - 1) / frame;
    if (spare > 0 && spare <= step) {
      *offset = 0;
      *mapped = window;
    } else {
      *offset = spare / 2;
      *mapped = view;
    }
  };
  int ox = 0, mw = 0, oy = 0, mh = 0;
  axis(ww, vw, fw, &ox, &mw);
  axis(wh, vh, fh, &oy, &mh);
  // A tiny view can round to 0, which must not become a divisor.
  if (mw <= 0 || mh <= 0) {
    plain();
    return;
  }
  *out_x = int(float(fw) * (window_x - float(ox)) / float(mw));
  *out_y = int(float(fh) * (window_y - float(oy)) / float(mh));
}

void WindowToFrameCoords(int* out_x, int* out_y, float window_x, float window_y) {
  SDL_Window* window = ZephHostWindow();
  int ww = 0, wh = 0;
  if (window) SDL_GetWindowSize(window, &ww, &wh);
  MapWindowToFrame(ww, wh, ZephHostFrameWidth(), ZephHostFrameHeight(), g_config.ignore_aspect_ratio,
                   g_config.display_aspect, window_x, window_y, out_x, out_y);
}
