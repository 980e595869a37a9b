// The S-DSP against values worked out from the published rules: BRR
// decoding, the pitch counter, Gaussian interpolation, ADSR and GAIN
// envelopes, noise, the echo with its FIR filter and feedback, and the
// master mix. The reference below is written from those rules, sample by
// sample over a decoded sample stream, not from the DSP's own structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "common/state_stream.h"
#include "tests/machine/spc_test_util.h"

using namespace spc_test;

namespace {

int clamp16(int v) { return std::clamp(v, -32768, 32767); }

// ---------------------------------------------------------------------------
// Reference, from the published rules.

// BRR: a 9-byte block is a header (shift in bits 4-7, filter in bits 2-3,
// loop in bit 1, end in bit 0) and 16 signed nibbles, high nibble first.
// Samples are kept to 15 bits; the filters add 15/16, 61/32 - 15/16 and
// 115/64 - 13/16 of the previous two samples in their shift-and-add form.
struct BrrStream {
  std::vector<int> samples;  // every block decoded in play order, looping followed
  BrrStream(const uint8_t* ram, uint16_t start, uint16_t loop, int blocks) {
    int older = 0, old = 0;
    uint16_t at = start;
    for (int b = 0; b < blocks; ++b) {
      uint8_t header = ram[at];
      int shift = header >> 4, filter = (header >> 2) & 3;
      for (int k = 0; k < 16; ++k) {
        uint8_t byte = ram[uint16_t(at + 1 + k / 2)];
        int nib = (k % 2 == 0) ? (byte >> 4) : (byte & 15);
        if (nib >= 8) nib -= 16;
        int s = shift > 12 ? (nib < 0 ? -2048 : 0) : (nib * (1 << shift)) >> 1;
        switch (filter) {
          case 0: break;
          case 1: s += old + ((-old) >> 4); break;
          case 2: s += old * 2 + ((old * -3) >> 5) - older + (older >> 4); break;
          case 3: s += old * 2 + ((old * -13) >> 6) - older + ((older * 3) >> 4); break;
        }
        s = clamp16(s);
        s = (s & 0x4000) ? (s | ~0x7FFF) : (s & 0x3FFF);  // 15 bits, sign-extended
        samples.push_back(s);
        older = old;
        old = s;
      }
      bool end = header & 1;
      at = end ? loop : uint16_t(at + 9);
      if (end && !(header & 2)) break;
    }
  }
};

// The published 4-point Gaussian kernel: table entries 255-f, 511-f, 256+f
// and f weigh the four samples; the first three products are summed with
// 16-bit wrap, the fourth is added, then clamped and halved.
int gauss(const int* s, int f) {
  const uint16_t* g = kDspGaussTable;
  int out = (g[255 - f] * s[0]) >> 10;
  out += (g[511 - f] * s[1]) >> 10;
  out += (g[256 + f] * s[2]) >> 10;
  out = int16_t(uint16_t(out));
  out += (g[f] * s[3]) >> 10;
  return clamp16(out) >> 1;
}

struct RefVoice {
  // Inputs.
  const BrrStream* brr = nullptr;
  int pitch = 0x1000;
  int pitchFrom = 0;    // samples after key-on before the pitch applies
  int counter = 0;      // pitch counter at the start of the key-on sample
  bool adsr = true;
  int attack = 15, decay = 0, sustainLevel = 7, sustainRate = 0;  // register fields
  int gain = 0x7F;      // direct gain value when !adsr
  int volL = 0, volR = 0;
  // State.
  int t = 0, blocks = 0, env = 0, phase = 0, tick = 0;
  std::vector<int> stream;  // three zeros of history, a block of zeros, then the sample
  void start() {
    stream.assign(19, 0);
    stream.insert(stream.end(), brr->samples.begin(), brr->samples.end());
    stream.resize(stream.size() + 19, 0);
  }
  // One sample; returns the voice output (sample times envelope).
  int step() {
    int p = t >= pitchFrom ? pitch : 0;
    if (counter + p >= 0x10000) blocks++;
    counter = (counter + p) & 0xFFFF;
    int i = counter >> 12, f = (counter >> 4) & 0xFF;
    int s = 0;
    if (t > 0) s = gauss(&stream[size_t(blocks * 16 + i)], f);
    if (adsr) {
      // Attack steps +32 (+1024 at the fastest rate) until above $7DF, decay
      // and sustain steps take 1/256 plus one off; rates from the table.
      uint32_t rate = phase == 0 ? kDspRateTable[attack * 2 + 1]
                                 : phase == 1 ? kDspRateTable[decay * 2 + 16] : kDspRateTable[sustainRate];
      if (rate && ++tick >= int(rate)) {
        tick = 0;
        if (phase == 0) {
          env = std::min(env + (rate == 1 ? 1024 : 32), 0x7FF);
          if (env > 0x7DF) phase = 1;
        } else {
          env -= ((env - 1) >> 8) + 1;
          if (phase == 1 && env < (sustainLevel + 1) * 0x100) phase = 2;
        }
      }
    } else {
      env = gain << 4;
    }
    ++t;
    return (s * env) >> 11;
  }
};

// LFSR noise: 15 bits, shifted right with bit 0 XOR bit 1 fed into bit 14.
struct RefNoise {
  unsigned state = 0x4000;  // -16384 after reset
  int value() const { return (state & 0x4000) ? int(state) - 0x8000 : int(state); }
  void step() { state = (state >> 1) | (((state ^ (state >> 1)) & 1) << 14); }
};

// Echo: a ring of frames in RAM; each sample the frame at the index is read
// into an 8-entry history (halved), filtered by the FIR taps (oldest tap
// first, the newest by C7), mixed in at EVOL and written back with the
// echo input plus feedback.
struct RefEcho {
  std::vector<uint8_t> ram;
  uint16_t start = 0;
  int delay = 1, remain = 1, index = 0, pos = 0;
  int histL[8] = {}, histR[8] = {};
  int fir[8] = {};
  int evolL = 0, evolR = 0, efb = 0;
  bool writes = true;
  int rd(uint16_t a) const { return int16_t(uint16_t(ram[a] | (ram[uint16_t(a + 1)] << 8))); }
  void wr(uint16_t a, int v) {
    ram[a] = uint8_t(v);
    ram[uint16_t(a + 1)] = uint8_t(v >> 8);
  }
  void step(int* L, int* R, int inL, int inR) {
    uint16_t a = uint16_t(start + index * 4);
    histL[pos] = rd(a) >> 1;
    histR[pos] = rd(uint16_t(a + 2)) >> 1;
    auto filter = [&](const int* h) {
      int sum = 0;
      for (int k = 0; k < 7; ++k) sum += (h[(pos + 1 + k) % 8] * fir[k]) >> 6;
      sum = int16_t(uint16_t(sum)) + int16_t(uint16_t((h[pos] * fir[7]) >> 6));
      return clamp16(sum) & ~1;
    };
    int fl = filter(histL), fr = filter(histR);
    *L = clamp16(*L + ((fl * evolL) >> 7));
    *R = clamp16(*R + ((fr * evolR) >> 7));
    if (writes) {
      wr(a, clamp16(inL + ((fl * efb) >> 7)) & ~1);
      wr(uint16_t(a + 2), clamp16(inR + ((fr * efb) >> 7)) & ~1);
    }
    index++;
    pos = (pos + 1) % 8;
    if (--remain == 0) {
      remain = delay;
      index = 0;
    }
  }
};

// ---------------------------------------------------------------------------

struct DspDeleter {
  void operator()(Dsp* d) const { dsp_free(d); }
};
using DspPtr = std::unique_ptr<Dsp, DspDeleter>;

DspPtr make_dsp(uint8_t* ram) {
  DspPtr d(dsp_init(ram));
  dsp_reset(d.get());
  return d;
}

std::vector<int16_t> drain(Dsp* d) {
  std::vector<int16_t> out(2 * dsp_available(d));
  int n = dsp_getSamples(d, out.data(), int(out.size() / 2));
  out.resize(size_t(2 * n));
  return out;
}

// A four-block sample: filters 0-3, the last block ends and loops to block 1.
std::vector<BrrBlock> test_sample() {
  return {
      {11, 0, 0, {3, 5, 7, 7, 6, 4, 1, -2, -5, -7, -8, -7, -5, -3, -1, 1}},
      {8, 1, 0, {7, 6, 2, -1, -4, -6, -7, -3, 0, 3, 6, 7, 4, 1, -2, -5}},
      {7, 2, 0, {-8, -6, -1, 3, 7, 5, 2, -2, -6, -8, -3, 2, 6, 7, 3, -1}},
      {6, 3, 3, {5, -3, 1, -7, 2, 6, -4, 0, 7, -8, 3, -2, 4, -6, 1, -1}},
  };
}

TEST(DspTables, GaussianKernelIsTheStandardOne) {
  EXPECT_EQ(kDspGaussTable[0], 0);
  EXPECT_EQ(kDspGaussTable[511], 1305);
  for (int i = 1; i < 512; ++i) ASSERT_GE(kDspGaussTable[i], kDspGaussTable[i - 1]) << i;
  // The four weights of every fraction add up to unity (2048) within one.
  for (int f = 0; f < 256; ++f) {
    int sum = kDspGaussTable[255 - f] + kDspGaussTable[511 - f] + kDspGaussTable[256 + f] + kDspGaussTable[f];
    EXPECT_NEAR(sum, 2048, 1) << f;
  }
  EXPECT_EQ(kDspRateTable[0], 0u);
  EXPECT_EQ(kDspRateTable[1], 2048u);
  EXPECT_EQ(kDspRateTable[31], 1u);
}

// A voice keyed on by an SPC700 program uploaded through the ports: pitch,
// BRR decoding with all four filters and looping, Gaussian interpolation and
// the ADSR envelope through attack, decay and sustain, both channels.
TEST(DspVoice, ProgramKeyedSampleMatchesPublishedRules) {
  Apu* apu = apu_init();
  apu_reset(apu);
  const uint16_t base = 0x1000, code = 0x1004, sample = 0x1100;
  const int A = 10, D = 4, SL = 3, SR = 20;
  Asm a(code);
  a.dsp(0x5D, base >> 8);
  a.dsp(0x00, 0x60);
  a.dsp(0x01, 0xD0);  // negative right volume
  a.dsp(0x04, 0x00);
  a.dsp(0x05, uint8_t(0x80 | (D << 4) | A));
  a.dsp(0x06, uint8_t((SL << 5) | SR));
  a.dsp(0x0C, 0x70);
  a.dsp(0x1C, 0x7F);
  a.dsp(0x6C, 0x20);  // unmute, out of reset, echo writes off
  a.dsp(0x4C, 0x01);  // KON
  a.dsp(0x03, 0x0D);  // then the pitch: $0D00
  uint16_t loop = a.here();
  a.bra(loop);
  std::vector<uint8_t> image(sample - base, 0);
  image[0] = uint8_t(sample);
  image[1] = uint8_t(sample >> 8);
  image[2] = uint8_t(sample + 9);
  image[3] = uint8_t((sample + 9) >> 8);
  std::memcpy(image.data() + (code - base), a.code().data(), a.code().size());
  std::vector<uint8_t> brr = brr_bytes(test_sample());
  image.insert(image.end(), brr.begin(), brr.end());
  ASSERT_TRUE(upload_via_ports(apu, base, image, code));
  apu_runCycles(apu, 4600 * 32);
  std::vector<int16_t> got = drain(apu->dsp);
  ASSERT_LT(got.size() / 2, size_t(kDspRingSize));
  const int total = int(got.size() / 2);

  BrrStream stream(apu->audioRam, sample, uint16_t(sample + 9), 400);
  // Where the program's writes fall between samples decides the key-on sample
  // K and when the pitch write lands: d samples after key-on, or one or two
  // samples before it (the counter has then moved on by the pitch).
  struct Timing {
    int d, counter;
  };
  const Timing timings[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0x0D00}, {0, 0x1A00}};
  auto reference_matches = [&](int K, const Timing& tm, int* lastEnv) {
    RefVoice v;
    v.brr = &stream;
    v.pitch = 0x0D00;
    v.pitchFrom = tm.d;
    v.counter = tm.counter;
    v.attack = A, v.decay = D, v.sustainLevel = SL, v.sustainRate = SR;
    v.start();
    for (int n = 0; n < K; ++n)
      if (got[2 * n] || got[2 * n + 1]) return false;  // silence before key-on
    for (int n = K; n < total; ++n) {
      int out = v.step();
      int l = std::min((0x70 * clamp16((0x60 * out) >> 6)) >> 7, 32767);
      int r = std::min((0x7F * clamp16((int8_t(0xD0) * out) >> 6)) >> 7, 32767);
      if (got[2 * n] != l || got[2 * n + 1] != r) return false;
    }
    *lastEnv = v.env;
    return true;
  };
  int matches = 0, env = -1, at = -1;
  for (int K = 0; K + 3500 < total; ++K)
    for (const Timing& tm : timings)
      if (reference_matches(K, tm, &env)) {
        ++matches;
        at = K;
      }
  ASSERT_EQ(matches, 1) << "samples " << total;
  EXPECT_GT(total - at, 3500);
  // The envelope went through all three phases and ENVX shows it.
  EXPECT_LT(env, 0x400);
  EXPECT_EQ(dsp_read(apu->dsp, 0x08), env >> 4);
  apu_free(apu);
}

