#include "common/settings_lines.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/util.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "# key = ..." with blanks anywhere between.
bool commented_key(std::string_view line, std::string_view key) {
  line = trim(line);
  if (line.empty() || line.front() != '#') return false;
  line = trim(line.substr(1));
  if (line.size() < key.size() || !equal_ci(line.substr(0, key.size()), key)) return false;
  line = trim(line.substr(key.size()));
  return !line.empty() && line.front() == '=';
}

}  // namespace

size_t SettingsBomLength(const char* text, size_t length) {
  return text && length >= kUtf8Bom.size() && std::memcmp(text, kUtf8Bom.data(), kUtf8Bom.size()) == 0
             ? kUtf8Bom.size()
             : 0;
}

SettingsText SettingsSplit(const char* text, size_t length) {
  SettingsText out;
  if (!text) return out;
  size_t pos = SettingsBomLength(text, length);
  out.bom = pos != 0;
  while (pos < length) {
    size_t end = pos;
    while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
    out.lines.emplace_back(text + pos, end - pos);
    size_t next = end;
    if (end < length) next = text[end] == '\r' && end + 1 < length && text[end + 1] == '\n' ? end + 2 : end + 1;
    out.ends.emplace_back(text + end, next - end);
    pos = next;
  }
  return out;
}

