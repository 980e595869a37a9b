/*
 * Holds one shared state, s_osd, which callers change by noting frames, volume or messages, and
 * which becomes pixels only when an image is asked for. Changes mark the text or the gauge dirty,
 * so an unchanged image is handed out again without drawing. Timed items carry an expiry on the
 * millisecond clock; nothing runs by itself, and the next query drops what has run out. When an
 * item goes away, needs_clear asks for one more present without it, until snes_osd_present_done or
 * snes_osd_draw_sdl takes the request back.
 */
#include "runtime/snes_osd.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "runtime/snes_overlay_draw.h"

namespace {

constexpr int kHistory = 64;
constexpr int kLineChars = 63;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kTextBackground = 0xFF202020u;

uint32_t sdl_ticks() { return SDL_GetTicks(); }
uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }

struct Osd {
  SnesOsdTicksFn ticks = sdl_ticks;
  SnesOsdCounterFn counter = sdl_counter;
  SnesOsdCounterFn frequency = sdl_frequency;

  float history[kHistory] = {};
  int position = 0;
  bool filled = false;
  // The sum of history divided by 64, even while some entries are still zero; snes_osd_fps
  // corrects for that.
  float average = 0;
  // Counter value of the last noted frame; 0 means there is none to measure from.
  uint64_t previous = 0;

  char status[kLineChars + 1] = {};
  bool status_active = false;
  bool fps_visible = false;
  bool turbo = false;

  char message[(kLineChars + 1) * kSnesOsdMessageLines] = {};
  bool message_active = false;
  uint32_t message_expiry = 0;

  // Outside 0..100, so the first volume noted counts as a change.
  int volume = -1;
  bool volume_active = false;
  bool volume_dirty = true;
  uint32_t volume_expiry = 0;

  uint32_t text[kSnesOsdTextMaxWidth * kSnesOsdTextMaxHeight] = {};
  int text_width = 0, text_height = 0;
  bool text_dirty = true;
  uint32_t gauge[kSnesOsdVolumeWidth * kSnesOsdVolumeHeight] = {};

  bool needs_clear = false;

  SDL_Texture* texture = nullptr;
  int texture_width = 0, texture_height = 0;
  SDL_Renderer* texture_renderer = nullptr;
};

Osd s_osd;

// The signed difference keeps this right when the 32-bit tick count wraps: expiry 0xFFFFFFFB and
// now 5 differ by 10, so it has passed. It holds while the two are less than 2^31 ms (about 24
// days) apart.
bool passed(uint32_t now, uint32_t expiry) { return int32_t(now - expiry) >= 0; }

void drop_expired() {
  uint32_t now = s_osd.ticks();
  if (s_osd.message_active && passed(now, s_osd.message_expiry)) {
    s_osd.message_active = false;
    s_osd.message[0] = 0;
    s_osd.needs_clear = true;
    s_osd.text_dirty = true;
  }
  if (s_osd.volume_active && passed(now, s_osd.volume_expiry)) {
    s_osd.volume_active = false;
    s_osd.needs_clear = true;
  }
}

void rebuild_status() {
  char line[kLineChars + 1];
  if (s_osd.fps_visible)
    std::snprintf(line, sizeof line, s_osd.turbo ? "%d FPS  TURBO" : "%d FPS", int(snes_osd_fps() + 0.5f));
  else
    std::snprintf(line, sizeof line, "%s", s_osd.turbo ? "TURBO" : "");
  // The meter calls this on every sample while shown; an unchanged line must not mark the text
  // dirty, or the image would be redrawn each frame.
  if (std::strcmp(line, s_osd.status) == 0) return;
  std::memcpy(s_osd.status, line, sizeof line);
  bool was = s_osd.status_active;
  s_osd.status_active = line[0] != 0;
  if (was && !s_osd.status_active) s_osd.needs_clear = true;
  s_osd.text_dirty = true;
}

void reset_meter() {
  std::memset(s_osd.history, 0, sizeof s_osd.history);
  s_osd.position = 0;
  s_osd.filled = false;
  s_osd.average = 0;
  s_osd.previous = 0;
}

// Stops at '\n' as well as at the end, because message lines are pointers into one string and have
// no terminator of their own.
void draw_line(int x, int y, const char* text) {
  for (int i = 0; text[i] && text[i] != '\n' && i < 64; ++i)
    snes_ovl_draw_glyph(s_osd.text, s_osd.text_width, s_osd.text_height, x + 16 * i, y,
                        snes_ovl_font8x8_glyph(static_cast<unsigned char>(text[i])), kWhite, 2);
}