// Echo with a 512-frame delay, an 8-tap FIR filter and feedback, fed by a
// voice and added to the main mix; RAM holds the echo buffer afterwards.
TEST(DspEcho, FirAndFeedbackMatchPublishedRules) {
  for (int edl : {1, 0}) {
    std::vector<uint8_t> ram(65536, 0);
    const uint16_t dir = 0x0200, sample = 0x0300;
    ram[dir] = uint8_t(sample);
    ram[dir + 1] = uint8_t(sample >> 8);
    ram[dir + 2] = uint8_t(sample);
    ram[dir + 3] = uint8_t(sample >> 8);
    std::vector<uint8_t> brr = brr_bytes(test_sample());
    std::memcpy(ram.data() + sample, brr.data(), brr.size());
    // With a one-frame buffer, start from a non-zero frame.
    ram[0x4000] = 0x34, ram[0x4001] = 0x12, ram[0x4002] = 0xCC, ram[0x4003] = 0xED;
    RefEcho echo;
    echo.ram = ram;
    DspPtr d = make_dsp(ram.data());
    const int8_t fir[8] = {0x30, -0x10, 0x18, 0x00, 0x0C, -0x18, 0x20, 0x50};
    struct W {
      uint8_t reg, value;
    };
    const W writes[] = {{0x5D, dir >> 8}, {0x0C, 0x40}, {0x1C, 0x30}, {0x2C, 0x50}, {0x3C, 0xB0}, {0x0D, 0x48},
                        {0x6D, 0x40},     {0x7D, uint8_t(edl)}, {0x00, 0x60}, {0x01, 0x40}, {0x02, 0x34},
                        {0x03, 0x12},     {0x05, 0x00}, {0x07, 0x7F}, {0x4D, 0x01}, {0x6C, 0x00}, {0x4C, 0x01}};
    // One sample passes in soft reset (as after power-on), then the writes.
    dsp_cycle(d.get());
    for (int k = 0; k < 8; ++k) dsp_write(d.get(), uint8_t(k * 16 + 15), uint8_t(fir[k]));
    for (const W& w : writes) dsp_write(d.get(), w.reg, w.value);
    const int N = 3000;
    for (int n = 1; n < N; ++n) dsp_cycle(d.get());
    std::vector<int16_t> got = drain(d.get());
    ASSERT_EQ(got.size(), size_t(2 * N));

    BrrStream stream(ram.data(), sample, sample, 400);
    RefVoice v;
    v.brr = &stream;
    v.pitch = 0x1234;
    v.adsr = false;
    v.gain = 0x7F;
    v.start();
    echo.start = 0x4000;
    echo.delay = edl ? edl * 512 : 1;  // a new EDL waits for the running period to end
    echo.pos = 1;                      // sample 0 used the first history slot
    echo.efb = 0x48;
    echo.evolL = 0x50;
    echo.evolR = int8_t(0xB0);
    for (int k = 0; k < 8; ++k) echo.fir[k] = fir[k];
    int mismatches = 0;
    for (int n = 1; n < N; ++n) {
      // Key-on in the first even sample: sample 1.
      int out = v.step();
      int inL = clamp16((0x60 * out) >> 6), inR = clamp16((0x40 * out) >> 6);
      int L = std::min((0x40 * inL) >> 7, 32767), R = std::min((0x30 * inR) >> 7, 32767);
      echo.step(&L, &R, inL, inR);
      if (got[2 * n] != L || got[2 * n + 1] != R) {
        if (++mismatches <= 5) ADD_FAILURE() << "EDL " << edl << " sample " << n << ": " << got[2 * n] << ","
                                             << got[2 * n + 1] << " want " << L << "," << R;
      }
    }
    EXPECT_EQ(mismatches, 0) << "EDL " << edl;
    EXPECT_EQ(0, std::memcmp(ram.data() + 0x4000, echo.ram.data() + 0x4000, 512 * 4)) << "EDL " << edl;
    // The echo actually sounded (feedback keeps it going).
    int nonzero = 0;
    for (int k = 0x4000; k < 0x4800; ++k) nonzero += ram[k] != 0;
    EXPECT_GT(nonzero, edl ? 1000 : 2) << "EDL " << edl;
  }
}

