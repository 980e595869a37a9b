// Mesh blob loader, lookups and limb placement.
#include "mesh/host_mesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "mesh/host_mesh_format.h"
#include "mesh/host_mesh_memory.h"

namespace {

const char* const kSize = "host_mesh: blob missing or implausible size";
const char* const kMemory = "host_mesh: out of memory";
const char* const kMagic = "host_mesh: bad magic";
const char* const kVersion = "host_mesh: unsupported version";
const char* const kCount = "host_mesh: count out of range";
const char* const kTotal = "host_mesh: total_size mismatch";
const char* const kScale = "host_mesh: bad model_scale";
const char* const kSection = "host_mesh: section out of bounds";
const char* const kEmpty = "host_mesh: empty mesh";
const char* const kTexture = "host_mesh: invalid texture record";
const char* const kMaterial = "host_mesh: invalid material texture";
const char* const kTriangleMaterial = "host_mesh: triangle material out of range";
const char* const kVertex = "host_mesh: non-finite vertex";
const char* const kDisplayList = "host_mesh: display list range out of bounds";
const char* const kLimb = "host_mesh: invalid limb record";
const char* const kCycle = "host_mesh: limb parent cycle";
const char* const kPose = "host_mesh: invalid pose record";
const char* const kPoseRotation = "host_mesh: non-finite pose rotation";

template <class T>
T* alloc_array(uint64_t count) {
  // At least one element, so that an empty section still has an array.
  return static_cast<T*>(std::calloc(count ? size_t(count) : 1, sizeof(T)));
}

// An array the caller fills whole: large ones in huge pages, populated at
// once, which a model of a million limbs or 16 MiB of texels faults in
// hundreds of times less often.
template <class T>
T* big_array(uint64_t count) {
  return static_cast<T*>(host_mesh_big_alloc((count ? size_t(count) : 1) * sizeof(T), size_t(4) << 20));
}

const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

bool coordinate_ok(float v) { return std::isfinite(v) && std::fabs(v) <= kHostMeshMaxCoordinate; }

bool name_equals(const char* stored, const char* name) { return std::strncmp(stored, name, 32) == 0; }

// The limb steps' memory. Until the order is sorted into it, the mesh's limb
// order holds each limb's parent as its record gave it (a root's as
// kRootLimb). The scratch block holds each limb's pass, later where its
// matrix is kept, and the sort's starts (one word more), later each limb's
// children still to come: two words a limb beside the order.
constexpr uint32_t kRootLimb = 0xFFFFFFFFu;

struct LimbScratch {
  uint32_t* block = nullptr;
  uint32_t *pass = nullptr, *starts = nullptr;
  bool allocate(uint32_t n) {
    block = big_array<uint32_t>(2 * uint64_t(n) + 1);
    if (!block) return false;
    pass = block;
    starts = block + n;
    return true;
  }
  ~LimbScratch() { std::free(block); }
};

// Each limb's pass in the placement walk (repeated passes in ascending index,
// a limb placed once its parent is): a root's is 0, a child's is its
// parent's, plus one when the parent's index is higher (the child came first
// in the pass that placed the parent). Sorting by pass, then index, gives the
// walk's order in linear time. A walk up to the first limb with a pass keeps
// its path in the pass words themselves (each holds kLink plus the limb below
// it), so no stack is needed; reaching the path again means a cycle, and then
// false.
bool order_limbs(HostMesh* mesh, LimbScratch& scratch) {
  const uint32_t n = mesh->limb_count;
  constexpr uint32_t kUnknown = 0xFFFFFFFFu, kLink = 0x80000000u;
  const uint32_t bottom = kLink + n;
  uint32_t* const pass = scratch.pass;
  const uint32_t* const parents = mesh->limb_order;
  for (uint32_t i = 0; i < n; ++i) pass[i] = kUnknown;
  uint32_t last_pass = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (pass[i] != kUnknown) continue;
    uint32_t below = bottom, cur = i, top_pass;
    for (;;) {
      const uint32_t known = pass[cur];
      if (known != kUnknown) {
        if (known >= kLink) return false;  // back on this path
        const uint32_t top = below - kLink;
        top_pass = known + (cur > top ? 1 : 0);
        break;
      }
      pass[cur] = below;
      below = kLink + cur;
      const uint32_t parent = parents[cur];
      if (parent == kRootLimb) {
        top_pass = 0;
        break;
      }
      cur = parent;
    }
    // Down the path from its top: each limb's pass from its parent's.
    uint32_t limb = below - kLink, p = top_pass;
    for (;;) {
      const uint32_t next = pass[limb];
      pass[limb] = p;
      if (next == bottom) break;
      const uint32_t child = next - kLink;
      p += limb > child ? 1 : 0;
      limb = child;
    }
    if (p > last_pass) last_pass = p;  // the path's last limb has its highest pass
  }
  // Counting sort by pass, into the order's words now that no parent is
  // needed; within a pass the index order stays.
  uint32_t* const starts = scratch.starts;
  std::memset(starts, 0, (size_t(last_pass) + 2) * sizeof(uint32_t));
  for (uint32_t i = 0; i < n; ++i) ++starts[pass[i] + 1];
  for (uint32_t p = 0; p <= last_pass; ++p) starts[p + 1] += starts[p];
  for (uint32_t i = 0; i < n; ++i) mesh->limb_order[starts[pass[i]]++] = i;
  return true;
}

