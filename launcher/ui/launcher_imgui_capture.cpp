// Binding capture from SDL events (the frame loop hands every event here
// before the UI sees it) and from the frame loop's pad poll.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"

namespace vui {

namespace {

// Turns the next key, mouse or pad input into a binding while the model has a capture open.
// try_capture sees the events first: it returns false when nothing is being captured, so the UI
// gets the event, and true when the event is used up, even if it bound nothing. pad_capture is the
// polled path and finds newly pressed buttons by comparing masks between calls. Row captures from
// both paths end in finish, which either moves a map-all run to the next row or closes the
// capture. map_all_wait_release is shared by both and holds back input until the pad is at rest.
constexpr int kAxisThreshold = 20000;
// SDL's game controller number for Back, the button that starts a chord in pad_assist_side.
constexpr int kBackButton = 4;

bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Holds the index to the eight player entries: -1 gives 0 and 9 gives 7. The launcher_binds calls
// count players from 1, so callers add 1.
int player_index(const LauncherModel* m) { return m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player; }

// The constant true lets callers return this directly as "event used up".
bool finish(LauncherModel* m) {
  if (m->map_all)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
  return true;
}

bool pad_connected(uint32_t id) {
  for (int i = 0; i < g_pad_count; ++i)
    if (g_pads[i].id == id) return true;
  return false;
}

// The player's pad: its assigned id, else the first connected pad of its GUID.
uint32_t players_pad(const LauncherModel* m) {
  // An assigned id is returned without asking whether that pad is connected. The GUID search runs
  // only when no id is set.
  const int p = player_index(m);
  if (m->pad_device_id[p] != 0) return uint32_t(m->pad_device_id[p]);
  if (m->settings.Source[p] == 2 && m->settings.Guid[p][0])
    for (int i = 0; i < g_pad_count; ++i)
      if (std::strcmp(g_pads[i].guid, m->settings.Guid[p]) == 0) return g_pads[i].id;
  return 0;
}

// Keyboard (and, with two key slots, mouse) side of a row or assist capture.
bool keyboard_side(LauncherModel* m, const SDL_Event& e, bool host_arrays, bool two_slots) {
  const int player = player_index(m) + 1;
  const int row = m->capture_index;
  if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    // Mouse buttons need a profile with two key slots. The release is swallowed too, so the click
    // that made a binding does not reach the UI afterwards.
    if (!two_slots || e.type == SDL_MOUSEBUTTONUP || m->assist_capture) return true;
    if (e.button.button < 1 || e.button.button > 5) return true;
    // Mouse buttons share one number range with keys: SDL scancodes lie below 512, so left button
    // 1 is stored as 513 without clashing.
    launcher_binds_set_button_slot(m, player, row, m->capture_slot, 512 + e.button.button);
    return finish(m);
  }
  if (e.type != SDL_KEYDOWN) return true;
  // A held key repeats: during a run over several rows a repeat would bind
  // the next row too.
  if (e.key.repeat && (m->map_all || s_automap_i >= 0)) return true;
  const int scancode = int(e.key.keysym.scancode);
  // Host-kept and assist bindings go through the model's captured key; an assist key is also
  // entered in the binds. Other rows go to the player's binds only.
  if (host_arrays || m->assist_capture) {
    launcher_model_set_captured_key(m, scancode);
    if (m->assist_capture) launcher_binds_set_assist_key(m, row, scancode);
  } else if (two_slots) {
    launcher_binds_set_button_slot(m, player, row, m->capture_slot, scancode);
  } else {
    launcher_binds_set_button(m, player, row, scancode);
  }
  return finish(m);
}

bool pad_row_side(LauncherModel* m, const SDL_Event& e, bool host_arrays) {
  const bool strict = profile_is(m, "psx") || profile_is(m, "n64");
  const bool psx = profile_is(m, "psx");
  const uint32_t mine = players_pad(m);
  const bool press = e.type == SDL_CONTROLLERBUTTONDOWN, release = e.type == SDL_CONTROLLERBUTTONUP;
  const bool axis = e.type == SDL_CONTROLLERAXISMOTION;
  if (!press && !release && !axis) return true;
  const uint32_t pad = launcher_pad_id_from_instance(axis ? e.caxis.which : e.cbutton.which);
  if (press || axis) {
    // With two or more pads and a known player pad, other pads are ignored. Otherwise the strict
    // profiles take no press or axis from events and leave binding to pad_capture. Releases pass
    // this filter because the wait below needs them.
    if (mine != 0 && g_pad_count >= 2) {
      if (pad != mine) return true;
    } else if (strict) {
      return true;
    }
  }
  // During a map-all run the input that bound the last row is often still held. Until the pad is
  // at rest nothing is bound, or one long press would fill several rows.
  if (m->map_all_wait_release) {
    const bool any = (mine == 0 || g_pad_count < 2) && !strict;
    if ((pad == mine || any) && launcher_input_gamepad_at_rest(int(pad))) m->map_all_wait_release = false;
    return true;
  }
  if (release) return true;
  const int player = player_index(m) + 1;
  const int row = m->capture_index;
  if (press) {
    const int button = e.cbutton.button;
    if (psx) {
      // SDL numbers the D-pad 11 to 14. Rows 0 to 3 accept only their own direction, so row 2
      // takes button 13, and other rows refuse D-pad buttons.
      const bool dpad = button >= 11 && button <= 14;
      if (row >= 0 && row <= 3 ? button != 11 + row : dpad) return true;
    }
    // Stored as button + 1 because 0 means "no binding" here, the value that Backspace writes.
    if (host_arrays)
      launcher_model_set_captured_pad(m, button + 1);
    else
      launcher_binds_set_pad_button(m, player, row, 1, button, 0);
    return finish(m);
  }
  const int value = e.caxis.value, a = e.caxis.axis;
  // An axis runs to about 32767, so it must be pushed roughly 60 percent of the way. Drift or a
  // light touch binds nothing.
  if (value > -kAxisThreshold && value < kAxisThreshold) return true;
  // Axes 0 to 3 are the two sticks and bind only rows 16 to 23. The triggers, axes 4 and 5, may
  // bind other rows as well.
  if (psx && (row < 16 || row > 23) && a <= 3) return true;
  // Two values per axis, negative first: axis 1 gives base + 2 when negative and base + 3 when
  // positive.
  if (host_arrays)
    launcher_model_set_captured_pad(m, kPadValueAxisBase + 2 * a + (value > 0 ? 1 : 0));
  else
    launcher_binds_set_pad_button(m, player, row, 2, a, value > 0 ? 1 : -1);
  return finish(m);
}

// Captures one button, a chord of two or more, or an axis. It closes the capture itself instead of
// calling finish, as assist captures do not belong to a map-all run.
bool pad_assist_side(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    const int button = e.cbutton.button;
    const uint32_t pad = launcher_pad_id_from_instance(e.cbutton.which);
    uint32_t mask = launcher_input_gamepad_button_mask(int(pad));
    // Adds the button from this event in case the polled mask does not show it yet; otherwise the
    // second button of a chord could be missed.
    if (button >= 0 && button < kPadChordButtons) mask |= 1u << button;
    // Chords hold buttons 0..30 only, so that 1000 + mask fits an int.
    mask &= (1u << kPadChordButtons) - 1;
    // Two set bits make a chord: buttons 0 and 4 give mask 17, stored as the chord base + 17.
    if (__builtin_popcount(mask) >= 2) {
      launcher_model_set_captured_pad(m, kPadValueChordBase + int(mask));
      launcher_model_cancel_capture(m);
      return true;
    }
    if (button == kBackButton) return true;  // Select alone starts a chord
    launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_index, button));
    launcher_model_cancel_capture(m);
    return true;
  }
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int value = e.caxis.value;
    if (value > -kAxisThreshold && value < kAxisThreshold) return true;
    launcher_model_set_captured_pad(m, kPadValueAxisBase + 2 * e.caxis.axis + (value > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
  }
  return true;
}

}  // namespace

