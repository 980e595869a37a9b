/*
 * Keeps a table of the games this executable can boot and makes the chosen one ready to run.
 * Entries come in through the two register functions; snes_variant_refresh then records which of
 * them can boot, and snes_variant_prepare checks the requested one again, creates its save folder,
 * switches the program module, frame driver and save root over to it, and hands back its ROM
 * image. Both use check_declared and build_image for declared variants, so a listed status and a
 * boot attempt follow the same rules. The table, the active index and the base save root are
 * shared by all of these functions.
 */
#include "mods/content_variant.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/sha256.h"
#include "execution/program_module.h"
#include "machine/cart.h"
#include "common/util.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/rom_patch.h"
#include "runtime/common_rtl_saves.h"

namespace {

// Entries 0 to s_count - 1 are in use, without gaps. The register and lookup functions return
// pointers into this array, so after snes_variant_clear_declared has moved entries down, an older
// pointer may refer to another variant or a zeroed slot.
SnesVariant s_variants[kSnesVariantSlots];
int s_count;
// An index into s_variants, so it has to follow its entry when entries move; -1 means no active
// variant.
int s_active = -1;
int s_active_profile = 1;

struct Binding {
  char module[64];
  const RtlGameInfo* info;
};
Binding s_bound[kSnesVariantBindings];
int s_bound_count;

// Filled once, by the first snes_variant_prepare that passes its checks, before RtlSetSaveRoot
// moves the root to a variant's folder. Taking the root afresh at each switch would nest one
// variant's folder inside another's.
char s_base_root[kSnesVariantSavePathSize];

// A patched image larger than any cartridge map reaches could never run:
// refused before it is built.
constexpr size_t kPatchedImageLimit = kCartMaxRomBytes;

// N comes from the array itself, so text is cut to N - 1 characters and stays terminated; null is
// stored as an empty string.
template <size_t N>
void put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// Brings a profile into 1 to 3: 0 and negative numbers give 1, 7 gives 3.
int clamp_profile(int profile) { return profile <= 0 ? 1 : profile >= 4 ? 3 : profile; }

const char* root_or_saves(const char* root) { return root && *root ? root : "saves"; }

// Every folder on the path, "/" and "\" both separating.
bool make_folders(const std::string& path) {
  // Starts at 1 so that a leading slash does not yield an empty prefix, and runs to path.size() so
  // that the last folder is made too. "saves/variants/x" makes "saves", "saves/variants" and
  // "saves/variants/x" in turn, each parent before its child.
  for (size_t i = 1; i <= path.size(); i++) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports when a plain file has that name, so the final path must
  // prove to be a directory.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owns a malloc'd ROM image and frees it on every early return. release() gives the buffer to the
// caller and leaves size as it was.
struct Image {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~Image() { std::free(data); }
  uint8_t* release() {
    uint8_t* d = data;
    data = nullptr;
    return d;
  }
};

bool same_digest(const uint8_t* data, size_t size, const uint8_t* want) {
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  return std::memcmp(digest, want, 32) == 0;
}

// A declared variant's ROM image, or false with the reason in `status`.
bool build_image(const SnesVariant& v, const uint8_t* rom, size_t size, Image* out, std::string* status) {
  uint8_t* owned_source = nullptr;
  // Holds a reference to the pointer, not a copy: owned_source is still null here, and the
  // destructor must free what is read into it later.
  struct Free {
    uint8_t*& p;
    ~Free() { std::free(p); }
  } free_source{owned_source};
  const uint8_t* source = rom;
  size_t source_size = size;
  if (v.source_rom[0]) {
    char path[1024];
    if (!snes_mod_runtime_resource_path_c(v.package_id, v.feature_id, v.source_rom, path, sizeof path)) {
      *status = "select the required ROM in Mods";
      return false;
    }
    owned_source = ReadWholeFile(path, &source_size, ZOVORorovu::kMaxRomBytes);
    if (!owned_source) {
      *status = "ROM file not found";
      return false;
    }
    source = owned_source;
    // A 512-byte remainder is taken as a header in front of the ROM data and skipped: 1,049,088
    // bytes become 1,048,576. This comes before the digest test, so source_sha256 has to describe
    // the image without the header. The launched ROM is used just as it was passed in.
    if (source_size % 1024 == 512) {
      source += 512;
      source_size -= 512;
    }
  }
  if (!source || source_size == 0) {
    *status = "no source ROM";
    return false;
  }
  if (v.source_sha256_set && !same_digest(source, source_size, v.source_sha256)) {
    *status = "ROM does not match the required image";
    return false;
  }
  if (v.patch_path[0]) {
    size_t patch_size = 0;
    uint8_t* patch = ReadWholeFile(v.patch_path, &patch_size, ZOVORorovu::kMaxRomBytes);
    if (!patch) {
      *status = "patch file missing";
      return false;
    }
    const int code =
        snes_rom_patch_apply(source, source_size, patch, patch_size, kPatchedImageLimit, &out->data, &out->size);
    std::free(patch);
    if (code == kSnesRomPatchTooLarge) {
      *status = "patched ROM would be larger than the largest image the machine maps (8 MiB)";
      return false;
    }
    if (code != kSnesRomPatchOk) {
      *status = snes_rom_patch_status_text(code);
      return false;
    }
    // On a mismatch out->data is already filled; the caller's Image frees it.
    if (v.patch_target_sha256_set && !same_digest(out->data, out->size, v.patch_target_sha256)) {
      *status = "patched ROM does not match its declared digest";
      return false;
    }
    return true;
  }
  // Copied even without a patch, because the source is either the caller's ROM or a buffer freed
  // on return, while Image must own its data.
  out->data = static_cast<uint8_t*>(std::malloc(source_size));
  if (!out->data) {
    *status = "out of memory";
    return false;
  }
  std::memcpy(out->data, source, source_size);
  out->size = source_size;
  return true;
}

// The checks of a declared variant, in order; the image when all pass.
bool check_declared(SnesVariant& v, const uint8_t* rom, size_t size, Image* image, std::string* status) {
  char text[kSnesVariantStatusSize];
  // The cheap tests come first, so no file is read for a feature that is switched off or a module
  // that is absent. Callers must look up v.program beforehand, since it is only tested here.
  if (!snes_mod_runtime_feature_enabled_c(v.package_id, v.feature_id)) {
    *status = "enable it in Mods";
    return false;
  }
  if (!v.program) {
    std::snprintf(text, sizeof text, "module '%s' is not part of this build", v.module);
    *status = text;
    return false;
  }
  if (!build_image(v, rom, size, image, status)) return false;
  if (!snes_program_module_rom_matches(v.program, image->data, image->size)) {
    std::snprintf(text, sizeof text, "image does not match module '%s'", v.module);
    *status = text;
    return false;
  }
  return true;
}

// A declaration arrives as raw bytes and may fill a field without a terminator; strcmp and "%s"
// would then read past its end. Index 63 is right for these eight fields because each is 64 bytes
// long.
void terminate_texts(SnesVariant& v) {
  for (char* field : {v.id, v.display_name, v.module, v.save_namespace, v.selector_group, v.package_id, v.feature_id,
                      v.source_rom})
    field[63] = '\0';
  v.patch_path[sizeof v.patch_path - 1] = '\0';
}

}  // namespace

// Returns null for an empty id, an id already present or a full table. Empty texts get defaults:
// the id as display name, "main" as module and "default" as selector group.
SnesVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module,
                                           const char* selector_group, int selector_order, int wram_enabled,
                                           int wram_address, int wram_value) {
  if (!id || !*id) return nullptr;
  if (snes_variant_find(id)) {
    std::fprintf(stderr, "[variant] duplicate builtin id '%s'\n", id);
    return nullptr;
  }
  if (s_count >= kSnesVariantSlots) {
    std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", unsigned(kSnesVariantSlots), id);
    return nullptr;
  }
  SnesVariant& v = s_variants[s_count];
  std::memset(&v, 0, sizeof v);
  put(v.id, id);
  put(v.display_name, display_name && *display_name ? display_name : id);
  put(v.module, module && *module ? module : "main");
  put(v.save_namespace, id);
  put(v.selector_group, selector_group && *selector_group ? selector_group : "default");
  v.selector_order = selector_order;
  v.selector_wram_enabled = wram_enabled ? 1 : 0;
  v.selector_wram_address = uint32_t(wram_address);
  v.selector_wram_value = uint8_t(wram_value);
  v.builtin = 1;
  v.available = 1;
  // The first builtin becomes active if nothing is; later ones leave the choice alone.
  if (s_active < 0) s_active = s_count;
  s_count++;
  return &v;
}

