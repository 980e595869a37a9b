// Binding load, routing and label tables. Under this program only the SNES
// family of profiles (and GBA's row order over the same store) is backed by
// a store; the other systems' stores come with their own modules.
#include "launcher/launcher_binds.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/keybinds.h"
#include "launcher/launcher_model.h"

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

namespace {

// Launcher rows Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// GBA rows Up, Down, Left, Right, A, B, L, R, Start, Select.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

enum class Family { Snes, KeyboardOnly, Gba, Other };

const char* profile_id(const LauncherModel* m) {
  return (m && m->profile && m->profile->id) ? m->profile->id : "snes";
}

Family family(const LauncherModel* m) {
  const char* id = profile_id(m);
  if (std::strcmp(id, "snes") == 0) return Family::Snes;
  if (std::strcmp(id, "gba") == 0) return Family::Gba;
  if (std::strcmp(id, "nds") == 0 || std::strcmp(id, "vb") == 0 || std::strcmp(id, "smsgg") == 0)
    return Family::KeyboardOnly;
  return Family::Other;
}

void copy_label(char* dst, const char* src) { std::snprintf(dst, 32, "%s", src); }

void reload_player_display(LauncherModel* m, int player) {
  if (player < 1 || player > 8) return;
  const int p = player - 1;
  char label[32];
  switch (family(m)) {
    case Family::Snes:
    case Family::KeyboardOnly: {
      for (int r = 0; r < 12; ++r) {
        launcher_binds_key_label(vantraui_keybinds_get_button(player, kKbIndexSnes[r]), label, sizeof label);
        copy_label(m->key_labels[p][r], label);
      }
      if (family(m) == Family::Snes) {
        char tokens[kSnesPadTokens][kSnesPadTokenSize];
        snes_gamepad_read_config_order(p, tokens);
        for (int r = 0; r < 12; ++r) {
          snes_gamepad_label(tokens[kSnesUiToGamepadConfig[r]], label, sizeof label);
          copy_label(m->pad_labels[p][r], label);
        }
      }
      break;
    }
    case Family::Gba:
      for (int r = 0; r < 10; ++r) {
        launcher_binds_key_label(vantraui_keybinds_get_button(player, kGbaKbIndex[r]), label, sizeof label);
        copy_label(m->key_labels[p][r], label);
      }
      break;
    case Family::Other:
      break;
  }
}

}  // namespace

const char* launcher_binds_config_path() {
  return (g_launcher_config_path && *g_launcher_config_path) ? g_launcher_config_path : "Configs/config.ini";
}

void launcher_binds_key_label(int code, char* out, size_t size) {
  const char* text = "(unbound)";
  if (code >= 513 && code <= 517) {
    text = kMouseNames[code - 513];
  } else if (code > 0 && code < SDL_NUM_SCANCODES) {
    const char* n = SDL_GetScancodeName(SDL_Scancode(code));
    if (n && *n) text = n;
  }
  std::snprintf(out, size < 32 ? size : 32, "%s", text);
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  if (!m) return;
  if (family(m) != Family::Other) vantraui_keybinds_init(nullptr);
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  if (!m) return;
  for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
}

void launcher_binds_refresh_camera(LauncherModel*) {}

void launcher_binds_set_button(LauncherModel* m, int player, int row, int code) {
  if (!m || player < 1 || player > 8) return;
  switch (family(m)) {
    case Family::Snes:
    case Family::KeyboardOnly:
      if (row < 0 || row > 11) return;
      vantraui_keybinds_set_button(player, kKbIndexSnes[row], code);
      vantraui_keybinds_save();
      launcher_binds_key_label(vantraui_keybinds_get_button(player, kKbIndexSnes[row]),
                               m->key_labels[player - 1][row], 32);
      break;
    case Family::Gba:
      if (row < 0 || row > 9) return;
      vantraui_keybinds_set_button(player, kGbaKbIndex[row], code);
      vantraui_keybinds_save();
      launcher_binds_key_label(vantraui_keybinds_get_button(player, kGbaKbIndex[row]),
                               m->key_labels[player - 1][row], 32);
      break;
    case Family::Other:
      break;
  }
}

void launcher_binds_set_button_slot(LauncherModel*, int, int, int, int) {}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int number,
                                   int direction) {
  if (!m || player < 1 || player > 8 || row < 0 || row >= 12 || family(m) != Family::Snes) return;
  static const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",
                                                "L3", "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft",
                                                "DpadRight"};
  const char* token = nullptr;
  if (kind == 0) {
    token = "";
  } else if (kind == 1) {
    if (number < 0 || number > 14) return;
    token = kButtonTokens[number];
  } else if (kind == 2) {
    if (direction < 0) return;
    if (number == 4) token = "L2";
    else if (number == 5) token = "R2";
    else return;
  } else {
    return;
  }
  const int p = player - 1;
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  snes_gamepad_read_config_order(p, tokens);
  std::snprintf(tokens[kSnesUiToGamepadConfig[row]], kSnesPadTokenSize, "%s", token);
  snes_gamepad_write_config_order(p, tokens);
  snes_gamepad_label(token, m->pad_labels[p][row], 32);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!m || player < 1 || player > 8) return;
  Family f = family(m);
  if (f == Family::Other) return;
  vantraui_keybinds_reset_player(player);
  vantraui_keybinds_save();
  if (f == Family::Snes) snes_gamepad_reset_player(player - 1);
  reload_player_display(m, player);
}

void launcher_binds_set_camera(LauncherModel*, int, int) {}
void launcher_binds_reset_camera(LauncherModel*) {}
void launcher_binds_set_zapper(int, int) {}
