// What the generated SnesInit and the host do for a ROM, for tests: the
// machine from the ROM image (RtlCreateMachineFromRom, as SnesInit), a frame
// driver's record registered (the generic frame driver's, or the game's own
// with the beam frame driver), and each frame RtlRunFrame, then the PPU drawn
// into a 256x224 buffer through the record's draw hook.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/generated_program.h"
#include "game/zeph_game.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/generic_frame_driver.h"
#include "video/ppu.h"
#include "runtime/vantra_hw.h"

namespace rom_harness {

class Machine {
 public:
  Snes* snes = nullptr;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(256 * 224);
  std::string error;     // why load failed
  bool missing_coprocessor = false;

  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine() {
    RtlRegisterGame(nullptr);
    if (snes) snes_free(snes);
    g_sram = nullptr;
    g_sram_size = 0;
  }

  enum class Driver { kGeneric, kBeam };

  bool load(const std::vector<uint8_t>& image, const std::string& title, Driver driver = Driver::kGeneric) {
    // The loader says on standard output why it refuses a cartridge.
    char buf[4096] = {};
    std::fflush(stdout);
    FILE* log = std::tmpfile();
    int saved = -1;
    if (log) {
      saved = dup(fileno(stdout));
      dup2(fileno(log), fileno(stdout));
    }
    snes = RtlCreateMachineFromRom(image.data(), image.size());
    std::fflush(stdout);
    if (log) {
      dup2(saved, fileno(stdout));
      close(saved);
      std::rewind(log);
      size_t n = std::fread(buf, 1, sizeof buf - 1, log);
      buf[n] = 0;
      std::fclose(log);
    }
    if (!snes) {
      const char* refusal = std::strstr(buf, "Failed to load rom: ");
      error = refusal ? std::string(refusal + 20, std::strcspn(refusal + 20, "\n")) : "refused";
      missing_coprocessor = error.find("coprocessor") != std::string::npos;
      return false;
    }
    GameSessionReset();
    RtlRegisterGame(driver == Driver::kBeam ? &kGameInfo : snes_generic_frame_driver_game_info(title.c_str()));
    return true;
  }

  // The host's defaults: the new renderer, no sprite limits.
  uint32_t render_flags = kPpuFlagNewRenderer | kPpuFlagNoSpriteLimits;

  void frame(uint32_t input) {
    RtlRunFrame(input);
    PpuBeginDrawing(snes->ppu, pixels.data(), 256 * 4, render_flags);
    if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  }
};

}  // namespace rom_harness
