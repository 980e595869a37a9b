// A JPEG weighed as stb_image will decode it: its frame sized, its tables
// and scans checked, and every scan's coded data followed bit by bit over
// the blocks the decoder visits, restart interval by interval. Past its data
// the decoder reads zero bits and makes blocks up from nothing, so a scan
// whose blocks take more bits than its data holds is refused.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/image_file_internal.h"

namespace image_file_internal {

namespace {

unsigned be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

// Codes of up to this many bits are found with one look-up, and a sequential
// block's AC codes with their values a run of this many bits at a time.
constexpr int kLookBits = 10;
constexpr int kRunBits = 12;

// Bytes between two header segments that are no marker, skipped as the
// decoder skips them before the frame header; more is no JPEG.
constexpr size_t kJpegJunkBytes = 4096;

// A JPEG's Huffman table as stb_image builds it (canonical codes, an
// over-full set of lengths refused). Its look-up tables are laid only when a
// scan uses it (a sequential scan's AC tables with their steps): a file of
// thousands of table segments costs their bytes.
struct JpegTable {
  bool defined = false;
  bool built = false, stepped = false;
  uint8_t counts[16];
  uint8_t values[256];
  // Codes of up to kLookBits: length << 8 | symbol, 0 none.
  uint16_t fast[1 << kLookBits];
  uint32_t maxcode[18];  // one past each length's last code, shifted to 16 bits
  int delta[17];
  // As a sequential scan's AC table, for each code of up to kLookBits: the
  // bits the code and its value take (low 5 bits) and how far it moves
  // along the block (64 for the end of the block), 0 none.
  uint16_t step[1 << kLookBits];
  // The same for the codes that start within the first kRunBits of the
  // data, the last one's value perhaps reaching past them: their bits with
  // their values (low 5 bits), how far they move along the block (the next
  // 7, 127 for none) and whether the last ends it (bit 12).
  uint16_t run[1 << kRunBits];

  // False for a table the decoder refuses: no codes, or more codes of a
  // length than it has room for.
  bool define(const uint8_t* code_counts, const uint8_t* symbols) {
    uint32_t code = 0;
    int n = 0;
    for (int len = 1; len <= 16; ++len) {
      code += code_counts[len - 1];
      if (code > (1u << len)) return false;
      n += code_counts[len - 1];
      code <<= 1;
    }
    std::memcpy(counts, code_counts, 16);
    std::memcpy(values, symbols, size_t(n));
    built = stepped = false;
    defined = n > 0;
    return defined;
  }

  void build() {
    std::memset(fast, 0, sizeof fast);
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
      delta[len] = k - int(code);
      for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code)
        if (len <= kLookBits)
          for (uint32_t f = code << (kLookBits - len); f < (code + 1) << (kLookBits - len); ++f)
            fast[f] = uint16_t(len << 8 | values[k]);
      maxcode[len] = code << (16 - len);
      code <<= 1;
    }
    maxcode[17] = 0xFFFFFFFFu;
    built = true;
  }

  void build_steps() {
    for (unsigned f = 0; f < (1u << kLookBits); ++f) {
      const unsigned len = fast[f] >> 8, rs = fast[f] & 255, s = rs & 15;
      const unsigned advance = s ? (rs >> 4) + 1 : rs == 0xF0 ? 16 : 64;
      step[f] = uint16_t(len ? (len + s) | advance << 5 : 0);
    }
    for (unsigned bits = 0; bits < (1u << kRunBits); ++bits) {
      unsigned used = 0, advance = 0, ends = 0;
      // Whole codes that start within the run; the last one's value may
      // reach past it, as its bits are only passed over. Past 64 coefficients
      // no block takes the run, so it stops there and its move fits.
      while (!ends && used < kRunBits && advance < 64) {
        const unsigned at = ((bits << used) & ((1u << kRunBits) - 1)) >> (kRunBits - kLookBits);
        const unsigned next = step[at], len = fast[at] >> 8;
        if (!next || len > kRunBits - used) break;
        used += next & 31;
        if (next >> 5 == 64)
          ends = 1;
        else
          advance += next >> 5;
      }
      // None: a move no block has room for.
      run[bits] = uint16_t(used ? used | advance << 5 | ends << 12 : 127 << 5);
    }
    stepped = true;
  }
};

