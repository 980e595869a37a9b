// Renderer list and choice, the swap-interval rule, the letterbox fit and the
// window scale.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/halvard_config.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/host_report.h"
#include "host/renderer.h"
#include "runtime/snes_osd.h"

RendererFuncs g_renderer_funcs;
SDL_Window* g_window;
int g_current_window_scale = 2;
int g_saved_win_w, g_saved_win_h;
uint32_t g_win_flags;
bool g_cursor = true;

char g_renderer_id[kRendererMax][32];
char g_renderer_label[kRendererMax][32];
const char* g_renderer_label_ptr[kRendererMax];
int g_renderer_count;

namespace {

// Pixel-aspect factors by display_aspect: 4:3, 8:7 (square pixels), 1:1.
const int kNumerators[3] = {7, 1, 7};
// For a 256 x 224 frame, 256 * 7/6 is 298.67, which is 4:3 against 224; 256 unchanged is 8:7; 256
// * 7/8 is 224, a square.
const int kDenominators[3] = {6, 1, 8};

const struct {
  const char* driver;
  const char* label;
} kDriverLabels[] = {
    {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
    {"vulkan", "Vulkan"},       {"metal", "Metal"},             {"gpu", "SDL3_GPU"},
    {"software", "Software"},
};

// Entries past kRendererMax are dropped, and each text is cut to 31 characters. The label pointer
// stays valid because the label rows are static.
void add_entry(const char* id, const char* label) {
  if (g_renderer_count >= kRendererMax) return;
  snprintf(g_renderer_id[g_renderer_count], 32, "%s", id);
  snprintf(g_renderer_label[g_renderer_count], 32, "%s", label);
  g_renderer_label_ptr[g_renderer_count] = g_renderer_label[g_renderer_count];
  ++g_renderer_count;
}

}  // namespace

// On false *hz is left untouched, which lets VSyncInterval keep its 60 Hz default. True does not
// promise a positive rate: SDL gives 0 for an unspecified one.
bool RendererWindowDisplayHz(double* hz) {
  if (!g_window) return false;
  int index = SDL_GetWindowDisplayIndex(g_window);
  SDL_DisplayMode mode;
  if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return false;
  *hz = mode.refresh_rate;
  return true;
}

void RendererEnumerate() {
  // The two fixed entries make the count non-zero after the first run, even when SDL lists no
  // drivers.
  if (g_renderer_count) return;
  add_entry("auto", "Auto");
  add_entry("opengl", "OpenGL");
  int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n; ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name || !*info.name) continue;
    // Entry 1 already stands for OpenGL, so SDL's own GL drivers are left out.
    if (!strcmp(info.name, "opengl") || !strcmp(info.name, "opengles2") || !strcmp(info.name, "opengles"))
      continue;
    const char* label = info.name;
    for (const auto& l : kDriverLabels)
      if (!strcmp(info.name, l.driver)) label = l.label;
    add_entry(info.name, label);
  }
}

int RendererChoice() {
  RendererEnumerate();
  // A stored name wins; an empty one is derived from the output method, where plain SDL output
  // gives "auto". A name not in the list ends at index 0, which is Auto.
  const char* want = g_config.renderer;
  if (!*want)
    want = g_config.output_method == kOutputMethodOpenGL        ? "opengl"
           : g_config.output_method == kOutputMethodSdlSoftware ? "software"
                                                                : "auto";
  for (int i = 0; i < g_renderer_count; ++i)
    if (!strcmp(g_renderer_id[i], want)) return i;
  if (strcmp(want, "auto") != 0) printf("[video] Renderer '%s' is not available in this build; using Auto\n", want);
  return 0;
}

