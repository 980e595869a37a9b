// The game's draw hook: composes every presented frame (the PPU's frame, the
// camera shift and interpolated sprites for fast displays, the mode-4 menu's
// margins, themed dialogs, the window-style preview, the CRT and bloom looks,
// kept in a cache while the same emulated frame is presented again), hides an
// idle cursor, draws the pillarbox bars, then the menu, the Debug Tools and
// the toasts, screenshots and frame dump over it.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/slide_menu_ui.h"
#include "game/zeph_hd.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_effects.h"
#include "game/zeph_frame.h"
#include "game/zeph_sprites.h"
#include "game/zeph_widescreen.h"
#include "machine/snes.h"
#include "runtime/widescreen.h"
#include "video/ppu.h"

namespace {

// The picture after CRT and bloom, packed at width pixels per row, with the values it was made
// from. All of them must match before it is reused. The capacity counts pixels.
uint32_t* s_fx_cache = nullptr;
int32_t s_fx_cache_cap = 0;
uint64_t s_fx_cache_key = 0;
uint32_t s_fx_cache_frame = 0;
uint64_t s_fx_cache_gen = 0;
const uint32_t* s_fx_cache_field = nullptr;
int s_fx_cache_w = 0, s_fx_cache_h = 0, s_fx_cache_extra = 0;
bool s_fx_cache_valid = false;

// Like the cache, this buffer is replaced only when a larger one is needed. If the allocation
// fails its capacity goes to 0, so the next frame tries again.
uint32_t* s_tight = nullptr;  // a frame of width x height when the target's rows are wider
size_t s_tight_cap = 0;
int32_t* s_crt_ex = nullptr;  // the CRT vignette's term per column
int s_crt_ex_cap = 0;

// One row of bar pixels, filled on first use. Its length is also the widest bar that can be drawn.
uint32_t s_pillarbox_bar_gfx[128];
bool s_pillarbox_bar_init = false;

// Packs the settings that shape the cached picture into one number, four bits each. A new setting
// that affects the composed picture needs its own bits here, or a change to it would keep showing
// the old cached frame.
uint64_t packed_key(bool margin_fill) {
  const ZephMenuState& m = g_zeph_menu;
  auto nib = [](int v, int shift) { return uint64_t(uint32_t(v) & 0xF) << shift; };
  uint64_t key = nib(m.crt_preset, 0) | nib(m.crt_density, 4) | nib(m.crt_opacity, 8) | nib(m.crt_thickness, 12) |
                 nib(m.crt_mask, 16) | nib(m.crt_bloom, 20) | nib(m.crt_vignette, 24) | nib(m.bloom_preset, 28) |
                 nib(m.bloom_intensity, 32) | nib(m.bloom_threshold, 36) | nib(m.bloom_radius, 40) |
                 nib(m.bloom_blend, 44) | nib(m.bloom_tint, 48);
  // Original mode ignores the theme, so a fixed value replaces it. That value equals theme 8
  // shifted into place, and bit 58 below is what keeps the two apart.
  key |= m.original_mode ? uint64_t(1) << 55 : nib(m.dialog_theme, 52);
  if (g_zeph_frame.dialog_capture_active) key |= uint64_t(1) << 56;
  if (margin_fill) key |= uint64_t(1) << 57;
  if (m.original_mode) key |= uint64_t(1) << 58;
  return key;
}

// Pitches are in pixels, not bytes. Only w pixels of each row are written, so any padding in the
// destination stays as it was.
void copy_rows(uint32_t* dst, int dst_pitch, const uint32_t* src, int src_pitch, int w, int h) {
  if (dst_pitch == w && src_pitch == w) {
    std::memcpy(dst, src, size_t(w) * size_t(h) * 4);
    return;
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + size_t(y) * size_t(dst_pitch), src + size_t(y) * size_t(src_pitch), size_t(w) * 4);
}

// BG1 continued into the widescreen margins of the mode-4 menu, fading
// toward the frame's edges.
void mode4_margin_fill(uint32_t* frame, int pitch, int width, int height, int margin, const Ppu* ppu) {
  // All 256 colours are converted once per call with the current brightness applied, which leaves
  // a table lookup per pixel.
  uint32_t palette[256];
  const int b = ppu->inidisp & 0xF;
  for (int i = 0; i < 256; ++i) {
    const uint16_t c = ppu->cgram[i];
    uint32_t argb = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
      // Multiplying by 34953 and shifting by 20 divides by 30, so this is c * b / 15 rounded to
      // nearest. For c = 20 and b = 7, (280 + 15) / 30 gives 9.
      const uint32_t v = ((uint32_t(c >> (5 * ch) & 0x1F) * 2 * uint32_t(b) + 15) * 34953u) >> 20;
      // Widens 5 bits to 8 by repeating the top bits, so 31 becomes 255. CGRAM keeps red in the
      // low bits, hence the falling shift.
      argb |= ((v << 3) | (v >> 2)) << (16 - 8 * ch);
    }
    palette[i] = argb;
  }
  const uint32_t char_base = uint32_t(ppu->bg12TileBase & 0xF) * 0x1000;
  // The margins on either side of the 256-pixel picture. With a margin of 43 and a width of 342
  // they are columns 0 to 42 and 299 to 341.
  const int segments[2][2] = {{0, std::min(margin, width)}, {margin + 256, width}};
  for (int y = 0; y < height; ++y) {
    const uint32_t L = uint32_t(ppu->bgVScroll[0] + 1 + y);
    const uint32_t row_base = (uint32_t(ppu->bgScreenBase[0] & 0xFC) << 8) | ((L * 4) & 0x3E0);
    uint32_t* out = frame + size_t(y) * size_t(pitch);
    for (const auto& seg : segments) {
      const int x0 = seg[0], x1 = seg[1];
      const int s = x1 - x0;
      if (s <= 0) continue;
      const bool left = x0 == 0;
      for (int x = x0; x < x1; ++x) {
        // To the left of the picture this can go below zero. The unsigned wrap is harmless,
        // because only the low 8 bits are used and the 32-column map repeats every 256 pixels.
        const uint32_t C = uint32_t(int(ppu->bgHScroll[0]) - margin + x);
        const uint16_t entry = ppu->vram[(((C >> 3) & 0x1F) + row_base) & 0x7FFF];
        const uint32_t tile = entry & 0x3FF;
        const uint32_t fine_y = (entry & 0x8000) ? 7 - (L & 7) : (L & 7);
        const uint32_t fine_x = (entry & 0x4000) ? 7 - (C & 7) : (C & 7);
        // An 8bpp tile takes 32 words: four groups of 8 rows, each group holding two bit planes.
        const uint32_t base = char_base + tile * 32 + fine_y;
        const int bit = 7 - int(fine_x);
        uint32_t index = 0;
        for (int pair = 0; pair < 4; ++pair) {
          const uint16_t w = ppu->vram[(base + 8 * uint32_t(pair)) & 0x7FFF];
          index |= uint32_t((w >> bit) & 1) << (2 * pair);
          index |= uint32_t((w >> (bit + 8)) & 1) << (2 * pair + 1);
        }
        const uint32_t colour = palette[index];
        // Distance from the frame's outer edge, so both margins darken outward.
        const int d = left ? x : width - 1 - x;
        int f = 256;
        double t = 2.0;
        // A one-pixel margin has no fade length to divide by. Here t is 0, which makes that pixel
        // black.
        if (s == 1) {
          t = d;
        } else {
          // The fade covers the outer quarter of the margin on a cubic curve. For s = 43, r is
          // 10.5: d = 0 gives f = 0, d = 5 gives 219, and from d = 11 on the colour is unchanged.
          const double r = (s - 1) * 0.25;
          if (r > 0) t = d / r;
        }
        if (t <= 1.0) {
          const double u = 1.0 - t;
          f = std::min(int((1.0 - u * u * u) * 256.0 + 0.5), 256);
        }
        const uint32_t red = ((colour >> 16 & 0xFF) * uint32_t(f)) >> 8;
        const uint32_t green = ((colour >> 8 & 0xFF) * uint32_t(f)) >> 8;
        const uint32_t blue = ((colour & 0xFF) * uint32_t(f)) >> 8;
        out[x] = 0xFF000000u | red << 16 | green << 8 | blue;
      }
    }
  }
}

