// The menu's six settings files under Configs/: five JSON-shaped files (video,
// per-room pillarbox, CRT, bloom, dialog theme) and zeph_debug.cfg (cheats,
// fixes, keep-song). Each is rewritten whole through a temporary file on
// every change and read once at start; a missing file is created from the
// values in force, an existing one that cannot be read is left alone. With
// a configuration file named on the command line they sit beside it, so
// that the working folder is left alone.
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regular_file.h"
#include "host/host_paths.h"
#include "game/slide_menu_ui.h"
#include "game/zeph_effects.h"
#include "game/zeph_host.h"
#include "common/util.h"

namespace {

// Moves menu settings between g_zeph_menu and small text files. Each save formats fields as
// JSON-shaped text, one pair per line, and hands it to write_file; each load reads a bounded file,
// splits it into lines and lets a parser store the accepted values straight into g_zeph_menu. Five
// files get their path from path_of, which caches its choice, while the debug file stays in
// settings_dir(). Parsers touch only the fields they find, so g_zeph_menu must hold its start
// values before a load. Values that fail a range check are dropped, leaving what was there.
enum FileId { kVideo, kMap, kCrt, kBloom, kDialog, kFileCount };
const char* const kFileNames[kFileCount] = {"video_config.json", "map_pillarbox.json", "crt_config.json",
                                            "bloom_config.json", "dialog_config.json"};
// Longest line the parsers see, without its line ending; each_line sizes its buffer from it.
constexpr size_t kMaxLine = 255;
// 1 MiB: a file of exactly this size is still read, one byte more makes it kUnreadable.
constexpr size_t kMaxFile = size_t(1) << 20;

// path_of hands out pointers into these buffers, so they stay usable after it returns.
char s_paths[kFileCount][512];
bool s_path_resolved[kFileCount];
// Tells a base path that was set from none set; s_base_override alone could not, as it is empty in
// both cases when an empty one is given.
bool s_base_overridden = false;
std::string s_base_override;
std::string s_dir;  // "Configs", or the folder of the named configuration file

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The folder is asked for once and kept; an empty s_dir means it has not been asked for yet.
const std::string& settings_dir() {
  if (s_dir.empty()) {
    char dir[512];
    ZephHostSettingsFolder(dir, sizeof dir);
    s_dir = dir;
  }
  return s_dir;
}

// Does not go through path_of, so this file is never looked for under the base folder. The string
// is a temporary: callers use its c_str() within the same full expression.
std::string debug_path() { return settings_dir() + "/zeph_debug.cfg"; }

// "Configs/<name>" when it is there, else the same under the executable's
// folder, else the relative path again; decided once per file.
const char* path_of(FileId id) {
  if (s_path_resolved[id]) return s_paths[id];
  // Marked before the work is done, which holds because the relative path is stored first and
  // every way out below leaves a complete path.
  s_path_resolved[id] = true;
  char relative[512];
  std::snprintf(relative, sizeof relative, "%s/%s", settings_dir().c_str(), kFileNames[id]);
  std::snprintf(s_paths[id], sizeof s_paths[id], "%s", relative);
  // The base folder is a fallback for the default "Configs" only; a folder that came with a named
  // configuration file is used whether or not the file exists yet.
  if (exists(relative) || settings_dir() != "Configs") return s_paths[id];
  std::string base;
  if (s_base_overridden) {
    base = s_base_override;
  } else {
    char b[1024];
    if (zovororovu_player_dir_path("", b, sizeof b)) base = b;
  }
  if (!base.empty()) {
    // The base must end in its separator, as none is added: "/opt/game/" gives
    // "/opt/game/Configs/crt_config.json".
    const int n = std::snprintf(s_paths[id], sizeof s_paths[id], "%sConfigs/%s", base.c_str(), kFileNames[id]);
    // A truncated path would name some other file, so the relative one is put back.
    if (n < 0 || size_t(n) >= sizeof s_paths[id])
      std::snprintf(s_paths[id], sizeof s_paths[id], "%s", relative);
  }
  return s_paths[id];
}

// The whole file, bounded; kMissing only when it is not there at all.
ZephSettingsRead read_file(const char* path, std::string* out) {
  FILE* f = FopenRegularFile(path);
  // errno has to be looked at before any other call can change it. Only ENOENT counts as missing,
  // because a missing file may be created by the caller while an unreadable one must not be
  // replaced.
  if (!f) return errno == ENOENT ? ZephSettingsRead::kMissing : ZephSettingsRead::kUnreadable;
  out->clear();
  char buf[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Checked before appending, so the text never grows past kMaxFile.
    if (out->size() + n > kMaxFile) {
      ok = false;
      break;
    }
    out->append(buf, n);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and must
  // be asked before fclose.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok ? ZephSettingsRead::kRead : ZephSettingsRead::kUnreadable;
}

void write_file(const char* path, const std::string& text) {
  mkdir(settings_dir().c_str(), 0777);
  WriteFileAtomic(path, text.data(), text.size());
}

// Calls fn(line, length) for every line of at most 255 characters; longer
// lines are skipped whole.
template <class Fn>
void each_line(const char* text, size_t length, Fn fn) {
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t n = end - at;
    // Drops the carriage return of a CRLF ending before the length is tested, so 255 characters
    // plus "\r\n" still pass. The test of n keeps an empty line from reading the character before
    // it.
    if (n && text[at + n - 1] == '\r') --n;
    if (n <= kMaxLine) {
      // A private, terminated copy: the source text is const and has no terminator per line, and
      // key_value writes into the line.
      char line[kMaxLine + 1];
      std::memcpy(line, text + at, n);
      line[n] = 0;
      fn(line);
    }
    // Steps over the newline. When the last line has none, end equals length, at becomes length +
    // 1 and the loop ends.
    at = end + 1;
  }
}

// A JSON-shaped line: the key between the first two quotes and the number
// after the first colon that follows (blanks allowed, trailing text ignored,
// no number reads 0). False when the line has no such key or colon.
bool key_value(char* line, const char** key, long* value) {
  // For the line "  \"ws_mode\": 1," the key becomes ws_mode and the value 1. The closing quote is
  // overwritten with a terminator, so the key points into the caller's buffer and lasts only as
  // long as that line. A second pair on the same line is not seen.
  char* q1 = std::strchr(line, '"');
  if (!q1) return false;
  char* q2 = std::strchr(q1 + 1, '"');
  if (!q2) return false;
  char* colon = std::strchr(q2 + 1, ':');
  if (!colon) return false;
  *q2 = 0;
  *key = q1 + 1;
  *value = std::strtol(colon + 1, nullptr, 10);
  return true;
}

template <class Apply>
void parse_json(const char* text, size_t length, Apply apply) {
  // Lines without a key and colon, such as the lone braces, are passed over silently.
  each_line(text, length, [&](char* line) {
    const char* key = nullptr;
    long value = 0;
    if (key_value(line, &key, &value)) apply(key, value);
  });
}

// Takes the long as parsed, so the check comes before any narrowing: 256 is refused here, where a
// cast to uint8_t would have turned it into 0.
bool in_range(long v, long lo, long hi) { return v >= lo && v <= hi; }

// Puts each pair on its own line because the parsers take one pair per line.
std::string json(std::initializer_list<std::pair<const char*, int>> pairs) {
  std::string out = "{\n";
  size_t i = 0;
  for (const auto& [key, value] : pairs) {
    char line[96];
    // i is raised before the comparison, so the last pair gets no comma: with two pairs the tests
    // are 1 < 2, then 2 < 2.
    std::snprintf(line, sizeof line, "  \"%s\": %d%s\n", key, value, ++i < pairs.size() ? "," : "");
    out += line;
  }
  return out + "}\n";
}

template <class Parse>
ZephSettingsRead load(const char* path, Parse parse) {
  std::string text;
  const ZephSettingsRead r = read_file(path, &text);
  // Text from a failed or oversized read may be partial, so it is never parsed and the settings
  // stay as they are.
  if (r == ZephSettingsRead::kRead) parse(text.data(), text.size());
  return r;
}

}  // namespace

