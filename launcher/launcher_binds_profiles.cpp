// PlayStation and Nintendo 64 controller profiles through the launcher: the
// players' controllers are named and matched to connected pads by GUID, and
// each controller keeps its name, dead zone and mapping in that system's pad
// store (input.ini beside the keybinds file).
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/pad_binds.h"
#include "launcher/system_binds.h"

namespace {

bool profile_is(const LauncherModel* m, const char* id) {
  return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// "Gamepad" counts as a placeholder just like an empty name, so callers go on to look for a stored
// name or build one from the GUID.
bool no_name(const char* name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0; }

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

int clamp_dz(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// The path may be used only when ok is true; callers test ok before each store call.
struct StorePath {
  char path[1024];
  bool ok;
};

StorePath store_path(const LauncherModel* m) {
  StorePath s{};
  s.ok = launcher_binds_pad_store_path(m, s.path, sizeof s.path);
  return s;
}

// Looks at all eight slots, hidden ones included, but only those whose Source is 2, so a GUID left
// in a slot with another source does not reserve the pad.
bool used_by_other(const LauncherModel* m, int self, const char* guid) {
  for (int j = 0; j < 8; ++j)
    if (j != self && m->settings.Source[j] == 2 && std::strcmp(m->settings.Guid[j], guid) == 0) return true;
  return false;
}

// Source 2 alone is not enough: a slot can be set to a gamepad before a GUID has been assigned,
// and the store is keyed by GUID.
bool gamepad_player(const LauncherModel* m, int p) { return m->settings.Source[p] == 2 && m->settings.Guid[p][0]; }

// Several slots can hold the same GUID, so the loop does not stop at the first match. The refresh
// runs once, after all of them have changed.
void switch_to_keyboard(LauncherModel* m, const char* guid) {
  for (int j = 0; j < 8; ++j)
    if (m->settings.Source[j] == 2 && std::strcmp(m->settings.Guid[j], guid) == 0)
      launcher_model_set_source(m, j, 1, 0, nullptr, nullptr);
  launcher_binds_refresh(m);
}

}  // namespace

// Builds a label that tells unnamed pads apart by the end of their GUID. "0123456789abcdef" gives
// "Controller …89abcdef", while a GUID of seven characters or fewer is shown whole and a null or
// empty one leaves just "Controller".
void psx_fallback_pad_label(const char* guid, char* out, size_t capacity) {
  const size_t len = guid ? std::strlen(guid) : 0;
  if (len > 7)
    std::snprintf(out, capacity, "Controller \xE2\x80\xA6%s", guid + len - 8);
  else if (len > 0)
    std::snprintf(out, capacity, "Controller %s", guid);
  else
    std::snprintf(out, capacity, "Controller");
}

// Fills in only names that are still placeholders, from the store first and then from the GUID.
// Without a usable store each such player still gets the GUID label.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!profile_is(m, "psx")) return;
  const StorePath s = store_path(m);
  for (int p = 0; p < 8; ++p) {
    if (!gamepad_player(m, p) || !no_name(m->pad_device_name[p])) continue;
    char name[64] = "";
    if (s.ok) vui_psx_pad_binds_name(s.path, m->settings.Guid[p], name, sizeof name);
    if (no_name(name)) psx_fallback_pad_label(m->settings.Guid[p], name, sizeof name);
    copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
  }
}

// Works in two steps for each visible gamepad player: a slot without a GUID is first given a pad,
// then the slot's GUID is matched against the connected pads to set its device id and name. No
// connected pads is a valid input and leads to the stored controllers instead.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int count) {
  if (!profile_is(m, "psx")) return;
  const StorePath s = store_path(m);
  const bool given = pads && count > 0;
  const int visible = launcher_model_visible_player_count(m);
  for (int i = 0; i < visible && i < 8; ++i) {
    if (m->settings.Source[i] != 2) continue;
    if (!m->settings.Guid[i][0]) {
      if (given) {
        // Takes the first pad with a GUID that no other slot holds. With pads A and B and slot 0
        // on A, slot 1 gets B; a third slot finds both taken and falls back to the first pad,
        // sharing A.
        int pick = -1;
        for (int k = 0; k < count && pick < 0; ++k)
          if (pads[k].guid[0] && !used_by_other(m, i, pads[k].guid)) pick = k;
        if (pick < 0) pick = 0;
        launcher_model_set_source(m, i, 2, int(pads[pick].id), pads[pick].name, pads[pick].guid);
      } else if (s.ok) {
        // With nothing connected, the slot takes the first remembered controller no other slot
        // uses. Its device id is 0 because there is no live pad behind it.
        const int known = vui_psx_pad_binds_known_count(s.path);
        for (int k = 0; k < known; ++k) {
          char guid[40] = "", name[64] = "";
          if (!vui_psx_pad_binds_known_at(s.path, k, guid, sizeof guid, name, sizeof name)) break;
          if (!guid[0] || used_by_other(m, i, guid)) continue;
          if (no_name(name)) psx_fallback_pad_label(guid, name, sizeof name);
          launcher_model_set_source(m, i, 2, 0, name, guid);
          break;
        }
      }
      if (!m->settings.Guid[i][0]) continue;
    }
    // Pads are matched by GUID, not by device id, so the id is renewed here on each call. If two
    // pads report the same GUID, the first in the list is used.
    const LauncherPad* pad = nullptr;
    for (int k = 0; given && k < count && !pad; ++k)
      if (std::strcmp(pads[k].guid, m->settings.Guid[i]) == 0) pad = &pads[k];
    if (pad) {
      m->pad_device_id[i] = int(pad->id);
      // A name the player chose wins over the one the device reports. If the stored custom name
      // comes back empty, the name already shown is kept.
      if (s.ok && vui_psx_pad_binds_name_is_custom(s.path, m->settings.Guid[i])) {
        char name[64] = "";
        vui_psx_pad_binds_name(s.path, m->settings.Guid[i], name, sizeof name);
        if (name[0]) copy_text(m->pad_device_name[i], sizeof m->pad_device_name[i], name);
      } else if (!no_name(pad->name)) {
        // The comparison must come before the copy, which would make both names equal. It keeps
        // the store from being written on each sync when the name is the same.
        const bool changed = std::strncmp(m->pad_device_name[i], pad->name, 63) != 0;
        copy_text(m->pad_device_name[i], sizeof m->pad_device_name[i], pad->name);
        if (changed && s.ok) vui_psx_pad_binds_remember(s.path, m->settings.Guid[i], m->pad_device_name[i], -1);
      }
    } else {
      // A disconnected pad keeps its slot and GUID, so it is matched again when it returns. Its
      // name comes from the store, else stays as shown, else is made from the GUID.
      m->pad_device_id[i] = 0;
      char name[64] = "";
      if (s.ok) vui_psx_pad_binds_name(s.path, m->settings.Guid[i], name, sizeof name);
      if (!no_name(name))
        copy_text(m->pad_device_name[i], sizeof m->pad_device_name[i], name);
      else if (no_name(m->pad_device_name[i]))
        psx_fallback_pad_label(m->settings.Guid[i], m->pad_device_name[i], sizeof m->pad_device_name[i]);
    }
  }
}

