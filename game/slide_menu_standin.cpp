// Stand-in until the slide menu lands: its settings at their start values
// (no settings files are read or written), the game's interpreter hooks
// registered, the toast kept in memory, and no menu to open, draw or pause.
#include <cstdio>
#include <cstring>

#include "execution/interp_bridge.h"
#include "game/custom_music.h"
#include "game/slide_menu.h"
#include "game/zeph_hooks.h"
#include "game/zeph_tools.h"
#include "host/halvard_config.h"
#include "runtime/beam_frame_driver.h"

ZephMenuState g_zeph_menu;

void ZephMenuDefaults(ZephMenuState* s, bool widescreen) {
  std::memset(s, 0, sizeof *s);
  s->ws_mode = widescreen ? 1 : 2;
  s->hud_mode = 0;
  s->pillarbox = 1;
  std::memset(s->map_pillarbox, 1, sizeof s->map_pillarbox);
  static const uint8_t kPillarboxRooms[] = {0, 2, 29, 48, 50, 53, 70, 81, 83};
  for (uint8_t room : kPillarboxRooms) s->map_pillarbox[room] = 0;
  s->enhanced_ring_menu = 1;
  s->eliminate_lag_frames = 1;
  s->bloom_preset = 8;
  s->bloom_intensity = 2;
  s->bloom_threshold = 3;
  s->bloom_radius = 3;
  s->bloom_blend = 1;
  s->fix_silver_sheath = s->fix_atlas_underflow = s->fix_dog_leveling = s->fix_softlocks = 1;
  s->jukebox_keep_song = 1;
  s->anim_x = -256.0f;
}

namespace {
struct StartValues {
  StartValues() { ZephMenuDefaults(&g_zeph_menu, true); }
} s_start_values;
}  // namespace

void ZephSlideMenuInit() {
  ZephMenuDefaults(&g_zeph_menu, g_config.widescreen);
  snes_beam_frame_driver_set_fast_cpu(g_zeph_menu.eliminate_lag_frames);
  ZephRegisterGameCodeHooks();
}

// Without the menu only the Debug Tools windows a test opens hold the game;
// nothing slides, so the panel is either in or out.
int ZephMenuPaused() {
  const ZephMenuState& m = g_zeph_menu;
  return m.menu_open || m.debug_overlay || m.warp_open || m.jukebox_open || m.key_trade_open;
}

void ZephMenuPausedTick() {
  PollMenuKeyboardDirect();
  ZephProcessPendingJukeboxSong();
  ZephCustomMusicSyncFrame();
}

int ZephGetNativeOverlay(GameNativeOverlay*) { return 0; }

void PollMenuKeyboardDirect() {}
int SlideMenuEventFilter(void*, SDL_Event*) { return 1; }

void ZephSaveVideoConfig() {}
void ZephSaveDebugConfig() {}
void ZephSaveDialogConfig() {}

void UploadWindowPrefsPreviewTile(Ppu*, uint16_t, int) {}

void ClampWarpScroll() {
  ZephMenuState& m = g_zeph_menu;
  int count = ZephWarpLocationCount();
  if (count <= 0) {
    m.warp_cursor = m.warp_scroll = 0;
    return;
  }
  if (m.warp_cursor < 0) m.warp_cursor = 0;
  if (m.warp_cursor >= count) m.warp_cursor = count - 1;
  if (m.warp_scroll > m.warp_cursor) m.warp_scroll = m.warp_cursor;
  if (m.warp_scroll < m.warp_cursor - 7) m.warp_scroll = m.warp_cursor - 7;
  if (m.warp_scroll < 0) m.warp_scroll = 0;
}

void ClampJukeboxScroll() {
  ZephMenuState& m = g_zeph_menu;
  int count = ZephJukeboxSongCount();
  if (count <= 0) {
    m.jukebox_cursor = m.jukebox_scroll = 0;
    return;
  }
  if (m.jukebox_cursor < 0) m.jukebox_cursor = 0;
  if (m.jukebox_cursor >= count) m.jukebox_cursor = count - 1;
  if (m.jukebox_scroll > m.jukebox_cursor) m.jukebox_scroll = m.jukebox_cursor;
  if (m.jukebox_scroll < m.jukebox_cursor - 7) m.jukebox_scroll = m.jukebox_cursor - 7;
  if (m.jukebox_scroll < 0) m.jukebox_scroll = 0;
}

void ZephSetMenuToast(const char* text) {
  std::snprintf(g_zeph_menu.toast, sizeof g_zeph_menu.toast, "%s", text ? text : "");
  g_zeph_menu.toast_timer = 150;
}
