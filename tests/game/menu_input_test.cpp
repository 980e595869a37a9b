// Menu and Debug Tools input: the poll over a keyboard state of the test's
// own and virtual SDL pads, and the event filter with a window of the dummy
// video driver; the edge cases of both as tables.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/zeph_host.h"
#include "game/zeph_tools.h"
#include "host/halvard_config.h"
#include "runtime/keybinds.h"
#include "tests/game/game_fixture.h"
#include "tests/launcher/virtual_pads.h"

namespace {

// In place of the host: the window, the frame size, the guest-input switch.
SDL_Window* s_window = nullptr;
bool s_suppressed = false;
int frame_width() { return 342; }
int frame_height() { return 224; }
void suppress(int on) { s_suppressed = on != 0; }

using namespace ardenfall_test;

uint8_t s_keys[SDL_NUM_SCANCODES];
uint16_t s_mods = 0;
uint64_t s_now = 10000;
const uint8_t* keys(int* n) {
  *n = SDL_NUM_SCANCODES;
  return s_keys;
}
uint16_t mods() { return s_mods; }
uint64_t now() { return s_now; }

struct Input : GameImage {
  VirtualPads* pads = nullptr;
  void SetUp() override {
    GameImage::SetUp();
    if (HasFatalFailure()) return;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The window of the dummy driver never has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    s_window = SDL_CreateWindow("menu", 0, 0, 342, 224, SDL_WINDOW_HIDDEN);
    ASSERT_NE(s_window, nullptr) << SDL_GetError();
    ZephHostCalls host{};
    host.window = &s_window;
    host.frame_width = frame_width;
    host.frame_height = frame_height;
    host.set_guest_input_suppressed = suppress;
    ZephSetHostCalls(host);
    g_config = HostConfig{};
    g_config.display_aspect = 1;
    std::memset(s_keys, 0, sizeof s_keys);
    s_mods = 0;
    s_now = 10000;
    ZephMenuSetKeyboardSource(keys, mods);
    ZephMenuSetClock(now);
    pads = new VirtualPads;
    g_zeph_menu.anim_x = 0;
  }
  void TearDown() override {
    delete pads;
    ZephMenuSetKeyboardSource(nullptr, nullptr);
    ZephMenuSetClock(nullptr);
    ZephSetHostCalls({});
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
  }
  void key(SDL_Scancode s, bool down) { s_keys[s] = down; }
  // One poll with these keys held, then released again.
  void tap(std::initializer_list<SDL_Scancode> held) {
    for (SDL_Scancode s : held) key(s, true);
    PollMenuKeyboardDirect();
    for (SDL_Scancode s : held) key(s, false);
    PollMenuKeyboardDirect();
  }
  int filter(SDL_Event e) { return SlideMenuEventFilter(nullptr, &e); }
  int key_event(Uint32 type, SDL_Keycode k, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return filter(e);
  }
  int press(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return filter(e);
  }
  int motion(int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return filter(e);
  }
  int wheel(int amount) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = amount;
    return filter(e);
  }
  void open_menu() {
    tap({SDL_SCANCODE_ESCAPE});
    ASSERT_TRUE(g_zeph_menu.menu_open);
  }
  void open_overlay() {
    ASSERT_EQ(key_event(SDL_KEYDOWN, SDLK_F2), 0);
    ASSERT_TRUE(g_zeph_menu.debug_overlay);
    PollMenuKeyboardDirect();
  }
  // The image's room table with data for rooms 1-20 only.
  void twenty_rooms() {
    for (int room = 0; room < 128; ++room) {
      uint8_t* e = rom() + 0x1FFDE7 + 4 * room;
      const bool data = room >= 1 && room <= 20;
      e[0] = 0x00;
      e[1] = data ? 0x80 : 0;
      e[2] = data ? 0xA0 : 0;
    }
  }
};

TEST_F(Input, EscapeOpensAndClosesAndSuppressesTheGame) {
  // Held: one toggle.
  key(SDL_SCANCODE_ESCAPE, true);
  for (int i = 0; i < 3; ++i) PollMenuKeyboardDirect();
  EXPECT_TRUE(g_zeph_menu.menu_open);
  EXPECT_TRUE(s_suppressed);
  key(SDL_SCANCODE_ESCAPE, false);
  PollMenuKeyboardDirect();
  EXPECT_TRUE(g_zeph_menu.menu_open);
  tap({SDL_SCANCODE_ESCAPE});
  EXPECT_FALSE(g_zeph_menu.menu_open);
  EXPECT_FALSE(s_suppressed);
  // A press and release between two polls arrives through the filter.
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_F1), 0);
  EXPECT_EQ(key_event(SDL_KEYUP, SDLK_F1), 0);
  PollMenuKeyboardDirect();
  EXPECT_TRUE(g_zeph_menu.menu_open);
}

