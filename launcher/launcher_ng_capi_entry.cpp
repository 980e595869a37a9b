// The launcher entry: the window run, the netplay launch-record hand-off, the
// remembered window size and the relaunch path.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings_lines.h"
#include "common/util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"

namespace {

// Runs one launcher session and turns its outcome into an exit code. A launch record named in the
// environment is settled without a window; otherwise the run claims the player's folder, opens the
// platform window, builds the model, hands both to the installed UI loop, then stores the window
// size and commits the settings. While that loop runs, s_open lets the settings functions reach
// the kept snapshots; outside it they do nothing. State lives in file-level variables, so the code
// handles one run at a time.
char s_relaunch_path[512];
// The window's loop (launcher/ui/), null until the program installs it.
LauncherUiRunFn s_ui_run = nullptr;

constexpr int kDefaultW = 1080, kDefaultH = 850;
constexpr int kMinDim = 200, kMaxDim = 16384;
constexpr size_t kMaxRecordBytes = 4194304;

// The player's folder, locked while a launcher window is open on it (its
// descriptor, -1 when it could not be opened or locked), and whether
// another window's lock kept this one out.
int s_folder_fd = -1;
bool s_other_window_open = false;

// Tries for an exclusive lock without waiting. When another holder has it the descriptor is kept
// open, because launcher_entry_other_window_open retries the lock on it; after any other lock
// failure it is closed and the run goes on unlocked. An empty or null dir means the current
// directory.
void claim_folder(const char* dir) {
  s_other_window_open = false;
  // The lock belongs to the open file, so close-on-exec keeps a program started from here from
  // holding it on after the launcher is done.
  s_folder_fd = open(dir && *dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (s_folder_fd < 0 || flock(s_folder_fd, LOCK_EX | LOCK_NB) == 0) return;
  // Another window holds it; a folder that takes no lock says nothing.
  s_other_window_open = errno == EWOULDBLOCK;
  if (!s_other_window_open) {
    close(s_folder_fd);
    s_folder_fd = -1;
  }
}

void release_folder() {
  if (s_folder_fd >= 0) close(s_folder_fd);
  s_folder_fd = -1;
  s_other_window_open = false;
}

// A path that does not fit the host's buffer is not handed over at all: a
// cut path would name another file.
void copy_out(char* out, size_t size, const char* text) {
  if (!out || !size) return;
  if (!text) text = "";
  const size_t n = std::strlen(text);
  // The terminator needs a place too: with size 8, seven characters fit and eight are refused.
  if (n >= size) {
    std::fprintf(stderr, "[launcher] path too long for the caller (%zu characters, at most %zu); not handed over\n",
                 n, size - 1);
    out[0] = 0;
    return;
  }
  std::memcpy(out, text, n + 1);
}

// JSON string body: quotes and backslashes escaped, control bytes as spaces
// (as the netplay front end expects), and bytes that are not valid UTF-8 as
// U+FFFD so the answer always parses.
std::string json_escape(const char* s) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : "");
  while (*p) {
    unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++p;
    } else if (c < 0x20) {
      out += ' ';
      ++p;
    } else if (c < 0x80) {
      out += char(c);
      ++p;
    } else if (int len = Utf8SequenceLength(p)) {
      out.append(reinterpret_cast<const char*>(p), size_t(len));
      p += len;
    } else {
      out += "\\ufffd";
      ++p;
    }
  }
  return out;
}

void write_status(const char* record_path, bool ok, const char* why) {
  // A status path that does not fit is refused, never cut into another path.
  char status[1100];
  // Record paths reach here with at most 1023 characters, so 1023 + 7 for the suffix + 1 for the
  // terminator is 1031 and fits.
  int n = std::snprintf(status, sizeof status, "%s.status", record_path);
  if (n < 0 || size_t(n) >= sizeof status) {
    std::fprintf(stderr, "netplay handoff: status path too long, no answer written\n");
    return;
  }
  std::string body = ok ? "{\"ok\":true}\n" : "{\"ok\":false,\"why\":\"" + json_escape(why) + "\"}\n";
  if (!WriteFileAtomic(status, body.data(), body.size())) std::fprintf(stderr, "netplay handoff: cannot write %s\n", status);
}

