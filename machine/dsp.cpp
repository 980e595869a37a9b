#include "machine/dsp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "machine/dsp_shadow.h"
#include "machine/snes_neighbours.h"
#include "common/state_stream.h"

const uint32_t kDspRateTable[32] = {
    0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};

const uint16_t kDspGaussTable[512] = {
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x002, 0x002, 0x002, 0x002, 0x002,
    0x002, 0x002, 0x003, 0x003, 0x003, 0x003, 0x003, 0x004, 0x004, 0x004, 0x004, 0x004, 0x005, 0x005, 0x005, 0x005,
    0x006, 0x006, 0x006, 0x006, 0x007, 0x007, 0x007, 0x008, 0x008, 0x008, 0x009, 0x009, 0x009, 0x00A, 0x00A, 0x00A,
    0x00B, 0x00B, 0x00B, 0x00C, 0x00C, 0x00D, 0x00D, 0x00E, 0x00E, 0x00F, 0x00F, 0x00F, 0x010, 0x010, 0x011, 0x011,
    0x012, 0x013, 0x013, 0x014, 0x014, 0x015, 0x015, 0x016, 0x017, 0x017, 0x018, 0x018, 0x019, 0x01A, 0x01B, 0x01B,
    0x01C, 0x01D, 0x01D, 0x01E, 0x01F, 0x020, 0x020, 0x021, 0x022, 0x023, 0x024, 0x024, 0x025, 0x026, 0x027, 0x028,
    0x029, 0x02A, 0x02B, 0x02C, 0x02D, 0x02E, 0x02F, 0x030, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036, 0x037, 0x038,
    0x03A, 0x03B, 0x03C, 0x03D, 0x03E, 0x040, 0x041, 0x042, 0x043, 0x045, 0x046, 0x047, 0x049, 0x04A, 0x04C, 0x04D,
    0x04E, 0x050, 0x051, 0x053, 0x054, 0x056, 0x057, 0x059, 0x05A, 0x05C, 0x05E, 0x05F, 0x061, 0x063, 0x064, 0x066,
    0x068, 0x06A, 0x06B, 0x06D, 0x06F, 0x071, 0x073, 0x075, 0x076, 0x078, 0x07A, 0x07C, 0x07E, 0x080, 0x082, 0x084,
    0x086, 0x089, 0x08B, 0x08D, 0x08F, 0x091, 0x093, 0x096, 0x098, 0x09A, 0x09C, 0x09F, 0x0A1, 0x0A3, 0x0A6, 0x0A8,
    0x0AB, 0x0AD, 0x0AF, 0x0B2, 0x0B4, 0x0B7, 0x0BA, 0x0BC, 0x0BF, 0x0C1, 0x0C4, 0x0C7, 0x0C9, 0x0CC, 0x0CF, 0x0D2,
    0x0D4, 0x0D7, 0x0DA, 0x0DD, 0x0E0, 0x0E3, 0x0E6, 0x0E9, 0x0EC, 0x0EF, 0x0F2, 0x0F5, 0x0F8, 0x0FB, 0x0FE, 0x101,
    0x104, 0x107, 0x10B, 0x10E, 0x111, 0x114, 0x118, 0x11B, 0x11E, 0x122, 0x125, 0x129, 0x12C, 0x130, 0x133, 0x137,
    0x13A, 0x13E, 0x141, 0x145, 0x148, 0x14C, 0x150, 0x153, 0x157, 0x15B, 0x15F, 0x162, 0x166, 0x16A, 0x16E, 0x172,
    0x176, 0x17A, 0x17D, 0x181, 0x185, 0x189, 0x18D, 0x191, 0x195, 0x19A, 0x19E, 0x1A2, 0x1A6, 0x1AA, 0x1AE, 0x1B2,
    0x1B7, 0x1BB, 0x1BF, 0x1C3, 0x1C8, 0x1CC, 0x1D0, 0x1D5, 0x1D9, 0x1DD, 0x1E2, 0x1E6, 0x1EB, 0x1EF, 0x1F3, 0x1F8,
    0x1FC, 0x201, 0x205, 0x20A, 0x20F, 0x213, 0x218, 0x21C, 0x221, 0x226, 0x22A, 0x22F, 0x233, 0x238, 0x23D, 0x241,
    0x246, 0x24B, 0x250, 0x254, 0x259, 0x25E, 0x263, 0x267, 0x26C, 0x271, 0x276, 0x27B, 0x280, 0x284, 0x289, 0x28E,
    0x293, 0x298, 0x29D, 0x2A2, 0x2A6, 0x2AB, 0x2B0, 0x2B5, 0x2BA, 0x2BF, 0x2C4, 0x2C9, 0x2CE, 0x2D3, 0x2D8, 0x2DC,
    0x2E1, 0x2E6, 0x2EB, 0x2F0, 0x2F5, 0x2FA, 0x2FF, 0x304, 0x309, 0x30E, 0x313, 0x318, 0x31D, 0x322, 0x326, 0x32B,
    0x330, 0x335, 0x33A, 0x33F, 0x344, 0x349, 0x34E, 0x353, 0x357, 0x35C, 0x361, 0x366, 0x36B, 0x370, 0x374, 0x379,
    0x37E, 0x383, 0x388, 0x38C, 0x391, 0x396, 0x39B, 0x39F, 0x3A4, 0x3A9, 0x3AD, 0x3B2, 0x3B7, 0x3BB, 0x3C0, 0x3C5,
    0x3C9, 0x3CE, 0x3D2, 0x3D7, 0x3DC, 0x3E0, 0x3E5, 0x3E9, 0x3ED, 0x3F2, 0x3F6, 0x3FB, 0x3FF, 0x403, 0x408, 0x40C,
    0x410, 0x415, 0x419, 0x41D, 0x421, 0x425, 0x42A, 0x42E, 0x432, 0x436, 0x43A, 0x43E, 0x442, 0x446, 0x44A, 0x44E,
    0x452, 0x455, 0x459, 0x45D, 0x461, 0x465, 0x468, 0x46C, 0x470, 0x473, 0x477, 0x47A, 0x47E, 0x481, 0x485, 0x488,
    0x48C, 0x48F, 0x492, 0x496, 0x499, 0x49C, 0x49F, 0x4A2, 0x4A6, 0x4A9, 0x4AC, 0x4AF, 0x4B2, 0x4B5, 0x4B7, 0x4BA,
    0x4BD, 0x4C0, 0x4C3, 0x4C5, 0x4C8, 0x4CB, 0x4CD, 0x4D0, 0x4D2, 0x4D5, 0x4D7, 0x4D9, 0x4DC, 0x4DE, 0x4E0, 0x4E3,
    0x4E5, 0x4E7, 0x4E9, 0x4EB, 0x4ED, 0x4EF, 0x4F1, 0x4F3, 0x4F5, 0x4F6, 0x4F8, 0x4FA, 0x4FB, 0x4FD, 0x4FF, 0x500,
    0x502, 0x503, 0x504, 0x506, 0x507, 0x508, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510, 0x511, 0x511, 0x512,
    0x513, 0x514, 0x514, 0x515, 0x516, 0x516, 0x517, 0x517, 0x517, 0x518, 0x518, 0x518, 0x518, 0x518, 0x519, 0x519,
};

