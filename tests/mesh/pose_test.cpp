// Limb placement, the matrix helpers and the draw parameters' defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "tests/mesh/mesh_fixture.h"

namespace {

using namespace mesh_test;

// Owns one loaded mesh for the length of a test. The tests pass rig()'s temporary blob, which is
// gone once the constructor returns, so the mesh is used after its bytes are freed.
struct Loaded {
  HostMesh* mesh = nullptr;
  explicit Loaded(const std::vector<uint8_t>& blob) {
    const char* error = nullptr;
    mesh = host_mesh_load(blob.data(), blob.size(), &error);
    // A constructor cannot use ASSERT, so a failed load only records the error here and each test
    // asserts on mesh before using it.
    EXPECT_NE(mesh, nullptr) << error;
  }
  ~Loaded() { host_mesh_free(mesh); }
};

// Root limb 0 at (1, 2, 3) turned 90 degrees about z, limb 1 under it at
// (2, 0, 0), limb 2 under limb 1 without a list; a pose "bent" turning limb 1.
std::vector<uint8_t> rig() {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "a");
  const HostMeshVertex v[3] = {vertex(0, 0, 1), vertex(1, 0, 1), vertex(0, 1, 1)};
  host_mesh_builder_add_triangle(b, 0, v);
  const float t0[3] = {1, 2, 3}, r0[3] = {0, 0, 90}, t1[3] = {2, 0, 0}, zero[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, 0, t0, r0);
  host_mesh_builder_add_limb(b, 0, 0, t1, zero);
  host_mesh_builder_add_limb(b, 1, -1, zero, zero);
  // Three angles per limb in limb order: index 5 is limb 1's z. Limb 0's entry is 0, which
  // replaces its own 90 degrees instead of adding to it.
  const float bent[9] = {0, 0, 0, 0, 0, 90, 0, 0, 0};
  host_mesh_builder_add_pose(b, "bent", bent, 3, zero);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  return blob;
}

// Applies a row-major 3x4 matrix, with the translation in elements 3, 7 and 11, to a point. out
// must not be p, because later rows still read p after out[0] is written.
void apply(const float* m, const float* p, float* out) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
}

TEST(MeshPose, DefaultsAndTheRestPose) {
  HostMeshDrawParams p;
  // Filled with junk first, so a field the init leaves alone cannot pass for a default.
  std::memset(&p, 0x5A, sizeof p);
  host_mesh_draw_params_init(&p);
  EXPECT_EQ(p.mesh, nullptr);
  EXPECT_EQ(p.pose, -1);
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(p.model, identity, sizeof identity), 0);
  EXPECT_EQ(p.near_plane, 1.0f);
  EXPECT_EQ(p.samples, 1);
  EXPECT_EQ(p.stride, 0u);
  EXPECT_EQ(p.light_direction[2], -1.0f);
  EXPECT_EQ(p.ambient, 1.0f);
  EXPECT_EQ(p.diffuse, 0.0f);
  EXPECT_EQ(p.tint[3], 1.0f);
  EXPECT_EQ(p.attachments, nullptr);
  EXPECT_EQ(p.stats, nullptr);
  host_mesh_draw_params_init(nullptr);

  Loaded m(rig());
  ASSERT_NE(m.mesh, nullptr);
  p.mesh = m.mesh;
  // Limb 0's local point (1, 0, 0) turned to (0, 1, 0), moved to (1, 3, 3).
  std::vector<HostMeshPlacement> placed(3);
  ASSERT_TRUE(host_mesh_place_limbs(&p, placed.data()));
  const float x[3] = {1, 0, 0};
  float out[3];
  apply(placed[0].matrix, x, out);
  EXPECT_NEAR(out[0], 1.0f, 1e-6);
  EXPECT_NEAR(out[1], 3.0f, 1e-6);
  EXPECT_NEAR(out[2], 3.0f, 1e-6);
  EXPECT_TRUE(placed[0].visible);
  EXPECT_FALSE(placed[2].visible);
  EXPECT_EQ(placed[2].display_list, -1);
  // A root's origin is its translation.
  float origin[3];
  ASSERT_EQ(host_mesh_limb_origin(&p, 0, origin), 1);
  EXPECT_EQ(origin[0], 1.0f);
  EXPECT_EQ(origin[1], 2.0f);
  EXPECT_EQ(origin[2], 3.0f);
  // Limb 1 sits 2 along limb 0's turned x axis.
  ASSERT_EQ(host_mesh_limb_origin(&p, 1, origin), 1);
  // Limb 1's offset (2, 0, 0) turns to (0, 2, 0) and is added to (1, 2, 3), giving (1, 4, 3).
  EXPECT_NEAR(origin[0], 1.0f, 1e-6);
  EXPECT_NEAR(origin[1], 4.0f, 1e-6);
  // The rig has limbs 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(host_mesh_limb_origin(&p, 3, origin), 0);
  EXPECT_EQ(host_mesh_limb_origin(&p, -1, origin), 0);
  EXPECT_EQ(host_mesh_limb_origin(nullptr, 0, origin), 0);
}

