#include "machine/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/state_stream.h"

namespace {

// Golomb order, next state after a run ending in the most-probable symbol,
// next state after one ending in the least-probable symbol.
struct Evolution {
  uint8_t order, next_mps, next_lps;
};
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Run lengths of the escape codewords: index i with top bit k holds
// (2^k - 1) XOR (the k low bits of i, reversed).
struct RunCountTable {
  uint8_t v[256];
  constexpr RunCountTable() : v() {
    for (int i = 1; i < 256; ++i) {
      int k = 7;
      while (!(i >> k)) --k;
      int low = i - (1 << k), rev = 0;
      for (int b = 0; b < k; ++b)
        if (low & (1 << b)) rev |= 1 << (k - 1 - b);
      v[i] = uint8_t(((1 << k) - 1) ^ rev);
    }
  }
};
constexpr RunCountTable kRunCount;
static_assert(kRunCount.v[4] == 3 && kRunCount.v[16] == 15 && kRunCount.v[255] == 0 && kRunCount.v[248] == 112);

// --- Switches ------------------------------------------------------------------

int s_debug = -1;
bool debug_on() {
  if (s_debug < 0) s_debug = std::getenv("ZOVOROROVU_SDD1_DEBUG") ? 1 : 0;
  return s_debug != 0;
}
int s_mmc_map = -1;
bool mmc_map_on() {
  if (s_mmc_map < 0) {
    const char* v = std::getenv("ZOVOROROVU_MMC_MAP");
    s_mmc_map = (v && *v != '0') ? 1 : 0;
  }
  return s_mmc_map != 0;
}
unsigned s_write_prints, s_ch_prints, s_cpu_read_prints, s_cpu_decomp_prints, s_decomp_prints, s_test_prints,
    s_mmc_prints;

void print_first16(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n && i < 16; ++i) std::fprintf(stderr, "%02X ", p[i]);
  std::fputc('\n', stderr);
}

// --- Mapping -------------------------------------------------------------------

uint32_t mmc_offset(const Sdd1* s, uint32_t address) {
  return uint32_t(s->mmc_bank[(address >> 20) & 3] & 0x0F) << 20 | (address & 0xFFFFF);
}

uint8_t mapped_byte(Sdd1* s, uint32_t address) {
  uint32_t off = mmc_offset(s, address);
  bool inside = s->rom && off < s->rom_size;
  uint8_t byte = inside ? s->rom[off] : 0;
  if (debug_on() && s_mmc_prints < 50) {
    ++s_mmc_prints;
    std::fprintf(stderr,
                 "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                 "r4806=%02X r4807=%02X)\n",
                 address & 0xFFFFFF, off, s->rom_size, inside ? byte : 0xFF, s->mmc_bank[0], s->mmc_bank[1],
                 s->mmc_bank[2], s->mmc_bank[3]);
  }
  return byte;
}

// --- Decoder -------------------------------------------------------------------

