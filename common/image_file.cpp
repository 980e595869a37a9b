// Weighing JPEG, PNG and TGA files as stb_image will decode them, then
// decoding them. The buffer sizes below follow what stb_image allocates
// for each format on its way to 8-bit RGBA.
#include "common/image_file.h"

#include <libdeflate.h>
#include <stb_image.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/image_file_internal.h"
#include "common/util.h"

namespace image_file_internal {

std::string text(const char* format, unsigned long long a, unsigned long long b) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

bool Weigher::refuse(const std::string& reason) {
  *why = reason;
  return false;
}

bool Weigher::costly(const std::string& reason) {
  cost->too_costly = true;
  return refuse(reason);
}

bool Weigher::peak_ok(uint64_t total) {
  cost->over_peak = total > limits.max_peak_bytes;
  if (!cost->over_peak) return true;
  return costly(text("would need %llu MiB to decode, more than %llu MiB", (total + (1 << 20) - 1) >> 20,
                     limits.max_peak_bytes >> 20));
}

bool Weigher::size_ok(uint64_t w, uint64_t h) {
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

bool Weigher::coded_ok(uint64_t coded) {
  const uint64_t w = uint64_t(cost->width), h = uint64_t(cost->height);
  if (limits.max_pixels_per_byte && w * h > kImageUnbackedPixels + coded * limits.max_pixels_per_byte)
    return costly(text("is %llux%llu pixels, more than ", w, h) + std::to_string(coded) +
                  " bytes of picture data can stand for");
  return true;
}

}  // namespace image_file_internal

namespace {

using image_file_internal::text;
using image_file_internal::Weigher;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The format from the first `n` bytes of a file of `size` bytes. TGA has no
// magic number: a file is taken as TGA only when it is no other known format
// and its header is a plausible uncompressed or run-length true-colour, grey
// or colour-mapped picture whose data can hold all its pixels.
ImageFormat sniff(const uint8_t* h, size_t n, uint64_t size) {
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
  return size < need ? kImageNone : kImageTga;
}

// What a file of a format the caller does not take is refused as.
std::string unread_kind(ImageFormat format) {
  return format == kImageNone ? "is not a JPEG, PNG or TGA picture" : "is not a picture of a kind read here";
}

// Bytes read in order: from memory, or from a file through a buffer of its
// own (a large chunk skipped by seeking past it).
class Source {
 public:
  Source(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  explicit Source(int fd) : fd_(fd), buffer_(new (std::nothrow) uint8_t[kBuffer]) {}
  // The next bytes, at most `max`, in place: good until the next call. None
  // at the end or on a read error.
  size_t take(const uint8_t** bytes, uint64_t max) {
    if (at_ == end_ && !fill()) return 0;
    const size_t n = size_t(std::min<uint64_t>(max, uint64_t(end_ - at_)));
    *bytes = at_;
    at_ += n;
    return n;
  }
  bool read(uint8_t* out, size_t n) {
    while (n) {
      const uint8_t* bytes = nullptr;
      const size_t got = take(&bytes, n);
      if (!got) return false;
      std::memcpy(out, bytes, got);
      out += got;
      n -= got;
    }
    return true;
  }
  bool skip(uint64_t n) {
    const uint64_t here = std::min<uint64_t>(n, uint64_t(end_ - at_));
    at_ += here;
    n -= here;
    if (!n) return true;
    if (fd_ < 0) return false;
    return n <= uint64_t(INT64_MAX) && lseek(fd_, off_t(n), SEEK_CUR) >= 0;
  }

 private:
  static constexpr size_t kBuffer = size_t(64) << 10;
  bool fill() {
    if (fd_ < 0 || !buffer_) return false;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.get(), kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at_ = buffer_.get();
      end_ = at_ + n;
      return true;
    }
  }
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
};

bool is_type(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

}  // namespace

// What a PNG's weighing found that its decoding needs: the header it was
// weighed by and the size of its inflated rows.
struct ImagePngPlan {
  uint8_t header[13] = {};
  uint64_t rows = 0;
  int fd = -1;  // the file it is read again from, when it is not in memory
};

namespace {

// What a PNG's picture data may inflate to past its rows: a few bytes some
// encoders leave, never a stream that goes on far past its picture.
constexpr uint64_t kPngRestBytes = uint64_t(64) << 10;

// The size of the rows as stored deflate blocks in a zlib stream: its
// header, a 5-byte header per block of 65,535 bytes, its checksum.
uint64_t stored_size(uint64_t rows) { return 2 + rows + 5 * ((rows + 65534) / 65535) + 4; }

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A PNG handed to the decoder as it is inflated: its header as weighed, its
// palette and transparency, and its picture data inflated here, once, into
// stored (uncompressed) deflate blocks, which the decoder only copies. The
// rows are exactly the size the header implies: a stream that gives less or
// goes on far past them, or a file that changed since it was weighed, ends
// the stream early with the reason, and the decoder then fails. Nothing is kept beyond a
// few bytes: the inflated rows go straight into the decoder's buffer.
class PngFeed {
 public:
  PngFeed(Source& source, const ImagePngPlan& plan) : source_(source), plan_(plan) {}
  ~PngFeed() {
    if (inflating_) inflateEnd(&z_);
  }
  PngFeed(const PngFeed&) = delete;
  PngFeed& operator=(const PngFeed&) = delete;