TEST(MeshPose, PosesReplaceRotationsAndAnIndexOutOfRangeIsTheRest) {
  Loaded m(rig());
  ASSERT_NE(m.mesh, nullptr);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m.mesh;
  float rest[3], posed[3];
  ASSERT_EQ(host_mesh_limb_origin(&p, 2, rest), 1);
  // The pose turns limb 0 back to 0 degrees and limb 1 by 90.
  p.pose = 0;
  ASSERT_EQ(host_mesh_limb_origin(&p, 1, posed), 1);
  // With limb 0 unturned, limb 1's offset stays on x: 1 + 2 = 3, and y stays 2. Limb 1's own turn
  // does not move its origin.
  EXPECT_NEAR(posed[0], 3.0f, 1e-6);
  EXPECT_NEAR(posed[1], 2.0f, 1e-6);
  // The rig has one pose, index 0, so 1 is just past the end and -2 lies below the rest value -1.
  // Limb 2 would sit at (3, 2, 3) if the pose were applied, against (1, 4, 3) at rest.
  for (int pose : {1, -2, 1000}) {
    p.pose = pose;
    float again[3];
    ASSERT_EQ(host_mesh_limb_origin(&p, 2, again), 1);
    EXPECT_EQ(std::memcmp(again, rest, sizeof rest), 0) << pose;
  }
}

int hide_and_move(void* user, uint32_t limb, int32_t* display_list, float* translation, float* rotation,
                  const HostMeshLimb* record) {
  auto* seen = static_cast<std::vector<uint32_t>*>(user);
  seen->push_back(limb);
  // The record still shows the list given to the builder, whatever the callback writes through its
  // pointers.
  EXPECT_EQ(record->display_list, limb == 2 ? -1 : 0);
  if (limb == 0) translation[0] = 11;  // moves its children too
  if (limb == 1) *display_list = 1;    // = the list count: invisible
  if (limb == 2) *display_list = 0;    // given a list, but the answer is 0
  return limb == 2 ? 0 : 1;
}

TEST(MeshPose, TheLimbCallbackChangesListsAndPlacementInParentOrder) {
  Loaded m(rig());
  ASSERT_NE(m.mesh, nullptr);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m.mesh;
  std::vector<uint32_t> seen;
  p.limb_callback = hide_and_move;
  p.limb_user = &seen;
  std::vector<HostMeshPlacement> placed(3);
  ASSERT_TRUE(host_mesh_place_limbs(&p, placed.data()));
  // A parent has to come before its children, or limb 0's new translation would be too late for
  // limb 1.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(placed[0].visible);
  EXPECT_FALSE(placed[1].visible);
  // A list index out of range is reported as -1, whereas limb 2 below keeps its valid list 0 and
  // is hidden by the callback's answer alone.
  EXPECT_EQ(placed[1].display_list, -1);
  EXPECT_FALSE(placed[2].visible);
  EXPECT_EQ(placed[2].display_list, 0);
  // Limb 1's offset is turned onto y, so its x is just limb 0's new 11.
  EXPECT_NEAR(placed[1].matrix[3], 11.0f, 1e-6);
  // host_mesh_limb_origin runs the callback for every limb.
  seen.clear();
  float origin[3];
  ASSERT_EQ(host_mesh_limb_origin(&p, 0, origin), 1);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(origin[0], 11.0f);
}

TEST(MeshPose, ComposeAndMultiply) {
  const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  float m[12];
  host_mesh_matrix_compose(m, rotation, nullptr, 2.0f);
  const float want[12] = {0, -2, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0};
  // The scale multiplies the rotation part only, and a null translation gives zeros. The
  // comparison is bitwise, so a negative zero would fail.
  EXPECT_EQ(std::memcmp(m, want, sizeof want), 0);
  const float t[3] = {5, 6, 7};
  host_mesh_matrix_compose(m, rotation, t, 1.0f);
  EXPECT_EQ(m[3], 5.0f);
  EXPECT_EQ(m[7], 6.0f);
  EXPECT_EQ(m[11], 7.0f);
  // dst may be a: (rotation + translation) twice.
  host_mesh_matrix_multiply(m, m, m);
  EXPECT_EQ(m[0], -1.0f);
  // Two quarter turns make a half turn, hence the -1 above. The translation (5, 6, 7) turns to
  // (-6, 5, 7) and is added to itself unturned: (-1, 11, 14). Writing the result before all inputs
  // are read would spoil these sums.
  EXPECT_EQ(m[3], 5.0f * 0 + 6.0f * -1 + 5.0f);
  EXPECT_EQ(m[7], 5.0f * 1 + 6.0f);
  EXPECT_EQ(m[11], 14.0f);
}

}  // namespace
