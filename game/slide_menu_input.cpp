// Menu and Debug Tools input: the per-frame poll over the keyboard state and
// every gamepad (rising edges, one action a poll) and the SDL event filter
// that sees every event before the host (hotkeys, latched key presses, all of
// the mouse).
#include <SDL.h>

#include <algorithm>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/ui_sfx.h"
#include "game/zeph_data.h"
#include "game/zeph_host.h"
#include "game/zeph_tools.h"
#include "host/halvard_config.h"
#include "runtime/keybinds.h"

namespace {

// Levels of one poll (keyboard or pad held). The keyboard's L and R switch
// the menu's tabs only (in Debug Tools their keys keep the meanings they
// have there).
struct Levels {
  // Only the keyboard sets value_left and value_right, while keyboard and pads both set left and
  // right, so the menu can tell them apart. Only pads set debug and keep.
  bool toggle, debug, up, down, left, right, value_left, value_right, act, cancel, keep, fast_prev, fast_next;
  bool tab_prev, tab_next;
};

// One-shot events from the filter, cleared by the next poll.
struct Pending {
  // No value_left or value_right here: a latched left or right stands for both the direction and
  // the value change.
  bool up, down, left, right, act, cancel, fast_prev, fast_next, toggle, tab_prev, tab_next;
};
// A key pressed and released between two polls would not show in the keyboard state. The filter
// latches the press here; the poll copies and clears the whole set, so a latch counts for one poll
// at most.
Pending s_pending;
// The previous poll's levels. An action fires when its level or latch is on now and its level here
// was off.
Levels s_prev;
// Set when a debug press starts a timed hold, and read only by later polls of that same hold.
uint64_t s_rt_hold_start_ms = 0;
// True once the current hold has opened or closed the overlay. It keeps one long hold from closing
// the overlay and opening it again two seconds later; releasing the button clears it.
bool s_rt_hold_triggered = false;

// Null here and in s_mods means SDL's own state is read.
const uint8_t* (*s_keys)(int*) = nullptr;
uint16_t (*s_mods)() = nullptr;

// Listed so that they can be closed when detached. A controller that other code had already opened
// is read too, but is not listed and not closed here.
std::vector<SDL_GameController*> s_pads;  // controllers this module opened

const uint8_t* keyboard(int* count) {
  if (s_keys) return s_keys(count);
  return SDL_GetKeyboardState(count);
}
uint16_t modifiers() { return s_mods ? s_mods() : uint16_t(SDL_GetModState()); }

// Keys the poll or the filter reads for the menu or Debug Tools themselves.
bool menu_key(int scancode) {
  // ZephMenuTabScancode refuses these as tab keys. With L bound to E, for example, one press would
  // otherwise latch both an act and a tab change.
  static const SDL_Scancode kOwn[] = {
      SDL_SCANCODE_F1,     SDL_SCANCODE_F2,    SDL_SCANCODE_ESCAPE,      SDL_SCANCODE_GRAVE,
      SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE,    SDL_SCANCODE_BACKSPACE,
      SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,  SDL_SCANCODE_LEFT,        SDL_SCANCODE_RIGHT,
      SDL_SCANCODE_W,      SDL_SCANCODE_A,     SDL_SCANCODE_S,           SDL_SCANCODE_D,
      SDL_SCANCODE_E,      SDL_SCANCODE_Z,     SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET,
      SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN};
  for (SDL_Scancode own : kOwn)
    if (scancode == own) return true;
  return false;
}

// Every attached game controller, opened once and kept.
void each_pad(void (*fn)(SDL_GameController*, Levels*), Levels* out) {
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
  s_pads.erase(std::remove_if(s_pads.begin(), s_pads.end(),
                              [](SDL_GameController* c) {
                                // Detached controllers are closed and dropped before the scan, so
                                // the list doesn't gather dead handles as pads come and go.
                                if (SDL_GameControllerGetAttached(c)) return false;
                                SDL_GameControllerClose(c);
                                return true;
                              }),
               s_pads.end());
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Finds a controller that is already open, whoever opened it; null means nobody has, and only
    // then is it opened and listed here.
    SDL_GameController* c = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!c) {
      c = SDL_GameControllerOpen(i);
      // Nothing is recorded for a failed open, so the next poll tries again.
      if (!c) continue;
      s_pads.push_back(c);
    }
    fn(c, out);
  }
}