namespace {

inline int clamp16(int v) { return std::min(std::max(v, -32768), 32767); }

// The snapshot block is the record from regs to its end; a voice filter
// copies regs through firCoef from the main state every sample.
constexpr size_t kStateFields = offsetof(Dsp, outRing) - offsetof(Dsp, regs);  // regs..firHistR
constexpr size_t kFilterCopy = offsetof(Dsp, firHistL) - offsetof(Dsp, regs);
static_assert(kStateFields == 884);
constexpr uint32_t kRingOffset = 884;
constexpr uint32_t kRingBytes = kDspRingSize * 4;
constexpr uint32_t kRingIndexOffset = kRingOffset + kRingBytes;  // 33,652

inline uint8_t* state_bytes(Dsp* d) { return d->regs; }
inline const uint8_t* state_bytes(const Dsp* d) { return d->regs; }

// ---- Output ring, producer side (always under the APU lock) ----

// Whether a claim (see ringClaim) covers the slot.
inline bool claim_covers(uint32_t claim, uint32_t slot) {
  return claim != 0 && ((slot - ((claim & 0xFFFF) - 1)) & kDspRingMask) <= (claim >> 16);
}

// Waits while the consumer is in the middle of reading this very slot.
inline void ring_wait_unclaimed(Dsp* d, uint32_t slot) {
  unsigned spins = 0;
  while (claim_covers(d->ringClaim.load(std::memory_order_seq_cst), slot)) {
    if (++spins > 64) std::this_thread::yield();
  }
}

// The producer's write index, brought up to the reader when the reader has
// passed a limit that was moved back under it.
inline uint32_t ring_producer_index(Dsp* d, uint32_t* read) {
  uint32_t r = d->ringRead.load(std::memory_order_acquire);
  uint32_t w = d->ringWrite.load(std::memory_order_relaxed);
  if (int32_t(w - r) < 0) w = r;
  *read = r;
  return w;
}

// Moves the published limit back: slots from `limit` on leave the consumer's
// reach (a consumer already reading one of them holds its claim).
inline void ring_lower_limit(Dsp* d, uint32_t limit) {
  d->ringWrite.store(limit, std::memory_order_seq_cst);
}

// Writes the slots of indices [from, to) that lie outside the consumer's reach.
inline void ring_fill_unreachable(Dsp* d, uint32_t from, uint32_t to, const uint8_t* src) {
  for (uint32_t i = from; i != to; ++i) {
    uint32_t slot = i & kDspRingMask;
    ring_wait_unclaimed(d, slot);
    if (src) {
      const uint8_t* p = src + slot * 4;
      d->outRing[slot][0] = int16_t(p[0] | (p[1] << 8));
      d->outRing[slot][1] = int16_t(p[2] | (p[3] << 8));
    } else {
      d->outRing[slot][0] = d->outRing[slot][1] = 0;
    }
  }
}

void ring_push(Dsp* d, int16_t l, int16_t r) {
  uint32_t rd;
  uint32_t w = ring_producer_index(d, &rd);
  if (w - rd >= kDspRingSize) {
    g_audio_trace_hooks.on_sample(l, r, true, w - rd);
    return;
  }
  uint32_t slot = w & kDspRingMask;
  ring_wait_unclaimed(d, slot);
  d->outRing[slot][0] = l;
  d->outRing[slot][1] = r;
  d->ringWrite.store(w + 1, std::memory_order_release);
  g_audio_trace_hooks.on_sample(l, r, false, w + 1 - rd);
}

// Replaces the ring's contents with `src` (null: zeros) and publishes
// `newWrite`, keeping the samples the consumer can still reach.
void ring_replace(Dsp* d, const uint8_t* src, uint32_t newWrite) {
  uint32_t rd;
  uint32_t w = ring_producer_index(d, &rd);
  if (int32_t(newWrite - rd) < 0) newWrite = rd;
  if (newWrite - rd > kDspRingSize) newWrite = rd + kDspRingSize;
  uint32_t keep = (int32_t(newWrite - w) < 0) ? newWrite : w;
  ring_lower_limit(d, keep);
  ring_fill_unreachable(d, keep, rd + kDspRingSize, src);
  if (newWrite != keep) d->ringWrite.store(newWrite, std::memory_order_release);
}

// ---- Voices ----

inline uint16_t ram_word(const uint8_t* ram, uint32_t a) {
  return uint16_t(ram[a & 0xFFFF] | (ram[(a + 1) & 0xFFFF] << 8));
}

void decode_block(Dsp* d, int v) {
  DspVoice& vo = d->voices[v];
  const uint8_t* ram = d->audioRam;
  vo.decodeBuf[0] = vo.decodeBuf[16];
  vo.decodeBuf[1] = vo.decodeBuf[17];
  vo.decodeBuf[2] = vo.decodeBuf[18];
  if (vo.blockFlags & 1) {
    vo.brrAddr = ram_word(ram, uint32_t(d->dirPage) + vo.srcn * 4u + 2);
    if (vo.blockFlags == 1) {
      vo.envState = kEnvRelease;
      vo.envelope = 0;
    }
    d->regs[0x7C] |= uint8_t(1 << v);
  }
  uint8_t header = ram[vo.brrAddr];
  vo.brrAddr++;
  vo.blockFlags = header & 3;
  int filter = (header >> 2) & 3;
  int shift = header >> 4;
  int p1 = vo.prev1, p2 = vo.prev2;
  for (int k = 0; k < 16; ++k) {
    uint8_t byte = ram[uint16_t(vo.brrAddr + (k >> 1))];
    int nib = (k & 1) ? (byte & 15) : (byte >> 4);
    nib = (nib ^ 8) - 8;
    int s = shift <= 12 ? (nib << shift) >> 1 : (nib < 0 ? -2048 : 0);
    switch (filter) {
      case 1: s += p1 + ((-p1) >> 4); break;
      case 2: s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4); break;
      case 3: s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4); break;
      default: break;
    }
    s = clamp16(s);
    s = int16_t(uint16_t(s << 1)) >> 1;
    vo.decodeBuf[3 + k] = int16_t(s);
    p2 = p1;
    p1 = s;
  }
  vo.prev1 = int16_t(p1);
  vo.prev2 = int16_t(p2);
  vo.brrAddr = uint16_t(vo.brrAddr + 8);
}

