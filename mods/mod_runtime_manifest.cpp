// The package manifest reader: manifest.toml's small line syntax (a subset of
// TOML read line by line) and every rule a package must pass before it enters
// the catalogue. The first problem ends the read with one message.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

#include "common/util.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

// A # opens a comment only outside quotes, so the scan tracks whether it is inside a text. For id
// = "a#b" # note the cut falls at the second #, and the blank left before it is for the caller to
// trim. A text that never closes keeps its whole line.
std::string strip_comment(const std::string& line) {
  bool in_text = false;
  for (size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    // Skipping the character after a backslash keeps an escaped quote from ending the text;
    // without it the # in "a\"#b" would count as a comment.
    if (in_text && c == '\\') {
      i++;
    } else if (c == '"') {
      in_text = !in_text;
    } else if (c == '#' && !in_text) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Expects a value already trimmed, since the quotes must be its first and last characters. The
// text is built aside and moved out on success alone, so a refused value leaves *out as it was;
// the "default" key relies on this when it tries one form after another.
bool parse_text_value(const std::string& value, std::string* out) {
  // A lone quote is both first and last character, so the size test has to demand two.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  std::string text;
  const size_t end = value.size() - 1;
  for (size_t i = 1; i < end; i++) {
    const char c = value[i];
    if (c != '\\') {
      text += c;
      continue;
    }
    // In "abc\" the closing quote is itself escaped, so the text has no end. The test also keeps
    // the ++i below from stepping onto that quote.
    if (i + 1 >= end) return false;  // a backslash before the closing quote
    switch (value[++i]) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      default: return false;
    }
  }
  *out = std::move(text);
  return true;
}

// Takes decimal digits with an optional sign, filling the whole value. "42" runs 0, -4, -42 and is
// negated at the end to 42. An empty value, a sign alone, any other character or an overflow is
// refused, with *out untouched.
bool parse_int_value(const std::string& value, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i >= value.size()) return false;
  // Accumulated as a negative number, which reaches INT64_MIN.
  int64_t v = 0;
  for (; i < value.size(); i++) {
    const char c = value[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(v, int64_t(10), &v) || __builtin_sub_overflow(v, int64_t(c - '0'), &v)) return false;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused here, while -9223372036854775808 passes.
    if (v == INT64_MIN) return false;
    v = -v;
  }
  *out = v;
  return true;
}

bool parse_bool_value(const std::string& value, bool* out) {
  if (value == "true") *out = true;
  else if (value == "false") *out = false;
  else return false;
  return true;
}

namespace {

// An unsigned number in automatic base filling the whole text, below 2^32.
bool parse_number_text(const std::string& text, uint32_t* out) {
  // The prefix picks the base: "0x1F" is 31, "0b101" is 5, "010" is 8 and "10" is 10. A plain "0"
  // takes the octal branch and still gives 0, while "08" is refused because 8 is no octal digit.
  if (text.empty()) return false;
  unsigned base = 10;
  size_t i = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    i = 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  // A bare "0x" or "0b" has a base but no digits, and would otherwise read as 0.
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); i++) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return false;
    // Letters are turned into 10 to 15 in every base and sorted out here, so "1a" fails in decimal
    // but passes after 0x.
    if (digit >= base) return false;
    v = v * base + digit;
    // Testing after each digit keeps v below 2^32 on entry to the next step, so v * 16 + 15 cannot
    // overflow 64 bits however long the text is.
    if (v > UINT32_MAX) return false;
  }
  *out = uint32_t(v);
  return true;
}

// ADDR=VALUE, both numbers.
bool parse_pair(const std::string& text, uint32_t* address, uint32_t* value) {
  // Splits at the first '='; a second one lands in the value part and makes that number invalid.
  // *address may already be written when the value fails, so callers use neither unless the result
  // is true.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  return parse_number_text(trim(text.substr(0, eq)), address) && parse_number_text(trim(text.substr(eq + 1)), value);
}

// Gives one piece more than there are commas, blanks and empty pieces included: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty piece. What an empty piece means is left to the
// caller.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