std::string fmt(const char* f, const char* a, const char* b = "") {
  char buf[2048];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Settles the match in a fixed order: read the record, have the game accept it, launch the
// session, apply the lobby mods. The first step to fail fills why, and the later ones run only
// while it is empty. On failure settings and out_path stay untouched and the result is 1.
int netplay_handoff(const char* record, VantraLauncherCSettings* settings, const VantraLauncherCGameInfo* gi,
                    const char* current_rom, char* out_path, size_t out_size) {
  std::string why;
  VantraLauncherCNetplaySession session;
  std::memset(&session, 0, sizeof session);
  VantraLauncherCNetplayCallbacks* np = gi ? gi->netplay : nullptr;
  if (!np || !np->accept_launch_record || !np->launch_session) {
    why = "this build of the game cannot start a match it did not negotiate itself; update the game";
  } else {
    size_t size = 0;
    char* text = reinterpret_cast<char*>(ReadWholeFile(record, &size, kMaxRecordBytes));
    // errno is looked at straight after the failed read, before another call can change it, to
    // tell an unreadable record from an oversized one.
    if (!text && errno != EFBIG)
      why = fmt("cannot read the launch record %s", record);
    else if (!text || size == 0)
      why = fmt("the launch record %s is empty or too large", record);
    std::string content = text ? std::string(text, size) : std::string();
    std::free(text);
    if (why.empty()) {
      char reason[512] = "";
      if (np->accept_launch_record(np->user_data, content.c_str(), reason, int(sizeof reason)) != 0) {
        reason[sizeof reason - 1] = 0;
        why = reason[0] ? reason : "the game refused the launch record";
      }
    }
    if (why.empty()) {
      int got = np->launch_session(np->user_data, &session);
      if (!got || !session.active) {
        const char* err = np->last_error_code ? np->last_error_code(np->user_data) : nullptr;
        bool has = err && *err;
        why = fmt("the game could not settle the match%s%s", has ? ": " : "", has ? err : "");
      }
    }
    // gi needs no test here: an empty why means np was found, and np comes from gi.
    if (why.empty() && gi->mod_provider && gi->mod_provider->apply_lobby_mods &&
        !gi->mod_provider->apply_lobby_mods(gi->mod_provider->user, current_rom ? current_rom : ""))
      why = "the game's mods could not be cleared for the match";
  }
  if (!why.empty()) {
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    if (*record) write_status(record, false, why.c_str());
    return 1;
  }
  // Reached only with each step passed, so the game is not told of a launch that then fails on its
  // mods.
  if (np->ack_launch) np->ack_launch(np->user_data);
  if (settings) settings->NetplaySession = session;
  copy_out(out_path, out_size, current_rom);
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record, unsigned(session.session_id),
               int(session.local_slot));
  write_status(record, true, nullptr);
  return 0;
}

// <folder of config_path>launcher-window.ini, or "" when it cannot be had.
std::string window_ini_path(const VantraLauncherCGameInfo* gi) {
  if (!gi || !gi->config_path || !*gi->config_path) return "";
  const char* a = std::strrchr(gi->config_path, '/');
  const char* b = std::strrchr(gi->config_path, '\\');
  // The later separator wins when both kinds occur: in "a\b/config.ini" the slash is used and the
  // folder is "a\b/". With neither, folder is 0 and the file lands in the current directory.
  const char* sep = (a && b) ? (a > b ? a : b) : (a ? a : b);
  size_t folder = sep ? size_t(sep - gi->config_path) + 1 : 0;
  if (folder + 21 > 1024) return "";
  return std::string(gi->config_path, folder) + "launcher-window.ini";
}

// A file without a usable version line counts as version 1. Width and height of 0 mean absent or
// out of range.
struct WindowIni {
  int version = 1;
  int width = 0, height = 0;
};

// The text must be one number with at most blanks after it: "1080\r" gives 1080, "1080px" fails.
// *out is written only on success.
bool parse_decimal(const char* s, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s || errno == ERANGE) return false;
  for (; *end; ++end)
    if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
  *out = v;
  return true;
}

bool read_window_ini(const std::string& path, WindowIni* ini) {
  size_t size = 0;
  char* text = path.empty() ? nullptr : reinterpret_cast<char*>(ReadWholeFile(path.c_str(), &size, kMaxSettingsFileBytes));
  if (!text) return false;
  for (char* line = text + SettingsBomLength(text, size); line < text + size;) {
    char* nl = static_cast<char*>(std::memchr(line, '\n', size_t(text + size - line)));
    if (nl) *nl = 0;
    long v = 0;
    if (std::strncmp(line, "format_version=", 15) == 0) {
      if (parse_decimal(line + 15, &v) && v > 0 && v <= INT_MAX) ini->version = int(v);
    } else if (std::strncmp(line, "logical_width=", 14) == 0) {
      // A repeated key replaces the earlier value, even with 0 when the later one is unusable.
      ini->width = launcher_window_dimension(line + 14);
    } else if (std::strncmp(line, "logical_height=", 15) == 0) {
      ini->height = launcher_window_dimension(line + 15);
    }
    if (!nl) break;
    line = nl + 1;
  }
  std::free(text);
  return true;
}

}  // namespace

// Returns 0 for anything unusable: "200" gives 200, while "199", "16385" and "wide" give 0.
int launcher_window_dimension(const char* text) {
  long v = 0;
  if (!text || !parse_decimal(text, &v)) return 0;
  return (v >= kMinDim && v <= kMaxDim) ? int(v) : 0;
}