TEST(DspNoise, LfsrAtTheFlgRate) {
  for (int rateIndex : {31, 26, 0}) {
    std::vector<uint8_t> ram(65536, 0);
    DspPtr d = make_dsp(ram.data());
    dsp_cycle(d.get());  // in soft reset, silent
    dsp_write(d.get(), 0x0C, 0x7F);
    dsp_write(d.get(), 0x1C, 0x7F);
    dsp_write(d.get(), 0x00, 0x40);
    dsp_write(d.get(), 0x01, 0xC0);
    dsp_write(d.get(), 0x05, 0x00);
    dsp_write(d.get(), 0x07, 0x7F);
    dsp_write(d.get(), 0x3D, 0x01);  // NON
    dsp_write(d.get(), 0x6C, uint8_t(0x20 | rateIndex));
    dsp_write(d.get(), 0x4C, 0x01);
    const int N = 2000;
    for (int n = 1; n < N; ++n) dsp_cycle(d.get());
    std::vector<int16_t> got = drain(d.get());
    ASSERT_EQ(got.size(), size_t(2 * N));
    RefNoise noise;
    const uint32_t rate = kDspRateTable[rateIndex];
    uint32_t count = 0;
    int bad = 0;
    for (int n = 0; n < N; ++n) {
      // Key-on in sample 1; noise needs no decoded block and sounds at once.
      int out = n >= 1 ? (noise.value() * 0x7F0) >> 11 : 0;
      int L = std::min((0x7F * ((0x40 * out) >> 6)) >> 7, 32767);
      int R = std::min((0x7F * ((-0x40 * out) >> 6)) >> 7, 32767);
      if (got[2 * n] != L || got[2 * n + 1] != R) ++bad;
      if (n >= 1 && rate && ++count >= rate) {
        count = 0;
        noise.step();
      }
    }
    EXPECT_EQ(bad, 0) << "rate index " << rateIndex;
  }
}

