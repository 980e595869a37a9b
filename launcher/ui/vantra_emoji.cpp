// Emoji sequence scanner and the renderer's front: flags come from the sheet,
// every other sequence from the colour font back end.
#include "launcher/ui/vantra_emoji.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Both ends are inclusive.
struct Range {
  uint32_t lo, hi;
};

// Emoji shown in colour without a variation selector.
constexpr Range kDefaultEmoji[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Text characters that become emoji only with U+FE0F after them.
constexpr Range kSelectorEmoji[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// Needs a table sorted by lo with no overlaps. upper_bound finds the first range starting above
// cp, so only the one before it can hold cp: for 0x231C that is 0x231A-0x231B, whose hi is too
// small, and the answer is false.
template <size_t N>
bool in_table(const Range (&table)[N], uint32_t cp) {
  const Range* it = std::upper_bound(table, table + N, cp, [](uint32_t c, const Range& r) { return c < r.lo; });
  return it != table && cp <= (it - 1)->hi;
}

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// One code point at p (n >= 1 bytes left): its value and byte length; a
// malformed or cut-off sequence is U+FFFD of one byte.
uint32_t decode(const unsigned char* p, int n, int* size) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *size = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && n >= 2 && is_cont(p[1])) {
    *size = 2;
    return (uint32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
  }
  // For example E2 9C 85 gives 0x2000 | 0x700 | 0x05 = U+2705. The checks on n come first, so no
  // byte past the end is read.
  if ((c & 0xF0) == 0xE0 && n >= 3 && is_cont(p[1]) && is_cont(p[2])) {
    *size = 3;
    return (uint32_t(c & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if ((c & 0xF8) == 0xF0 && n >= 4 && is_cont(p[1]) && is_cont(p[2]) && is_cont(p[3])) {
    *size = 4;
    return (uint32_t(c & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
  }
  *size = 1;
  return 0xFFFD;
}

// Twenty-six code points, one for each letter A to Z; two in a row spell a flag's region code.
bool regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool tag_char(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// The code point at `at`, or none past the end.
bool peek(const unsigned char* t, int len, int at, uint32_t* cp, int* size) {
  if (at >= len) return false;
  *cp = decode(t + at, len - at, size);
  return true;
}

// Length of a closed tag run at `at` (tag characters then U+E007F), else 0.
int tag_run(const unsigned char* t, int len, int at) {
  // Tags spell a subdivision flag after its base emoji: five tag letters and the closing U+E007F
  // take 4 bytes each, so the result is 24. An unclosed run gives 0 and stays outside the emoji.
  int pos = at, n = 0;
  uint32_t cp;
  int sz;
  while (peek(t, len, pos, &cp, &sz) && tag_char(cp)) {
    pos += sz;
    ++n;
  }
  if (n == 0 || !peek(t, len, pos, &cp, &sz) || cp != 0xE007F) return 0;
  return pos + sz - at;
}

// Length of one emoji element at `at`, 0 when none begins there.
int element(const unsigned char* t, int len, int at) {
  uint32_t b, cp;
  int bs, sz;
  if (!peek(t, len, at, &b, &bs)) return 0;
  int pos = at + bs;
  // Takes at most two indicators, so four in a row are read as two flags. A lone indicator still
  // counts as an element of 4 bytes.
  if (regional(b)) {
    if (peek(t, len, pos, &cp, &sz) && regional(cp)) pos += sz;
    return pos - at;
  }
  // Digits, # and * are ordinary text unless U+20E3 closes them into a keycap; the selector
  // between is optional. "1" with both is 1 + 3 + 3 = 7 bytes.
  if (b == '#' || b == '*' || (b >= '0' && b <= '9')) {
    if (peek(t, len, pos, &cp, &sz) && cp == 0xFE0F) pos += sz;
    if (!peek(t, len, pos, &cp, &sz) || cp != 0x20E3) return 0;
    return pos + sz - at;
  }
  // The order is fixed: selector, then one skin tone, then a tag run, each optional.
  if (in_table(kDefaultEmoji, b)) {
    if (peek(t, len, pos, &cp, &sz) && cp == 0xFE0F) pos += sz;
    // The tones themselves lie inside the 0x1F300-0x1F64F range of this table, so a tone standing
    // alone is a base and must not absorb a second one.
    if (!skin_tone(b) && peek(t, len, pos, &cp, &sz) && skin_tone(cp)) pos += sz;
    pos += tag_run(t, len, pos);
    return pos - at;
  }
  if (in_table(kSelectorEmoji, b)) {
    // Without the selector the character remains text: U+2764 alone returns 0, while U+2764 U+FE0F
    // is an element of 6 bytes.
    if (!peek(t, len, pos, &cp, &sz) || cp != 0xFE0F) return 0;
    pos += sz;
    if (peek(t, len, pos, &cp, &sz) && skin_tone(cp)) pos += sz;
    return pos - at;
  }
  return 0;
}

// How far a position without an emoji moves on: one whole character, or one
// byte of anything malformed or cut off.
int step(const unsigned char* t, int n) {
  // Uses the same length rules as decode, so the scan never resumes in the middle of a character
  // that decode would read whole.
  unsigned char c = t[0];
  if ((c & 0xE0) == 0xC0 && n >= 2 && is_cont(t[1])) return 2;
  if ((c & 0xF0) == 0xE0 && n >= 3 && is_cont(t[1]) && is_cont(t[2])) return 3;
  if ((c & 0xF8) == 0xF0 && n >= 4 && is_cont(t[1]) && is_cont(t[2]) && is_cont(t[3])) return 4;
  return 1;
}

}  // namespace

extern "C" {

int vantra_emoji_scan(const char* text, int len, int start, int* out_offset, int* out_len) {
  // A start equal to len returns 0 like a text with no emoji left, so a caller can loop with start
  // set to the last offset plus length. The outputs are written only when 1 is returned.
  if (!text || !out_offset || !out_len || start < 0 || start >= len) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (int at = start; at < len;) {
    int n = element(t, len, at);
    if (n == 0) {
      at += step(t + at, len - at);
      continue;
    }
    int end = at + n;
    uint32_t cp;
    int sz;
    // U+200D glues elements into one picture: two 4-byte people with a joiner between them make 4
    // + 3 + 4 = 11 bytes.
    while (peek(t, len, end, &cp, &sz) && cp == 0x200D) {
      int more = element(t, len, end + sz);
      // A joiner with no emoji after it, or at the end of the text, is left out of the sequence.
      if (more == 0) break;
      end += sz + more;
    }
    *out_offset = at;
    *out_len = end - at;
    return 1;
  }
  return 0;
}

int vantra_emoji_render(const char* utf8, int len, int px, EmojiBitmap* out) {
  // Bad arguments return before out is touched; past this check it is cleared, so the return for
  // an unavailable back end leaves null pixels.
  if (!utf8 || len <= 0 || px <= 0 || !out) return 0;
  *out = EmojiBitmap{0, 0, nullptr};
  char a = 0, b = 0;
  // A pair the sheet does not have falls through to the font back end like any other sequence.
  if (vantra_emoji_flags_code(utf8, len, &a, &b) && vantra_emoji_flags_has(a, b))
    return vantra_emoji_flags_render(a, b, px, out);
  if (!vantra_emoji_backend_available()) return 0;
  return vantra_emoji_render_freetype(utf8, len, px, out);
}

void vantra_emoji_free(EmojiBitmap* bitmap) {
  if (!bitmap) return;
  // Pixels must come from the malloc family. Clearing the struct afterwards makes a second call
  // harmless, since free accepts null.
  std::free(bitmap->pixels);
  *bitmap = EmojiBitmap{0, 0, nullptr};
}

}  // extern "C"
