// The Cx4's snapshot block over a valid one (a program running, a DMA owed)
// with the input's edits, or over arbitrary bytes. A refused load must leave
// the chip exactly as it was; an accepted one must save back the same bytes,
// run and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/cx4.h"
#include "common/state_stream.h"

namespace {

std::vector<uint8_t> s_rom;
std::vector<uint8_t> s_sram(8192);

std::vector<uint8_t> save(Cx4* c) {
  std::vector<uint8_t> out(kCx4SnapshotBytes);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  cx4_saveload(c, &s);
  if (s.mem.failed) std::abort();
  return out;
}

// A loop that reads the data ROM, writes RAM and calls a subroutine.
Cx4* make() {
  // ROM of varied bytes past the program: a state that loads the cache from
  // elsewhere runs all sorts of instructions, the same for every input.
  s_rom.resize(0x10000);
  for (size_t i = 0; i < s_rom.size(); ++i) s_rom[i] = uint8_t(i * 37 + (i >> 8));
  const uint16_t program[] = {0xF800, 0x7401, 0x6008, 0xE00C, 0xEE00, 0x2806, 0x0801, 0x8401, 0x3C00};
  for (size_t i = 0; i < sizeof program / 2; ++i) {
    s_rom[2 * i] = uint8_t(program[i]);
    s_rom[2 * i + 1] = uint8_t(program[i] >> 8);
  }
  Cx4* c = cx4_create(s_rom.data(), uint32_t(s_rom.size()), s_sram.data(), uint32_t(s_sram.size()));
  cx4_synthesize_data_rom(c);
  for (uint16_t a : {0x7F49, 0x7F4B, 0x7F4D, 0x7F4E}) cx4_write(c, a, 0);
  cx4_write(c, 0x7F4A, 0x80);
  cx4_write(c, 0x7F4F, 0);
  cx4_sync(c, 5000);
  return c;
}

// The chip as make() leaves it, its SRAM and its block, made once: every
// input starts from a copy of them (building the chip and its data ROM table
// cost more than the load under test).
struct Pristine {
  Cx4* chip = make();
  std::vector<uint8_t> sram = s_sram;
  std::vector<uint8_t> block = save(chip);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Pristine pristine;
  static Cx4* const c = cx4_create(nullptr, 0, nullptr, 0);
  if (size < 1) return 0;
  std::memcpy(c, pristine.chip, sizeof *c);
  std::memcpy(s_sram.data(), pristine.sram.data(), s_sram.size());
  const std::vector<uint8_t>& base = pristine.block;
  std::vector<uint8_t> input;
  if (data[0] & 1) {
    input = base;
    // Edits weighted towards the register, I/O and clock blocks at the end.
    size_t tail = kCx4SnapshotBytes - 4096 + 1024;
    for (size_t i = 1; i + 3 <= size; i += 3) {
      size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % input.size();
      if (data[i] & 1) at = input.size() - 1 - (at % (input.size() - tail));
      input[at] = data[i + 2];
    }
    if (data[0] & 2) input.resize(input.size() - (data[0] >> 2));
  } else {
    input.assign(data + 1, data + size);
  }
  StateStream s = StateStreamMemoryLoad(input.data(), input.size());
  cx4_saveload(c, &s);
  if (s.mem.failed) {
    if (save(c) != base) std::abort();
  } else {
    if (std::memcmp(save(c).data(), input.data(), kCx4SnapshotBytes) != 0) std::abort();
    // A loaded debt of up to two seconds, kept to some 20,000 cycles in all:
    // enough to finish a cache load or DMA the state starts in and run the
    // cached pages from it; longer only goes round the loop again, at a
    // cost that would be most of this target's time.
    if (c->cycles > 10000) c->cycles = 10000;
    cx4_sync(c, c->last_clock + 10000);
    for (uint16_t a = 0x7F40; a < 0x7FB0; ++a) cx4_read(c, a);
    save(c);
  }
  return 0;
}
