// The Debug Tools overlay: its ten actions, the cursors of its three windows
// (Warp To, Key & Trade, Jukebox), the give-everything confirmation, the room
// pillarbox picker, and the keys, pad buttons and mouse regions that drive
// them.
#include <algorithm>
#include <cstdio>

#include "game/slide_menu_ui.h"
#include "game/ui_sfx.h"
#include "game/zeph_data.h"
#include "game/zeph_tools.h"

namespace {

// Indexed by dog_form, in the order of kDogFormNames: Robot is form 3 with id 12 and Pup is form 4
// with id 10, so the ids do not rise steadily. ZephSyncDogFormFromGame holds the reverse mapping
// and must change together with this table.
constexpr int kDogFormReqIds[5] = {2, 6, 8, 12, 10};
constexpr int kKeyTradeCount = 19;
// Visible rows per window. The row loops in the drawing code and the click bands in
// ZephOverlayMousePress use the same numbers as literals, so a change here has to be made there as
// well.
constexpr int kWarpPage = 9, kKeyTradePage = 9, kJukeboxPage = 8;

void toggle_toast(const char* what, uint8_t on) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: %s", what, on ? "On" : "Off");
  ZephSetDebugToast(text, 90);
}

// The scroll that keeps `cursor` among `page` visible rows of `count`.
int scroll_for(int cursor, int scroll, int page, int count) {
  // With 9 visible rows, cursor 12 and scroll 0 give scroll 4, which puts the cursor on the last
  // visible row. The final clamp stops the list from scrolling past its end and gives 0 when the
  // whole list fits.
  if (cursor < scroll) scroll = cursor;
  if (cursor >= scroll + page) scroll = cursor - page + 1;
  return std::clamp(scroll, 0, std::max(count - page, 0));
}

void close_windows() {
  ZephMenuState& m = g_zeph_menu;
  m.jukebox_open = m.key_trade_open = m.warp_open = 0;
  // The confirmation is a window too. Left open, it would appear again and take the input the next
  // time the overlay opened.
  m.give_all_confirm_open = 0;
}

void clamp_key_trade() {
  ZephMenuState& m = g_zeph_menu;
  m.key_trade_cursor = std::clamp(m.key_trade_cursor, 0, kKeyTradeCount - 1);
  m.key_trade_scroll = scroll_for(m.key_trade_cursor, m.key_trade_scroll, kKeyTradePage, kKeyTradeCount);
}

void one_hit_ko_toggle() {
  ZephMenuState& m = g_zeph_menu;
  m.one_hit_ko = !m.one_hit_ko;
  if (m.one_hit_ko) {
    // Only this switch-on's values: an older one would undo progress since.
    const uint16_t boy = ZephWram16(0x0A3F), dog = ZephWram16(0x0A8D);
    // A word of 900 or more is not kept but recorded as 0, which means "nothing to restore".
    // Switching off then leaves that word as it is in memory.
    m.orig_boy_atk = boy < 900 ? boy : 0;
    m.orig_dog_atk = dog < 900 ? dog : 0;
  } else {
    if (m.orig_boy_atk) ZephWramWrite16(0x0A3F, m.orig_boy_atk);
    if (m.orig_dog_atk) ZephWramWrite16(0x0A8D, m.orig_dog_atk);
    // Clearing the pair makes a restore happen at most once per switch-on.
    m.orig_boy_atk = m.orig_dog_atk = 0;
  }
}

}  // namespace

const char* const kDogFormNames[5] = {"Hound", "Wolf", "Poodle", "Robot", "Pup"};

