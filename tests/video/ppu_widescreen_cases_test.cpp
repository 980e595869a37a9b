// Widescreen behaviours of the line renderer, one small scene each, with the
// expected pixels worked out by hand from the rules: a margin column shows
// either a colour given here, the untouched output (world mode leaves it), or
// what the plain 256-column picture of the same scene shows at a named source
// column (drawn with the layer's scroll moved by whole screens).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/video/ppu_scene.h"

using ppu_test::bgr;
using ppu_test::rgb;
using ppu_test::Scene;

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;  // what Scene::bind fills the frame with
constexpr uint16_t kBackdrop = 0x0000;
constexpr uint16_t kSprite = 0x001F, kSprite2 = 0x03E0;
constexpr int kRowPixels[8] = {7, 3, 5, 1, 6, 2, 4, 0};  // planes F0, CC, AA, 00

// ---- Scenes ----

// BG1 of the given mode over random tiles and palettes, 32x32 map at $0400.
void random_bg1(Scene& s, int mode, int hscroll) {
  std::mt19937 rng(11);
  s.reg(0x05, mode);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x11);
  s.reg16(0x0D, hscroll);
  s.reg16(0x0E, 0x3FF);
  s.reg(0x2C, 0x01);
  s.color(0, kBackdrop);
  for (int i = 1; i < 256; ++i) s.color(i, uint16_t(rng() & 0x7FFF) | 1);
  for (int i = 0; i < 32 * 16; ++i) s.ppu->vram[0x1000 + i] = uint16_t(rng());
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) s.ppu->vram[0x0400 + 32 * r + c] = uint16_t((rng() % 32) | (rng() % 8) << 10);
}
void mode1_bg1(Scene& s) { random_bg1(s, 1, 0); }
void mode1_bg1_blue_backdrop(Scene& s) {
  random_bg1(s, 1, 0);
  s.color(0, 0x7C00);  // so that black margins differ from the backdrop
}
void mode1_bg1_scrolled(Scene& s) { random_bg1(s, 1, 100); }
void mode0_bg1_scrolled(Scene& s) { random_bg1(s, 0, 100); }

// Mode 1 with BG3 in front (BGMODE bit 3) over a plain BG1: BG3 column 0-7 is
// colour 3 (the dialog colour), columns 8-15 colour 1; BG1 is colour 17.
void dialog(Scene& s) {
  s.reg(0x05, 0x09);
  s.reg(0x07, 0x04);  // BG1 map $0400, characters $1000
  s.reg(0x0B, 0x01);
  s.reg(0x09, 0x08);  // BG3 map $0800, characters $2000
  s.reg(0x0C, 0x02);
  s.reg16(0x0E, 0x3FF);
  s.reg16(0x12, 0x3FF);
  s.reg(0x2C, 0x05);
  s.color(0, kBackdrop);
  s.tile4_row(0x1000, 1, 0, 0xFF, 0, 0, 0);
  for (int r = 1; r < 8; ++r) s.tile4_row(0x1000, 1, r, 0xFF, 0, 0, 0);
  for (int r = 0; r < 8; ++r) {
    s.tile2_row(0x2000, 1, r, 0xFF, 0xFF);  // pixel 3
    s.tile2_row(0x2000, 2, r, 0xFF, 0x00);  // pixel 1
  }
  for (int i = 0; i < 32 * 32; ++i) s.ppu->vram[0x0400 + i] = 0x0401;  // BG1 palette 1
  for (int r = 0; r < 32; ++r) {
    s.ppu->vram[0x0800 + 32 * r] = 0x2001;
    s.ppu->vram[0x0800 + 32 * r + 1] = 0x2002;
  }
  s.color(17, uint16_t(10 | 20 << 5 | 31 << 10));  // U: under BG3
  s.color(3, uint16_t(31 | 31 << 5 | 10 << 10));   // M: the dialog pixel
  s.color(1, uint16_t(5 | 6 << 5 | 7 << 10));
}

