// mesh_render: loads a mesh blob, draws it once with the parameters given on
// the command line, writes the target as <out>.raw (the buffer's bytes, rows
// `stride` apart) and <out>.png (RGBA) and prints the draw's statistics. A
// blob the loader refuses, or a draw past the library's budgets (triangles
// submitted, work), prints the message on standard error, writes nothing and
// exits 1; the work is weighed before the target is filled. A stride shorter than a row, or a target that with its PNG copy
// needs more than 256 MiB, is a usage error (exit 2).
//
//   mesh_render <blob> <out> [options]
//     --size WxH               target (default 64x64)
//     --stride BYTES           row distance (default width x 4)
//     --background AARRGGBB    initial pixels (default 00000000)
//     --viewport X,Y,W,H       drawing rectangle
//     --samples N              supersampling per axis
//     --pose N | --pose-name NAME
//     --model m0,...,m11       model matrix (row-major 3 x 4)
//     --ortho S,CX,CY          x' = CX + x S, y' = CY - y S (default 1,0,0)
//     --perspective F,CX,CY    x' = CX + F x / z, y' = CY - F y / z
//     --near N
//     --light X,Y,Z  --ambient A  --diffuse D
//     --tint R,G,B,A
//     --cutout                 cutout on empty pixels
//     --flip                   flipped winding
//     --attach DL,ALPHA,m0,...,m11   (up to 8, repeatable)
//     --lanes N                samples drawn at a time: 1, 4, 8 or 16 where
//                              the processor has them (default the widest)
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/frame_png.h"
#include "common/util.h"
#include "mesh/host_mesh.h"
#include "mesh/host_mesh_draw_detail.h"

namespace {

struct Projection {
  bool perspective = false;
  float scale = 1.0f, cx = 0.0f, cy = 0.0f;
};

void project(void* user, float* sx, float* sy, float x, float y, float z) {
  const Projection& p = *static_cast<const Projection*>(user);
  if (p.perspective) {
    *sx = p.cx + p.scale * x / z;
    *sy = p.cy - p.scale * y / z;
  } else {
    *sx = p.cx + x * p.scale;
    *sy = p.cy - y * p.scale;
  }
}

bool parse_floats(const char* text, float* out, int count) {
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    errno = 0;
    out[i] = std::strtof(p, &end);
    if (end == p || errno == ERANGE) return false;
    p = end;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == '\0';
}

bool parse_ints(const char* text, long long* out, int count) {
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    errno = 0;
    out[i] = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    p = end;
    if (i + 1 < count) {
      if (*p != ',' && *p != 'x') return false;
      ++p;
    }
  }
  return *p == '\0';
}

// The target buffer and its RGBA copy for the PNG together: 8192 x 4096
// pixels at most.
constexpr uint64_t kMaxTargetBytes = uint64_t(256) << 20;