void pillarbox_bars(uint32_t* frame, int pitch, int width, int height, int margin, bool pillarboxed,
                    bool state_bits_nonzero, const Ppu* ppu) {
  const ZephMenuState& m = g_zeph_menu;
  // Filled on the first call, before either copy below can read it.
  if (!s_pillarbox_bar_init) {
    std::fill(s_pillarbox_bar_gfx, s_pillarbox_bar_gfx + 128, 0xFF000000u);
    s_pillarbox_bar_init = true;
  }
  int left_end, right_start;
  // Original mode, or a room marked for pillarboxing while the option is on, hides everything
  // outside the 256 columns. Otherwise the bars cover only the columns beyond the extra ones
  // available on each side.
  if (m.original_mode || (m.pillarbox && pillarboxed)) {
    left_end = margin;
    right_start = margin + 256;
  } else {
    if (ppu) {
      left_end = int(ppu->wsViewLeft) - int(ppu->wsExtraLeft);
      right_start = int(ppu->wsViewLeft) + 256 + int(ppu->wsExtraRight);
    } else {
      left_end = margin - g_zeph_frame.cur_left_space;
      right_start = margin + 256 + g_zeph_frame.cur_right_space;
    }
    // The picture already reaches both edges, so there is nothing to cover.
    if (left_end < 1 && right_start >= width) return;
  }
  left_end = std::min(left_end, width);
  right_start = std::max(right_start, 0);
  // The clamp to 128 keeps the copies within the bar row. The limits just above keep them within
  // the frame's row when the picture edge lies outside it.
  const int left_w = std::clamp(left_end, 0, 128);
  const int right_w = std::clamp(width - right_start, 0, 128);
  int rows = height;
  // In this screen state the bars stop at row 192 and the rows below keep their margins. The 0x37
  // mask tests the mode and the BG1 and BG2 tile size bits, and ignores the BG3 priority bit.
  if (!m.original_mode && state_bits_nonzero && ppu && (ppu->bgmode & 0x37) == 0x31 && ppu->tmw == 0 &&
      ppu->tsw == 0 && g_zeph_frame.frame_counter > 59)
    rows = std::min(192, height);
  for (int y = 0; y < rows; ++y) {
    uint32_t* row = frame + size_t(y) * size_t(pitch);
    if (left_w > 0) std::memcpy(row, s_pillarbox_bar_gfx, size_t(left_w) * 4);
    if (right_w > 0) std::memcpy(row + right_start, s_pillarbox_bar_gfx, size_t(right_w) * 4);
  }
}

}  // namespace

