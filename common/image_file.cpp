// Weighing JPEG, PNG and TGA files as stb_image will decode them, then
// decoding them. The buffer sizes below follow what stb_image allocates
// for each format on its way to 8-bit RGBA.
#include "common/image_file.h"

#include <libdeflate.h>
#include <stb_image.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/util.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
unsigned be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

std::string text(const char* format, unsigned long long a, unsigned long long b = 0) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// The format from the first bytes. TGA has no magic number: a file is taken
// as TGA only when it is no other known format and its header is a
// plausible uncompressed or run-length true-colour, grey or colour-mapped
// picture whose data can hold all its pixels.
ImageFormat sniff(const uint8_t* h, size_t n) {
  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return kImageJpeg;
  if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return kImagePng;
  if (n < 18) return kImageNone;
  if (std::memcmp(h, "GIF8", 4) == 0 || std::memcmp(h, "BM", 2) == 0 || std::memcmp(h, "8BPS", 4) == 0 ||
      std::memcmp(h, "#?", 2) == 0 || (h[0] == 'P' && h[1] >= '1' && h[1] <= '7'))
    return kImageNone;
  const unsigned cmap_type = h[1], type = h[2], bpp = h[16];
  if (cmap_type > 1) return kImageNone;
  const bool mapped = type == 1 || type == 9, truecolor = type == 2 || type == 10, grey = type == 3 || type == 11;
  if (!mapped && !truecolor && !grey) return kImageNone;
  if (mapped != (cmap_type == 1)) return kImageNone;
  if (mapped ? (bpp != 8 && bpp != 16) : (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32))
    return kImageNone;
  // Uncompressed, every pixel; run-length coded, at least one packet (a
  // count byte and a pixel) per 128: the decoder would otherwise make up the
  // missing ones, a whole picture out of an 18-byte file.
  const unsigned w = h[12] | (h[13] << 8), hh = h[14] | (h[15] << 8);
  const unsigned cmap_len = h[5] | (h[6] << 8), cmap_bits = h[7];
  const uint64_t pixels = uint64_t(w) * hh, pixel_bytes = (bpp + 7) / 8;
  const uint64_t need = 18ull + h[0] + uint64_t(cmap_len) * ((cmap_bits + 7) / 8) +
                        (type <= 3 ? pixels * pixel_bytes : (pixels + 127) / 128 * (1 + pixel_bytes));
  return n < need ? kImageNone : kImageTga;
}

struct Weigher {
  const uint8_t* data;
  size_t size;
  const ImageLimits& limits;
  ImageCost* cost;
  std::string* why;

  bool refuse(const std::string& reason) {
    *why = reason;
    return false;
  }
  // A refusal for what decoding would cost, not for damage.
  bool costly(const std::string& reason) {
    cost->too_costly = true;
    return refuse(reason);
  }
  // Width and height against the caller's sides and pixels.
  bool size_ok(uint64_t w, uint64_t h) {
    if (w < 1 || h < 1) return refuse("has no pixels");
    if (w > uint64_t(limits.max_side) || h > uint64_t(limits.max_side))
      return costly(text("is %llux%llu pixels, more than the largest texture", w, h) + " (" +
                    std::to_string(limits.max_side) + ")");
    if (w * h > limits.max_pixels)
      return costly(text("is %llux%llu pixels, more than allowed", w, h) + " (" + std::to_string(limits.max_pixels) +
                    ")");
    cost->width = int(w);
    cost->height = int(h);
    cost->rgba_bytes = w * h * 4;
    return true;
  }
  bool jpeg();
  bool png();
  bool tga();
};

