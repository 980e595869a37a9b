// One mod set per netplay match: the effective set as a text, its comparison
// with the host's text, the host's set adopted for the length of a match
// inside a temporary set, the plan rows a lobby shows, and the cosmetic
// allow-list under which proven presentation-only packages may differ.
#include <cstdio>
#include <cstring>

#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {
namespace {

// Turns the player's enabled mod features into a canonical text, and checks or replaces that set
// against the text a netplay host sends. classify decides for each feature whether it counts;
// effective_set writes the counting ones, compare explains a difference, and adopt rewrites the
// selection to match. Adoption needs a temporary set begun beforehand, because end_temporary
// restores the player's selection from the copy taken there. The C entry points at the end run
// these steps on the one shared Runtime and hand texts back through caller buffers. The cosmetic
// allow-list lives in that Runtime too, so setting it changes what classify answers from then on.
constexpr size_t kMaxHostSetBytes = size_t(64) << 10;
// One byte is kept for a terminator, so a local set of up to 4095 bytes can be compared and one of
// 4096 cannot.
constexpr size_t kLocalSetBytes = 4096;

// Copies the text cut to the buffer; the full length either way.
int put_text(char* buffer, long long size, const std::string& text) {
  if (buffer && size > 0) {
    // With a size of 8 and a text of 10 characters, 7 are copied, the terminator goes into the
    // eighth byte and 10 is returned. A caller sees the cut by comparing the result with its size,
    // and can measure first with a null buffer.
    const size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return int(text.size());
}

std::string package_key(const Package& package) { return package.id + "@" + package.version; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim_blanks(const std::string& text) {
  // The kept range is [a, b). In a text of blanks alone a runs up to b, and the result is empty.
  size_t a = 0, b = text.size();
  while (a < b && blank(text[a])) a++;
  while (b > a && blank(text[b - 1])) b--;
  return text.substr(a, b - a);
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    // Folds only A to Z, whatever the locale, which is enough for comparing digests written in
    // either case.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A proven presentation-only claim: every plugin it names is registered as a
// presentation plugin, and the package ships nothing but manifests.
bool claim_admissible(Runtime& runtime, const Package& package, const Feature& feature) {
  if (!feature.presentation_only) return false;
  const auto& plugins = registered_plugins();
  for (const std::string& plugin : feature.plugins) {
    auto found = plugins.find(plugin);
    // A plugin merely registered for activation is not enough; it must carry the presentation mark
    // as well. A feature that names no plugins passes this loop and is judged by the package's
    // files alone.
    if (found == plugins.end() || !found->second.activate || !found->second.presentation) {
      std::fprintf(stderr,
                   "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as "
                   "presentation -- the claim is refused and the feature is treated as simulation-affecting\n",
                   package.id.c_str(), feature.id.c_str(), plugin.c_str());
      return false;
    }
  }
  // The folder walk is done once per package version and its answer kept, since classify asks for
  // each enabled feature again and again. While the entry stays in the memo, files added to the
  // folder do not change the answer.
  const auto key = std::make_pair(package.id, package.version);
  auto memo = runtime.manifest_only_memo.find(key);
  bool only_manifest;
  if (memo != runtime.manifest_only_memo.end()) {
    only_manifest = memo->second;
  } else {
    only_manifest = true;
    std::error_code ec;
    fs::recursive_directory_iterator walk(package.root, fs::directory_options::none, ec);
    if (ec) only_manifest = false;
    // Errors count against the claim. A failed increment turns the iterator into the end iterator
    // and so ends the loop quietly, which is why ec is tested once more below; without that test a
    // half-read folder would pass as manifest-only.
    for (; only_manifest && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      std::error_code type_ec;
      // Directories are passed over, and only the file name is compared, so a manifest.toml in a
      // subfolder is accepted too.
      if (walk->is_regular_file(type_ec) && walk->path().filename() != "manifest.toml") only_manifest = false;
    }
    if (ec) only_manifest = false;
    runtime.manifest_only_memo[key] = only_manifest;
  }
  if (!only_manifest)
    std::fprintf(stderr, "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
                 package.id.c_str());
  return only_manifest;
}

bool cosmetic_allowed(Runtime& runtime, const Package& package) {
  if (runtime.cosmetic_allow.empty() || package.id.empty() || package.version.empty()) return false;
  const std::string key = package_key(package);
  const std::string& list = runtime.cosmetic_allow;
  // The last entry has no ';' after it: end becomes the list size and start one more, which ends
  // the loop.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    start = end + 1;
    const size_t hash = entry.find('#');
    if (trim_blanks(entry.substr(0, hash)) != key) continue;
    if (hash == std::string::npos) return true;
    std::string digest;
    if (!package_digest(runtime, package.id, package.version, &digest)) return false;
    // A digest that does not match lets the search go on, so one version may be listed several
    // times with different digests.
    if (same_ignoring_case(trim_blanks(entry.substr(hash + 1)), digest)) return true;
  }
  return false;
}

enum class Kind { kOff, kBuiltin, kExempt, kInSet };

// The order of the tests decides the kind: a feature that is off is kOff even in a builtin
// package, and a builtin one never reaches the claim check. Only an enabled feature whose claim
// holds and whose package is on the allow-list is exempt; a claim alone leaves it in the set.
Kind classify(Runtime& runtime, const Package& package, const Feature& feature) {
  if (!feature_enabled(runtime, package, feature)) return Kind::kOff;
  if (package.builtin) return Kind::kBuiltin;
  if (claim_admissible(runtime, package, feature) && cosmetic_allowed(runtime, package)) return Kind::kExempt;
  return Kind::kInSet;
}

std::string effective_set(Runtime& runtime) {
  std::string out;
  // An uninitialized runtime and an empty set give the same text, so two players without counting
  // mods match.
  if (!runtime.initialized) return "(none)\n";
  for (const Package* p : selected_packages(runtime)) {
    for (const Feature& f : p->features) {
      if (classify(runtime, *p, f) != Kind::kInSet) continue;
      // The version that runs, which a stale recorded version is not.
      out += p->id + "@" + p->version + "/" + f.id;
      // The map sorts by option id, so the order of options in a manifest does not reach the text.
      // Each option of the feature is written, whether or not the player has set it.
      std::map<std::string, std::string> options;
      for (const Option& o : p->options)
        if (o.feature == f.id) options[o.id] = option_value(runtime, *p, f, o);
      for (const auto& [id, value] : options) out += " " + id + "=" + value;
      out += "\n";
    }
  }
  return out.empty() ? "(none)\n" : out;
}

// A host line split into its parts; false for a line that names nothing.
struct HostLine {
  std::string package, version, feature;
  std::vector<std::string> tokens;  // key=value pairs, in order
};

bool parse_line(const std::string& line, HostLine* out) {
  if (line.empty() || line == "(none)") return false;
  const size_t at = line.find('@');
  if (at == std::string::npos) return false;
  const size_t slash = line.find('/', at + 1);
  if (slash == std::string::npos) return false;
  out->package = line.substr(0, at);
  out->version = line.substr(at + 1, slash - at - 1);
  const std::string rest = line.substr(slash + 1);
  const size_t space = rest.find(' ');
  out->feature = rest.substr(0, space);
  out->tokens.clear();
  if (space == std::string::npos) return true;
  for (size_t start = space + 1; start <= rest.size();) {
    size_t end = rest.find(' ', start);
    if (end == std::string::npos) end = rest.size();
    std::string token = rest.substr(start, end - start);
    start = end + 1;
    // Doubled or trailing spaces produce empty tokens, which this test drops. Whoever reads the
    // tokens may therefore rely on finding an '='.
    if (token.find('=') != std::string::npos) out->tokens.push_back(std::move(token));
  }
  return true;
}

// Lines that do not parse are skipped without a word, and the last line needs no newline. The
// visitor returns false to stop the walk.
template <class Visit>
void for_each_line(const char* text, Visit visit) {
  const std::string all(text);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    HostLine line;
    if (parse_line(all.substr(start, end - start), &line) && !visit(line)) return;
    start = end + 1;
  }
}

// Looks for exactly this version, whichever one is selected. The pointer leads into the catalogue
// and holds only as long as that entry does.
const Package* installed(const Runtime& runtime, const std::string& id, const std::string& version) {
  auto found = runtime.packages.find(id);
  if (found == runtime.packages.end()) return nullptr;
  auto v = found->second.find(version);
  return v == found->second.end() ? nullptr : &v->second;
}

// The host's text arrives from the network: a text no honest host sends is
// refused before any of it is read.
bool host_text_refused(const char* host, std::string* reason) {
  // Counting stops one byte past the limit, so an endless text is not read on. Exactly 65536 bytes
  // still pass.
  const size_t length = strnlen(host, kMaxHostSetBytes + 1);
  if (length > kMaxHostSetBytes) {
    *reason = "the host's mod set is larger than 64 KiB";
    return true;
  }
  for (size_t i = 0; i < length; i++) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters; UTF-8 text would then fail.
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c < 0x20 && c != '\n') {
      *reason = "the host's mod set holds control characters";
      return true;
    }
  }
  return false;
}

