// The software rasteriser: placed limbs transformed, shaded, clipped at the
// near plane, projected by the caller and drawn perspective-correct into a
// private supersampled buffer over the model's screen area only, then
// resolved into the target with coverage-weighted blending. The buffer holds
// one band of rows at a time (the kept triangles are drawn into each band in
// order), so it stays small, cached and out of fresh pages; samples are
// worked 4, 8 or 16 at a time, each lane the same single-precision steps as
// one sample alone, so the pixels do not depend on the path taken.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_draw_detail.h"

namespace {

// Floats that become integers may be huge or NaN: NaN counts as 0 and
// everything else is clamped into the range first.
inline int64_t clamp_to_int(double v, int64_t lo, int64_t hi) {
  if (!(v == v)) v = 0;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  return int64_t(v);
}
inline int32_t texel_coordinate(float v) { return int32_t(clamp_to_int(v, INT32_MIN, INT32_MAX)); }
// A 0..1 value (NaN as 0) as a byte, rounded: trunc(v * 255 + 0.5).
inline uint32_t to_byte(float v) { return uint32_t(clamp_to_int(v * 255.0f + 0.5f, 0, 255)); }
// std::fmin and std::fmax without the library call: a NaN gives way to the
// other operand.
inline float least(float a, float b) { return a < b ? a : b == b ? b : a; }
inline float most(float a, float b) { return a > b ? a : b == b ? b : a; }
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0

struct ClipVertex {
  float x, y, z, u, v, c[4];
};
static_assert(sizeof(ClipVertex) == 9 * sizeof(float));

// The sample grid is W x H; the buffers hold its rows band0 .. band1 - 1.
struct Target {
  int64_t rx0, ry0, rx1, ry1;
  int S;
  int64_t W, H;
  int64_t band0, band1;
  float* depth;
  uint32_t* colour;  // 0 where not covered
};

struct RasterVertex {
  float X, Y, iz, u, v, c[4];  // u, v and c already divided by z
};

// A triangle that survived culling with a non-empty sample box, kept for
// drawing band by band.
struct Pending {
  RasterVertex a, b, c;
  const HostMeshMaterial* mat;
  float tint_alpha;
  float det;
  int64_t i0, i1, j0, j1;  // the box
};

struct Draw {
  HostMeshDrawParams p;
  const HostMesh* mesh;
  float near_plane;
  Target t;
  float tint_alpha;
  int64_t rasterised;
  // Kept triangles, drawn band by band once all are known.
  Pending* pending;
  uint64_t pending_count;
  // The work of the rectangle and the kept triangles so far (see
  // kHostMeshDrawWorkBudget): bounded by the triangles' boxes until that
  // passes the budget, then from their areas; `over` once even that does,
  // which ends the passes.
  double work;
  bool exact, over;
  int lanes;  // samples worked at a time
  // Per texture, once looked at: 1 when every texel's alpha is 255, else 2
  // (null: never known).
  uint8_t* opaque;
};

inline void transform(const float* m, float x, float y, float z, float* out) {
  out[0] = m[0] * x + m[1] * y + m[2] * z + m[3];
  out[1] = m[4] * x + m[5] * y + m[6] * z + m[7];
  out[2] = m[8] * x + m[9] * y + m[10] * z + m[11];
}

void shade(const Draw& d, const float* m, const HostMeshVertex& v, uint32_t flags, float* c) {
  if (!(flags & kHostMeshLit)) {
    for (int k = 0; k < 4; ++k) c[k] = float(v.colour[k]) / 255.0f;
    return;
  }
  const float nx = float(v.normal[0]) / 127.0f, ny = float(v.normal[1]) / 127.0f, nz = float(v.normal[2]) / 127.0f;
  const float tx = m[0] * nx + m[1] * ny + m[2] * nz;
  const float ty = m[4] * nx + m[5] * ny + m[6] * nz;
  const float tz = m[8] * nx + m[9] * ny + m[10] * nz;
  const float len = std::sqrt(tx * tx + ty * ty + tz * tz);
  float diffuse = 0.0f;
  if (len > 0.000001f) {
    const float* l = d.p.light_direction;
    diffuse = (tx * l[0] + ty * l[1] + tz * l[2]) / len;
    if (!(diffuse > 0.0f)) diffuse = 0.0f;  // NaN as 0
  }
  float b = diffuse * d.p.diffuse + d.p.ambient;
  b = clamp01(b);
  c[0] = c[1] = c[2] = b;
  c[3] = float(v.colour[3]) / 255.0f;
}

// The same per lane: max gives 0 for NaN, and -0 becomes 0.
inline __m128 clamp01(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

// to_byte of c[0], c[1], c[2] as 0xRRGGBB.
inline uint32_t rgb_bytes(__m128 c) {
  __m128 v = _mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i b = _mm_cvttps_epi32(v);
  return uint32_t(_mm_cvtsi128_si32(b)) << 16 | uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(b, 4))) << 8 |
         uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(b, 8)));
}

// Lanes 0-2 of `rgb` with lane 3 of `alpha`.
inline __m128 with_alpha(__m128 rgb, __m128 alpha) {
  const __m128 low3 = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  return _mm_or_ps(_mm_and_ps(low3, rgb), _mm_andnot_ps(low3, alpha));
}

// Texel addressing along one axis, worked out once per triangle.
struct Axis {
  int64_t size, period, twice;
  uint8_t wrap;
  bool pow2;  // the period (and its double) is a power of two
  Axis(uint8_t wrap_mode, uint8_t mask, int64_t n)
      : size(n), period(mask ? int64_t(1) << mask : n), twice(2 * period), wrap(wrap_mode),
        pow2((period & (period - 1)) == 0) {}
  int64_t operator()(int64_t coord) const {
    if (wrap == 2) return coord < 0 ? 0 : coord >= size ? size - 1 : coord;
    int64_t m;
    if (wrap == 1) {
      // A non-negative remainder; for a power of two the low bits are one.
      if (pow2) {
        m = coord & (twice - 1);
      } else {
        m = coord % twice;
        if (m < 0) m += twice;
      }
      if (m >= period) m = twice - 1 - m;
    } else if (pow2) {
      m = coord & (period - 1);
    } else {
      m = coord % period;
      if (m < 0) m += period;
    }
    return m >= size ? size - 1 : m;
  }
};

struct Sampler {
  const uint32_t* texels;
  int64_t width;
  Axis s, t;
  Sampler(const HostMeshTexture& tex)
      : texels(tex.texels), width(tex.width), s(tex.wrap_s, tex.mask_s, tex.width), t(tex.wrap_t, tex.mask_t, tex.height) {}
};