// Each piece must have exactly one slash with something on both sides, as in "core/video,
// core/audio". An empty piece refuses the list, so neither an empty text nor a trailing comma is
// accepted. Whether the named parts exist is not looked up here.
bool parse_requirements(const std::string& text, std::vector<std::string>* out) {
  std::vector<std::string> list;
  for (const std::string& raw : split_commas(text)) {
    const size_t first = raw.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const std::string piece = raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
    const size_t slash = piece.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == piece.size() ||
        piece.find('/', slash + 1) != std::string::npos)
      return false;
    list.push_back(piece);
  }
  *out = std::move(list);
  return true;
}

// Reads pairs such as "0x10=1, 0x11=0xFF" into at most eight pokes, each a 24-bit address and one
// byte. Unlike in parse_requirements, empty pieces are skipped, so an empty text gives an empty
// list and a trailing comma does no harm.
bool parse_boot_pokes(const std::string& text, std::vector<BootPoke>* out) {
  std::vector<BootPoke> pokes;
  for (const std::string& raw : split_commas(text)) {
    const std::string piece = trim(raw);
    if (piece.empty()) continue;
    uint32_t address, value;
    // The size is tested before the push, so the eighth poke is kept and a ninth refuses the whole
    // list.
    if (!parse_pair(piece, &address, &value) || address >= 0x1000000 || value > 0xFF || pokes.size() >= 8)
      return false;
    pokes.push_back({address, uint8_t(value)});
  }
  *out = std::move(pokes);
  return true;
}

// An id or text as a message shows it: quoted, control bytes and
// backslashes as \xNN, cut to the length of the longest id.
std::string shown(const std::string& text) {
  // The cut is made before the escaping, so an \xNN is never split; the escaped result can
  // therefore be longer than 96 characters.
  constexpr size_t kShown = 96;
  if (text.size() <= kShown) return "'" + printable_archive_name(text) + "'";
  return "'" + printable_archive_name(text.substr(0, kShown)) + "...'";
}

enum class Section { kTop, kTarget, kFeature, kOption, kChoice, kPlugin, kResource, kVariant, kPatch };

// What one manifest may declare. A package needs far fewer; the bounds keep
// what a selection change costs small, and the row past one is refused at
// its line.
constexpr size_t kMaxTargets = 64;
constexpr size_t kMaxFeatures = 4096;
constexpr size_t kMaxRequirements = 16384;  // in all features
constexpr size_t kMaxPlugins = 64;
constexpr size_t kMaxOptions = 4096;
constexpr size_t kMaxChoices = 4096;  // in all options
constexpr size_t kMaxResources = 256;
constexpr size_t kMaxVariants = 256;
constexpr size_t kMaxPatches = 256;

// The line of each row's section header, row by row, for the checks that
// run once the whole manifest is read.
struct RowLines {
  // Entry i belongs to row i of the matching Package vector, which holds because Reader::add grows
  // both together. Choices have no list of their own and are reported at their option's line;
  // plugins use Reader::plugin_line.
  std::vector<size_t> targets, features, options, resources, variants, patches;
  // Top-level keys by name.
  std::map<std::string, size_t> top;
};

// Holds the state between lines: which section the next key belongs to, and the running counts.
// Rows go straight into the package as they are met, so a failed read leaves it partly filled.
struct Reader {
  Package& p;
  Section section = Section::kTop;
  // A plugin has no row of its own. Its two fields wait here until fold_plugin hangs the id on its
  // feature, because they may come in either order.
  std::string plugin_feature, plugin_id;
  size_t line = 0;            // the line being read
  size_t plugin_line = 0;     // of the [[plugin]] being read
  size_t plugins = 0, choices = 0, requirements = 0;
  std::string why;            // a field's own reason for its refusal
  RowLines lines;

  bool text(const std::string& v, std::string* field) { return parse_text_value(v, field); }
  bool boolean(const std::string& v, bool* field) { return parse_bool_value(v, field); }
  bool integer(const std::string& v, int64_t* field) { return parse_int_value(v, field); }