TEST_F(Input, MenuNavigationEdges) {
  open_menu();
  ZephMenuState& m = g_zeph_menu;
  const struct {
    std::vector<SDL_Scancode> keys;
    int tab, row_before, row_after, tab_after;
    const char* what;
  } kCases[] = {
      {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN}, 0, 0, 11, 0, "up and down together: up; row 0 to 11"},
      {{SDL_SCANCODE_S}, 0, 11, 0, 0, "down from 11 to 0"},
      {{SDL_SCANCODE_W}, 0, 40, 3, 0, "up from row 40 by the modulo rule"},
      {{SDL_SCANCODE_DOWN}, 0, 40, 5, 0, "down from row 40"},
      {{SDL_SCANCODE_RIGHTBRACKET}, 7, 0, 0, 0, "fast next wraps"},
      {{SDL_SCANCODE_PAGEUP}, 0, 0, 0, 7, "fast previous wraps"},
      {{SDL_SCANCODE_LEFT}, 0, 11, 10, 0, "left from Exit to Desktop"},
      {{SDL_SCANCODE_A}, 0, 10, 10, 0, "left on Exit to Launcher: nothing"},
      {{SDL_SCANCODE_D}, 0, 10, 11, 0, "right to Exit to Desktop"},
  };
  for (const auto& c : kCases) {
    m.active_tab = c.tab;
    m.tab_selected_row[c.tab] = c.row_before;
    for (SDL_Scancode s : c.keys) key(s, true);
    PollMenuKeyboardDirect();
    for (SDL_Scancode s : c.keys) key(s, false);
    PollMenuKeyboardDirect();
    EXPECT_EQ(m.tab_selected_row[c.tab], c.row_after) << c.what;
    EXPECT_EQ(m.active_tab, c.tab_after) << c.what;
    EXPECT_EQ(m.reset_confirm, 0) << c.what;
  }
}

TEST_F(Input, TheKeyboardsLAndRSwitchTabs) {
  open_menu();
  ZephMenuState& m = g_zeph_menu;
  keybinds_reset_player(1);  // L on C, R on V
  const struct {
    int l, r;  // keybinds.ini's L and R of player 1
    int source;
    SDL_Scancode pressed;
    int tab_after;
    const char* what;
  } kCases[] = {
      {SDL_SCANCODE_C, SDL_SCANCODE_V, kInputSourceKeyboard, SDL_SCANCODE_C, 7, "L: the tab before"},
      {SDL_SCANCODE_C, SDL_SCANCODE_V, kInputSourceGamepad, SDL_SCANCODE_V, 1, "R: the tab after"},
      {SDL_SCANCODE_C, SDL_SCANCODE_V, kInputSourceNone, SDL_SCANCODE_C, 0, "no keyboard for player 1"},
      {SDL_SCANCODE_A, SDL_SCANCODE_V, kInputSourceKeyboard, SDL_SCANCODE_A, 0, "A keeps its menu meaning"},
  };
  for (const auto& c : kCases) {
    keybinds_set_button(1, 4, c.l);
    keybinds_set_button(1, 5, c.r);
    g_config.input_source[0] = c.source;
    // Held across a poll, and pressed and released between two polls.
    m.active_tab = 0;
    m.tab_selected_row[0] = 10;
    tap({c.pressed});
    EXPECT_EQ(m.active_tab, c.tab_after) << c.what;
    m.active_tab = 0;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = c.pressed;
    EXPECT_EQ(filter(e), 0);
    PollMenuKeyboardDirect();
    EXPECT_EQ(m.active_tab, c.tab_after) << c.what << ", between polls";
  }
  keybinds_reset_for_test();
}

