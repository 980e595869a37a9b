// New, formatted PlayStation memory-card images for the memory-card slots.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMemcardImageBytes = 131072;

// A formatted, empty card: kMemcardImageBytes into `image`.
void vantraui_memcard_build_image(uint8_t* image);
// Creates the card file at `path`: 0 when the whole image is on disk, -1
// otherwise. An existing file is never replaced and a failed write leaves
// no file.
int vantraui_memcard_format_file(const char* path);
// Publishes `size` bytes as a new file at `path` the same way: 0 when the
// whole file is on disk, -1 when anything is in the way or a step failed.
int vantraui_memcard_write_new(const char* path, const uint8_t* data, size_t size);
