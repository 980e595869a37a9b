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
#if HOST_MESH_LANES == 16
  return (VF)_mm512_maskz_max_ps(__mmask16(0xFFFF), (__m512)v, _mm512_set1_ps(c));
#elif HOST_MESH_LANES == 8
  return (VF)_mm256_max_ps((__m256)v, _mm256_set1_ps(c));
#else
  return (VF)_mm_max_ps((__m128)v, _mm_set1_ps(c));
#endif
}
inline VF min_c(VF v, float c) {
#if HOST_MESH_LANES == 16
  return (VF)_mm512_maskz_min_ps(__mmask16(0xFFFF), (__m512)v, _mm512_set1_ps(c));
#elif HOST_MESH_LANES == 8
  return (VF)_mm256_min_ps((__m256)v, _mm256_set1_ps(c));
#else
  return (VF)_mm_min_ps((__m128)v, _mm_set1_ps(c));
#endif
}
// max(v, 0) then min(., 1), NaN as 0.
inline VF clamp01_v(VF v) { return min_c(max_c(v, 0.0f), 1.0f); }

inline int lane_mask(VI m) {
#if HOST_MESH_LANES == 16
  return int(_mm512_movepi32_mask((__m512i)m));
#elif HOST_MESH_LANES == 8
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
#if HOST_MESH_LANES == 16
  (void)small;
  return (VF)_mm512_maskz_roundscale_ps(__mmask16(0xFFFF), (__m512)v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
#elif HOST_MESH_LANES == 8
  (void)small;
  return (VF)_mm256_round_ps((__m256)v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
#else
  const VF t = __builtin_convertvector(to_int(v, small), VF);
  const VF f = t - floats(bits(splat(1.0f)) & (t > v));
  return floats(bits(f) | (bits(v) & splat_i(INT32_MIN)));
#endif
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
#if HOST_MESH_LANES == 16
  return (VI)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), __mmask16(0xFFFF), (__m512i)index, texels, 4);
#elif HOST_MESH_LANES == 8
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
// trunc(c * 255 + 0.5) of c already clamped to 0 .. 1 (0.5 .. 255.5 before
// the truncation, so no clamp is needed after).
inline VI byte_v(VF c) { return __builtin_convertvector(c * 255.0f + 0.5f, VI); }

#if HOST_MESH_LANES == 8
// For each mask of eight lanes, the numbers of its set lanes in order, four
// bits each.
constexpr auto kPackedLanes = [] {
  struct Table {
    uint32_t at[256];
  } t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int k = 0; k < 8; ++k)
      if (m >> k & 1) t.at[m] |= uint32_t(k) << (4 * n++);
  }
  return t;
}();
inline __m256i packed_lanes(int m) {
  const __m256i nibbles = _mm256_srlv_epi32(_mm256_set1_epi32(int(kPackedLanes.at[m])), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  return _mm256_and_si256(nibbles, _mm256_set1_epi32(15));
}
#endif

// Lanes `m` of v written one after another from dst on (a full vector's
// room after them may be overwritten).
inline int compress_i(VI v, int m, int32_t* dst) {
#if HOST_MESH_LANES == 16
  _mm512_storeu_si512(dst, _mm512_maskz_compress_epi32(__mmask16(m), (__m512i)v));
  return __builtin_popcount(unsigned(m));
#elif HOST_MESH_LANES == 8
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permutevar8x32_epi32((__m256i)v, packed_lanes(m)));
  return __builtin_popcount(unsigned(m));
#else
  int n = 0;
  for (; m; m &= m - 1) dst[n++] = v[__builtin_ctz(unsigned(m))];
  return n;
#endif
}
inline void compress_f(VF v, int m, float* dst) {
#if HOST_MESH_LANES == 16
  _mm512_storeu_ps(dst, _mm512_maskz_compress_ps(__mmask16(m), (__m512)v));
#elif HOST_MESH_LANES == 8
  _mm256_storeu_ps(dst, _mm256_permutevar8x32_ps((__m256)v, packed_lanes(m)));
#else
  int n = 0;
  for (; m; m &= m - 1) dst[n++] = v[__builtin_ctz(unsigned(m))];
#endif
}
template <typename V>
inline V load_v(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The samples of one triangle that passed the edges and the depth test,
// waiting to be shaded a full set of lanes at a time: their cell in the band
// (when the band's cells are numbered in 32 bits, `cells`) or row (from
// `first_row` on) and column, barycentric weights and depth. A triangle writes
// each sample once, so the order in which its samples are finished does not
// matter; the queue is emptied before the next triangle.
constexpr int kQueue = 256;
struct Queue {
  int64_t first_row;
  int n;
  bool cells;
#if HOST_MESH_LANES == 16
  // With cells, the row groups the samples came from: each group's first
  // cell, lanes and place in the queue, so the shaded samples go back by
  // expanding them into the group's lanes instead of scattering them one by
  // one; `out` and `keep` hold each queued sample's colour and whether it is
  // written.
  int groups;
  int32_t group_cell[kQueue];
  uint16_t group_lanes[kQueue], group_at[kQueue];
  alignas(64) int32_t out[kQueue + kLanes], keep[kQueue + kLanes];
#endif
  alignas(64) int32_t row[kQueue + kLanes], col[kQueue + kLanes];
  alignas(64) float b0[kQueue + kLanes], b1[kQueue + kLanes], b2[kQueue + kLanes], z[kQueue + kLanes];
};

// One triangle's shading of kLanes samples from their barycentric weights
// and depth: the colour bytes, the lanes of `m` that pass the alpha test and
// those whose texture coordinates are too large for the lanes (left for
// sample_one).
struct Shader {
  const Tri& tr;
  const RasterVertex& p0;
  const RasterVertex& p1;
  const RasterVertex& p2;
  const uint32_t flags;
  const Sampler& tex;
  const AxisV s_axis, t_axis;
  const int32_t width;
  float cav[4], cbv[4], tint[4];
  bool lerp_colours, grey, tinted;
  explicit Shader(const Tri& t)
      : tr(t), p0(*t.v0), p1(*t.v1), p2(*t.v2), flags(t.flags), tex(*t.sampler), s_axis(tex.s), t_axis(tex.t),
        width(int32_t(tex.width)) {
    _mm_storeu_ps(cav, tr.ca4);
    _mm_storeu_ps(cbv, tr.cb4);
    _mm_storeu_ps(tint, tr.tint4);
    lerp_colours = flags & kHostMeshLerpColours;
    // Every vertex with R, G and B the same bits (a lit one): the three
    // interpolations are one.
    auto grey_vertex = [](const RasterVertex& p) {
      return std::memcmp(&p.c[0], &p.c[1], 4) == 0 && std::memcmp(&p.c[0], &p.c[2], 4) == 0;
    };
    grey = grey_vertex(p0) && grey_vertex(p1) && grey_vertex(p2);
    // A tint of 1 leaves every value as it is.
    tinted = !(tint[0] == 1.0f && tint[1] == 1.0f && tint[2] == 1.0f);
  }
  VI operator()(VF b0, VF b1, VF b2, VF z, VI& m, int& slow) const {
    slow = 0;
    VF cr = splat(1.0f), cg = cr, cb = cr, ca = cr;
    if (tr.textured) {
      const VF u = (b0 * p0.u + b1 * p1.u + b2 * p2.u) * z;
      const VF v = (b0 * p0.v + b1 * p1.v + b2 * p2.v) * z;
      if (tr.bilinear) {
        const VF fu = u - 0.5f, fv = v - 0.5f;
        const VI su = small(fu), sv = small(fv);
        slow = lane_mask(m & ~(su & sv));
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
        // Four texels of alpha 255 filter to 255 exactly: 1.
        if (!tr.opaque_texels) ca = filtered(24);
      } else {
        const VI su = small(u), sv = small(v);
        slow = lane_mask(m & ~(su & sv));
        const VI col = s_axis(to_int(floor_small(u, su), su));
        const VI row = t_axis(to_int(floor_small(v, sv), sv)) * width;
        const VI a = gather(tex.texels, row + col);
        cr = channel_v(a, 16) / 255.0f;
        cg = channel_v(a, 8) / 255.0f;
        cb = channel_v(a, 0) / 255.0f;
        if (!tr.opaque_texels) ca = channel_v(a, 24) / 255.0f;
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
    if (tinted) cr *= tint[0], cg *= tint[1], cb *= tint[2];
    cr = clamp01_v(cr);
    cg = clamp01_v(cg);
    cb = clamp01_v(cb);
    VF A = ca * tr.tint_alpha;
    A = floats(bits(A) & (A == A));  // NaN as 0
    // An opaque material keeps alpha above 0, or with the alpha test at
    // least 0.5.
    m &= tr.alpha_test ? A >= 0.5f : A > 0.0f;
    return byte_v(cr) << 16 | byte_v(cg) << 8 | byte_v(cb) | int32_t(0xFF000000u);
  }
};

// Shades the queued samples and writes those that pass: colour, then depth.
void shade_queue(const Tri& tr, Target& t, Queue& q) {
  const Shader shade(tr);
  VI iota{};
  for (int k = 0; k < kLanes; ++k) iota[k] = k;
  const bool depth_write = !(tr.flags & kHostMeshNoDepthWrite);
  const bool small_cells = q.cells;
  for (int n0 = 0; n0 < q.n; n0 += kLanes) {
    const VF b0 = load_v<VF>(q.b0 + n0), b1 = load_v<VF>(q.b1 + n0), b2 = load_v<VF>(q.b2 + n0);
    const VF z = load_v<VF>(q.z + n0);
    VI m = iota < q.n - n0;
    int slow;  // lanes whose coordinates are too large: one by one
    const VI out = shade(b0, b1, b2, z, m, slow);
    const int write = lane_mask(m) & ~slow;
    if (small_cells) {
#if HOST_MESH_LANES == 16
      _mm512_storeu_si512(q.out + n0, (__m512i)out);
      _mm512_storeu_si512(q.keep + n0, _mm512_movm_epi32(__mmask16(write)));
#else
      const VI idx = load_v<VI>(q.col + n0);
      for (int lanes = write; lanes; lanes &= lanes - 1) {
        const int k = __builtin_ctz(unsigned(lanes));
        t.colour[idx[k]] = uint32_t(out[k]);
        if (depth_write) t.depth[idx[k]] = z[k];
      }
#endif
    } else {
      for (int lanes = write; lanes; lanes &= lanes - 1) {
        const int k = __builtin_ctz(unsigned(lanes));
        const int64_t idx = (q.first_row + q.row[n0 + k] - t.band0) * t.W + q.col[n0 + k];
        t.colour[idx] = uint32_t(out[k]);
        if (depth_write) t.depth[idx] = z[k];
      }
    }
    for (; slow; slow &= slow - 1) {
      const int k = __builtin_ctz(unsigned(slow));
      const int64_t i = small_cells ? t.band0 + q.col[n0 + k] / t.W : q.first_row + q.row[n0 + k];
      const int64_t j = small_cells ? q.col[n0 + k] % t.W : q.col[n0 + k];
      const RowEdges r = row_edges(tr, i, false, nullptr, nullptr);
      sample_one(tr, t, i, j, r.r0, r.r1, r.r2);
    }
  }
#if HOST_MESH_LANES == 16
  if (small_cells) {
    for (int g = 0; g < q.groups; ++g) {
      const __mmask16 lanes = q.group_lanes[g];
      const int at = q.group_at[g];
      auto expanded = [&](const int32_t* from) {
        return _mm512_maskz_expand_epi32(lanes, _mm512_loadu_si512(from + at));
      };
      const __mmask16 write = _mm512_movepi32_mask(expanded(q.keep));
      _mm512_mask_storeu_epi32(t.colour + q.group_cell[g], write, expanded(q.out));
      if (depth_write)
        _mm512_mask_storeu_epi32(t.depth + q.group_cell[g], write, expanded(reinterpret_cast<const int32_t*>(q.z)));
    }
  }
  q.groups = 0;
#endif
  q.n = 0;
}

// Rows i0 .. i1 of a triangle's box, columns j0 .. j1, each row cut to the
// run its edges leave when `runs`. Blending samples are finished one by one
// as they are met; the others are queued and shaded a full set of lanes at
// a time.
void draw_rows(const Tri& tr, Target& t, int64_t i0, int64_t i1, int64_t j0, int64_t j1, bool runs) {
  const RasterVertex& p0 = *tr.v0;
  const RasterVertex& p1 = *tr.v1;
  const RasterVertex& p2 = *tr.v2;
  VI iota{};
  for (int k = 0; k < kLanes; ++k) iota[k] = k;
  const bool depth_test = !(tr.flags & kHostMeshNoDepthTest);
#if HOST_MESH_LANES == 4
  const bool depth_write = !(tr.flags & kHostMeshNoDepthWrite);
  const Shader shade(tr);
#endif
  const bool small_cells = (t.band1 - t.band0) * t.W < (int64_t(1) << 31) - kLanes;
  Queue q;
  q.cells = small_cells;
#if HOST_MESH_LANES == 16
  q.groups = 0;
#endif
  q.n = 0;
  q.first_row = i0;
  int n = 0;  // q.n, kept apart from the queue's stores
  auto flush = [&](int64_t next_row) {
    q.n = n;
    if (n) shade_queue(tr, t, q);
    n = 0;
    q.first_row = next_row;
  };
  for (int64_t i = i0; i <= i1; ++i) {
    int64_t lo = j0, hi = j1;
    // A box a group or two wide is walked whole: the lanes test each sample
    // anyway, and finding the run would cost more than it saves.
    const RowEdges row = row_edges(tr, i, runs && j1 - j0 >= 2 * kLanes, &lo, &hi);
    const float r0 = row.r0, r1 = row.r1, r2 = row.r2;
    if (n > kQueue - kLanes || i - q.first_row >= (int64_t(1) << 30)) flush(i);
    for (int64_t j = lo; j <= hi; j += kLanes) {
      const VI jv = iota + int32_t(j);
      const VF x = __builtin_convertvector(jv, VF) + 0.5f;
      const VF w0 = r0 - (x - p1.X) * tr.Y21;
      const VF w1 = r1 - tr.Y02 * (x - p2.X);
      const VF w2 = r2 - tr.Y10 * (x - p0.X);
      VI m = (iota <= int32_t(hi - j)) & (w0 >= 0.0f) & (w1 >= 0.0f) & (w2 >= 0.0f);
      if (!lane_mask(m)) continue;
      const VF b0 = w0 * tr.e, b1 = w1 * tr.e, b2 = w2 * tr.e;
      const VF I = b0 * p0.iz + b1 * p1.iz + b2 * p2.iz;
      m &= I > 0.0f;
      const VF z = 1.0f / I;
      const int64_t idx = (i - t.band0) * t.W + j;
      if (depth_test) m &= ~(z > load_v<VF>(t.depth + idx));
      const int lanes = lane_mask(m);
      if (!lanes) continue;
      if (tr.blending) {
        for (int k = 0; k < kLanes; ++k)
          if (lanes >> k & 1) sample_one(tr, t, i, j + k, r0, r1, r2);
        continue;
      }
#if HOST_MESH_LANES == 4
      // Four lanes have no cheap way to pack the queue: the group is shaded
      // where it stands.
      int slow;
      const VI out = shade(b0, b1, b2, z, m, slow);
      const int write = lane_mask(m) & ~slow;
      VI keep{};
      for (int k = 0; k < kLanes; ++k) keep[k] = -(write >> k & 1);
      const VI stored = select_i(keep, out, load_v<VI>(t.colour + idx));
      std::memcpy(t.colour + idx, &stored, sizeof stored);
      if (depth_write) {
        const VF written = select(keep, z, load_v<VF>(t.depth + idx));
        std::memcpy(t.depth + idx, &written, sizeof written);
      }
      for (; slow; slow &= slow - 1) sample_one(tr, t, i, j + __builtin_ctz(unsigned(slow)), r0, r1, r2);
      continue;
#endif
      if (n > kQueue - kLanes) flush(i);
      if (small_cells) {
        compress_i(jv + int32_t((i - t.band0) * t.W), lanes, q.col + n);
#if HOST_MESH_LANES == 16
        q.group_cell[q.groups] = int32_t((i - t.band0) * t.W + j);
        q.group_lanes[q.groups] = uint16_t(lanes);
        q.group_at[q.groups++] = uint16_t(n);
#endif
      } else {
        compress_i(splat_i(int32_t(i - q.first_row)), lanes, q.row + n);
        compress_i(jv, lanes, q.col + n);
      }
      compress_f(b0, lanes, q.b0 + n);
      compress_f(b1, lanes, q.b1 + n);
      compress_f(b2, lanes, q.b2 + n);
      compress_f(z, lanes, q.z + n);
      n += __builtin_popcount(unsigned(lanes));
    }
  }
  flush(0);
}
