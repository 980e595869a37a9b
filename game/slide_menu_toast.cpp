// The last stage of the draw hook: the state-slot notice, a requested
// screenshot of the finished frame (menus included) and the one-frame dump
// asked for by ZEPH_DUMP_FRAME.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "game/frame_png.h"
#include "game/slide_menu_ui.h"
#include "game/zeph_frame.h"
#include "game/zeph_state_slots.h"
#include "game/zeph_tools.h"

namespace {

time_t (*s_wall_clock)() = nullptr;

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The first free name of the base name, the plain one first; false when
// every one is taken (nothing is ever overwritten).
bool free_name(const char* base, char* out, size_t size) {
  std::snprintf(out, size, "%s.png", base);
  if (!exists(out)) return true;
  for (int i = 1; i <= 99; ++i) {
    std::snprintf(out, size, "%s_%02d.png", base, i);
    if (!exists(out)) return true;
  }
  return false;
}

void take_screenshot(const uint32_t* frame, int W, int H) {
  ZephMenuState& m = g_zeph_menu;
  m.pending_screenshot = 0;
  mkdir("Screenshots", 0777);
  char base[64];
  const time_t now = s_wall_clock ? s_wall_clock() : std::time(nullptr);
  struct tm local;
  if (now != time_t(-1) && localtime_r(&now, &local))
    std::snprintf(base, sizeof base, "Screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  else
    std::snprintf(base, sizeof base, "Screenshots/screenshot_%llu", static_cast<unsigned long long>(ZephMenuTicks()));
  char name[96];
  const bool named = free_name(base, name, sizeof name);
  if (named && SaveFramebufferPng(name, frame, W, W, H)) return;
  if (named)
    std::fprintf(stderr, "[menu] screenshot %s could not be written\n", name);
  else
    std::fprintf(stderr, "[menu] screenshot not taken: %s.png and its 99 numbered names exist\n", base);
  m.screenshot_cooldown_until_ms = 0;
  if (m.debug_overlay) ZephSetDebugToast("Screenshot failed!", 150);
}

// ZEPH_DUMP_FRAME_NUM as a frame number (30 when unset); false when it is
// not a number.
bool dump_frame_number(uint32_t* out) {
  const char* text = std::getenv("ZEPH_DUMP_FRAME_NUM");
  if (!text) {
    *out = 30;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < 0 || v > UINT32_MAX) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

void ZephMenuSetWallClock(time_t (*now)()) { s_wall_clock = now; }

void ZephRenderToastsAndCaptures(uint32_t* frame, int W, int H) {
  const ZephMenuState& m = g_zeph_menu;
  uint32_t until = 0;
  const char* notice = ZephStateToast(&until);
  if (notice && notice[0] && uint32_t(ZephMenuTicks()) < until) {
    UiThemeColors c;
    ZephMenuThemeColors(&c);
    const int tw = MeasureSmallText(notice);
    const int bw = tw + 16, x = W - 8 - bw;
    DrawSemiTransparentRect(frame, W, H, x, 8, bw, 15, c.selected_fill[0], c.selected_fill[1], c.selected_fill[2],
                            215);
    DrawRectOutline(frame, W, H, x, 8, bw, 15, c.selected_outline[0], c.selected_outline[1], c.selected_outline[2],
                    235);
    DrawSmallText(frame, W, H, x + 8, 12, notice, 0xFFFFFFFFu);
  }
  if (m.pending_screenshot) take_screenshot(frame, W, H);
  if (const char* path = std::getenv("ZEPH_DUMP_FRAME")) {
    uint32_t number = 0;
    if (dump_frame_number(&number) && g_zeph_frame.frame_counter == number) SaveFramebufferPng(path, frame, W, W, H);
  }
}
