// The SA-1's snapshot (interpreter, register block, I-RAM, clocks) over a
// valid one taken while a program runs, with the input's edits, or over
// arbitrary bytes. A refused load must leave the SA-1 exactly as it was; an
// accepted one must save back the same bytes, run and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/interp816.h"
#include "machine/sa1.h"
#include "common/state_stream.h"

namespace {

std::vector<uint8_t> s_rom, s_bwram(64 * 1024);

std::vector<uint8_t> save(Sa1* s) {
  std::vector<uint8_t> out(kSa1SnapshotBytes);
  StateStream st = StateStreamMemorySave(out.data(), out.size());
  sa1_saveload(s, &st);
  if (st.mem.failed) std::abort();
  return out;
}

// CLC XCE; LDA $400000,X; INC; STA $400000,X; STA $2251; STA $2253; INX;
// BRA loop - BW-RAM traffic and the arithmetic unit.
Sa1* make() {
  s_rom.assign(0x10000, 0xEA);
  const uint8_t program[] = {0x18, 0xFB, 0xBF, 0x00, 0x00, 0x40, 0x1A, 0x9F, 0x00, 0x00, 0x40,
                             0x8D, 0x51, 0x22, 0x8D, 0x53, 0x22, 0xE8, 0x80, 0xEF};
  std::memcpy(s_rom.data(), program, sizeof program);
  // BW-RAM of varied bytes: a state that jumps into it runs all sorts of
  // instructions, the same for every input.
  for (size_t i = 0; i < s_bwram.size(); ++i) s_bwram[i] = uint8_t(i * 37 + (i >> 8));
  Sa1* s = sa1_create(s_rom.data(), uint32_t(s_rom.size()), s_bwram.data(), uint32_t(s_bwram.size()));
  sa1_restart_clock(s, 0);
  sa1_cpu_write(s, 0x00, 0x2203, 0x00);  // CRV $8000
  sa1_cpu_write(s, 0x00, 0x2204, 0x80);
  sa1_cpu_write(s, 0x00, 0x2200, 0x00);
  sa1_sync(s, 3000);
  return s;
}

// The SA-1 as make() leaves it, its BW-RAM and its block, made once: every
// input starts from a copy of them (running the program up to the point
// cost more than the load under test).
struct Pristine {
  Sa1* chip = make();
  std::vector<uint8_t> bwram = s_bwram;
  std::vector<uint8_t> block = save(chip);
};

// `to` becomes a copy of `from`, keeping its own interpreter record.
void copy_chip(Sa1* to, const Sa1* from) {
  Interp816* cpu = to->cpu;
  std::memcpy(to, from, sizeof *to);
  std::memcpy(cpu, from->cpu, sizeof *cpu);
  cpu->user_data = to;
  to->cpu = cpu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Pristine pristine;
  static Sa1* const s = sa1_create(s_rom.data(), uint32_t(s_rom.size()), s_bwram.data(), uint32_t(s_bwram.size()));
  if (size < 1) return 0;
  copy_chip(s, pristine.chip);
  std::memcpy(s_bwram.data(), pristine.bwram.data(), s_bwram.size());
  const std::vector<uint8_t>& base = pristine.block;
  std::vector<uint8_t> input;
  if (data[0] & 1) {
    input = base;
    // Edits weighted towards the interpreter and register blocks and the
    // counters at the end, away from I-RAM.
    for (size_t i = 1; i + 3 <= size; i += 3) {
      size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % input.size();
      if (data[i] & 1) at = at % (28 + 128);
      if (data[i] & 2) at = input.size() - 1 - at % 34;
      input[at] = data[i + 2];
    }
    if (data[0] & 2) input.resize(input.size() - (data[0] >> 2));
  } else {
    input.assign(data + 1, data + size);
  }
  StateStream st = StateStreamMemoryLoad(input.data(), input.size());
  sa1_saveload(s, &st);
  if (st.mem.failed) {
    if (save(s) != base) std::abort();
  } else {
    if (std::memcmp(save(s).data(), input.data(), kSa1SnapshotBytes) != 0) std::abort();
    sa1_restart_clock(s, 0);
    sa1_sync(s, 4000);
    for (uint16_t a = 0x2300; a < 0x2310; ++a) sa1_bus_read(s, a);
    save(s);
  }
  return 0;
}