void ZephDrawResetForTest() {
  // Only the flag is dropped. The buffers stay allocated and are reused by the next frame.
  s_fx_cache_valid = false;
  ZephClearNativeOverlay();
}

// The row factor out of 256 for row r.
static int crt_row_factor(int r, int density, bool thick, int base) {
  // Density sets the line spacing, and thick darkens more rows of each group. Density 0 has no
  // untouched rows: without thick, base 192 gives 192 on odd rows and 224 on even ones. Density 4
  // ignores thick.
  switch (density) {
    case 0: return thick ? base : (r & 1) ? base : (base + 256) / 2;
    case 2: return (thick ? r % 3 != 0 : r % 3 == 2) ? base : 256;
    case 3: return (thick ? r % 4 >= 2 : r % 4 == 3) ? base : 256;
    case 4: return r % 3 != 0 ? base : 256;
    default: return (r & 1) ? base : 256;
  }
}

// Scales each pixel in place by a factor out of 256 built from the scanline, bloom boost, mask and
// vignette. The alpha byte is kept.
void ZephApplyCrtPass(uint32_t* frame, int stride, int W, int H) {
  const ZephMenuState& m = g_zeph_menu;
  if (!frame || W <= 0 || H <= 0) return;
  // The double modulo keeps a negative setting inside the table: -1 becomes 6.
  const int base = kCrtOpacityFactors[((m.crt_opacity % 7) + 7) % 7];
  const int boost = kCrtBloomMultipliers[m.crt_bloom & 3];
  const int mask = m.crt_mask, vignette = m.crt_vignette;
  const int64_t w2 = std::max<int64_t>(int64_t(W) * W, 1), h2 = std::max<int64_t>(int64_t(H) * H, 1);
  // The vignette's column term, the same for every row.
  bool table = false;
  // The table is refilled on each call because it depends on W. If it can't be allocated, the loop
  // below computes the same term per pixel.
  if (vignette) {
    if (s_crt_ex_cap < W) {
      std::free(s_crt_ex);
      s_crt_ex = static_cast<int32_t*>(std::malloc(size_t(W) * sizeof(int32_t)));
      s_crt_ex_cap = s_crt_ex ? W : 0;
    }
    table = s_crt_ex_cap >= W;
    for (int x = 0; table && x < W; ++x) {
      // The squared distance from the centre column, scaled to run from 0 there to 256 at the left
      // edge. The row term uses the same scale.
      const int64_t dx = 2 * int64_t(x) - W;
      s_crt_ex[x] = int32_t(dx * dx * 256 / w2);
    }
  }
  for (int r = 0; r < H; ++r) {
    // The boost can push the factor above 256, which is why each channel is capped at 255 later.
    // For example, 192 with a boost of 320 gives 240.
    const int mult = crt_row_factor(r, m.crt_density, m.crt_thickness == 1, base) * boost >> 8;
    uint32_t* row = frame + size_t(r) * size_t(stride);
    const int64_t dy = 2 * int64_t(r) - H;
    const int64_t ey = dy * dy * 256 / h2;
    // Shortcut for plain scanlines: the factor is the same along the row, so the per-pixel mask
    // and vignette work is skipped with the same result.
    if (mask == 0 && vignette == 0) {
      const uint32_t mu = uint32_t(mult);
      for (int x = 0; x < W; ++x) {
        const uint32_t p = row[x];
        const uint32_t red = std::min<uint32_t>(((p >> 16) & 0xFF) * mu >> 8, 255);
        const uint32_t green = std::min<uint32_t>(((p >> 8) & 0xFF) * mu >> 8, 255);
        const uint32_t blue = std::min<uint32_t>((p & 0xFF) * mu >> 8, 255);
        row[x] = (p & 0xFF000000u) | red << 16 | green << 8 | blue;
      }
      continue;
    }
    for (int x = 0; x < W; ++x) {
      int mr = mult, mg = mult, mb = mult;
      // Mask 1 favours red, green and blue in turn across each three columns. A factor of 256
      // becomes 270 for the favoured channel and 218 for the other two.
      if (mask == 1) {
        const int a = mult * 218 >> 8, b = mult * 270 >> 8;
        const int col = x % 3;
        mr = col == 0 ? b : a;
        mg = col == 1 ? b : a;
        mb = col == 2 ? b : a;
      } else if (mask == 2) {
        // Mask 2 dims every other pixel in a checkerboard to about 82 percent. Mask 3 does the
        // same with 2x2 blocks.
        if (((x + r) & 1) == 0) mr = mg = mb = mult * 210 >> 8;
      } else if (mask == 3) {
        if ((((x >> 1) + (r >> 1)) & 1) == 0) mr = mg = mb = mult * 210 >> 8;
      }
      if (vignette) {
        const int64_t dx = 2 * int64_t(x) - W;
        const int64_t e = (table ? s_crt_ex[x] : dx * dx * 256 / w2) + ey;
        int v = 256;
        // e runs from 0 at the centre to 512 in the top left corner. There, setting 2 gives 256 -
        // 90 = 166 and any other non-zero setting gives 211. Below the threshold of 150 or 200
        // nothing darkens.
        if (vignette == 2) {
          if (e > 150) v = 256 - int((e - 150) * 90 / 362);
        } else if (e > 200) {
          v = 256 - int((e - 200) * 45 / 312);
        }
        v = std::max(v, 128);
        mr = mr * v >> 8;
        mg = mg * v >> 8;
        mb = mb * v >> 8;
      }
      const uint32_t p = row[x];
      const uint32_t red = std::min<uint32_t>(((p >> 16) & 0xFF) * uint32_t(mr) >> 8, 255);
      const uint32_t green = std::min<uint32_t>(((p >> 8) & 0xFF) * uint32_t(mg) >> 8, 255);
      const uint32_t blue = std::min<uint32_t>((p & 0xFF) * uint32_t(mb) >> 8, 255);
      row[x] = (p & 0xFF000000u) | red << 16 | green << 8 | blue;
    }
  }
}

