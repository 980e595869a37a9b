#include "host/message_box.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_links.h"
#include "host/host_stop.h"
#include "host/host_window_watch.h"

namespace {

bool s_entry_ready = false;

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEllipsis[] = "\xE2\x80\xA6";     // U+2026
constexpr char kRequestHead[] = "message-box 1\n";

// The length of the well-formed UTF-8 sequence that starts s[0] (no overlong
// form, no surrogate, nothing past U+10FFFF); for bytes that are none, minus
// the length of the longest start of one there (at least one byte), which is
// replaced by a single U+FFFD as decoders do.
long sequence_length(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (size_t k = 1; k < length; ++k) {
    const bool fits = k < n && s[k] >= (k == 1 ? low : 0x80) && s[k] <= (k == 1 ? high : 0xBF);
    if (!fits) return -long(k);
  }
  return long(length);
}

// A control character that no box draws: C0 but the tab, DEL, and C1.
bool control(const unsigned char* s, size_t length) {
  if (length == 1) return (s[0] < 0x20 && s[0] != '\t') || s[0] == 0x7F;
  return length == 2 && s[0] == 0xC2 && s[1] < 0xA0;
}

// One line of the text (no line break in it) as the box shows it: its
// characters made safe, each with its width.
struct Line {
  std::string bytes;
  std::vector<size_t> starts;   // each character's first byte, and the end
  std::vector<double> columns;  // where each character begins, and the end
  bool blank(size_t i) const { return bytes[starts[i]] == ' '; }
  double width(size_t from, size_t to) const { return columns[to] - columns[from]; }
  size_t count() const { return starts.size() - 1; }
};

void clean_line(const char* text, size_t size, MessageBoxMeasure measure, void* user, Line* line) {
  line->bytes.clear();
  line->starts.clear();
  line->columns.clear();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  double column = 0;
  for (size_t i = 0; i < size;) {
    const long found = sequence_length(s + i, size - i);
    const size_t length = size_t(found < 0 ? -found : found);
    const size_t at = line->bytes.size();
    if (found < 0 || control(s + i, length)) {
      line->bytes += kReplacement;
    } else {
      line->bytes.append(text + i, length);
      if (line->bytes[at] == '\t') line->bytes[at] = ' ';
    }
    i += length;
    line->starts.push_back(at);
    line->columns.push_back(column);
    column += measure ? measure(line->bytes.data() + at, line->bytes.size() - at, user) : 1.0;
  }
  line->starts.push_back(line->bytes.size());
  line->columns.push_back(column);
}

// One line broken to the width; what it appends ends without a line break.
void wrap_line(const Line& line, double width, std::string* out) {
  const size_t n = line.count();
  auto append = [&](size_t from, size_t to) {
    out->append(line.bytes, line.starts[from], line.starts[to] - line.starts[from]);
  };
  double column = 0;
  size_t at = 0;
  while (at < n) {
    size_t word = at;
    while (word < n && line.blank(word)) ++word;
    if (word == n) break;  // blanks at the end of a line show nothing
    size_t end = word;
    while (end < n && !line.blank(end)) ++end;
    const double length = line.width(word, end);
    // A word that fits a line of its own goes to the next line whole. The
    // blanks before a word stay with it on its line (a line's indent too),
    // as many as fit: a run of blanks never makes a line wider.
    if (column > 0 && column + line.width(at, end) > width && length <= width) {
      *out += '\n';
      column = 0;
    } else {
      size_t fits = at;
      while (fits < word && column + line.width(fits, fits + 1) <= width) {
        column += line.width(fits, fits + 1);
        ++fits;
      }
      append(at, fits);
      if (fits < word && column > 0 && column + length > width && length <= width) {
        *out += '\n';
        column = 0;
      }
    }
    // A longer word fills the line: cut after its last '/' that fits (a
    // path), else where the room ends; a character wider than a whole line
    // goes on one of its own.
    while (column + line.width(word, end) > width) {
      const double room = width - column;
      size_t limit = word;
      while (limit < end && line.width(word, limit + 1) <= room) ++limit;
      if (limit == word) {
        if (column > 0) {
          *out += '\n';
          column = 0;
          continue;
        }
        limit = word + 1;
      }
      size_t cut = limit;
      for (size_t i = limit; i > word + 1; --i)
        if (line.bytes[line.starts[i - 1]] == '/' && line.width(word, i) * 3 >= room) {
          cut = i;
          break;
        }
      append(word, cut);
      *out += '\n';
      column = 0;
      word = cut;
    }
    append(word, end);
    column += line.width(word, end);
    at = end;
  }
}

// `text` cut to at most `limit` bytes, "…" at its end when it was cut.
std::string cut_to(const char* text, size_t limit) {
  const size_t size = std::strlen(text);
  if (size <= limit) return text;
  size_t end = limit - (sizeof kEllipsis - 1);
  // Not inside a character: back to the first byte of the one the cut falls
  // in, which goes whole.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return std::string(text, end) + kEllipsis;
}

// The request on standard input, read whole (to the size a request can
// have) and taken apart; false for anything else.
bool read_request(int fd, uint32_t* flags, std::string* title, std::string* text) {
  if (isatty(fd)) return false;
  constexpr size_t kMost = sizeof kRequestHead + 64 + kMessageBoxTitleBytes + kMessageBoxTextBytes;
  std::string in;
  char buffer[4096];
  while (in.size() <= kMost) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    in.append(buffer, size_t(got));
  }
  if (in.size() > kMost || in.compare(0, sizeof kRequestHead - 1, kRequestHead) != 0) return false;
  unsigned long f = 0, title_size = 0, text_size = 0;
  int used = 0;
  if (std::sscanf(in.c_str() + sizeof kRequestHead - 1, "%lu\n%lu\n%lu\n%n", &f, &title_size, &text_size, &used) != 3 ||
      used <= 0)
    return false;
  const size_t body = sizeof kRequestHead - 1 + size_t(used);
  if (f > UINT32_MAX || title_size > kMessageBoxTitleBytes || text_size > kMessageBoxTextBytes ||
      in.size() != body + title_size + text_size)
    return false;
  *flags = uint32_t(f);
  title->assign(in, body, title_size);
  text->assign(in, body + title_size, text_size);
  // A NUL would end the text early where it is passed on as a C string.
  return title->find('\0') == std::string::npos && text->find('\0') == std::string::npos;
}

}  // namespace