// Only ORs into the levels, so the keyboard and several pads add up and an idle pad can't clear
// what another device holds.
void read_pad(SDL_GameController* c, Levels* l) {
  auto button = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
  auto axis = [&](SDL_GameControllerAxis a) { return int(SDL_GameControllerGetAxis(c, a)); };
  const int lx = axis(SDL_CONTROLLER_AXIS_LEFTX), ly = axis(SDL_CONTROLLER_AXIS_LEFTY);
  // Chords with Select are the host's gestures (rewind, save states), not
  // the menu's toggle or the Debug Tools hold.
  if (!button(SDL_CONTROLLER_BUTTON_BACK)) {
    // SDL triggers run from 0 to 32767, so 16000 is a little under half travel.
    l->toggle |= button(SDL_CONTROLLER_BUTTON_MISC1) || axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16000;
    l->debug |= button(SDL_CONTROLLER_BUTTON_RIGHTSTICK) || axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16000;
  }
  // SDL's stick y is negative upwards. The 16000 threshold leaves a wide dead zone: -20000 counts
  // as up, -9000 as nothing.
  l->up |= button(SDL_CONTROLLER_BUTTON_DPAD_UP) || ly < -16000;
  l->down |= button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || ly > 16000;
  l->left |= button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || lx < -16000;
  l->right |= button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || lx > 16000;
  l->act |= button(SDL_CONTROLLER_BUTTON_A);
  l->cancel |= button(SDL_CONTROLLER_BUTTON_B);
  l->keep |= button(SDL_CONTROLLER_BUTTON_X) || button(SDL_CONTROLLER_BUTTON_Y);
  l->fast_prev |= button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  l->fast_next |= button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
}

// Builds the levels from the keyboard first and then lets each pad add to them. Backspace, Z and
// the keypad's Enter have no level here; they act only through the filter's latch.
Levels read_levels() {
  Levels l{};
  int count = 0;
  const uint8_t* k = keyboard(&count);
  // A null state or a scancode past its end reads as not pressed.
  auto key = [&](SDL_Scancode s) { return k && int(s) < count && k[s]; };
  const uint16_t mods = modifiers();
  l.toggle = key(SDL_SCANCODE_F1) || key(SDL_SCANCODE_ESCAPE);
  l.up = key(SDL_SCANCODE_UP) || key(SDL_SCANCODE_W);
  // Ctrl+S is the screenshot key, so S with Ctrl held must not move the selection as well.
  l.down = key(SDL_SCANCODE_DOWN) || (key(SDL_SCANCODE_S) && !(mods & KMOD_CTRL));
  l.value_left = key(SDL_SCANCODE_LEFT) || key(SDL_SCANCODE_A);
  l.value_right = key(SDL_SCANCODE_RIGHT) || key(SDL_SCANCODE_D);
  l.left = l.value_left;
  l.right = l.value_right;
  // Alt+Enter switches fullscreen in the filter, so Enter with Alt held is no act.
  l.act = (key(SDL_SCANCODE_RETURN) && !(mods & KMOD_ALT)) || key(SDL_SCANCODE_SPACE) || key(SDL_SCANCODE_E);
  l.fast_prev = key(SDL_SCANCODE_LEFTBRACKET) || key(SDL_SCANCODE_PAGEUP);
  l.fast_next = key(SDL_SCANCODE_RIGHTBRACKET) || key(SDL_SCANCODE_PAGEDOWN);
  const int tab_prev = ZephMenuTabScancode(-1), tab_next = ZephMenuTabScancode(1);
  // Scancode 0 means there is no usable tab key, so it is tested before the lookup.
  l.tab_prev = tab_prev && key(SDL_Scancode(tab_prev));
  l.tab_next = tab_next && key(SDL_Scancode(tab_next));
  each_pad(read_pad, &l);
  return l;
}

bool anything_open() { return g_zeph_menu.menu_open || g_zeph_menu.debug_overlay; }

// Marks the hold as spent, so that it does nothing more until the button is released.
void open_overlay_from_pad() {
  ZephOpenDebugOverlay();
  s_rt_hold_triggered = true;
}

