// The probe's verdicts kept between runs, by digest, in a small file of the
// player's folder. The file is the player's like any other there: what it
// says is taken only as a verdict, a line that is not one is skipped.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/util.h"
#include "host/glsl_shader_probe.h"
#include "host/host_paths.h"

namespace {

// A verdict's line is far shorter; anything longer is damaged.
constexpr size_t kLineBytes = 160;
constexpr uint32_t kMaxCentiseconds = 100000000;  // a million seconds
constexpr uint32_t kMaxMib = uint32_t(1) << 24;
constexpr const char kHeading[] =
    "# Shader presets tried before, by the digest of what was built and the driver that built it:\n"
    "# passed, or refused for their cost. Delete this file to have every preset tried again.\n";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A whole number of at most `max`, all of `text`.
bool whole(std::string_view text, uint32_t max, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  *out = uint32_t(v);
  return true;
}

// Seconds written with two decimals, as centiseconds.
bool seconds(std::string_view text, uint32_t* centiseconds) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot != 3) return false;
  uint32_t whole_part = 0, hundredths = 0;
  if (!whole(text.substr(0, dot), kMaxCentiseconds / 100, &whole_part) || !whole(text.substr(dot + 1), 99, &hundredths))
    return false;
  *centiseconds = whole_part * 100 + hundredths;
  return true;
}