// The bits of each byte of v in the opposite order.
inline uint64_t reverse_bits_in_bytes(uint64_t v) {
  v = (v >> 1 & 0x5555555555555555u) | (v & 0x5555555555555555u) << 1;
  v = (v >> 2 & 0x3333333333333333u) | (v & 0x3333333333333333u) << 2;
  return (v >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (v & 0x0F0F0F0F0F0F0F0Fu) << 4;
}

// Adds eight input bytes to an accumulator holding `avail` bits first one
// lowest; keeps the whole bytes that fit.
inline void top_up(const uint8_t* bytes, uint64_t& acc, unsigned& avail, uint32_t& next) {
  uint64_t v;
  std::memcpy(&v, bytes, 8);
  if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
  acc |= reverse_bits_in_bytes(v) << avail;
  unsigned whole = (63 - avail) >> 3;
  next += whole;
  avail += whole * 8;
}

// Input from a memory buffer: 0 past its end.
struct MemoryInput {
  const uint8_t* data;
  uint32_t size;
  static constexpr uint32_t kPositionMask = 0xFFFFFFFFu;
  uint8_t read_input(uint32_t position) const { return position < size ? data[position] : 0; }
  // The eight bytes at `position` at once, when they are all there.
  bool read_input8(uint32_t position, uint64_t& acc, unsigned& avail, uint32_t& next) const {
    if (position > size || size - position < 8) return false;
    top_up(data + position, acc, avail, next);
    return true;
  }
};

// Input from ROM through the bank mapping; positions wrap within 24 bits.
struct RomInput {
  Sdd1* sdd1;
  static constexpr uint32_t kPositionMask = 0xFFFFFF;
  uint8_t read_input(uint32_t position) const { return mapped_byte(sdd1, position); }
  // The eight bytes at `position` at once, when they lie in one window and
  // in ROM (and no read is to be reported).
  bool read_input8(uint32_t position, uint64_t& acc, unsigned& avail, uint32_t& next) const {
    uint32_t off = mmc_offset(sdd1, position);
    if ((position & 0xFFFFF) > 0xFFFF8 || !sdd1->rom || off > sdd1->rom_size || sdd1->rom_size - off < 8 ||
        debug_on())
      return false;
    top_up(sdd1->rom + off, acc, avail, next);
    return true;
  }
};

// A context packs its probability state (bits 0-7), that state's Golomb
// order (bits 8-10) and its likely bit value (bit 16). kContextStep gives,
// for a state and (end of run, unlikely symbol), the packed state after the
// bit, with bit 16 set where the likely value swaps (an unlikely symbol
// ending a run in state 0 or 1).
struct ContextStepTable {
  uint32_t v[33][4];
  constexpr ContextStepTable() : v() {
    for (unsigned s = 0; s < 33; ++s) {
      v[s][0] = v[s][1] = s | unsigned(kEvolution[s].order) << 8;
      unsigned m = kEvolution[s].next_mps, l = kEvolution[s].next_lps;
      v[s][2] = m | unsigned(kEvolution[m].order) << 8;
      v[s][3] = l | unsigned(kEvolution[l].order) << 8 | (s < 2 ? 0x10000u : 0u);
    }
  }
};
constexpr ContextStepTable kContextStep;

// A run of order g packs its likely symbols left (bits 0-7) and whether an
// unlikely one ends it (bit 8). kRunStart gives, for an order and the next
// 1 + g input bits, the run those bits start (bits 0-8) and the bits its
// codeword takes (bits 12-15): a 0 is 2^g likely symbols, a 1 and g bits an
// escape with the table's count.
struct RunStartTable {
  uint16_t v[8][256];
  constexpr RunStartTable() : v() {
    for (unsigned g = 0; g < 8; ++g)
      for (unsigned code = 0; code < (2u << g); ++code)
        v[g][code] = (code >> g) ? uint16_t(kRunCount.v[code] | 0x100 | (1 + g) << 12)
                                 : uint16_t((1u << g) | 1 << 12);
  }
};
constexpr RunStartTable kRunStart;


// The traced decoder, run when ZOVOROROVU_SDD1_DEBUG is set: it follows the
// documented steps one by one and prints them. The state of one
// decompression, on the stack. The header's two fields are
// template arguments so that the per-bit choices fold away. Input bits wait
// in a 64-bit accumulator, most significant first; a bit is decided without
// branches on the data (the codeword a new run would take is always looked
// at, then taken or not), because compressed data is by nature unpredictable
// to a branch predictor.
template <bool kDebug, unsigned kPlanes, unsigned kContextBits, class Input>
struct Sdd1Decoder {
  const Input& in;
  uint32_t start;
  uint32_t next_byte;      // input bytes moved into the accumulator so far
  uint64_t acc = 0;        // input bits, the next one in bit 63
  unsigned avail = 0;      // bits in the accumulator
  uint64_t consumed = 4;   // input bits used, the header nibble included
  uint16_t run_state[8] = {};
  uint32_t context[32] = {};
  uint16_t prev_bitplane_bits[8] = {};
  unsigned bit_number = 0;

  Sdd1Decoder(const Input& input, uint32_t first) : in(input), start(first), next_byte(0) {
    fill();
    acc <<= 4;  // the header nibble
    avail -= 4;
  }

  void fill() {
    while (avail <= 56) {
      acc |= uint64_t(in.read_input((start + next_byte++) & Input::kPositionMask)) << (56 - avail);
      avail += 8;
    }
  }

  // The context number from a bit plane's previous bits, per context-bits
  // mode: worked out rather than looked up, one load less on the chain from
  // one bit to the next.
  static constexpr unsigned context_of(unsigned h) {
    if (kContextBits == 0x00) return ((h & 0x1C0) >> 5) | (h & 1);
    if (kContextBits == 0x10) return ((h & 0x180) >> 5) | (h & 1);
    if (kContextBits == 0x20) return ((h & 0x0C0) >> 5) | (h & 1);
    return ((h & 0x180) >> 5) | (h & 3);
  }

  // One bit of bit plane `plane` whose previous bits are h.
  __attribute__((always_inline)) inline unsigned decode_bit(unsigned plane, uint16_t& h) {
    unsigned ctx = (plane & 1) << 4 | context_of(h);
    uint32_t c = context[ctx];
    unsigned g = (c >> 8) & 7;
    unsigned r = run_state[g];
    unsigned fetch = r == 0;
    unsigned w = unsigned(acc >> 48);
    unsigned start_run = kRunStart.v[g][w >> (15 - g)];
    if (kDebug) {
      std::fprintf(stderr,
                   "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", g,
                   r & 0xFF, r >> 8, fetch);
      if (fetch) {
        unsigned byte_ptr = unsigned((start + (consumed >> 3)) & Input::kPositionMask), bc = unsigned(consumed & 7);
        uint8_t byte0 = in.read_input(byte_ptr), byte1 = in.read_input((byte_ptr + 1) & Input::kPositionMask);
        std::fprintf(stderr,
                     "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                     byte_ptr, byte0, bc, g, unsigned(uint8_t(byte0 << bc)));
        unsigned codeword = w >> 8, m = start_run & 0xFF;
        if (w >> 15) {
          std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n",
                       byte0, byte1, bc + 1 + g, g, codeword);
          std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", g,
                       codeword, m, w >> (15 - g));
        } else {
          std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, bc + 1, g,
                       codeword);
          std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", g, codeword, m);
        }
      }
    }
    // Masks rather than branches: whether a run starts here is data.
    unsigned take = 0u - fetch;
    r ^= (r ^ (start_run & 0x1FF)) & take;
    unsigned used = (start_run >> 12) & take;
    acc <<= used;
    avail -= used;
    consumed += used;
    if (avail < 16) fill();
    if (kDebug) std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", g, r & 0xFF, r >> 8);

    // A run with no likely symbols left gives its unlikely one and ends;
    // otherwise it gives a likely one, and ends with its last.
    unsigned lps = r == 0x100;
    r = (r - 1) & (lps - 1);
    unsigned end_of_run = r == 0;
    run_state[g] = uint16_t(r);
    unsigned bit = ((c >> 16) & 1) ^ lps;
    if (kDebug) {
      std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", g, r & 0xFF, r >> 8, lps);
      std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", g, r & 0xFF, r >> 8,
                   lps, end_of_run);
      std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", ctx,
                   c & 0xFF, g, (c >> 16) & 1, lps, end_of_run);
      std::fprintf(stderr,
                   "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u "
                   "-> bit=%u\n",
                   kPlanes, kContextBits, bit_number & 0xFFFF, plane, ctx, bit);
    }
    context[ctx] = (c & 0x10000) ^ kContextStep.v[c & 0xFF][end_of_run * 2 + lps];
    h = uint16_t(h << 1 | bit);
    ++bit_number;
    return bit;
  }

  // Produces `length` bytes (1 to 65,536); returns the input address where
  // reading stopped.
  uint32_t run(uint8_t* out, uint32_t length) {
    if (kPlanes == 0xC0) {
      // The bit plane is the bit's place in its byte, least significant first.
      for (uint32_t i = 0; i < length; ++i) {
        unsigned byte = 0;
        for (unsigned b = 0; b < 8; ++b) byte |= decode_bit(b, prev_bitplane_bits[b]) << b;
        out[i] = uint8_t(byte);
      }
    } else {
      // Pairs of bytes interleaved most significant bit first, the first
      // byte's bits on an even plane and the second's on the next; the
      // planes move on every 128 bits (8 pairs) in the 4- and 8-plane modes.
      // A last odd byte still decodes its whole pair.
      unsigned plane = kPlanes == 0x00 ? 1 : kPlanes == 0x40 ? 7 : 3;
      for (uint32_t i = 0; i < length; i += 2) {
        plane ^= 1;
        if (!(bit_number & 0x7F)) {
          if (kPlanes == 0x40) plane = (plane + 2) & 7;
          if (kPlanes == 0x80) plane ^= 2;
        }
        uint16_t ha = prev_bitplane_bits[plane], hb = prev_bitplane_bits[plane ^ 1];
        unsigned first = 0, second = 0;
        for (unsigned b = 0; b < 8; ++b) {
          first = first << 1 | decode_bit(plane, ha);
          second = second << 1 | decode_bit(plane ^ 1, hb);
        }
        prev_bitplane_bits[plane] = ha;
        prev_bitplane_bits[plane ^ 1] = hb;
        plane ^= 1;
        out[i] = uint8_t(first);
        if (i + 1 < length) out[i + 1] = uint8_t(second);
      }
    }
    return uint32_t((start + (consumed >> 3)) & Input::kPositionMask);
  }
};