void launcher_window_size_from_ini(const VantraLauncherCGameInfo* gi, int* width, int* height) {
  WindowIni ini;
  bool found = read_window_ini(window_ini_path(gi), &ini);
  // A version 1 file of about 1080 by 720 is taken as the earlier default, not the player's
  // choice, and gives way to the present one. The same size in a version 2 file is kept.
  bool earlier_default = ini.version <= 1 && ini.width >= 1070 && ini.width <= 1082 && ini.height >= 712 &&
                         ini.height <= 722;
  if (!found || ini.width == 0 || ini.height == 0 || earlier_default) {
    *width = kDefaultW;
    *height = kDefaultH;
  } else {
    *width = ini.width;
    *height = ini.height;
  }
}

void launcher_window_size_save(const VantraLauncherCGameInfo* gi, int width, int height) {
  std::string path = window_ini_path(gi);
  if (path.empty() || width < kMinDim || width > kMaxDim || height < kMinDim || height > kMaxDim) return;
  char text[160];
  int n = std::snprintf(text, sizeof text,
                "# Launcher dimensions in logical UI units.\nformat_version=2\nlogical_width=%d\nlogical_height=%d\n",
                width, height);
  if (n > 0 && size_t(n) < sizeof text) WriteFileAtomic(path.c_str(), text, size_t(n));
}

// Prepares the model and the three snapshots in kept: lent holds the host's values as they
// arrived, baseline and saved the model's settings once loaded.
void launcher_entry_open_model(LauncherModel* model, VantraLauncherCSettings* settings,
                               const VantraLauncherCGameInfo* gi, const char* current_rom,
                               LauncherEntrySettings* kept) {
  std::memset(&kept->lent, 0, sizeof kept->lent);
  // Copied before launcher_settings_load, which is given the same struct to work on.
  if (settings) kept->lent = *settings;
  if (gi) {
    // In the game the lent values are already the ones it uses: only where
    // each comes from is noted.
    launcher_settings_load(!gi->in_game ? settings : nullptr, gi);
    launcher_model_init(model, settings, gi, current_rom);
    model->settings_autosave = gi->system_name && strcasecmp(gi->system_name, "SUPER NINTENDO") == 0;
    launcher_binds_load(model, gi->config_path, gi->keybinds_path);
  } else {
    launcher_model_init(model, settings, nullptr, current_rom);
    model->settings_autosave = false;
    launcher_binds_load(model, nullptr, nullptr);
  }
  // baseline stays as the run's starting point; saved moves forward as settings reach the file.
  kept->baseline = kept->saved = model->settings;
}

bool launcher_entry_commit_model(LauncherModel* model, VantraLauncherCSettings* settings,
                                 const VantraLauncherCGameInfo* gi, const LauncherEntrySettings* kept) {
  launcher_model_commit(model, settings);
  launcher_settings_hand_back(settings, &kept->lent, &kept->baseline);
  const bool saved = launcher_settings_save(&model->settings, &kept->saved, gi);
  // The flush stands first so that it runs even when the save failed; the other way round && would
  // skip it.
  return launcher_ini_kv_flush() && saved;
}

namespace {

// The window run now open: its game and its kept settings.
struct OpenRun {
  const VantraLauncherCGameInfo* gi = nullptr;
  LauncherEntrySettings* kept = nullptr;
  LauncherModel* model = nullptr;
};
// Points at locals of vantra_launcher_run_window, owns nothing, and must be cleared before they go
// out of scope.
OpenRun s_open;

bool open_run(const LauncherModel* model) { return s_open.kept && s_open.model == model; }

}  // namespace

void launcher_entry_save_settings(LauncherModel* model) {
  if (!open_run(model)) return;
  // Compares with kept->saved, which is not moved on here: the keys are queued, and
  // launcher_entry_unsaved_settings moves it once none is waiting.
  launcher_ini_kv_queue_keys(launcher_settings_path(s_open.gi),
                             launcher_settings_changed_keys(&model->settings, &s_open.kept->saved, s_open.gi));
  // What kept a key out before may be gone: every waiting key is tried.
  launcher_ini_kv_retry();
}

int launcher_entry_unsaved_settings(LauncherModel* model, std::string* file) {
  if (!open_run(model)) return 0;
  const int err = launcher_ini_kv_first_unsaved(file);
  // Takes the whole model as saved, so changes must have been queued by
  // launcher_entry_save_settings before this is called.
  if (!err) s_open.kept->saved = model->settings;
  return err;
}

