// The slide menu's state: its start values, the after-configuration hook that
// reads the settings files and the test switches and registers the game's
// interpreter hooks, the pause query and the tick while the menu holds the
// game, the toggle and the menu toast.
#include <SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/custom_music.h"
#include "game/slide_menu_ui.h"
#include "game/ui_sfx.h"
#include "game/zeph_frame.h"
#include "game/zeph_hooks.h"
#include "game/zeph_host.h"
#include "game/zeph_tools.h"
#include "host/halvard_config.h"
#include "runtime/beam_frame_driver.h"

// Static storage starts out zeroed, and s_start_values further down fills it while this file's
// statics are constructed. That object must stay below this definition, because statics in one
// file are built in order. A static constructor in another file may still see zeros here.
ZephMenuState g_zeph_menu;

const char* const kTabNames[8] = {"Game", "Video", "Audio", "Fixes", "CRT", "Bloom", "Input", "Help"};
// Matched to kTabNames by position: index 1 is "Video" with 13 rows, index 7 is "Help" with 1.
const int kTabRowCounts[8] = {12, 13, 8, 5, 9, 7, 5, 1};

namespace {

uint64_t (*s_ticks)() = nullptr;

// A decimal environment value that fits an int; false for anything else.
bool env_int(const char* name, int* out) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Text such as "12x" fails because end stops at the x. The int limits matter where long is wider
  // than int. On failure *out keeps the caller's value.
  if (errno || end == text || *end || v < INT_MIN || v > INT_MAX) return false;
  *out = int(v);
  return true;
}

// Presence alone counts, so a variable set to "0" or to nothing still switches its feature on.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

void set_default_pillarbox(ZephMenuState* s) {
  // Non-zero means widescreen, so all 256 rooms start wide and the nine listed below are then
  // cleared to pillarbox.
  std::memset(s->map_pillarbox, 1, sizeof s->map_pillarbox);
  static const uint8_t kPillarboxRooms[] = {0, 2, 29, 48, 50, 53, 70, 81, 83};
  for (uint8_t room : kPillarboxRooms) s->map_pillarbox[room] = 0;
}

struct StartValues {
  StartValues() { ZephMenuDefaults(&g_zeph_menu, true); }
} s_start_values;

}  // namespace

// Without a replacement clock this is SDL's millisecond counter, so passing nullptr to
// ZephMenuSetClock goes back to real time.
uint64_t ZephMenuTicks() { return s_ticks ? s_ticks() : SDL_GetTicks64(); }
void ZephMenuSetClock(uint64_t (*ticks)()) { s_ticks = ticks; }

void ZephMenuDefaults(ZephMenuState* s, bool widescreen) {
  std::memset(s, 0, sizeof *s);
  s->ws_mode = widescreen ? 1 : 2;
  s->hud_mode = 0;
  s->pillarbox = 1;
  set_default_pillarbox(s);
  s->enhanced_ring_menu = 1;
  s->eliminate_lag_frames = 1;
  s->bloom_preset = 8;
  s->bloom_intensity = 2;
  s->bloom_threshold = 3;
  s->bloom_radius = 3;
  s->bloom_blend = 1;
  s->fix_silver_sheath = s->fix_atlas_underflow = s->fix_dog_leveling = s->fix_softlocks = 1;
  s->jukebox_keep_song = 1;
  // Hidden for every frame width, so that the start does not hold the game
  // while the panel slides to its place.
  s->anim_x = -426.0f;
  // The highlighted answer starts on NO, so confirming straight away does not reset anything.
  s->reset_confirm_choice = 1;
  s->game_last_sel_row = s->av_last_sel_row = -1;
  s->cursor_visible = 1;
}

void ZephSlideMenuResetForTest() {
  ZephSettingsResetForTest();
  ZephInputResetForTest();
  ZephDrawResetForTest();
  s_ticks = nullptr;
  ZephMenuSetWallClock(nullptr);
}

