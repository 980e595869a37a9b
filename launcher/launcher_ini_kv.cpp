#include "launcher/launcher_ini_kv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/settings_lines.h"
#include "common/util.h"
#include "launcher/binds_file.h"

namespace {

// A value, key or section name as it may stand in one line: control bytes
// (line breaks above all) become spaces.
using binds_file::one_line;

}  // namespace

namespace {

// A key as it may stand in one line: the header at most 95 characters, the
// line at most 767.
struct Bounded {
  std::string section, key, value;
  bool whole_line;
};

Bounded bounded(const LauncherIniKey& k) {
  Bounded b{one_line(k.section.c_str()), one_line(k.key.c_str()), one_line(k.value.c_str()), k.whole_line};
  if (b.section.size() > 93) b.section.resize(93);
  if (b.key.size() > 764) b.key.resize(764);
  const size_t room = b.key.size() + 3 < 767 ? 767 - (b.key.size() + 3) : 0;
  if (b.value.size() > room) b.value.resize(room);
  return b;
}

// Writes the keys under the lock: 0, or the cause (nothing said).
int write_keys(const char* path, const std::vector<LauncherIniKey>& keys) {
  // Read, change and publish as one step: another program's change of
  // another key made meanwhile is kept.
  const SettingsWriteLock lock(path);
  if (!lock.held()) return lock.error();
  size_t size = 0;
  char* data = reinterpret_cast<char*>(ReadWholeFile(path, &size, kMaxSettingsFileBytes));
  const bool exists = data != nullptr;
  if (!data) {
    // Only a file that does not exist gets the two-line form; one that
    // exists but cannot be read is never replaced.
    const int err = errno;
    struct stat st {};
    if (stat(path, &st) == 0 || errno != ENOENT) return err;
  }
  // The player marked the file not to be changed: it stays, said once.
  if (exists && SettingsFileReadOnly(path)) {
    std::free(data);
    static bool said = false;
    if (!said) std::fprintf(stderr, "[settings] %s is read-only; the change is not saved\n", path);
    said = true;
    return EACCES;
  }
  const std::string contents = exists ? std::string(data, size) : std::string();
  std::free(data);
  const std::string text = launcher_ini_kv_apply_keys(contents, exists, keys);
  return WriteFileAtomic(path, text.data(), text.size()) ? 0 : errno;
}

void say_unsaved(const char* path, const LauncherIniKey& k, int err) {
  std::fprintf(stderr, "[settings] [%s] %s not saved in %s: %s\n", k.section.c_str(), k.key.c_str(), path,
               FileErrorText(err));
}

}  // namespace

void launcher_ini_kv_set_keys(SettingsText* text, const std::vector<LauncherIniKey>& keys) {
  std::vector<Bounded> lines;
  lines.reserve(keys.size());
  for (const LauncherIniKey& k : keys) lines.push_back(bounded(k));
  std::vector<SettingsEdit> edits;
  edits.reserve(lines.size());
  for (const Bounded& b : lines) edits.push_back({b.section, b.key, b.value, b.whole_line});
  SettingsSetKeys(text, edits);
}

std::string launcher_ini_kv_apply_keys(const std::string& contents, bool exists,
                                       const std::vector<LauncherIniKey>& keys) {
  SettingsText text = exists ? SettingsSplit(contents.data(), contents.size()) : SettingsText{};
  launcher_ini_kv_set_keys(&text, keys);
  return SettingsJoin(text);
}

std::string launcher_ini_kv_apply(const std::string& contents, bool exists, const char* section,
                                  const char* key, const char* value, bool whole_line) {
  return launcher_ini_kv_apply_keys(contents, exists,
                                    {{section ? section : "", key ? key : "", value ? value : "", whole_line}});
}

bool launcher_ini_kv_write_keys(const char* path, const std::vector<LauncherIniKey>& keys) {
  if (keys.empty()) return true;
  bool named = path && path[0];
  for (const LauncherIniKey& k : keys) named = named && !k.key.empty();
  const int err = named ? write_keys(path, keys) : EINVAL;
  if (err == 0) return true;
  if (named)
    for (const LauncherIniKey& k : keys) say_unsaved(path, k, err);
  errno = err;
  return false;
}

bool launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value, bool whole_line) {
  if (!path || !path[0] || !section || !key || !key[0]) {
    errno = EINVAL;
    return false;
  }
  return launcher_ini_kv_write_keys(path, {{section, key, value ? value : "", whole_line}});
}

namespace {

// Keys the window asked to save that are not saved yet: while the lock is
// busy they are tried again on later frames; after another failure they
// stay only to be shown as unsaved.
struct Queued {
  std::string path;
  LauncherIniKey key;
  int error;  // why the last try did not save it
  bool retry;
};
std::vector<Queued> s_queue;

bool same_key(const Queued& q, const char* path, const char* section, const char* key) {
  return q.path == path && q.key.section == section && q.key.key == key;
}

}  // namespace