// The coded data of one restart interval: its bytes, and how many bytes it
// holds once stuffed zeros and fill bytes are dropped.
struct JpegInterval {
  const uint8_t* from;
  const uint8_t* to;
  uint64_t bytes;
};

// An interval's data read as the decoder reads it: stuffed zeros dropped,
// fill bytes skipped, and past its end only zero bits, which the decoder
// would make up. Eight bytes at a time where no 0xFF lies among them.
class JpegBits {
 public:
  explicit JpegBits(const JpegInterval& part)
      : p_(part.from), end_(part.to), ff_(next_ff(part.from, part.to)), held_bits_(part.bytes * 8) {}

  // At least 57 bits at hand.
  void refill() {
    while (count_ <= 56) {
      if (ff_ - p_ >= 8) {
        uint64_t v;
        std::memcpy(&v, p_, 8);
        v = __builtin_bswap64(v);
        const int n = (64 - count_) >> 3;
        buffer_ |= (v >> (64 - 8 * n)) << (64 - count_ - 8 * n);
        p_ += n;
        count_ += 8 * n;
        loaded_ += uint64_t(n);
        continue;
      }
      uint64_t b = 0;
      if (p_ < end_) {
        b = *p_++;
        if (b == 0xFF) {
          while (p_ < end_ && *p_ == 0xFF) ++p_;
          if (p_ < end_) ++p_;  // the stuffed zero
          ff_ = next_ff(p_, end_);
        }
      }
      buffer_ |= b << (56 - count_);
      count_ += 8;
      ++loaded_;
    }
  }
  // 32 bits at hand: a code and the bits of its value.
  void need() {
    if (count_ < 32) refill();
  }
  uint64_t top() const { return buffer_; }
  void drop(int n) {
    buffer_ <<= n;
    count_ -= n;
  }
  // n (at most 16) bits, with need() called since the code before them.
  uint32_t get(int n) {
    if (!n) return 0;
    const uint32_t v = uint32_t(buffer_ >> (64 - n));
    drop(n);
    return v;
  }
  // Up to 64 bits passed over.
  void skip(int n) {
    if (n > 32) {
      need();
      drop(32);
      n -= 32;
    }
    need();
    drop(n);
  }
  // The symbol of the next code (need() called); -1 for a code the table
  // does not have.
  int decode(const JpegTable& t) {
    const uint16_t f = t.fast[buffer_ >> (64 - kLookBits)];
    if (f) {
      drop(f >> 8);
      return f & 255;
    }
    return decode_long(t);
  }
  int decode_long(const JpegTable& t) {
    const uint32_t top = uint32_t(buffer_ >> 48);
    int len = kLookBits + 1;
    while (len <= 16 && top >= t.maxcode[len]) ++len;
    if (len > 16) return -1;
    drop(len);
    return t.values[(int(top >> (16 - len)) + t.delta[len]) & 255];
  }
  // More bits taken than the interval holds: the decoder made some up.
  bool ran_out() const { return loaded_ * 8 - uint64_t(count_) > held_bits_; }

