// The interpreter's snapshot block and instruction stream as outside input:
// the first 28 bytes are offered as a saved core (refused unless valid), the
// rest, repeated, fills a 64 KiB memory mirrored over the 24-bit space; up to 4,096
// steps then run, with interrupt requests taken from the input as well.
// The memory and its filling give no coverage feedback: a traced comparison
// per byte cost more than the interpreter's steps, for nothing it does
// differently. The steps keep theirs (the input's interrupt requests).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/interp816.h"
#include "tests/fuzz/fuzz_no_feedback.h"
#include "common/state_stream.h"

namespace {

uint8_t g_mem[65536];

FUZZ_NO_FEEDBACK uint8_t interp816_fuzz_read_byte(void*, uint32_t addr) { return g_mem[addr & 0xFFFF]; }
FUZZ_NO_FEEDBACK void interp816_fuzz_write_byte(void*, uint32_t addr, uint8_t v) { g_mem[addr & 0xFFFF] = v; }
FUZZ_NO_FEEDBACK bool interp816_fuzz_read_word(void*, uint32_t lo, uint32_t hi, uint16_t* out) {
  if ((lo & 3) == 3) return false;
  *out = static_cast<uint16_t>(g_mem[lo & 0xFFFF] | g_mem[hi & 0xFFFF] << 8);
  return true;
}
FUZZ_NO_FEEDBACK bool interp816_fuzz_write_word(void*, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  if (high_first) g_mem[hi & 0xFFFF] = static_cast<uint8_t>(v >> 8);
  g_mem[lo & 0xFFFF] = static_cast<uint8_t>(v);
  g_mem[hi & 0xFFFF] = static_cast<uint8_t>(v >> 8);
  return true;
}

// The rest, repeated, over the whole memory: the copies double.
FUZZ_NO_FEEDBACK void interp816_fuzz_fill(const uint8_t* rest, size_t rest_size) {
  if (!rest_size) return;
  std::memcpy(g_mem, rest, rest_size);
  for (size_t done = rest_size; done < sizeof(g_mem); done *= 2)
    std::memcpy(g_mem + done, g_mem, done < sizeof(g_mem) - done ? done : sizeof(g_mem) - done);
}

void interp816_fuzz_steps(Interp816* cpu, const uint8_t* rest, size_t rest_size) {
  for (int i = 0; i < 4096; i++) {
    uint8_t ctl = rest_size ? rest[i % rest_size] : 0;
    if ((ctl & 0xF0) == 0xF0) cpu->irq_pending = 1;
    if (ctl == 0xEF) cpu->nmi_pending = 1;
    int cycles = interp816_runOpcode(cpu);
    if (cycles < 1 || cycles > 16) __builtin_trap();
    if (cpu->flag_e && (!cpu->flag_m || !cpu->flag_x)) __builtin_trap();
    if (cpu->flag_x && ((cpu->x | cpu->y) & 0xFF00)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(g_mem, 0, sizeof(g_mem));
  Interp816 cpu{};
  cpu.user_data = nullptr;
  cpu.read_byte = interp816_fuzz_read_byte;
  cpu.write_byte = interp816_fuzz_write_byte;
  if (size > 0 && (data[0] & 1)) {
    cpu.read_word = interp816_fuzz_read_word;
    cpu.write_word = interp816_fuzz_write_word;
  }
  interp816_reset(&cpu);
  size_t block = size < kInterp816SnapshotSize ? size : kInterp816SnapshotSize;
  StateStream load = StateStreamMemoryLoad(data, block);
  interp816_saveload(&cpu, &load);
  cpu.brk_report_enabled = 0;
  const uint8_t* rest = data + block;
  size_t rest_size = size - block;
  if (rest_size > sizeof(g_mem)) rest_size = sizeof(g_mem);
  interp816_fuzz_fill(rest, rest_size);
  interp816_fuzz_steps(&cpu, rest, rest_size);
  return 0;
}
