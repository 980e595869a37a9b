// SDL's own 2D renderer as the frame's output: three streaming textures, the
// letterboxed present rectangle and the game's native overlay picture.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/image_file.h"
#include "host/halvard_config.h"
#include "host/host_launcher_bridge.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/renderer.h"
#include "host/sdl_frame_scale.h"

namespace {

SDL_Window* g_sdl_window;
SDL_Renderer* g_renderer;
SDL_Texture* g_textures[3];
int g_texture_widths[3], g_texture_heights[3];
int g_texture_idx;
SDL_Texture* g_texture;
bool g_locked;
SDL_Rect g_sdl_present_rect;
SDL_Texture* g_sdl_ov_tex;
uint64_t g_sdl_ov_key;
int g_sdl_ov_w, g_sdl_ov_h;
// The frame textures' format: the caller writes 0xAARRGGBB words, which SDL
// reads as ARGB8888, or as the window's own 32-bit RGB888 under the software
// renderer (its unused top byte is the alpha, and the window ignores it), so
// that the scaled copy to the window is a plain stretch, not a conversion of
// every pixel.
Uint32 g_frame_format = SDL_PIXELFORMAT_ARGB8888;
bool g_software;  // SDL's software renderer draws into the window
// Under the software renderer with nearest sampling the frame is scaled here
// into a texture of the present rectangle's size, which SDL then only copies
// (g_own_scale for the frame being drawn). The caller draws into g_stage, or
// hands its own frame to SdlRenderer_TakeFrame.
SdlNearestScale g_scale;
bool g_own_scale;
bool g_taken;
bool g_own_scale_allowed = true;
std::vector<uint32_t> g_stage;
int g_stage_w, g_stage_h;
void* g_texture_pixels;
int g_texture_pitch;

SDL_ScaleMode scale_mode() { return g_config.linear_filtering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest; }

SDL_Texture* make_texture(int width, int height) {
  SDL_Texture* t = SDL_CreateTexture(g_renderer, g_frame_format, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, scale_mode());
  return t;
}

void apply_swap_interval() {
  int interval = VSyncInterval();
  if (SDL_RenderSetVSync(g_renderer, interval) != 0 && interval < 0) SDL_RenderSetVSync(g_renderer, 1);
}

void draw_native_overlay() {
  if (!g_game || !g_game->native_overlay || g_sdl_present_rect.w <= 0 || g_sdl_present_rect.h <= 0) return;
  GameNativeOverlay ov;
  std::memset(&ov, 0, sizeof ov);
  if (!g_game->native_overlay(&ov) || !RendererNativeOverlayWanted(ov)) return;
  if (ov.key != g_sdl_ov_key) {
    // A picture that fails to load is not tried again until the key changes.
    g_sdl_ov_key = ov.key;
    if (g_sdl_ov_tex) SDL_DestroyTexture(g_sdl_ov_tex);
    g_sdl_ov_tex = nullptr;
    ImageCost cost;
    std::string why;
    uint8_t* rgba = ImageFile_LoadRgba(ov.path, ImageLimits{}, &cost, &why);
    if (!rgba) RendererSayOverlayRefused(ov.path, why.c_str());
    const int w = cost.width, h = cost.height;
    if (rgba) {
      g_sdl_ov_tex = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
      if (g_sdl_ov_tex) {
        SDL_UpdateTexture(g_sdl_ov_tex, nullptr, rgba, w * 4);
        SDL_SetTextureBlendMode(g_sdl_ov_tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(g_sdl_ov_tex, SDL_ScaleModeLinear);
        g_sdl_ov_w = w;
        g_sdl_ov_h = h;
      }
    }
    ImageFile_Free(rgba);
  }
  if (!g_sdl_ov_tex) return;
  const SDL_Rect& pr = g_sdl_present_rect;
  RendererOverlayPlace place =
      RendererPlaceNativeOverlay(ov, HostViewport{pr.x, pr.y, pr.w, pr.h}, g_sdl_ov_w, g_sdl_ov_h);
  SDL_Rect clip = {place.clip_x0, place.clip_y0, place.clip_x1 - place.clip_x0, place.clip_y1 - place.clip_y0};
  SDL_Rect dst = {place.rect.x, place.rect.y, place.rect.width, place.rect.height};
  if (dst.w < 1 || dst.h < 1) return;
  SDL_RenderSetClipRect(g_renderer, &clip);
  SDL_RenderCopy(g_renderer, g_sdl_ov_tex, nullptr, &dst);
  SDL_RenderSetClipRect(g_renderer, nullptr);
}

// Black around the frame. The software renderer fills only the bars the
// frame leaves, as clearing the whole output first costs it a second write
// of every pixel; the others clear all.
void clear_outside_frame() {
  const SDL_Rect& f = g_sdl_present_rect;
  int ow = 0, oh = 0;
  if (!g_software || !g_texture || f.w <= 0 || f.h <= 0 ||
      !SdlRenderer_GetOutputSize(&ow, &oh)) {
    SDL_RenderClear(g_renderer);
    return;
  }
  int x0 = f.x < 0 ? 0 : f.x, y0 = f.y < 0 ? 0 : f.y;
  int x1 = f.x + f.w > ow ? ow : f.x + f.w, y1 = f.y + f.h > oh ? oh : f.y + f.h;
  if (x1 <= x0 || y1 <= y0) {
    SDL_RenderClear(g_renderer);
    return;
  }
  SDL_Rect bars[4] = {{0, 0, ow, y0}, {0, y1, ow, oh - y1}, {0, y0, x0, y1 - y0}, {x1, y0, ow - x1, y1 - y0}};
  SDL_Rect drawn[4];
  int n = 0;
  for (const SDL_Rect& b : bars)
    if (b.w > 0 && b.h > 0) drawn[n++] = b;
  if (n) SDL_RenderFillRects(g_renderer, drawn, n);
}

}  // namespace

void RendererUseSdl() {
  g_renderer_funcs = RendererFuncs{SdlRenderer_Init,      SdlRenderer_Destroy, SdlRenderer_GetOutputSize,
                                   SdlRenderer_BeginDraw, SdlRenderer_EndDraw, SdlRenderer_Reconfigure,
                                   SdlRenderer_TakeFrame};
}

bool SdlRenderer_Init(SDL_Window* window) {
  if (g_config.shader && *g_config.shader) printf("Warning: Shaders are supported only with the OpenGL backend\n");
  g_sdl_window = window;
  if (g_config.output_method == kOutputMethodSdlSoftware) {
    int index = -1;
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
      SDL_RendererInfo info;
      if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && !strcmp(info.name, "software")) index = i;
    }
    g_renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_SOFTWARE);
    g_software = true;
    g_frame_format =
        SDL_GetWindowPixelFormat(window) == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888;
  } else {
    g_software = false;
    g_frame_format = SDL_PIXELFORMAT_ARGB8888;
    g_renderer = SDL_CreateRenderer(window, -1, 0);
    if (g_renderer) apply_swap_interval();
  }
  if (!g_renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  if (HostGetenv("HOST_PROFILE") || HostGetenv("FRAME_TIMING")) {
    SDL_RendererInfo info;
    bool known = SDL_GetRendererInfo(g_renderer, &info) == 0;
    const char* name = known && info.name ? info.name : "(unknown)";
    int vsync = known ? ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0) : -2;
    double display_hz = 60.0;
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
      display_hz = mode.refresh_rate;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name, vsync, display_hz,
           HostSimulationHz());
  }
  g_textures[0] = make_texture(g_snes_width, g_snes_height);
  if (!g_textures[0]) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    SDL_DestroyRenderer(g_renderer);
    g_renderer = nullptr;
    return false;
  }
  g_texture_widths[0] = g_snes_width;
  g_texture_heights[0] = g_snes_height;
  g_texture_idx = 0;
  g_texture = g_textures[0];
  return true;
}

