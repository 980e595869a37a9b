// The launcher's mod provider table: getters that turn the catalogue, the
// selection and the last validation into the table's fixed records, and the
// mutators through which the launcher installs, removes, selects, switches
// and configures packages. Mutators change the selection in memory only.
#include <cstring>

#include "execution/tier2_capture.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {
namespace {

// Serves the launcher through a table of plain function pointers that read and change the shared
// Runtime. Getters look a package or feature up by index or id, clear the caller's record and fill
// it, returning 0 when nothing fits. Most mutators check their arguments, change the selection and
// finish in done, which marks it as changed; failures with a message leave it in last_error for
// provider_error. Findings are made when a getter asks through validated, so they follow the
// latest selection. Indexes are places in the current lists, so the launcher has to count again
// after a change.
bool any_feature_on(Runtime& runtime, const Package& package) {
  bool on = false;
  for (const Feature& f : package.features) on = feature_enabled(runtime, package, f) || on;
  return on;
}

// Successful mutators end here; the findings are made again when next
// read, so a run of switches is validated once. `orphan_free`: no enabled
// feature lacks a requirement now.
int done(bool orphan_free = false) {
  Runtime& runtime = state();
  selection_changed(runtime);
  // Stamped after selection_changed, so that it names the state just made. provider_feature_enable
  // compares the two numbers later; once the generation has moved on, the stamp no longer vouches
  // for anything.
  if (orphan_free) runtime.orphan_free_generation = runtime.generation;
  runtime.last_error.clear();
  return 1;
}

// The lookup works only because the key is built by the same feature_key that the validation index
// uses.
bool has_findings(Runtime& runtime, const Package& p, const Feature& f) {
  return validated(runtime).findings_of_feature.count(feature_key(p.id, f.id)) != 0;
}

// The findings of a feature, by their places in the runtime's list.
const std::vector<size_t>* findings_of(Runtime& runtime, const char* id, const char* feature) {
  const auto& index = validated(runtime).findings_of_feature;
  auto found = index.find(feature_key(id, feature));
  return found == index.end() ? nullptr : &found->second;
}

int provider_package_count(void*) {
  return mod_border("provider_package_count", 0, [] { return int(visible_packages(state()).size()); });
}

int provider_package_get(void*, int index, VantraLauncherCModPackage* out) {
  return mod_border("provider_package_get", 0, [&] {
    Runtime& runtime = state();
    const auto packages = visible_packages(runtime);
    if (!out || index < 0 || size_t(index) >= packages.size()) return 0;
    const Package& p = *packages[size_t(index)];
    // Clearing first matters beyond the texts: enabled is only ever set to 1 and option_count only
    // added to in the loop below.
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, p.id);
    copy_text(out->version, p.version);
    copy_text(out->name, p.name);
    copy_text(out->author, p.author);
    copy_text(out->description, p.description);
    copy_text(out->license, p.license);
    out->removable = p.builtin ? 0 : 1;
    for (const Feature& f : p.features) {
      // One enabled feature is enough to show the whole package as enabled.
      if (feature_enabled(runtime, p, f)) out->enabled = 1;
      out->option_count += f.option_count;
    }
    out->needs_attention = validated(runtime).packages_with_findings.count(p.id) != 0;
    // A finding outranks the enabled state in the text, while the enabled flag still tells the
    // truth beside it.
    copy_text(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Installed");
    return 1;
  });
}

// Options and choices are handed out per feature, so the package-level getters have nothing to
// give, even though a package's option_count sums those of its features.
int provider_option_get(void*, const char*, int, VantraLauncherCModOption*) { return 0; }
int provider_choice_get(void*, const char*, const char*, int, VantraLauncherCModChoice*) { return 0; }

int provider_version_count(void*, const char* id) {
  return mod_border("provider_version_count", 0, [&] {
    if (!id) return 0;
    auto found = state().packages.find(id);
    return found == state().packages.end() ? 0 : int(found->second.size());
  });
}

int provider_version_get(void*, const char* id, int index, VantraLauncherCModVersion* out) {
  return mod_border("provider_version_get", 0, [&] {
    Runtime& runtime = state();
    if (!id || !out || index < 0) return 0;
    auto found = runtime.packages.find(id);
    if (found == runtime.packages.end() || size_t(index) >= found->second.size()) return 0;
    auto it = found->second.begin();
    // The index counts along the map's own order, so it matches provider_version_count only while
    // the catalogue stays unchanged.
    std::advance(it, index);
    const Package& p = it->second;
    const Package* in_force = selected_package(runtime, id);
    std::memset(out, 0, sizeof *out);
    copy_text(out->version, p.version);
    // Comparing addresses is enough, as both pointers lead to entries of the same catalogue.
    out->selected = in_force == &p;
    // Matches the rule in provider_remove: a version not in force may go at once, the one in force
    // only when all its features are off.
    out->removable = in_force != &p || !any_feature_on(runtime, p);
    return 1;
  });
}

int provider_install(void*, const char* archive) {
  return mod_border("provider_install", 0, [&] {
    Runtime& runtime = state();
    if (!archive) return 0;
    std::string id, version, error;
    // The scan runs only after a successful install and must come before the selection below, so
    // that the new version is in the catalogue when it is named. Either failure leaves its message
    // in error.
    if (!install_archive(runtime, archive, &id, &version, &error, false) || !scan(runtime, &error)) {
      runtime.last_error = error;
      return 0;
    }
    // A fresh install becomes the version in force, also when another version of the package was
    // selected before.
    runtime.selections[id].version = version;
    return done();
  });
}

int provider_remove(void*, const char* id, const char* version) {
  return mod_border("provider_remove", 0, [&] {
    Runtime& runtime = state();
    if (!id || !version) return 0;
    // A builtin package in force blocks removal under its id. For others only the version in force
    // is protected, and only while it has a feature on.
    if (const Package* in_force = selected_package(runtime, id)) {
      if (in_force->builtin) return 0;
      if (in_force->version == version && any_feature_on(runtime, *in_force)) {
        runtime.last_error = "Disable this package's features before removing it.";
        return 0;
      }
    }
    auto found = runtime.packages.find(id);
    std::error_code ec;
    uintmax_t removed = 0;
    // The path is built only for an id and version that the catalogue holds, so a text that names
    // no package never reaches remove_all.
    if (found != runtime.packages.end() && found->second.count(version)) {
      const fs::path folder = runtime.mods_root / "packages" / id / version;
      if (fs::is_directory(folder, ec)) removed = fs::remove_all(folder, ec);
    }
    // remove_all reports an error as the largest uintmax_t, which would otherwise look like a
    // great many removed files. Zero means that nothing was there to remove.
    if (removed == 0 || removed == uintmax_t(-1) || ec) {
      runtime.last_error = "Cannot remove package version.";
      return 0;
    }
    std::string error;
    // Brings the catalogue in line with the disk. Package pointers taken before this, in_force
    // among them, must not be used after it. If the scan fails, the folder is gone all the same.
    if (!scan(runtime, &error)) {
      runtime.last_error = error;
      return 0;
    }
    return done();
  });
}

int provider_enable(void*, const char* id, int on) {
  return mod_border("provider_enable", 0, [&] {
    Runtime& runtime = state();
    const Package* p = id ? selected_package(runtime, id) : nullptr;
    if (!p) return 0;
    if (on) {
      // The features are handed over together, so the package and what it requires are switched on
      // in one step.
      std::vector<const Feature*> all;
      for (const Feature& f : p->features) all.push_back(&f);
      enable_with_requirements(runtime, *p, all);
    } else {
      PackageSelection& s = package_selection(runtime, *p);
      for (const Feature& f : p->features) {
        // An entry is written for each feature, also for those already off, and enabled_set goes
        // with it to mark the state as given.
        FeatureSelection& chosen = s.features[f.id];
        chosen.enabled = false;
        chosen.enabled_set = true;
      }
    }
    // Needed when switching off, since features of other packages may depend on the ones just
    // lost. Because it has run, done may be told that no orphans are left.
    drop_orphaned_dependents(runtime);
    return done(true);
  });
}

int provider_select(void*, const char* id, const char* version) {
  return mod_border("provider_select", 0, [&] {
    Runtime& runtime = state();
    if (!id || !version) return 0;
    auto found = runtime.packages.find(id);
    if (found == runtime.packages.end() || !found->second.count(version)) {
      runtime.last_error = "Unknown package version.";
      return 0;
    }
    // Only the version changes. Features that lose a requirement by it are not switched off here,
    // which is why done is called without the orphan_free mark; validation reports them instead.
    runtime.selections[id].version = version;
    return done();
  });
}

int provider_set_option(void*, const char*, const char*, const char*) {
  state().last_error = "Package-level options are not used; edit the feature.";
  return 0;
}

// The pointer leads into last_error itself, so the launcher must read or copy the text before its
// next call, which may rewrite it.
const char* provider_error(void*) { return state().last_error.c_str(); }

int provider_feature_count(void*) {
  return mod_border("provider_feature_count", 0, [] { return int(selected_features_cached(state()).size()); });
}

int provider_feature_get(void*, int index, VantraLauncherCModFeature* out) {
  return mod_border("provider_feature_get", 0, [&] {
    Runtime& runtime = state();
    // Uses the same cached list as provider_feature_count, so an index below that count fits until
    // the selection changes.
    const auto& features = selected_features_cached(runtime);
    if (!out || index < 0 || size_t(index) >= features.size()) return 0;
    const Package& p = *features[size_t(index)].package;
    const Feature& f = *features[size_t(index)].feature;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, f.id);
    copy_text(out->package_id, p.id);
    copy_text(out->version, p.version);
    copy_text(out->package_name, p.name);
    copy_text(out->author, p.author);
    copy_text(out->name, f.name);
    copy_text(out->group, f.group);
    std::string description = f.description;
    // With no description and the requirements A and B the text becomes "Requires A. Requires B.";
    // with a description they follow it after a space.
    for (const std::string& requirement : f.requires_)
      description += (description.empty() ? "Requires " : " Requires ") + requirement_label(runtime, requirement) + ".";
    copy_text(out->description, description);
    out->enabled = feature_enabled(runtime, p, f);
    out->badge = f.experimental ? 1 : 0;
    out->option_count = f.option_count;
    // Only builtin features can be locked, and only while the capture setting is not exposed to
    // the player.
    out->locked = p.builtin && !tier2_capture_exposed();
    out->needs_attention = has_findings(runtime, p, f);
    std::string status = out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled";
    // Replaces the text chosen above, "Needs attention" included; the needs_attention flag keeps
    // that news. The part in brackets tells where the capture setting comes from.
    if (p.builtin)
      status = std::string(out->enabled ? "Capturing" : "Disabled") + " (" + tier2_capture_setting_source() + ")";
    copy_text(out->status, status);
    return 1;
  });
}