// ---------------------------------------------------------------------------
// Edge cases of the voice and register logic, driven directly.

struct Bench {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536, 0);
  DspPtr d;
  Bench() {
    d = make_dsp(ram.data());
    dsp_set_output_suppressed(d.get(), true);
    dsp_cycle(d.get());  // one sample in soft reset: every voice released
    dsp_set_output_suppressed(d.get(), false);
    dsp_write(d.get(), 0x7C, 0);
    // Directory at $0200: sample 0 at $0300 (one block, flags chosen per test).
    ram[0x200] = 0x00, ram[0x201] = 0x03, ram[0x202] = 0x00, ram[0x203] = 0x03;
    w(0x5D, 0x02);
    w(0x0C, 0x7F);
    w(0x1C, 0x7F);
    w(0x00, 0x7F);
    w(0x01, 0x7F);
    w(0x05, 0x00);
    w(0x07, 0x7F);
    w(0x6C, 0x20);
  }
  void w(uint8_t r, uint8_t v) { dsp_write(d.get(), r, v); }
  void block(int flags, int shift, int nibble) {
    ram[0x300] = uint8_t((shift << 4) | flags);
    for (int k = 1; k < 9; ++k) ram[0x300 + k] = uint8_t(((nibble & 15) << 4) | (nibble & 15));
  }
  void cycle(int n = 1) {
    for (int k = 0; k < n; ++k) dsp_cycle(d.get());
  }
  // Cycles until `done` holds, at most `limit` samples; how many it took.
  template <class F>
  int cycle_until(F done, int limit = 200) {
    int n = 0;
    while (!done() && n < limit) cycle(), ++n;
    return n;
  }
  const DspVoice& v0() const { return d->voices[0]; }
};