SnesVariant* snes_variant_register_declared(const SnesVariant* declaration) {
  if (!declaration || !declaration->id[0]) return nullptr;
  SnesVariant copy;
  std::memset(&copy, 0, sizeof copy);
  // Reads just the 1,696 declaration bytes, so the caller need not supply the registry's own part,
  // which stays zero here until it is set below.
  std::memcpy(&copy, declaration, kSnesVariantDeclarationSize);
  terminate_texts(copy);
  if (!copy.display_name[0]) put(copy.display_name, copy.id);
  if (!copy.save_namespace[0]) put(copy.save_namespace, copy.id);
  if (!copy.selector_group[0]) put(copy.selector_group, "default");
  if (copy.boot.poke_count > 8) copy.boot.poke_count = 8;
  int slot = -1;
  for (int i = 0; i < s_count; i++) {
    if (std::strcmp(s_variants[i].id, copy.id) != 0) continue;
    if (s_variants[i].builtin) {
      std::fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
                   copy.id);
      return nullptr;
    }
    // Declaring the same id again replaces the entry in its slot, so its index and the count do
    // not change.
    slot = i;
  }
  // The namespace becomes a save folder name.
  if (!ZOVORorovu::valid_id(copy.save_namespace)) {
    std::fprintf(stderr, "[variant] package variant '%s' has an unusable save namespace; ignored\n", copy.id);
    return nullptr;
  }
  if (slot < 0) {
    if (s_count >= kSnesVariantSlots) {
      std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", unsigned(kSnesVariantSlots), copy.id);
      return nullptr;
    }
    slot = s_count++;
  }
  // Declaring a variant does not test it: it stays unavailable until snes_variant_refresh or
  // snes_variant_prepare has checked it.
  copy.builtin = 0;
  copy.available = 0;
  copy.program = nullptr;
  put(copy.status, "not yet checked");
  s_variants[slot] = copy;
  return &s_variants[slot];
}