// Returns 0 for equal sets, 1 for a package that is not installed, 2 for a missing version, 3 for
// other differences or a refused text, and 4 for a local set too long to compare. Adopt goes on
// only from 3, so these numbers carry meaning between the two.
int compare(Runtime& runtime, const char* host, std::string* reason) {
  reason->clear();
  if (!host) {
    *reason = "no set supplied";
    return 3;
  }
  if (host_text_refused(host, reason)) return 3;
  const std::string local = effective_set(runtime);
  if (local.size() > kLocalSetBytes - 1) {
    *reason = "local mod set too large to compare";
    return 4;
  }
  if (local == host) return 0;
  int code = 0;
  // The sets are already known to differ; this walk only looks for the reason. The first host line
  // that cannot be met here decides the code and the message, and the lines after it are not
  // looked at.
  for_each_line(host, [&](const HostLine& line) {
    auto versions = runtime.packages.find(line.package);
    if (versions == runtime.packages.end() || versions->second.empty()) {
      *reason = "missing mod: " + line.package;
      code = 1;
      return false;
    }
    const Package* p = installed(runtime, line.package, line.version);
    if (!p) {
      *reason = line.package + " needs version " + line.version;
      code = 2;
      return false;
    }
    if (!find_feature(*p, line.feature)) {
      *reason = line.package + " has no feature " + line.feature;
      code = 3;
      return false;
    }
    for (const std::string& token : line.tokens) {
      const size_t eq = token.find('=');
      const std::string option = token.substr(0, eq), value = token.substr(eq + 1);
      const Option* o = find_option(*p, line.feature, option);
      if (!o) {
        *reason = line.package + " has no option " + option;
        code = 3;
        return false;
      }
      if (!validate_option_value(*o, value, nullptr)) {
        *reason = option + "=" + value + " not available here";
        code = 3;
        return false;
      }
    }
    return true;
  });
  if (code) return code;
  *reason = "your selection differs; match the host's";
  return 3;
}

