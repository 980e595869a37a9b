// Colour emoji for the launcher's text: a scanner that finds emoji sequences
// in UTF-8, the flag sprite sheet (assets/img/flags.png, 26 x 26 cells indexed
// by the two letters of a region code), and a renderer that turns one
// sequence into an RGBA bitmap, from the sheet when it has the flag, else
// from the colour emoji font (FreeType and HarfBuzz). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A rendered sequence: width x height pixels of R, G, B, A bytes, straight
// alpha, rows top to bottom. Released with vantra_emoji_free; a failed render
// leaves it zeroed.
struct EmojiBitmap {
  int32_t width;
  int32_t height;
  uint8_t* pixels;
};

// The first emoji sequence beginning at or after byte `start` of `text`
// (`len` bytes, need not be terminated): 1 with its offset and length, else 0
// with the outputs untouched.
int vantra_emoji_scan(const char* text, int len, int start, int* out_offset, int* out_len);

// The colour emoji font back end: "freetype" when the font loads, else "none"
// (said once on stderr). Probed once, on first use.
const char* vantra_emoji_backend_name(void);
int vantra_emoji_backend_available(void);

// Renders one sequence at a height of `px` pixels: the flag sheet first, then
// the back end. 1 with `out` filled, else 0 with `out` zeroed (untouched for
// null text, len 0, px <= 0 or null out).
int vantra_emoji_render(const char* utf8, int len, int px, EmojiBitmap* out);
void vantra_emoji_free(EmojiBitmap* bitmap);

// The back end alone (no flag sheet): 1 with `out` filled when the font
// shapes the sequence to one real glyph. Used by the flag sheet tool and the
// renderer.
int vantra_emoji_render_freetype(const char* utf8, int len, int px, EmojiBitmap* out);
const char* vantra_emoji_freetype_name(void);
// The font file the back end loads (default: assets/fonts/NotoColorEmoji.ttf
// beside the executable). Set before the first probe; later calls do nothing.
void vantra_emoji_set_font_path(const char* path);

// Box-filters an RGBA picture (straight alpha; `stride` pixels a row) to a
// height of `px`, width by its ratio: each output pixel averages the source
// pixels it covers, colours weighted by alpha so transparent pixels do not
// darken edges. 1 with `out` filled (released with vantra_emoji_free).
int vantra_emoji_scale_rgba(const uint8_t* src, int width, int height, int stride, int px, EmojiBitmap* out);

// --- the flag sheet ---

// Sides of at most this many pixels are decoded; a larger sheet is refused
// from its header alone.
enum { kEmojiFlagSheetMaxSide = 4096 };

// Loads the sheet (PNG) as RGBA: 0 for a missing path, an image that does not
// decode, a side above 4096, below 26 or not a multiple of 26 (an earlier sheet
// stays); 1 loaded.
int vantra_emoji_flags_load(const char* path);
// The same; when it fails, `reason` (when not null) says why as a phrase
// that follows the file's name, or is empty when there is no file there.
int vantra_emoji_flags_load_reason(const char* path, char* reason, size_t reason_size);
// The same, saying on standard error when it fails: the file and why, or
// that there is none (flags then fall back to the emoji provider).
int vantra_emoji_flags_load_or_say(const char* path);
int vantra_emoji_flags_available(void);
// 1 when the sheet's cell for these letters (either case) holds a flag.
int vantra_emoji_flags_has(int first, int second);
// 1 when the text is exactly two regional indicators; the letters (A..Z) go
// through the outputs, each may be null.
int vantra_emoji_flags_code(const char* utf8, int len, char* out_first, char* out_second);
// The cell box-filtered to a height of `px` pixels, width by the cell's ratio.
int vantra_emoji_flags_render(int first, int second, int px, EmojiBitmap* out);

}  // extern "C"
