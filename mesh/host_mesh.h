// Mesh blobs loaded into a checked, read-only model; limbs placed by a pose;
// posed models drawn by a software rasteriser into a 32-bit ARGB image.
// Self-contained: no global state, nothing logged. Every function takes a
// null object and then does nothing (or returns 0, -1 or null).
#pragma once

#include <cstddef>
#include <cstdint>

struct HostMeshVertex {
  float x, y, z, u, v;
  int8_t normal[3];    // each component value / 127
  uint8_t colour[4];   // R, G, B, A
};
static_assert(sizeof(HostMeshVertex) == 28);

struct HostMeshTexture {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t;  // 0 repeat, 1 mirror, 2 clamp
  uint8_t mask_s, mask_t;  // period 2^mask texels, 0: the size
  const uint32_t* texels;  // width x height 0xAARRGGBB, top row first
};

// Material flags.
enum : uint32_t {
  kHostMeshTextured = 0x0001,
  kHostMeshVertexColour = 0x0002,
  kHostMeshLit = 0x0004,
  kHostMeshColourA = 0x0008,
  kHostMeshAlphaA = 0x0010,
  kHostMeshColourB = 0x0020,
  kHostMeshAlphaB = 0x0040,
  kHostMeshBlend = 0x0080,
  kHostMeshAlphaTest = 0x0100,
  kHostMeshCullPositive = 0x0200,
  kHostMeshCullNegative = 0x0400,
  kHostMeshBilinear = 0x0800,
  kHostMeshNoDepthWrite = 0x1000,
  kHostMeshNoDepthTest = 0x2000,
  kHostMeshAdditive = 0x4000,
  kHostMeshLerpColours = 0x8000,
};

struct HostMeshMaterial {
  uint32_t flags;
  int32_t texture;  // -1 none
  uint8_t colour_a[4];
  uint8_t colour_b[4];
};

struct HostMeshTriangle {
  uint32_t material;
  HostMeshVertex vertices[3];
};

struct HostMeshDisplayList {
  char name[32];  // always terminated within
  uint32_t first_triangle;
  uint32_t triangle_count;
};

struct HostMeshLimb {
  int32_t parent;        // -1 root
  int32_t display_list;  // -1 none
  float translation[3];
  float rotation[3];  // degrees
};

struct HostMeshPose {
  char name[32];
  float vector[3];
  uint32_t first_value;    // in floats
  const float* rotations;  // limb count triples, degrees
};

struct HostMesh {
  uint32_t texture_count, material_count, triangle_count, display_list_count, limb_count, pose_count;
  HostMeshTexture* textures;
  HostMeshMaterial* materials;
  HostMeshTriangle* triangles;
  HostMeshDisplayList* display_lists;
  HostMeshLimb* limbs;
  HostMeshPose* poses;
  uint32_t* limb_order;  // every limb after its parent
  float model_scale;     // never applied by the library
  float bounds_min[3], bounds_max[3];  // rest pose; all 0 when nothing counted
  // Owned storage.
  uint32_t* texel_array;
  float* pose_values;
};

// Loads `size` bytes; null on failure with a constant message through `error`
// (null on success). Each byte of the caller's blob is read once, into the
// mesh's own records, and checked there; the blob is never written or kept.
HostMesh* host_mesh_load(const void* blob, uint64_t size, const char** error);
void host_mesh_free(HostMesh* mesh);
int host_mesh_find_display_list(const HostMesh* mesh, const char* name);
int host_mesh_find_pose(const HostMesh* mesh, const char* name);
int host_mesh_display_list_bounds(const HostMesh* mesh, int index, float* out_min, float* out_max);

// The loader's rest-pose bounds transform every vertex of every limb's list
// up to this many vertex transforms (16,777,216). Past it (a large list
// shared by many limbs) each list's own box, found in logarithmic time, is
// transformed at its eight corners instead: a box that holds the same
// vertices, at a cost that grows with the limbs and triangles, not with
// their product.
constexpr uint64_t kHostMeshBoundsTransformBudget = 1u << 24;

// ---- posing and drawing

// 3 x 4 row-major affine matrices: a point maps to (m0 x + m1 y + m2 z + m3, ...).
using HostMeshProject = void (*)(void* user, float* screen_x, float* screen_y, float x, float y, float z);
using HostMeshLimbCallback = int (*)(void* user, uint32_t limb, int32_t* display_list, float* translation,
                                     float* rotation, const HostMeshLimb* record);

struct HostMeshAttachment {
  int32_t display_list;
  float matrix[12];
  float alpha;
};

struct HostMeshDrawStats {
  int32_t limbs_drawn;
  int32_t triangles_submitted;
  int32_t triangles_rasterised;
  int32_t pixels_written;
  int32_t min_x, min_y, max_x, max_y;
};

struct HostMeshDrawParams {
  const HostMesh* mesh;
  int32_t pose;
  float model[12];
  HostMeshProject project;
  void* project_user;
  float near_plane;
  HostMeshLimbCallback limb_callback;
  void* limb_user;
  uint32_t* pixels;
  uint64_t stride;  // bytes
  int32_t width, height;
  int32_t viewport_x, viewport_y, viewport_w, viewport_h;
  int32_t samples;
  int32_t flip_winding;
  float light_direction[3];
  float ambient;
  float diffuse;
  float tint[4];
  int32_t cutout_on_empty;
  const HostMeshAttachment* attachments;
  int32_t attachment_count;  // the first 8 are used
  HostMeshDrawStats* stats;
};

constexpr int kHostMeshMaxAttachments = 8;

void host_mesh_draw_params_init(HostMeshDrawParams* params);
void host_mesh_matrix_compose(float* out, const float* rotation, const float* translation, float scale);
void host_mesh_matrix_multiply(float* dst, const float* a, const float* b);
int host_mesh_limb_origin(const HostMeshDrawParams* params, int limb, float* out);
// A draw's work grows with the triangles it submits: every visible limb's
// list and every attachment's, so limbs sharing one large list multiply.
// A hand-made model has a few thousand; past this many submissions a draw
// writes nothing, returns 0 and leaves the count in the stats'
// triangles_submitted, so a caller can tell the refusal and say why.
constexpr int64_t kHostMeshDrawTriangleBudget = 65536;
// A draw's work, in samples: its render rectangle's samples (cleared and
// resolved, so counted even when no triangle survives culling, and weighed
// first) and, for every triangle that survives culling, its area in
// samples within the rectangle and a fixed cost for each row of its box.
// A few view-covering triangles, drawn again and again by limbs sharing
// them, are each worth the whole rectangle: past this budget a draw
// writes nothing and returns 0, weighed before any pixel is touched.
constexpr uint64_t kHostMeshDrawWorkBudget = uint64_t(1) << 26;

// Pixels written, 0 when nothing was drawn or the parameters were refused.
int host_mesh_draw(const HostMeshDrawParams* params);
// The work host_mesh_draw weighs for these parameters, so that a caller can
// tell a draw refused past kHostMeshDrawWorkBudget (weighing stops once past
// it); 0 when the draw stops before weighing (parameters refused, nothing in
// view, past the triangle budget).
uint64_t host_mesh_draw_work(const HostMeshDrawParams* params);

// One limb's placement: its view-space matrix, display list and visibility.
struct HostMeshPlacement {
  float matrix[12];
  int32_t display_list;
  int32_t visible;
};
// Places every limb (array of limb count entries, limb index order); false
// when the mesh or output is missing.
bool host_mesh_place_limbs(const HostMeshDrawParams* params, HostMeshPlacement* out);
