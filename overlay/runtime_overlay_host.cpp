/*
 * Joins the host to an in-game settings menu and a flash guard through one table of hooks. start
 * builds whichever of the two the game's descriptor asks for and keeps them in s, which the other
 * hooks and the menu's callbacks share until stop clears it. The menu reads and changes settings
 * through get_value and set_value and runs its commands through activate; these work on g_config
 * and the host's own functions. Frames pass through draw for the menu and guard for the flash
 * guard, as pixel buffers lent by the caller.
 */
#include "overlay/runtime_overlay_host.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/desktop_game.h"
#include "host/halvard_config.h"
#include "host/host_audio_stream.h"
#include "host/host_desktop.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_runtime_overlay.h"
#include "host/renderer.h"
#include "launcher/launcher_settings.h"
#include "overlay/vantra_flash_guard.h"
#include "overlay/vantra_runtime_ui.h"
#include "overlay/vantra_runtime_ui_state.h"

namespace {

constexpr int kSlots = 12;  // saves/save0.sav .. save11.sav

// Either pointer can be null without the other: a game may have the guard but no menu, or the menu
// but no guard. guard_item is kept here, not in start, so the pointer given to the menu as
// extra_items still points at a live item after start returns.
struct Overlay {
  VantraRuntimeUi* ui = nullptr;
  VantraFlashGuard* guard = nullptr;
  const DesktopGameDescriptor* game = nullptr;
  int slot = 1;
  VantraRuntimeUiItem guard_item{};
} s;

// An item without an id matches nothing, so the callbacks fall through to their return 0.
bool is(const VantraRuntimeUiItem* item, const char* id) { return item->id && std::strcmp(item->id, id) == 0; }

// Returns 1 with *out filled, or 0 with *out untouched for an item it does not know. The flash
// guard counts as unknown while there is no guard.
int get_value(void*, const VantraRuntimeUiItem* item, int* out) {
  if (is(item, "display.fullscreen"))
    *out = zovororovu_get_fullscreen();
  else if (is(item, "display.window_scale"))
    *out = zovororovu_get_window_scale();
  else if (is(item, "graphics.linear_filter"))
    *out = g_config.linear_filtering ? 1 : 0;
  else if (is(item, "audio.enabled"))
    *out = g_config.enable_audio ? 1 : 0;
  else if (is(item, "audio.volume"))
    *out = g_config.volume;
  else if (is(item, "system.state_slot"))
    *out = s.slot;
  else if (is(item, "display.flash_guard") && s.guard)
    *out = vantra_flash_guard_get_limit(s.guard);
  else
    return 0;
  return 1;
}

// The config.ini key each setting of the menu is saved to.
struct SavedKey {
  const char* id;
  const char* section;
  const char* key;
};
// Settings without a row here, such as the state slot and the flash guard, are not looked up in
// the config files, so set_elsewhere gives "" for them and set_value goes on.
constexpr SavedKey kSavedKeys[] = {{"display.fullscreen", "Graphics", "Fullscreen"},
                                   {"display.window_scale", "Graphics", "WindowScale"},
                                   {"graphics.linear_filter", "Graphics", "LinearFiltering"},
                                   {"audio.enabled", "Sound", "EnableAudio"},
                                   {"audio.volume", "Sound", "Volume"}};

// The file other than config.ini (config.local.ini, an included file) that
// sets the item's key, as the launcher finds it: a change saved to
// config.ini would not be the one the next start uses.
std::string set_elsewhere(const VantraRuntimeUiItem* item) {
  for (const SavedKey& k : kSavedKeys) {
    if (!is(item, k.id)) continue;
    VantraLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.config_path = HostActiveConfigPath() ? HostActiveConfigPath() : "Configs/config.ini";
    gi.local_config_path = "Configs/config.local.ini";
    // Loaded anew for each change instead of kept from an earlier one, so the answer follows what
    // the files hold now.
    launcher_settings_load(nullptr, &gi);
    const char* file = launcher_settings_set_elsewhere(k.section, k.key);
    return file ? file : "";
  }
  return "";
}

// Returns 1 when the setting took the value and 0 when it was refused or ended elsewhere. The
// check for another file comes before the first change, so a refused setting stays as it was.
int set_value(void*, const VantraRuntimeUiItem* item, int value) {
  const std::string elsewhere = set_elsewhere(item);
  if (!elsewhere.empty()) {
    // Refused as the launcher refuses it; the status line holds 47
    // characters, so a long path is named by its file name.
    std::string text = launcher_settings_elsewhere_text(elsewhere.c_str());
    const size_t slash = elsewhere.rfind('/');
    // For example, "Configs/config.local.ini" is then named as "config.local.ini".
    if (text.size() > 47 && slash != std::string::npos)
      text = launcher_settings_elsewhere_text(elsewhere.c_str() + slash + 1);
    vantra_runtime_ui_set_status(s.ui, text.c_str());
    return 0;
  }
  if (is(item, "display.fullscreen")) {
    zovororovu_set_fullscreen(value);
  } else if (is(item, "display.window_scale")) {
    // The host answers with a scale of its own; one that differs from the value asked for is
    // reported as a failure.
    return zovororovu_set_window_scale(value) == value;
  } else if (is(item, "graphics.linear_filter")) {
    g_config.linear_filtering = value != 0;
    g_config_dirty = true;
  } else if (is(item, "audio.enabled")) {
    g_config.enable_audio = value != 0;
    zovororovu_apply_audio_settings(0);
  } else if (is(item, "audio.volume")) {
    // The volume keys' own command, 5 a press.
    for (int i = 0; i < 20 && g_config.volume != value; ++i) {
      const int before = g_config.volume;
      HandleCommand(value > before ? kCmdVolumeUp : kCmdVolumeDown, true);
      // A press that moved nothing means the volume can go no further that way, so more presses
      // would not help.
      if (g_config.volume == before) break;
    }
    return g_config.volume == value;
  } else if (is(item, "system.state_slot")) {
    // Slots count from 1 in the menu. This check keeps s.slot - 1 within 0 to 11 for activate.
    if (value < 1 || value > kSlots) return 0;
    s.slot = value;
  } else if (is(item, "display.flash_guard") && s.guard) {
    vantra_flash_guard_set_limit(s.guard, value);
  } else {
    return 0;
  }
  return 1;
}

int activate(void*, const VantraRuntimeUiItem* item) {
  if (is(item, "system.resume")) {
    vantra_runtime_ui_close(s.ui);
  } else if (is(item, "system.save_state")) {
    // Menu slot 1 is save0.sav and slot 12 is save11.sav. The host's own result goes back to the
    // menu, so a failed save is not reported as done.
    return HostSaveStateSlot(s.slot - 1);
  } else if (is(item, "system.load_state")) {
    return HostLoadStateSlot(s.slot - 1);
  } else if (is(item, "system.reset")) {
    HandleCommand(kCmdReset, true);
  } else if (is(item, "system.return_to_launcher")) {
    HandleCommand(kCmdOpenLauncher, true);
    vantra_runtime_ui_close(s.ui);
  } else if (is(item, "system.quit")) {
    zovororovu_request_exit();
  } else {
    return 0;
  }
  return 1;
}

void start(const DesktopGameDescriptor* game) {
  s.game = game;
  // Made before the menu and apart from it: a game that offers no menu still gets its guard, and
  // the menu's extra item below depends on s.guard being set. A limit of 0 or less makes no guard.
  if (game && game->flash_guard_limit > 0) {
    s.guard = vantra_flash_guard_create();
    vantra_flash_guard_set_limit(s.guard, game->flash_guard_limit);
  }
  if (!game || !game->offer_runtime_overlay) return;
  VantraRuntimeUiStandardDesc d{};
  d.base.title = "Settings";
  d.base.subtitle = game->display_name;
  d.base.get_value = get_value;
  d.base.set_value = set_value;
  d.base.activate = activate;
  d.items_mask = kVantraUiFullscreen | kVantraUiWindowScale | kVantraUiLinearFilter | kVantraUiAudio |
                 kVantraUiVolume | kVantraUiResume | kVantraUiStateSlot | kVantraUiSaveState | kVantraUiLoadState |
                 kVantraUiReset | kVantraUiQuit;
  if (game->offer_ingame_launcher) d.items_mask |= kVantraUiReturnToLauncher;
  d.window_scale_max = HostWindowScaleLimit();
  d.state_slot_count = kSlots;
  if (s.guard) {
    VantraRuntimeUiItem& g = s.guard_item;
    g.id = "display.flash_guard";
    g.section = "Display/Advanced";
    g.label = "Flash guard";
    g.description = "Soften full-screen flashes; 0 is off.";
    g.kind = kVantraRuntimeUiRange;
    // The guard's own range: a limit the game or the player set above the
    // usual steps stays as it is until the player moves it.
    g.min = 0;
    g.max = 255;
    g.step = 4;
    d.extra_items = &g;
    d.extra_item_count = 1;
  }
  s.ui = vantra_runtime_ui_create_standard(&d);
}

// The figures are read before the guard is destroyed. Resetting s afterwards drops both dead
// pointers and puts the slot back to 1, so offered answers false until another start.
void stop() {
  if (s.guard) {
    VantraFlashGuardStats st;
    vantra_flash_guard_get_stats(s.guard, &st);
    std::printf("[flash guard] frames=%llu blended=%llu reversals=%llu max_change=%d hold=%d\n",
                (unsigned long long)st.frames, (unsigned long long)st.blended_frames,
                (unsigned long long)st.reversals, st.max_change, st.hold_active);
    std::fflush(stdout);
  }
  vantra_runtime_ui_destroy(s.ui);
  vantra_flash_guard_destroy(s.guard);
  s = Overlay();
}

bool offered() { return s.ui != nullptr; }
bool is_open() { return vantra_runtime_ui_is_open(s.ui) != 0; }
void open() { vantra_runtime_ui_open(s.ui); }
void input(int action, bool repeat) { vantra_runtime_ui_handle_input(s.ui, action, 1, repeat ? 1 : 0); }

void draw(uint32_t* pixels, int width, int height, int stride) {
  vantra_runtime_ui_render_argb8888(s.ui, pixels, width, height, stride);
}

// Writes the menu's state as JSON, whole or not at all: on false, out is left as it was. The text
// must be shorter than capacity to leave room for the closing zero, so 99 characters need a
// capacity of 100.
bool describe(char* out, uint64_t capacity) {
  std::string json;
  if (!out || !capacity || !vantra_runtime_ui_state_json(s.ui, &json) || json.size() >= capacity) return false;
  std::memcpy(out, json.c_str(), json.size() + 1);
  return true;
}

void guard(uint32_t* pixels, int width, int height, int stride) {
  // The stride is checked before the cast, since a negative one would turn into a huge unsigned
  // value.
  if (s.guard && stride > 0) vantra_flash_guard_apply(s.guard, pixels, width, height, uint64_t(stride));
}

void guard_reset() { vantra_flash_guard_reset(s.guard); }

}  // namespace

void RuntimeOverlayConnectHost() {
  // Static, because the host is given the table's address and this function returns at once. The
  // entries go by position, and several share a signature (stop, open and guard_reset; offered and
  // is_open), so swapping two of those would still compile.
  static const HostRuntimeOverlayHooks kHooks = {start, stop, offered, is_open, open, input,
                                                 draw,  describe, guard, guard_reset};
  HostSetRuntimeOverlayHooks(&kHooks);
}