// Closes the gaps by moving builtins down in their order. With builtins at 0 and 2, a declared
// variant at 1 and 2 active, the entry at 2 moves to 1 and s_active becomes 1. If a declared
// variant was active, the first builtin takes over, or -1 if there is none.
void snes_variant_clear_declared() {
  int kept = 0, active = -1;
  for (int i = 0; i < s_count; i++) {
    if (!s_variants[i].builtin) continue;
    if (i == s_active) active = kept;
    if (kept != i) s_variants[kept] = s_variants[i];
    kept++;
  }
  for (int i = kept; i < s_count; i++) std::memset(&s_variants[i], 0, sizeof s_variants[i]);
  s_count = kept;
  s_active = active >= 0 ? active : (kept ? 0 : -1);
}

int snes_variant_count() { return s_count; }
SnesVariant* snes_variant_at(int index) { return index >= 0 && index < s_count ? &s_variants[index] : nullptr; }

SnesVariant* snes_variant_find(const char* id) {
  if (!id) return nullptr;
  for (int i = 0; i < s_count; i++)
    if (std::strcmp(s_variants[i].id, id) == 0) return &s_variants[i];
  return nullptr;
}

SnesVariant* snes_variant_active() { return s_active >= 0 && s_active < s_count ? &s_variants[s_active] : nullptr; }
int snes_variant_active_profile() { return s_active_profile; }