// Esc and Backspace are tested before the kinds of capture, so a fresh press of either cancels or
// clears and is not bound. After that come camera, hotkey, pad and keyboard captures in turn.
bool try_capture(LauncherModel* m, const SDL_Event& e) {
  if (!m || (!m->capturing && !m->hk_capture && !m->camera_capture)) return false;
  const bool host_arrays = m->host_keeps_bindings && !profile_is(m, "psx");
  const bool two_slots = m->profile && m->profile->bind_slots > 1;
  const int player = player_index(m) + 1;

  if (e.type == SDL_KEYDOWN) {
    const SDL_Keycode key = e.key.keysym.sym;
    if (key == SDLK_ESCAPE) {
      // Esc never reaches the page, so it ends the table's auto map too.
      s_automap_i = s_automap_player = -1;
      launcher_model_cancel_capture(m);
      launcher_model_cancel_hk_capture(m);
      launcher_model_cancel_camera_capture(m);
      return true;
    }
    if (key == SDLK_BACKSPACE && !e.key.repeat) {
      if (m->camera_capture) {
        launcher_binds_set_camera(m, m->camera_index, 0);
        launcher_model_cancel_camera_capture(m);
        return true;
      }
      if (m->hk_capture) {
        launcher_binds_set_hotkey(m, unsigned(m->hk_index), 0, 0);
        launcher_model_cancel_hk_capture(m);
        return true;
      }
      // Neither camera, hotkey nor row capture is left to clear, so the key is just used up.
      if (!m->capturing) return true;
      const int row = m->capture_index;
      if (m->capture_pad) {
        if (host_arrays || m->assist_capture)
          launcher_model_set_captured_pad(m, 0);
        else
          launcher_binds_set_pad_button(m, player, row, 0, 0, 0);
      } else if (host_arrays || m->assist_capture) {
        launcher_model_set_captured_key(m, 0);
        if (m->assist_capture) launcher_binds_set_assist_key(m, row, 0);
      } else if (two_slots) {
        launcher_binds_set_button_slot(m, player, row, m->capture_slot, 0);
      } else {
        launcher_binds_set_button(m, player, row, 0);
      }
      // Clearing counts as an answer, so a map-all run goes on to the next row.
      return finish(m);
    }
    if (m->camera_capture) {
      launcher_binds_set_camera(m, m->camera_index, int(e.key.keysym.scancode));
      launcher_model_cancel_camera_capture(m);
      return true;
    }
    // Camera was handled above, so this must be a hotkey capture.
    if (!m->capturing) {
      const int sc = int(e.key.keysym.scancode);
      // Waits for the main key, so that Ctrl+F5 is taken as F5 with Ctrl held. Both scancode and
      // key code are tested, since a remapped keyboard may show the modifier in only one of them.
      if ((sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) || (key >= SDLK_LCTRL && key <= SDLK_RGUI))
        return true;  // a modifier alone
      if (launcher_binds_set_hotkey(m, unsigned(m->hk_index), int(key), unsigned(e.key.keysym.mod))) {
        launcher_model_cancel_hk_capture(m);
      } else {
        // The capture stays open after a refused key, so the user can try another at once.
        std::snprintf(m->hk_notice, sizeof m->hk_notice, "%s", "This key cannot be saved as a hotkey.");
      }
      return true;
    }
    if (m->capture_pad) return true;
    return keyboard_side(m, e, host_arrays, two_slots);
  }

  // Camera and hotkey captures take keys only; other events are swallowed so that the UI does not
  // react to them.
  if (m->camera_capture || !m->capturing) return true;
  if (m->capture_pad) return m->assist_capture ? pad_assist_side(m, e) : pad_row_side(m, e, host_arrays);
  // A pad button pressed during a keyboard capture turns it into a pad capture. A player whose
  // source is not yet a pad gets the first connected one before the button is judged.
  if (e.type == SDL_CONTROLLERBUTTONDOWN && !m->assist_capture) {
    if (g_pad_count <= 0) return true;
    m->capture_pad = true;
    const int p = player_index(m);
    if (m->settings.Source[p] != 2) launcher_model_set_source(m, p, 2, int(g_pads[0].id), g_pads[0].name, g_pads[0].guid);
    return pad_row_side(m, e, host_arrays);
  }
  return keyboard_side(m, e, host_arrays, two_slots);
}