// Row numbers follow the label order in ZephRenderDebugOverlay. The plain switches, rows 1 to 5,
// leave the switch statement with break and reach the save at the end. The other rows return
// early, since they open a window or change the game rather than a switch.
void TriggerDebugAction(int row) {
  ZephMenuState& m = g_zeph_menu;
  switch (row) {
    case 0:
      m.give_all_confirm_open = 1;
      // The question opens on cancel, so a second press of the same button does not give
      // everything.
      m.give_all_confirm_choice = 0;
      return;
    case 1:
      m.inf_hp = !m.inf_hp;
      toggle_toast("Infinite HP", m.inf_hp);
      break;
    case 2:
      m.inf_stamina = !m.inf_stamina;
      toggle_toast("Infinite Stamina", m.inf_stamina);
      break;
    case 3:
      one_hit_ko_toggle();
      toggle_toast("One-Hit KO", m.one_hit_ko);
      break;
    case 4:
      m.walk_walls = !m.walk_walls;
      toggle_toast("Walk Walls", m.walk_walls);
      break;
    case 5:
      m.exp_2x = !m.exp_2x;
      toggle_toast("Double EXP (2x)", m.exp_2x);
      break;
    case 6:
      clamp_key_trade();
      m.key_trade_open = 1;
      m.jukebox_open = m.warp_open = 0;
      return;
    case 7: {
      // The clamp repairs a stray value before stepping, and the remainder wraps the cycle: form 4
      // (Pup) is followed by form 0 (Hound), id 2.
      m.dog_form = (std::clamp(m.dog_form, 0, 4) + 1) % 5;
      const int id = kDogFormReqIds[m.dog_form];
      if (ZephInGameplay()) {
        ApplyDogFormInGame(id);
      } else {
        // Outside gameplay the id is written straight into both words. ZephSyncDogFormFromGame
        // later reads the first of them back.
        ZephWramWrite16(0x2363, uint16_t(id));
        ZephWramWrite16(0x2443, uint16_t(id));
      }
      char text[64];
      std::snprintf(text, sizeof text, "Dog: %s", kDogFormNames[m.dog_form]);
      ZephSetDebugToast(text, 90);
      return;
    }
    case 8: {
      BuildJukeboxSongList();
      const int count = ZephJukeboxSongCount();
      // The jump to the playing song happens on the first opening that finds a non-empty list.
      // Later openings keep the cursor where the user left it, even if another song is playing by
      // then.
      if (!m.jukebox_synced_once && count > 0) {
        m.jukebox_synced_once = 1;
        if (ZephWram8(0x0E4B)) {
          const uint8_t playing = ZephWram8(0x0E4D);
          for (int i = 0; i < count; ++i)
            if (ZephJukeboxSong(i) == playing) m.jukebox_cursor = i;
        }
      }
      m.jukebox_keep_focused = 0;
      ClampJukeboxScroll();
      m.jukebox_open = 1;
      m.key_trade_open = m.warp_open = 0;
      return;
    }
    case 9: {
      BuildWarpLocationList();
      const uint16_t room = ZephCurrentRoom();
      // Unlike the Jukebox, this window moves its cursor to the current room on each opening. If
      // the room is not in the list, the old cursor stays and is clamped below.
      for (int i = 0; i < ZephWarpLocationCount(); ++i)
        if (ZephWarpLocationRoom(i) == room) m.warp_cursor = i;
      ClampWarpScroll();
      m.warp_open = 1;
      m.jukebox_open = m.key_trade_open = 0;
      return;
    }
    default:
      return;
  }
  // Reached by rows 1 to 5, so a switch is saved as soon as it changes.
  ZephSaveDebugConfig();
}

// Single steps wrap around and larger steps stop at the ends. With 40 locations, 39 + 1 goes to 0,
// while 35 + 10 stops at 39. The list has to be built beforehand, because an empty one makes this
// return without moving or playing a sound.
void StepWarpCursor(int step) {
  ZephMenuState& m = g_zeph_menu;
  const int count = ZephWarpLocationCount();
  if (count <= 0) return;
  if (step == 1 || step == -1)
    m.warp_cursor = ((std::clamp(m.warp_cursor, 0, count - 1) + step) % count + count) % count;
  else
    m.warp_cursor = std::clamp(m.warp_cursor + step, 0, count - 1);
  m.warp_scroll = scroll_for(m.warp_cursor, m.warp_scroll, kWarpPage, count);
  ZephPlayUiSfx(0);
}

