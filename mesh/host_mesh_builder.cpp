/*
 * Collects the parts of a mesh in growable arrays, then serialises them into one contiguous blob.
 * The add functions return indices that later calls use, so a texture must come before a material
 * that names it, a display list before a limb that draws it, and a triangle needs both a stored
 * material and a begun list. Limb parents and pose lengths may depend on limbs still to be added,
 * so they are checked only at the end. A failed array growth sets a lasting flag in the builder,
 * which makes finishing refuse.
 */
#include "mesh/host_mesh_builder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mesh/host_mesh_format.h"

namespace {

struct Texture {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t, mask_s, mask_t;
  // An index in texels, not a pointer, because the shared texel array may move when it grows.
  uint32_t first_texel;
};
// Compared whole with memcmp, so it must stay free of padding: 4 + 4 + 4 + 4 = 16 bytes.
struct Material {
  uint32_t flags;
  int32_t texture;
  uint8_t colour_a[4], colour_b[4];
};
struct Triangle {
  uint32_t material;
  HostMeshVertex vertices[3];
};
struct DisplayList {
  char name[kHostMeshNameBytes];
  uint32_t first_triangle, triangle_count;
};
struct Limb {
  int32_t parent, display_list;
  float translation[3], rotation[3];
};
struct Pose {
  char name[kHostMeshNameBytes];
  float vector[3];
  // first_value counts floats in pose_values. triples is kept only for the check against the limb
  // count and is not written to the blob.
  uint32_t first_value, triples;
};

// A growable array: capacity 16 on first use, doubling until it fits.
template <class T>
struct Array {
  // Growth moves elements with realloc, so T must be trivially copyable, and a pointer or
  // reference into the array may dangle after the next reserve.
  T* data = nullptr;
  uint32_t count = 0, capacity = 0;
  // Makes room but leaves count alone; callers fill the new elements and raise it themselves.
  // Needing 17 with a capacity of 16 gives 32.
  bool reserve(uint64_t need, bool* failed) {
    if (need <= capacity) return true;
    uint64_t cap = capacity ? capacity : 16;
    while (cap < need) cap *= 2;
    // Capacities are powers of two, so the largest that fits the 32-bit field is 2^31; needing one
    // more doubles to 2^32 and counts as a failure. When realloc fails the old block is still
    // valid and still owned here.
    void* grown = cap <= UINT32_MAX ? std::realloc(data, size_t(cap) * sizeof(T)) : nullptr;
    if (!grown) {
      *failed = true;
      return false;
    }
    data = static_cast<T*>(grown);
    capacity = uint32_t(cap);
    return true;
  }
  void release() { std::free(data); }
};

// Cuts a long name to leave room for the terminator, and zeroes the rest so that no stale bytes
// end up in the blob.
void store_name(char* out, const char* name) {
  std::memset(out, 0, kHostMeshNameBytes);
  const size_t n = strnlen(name, kHostMeshNameBytes - 1);
  std::memcpy(out, name, n);
}

// Copies the bytes in memory order instead of shifting the integer apart, so the machine's byte
// order does not matter.
void colour_bytes(const uint32_t* colour, uint8_t* out) {
  if (colour)
    std::memcpy(out, colour, 4);
  else
    std::memset(out, 0xFF, 4);
}

// An output buffer of 4 KiB that doubles whenever the next value does not fit.
struct Writer {
  uint8_t* data = nullptr;
  uint64_t size = 0, capacity = 0;
  bool failed = false;
  // Does nothing after a failure, so the caller can issue all its writes and test failed once at
  // the end.
  void put(const void* bytes, uint64_t n) {
    if (failed) return;
    if (size + n > capacity) {
      uint64_t cap = capacity ? capacity : 4096;
      while (cap < size + n) cap *= 2;
      void* grown = std::realloc(data, size_t(cap));
      if (!grown) {
        failed = true;
        return;
      }
      data = static_cast<uint8_t*>(grown);
      capacity = cap;
    }
    std::memcpy(data + size, bytes, size_t(n));
    size += n;
  }
};

}  // namespace

struct HostMeshBuilder {
  Array<Texture> textures;
  Array<Material> materials;
  Array<Triangle> triangles;
  Array<DisplayList> lists;
  Array<Limb> limbs;
  Array<Pose> poses;
  Array<uint32_t> texels;
  Array<float> pose_values;
  // Stays -1 until the first list begins; triangles are refused while it is negative.
  int32_t current_list = -1;
  float model_scale = 1.0f;
  // Set when a reserve fails and never cleared, so a caller that ignored a -1 still cannot finish
  // an incomplete mesh. Refused arguments do not set it.
  bool failed = false;
};

