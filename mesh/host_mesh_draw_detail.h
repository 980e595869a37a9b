// Inside the mesh library: host_mesh_draw with a chosen number of samples
// worked at a time, so the tests reach every instruction set's path the
// processor has (host_mesh_draw itself takes the widest). Not part of the
// library's boundary.
#pragma once

#include "mesh/host_mesh.h"

// 1 (one sample at a time), 4 (the baseline instructions), 8 (AVX2) or 16
// (AVX-512): whether this build and processor can draw with that many.
bool host_mesh_draw_has_lanes(int lanes);
// host_mesh_draw with `lanes` samples at a time; 0, touching nothing, when
// host_mesh_draw_has_lanes(lanes) is false.
int host_mesh_draw_lanes(const HostMeshDrawParams* params, int lanes);
