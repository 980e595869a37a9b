// What a refused preset says: on standard error whole, and its first line
// kept for the screen by the thread that built it.
#include <cstdarg>
#include <cstdio>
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
  // Only what the display's font draws.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return out;
}
