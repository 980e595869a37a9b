// The launcher's one writer of single INI keys (config.ini and the binding
// files people also edit by hand): sets one key of one section and keeps every
// other line, comment, blank line and their order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/settings_lines.h"

// One key of a save: key = value in [section]. `whole_line` is for keys
// whose reader takes everything after '=' (profile names, binding files): a
// line of the key holding '#' is then replaced whole.
struct LauncherIniKey {
  std::string section, key, value;
  bool whole_line = false;
};

// Sets key = value in [section] of the file at path (a null value writes an
// empty one). Of several lines of the key, the last (the one readers take) is
// rewritten; a commented-out line of the key is un-commented in place; a new
// key goes after the section's last non-blank line. A missing file is created with the section and the key; an
// existing file that cannot be read is left alone. The file is published
// through the atomic writer, never truncated in place, with the settings
// lock held from reading to publishing (another program's change made
// meanwhile stays). Control characters in the section, key or value are
// written as spaces, so no text can add lines to the file.
// False, with errno and a line on standard error naming the key, the file
// and the cause, when the change could not be saved.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value, bool whole_line = false);
// Every key of one save the same way: one lock, one pass over the file, one
// write; false (each key said on standard error) when they could not be
// saved.
bool launcher_ini_kv_write_keys(const char* path, const std::vector<LauncherIniKey>& keys);

// The same edit on a file's contents in memory: returns the new contents.
// `exists` false means the file does not exist yet.
// In the line of the key only its value changes (the key as written, the
// blanks around '=' and a trailing comment stay).
std::string launcher_ini_kv_apply(const std::string& contents, bool exists, const char* section,
                                  const char* key, const char* value, bool whole_line = false);
std::string launcher_ini_kv_apply_keys(const std::string& contents, bool exists,
                                       const std::vector<LauncherIniKey>& keys);
// The same on the lines of a file already split.
void launcher_ini_kv_set_keys(SettingsText* text, const std::vector<LauncherIniKey>& keys);

// For the launcher's window, which never waits for the settings lock: the
// key is saved now when the lock is free; while another program holds it,
// the key waits and launcher_ini_kv_pump (every frame) tries again, all of a
// file's waiting keys in one write. A key given again takes the new value.
void launcher_ini_kv_queue(const char* path, const char* section, const char* key, const char* value);
// Many keys of one file the same way, tried in one write.
void launcher_ini_kv_queue_keys(const char* path, const std::vector<LauncherIniKey>& keys);
void launcher_ini_kv_pump();
// Why the first key still queued is not saved (kFileBusyErrno while it
// waits for the lock), with its file in *path; 0 when every key is saved.
int launcher_ini_kv_first_unsaved(std::string* path);
// Every queued key tried again now, whatever kept it out before.
void launcher_ini_kv_retry();
// Every queued key given up: the player chose not to save them.
void launcher_ini_kv_drop();
// Why a key queued for the file is not saved (its errno: kFileBusyErrno
// while it waits for the lock), or 0 when it is saved.
int launcher_ini_kv_unsaved(const char* path, const char* section, const char* key);
// The keys still queued for the file, taken out of the queue (for a save
// that writes them with its own).
std::vector<LauncherIniKey> launcher_ini_kv_take_queued(const char* path);
// Writes every queued key, waiting for the lock as a writer does (the
// window is closed); false when one could not be saved.
bool launcher_ini_kv_flush();

// A settings text split into lines as the host's config.ini reader splits it:
// a line ends at LF or at a CR that no LF follows; a CR before LF is dropped.
// A line holding a NUL byte is damaged: it comes back empty (skipped), as the
// host skips it.
std::vector<std::string> launcher_ini_split_lines(const char* text, size_t length);
// The lines of a settings file read as the host reads one (a regular file of
// at most 4 MiB); false, with no lines, when it cannot be read.
bool launcher_ini_read_lines(const char* path, std::vector<std::string>* lines);
