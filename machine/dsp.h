// The S-DSP: eight BRR voices with pitch, Gaussian interpolation and
// envelopes, noise, an 8-tap echo in audio RAM and the stereo master mix, one
// complete sample per call of dsp_cycle (32 kHz). Its samples go to an output
// ring that the host's audio thread drains.
//
// Output ring protocol (one producer, one consumer):
// - The producer side is everything that changes the ring: dsp_cycle, trim,
//   rewind, restore, reset and snapshot loads. It always runs under the APU
//   lock. The consumer (dsp_peek, dsp_advance, dsp_getSamples) runs without
//   it. dsp_available and dsp_output_ring_write may be called from either side.
// - ringWrite is the published limit: the consumer never reads a slot at or
//   past it. The producer fills a slot first and then publishes the new limit
//   (release); the consumer reads the limit with acquire.
// - ringRead moves only by the consumer, after it has finished reading the
//   slots it passes; the producer never writes a slot more than 8192 ahead of
//   it, so ordinary production never touches a slot the consumer may read.
// - Trim and rewind move the limit back. The consumer may have seen the old
//   limit and be reading a slot above the new one; so every read of a slot is
//   bracketed by a claim: the consumer publishes the slots it is about to read
//   (one, or a run of them) and then checks them against the limit, and the
//   producer, before it writes a slot, waits while the consumer claims that
//   very slot. Claims last one copy of the slots, so the wait is short.
// - Slots the consumer can still reach (from ringRead up to the limit) are
//   never overwritten by restores or snapshot loads: they already hold the
//   queued samples.
// - A consumer that advanced past a limit that was moved back under it leaves
//   the producer to continue from its read index; such a ring counts as empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct StateStream;
struct DspShadow;
struct DspVoiceFilter;

struct DspVoice {
  uint16_t pitch;         // 14 bits
  uint16_t pitchCounter;  // bits 12-15 sample index, bits 4-11 interpolation fraction
  bool pitchMod;
  int16_t decodeBuf[19];  // 0-2: last three samples of the previous block; 3-18: this block
  uint8_t srcn;
  uint16_t brrAddr;       // next BRR byte
  uint8_t blockFlags;     // end and loop bits of the current block
  int16_t prev1, prev2;   // BRR filter history
  bool useNoise;
  uint16_t rates[4];      // attack, decay, sustain, gain: samples per envelope step
  uint16_t rateCounter;
  uint8_t envState;       // 0 attack, 1 decay, 2 sustain, 4 release
  uint16_t sustainLevel;  // (SL + 1) << 8
  bool useGain;
  uint8_t gainMode;       // 0 linear dec, 1 exponential dec, 2 linear inc, 3 bent inc
  bool directGain;
  uint16_t gainValue;
  uint16_t envelope;      // 0-2047
  bool keyOn;
  bool keyOff;
  int16_t sampleOut;
  int8_t volL, volR;
  bool echoOn;
};
static_assert(sizeof(DspVoice) == 86);

inline constexpr uint32_t kDspRingSize = 8192;
inline constexpr uint32_t kDspRingMask = kDspRingSize - 1;
inline constexpr uint32_t kDspSnapshotBytes = 33664;
inline constexpr uint32_t kDspRingBlockBytes = 32776;

enum DspEnvState : uint8_t { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };

