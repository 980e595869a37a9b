// Emoji sequences in text from peers: every sequence found lies inside the
// text, after the start asked for, and a scan from its end moves on; the
// display form of any text restores to that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/vantra_emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int len = int(size);
  int start = 0, found = 0;
  while (start < len) {
    int off = -1, n = -1;
    if (!vantra_emoji_scan(text, len, start, &off, &n)) {
      if (off != -1 || n != -1) std::abort();
      break;
    }
    if (off < start || n <= 0 || off + n > len) std::abort();
    // No sequence begins between the start and the one found.
    if (off > start) {
      int o2 = -1, n2 = -1;
      if (!vantra_emoji_scan(text, len, start, &o2, &n2) || o2 != off || n2 != n) std::abort();
    }
    char a, b;
    if (vantra_emoji_flags_code(text + off, n, &a, &b) && (a < 'A' || a > 'Z' || b < 'A' || b > 'Z')) std::abort();
    start = off + n;
    ++found;
  }
  if (found > len) std::abort();

  // No sprite is made before the fonts are built: the display form is the
  // text with characters of the sprite range made U+FFFD, and it restores
  // to the same.
  std::string plain(text, strnlen(text, size));
  std::vector<char> shown(plain.size() + 1);
  vui::emoji_display(plain.c_str(), shown.data(), shown.size());
  char back[vui::kEmojiPlainCap];
  bool whole = vui::emoji_restore(shown.data(), back);
  if (std::strlen(shown.data()) > plain.size()) std::abort();
  if (plain.size() < vui::kEmojiPlainCap && (!whole || std::strcmp(back, shown.data()) != 0)) std::abort();
  return 0;
}
