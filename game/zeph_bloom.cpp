// Bloom: a soft-knee bright pass with an optional tint, a separable box blur
// and a composite by one of three blend modes, in integer arithmetic.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/zeph_effects.h"

namespace {

uint32_t* s_bright_buf = nullptr;  // bright pass, dense rows of packed pixels
uint32_t* s_temp_buf = nullptr;    // horizontal blur, dense rows of packed pixels
size_t s_buf_capacity = 0;         // pixels each buffer holds
uint16_t s_scale_lut[256];         // soft-knee gain per luminance
int s_scale_lut_thresh = -1;       // threshold the table was built for

std::vector<uint8_t> s_row_bright;  // per row: a pixel passed the threshold
std::vector<uint64_t> s_sums;       // vertical running sums, one packed word a column

const int kTints[4][3] = {{256, 256, 256}, {280, 230, 150}, {150, 240, 280}, {270, 160, 240}};

int clamp_index(int value, int last) { return value < 0 ? 0 : value > last ? last : value; }

bool grow_buffers(size_t pixels) {
  if (pixels <= s_buf_capacity && s_bright_buf && s_temp_buf) return true;
  std::free(s_bright_buf);
  std::free(s_temp_buf);
  s_bright_buf = static_cast<uint32_t*>(std::malloc(pixels * sizeof(uint32_t)));
  s_temp_buf = static_cast<uint32_t*>(std::malloc(pixels * sizeof(uint32_t)));
  if (!s_bright_buf || !s_temp_buf) {
    std::free(s_bright_buf);
    std::free(s_temp_buf);
    s_bright_buf = s_temp_buf = nullptr;
    s_buf_capacity = 0;
    return false;
  }
  s_buf_capacity = pixels;
  return true;
}

void build_lut(int t) {
  for (int v = 0; v < 256; ++v) {
    if (v <= t) {
      s_scale_lut[v] = 0;
      continue;
    }
    int gain = ((v - t) * (v - t) * 256) / (v * (255 - t));
    s_scale_lut[v] = static_cast<uint16_t>(std::min(gain, 256));
  }
  s_scale_lut_thresh = t;
}

// floor(sum / n) for sums up to 9 x 255, as a multiply and a shift.
inline uint32_t divide(uint32_t sum, uint32_t inverse) { return (sum * inverse) >> 16; }

// A pixel's three channels as 16-bit lanes of one word (red at bit 32,
// green at 16, blue at 0), so a window sum is one add and one subtract: nine
// channels of 255 fit a lane.
inline uint64_t lanes(uint32_t p) {
  return uint64_t(p & 0xFF) | uint64_t(p & 0xFF00) << 8 | uint64_t(p & 0xFF0000) << 16;
}

// Horizontal box blur of a dense row of packed pixels into packed pixels;
// positions past either end repeat the end pixels.
void blur_row(const uint32_t* src, uint32_t* dst, int width, int half, uint32_t inverse) {
  uint64_t sum = 0;
  for (int k = -half; k <= half; ++k) sum += lanes(src[clamp_index(k, width - 1)]);
  auto put = [&](int x) {
    dst[x] = divide(uint32_t(sum >> 32 & 0xFFFF), inverse) << 16 | divide(uint32_t(sum >> 16 & 0xFFFF), inverse) << 8 |
             divide(uint32_t(sum & 0xFFFF), inverse);
  };
  // The edges, where the window reaches past the row, and the middle.
  const int middle_end = width - half - 1;
  int x = 0;
  for (; x < width && (x - half < 0 || x >= middle_end); ++x) {
    put(x);
    sum += lanes(src[clamp_index(x + half + 1, width - 1)]) - lanes(src[clamp_index(x - half, width - 1)]);
  }
  for (; x < middle_end; ++x) {
    put(x);
    sum += lanes(src[x + half + 1]) - lanes(src[x - half]);
  }
  for (; x < width; ++x) {
    put(x);
    sum += lanes(src[clamp_index(x + half + 1, width - 1)]) - lanes(src[clamp_index(x - half, width - 1)]);
  }
}

template <int kMode>
inline uint32_t blend_channel(uint32_t p, uint32_t b) {
  if (kMode == 0) return 255 - (((255 - p) * (255 - std::min<uint32_t>(b, 255))) >> 8);
  if (kMode == 2) return std::min<uint32_t>(255, p + ((p * b) >> 8));
  return std::min<uint32_t>(255, p + b);
}

// One output row: the bloom of each pixel from the column sums, scaled by
// the strength k and blended onto the frame; the alpha byte is kept.
template <int kMode>
void composite_row(uint32_t* out, const uint64_t* sums, int width, uint32_t k, uint32_t inverse) {
  for (int x = 0; x < width; ++x) {
    const uint64_t s = sums[x];
    const uint32_t br = (divide(uint32_t(s >> 32 & 0xFFFF), inverse) * k) >> 8;
    const uint32_t bg = (divide(uint32_t(s >> 16 & 0xFFFF), inverse) * k) >> 8;
    const uint32_t bb = (divide(uint32_t(s & 0xFFFF), inverse) * k) >> 8;
    const uint32_t p = out[x];
    out[x] = (p & 0xFF000000u) | blend_channel<kMode>(p >> 16 & 0xFF, br) << 16 |
             blend_channel<kMode>(p >> 8 & 0xFF, bg) << 8 | blend_channel<kMode>(p & 0xFF, bb);
  }
}

}  // namespace