template <bool kDebug, unsigned kPlanes, class Input>
uint32_t decode_planes(const Input& in, uint32_t start, uint8_t* out, uint32_t length, unsigned context_bits) {
  switch (context_bits) {
    case 0x00: return Sdd1Decoder<kDebug, kPlanes, 0x00, Input>(in, start).run(out, length);
    case 0x10: return Sdd1Decoder<kDebug, kPlanes, 0x10, Input>(in, start).run(out, length);
    case 0x20: return Sdd1Decoder<kDebug, kPlanes, 0x20, Input>(in, start).run(out, length);
    default: return Sdd1Decoder<kDebug, kPlanes, 0x30, Input>(in, start).run(out, length);
  }
}

template <bool kDebug, class Input>
uint32_t decode_header(const Input& in, uint32_t start, uint8_t* out, uint32_t length, uint8_t header) {
  switch (header & 0xC0) {
    case 0x00: return decode_planes<kDebug, 0x00>(in, start, out, length, header & 0x30);
    case 0x40: return decode_planes<kDebug, 0x40>(in, start, out, length, header & 0x30);
    case 0x80: return decode_planes<kDebug, 0x80>(in, start, out, length, header & 0x30);
    default: return decode_planes<kDebug, 0xC0>(in, start, out, length, header & 0x30);
  }
}

// --- The decoder proper ------------------------------------------------------
//
// It gives the traced decoder's bytes in a few dozen instructions per bit,
// most of them table look-ups and conditional moves, none a branch on the
// data (compressed data is by nature unpredictable to a branch predictor):
// - a context is one byte: its probability state as Golomb order (bits 0-2)
//   and rank among that order's states (bits 3-5), and its likely value
//   (bit 6);
// - a Golomb order's run is one byte of `runs`: bits 0-6 the symbols left in
//   it (0: none, a new run starts at the next use), bit 7 whether the last of
//   them is the unlikely one; an unlikely symbol leaves exactly 0x80;
// - input bits wait first one lowest, under a marking 1, so a codeword's
//   bits are the accumulator's low bits and its length a right shift.
struct FastTables {
  uint8_t code_of[33];   // state -> order | rank << 3
  uint8_t state_of[64];  // and back
  // Order << 8 | next eight input bits -> the run a codeword there starts,
  // after its first symbol: a 0 is 2^g likely symbols; a 1 and g bits
  // (first one lowest, inverted) that many likely symbols, then an unlikely
  // one. `run_at` holds it at the order's byte of `runs`.
  uint8_t run[256 * 8];
  uint64_t run_at[256 * 8];
  // Per order, 1 at its byte of `runs`, and every other byte.
  uint64_t one[8], others[8];
  // Context byte -> the context byte after a run ends in a likely symbol,
  // and in an unlikely one.
  uint8_t on_likely[128], on_unlikely[128];
  constexpr FastTables()
      : code_of(), state_of(), run(), run_at(), one(), others(), on_likely(), on_unlikely() {
    unsigned count[8] = {};
    for (unsigned s = 0; s < 33; ++s) {
      unsigned g = kEvolution[s].order;
      code_of[s] = uint8_t(g | count[g] << 3);
      state_of[code_of[s]] = uint8_t(s);
      ++count[g];
    }
    for (unsigned g = 0; g < 8; ++g) {
      one[g] = uint64_t(1) << 8 * g;
      others[g] = ~(uint64_t(0xFF) << 8 * g);
      unsigned mask = (1u << g) - 1;
      for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned r = (bits & 1) ? 0x80 | ((~bits >> 1) & mask) : mask;
        run[g << 8 | bits] = uint8_t(r);
        run_at[g << 8 | bits] = uint64_t(r) << 8 * g;
      }
    }
    for (unsigned c = 0; c < 128; ++c) {
      unsigned code = c & 0x3F, likely = c >> 6;
      if ((code >> 3) >= count[code & 7]) continue;
      unsigned s = state_of[code];
      on_likely[c] = uint8_t(code_of[kEvolution[s].next_mps] | likely << 6);
      on_unlikely[c] = uint8_t(code_of[kEvolution[s].next_lps] | (s < 2 ? likely ^ 1 : likely) << 6);
    }
  }
};
constexpr FastTables kFast;
// A 1 at once with order 0, 128 likely symbols, "111" and "100" with
// order 2; state 0 after an unlikely symbol is state 25 (order 0, rank 5)
// with the likely value swapped.
static_assert(kFast.run[0 << 8 | 0x01] == 0x80 && kFast.run[7 << 8 | 0x00] == 0x7F &&
              kFast.run[2 << 8 | 0x07] == 0x80 && kFast.run[2 << 8 | 0x01] == 0x83 &&
              kFast.on_unlikely[0] == (5 << 3 | 1 << 6) && kFast.on_likely[0] == kFast.code_of[25]);