bool Weigher::jpeg() {
  struct Component {
    unsigned id, h, v;
    uint64_t blocks;
  } comps[4] = {};
  int n_comp = 0;
  bool frame = false, progressive = false;
  uint64_t blocks = 0, visits = 0, scans = 0;
  size_t pos = 2;
  while (pos < size) {
    if (data[pos] != 0xFF) return refuse("is a damaged JPEG (no marker where one belongs)");
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) break;
    const unsigned m = data[pos++];
    if (m == 0xD9) break;                               // end of image
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
    if (pos + 2 > size) break;
    const size_t length = be16(data + pos);
    if (length < 2 || pos + length > size) return refuse("is a damaged JPEG (a segment runs past its end)");
    const uint8_t* seg = data + pos + 2;
    const size_t seg_len = length - 2;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (frame) return refuse("is a damaged JPEG (two frame headers)");
      if (seg_len < 6) return refuse("is a damaged JPEG (short frame header)");
      frame = true;
      progressive = m == 0xC2;
      const uint64_t h = be16(seg + 1), w = be16(seg + 3);
      n_comp = seg[5];
      if (seg[0] != 8 || (n_comp != 1 && n_comp != 3 && n_comp != 4) || seg_len < 6 + 3u * unsigned(n_comp))
        return refuse("is a JPEG of a kind the decoder does not read");
      if (!size_ok(w, h)) return false;
      if (limits.max_pixels_per_byte && w * h > uint64_t(size) * limits.max_pixels_per_byte)
        return costly(text("is %llux%llu pixels, more than its data can hold", w, h));
      unsigned h_max = 1, v_max = 1;
      for (int i = 0; i < n_comp; ++i) {
        comps[i].id = seg[6 + 3 * i];
        comps[i].h = seg[7 + 3 * i] >> 4;
        comps[i].v = seg[7 + 3 * i] & 15;
        if (comps[i].h < 1 || comps[i].h > 4 || comps[i].v < 1 || comps[i].v > 4)
          return refuse("is a damaged JPEG (bad sampling factors)");
        h_max = comps[i].h > h_max ? comps[i].h : h_max;
        v_max = comps[i].v > v_max ? comps[i].v : v_max;
      }
      const uint64_t mcu_x = (w + 8 * h_max - 1) / (8 * h_max), mcu_y = (h + 8 * v_max - 1) / (8 * v_max);
      // Each component's samples, padded to whole MCUs, and in a progressive
      // file its coefficients too (two bytes each); then the RGBA output.
      uint64_t bytes = cost->rgba_bytes;
      for (int i = 0; i < n_comp; ++i) {
        comps[i].blocks = mcu_x * comps[i].h * mcu_y * comps[i].v;
        blocks += comps[i].blocks;
        bytes += comps[i].blocks * 64 * (progressive ? 3 : 1) + 15 + w + 3;
      }
      cost->peak_bytes = bytes;
    } else if (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return refuse("is a JPEG of a kind the decoder does not read");
    } else if (m == 0xDA) {
      if (!frame || seg_len < 1 || seg_len < 1 + 2u * seg[0] + 3) return refuse("is a damaged JPEG (bad scan header)");
      ++scans;
      for (unsigned i = 0; i < seg[0]; ++i) {
        int found = -1;
        for (int k = 0; k < n_comp; ++k)
          if (comps[k].id == seg[1 + 2 * i]) found = k;
        if (found < 0) return refuse("is a damaged JPEG (a scan names no component of the frame)");
        visits += comps[found].blocks;
      }
      if (visits > kImageJpegScanVisits * blocks)
        return costly(text("has %llu or more scans over %llu blocks: far more decoding work than its picture needs",
                           scans, blocks));
      pos += length;
      // The scan's coded data runs to the next marker: 0xFF then neither a
      // stuffed zero, a restart marker nor another fill byte.
      while (pos < size) {
        if (data[pos] != 0xFF) {
          ++pos;
          continue;
        }
        if (pos + 1 >= size) break;
        const uint8_t next = data[pos + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
          pos += 2;
        } else if (next == 0xFF) {
          ++pos;
        } else {
          break;
        }
      }
      continue;
    }
    pos += length;
  }
  if (!frame) return refuse("is a damaged JPEG (no frame header)");
  if (!scans) return refuse("is a damaged JPEG (no scan)");
  return true;
}

