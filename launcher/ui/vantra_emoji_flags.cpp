// The flag sprite sheet: 26 x 26 equal cells, row = first letter of the
// region code, column = second; a cell with any non-transparent pixel holds
// a flag.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/image_file.h"
#include "launcher/ui/vantra_emoji.h"

namespace {

// Null until a sheet has passed load's checks. From then on these variables and s_present describe
// the same picture and have to change together. The pixels go back through ImageFile_Free, not
// std::free.
uint8_t* s_sheet = nullptr;
int s_sheet_w = 0;
int s_cell_w = 0, s_cell_h = 0;
// One entry per cell at first letter x 26 + second, so FR is 5 x 26 + 17 = 147. Filled at load,
// which spares a lookup from reading pixels.
uint8_t s_present[26 * 26];

// Gives 0 to 25, or -1 for anything but an ASCII letter; callers test for -1 before indexing.
int letter(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

// 832 passes as 26 cells of 32, while 800 leaves 20 pixels over and fails. The largest side that
// passes is 157 x 26 = 4082.
bool side_ok(int side) { return side >= 26 && side % 26 == 0 && side <= kEmojiFlagSheetMaxSide; }

bool cell_has_alpha(const uint8_t* sheet, int sheet_w, int cw, int ch, int row, int col) {
  for (int y = 0; y < ch; ++y) {
    // A cell's rows lie a whole sheet width apart, so each row's start is computed afresh.
    const uint8_t* p = sheet + (size_t(row * ch + y) * sheet_w + size_t(col) * cw) * 4;
    for (int x = 0; x < cw; ++x)
      if (p[x * 4 + 3]) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int vantra_emoji_flags_load_reason(const char* path, char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = '\0';
  if (!path || !*path) return 0;
  // The size comes from the header: a sheet stating a huge size is refused
  // before any pixel is decoded or allocated.
  ImageLimits limits;
  limits.max_side = kEmojiFlagSheetMaxSide;
  ImageCost cost;
  std::string why;
  uint8_t* px = ImageFile_LoadRgba(path, limits, &cost, &why);
  const int w = cost.width, h = cost.height;
  if (px && (!side_ok(w) || !side_ok(h)))
    why = "is " + std::to_string(w) + "x" + std::to_string(h) + " pixels, not 26 x 26 cells of whole pixels";
  if (!px || !side_ok(w) || !side_ok(h)) {
    ImageFile_Free(px);
    if (reason && reason_size && !cost.absent) std::snprintf(reason, reason_size, "%s", why.c_str());
    return 0;
  }
  // Freed only after the last check that can fail, which is how an earlier sheet survives a failed
  // load.
  ImageFile_Free(s_sheet);
  s_sheet = px;
  s_sheet_w = w;
  s_cell_w = w / 26;
  s_cell_h = h / 26;
  for (int r = 0; r < 26; ++r)
    for (int c = 0; c < 26; ++c) s_present[r * 26 + c] = cell_has_alpha(px, w, s_cell_w, s_cell_h, r, c);
  return 1;
}

int vantra_emoji_flags_load(const char* path) { return vantra_emoji_flags_load_reason(path, nullptr, 0); }

int vantra_emoji_flags_load_or_say(const char* path) {
  char why[256];
  if (vantra_emoji_flags_load_reason(path, why, sizeof why)) return 1;
  // Load clears the buffer before anything else, so an empty reason here means a missing path or
  // an absent file.
  if (why[0])
    std::fprintf(stderr, "[vui] flag sheet '%s' %s; flags fall back to the emoji provider\n", path, why);
  else
    std::fprintf(stderr, "[vui] no flag sheet at %s; flags fall back to the emoji provider\n", path ? path : "");
  return 0;
}

int vantra_emoji_flags_available(void) { return s_sheet != nullptr; }

int vantra_emoji_flags_has(int first, int second) {
  int a = letter(first), b = letter(second);
  if (!s_sheet || a < 0 || b < 0) return 0;
  return s_present[a * 26 + b];
}

int vantra_emoji_flags_code(const char* utf8, int len, char* out_first, char* out_second) {
  // A regional indicator takes four bytes in UTF-8, F0 9F 87 and then A6 (A) to BF (Z).
  if (!utf8 || len != 8) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(utf8);
  for (int i = 0; i < 8; i += 4)
    if (t[i] != 0xF0 || t[i + 1] != 0x9F || t[i + 2] != 0x87 || t[i + 3] < 0xA6 || t[i + 3] > 0xBF) return 0;
  // For FR the last bytes are AB and B7: AB - A6 = 5 gives F, B7 - A6 = 17 gives R.
  if (out_first) *out_first = char('A' + (t[3] - 0xA6));
  if (out_second) *out_second = char('A' + (t[7] - 0xA6));
  return 1;
}

int vantra_emoji_flags_render(int first, int second, int px, EmojiBitmap* out) {
  if (!out) return 0;
  *out = EmojiBitmap{0, 0, nullptr};
  int a = letter(first), b = letter(second);
  if (!s_sheet || a < 0 || b < 0 || !s_present[a * 26 + b] || px <= 0) return 0;
  // In an 832 x 624 sheet (cells of 32 x 24) FR starts at pixel 5 x 24 x 832 + 17 x 32 = 100384.
  // The scaler then needs the sheet's width as stride to step from row to row.
  const uint8_t* cell = s_sheet + (size_t(a) * s_cell_h * s_sheet_w + size_t(b) * s_cell_w) * 4;
  return vantra_emoji_scale_rgba(cell, s_cell_w, s_cell_h, s_sheet_w, px, out);
}

int vantra_emoji_scale_rgba(const uint8_t* src, int cw, int ch, int stride, int px, EmojiBitmap* out) {
  if (!out) return 0;
  *out = EmojiBitmap{0, 0, nullptr};
  if (!src || cw <= 0 || ch <= 0 || stride < cw || px <= 0) return 0;
  const int W = int(float(cw) * float(px) / float(ch) + 0.5f), H = px;
  // A very narrow picture can round to no width: 1 x 10 at height 4 gives int(0.9) = 0.
  if (W <= 0) return 0;
  uint8_t* dst = static_cast<uint8_t*>(std::malloc(size_t(W) * size_t(H) * 4));
  if (!dst) return 0;
  const float sx = float(cw) / float(W), sy = float(ch) / float(H);
  uint8_t* o = dst;
  for (int y = 0; y < H; ++y) {
    int y0 = int(float(y) * sy);
    // At least one source row is taken, because enlarging makes both ends truncate to the same
    // number: at sy = 0.5, row 0 would span 0 to 0. The clamp to ch keeps the read inside the
    // picture.
    int y1 = std::min(std::max(y0 + 1, int(float(y + 1) * sy)), ch);
    for (int x = 0; x < W; ++x, o += 4) {
      int x0 = int(float(x) * sx);
      int x1 = std::min(std::max(x0 + 1, int(float(x + 1) * sx)), cw);
      int n = 0;
      float wsum = 0, rs = 0, gs = 0, bs = 0;
      for (int yy = y0; yy < y1; ++yy) {
        const uint8_t* p = src + (size_t(yy) * size_t(stride) + size_t(x0)) * 4;
        for (int xx = x0; xx < x1; ++xx, p += 4) {
          float al = p[3] / 255.0f;
          wsum += al;
          rs += p[0] * al;
          gs += p[1] * al;
          bs += p[2] * al;
          ++n;
        }
      }
      // Fully transparent boxes must leave here, as the colours below are divided by wsum.
      if (n == 0 || wsum <= 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      o[0] = uint8_t(int(rs / wsum + 0.5f));
      o[1] = uint8_t(int(gs / wsum + 0.5f));
      o[2] = uint8_t(int(bs / wsum + 0.5f));
      // Alpha is averaged over all n pixels, colour over wsum. One opaque pixel of red 200 beside
      // a transparent one gives red 200 and alpha 128.
      o[3] = uint8_t(int(wsum / float(n) * 255.0f + 0.5f));
    }
  }
  out->width = W;
  out->height = H;
  out->pixels = dst;
  return 1;
}

}  // extern "C"
