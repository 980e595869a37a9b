// A card service of ours for the Memory Card Manager: raw 128 KiB
// PlayStation memory-card images read into drafts, checked (header and frame
// checksums, directory states, block chains, the broken-sector list), edited
// (copy, import, delete, discard) and written back only through a confirmed
// save that first keeps verified backups of the card in two folders.
//
// The desktop host lends no card service; a host for a disc system lends
// this table through its game-info record (memcard_api) and the inspection
// hook (memcard_probe) beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_ng_capi_exports.h"

const VantraLauncherCCardService* memcard_service_table();
// The backup folders chosen are kept for the process, across windows;
// tests start each case without them.
void memcard_service_forget_backups_for_test();
// The card-inspection hook: 1 with the header's verdict and the blocks in
// use, 0 when the file is not a raw card image.
int memcard_service_probe(const char* path, VantraLauncherCCardInfo* out);

// ---- the card layout, for the service and its tests ----

struct MemcardSave {
  int first = 0;            // directory entry of the first block, 0..14
  std::vector<int> chain;   // directory entries in order
  std::string file_name;    // the directory name's bytes, up to 20
  std::string title;        // UTF-8
  std::string raw_title;    // Shift-JIS as stored
  std::string region, game_id;
  uint64_t size_bytes = 0;
  uint32_t frame_count = 0;
  uint32_t frames[3][256] = {};
};

struct MemcardCard {
  bool valid = false;         // header frame present and sound
  bool structure_ok = false;  // directory and chains sound, nothing unsupported
  std::vector<std::string> errors;
  uint16_t used_mask = 0;
  int free_blocks = 0;
  std::vector<MemcardSave> saves;
};

constexpr size_t kMemcardBytes = 131072;
constexpr size_t kMemcardBlockBytes = 8192;

// Reads a whole image of kMemcardBytes; anything else gives a card that is
// neither valid nor sound, with the reason in errors.
MemcardCard memcard_parse(const uint8_t* image, size_t size);
// The save's directory frame (state, size, name; no link) and its blocks in
// chain order: the ".mcs" form of the save.
std::vector<uint8_t> memcard_export_save(const uint8_t* image, const MemcardSave& save);
// Writes a ".mcs" save into free blocks of a sound image; "" when done, else
// why not (the image is then unchanged).
std::string memcard_insert_save(uint8_t* image, const uint8_t* mcs, size_t size);
// Marks the save's blocks deleted.
void memcard_delete_save(uint8_t* image, const MemcardSave& save);
// The XOR of a frame's first 127 bytes, stored in its last.
void memcard_seal_frame(uint8_t* frame);