// A limb's local matrix, T x Rz x Ry x Rx, from its translation and its
// rotation in degrees. The products of the unit and zero entries are exact,
// so only the terms that can differ from them are computed, in the products'
// own order.
struct LimbRotation {
  float e[3][3];  // rows of Rz x Ry x Rx
};

inline LimbRotation limb_rotation(const float* r) {
  constexpr float kRadians = 0.017453292f;
  const float az = r[2] * kRadians, ay = r[1] * kRadians, ax = r[0] * kRadians;
  // A zero angle (of either sign) is common at rest; its sine is the angle
  // itself and its cosine 1, exactly what sin and cos return.
  const float sz = az == 0.0f ? az : std::sin(az), cz = az == 0.0f ? 1.0f : std::cos(az);
  const float sy = ay == 0.0f ? ay : std::sin(ay), cy = ay == 0.0f ? 1.0f : std::cos(ay);
  const float sx = ax == 0.0f ? ax : std::sin(ax), cx = ax == 0.0f ? 1.0f : std::cos(ax);
  const float a[3][3] = {{cz * cy, -sz, cz * sy}, {sz * cy, cz, sz * sy}, {-sy, 0.0f, cy}};  // Rz x Ry
  LimbRotation out;
  for (int row = 0; row < 3; ++row) {
    out.e[row][0] = a[row][0];
    out.e[row][1] = a[row][1] * cx + a[row][2] * sx;
    out.e[row][2] = a[row][1] * -sx + a[row][2] * cx;
  }
  return out;
}

void limb_local_matrix(const float* t, const float* r, float* local) {
  const LimbRotation q = limb_rotation(r);
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) local[row * 4 + c] = q.e[row][c];
    local[row * 4 + 3] = t[row];
  }
}

// dst = a x b; dst is neither.
inline void multiply(float* dst, const float* a, const float* b) {
  for (int r = 0; r < 3; ++r) {
    const float* ar = a + r * 4;
    for (int c = 0; c < 3; ++c) dst[r * 4 + c] = ar[0] * b[c] + ar[1] * b[4 + c] + ar[2] * b[8 + c];
    dst[r * 4 + 3] = ar[0] * b[3] + ar[1] * b[7] + ar[2] * b[11] + ar[3];
  }
}

// A matrix as three rows in registers, for a chain of products each on the
// one before: the same sums in the same order as multiply(), lane by lane.
// Adding -0 leaves every value as it is, so the first three lanes take
// ((a0 b0 + a1 b4) + a2 b8) + -0 where multiply() stops one sum earlier.
struct Rows {
  __m128 r[3];
};