TEST_F(Input, ValuesChangeByKeyboardNotByTheDpad) {
  open_menu();
  ZephMenuState& m = g_zeph_menu;
  m.active_tab = 1;
  m.tab_selected_row[1] = 0;
  ASSERT_EQ(m.ws_mode, 1);
  ASSERT_NE(pads->attach("pad"), 0u);
  pads->press(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  PollMenuKeyboardDirect();
  pads->press(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  PollMenuKeyboardDirect();
  EXPECT_EQ(m.ws_mode, 1) << "the d-pad changes no value";
  tap({SDL_SCANCODE_RIGHT});
  EXPECT_EQ(m.ws_mode, 2);
  // The south button confirms: right again.
  pads->press(0, SDL_CONTROLLER_BUTTON_A, true);
  PollMenuKeyboardDirect();
  pads->press(0, SDL_CONTROLLER_BUTTON_A, false);
  PollMenuKeyboardDirect();
  EXPECT_EQ(m.ws_mode, 0);
  // Act and cancel together: the menu closes, nothing else.
  key(SDL_SCANCODE_RETURN, true);
  pads->press(0, SDL_CONTROLLER_BUTTON_B, true);
  PollMenuKeyboardDirect();
  EXPECT_FALSE(m.menu_open);
  EXPECT_EQ(m.ws_mode, 0);
}

TEST_F(Input, AnInputHeldWhenTheMenuOpensWaitsForItsRelease) {
  // Return held with Escape: the menu opens on the save row, nothing is saved.
  key(SDL_SCANCODE_RETURN, true);
  key(SDL_SCANCODE_ESCAPE, true);
  PollMenuKeyboardDirect();
  ASSERT_TRUE(g_zeph_menu.menu_open);
  key(SDL_SCANCODE_ESCAPE, false);
  for (int i = 0; i < 3; ++i) PollMenuKeyboardDirect();
  EXPECT_FALSE(file_exists(work.file("saves/quillmoor.state1"))) << "a held button ran the save row";
  // Held before the menu opens (from the mouse badge), too.
  g_zeph_menu.menu_open = 0;
  PollMenuKeyboardDirect();
  ASSERT_EQ(press(20, 12), 0);
  ASSERT_TRUE(g_zeph_menu.menu_open);
  PollMenuKeyboardDirect();
  EXPECT_FALSE(file_exists(work.file("saves/quillmoor.state1")));
  key(SDL_SCANCODE_RETURN, false);
  PollMenuKeyboardDirect();
  tap({SDL_SCANCODE_RETURN});
  EXPECT_TRUE(file_exists(work.file("saves/quillmoor.state1"))) << "a new press saves";
}

TEST_F(Input, ConfirmationTakesOnlyYesNoAndCancel) {
  open_menu();
  ZephMenuState& m = g_zeph_menu;
  m.active_tab = 4;
  m.tab_selected_row[4] = 8;
  m.crt_preset = 5;
  tap({SDL_SCANCODE_RETURN});
  ASSERT_EQ(m.reset_confirm, 3);
  tap({SDL_SCANCODE_RIGHTBRACKET});
  EXPECT_EQ(m.active_tab, 4) << "the fast inputs do nothing";
  tap({SDL_SCANCODE_RETURN});
  EXPECT_EQ(m.reset_confirm, 0);
  EXPECT_EQ(m.crt_preset, 5) << "NO is the default";
  tap({SDL_SCANCODE_RETURN});
  tap({SDL_SCANCODE_LEFT});
  EXPECT_EQ(m.reset_confirm_choice, 0);
  tap({SDL_SCANCODE_SPACE});
  EXPECT_EQ(m.crt_preset, 0);
  EXPECT_STREQ(m.toast, ">> CRT settings restored to default! <<");
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_z), 0);
  PollMenuKeyboardDirect();
  EXPECT_FALSE(m.menu_open) << "Z cancels";
}

TEST_F(Input, RightTriggerHoldOpensDebugToolsAfterTwoSeconds) {
  ASSERT_NE(pads->attach("pad"), 0u);
  const struct {
    uint64_t held_ms;
    uint16_t room;
    bool opens;
  } kCases[] = {{1999, 1, false}, {2000, 1, true}, {0, 9, true}};
  for (const auto& c : kCases) {
    ZephCloseDebugOverlay();
    ZephWramWrite16(0x0ADB, c.room);
    pads->axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    PollMenuKeyboardDirect();
    s_now += c.held_ms;
    PollMenuKeyboardDirect();
    EXPECT_EQ(bool(g_zeph_menu.debug_overlay), c.opens) << c.held_ms << " ms in room " << c.room;
    pads->axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);  // a trigger at rest
    PollMenuKeyboardDirect();
  }
  // Pressed while open: closed at once. With Select held it is the host's chord.
  pads->axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  PollMenuKeyboardDirect();
  EXPECT_FALSE(g_zeph_menu.debug_overlay);
  pads->axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  PollMenuKeyboardDirect();
  ZephWramWrite16(0x0ADB, 9);
  pads->press(0, SDL_CONTROLLER_BUTTON_BACK, true);
  pads->press(0, SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  PollMenuKeyboardDirect();
  EXPECT_FALSE(g_zeph_menu.debug_overlay);
}