HostMeshBuilder* host_mesh_builder_create() {
  void* p = std::calloc(1, sizeof(HostMeshBuilder));
  // The zeroed memory alone would not do: the constructor supplies the non-zero defaults,
  // current_list -1 and model_scale 1.
  return p ? new (p) HostMeshBuilder() : nullptr;
}

// Array has no destructor, so each one is released by hand; a new array member needs its own line
// here.
void host_mesh_builder_destroy(HostMeshBuilder* b) {
  if (!b) return;
  b->textures.release();
  b->materials.release();
  b->triangles.release();
  b->lists.release();
  b->limbs.release();
  b->poses.release();
  b->texels.release();
  b->pose_values.release();
  b->~HostMeshBuilder();
  std::free(b);
}

int host_mesh_builder_add_texture(HostMeshBuilder* b, uint16_t width, uint16_t height, uint8_t wrap_s,
                                  uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t* texels) {
  if (!b || !texels || width < 1 || width > kHostMeshMaxTextureSide || height < 1 ||
      height > kHostMeshMaxTextureSide)
    return -1;
  // Widened before multiplying: two uint16_t values would multiply as int, which 65535 x 65535 =
  // 4,294,836,225 overflows, while uint32_t holds it.
  const uint32_t n = uint32_t(width) * height;
  for (uint32_t i = 0; i < b->textures.count; ++i) {
    const Texture& t = b->textures.data[i];
    // The sizes are compared first, so memcmp runs only when the stored texture also has n texels.
    if (t.width == width && t.height == height && t.wrap_s == wrap_s && t.wrap_t == wrap_t && t.mask_s == mask_s &&
        t.mask_t == mask_t && std::memcmp(b->texels.data + t.first_texel, texels, size_t(n) * 4) == 0)
      return int(i);
  }
  if (b->textures.count >= INT32_MAX) return -1;
  const uint64_t first = b->texels.count;
  if (first + n > UINT32_MAX) return -1;
  // Both arrays get their room before either count changes, so a failure cannot leave texels that
  // belong to no texture.
  if (!b->texels.reserve(first + n, &b->failed) || !b->textures.reserve(uint64_t(b->textures.count) + 1, &b->failed))
    return -1;
  std::memcpy(b->texels.data + first, texels, size_t(n) * 4);
  b->texels.count += n;
  b->textures.data[b->textures.count] = {width, height, wrap_s, wrap_t, mask_s, mask_t, uint32_t(first)};
  return int(b->textures.count++);
}

int host_mesh_builder_add_material(HostMeshBuilder* b, uint32_t flags, int32_t texture, const uint32_t* colour_a,
                                   const uint32_t* colour_b) {
  if (!b) return -1;
  if (flags & kHostMeshTextured) {
    if (texture < 0 || uint32_t(texture) >= b->textures.count) return -1;
  } else {
    // An ignored texture index is normalised, so untextured materials that differ only in it are
    // still shared.
    texture = -1;
  }
  Material m;
  m.flags = flags;
  m.texture = texture;
  colour_bytes(colour_a, m.colour_a);
  colour_bytes(colour_b, m.colour_b);
  for (uint32_t i = 0; i < b->materials.count; ++i)
    if (std::memcmp(&b->materials.data[i], &m, sizeof m) == 0) return int(i);
  if (b->materials.count >= INT32_MAX || !b->materials.reserve(uint64_t(b->materials.count) + 1, &b->failed))
    return -1;
  b->materials.data[b->materials.count] = m;
  return int(b->materials.count++);
}

// There is no call to end a list: beginning the next one closes it. Triangles are appended only to
// the newest list, which keeps each list one unbroken run. After a list of 12 triangles, the next
// has first_triangle 12.
int host_mesh_builder_begin_display_list(HostMeshBuilder* b, const char* name) {
  if (!b || !name || !*name) return -1;
  char stored[kHostMeshNameBytes];
  store_name(stored, name);
  for (uint32_t i = 0; i < b->lists.count; ++i)
    if (std::strncmp(b->lists.data[i].name, name, kHostMeshNameBytes) == 0) return -1;
  if (b->lists.count >= INT32_MAX || !b->lists.reserve(uint64_t(b->lists.count) + 1, &b->failed)) return -1;
  DisplayList& l = b->lists.data[b->lists.count];
  std::memcpy(l.name, stored, sizeof stored);
  l.first_triangle = b->triangles.count;
  l.triangle_count = 0;
  b->current_list = int32_t(b->lists.count);
  return int(b->lists.count++);
}