// The package in force and its feature, or nulls.
FeatureRef lookup(Runtime& runtime, const char* id, const char* feature) {
  if (!id || !feature) return {nullptr, nullptr};
  const Package* p = selected_package(runtime, id);
  const Feature* f = p ? find_feature(*p, feature) : nullptr;
  return f ? FeatureRef{p, f} : FeatureRef{nullptr, nullptr};
}

template <class Row>
const Row* nth_of_feature(const std::vector<Row>& rows, const std::string& feature, int index) {
  if (index < 0) return nullptr;
  for (const Row& row : rows)
    if (row.feature == feature && index-- == 0) return &row;
  return nullptr;
}

int provider_feature_option_get(void*, const char* id, const char* feature, int index,
                                VantraLauncherCModOption* out) {
  return mod_border("provider_feature_option_get", 0, [&] {
    Runtime& runtime = state();
    const FeatureRef r = lookup(runtime, id, feature);
    if (!r.package || !out) return 0;
    const Option* o = nth_of_feature(r.package->options, r.feature->id, index);
    if (!o) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, o->id);
    copy_text(out->label, o->label);
    copy_text(out->description, o->description);
    copy_text(out->group, o->group);
    // The value in force and the manifest's default go out side by side, so the launcher can tell
    // them apart.
    copy_text(out->value, option_value(runtime, *r.package, *r.feature, *o));
    copy_text(out->default_value, o->default_value);
    // The record's codes are 0 for boolean, 1 for choice and 2 for whatever else the option type
    // may be.
    out->type = o->type == kOptionBoolean ? 0 : o->type == kOptionChoice ? 1 : 2;
    out->min = o->min;
    out->max = o->max;
    out->step = o->step;
    out->choice_count = int32_t(o->choices.size());
    return 1;
  });
}

