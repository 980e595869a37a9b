// The slide menu as the game layer sees it: the settings it owns and the
// game reads every frame, the state of its windows, its toasts, and the
// operations the game layer and the host call. The menu module itself keeps
// these variables; everything here runs on the main thread.
#pragma once

#include <cstdint>

#include "host/desktop_game.h"

struct Ppu;
union SDL_Event;

struct ZephMenuState {
  // Video.
  int ws_mode;   // 0: 43 extra columns a side (16:9), 1: 85 (21:9), 2: off (4:3)
  int hud_mode;  // 0 anchored to the screen edges, 1 centred
  uint8_t pillarbox;  // per-room pillarboxing on
  uint8_t map_pillarbox[256];  // per room: 0 pillarbox (4:3), else widescreen
  uint8_t lock_60fps;
  uint8_t interpolate_sprites;
  uint8_t enhanced_ring_menu;
  uint8_t original_mode;
  uint8_t eliminate_lag_frames;
  uint8_t menu_full_font;     // 1 the 8-pixel font, 0 the compact 6-pixel one
  uint16_t orig_saved_0b15;   // the window style when Original Mode went on
  int dialog_theme;  // 0-7 glass themes, 8 the game's own

  // CRT look (indices; the CRT pass maps them) and bloom (indices).
  int crt_preset, crt_density, crt_opacity, crt_thickness, crt_mask, crt_bloom, crt_vignette;
  int bloom_preset, bloom_intensity, bloom_threshold, bloom_radius, bloom_blend, bloom_tint;

  // Cheats and fixes.
  uint8_t inf_hp, inf_stamina, one_hit_ko, walk_walls, exp_2x;
  uint8_t fix_silver_sheath, fix_atlas_underflow, fix_dog_leveling, fix_softlocks;
  uint8_t jukebox_keep_song;

  // The menu.
  uint8_t menu_open;
  float anim_x;  // frame x of the panel's left edge; 0 fully in
  int active_tab;
  int tab_selected_row[8];  // may lie outside a tab's rows (then no row is selected)
  int reset_confirm;         // 0 none, 1-6 the question asked
  int reset_confirm_choice;  // 0 YES, 1 NO
  int game_scroll_y;         // pixels
  int av_scroll;             // rows
  int game_last_sel_row, av_last_sel_row;  // -1: scroll the selection into view
  uint8_t sb_dragging;
  int sb_drag_tab, sb_drag_grab_offset;
  uint8_t cursor_visible;
  uint32_t last_mouse_move_ticks;
  uint8_t pending_screenshot;
  uint64_t screenshot_cooldown_until_ms;

  // Debug Tools and its windows.
  uint8_t debug_overlay;
  float debug_slide;  // 1 fully slid in
  float warp_slide;
  int debug_row;      // selected Debug Tools row
  uint8_t give_all_confirm_open;
  int give_all_confirm_choice;  // 0 cancel, 1 give
  uint8_t warp_open, jukebox_open, key_trade_open, map_picker_open;
  int warp_cursor, warp_scroll;
  int jukebox_cursor, jukebox_scroll;
  int key_trade_cursor, key_trade_scroll;
  int dog_form;  // 0-4
  uint8_t jukebox_keep_focused, jukebox_synced_once;
  uint16_t orig_boy_atk, orig_dog_atk;  // attack words kept by one-hit KO (0 none)

  // The menu's toast line.
  char toast[64];
  int toast_timer;  // frames left
};

extern ZephMenuState g_zeph_menu;

// Puts every field at the menu's start values (the values a first start
// writes into the settings files). `widescreen` is config.ini's Widescreen.
void ZephMenuDefaults(ZephMenuState* state, bool widescreen);
// Forgets what the menu's modules keep besides g_zeph_menu (tests).
void ZephSlideMenuResetForTest();

// Descriptor hooks: after config.ini is read (loads the settings, registers
// the game's interpreter hooks), the pause query, the tick while paused, the
// native overlay picture (the Warp To map preview; 0 when there is none) and
// the draw hook that composes every presented frame.
void ZephSlideMenuInit();
int ZephMenuPaused();
void ZephMenuPausedTick();
int ZephGetNativeOverlay(GameNativeOverlay* record);
int ZephDrawFrame(uint32_t* dst, int pitch, const uint32_t* ppu_pixels, int width, int height, double alpha);

// Opens or closes the menu (with its sound), and whether the menu or the
// Debug Tools overlay is open.
void ZephSlideMenuToggle();
bool ZephSlideMenuIsOpen();

// Input polled every simulated or paused frame while the window exists, and
// the SDL event filter installed once.
void PollMenuKeyboardDirect();
int SlideMenuEventFilter(void* user, SDL_Event* event);

// Settings files (each rewritten whole).
void ZephSaveVideoConfig();
void ZephSaveMapPillarboxConfig();
void ZephSaveCrtConfig();
void ZephSaveBloomConfig();
void ZephSaveDialogConfig();
void ZephSaveDebugConfig();

// The window-style screen's preview for a $0B15 value and dialog theme.
void UploadWindowPrefsPreviewTile(Ppu* ppu, uint16_t value, int theme);

// Keep the Warp To and Jukebox cursors and scrolls inside their lists.
void ClampWarpScroll();
void ClampJukeboxScroll();

// Shows `text` in the menu's toast line for 150 frames.
void ZephSetMenuToast(const char* text);
