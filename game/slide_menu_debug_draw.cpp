// The Debug Tools drawn over the frame: the column of badges at the right
// edge, the Debug Tools window, the Jukebox, Key & Trade and Warp To windows
// with the map preview (handed to the host's renderer as a native overlay),
// and the give-everything confirmation.
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/custom_music.h"
#include "game/slide_menu_ui.h"
#include "game/zeph_data.h"
#include "game/zeph_tools.h"

namespace {

// Colours are one word with an opaque 0xFF in the top byte and three colour bytes below it, the
// layout that give_all_confirmation takes apart and rebuilds.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kHeld = 0xFF60FF60u;
constexpr uint32_t kCountLine = 0xFF90F0FFu;
constexpr uint32_t kCustom = 0xFF90FFB8u;
constexpr int kMaxPreviewSide = 4096;

// Room whose picture was last looked up. Room numbers are 16-bit and unsigned, so -1 matches none
// of them and forces a new lookup.
int s_warp_preview_cached_id = -1;
// Static because ZephGetNativeOverlay hands out a pointer to it. map_view rewrites the text when
// another room is selected.
char s_warp_preview_path[128];
bool s_warp_preview_valid = false;
int s_warp_preview_src_w = 0, s_warp_preview_src_h = 0;
// Together with the fields below, this carries the picture's place from map_view, which computes
// it while drawing, to ZephGetNativeOverlay, which the host asks.
bool s_warp_native_ov_active = false;
float s_warp_native_ov_x = 0, s_warp_native_ov_y = 0, s_warp_native_ov_w = 0, s_warp_native_ov_h = 0;
int s_warp_native_ov_fw = 0, s_warp_native_ov_fh = 0;
uint16_t s_warp_native_ov_map_id = 0;

struct Ctx {
  uint32_t* frame;
  int W, H;
  UiThemeColors c;  // the menu's colours (column, Debug Tools, confirmation)
  UiThemeColors c0;  // theme 0 (the side windows)
};

void text(const Ctx& k, int x, int y, const char* t, uint32_t colour) {
  DrawSmallText(k.frame, k.W, k.H, x, y, t, colour);
}
void centred(const Ctx& k, int x, int w, int y, const char* t, uint32_t colour) {
  // Text wider than the space sticks out on both sides: 150 pixels in a width of 144 start 3
  // pixels left of x.
  text(k, x + (w - MeasureSmallText(t)) / 2, y, t, colour);
}
void line(const Ctx& k, int x, int y, int w, const int* col, int a = 190) {
  DrawSemiTransparentRect(k.frame, k.W, k.H, x, y, w, 1, col[0], col[1], col[2], a);
}

// Drops characters from the end of `s` while `too_wide` holds and more than
// `keep` remain.
template <class TooWide>
void trim(std::string* s, size_t keep, TooWide too_wide) {
  while (s->size() > keep && too_wide(*s)) s->pop_back();
}

// A side window: glass from (x + 3, top + 3) to (x + w - 3, 219) and the
// game's border over it.
void side_window(const Ctx& k, int x, int top, int w, int rows, int style) {
  DrawGlassGradientBox(k.frame, k.W, k.W, k.H, x + 3, top + 3, x + w - 3, 219, x + 3, top + 3, x + w - 3, 219, 222,
                       &kGlassPalettes[0], 0, nullptr, true, false);
  // The border is counted in 8-pixel tiles, so w has to be a multiple of 8: 160 gives 20 tiles.
  DrawRomDialogFrameForIndex(k.frame, k.W, k.W, k.H, x, top, w / 8, rows, style);
}

void selected_row(const Ctx& k, int x, int w, int y) {
  // The bar starts one pixel above the text and ends at x + w - 18, which keeps it clear of the
  // scrollbar at x + w - 16.
  DrawThemedHighlightRect(k.frame, k.W, k.H, x + 9, y - 1, w - 27, 10, k.c0, true);
  text(k, x + 12, y, ">", kWhite);
}

// Computes the scrollbar for a list of any length. `thumb_base` has to be `view` times `track_h`,
// as both callers pass it (8 x 75 = 600 and 9 x 86 = 774), so that the thumb takes the visible
// share of the track.
ScrollbarMetrics list_bar(int x, int y, int h, int track_y, int track_h, int count, int view, int scroll,
                          int thumb_base) {
  ScrollbarMetrics sb{};
  sb.x = x;
  sb.y = y;
  sb.w = 7;
  sb.h = h;
  sb.arrow_h = 7;
  sb.track_y = track_y;
  sb.track_h = track_h;
  sb.view = view;
  sb.total = count;
  sb.max_scroll = std::max(count - view, 0);
  sb.scroll = std::clamp(scroll, 0, sb.max_scroll);
  // When the whole list fits, the thumb fills the track. This branch also keeps a count or
  // max_scroll of 0 out of the divisions below.
  if (count <= view) {
    sb.thumb_y = track_y;
    sb.thumb_h = track_h;
  } else {
    // Half the divisor is added to round to nearest: 40 songs give (20 + 600) / 40 = 15 pixels.
    // Long lists stop at 12, so the thumb stays large enough to see.
    sb.thumb_h = std::clamp((count / 2 + thumb_base) / count, 12, track_h);
    // Spreads the scroll over the free part of the track. With a track of 75, a thumb of 15 and
    // max_scroll 32, scroll 16 puts the thumb 30 pixels down and scroll 32 puts it 60 down, at the
    // end.
    sb.thumb_y = track_y + ((track_h - sb.thumb_h) * sb.scroll + sb.max_scroll / 2) / sb.max_scroll;
    sb.thumb_y = std::clamp(sb.thumb_y, track_y, track_y + track_h - sb.thumb_h);
  }
  return sb;
}

// Places a side window left of the column, following the column as it slides.
// ZephOverlayMousePress repeats this calculation, so the two must agree or presses miss the drawn
// rows. In a narrow frame the width stays at 144 and x at 4, even if the window then reaches under
// the column.
int side_width(int W, float slide, int* x) {
  const int space = (W - 174 + int((1.0f - slide) * 180.0f)) - 8;
  const int w = space >= 216 ? 216 : space >= 184 ? 184 : space >= 160 ? 160 : 144;
  *x = std::max(4, space + 8 - w - 4);
  return w;
}

void jukebox_window(const Ctx& k) {
  ZephMenuState& m = g_zeph_menu;
  // The list is rebuilt and the cursor clamped before anything is indexed, because the list may be
  // shorter than when the cursor was set.
  BuildJukeboxSongList();
  ClampJukeboxScroll();
  int x = 0;
  const int w = side_width(k.W, m.debug_slide, &x);
  side_window(k, x, 54, w, 21, 10);
  centred(k, x, w, 63, "== Jukebox ==", kWhite);
  const int count = ZephJukeboxSongCount();
  // Counted from 1 for the reader; an empty list shows [0/0].
  const int pos = count ? m.jukebox_cursor + 1 : 0;
  const bool playing = ZephWram8(0x0E4B) != 0;
  const uint8_t current = ZephWram8(0x0E4D);
  char status[64];
  uint32_t status_colour = kCountLine;
  if (!playing) {
    std::snprintf(status, sizeof status, "Now: --  [%d/%d]", pos, count);
  } else if (const CustomMusicFormat f = ZephCustomMusicGetTrackFormat(current); f == 0) {
    std::snprintf(status, sizeof status, "%02u [Original SPC] [%d/%d]", unsigned(current), pos, count);
  } else {
    std::snprintf(status, sizeof status, "%02u [Custom: %s] [%d/%d]", unsigned(current), ZephCustomMusicFormatTag(f),
                  pos, count);
    status_colour = kCustom;
  }
  text(k, x + 11, 72, status, status_colour);
  line(k, x + 9, 81, w - 18, k.c0.accent);
  if (m.jukebox_keep_focused) {
    DrawThemedHighlightRect(k.frame, k.W, k.H, x + 9, 83, w - 18, 10, k.c0, true);
    text(k, x + 12, 84, ">", kWhite);
  }
  char keep[32];
  std::snprintf(keep, sizeof keep, "[%c] Keep Song Playing", m.jukebox_keep_song ? 'X' : ' ');
  text(k, x + 20, 84, keep,
       m.jukebox_keep_song ? kHeld : m.jukebox_keep_focused ? kWhite : 0xFFFFE080u);
  for (int i = 0; i < 8; ++i) {
    // The mouse code turns y back into this index with the same start of 98 and step of 11.
    const int index = m.jukebox_scroll + i;
    if (index >= count) break;
    const int y = 98 + 11 * i;
    const uint8_t id = ZephJukeboxSong(index);
    // With the focus on the keep line no song is highlighted, although jukebox_cursor still
    // remembers one.
    const bool selected = !m.jukebox_keep_focused && index == m.jukebox_cursor;
    const bool is_playing = playing && id == current;
    if (selected) selected_row(k, x, w, y);
    // Pixels left for the title. A window 160 wide starts with 122, and a tag 30 pixels wide
    // lowers that to 89.
    int room = w - 38;
    const CustomMusicFormat f = ZephCustomMusicGetTrackFormat(id);
    if (f) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "[%s]", ZephCustomMusicFormatTag(f));
      const int tw = MeasureSmallText(tag);
      text(k, x + w - 19 - tw, y, tag, selected ? kCustom : 0xFF60D898u);
      room -= tw + 3;
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02u %s%s", unsigned(id), ZephGetTrackTitle(id), is_playing ? " *" : "");
    std::string s = buf;
    if (MeasureSmallText(s.c_str()) > room) {
      // Cuts to less than room - 5 so that the two dots fit behind. At least 5 characters stay,
      // which keeps the two-digit id and the start of the title.
      trim(&s, 5, [&](const std::string& t) { return MeasureSmallText(t.c_str()) >= room - 5; });
      if (s.size() + 2 <= 63) s += "..";
    }
    // Green for the playing song takes precedence over white for the selected one; the bar still
    // marks the selection.
    text(k, x + 20, y, s.c_str(), is_playing ? kHeld : selected ? kWhite : k.c0.text_main);
  }
  DrawThemedScrollbar(k.frame, k.W, k.H, list_bar(x + w - 16, 97, 89, 104, 75, count, 8, m.jukebox_scroll, 600), k.c0,
                      false);
  line(k, x + 9, 188, w - 18, k.c0.accent);
  centred(k, x, w, 192, "[A] Play   [B] Close", kWhite);
  if (m.jukebox_keep_song)
    centred(k, x, w, 202, "[Y] Keep Song: On", kHeld);
  else
    centred(k, x, w, 202, "[Y] Keep Song: Off", k.c0.text_main);
}