// A texel's channels as floats in the order R, G, B, A.
inline __m128 channels(uint32_t texel) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(int(texel));  // B, G, R, A
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
  return _mm_cvtepi32_ps(_mm_shuffle_epi32(lanes, _MM_SHUFFLE(3, 0, 1, 2)));
}

__m128 sample_texture(const Sampler& tex, bool bilinear, float u, float v) {
  if (bilinear) {
    const float fu = u - 0.5f, fv = v - 0.5f;
    const float ftx = std::floor(fu), fty = std::floor(fv);
    const float fx = fu - ftx, fy = fv - fty;
    const int64_t tx = texel_coordinate(ftx), ty = texel_coordinate(fty);
    const int64_t c0 = tex.s(tx), c1 = tex.s(tx + 1);
    const uint32_t* r0 = tex.texels + tex.t(ty) * tex.width;
    const uint32_t* r1 = tex.texels + tex.t(ty + 1) * tex.width;
    // The four channels at once, each lane the same single-precision steps
    // as one channel alone.
    const __m128 a = channels(r0[c0]), b = channels(r0[c1]), cc = channels(r1[c0]), dd = channels(r1[c1]);
    const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), vx));
    const __m128 bottom = _mm_add_ps(cc, _mm_mul_ps(_mm_sub_ps(dd, cc), vx));
    return _mm_div_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), vy)), _mm_set1_ps(255.0f));
  } else {
    const int64_t col = tex.s(texel_coordinate(std::floor(u)));
    const int64_t row = tex.t(texel_coordinate(std::floor(v)));
    const uint32_t texel = tex.texels[row * tex.width + col];
    return _mm_div_ps(channels(texel), _mm_set1_ps(255.0f));
  }
}

// One edge function along a row: w(x) = r - (x - X) * D at the sample
// centres x = j + 0.5. It is monotonic in x (each rounded step is), so the
// samples where it is not negative form one run of the row; `narrow` cuts
// [lo, hi] to that run.
struct Edge {
  float r, X, D;
  bool inside(int64_t j) const { return r - ((float(j) + 0.5f) - X) * D >= 0.0f; }
  void narrow(int64_t* lo, int64_t* hi) const {
    if (*lo > *hi) return;
    if (D == 0.0f) {
      if (!inside(*lo)) *hi = *lo - 1;
      return;
    }
    // The crossing, then a step or two to the exact sample.
    double guess = double(X) + double(r) / double(D) - 0.5;
    int64_t j = guess < double(*lo) - 1 ? *lo - 1 : guess > double(*hi) ? *hi : int64_t(std::floor(guess));
    if (D > 0.0f) {  // inside up to some j
      while (j >= *lo && !inside(j)) --j;
      while (j + 1 <= *hi && inside(j + 1)) ++j;
      *hi = j;
    } else {  // inside from some j on
      ++j;
      while (j <= *hi && !inside(j)) ++j;
      while (j - 1 >= *lo && inside(j - 1)) --j;
      *lo = j;
    }
  }
};

// One triangle's constants, shared by its samples.
struct Tri {
  const RasterVertex* v0;
  const RasterVertex* v1;
  const RasterVertex* v2;
  float e;
  uint32_t flags;
  bool textured, bilinear, blending, alpha_test;
  bool opaque_texels;  // every texel's alpha is 255
  const Sampler* sampler;
  __m128 tint4, ca4, cb4, ca_rgb, cb_rgb, ca_alpha, cb_alpha;
  float tint_alpha;
  float X21, Y21, X02, Y02, X10, Y10;
};

// Row i's three edge values at its centre; with `narrow`, [lo, hi] cut to the
// run of columns the edges leave. The one-sample and lane walks share it.
struct RowEdges {
  float r0, r1, r2;
};
inline RowEdges row_edges(const Tri& tr, int64_t i, bool narrow, int64_t* lo, int64_t* hi) {
  const RasterVertex& v0 = *tr.v0;
  const RasterVertex& v1 = *tr.v1;
  const RasterVertex& v2 = *tr.v2;
  const float y = float(i) + 0.5f;
  const RowEdges r{(y - v1.Y) * tr.X21, tr.X02 * (y - v2.Y), tr.X10 * (y - v0.Y)};
  if (narrow) {
    Edge{r.r0, v1.X, tr.Y21}.narrow(lo, hi);
    Edge{r.r1, v2.X, tr.Y02}.narrow(lo, hi);
    Edge{r.r2, v0.X, tr.Y10}.narrow(lo, hi);
  }
  return r;
}

