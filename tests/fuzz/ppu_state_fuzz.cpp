// Loads arbitrary bytes as the PPU's "PPU0" block, the raster recorder's
// "PJR1" block and the rollback residue: refused or applied, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/state_stream.h"
#include "video/ppu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ppu* ppu = [] {
    Ppu* p = ppu_init();
    ppu_reset(p);
    return p;
  }();
  // Short inputs are widened into a block with a valid header so that the
  // field checks run, not only the header check.
  std::vector<uint8_t> block(kPpuBlockSize, 0);
  memcpy(block.data(), "PPU0", 4);
  state_put_u32(block.data() + 4, kPpuBlockPayload);
  memcpy(block.data() + 8, data, size < kPpuBlockSize - 8 ? size : kPpuBlockSize - 8);
  StateStream a = StateStreamMemoryLoad(block.data(), block.size());
  ppu_saveload(ppu, &a);
  StateStream b = StateStreamMemoryLoad(data, size);
  ppu_saveload(ppu, &b);

  std::vector<uint8_t> raster(kPpuRasterStateSize, 0);
  memcpy(raster.data(), data, size < raster.size() ? size : raster.size());
  ppu_rasterStateValid(raster.data(), raster.size());
  StateStream c = StateStreamMemoryLoad(raster.data(), raster.size());
  ppu_rasterStateLoad(&c);
  if (size >= kPpuResidueSize) ppu_rb_residue_set(ppu, data);
  return 0;
}
