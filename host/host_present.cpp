/*
 * Turns the PPU's picture into a presented frame. PreparePpuFrame picks the frame size and points
 * the PPU at g_my_pixels; it has to run before composing, because the row pitch and column count
 * it sets tell the copy how to read that buffer. DrawPpuFrameWithPerf then composes into
 * g_frozen_frame, through the game's draw hook or from the PPU rows, applies blending or the flash
 * guard, lays the on-screen display over a copy, and passes the result to the renderer. The HD
 * overlay is a second layer that lives only within one such draw. Timing, screenshots and the
 * present log hang off the same path.
 */
#include "host/host_present.h"
#include "host/host_runtime_overlay.h"

#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "host/halvard_config.h"
#include "host/hd_speed_guard.h"
#include "host/host_launcher_bridge.h"
#include "host/host_main.h"
#include "host/host_report.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "common/util.h"
#include "host/vantra_frame_blend.h"
#include "runtime/common_rtl.h"
#include "runtime/framedump.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snes_osd.h"
#include "runtime/widescreen.h"
#include "video/hd_jobs.h"
#include "video/ppu.h"

int g_snes_width = 256, g_snes_height = 224;
// Rows lie s_ppu_pitch bytes apart, which need not be g_snes_width * 4.
alignas(64) uint32_t g_my_pixels[kPpuPixelsBytes / 4];
// Holds packed rows of g_frozen_w by g_frozen_h pixels. A frame too large for the stage leaves all
// three as they were.
alignas(64) uint32_t g_frozen_frame[kFrameStageBytes / 4];
int g_frozen_w, g_frozen_h;
int g_widescreen_extra;
bool g_widescreen_active;
uint32_t g_ppu_render_flags;
SnesHdCapture* g_hd_capture;
// Whether the game's draw hook made the last composed picture; compose sets it anew each time.
bool g_custom_frame;
double g_present_alpha = 1.0;
uint32_t g_present_frame;
VantraFrameBlend* g_blend;
// The g_present_frame that was last blended, which tells a new frame from a repeated present.
uint32_t g_blend_frame;
// DrawPpuFrameWithPerf fills phase 2 with preparation and BeginDraw, 3 with composing up to the
// copy out, and 4 with EndDraw.
HostTimingPhase g_timings[kHostTimingPhases];
bool g_host_profiling;
uint32_t g_profile_frame;
HostFrameTimingLog* g_frame_timing_log;

namespace {

alignas(64) uint32_t g_frame_stage[kFrameStageBytes / 4];
// Packed rows of the frame's width. The buffer grows on demand and is kept until
// HostPresentFreeHdOsd.
uint32_t* g_hd_osd;
size_t g_hd_osd_capacity;
// Set only between taking the overlay and handing it to the renderer; HdOsdRect draws nothing
// outside that span.
bool g_hd_osd_active;
bool g_new_ppu;

// Where the PPU draws the current frame: its row pitch in bytes and the
// columns it fills per row.
int s_ppu_pitch = 1024;
int s_ppu_columns = 256;
// Last usable output size, used when neither the renderer nor the window reports one.
int s_last_drawable_w, s_last_drawable_h;

// HD mode 7 is on and this renderer keeps up with it: only then is the HD
// frame captured and handed on.
bool hd_mode7_on() {
  return g_config.mode7_enabled && HdSpeedGuardAllows(g_config.mode7_scale, g_config.mode7_supersample);
}

double monotonic_seconds() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}
double (*s_now)() = monotonic_seconds;

// Far enough in the past that the first request passes the half-second limit.
double s_last_screenshot_request = -1e300;

// Environment-driven diagnostics, read on first use.
struct PresentDiagnostics {
  bool read = false;
  const char* screenshot = nullptr;
  unsigned long screenshot_frame = 1;
  bool screenshot_done = false;
  const char* dir = nullptr;
  const char* log_path = nullptr;
  unsigned long from = 0, to = ~0ul;
  FILE* log = nullptr;
  uint32_t present_index = 0;
};
PresentDiagnostics s_diag;

// Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Text that does not start with a
// number gives the fallback, and anything after the number is ignored.
unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = HostGetenv(name);
  if (!v) return fallback;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 0);
  return end == v ? fallback : n;
}

void read_diagnostics() {
  s_diag.read = true;
  s_diag.screenshot = HostGetenv("SCREENSHOT");
  s_diag.screenshot_frame = env_number("SCREENSHOT_FRAME", 1);
  s_diag.dir = HostGetenv("SCREENSHOT_DIR");
  s_diag.log_path = HostGetenv("PRESENT_LOG");
  s_diag.from = env_number("SCREENSHOT_FROM", 0);
  s_diag.to = env_number("SCREENSHOT_TO", ~0ul);
}

void present_diagnostics(const uint32_t* frame, int pitch, int width, int height) {
  if (!s_diag.read) read_diagnostics();
  // The test is >= so that a frame number that is never presented still leads to a screenshot at
  // the next one.
  if (s_diag.screenshot && !s_diag.screenshot_done && g_present_frame >= s_diag.screenshot_frame) {
    // Marked before writing, so a failed write is not tried again on every present.
    s_diag.screenshot_done = true;
    WritePpm(s_diag.screenshot, frame, pitch, width, height, g_present_frame, 1);
  }
  if ((!s_diag.dir && !s_diag.log_path) || g_present_frame < s_diag.from || g_present_frame > s_diag.to) return;
  if (!s_diag.log) {
    char path[1100];
    if (s_diag.log_path)
      snprintf(path, sizeof path, "%s", s_diag.log_path);
    else
      snprintf(path, sizeof path, "%s/presents.csv", s_diag.dir);
    s_diag.log = std::fopen(path, "w");
    if (!s_diag.log) {
      s_diag.dir = s_diag.log_path = nullptr;  // switches itself off
      return;
    }
    std::fputs("present,frame,alpha,crc32,luma\n", s_diag.log);
  }
  uint32_t crc = 0;
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(frame) + size_t(y) * pitch);
    // Row by row over the visible pixels, so padding in the pitch does not change the checksum.
    crc = crc32_update(crc, row, size_t(width) * 4);
    for (int x = 0; x < width; ++x) {
      uint32_t p = row[x];
      sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    }
  }
  // Plain mean of the three colour channels, from 0 for black to 255 for white, without weighting.
  double luma = double(sum) / (double(width) * 3.0 * double(height));
  std::fprintf(s_diag.log, "%u,%u,%.4f,%08x,%.3f\n", s_diag.present_index, g_present_frame, g_present_alpha, crc, luma);
  std::fflush(s_diag.log);
  if (s_diag.dir) {
    char path[1100];
    snprintf(path, sizeof path, "%s/present_%06u.ppm", s_diag.dir, s_diag.present_index);
    WritePpm(path, frame, pitch, width, height, g_present_frame, 0);
  }
  // Counts logged presents only, so the number in a picture's name matches the first column of its
  // log line.
  ++s_diag.present_index;
}

// The PPU's rows of the current frame into `dst`: the plain copy when the
// PPU drew whole packed rows, else each row it drew at its own pitch with the
// columns it did not draw cleared, so nothing past its buffer is ever read.
void copy_ppu_rows(uint8_t* dst, int pitch, int width, int height) {
  if (s_ppu_pitch == width * 4) {
    RtlWidescreenPresent(dst, pitch, g_my_pixels, width, height);
    return;
  }
  // A 300-pixel frame from a PPU without widescreen has a 1024-byte pitch: 256 columns are copied
  // and the other 44 become opaque black.
  int columns = width < s_ppu_columns ? width : s_ppu_columns;
  for (int y = 0; y < height; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(pitch));
    const uint32_t* in = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(g_my_pixels) +
                                                           size_t(y) * size_t(s_ppu_pitch));
    std::memcpy(out, in, size_t(columns) * 4);
    for (int x = columns; x < width; ++x) out[x] = 0xFF000000u;
  }
  // The frame dumps of the copy, from the tight copy just made.
  if (pitch == width * 4) RtlWidescreenPresent(nullptr, 0, reinterpret_cast<const uint32_t*>(dst), width, height);
}