inline void envelope_step(DspVoice& vo) {
  int env = vo.envelope;
  if (!vo.useGain) {
    if (vo.envState == kEnvAttack) {
      env += vo.rates[0] == 1 ? 1024 : 32;
      if (env > 0x7FF) env = 0x7FF;
      if (env > 0x7DF) vo.envState = kEnvDecay;
    } else {
      env = env - 1 - ((env - 1) >> 8);
      if (vo.envState == kEnvDecay && env < vo.sustainLevel) vo.envState = kEnvSustain;
    }
  } else {
    switch (vo.gainMode) {
      case 0: env = std::max(0, env - 32); break;
      case 1: env = env - 1 - ((env - 1) >> 8); break;
      case 2: env = std::min(0x7FF, env + 32); break;
      default: env = std::min(0x7FF, env + (env <= 0x5FF ? 32 : 8)); break;
    }
    if (vo.envState == kEnvAttack && env > 0x7DF) vo.envState = kEnvDecay;
    else if (vo.envState == kEnvDecay && env < vo.sustainLevel) vo.envState = kEnvSustain;
  }
  vo.envelope = uint16_t(env);
}

// The Gaussian table's four taps for each interpolation fraction, side by
// side, so that one sample's coefficients come in one load.
struct GaussTaps {
  int16_t t[4];
};
const std::array<GaussTaps, 256> kGaussTaps = [] {
  std::array<GaussTaps, 256> t{};
  for (int f = 0; f < 256; ++f)
    t[size_t(f)] = {{int16_t(kDspGaussTable[255 - f]), int16_t(kDspGaussTable[511 - f]),
                     int16_t(kDspGaussTable[256 + f]), int16_t(kDspGaussTable[f])}};
  return t;
}();