// One sample, lane by lane the steps the four-sample path takes; used where
// that path does not apply (blending, coordinates too large for it).
void sample_one(const Tri& tr, Target& t, int64_t i, int64_t j, float r0, float r1, float r2) {
  const RasterVertex& v0 = *tr.v0;
  const RasterVertex& v1 = *tr.v1;
  const RasterVertex& v2 = *tr.v2;
  const uint32_t flags = tr.flags;
  const float x = float(j) + 0.5f;
  const float w0 = r0 - (x - v1.X) * tr.Y21;
  const float w1 = r1 - tr.Y02 * (x - v2.X);
  const float w2 = r2 - tr.Y10 * (x - v0.X);
  if (!(w0 >= 0.0f && w1 >= 0.0f && w2 >= 0.0f)) return;
  const float e = tr.e;
  const float b0 = w0 * e, b1 = w1 * e, b2 = w2 * e;
  const float I = b0 * v0.iz + b1 * v1.iz + b2 * v2.iz;
  if (!(I > 0.0f)) return;
  const float z = 1.0f / I;
  const int64_t idx = (i - t.band0) * t.W + j;
  if (!(flags & kHostMeshNoDepthTest) && z > t.depth[idx]) return;
  // R, G, B, A; multiplying a lane by 1 leaves it as it is.
  __m128 c = _mm_set1_ps(1.0f);
  if (tr.textured) {
    const float u = (b0 * v0.u + b1 * v1.u + b2 * v2.u) * z;
    const float v = (b0 * v0.v + b1 * v1.v + b2 * v2.v) * z;
    c = sample_texture(*tr.sampler, tr.bilinear, u, v);
  }
  if (flags & kHostMeshVertexColour) {
    const __m128 weighted =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(b0), _mm_loadu_ps(v0.c)), _mm_mul_ps(_mm_set1_ps(b1), _mm_loadu_ps(v1.c))),
                   _mm_mul_ps(_mm_set1_ps(b2), _mm_loadu_ps(v2.c)));
    c = _mm_mul_ps(c, _mm_mul_ps(weighted, _mm_set1_ps(z)));
  }
  if (flags & kHostMeshLerpColours) {
    c = with_alpha(_mm_add_ps(tr.cb4, _mm_mul_ps(_mm_sub_ps(tr.ca4, tr.cb4), c)), c);
  } else {
    if (flags & kHostMeshColourA) c = _mm_mul_ps(c, tr.ca_rgb);
    if (flags & kHostMeshColourB) c = _mm_mul_ps(c, tr.cb_rgb);
  }
  if (flags & kHostMeshAlphaA) c = _mm_mul_ps(c, tr.ca_alpha);
  if (flags & kHostMeshAlphaB) c = _mm_mul_ps(c, tr.cb_alpha);
  const float c3 = _mm_cvtss_f32(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3)));
  c = clamp01(_mm_mul_ps(c, tr.tint4));  // lane 3 unused from here on
  float A = c3 * tr.tint_alpha;
  if (!(A == A)) A = 0.0f;
  const bool blending = tr.blending;
  if (A < 0.0f) {
    if (tr.alpha_test || !blending) return;
    A = 0.0f;
  } else if (A > 1.0f) {
    A = 1.0f;
  } else if (tr.alpha_test ? A < 0.5f : (!blending && A <= 0.0f)) {
    return;
  }
  // A sample is covered exactly when its stored colour is not 0: every
  // stored colour has a non-zero alpha.
  uint32_t& stored = t.colour[idx];
  if (blending && stored != 0) {
    uint32_t out = 0xFF000000u;
    float cc[4];
    _mm_storeu_ps(cc, c);
    for (int k = 0; k < 3; ++k) {
      const int shift = 16 - 8 * k;
      const float dst = float((stored >> shift) & 0xFF) / 255.0f;
      uint32_t byte;
      if (flags & kHostMeshAdditive) {
        const float v = dst + cc[k] * A;
        byte = v < 0.0f ? 0 : v > 1.0f ? 255 : to_byte(v);
      } else {
        byte = to_byte((cc[k] - dst) * A + dst);
      }
      out |= byte << shift;
    }
    stored = out;
  } else if (blending) {
    const uint32_t alpha = to_byte(A);
    if (alpha > 0) stored = alpha << 24 | rgb_bytes(c);
  } else {
    stored = 0xFF000000u | rgb_bytes(c);
  }
  if (!(flags & kHostMeshNoDepthWrite)) t.depth[idx] = z;
}

// ---- rows several samples at a time

inline __m128 lerp(__m128 a, __m128 b, __m128 f) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)); }

// Colour bytes 0xRRGGBB of four samples from clamped channels.
inline __m128i rgb_bytes4(__m128 r, __m128 g, __m128 b) {
  const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  auto bytes = [&](__m128 c) {
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(c, k255), half), zero), k255));
  };
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(bytes(r), 16), _mm_slli_epi32(bytes(g), 8)), bytes(b));
}

// The same rows code three times: four lanes with the baseline instructions
// and, where the processor has them, eight with AVX2 and sixteen with
// AVX-512.
namespace four {
#define HOST_MESH_LANES 4
constexpr int kLanes = HOST_MESH_LANES;
#include "mesh/host_mesh_draw_lanes.h"
#undef HOST_MESH_LANES
}  // namespace four
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HOST_MESH_WIDE_LANES 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace eight {
#define HOST_MESH_LANES 8
constexpr int kLanes = HOST_MESH_LANES;
#include "mesh/host_mesh_draw_lanes.h"
#undef HOST_MESH_LANES
}  // namespace eight
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,avx2")
namespace sixteen {
#define HOST_MESH_LANES 16
constexpr int kLanes = HOST_MESH_LANES;
#include "mesh/host_mesh_draw_lanes.h"
#undef HOST_MESH_LANES
}  // namespace sixteen
#pragma GCC pop_options
#endif

// The area of a triangle (sample-grid coordinates) inside the W x H grid:
// the triangle cut by each side of the grid in turn (at most seven corners),
// then the shoelace formula.
double clipped_area(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, double W, double H) {
  double poly[2][9][2];
  int n = 3;
  poly[0][0][0] = a.X, poly[0][0][1] = a.Y;
  poly[0][1][0] = b.X, poly[0][1][1] = b.Y;
  poly[0][2][0] = c.X, poly[0][2][1] = c.Y;
  int from = 0;
  for (int side = 0; side < 4 && n > 0; ++side) {
    const int axis = side & 1;
    const double limit = side < 2 ? 0.0 : axis ? H : W;
    const bool keep_above = side < 2;
    double (*in)[2] = poly[from];
    double (*out)[2] = poly[from ^ 1];
    int m = 0;
    for (int k = 0; k < n; ++k) {
      const double* p = in[k];
      const double* q = in[(k + 1) % n];
      const bool p_in = keep_above ? p[axis] >= limit : p[axis] <= limit;
      const bool q_in = keep_above ? q[axis] >= limit : q[axis] <= limit;
      if (p_in) out[m][0] = p[0], out[m][1] = p[1], ++m;
      if (p_in != q_in) {
        const double f = (limit - p[axis]) / (q[axis] - p[axis]);
        out[m][axis] = limit;
        out[m][axis ^ 1] = p[axis ^ 1] + (q[axis ^ 1] - p[axis ^ 1]) * f;
        ++m;
      }
    }
    n = m;
    from ^= 1;
  }
  double twice = 0;
  for (int k = 0; k < n; ++k) {
    const double* p = poly[from][k];
    const double* q = poly[from][(k + 1) % n];
    twice += p[0] * q[1] - q[0] * p[1];
  }
  return std::fabs(twice) / 2;
}

// A row of a triangle's box costs about this many samples of its area.
constexpr double kRowWork = 32;

// What rasterising a kept triangle costs, in samples: each row of its box
// (the row's setup, and the triangle's setup again in every band it meets)
// and each sample of its box or, `exact`, of its area within the grid.
// Positions too large for the row runs walk the whole box.
double triangle_work(const Pending& p, double W, double H, bool exact) {
  const double rows = double(p.i1 - p.i0 + 1), box = rows * double(p.j1 - p.j0 + 1);
  constexpr double kSane = 1e30;
  double area = box;
  if (exact && std::fabs(p.a.X) < kSane && std::fabs(p.b.X) < kSane && std::fabs(p.c.X) < kSane &&
      std::fabs(p.a.Y) < kSane && std::fabs(p.b.Y) < kSane && std::fabs(p.c.Y) < kSane) {
    // A run of a row reaches a lane group past the triangle's edge.
    const double covered = clipped_area(p.a, p.b, p.c, W, H) + rows * 16;
    if (covered < area) area = covered;
  }
  return rows * kRowWork + area;
}

