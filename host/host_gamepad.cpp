/*
 * Seats SDL controllers and raw joysticks in the shared g_gamepad table, where the input code
 * finds a device's player by its instance id. A device is opened first, because the instance id is
 * read from its handle; without a seat for it the handle is closed again. Mapped pads and unmapped
 * joysticks take separate routes, told apart by SDL_IsGameController. A virtual pad drives the
 * overlays in self-tests and keeps other devices from being seated while it exists.
 */
#include "host/host_gamepad.h"

#include <cstdio>
#include <cstring>

#include "host/halvard_config.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/vantra_frame_blend.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_savestate_menu.h"

int g_selftest_pad_phase;
uint32_t g_selftest_pad_opened;
bool g_selftest_pad_failed;

namespace {

constexpr int kSelftestButtons = 15;
constexpr int kSelftestAxes = 6;
constexpr int kHitBorder = 20;

SDL_Joystick* g_selftest_pad;
int32_t g_selftest_instance = -1;

// Seat 0 also takes a gamepad when player 1 plays from any source.
bool seat_takes_gamepad(int seat) {
  if (seat == 0) return g_config.enable_gamepad[0] || g_config.input_source[0] != kInputSourceNone;
  return g_config.enable_gamepad[seat];
}

// A reservation can outlive its device, so the device list is searched for the id. Raw joysticks
// are skipped, so a reservation for one does not keep the seat from other devices.
bool gamepad_connected(int32_t instance) {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i)
    if (SDL_IsGameController(i) && SDL_JoystickGetDeviceInstanceID(i) == instance) return true;
  return false;
}

// A free seat reserved for another pad that is still connected stays free.
bool reservation_allows(int seat, int32_t instance) {
  // The table holds the instance id plus one, so that 0 can mean no reservation: a value of 4
  // reserves the seat for instance 3.
  int reserved = g_seat_instance[seat];
  return reserved == 0 || reserved == instance + 1 || !gamepad_connected(reserved - 1);
}

bool seat_free(int seat) { return g_gamepad[seat].instance < 0; }

bool foreign_while_selftest(int32_t instance) { return g_selftest_pad && instance != g_selftest_instance; }

void fill_seat(int seat, int32_t instance) {
  HostGamepad& g = g_gamepad[seat];
  // This drops the held inputs, remembered commands and stick position of the seat's last device.
  // The instance must be written afterwards, since a zeroed record would name instance 0, a valid
  // id.
  std::memset(&g, 0, sizeof g);
  g.instance = instance;
  g.binding_slot = uint8_t(seat);
}

}  // namespace

int HostSeatCount() { return ConfigPadSeats(); }

void OpenAllGamepads() {
  int n = SDL_NumJoysticks();
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", n, g_config.enable_gamepad[0],
         g_config.enable_gamepad[1], g_config.enable_gamepad[2], g_config.enable_gamepad[3],
         g_config.enable_gamepad[4]);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_JoystickNameForIndex(i);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", SDL_IsGameController(i) ? 1 : 0);
    OpenOneGamepad(i);
  }
  // The usual cause here is access to the device node, not a driver.
  if (n == 0)
    printf("[Gamepad] No joysticks detected. A controller needs read access to its /dev/input/event* device "
           "(see ls -l /dev/input): install its udev rule (for example the steam-devices package's, or a rule "
           "with TAG+=\"uaccess\" in /etc/udev/rules.d/), then plug it in again.\n");
}