struct Dsp {
  uint8_t* audioRam;     // the APU's 64 KiB (a voice filter: its private copy)
  bool outputSuppressed; // samples produced but not written to the ring
  DspShadow* shadow;     // null when not armed
  DspVoiceFilter* voiceFilter;  // null until first enabled
  // From here to ringRead the layout is the snapshot block's.
  uint8_t regs[128];
  DspVoice voices[8];
  uint16_t dirPage;
  bool evenSample;
  bool mute;
  bool softReset;
  int8_t masterVolL, masterVolR;
  int16_t noiseSample;
  uint16_t noiseRate;
  uint16_t noiseCounter;
  bool echoWrites;
  int8_t echoVolL, echoVolR;
  int8_t echoFeedback;
  uint16_t echoStart;
  uint16_t echoDelay;   // in 4-byte frames: EDL x 512, or 1
  uint16_t echoRemain;
  uint16_t echoIndex;
  uint8_t firIndex;
  int8_t firCoef[8];
  int16_t firHistL[8], firHistR[8];
  int16_t outRing[kDspRingSize][2];
  std::atomic<uint32_t> ringWrite;  // published limit (producer)
  std::atomic<uint32_t> ringRead;   // consumer position
  std::atomic<uint32_t> ringClaim;  // slot + 1 the consumer is reading from, with the run's length - 1
                                    // in bits 16-31; 0 none
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(offsetof(Dsp, voices) - offsetof(Dsp, regs) == 128);
static_assert(offsetof(Dsp, dirPage) - offsetof(Dsp, regs) == 816);
static_assert(offsetof(Dsp, noiseSample) - offsetof(Dsp, regs) == 824);
static_assert(offsetof(Dsp, echoWrites) - offsetof(Dsp, regs) == 830);
static_assert(offsetof(Dsp, echoStart) - offsetof(Dsp, regs) == 834);
static_assert(offsetof(Dsp, firIndex) - offsetof(Dsp, regs) == 842);
static_assert(offsetof(Dsp, firHistL) - offsetof(Dsp, regs) == 852);
static_assert(offsetof(Dsp, outRing) - offsetof(Dsp, regs) == 884);
static_assert(offsetof(Dsp, ringWrite) - offsetof(Dsp, regs) == 33652);
static_assert(offsetof(Dsp, ringRead) - offsetof(Dsp, regs) == 33656);

// Voice-subset output: a second DSP state that mixes only the voices of a mask.
struct DspVoiceFilter {
  Dsp state;
  uint8_t ram[65536];  // its echo buffer lives here
  uint8_t voiceMask;   // $FF = off
  bool suspended;
};

Dsp* dsp_init(uint8_t* audioRam);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t reg);
void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value);
void dsp_cycle(Dsp* dsp);
// Gaussian interpolation of a voice at its pitch counter.
int dsp_getSample(const Dsp* dsp, int voice);

// Output ring (see the protocol above). All ignore a null dsp.
uint32_t dsp_available(Dsp* dsp);
void dsp_peek(Dsp* dsp, uint32_t offset, int16_t* left, int16_t* right);
// `count` pairs from `offset` on, as that many dsp_peek calls would read them
// (a sample trimmed meanwhile reads as silence), for one claim; `count` is
// at most kDspRingSize.
void dsp_peek_range(Dsp* dsp, uint32_t offset, uint32_t count, int16_t* pairs);
void dsp_advance(Dsp* dsp, uint32_t count);
int dsp_getSamples(Dsp* dsp, int16_t* pairs, int count);
int dsp_trimSamples(Dsp* dsp, uint32_t max);
uint32_t dsp_output_ring_write(Dsp* dsp);
void dsp_output_ring_set_write(Dsp* dsp, uint32_t index);
void dsp_output_ring_save(Dsp* dsp, void* block);
void dsp_output_ring_restore(Dsp* dsp, const void* block);
void dsp_set_output_suppressed(Dsp* dsp, bool suppressed);
bool dsp_set_output_voices(Dsp* dsp, uint8_t mask);
void dsp_suspend_output_filter(Dsp* dsp, bool suspended);

// Snapshot block (kDspSnapshotBytes). A load keeps both ring indices and the
// samples the consumer can still reach; an out-of-range field fails the
// stream and leaves the DSP as it was.
void dsp_saveload(Dsp* dsp, StateStream* stream);
void dsp_pack(const Dsp* dsp, uint8_t* out);
bool dsp_block_valid(const uint8_t* block);
void dsp_unpack(Dsp* dsp, const uint8_t* block);

extern const uint32_t kDspRateTable[32];
extern const uint16_t kDspGaussTable[512];
