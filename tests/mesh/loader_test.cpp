// The mesh loader against blobs crafted with python's struct (every refusal
// through the mesh_render program, as a host would meet it), the limb order
// against the placement walk, the rest-pose bounds and the lookups.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "mesh/host_mesh_format.h"
#include "tests/mesh/mesh_fixture.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
using namespace mesh_test;

TEST(MeshLoader, HostileBlobsAreRefusedWithTheirMessageAndNothingIsWritten) {
  TempDir dir;
  ChildResult made = python({script("mesh_blob.py"), "hostile", dir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const nlohmann::json cases = nlohmann::json::parse(read_text(dir.file("cases.json")));
  ASSERT_GE(cases.size(), 60u) << "the table of blobs is missing";
  int refusals = 0;
  for (const auto& c : cases) {
    const std::string name = c[0], message = c[1];
    const std::string blob = dir.file(name + ".bin"), out = dir.file("out_" + name);
    ChildResult r = run_child({mesh_render(), blob, out, "--size", "8x8"});
    if (message.empty()) {
      EXPECT_EQ(r.exit_code, 0) << name << ": " << r.out << r.err;
      EXPECT_TRUE(file_exists(out + ".raw") && file_exists(out + ".png")) << name;
      continue;
    }
    ++refusals;
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.err, message + "\n") << name << ": a refusal is an error, on standard error";
    EXPECT_EQ(r.out, "") << name;
    EXPECT_FALSE(file_exists(out + ".raw")) << name;
    EXPECT_FALSE(file_exists(out + ".png")) << name;
    // The same message from the loader in this process.
    struct stat st;
    ASSERT_EQ(stat(blob.c_str(), &st), 0) << name;
    std::vector<uint8_t> bytes = st.st_size <= 4096 ? read_file(blob) : std::vector<uint8_t>();
    if (st.st_size <= 4096) {
      const char* error = "unset";
      EXPECT_EQ(host_mesh_load(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &error), nullptr) << name;
      EXPECT_STREQ(error, message.c_str()) << name;
    }
  }
  EXPECT_GE(refusals, 50);
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `limbs` root limbs all drawing one list of `triangles` triangles, each
// from -extent to extent in x and y.
std::vector<uint8_t> shared_list_blob(int limbs, int triangles, float extent) {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  const HostMeshVertex v[3] = {vertex(-extent, -extent, 2), vertex(extent, -extent, 2), vertex(0, extent, 2)};
  for (int i = 0; i < triangles; ++i) host_mesh_builder_add_triangle(b, 0, v);
  const float zero[3] = {0, 0, 0};
  for (int i = 0; i < limbs; ++i) host_mesh_builder_add_limb(b, -1, 0, zero, zero);
  std::vector<uint8_t> bytes = finish(b);
  host_mesh_builder_destroy(b);
  return bytes;
}

// A draw of `mesh` into `pixels` (side x side), screen x and y the view's.
HostMeshDrawParams ortho_draw(const HostMesh* mesh, std::vector<uint32_t>* pixels, int side, HostMeshDrawStats* stats) {
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project = [](void*, float* sx, float* sy, float x, float y, float) {
    *sx = x;
    *sy = y;
  };
  p.pixels = pixels->data();
  p.stride = uint64_t(side) * 4;
  p.width = p.height = side;
  p.stats = stats;
  return p;
}

// Limbs sharing one display list multiply a draw's work: python writes N
// root limbs over one list of M view-filling triangles. Up to the budget the
// draw is made; past it mesh_render refuses on standard error, at once and
// writing nothing.
TEST(MeshLoader, DrawsPastTheWorkBudgetAreRefused) {
  struct Case {
    int limbs, triangles;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {256, 256, true}, {1, 65536, true}, {257, 256, false}, {1024, 1024, false}, {4096, 4096, false}};
  TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.limbs) + "x" + std::to_string(c.triangles);
    const std::string blob = dir.file(name + ".bin"), out = dir.file("out_" + name);
    ChildResult made = python({script("mesh_blob.py"), "shared", blob, std::to_string(c.limbs),
                               std::to_string(c.triangles)});
    ASSERT_EQ(made.exit_code, 0) << name << ": " << made.err;
    const double cpu_before = children_cpu_seconds();
    ChildResult r = run_child({mesh_render(), blob, out, "--size", "8x8"});
    const double cpu = children_cpu_seconds() - cpu_before;
    const long long work = 1ll * c.limbs * c.triangles;
    if (c.drawn) {
      EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
      EXPECT_NE(r.out.find("submitted " + std::to_string(work) + " "), std::string::npos) << name << ": " << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << name << ": " << r.out;
    EXPECT_EQ(r.err, "host_mesh: draw past the work budget (" + std::to_string(work) +
                         " triangles submitted, at most 65536)\n")
        << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_FALSE(file_exists(out + ".raw")) << name;
    EXPECT_FALSE(file_exists(out + ".png")) << name;
    // Well under a second of work on a quiet machine; the bound leaves room
    // for a loaded one (before the budget, 4096 x 4096 took over a minute).
    EXPECT_LT(cpu, 10.0) << name << ": " << cpu << " s of CPU";
  }

  // The library itself: nothing written, the count in the stats.
  const std::vector<uint8_t> bytes = shared_list_blob(300, 300, 100);
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(bytes.data(), bytes.size(), &error);
  ASSERT_NE(mesh, nullptr) << error;
  std::vector<uint32_t> pixels(16 * 16, 0x12345678u);
  HostMeshDrawStats stats{};
  HostMeshDrawParams p = ortho_draw(mesh, &pixels, 16, &stats);
  EXPECT_EQ(host_mesh_draw(&p), 0);
  EXPECT_EQ(stats.triangles_submitted, 90000);
  EXPECT_EQ(stats.triangles_rasterised, 0);
  for (uint32_t px : pixels) ASSERT_EQ(px, 0x12345678u) << "a refused draw writes nothing";
  host_mesh_free(mesh);
}

// Triangles of this extent cover every target of mesh_render.
constexpr float kCoversTheView = 20000;

// Each view-covering triangle is worth the whole picture: 16 limbs sharing
// a list of 4,096 of them (within the triangle budget) would test 2^36
// samples at 512 x 512 with 4 x 4 samples a pixel, minutes of work. The
// draw is weighed before any sample is touched and refused past the budget.
TEST(MeshLoader, DrawsPastTheSampleWorkBudgetAreRefusedAtOnce) {
  struct Case {
    int limbs, triangles;
    const char* size;
    const char* samples;
    bool drawn;
  };
  const std::vector<Case> cases = {{16, 4096, "512x512", "4", false},
                                   {16, 4096, "256x256", "2", false},
                                   {1, 64, "512x512", "4", false},
                                   {2, 4, "512x512", "4", true},
                                   {16, 4096, "8x8", "1", true}};
  TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.limbs) + "x" + std::to_string(c.triangles) + " at " + c.size + " x" +
                             c.samples;
    const std::string blob = dir.file("blob.bin"), out = dir.file("out");
    const std::vector<uint8_t> bytes = shared_list_blob(c.limbs, c.triangles, kCoversTheView);
    ASSERT_TRUE(write_file(blob, bytes.data(), bytes.size())) << name;
    const double cpu_before = children_cpu_seconds();
    ChildOptions o;
    o.timeout_seconds = 30;
    ChildResult r = run_child({mesh_render(), blob, out, "--size", c.size, "--samples", c.samples}, o);
    const double cpu = children_cpu_seconds() - cpu_before;
    EXPECT_LT(cpu, 1.0) << name << ": " << cpu << " s of CPU";
    ASSERT_FALSE(r.timed_out) << name;
    if (c.drawn) {
      EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
      EXPECT_NE(r.out.find("submitted " + std::to_string(c.limbs * c.triangles) + " "), std::string::npos)
          << name << ": " << r.out;
      EXPECT_TRUE(file_exists(out + ".png")) << name;
      remove((out + ".raw").c_str());
      remove((out + ".png").c_str());
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << name << ": " << r.out;
    EXPECT_EQ(r.err, "host_mesh: draw past the work budget (more than 67108864 samples of work)\n") << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_FALSE(file_exists(out + ".raw")) << name;
    EXPECT_FALSE(file_exists(out + ".png")) << name;
  }

  // The library itself: nothing written, and the work it weighed.
  for (int triangles : {64, 4}) {
    const std::vector<uint8_t> bytes = shared_list_blob(1, triangles, kCoversTheView);
    const char* error = nullptr;
    HostMesh* mesh = host_mesh_load(bytes.data(), bytes.size(), &error);
    ASSERT_NE(mesh, nullptr) << error;
    std::vector<uint32_t> pixels(size_t(512) * 512, 0x12345678u);
    HostMeshDrawStats stats{};
    HostMeshDrawParams p = ortho_draw(mesh, &pixels, 512, &stats);
    p.samples = 4;
    // The grid of 2048 x 2048 samples, cleared and resolved, and each
    // triangle over all of it; weighing stops past the budget.
    const uint64_t grid = uint64_t(2048) * 2048;
    const uint64_t work = host_mesh_draw_work(&p);
    if (triangles == 64) {
      EXPECT_GT(work, kHostMeshDrawWorkBudget);
      EXPECT_LT(work, kHostMeshDrawWorkBudget + 2 * grid);
      EXPECT_EQ(host_mesh_draw(&p), 0);
      EXPECT_EQ(stats.triangles_submitted, 64);
      EXPECT_EQ(stats.triangles_rasterised, 0);
      for (uint32_t px : pixels) ASSERT_EQ(px, 0x12345678u) << "a refused draw writes nothing";
    } else {
      EXPECT_GE(work, grid * uint64_t(triangles + 1));
      EXPECT_LT(work, grid * uint64_t(triangles + 1) * 2);
      EXPECT_EQ(host_mesh_draw(&p), 512 * 512);
      EXPECT_EQ(stats.triangles_rasterised, 4);
      EXPECT_EQ(stats.triangles_submitted, 4);
    }
    host_mesh_free(mesh);
  }
}