void OpenOneGamepad(int device) {
  if (!SDL_IsGameController(device)) {
    OpenOneJoystick(device);
    return;
  }
  SDL_GameController* pad = SDL_GameControllerOpen(device);
  if (!pad) {
    printf("Could not open gamepad %d: %s\n", device, SDL_GetError());
    return;
  }
  int32_t instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
  // SDL can announce a controller that is already seated. It counts the opens of a device, so this
  // close gives back the extra reference and the seated handle stays valid.
  if (HostGamepadSeatOf(instance) >= 0 || foreign_while_selftest(instance)) {
    SDL_GameControllerClose(pad);
    return;
  }
  const int seats = HostSeatCount();
  int chosen = -1;
  // A seat reserved for this very pad comes before the pad's player index.
  for (int s = 0; s < seats && chosen < 0; ++s)
    if (seat_free(s) && g_seat_instance[s] == instance + 1 && seat_takes_gamepad(s)) chosen = s;
  if (chosen < 0) {
    int first = instance == g_selftest_instance ? 0 : SDL_GameControllerGetPlayerIndex(pad);
    // The player index is tried first, then the seats from the lowest. With index 2 and four seats
    // the order is 2, 0, 1, 2, 3; an unset index of -1 and the numbers from 4 up fail the range
    // test.
    int candidates[9] = {first, 0, 1, 2, 3, 4, 5, 6, 7};
    for (int c : candidates) {
      if (c < 0 || c >= seats || !seat_takes_gamepad(c) || !seat_free(c)) continue;
      if (reservation_allows(c, instance)) {
        chosen = c;
        break;
      }
    }
  }
  if (chosen < 0) {
    SDL_GameControllerClose(pad);
    return;
  }
  const char* name = SDL_GameControllerName(pad);
  printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", chosen + 1);
  fill_seat(chosen, instance);
  g_gamepad[chosen].pad = pad;
}

void OpenOneJoystick(int device) {
  // SDL announces a mapped pad as a joystick too; without this return it could be seated as a raw
  // one.
  if (SDL_IsGameController(device)) return;
  SDL_Joystick* joystick = SDL_JoystickOpen(device);
  if (!joystick) {
    printf("Could not open raw joystick %d: %s\n", device, SDL_GetError());
    return;
  }
  int32_t instance = SDL_JoystickInstanceID(joystick);
  if (HostGamepadSeatOf(instance) >= 0 || foreign_while_selftest(instance)) {
    SDL_JoystickClose(joystick);
    return;
  }
  const int seats = HostSeatCount();
  for (int s = 0; s < seats; ++s) {
    // A raw joystick needs the seat's enable_gamepad setting. The input source that opens seat 0
    // to mapped pads in seat_takes_gamepad does not count here.
    if (!g_config.enable_gamepad[s] || !seat_free(s) || !reservation_allows(s, instance)) continue;
    const char* name = SDL_JoystickName(joystick);
    printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", s + 1);
    fill_seat(s, instance);
    g_gamepad[s].joystick = joystick;
    g_gamepad[s].raw = 1;
    return;
  }
  SDL_JoystickClose(joystick);
}

void ReopenAllGamepads() {
  for (HostGamepad& g : g_gamepad) {
    if (g.joystick) SDL_JoystickClose(g.joystick);
    if (g.pad) SDL_GameControllerClose(g.pad);
    std::memset(&g, 0, sizeof g);
    g.instance = -1;
  }
  // The records were wiped without sending releases, so the shared button words must be cleared as
  // well, or a button held during the reopening would stay pressed.
  g_input_gamepad = 0;
  std::memset(g_seat_gamepad, 0, sizeof g_seat_gamepad);
  OpenAllGamepads();
}

