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
  if (s_rom.empty()) {
    s_rom.assign(0x10000, 0);
    const uint16_t program[] = {0xF800, 0x7401, 0x6008, 0xE00C, 0xEE00, 0x2806, 0x0801, 0x8401, 0x3C00};
    for (size_t i = 0; i < sizeof program / 2; ++i) {
      s_rom[2 * i] = uint8_t(program[i]);
      s_rom[2 * i + 1] = uint8_t(program[i] >> 8);
    }
  }
  Cx4* c = cx4_create(s_rom.data(), uint32_t(s_rom.size()), s_sram.data(), uint32_t(s_sram.size()));
  cx4_synthesize_data_rom(c);
  for (uint16_t a : {0x7F49, 0x7F4B, 0x7F4D, 0x7F4E}) cx4_write(c, a, 0);
  cx4_write(c, 0x7F4A, 0x80);
  cx4_write(c, 0x7F4F, 0);
  cx4_sync(c, 5000);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Cx4* c = make();
  std::vector<uint8_t> base = save(c), input;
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
    if (c->cycles > 20000) c->cycles = 20000;  // a loaded debt of up to a second: keep inputs quick
    cx4_sync(c, c->last_clock + 20000);
    for (uint16_t a = 0x7F40; a < 0x7FB0; ++a) cx4_read(c, a);
    save(c);
  }
  cx4_destroy(c);
  return 0;
}