  // Up to `n` bytes of the stream; fewer only at its end or on a failure.
  size_t produce(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n && !failed() && (phase_ != kDone || pending_at_ < pending_.size())) {
      if (pending_at_ < pending_.size()) {
        const size_t k = std::min(n - done, pending_.size() - pending_at_);
        std::memcpy(out + done, pending_.data() + pending_at_, k);
        pending_at_ += k;
        done += k;
        continue;
      }
      pending_.clear();
      pending_at_ = 0;
      if (phase_ == kBlocks && block_left_) {
        const size_t k = size_t(std::min<uint64_t>(n - done, block_left_));
        if (!inflate_into(out + done, k)) break;
        crc_ = libdeflate_crc32(crc_, out + done, k);
        adler_ = libdeflate_adler32(adler_, out + done, k);
        block_left_ -= k;
        made_ += k;
        done += k;
        continue;
      }
      step();
    }
    return done;
  }
  // The whole stream, into nothing: the weighing of a file in memory.
  bool drain() {
    uint8_t scratch[16384];
    while (produce(scratch, sizeof scratch) == sizeof scratch) {
    }
    return phase_ == kDone && pending_at_ == pending_.size() && !failed();
  }
  bool failed() const { return !failure_.empty(); }
  bool too_costly() const { return costly_; }
  const std::string& failure() const { return failure_; }

  static int read(void* user, char* out, int n) {
    return int(static_cast<PngFeed*>(user)->produce(reinterpret_cast<uint8_t*>(out), size_t(n > 0 ? n : 0)));
  }
  static void skip(void* user, int n) {
    uint8_t scratch[4096];
    PngFeed* feed = static_cast<PngFeed*>(user);
    while (n > 0) {
      const size_t want = size_t(std::min(n, int(sizeof scratch)));
      if (feed->produce(scratch, want) != want) return;
      n -= int(want);
    }
  }
  static int eof(void* user) {
    const PngFeed* feed = static_cast<PngFeed*>(user);
    return (feed->phase_ == kDone && feed->pending_at_ == feed->pending_.size()) || feed->failed();
  }

 private:
  enum Phase { kStart, kChunks, kBlocks, kDone };

  void fail(const char* reason, bool costly = false) {
    if (failure_.empty()) failure_ = reason;
    costly_ = costly_ || costly;
  }
  void queue(const uint8_t* bytes, size_t n, bool in_data) {
    pending_.insert(pending_.end(), bytes, bytes + n);
    if (in_data) crc_ = libdeflate_crc32(crc_, bytes, n);
  }
  void queue_chunk(const char* type, const uint8_t* body, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    queue(head, 8, false);
    queue(body, length, false);
    uint8_t crc[4];
    put_be32(crc, libdeflate_crc32(libdeflate_crc32(0, type, 4), body, length));
    queue(crc, 4, false);
  }
  // The next chunk of the file: its length and type, its body ahead.
  bool next_chunk(uint32_t* length, uint8_t* type) {
    uint8_t head[8];
    if (!source_.read(head, 8)) return false;
    *length = be32(head);
    std::memcpy(type, head + 4, 4);
    return true;
  }
  void changed() { fail("changed while it was read"); }

