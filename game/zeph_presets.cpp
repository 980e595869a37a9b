// CRT and bloom presets and the labels of their settings.
#include "game/slide_menu.h"
#include "game/zeph_effects.h"

// Turns a CRT or bloom preset number into the separate settings held in g_zeph_menu. Each setting
// is a small index, not an amount: parallel arrays give its label and, for some settings, its
// number, so the entries of such a pair must stay in the same order. The two apply functions store
// the preset number first and then copy one table row over the settings. Numbers that stand for
// off or custom have no row to copy and return early.
const int kCrtOpacityFactors[7] = {218, 192, 166, 128, 90, 51, 0};
// In 256ths, so 256 leaves brightness as it is and 333 is about 1.30 times, matching the +30%
// label.
const int kCrtBloomMultipliers[4] = {256, 282, 307, 333};
// In 256ths too: 128 is 50% and 435 about 170%, so the last two entries go above full strength.
const int kBloomIntensityFactors[7] = {0, 64, 128, 192, 256, 333, 435};
const int kBloomThresholdValues[4] = {210, 160, 120, 80};

// Indexed by preset number: 0 is off, 1-9 have a row in kCrtPresets and 10 is custom.
const char* const kCrtPresetNames[11] = {"Off",
                                         "Just Scanlines (Standard 2px)",
                                         "Just Scanlines (Fine 1px)",
                                         "Just Scanlines (Deep 65%)",
                                         "Subtle CRT (Clean)",
                                         "Classic CRT (Clean)",
                                         "Solid Retro (Black Gaps)",
                                         "Trinitron PVM (Vertical Mask)",
                                         "Shadow Mask (Checkerboard)",
                                         "Arcade Monitor (Slot Grid)",
                                         "Custom"};
const char* const kCrtDensityNames[5] = {"Fine (1px Dense)", "Standard (2px Native)", "Medium (3px)", "Wide (4px)",
                                         "Double Dense (2/3)"};
// The percentage is how much is darkened, while kCrtOpacityFactors holds what is left of 256: 65%
// pairs with 90, as 90 / 256 is about 0.35.
const char* const kCrtOpacityNames[7] = {"15% (Ultra Light)",    "25% (Light / Subtle)", "35% (Medium Subtle)",
                                         "50% (Medium Classic)", "65% (Heavy / Deep)",   "80% (Dark)",
                                         "100% (Solid Black)"};
const char* const kCrtThicknessNames[2] = {"Thin (1-Line Beam)", "Thick (2-Line Beam)"};
const char* const kCrtMaskNames[4] = {"Off (Pure Horizontal)", "Aperture Grille (Stripes)",
                                      "Shadow Mask (Checkerboard)", "Slot Mask (Arcade Grid)"};
const char* const kCrtBloomNames[4] = {"Off (+0%)", "Mild (+10%)", "Medium (+20%)", "Bright (+30%)"};
const char* const kCrtVignetteNames[3] = {"Off", "Subtle Glass Curve", "Classic CRT Corner"};
const char* const kBloomPresetNames[9] = {"Off",         "Subtle Glow",  "Soft Focus",       "Golden Sunlight",
                                          "Mystic Cyan", "Neon Radiance", "Intense Ethereal", "Custom",
                                          "Default Glow"};
const char* const kBloomIntensityNames[7] = {"Off (0%)",     "25% (Subtle)",  "50% (Mild)",    "75% (Warm)",
                                             "100% (Normal)", "130% (Strong)", "170% (Intense)"};
const char* const kBloomThreshNames[4] = {"210 (Highlights Only)", "160 (Bright Elements)",
                                          "120 (Mid-Bright Tones)", "80 (Broad Luminous Wash)"};
const char* const kBloomRadiusNames[4] = {"Narrow (1px Spread)", "Medium (2px Spread)", "Wide (3px Spread)",
                                          "Broad (4px Spread)"};
const char* const kBloomBlendNames[3] = {"Screen (Soft Glow)", "Additive (Neon Punch)", "Soft Light (Ethereal)"};
const char* const kBloomTintNames[4] = {"Natural White", "Golden Sunlight", "Mystic Cyan Aura", "Twilight Rose"};

namespace {
// density, opacity, thickness, mask, bloom, vignette of presets 1-9.
const int kCrtPresets[9][6] = {
    {1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 4, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 3, 0, 0, 1, 1},
    {1, 6, 0, 0, 3, 0}, {0, 2, 0, 1, 2, 1}, {1, 2, 0, 2, 2, 1}, {1, 3, 1, 3, 2, 1},
};
// intensity, threshold, radius, blend, tint of presets 1-8 (7 is custom).
const int kBloomPresets[8][5] = {
    {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 2, 2, 0, 1}, {4, 2, 2, 0, 2},
    {5, 0, 1, 1, 0}, {6, 3, 3, 1, 0}, {0, 0, 0, 0, 0}, {2, 3, 3, 1, 0},
};
}  // namespace

// A number above 10, or a negative one converted to unsigned, becomes custom. Preset 3 copies row
// 2, {1, 4, 0, 0, 0, 0}: density 1 and opacity 4, whose factor is 90.
void ZephApplyCrtPreset(unsigned preset) {
  ZephMenuState& m = g_zeph_menu;
  m.crt_preset = preset > 10 ? 10 : static_cast<int>(preset);
  // Off and custom leave the separate settings as they were, so the user's own values survive.
  if (m.crt_preset < 1 || m.crt_preset > 9) return;
  const int* p = kCrtPresets[m.crt_preset - 1];
  m.crt_density = p[0];
  m.crt_opacity = p[1];
  m.crt_thickness = p[2];
  m.crt_mask = p[3];
  m.crt_bloom = p[4];
  m.crt_vignette = p[5];
}

// Out-of-range numbers become 7, the custom preset, and not the highest number, 8.
void ZephApplyBloomPreset(unsigned preset) {
  ZephMenuState& m = g_zeph_menu;
  m.bloom_preset = preset > 8 ? 7 : static_cast<int>(preset);
  // Off clears the intensity alone; threshold, radius, blend and tint keep their values.
  if (m.bloom_preset == 0) {
    m.bloom_intensity = 0;
    return;
  }
  // Custom must return before the lookup, since its row of zeros only keeps preset 8 at index 7.
  if (m.bloom_preset == 7) return;
  const int* p = kBloomPresets[m.bloom_preset - 1];
  m.bloom_intensity = p[0];
  m.bloom_threshold = p[1];
  m.bloom_radius = p[2];
  m.bloom_blend = p[3];
  m.bloom_tint = p[4];
}