TEST_F(Input, HotkeysOfTheFilter) {
  // Ctrl+S twice within 3 seconds: one screenshot.
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_s, KMOD_LCTRL), 0);
  EXPECT_TRUE(g_zeph_menu.pending_screenshot);
  g_zeph_menu.pending_screenshot = 0;  // taken by the next drawn frame
  s_now += 2999;
  key_event(SDL_KEYDOWN, SDLK_s, KMOD_LCTRL);
  EXPECT_FALSE(g_zeph_menu.pending_screenshot);
  s_now += 1;
  key_event(SDL_KEYDOWN, SDLK_s, KMOD_LCTRL);
  EXPECT_TRUE(g_zeph_menu.pending_screenshot);
  // Alt+Return: fullscreen with the menu closed, not passed on.
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT), 0);
  EXPECT_EQ(g_config.fullscreen, 1);
  EXPECT_FALSE(g_zeph_menu.menu_open);
  // Other keys pass while everything is closed, and are dropped while open.
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_x), 1);
  EXPECT_EQ(key_event(SDL_KEYUP, SDLK_x), 1);
  g_zeph_menu.menu_open = 1;
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_x), 0);
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_q, 0, true), 0);
  EXPECT_EQ(key_event(SDL_KEYUP, SDLK_x), 0);
  // F2 opens the overlay, closing the menu.
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_BACKQUOTE), 0);
  EXPECT_TRUE(g_zeph_menu.debug_overlay);
  EXPECT_FALSE(g_zeph_menu.menu_open);
  // The room's pillarbox value from 0 and 1.
  ZephWramWrite16(0x0ADB, 12);
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_0), 0);
  EXPECT_EQ(g_zeph_menu.map_pillarbox[12], 0);
  int left = 0;
  EXPECT_STREQ(ZephDebugToast(&left), "Map 12 -> [0] Pillarbox");
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_KP_1), 0);
  EXPECT_EQ(g_zeph_menu.map_pillarbox[12], 1);
}

TEST_F(Input, DebugToolsListAndWindows) {
  twenty_rooms();
  open_overlay();
  ZephMenuState& m = g_zeph_menu;
  tap({SDL_SCANCODE_UP});
  EXPECT_EQ(m.debug_row, 9);
  tap({SDL_SCANCODE_DOWN});
  EXPECT_EQ(m.debug_row, 0);
  // Key & Trade (action 6): up from 0 wraps to 18 with scroll 10; fast next
  // from 16 stops at 18.
  TriggerDebugAction(6);
  ASSERT_TRUE(m.key_trade_open);
  m.key_trade_cursor = m.key_trade_scroll = 0;
  tap({SDL_SCANCODE_UP});
  EXPECT_EQ(m.key_trade_cursor, 18);
  EXPECT_EQ(m.key_trade_scroll, 10);
  m.key_trade_cursor = 16;
  tap({SDL_SCANCODE_PAGEDOWN});
  EXPECT_EQ(m.key_trade_cursor, 18);
  // Warp To with 20 rooms.
  TriggerDebugAction(9);
  ASSERT_EQ(ZephWarpLocationCount(), 20);
  EXPECT_FALSE(m.key_trade_open);
  m.warp_cursor = m.warp_scroll = 0;
  tap({SDL_SCANCODE_UP});
  EXPECT_EQ(m.warp_cursor, 19);
  EXPECT_EQ(m.warp_scroll, 11);
  m.warp_cursor = 18;
  tap({SDL_SCANCODE_LEFT});
  EXPECT_EQ(m.warp_cursor, 8);
  EXPECT_EQ(m.warp_scroll, 8);
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_ESCAPE), 0);
  EXPECT_FALSE(m.warp_open) << "Escape closes Warp To";
  EXPECT_TRUE(m.debug_overlay);
  // Jukebox: the keep row after the last song, song 0 after it, a page step
  // on the keep row toggles keep-song.
  TriggerDebugAction(8);
  const int songs = ZephJukeboxSongCount();
  ASSERT_GT(songs, 1);
  m.jukebox_cursor = songs - 1;
  tap({SDL_SCANCODE_DOWN});
  EXPECT_TRUE(m.jukebox_keep_focused);
  tap({SDL_SCANCODE_DOWN});
  EXPECT_FALSE(m.jukebox_keep_focused);
  EXPECT_EQ(m.jukebox_cursor, 0);
  tap({SDL_SCANCODE_UP});
  ASSERT_TRUE(m.jukebox_keep_focused);
  const uint8_t keep = m.jukebox_keep_song;
  tap({SDL_SCANCODE_RIGHTBRACKET});
  EXPECT_NE(m.jukebox_keep_song, keep);
  EXPECT_TRUE(m.jukebox_keep_focused);
  EXPECT_EQ(key_event(SDL_KEYDOWN, SDLK_y), 0);
  EXPECT_EQ(m.jukebox_keep_song, keep) << "Y toggles keep-song in the Jukebox";
}

