// The DSP-1's commands computed directly in its fixed-point arithmetic, and a
// host port that serves them with the latencies the firmware needs. A
// command outside the known set stops the emulation for good.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "machine/dsp1.h"

namespace {

// A command moves from idle to input to output and back to idle, and one without inputs or results
// skips those phases. No host access leaves the stopped phase, which takes dsp1_hle_port_reset. It
// must stay the largest value because dsp1_hle_state_valid compares against it.
constexpr uint8_t kPhaseIdle = 0, kPhaseInput = 1, kPhaseOutput = 2, kPhaseStopped = 3;
constexpr uint32_t kAccessCycles = 6;
constexpr uint32_t kRasterLineLatency = 121;

// Keeps the low 16 bits, so sums and products wrap as in a 16-bit register instead of saturating:
// 0x8000 becomes -32768.
inline int16_t s16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// x·y: the Q15 product.
inline int16_t mul(int16_t x, int16_t y) { return s16((int32_t(x) * int32_t(y)) >> 15); }

// A value split so that value = mant * 2^-shift, where shift is the number of left shifts already
// applied.
struct Norm {
  int16_t mant;
  int16_t shift;
};

// Counts the left shifts that bring the highest set bit among bits 14 to 0 up to bit 14. For w = 3
// the bit is 1 and the count 13; with none set it is 15.
inline int16_t norm_shift16(uint16_t w) {
  for (int bit = 14; bit >= 0; --bit)
    if (w & (1u << bit)) return int16_t(14 - bit);
  return 15;
}

inline Norm normalise16(int16_t v) {
  // Negative values are complemented so that their leading ones count as sign bits. Thus 3 becomes
  // {0x6000, 13}, 0 becomes {0, 15} and -1 becomes {-32768, 15}.
  uint16_t w = uint16_t(v < 0 ? ~v : v);
  int16_t sh = norm_shift16(w);
  return {s16(int32_t(uint16_t(v)) << sh), sh};
}

// A 32-bit product by its high part (P >> 15); the complement follows bit 30.
inline Norm normalise_product(int64_t p) {
  int16_t hi = s16(p >> 15);
  uint16_t w = (p & (int64_t(1) << 30)) ? uint16_t(~uint16_t(hi)) : uint16_t(hi);
  int16_t sh = norm_shift16(w);
  return {s16(int32_t(uint16_t(hi)) << sh), sh};
}

// Computes m * 2^x for an already normalised mantissa, which is why a positive exponent goes
// straight to the limit of its sign. Negative exponents shift right and round towards minus
// infinity: 0x4000 with x = -2 gives 0x1000.
inline int16_t denormalise(int32_t m, int32_t x) {
  if (x > 0) return m > 0 ? 0x7FFF : m < 0 ? -0x7FFF : 0;
  if (x == 0) return s16(m);
  if (x < -15) return 0;
  return s16(m >> -x);
}

// The angle is 16 bits wide with 65536 to the full turn, and the casts wrap anything beyond. The
// clamp matters at 0x4000, where the sine is 32768 and has to become 32767.
inline int32_t sine_table(int32_t angle) {
  double v = std::trunc(32768.0 * std::sin(double(int16_t(uint16_t(angle))) * M_PI / 32768.0));
  if (v < -32768) v = -32768;
  if (v > 32767) v = 32767;
  return int32_t(v);
}

// Turns the low byte of an angle into radians in Q15, as 102944 / 32768 is pi. For 0x80 it gives
// 402.
inline int32_t fraction(int32_t a) { return ((a & 0xFF) * 102944) >> 15; }

// Normalises a 32-bit difference from the ground point for project: the
// first set bit from bit 28 down decides the shift.
inline Norm normalise_difference(int64_t d) {
  // The exclusive or with the sign complements negative values, so one search for the leading bit
  // serves both signs.
  int64_t w = d ^ (d >> 63);
  for (int e = 1; e <= 29; ++e) {
    if (w & (int64_t(1) << (29 - e))) {
      int16_t m = s16((d * (int64_t(1) << e)) >> 15);
      if (e == 4) m = int16_t(m & ~0xF);
      return {m, int16_t(e - 1)};
    }
  }
  // Within project's range, only 0 and -1 get here, giving the mantissas 0 and -32768.
  return {s16((d * (int64_t(1) << 30)) >> 15), 29};
}

// Here value = mant * 2^-exp with a signed exponent, so exponent 0 means that the mantissa is the
// value itself. For p = 0x100, normalise_depth gives 0x4000 with exponent 6.
struct Exp {
  int16_t mant;
  int16_t exp;
};

inline Exp normalise_depth(int64_t p) {
  int64_t w = p ^ (p >> 63);
  if (w & (int64_t(1) << 29)) return {s16(p >> 15), -15};
  for (int i = 1; i <= 29; ++i) {
    if (w & (int64_t(1) << (29 - i))) {
      int16_t m = s16((p * (int64_t(1) << i)) >> 15);
      if (i == 4) m = int16_t(m & ~0xF);
      return {m, int16_t(i - 15)};
    }
  }
  return {s16((p * (int64_t(1) << 30)) >> 15), 15};
}

// Integer square root rounded down, worked out two bits of v at a time. For 10, bit starts at 4, r
// goes from 4 to 3 and 3 is returned.
uint64_t isqrt(uint64_t v) {
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// Normalises the sum of squares by an even shift, takes the root of the top part and undoes half
// the shift. (300, 400, 0) sums to 250000, shifts by 12 to G = 31250, interpolates to 31998 and
// returns 31998 >> 6 = 499. On false *out is not written and the command fails.
bool distance(int16_t x, int16_t y, int16_t z, uint16_t* out) {
  int64_t big = int64_t(x) * x + int64_t(y) * y + int64_t(z) * z;
  int32_t r = int32_t(uint32_t(uint64_t(big)));
  if (r == 0) {
    *out = 0;
    return true;
  }
  // The sum is cut to 32 bits and can turn negative, so the leading bit is sought in its
  // complement then.
  uint32_t w = uint32_t(r ^ (r >> 31));
  int i = 0;
  while (i <= 29 && !(w & (1u << (29 - i)))) ++i;
  uint32_t ur = uint32_t(r);
  int16_t g;
  // G becomes 0 or -32768 here, so the range test below refuses the input.
  if (i > 29) {
    g = s16(int64_t(uint32_t(ur << 15) & 0x8000));
    i = 30;
  } else if (i == 0) {
    g = s16(int64_t(ur >> 15));
  } else if ((i & 1) == 0) {
    uint32_t v = uint32_t(ur << i) >> 15;
    if (i == 4) v -= (ur & 0x7FFF) >> 11;
    g = s16(int64_t(v));
  } else {
    // An odd shift is made even by halving G, because the root can only undo a whole number of
    // bits, i >> 1.
    g = int16_t(s16(int64_t(uint32_t(ur << i) >> 15)) >> 1);
  }
  if (g < 0x2000) return false;
  uint64_t k = uint64_t(g) >> 9;
  uint64_t sqrt0 = isqrt((k * 0x3FFF0005ull) >> 6);
  uint64_t sqrt1 = isqrt(((k + 1) * 0x3FFF0005ull) >> 6);
  int64_t d = int64_t(sqrt1) - int64_t(sqrt0);
  // Interpolated between the square roots of k and k + 1 by the 9 bits below
  // k. (Taking d off again when bit 9 of G is set, as has been described,
  // would put every such result about 2% low.)
  int64_t zz = int64_t(sqrt0) + ((int64_t(g & 0x1FF) * d) >> 9);
  *out = uint16_t(zz >> (i >> 1));
  return true;
}

// Builds the view from a focus point, two distances and two angles. The normal n comes from the
// angles, the centre is focus + n * lfe, and the point kept for project lies n * les back from it.
// Work goes into a local copy, so a refused command leaves the previous projection intact.
bool parameter(Dsp1Projection* pj, const uint16_t* in, uint16_t* out) {
  int16_t fx = int16_t(in[0]), fy = int16_t(in[1]), fz = int16_t(in[2]);
  int16_t lfe = int16_t(in[3]), les = int16_t(in[4]), aas = int16_t(in[5]), azs = int16_t(in[6]);
  // The 16-bit sum maps the accepted azs range -0x3800 to 0x3800 onto 0 to 0x7000: 0xC800 wraps to
  // 0 and passes, while 0x3801 gives 0x7001 and is refused.
  if (uint16_t(in[6] + 0x3800) > 0x7000) return false;
  Dsp1Projection p{};
  p.sinAas = dsp1_hle_sin(aas);
  p.cosAas = dsp1_hle_cos(aas);
  p.sinAzs = dsp1_hle_sin(azs);
  p.cosAzs = dsp1_hle_cos(azs);
  p.nx = mul(p.sinAzs, s16(-p.sinAas));
  p.ny = mul(p.cosAas, p.sinAzs);
  // The product with 0x7FFF is no identity: a positive value comes out one lower, as 0x4000 gives
  // 0x3FFF. Dropping it would change result bits.
  p.nz = mul(p.cosAzs, 0x7FFF);
  int16_t cx = s16(fx + mul(p.nx, lfe));
  int16_t cy = s16(fy + mul(p.ny, lfe));
  int16_t cz = s16(fz + mul(p.nz, lfe));
  p.gx = s16(cx - mul(p.nx, les));
  p.gy = s16(cy - mul(p.ny, les));
  p.gz = s16(cz - mul(p.nz, les));
  p.les = les;
  Norm ln = normalise16(les);
  p.lesMant = ln.mant;
  // The exponent is stored as the negated shift, so les = lesMant * 2^lesExp; czExp follows the
  // same rule.
  p.lesExp = int16_t(-ln.shift);
  Norm cn = normalise16(cz);
  p.czMant = cn.mant;
  p.czExp = int16_t(-cn.shift);
  p.cosAzsLes = mul(p.cosAzs, les);
  int16_t im, ie;
  // Next, t becomes cz * sin(azs) / cos(azs). Moving the centre by t against the horizontal part
  // of the normal gives out[2] and out[3], the point where the normal through the centre meets
  // height zero.
  dsp1_hle_inverse(p.cosAzs, 0, &im, &ie);
  Norm dn = normalise_product(int64_t(im) * cn.mant);
  int16_t dd = denormalise(dn.mant, ie - cn.shift - dn.shift);
  int16_t t = mul(p.sinAzs, dd);
  Norm an = normalise16(p.cosAzsLes);
  int16_t sm, se;
  // Yields -(cos(azs) * les) / sin(azs). At azs = 0 the inverse returns 0x7FFF with exponent 0x2F,
  // so a non-zero product saturates in denormalise.
  dsp1_hle_inverse(p.sinAzs, 0, &sm, &se);
  Norm vn = normalise_product(int64_t(an.mant) * sm);
  int16_t vva = denormalise(-int32_t(vn.mant), se - an.shift - vn.shift);
  out[0] = 0;
  out[1] = uint16_t(vva);
  out[2] = uint16_t(s16(cx + mul(t, p.sinAas)));
  out[3] = uint16_t(s16(cy - mul(p.cosAas, t)));
  p.invCosMant = im;
  p.invCosExp = ie;
  p.ready = 1;
  *pj = p;
  return true;
}

// Brings the three differences to one common exponent, takes their depth along the normal and
// scales the horizontal and vertical parts by les / depth. The last output is that scale itself: a
// point equal to the stored g with les = 0x4000 gives 0xFF.
void project(const Dsp1Projection& p, const uint16_t* in, uint16_t* out) {
  Norm n[3] = {normalise_difference(int64_t(int16_t(in[0])) - p.gx),
               normalise_difference(int64_t(int16_t(in[1])) - p.gy),
               normalise_difference(int64_t(int16_t(in[2])) - p.gz)};
  // The smallest shift belongs to the largest difference. The others are moved down to it, and the
  // halving leaves headroom for the sums.
  int sm = n[0].shift;
  for (const Norm& v : n) sm = v.shift < sm ? v.shift : sm;
  int16_t a[3];
  for (int i = 0; i < 3; ++i) {
    int diff = n[i].shift - sm;
    int16_t half = int16_t(n[i].mant >> 1);
    a[i] = diff == 0 ? mul(half, 0x7FFF) : diff <= 15 ? int16_t(half >> diff) : 0;
  }
  int16_t depth = s16(-int32_t(mul(a[0], p.nx)) - mul(a[1], p.ny) - mul(a[2], p.nz));
  int shift = 16 - sm;
  int64_t shifted = shift >= 0 ? int64_t(depth) * (int64_t(1) << shift) : int64_t(depth) >> -shift;
  // At this point shifted is twice the depth offset, hence the halving. An arithmetic shift would
  // leave -1 at -1, so that value is treated as no offset.
  int64_t pp = shifted == -1 ? int64_t(p.les) : int64_t(p.les) + (shifted >> 1);
  Exp pn = normalise_depth(pp);
  int16_t pi, pe;
  dsp1_hle_inverse(pn.mant, 0, &pi, &pe);
  int16_t f = mul(p.lesMant, pi);
  int16_t h_term = s16(mul(a[0], mul(p.cosAas, 0x7FFF)) + mul(a[1], mul(p.sinAas, 0x7FFF)));
  int16_t v_term = s16(mul(a[0], mul(p.cosAzs, s16(-p.sinAas))) + mul(a[1], mul(p.cosAzs, p.cosAas)) +
                       mul(a[2], mul(s16(-p.sinAzs), 0x7FFF)));
  int32_t base = p.lesExp + shift + pn.exp;
  Norm hn = normalise_product(int64_t(f) * h_term);
  Norm vn = normalise_product(int64_t(f) * v_term);
  Norm fn = normalise16(f);
  out[0] = uint16_t(denormalise(hn.mant, base - hn.shift));
  out[1] = uint16_t(denormalise(vn.mant, base - vn.shift));
  out[2] = uint16_t(denormalise(fn.mant, pe + p.lesExp + pn.exp - fn.shift - 7));
}

// Divides the height cz by sin(azs) * vs + cos(azs) * les for one raster line. The result a, and b
// with a further division by cos(azs), are then turned by aas into four matrix terms.
void raster(const Dsp1Projection& p, const uint16_t* in, uint16_t* out) {
  int16_t vs = int16_t(in[0]);
  int16_t q, qe;
  dsp1_hle_inverse(s16(mul(p.sinAzs, vs) + mul(p.cosAzs, p.les)), 7, &q, &qe);
  int64_t prod = int64_t(p.czMant) * q;
  Norm an = normalise_product(prod);
  int16_t a = denormalise(an.mant, qe + p.czExp - an.shift);
  Norm bn = normalise_product(int64_t(s16(prod >> 15)) * p.invCosMant);
  int16_t b = denormalise(bn.mant, p.invCosExp + qe + p.czExp - bn.shift);
  out[0] = uint16_t(mul(a, p.cosAas));
  out[1] = uint16_t(mul(b, s16(-p.sinAas)));
  out[2] = uint16_t(mul(a, p.sinAas));
  out[3] = uint16_t(mul(b, p.cosAas));
}

// --- Host port ------------------------------------------------------------------

void log_access(Dsp1* d, uint8_t byte, bool write) {
  // A ring of the last 32 accesses; hostLogCount keeps the running total and stop uses it to find
  // the oldest entry.
  Dsp1HostLogEntry& e = d->hostLog[d->hostLogCount & 31];
  e.master = d->lastSyncMaster;
  e.byte = byte;
  e.write = write ? 1 : 0;
  e.status = uint8_t(d->regs.rqm << 7 | d->regs.drs << 4 | d->regs.drc << 2);
  e.phase = d->hle.phase;
  e.command = d->hle.command;
  e.inputBytes = d->hle.inputBytes;
  e.outputBytes = d->hle.outputBytes;
  e.pad = 0;
  d->hostLogCount++;
}

// One-byte transfers are for commands and 16-bit ones for parameters and results. Clearing drs
// makes the next word start with its low byte.
void port_mode(Dsp1* d, bool eight_bit) {
  d->regs.drc = eight_bit ? 1 : 0;
  d->regs.drs = 0;
}

// Ready goes low with no latency left, so neither dsp1_hle_port_cycles nor dsp1_hle_port_access
// can raise it again. The logged accesses are then printed from the oldest on.
void stop(Dsp1* d, uint8_t command) {
  d->hle.phase = kPhaseStopped;
  d->hle.failedCommand = command;
  d->hle.latency = 0;
  port_mode(d, true);
  d->regs.rqm = 0;
  uint64_t n = d->hostLogCount < 32 ? d->hostLogCount : 32;
  for (uint64_t i = d->hostLogCount - n; i < d->hostLogCount; ++i) {
    const Dsp1HostLogEntry& e = d->hostLog[i & 31];
    std::fprintf(stderr,
                 "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                 static_cast<unsigned long long>(e.master), e.write ? 'W' : 'R', e.byte, e.status, e.phase,
                 e.command, e.inputBytes, e.outputBytes);
  }
  std::fprintf(stderr,
               "[dsp1] HLE stopped on unsupported or invalid command %02x; rebuild with ZOVOROROVU_DSP1_IMPL=LLE and "
               "provide firmware\n",
               command);
}

// Computes the current command; false after stopping.
bool run_command(Dsp1* d) {
  Dsp1HleState& h = d->hle;
  // Kept because the latency of a later command 0x06 depends on the parameters of the last 0x02.
  if (h.command == 0x02) std::memcpy(h.savedParameter, h.inputs, sizeof h.savedParameter);
  uint8_t produced = 0;
  if (!dsp1_hle_execute_state(&h.projection, h.command, h.inputs, h.inputCount, h.outputs, 4, &produced)) {
    stop(d, h.command);
    return false;
  }
  h.outputCount = produced;
  h.outputBytes = 0;
  h.phase = produced ? kPhaseOutput : kPhaseIdle;
  port_mode(d, produced == 0);
  // Raises ready at once; callers that need a delay call wait afterwards, and the reverse order
  // would cancel the delay.
  d->regs.rqm = 1;
  return true;
}

void wait(Dsp1* d, uint32_t cycles) {
  d->hle.latency = cycles;
  d->regs.rqm = 0;
}

void end_command(Dsp1* d) {
  Dsp1HleState& h = d->hle;
  h.phase = kPhaseIdle;
  h.inputBytes = h.outputBytes = 0;
  port_mode(d, true);
  wait(d, 3);
}

// One result byte leaves (a read, or a write while results are pending).
uint8_t take_output_byte(Dsp1* d) {
  Dsp1HleState& h = d->hle;
  uint16_t word = h.outputs[(h.outputBytes >> 1) & 3];
  bool high = h.outputBytes & 1;
  uint8_t byte = high ? uint8_t(word >> 8) : uint8_t(word);
  h.outputBytes++;
  d->regs.drs = high ? 0 : 1;
  if (!high) return byte;
  if (h.outputBytes < 2 * h.outputCount) {
    // A pause of two cycles separates result words.
    wait(d, 2);
  } else if (h.command == 0x0A && !h.writeDuringOutput) {
    // Command 0x0A keeps producing lines by itself until a write during output sets
    // writeDuringOutput; the words in progress are still finished first.
    h.inputs[0]++;  // the next raster line
    if (run_command(d)) wait(d, kRasterLineLatency);
  } else {
    end_command(d);
  }
  return byte;
}

}  // namespace

// --- Fixed-point routines -------------------------------------------------------

int16_t dsp1_hle_sin(int16_t a) {
  // Sine is odd, so negative angles are mirrored. -32768 has no positive counterpart in 16 bits
  // and is answered directly.
  if (a < 0) {
    if (a == -32768) return 0;
    return int16_t(-dsp1_hle_sin(int16_t(-a)));
  }
  int32_t s = sine_table(a & 0xFF00);
  int32_t c = sine_table((a & 0xFF00) + 0x4000);
  // First-order interpolation between table steps of 256, using the cosine as slope. For 0x0180:
  // 804 + ((32758 * 402) >> 15) = 1205.
  int32_t r = s + ((c * fraction(a)) >> 15);
  return int16_t(r > 32767 ? 32767 : r);
}

int16_t dsp1_hle_cos(int16_t a) {
  if (a < 0) {
    if (a == -32768) return -32768;
    a = int16_t(-a);
  }
  int32_t s = sine_table(a & 0xFF00);
  int32_t c = sine_table((a & 0xFF00) + 0x4000);
  int32_t f = (s * fraction(a)) >> 15;
  int32_t r = (c >= 32767 ? 32767 : c) - f;
  return int16_t(r < -32768 ? -32767 : r);
}

// Reciprocal of m * 2^e as mantissa and exponent. For m = 0x6000, e = 0 the seed is 21845, two
// Newton steps give 21846, and the exponent is 1: 0.6667 * 2 = 1.333.
void dsp1_hle_inverse(int16_t m, int16_t e, int16_t* mo, int16_t* eo) {
  if (m == 0) {
    *mo = 0x7FFF;
    *eo = 0x002F;
    return;
  }
  if (m == -32768) {
    *mo = s16(0xC000);
    *eo = int16_t(1 - e);
    return;
  }
  bool neg = m < 0;
  int32_t x = neg ? -m : m;
  int32_t ex = e;
  while (x <= 0x3FFF) {
    x <<= 1;
    --ex;
  }
  // The reciprocal of one half needs a mantissa of 1.0, which Q15 lacks. The positive case takes
  // 0x7FFF; the negative one takes -0x4000 with the exponent one higher.
  if (x == 0x4000) {
    *mo = neg ? s16(0xC000) : int16_t(0x7FFF);
    *eo = int16_t(1 - ex + (neg ? 1 : 0));
    return;
  }
  int32_t l = x & ~0x7F;
  int32_t r0 = ((l >> 1) + 0x20000000) / l;
  if (r0 > 0x7FFF) r0 = 0x7FFF;
  int16_t xs = int16_t(x);
  // Each step computes 2 * (r - x * r * r), which settles at r = 1 / (2x); the missing factor of
  // two is the 1 in the exponent.
  int16_t r1 = s16((r0 + mul(mul(xs, int16_t(r0)), s16(-r0))) * 2);
  int16_t r2 = s16((r1 + mul(mul(xs, r1), s16(-r1))) * 2);
  *mo = neg ? s16(-int32_t(r2)) : r2;
  *eo = int16_t(1 - ex);
}

// Gives the number of 16-bit words in and out, and doubles as the test for a known command. On
// false the output arguments are left alone.
bool dsp1_hle_command_shape(uint8_t command, uint8_t* inputs, uint8_t* outputs) {
  uint8_t in, out;
  switch (command) {
    case 0x00: case 0x20: in = 2; out = 1; break;
    case 0x02: in = 7; out = 4; break;
    case 0x04: in = 2; out = 2; break;
    case 0x06: in = 3; out = 3; break;
    case 0x08: in = 3; out = 2; break;
    case 0x0A: in = 1; out = 4; break;
    case 0x0C: in = 3; out = 2; break;
    case 0x10: in = 2; out = 2; break;
    case 0x18: in = 4; out = 1; break;
    case 0x28: in = 3; out = 1; break;
    case 0x80: in = 0; out = 0; break;
    default: return false;
  }
  if (inputs) *inputs = in;
  if (outputs) *outputs = out;
  return true;
}

bool dsp1_hle_execute_state(Dsp1Projection* pj, uint8_t command, const uint16_t in[], int count, uint16_t out[],
                            int capacity, uint8_t* produced) {
  uint8_t want_in, want_out;
  if (!dsp1_hle_command_shape(command, &want_in, &want_out)) return false;
  // An array may be null only where nothing goes through it.
  if (count != want_in || capacity < want_out || (!in && want_in) || (!out && want_out)) return false;
  int16_t a = count > 0 ? int16_t(in[0]) : 0;
  int16_t b = count > 1 ? int16_t(in[1]) : 0;
  int16_t c = count > 2 ? int16_t(in[2]) : 0;
  switch (command) {
    case 0x00:
    case 0x20: {
      int16_t v = mul(a, b);
      out[0] = uint16_t(command == 0x20 ? v | 1 : v);
      break;
    }
    case 0x02:
      if (!pj || !parameter(pj, in, out)) return false;
      break;
    case 0x04:
      out[0] = uint16_t(mul(b, dsp1_hle_sin(a)));
      out[1] = uint16_t(mul(b, dsp1_hle_cos(a)));
      break;
    case 0x06:
      // Commands 0x06 and 0x0A need a projection left by a successful 0x02, so they fail without a
      // state.
      if (!pj || !pj->ready) return false;
      project(*pj, in, out);
      break;
    case 0x08: {
      // Twice the sum of squares, cut to 32 bits and returned low word first.
      uint32_t r = uint32_t(uint64_t(int64_t(a) * a + int64_t(b) * b + int64_t(c) * c) * 2);
      out[0] = uint16_t(r);
      out[1] = uint16_t(r >> 16);
      break;
    }
    case 0x0A:
      if (!pj || !pj->ready) return false;
      raster(*pj, in, out);
      break;
    case 0x0C: {
      int16_t sn = dsp1_hle_sin(a), cs = dsp1_hle_cos(a);
      out[0] = uint16_t(s16(mul(b, cs) + mul(sn, c)));
      out[1] = uint16_t(s16(mul(cs, c) - mul(sn, b)));
      break;
    }
    case 0x10: {
      int16_t m, e;
      dsp1_hle_inverse(a, b, &m, &e);
      out[0] = uint16_t(m);
      out[1] = uint16_t(e);
      break;
    }
    case 0x18: {
      // Sum of squares minus the squared fourth input: negative for a point inside that radius,
      // positive outside.
      int64_t v = int64_t(a) * a + int64_t(b) * b + int64_t(c) * c - int64_t(int16_t(in[3])) * int16_t(in[3]);
      out[0] = uint16_t(s16(v >> 15));
      break;
    }
    case 0x28:
      if (!distance(a, b, c, &out[0])) return false;
      break;
    default:  // $80: nothing to compute
      break;
  }
  if (produced) *produced = want_out;
  return true;
}

bool dsp1_hle_execute(uint8_t command, const uint16_t in[], int count, uint16_t out[], int capacity,
                      uint8_t* produced) {
  return dsp1_hle_execute_state(nullptr, command, in, count, out, capacity, produced);
}

void dsp1_hle_state_reset(Dsp1Projection* pj) {
  if (pj) std::memset(pj, 0, sizeof *pj);
}

// Cycles that ready stays low after the last parameter byte. For 0x06 the time follows the saved
// 0x02 inputs and the point, all compared as unsigned words.
uint32_t dsp1_hle_latency(uint8_t command, const uint16_t in[7], const uint16_t last[7]) {
  switch (command) {
    case 0x00: case 0x04: case 0x0C: case 0x20: return 4;
    case 0x08: case 0x18: return 6;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x0A: return 130;
    case 0x02:
      if (in[0] == 0x0880) return 529;
      if (in[0] == 0x0800) return 483;
      if (in[0] == 0x0EE0) return in[5] == 0x8000 ? 505 : in[5] == 0x00C0 ? 517 : 521;
      return 503;
    case 0x06: {
      uint16_t p0 = last[0], p5 = last[5], x = in[0], y = in[1];
      if (p0 == 0x0800) return y < 0x0B10 ? 336 : 334;
      if (p0 != 0x0EE0) return 338;
      if (x < 0x0431) return p5 == 0x00C0 ? 327 : p5 == 0x8000 ? 339 : 334;
      if (x == 0x0E60) {
        if (p5 == 0x00C0) return (y & 0x80) ? 351 : 353;
        return p5 == 0x8000 ? 353 : 356;
      }
      if (x == 0x0EE0) {
        if (p5 == 0x00C0) return (y == 0x0BD0 || y == 0x0B10) ? 346 : y == 0x0A50 ? 342 : 344;
        if (p5 == 0x8000) return 321;
        return y == 0x0BD0 ? 298 : 338;
      }
      return 338;
    }
    default:
      return 2;
  }
}

void dsp1_hle_port_reset(Dsp1* d) {
  std::memset(&d->hle, 0, sizeof d->hle);
  dsp1_hle_state_reset(&d->hle.projection);
  port_mode(d, true);
  d->regs.rqm = 1;
}

void dsp1_hle_port_access(Dsp1* d) {
  Dsp1HleState& h = d->hle;
  // While lastSyncMaster stands still, each repeated access pays off six cycles of latency, so a
  // host polling at one time stamp still sees ready rise. The first access at a new stamp only
  // records it.
  if (h.stampValid && h.lastAccessStamp == d->lastSyncMaster) {
    if (h.latency > kAccessCycles) {
      h.latency -= kAccessCycles;
    } else if (h.latency) {
      h.latency = 0;
      d->regs.rqm = 1;
    }
    return;
  }
  h.lastAccessStamp = d->lastSyncMaster;
  h.stampValid = 1;
}

void dsp1_hle_port_cycles(Dsp1* d, uint64_t cycles) {
  Dsp1HleState& h = d->hle;
  if (!h.latency) return;
  if (cycles >= h.latency) {
    h.latency = 0;
    d->regs.rqm = 1;
  } else {
    h.latency -= uint32_t(cycles);
  }
}

uint8_t dsp1_hle_port_read(Dsp1* d) {
  Dsp1HleState& h = d->hle;
  uint8_t byte = 0;
  // A read outside the output phase or before ready returns 0 and consumes nothing.
  if (h.phase == kPhaseOutput && d->regs.rqm) byte = take_output_byte(d);
  log_access(d, byte, false);
  return byte;
}

void dsp1_hle_port_write(Dsp1* d, uint8_t value) {
  Dsp1HleState& h = d->hle;
  // Logged before the byte is handled, so a command that stops the port appears in the dump.
  log_access(d, value, true);
  switch (h.phase) {
    case kPhaseIdle: {
      d->commandCounts[value]++;
      uint8_t in = 0, out = 0;
      if (!dsp1_hle_command_shape(value, &in, &out)) {
        stop(d, value);
        return;
      }
      std::memset(h.inputs, 0, sizeof h.inputs);
      h.inputBytes = h.outputBytes = 0;
      h.writeDuringOutput = 0;
      h.command = value;
      h.inputCount = in;
      h.outputCount = out;
      if (in) {
        h.phase = kPhaseInput;
        port_mode(d, false);
      } else if (!run_command(d)) {
        // No wait after a stop, since a latency set here would later raise ready again.
        return;
      }
      wait(d, 2);
      break;
    }
    case kPhaseInput: {
      uint16_t& word = h.inputs[(h.inputBytes >> 1) % 7];
      bool high = h.inputBytes & 1;
      word = high ? uint16_t((word & 0x00FF) | value << 8) : uint16_t((word & 0xFF00) | value);
      h.inputBytes++;
      d->regs.drs = high ? 0 : 1;
      if (!high) break;
      if (h.inputBytes >= 2 * h.inputCount) {
        // The lookup comes first, and the delay is applied only if the command ran.
        uint32_t latency = dsp1_hle_latency(h.command, h.inputs, h.savedParameter);
        if (run_command(d)) wait(d, latency);
      } else {
        wait(d, 2);
      }
      break;
    }
    case kPhaseOutput:
      // The written value is dropped, but the write still takes one result byte.
      h.writeDuringOutput = 1;
      take_output_byte(d);
      break;
    default:
      break;
  }
}

// Bounds a restored state so that counts and phase stay within the buffers. The latency limit
// leaves room above the largest value set here, 529.
bool dsp1_hle_state_valid(const Dsp1HleState* h) {
  if (!h) return false;
  if (h->phase > kPhaseStopped || h->inputCount > 7 || h->outputCount > 4) return false;
  if (h->inputBytes > 2 * h->inputCount || h->outputBytes > 2 * h->outputCount) return false;
  if (h->writeDuringOutput > 1 || h->stampValid > 1 || h->projection.ready > 1) return false;
  return h->latency <= 1024;
}