// Culling and the sample box: a triangle that survives is counted and kept.
void submit(Draw& d, const HostMeshMaterial& mat, const RasterVertex& a, const RasterVertex& b0,
            const RasterVertex& c0) {
  const float det = (b0.X - a.X) * (c0.Y - a.Y) - (b0.Y - a.Y) * (c0.X - a.X);
  if (det == 0.0f || !std::isfinite(det)) return;
  const uint32_t flags = mat.flags;
  bool negative = det < 0.0f;
  if (d.p.flip_winding) negative = !negative;
  if (flags & kHostMeshCullPositive) {
    if (!negative || (flags & kHostMeshCullNegative)) return;
  } else if ((flags & kHostMeshCullNegative) && negative) {
    return;
  }
  const Target& t = d.t;
  const float min_x = least(a.X, least(b0.X, c0.X)), max_x = most(a.X, most(b0.X, c0.X));
  const float min_y = least(a.Y, least(b0.Y, c0.Y)), max_y = most(a.Y, most(b0.Y, c0.Y));
  // The box is the triangle's, cut to the buffer: one wholly off the buffer
  // leaves nothing.
  constexpr int64_t kFar = int64_t(1) << 40;
  const int64_t j0 = std::max<int64_t>(clamp_to_int(std::floor(double(min_x)), -kFar, kFar), 0);
  const int64_t j1 = std::min<int64_t>(clamp_to_int(std::ceil(double(max_x)), -kFar, kFar), t.W - 1);
  const int64_t i0 = std::max<int64_t>(clamp_to_int(std::floor(double(min_y)), -kFar, kFar), 0);
  const int64_t i1 = std::min<int64_t>(clamp_to_int(std::ceil(double(max_y)), -kFar, kFar), t.H - 1);
  if (j0 > j1 || i0 > i1) return;
  ++d.rasterised;
  const Pending& kept = d.pending[d.pending_count++] = Pending{a, b0, c0, &mat, d.tint_alpha, det, i0, i1, j0, j1};
  const double budget = double(kHostMeshDrawWorkBudget), W = double(t.W), H = double(t.H);
  d.work += triangle_work(kept, W, H, d.exact);
  if (!d.exact && d.work > budget) {
    d.exact = true;
    d.work = W * H;
    for (uint64_t k = 0; k < d.pending_count; ++k) d.work += triangle_work(d.pending[k], W, H, true);
  }
  d.over = d.exact && d.work > budget;
}

bool opaque_texture(Draw& d, int32_t index) {
  if (!d.opaque) return false;
  uint8_t& known = d.opaque[index];
  if (!known) {
    const HostMeshTexture& tex = d.mesh->textures[index];
    uint32_t all = 0xFFFFFFFFu;
    const uint64_t n = uint64_t(tex.width) * tex.height;
    for (uint64_t k = 0; k < n; ++k) all &= tex.texels[k];
    known = all >> 24 == 0xFF ? 1 : 2;
  }
  return known == 1;
}

// Draws the rows of a kept triangle that fall in the buffers' band.
void raster(Draw& d, const Pending& pt) {
  const RasterVertex& a = pt.a;
  const RasterVertex& b0 = pt.b;
  const RasterVertex& c0 = pt.c;
  const HostMeshMaterial& mat = *pt.mat;
  const float det = pt.det;
  const uint32_t flags = mat.flags;
  Target& t = d.t;
  const int64_t j0 = pt.j0, j1 = pt.j1;
  const int64_t i0 = std::max(pt.i0, t.band0), i1 = std::min(pt.i1, t.band1 - 1);
  if (i0 > i1) return;
  Tri tr;
  tr.v0 = &a;
  tr.v1 = det < 0.0f ? &c0 : &b0;
  tr.v2 = det < 0.0f ? &b0 : &c0;
  const RasterVertex& v0 = *tr.v0;
  const RasterVertex& v1 = *tr.v1;
  const RasterVertex& v2 = *tr.v2;
  tr.e = 1.0f / std::fabs(det);
  tr.flags = flags;
  tr.textured = (flags & kHostMeshTextured) && mat.texture >= 0;
  static constexpr HostMeshTexture kNoTexture{1, 1, 0, 0, 0, 0, nullptr};
  const Sampler sampler(tr.textured ? d.mesh->textures[mat.texture] : kNoTexture);
  tr.sampler = &sampler;
  tr.opaque_texels = tr.textured && opaque_texture(d, mat.texture);
  tr.bilinear = flags & kHostMeshBilinear;
  tr.blending = flags & (kHostMeshBlend | kHostMeshAdditive);
  tr.alpha_test = flags & kHostMeshAlphaTest;
  float ca[4], cb[4];
  for (int k = 0; k < 4; ++k) {
    ca[k] = float(mat.colour_a[k]) / 255.0f;
    cb[k] = float(mat.colour_b[k]) / 255.0f;
  }
  tr.tint4 = _mm_loadu_ps(d.p.tint);
  tr.ca4 = _mm_loadu_ps(ca);
  tr.cb4 = _mm_loadu_ps(cb);
  tr.ca_rgb = _mm_setr_ps(ca[0], ca[1], ca[2], 1.0f);
  tr.cb_rgb = _mm_setr_ps(cb[0], cb[1], cb[2], 1.0f);
  tr.ca_alpha = _mm_setr_ps(1.0f, 1.0f, 1.0f, ca[3]);
  tr.cb_alpha = _mm_setr_ps(1.0f, 1.0f, 1.0f, cb[3]);
  tr.tint_alpha = pt.tint_alpha;
  tr.X21 = v2.X - v1.X, tr.Y21 = v2.Y - v1.Y;
  tr.X02 = v0.X - v2.X, tr.Y02 = v0.Y - v2.Y;
  tr.X10 = v1.X - v0.X, tr.Y10 = v1.Y - v0.Y;
  // Rows are walked over the run the three edges leave, found from their
  // crossings; absurdly large positions (no longer monotonic once they
  // overflow) walk the whole box.
  constexpr float kSane = 1e30f;
  const bool runs = std::fabs(v0.X) < kSane && std::fabs(v1.X) < kSane && std::fabs(v2.X) < kSane &&
                    std::fabs(v0.Y) < kSane && std::fabs(v1.Y) < kSane && std::fabs(v2.Y) < kSane;
  // Several samples at a time where the columns fit the lanes' integers.
  if (t.W < (int64_t(1) << 30) && d.lanes > 1) {
#ifdef HOST_MESH_WIDE_LANES
    if (d.lanes == 16) return sixteen::draw_rows(tr, t, i0, i1, j0, j1, runs);
    if (d.lanes == 8) return eight::draw_rows(tr, t, i0, i1, j0, j1, runs);
#endif
    return four::draw_rows(tr, t, i0, i1, j0, j1, runs);
  }
  for (int64_t i = i0; i <= i1; ++i) {
    int64_t lo = j0, hi = j1;
    const RowEdges r = row_edges(tr, i, runs, &lo, &hi);
    for (int64_t j = lo; j <= hi; ++j) sample_one(tr, t, i, j, r.r0, r.r1, r.r2);
  }
}