// Two one-pixel triangles just off opposite corners of the view, screen y
// growing by `down` per unit of the model's y: their box is the whole
// target, yet neither is kept.
std::vector<uint8_t> corners_blob(float down) {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  for (float at : {-3.0f, kCoversTheView}) {
    const HostMeshVertex v[3] = {vertex(at, at * down, 2), vertex(at + 1, at * down, 2), vertex(at, (at + 1) * down, 2)};
    host_mesh_builder_add_triangle(b, 0, v);
  }
  const float zero[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, 0, zero, zero);
  std::vector<uint8_t> bytes = finish(b);
  host_mesh_builder_destroy(b);
  return bytes;
}

// CPU seconds and peak resident KiB of one run of argv, as python's resource
// module reads them for its only child.
std::pair<double, long> child_cost(const std::vector<std::string>& argv) {
  const std::string out = run_python(
      "import resource,subprocess,sys\n"
      "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)\n"
      "u=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
      "print(u.ru_utime+u.ru_stime,u.ru_maxrss)\n",
      argv);
  double cpu = -1;
  long kib = -1;
  std::sscanf(out.c_str(), "%lf %ld", &cpu, &kib);
  return {cpu, kib};
}

// The rectangle's samples are cleared and resolved whatever is kept, so a
// draw whose triangles are all culled is weighed by them alone: at 8192 x
// 4096 with 4 x 4 samples a pixel, eight times the budget, refused before
// a triangle or a page of the target is touched.
TEST(MeshLoader, DrawsThatKeepNoTriangleAreWeighedByTheirRectangle) {
  TempDir dir;
  const std::string blob = dir.file("corners.bin"), out = dir.file("out");
  const std::vector<uint8_t> bytes = corners_blob(-1);  // mesh_render's y grows downwards
  ASSERT_TRUE(write_file(blob, bytes.data(), bytes.size()));
  const std::vector<std::string> big = {"--size", "8192x4096", "--samples", "4"};
  auto render = [&](const std::string& which, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {mesh_render(), which, out};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  };
  ChildResult r = run_child(render(blob, big));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "host_mesh: draw past the work budget (more than 67108864 samples of work)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(file_exists(out + ".raw"));
  EXPECT_FALSE(file_exists(out + ".png"));
  // Beside a run that reads no blob at all.
  const auto [cpu, kib] = child_cost(render(blob, big));
  const auto [bare_cpu, bare_kib] = child_cost(render(dir.file("missing.bin"), big));
  ASSERT_GE(bare_cpu, 0.0);
  ASSERT_GT(bare_kib, 0);
  EXPECT_LT(cpu, bare_cpu + 0.05) << cpu << " s of CPU beside " << bare_cpu;
  EXPECT_LT(kib, bare_kib + 16384) << kib << " KiB at the peak beside " << bare_kib;

  // Within the budget the draw goes on and writes nothing.
  r = run_child(render(blob, {"--size", "64x32", "--samples", "4"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("written 0\nlimbs 1 submitted 2 rasterised 0 pixels 0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(file_exists(out + ".png"));

  // The library at the budget's edge: 2048 x 2048 pixels of 4 x 4 samples
  // are the budget exactly; one column more passes it.
  const char* error = nullptr;
  const std::vector<uint8_t> down = corners_blob(1);
  HostMesh* mesh = host_mesh_load(down.data(), down.size(), &error);
  ASSERT_NE(mesh, nullptr) << error;
  for (int width : {2048, 2049}) {
    std::vector<uint32_t> pixels(size_t(width) * 2048, 0x12345678u);
    HostMeshDrawStats stats{};
    HostMeshDrawParams p = ortho_draw(mesh, &pixels, 2048, &stats);
    p.width = width;
    p.stride = uint64_t(width) * 4;
    p.samples = 4;
    EXPECT_EQ(host_mesh_draw_work(&p), uint64_t(width) * 4 * 2048 * 4) << width;
    int written = -1;
    const ProcessCost cost = measure_cost([&] { written = host_mesh_draw(&p); });
    EXPECT_EQ(written, 0) << width;
    EXPECT_EQ(stats.triangles_submitted, 2) << width;
    EXPECT_EQ(stats.triangles_rasterised, 0) << width;
    EXPECT_LT(cost.cpu_seconds, 0.05) << width << ": nothing kept, nothing cleared or resolved";
    for (uint32_t px : pixels) ASSERT_EQ(px, 0x12345678u) << width;
  }
  host_mesh_free(mesh);
}

// A target larger than the tool's bound, counted with the RGBA copy it
// makes for the PNG, or a stride shorter than a row (whose picture would be
// read past the buffer's rows), is a usage error, not an abort.
TEST(MeshLoader, RenderTargetIsBounded) {
  TempDir dir;
  const std::string blob = dir.file("one.bin");
  ChildResult made = python({script("mesh_blob.py"), "shared", blob, "1", "1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--size", "16x16384", "--stride", "1048576"}, "more than 268435456"},
      {{"--size", "16384x16384"}, "more than 268435456"},
      {{"--size", "8193x8192"}, "more than 268435456"},
      {{"--size", "8192x8192"}, "and its PNG copy need 536870912 bytes, more than 268435456"},
      {{"--size", "16384x16384", "--stride", "0"}, "--stride 0 is shorter than a row of 16384 pixels (65536 bytes)"},
      {{"--size", "64x64", "--stride", "255"}, "--stride 255 is shorter than a row of 64 pixels (256 bytes)"},
  };
  for (const auto& [options, message] : refused) {
    const std::string name = options[1] + (options.size() > 2 ? " " + options[3] : "");
    std::vector<std::string> argv = {mesh_render(), blob, dir.file("out")};
    argv.insert(argv.end(), options.begin(), options.end());
    const double cpu_before = children_cpu_seconds();
    ChildResult r = run_child(argv);
    const double cpu = children_cpu_seconds() - cpu_before;
    EXPECT_EQ(r.exit_code, 2) << name << ": signal " << r.term_signal;
    EXPECT_NE(r.err.find("usage: mesh_render"), std::string::npos) << name << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << name << ": " << r.err;
    EXPECT_FALSE(file_exists(dir.file("out.raw"))) << name;
    EXPECT_FALSE(file_exists(dir.file("out.png"))) << name;
    EXPECT_LT(cpu, 1.0) << name << ": " << cpu << " s of CPU";
  }
  ChildResult r = run_child({mesh_render(), blob, dir.file("out"), "--size", "64x64", "--stride", "65536"});
  EXPECT_EQ(r.exit_code, 0) << "a wide stride within the bound: " << r.err;
}

TEST(MeshLoader, NullAndSizeBoundsAreRefused) {
  const char* error = nullptr;
  EXPECT_EQ(host_mesh_load(nullptr, 260, &error), nullptr);
  EXPECT_STREQ(error, "host_mesh: blob missing or implausible size");
  const uint8_t byte = 0;
  error = nullptr;
  EXPECT_EQ(host_mesh_load(&byte, kHostMeshMaxBlobBytes + 1, &error), nullptr);
  EXPECT_STREQ(error, "host_mesh: blob missing or implausible size");
  // Without an error pointer, just null.
  EXPECT_EQ(host_mesh_load(&byte, 1, nullptr), nullptr);
  host_mesh_free(nullptr);
}

// The placement walk as its rule states it: passes in ascending index, a
// limb placed once its parent is (earlier in the same pass too), until a
// pass places nothing. Quadratic; for checking only.
bool walk_order(const std::vector<int32_t>& parents, std::vector<uint32_t>* order) {
  const size_t n = parents.size();
  std::vector<bool> placed(n, false);
  order->clear();
  for (;;) {
    bool moved = false;
    for (size_t i = 0; i < n; ++i)
      if (!placed[i] && (parents[i] < 0 || placed[size_t(parents[i])])) {
        placed[i] = true;
        order->push_back(uint32_t(i));
        moved = true;
      }
    if (!moved || order->size() == n) break;
  }
  return order->size() == n;
}

std::vector<uint8_t> hierarchy_blob(const std::vector<int32_t>& parents) {
  HostMeshBuilder* b = one_triangle_builder();
  const float zero[3] = {0, 0, 0};
  for (size_t i = 1; i < parents.size(); ++i) host_mesh_builder_add_limb(b, parents[i], -1, zero, zero);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  // The builder's first limb is a root; give it its parent in the blob.
  int32_t first = parents[0];
  std::memcpy(blob.data() + kHostMeshHeaderBytes + kHostMeshMaterialBytes + kHostMeshTriangleBytes +
                  kHostMeshDisplayListBytes,
              &first, 4);
  return blob;
}

TEST(MeshLoader, LimbOrderIsTheWalksOrderAndCyclesAreRefused) {
  std::mt19937 rng(1234);
  int cycles = 0, ordered = 0;
  std::vector<std::vector<int32_t>> cases = {{2, 0, -1}, {1, 0}, {-1}, {-1, -1, 0, 1, 2}, {3, 2, 1, -1}};
  for (int k = 0; k < 400; ++k) {
    const int n = 1 + int(rng() % 24);
    std::vector<int32_t> parents(static_cast<size_t>(n), -1);
    for (int i = 0; i < n; ++i) {
      int32_t p = int32_t(rng() % uint32_t(n + 2)) - 2;
      if (p < -1) p = -1;
      if (p == i) p = -1;
      parents[size_t(i)] = p;
    }
    cases.push_back(parents);
  }
  for (const auto& parents : cases) {
    std::vector<uint32_t> want;
    const bool acyclic = walk_order(parents, &want);
    std::vector<uint8_t> blob = hierarchy_blob(parents);
    const char* error = nullptr;
    HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
    std::string shape;
    for (int32_t p : parents) shape += std::to_string(p) + " ";
    if (!acyclic) {
      ++cycles;
      EXPECT_EQ(mesh, nullptr) << shape;
      EXPECT_STREQ(error, "host_mesh: limb parent cycle") << shape;
      continue;
    }
    ++ordered;
    ASSERT_NE(mesh, nullptr) << shape << error;
    std::vector<uint32_t> got(mesh->limb_order, mesh->limb_order + mesh->limb_count);
    EXPECT_EQ(got, want) << shape;
    host_mesh_free(mesh);
  }
  EXPECT_GT(cycles, 20);
  EXPECT_GT(ordered, 100);
  // The example: limb 0 under 2, limb 1 under 0, limb 2 a root.
  std::vector<uint32_t> order;
  ASSERT_TRUE(walk_order({2, 0, -1}, &order));
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 0, 1}));
}