// Unlike the sync, this covers all eight slots, hidden ones too, and writes a profile for each
// gamepad player that has a GUID, so the store holds the current names and dead zones.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int count) {
  if (!profile_is(m, "psx")) return;
  const StorePath s = store_path(m);
  const bool given = pads && count > 0;
  for (int i = 0; i < 8; ++i) {
    if (m->settings.Source[i] != 2) continue;
    if (!m->settings.Guid[i][0] && given) {
      int pick = 0;
      // Slot 0 takes the first pad outright. A later slot takes the first pad that no earlier
      // gamepad slot holds: with A and B connected and three empty slots, they get A, B and then A
      // again.
      if (i > 0) {
        pick = -1;
        for (int k = 0; k < count && pick < 0; ++k) {
          bool earlier = false;
          for (int j = 0; j < i && !earlier; ++j)
            earlier = m->settings.Source[j] == 2 && std::strcmp(m->settings.Guid[j], pads[k].guid) == 0;
          if (!earlier) pick = k;
        }
        if (pick < 0) pick = 0;
      }
      launcher_model_set_source(m, i, 2, int(pads[pick].id), pads[pick].name, pads[pick].guid);
    }
    const char* guid = m->settings.Guid[i];
    if (!guid[0] || !s.ok) continue;
    const bool custom = vui_psx_pad_binds_name_is_custom(s.path, guid);
    char name[64] = "";
    if (custom) {
      vui_psx_pad_binds_name(s.path, guid, name, sizeof name);
      if (!name[0]) psx_fallback_pad_label(guid, name, sizeof name);
    } else {
      if (!no_name(m->pad_device_name[i]))
        copy_text(name, sizeof name, m->pad_device_name[i]);
      else
        psx_fallback_pad_label(guid, name, sizeof name);
      // The name of a connected pad replaces the one chosen above, and the model's name and device
      // id are updated with it. Custom names never reach this loop.
      for (int k = 0; given && k < count; ++k)
        if (std::strcmp(pads[k].guid, guid) == 0 && pads[k].name[0]) {
          copy_text(name, sizeof name, pads[k].name);
          copy_text(m->pad_device_name[i], sizeof m->pad_device_name[i], name);
          m->pad_device_id[i] = int(pads[k].id);
          break;
        }
    }
    // The custom flag is passed back as it was read, so this save does not turn a player's own
    // name into a device name or the reverse. The dead zone is held to 0 to 100: 130 is stored as
    // 100 and -5 as 0.
    vui_psx_pad_binds_save_profile(s.path, guid, name, custom ? 1 : 0, clamp_dz(m->settings.Deadzone[i]));
  }
}

