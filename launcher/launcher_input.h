// The launcher's own gamepad handles: discovered on every poll, at most 8.
#pragma once

#include <cstdint>

// Pad ids handed out here are the SDL joystick instance id plus one, so that
// 0 keeps meaning "no pad".
struct LauncherPad {
  uint32_t id;
  char name[64];
  char guid[40];
  int32_t gyro_present;
  float gyro_rate;
};

constexpr int kLauncherMaxPads = 8;

int launcher_input_poll(LauncherPad* pads, int capacity, bool want_gyro);
uint32_t launcher_input_gamepad_button_mask(int pad_id);
bool launcher_input_gamepad_at_rest(int pad_id);
void launcher_input_shutdown();

// SDL instance id <-> launcher pad id.
inline uint32_t launcher_pad_id_from_instance(int32_t instance) { return uint32_t(instance) + 1u; }
inline int32_t launcher_pad_instance_from_id(uint32_t id) { return int32_t(id - 1u); }