inline Rows load_rows(const float* m) { return {{_mm_loadu_ps(m), _mm_loadu_ps(m + 4), _mm_loadu_ps(m + 8)}}; }

inline void store_rows(float* m, const Rows& a) {
  _mm_storeu_ps(m, a.r[0]);
  _mm_storeu_ps(m + 4, a.r[1]);
  _mm_storeu_ps(m + 8, a.r[2]);
}

// The local matrix as rows, built in registers: its entries as
// limb_local_matrix() computes them.
inline Rows limb_local_rows(const float* t, const float* r) {
  const LimbRotation q = limb_rotation(r);
  return {{_mm_setr_ps(q.e[0][0], q.e[0][1], q.e[0][2], t[0]), _mm_setr_ps(q.e[1][0], q.e[1][1], q.e[1][2], t[1]),
           _mm_setr_ps(q.e[2][0], q.e[2][1], q.e[2][2], t[2])}};
}

inline Rows multiply_rows(const Rows& a, const Rows& b) {
  const __m128 b0 = b.r[0], b1 = b.r[1], b2 = b.r[2];
  const __m128 last_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  const __m128 minus_zero = _mm_set_ps(0.0f, -0.0f, -0.0f, -0.0f);
  Rows out;
  for (int r = 0; r < 3; ++r) {
    const __m128 ar = a.r[r];
    const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(ar, ar, 0x00), b0), _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0x55), b1));
    const __m128 tail = _mm_or_ps(_mm_and_ps(ar, last_lane), minus_zero);
    out.r[r] = _mm_add_ps(_mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0xAA), b2)), tail);
  }
  return out;
}

void transform_point(const float* m, const float* p, float* out) {
  out[0] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
  out[1] = m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7];
  out[2] = m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11];
}

void widen(float* lo, float* hi, const float* p) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < lo[k]) lo[k] = p[k];
    if (p[k] > hi[k]) hi[k] = p[k];
  }
}

// Boxes of triangle ranges: a segment tree over the triangles' own boxes,
// so each display list's box costs a logarithm, whatever lists overlap.
struct Box {
  float lo[3], hi[3];
};

struct RangeBoxes {
  Box* nodes = nullptr;
  uint64_t leaves = 0;
  bool build(const HostMesh* mesh) {
    leaves = 1;
    while (leaves < mesh->triangle_count) leaves *= 2;
    nodes = big_array<Box>(2 * leaves);  // every node is set below
    if (!nodes) return false;
    for (uint64_t i = 0; i < 2 * leaves; ++i)
      for (int k = 0; k < 3; ++k) {
        nodes[i].lo[k] = INFINITY;
        nodes[i].hi[k] = -INFINITY;
      }
    for (uint32_t t = 0; t < mesh->triangle_count; ++t)
      for (const HostMeshVertex& v : mesh->triangles[t].vertices) {
        const float p[3] = {v.x, v.y, v.z};
        widen(nodes[leaves + t].lo, nodes[leaves + t].hi, p);
      }
    for (uint64_t i = leaves - 1; i >= 1; --i) {
      nodes[i] = nodes[2 * i];
      widen(nodes[i].lo, nodes[i].hi, nodes[2 * i + 1].lo);
      widen(nodes[i].lo, nodes[i].hi, nodes[2 * i + 1].hi);
    }
    return true;
  }
  // Triangles [first, end).
  Box query(uint64_t first, uint64_t end) const {
    Box b;
    for (int k = 0; k < 3; ++k) {
      b.lo[k] = INFINITY;
      b.hi[k] = -INFINITY;
    }
    for (uint64_t l = first + leaves, r = end + leaves; l < r; l /= 2, r /= 2) {
      if (l & 1) {
        widen(b.lo, b.hi, nodes[l].lo);
        widen(b.lo, b.hi, nodes[l].hi);
        ++l;
      }
      if (r & 1) {
        --r;
        widen(b.lo, b.hi, nodes[r].lo);
        widen(b.lo, b.hi, nodes[r].hi);
      }
    }
    return b;
  }
  ~RangeBoxes() { std::free(nodes); }
};