void key_trade_window(const Ctx& k) {
  ZephMenuState& m = g_zeph_menu;
  // The same limits as clamp_key_trade, written out for 19 items and 9 rows: cursor 0 to 18,
  // scroll 0 to 10. Cursor 12 with scroll 0 gives scroll 4.
  m.key_trade_cursor = std::clamp(m.key_trade_cursor, 0, 18);
  if (m.key_trade_cursor < m.key_trade_scroll) m.key_trade_scroll = m.key_trade_cursor;
  if (m.key_trade_cursor >= m.key_trade_scroll + 9) m.key_trade_scroll = m.key_trade_cursor - 8;
  m.key_trade_scroll = std::clamp(m.key_trade_scroll, 0, 10);
  int x = 0;
  const int w = side_width(k.W, m.debug_slide, &x);
  side_window(k, x, 54, w, 21, 10);
  centred(k, x, w, 63, "== Key & Trade ==", kWhite);
  char status[48];
  std::snprintf(status, sizeof status, "Click/A: Add Item  [%d/%d]", m.key_trade_cursor + 1, 19);
  text(k, x + 11, 72, status, kCountLine);
  line(k, x + 9, 81, w - 18, k.c0.accent);
  for (int i = 0; i < 9; ++i) {
    const int index = m.key_trade_scroll + i;
    if (index >= 19) break;
    const ZephKeyTradeItem& item = kKeyTradeItems[index];
    const int y = 85 + 11 * i;
    const bool selected = index == m.key_trade_cursor;
    char buf[40];
    bool held;
    // A mask of 0 marks a counted item whose 16-bit word is the amount. Otherwise the item is a
    // flag, held when a masked bit of the byte is set.
    if (item.mask == 0) {
      const uint16_t n = ZephWram16(item.wram);
      held = n != 0;
      std::snprintf(buf, sizeof buf, "[%2u] %s", unsigned(n), item.name);
    } else {
      held = (ZephWram8(item.wram) & item.mask) != 0;
      std::snprintf(buf, sizeof buf, "[%c] %s", held ? 'X' : ' ', item.name);
    }
    std::string s = buf;
    // Drops characters until the line is narrower than w - 29, which leaves the scrollbar free.
    trim(&s, 1, [&](const std::string& t) { return MeasureSmallText(t.c_str()) >= w - 29; });
    if (selected) selected_row(k, x, w, y);
    text(k, x + 20, y, s.c_str(), held ? kHeld : selected ? kWhite : k.c0.text_main);
  }
  ScrollbarMetrics sb{};
  sb.x = x + w - 16;
  sb.y = 84;
  sb.w = 7;
  sb.h = 100;
  sb.arrow_h = 7;
  sb.track_y = 91;
  sb.track_h = 86;
  // The list length is fixed, so the thumb is too: 9 of 19 rows on an 86-pixel track is about 41.
  sb.thumb_h = 41;
  sb.scroll = m.key_trade_scroll;
  // The thumb has 86 - 41 = 45 pixels to travel over 10 scroll steps, and the 5 rounds to nearest.
  // Scroll 3 gives 91 + 14 = 105 and scroll 10 gives 136.
  sb.thumb_y = 91 + (m.key_trade_scroll * 45 + 5) / 10;
  sb.max_scroll = 10;
  sb.view = 9;
  sb.total = 19;
  DrawThemedScrollbar(k.frame, k.W, k.H, sb, k.c0, false);
  line(k, x + 9, 188, w - 18, k.c0.accent);
  centred(k, x, w, 192, "[A] Add/Toggle  [B] Close", kWhite);
  centred(k, x, w, 202, "Trade: Left -1 / Right +1", k.c0.text_main);
}