RasterVertex to_raster(const Draw& d, const ClipVertex& c) {
  float sx = 0, sy = 0;
  d.p.project(d.p.project_user, &sx, &sy, c.x, c.y, c.z);
  RasterVertex r;
  r.X = (sx - float(d.t.rx0)) * float(d.t.S);
  r.Y = (sy - float(d.t.ry0)) * float(d.t.S);
  r.iz = 1.0f / c.z;
  r.u = c.u * r.iz;
  r.v = c.v * r.iz;
  for (int k = 0; k < 4; ++k) r.c[k] = c.c[k] * r.iz;
  return r;
}

void draw_list(Draw& d, const float* m, int32_t list_index) {
  const HostMesh* mesh = d.mesh;
  const HostMeshDisplayList& list = mesh->display_lists[list_index];
  for (uint32_t n = 0; n < list.triangle_count && !d.over; ++n) {
    const HostMeshTriangle& tri = mesh->triangles[list.first_triangle + n];
    const HostMeshMaterial& mat = mesh->materials[tri.material];
    ClipVertex in[3];
    for (int k = 0; k < 3; ++k) {
      const HostMeshVertex& v = tri.vertices[k];
      float p[3];
      transform(m, v.x, v.y, v.z, p);
      in[k].x = p[0];
      in[k].y = p[1];
      in[k].z = p[2];
      in[k].u = v.u;
      in[k].v = v.v;
      shade(d, m, v, mat.flags, in[k].c);
    }
    ClipVertex out[4];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
      const ClipVertex& P = in[k];
      const ClipVertex& Q = in[(k + 1) % 3];
      const bool p_in = P.z >= d.near_plane, q_in = Q.z >= d.near_plane;
      if (p_in) out[count++] = P;
      if (p_in != q_in) {
        const float f = (d.near_plane - P.z) / (Q.z - P.z);
        const float* pv = &P.x;
        const float* qv = &Q.x;
        float* o = &out[count++].x;
        for (int i = 0; i < 9; ++i) o[i] = pv[i] + (qv[i] - pv[i]) * f;
      }
    }
    if (count < 3) continue;
    RasterVertex r[4];
    for (int k = 0; k < count; ++k) r[k] = to_raster(d, out[k]);
    submit(d, mat, r[0], r[1], r[2]);
    if (count == 4) submit(d, mat, r[0], r[2], r[3]);
  }
}

// The screen bounds of one display list under a matrix.
void widen_screen(const Draw& d, const float* m, int32_t list_index, float* lo_x, float* lo_y, float* hi_x,
                  float* hi_y, bool* any) {
  const HostMesh* mesh = d.mesh;
  const HostMeshDisplayList& list = mesh->display_lists[list_index];
  for (uint32_t n = 0; n < list.triangle_count; ++n)
    for (const HostMeshVertex& v : mesh->triangles[list.first_triangle + n].vertices) {
      float p[3];
      transform(m, v.x, v.y, v.z, p);
      float sx = NAN, sy = NAN;
      d.p.project(d.p.project_user, &sx, &sy, p[0], p[1], p[2] > d.near_plane ? p[2] : d.near_plane);
      if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
      *lo_x = least(*lo_x, sx);
      *hi_x = most(*hi_x, sx);
      *lo_y = least(*lo_y, sy);
      *hi_y = most(*hi_y, sy);
      *any = true;
    }
}

inline int32_t saturate32(int64_t v) { return v > INT32_MAX ? INT32_MAX : int32_t(v); }

// The written box grows by the lanes' first and last columns, and by a row
// that wrote any pixel.
inline void note_columns(HostMeshDrawStats* stats, int64_t px, unsigned lanes) {
  const int32_t x_lo = int32_t(px + __builtin_ctz(lanes)), x_hi = int32_t(px + 31 - __builtin_clz(lanes));
  if (x_lo < stats->min_x) stats->min_x = x_lo;
  if (x_hi > stats->max_x) stats->max_x = x_hi;
}
inline void note_row(HostMeshDrawStats* stats, int64_t py) {
  const int32_t y = int32_t(py);
  if (y < stats->min_y) stats->min_y = y;
  if (y > stats->max_y) stats->max_y = y;
}

