// The catalogue scan (every <id>/<version>/manifest.toml under the mods
// root's packages folder, then the built-in package) and the selection file
// state.toml, its writer and its lenient reader.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <tuple>

#include "common/util.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

// Keeps the runtime's package catalogue and the player's selections in step with the mods folder
// on disk. A scan refills runtime.packages from the version folders and adds the compiled-in
// package last. Saving renders the selections as text, compares that with the file in place and
// writes only on a difference. The reader turns such text back into selections, and it also runs
// on borrowed runtime fields so that two texts can be compared by what they choose. That
// comparison resolves versions and defaults through runtime.packages, so it reflects the latest
// scan.
Package builtin_package(const Runtime& runtime) {
  Package p;
  p.builtin = true;
  p.id = kBuiltinPackageId;
  p.version = "1.0.0";
  p.name = "Developer diagnostics";
  p.author = "zovororovu";
  p.description = "Local diagnostics shared by every SNES game.";
  // The target is the running game itself, so the package names whichever game and ROM hash the
  // runtime holds at the time of the scan.
  p.targets.push_back({runtime.game_id, runtime.rom_sha256});
  Feature f;
  f.id = kBuiltinFeatureId;
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  // The index is 0 because this feature becomes the first element of features. It has to be stored
  // before the push below, which moves f and its id away.
  p.feature_index[f.id] = 0;
  p.features.push_back(std::move(f));
  return p;
}

// Rebuilds the catalogue from nothing. Both generation counters advance and the old packages are
// dropped before the first step that can fail, so a false return does not bring the previous
// catalogue back.
bool scan(Runtime& runtime, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  ++runtime.generation;
  ++runtime.catalogue_generation;
  runtime.packages.clear();
  // Digests are remembered per id and version, and a folder's contents may have changed under the
  // same pair. Failed digests are remembered too, as empty strings, so clearing also lets those be
  // tried again.
  runtime.digest_memo.clear();
  const fs::path packages = runtime.mods_root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) return fail("cannot create mods directory: " + ec.message());
  fs::directory_iterator ids(packages, ec);
  if (ec) return fail("cannot scan mods directory: " + ec.message());
  // An increment that fails sets ec and turns the iterator into the end iterator. The loop then
  // stops as if finished, and only the ec check after it tells an error from a real end; the inner
  // loop works the same way.
  for (; ids != fs::directory_iterator(); ids.increment(ec)) {
    if (!ids->is_directory()) continue;
    fs::directory_iterator versions(ids->path(), ec);
    if (ec) return fail("cannot scan mods directory: " + ec.message());
    for (; versions != fs::directory_iterator(); versions.increment(ec)) {
      if (!versions->is_directory()) continue;
      const fs::path manifest = versions->path() / "manifest.toml";
      // A version folder without a manifest is passed over, while a manifest that cannot be read
      // fails the whole scan.
      if (!fs::is_regular_file(manifest)) continue;
      Package package;
      std::string message;
      // One broken package makes the catalogue unavailable: say which.
      if (!read_manifest(manifest, &package, &message))
        return fail(message.find(manifest.string()) == std::string::npos ? manifest.string() + ": " + message
                                                                          : message);
      // Folder names must equal the manifest's id and version exactly, so two folders cannot claim
      // the same catalogue entry and overwrite one another.
      if (ids->path().filename().string() != package.id || versions->path().filename().string() != package.version)
        return fail("package directory does not match manifest: " + manifest.string());
      // The built-in id is reserved: a folder using it is refused here, so the entry added after
      // the loops replaces nothing.
      if (package.id == kBuiltinPackageId) return fail(kEngineOwnedMessage);
      package.root = versions->path();
      const std::string id = package.id, version = package.version;
      runtime.packages[id][version] = std::move(package);
    }
    if (ec) return fail("cannot scan mods directory: " + ec.message());
  }
  if (ec) return fail("cannot scan mods directory: " + ec.message());
  Package builtin = builtin_package(runtime);
  // std::move is only a cast here: both map lookups use id and version before the assignment
  // empties them.
  runtime.packages[builtin.id][builtin.version] = std::move(builtin);
  return true;
}