// Runs at most one action a poll, the first match in the order cancel, tab change, up, down, act,
// value left, value right. An open confirmation takes all input before any of these.
void menu_dispatch(const Levels& now, const Pending& p) {
  ZephMenuState& m = g_zeph_menu;
  // True on the first poll of a press, whether seen as a level or as a latch. A latch adds nothing
  // while the same action was already held at the last poll.
  auto edge = [](bool level, bool pending, bool prev) { return (level || pending) && !prev; };
  const bool cancel = edge(now.cancel, p.cancel, s_prev.cancel);
  // The fixed keys, the shoulder button and the bound tab key are merged before the edge test, so
  // pressing one while another is held doesn't step a second time.
  const bool fast_prev =
      edge(now.fast_prev || now.tab_prev, p.fast_prev || p.tab_prev, s_prev.fast_prev || s_prev.tab_prev);
  const bool fast_next =
      edge(now.fast_next || now.tab_next, p.fast_next || p.tab_next, s_prev.fast_next || s_prev.tab_next);
  const bool up = edge(now.up, p.up, s_prev.up);
  const bool down = edge(now.down, p.down, s_prev.down);
  const bool left = edge(now.left, p.left, s_prev.left);
  const bool right = edge(now.right, p.right, s_prev.right);
  const bool act = edge(now.act, p.act, s_prev.act);
  // Compares the keyboard-only levels, so a pad's left and right don't change a row's value; in
  // the menu they only move the confirmation's choice.
  const bool value_left = edge(now.value_left, p.left, s_prev.value_left);
  const bool value_right = edge(now.value_right, p.right, s_prev.value_right);
  // Nonzero while the confirmation is open, and then it is the code that ZephRunConfirmation gets.
  // Choice 0 is yes, 1 is no.
  if (m.reset_confirm) {
    if (cancel) {
      m.reset_confirm = 0;
      ZephPlayUiSfx(2);
    } else if (left || right || up || down) {
      // With two choices, any direction simply flips to the other one.
      m.reset_confirm_choice = m.reset_confirm_choice ? 0 : 1;
      ZephPlayUiSfx(0);
    } else if (act) {
      ZephPlayUiSfx(1);
      // Code and choice are copied first because the dialog is closed before the confirmed action
      // runs.
      const int code = m.reset_confirm;
      const bool yes = m.reset_confirm_choice == 0;
      m.reset_confirm = 0;
      if (yes) ZephRunConfirmation(code);
    }
    return;
  }
  // The tab indexes the row tables below, so a value outside 0-7 is clamped first.
  const int tab = std::clamp(m.active_tab, 0, 7);
  const int count = kTabRowCounts[tab];
  int& row = m.tab_selected_row[tab];
  if (cancel) {
    m.menu_open = 0;
    ZephPlayUiSfx(2);
  } else if (fast_prev) {
    // Adding 7 modulo 8 steps back one without going negative: tab 0 gives 7, tab 3 gives 2.
    m.active_tab = (tab + 7) % 8;
    ZephPlayUiSfx(0);
  } else if (fast_next) {
    m.active_tab = (tab + 1) % 8;
    ZephPlayUiSfx(0);
  } else if (up) {
    // Wraps the same way: with 12 rows, row 0 goes to 11. The count must not be zero, as it is the
    // divisor.
    row = (row + count - 1) % count;
    ZephPlayUiSfx(0);
  } else if (down) {
    row = (row + 1) % count;
    ZephPlayUiSfx(0);
  } else if (act) {
    ZephPlayUiSfx(1);
    AdjustTabOption(tab, row, +1);
  } else if (value_left) {
    // Rows 10 and 11 of tab 0 lie side by side on one line, so left and right move between them
    // instead of changing a value. Only act or a click runs them.
    if (tab == 0 && (row == 10 || row == 11)) {
      if (row == 11) {
        row = 10;
        ZephPlayUiSfx(0);
      }
    } else {
      ZephPlayUiSfx(1);
      AdjustTabOption(tab, row, -1);
    }
  } else if (value_right) {
    if (tab == 0 && (row == 10 || row == 11)) {
      if (row == 10) {
        row = 11;
        ZephPlayUiSfx(0);
      }
    } else {
      ZephPlayUiSfx(1);
      AdjustTabOption(tab, row, +1);
    }
  }
}

// ------------------------------------------------------------------ mouse

int frame_w() { return ZephMenuPanelWidth(); }
// Falls back to 224 lines while the host reports no frame height.
int frame_h() {
  const int h = ZephHostFrameHeight();
  return h >= 1 ? h : 224;
}

bool scrollable_tab(int tab) { return tab == 0 || tab == 1; }

