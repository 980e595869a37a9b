// The S-DD1's snapshot block over a valid one with the input's edits, or over
// arbitrary bytes; the rest of the input is ROM the decoder then reads. A
// refused load must leave the chip exactly as it was; an accepted one must
// serve its channels and streams and save again byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/sdd1.h"
#include "common/state_stream.h"

namespace {

std::vector<uint8_t> save(Sdd1* s) {
  std::vector<uint8_t> out(kSdd1SnapshotBytes);
  StateStream st = StateStreamMemorySave(out.data(), out.size());
  sdd1_saveload(s, &st);
  if (st.mem.failed) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The ROM, zeros past the input's part: one buffer for every input, cleared
  // where the last one wrote (a fresh 64 KiB per input is page faults under
  // ASan).
  static std::vector<uint8_t> rom(1u << 16);
  static size_t s_dirty = 0;
  size_t rom_bytes = size > kSdd1SnapshotBytes + 1 ? size - kSdd1SnapshotBytes - 1 : 0;
  if (rom_bytes > rom.size()) rom_bytes = rom.size();
  std::memcpy(rom.data(), data + size - rom_bytes, rom_bytes);
  if (s_dirty > rom_bytes) std::memset(rom.data() + rom_bytes, 0, s_dirty - rom_bytes);
  s_dirty = rom_bytes;
  Sdd1* s = sdd1_create(rom.data(), uint32_t(rom.size()));
  sdd1_reset(s);
  sdd1_write(s, 0x4800, 0xFF);
  sdd1_write(s, 0x4801, 0x0F);
  sdd1_dma_init(s, 1, 0xC00000, 64);
  sdd1_dma_get_byte(s, 1);
  std::vector<uint8_t> base = save(s);

  std::vector<uint8_t> input;
  const uint8_t* body = data + 1;
  size_t body_size = size - 1 - rom_bytes;
  if (data[0] & 1) {
    input = base;
    for (size_t i = 0; i + 2 <= body_size; i += 2) input[body[i] % input.size()] = body[i + 1];
    if (data[0] & 2) input.resize(input.size() - (data[0] >> 2) % input.size());
  } else {
    input.assign(body, body + body_size);
  }
  StateStream st = StateStreamMemoryLoad(input.data(), input.size());
  sdd1_saveload(s, &st);
  if (st.mem.failed) {
    if (save(s) != base) std::abort();
  } else {
    std::vector<uint8_t> again = save(s);
    if (std::memcmp(again.data(), input.data(), kSdd1SnapshotBytes) != 0) std::abort();
    // Short transfers only: a long one decodes up to 64 KiB on its first byte.
    for (int ch = 0; ch < 8; ++ch)
      if (s->dma_channel[ch].remaining <= 2048)
        for (int i = 0; i < 64 && sdd1_dma_active(s, ch); ++i) sdd1_dma_get_byte(s, ch);
    uint8_t byte;
    for (int i = 0; i < 16; ++i) sdd1_cpu_read(s, 0xC00000, &byte);
  }
  // The decoder over whatever the ROM holds, every mode. 64 bytes take each
  // mode's planes round once and reach every branch of the decoder; more
  // only goes round again, at a cost that would be most of this target's
  // time.
  uint8_t out[64];
  sdd1_decompress(out, rom.data(), rom_bytes, uint16_t(sizeof out));
  sdd1_test_decompress(s, 0xC00000, uint32_t(sizeof out), out, uint32_t(sizeof out));
  sdd1_destroy(s);
  return 0;
}
