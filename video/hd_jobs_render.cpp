// The CPU renderer of sealed HD frames: every output pixel composed again
// from the mode-7 plane sampled at sub-pixel positions, the sprite pixels,
// windows, colour math, brightness and overlay, as the PPU composes a
// mode-7 line. The GPU renderer computes the same colours.
#include <cmath>
#include <cstring>

#include "video/hd_jobs.h"
#include "video/hd_jobs_internal.h"

namespace {

// Draws sealed frames pixel by pixel on the CPU. SnesHdFrameRenderRegion walks the output rows,
// gets the transform of each sub-line from SnesHdFrameTransform and asks SnesHdSample for colours,
// averaging n x n of them when the frame's sampling is above 1. SnesHdSample returns the native
// pixel or finds the texel and its colour index, then composes layers, colour math, brightness and
// overlay. The cache handed along is valid for a single frame line and has to be cleared before
// another line is sampled.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact negative quotient is one too high: -1 / 256
  // gives 0 and is corrected to -1.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A texel coordinate in double precision: values within 2^-49 (relative,
// at least 2^20 wide) of an integer are taken as that integer, then floored.
int64_t snap_floor(double v) {
  double n = std::floor(v + 0.5);
  // For coordinates up to 2^20 the tolerance is 2^-29, so 2.9999999999 counts as texel 3 instead
  // of falling to 2 through rounding noise.
  if (std::fabs(v - n) <= std::fmax(std::fabs(v), 1048576.0) * 1.7763568394002505e-15) return int64_t(n);
  return int64_t(std::floor(v));
}

// A 5-bit channel at brightness b, widened to 8 bits.
inline uint32_t bright8(int q, int b) {
  // Rounds q * b / 15 to the nearest integer, then repeats the top bits: q = 31 at b = 7 gives 14,
  // which widens to 115, while b = 15 gives 31 and 255.
  int l = (2 * q * b + 15) / 30;
  return uint32_t((l << 3) | (l >> 2));
}

// Decodes a two-bit window choice: 0 nowhere, 1 outside the colour window, 2 inside it, 3
// everywhere.
inline bool region(int m, bool inside) { return m == 3 || (m == 1 && !inside) || (m == 2 && inside); }

}  // namespace

void SnesHdSampleCacheClear(SnesHdSampleCache* cache) {
  // The colours can stay, as a slot is read only when its valid bit is set.
  std::memset(cache->valid, 0, sizeof cache->valid);
  cache->texel_valid = 0;
}