// Returns true only when the tab has a scrollbar with something to scroll; callers rely on this
// before they use the metrics.
bool tab_metrics(int tab, int W, ScrollbarMetrics* sb) {
  if (tab == 0)
    GetGameTabScrollbarMetrics(0, W, sb);
  else if (tab == 1)
    GetVideoTabScrollbarMetrics(0, W, sb);
  else
    return false;
  return sb->max_scroll > 0;
}

// Any tab but 0 writes av_scroll, so callers pass only the scrollable tabs 0 and 1. The value must
// already be clamped.
void set_scroll(int tab, int value) {
  if (tab == 0)
    g_zeph_menu.game_scroll_y = value;
  else
    g_zeph_menu.av_scroll = value;
}

// The scroll for the thumb dragged to y.
int jump_scroll(const ScrollbarMetrics& sb, int y, int grab) {
  // The pixels the thumb can travel. When it fills the track there is no travel, and the division
  // below would be by zero.
  const int range = sb.track_h - sb.thumb_h;
  if (range < 1) return 0;
  const int pos = std::clamp(y - grab - sb.track_y, 0, range);
  // Adding half the range rounds to the nearest step. With a range of 80, a maximum of 40 and the
  // thumb at 31, (1240 + 40) / 80 gives 16.
  return std::clamp((pos * sb.max_scroll + range / 2) / range, 0, sb.max_scroll);
}

// Tab 0 scrolls in pixels, one row height a step; tab 1 scrolls in whole rows.
int scroll_step(int tab) { return tab == 0 ? (g_zeph_menu.menu_full_font ? 13 : 9) : 1; }

// The row of the active tab under (x, y), or -1.
int row_at(int x, int y, int W) {
  const ZephMenuState& m = g_zeph_menu;
  const int tab = std::clamp(m.active_tab, 0, 7);
  const bool full = m.menu_full_font;
  if (tab == 0) {
    // Rows scrolled out of the visible band can't be hit, even though their computed tops still
    // exist.
    if (y < 46 || y > GetGameTabRowsBottom(W)) return -1;
    const int h = full ? 13 : 9;
    const int exit_top = (full ? 242 : 173) - m.game_scroll_y;
    if (y >= exit_top && y < exit_top + h) {
      // Nothing below names this object, so it counts only for what its construction and lifetime
      // do. It must stay ahead of the MeasureSmallText calls, in their scope.
      const ZephMenuFont font;
      const char *a = nullptr, *b = nullptr;
      ZephExitButtonTexts(W, &a, &b);
      const int w1 = MeasureSmallText(a), w2 = MeasureSmallText(b);
      // The two texts are centred with 12 pixels between them, and the split lies mid-gap. With W
      // 256 and widths 40 and 60 the pair starts at 72, so x from 118 on is row 11.
      return x >= w1 + 6 + (W - (w1 + 12 + w2)) / 2 ? 11 : 10;
    }
    for (int row = 0; row <= 9; ++row) {
      const int top = GetGameTabRowY(row) - m.game_scroll_y;
      if (y >= top && y < top + h) return row;
    }
    return -1;
  }
  int first = 0, h = 0;
  GetTabRowLayout(tab, &first, &h);
  // The first test matters because integer division rounds toward zero: a y just above the rows
  // would otherwise land on index 0.
  if (y < first || h <= 0) return -1;
  const int index = (y - first) / h;
  if (tab == 1) {
    const int visible = GetVideoTabVisibleRows(W);
    // av_scroll is the first row shown, so with av_scroll 3 the third line on screen is row 5.
    const int row = m.av_scroll + index;
    return index < visible && row < kTabRowCounts[1] ? row : -1;
  }
  return index < kTabRowCounts[tab] ? index : -1;
}

