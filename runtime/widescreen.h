// Frame copy into the presentation buffer, with optional BMP dumps of the
// presented frames (ZOVOROROVU_FRAME_BMP*) for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `height` rows of `width` packed 32-bit pixels from `source` into
// `destination` rows `pitch` bytes apart (no copy when `pitch` is below
// `width` x 4), then writes any BMP dump that is due.
void RtlWidescreenPresent(void* destination, int pitch, const uint32_t* source, int width, int height);

// The 54-byte header of an uncompressed BMP: file size image_bytes + 54, the
// height field as given (negative: rows top-down), one plane.
void RtlBmpHeader(uint8_t* header, int32_t width, int32_t height_field, uint16_t bits, uint32_t image_bytes);
// Writes a 32-bit top-down BMP of rows `pitch` bytes apart. False when the
// file could not be written completely (nothing is left behind then).
bool RtlWriteBmp32Rows(const char* path, const void* pixels, size_t pitch, int width, int height);
// Writes a 32-bit top-down BMP of packed pixels. False when the file could not
// be written completely (nothing is left behind then).
bool RtlWriteBmp32(const char* path, const uint32_t* pixels, int width, int height);