// Gaussian interpolation at the voice's pitch counter.
inline int gauss_sample(const DspVoice& vo) {
  const GaussTaps g = kGaussTaps[(vo.pitchCounter >> 4) & 0xFF];
  const int16_t* b = vo.decodeBuf + (vo.pitchCounter >> 12);
  int out = (g.t[0] * b[0]) >> 10;
  out += (g.t[1] * b[1]) >> 10;
  out += (g.t[2] * b[2]) >> 10;
  out = int16_t(out);
  out += (g.t[3] * b[3]) >> 10;
  return clamp16(out) >> 1;
}

// One sample of the voices' mix, shared by the main state and a voice filter.
struct Mix {
  int sumL = 0, sumR = 0, echoL = 0, echoR = 0;
  void add(const DspVoice& vo) {
    int l = (vo.volL * vo.sampleOut) >> 6;
    int r = (vo.volR * vo.sampleOut) >> 6;
    sumL = clamp16(sumL + l);
    sumR = clamp16(sumR + r);
    if (vo.echoOn) {
      echoL = clamp16(echoL + l);
      echoR = clamp16(echoR + r);
    }
  }
};

void handle_echo(Dsp* d, int* L, int* R, int inL, int inR) {
  uint8_t* ram = d->audioRam;
  uint16_t addr = uint16_t(d->echoStart + d->echoIndex * 4);
  int fi = d->firIndex & 7;
  d->firHistL[fi] = int16_t(int16_t(ram_word(ram, addr)) >> 1);
  d->firHistR[fi] = int16_t(int16_t(ram_word(ram, uint16_t(addr + 2))) >> 1);
  int fl = 0, fr = 0;
  for (int k = 0; k < 7; ++k) {
    int h = (fi + 1 + k) & 7;
    fl += (d->firHistL[h] * d->firCoef[k]) >> 6;
    fr += (d->firHistR[h] * d->firCoef[k]) >> 6;
  }
  fl = int16_t(fl) + int16_t((d->firHistL[fi] * d->firCoef[7]) >> 6);
  fr = int16_t(fr) + int16_t((d->firHistR[fi] * d->firCoef[7]) >> 6);
  fl = clamp16(fl) & ~1;
  fr = clamp16(fr) & ~1;
  *L = clamp16(*L + ((fl * d->echoVolL) >> 7));
  *R = clamp16(*R + ((fr * d->echoVolR) >> 7));
  if (d->echoWrites) {
    int wl = clamp16(inL + ((fl * d->echoFeedback) >> 7)) & ~1;
    int wr = clamp16(inR + ((fr * d->echoFeedback) >> 7)) & ~1;
    ram[addr] = uint8_t(wl);
    ram[uint16_t(addr + 1)] = uint8_t(wl >> 8);
    ram[uint16_t(addr + 2)] = uint8_t(wr);
    ram[uint16_t(addr + 3)] = uint8_t(wr >> 8);
  }
  d->echoIndex++;
  d->firIndex = uint8_t((fi + 1) & 7);
  if (--d->echoRemain == 0) {
    d->echoRemain = d->echoDelay;
    d->echoIndex = 0;
  }
}

void reset_state(Dsp* d) {
  std::memset(state_bytes(d), 0, kStateFields);
  d->regs[0x7C] = 0xFF;
  d->mute = true;
  d->softReset = true;
  d->noiseSample = -16384;
  d->echoDelay = 1;
  d->echoRemain = 1;
}

void filter_clear(DspVoiceFilter* f) {
  std::memset(state_bytes(&f->state), 0, kStateFields);
  std::memset(f->ram, 0, sizeof f->ram);
  f->state.audioRam = f->ram;
}

// Pad bytes of the snapshot block, written as zero.
constexpr uint16_t kVoicePads[] = {5, 45, 49, 55, 67, 73, 85};

bool is_bool(uint8_t b) { return b <= 1; }

bool is_rate(uint16_t r) {
  for (uint32_t v : kDspRateTable)
    if (v == r) return true;
  return false;
}

bool is_s15(int16_t v) { return v >= -16384 && v <= 16383; }

int16_t get_s16(const uint8_t* p) { return int16_t(p[0] | (p[1] << 8)); }

}  // namespace

Dsp* dsp_init(uint8_t* audioRam) {
  Dsp* d = new (std::nothrow) Dsp();
  if (!d) return nullptr;
  d->audioRam = audioRam;
  d->shadow = dsp_shadow_create();
  return d;
}

void dsp_free(Dsp* d) {
  if (!d) return;
  dsp_shadow_free(d->shadow);
  delete d->voiceFilter;
  delete d;
}