TEST(MeshLoader, AMillionLimbChildFirstChainLoadsInTheWalksOrder) {
  TempDir dir;
  const std::string n = std::to_string(kHostMeshMaxCount);
  ChildResult made = python({script("mesh_blob.py"), "chain", dir.file("chain.bin"), n});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<uint8_t> blob = read_file(dir.file("chain.bin"));
  ASSERT_GT(blob.size(), size_t(kHostMeshMaxCount) * kHostMeshLimbBytes);
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
  ASSERT_NE(mesh, nullptr) << error;
  ASSERT_EQ(mesh->limb_count, kHostMeshMaxCount);
  ASSERT_TRUE(write_file(dir.file("order.bin"), mesh->limb_order, size_t(mesh->limb_count) * 4));
  host_mesh_free(mesh);
  ChildResult check = python({script("mesh_blob.py"), "check-chain", dir.file("order.bin"), n});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
}

// A diamond in the x-y plane: its own box is [-1, 1] on both axes.
void add_diamond_list(HostMeshBuilder* b, int triangles) {
  host_mesh_builder_begin_display_list(b, "diamond");
  const HostMeshVertex v[3] = {vertex(-1, 0, 0), vertex(0, -1, 0), vertex(1, 0, 0)};
  const HostMeshVertex w[3] = {vertex(-1, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)};
  for (int i = 0; i < triangles; ++i) host_mesh_builder_add_triangle(b, 0, i % 2 ? w : v);
}