void ZephSettingsSetBasePath(const char* base) {
  // Null goes back to the host's own folder. Paths that path_of has already decided do not change
  // until ZephSettingsResetForTest.
  s_base_overridden = base != nullptr;
  s_base_override = base ? base : "";
}

void ZephSettingsResetForTest() {
  // Makes the next use decide folder and paths afresh; a base path set earlier is kept.
  for (bool& r : s_path_resolved) r = false;
  s_dir.clear();
}

// ------------------------------------------------------------------ writers

void ZephSaveVideoConfig() {
  const ZephMenuState& m = g_zeph_menu;
  // pillarbox_edit_mode is written as a constant 0, and ZephParseVideoConfig has no case for it,
  // so it is ignored on reading.
  write_file(path_of(kVideo), json({{"ws_mode", m.ws_mode},
                                    {"hud_mode", m.hud_mode},
                                    {"pillarbox", m.pillarbox},
                                    {"lock_60fps", m.lock_60fps},
                                    {"interpolate_sprites", m.interpolate_sprites},
                                    {"enhanced_ring_menu", m.enhanced_ring_menu},
                                    {"original_mode", m.original_mode},
                                    {"menu_full_font", m.menu_full_font},
                                    {"eliminate_lag_frames", m.eliminate_lag_frames},
                                    {"pillarbox_edit_mode", 0}}));
}