// When the hook returns false the PPU rows overwrite the whole target, so whatever it had drawn by
// then does not show.
void compose(uint8_t* target, int pitch, int width, int height) {
  g_custom_frame = false;
  if (g_game && g_game->draw_frame &&
      g_game->draw_frame(reinterpret_cast<uint32_t*>(target), pitch, g_my_pixels, width, height, g_present_alpha)) {
    g_custom_frame = true;
    return;
  }
  copy_ppu_rows(target, pitch, width, height);
}

// The HD frame's overlay rows, when its size is the frame's; false turns the
// HD overlay off for this frame.
bool take_hd_overlay(const SnesHdFrame* hd, int width, int height) {
  SnesHdView view;
  if (!hd || !SnesHdFrameView(hd, &view) || int(view.width) != width || int(view.line_count) != height) return false;
  size_t need = size_t(width) * size_t(height);
  // On a failed realloc the old buffer and its capacity stay valid, and this frame goes without
  // the HD overlay.
  if (g_hd_osd_capacity < need) {
    void* grown = std::realloc(g_hd_osd, need * 4);
    if (!grown) return false;
    g_hd_osd = static_cast<uint32_t*>(grown);
    g_hd_osd_capacity = need;
  }
  for (int r = 0; r < height; ++r)
    std::memcpy(g_hd_osd + size_t(r) * width, view.lines[r].overlay, size_t(width) * 4);
  return true;
}

// A draw hook that composed the frame itself: what it drew over the PPU's
// picture (menus, dialogs, bars) goes into the HD overlay, so it stays over
// the HD plane instead of being drawn over by it.
void carry_drawn_pixels(const SnesHdFrame* hd, const uint8_t* composed, int pitch, int width, int height) {
  SnesHdView view;
  if (!SnesHdFrameView(hd, &view)) return;
  for (int r = 0; r < height; ++r) {
    const uint32_t* drawn = reinterpret_cast<const uint32_t*>(composed + size_t(r) * size_t(pitch));
    const uint32_t* ppu = view.lines[r].native;
    uint32_t* over = g_hd_osd + size_t(r) * size_t(width);
    // Only colour is compared: 0x00FF0000 and 0xFFFF0000 count as equal. Changed pixels go in
    // fully opaque, and the others keep what the overlay already had.
    for (int x = 0; x < width; ++x)
      if ((drawn[x] ^ ppu[x]) & 0xFFFFFFu) over[x] = drawn[x] | 0xFF000000u;
  }
}

void append_timing_entry(double now) {
  HostFrameTimingLog* log = g_frame_timing_log;
  // A full log drops later entries rather than overwriting earlier ones.
  if (!log || !log->entries || log->count >= log->capacity) return;
  HostFrameTimingEntry& e = log->entries[log->count++];
  e.present_frame = g_present_frame;
  e.seconds = now;
  e.frame_periods = RtlLastFramePeriods();
  for (int i = 0; i < kHostTimingPhases; ++i) {
    // Stores the growth since the previous entry: a total going from 1.200 to 1.204 s records
    // 0.004. Time added between two presents therefore lands in the later entry.
    e.phase_growth[i] = g_timings[i].total_seconds - log->last_totals[i];
    log->last_totals[i] = g_timings[i].total_seconds;
  }
}

}  // namespace

double HostNowSeconds() { return s_now(); }

void HostPresentResetForTest() {
  // The log is closed first because the assignment below drops its pointer. That also clears the
  // read flag, so the next present reads the environment again. A clock set for a test stays in
  // place.
  if (s_diag.log) std::fclose(s_diag.log);
  s_diag = PresentDiagnostics();
  s_last_screenshot_request = -1e300;
  vantra_frame_blend_destroy(g_blend);
  g_blend = nullptr;
  g_blend_frame = 0;
  g_present_frame = 0;
}
void HostPresentSetClockForTest(double (*now)()) { s_now = now ? now : monotonic_seconds; }

