/*
 * Turns key commands, pad buttons, sticks and SDL device events into held controls and one-off
 * host actions. HandleDeviceEvent finds the seat by instance id and passes buttons on to
 * HandleGamepadInput, which looks up a command; controls go into the shared button words, other
 * commands to HandleCommand. Keys and pads write separate words, so letting go of a key does not
 * release the same control on a pad. Overlays are requested through pending flags, and
 * g_overlay_modal holds back the pads' host commands while it is set.
 */
#include "host/host_input.h"
#include "host/host_runtime_overlay.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/halvard_config.h"
#include "host/host_audio_stream.h"
#include "host/host_desktop.h"
#include "host/host_gamepad.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/host_report.h"
#include "host/renderer.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_runahead.h"
#include "runtime/snes_savestate_menu.h"

// The bit of each of a player's twelve controls, in command order. The entries are a permutation
// of 0 to 11, so no two controls share a bit.
const uint8_t kKbdRemap[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

// Player 1 has bits 0 to 11 and player 2 bits 12 to 23, here and in g_input_gamepad.
uint32_t g_input_keyboard;
uint32_t g_input_gamepad;
uint16_t g_seat_keyboard[8];
// Indexed by seat, like g_seat_gamepad. Controls are written from index 2 on, as the first two
// players' are in the 32-bit words above.
uint16_t g_seat_commands[8];
uint16_t g_seat_gamepad[8];
bool g_paused;
bool g_turbo;
bool g_pending_state_menu, g_pending_rewind, g_pending_launcher;
bool g_overlay_modal;
bool g_guest_input_suppressed;
uint32_t g_release_mask;
bool g_reset_clock_request;
HostGamepad g_gamepad[8] = {{.instance = -1}, {.instance = -1}, {.instance = -1}, {.instance = -1},
                              {.instance = -1}, {.instance = -1}, {.instance = -1}, {.instance = -1}};

namespace {

// One entry for each eighth of a turn, as HostStickToDpad counts them. They use bits 4 to 7, where
// kKbdRemap puts the first four controls, so the result can be joined with the button words.
constexpr uint8_t kSegmentToButtons[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};
// The gap between the two levels keeps a trigger resting near one of them from flickering: 16500
// presses it, 13000 leaves it pressed and 11999 releases it.
constexpr int kTriggerPress = 16000;
constexpr int kTriggerRelease = 12000;

void set_bit32(uint32_t* word, uint32_t bit, bool on) {
  if (on)
    *word |= bit;
  else
    *word &= ~bit;
}
void set_bit16(uint16_t* word, uint16_t bit, bool on) {
  if (on)
    *word |= bit;
  else
    *word &= uint16_t(~bit);
}

// The button of command id in a player's word (id counted from its first
// control).
uint32_t control_bit(int index) { return 1u << kKbdRemap[index % 12]; }

// A hotkey's change to a key that another file sets (config.local.ini, an
// included file) holds for this run only: the player is told where it
// belongs, as the runtime settings say it. The message holds three short
// lines, so a long path is named by its file name.
void note_set_elsewhere(const char* section, const char* key) {
  const char* file = ConfigSetElsewhere(section, key);
  if (!file) return;
  std::string text = ConfigElsewhereText(file);
  const char* slash = std::strrchr(file, '/');
  if (text.size() > 64 && slash) text = ConfigElsewhereText(slash + 1);
  snes_osd_push(text.c_str(), 0);
}

void change_volume(int delta) {
  int v = g_config.volume + delta;
  g_config.volume = v < 0 ? 0 : v > 100 ? 100 : v;
  HostAudioApplyVolume();
  snes_osd_note_volume(g_config.volume);
  g_config_dirty = true;
  note_set_elsewhere("Sound", "Volume");
}

bool window_fullscreen() {
  if (!g_window) return (g_win_flags & 1) != 0;
  return (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

// A load that failed leaves the game running as it was, and says so.
void load_slot(int slot) {
  char path[1024];
  struct stat st;
  // The file is looked up before the load, so that an absent one can be reported as an empty slot
  // and not as a failed load. lstat does not follow links, so a dangling link counts as present.
  bool missing = RtlSaveSlotPath(slot, path, sizeof path) && lstat(path, &st) != 0 && errno == ENOENT;
  if (!HostLoadStateSlot(slot)) {
    if (missing)
      snes_osd_push_slot_empty(slot + 1);
    else
      snes_osd_push_slot_load_failed(slot + 1);
    return;
  }
  snes_osd_push_slot_loaded(slot + 1);
}

void save_slot(int slot) { HostSaveStateSlot(slot); }

// A seat's gamepad and joystick handles are closed and its record emptied;
// held inputs are released first so that nothing stays pressed.
void release_seat(int seat, bool close_joystick) {
  HostGamepad& g = g_gamepad[seat];
  // HandleGamepadInput needs the held bits and the remembered commands, so the releases must come
  // before the record is wiped.
  for (int input = 0; input < kHostGamepadInputs; ++input)
    if ((g.held & (1u << input)) && g.command[input]) HandleGamepadInput(seat, input, false);
  if (close_joystick && g.joystick) SDL_JoystickClose(g.joystick);
  if (g.pad) SDL_GameControllerClose(g.pad);
  std::memset(&g, 0, sizeof g);
  g.instance = -1;
}

}  // namespace

int HostGamepadSeatOf(int32_t instance) {
  // Empty seats hold -1, so a search for that id would find one of them.
  if (instance < 0) return -1;
  for (int s = 0; s < 8; ++s)
    if (g_gamepad[s].instance == instance) return s;
  return -1;
}

bool HostLoadStateSlot(int slot) {
  if (!RtlSaveLoad(2, slot)) return false;
  GameReset();
  return true;
}

bool HostSaveStateSlot(int slot) {
  const bool ok = RtlSaveLoad(1, slot);
  if (ok && slot < kSaveMenuSlots) snes_savestate_menu_note_slot_saved(slot);
  // The player pressed a key and looks at the screen, not at the log.
  if (!ok) snes_osd_push_slot_save_failed(slot + 1, RtlSaveStateFailure());
  return ok;
}

// Seat 0's stick is kept apart from g_input_gamepad, so that centring it does not release a held
// direction button.
uint32_t HostHeldButtons() { return g_input_keyboard | g_input_gamepad | g_gamepad[0].stick_dpad; }

void HandleCommand(int id, bool pressed) {
  if (id <= 0) return;
  if (id <= 24) {
    int index = id - 1;
    // Command 14 has index 13, player 2's second control: kKbdRemap gives bit 5, and the shift
    // makes it bit 17.
    set_bit32(&g_input_keyboard, index < 12 ? control_bit(index) : control_bit(index) << 12, pressed);
    return;
  }
  if (id >= kCmdControlsP3 && id < kCmdControlsP3 + 72) {
    int index = id - kCmdControlsP3;
    // Six seats of twelve controls: index 15 is the fourth control of seat 3, so it sets bit 7 of
    // g_seat_commands[3].
    set_bit16(&g_seat_commands[2 + index / 12], uint16_t(control_bit(index)), pressed);
    return;
  }
  if (id == kCmdTurbo) {
    g_turbo = pressed;
    return;
  }
  // Held controls and turbo need the release too and are done above; what follows acts once, on
  // the press.
  if (!pressed) return;
  if (id >= kCmdLoad && id < kCmdLoad + 20) return load_slot(id - kCmdLoad);
  if (id >= kCmdSave && id < kCmdSave + 20) return save_slot(id - kCmdSave);
  switch (id) {
    case kCmdFullscreen:
      zovororovu_set_fullscreen(window_fullscreen() ? 0 : 1);
      break;
    case kCmdReset:
      host_report_breadcrumb("console reset");
      RtlReset(1);
      GameReset();
      break;
    case kCmdPause:
    case kCmdPauseDimmed:
      g_paused = !g_paused;
      break;
    case kCmdWindowBigger:
      ChangeWindowScale(1);
      break;
    case kCmdWindowSmaller:
      ChangeWindowScale(-1);
      break;
    case kCmdDisplayPerf:
      snes_osd_toggle_fps();
      break;
    case kCmdToggleRenderer:
      zovororovu_desktop_set_new_renderer(!g_config.new_renderer);
      printf("New renderer = %x\n", unsigned(g_ppu_render_flags & 1));
      break;
    case kCmdToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      break;
    case kCmdVolumeUp:
      change_volume(5);
      break;
    case kCmdVolumeDown:
      change_volume(-5);
      break;
    case kCmdSaveStateMenu:
      g_pending_state_menu = true;
      break;
    case kCmdRewind:
      g_pending_rewind = true;
      break;
    case kCmdScreenshot:
      RequestScreenshot();
      break;
    case kCmdOpenLauncher:
      if (g_game && g_game->offer_ingame_launcher) g_pending_launcher = true;
      break;
    case kCmdRuntimeSettings:
      if (g_game && g_game->offer_runtime_overlay) g_pending_runtime_overlay = true;
      break;
    case kCmdToggleVSync:
      zovororovu_set_vsync(g_config.vsync == 0);
      break;
    case kCmdToggleFrameBlend:
      g_config.frame_blend = !g_config.frame_blend;
      g_config_dirty = true;
      note_set_elsewhere("Graphics", "FrameBlend");
      FrameBlendConfigure();
      break;
    case kCmdToggleRunAhead:
      g_config.run_ahead = g_config.run_ahead < 0 ? 1 : g_config.run_ahead + 1;
      g_config_dirty = true;
      note_set_elsewhere("General", "RunAhead");
      snes_runahead_set_frames(g_config.run_ahead);
      break;
    case kCmdSaveState1:
    case kCmdSaveState2:
    case kCmdSaveState3:
      // The game's hook counts from 0, while the host's own slots start at 1 here: kCmdSaveState2
      // passes 1 to the hook or 2 to save_slot.
      if (g_game && g_game->save_slot)
        g_game->save_slot(id - kCmdSaveState1, 1);
      else
        save_slot(id - kCmdSaveState1 + 1);
      break;
    case kCmdLoadState1:
    case kCmdLoadState2:
    case kCmdLoadState3:
      if (g_game && g_game->load_slot) {
        // After the game's own hook only the pacing clock is reset; the other path runs GameReset
        // through HostLoadStateSlot.
        if (g_game->load_slot(id - kCmdLoadState1, 1)) g_reset_clock_request = true;
      } else {
        load_slot(id - kCmdLoadState1 + 1);
      }
      break;
    default:
      break;
  }
}

void HandleGamepadInput(int seat, int input, bool pressed) {
  if (seat < 0 || seat >= 8 || input < 0 || input >= kHostGamepadInputs) return;
  HostGamepad& g = g_gamepad[seat];
  uint32_t bit = 1u << input;
  // Repeats of the same state are ignored, which is what lets the next line simply flip the bit.
  if (((g.held & bit) != 0) == pressed) return;
  g.held ^= bit;
  int command;
  if (pressed) {
    // The bit is already set, so the lookup sees the new input among the held ones. The command is
    // remembered because other inputs may be held at the release, and a second lookup could then
    // let go of a different control.
    command = FindCmdForGamepadButton(g.binding_slot * kGamepadButtons + input, g.held);
    g.command[input] = uint16_t(command);
  } else {
    command = g.command[input];
  }
  if (command <= 0) return;
  if (command <= 24) {
    int index = command - 1;
    set_bit32(&g_input_gamepad, index < 12 ? control_bit(index) : control_bit(index) << 12, pressed);
  } else if (command >= kCmdControlsP3 && command < kCmdControlsP3 + 72) {
    int index = command - kCmdControlsP3;
    set_bit16(&g_seat_gamepad[2 + index / 12], uint16_t(control_bit(index)), pressed);
  } else if (!g_overlay_modal) {
    // Host commands are dropped while an overlay is open, but the controls above are still
    // tracked, so that their releases are not missed.
    HandleCommand(command, pressed);
  }
}

uint8_t HostStickToDpad(int x, int y, int deadzone) {
  // 64-bit: the corner (-32768, -32768) squares to more than 32 bits hold.
  int64_t length2 = int64_t(x) * x + int64_t(y) * y;
  if (length2 < int64_t(deadzone) * deadzone) return 0;
  double fx = x, fy = y;
  // Without an arctangent, r runs from 0 on the x axis to 1 on the y axis; x and y both at 20000
  // give 0.5. The small addend prevents a division by zero at the centre.
  double p = std::fabs(0.596227 * fx * fy);
  double r = (fy * fy + p) / (fx * fx + fy * fy + 2 * p + 0.000001);
  if ((x < 0) != (y < 0)) r = -r;
  double a = r + (x >= 0 && y >= 0 ? 0 : x < 0 ? 2 : 4);
  // A full turn is 4 in `a` and 256 after scaling, so a sector is 32 wide. Of the 80 added, 64 is
  // a quarter turn and 16 half a sector, which centres the sectors on the directions. A stick
  // fully right has a = 0, and 80 / 32 gives sector 2; with x and y equal and positive, a = 0.5
  // and 112 / 32 gives sector 3.
  int sector = ((int(a * 64 + 0.5) + 80) % 256) / 32;
  return kSegmentToButtons[sector & 7];
}

void HandleGamepadAxisInput(int seat, int axis, int value) {
  if (seat < 0 || seat >= 8) return;
  HostGamepad& g = g_gamepad[seat];
  if (axis == 0 || axis == 1) {
    if (axis == 0)
      g.last_x = int16_t(value);
    else
      g.last_y = int16_t(value);
    // An axis event carries one coordinate, so the direction is worked out from it and the stored
    // other one.
    g.stick_dpad = HostStickToDpad(g.last_x, g.last_y, g_config.gamepad_deadzone);
  } else if (axis == 4 || axis == 5) {
    if (value >= kTriggerRelease && value < kTriggerPress) return;
    HandleGamepadInput(seat, axis == 4 ? 15 : 16, value >= kTriggerPress);
  }
}

bool HandleDeviceEvent(const SDL_Event* e) {
  switch (e->type) {
    case SDL_CONTROLLERAXISMOTION: {
      int seat = HostGamepadSeatOf(e->caxis.which);
      if (seat >= 0) HandleGamepadAxisInput(seat, e->caxis.axis, e->caxis.value);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      int seat = HostGamepadSeatOf(e->cbutton.which);
      // Inputs 15 and 16 are the triggers, so buttons that SDL numbers from 15 up must not pass.
      if (seat >= 0 && e->cbutton.button < 15) HandleGamepadInput(seat, e->cbutton.button, e->type == SDL_CONTROLLERBUTTONDOWN);
      return true;
    }
    case SDL_JOYAXISMOTION: {
      int seat = HostGamepadSeatOf(e->jaxis.which);
      // SDL sends joystick events for mapped pads as well, with the device's own numbering;
      // without the raw test one press could reach two inputs.
      if (seat >= 0 && g_gamepad[seat].raw) HandleGamepadAxisInput(seat, e->jaxis.axis, e->jaxis.value);
      return true;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      int seat = HostGamepadSeatOf(e->jbutton.which);
      if (seat >= 0 && g_gamepad[seat].raw && e->jbutton.button <= 14)
        HandleGamepadInput(seat, e->jbutton.button, e->type == SDL_JOYBUTTONDOWN);
      return true;
    }
    case SDL_CONTROLLERDEVICEADDED:
      // In the two added events `which` is a device index; in the removed and input events it is
      // an instance id.
      OpenOneGamepad(e->cdevice.which);
      return true;
    case SDL_JOYDEVICEADDED:
      OpenOneJoystick(e->jdevice.which);
      return true;
    case SDL_CONTROLLERDEVICEREMOVED: {
      int seat = HostGamepadSeatOf(e->cdevice.which);
      // A mapped pad's removal is reported as a controller and as a joystick; the raw flag picks
      // the event that frees the seat.
      if (seat >= 0 && !g_gamepad[seat].raw) release_seat(seat, false);
      return true;
    }
    case SDL_JOYDEVICEREMOVED: {
      int seat = HostGamepadSeatOf(e->jdevice.which);
      if (seat >= 0 && g_gamepad[seat].raw) release_seat(seat, true);
      return true;
    }
    case SDL_AUDIODEVICEADDED:
      if (!e->adevice.iscapture && HostAudioNeedsReopen() && g_config.enable_audio) HostReopenAudioStream();
      return true;
    case SDL_AUDIODEVICEREMOVED:
      if (!e->adevice.iscapture) HostAudioNoteDeviceRemoved(e->adevice.which);
      return true;
    default:
      return false;
  }
}

void HostInputResetForTest() {
  g_input_keyboard = g_input_gamepad = 0;
  std::memset(g_seat_keyboard, 0, sizeof g_seat_keyboard);
  std::memset(g_seat_commands, 0, sizeof g_seat_commands);
  std::memset(g_seat_gamepad, 0, sizeof g_seat_gamepad);
  g_paused = g_turbo = false;
  g_pending_state_menu = g_pending_rewind = g_pending_launcher = g_pending_runtime_overlay = false;
  g_overlay_modal = g_guest_input_suppressed = false;
  g_release_mask = 0;
  g_reset_clock_request = false;
  // The records are wiped without closing SDL handles or sending releases; the button words were
  // cleared directly above.
  std::memset(g_gamepad, 0, sizeof g_gamepad);
  for (HostGamepad& g : g_gamepad) g.instance = -1;
}