TEST(DspEdges, ResetState) {
  Bench b;
  dsp_reset(b.d.get());
  for (int r = 0; r < 128; ++r) EXPECT_EQ(dsp_read(b.d.get(), uint8_t(r)), r == 0x7C ? 0xFF : 0) << r;
  EXPECT_TRUE(b.d->mute);
  EXPECT_TRUE(b.d->softReset);
  EXPECT_EQ(b.d->noiseSample, -16384);
  EXPECT_EQ(b.d->echoDelay, 1);
}

TEST(DspEdges, KeyOnWaitsForAnEvenSampleAndTheNextWrap) {
  for (int pre : {0, 1}) {
    Bench b;
    b.block(3, 12, 5);
    b.w(0x03, 0x10);  // pitch $1000: a block every 16 samples
    b.cycle(pre);
    bool even = b.d->evenSample;
    b.w(0x4C, 0x01);
    b.cycle();
    EXPECT_EQ(b.v0().keyOn, !even) << pre;  // taken only in an even sample
    if (!even) b.cycle();
    EXPECT_FALSE(b.v0().keyOn);
    EXPECT_EQ(b.v0().envState, kEnvAttack);
    EXPECT_EQ(b.v0().envelope, 0x7F0);  // direct gain applies at once
    // Nothing decoded yet: the first block comes with the next counter wrap.
    for (int k = 0; k < 19; ++k) EXPECT_EQ(b.v0().decodeBuf[k], 0);
    int n = b.cycle_until([&] { return b.v0().decodeBuf[3] != 0; });
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 16);
    EXPECT_EQ(b.v0().decodeBuf[3], (5 << 12) >> 1);
  }
}

