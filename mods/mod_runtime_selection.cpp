// Selection and requirement rules: the version in force of a package, feature
// states and option values, requirements and their labels, switching a
// feature on with its requirements (plugins stay exclusive) and switching off
// what lost its requirements; then validation of the whole selection.
#include <unordered_map>
#include <unordered_set>

#include "execution/tier2_capture.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

// The version in force is the chosen one if it is installed, otherwise the last in the map's
// order. Null only when no version is installed. The pointer leads into runtime.packages, so it
// must not be kept across a change of the catalogue.
const Package* selected_package(const Runtime& runtime, const std::string& id) {
  auto found = runtime.packages.find(id);
  if (found == runtime.packages.end() || found->second.empty()) return nullptr;
  const auto& versions = found->second;
  auto chosen = runtime.selections.find(id);
  if (chosen != runtime.selections.end() && !chosen->second.version.empty()) {
    auto v = versions.find(chosen->second.version);
    if (v != versions.end()) return &v->second;
  }
  return &versions.rbegin()->second;
}

std::vector<const Package*> selected_packages(const Runtime& runtime) {
  std::vector<const Package*> out;
  for (const auto& entry : runtime.packages)
    if (const Package* p = selected_package(runtime, entry.first)) out.push_back(p);
  return out;
}

// Built-in packages are listed only while tier 2 capture is exposed or enabled; selected_packages
// returns them regardless.
std::vector<const Package*> visible_packages(const Runtime& runtime) {
  std::vector<const Package*> out;
  for (const Package* p : selected_packages(runtime))
    if (!p->builtin || tier2_capture_exposed() || tier2_capture_enabled()) out.push_back(p);
  return out;
}

std::vector<FeatureRef> selected_features(const Runtime& runtime) {
  std::vector<FeatureRef> out;
  for (const Package* p : selected_packages(runtime))
    for (const Feature& f : p->features) out.push_back({p, &f});
  return out;
}

// Rebuilt only when the generation has moved on, so code that changes the selection or the
// catalogue must raise it, as selection_changed and refresh_validation do. The reference shows the
// new list after a rebuild.
const std::vector<FeatureRef>& selected_features_cached(Runtime& runtime) {
  if (runtime.feature_list_generation != runtime.generation) {
    runtime.feature_list = selected_features(runtime);
    runtime.feature_list_generation = runtime.generation;
  }
  return runtime.feature_list;
}

// Creates the entry if there is none and pins it to the given version. Even a plain query that
// comes through here can therefore add to runtime.selections. A version already stored is kept,
// even when selected_package had to fall back to another one.
PackageSelection& package_selection(Runtime& runtime, const Package& package) {
  PackageSelection& s = runtime.selections[package.id];
  if (s.version.empty()) s.version = package.version;
  return s;
}

FeatureSelection& feature_selection(Runtime& runtime, const Package& package, const Feature& feature) {
  return package_selection(runtime, package).features[feature.id];
}

bool feature_enabled(Runtime& runtime, const Package& package, const Feature& feature) {
  FeatureSelection& f = feature_selection(runtime, package, feature);
  // The default is copied in but enabled_set stays false, so a feature the user has not touched
  // goes on following its default.
  if (!f.enabled_set) f.enabled = feature.default_enabled;
  if (!package.builtin) return f.enabled;
  // For a built-in package the stored choice is handed to the capture module, and the module's own
  // state is the answer. The two can differ, so callers should ask this function and not read the
  // enabled field.
  tier2_capture_set_selection(f.enabled ? 1 : 0);
  return tier2_capture_enabled() != 0;
}

std::string option_value(Runtime& runtime, const Package& package, const Feature& feature, const Option& option) {
  const FeatureSelection& f = feature_selection(runtime, package, feature);
  auto v = f.values.find(option.id);
  return v != f.values.end() ? v->second : option.default_value;
}