// Sprites of palette 0 (colour 129) and 1 (colour 145), 8x8, solid.
void sprites(Scene& s) {
  s.reg(0x05, 0x01);
  s.reg(0x01, 0x03);
  s.reg(0x2C, 0x10);
  s.color(0, kBackdrop);
  s.color(129, kSprite);
  s.color(145, kSprite2);
  for (int r = 0; r < 8; ++r) s.tile4_row(0x6000, 0, r, 0xFF, 0, 0, 0);
  s.hide_all_sprites();
}
// HUD sprites (Y below 100) at X 10, 100 and 200.
void hud_sprites(Scene& s) {
  sprites(s);
  s.sprite(0, 10, 0, 0, 0, 0);
  s.sprite(1, 100, 0, 0, 0, 0);
  s.sprite(2, 200, 0, 0, 0, 0);
}
// Sprites left of column 0: X -20 on lines 1 and 9, X -4 on line 17.
void left_sprites(Scene& s) {
  sprites(s);
  s.sprite(0, 512 - 20, 0, 0, 0, 0);
  s.sprite(1, 512 - 20, 8, 0, 0, 0);
  s.sprite(2, 512 - 4, 16, 0, 0, 0);
}

// A 4bpp tile row (kRowPixels, palette 2) at BG1 column 0 of line 1.
void capture_scene(Scene& s, int mode) {
  s.reg(0x05, mode);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x01);
  s.reg16(0x0E, 0x3FF);
  s.reg(0x2C, 0x01);
  s.tile4_row(0x1000, 1, 0, 0xF0, 0xCC, 0xAA, 0x00);
  s.vram(0x0400, 0x0801);
}
void capture_mode1(Scene& s) { capture_scene(s, 1); }
void capture_mode2(Scene& s) { capture_scene(s, 2); }

// Mode 0: BG2, BG3 and BG4 each show one solid tile, at columns 8, 16, 24.
void mode0_three_layers(Scene& s) {
  s.reg(0x05, 0x00);
  for (int L = 1; L < 4; ++L) {
    s.reg(0x07 + L, 0x04 * (L + 1));  // maps $0800, $0C00, $1000
    s.reg16(0x0E + 2 * L, 0x3FF);
    s.vram(uint16_t(0x0400 * (L + 1) + L), 0x0001);
  }
  s.reg(0x0B, 0x20);
  s.reg(0x0C, 0x22);  // characters at $2000
  s.reg(0x2C, 0x0E);
  s.color(0, kBackdrop);
  s.tile2_row(0x2000, 1, 0, 0xFF, 0x00);
  s.tile2_row(0x2000, 1, 1, 0xFF, 0x00);
  s.color(32 + 1, 0x0011);
  s.color(64 + 1, 0x0222);
  s.color(96 + 1, 0x3300);
}

// ---- Settings ----

int g_enhancer_calls[2];
void count_enhancer(Ppu*, int, int screen, void*) { ++g_enhancer_calls[screen & 1]; }