void map_view(const Ctx& k, int warp_w) {
  ZephMenuState& m = g_zeph_menu;
  const int space = k.W - warp_w - 14;
  // With fewer than 48 pixels left of the Warp To window there is no preview, and the window works
  // without it.
  if (space <= 47) return;
  // Rounded down to whole 8-pixel tiles and held to 240. In a frame 400 wide the Warp To window
  // takes 232, which leaves 154 and gives a preview of 152.
  const int v = std::min(space & ~7, 240);
  const float m2 = std::min(1.0f, std::max(0.0f, 2.0f * (m.warp_slide - 0.5f)));
  // The preview slides in from the left while Warp To comes from the right. ZephOverlayMousePress
  // uses the same formula for the area that takes presses.
  const int x = k.W - warp_w - 6 - v - 4 - int((1.0f - m2 * m.debug_slide) * float(v + 16));
  DrawGlassGradientBox(k.frame, k.W, k.W, k.H, x + 3, 25, x + v - 3, 219, x + 3, 25, x + v - 3, 219, 222,
                       &kGlassPalettes[0], 0, nullptr, true, false);
  DrawRomDialogFrameForIndex(k.frame, k.W, k.W, k.H, x, 22, v / 8, 25, 9);
  centred(k, x, v, 31, "Map View", kWhite);
  line(k, x + 9, 49, v - 18, k.c0.accent);
  DrawSemiTransparentRect(k.frame, k.W, k.H, x + 9, 52, v - 18, 149, 6, 12, 26, 125);
  const int count = ZephWarpLocationCount();
  if (count <= 0 || m.warp_cursor < 0 || m.warp_cursor >= count) return;
  const uint16_t id = ZephWarpLocationRoom(m.warp_cursor);
  // The file is looked at when the selected room changes, not on each frame. A missing picture is
  // remembered as well, so it is not searched for again until the selection changes or Warp To has
  // closed.
  if (int(id) != s_warp_preview_cached_id) {
    s_warp_preview_valid = false;
    s_warp_preview_src_w = s_warp_preview_src_h = 0;
    s_warp_preview_cached_id = id;
    std::snprintf(s_warp_preview_path, sizeof s_warp_preview_path, "Extract/MAPS/map_%03u.png", unsigned(id));
    // stbi_info reads the size from the header without decoding the picture. The path is relative,
    // so it depends on the working directory.
    int w = 0, h = 0, comp = 0;
    // A header claiming more than 4096 x 4096 is never decoded.
    if (stbi_info(s_warp_preview_path, &w, &h, &comp) && w >= 1 && h >= 1 && w <= kMaxPreviewSide &&
        h <= kMaxPreviewSide) {
      s_warp_preview_valid = true;
      s_warp_preview_src_w = w;
      s_warp_preview_src_h = h;
    }
  }
  if (s_warp_preview_valid) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", s_warp_preview_src_w, s_warp_preview_src_h);
    centred(k, x, v, 40, size, kCountLine);
    // The picture lies one pixel inside the dark box drawn above: the box starts at x + 9 and 52,
    // the picture at x + 10 and 53.
    s_warp_native_ov_x = float(x + 10);
    s_warp_native_ov_y = 53.0f;
    s_warp_native_ov_w = float(v - 20);
    s_warp_native_ov_h = 147.0f;
    // The rectangle is in pixels of this frame, so the frame's size is passed along with it.
    s_warp_native_ov_fw = k.W;
    s_warp_native_ov_fh = k.H;
    s_warp_native_ov_map_id = id;
    // The picture is not part of `frame`, so the confirmation's dimming cannot reach it. It is
    // withheld while the question is open.
    s_warp_native_ov_active = !m.give_all_confirm_open;
  } else {
    centred(k, x, v, 40, "No PNG", 0xFFFF9090u);
    // The hint, word-wrapped to the picture area.
    const char* hint = "Dump maps to PNGs on the launcher for Warp Previews";
    std::string lines[12];
    int n = 0;
    std::string cur;
    const char* p = hint;
    while (*p && n < 12) {
      const char* e = std::strchr(p, ' ');
      const std::string word = e ? std::string(p, e) : std::string(p);
      const std::string trial = cur.empty() ? word : cur + " " + word;
      // A line ends when the next word would make it too wide or longer than 63 characters. A word
      // that starts a line is accepted whatever its width, so the loop always moves on.
      if (!cur.empty() && (trial.size() > 63 || MeasureSmallText(trial.c_str()) > v - 22)) {
        lines[n++] = cur;
        cur = word;
      } else {
        cur = trial;
      }
      // Skips the space after the word, or goes to the terminating zero after the last word, which
      // ends the loop.
      p = e ? e + 1 : p + std::strlen(p);
    }
    if (!cur.empty() && n < 12) lines[n++] = cur;
    // Centres the block of 9-pixel lines in the dark area: three lines start at 52 + (151 - 27) /
    // 2 = 114.
    const int first = 52 + (151 - 9 * n) / 2;
    for (int i = 0; i < n; ++i) centred(k, x, v, first + 9 * i, lines[i].c_str(), k.c0.text_main);
  }
  line(k, x + 9, 203, v - 18, k.c0.accent);
  char name[32];
  std::snprintf(name, sizeof name, "Map %03u.png", unsigned(id));
  centred(k, x, v, 207, name, k.c0.text_main);
}

