// The shadow mixer's verifier: loudness envelopes of the hardware and shadow
// mixes, judged over windows of 65,536 samples (about 2 s), with level
// calibration, engage after enough passing windows and degrade on the third
// strike.
#pragma once

#include <cstdint>

struct DspShadow;

enum ShadowVerdict : int { kShadowNoVerdict = 0, kShadowPass = 1, kShadowFail = 2 };

void shadow_verifier_init(DspShadow* shadow);
// Adds one sample (full scale 1.0) and judges a completed window.
int shadow_verifier_judge(DspShadow* shadow, float hwL, float hwR, float shL, float shR);
