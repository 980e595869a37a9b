// Memory-card images and .mcs saves as the card service reads them: the
// input laid over a formatted card (header, directory, broken-sector list
// and the first blocks) is parsed; each save it names is exported and
// written into a fresh card, then deleted; the input as a .mcs save goes
// into a fresh card too. Every result must parse as a sound card.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/memcard_format.h"
#include "launcher/memcard_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> blank = [] {
    std::vector<uint8_t> b(kMemcardImageBytes);
    vantraui_memcard_build_image(b.data());
    return b;
  }();
  std::vector<uint8_t> card = blank;
  std::memcpy(card.data(), data, std::min(size, card.size()));
  const MemcardCard parsed = memcard_parse(card.data(), card.size());
  if (parsed.free_blocks < 0 || parsed.free_blocks > 15 || parsed.saves.size() > 15) __builtin_trap();
  for (const MemcardSave& s : parsed.saves) {
    if (s.frame_count > 3 || s.chain.empty() || s.chain.size() > 15) __builtin_trap();
    if (!parsed.structure_ok) continue;
    const std::vector<uint8_t> mcs = memcard_export_save(card.data(), s);
    std::vector<uint8_t> fresh = blank;
    if (memcard_insert_save(fresh.data(), mcs.data(), mcs.size()).empty()) {
      const MemcardCard back = memcard_parse(fresh.data(), fresh.size());
      if (!back.structure_ok || back.saves.size() != 1) __builtin_trap();
      memcard_delete_save(fresh.data(), back.saves[0]);
      if (!memcard_parse(fresh.data(), fresh.size()).structure_ok) __builtin_trap();
    }
  }
  std::vector<uint8_t> target = blank;
  if (memcard_insert_save(target.data(), data, size).empty() &&
      !memcard_parse(target.data(), target.size()).structure_ok)
    __builtin_trap();
  return 0;
}
