// The mod runtime's records and the operations its source files share
// (namespace ZOVORorovu). The catalogue, the selection, the last validation
// and the committed set live in one process-wide Runtime.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mods/mod_runtime.h"

namespace ZOVORorovu {

namespace fs = std::filesystem;

enum OptionType : int32_t { kOptionBoolean = 0, kOptionChoice = 1, kOptionInteger = 2 };

struct Target {
  std::string game_id;
  std::string rom_sha256;
};

struct Feature {
  std::string id, name, description, group = "General";
  bool default_enabled = false;
  bool experimental = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;
  std::vector<std::string> requires_;  // "<package id>/<feature id>"
  int32_t option_count = 0;            // its [[option]] rows, counted when read
};

struct Choice {
  std::string value, label;
};

struct Option {
  std::string feature, id, label, description, group;
  int32_t type = kOptionBoolean;
  std::string default_value = "false";
  int64_t min = 0, max = 1, step = 1;
  std::vector<Choice> choices;
};

struct Resource {
  std::string feature, id, label, description, format, identity, normalized_sha1, normalized_sha256, shared_key,
      file_patterns, file_description;
  int64_t size = 0;
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address = 0;
  uint8_t value = 0;
};

struct VariantRow {
  std::string feature, id, display_name, module, save_namespace, selector_group;
  int64_t selector_order = 0;
  bool selector_wram = false;
  uint32_t selector_wram_address = 0;
  uint8_t selector_wram_value = 0;
  std::string source_rom, patch;
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct PatchRow {
  std::string feature, id, file, target_sha256;
};

struct Package {
  bool builtin = false;
  int32_t format_version = 0;
  std::string id, version, name, author, description, license;
  fs::path root;
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<VariantRow> variants;
  std::vector<PatchRow> patches;
  // Position of each feature by id, filled when the package is read.
  std::unordered_map<std::string, size_t> feature_index;
};

struct FeatureSelection {
  bool enabled = false;
  bool enabled_set = false;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> resource_paths;
};

struct PackageSelection {
  std::string version;
  std::map<std::string, FeatureSelection> features;
};

struct Diagnostic {
  std::string package, feature, related_package, related_feature, key, message;
};

struct ResolvedPlugin {
  std::string plugin, package, feature;
  SnesModActivateFn activate = nullptr;
};

struct RegisteredPlugin {
  SnesModActivateFn activate = nullptr;
  bool presentation = false;
};

using Catalogue = std::map<std::string, std::map<std::string, Package>>;
using Selections = std::map<std::string, PackageSelection>;

struct FeatureRef {
  const Package* package;
  const Feature* feature;
};


struct Runtime {
  fs::path mods_root;
  std::string game_id;
  std::string rom_sha256;  // empty while the target follows the ROM and none is chosen
  // No expected digest was configured: the target is the chosen ROM's image.
  bool target_follows_rom = false;
  Catalogue packages;
  Selections selections;
  Selections saved_selections;
  bool temporary_active = false;
  std::map<std::string, std::string> shared_resources;
  bool valid = true;
  std::vector<Diagnostic> diagnostics;
  std::vector<ResolvedPlugin> resolved_plugins;
  bool committed_valid = true;
  std::vector<Diagnostic> committed_diagnostics;
  std::vector<ResolvedPlugin> committed_plugins;
  std::string last_error;
  bool initialized = false;
  std::string cosmetic_allow;
  // Package digests by id and version; an empty text records a failure.
  // Cleared by every scan, since a version may be replaced under the same
  // id and version text.
  std::map<std::pair<std::string, std::string>, std::string> digest_memo;
  std::map<std::pair<std::string, std::string>, bool> manifest_only_memo;
  // Bumped by every scan and revalidation: the features of the selected
  // packages are listed once per generation, not once per feature fetched.
  uint64_t generation = 0;
  uint64_t feature_list_generation = ~uint64_t(0);
  std::vector<FeatureRef> feature_list;
  // Bumped by every scan.
  uint64_t catalogue_generation = 0;
  // Who requires each feature of the packages in force, for this catalogue
  // and these packages.
  struct Dependents {
    uint64_t catalogue = ~uint64_t(0);
    std::vector<const Package*> packages;
    std::unordered_map<const Feature*, std::vector<FeatureRef>> of;
  } dependents;
  // The generation at which no enabled feature lacked a requirement (after
  // a launcher switch); a switch-off from there visits only its dependents.
  uint64_t orphan_free_generation = ~uint64_t(0);
  // The selection changed since `diagnostics` were found: they are found
  // again when next read.
  bool validation_stale = false;
  // Positions in `diagnostics` by feature_key(package, feature), and the
  // packages with any.
  std::unordered_map<std::string, std::vector<size_t>> findings_of_feature;
  std::unordered_set<std::string> packages_with_findings;
};

struct ValidationResult {
  bool valid = true;
  std::vector<Diagnostic> findings;
  std::vector<ResolvedPlugin> claims;
};

// Feature of a package version in force; valid until the catalogue is rebuilt.
// Process-wide singletons.
Runtime& state();
std::map<std::string, RegisteredPlugin>& registered_plugins();

extern const char kBuiltinPackageId[];   // "zovororovu.diagnostics.coverage"
extern const char kBuiltinFeatureId[];   // "capture"
extern const char kEngineOwnedMessage[];

// Identifiers and digests.
bool valid_id(const std::string& text);
bool valid_sha1(const std::string& text);
bool valid_sha256(const std::string& text);
std::string hex32(const uint8_t* digest);
std::string trim(const std::string& text);
template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}
const Resource* find_resource(const Package& package, const std::string& feature, const std::string& id);
const Option* find_option(const Package& package, const std::string& feature, const std::string& id);
bool resource_is_directory(const Resource& resource);
// Logs "mods: <entry> failed: <what>" and sets the last error.
void mod_boundary_exception(const char* entry, const char* what);
// Runs `body` inside a flat entry's border: any exception becomes the last
// error and `failure` is returned.
template <class Result, class Body>
Result mod_border(const char* entry, Result failure, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    mod_boundary_exception(entry, e.what());
  } catch (...) {
    mod_boundary_exception(entry, "unknown exception");
  }
  return failure;
}

