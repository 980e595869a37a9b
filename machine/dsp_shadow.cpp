/*
 * Mixes the eight S-DSP voices a second time in floating point and decides for each sample whether
 * that mix or the hardware one is heard. The outputs start as the hardware values, both mixes go
 * to the verifier, and only then is its engaged flag read, so a change of verdict applies to the
 * same sample. The shadow record exists only when the environment variable arms it, and a null
 * record passes the hardware mix through.
 */
#include "machine/dsp_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "machine/audio_shadow.h"
#include "machine/dsp.h"

namespace {

// A shadow value as a 16-bit sample. Out-of-range values clamp; a value that
// is not a number has no integer form, so the caller keeps the hardware one.
bool shadow_to_s16(float x, int* out) {
  // Must precede the cast, because converting a NaN to int is undefined.
  if (!std::isfinite(x)) return false;
  float t = std::trunc(x);
  t = std::clamp(t, -32768.0f, 32767.0f);
  *out = int(t);
  return true;
}

}  // namespace

bool dsp_shadow_armed() {
  static std::once_flag once;
  static bool armed = false;
  std::call_once(once, [] {
    const char* v = std::getenv("ZOVOROROVU_AUDIO_SHADOW");
    // Only the exact text "0" disarms; an empty value arms.
    armed = v && std::strcmp(v, "0") != 0;
    if (armed)
      std::fprintf(stderr,
                   "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix "
                   "on divergence)\n");
  });
  return armed;
}

DspShadow* dsp_shadow_create() {
  if (!dsp_shadow_armed()) return nullptr;
  // Zeroed memory, so fields the verifier does not set start at 0.
  DspShadow* s = static_cast<DspShadow*>(std::calloc(1, sizeof(DspShadow)));
  if (!s) return nullptr;
  shadow_verifier_init(s);
  s->armed = 1;
  return s;
}

void dsp_shadow_free(DspShadow* shadow) { std::free(shadow); }

void dsp_shadow_process(DspShadow* s, const Dsp* d, int hwL, int hwR, int* outL, int* outR) {
  *outL = hwL;
  *outR = hwR;
  if (!s || !s->armed) return;
  float sumL = 0.0f, sumR = 0.0f;
  for (int v = 0; v < 8; ++v) {
    const DspVoice& vo = d->voices[v];
    float val;
    if (vo.useNoise) {
      val = float(d->noiseSample);
    } else {
      // The counter has 12 fraction bits: 0x1800 selects index 1 with t = 0.5.
      int i = vo.pitchCounter >> 12;
      float t = float((vo.pitchCounter >> 4) & 0xFF) / 256.0f;
      float p0 = vo.decodeBuf[i + 1], p1 = vo.decodeBuf[i + 2], p2 = vo.decodeBuf[i + 3];
      // Catmull-Rom through p0..p2 with the last point repeated.
      val = 0.25f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 3.0f * p2) * t * t +
                     (-p0 + 3.0f * p1 - 2.0f * p2) * t * t * t);
    }
    float e = float(vo.envelope) / 2048.0f * val;
    sumL += float(vo.volL) / 64.0f * e;
    sumR += float(vo.volR) / 64.0f * e;
  }
  float shL = float(d->masterVolL) / 128.0f * s->gain * sumL;
  float shR = float(d->masterVolR) / 128.0f * s->gain * sumR;
  int intL = 0, intR = 0;
  bool okL = shadow_to_s16(shL, &intL);
  bool okR = shadow_to_s16(shR, &intR);
  // A broken shadow value counts as silence for the verifier, so it fails.
  shadow_verifier_judge(s, float(hwL) / 32768.0f, float(hwR) / 32768.0f, okL ? shL / 32768.0f : 0.0f,
                        okR ? shR / 32768.0f : 0.0f);
  if (s->pendingMessage[0]) {
    // Printed once, then cleared until the verifier leaves another message.
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", s->pendingMessage);
    s->pendingMessage[0] = 0;
  }
  if (s->engaged) {
    if (okL) *outL = intL;
    if (okR) *outR = intR;
  }
}