// Steps follow the same rule as in StepWarpCursor: of the 19 items, 18 + 1 wraps to 0 and 16 + 5
// stops at 18.
void StepKeyTradeCursor(int step) {
  ZephMenuState& m = g_zeph_menu;
  if (step == 1 || step == -1)
    m.key_trade_cursor = ((std::clamp(m.key_trade_cursor, 0, kKeyTradeCount - 1) + step) % kKeyTradeCount +
                          kKeyTradeCount) % kKeyTradeCount;
  else
    m.key_trade_cursor = std::clamp(m.key_trade_cursor + step, 0, kKeyTradeCount - 1);
  m.key_trade_scroll = scroll_for(m.key_trade_cursor, m.key_trade_scroll, kKeyTradePage, kKeyTradeCount);
  ZephPlayUiSfx(0);
}

// The "Keep Song Playing" line acts as an extra stop between the last song and the first. Down
// from the last song lands on it and down again reaches song 0; up from song 0 lands on it and up
// again reaches the last song. While it has the focus, a larger step switches the setting instead
// of moving.
void StepJukeboxCursor(int step) {
  ZephMenuState& m = g_zeph_menu;
  BuildJukeboxSongList();
  const int count = ZephJukeboxSongCount();
  if (count <= 0) return;
  if (m.jukebox_keep_focused) {
    if (step == 1) {
      m.jukebox_keep_focused = 0;
      m.jukebox_cursor = 0;
    } else if (step == -1) {
      m.jukebox_keep_focused = 0;
      m.jukebox_cursor = count - 1;
    } else {
      ToggleJukeboxLockSong();
    }
  } else {
    const int cursor = std::clamp(m.jukebox_cursor, 0, count - 1);
    if (step == 1 && cursor == count - 1)
      m.jukebox_keep_focused = 1;
    else if (step == -1 && cursor == 0)
      m.jukebox_keep_focused = 1;
    else
      m.jukebox_cursor = std::clamp(cursor + step, 0, count - 1);
  }
  m.jukebox_cursor = std::clamp(m.jukebox_cursor, 0, count - 1);
  m.jukebox_scroll = scroll_for(m.jukebox_cursor, m.jukebox_scroll, kJukeboxPage, count);
}

void ClampWarpScroll() {
  ZephMenuState& m = g_zeph_menu;
  const int count = ZephWarpLocationCount();
  // An empty list has no valid index, and std::clamp needs its lower bound not to exceed its upper
  // one, so count - 1 must not be -1 there.
  if (count <= 0) {
    m.warp_cursor = m.warp_scroll = 0;
    return;
  }
  m.warp_cursor = std::clamp(m.warp_cursor, 0, count - 1);
  m.warp_scroll = scroll_for(m.warp_cursor, m.warp_scroll, kWarpPage, count);
}

void ClampJukeboxScroll() {
  ZephMenuState& m = g_zeph_menu;
  const int count = ZephJukeboxSongCount();
  if (count <= 0) {
    m.jukebox_cursor = m.jukebox_scroll = 0;
    return;
  }
  m.jukebox_cursor = std::clamp(m.jukebox_cursor, 0, count - 1);
  m.jukebox_scroll = scroll_for(m.jukebox_cursor, m.jukebox_scroll, kJukeboxPage, count);
}

void ZephSyncDogFormFromGame() {
  switch (ZephWram16(0x2363)) {
    // Ids 2 and 4 both show as Hound. An id outside this list leaves the remembered form alone.
    case 2: case 4: g_zeph_menu.dog_form = 0; break;
    case 6: g_zeph_menu.dog_form = 1; break;
    case 8: g_zeph_menu.dog_form = 2; break;
    case 10: g_zeph_menu.dog_form = 4; break;
    case 12: g_zeph_menu.dog_form = 3; break;
    default: break;
  }
}

void ZephOpenDebugOverlay() {
  ZephMenuState& m = g_zeph_menu;
  // The form is read from the game first, so that the Dog row shows it and steps on from it.
  ZephSyncDogFormFromGame();
  m.debug_overlay = 1;
  m.menu_open = 0;
  m.map_picker_open = 0;
}

void ZephCloseDebugOverlay() {
  // ZephRenderDebugOverlay sees the cleared flag and slides the column out over its next calls.
  // debug_slide is therefore still above 0 for a while after this.
  g_zeph_menu.debug_overlay = 0;
  close_windows();
}