// The manifest line syntax, shared with state.toml.
std::string strip_comment(const std::string& line);
bool parse_text_value(const std::string& value, std::string* out);
bool parse_int_value(const std::string& value, int64_t* out);
bool parse_bool_value(const std::string& value, bool* out);
bool parse_number_value(const std::string& value, uint32_t* out);  // automatic base, or quoted
bool read_manifest(const fs::path& path, Package* package, std::string* error);
// The same, naming the file in its messages as `shown`.
bool read_manifest(const fs::path& path, const std::string& shown, Package* package, std::string* error);
bool read_manifest_text(const std::string& text, Package* package, std::string* error);

// Catalogue.
bool scan(Runtime& runtime, std::string* error);
Package builtin_package(const Runtime& runtime);

// Selection file.
bool save_state(Runtime& runtime, std::string* error);
void read_state_text(Runtime& runtime, const std::string& text);
std::string quote_toml(const std::string& text);

// Selection and requirements.
const Package* selected_package(const Runtime& runtime, const std::string& id);
std::vector<const Package*> selected_packages(const Runtime& runtime);
std::vector<const Package*> visible_packages(const Runtime& runtime);
std::vector<FeatureRef> selected_features(const Runtime& runtime);
// The same list, kept until the next scan or revalidation.
const std::vector<FeatureRef>& selected_features_cached(Runtime& runtime);
PackageSelection& package_selection(Runtime& runtime, const Package& package);
FeatureSelection& feature_selection(Runtime& runtime, const Package& package, const Feature& feature);
bool feature_enabled(Runtime& runtime, const Package& package, const Feature& feature);
std::string option_value(Runtime& runtime, const Package& package, const Feature& feature, const Option& option);
bool validate_option_value(const Option& option, const std::string& value, std::string* error);
const Feature* find_feature(const Package& package, const std::string& id);
FeatureRef find_requirement(const Runtime& runtime, const std::string& requirement);
std::string requirement_label(const Runtime& runtime, const std::string& requirement);
void set_feature_off(Runtime& runtime, const Package& package, const Feature& feature);
// Turns features of the package on with what they require, up to 17 steps
// deep; a feature that claims a plugin turns off the others claiming it.
// Each feature is handled once a call, in the order given.
void enable_with_requirements(Runtime& runtime, const Package& package, const std::vector<const Feature*>& features);
void enable_with_requirements(Runtime& runtime, const Package& package, const Feature& feature);
void drop_orphaned_dependents(Runtime& runtime);
// Switches a feature off and then what lost its requirements; with
// `orphan_free` (no enabled feature lacked one before) only the features
// that require this one, in turn, are visited.
void switch_off_with_dependents(Runtime& runtime, const Package& package, const Feature& feature, bool orphan_free);
// Turns each feature on with what it requires, in the order given, as
// enable_with_requirements would one call at a time; the plugins' claims
// are listed once for all.
void enable_each_with_requirements(Runtime& runtime, const std::vector<FeatureRef>& features);

