// The mesh blob, version 1: one little-endian byte image holding a rigid,
// limb-based model. These records are the blob's own layout (no padding);
// the loader reads them and the builder writes them.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes the byte layout of a mesh blob: limits, record sizes, the records themselves and
// compile-time checks that the two agree. The header carries a count and an offset for each record
// section, indexed by HostMeshSection, and separate offsets and byte sizes for the texels and the
// pose values, which have no record type here. Because the structs are the stored form, changing a
// field's type, order or size changes the format itself.
constexpr uint64_t kHostMeshMagic = 0x424853454D34364EULL;  // "N64MESHB"
constexpr uint32_t kHostMeshVersion = 1;
// At this limit the largest record, 88 bytes, comes to 92,274,688 bytes: a section's size still
// fits in 32 bits but exceeds the 64 MiB blob limit, so both limits are needed.
constexpr uint32_t kHostMeshMaxCount = 0x100000;                // per record kind
constexpr uint64_t kHostMeshMaxBlobBytes = 64ull * 1024 * 1024;  // 64 MiB
constexpr uint16_t kHostMeshMaxTextureSide = 1024;
// Just below this size adjacent floats are 0.0625 apart, so fractions of a unit still survive.
constexpr float kHostMeshMaxCoordinate = 1000000.0f;

constexpr size_t kHostMeshHeaderBytes = 84;
constexpr size_t kHostMeshTextureBytes = 12;
constexpr size_t kHostMeshMaterialBytes = 16;
constexpr size_t kHostMeshVertexBytes = 28;
constexpr size_t kHostMeshTriangleBytes = 88;
constexpr size_t kHostMeshDisplayListBytes = 40;
constexpr size_t kHostMeshLimbBytes = 32;
constexpr size_t kHostMeshPoseBytes = 48;
constexpr size_t kHostMeshNameBytes = 32;

// Section order in the header and in the builder's layout.
enum HostMeshSection {
  // These values index counts, offsets and kHostMeshRecordBytes, so reordering them changes the
  // meaning of stored headers.
  kHostMeshTextures,
  kHostMeshMaterials,
  kHostMeshTriangles,
  kHostMeshDisplayLists,
  kHostMeshLimbs,
  kHostMeshPoses,
  // Sizes both header arrays: one more section adds 8 bytes to the header and moves every field
  // after counts.
  kHostMeshSectionCount
};

struct HostMeshBlobHeader {
  // Kept as bytes: a uint64_t here would align the struct to 8 and pad it from 84 to 88 bytes.
  uint8_t magic[8];
  uint32_t version;
  uint32_t counts[kHostMeshSectionCount];
  float model_scale;
  uint32_t offsets[kHostMeshSectionCount];
  uint32_t texel_offset;
  uint32_t texel_bytes;
  uint32_t pose_value_offset;
  uint32_t pose_value_bytes;
  uint32_t total_size;
};

struct HostMeshBlobTexture {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t, mask_s, mask_t;
  uint32_t first_texel;  // in texels
};

struct HostMeshBlobMaterial {
  uint32_t flags;
  int32_t texture;
  uint8_t colour_a[4];  // R, G, B, A
  uint8_t colour_b[4];
};

struct HostMeshBlobVertex {
  float x, y, z, u, v;
  int8_t normal[3];
  // Fills byte 23 so that colour starts at 24.
  uint8_t reserved;
  uint8_t colour[4];  // R, G, B, A
};

struct HostMeshBlobTriangle {
  uint32_t material;
  // Stored whole, not by index, so a corner shared by two triangles appears twice: 4 + 3 * 28 = 88
  // bytes.
  HostMeshBlobVertex vertices[3];
};

struct HostMeshBlobDisplayList {
  char name[kHostMeshNameBytes];
  uint32_t first_triangle;
  uint32_t triangle_count;
};

struct HostMeshBlobLimb {
  int32_t parent;
  int32_t display_list;
  float translation[3];
  float rotation[3];  // degrees
};

struct HostMeshBlobPose {
  char name[kHostMeshNameBytes];
  float vector[3];
  uint32_t first_value;  // in floats
};

static_assert(sizeof(HostMeshBlobHeader) == kHostMeshHeaderBytes);
static_assert(offsetof(HostMeshBlobHeader, version) == 8);
static_assert(offsetof(HostMeshBlobHeader, counts) == 12);
static_assert(offsetof(HostMeshBlobHeader, model_scale) == 36);
static_assert(offsetof(HostMeshBlobHeader, offsets) == 40);
static_assert(offsetof(HostMeshBlobHeader, texel_offset) == 64);
static_assert(offsetof(HostMeshBlobHeader, pose_value_offset) == 72);
static_assert(offsetof(HostMeshBlobHeader, total_size) == 80);
static_assert(sizeof(HostMeshBlobTexture) == kHostMeshTextureBytes);
static_assert(offsetof(HostMeshBlobTexture, first_texel) == 8);
static_assert(sizeof(HostMeshBlobMaterial) == kHostMeshMaterialBytes);
static_assert(offsetof(HostMeshBlobMaterial, colour_b) == 12);
static_assert(sizeof(HostMeshBlobVertex) == kHostMeshVertexBytes);
static_assert(offsetof(HostMeshBlobVertex, normal) == 20);
static_assert(offsetof(HostMeshBlobVertex, colour) == 24);
static_assert(sizeof(HostMeshBlobTriangle) == kHostMeshTriangleBytes);
static_assert(offsetof(HostMeshBlobTriangle, vertices) == 4);
static_assert(sizeof(HostMeshBlobDisplayList) == kHostMeshDisplayListBytes);
static_assert(offsetof(HostMeshBlobDisplayList, first_triangle) == 32);
static_assert(sizeof(HostMeshBlobLimb) == kHostMeshLimbBytes);
static_assert(offsetof(HostMeshBlobLimb, rotation) == 20);
static_assert(sizeof(HostMeshBlobPose) == kHostMeshPoseBytes);
static_assert(offsetof(HostMeshBlobPose, first_value) == 44);
// The records are read and written as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "mesh blobs are little-endian");

// Must follow the enum's order; a section added there without a size here would compile and read
// as 0.
constexpr size_t kHostMeshRecordBytes[kHostMeshSectionCount] = {
    kHostMeshTextureBytes, kHostMeshMaterialBytes, kHostMeshTriangleBytes,
    kHostMeshDisplayListBytes, kHostMeshLimbBytes, kHostMeshPoseBytes};
