// The probe's verdicts kept between runs, by digest, in a small file of the
// player's folder. The file is the player's like any other there: what it
// says is taken only as a verdict, a line that is not one is skipped.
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

struct Kept {
  std::mutex mutex;
  bool loaded = false;
  bool writable = true;  // false: a file that was not read is not written over
  bool said_unwritten = false;
  std::string path;
  std::vector<GlslVerdictEntry> entries;  // oldest first
};
Kept s_kept;

// Reads the file at the first look (the lock held).
void load_locked() {
  if (s_kept.loaded) return;
  s_kept.loaded = true;
  s_kept.writable = true;
  s_kept.said_unwritten = false;
  s_kept.entries.clear();
  char path[4096];
  s_kept.path = zovororovu_player_dir_path(kGlslVerdictsFile, path, sizeof path) ? path : kGlslVerdictsFile;
  const char* name = s_kept.path.c_str();
  size_t length = 0;
  char* text = reinterpret_cast<char*>(ReadWholeFile(name, &length, kGlslVerdictsFileBytes));
  if (!text) {
    if (errno == ENOENT) return;
    std::fprintf(stderr, "Shader preset verdicts '%s' not read (%s): presets are tried again and none is kept\n",
                 name, FileErrorText(errno));
    s_kept.writable = false;
    return;
  }
  size_t damaged = 0;
  s_kept.entries = GlslVerdicts_Parse(text, length, &damaged);
  std::free(text);
  if (!damaged) return;
  const std::string backup = s_kept.path + ".damaged";
  if (KeepBackupOf(name, backup.c_str())) {
    std::fprintf(stderr, "Shader preset verdicts '%s': %zu damaged lines skipped (the file is kept as '%s')\n", name,
                 damaged, backup.c_str());
  } else {
    std::fprintf(stderr,
                 "Shader preset verdicts '%s': %zu damaged lines skipped; the file cannot be kept as '%s' (%s), so "
                 "it is not written over\n",
                 name, damaged, backup.c_str(), FileErrorText(errno));
    s_kept.writable = false;
  }
}

const GlslVerdictEntry* find_locked(const uint8_t* digest) {
  for (auto it = s_kept.entries.rbegin(); it != s_kept.entries.rend(); ++it)
    if (!std::memcmp(it->digest, digest, kGlslDigestBytes)) return &*it;
  return nullptr;
}

void write_locked() {
  if (!s_kept.writable) return;
  const std::string text = GlslVerdicts_Text(s_kept.entries);
  const std::string& path = s_kept.path;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MkDir(path.substr(0, slash).c_str());
  if (WriteFileAtomic(path.c_str(), text.data(), text.size()) || s_kept.said_unwritten) return;
  s_kept.said_unwritten = true;
  std::fprintf(stderr, "Shader preset verdicts cannot be kept in '%s' (%s): presets are tried again next time\n",
               path.c_str(), FileErrorText(errno));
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
  auto& entries = s_kept.entries;
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (!std::memcmp(it->digest, digest, kGlslDigestBytes)) {
      entries.erase(it);
      break;
    }
  GlslVerdictEntry entry;
  std::memcpy(entry.digest, digest, kGlslDigestBytes);
  entry.verdict = verdict;
  entries.push_back(entry);
  if (entries.size() > kGlslVerdictsMax) entries.erase(entries.begin(), entries.end() - kGlslVerdictsMax);
  write_locked();
}

void GlslVerdicts_ForgetForTest() {
  std::lock_guard<std::mutex> lock(s_kept.mutex);
  s_kept.loaded = false;
  s_kept.entries.clear();
}
