// config.ini writer: writes the values the player changed since the files
// were read, each in the line the reader takes it from (only its value
// changes there), and keeps every other line as it was. A new file gets
// every row.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/halvard_config.h"
#include "host/halvard_config_internal.h"
#include "common/settings_lines.h"
#include "common/util.h"

[[noreturn]] void Die(const char* message);

using halvard_detail::s;

namespace {

struct Row {
  const char* section;
  const char* key;
  std::string value;
  bool written = false;
};

std::vector<Row> BuildRows() {
  static const char* const kRows[][2] = {
      {"Graphics", "Mode7Enabled"},   {"Graphics", "Mode7Scale"},
      {"Graphics", "Mode7Supersample"}, {"Graphics", "WindowScale"},
      {"Graphics", "Fullscreen"},     {"Graphics", "DisplayAspect"},
      {"Graphics", "OutputMethod"},   {"Graphics", "LinearFiltering"},
      {"Graphics", "Shader"},         {"Graphics", "Widescreen"},
      {"Sound", "EnableAudio"},       {"Sound", "AudioFreq"},
      {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"},
      {"General", "SkipLauncher"},    {"GamepadMap", "GamepadDeadzone"},
      {"Netplay", "PlayerName"},      {"Graphics", "FrameBlend"},
      {"Graphics", "VSync"},          {"Graphics", "TripleBuffering"},
      {"Graphics", "Renderer"},       {"General", "RunAhead"},
      {"Sound", "Volume"},            {"Controller", "SourceP1"},
      {"Controller", "SourceP2"},     {"GamepadMap", "EnableGamepad3"},
      {"Controller", "SourceP3"},     {"GamepadMap", "EnableGamepad4"},
      {"Controller", "SourceP4"},     {"GamepadMap", "EnableGamepad5"},
      {"Controller", "SourceP5"},     {"GamepadMap", "EnableGamepad6"},
      {"Controller", "SourceP6"},     {"GamepadMap", "EnableGamepad7"},
      {"Controller", "SourceP7"},     {"GamepadMap", "EnableGamepad8"},
      {"Controller", "SourceP8"},     {"Rewind", "Enabled"},
      {"Rewind", "Depth"},            {"Rewind", "Interval"},
      {"KeyMap", "VolumeUp"},         {"KeyMap", "VolumeDown"},
  };
  static_assert(sizeof(kRows) / sizeof(kRows[0]) == 42);
  std::vector<Row> rows;
  for (const auto& r : kRows) rows.push_back({r[0], r[1], {}, false});
  return rows;
}

Row& FindRow(std::vector<Row>& rows, const char* section, const char* key) {
  for (Row& r : rows)
    if (StringEqualsNoCase(r.section, section) && StringEqualsNoCase(r.key, key)) return r;
  Die("WriteConfigFile: no kvs row for the requested key");
}

__attribute__((format(printf, 4, 5))) void CfgSet(std::vector<Row>& rows, const char* section,
                                                  const char* key, const char* format, ...) {
  Row& r = FindRow(rows, section, key);
  va_list ap, ap2;
  va_start(ap, format);
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  r.value.assign(size_t(n > 0 ? n : 0) + 1, '\0');
  vsnprintf(r.value.data(), r.value.size(), format, ap2);
  va_end(ap2);
  r.value.resize(size_t(n > 0 ? n : 0));
}

void MarkWritten(std::vector<Row>& rows, const char* section, const char* key) {
  FindRow(rows, section, key).written = true;
}

void FillRows(std::vector<Row>& rows) {
  const HostConfig& c = g_config;
  CfgSet(rows, "Graphics", "Mode7Enabled", "%d", c.mode7_enabled);
  CfgSet(rows, "Graphics", "Mode7Scale", "%u", unsigned(c.mode7_scale));
  CfgSet(rows, "Graphics", "Mode7Supersample", "%u", unsigned(c.mode7_supersample));
  CfgSet(rows, "Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  CfgSet(rows, "Graphics", "Fullscreen", "%d", c.fullscreen);
  static const char* const kAspects[3] = {"4:3", "8:7", "1:1"};
  CfgSet(rows, "Graphics", "DisplayAspect", "%s", kAspects[c.display_aspect < 3 ? c.display_aspect : 0]);
  CfgSet(rows, "Graphics", "OutputMethod", "%s",
         c.output_method == kOutputMethodOpenGL        ? "OpenGL"
         : c.output_method == kOutputMethodSdlSoftware ? "SDL-Software"
                                                       : "SDL");
  CfgSet(rows, "Graphics", "LinearFiltering", "%d", c.linear_filtering);
  CfgSet(rows, "Graphics", "Shader", "%s", c.shader ? c.shader : "");
  CfgSet(rows, "Graphics", "Widescreen", "%d", c.widescreen);
  CfgSet(rows, "Sound", "EnableAudio", "%d", c.enable_audio);
  CfgSet(rows, "Sound", "AudioFreq", "%d", c.audio_freq);
  CfgSet(rows, "GamepadMap", "EnableGamepad1", "%s", c.enable_gamepad[0] ? "true" : "false");
  CfgSet(rows, "GamepadMap", "EnableGamepad2", "%s", c.enable_gamepad[1] ? "true" : "false");
  CfgSet(rows, "General", "SkipLauncher", "%d", c.skip_launcher);
  CfgSet(rows, "GamepadMap", "GamepadDeadzone", "%d", c.gamepad_deadzone);
  CfgSet(rows, "Netplay", "PlayerName", "%s", c.player_name);
  CfgSet(rows, "Graphics", "FrameBlend", "%d", c.frame_blend);
  CfgSet(rows, "Graphics", "VSync", "%s", c.vsync == 2 ? "adaptive" : c.vsync == 0 ? "0" : "1");
  CfgSet(rows, "Graphics", "TripleBuffering", "%d", c.triple_buffering);
  CfgSet(rows, "Graphics", "Renderer", "%s", c.renderer[0] ? c.renderer : "auto");
  CfgSet(rows, "General", "RunAhead", "%d", c.run_ahead);
  CfgSet(rows, "Sound", "Volume", "%d", c.volume);
  CfgSet(rows, "Controller", "SourceP1", "%d", c.input_source[0]);
  CfgSet(rows, "Controller", "SourceP2", "%d", c.input_source[1]);
  for (int p = 3; p <= 8; p++) {
    char pad[16], source[16];
    snprintf(pad, sizeof(pad), "EnableGamepad%d", p);
    snprintf(source, sizeof(source), "SourceP%d", p);
    CfgSet(rows, "GamepadMap", pad, "%s", c.enable_gamepad[p - 1] ? "true" : "false");
    CfgSet(rows, "Controller", source, "%d", c.input_source[p - 1]);
    // Seats the game does not have: their lines stay as they are.
    if (p - 1 >= s.pad_seats) {
      MarkWritten(rows, "GamepadMap", pad);
      MarkWritten(rows, "Controller", source);
    }
  }
  CfgSet(rows, "Rewind", "Enabled", "%d", c.rewind_enabled);
  CfgSet(rows, "Rewind", "Depth", "%d", c.rewind_depth);
  CfgSet(rows, "Rewind", "Interval", "%d", c.rewind_interval);
  if (!s.rewind_keys) {
    MarkWritten(rows, "Rewind", "Enabled");
    MarkWritten(rows, "Rewind", "Depth");
    MarkWritten(rows, "Rewind", "Interval");
  }
  // The list as read with the old volume keys replaced, so other keys on
  // the same line are kept; written only to move them.
  CfgSet(rows, "KeyMap", "VolumeUp", "%s", s.volume_up_text.empty() ? "Keypad +" : s.volume_up_text.c_str());
  CfgSet(rows, "KeyMap", "VolumeDown", "%s", s.volume_down_text.empty() ? "Keypad -" : s.volume_down_text.c_str());
  MarkWritten(rows, "KeyMap", "VolumeUp");
  MarkWritten(rows, "KeyMap", "VolumeDown");
}

// The row values as the files gave them (empty until the first parse):
// only a row whose value differs from it is the player's change. The
// migrations are written once, the first time the file is.
std::vector<std::string> s_baseline;
bool s_migrations_written = false;
// Keys already said to be set in another file.
std::set<std::string> s_said_elsewhere;

std::vector<std::string> Values(const std::vector<Row>& rows) {
  std::vector<std::string> v;
  for (const Row& r : rows) v.push_back(r.value);
  return v;
}

bool IsRow(const Row& r, const char* section, const char* key) {
  return StringEqualsNoCase(r.section, section) && StringEqualsNoCase(r.key, key);
}

// Marks every row that is not to be written: unchanged since the files
// were read, unless a migration moves config.ini's own value.
void KeepUnchangedRows(std::vector<Row>& rows) {
  if (s_baseline.size() != rows.size()) return;
  for (size_t i = 0; i < rows.size(); i++) {
    Row& r = rows[i];
    const bool moved = !s_migrations_written &&
                       ((s.keymap_migrated && StringEqualsNoCase(r.section, "KeyMap")) ||
                        (s.deadzone_migrated && IsRow(r, "GamepadMap", "GamepadDeadzone")));
    if (moved) {
      r.written = false;
      continue;
    }
    if (r.value == s_baseline[i]) {
      r.written = true;
    } else if (const char* file = ConfigSetElsewhere(r.section, r.key)) {
      // config.local.ini, or an include after config.ini's own line, wins:
      // a line written into config.ini would only replace the player's own
      // with a value the game never starts with. The change holds for this
      // run; where it belongs is said once.
      r.written = true;
      if (s_said_elsewhere.insert(std::string(r.section) + "/" + r.key).second)
        fprintf(stderr, "Warning: [%s] %s not saved in config.ini. %s\n", r.section, r.key,
                ConfigElsewhereText(file).c_str());
    }
  }
}

}  // namespace

std::vector<std::string> ConfigWriterValues() {
  std::vector<Row> rows = BuildRows();
  FillRows(rows);
  return Values(rows);
}

void ConfigWriterReset() {
  s_baseline.clear();
  s_said_elsewhere.clear();
  s_migrations_written = false;
}

void ConfigNoteWriterBaseline(bool first_file) {
  s_baseline = ConfigWriterValues();
  if (first_file) s_migrations_written = false;
}

void ConfigTakeAsRead(const char* section, const char* key) {
  if (s_baseline.empty()) return;
  std::vector<Row> rows = BuildRows();
  FillRows(rows);
  for (size_t i = 0; i < rows.size(); i++)
    if (IsRow(rows[i], section, key)) s_baseline[i] = rows[i].value;
}

bool WriteConfigFile(const char* path) {
  if (!path) path = "Configs/config.ini";
  std::vector<Row> rows = BuildRows();
  FillRows(rows);
  const std::vector<std::string> now = Values(rows);
  auto unable = [path](int err) {
    fprintf(stderr, "Warning: unable to write config file %s: %s\n", path, FileErrorText(err));
    errno = err;
    return false;
  };

  // Nothing changed since the files were read: nothing to write, and no
  // lock to wait for.
  struct stat st;
  if (!s_baseline.empty() && stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<Row> kept = rows;
    KeepUnchangedRows(kept);
    if (std::all_of(kept.begin(), kept.end(), [](const Row& r) { return r.written; })) return true;
  }
  // Read, change and publish as one step: a key the launcher or another
  // game saved meanwhile stays.
  const SettingsWriteLock lock(path);
  if (!lock.held()) return unable(errno);
  size_t old_length = 0;
  char* old = nullptr;
  const bool exists = stat(path, &st) == 0;
  if (exists) {
    // A file that exists but cannot be read is not replaced by one that has
    // lost every line the player wrote.
    if (S_ISREG(st.st_mode)) old = reinterpret_cast<char*>(ReadWholeFile(path, &old_length, kMaxSettingsFileBytes));
    if (!old) return unable(S_ISREG(st.st_mode) ? errno : kNotRegularFileErrno);
    // A new file gets every row; an existing one only the changes.
    KeepUnchangedRows(rows);
  }
  bool any = false;
  for (const Row& r : rows) any = any || !r.written;
  if (!any) {
    free(old);
    return true;
  }
  // The player marked the file not to be changed: it stays, said once.
  if (exists && SettingsFileReadOnly(path)) {
    free(old);
    static bool said = false;
    if (!said) fprintf(stderr, "Warning: config file %s is read-only; settings changes are not saved\n", path);
    said = true;
    errno = EACCES;
    return false;
  }
  // Each row that is written goes where the reader takes it from, so a
  // commented-out line above a live one, a repeated section or key, or a
  // byte-order mark cannot send it elsewhere.
  SettingsText text = SettingsSplit(old, old ? old_length : 0);
  free(old);
  std::vector<std::string> values;
  values.reserve(rows.size());
  for (const Row& r : rows) {
    values.push_back(r.value);
    for (char& c : values.back())
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  std::vector<SettingsEdit> edits;
  for (size_t i = 0; i < rows.size(); i++)
    if (!rows[i].written) edits.push_back({rows[i].section, rows[i].key, values[i]});
  SettingsSetKeys(&text, edits);
  for (Row& r : rows) r.written = true;
  const std::string out = SettingsJoin(text);
  if (!WriteFileAtomic(path, out.data(), out.size())) return unable(errno);
  // The file now says these; the next write compares against them.
  if (!s_baseline.empty()) s_baseline = now;
  s_migrations_written = true;
  return true;
}

DefaultConfig WriteDefaultConfigFile(const char* path, const char* text) {
  auto failed = [path](int err) {
    fprintf(stderr, "Warning: could not write default config.ini to %s: %s\n", path, FileErrorText(err));
    errno = err;
    return DefaultConfig::kFailed;
  };
  const SettingsWriteLock lock(path);
  if (!lock.held()) return failed(errno);
  struct stat st;
  if (lstat(path, &st) == 0) return DefaultConfig::kPresent;
  if (errno != ENOENT) return failed(errno);
  if (!WriteFileAtomic(path, text, strlen(text))) return failed(errno);
  return DefaultConfig::kWritten;
}