void dsp_reset(Dsp* d) {
  d->outputSuppressed = false;
  if (d->voiceFilter) filter_clear(d->voiceFilter);
  reset_state(d);
  ring_replace(d, nullptr, d->ringRead.load(std::memory_order_acquire));
}

uint8_t dsp_read(Dsp* d, uint8_t reg) { return d->regs[reg & 0x7F]; }

void dsp_write(Dsp* d, uint8_t reg, uint8_t value) {
  g_audio_trace_hooks.on_reg_write(reg, value);
  reg &= 0x7F;
  int v = reg >> 4;
  DspVoice& vo = d->voices[v];
  switch (reg & 0x0F) {
    case 0x0: vo.volL = int8_t(value); break;
    case 0x1: vo.volR = int8_t(value); break;
    case 0x2: vo.pitch = uint16_t((vo.pitch & 0x3F00) | value); break;
    case 0x3: vo.pitch = uint16_t(((value << 8) | (vo.pitch & 0xFF)) & 0x3FFF); break;
    case 0x4: vo.srcn = value; break;
    case 0x5:
      vo.rates[0] = uint16_t(kDspRateTable[(value & 0xF) * 2 + 1]);
      vo.rates[1] = uint16_t(kDspRateTable[((value >> 4) & 7) * 2 + 16]);
      vo.useGain = !(value & 0x80);
      break;
    case 0x6:
      vo.rates[2] = uint16_t(kDspRateTable[value & 0x1F]);
      vo.sustainLevel = uint16_t(((value >> 5) + 1) << 8);
      break;
    case 0x7:
      vo.directGain = !(value & 0x80);
      if (vo.directGain) {
        vo.gainValue = uint16_t(value << 4);
      } else {
        vo.gainMode = (value >> 5) & 3;
        vo.rates[3] = uint16_t(kDspRateTable[value & 0x1F]);
      }
      break;
    case 0xC:
      switch (v) {
        case 0: d->masterVolL = int8_t(value); break;
        case 1: d->masterVolR = int8_t(value); break;
        case 2: d->echoVolL = int8_t(value); break;
        case 3: d->echoVolR = int8_t(value); break;
        case 4:
          for (int k = 0; k < 8; ++k) d->voices[k].keyOn = value & (1 << k);
          break;
        case 5:
          for (int k = 0; k < 8; ++k) d->voices[k].keyOff = value & (1 << k);
          break;
        case 6:
          d->softReset = value & 0x80;
          d->mute = value & 0x40;
          d->echoWrites = !(value & 0x20);
          d->noiseRate = uint16_t(kDspRateTable[value & 0x1F]);
          break;
        default: break;  // ENDX: the mirror is cleared below
      }
      break;
    case 0xD:
      switch (v) {
        case 0: d->echoFeedback = int8_t(value); break;
        case 2:
          for (int k = 0; k < 8; ++k) d->voices[k].pitchMod = value & (1 << k);
          break;
        case 3:
          for (int k = 0; k < 8; ++k) d->voices[k].useNoise = value & (1 << k);
          break;
        case 4:
          for (int k = 0; k < 8; ++k) d->voices[k].echoOn = value & (1 << k);
          break;
        case 5: d->dirPage = uint16_t(value << 8); break;
        case 6: d->echoStart = uint16_t(value << 8); break;
        case 7: {
          uint16_t len = uint16_t((value & 0xF) << 9);
          d->echoDelay = len ? len : 1;
          break;
        }
        default: break;
      }
      break;
    case 0xF: d->firCoef[v] = int8_t(value); break;
    default: break;  // ENVX, OUTX and the unused registers: mirror only
  }
  d->regs[reg] = reg == 0x7C ? 0 : value;
}

int dsp_getSample(const Dsp* d, int v) { return gauss_sample(d->voices[v]); }