int provider_feature_choice_get(void*, const char* id, const char* feature, const char* option, int index,
                                VantraLauncherCModChoice* out) {
  return mod_border("provider_feature_choice_get", 0, [&] {
    Runtime& runtime = state();
    const FeatureRef r = lookup(runtime, id, feature);
    if (!r.package || !option || !out || index < 0) return 0;
    const Option* o = find_option(*r.package, r.feature->id, option);
    // An option without choices has a size of 0 and so refuses any index.
    if (!o || size_t(index) >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->value, o->choices[size_t(index)].value);
    copy_text(out->label, o->choices[size_t(index)].label);
    return 1;
  });
}

int provider_feature_enable(void*, const char* id, const char* feature, int on) {
  return mod_border("provider_feature_enable", 0, [&] {
    Runtime& runtime = state();
    const FeatureRef r = lookup(runtime, id, feature);
    if (!r.package) return 0;
    if (on) {
      // Switching on brings the requirements along; the pass after it clears features elsewhere
      // that still lack one.
      enable_with_requirements(runtime, *r.package, *r.feature);
      drop_orphaned_dependents(runtime);
    } else {
      // The last argument tells whether the state before this switch was already known to be free
      // of orphans. Either branch has dealt with dependents, so both may end in done(true).
      switch_off_with_dependents(runtime, *r.package, *r.feature,
                                 runtime.orphan_free_generation == runtime.generation);
    }
    return done(true);
  });
}

