// What the weighing of each picture format shares: the caller's limits, the
// cost being found and the refusal's reason, and the checks every format
// makes of its header and coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/image_file.h"

namespace image_file_internal {

std::string text(const char* format, unsigned long long a, unsigned long long b = 0);

struct Weigher {
  const uint8_t* data;
  size_t size;
  const ImageLimits& limits;
  ImageCost* cost;
  std::string* why;

  bool refuse(const std::string& reason);
  // A refusal for what decoding would cost, not for damage.
  bool costly(const std::string& reason);
  // What decoding would hold at its peak, against the bound.
  bool peak_ok(uint64_t total);
  // Width and height against the caller's sides and pixels.
  bool size_ok(uint64_t w, uint64_t h);
  // The picture against the bytes of its coded data.
  bool coded_ok(uint64_t coded);
  // A JPEG's markers, tables and scans, every scan followed as the decoder
  // reads it (image_file_jpeg.cpp).
  bool jpeg();
};

}  // namespace image_file_internal