// Validation.
ValidationResult validate(Runtime& runtime);
// Keeps a validation's result, its findings indexed by feature and package.
void keep_validation(Runtime& runtime, ValidationResult&& result);
void refresh_validation();
// Marks the selection changed: the next read of the findings validates it.
void selection_changed(Runtime& runtime);
// The runtime with its findings up to date.
const Runtime& validated(Runtime& runtime);
// The key of a feature's findings.
std::string feature_key(const std::string& package, const std::string& feature);

// Resources and files.
struct FileBytes {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data;
  size_t size = 0;
  const uint8_t* begin() const { return data.get(); }
};
constexpr size_t kMaxReadBytes = size_t(256) << 20;
constexpr size_t kMaxRomBytes = size_t(64) << 20;
bool read_file(const fs::path& path, FileBytes* out, std::string* error, size_t limit = kMaxReadBytes);
bool sha256_file(const fs::path& path, std::string* hex, std::string* error);
std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature,
                          const Resource& resource);
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status);
int rom_catalog_generation();

// Commit and variants.
// Makes the image of rom (its SHA-256 without a copier header) the target of
// a runtime whose target follows the ROM; an empty path leaves it without one.
bool mod_runtime_set_target_rom(const fs::path& rom, std::string* error);
bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, const std::string& rom_sha256,
                            std::string* error);
bool mod_runtime_commit(const fs::path& rom_path, std::string* reason);
void publish_variants(Runtime& runtime);
void mod_runtime_activate_plugins();
const VantraLauncherCModProvider* mod_runtime_launcher_provider();

// Archives.
// A path's names, checked and lexically normalised, kept as one text: an
// archive of thousands of deep paths holds a few bytes per name.
struct ArchivePath {
  std::string text;            // the names joined by '/'
  std::vector<uint16_t> ends;  // where each name ends in `text`
  size_t size() const { return ends.size(); }
  bool empty() const { return ends.empty(); }
  std::string_view operator[](size_t i) const {
    const size_t from = i ? ends[i - 1] + 1u : 0u;
    return std::string_view(text).substr(from, ends[i] - from);
  }
  // The last name, ending the text.
  const char* last() const { return text.c_str() + (ends.size() > 1 ? ends[ends.size() - 2] + 1u : 0u); }
};
struct ArchiveEntry {
  std::string name;      // slashes only, without a trailing slash
  std::string raw_name;  // as the directory gives it, backslashes turned
  ArchivePath components;  // of `name`
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_offset = 0;
  bool directory = false;
};
constexpr size_t kMaxArchiveEntries = 4096;
constexpr uint64_t kMaxArchiveBytes = uint64_t(256) << 20;
// Names below the package folder an entry's path may hold, and the folders
// an archive may make.
constexpr size_t kMaxArchiveDepth = 32;
constexpr size_t kMaxArchiveFolders = 4096;
bool safe_archive_name(const std::string& name);
// The lexically normalised components of a safe name; false (and none) for
// a name that is not safe.
bool archive_name_components(const std::string& name, ArchivePath* components);
// The name with control bytes and backslashes written as \xNN, for messages.
std::string printable_archive_name(const std::string& name);
bool read_archive_directory(const uint8_t* data, size_t size, std::vector<ArchiveEntry>* entries,
                            std::string* error);