void warp_window(const Ctx& k) {
  ZephMenuState& m = g_zeph_menu;
  // Negative in the first half of warp_slide, while the Debug Tools window is still leaving; the
  // test below then draws nothing. At 0.75 it is 0.5 and the window is half in.
  const float t = 2.0f * (m.warp_slide - 0.5f);
  const float mm = std::min(1.0f, t) * m.debug_slide;
  if (!(mm > 0.001f) || t < 0.0f) return;
  BuildWarpLocationList();
  ClampWarpScroll();
  const int w = k.W < 336 ? 144 : k.W < 400 ? 192 : 232;
  // Tiles for the frame, matching the widths above: 18 x 8 = 144, 24 x 8 = 192 and 29 x 8 = 232.
  const int cols = k.W < 336 ? 18 : k.W < 400 ? 24 : 29;
  const int closing = w - 18;
  // Fully in, the window ends 6 pixels from the right edge; at mm 0 it would start at W + 6,
  // outside the frame.
  const int x = k.W - w - 6 + int((1.0f - mm) * float(w + 12));
  side_window(k, x, 54, cols * 8, 21, 9);
  centred(k, x, w, 63, "== Warp To ==", kWhite);
  const int count = ZephWarpLocationCount();
  char status[64];
  if (count <= 0 || m.warp_cursor < 0 || m.warp_cursor >= count) {
    std::snprintf(status, sizeof status, "No Maps  [0/0]");
  } else {
    const unsigned id = ZephWarpLocationRoom(m.warp_cursor);
    // The room appears in decimal and in hexadecimal, so room 29 reads "Map 29 ($1D)".
    std::snprintf(status, sizeof status, "Map %u ($%02X)  [%d/%d]", id, id, m.warp_cursor + 1, count);
  }
  text(k, x + 11, 72, status, kCountLine);
  line(k, x + 9, 81, closing, k.c0.accent);
  const uint16_t here = ZephCurrentRoom();
  for (int i = 0; i < 9; ++i) {
    const int index = m.warp_scroll + i;
    if (index >= count) break;
    const uint16_t id = ZephWarpLocationRoom(index);
    const int y = 85 + 11 * i;
    const bool selected = index == m.warp_cursor;
    std::string name = GetMapName(id);
    char tail[16];
    std::snprintf(tail, sizeof tail, " ($%02X)", unsigned(id));
    std::string s = name + tail;
    // Shorten the name (ending in "...") before the id.
    size_t keep = name.size();
    // Takes one more character off the name per pass and rebuilds the line, so the id at the end
    // survives. It stops at 4 characters of the name; the trim below then cuts from the end if the
    // line is still too wide.
    while (MeasureSmallText(s.c_str()) > w - 30 && s.size() > 10 && keep > 4) {
      --keep;
      s = name.substr(0, keep) + "..." + tail;
    }
    trim(&s, 1, [&](const std::string& u) { return MeasureSmallText(u.c_str()) >= w - 29; });
    if (selected) selected_row(k, x, w, y);
    // Green marks the current room and takes precedence over the white of the selection.
    text(k, x + 20, y, s.c_str(), id == here ? kHeld : selected ? kWhite : k.c0.text_main);
  }
  DrawThemedScrollbar(k.frame, k.W, k.H, list_bar(x + w - 16, 84, 100, 91, 86, count, 9, m.warp_scroll, 774), k.c0,
                      false);
  line(k, x + 9, 188, closing, k.c0.accent);
  centred(k, x, w, 192, "[A] Warp     [B] Close", kWhite);
  centred(k, x, w, 202, "Up/Dn: Scroll   LB/RB: +/-10", k.c0.text_main);
  map_view(k, w);
}