// Four target pixels at a time; each lane sums its S x S samples in the
// order one pixel alone would. An uncovered sample's colour is 0 and adds
// exactly nothing.
// Pixel rows py0 .. py1 - 1, whose samples are in the buffers' band.
#ifdef HOST_MESH_WIDE_LANES
void resolve16(Draw& d, int64_t py0, int64_t py1, HostMeshDrawStats* stats, int64_t* written);
#endif
void resolve(Draw& d, int64_t py0, int64_t py1, HostMeshDrawStats* stats, int64_t* written) {
#ifdef HOST_MESH_WIDE_LANES
  if (d.lanes == 16) return resolve16(d, py0, py1, stats, written);
#endif
  const Target& t = d.t;
  const int S = t.S;
  const __m128 samples = _mm_set1_ps(float(S * S));
  const __m128 k255 = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
  const __m128i low = _mm_set1_epi32(0xFF);
  const bool cutout = d.p.cutout_on_empty != 0;
  uint8_t* base = reinterpret_cast<uint8_t*>(d.p.pixels);
  auto channel_of = [&](__m128i c, int shift) {
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(c, _mm_cvtsi32_si128(shift)), low));
  };
  for (int64_t py = py0; py < py1; ++py) {
    uint32_t* row = reinterpret_cast<uint32_t*>(base + uint64_t(py) * d.p.stride);
    bool row_written = false;
    for (int64_t px = t.rx0; px < t.rx1; px += 4) {
      const int n = t.rx1 - px < 4 ? int(t.rx1 - px) : 4;
      __m128 sa = zero, sr = zero, sg = zero, sb = zero;
      const uint32_t* first = t.colour + ((py - t.ry0) * S - t.band0) * t.W + (px - t.rx0) * S;
      for (int sy = 0; sy < S; ++sy)
        for (int sx = 0; sx < S; ++sx) {
          const uint32_t* p = first + sy * t.W + sx;
          __m128i c;
          if (S == 1) {
            c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          } else {
            c = _mm_setr_epi32(int32_t(p[0]), int32_t(p[S]), int32_t(p[2 * S]), int32_t(p[3 * S]));
          }
          const __m128 a = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(c, 24)), k255);
          sa = _mm_add_ps(sa, a);
          sr = _mm_add_ps(sr, _mm_mul_ps(_mm_div_ps(channel_of(c, 16), k255), a));
          sg = _mm_add_ps(sg, _mm_mul_ps(_mm_div_ps(channel_of(c, 8), k255), a));
          sb = _mm_add_ps(sb, _mm_mul_ps(_mm_div_ps(channel_of(c, 0), k255), a));
        }
      int lanes = _mm_movemask_ps(_mm_cmpgt_ps(sa, zero)) & ((1 << n) - 1);
      if (!lanes) continue;
      const __m128 ar = _mm_div_ps(sr, sa), ag = _mm_div_ps(sg, sa), ab = _mm_div_ps(sb, sa);
      const __m128 cover = _mm_div_ps(sa, samples);
      alignas(16) uint32_t old[4] = {0, 0, 0, 0};
      for (int k = 0; k < n; ++k) old[k] = row[px + k];
      const __m128i o = _mm_load_si128(reinterpret_cast<const __m128i*>(old));
      const __m128 orr = _mm_div_ps(channel_of(o, 16), k255), og = _mm_div_ps(channel_of(o, 8), k255),
                   ob = _mm_div_ps(channel_of(o, 0), k255);
      __m128i blended = rgb_bytes4(lerp(orr, ar, cover), lerp(og, ag, cover), lerp(ob, ab, cover));
      if (cutout) {
        // Over an entirely empty pixel: at least half coverage, no blending.
        const __m128i empty = _mm_cmpeq_epi32(o, _mm_setzero_si128());
        lanes &= ~(_mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(empty), _mm_cmplt_ps(cover, _mm_set1_ps(0.5f)))));
        if (!lanes) continue;
        const __m128i plain = rgb_bytes4(ar, ag, ab);
        blended = _mm_or_si128(_mm_and_si128(empty, plain), _mm_andnot_si128(empty, blended));
      }
      alignas(16) uint32_t out[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(blended, _mm_set1_epi32(int32_t(0xFF000000u))));
      for (int k = 0; k < n; ++k)
        if (lanes >> k & 1) row[px + k] = out[k];
      *written += (lanes & 1) + (lanes >> 1 & 1) + (lanes >> 2 & 1) + (lanes >> 3 & 1);
      note_columns(stats, px, unsigned(lanes));
      row_written = true;
    }
    if (row_written) note_row(stats, py);
  }
}

#ifdef HOST_MESH_WIDE_LANES
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,avx2")
// resolve() sixteen target pixels at a time, each lane the same steps.
void resolve16(Draw& d, int64_t py0, int64_t py1, HostMeshDrawStats* stats, int64_t* written) {
  const Target& t = d.t;
  const int S = t.S;
  const __m512 samples = _mm512_set1_ps(float(S * S));
  const __m512 k255 = _mm512_set1_ps(255.0f), zero = _mm512_setzero_ps(), half = _mm512_set1_ps(0.5f);
  const __m512i low = _mm512_set1_epi32(0xFF);
  const bool cutout = d.p.cutout_on_empty != 0;
  uint8_t* base = reinterpret_cast<uint8_t*>(d.p.pixels);
  constexpr __mmask16 kAll = 0xFFFF;
  auto channel = [&](__m512i c, int shift) {
    return _mm512_div_ps(_mm512_maskz_cvtepi32_ps(kAll, _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, c, unsigned(shift)), low)), k255);
  };
  // trunc(v * 255 + 0.5) clamped to 0 .. 255 as SSE's max and min take it.
  auto bytes = [&](__m512 c) {
    const __m512 v = _mm512_add_ps(_mm512_mul_ps(c, k255), half);
    return _mm512_maskz_cvttps_epi32(kAll, _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, v, zero), k255));
  };
  auto rgb = [&](__m512 r, __m512 g, __m512 b) {
    return _mm512_or_si512(_mm512_or_si512(_mm512_maskz_slli_epi32(kAll, bytes(r), 16), _mm512_maskz_slli_epi32(kAll, bytes(g), 8)), bytes(b));
  };
  auto lerp16 = [&](__m512 a, __m512 b, __m512 f) { return _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), f)); };
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  const __m512i strided = _mm512_mullo_epi32(iota, _mm512_set1_epi32(S));
  for (int64_t py = py0; py < py1; ++py) {
    uint32_t* row = reinterpret_cast<uint32_t*>(base + uint64_t(py) * d.p.stride);
    bool row_written = false;
    for (int64_t px = t.rx0; px < t.rx1; px += 16) {
      const int n = t.rx1 - px < 16 ? int(t.rx1 - px) : 16;
      const __mmask16 valid = __mmask16((1u << n) - 1);
      __m512 sa = zero, sr = zero, sg = zero, sb = zero;
      const uint32_t* first = t.colour + ((py - t.ry0) * S - t.band0) * t.W + (px - t.rx0) * S;
      for (int sy = 0; sy < S; ++sy) {
        const uint32_t* line = first + sy * t.W;
        __m512i lo = _mm512_setzero_si512(), hi = lo;
        if (S == 2) {
          const int cells = 2 * n;
          lo = _mm512_maskz_loadu_epi32(__mmask16(cells >= 16 ? 0xFFFF : (1u << cells) - 1), line);
          hi = _mm512_maskz_loadu_epi32(__mmask16(cells >= 32 ? 0xFFFF : cells > 16 ? (1u << (cells - 16)) - 1 : 0), line + 16);
        }
        for (int sx = 0; sx < S; ++sx) {
          __m512i c;
          if (S == 1)
            c = _mm512_maskz_loadu_epi32(valid, line);
          else if (S == 2)
            c = _mm512_permutex2var_epi32(lo, sx ? odd : even, hi);
          else
            c = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, strided, line + sx, 4);
          const __m512 a = _mm512_div_ps(_mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_srli_epi32(kAll, c, 24)), k255);
          sa = _mm512_add_ps(sa, a);
          sr = _mm512_add_ps(sr, _mm512_mul_ps(channel(c, 16), a));
          sg = _mm512_add_ps(sg, _mm512_mul_ps(channel(c, 8), a));
          sb = _mm512_add_ps(sb, _mm512_mul_ps(channel(c, 0), a));
        }
      }
      __mmask16 lanes = _mm512_mask_cmp_ps_mask(valid, sa, zero, _CMP_GT_OQ);
      if (!lanes) continue;
      const __m512 ar = _mm512_div_ps(sr, sa), ag = _mm512_div_ps(sg, sa), ab = _mm512_div_ps(sb, sa);
      const __m512 cover = _mm512_div_ps(sa, samples);
      const __m512i o = _mm512_maskz_loadu_epi32(valid, row + px);
      __m512i blended = rgb(lerp16(channel(o, 16), ar, cover), lerp16(channel(o, 8), ag, cover),
                            lerp16(channel(o, 0), ab, cover));
      if (cutout) {
        // Over an entirely empty pixel: at least half coverage, no blending.
        const __mmask16 empty = _mm512_cmpeq_epi32_mask(o, _mm512_setzero_si512());
        lanes &= __mmask16(~(empty & _mm512_cmp_ps_mask(cover, half, _CMP_LT_OS)));
        if (!lanes) continue;
        blended = _mm512_mask_blend_epi32(empty, blended, rgb(ar, ag, ab));
      }
      _mm512_mask_storeu_epi32(row + px, lanes, _mm512_or_si512(blended, _mm512_set1_epi32(int32_t(0xFF000000u))));
      *written += __builtin_popcount(unsigned(lanes));
      note_columns(stats, px, unsigned(lanes));
      row_written = true;
    }
    if (row_written) note_row(stats, py);
  }
}
#pragma GCC pop_options
#endif