// Checks the value by the option's type; everything that is neither boolean nor choice is treated
// as an integer range. The error, if asked for, starts with the option's label.
bool validate_option_value(const Option& option, const std::string& value, std::string* error) {
  bool ok = false;
  const char* why;
  if (option.type == kOptionBoolean) {
    ok = value == "true" || value == "false";
    why = " must be true or false";
  } else if (option.type == kOptionChoice) {
    for (const Choice& c : option.choices) ok = ok || c.value == value;
    why = " has an unknown choice";
  } else {
    int64_t v;
    // A step of zero or less rejects every value, and is tested before the division below.
    if (parse_int_value(value, &v) && option.step > 0 && v >= option.min && v <= option.max) {
      // min <= v, so the distance fits an unsigned 64-bit number.
      ok = (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    why = " is outside its allowed range";
  }
  if (!ok && error) *error = option.label + why;
  return ok;
}

const Feature* find_feature(const Package& package, const std::string& id) {
  // The index holds positions in package.features, so the two must be changed together.
  auto found = package.feature_index.find(id);
  return found != package.feature_index.end() ? &package.features[found->second] : nullptr;
}

// A requirement reads "package/feature" and is split at the first slash. Either both pointers are
// set or both are null, which is why callers test only the package.
FeatureRef find_requirement(const Runtime& runtime, const std::string& requirement) {
  const size_t slash = requirement.find('/');
  if (slash == std::string::npos) return {nullptr, nullptr};
  const Package* p = selected_package(runtime, requirement.substr(0, slash));
  if (!p) return {nullptr, nullptr};
  const Feature* f = find_feature(*p, requirement.substr(slash + 1));
  if (!f) return {nullptr, nullptr};
  return {p, f};
}

// A requirement that cannot be found is shown as written. Otherwise the package name is enough
// when it has a single feature; with more, the feature follows in brackets, as in "Pack
// (Feature)".
std::string requirement_label(const Runtime& runtime, const std::string& requirement) {
  const FeatureRef r = find_requirement(runtime, requirement);
  if (!r.package) return requirement;
  if (r.package->name.empty()) return r.feature->name;
  if (r.package->features.size() == 1) return r.package->name;
  return r.package->name + " (" + r.feature->name + ")";
}

// Sets enabled_set as well, so that a default of on cannot bring the feature back. Features that
// require this one are not touched; drop_orphaned_dependents or switch_off_with_dependents sees to
// them.
void set_feature_off(Runtime& runtime, const Package& package, const Feature& feature) {
  FeatureSelection& f = feature_selection(runtime, package, feature);
  f.enabled = false;
  f.enabled_set = true;
  if (package.builtin) tier2_capture_set_selection(0);
}

namespace {

// One switch-on: each feature is entered once, so features that take a
// plugin from each other cannot send it round the same requirements again.
struct Enabler {
  Runtime& runtime;
  std::vector<const Package*> packages = selected_packages(runtime);
  std::unordered_set<const Feature*> entered;
  // The features claiming each plugin, listed when the first is entered.
  std::unordered_map<std::string, std::vector<FeatureRef>> claims;
  bool claims_listed = false;

  void enter(const Package& package, const Feature& feature, unsigned depth) {
    // Marked before its requirements are followed, so a circle of requirements ends here.
    entered.insert(&feature);
    FeatureSelection& f = feature_selection(runtime, package, feature);
    f.enabled = true;
    f.enabled_set = true;
    if (package.builtin) tier2_capture_set_selection(1);
    if (!feature.plugins.empty() && !claims_listed) {
      // Lists every feature that names a plugin, enabled or not; whether it is on is asked at the
      // moment of the conflict, since that changes during the run.
      for (const Package* p : packages)
        for (const Feature& g : p->features)
          for (const std::string& plugin : g.plugins) claims[plugin].push_back({p, &g});
      claims_listed = true;
    }
    for (const std::string& plugin : feature.plugins) {
      for (const FeatureRef& g : claims[plugin]) {
        // The feature itself is among the claimants and must not switch itself off.
        if (g.package->id == package.id && g.feature->id == feature.id) continue;
        if (feature_enabled(runtime, *g.package, *g.feature)) set_feature_off(runtime, *g.package, *g.feature);
      }
    }
    // Bounds the recursion. A feature at depth 17 is still switched on, but its requirements are
    // not followed; validate reports any of them that are off.
    if (depth == 17) return;
    for (const std::string& requirement : feature.requires_) {
      const FeatureRef r = find_requirement(runtime, requirement);
      // A requirement that is already on is left alone, and its own requirements are not walked
      // again. One that is not installed is passed over here and reported by validate.
      if (r.package && !entered.count(r.feature) && !feature_enabled(runtime, *r.package, *r.feature))
        enter(*r.package, *r.feature, depth + 1);
    }
  }
};
}  // namespace

// All features of the list share one run, so one already switched on as a requirement of an
// earlier one is not entered again. Where two of them claim the same plugin, the one entered later
// keeps it.
void enable_with_requirements(Runtime& runtime, const Package& package, const std::vector<const Feature*>& features) {
  Enabler enabler{runtime};
  for (const Feature* f : features)
    if (!enabler.entered.count(f)) enabler.enter(package, *f, 0);
}

void enable_with_requirements(Runtime& runtime, const Package& package, const Feature& feature) {
  enable_with_requirements(runtime, package, std::vector<const Feature*>{&feature});
}

namespace {

// Who requires each feature of the packages in force, enabled or not:
// listed once per catalogue and choice of versions.
const std::unordered_map<const Feature*, std::vector<FeatureRef>>& dependents_of(Runtime& runtime) {
  Runtime::Dependents& index = runtime.dependents;
  std::vector<const Package*> packages = selected_packages(runtime);
  // The package pointers are compared as well as the generation, because choosing another version
  // changes which features count without changing the catalogue.
  if (index.catalogue != runtime.catalogue_generation || index.packages != packages) {
    index.of.clear();
    for (const Package* p : packages)
      for (const Feature& f : p->features)
        for (const std::string& requirement : f.requires_) {
          // Requirements that are not installed have no feature to be listed under and are left
          // out.
          const FeatureRef r = find_requirement(runtime, requirement);
          if (r.package) index.of[r.feature].push_back({p, &f});
        }
    index.catalogue = runtime.catalogue_generation;
    index.packages = std::move(packages);
  }
  return index.of;
}

// Switches off each enabled feature of `orphans` and, in turn, what requires
// it: a long chain costs its length, not its length squared.
void cascade_off(Runtime& runtime, std::vector<FeatureRef> orphans) {
  const auto& dependents = dependents_of(runtime);
  while (!orphans.empty()) {
    const FeatureRef d = orphans.back();
    orphans.pop_back();
    // A feature may be on the list more than once, through several requirements. Once it is off,
    // later visits stop here and its dependents are not added again.
    if (!feature_enabled(runtime, *d.package, *d.feature)) continue;
    set_feature_off(runtime, *d.package, *d.feature);
    auto found = dependents.find(d.feature);
    if (found != dependents.end()) orphans.insert(orphans.end(), found->second.begin(), found->second.end());
  }
}

}  // namespace

// One pass finds the enabled features that already lack a requirement;
// turning one off then visits only its own dependents.
void drop_orphaned_dependents(Runtime& runtime) {
  std::vector<FeatureRef> orphans;
  for (const Package* p : selected_packages(runtime)) {
    for (const Feature& f : p->features) {
      if (!feature_enabled(runtime, *p, f)) continue;
      for (const std::string& requirement : f.requires_) {
        const FeatureRef r = find_requirement(runtime, requirement);
        // Only a requirement that is installed but off makes an orphan. One that is missing
        // altogether leaves the feature on, and validate reports it.
        if (r.package && !feature_enabled(runtime, *r.package, *r.feature)) {
          orphans.push_back({p, &f});
          break;
        }
      }
    }
  }
  // Switching off starts after the pass is complete, so the pass sees one unchanged state.
  cascade_off(runtime, std::move(orphans));
}

// Set orphan_free only when no enabled feature lacks an installed requirement at the time of the
// call. Then just the dependents of this feature are visited; otherwise the whole selection is
// searched.
void switch_off_with_dependents(Runtime& runtime, const Package& package, const Feature& feature,
                                bool orphan_free) {
  if (!orphan_free) {
    set_feature_off(runtime, package, feature);
    drop_orphaned_dependents(runtime);
    return;
  }
  // Nothing else lacks a requirement: only what requires this feature can.
  const bool was_on = feature_enabled(runtime, package, feature);
  set_feature_off(runtime, package, feature);
  // A feature that was already off had no enabled dependents under that promise, so nothing more
  // can follow.
  if (!was_on) return;
  const auto& dependents = dependents_of(runtime);
  auto found = dependents.find(&feature);
  if (found != dependents.end()) cascade_off(runtime, found->second);
}

void enable_each_with_requirements(Runtime& runtime, const std::vector<FeatureRef>& features) {
  Enabler enabler{runtime};
  for (const FeatureRef& f : features) {
    // Unlike a shared run, each feature gets a fresh start and is switched on even if an earlier
    // one entered it and a later one took its plugin. The package and plugin lists are kept, since
    // versions do not change here.
    enabler.entered.clear();
    enabler.enter(*f.package, *f.feature, 0);
  }
}

// Checks the enabled features only, and gathers all findings instead of stopping at the first. The
// selection's on and off states are not corrected here; a single finding makes the result invalid.
ValidationResult validate(Runtime& runtime) {
  ValidationResult result;
  std::map<std::string, ResolvedPlugin> claims;
  auto record = [&](Diagnostic d) {
    result.findings.push_back(std::move(d));
    result.valid = false;
  };
  const auto& plugins = registered_plugins();
  // The required resources of each feature, listed once per package.
  std::unordered_map<std::string, std::vector<const Resource*>> required;
  for (const Package* p : selected_packages(runtime)) {
    // Keyed by feature id alone, and two packages may use the same id, so it starts empty for each
    // package.
    required.clear();
    for (const Resource& resource : p->resources)
      if (resource.required) required[resource.feature].push_back(&resource);
    for (const Feature& f : p->features) {
      if (!feature_enabled(runtime, *p, f)) continue;
      bool supported = false;
      for (const Target& t : p->targets)
        supported = supported || (t.game_id == runtime.game_id && t.rom_sha256 == runtime.rom_sha256);
      if (!supported) {
        record({p->id, f.id, "", "", "target:" + runtime.game_id,
                "This feature does not support the selected stock ROM."});
        continue;
      }
      for (const std::string& requirement : f.requires_) {
        const FeatureRef r = find_requirement(runtime, requirement);
        if (!r.package) {
          record({p->id, f.id, "", "", "requires:" + requirement,
                  "Requires " + requirement + ", which is not installed."});
        } else if (!feature_enabled(runtime, *r.package, *r.feature)) {
          record({p->id, f.id, r.package->id, r.feature->id, "requires:" + requirement,
                  "Requires " + requirement_label(runtime, requirement) + ", which is turned off."});
        }
      }
      // An empty list that outlives the loop, so both branches below give a reference and nothing
      // is copied.
      static const std::vector<const Resource*> kNone;
      auto own = required.find(f.id);
      for (const Resource* resource : own == required.end() ? kNone : own->second) {
        std::string status;
        if (!validate_resource_file(*resource, resource_path(runtime, *p, f, *resource), &status))
          record({p->id, f.id, "", "", "resource:" + resource->id, status});
      }
      for (const std::string& plugin : f.plugins) {
        auto registered = plugins.find(plugin);
        if (registered == plugins.end() || !registered->second.activate) {
          record({p->id, f.id, "", "", "plugin:" + plugin, "The executable does not provide this trusted plugin."});
          continue;
        }
        auto owner = claims.find(plugin);
        // The first claimant keeps the plugin, and the conflict is recorded from both sides so
        // that either feature can show it. With a third claimant, another pair is recorded against
        // the first.
        if (owner != claims.end()) {
          const std::string message = "Two enabled features claim the same trusted plugin.";
          record({p->id, f.id, owner->second.package, owner->second.feature, "plugin:" + plugin, message});
          record({owner->second.package, owner->second.feature, p->id, f.id, "plugin:" + plugin, message});
          continue;
        }
        claims[plugin] = {plugin, p->id, f.id, registered->second.activate};
      }
    }
  }
  // The map hands the claims over in the order of plugin names, whatever order the packages came
  // in.
  for (auto& entry : claims) result.claims.push_back(std::move(entry.second));
  return result;
}

// Takes over the result and rebuilds both indexes with it. findings_of_feature holds positions in
// runtime.diagnostics, so neither may be replaced without the other.
void keep_validation(Runtime& runtime, ValidationResult&& result) {
  runtime.valid = result.valid;
  runtime.diagnostics = std::move(result.findings);
  runtime.resolved_plugins = std::move(result.claims);
  runtime.findings_of_feature.clear();
  runtime.packages_with_findings.clear();
  for (size_t i = 0; i < runtime.diagnostics.size(); i++) {
    const Diagnostic& d = runtime.diagnostics[i];
    runtime.findings_of_feature[feature_key(d.package, d.feature)].push_back(i);
    runtime.packages_with_findings.insert(d.package);
  }
  runtime.validation_stale = false;
}

// Validates at once. Raising the generation first also makes selected_features_cached rebuild its
// list.
void refresh_validation() {
  Runtime& runtime = state();
  ++runtime.generation;
  keep_validation(runtime, validate(runtime));
}

// Only marks the findings as stale, so several changes in a row cost one validation, made when
// validated is next called.
void selection_changed(Runtime& runtime) {
  ++runtime.generation;
  runtime.validation_stale = true;
}

// Read the findings through this after selection_changed; until then runtime.valid and the
// diagnostics describe the earlier selection.
const Runtime& validated(Runtime& runtime) {
  if (runtime.validation_stale) keep_validation(runtime, validate(runtime));
  return runtime;
}

// The same "package/feature" form that find_requirement takes apart, and the key of
// findings_of_feature.
std::string feature_key(const std::string& package, const std::string& feature) { return package + "/" + feature; }

}  // namespace ZOVORorovu
