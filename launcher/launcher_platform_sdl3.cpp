// SDL2 stands in for SDL 3 here: the differences (window pixel size, display
// scale, window position arguments) stay inside this file.
#include "launcher/launcher_platform_sdl3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_pad_hints.h"
#include "host/host_window_watch.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_gl.h"

namespace {

// Opens, measures and closes the SDL2 window and the OpenGL 3.3 core context the launcher draws
// in. launcher_platform_open refuses a video driver that shows nothing, creates the window at a
// first estimate, then corrects size, position and minimum once the real scale and borders are
// known. launcher_platform_refresh_metrics turns window and drawable sizes into logical units and
// keeps the size worth remembering apart from maximised ones. s_quit_sdl decides whether closing,
// or an open that fails after SDL_Init succeeded, also shuts SDL down.
int s_quit_sdl = 1;

bool forced_usable_bounds(SDL_Rect* r) {
  const char* v = std::getenv("ZEV_FORCE_USABLE_BOUNDS");
  int w = 0, h = 0;
  if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  *r = SDL_Rect{0, 0, w, h};
  return true;
}

bool usable_bounds(int display, SDL_Rect* r) {
  if (forced_usable_bounds(r)) return true;
  if (display < 0) display = 0;
  SDL_Rect b{};
  if (SDL_GetDisplayUsableBounds(display, &b) != 0 || b.w <= 0 || b.h <= 0) return false;
  *r = b;
  return true;
}

// SDL 3's SDL_GetWindowDisplayScale. SDL2 only tells the ratio of drawable
// pixels to window coordinates, which is the content scale on desktops that
// report logical coordinates and 1 elsewhere.
float window_display_scale(SDL_Window* w) {
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(w, &ww, &wh);
  SDL_GL_GetDrawableSize(w, &pw, &ph);
  // 0 means the ratio is unknown, which the metrics turn into 1. A 1080-wide window with 2160
  // drawable pixels gives 2.
  if (ww <= 0 || pw <= 0) return 0.0f;
  return float(pw) / float(ww);
}

void centre_in(SDL_Window* win, const SDL_Rect& b, int top, int left, int bottom, int right,
               int w, int h) {
  int x = b.x + left + (b.w - left - w - right) / 2;
  if (x < b.x + left) x = b.x + left;
  int y = b.y + top + (b.h - top - h - bottom) / 2;
  // A window too big for the area is held at its top left, inside the borders: with a top border
  // of 30 and both heights 1000, y would be 15 and is raised to 30.
  if (y < b.y + top) y = b.y + top;
  SDL_SetWindowPosition(win, x, y);
}

bool display_named() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

// A loaded X server may hang up on a connection opened right after another
// one closed, which is what SDL's probe of the display does; SDL then falls
// back to a driver that shows nothing. With a display named and no driver
// asked for, the video subsystem is started again before the display counts
// as unreachable.
void restart_video_while_unseen() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((asked && *asked) || !display_named()) return;
  for (int attempt = 0; attempt < 3 && !launcher_platform_driver_shows_windows(SDL_GetCurrentVideoDriver());
       ++attempt) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // If the restart fails, video stays down and the driver name callers read next is null, which
    // counts as showing nothing.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
  }
}

}  // namespace

void launcher_platform_first_fit(int width, int height, int bounds_w, int bounds_h, int* out_w,
                                 int* out_h) {
  *out_w = width;
  *out_h = height;
  // Keeps 64 units free each way. For 1080 by 850 in a 1024 by 664 area the room is 960 by 600,
  // the factor 600/850 and the scaled width 762; the floors then make it 820 by 600.
  int room_w = bounds_w - 64, room_h = bounds_h - 64;
  if (bounds_w <= 0 || bounds_h <= 0 || room_w <= 0 || room_h <= 0) return;
  if (width <= room_w && height <= room_h) return;
  float f = std::fmin(float(room_w) / float(width), float(room_h) / float(height));
  if (!(f > 0.0f && f < 1.0f)) return;
  int sw = int(width * f), sh = int(height * f);
  // 820 and 600 are floors that apply only where the room allows them, so the result may lose the
  // original proportions.
  int w = (room_w > 819 && sw <= 819) ? 820 : std::min(room_w, sw);
  int h = (room_h > 599 && sh <= 599) ? 600 : std::min(room_h, sh);
  *out_w = w > 0 ? w : width;
  *out_h = h > 0 ? h : height;
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit; }

