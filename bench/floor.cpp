// Interpreter floor speed: guest programs run on the floor against the real
// machine (floor bus and its decode, clock accounting with the beam following
// every instruction, APU batching, the per-step bookkeeping and idle
// detection of until-quiescent runs), in frame-long slices. Two guests: the
// interpreter benchmark's code mix, which never touches I/O, and a main loop
// of the usual shape (polls HVBJOY for the blank, writes VRAM, scroll and
// APU ports, reads an APU port back and the joypad, some work in WRAM).
// Prints millions of instructions per second for each and the ratio to the
// bare interpreter over flat memory; with --capture, the figures with
// coverage capture on.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/interp816.h"
#include "execution/interp_bridge.h"
#include "execution/program_module.h"
#include "execution/tier2_capture.h"
#include "machine/snes.h"
#include "machine/snes_neighbours.h"
#include "runtime/common_rtl_apu.h"

namespace {

constexpr uint32_t kCodeStart = 0x8000;

struct Asm {
  std::vector<uint8_t>* mem;
  uint32_t base;  // host offset of address kCodeStart
  uint32_t pc;
  void b(std::initializer_list<int> bytes) {
    for (int v : bytes) (*mem)[base + (pc++ - kCodeStart)] = static_cast<uint8_t>(v);
  }
  void br(int opcode, uint32_t target) {
    int off = static_cast<int>(target) - static_cast<int>(pc + 2);
    b({opcode, off & 0xFF});
  }
};

// The interpreter benchmark's mix; data accesses go to bank $7E (work RAM).
void assemble(std::vector<uint8_t>* mem, uint32_t base) {
  Asm a{mem, base, kCodeStart};
  a.b({0x18, 0xFB});              // CLC; XCE
  a.b({0xC2, 0x30});              // REP #$30
  a.b({0xF4, 0x7E, 0x7E});        // PEA $7E7E
  a.b({0xAB, 0xAB});              // PLB; PLB: DB = $7E
  a.b({0xA9, 0x00, 0x01, 0x5B});  // LDA #$0100; TCD
  uint32_t outer = a.pc;
  a.b({0xA2, 0x00, 0x00});
  uint32_t loop16 = a.pc;
  a.b({0xBD, 0x00, 0x20});  // LDA $2000,X
  a.b({0x18});
  a.b({0x69, 0x34, 0x12});  // ADC #$1234
  a.b({0x9D, 0x00, 0x40});  // STA $4000,X
  a.b({0xE8, 0xE8});
  a.b({0xE0, 0x00, 0x02});
  a.br(0xD0, loop16);
  a.b({0xA0, 0x00, 0x01});
  a.b({0xE2, 0x20});
  uint32_t loop8 = a.pc;
  a.b({0xA5, 0x10});
  a.b({0x49, 0x5A});
  a.b({0x85, 0x11});
  a.b({0xB9, 0x00, 0x30});  // LDA $3000,Y
  a.b({0x29, 0x0F});
  a.b({0x05, 0x12});
  a.b({0x97, 0x20});  // STA [$20],Y
  a.b({0x88});
  a.br(0xD0, loop8);
  a.b({0xC2, 0x20});
  uint32_t jsr_at = a.pc;
  a.b({0x20, 0x00, 0x00});
  a.b({0x4C, static_cast<int>(outer & 0xFF), static_cast<int>((outer >> 8) & 0xFF)});
  uint32_t sub = a.pc;
  (*mem)[base + (jsr_at + 1 - kCodeStart)] = static_cast<uint8_t>(sub);
  (*mem)[base + (jsr_at + 2 - kCodeStart)] = static_cast<uint8_t>(sub >> 8);
  a.b({0x48, 0xDA, 0xA5, 0x14, 0x0A, 0x26, 0x16, 0x38, 0xE9, 0x01, 0x00, 0xFA, 0x68, 0x60});
}

// A game's main loop, 8-bit A and 16-bit X/Y, data bank 0.
void assemble_io(std::vector<uint8_t>* mem, uint32_t base) {
  Asm a{mem, base, kCodeStart};
  a.b({0x78, 0x18, 0xFB});        // SEI; CLC; XCE
  a.b({0xC2, 0x10, 0xE2, 0x20});  // REP #$10; SEP #$20
  a.b({0xA2, 0xFF, 0x1F, 0x9A});  // LDX #$1FFF; TXS
  a.b({0xA9, 0x81, 0x8D, 0x00, 0x42});  // LDA #$81; STA $4200: NMI and the joypad auto read
  uint32_t frame = a.pc;
  uint32_t wait_blank = a.pc;
  a.b({0xAD, 0x12, 0x42});  // LDA $4212
  a.br(0x10, wait_blank);   // BPL: until the blank
  a.b({0xA9, 0x80, 0x8D, 0x15, 0x21});  // VMAIN: word steps
  a.b({0xA2, 0x00, 0x10, 0x8E, 0x16, 0x21});  // LDX #$1000; STX $2116
  a.b({0xA0, 0x40, 0x00});  // LDY #64
  uint32_t vram = a.pc;
  a.b({0xB9, 0x00, 0x02, 0x8D, 0x18, 0x21, 0x8D, 0x19, 0x21});  // LDA $0200,Y; STA $2118; STA $2119
  a.b({0x88});
  a.br(0xD0, vram);
  a.b({0xAD, 0x10, 0x03, 0x8D, 0x0D, 0x21, 0x9C, 0x0D, 0x21});  // BG1 scroll from $0310, high byte 0
  a.b({0xAD, 0x10, 0x03, 0x8D, 0x40, 0x21});  // LDA $0310; STA $2140
  a.b({0xAD, 0x40, 0x21, 0x8D, 0x11, 0x03});  // LDA $2140; STA $0311
  a.b({0xA9, 0x02, 0x8D, 0x41, 0x21});        // STA $2141
  uint32_t joy_wait = a.pc;
  a.b({0xAD, 0x12, 0x42, 0x29, 0x01});  // LDA $4212; AND #1
  a.br(0xD0, joy_wait);                 // until the auto read is done
  a.b({0xAD, 0x18, 0x42, 0x8D, 0x00, 0x03, 0xAD, 0x19, 0x42, 0x8D, 0x01, 0x03});  // the pad
  a.b({0xEE, 0x10, 0x03});  // INC $0310
  // Some work in WRAM: 128 entries updated.
  a.b({0xA2, 0x00, 0x00});
  uint32_t work = a.pc;
  a.b({0xBD, 0x00, 0x04, 0x18, 0x69, 0x03, 0x9D, 0x00, 0x04});  // LDA $0400,X; CLC; ADC #3; STA $0400,X
  a.b({0xE8, 0xE0, 0x80, 0x00});  // INX; CPX #128
  a.br(0xD0, work);
  uint32_t wait_end = a.pc;
  a.b({0xAD, 0x12, 0x42});  // LDA $4212
  a.br(0x30, wait_end);     // BMI: until the blank ends
  a.b({0x4C, static_cast<int>(frame & 0xFF), static_cast<int>((frame >> 8) & 0xFF)});
}

// The same code over flat memory, as the interpreter benchmark runs it.
std::vector<uint8_t> g_flat(1u << 24);
uint8_t flat_read(void*, uint32_t a) { return g_flat[a & 0xFFFFFF]; }
void flat_write(void*, uint32_t a, uint8_t v) { g_flat[a & 0xFFFFFF] = v; }

double bare_interpreter(uint64_t steps) {
  assemble(&g_flat, kCodeStart);
  g_flat[0xFFFC] = 0x00;
  g_flat[0xFFFD] = 0x80;
  g_flat[0x0120] = 0x00;
  g_flat[0x0121] = 0x50;
  g_flat[0x0122] = 0x7E;
  Interp816* cpu = interp816_init(nullptr, flat_read, flat_write);
  interp816_reset(cpu);
  for (uint64_t i = 0; i < 1000000; i++) interp816_runOpcode(cpu);
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < steps; i++) interp816_runOpcode(cpu);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  interp816_free(cpu);
  return steps / s;
}