// One line (without its end): a verdict, or false.
bool parse_line(std::string_view line, GlslVerdictEntry* entry) {
  if (line.size() > kLineBytes || line.size() < 2 * kGlslDigestBytes + 1) return false;
  for (size_t i = 0; i < kGlslDigestBytes; ++i) {
    const int high = hex_digit(line[2 * i]), low = hex_digit(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    entry->digest[i] = uint8_t(high << 4 | low);
  }
  std::string_view rest = line.substr(2 * kGlslDigestBytes);
  entry->verdict = GlslVerdict{};
  if (rest == " passed") {
    entry->verdict.kind = GlslKept::kPassed;
    return true;
  }
  std::string_view words[5];
  size_t n = 0;
  while (!rest.empty()) {
    if (rest[0] != ' ' || n == 5) return false;
    rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    words[n++] = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (n != 4 || words[0] != "refused") return false;
  if (words[1] == "time")
    entry->verdict.kind = GlslKept::kTooLong;
  else if (words[1] == "memory")
    entry->verdict.kind = GlslKept::kTooLarge;
  else
    return false;
  return seconds(words[2], &entry->verdict.centiseconds) && whole(words[3], kMaxMib, &entry->verdict.peak_mib);
}

// Which file a text was read from, as it was then.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

struct Kept {
  std::mutex mutex;
  bool loaded = false;
  bool writable = true;  // false: a file that was not read is not written over
  bool said_unwritten = false;
  FileId said_damaged;  // the damaged file last said and kept aside
  std::string path;
  std::vector<GlslVerdictEntry> entries;  // oldest first
};
Kept s_kept;

// How long a writer waits for another game's change of the file: a read
// and a write of a few KiB, a few milliseconds.
constexpr int kLockTries = 2000;

void say_unread(const char* name, int err) {
  std::fprintf(stderr, "Shader preset verdicts '%s' not read (%s): presets are tried again and none is kept\n",
               name, FileErrorText(err));
}

void say_unwritten(int err) {
  if (s_kept.said_unwritten) return;
  s_kept.said_unwritten = true;
  std::fprintf(stderr, "Shader preset verdicts cannot be kept in '%s' (%s): presets are tried again next time\n",
               s_kept.path.c_str(), FileErrorText(err));
}

// The text of the open file `fd`, at most kGlslVerdictsFileBytes; false
// with errno.
bool read_text(int fd, std::string* text, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (uint64_t(st.st_size) > kGlslVerdictsFileBytes) {
    errno = EFBIG;
    return false;
  }
  *id = FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  text->resize(size_t(st.st_size));
  return text->empty() || ReadFully(fd, text->data(), text->size());
}

// The verdicts of the file's text. Its damaged lines are skipped and said,
// and the file kept aside whole first, once for each damaged file: false
// when it cannot be kept aside, and it is then not written over.
bool take_text(const std::string& text, const FileId& id, std::vector<GlslVerdictEntry>* entries) {
  size_t damaged = 0;
  *entries = GlslVerdicts_Parse(text.data(), text.size(), &damaged);
  if (!damaged || id == s_kept.said_damaged) return true;
  const char* name = s_kept.path.c_str();
  const std::string backup = s_kept.path + ".damaged";
  if (!KeepBackupOf(name, backup.c_str())) {
    std::fprintf(stderr,
                 "Shader preset verdicts '%s': %zu damaged lines skipped; the file cannot be kept as '%s' (%s), so "
                 "it is not written over\n",
                 name, damaged, backup.c_str(), FileErrorText(errno));
    return false;
  }
  s_kept.said_damaged = id;
  std::fprintf(stderr, "Shader preset verdicts '%s': %zu damaged lines skipped (the file is kept as '%s')\n", name,
               damaged, backup.c_str());
  return true;
}

// Reads the file at the first look (the lock held).
void load_locked() {
  if (s_kept.loaded) return;
  s_kept.loaded = true;
  s_kept.writable = true;
  s_kept.said_unwritten = false;
  s_kept.said_damaged = FileId{};
  s_kept.entries.clear();
  char path[4096];
  s_kept.path = zovororovu_player_dir_path(kGlslVerdictsFile, path, sizeof path) ? path : kGlslVerdictsFile;
  const char* name = s_kept.path.c_str();
  const int fd = OpenRegularFile(name, nullptr);
  std::string text;
  FileId id;
  if (fd < 0 && errno == ENOENT) return;
  const bool read = fd >= 0 && read_text(fd, &text, &id);
  const int err = errno;
  if (fd >= 0) close(fd);
  if (!read) {
    say_unread(name, err);
    s_kept.writable = false;
    return;
  }
  s_kept.writable = take_text(text, id, &s_kept.entries);
}

const GlslVerdictEntry* find_locked(const uint8_t* digest) {
  for (auto it = s_kept.entries.rbegin(); it != s_kept.entries.rend(); ++it)
    if (!std::memcmp(it->digest, digest, kGlslDigestBytes)) return &*it;
  return nullptr;
}

// `entry` as the newest of `entries`, the oldest past the bound dropped.
void put_newest(std::vector<GlslVerdictEntry>* entries, const GlslVerdictEntry& entry) {
  for (auto it = entries->begin(); it != entries->end(); ++it)
    if (!std::memcmp(it->digest, entry.digest, kGlslDigestBytes)) {
      entries->erase(it);
      break;
    }
  entries->push_back(entry);
  if (entries->size() > kGlslVerdictsMax) entries->erase(entries->begin(), entries->end() - kGlslVerdictsMax);
}

// The file opened (made empty when missing) and locked, the one its name
// leads to (a link is followed) once the lock is held: another game's
// write replaces the file it locked. -1 with errno.
int lock_file(const char* path) {
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = open(path, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat held, named;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      errno = kNotRegularFileErrno;
      return -1;
    }
    if (!FlockRetrying(fd, LOCK_EX, kLockTries)) {
      const int err = errno == EWOULDBLOCK ? kFileBusyErrno : errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
    close(fd);
  }
  errno = kFileBusyErrno;
  return -1;
}

// Keeps `entry` in the file: under its lock, what the file holds now
// (other games' verdicts too) with `entry` as the newest, written whole
// beside it and renamed over it. What this process knows becomes that.
void write_locked(const GlslVerdictEntry& entry) {
  if (!s_kept.writable) return;
  const std::string& path = s_kept.path;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MkDir(path.substr(0, slash).c_str());
  const int fd = lock_file(path.c_str());
  if (fd < 0) return say_unwritten(errno);
  std::string text;
  FileId id;
  std::vector<GlslVerdictEntry> entries;
  if (!read_text(fd, &text, &id)) {
    say_unread(path.c_str(), errno);
    s_kept.writable = false;
  } else if (!take_text(text, id, &entries)) {
    s_kept.writable = false;
  } else {
    put_newest(&entries, entry);
    s_kept.entries = entries;
    text = GlslVerdicts_Text(entries);
    if (!WriteFileAtomic(path.c_str(), text.data(), text.size())) say_unwritten(errno);
  }
  close(fd);
}

}  // namespace

std::vector<GlslVerdictEntry> GlslVerdicts_Parse(const char* text, size_t size, size_t* damaged) {
  *damaged = 0;
  std::vector<GlslVerdictEntry> all;
  size_t at = 0;
  while (at < size) {
    const char* end = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    const size_t line_end = end ? size_t(end - text) : size;
    std::string_view line(text + at, line_end - at);
    at = line_end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    GlslVerdictEntry entry;
    if (parse_line(line, &entry))
      all.push_back(entry);
    else
      ++*damaged;
  }
  // Each digest's last line, the newest first, until enough are kept.
  std::vector<GlslVerdictEntry> kept;
  std::set<std::string> seen;
  for (auto it = all.rbegin(); it != all.rend() && kept.size() < kGlslVerdictsMax; ++it)
    if (seen.insert(std::string(reinterpret_cast<const char*>(it->digest), kGlslDigestBytes)).second)
      kept.push_back(*it);
  return std::vector<GlslVerdictEntry>(kept.rbegin(), kept.rend());
}

std::string GlslVerdicts_Text(const std::vector<GlslVerdictEntry>& entries) {
  std::string text = kHeading;
  for (const GlslVerdictEntry& e : entries) {
    char hex[2 * kGlslDigestBytes + 1];
    HexLower(e.digest, kGlslDigestBytes, hex);
    char line[kLineBytes + 2];
    const GlslVerdict& v = e.verdict;
    if (v.kind == GlslKept::kPassed)
      std::snprintf(line, sizeof line, "%s passed\n", hex);
    else if (v.kind == GlslKept::kTooLong || v.kind == GlslKept::kTooLarge)
      std::snprintf(line, sizeof line, "%s refused %s %u.%02u %u\n", hex,
                    v.kind == GlslKept::kTooLong ? "time" : "memory", unsigned(v.centiseconds / 100),
                    unsigned(v.centiseconds % 100), unsigned(v.peak_mib));
    else
      continue;
    text += line;
  }
  return text;
}

GlslVerdict GlslVerdicts_Find(const uint8_t digest[kGlslDigestBytes]) {
  std::lock_guard<std::mutex> lock(s_kept.mutex);
  load_locked();
  const GlslVerdictEntry* e = find_locked(digest);
  return e ? e->verdict : GlslVerdict{};
}

void GlslVerdicts_Keep(const uint8_t digest[kGlslDigestBytes], const GlslVerdict& verdict) {
  if (verdict.kind == GlslKept::kNone) return;
  std::lock_guard<std::mutex> lock(s_kept.mutex);
  load_locked();
  GlslVerdictEntry entry;
  std::memcpy(entry.digest, digest, kGlslDigestBytes);
  entry.verdict = verdict;
  // Known in this run whatever becomes of the file.
  put_newest(&s_kept.entries, entry);
  write_locked(entry);
}

void GlslVerdicts_ForgetForTest() {
  std::lock_guard<std::mutex> lock(s_kept.mutex);
  s_kept.loaded = false;
  s_kept.entries.clear();
}
