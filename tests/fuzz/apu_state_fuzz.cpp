// The APU's snapshot blocks (audio RAM and registers, S-DSP, SPC700) over a
// valid snapshot with the input's edits applied (pairs of a 17-bit offset
// and a byte, the edits weighted towards the register, DSP and SPC700 part),
// or over arbitrary bytes. A refused load must leave the APU exactly as it
// was; an accepted one must run, fill and drain its ring, and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "common/state_stream.h"

namespace {

Apu* s_apu = nullptr;
// Buffers kept from input to input (fresh ones are page faults under ASan).
std::vector<uint8_t> s_base, s_before, s_scratch, s_input;

std::vector<uint8_t>& save(Apu* apu, std::vector<uint8_t>& out) {
  out.resize(kApuSnapshotBytes + kDspSnapshotBytes + kSpcSnapshotBytes);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  apu_saveload(apu, &s);
  if (s.mem.failed) std::abort();
  return out;
}

// An APU that plays: a voice with echo, keyed on by a looping program.
Apu* apu() {
  if (s_apu) return s_apu;
  s_apu = apu_init();
  apu_reset(s_apu);
  const uint8_t program[] = {
      0x8F, 0x5D, 0xF2, 0x8F, 0x10, 0xF3,  // DIR $1000
      0x8F, 0x6D, 0xF2, 0x8F, 0x60, 0xF3,  // ESA $6000
      0x8F, 0x7D, 0xF2, 0x8F, 0x01, 0xF3,  // EDL 1
      0x8F, 0x0C, 0xF2, 0x8F, 0x7F, 0xF3,  // MVOL L
      0x8F, 0x00, 0xF2, 0x8F, 0x60, 0xF3,  // VOL L
      0x8F, 0x03, 0xF2, 0x8F, 0x10, 0xF3,  // pitch
      0x8F, 0x05, 0xF2, 0x8F, 0x8F, 0xF3,  // ADSR
      0x8F, 0x4D, 0xF2, 0x8F, 0x01, 0xF3,  // EON
      0x8F, 0x6C, 0xF2, 0x8F, 0x00, 0xF3,  // FLG
      0x8F, 0x4C, 0xF2, 0x8F, 0x01, 0xF3,  // KON
      0xE4, 0xFD, 0xC4, 0xF4, 0x2F, 0xFA,  // loop: A = timer; port 0 = A
  };
  std::memcpy(s_apu->audioRam + 0x0200, program, sizeof program);
  s_apu->audioRam[0x1001] = 0x11;
  s_apu->audioRam[0x1003] = 0x11;
  s_apu->audioRam[0x1100] = 0xB3;
  for (int k = 1; k < 9; ++k) s_apu->audioRam[0x1100 + k] = uint8_t(0x17 * k);
  s_apu->spc->pc = 0x0200;
  apu_cpuWrite(s_apu, 0xF1, 0x81);
  apu_runCycles(s_apu, 40000);
  save(s_apu, s_base);
  return s_apu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Apu* a = apu();
  if (size == 0) return 0;
  // Every run starts from the base state. A refused load left it as it was
  // (checked below), so only an accepted one has it loaded again.
  static bool s_changed = false;
  if (s_changed) {
    StateStream s = StateStreamMemoryLoad(s_base.data(), s_base.size());
    apu_saveload(a, &s);
    if (s.mem.failed) std::abort();
    s_changed = false;
  }
  std::vector<uint8_t>& input = s_input;
  if (data[0] & 1) {
    input = s_base;
    for (size_t i = 1; i + 4 <= size; i += 4) {
      uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2] & 1) << 16;
      // Odd third bytes aim past audio RAM, at the registers and the blocks after.
      if (data[i + 2] & 2) at = 65536 + at % uint32_t(input.size() - 65536);
      input[at % input.size()] = data[i + 3];
    }
    if (data[0] & 2) input.resize(input.size() - (data[0] >> 2));
  } else {
    input.assign(data + 1, data + size);
  }
  const std::vector<uint8_t>& before = save(a, s_before);
  StateStream s = StateStreamMemoryLoad(input.data(), input.size());
  apu_saveload(a, &s);
  if (s.mem.failed) {
    if (save(a, s_scratch) != before) std::abort();
    return 0;
  }
  // Accepted: it must run, produce and hand out samples, and save again.
  // 10,000 cycles are some 300 samples: every voice past a few BRR blocks,
  // the echo buffer round at the shorter delays, the timers at their usual
  // dividers; twice as long only ran the same paths again.
  s_changed = true;
  apu_runCycles(a, 10000);
  int16_t pairs[2 * 256];
  while (dsp_getSamples(a->dsp, pairs, 256) > 0) {
  }
  dsp_trimSamples(a->dsp, 10);
  save(a, s_scratch);
  return 0;
}