void end_temporary(Runtime& runtime) {
  // Makes a repeated call harmless: without an active temporary set the empty saved copy would
  // replace the player's selection.
  if (!runtime.temporary_active) return;
  // Files chosen during the match stay chosen; a feature without any adds
  // no entry to the player's selection.
  for (const auto& [id, selection] : runtime.selections)
    for (const auto& [feature, chosen] : selection.features) {
      // An empty list is still carried over when the saved selection knows the feature, so paths
      // cleared during the match stay cleared.
      if (chosen.resource_paths.empty()) {
        auto package = runtime.saved_selections.find(id);
        if (package == runtime.saved_selections.end() || !package->second.features.count(feature)) continue;
      }
      runtime.saved_selections[id].features[feature].resource_paths = chosen.resource_paths;
    }
  // A moved-from map has no promised content, hence the clear that follows.
  runtime.selections = std::move(runtime.saved_selections);
  runtime.saved_selections.clear();
  runtime.temporary_active = false;
  runtime.committed_diagnostics.clear();
  // mod_runtime_activate_plugins starts what this list holds, so emptying it keeps the match's
  // plugins out of the next activation.
  runtime.committed_plugins.clear();
  runtime.committed_valid = true;
  // The allow-list lasts for one match and must be set again for the next. Validation and variants
  // follow last, so that they are made from the restored selection.
  runtime.cosmetic_allow.clear();
  refresh_validation();
  publish_variants(runtime);
}