// Widens the box by a point of limb `limb`'s. Limbs come in placement
// order, yet the box is the one an index-order walk finds: on equal values
// (0 and -0) the lowest limb's first point stays.
void widen_limb(float* lo, float* hi, uint32_t* lo_limb, uint32_t* hi_limb, const float* p, uint32_t limb) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < lo[k] || (p[k] == lo[k] && limb < lo_limb[k])) {
      lo[k] = p[k];
      lo_limb[k] = limb;
    }
    if (p[k] > hi[k] || (p[k] == hi[k] && limb < hi_limb[k])) {
      hi[k] = p[k];
      hi_limb[k] = limb;
    }
  }
}

// The rest-pose box: every vertex of every limb's list through the limb's
// matrix, unless that is more than kHostMeshBoundsTransformBudget transforms
// (lists shared by many limbs); then each list's own box at its eight
// corners, which holds the same vertices. Limbs are placed in order and a
// matrix is kept only while a child of its limb is still to come, so a chain
// or a wide tree holds a few, not one per limb; the last limb's matrix is
// kept only once a limb that is not its child comes, so a chain keeps none.
void rest_bounds(HostMesh* mesh, LimbScratch& scratch, uint64_t transforms) {
  for (int k = 0; k < 3; ++k) mesh->bounds_min[k] = mesh->bounds_max[k] = 0.0f;
  const uint32_t n = mesh->limb_count;
  RangeBoxes ranges;
  const bool corners = transforms > kHostMeshBoundsTransformBudget;
  if (corners && !ranges.build(mesh)) return;
  struct Matrix {
    float m[12];
  };
  uint32_t* const waiting = scratch.starts;  // children still to come
  uint32_t* const slot = scratch.pass;       // where a limb's matrix is kept
  std::memset(waiting, 0, size_t(n) * sizeof(uint32_t));
  for (uint32_t i = 0; i < n; ++i)
    if (mesh->limbs[i].parent >= 0) ++waiting[mesh->limbs[i].parent];
  Matrix* kept = nullptr;
  uint32_t* free_slots = nullptr;
  uint32_t kept_count = 0, kept_capacity = 0, free_count = 0;
  bool ok = true;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  uint32_t lo_limb[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}, hi_limb[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  bool any = false;
  const Rows identity = load_rows(kIdentity);
  Rows last_m = identity;
  uint32_t last = UINT32_MAX;  // the limb before, its matrix in last_m
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = mesh->limb_order[k];
    const HostMeshLimb& limb = mesh->limbs[i];
    const Rows local = limb_local_rows(limb.translation, limb.rotation);
    Rows m;
    if (limb.parent >= 0) {
      const uint32_t p = uint32_t(limb.parent);
      if (p == last) {
        m = multiply_rows(last_m, local);
        --waiting[p];
      } else {
        m = multiply_rows(load_rows(kept[slot[p]].m), local);
        if (--waiting[p] == 0) free_slots[free_count++] = slot[p];
      }
    } else {
      m = multiply_rows(identity, local);
    }
    if (last != UINT32_MAX && waiting[last] > 0) {
      if (free_count == 0) {
        if (kept_count == kept_capacity) {
          const uint32_t grown = kept_capacity ? (kept_capacity > n / 2 ? n : 2 * kept_capacity) : 64;
          Matrix* more = static_cast<Matrix*>(std::realloc(kept, size_t(grown) * sizeof(Matrix)));
          uint32_t* more_free = more ? static_cast<uint32_t*>(std::realloc(free_slots, size_t(grown) * 4)) : nullptr;
          if (more) kept = more;
          if (more_free) free_slots = more_free;
          if (!more || !more_free) {
            ok = false;
            break;
          }
          kept_capacity = grown;
        }
        free_slots[free_count++] = kept_count++;
      }
      slot[last] = free_slots[--free_count];
      store_rows(kept[slot[last]].m, last_m);
    }
    last = i;
    last_m = m;
    const int32_t dl = limb.display_list;
    if (dl < 0) continue;
    const HostMeshDisplayList& list = mesh->display_lists[dl];
    if (!list.triangle_count) continue;
    any = true;
    float matrix[12];
    store_rows(matrix, m);
    if (corners) {
      const Box box = ranges.query(list.first_triangle, uint64_t(list.first_triangle) + list.triangle_count);
      for (int c = 0; c < 8; ++c) {
        const float p[3] = {(c & 1) ? box.hi[0] : box.lo[0], (c & 2) ? box.hi[1] : box.lo[1],
                            (c & 4) ? box.hi[2] : box.lo[2]};
        float q[3];
        transform_point(matrix, p, q);
        widen_limb(lo, hi, lo_limb, hi_limb, q, i);
      }
      continue;
    }
    for (uint32_t t = 0; t < list.triangle_count; ++t) {
      const HostMeshTriangle& tri = mesh->triangles[list.first_triangle + t];
      for (const HostMeshVertex& v : tri.vertices) {
        const float p[3] = {v.x, v.y, v.z};
        float q[3];
        transform_point(matrix, p, q);
        widen_limb(lo, hi, lo_limb, hi_limb, q, i);
      }
    }
  }
  std::free(kept);
  std::free(free_slots);
  if (!ok || !any) return;
  for (int k = 0; k < 3; ++k) {
    mesh->bounds_min[k] = lo[k];
    mesh->bounds_max[k] = hi[k];
  }
}