void RendererApply(int index) {
  RendererEnumerate();
  // An index outside the list means Auto. Auto and OpenGL set the same output method, so only the
  // stored name tells them apart later.
  if (index < 0 || index >= g_renderer_count) index = 0;
  const char* id = g_renderer_id[index];
  snprintf(g_config.renderer, sizeof g_config.renderer, "%.31s", id);
  if (!strcmp(id, "opengl")) {
    g_config.output_method = kOutputMethodOpenGL;
  } else if (!strcmp(id, "software")) {
    g_config.output_method = kOutputMethodSdlSoftware;
  } else if (!strcmp(id, "auto")) {
    g_config.output_method = kOutputMethodOpenGL;
    host_report_breadcrumb("renderer request: opengl (linux auto)");
  } else {
    g_config.output_method = kOutputMethodSdl;
    // SDL reads this hint when it creates a renderer, so a renderer that already exists is not
    // changed by it.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
    host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", id);
  }
}

// A disabled frame delay overrides everything, then a rate mismatch, and only then does the vsync
// setting count. The rate check is skipped when the game has no hook or its hook answers nothing
// positive for 0.0.
int VSyncInterval() {
  if (g_config.disable_frame_delay) return 0;
  if (g_game && g_game->presentation_hz && g_game->presentation_hz(0.0) > 0) {
    double display_hz = 60.0;
    bool known = RendererWindowDisplayHz(&display_hz);
    if (known && display_hz <= 0) return 0;
    // With an unknown display the hook is asked about 60 Hz. On a 144 Hz display an answer of 60
    // differs by -84 and turns vsync off; 60.1 on a 60 Hz display differs by 0.1 and leaves the
    // setting to decide.
    double answer = g_game->presentation_hz(display_hz);
    if (!known && !(answer > 0)) return 0;
    double difference = answer > 0 ? answer - display_hz : -display_hz;
    // Vsync only when the game presents at the display's own rate.
    if (difference < -1.5 || difference > 1.5) return 0;
  }
  if (g_config.vsync == 0) return 0;
  if (g_config.vsync == 2) return -1;
  return 1;
}

namespace {

// One axis of the letterbox: a gap narrower than one source pixel's size on
// screen is closed instead of leaving a thin border.
void place_axis(int output, int source, int fitted, int32_t* position, int32_t* size) {
  // The limit is output / source rounded up: 1920 over 256 gives 8, so a slack of 8 is filled and
  // one of 9 is split between both sides.
  int slack = output - fitted;
  if (slack > 0 && slack <= (output + source - 1) / source) {
    *position = 0;
    *size = output;
  } else {
    *position = slack / 2;
    *size = fitted;
  }
}

}  // namespace

// A 256 x 224 frame at 4:3 in 1920 x 1080 is 298.67 wide before scaling. The height limits the
// scale to 4.82, giving 1440 x 1080; the slack of 480 puts x at 240. Without a usable size, or
// with the aspect ignored, the whole output is used, and the hook has the last word.
HostViewport RendererFitViewport(int draw_width, int draw_height, int output_width, int output_height,
                                 HostViewportHook hook) {
  HostViewport vp = {0, 0, output_width > 1 ? output_width : 1, output_height > 1 ? output_height : 1};
  if (!g_config.ignore_aspect_ratio && draw_width > 0 && draw_height > 0 && output_width > 0 && output_height > 0) {
    int aspect = g_config.display_aspect < 3 ? g_config.display_aspect : 0;
    double display_width = double(draw_width) * kNumerators[aspect] / kDenominators[aspect];
    double scale = std::fmin(output_width / display_width, double(output_height) / draw_height);
    place_axis(output_width, draw_width, int(display_width * scale + 0.5), &vp.x, &vp.width);
    place_axis(output_height, draw_height, int(draw_height * scale + 0.5), &vp.y, &vp.height);
  }
  if (hook) hook(draw_width, draw_height, output_width, output_height, &vp);
  return vp;
}

// The frame size must be positive because RendererPlaceNativeOverlay divides by it unchecked.
bool RendererNativeOverlayWanted(const GameNativeOverlay& ov) {
  return ov.key && ov.path && *ov.path && ov.width > 0 && ov.height > 0 && ov.frame_width > 0 &&
         ov.frame_height > 0 && ov.opacity;
}

void RendererSayOverlayRefused(const char* path, const char* why) {
  std::fprintf(stderr, "Overlay picture '%s' %s; drawing without it\n", path ? path : "", why ? why : "");
}