// Returns true when the press was used. It tries the confirmation, the tab strip, the scrollbar
// and then the rows, so an earlier one covers what lies under it.
bool menu_press(int x, int y, int W) {
  ZephMenuState& m = g_zeph_menu;
  const int tab = std::clamp(m.active_tab, 0, 7);
  const bool full = m.menu_full_font;
  if (m.reset_confirm) {
    // The box is 204 wide and centred. At W 256 it starts at 26, with yes at x 58-124 and no at
    // 132-198.
    const int cx = (W - 204) / 2;
    int y0 = 0;
    GetTabRowLayout(tab, &y0, nullptr);
    const bool button_rows = y >= y0 + 69 && y <= y0 + 95;
    if (button_rows && x >= cx + 32 && x <= cx + 98) {
      const int code = m.reset_confirm;
      m.reset_confirm_choice = 0;
      m.reset_confirm = 0;
      ZephPlayUiSfx(1);
      ZephRunConfirmation(code);
    } else if (button_rows && x >= cx + 106 && x <= cx + 172) {
      m.reset_confirm_choice = 1;
      m.reset_confirm = 0;
      ZephPlayUiSfx(2);
    } else if (!(x >= cx + 8 && x <= cx + 196 && y >= y0 + 42 && y <= y0 + 96)) {
      // A press outside the box answers no. One inside but off both buttons changes nothing, yet
      // is still used up, so nothing behind the dialog reacts.
      m.reset_confirm_choice = 1;
      m.reset_confirm = 0;
      ZephPlayUiSfx(2);
    }
    return true;
  }
  const int line1_top = full ? 16 : 17, line1_bottom = 28, line2_top = 30, line2_bottom = full ? 42 : 41;
  const bool line1 = y >= line1_top && y <= line1_bottom, line2 = y >= line2_top && y <= line2_bottom;
  if (line1 || line2) {
    // Four cells a line between 6-pixel margins. At W 256 a cell is 61 wide, so x 70 is column 1:
    // tab 1 on the first line, tab 5 on the second.
    const int cell = (W - 12) / 4;
    const int column = cell > 0 ? (x - 6) / cell : -1;
    if (column >= 0 && column <= 3) {
      const int chosen = column + (line2 ? 4 : 0);
      if (chosen != m.active_tab) {
        m.active_tab = chosen;
        m.sb_dragging = 0;
        ZephPlayUiSfx(0);
      }
      return true;
    }
  }
  ScrollbarMetrics sb{};
  if (tab_metrics(tab, W, &sb) && x >= sb.x - 1 && x <= sb.x + sb.w && y >= sb.y && y <= sb.y + sb.h) {
    // The reported scroll may lie outside its range, so it is clamped before a step is added.
    const int current = std::clamp(sb.scroll, 0, sb.max_scroll);
    if (sb.arrow_h > 0 && y < sb.y + sb.arrow_h) {
      set_scroll(tab, std::clamp(current - scroll_step(tab), 0, sb.max_scroll));
      ZephPlayUiSfx(0);
    } else if (sb.arrow_h > 0 && y >= sb.y + sb.h - sb.arrow_h) {
      set_scroll(tab, std::clamp(current + scroll_step(tab), 0, sb.max_scroll));
      ZephPlayUiSfx(0);
    } else if (y >= sb.thumb_y && y < sb.thumb_y + sb.thumb_h) {
      m.sb_dragging = 1;
      m.sb_drag_tab = tab;
      // Remembers where on the thumb it was grabbed, so the first motion doesn't make it jump.
      m.sb_drag_grab_offset = y - sb.thumb_y;
    } else {
      m.sb_dragging = 1;
      m.sb_drag_tab = tab;
      // A press on the bare track centres the thumb on the pointer and goes on as a drag from
      // there.
      m.sb_drag_grab_offset = sb.thumb_h / 2;
      set_scroll(tab, jump_scroll(sb, y, m.sb_drag_grab_offset));
      ZephPlayUiSfx(0);
    }
    return true;
  }
  const int row = row_at(x, y, W);
  if (row < 0) return false;
  // A click both selects the row and steps it forward, as act does on the selected row.
  m.tab_selected_row[tab] = row;
  ZephPlayUiSfx(1);
  AdjustTabOption(tab, row, +1);
  return true;
}

// Returns true to let the event through to the host, the opposite sense of menu_press. Debug Tools
// get the press before the menu does.
bool on_button_down(const SDL_MouseButtonEvent& b) {
  ZephMenuState& m = g_zeph_menu;
  m.last_mouse_move_ticks = uint32_t(ZephMenuTicks());
  if (!m.cursor_visible) {
    SDL_ShowCursor(SDL_ENABLE);
    m.cursor_visible = 1;
  }
  if (b.button != SDL_BUTTON_LEFT) return true;
  const int W = frame_w(), H = frame_h();
  // Starting at -1 makes coordinates that are not filled in count as outside the frame.
  int x = -1, y = -1;
  WindowToFrameCoords(&x, &y, float(b.x), float(b.y));
  if (x < 0 || y < 0 || x >= W || y >= H) return true;
  if (ZephOverlayMousePress(x, y, W, H)) return false;
  if (!m.menu_open) {
    // With the menu closed, only this top-left area takes a click, and it opens the menu.
    if (x < 87 && y >= 6 && y <= 24) {
      m.menu_open = 1;
      ZephPlayUiSfx(1);
      return false;
    }
    return true;
  }
  return !menu_press(x, y, W);
}