// The length of a line that ends at '\n' or at the text's end.
size_t line_length(const char* line) { return std::strcspn(line, "\n"); }

// The text image as it should be shown now; false when there is none.
bool build_text() {
  drop_expired();
  const char* lines[1 + kSnesOsdMessageLines];
  int n = 0;
  if (s_osd.status_active) lines[n++] = s_osd.status;
  if (s_osd.message_active)
    for (const char* line = s_osd.message; line && n < 1 + kSnesOsdMessageLines;) {
      lines[n++] = line;
      line = std::strchr(line, '\n');
      if (line) ++line;
    }
  if (n == 0) return false;
  // Tested only after expiry and the line count, so a clean image is never reported for text that
  // has gone away.
  if (!s_osd.text_dirty) return true;
  size_t longest = 0;
  for (int i = 0; i < n; ++i) longest = std::max(longest, line_length(lines[i]));
  // 64 characters give 16 * 64 + 8 = 1032 pixels, exactly kSnesOsdTextMaxWidth; a longer line
  // would overrun the buffer.
  if (longest > 64) longest = 64;
  s_osd.text_width = int(16 * longest + 8);
  s_osd.text_height = 6 + 18 * n;
  // Rows are packed at the current text_width, not at the maximum, so a change of width moves
  // every row and the whole image is filled anew.
  std::fill(s_osd.text, s_osd.text + s_osd.text_width * s_osd.text_height, kTextBackground);
  for (int i = 0; i < n; ++i) draw_line(4, 4 + 18 * i, lines[i]);
  s_osd.text_dirty = false;
  return true;
}

void draw_gauge() {
  uint32_t* g = s_osd.gauge;
  const int w = kSnesOsdVolumeWidth, h = kSnesOsdVolumeHeight;
  std::fill(g, g + w * h, 0xC0202020u);
  snes_ovl_fill_rect(g, w, h, 22, 4, 16, 128, 0xFF505050u);
  int p = s_osd.volume;
  if (p > 0) {
    // Rounded to 64 steps of two pixels: 50% gives 3250 / 100 = 32, a bar of 64 pixels from row 68
    // down to 132. 1% still gives one step, so only 0 shows an empty bar.
    int level = (p * 64 + 50) / 100;
    snes_ovl_fill_rect(g, w, h, 22, 132 - 2 * level, 16, 2 * level, kWhite);
  }
  // Marks on both sides of the bar at 75, 50 and 25 percent of its 128 rows.
  for (int row : {36, 68, 100}) {
    snes_ovl_fill_rect(g, w, h, 20, row, 2, 2, 0xFFC0C0C0u);
    snes_ovl_fill_rect(g, w, h, 38, row, 2, 2, 0xFFC0C0C0u);
  }
  char label[8];
  int len = std::snprintf(label, sizeof label, "%d%%", p);
  // Half of the left margin that centres the label in 60 pixels. "50%" starts at x = 6; "100%" is
  // 64 pixels wide and starts at -2, its outer columns clipped by the glyph drawing.
  int half = 30 - 8 * len;
  half = half >= 0 ? half / 2 : -((-half + 1) / 2);  // rounded down
  for (int i = 0; label[i]; ++i)
    snes_ovl_draw_glyph(g, w, h, 2 * half + 16 * i, 138, snes_ovl_font8x8_glyph(static_cast<unsigned char>(label[i])),
                        kWhite, 2);
  s_osd.volume_dirty = false;
}

void set_message(int duration_ms) {
  s_osd.message_active = true;
  s_osd.message_expiry = s_osd.ticks() + uint32_t(duration_ms > 0 ? duration_ms : kSnesOsdDefaultMs);
  s_osd.text_dirty = true;
}

// The length of the text at `p` up to its next tab (a line's hard end).
size_t segment_length(const char* p) { return std::strcspn(p, "\t"); }

// Whether anything but blanks follows the line that ends at `end`.
bool more_after(const char* end) { return end[std::strspn(end, " \t\n")] != 0; }