TEST(DspEdges, KeyOffHeldKeepsKeyOnPending) {
  Bench b;
  b.block(3, 12, 5);
  b.w(0x03, 0x10);
  b.w(0x5C, 0x01);  // KOFF held
  b.w(0x4C, 0x01);
  b.cycle(6);
  EXPECT_EQ(b.v0().envState, kEnvRelease);
  EXPECT_TRUE(b.v0().keyOn);
  b.w(0x5C, 0x00);
  b.cycle(2);
  EXPECT_FALSE(b.v0().keyOn);
  EXPECT_EQ(b.v0().envState, kEnvAttack);
}

TEST(DspEdges, EndBlockWithoutLoopSilencesAndSetsEndx) {
  Bench b;
  b.block(1, 12, 3);
  b.w(0x03, 0x3F);
  b.w(0x4C, 0x01);
  b.cycle(2);  // key-on
  b.cycle_until([&] { return b.v0().blockFlags == 1; });  // first block decoded
  EXPECT_EQ(dsp_read(b.d.get(), 0x7C), 0);
  EXPECT_EQ(b.v0().envelope, 0x7F0);
  b.cycle_until([&] { return b.v0().envState == kEnvRelease; });  // at the next block
  EXPECT_EQ(b.v0().envState, kEnvRelease);
  EXPECT_EQ(b.v0().envelope, 0);
  EXPECT_EQ(b.v0().sampleOut, 0);
  EXPECT_EQ(dsp_read(b.d.get(), 0x7C), 1);
  b.w(0x7C, 0xFF);
  EXPECT_EQ(dsp_read(b.d.get(), 0x7C), 0);  // any write clears the mirror
}

TEST(DspEdges, EndBlockWithLoopKeepsPlaying) {
  Bench b;
  b.block(3, 12, 3);
  b.w(0x03, 0x3F);
  b.w(0x4C, 0x01);
  b.cycle(2);
  b.cycle_until([&] { return dsp_read(b.d.get(), 0x7C) != 0; });
  EXPECT_NE(b.v0().envState, kEnvRelease);
  EXPECT_EQ(b.v0().envelope, 0x7F0);
  EXPECT_EQ(dsp_read(b.d.get(), 0x7C), 1);
  EXPECT_EQ(b.v0().brrAddr, 0x300 + 9);  // back at the loop point, past one block
}

TEST(DspEdges, ShiftsAbove12DecodeToZeroOrMinus2048) {
  for (int nibble : {3, -3}) {
    Bench b;
    b.block(3, 14, nibble);
    b.w(0x03, 0x3F);
    b.w(0x4C, 0x01);
    b.cycle(2);
    b.cycle_until([&] { return b.v0().blockFlags == 3; });
    EXPECT_EQ(b.v0().decodeBuf[3], nibble < 0 ? -2048 : 0) << nibble;
  }
}

TEST(DspEdges, SoftResetSilencesEveryVoice) {
  Bench b;
  b.block(3, 12, 5);
  b.w(0x03, 0x3F);
  b.w(0x4C, 0x01);
  b.cycle(12);
  ASSERT_NE(b.v0().sampleOut, 0);
  b.w(0x6C, 0xA0);
  b.w(0x4C, 0x01);
  b.cycle(4);
  EXPECT_EQ(b.v0().envState, kEnvRelease);
  EXPECT_EQ(b.v0().envelope, 0);
  EXPECT_EQ(b.v0().sampleOut, 0);
  drain(b.d.get());
  b.cycle(4);
  for (int16_t s : drain(b.d.get())) EXPECT_EQ(s, 0);
}