TEST(MeshLoader, RestBoundsTransformEveryVertexUpToTheBudgetThenEachListsCorners) {
  // One limb turned 45 degrees about z: the diamond's vertices reach
  // sqrt(0.5) on each axis, its box's corners reach 1.
  auto bounds = [](int limbs, int triangles, float* lo, float* hi) {
    HostMeshBuilder* b = host_mesh_builder_create();
    host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
    add_diamond_list(b, triangles);
    const float zero[3] = {0, 0, 0}, turned[3] = {0, 0, 45};
    for (int i = 0; i < limbs; ++i) host_mesh_builder_add_limb(b, -1, 0, zero, turned);
    std::vector<uint8_t> blob = finish(b);
    host_mesh_builder_destroy(b);
    const char* error = nullptr;
    HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
    ASSERT_NE(mesh, nullptr) << error;
    std::memcpy(lo, mesh->bounds_min, 12);
    std::memcpy(hi, mesh->bounds_max, 12);
    host_mesh_free(mesh);
  };
  float lo[3], hi[3];
  bounds(2, 4, lo, hi);
  EXPECT_NEAR(hi[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(lo[1], -std::sqrt(0.5f), 1e-6);
  EXPECT_EQ(lo[2], 0.0f);
  // 3 x 6,000 vertices for each of 1,000 limbs is past the budget.
  static_assert(3ull * 6000 * 1000 > kHostMeshBoundsTransformBudget);
  bounds(1000, 6000, lo, hi);
  EXPECT_NEAR(hi[0], std::sqrt(2.0f), 1e-6);
  EXPECT_NEAR(lo[1], -std::sqrt(2.0f), 1e-6);
  EXPECT_EQ(hi[2], 0.0f);
}

// The rest box as stated: every limb placed as drawing places it, then in
// limb index order every vertex of its list through its matrix. The loader
// must give the same bits whatever order its limbs come in and however many
// of their matrices it keeps at once.
TEST(MeshLoader, RestBoundsAreTheBoxOfEveryPlacedVertexToTheBit) {
  struct Shape {
    const char* name;
    int limbs;
    int32_t (*parent)(int i, int n, std::mt19937& rng);
  };
  const Shape shapes[] = {
      {"child-first chain", 300, [](int i, int n, std::mt19937&) { return i + 1 < n ? int32_t(i + 1) : -1; }},
      {"parent-first chain", 300, [](int i, int, std::mt19937&) { return int32_t(i - 1); }},
      {"star under a middle limb", 300, [](int i, int, std::mt19937&) { return i == 150 ? -1 : 150; }},
      {"pairs, child first", 301, [](int i, int n, std::mt19937&) { return i + 2 < n ? int32_t(i / 2 * 2 + 2) : -1; }},
      // Trees of seven, the even ones parent first, the odd ones child first.
      {"forest", 420,
       [](int i, int, std::mt19937& rng) {
         const int base = i / 7 * 7, k = i % 7;
         if (base / 7 % 2 == 0) return k == 0 ? -1 : int32_t(base + int(rng() % uint32_t(k)));
         return k == 6 ? -1 : int32_t(base + 6 - int(rng() % uint32_t(6 - k)));
       }},
  };
  std::mt19937 rng(99);
  auto value = [&](float scale) { return float(int(rng() % 2001) - 1000) / 1000.0f * scale; };
  for (const Shape& shape : shapes) {
    HostMeshBuilder* b = host_mesh_builder_create();
    host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
    for (int l = 0; l < 3; ++l) {
      const std::string name = "list" + std::to_string(l);
      host_mesh_builder_begin_display_list(b, name.c_str());
      for (int t = 0; t < 4; ++t) {
        const HostMeshVertex v[3] = {vertex(value(2), value(2), value(2)), vertex(value(2), value(2), value(2)),
                                     vertex(value(2), value(2), value(2))};
        host_mesh_builder_add_triangle(b, 0, v);
      }
    }
    for (int i = 0; i < shape.limbs; ++i) {
      const float t[3] = {value(1), value(1), value(1)};
      float r[3] = {value(180), value(180), value(180)};
      if (rng() % 2) r[0] = r[1] = r[2] = 0.0f;
      host_mesh_builder_add_limb(b, shape.parent(i, shape.limbs, rng), int32_t(rng() % 4) - 1, t, r);
    }
    std::vector<uint8_t> blob = finish(b);
    host_mesh_builder_destroy(b);
    ASSERT_FALSE(blob.empty()) << shape.name;
    const char* error = nullptr;
    HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
    ASSERT_NE(mesh, nullptr) << shape.name << ": " << error;
    HostMeshDrawParams params;
    host_mesh_draw_params_init(&params);
    params.mesh = mesh;
    std::vector<HostMeshPlacement> placed(mesh->limb_count);
    ASSERT_TRUE(host_mesh_place_limbs(&params, placed.data()));
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 0; i < mesh->limb_count; ++i) {
      if (mesh->limbs[i].display_list < 0) continue;
      const HostMeshDisplayList& list = mesh->display_lists[mesh->limbs[i].display_list];
      const float* m = placed[i].matrix;
      for (uint32_t t = 0; t < list.triangle_count; ++t)
        for (const HostMeshVertex& v : mesh->triangles[list.first_triangle + t].vertices) {
          const float q[3] = {m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3], m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7],
                              m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11]};
          for (int k = 0; k < 3; ++k) {
            if (q[k] < lo[k]) lo[k] = q[k];
            if (q[k] > hi[k]) hi[k] = q[k];
          }
        }
    }
    EXPECT_EQ(std::memcmp(mesh->bounds_min, lo, 12), 0)
        << shape.name << ": " << mesh->bounds_min[0] << " " << mesh->bounds_min[1] << " " << mesh->bounds_min[2];
    EXPECT_EQ(std::memcmp(mesh->bounds_max, hi, 12), 0)
        << shape.name << ": " << mesh->bounds_max[0] << " " << mesh->bounds_max[1] << " " << mesh->bounds_max[2];
    host_mesh_free(mesh);
  }
}

