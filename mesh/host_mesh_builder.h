// Builds a mesh blob piece by piece: textures and materials are shared when
// equal, each display list's triangles stay together, and finishing checks
// the limbs and poses before writing the blob the loader reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/host_mesh.h"

struct HostMeshBuilder;

HostMeshBuilder* host_mesh_builder_create();
void host_mesh_builder_destroy(HostMeshBuilder* builder);
// Index of the texture (an equal one already added is shared), or -1.
int host_mesh_builder_add_texture(HostMeshBuilder* builder, uint16_t width, uint16_t height, uint8_t wrap_s,
                                  uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t* texels);
// colour_a and colour_b point to R, G, B, A bytes, or are null for white.
int host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int32_t texture,
                                   const uint32_t* colour_a, const uint32_t* colour_b);
int host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name);
int host_mesh_builder_add_triangle(HostMeshBuilder* builder, uint32_t material, const HostMeshVertex* vertices);
int host_mesh_builder_add_limb(HostMeshBuilder* builder, int32_t parent, int32_t display_list,
                               const float translation[3], const float rotation[3]);
int host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float* rotations, uint32_t count,
                               const float vector[3]);
void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale);
uint32_t host_mesh_builder_texture_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_material_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder* builder);
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder* builder);
// 1 with a new blob (release it with free) and its length, or 0 with a
// constant message. The builder stays as it was.
int host_mesh_builder_finish(const HostMeshBuilder* builder, uint8_t** out_blob, uint64_t* out_size,
                             const char** error);
