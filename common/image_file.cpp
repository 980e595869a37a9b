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

// A JPEG's Huffman table as stb_image builds it (canonical codes, an
// over-full set of lengths refused), to follow the coded data bit by bit.
struct JpegTable {
  bool defined = false;
  int shortest = 0;                 // the length of its shortest code
  uint16_t fast[1 << 9] = {};       // codes of up to 9 bits: length << 8 | symbol, 0 none
  uint32_t maxcode[18] = {};        // one past each length's last code, shifted to 16 bits
  int delta[17] = {};
  uint8_t values[256] = {};

  bool build(const uint8_t* counts, const uint8_t* symbols) {
    uint8_t sizes[257];
    int n = 0;
    for (int len = 1; len <= 16; ++len)
      for (int i = 0; i < counts[len - 1]; ++i) sizes[n++] = uint8_t(len);
    sizes[n] = 0;
    std::memcpy(values, symbols, size_t(n));
    std::memset(fast, 0, sizeof fast);
    shortest = 0;
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
      delta[len] = k - int(code);
      if (sizes[k] == len) {
        if (!shortest) shortest = len;
        while (sizes[k] == len) {
          // More codes than the length has room for: refused, as the
          // decoder refuses them, before any lands past the table.
          if (code >= (1u << len)) return false;
          if (len <= 9)
            for (uint32_t f = code << (9 - len); f < (code + 1) << (9 - len); ++f)
              fast[f] = uint16_t(len << 8 | values[k]);
          ++k;
          ++code;
        }
      }
      maxcode[len] = code << (16 - len);
      code <<= 1;
    }
    maxcode[17] = 0xFFFFFFFFu;
    defined = n > 0;
    return defined;
  }
};

// The coded data of one restart interval, read as the decoder reads it:
// stuffed zeros dropped, fill bytes skipped, and past its end only zero
// bits, which the decoder would make up. Counts the bits taken against the
// bits the data holds.
struct JpegBits {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buffer = 0;  // the next bits, from the top
  int count = 0;
  uint64_t held = 0, taken = 0;

  void fill() {
    while (count <= 56) {
      uint64_t b = 0;
      if (p < end) {
        b = *p++;
        if (b == 0xFF) {
          while (p < end && *p == 0xFF) ++p;
          if (p < end) ++p;  // the stuffed zero
        }
        held += 8;
      }
      buffer |= b << (56 - count);
      count += 8;
    }
  }
  uint32_t peek16() {
    if (count < 16) fill();
    return uint32_t(buffer >> 48);
  }
  void skip(int n) {
    while (n > 0) {
      if (count < 32) fill();
      const int step = n < 32 ? n : 32;
      buffer <<= step;
      count -= step;
      taken += uint64_t(step);
      n -= step;
    }
  }
  uint32_t get(int n) {
    if (!n) return 0;
    if (count < n) fill();
    const uint32_t v = uint32_t(buffer >> (64 - n));
    skip(n);
    return v;
  }
  // The symbol of the next code; -1 for a code the table does not have.
  int decode(const JpegTable& t) {
    const uint32_t top = peek16();
    const uint16_t f = t.fast[top >> 7];
    if (f) {
      skip(f >> 8);
      return f & 255;
    }
    int len = 10;
    while (len <= 16 && top >= t.maxcode[len]) ++len;
    if (len > 16) return -1;
    const int index = int(top >> (16 - len)) + t.delta[len];
    skip(len);
    return t.values[index & 255];
  }
  bool ran_out() const { return p >= end && taken > held; }
};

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
  // What decoding would hold at its peak, against the bound.
  bool peak_ok(uint64_t total) {
    cost->over_peak = total > limits.max_peak_bytes;
    if (!cost->over_peak) return true;
    return costly(text("would need %llu MiB to decode, more than %llu MiB", (total + (1 << 20) - 1) >> 20,
                       limits.max_peak_bytes >> 20));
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
  // The picture against the bytes of its coded data.
  bool coded_ok(uint64_t coded) {
    const uint64_t w = uint64_t(cost->width), h = uint64_t(cost->height);
    if (limits.max_pixels_per_byte && w * h > coded * limits.max_pixels_per_byte)
      return costly(text("is %llux%llu pixels, more than ", w, h) + std::to_string(coded) +
                    " bytes of picture data can stand for");
    return true;
  }
  bool jpeg();
  bool walk_ac(std::vector<uint64_t>& nonzero, uint64_t w, uint64_t h, uint64_t grid_w, uint64_t grid_h,
               const JpegTable& table, unsigned ss, unsigned se, unsigned ah, unsigned al, unsigned restart,
               const std::vector<std::pair<size_t, size_t>>& intervals);
  bool png(Source& source, ImagePngPlan* plan);
  bool tga();
};

