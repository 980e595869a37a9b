// The line renderer and the legacy whole-line renderer agree pixel for pixel
// on random scenes in modes 0-3 and mode 7 (no widescreen, dialog blend or
// extra objects). The scenes set every bit of every register the renderers
// read, under several seeds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/video/ppu_scene.h"

namespace {

void random_scene(Ppu* ppu, std::mt19937& rng, int mode) {
  auto r8 = [&rng]() { return uint8_t(rng()); };
  for (auto& w : ppu->vram) w = uint16_t(rng());
  // Sparser tiles: many transparent pixels so layers overlap visibly.
  for (int i = 0; i < 32768; i += 3) ppu->vram[i] &= uint16_t(rng());
  for (auto& c : ppu->cgram) c = uint16_t(rng() & 0x7FFF);
  for (auto& w : ppu->oam) w = uint16_t(rng());
  for (auto& b : ppu->highOam) b = r8();
  ppu->bgmode = uint8_t(mode | (r8() & 0xF8));
  ppu->obsel = r8();
  ppu->oamAddrHigh = r8() & 0x80;
  ppu->oamAddrLow = r8();
  ppu->mosaic = r8();
  for (int i = 0; i < 4; ++i) {
    ppu->bgScreenBase[i] = r8();
    ppu->bgHScroll[i] = uint16_t(rng() & 0x3FF);
    ppu->bgVScroll[i] = uint16_t(rng() & 0x3FF);
  }
  ppu->bg12TileBase = r8();
  ppu->bg34TileBase = r8();
  ppu->m7sel = r8();
  ppu->setini = r8();
  // Mostly small matrices, so the plane shows more than a smear.
  for (int i = 0; i < 4; ++i) ppu->m7Matrix[i] = int16_t(rng() % 4 ? int(rng() % 1024) - 512 : int(rng()));
  ppu->m7X = int16_t(rng() & 0x1FFF);
  ppu->m7Y = int16_t(rng() & 0x1FFF);
  ppu->m7HScroll = int16_t(rng() & 0x1FFF);
  ppu->m7VScroll = int16_t(rng() & 0x1FFF);
  ppu->fixedColor = uint16_t(rng() & 0x7FFF);
  ppu->w12sel = r8();
  ppu->w34sel = r8();
  ppu->wobjsel = r8();
  for (int i = 0; i < 4; ++i) ppu->windowPos[i] = r8();
  ppu->wbglog = r8();
  ppu->wobjlog = r8();
  ppu->tm = r8();
  ppu->ts = r8();
  ppu->tmw = r8();
  ppu->tsw = r8();
  ppu->cgadsub = r8();
  ppu->cgwsel = r8();
  // Forced blank now and then.
  ppu->inidisp = uint8_t((r8() & 0x7F) | (rng() % 8 == 0 ? 0x80 : 0));
}

const unsigned kSeeds[] = {1234u, 77u, 20240u};

class Equivalence : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(Equivalence, RandomScenesMatchLegacy) {
  int mode = std::get<0>(GetParam());
  std::mt19937 rng(std::get<1>(GetParam()) + unsigned(mode));
  ppu_test::Scene a, b;
  b.bind(0, false);
  for (int scene = 0; scene < 12; ++scene) {
    random_scene(a.ppu, rng, mode);
    memcpy(b.ppu, a.ppu, offsetof(Ppu, vramAddr));  // same registers and memories
    a.run(224);
    b.run(224);
    for (int y = 1; y <= 224; ++y)
      for (int x = 0; x < 256; ++x)
        ASSERT_EQ(a.px(y, x), b.px(y, x)) << "mode " << mode << " scene " << scene << " line " << y << " column "
                                           << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Equivalence,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 7), ::testing::ValuesIn(kSeeds)),
                         [](const ::testing::TestParamInfo<std::tuple<int, unsigned>>& info) {
                           return "mode" + std::to_string(std::get<0>(info.param)) + "_seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Scene shapes beyond the fully random one: layers without mosaic (the
// plain tile paths), a few sprites under the per-line limits, and register,
// palette and OAM writes between lines as raster effects make them.
struct Shape {
  const char* name;
  bool noMosaic;
  bool fewSprites;
  bool raster;
};

const Shape kShapes[] = {
    {"plain", true, false, false},
    {"plain_few_sprites", true, true, false},
    {"raster", false, false, true},
    {"plain_few_sprites_raster", true, true, true},
};

// One register write through the port, the same on both PPUs.
struct Write {
  uint8_t reg, value;
};

// A burst of writes between two lines: scrolls, palette, windows, screens,
// colour math, brightness (forced blank now and then), mosaic, mode-7
// parameters, OAM, SETINI, tile sizes and M7SEL.
std::vector<Write> raster_writes(std::mt19937& rng, int mode) {
  std::vector<Write> w;
  auto r8 = [&rng]() { return uint8_t(rng()); };
  int n = 1 + int(rng() % 4);
  for (int k = 0; k < n; ++k) {
    switch (rng() % 14) {
      case 12: w.push_back({0x33, r8()}); break;
      case 13:
        // Tile sizes, BG3 priority; the mode itself stays.
        w.push_back({0x05, uint8_t(mode | (r8() & 0xF8))});
        w.push_back({0x1A, r8()});
        break;
      case 0: {
        uint8_t reg = uint8_t(0x0D + rng() % 8);
        w.push_back({reg, r8()});
        w.push_back({reg, uint8_t(r8() & 3)});
        break;
      }
      case 1:
        w.push_back({0x21, r8()});
        for (int i = 0; i < 4; ++i) w.push_back({0x22, r8()});
        break;
      case 2: w.push_back({uint8_t(0x26 + rng() % 4), r8()}); break;
      case 3: w.push_back({uint8_t(0x23 + rng() % 3), r8()}); break;
      case 4: w.push_back({uint8_t(0x2A + rng() % 2), r8()}); break;
      case 5: w.push_back({uint8_t(0x2C + rng() % 4), r8()}); break;
      case 6: w.push_back({0x30, r8()}); break;
      case 7: w.push_back({0x31, r8()}); break;
      case 8: w.push_back({0x32, r8()}); break;
      case 9: w.push_back({0x00, uint8_t(rng() % 8 == 0 ? 0x80 | (r8() & 15) : r8() & 15)}); break;
      case 10:
        if (mode == 7) {
          uint8_t reg = uint8_t(0x1B + rng() % 6);
          w.push_back({reg, r8()});
          w.push_back({reg, uint8_t(r8() & 0x1F)});
        } else {
          w.push_back({0x06, r8()});
        }
        break;
      default:
        w.push_back({0x02, r8()});
        w.push_back({0x03, uint8_t(r8() & 0x81)});
        for (int i = 0; i < 4; ++i) w.push_back({0x04, r8()});
        break;
    }
  }
  return w;
}

class ShapedEquivalence : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

TEST_P(ShapedEquivalence, MatchesLegacy) {
  int mode = std::get<0>(GetParam());
  const Shape& shape = std::get<1>(GetParam());
  std::mt19937 rng(4321u + unsigned(mode) * 7u + unsigned(shape.name[0]) + unsigned(strlen(shape.name)));
  ppu_test::Scene a, b;
  b.bind(0, false);
  for (int scene = 0; scene < 16; ++scene) {
    random_scene(a.ppu, rng, mode);
    if (shape.noMosaic) a.ppu->mosaic &= 0xF0;
    if (shape.fewSprites) {
      int shown = int(rng() % 48);
      for (int n = shown; n < 128; ++n) a.ppu->oam[2 * n] = uint16_t(0xF000 | (a.ppu->oam[2 * n] & 0xFF));
    }
    memcpy(b.ppu, a.ppu, offsetof(Ppu, vramAddr));
    for (int l = 0; l <= 224; ++l) {
      if (shape.raster && l > 0 && rng() % 3 == 0)
        for (const Write& w : raster_writes(rng, mode)) {
          uint8_t v = w.value;
          if (w.reg == 0x06 && shape.noMosaic) v &= 0xF0;
          ppu_write(a.ppu, 0x2100 + w.reg, v);
          ppu_write(b.ppu, 0x2100 + w.reg, v);
        }
      ppu_runLine(a.ppu, l);
      ppu_runLine(b.ppu, l);
    }
    for (int y = 1; y <= 224; ++y)
      for (int x = 0; x < 256; ++x)
        ASSERT_EQ(a.px(y, x), b.px(y, x)) << "mode " << mode << " shape " << shape.name << " scene " << scene
                                           << " line " << y << " column " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapedEquivalence,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 7), ::testing::ValuesIn(kShapes)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Shape>>& info) {
                           return "mode" + std::to_string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST(Equivalence, LegacyRoutesModes4To6AndExtbg) {
  // Modes 4-6, mode 7 with EXTBG or direct colour and mode 3 with direct
  // colour draw through the legacy renderer even with the new one switched on.
  std::mt19937 rng(99);
  ppu_test::Scene a, b;
  b.bind(0, false);
  const int modes[] = {4, 5, 6, 7, 7, 3};
  for (int k = 0; k < 6; ++k) {
    random_scene(a.ppu, rng, 7);
    a.ppu->bgmode = uint8_t(modes[k]);
    if (k == 3) a.ppu->setini = 0x40;
    if (k >= 4) a.ppu->cgwsel |= 1;  // direct colour (mode 7, mode 3)
    memcpy(b.ppu, a.ppu, offsetof(Ppu, vramAddr));
    a.run(224);
    b.run(224);
    ASSERT_EQ(a.frame, b.frame) << "case " << k;
  }
}

}  // namespace
