// The rasteriser through mesh_render, against python's single-precision
// model of it (mesh_model.py) on scenes of binary fractions, byte for byte
// with the statistics, and against pixels worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_draw_detail.h"
#include "tests/mesh/mesh_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
using namespace mesh_test;

struct Scenes {
  TempDir dir;
  nlohmann::json list;
  Scenes() {
    ChildResult made = python({script("mesh_model.py"), "scenes", dir.path()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    list = nlohmann::json::parse(read_text(dir.file("scenes.json")), nullptr, false);
  }
  std::vector<std::string> options(const std::string& name) const { return list.at(name).get<std::vector<std::string>>(); }
  // mesh_render's picture (raw bytes) and its statistics lines.
  bool render(const std::string& name, std::vector<uint8_t>* raw, std::string* stats,
              std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {mesh_render(), dir.file(name + ".bin"), dir.file("c_" + name)};
    for (const std::string& o : options(name)) argv.push_back(o);
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.out << r.err;
    *raw = read_file(dir.file("c_" + name + ".raw"));
    *stats = r.out.substr(0, r.out.find("bounds"));
    return r.exit_code == 0;
  }
};

// Every instruction set's path the processor has draws each scene alike:
// one sample at a time, 4 lanes (the baseline), 8 (AVX2), 16 (AVX-512).
TEST(MeshRaster, EveryScenesPixelsAndStatisticsAreTheModels) {
  Scenes s;
  ASSERT_TRUE(s.list.is_object() && s.list.size() >= 30) << "the scenes are missing";
  ASSERT_TRUE(host_mesh_draw_has_lanes(1) && host_mesh_draw_has_lanes(4));
  EXPECT_FALSE(host_mesh_draw_has_lanes(2) || host_mesh_draw_has_lanes(32));
  for (int lanes : {1, 4, 8, 16}) {
    if (!host_mesh_draw_has_lanes(lanes)) continue;
    for (const auto& [name, unused] : s.list.items()) {
      std::vector<uint8_t> raw;
      std::string stats;
      if (!s.render(name, &raw, &stats, {"--lanes", std::to_string(lanes)})) continue;
      EXPECT_EQ(stats, read_text(s.dir.file(name + ".model.txt"))) << name << " lanes " << lanes;
      const std::vector<uint8_t> want = read_file(s.dir.file(name + ".model.raw"));
      ASSERT_EQ(raw.size(), want.size()) << name;
      int differ = 0;
      std::string first;
      for (size_t i = 0; i + 4 <= raw.size(); i += 4)
        if (std::memcmp(&raw[i], &want[i], 4) != 0 && differ++ == 0)
          first = " first at byte " + std::to_string(i);
      EXPECT_EQ(differ, 0) << name << " lanes " << lanes << ": " << differ << " pixels differ from the model" << first;
    }
  }
}

uint32_t pixel(const std::vector<uint8_t>& raw, int stride, int x, int y) {
  uint32_t p;
  std::memcpy(&p, &raw[size_t(y) * stride + size_t(x) * 4], 4);
  return p;
}

TEST(MeshRaster, HandWorkedPixels) {
  Scenes s;
  std::vector<uint8_t> raw;
  std::string stats;
  // Sample centres on the shared diagonal (x + y = 16 on the screen) belong
  // to both triangles; the later (blue) one wins at equal depth.
  ASSERT_TRUE(s.render("shared_edge", &raw, &stats));
  EXPECT_EQ(pixel(raw, 64, 9, 6), 0xFF0000FFu);
  EXPECT_EQ(pixel(raw, 64, 9, 7), 0xFFFF0000u);
  EXPECT_EQ(pixel(raw, 64, 2, 13), 0xFF0000FFu);
  EXPECT_EQ(pixel(raw, 64, 10, 13), 0u);
  // Cutout on an empty target: half a pixel's samples take it whole, with
  // no blending; 37.5 % and 25 % leave it empty.
  ASSERT_TRUE(s.render("cutout", &raw, &stats));
  EXPECT_EQ(pixel(raw, 64, 2, 3), 0xFFFFFF00u);
  EXPECT_EQ(pixel(raw, 64, 2, 1), 0u);
  EXPECT_EQ(pixel(raw, 64, 2, 12), 0u);
  EXPECT_EQ(pixel(raw, 64, 3, 12), 0xFF00FFFFu);
  // Without it the half-covered pixel is blended over the empty one.
  ASSERT_TRUE(s.render("cutout_off", &raw, &stats));
  EXPECT_EQ(pixel(raw, 64, 2, 3), 0xFF808000u);
  // A model wholly behind the near plane: submitted, nothing drawn.
  ASSERT_TRUE(s.render("behind_near", &raw, &stats));
  EXPECT_EQ(stats, "written 0\nlimbs 1 submitted 1 rasterised 0 pixels 0\nmin 2147483647 2147483647 max -2147483648 -2147483648\n");
  // Samples 0 draws as 1, 9 as 4.
  std::vector<uint8_t> a, b;
  std::string sa, sb;
  ASSERT_TRUE(s.render("samples_0", &a, &sa) && s.render("samples_1", &b, &sb));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(s.render("samples_9", &a, &sa) && s.render("samples_4", &b, &sb));
  EXPECT_EQ(a, b);
  // A stride one byte short of a row is a usage error of the tool, which
  // writes nothing (the library refuses it too, below); a whole row is taken.
  std::vector<std::string> short_stride = {mesh_render(), s.dir.file("shared_edge.bin"), s.dir.file("short")};
  for (const std::string& o : s.options("shared_edge")) short_stride.push_back(o);
  short_stride.insert(short_stride.end(), {"--stride", "63"});
  ChildResult refused = run_child(short_stride);
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_FALSE(file_exists(s.dir.file("short.raw")));
  EXPECT_FALSE(file_exists(s.dir.file("short.png")));
  ASSERT_TRUE(s.render("shared_edge", &raw, &stats, {"--stride", "64"}));
  EXPECT_EQ(stats.substr(0, 11), "written 64\n");
  // Lit with the defaults (ambient 1, diffuse 0): full brightness; the lit
  // flag without the vertex-colour flag looks unlit.
  ASSERT_TRUE(s.render("lit_default", &raw, &stats));
  EXPECT_EQ(pixel(raw, 64, 5, 8), 0xFFFFFFFFu);
  ASSERT_TRUE(s.render("lit_without_vertex_colour", &raw, &stats));
  EXPECT_EQ(pixel(raw, 64, 12, 8), 0xFFFFFFFFu);
  // Mask 3 on a 6-texel row: texel 5 for columns 5, 6 and 7 of each period.
  ASSERT_TRUE(s.render("texture_mask3_width6", &raw, &stats));
  const uint32_t t5 = pixel(raw, 64, 5, 15);
  EXPECT_NE(t5, pixel(raw, 64, 4, 15));
  EXPECT_EQ(pixel(raw, 64, 6, 15), t5);
  EXPECT_EQ(pixel(raw, 64, 7, 15), t5);
  EXPECT_EQ(pixel(raw, 64, 13, 15), t5);
  EXPECT_EQ(pixel(raw, 64, 8, 15), pixel(raw, 64, 0, 15));
}

void ortho(void*, float* sx, float* sy, float x, float y, float) {
  *sx = x;
  *sy = y;
}

TEST(MeshRaster, RefusedParametersTouchNothing) {
  HostMeshBuilder* b = one_triangle_builder();
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
  ASSERT_NE(mesh, nullptr) << error;
  std::vector<uint32_t> pixels(16, 0x12345678u);
  HostMeshDrawStats stats;
  std::memset(&stats, 0x77, sizeof stats);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project = ortho;
  p.pixels = pixels.data();
  p.width = p.height = 4;
  p.stride = 16;
  p.stats = &stats;
  EXPECT_EQ(host_mesh_draw(nullptr), 0);
  for (int k = 0; k < 6; ++k) {
    HostMeshDrawParams q = p;
    if (k == 0) q.mesh = nullptr;
    if (k == 1) q.pixels = nullptr;
    if (k == 2) q.project = nullptr;
    if (k == 3) q.width = 0;
    if (k == 4) q.height = -1;
    if (k == 5) q.stride = 15;
    EXPECT_EQ(host_mesh_draw(&q), 0) << k;
  }
  EXPECT_EQ(stats.limbs_drawn, 0x77777777);
  // An empty viewport and huge or NaN screen positions end with 0 too.
  p.viewport_x = 4;
  p.viewport_w = 3;
  p.viewport_h = 3;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  EXPECT_EQ(stats.min_x, INT32_MAX);
  p.viewport_w = 0;
  p.project = [](void*, float* sx, float* sy, float x, float, float) {
    *sx = x * 3e38f * 3e38f;
    *sy = NAN;
  };
  EXPECT_EQ(host_mesh_draw(&p), 0);
  p.project = [](void*, float* sx, float* sy, float x, float y, float) {
    *sx = x * 3e38f - 1e38f;
    *sy = y * 3e38f;
  };
  EXPECT_EQ(host_mesh_draw(&p), 0);
  for (uint32_t px : pixels) EXPECT_EQ(px, 0x12345678u);
  host_mesh_free(mesh);
}

}  // namespace