// Returns 1 or 0, not an index. The three vertices are copied, so the caller's array may be reused
// at once.
int host_mesh_builder_add_triangle(HostMeshBuilder* b, uint32_t material, const HostMeshVertex* vertices) {
  if (!b || !vertices || b->current_list < 0 || material >= b->materials.count) return 0;
  if (!b->triangles.reserve(uint64_t(b->triangles.count) + 1, &b->failed)) return 0;
  Triangle& t = b->triangles.data[b->triangles.count++];
  t.material = material;
  std::memcpy(t.vertices, vertices, sizeof t.vertices);
  ++b->lists.data[b->current_list].triangle_count;
  return 1;
}

// The parent is stored unchecked because a child may be added before its parent.
int host_mesh_builder_add_limb(HostMeshBuilder* b, int32_t parent, int32_t display_list, const float translation[3],
                               const float rotation[3]) {
  // The count is widened to a signed type; compared as unsigned, the valid -1 would become
  // 4,294,967,295 and be refused.
  if (!b || display_list < -1 || display_list >= int64_t(b->lists.count)) return -1;
  if (b->limbs.count >= INT32_MAX || !b->limbs.reserve(uint64_t(b->limbs.count) + 1, &b->failed)) return -1;
  Limb& l = b->limbs.data[b->limbs.count];
  l.parent = parent;
  l.display_list = display_list;
  for (int k = 0; k < 3; ++k) {
    l.translation[k] = translation ? translation[k] : 0.0f;
    l.rotation[k] = rotation ? rotation[k] : 0.0f;
  }
  return int(b->limbs.count++);
}

// count is in triples, one per limb: 20 limbs take 60 floats. It is not compared with the limbs
// here, since more may follow. A null vector is stored as zeros.
int host_mesh_builder_add_pose(HostMeshBuilder* b, const char* name, const float* rotations, uint32_t count,
                               const float vector[3]) {
  if (!b || !name || !rotations || count == 0) return -1;
  for (uint32_t i = 0; i < b->poses.count; ++i)
    if (std::strncmp(b->poses.data[i].name, name, kHostMeshNameBytes) == 0) return -1;
  const uint64_t first = b->pose_values.count, floats = uint64_t(count) * 3;
  if (first + floats > UINT32_MAX || b->poses.count >= INT32_MAX) return -1;
  if (!b->pose_values.reserve(first + floats, &b->failed) ||
      !b->poses.reserve(uint64_t(b->poses.count) + 1, &b->failed))
    return -1;
  std::memcpy(b->pose_values.data + first, rotations, size_t(floats) * 4);
  b->pose_values.count += uint32_t(floats);
  Pose& p = b->poses.data[b->poses.count];
  store_name(p.name, name);
  for (int k = 0; k < 3; ++k) p.vector[k] = vector ? vector[k] : 0.0f;
  p.first_value = uint32_t(first);
  p.triples = count;
  return int(b->poses.count++);
}

void host_mesh_builder_set_model_scale(HostMeshBuilder* b, float scale) {
  // Zero, negative and NaN scales all fail this comparison and leave the earlier scale in place.
  if (b && scale > 0.0f) b->model_scale = scale;
}

uint32_t host_mesh_builder_texture_count(const HostMeshBuilder* b) { return b ? b->textures.count : 0; }
uint32_t host_mesh_builder_material_count(const HostMeshBuilder* b) { return b ? b->materials.count : 0; }
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder* b) { return b ? b->triangles.count : 0; }
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder* b) { return b ? b->lists.count : 0; }
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder* b) { return b ? b->limbs.count : 0; }

