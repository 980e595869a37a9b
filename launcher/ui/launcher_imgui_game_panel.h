// The cover artwork of a disc game: image files of <folder>/<id>, ranked
// front, back, disc, other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher_artwork {

// 0 "front", 1 "back", 2 "disc", 3 anything else (by the file name, any case).
int rank(const std::string& path);
// The .png, .jpg, .jpeg and .tga files of folder/id (no links, at most 32 MiB
// each) by rank, then by path; empty for an unusable id or folder.
std::vector<std::string> scan(const std::string& folder, const std::string& id);
// Pixels the gallery's textures may hold together.
constexpr uint64_t kArtworkBudgetPixels = 33554432u;

}  // namespace launcher_artwork
