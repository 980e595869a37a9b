// Text as ImGui draws it. ICU's bidirectional algorithm puts each line of
// right-to-left text in the order it is drawn, and its Arabic shaping gives
// the letters the joined forms a font holds as presentation forms (ImGui
// draws one glyph per character and shapes nothing); a label too wide is
// cut between characters.
#include <unicode/ubidi.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace vui {

namespace {

// Longer text is left as it is (a box holds 16 KiB, a label far less).
constexpr size_t kMostBytes = 1 << 20;

bool right_to_left(UChar32 c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
         c == 0x202E || c == 0x2067;
}

// The marks whose spacing forms FE70..FE7F are, two by two (FE73, the
// tail fragment, and FE75 are none).
constexpr char16_t kMarks[] = {0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x0651, 0x0652};

bool arabic(UChar32 c) { return (c >= 0x0600 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFEFC); }

template <class Wanted>
bool holds(std::string_view text, Wanted wanted) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = int32_t(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && wanted(c)) return true;
  }
  return false;
}

std::u16string utf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                       &e);
  out.resize(U_SUCCESS(e) ? size_t(length) : 0);
  return out;
}

std::string utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');  // never more than three bytes a unit
  int32_t length = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                     &e);
  out.resize(U_SUCCESS(e) ? size_t(length) : 0);
  return out;
}

}  // namespace

bool has_right_to_left(std::string_view text) { return holds(text, right_to_left); }

std::string arabic_joined(std::string_view text) {
  if (text.size() > kMostBytes || !holds(text, arabic)) return std::string(text);
  const std::u16string in = utf16(text);
  // Shaping only shrinks it (lam and alef become one).
  std::u16string out(in.size() + 1, u'\0');
  UErrorCode e = U_ZERO_ERROR;
  const int32_t length =
      u_shapeArabic(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()),
                    U_SHAPE_LETTERS_SHAPE | U_SHAPE_LENGTH_GROW_SHRINK | U_SHAPE_TEXT_DIRECTION_LOGICAL, &e);
  if (U_FAILURE(e)) return std::string(text);
  out.resize(size_t(length));
  // The marks stay marks: shaping gives them spacing forms (with a stretch
  // of the joining stroke) that part the letters they sit on.
  for (char16_t& c : out)
    if (c >= 0xFE70 && c <= 0xFE7F && c != 0xFE73 && c != 0xFE75) c = kMarks[(c - 0xFE70) / 2];
  return utf8(out);
}

int paragraph_level(std::string_view text) {
  if (text.size() > kMostBytes || !has_right_to_left(text)) return 0;
  const std::u16string u = utf16(text);
  return ubidi_getBaseDirection(u.data(), int32_t(u.size())) == UBIDI_RTL ? 1 : 0;
}

std::string visual_order(std::string_view line, int level) {
  if (line.size() > kMostBytes || (level == 0 && !has_right_to_left(line))) return std::string(line);
  const std::u16string in = utf16(line);
  UErrorCode e = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(int32_t(in.size()), 0, &e);
  if (U_FAILURE(e)) return std::string(line);
  ubidi_setPara(bidi, in.data(), int32_t(in.size()), UBiDiLevel(level ? 1 : 0), nullptr, &e);
  // Dropping the direction marks only shrinks it. A mark goes before its
  // letter with the rest of the run: a right-to-left font draws its marks
  // from where the letter begins, over the letter (they have no width).
  std::u16string out(in.size() + 1, u'\0');
  const int32_t length =
      U_SUCCESS(e) ? ubidi_writeReordered(bidi, out.data(), int32_t(out.size()),
                                          UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &e)
                   : 0;
  ubidi_close(bidi);
  if (U_FAILURE(e)) return std::string(line);
  out.resize(size_t(length));
  return utf8(out);
}

std::string display_text(std::string_view text) {
  if (!has_right_to_left(text)) {
    want_glyphs(text);
    return std::string(text);
  }
  const std::string joined = arabic_joined(text);
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t nl = joined.find('\n', at);
    const std::string_view line(joined.data() + at, (nl == std::string::npos ? joined.size() : nl) - at);
    out += visual_order(line, paragraph_level(line));
    if (nl == std::string::npos) break;
    out += '\n';
    at = nl + 1;
  }
  want_glyphs(out);
  return out;
}

std::string fitted_label(std::string_view text, float width, bool keep_end) {
  std::vector<char> shown(text.size() + 4);
  emoji_display(std::string(text).c_str(), shown.data(), shown.size());
  const std::string joined = arabic_joined(shown.data());
  want_glyphs(joined);
  const int level = paragraph_level(joined);
  if (width <= 0 || ImGui::CalcTextSize(joined.data(), joined.data() + joined.size()).x <= width)
    return visual_order(joined, level);
  // The characters' bounds and widths as ImGui sums them on a line.
  const char* kEllipsis = "\xE2\x80\xA6";
  const ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  std::vector<size_t> starts;
  std::vector<float> widths;
  for (size_t at = 0; at < joined.size();) {
    unsigned int c = 0;
    const int n = std::max(1, ImTextCharFromUtf8(&c, joined.data() + at, joined.data() + joined.size()));
    starts.push_back(at);
    widths.push_back(font->GetCharAdvance(ImWchar(c)) * scale);
    at += size_t(n);
  }
  starts.push_back(joined.size());
  const size_t count = widths.size();
  auto cut = [&](size_t kept) {  // so many characters, from the start or from the end
    return keep_end ? kEllipsis + joined.substr(starts[count - kept]) : joined.substr(0, starts[kept]) + kEllipsis;
  };
  auto fits = [&](size_t kept) {
    const std::string s = cut(kept);
    return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x <= width;
  };
  float room = width - ImGui::CalcTextSize(kEllipsis).x;
  size_t kept = 0;
  while (kept < count) {
    const float w = widths[keep_end ? count - 1 - kept : kept];
    if (w > room) break;
    room -= w;
    ++kept;
  }
  // The sum against ImGui's own measure, which rounds the whole line.
  while (kept > 0 && !fits(kept)) --kept;
  while (kept + 1 < count && fits(kept + 1)) ++kept;
  return visual_order(cut(kept), level);
}

void copy_whole_characters(char* out, size_t size, std::string_view text) {
  if (!out || size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  // Back to the first byte of the character the cut falls in.
  for (int back = 0; back < 3 && n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80;
       ++back)
    --n;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace vui