// Steps of a bit as conditional moves (the compiler would branch).

// The input after a codeword there: a shifted by 1 + g (`after_escape`)
// when the codeword starts with a 1, else by 1.
__attribute__((always_inline)) inline uint64_t after_codeword(uint64_t a, uint64_t after_escape) {
#if defined(__x86_64__)
  uint64_t v = a >> 1;
  asm("test $1, %b1\n\tcmovnz %2, %0" : "+&r"(v) : "q"(a), "r"(after_escape) : "cc");
  return v;
#else
  return (a & 1) ? after_escape : a >> 1;
#endif
}

// One use of an order's run byte b: its byte after the symbol (b less one,
// or with none left the new run's, `fetched`), `runs` becoming `counted` or
// `fresh` to match, and the input `acc` moving on to `after` the new run's
// codeword where there is one.
__attribute__((always_inline)) inline unsigned run_step(unsigned b, unsigned fetched, uint64_t after,
                                                        uint64_t& runs, uint64_t counted, uint64_t fresh,
                                                        uint64_t& acc) {
#if defined(__x86_64__)
  unsigned v;
  asm("lea -1(%q3), %0\n\ttest $0x7f, %b3\n\tcmovz %4, %0\n\tcmovz %5, %1\n\tcmovz %6, %2"
      : "=&r"(v), "+r"(acc), "+r"(counted)
      : "q"(b), "r"(fetched), "r"(after), "r"(fresh)
      : "cc");
  runs = counted;
  return v;
#else
  bool fetch = !(b & 0x7F);
  if (fetch) acc = after;
  runs = fetch ? fresh : counted;
  return fetch ? fetched : b - 1;
#endif
}

// The context byte c after a symbol that left its run byte r: unchanged
// inside a run, else `on_likely` or `on_unlikely`; and whether the symbol
// was the unlikely one.
__attribute__((always_inline)) inline unsigned context_step(unsigned c, unsigned r, unsigned on_likely,
                                                            unsigned on_unlikely, unsigned& unlikely) {
#if defined(__x86_64__)
  unsigned u;
  asm("xor %1, %1\n\tcmpb $0x80, %b3\n\tcmove %4, %0\n\tsete %b1\n\ttest $0x7f, %b3\n\tcmovnz %2, %0"
      : "+&r"(on_likely), "=&q"(u)
      : "r"(c), "q"(r), "r"(on_unlikely)
      : "cc");
  unlikely = u;
  return on_likely;
#else
  unlikely = uint8_t(r) == 0x80;
  return (r & 0x7F) ? c : unlikely ? on_unlikely : on_likely;
#endif
}

// `equal` where a and b are the same number, else `other`.
__attribute__((always_inline)) inline unsigned pick_if_equal(unsigned a, unsigned b, unsigned equal,
                                                             unsigned other) {
#if defined(__x86_64__)
  asm("cmp %1, %2\n\tcmove %3, %0" : "+&r"(other) : "r"(a), "r"(b), "r"(equal) : "cc");
  return other;
#else
  return a == b ? equal : other;
#endif
}

// The context after a bit that left the history h: `ahead_zero` or
// `ahead_one` by the bit, or `written` where the history's context, at
// `at_next`, is the one just written, at `at`.
__attribute__((always_inline)) inline unsigned pick_ahead(unsigned h, unsigned ahead_zero, unsigned ahead_one,
                                                          unsigned at, unsigned at_next, unsigned written) {
#if defined(__x86_64__)
  asm("test $1, %b1\n\tcmovnz %2, %0\n\tcmp %3, %4\n\tcmove %5, %0"
      : "+&r"(ahead_zero)
      : "q"(h), "r"(ahead_one), "r"(at), "r"(at_next), "r"(written)
      : "cc");
  return ahead_zero;
#else
  return at == at_next ? written : (h & 1) ? ahead_one : ahead_zero;
#endif
}

