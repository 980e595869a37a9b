// Machine frames per second without a CPU: the beam stepped line by line
// with two HDMA channels, NMI, an H/V IRQ and auto joypad, plus a frame's
// worth of bus traffic (WRAM, ROM, registers, the WRAM port). Prints the
// real-time factor (60.1 frames a second is 1.0).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "machine/snes.h"

int main() {
  std::vector<uint8_t> ram(kSnesWramBytes);
  Snes* snes = snes_init(ram.data());
  snes_reset(snes, true);
  std::vector<uint8_t> rom(0x80000, 0xEA);
  const uint8_t header[32] = {'B', 'E', 'N', 'C', 'H', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', 0x20, 0x02, 0x09, 0x03, 0x01, 0, 0, 0xCB, 0xED, 0x34, 0x12};
  std::memcpy(&rom[0x7FC0], header, 32);
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  // The loader reports on standard output; this program prints one figure.
  std::fflush(stdout);
  int out = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  bool loaded = snes_loadRom(snes, rom.data(), rom.size());
  std::fflush(stdout);
  dup2(out, 1);
  close(null);
  close(out);
  if (!loaded) return 1;
  // HDMA: channel 0 one byte a line to the WRAM port, channel 1 indirect
  // two bytes a line to the PPU's BG1 scroll.
  for (int i = 0; i < 256; ++i) ram[0x1000 + i] = uint8_t(i & 1 ? i : 0x81);
  ram[0x1000 + 255] = 0;
  const uint8_t ind[] = {0xF0, 0x00, 0x20, 0xF0, 0x00, 0x20, 0};
  std::memcpy(&ram[0x1200], ind, sizeof ind);
  const uint8_t regs[] = {0x00, 0x80, 0x00, 0x10, 0x7E, 0x42, 0x0D, 0x00, 0x12, 0x7E};
  const uint16_t addrs[] = {0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4310, 0x4311, 0x4312, 0x4313, 0x4314};
  for (int i = 0; i < 10; ++i) snes_write(snes, addrs[i], regs[i]);
  snes_write(snes, 0x4317, 0x7E);
  snes_write(snes, 0x420C, 0x03);
  snes_write(snes, 0x4207, 0x80);
  snes_write(snes, 0x4209, 0x70);
  snes_write(snes, 0x4200, 0xB1);

  const int frames = 3000;
  uint32_t sink = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    uint64_t end = snes->master_clock + kSnesFrameClocks;
    while (snes->master_clock < end) {
      snes_sync_master_clock(snes, end);
      if (snes->irq_flag) sink += snes_read(snes, 0x4211);
    }
    for (int i = 0; i < 4000; ++i) {
      uint32_t a = uint32_t(i * 37);
      sink += snes_read(snes, 0x7E0000 | (a & 0xFFFF));
      snes_write(snes, 0x000000 | (a & 0x1FFF), uint8_t(i));
      sink += snes_read(snes, 0x808000 | (a & 0x7FFF));
      sink += snes_read(snes, 0x004218);
      if ((i & 63) == 0) snes_write(snes, 0x002180, uint8_t(i));
    }
    sink += snes_read(snes, 0x4210);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.1f\n", frames / s / 60.0988 + (sink == 0xFFFFFFFF ? 1 : 0));
  snes_free(snes);
  return 0;
}
