// The rasteriser's rows, kLanes samples at a time. Included by
// host_mesh_draw.cpp once per instruction set, inside its own namespace and
// with HOST_MESH_LANES and kLanes set (so no include guard); each lane takes the single-precision steps sample_one
// takes for one sample, so every instruction set draws the same pixels.

typedef float VF __attribute__((vector_size(kLanes * 4)));
typedef int32_t VI __attribute__((vector_size(kLanes * 4)));
typedef uint32_t VU __attribute__((vector_size(kLanes * 4)));

inline VF splat(float v) { return VF{} + v; }
inline VI splat_i(int32_t v) { return VI{} + v; }
inline VI bits(VF v) { return (VI)v; }
inline VF floats(VI v) { return (VF)v; }
inline VF select(VI mask, VF a, VF b) { return floats((mask & bits(a)) | (~mask & bits(b))); }
inline VI select_i(VI mask, VI a, VI b) { return (mask & a) | (~mask & b); }
inline VI min_i(VI a, VI b) { return select_i(a > b, b, a); }
inline VF lerp_v(VF a, VF b, VF f) { return a + (b - a) * f; }
// The processor's max(v, c) and min(v, c): the second operand where either
// is NaN or both are zero, as one sample's SSE steps take them.
inline VF max_c(VF v, float c) {
#if HOST_MESH_LANES == 8
  return (VF)_mm256_max_ps((__m256)v, _mm256_set1_ps(c));
#else
  return (VF)_mm_max_ps((__m128)v, _mm_set1_ps(c));
#endif
}
inline VF min_c(VF v, float c) {
#if HOST_MESH_LANES == 8
  return (VF)_mm256_min_ps((__m256)v, _mm256_set1_ps(c));
#else
  return (VF)_mm_min_ps((__m128)v, _mm_set1_ps(c));
#endif
}
// max(v, 0) then min(., 1), NaN as 0.
inline VF clamp01_v(VF v) { return min_c(max_c(v, 0.0f), 1.0f); }

inline int lane_mask(VI m) {
#if HOST_MESH_LANES == 8
  return _mm256_movemask_ps((__m256)m);
#else
  return _mm_movemask_ps((__m128)m);
#endif
}

// float to int32 of lanes known to be integers below 2^24 in magnitude;
// other lanes give 0.
inline VI to_int(VF v, VI known) { return __builtin_convertvector(select(known, v, VF{}), VI); }

// floor() of lanes below 2^23 in magnitude (others give 0), -0 kept.
inline VF floor_small(VF v, VI small) {
  const VF t = __builtin_convertvector(to_int(v, small), VF);
  const VF f = t - floats(bits(splat(1.0f)) & (t > v));
  return floats(bits(f) | (bits(v) & splat_i(INT32_MIN)));
}
inline VI small(VF v) { return floats(bits(v) & splat_i(INT32_MAX)) < 8388608.0f; }

// Texel addressing along one axis: clamp, or a power-of-two period by its
// low bits; any other period lane by lane.
struct AxisV {
  const Axis* axis;
  int kind;  // 0 lane by lane, 1 clamp, 2 repeat, 3 mirror
  int32_t last, low, period;
  explicit AxisV(const Axis& a)
      : axis(&a), kind(a.wrap == 2 ? 1 : !a.pow2 ? 0 : a.wrap == 1 ? 3 : 2), last(int32_t(a.size - 1)),
        low(int32_t(kind == 3 ? a.twice - 1 : a.period - 1)), period(int32_t(a.period)) {}
  VI operator()(VI c) const {
    switch (kind) {
      case 1:
        return min_i(c & ~(c < 0), splat_i(last));
      case 2:
        return min_i(c & low, splat_i(last));
      case 3: {
        // In the second half of the doubled period the index runs back:
        // 2P - 1 - m, which is m with its low bits flipped.
        const VI m = c & low;
        return min_i(m ^ (((m & period) != 0) & low), splat_i(last));
      }
      default: {
        VI out{};
        for (int k = 0; k < kLanes; ++k) out[k] = int32_t((*axis)(c[k]));
        return out;
      }
    }
  }
};

