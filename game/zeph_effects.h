// The game's post effects on the presented frame: the bloom filter and the
// CRT and bloom presets with the labels the menu shows for each setting.
// Main thread only.
#pragma once

#include <cstdint>

// Adds a glow around the bright parts of an ARGB8888 frame (rows `pitch`
// bytes apart), in place. The settings are indices: preset (0 off), intensity
// 0-6, threshold 0-3, radius 0-3, blend 0 screen / 1 additive / 2 soft light,
// tint 0-3; out-of-range indices are clamped into their tables.
void ApplyBloomFilter(uint32_t* pixels, int pitch, int width, int height, int preset, int intensity,
                      int threshold, int radius, int blend, int tint);

// Store a preset index in the menu's settings and, for a named preset,
// overwrite the group's values with it. A CRT preset above 10 is stored as
// 10 (custom), a bloom preset above 8 as 7 (custom). Nothing is saved.
void ZephApplyCrtPreset(unsigned preset);
void ZephApplyBloomPreset(unsigned preset);

// What the CRT pass makes of the opacity and bloom indices (out of 256).
extern const int kCrtOpacityFactors[7];
extern const int kCrtBloomMultipliers[4];
// Strength (256 = 100%) and luminance threshold of the bloom indices.
extern const int kBloomIntensityFactors[7];
extern const int kBloomThresholdValues[4];

// Labels by index.
extern const char* const kCrtPresetNames[11];
extern const char* const kCrtDensityNames[5];
extern const char* const kCrtOpacityNames[7];
extern const char* const kCrtThicknessNames[2];
extern const char* const kCrtMaskNames[4];
extern const char* const kCrtBloomNames[4];
extern const char* const kCrtVignetteNames[3];
extern const char* const kBloomPresetNames[9];
extern const char* const kBloomIntensityNames[7];
extern const char* const kBloomThreshNames[4];
extern const char* const kBloomRadiusNames[4];
extern const char* const kBloomBlendNames[3];
extern const char* const kBloomTintNames[4];