void dsp_cycle(Dsp* d) {
  Mix mix;
  const uint8_t* ram = d->audioRam;
  // Sample-wide switches in locals, and ENVX/OUTX stored after the loop: a
  // byte store into the mirror could alias anything and would make the
  // compiler reload the voice state.
  const bool even = d->evenSample, softReset = d->softReset;
  const int noise = d->noiseSample;
  uint8_t envx[8], outx[8];
  int prevOut = 0;
  for (int v = 0; v < 8; ++v) {
    DspVoice& vo = d->voices[v];
    int p = vo.pitch;
    if (v > 0 && vo.pitchMod) p = std::clamp((((prevOut >> 4) + 1024) * p) >> 10, 0, 0x3FFF);
    if (vo.pitchCounter + p > 0xFFFF) decode_block(d, v);
    vo.pitchCounter = uint16_t(vo.pitchCounter + p);
    // A released voice at 0 that no key-on wakes this sample stays silent
    // (a reset or a key-off would leave it so too).
    if (vo.envelope == 0 && vo.envState == kEnvRelease && !(even && vo.keyOn && !vo.keyOff)) {
      vo.sampleOut = 0;
      prevOut = 0;
      envx[v] = 0;
      outx[v] = 0;
      continue;
    }
    // The sample is only needed when the envelope lets it through; a key-on
    // takes it before it clears the decoded block.
    bool keyedOn = false;
    int sample = 0;
    if (even) {
      if (vo.keyOff) {
        vo.envState = kEnvRelease;
      } else if (vo.keyOn) {
        keyedOn = true;
        sample = vo.useNoise ? noise : gauss_sample(vo);
        vo.keyOn = false;
        vo.blockFlags = 0;
        vo.brrAddr = ram_word(ram, uint32_t(d->dirPage) + vo.srcn * 4u);
        std::memset(vo.decodeBuf, 0, sizeof vo.decodeBuf);
        vo.envState = kEnvAttack;
        vo.envelope = 0;
      }
    }
    int env = vo.envelope;
    if (softReset) {
      vo.envState = kEnvRelease;
      env = 0;
    } else if (vo.envState == kEnvRelease) {
      env = std::max(0, env - 8);
    } else if (vo.useGain && vo.directGain) {
      env = vo.gainValue;
    } else {
      uint32_t rate = vo.useGain ? vo.rates[3] : vo.rates[std::min<int>(vo.envState, 2)];
      if (rate != 0 && ++vo.rateCounter >= rate) {
        vo.rateCounter = 0;
        envelope_step(vo);
        env = vo.envelope;
      }
    }
    vo.envelope = uint16_t(env);
    int out = 0;
    if (env != 0) {
      if (!keyedOn) sample = vo.useNoise ? noise : gauss_sample(vo);
      out = (sample * env) >> 11;
    }
    vo.sampleOut = int16_t(out);
    prevOut = out;
    envx[v] = uint8_t(env >> 4);
    outx[v] = uint8_t(out >> 7);
    // A silent voice adds nothing: the sums stay within range.
    if (out != 0) mix.add(vo);
  }
  for (int v = 0; v < 8; ++v) {
    d->regs[v * 16 + 8] = envx[v];
    d->regs[v * 16 + 9] = outx[v];
  }

  int L = std::min((d->masterVolL * mix.sumL) >> 7, 32767);
  int R = std::min((d->masterVolR * mix.sumR) >> 7, 32767);
  if (d->shadow) dsp_shadow_process(d->shadow, d, L, R, &L, &R);

  DspVoiceFilter* vf = d->voiceFilter;
  bool subset = vf && vf->voiceMask != 0xFF && !vf->suspended;
  int fL = 0, fR = 0;
  if (subset) {
    Dsp* f = &vf->state;
    std::memcpy(state_bytes(f), state_bytes(d), kFilterCopy);
    Mix fm;
    for (int v = 0; v < 8; ++v) {
      if (!(vf->voiceMask & (1 << v))) f->voices[v].sampleOut = 0;
      fm.add(f->voices[v]);
    }
    fL = std::min((f->masterVolL * fm.sumL) >> 7, 32767);
    fR = std::min((f->masterVolR * fm.sumR) >> 7, 32767);
    handle_echo(f, &fL, &fR, fm.echoL, fm.echoR);
  }
  handle_echo(d, &L, &R, mix.echoL, mix.echoR);
  if (subset) {
    L = fL;
    R = fR;
  }
  if (d->mute) L = R = 0;

  if (d->noiseRate != 0 && ++d->noiseCounter >= d->noiseRate) {
    d->noiseCounter = 0;
    int n = d->noiseSample;
    int fb = (n ^ (n >> 1)) & 1;
    int nv = ((n >> 1) & 0x3FFF) | (fb << 14);
    d->noiseSample = int16_t(int16_t(uint16_t(nv << 1)) >> 1);
  }

  if (!d->outputSuppressed) ring_push(d, int16_t(L), int16_t(R));
  d->evenSample = !d->evenSample;
}

// ---- Output ring ----

uint32_t dsp_available(Dsp* d) {
  if (!d) return 0;
  uint32_t w = d->ringWrite.load(std::memory_order_acquire);
  uint32_t r = d->ringRead.load(std::memory_order_acquire);
  return int32_t(w - r) > 0 ? w - r : 0;
}

namespace {

// Consumer: reads the sample of index `idx` if it is still within the
// published limit. The claim tells a producer that moved the limit back not
// to overwrite this slot until the read is done.
inline bool consumer_read(Dsp* d, uint32_t idx, uint32_t r, int16_t* l, int16_t* rt) {
  uint32_t slot = idx & kDspRingMask;
  d->ringClaim.store(slot + 1, std::memory_order_seq_cst);
  uint32_t w = d->ringWrite.load(std::memory_order_seq_cst);
  bool ok = int32_t(idx - r) >= 0 && int32_t(w - idx) > 0;
  if (ok) {
    *l = d->outRing[slot][0];
    *rt = d->outRing[slot][1];
  }
  d->ringClaim.store(0, std::memory_order_release);
  return ok;
}

}  // namespace

