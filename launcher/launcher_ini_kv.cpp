#include "launcher/launcher_ini_kv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string launcher_ini_kv_apply(const std::string& contents, bool exists, const char* section,
                                  const char* key, const char* value, bool whole_line) {
  std::string sec = one_line(section);
  if (sec.size() > 93) sec.resize(93);  // the header at most 95 characters
  std::string k = one_line(key);
  if (k.size() > 764) k.resize(764);
  std::string v = one_line(value);
  // The new line is cut to 767 characters.
  const size_t room = k.size() + 3 < 767 ? 767 - (k.size() + 3) : 0;
  if (v.size() > room) v.resize(room);
  SettingsText text = exists ? SettingsSplit(contents.data(), contents.size()) : SettingsText{};
  SettingsSetKey(&text, sec, k, v, whole_line);
  return SettingsJoin(text);
}

bool launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value, bool whole_line) {
  if (!path || !path[0] || !section || !key || !key[0]) {
    errno = EINVAL;
    return false;
  }
  // Read, change and publish as one step: another program's change of
  // another key made meanwhile is kept.
  const SettingsWriteLock lock(path);
  auto failed = [&](int err) {
    std::fprintf(stderr, "[settings] [%s] %s not saved in %s: %s\n", section, key, path, FileErrorText(err));
    errno = err;
    return false;
  };
  if (!lock.held()) return failed(errno);
  size_t size = 0;
  char* data = reinterpret_cast<char*>(ReadWholeFile(path, &size, kMaxSettingsFileBytes));
  bool exists = data != nullptr;
  if (!data) {
    // Only a file that does not exist gets the two-line form; one that
    // exists but cannot be read is never replaced.
    const int err = errno;
    struct stat st {};
    if (stat(path, &st) == 0 || errno != ENOENT) return failed(err);
  }
  // The player marked the file not to be changed: it stays, said once.
  if (exists && SettingsFileReadOnly(path)) {
    std::free(data);
    static bool said = false;
    if (!said) std::fprintf(stderr, "[settings] %s is read-only; the change is not saved\n", path);
    said = true;
    errno = EACCES;
    return false;
  }
  std::string contents = exists ? std::string(data, size) : std::string();
  std::free(data);
  const std::string text = launcher_ini_kv_apply(contents, exists, section, key, value, whole_line);
  if (!WriteFileAtomic(path, text.data(), text.size())) return failed(errno);
  return true;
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