namespace {

void queue_one(const char* path, const LauncherIniKey& k) {
  auto it = std::find_if(s_queue.begin(), s_queue.end(),
                         [&](const Queued& q) { return same_key(q, path, k.section.c_str(), k.key.c_str()); });
  if (it == s_queue.end()) it = s_queue.insert(s_queue.end(), Queued{path, {k.section, k.key, "", false}, 0, true});
  it->key.value = k.value;
  it->key.whole_line = k.whole_line;
  it->retry = true;
}

}  // namespace

void launcher_ini_kv_queue(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !path[0] || !section || !key || !key[0]) return;
  queue_one(path, {section, key, value ? value : "", false});
  launcher_ini_kv_pump();
}

void launcher_ini_kv_queue_keys(const char* path, const std::vector<LauncherIniKey>& keys) {
  if (!path || !path[0]) return;
  for (const LauncherIniKey& k : keys)
    if (!k.key.empty()) queue_one(path, k);
  launcher_ini_kv_pump();
}

int launcher_ini_kv_first_unsaved(std::string* path) {
  if (s_queue.empty()) return 0;
  if (path) *path = s_queue.front().path;
  return s_queue.front().error ? s_queue.front().error : kFileBusyErrno;
}

void launcher_ini_kv_retry() {
  for (Queued& q : s_queue) q.retry = true;
  launcher_ini_kv_pump();
}

void launcher_ini_kv_drop() { s_queue.clear(); }

void launcher_ini_kv_pump() {
  const SettingsWriteLockNoWait no_wait;
  std::vector<std::string> paths;
  for (const Queued& q : s_queue)
    if (q.retry && std::find(paths.begin(), paths.end(), q.path) == paths.end()) paths.push_back(q.path);
  for (const std::string& path : paths) {
    // Every key waiting for this file, in one write.
    std::vector<LauncherIniKey> keys;
    for (const Queued& q : s_queue)
      if (q.retry && q.path == path) keys.push_back(q.key);
    const int err = write_keys(path.c_str(), keys);
    for (Queued& q : s_queue) {
      if (!q.retry || q.path != path) continue;
      // Said once for each cause, not once a frame.
      if (err != 0 && q.error != err) say_unsaved(path.c_str(), q.key, err);
      q.error = err;
      q.retry = err == kFileBusyErrno;
    }
    s_queue.erase(std::remove_if(s_queue.begin(), s_queue.end(),
                                 [&](const Queued& q) { return q.path == path && q.error == 0; }),
                  s_queue.end());
  }
}

int launcher_ini_kv_unsaved(const char* path, const char* section, const char* key) {
  for (const Queued& q : s_queue)
    if (path && section && key && same_key(q, path, section, key)) return q.error;
  return 0;
}

std::vector<LauncherIniKey> launcher_ini_kv_take_queued(const char* path) {
  std::vector<LauncherIniKey> keys;
  for (size_t j = 0; j < s_queue.size();) {
    if (path && s_queue[j].path == path) {
      keys.push_back(std::move(s_queue[j].key));
      s_queue.erase(s_queue.begin() + std::ptrdiff_t(j));
    } else {
      ++j;
    }
  }
  return keys;
}

bool launcher_ini_kv_flush() {
  bool saved = true;
  while (!s_queue.empty()) {
    const std::string path = s_queue.front().path;
    saved &= launcher_ini_kv_write_keys(path.c_str(), launcher_ini_kv_take_queued(path.c_str()));
  }
  return saved;
}

std::vector<std::string> launcher_ini_split_lines(const char* text, size_t length) {
  std::vector<std::string> lines;
  size_t start = SettingsBomLength(text, length);
  while (text && start < length) {
    size_t end = start;
    bool damaged = false;
    while (end < length && text[end] != '\n' && !(text[end] == '\r' && (end + 1 == length || text[end + 1] != '\n'))) {
      damaged |= text[end] == '\0';
      ++end;
    }
    size_t len = end - start;
    if (len > 0 && text[start + len - 1] == '\r') --len;
    if (damaged)
      lines.emplace_back();
    else
      lines.emplace_back(text + start, len);
    start = end + 1;
  }
  return lines;
}

bool launcher_ini_read_lines(const char* path, std::vector<std::string>* lines) {
  lines->clear();
  if (!path || !path[0]) return false;
  size_t size = 0;
  char* data = reinterpret_cast<char*>(ReadWholeFile(path, &size, kMaxSettingsFileBytes));
  if (!data) return false;
  *lines = launcher_ini_split_lines(data, size);
  std::free(data);
  return true;
}
