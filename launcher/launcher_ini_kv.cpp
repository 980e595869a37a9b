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

#include "common/util.h"

namespace {

// A value, key or section name as it may stand in one line: control bytes
// (line breaks above all) become spaces.
std::string one_line(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_blanks(const std::string& line, size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

bool equal_ci(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n) == 0; }

// True when line[i..] starts with the key (ASCII case ignored), then blanks
// and '='.
bool key_matches_at(const std::string& line, size_t i, const std::string& key) {
  if (key.empty() || line.size() - i < key.size()) return false;
  if (!equal_ci(line.c_str() + i, key.c_str(), key.size())) return false;
  i = skip_blanks(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

// The header name of a line ("[name]" after leading blanks), or false.
bool header_name(const std::string& line, std::string* name) {
  size_t i = skip_blanks(line, 0);
  if (i >= line.size() || line[i] != '[') return false;
  size_t close = line.find(']', i + 1);
  *name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  return true;
}

std::vector<std::string> split_lines(const std::string& contents) {
  std::vector<std::string> lines;
  lines.reserve(64);
  size_t start = 0;
  while (start < contents.size()) {
    size_t nl = contents.find('\n', start);
    size_t end = nl == std::string::npos ? contents.size() : nl;
    size_t len = end - start;
    if (len > 0 && contents[start + len - 1] == '\r') --len;
    lines.emplace_back(contents, start, len);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::string launcher_ini_kv_apply(const std::string& contents, bool exists, const char* section,
                                  const char* key, const char* value) {
  const std::string sec = one_line(section);
  const std::string k = one_line(key);
  // The new line is cut to 767 characters, the header to 95.
  std::string line = k + " = " + one_line(value);
  if (line.size() > 767) line.resize(767);
  std::string header = "[" + sec + "]";
  if (header.size() > 95) header.resize(95);

  std::vector<std::string> lines;
  if (exists) lines = split_lines(contents);

  auto join = [&]() {
    std::string out;
    size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    out.reserve(total);
    for (const auto& l : lines) {
      out += l;
      out += '\n';
    }
    return out;
  };

  if (!exists) {
    lines = {header, line};
    return join();
  }

  // Every section of that name: [first, end) line ranges in file order.
  struct Range {
    size_t first, end;
  };
  std::vector<Range> ranges;
  std::string name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!header_name(lines[i], &name)) continue;
    if (!ranges.empty() && ranges.back().end == lines.size()) ranges.back().end = i;
    if (name.size() == sec.size() && equal_ci(name.c_str(), sec.c_str(), sec.size()))
      ranges.push_back({i + 1, lines.size()});
  }
  if (ranges.empty()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(line);
    return join();
  }

  // The active line of the key that takes effect for a reader is the last
  // one; rewriting an earlier one would leave the change without effect.
  size_t active = lines.size();
  for (const Range& r : ranges) {
    for (size_t i = r.first; i < r.end; ++i) {
      size_t p = skip_blanks(lines[i], 0);
      if (p < lines[i].size() && lines[i][p] == '#') continue;
      if (key_matches_at(lines[i], p, k)) active = i;
    }
  }
  if (active != lines.size()) {
    lines[active] = line;
    return join();
  }
  const size_t first = ranges[0].first, end = ranges[0].end;
  // A commented-out line of the key: un-comment it in place.
  for (size_t i = first; i < end; ++i) {
    size_t p = skip_blanks(lines[i], 0);
    if (p >= lines[i].size() || lines[i][p] != '#') continue;
    p = skip_blanks(lines[i], p + 1);
    if (key_matches_at(lines[i], p, k)) {
      lines[i] = line;
      return join();
    }
  }
  // After the last non-blank line of the section.
  size_t at = end;
  while (at > first && skip_blanks(lines[at - 1], 0) == lines[at - 1].size()) --at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  return join();
}

void launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value) {
  if (!path || !path[0] || !section || !key || !key[0]) return;
  size_t size = 0;
  char* data = reinterpret_cast<char*>(ReadWholeFile(path, &size, kMaxSettingsFileBytes));
  bool exists = data != nullptr;
  if (!data) {
    // Only a file that does not exist gets the two-line form; one that
    // exists but cannot be read is never replaced.
    struct stat st {};
    if (stat(path, &st) == 0 || errno != ENOENT) return;
  }
  std::string contents = exists ? std::string(data, size) : std::string();
  std::free(data);
  const std::string text = launcher_ini_kv_apply(contents, exists, section, key, value);
  WriteFileAtomic(path, text.data(), text.size());
}

std::vector<std::string> launcher_ini_split_lines(const char* text, size_t length) {
  std::vector<std::string> lines;
  size_t start = 0;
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
