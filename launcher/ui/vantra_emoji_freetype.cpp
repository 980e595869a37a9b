// The colour emoji font back end: HarfBuzz shapes a sequence with the colour
// emoji font, FreeType loads the one glyph it shapes to from the font's
// colour bitmap strike (premultiplied BGRA), and the bitmap is turned into
// straight RGBA and box-filtered to the height asked for.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/ui/vantra_emoji.h"

namespace {

std::string s_font_path;
bool s_probed = false;
FT_Library s_lib = nullptr;
FT_Face s_face = nullptr;
hb_font_t* s_font = nullptr;
hb_buffer_t* s_buffer = nullptr;
// What an unknown region pair (or tag flag) shapes to: a generic flag,
// which would tell the player nothing.
hb_codepoint_t s_unknown_flag = 0;
std::vector<uint8_t> s_straight;  // one glyph as straight RGBA

// Beside the executable, as the launcher's other faces.
std::string default_font_path() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "assets/fonts/NotoColorEmoji.ttf";
  std::string base(exe, size_t(n));
  base.erase(base.rfind('/') + 1);
  return base + "assets/fonts/NotoColorEmoji.ttf";
}

// The one glyph a sequence shapes to, 0 when it shapes to several or none.
hb_codepoint_t shape_one(const char* utf8, int len) {
  hb_buffer_clear_contents(s_buffer);
  hb_buffer_add_utf8(s_buffer, utf8, len, 0, len);
  hb_buffer_guess_segment_properties(s_buffer);
  hb_shape(s_font, s_buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(s_buffer, &n);
  return n == 1 ? info[0].codepoint : 0;
}

bool open_font(const std::string& path) {
  if (FT_Init_FreeType(&s_lib)) return false;
  if (FT_New_Face(s_lib, path.c_str(), 0, &s_face) || !FT_HAS_COLOR(s_face) || s_face->num_fixed_sizes < 1) return false;
  // The largest colour strike (the font has one, 109 ppem).
  int best = 0;
  for (int i = 1; i < s_face->num_fixed_sizes; ++i)
    if (s_face->available_sizes[i].height > s_face->available_sizes[best].height) best = i;
  if (FT_Select_Size(s_face, best)) return false;
  s_font = hb_ft_font_create_referenced(s_face);
  s_buffer = hb_buffer_create();
  if (!s_font || !hb_buffer_allocation_successful(s_buffer)) return false;
  // ZZ is a user-assigned code: never a flag.
  s_unknown_flag = shape_one("\xF0\x9F\x87\xBF\xF0\x9F\x87\xBF", 8);
  return true;
}

void close_font() {
  if (s_buffer) hb_buffer_destroy(s_buffer);
  if (s_font) hb_font_destroy(s_font);  // releases the face too
  else if (s_face) FT_Done_Face(s_face);
  if (s_lib) FT_Done_FreeType(s_lib);
  s_buffer = nullptr;
  s_font = nullptr;
  s_face = nullptr;
  s_lib = nullptr;
}

void probe() {
  if (s_probed) return;
  s_probed = true;
  if (s_font_path.empty()) s_font_path = default_font_path();
  if (!open_font(s_font_path)) {
    close_font();
    std::fprintf(stderr, "[vui] no colour emoji font at %s; emoji other than the sheet's flags stay text\n",
                 s_font_path.c_str());
  }
}

}  // namespace

extern "C" {

void vantra_emoji_set_font_path(const char* path) {
  if (!s_probed) s_font_path = path ? path : "";
}

const char* vantra_emoji_backend_name(void) {
  probe();
  return s_font ? "freetype" : "none";
}

int vantra_emoji_backend_available(void) {
  probe();
  return s_font != nullptr;
}

const char* vantra_emoji_freetype_name(void) { return vantra_emoji_backend_name(); }

int vantra_emoji_render_freetype(const char* utf8, int len, int px, EmojiBitmap* out) {
  if (!utf8 || len <= 0 || px <= 0 || !out) return 0;
  *out = EmojiBitmap{0, 0, nullptr};
  probe();
  if (!s_font) return 0;
  hb_codepoint_t glyph = shape_one(utf8, len);
  if (glyph == 0 || glyph == s_unknown_flag) return 0;
  if (FT_Load_Glyph(s_face, glyph, FT_LOAD_COLOR)) return 0;
  const FT_Bitmap& bm = s_face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return 0;
  const int w = int(bm.width), h = int(bm.rows);
  s_straight.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
    uint8_t* dst = s_straight.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, src += 4, dst += 4) {
      const unsigned a = src[3];
      if (a == 0) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
        continue;
      }
      // Premultiplied B, G, R back to straight R, G, B.
      dst[0] = uint8_t(std::min(255u, (src[2] * 255u + a / 2) / a));
      dst[1] = uint8_t(std::min(255u, (src[1] * 255u + a / 2) / a));
      dst[2] = uint8_t(std::min(255u, (src[0] * 255u + a / 2) / a));
      dst[3] = uint8_t(a);
    }
  }
  return vantra_emoji_scale_rgba(s_straight.data(), w, h, w, px, out);
}

}  // extern "C"
