// Optional screen colour look-up table: makes 15-bit colours look as on a
// television of a chosen kind (gamma, white and black level, phosphors),
// converted to sRGB.
#pragma once

#include <cstddef>
#include <cstdint>

enum SnesScreenKind { kScreenRaw = 0, kScreenCrt = 1, kScreenComposite = 2, kScreenTrinitron = 3 };

bool snes_color_lut_setup();
int snes_color_lut_setup_kind(int kind);
bool snes_color_lut_kind_from_name(const char* name, int* out);
const char* snes_color_lut_kind_name(int kind);
bool snes_color_lut_active();
void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count);

// RGB -> XYZ matrix of primaries (xr, yr), (xg, yg), (xb, yb) and white (xw, yw),
// row-major; and the screen-to-sRGB transform of a kind (false for raw).
void snes_color_lut_rgb_to_xyz(const double primaries[8], double out[9]);
bool snes_color_lut_transform(int kind, double out[9]);