  void step() {
    if (phase_ == kStart) {
      static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      queue(kSignature, 8, false);
      queue_chunk("IHDR", plan_.header, 13);
      if (!source_.skip(8)) return changed();
      phase_ = kChunks;
      return;
    }
    if (phase_ == kChunks) {
      uint32_t length = 0;
      uint8_t type[4];
      if (!next_chunk(&length, type)) return changed();
      if (is_type(type, "IHDR")) {
        uint8_t header[13];
        if (seen_header_ || length != 13 || !source_.read(header, 13) ||
            std::memcmp(header, plan_.header, 13) != 0 || !source_.skip(4))
          return changed();
        seen_header_ = true;
      } else if (!seen_header_) {
        return changed();
      } else if (is_type(type, "PLTE") || is_type(type, "tRNS")) {
        // What the decoder reads of them: 256 entries at most.
        uint8_t body[768];
        if (length > sizeof body || !source_.read(body, length) || !source_.skip(4)) return changed();
        queue_chunk(is_type(type, "PLTE") ? "PLTE" : "tRNS", body, length);
      } else if (is_type(type, "IDAT")) {
        chunk_left_ = length;
        static const uint8_t kHead[10] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x78, 0x01};
        uint8_t head[10];
        std::memcpy(head, kHead, sizeof head);
        put_be32(head, uint32_t(stored_size(plan_.rows)));
        queue(head, 4, false);
        crc_ = 0;
        queue(head + 4, 6, true);
        phase_ = kBlocks;
      } else if (is_type(type, "IEND")) {
        return changed();
      } else if (!source_.skip(uint64_t(length) + 4)) {
        return changed();
      }
      return;
    }
    // kBlocks, the current block written: the next block's header, or the
    // stream's end once every row is made.
    if (made_ < plan_.rows) {
      const uint64_t k = std::min<uint64_t>(65535, plan_.rows - made_);
      const uint8_t head[5] = {uint8_t(made_ + k == plan_.rows), uint8_t(k), uint8_t(k >> 8), uint8_t(~k),
                               uint8_t(~k >> 8)};
      queue(head, 5, true);
      block_left_ = k;
      return;
    }
    if (!rest_is_small()) return;
    uint8_t tail[4 + 4 + 12] = {};
    put_be32(tail, adler_);
    crc_ = libdeflate_crc32(crc_, tail, 4);
    put_be32(tail + 4, crc_);
    std::memcpy(tail + 12, "IEND\xae\x42\x60\x82", 8);
    queue(tail, sizeof tail, false);
    phase_ = kDone;
  }

