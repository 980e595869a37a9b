#include "launcher/launcher_settings.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_lines.h"
#include "common/util.h"
#include "host/halvard_config.h"
#include "launcher/launcher_ini_kv.h"

namespace {

enum class Type { Integer, Boolean, Text, OutputMethod, VSync, Aspect };

using Gate = int32_t VantraLauncherCGameInfo::*;

// For text rows, max is the longest text both readers take (0: the field's
// size less one); a longer one is refused whole rather than cut.
struct Row {
  const char* section;
  const char* key;
  size_t offset;
  size_t size;
  Gate gate;  // null: always
  Type type;
  int min, max;
};

#define FIELD(f) offsetof(VantraLauncherCSettings, f), sizeof(VantraLauncherCSettings::f)
#define ELEM(f, i) \
  offsetof(VantraLauncherCSettings, f) + (i) * sizeof(VantraLauncherCSettings::f[0]), \
      sizeof(VantraLauncherCSettings::f[0])

// The dead zone is not here: [GamepadMap] GamepadDeadzone (axis units) is
// the one dead zone of every pad, which the host reads and writes.
const Row kSettings[24] = {
    // The scales the game opens its window at (0 stands for its default).
    {"Graphics", "WindowScale", FIELD(WindowScale), nullptr, Type::Integer, 1, 10},
    {"Graphics", "Fullscreen", FIELD(Fullscreen), nullptr, Type::Integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(IgnoreAspectRatio), nullptr, Type::Boolean, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(LinearFiltering), nullptr, Type::Boolean, 0, 1},
    {"Graphics", "OutputMethod", FIELD(OutputMethod), nullptr, Type::OutputMethod, 0, 2},
    {"Graphics", "Shader", FIELD(Shader), &VantraLauncherCGameInfo::offers_shader, Type::Text, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(DisplayAspect),
     &VantraLauncherCGameInfo::offers_display_aspect, Type::Aspect, 0, 2},
    {"Graphics", "FrameBlend", FIELD(FrameBlend), &VantraLauncherCGameInfo::offers_frame_blend,
     Type::Boolean, 0, 1},
    {"Graphics", "VSync", FIELD(VSync), &VantraLauncherCGameInfo::offers_vsync, Type::VSync, 1, 3},
    {"Graphics", "Renderer", FIELD(Renderer), &VantraLauncherCGameInfo::offers_renderer,
     Type::Text, 0, 31},
    {"Sound", "EnableAudio", FIELD(EnableAudio), nullptr, Type::Boolean, 0, 1},
    {"Sound", "AudioFreq", FIELD(AudioFreq), nullptr, Type::Integer, 11025, 48000},
    {"Sound", "Volume", FIELD(Volume), nullptr, Type::Integer, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(Msu1Enabled), &VantraLauncherCGameInfo::offers_msu1,
     Type::Boolean, 0, 1},
    {"Sound", "Msu1Dir", FIELD(Msu1Dir), &VantraLauncherCGameInfo::offers_msu1, Type::Text, 0, 0},
    {"General", "SkipLauncher", FIELD(SkipLauncher), nullptr, Type::Boolean, 0, 1},
    {"General", "RunAhead", FIELD(RunAhead), &VantraLauncherCGameInfo::offers_run_ahead,
     Type::Integer, 0, 4},
    {"Rewind", "Enabled", FIELD(RewindEnabled), &VantraLauncherCGameInfo::offers_rewind,
     Type::Boolean, 0, 1},
    {"Rewind", "Depth", FIELD(RewindDepth), &VantraLauncherCGameInfo::offers_rewind, Type::Integer,
     1, 600},
    {"Rewind", "Interval", FIELD(RewindInterval), &VantraLauncherCGameInfo::offers_rewind,
     Type::Integer, 1, 60},
    {"Controller", "SourceP1", ELEM(Source, 0), nullptr, Type::Integer, 0, 2},
    {"Controller", "SourceP2", ELEM(Source, 1), nullptr, Type::Integer, 0, 2},
    {"Controller", "GuidP1", ELEM(Guid, 0), nullptr, Type::Text, 0, 0},
    {"Controller", "GuidP2", ELEM(Guid, 1), nullptr, Type::Text, 0, 0},
};

#undef FIELD
#undef ELEM

bool gate_open(const Row& row, const VantraLauncherCGameInfo* gi) {
  return !row.gate || (gi->*row.gate) != 0;
}

int32_t* int_field(VantraLauncherCSettings* s, const Row& row) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + row.offset);
}
const int32_t* int_field(const VantraLauncherCSettings* s, const Row& row) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + row.offset);
}
char* text_field(VantraLauncherCSettings* s, const Row& row) {
  return reinterpret_cast<char*>(s) + row.offset;
}
const char* text_field(const VantraLauncherCSettings* s, const Row& row) {
  return reinterpret_cast<const char*>(s) + row.offset;
}