TEST(DspEdges, RegisterMirrorAndEffects) {
  Bench b;
  b.w(0x12, 0x34);
  b.w(0x13, 0xFF);
  EXPECT_EQ(b.d->voices[1].pitch, 0x3F34);
  b.w(0x15, 0x8F);
  EXPECT_EQ(b.d->voices[1].rates[0], 1u);
  EXPECT_FALSE(b.d->voices[1].useGain);
  b.w(0x16, 0xE0);
  EXPECT_EQ(b.d->voices[1].sustainLevel, 0x800);
  b.w(0x17, 0xC5);
  EXPECT_FALSE(b.d->voices[1].directGain);
  EXPECT_EQ(b.d->voices[1].gainMode, 2);
  b.w(0x7D, 0x00);
  EXPECT_EQ(b.d->echoDelay, 1);
  b.w(0x7D, 0x0F);
  EXPECT_EQ(b.d->echoDelay, 15 * 512);
  b.w(0x2D, 0xFF);
  EXPECT_TRUE(b.d->voices[0].pitchMod);  // stored, never used for voice 0
  EXPECT_EQ(dsp_read(b.d.get(), 0x2D), 0xFF);
  b.w(0x1A, 0x77);  // a register without function
  EXPECT_EQ(dsp_read(b.d.get(), 0x1A), 0x77);
}

// ---------------------------------------------------------------------------
// Output ring, single-threaded rules.

void fill(Dsp* d, int n) {
  for (int k = 0; k < n; ++k) dsp_cycle(d);
}

TEST(DspRing, FullRingDropsTheNewest) {
  Bench b;
  fill(b.d.get(), 8192 + 5);
  EXPECT_EQ(dsp_available(b.d.get()), 8192u);
  dsp_advance(b.d.get(), 10);
  EXPECT_EQ(dsp_available(b.d.get()), 8182u);
  dsp_advance(b.d.get(), 100000);
  EXPECT_EQ(dsp_available(b.d.get()), 0u);
  int16_t pairs[8];
  EXPECT_EQ(dsp_getSamples(b.d.get(), pairs, 4), 0);
  EXPECT_EQ(dsp_getSamples(b.d.get(), pairs, 0), 0);
}

TEST(DspRing, TrimKeepsTheOldest) {
  Bench b;
  b.block(3, 12, 5);
  b.w(0x03, 0x10);
  b.w(0x4C, 0x01);
  fill(b.d.get(), 2000);
  std::vector<int16_t> first(2 * 1600);
  for (uint32_t k = 0; k < 1600; ++k) dsp_peek(b.d.get(), k, &first[2 * k], &first[2 * k + 1]);
  EXPECT_EQ(dsp_trimSamples(b.d.get(), 1600), 400);
  EXPECT_EQ(dsp_available(b.d.get()), 1600u);
  EXPECT_EQ(dsp_trimSamples(b.d.get(), 1600), 0);
  std::vector<int16_t> left = drain(b.d.get());
  EXPECT_EQ(left, first);
}

// A run of samples under one claim reads as that many single peeks: what the
// limit holds, silence past it, across the ring's wrap.
TEST(DspRing, RangePeekReadsAsSinglePeeks) {
  Bench b;
  b.block(3, 12, 5);
  b.w(0x03, 0x10);
  b.w(0x4C, 0x01);
  Dsp* d = b.d.get();
  fill(d, 8000);
  dsp_advance(d, 7000);
  fill(d, 3000);  // the unread samples wrap the ring's end
  dsp_trimSamples(d, 2500);
  struct Case {
    uint32_t offset, count;
  };
  for (const Case& c : {Case{0, 1}, Case{0, 2500}, Case{1190, 1400}, Case{2499, 3}, Case{3000, 10}, Case{0, 8192}}) {
    std::vector<int16_t> range(2 * c.count, 99), single(2 * c.count);
    dsp_peek_range(d, c.offset, c.count, range.data());
    for (uint32_t k = 0; k < c.count; ++k) dsp_peek(d, c.offset + k, &single[2 * k], &single[2 * k + 1]);
    EXPECT_EQ(range, single) << c.offset << "+" << c.count;
  }
  std::vector<int16_t> some(2 * 16);
  dsp_peek_range(d, 0, 16, some.data());
  EXPECT_NE(std::count(some.begin(), some.end(), 0), 32);  // the voice sounds
  EXPECT_EQ(d->ringClaim.load(), 0u);
}

