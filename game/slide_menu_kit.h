// The menu's drawing kit: blended rectangles, outlines, themed highlights and
// scrollbars, texts in the game's own fonts (read from the ROM image, else a
// built-in 5x7 font), the glass palettes and theme colours; the glass effects
// (blur, the frosted panel, glass boxes); the game's window frames and themed
// panels; and the window-to-frame mouse mapping. Everything draws into a
// top-down frame of 0xAARRGGBB pixels and clips to it. Main thread only: the
// scratch buffers are shared.
#pragma once

#include <cstddef>
#include <cstdint>

// One glass theme: its place name, six colours (red, green, blue) and the
// glass opacity out of 256. `extra` is carried but not read.
struct GlassPalette {
  const char* name;
  int top[3], bottom[3], highlight[3], edge[3], glint[3], extra[3];
  int alpha;
};
extern const GlassPalette kGlassPalettes[8];
// "<place> (<colour>)" for themes 0-7, then "Original (SNES)".
extern const char* const kDialogThemeNames[9];

// The colours of one drawing pass.
struct UiThemeColors {
  int selected_fill[3], selected_outline[3], fill[3], outline[3], accent[3], accent2[3];
  uint32_t text_main, text_dim, text_bright;
};

struct ScrollbarMetrics {
  int x, y, w, h;  // the whole bar
  int arrow_h;     // each arrow box
  int track_y, track_h;
  int thumb_y, thumb_h;
  int scroll, max_scroll;
  int view, total;
};

// Glyphs of codes 32-96, then 123-126 (lower case draws as upper case), one
// byte a row from the top, bits 4-0 columns 0-4.
extern const uint8_t kFont5x7[69][7];
// Texts in the large ROM font while set (the menu sets it while it draws).
extern bool g_draw_full_font;

// Blends (r, g, b) at opacity a (0-255) over the rectangle: per channel
// (c * a + old * (255 - a)) / 255, alpha 255.
void DrawSemiTransparentRect(uint32_t* frame, int W, int H, int x, int y, int w, int h, int r, int g, int b, int a);
// A one-pixel outline: top, bottom, left, right strips (corners twice).
void DrawRectOutline(uint32_t* frame, int W, int H, int x, int y, int w, int h, int r, int g, int b, int a);
void DrawThemedHighlightRect(uint32_t* frame, int W, int H, int x, int y, int w, int h, const UiThemeColors& c,
                             bool selected);
void DrawThemedScrollbar(uint32_t* frame, int W, int H, const ScrollbarMetrics& m, const UiThemeColors& c,
                         bool dragging);
// A byte text in the current font, `colour` written as is (ROM fonts with a
// shadow one pixel right of and below the glyph).
void DrawSmallText(uint32_t* frame, int W, int H, int x, int y, const char* text, uint32_t colour);
int MeasureSmallText(const char* text);
// The width of the first `length` bytes of `text`.
int MeasureSmallText(const char* text, size_t length);
// `text` in lines at most `width` pixels wide in the current font, broken at
// blanks (a word wider than a line where it must be): the number of lines,
// and the first `max` of them (bytes of `text`, without the blanks between
// lines) in `lines`.
struct SmallTextLine {
  size_t start, length;
};
int WrapSmallText(const char* text, int width, SmallTextLine* lines, int max);
// Tests: called with every text DrawSmallText draws (where, and its measured
// width); null stops it.
void SetSmallTextObserver(void (*observer)(const char* text, int x, int y, int width));
// Theme 8: the classic set; 0-7 derived from the palette row; else row 0.
void GetUiThemeColorsFor(int theme, UiThemeColors* out);

// Glass. Rectangles are (x0, y0, x1, y1), right and bottom exclusive.
void BlurRegionGaussian(uint32_t* frame, int stride, int W, int H, int x0, int y0, int x1, int y1);
// The slide menu's panel over columns left..right-1 of rows 0..rows-1.
void RenderSlideMenuFrostedGlassHD(uint32_t* frame, int stride, int W, int rows, int left, int right, int edge_x,
                                   const GlassPalette* palette);
// A tinted glass box with a bevel; `mask` (256 x 224 bytes, optional) marks
// picture pixels to leave alone, picture column 0 at frame column `mask_x`.
void DrawGlassGradientBox(uint32_t* frame, int stride, int W, int H, int x0, int y0, int x1, int y1, int bevel_left,
                          int bevel_top, int bevel_right, int bevel_bottom, int alpha, const GlassPalette* palette,
                          int mask_x, const uint8_t* mask, bool rounded, bool glints);
// The same with rounded corners and glints.
void DrawGlassGradientBox(uint32_t* frame, int stride, int W, int H, int x0, int y0, int x1, int y1, int bevel_left,
                          int bevel_top, int bevel_right, int bevel_bottom, int alpha, const GlassPalette* palette,
                          int mask_x, const uint8_t* mask);

// The game's window border of cols x rows tiles at (x, y); `style` bits 1-4
// name the frame (above 10: frame 0).
void DrawRomDialogFrameForIndex(uint32_t* frame, int stride, int W, int H, int x, int y, int cols, int rows,
                                int style);
// A menu box's background in a dialog theme (8: the game's window pattern).
void DrawThemedWindowPanelFor(int theme, uint32_t* frame, int stride, int W, int H, int x, int y, int w, int h,
                              int alpha_add, int inset, bool glints);
// The names of the game's nine window patterns ($0B15 values 0x1924-0x19A4),
// or null for any other value.
const char* WindowPatternName(uint16_t value);

// A window position in window pixels to frame pixels by the host's letterbox
// rule; (-1, -1) without a window. The second form takes the sizes.
void WindowToFrameCoords(int* out_x, int* out_y, float window_x, float window_y);
void MapWindowToFrame(int window_w, int window_h, int frame_w, int frame_h, bool ignore_aspect, int display_aspect,
                      float window_x, float window_y, int* out_x, int* out_y);