// Produces `length` bytes (1 to 65,536); returns the input address where
// reading stopped.
template <unsigned kPlanes, unsigned kContextBits, class Input>
uint32_t decode_block(const Input& in, uint32_t start, uint8_t* out, uint32_t length) {
  uint64_t acc = 1;
  uint32_t next_byte = 0;  // input bytes moved into the accumulator so far
  uint64_t runs = 0;
  // The bits of a plane's previous bits that number its context: the last
  // one or two, and two or three of the seventh to ninth back. A context
  // is found by them left in place, each half (even planes, odd planes)
  // an array that big.
  constexpr unsigned kContextMask = kContextBits == 0x00   ? 0x1C1
                                    : kContextBits == 0x10 ? 0x181
                                    : kContextBits == 0x20 ? 0x0C1
                                                           : 0x183;
  uint8_t contexts[2][kContextMask + 1] = {};
  // At least 56 bits waiting.
  auto fill = [&](uint64_t acc) __attribute__((noinline)) {
    unsigned avail = 63 - unsigned(__builtin_clzll(acc));
    acc ^= uint64_t(1) << avail;
    if (!in.read_input8((start + next_byte) & Input::kPositionMask, acc, avail, next_byte)) {
      while (avail < 56) {
        uint8_t byte = in.read_input((start + next_byte++) & Input::kPositionMask);
        acc |= reverse_bits_in_bytes(byte) << avail;
        avail += 8;
      }
    }
    return (acc & ((uint64_t(1) << avail) - 1)) | uint64_t(1) << avail;
  };
  acc = fill(acc) >> 4;  // the header nibble

  // One bit of a plane whose previous bits are h and whose context byte is
  // c: adds the bit to h, gives the context's byte after it.
  auto step = [&](unsigned& h, unsigned c) __attribute__((always_inline)) {
    unsigned g = c & 7;
    unsigned at = g << 8 | (unsigned(acc) & 0xFF);
    unsigned r = run_step(unsigned(runs >> (g * 8)), kFast.run[at], after_codeword(acc, acc >> (g + 1)), runs,
                          runs - kFast.one[g], (runs & kFast.others[g]) | kFast.run_at[at], acc);
    unsigned unlikely;
    unsigned next = context_step(c, r, kFast.on_likely[c], kFast.on_unlikely[c], unlikely);
    h = h * 2 + ((c >> 6) ^ unlikely);
    if (__builtin_expect(acc < 256, 0)) acc = fill(acc);
    return next;
  };
  // The context the next bit of the same half will use is read before this
  // bit's is written back, and taken from this bit where both are the same:
  // the next bit does not wait for the write to reach memory and be read
  // again.

  if (kPlanes == 0xC0) {
    // The bit plane is the bit's place in its byte, least significant first;
    // after plane p, its half's next bit is plane p + 2's.
    unsigned h[8] = {}, c_even = 0, c_odd = 0;
    auto bit = [&](unsigned half, unsigned& h, unsigned& c, unsigned next_h) __attribute__((always_inline)) {
      unsigned at = h & kContextMask, at_next = next_h & kContextMask;
      unsigned ahead = contexts[half][at_next];
      unsigned next = step(h, c);
      contexts[half][at] = uint8_t(next);
      c = pick_if_equal(at, at_next, next, ahead);
    };
    for (uint32_t i = 0; i < length; ++i) {
      bit(0, h[0], c_even, h[2]);
      bit(1, h[1], c_odd, h[3]);
      bit(0, h[2], c_even, h[4]);
      bit(1, h[3], c_odd, h[5]);
      bit(0, h[4], c_even, h[6]);
      bit(1, h[5], c_odd, h[7]);
      bit(0, h[6], c_even, h[0]);
      bit(1, h[7], c_odd, h[1]);
      out[i] = uint8_t((h[0] & 1) | (h[1] & 1) << 1 | (h[2] & 1) << 2 | (h[3] & 1) << 3 | (h[4] & 1) << 4 |
                       (h[5] & 1) << 5 | (h[6] & 1) << 6 | (h[7] & 1) << 7);
    }
  } else {
    // Pairs of bytes interleaved most significant bit first, the first
    // byte's bits on an even plane and the second's on the next; the planes
    // move on every 8 pairs in the 4- and 8-plane modes. A last odd byte
    // still decodes its whole pair. A plane's next bit is its half's next:
    // both contexts its history may lead to are read ahead.
    auto bit = [&](unsigned half, unsigned& h, unsigned& c) __attribute__((always_inline)) {
      unsigned at = h & kContextMask, at_zero = (h * 2) & kContextMask;
      unsigned ahead_zero = contexts[half][at_zero], ahead_one = contexts[half][at_zero | 1];
      unsigned next = step(h, c);
      contexts[half][at] = uint8_t(next);
      c = pick_ahead(h, ahead_zero, ahead_one, at, h & kContextMask, next);
    };
    uint16_t history[8] = {};
    unsigned plane = kPlanes == 0x00 ? 1 : kPlanes == 0x40 ? 7 : 3;
    unsigned ca = 0, cb = 0;
    for (uint32_t i = 0; i < length; i += 2) {
      plane ^= 1;
      if (!(i & 0xF)) {
        if (kPlanes == 0x40) plane = (plane + 2) & 7;
        if (kPlanes == 0x80) plane ^= 2;
      }
      unsigned ha = history[plane], hb = history[plane ^ 1];
      if (kPlanes != 0x00 && !(i & 0xF)) {
        ca = contexts[0][ha & kContextMask];
        cb = contexts[1][hb & kContextMask];
      }
#pragma GCC unroll 8
      for (unsigned b = 0; b < 8; ++b) {
        bit(0, ha, ca);
        bit(1, hb, cb);
      }
      history[plane] = uint16_t(ha);
      history[plane ^ 1] = uint16_t(hb);
      plane ^= 1;
      out[i] = uint8_t(ha);
      if (i + 1 < length) out[i + 1] = uint8_t(hb);
    }
  }
  unsigned avail = 63 - unsigned(__builtin_clzll(acc));
  return uint32_t((start + ((uint64_t(next_byte) * 8 - avail) >> 3)) & Input::kPositionMask);
}

