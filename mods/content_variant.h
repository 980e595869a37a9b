// Content variants: alternative games the same executable can boot, the
// title's built-in ones and those mod packages declare. A declared variant
// names a program module and the ROM image it needs (the launched ROM or a
// package's external ROM, an optional IPS/BPS patch, optional SHA-256 pins);
// each variant has three save profiles with folders of their own. The
// registry holds 32 variants; preparation makes one ready to boot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/generated_program.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/rtl_game_info.h"

constexpr int kSnesVariantSlots = 32;
constexpr int kSnesVariantBindings = 16;
constexpr size_t kSnesVariantStatusSize = 160;
constexpr size_t kSnesVariantSavePathSize = 96;

// The first part, up to `builtin`, is the declaration that the mod runtime
// fills from a package's [[variant]] row.
struct SnesVariant {
  char id[64];
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  int32_t selector_order;
  int32_t selector_wram_enabled;
  uint32_t selector_wram_address;  // 0 to $1FFFF
  uint8_t selector_wram_value;
  uint8_t pad[3];  // the fields after it start on a 4-byte boundary
  char package_id[64];
  char feature_id[64];
  char source_rom[64];  // resource id of the feature's external ROM; empty = the launched ROM
  uint8_t source_sha256[32];
  int32_t source_sha256_set;
  char patch_path[1024];  // empty = no patch
  uint8_t patch_target_sha256[32];
  int32_t patch_target_sha256_set;
  FrameDriverBootPolicy boot;
  // The registry's own part.
  int32_t builtin;
  int32_t available;
  char status[kSnesVariantStatusSize];  // why it is unavailable
  const ProgramModule* program;
};
constexpr size_t kSnesVariantDeclarationSize = 1696;
static_assert(offsetof(SnesVariant, selector_order) == 320);
static_assert(offsetof(SnesVariant, package_id) == 336);
static_assert(offsetof(SnesVariant, source_sha256) == 528);
static_assert(offsetof(SnesVariant, patch_path) == 564);
static_assert(offsetof(SnesVariant, patch_target_sha256_set) == 1620);
static_assert(offsetof(SnesVariant, boot) == 1624);
static_assert(offsetof(SnesVariant, builtin) == kSnesVariantDeclarationSize, "the declaration is 1,696 bytes");

SnesVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module,
                                           const char* selector_group, int selector_order, int wram_enabled,
                                           int wram_address, int wram_value);
// Copies the declaration part of `declaration`.
SnesVariant* snes_variant_register_declared(const SnesVariant* declaration);
void snes_variant_clear_declared();
int snes_variant_count();
SnesVariant* snes_variant_at(int index);
SnesVariant* snes_variant_find(const char* id);
SnesVariant* snes_variant_active();
int snes_variant_active_profile();
void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info);
const RtlGameInfo* snes_variant_game_info_for(const SnesVariant* variant);
void snes_variant_refresh(const uint8_t* rom, size_t size);
// The save folder of a variant and profile into the buffer; the length it
// needs (as snprintf), or -1 when the variant's save namespace is not an
// identifier.
int snes_variant_save_root(const SnesVariant* variant, int profile, const char* root, char* buffer,
                           size_t size);
int snes_variant_load_last_selection(const char* root, char* id, size_t size, int* profile);
int snes_variant_store_last_selection(const char* root, const char* id, int profile);
// 1 when the variant is ready: *image is the ROM image to boot (owned by
// the caller when *owned is 1, else the launched ROM itself).
int snes_variant_prepare(const char* id, int profile, const uint8_t* rom, size_t size, uint8_t** image,
                         size_t* image_size, int* owned, char* error, size_t error_size);

// The last-selection file's text: the id and the profile (1 to 3, else 1).
// 0 when the first line is empty.
int snes_variant_parse_last_selection(const char* text, size_t length, char* id, size_t size, int* profile);