void pad_capture(LauncherModel* m) {
  static uint32_t s_prev_snes_cap_mask = 0;
  static const int kExpect[4] = {11, 12, 13, 14};
  const int p = player_index(m);
  int pad = 0;
  // The assigned pad counts only while it is connected; if not, the first pad in the list is
  // polled.
  if (m->pad_device_id[p] != 0 && pad_connected(uint32_t(m->pad_device_id[p]))) pad = m->pad_device_id[p];
  else if (g_pad_count > 0) pad = int(g_pads[0].id);
  const uint32_t mask = pad ? launcher_input_gamepad_button_mask(pad) : 0;
  if (m->map_all_wait_release) {
    if (launcher_input_gamepad_at_rest(pad)) m->map_all_wait_release = false;
  } else if (m->capturing && !m->assist_capture && pad) {
    int button = -1;
    const int row = m->capture_index;
    // These D-pad rows look at the held state and accept only the expected direction, so the
    // button need not be newly pressed.
    if (profile_is(m, "psx") && m->capture_pad && row >= 0 && row <= 3) {
      if (mask & (1u << kExpect[row])) button = kExpect[row];
    } else {
      // Keeps only buttons that were up at the last call: with 0001 before and 0101 now, button 2
      // is fresh. If several are fresh, the lowest number wins.
      const uint32_t fresh = mask & ~s_prev_snes_cap_mask;
      for (int b = 0; b < 32 && button < 0; ++b)
        if (fresh & (1u << b)) button = b;
    }
    if (button >= 0) {
      m->capture_pad = true;
      if (m->settings.Source[p] != 2) {
        const LauncherPad& first = g_pads[0];
        launcher_model_set_source(m, p, 2, int(first.id), first.name, first.guid);
      }
      launcher_binds_set_pad_button(m, p + 1, row, 1, button, 0);
      finish(m);
    }
  }
  // Updated on calls without a capture too. A button already held when a capture begins is
  // therefore not fresh.
  s_prev_snes_cap_mask = mask;
}

}  // namespace vui