int usage(const char* why) {
  std::fprintf(stderr, "mesh_render: %s\nusage: mesh_render <blob> <out> [options] (see the source's head)\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("a blob and an output name are needed");
  const char* blob_path = argv[1];
  const std::string out = argv[2];
  long long size[2] = {64, 64};
  long long stride = -1;
  uint32_t background = 0;
  long long viewport[4] = {0, 0, 0, 0};
  long long samples = 1;
  long long lanes = 0;
  long long pose = -1;
  const char* pose_name = nullptr;
  Projection proj;
  HostMeshDrawParams params;
  host_mesh_draw_params_init(&params);
  std::vector<HostMeshAttachment> attachments;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    bool ok = true;
    if (opt == "--cutout") {
      params.cutout_on_empty = 1;
    } else if (opt == "--flip") {
      params.flip_winding = 1;
    } else {
      const char* v = value();
      if (!v) return usage(("no value for " + opt).c_str());
      float f[14];
      if (opt == "--size") {
        ok = parse_ints(v, size, 2) && size[0] > 0 && size[1] > 0 && size[0] <= 16384 && size[1] <= 16384;
      } else if (opt == "--stride") {
        ok = parse_ints(v, &stride, 1) && stride >= 0 && stride <= (1ll << 20);
      } else if (opt == "--background") {
        char* end = nullptr;
        background = uint32_t(std::strtoul(v, &end, 16));
        ok = end != v && *end == '\0';
      } else if (opt == "--viewport") {
        ok = parse_ints(v, viewport, 4);
        for (long long& n : viewport) ok = ok && n >= INT32_MIN && n <= INT32_MAX;
      } else if (opt == "--samples") {
        ok = parse_ints(v, &samples, 1) && samples >= INT32_MIN && samples <= INT32_MAX;
      } else if (opt == "--lanes") {
        ok = parse_ints(v, &lanes, 1) && lanes > 0 && lanes <= 16 && host_mesh_draw_has_lanes(int(lanes));
      } else if (opt == "--pose") {
        ok = parse_ints(v, &pose, 1) && pose >= INT32_MIN && pose <= INT32_MAX;
      } else if (opt == "--pose-name") {
        pose_name = v;
      } else if (opt == "--model") {
        ok = parse_floats(v, params.model, 12);
      } else if (opt == "--ortho" || opt == "--perspective") {
        ok = parse_floats(v, f, 3);
        proj.perspective = opt == "--perspective";
        proj.scale = f[0];
        proj.cx = f[1];
        proj.cy = f[2];
      } else if (opt == "--near") {
        ok = parse_floats(v, &params.near_plane, 1);
      } else if (opt == "--light") {
        ok = parse_floats(v, params.light_direction, 3);
      } else if (opt == "--ambient") {
        ok = parse_floats(v, &params.ambient, 1);
      } else if (opt == "--diffuse") {
        ok = parse_floats(v, &params.diffuse, 1);
      } else if (opt == "--tint") {
        ok = parse_floats(v, params.tint, 4);
      } else if (opt == "--attach") {
        ok = parse_floats(v, f, 14) && attachments.size() < 8;
        HostMeshAttachment a;
        a.display_list = int32_t(f[0]);
        a.alpha = f[1];
        std::memcpy(a.matrix, f + 2, sizeof a.matrix);
        attachments.push_back(a);
      } else {
        return usage(("unknown option " + opt).c_str());
      }
    }
    if (!ok) return usage(("bad value for " + opt).c_str());
  }
  const int width = int(size[0]), height = int(size[1]);
  const uint64_t png_bytes = uint64_t(width) * uint64_t(height) * 4;
  if (stride >= 0 && uint64_t(stride) < uint64_t(width) * 4)
    return usage(("--stride " + std::to_string(stride) + " is shorter than a row of " + std::to_string(width) +
                  " pixels (" + std::to_string(uint64_t(width) * 4) + " bytes)")
                     .c_str());
  const uint64_t row_bytes = stride >= 0 ? uint64_t(stride) : uint64_t(width) * 4;
  const uint64_t buffer_bytes = row_bytes * uint64_t(height);
  if (buffer_bytes + png_bytes > kMaxTargetBytes)
    return usage(("the target (--size and --stride) and its PNG copy need " + std::to_string(buffer_bytes + png_bytes) +
                  " bytes, more than " + std::to_string(kMaxTargetBytes))
                     .c_str());

  size_t blob_size = 0;
  uint8_t* blob = ReadWholeFile(blob_path, &blob_size, size_t(64) << 20);
  const char* error = nullptr;
  HostMesh* mesh = nullptr;
  if (blob) {
    mesh = host_mesh_load(blob, blob_size, &error);
    std::free(blob);
  } else if (errno == EFBIG) {
    // Too large to read: the loader refuses it on its size alone.
    struct stat st;
    const uint8_t none = 0;
    if (stat(blob_path, &st) == 0) mesh = host_mesh_load(&none, uint64_t(st.st_size), &error);
  }
  if (!mesh && !error) {
    std::fprintf(stderr, "mesh_render: cannot read %s\n", blob_path);
    return 1;
  }
  if (!mesh) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  if (pose_name) pose = host_mesh_find_pose(mesh, pose_name);

  // Not touched until the draw is weighed: a refused one costs no page of it.
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::calloc(size_t(buffer_bytes), 1)),
                                                        &std::free);
  if (!buffer) {
    std::fprintf(stderr, "mesh_render: no memory for a target of %llu bytes\n",
                 static_cast<unsigned long long>(buffer_bytes));
    host_mesh_free(mesh);
    return 1;
  }

  HostMeshDrawStats stats = {0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  params.mesh = mesh;
  params.pose = int32_t(pose);
  params.project = project;
  params.project_user = &proj;
  params.pixels = reinterpret_cast<uint32_t*>(buffer.get());
  params.stride = row_bytes;
  params.width = width;
  params.height = height;
  params.viewport_x = int32_t(viewport[0]);
  params.viewport_y = int32_t(viewport[1]);
  params.viewport_w = int32_t(viewport[2]);
  params.viewport_h = int32_t(viewport[3]);
  params.samples = int32_t(samples);
  params.attachments = attachments.empty() ? nullptr : attachments.data();
  params.attachment_count = int32_t(attachments.size());
  params.stats = &stats;
  // A refused draw writes nothing: say which budget it passed.
  if (host_mesh_draw_work(&params) > kHostMeshDrawWorkBudget) {
    std::fprintf(stderr, "host_mesh: draw past the work budget (more than %llu samples of work)\n",
                 static_cast<unsigned long long>(kHostMeshDrawWorkBudget));
    host_mesh_free(mesh);
    return 1;
  }
  if (background != 0)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        std::memcpy(buffer.get() + uint64_t(y) * row_bytes + uint64_t(x) * 4, &background, 4);
  const int written = lanes ? host_mesh_draw_lanes(&params, int(lanes)) : host_mesh_draw(&params);
  if (written == 0 && stats.triangles_submitted > kHostMeshDrawTriangleBudget) {
    std::fprintf(stderr, "host_mesh: draw past the work budget (%d triangles submitted, at most %lld)\n",
                 stats.triangles_submitted, static_cast<long long>(kHostMeshDrawTriangleBudget));
    host_mesh_free(mesh);
    return 1;
  }

  std::printf("written %d\n", written);
  std::printf("limbs %d submitted %d rasterised %d pixels %d\n", stats.limbs_drawn, stats.triangles_submitted,
              stats.triangles_rasterised, stats.pixels_written);
  std::printf("min %d %d max %d %d\n", stats.min_x, stats.min_y, stats.max_x, stats.max_y);
  std::printf("bounds %.9g %.9g %.9g %.9g %.9g %.9g\n", mesh->bounds_min[0], mesh->bounds_min[1],
              mesh->bounds_min[2], mesh->bounds_max[0], mesh->bounds_max[1], mesh->bounds_max[2]);
  host_mesh_free(mesh);

  bool ok = WriteFileAtomic((out + ".raw").c_str(), buffer.get(), size_t(buffer_bytes));
  std::vector<uint8_t> rgba(static_cast<size_t>(png_bytes));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = buffer.get() + uint64_t(y) * row_bytes + uint64_t(x) * 4;
      uint8_t* q = rgba.data() + (size_t(y) * width + x) * 4;
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  ok = WritePngRgba((out + ".png").c_str(), rgba.data(), width, height) && ok;
  if (!ok) {
    std::fprintf(stderr, "mesh_render: cannot write %s.raw / .png\n", out.c_str());
    return 1;
  }
  return 0;
}