namespace {

// The frame is scaled here when the software renderer would stretch it with
// nearest sampling into a rectangle inside the window of the same format.
bool own_scale_for(int width, int height, const SDL_Rect& r, int ow, int oh) {
  if (!g_software || !g_own_scale_allowed || g_config.linear_filtering || r.w <= 0 || r.h <= 0 ||
      (r.w == width && r.h == height) || r.x < 0 || r.y < 0 || r.x + r.w > ow || r.y + r.h > oh)
    return false;
  if (g_frame_format != SDL_GetWindowPixelFormat(g_sdl_window)) return false;
  return g_scale.Prepare(g_frame_format, width, height, r.w, r.h);
}

}  // namespace

void SdlRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch) {
  *pixels = nullptr;
  *pitch = 0;
  g_own_scale = g_taken = false;
  if (!g_renderer) return;
  int ow = 0, oh = 0;
  if (!SdlRenderer_GetOutputSize(&ow, &oh)) ow = oh = 0;
  HostViewport vp = RendererFitViewport(width, height, ow, oh, g_game ? g_game->compute_viewport : nullptr);
  g_sdl_present_rect = SDL_Rect{vp.x, vp.y, vp.width, vp.height};
  const bool own = own_scale_for(width, height, g_sdl_present_rect, ow, oh);
  const int tw = own ? vp.width : width, th = own ? vp.height : height;
  // SDL's software renderer copies the texture before EndDraw returns: one
  // does, and keeps the caches warmer.
  g_texture_idx = g_config.triple_buffering && !g_software ? (g_texture_idx + 1) % 3 : 0;
  int i = g_texture_idx;
  if (!g_textures[i] || g_texture_widths[i] != tw || g_texture_heights[i] != th) {
    if (g_textures[i]) SDL_DestroyTexture(g_textures[i]);
    g_textures[i] = make_texture(tw, th);
    if (!g_textures[i]) Die("SDL texture allocation failed");
    g_texture_widths[i] = tw;
    g_texture_heights[i] = th;
  }
  g_texture = g_textures[i];
  void* data = nullptr;
  if (SDL_LockTexture(g_texture, nullptr, &data, &g_texture_pitch) != 0) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    g_locked = false;
    return;
  }
  g_locked = true;
  g_texture_pixels = data;
  if (!own) {
    *pitch = g_texture_pitch;
    *pixels = static_cast<uint8_t*>(data);
    return;
  }
  g_own_scale = true;
  if (g_stage_w != width || g_stage_h != height) {
    g_stage.assign(size_t(width) * size_t(height), 0xFF000000u);
    g_stage_w = width;
    g_stage_h = height;
  }
  *pitch = width * 4;
  *pixels = reinterpret_cast<uint8_t*>(g_stage.data());
}