bool Weigher::jpeg() {
  struct Component {
    unsigned id = 0, h = 1, v = 1;
    unsigned dc_table = 0, ac_table = 0;
    uint64_t blocks = 0;           // in its padded grid of whole MCUs
    uint64_t grid_w = 0, grid_h = 0;
    uint64_t own_w = 0, own_h = 0;  // the blocks its own samples cover
    bool scanned = false, dc_first = false, ac = false;
    std::vector<uint64_t> nonzero;  // progressive: the AC coefficients set, a bit each
  } comps[4];
  int n_comp = 0;
  bool frame = false, progressive = false;
  uint64_t blocks = 0, visits = 0, scans = 0, coded = 0, mcu_x = 0, mcu_y = 0;
  unsigned restart = 0;
  JpegTable tables[2][4];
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
      mcu_x = (w + 8 * h_max - 1) / (8 * h_max);
      mcu_y = (h + 8 * v_max - 1) / (8 * v_max);
      // Each component's samples, padded to whole MCUs, and in a progressive
      // file its coefficients too (two bytes each); then the RGBA output.
      uint64_t bytes = cost->rgba_bytes;
      for (int i = 0; i < n_comp; ++i) {
        Component& c = comps[i];
        c.grid_w = mcu_x * c.h;
        c.grid_h = mcu_y * c.v;
        c.blocks = c.grid_w * c.grid_h;
        c.own_w = ((w * c.h + h_max - 1) / h_max + 7) / 8;
        c.own_h = ((h * c.v + v_max - 1) / v_max + 7) / 8;
        blocks += c.blocks;
        bytes += c.blocks * 64 * (progressive ? 3 : 1) + 15 + w + 3;
      }
      cost->peak_bytes = bytes;
      // Refused here, before its scans are walked: the file is held as well.
      if (!peak_ok(bytes + size)) return false;
    } else if (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return refuse("is a JPEG of a kind the decoder does not read");
    } else if (m == 0xC4) {
      // Huffman tables, each a class and slot, 16 counts and the symbols.
      size_t at = 0;
      while (at < seg_len) {
        if (seg_len - at < 17) return refuse("is a damaged JPEG (bad Huffman table)");
        const unsigned kind = seg[at] >> 4, slot = seg[at] & 15;
        unsigned n = 0;
        for (int i = 0; i < 16; ++i) n += seg[at + 1 + i];
        if (kind > 1 || slot > 3 || n > 256 || seg_len - at - 17 < n ||
            !tables[kind][slot].build(seg + at + 1, seg + at + 17))
          return refuse("is a damaged JPEG (bad Huffman table)");
        at += 17 + n;
      }
    } else if (m == 0xDD) {
      if (seg_len != 2) return refuse("is a damaged JPEG (bad restart interval)");
      restart = be16(seg);
    } else if (m == 0xDA) {
      if (!frame || seg_len < 1 || seg[0] < 1 || seg[0] > n_comp || seg_len != 1 + 2u * seg[0] + 3)
        return refuse("is a damaged JPEG (bad scan header)");
      ++scans;
      const unsigned n_scan = seg[0];
      int order[4];
      for (unsigned i = 0; i < n_scan; ++i) {
        int found = -1;
        for (int k = 0; k < n_comp; ++k)
          if (comps[k].id == seg[1 + 2 * i]) found = k;
        if (found < 0) return refuse("is a damaged JPEG (a scan names no component of the frame)");
        order[i] = found;
        comps[found].dc_table = seg[2 + 2 * i] >> 4;
        comps[found].ac_table = seg[2 + 2 * i] & 15;
        if (comps[found].dc_table > 3 || comps[found].ac_table > 3) return refuse("is a damaged JPEG (bad scan header)");
        visits += comps[found].blocks;
      }
      const unsigned ss = seg[1 + 2 * n_scan], se = seg[2 + 2 * n_scan];
      const unsigned ah = seg[3 + 2 * n_scan] >> 4, al = seg[3 + 2 * n_scan] & 15;
      if (visits > kImageJpegScanVisits * blocks)
        return costly(text("has %llu or more scans over %llu blocks: far more decoding work than its picture needs",
                           scans, blocks));
      pos += length;
      // The scan's coded data runs to the next marker: 0xFF then neither a
      // stuffed zero, a restart marker nor another fill byte. Restart
      // markers part it into intervals.
      std::vector<std::pair<size_t, size_t>> intervals;
      size_t from = pos;
      while (pos < size) {
        if (data[pos] != 0xFF) {
          ++pos;
          continue;
        }
        size_t next = pos + 1;
        while (next < size && data[next] == 0xFF) ++next;
        if (next >= size) break;
        if (data[next] == 0x00) {
          pos = next + 1;
        } else if (data[next] >= 0xD0 && data[next] <= 0xD7) {
          intervals.emplace_back(from, pos);
          pos = from = next + 1;
        } else {
          break;
        }
      }
      intervals.emplace_back(from, pos < size ? pos : size);
      uint64_t held = 0;
      for (const auto& part : intervals) held += part.second - part.first;
      coded += held;
      // What the scan's blocks need of its data. A block of a sequential
      // scan takes a DC code and at least one AC code, a block of a first DC
      // scan its code, a block of a DC refinement one bit: data shorter than
      // that leaves blocks the decoder would make up from nothing.
      const bool single = n_scan == 1;
      uint64_t need = 0;
      const bool ac_scan = progressive && ss != 0;
      if (progressive) {
        if (ss > 63 || se > 63 || ss > se || ah > 13 || al > 13 || (ss == 0 && se != 0) || (ss != 0 && !single))
          return refuse("is a damaged JPEG (bad scan header)");
      } else if (ss != 0 || ah != 0 || al != 0) {
        return refuse("is a damaged JPEG (bad scan header)");
      }
      for (unsigned i = 0; i < n_scan; ++i) {
        Component& c = comps[order[i]];
        const uint64_t visited = single ? c.own_w * c.own_h : c.blocks;
        if (!progressive) {
          // A sequential scan codes each of its components whole, once.
          if (c.scanned) return refuse("is a damaged JPEG (a component in two scans)");
          const JpegTable &dc = tables[0][c.dc_table], &ac = tables[1][c.ac_table];
          if (!dc.defined || !ac.defined) return refuse("is a damaged JPEG (a scan uses a table it lacks)");
          need += visited * uint64_t(dc.shortest + ac.shortest);
        } else if (!ac_scan) {
          // A component's first DC scan comes before its others.
          if (ah == 0) {
            const JpegTable& dc = tables[0][c.dc_table];
            if (c.dc_first || c.ac) return refuse("is a damaged JPEG (its scans are out of order)");
            if (!dc.defined) return refuse("is a damaged JPEG (a scan uses a table it lacks)");
            c.dc_first = true;
            need += visited * uint64_t(dc.shortest);
          } else {
            if (!c.dc_first) return refuse("is a damaged JPEG (its scans are out of order)");
            need += visited;
          }
        } else {
          if (!c.dc_first) return refuse("is a damaged JPEG (its scans are out of order)");
          if (!tables[1][c.ac_table].defined) return refuse("is a damaged JPEG (a scan uses a table it lacks)");
          c.ac = true;
        }
        c.scanned = true;
      }
      if (need > held * 8)
        return costly(text("has a scan of %llu bytes whose blocks need %llu at least", held, (need + 7) / 8));
      if (ac_scan) {
        Component& c = comps[order[0]];
        if (!walk_ac(c.nonzero, c.own_w, c.own_h, c.grid_w, c.grid_h, tables[1][c.ac_table], ss, se, ah, al, restart,
                     intervals))
          return false;
      }
      continue;
    }
    pos += length;
  }
  if (!frame) return refuse("is a damaged JPEG (no frame header)");
  if (!scans) return refuse("is a damaged JPEG (no scan)");
  return coded_ok(coded);
}