std::vector<uint32_t> g_surface[5];
void bind_surface(Ppu* p, int slot) {
  g_surface[slot].assign(256 * 240, 0x11111111u);
  ASSERT_TRUE(PpuBindOverlaySurface(p, slot, g_surface[slot].data(), 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(p, slot, 0, 0, 256, 1, 1));  // line 1, cut out of the picture
}

void dialog_on(Ppu* p) { PpuSetSemiTransparentDialogBg(p, 1); }
void full_mode(Ppu* p) {
  PpuSetExtraSpaceCentered(p, 64);                 // view margins, no world columns
  PpuSetWidescreenLayerRepeatBand(p, 1, 0, 10);    // any layer's band: lines 0-9
}
void enhancer(Ppu* p) {
  g_enhancer_calls[0] = g_enhancer_calls[1] = 0;
  PpuSetWidescreenLineEnhancer(p, count_enhancer, nullptr);
}
void enhancer_inset(Ppu* p) {
  enhancer(p);
  PpuSetWidescreenLayerViewportInset(p, 0, 16, 8);
}
void hud_shift(Ppu* p) {
  PpuSetWsHudOamBand(p, 100, 80, 176);
  PpuSetWsHudOamShift(p, 128);
}
void left_hints(Ppu* p) {
  uint8_t mask[16] = {1};  // sprite 0 is meant for the left margin
  PpuWsSetOamLeftHints(p, mask);
}
void window_50_100(Ppu* p) {
  p->w12sel = 0x02;  // BG1 window 1
  p->windowPos[0] = 50;
  p->windowPos[1] = 100;
  p->tmw = 0x01;
}
void window_expanded(Ppu* p) {
  window_50_100(p);
  PpuSetWidescreenWindowExpansion(p, 0x01, 1);
}
void repeat_band(Ppu* p) {
  PpuSetExtraSideSpace(p, 16, 16, 0);  // world 16 a side, view 64
  PpuSetWidescreenLayerRepeatBand(p, 0, 0, 224);
}
void world_clip(Ppu* p) {
  // World [80, 400) at scroll 100: screen columns [-20, 300).
  PpuSetWidescreenLayerWorldClipBand(p, 0, 0, 224, 0, 80, 400);
}
void layer_mask(Ppu* p) { PpuSetWidescreenLayerMask(p, 0x02); }
void elastic_split(Ppu* p) {
  EXPECT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(p, 0, 0, 0, 224, 0, 64, 192, 256));
}
void capture_bg1(Ppu* p) { PpuSetMode2LayerCapture(p, 0); }
void overlay_slots(Ppu* p) {
  for (int slot = 1; slot <= 3; ++slot) bind_surface(p, slot);
}

// ---- Checks beyond the output lines ----

void enhancer_called(Ppu*) {
  EXPECT_EQ(g_enhancer_calls[0], 20);  // once per main-screen line 1-20
  EXPECT_EQ(g_enhancer_calls[1], 0);   // no sub screen needed
}

void capture_planes(Ppu* p) {
  const uint8_t* layer = PpuGetMode2LayerCapture(p);
  const uint8_t* pal = PpuGetMode2Bg1Palette(p);
  ASSERT_NE(layer, nullptr);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(layer[i], kRowPixels[i] ? 32 + kRowPixels[i] : 0) << i;
    EXPECT_EQ(pal[i], 32) << i;
  }
  EXPECT_EQ(layer[8], 0);
  EXPECT_EQ(pal[8], 0);
  EXPECT_EQ(layer[256], 0);  // line 2 shows tile row 1: empty
}

void overlay_rows(Ppu*) {
  const uint32_t colour[4] = {0, bgr(0x0011), bgr(0x0222), bgr(0x3300)};
  for (int slot = 1; slot <= 3; ++slot) {
    for (int x : {8, 16, 24})
      EXPECT_EQ(g_surface[slot][x], x == 8 * slot ? 0xFF000000u | colour[slot] : 0u) << "slot " << slot << " x " << x;
    EXPECT_EQ(g_surface[slot][256], 0u) << "slot " << slot;  // row 1 (line 2) cleared, not drawn
  }
}

// ---- The table ----

enum Kind { kColour, kNative, kOutputUntouched };
struct Want {
  int line, x;  // x: screen column, -wsViewLeft .. 255 + wsViewRight
  Kind kind;
  int64_t arg;  // colour, or the source column of the plain picture
};
Want colour(int line, int x, uint32_t c) { return {line, x, kColour, c}; }
Want native(int line, int x, int source) { return {line, x, kNative, source}; }
Want untouched(int line, int x) { return {line, x, kOutputUntouched, 0}; }