// The next line of `text` from *at: at most `room` characters up to the next
// tab, broken after the last blank that lets it fit (or cut where no blank
// does); *at moves past it and the blanks and tabs after it.
size_t take_line(const char* text, size_t* at, size_t room, char* out) {
  const char* p = text + *at;
  size_t n = segment_length(p);
  if (n > room) {
    n = room;
    // Starts at p[room], the character just past the line, so a word that ends exactly at the
    // limit stays whole. Index 0 is not tried: a line is then never empty and the caller always
    // moves forward.
    for (size_t k = room; k > 0; --k)
      if (p[k] == ' ' || p[k] == '\n') {
        n = k;
        break;
      }
  }
  // A '\n' in the caller's text counts as a blank, since in the stored message it separates lines.
  for (size_t k = 0; k < n; ++k) out[k] = p[k] == '\n' ? ' ' : p[k];
  *at += n;
  *at += std::strspn(text + *at, " \t\n");
  return n;
}

// Every message is broken into lines that fit the narrowest picture: a
// longer line would be cut at its edge.
void push_for(const char* text, int duration_ms) {
  if (!text || !*text) return;
  size_t at = std::strspn(text, " \t\n"), used = 0;
  char* out = s_osd.message;
  // At most three lines of 31 characters, two separators and the terminator are written, 96 bytes
  // of the 192 in message.
  for (int line = 0; line < kSnesOsdMessageLines && text[at]; ++line) {
    if (line) out[used++] = '\n';
    const bool last = line == kSnesOsdMessageLines - 1;
    const size_t fit = kSnesOsdFitChars;
    const size_t segment = segment_length(text + at);
    // The last line gives up three characters for the dots, 28 + 3 = 31, when its segment is too
    // long or when text follows after a tab.
    if (last && (segment > fit || more_after(text + at + segment))) {
      used += take_line(text, &at, fit - 3, out + used);
      std::memcpy(out + used, "...", 3);
      used += 3;
    } else {
      used += take_line(text, &at, fit, out + used);
    }
  }
  out[used] = 0;
  if (used) set_message(duration_ms);
}

}  // namespace

void snes_osd_note_frame() {
  uint64_t now = s_osd.counter();
  uint64_t frequency = s_osd.frequency();
  // The first frame after a reset only sets the starting point, and an unmoved counter would
  // divide by zero below.
  if (frequency == 0 || s_osd.previous == 0 || now == s_osd.previous) {
    s_osd.previous = now;
    return;
  }
  float rate = float(double(frequency) / double(now - s_osd.previous));
  // Swaps the oldest sample for the new one in the running mean, without adding up all 64 again.
  s_osd.average += (rate - s_osd.history[s_osd.position]) / kHistory;
  s_osd.history[s_osd.position] = rate;
  s_osd.position = (s_osd.position + 1) % kHistory;
  if (s_osd.position == 0) s_osd.filled = true;
  // Comes after position and filled are updated, since rebuild_status reads the rate through
  // snes_osd_fps.
  if (s_osd.fps_visible) rebuild_status();
  s_osd.previous = now;
}

float snes_osd_fps() {
  if (s_osd.filled) return s_osd.average;
  if (s_osd.position == 0) return 0;
  // Scales the mean to the samples taken: four frames at 60 give an average of 240 / 64 = 3.75,
  // and 3.75 * 64 / 4 = 60.
  return s_osd.average * kHistory / s_osd.position;
}

void snes_osd_toggle_fps() { snes_osd_set_fps_visible(!s_osd.fps_visible); }

void snes_osd_set_fps_visible(bool visible) {
  // Must precede rebuild_status, so that the line starts at "0 FPS" and not at an old rate.
  if (visible) reset_meter();
  s_osd.fps_visible = visible;
  rebuild_status();
}

bool snes_osd_fps_visible() { return s_osd.fps_visible; }

void snes_osd_set_turbo(bool on) {
  s_osd.turbo = on;
  rebuild_status();
}

bool snes_osd_turbo() { return s_osd.turbo; }

void snes_osd_push(const char* text, int duration_ms) { push_for(text, duration_ms); }

const char* snes_osd_message() { return s_osd.message_active ? s_osd.message : ""; }

void snes_osd_push_slot_saved(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "Slot %d saved", n);
  push_for(text, kSnesOsdDefaultMs);
}

void snes_osd_push_slot_loaded(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "Slot %d loaded", n);
  push_for(text, kSnesOsdDefaultMs);
}