void give_all_confirmation(const Ctx& k) {
  const ZephMenuState& m = g_zeph_menu;
  if (k.frame)
    for (int y = 0; y < k.H; ++y) {
      uint32_t* row = k.frame + size_t(y) * size_t(k.W);
      for (int x = 0; x < k.W; ++x) {
        const uint32_t p = row[x];
        // Scales each colour byte by 130/255, about half: 255 becomes 130 and 200 becomes 101. The
        // top byte is set to opaque. Rows are taken to be exactly W pixels apart.
        row[x] = 0xFF000000u | ((p >> 16 & 0xFF) * 130 / 255) << 16 | ((p >> 8 & 0xFF) * 130 / 255) << 8 |
                 (p & 0xFF) * 130 / 255;
      }
    }
  // Centred when the frame has room for the 232 x 104 box, otherwise 4 pixels from the edge. The
  // press areas in ZephOverlayMousePress start from the same corner.
  const int x0 = k.W >= 240 ? (k.W - 232) / 2 : 4, y0 = k.H >= 112 ? (k.H - 104) / 2 : 4;
  // Original Mode uses theme 8, the game's own look, whatever theme is stored.
  DrawThemedWindowPanelFor(m.original_mode ? 8 : m.dialog_theme, k.frame, k.W, k.W, k.H, x0, y0, 232, 104, 38, 3,
                           true);
  // 29 by 13 tiles cover exactly 232 x 104 pixels. The border style comes from the game's memory,
  // unlike the fixed styles of the side windows.
  DrawRomDialogFrameForIndex(k.frame, k.W, k.W, k.H, x0, y0, 29, 13, ZephWram16(0x0B17));
  centred(k, x0, 232, y0 + 10, "!! WARNING !!", 0xFFFFB050u);
  line(k, x0 + 10, y0 + 21, 212, k.c.accent);
  centred(k, x0, 232, y0 + 26, "Give Everything maxes Lv99, stats,", kWhite);
  centred(k, x0, 232, y0 + 37, "all money, gear, spells & items.", kWhite);
  centred(k, x0, 232, y0 + 49, "This action cannot be undone!", 0xFFFF7070u);
  // The widths fill the box evenly: 16 + 88 + 16 + 96 + 16 = 232. Index 0 is Cancel and 1 is Yes,
  // the values of give_all_confirm_choice.
  const int bx[2] = {x0 + 16, x0 + 120}, bw[2] = {88, 96};
  static const char* const kLabels[2] = {"[ Cancel ]", "[ Yes, Give All ]"};
  for (int i = 0; i < 2; ++i) {
    const bool chosen = m.give_all_confirm_choice == i;
    if (chosen) {
      DrawThemedHighlightRect(k.frame, k.W, k.H, bx[i], y0 + 64, bw[i], 13, k.c, true);
    } else {
      DrawSemiTransparentRect(k.frame, k.W, k.H, bx[i], y0 + 64, bw[i], 13, 0, 0, 0, 95);
      DrawRectOutline(k.frame, k.W, k.H, bx[i], y0 + 64, bw[i], 13, k.c.accent[0], k.c.accent[1], k.c.accent[2], 180);
    }
    centred(k, bx[i], bw[i], y0 + 66, kLabels[i], chosen ? kWhite : k.c.text_main);
  }
  line(k, x0 + 10, y0 + 81, 212, k.c.accent);
  centred(k, x0, 232, y0 + 85, "A: Confirm   |   B: Cancel", k.c.text_main);
}

