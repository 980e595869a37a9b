// The DSP-1's snapshot blocks (data RAM, registers, flags, owed cycles, clock
// remainder, command state), over blocks saved mid-command with the input's
// edits applied, or arbitrary bytes, for the firmware interpreter and the
// command emulation. A refused load must leave the chip exactly as it was; an
// accepted one must run on (kept short), serve its port and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/dsp1.h"
#include "common/state_stream.h"

namespace {

Dsp1* s_chip[2] = {};
std::vector<uint8_t> s_base[2];

std::vector<uint8_t> save(Dsp1* d) {
  StateStream m = StateStreamMemorySave(nullptr, 0);
  dsp1_saveload(d, &m);
  std::vector<uint8_t> out(m.mem.position);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  dsp1_saveload(d, &s);
  if (s.mem.failed) std::abort();
  return out;
}

// 0: a firmware program that reads words and answers them doubled;
// 1: the command emulation in the middle of a parameter command.
Dsp1* chip(int which) {
  if (s_chip[which]) return s_chip[which];
  Dsp1* d = dsp1_create_with_implementation(which == 1);
  if (which == 0) {
    const uint32_t program[] = {
        0xC00007,  // LD #$0000, SR: 16-bit transfers
        0x000080,  // MOV DR, NON: ask for a word
        0x97C008,  // JRQM 2
        0x000091,  // MOV DRNF, A
        0x0C0000,  // SHL1 A
        0x000016,  // MOV A, DR: the answer
        0x97C018,  // JRQM 6
        0xA00004,  // JMP 1
    };
    for (size_t i = 0; i < sizeof program / sizeof program[0]; ++i) d->programRom[i] = program[i];
    d->firmwareLoaded = 1;
    dsp1_sync(d, 100);
    dsp1_write(d, 0, 0x34);
    dsp1_write(d, 0, 0x12);
    dsp1_sync(d, 110);
  } else {
    dsp1_write(d, 0, 0x02);
    for (int i = 0; i < 5; ++i) {
      dsp1_sync(d, 1000 * (i + 1));
      dsp1_write(d, 0, uint8_t(0x10 * i));
      dsp1_write(d, 0, 0x01);
    }
  }
  s_chip[which] = d;
  s_base[which] = save(d);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int which = (data[0] >> 7) & 1;
  Dsp1* d = chip(which);
  const std::vector<uint8_t>& base = s_base[which];
  {
    StateStream s = StateStreamMemoryLoad(base.data(), base.size());
    dsp1_saveload(d, &s);
    if (s.mem.failed) std::abort();
  }
  std::vector<uint8_t> input;
  if (data[0] & 1) {
    input = base;
    for (size_t i = 1; i + 3 <= size; i += 3) {
      size_t at = size_t(data[i] | data[i + 1] << 8);
      // Most edits land past the data RAM, on the registers and the rest.
      if (data[i] & 1) at = 512 + at % (input.size() - 512);
      input[at % input.size()] = data[i + 2];
    }
    if (data[0] & 2) input.resize(input.size() - ((data[0] >> 2) & 31) % input.size());
  } else {
    input.assign(data + 1, data + size);
  }
  std::vector<uint8_t> before = save(d);
  StateStream s = StateStreamMemoryLoad(input.data(), input.size());
  dsp1_saveload(d, &s);
  if (s.mem.failed) {
    if (save(d) != before) std::abort();
    return 0;
  }
  // Some 4,000 cycles in all: enough to walk the whole 2,048-word program
  // ROM from wherever the state left the program counter and come round to
  // the program; longer only goes round its loop again, at a cost that would
  // be most of this target's time.
  if (d->owedCycles > 2000) d->owedCycles = 2000;
  dsp1_restart_clock(d, 0);
  dsp1_sync(d, 6000);
  for (int i = 0; i < 8; ++i) {
    dsp1_read(d, i & 1);
    dsp1_write(d, 0, uint8_t(i * 37));
  }
  save(d);
  return 0;
}