// Follows a progressive AC scan's coded data over its component's blocks as
// the decoder will, so that every visit is paid for by bits the file holds:
// past its data the decoder reads zero bits, and with a table whose one code
// is a coefficient each visit would decode a whole band from nothing. The
// coefficients set are kept a bit each, as a refinement reads one bit for
// each of them.
bool Weigher::walk_ac(std::vector<uint64_t>& nonzero, uint64_t w, uint64_t h, uint64_t grid_w, uint64_t grid_h,
                      const JpegTable& table, unsigned ss, unsigned se, unsigned ah, unsigned al, unsigned restart,
                      const std::vector<std::pair<size_t, size_t>>& intervals) {
  if (nonzero.empty()) nonzero.assign(size_t(grid_w * grid_h), 0);
  const uint64_t band = (se == 63 ? ~uint64_t(0) : (uint64_t(1) << (se + 1)) - 1) & ~((uint64_t(1) << ss) - 1);
  const uint64_t per_interval = restart ? restart : UINT64_MAX;
  auto bad_code = [this] { return refuse("is a damaged JPEG (a code its Huffman table lacks)"); };
  size_t part = 0;
  JpegBits bits{data + intervals[0].first, data + intervals[0].second};
  uint64_t left = per_interval;
  uint32_t eob_run = 0;
  for (uint64_t j = 0; j < h; ++j) {
    for (uint64_t i = 0; i < w; ++i) {
      uint64_t& set = nonzero[size_t(i + j * grid_w)];
      if (ah == 0) {
        if (eob_run) {
          --eob_run;
        } else {
          unsigned k = ss;
          do {
            const int rs = bits.decode(table);
            if (rs < 0) return bad_code();
            const int s = rs & 15, r = rs >> 4;
            if (s == 0) {
              if (r < 15) {
                eob_run = (1u << r) + bits.get(r) - 1;
                break;
              }
              k += 16;
            } else {
              k += unsigned(r);
              const int magnitude = int(bits.get(s));
              const int v = magnitude < (1 << (s - 1)) ? magnitude - (1 << s) + 1 : magnitude;
              const uint64_t at = uint64_t(1) << (k > 63 ? 63 : k);
              ++k;
              // As the decoder stores it: a value shifted out of 16 bits is no coefficient.
              if (static_cast<int16_t>(v * (1 << al)) != 0)
                set |= at;
              else
                set &= ~at;
            }
          } while (k <= se);
        }
      } else if (eob_run) {
        --eob_run;
        bits.skip(__builtin_popcountll(set & band));  // a correction bit for each coefficient set
      } else {
        unsigned k = ss;
        do {
          const int rs = bits.decode(table);
          if (rs < 0) return bad_code();
          const int s = rs & 15;
          int r = rs >> 4;
          if (s == 0) {
            if (r < 15) {
              eob_run = (1u << r) - 1 + bits.get(r);
              r = 64;
            }
          } else {
            if (s != 1) return bad_code();
            bits.skip(1);  // its sign
          }
          while (k <= se) {
            const uint64_t at = uint64_t(1) << k++;
            if (set & at) {
              bits.skip(1);
            } else {
              if (r == 0) {
                if (s) set |= at;
                break;
              }
              --r;
            }
          }
        } while (k <= se);
      }
      if (bits.ran_out())
        return costly("has a scan whose data ends before its blocks: the decoder would make them up from nothing");
      if (--left == 0) {
        // The decoder goes on only past a restart marker, into the next interval.
        if (++part >= intervals.size()) return true;
        bits = JpegBits{data + intervals[part].first, data + intervals[part].second};
        left = per_interval;
        eob_run = 0;
      }
    }
  }
  return true;
}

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
// rows are exactly the size the header implies: a stream that gives more or
// less, or a file that changed since it was weighed, ends the stream early
// with the reason, and the decoder then fails. Nothing is kept beyond a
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
    if (!stream_ends()) return;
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
  // Every row made: the deflate stream must end there.
  bool stream_ends() {
    uint8_t spare = 0;
    while (!ended_) {
      z_.next_out = &spare;
      z_.avail_out = 1;
      if (!z_.avail_in && !refill()) {
        fail("is a damaged PNG (its picture data ends early)");
        return false;
      }
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (!z_.avail_out) {
        fail("is a PNG whose data inflates to more than its picture holds", true);
        return false;
      }
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK && (result != Z_BUF_ERROR || z_.avail_in)) {
        fail("is a damaged PNG (its picture data does not inflate)");
        return false;
      }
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
bool Weigher::png(Source& source, ImagePngPlan* plan) {
  uint64_t pos = 8;
  bool header = false, interlaced = false, picture_data = false;
  unsigned depth = 0, color = 0, img_n = 0;
  bool palette = false, has_trans = false;
  uint64_t w = 0, h = 0, idata = 0;
  if (!source.skip(8)) return refuse("cannot be read");
  for (;;) {
    uint8_t head[8];
    if (pos + 12 > size || !source.read(head, 8)) return refuse("is a damaged PNG (it ends before its last chunk)");
    const uint32_t length = be32(head);
    const uint8_t* type = head + 4;
    if (length > size - pos - 12) return refuse("is a damaged PNG (a chunk runs past its end)");
    pos += 12 + uint64_t(length);
    if (!header) {
      if (!is_type(type, "IHDR") || length != 13 || !source.read(plan->header, 13) || !source.skip(4))
        return refuse("is a damaged PNG (no header chunk)");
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
        return refuse("is a PNG of a kind the decoder does not read");
      palette = color == 3;
      img_n = palette ? 1 : (color & 2 ? 3 : 1) + (color & 4 ? 1 : 0);
      if (!size_ok(w, h)) return false;
      continue;
    }
    const bool known = is_type(type, "IDAT") || is_type(type, "IEND") || is_type(type, "PLTE") ||
                       is_type(type, "tRNS") || is_type(type, "IHDR");
    // A critical chunk the decoder does not know (an upper-case first letter).
    if (is_type(type, "CgBI") || (!known && !(type[0] & 32)) || is_type(type, "IHDR"))
      return refuse("is a PNG of a kind the decoder does not read");
    if ((is_type(type, "PLTE") || is_type(type, "tRNS")) && picture_data)
      return refuse("is a damaged PNG (its palette comes after its picture data)");
    if (is_type(type, "tRNS")) {
      // A palette's alpha makes four channels anyway.
      if (!palette && !(color & 4)) has_trans = true;
    } else if (is_type(type, "IDAT")) {
      picture_data = true;
      idata += length;
    } else if (is_type(type, "IEND")) {
      break;
    }
    if (!source.skip(uint64_t(length) + 4)) return refuse("is a damaged PNG (a chunk runs past its end)");
  }
  if (!idata) return refuse("is a damaged PNG (no picture data)");
  if (!coded_ok(idata)) return false;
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
  if (stored_size(rows) > (uint64_t(1) << 30) || raw_cap > (uint64_t(1) << 31) || peak > limits.max_peak_bytes) {
    cost->over_peak = true;
    return costly(text("would need more than %llu MiB to decode", limits.max_peak_bytes >> 20));
  }
  cost->peak_bytes = peak;
  return true;
}

bool Weigher::tga() {
  const uint64_t w = data[12] | (data[13] << 8), h = data[14] | (data[15] << 8);
  if (!size_ok(w, h) || !coded_ok(size - 18)) return false;
  const uint64_t cmap = uint64_t(data[5] | (data[6] << 8)) * 4;
  // The decoded picture at its own channel count (four at most), the
  // palette, then the RGBA copy.
  cost->peak_bytes = w * h * 4 + cmap + w * h * 4;
  return true;
}

// The weighing of a file of a known format: `held` of its bytes stay in
// memory while it is decoded. A PNG's chunks come from `source`.
bool weigh_format(ImageFormat format, const uint8_t* data, uint64_t size, Source* source, uint64_t held,
                  const ImageLimits& limits, ImageCost* cost, std::string* why, ImagePngPlan* plan) {
  if (!(format & limits.formats)) {
    *why = "is not a picture of a kind read here";
    return false;
  }
  cost->format = format;
  Weigher weigher{data, size_t(size), limits, cost, why};
  const bool ok = format == kImageJpeg  ? weigher.jpeg()
                  : format == kImagePng ? weigher.png(*source, plan)
                                        : weigher.tga();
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
  const ImageFormat format = data ? sniff(data, size) : kImageNone;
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
  // A PNG stays in its file: weighed by its chunks here, read again as it
  // is decoded (its picture data inflated then, once).
  uint8_t head[8];
  if (pread(fd, head, 8, 0) == 8 && sniff(head, 8) == kImagePng) {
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
  } else if (data && sniff(data, size) == kImagePng) {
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
    if (pixels) stbi_image_free(pixels);
    if (why) *why = failure.empty() ? "cannot be decoded" : failure;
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