  // One key of the current section; false when the key is unknown there or
  // its value breaks its form or rule.
  bool field(const std::string& key, const std::string& v) {
    switch (section) {
      case Section::kTop: {
        // The line is recorded before the key is known to be valid. A repeated key overwrites both
        // its value and its line, so check reports the line that counted.
        lines.top[key] = line;
        if (key == "format_version") {
          int64_t n;
          if (!integer(v, &n) || n != 1) return false;
          p.format_version = 1;
          return true;
        }
        if (key == "id") return text(v, &p.id);
        if (key == "version") return text(v, &p.version);
        if (key == "name") return text(v, &p.name);
        if (key == "author") return text(v, &p.author);
        if (key == "description") return text(v, &p.description);
        if (key == "license") return text(v, &p.license);
        std::string t;
        // The two keys below are checked for form and then dropped: resolver must be the text
        // "declarative", and save_compatibility may be any quoted text.
        if (key == "resolver") return text(v, &t) && t == "declarative";
        if (key == "save_compatibility") return text(v, &t);
        return false;
      }
      case Section::kTarget: {
        // back() is valid in each row section because only open selects a section, and it does so
        // after adding the row.
        Target& t = p.targets.back();
        if (key == "game_id") return text(v, &t.game_id);
        if (key == "rom_sha256") return text(v, &t.rom_sha256);
        return false;
      }
      case Section::kFeature: {
        Feature& f = p.features.back();
        if (key == "id") return text(v, &f.id);
        if (key == "name") return text(v, &f.name);
        if (key == "description") return text(v, &f.description);
        if (key == "group") return text(v, &f.group);
        if (key == "default_enabled") return boolean(v, &f.default_enabled);
        if (key == "experimental") return boolean(v, &f.experimental);
        if (key == "presentation_only") return boolean(v, &f.presentation_only);
        std::string t;
        if (key == "requires") {
          std::vector<std::string> list;
          // Parsed into a local list so that the limit can be tested before the feature's own list
          // changes.
          if (!text(v, &t) || !parse_requirements(t, &list)) return false;
          // A later list replaces the earlier one.
          const size_t total = requirements - f.requires_.size() + list.size();
          // The total leaves out the list being replaced. With 10 requirements so far, 3 of them
          // in this feature, a new list of 5 gives 10 - 3 + 5 = 12.
          if (total > kMaxRequirements) {
            why = "more than " + std::to_string(kMaxRequirements) + " requirements";
            return false;
          }
          requirements = total;
          f.requires_ = std::move(list);
          return true;
        }
        return false;
      }
      case Section::kOption: {
        Option& o = p.options.back();
        if (key == "feature") return text(v, &o.feature);
        if (key == "id") return text(v, &o.id);
        if (key == "label") return text(v, &o.label);
        if (key == "description") return text(v, &o.description);
        if (key == "group") return text(v, &o.group);
        if (key == "type") {
          std::string t;
          if (!text(v, &t)) return false;
          if (t == "boolean") o.type = kOptionBoolean;
          else if (t == "choice") o.type = kOptionChoice;
          else if (t == "integer") o.type = kOptionInteger;
          else return false;
          return true;
        }
        if (key == "default") {
          bool b;
          int64_t n;
          // Whatever its form, a default is stored as text: 5, +05 and "5" all become "5", and a
          // bare true becomes "true". It is not compared with the type here, because type, min and
          // max may follow on later lines; check does that at the end.
          if (text(v, &o.default_value)) return true;
          if (boolean(v, &b)) {
            o.default_value = b ? "true" : "false";
            return true;
          }
          if (integer(v, &n)) {
            o.default_value = std::to_string(n);
            return true;
          }
          return false;
        }
        if (key == "min") return integer(v, &o.min);
        if (key == "max") return integer(v, &o.max);
        if (key == "step") return integer(v, &o.step);
        return false;
      }
      case Section::kChoice: {
        // Keys now go to the newest choice of the newest option, so an option's own keys have to
        // stand before its first [[option.choice]].
        Choice& c = p.options.back().choices.back();
        if (key == "value") return text(v, &c.value);
        if (key == "label") return text(v, &c.label);
        return false;
      }
      case Section::kPlugin:
        if (key == "feature") return text(v, &plugin_feature);
        if (key == "id") return text(v, &plugin_id);
        return false;
      case Section::kResource: {
        Resource& r = p.resources.back();
        // The two arrays are matched by position, so a new field must be added at the same place
        // in both. The texts are stored as they come; check judges the ids and hashes later.
        std::string* texts[] = {&r.feature, &r.id, &r.label, &r.description, &r.format, &r.identity,
                                &r.normalized_sha1, &r.sha256, &r.normalized_sha256, &r.shared_key,
                                &r.file_patterns, &r.file_description};
        const char* names[] = {"feature", "id", "label", "description", "format", "identity",
                               "normalized_sha1", "sha256", "normalized_sha256", "shared_key",
                               "file_patterns", "file_description"};
        for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
          if (key == names[i]) return text(v, texts[i]);
        if (key == "size") return integer(v, &r.size) && r.size > 0;
        if (key == "required") return boolean(v, &r.required);
        return false;
      }
      case Section::kVariant: {
        VariantRow& r = p.variants.back();
        std::string* texts[] = {&r.feature,        &r.id,         &r.display_name, &r.module,
                                &r.save_namespace, &r.selector_group, &r.source_rom, &r.patch};
        const char* names[] = {"feature", "id", "display_name", "module", "save_namespace", "selector_group",
                               "source_rom", "patch"};
        for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
          if (key == names[i]) return text(v, texts[i]);
        if (key == "selector_order") return integer(v, &r.selector_order);
        std::string t;
        if (key == "selector_wram") {
          uint32_t address, value;
          // Address and value go into locals first, so the row is marked as having a selector only
          // once both are in range: the address up to 0x1FFFF, the value one byte.
          if (!text(v, &t) || !parse_pair(t, &address, &value) || address > 0x1FFFF || value > 0xFF) return false;
          r.selector_wram = true;
          r.selector_wram_address = address;
          r.selector_wram_value = uint8_t(value);
          return true;
        }
        if (key == "boot_pokes") return text(v, &t) && parse_boot_pokes(t, &r.boot_pokes);
        if (key == "boot_entry") {
          uint32_t entry;
          // parse_number_value takes this number bare or quoted, in hex, binary, octal or decimal,
          // whereas selector_order goes through parse_int_value and is decimal only.
          if (!parse_number_value(v, &entry) || entry >= 0x1000000) return false;
          r.boot_entry = entry;
          return true;
        }
        return false;
      }
      case Section::kPatch: {
        PatchRow& r = p.patches.back();
        if (key == "feature") return text(v, &r.feature);
        if (key == "id") return text(v, &r.id);
        if (key == "file") return text(v, &r.file);
        if (key == "target_sha256") return text(v, &r.target_sha256);
        return false;
      }
    }
    return false;
  }

