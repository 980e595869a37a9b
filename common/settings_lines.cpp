#include "common/settings_lines.h"

#include <strings.h>

#include <cstring>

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
    if (end < length && text[end] == '\r' && end + 1 < length && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  return out;
}

std::string SettingsJoin(const SettingsText& text) {
  size_t total = text.bom ? kUtf8Bom.size() : 0;
  for (const std::string& l : text.lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  if (text.bom) out.append(kUtf8Bom);
  for (const std::string& l : text.lines) {
    out += l;
    out += '\n';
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

void SettingsSetKey(SettingsText* text, std::string_view section, std::string_view key, std::string_view value) {
  if (!text) return;
  std::vector<std::string>& lines = text->lines;
  std::string line;
  line.reserve(key.size() + 3 + value.size());
  line.append(key).append(" = ").append(value);

  // Every stretch of lines under a header of that name, in file order.
  struct Range {
    size_t first, end;
  };
  std::vector<Range> ranges;
  bool inside = false;
  size_t live = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const SettingsLine c = SettingsClassify(lines[i]);
    switch (c.kind) {
      case SettingsLine::kSection:
      case SettingsLine::kBadSection:
      case SettingsLine::kDamagedSection:
        if (inside) ranges.back().end = i;
        inside = c.kind == SettingsLine::kSection && equal_ci(c.name, section);
        if (inside) ranges.push_back({i + 1, lines.size()});
        break;
      case SettingsLine::kKey:
        if (inside && equal_ci(c.name, key)) live = i;
        break;
      default:
        break;
    }
  }
  if (live != lines.size()) {
    lines[live] = std::move(line);
    return;
  }
  if (ranges.empty()) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    std::string header;
    header.append("[").append(section).append("]");
    lines.push_back(std::move(header));
    lines.push_back(std::move(line));
    return;
  }
  const Range r = ranges.front();
  for (size_t i = r.first; i < r.end; ++i) {
    if (SettingsClassify(lines[i]).kind == SettingsLine::kBlank && commented_key(lines[i], key)) {
      lines[i] = std::move(line);
      return;
    }
  }
  size_t at = r.end;
  while (at > r.first && trim(lines[at - 1]).empty()) --at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}