bool attachment_valid(const Draw& d, int a) {
  const int32_t dl = d.p.attachments[a].display_list;
  return dl >= 0 && uint32_t(dl) < d.mesh->display_list_count;
}

// The limb pass, then the attachment pass.
void passes(Draw& d, const HostMeshPlacement* placed, int attachments, HostMeshDrawStats* stats) {
  d.tint_alpha = d.p.tint[3];
  for (uint32_t i = 0; i < d.mesh->limb_count && !d.over; ++i) {
    if (!placed[i].visible) continue;
    ++stats->limbs_drawn;
    draw_list(d, placed[i].matrix, placed[i].display_list);
  }
  for (int a = 0; a < attachments && !d.over; ++a) {
    if (!attachment_valid(d, a)) continue;
    d.tint_alpha = d.p.tint[3] * d.p.attachments[a].alpha;
    draw_list(d, d.p.attachments[a].matrix, d.p.attachments[a].display_list);
  }
}

// Samples of one pixel row band take about this many bytes; small enough
// to stay in the cache and to come from memory the allocator keeps.
constexpr uint64_t kBandBytes = uint64_t(96) << 10;
// Room past the last row for four-sample steps.
constexpr uint64_t kPad = 16;

// The limb and attachment passes keep the triangles and weigh the draw's
// work, starting from the rectangle's, before any sample is touched: past
// the budget they stop and nothing is drawn. Then the rectangle's samples
// are drawn and resolved one band of rows at a time, each band seeing every
// triangle in order. With `work`, only weighs: *work is set and nothing is
// drawn.
int draw_samples(Draw& d, const HostMeshPlacement* placed, int attachments, int64_t submitted,
                 HostMeshDrawStats* stats, uint64_t* work) {
  Target& t = d.t;
  const HostMesh* mesh = d.mesh;
  const uint64_t S = uint64_t(t.S), W = uint64_t(t.W), H = uint64_t(t.H);
  const uint64_t pixel_row_bytes = W * S * 8;
  const uint64_t band_pixel_rows = pixel_row_bytes < kBandBytes ? kBandBytes / pixel_row_bytes : 1;
  const uint64_t band_rows = band_pixel_rows * S < H ? band_pixel_rows * S : H;
  // A triangle clipped at the near plane is kept as two.
  Pending* pending = static_cast<Pending*>(std::malloc(size_t(submitted) * 2 * sizeof(Pending)));
  if (!pending) return 0;
  d.pending = pending;
  d.pending_count = 0;
  d.work = double(t.W) * double(t.H);
  d.exact = work != nullptr;
  // The rectangle is cleared and resolved whatever is kept, so it alone can
  // pass the budget; then no triangle is even looked at.
  d.over = d.work > double(kHostMeshDrawWorkBudget);
  passes(d, placed, attachments, stats);
  if (work || d.over) {
    if (work) *work = d.work >= 1.8e19 ? UINT64_MAX : uint64_t(d.work);
    stats->limbs_drawn = 0;  // nothing was drawn
    std::free(pending);
    return 0;
  }
  if (d.pending_count == 0) {  // every triangle culled: nothing to draw
    std::free(pending);
    return 0;
  }
  uint64_t cells = 0;
  const bool fits = !__builtin_mul_overflow(W, band_rows, &cells) && cells <= SIZE_MAX / 16 - kPad;
  cells += kPad;
  // Depth and colour in one block.
  void* block = fits ? std::malloc(size_t(cells) * 8) : nullptr;
  d.opaque = static_cast<uint8_t*>(std::calloc(mesh->texture_count ? mesh->texture_count : 1, 1));
  if (!block) {
    std::free(pending);
    std::free(d.opaque);
    return 0;
  }
  t.depth = static_cast<float*>(block);
  t.colour = reinterpret_cast<uint32_t*>(t.depth + cells);
  auto clear = [&] {
    for (uint64_t k = 0; k < cells; ++k) t.depth[k] = INFINITY;
    std::memset(t.colour, 0, size_t(cells) * 4);
  };
  stats->triangles_rasterised = saturate32(d.rasterised);
  int64_t written = 0;
  // Each band's triangles in order: counted, then listed band by band
  // (or, when the lists cannot be had, every band looks at every one).
  const uint64_t br = band_rows, bands = (H + br - 1) / br;
  uint64_t entries = 0;
  for (uint64_t k = 0; k < d.pending_count; ++k) entries += uint64_t(d.pending[k].i1) / br - uint64_t(d.pending[k].i0) / br + 1;
  uint32_t* first = entries < UINT32_MAX ? static_cast<uint32_t*>(std::calloc(size_t(bands + 1), 4)) : nullptr;
  uint32_t* list = first ? static_cast<uint32_t*>(std::malloc(size_t(entries ? entries : 1) * 4)) : nullptr;
  if (list) {
    for (uint64_t k = 0; k < d.pending_count; ++k)
      for (uint64_t b = uint64_t(d.pending[k].i0) / br; b <= uint64_t(d.pending[k].i1) / br; ++b) ++first[b + 1];
    for (uint64_t b = 0; b < bands; ++b) first[b + 1] += first[b];
    for (uint64_t k = 0; k < d.pending_count; ++k)
      for (uint64_t b = uint64_t(d.pending[k].i0) / br; b <= uint64_t(d.pending[k].i1) / br; ++b)
        list[first[b]++] = uint32_t(k);
    // first[b] now ends band b, where band b + 1 begins.
  }
  for (uint64_t b = 0; b < bands; ++b) {
    t.band0 = int64_t(b * br);
    t.band1 = std::min(t.band0 + int64_t(br), t.H);
    clear();
    if (list) {
      for (uint32_t n = b ? first[b - 1] : 0; n < first[b]; ++n) raster(d, d.pending[list[n]]);
    } else {
      for (uint64_t k = 0; k < d.pending_count; ++k)
        if (d.pending[k].i0 < t.band1 && d.pending[k].i1 >= t.band0) raster(d, d.pending[k]);
    }
    resolve(d, t.ry0 + t.band0 / t.S, t.ry0 + t.band1 / t.S, stats, &written);
  }
  std::free(first);
  std::free(list);
  stats->pixels_written = saturate32(written);
  std::free(block);
  std::free(pending);
  std::free(d.opaque);
  return stats->pixels_written;
}