  // Errors of the reader carry the line; the caller adds nothing.
  bool fail(size_t at, const std::string& reason, std::string* error) {
    *error = "manifest line " + std::to_string(at) + ": " + reason;
    return false;
  }

  // Runs when a [[plugin]] section ends, at the next header or at the end of the text. The feature
  // must already have been read by then, so a plugin placed ahead of its feature is refused. A
  // section that set neither field is passed over.
  bool fold_plugin(std::string* error) {
    if (plugin_feature.empty() && plugin_id.empty()) return true;
    for (Feature& f : p.features) {
      if (f.id != plugin_feature) continue;
      if (!valid_id(plugin_id)) break;
      f.plugins.push_back(plugin_id);
      // Both fields are emptied so that the next [[plugin]] cannot inherit a value it did not set.
      plugin_feature.clear();
      plugin_id.clear();
      return true;
    }
    return fail(plugin_line, "plugin " + shown(plugin_id) + " has an invalid feature or id", error);
  }

  // Room for one more row of a kind, or the refusal at this line.
  bool room(size_t rows, size_t limit, const char* kind, std::string* error) {
    return rows < limit || fail(line, "more than " + std::to_string(limit) + " " + kind, error);
  }

  // Adds an empty row for the following keys to fill. The limit is tested first, and row and line
  // number are pushed together to keep RowLines in step.
  template <class Rows>
  bool add(Rows& rows, std::vector<size_t>& at, size_t limit, const char* kind, Section next, std::string* error) {
    if (!room(rows.size(), limit, kind, error)) return false;
    rows.emplace_back();
    at.push_back(line);
    section = next;
    return true;
  }

