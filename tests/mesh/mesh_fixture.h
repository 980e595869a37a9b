// The mesh tests' helpers: the python scripts beside them, the build's
// mesh_render program and blobs made in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "tests/support/test_support.h"

namespace mesh_test {

inline std::string script(const std::string& name) { return ardenfall_test::source_dir() + "/tests/mesh/" + name; }
inline std::string mesh_render() { return ardenfall_test::binary_dir() + "/mesh_render"; }

inline ardenfall_test::ChildResult python(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ardenfall_test::run_child(argv);
}

inline HostMeshVertex vertex(float x, float y, float z, uint32_t rgba = 0xFFFFFFFFu) {
  HostMeshVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  std::memcpy(v.colour, &rgba, 4);
  return v;
}

// The smallest mesh: one white material, one list "body" holding one
// triangle, one root limb drawing it.
inline HostMeshBuilder* one_triangle_builder() {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  const HostMeshVertex v[3] = {vertex(0, 0, 2), vertex(1, 0, 2), vertex(0, 1, 2)};
  host_mesh_builder_add_triangle(b, 0, v);
  const float zero[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, 0, zero, zero);
  return b;
}

inline std::vector<uint8_t> finish(const HostMeshBuilder* b, const char** error = nullptr) {
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  const char* message = nullptr;
  std::vector<uint8_t> out;
  if (host_mesh_builder_finish(b, &blob, &size, &message)) out.assign(blob, blob + size);
  std::free(blob);
  if (error) *error = message;
  return out;
}

}  // namespace mesh_test
