// Whole-frame speed: a ROM run headless from reset through the frame cycle,
// the generic frame driver on the interpreter floor, the line renderer and the
// audio render path (48 kHz). Prints frames per second and the real-time
// factor (60.0988 frames per second is 1x), then where the time goes: the
// same frames run again with the phase clocks on (which cost a little
// themselves) and split into CPU (the floor, interrupt handlers and the frame
// cycle), HDMA, render (the line renderer) and audio (the APU's SPC700 and
// S-DSP, and the resampler).
//
// Drawn as the host draws by default (new renderer, no sprite limits);
// --legacy draws with the pixel-by-pixel renderer instead. --digest also
// prints a digest of every drawn pixel and rendered sample, to check that a
// change left the output alone (and of where each frame left the machine:
// clocks, work RAM, the SPC700, DSP and audio RAM).
// --no-phases skips the second, timed run (for a profiler's view of the
// plain one).
//
// A second line gives the frames per second of CPU time, which a busy
// machine disturbs less than the wall clock (bench_loop compares by both).
//
// Usage: bench_frame [--legacy] [--digest] [--no-phases] <rom.sfc> [frames, default 3000]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/rtl_audio.h"
#include "runtime/vantra_hw.h"
#include "video/ppu.h"

namespace {

// The state fields of the DSP's snapshot block, before its output ring.
constexpr size_t kDspStateBytes = 884;

uint64_t now_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint64_t cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// FNV-1a over bytes.
struct Digest {
  uint64_t h = 0xCBF29CE484222325ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  }
};

struct Run {
  uint64_t ns = 0, cpu_ns = 0;
  Digest pixels, audio, state;
  uint64_t render_ns = 0, hdma_ns = 0, apu_ns = 0, resample_ns = 0;
};

// Runs `frames` frames from power-on.
bool run(const std::vector<uint8_t>& image, uint32_t render_flags, long frames, bool phases, bool digest, Run* out) {
  cpu_state_init(&g_cpu, g_ram);
  Snes* snes = snes_init(g_ram);
  if (!snes || !snes_loadRom(snes, image.data(), image.size())) {
    if (snes) snes_free(snes);
    return false;
  }
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
  g_rom = snes->cart->rom;
  snes_generic_frame_driver_reset();
  RtlRegisterGame(snes_generic_frame_driver_game_info("bench"));
  RtlReset(0);
  RtlSetAudioOutputRate(48000);
  snes_generic_frame_driver_set_draw_timing(phases);
  apu_set_run_timing(phases);
  uint64_t hdma0, render0;
  snes_generic_frame_driver_draw_times(&hdma0, &render0);
  uint64_t apu0 = apu_run_time_ns();

  std::vector<uint32_t> pixels(256 * 224);
  std::vector<uint8_t> dsp_block(kDspSnapshotBytes);
  std::vector<int16_t> audio(2 * 1024);
  uint64_t t0 = now_ns(), c0 = cpu_ns();
  for (long i = 0; i < frames; ++i) {
    RtlRunFrame(0);
    PpuBeginDrawing(snes->ppu, pixels.data(), 256 * 4, render_flags);
    g_rtl_game_info->draw_ppu_frame();
    uint64_t r0 = phases ? now_ns() : 0;
    RtlRenderAudio(audio.data(), 799, 2);  // 48,000 / 60.0988 frames of output
    if (phases) out->resample_ns += now_ns() - r0;
    if (digest) {
      out->pixels.add(pixels.data(), pixels.size() * 4);
      out->audio.add(audio.data(), 799 * 4);
      // Where the frame left the machine: clocks, work RAM, and the APU's
      // RAM, clock and registers.
      out->state.add(&g_cpu.master_clock, sizeof g_cpu.master_clock);
      out->state.add(&g_cpu.cycles, sizeof g_cpu.cycles);
      out->state.add(g_ram, kSnesWramBytes);
      if (Apu* apu = snes->apu) {
        out->state.add(apu->audioRam, sizeof apu->audioRam);
        out->state.add(&apu->apuTime, sizeof apu->apuTime);
        // The SPC700's registers, the I/O page's, and the DSP's state.
        uint8_t spc[kSpcSnapshotBytes];
        spc_pack(apu->spc, spc);
        out->state.add(spc, sizeof spc);
        out->state.add(&apu->cycleCounter, sizeof apu->cycleCounter);
        out->state.add(&apu->opcodeCyclesLeft, 1);
        out->state.add(apu->portsIn, sizeof apu->portsIn);
        out->state.add(apu->portsOut, sizeof apu->portsOut);
        out->state.add(apu->timers, sizeof apu->timers);
        dsp_pack(apu->dsp, dsp_block.data());
        out->state.add(dsp_block.data(), kDspStateBytes);
      }
    }
  }
  out->ns = now_ns() - t0;
  out->cpu_ns = cpu_ns() - c0;
  uint64_t hdma1, render1;
  snes_generic_frame_driver_draw_times(&hdma1, &render1);
  out->hdma_ns = hdma1 - hdma0;
  out->render_ns = render1 - render0;
  out->apu_ns = apu_run_time_ns() - apu0;
  snes_generic_frame_driver_set_draw_timing(false);
  apu_set_run_timing(false);
  RtlRegisterGame(nullptr);
  snes_free(snes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t render_flags = kPpuFlagNewRenderer | kPpuFlagNoSpriteLimits;
  bool digest = false, phases = true;
  for (; argc > 1 && argv[1][0] == '-' && argv[1][1] == '-'; --argc, ++argv) {
    if (std::strcmp(argv[1], "--legacy") == 0) {
      render_flags = 0;
    } else if (std::strcmp(argv[1], "--digest") == 0) {
      digest = true;
    } else if (std::strcmp(argv[1], "--no-phases") == 0) {
      phases = false;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[1]);
      return 2;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_frame [--legacy] [--digest] [--no-phases] <rom.sfc> [frames]\n");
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

  Run plain, timed;
  if (!run(image, render_flags, frames, false, digest, &plain) ||
      (phases && !run(image, render_flags, frames, true, false, &timed))) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  double seconds = double(plain.ns) * 1e-9;
  double fps = double(frames) / seconds;
  std::printf("%.1f frames/s, %.2fx real time (%ld frames in %.3f s)\n", fps, fps / 60.0988, frames, seconds);
  std::printf("%.1f frames/s of CPU time (%.3f s)\n", double(frames) / (double(plain.cpu_ns) * 1e-9),
              double(plain.cpu_ns) * 1e-9);
  if (phases) {
    double total = double(timed.ns);
    double audio = double(timed.apu_ns + timed.resample_ns);
    double cpu = total - audio - double(timed.hdma_ns) - double(timed.render_ns);
    std::printf("phases: CPU %.1f%%, HDMA %.1f%%, render %.1f%%, audio %.1f%% (%.3f s with the phase clocks on)\n",
                100.0 * cpu / total, 100.0 * double(timed.hdma_ns) / total, 100.0 * double(timed.render_ns) / total,
                100.0 * audio / total, total * 1e-9);
  }
  if (digest)
    std::printf("digest: pixels %016llx, audio %016llx, machine %016llx\n",
                static_cast<unsigned long long>(plain.pixels.h), static_cast<unsigned long long>(plain.audio.h),
                static_cast<unsigned long long>(plain.state.h));
  return 0;
}