bool on_motion(const SDL_MouseMotionEvent& e) {
  ZephMenuState& m = g_zeph_menu;
  m.last_mouse_move_ticks = uint32_t(ZephMenuTicks());
  if (!m.cursor_visible) {
    SDL_ShowCursor(SDL_ENABLE);
    m.cursor_visible = 1;
  }
  if (!m.menu_open) return true;
  SDL_Window* window = ZephHostWindow();
  int ww = 0, wh = 0;
  if (window) SDL_GetWindowSize(window, &ww, &wh);
  if (ww <= 0 || wh <= 0) return true;
  const int W = frame_w();
  int x = -1, y = -1;
  WindowToFrameCoords(&x, &y, float(e.x), float(e.y));
  const int tab = std::clamp(m.active_tab, 0, 7);
  if (m.sb_dragging) {
    ScrollbarMetrics sb{};
    // A drag lasts only while its own tab is shown, no confirmation is open and there is still
    // something to scroll; otherwise it is dropped. The pointer may leave the frame, as
    // jump_scroll clamps.
    if (m.sb_drag_tab == tab && !m.reset_confirm && tab_metrics(tab, W, &sb)) {
      set_scroll(tab, jump_scroll(sb, y, m.sb_drag_grab_offset));
      return false;
    }
    m.sb_dragging = 0;
  }
  if (m.reset_confirm || x < 0 || y < 0 || x > W) return true;
  ScrollbarMetrics sb{};
  // Over the scrollbar's column the pointer must not change the selected row.
  if (tab_metrics(tab, W, &sb) && x >= sb.x - 1) return true;
  const int row = row_at(x, y, W);
  // Hovering selects without changing a value, and sounds only when the row changes.
  if (row >= 0 && row != m.tab_selected_row[tab]) {
    m.tab_selected_row[tab] = row;
    ZephPlayUiSfx(0);
  }
  return true;
}

bool on_wheel(const SDL_MouseWheelEvent& e) {
  ZephMenuState& m = g_zeph_menu;
  // A purely horizontal wheel movement has y 0 and goes to the host.
  if (!m.menu_open || m.reset_confirm || e.y == 0) return true;
  const int tab = std::clamp(m.active_tab, 0, 7);
  if (!scrollable_tab(tab)) return true;
  ScrollbarMetrics sb{};
  if (tab_metrics(tab, frame_w(), &sb)) {
    // SDL's positive y is the wheel turned away from the user, which scrolls back toward the top.
    const int direction = e.y > 0 ? -1 : 1;
    set_scroll(tab, std::clamp(sb.scroll + direction * scroll_step(tab), 0, sb.max_scroll));
  }
  return false;
}

// ------------------------------------------------------------------ keys

void flip_overlay_from_key() {
  if (g_zeph_menu.debug_overlay)
    ZephCloseDebugOverlay();
  else
    ZephOpenDebugOverlay();
}

