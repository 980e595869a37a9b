// Screen colour look-up table.
#include "video/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Imitates the colours of an old screen by computing the result for all 32768 15-bit colours once
// and looking pixels up afterwards. Setup picks a row of kKinds, build fills g_lut from its gamma,
// levels and primaries, and g_active then switches snes_color_lut_map from plain copying to the
// table. Table and flag are unlocked globals, so setup must not run while another thread maps.
struct ScreenKind {
  const char* key;
  const char* name;
  double gamma, white, black;
  double prim[8];  // red, green, blue, white chromaticities
};

const ScreenKind kKinds[4] = {
    {"raw", "Raw", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"crt", "CRT", 2.4, 0.92, 0.004, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}},
    {"composite", "Composite", 2.5, 0.9, 0.012, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}},
    {"trinitron", "Trinitron", 2.35, 0.95, 0.002, {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}},
};
const double kSrgb[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};

uint32_t* g_lut = nullptr;
bool g_active = false;

// Divides by the determinant without a test, so the matrix must be invertible; for primaries this
// means three points not on one line.
void invert3(const double m[9], double out[9]) {
  double c[9] = {m[4] * m[8] - m[5] * m[7], -(m[3] * m[8] - m[5] * m[6]), m[3] * m[7] - m[4] * m[6],
                 -(m[1] * m[8] - m[2] * m[7]), m[0] * m[8] - m[2] * m[6], -(m[0] * m[7] - m[1] * m[6]),
                 m[1] * m[5] - m[2] * m[4], -(m[0] * m[5] - m[2] * m[3]), m[0] * m[4] - m[1] * m[3]};
  double det = m[0] * c[0] + m[1] * c[1] + m[2] * c[2];
  // Inverse = adjugate / det; the adjugate is the cofactor matrix transposed.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) out[r * 3 + k] = c[k * 3 + r] / det;
}

void mul3(const double a[9], const double b[9], double out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) out[r * 3 + k] = a[r * 3] * b[k] + a[r * 3 + 1] * b[3 + k] + a[r * 3 + 2] * b[6 + k];
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

bool build(int kind) {
  // Allocated once and refilled when the kind changes.
  if (!g_lut) {
    g_lut = static_cast<uint32_t*>(malloc(32768 * sizeof(uint32_t)));
    if (!g_lut) return false;
  }
  const ScreenKind& k = kKinds[kind];
  double t[9];
  snes_color_lut_transform(kind, t);
  double ramp[32];
  for (int c = 0; c < 32; ++c) {
    // The 5-bit level becomes linear light: for "crt", level 31 gives 1 * 0.92.
    double v = std::pow(c / 31.0, k.gamma) * k.white;
    ramp[c] = v < 1 ? v : 1;
  }
  for (uint32_t i = 0; i < 32768; ++i) {
    double lin[3] = {ramp[i & 31], ramp[(i >> 5) & 31], ramp[(i >> 10) & 31]};
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
      double v = t[ch * 3] * lin[0] + t[ch * 3 + 1] * lin[1] + t[ch * 3 + 2] * lin[2];
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      // Lifts black without moving 1. For "crt", 0 becomes 0.004, which encodes to byte 13.
      v = k.black + (1 - k.black) * v;
      int byte = int(std::floor(srgb_encode(v) * 255 + 0.5));
      out |= uint32_t(byte < 0 ? 0 : (byte > 255 ? 255 : byte)) << (16 - 8 * ch);
    }
    g_lut[i] = out;
  }
  return true;
}

}  // namespace

void snes_color_lut_rgb_to_xyz(const double p[8], double out[9]) {
  // Columns: (x/y, 1, (1-x-y)/y) of each primary, scaled so RGB (1,1,1) maps to the white point.
  double m[9];
  for (int i = 0; i < 3; ++i) {
    double x = p[2 * i], y = p[2 * i + 1];
    m[i] = x / y;
    m[3 + i] = 1;
    m[6 + i] = (1 - x - y) / y;
  }
  double xw = p[6], yw = p[7];
  double w[3] = {xw / yw, 1, (1 - xw - yw) / yw};
  double inv[9];
  invert3(m, inv);
  double s[3];
  // Solves m * s = w, so s holds the amount of each primary that adds up to white.
  for (int r = 0; r < 3; ++r) s[r] = inv[r * 3] * w[0] + inv[r * 3 + 1] * w[1] + inv[r * 3 + 2] * w[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = m[r * 3 + c] * s[c];
}

// Goes from screen RGB to XYZ and on to sRGB. Kind 0 is refused because its zero chromaticities
// would divide by zero.
bool snes_color_lut_transform(int kind, double out[9]) {
  if (kind < 1 || kind > 3) return false;
  double screen[9], srgb[9], inv[9];
  snes_color_lut_rgb_to_xyz(kKinds[kind].prim, screen);
  snes_color_lut_rgb_to_xyz(kSrgb, srgb);
  invert3(srgb, inv);
  mul3(inv, screen, out);
  return true;
}

bool snes_color_lut_kind_from_name(const char* name, int* out) {
  if (!name || !out) return false;
  for (int k = 0; k < 4; ++k)
    if (strcmp(name, kKinds[k].key) == 0) {
      *out = k;
      return true;
    }
  return false;
}

const char* snes_color_lut_kind_name(int kind) { return (kind >= 0 && kind <= 3) ? kKinds[kind].name : "Raw"; }

bool snes_color_lut_active() { return g_active; }

// Returns 1 when active, 0 for raw, -1 on failure. The flag drops first, so a failed setup leaves
// pixels unchanged.
int snes_color_lut_setup_kind(int kind) {
  g_active = false;
  if (kind == 0) return 0;
  if (kind < 1 || kind > 3) return -1;
  if (!build(kind)) return -1;
  g_active = true;
  return 1;
}

bool snes_color_lut_setup() {
  const char* v = getenv("ZOVOROROVU_SCREEN");
  int kind;
  if (!v || !*v || !snes_color_lut_kind_from_name(v, &kind) || kind == 0) return false;
  return snes_color_lut_setup_kind(kind) == 1;
}

void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count) {
  if (!g_active) {
    if (src != dst) memmove(dst, src, count * sizeof(uint32_t));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = src[i];
    // Keeps the top five bits of each channel, with red lowest as in build: 0x00FF00 gives 31 << 5
    // = 992. The pixel's top byte passes through unchanged.
    uint32_t idx = ((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10;
    dst[i] = (p & 0xFF000000u) | g_lut[idx];
  }
}
