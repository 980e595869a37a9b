// The mesh library's costs: loading a 32 MiB blob (textures and triangles),
// loading a chain of 1,048,576 limbs each the child of the next (the limb
// order's worst case), and drawing a 2,000-triangle textured, bilinear, lit
// model over half of a 426x224 frame at 1, 2 and 4 samples a side.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "mesh/host_mesh_draw_detail.h"

namespace {

// Consumes the builder: it is destroyed here whether or not finishing succeeds, so callers must
// not touch it afterwards. The blob is copied into the vector before being released. A failure is
// printed and comes back as an empty vector, which main tests for the big blob.
std::vector<uint8_t> finish(HostMeshBuilder* b) {
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  const char* error = nullptr;
  std::vector<uint8_t> out;
  if (host_mesh_builder_finish(b, &blob, &size, &error))
    out.assign(blob, blob + size);
  else
    std::fprintf(stderr, "bench_mesh: %s\n", error);
  // The pointer starts as null, and free does nothing with null, so one call serves both branches.
  std::free(blob);
  host_mesh_builder_destroy(b);
  return out;
}

// Normal components must lie within -1 to 1 to fit a signed byte once scaled by 127. The cast
// truncates toward zero, so 0.5 gives 63.5 and is stored as 63. The colour is 255 in all four
// channels.
HostMeshVertex vertex(float x, float y, float z, float u, float v, float nx, float ny, float nz) {
  HostMeshVertex out{};
  out.x = x;
  out.y = y;
  out.z = z;
  out.u = u;
  out.v = v;
  out.normal[0] = int8_t(nx * 127);
  out.normal[1] = int8_t(ny * 127);
  out.normal[2] = int8_t(nz * 127);
  std::memset(out.colour, 0xFF, 4);
  return out;
}

// A dome of `rows` x `columns` quads, textured and lit.
void add_dome(HostMeshBuilder* b, int material, int rows, int columns) {
  // Latitude runs from -0.75 to 0.75 radians and longitude from -1.5 to 1.5. The points lie on a
  // unit sphere, so each position doubles as its own normal. The middle of the dome is at z = -1,
  // bulging towards the viewer.
  auto at = [&](int r, int c) {
    const float lat = 1.5f * (float(r) / rows - 0.5f), lon = 3.0f * (float(c) / columns - 0.5f);
    const float x = std::sin(lon) * std::cos(lat), y = std::sin(lat), z = -std::cos(lon) * std::cos(lat);
    return vertex(x, y, z, float(c) * 2.0f, float(r) * 2.0f, x, y, z);
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      // The corners go round the quad, and both triangles share the diagonal a to c1, which gives
      // them the same winding.
      const HostMeshVertex a = at(r, c), b1 = at(r, c + 1), c1 = at(r + 1, c + 1), d = at(r + 1, c);
      const HostMeshVertex t1[3] = {a, b1, c1}, t2[3] = {a, c1, d};
      host_mesh_builder_add_triangle(b, uint32_t(material), t1);
      host_mesh_builder_add_triangle(b, uint32_t(material), t2);
    }
}

std::vector<uint8_t> big_blob() {
  HostMeshBuilder* b = host_mesh_builder_create();
  std::vector<uint32_t> texels(1024 * 1024);
  for (int t = 0; t < 4; ++t) {
    // The multiplier is odd, so within a texture no two texels are equal after truncation to 32
    // bits; the XOR with t makes the four textures differ.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 2654435761u) ^ uint32_t(t);
    host_mesh_builder_add_texture(b, 1024, 1024, uint8_t(t % 3), 0, 0, 0, texels.data());
  }
  const int material = host_mesh_builder_add_material(b, 0x0001 | 0x0002 | 0x0004 | 0x0800, 0, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "dome");
  add_dome(b, material, 300, 300);  // 180,000 triangles
  const float zero[3] = {0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    // Limb 0 is the root at the origin and the other 63 are its children on an 8 x 8 grid. Integer
    // division picks the row: limb 10 sits at (2, 1, 0).
    const float t[3] = {float(i % 8), float(i / 8), 0}, r[3] = {float(i), 0, 0};
    host_mesh_builder_add_limb(b, i ? 0 : -1, 0, i ? t : zero, r);
  }
  return finish(b);
}

// With three limbs the parents are 1, 2 and -1, so the root comes last and every other limb names
// a parent added after it. Only limb 0 carries the triangle.
std::vector<uint8_t> chain_blob(uint32_t limbs) {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  const HostMeshVertex v[3] = {vertex(0, 0, 1, 0, 0, 0, 0, 1), vertex(1, 0, 1, 0, 0, 0, 0, 1),
                               vertex(0, 1, 1, 0, 0, 0, 0, 1)};
  host_mesh_builder_add_triangle(b, 0, v);
  const float zero[3] = {0, 0, 0};
  for (uint32_t i = 0; i < limbs; ++i)
    host_mesh_builder_add_limb(b, i + 1 < limbs ? int32_t(i + 1) : -1, i == 0 ? 0 : -1, zero, zero);
  return finish(b);
}

// Divides by z unchecked, so z must not be zero. Screen rows grow downwards, hence the minus:
// (0.5, 0.5, 1.5) lands at (166.5, 52).
void project(void*, float* sx, float* sy, float x, float y, float z) {
  *sx = 106.5f + 180.0f * x / z;
  *sy = 112.0f - 180.0f * y / z;
}

}  // namespace

