// The game's draw hook at 426 x 224 (21:9): microseconds per ZephDrawFrame
// with the CRT and bloom looks composing a new emulated frame, a cache hit
// (the same emulated frame presented again), the menu open over the held
// frame, and Debug Tools with its Warp To window.
//
// It runs on our HiROM image of the game's layout (the test ROMs of this
// build), so the menu's fonts and the room list come from there.
// Times are the thread's CPU time, so a busy machine skews them less.
//
// Usage: bench_slide_menu [rounds, default 500]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench/bench_timing.h"
#include "execution/cpu_state.h"
#include "game/slide_menu.h"
#include "game/slide_menu_ui.h"
#include "game/zeph_effects.h"
#include "game/zeph_frame.h"
#include "game/zeph_game.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"

namespace {

template <typename Fn>
double micros(int rounds, Fn fn) {
  fn(-1);  // the first call fills the caches and scratch buffers
  return bench_micros(rounds, fn);
}

constexpr int kW = 426, kH = 224;

std::vector<uint8_t> read_image(const char* path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path, "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 500;
  const std::vector<uint8_t> rom = read_image(ARDENFALL_TEST_ROM_DIR "/zeph_hirom.sfc");
  if (rom.empty()) {
    std::fprintf(stderr, "bench_slide_menu: %s is missing (build the test ROMs)\n",
                 ARDENFALL_TEST_ROM_DIR "/zeph_hirom.sfc");
    return 1;
  }
  // The settings files land in a folder of their own.
  char work[] = "/tmp/bench_slide_menu.XXXXXX";
  if (!mkdtemp(work) || chdir(work) != 0) return 1;
  // The ROM loader talks on standard output; the figures go there alone.
  std::fflush(stdout);
  const int out = dup(1);
  std::freopen("/dev/null", "w", stdout);
  cpu_state_init(&g_cpu, g_ram);
  Snes* snes = snes_init(g_ram);
  if (!snes) return 1;
  snes_reset(snes, true);
  if (!snes_loadRom(snes, rom.data(), rom.size())) return 1;
  snes_reset(snes, true);
  GameSessionReset();
  RtlRegisterGame(&kGameInfo);
  ZephGameLayerResetForTest();

  std::vector<uint32_t> ppu(size_t(kW) * kH), frame(size_t(kW) * kH);
  for (size_t i = 0; i < ppu.size(); ++i) ppu[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  ZephMenuState& m = g_zeph_menu;
  m.ws_mode = 1;
  ZephApplyCrtPreset(9);
  ZephApplyBloomPreset(8);
  g_zeph_frame.frame_counter = 1000;  // past the hint badges
  auto draw = [&] { ZephDrawFrame(frame.data(), kW * 4, ppu.data(), kW, kH, 1.0); };

  const double compose_us = micros(rounds, [&](int) {
    ++g_zeph_frame.post_sim_gen;
    draw();
  });
  const double hit_us = micros(rounds, [&](int) { draw(); });
  m.menu_open = 1;
  m.anim_x = 0.0f;
  const double menu_us = micros(rounds, [&](int) { draw(); });
  m.menu_open = 0;
  m.anim_x = -float(kW);
  m.debug_overlay = 1;
  m.debug_slide = 1.0f;
  TriggerDebugAction(9);  // Warp To
  m.warp_slide = 1.0f;
  const double warp_us = micros(rounds, [&](int) { draw(); });

  std::fflush(stdout);
  dup2(out, 1);
  std::printf(
      "ZephDrawFrame at %dx%d, CRT (Arcade Monitor) and bloom, a new frame: %.1f us\n"
      "cache hit: %.1f us\n"
      "menu open over the held frame: %.1f us\n"
      "Debug Tools with Warp To: %.1f us\n",
      kW, kH, compose_us, hit_us, menu_us, warp_us);
  return 0;
}