// Instructions per second of one guest run on the floor in frame-long
// slices (after a warm-up).
double floor_guest(void (*assemble_guest)(std::vector<uint8_t>*, uint32_t), int frames) {
  // A 32 KiB LoROM image: the code at $8000, a header, the reset vector.
  std::vector<uint8_t> rom(0x8000, 0);
  assemble_guest(&rom, 0);
  const char title[] = "ARDENFALL FLOOR BENCH";
  std::memcpy(rom.data() + 0x7FC0, title, 21);
  rom[0x7FD5] = 0x20;
  rom[0x7FD7] = 0x05;
  rom[0x7FDC] = 0xFF;
  rom[0x7FDD] = 0xFF;
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;

  std::memset(g_ram, 0, kWramSize);
  Snes* snes = snes_init(g_ram);
  if (!snes || !snes_loadRom(snes, rom.data(), rom.size())) std::exit(1);
  snes_reset(snes, true);
  snes_set_hdma_beam_enabled(snes, false);  // as the frame drivers run it
  cpu_state_init(&g_cpu, g_ram);
  cpu_select_interpreted_program();
  g_ram[0x0120] = 0x00;
  g_ram[0x0121] = 0x50;
  g_ram[0x0122] = 0x7E;

  constexpr uint64_t kFrame = 357368;
  constexpr int kWarmupFrames = 10;
  uint32_t resume = 0x008000;
  interp_bridge_set_lle_resume_pc(resume);
  auto run_frames = [&](int n) {
    for (int f = 0; f < n; f++) {
      interp_bridge_set_master_deadline(g_cpu.master_clock + kFrame);
      interp_bridge_run_until_quiescent(&g_cpu, resume);
      resume = interp_bridge_lle_resume_pc();
    }
    interp_bridge_set_master_deadline(0);
  };
  run_frames(kWarmupFrames);
  uint64_t steps0 = g_interp_bridge_steps;
  auto t0 = std::chrono::steady_clock::now();
  run_frames(frames);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double ips = (g_interp_bridge_steps - steps0) / seconds;
  snes_free(snes);
  return ips;
}

}  // namespace