int widest_lanes() {
#ifdef HOST_MESH_WIDE_LANES
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq"))
    return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
#endif
  return 4;
}

// With `work`, only weighs the draw: *work is its work, or 0 when it stops
// before the triangles are weighed.
int draw(const HostMeshDrawParams* params, int lanes, uint64_t* work = nullptr) {
  if (work) *work = 0;
  if (!params || !params->mesh || !params->pixels || !params->project || params->width <= 0 ||
      params->height <= 0 || params->stride < uint64_t(params->width) * 4)
    return 0;
  HostMeshDrawStats local_stats;
  HostMeshDrawStats* stats = params->stats && !work ? params->stats : &local_stats;
  *stats = {0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  const HostMesh* mesh = params->mesh;
  HostMeshPlacement* placed =
      static_cast<HostMeshPlacement*>(std::calloc(mesh->limb_count ? mesh->limb_count : 1, sizeof(HostMeshPlacement)));
  if (!placed) return 0;
  host_mesh_place_limbs(params, placed);

  Draw d{};
  d.p = *params;
  d.mesh = mesh;
  d.lanes = lanes;
  float* l = d.p.light_direction;
  const float len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  if (len > 0.000001f)
    for (int k = 0; k < 3; ++k) l[k] /= len;
  d.near_plane = d.p.near_plane > 0.001f ? d.p.near_plane : 0.001f;
  int64_t x0 = 0, y0 = 0, x1 = d.p.width, y1 = d.p.height;
  if (d.p.viewport_w > 0 && d.p.viewport_h > 0) {
    x0 = d.p.viewport_x > 0 ? d.p.viewport_x : 0;
    y0 = d.p.viewport_y > 0 ? d.p.viewport_y : 0;
    x1 = std::min<int64_t>(d.p.width, int64_t(d.p.viewport_x) + d.p.viewport_w);
    y1 = std::min<int64_t>(d.p.height, int64_t(d.p.viewport_y) + d.p.viewport_h);
  }
  const int attachments = d.p.attachments ? std::min(std::max(d.p.attachment_count, 0), kHostMeshMaxAttachments) : 0;
  int result = 0;
  if (x0 < x1 && y0 < y1) {
    float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    bool any = false;
    int64_t submitted = 0;
    for (uint32_t i = 0; i < mesh->limb_count; ++i)
      if (placed[i].visible) submitted += mesh->display_lists[placed[i].display_list].triangle_count;
    for (int a = 0; a < attachments; ++a)
      if (attachment_valid(d, a)) submitted += mesh->display_lists[d.p.attachments[a].display_list].triangle_count;
    stats->triangles_submitted = saturate32(submitted);
    // Counted before any vertex is touched: past the budget nothing is done.
    const bool within = submitted <= kHostMeshDrawTriangleBudget;
    for (uint32_t i = 0; within && i < mesh->limb_count; ++i)
      if (placed[i].visible)
        widen_screen(d, placed[i].matrix, placed[i].display_list, &lo_x, &lo_y, &hi_x, &hi_y, &any);
    for (int a = 0; within && a < attachments; ++a)
      if (attachment_valid(d, a))
        widen_screen(d, d.p.attachments[a].matrix, d.p.attachments[a].display_list, &lo_x, &lo_y, &hi_x, &hi_y,
                     &any);
    if (within && submitted > 0 && any) {
      Target& t = d.t;
      t.rx0 = std::max(clamp_to_int(std::floor(double(lo_x)) - 1, INT32_MIN, INT32_MAX), x0);
      t.ry0 = std::max(clamp_to_int(std::floor(double(lo_y)) - 1, INT32_MIN, INT32_MAX), y0);
      t.rx1 = std::min(clamp_to_int(std::ceil(double(hi_x)) + 2, INT32_MIN, INT32_MAX), x1);
      t.ry1 = std::min(clamp_to_int(std::ceil(double(hi_y)) + 2, INT32_MIN, INT32_MAX), y1);
      t.S = d.p.samples < 1 ? 1 : d.p.samples > 4 ? 4 : d.p.samples;
      if (t.rx0 < t.rx1 && t.ry0 < t.ry1) {
        t.W = (t.rx1 - t.rx0) * t.S;
        t.H = (t.ry1 - t.ry0) * t.S;
        result = draw_samples(d, placed, attachments, submitted, stats, work);
      }
    }
  }
  std::free(placed);
  return result;
}

}  // namespace

int host_mesh_draw(const HostMeshDrawParams* params) { return draw(params, widest_lanes()); }

uint64_t host_mesh_draw_work(const HostMeshDrawParams* params) {
  uint64_t work = 0;
  draw(params, 4, &work);
  return work;
}

bool host_mesh_draw_has_lanes(int lanes) {
  return lanes == 1 || lanes == 4 || ((lanes == 8 || lanes == 16) && lanes <= widest_lanes());
}

int host_mesh_draw_lanes(const HostMeshDrawParams* params, int lanes) {
  return host_mesh_draw_has_lanes(lanes) ? draw(params, lanes) : 0;
}