RendererOverlayPlace RendererPlaceNativeOverlay(const GameNativeOverlay& ov, HostViewport shown, int image_width,
                                                int image_height) {
  // With the frame shown at 240,0 as 1440 x 1080, a 64 x 56 box at 128,0 of a 256 x 224 frame
  // becomes 360 x 270 at 960,0. A square picture with keep_aspect is then 270 x 270 at x 1005,
  // while the clip still spans the box, 960 to 1320.
  double bx = shown.x + double(shown.width) * ov.x / ov.frame_width;
  double by = shown.y + double(shown.height) * ov.y / ov.frame_height;
  double bw = double(shown.width) * ov.width / ov.frame_width;
  double bh = double(shown.height) * ov.height / ov.frame_height;
  double dx = bx, dy = by, dw = bw, dh = bh;
  if (ov.keep_aspect && image_width > 0 && image_height > 0) {
    double s = std::fmin(bw / image_width, bh / image_height);
    dw = image_width * s;
    dh = image_height * s;
    dx = bx + (bw - dw) / 2;
    dy = by + (bh - dh) / 2;
  }
  RendererOverlayPlace place;
  place.rect = {int(std::lround(dx)), int(std::lround(dy)), int(std::lround(dw)), int(std::lround(dh))};
  place.clip_x0 = int(std::floor(bx));
  place.clip_y0 = int(std::floor(by));
  place.clip_x1 = int(std::ceil(bx + bw));
  place.clip_y1 = int(std::ceil(by + bh));
  return place;
}