void ZephSaveMapPillarboxConfig() {
  std::string out = "{\n";
  for (int room = 0; room < 256; ++room) {
    char line[32];
    // The key is the plain decimal room number, the form ZephParseMapPillarboxConfig accepts; room
    // 255 closes the list without a comma.
    std::snprintf(line, sizeof line, "  \"%d\": %d%s\n", room, g_zeph_menu.map_pillarbox[room], room < 255 ? "," : "");
    out += line;
  }
  write_file(path_of(kMap), out + "}\n");
}

void ZephSaveCrtConfig() {
  const ZephMenuState& m = g_zeph_menu;
  // preset must stay first: the parser applies it when it reaches its line, and the individual
  // values after it then have the last word.
  write_file(path_of(kCrt), json({{"preset", m.crt_preset},
                                  {"density", m.crt_density},
                                  {"opacity", m.crt_opacity},
                                  {"thickness", m.crt_thickness},
                                  {"mask", m.crt_mask},
                                  {"bloom", m.crt_bloom},
                                  {"vignette", m.crt_vignette}}));
}

void ZephSaveBloomConfig() {
  const ZephMenuState& m = g_zeph_menu;
  // preset leads here for the same reason as in the CRT file.
  write_file(path_of(kBloom), json({{"preset", m.bloom_preset},
                                    {"intensity", m.bloom_intensity},
                                    {"threshold", m.bloom_threshold},
                                    {"radius", m.bloom_radius},
                                    {"blend", m.bloom_blend},
                                    {"tint", m.bloom_tint}}));
}

void ZephSaveDialogConfig() { write_file(path_of(kDialog), json({{"theme", g_zeph_menu.dialog_theme}})); }

void ZephSaveDebugConfig() {
  const ZephMenuState& m = g_zeph_menu;
  // Every key here must also be in the flags table of ZephParseDebugConfig, or the setting is
  // saved but not restored.
  write_file(debug_path().c_str(), json({{"inf_hp", m.inf_hp},
                               {"inf_stamina", m.inf_stamina},
                               {"one_hit_ko", m.one_hit_ko},
                               {"walk_walls", m.walk_walls},
                               {"exp_2x", m.exp_2x},
                               {"fix_silver_sheath", m.fix_silver_sheath},
                               {"fix_atlas_underflow", m.fix_atlas_underflow},
                               {"fix_dog_leveling", m.fix_dog_leveling},
                               {"fix_softlocks", m.fix_softlocks},
                               {"jukebox_keep_song", m.jukebox_keep_song}}));
}