// Rows and bytes of the seven passes of an interlaced picture.
uint64_t interlaced_bytes(uint64_t w, uint64_t h, uint64_t bits_per_pixel) {
  static const int kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kY0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const int kDx[7] = {8, 8, 4, 4, 2, 2, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    const uint64_t x = w > uint64_t(kX0[p]) ? (w - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
    const uint64_t y = h > uint64_t(kY0[p]) ? (h - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
    if (x && y) total += y * ((x * bits_per_pixel + 7) / 8 + 1);
  }
  return total;
}

bool Weigher::png() {
  size_t pos = 8;
  bool header = false, interlaced = false;
  unsigned depth = 0, color = 0, img_n = 0;
  bool palette = false, has_trans = false;
  uint64_t w = 0, h = 0, idata = 0, idata_cap = 0;
  std::vector<uint8_t> compressed;
  for (;;) {
    if (pos + 12 > size) return refuse("is a damaged PNG (it ends before its last chunk)");
    const uint32_t length = be32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (length > size - pos - 12) return refuse("is a damaged PNG (a chunk runs past its end)");
    const uint8_t* body = data + pos + 8;
    pos += 12 + size_t(length);
    if (!header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return refuse("is a damaged PNG (no header chunk)");
      header = true;
      w = be32(body);
      h = be32(body + 4);
      depth = body[8];
      color = body[9];
      interlaced = body[12] == 1;
      const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      if (!depth_ok || color > 6 || color == 1 || color == 5 || (color == 3 && depth == 16) || body[10] ||
          body[11] || body[12] > 1)
        return refuse("is a PNG of a kind the decoder does not read");
      palette = color == 3;
      img_n = palette ? 1 : (color & 2 ? 3 : 1) + (color & 4 ? 1 : 0);
      if (!size_ok(w, h)) return false;
      continue;
    }
    if (!std::memcmp(type, "CgBI", 4)) return refuse("is a PNG of a kind the decoder does not read");
    if (!std::memcmp(type, "tRNS", 4)) {
      // A palette's alpha makes four channels anyway.
      if (!palette && !(color & 4)) has_trans = true;
    } else if (!std::memcmp(type, "IDAT", 4)) {
      // The decoder gathers the compressed data in a buffer that starts at
      // the first chunk's size (4 KiB at least) and doubles.
      if (!idata_cap) idata_cap = length > 4096 ? length : 4096;
      while (idata + length > idata_cap) idata_cap *= 2;
      idata += length;
      compressed.insert(compressed.end(), body, body + length);
    } else if (!std::memcmp(type, "IEND", 4)) {
      break;
    }
  }
  if (!idata) return refuse("is a damaged PNG (no picture data)");
  const uint64_t bytes = depth == 16 ? 2 : 1, px = w * h;
  // The inflated rows: the decoder's first guess, doubled while the rows
  // need more. A stream that inflates past that would grow the buffer up to
  // gigabytes, so it is inflated once here, into no more.
  const uint64_t guess = (w * depth + 7) / 8 * h * img_n + h;
  const uint64_t rows = interlaced ? interlaced_bytes(w, h, uint64_t(depth) * img_n)
                                   : ((w * img_n * depth + 7) / 8 + 1) * h;
  uint64_t raw_cap = guess;
  while (raw_cap < rows) raw_cap *= 2;
  // The buffers the decoder holds together at each step.
  const uint64_t out_n = has_trans || (img_n == 3 && !palette) ? img_n + 1 : img_n;
  const uint64_t out = px * out_n * bytes;
  uint64_t peak = idata_cap + raw_cap;
  auto at_least = [&peak](uint64_t v) { peak = v > peak ? v : peak; };
  at_least(raw_cap + out + (interlaced ? w * ((h + 1) / 2) * out_n * bytes : 0));
  uint64_t final_n = out_n;
  if (palette) {
    final_n = 4;
    at_least(raw_cap + out + px * 4);
  }
  const uint64_t final_bytes = px * final_n * (palette ? 1 : bytes);
  if (final_n != 4) at_least(final_bytes + px * 4 * (palette ? 1 : bytes));
  if (bytes == 2) at_least(px * 4 * 2 + px * 4);
  if (raw_cap > (uint64_t(1) << 31) || peak + size > limits.max_peak_bytes) {
    cost->over_peak = true;
    return costly(text("would need more than %llu MiB to decode", limits.max_peak_bytes >> 20));
  }
  // Inflated once here, into no more than that buffer (its pages untouched
  // past what the stream writes).
  std::unique_ptr<uint8_t[]> inflated(new (std::nothrow) uint8_t[size_t(raw_cap) + 1]);
  libdeflate_decompressor* z = inflated ? libdeflate_alloc_decompressor() : nullptr;
  if (!z) return refuse("could not be inflated (out of memory)");
  size_t got = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(z, compressed.data(), compressed.size(), inflated.get(), size_t(raw_cap) + 1, &got);
  libdeflate_free_decompressor(z);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE || (r == LIBDEFLATE_SUCCESS && got > raw_cap))
    return costly("is a PNG whose data inflates to more than its picture holds");
  if (r != LIBDEFLATE_SUCCESS || got < rows) return refuse("is a damaged PNG (its picture data does not inflate)");
  cost->peak_bytes = peak;
  return true;
}

bool Weigher::tga() {
  const uint64_t w = data[12] | (data[13] << 8), h = data[14] | (data[15] << 8);
  if (!size_ok(w, h)) return false;
  const uint64_t cmap = uint64_t(data[5] | (data[6] << 8)) * 4;
  // The decoded picture at its own channel count (four at most), the
  // palette, then the RGBA copy.
  cost->peak_bytes = w * h * 4 + cmap + w * h * 4;
  return true;
}

}  // namespace