template <unsigned kPlanes, class Input>
uint32_t decode_block_planes(const Input& in, uint32_t start, uint8_t* out, uint32_t length, unsigned context_bits) {
  switch (context_bits) {
    case 0x00: return decode_block<kPlanes, 0x00>(in, start, out, length);
    case 0x10: return decode_block<kPlanes, 0x10>(in, start, out, length);
    case 0x20: return decode_block<kPlanes, 0x20>(in, start, out, length);
    default: return decode_block<kPlanes, 0x30>(in, start, out, length);
  }
}

template <class Input>
uint32_t decode_block_header(const Input& in, uint32_t start, uint8_t* out, uint32_t length, uint8_t header) {
  switch (header & 0xC0) {
    case 0x00: return decode_block_planes<0x00>(in, start, out, length, header & 0x30);
    case 0x40: return decode_block_planes<0x40>(in, start, out, length, header & 0x30);
    case 0x80: return decode_block_planes<0x80>(in, start, out, length, header & 0x30);
    default: return decode_block_planes<0xC0>(in, start, out, length, header & 0x30);
  }
}

// Decodes one block from `start`; returns where the decoder stopped reading.
template <class Input>
uint32_t run_decoder(const Input& in, uint32_t start, uint8_t* out, uint32_t length) {
  uint8_t header = in.read_input(start);
  return debug_on() ? decode_header<true>(in, start, out, length, header)
                    : decode_block_header(in, start, out, length, header);
}

uint32_t decode_memory(const uint8_t* input, size_t input_size, uint8_t* out, uint32_t length) {
  MemoryInput in{input, input ? uint32_t(input_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : input_size) : 0};
  return run_decoder(in, 0, out, length);
}

uint32_t decode_rom(Sdd1* s, uint32_t source, uint8_t* out, uint32_t length) {
  return run_decoder(RomInput{s}, source & 0xFFFFFF, out, length);
}

void release(uint8_t*& buffer, uint32_t& size, uint32_t& pos) {
  std::free(buffer);
  buffer = nullptr;
  size = pos = 0;
}

void release_all(Sdd1* s) {
  for (Sdd1DmaChannel& c : s->dma_channel) release(c.buffer, c.buffer_size, c.buffer_pos);
  for (Sdd1CpuStream& c : s->cpu_stream) release(c.buffer, c.buffer_size, c.buffer_pos);
}

uint32_t request_length(uint32_t length, uint32_t capacity) {
  uint32_t n = length < capacity ? length : capacity;
  return n > 65535 ? 65535 : n;
}

}  // namespace

// --- Record --------------------------------------------------------------------