  bool open(const std::string& name, std::string* error) {
    if (name == "target") return add(p.targets, lines.targets, kMaxTargets, "targets", Section::kTarget, error);
    if (name == "feature") return add(p.features, lines.features, kMaxFeatures, "features", Section::kFeature, error);
    if (name == "option") return add(p.options, lines.options, kMaxOptions, "options", Section::kOption, error);
    if (name == "option.choice") {
      if (p.options.empty()) return fail(line, "option.choice appears before option", error);
      // Choices are counted across all options, because the limit is for the manifest and no
      // single vector holds them all. Plugins have their own counter for the same reason.
      if (!room(choices, kMaxChoices, "choices", error)) return false;
      choices++;
      p.options.back().choices.emplace_back();
      section = Section::kChoice;
      return true;
    }
    if (name == "plugin") {
      if (!room(plugins, kMaxPlugins, "plugins", error)) return false;
      plugins++;
      plugin_line = line;
      section = Section::kPlugin;
      return true;
    }
    // Both names fill the same vector, so a variant's source_rom can name a row declared under
    // either.
    if (name == "resource" || name == "external_rom")
      return add(p.resources, lines.resources, kMaxResources, "resources", Section::kResource, error);
    if (name == "variant") return add(p.variants, lines.variants, kMaxVariants, "variants", Section::kVariant, error);
    if (name == "patch") return add(p.patches, lines.patches, kMaxPatches, "patches", Section::kPatch, error);
    return fail(line, "unsupported section [[" + name + "]]", error);
  }
};

// Keys already met in one table of the manifest: one hash lookup a row, so
// a manifest of many rows costs no more than reading it.
struct Seen {
  std::unordered_set<std::string> keys;
  // True when the key was met before; either way it is met now.
  bool again(const std::string& key) { return !keys.insert(key).second; }
  // The newline keeps the two parts apart; without a separator, feature "ab" with id "c" would
  // collide with feature "a" with id "bc".
  bool again(const std::string& feature, const std::string& id) { return again(feature + '\n' + id); }
  bool has(const std::string& feature, const std::string& id) const { return keys.count(feature + '\n' + id) != 0; }
};