void HostPhaseAdd(int phase, double seconds) {
  if (phase < 0 || phase >= kHostTimingPhases) return;
  HostTimingPhase& p = g_timings[phase];
  p.total_seconds += seconds;
  // The strict comparison keeps the first frame that reached the maximum.
  if (seconds > p.max_seconds) {
    p.max_seconds = seconds;
    p.max_frame = g_profile_frame;
  }
  ++p.count;
}

// The game's fixed size comes first, then its frame_size hook may change it for the drawable, and
// the limits are checked last so that they hold for the hook's answer too.
void HostFrameSizeFor(int drawable_width, int drawable_height, int* width, int* height) {
  const bool wide_ppu = g_game && g_game->ppu_widescreen;
  int w = g_game && g_game->frame_width > 0 ? g_game->frame_width : 256;
  int h = g_game && g_game->frame_height > 0 ? g_game->frame_height : 224;
  if (g_game && g_game->frame_size) g_game->frame_size(drawable_width, drawable_height, &w, &h);
  // A value out of range is replaced by the default, not clamped: a width of 900 on a widescreen
  // PPU becomes 256.
  if (w < 1 || w > (wide_ppu ? 800 : 2048)) w = 256;
  if (h < 1 || h > 240) h = 224;
  *width = w;
  *height = h;
}

// Runs for simulation captures and again for each present, so a resized window takes effect at the
// next of either.
void PreparePpuFrame() {
  int dw = 0, dh = 0;
  if (!(g_renderer_funcs.GetOutputSize && g_renderer_funcs.GetOutputSize(&dw, &dh) && dw > 0 && dh > 0)) {
    dw = dh = 0;
    if (g_window) SDL_GetWindowSize(g_window, &dw, &dh);
  }
  if (dw > 0 && dh > 0) {
    s_last_drawable_w = dw;
    s_last_drawable_h = dh;
  } else {
    dw = s_last_drawable_w;
    dh = s_last_drawable_h;
  }
  bool wide_ppu = g_game && g_game->ppu_widescreen;
  int width = 256, height = 224;
  HostFrameSizeFor(dw, dh, &width, &height);
  g_snes_width = width;
  g_snes_height = height;

  // A widescreen PPU draws rows the frame's width apart; narrower than the
  // console's 256 columns it draws them as without widescreen.
  int extra = wide_ppu && width > 256 ? (width - 256) / 2 : 0;
  // A 352-pixel frame gets 48 extra columns on each side, and 256 + 2 * 48 gives the 352 columns
  // again.
  g_widescreen_extra = extra;
  g_widescreen_active = extra != 0;
  s_ppu_pitch = wide_ppu && width >= 256 ? width * 4 : 1024;
  s_ppu_columns = 256 + 2 * extra;

  // Bit 3 lifts the sprite limits and bit 0 selects the new renderer.
  g_ppu_render_flags = (g_config.no_sprite_limits ? 1u << 3 : 0u) | (g_config.new_renderer ? 1u : 0u);
  g_new_ppu = g_ppu_render_flags & 1;
  if (g_ppu) {
    // Widescreen sets bit 0 for the PPU even when the setting is off; g_ppu_render_flags keeps the
    // setting's own value.
    PpuBeginDrawing(g_ppu, g_my_pixels, s_ppu_pitch, g_ppu_render_flags | (g_widescreen_active ? 1u : 0u));
    PpuSetExtraSpace(g_ppu, extra);
  }

  // A game with its own custom_frame hook supplies the HD frame itself, so nothing is captured for
  // it.
  if (hd_mode7_on() && !(g_game && g_game->custom_frame) && g_config.output_method == kOutputMethodOpenGL) {
    // Created once and then kept. If creation fails, the next frame tries again.
    if (!g_hd_capture) g_hd_capture = SnesHdCaptureCreate();
    if (g_hd_capture) {
      SnesHdCaptureSetSampling(g_hd_capture, g_config.mode7_supersample);
      SnesHdCaptureBind(g_hd_capture, g_ppu, height);
    }
  } else if (g_hd_capture) {
    // Unbinds the capture from the PPU but keeps the object for when HD comes back.
    SnesHdCaptureBind(g_hd_capture, nullptr, 0);
  }
}

