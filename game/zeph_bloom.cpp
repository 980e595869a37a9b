// Bloom: a soft-knee bright pass with an optional tint, a separable box blur
// and a composite by one of three blend modes, in integer arithmetic.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/zeph_effects.h"

namespace {

uint32_t* s_bright_buf = nullptr;  // bright pass, dense rows
uint32_t* s_temp_buf = nullptr;    // horizontal blur, dense rows
size_t s_buf_capacity = 0;         // pixels each buffer holds
uint16_t s_scale_lut[256];         // soft-knee gain per luminance
int s_scale_lut_thresh = -1;       // threshold the table was built for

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
struct Divider {
  uint32_t inverse;
  explicit Divider(int n) : inverse((65536u + static_cast<uint32_t>(n) - 1) / static_cast<uint32_t>(n)) {}
  uint32_t operator()(uint32_t sum) const { return (sum * inverse) >> 16; }
};

// Horizontal box blur of one dense row; edges repeat the end pixels.
void blur_row(const uint32_t* src, uint32_t* dst, int width, int half, const Divider& div) {
  uint32_t r = 0, g = 0, b = 0;
  for (int k = -half; k <= half; ++k) {
    uint32_t p = src[clamp_index(k, width - 1)];
    r += p >> 16 & 0xFF;
    g += p >> 8 & 0xFF;
    b += p & 0xFF;
  }
  for (int x = 0; x < width; ++x) {
    dst[x] = div(r) << 16 | div(g) << 8 | div(b);
    uint32_t out = src[clamp_index(x - half, width - 1)];
    uint32_t in = src[clamp_index(x + half + 1, width - 1)];
    r += (in >> 16 & 0xFF) - (out >> 16 & 0xFF);
    g += (in >> 8 & 0xFF) - (out >> 8 & 0xFF);
    b += (in & 0xFF) - (out & 0xFF);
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
void composite_row(uint32_t* out, const int32_t* sums, int width, uint32_t k, const Divider& div) {
  for (int x = 0; x < width; ++x) {
    uint32_t br = (div(static_cast<uint32_t>(sums[3 * x])) * k) >> 8;
    uint32_t bg = (div(static_cast<uint32_t>(sums[3 * x + 1])) * k) >> 8;
    uint32_t bb = (div(static_cast<uint32_t>(sums[3 * x + 2])) * k) >> 8;
    uint32_t p = out[x];
    out[x] = (p & 0xFF000000u) | blend_channel<kMode>(p >> 16 & 0xFF, br) << 16 |
             blend_channel<kMode>(p >> 8 & 0xFF, bg) << 8 | blend_channel<kMode>(p & 0xFF, bb);
  }
}

std::vector<uint8_t> s_row_bright;  // per row: a pixel passed the threshold
std::vector<int32_t> s_sums;        // running column sums, three per column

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
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!grow_buffers(count)) return;
  if (t != s_scale_lut_thresh) build_lut(t);

  // Bright pass; a row's flag says whether any of its pixels passed.
  s_row_bright.assign(static_cast<size_t>(height), 0);
  std::vector<uint8_t>& row_bright = s_row_bright;
  bool any = false;
  const int* tm = kTints[tint];
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                              static_cast<size_t>(y) * static_cast<size_t>(pitch));
    uint32_t* dst = s_bright_buf + static_cast<size_t>(y) * static_cast<size_t>(width);
    bool row_any = false;
    for (int x = 0; x < width; ++x) {
      uint32_t p = src[x];
      uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      int lum = static_cast<int>((54 * r + 183 * g + 19 * b) >> 8);
      if (lum <= t) {
        dst[x] = 0;
        continue;
      }
      uint32_t gain = s_scale_lut[lum];
      r = (r * gain) >> 8;
      g = (g * gain) >> 8;
      b = (b * gain) >> 8;
      if (tint) {
        r = std::min<uint32_t>(255, (r * static_cast<uint32_t>(tm[0])) >> 8);
        g = std::min<uint32_t>(255, (g * static_cast<uint32_t>(tm[1])) >> 8);
        b = std::min<uint32_t>(255, (b * static_cast<uint32_t>(tm[2])) >> 8);
      }
      dst[x] = r << 16 | g << 8 | b;
      row_any = true;
    }
    row_bright[static_cast<size_t>(y)] = row_any;
    any |= row_any;
  }
  if (!any && mode != 0) return;

  const int n = 2 * half + 1;
  const Divider div(n);
  for (int y = 0; y < height; ++y) {
    uint32_t* dst = s_temp_buf + static_cast<size_t>(y) * static_cast<size_t>(width);
    if (!row_bright[static_cast<size_t>(y)])
      std::memset(dst, 0, static_cast<size_t>(width) * sizeof(uint32_t));
    else
      blur_row(s_bright_buf + static_cast<size_t>(y) * static_cast<size_t>(width), dst, width, half, div);
  }

  // Vertical blur with running column sums, then the composite. Rows whose
  // whole window is dark change nothing in additive and soft light.
  s_sums.assign(static_cast<size_t>(width) * 3, 0);
  std::vector<int32_t>& sums = s_sums;
  auto row_of = [&](int y) { return s_temp_buf + static_cast<size_t>(clamp_index(y, height - 1)) * width; };
  auto add_row = [&](const uint32_t* row, int sign) {
    for (int x = 0; x < width; ++x) {
      uint32_t p = row[x];
      sums[3 * x] += sign * static_cast<int32_t>(p >> 16 & 0xFF);
      sums[3 * x + 1] += sign * static_cast<int32_t>(p >> 8 & 0xFF);
      sums[3 * x + 2] += sign * static_cast<int32_t>(p & 0xFF);
    }
  };
  // Bright rows in the window of the current row.
  int window_bright = 0;
  for (int j = -half; j <= half; ++j) {
    add_row(row_of(j), 1);
    window_bright += row_bright[static_cast<size_t>(clamp_index(j, height - 1))];
  }
  for (int y = 0; y < height; ++y) {
    if (mode == 0 || window_bright) {
      uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) +
                                                  static_cast<size_t>(y) * static_cast<size_t>(pitch));
      if (mode == 0)
        composite_row<0>(out, sums.data(), width, k, div);
      else if (mode == 2)
        composite_row<2>(out, sums.data(), width, k, div);
      else
        composite_row<1>(out, sums.data(), width, k, div);
    }
    int leaving = clamp_index(y - half, height - 1), entering = clamp_index(y + half + 1, height - 1);
    if (row_bright[static_cast<size_t>(leaving)]) add_row(row_of(leaving), -1);
    if (row_bright[static_cast<size_t>(entering)]) add_row(row_of(entering), 1);
    window_bright += row_bright[static_cast<size_t>(entering)] - row_bright[static_cast<size_t>(leaving)];
  }
}