// Every rule over the whole package; a refusal names the row's line and id.
bool check(Package& p, const RowLines& lines, std::string* error) {
  // Stops at the first broken rule, so the order of the steps decides which message appears.
  // Features come first because the later rows look up their owner in feature_index, and resources
  // and patches come before the variants that refer to them. It also fills in defaults, option
  // counts and the index.
  auto fail = [&](size_t line, const std::string& message) {
    *error = "manifest line " + std::to_string(line) + ": " + message;
    return false;
  };
  auto missing = [&](const std::string& what) {
    *error = "manifest is missing required package " + what;
    return false;
  };
  // A top-level text that is there but breaks its rule, at its line.
  auto top = [&](const char* key, const std::string& value, bool ok) {
    // The recorded line separates an absent key from a bad one: with no id line the field is
    // missing, while id = "" is invalid and is reported at its line.
    auto at = lines.top.find(key);
    if (at == lines.top.end()) return missing(std::string("field '") + key + "'");
    return ok || fail(at->second, std::string("invalid package ") + key + " " + shown(value));
  };
  // Reader::field has already refused any number other than 1, so what is reported here is a key
  // that was not given.
  if (p.format_version != 1) return missing("field 'format_version'");
  if (!top("id", p.id, valid_id(p.id)) || !top("version", p.version, !p.version.empty()) ||
      !top("name", p.name, !p.name.empty()))
    return false;
  if (p.targets.empty()) return missing("section [[target]]");
  if (p.features.empty()) return missing("section [[feature]]");
  for (size_t i = 0; i < p.targets.size(); i++) {
    const Target& t = p.targets[i];
    if (t.game_id.empty() || !valid_sha256(t.rom_sha256))
      return fail(lines.targets[i], "invalid target " + shown(t.game_id));
  }
  Seen options, resources, patches, variants;
  // Maps each feature id to its position in p.features, so it holds only as long as that vector
  // keeps its order.
  p.feature_index.clear();
  p.feature_index.reserve(p.features.size());
  for (size_t i = 0; i < p.features.size(); i++) {
    const Feature& f = p.features[i];
    // The insertion stands last, so only a feature with a valid id and a name enters the index;
    // emplace reports false when the id is already there.
    if (!valid_id(f.id) || f.name.empty() || !p.feature_index.emplace(f.id, i).second)
      return fail(lines.features[i], "invalid or duplicate feature " + shown(f.id));
  }
  auto known_feature = [&](const std::string& id) { return p.feature_index.count(id) != 0; };
  for (size_t i = 0; i < p.options.size(); i++) {
    const Option& o = p.options[i];
    const size_t line = lines.options[i];
    const std::string name = shown(o.id) + " of feature " + shown(o.feature);
    auto owner = p.feature_index.find(o.feature);
    if (owner == p.feature_index.end() || !valid_id(o.id) || o.label.empty() || options.again(o.feature, o.id))
      return fail(line, "invalid option " + name);
    // Reached only once the owner is known and the option is no duplicate, so a refused row is not
    // counted.
    p.features[owner->second].option_count++;
    std::string message;
    if (!validate_option_value(o, o.default_value, &message)) return fail(line, message);
    if (o.type == kOptionChoice) {
      bool ok = !o.choices.empty();
      for (const Choice& c : o.choices) ok = ok && !c.value.empty() && !c.label.empty();
      if (!ok) return fail(line, "choice option " + name + " has no valid choices");
    }
  }
  for (size_t i = 0; i < p.resources.size(); i++) {
    Resource& r = p.resources[i];
    const size_t line = lines.resources[i];
    const std::string name = shown(r.id) + " of feature " + shown(r.feature);
    if ((!r.shared_key.empty() && !valid_id(r.shared_key)) ||
        (!r.normalized_sha256.empty() && !valid_sha256(r.normalized_sha256)))
      return fail(line, "resource " + name + " has an invalid shared resource key or sha256");
    if (!known_feature(r.feature) || !valid_id(r.id) || r.label.empty() || resources.again(r.feature, r.id))
      return fail(line, "invalid resource " + name);
    if (!r.normalized_sha1.empty() && !valid_sha1(r.normalized_sha1))
      return fail(line, "resource " + name + " has an invalid sha1");
    if (!r.sha256.empty() && !valid_sha256(r.sha256)) return fail(line, "resource " + name + " has an invalid sha256");
    if (r.format == "n64") {
      // This must run before the general defaults below, which fill only what is still empty; the
      // other way round "*" would take the place of these patterns. Patterns given by the manifest
      // are kept in both cases.
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!resource_is_directory(r)) {
      if (r.file_patterns.empty()) r.file_patterns = "*";
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }
  for (size_t i = 0; i < p.patches.size(); i++) {
    const PatchRow& r = p.patches[i];
    const size_t line = lines.patches[i];
    const std::string name = shown(r.id) + " of feature " + shown(r.feature);
    // The file must be a relative name without a colon. ".." is refused anywhere in it, so even
    // "a..b" fails. The test for empty has to come before r.file[0] is looked at.
    if (!known_feature(r.feature) || !valid_id(r.id) || r.file.empty() || r.file.find("..") != std::string::npos ||
        r.file[0] == '/' || r.file[0] == '\\' || r.file.find(':') != std::string::npos ||
        patches.again(r.feature, r.id))
      return fail(line, "invalid patch " + name);
    if (!r.target_sha256.empty() && !valid_sha256(r.target_sha256))
      return fail(line, "patch " + name + " has an invalid target_sha256");
  }
  for (size_t i = 0; i < p.variants.size(); i++) {
    VariantRow& r = p.variants[i];
    const size_t line = lines.variants[i];
    // Variants are keyed by id alone, so an id must be unique in the whole package, whereas
    // options, resources and patches need to be unique only within their feature.
    if (!known_feature(r.feature) || !valid_id(r.id) || r.module.empty() || variants.again(r.id))
      return fail(line, "invalid or duplicate variant " + shown(r.id));
    // An absent name or namespace falls back to the id, which has just passed valid_id, so the
    // namespace test below can fail only for a value the manifest gave.
    if (r.display_name.empty()) r.display_name = r.id;
    if (r.save_namespace.empty()) r.save_namespace = r.id;
    // The namespace names a save folder: only an identifier may.
    if (!valid_id(r.save_namespace)) return fail(line, "variant " + shown(r.id) + " has an invalid save_namespace");
    // Both references are optional. When given, they must name a row of the variant's own feature;
    // the same id under another feature does not count.
    if (!r.source_rom.empty() && !resources.has(r.feature, r.source_rom))
      return fail(line, "variant " + shown(r.id) + " names a source_rom that is not an external_rom of its feature");
    if (!r.patch.empty() && !patches.has(r.feature, r.patch))
      return fail(line, "variant " + shown(r.id) + " names a patch that is not declared by its feature");
  }
  // This is a notice only: it is printed once every rule has passed, and the package is still
  // accepted.
  if (!p.patches.empty())
    std::fprintf(stderr,
                 "zovororovu: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
                 "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
                 p.id.c_str());
  return true;
}

}  // namespace