bool SdlRenderer_TakeFrame(const uint32_t* frame, int pitch) {
  if (!g_own_scale || !g_locked || g_taken || !frame) return false;
  g_scale.Scale(frame, pitch, static_cast<uint32_t*>(g_texture_pixels), g_texture_pitch);
  g_taken = true;
  return true;
}

void SdlRenderer_EndDraw() {
  if (!g_renderer) return;
  if (g_own_scale && g_locked && !g_taken)
    g_scale.Scale(g_stage.data(), g_stage_w * 4, static_cast<uint32_t*>(g_texture_pixels), g_texture_pitch);
  g_own_scale = g_taken = false;
  if (g_locked) SDL_UnlockTexture(g_texture);
  g_locked = false;
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  clear_outside_frame();
  if (g_texture) SDL_RenderCopy(g_renderer, g_texture, nullptr, &g_sdl_present_rect);
  draw_native_overlay();
  SDL_RenderPresent(g_renderer);
}

void SdlRendererAllowOwnScaleForTest(bool allowed) { g_own_scale_allowed = allowed; }

void SdlRenderer_Reconfigure() {
  if (!g_renderer) return;
  if (g_config.output_method != kOutputMethodSdlSoftware) apply_swap_interval();
  for (SDL_Texture* t : g_textures)
    if (t) SDL_SetTextureScaleMode(t, scale_mode());
}

void SdlRenderer_Destroy() {
  if (g_locked && g_texture) SDL_UnlockTexture(g_texture);
  g_locked = false;
  for (int i = 0; i < 3; ++i) {
    if (g_textures[i]) SDL_DestroyTexture(g_textures[i]);
    g_textures[i] = nullptr;
    g_texture_widths[i] = g_texture_heights[i] = 0;
  }
  g_texture = nullptr;
  if (g_sdl_ov_tex) SDL_DestroyTexture(g_sdl_ov_tex);
  g_sdl_ov_tex = nullptr;
  g_sdl_ov_key = 0;
  g_sdl_ov_w = g_sdl_ov_h = 0;
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_renderer = nullptr;
  g_sdl_window = nullptr;
}

bool SdlRenderer_GetOutputSize(int* width, int* height) {
  int w = 0, h = 0;
  bool ok = g_renderer && SDL_GetRendererOutputSize(g_renderer, &w, &h) == 0;
  if (!ok) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
  return ok;
}
