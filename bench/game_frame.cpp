// The game layer's work per frame at 426 x 224 (21:9): microseconds for the
// post-simulation capture with 128 moving sprites, the subpixel camera
// shift, 64 interpolated 32 x 32 sprites, and bloom in each blend mode; and
// the chain a presented frame runs (shift, sprites, additive bloom).
//
// Times are the thread's CPU time, so a busy machine skews them less.
//
// Usage: bench_game_frame [rounds, default 2000]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/bench_timing.h"
#include "execution/cpu_state.h"
#include "game/slide_menu.h"
#include "game/zeph_data.h"
#include "game/zeph_effects.h"
#include "game/zeph_frame.h"
#include "game/zeph_game.h"
#include "game/zeph_camera.h"
#include "game/zeph_sprites.h"
#include "machine/snes.h"
#include "tests/support/idle_machine.h"
#include "video/ppu.h"

namespace {

constexpr int kW = 426, kH = 224;

void set_sprite(Ppu* ppu, int slot, int x9, int y, uint8_t tile, uint8_t attr) {
  ppu->oam[2 * slot] = uint16_t((x9 & 0xFF) | (y & 0xFF) << 8);
  ppu->oam[2 * slot + 1] = uint16_t(tile | attr << 8);
  const int shift = (slot & 3) * 2;
  ppu->highOam[slot >> 2] = uint8_t((ppu->highOam[slot >> 2] & ~(3 << shift)) | (x9 >> 8 & 1) << shift);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 2000;
  // The ROM loader talks on standard output; the figures go there alone.
  std::fflush(stdout);
  const int out = dup(1);
  std::freopen("/dev/null", "w", stdout);
  Snes* snes = idle_game_machine(0);
  Ppu* ppu = snes->ppu;
  ZephGameLayerResetForTest();
  ZephMenuState& m = g_zeph_menu;
  m.ws_mode = 1;
  m.interpolate_sprites = 1;
  ZephPresentationHz(144.0);

  // A room in gameplay: mode 1 with 16 x 16 tiles, a 64 x 32 map of content.
  ZephWramWrite8(0x0B29, 3);
  ZephWramWrite16(0x0ADB, 5);
  ZephWramWrite16(0x0F3E, 0x1000);
  ZephWramWrite16(0x0F40, 0x1000);
  ZephWramWrite8(0x08EE, 64);
  ZephWramWrite8(0x08F0, 32);
  ZephWramWrite16(0x0F46, 128);
  for (uint32_t c = 0; c < 64 * 32; ++c) ZephWramWrite16(0x10000 + 2 * c, 0x8000);
  ZephWramWrite16(0x18000, 0x0002);
  ZephWramWrite16(0x18002, 0xA800);
  ppu->bgmode = 0x31;
  ppu->tm = 0x13;
  ppu->inidisp = 0x0F;
  ppu->obsel = 5 << 5;  // 32 x 32 and 64 x 64 sprites
  for (uint32_t i = 0; i < 0x8000; ++i) ppu->vram[i] = uint16_t(i * 0x9E37u);
  for (int i = 0; i < 256; ++i) ppu->cgram[i] = uint16_t(i * 0x0421);
  PpuSetExtraSpace(ppu, 85);
  ZephBeginSimFrame(100);

  // The capture: 128 sprites moving one pixel a frame with the camera.
  const double capture_us = bench_micros(rounds, [&](int i) {
    ZephWramWrite16(0x010E, uint16_t(256 + i));
    ZephWramWrite16(0x0112, uint16_t(256 + i));
    for (int s = 0; s < 128; ++s) set_sprite(ppu, s, (s * 23 + i) & 0xFF, (s * 7) % 180, uint8_t(s & 0x0F), 0x30);
    ZephCapturePostSimState();
  });

  std::vector<uint32_t> frame(size_t(kW) * kH);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const double shift_us =
      bench_micros(rounds, [&](int) { ApplySubpixelCameraScroll(frame.data(), kW, kW, kH, 0.37, -0.21); });

  // 64 interpolated sprites of 32 x 32 at a fractional position.
  ZephSpriteCapture& oam = g_zeph_oam;
  oam.initialized = true;
  std::memset(oam.suppressed, 0, sizeof oam.suppressed);
  for (int s = 0; s < 64; ++s) {
    const uint32_t raw = uint32_t(s * 4) << 16 | 0x30u << 24;
    oam.curr[s] = {int16_t(s * 6), int16_t((s * 11) % 180), raw, 32, 1};
    oam.prev[s] = {int16_t(s * 6 - 1), int16_t((s * 11) % 180), raw, 32, 1};
    oam.suppressed[s >> 3] |= uint8_t(1 << (s & 7));
  }
  const double sprites_us =
      bench_micros(rounds, [&](int) { RenderInterpolatedSprites(frame.data(), kW, kW, kH, 85, 0.5); });

  double bloom_us[3];
  for (int blend = 0; blend < 3; ++blend)
    bloom_us[blend] =
        bench_micros(rounds, [&](int) { ApplyBloomFilter(frame.data(), kW * 4, kW, kH, 8, 4, 3, 3, blend, 0); });

  std::fflush(stdout);
  dup2(out, 1);
  std::printf(
               "post-simulation capture (128 sprites): %.1f us\n"
               "subpixel shift: %.1f us\n"
               "64 interpolated 32x32 sprites: %.1f us\n"
               "bloom, screen: %.1f us\n"
               "bloom, additive: %.1f us\n"
               "bloom, soft light: %.1f us\n"
               "presented-frame chain (shift, sprites, additive bloom): %.1f us\n",
               capture_us, shift_us, sprites_us, bloom_us[0], bloom_us[1], bloom_us[2],
               shift_us + sprites_us + bloom_us[1]);
  return 0;
}
