// The mesh builder: its blobs read back by python's struct (the smallest
// mesh, shared textures and materials, cut names), its refusals, and every
// blob it finishes loading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "tests/mesh/mesh_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
using namespace mesh_test;
using json = nlohmann::json;

// The blob as python reads it; also checks that the loader takes it.
json parse_blob(const std::vector<uint8_t>& blob) {
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
  EXPECT_NE(mesh, nullptr) << "a finished blob the loader refuses: " << (error ? error : "");
  host_mesh_free(mesh);
  TempDir dir;
  EXPECT_TRUE(write_file(dir.file("b.bin"), blob.data(), blob.size()));
  ChildResult r = python({script("mesh_blob.py"), "parse", dir.file("b.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json();
}

TEST(MeshBuilder, TheSmallestMeshIs260BytesInTheFormatsOrder) {
  HostMeshBuilder* b = host_mesh_builder_create();
  const uint32_t red = 0xFF0000FFu;  // bytes R, G, B, A = FF 00 00 FF
  ASSERT_EQ(host_mesh_builder_add_material(b, 0x0008, 5, &red, nullptr), 0);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "body"), 0);
  HostMeshVertex v[3] = {vertex(0.5f, -2, 3, 0x44332211u), vertex(1, 0, 2), vertex(0, 1.25f, 2)};
  v[0].u = 7.5f;
  v[0].v = -1;
  v[0].normal[0] = -127;
  v[0].normal[2] = 5;
  ASSERT_EQ(host_mesh_builder_add_triangle(b, 0, v), 1);
  const float t[3] = {1, 2, 3}, r[3] = {10, 20, 30};
  ASSERT_EQ(host_mesh_builder_add_limb(b, -1, 0, t, r), 0);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  ASSERT_EQ(blob.size(), 260u);
  json j = parse_blob(blob);
  EXPECT_EQ(j["magic"], "N64MESHB");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["counts"], json({0, 1, 1, 1, 1, 0}));
  EXPECT_EQ(j["scale"], 1.0);
  EXPECT_EQ(j["offsets"], json({84, 84, 100, 188, 228, 260}));
  EXPECT_EQ(j["texel_offset"], 260);
  EXPECT_EQ(j["texel_bytes"], 0);
  EXPECT_EQ(j["pose_value_offset"], 260);
  EXPECT_EQ(j["pose_value_bytes"], 0);
  EXPECT_EQ(j["total_size"], 260);
  // Bit 0 clear: the texture passed is stored as none.
  EXPECT_EQ(j["materials"][0], json({{"flags", 8}, {"texture", -1}, {"a", {255, 0, 0, 255}}, {"b", {255, 255, 255, 255}}}));
  const json& v0 = j["triangles"][0]["vertices"][0];
  EXPECT_EQ(v0["x"], 0.5);
  EXPECT_EQ(v0["y"], -2.0);
  EXPECT_EQ(v0["u"], 7.5);
  EXPECT_EQ(v0["v"], -1.0);
  EXPECT_EQ(v0["normal"], json({-127, 0, 5}));
  EXPECT_EQ(v0["reserved"], 0);
  EXPECT_EQ(v0["colour"], json({0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(j["lists"][0]["name"], "body");
  EXPECT_EQ(j["lists"][0]["first"], 0);
  EXPECT_EQ(j["lists"][0]["count"], 1);
  EXPECT_EQ(j["limbs"][0], json({{"parent", -1}, {"list", 0}, {"t", {1.0, 2.0, 3.0}}, {"r", {10.0, 20.0, 30.0}}}));
}

TEST(MeshBuilder, EqualTexturesAndMaterialsAreSharedAndNamesAreCutTo31) {
  HostMeshBuilder* b = host_mesh_builder_create();
  std::vector<uint32_t> texels(64);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | uint32_t(i * 0x010203u);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 8, 8, 0, 1, 3, 0, texels.data()), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 8, 8, 0, 1, 3, 0, texels.data()), 0);
  EXPECT_EQ(host_mesh_builder_texture_count(b), 1u);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 8, 8, 2, 1, 3, 0, texels.data()), 1);
  std::vector<uint32_t> other = texels;
  other[63] ^= 1;
  EXPECT_EQ(host_mesh_builder_add_texture(b, 8, 8, 0, 1, 3, 0, other.data()), 2);
  // Bit 0 clear: the texture passed does not matter.
  EXPECT_EQ(host_mesh_builder_add_material(b, 0x0002, 0, nullptr, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_material(b, 0x0002, 2, nullptr, nullptr), 0);
  const uint32_t white = 0xFFFFFFFFu;
  EXPECT_EQ(host_mesh_builder_add_material(b, 0x0002, -7, &white, &white), 0);
  EXPECT_EQ(host_mesh_builder_add_material(b, 0x0003, 1, nullptr, nullptr), 1);
  EXPECT_EQ(host_mesh_builder_add_material(b, 0x0003, 1, nullptr, nullptr), 1);
  EXPECT_EQ(host_mesh_builder_material_count(b), 2u);
  const std::string long_name = "a-display-list-name-of-forty-characters!";
  ASSERT_EQ(long_name.size(), 40u);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, long_name.c_str()), 0);
  // Agrees in 31 characters but differs in the 32nd byte compared: taken.
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, long_name.substr(0, 31).c_str()), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, (long_name.substr(0, 31) + "X").c_str()), 1);
  const HostMeshVertex v[3] = {vertex(0, 0, 1), vertex(1, 0, 1), vertex(0, 1, 1)};
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 1, v), 1);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 1, v), 1);
  const float zero[3] = {0, 0, 0};
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 1, zero, zero), 0);
  const float rotations[3] = {0, 90, 0}, vec[3] = {1, 2, 3};
  EXPECT_EQ(host_mesh_builder_add_pose(b, long_name.c_str(), rotations, 1, vec), 0);
  EXPECT_EQ(host_mesh_builder_add_pose(b, "", rotations, 1, vec), 1);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  json j = parse_blob(blob);
  EXPECT_EQ(j["counts"], json({3, 2, 2, 2, 1, 2}));
  EXPECT_EQ(j["texel_bytes"], 3 * 64 * 4);
  EXPECT_EQ(j["textures"][0], json({{"w", 8}, {"h", 8}, {"ws", 0}, {"wt", 1}, {"ms", 3}, {"mt", 0}, {"first", 0}}));
  EXPECT_EQ(j["textures"][1]["first"], 64);
  EXPECT_EQ(j["textures"][1]["ws"], 2);
  EXPECT_EQ(j["textures"][2]["first"], 128);
  EXPECT_EQ(j["texels"][63], texels[63]);
  EXPECT_EQ(j["texels"][128 + 63], other[63]);
  EXPECT_EQ(j["materials"][1]["texture"], 1);
  std::vector<int> raw(32, 0);
  for (int i = 0; i < 31; ++i) raw[size_t(i)] = long_name[size_t(i)];
  EXPECT_EQ(j["lists"][0]["raw_name"], json(raw));
  EXPECT_EQ(j["lists"][0]["count"], 0);
  EXPECT_EQ(j["lists"][1]["first"], 0);
  EXPECT_EQ(j["lists"][1]["count"], 2);
  EXPECT_EQ(j["poses"][0]["raw_name"], json(raw));
  EXPECT_EQ(j["poses"][0]["vector"], json({1.0, 2.0, 3.0}));
  EXPECT_EQ(j["poses"][1]["name"], "");
  EXPECT_EQ(j["poses"][1]["first"], 3);
  EXPECT_EQ(j["pose_values"], json({0.0, 90.0, 0.0, 0.0, 90.0, 0.0}));
}