// The buffer and pitch must be set before the game draws, and the captured hooks run last because
// they receive the finished pixels.
void CaptureSimulationFrame(uint32_t frame) {
  PreparePpuFrame();
  if (g_game && g_game->begin_sim_frame) g_game->begin_sim_frame(frame);
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  if (g_game && g_game->on_frame_captured) g_game->on_frame_captured(g_my_pixels, frame);
  if (g_game && g_game->on_frame_captured_2) g_game->on_frame_captured_2(g_my_pixels, frame);
}

// A capture is numbered one past the counter. Without capture the PPU frame is only drawn, with
// the size and buffer already in place and none of the game's frame hooks called.
void RunaheadCapture(void* frame_counter, int capture) {
  if (capture) {
    CaptureSimulationFrame(*static_cast<uint32_t*>(frame_counter) + 1);
  } else if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) {
    g_rtl_game_info->draw_ppu_frame();
  }
}

// Writes g_snes_height rows of g_snes_width pixels, so dst must hold that many at the given pitch.
// The size comes from the last PreparePpuFrame.
void RtlDrawPpuFrame(uint8_t* dst, int pitch) {
  if (!dst) return;
  compose(dst, pitch, g_snes_width, g_snes_height);
}

// Works only through the game's draw hook. The capacity counts pixels and the rows are packed; on
// 0 the output sizes are left untouched.
int ComposeStateThumbnail(uint32_t* dst, size_t capacity_pixels, int* out_width, int* out_height) {
  int w = g_snes_width, h = g_snes_height;
  if (!dst || !g_game || !g_game->draw_frame || capacity_pixels < size_t(w) * size_t(h)) return 0;
  if (!g_game->draw_frame(dst, w * 4, g_my_pixels, w, h, 1.0)) return 0;
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
  return 1;
}

