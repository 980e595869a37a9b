// The mod runtime's singletons and rules shared by every part of it, the
// initialisation, the launch-time commit and the publication of package
// variants to the variant registry.
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/util.h"
#include "mods/content_variant.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

// This id is also the key under which the runtime's package map holds the built-in package;
// mod_runtime_set_target_rom looks it up there to retarget it.
const char kBuiltinPackageId[] = "zovororovu.diagnostics.coverage";
const char kBuiltinFeatureId[] = "capture";
const char kEngineOwnedMessage[] = "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";

// The one Runtime that the functions here work on. As a function-local static it is built on first
// use, so a caller running during static initialisation still finds it constructed.
Runtime& state() {
  static Runtime runtime;
  return runtime;
}

// Kept apart from Runtime, so the registrations survive when mod_runtime_initialize replaces the
// whole Runtime with a fresh one.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

// Accepts 1 to 96 bytes of lower-case letters, digits, dot, underscore and hyphen. A dot may not
// open or close the id, so "a.b" passes while ".a", "a." and "A" fail; slashes and spaces fail
// too.
bool valid_id(const std::string& text) {
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (unsigned char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

namespace {
// Upper-case digits are refused, so a digest has a single accepted spelling and can be compared as
// plain text.
bool lower_hex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (unsigned char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
}  // namespace

bool valid_sha1(const std::string& text) { return lower_hex(text, 40); }
bool valid_sha256(const std::string& text) { return lower_hex(text, 64); }

// The digest must hold 32 bytes; they become 64 digits, and the 65th place in the buffer is for
// the terminator.
std::string hex32(const uint8_t* digest) {
  char text[65];
  HexLower(digest, 32, text);
  return text;
}

// Text of blanks alone gives an empty string. For " ab " the first kept index is 1 and the last is
// 2, so two characters are taken from index 1.
std::string trim(const std::string& text) {
  const char* blank = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(blank);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Ids count only within their feature, so two features may use the same one. The first match wins,
// and the pointer refers into the package's own list, so it must not outlive a change to that
// list.
const Resource* find_resource(const Package& package, const std::string& feature, const std::string& id) {
  for (const Resource& r : package.resources)
    if (r.feature == feature && r.id == id) return &r;
  return nullptr;
}

const Option* find_option(const Package& package, const std::string& feature, const std::string& id) {
  for (const Option& o : package.options)
    if (o.feature == feature && o.id == id) return &o;
  return nullptr;
}

bool resource_is_directory(const Resource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

// The text stays in last_error for snes_mod_runtime_last_error_c until a later call replaces or
// clears it.
void mod_boundary_exception(const char* entry, const char* what) {
  std::fprintf(stderr, "mods: %s failed: %s\n", entry, what);
  state().last_error = std::string("Mods are unavailable: ") + what;
}

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, const std::string& rom_sha256,
                            std::string* error) {
  Runtime& runtime = state();
  // Starting again drops everything from an earlier run, including its committed plan.
  runtime = Runtime{};
  runtime.mods_root = mods_root;
  runtime.game_id = game_id;
  runtime.rom_sha256 = rom_sha256;
  auto fail = [&](const std::string& message) {
    runtime.last_error = message;
    if (error) *error = message;
    return false;
  };
  // An empty hash is a valid choice: the target then comes from mod_runtime_set_target_rom. A hash
  // that is given must be 64 lower-case digits.
  runtime.target_follows_rom = rom_sha256.empty();
  if (game_id.empty() || (!runtime.target_follows_rom && !valid_sha256(rom_sha256)))
    return fail("invalid SNES mod target identity");
  remove_stale_work_files(mods_root);
  std::string message;
  if (!scan(runtime, &message)) return fail(message);
  const fs::path state_file = mods_root / "state.toml";
  std::error_code ec;
  // A missing state file is a normal first start; one that exists but cannot be read fails the
  // initialisation.
  if (fs::exists(state_file, ec)) {
    // The player's selection is small; anything larger is not ours.
    size_t length = 0;
    uint8_t* text = ReadWholeFile(state_file.c_str(), &length, kMaxSettingsFileBytes);
    if (!text) return fail("cannot read mod state");
    std::string content(reinterpret_cast<char*>(text), length);
    std::free(text);
    read_state_text(runtime, content);
  }
  // Conflicts do not fail the start. The outcome is kept, and mod_runtime_commit validates again
  // and refuses while it is not valid.
  keep_validation(runtime, validate(runtime));
  publish_variants(runtime);
  runtime.initialized = true;
  runtime.last_error.clear();
  return true;
}

// With a configured target, or before initialisation, this changes nothing and reports success. An
// empty path clears the target.
bool mod_runtime_set_target_rom(const fs::path& rom, std::string* error) {
  Runtime& runtime = state();
  if (!runtime.initialized || !runtime.target_follows_rom) return true;
  std::string hex, message;
  bool ok = true;
  // After a failed read the function carries on with an empty hash, so the previous ROM does not
  // remain the target, and still returns false.
  if (!rom.empty() && !sha256_file(rom, &hex, &message)) {
    hex.clear();
    ok = false;
    if (error) *error = message;
    runtime.last_error = message;
  }
  // The same image chosen again needs no new validation or publication.
  if (hex == runtime.rom_sha256) return ok;
  runtime.rom_sha256 = hex;
  // The engine-owned package targets whatever the catalogue targets.
  auto builtin = runtime.packages.find(kBuiltinPackageId);
  if (builtin != runtime.packages.end())
    for (auto& [version, package] : builtin->second)
      for (Target& t : package.targets) t.rom_sha256 = hex;
  refresh_validation();
  publish_variants(runtime);
  return ok;
}

// Checks the ROM, validates, saves the selection, and only then copies the plan into the committed
// fields, so a refusal in those first steps leaves the earlier committed plan in place.
bool mod_runtime_commit(const fs::path& rom_path, std::string* reason) {
  Runtime& runtime = state();
  if (!runtime.initialized) return true;
  auto reject = [&](const std::string& message) {
    runtime.last_error = message;
    if (reason) *reason = message;
    return false;
  };
  // The ROM must be the catalogue's target as soon as the plan changes the
  // game; an empty plan plays on whatever ROM the host accepted.
  bool plan_applies = false;
  // The built-in package does not count as changing the game, so a plan with only its features
  // enabled skips the hash check.
  for (const Package* package : selected_packages(runtime))
    for (const Feature& feature : package->features)
      plan_applies = (!package->builtin && feature_enabled(runtime, *package, feature)) || plan_applies;
  if (!rom_path.empty() && plan_applies) {
    std::string hex, message;
    if (!sha256_file(rom_path, &hex, &message)) return reject(message);
    // While a following target is still unset, rom_sha256 is empty and no computed hash equals it,
    // so a plan that changes the game is refused.
    if (hex != runtime.rom_sha256) return reject("The selected ROM does not match this mod catalog target.");
  }
  keep_validation(runtime, validate(runtime));
  if (!runtime.valid) return reject("Resolve the highlighted mod conflicts before Play.");
  std::string message;
  if (!save_state(runtime, &message)) return reject(message);
  runtime.committed_valid = runtime.valid;
  runtime.committed_diagnostics = runtime.diagnostics;
  runtime.committed_plugins = runtime.resolved_plugins;

  std::string msu1;
  for (const Package* package : selected_packages(runtime)) {
    for (const Feature& feature : package->features) {
      if (!feature_enabled(runtime, *package, feature)) continue;
      for (const Resource& resource : package->resources) {
        if (resource.feature != feature.id || resource.identity != "snes.msu1.pack") continue;
        const std::string path = resource_path(runtime, *package, feature, resource);
        std::string status;
        if (!validate_resource_file(resource, path, &status)) return reject(status);
        // The first non-empty path becomes the pack in use, but the loop goes on so that each
        // enabled pack is still validated.
        if (msu1.empty() && !path.empty()) msu1 = path;
      }
    }
  }
  // The variable is cleared when no pack is enabled; otherwise the path set by an earlier commit
  // would remain in the environment.
  if (!msu1.empty()) {
    if (setenv("ZOVOROROVU_MSU1", msu1.c_str(), 1) != 0) return reject("cannot set MSU-1 resource environment");
  } else if (unsetenv("ZOVOROROVU_MSU1") != 0) {
    return reject("cannot clear MSU-1 resource environment");
  }
  publish_variants(runtime);
  runtime.last_error.clear();
  return true;
}

namespace {

// Two hex digits per byte, either case; true when all 32 bytes decoded.
bool decode_sha256(const std::string& text, uint8_t* out) {
  if (text.size() != 64) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; i++) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

}  // namespace

// Rebuilds the declared list from the selected packages, starting from empty, so it can be
// repeated after each change of selection or target.
void publish_variants(Runtime& runtime) {
  snes_variant_clear_declared();
  for (const Package* package : selected_packages(runtime)) {
    for (const VariantRow& row : package->variants) {
      SnesVariant decl;
      // Zeroing first leaves both hash flags at 0 when the row names no ROM or patch, or names one
      // that is not found.
      std::memset(&decl, 0, sizeof decl);
      copy_text(decl.id, row.id);
      copy_text(decl.display_name, row.display_name);
      copy_text(decl.module, row.module);
      copy_text(decl.save_namespace, row.save_namespace);
      copy_text(decl.selector_group, row.selector_group);
      // Keeps the low 32 bits: 4294967297 becomes 1, and -1 stays -1.
      decl.selector_order = int32_t(uint32_t(uint64_t(row.selector_order)));
      decl.selector_wram_enabled = row.selector_wram ? 1 : 0;
      decl.selector_wram_address = row.selector_wram_address;
      decl.selector_wram_value = row.selector_wram_value;
      copy_text(decl.package_id, package->id);
      copy_text(decl.feature_id, row.feature);
      copy_text(decl.source_rom, row.source_rom);
      if (!row.source_rom.empty()) {
        const Resource* resource = find_resource(*package, row.feature, row.source_rom);
        if (resource) decl.source_sha256_set = decode_sha256(resource->sha256, decl.source_sha256) ? 1 : 0;
      }
      if (!row.patch.empty()) {
        // The search does not stop at a match, so among patches with the same feature and id the
        // last one sets the path and hash.
        for (const PatchRow& patch : package->patches) {
          if (patch.feature != row.feature || patch.id != row.patch) continue;
          copy_text(decl.patch_path, (package->root / patch.file).string());
          decl.patch_target_sha256_set = decode_sha256(patch.target_sha256, decl.patch_target_sha256) ? 1 : 0;
        }
      }
      // The declaration receives at most 8 pokes; with 10 in the row, the first 8 are taken and
      // the count says 8.
      const size_t pokes = row.boot_pokes.size() < 8 ? row.boot_pokes.size() : 8;
      for (size_t i = 0; i < pokes; i++) {
        decl.boot.pokes[i].address = row.boot_pokes[i].address;
        decl.boot.pokes[i].value = row.boot_pokes[i].value;
      }
      decl.boot.poke_count = uint32_t(pokes);
      decl.boot.entry_pc = row.boot_entry;
      snes_variant_register_declared(&decl);
    }
  }
}

}  // namespace ZOVORorovu

using namespace ZOVORorovu;

// A null root means "mods" in the working directory. A null hash counts as empty and lets the
// target follow the ROM, while a null game id becomes empty and is refused.
int snes_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* rom_sha256) {
  return mod_border("snes_mod_runtime_initialize_c", 0, [&] {
    return mod_runtime_initialize(mods_root ? fs::path(mods_root) : fs::path("mods"), game_id ? game_id : "",
                                  rom_sha256 ? rom_sha256 : "", nullptr)
               ? 1
               : 0;
  });
}

// The pointer belongs to the runtime's string, so copy the text before another call that may
// change the last error.
const char* snes_mod_runtime_last_error_c() { return state().last_error.c_str(); }

int snes_mod_runtime_set_target_rom_c(const char* rom_path) {
  return mod_border("snes_mod_runtime_set_target_rom_c", 0, [&] {
    return mod_runtime_set_target_rom(rom_path ? fs::path(rom_path) : fs::path(), nullptr) ? 1 : 0;
  });
}

int snes_mod_runtime_awaits_rom_c() {
  const Runtime& runtime = state();
  return runtime.initialized && runtime.target_follows_rom && runtime.rom_sha256.empty() ? 1 : 0;
}

// A null path becomes an empty one, which commits without comparing the ROM's hash.
int snes_mod_runtime_commit_c(const char* rom_path) {
  return mod_border("snes_mod_runtime_commit_c", 0,
                [&] { return mod_runtime_commit(rom_path ? fs::path(rom_path) : fs::path(), nullptr) ? 1 : 0; });
}