// Newlines must be escaped because read_state_text cuts its input at each raw newline before it
// looks at values. A path C:\mods comes out as "C:\\mods"; bytes without a case here, UTF-8
// included, pass through unchanged.
std::string quote_toml(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

namespace {

std::string state_text(const Runtime& runtime) {
  // While a temporary set is in force the player's own choices are kept,
  // with the resource paths of the set. Features of the set without a
  // chosen file add no entry, so the file stays as the player left it.
  Selections written = runtime.temporary_active ? runtime.saved_selections : runtime.selections;
  // Versions, enabled flags and option values come from saved_selections; only resource paths are
  // taken over from the set in force.
  if (runtime.temporary_active) {
    for (const auto& [id, selection] : runtime.selections)
      for (const auto& [feature, chosen] : selection.features) {
        // With no files in the set, an entry the player already has falls through and gets its
        // paths emptied, while a missing one is not created.
        if (chosen.resource_paths.empty()) {
          auto package = written.find(id);
          if (package == written.end()) continue;
          auto saved = package->second.features.find(feature);
          if (saved == package->second.features.end()) continue;
        }
        // The path map is replaced whole, not merged, so a saved path the set lacks is not
        // written.
        written[id].features[feature].resource_paths = chosen.resource_paths;
      }
  }
  std::string out = "format_version = 1\n";
  for (const auto& [key, path] : runtime.shared_resources)
    out += "\n[[shared_resource]]\nid = " + quote_toml(key) + "\npath = " + quote_toml(path) + "\n";
  for (const auto& [id, selection] : written)
    out += "\n[[package]]\nid = " + quote_toml(id) + "\nversion = " + quote_toml(selection.version) + "\n";
  for (const auto& [id, selection] : written) {
    for (const auto& [feature, chosen] : selection.features) {
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature) +
             "\nenabled = " + (chosen.enabled ? "true" : "false") + "\n";
      // This table belongs to the feature entry just written, so it must come before any other
      // header. The reader relies on that too: it files the values under the ids it last saw.
      if (!chosen.values.empty()) {
        out += "\n[feature.values]\n";
        for (const auto& [option, value] : chosen.values) out += option + " = " + quote_toml(value) + "\n";
      }
      for (const auto& [resource, path] : chosen.resource_paths) {
        // An empty path means no file is chosen. It is left out here and ignored in choices_of, so
        // both agree.
        if (path.empty()) continue;
        // Each resource repeats its package and feature ids because the reader forgets both at
        // every resource header.
        out += "\n[[resource]]\npackage_id = " + quote_toml(id) + "\nfeature_id = " + quote_toml(feature) +
               "\nid = " + quote_toml(resource) + "\npath = " + quote_toml(path) + "\n";
      }
    }
  }
  return out;
}

// What a selection file means to the player under the installed catalogue:
// per package the version in force, per feature whether it is on, its option
// values and chosen files. An entry that only restates a default adds nothing.
struct Choices {
  std::map<std::string, std::string> versions;
  // Keyed by package id and feature id; the tuple holds the on state, the option values and the
  // non-empty resource paths, in that order.
  std::map<std::pair<std::string, std::string>,
           std::tuple<bool, std::map<std::string, std::string>, std::map<std::string, std::string>>>
      features;
  std::map<std::string, std::string> shared;
  bool operator==(const Choices&) const = default;
};

// Parses the text into emptied runtime fields, then resolves every package and feature against the
// installed catalogue, which stays in place. The result holds copies only, so it outlives the
// borrowed fields.
Choices choices_of(Runtime& runtime, const std::string& text) {
  // The reader fills the runtime's own fields; they are lent and given back.
  struct Lend {
    Runtime& r;
    Selections selections;
    std::map<std::string, std::string> shared;
    explicit Lend(Runtime& runtime) : r(runtime) {
      // Swapping with the empty members leaves the runtime's fields empty, which the reader needs
      // because it adds to what it finds.
      std::swap(selections, r.selections);
      std::swap(shared, r.shared_resources);
    }
    // Runs on every way out, exceptions included, so the runtime gets its real selections back and
    // the parsed ones are discarded.
    ~Lend() {
      std::swap(selections, r.selections);
      std::swap(shared, r.shared_resources);
    }
  } lend(runtime);
  read_state_text(runtime, text);
  Choices out;
  out.shared = runtime.shared_resources;
  std::set<std::string> ids;
  for (const auto& entry : runtime.selections) ids.insert(entry.first);
  // Installed packages the text never mentions are included as well, so silence in one text can
  // equal a spelled-out default in the other.
  for (const auto& entry : runtime.packages) ids.insert(entry.first);
  for (const std::string& id : ids) {
    const Package* package = selected_package(runtime, id);
    auto chosen = runtime.selections.find(id);
    const PackageSelection* selection = chosen != runtime.selections.end() ? &chosen->second : nullptr;
    // The resolved version wins over the written one; a package that does not resolve keeps the
    // version in the text, if there is one.
    if (package) out.versions[id] = package->version;
    else if (selection && !selection->version.empty()) out.versions[id] = selection->version;
    std::set<std::string> features;
    if (package)
      for (const Feature& f : package->features) features.insert(f.id);
    if (selection)
      for (const auto& entry : selection->features) features.insert(entry.first);
    for (const std::string& fid : features) {
      const Feature* feature = package ? find_feature(*package, fid) : nullptr;
      const FeatureSelection* picked = nullptr;
      if (selection) {
        auto f = selection->features.find(fid);
        if (f != selection->features.end()) picked = &f->second;
      }
      // An explicit enabled line decides; otherwise the feature's default does. For a feature that
      // is on by default, a text with no entry and one saying enabled = true both give true.
      bool on = picked && picked->enabled_set ? picked->enabled : feature && feature->default_enabled;
      std::map<std::string, std::string> values, paths;
      if (picked) values = picked->values;
      if (feature)
        for (const Option& o : package->options)
          if (o.feature == fid) values.emplace(o.id, o.default_value);
      if (picked)
        for (const auto& [resource, path] : picked->resource_paths)
          if (!path.empty()) paths[resource] = path;
      // An entry for a feature the package does not have, and which is off with no values or
      // files, counts the same as no entry.
      if (!feature && !on && values.empty() && paths.empty()) continue;
      out.features[{id, fid}] = {on, std::move(values), std::move(paths)};
    }
  }
  return out;
}

// Whether the file already says what `text` would say: the same bytes, or,
// while a match's set is in force, the same choices of the player. The
// player chose nothing during the match, so a file that only lacks the
// defaults the runtime would write stays as the player left it.
bool state_file_says(Runtime& runtime, const fs::path& file, const std::string& text) {
  size_t length = 0;
  uint8_t* bytes = ReadWholeFile(file.c_str(), &length, kMaxSettingsFileBytes);
  // Without the old contents the answer is no, so save_state goes on to write the file.
  if (!bytes) return false;
  const std::string old(reinterpret_cast<char*>(bytes), length);
  std::free(bytes);
  if (old == text) return true;
  // Outside a temporary set any difference in bytes counts. Each choices_of call returns the
  // borrowed fields before it ends, so the two calls do not disturb each other.
  return runtime.temporary_active && choices_of(runtime, old) == choices_of(runtime, text);
}

}  // namespace