// Validates, lays out the offsets, then writes the records. The output pointers are set only on
// success, so after a failure they hold what the caller put there.
int host_mesh_builder_finish(const HostMeshBuilder* b, uint8_t** out_blob, uint64_t* out_size, const char** error) {
  auto fail = [&](const char* message) {
    if (error) *error = message;
    return 0;
  };
  if (error) *error = nullptr;
  if (!b || !out_blob || !out_size) return fail("builder: bad arguments");
  if (b->failed) return fail("builder: out of memory during construction");
  // Textures and poses are the two kinds a mesh may lack.
  if (!b->triangles.count || !b->lists.count || !b->limbs.count || !b->materials.count)
    return fail("builder: empty mesh");
  for (uint32_t i = 0; i < b->limbs.count; ++i) {
    const int32_t parent = b->limbs.data[i].parent;
    // -1 marks a root. A parent may have a higher index than its child, but a limb cannot be its
    // own parent.
    if (parent < -1 || parent >= int64_t(b->limbs.count) || parent == int64_t(i))
      return fail("builder: limb parent out of range");
  }
  // The blob stores only where a pose's values start, so its length is implied by the limb count.
  // With 20 limbs, a pose of 19 triples would borrow the first triple of the pose after it.
  for (uint32_t i = 0; i < b->poses.count; ++i)
    if (b->poses.data[i].triples != b->limbs.count) return fail("builder: pose limb count mismatch");

  // This order must match both kHostMeshRecordBytes and the writing loops below, or the offsets
  // would point at the wrong records.
  const uint32_t counts[kHostMeshSectionCount] = {b->textures.count, b->materials.count, b->triangles.count,
                                                  b->lists.count,    b->limbs.count,     b->poses.count};
  HostMeshBlobHeader h{};
  std::memcpy(h.magic, "N64MESHB", 8);
  h.version = kHostMeshVersion;
  h.model_scale = b->model_scale;
  uint64_t offset = kHostMeshHeaderBytes;
  for (int s = 0; s < kHostMeshSectionCount; ++s) {
    h.counts[s] = counts[s];
    // Sections are packed without gaps, so an empty one has the same offset as the section after
    // it.
    h.offsets[s] = uint32_t(offset);
    offset += uint64_t(counts[s]) * kHostMeshRecordBytes[s];
  }
  h.texel_offset = uint32_t(offset);
  h.texel_bytes = uint32_t(uint64_t(b->texels.count) * 4);
  offset += uint64_t(b->texels.count) * 4;
  h.pose_value_offset = uint32_t(offset);
  h.pose_value_bytes = uint32_t(uint64_t(b->pose_values.count) * 4);
  offset += uint64_t(b->pose_values.count) * 4;
  const uint64_t total = offset;
  h.total_size = uint32_t(total);

  Writer w;
  w.put(&h, sizeof h);
  // Records are copied field by field into the format's own structs, so the builder's types can
  // change without changing the blob.
  for (uint32_t i = 0; i < b->textures.count; ++i) {
    const Texture& t = b->textures.data[i];
    const HostMeshBlobTexture r = {t.width, t.height, t.wrap_s, t.wrap_t, t.mask_s, t.mask_t, t.first_texel};
    w.put(&r, sizeof r);
  }
  for (uint32_t i = 0; i < b->materials.count; ++i) {
    const Material& m = b->materials.data[i];
    HostMeshBlobMaterial r;
    r.flags = m.flags;
    r.texture = m.texture;
    std::memcpy(r.colour_a, m.colour_a, 4);
    std::memcpy(r.colour_b, m.colour_b, 4);
    w.put(&r, sizeof r);
  }
  for (uint32_t i = 0; i < b->triangles.count; ++i) {
    const Triangle& t = b->triangles.data[i];
    HostMeshBlobTriangle r;
    r.material = t.material;
    for (int k = 0; k < 3; ++k) {
      const HostMeshVertex& v = t.vertices[k];
      HostMeshBlobVertex& o = r.vertices[k];
      o.x = v.x;
      o.y = v.y;
      o.z = v.z;
      o.u = v.u;
      o.v = v.v;
      std::memcpy(o.normal, v.normal, 3);
      // HostMeshVertex has 27 bytes of members and one of padding. The blob gives the spare byte a
      // name, and zeroing it keeps an indeterminate value out of the output.
      o.reserved = 0;
      std::memcpy(o.colour, v.colour, 4);
    }
    w.put(&r, sizeof r);
  }
  for (uint32_t i = 0; i < b->lists.count; ++i) {
    const DisplayList& l = b->lists.data[i];
    HostMeshBlobDisplayList r;
    std::memcpy(r.name, l.name, sizeof r.name);
    r.first_triangle = l.first_triangle;
    r.triangle_count = l.triangle_count;
    w.put(&r, sizeof r);
  }
  for (uint32_t i = 0; i < b->limbs.count; ++i) {
    const Limb& l = b->limbs.data[i];
    HostMeshBlobLimb r;
    r.parent = l.parent;
    r.display_list = l.display_list;
    std::memcpy(r.translation, l.translation, 12);
    std::memcpy(r.rotation, l.rotation, 12);
    w.put(&r, sizeof r);
  }
  for (uint32_t i = 0; i < b->poses.count; ++i) {
    const Pose& p = b->poses.data[i];
    HostMeshBlobPose r;
    std::memcpy(r.name, p.name, sizeof r.name);
    std::memcpy(r.vector, p.vector, 12);
    r.first_value = p.first_value;
    w.put(&r, sizeof r);
  }
  // An empty array may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (b->texels.count) w.put(b->texels.data, uint64_t(b->texels.count) * 4);
  if (b->pose_values.count) w.put(b->pose_values.data, uint64_t(b->pose_values.count) * 4);
  if (w.failed) {
    // Writer has no destructor, so the partly filled buffer must be freed on each failing path.
    std::free(w.data);
    return fail("builder: out of memory");
  }
  // Catches a record struct whose size differs from its kHostMeshRecordBytes entry, which would
  // make the offsets already in the header wrong.
  if (w.size != total) {
    std::free(w.data);
    return fail("builder: size");
  }
  *out_blob = w.data;
  *out_size = w.size;
  return 1;
}