// A quoted value is unwrapped and trimmed, so " 0x8000 " in quotes and a bare 0x8000 both give
// 32768. A bare value must arrive trimmed.
bool parse_number_value(const std::string& value, uint32_t* out) {
  std::string inner;
  if (parse_text_value(value, &inner)) return parse_number_text(trim(inner), out);
  return parse_number_text(value, out);
}

// Expects a package without rows: new rows are appended while the line lists start empty, so rows
// already there would shift every line lookup in check. Lines are read one at a time, each going
// to open or field, and check runs only if all of them passed.
bool read_manifest_text(const std::string& text, Package* package, std::string* error) {
  // The reader and check write their message without testing for null; this local gives them a
  // target even when the caller passes no error.
  std::string message;
  Reader reader{*package};
  size_t start = 0;
  // A byte-order mark is no part of the first field's name.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  size_t number = 0;
  bool ok = true;
  // A last line without a newline sets start to size + 1 and ends the loop. A text that ends in a
  // newline gives one more, empty line, which is skipped.
  while (ok && start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(strip_comment(text.substr(start, end - start)));
    start = end + 1;
    // Blank and comment lines are counted too, so the numbers in messages match the file.
    reader.line = ++number;
    if (line.empty()) continue;
    // The length test keeps the two bracket pairs from overlapping and size - 4 from wrapping. A
    // header in single brackets does not match here and is refused below for lack of an '='.
    if (line.size() > 3 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
      // The finished plugin must be folded before open runs, because a following [[plugin]] would
      // overwrite plugin_line and blame the wrong line.
      if (reader.section == Section::kPlugin && !reader.fold_plugin(&message)) {
        ok = false;
        break;
      }
      ok = reader.open(trim(line.substr(2, line.size() - 4)), &message);
      continue;
    }
    // Only the first '=' separates key from value, so a quoted pair such as "0x10=1" arrives
    // whole.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      message = "invalid manifest line " + std::to_string(number);
      ok = false;
      break;
    }
    const std::string key = trim(line.substr(0, eq));
    if (!reader.field(key, trim(line.substr(eq + 1)))) {
      message = reader.why.empty()
                    ? "invalid or unsupported manifest field " + shown(key) + " on line " + std::to_string(number)
                    : "manifest line " + std::to_string(number) + ": " + reader.why;
      ok = false;
    }
  }
  // The last section has no header after it to trigger the fold.
  if (ok && reader.section == Section::kPlugin) ok = reader.fold_plugin(&message);
  if (ok) ok = check(*package, reader.lines, &message);
  if (!ok && error) *error = message;
  return ok;
}

bool read_manifest(const fs::path& path, Package* package, std::string* error) {
  return read_manifest(path, path.string(), package, error);
}

bool read_manifest(const fs::path& path, const std::string& shown, Package* package, std::string* error) {
  // Manifests are small; a larger file is not one.
  constexpr size_t kMaxManifestBytes = size_t(1) << 20;
  size_t length = 0;
  // The buffer belongs to this function and is freed as soon as the text is copied. The copy uses
  // the length, so a zero byte does not cut it short.
  uint8_t* bytes = ReadWholeFile(path.c_str(), &length, kMaxManifestBytes);
  if (!bytes) {
    // errno is looked at straight after the failed read, before another call can change it. The
    // name appears only in these two messages; errors from the text itself carry just the line.
    if (error) *error = (errno == EFBIG ? "manifest is larger than 1 MiB: " : "cannot open manifest: ") + shown;
    return false;
  }
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  std::free(bytes);
  return read_manifest_text(text, package, error);
}

}  // namespace ZOVORorovu