int provider_feature_set_option(void*, const char* id, const char* feature, const char* option, const char* value) {
  return mod_border("provider_feature_set_option", 0, [&] {
    Runtime& runtime = state();
    const FeatureRef r = lookup(runtime, id, feature);
    if (!r.package || !option || !value) return 0;
    const Option* o = find_option(*r.package, r.feature->id, option);
    if (!o) return 0;
    std::string error;
    // Checked before anything is stored, so a refused value leaves the old one in force and its
    // reason in last_error.
    if (!validate_option_value(*o, value, &error)) {
      runtime.last_error = error;
      return 0;
    }
    feature_selection(runtime, *r.package, *r.feature).values[o->id] = value;
    return done();
  });
}

int provider_diagnostic_count(void*, const char* id, const char* feature) {
  return mod_border("provider_diagnostic_count", 0, [&] {
    if (!id || !feature) return 0;
    const std::vector<size_t>* found = findings_of(state(), id, feature);
    return found ? int(found->size()) : 0;
  });
}

int provider_diagnostic_get(void*, const char* id, const char* feature, int index, VantraLauncherCModDiagnostic* out) {
  return mod_border("provider_diagnostic_get", 0, [&] {
    if (!id || !feature || !out || index < 0) return 0;
    // findings_of must come first: it has the findings made anew if needed, and only then do its
    // positions fit state().diagnostics. The launcher's index picks a position, and the position
    // picks the diagnostic.
    const std::vector<size_t>* found = findings_of(state(), id, feature);
    if (!found || size_t(index) >= found->size()) return 0;
    const Diagnostic& d = state().diagnostics[(*found)[size_t(index)]];
    std::memset(out, 0, sizeof *out);
    // All findings go out with the same severity; the message carries the difference.
    out->severity = 2;
    copy_text(out->key, d.key);
    copy_text(out->message, d.message);
    copy_text(out->related_package, d.related_package);
    copy_text(out->related_feature, d.related_feature);
    return 1;
  });
}

int provider_feature_resource_count(void*, const char* id, const char* feature) {
  return mod_border("provider_feature_resource_count", 0, [&] {
    const FeatureRef r = lookup(state(), id, feature);
    if (!r.package) return 0;
    int n = 0;
    // The comparison yields 0 or 1, so the sum counts the resources that belong to this feature.
    for (const Resource& resource : r.package->resources) n += resource.feature == r.feature->id;
    return n;
  });
}

