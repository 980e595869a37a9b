// The netplay launch record handed to the game: a parsed record writes back
// to a text that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/net_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  snes_net_wire::SessionRecord record{};
  std::string why;
  if (!vnet::net_launch_record_parse(text, &record, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (record.local_slot < 0 || record.local_slot >= record.slot_count || record.slot_count > 8) std::abort();
  snes_net_wire::SessionRecord again{};
  if (!vnet::net_launch_record_parse(vnet::net_launch_record_text(record), &again, &why)) std::abort();
  if (std::memcmp(&record, &again, sizeof record) != 0) std::abort();
  return 0;
}