void DrawPpuFrameWithPerf() {
  double t0 = g_host_profiling ? HostNowSeconds() : 0;
  PreparePpuFrame();
  const int width = g_snes_width, height = g_snes_height;
  uint8_t* pixels = nullptr;
  int pitch = 0;
  if (g_renderer_funcs.BeginDraw) g_renderer_funcs.BeginDraw(width, height, &pixels, &pitch);
  double t1 = g_host_profiling ? HostNowSeconds() : 0;
  if (g_host_profiling) HostPhaseAdd(2, t1 - t0);
  // Without a buffer there is nothing to compose, but EndDraw is still called to match BeginDraw.
  if (!pixels) {
    if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
    return;
  }

  const size_t bytes = size_t(width) * size_t(height) * 4;
  const bool blend = g_config.frame_blend && g_blend && bytes <= kFrameBlendMaxBytes;
  // Frames that fit are composed straight into the frozen copy (tight rows),
  // which is then the last composed frame without a copy of its own.
  const bool staged = bytes <= kFrameStageBytes;
  // A frame too large for the stage is composed directly in the renderer's buffer, at the
  // renderer's pitch.
  uint8_t* composed = staged ? reinterpret_cast<uint8_t*>(g_frozen_frame) : pixels;
  const int composed_pitch = staged ? width * 4 : pitch;

  compose(composed, composed_pitch, width, height);
  if (blend) {
    uint32_t* frame = reinterpret_cast<uint32_t*>(composed);
    // A repeated present of the same frame takes the holding call and leaves g_blend_frame alone;
    // only a new frame goes through the normal blend.
    if (g_blend_frame == g_present_frame) {
      vantra_frame_blend_apply_holding(g_blend, frame, width, height, composed_pitch);
    } else {
      vantra_frame_blend_apply(g_blend, frame, width, height, composed_pitch);
      g_blend_frame = g_present_frame;
    }
  }
  if (staged) {
    g_frozen_w = width;
    g_frozen_h = height;
  }

  const SnesHdFrame* hd = nullptr;
  g_hd_osd_active = false;
  // Frame blending rules HD out. If the draw hook made the picture and there is no custom_frame
  // hook, hd stays null and take_hd_overlay refuses it.
  if (hd_mode7_on() && !g_config.frame_blend) {
    if (g_game && g_game->custom_frame)
      hd = g_game->custom_frame();
    else if (!g_custom_frame)
      hd = SnesHdCaptureFrame(g_hd_capture);
    g_hd_osd_active = take_hd_overlay(hd, width, height);
    if (g_hd_osd_active && g_custom_frame) carry_drawn_pixels(hd, composed, composed_pitch, width, height);
  }
  // The flash guard softens flashes of native composed frames (an HD
  // mode-7 frame is drawn by the GPU, past its reach).
  if (!g_hd_osd_active) {
    // A load or reset since the last guarded frame (a hotkey or a script may
    // bring one just before this frame ran): what it saw is not this frame's
    // past.
    static uint64_t guarded_generation = RtlStateGeneration();
    // The static starts at the current generation, so the first guarded frame causes no reset. A
    // load during HD frames is noticed at the next guarded one.
    if (RtlStateGeneration() != guarded_generation) {
      guarded_generation = RtlStateGeneration();
      HostRuntimeOverlay().guard_reset();
    }
    HostRuntimeOverlay().guard(reinterpret_cast<uint32_t*>(composed), width, height, composed_pitch);
  }
  // The on-screen display goes over a copy, so the frozen frame stays
  // without it.
  uint8_t* target = composed;
  int target_pitch = composed_pitch;
  // A staged frame has packed rows, so target_pitch fits g_frame_stage as well.
  if (staged && snes_osd_needs_present()) {
    std::memcpy(g_frame_stage, composed, bytes);
    target = reinterpret_cast<uint8_t*>(g_frame_stage);
  }
  uint32_t* frame = reinterpret_cast<uint32_t*>(target);
  // Has to run while g_hd_osd_active is still set, or HdOsdRect would ignore its drawing, and
  // before the overlay is handed over below.
  ComposeOsd(frame, target_pitch, width, height, 2, g_game && g_game->hint_rows ? g_game->hint_rows() : 0);
  if (g_config.output_method == kOutputMethodOpenGL && g_hd_osd_active)
    zovororovu_opengl_set_hd(hd, g_hd_osd, width * 4);
  g_hd_osd_active = false;

  uint32_t dump_frame = snes_frame_counter > 0 ? uint32_t(snes_frame_counter - 1) : 0;
  FrameDump_Present(dump_frame, target, target_pitch, width, height);
  FrameDump_Ppu(dump_frame, g_ppu);
  present_diagnostics(frame, target_pitch, width, height);

  // When the renderer takes the frame directly, the copy into its buffer is skipped. An unstaged
  // frame is already there.
  if (staged && !(g_renderer_funcs.TakeFrame &&
                  g_renderer_funcs.TakeFrame(reinterpret_cast<const uint32_t*>(target), target_pitch))) {
    if (pitch == width * 4) {
      std::memcpy(pixels, target, bytes);
    } else {
      for (int y = 0; y < height; ++y)
        std::memcpy(pixels + size_t(y) * pitch, target + size_t(y) * target_pitch, size_t(width) * 4);
    }
  }
  double t2 = g_host_profiling ? HostNowSeconds() : 0;
  if (g_host_profiling) HostPhaseAdd(3, t2 - t1);
  if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
  // Read even without profiling, because the timing log stamps its entries with it.
  double t3 = HostNowSeconds();
  if (g_host_profiling) HostPhaseAdd(4, t3 - t2);
  append_timing_entry(t3);
}

// Zeroing the capacity makes the next HD frame allocate a new buffer.
void HostPresentFreeHdOsd() {
  std::free(g_hd_osd);
  g_hd_osd = nullptr;
  g_hd_osd_capacity = 0;
  g_hd_osd_active = false;
}