inline VI gather(const uint32_t* texels, VI index) {
#if HOST_MESH_LANES == 8
  return (VI)_mm256_i32gather_epi32(reinterpret_cast<const int*>(texels), (__m256i)index, 4);
#else
  VI out{};
  for (int k = 0; k < kLanes; ++k) out[k] = int32_t(texels[index[k]]);
  return out;
#endif
}
inline VF channel_v(VI texels, int shift) {
  return __builtin_convertvector((VI)(((VU)texels >> shift) & 0xFF), VF);
}
// trunc(c * 255 + 0.5) clamped to 0 .. 255, NaN as 0.
inline VI byte_v(VF c) {
  return __builtin_convertvector(min_c(max_c(c * 255.0f + 0.5f, 0.0f), 255.0f), VI);
}

// Rows i0 .. i1 of a triangle's box, columns j0 .. j1, each row cut to the
// run its edges leave when `runs`.
void draw_rows(const Tri& tr, Target& t, int64_t i0, int64_t i1, int64_t j0, int64_t j1, bool runs) {
  const RasterVertex& p0 = *tr.v0;
  const RasterVertex& p1 = *tr.v1;
  const RasterVertex& p2 = *tr.v2;
  const uint32_t flags = tr.flags;
  const Sampler& tex = *tr.sampler;
  const AxisV s_axis(tex.s), t_axis(tex.t);
  const int32_t width = int32_t(tex.width);
  VI iota{};
  for (int k = 0; k < kLanes; ++k) iota[k] = k;
  float cav[4], cbv[4], tint[4];
  _mm_storeu_ps(cav, tr.ca4);
  _mm_storeu_ps(cbv, tr.cb4);
  _mm_storeu_ps(tint, tr.tint4);
  const bool lerp_colours = flags & kHostMeshLerpColours;
  // Every vertex with R, G and B the same bits (a lit one): the three
  // interpolations are one.
  auto grey_vertex = [](const RasterVertex& p) {
    return std::memcmp(&p.c[0], &p.c[1], 4) == 0 && std::memcmp(&p.c[0], &p.c[2], 4) == 0;
  };
  const bool grey = grey_vertex(p0) && grey_vertex(p1) && grey_vertex(p2);
  const bool depth_test = !(flags & kHostMeshNoDepthTest), depth_write = !(flags & kHostMeshNoDepthWrite);
  for (int64_t i = i0; i <= i1; ++i) {
    int64_t lo = j0, hi = j1;
    // A box a group or two wide is walked whole: the lanes test each sample
    // anyway, and finding the run would cost more than it saves.
    const RowEdges row = row_edges(tr, i, runs && j1 - j0 >= 2 * kLanes, &lo, &hi);
    const float r0 = row.r0, r1 = row.r1, r2 = row.r2;
    for (int64_t j = lo; j <= hi; j += kLanes) {
      const VF x = __builtin_convertvector(iota + int32_t(j), VF) + 0.5f;
      const VF w0 = r0 - (x - p1.X) * tr.Y21;
      const VF w1 = r1 - tr.Y02 * (x - p2.X);
      const VF w2 = r2 - tr.Y10 * (x - p0.X);
      VI m = (iota <= int32_t(hi - j)) & (w0 >= 0.0f) & (w1 >= 0.0f) & (w2 >= 0.0f);
      if (!lane_mask(m)) continue;
      const VF b0 = w0 * tr.e, b1 = w1 * tr.e, b2 = w2 * tr.e;
      const VF I = b0 * p0.iz + b1 * p1.iz + b2 * p2.iz;
      m &= I > 0.0f;
      if (!lane_mask(m)) continue;
      const VF z = 1.0f / I;
      const int64_t idx = (i - t.band0) * t.W + j;
      float* depth = t.depth + idx;
      uint32_t* colour = t.colour + idx;
      VF old_depth;
      std::memcpy(&old_depth, depth, sizeof old_depth);
      if (depth_test) m &= ~(z > old_depth);
      const int lanes = lane_mask(m);
      if (!lanes) continue;
      // Blending, and coordinates too large for the lanes: one by one.
      auto one_by_one = [&] {
        for (int k = 0; k < kLanes; ++k)
          if (lanes >> k & 1) sample_one(tr, t, i, j + k, r0, r1, r2);
      };
      if (tr.blending) {
        one_by_one();
        continue;
      }
      VF cr = splat(1.0f), cg = cr, cb = cr, ca = cr;
      if (tr.textured) {
        const VF u = (b0 * p0.u + b1 * p1.u + b2 * p2.u) * z;
        const VF v = (b0 * p0.v + b1 * p1.v + b2 * p2.v) * z;
        if (tr.bilinear) {
          const VF fu = u - 0.5f, fv = v - 0.5f;
          const VI su = small(fu), sv = small(fv);
          if ((lane_mask(su & sv) & lanes) != lanes) {
            one_by_one();
            continue;
          }
          const VF ftx = floor_small(fu, su), fty = floor_small(fv, sv);
          const VF fx = fu - ftx, fy = fv - fty;
          const VI tx = to_int(ftx, su), ty = to_int(fty, sv);
          const VI col0 = s_axis(tx), col1 = s_axis(tx + 1);
          const VI row0 = t_axis(ty) * width, row1 = t_axis(ty + 1) * width;
          const VI a = gather(tex.texels, row0 + col0), b = gather(tex.texels, row0 + col1);
          const VI c = gather(tex.texels, row1 + col0), d = gather(tex.texels, row1 + col1);
          auto filtered = [&](int shift) {
            const VF top = lerp_v(channel_v(a, shift), channel_v(b, shift), fx);
            const VF bottom = lerp_v(channel_v(c, shift), channel_v(d, shift), fx);
            return lerp_v(top, bottom, fy) / 255.0f;
          };
          cr = filtered(16);
          cg = filtered(8);
          cb = filtered(0);
          ca = filtered(24);
        } else {
          const VI su = small(u), sv = small(v);
          if ((lane_mask(su & sv) & lanes) != lanes) {
            one_by_one();
            continue;
          }
          const VI col = s_axis(to_int(floor_small(u, su), su));
          const VI row = t_axis(to_int(floor_small(v, sv), sv)) * width;
          const VI a = gather(tex.texels, row + col);
          cr = channel_v(a, 16) / 255.0f;
          cg = channel_v(a, 8) / 255.0f;
          cb = channel_v(a, 0) / 255.0f;
          ca = channel_v(a, 24) / 255.0f;
        }
      }
      if (flags & kHostMeshVertexColour) {
        const VF wr = (b0 * p0.c[0] + b1 * p1.c[0] + b2 * p2.c[0]) * z;
        cr *= wr;
        cg *= grey ? wr : (b0 * p0.c[1] + b1 * p1.c[1] + b2 * p2.c[1]) * z;
        cb *= grey ? wr : (b0 * p0.c[2] + b1 * p1.c[2] + b2 * p2.c[2]) * z;
        ca *= (b0 * p0.c[3] + b1 * p1.c[3] + b2 * p2.c[3]) * z;
      }
      if (lerp_colours) {
        cr = lerp_v(splat(cbv[0]), splat(cav[0]), cr);
        cg = lerp_v(splat(cbv[1]), splat(cav[1]), cg);
        cb = lerp_v(splat(cbv[2]), splat(cav[2]), cb);
      } else {
        if (flags & kHostMeshColourA) cr *= cav[0], cg *= cav[1], cb *= cav[2];
        if (flags & kHostMeshColourB) cr *= cbv[0], cg *= cbv[1], cb *= cbv[2];
      }
      if (flags & kHostMeshAlphaA) ca *= cav[3];
      if (flags & kHostMeshAlphaB) ca *= cbv[3];
      cr = clamp01_v(cr * tint[0]);
      cg = clamp01_v(cg * tint[1]);
      cb = clamp01_v(cb * tint[2]);
      VF A = ca * tr.tint_alpha;
      A = floats(bits(A) & (A == A));  // NaN as 0
      // An opaque material keeps alpha above 0, or with the alpha test at
      // least 0.5.
      m &= tr.alpha_test ? A >= 0.5f : A > 0.0f;
      if (!lane_mask(m)) continue;
      const VI out = byte_v(cr) << 16 | byte_v(cg) << 8 | byte_v(cb) | int32_t(0xFF000000u);
      VI old;
      std::memcpy(&old, colour, sizeof old);
      const VI stored = select_i(m, out, old);
      std::memcpy(colour, &stored, sizeof stored);
      if (depth_write) {
        const VF written = select(m, z, old_depth);
        std::memcpy(depth, &written, sizeof written);
      }
    }
  }
}
