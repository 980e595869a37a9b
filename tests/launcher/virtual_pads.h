// Virtual SDL joysticks that SDL takes for game controllers, for the tests of
// the launcher's pads (SDL's game controller subsystem must be up).
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "launcher/launcher_input.h"

class VirtualPads {
 public:
  ~VirtualPads() {
    while (!sticks_.empty()) detach(0);
  }
  // Attaches a pad; its launcher pad id (0 when SDL refused). Pads of one
  // name share their GUID.
  uint32_t attach(const char* name) {
    SDL_VirtualJoystickDesc d;
    std::memset(&d, 0, sizeof d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    d.vendor_id = 0x1234;
    d.product_id = 0x5678;
    d.name = name;
    const int dev = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(dev, 0) << SDL_GetError();
    if (dev < 0) return 0;
    SDL_Joystick* j = SDL_JoystickOpen(dev);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    if (!j) return 0;
    sticks_.push_back(j);
    return launcher_pad_id_from_instance(SDL_JoystickInstanceID(j));
  }
  void press(size_t pad, int button, bool down) {
    SDL_JoystickSetVirtualButton(sticks_[pad], button, down ? 1 : 0);
    SDL_GameControllerUpdate();
  }
  void axis(size_t pad, int a, int value) {
    SDL_JoystickSetVirtualAxis(sticks_[pad], a, Sint16(value));
    SDL_GameControllerUpdate();
  }
  void detach(size_t pad) {
    const SDL_JoystickID inst = SDL_JoystickInstanceID(sticks_[pad]);
    SDL_JoystickClose(sticks_[pad]);
    sticks_.erase(sticks_.begin() + long(pad));
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == inst) SDL_JoystickDetachVirtual(i);
    SDL_GameControllerUpdate();
  }
  size_t count() const { return sticks_.size(); }

 private:
  std::vector<SDL_Joystick*> sticks_;
};