std::string SettingsJoin(const SettingsText& text) {
  std::string_view usual = "\n";
  for (const std::string& e : text.ends)
    if (!e.empty()) {
      usual = e;
      break;
    }
  size_t total = text.bom ? kUtf8Bom.size() : 0;
  for (const std::string& l : text.lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  if (text.bom) out.append(kUtf8Bom);
  for (size_t i = 0; i < text.lines.size(); ++i) {
    out += text.lines[i];
    if (i < text.ends.size() && !text.ends[i].empty())
      out += text.ends[i];
    else
      out += usual;
  }
  return out;
}

SettingsLine SettingsClassify(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) {
    const std::string_view t = trim(line);
    return {!t.empty() && t.front() == '[' ? SettingsLine::kDamagedSection : SettingsLine::kDamaged, {}, {}};
  }
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  line = trim(line);
  if (line.empty()) return {SettingsLine::kBlank, {}, {}};
  if (line.front() == '[') {
    if (line.size() >= 2 && line.back() == ']') return {SettingsLine::kSection, line.substr(1, line.size() - 2), {}};
    return {SettingsLine::kBadSection, {}, {}};
  }
  if (line.front() == '!') return {SettingsLine::kOther, {}, {}};
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return {SettingsLine::kOther, {}, {}};
  return {SettingsLine::kKey, trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

namespace {

// Every stretch of lines under a header of `section`, in file order, and the
// live line of `key` the readers take (lines.size() when none).
struct KeyPlace {
  struct Range {
    size_t first, end;
  };
  std::vector<Range> ranges;
  size_t live;
};

KeyPlace find_key(const std::vector<std::string>& lines, std::string_view section, std::string_view key) {
  KeyPlace p{{}, lines.size()};
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const SettingsLine c = SettingsClassify(lines[i]);
    switch (c.kind) {
      case SettingsLine::kSection:
      case SettingsLine::kBadSection:
      case SettingsLine::kDamagedSection:
        if (inside) p.ranges.back().end = i;
        inside = c.kind == SettingsLine::kSection && equal_ci(c.name, section);
        if (inside) p.ranges.push_back({i + 1, lines.size()});
        break;
      case SettingsLine::kKey:
        if (inside && equal_ci(c.name, key)) p.live = i;
        break;
      default:
        break;
    }
  }
  return p;
}

void insert_line(SettingsText* text, size_t at, std::string line) {
  if (text->ends.size() < text->lines.size()) text->ends.resize(text->lines.size());
  text->lines.insert(text->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  text->ends.insert(text->ends.begin() + static_cast<std::ptrdiff_t>(at), std::string());
}

// The live line with its value replaced: everything else in it stays. A
// value that would not read back as itself there (one holding '#') takes
// the whole line, as a new line would.
std::string with_value(const std::string& line, std::string_view key, std::string_view value) {
  value = trim(value);  // the blanks around a value are never part of it
  const SettingsLine c = SettingsClassify(line);
  std::string out;
  if (!c.value.empty()) {
    const size_t at = size_t(c.value.data() - line.data());
    out = line;
    out.replace(at, c.value.size(), value);
  } else if (value.empty()) {
    return line;
  } else {
    // No value yet: it goes after '=' and a blank, before what followed.
    const size_t eq = line.find('=', size_t(c.name.data() - line.data()) + c.name.size());
    const std::string rest = line.substr(eq + 1);
    out = line.substr(0, eq + 1);
    out += ' ';
    out.append(value);
    if (!rest.empty() && rest.front() == '#') out += ' ';
    out += rest;
  }
  const SettingsLine back = SettingsClassify(out);
  if (back.kind == SettingsLine::kKey && back.value == value) return out;
  std::string whole;
  whole.append(key).append(" = ").append(value);
  return whole;
}

}  // namespace

long SettingsFindKey(const SettingsText& text, std::string_view section, std::string_view key) {
  const KeyPlace p = find_key(text.lines, section, key);
  return p.live == text.lines.size() ? -1 : long(p.live);
}

void SettingsSetKey(SettingsText* text, std::string_view section, std::string_view key, std::string_view value,
                    bool whole_line) {
  if (!text) return;
  std::vector<std::string>& lines = text->lines;
  const KeyPlace p = find_key(lines, section, key);
  std::string line;
  line.reserve(key.size() + 3 + value.size());
  line.append(key).append(" = ").append(value);
  if (p.live != lines.size()) {
    // Where '#' is no comment, a line holding one is rewritten whole; so is
    // a value holding one, which a kept comment would make read otherwise.
    const bool whole = value.find('#') != std::string_view::npos ||
                       (whole_line && lines[p.live].find('#') != std::string::npos);
    lines[p.live] = whole ? std::move(line) : with_value(lines[p.live], key, value);
    return;
  }
  if (p.ranges.empty()) {
    if (!lines.empty() && !trim(lines.back()).empty()) insert_line(text, lines.size(), std::string());
    std::string header;
    header.append("[").append(section).append("]");
    insert_line(text, lines.size(), std::move(header));
    insert_line(text, lines.size(), std::move(line));
    return;
  }
  const KeyPlace::Range r = p.ranges.front();
  for (size_t i = r.first; i < r.end; ++i) {
    if (SettingsClassify(lines[i]).kind == SettingsLine::kBlank && commented_key(lines[i], key)) {
      lines[i] = std::move(line);
      return;
    }
  }
  size_t at = r.end;
  while (at > r.first && trim(lines[at - 1]).empty()) --at;
  insert_line(text, at, std::move(line));
}

bool SettingsIncludePath(const char* including, const char* name, std::string* out, std::string* why) {
  out->clear();
  why->clear();
  if (!name || !name[0]) {
    *why = "no file named";
    return false;
  }
  if (name[0] == '/') {
    *why = "an absolute name";
    return false;
  }
  // Climbing above the folder by "..", counted as the name is walked.
  int depth = 0;
  for (std::string_view rest = name; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) {
        *why = "it leads out of the including file's folder";
        return false;
      }
    } else {
      ++depth;
    }
  }
  std::string folder;
  if (including) {
    const char* slash = std::strrchr(including, '/');
    if (slash) folder.assign(including, size_t(slash - including) + 1);
  }
  *out = folder + name;
  // Through links the file may still be elsewhere: where it really is must
  // be inside the folder where the including file really is. A file that is
  // not there cannot be read either way.
  char* real_folder = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  char* real_file = realpath(out->c_str(), nullptr);
  bool inside = true;
  if (real_folder && real_file) {
    std::string base = real_folder;
    if (base.empty() || base.back() != '/') base += '/';
    inside = std::strncmp(real_file, base.c_str(), base.size()) == 0 || base == std::string(real_file) + "/";
  }
  std::free(real_folder);
  std::free(real_file);
  if (!inside) {
    *why = "it leads out of the including file's folder";
    return false;
  }
  return true;
}

bool SettingsFileReadOnly(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  return access(path, W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

namespace {

// 5000 tries 1 ms apart: at least five seconds, on a busy machine more.
// Short pauses, so that a writer that frees and takes the lock again at once
// does not keep a waiting one out for long.
constexpr int kLockTries = 5000;
constexpr long kLockPauseNs = 1000000;
int s_lock_tries = kLockTries;

}  // namespace

SettingsWriteLock::SettingsWriteLock(const char* path) {
  if (!path || !*path) return;
  // A linked file is replaced in the folder its link leads to.
  char resolved[PATH_MAX];
  std::string file = realpath(path, resolved) ? resolved : path;
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  for (int attempt = 1;; ++attempt) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= s_lock_tries) break;
    const timespec pause = {0, kLockPauseNs};
    nanosleep(&pause, nullptr);
  }
  const bool busy = errno == EWOULDBLOCK;
  close(fd_);
  fd_ = -1;
  if (busy) {
    held_ = false;
    errno = kFileBusyErrno;
  }
}

SettingsWriteLock::~SettingsWriteLock() {
  if (fd_ >= 0) close(fd_);
}

void SettingsWriteLockSetTriesForTest(int tries) { s_lock_tries = tries > 0 ? tries : kLockTries; }
