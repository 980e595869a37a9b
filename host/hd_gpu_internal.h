// Shared between the files of the HD GPU renderer; not for other modules.
#pragma once

// GLSL sources. The main and coordinate fragment sources are compiled after
// a prefix naming the version (and HD_AFFINE for the double-precision
// variant); the vertex and resolve sources carry their own version line.
extern const char kHdGpuVertexSource[];
extern const char kHdGpuMainSource[];
extern const char kHdGpuCoordinateSource[];
extern const char kHdGpuResolveSource[];

constexpr const char* kHdGpuRegisterPrefix = "#version 330 core\n";
constexpr const char* kHdGpuAffinePrefix = "#version 400 core\n#define HD_AFFINE 1\n";