bool save_state(Runtime& runtime, std::string* error) {
  std::error_code ec;
  fs::create_directories(runtime.mods_root, ec);
  const std::string text = state_text(runtime);
  const fs::path file = runtime.mods_root / "state.toml";
  // A file that already says the same is left untouched, and that counts as success.
  if (state_file_says(runtime, file, text)) return true;
  int step = 0;
  // The old file stays whole until the new one replaces it.
  if (WriteFileAtomicKeepingBackup(file.c_str(), text.data(), text.size(), nullptr, &step)) return true;
  if (error) {
    if (step == kAtomicWriteStepPublish)
      *error = std::string("cannot publish mod state: ") + std::strerror(errno);
    else
      *error = "cannot write mod state";
  }
  return false;
}

// Adds to the selections already in the runtime without clearing them, and a repeated key
// overwrites the earlier value. There is no failure result: lines that do not fit are skipped. Ids
// are remembered from line to line, so an entry's ids must precede the keys that depend on them,
// the order state_text writes.
void read_state_text(Runtime& runtime, const std::string& text) {
  enum class Section { kNone, kShared, kPackage, kFeature, kValues, kResource } section = Section::kNone;
  std::string package_id, feature_id, resource_id;
  size_t start = 0;
  // The bound is inclusive so that text without a final newline, or empty text, still ends
  // cleanly: the last line sets start to size + 1.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(strip_comment(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    if (line == "[[shared_resource]]") {
      section = Section::kShared;
      resource_id.clear();
      continue;
    }
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
      section = line == "[[package]]" ? Section::kPackage : line == "[[feature]]" ? Section::kFeature
                                                                                  : Section::kResource;
      // Forgetting the ids keeps an entry that lacks its own from being filed under the previous
      // one.
      package_id.clear();
      feature_id.clear();
      resource_id.clear();
      continue;
    }
    // The ids are deliberately kept here, since the values belong to the feature entry above.
    if (line == "[feature.values]") {
      section = Section::kValues;
      continue;
    }
    // Only the first equals sign splits the line, so a path such as "a=b" keeps its own.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string raw = trim(line.substr(eq + 1));
    std::string value;
    const bool is_text = parse_text_value(raw, &value);
    switch (section) {
      // Keys before the first section, format_version among them, have no effect.
      case Section::kNone:
        break;
      case Section::kShared:
        if (key == "id" && is_text) resource_id = value;
        else if (key == "path" && is_text && !resource_id.empty()) runtime.shared_resources[resource_id] = value;
        break;
      case Section::kPackage:
        if (key == "id" && is_text) {
          package_id = value;
          // The bare lookup creates the entry, so a package is recorded even if no version
          // follows.
          runtime.selections[package_id];
        } else if (key == "version" && is_text && !package_id.empty()) {
          runtime.selections[package_id].version = value;
        }
        break;
      case Section::kFeature:
        if (key == "package_id" && is_text) {
          package_id = value;
          runtime.selections[package_id];
        } else if (key == "id" && is_text) {
          feature_id = value;
          if (!package_id.empty()) runtime.selections[package_id].features[feature_id];
        } else if (key == "enabled" && !package_id.empty() && !feature_id.empty()) {
          bool on;
          // An unreadable flag leaves enabled_set as it was, so it is not mistaken for a choice
          // and the default can still apply.
          if (parse_bool_value(raw, &on)) {
            FeatureSelection& f = runtime.selections[package_id].features[feature_id];
            f.enabled = on;
            f.enabled_set = true;
          }
        }
        break;
      case Section::kValues:
        if (is_text && !package_id.empty() && !feature_id.empty())
          runtime.selections[package_id].features[feature_id].values[key] = value;
        break;
      case Section::kResource:
        if (key == "package_id" && is_text) {
          package_id = value;
          runtime.selections[package_id];
        } else if (key == "feature_id" && is_text) {
          feature_id = value;
          if (!package_id.empty()) runtime.selections[package_id].features[feature_id];
        } else if (key == "id" && is_text) {
          resource_id = value;
          if (package_id.empty()) break;
          if (feature_id.empty()) {
            // An entry without its feature goes to the first feature of the
            // version in use that has a resource of this id.
            const Package* package = selected_package(runtime, package_id);
            if (package) {
              for (const Feature& f : package->features) {
                if (!find_resource(*package, f.id, resource_id)) continue;
                // Remembering the feature lets the path line that follows land in the same entry.
                // If no feature matches, the id stays empty and that path is dropped.
                feature_id = f.id;
                // Leaves only the loop over features, so the entry is still created below; later
                // features with the same resource id get nothing.
                break;
              }
            }
          }
          if (!feature_id.empty())
            runtime.selections[package_id].features[feature_id].resource_paths[resource_id];
        } else if (key == "path" && is_text && !package_id.empty() && !feature_id.empty() && !resource_id.empty()) {
          runtime.selections[package_id].features[feature_id].resource_paths[resource_id] = value;
        }
        break;
    }
  }
}

}  // namespace ZOVORorovu