struct Case {
  const char* name;
  void (*scene)(Scene&);
  int layer;  // whose scroll moves for the plain picture
  int extra;  // PpuSetExtraSpace before the settings
  void (*settings)(Ppu*);
  std::vector<Want> want;
  void (*also)(Ppu*) = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const uint32_t kDialog = 38u << 16 | 81u << 8 | 167u;  // see DialogBlend below
const uint32_t kBlack = 0, kBack = bgr(kBackdrop);

// Dialog blend: t = E(c) at brightness 15; M = (31, 31, 10), U = (10, 20, 31):
// red (min(255, 20) x 179 + E(10) x 77) >> 8 = (3580 + 6314) >> 8 = 38,
// green (min(255, 45) x 179 + E(20) x 77) >> 8 = (8055 + 12705) >> 8 = 81,
// blue (max(E(10), 130) x 179 + E(31) x 77) >> 8 = (23270 + 19635) >> 8 = 167.
const Case kCases[] = {
    {"DialogBlend", dialog, 0, 0, dialog_on,
     {colour(1, 0, kDialog), colour(1, 7, kDialog), colour(1, 8, rgb(5, 6, 7)), colour(197, 0, kDialog),
      colour(198, 0, rgb(31, 31, 10))}},
    {"FullModeBlackMargins", mode1_bg1_blue_backdrop, 0, 64, full_mode,
     {colour(1, -64, kBlack), colour(1, -1, kBlack), colour(1, 256, kBlack), colour(1, 319, kBlack),
      native(1, 0, 0), native(1, 255, 255), untouched(20, -1), untouched(20, 256), native(20, 0, 0)}},
    {"LineEnhancerLeavesTheMarginsToIt", mode1_bg1, 0, 32, enhancer,
     {colour(1, -32, kBack), colour(1, -1, kBack), colour(1, 256, kBack), native(1, 0, 0), native(1, 255, 255)},
     enhancer_called},
    {"LineEnhancerWithViewportInset", mode1_bg1, 0, 32, enhancer_inset,
     {colour(1, -1, kBack), colour(1, 15, kBack), native(1, 16, 16), native(1, 247, 247), colour(1, 248, kBack)},
     enhancer_called},
    // Shift margins 64: X < 80 moves left by 64, X >= 176 right by 64, the
    // part between by extra - view left = 0.
    {"HudSpriteShifts", hud_sprites, 0, 64, hud_shift,
     {colour(1, -54, bgr(kSprite)), colour(1, -47, bgr(kSprite)), colour(1, -46, kBack), colour(1, 10, kBack),
      colour(1, 100, bgr(kSprite)), colour(1, 107, bgr(kSprite)), colour(1, 264, bgr(kSprite)),
      colour(1, 271, bgr(kSprite)), colour(1, 200, kBack)}},
    // Sprite 0 is hinted; sprite 1 is not and lies wholly left of column 0
    // (skipped); sprite 2 is not and straddles it (cut at column 0).
    {"LeftHintGuardAndEdgeClip", left_sprites, 0, 32, left_hints,
     {colour(1, -20, bgr(kSprite)), colour(1, -13, bgr(kSprite)), colour(9, -20, kBack), colour(9, -13, kBack),
      colour(17, -4, kBack), colour(17, -1, kBack), colour(17, 0, bgr(kSprite)), colour(17, 3, bgr(kSprite))}},
    {"WindowAsSet", mode1_bg1, 0, 32, window_50_100,
     {native(1, 49, 49), colour(1, 50, kBack), colour(1, 100, kBack), native(1, 101, 101)}},
    // Window 1 widened by the extra columns: [50 - 32, 100 + 32].
    {"WindowExpansion", mode1_bg1, 0, 32, window_expanded,
     {native(1, 17, 17), colour(1, 18, kBack), colour(1, 132, kBack), native(1, 133, 133)}},
    // The band confines the layer to the core and repeats it over the view;
    // full mode then blacks out what lies beyond the 16 world columns.
    {"RepeatBand", mode1_bg1, 0, 64, repeat_band,
     {native(1, -16, 240), native(1, -1, 255), colour(1, -17, kBlack), colour(1, -64, kBlack), native(1, 256, 0),
      native(1, 271, 15), colour(1, 272, kBlack)}},
    // Mode 0 goes through the scratch line and the world merge; mode 1 clips
    // the window spans instead. The same picture either way.
    {"WorldClipMerge", mode0_bg1_scrolled, 0, 64, world_clip,
     {native(1, -20, -20), native(1, -1, -1), colour(1, -21, kBack), colour(1, -64, kBack), native(1, 0, 0),
      native(1, 299, 299), colour(1, 300, kBack), colour(1, 319, kBack)}},
    {"WorldClipWindow", mode1_bg1_scrolled, 0, 64, world_clip,
     {native(1, -20, -20), native(1, -1, -1), colour(1, -21, kBack), colour(1, -64, kBack), native(1, 0, 0),
      native(1, 299, 299), colour(1, 300, kBack), colour(1, 319, kBack)}},
    {"LayerMask", mode1_bg1, 0, 32, layer_mask,
     {colour(1, -32, kBack), colour(1, -1, kBack), native(1, 0, 0), native(1, 255, 255), colour(1, 256, kBack)}},
    // Segments (0, 64, -32, 64), (64, 192, 64, 192), (192, 256, 192, 288):
    // column x samples source start + (2 (x - destination start) + 1) x
    // source width / (2 x destination width).
    {"ElasticSplitBand", mode1_bg1, 0, 32, elastic_split,
     {native(1, -32, 0), native(1, 0, 21), native(1, 63, 63), native(1, 100, 100), native(1, 192, 192),
      native(1, 287, 255)}},
    {"Mode1LayerCapture", capture_mode1, 0, 0, capture_bg1, {}, capture_planes},
    {"Mode2LayerCapture", capture_mode2, 0, 0, capture_bg1, {}, capture_planes},
    // Captured lines leave the picture (exclusive); line 2 is drawn normally.
    {"OverlaySlots1To3", mode0_three_layers, 0, 0, overlay_slots,
     {colour(1, 8, kBack), colour(1, 16, kBack), colour(1, 24, kBack), colour(2, 8, bgr(0x0011)),
      colour(2, 16, bgr(0x0222)), colour(2, 24, bgr(0x3300))},
     overlay_rows},
};

// What the plain picture of the scene shows at screen column c of a line.
uint32_t plain(const Case& c, int line, int column) {
  int shift = column < 0 ? -((-column + 255) / 256) * 256 : (column / 256) * 256;
  Scene s;
  c.scene(s);
  s.ppu->bgHScroll[c.layer] = uint16_t((s.ppu->bgHScroll[c.layer] + shift) & 0x3FF);
  s.run(line);
  return s.px(line, column - shift);
}

class WidescreenCases : public ::testing::TestWithParam<Case> {};

TEST_P(WidescreenCases, DrawTheExpectedPixels) {
  const Case& c = GetParam();
  Scene s;
  s.bind(c.extra, true);
  c.scene(s);
  PpuSetExtraSpace(s.ppu, c.extra);
  c.settings(s.ppu);
  int last = 20;
  for (const Want& w : c.want) last = std::max(last, w.line);
  s.run(last);
  for (const Want& w : c.want) {
    uint32_t got = s.px(w.line, s.ppu->wsViewLeft + w.x);
    uint32_t want = w.kind == kColour ? uint32_t(w.arg) : w.kind == kNative ? plain(c, w.line, int(w.arg)) : kUntouched;
    EXPECT_EQ(got, want) << c.name << " line " << w.line << " column " << w.x;
  }
  if (c.also) c.also(s.ppu);
}

INSTANTIATE_TEST_SUITE_P(Table, WidescreenCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