void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info) {
  if (!module_id || !*module_id) return;
  for (int i = 0; i < s_bound_count; i++) {
    // Compares 63 characters, as many as put() stores, so a longer module id still finds its
    // earlier binding. Binding again replaces the info.
    if (std::strncmp(s_bound[i].module, module_id, sizeof s_bound[i].module - 1) != 0) continue;
    s_bound[i].info = info;
    return;
  }
  if (s_bound_count >= kSnesVariantBindings) return;
  put(s_bound[s_bound_count].module, module_id);
  s_bound[s_bound_count++].info = info;
}

// A module without a binding, or bound to null, falls back to the generic frame driver's info,
// labelled with the variant's id.
const RtlGameInfo* snes_variant_game_info_for(const SnesVariant* variant) {
  if (variant) {
    for (int i = 0; i < s_bound_count; i++)
      if (s_bound[i].info && std::strcmp(s_bound[i].module, variant->module) == 0) return s_bound[i].info;
  }
  return snes_generic_frame_driver_game_info(variant && variant->id[0] ? variant->id : "variant");
}

void snes_variant_refresh(const uint8_t* rom, size_t size) {
  for (int i = 0; i < s_count; i++) {
    SnesVariant& v = s_variants[i];
    v.program = snes_program_module_find(v.module);
    if (v.builtin) {
      v.available = 1;
      v.status[0] = '\0';
      continue;
    }
    // Lives for one pass of the loop: each declared image is built in full just to test it, then
    // freed. snes_variant_prepare builds its own again.
    Image image;
    std::string status;
    v.available = check_declared(v, rom, size, &image, &status) ? 1 : 0;
    put(v.status, status.c_str());
  }
}

int snes_variant_save_root(const SnesVariant* variant, int profile, const char* root, char* buffer, size_t size) {
  root = root_or_saves(root);
  // A builtin's first profile uses the root folder itself. Its profile 2 goes to
  // "<root>/variants/<namespace>/p2", while a declared variant has such a folder for profile 1 as
  // well.
  if (!variant || (variant->builtin && profile < 2)) return std::snprintf(buffer, size, "%s", root);
  if (!ZOVORorovu::valid_id(std::string(variant->save_namespace, strnlen(variant->save_namespace, 64)))) {
    if (buffer && size) buffer[0] = '\0';
    return -1;
  }
  return std::snprintf(buffer, size, "%s/variants/%s/p%d", root, variant->save_namespace, clamp_profile(profile));
}

// "abc\r\n2\n" gives id "abc" and profile 2. The result is 1 only if the id is registered, so the
// table must be filled first; for an unknown id the outputs are still written, but the result is
// 0.
int snes_variant_parse_last_selection(const char* text, size_t length, char* id, size_t size, int* profile) {
  std::string first, second;
  size_t i = 0;
  for (; i < length && text[i] != '\n'; i++)
    if (first.size() < 127) first += text[i];
  for (i++; i < length && text[i] != '\n'; i++)
    if (second.size() < 127) second += text[i];
  while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
  if (first.empty()) return 0;
  int chosen = 1;
  char* end = nullptr;
  const long n = std::strtol(second.c_str(), &end, 10);
  // A number outside 1 to 3 falls back to 1 and is not clamped: "7" gives 1, where clamp_profile
  // would give 3.
  if (end != second.c_str() && n >= 1 && n <= 3) chosen = int(n);
  if (profile) *profile = chosen;
  if (!id) return 0;
  if (size) std::snprintf(id, size, "%s", first.c_str());
  return snes_variant_find(first.c_str()) ? 1 : 0;
}