  // More compressed data into the inflater: the rest of this chunk, then
  // the next picture data chunk (others skipped). False at the file's last.
  bool refill() {
    while (!z_.avail_in) {
      if (chunk_left_) {
        const uint8_t* bytes = nullptr;
        const size_t got = source_.take(&bytes, std::min<uint64_t>(chunk_left_, 1u << 30));
        if (!got) return false;
        z_.next_in = const_cast<Bytef*>(bytes);
        z_.avail_in = uInt(got);
        chunk_left_ -= got;
        return true;
      }
      uint32_t length = 0;
      uint8_t type[4];
      if (!source_.skip(4) || !next_chunk(&length, type) || is_type(type, "IEND") || is_type(type, "PLTE") ||
          is_type(type, "tRNS") || is_type(type, "IHDR"))
        return false;
      if (is_type(type, "IDAT"))
        chunk_left_ = length;
      else if (!source_.skip(length))
        return false;
    }
    return true;
  }
  // The zlib header as the decoder checks it, then the deflate stream.
  bool start_inflating() {
    uint8_t head[2];
    for (uint8_t& b : head) {
      if (!z_.avail_in && !refill()) {
        fail("is a damaged PNG (its picture data ends early)");
        return false;
      }
      b = *z_.next_in++;
      --z_.avail_in;
    }
    if ((head[0] * 256u + head[1]) % 31 != 0 || (head[1] & 32) || (head[0] & 15) != 8) {
      fail("is a damaged PNG (its picture data does not inflate)");
      return false;
    }
    // The zlib wrapper read here: the checksum after the data is not
    // checked, as the decoder does not check it.
    if (inflateInit2(&z_, -15) != Z_OK) {
      fail("could not be inflated (out of memory)");
      return false;
    }
    inflating_ = true;
    return true;
  }
  bool inflate_into(uint8_t* out, size_t n) {
    if (!inflating_ && !start_inflating()) return false;
    z_.next_out = out;
    z_.avail_out = uInt(n);
    while (z_.avail_out) {
      if (!z_.avail_in && !refill()) {
        fail("is a damaged PNG (its picture data ends early)");
        return false;
      }
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result == Z_STREAM_END && z_.avail_out) {
        fail("is a damaged PNG (its picture data holds fewer rows than its header says)");
        return false;
      }
      // No progress with data and room both at hand: a stream zlib cannot go on with.
      if ((result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) ||
          (result == Z_BUF_ERROR && z_.avail_in)) {
        fail("is a damaged PNG (its picture data does not inflate)");
        return false;
      }
      if (result == Z_STREAM_END) ended_ = true;
    }
    return true;
  }
  // Every row made: what the stream holds past them is let be, as the
  // decoder lets it be (damaged or cut short too), while it is little; a
  // stream that goes on inflating far past its picture is refused.
  bool rest_is_small() {
    uint8_t spare[4096];
    uint64_t past = 0;
    while (!ended_) {
      if (!z_.avail_in && !refill()) return true;
      z_.next_out = spare;
      z_.avail_out = sizeof spare;
      const int result = inflate(&z_, Z_NO_FLUSH);
      past += sizeof spare - z_.avail_out;
      if (past > kPngRestBytes) {
        fail("is a PNG whose data inflates to more than its picture holds", true);
        return false;
      }
      if (result == Z_STREAM_END) ended_ = true;
      if (result != Z_OK && result != Z_STREAM_END && (result != Z_BUF_ERROR || z_.avail_in)) return true;
    }
    return true;
  }

  Source& source_;
  const ImagePngPlan& plan_;
  Phase phase_ = kStart;
  std::vector<uint8_t> pending_;
  size_t pending_at_ = 0;
  z_stream z_{};
  bool inflating_ = false, ended_ = false, seen_header_ = false, costly_ = false;
  uint64_t chunk_left_ = 0, block_left_ = 0, made_ = 0;
  uint32_t crc_ = 0, adler_ = 1;
  std::string failure_;
};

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