int ZephDrawFrame(uint32_t* target, int target_pitch, const uint32_t* ppu_pixels, int width, int height,
                  double alpha) {
  // Runs in a fixed order: choose the drawing buffer, reuse or compose the picture, apply effects,
  // store the cache, then draw what must stay out of it. target_pitch is in bytes, while stride is
  // in pixels.
  ZephMenuState& m = g_zeph_menu;
  // Unusable sizes turn into a null target instead of an early return, so the cursor timeout and
  // the calls at the end still run.
  if (target_pitch / 4 < 1 || width < 1 || height < 1) target = nullptr;
  // The kit draws into rows `width` pixels apart: a wider target gets the
  // picture composed beside it and copied in at the end.
  uint32_t* dst = target;
  int pitch = target_pitch;
  if (target && target_pitch != width * 4) {
    const size_t need = size_t(width) * size_t(height);
    if (s_tight_cap < need) {
      std::free(s_tight);
      s_tight = static_cast<uint32_t*>(std::malloc(need * 4));
      s_tight_cap = s_tight ? need : 0;
    }
    dst = s_tight;
    pitch = width * 4;
    // Without the side buffer nothing can be composed. Clearing target also skips the final copy.
    if (!dst) target = nullptr;
  }
  const int stride = pitch / 4;
  // 1-2.
  ZephClearNativeOverlay();
  const uint16_t room = ZephCurrentRoom();
  const uint8_t state_bits = ZephWram8(0x0B29) & 3;
  const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  // 3.
  const bool widescreen = m.ws_mode == 0 || m.ws_mode == 1;
  // Extra columns on each side: 43 makes a 342-pixel picture, 85 makes 426, and other modes add
  // none.
  const int margin = m.ws_mode == 0 ? 43 : m.ws_mode == 1 ? 85 : 0;
  const bool pillarboxed = m.original_mode || m.map_pillarbox[room & 0xFF] == 0;
  const bool margin_fill = !m.original_mode && widescreen && ppu && IsMode4MenuMosaicActive(ppu);
  // A frame the HD mode-7 plane is drawn for: the sub-pixel camera, CRT and
  // bloom work on the native picture and are left out of it; what is drawn
  // over the picture (menus, dialogs, bars) is carried over the HD plane.
  const bool hd = ZephHdFrameReady();
  // 4.
  double dx = 0.0, dy = 0.0;
  bool scroll = !hd && ZephCameraPresentationOffset(alpha, &dx, &dy);
  // An offset under a thousandth of a pixel counts as no scroll, which leaves the frame eligible
  // for the cache.
  if (scroll && std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001) scroll = false;
  if (!scroll) dx = dy = 0.0;
  const bool fast_display = !m.lock_60fps && g_zeph_frame.active_pres_hz > 65.0;
  const bool sprites = m.interpolate_sprites && fast_display && g_zeph_oam.initialized;
  // 5.
  const bool crt = !hd && m.crt_preset != 0, bloom = !hd && m.bloom_preset != 0 && m.bloom_intensity != 0;
  const bool effects = crt || bloom;
  // A scrolled picture changes with alpha on each presentation, so it can't be reused. Without
  // effects there is no costly work to save.
  bool cacheable = !scroll && effects;
  // 6-7.
  const bool winprefs = ZephWindowPrefsScreenShown(ppu);
  const uint64_t key = packed_key(margin_fill);
  // 8.
  bool from_cache = false;
  if (dst) {
    if (cacheable && (winprefs || sprites)) {
      RtlWidescreenPresent(dst, pitch, ppu_pixels, width, height);
      // The preview screen or the interpolated sprites may change between two presentations of one
      // emulated frame, so this picture is neither read from the cache nor stored.
      cacheable = false;
      RenderInterpolatedSprites(dst, stride, width, height, margin, alpha);
    } else if (cacheable && s_fx_cache_valid && s_fx_cache_frame == g_zeph_frame.frame_counter &&
               s_fx_cache_gen == g_zeph_frame.post_sim_gen && s_fx_cache_field == ppu_pixels &&
               s_fx_cache_w == width && s_fx_cache_h == height && s_fx_cache_extra == margin &&
               s_fx_cache_key == key) {
      // The cached copy already has dialogs and effects in it. from_cache skips that whole stage,
      // as running it again would apply CRT and bloom twice.
      copy_rows(dst, stride, s_fx_cache, width, width, height);
      from_cache = true;
    } else if (cacheable) {
      RtlWidescreenPresent(dst, pitch, ppu_pixels, width, height);
      RenderInterpolatedSprites(dst, stride, width, height, margin, alpha);
    } else {
      RtlWidescreenPresent(dst, pitch, ppu_pixels, width, height);
      // The camera shift comes before the interpolated sprites, so they are drawn onto the shifted
      // picture and not moved by this call.
      if (scroll) ApplySubpixelCameraScroll(dst, stride, width, height, dx, dy);
      RenderInterpolatedSprites(dst, stride, width, height, margin, alpha);
    }
  }
  if (dst && !from_cache) {
    // 9-13.
    if (margin_fill && !(ppu->inidisp & 0x80) && (ppu->bgmode & 7) == 4 && (ppu->tm & 1))
      mode4_margin_fill(dst, stride, width, height, margin, ppu);
    // Dialogs and the preview are drawn before CRT and bloom, so the effects cover them like the
    // rest of the picture.
    if (!m.original_mode && m.dialog_theme != 8 && g_zeph_frame.dialog_capture_active)
      ZephRenderProgrammaticDialogs(dst, stride, width, height);
    ZephRenderWindowPrefsOverlay(dst, stride, width, height);
    if (crt) ZephApplyCrtPass(dst, stride, width, height);
    if (bloom)
      ApplyBloomFilter(dst, pitch, width, height, m.bloom_preset, m.bloom_intensity, m.bloom_threshold,
                       m.bloom_radius, m.bloom_blend, m.bloom_tint);
    // 14.
    if (width >= 1 && height >= 1 && cacheable) {
      // Stored before the bars, menu and toasts are drawn, so those can change while the same
      // picture is reused.
      const int32_t need = width * height;
      if (s_fx_cache_cap < need) {
        std::free(s_fx_cache);
        s_fx_cache = static_cast<uint32_t*>(std::malloc(size_t(need) * 4));
        s_fx_cache_cap = s_fx_cache ? need : 0;
      }
      if (s_fx_cache) {
        copy_rows(s_fx_cache, width, dst, stride, width, height);
        s_fx_cache_frame = g_zeph_frame.frame_counter;
        s_fx_cache_gen = g_zeph_frame.post_sim_gen;
        // Only the pointer is compared on a later frame, not the pixels. The frame counter and
        // generation are what tell new contents in the same buffer apart.
        s_fx_cache_field = ppu_pixels;
        s_fx_cache_w = width;
        s_fx_cache_h = height;
        s_fx_cache_extra = margin;
        s_fx_cache_key = key;
        s_fx_cache_valid = true;
      } else {
        s_fx_cache_valid = false;
      }
    } else {
      // A frame that was composed but not stored drops the old copy as well.
      s_fx_cache_valid = false;
    }
  } else if (!dst) {
    s_fx_cache_valid = false;
  }
  // 15.
  if (m.cursor_visible && m.last_mouse_move_ticks && ZephMenuTicks() >= uint64_t(m.last_mouse_move_ticks) + 3000) {
    // Reached after 3000 ticks without mouse movement. Clearing the flag keeps the SDL call from
    // repeating on each frame.
    SDL_ShowCursor(SDL_DISABLE);
    m.cursor_visible = 0;
  }
  // 16.
  if (dst && widescreen && !margin_fill)
    pillarbox_bars(dst, stride, width, height, margin, pillarboxed, state_bits != 0, ppu);
  // Over the picture: the menu, the Debug Tools, the toasts and captures.
  ZephRenderSlideMenu(dst, width, height);
  // dst can be null here, just as for the menu call above and the toasts below.
  ZephRenderDebugOverlay(dst, width, height);
  ZephRenderToastsAndCaptures(dst, width, height);
  // Needed only when the picture was composed in the side buffer. It comes after the menu, debug
  // and toast calls, so whatever they drew is copied too.
  if (target && dst != target) copy_rows(target, target_pitch / 4, dst, width, width, height);
  // Passes on the value of hd read at the start, the same one that decided whether scroll and
  // effects were left out.
  ZephHdNoteComposition(hd);
  return 1;
}