void ZephSetRoomPillarbox(int value) {
  ZephMenuState& m = g_zeph_menu;
  const uint16_t room = ZephCurrentRoom();
  // The table has 256 entries, so the low byte of the room number picks one. The toast below
  // prints the full number, for example "Map 29 -> [0] Pillarbox".
  m.map_pillarbox[room & 0xFF] = uint8_t(value);
  ZephSaveMapPillarboxConfig();
  m.map_picker_open = 0;
  char text[64];
  std::snprintf(text, sizeof text, "Map %u -> [%d] %s", unsigned(room), value, value ? "Widescreen" : "Pillarbox");
  ZephSetDebugToast(text, 90);
}

void ZephGiveEverythingConfirmed() {
  DebugGiveEverything();
  g_zeph_menu.give_all_confirm_open = 0;
}

// Input goes to the topmost window and stops there: confirmation, Warp To, Key & Trade, Jukebox,
// then the Debug Tools list. Each window's block returns even if nothing matched, so a press
// cannot leak to the list behind it. The else-if chains let one edge act per call, with cancel
// tested first.
void ZephOverlayDispatch(const ZephOverlayEdges& e) {
  ZephMenuState& m = g_zeph_menu;
  if (m.give_all_confirm_open) {
    if (e.cancel) {
      m.give_all_confirm_open = 0;
      ZephPlayUiSfx(2);
    } else if (e.left || e.right || e.up || e.down) {
      m.give_all_confirm_choice = m.give_all_confirm_choice ? 0 : 1;
      ZephPlayUiSfx(0);
    } else if (e.act) {
      if (m.give_all_confirm_choice == 1) {
        ZephGiveEverythingConfirmed();
        ZephPlayUiSfx(1);
      } else {
        ZephPlayUiSfx(2);
      }
      // Either answer closes the question; with choice 0 this is what closes it.
      m.give_all_confirm_open = 0;
    }
    return;
  }
  if (m.warp_open) {
    if (e.cancel) {
      m.warp_open = 0;
      ZephPlayUiSfx(2);
    } else if (e.up) {
      StepWarpCursor(-1);
    } else if (e.down) {
      StepWarpCursor(1);
    } else if (e.left || e.fast_prev) {
      StepWarpCursor(-10);
    } else if (e.right || e.fast_next) {
      StepWarpCursor(10);
    } else if (e.act) {
      ActivateWarpSelection();
    }
    return;
  }
  if (m.key_trade_open) {
    if (e.cancel) {
      m.key_trade_open = 0;
      ZephPlayUiSfx(2);
    } else if (e.up) {
      StepKeyTradeCursor(-1);
    } else if (e.down) {
      // Left and right change the selected item in this window, so the faster movement is left to
      // fast_prev and fast_next, in steps of 5.
      StepKeyTradeCursor(1);
    } else if (e.fast_prev) {
      StepKeyTradeCursor(-5);
    } else if (e.fast_next) {
      StepKeyTradeCursor(5);
    } else if (e.left) {
      ActivateKeyTradeSelection(-1);
    } else if (e.right || e.act) {
      ActivateKeyTradeSelection(1);
    }
    return;
  }
  if (m.jukebox_open) {
    if (e.cancel) {
      m.jukebox_open = 0;
      ZephPlayUiSfx(2);
    } else if (e.keep) {
      ToggleJukeboxLockSong();
    } else if (e.up) {
      StepJukeboxCursor(-1);
    } else if (e.down) {
      StepJukeboxCursor(1);
    } else if (e.left || e.fast_prev) {
      StepJukeboxCursor(-10);
    } else if (e.right || e.fast_next) {
      StepJukeboxCursor(10);
    } else if (e.act) {
      ActivateJukeboxSelection();
    }
    return;
  }
  // A row outside 0 to 9 counts as row 0, both for moving and for activating.
  const int row = std::clamp(m.debug_row, 0, 9) == m.debug_row ? m.debug_row : 0;
  if (e.cancel) {
    ZephCloseDebugOverlay();
    ZephPlayUiSfx(2);
  } else if (e.up) {
    // Adding 9 modulo 10 is one step up without a negative remainder: row 0 goes to 9 and row 5 to
    // 4.
    m.debug_row = (row + 9) % 10;
    ZephPlayUiSfx(0);
  } else if (e.down) {
    m.debug_row = (row + 1) % 10;
    ZephPlayUiSfx(0);
  } else if (e.act) {
    ZephPlayUiSfx(1);
    TriggerDebugAction(row);
  }
}