 private:
  static const uint8_t* next_ff(const uint8_t* from, const uint8_t* to) {
    const void* at = from < to ? std::memchr(from, 0xFF, size_t(to - from)) : nullptr;
    return at ? static_cast<const uint8_t*>(at) : to;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* ff_;  // the next 0xFF from p_, or end_
  uint64_t buffer_ = 0;  // the next bits, from the top
  int count_ = 0;
  uint64_t loaded_ = 0;  // bytes taken into the buffer, made-up ones too
  uint64_t held_bits_;
};

struct Component {
  unsigned id = 0, h = 1, v = 1;
  unsigned dc_table = 0, ac_table = 0;
  uint64_t blocks = 0;  // in its padded grid of whole MCUs
  uint64_t grid_w = 0, grid_h = 0;
  uint64_t own_w = 0, own_h = 0;  // the blocks its own samples cover
  bool scanned = false, dc_first = false, ac = false;
  std::vector<uint64_t> nonzero;  // progressive: the AC coefficients set, a bit each
};

enum ScanKind { kSequential, kDcFirst, kDcRefine, kAcFirst, kAcRefine };
enum WalkEnd { kPaid, kRanOut, kBadCode };

// One scan as the decoder will read it: its units (an MCU, or a block of a
// scan of one component), each a few blocks of each of its components.
struct Scan {
  ScanKind kind = kSequential;
  unsigned n = 0;
  struct Part {
    const JpegTable* dc;
    const JpegTable* ac;
    unsigned blocks;  // in a unit
  } parts[4] = {};
  Component* comp = nullptr;  // an AC scan's one component
  unsigned ss = 0, se = 0, al = 0;
  uint64_t units_w = 0, units_h = 0;
};

// The bits of a block's coefficients from k on, in zigzag order.
uint64_t from_k(unsigned k) { return ~uint64_t(0) << k; }

// A sequential block: a DC code and its bits, then AC codes to the end of
// the block or past its last coefficient.
[[gnu::always_inline]] inline bool sequential_block(JpegBits& bits, const JpegTable& dc, const JpegTable& ac) {
  bits.need();
  const int t = bits.decode(dc);
  if (t < 0 || t > 15) return false;
  bits.drop(t);
  for (unsigned k = 1; k < 64;) {
    bits.need();
    // Several codes at once while the block's end is not among them.
    const unsigned run = ac.run[bits.top() >> (64 - kRunBits)];
    const unsigned advance = (run >> 5) & 127;
    if (k + advance < 64) {
      bits.drop(run & 31);
      k = (k + advance) | ((run >> 6) & 64);  // past the end when the block ends
      continue;
    }
    const uint16_t step = ac.step[bits.top() >> (64 - kLookBits)];
    if (step) {
      bits.drop(step & 31);
      k += step >> 5;
      continue;
    }
    const int rs = bits.decode_long(ac);
    if (rs < 0) return false;
    const int s = rs & 15;
    if (!s) {
      if (rs != 0xF0) break;
      k += 16;
    } else {
      bits.drop(s);
      k += unsigned(rs >> 4) + 1;
    }
  }
  return true;
}

// The next code of a progressive AC block (its run and size), -1 for a code
// the table lacks, or kEndOfBlock for the end of the block, with the number
// of blocks after it that have no codes in eob_run.
constexpr int kEndOfBlock = 256;
[[gnu::always_inline]] inline int ac_code(JpegBits& bits, const JpegTable& table, uint32_t& eob_run) {
  bits.need();
  const int rs = bits.decode(table);
  if (rs < 0 || (rs & 15) || rs >> 4 == 15) return rs;
  eob_run = (1u << (rs >> 4)) - 1 + bits.get(rs >> 4);
  return kEndOfBlock;
}

// A first AC scan's block: codes of the band's coefficients, or a run of
// blocks with none. The coefficients set are kept a bit each, as a
// refinement reads one bit for each of them.
[[gnu::always_inline]] inline bool ac_first_block(JpegBits& bits, const Scan& scan, uint64_t& set, uint32_t& eob_run) {
  if (eob_run) {
    --eob_run;
    return true;
  }
  const JpegTable& table = *scan.parts[0].ac;
  unsigned k = scan.ss;
  do {
    const int rs = ac_code(bits, table, eob_run);
    if (rs < 0) return false;
    if (rs == kEndOfBlock) break;
    const int s = rs & 15, r = rs >> 4;
    if (!s) {
      k += 16;
      continue;
    }
    k += unsigned(r);
    const uint64_t at = uint64_t(1) << (k > 63 ? 63 : k);
    ++k;
    // As the decoder stores it: a value shifted out of 16 bits is no
    // coefficient (only a long value shifted far can be).
    if (unsigned(s) + scan.al <= 16) {
      bits.drop(s);
      set |= at;
      continue;
    }
    const int magnitude = int(bits.get(s));
    const int v = magnitude < (1 << (s - 1)) ? magnitude - (1 << s) + 1 : magnitude;
    if (static_cast<int16_t>(v * (1 << scan.al)) != 0)
      set |= at;
    else
      set &= ~at;
  } while (k <= scan.se);
  return true;
}

// A refinement scan's block: a correction bit for each coefficient of the
// band already set, and codes placing the newly set ones among the others.
[[gnu::always_inline]] inline bool ac_refine_block(JpegBits& bits, const Scan& scan, uint64_t& set, uint32_t& eob_run) {
  const uint64_t band = from_k(scan.ss) & (scan.se == 63 ? ~uint64_t(0) : ~from_k(scan.se + 1));
  if (eob_run) {
    --eob_run;
    bits.skip(__builtin_popcountll(set & band));
    return true;
  }
  const JpegTable& table = *scan.parts[0].ac;
  unsigned k = scan.ss;
  do {
    const int rs = ac_code(bits, table, eob_run);
    if (rs < 0) return false;
    if (rs == kEndOfBlock) {
      // A correction bit for each set coefficient left.
      bits.skip(__builtin_popcountll(band & from_k(k) & set));
      break;
    }
    const int s = rs & 15, r = rs >> 4;
    if (s) {
      if (s != 1) return false;
      bits.drop(1);  // its sign
    }
    // Past r coefficients not yet set (a correction bit for each set one
    // on the way) to the next one not set, which the code sets; at the end
    // of the band when there is none.
    const uint64_t rest = band & from_k(k);
    uint64_t unset = rest & ~set;
    for (int i = 0; i < r && unset; ++i) unset &= unset - 1;
    if (!unset) {
      bits.skip(__builtin_popcountll(rest & set));
      break;
    }
    const unsigned at = unsigned(__builtin_ctzll(unset));
    bits.skip(__builtin_popcountll(rest & set & ~from_k(at)));
    if (s) set |= uint64_t(1) << at;
    k = at + 1;
  } while (k <= scan.se);
  return true;
}

// Follows a scan's coded data over its units as the decoder will, each
// restart interval from its own data.
[[gnu::always_inline]] inline WalkEnd walk_scan(const Scan& scan, const std::vector<JpegInterval>& intervals,
                                                unsigned restart) {
  const uint64_t units = scan.units_w * scan.units_h;
  const uint64_t per_interval = restart ? restart : units;
  uint64_t u = 0, i = 0, j = 0;
  for (const JpegInterval& part : intervals) {
    JpegBits bits(part);
    uint32_t eob_run = 0;
    const uint64_t last = units - u < per_interval ? units : u + per_interval;
    for (; u < last; ++u) {
      switch (scan.kind) {
        case kSequential:
          for (unsigned c = 0; c < scan.n; ++c)
            for (unsigned b = 0; b < scan.parts[c].blocks; ++b)
              if (!sequential_block(bits, *scan.parts[c].dc, *scan.parts[c].ac)) return kBadCode;
          break;
        case kDcFirst:
          for (unsigned c = 0; c < scan.n; ++c)
            for (unsigned b = 0; b < scan.parts[c].blocks; ++b) {
              bits.need();
              const int t = bits.decode(*scan.parts[c].dc);
              if (t < 0 || t > 15) return kBadCode;
              bits.drop(t);
            }
          break;
        case kDcRefine:
          for (unsigned c = 0; c < scan.n; ++c) bits.skip(int(scan.parts[c].blocks));
          break;
        case kAcFirst:
        case kAcRefine: {
          uint64_t& set = scan.comp->nonzero[size_t(i + j * scan.comp->grid_w)];
          if (!(scan.kind == kAcFirst ? ac_first_block(bits, scan, set, eob_run)
                                      : ac_refine_block(bits, scan, set, eob_run)))
            return kBadCode;
          if (++i == scan.units_w) {
            i = 0;
            ++j;
          }
          break;
        }
      }
      if (bits.ran_out()) return kRanOut;
    }
    // The decoder goes on only past a restart marker, into the next interval.
    if (u == units) break;
  }
  return kPaid;
}

// Built twice, for processors with a bit-count instruction and for those
// without, and chosen by a test when first called: a resolver run by the
// loader (target_clones) would run before ThreadSanitizer's start.
[[gnu::target("popcnt")]] WalkEnd walk_popcnt(const Scan& scan, const std::vector<JpegInterval>& intervals,
                                             unsigned restart) {
  return walk_scan(scan, intervals, restart);
}
WalkEnd walk_plain(const Scan& scan, const std::vector<JpegInterval>& intervals, unsigned restart) {
  return walk_scan(scan, intervals, restart);
}
WalkEnd walk(const Scan& scan, const std::vector<JpegInterval>& intervals, unsigned restart) {
  static const bool popcnt = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt"));
  return popcnt ? walk_popcnt(scan, intervals, restart) : walk_plain(scan, intervals, restart);
}

}  // namespace

