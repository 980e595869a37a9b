// SDL2's game controller API stands in for SDL 3's gamepads. SDL2 numbers
// buttons 0..20 the way SDL 3 does (misc 1, the four paddles, touchpad);
// SDL 3's misc 2..6 do not exist there and read as released.
#include "launcher/launcher_input.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

struct OpenPad {
  uint32_t id;
  SDL_GameController* handle;
  int sensor_on;
};

// The handles kept open between polls; a slot is free when its handle is null.
OpenPad s_open[kLauncherMaxPads];

constexpr int kButtons = 26;
constexpr int kRestBand = 7999;

OpenPad* find_open(uint32_t id) {
  for (auto& s : s_open)
    if (s.handle && s.id == id) return &s;
  return nullptr;
}

// The sensor is switched off first, because the handle is no longer valid once the controller is
// closed.
void close_slot(OpenPad& s) {
  if (s.sensor_on) SDL_GameControllerSetSensorEnabled(s.handle, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(s.handle);
  s = OpenPad{0, nullptr, 0};
}

bool enable_gyro(SDL_GameController* c) {
  return SDL_GameControllerHasSensor(c, SDL_SENSOR_GYRO) &&
         SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
}

}  // namespace

// Fills one record for each gamepad found and returns their number, reusing handles from earlier
// polls. The button and rest queries look pads up among these handles, so they know only pads that
// a poll has opened.
int launcher_input_poll(LauncherPad* pads, int capacity, bool want_gyro) {
  if (!pads || capacity < 1) return 0;
  if (capacity > kLauncherMaxPads) capacity = kLauncherMaxPads;
  std::memset(pads, 0, sizeof(LauncherPad) * size_t(capacity));

  // SDL 3 lists gamepads directly; SDL2 lists joysticks, of which the ones
  // with a controller mapping are the gamepads.
  int filled = 0;
  const int joysticks = SDL_NumJoysticks();
  for (int dev = 0; dev < joysticks && filled < capacity; ++dev) {
    if (!SDL_IsGameController(dev)) continue;
    SDL_JoystickID inst = SDL_JoystickGetDeviceInstanceID(dev);
    if (inst < 0) continue;
    LauncherPad& rec = pads[filled++];
    rec.id = launcher_pad_id_from_instance(inst);
    const char* nm = SDL_GameControllerNameForIndex(dev);
    std::snprintf(rec.name, sizeof rec.name, "%s", nm ? nm : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(dev), rec.guid, sizeof rec.guid);

    OpenPad* slot = find_open(rec.id);
    if (!slot) {
      for (auto& s : s_open) {
        if (s.handle) continue;
        slot = &s;
        s.id = rec.id;
        s.sensor_on = 0;
        // If opening fails the handle stays null, which leaves the slot free and lets the next
        // poll try again.
        s.handle = SDL_GameControllerOpen(dev);
        if (s.handle) {
          char* mapping = SDL_GameControllerMapping(s.handle);
          std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                       rec.id, rec.name[0] ? rec.name : "Gamepad", rec.guid[0] ? rec.guid : "unknown",
                       mapping ? mapping : "");
          if (mapping) SDL_free(mapping);
          if (want_gyro && enable_gyro(s.handle)) s.sensor_on = 1;
        }
        break;
      }
    }
    // A pad without an open handle is still listed with its name and guid, but its gyro fields
    // stay zero.
    if (!slot || !slot->handle) continue;
    if (want_gyro) {
      // Catches a pad opened by an earlier poll that did not want the gyro.
      if (!slot->sensor_on && enable_gyro(slot->handle)) slot->sensor_on = 1;
      float g[3] = {0, 0, 0};
      if (slot->sensor_on && SDL_GameControllerGetSensorData(slot->handle, SDL_SENSOR_GYRO, g, 3) == 0) {
        rec.gyro_present = 1;
        rec.gyro_rate = g[2];
      }
    } else if (slot->sensor_on) {
      SDL_GameControllerSetSensorEnabled(slot->handle, SDL_SENSOR_GYRO, SDL_FALSE);
      slot->sensor_on = 0;
    }
  }

  // Closes handles whose pad was not listed this time, whether unplugged or beyond the caller's
  // capacity. This runs after the opening pass, so when all slots were taken a new pad gets the
  // freed one on the next poll.
  for (auto& s : s_open) {
    if (!s.handle) continue;
    bool listed = false;
    for (int i = 0; i < filled; ++i) listed = listed || pads[i].id == s.id;
    if (!listed) close_slot(s);
  }
  return filled;
}

uint32_t launcher_input_gamepad_button_mask(int pad_id) {
  OpenPad* s = find_open(uint32_t(pad_id));
  if (!s) return 0;
  uint32_t mask = 0;
  // Button b sets bit b, so button 3 alone gives 8.
  for (int b = 0; b < kButtons && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    if (SDL_GameControllerGetButton(s->handle, SDL_GameControllerButton(b))) mask |= 1u << b;
  return mask;
}

// A pad with no open handle counts as at rest. Otherwise no button may be down and each axis must
// lie within the band: 7999 is still rest, 8000 is not.
bool launcher_input_gamepad_at_rest(int pad_id) {
  OpenPad* s = find_open(uint32_t(pad_id));
  if (!s) return true;
  if (launcher_input_gamepad_button_mask(pad_id) != 0) return false;
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX && a < 6; ++a) {
    int v = SDL_GameControllerGetAxis(s->handle, SDL_GameControllerAxis(a));
    if (v < -kRestBand || v > kRestBand) return false;
  }
  return true;
}

void launcher_input_shutdown() {
  for (auto& s : s_open)
    if (s.handle) close_slot(s);
}