TEST(MeshBuilder, AddsRefuseWhatTheFormatCannotHold) {
  HostMeshBuilder* b = host_mesh_builder_create();
  const uint32_t texel[1] = {0};
  std::vector<uint32_t> big(1025, 0);
  const HostMeshVertex v[3] = {vertex(0, 0, 1), vertex(1, 0, 1), vertex(0, 1, 1)};
  const float zero[3] = {0, 0, 0};
  struct Case {
    const char* what;
    int got, want;
  };
  const Case cases[] = {
      {"texture width 0", host_mesh_builder_add_texture(b, 0, 1, 0, 0, 0, 0, texel), -1},
      {"texture width 1025", host_mesh_builder_add_texture(b, 1025, 1, 0, 0, 0, 0, big.data()), -1},
      {"texture height 1025", host_mesh_builder_add_texture(b, 1, 1025, 0, 0, 0, 0, big.data()), -1},
      {"texture without texels", host_mesh_builder_add_texture(b, 1, 1, 0, 0, 0, 0, nullptr), -1},
      {"texture on no builder", host_mesh_builder_add_texture(nullptr, 1, 1, 0, 0, 0, 0, texel), -1},
      // Addressing values beyond the loader's are stored; the loader refuses them.
      {"texture wrap 9", host_mesh_builder_add_texture(b, 1, 1, 9, 0, 0, 0, texel), 0},
      {"textured material, texture = count", host_mesh_builder_add_material(b, 1, 1, nullptr, nullptr), -1},
      {"textured material, texture -1", host_mesh_builder_add_material(b, 1, -1, nullptr, nullptr), -1},
      {"textured material", host_mesh_builder_add_material(b, 1, 0, nullptr, nullptr), 0},
      {"triangle before a list", host_mesh_builder_add_triangle(b, 0, v), 0},
      {"list without a name", host_mesh_builder_begin_display_list(b, nullptr), -1},
      {"list with an empty name", host_mesh_builder_begin_display_list(b, ""), -1},
      {"list", host_mesh_builder_begin_display_list(b, "a"), 0},
      {"list of a used name", host_mesh_builder_begin_display_list(b, "a"), -1},
      {"triangle of material = count", host_mesh_builder_add_triangle(b, 1, v), 0},
      {"triangle without vertices", host_mesh_builder_add_triangle(b, 0, nullptr), 0},
      {"limb of list = count", host_mesh_builder_add_limb(b, -1, 1, zero, zero), -1},
      {"limb of list -2", host_mesh_builder_add_limb(b, -1, -2, zero, zero), -1},
      {"limb naming itself", host_mesh_builder_add_limb(b, 0, 0, zero, zero), 0},
      {"pose without a name", host_mesh_builder_add_pose(b, nullptr, zero, 1, zero), -1},
      {"pose without rotations", host_mesh_builder_add_pose(b, "p", nullptr, 1, zero), -1},
      {"pose of no limbs", host_mesh_builder_add_pose(b, "p", zero, 0, zero), -1},
      {"pose", host_mesh_builder_add_pose(b, "p", zero, 1, zero), 0},
      {"pose of a used name", host_mesh_builder_add_pose(b, "p", zero, 1, zero), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(host_mesh_builder_triangle_count(b), 0u);
  EXPECT_EQ(host_mesh_builder_display_list_count(b), 1u);
  EXPECT_EQ(host_mesh_builder_limb_count(b), 1u);
  EXPECT_EQ(host_mesh_builder_limb_count(nullptr), 0u);
  host_mesh_builder_destroy(b);
  host_mesh_builder_destroy(nullptr);
}

TEST(MeshBuilder, FinishRefusalsAndTheScale) {
  auto message = [](HostMeshBuilder* b) {
    const char* error = nullptr;
    std::vector<uint8_t> blob = finish(b, &error);
    return std::string(error ? error : blob.empty() ? "no blob, no message" : "finished");
  };
  uint8_t* out = nullptr;
  uint64_t size = 0;
  const char* error = nullptr;
  EXPECT_EQ(host_mesh_builder_finish(nullptr, &out, &size, &error), 0);
  EXPECT_STREQ(error, "builder: bad arguments");
  HostMeshBuilder* b = one_triangle_builder();
  EXPECT_EQ(host_mesh_builder_finish(b, nullptr, &size, &error), 0);
  EXPECT_STREQ(error, "builder: bad arguments");
  EXPECT_EQ(host_mesh_builder_finish(b, &out, nullptr, &error), 0);
  EXPECT_EQ(message(b), "finished");
  const float zero[3] = {0, 0, 0};
  // A limb naming a later limb as parent is fine; its own index is not.
  host_mesh_builder_add_limb(b, 2, -1, zero, zero);
  host_mesh_builder_add_limb(b, 2, -1, zero, zero);
  EXPECT_EQ(message(b), "builder: limb parent out of range");
  host_mesh_builder_destroy(b);
  for (int parent : {-2, 1, 2}) {
    b = one_triangle_builder();
    host_mesh_builder_add_limb(b, parent, -1, zero, zero);
    EXPECT_EQ(message(b), "builder: limb parent out of range") << parent;
    host_mesh_builder_destroy(b);
  }
  b = one_triangle_builder();
  const float three[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  host_mesh_builder_add_pose(b, "three", three, 3, zero);
  for (int i = 0; i < 3; ++i) host_mesh_builder_add_limb(b, 0, -1, zero, zero);
  EXPECT_EQ(message(b), "builder: pose limb count mismatch");
  host_mesh_builder_destroy(b);
  // Each of triangles, lists, limbs and materials missing.
  b = host_mesh_builder_create();
  EXPECT_EQ(message(b), "builder: empty mesh");
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "l");
  EXPECT_EQ(message(b), "builder: empty mesh");
  host_mesh_builder_add_limb(b, -1, 0, zero, zero);
  EXPECT_EQ(message(b), "builder: empty mesh");
  const HostMeshVertex v[3] = {vertex(0, 0, 1), vertex(1, 0, 1), vertex(0, 1, 1)};
  host_mesh_builder_add_triangle(b, 0, v);
  EXPECT_EQ(message(b), "finished");
  // The scale: 0, negative and NaN leave it; infinity is stored and the
  // loader refuses it.
  for (float s : {0.0f, -2.0f, NAN}) host_mesh_builder_set_model_scale(b, s);
  EXPECT_EQ(parse_blob(finish(b))["scale"], 1.0);
  host_mesh_builder_set_model_scale(b, 0.25f);
  std::vector<uint8_t> first = finish(b);
  EXPECT_EQ(first, finish(b)) << "finishing changed the builder";
  EXPECT_EQ(parse_blob(first)["scale"], 0.25);
  host_mesh_builder_set_model_scale(b, INFINITY);
  std::vector<uint8_t> blob = finish(b);
  ASSERT_FALSE(blob.empty());
  error = nullptr;
  EXPECT_EQ(host_mesh_load(blob.data(), blob.size(), &error), nullptr);
  EXPECT_STREQ(error, "host_mesh: bad model_scale");
  host_mesh_builder_set_model_scale(nullptr, 2.0f);
  host_mesh_builder_destroy(b);
}

}  // namespace