TEST_F(Input, GiveEverythingNeedsTheSecondChoice) {
  open_overlay();
  ZephMenuState& m = g_zeph_menu;
  ZephWramWrite8(0x0A9A, 3);  // the dog's level
  m.debug_row = 0;
  tap({SDL_SCANCODE_RETURN});
  ASSERT_TRUE(m.give_all_confirm_open);
  EXPECT_EQ(m.give_all_confirm_choice, 0);
  tap({SDL_SCANCODE_RETURN});
  EXPECT_FALSE(m.give_all_confirm_open);
  EXPECT_EQ(ZephWram8(0x0A9A), 3) << "the default choice cancels";
  tap({SDL_SCANCODE_RETURN});
  tap({SDL_SCANCODE_RIGHT});
  tap({SDL_SCANCODE_RETURN});
  EXPECT_NE(ZephWram8(0x0A9A), 3) << "given";
}

TEST_F(Input, OneHitKoGivesBackOnlyThisSwitchOnsValues) {
  ZephWramWrite16(0x0A3F, 100);
  ZephWramWrite16(0x0A8D, 50);
  TriggerDebugAction(3);  // on: keeps 100 and 50
  ZephWramWrite16(0x0A3F, 999);
  ZephWramWrite16(0x0A8D, 999);
  TriggerDebugAction(3);  // off: gives them back
  EXPECT_EQ(ZephWram16(0x0A3F), 100);
  EXPECT_EQ(ZephWram16(0x0A8D), 50);
  // Progress since; then on at 950: nothing kept for the boy.
  ZephWramWrite16(0x0A3F, 950);
  ZephWramWrite16(0x0A8D, 60);
  TriggerDebugAction(3);
  ZephWramWrite16(0x0A3F, 999);
  ZephWramWrite16(0x0A8D, 999);
  TriggerDebugAction(3);
  EXPECT_EQ(ZephWram16(0x0A3F), 999) << "no value of an earlier switch-on is written back";
  EXPECT_EQ(ZephWram16(0x0A8D), 60);
  int left = 0;
  EXPECT_STREQ(ZephDebugToast(&left), "One-Hit KO: Off");
  EXPECT_EQ(left, 90);
}

