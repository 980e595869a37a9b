// Picture files (JPEG, PNG, TGA) weighed before they are decoded: the
// header, a JPEG's markers and coded data and a PNG's chunks say what the
// decoder will allocate and how much work it will do, so a small file that
// declares a huge picture, thousands of scans or blocks its data does not
// hold is refused before any of it is spent, and a PNG stream that inflates
// past its picture is cut where its rows end. Every path that turns an image
// file into pixels goes through here, and decodes the bytes it weighed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum ImageFormat : uint32_t {
  kImageNone = 0,
  kImageJpeg = 1u << 0,
  kImagePng = 1u << 1,
  kImageTga = 1u << 2,
  kImageAnyFormat = kImageJpeg | kImagePng | kImageTga,
};

// What decoding one picture may hold at once on any path: the file, the
// decoder's buffers and the RGBA output (the largest picture's RGBA two and a
// half times).
constexpr uint64_t kImagePeakBytes = uint64_t(160) << 20;
// Pixels one byte of a picture's coded data (a JPEG's scans, a PNG's
// compressed rows, a TGA's pixels) may stand for, past the first
// kImageUnbackedPixels. A JPEG's blocks each take at least one bit of its
// scans (512 pixels a byte at most), a TGA's runs a count and a pixel per
// 128; only a PNG of one or two bits a pixel, flat throughout, comes near
// this: a blank 640x480 picture of one bit a pixel is 61 bytes of data.
// Such a picture costs little to decode up to a few million pixels, so only
// past them does a small file stand for too much.
constexpr uint64_t kImagePixelsPerByte = 4096;
constexpr uint64_t kImageUnbackedPixels = uint64_t(1) << 22;

// What a caller accepts. A picture past any of these is refused by its
// header, before decoding.
struct ImageLimits {
  uint32_t formats = kImageAnyFormat;
  int max_side = 16384;
  uint64_t max_pixels = uint64_t(1) << 24;
  // The file's bytes, the decoder's buffers at their peak and the RGBA
  // output, together.
  uint64_t max_peak_bytes = kImagePeakBytes;
  uint64_t max_file_bytes = uint64_t(64) << 20;
  uint64_t max_pixels_per_byte = kImagePixelsPerByte;
};

struct ImageCost {
  ImageFormat format = kImageNone;
  int width = 0, height = 0;
  // The file read into memory, the decoder's intermediate buffers at their
  // largest and the RGBA output.
  uint64_t peak_bytes = 0;
  uint64_t rgba_bytes = 0;
  // Refused for its size or work (not as damaged or unreadable), and of
  // those for the memory its decoding would hold.
  bool too_costly = false;
  bool over_peak = false;
  // No file at that path (an optional picture that is not there).
  bool absent = false;
};

// A JPEG's scans may visit each 8x8 block this many times on average: a
// progressive file of a real encoder visits each about five to ten times,
// a file of thousands of empty scans each one thousands of times.
constexpr uint64_t kImageJpegScanVisits = 16;

// The format of the open file `fd` of `size` bytes from its first few
// bytes, before any more of it is read (its offset stays): kImageNone, with
// the reason in *why, for what is no picture of a format `limits` takes or
// cannot be read.
ImageFormat ImageFile_Sniff(int fd, uint64_t size, const ImageLimits& limits, std::string* why);

// Weighs an image held in memory against `limits`. False, with the reason
// in *why (a phrase such as "has 9000 scans...", to follow the file's name),
// when it is refused.
bool ImageFile_Weigh(const uint8_t* data, size_t size, const ImageLimits& limits, ImageCost* cost,
                     std::string* why);

// A picture file weighed, ready to decode. A JPEG or TGA is read into
// memory and decoded from the bytes that were weighed. A PNG stays in its
// open file, weighed by its chunks; as it is decoded its picture data is
// inflated once, straight into the decoder's buffer as stored deflate
// blocks, to exactly the size its weighed header implies: a stream that
// gives less, goes on far past that or a file changed since fails the
// decoding with its reason before the decoder has more than that.
struct ImagePngPlan;
struct ImageFile {
  uint8_t* data = nullptr;  // a JPEG or TGA
  size_t size = 0;          // the bytes held in memory
  ImagePngPlan* png = nullptr;
  ImageCost cost;
};
// Opens and weighs a file. False, with the reason in *why, when it cannot be
// read or is refused (the file then holds nothing).
bool ImageFile_Open(const char* path, const ImageLimits& limits, ImageFile* file, std::string* why);
// The same for a file already read into memory: `data` (`size` bytes from
// malloc) is the file's from then on, whatever the result, and freed by
// ImageFile_Close. A PNG is weighed by its chunks and inflated only as it is
// decoded, from these bytes.
bool ImageFile_Adopt(uint8_t* data, size_t size, const ImageLimits& limits, ImageFile* file, std::string* why);
// Decodes an opened file to 8-bit RGBA (rows top first, no padding); null,
// with the reason in *why, when the decoder fails. Free with ImageFile_Free.
uint8_t* ImageFile_Decode(const ImageFile& file, std::string* why);
void ImageFile_Close(ImageFile* file);

// Reads, weighs and decodes a file to 8-bit RGBA. Null, with the reason in
// *why, when the file cannot be read, is refused by its weight or fails to
// decode. Free with ImageFile_Free.
uint8_t* ImageFile_LoadRgba(const char* path, const ImageLimits& limits, ImageCost* cost, std::string* why);
void ImageFile_Free(uint8_t* pixels);

// Only the weighing of a file: its size and cost (a PNG's picture data
// inflated into nothing).
bool ImageFile_WeighFile(const char* path, const ImageLimits& limits, ImageCost* cost, std::string* why);