float toward(float v, float target) {
  // A full slide takes eight calls. 0.125 is exact in binary and the limit stops at the target, so
  // tests against exactly 0 or 1 work.
  if (v < target) return std::min(v + 0.125f, target);
  return std::max(v - 0.125f, target);
}

}  // namespace

void ZephClearNativeOverlay() { s_warp_native_ov_active = false; }

int ZephGetNativeOverlay(GameNativeOverlay* out) {
  // Both flags are needed. When the selection moves to a room without a picture, the active flag
  // may still be set from the room before, while the valid flag has been cleared.
  if (!out || !s_warp_native_ov_active || !s_warp_preview_valid) return 0;
  // One is added so that room 0 does not get key 0.
  out->key = uint64_t(s_warp_native_ov_map_id) + 1;
  // Points into static storage that this code keeps; the text changes when map_view selects
  // another room.
  out->path = s_warp_preview_path;
  out->x = s_warp_native_ov_x;
  out->y = s_warp_native_ov_y;
  out->width = s_warp_native_ov_w;
  out->height = s_warp_native_ov_h;
  out->frame_width = s_warp_native_ov_fw;
  out->frame_height = s_warp_native_ov_fh;
  out->keep_aspect = 1;
  out->opacity = 255;
  return 1;
}

void ZephRenderDebugOverlay(uint32_t* frame, int W, int H) {
  ZephMenuState& m = g_zeph_menu;
  // The slides advance once per call, even when nothing is drawn, so the call rate sets their
  // speed.
  m.debug_slide = toward(m.debug_slide, m.debug_overlay ? 1.0f : 0.0f);
  // Closing the overlay also sends Warp To out, because both flags are required for it to stay.
  m.warp_slide = toward(m.warp_slide, m.debug_overlay && m.warp_open ? 1.0f : 0.0f);
  // The cached picture is dropped after the window has slid out, not when it is closed, so it
  // stays visible on the way. The next opening looks for the file again.
  if (!m.warp_open && m.warp_slide <= 0.0f) {
    s_warp_preview_cached_id = -1;
    s_warp_preview_valid = false;
    s_warp_native_ov_active = false;
  }
  // A closed overlay is still drawn until its slide has reached 0.
  if (!m.debug_overlay && m.debug_slide <= 0.0f) return;
  Ctx k{};
  k.frame = frame;
  k.W = W;
  k.H = H;
  ZephMenuThemeColors(&k.c);
  GetUiThemeColorsFor(0, &k.c0);
  // The widths and cuts in this code go with the compact font. The flag is global and is still
  // false on return.
  g_draw_full_font = false;
  const int x0 = W - 174 + int((1.0f - m.debug_slide) * 180.0f);
  // The room badge (and the picker under it).
  const uint16_t room = ZephCurrentRoom();
  const int value = m.map_pillarbox[room & 0xFF];
  char buf[64];
  std::snprintf(buf, sizeof buf, "Map %u: [%d]", unsigned(room), value);
  DrawThemedHighlightRect(frame, W, H, x0, 37, 168, 15, k.c, m.map_picker_open);
  // Orange for 0 and green for 1. The byte can hold other values, and those get a third colour.
  centred(k, x0, 168, 41, buf, value == 0 ? 0xFFFFB050u : value == 1 ? 0xFF60FF60u : 0xFFFF60FFu);
  if (m.map_picker_open) {
    DrawThemedHighlightRect(frame, W, H, x0, 69, 168, 12, k.c, value == 0);
    centred(k, x0, 168, 71, "[0] Pillarbox (4:3)", 0xFFFFB050u);
    DrawThemedHighlightRect(frame, W, H, x0, 81, 168, 12, k.c, value != 0);
    centred(k, x0, 168, 83, "[1] Widescreen", 0xFF60FF60u);
  }
  // The song badge.
  const uint8_t song = ZephWram8(0x0E4D);
  DrawThemedHighlightRect(frame, W, H, x0, 3, 168, 15, k.c, false);
  const CustomMusicFormat format = ZephCustomMusicGetTrackFormat(song);
  if (format == 0)
    std::snprintf(buf, sizeof buf, "%02u %.22s", unsigned(song), ZephGetTrackTitle(song));
  else
    std::snprintf(buf, sizeof buf, "%02u %.16s [%s]", unsigned(song), ZephGetTrackTitle(song),
                  ZephCustomMusicFormatTag(format));
  std::string s = buf;
  trim(&s, 6, [&](const std::string& t) { return MeasureSmallText(t.c_str()) >= 161; });
  centred(k, x0, 168, 7, s.c_str(), format == 0 ? kWhite : kCustom);
  // The position badges.
  uint16_t entity = ZephWram16(0x0F42);
  // The second word is the fallback when the first holds no entity address. The position is then
  // read at offsets 0x1A and 0x1C from that address.
  if (!entity) entity = ZephWram16(0x0F3E);
  uint16_t px = ZephWram16(uint32_t(entity) + 0x1A), py = ZephWram16(uint32_t(entity) + 0x1C);
  // Both coordinates at zero are taken as no position, and another pair of words is shown instead.
  if (!px && !py) {
    px = ZephWram16(0x010E);
    py = ZephWram16(0x0110);
  }
  DrawThemedHighlightRect(frame, W, H, x0, 20, 82, 15, k.c, false);
  DrawThemedHighlightRect(frame, W, H, x0 + 86, 20, 82, 15, k.c, false);
  std::snprintf(buf, sizeof buf, "X: %u", unsigned(px));
  centred(k, x0, 82, 24, buf, kWhite);
  std::snprintf(buf, sizeof buf, "Y: %u", unsigned(py));
  centred(k, x0 + 86, 82, 24, buf, kWhite);
  // The Debug Tools window, which gives way to Warp To.
  const float f = (1.0f - 2.0f * m.warp_slide) * m.debug_slide;
  if (f > 0.001f && 2.0f * m.warp_slide <= 1.0f) {
    const int xd = W - 174 + int((1.0f - f) * 180.0f);
    DrawThemedWindowPanelFor(m.original_mode ? 8 : m.dialog_theme, frame, W, W, H, xd, 54, 168, 168, 38, 3, true);
    DrawRomDialogFrameForIndex(frame, W, W, H, xd, 54, 21, 21, ZephWram16(0x0B17));
    centred(k, xd, 168, 63, "== Debug Tools ==", kWhite);
    line(k, xd + 9, 72, 150, k.c.accent);
    if (m.debug_row > 9 || m.debug_row < 0) m.debug_row = 0;
    // In the order of rows 1 to 5, hence checks[row - 1] below. Walk Thru Walls also shows a tick
    // while the timer after a warp is running, although the switch itself may be off.
    const uint8_t checks[5] = {m.inf_hp, m.inf_stamina, m.one_hit_ko,
                               uint8_t(m.walk_walls || ZephPostWarpWalkTimer() > 0), m.exp_2x};
    // Row 7 has no fixed text because it names the current dog form. The null must not reach
    // text(), so the loop below builds that label itself.
    static const char* const kLabels[10] = {"[+] Give Everything", "Infinite HP",          "Infinite Stamina",
                                            "One-Hit KO (999)",    "Walk Thru Walls",      "Double EXP (2x)",
                                            "Key/Trade Items [A] >", nullptr,              "Jukebox [A] >",
                                            "Warp [A] >"};
    for (int row = 0; row < 10; ++row) {
      const int y = 76 + 12 * row;
      const bool selected = row == m.debug_row;
      if (selected) {
        DrawThemedHighlightRect(frame, W, H, xd + 9, y - 1, 150, 10, k.c, true);
        text(k, xd + 12, y, ">", kWhite);
      }
      const uint32_t colour = selected ? kWhite : k.c.text_main;
      if (row >= 1 && row <= 5) {
        // Bracket, mark and label have fixed places, so ticking a box does not shift the label.
        text(k, xd + 20, y, "[", 0xFF30E8C8u);
        if (checks[row - 1]) text(k, xd + 23, y, "X", 0xFF30E8C8u);
        text(k, xd + 28, y, "]", 0xFF30E8C8u);
        text(k, xd + 34, y, kLabels[row], colour);
      } else if (row == 7) {
        char dog[32];
        std::snprintf(dog, sizeof dog, "Dog: %s >", kDogFormNames[std::clamp(m.dog_form, 0, 4)]);
        text(k, xd + 20, y, dog, colour);
      } else {
        text(k, xd + 20, y, kLabels[row], colour);
      }
    }
    line(k, xd + 9, 195, 150, k.c.accent);
    int left = 0;
    const char* toast = ZephDebugToast(&left);
    if (left > 0) {
      // The toast counts down here, while it is being shown. With Warp To in front this part is
      // skipped and the toast keeps its remaining time.
      ZephDebugToastTick();
      DrawSemiTransparentRect(frame, W, H, xd + 9, 198, 150, 11, k.c.selected_fill[0], k.c.selected_fill[1],
                              k.c.selected_fill[2], 245);
      text(k, xd + 12, 200, toast, kWhite);
    } else {
      centred(k, xd, 168, 201, "A: Activate  |  B: Close", k.c.text_main);
    }
  }
  // The side windows, then the confirmation over everything.
  if (m.jukebox_open) jukebox_window(k);
  if (m.key_trade_open) key_trade_window(k);
  if (m.warp_open || m.warp_slide > 0.0f) warp_window(k);
  // Last, because it darkens whatever is already in the frame, side windows included.
  if (m.give_all_confirm_open) give_all_confirmation(k);
}