TEST(MeshLoader, BoundsAreZeroWithoutAnyVertexAndLookupsFollowTheStoredNames) {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  const std::string long_name(40, 'n');
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, long_name.c_str()), 0);
  const HostMeshVertex v[3] = {vertex(-3, 2, 5), vertex(4, -1, 5), vertex(0, 7, 6)};
  host_mesh_builder_add_triangle(b, 0, v);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "twin"), 1);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "empty"), 2);
  const float zero[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, -1, zero, zero);
  const float rot[3] = {0, 0, 0};
  host_mesh_builder_add_pose(b, "rest", rot, 1, zero);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  ASSERT_FALSE(blob.empty());
  // Rename the third list "twin" in the blob: two lists of one name.
  std::memcpy(blob.data() + kHostMeshHeaderBytes + kHostMeshMaterialBytes + kHostMeshTriangleBytes +
                  2 * kHostMeshDisplayListBytes,
              "twin\0\0\0", 8);
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
  ASSERT_NE(mesh, nullptr) << error;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(mesh->bounds_min[k], 0.0f);
    EXPECT_EQ(mesh->bounds_max[k], 0.0f);
  }
  EXPECT_EQ(host_mesh_find_display_list(mesh, long_name.c_str()), -1);
  EXPECT_EQ(host_mesh_find_display_list(mesh, long_name.substr(0, 31).c_str()), 0);
  EXPECT_EQ(host_mesh_find_display_list(mesh, "twin"), 1);
  EXPECT_EQ(host_mesh_find_display_list(mesh, "none"), -1);
  EXPECT_EQ(host_mesh_find_display_list(mesh, nullptr), -1);
  EXPECT_EQ(host_mesh_find_display_list(nullptr, "twin"), -1);
  EXPECT_EQ(host_mesh_find_pose(mesh, "rest"), 0);
  EXPECT_EQ(host_mesh_find_pose(mesh, "walk"), -1);
  float lo[3] = {9, 9, 9}, hi[3] = {9, 9, 9};
  ASSERT_EQ(host_mesh_display_list_bounds(mesh, 0, lo, hi), 1);
  EXPECT_EQ(lo[0], -3.0f);
  EXPECT_EQ(lo[1], -1.0f);
  EXPECT_EQ(lo[2], 5.0f);
  EXPECT_EQ(hi[0], 4.0f);
  EXPECT_EQ(hi[1], 7.0f);
  EXPECT_EQ(hi[2], 6.0f);
  EXPECT_EQ(host_mesh_display_list_bounds(mesh, 0, nullptr, hi), 1);
  float untouched[3] = {9, 9, 9};
  EXPECT_EQ(host_mesh_display_list_bounds(mesh, 1, untouched, untouched), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(mesh, -1, untouched, untouched), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(mesh, 3, untouched, untouched), 0);
  EXPECT_EQ(untouched[0], 9.0f);
  host_mesh_free(mesh);
}

TEST(MeshLoader, TheMeshKeepsItsOwnCopyAndTheReservedByteIsDropped) {
  HostMeshBuilder* b = one_triangle_builder();
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  const size_t reserved = kHostMeshHeaderBytes + kHostMeshMaterialBytes + 4 + 23;
  ASSERT_EQ(blob[reserved], 0);
  blob[reserved] = 0xA5;
  blob[reserved + 1] = 0x11;  // the first vertex's red
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &error);
  ASSERT_NE(mesh, nullptr) << error;
  std::fill(blob.begin(), blob.end(), 0xEE);
  const HostMeshVertex& v = mesh->triangles[0].vertices[0];
  EXPECT_EQ(v.colour[0], 0x11);
  EXPECT_EQ(v.colour[1], 0xFF);
  EXPECT_EQ(v.colour[3], 0xFF);
  EXPECT_EQ(v.normal[2], 0);
  EXPECT_EQ(v.z, 2.0f);
  EXPECT_STREQ(mesh->display_lists[0].name, "body");
  host_mesh_free(mesh);
}

}  // namespace