// The entry's content, handed to `sink` in pieces and checked by its CRC-32;
// a false sink stops the read ("cannot extract archive entry").
using EntrySink = std::function<bool(const uint8_t*, size_t)>;
bool read_archive_entry(const uint8_t* data, size_t size, const ArchiveEntry& entry, const EntrySink& sink,
                        std::string* error);
// The same into a buffer of the declared size.
bool archive_entry_data(const uint8_t* data, size_t size, const ArchiveEntry& entry, FileBytes* scratch,
                        const uint8_t** out, std::string* error);
// Raw DEFLATE into exactly `expected` bytes.
bool inflate_deflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t expected);
bool install_archive(Runtime& runtime, const fs::path& archive, std::string* id, std::string* version,
                     std::string* error, bool replace);
// The same for an archive already in memory. With `expected`, an archive
// whose manifest names another id or version is refused before anything is
// written.
struct PackageKey {
  std::string id, version;
};
bool install_archive_bytes(Runtime& runtime, const uint8_t* data, size_t size, std::string* id,
                           std::string* version, std::string* error, bool replace,
                           const PackageKey* expected = nullptr);
// Called with "publish" once an install's files are on the disk, just
// before the folder is published; tests stop the process there.
extern void (*install_checkpoint)(const char* stage);
// The folders installs have opened while unpacking (each made folder at
// least once): what unpacking an archive costs, for tests to count.
extern std::atomic<uint64_t> archive_folder_opens;
// Removes the work folders and files (.staging-<n>, .replaced-<n>,
// .incoming-<n>.snesmod) an install left in the mods root when its process
// ended part-way, once they are this old: an install running in another
// process keeps its own.
constexpr long kStaleWorkSeconds = 3600;
void remove_stale_work_files(const fs::path& root);

// Export and digest.
// Bytes from the system allocator, appended without being cleared first;
// release() hands the memory to a caller that frees it with free().
struct ByteBuffer {
  uint8_t* data = nullptr;
  size_t size = 0, capacity = 0;
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();
  bool reserve(size_t total);  // false when out of memory
  uint8_t* append(size_t n);   // room for n more bytes, or null
  uint8_t* release();
};
// Appends the stored archive of every regular file below `folder` (a link
// to a file of the folder carried under its own name; one leading outside
// refused). On failure `out` may hold a partial archive.
bool zip_store_tree(const fs::path& folder, ByteBuffer* out, std::string* error);
// The SHA-256 of the same archive, hashed as it is written: memory stays
// small whatever the package holds.
bool zip_store_sha256(const fs::path& folder, std::string* hex, std::string* error);
std::string sha256_hex(const uint8_t* data, size_t size);
// Remembered per id and version until the next scan, failures included.
bool package_digest(Runtime& runtime, const std::string& id, const std::string& version, std::string* digest);
// The first n tried for a staging folder <root>/.staging-<n> (the system
// clock's nanoseconds; a taken name tries the next n); tests may fix it.
extern uint64_t (*work_file_clock)();

}  // namespace ZOVORorovu
