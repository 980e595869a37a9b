// The line renderer and the legacy whole-line renderer agree pixel for pixel
// on random scenes in modes 0-3 and plain mode 7 (no widescreen, direct
// colour, dialog blend or extra objects).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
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
  if (mode == 7) ppu->bgmode = 7;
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
  ppu->m7sel = r8() & 0xC3;
  ppu->setini = r8() & 0x02;  // OBJ interlace only
  for (int i = 0; i < 4; ++i) ppu->m7Matrix[i] = int16_t(int(rng() % 1024) - 512);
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
  ppu->tm = r8() & 0x1F;
  ppu->ts = r8() & 0x1F;
  ppu->tmw = r8() & 0x1F;
  ppu->tsw = r8() & 0x1F;
  ppu->cgadsub = r8();
  ppu->cgwsel = r8() & 0xFE;  // no direct colour
  ppu->inidisp = uint8_t(rng() % 16);
}

class Equivalence : public ::testing::TestWithParam<int> {};

TEST_P(Equivalence, RandomScenesMatchLegacy) {
  int mode = GetParam();
  std::mt19937 rng(1234u + unsigned(mode));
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

INSTANTIATE_TEST_SUITE_P(Modes, Equivalence, ::testing::Values(0, 1, 2, 3, 7));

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
