// The emoji sprite registry and the conversions between plain and display
// text. A sprite's index never changes, so a display form stays valid for
// the life of the process.
#include "launcher/ui/launcher_imgui_emoji.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_scripts.h"
#include "launcher/ui/vantra_emoji.h"

namespace vui {

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, uint32_t, EmojiKeyHash, std::equal_to<>> g_emoji_lookup;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
bool g_font_atlas_dirty = false;

namespace {

// A new sprite is made while fewer than this many pixel bytes are held.
constexpr size_t kSpriteBudget = 8388607;

bool sprite_char(const unsigned char* p, size_t n, uint32_t* cp) {
  if (n < 3 || (p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
  uint32_t c = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  if (c < kEmojiFirstCodepoint || c >= kEmojiFirstCodepoint + kEmojiMaxSprites) return false;
  *cp = c;
  return true;
}

void put3(char* out, uint32_t cp) {
  out[0] = char(0xE0 | (cp >> 12));
  out[1] = char(0x80 | ((cp >> 6) & 0x3F));
  out[2] = char(0x80 | (cp & 0x3F));
}

// Byte length of the character at p as the display form copies it: whole
// well-formed characters, single bytes of anything else.
size_t char_len(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  auto cont = [&](size_t k) {
    for (size_t i = 1; i < k; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    return true;
  };
  if ((c & 0xE0) == 0xC0 && n >= 2 && cont(2)) return 2;
  if ((c & 0xF0) == 0xE0 && n >= 3 && cont(3)) return 3;
  if ((c & 0xF8) == 0xF0 && n >= 4 && cont(4)) return 4;
  return 1;
}

struct Writer {
  char* out;
  size_t cap, o = 0;
  bool full = false;
  // Whole characters only: the first that does not fit ends the output.
  bool put(const char* p, size_t n) {
    if (full || o + n >= cap) return !(full = true);
    std::memcpy(out + o, p, n);
    o += n;
    return true;
  }
};

// Copies text that holds no emoji sequence, turning characters of the
// sprite range into U+FFFD.
bool copy_text(Writer& w, const char* p, size_t n) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    if (sprite_char(u + i, n - i, &cp)) {
      if (!w.put("\xEF\xBF\xBD", 3)) return false;
      i += 3;
      continue;
    }
    size_t k = char_len(u + i, n - i);
    if (!w.put(p + i, k)) return false;
    i += k;
  }
  return true;
}

// The sprite character of a sequence: 0 when it has none (no size yet, it
// does not render, or the registry is full).
uint32_t resolve(const char* seq, size_t n) {
  if (g_emoji_px <= 0) return 0;
  auto it = g_emoji_lookup.find(std::string_view(seq, n));
  if (it != g_emoji_lookup.end()) {
    const EmojiSprite& s = g_emoji_sprites[it->second];
    return s.ready ? s.codepoint : 0;
  }
  if (g_emoji_sprites.size() >= size_t(kEmojiMaxSprites) || g_emoji_sprite_bytes > kSpriteBudget) return 0;
  EmojiSprite s;
  s.text.assign(seq, n);
  s.codepoint = kEmojiFirstCodepoint + uint32_t(g_emoji_sprites.size());
  EmojiBitmap bm{0, 0, nullptr};
  if (vantra_emoji_render(seq, int(n), g_emoji_px, &bm) && bm.pixels && bm.width > 0 && bm.height > 0) {
    s.width = bm.width;
    s.height = bm.height;
    s.rgba.assign(bm.pixels, bm.pixels + size_t(bm.width) * size_t(bm.height) * 4);
    s.ready = true;
    g_emoji_sprite_bytes += s.rgba.size();
    g_font_atlas_dirty = true;
  }
  vantra_emoji_free(&bm);
  // Entered whether or not it rendered: a sequence that does not render is
  // not tried again at this size.
  g_emoji_lookup.emplace(s.text, uint32_t(g_emoji_sprites.size()));
  g_emoji_sprites.push_back(std::move(s));
  return g_emoji_sprites.back().ready ? g_emoji_sprites.back().codepoint : 0;
}

}  // namespace

void emoji_display(const char* text, char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = 0;
  if (!text) return;
  const size_t len = std::strlen(text);
  Writer w{out, cap};
  size_t i = 0;
  while (i < len && w.o + 1 < cap) {
    int off = 0, sl = 0;
    const bool found =
        len <= size_t(INT32_MAX) && vantra_emoji_scan(text, int(len), int(i), &off, &sl) == 1;
    const size_t stop = found ? size_t(off) : len;
    if (!copy_text(w, text + i, stop - i) || !found) break;
    if (uint32_t cp = resolve(text + off, size_t(sl))) {
      char b[3];
      put3(b, cp);
      if (!w.put(b, 3)) break;
    } else if (!copy_text(w, text + off, size_t(sl))) {
      break;
    }
    i = size_t(off) + size_t(sl);
  }
  out[w.o] = 0;
  want_glyphs(std::string_view(out, w.o));
}

bool emoji_restore(const char* text, char* out) {
  if (!out) return false;
  out[0] = 0;
  if (!text) return true;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const size_t len = std::strlen(text), room = kEmojiPlainCap - 1;
  size_t o = 0, i = 0;
  bool whole = true;
  while (i < len) {
    unsigned char c = t[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > len) n = 1;
    const char* src = text + i;
    size_t sn = n;
    uint32_t cp;
    if (n == 3 && sprite_char(t + i, 3, &cp) && cp - kEmojiFirstCodepoint < g_emoji_sprites.size()) {
      const std::string& plain = g_emoji_sprites[cp - kEmojiFirstCodepoint].text;
      src = plain.data();
      sn = plain.size();
    }
    if (o + sn > room) {
      whole = false;
      break;
    }
    std::memcpy(out + o, src, sn);
    o += sn;
    i += n;
  }
  out[o] = 0;
  return whole;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char plain[kEmojiPlainCap], shown[kEmojiPlainCap];
  // A field whose plain form would be cut is left as it is rather than lose
  // its tail.
  if (!emoji_restore(data->Buf, plain)) return 0;
  emoji_display(plain, shown, sizeof shown);
  const size_t n = std::strlen(shown);
  if (std::strcmp(shown, data->Buf) == 0 || data->BufSize <= 0 || n >= size_t(data->BufSize)) return 0;
  int cursor = std::clamp(data->CursorPos, 0, data->BufTextLen);
  cursor = std::min(cursor, int(kEmojiPlainCap - 1));
  char before[kEmojiPlainCap], before_plain[kEmojiPlainCap], before_shown[kEmojiPlainCap];
  std::memcpy(before, data->Buf, size_t(cursor));
  before[cursor] = 0;
  emoji_restore(before, before_plain);
  emoji_display(before_plain, before_shown, sizeof before_shown);
  const int at = int(std::strlen(before_shown));
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = std::min(at, data->BufTextLen);
  return 0;
}

bool np_country_flag_display(const char* code, char* out) {
  if (!out) return false;
  out[0] = 0;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!code || !letter(code[0]) || !letter(code[1])) return false;
  char pair[9];
  for (int k = 0; k < 2; ++k) {
    const int n = (code[k] & ~0x20) - 'A';  // upper case
    pair[k * 4 + 0] = char(0xF0);
    pair[k * 4 + 1] = char(0x9F);
    pair[k * 4 + 2] = char(0x87);
    pair[k * 4 + 3] = char(0xA6 + n);
  }
  pair[8] = 0;
  emoji_display(pair, out, 32);
  uint32_t cp;
  if (std::strlen(out) == 3 && sprite_char(reinterpret_cast<const unsigned char*>(out), 3, &cp)) return true;
  out[0] = 0;
  return false;
}

void np_draw_country_flag(const LauncherTheme& theme, const char* code) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!code || !letter(code[0]) || !letter(code[1])) return;
  const char a = char(code[0] & ~0x20), b = char(code[1] & ~0x20);
  char shown[32];
  if (np_country_flag_display(code, shown)) {
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    ImGui::TextColored(col(theme.text_dim), "[%c%c]", a, b);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

void emoji_registry_reset_for_test() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_sprite_bytes = 0;
  g_font_atlas_dirty = false;
}

namespace {
ImGuiID s_emoji_field = 0;  // the emoji field last seen active
std::string s_clip;
}  // namespace

void emoji_field_active_note() {
  if (ImGui::GetCurrentContext()) s_emoji_field = ImGui::GetActiveID();
}

const char* emoji_paste_text(const char* text) {
  if (!text) return text;
  // Long text (a log, a file) is pasted as it is: a field that takes emoji
  // holds far less.
  const size_t n = std::strlen(text);
  if (!ImGui::GetCurrentContext() || s_emoji_field == 0 || ImGui::GetActiveID() != s_emoji_field ||
      n >= kEmojiPlainCap)
    return text;
  char shown[kEmojiPlainCap * 3];
  emoji_display(text, shown, sizeof shown);
  s_clip = shown;
  return s_clip.c_str();
}

const char* emoji_copy_text(const char* text) {
  if (!text || std::strlen(text) >= kEmojiPlainCap) return text;
  char plain[kEmojiPlainCap];
  if (!emoji_restore(text, plain)) return text;
  s_clip = plain;
  return s_clip.c_str();
}

}  // namespace vui