int adopt(Runtime& runtime, const char* host, std::string* reason) {
  reason->clear();
  if (!host) {
    *reason = "no set supplied";
    return 3;
  }
  if (host_text_refused(host, reason)) return 3;
  std::string compared;
  const int code = compare(runtime, host, &compared);
  // 0 needs no change, and 1, 2 and 4 cannot be cured by switching features. Code 3 goes on,
  // though it also covers unknown features and options; the checks below catch those.
  if (code != 3) {
    *reason = compared.substr(0, 95);
    return code;
  }
  // Outside a temporary set the adoption would overwrite the player's own
  // selection, with nothing to bring it back.
  if (!runtime.temporary_active) {
    *reason = "the host's mods are adopted only for a match (no temporary set is active)";
    return 3;
  }
  // By now the selection may be half rewritten, so each failure from here on ends the temporary
  // set and gives the player's own selection back.
  auto failed = [&](const std::string& why) {
    *reason = why;
    end_temporary(runtime);
    return 3;
  };
  // One set switch, validated once: the player's features off, the host's
  // on with their options, then what lost its requirements off.
  std::vector<FeatureRef> off;
  // The list is complete before set_feature_off changes the selection that classify reads. Exempt
  // features are left alone, since they may differ between the players.
  for (const Package* p : selected_packages(runtime)) {
    if (p->builtin) continue;
    for (const Feature& f : p->features)
      if (classify(runtime, *p, f) != Kind::kExempt) off.push_back({p, &f});
  }
  for (const FeatureRef& f : off) set_feature_off(runtime, *f.package, *f.feature);
  std::vector<HostLine> lines;
  for_each_line(host, [&](const HostLine& line) {
    // The host's version has to be selected before the checks below, because selected_package
    // answers with the version in force.
    if (installed(runtime, line.package, line.version)) runtime.selections[line.package].version = line.version;
    lines.push_back(line);
    return true;
  });
  // Every line is checked, in order, before any is switched on.
  std::vector<FeatureRef> on;
  // The pointers are held across further feature_selection calls and the enabling step, so the
  // selection's entries must neither move nor be erased until the values are written.
  std::vector<std::pair<FeatureSelection*, std::pair<std::string, std::string>>> values;
  for (const HostLine& line : lines) {
    const Package* p = selected_package(runtime, line.package);
    const Feature* f = p ? find_feature(*p, line.feature) : nullptr;
    if (!f) return failed("could not enable " + line.package + "/" + line.feature);
    on.push_back({p, f});
    for (const std::string& token : line.tokens) {
      const size_t eq = token.find('=');
      const Option* o = find_option(*p, f->id, token.substr(0, eq));
      const std::string value = token.substr(eq + 1);
      if (!o || !validate_option_value(*o, value, nullptr)) return failed("could not set " + token);
      values.push_back({&feature_selection(runtime, *p, *f), {o->id, value}});
    }
  }
  enable_each_with_requirements(runtime, on);
  // Written after the features are switched on, so the host's values are the last word.
  for (auto& [selection, value] : values) selection->values[value.first] = value.second;
  // An exempt feature that stayed on may need one the host's set has just brought back. Run before
  // the enabling, this pass would switch it off needlessly.
  drop_orphaned_dependents(runtime);
  refresh_validation();
  std::string error;
  if (!save_state(runtime, &error)) return failed(error.empty() ? "could not save the adopted settings" : error);
  return 0;
}

}  // namespace
}  // namespace ZOVORorovu

using namespace ZOVORorovu;

// A null list counts as an empty one and exempts nothing. Setting the same text again returns
// early and does not repeat the log line.
void snes_mod_runtime_set_cosmetic_allow_c(const char* allow_list) {
  mod_border("snes_mod_runtime_set_cosmetic_allow_c", 0, [&] {
    Runtime& runtime = state();
    const std::string text = allow_list ? allow_list : "";
    if (text == runtime.cosmetic_allow) return 0;
    runtime.cosmetic_allow = text;
    std::fprintf(stderr, "mods: cosmetic allowlist = %s\n", text.empty() ? "(nothing exempt)" : text.c_str());
    return 0;
  });
}

int snes_mod_runtime_get_cosmetic_allow_c(char* buffer, uint32_t size) {
  return mod_border("snes_mod_runtime_get_cosmetic_allow_c", 0,
                    [&] { return put_text(buffer, size, state().cosmetic_allow); });
}

int snes_mod_runtime_effective_set_c(char* buffer, int size) {
  return mod_border("snes_mod_runtime_effective_set_c", 0,
                    [&] { return put_text(buffer, size, effective_set(state())); });
}

