// Mode-7 scenes built by register writes for the HD tests: random VRAM and
// CGRAM, a rotated and scaled plane, sprites of every priority, and a table
// of settings (windows, colour math, brightness, EXTBG, direct colour,
// overlay slots, widescreen) applied over it.
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "tests/video/ppu_scene.h"
#include "video/ppu.h"

namespace hd_test {

using ppu_test::Scene;

// Random VRAM (mode-7 map and tiles, sprite tiles) and CGRAM through the
// ports, a rotated and scaled plane, sprites of every priority.
inline void random_mode7(Scene& s, unsigned seed) {
  std::mt19937 rng(seed);
  s.reg(0x15, 0x00);
  s.reg(0x16, 0);
  s.reg(0x17, 0);
  for (int i = 0; i < 32768; ++i) {
    uint16_t w = uint16_t(rng());
    if ((w >> 8) % 5 == 0) w &= 0xFF;  // some transparent plane pixels
    s.reg(0x18, w & 0xFF);
    s.reg(0x19, w >> 8);
  }
  for (int c = 0; c < 256; ++c) s.color(c, uint16_t(rng() & 0x7FFF));
  s.reg(0x05, 0x07);
  s.reg16(0x1B, 0x00C0);
  s.reg16(0x1C, 0x0040);
  s.reg16(0x1D, 0xFFC0);
  s.reg16(0x1E, 0x0100);
  s.reg16(0x1F, 0x0180);
  s.reg16(0x20, 0x0240);
  s.reg16(0x0D, 0x0030);
  s.reg16(0x0E, 0x1FF0);
  s.reg(0x01, 0x62);  // 16x16 / 32x32 sprites, names at $4000
  s.hide_all_sprites();
  for (int n = 0; n < 12; ++n) {
    int x = int(rng() % 300) - 30, y = int(rng() % 200);
    int prio = n & 3;
    s.sprite(n, x & 0x1FF, y, int(rng() % 256), (prio << 4) | int(rng() % 8) << 1 | (rng() % 2) << 6, n % 3 == 0);
  }
  s.reg(0x2C, 0x11);
}

struct Scenario {
  const char* name;
  int extra;
  void (*setup)(Scene&);
};

inline uint32_t s_overlay[240 * 256];

inline const Scenario kScenarios[] = {
    {"sprites above and below the plane", 0, [](Scene&) {}},
    {"outside the plane transparent", 0, [](Scene& s) { s.reg(0x1A, 0x80), s.reg16(0x1F, 0x0010); }},
    {"outside the plane tile 0", 0, [](Scene& s) { s.reg(0x1A, 0xC0), s.reg16(0x1F, 0x0010); }},
    {"both flips", 0, [](Scene& s) { s.reg(0x1A, 0x03); }},
    {"both windows", 0,
     [](Scene& s) {
       s.reg(0x26, 40), s.reg(0x27, 120), s.reg(0x28, 90), s.reg(0x29, 200);
       s.reg(0x23, 0x0B), s.reg(0x25, 0xE3), s.reg(0x2B, 0x06);
       s.reg(0x2E, 0x11), s.reg(0x2D, 0x10), s.reg(0x2F, 0x10);
       s.reg(0x30, 0x50), s.reg(0x31, 0x21);  // clip inside the colour window, math outside
     }},
    {"fixed colour, half addition", 0,
     [](Scene& s) { s.reg(0x30, 0x00), s.reg(0x31, 0x71), s.reg(0x32, 0x2A), s.reg(0x32, 0x45), s.reg(0x32, 0x93); }},
    {"sub screen subtraction", 0, [](Scene& s) { s.reg(0x2D, 0x11), s.reg(0x30, 0x02), s.reg(0x31, 0x91); }},
    {"sub screen half addition with objects", 0,
     [](Scene& s) { s.reg(0x2C, 0x01), s.reg(0x2D, 0x10), s.reg(0x30, 0x02), s.reg(0x31, 0x61); }},
    {"brightness 9", 0, [](Scene& s) { s.reg(0x00, 0x09); }},
    {"EXTBG", 0, [](Scene& s) { s.reg(0x33, 0x40), s.reg(0x2C, 0x13), s.reg(0x2D, 0x02), s.reg(0x30, 0x02), s.reg(0x31, 0x43); }},
    {"direct colour", 0, [](Scene& s) { s.reg(0x30, 0x01), s.reg(0x31, 0x21), s.reg(0x32, 0xE4); }},
    {"overlay slot over lines 50-69", 0,
     [](Scene& s) {
       ASSERT_TRUE(PpuBindOverlaySurface(s.ppu, 0, s_overlay, 1024));
       ASSERT_TRUE(PpuSetOverlayCapture(s.ppu, 0, 0, 50, 256, 20, 0));
     }},
    {"widescreen, 48 extra columns", 48, [](Scene& s) { s.reg(0x26, 10), s.reg(0x27, 250), s.reg(0x23, 0x02), s.reg(0x2E, 0x01); }},
};


}  // namespace hd_test