namespace {

// The usable area of a display (ZEV_FORCE_USABLE_BOUNDS=<w>x<h> stands in
// for it, at the origin); false when it is not known.
bool usable_bounds(int display, SDL_Rect* usable) {
  int w = 0, h = 0;
  const char* forced = getenv("ZEV_FORCE_USABLE_BOUNDS");
  // The forced size applies whatever the display index, even a negative one; a malformed or
  // non-positive value is ignored.
  if (forced && sscanf(forced, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
    *usable = SDL_Rect{0, 0, w, h};
    return true;
  }
  return display >= 0 && SDL_GetDisplayUsableBounds(display, usable) == 0 && usable->w > 0 && usable->h > 0;
}

}  // namespace

void HostWindowBaseSize(int* width, int* height) {
  int dw = 0, dh = 0;
  if (!(g_renderer_funcs.GetOutputSize && g_renderer_funcs.GetOutputSize(&dw, &dh)) && g_window)
    SDL_GetWindowSize(g_window, &dw, &dh);
  int fw = 256, fh = 224;
  HostFrameSizeFor(dw, dh, &fw, &fh);
  // Without hooks a frame 256 wide gives 1282 / 4 = 320, by 240.
  int w = g_game && g_game->window_base_width ? g_game->window_base_width(fw) : (fw * 5 + 2) / 4;
  int h = g_game && g_game->window_base_height ? g_game->window_base_height() : 240;
  // The smallest window still shows every frame pixel on a window pixel of
  // its own: narrower, a glyph of the menus loses columns or rows.
  int min_w = fw, min_h = fh;
  if (!g_config.ignore_aspect_ratio) {
    const int aspect = g_config.display_aspect < 3 ? g_config.display_aspect : 0;
    const int num = kNumerators[aspect], den = kDenominators[aspect];
    // Both divisions round up. At 7/6 a width of 256 needs 299, so 320 stands; at 7/8 a height of
    // 224 needs 256, which replaces 240.
    if (num > den) min_w = (fw * num + den - 1) / den;
    if (num < den) min_h = (fh * den + num - 1) / num;
  }
  *width = w > min_w ? w : min_w;
  *height = h > min_h ? h : min_h;
}

int FitStartingWindowScale(int scale, int base_w, int base_h) {
  if (scale < 1) scale = 1;
  if (base_w < 1 || base_h < 1) return scale;
  SDL_Rect usable{};
  // Measured on display 0. With 1920 x 1040 usable, the room is 1856 x 976, so a 320 x 240 base
  // asked for at scale 5 drops to 4 (1280 x 960).
  if (!usable_bounds(0, &usable)) return scale;
  // As the launcher's window: 64 pixels each way for the frame and the
  // desktop's edges.
  const int room_w = usable.w - 64, room_h = usable.h - 64;
  while (scale > 1 && (base_w * scale > room_w || base_h * scale > room_h)) --scale;
  return scale;
}

namespace {

// The window's base size (scale 1), the display's usable area and the
// window's borders, and the largest scale whose window fits in that area.
struct ScaleRoom {
  int base_w, base_h;
  SDL_Rect usable;
  bool known;
  // Border sizes assumed when SDL cannot report the real ones.
  int top = 31, left = 1, bottom = 1, right = 1;
  int largest = 10;
};

ScaleRoom scale_room() {
  ScaleRoom r;
  bool base_h_hook = g_game && g_game->window_base_height;
  HostWindowBaseSize(&r.base_w, &r.base_h);
  // Both are divisors below, so neither may be zero.
  if (r.base_w < 1) r.base_w = 1;
  if (r.base_h < 1) r.base_h = 1;
  r.known = g_window && usable_bounds(SDL_GetWindowDisplayIndex(g_window), &r.usable);
  if (r.known) {
    int t, l, b, rt;
    if (SDL_GetWindowBordersSize(g_window, &t, &l, &b, &rt) == 0) r.top = t, r.left = l, r.bottom = b, r.right = rt;
    // A window may overhang by about a quarter of a step and still count as fitting. With 1920 x
    // 1080 usable, the default borders and a 320 x 240 base, the width gives 1998 / 320 = 6 and
    // the height 1108 / 240 = 4, so the largest scale is 4.
    int by_w = (r.usable.w + r.base_w / 4 - r.left - r.right) / r.base_w;
    int by_h = (r.usable.h + (base_h_hook ? r.base_h / 4 : 60) - r.top - r.bottom) / r.base_h;
    r.largest = by_w < by_h ? by_w : by_h;
  }
  return r;
}

}  // namespace

int HostWindowScaleLimit() {
  const int largest = scale_room().largest;
  return largest < 1 ? 1 : largest;
}

void ChangeWindowScale(int delta) {
  if (!g_window) return;
  uint32_t flags = SDL_GetWindowFlags(g_window);
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED))
    return;
  const ScaleRoom room = scale_room();
  const int base_w = room.base_w, base_h = room.base_h, largest = room.largest;
  const SDL_Rect& usable = room.usable;
  const bool known = room.known;
  const int top = room.top, left = room.left, bottom = room.bottom, right = room.right;
  int scale = g_current_window_scale + delta;
  // A step of more than one can still grow part of the way: from 3 by +3 with a largest scale of
  // 4, the message names 6x and the window goes to 4. With delta 0 a scale that is too large
  // shrinks without a message.
  if (delta > 0 && scale > largest) {
    // The window keeps its size and shape rather than being re-fitted at
    // the scale it has, and the player learns why it did not grow.
    char text[48];
    snprintf(text, sizeof text, "Window %dx does not fit", scale);
    snes_osd_push(text, 0);
    if (largest <= g_current_window_scale) return;
  }
  if (scale > largest) scale = largest;
  if (scale < 1) scale = 1;
  g_current_window_scale = scale;
  g_config.window_scale = uint8_t(scale);
  g_config_dirty = true;

  int w = base_w * scale, h = base_h * scale;
  SDL_SetWindowSize(g_window, w, h);
  if (known) {
    int mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    // Centred on the mouse, then kept inside the usable area. The lower bounds come last, so a
    // window too big for the area keeps its top left corner and title bar visible.
    int x = mx - w / 2, y = my - h / 2;
    int max_x = usable.x + usable.w - left - right - w, max_y = usable.y + usable.h - top - bottom - h;
    if (x > max_x) x = max_x;
    if (x < usable.x + left) x = usable.x + left;
    if (y > max_y) y = max_y;
    if (y < usable.y + top) y = usable.y + top;
    SDL_SetWindowPosition(g_window, x, y);
  } else {
    SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}
