/*
 * Follows the loudness of a hardware and a shadow stereo mix and keeps an engaged flag that
 * records whether they agree. shadow_verifier_judge smooths each sample into four envelopes,
 * stores one point per 64 samples, and once 1024 points are in hands both windows to judge_window.
 * The verdict goes to apply_verdict, which counts passes and strikes in DspShadow.
 * shadow_verifier_init must run first, because it sets the unity gain and the first pass target.
 */
#include "machine/audio_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "machine/dsp_shadow.h"

namespace {

constexpr uint32_t kPoints = 1024;
constexpr uint32_t kCompare = 968;  // points compared per lag
// kCompare + kMaxLag is 1024, so a slice starting at point 56 ends exactly at the window's end;
// raising one alone would read past it.
constexpr uint32_t kMaxLag = 56;

float window_mean(const float (*w)[2], int ch) {
  double sum = 0.0;
  for (uint32_t k = 0; k < kPoints; ++k) sum += w[k][ch];
  return float(sum / kPoints);
}

float window_variance(const float (*w)[2], int ch, float mean) {
  double sum = 0.0;
  for (uint32_t k = 0; k < kPoints; ++k) {
    double dv = w[k][ch] - mean;
    sum += dv * dv;
  }
  return float(sum / kPoints);
}

// Pearson correlation of hw points 56..1023 with shadow points lag..lag+967;
// false when either side has no variation.
bool pearson(const DspShadow* s, int ch, uint32_t lag, double* out) {
  double mx = 0.0, my = 0.0;
  for (uint32_t k = 0; k < kCompare; ++k) {
    mx += s->hwWindow[kMaxLag + k][ch];
    my += s->shadowWindow[lag + k][ch];
  }
  mx /= kCompare;
  my /= kCompare;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (uint32_t k = 0; k < kCompare; ++k) {
    double dx = s->hwWindow[kMaxLag + k][ch] - mx;
    double dy = s->shadowWindow[lag + k][ch] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // Negated so that NaN sums are refused too, and the division below never sees a zero.
  if (!(sxx > 1e-12 && syy > 1e-12)) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

int ratio_only(float ratio) { return (ratio >= 0.55f && ratio <= 1.6f) ? kShadowPass : kShadowFail; }

int judge_window(DspShadow* s) {
  float hwMeanL = window_mean(s->hwWindow, 0), hwMeanR = window_mean(s->hwWindow, 1);
  float hwLevel = (hwMeanL + hwMeanR) / 2.0f;
  if (!(hwLevel >= 0.002f)) return kShadowNoVerdict;  // too quiet to judge
  float ratio = (window_mean(s->shadowWindow, 0) + window_mean(s->shadowWindow, 1)) / 2.0f / hwLevel;

  // A steady level has no variation to correlate, so a flat hardware window is judged on its level
  // ratio alone.
  bool flat = window_variance(s->hwWindow, 0, hwMeanL) <= 1e-10f &&
              window_variance(s->hwWindow, 1, hwMeanR) <= 1e-10f;
  bool counted = flat;
  double corr = flat ? 1.0 : 0.0;
  if (!flat) {
    double best = -2.0;
    // The hardware slice stays at points 56 to 1023 while the shadow slice slides from 56 down to
    // 0. Lag 56 means no delay; lag 0 matches hardware that trails the shadow by 56 points, or
    // 3584 samples.
    for (int lag = int(kMaxLag); lag >= 0; lag -= 2) {
      double sum = 0.0;
      int n = 0;
      for (int ch = 0; ch < 2; ++ch) {
        double r;
        if (pearson(s, ch, uint32_t(lag), &r)) {
          sum += r;
          ++n;
        }
      }
      if (n) {
        best = std::max(best, sum / n);
        counted = true;
      }
    }
    if (counted) corr = best;
  }
  s->lastCorrelation = float(corr);
  s->lastRatio = ratio;

  if (!counted) return kShadowFail;  // nothing confirms the match
  if (!s->calibrated && (flat || corr >= 0.7)) {
    if (ratio >= 0.85f && ratio <= 1.15f) return kShadowPass;
    if (ratio > 5.0f || ratio < 0.2f) return kShadowFail;
    if (s->calibCount <= 5) {
      // Up to six windows feed calibration, with the last three kept in a ring. Three ratios of
      // 1.5 agree, so a gain of 1.0 becomes about 0.67; a ratio more than 10% from the mean leaves
      // it to a later window.
      s->calibSamples[s->calibCount % 3] = ratio;
      s->calibCount++;
      if (s->calibCount >= 3) {
        float mean = (s->calibSamples[0] + s->calibSamples[1] + s->calibSamples[2]) / 3.0f;
        bool agree = true;
        for (float c : s->calibSamples) agree = agree && std::fabs(c - mean) <= 0.1f * mean;
        if (agree && mean > 0.0f) {
          s->gain = std::clamp(s->gain / mean, 0.25f, 4.0f);
          s->calibrated = true;
          s->strikes = 0;
        }
      }
      return kShadowNoVerdict;
    }
    return ratio_only(ratio);
  }
  if (ratio < 0.55f || ratio > 1.6f) return kShadowFail;
  return corr >= 0.5 ? kShadowPass : kShadowFail;
}

void apply_verdict(DspShadow* s, int verdict) {
  if (verdict == kShadowPass) {
    if (s->engaged) {
      // A pass repays one strike, so scattered failures do not add up to a degrade.
      if (s->strikes > 0) s->strikes--;
    } else if (++s->passes >= s->passesNeeded) {
      s->engaged = true;
      s->strikes = 0;
    }
  } else if (verdict == kShadowFail) {
    if (!s->engaged) {
      s->passes = 0;
    } else if (++s->strikes >= 3) {
      std::snprintf(s->pendingMessage, sizeof s->pendingMessage,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    double(s->lastCorrelation), double(s->lastRatio));
      // Each degrade doubles the passes needed to engage again: 1, 2, 4, 8, then 16 at most.
      s->passesNeeded = std::min<uint32_t>(2 * s->passesNeeded, 16);
      s->degradeCount++;
      s->engaged = false;
      s->passes = 0;
      s->strikes = 0;
    }
  }
}

}  // namespace

void shadow_verifier_init(DspShadow* s) {
  // armed must outlive the memset, which wipes the rest of the record.
  uint32_t armed = s->armed;
  std::memset(s, 0, sizeof *s);
  s->armed = armed;
  s->gain = 1.0f;
  s->passesNeeded = 1;
}

int shadow_verifier_judge(DspShadow* s, float hwL, float hwR, float shL, float shR) {
  const float x[4] = {std::fabs(hwL), std::fabs(hwR), std::fabs(shL), std::fabs(shR)};
  for (int k = 0; k < 4; ++k) s->env[k] += (x[k] - s->env[k]) * 0.0075f;
  if (++s->decimation < 64) return kShadowNoVerdict;
  s->decimation = 0;
  s->hwWindow[s->windowPos][0] = s->env[0];
  s->hwWindow[s->windowPos][1] = s->env[1];
  s->shadowWindow[s->windowPos][0] = s->env[2];
  s->shadowWindow[s->windowPos][1] = s->env[3];
  if (++s->windowPos < kPoints) return kShadowNoVerdict;
  s->windowPos = 0;
  int verdict = judge_window(s);
  apply_verdict(s, verdict);
  return verdict;
}
