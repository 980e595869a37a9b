#include "host/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_stop.h"
#include "host/host_window_watch.h"

namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters of s[from, to): UTF-8 continuation bytes do not count.
size_t characters(const std::string& s, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += !continuation(s[i]);
  return n;
}

// The byte where the first `count` characters of s[from, ...) end.
size_t after_characters(const std::string& s, size_t from, size_t count) {
  size_t i = from;
  for (size_t n = 0; i < s.size() && n <= count; ++i)
    if (!continuation(s[i]) && n++ == count) break;
  return i;
}

// One line of the text (no line break in it), broken to the width.
void wrap_line(const std::string& line, size_t width, std::string* out) {
  size_t at = 0, column = 0;
  bool first = true;
  while (at < line.size()) {
    size_t word = at;
    while (word < line.size() && line[word] == ' ') ++word;
    if (word == line.size()) break;  // blanks at the end of a line show nothing
    size_t end = word;
    while (end < line.size() && line[end] != ' ') ++end;
    size_t length = characters(line, word, end);
    // A word that fits a line of its own goes to the next line whole; the
    // blanks before a word stay with it on its line (a line's indent too).
    const size_t gap = word - at;
    if (!first && column + gap + length > width && length <= width) {
      *out += '\n';
      column = 0;
    } else {
      out->append(line, at, gap);
      column += gap;
    }
    first = false;
    // A longer word fills the line: cut after its last '/' that fits (a
    // path), else where the room ends.
    while (column + length > width) {
      const size_t room = width > column ? width - column : 0;
      if (room == 0) {
        *out += '\n';
        column = 0;
        continue;
      }
      const size_t limit = after_characters(line, word, room);
      size_t cut = limit;
      for (size_t i = limit; i > word + 1; --i)
        if (line[i - 1] == '/' && characters(line, word, i) * 3 >= room) {
          cut = i;
          break;
        }
      out->append(line, word, cut - word);
      *out += '\n';
      column = 0;
      word = cut;
      length = characters(line, word, end);
    }
    out->append(line, word, end - word);
    column += length;
    at = end;
  }
}

}  // namespace

bool message_boxes_suppressed() {
  return host_stop_signal() || host_x_connection_lost() || set("ZOVOROROVU_NO_MESSAGE_BOX") ||
         (!set("DISPLAY") && !set("WAYLAND_DISPLAY"));
}

std::string message_box_text(const char* text) {
  std::string out;
  if (!text) return out;
  const std::string all(text);
  size_t at = 0;
  while (true) {
    size_t end = all.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = all.size();
    std::string line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c == '\t') c = ' ';
    wrap_line(line, kMessageBoxColumns, &out);
    if (last) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

int message_box_open(uint32_t sdl_flags, const char* title, const char* text) {
  return SDL_ShowSimpleMessageBox(sdl_flags, title ? title : "", message_box_text(text).c_str(), nullptr);
}

void show_message_box(uint32_t sdl_flags, const char* title, const char* text) {
  if (!title) title = "";
  if (!text) text = "";
  if (message_boxes_suppressed() || !host_box_in_child(sdl_flags, title, text))
    std::fprintf(stderr, "[msgbox] %s: %s\n", title, text);
}
