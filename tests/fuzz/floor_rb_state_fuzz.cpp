// The floor's rollback block ("SRBI", 584 bytes) from a save state: the input
// overlaid on a valid block (or taken whole). The check and the load must
// agree: a refused block changes nothing, an accepted one loads and saves
// again as a block that passes the check and loads to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "execution/interp_bridge.h"

namespace {

uint8_t s_base[kInterpBridgeRbStateSize];
bool s_ready;

void prepare() {
  if (s_ready) return;
  s_ready = true;
  cpu_state_init(&g_cpu, g_ram);
  interp_bridge_set_master_deadline(123456789);
  interp_bridge_set_lle_resume_pc(0xC084B2);
  for (uint32_t a = 0; a < 64; a++) bridge_bus_read(&g_cpu, a * 3);  // live low-RAM reads fill the table
  interp_bridge_rb_state_save(s_base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepare();
  uint8_t block[kInterpBridgeRbStateSize];
  size_t n = size;
  if (size > 0 && data[0] & 1) {
    // Edits of the valid block: (offset, byte) pairs.
    std::memcpy(block, s_base, sizeof(block));
    n = sizeof(block);
    for (size_t i = 1; i + 2 < size; i += 3) {
      size_t off = (static_cast<size_t>(data[i]) | static_cast<size_t>(data[i + 1]) << 8) % sizeof(block);
      block[off] = data[i + 2];
    }
  } else {
    if (size > sizeof(block)) return 0;
    std::memset(block, 0, sizeof(block));
    if (size) std::memcpy(block, data, size);
  }
  uint8_t before[kInterpBridgeRbStateSize], after[kInterpBridgeRbStateSize];
  interp_bridge_rb_state_save(before);
  bool valid = interp_bridge_rb_state_valid(block, n);
  interp_bridge_rb_state_load(block);
  interp_bridge_rb_state_save(after);
  if (!valid || n != sizeof(block)) {
    if (!interp_bridge_rb_state_valid(block, sizeof(block)) && std::memcmp(before, after, sizeof(before)) != 0)
      std::abort();  // a refused block changed the floor
    interp_bridge_rb_state_load(before);
    return 0;
  }
  if (!interp_bridge_rb_state_valid(after, sizeof(after))) std::abort();
  uint8_t again[kInterpBridgeRbStateSize];
  interp_bridge_rb_state_load(after);
  interp_bridge_rb_state_save(again);
  if (std::memcmp(after, again, sizeof(after)) != 0) std::abort();
  interp_bridge_rb_state_load(before);
  return 0;
}