uint32_t SnesHdSample(const SnesHdFrame* frame, int scale, uint32_t sx, uint32_t sy, const double* t,
                      SnesHdSampleCache* cache) {
  const uint32_t p = sx / uint32_t(scale);
  const SnesHdLine& l = frame->lines[sy / uint32_t(scale)];
  if (scale == 1 || l.kind == kSnesHdNative || l.keep_native[p]) return l.native[p];
  const int h = l.origin_x + int(p);
  if (h < l.clip_left || h >= l.clip_right) return 0;

  // Texel.
  const uint32_t fx = sx % uint32_t(scale), fy = sy % uint32_t(scale);
  int64_t X, Y;
  if (l.kind == kSnesHdFixed) {
    // Scaling the whole sum by k keeps the sub-pixel parts in integers. At scale 4 with a step of
    // 256 and a start of 0, h = 1 and fx = 3 give 1792 / 1024, texel 1.
    const int64_t k = scale;
    X = floor_div(k * (int64_t(h) * l.fixed_dx + l.fixed_x) + int64_t(fx) * l.fixed_dx + int64_t(fy) * l.fixed_row_dx,
                  256 * k);
    Y = floor_div(k * (int64_t(h) * l.fixed_dy + l.fixed_y) + int64_t(fx) * l.fixed_dy + int64_t(fy) * l.fixed_row_dy,
                  256 * k);
  } else {
    double u = double(h) + double(fx) / double(scale);
    X = snap_floor((u * t[2] + t[0]) / 256.0);
    Y = snap_floor((u * t[3] + t[1]) / 256.0);
  }

  // Colour index.
  uint32_t index;
  // Enlarged neighbours often hit the same texel. The key is the coordinates alone, which suffices
  // while picture, tilemap and M7SEL stay those of one line.
  if (cache->texel_valid && cache->texel_x == uint32_t(X) && cache->texel_y == uint32_t(Y)) {
    index = cache->texel_index;
  } else {
    const uint16_t* P = frame->pictures[l.picture]->words;
    bool inside = X >= 0 && X <= 1023 && Y >= 0 && Y <= 1023;
    int tile;
    index = 0;
    bool have = true;
    // Outside the 1024 x 1024 field, M7SEL bit 7 off wraps around; with it on, bit 6 chooses
    // between tile 0 and a transparent index 0.
    if (!inside && (l.m7sel & 0x80)) {
      if (l.m7sel & 0x40) tile = 0;
      else have = false;
    } else {
      uint32_t x = uint32_t(X) & 1023, y = uint32_t(Y) & 1023;
      if (l.tilemap) {
        const SnesHdTilemap* m = frame->tilemaps[l.tilemap - 1];
        // The offset is added after the wrap to 1024, and the power-of-two size turns the mask
        // into a second wrap: x = 1020 with offset 8 is cell 128, or cell 0 in a map 128 wide.
        uint32_t cx = ((x + uint32_t(l.tilemap_offset_x)) >> 3) & (m->width - 1);
        uint32_t cy = ((y + uint32_t(l.tilemap_offset_y)) >> 3) & (m->height - 1);
        tile = m->cells[cy * m->width + cx];
      } else {
        tile = P[(y >> 3) * 128 + (x >> 3)] & 0xFF;
      }
    }
    // A tile is 64 words of 8 x 8 texels: tile 2, row 3, column 5 is word 157, whose high byte is
    // the index.
    if (have) index = P[(uint32_t(tile) * 64 + (uint32_t(Y) & 7) * 8 + (uint32_t(X) & 7)) & 0x7FFF] >> 8;
    cache->texel_x = uint32_t(X);
    cache->texel_y = uint32_t(Y);
    cache->texel_index = index;
    cache->texel_valid = 1;
  }

  // Composition, cached per (visibility, index) while no sprite or overlay
  // pixel can take part (an object word at or below the backdrop never wins).
  const uint8_t v = l.visibility[p];
  const uint32_t o = l.overlay[p];
  const uint16_t obj = l.object_code[p];
  const bool cacheable = o == 0 && (!(v & 0x0C) || obj <= 0x500);
  // The mask 0x73 removes the two sprite bits, which cannot matter for a cacheable pixel, so
  // pixels differing only there share a slot.
  const uint32_t slot = uint32_t(v & 0x73) * 256 + index;
  const uint32_t vword = uint32_t(v & 0x73) * 8 + index / 32, vbit = 1u << (index % 32);
  if (cacheable && (cache->valid[vword] & vbit)) return cache->colors[slot];

  // Words compare by priority in the top nibble, then layer, then colour index. Index 0 is
  // transparent and becomes the backdrop.
  const uint16_t c = index ? uint16_t(0x5000 | index) : uint16_t(0x500);
  uint16_t mainw = (v & 1) ? c : 0x500;
  uint16_t subw = (v & 2) ? c : 0x500;
  if ((l.mode_flags & 2) && (index & 127)) {
    // Bit 7 of the index is BG2's priority, placing it above or below BG1: index 0x85 gives
    // 0x9105, which beats 0x5085.
    uint16_t bg2 = uint16_t(((index & 0x80) ? 0x9100 : 0x1100) | (index & 127));
    if ((v & 32) && bg2 > mainw) mainw = bg2;
    if ((v & 64) && bg2 > subw) subw = bg2;
  }
  if ((v & 4) && obj > mainw) mainw = obj;
  if ((v & 8) && obj > subw) subw = obj;

  auto colour_of = [&](uint16_t w) -> uint16_t {
    int layer = (w >> 8) & 15, i = w & 0xFF;
    // Direct colour splits the index into three bits of red, three of green and two of blue, each
    // moved to the top of its BGR555 field; 0xFF becomes 0x639C.
    if ((l.mode_flags & 1) && layer == 0) return uint16_t(((i & 7) << 2) | (((i >> 3) & 7) << 7) | ((i >> 6) << 13));
    if (layer == 4 || layer == 6) return l.object_color[p];
    return l.palette[i];
  };

  const bool in = v & 16;
  const bool clipped = region((l.cgwsel >> 6) & 3, in);
  const int mlayer = (mainw >> 8) & 15;
  // Sprite words of layer 6 take no part in colour math, whatever CGADSUB says.
  const bool math = mlayer < 6 && !region((l.cgwsel >> 4) & 3, in) && ((l.cgadsub >> mlayer) & 1);
  bool halve = math && (l.cgadsub & 0x40) && !clipped;
  uint16_t operand = l.fixed_color;
  if (math && (l.cgwsel & 2)) {
    // A transparent sub screen leaves the fixed colour as operand, and the result is then not
    // halved.
    if (subw & 0xFF) operand = colour_of(subw);
    else halve = false;
  }
  const uint16_t mc = colour_of(mainw);
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    int q = clipped ? 0 : (mc >> (5 * ch)) & 31;
    if (math) {
      int s = (operand >> (5 * ch)) & 31;
      q = (l.cgadsub & 0x80) ? q - s : q + s;
      if (q < 0) q = 0;
      // Halving comes before the upper limit: 20 + 20 halves to 20, while limiting first would
      // give 15.
      if (halve) q >>= 1;
      if (q > 31) q = 31;
    }
    out |= bright8(q, l.brightness) << (16 - 8 * ch);
  }
  uint32_t a = o >> 24;
  if (a) {
    uint32_t r = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
      uint32_t ch = (out >> sh) & 255, f = (o >> sh) & 255;
      // The overlay colour already contains its alpha, so only the picture is weighted by 255 - a;
      // the 127 rounds to nearest.
      uint32_t n = (ch * (255 - a) + f * 255 + 127) / 255;
      r |= (n > 255 ? 255 : n) << sh;
    }
    out = r;
  }
  if (cacheable) {
    cache->colors[slot] = out;
    cache->valid[vword] |= vbit;
  }
  return out;
}