void ZephSlideMenuInit() {
  ZephMenuState& m = g_zeph_menu;
  // 1-2. Video.
  m.ws_mode = 2 - (g_config.widescreen ? 1 : 0);
  m.hud_mode = 0;
  m.pillarbox = 1;
  m.lock_60fps = m.interpolate_sprites = 0;
  m.enhanced_ring_menu = 1;
  m.original_mode = m.menu_full_font = 0;
  m.eliminate_lag_frames = 1;
  m.orig_saved_0b15 = 0;
  snes_beam_frame_driver_set_fast_cpu(1);
  // The start values go in before the load, so a missing file is created from them below. The
  // other settings files follow the same order.
  const ZephSettingsRead video = ZephLoadVideoConfig();
  g_config.disable_frame_delay = false;
  if (video == ZephSettingsRead::kRead) {
    // The driver was told 1 before the load. The file may have changed the setting, so it is told
    // again.
    snes_beam_frame_driver_set_fast_cpu(m.eliminate_lag_frames);
    // config.ini's Widescreen wins over the stored mode: off forces 2, on turns a stored 2 into 1,
    // and a stored 0 or 1 is kept.
    if (!g_config.widescreen)
      m.ws_mode = 2;
    else if (m.ws_mode == 2)
      m.ws_mode = 1;
  } else if (video == ZephSettingsRead::kMissing) {
    ZephSaveVideoConfig();
  }
  // 3-6. Per-room pillarbox, CRT, bloom, dialog theme.
  set_default_pillarbox(&m);
  if (ZephLoadMapPillarboxConfig() == ZephSettingsRead::kMissing) ZephSaveMapPillarboxConfig();
  ZephMenuCrtDefaults();
  if (ZephLoadCrtConfig() == ZephSettingsRead::kMissing) ZephSaveCrtConfig();
  ZephMenuBloomDefaults();
  if (ZephLoadBloomConfig() == ZephSettingsRead::kMissing) ZephSaveBloomConfig();
  m.dialog_theme = 0;
  if (ZephLoadDialogConfig() == ZephSettingsRead::kMissing) ZephSaveDialogConfig();
  // 7. Original Mode's window style is applied again on the next gameplay frame.
  g_zeph_frame.orig_prev_in_gameplay = false;
  g_config.enable_gamepad[0] = true;
  if (g_config.input_source[0] == 0) g_config.input_source[0] = 2;
  // 8-9.
  m.fix_silver_sheath = m.fix_atlas_underflow = m.fix_dog_leveling = m.fix_softlocks = 1;
  ZephLoadDebugConfig();
  ZephCustomMusicInit();
  // 10. The environment.
  if (env_set("ZEPH_OPEN_MENU")) {
    m.menu_open = 1;
    m.anim_x = 0.0f;
    int tab = 0, row = 0;
    // The double remainder brings negative numbers into range too: 9 gives tab 1 and -1 gives tab
    // 7.
    if (env_int("ZEPH_INITIAL_TAB_TEST", &tab)) m.active_tab = ((tab % 8) + 8) % 8;
    if (env_int("ZEPH_INITIAL_ROW_TEST", &row) && row >= 0) m.tab_selected_row[m.active_tab] = row;
  }
  if (env_set("ZEPH_EXPORT_ALL_MAPS") || env_set("ZEPH_EXPORT_ALL_MUSIC") || env_set("ZEPH_EXPORT_ALL_SFX"))
    g_config.enable_audio = false;
  if (env_set("ZEPH_DEBUG_OVERLAY")) m.debug_overlay = 1;
  if (env_set("ZEPH_MAP_PICKER")) m.map_picker_open = 1;
  if (env_set("ZEPH_WALK_WALLS")) {
    m.walk_walls = 1;
    // Row 4 of Debug Tools is the Walk Walls line, so the cursor starts on the switch that was
    // set.
    m.debug_row = 4;
  }
  if (env_set("ZEPH_INF_HP")) m.inf_hp = 1;
  if (env_set("ZEPH_INF_STAMINA")) m.inf_stamina = 1;
  if (env_set("ZEPH_ONE_HIT_KO")) m.one_hit_ko = 1;
  if (env_set("ZEPH_EXP_2X")) m.exp_2x = 1;
  if (env_set("ZEPH_HUD_ORIGINAL")) m.hud_mode = 1;
  // 11.
  ZephRegisterGameCodeHooks();
}

void ZephSlideMenuToggle() {
  ZephMenuState& m = g_zeph_menu;
  m.menu_open = !m.menu_open;
  ZephPlayUiSfx(m.menu_open ? 1 : 2);
}

bool ZephSlideMenuIsOpen() { return g_zeph_menu.menu_open || g_zeph_menu.debug_overlay; }

int ZephMenuPaused() {
  const ZephMenuState& m = g_zeph_menu;
  if (m.menu_open || m.debug_overlay || m.jukebox_open || m.key_trade_open || m.warp_open) return 1;
  // The game stays held while the closed panel is still sliding out. With a width of 342 it
  // resumes once anim_x is -341.5 or less; the half pixel absorbs float rounding.
  return m.anim_x > 0.5f - float(ZephMenuPanelWidth()) ? 1 : 0;
}

void ZephMenuPausedTick() {
  PollMenuKeyboardDirect();
  ZephProcessPendingJukeboxSong();
  ZephCustomMusicSyncFrame();
}

int ZephMenuPanelWidth() {
  const int w = ZephHostFrameWidth();
  // A host width below 1 is no usable frame, so 342 stands in for it.
  return w >= 1 ? w : 342;
}

void ZephSetMenuToast(const char* text) {
  // Text beyond 63 characters is cut to fit the buffer. Null gives an empty line, but the timer
  // below still starts.
  std::snprintf(g_zeph_menu.toast, sizeof g_zeph_menu.toast, "%s", text ? text : "");
  g_zeph_menu.toast_timer = 150;
}
