// Catalogue queries for code outside the mod runtime: feature states, option
// values, chosen resource paths, missing required files, presence and folders
// of packages, and the list of installed versions.
#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime_internal.h"

using namespace ZOVORorovu;

namespace {

// A null buffer or zero capacity is accepted, so the queries can clear their output before they
// have checked any argument.
void empty(char* buffer, uint64_t capacity) {
  if (buffer && capacity) buffer[0] = '\0';
}

// The whole text and its NUL, or nothing.
bool put_whole(char* buffer, uint64_t capacity, const std::string& text) {
  // The 1 is the NUL: a text of 7 bytes needs a capacity of 8. The buffer itself is not tested
  // here, so callers rule out null first.
  if (text.size() + 1 > capacity) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// Copies as much as fits and ends it with a NUL: with capacity 8, "Controller" becomes "Control".
// Fit for text to read; paths go through put_whole, since a cut path would name something else.
void put_cut(char* buffer, uint64_t capacity, const std::string& text) {
  if (!buffer || !capacity) return;
  const size_t n = text.size() < capacity - 1 ? text.size() : size_t(capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

// Answers for the version in force of the package. An unknown package or feature reads as 0, the
// same as one that is turned off.
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id) {
  return mod_border("snes_mod_runtime_feature_enabled_c", 0, [&] {
    Runtime& runtime = state();
    if (!package_id || !feature_id || !runtime.initialized) return 0;
    const Package* p = selected_package(runtime, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    return f && feature_enabled(runtime, *p, *f) ? 1 : 0;
  });
}

// Gives the chosen value, or the option's default when none was chosen. When the result is 0 the
// buffer is left as the caller passed it; a value too long for the buffer is cut and still returns
// 1.
int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* buffer, uint32_t capacity) {
  return mod_border("snes_mod_runtime_feature_option_value_c", 0, [&] {
    Runtime& runtime = state();
    if (!package_id || !feature_id || !option_id || !buffer || !capacity || !runtime.initialized) return 0;
    const Package* p = selected_package(runtime, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    const Option* o = f ? find_option(*p, f->id, option_id) : nullptr;
    if (!o) return 0;
    put_cut(buffer, capacity, option_value(runtime, *p, *f, *o));
    return 1;
  });
}

// Returns 1 only when the whole path is in the buffer. No path chosen, or one that does not fit,
// gives 0 and an empty string.
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* buffer, uint32_t capacity) {
  empty(buffer, capacity);
  return mod_border("snes_mod_runtime_resource_path_c", 0, [&] {
    Runtime& runtime = state();
    if (!package_id || !feature_id || !resource_id || !buffer || !capacity || !runtime.initialized) return 0;
    const Package* p = selected_package(runtime, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    const Resource* r = f ? find_resource(*p, f->id, resource_id) : nullptr;
    if (!r) return 0;
    const std::string path = resource_path(runtime, *p, *f, *r);
    return !path.empty() && put_whole(buffer, capacity, path) ? 1 : 0;
  });
}

// Returns how many features lack a required file, not how many files are missing, and lists the
// ids of those features separated by commas. Features that are turned off count as well. A null
// buffer or a capacity of zero or less still gives the count.
int snes_mod_runtime_missing_files_c(const char* package_id, char* buffer, int capacity) {
  if (capacity > 0) empty(buffer, uint64_t(capacity));
  return mod_border("snes_mod_runtime_missing_files_c", 0, [&] {
    Runtime& runtime = state();
    const Package* p = package_id ? selected_package(runtime, package_id) : nullptr;
    if (!p) return 0;
    int count = 0;
    size_t written = 0;
    for (const Feature& f : p->features) {
      bool missing = false;
      for (const Resource& r : p->resources) {
        if (r.feature != f.id || !r.required) continue;
        // The null status asks for the verdict alone, which spares the ROM identity check that
        // only serves to word a message.
        if (!validate_resource_file(r, resource_path(runtime, *p, f, r), nullptr)) {
          missing = true;
          break;
        }
      }
      if (!missing) continue;
      count++;
      if (!buffer || capacity <= 0) continue;
      const size_t room = size_t(capacity);
      // An id is added whole or left out, so the list can be shorter than the count. With "hud"
      // and "music", capacity 10 holds "hud,music" and its NUL; with capacity 8 the second id
      // would need 3 + 5 + 2 = 10 bytes, so the text stays "hud" and the count is 2.
      if (written == 0 && room >= f.id.size() + 1) {
        std::memcpy(buffer, f.id.c_str(), f.id.size() + 1);
        written = f.id.size();
      } else if (written > 0 && room >= written + f.id.size() + 2) {
        buffer[written] = ',';
        std::memcpy(buffer + written + 1, f.id.c_str(), f.id.size() + 1);
        written += f.id.size() + 1;
      }
    }
    return count;
  });
}

// Returns -1 when the package is not installed, 0 when it is but not in the given version, and 1
// when it is. Without a version, any installed one is enough.
int snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name, uint32_t capacity) {
  empty(name, capacity);
  if (!package_id) return -1;
  return mod_border("snes_mod_runtime_have_package_c", 0, [&] {
    const Runtime& runtime = state();
    auto found = runtime.packages.find(package_id);
    if (found == runtime.packages.end() || found->second.empty()) return -1;
    const Package& first = found->second.begin()->second;
    // The name comes from the first version in the map's order, whichever version was asked about,
    // and is filled in even when the answer is 0. A package without a name shows its id.
    put_cut(name, capacity, first.name.empty() ? first.id : first.name);
    if (!version || !*version) return 1;
    return found->second.count(version) ? 1 : 0;
  });
}

// Returns 1 when a target of this exact version fits the running game, 0 when none does, and -1
// when the version is not known.
int snes_mod_runtime_package_targets_image_c(const char* package_id, const char* version) {
  if (!package_id || !version) return -1;
  return mod_border("snes_mod_runtime_package_targets_image_c", -1, [&] {
    const Runtime& runtime = state();
    auto found = runtime.packages.find(package_id);
    if (!runtime.initialized || found == runtime.packages.end()) return -1;
    auto v = found->second.find(version);
    if (v == found->second.end()) return -1;
    // Without an image of its own yet the runtime cannot tell dumps apart.
    for (const Target& t : v->second.targets)
      if (t.game_id == runtime.game_id && (runtime.rom_sha256.empty() || t.rom_sha256 == runtime.rom_sha256))
        return 1;
    return 0;
  });
}

int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* buffer, uint32_t capacity) {
  empty(buffer, capacity);
  return mod_border("snes_mod_runtime_package_root_c", 0, [&] {
    const Runtime& runtime = state();
    if (!package_id || !buffer || !capacity || !runtime.initialized) return 0;
    const Package* p = nullptr;
    // A given version is looked up exactly, with no falling back to another one. Null or an empty
    // string means the version in force.
    if (version && *version) {
      auto found = runtime.packages.find(package_id);
      if (found != runtime.packages.end()) {
        auto v = found->second.find(version);
        if (v != found->second.end()) p = &v->second;
      }
    } else {
      p = selected_package(runtime, package_id);
    }
    return p && put_whole(buffer, capacity, p->root.string()) ? 1 : 0;
  });
}

// Writes one row per installed version, so a package with three versions takes three rows. Stops
// when the array is full and returns the number of rows written.
int snes_mod_runtime_installed_rows_c(SnesModInstalledRow* rows, int capacity) {
  const Runtime& runtime = state();
  if (!rows || capacity <= 0 || !runtime.initialized) return 0;
  int written = 0;
  for (const auto& [id, versions] : runtime.packages) {
    for (const auto& [version, p] : versions) {
      if (p.builtin) continue;
      if (written >= capacity) return written;
      // An id or version that does not fit drops the row, because a cut one would no longer match
      // the package it stands for.
      if (id.size() + 1 > sizeof rows->id || version.size() + 1 > sizeof rows->version) continue;
      SnesModInstalledRow row;
      std::memset(&row, 0, sizeof row);
      std::memcpy(row.id, id.c_str(), id.size() + 1);
      std::memcpy(row.version, version.c_str(), version.size() + 1);
      const std::string& name = p.name.empty() ? id : p.name;
      // A name that is too long only leaves the name field empty, thanks to the memset above; the
      // row is still usable through its id.
      if (name.size() + 1 <= sizeof row.name) std::memcpy(row.name, name.c_str(), name.size() + 1);
      rows[written++] = row;
    }
  }
  return written;
}

// Takes only memory from the malloc family; null does nothing.
void snes_mod_runtime_free_blob_c(void* blob) { std::free(blob); }
