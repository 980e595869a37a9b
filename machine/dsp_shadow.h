// Optional float shadow of the S-DSP's main mix: the eight voices mixed again
// with cubic interpolation and without per-voice clamping. A verifier
// (audio_shadow.h) compares its loudness envelope with the hardware mix and
// lets it replace that mix only while the two agree. Armed by
// ZOVOROROVU_AUDIO_SHADOW (unset or "0": off).
#pragma once

#include <cstdint>

struct Dsp;

struct DspShadow {
  float env[4];  // smoothed |level|: hardware L, R, shadow L, R (full scale 1.0)
  float hwWindow[1024][2];
  float shadowWindow[1024][2];
  uint32_t windowPos;   // next point (0-1024)
  uint32_t decimation;  // samples since the last point (0-63)
  uint32_t strikes;     // failed windows while engaged
  float gain;           // level correction of the shadow mix
  bool calibrated;
  float calibSamples[3];
  uint32_t calibCount;
  bool engaged;           // the shadow mix is heard
  uint32_t passesNeeded;  // 1 at start, doubled per degrade, at most 16
  uint32_t passes;
  uint64_t degradeCount;
  char pendingMessage[160];
  float lastCorrelation, lastRatio;
  uint32_t armed;
};

// Null unless armed (or when allocation fails).
DspShadow* dsp_shadow_create();
void dsp_shadow_free(DspShadow* shadow);
// Mixes the shadow for this sample, feeds the verifier and picks the output:
// the hardware values unless the shadow is engaged.
void dsp_shadow_process(DspShadow* shadow, const Dsp* dsp, int hwL, int hwR, int* outL, int* outR);
// Whether ZOVOROROVU_AUDIO_SHADOW arms the shadow (read once per process).
bool dsp_shadow_armed();
