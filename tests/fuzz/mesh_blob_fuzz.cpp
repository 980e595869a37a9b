// Mesh blobs: the loader on arbitrary bytes, then whatever loads drawn into
// a 16x16 target, once flat and once in perspective through the near plane.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mesh/host_mesh.h"

namespace {

// Draws each mesh that loads twice through one parameter block, changing the projection, sampling,
// winding, pose and viewport in between, then queries limbs and display lists before freeing it.
// This projection ignores depth: x = 1 lands at column 12.
void flat(void*, float* sx, float* sy, float x, float y, float) {
  *sx = 8.0f + x * 4.0f;
  *sy = 8.0f - y * 4.0f;
}

// Depth divides, so x = 1 at z = 2 lands at column 12. A z near 0 would blow up, hence the near
// plane set with it.
void perspective(void*, float* sx, float* sy, float x, float y, float z) {
  *sx = 8.0f + 8.0f * x / z;
  *sy = 8.0f - 8.0f * y / z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostMesh* mesh = host_mesh_load(data, size, nullptr);
  if (!mesh) return 0;
  static uint32_t pixels[16 * 16];
  std::memset(pixels, 0, sizeof pixels);
  HostMeshDrawStats stats;
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.pixels = pixels;
  p.width = p.height = 16;
  p.stride = 64;
  p.stats = &stats;
  p.project = flat;
  p.samples = 2;
  // Pose 0 exists only when the mesh has poses; -1 selects none.
  p.pose = mesh->pose_count ? 0 : -1;
  p.diffuse = 0.5f;
  p.cutout_on_empty = 1;
  HostMeshAttachment attachment = {0, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 2}, 0.5f};
  p.attachments = &attachment;
  p.attachment_count = 1;
  host_mesh_draw(&p);
  p.project = perspective;
  p.near_plane = 0.5f;
  p.samples = 3;
  p.flip_winding = 1;
  p.pose = -1;
  p.viewport_x = 2;
  // The viewport starts three rows above the target, so drawing must be clipped there.
  p.viewport_y = -3;
  p.viewport_w = 12;
  p.viewport_h = 12;
  host_mesh_draw(&p);
  float origin[3];
  host_mesh_limb_origin(&p, int(mesh->limb_count) - 1, origin);
  host_mesh_find_display_list(mesh, "body");
  host_mesh_display_list_bounds(mesh, 0, origin, origin);
  host_mesh_free(mesh);
  return 0;
}