size_t text_limit(const Row& row) { return row.max > 0 ? size_t(row.max) : row.size - 1; }

const char* config_path_of(const VantraLauncherCGameInfo* gi) {
  return (gi->config_path && gi->config_path[0]) ? gi->config_path : "config.ini";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The whole text as a decimal number, without overflow.
bool parse_int(const std::string& text, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
  if (is_space(text[0])) return false;
  *out = v;
  return true;
}

bool eq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Switches are read with the host's words (true/yes/on/1, false/no/off/0).
bool parse_switch(const std::string& v, bool* on) { return ParseBool(v.c_str(), on) != 0; }

bool parse_value(const Row& row, const std::string& v, int32_t* out) {
  long n = 0;
  bool on = false;
  switch (row.type) {
    case Type::Integer:
      if (!parse_int(v, &n) || n < row.min || n > row.max) return false;
      *out = static_cast<int32_t>(n);
      return true;
    case Type::Boolean:
      if (parse_switch(v, &on)) return *out = on ? 1 : 0, true;
      if (!parse_int(v, &n) || n < 0 || n > 1) return false;
      *out = static_cast<int32_t>(n);
      return true;
    case Type::OutputMethod:
      if (eq(v, "SDL")) return *out = 0, true;
      if (eq(v, "SDL-Software")) return *out = 1, true;
      if (eq(v, "OpenGL")) return *out = 2, true;
      return false;
    case Type::VSync:
      // The host's set: "adaptive" or "2" is adaptive, else a switch word.
      if (eq(v, "adaptive") || v == "2") return *out = 3, true;
      if (parse_switch(v, &on)) return *out = on ? 1 : 2, true;
      return false;
    case Type::Aspect:
      if (v == "4:3" || eq(v, "CRT") || v == "0") return *out = 0, true;
      if (v == "8:7" || eq(v, "SquarePixels") || v == "1") return *out = 1, true;
      if (v == "1:1" || eq(v, "SquareFrame") || v == "2") return *out = 2, true;
      return false;
    case Type::Text:
      break;
  }
  return false;
}

std::string format_value(const Row& row, int32_t v) {
  switch (row.type) {
    case Type::OutputMethod: {
      static const char* const kNames[] = {"SDL", "SDL-Software", "OpenGL"};
      return kNames[v];
    }
    case Type::VSync:
      return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
    case Type::Aspect: {
      static const char* const kNames[] = {"4:3", "8:7", "1:1"};
      return kNames[v];
    }
    default:
      return std::to_string(v);
  }
}

// The value the game takes for a row from its own reader, in the launcher's
// form; false when the game refuses it or does not read the key.
bool game_value(const Row& row, const std::string& value, int32_t* out) {
  HostConfig c{};
  if (!ConfigReadValue(row.section, row.key, value.c_str(), &c)) return false;
  const std::string key = row.key;
  auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
  if (is("WindowScale")) *out = c.window_scale;
  else if (is("Fullscreen")) *out = c.fullscreen;
  else if (is("IgnoreAspectRatio")) *out = c.ignore_aspect_ratio;
  else if (is("LinearFiltering")) *out = c.linear_filtering;
  else if (is("OutputMethod")) *out = c.output_method;
  else if (is("DisplayAspect")) *out = c.display_aspect;
  else if (is("FrameBlend")) *out = c.frame_blend;
  else if (is("VSync")) *out = c.vsync == 0 ? 2 : c.vsync == 2 ? 3 : 1;
  else if (is("EnableAudio")) *out = c.enable_audio;
  else if (is("AudioFreq")) *out = c.audio_freq;
  else if (is("Volume")) *out = c.volume;
  else if (is("SkipLauncher")) *out = c.skip_launcher;
  else if (is("RunAhead")) *out = c.run_ahead;
  else if (is("Enabled")) *out = c.rewind_enabled;
  else if (is("Depth")) *out = c.rewind_depth;
  else if (is("Interval")) *out = c.rewind_interval;
  else if (is("SourceP1")) *out = c.input_source[0];
  else if (is("SourceP2")) *out = c.input_source[1];
  else return false;
  return true;
}

// The row a key line set, or -1 when it set none. Values are read by the
// game's own reader, so the launcher shows what the game will use; one the
// page cannot show leaves the field as it was.
int apply_key(VantraLauncherCSettings* s, const VantraLauncherCGameInfo* gi, std::string_view section,
              std::string_view key_text, std::string_view value_text) {
  const std::string key(key_text), value(value_text);
  for (const Row& row : kSettings) {
    if (strcasecmp(row.section, std::string(section).c_str()) != 0 || strcasecmp(row.key, key.c_str()) != 0)
      continue;
    if (!gate_open(row, gi)) continue;
    const int index = int(&row - kSettings);
    if (row.type == Type::Text) {
      // A text longer than the host takes is refused whole, never cut.
      if (value.size() > text_limit(row)) return -1;
      std::memcpy(text_field(s, row), value.c_str(), value.size() + 1);
      return index;
    }
    int32_t parsed = 0;
    // The MSU-1 switch is the launcher's own: the game keeps its line.
    const bool own = strcasecmp(row.key, "Msu1Enabled") == 0;
    if (own ? !parse_value(row, value, &parsed) : !game_value(row, value, &parsed)) return -1;
    if (parsed < row.min || parsed > row.max) return -1;
    *int_field(s, row) = parsed;
    return index;
  }
  return -1;
}

constexpr int kRowCount = int(sizeof kSettings / sizeof kSettings[0]);
// The reader's bounds on includes, as the host's.
constexpr int kMaxIncludeDepth = 11;
constexpr int kMaxFiles = 64;

// The file whose line gave each row its value, when not config.ini itself.
std::string s_elsewhere[kRowCount];

struct Walk {
  VantraLauncherCSettings* settings;
  const VantraLauncherCGameInfo* gi;
  std::vector<std::pair<dev_t, ino_t>> open;  // the files being read, to refuse include loops
  int files = 0;
  size_t bytes = 0;  // read through one file's includes, in all
  std::string source[kRowCount];
};

void walk_file(Walk& w, const char* path, const std::string& label, int depth);

// One file's lines: `label` names it for the rows it sets ("" for
// config.ini's own lines); its includes are read where they stand.
void walk_text(Walk& w, const char* text, size_t length, const char* path, const std::string& label, int depth) {
  std::string section;
  bool in_section = false;  // keys before any header or under a broken one are nobody's
  for (const std::string_view line : SettingsSplit(text, length).lines) {
    const SettingsLine c = SettingsClassify(line);
    switch (c.kind) {
      case SettingsLine::kSection:
        section.assign(c.name.substr(0, 63));
        in_section = true;
        break;
      case SettingsLine::kBadSection:
      case SettingsLine::kDamagedSection:
        in_section = false;
        break;
      case SettingsLine::kKey:
        if (in_section) {
          const int row = apply_key(w.settings, w.gi, section, c.name, c.value);
          if (row >= 0) w.source[row] = label;
        }
        break;
      case SettingsLine::kOther: {
        std::string stripped(line.substr(0, line.find('#')));
        stripped = trim(stripped);
        char* rest = SkipPrefix(stripped.data(), "!include ");
        if (!rest || !path) break;
        const char* name = NextPossiblyQuotedString(&rest);
        // Inside the including file's folder only, as the game reads it.
        std::string resolved, why;
        if (depth >= kMaxIncludeDepth || !SettingsIncludePath(path, name, &resolved, &why)) break;
        walk_file(w, resolved.c_str(), resolved, depth + 1);
        break;
      }
      default:
        break;
    }
  }
}

void walk_file(Walk& w, const char* path, const std::string& label, int depth) {
  struct stat st {};
  if (!path || stat(path, &st) != 0 || w.files >= kMaxFiles) return;
  for (const auto& id : w.open)
    if (id.first == st.st_dev && id.second == st.st_ino) return;
  size_t size = 0;
  const size_t left = kMaxSettingsBytesPerRead - w.bytes;
  char* data = reinterpret_cast<char*>(ReadWholeFile(path, &size, left < kMaxSettingsFileBytes ? left : kMaxSettingsFileBytes));
  if (!data) return;
  w.bytes += size;
  w.files++;
  w.open.push_back({st.st_dev, st.st_ino});
  walk_text(w, data, size, path, label, depth);
  w.open.pop_back();
  std::free(data);
}

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

bool has_control(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

}  // namespace

void launcher_settings_load_text(VantraLauncherCSettings* settings,
                                 const VantraLauncherCGameInfo* gi, const char* text,
                                 size_t length) {
  if (!settings || !launcher_settings_supported(gi) || !text) return;
  Walk w{settings, gi, {}, 0, 0, {}};
  walk_text(w, text, length, nullptr, "", 0);
}

void launcher_settings_load(VantraLauncherCSettings* settings, const VantraLauncherCGameInfo* gi) {
  for (std::string& e : s_elsewhere) e.clear();
  if (!launcher_settings_supported(gi)) return;
  // Without a block, only where each value comes from is noted.
  VantraLauncherCSettings scratch{};
  Walk w{settings ? settings : &scratch, gi, {}, 0, 0, {}};
  // As the host reads them: config.ini with its includes where they stand,
  // then the overlay, whose values win.
  walk_file(w, config_path_of(gi), "", 0);
  if (gi->local_config_path && gi->local_config_path[0]) {
    w.open.clear();
    w.files = 0;
    w.bytes = 0;
    walk_file(w, gi->local_config_path, gi->local_config_path, 0);
  }
  for (int i = 0; i < kRowCount; ++i) s_elsewhere[i] = w.source[i];
}

const char* launcher_settings_set_elsewhere(const char* section, const char* key) {
  if (!section || !key) return nullptr;
  for (int i = 0; i < kRowCount; ++i)
    if (!s_elsewhere[i].empty() && strcasecmp(kSettings[i].section, section) == 0 &&
        strcasecmp(kSettings[i].key, key) == 0)
      return s_elsewhere[i].c_str();
  return nullptr;
}

std::string launcher_settings_elsewhere_text(const char* file) {
  std::string text = launcher_i18n_text("Set in");
  text += ' ';
  text += file ? file : "";
  text += launcher_i18n_text(": change it there.");
  return text;
}

const char* launcher_settings_path(const VantraLauncherCGameInfo* gi) {
  return launcher_settings_supported(gi) ? config_path_of(gi) : nullptr;
}

std::vector<LauncherIniKey> launcher_settings_changed_keys(const VantraLauncherCSettings* current,
                                                           const VantraLauncherCSettings* baseline,
                                                           const VantraLauncherCGameInfo* gi) {
  std::vector<LauncherIniKey> keys;
  if (!current || !baseline || !launcher_settings_supported(gi)) return keys;
  for (const Row& row : kSettings) {
    if (!gate_open(row, gi)) continue;
    if (row.type == Type::Text) {
      const char* now = text_field(current, row);
      const char* before = text_field(baseline, row);
      if (!terminated(now, row.size) || !terminated(before, row.size)) continue;
      if (std::strcmp(now, before) == 0) continue;
      // A text that would break the line, start a comment or be refused by
      // the host's reader is not written.
      if (has_control(now) || std::strchr(now, '#') || std::strlen(now) > text_limit(row)) continue;
      keys.push_back({row.section, row.key, now});
      continue;
    }
    const int32_t now = *int_field(current, row);
    if (now == *int_field(baseline, row) || now < row.min || now > row.max) continue;
    keys.push_back({row.section, row.key, format_value(row, now)});
  }
  for (int p = 0; p < 2; ++p) {
    if (current->Source[p] == baseline->Source[p]) continue;
    keys.push_back({"GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                    current->Source[p] == 2 ? "true" : "false"});
  }
  return keys;
}

bool launcher_settings_save(const VantraLauncherCSettings* current,
                            const VantraLauncherCSettings* baseline,
                            const VantraLauncherCGameInfo* gi) {
  if (!current || !baseline || !launcher_settings_supported(gi)) return true;
  const char* path = config_path_of(gi);
  // What the window could not save yet goes with the rest: one lock, one
  // write for the whole save.
  std::vector<LauncherIniKey> keys = launcher_ini_kv_take_queued(path);
  for (LauncherIniKey& k : launcher_settings_changed_keys(current, baseline, gi)) keys.push_back(std::move(k));
  return launcher_ini_kv_write_keys(path, keys);
}

void launcher_settings_revert(VantraLauncherCSettings* current, const VantraLauncherCSettings* saved) {
  if (!current || !saved) return;
  for (const Row& row : kSettings)
    std::memcpy(reinterpret_cast<char*>(current) + row.offset, reinterpret_cast<const char*>(saved) + row.offset,
                row.size);
  // And what the host writes of the block: every seat's source and dead zone.
  std::memcpy(current->Source, saved->Source, sizeof current->Source);
  std::memcpy(current->Deadzone, saved->Deadzone, sizeof current->Deadzone);
}

namespace {

struct Unit {
  size_t offset, size;
  bool launcher_own;
};

#define TEXT(f) {offsetof(VantraLauncherCSettings, f), sizeof(VantraLauncherCSettings::f), false}
#define TEXT_AT(f, i) \
  {offsetof(VantraLauncherCSettings, f) + (i) * sizeof(VantraLauncherCSettings::f[0]), \
   sizeof(VantraLauncherCSettings::f[0]), false}
#define OWN(f) {offsetof(VantraLauncherCSettings, f), sizeof(VantraLauncherCSettings::f), true}

// The fields that are not 32-bit numbers, in block order; everything else
// is compared word by word.
constexpr Unit kUnits[] = {
    TEXT(Msu1Dir),        TEXT(BiosPath),       TEXT_AT(MemcardPath, 0), TEXT_AT(MemcardPath, 1),
    TEXT(AudioDevice),    TEXT(HdPackDir),      TEXT(NetplayName),       OWN(NetplaySession),
    TEXT_AT(Guid, 0),     TEXT_AT(Guid, 1),     TEXT_AT(Guid, 2),        TEXT_AT(Guid, 3),
    TEXT_AT(Guid, 4),     TEXT_AT(Guid, 5),     TEXT_AT(Guid, 6),        TEXT_AT(Guid, 7),
    TEXT(SolarZip),       TEXT(SolarCountry),   TEXT(Shader),            TEXT(RomPatchPath),
    OWN(RomPatchSource),  OWN(RomPatchSha1),    OWN(RomPatchCrc32),      TEXT(Renderer),
    TEXT_AT(TpakRom, 0),  TEXT_AT(TpakRom, 1),  TEXT_AT(TpakRom, 2),     TEXT_AT(TpakRom, 3),
    TEXT_AT(TpakSave, 0), TEXT_AT(TpakSave, 1), TEXT_AT(TpakSave, 2),    TEXT_AT(TpakSave, 3),
};

#undef TEXT
#undef TEXT_AT
#undef OWN

constexpr bool units_in_order() {
  for (size_t i = 1; i < sizeof kUnits / sizeof kUnits[0]; ++i)
    if (kUnits[i].offset < kUnits[i - 1].offset + kUnits[i - 1].size) return false;
  return true;
}
static_assert(units_in_order(), "the text fields must be listed in block order");

}  // namespace

void launcher_settings_hand_back(VantraLauncherCSettings* block, const VantraLauncherCSettings* lent,
                                 const VantraLauncherCSettings* baseline) {
  if (!block || !lent || !baseline) return;
  unsigned char* now = reinterpret_cast<unsigned char*>(block);
  const unsigned char* given = reinterpret_cast<const unsigned char*>(lent);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(baseline);
  size_t offset = 0, next = 0;
  while (offset < sizeof *block) {
    const Unit* text = next < sizeof kUnits / sizeof kUnits[0] ? &kUnits[next] : nullptr;
    size_t size;
    bool own = false;
    if (text && offset == text->offset) {
      size = text->size;
      own = text->launcher_own;
      ++next;
    } else {
      // A word, or the padding up to the next word or text.
      size = 4 - offset % 4;
      if (text && offset + size > text->offset) size = text->offset - offset;
      if (offset + size > sizeof *block) size = sizeof *block - offset;
    }
    if (!own && std::memcmp(now + offset, base + offset, size) == 0) std::memcpy(now + offset, given + offset, size);
    offset += size;
  }
}