// The player is counted from 0 here and clamped to 0 to 7, while the save, rename and delete
// functions count from 1 and reject numbers out of range. Hence the p + 1 for the reload.
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player) {
  if (!profile_is(m, "psx")) return;
  const int p = player < 0 ? 0 : player > 7 ? 7 : player;
  if (!gamepad_player(m, p)) return;
  const StorePath s = store_path(m);
  if (!s.ok) return;
  char name[64] = "";
  vui_psx_pad_binds_name(s.path, m->settings.Guid[p], name, sizeof name);
  if (!no_name(name)) copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
  m->settings.Deadzone[p] = vui_psx_pad_binds_deadzone(s.path, m->settings.Guid[p]);
  launcher_binds_reload_player(m, p + 1);
}

// Stores the name and dead zone under the pad's GUID, then reloads the player. The name written is
// also copied to the model, so a GUID label made here shows at once.
void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
  if (!profile_is(m, "psx") || player < 1 || player > 8) return;
  const int p = player - 1;
  const StorePath s = store_path(m);
  if (!gamepad_player(m, p) || !s.ok) return;
  char name[64];
  if (!no_name(m->pad_device_name[p]))
    copy_text(name, sizeof name, m->pad_device_name[p]);
  else
    psx_fallback_pad_label(m->settings.Guid[p], name, sizeof name);
  const bool custom = vui_psx_pad_binds_name_is_custom(s.path, m->settings.Guid[p]);
  vui_psx_pad_binds_save_profile(s.path, m->settings.Guid[p], name, custom ? 1 : 0, clamp_dz(m->settings.Deadzone[p]));
  copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
  launcher_binds_reload_player(m, player);
}