int snes_variant_load_last_selection(const char* root, char* id, size_t size, int* profile) {
  const std::string path = std::string(root_or_saves(root)) + "/variants/last-selection.txt";
  size_t length = 0;
  uint8_t* text = ReadWholeFile(path.c_str(), &length, size_t(64) << 10);
  if (!text) return 0;
  const int result = snes_variant_parse_last_selection(reinterpret_cast<const char*>(text), length, id, size, profile);
  std::free(text);
  return result;
}

int snes_variant_store_last_selection(const char* root, const char* id, int profile) {
  const std::string folder = std::string(root_or_saves(root)) + "/variants";
  if (!make_folders(folder)) return 0;
  char text[160];
  const int n = std::snprintf(text, sizeof text, "%s\n%d\n", id ? id : "", profile);
  // Text that does not fit is refused, so a shortened id never reaches the file.
  if (n < 0 || size_t(n) >= sizeof text) return 0;
  return WriteFileAtomic((folder + "/last-selection.txt").c_str(), text, size_t(n)) ? 1 : 0;
}

int snes_variant_prepare(const char* id, int profile, const uint8_t* rom, size_t size, uint8_t** image,
                         size_t* image_size, int* owned, char* error, size_t error_size) {
  if (error && error_size) error[0] = '\0';
  auto fail = [&](const char* message) {
    if (error && error_size) std::snprintf(error, error_size, "%s", message);
    return 0;
  };
  if (!id || !image || !image_size || !owned) return fail("invalid variant request");
  SnesVariant* v = snes_variant_find(id);
  if (!v) return fail("unknown variant");
  v->program = snes_program_module_find(v->module);
  Image built;
  if (v->builtin) {
    if (!rom || size == 0) return fail("no launched ROM");
  } else {
    std::string status;
    if (!check_declared(*v, rom, size, &built, &status)) {
      put(v->status, status.c_str());
      v->available = 0;
      return fail(v->status);
    }
    v->status[0] = '\0';
  }

  // The save folder first, so a refusal leaves everything as it was.
  if (!s_base_root[0]) put(s_base_root, RtlSaveRoot() && *RtlSaveRoot() ? RtlSaveRoot() : "saves");
  const int clamped = clamp_profile(profile);
  char folder[kSnesVariantSavePathSize];
  const int length = snes_variant_save_root(v, clamped, s_base_root, folder, sizeof folder);
  if (length < 0) return fail("the variant's save namespace is not an identifier");
  // The length is what the whole path needs; at 96 or more the buffer holds a cut path, which
  // would name the wrong folder.
  if (size_t(length) >= sizeof folder) return fail("the variant's save folder path is too long");
  if (!make_folders(folder)) return fail("cannot create the variant's save folder");

  // From here on no step returns a failure, so the switch runs to its end.
  v->available = 1;
  snes_program_module_select(v->program);
  snes_generic_frame_driver_set_boot_policy(v->builtin ? nullptr : &v->boot);
  snes_generic_frame_driver_reset();
  const RtlGameInfo* info = snes_variant_game_info_for(v);
  RtlRegisterGame(info);
  if (info && info->reset) info->reset();
  RtlSetSaveRoot(folder);
  RtlEnsureSaveDir();

  s_active = int(v - s_variants);
  s_active_profile = clamped;
  // Stored under the base root, not the variant's folder, so that it can be found before a variant
  // is chosen. The result is ignored: a failed write does not stop the boot.
  snes_variant_store_last_selection(s_base_root, v->id, clamped);
  std::printf("[variant] active '%s' (module %s) profile %d saves=%s\n", v->id,
              v->program ? v->program->id : "default", clamped, folder);
  // The outputs are written only on success. A builtin gets the caller's own ROM pointer back, not
  // to be freed through *image; a declared image passes to the caller.
  if (v->builtin) {
    *image = const_cast<uint8_t*>(rom);
    *image_size = size;
    *owned = 0;
  } else {
    *image_size = built.size;
    *image = built.release();
    *owned = 1;
  }
  return 1;
}