// The loader's steps; the first fault's message, or null. Every byte of the
// blob is read once, into a record or array of the mesh's own that is then
// checked: a blob that changes under the loader cannot make a checked value
// differ from the one kept, and the mesh never refers to the blob.
const char* parse(HostMesh* mesh, const uint8_t* b, uint64_t size) {
  HostMeshBlobHeader h;
  std::memcpy(&h, b, sizeof h);
  uint64_t magic;
  std::memcpy(&magic, h.magic, 8);
  if (magic != kHostMeshMagic) return kMagic;
  if (h.version != kHostMeshVersion) return kVersion;
  for (uint32_t count : h.counts)
    if (count > kHostMeshMaxCount) return kCount;
  if (h.total_size != size) return kTotal;
  if (!std::isfinite(h.model_scale) || !(h.model_scale > 0.0f)) return kScale;
  // Every sum in 64 bits: offsets and lengths are 32-bit, counts at most 2^20.
  for (int s = 0; s < kHostMeshSectionCount; ++s) {
    if (h.offsets[s] % 4) return kSection;
    if (uint64_t(h.offsets[s]) + uint64_t(h.counts[s]) * kHostMeshRecordBytes[s] > size) return kSection;
  }
  if (uint64_t(h.texel_offset) + h.texel_bytes > size || uint64_t(h.pose_value_offset) + h.pose_value_bytes > size)
    return kSection;
  if (h.texel_offset % 4 || h.texel_bytes % 4 || h.pose_value_offset % 4 || h.pose_value_bytes % 4) return kSection;
  const uint32_t* counts = h.counts;
  if (!counts[kHostMeshTriangles] || !counts[kHostMeshDisplayLists] || !counts[kHostMeshLimbs] ||
      !counts[kHostMeshMaterials])
    return kEmpty;

  mesh->texture_count = counts[kHostMeshTextures];
  mesh->material_count = counts[kHostMeshMaterials];
  mesh->triangle_count = counts[kHostMeshTriangles];
  mesh->display_list_count = counts[kHostMeshDisplayLists];
  mesh->limb_count = counts[kHostMeshLimbs];
  mesh->pose_count = counts[kHostMeshPoses];
  mesh->model_scale = h.model_scale;
  const uint64_t texel_count = h.texel_bytes / 4;
  const uint64_t pose_floats = h.pose_value_bytes / 4 / 3 * 3;  // whole triples
  mesh->textures = alloc_array<HostMeshTexture>(mesh->texture_count);
  mesh->materials = alloc_array<HostMeshMaterial>(mesh->material_count);
  mesh->triangles = big_array<HostMeshTriangle>(mesh->triangle_count);
  mesh->display_lists = alloc_array<HostMeshDisplayList>(mesh->display_list_count);
  mesh->limbs = big_array<HostMeshLimb>(mesh->limb_count);
  mesh->poses = alloc_array<HostMeshPose>(mesh->pose_count);
  mesh->texel_array = big_array<uint32_t>(texel_count);
  mesh->pose_values = alloc_array<float>(pose_floats);
  if (!mesh->textures || !mesh->materials || !mesh->triangles || !mesh->display_lists || !mesh->limbs ||
      !mesh->poses || !mesh->texel_array || !mesh->pose_values)
    return kMemory;
  if (texel_count) std::memcpy(mesh->texel_array, b + h.texel_offset, size_t(texel_count) * 4);
  if (pose_floats) std::memcpy(mesh->pose_values, b + h.pose_value_offset, size_t(pose_floats) * 4);

  const uint8_t* rec = b + h.offsets[kHostMeshTextures];
  for (uint32_t i = 0; i < mesh->texture_count; ++i, rec += kHostMeshTextureBytes) {
    HostMeshBlobTexture t;
    std::memcpy(&t, rec, sizeof t);
    if (t.wrap_s > 2 || t.wrap_t > 2 || t.mask_s > 10 || t.mask_t > 10 || t.width < 1 ||
        t.width > kHostMeshMaxTextureSide || t.height < 1 || t.height > kHostMeshMaxTextureSide ||
        uint64_t(t.first_texel) + uint64_t(t.width) * t.height > texel_count)
      return kTexture;
    mesh->textures[i] = {t.width, t.height, t.wrap_s, t.wrap_t, t.mask_s, t.mask_t, mesh->texel_array + t.first_texel};
  }
  rec = b + h.offsets[kHostMeshMaterials];
  for (uint32_t i = 0; i < mesh->material_count; ++i, rec += kHostMeshMaterialBytes) {
    HostMeshBlobMaterial m;
    std::memcpy(&m, rec, sizeof m);
    if (m.texture < -1 || m.texture >= int64_t(mesh->texture_count) || ((m.flags & kHostMeshTextured) && m.texture == -1))
      return kMaterial;
    HostMeshMaterial& out = mesh->materials[i];
    out.flags = m.flags;
    out.texture = m.texture;
    std::memcpy(out.colour_a, m.colour_a, 4);
    std::memcpy(out.colour_b, m.colour_b, 4);
  }
  rec = b + h.offsets[kHostMeshTriangles];
  for (uint32_t i = 0; i < mesh->triangle_count; ++i, rec += kHostMeshTriangleBytes) {
    HostMeshBlobTriangle t;
    std::memcpy(&t, rec, sizeof t);
    if (t.material >= mesh->material_count) return kTriangleMaterial;
    HostMeshTriangle& out = mesh->triangles[i];
    out.material = t.material;
    for (int k = 0; k < 3; ++k) {
      const HostMeshBlobVertex& v = t.vertices[k];
      if (!coordinate_ok(v.x) || !coordinate_ok(v.y) || !coordinate_ok(v.z) || !coordinate_ok(v.u) ||
          !coordinate_ok(v.v))
        return kVertex;
      HostMeshVertex& o = out.vertices[k];
      o.x = v.x;
      o.y = v.y;
      o.z = v.z;
      o.u = v.u;
      o.v = v.v;
      std::memcpy(o.normal, v.normal, 3);
      std::memcpy(o.colour, v.colour, 4);
    }
  }
  rec = b + h.offsets[kHostMeshDisplayLists];
  for (uint32_t i = 0; i < mesh->display_list_count; ++i, rec += kHostMeshDisplayListBytes) {
    HostMeshBlobDisplayList d;
    std::memcpy(&d, rec, sizeof d);
    HostMeshDisplayList& out = mesh->display_lists[i];
    std::memcpy(out.name, d.name, 32);
    out.name[31] = '\0';
    if (uint64_t(d.first_triangle) + d.triangle_count > mesh->triangle_count) return kDisplayList;
    out.first_triangle = d.first_triangle;
    out.triangle_count = d.triangle_count;
  }
  // One pass over the limb records: each checked and kept, its parent and its
  // list's transforms noted for the order and the bounds. Without the memory
  // for those the records are still checked first.
  LimbScratch scratch;
  mesh->limb_order = big_array<uint32_t>(mesh->limb_count);
  const bool noted = mesh->limb_order && scratch.allocate(mesh->limb_count);
  uint64_t transforms = 0;
  rec = b + h.offsets[kHostMeshLimbs];
  for (uint32_t i = 0; i < mesh->limb_count; ++i, rec += kHostMeshLimbBytes) {
    HostMeshBlobLimb l;
    std::memcpy(&l, rec, sizeof l);
    bool ok = l.parent >= -1 && l.parent < int64_t(mesh->limb_count) && l.parent != int64_t(i) &&
              l.display_list >= -1 && l.display_list < int64_t(mesh->display_list_count);
    for (int k = 0; k < 3; ++k) ok = ok && std::isfinite(l.translation[k]) && std::isfinite(l.rotation[k]);
    if (!ok) return kLimb;
    HostMeshLimb& out = mesh->limbs[i];
    out.parent = l.parent;
    out.display_list = l.display_list;
    std::memcpy(out.translation, l.translation, 12);
    std::memcpy(out.rotation, l.rotation, 12);
    if (!noted) continue;
    mesh->limb_order[i] = uint32_t(l.parent);  // -1 is kRootLimb
    if (l.display_list >= 0) transforms += 3ull * mesh->display_lists[l.display_list].triangle_count;
  }
  if (!noted) return kMemory;
  if (!order_limbs(mesh, scratch)) return kCycle;
  rec = b + h.offsets[kHostMeshPoses];
  for (uint32_t i = 0; i < mesh->pose_count; ++i, rec += kHostMeshPoseBytes) {
    HostMeshBlobPose p;
    std::memcpy(&p, rec, sizeof p);
    HostMeshPose& out = mesh->poses[i];
    std::memcpy(out.name, p.name, 32);
    out.name[31] = '\0';
    const uint64_t floats = h.pose_value_bytes / 4;
    if (p.first_value % 3 || uint64_t(p.first_value) + 3ull * mesh->limb_count > floats ||
        !std::isfinite(p.vector[0]) || !std::isfinite(p.vector[1]) || !std::isfinite(p.vector[2]))
      return kPose;
    std::memcpy(out.vector, p.vector, 12);
    out.first_value = p.first_value;
    out.rotations = mesh->pose_values + p.first_value;
    for (uint64_t k = 0; k < 3ull * mesh->limb_count; ++k)
      if (!std::isfinite(out.rotations[k])) return kPoseRotation;
  }
  rest_bounds(mesh, scratch, transforms);
  return nullptr;
}

}  // namespace