bool HostSelftestPadAttach() {
  SDL_VirtualJoystickDesc d;
  std::memset(&d, 0, sizeof d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = kSelftestAxes;
  d.nbuttons = kSelftestButtons;
  d.axis_mask = (1u << kSelftestAxes) - 1;
  d.button_mask = (1u << kSelftestButtons) - 1;
  d.name = "zovororovu self-test pad";
  int device = SDL_JoystickAttachVirtualEx(&d);
  if (device < 0) return false;
  // This handle is separate from the one a seat opens, so ReopenAllGamepads can close the seat's
  // without losing the pad.
  g_selftest_pad = SDL_JoystickOpen(device);
  if (!g_selftest_pad) {
    SDL_JoystickDetachVirtual(device);
    return false;
  }
  g_selftest_instance = SDL_JoystickInstanceID(g_selftest_pad);
  return true;
}

bool HostSelftestPadExists() { return g_selftest_pad != nullptr; }

void HostSelftestPadButton(int button, bool down) {
  if (!g_selftest_pad || button < 0 || button >= kSelftestButtons) return;
  SDL_JoystickSetVirtualButton(g_selftest_pad, button, down ? 1 : 0);
  // A virtual button takes effect at SDL's next joystick update; updating here queues its event at
  // once.
  SDL_GameControllerUpdate();
}

void HostSelftestPadReleaseAll() {
  if (!g_selftest_pad) return;
  for (int b = 0; b < kSelftestButtons; ++b) SDL_JoystickSetVirtualButton(g_selftest_pad, b, 0);
  SDL_GameControllerUpdate();
}

// The gaps between the steps let a press and its release arrive in different pumps: the direction
// goes down at step 6 and up at step 9, and A follows at step 14. Steps 6 and 9 share a case,
// where `step == 6` tells press from release.
void OverlaySelftestPadTick(int step) {
  if (!g_selftest_pad || (g_selftest_pad_phase != 1 && g_selftest_pad_phase != 2)) return;
  const bool browser = g_selftest_pad_phase == 1;
  switch (step) {
    case 0:
      // Phase 1 sets bit 1 and phase 2 sets bit 2, so a final value of 6 means that both overlays
      // opened.
      g_selftest_pad_opened |= 1u << g_selftest_pad_phase;
      break;
    case 2:
      HostSelftestPadReleaseAll();
      break;
    case 6:
    case 9:
      HostSelftestPadButton(browser ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_LEFT, step == 6);
      break;
    case 14:
      HostSelftestPadButton(SDL_CONTROLLER_BUTTON_A, true);
      break;
    case 40:
      printf("[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
             browser ? "save-state browser" : "rewind");
      g_selftest_pad_failed = true;
      if (browser)
        snes_savestate_menu_close();
      else
        snes_rewind_close();
      break;
    default:
      break;
  }
}

void RewindKeyDown(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_SPACE:
      snes_rewind_commit();
      break;
    case SDLK_ESCAPE:
      snes_rewind_close();
      break;
    case SDLK_RIGHT:
      snes_rewind_step(1);
      break;
    case SDLK_LEFT:
      snes_rewind_step(-1);
      break;
    default:
      break;
  }
}

void GameReset() {
  // HandleCommand and HostLoadStateSlot call this once the new machine state is in place, so the
  // hook sees the state the game continues from.
  if (g_game && g_game->on_reset) g_game->on_reset();
  if (g_blend) vantra_frame_blend_reset(g_blend);
  g_blend_frame = 0;
  g_reset_clock_request = true;
}

SDL_HitTestResult HitTestCallback(SDL_Window* window, const SDL_Point* point, void*) {
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) return SDL_HITTEST_NORMAL;
  if (SDL_GetModState() & KMOD_CTRL) return SDL_HITTEST_DRAGGABLE;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // In an 800 by 600 window the right border starts at x 780 and the bottom one at y 580. Testing
  // top and bottom before the sides makes the 20 by 20 corners resize diagonally.
  bool top = point->y < kHitBorder, bottom = point->y >= h - kHitBorder;
  bool left = point->x < kHitBorder, right = point->x >= w - kHitBorder;
  if (top) return left ? SDL_HITTEST_RESIZE_TOPLEFT : right ? SDL_HITTEST_RESIZE_TOPRIGHT : SDL_HITTEST_RESIZE_TOP;
  if (bottom)
    return left ? SDL_HITTEST_RESIZE_BOTTOMLEFT : right ? SDL_HITTEST_RESIZE_BOTTOMRIGHT : SDL_HITTEST_RESIZE_BOTTOM;
  if (left) return SDL_HITTEST_RESIZE_LEFT;
  if (right) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}