// A PNG's chunks walked in order (the picture data's bodies skipped), its
// header weighed and what its decoding holds at once priced. Its picture
// data is inflated only as it is decoded (or drained): see PngFeed.
bool weigh_png(Weigher& weigher, Source& source, ImagePngPlan* plan) {
  const uint64_t size = weigher.size;
  uint64_t pos = 8;
  bool header = false, interlaced = false, picture_data = false;
  unsigned depth = 0, color = 0, img_n = 0;
  bool palette = false, has_trans = false;
  uint64_t w = 0, h = 0, idata = 0;
  if (!source.skip(8)) return weigher.refuse("cannot be read");
  for (;;) {
    uint8_t head[8];
    if (pos + 12 > size || !source.read(head, 8))
      return weigher.refuse("is a damaged PNG (it ends before its last chunk)");
    const uint32_t length = be32(head);
    const uint8_t* type = head + 4;
    if (length > size - pos - 12) return weigher.refuse("is a damaged PNG (a chunk runs past its end)");
    pos += 12 + uint64_t(length);
    if (!header) {
      if (!is_type(type, "IHDR") || length != 13 || !source.read(plan->header, 13) || !source.skip(4))
        return weigher.refuse("is a damaged PNG (no header chunk)");
      const uint8_t* body = plan->header;
      header = true;
      w = be32(body);
      h = be32(body + 4);
      depth = body[8];
      color = body[9];
      interlaced = body[12] == 1;
      const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      if (!depth_ok || color > 6 || color == 1 || color == 5 || (color == 3 && depth == 16) || body[10] ||
          body[11] || body[12] > 1)
        return weigher.refuse("is a PNG of a kind the decoder does not read");
      palette = color == 3;
      img_n = palette ? 1 : (color & 2 ? 3 : 1) + (color & 4 ? 1 : 0);
      if (!weigher.size_ok(w, h)) return false;
      continue;
    }
    const bool known = is_type(type, "IDAT") || is_type(type, "IEND") || is_type(type, "PLTE") ||
                       is_type(type, "tRNS") || is_type(type, "IHDR");
    // A critical chunk the decoder does not know (an upper-case first letter).
    if (is_type(type, "CgBI") || (!known && !(type[0] & 32)) || is_type(type, "IHDR"))
      return weigher.refuse("is a PNG of a kind the decoder does not read");
    if ((is_type(type, "PLTE") || is_type(type, "tRNS")) && picture_data)
      return weigher.refuse("is a damaged PNG (its palette comes after its picture data)");
    // The decoder takes 256 colours and alphas at most.
    if ((is_type(type, "PLTE") && length > 3 * 256) || (is_type(type, "tRNS") && length > 256))
      return weigher.refuse("is a PNG whose palette is damaged (more than 256 entries)");
    if (is_type(type, "tRNS")) {
      // A palette's alpha makes four channels anyway.
      if (!palette && !(color & 4)) has_trans = true;
    } else if (is_type(type, "IDAT")) {
      picture_data = true;
      idata += length;
    } else if (is_type(type, "IEND")) {
      break;
    }
    if (!source.skip(uint64_t(length) + 4)) return weigher.refuse("is a damaged PNG (a chunk runs past its end)");
  }
  if (!idata) return weigher.refuse("is a damaged PNG (no picture data)");
  if (!weigher.coded_ok(idata)) return false;
  const uint64_t bytes = depth == 16 ? 2 : 1, px = w * h;
  // The inflated rows: the decoder's first guess, doubled while the rows
  // need more (an interlaced picture's passes).
  const uint64_t guess = (w * depth + 7) / 8 * h * img_n + h;
  const uint64_t rows = interlaced ? interlaced_bytes(w, h, uint64_t(depth) * img_n)
                                   : ((w * img_n * depth + 7) / 8 + 1) * h;
  uint64_t raw_cap = guess;
  while (raw_cap < rows) raw_cap *= 2;
  plan->rows = rows;
  // The buffers the decoder holds together at each step: the stored rows
  // it gathers and the rows it copies them into, then the rows and the
  // picture they make.
  const uint64_t out_n = has_trans || (img_n == 3 && !palette) ? img_n + 1 : img_n;
  const uint64_t out = px * out_n * bytes;
  uint64_t peak = stored_size(rows) + raw_cap;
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
  if (stored_size(rows) > (uint64_t(1) << 30) || raw_cap > (uint64_t(1) << 31) ||
      peak > weigher.limits.max_peak_bytes) {
    weigher.cost->over_peak = true;
    return weigher.costly(text("would need more than %llu MiB to decode", weigher.limits.max_peak_bytes >> 20));
  }
  weigher.cost->peak_bytes = peak;
  return true;
}

// Whether a TGA's data holds every pixel the decoder reads: it reads on past
// the end of a cut file and makes up what is not there. Its pixels follow
// the header, the picture's name and, for a colour-mapped one, the bytes
// skipped before its palette and the palette; run-length coded, each packet
// is a count byte and one pixel (a run) or that many pixels, the last one
// read only up to the picture's last pixel.
bool tga_holds_its_pixels(const uint8_t* h, uint64_t size, uint64_t pixels) {
  const unsigned type = h[2], bpp = h[16];
  const bool mapped = type == 1 || type == 9, run_length = type >= 9;
  const uint64_t palette =
      mapped ? uint64_t(h[3] | (h[4] << 8)) + uint64_t(h[5] | (h[6] << 8)) * ((h[7] + 7) / 8) : 0;
  uint64_t at = 18ull + h[0] + palette;
  const uint64_t pixel_bytes = (bpp + 7) / 8;
  if (!run_length) return at <= size && (size - at) / pixel_bytes >= pixels;
  while (pixels) {
    if (at >= size) return false;
    const uint8_t packet = h[at++];
    const uint64_t count = std::min<uint64_t>(pixels, 1 + (packet & 127));
    at += packet & 128 ? pixel_bytes : count * pixel_bytes;
    if (at > size) return false;
    pixels -= count;
  }
  return true;
}

