// The settings start-up takes from config.ini (and config.local.ini), read
// after the working directory is settled.
#pragma once

#include "host/desktop_game.h"
#include "host/host_args.h"

struct HostStartupConfig {
  int skip_launcher;
  int expose_coverage_mod;
  int coverage_capture;  // -1 not set
  int volume;            // 0..100
  int output_method;     // 0 SDL, 1 SDL software, 2 OpenGL
  int new_renderer;
  int no_sprite_limits;
  int fullscreen;
  int window_scale;
  int window_width;
  int window_height;
  int enable_audio;
  int audio_freq;
  int audio_channels;
  int audio_samples;
  int triple_buffering;
};

// The text of a generated Configs/config.ini when the game supplies none
// (null when there is none to write).
const char* host_builtin_config_text(int state_menu_keys);
// Key-map switches, reading, migrations and coverage configuration.
void host_startup_read_config(const DesktopGameDescriptor* game, const HostArgs* args, const char* active_path,
                              HostStartupConfig* out);