// ------------------------------------------------------------------ parsers

void ZephParseVideoConfig(const char* text, size_t length) {
  ZephMenuState& m = g_zeph_menu;
  parse_json(text, length, [&](const char* key, long v) {
    // For the on/off keys any number but 0 means on. A word such as true has no digits, reads as 0
    // and turns the setting off.
    const bool on = v != 0;
    if (!std::strcmp(key, "ws_mode")) {
      if (in_range(v, 0, 2)) m.ws_mode = int(v);
    } else if (!std::strcmp(key, "hud_mode")) {
      if (in_range(v, 0, 1)) m.hud_mode = int(v);
    } else if (!std::strcmp(key, "pillarbox")) {
      m.pillarbox = on;
    } else if (!std::strcmp(key, "lock_60fps")) {
      m.lock_60fps = on;
    } else if (!std::strcmp(key, "interpolate_sprites")) {
      m.interpolate_sprites = on;
    } else if (!std::strcmp(key, "enhanced_ring_menu")) {
      m.enhanced_ring_menu = on;
    } else if (!std::strcmp(key, "original_mode")) {
      m.original_mode = on;
    } else if (!std::strcmp(key, "menu_full_font")) {
      m.menu_full_font = on;
    } else if (!std::strcmp(key, "eliminate_lag_frames")) {
      m.eliminate_lag_frames = on;
    }
  });
}

void ZephParseMapPillarboxConfig(const char* text, size_t length) {
  parse_json(text, length, [&](const char* key, long v) {
    // The key must be a room number and nothing else.
    if (!*key || std::strlen(key) > 3) return;
    int room = 0;
    for (const char* k = key; *k; ++k) {
      if (*k < '0' || *k > '9') return;
      // Builds the number digit by digit: "137" gives 1, 13, 137. The three-character limit keeps
      // it at 999 or less, so it cannot overflow; "007" is room 7 and "256" is refused below.
      room = room * 10 + (*k - '0');
    }
    if (room > 255 || !in_range(v, 0, 9)) return;
    g_zeph_menu.map_pillarbox[room] = uint8_t(v);
  });
}

void ZephParseCrtConfig(const char* text, size_t length) {
  ZephMenuState& m = g_zeph_menu;
  // One numeric setting: its key, where it is stored and the highest value accepted, the lowest
  // being 0.
  struct Field {
    const char* key;
    int* value;
    long max;
  };
  const Field fields[6] = {{"density", &m.crt_density, 4}, {"opacity", &m.crt_opacity, 6},
                           {"thickness", &m.crt_thickness, 1}, {"mask", &m.crt_mask, 3},
                           {"bloom", &m.crt_bloom, 3},     {"vignette", &m.crt_vignette, 2}};
  parse_json(text, length, [&](const char* key, long v) {
    if (!std::strcmp(key, "preset")) {
      // Runs in the middle of parsing, so a preset line placed after individual values would be
      // applied over them.
      if (in_range(v, 0, 10)) ZephApplyCrtPreset(unsigned(v));
      return;
    }
    // A density of 4 is stored, while 5 matches the key but fails the range and leaves the current
    // density.
    for (const Field& f : fields)
      if (!std::strcmp(key, f.key) && in_range(v, 0, f.max)) *f.value = int(v);
  });
}

void ZephParseBloomConfig(const char* text, size_t length) {
  ZephMenuState& m = g_zeph_menu;
  struct Field {
    const char* key;
    int* value;
    long max;
  };
  const Field fields[5] = {{"intensity", &m.bloom_intensity, 6}, {"threshold", &m.bloom_threshold, 3},
                           {"radius", &m.bloom_radius, 3},       {"blend", &m.bloom_blend, 2},
                           {"tint", &m.bloom_tint, 3}};
  parse_json(text, length, [&](const char* key, long v) {
    if (!std::strcmp(key, "preset")) {
      // Order matters as in ZephParseCrtConfig: lines below the preset are stored after it.
      if (in_range(v, 0, 8)) ZephApplyBloomPreset(unsigned(v));
      return;
    }
    for (const Field& f : fields)
      if (!std::strcmp(key, f.key) && in_range(v, 0, f.max)) *f.value = int(v);
  });
}

