// The cover artwork of a disc game: image files of <folder>/<id>, ranked
// front, back, disc, other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_gl.h"

namespace launcher_artwork {

// 0 "front", 1 "back", 2 "disc", 3 anything else (by the file name, any case).
int rank(const std::string& path);
// The .png, .jpg, .jpeg and .tga files of folder/id (no links, at most 32 MiB
// each) by rank, then by path; empty for an unusable id or folder.
std::vector<std::string> scan(const std::string& folder, const std::string& id);
// Pixels the gallery's textures may hold together.
constexpr uint64_t kArtworkBudgetPixels = 33554432u;
// Textures of the files in order, each kept while the pixels kept so far and
// its own stay within the budget; a file is weighed before it is decoded, so
// one past the budget costs only its weighing. Needs the launcher's context.
std::vector<LauncherTexture> load(const std::vector<std::string>& files, uint64_t budget_pixels);

}  // namespace launcher_artwork