bool ImageFile_Weigh(const uint8_t* data, size_t size, const ImageLimits& limits, ImageCost* cost,
                     std::string* why) {
  ImageCost local;
  std::string reason;
  if (!cost) cost = &local;
  if (!why) why = &reason;
  *cost = ImageCost{};
  const ImageFormat format = data ? sniff(data, size) : kImageNone;
  if (!(format & limits.formats)) {
    *why = "is not a picture of a kind read here";
    return false;
  }
  cost->format = format;
  Weigher weigher{data, size, limits, cost, why};
  bool ok = format == kImageJpeg ? weigher.jpeg() : format == kImagePng ? weigher.png() : weigher.tga();
  if (!ok) return false;
  cost->peak_bytes += size;  // the file itself, held while it is decoded
  cost->over_peak = cost->peak_bytes > limits.max_peak_bytes;
  if (cost->over_peak)
    return weigher.costly(text("would need %llu MiB to decode, more than %llu MiB",
                               (cost->peak_bytes + (1 << 20) - 1) >> 20, limits.max_peak_bytes >> 20));
  return true;
}

namespace {

uint8_t* read_file(const char* path, const ImageLimits& limits, size_t* size, std::string* why) {
  if (!path || !*path) {
    *why = "has no name";
    return nullptr;
  }
  uint8_t* data = ReadWholeFile(path, size, size_t(limits.max_file_bytes));
  if (!data) *why = errno == EFBIG ? text("is larger than %llu MiB", limits.max_file_bytes >> 20) : "cannot be read";
  return data;
}

}  // namespace

bool ImageFile_WeighFile(const char* path, const ImageLimits& limits, ImageCost* cost, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  size_t size = 0;
  uint8_t* data = read_file(path, limits, &size, why);
  if (!data) return false;
  const bool ok = ImageFile_Weigh(data, size, limits, cost, why);
  std::free(data);
  return ok;
}

uint8_t* ImageFile_LoadRgba(const char* path, const ImageLimits& limits, ImageCost* cost, std::string* why) {
  ImageCost local;
  std::string reason;
  if (!cost) cost = &local;
  if (!why) why = &reason;
  size_t size = 0;
  uint8_t* data = read_file(path, limits, &size, why);
  if (!data) return nullptr;
  uint8_t* pixels = nullptr;
  if (ImageFile_Weigh(data, size, limits, cost, why)) {
    int w = 0, h = 0, comp = 0;
    pixels = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
    // The decoder must agree with the header that was weighed.
    if (!pixels || w != cost->width || h != cost->height) {
      if (pixels) stbi_image_free(pixels);
      pixels = nullptr;
      *why = "cannot be decoded";
    }
  }
  std::free(data);
  return pixels;
}

void ImageFile_Free(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}