void dsp_peek(Dsp* d, uint32_t offset, int16_t* left, int16_t* right) {
  if (!d) return;
  uint32_t r = d->ringRead.load(std::memory_order_relaxed);
  int16_t l = 0, rt = 0;
  consumer_read(d, r + offset, r, &l, &rt);  // a sample trimmed meanwhile reads as silence
  if (left) *left = l;
  if (right) *right = rt;
}

void dsp_peek_range(Dsp* d, uint32_t offset, uint32_t count, int16_t* pairs) {
  if (!d || count == 0) return;
  if (count > kDspRingSize) count = kDspRingSize;
  uint32_t r = d->ringRead.load(std::memory_order_relaxed);
  uint32_t idx = r + offset;
  d->ringClaim.store(((idx & kDspRingMask) + 1) | (count - 1) << 16, std::memory_order_seq_cst);
  uint32_t w = d->ringWrite.load(std::memory_order_seq_cst);
  // Valid: at or after the read index and below the limit.
  uint32_t valid = int32_t(idx - r) >= 0 && int32_t(w - idx) > 0 ? std::min(count, w - idx) : 0;
  for (uint32_t k = 0; k < valid; ++k) {
    uint32_t slot = (idx + k) & kDspRingMask;
    pairs[2 * k] = d->outRing[slot][0];
    pairs[2 * k + 1] = d->outRing[slot][1];
  }
  d->ringClaim.store(0, std::memory_order_release);
  std::memset(pairs + 2 * valid, 0, size_t(count - valid) * 4);
}

void dsp_advance(Dsp* d, uint32_t count) {
  if (!d) return;
  uint32_t r = d->ringRead.load(std::memory_order_relaxed);
  uint32_t w = d->ringWrite.load(std::memory_order_acquire);
  uint32_t fill = int32_t(w - r) > 0 ? w - r : 0;
  uint32_t n = std::min(count, fill);
  if (n == 0) return;
  d->ringRead.store(r + n, std::memory_order_release);
  g_audio_trace_hooks.on_consume(r, n, fill - n);
}

int dsp_getSamples(Dsp* d, int16_t* pairs, int count) {
  if (!d || count <= 0) return 0;
  uint32_t r = d->ringRead.load(std::memory_order_relaxed);
  uint32_t w = d->ringWrite.load(std::memory_order_acquire);
  uint32_t fill = int32_t(w - r) > 0 ? w - r : 0;
  uint32_t want = std::min(uint32_t(count), fill);
  uint32_t n = 0;
  while (n < want && consumer_read(d, r + n, r, &pairs[2 * n], &pairs[2 * n + 1])) ++n;
  if (n == 0) return 0;
  d->ringRead.store(r + n, std::memory_order_release);
  g_audio_trace_hooks.on_consume(r, n, fill - n);
  return int(n);
}

int dsp_trimSamples(Dsp* d, uint32_t max) {
  if (!d) return 0;
  uint32_t rd;
  uint32_t w = ring_producer_index(d, &rd);
  uint32_t fill = w - rd;
  if (fill <= max) return 0;
  ring_lower_limit(d, rd + max);
  return int(fill - max);
}

uint32_t dsp_output_ring_write(Dsp* d) {
  return d ? d->ringWrite.load(std::memory_order_acquire) : 0;
}

void dsp_output_ring_set_write(Dsp* d, uint32_t index) {
  if (!d) return;
  uint32_t rd;
  uint32_t w = ring_producer_index(d, &rd);
  if (int32_t(index - rd) < 0) index = rd;
  // Never forward: that would publish slots that were never produced.
  if (int32_t(index - w) > 0) index = w;
  if (index != d->ringWrite.load(std::memory_order_relaxed)) ring_lower_limit(d, index);
}

void dsp_output_ring_save(Dsp* d, void* block) {
  if (!d || !block) return;
  uint8_t* p = static_cast<uint8_t*>(block);
  for (uint32_t s = 0; s < kDspRingSize; ++s) {
    state_put_u16(p + s * 4, uint16_t(d->outRing[s][0]));
    state_put_u16(p + s * 4 + 2, uint16_t(d->outRing[s][1]));
  }
  state_put_u32(p + kRingBytes, d->ringWrite.load(std::memory_order_relaxed));
  state_put_u32(p + kRingBytes + 4, d->ringRead.load(std::memory_order_acquire));
}

void dsp_output_ring_restore(Dsp* d, const void* block) {
  if (!d || !block) return;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  ring_replace(d, p, state_get_u32(p + kRingBytes));
}

void dsp_set_output_suppressed(Dsp* d, bool suppressed) {
  if (d) d->outputSuppressed = suppressed;
}

bool dsp_set_output_voices(Dsp* d, uint8_t mask) {
  if (!d) return false;
  if (!d->voiceFilter) {
    if (mask == 0xFF) return true;
    d->voiceFilter = new (std::nothrow) DspVoiceFilter();
    if (!d->voiceFilter) return false;
    d->voiceFilter->voiceMask = 0xFF;
    d->voiceFilter->state.audioRam = d->voiceFilter->ram;
  }
  DspVoiceFilter* f = d->voiceFilter;
  if (mask != f->voiceMask) {
    filter_clear(f);
    f->voiceMask = mask;
  }
  return true;
}