// Returns true when the press belongs to the overlay, even if it changed nothing. The areas are
// tested in a fixed order, and their coordinates repeat those of the drawing code, so a window
// that moves there has to move here too.
bool ZephOverlayMousePress(int x, int y, int W, int H) {
  ZephMenuState& m = g_zeph_menu;
  // Fully in, the column starts at W - 174. Half in it starts at W - 84, and fully out at W + 6,
  // beyond the right edge.
  const int px = W - 174 + int((1.0f - m.debug_slide) * 180.0f);
  const bool on_badge = x >= px && x <= px + 168 && y >= 37 && y <= 52;
  // 1. The room picker while the overlay slides out.
  if (!m.debug_overlay) {
    // With the column gone or the menu open, the press is left to other handlers.
    if (m.debug_slide <= 0.0f || m.menu_open) return false;
    if (m.map_picker_open) {
      if (x >= px && x <= px + 168 && y >= 69 && y <= 80)
        ZephSetRoomPillarbox(0);
      else if (x >= px && x <= px + 168 && y >= 81 && y <= 92)
        ZephSetRoomPillarbox(1);
      else
        m.map_picker_open = 0;
      return true;
    }
    if (on_badge) {
      m.map_picker_open = 1;
      return true;
    }
    return false;
  }
  // 2. The give-everything confirmation.
  if (m.give_all_confirm_open) {
    const int bx = W >= 240 ? (W - 232) / 2 : 4, by = H >= 112 ? (H - 104) / 2 : 4;
    // These bounds are the buttons drawn at y0 + 64, 13 pixels high: rows by + 64 to by + 76.
    // Cancel covers bx + 16 to bx + 103, and the other button bx + 120 to bx + 215.
    const bool button_row = y > by + 63 && y <= by + 76;
    if (button_row && x > bx + 15 && x <= bx + 103) {
      m.give_all_confirm_open = 0;
    } else if (button_row && x >= bx + 120 && x < bx + 216) {
      ZephGiveEverythingConfirmed();
    } else if (!(x >= bx && x < bx + 232 && y >= by && y < by + 104)) {
      // A press outside the box cancels. One inside it but off the buttons falls through and
      // leaves the question open.
      m.give_all_confirm_open = 0;
    }
    return true;
  }
  // 3. The room badge.
  if (on_badge) {
    uint8_t& v = m.map_pillarbox[ZephCurrentRoom() & 0xFF];
    // Any non-zero value counts as widescreen, so it becomes 0, and 0 becomes 1.
    v = v ? 0 : 1;
    ZephSaveMapPillarboxConfig();
    return true;
  }
  // 4. Warp To and its map preview.
  if (m.warp_open) {
    const int ww = W >= 400 ? 232 : W >= 336 ? 192 : 144;
    // Warp To moves during the second half of warp_slide: 0.5 gives 0, 0.75 gives 0.5 and 1 gives
    // 1.
    const float t = std::clamp((m.warp_slide - 0.5f) * 2.0f, 0.0f, 1.0f);
    const float slide = 1.0f - t * m.debug_slide;
    const int wx = W - ww - 6 + int(slide * float(ww + 12));
    int pw = W - ww - 14;
    if (pw > 47) {
      // The preview width is rounded down to a multiple of 8 because its frame is drawn in 8-pixel
      // tiles, then held to 240. The result must equal v in map_view.
      pw = std::min(pw & ~7, 240);
      const int pvx = (W - ww - 6) - pw - 4 - int(slide * float(pw + 16));
      // The preview has no action of its own, but it takes the press so that nothing behind it
      // reacts.
      if (x >= pvx && x < pvx + pw && y >= 22 && y <= 221) return true;
    }
    if (x >= wx && x < wx + ww && y >= 54 && y <= 221) {
      if (y >= 84 && y <= 183) {
        // Rows are 11 pixels apart. At y 84 the division -1 / 11 truncates to 0, and at y 183 it
        // gives 98 / 11 = 8, the ninth visible row.
        const int row = (y - 85) / 11 + m.warp_scroll;
        if (row >= 0 && row < ZephWarpLocationCount()) {
          // The first press on a row selects it and the second warps there. The comparison has to
          // come before warp_cursor is overwritten.
          const bool again = row == m.warp_cursor;
          m.warp_cursor = row;
          ClampWarpScroll();
          if (again) ActivateWarpSelection();
        }
      } else if (y >= 189 && y <= 211) {
        // The hint line doubles as two buttons: the right half closes, the left half warps.
        if (x >= wx + ww / 2)
          m.warp_open = 0;
        else
          ActivateWarpSelection();
      }
      return true;
    }
  }
  // 5-6. Key & Trade and Jukebox share a place.
  if (m.key_trade_open || m.jukebox_open) {
    const int a = px - 8;
    // The widest of four sizes that fits left of the column, as in side_width. At W 342 fully in,
    // px is 168 and a is 160, so the window is 160 wide and starts at x 4.
    const int kw = a >= 216 ? 216 : a >= 184 ? 184 : a >= 160 ? 160 : 144;
    const int kx = std::max(px - kw - 4, 4);
    if (x >= kx && x < kx + kw && y >= 54 && y <= 221) {
      const bool right_half = x >= kx + kw / 2;
      if (m.key_trade_open) {
        if (y >= 84 && y <= 183) {
          const int item = (y - 85) / 11 + m.key_trade_scroll;
          if (item >= 0 && item < kKeyTradeCount) {
            m.key_trade_cursor = item;
            m.key_trade_scroll = std::clamp(m.key_trade_scroll, 0, kKeyTradeCount - kKeyTradePage);
            // One press both selects the item and adds to it, with no second press as in Warp To.
            // The scroll is merely clamped above, so the list does not shift under the mouse.
            ActivateKeyTradeSelection(1);
          }
        } else if (y >= 189 && y <= 211) {
          if (right_half)
            m.key_trade_open = 0;
          else
            ActivateKeyTradeSelection(1);
        }
      } else {
        BuildJukeboxSongList();
        if (y >= 83 && y <= 95) {
          m.jukebox_keep_focused = 1;
          ToggleJukeboxLockSong();
        } else if (y >= 97 && y <= 185) {
          // y 97 gives row 0 through truncation and y 185 gives 87 / 11 = 7, the eighth visible
          // song.
          const int song = (y - 98) / 11 + m.jukebox_scroll;
          if (song >= 0 && song < ZephJukeboxSongCount()) {
            m.jukebox_cursor = song;
            m.jukebox_keep_focused = 0;
            ClampJukeboxScroll();
            ActivateJukeboxSelection();
          }
        } else if (y >= 189 && y <= 199) {
          if (right_half) {
            m.jukebox_open = 0;
          } else {
            // The focus leaves the keep line first, so the highlight returns to the song being
            // started.
            m.jukebox_keep_focused = 0;
            ActivateJukeboxSelection();
          }
        } else if (y >= 200 && y <= 211) {
          ToggleJukeboxLockSong();
        }
      }
      return true;
    }
  }
  // 7. The Debug Tools list.
  if (!m.warp_open && m.warp_slide <= 0.001f && x >= px + 8 && x <= px + 159 && y >= 75 && y <= 213) {
    if (y >= 195) {
      if (x >= px + 84)
        ZephCloseDebugOverlay();
      else
        TriggerDebugAction(std::clamp(m.debug_row, 0, 9) == m.debug_row ? m.debug_row : 0);
    } else {
      // Rows are 12 pixels high: y 75 gives row 0 and y 194 gives 119 / 12 = 9, so the result
      // stays within the ten actions.
      m.debug_row = (y - 75) / 12;
      TriggerDebugAction(m.debug_row);
    }
    return true;
  }
  return false;
}