HostMesh* host_mesh_load(const void* blob, uint64_t size, const char** error) {
  if (error) *error = nullptr;
  if (!blob || size < kHostMeshHeaderBytes || size > kHostMeshMaxBlobBytes) {
    if (error) *error = kSize;
    return nullptr;
  }
  HostMesh* mesh = static_cast<HostMesh*>(std::calloc(1, sizeof(HostMesh)));
  if (!mesh) {
    if (error) *error = kMemory;
    return nullptr;
  }
  if (const char* fault = parse(mesh, static_cast<const uint8_t*>(blob), size)) {
    host_mesh_free(mesh);
    if (error) *error = fault;
    return nullptr;
  }
  return mesh;
}

void host_mesh_free(HostMesh* mesh) {
  if (!mesh) return;
  std::free(mesh->textures);
  std::free(mesh->materials);
  std::free(mesh->triangles);
  std::free(mesh->display_lists);
  std::free(mesh->limbs);
  std::free(mesh->poses);
  std::free(mesh->limb_order);
  std::free(mesh->texel_array);
  std::free(mesh->pose_values);
  std::free(mesh);
}

int host_mesh_find_display_list(const HostMesh* mesh, const char* name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->display_list_count; ++i)
    if (name_equals(mesh->display_lists[i].name, name)) return int(i);
  return -1;
}

