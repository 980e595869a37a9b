/*
 * Reads and publishes settings text, and cleans or parses the pieces taken from it. read_text does
 * the reading and tells missing, read and unreadable apart; read_lines and writable are built on
 * it, so the three agree about any file. The other helpers keep no state and compare plain ASCII
 * values, so the locale does not affect them.
 */
#include "launcher/binds_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "launcher/launcher_ini_kv.h"

namespace binds_file {

State read_text(const char* path, std::string* text, const char* tag) {
  text->clear();
  if (!path || !path[0]) return State::Missing;
  size_t size = 0;
  // Cleared first so that a value left by an earlier call cannot pass for this read's reason; a
  // failure that sets none is reported as EIO.
  errno = 0;
  char* data = reinterpret_cast<char*>(ReadWholeFile(path, &size, kMaxSettingsFileBytes));
  if (!data) {
    if (errno == ENOENT) return State::Missing;
    std::fprintf(stderr, "%s Cannot read %s (%s); leaving it as it is\n", tag ? tag : "[binds]", path,
                 FileErrorText(errno ? errno : EIO));
    return State::Unreadable;
  }
  text->assign(data, size);
  std::free(data);
  return State::Read;
}

State read_lines(const char* path, std::vector<std::string>* lines, const char* tag) {
  lines->clear();
  std::string text;
  const State s = read_text(path, &text, tag);
  if (s == State::Read) *lines = launcher_ini_split_lines(text.data(), text.size());
  return s;
}

bool writable(const char* path, const char* tag) {
  std::string text;
  return read_text(path, &text, tag) != State::Unreadable;
}

bool publish(const char* path, const std::string& text) {
  return path && path[0] && WriteFileAtomic(path, text.data(), text.size());
}

std::string one_line(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

void one_line_in_place(char* text) {
  for (; text && *text; ++text) {
    const unsigned char u = static_cast<unsigned char>(*text);
    if (u < 0x20 || u == 0x7F) *text = ' ';
  }
}

bool parse_int(const std::string& text, long lo, long hi, int* out) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v cannot overflow however long the text is. The bound is one
    // past INT_MAX because the sign comes later: 2147483648 must get through here to become
    // -2147483648.
    if (v > (long long)INT_MAX + 1) return false;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

bool parse_leading_int(const char* text, long lo, long hi, int* out) {
  if (!text) return false;
  std::string digits;
  if (*text == '+' || *text == '-') digits += *text++;
  while (*text >= '0' && *text <= '9' && digits.size() < 24) digits += *text++;
  // No digits, or a sign alone, fails in parse_int.
  return parse_int(digits, lo, hi, out);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// strchr also finds the terminating zero of chars, so the extra test on the character keeps a NUL
// byte in s from being trimmed as a blank.
std::string rtrim(const std::string& s, const char* chars) {
  size_t b = s.size();
  while (b > 0 && std::strchr(chars, s[b - 1]) && s[b - 1]) --b;
  return s.substr(0, b);
}

std::string ltrim(const std::string& s, const char* chars) {
  size_t a = 0;
  while (a < s.size() && s[a] && std::strchr(chars, s[a])) ++a;
  return s.substr(a);
}

std::string trim(const std::string& s) { return ltrim(rtrim(s)); }

}  // namespace binds_file
