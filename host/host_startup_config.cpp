/*
 * Settles the start-up settings in a fixed order. The game descriptor first switches the key-map
 * defaults, then the config files are parsed, and then the steps that read parsed values run: key
 * migrations, pad gestures and coverage capture. The text that a first start writes to disk also
 * serves as the parser's input when no file path is given, so both cases begin from the same
 * settings.
 */
#include "host/host_startup_config.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "host/halvard_config.h"
#include "host/host_neighbours.h"
#include "host/host_report.h"
#include "common/util.h"
#include "host/pad_gesture.h"

// The state-menu variant is spliced together: the default text up to the SaveStateMenu line, three
// replacement lines, then all that follows the next Load line. What stands between those two lines
// in the default text is dropped. The result is a static buffer, written again on each such call;
// the caller must not free it.
const char* host_builtin_config_text(int state_menu_keys) {
  if (!state_menu_keys) return kDefaultConfigIniContent;
  // The state menu takes F7 and rewind F8, so slots 7 and 8 move to F11/F12.
  static char text[2112];
  const char* base = kDefaultConfigIniContent;
  const char* from = strstr(base, "\nSaveStateMenu");
  // Searched from SaveStateMenu on, so a Load line before it is not matched; the newline in the
  // pattern ties the match to the start of a line.
  const char* load = from ? strstr(from, "\nLoad ") : nullptr;
  const char* end = load ? strchr(load + 1, '\n') : nullptr;
  // With a marker or the line's end not found there is nowhere to splice, and the default text is
  // returned unchanged.
  if (!end) return base;
  // The + 1 keeps the newline before SaveStateMenu: with it at offset 100, 101 bytes are copied
  // and the replacement starts on its own line.
  snprintf(text, sizeof text, "%.*s%s%s", (int)(from + 1 - base), base,
           "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n", end + 1);
  return text;
}

const char* host_first_start_config_text(const DesktopGameDescriptor* game) {
  if (game->default_config_ini && *game->default_config_ini) return game->default_config_ini;
  return host_builtin_config_text(game->state_menu_keys);
}

namespace {

void dump_key_map() {
  struct Probe {
    const char* name;
    int command;
  };
  static const Probe kProbes[] = {{"VolumeUp", 75},   {"VolumeDown", 76}, {"SaveStateMenu", 77},
                                  {"Rewind", 78},     {"Screenshot", 79}, {"DisplayPerf", 72},
                                  {"Pause", 67},      {"Reset", 66},      {"OpenLauncher", 80},
                                  {"RuntimeSettings", 162}};
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_f, SDLK_p,
                                      SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,  SDLK_F8,  SDLK_r, SDLK_l, SDLK_o};
  struct Mod {
    uint32_t mask;
    const char* prefix;
  };
  // Each mask holds both the left and the right key's bit.
  static const Mod kMods[] = {{0, ""}, {0x0003, "Shift+"}, {0x00C0, "Ctrl+"}};
  for (const Probe& probe : kProbes) {
    // A later match overwrites an earlier one, so a command with several bindings shows the last
    // one probed.
    char found[64] = "(unbound among the probed keys)";
    for (SDL_Keycode key : kKeys)
      for (const Mod& mod : kMods)
        if (FindCmdForSdlKey(key, mod.mask) == probe.command)
          snprintf(found, sizeof found, "%s%s", mod.prefix, SDL_GetKeyName(key));
    fprintf(stderr, "[keymap] %s = %s\n", probe.name, found);
  }
}

}  // namespace

void host_startup_read_config(const DesktopGameDescriptor* game, const HostArgs* args, const char* active_path) {
  if (game->state_menu_keys) ConfigUseStateMenuDefaults();
  if (game->slot_hotkeys) ConfigEnableSlotStateHotkeys();
  if (game->offer_ingame_launcher) ConfigUseInGameLauncherDefaults();
  if (game->offer_runtime_overlay) ConfigUseRuntimeSettingsDefaults();
  // Held to 2 through 8 seats: 0 becomes 2, 12 becomes 8.
  ConfigSetPadSeats(game->pad_seats < 2 ? 2 : (game->pad_seats > 8 ? 8 : game->pad_seats));

  ParseConfigFile(active_path, active_path ? nullptr : host_first_start_config_text(game));
  if (IsRegularFile("Configs/config.local.ini")) ParseConfigFile("Configs/config.local.ini");
  // Comes after both files are parsed, unlike the switches above.
  if (game->offer_rewind) ConfigEnableRewindKeys();
  if (game->after_config) game->after_config();

  if (HostGetenv("KEYMAP_DUMP")) dump_key_map();

  if (ConfigKeyMapMigrated()) {
    host_report_breadcrumb(
        "config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(active_path);
  }
  if (ConfigDeadzoneMigrated()) {
    host_report_breadcrumb(
        "config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
        3277);
    WriteConfigFile(active_path);
  }
  host_report_breadcrumb("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
                         g_config.output_method, g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
                         g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);

  // Gestures are set up only now because they take their text from the parsed g_config.
  PadGestureConfigure(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (game->offer_ingame_launcher)
    PadGestureConfigure(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");

  // The command-line flag can only turn the mod on; without it the config value stands.
  tier2_capture_configure(args->expose_coverage_mod ? 1 : g_config.expose_coverage_mod, g_config.coverage_capture,
                          args->coverage_capture);
}