void dsp_suspend_output_filter(Dsp* d, bool suspended) {
  if (d && d->voiceFilter) d->voiceFilter->suspended = suspended;
}

// ---- Snapshot ----

void dsp_pack(const Dsp* d, uint8_t* out) {
  std::memcpy(out, state_bytes(d), kStateFields);
  for (int v = 0; v < 8; ++v)
    for (uint16_t pad : kVoicePads) out[128 + v * 86 + pad] = 0;
  out[823] = 0;
  out[851] = 0;
  // The output ring is the queue to the audio device, which the audio thread
  // drains at any moment, not the chip's state: it goes out as zeros, so that
  // two saves of one emulated state are the same bytes (rollback and netplay
  // compare them). A load never took the reachable samples or the indices.
  std::memset(out + kRingOffset, 0, size_t(kRingIndexOffset + 12 - kRingOffset));
}

bool dsp_block_valid(const uint8_t* b) {
  for (int v = 0; v < 8; ++v) {
    const uint8_t* p = b + 128 + v * 86;
    if (state_get_u16(p + 0) > 0x3FFF) return false;                      // pitch
    for (int off : {4, 54, 70, 72, 78, 79, 84})                           // truth values
      if (!is_bool(p[off])) return false;
    for (int k = 0; k < 19; ++k)
      if (!is_s15(get_s16(p + 6 + 2 * k))) return false;                  // decoded samples
    if (p[48] > 3) return false;                                          // block flags
    if (!is_s15(get_s16(p + 50)) || !is_s15(get_s16(p + 52))) return false;
    for (int k = 0; k < 4; ++k)
      if (!is_rate(state_get_u16(p + 56 + 2 * k))) return false;
    if (state_get_u16(p + 64) > 2048) return false;                       // rate counter
    uint8_t st = p[66];
    if (st != kEnvAttack && st != kEnvDecay && st != kEnvSustain && st != kEnvRelease) return false;
    uint16_t sl = state_get_u16(p + 68);
    if (sl > 0x800 || (sl & 0xFF)) return false;  // 0 until ADSR2 is written
    if (p[71] > 3) return false;                                          // gain mode
    if (state_get_u16(p + 74) > 0x7F0) return false;                      // gain value
    if (state_get_u16(p + 76) > 0x7FF) return false;                      // envelope
    if (!is_s15(get_s16(p + 80))) return false;                           // sampleOut
  }
  if (state_get_u16(b + 816) & 0xFF) return false;  // dirPage
  for (int off : {818, 819, 820, 830})
    if (!is_bool(b[off])) return false;
  if (!is_s15(get_s16(b + 824))) return false;  // noise
  if (!is_rate(state_get_u16(b + 826)) || state_get_u16(b + 828) > 2048) return false;
  uint16_t start = state_get_u16(b + 834), delay = state_get_u16(b + 836);
  uint16_t remain = state_get_u16(b + 838), index = state_get_u16(b + 840);
  if (start & 0xFF) return false;
  if (delay != 1 && (delay % 512 != 0 || delay == 0 || delay > 15 * 512)) return false;
  // The running period (the delay in force when it began) holds index + remain frames.
  if (remain < 1 || uint32_t(index) + remain > 15 * 512) return false;
  if (b[842] > 7) return false;  // firIndex
  for (int k = 0; k < 16; ++k)
    if (!is_s15(get_s16(b + 852 + 2 * k))) return false;  // FIR history
  // The ring indices are not loaded (both stay as they are). Any pair the
  // protocol allows is accepted: up to a full ring waiting, or a consumer
  // that went past a limit a trim or rewind moved back under it (then the
  // read index is ahead, by at most a ring's length).
  uint32_t w = state_get_u32(b + kRingIndexOffset), r = state_get_u32(b + kRingIndexOffset + 4);
  int32_t fill = int32_t(w - r);
  return fill >= -int32_t(kDspRingSize) && fill <= int32_t(kDspRingSize);
}

void dsp_unpack(Dsp* d, const uint8_t* b) {
  std::memcpy(state_bytes(d), b, kStateFields);
  // The ring indices stay, and (unlike taking the whole ring from the
  // snapshot) so do the samples the consumer can still reach: they are the
  // queued audio it may be reading at this moment, without the lock. Only
  // the slots beyond its reach come from the snapshot.
  uint32_t rd;
  uint32_t w = ring_producer_index(d, &rd);
  ring_fill_unreachable(d, w, rd + kDspRingSize, b + kRingOffset);
}

void dsp_saveload(Dsp* d, StateStream* stream) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kDspSnapshotBytes]);
  if (!block) {
    RtlStateStreamFail(stream);
    return;
  }
  dsp_pack(d, block.get());
  if (!RtlStateTransferBlock(stream, block.get(), kDspSnapshotBytes)) return;
  if (!RtlStateAccept(stream, dsp_block_valid(block.get()))) return;
  dsp_unpack(d, block.get());
}
