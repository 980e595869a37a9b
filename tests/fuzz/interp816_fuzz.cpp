// The interpreter's snapshot block and instruction stream as outside input:
// the first 28 bytes are offered as a saved core (refused unless valid), the
// rest, repeated, fills a 64 KiB memory mirrored over the 24-bit space; up to 4,096
// steps then run, with interrupt requests taken from the input as well.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/interp816.h"
#include "common/state_stream.h"

namespace {

uint8_t g_mem[65536];

uint8_t read_byte(void*, uint32_t addr) { return g_mem[addr & 0xFFFF]; }
void write_byte(void*, uint32_t addr, uint8_t v) { g_mem[addr & 0xFFFF] = v; }
bool read_word(void*, uint32_t lo, uint32_t hi, uint16_t* out) {
  if ((lo & 3) == 3) return false;
  *out = static_cast<uint16_t>(g_mem[lo & 0xFFFF] | g_mem[hi & 0xFFFF] << 8);
  return true;
}
bool write_word(void*, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  if (high_first) g_mem[hi & 0xFFFF] = static_cast<uint8_t>(v >> 8);
  g_mem[lo & 0xFFFF] = static_cast<uint8_t>(v);
  g_mem[hi & 0xFFFF] = static_cast<uint8_t>(v >> 8);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(g_mem, 0, sizeof(g_mem));
  Interp816 cpu{};
  cpu.user_data = nullptr;
  cpu.read_byte = read_byte;
  cpu.write_byte = write_byte;
  if (size > 0 && (data[0] & 1)) {
    cpu.read_word = read_word;
    cpu.write_word = write_word;
  }
  interp816_reset(&cpu);
  size_t block = size < kInterp816SnapshotSize ? size : kInterp816SnapshotSize;
  StateStream load = StateStreamMemoryLoad(data, block);
  interp816_saveload(&cpu, &load);
  cpu.brk_report_enabled = 0;
  const uint8_t* rest = data + block;
  size_t rest_size = size - block;
  if (rest_size > sizeof(g_mem)) rest_size = sizeof(g_mem);
  for (size_t i = 0; rest_size && i < sizeof(g_mem); i++) g_mem[i] = rest[i % rest_size];
  for (int i = 0; i < 4096; i++) {
    uint8_t ctl = rest_size ? rest[i % rest_size] : 0;
    if ((ctl & 0xF0) == 0xF0) cpu.irq_pending = 1;
    if (ctl == 0xEF) cpu.nmi_pending = 1;
    int cycles = interp816_runOpcode(&cpu);
    if (cycles < 1 || cycles > 16) __builtin_trap();
    if (cpu.flag_e && (!cpu.flag_m || !cpu.flag_x)) __builtin_trap();
    if (cpu.flag_x && ((cpu.x | cpu.y) & 0xFF00)) __builtin_trap();
  }
  return 0;
}
