// What a refused preset says: on standard error whole, and its first line
// kept for the screen by the thread that built it.
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/glsl_shader_internal.h"

namespace {

thread_local std::string* t_kept = nullptr;

// A line kept is shown, never trusted: it is cut to one line of a bounded
// length here, whoever wrote it.
constexpr size_t kKeptBytes = 512;

void keep(const char* text) {
  if (!t_kept || !t_kept->empty() || !text) return;
  size_t n = 0;
  while (text[n] && text[n] != '\n' && n < kKeptBytes) ++n;
  t_kept->assign(text, n);
}

}  // namespace

void GlslShader_KeepRefusals(std::string* line) { t_kept = line; }

void GlslShader_NoteRefusal(const char* text) { keep(text); }

void GlslShader_Refuse(const char* format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (n >= int(sizeof small)) {
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(n));
  } else if (n > 0) {
    text.assign(small, size_t(n));
  }
  va_end(again);
  std::fputs(text.c_str(), stderr);
  keep(text.c_str());
}

namespace {

// A file's name on the screen: longer ones are cut, so that the driver's
// words still fit.
constexpr size_t kDriverRefusalNameBytes = 24;

bool has_error_word(const std::string& text, size_t from, size_t* at) {
  for (size_t i = from; i + 5 <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, "error", 5) == 0) {
      *at = i;
      return true;
    }
  return false;
}

// The digits at `i` (their value held at 999,999,999); how many there are.
size_t digits_at(const std::string& text, size_t i, int* value) {
  size_t k = i;
  int v = 0;
  for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k)
    v = v > 99999999 ? 999999999 : v * 10 + (text[k] - '0');
  *value = v;
  return k - i;
}

// Where a driver's error line names its place: "0:13(32)" (Mesa), "0(13)"
// (NVIDIA) or "0:13:" (AMD, Intel), the source string's number first. The
// line in *line and the index past the place, or npos when it names none.
size_t place_of(const std::string& text, int* line) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || (i && std::isalnum(static_cast<unsigned char>(text[i - 1]))))
      continue;
    int source = 0;
    const size_t k = i + digits_at(text, i, &source);
    if (k + 1 >= text.size()) return std::string::npos;
    if (text[k] == ':') {
      const size_t n = digits_at(text, k + 1, line);
      const size_t e = k + 1 + n;
      if (n && e < text.size() && text[e] == '(') {
        const size_t close = text.find(')', e);
        return close == std::string::npos ? e : close + 1;
      }
      if (n && e < text.size() && text[e] == ':') return e;
    } else if (text[k] == '(') {
      const size_t n = digits_at(text, k + 1, line);
      if (n && k + 1 + n < text.size() && text[k + 1 + n] == ')') return k + 2 + n;
    }
    i = k;
  }
  return std::string::npos;
}

}  // namespace

std::string GlslShader_DriverRefusal(const char* path, const char* log, bool linking) {
  // The first line that names an error, else the first that is not blank.
  std::string first;
  for (const char* p = log ? log : ""; *p;) {
    const char* end = std::strchr(p, '\n');
    if (!end) end = p + std::strlen(p);
    std::string line(p, end);
    const size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
    line = a == std::string::npos ? "" : line.substr(a, b - a + 1);
    size_t at = 0;
    if (!line.empty() && first.empty()) first = line;
    if (!line.empty() && has_error_word(line, 0, &at)) {
      first = line;
      break;
    }
    p = *end ? end + 1 : end;
  }
  // Its place, then its words after the place and the word "error".
  int line = 0;
  const size_t place = place_of(first, &line);
  size_t from = place == std::string::npos ? 0 : place;
  size_t error = 0;
  if (has_error_word(first, from, &error)) {
    const size_t colon = first.find(':', error);
    from = colon == std::string::npos ? error + 5 : colon + 1;
  }
  const size_t words = first.find_first_not_of(": \t", from);
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  std::string name = slash ? slash + 1 : path ? path : "";
  if (name.size() > kDriverRefusalNameBytes) name = name.substr(0, kDriverRefusalNameBytes - 3) + "...";
  std::string where = "'" + name + "'";
  if (place != std::string::npos && line > 0) where += " line " + std::to_string(line);
  std::string text = where + (linking ? " does not link" : " does not compile");
  if (words != std::string::npos) text = where + ": " + first.substr(words);
  // A tab ends the screen's first line: nothing of the file's or the
  // driver's may end one.
  for (char& c : text)
    if (c == '\t') c = ' ';
  return "Drawing without the preset:\t" + text;
}

std::string GlslShader_ScreenText(const std::string& refusal) {
  std::string out;
  out.reserve(refusal.size());
  // A quoted path is named by its last part: the folders it lies in are on
  // standard error, and would fill the screen.
  size_t i = 0;
  while (i < refusal.size()) {
    const char c = refusal[i];
    if (c == '\'') {
      const size_t close = refusal.find('\'', i + 1);
      if (close != std::string::npos) {
        const size_t slash = refusal.rfind('/', close);
        const size_t from = slash != std::string::npos && slash > i ? slash + 1 : i + 1;
        out += '\'';
        out.append(refusal, from, close - from);
        out += '\'';
        i = close + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  // The picture shows that it is drawn without the preset.
  const std::string tail = "; drawing without it";
  if (out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
    out.resize(out.size() - tail.size());
  // Only what the display's font draws; a tab ends a line.
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 32 && c != '\t') || static_cast<unsigned char>(c) > 126) c = '?';
  return out;
}