void snes_osd_push_slot_empty(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "Slot %d empty", n);
  push_for(text, kSnesOsdDefaultMs);
}

void snes_osd_push_slot_load_failed(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "Slot %d load failed", n);
  push_for(text, kSnesOsdDefaultMs);
}

void snes_osd_push_slot_save_failed(int n, const char* why) {
  char text[(kLineChars + 1) * kSnesOsdMessageLines];
  if (why && *why)
    std::snprintf(text, sizeof text, "Slot %d save failed: %s", n, why);
  else
    std::snprintf(text, sizeof text, "Slot %d save failed", n);
  push_for(text, kSnesOsdDefaultMs);
}

void snes_osd_note_volume(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Noting the same volume again only extends its time; the gauge is not redrawn.
  if (percent != s_osd.volume) s_osd.volume_dirty = true;
  s_osd.volume = percent;
  s_osd.volume_active = true;
  s_osd.volume_expiry = s_osd.ticks() + kSnesOsdVolumeMs;
}

bool snes_osd_needs_present() {
  // Expiry runs first, so the call that finds the last item gone already returns true for the
  // clearing present.
  drop_expired();
  if (s_osd.message_active || s_osd.status_active || s_osd.volume_active) return true;
  return s_osd.needs_clear;
}

int snes_osd_image(const uint32_t** pixels, int* width, int* height) {
  bool shown = build_text();
  if (pixels) *pixels = shown ? s_osd.text : nullptr;
  if (width) *width = shown ? s_osd.text_width : 0;
  if (height) *height = shown ? s_osd.text_height : 0;
  return shown ? 1 : 0;
}

int snes_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  drop_expired();
  bool shown = s_osd.volume_active;
  if (shown && s_osd.volume_dirty) draw_gauge();
  if (pixels) *pixels = shown ? s_osd.gauge : nullptr;
  if (width) *width = shown ? kSnesOsdVolumeWidth : 0;
  if (height) *height = shown ? kSnesOsdVolumeHeight : 0;
  return shown ? 1 : 0;
}

void snes_osd_present_done() { s_osd.needs_clear = false; }

void snes_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  if (!build_text()) {
    s_osd.needs_clear = false;
    return;
  }
  int w = s_osd.text_width, h = s_osd.text_height;
  // A streaming texture has a fixed size and belongs to one renderer, so a change of either needs
  // a new one.
  if (!s_osd.texture || s_osd.texture_width != w || s_osd.texture_height != h ||
      s_osd.texture_renderer != renderer) {
    if (s_osd.texture) SDL_DestroyTexture(s_osd.texture);
    s_osd.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    s_osd.texture_renderer = renderer;
    s_osd.texture_width = w;
    s_osd.texture_height = h;
    // The texture stays null here, so the next call tries to create it again.
    if (!s_osd.texture) return;
    SDL_SetTextureBlendMode(s_osd.texture, SDL_BLENDMODE_BLEND);
  }
  void* dst = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(s_osd.texture, nullptr, &dst, &pitch) != 0) return;
  // Copied row by row because the locked texture's pitch may be larger than w * 4 bytes.
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(dst) + ptrdiff_t(y) * pitch, s_osd.text + ptrdiff_t(y) * w, size_t(w) * 4);
  SDL_UnlockTexture(s_osd.texture);
  SDL_Rect to = {8, 8, w, h};
  SDL_RenderCopy(renderer, s_osd.texture, nullptr, &to);
  s_osd.needs_clear = false;
}

void snes_osd_set_clock(SnesOsdTicksFn ticks_ms, SnesOsdCounterFn counter, SnesOsdCounterFn frequency) {
  s_osd.ticks = ticks_ms ? ticks_ms : sdl_ticks;
  s_osd.counter = counter ? counter : sdl_counter;
  s_osd.frequency = frequency ? frequency : sdl_frequency;
}

void snes_osd_reset_for_test() {
  // Destroyed before the state is built anew, which would lose the pointer. The clocks are carried
  // over, so a replaced clock outlives the reset.
  if (s_osd.texture) SDL_DestroyTexture(s_osd.texture);
  SnesOsdTicksFn t = s_osd.ticks;
  SnesOsdCounterFn c = s_osd.counter, f = s_osd.frequency;
  s_osd.~Osd();
  new (&s_osd) Osd();
  s_osd.ticks = t;
  s_osd.counter = c;
  s_osd.frequency = f;
}