int main(int argc, char** argv) {
  // The floor's APU traffic goes through the runtime's pacing, as in the
  // program (the engine alone would write the ports at once).
  g_snes_neighbours.apu_write = RtlApuWrite;
  g_snes_neighbours.sync_apu_to_cpu_locked = rtl_sync_apu_to_cpu_locked;
  // Optional: frames to time and bare-interpreter steps (for profiling runs);
  // --capture runs both guests with coverage capture on (its files go to
  // /dev/null: the cost measured is the counting, not the disk).
  bool capture = false;
  std::vector<const char*> numbers;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--capture") == 0)
      capture = true;
    else
      numbers.push_back(argv[i]);
  }
  int frames_arg = numbers.size() > 0 ? std::atoi(numbers[0]) : 0;
  long long bare_arg = numbers.size() > 1 ? std::atoll(numbers[1]) : 0;
  const int frames = frames_arg > 0 ? frames_arg : 600;
  if (capture) {
    setenv("ZOVOROROVU_TIER2_MANIFEST", "/dev/null", 1);
    setenv("ZOVOROROVU_TIER2_JOURNAL", "/dev/null", 1);
    tier2_capture_configure(0, 1, -1);
    double mix_ips = floor_guest(assemble, frames);
    double io_ips = floor_guest(assemble_io, frames);
    std::printf("floor with coverage capture: %.1f M instructions/s (I/O guest %.1f M/s)\n", mix_ips / 1e6,
                io_ips / 1e6);
    return 0;
  }
  double mix_ips = floor_guest(assemble, frames);
  double io_ips = floor_guest(assemble_io, frames);
  double bare_ips = bare_interpreter(bare_arg > 0 ? static_cast<uint64_t>(bare_arg) : 200000000);
  std::printf("floor: %.1f M instructions/s on the machine (bare interpreter %.1f M/s, ratio %.2f)\n",
              mix_ips / 1e6, bare_ips / 1e6, mix_ips / bare_ips);
  std::printf("floor, I/O guest: %.1f M instructions/s (ratio %.2f to the bare interpreter)\n", io_ips / 1e6,
              io_ips / bare_ips);
  return 0;
}