void launcher_entry_drop_settings(LauncherModel* model) {
  if (!open_run(model)) return;
  launcher_ini_kv_drop();
  // Going back to the saved snapshot leaves the commit after the window closes with no dropped
  // change to write.
  launcher_settings_revert(&model->settings, &s_open.kept->saved);
  std::fprintf(stderr, "[launcher] changed settings not saved: the player closed without them\n");
}

void launcher_set_ui_run(LauncherUiRunFn run) { s_ui_run = run; }

// Retries the lock on each call while the flag is set, so within a run the answer can turn from
// true to false but not back.
bool launcher_entry_other_window_open() {
  // Once the other window has closed, this one holds the folder.
  if (s_other_window_open && flock(s_folder_fd, LOCK_EX | LOCK_NB) == 0) s_other_window_open = false;
  return s_other_window_open;
}

int vantra_launcher_relaunch_exe(char* out, size_t size) {
  if (!out || !size || !s_relaunch_path[0]) return 0;
  std::snprintf(out, size, "%s", s_relaunch_path);
  return 1;
}

int vantra_launcher_run_window(const char* title, VantraLauncherCSettings* settings,
                               const VantraLauncherCGameInfo* gi, const char* base_dir, const char* current_rom,
                               char* out_path, size_t out_size) {
  s_relaunch_path[0] = 0;
  if (launcher_file_picker_selftest()) return 2;
  if (!out_size) out_path = nullptr;

  if (const char* rec = std::getenv("VANTRA_NETPLAY_LAUNCH"); rec && *rec) {
    // A longer path would be cut into another file's name: refuse it.
    if (std::strlen(rec) > 1023) {
      unsetenv("VANTRA_NETPLAY_LAUNCH");
      std::fprintf(stderr, "netplay handoff: the launch record path is too long\n");
      return 1;
    }
    char record[1024];
    std::snprintf(record, sizeof record, "%s", rec);
    // The record is copied before this because unsetenv may invalidate what getenv returned.
    // Removing the variable keeps a later run or a child process from repeating the hand-off.
    unsetenv("VANTRA_NETPLAY_LAUNCH");
    return netplay_handoff(record, settings, gi, current_rom, out_path, out_size);
  }

  // Tested after the hand-off, which needs no window.
  if (!s_ui_run) {
    std::fprintf(stderr, "launcher: this program has no launcher window\n");
    return 2;
  }
  launcher_boot_timing_mark("vui:run_window:enter");
  if (!(gi && gi->in_game)) claim_folder(base_dir);
  int w = 0, h = 0;
  launcher_window_size_from_ini(gi, &w, &h);
  LauncherPlatform platform;
  if (!launcher_platform_open(&platform, title ? title : "Launcher", w, h)) {
    release_folder();
    return 2;
  }

  if (gi && gi->icon && gi->icon->rgba)
    launcher_platform_set_icon_rgba(&platform, gi->icon->rgba, gi->icon->width, gi->icon->height);
  LauncherModel model;
  LauncherEntrySettings kept;
  launcher_entry_open_model(&model, settings, gi, current_rom, &kept);
  launcher_boot_timing_mark("vui:model+binds_ready");

  LauncherTheme theme = launcher_theme_for_game(gi);
  s_open = {gi, &kept, &model};
  int r = s_ui_run(&platform, &model, &theme);
  s_open = {};

  // saved_w and saved_h leave out maximised and fullscreen sizes, so a window closed maximised is
  // remembered at its earlier size.
  int sw = platform.saved_w > 0 ? platform.saved_w : platform.logical_w;
  int sh = platform.saved_h > 0 ? platform.saved_h : platform.logical_h;
  launcher_window_size_save(gi, sw, sh);
  launcher_platform_close(&platform);
  release_folder();
  launcher_boot_timing_mark("vui:platform_closed");

  // This exit comes before the commit: settings and out_path are left without the model's changes.
  if (model.inspect_closed_launcher) return 4;
  // The window closed only once the changed settings were saved or the
  // player chose to leave them; what is left (a stop, the game's own
  // launcher) waits for the lock here, and each key not saved is said.
  if (!launcher_entry_commit_model(&model, settings, gi, &kept))
    std::fprintf(stderr, "[launcher] changed settings not saved in %s\n",
                 gi && launcher_settings_path(gi) ? launcher_settings_path(gi) : "config.ini");
  if (r != 1 && r != 3) {
    // Any other result counts as quit. The settings stay committed, but a session must not reach a
    // host that is not going to play.
    if (settings) std::memset(&settings->NetplaySession, 0, sizeof settings->NetplaySession);
    return 1;
  }
  const char* eff = launcher_model_effective_rom_path(&model);
  copy_out(out_path, out_size, (eff && *eff) ? eff : (current_rom ? current_rom : ""));
  if (r == 1) return 0;
  if (model.prepared_path[0])
    std::snprintf(s_relaunch_path, sizeof s_relaunch_path, "%s", model.prepared_path);
  return 3;
}