// Returns false to keep the event from the host. Global hotkeys come first; the other keys are
// latched only while the menu or Debug Tools is open.
bool on_key_down(const SDL_KeyboardEvent& k) {
  ZephMenuState& m = g_zeph_menu;
  const SDL_Keycode key = k.keysym.sym;
  const bool repeat = k.repeat != 0;
  const uint16_t mods = uint16_t(k.keysym.mod) | modifiers();
  const bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER;
  // Plain Enter skips the hotkeys and goes on to be latched as act; Enter with Alt stays in this
  // block.
  if (!(enter && !(mods & KMOD_ALT))) {
    if (enter) {
      if (!repeat) {
        SDL_Window* window = ZephHostWindow();
        const bool fullscreen =
            window && (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP));
        ZephHostSetFullscreen(fullscreen ? 0 : 1);
      }
      return false;
    }
    if (key == SDLK_F1 || key == SDLK_ESCAPE) {
      if (m.give_all_confirm_open) {
        m.give_all_confirm_open = 0;
      } else if (m.map_picker_open) {
        m.map_picker_open = 0;
      } else if (key == SDLK_ESCAPE && m.debug_overlay && m.warp_open) {
        m.warp_open = 0;
        ZephPlayUiSfx(2);
      } else if (!repeat) {
        s_pending.toggle = true;
      }
      return false;
    }
    if (key == SDLK_F2 || key == SDLK_BACKQUOTE) {
      if (!repeat) flip_overlay_from_key();
      return false;
    }
    if (key == SDLK_s && (mods & KMOD_CTRL)) {
      const uint64_t now = ZephMenuTicks();
      // One screenshot at a time, and at most one in 3 seconds: after one at 10000 ms the next is
      // taken from 13000 on. The key is swallowed either way, so S isn't latched as down.
      if (!repeat && now >= m.screenshot_cooldown_until_ms && !m.pending_screenshot) {
        m.pending_screenshot = 1;
        m.screenshot_cooldown_until_ms = now + 3000;
      }
      return false;
    }
  }
  // The 0 and 1 keys also work while the overlay is still sliding, but not behind the open menu
  // unless the map picker is up.
  if ((m.debug_overlay || m.debug_slide > 0.0f) && (!m.menu_open || m.map_picker_open)) {
    if (key == SDLK_0 || key == SDLK_KP_0) {
      ZephSetRoomPillarbox(0);
      return false;
    }
    if (key == SDLK_1 || key == SDLK_KP_1) {
      ZephSetRoomPillarbox(1);
      return false;
    }
  }
  if (!anything_open()) return true;
  // Auto-repeats are swallowed without a latch, so a held key doesn't step on.
  if (!repeat) {
    switch (key) {
      case SDLK_BACKSPACE: case SDLK_z: s_pending.cancel = true; break;
      case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_SPACE: case SDLK_e: s_pending.act = true; break;
      case SDLK_LEFTBRACKET: case SDLK_PAGEUP: s_pending.fast_prev = true; break;
      case SDLK_RIGHTBRACKET: case SDLK_PAGEDOWN: s_pending.fast_next = true; break;
      case SDLK_a: case SDLK_LEFT: s_pending.left = true; break;
      case SDLK_d: case SDLK_RIGHT: s_pending.right = true; break;
      case SDLK_s: case SDLK_DOWN: s_pending.down = true; break;
      case SDLK_w: case SDLK_UP: s_pending.up = true; break;
      default: break;
    }
    const int scancode = k.keysym.scancode;
    // The scancode is tested for zero first, because ZephMenuTabScancode returns 0 for no key and
    // the two would match.
    if (scancode && scancode == ZephMenuTabScancode(-1)) s_pending.tab_prev = true;
    if (scancode && scancode == ZephMenuTabScancode(1)) s_pending.tab_next = true;
    if (m.debug_overlay && m.jukebox_open) {
      if (key == SDLK_c || key == SDLK_k || key == SDLK_y) ToggleJukeboxLockSong();
      if (key == SDLK_x) s_pending.act = true;
    }
  }
  // Keys without a meaning here are swallowed too, so that typing in the menu doesn't set off the
  // host's hotkeys.
  return false;
}

bool on_key_up(const SDL_KeyboardEvent& k) {
  const ZephMenuState& m = g_zeph_menu;
  const SDL_Keycode key = k.keysym.sym;
  // on_key_down swallows each press of these two, so the host must not see a release without its
  // press.
  if (key == SDLK_F1 || key == SDLK_ESCAPE) return false;
  if (m.menu_open || m.debug_overlay) return false;
  if (m.map_picker_open && m.debug_slide > 0.0f) return false;
  return true;
}

}  // namespace

// Returns the bound L key for a negative direction, else R, or 0 when the keyboard isn't seat 1's
// input or the key is out of range or already used by the menu.
int ZephMenuTabScancode(int direction) {
  if (g_config.input_source[0] == kInputSourceNone) return 0;
  const int code = keybinds_get_button(1, direction < 0 ? 4 : 5);  // a b x y l r ...
  return code > 0 && code < SDL_NUM_SCANCODES && !menu_key(code) ? code : 0;
}

// Passing null for either one returns it to SDL's state.
void ZephMenuSetKeyboardSource(const uint8_t* (*keys)(int*), uint16_t (*mods)()) {
  s_keys = keys;
  s_mods = mods;
}