int main() {
  std::vector<uint8_t> blob = big_blob();
  if (blob.empty()) return 1;
  const char* error = nullptr;
  double t0 = bench_cpu_seconds();
  int loads = 0;
  // Runs until both limits are met: at least five loads and at least one second of CPU time.
  // Freeing each mesh is part of the measured time.
  for (; loads < 5 || bench_cpu_seconds() - t0 < 1.0; ++loads) {
    HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
    if (!mesh) {
      std::fprintf(stderr, "bench_mesh: %s\n", error);
      return 1;
    }
    host_mesh_free(mesh);
  }
  const double per_load = (bench_cpu_seconds() - t0) / loads;
  std::printf("load %.1f MiB blob: %.2f ms, %.2f GB/s\n", blob.size() / 1048576.0, per_load * 1e3,
              blob.size() / per_load / 1e9);

  // The median of seven loads; the first is shown beside it, since on some
  // virtual machines the first touch of fresh memory costs far more than
  // the loader's own work.
  std::vector<uint8_t> chain = chain_blob(1u << 20);
  std::vector<double> chain_ms;
  for (int k = 0; k < 7; ++k) {
    t0 = bench_cpu_seconds();
    HostMesh* chained = host_mesh_load(chain.data(), chain.size(), &error);
    // Taken before the mesh is freed, so unlike the figure above this one leaves out the release.
    chain_ms.push_back((bench_cpu_seconds() - t0) * 1e3);
    if (!chained) {
      std::fprintf(stderr, "bench_mesh: %s\n", error);
      return 1;
    }
    host_mesh_free(chained);
  }
  // Must be saved before the sort, which reorders the samples; index 3 is then the median of
  // seven.
  const double first_ms = chain_ms[0];
  std::sort(chain_ms.begin(), chain_ms.end());
  std::printf("load 1,048,576-limb child-first chain: %.1f ms median of 7, first %.1f ms (order, placement and bounds)\n",
              chain_ms[3], first_ms);

  HostMeshBuilder* b = host_mesh_builder_create();
  std::vector<uint32_t> texels(64 * 64);
  // A gradient with x in bits 16 to 23 and y in bits 8 to 15: x = 10, y = 3 gives 0xFF280C40.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texels[size_t(y) * 64 + x] = 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40;
  host_mesh_builder_add_texture(b, 64, 64, 0, 1, 0, 0, texels.data());
  const int material = host_mesh_builder_add_material(b, 0x0001 | 0x0002 | 0x0004 | 0x0800, 0, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "dome");
  add_dome(b, material, 25, 40);  // 2,000 triangles
  const float zero[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, 0, zero, zero);
  std::vector<uint8_t> model = finish(b);
  HostMesh* mesh = host_mesh_load(model.data(), model.size(), &error);
  if (!mesh) {
    std::fprintf(stderr, "bench_mesh: %s\n", error);
    return 1;
  }
  std::vector<uint32_t> frame(426 * 224, 0xFF203040u);
  HostMeshDrawStats stats;
  // Holds plain pointers to the mesh, frame and stats, so all three must outlive the last draw.
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project = project;
  p.pixels = frame.data();
  p.width = 426;
  p.height = 224;
  p.stride = 426 * 4;
  p.near_plane = 0.1f;
  p.diffuse = 0.8f;
  p.ambient = 0.3f;
  p.light_direction[0] = 0.5f;
  p.stats = &stats;
  // Three rows of four: no rotation, and a shift of 1.6 along z. The dome's nearest point moves
  // from -1 to 0.6, beyond the near plane at 0.1.
  const float model_matrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1.6f};
  std::memcpy(p.model, model_matrix, sizeof model_matrix);
  for (int s : {1, 2, 4}) {
    p.samples = s;
    // Four samples a side means 16 per pixel, so that case gets a smaller count.
    const double micros = bench_micros(s == 4 ? 20 : 60, [&](int) { host_mesh_draw(&p); });
    std::printf("draw 2,000 textured bilinear lit triangles at S = %d: %.3f ms (%d pixels, %d triangles rasterised)\n",
                s, micros / 1e3, stats.pixels_written, stats.triangles_rasterised);
  }
  // The same at S = 2 on each instruction set's path the processor has
  // (host_mesh_draw takes the widest).
  p.samples = 2;
  // Widths the processor lacks are skipped, so the number of lines printed varies between
  // machines.
  for (int lanes : {16, 8, 4, 1}) {
    if (!host_mesh_draw_has_lanes(lanes)) continue;
    const double micros = bench_micros(40, [&](int) { host_mesh_draw_lanes(&p, lanes); });
    std::printf("  S = 2 with %2d sample%s at a time: %.3f ms\n", lanes, lanes == 1 ? " " : "s", micros / 1e3);
  }
  host_mesh_free(mesh);
  return 0;
}