// The two invisible drivers count as showing windows only when SDL_VIDEODRIVER names them.
bool launcher_platform_driver_shows_windows(const char* driver) {
  if (!driver || !*driver) return false;
  if (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0) return true;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return asked && SDL_strcasecmp(asked, driver) == 0;
}

// Leaves video as it was found: started here, it is stopped again; already running, it is not
// restarted.
bool launcher_platform_display_reachable() {
  const bool running = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (!running && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (!running) restart_video_while_unseen();
  const bool shows = launcher_platform_driver_shows_windows(SDL_GetCurrentVideoDriver());
  if (!running) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return shows;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  SDL_GL_GetDrawableSize(p->window, &p->pixel_w, &p->pixel_h);
  float s = window_display_scale(p->window);
  bool forced = false;
  if (const char* f = std::getenv("ZEV_FORCE_SCALE"); f && *f) {
    char* end = nullptr;
    double x = std::strtod(f, &end);
    // Only scales above 1 and up to 4 are taken; "1" leaves the measured one in force.
    if (end != f && x > 1.0 && x <= 4.0) {
      s = float(x);
      forced = true;
    }
  }
  if (!forced && s <= 0.0f) s = 1.0f;
  p->display_scale = s;
  p->pixel_density = 1.0f;
  p->logical_w = w;
  p->logical_h = h;
  // Holds when a scale is forced on a window whose coordinates are already pixels: 2160 wide at
  // scale 2 becomes 1080 logical with a density of 2. Where coordinates are logical, sizes stay
  // and the density is 1.
  if (s > 1.0f && w > 0 && w == p->pixel_w) {
    p->logical_w = int(p->pixel_w / s + 0.5f);
    p->logical_h = int(p->pixel_h / s + 0.5f);
  }
  if (p->logical_w > 0) p->pixel_density = float(w) / float(p->logical_w);
  Uint32 flags = SDL_GetWindowFlags(p->window);
  if (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) {
    // Returning here leaves the saved size at the last ordinary one.
    p->settle_frames = 0;
    return;
  }
  // After open asks to maximise, the size may still be the shrunken one for a few calls; counting
  // them off keeps it from being remembered.
  if (p->settle_frames > 0) {
    --p->settle_frames;
    return;
  }
  if (p->logical_w > 0 && p->logical_h > 0) {
    p->saved_w = p->logical_w;
    p->saved_h = p->logical_h;
  }
}

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
  if (!p) return 0;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("vui:platform_open:begin");
  if (!title) title = "Launcher";
  // This call and the hints have to come before SDL_Init to take effect on it.
  SDL_SetMainReady();
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
  HostSetPadHints();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  restart_video_while_unseen();
  SDL_version v{};
  SDL_GetVersion(&v);
  int packed = v.major * 1000000 + v.minor * 1000 + v.patch;
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", packed / 1000000,
               packed / 1000 % 1000, packed % 1000, SDL_GetRevision());
  // A window nobody can see is a failed open, not a launcher that waits
  // invisibly for a click.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!launcher_platform_driver_shows_windows(driver)) {
    std::fprintf(stderr,
                 "[launcher] No display to show the launcher on (SDL video driver \"%s\"); is DISPLAY or "
                 "WAYLAND_DISPLAY set?\n",
                 driver ? driver : "none");
    if (s_quit_sdl) SDL_Quit();
    return 0;
  }

  // SDL reads these attributes when the window and context are created, so they are set first.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (std::getenv("ZEV_SCRIPT") && std::getenv("ZEV_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

  const bool fit = width > 0 && height > 0;
  int w = width, h = height;
  if (fit) {
    SDL_Rect b{};
    // No window exists yet to ask about, so the first display is assumed; the fit is repeated
    // below for the display the window lands on.
    if (usable_bounds(0, &b)) launcher_platform_first_fit(width, height, b.w, b.h, &w, &h);
  }

  p->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    if (s_quit_sdl) SDL_Quit();
    return 0;
  }
  host_watch_window(p->window);
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    if (s_quit_sdl) SDL_Quit();
    return 0;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);

  // Start from the requested size, so a window maximised before it settles still remembers that.
  p->saved_w = width;
  p->saved_h = height;
  launcher_platform_refresh_metrics(p);
  if (!fit) {
    launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
    return 1;
  }

  float s;
  // s is window coordinates per logical unit: 2 for a forced scale of 2 on pixel coordinates, 1
  // where coordinates are already logical, even on a dense display.
  if (p->pixel_density > 1.001f)
    s = p->display_scale > 1.0f ? p->display_scale : p->pixel_density;
  else
    s = p->pixel_density > 0.0f ? p->pixel_density : 1.0f;
  int C = int(width * s + 0.5f), D = int(height * s + 0.5f);
  int min_w0 = int(480 * s + 0.5f), min_h0 = int(400 * s + 0.5f);
  // The least size is 480 by 400 logical, but a smaller request lowers it: asking for 300 wide at
  // scale 1 gives a minimum of 300.
  int min_w = (C <= 0 || C >= min_w0) ? min_w0 : C;
  int min_h = (D <= 0 || D >= min_h0) ? min_h0 : D;

  SDL_Rect b{};
  if (!usable_bounds(SDL_GetWindowDisplayIndex(p->window), &b)) {
    if (s != 1.0f) {
      SDL_SetWindowSize(p->window, C, D);
      SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      launcher_platform_refresh_metrics(p);
    }
    SDL_SetWindowMinimumSize(p->window, min_w, min_h);
  } else {
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
    int margin = 2 * int(16 * s + 0.5f);
    int room_w = b.w - left - right - margin;
    int room_h = b.h - top - bottom - margin;
    // When the request does not fit, the window is first shrunk and centred, giving it a size to
    // return to, and then maximised.
    if (room_w > 0 && room_h > 0 && (C > room_w || D > room_h)) {
      int sw = std::min(room_w, C), sh = std::min(room_h, D);
      SDL_SetWindowSize(p->window, sw, sh);
      centre_in(p->window, b, top, left, bottom, right, sw, sh);
      p->settle_frames = 15;
      SDL_MaximizeWindow(p->window);
    } else {
      SDL_SetWindowSize(p->window, C, D);
      centre_in(p->window, b, top, left, bottom, right, C, D);
    }
    // A minimum above the room would force the window past the usable area.
    if (room_w > 0 && room_w < min_w) min_w = room_w;
    if (room_h > 0 && room_h < min_h) min_h = room_h;
    SDL_SetWindowMinimumSize(p->window, min_w, min_h);
    launcher_platform_refresh_metrics(p);
  }
  launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
  return 1;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  // SDL does not copy the pixels into this surface, so they are freed only after it.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
  if (s) {
    SDL_SetWindowIcon(p->window, s);
    SDL_FreeSurface(s);
  }
  launcher_image_free(px);
}

void launcher_platform_set_icon_rgba(LauncherPlatform* p, const unsigned char* rgba, int width, int height) {
  if (!p || !p->window || !rgba || width < 1 || height < 1) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(rgba), width, height, 32,
                                                      width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!s) return;
  SDL_SetWindowIcon(p->window, s);
  SDL_FreeSurface(s);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  // The context goes before its window. The size fields are left as they are.
  if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
  p->gl_context = nullptr;
  if (p->window) SDL_DestroyWindow(p->window);
  p->window = nullptr;
  if (s_quit_sdl) SDL_Quit();
}