TEST(DspRing, RewindAndRestoreStayWithinReadAndProduced) {
  Bench b;
  fill(b.d.get(), 100);
  dsp_advance(b.d.get(), 40);
  uint32_t cursor = dsp_output_ring_write(b.d.get());
  EXPECT_EQ(cursor, 100u);
  fill(b.d.get(), 30);
  dsp_output_ring_set_write(b.d.get(), cursor);  // discard the last 30
  EXPECT_EQ(dsp_available(b.d.get()), 60u);
  dsp_output_ring_set_write(b.d.get(), 10);  // behind the reader: empty
  EXPECT_EQ(dsp_available(b.d.get()), 0u);
  EXPECT_EQ(dsp_output_ring_write(b.d.get()), 40u);
  dsp_output_ring_set_write(b.d.get(), 500);  // never ahead of what was produced
  EXPECT_EQ(dsp_output_ring_write(b.d.get()), 40u);

  // Save, blank (an all-zero block leaves it empty), restore.
  fill(b.d.get(), 50);
  std::vector<uint8_t> block(kDspRingBlockBytes), zero(kDspRingBlockBytes, 0);
  dsp_output_ring_save(b.d.get(), block.data());
  EXPECT_EQ(state_get_u32(block.data() + 32768), 90u);
  EXPECT_EQ(state_get_u32(block.data() + 32772), 40u);
  dsp_output_ring_restore(b.d.get(), zero.data());
  EXPECT_EQ(dsp_available(b.d.get()), 0u);
  dsp_output_ring_restore(b.d.get(), block.data());
  EXPECT_EQ(dsp_available(b.d.get()), 50u);
  std::vector<uint8_t> again(kDspRingBlockBytes);
  dsp_output_ring_save(b.d.get(), again.data());
  EXPECT_EQ(again, block);
  // A write index more than a ring ahead of the reader is cut to a full ring.
  state_put_u32(block.data() + 32768, 40 + 100000);
  dsp_output_ring_restore(b.d.get(), block.data());
  EXPECT_EQ(dsp_available(b.d.get()), 8192u);
  // Reset empties the ring but keeps the consumer's position.
  dsp_reset(b.d.get());
  EXPECT_EQ(dsp_available(b.d.get()), 0u);
  EXPECT_EQ(dsp_output_ring_write(b.d.get()), 40u);
  // Null records are ignored.
  dsp_output_ring_save(nullptr, block.data());
  dsp_output_ring_restore(nullptr, block.data());
  dsp_output_ring_set_write(nullptr, 0);
  EXPECT_EQ(dsp_output_ring_write(nullptr), 0u);
  EXPECT_EQ(dsp_available(nullptr), 0u);
}

TEST(DspRing, SuppressedOutputAdvancesStateOnly) {
  Bench b;
  b.block(3, 12, 5);
  b.w(0x03, 0x10);
  b.w(0x4C, 0x01);
  dsp_set_output_suppressed(b.d.get(), true);
  fill(b.d.get(), 20);
  EXPECT_EQ(dsp_available(b.d.get()), 0u);
  EXPECT_NE(b.v0().sampleOut, 0);
  dsp_set_output_suppressed(b.d.get(), false);
  fill(b.d.get(), 3);
  EXPECT_EQ(dsp_available(b.d.get()), 3u);
}

// The voice subset mixes only the masked voices, echo included, exactly as
// if the other voices were silent from the start.
TEST(DspVoiceSubset, MatchesAMixWithTheOtherVoicesSilent) {
  auto run = [](bool filter, bool suspend) {
    Bench b;
    b.block(3, 12, 5);
    b.ram[0x204] = 0x00, b.ram[0x205] = 0x03, b.ram[0x206] = 0x00, b.ram[0x207] = 0x03;
    b.w(0x03, 0x10);
    b.w(0x10, filter ? 0x50 : 0x00);
    b.w(0x11, filter ? 0x30 : 0x00);
    b.w(0x13, 0x0C);
    b.w(0x14, 0x01);
    b.w(0x15, 0x00);
    b.w(0x17, 0x60);
    b.w(0x2C, 0x40);
    b.w(0x3C, 0x40);
    b.w(0x0D, 0x30);
    b.w(0x0F, 0x40);
    b.w(0x6D, 0x60);
    b.w(0x7D, 0x01);
    b.w(0x4D, 0x03);
    b.w(0x6C, 0x00);
    b.w(0x4C, 0x03);
    if (filter) {
      EXPECT_TRUE(dsp_set_output_voices(b.d.get(), 0x01));
    }
    if (suspend) dsp_suspend_output_filter(b.d.get(), true);
    fill(b.d.get(), 3000);
    return drain(b.d.get());
  };
  std::vector<int16_t> subset = run(true, false);
  std::vector<int16_t> silent = run(false, false);
  EXPECT_EQ(subset, silent);
  EXPECT_NE(run(true, true), silent);  // suspended: the full mix is heard
  Bench b;
  EXPECT_TRUE(dsp_set_output_voices(b.d.get(), 0xFF));  // off and never made
  EXPECT_EQ(b.d->voiceFilter, nullptr);
  EXPECT_FALSE(dsp_set_output_voices(nullptr, 1));
}

}  // namespace