int host_mesh_find_pose(const HostMesh* mesh, const char* name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->pose_count; ++i)
    if (name_equals(mesh->poses[i].name, name)) return int(i);
  return -1;
}

int host_mesh_display_list_bounds(const HostMesh* mesh, int index, float* out_min, float* out_max) {
  if (!mesh || index < 0 || uint32_t(index) >= mesh->display_list_count) return 0;
  const HostMeshDisplayList& list = mesh->display_lists[index];
  if (!list.triangle_count) return 0;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (uint32_t t = 0; t < list.triangle_count; ++t)
    for (const HostMeshVertex& v : mesh->triangles[list.first_triangle + t].vertices) {
      const float p[3] = {v.x, v.y, v.z};
      widen(lo, hi, p);
    }
  if (out_min) std::memcpy(out_min, lo, sizeof lo);
  if (out_max) std::memcpy(out_max, hi, sizeof hi);
  return 1;
}

// ---------------------------------------------------------------- posing

void host_mesh_draw_params_init(HostMeshDrawParams* p) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  p->pose = -1;
  std::memcpy(p->model, kIdentity, sizeof kIdentity);
  p->near_plane = 1.0f;
  p->samples = 1;
  p->light_direction[2] = -1.0f;
  p->ambient = 1.0f;
  p->diffuse = 0.0f;
  for (float& t : p->tint) t = 1.0f;
}