Sdd1* sdd1_create(const uint8_t* rom, uint32_t rom_size) {
  Sdd1* s = static_cast<Sdd1*>(std::calloc(1, sizeof(Sdd1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  return s;
}

void sdd1_destroy(Sdd1* s) {
  if (!s) return;
  release_all(s);
  std::free(s);
}

void sdd1_reset(Sdd1* s) {
  if (!s) return;
  release_all(s);
  s->reg_4800 = s->reg_4801 = 0;
  for (int i = 0; i < 4; ++i) s->mmc_bank[i] = uint8_t(i);
  std::memset(s->dma_channel, 0, sizeof s->dma_channel);
  std::memset(s->cpu_stream, 0, sizeof s->cpu_stream);
}

void sdd1_sync() {}

void sdd1_saveload(Sdd1* s, StateStream* stream) {
  if (!s || !stream) return;
  uint8_t block[kSdd1SnapshotBytes];
  block[0] = s->reg_4800;
  block[1] = s->reg_4801;
  std::memcpy(block + 2, s->mmc_bank, 4);
  for (int ch = 0; ch < 8; ++ch) {
    const Sdd1DmaChannel& c = s->dma_channel[ch];
    uint8_t* p = block + 6 + ch * kSdd1ChannelSnapshotBytes;
    p[0] = c.active;
    state_put_u32(p + 1, c.source);
    state_put_u32(p + 5, c.stream_pos);
    state_put_u32(p + 9, c.remaining);
    p[13] = c.ready;
  }
  if (!RtlStateTransferBlock(stream, block, sizeof block)) return;
  bool valid = true;
  for (int i = 0; i < 4; ++i) valid = valid && !(block[2 + i] & ~0x8F);
  for (int ch = 0; ch < 8; ++ch) {
    const uint8_t* p = block + 6 + ch * kSdd1ChannelSnapshotBytes;
    valid = valid && p[0] <= 1 && p[13] <= 1 && state_get_u32(p + 1) <= 0xFFFFFF &&
            state_get_u32(p + 5) <= 0xFFFFFF && state_get_u32(p + 9) <= 65536;
  }
  if (!RtlStateAccept(stream, valid)) return;
  // Every buffer was decoded for the state before the load: none is served
  // again. A channel caught mid-transfer decodes its block afresh (the block
  // does not say how far it had got); the streams re-arm from the registers.
  release_all(s);
  s->reg_4800 = block[0];
  s->reg_4801 = block[1];
  std::memcpy(s->mmc_bank, block + 2, 4);
  for (int ch = 0; ch < 8; ++ch) {
    const uint8_t* p = block + 6 + ch * kSdd1ChannelSnapshotBytes;
    Sdd1DmaChannel& c = s->dma_channel[ch];
    c.active = p[0];
    c.source = state_get_u32(p + 1);
    c.stream_pos = state_get_u32(p + 5);
    c.remaining = state_get_u32(p + 9);
    c.ready = p[13];
    s->cpu_stream[ch].armed = uint8_t((s->reg_4800 & s->reg_4801) >> ch & 1);
  }
}

// --- Registers -------------------------------------------------------------------

uint8_t sdd1_read(Sdd1* s, uint16_t address) {
  if (!s || (address & 8)) return 0;
  switch (address & 0xF) {
    case 0: return s->reg_4800;
    case 1: return s->reg_4801;
    case 4: case 5: case 6: case 7: return s->mmc_bank[address & 3];
    default: return 0;
  }
}

void sdd1_write(Sdd1* s, uint16_t address, uint8_t value) {
  if (!s || (address & 8)) return;
  unsigned reg = address & 0xF;
  if (reg <= 1 && debug_on() && s_write_prints < 30) {
    ++s_write_prints;
    std::fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", int(reg), value, address);
  }
  switch (reg) {
    case 0:
      s->reg_4800 = value;
      break;
    case 1:
      s->reg_4801 = value;
      for (int ch = 0; ch < 8; ++ch) {
        Sdd1CpuStream& c = s->cpu_stream[ch];
        if ((s->reg_4800 & s->reg_4801) >> ch & 1) {
          c.armed = 1;
        } else if (c.armed) {
          c.armed = 0;
          release(c.buffer, c.buffer_size, c.buffer_pos);
        }
      }
      break;
    case 4: case 5: case 6: case 7:
      s->mmc_bank[reg & 3] = value & 0x8F;
      break;
    default:
      break;
  }
}

void sdd1_dma_channel_write(Sdd1* s, uint16_t address, uint8_t value) {
  if (!s || address < 0x4300 || address > 0x437F) return;
  unsigned reg = address & 0xF;
  if (reg < 2 || reg > 6) return;
  int ch = (address >> 4) & 7;
  if (debug_on() && s_ch_prints < 30) {
    ++s_ch_prints;
    std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", ch, address, value);
  }
  Sdd1CpuStream& c = s->cpu_stream[ch];
  switch (reg) {
    case 2: c.source = (c.source & 0xFFFF00) | value; break;
    case 3: c.source = (c.source & 0xFF00FF) | uint32_t(value) << 8; break;
    case 4: c.source = (c.source & 0x00FFFF) | uint32_t(value) << 16; break;
    case 5: c.count = uint16_t((c.count & 0xFF00) | value); break;
    default: c.count = uint16_t((c.count & 0x00FF) | value << 8); break;
  }
}

// --- DMA -------------------------------------------------------------------------

void sdd1_dma_init(Sdd1* s, int channel, uint32_t source, uint16_t size) {
  if (!s || channel < 0 || channel > 7) return;
  if (!((s->reg_4800 & s->reg_4801) >> channel & 1) || !s->rom || !s->rom_size) return;
  Sdd1DmaChannel& c = s->dma_channel[channel];
  release(c.buffer, c.buffer_size, c.buffer_pos);
  c.ready = 0;
  c.active = 1;
  c.source = c.stream_pos = source & 0xFFFFFF;
  c.remaining = size ? size : 65536;
}

bool sdd1_dma_active(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return false;
  return s->dma_channel[channel].active && s->dma_channel[channel].remaining;
}

// Decodes a channel's block at the first byte of its transfer; false when
// the buffer cannot be had (the channel then ends). Kept out of the per-byte
// path so that path stays a few instructions.
__attribute__((noinline)) static bool start_transfer(Sdd1* s, int channel) {
  Sdd1DmaChannel& c = s->dma_channel[channel];
  // A ready channel without a buffer was loaded mid-transfer: its block is
  // decoded again from the start, where it stopped reading stays as saved.
  uint32_t n = c.remaining < 65536 ? c.remaining : 65536;
  release(c.buffer, c.buffer_size, c.buffer_pos);
  c.buffer = static_cast<uint8_t*>(std::calloc(n, 1));
  if (!c.buffer) {
    c.active = 0;
    s->reg_4801 &= uint8_t(~(1u << channel));
    return false;
  }
  c.buffer_size = n;
  uint32_t end = decode_rom(s, c.ready ? c.source : c.stream_pos, c.buffer, n);
  if (!c.ready) c.stream_pos = end;
  c.ready = 1;
  if (debug_on() && s_decomp_prints < 10) {
    ++s_decomp_prints;
    std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, c.source,
                 c.remaining, n);
    print_first16(c.buffer, n);
  }
  return true;
}

uint8_t sdd1_dma_get_byte(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return 0;
  Sdd1DmaChannel& c = s->dma_channel[channel];
  if (!c.active || !c.remaining) return 0;
  if ((!c.ready || !c.buffer) && !start_transfer(s, channel)) return 0;
  uint8_t byte = c.buffer_pos < c.buffer_size ? c.buffer[c.buffer_pos++] : 0;
  if (--c.remaining == 0) {
    c.active = 0;
    s->reg_4801 &= uint8_t(~(1u << channel));
  }
  return byte;
}

uint32_t sdd1_dma_take(Sdd1* s, int channel, uint32_t max, const uint8_t** bytes) {
  if (!s || channel < 0 || channel > 7 || !bytes || !max) return 0;
  Sdd1DmaChannel& c = s->dma_channel[channel];
  if (!c.active || !c.remaining) return 0;
  if ((!c.ready || !c.buffer) && !start_transfer(s, channel)) return 0;
  uint32_t n = c.buffer_size - c.buffer_pos;
  if (n > c.remaining) n = c.remaining;
  if (n > max) n = max;
  if (!n) return 0;
  *bytes = c.buffer + c.buffer_pos;
  c.buffer_pos += n;
  c.remaining -= n;
  if (c.remaining == 0) {
    c.active = 0;
    s->reg_4801 &= uint8_t(~(1u << channel));
  }
  return n;
}

uint32_t sdd1_dma_src_addr(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return 0;
  return s->dma_channel[channel].source;
}

// --- CPU reads -------------------------------------------------------------------

bool sdd1_cpu_read(Sdd1* s, uint32_t address, uint8_t* out) {
  if (!s) return false;
  address &= 0xFFFFFF;
  uint8_t en = s->reg_4800 & s->reg_4801;
  if (debug_on() && s_cpu_read_prints < 20) {
    ++s_cpu_read_prints;
    std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address, en, s->reg_4800,
                 s->reg_4801);
  }
  for (int ch = 0; ch < 8; ++ch) {
    Sdd1CpuStream& c = s->cpu_stream[ch];
    if (!(en >> ch & 1) || c.source != address) continue;
    if (!c.buffer) {
      uint32_t n = c.count ? c.count : 65536;
      c.buffer = static_cast<uint8_t*>(std::calloc(n, 1));
      if (!c.buffer) return false;
      c.buffer_size = n;
      c.buffer_pos = 0;
      decode_rom(s, address, c.buffer, n);
      if (debug_on() && s_cpu_decomp_prints < 10) {
        ++s_cpu_decomp_prints;
        std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", ch, address, n);
        print_first16(c.buffer, n);
      }
    }
    if (c.buffer_pos >= c.buffer_size) return false;
    uint8_t byte = c.buffer[c.buffer_pos++];
    if (c.buffer_pos >= c.buffer_size) {
      release(c.buffer, c.buffer_size, c.buffer_pos);
      c.armed = 0;
      s->reg_4801 &= uint8_t(~(1u << ch));
    }
    if (out) *out = byte;
    return true;
  }
  return false;
}

// --- Mapping -------------------------------------------------------------------

uint8_t sdd1_mmc_read(Sdd1* s, uint32_t address) { return s ? mapped_byte(s, address & 0xFFFFFF) : 0; }

uint32_t sdd1_mmc_offset(Sdd1* s, uint32_t address) {
  if (!s) return 0xFFFFFFFFu;
  address &= 0xFFFFFF;
  uint32_t off = mmc_offset(s, address);
  if (mmc_map_on()) {
    uint32_t a = address;
    if ((a >= 0xC20000 && a <= 0xC20FFF) || (a >= 0xC2D000 && a <= 0xC2DFFF) || (a >= 0xCA6000 && a <= 0xCA6FFF))
      std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", a, off, s->mmc_bank[0],
                   s->mmc_bank[1], s->mmc_bank[2], s->mmc_bank[3]);
  }
  return (s->rom && off < s->rom_size) ? off : 0xFFFFFFFFu;
}