bool Weigher::jpeg() {
  Component comps[4];
  int n_comp = 0;
  bool frame = false, progressive = false, after_segment = false;
  uint64_t blocks = 0, visits = 0, scans = 0, coded = 0, mcu_x = 0, mcu_y = 0;
  unsigned restart = 0;
  std::unique_ptr<JpegTable[]> tables(new JpegTable[8]);  // DC 0-3, AC 0-3
  size_t pos = 2;
  while (pos < size) {
    if (data[pos] != 0xFF) {
      // Bytes that are no marker between two segments before the frame
      // header: skipped, as the decoder skips them, up to a bound.
      const void* marker = nullptr;
      if (!frame && after_segment)
        marker = std::memchr(data + pos, 0xFF, std::min(size - pos, kJpegJunkBytes + 1));
      if (!marker) return refuse("is a damaged JPEG (no marker where one belongs)");
      pos = size_t(static_cast<const uint8_t*>(marker) - data);
    }
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) break;
    const unsigned m = data[pos++];
    after_segment = false;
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
            !tables[kind * 4 + slot].define(seg + at + 1, seg + at + 17))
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
      Scan scan;
      scan.n = seg[0];
      int order[4];
      for (unsigned i = 0; i < scan.n; ++i) {
        int found = -1;
        for (int k = 0; k < n_comp; ++k)
          if (comps[k].id == seg[1 + 2 * i]) found = k;
        if (found < 0) return refuse("is a damaged JPEG (a scan names no component of the frame)");
        order[i] = found;
        comps[found].dc_table = seg[2 + 2 * i] >> 4;
        comps[found].ac_table = seg[2 + 2 * i] & 15;
        if (comps[found].dc_table > 3 || comps[found].ac_table > 3)
          return refuse("is a damaged JPEG (bad scan header)");
        visits += comps[found].blocks;
      }
      scan.ss = seg[1 + 2 * scan.n];
      scan.se = seg[2 + 2 * scan.n];
      const unsigned ah = seg[3 + 2 * scan.n] >> 4;
      scan.al = seg[3 + 2 * scan.n] & 15;
      if (visits > kImageJpegScanVisits * blocks)
        return costly(text("has %llu or more scans over %llu blocks: ", scans, blocks) + "more than " +
                      std::to_string(kImageJpegScanVisits) +
                      " visits a block on average, the bound a picture's scans may take (save it with fewer scans)");
      pos += length;
      // The scan's coded data runs to the next marker: 0xFF then neither a
      // stuffed zero, a restart marker nor another fill byte. Restart
      // markers part it into intervals.
      std::vector<JpegInterval> intervals;
      size_t from = pos;
      uint64_t dropped = 0;  // fill bytes and stuffed zeros
      for (;;) {
        const void* ff = pos < size ? std::memchr(data + pos, 0xFF, size - pos) : nullptr;
        if (!ff) {
          pos = size;
          break;
        }
        pos = size_t(static_cast<const uint8_t*>(ff) - data);
        size_t next = pos + 1;
        while (next < size && data[next] == 0xFF) ++next;
        if (next >= size) break;
        if (data[next] == 0x00) {
          dropped += next - pos;
          pos = next + 1;
        } else if (data[next] >= 0xD0 && data[next] <= 0xD7) {
          intervals.push_back({data + from, data + pos, pos - from - dropped});
          pos = from = next + 1;
          dropped = 0;
        } else {
          break;
        }
      }
      intervals.push_back({data + from, data + pos, pos - from - dropped});
      for (const JpegInterval& part : intervals) coded += uint64_t(part.to - part.from);
      if (progressive) {
        if (scan.ss > 63 || scan.se > 63 || scan.ss > scan.se || ah > 13 || scan.al > 13 ||
            (scan.ss == 0 && scan.se != 0) || (scan.ss != 0 && scan.n != 1))
          return refuse("is a damaged JPEG (bad scan header)");
        scan.kind = scan.ss ? (ah ? kAcRefine : kAcFirst) : (ah ? kDcRefine : kDcFirst);
      } else if (scan.ss != 0 || ah != 0 || scan.al != 0) {
        return refuse("is a damaged JPEG (bad scan header)");
      }
      const bool single = scan.n == 1;
      scan.units_w = single ? comps[order[0]].own_w : mcu_x;
      scan.units_h = single ? comps[order[0]].own_h : mcu_y;
      for (unsigned i = 0; i < scan.n; ++i) {
        Component& c = comps[order[i]];
        JpegTable& dc = tables[c.dc_table];
        JpegTable& ac = tables[4 + c.ac_table];
        const bool uses_dc = scan.kind == kSequential || scan.kind == kDcFirst;
        const bool uses_ac = scan.kind == kSequential || scan.kind == kAcFirst || scan.kind == kAcRefine;
        if (scan.kind == kSequential) {
          // A sequential scan codes each of its components whole, once.
          if (c.scanned) return refuse("is a damaged JPEG (a component in two scans)");
        } else if (scan.kind == kDcFirst) {
          // A component's first DC scan comes before its others.
          if (c.dc_first || c.ac) return refuse("is a damaged JPEG (its scans are out of order)");
          c.dc_first = true;
        } else if (!c.dc_first) {
          return refuse("is a damaged JPEG (its scans are out of order)");
        }
        if ((uses_dc && !dc.defined) || (uses_ac && !ac.defined))
          return refuse("is a damaged JPEG (a scan uses a table it lacks)");
        if (uses_dc && !dc.built) dc.build();
        if (uses_ac && !ac.built) ac.build();
        if (scan.kind == kSequential && !ac.stepped) ac.build_steps();
        if (scan.kind == kAcFirst || scan.kind == kAcRefine) {
          c.ac = true;
          if (c.nonzero.empty()) c.nonzero.assign(size_t(c.blocks), 0);
          scan.comp = &c;
        }
        scan.parts[i] = {&dc, &ac, single ? 1u : c.h * c.v};
        c.scanned = true;
      }
      switch (walk(scan, intervals, restart)) {
        case kPaid: break;
        case kRanOut:
          return costly("has a scan whose data ends before its blocks: the decoder would make them up from nothing");
        case kBadCode: return refuse("is a damaged JPEG (a code its Huffman table lacks)");
      }
      continue;
    }
    pos += length;
    after_segment = true;
  }
  if (!frame) return refuse("is a damaged JPEG (no frame header)");
  if (!scans) return refuse("is a damaged JPEG (no scan)");
  return coded_ok(coded);
}

}  // namespace image_file_internal