void ZephParseDialogConfig(const char* text, size_t length) {
  parse_json(text, length, [&](const char* key, long v) {
    // If the key appears twice, the last accepted value stands.
    if (!std::strcmp(key, "theme") && in_range(v, 0, 8)) g_zeph_menu.dialog_theme = int(v);
  });
}

void ZephParseDebugConfig(const char* text, size_t length) {
  ZephMenuState& m = g_zeph_menu;
  // Binds a key to its byte in g_zeph_menu, which receives 0 or 1.
  struct Flag {
    const char* key;
    uint8_t* value;
  };
  const Flag flags[10] = {{"inf_hp", &m.inf_hp},
                          {"inf_stamina", &m.inf_stamina},
                          {"one_hit_ko", &m.one_hit_ko},
                          {"walk_walls", &m.walk_walls},
                          {"exp_2x", &m.exp_2x},
                          {"fix_silver_sheath", &m.fix_silver_sheath},
                          {"fix_atlas_underflow", &m.fix_atlas_underflow},
                          {"fix_dog_leveling", &m.fix_dog_leveling},
                          {"fix_softlocks", &m.fix_softlocks},
                          {"jukebox_keep_song", &m.jukebox_keep_song}};
  // Uses its own line rule instead of key_value: a flag changes only when a number really follows,
  // so "inf_hp": true leaves it alone rather than clearing it.
  each_line(text, length, [&](char* line) {
    // Blanks, "key", a colon, blanks and a decimal number (optionally signed).
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // The key must open the line; the brace lines stop here.
    if (*p != '"') return;
    for (const Flag& f : flags) {
      const size_t n = std::strlen(f.key);
      // The order of the tests keeps the reads inside the line: p[1 + n] is looked at only after n
      // characters matched, and p[2 + n] only after a quote. The quote test also refuses longer
      // keys that merely begin with this one, and the colon must follow it directly.
      if (std::strncmp(p + 1, f.key, n) != 0 || p[1 + n] != '"' || p[2 + n] != ':') continue;
      const char* q = p + 3 + n;
      while (*q == ' ' || *q == '\t') ++q;
      // Looks past one sign so that a digit is required right after it; "-1" counts as on, a lone
      // "-" is no number.
      const char* digits = (*q == '-' || *q == '+') ? q + 1 : q;
      if (*digits < '0' || *digits > '9') continue;
      *f.value = std::strtol(q, nullptr, 10) != 0;
      return;
    }
  });
}

// ------------------------------------------------------------------ readers

ZephSettingsRead ZephLoadVideoConfig() { return load(path_of(kVideo), ZephParseVideoConfig); }
// Like its neighbours, only reports what happened; on kMissing nothing is written here.
ZephSettingsRead ZephLoadMapPillarboxConfig() { return load(path_of(kMap), ZephParseMapPillarboxConfig); }
ZephSettingsRead ZephLoadCrtConfig() { return load(path_of(kCrt), ZephParseCrtConfig); }
ZephSettingsRead ZephLoadBloomConfig() { return load(path_of(kBloom), ZephParseBloomConfig); }
ZephSettingsRead ZephLoadDialogConfig() { return load(path_of(kDialog), ZephParseDialogConfig); }

void ZephLoadDebugConfig() {
  // Creates the file from the current g_zeph_menu values on kMissing only; on kUnreadable the
  // existing file is not overwritten.
  if (load(debug_path().c_str(), ZephParseDebugConfig) == ZephSettingsRead::kMissing) ZephSaveDebugConfig();
}