TEST_F(Input, MouseOnTheMenu) {
  ZephMenuState& m = g_zeph_menu;
  // The hint badge opens the menu; other presses pass with it closed.
  EXPECT_EQ(press(100, 12), 1);
  EXPECT_EQ(press(86, 24), 0);
  ASSERT_TRUE(m.menu_open);
  // Tab strip: column (x - 6) / 82, second line from y 30.
  EXPECT_EQ(press(6 + 82 * 2 + 5, 20), 0);
  EXPECT_EQ(m.active_tab, 2);
  EXPECT_EQ(press(3, 35), 0);
  EXPECT_EQ(m.active_tab, 4);
  // A row: selected and changed (CRT row 2, density, compact rows from 47 by 12).
  m.crt_density = 0;
  EXPECT_EQ(press(100, 47 + 2 * 12 + 3), 0);
  EXPECT_EQ(m.tab_selected_row[4], 2);
  EXPECT_EQ(m.crt_density, 1);
  EXPECT_EQ(press(100, 47 + 3 * 12 + 3, SDL_BUTTON_RIGHT), 1) << "right button passed on";
  EXPECT_EQ(m.tab_selected_row[4], 2);
  // Hover selects without changing.
  EXPECT_EQ(motion(100, 47 + 5 * 12 + 1), 1);
  EXPECT_EQ(m.tab_selected_row[4], 5);
  EXPECT_EQ(m.crt_mask, 0);
  // The Game tab with the full font scrolls: wheel, arrows, thumb drag.
  m.active_tab = 0;
  m.menu_full_font = 1;
  EXPECT_EQ(wheel(-1), 0);
  EXPECT_EQ(m.game_scroll_y, 13);
  EXPECT_EQ(wheel(1), 0);
  EXPECT_EQ(wheel(1), 0);
  EXPECT_EQ(m.game_scroll_y, 0);
  // The bar ends above the description's two lines (47 + 124).
  EXPECT_EQ(press(333, 47 + 124 - 3), 0) << "the bottom arrow";
  EXPECT_EQ(m.game_scroll_y, 13);
  ScrollbarMetrics sb{};
  GetGameTabScrollbarMetrics(0, 342, &sb);
  EXPECT_EQ(press(333, sb.thumb_y + 2), 0);
  EXPECT_TRUE(m.sb_dragging);
  EXPECT_EQ(motion(333, sb.thumb_y + 2 + 44), 0);
  EXPECT_EQ(m.game_scroll_y, 84) << "the thumb dragged to the track's end";
  SDL_Event up;
  SDL_zero(up);
  up.type = SDL_MOUSEBUTTONUP;
  up.button.button = SDL_BUTTON_LEFT;
  EXPECT_EQ(filter(up), 0);
  EXPECT_FALSE(m.sb_dragging);
  EXPECT_EQ(filter(up), 1);
  // The confirmation box: a press outside cancels like NO.
  m.reset_confirm = 6;
  EXPECT_EQ(press(5, 200), 0);
  EXPECT_EQ(m.reset_confirm, 0);
  EXPECT_EQ(m.reset_confirm_choice, 1);
}

TEST_F(Input, MouseOnTheDebugWindows) {
  twenty_rooms();
  open_overlay();
  ZephMenuState& m = g_zeph_menu;
  m.debug_slide = 1.0f;  // px = 342 - 174 = 168
  // A list row runs its action: row 1, infinite HP.
  EXPECT_EQ(press(200, 75 + 12 + 2), 0);
  EXPECT_EQ(m.debug_row, 1);
  EXPECT_TRUE(m.inf_hp);
  // Warp To: a press selects a row, a second press on it warps.
  TriggerDebugAction(9);
  m.warp_slide = 1.0f;
  m.warp_cursor = m.warp_scroll = 0;
  const int wx = 342 - 192 - 6;
  EXPECT_EQ(press(wx + 50, 85 + 11 * 3 + 2), 0);
  EXPECT_EQ(m.warp_cursor, 3);
  int left = 0;
  ZephSetDebugToast("", 0);
  ZephWramWrite8(0x0B29, 3);  // in play
  EXPECT_EQ(press(wx + 50, 85 + 11 * 3 + 2), 0);
  EXPECT_EQ(std::string(ZephDebugToast(&left)).rfind("Warp -> Map ", 0), 0u) << ZephDebugToast(&left);
  EXPECT_EQ(press(wx + 180, 200), 0) << "the right half of the button line closes";
  EXPECT_FALSE(m.warp_open);
  // Key & Trade: 160 wide at x 4 for this frame; a row adds the item.
  m.warp_slide = 0.0f;
  TriggerDebugAction(6);
  m.key_trade_cursor = m.key_trade_scroll = 0;
  const uint16_t offset = kKeyTradeItems[2].wram;
  const uint8_t before = ZephWram8(offset);
  EXPECT_EQ(press(4 + 40, 85 + 11 * 2 + 2), 0);
  EXPECT_EQ(m.key_trade_cursor, 2);
  EXPECT_NE(ZephWram8(offset), before);
  // The room badge flips the room's value.
  ZephWramWrite16(0x0ADB, 30);
  m.map_pillarbox[30] = 1;
  EXPECT_EQ(press(200, 40), 0);
  EXPECT_EQ(m.map_pillarbox[30], 0);
}

}  // namespace