void ApplyBloomFilter(uint32_t* pixels, int pitch, int width, int height, int preset, int intensity,
                      int threshold, int radius, int blend, int tint) {
  if (!pixels || preset == 0 || width < 1 || height < 1 || pitch < width * 4) return;
  intensity = clamp_index(intensity, 6);
  if (intensity == 0) return;
  const uint32_t k = static_cast<uint32_t>(kBloomIntensityFactors[intensity]);
  const int t = kBloomThresholdValues[clamp_index(threshold, 3)];
  const int half = clamp_index(radius, 3) + 1;
  const int mode = blend == 0 ? 0 : blend == 2 ? 2 : 1;
  tint = clamp_index(tint, 3);
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!grow_buffers(plane)) return;
  if (t != s_scale_lut_thresh) build_lut(t);
  auto frame_row = [&](int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
  };

  // Bright pass; a row's flag says whether any of its pixels passed.
  s_row_bright.assign(static_cast<size_t>(height), 0);
  bool any = false;
  const int* tm = kTints[tint];
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = frame_row(y);
    uint32_t* dst = s_bright_buf + size_t(y) * size_t(width);
    bool row_any = false;
    uint32_t passed = 0;
    for (int x = 0; x < width; ++x) {
      // The gain is 0 at or below the threshold, which makes the pixel 0.
      const uint32_t p = src[x];
      uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      const uint32_t lum = (54 * r + 183 * g + 19 * b) >> 8;
      const uint32_t gain = s_scale_lut[lum];
      r = (r * gain) >> 8;
      g = (g * gain) >> 8;
      b = (b * gain) >> 8;
      if (tint) {
        r = std::min<uint32_t>(255, (r * static_cast<uint32_t>(tm[0])) >> 8);
        g = std::min<uint32_t>(255, (g * static_cast<uint32_t>(tm[1])) >> 8);
        b = std::min<uint32_t>(255, (b * static_cast<uint32_t>(tm[2])) >> 8);
      }
      dst[x] = r << 16 | g << 8 | b;
      passed |= lum > uint32_t(t);
    }
    row_any = passed != 0;
    s_row_bright[size_t(y)] = row_any;
    any |= row_any;
  }
  if (!any && mode != 0) return;

  const int n = 2 * half + 1;
  const uint32_t inverse = (65536u + uint32_t(n) - 1) / uint32_t(n);
  for (int y = 0; y < height; ++y) {
    if (!s_row_bright[size_t(y)]) continue;  // a dark row blurs to nothing; never read
    const size_t at = size_t(y) * size_t(width);
    blur_row(s_bright_buf + at, s_temp_buf + at, width, half, inverse);
  }

  // Vertical blur with running column sums, then the composite. A dark row
  // adds nothing to the sums; rows whose whole window is dark change nothing
  // in additive and soft light.
  s_sums.assign(size_t(width), 0);
  uint64_t* sums = s_sums.data();
  auto add = [&](int y, bool subtract) {
    const int row = clamp_index(y, height - 1);
    if (!s_row_bright[size_t(row)]) return;
    const uint32_t* src = s_temp_buf + size_t(row) * size_t(width);
    if (subtract) {
      for (int x = 0; x < width; ++x) sums[x] -= lanes(src[x]);
    } else {
      for (int x = 0; x < width; ++x) sums[x] += lanes(src[x]);
    }
  };
  int window_bright = 0;
  for (int j = -half; j <= half; ++j) {
    add(j, false);
    window_bright += s_row_bright[size_t(clamp_index(j, height - 1))];
  }
  for (int y = 0; y < height; ++y) {
    if (mode == 0 || window_bright) {
      uint32_t* out = frame_row(y);
      if (mode == 0)
        composite_row<0>(out, sums, width, k, inverse);
      else if (mode == 2)
        composite_row<2>(out, sums, width, k, inverse);
      else
        composite_row<1>(out, sums, width, k, inverse);
    }
    const int leaving = clamp_index(y - half, height - 1), entering = clamp_index(y + half + 1, height - 1);
    add(y - half, true);
    add(y + half + 1, false);
    window_bright += s_row_bright[size_t(entering)] - s_row_bright[size_t(leaving)];
  }
}