void PollMenuKeyboardDirect() {
  ZephMenuState& m = g_zeph_menu;
  // Taken before the toggle and the hold can change it, because dispatch below needs to know
  // whether something was open already.
  const bool was_open = anything_open();
  const Levels now = read_levels();
  // Copied and cleared even when nothing is open, so an old latch can't act on a menu opened
  // later.
  const Pending pending = s_pending;
  s_pending = Pending{};
  // 2. The toggle.
  if ((now.toggle || pending.toggle) && !s_prev.toggle) {
    m.menu_open = !m.menu_open;
    ZephPlayUiSfx(m.menu_open ? 1 : 2);
    if (m.menu_open) {
      // The menu and the overlay are not left open together: opening the menu closes the other.
      ZephCloseDebugOverlay();
      m.map_picker_open = 0;
    }
  }
  // 3. The debug hold.
  if (!now.debug) {
    s_rt_hold_triggered = false;
  } else if (!s_prev.debug) {
    // A fresh press closes an open overlay at once. Otherwise it opens at once in room 9, and
    // elsewhere only after a hold of 2000 ms: pressed at 5000, it opens on the first poll from
    // 7000 on.
    if (m.debug_overlay) {
      ZephCloseDebugOverlay();
      s_rt_hold_triggered = true;
    } else if (ZephCurrentRoom() == 9) {
      open_overlay_from_pad();
    } else {
      s_rt_hold_start_ms = ZephMenuTicks();
      s_rt_hold_triggered = false;
    }
  } else if (!m.debug_overlay && !s_rt_hold_triggered && ZephMenuTicks() - s_rt_hold_start_ms >= 2000) {
    open_overlay_from_pad();
  }
  // 4-5. Every input acts once per press: what is held when the menu or the
  // overlay opens counts only after it is released.
  const bool open = anything_open();
  // Called on each poll, so the game gets its input back on the first poll that finds nothing
  // open.
  ZephHostSetGuestInputSuppressed(open);
  if (open && was_open) {
    if (m.menu_open) {
      menu_dispatch(now, pending);
    } else {
      auto edge = [](bool level, bool p, bool prev) { return (level || p) && !prev; };
      // Unlike menu_dispatch, this passes on all edges of the poll together, with the pads' left
      // and right among them. The bound tab keys are left out.
      ZephOverlayEdges e{};
      e.up = edge(now.up, pending.up, s_prev.up);
      e.down = edge(now.down, pending.down, s_prev.down);
      e.left = edge(now.left, pending.left, s_prev.left);
      e.right = edge(now.right, pending.right, s_prev.right);
      e.act = edge(now.act, pending.act, s_prev.act);
      e.cancel = edge(now.cancel, pending.cancel, s_prev.cancel);
      e.keep = edge(now.keep, false, s_prev.keep);
      e.fast_prev = edge(now.fast_prev, pending.fast_prev, s_prev.fast_prev);
      e.fast_next = edge(now.fast_next, pending.fast_next, s_prev.fast_next);
      ZephOverlayDispatch(e);
    }
  }
  // 6.
  s_prev = now;
}

// SDL's filter convention: 1 keeps the event, 0 drops it. The handlers' true and false map
// straight onto that.
int SlideMenuEventFilter(void*, SDL_Event* event) {
  // While a modal overlay of the host runs, the host reads the events.
  if (!event || !ZephHostWindowExists() || ZephHostModalOverlayOpen()) return 1;
  switch (event->type) {
    case SDL_KEYDOWN: return on_key_down(event->key) ? 1 : 0;
    case SDL_KEYUP: return on_key_up(event->key) ? 1 : 0;
    case SDL_MOUSEMOTION: return on_motion(event->motion) ? 1 : 0;
    case SDL_MOUSEBUTTONDOWN: return on_button_down(event->button) ? 1 : 0;
    case SDL_MOUSEBUTTONUP:
      // Only the release that ends a scrollbar drag is kept from the host.
      if (event->button.button == SDL_BUTTON_LEFT && g_zeph_menu.sb_dragging) {
        g_zeph_menu.sb_dragging = 0;
        return 0;
      }
      return 1;
    case SDL_MOUSEWHEEL: return on_wheel(event->wheel) ? 1 : 0;
    default: return 1;
  }
}

// Opened controllers stay open and listed; the rest of this state returns to its start values.
void ZephInputResetForTest() {
  s_pending = Pending{};
  s_prev = Levels{};
  s_rt_hold_start_ms = 0;
  s_rt_hold_triggered = false;
  s_keys = nullptr;
  s_mods = nullptr;
}
