// The SuperFX's 696-byte snapshot block, over a block saved mid-job with the
// input's edits applied (pairs of an offset and a byte), or arbitrary bytes.
// A refused load must leave the GSU exactly as it was; an accepted one must
// run on (kept short) and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/superfx.h"
#include "common/state_stream.h"

namespace {

std::vector<uint8_t> s_rom(0x8000, 0x01), s_ram(0x10000);
SuperFx* s_gsu = nullptr;
std::vector<uint8_t> s_base;

std::vector<uint8_t> save(SuperFx* g) {
  std::vector<uint8_t> out(kSuperFxStateBytes);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  superfx_saveload(g, &s);
  if (s.mem.failed) std::abort();
  return out;
}

// A GSU plotting a row of pixels in a loop, from the cache, caught mid-job.
SuperFx* gsu() {
  if (s_gsu) return s_gsu;
  const uint8_t program[] = {
      0x02,                    // CACHE
      0xA2, 0x10,              // IBT R2,#$10
      0xA1, 0x00,              // IBT R1,#0
      0xFC, 0x40, 0x00,        // IWT R12,#$40
      0xFD, 0x0B, 0x80,        // IWT R13,#$800B
      0xB1, 0x4E,              // FROM R1; COLOR
      0x3C, 0x4C,              // LOOP; PLOT
      0x05, 0xF0, 0x01,        // BRA back to the start; NOP
  };
  std::memcpy(s_rom.data(), program, sizeof program);
  s_gsu = superfx_create(s_rom.data(), uint32_t(s_rom.size()), s_ram.data(), uint32_t(s_ram.size()));
  superfx_cpu_write_io(s_gsu, 0x303A, 0x01);
  superfx_cpu_write_io(s_gsu, 0x301E, 0x00);
  superfx_cpu_write_io(s_gsu, 0x301F, 0x80);
  superfx_sync(s_gsu, 5003);
  s_base = save(s_gsu);
  return s_gsu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SuperFx* g = gsu();
  if (size == 0) return 0;
  {
    StateStream s = StateStreamMemoryLoad(s_base.data(), s_base.size());
    superfx_saveload(g, &s);
    if (s.mem.failed) std::abort();
  }
  std::vector<uint8_t> input;
  if (data[0] & 1) {
    input = s_base;
    for (size_t i = 1; i + 3 <= size; i += 3) input[(data[i] | data[i + 1] << 8) % input.size()] = data[i + 2];
    if (data[0] & 2) input.resize(input.size() - (data[0] >> 2) % input.size());
  } else {
    input.assign(data + 1, data + size);
  }
  std::vector<uint8_t> before = save(g);
  StateStream s = StateStreamMemoryLoad(input.data(), input.size());
  superfx_saveload(g, &s);
  if (s.mem.failed) {
    if (save(g) != before) std::abort();
    return 0;
  }
  // Some 8,000 master clocks in all: more than the 512-byte cache takes to
  // run through, or a few hundred bytes fetched from ROM or RAM; longer only
  // goes round the loop again, at a cost that would be most of this
  // target's time.
  if (g->budget > 4000) g->budget = 4000;
  superfx_sync(g, g->sync_clock + 4000);
  save(g);
  return 0;
}
