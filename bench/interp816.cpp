// Interpreter speed: a fixed mix of 65816 code (loads, stores, arithmetic,
// branches, 8- and 16-bit modes, a subroutine with stack traffic) over flat
// memory through the byte callbacks. Prints millions of instructions per
// second on one core.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "machine/interp816.h"

namespace {

std::vector<uint8_t> g_mem(1u << 24);

uint8_t read_byte(void*, uint32_t addr) { return g_mem[addr & 0xFFFFFF]; }
void write_byte(void*, uint32_t addr, uint8_t v) { g_mem[addr & 0xFFFFFF] = v; }

struct Asm {
  uint32_t pc;
  void b(std::initializer_list<int> bytes) {
    for (int v : bytes) g_mem[pc++] = static_cast<uint8_t>(v);
  }
  // A conditional or BRA branch back to `target`.
  void br(int opcode, uint32_t target) {
    int off = static_cast<int>(target) - static_cast<int>(pc + 2);
    b({opcode, off & 0xFF});
  }
};

void assemble() {
  Asm a{0x8000};
  a.b({0x18, 0xFB});              // CLC; XCE: native mode
  a.b({0xC2, 0x30});              // REP #$30: 16-bit A, X, Y
  a.b({0xA9, 0x00, 0x00});        // LDA #0
  a.b({0xA9, 0x00, 0x01, 0x5B});  // LDA #$0100; TCD
  uint32_t outer = a.pc;
  a.b({0xA2, 0x00, 0x00});  // LDX #0
  uint32_t loop16 = a.pc;
  a.b({0xBD, 0x00, 0x20});  // LDA $2000,X
  a.b({0x18});              // CLC
  a.b({0x69, 0x34, 0x12});  // ADC #$1234
  a.b({0x9D, 0x00, 0x40});  // STA $4000,X
  a.b({0xE8, 0xE8});        // INX; INX
  a.b({0xE0, 0x00, 0x02});  // CPX #$0200
  a.br(0xD0, loop16);       // BNE
  a.b({0xA0, 0x00, 0x01});  // LDY #$0100
  a.b({0xE2, 0x20});        // SEP #$20: 8-bit A
  uint32_t loop8 = a.pc;
  a.b({0xA5, 0x10});        // LDA $10
  a.b({0x49, 0x5A});        // EOR #$5A
  a.b({0x85, 0x11});        // STA $11
  a.b({0xB9, 0x00, 0x30});  // LDA $3000,Y
  a.b({0x29, 0x0F});        // AND #$0F
  a.b({0x05, 0x12});        // ORA $12
  a.b({0x97, 0x20});        // STA [$20],Y
  a.b({0x88});              // DEY
  a.br(0xD0, loop8);        // BNE
  a.b({0xC2, 0x20});        // REP #$20
  uint32_t jsr_at = a.pc;
  a.b({0x20, 0x00, 0x00});  // JSR sub (patched below)
  a.b({0x4C, static_cast<int>(outer & 0xFF), static_cast<int>((outer >> 8) & 0xFF)});  // JMP outer
  uint32_t sub = a.pc;
  g_mem[jsr_at + 1] = static_cast<uint8_t>(sub);
  g_mem[jsr_at + 2] = static_cast<uint8_t>(sub >> 8);
  a.b({0x48, 0xDA});  // PHA; PHX
  a.b({0xA5, 0x14});  // LDA $14
  a.b({0x0A});        // ASL A
  a.b({0x26, 0x16});  // ROL $16
  a.b({0x38});        // SEC
  a.b({0xE9, 0x01, 0x00});  // SBC #1
  a.b({0xFA, 0x68});  // PLX; PLA
  a.b({0x60});        // RTS
  g_mem[0xFFFC] = 0x00;
  g_mem[0xFFFD] = 0x80;
  // [$20] in direct page $0100 points at $7E:5000.
  g_mem[0x0120] = 0x00;
  g_mem[0x0121] = 0x50;
  g_mem[0x0122] = 0x7E;
}

}  // namespace

int main() {
  assemble();
  Interp816* cpu = interp816_init(nullptr, read_byte, write_byte);
  if (!cpu) return 1;
  interp816_reset(cpu);
  constexpr uint64_t kWarmup = 2000000;
  constexpr uint64_t kSteps = 200000000;
  for (uint64_t i = 0; i < kWarmup; i++) interp816_runOpcode(cpu);
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kSteps; i++) interp816_runOpcode(cpu);
  auto t1 = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  std::printf("interp816: %.1f M instructions/s\n", kSteps / seconds / 1e6);
  interp816_free(cpu);
  return 0;
}