void FrameBlendConfigure() {
  // The blender outlives a switch-off and is reused later. If it cannot be created, the setting is
  // turned off and presenting goes on without it.
  if (g_config.frame_blend && !g_blend) {
    g_blend = vantra_frame_blend_create();
    if (!g_blend) {
      printf("[video] frame blending unavailable (out of memory)\n");
      g_config.frame_blend = false;
    }
  }
  // Every configure starts from an empty history, so no older picture mixes into the next frame.
  if (g_blend) vantra_frame_blend_reset(g_blend);
  g_blend_frame = 0;
  if (g_config.frame_blend) host_report_breadcrumb("frame blending on ([Graphics] FrameBlend)");
}

void RequestScreenshot() {
  double now = HostNowSeconds();
  if (now - s_last_screenshot_request < 0.5) return;
  // Refused requests do not move this time, so holding the key still gives a screenshot every half
  // second. The message for other output methods is limited in the same way.
  s_last_screenshot_request = now;
  if (g_config.output_method == kOutputMethodOpenGL)
    OpenGLRenderer_RequestScreenshot();
  else
    printf("Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
}

bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, int log) {
  if (!path || !pixels || width <= 0 || height <= 0 || pitch < width * 4) return false;
  // Two ten-digit sizes with the fixed text need 29 characters, so the header always fits.
  char header[48];
  int n = snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
  size_t size = size_t(n) + size_t(width) * size_t(height) * 3;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size));
  if (!data) return false;
  std::memcpy(data, header, size_t(n));
  uint8_t* out = data + n;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    for (int x = 0; x < width; ++x) {
      *out++ = uint8_t(row[x] >> 16);
      *out++ = uint8_t(row[x] >> 8);
      *out++ = uint8_t(row[x]);
    }
  }
  // The picture is built whole in memory and written in one atomic step, so a failure does not
  // leave half a picture under the name.
  bool ok = WriteFileAtomic(path, data, size);
  std::free(data);
  if (!ok) {
    host_report_breadcrumb("screenshot: cannot open %s", path);
    return false;
  }
  if (log) host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  return true;
}

// Scales the image to the rectangle by nearest pixel and blends it over the HD overlay. Parts
// outside the frame are skipped; frame_width must be the width the overlay was taken with, as it
// is also the row stride.
void HdOsdRect(const uint32_t* image, int image_width, int image_height, int x, int y, int rect_width,
               int rect_height, int frame_width, int frame_height) {
  if (!g_hd_osd_active || !g_hd_osd || !image || image_width <= 0 || image_height <= 0 || rect_width <= 0 ||
      rect_height <= 0)
    return;
  for (int i = 0; i < rect_height; ++i) {
    int fy = y + i;
    if (fy < 0 || fy >= frame_height) continue;
    // With 8 image rows in a 16-row rectangle, row 5 reads image row 2. The 64-bit product keeps
    // large sizes from overflowing.
    const uint32_t* src_row = image + size_t(int64_t(i) * image_height / rect_height) * size_t(image_width);
    uint32_t* dst_row = g_hd_osd + size_t(fy) * size_t(frame_width);
    for (int k = 0; k < rect_width; ++k) {
      int fx = x + k;
      if (fx < 0 || fx >= frame_width) continue;
      uint32_t s = src_row[int64_t(k) * image_width / rect_width];
      uint32_t d = dst_row[fx];
      uint32_t a = s >> 24;
      // The source covers and the old alpha fills the rest: 128 over 255 stays 255, and 128 over 0
      // gives 128.
      uint32_t out = (a + ((d >> 24) * (255 - a)) / 255) << 24;
      for (int shift = 0; shift < 24; shift += 8) {
        uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        // With alpha 128, a source of 200 over 100 gives (100 * 127 + 200 * 128) / 255 = 150.
        out |= ((dc * (255 - a) + sc * a) / 255) << shift;
      }
      dst_row[fx] = out;
    }
  }
}