int snes_mod_runtime_check_set_c(const char* host_set, char* reason, int size) {
  return mod_border("snes_mod_runtime_check_set_c", 0, [&] {
    std::string why;
    const int code = compare(state(), host_set, &why);
    put_text(reason, size, why);
    return code;
  });
}

int snes_mod_runtime_adopt_set_c(const char* host_set, char* reason, int size) {
  return mod_border("snes_mod_runtime_adopt_set_c", 0, [&] {
    std::string why;
    const int code = adopt(state(), host_set, &why);
    put_text(reason, size, why);
    return code;
  });
}

int snes_mod_runtime_plan_rows_c(ModPlanRow* rows, int capacity) {
  return mod_border("snes_mod_runtime_plan_rows_c", 0, [&] {
    Runtime& runtime = state();
    if (!rows || capacity <= 0 || !runtime.initialized) return 0;
    int written = 0;
    for (const Package* p : selected_packages(runtime)) {
      if (written >= capacity) break;
      std::string features;
      for (const Feature& f : p->features) {
        if (classify(runtime, *p, f) != Kind::kInSet) continue;
        features += (features.empty() ? "" : ",") + f.id;
      }
      if (features.empty()) continue;
      const std::string& version = p->version;
      // Such a package is left out, not cut, because a shortened id or version would name
      // something else. Equality is refused too, to leave room for the terminator. A name that is
      // too long merely stays empty.
      if (p->id.size() >= sizeof rows->package_id || version.size() >= sizeof rows->version) continue;
      ModPlanRow row;
      // The zeroes also terminate the fields filled by memcpy below.
      std::memset(&row, 0, sizeof row);
      std::memcpy(row.package_id, p->id.data(), p->id.size());
      std::memcpy(row.version, version.data(), version.size());
      const std::string& name = p->name.empty() ? p->id : p->name;
      if (name.size() < sizeof row.name) std::memcpy(row.name, name.data(), name.size());
      copy_text(row.features, features);
      rows[written++] = row;
    }
    return written;
  });
}

int snes_mod_runtime_unapproved_cosmetics_c(char* buffer, int size) {
  return mod_border("snes_mod_runtime_unapproved_cosmetics_c", 0, [&] {
    Runtime& runtime = state();
    std::string out;
    if (runtime.initialized) {
      for (const Package* p : selected_packages(runtime)) {
        if (p->builtin) continue;
        for (const Feature& f : p->features) {
          // What remains is enabled and has a proven claim but no approval, so it still counts as
          // part of the set.
          if (!feature_enabled(runtime, *p, f) || !claim_admissible(runtime, *p, f) || cosmetic_allowed(runtime, *p))
            continue;
          out += p->id + "@" + p->version + "/" + f.id + "\n";
        }
      }
    }
    return put_text(buffer, size, out);
  });
}

int snes_mod_runtime_exempted_packages_c(char* buffer, int size) {
  return mod_border("snes_mod_runtime_exempted_packages_c", 0, [&] {
    Runtime& runtime = state();
    std::string out;
    if (runtime.initialized) {
      for (const Package* p : selected_packages(runtime)) {
        bool listed = false;
        for (const Feature& f : p->features) {
          // classify runs before the test of listed, so each feature's claim is examined even
          // after the package is known to be listed.
          const Kind kind = classify(runtime, *p, f);
          listed = listed || kind == Kind::kExempt || kind == Kind::kBuiltin;
        }
        if (!listed) continue;
        std::string digest;
        // Without a digest the line ends in a bare '#', and the package is still reported.
        if (!package_digest(runtime, p->id, p->version, &digest)) digest.clear();
        out += package_key(*p) + "#" + digest + "\n";
      }
    }
    return put_text(buffer, size, out);
  });
}

int snes_mod_runtime_begin_temporary_c() {
  return mod_border("snes_mod_runtime_begin_temporary_c", 0, [] {
    Runtime& runtime = state();
    if (!runtime.initialized) return 0;
    // A second begin must not copy again: the match's set would overwrite the saved one and the
    // player's selection would be lost.
    if (runtime.temporary_active) return 1;
    runtime.saved_selections = runtime.selections;
    runtime.temporary_active = true;
    return 1;
  });
}

void snes_mod_runtime_end_temporary_c() {
  mod_border("snes_mod_runtime_end_temporary_c", 0, [] {
    end_temporary(state());
    return 0;
  });
}
