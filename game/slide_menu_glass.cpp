// Glass: a small integer blur, the frosted panel behind the slide menu and
// tinted glass boxes with bevels, sheen and glints.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/slide_menu_kit.h"
#include "game/zeph_frame.h"

namespace {

// Three planes (red, green, blue) of the horizontal pass.
uint16_t* s_blur_tmp = nullptr;
// The scratch buffers and memos here are shared statics without a lock, so two drawing calls must
// not run at once. They grow when needed and are kept between calls.
size_t s_blur_tmp_cap = 0;  // entries
// The box passes go from a to b and back, so each blur round ends with its result in a.
float* s_blur_a = nullptr;
float* s_blur_b = nullptr;
float* s_blur_sum = nullptr;  // the down pass's sums: a row of floats (width <= pixels / 3)
size_t s_blur_cap = 0;  // pixels (three floats each)

// The panel's last picture: under an open menu the game is paused, so the
// panel is drawn again and again over the same pixels; the same pixels and
// arguments give the same panel, copied instead of blurred again.
struct PanelMemo {
  // Both pictures are packed, with no gap between rows, whatever the frame's stride.
  uint32_t* in = nullptr;   // the covered pixels, row by row
  uint32_t* out = nullptr;  // the panel drawn over them
  size_t cap = 0;           // pixels
  bool valid = false;
  // The edge is kept relative to left, so a panel at another position can still match if its
  // pixels do.
  int width = 0, rows = 0, edge = 0;  // edge_x - left
  const GlassPalette* palette = nullptr;
};
PanelMemo s_panel_memo;

// Three box blurs in a row come close to a Gaussian; these radii average 9, 11 and 9 samples.
constexpr int kRadii[3] = {4, 5, 4};
// The weights add up to 64, so a shift by 6 normalises the sum and a flat colour comes out
// unchanged.
constexpr int kTap[7] = {1, 6, 15, 20, 15, 6, 1};

// Box passes: each sample the mean of the 2r + 1 around it along its line,
// indices clamped to the line, kept as a running sum. The across pass walks
// the three interleaved channels of a row; the down pass keeps one sum per
// float of a row, so that it reads whole rows in order.
void box_across(const float* in, float* out, int len, int lines, int r) {
  const float inv = 1.0f / float(2 * r + 1);
  for (int l = 0; l < lines; ++l) {
    const float* src = in + size_t(l) * size_t(len) * 3;
    float* dst = out + size_t(l) * size_t(len) * 3;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    // Fills the window for sample 0; with r = 4 the first sample is counted five times, for
    // indices -4 to 0.
    for (int i = -r; i <= r; ++i) {
      const float* p = src + size_t(std::clamp(i, 0, len - 1)) * 3;
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
    for (int i = 0; i < len; ++i) {
      const float* enter = src + size_t(std::min(i + r + 1, len - 1)) * 3;
      const float* leave = src + size_t(std::max(i - r, 0)) * 3;
      for (int c = 0; c < 3; ++c) {
        // The mean is stored before the window moves, since the sum at this point is the one
        // centred on i.
        dst[size_t(i) * 3 + c] = sum[c] * inv;
        sum[c] += enter[c] - leave[c];
      }
    }
  }
}

// The caller supplies sum, which must hold width * 3 floats; in and out must not overlap.
void box_down(const float* in, float* out, int width, int rows, int r, float* sum) {
  const float inv = 1.0f / float(2 * r + 1);
  const size_t n = size_t(width) * 3;
  std::fill(sum, sum + n, 0.0f);
  for (int i = -r; i <= r; ++i) {
    const float* row = in + size_t(std::clamp(i, 0, rows - 1)) * n;
    for (size_t k = 0; k < n; ++k) sum[k] += row[k];
  }
  // Same sliding window as in the across pass, but entering and leaving are whole rows.
  for (int i = 0; i < rows; ++i) {
    const float* enter = in + size_t(std::min(i + r + 1, rows - 1)) * n;
    const float* leave = in + size_t(std::max(i - r, 0)) * n;
    float* dst = out + size_t(i) * n;
    for (size_t k = 0; k < n; ++k) {
      dst[k] = sum[k] * inv;
      sum[k] += enter[k] - leave[k];
    }
  }
}

// Adds to each colour and keeps alpha. Only the upper end is capped, so the tint must not take a
// channel below 0.
inline uint32_t add_tint(uint32_t p, const int* tint) {
  const int r = std::min(int(p >> 16 & 0xFF) + tint[0], 255);
  const int g = std::min(int(p >> 8 & 0xFF) + tint[1], 255);
  const int b = std::min(int(p & 0xFF) + tint[2], 255);
  return (p & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A glint of strength s centred at (cx, cy): s x glint / 10 at the centre,
// (s / 2) x glint / 10 at its four neighbours.
void glint(uint32_t* frame, int stride, int W, int H, int cx, int cy, int s, const int* tint10) {
  const int centre[3] = {s * tint10[0] / 10, s * tint10[1] / 10, s * tint10[2] / 10};
  const int half = s / 2;
  const int side[3] = {half * tint10[0] / 10, half * tint10[1] / 10, half * tint10[2] / 10};
  // The third number marks the centre point. Points are clipped one by one, so a glint at the
  // screen's edge loses only the pixels outside.
  const int pts[5][3] = {{0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
  for (const auto& pt : pts) {
    const int x = cx + pt[0], y = cy + pt[1];
    if (x < 0 || y < 0 || x >= W || y >= H) continue;
    uint32_t& p = frame[size_t(y) * size_t(stride) + size_t(x)];
    p = add_tint(p, pt[2] ? centre : side);
  }
}

}  // namespace

// Blurs in place with seven taps across, then seven down. The right and bottom bounds are
// exclusive, and a region under 3 pixels either way after clipping is left alone.
void BlurRegionGaussian(uint32_t* frame, int stride, int W, int H, int x0, int y0, int x1, int y1) {
  if (!frame || W <= 0 || H <= 0) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, W);
  y1 = std::min(y1, H);
  const int w = x1 - x0, h = y1 - y0;
  if (w < 3 || h < 3) return;
  const size_t plane = size_t(w) * size_t(h);
  // Three planes of the horizontal pass, then one row of the frame's
  // channels with its three clamped pixels either side.
  const size_t need = plane * 3 + (size_t(w) + 6) * 3;
  // The old contents are not needed, so the buffer is freed rather than resized. If allocation
  // fails, the capacity returns to 0 and the frame stays unblurred.
  if (s_blur_tmp_cap < need) {
    std::free(s_blur_tmp);
    s_blur_tmp = static_cast<uint16_t*>(std::malloc(need * sizeof(uint16_t)));
    s_blur_tmp_cap = s_blur_tmp ? need : 0;
    if (!s_blur_tmp) return;
  }
  uint16_t* planes[3] = {s_blur_tmp, s_blur_tmp + plane, s_blur_tmp + 2 * plane};
  uint16_t* line = s_blur_tmp + 3 * plane;
  const int span = w + 6;
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = frame + size_t(y0 + y) * size_t(stride);
    for (int i = 0; i < span; ++i) {
      // Starting three pixels early puts column x0 + x at line[x + 3]. Real neighbours outside the
      // region are read here, clamped only at the frame's edges.
      const uint32_t p = row[std::clamp(x0 + i - 3, 0, W - 1)];
      line[i] = uint16_t(p >> 16 & 0xFF);
      line[span + i] = uint16_t(p >> 8 & 0xFF);
      line[2 * span + i] = uint16_t(p & 0xFF);
    }
    for (int c = 0; c < 3; ++c) {
      const uint16_t* in = line + c * span;
      uint16_t* out = planes[c] + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int k = 0; k < 7; ++k) sum += kTap[k] * in[x + k];
        // The largest sum is 255 * 64 = 16320, which shifts back to 255, so no clamp is needed.
        out[x] = uint16_t(sum >> 6);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    size_t at[7];
    // The down pass clamps to the region's own rows, unlike the across pass: row 0 reads rows 0,
    // 0, 0, 0, 1, 2 and 3.
    for (int k = 0; k < 7; ++k) at[k] = size_t(std::clamp(y + k - 3, 0, h - 1)) * size_t(w);
    uint32_t* row = frame + size_t(y0 + y) * size_t(stride) + x0;
    for (int x = 0; x < w; ++x) {
      int ch[3];
      for (int c = 0; c < 3; ++c) {
        const uint16_t* p = planes[c] + x;
        int sum = 0;
        for (int k = 0; k < 7; ++k) sum += kTap[k] * p[at[k]];
        ch[c] = sum >> 6;
      }
      // Writing straight into the frame is possible because this pass reads its colours from the
      // planes alone.
      row[x] = (row[x] & 0xFF000000u) | uint32_t(ch[0]) << 16 | uint32_t(ch[1]) << 8 | uint32_t(ch[2]);
    }
  }
}

namespace {

// Needs the float buffers already sized by the caller and at least 3 rows. The panel starts at
// frame row 0.
void draw_panel(uint32_t* frame, int stride, int rows, int left, int right, int edge_x, const GlassPalette* palette) {
  const int width = right - left;
  const size_t need = size_t(width) * size_t(rows);
  const size_t row_bytes = size_t(width) * sizeof(uint32_t);
  PanelMemo& memo = s_panel_memo;
  // The memo stays invalid until both pictures are complete, so an early return cannot leave a
  // mixed one in use.
  memo.valid = false;
  if (memo.cap < need) {
    std::free(memo.in);
    std::free(memo.out);
    memo.in = static_cast<uint32_t*>(std::malloc(need * sizeof(uint32_t)));
    memo.out = static_cast<uint32_t*>(std::malloc(need * sizeof(uint32_t)));
    // Without memory for both pictures the panel is still drawn, only not remembered.
    memo.cap = memo.in && memo.out ? need : 0;
  }
  const bool keep = memo.cap >= need;
  // The input must be saved now, before the drawing below replaces it.
  if (keep)
    for (int j = 0; j < rows; ++j)
      std::memcpy(memo.in + size_t(j) * size_t(width), frame + size_t(j) * size_t(stride) + left, row_bytes);
  float* a = s_blur_a;
  float* b = s_blur_b;
  for (int j = 0; j < rows; ++j) {
    const uint32_t* src = frame + size_t(j) * size_t(stride) + left;
    float* dst = a + size_t(j) * size_t(width) * 3;
    for (int i = 0; i < width; ++i) {
      dst[3 * i] = float(src[i] >> 16 & 0xFF);
      dst[3 * i + 1] = float(src[i] >> 8 & 0xFF);
      dst[3 * i + 2] = float(src[i] & 0xFF);
    }
  }
  for (int r : kRadii) {
    box_across(a, b, width, rows, r);
    box_down(b, a, width, rows, r, s_blur_sum);
  }
  for (int j = 0; j < rows; ++j) {
    // Runs from 0 on the first row to 1 on the last, and s eases it so the gradient flattens at
    // both ends.
    const float t = float(j) / float(rows - 1);
    const float s = (3.0f - 2.0f * t) * t * t;
    // The tint's share m grows from 0.88 to 0.92 down the panel; the blurred background gets the
    // rest.
    const float m = 0.88f + 0.04f * s, k = 1.0f - m;
    float g = 0.0f;
    // A glow that fades with the square of the distance: 20 at row 0, 5 at row 22, nothing from
    // row 44.
    if (j < 44) {
      const float u = 1.0f - float(j) / 44.0f;
      g = 20.0f * u * u;
    }
    // Two highlight lines along the top, the second fainter.
    const float l = j == 0 ? 0.65f : j == 1 ? 0.25f : 0.0f;
    float tint[3];
    for (int c = 0; c < 3; ++c)
      tint[c] = (float(palette->top[c]) + float(palette->bottom[c] - palette->top[c]) * s + g +
                 l * float(palette->highlight[c])) *
                m;
    const float* src = a + size_t(j) * size_t(width) * 3;
    uint32_t* out = frame + size_t(j) * size_t(stride) + left;
    for (int i = 0; i < width; ++i) {
      const float red = src[3 * i], green = src[3 * i + 1], blue = src[3 * i + 2];
      // Moves each channel 14 percent further from the pixel's brightness L. For 200, 100, 100, L
      // is 129.9, so red rises to about 209.8 and the others fall to about 95.8; greys keep their
      // value.
      const float L = 0.299f * red + 0.587f * green + 0.114f * blue;
      const float ch[3] = {L + (red - L) * 1.14f, L + (green - L) * 1.14f, L + (blue - L) * 1.14f};
      const int col = left + i;
      // The bright vertical line is placed from edge_x, not from right, with a fainter column to
      // its left.
      const float e = col == edge_x - 3 ? 0.45f : col == edge_x - 4 ? 0.16f : 0.0f;
      uint32_t p = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        // The tint already contains its factor m, so only the background is scaled here. Adding
        // 0.5 rounds, and the clamp catches channels that saturation or highlights pushed out of
        // range.
        const int v = int(ch[c] * k + tint[c] + e * float(palette->highlight[c]) + 0.5f);
        p |= uint32_t(std::clamp(v, 0, 255)) << (16 - 8 * c);
      }
      out[i] = p;
    }
  }
  if (!keep) return;
  for (int j = 0; j < rows; ++j)
    std::memcpy(memo.out + size_t(j) * size_t(width), frame + size_t(j) * size_t(stride) + left, row_bytes);
  memo.valid = true;
  memo.width = width;
  memo.rows = rows;
  memo.edge = edge_x - left;
  // The palette is remembered by address, so its contents must not change while the memo is in
  // use.
  memo.palette = palette;
}

// A soft shadow over the six columns right of the panel.
void shade_right_of_panel(uint32_t* frame, int stride, int W, int rows, int right) {
  if (right < W) {
    static const int kShadow[6] = {144, 174, 200, 220, 236, 246};
    for (int j = 0; j < rows; ++j) {
      uint32_t* row = frame + size_t(j) * size_t(stride);
      for (int i = 0; i < 6 && right + i < W; ++i) {
        // The panel's right edge may be left of the screen, leaving only part of the shadow
        // visible.
        if (right + i < 0) continue;
        const uint32_t p = row[right + i];
        // Factors are out of 256: 200 in the nearest column becomes 200 * 144 / 256 = 112.
        const int f = kShadow[i];
        row[right + i] = 0xFF000000u | uint32_t(int(p >> 16 & 0xFF) * f / 256) << 16 |
                         uint32_t(int(p >> 8 & 0xFF) * f / 256) << 8 | uint32_t(int(p & 0xFF) * f / 256);
      }
    }
  }
}


// Glass boxes drawn lately (the Debug Tools windows over a paused game).
constexpr int kBoxMemos = 4;
struct BoxMemo {
  // Holds the frame size, the box, its bevel, alpha and rounding, in the order the drawing
  // function lists them.
  int key[13] = {};
  const GlassPalette* palette = nullptr;
  uint32_t* in = nullptr;   // the rows read, 3 columns either side
  uint32_t* out = nullptr;  // the box drawn (before its glints)
  size_t cap = 0;           // pixels of each
  bool valid = false;
};
BoxMemo s_box_memo[kBoxMemos];
// The slot to overwrite next; slots are reused in turn, whichever was hit last.
int s_box_memo_next = 0;

// Packs the rows x1 - x0 pixels wide; the same bounds must be used to compare or restore them.
void copy_rows_in(uint32_t* to, const uint32_t* frame, int stride, int x0, int x1, int y0, int y1) {
  const size_t n = size_t(x1 - x0);
  for (int y = y0; y < y1; ++y) std::memcpy(to + size_t(y - y0) * n, frame + size_t(y) * size_t(stride) + x0, n * 4);
}

void copy_rows_out(const uint32_t* from, uint32_t* frame, int stride, int x0, int x1, int y0, int y1) {
  const size_t n = size_t(x1 - x0);
  for (int y = y0; y < y1; ++y) std::memcpy(frame + size_t(y) * size_t(stride) + x0, from + size_t(y - y0) * n, n * 4);
}

// Stops at the first row that differs, so a changed background is usually rejected early.
bool same_rows(const uint32_t* kept, const uint32_t* frame, int stride, int x0, int x1, int y0, int y1) {
  const size_t n = size_t(x1 - x0);
  for (int y = y0; y < y1; ++y)
    if (std::memcmp(kept + size_t(y - y0) * n, frame + size_t(y) * size_t(stride) + x0, n * 4) != 0) return false;
  return true;
}

// The two glints, swelling and fading in turn over 180 frames.
void draw_glints(uint32_t* frame, int stride, int W, int H, int bevel_left, int bevel_top, int bevel_right,
                 const GlassPalette* palette, bool glints) {
  if (!glints) return;
  const int phase = int(g_zeph_frame.frame_counter % 180);
  // Rises for 45 frames, falls for 45 and rests at base for 90. The first glint goes from 35 up to
  // 105 at phase 45 and back.
  auto strength = [](int ph, int base, int span) {
    if (ph < 45) return base + ph * span / 45;
    if (ph < 90) return base + (90 - ph) * span / 45;
    return base;
  };
  glint(frame, stride, W, H, bevel_left + 3, bevel_top + 2, strength(phase, 35, 70), palette->glint);
  // Half a cycle later, so this one swells while the first rests, peaking at 95 in phase 135.
  // Boxes with a bevel narrower than 48 pixels get the left glint only.
  if (bevel_right - bevel_left >= 48)
    glint(frame, stride, W, H, bevel_right - 4, bevel_top + 2, strength((phase + 90) % 180, 30, 65), palette->glint);
}

}  // namespace

// Rows 0 to rows - 1 and columns left to right - 1 must lie inside the frame, since they are not
// clipped; W limits the shadow alone.
void RenderSlideMenuFrostedGlassHD(uint32_t* frame, int stride, int W, int rows, int left, int right, int edge_x,
                                   const GlassPalette* palette) {
  const int width = right - left;
  if (!frame || !palette || width < 3 || rows < 3) return;
  const size_t need = size_t(width) * size_t(rows);
  // All three buffers grow together. One failure releases them all and leaves the frame untouched,
  // so a nonzero capacity means all three exist.
  if (s_blur_cap < need) {
    std::free(s_blur_a);
    std::free(s_blur_b);
    std::free(s_blur_sum);
    s_blur_a = static_cast<float*>(std::malloc(need * 3 * sizeof(float)));
    s_blur_b = static_cast<float*>(std::malloc(need * 3 * sizeof(float)));
    // One float per pixel is enough for a row of sums, because rows is at least 3 and so width * 3
    // is at most need.
    s_blur_sum = static_cast<float*>(std::malloc(need * sizeof(float)));
    if (!s_blur_a || !s_blur_b || !s_blur_sum) {
      std::free(s_blur_a);
      std::free(s_blur_b);
      std::free(s_blur_sum);
      s_blur_a = s_blur_b = s_blur_sum = nullptr;
      s_blur_cap = 0;
      return;
    }
    s_blur_cap = need;
  }
  PanelMemo& memo = s_panel_memo;
  const size_t row_bytes = size_t(width) * sizeof(uint32_t);
  // The cheap argument checks come first and guard the pixel comparison, which relies on the kept
  // width and row count being the same.
  bool same = memo.valid && memo.width == width && memo.rows == rows && memo.edge == edge_x - left &&
              memo.palette == palette;
  for (int j = 0; same && j < rows; ++j)
    same = std::memcmp(memo.in + size_t(j) * size_t(width), frame + size_t(j) * size_t(stride) + left, row_bytes) == 0;
  if (same) {
    for (int j = 0; j < rows; ++j)
      std::memcpy(frame + size_t(j) * size_t(stride) + left, memo.out + size_t(j) * size_t(width), row_bytes);
  } else {
    draw_panel(frame, stride, rows, left, right, edge_x, palette);
  }
  shade_right_of_panel(frame, stride, W, rows, right);
}

void DrawGlassGradientBox(uint32_t* frame, int stride, int W, int H, int x0, int y0, int x1, int y1, int bevel_left,
                          int bevel_top, int bevel_right, int bevel_bottom, int alpha, const GlassPalette* palette,
                          int mask_x, const uint8_t* mask, bool rounded, bool glints) {
  const int w = x1 - x0, h = y1 - y0;
  if (!frame || !palette || w < 3 || h < 3) return;
  // The box reads its rows of the frame from 3 columns either side and
  // writes them inside; without a mask, the same pixels and arguments give
  // the same box as one drawn before.
  const int key[13] = {W, H, x0, y0, x1, y1, bevel_left, bevel_top, bevel_right, bevel_bottom, alpha, rounded, 0};
  const int ry0 = std::max(y0, 0), ry1 = std::min(y1, H);
  // Three columns are enough even for three blur passes: a pass writes only inside the box, so the
  // columns outside stay the same throughout. Rows need no margin, as the down pass does not read
  // beyond the box.
  const int in_x0 = std::max(std::max(x0, 0) - 3, 0), in_x1 = std::min(std::min(x1, W) + 3, W);
  const int out_x0 = std::max(x0, 0), out_x1 = std::min(x1, W);
  BoxMemo* memo = nullptr;
  // A masked box is not remembered, because the mask's contents are not part of the comparison.
  if (!mask && ry1 > ry0 && out_x1 > out_x0) {
    for (BoxMemo& e : s_box_memo)
      if (e.valid && e.palette == palette && std::equal(key, key + 13, e.key) &&
          same_rows(e.in, frame, stride, in_x0, in_x1, ry0, ry1)) {
        copy_rows_out(e.out, frame, stride, out_x0, out_x1, ry0, ry1);
        draw_glints(frame, stride, W, H, bevel_left, bevel_top, bevel_right, palette, glints);
        return;
      }
    memo = &s_box_memo[s_box_memo_next];
    s_box_memo_next = (s_box_memo_next + 1) % kBoxMemos;
    // From here the slot's old key no longer fits its pixels, so it must not match until the box
    // is finished.
    memo->valid = false;
    const size_t in_need = size_t(in_x1 - in_x0) * size_t(ry1 - ry0);
    const size_t out_need = size_t(out_x1 - out_x0) * size_t(ry1 - ry0);
    if (memo->cap < in_need) {
      std::free(memo->in);
      std::free(memo->out);
      memo->in = static_cast<uint32_t*>(std::malloc(in_need * sizeof(uint32_t)));
      // The output is sized like the input, which is at least as wide.
      memo->out = static_cast<uint32_t*>(std::malloc(in_need * sizeof(uint32_t)));
      memo->cap = memo->in && memo->out ? in_need : 0;
    }
    if (memo->cap < in_need || memo->cap < out_need) {
      // Without storage the box is drawn normally and simply not kept.
      memo = nullptr;
    } else {
      // Has to happen before the blur, since a later call compares against the unblurred pixels.
      copy_rows_in(memo->in, frame, stride, in_x0, in_x1, ry0, ry1);
    }
  }
  for (int pass = 0; pass < 3; ++pass) BlurRegionGaussian(frame, stride, W, H, x0, y0, x1, y1);
  const int cx0 = std::max(x0, 0), cx1 = std::min(x1, W);
  const int* top = palette->top;
  const int* bottom = palette->bottom;
  const int ia = 256 - alpha;
  for (int y = std::max(y0, 0); y < std::min(y1, H); ++y) {
    const int i = y - y0;
    // Measured over the full height, so a box partly off the screen shows the matching part of its
    // gradient. The height is at least 3, so the divisor is not 0.
    const float f = float(i) / float(h - 1);
    int grad[3];
    for (int c = 0; c < 3; ++c) grad[c] = int(float(bottom[c] - top[c]) * f + float(top[c]));
    const bool edge_row = i == 0 || i == h - 1;
    uint32_t* row = frame + size_t(y) * size_t(stride);
    for (int x = cx0; x < cx1; ++x) {
      const int k = x - x0;
      // Rounding skips the tint on the four corner pixels, which keep just the blurred background.
      if (rounded && edge_row && (k == 0 || k == w - 1)) continue;
      // The mask has 256 bytes per row for rows 0 to 223, with its column 0 at screen column
      // mask_x. A nonzero byte leaves the pixel without tint.
      if (mask && y <= 223 && x - mask_x >= 0 && x - mask_x <= 255 && mask[size_t(y) * 256 + size_t(x - mask_x)])
        continue;
      int col[3] = {grad[0], grad[1], grad[2]};
      // The sheen fades diagonally from the top left corner, twice as fast downwards as across. A
      // top colour of 30 gains 90 * 14 / 180 = 7 at the corner.
      const int d = 2 * i + k;
      if (d < 56)
        for (int c = 0; c < 3; ++c) col[c] += (top[c] + 60) * ((56 - d) / 4) / 180;
      const uint32_t old = row[x];
      const int oc[3] = {int(old >> 16 & 0xFF), int(old >> 8 & 0xFF), int(old & 0xFF)};
      int out[3];
      for (int c = 0; c < 3; ++c) {
        const int sum = alpha * col[c] + ia * oc[c];
        // Alpha is out of 256: alpha 184, tint 40 and old value 100 give (7360 + 7200) >> 8 = 56.
        // The cap is for sheen that lifts a colour too high.
        out[c] = sum > 0xFFFF ? 255 : sum >> 8;
      }
      if (y == bevel_top && x >= bevel_left && x < bevel_right)
        for (int c = 0; c < 3; ++c) out[c] = std::min(out[c] + palette->highlight[c], 255);
      // Starts one row below the top line, so the shared corner is brightened once.
      if (x == bevel_left && y > bevel_top && y < bevel_bottom)
        for (int c = 0; c < 3; ++c) out[c] = std::min(out[c] + palette->edge[c], 255);
      row[x] = (old & 0xFF000000u) | uint32_t(out[0]) << 16 | uint32_t(out[1]) << 8 | uint32_t(out[2]);
    }
  }
  // Saved before the glints are drawn; otherwise a later copy would carry a frozen glint under the
  // moving one.
  if (memo) {
    copy_rows_in(memo->out, frame, stride, out_x0, out_x1, ry0, ry1);
    std::copy(key, key + 13, memo->key);
    memo->palette = palette;
    memo->valid = true;
  }
  draw_glints(frame, stride, W, H, bevel_left, bevel_top, bevel_right, palette, glints);
}

// Shorter form with rounded corners and glints both switched on.
void DrawGlassGradientBox(uint32_t* frame, int stride, int W, int H, int x0, int y0, int x1, int y1, int bevel_left,
                          int bevel_top, int bevel_right, int bevel_bottom, int alpha, const GlassPalette* palette,
                          int mask_x, const uint8_t* mask) {
  DrawGlassGradientBox(frame, stride, W, H, x0, y0, x1, y1, bevel_left, bevel_top, bevel_right, bevel_bottom, alpha,
                       palette, mask_x, mask, true, true);
}