bool weigh_tga(Weigher& weigher) {
  const uint8_t* data = weigher.data;
  const uint64_t w = data[12] | (data[13] << 8), h = data[14] | (data[15] << 8);
  if (!weigher.size_ok(w, h) || !weigher.coded_ok(weigher.size - 18)) return false;
  if (!tga_holds_its_pixels(data, weigher.size, w * h))
    return weigher.refuse("is a damaged TGA (its data ends before its pixels)");
  const uint64_t cmap = uint64_t(data[5] | (data[6] << 8)) * 4;
  // The decoded picture at its own channel count (four at most), the
  // palette, then the RGBA copy.
  weigher.cost->peak_bytes = w * h * 4 + cmap + w * h * 4;
  return true;
}

// The weighing of a file of a known format: `held` of its bytes stay in
// memory while it is decoded. A PNG's chunks come from `source`.
bool weigh_format(ImageFormat format, const uint8_t* data, uint64_t size, Source* source, uint64_t held,
                  const ImageLimits& limits, ImageCost* cost, std::string* why, ImagePngPlan* plan) {
  if (!(format & limits.formats)) {
    *why = unread_kind(format);
    return false;
  }
  cost->format = format;
  Weigher weigher{data, size_t(size), limits, cost, why};
  const bool ok = format == kImageJpeg  ? weigher.jpeg()
                  : format == kImagePng ? weigh_png(weigher, *source, plan)
                                        : weigh_tga(weigher);
  if (!ok) return false;
  cost->peak_bytes += held;
  return weigher.peak_ok(cost->peak_bytes);
}

}  // namespace

bool ImageFile_Weigh(const uint8_t* data, size_t size, const ImageLimits& limits, ImageCost* cost,
                     std::string* why) {
  ImageCost local;
  std::string reason;
  if (!cost) cost = &local;
  if (!why) why = &reason;
  *cost = ImageCost{};
  const ImageFormat format = data ? sniff(data, size, size) : kImageNone;
  ImagePngPlan plan;
  Source source(data, size);
  if (!weigh_format(format, data, size, &source, size, limits, cost, why, &plan)) return false;
  if (format != kImagePng) return true;
  // A PNG's picture data inflated once, into nothing, as its decoding would.
  Source again(data, size);
  PngFeed feed(again, plan);
  if (feed.drain()) return true;
  cost->too_costly = feed.too_costly();
  *why = feed.failure();
  return false;
}

ImageFormat ImageFile_Sniff(int fd, uint64_t size, const ImageLimits& limits, std::string* why) {
  // All a format is told by: a TGA's header.
  uint8_t head[18];
  ssize_t got = 0;
  do {
    got = pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (why) *why = std::string("cannot be read (") + FileErrorText(errno) + ")";
    return kImageNone;
  }
  const ImageFormat format = sniff(head, size_t(got), size);
  if (format & limits.formats) return format;
  if (why) *why = unread_kind(format);
  return kImageNone;
}

bool ImageFile_Open(const char* path, const ImageLimits& limits, ImageFile* file, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  *file = ImageFile{};
  if (!path || !*path) {
    *why = "has no name";
    file->cost.absent = true;
    return false;
  }
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, &size);
  if (fd < 0) {
    const int error = errno;
    file->cost.absent = error == ENOENT;
    *why = std::string("cannot be read (") + FileErrorText(error) + ")";
    return false;
  }
  if (size > limits.max_file_bytes) {
    close(fd);
    *why = text("is larger than %llu MiB", limits.max_file_bytes >> 20);
    file->cost.too_costly = true;
    return false;
  }
  // Its first bytes say what it is before any more of it is read: a file
  // that is no picture is refused unread. A PNG stays in its file: weighed
  // by its chunks here, read again as it is decoded (its picture data
  // inflated then, once).
  const ImageFormat format = ImageFile_Sniff(fd, size, limits, why);
  if (format == kImageNone) {
    close(fd);
    return false;
  }
  if (format == kImagePng) {
    auto plan = std::make_unique<ImagePngPlan>();
    plan->fd = fd;
    Source source(fd);
    if (!weigh_format(kImagePng, nullptr, size, &source, 0, limits, &file->cost, why, plan.get())) {
      close(fd);
      return false;
    }
    file->png = plan.release();
    return true;
  }
  // Others are read whole and weighed in memory.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
  if (!data || !ReadFully(fd, data, size_t(size))) {
    std::free(data);
    close(fd);
    *why = data ? "cannot be read (input/output error)" : "cannot be read (out of memory)";
    return false;
  }
  close(fd);
  file->data = data;
  file->size = size_t(size);
  if (ImageFile_Weigh(file->data, file->size, limits, &file->cost, why)) return true;
  const ImageCost cost = file->cost;
  ImageFile_Close(file);
  file->cost = cost;
  return false;
}