int provider_feature_resource_get(void*, const char* id, const char* feature, int index,
                                  VantraLauncherCModResource* out) {
  return mod_border("provider_feature_resource_get", 0, [&] {
    Runtime& runtime = state();
    const FeatureRef r = lookup(runtime, id, feature);
    if (!r.package || !out) return 0;
    const Resource* resource = nth_of_feature(r.package->resources, r.feature->id, index);
    if (!resource) return 0;
    const std::string path = resource_path(runtime, *r.package, *r.feature, *resource);
    std::string status;
    // The file is judged here for this record, not read from the stored findings, and the same
    // call supplies the status text.
    const bool valid = validate_resource_file(*resource, path, &status);
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, resource->id);
    copy_text(out->label, resource->label);
    copy_text(out->description, resource->description);
    copy_text(out->path, path);
    copy_text(out->status, status);
    copy_text(out->file_patterns, resource->file_patterns);
    copy_text(out->file_description, resource->file_description);
    out->required = resource->required;
    out->valid = valid;
    copy_text(out->format, resource->format);
    return 1;
  });
}

int provider_feature_resource_set_path(void*, const char* id, const char* feature, const char* resource_id,
                                       const char* path) {
  return mod_border("provider_feature_resource_set_path", 0, [&] {
    Runtime& runtime = state();
    const FeatureRef r = lookup(runtime, id, feature);
    if (!r.package || !resource_id || !path) return 0;
    const Resource* resource = find_resource(*r.package, r.feature->id, resource_id);
    if (!resource) return 0;
    // A resource with a shared key keeps its path in one place, so choosing a file once serves
    // whatever else uses that key. Others keep it with their own feature. The path is stored
    // unchecked; provider_feature_resource_get reports whether the file will do.
    if (!resource->shared_key.empty())
      runtime.shared_resources[resource->shared_key] = path;
    else
      feature_selection(runtime, *r.package, *r.feature).resource_paths[resource->id] = path;
    return done();
  });
}

int provider_commit(void*, const char* rom_path) {
  return mod_border("provider_commit", 0, [&] {
    std::string reason;
    // A null path is passed on as an empty one. Committing does not go through done, since it
    // leaves the choice of mods as the launcher made it and only needs the old error cleared.
    if (!mod_runtime_commit(rom_path ? fs::path(rom_path) : fs::path(), &reason)) {
      state().last_error = reason;
      return 0;
    }
    state().last_error.clear();
    return 1;
  });
}

const VantraLauncherCModProvider provider = [] {
  // The braces zero the table, so a member not assigned below is null. The user pointer stays null
  // because the functions ignore their first argument and work on state().
  VantraLauncherCModProvider t{};
  t.user = nullptr;
  t.package_count = provider_package_count;
  t.package_get = provider_package_get;
  t.option_get = provider_option_get;
  t.choice_get = provider_choice_get;
  t.version_count = provider_version_count;
  t.version_get = provider_version_get;
  t.install = provider_install;
  t.remove = provider_remove;
  t.enable = provider_enable;
  t.select = provider_select;
  t.set_option = provider_set_option;
  t.commit = provider_commit;
  t.error = provider_error;
  t.feature_count = provider_feature_count;
  t.feature_get = provider_feature_get;
  t.feature_option_get = provider_feature_option_get;
  t.feature_choice_get = provider_feature_choice_get;
  t.feature_enable = provider_feature_enable;
  t.feature_set_option = provider_feature_set_option;
  t.diagnostic_count = provider_diagnostic_count;
  t.diagnostic_get = provider_diagnostic_get;
  t.archive_extension = ".snesmod";
  t.archive_description = "ZOVORorovu mod package (.snesmod)";
  t.feature_resource_count = provider_feature_resource_count;
  t.feature_resource_get = provider_feature_resource_get;
  t.feature_resource_set_path = provider_feature_resource_set_path;
  return t;
}();

}  // namespace

const VantraLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }

}  // namespace ZOVORorovu

const VantraLauncherCModProvider* snes_mod_runtime_launcher_provider_c() {
  // Null until the runtime is initialized, so a launcher that asks too early has to ask again
  // afterwards.
  return ZOVORorovu::state().initialized ? ZOVORorovu::mod_runtime_launcher_provider() : nullptr;
}