uint32_t sdd1_lorom_window_offset(Sdd1* s, uint8_t bank, uint16_t address) {
  if (!s || !(address & 0x8000) || (bank & 0x40)) return 0xFFFFFFFFu;
  uint32_t number = bank & 0x7F;
  bool upper_half = (bank & 0x7F) >= 0x20;
  uint8_t flag_reg = bank >= 0x80 ? s->mmc_bank[3] : s->mmc_bank[1];
  if (upper_half && (flag_reg & 0x80)) number = bank & 0x1F;
  uint32_t off = number * 0x8000 + (address & 0x7FFF);
  return (s->rom && off < s->rom_size) ? off : 0xFFFFFFFFu;
}

// --- Direct decompression ------------------------------------------------------

void sdd1_decompress(uint8_t* output, const uint8_t* input, size_t input_size, uint16_t length) {
  if (!output) return;
  uint32_t n = length ? length : 65536;
  decode_memory(input, input_size, output, n);
  if (debug_on() && s_test_prints < 10) {
    ++s_test_prints;
    std::fprintf(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", int(n));
    print_first16(output, n);
  }
}

uint32_t sdd1_decompress_to_buf(Sdd1* s, uint32_t source, uint32_t capacity, uint8_t* output, uint32_t length) {
  if (!s || !output || !capacity || !length || !s->rom || !s->rom_size) return 0;
  uint32_t n = request_length(length, capacity);
  decode_rom(s, source, output, n);
  return n;
}

uint32_t sdd1_test_decompress(Sdd1* s, uint32_t source, uint32_t capacity, uint8_t* output, uint32_t length) {
  if (!s || !output || !capacity || !length || !s->rom || !s->rom_size) return 0;
  uint32_t offset = sdd1_mmc_offset(s, source);
  if (offset == 0xFFFFFFFFu) return 0;
  uint32_t n = request_length(length, capacity);
  std::vector<uint8_t> window(size_t(n) + 256, 0);
  for (size_t i = 0; i < window.size() && offset + i < s->rom_size; ++i) window[i] = s->rom[offset + i];
  decode_memory(window.data(), window.size(), output, n);
  return n;
}