bool ImageFile_Adopt(uint8_t* data, size_t size, const ImageLimits& limits, ImageFile* file, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  *file = ImageFile{};
  file->data = data;
  file->size = size;
  bool ok = false;
  if (size > limits.max_file_bytes) {
    *why = text("is larger than %llu MiB", limits.max_file_bytes >> 20);
    file->cost.too_costly = true;
  } else if (data && sniff(data, size, size) == kImagePng) {
    auto plan = std::make_unique<ImagePngPlan>();
    Source source(data, size);
    ok = weigh_format(kImagePng, data, size, &source, size, limits, &file->cost, why, plan.get());
    if (ok) file->png = plan.release();
  } else {
    ok = ImageFile_Weigh(data, size, limits, &file->cost, why);
  }
  if (ok) return true;
  const ImageCost cost = file->cost;
  ImageFile_Close(file);
  file->cost = cost;
  return false;
}

uint8_t* ImageFile_Decode(const ImageFile& file, std::string* why) {
  int w = 0, h = 0, comp = 0;
  uint8_t* pixels = nullptr;
  std::string failure;
  if (file.png) {
    // Its bytes in memory, or its file read again from the start.
    const bool in_memory = file.png->fd < 0;
    if (in_memory || lseek(file.png->fd, 0, SEEK_SET) == 0) {
      Source source = in_memory ? Source(file.data, file.size) : Source(file.png->fd);
      PngFeed feed(source, *file.png);
      stbi_io_callbacks io{&PngFeed::read, &PngFeed::skip, &PngFeed::eof};
      pixels = stbi_load_from_callbacks(&io, &feed, &w, &h, &comp, 4);
      failure = feed.failure();
    }
  } else if (file.data) {
    pixels = stbi_load_from_memory(file.data, int(file.size), &w, &h, &comp, 4);
  } else {
    if (why) *why = "was not read";
    return nullptr;
  }
  // The decoder must agree with the header that was weighed.
  if (!pixels || w != file.cost.width || h != file.cost.height) {
    // The decoder's own reason, when it gave one.
    const char* reason = pixels ? nullptr : stbi_failure_reason();
    if (pixels) stbi_image_free(pixels);
    if (failure.empty())
      failure = reason && *reason ? std::string("cannot be decoded (") + reason + ")" : "cannot be decoded";
    if (why) *why = failure;
    return nullptr;
  }
  return pixels;
}

void ImageFile_Close(ImageFile* file) {
  std::free(file->data);
  if (file->png) {
    if (file->png->fd >= 0) close(file->png->fd);
    delete file->png;
  }
  *file = ImageFile{};
}

bool ImageFile_WeighFile(const char* path, const ImageLimits& limits, ImageCost* cost, std::string* why) {
  ImageFile file;
  bool ok = ImageFile_Open(path, limits, &file, why);
  // A PNG's picture data inflated into nothing, as its decoding would.
  if (ok && file.png) {
    Source source(file.png->fd);
    PngFeed feed(source, *file.png);
    ok = lseek(file.png->fd, 0, SEEK_SET) == 0 && feed.drain();
    if (!ok) {
      file.cost.too_costly = feed.too_costly();
      if (why) *why = feed.failed() ? feed.failure() : "cannot be read";
    }
  }
  if (cost) *cost = file.cost;
  ImageFile_Close(&file);
  return ok;
}

uint8_t* ImageFile_LoadRgba(const char* path, const ImageLimits& limits, ImageCost* cost, std::string* why) {
  ImageFile file;
  uint8_t* pixels = ImageFile_Open(path, limits, &file, why) ? ImageFile_Decode(file, why) : nullptr;
  if (cost) *cost = file.cost;
  ImageFile_Close(&file);
  return pixels;
}

void ImageFile_Free(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}
