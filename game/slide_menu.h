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
  int dialog_theme;  // 0-7 glass themes, 8 the game's own

  // CRT look (indices; the CRT pass maps them) and bloom (indices).
  int crt_preset, crt_density, crt_opacity, crt_thickness, crt_mask, crt_bloom, crt_vignette;
  int bloom_preset, bloom_intensity, bloom_threshold, bloom_radius, bloom_blend, bloom_tint;

  // Cheats and fixes.
  uint8_t inf_hp, inf_stamina, one_hit_ko, walk_walls, exp_2x;
  uint8_t fix_silver_sheath, fix_atlas_underflow, fix_dog_leveling, fix_softlocks;
  uint8_t jukebox_keep_song;

  // Menu and Debug Tools windows.
  uint8_t menu_open;
  float anim_x;  // frame x of the panel's left edge; 0 fully in
  int active_tab;
  uint8_t debug_overlay;
  float debug_slide;  // 1 fully slid in
  int debug_row;      // selected Debug Tools row
  uint8_t warp_open, jukebox_open, key_trade_open;
  int warp_cursor, warp_scroll;
  int jukebox_cursor, jukebox_scroll;
  int key_trade_cursor;
  int dog_form;  // 0-4
  uint8_t jukebox_keep_focused;

  // The menu's toast line.
  char toast[64];
  int toast_timer;  // frames left
};

extern ZephMenuState g_zeph_menu;

// Puts every field at the menu's start values (the values a first start
// writes into the settings files). `widescreen` is config.ini's Widescreen.
void ZephMenuDefaults(ZephMenuState* state, bool widescreen);

// Descriptor hooks: after config.ini is read (loads the settings, registers
// the game's interpreter hooks), the pause query and the tick while paused.
void ZephSlideMenuInit();
int ZephMenuPaused();
void ZephMenuPausedTick();
// The native overlay picture (a map preview); 0 when there is none.
int ZephGetNativeOverlay(GameNativeOverlay* record);

// Input polled every simulated frame while the window exists, and the SDL
// event filter installed once.
void PollMenuKeyboardDirect();
int SlideMenuEventFilter(void* user, SDL_Event* event);

// Settings files.
void ZephSaveVideoConfig();
void ZephSaveDebugConfig();
void ZephSaveDialogConfig();

// The window-style screen's preview for a $0B15 value and dialog theme.
void UploadWindowPrefsPreviewTile(Ppu* ppu, uint16_t value, int theme);

// Keep the Warp To and Jukebox cursors and scrolls inside their lists.
void ClampWarpScroll();
void ClampJukeboxScroll();

// Shows `text` in the menu's toast line for 150 frames.
void ZephSetMenuToast(const char* text);