// Needs a GUID but not Source 2, so a slot that is not set to a gamepad can still have its
// remembered controller renamed.
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
  if (!profile_is(m, "psx") || player < 1 || player > 8 || !name || !name[0]) return;
  const int p = player - 1;
  const StorePath s = store_path(m);
  if (!m->settings.Guid[p][0] || !s.ok) return;
  vui_psx_pad_binds_rename(s.path, m->settings.Guid[p], name);
  copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
  if (!profile_is(m, "psx") || player < 1 || player > 8) return;
  const StorePath s = store_path(m);
  if (!m->settings.Guid[player - 1][0] || !s.ok) return;
  // A copy is needed because switch_to_keyboard compares this GUID with each slot while changing
  // those slots; a pointer into the settings would refer to the very data being changed.
  char guid[40];
  copy_text(guid, sizeof guid, m->settings.Guid[player - 1]);
  vui_psx_pad_binds_delete(s.path, guid);
  switch_to_keyboard(m, guid);
}

// The save takes only the keybinds path; the player number serves the range check and the reload.
void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
  if (!profile_is(m, "psx") || player < 1 || player > 8) return;
  vui_psx_binds_save(launcher_binds_keybinds_path(m));
  launcher_binds_reload_player(m, player);
}

// Returns 0 both for an empty store and when no store path is available.
int launcher_binds_psx_known_count(const LauncherModel* m) {
  const StorePath s = store_path(m);
  return s.ok ? vui_psx_pad_binds_known_count(s.path) : 0;
}

int launcher_binds_psx_known_at(const LauncherModel* m, int index, char* guid, size_t guid_room, char* name,
                                size_t name_room) {
  const StorePath s = store_path(m);
  return s.ok ? vui_psx_pad_binds_known_at(s.path, index, guid, guid_room, name, name_room) : 0;
}

int launcher_binds_psx_name_is_custom(const LauncherModel* m, const char* guid) {
  const StorePath s = store_path(m);
  if (!guid || !guid[0] || !s.ok) return 0;
  return vui_psx_pad_binds_name_is_custom(s.path, guid) ? 1 : 0;
}

// Follows the PlayStation save with the other system's store calls, and shares its GUID label, but
// ends by refreshing all binds instead of reloading one player.
void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  if (!profile_is(m, "n64") || player < 1 || player > 8) return;
  const int p = player - 1;
  const StorePath s = store_path(m);
  if (!gamepad_player(m, p) || !s.ok) return;
  char name[64];
  if (!no_name(m->pad_device_name[p]))
    copy_text(name, sizeof name, m->pad_device_name[p]);
  else
    psx_fallback_pad_label(m->settings.Guid[p], name, sizeof name);
  const bool custom = vui_n64_pad_binds_name_is_custom(s.path, m->settings.Guid[p]);
  vui_n64_pad_binds_save_profile(s.path, m->settings.Guid[p], name, custom ? 1 : 0, clamp_dz(m->settings.Deadzone[p]));
  copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
  launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  if (!profile_is(m, "n64") || player < 1 || player > 8 || !name || !name[0]) return;
  const int p = player - 1;
  const StorePath s = store_path(m);
  if (!m->settings.Guid[p][0] || !s.ok) return;
  vui_n64_pad_binds_rename(s.path, m->settings.Guid[p], name);
  copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  if (!profile_is(m, "n64") || player < 1 || player > 8) return;
  const StorePath s = store_path(m);
  if (!m->settings.Guid[player - 1][0] || !s.ok) return;
  char guid[40];
  copy_text(guid, sizeof guid, m->settings.Guid[player - 1]);
  // The stored profile goes first, so the refresh at the end of switch_to_keyboard runs after the
  // deletion.
  vui_n64_pad_binds_delete(s.path, guid);
  switch_to_keyboard(m, guid);
}

// The player only selects the device and is not passed on. Kind 1 always goes to device 0; another
// kind goes to device 1 if that player's Source is 2, else to device 0.
void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int kind, int value) {
  if (!profile_is(m, "n64") || player < 1 || player > 8) return;
  const int device = kind == 1 ? 0 : (m->settings.Source[player - 1] == 2 ? 1 : 0);
  vui_n64_binds_set(launcher_binds_keybinds_path(m), device, input, slot, kind, value);
  launcher_binds_refresh(m);
}