int SnesHdFrameRenderRegion(const SnesHdFrame* frame, int scale, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, uint32_t* pixels, uint64_t pitch) {
  if (!frame || !frame->sealed || frame->overflowed || scale < 1 || scale > 64 || !pixels || !width || !height)
    return 0;
  const uint64_t fw = uint64_t(scale) * frame->width, fh = uint64_t(scale) * frame->line_count;
  // Comparing by subtraction avoids overflow in x + width; x and y are checked first, so the
  // differences cannot go below zero.
  if (x > fw || y > fh || fw - x < width || fh - y < height || pitch < 4ull * width) return 0;
  if (pitch > UINT64_MAX / height) return 0;

  SnesHdSampleCache cache;
  SnesHdSampleCacheClear(&cache);
  const uint32_t N = frame->sampling;
  double t[4][4] = {};
  uint32_t last_line = UINT32_MAX;
  for (uint32_t row = 0; row < height; ++row) {
    const uint32_t r = y + row;
    const uint32_t L = r / uint32_t(scale), s = r % uint32_t(scale);
    if (L != last_line) {
      // Palette, picture and colour math registers belong to the line, so nothing cached may carry
      // over.
      SnesHdSampleCacheClear(&cache);
      last_line = L;
    }
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + row * pitch);
    const SnesHdLine& line = frame->lines[L];
    if (line.kind == kSnesHdNative) {
      for (uint32_t c = 0; c < width; ++c) out[c] = SnesHdSample(frame, scale, x + c, r, t[0], &cache);
      continue;
    }
    const uint32_t n = N;
    for (uint32_t k = 0; k < n; ++k)
      SnesHdFrameTransform(frame, int(L), t[k], double(s * n + k) / double(uint32_t(scale) * n));
    if (n == 1) {
      for (uint32_t c = 0; c < width; ++c) out[c] = SnesHdSample(frame, scale, x + c, r, t[0], &cache);
      continue;
    }
    // Samples are taken as if drawing at scale times n. Row r * n + k then still falls on line L,
    // at the position for which t[k] was computed.
    const int sn = scale * int(n);
    const uint32_t nn = n * n;
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t sum[3] = {0, 0, 0};
      for (uint32_t k = 0; k < n; ++k)
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t px = SnesHdSample(frame, sn, (x + c) * n + i, r * n + k, t[k], &cache);
          sum[0] += (px >> 16) & 255;
          sum[1] += (px >> 8) & 255;
          sum[2] += px & 255;
        }
      // Adding half of nn rounds the average to nearest; four samples of 255 give 1022 / 4 = 255,
      // so no channel spills into the next.
      out[c] = ((sum[0] + nn / 2) / nn) << 16 | ((sum[1] + nn / 2) / nn) << 8 | ((sum[2] + nn / 2) / nn);
    }
  }
  return 1;
}