void host_mesh_matrix_compose(float* out, const float* rotation, const float* translation, float scale) {
  if (!out || !rotation) return;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r * 4 + c] = rotation[r * 3 + c] * scale;
    out[r * 4 + 3] = translation ? translation[r] : 0.0f;
  }
}

void host_mesh_matrix_multiply(float* dst, const float* a, const float* b) {
  float out[12];
  multiply(out, a, b);
  std::memcpy(dst, out, sizeof out);
}

bool host_mesh_place_limbs(const HostMeshDrawParams* params, HostMeshPlacement* out) {
  if (!params || !params->mesh || !out) return false;
  const HostMesh* mesh = params->mesh;
  const bool posed = params->pose >= 0 && uint32_t(params->pose) < mesh->pose_count;
  const float* pose = posed ? mesh->poses[params->pose].rotations : nullptr;
  for (uint32_t k = 0; k < mesh->limb_count; ++k) {
    const uint32_t i = mesh->limb_order[k];
    const HostMeshLimb& limb = mesh->limbs[i];
    int32_t dl = limb.display_list;
    float t[3] = {limb.translation[0], limb.translation[1], limb.translation[2]};
    float r[3];
    std::memcpy(r, posed ? pose + size_t(i) * 3 : limb.rotation, sizeof r);
    int visible;
    if (params->limb_callback) {
      const int answer = params->limb_callback(params->limb_user, i, &dl, t, r, &limb);
      if (dl < -1 || dl >= int64_t(mesh->display_list_count)) {
        dl = -1;
        visible = 0;
      } else {
        visible = dl >= 0 && answer != 0;
      }
    } else {
      visible = dl >= 0;
    }
    float local[12];
    limb_local_matrix(t, r, local);
    const float* parent = limb.parent >= 0 ? out[limb.parent].matrix : params->model;
    host_mesh_matrix_multiply(out[i].matrix, parent, local);
    out[i].display_list = dl;
    out[i].visible = visible;
  }
  return true;
}

int host_mesh_limb_origin(const HostMeshDrawParams* params, int limb, float* out) {
  if (!params || !params->mesh || limb < 0 || uint32_t(limb) >= params->mesh->limb_count) return 0;
  HostMeshPlacement* placed = big_array<HostMeshPlacement>(params->mesh->limb_count);
  if (!placed) return 0;
  host_mesh_place_limbs(params, placed);
  if (out) {
    out[0] = placed[limb].matrix[3];
    out[1] = placed[limb].matrix[7];
    out[2] = placed[limb].matrix[11];
  }
  std::free(placed);
  return 1;
}
