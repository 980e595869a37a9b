// Snapshot speed under the game's record (the beam frame driver): a ROM run
// headless to a warm state, then microseconds for a memory save, a load, a
// rollback save plus load and a rewind capture, the rewind ring's allocated
// MiB at the default depth, and run-ahead's real-time factor at depths 1 to 4
// (60.0988 frames per second is 1x).
//
// Usage: bench_snapshot <rom.sfc> [frames per run-ahead depth, default 600]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "execution/cpu_state.h"
#include "game/zeph_game.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/rtl_audio.h"
#include "runtime/snapshot.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_runahead.h"
#include "runtime/vantra_hw.h"
#include "video/ppu.h"

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::vector<uint32_t> s_pixels(256 * 224);
std::vector<int16_t> s_audio(2 * 1024);

// The host's part of a frame: the picture when it is presented, the audio.
void present(void*, int mode) {
  if (mode != 1) return;
  PpuBeginDrawing(g_snes->ppu, s_pixels.data(), 256 * 4, kPpuFlagNewRenderer | kPpuFlagNoSpriteLimits);
  g_rtl_game_info->draw_ppu_frame();
}

template <typename Fn>
double micros(int rounds, Fn fn) {
  double t0 = now_seconds();
  for (int i = 0; i < rounds; ++i) fn();
  return (now_seconds() - t0) * 1e6 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_snapshot <rom.sfc> [frames]\n");
    return 2;
  }
  long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 600;
  if (frames <= 0) frames = 600;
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
  GameSessionReset();
  RtlRegisterGame(&kGameInfo);
  RtlSetAudioOutputRate(48000);
  for (int i = 0; i < 120; ++i) {
    RtlRunFrame(0);
    RtlRenderAudio(s_audio.data(), 799, 2);
  }

  std::vector<uint8_t> blob(RtlSaveSnapshotToMemory(nullptr, 0));
  double save_us = micros(200, [&] { RtlSaveSnapshotToMemory(blob.data(), blob.size()); });
  double load_us = micros(200, [&] { RtlLoadSnapshotFromMemory(blob.data(), blob.size()); });
  std::vector<uint8_t> rollback(RtlRollbackSnapshotBound());
  double rollback_us = micros(200, [&] {
    size_t size = RtlRollbackSaveToMemory(rollback.data(), rollback.size());
    RtlRollbackLoadFromMemory(rollback.data(), size);
  });
  snes_rewind_set_defaults(1, 0, 1);
  snes_rewind_configure();
  snes_rewind_note_frame();  // sizes and commits the ring
  double rewind_us = micros(200, [] { snes_rewind_note_frame(); });
  size_t slot = blob.size() + blob.size() / 8 + 4096;
  double ring_mib = double(snes_rewind_depth()) * double(slot) / 1048576.0;
  snes_rewind_shutdown();
  std::printf("snapshot %zu bytes: save %.1f us, load %.1f us, rollback save+load %.1f us, rewind capture %.1f us\n",
              blob.size(), save_us, load_us, rollback_us, rewind_us);
  std::printf("rewind ring at the default depth: %.1f MiB\n", ring_mib);

  snes_runahead_set_capture(present, nullptr);
  for (int depth = 1; depth <= 4; ++depth) {
    snes_runahead_set_frames(depth);
    double t0 = now_seconds();
    for (long i = 0; i < frames; ++i) {
      snes_runahead_run_frame(0);
      RtlRenderAudio(s_audio.data(), 799, 2);
    }
    double fps = double(frames) / (now_seconds() - t0);
    std::printf("run-ahead depth %d: %.2fx real time\n", depth, fps / 60.0988);
  }
  snes_runahead_set_frames(0);
  snes_runahead_shutdown();
  RtlRegisterGame(nullptr);
  snes_free(snes);
  return 0;
}