bool message_boxes_suppressed() {
  return host_stop_signal() || host_x_connection_lost() || set("ZOVOROROVU_NO_MESSAGE_BOX") ||
         (!set("DISPLAY") && !set("WAYLAND_DISPLAY"));
}

std::string message_box_wrap(const char* text, double width, MessageBoxMeasure measure, void* user) {
  std::string out;
  if (!text) return out;
  const size_t size = std::strlen(text);
  Line line;
  size_t at = 0;
  while (true) {
    const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    const size_t end = nl ? size_t(nl - text) : size;
    size_t line_end = end;
    if (line_end > at && text[line_end - 1] == '\r') --line_end;
    clean_line(text + at, line_end - at, measure, user, &line);
    wrap_line(line, width, &out);
    if (!nl) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

std::string message_box_text(const char* text) { return message_box_wrap(text, kMessageBoxColumns, nullptr, nullptr); }

std::string message_box_request(uint32_t sdl_flags, const char* title, const char* text) {
  const std::string t = cut_to(title ? title : "", kMessageBoxTitleBytes);
  const std::string x = cut_to(text ? text : "", kMessageBoxTextBytes);
  char head[96];
  std::snprintf(head, sizeof head, "%s%" PRIu32 "\n%zu\n%zu\n", kRequestHead, sdl_flags, t.size(), x.size());
  return head + t + x;
}

bool message_box_entry_ready() { return s_entry_ready; }

int message_box_main(int argc, char** argv) {
  if (argc < 2 || !argv[1] || std::strcmp(argv[1], kMessageBoxArgument) != 0) {
    s_entry_ready = true;
    return -1;
  }
  uint32_t flags = 0;
  std::string title, text;
  if (argc != 2 || !read_request(0, &flags, &title, &text)) {
    std::fprintf(stderr, "%s is the program's own: it shows the box the program gives it on its standard input\n",
                 kMessageBoxArgument);
    return 2;
  }
  // Nothing to show it on (SDL's own box would try other programs, and call
  // a box shown that none could show).
  if (message_boxes_suppressed()) return 3;
  // A box of ours, else SDL's own (which cannot draw every script).
  int shown = g_host_links.launcher_message_box(flags, title.c_str(), text.c_str());
  if (shown < 0) {
    const std::string lines = message_box_text(text.c_str());
    shown = SDL_ShowSimpleMessageBox(flags, title.c_str(), lines.c_str(), nullptr) == 0 ? 0 : -1;
  }
  if (shown < 0) std::fprintf(stderr, "[msgbox] the box could not be shown: %s\n", SDL_GetError());
  return shown == 0 ? 0 : 3;
}

void show_message_box(uint32_t sdl_flags, const char* title, const char* text) {
  if (!title) title = "";
  if (!text) text = "";
  if (message_boxes_suppressed() || !host_box_in_child(sdl_flags, title, text))
    std::fprintf(stderr, "[msgbox] %s: %s\n", title, text);
}
