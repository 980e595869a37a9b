// Whole-frame speed: a ROM run headless from reset through the frame cycle,
// the generic frame driver on the interpreter floor, the line renderer and the
// audio render path (48 kHz). Prints frames per second and the real-time
// factor (60.0988 frames per second is 1x).
//
// Drawn as the host draws by default (new renderer, no sprite limits);
// --legacy draws with the pixel-by-pixel renderer instead.
//
// Usage: bench_frame [--legacy] <rom.sfc> [frames, default 3000]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/vantra_hw.h"
#include "runtime/rtl_audio.h"
#include "video/ppu.h"

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t render_flags = kPpuFlagNewRenderer | kPpuFlagNoSpriteLimits;
  if (argc > 1 && std::strcmp(argv[1], "--legacy") == 0) {
    render_flags = 0;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_frame [--legacy] <rom.sfc> [frames]\n");
    return 2;
  }
  long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3000;
  if (frames <= 0) frames = 3000;
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> image;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
  std::fclose(f);

  cpu_state_init(&g_cpu, g_ram);
  Snes* snes = snes_init(g_ram);
  if (!snes || !snes_loadRom(snes, image.data(), image.size())) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  snes_reset(snes, true);
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
  g_rom = snes->cart->rom;
  RtlRegisterGame(snes_generic_frame_driver_game_info("bench"));
  RtlSetAudioOutputRate(48000);

  std::vector<uint32_t> pixels(256 * 224);
  std::vector<int16_t> audio(2 * 1024);
  double t0 = now_seconds();
  for (long i = 0; i < frames; ++i) {
    RtlRunFrame(0);
    PpuBeginDrawing(snes->ppu, pixels.data(), 256 * 4, render_flags);
    g_rtl_game_info->draw_ppu_frame();
    RtlRenderAudio(audio.data(), 799, 2);  // 48,000 / 60.0988 frames of output
  }
  double seconds = now_seconds() - t0;
  double fps = double(frames) / seconds;
  std::printf("%.1f frames/s, %.2fx real time (%ld frames in %.3f s)\n", fps, fps / 60.0988, frames, seconds);
  RtlRegisterGame(nullptr);
  snes_free(snes);
  return 0;
}
