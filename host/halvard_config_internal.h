// State the config.ini reader shares with its writer.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "host/halvard_config.h"

namespace halvard_detail {

struct ConfigState {
  int pad_seats = 2;
  bool has_keynameid[kKeyNameCount] = {};
  uint32_t has_assigned_joypad_controls = 0;  // bit per seat: its Controls were named
  uint32_t default_pad_seats = 0;             // bit per seat: default controls added
  bool player_src_seen[8] = {};
  bool keymap_migrated = false;
  bool deadzone_migrated = false;
  bool state_menu_defaults = false;
  bool rewind_keys = false;
  bool loaded_once = false;
  bool main_parse = false;    // the first ParseConfigFile call (config.ini)
  bool in_main_file = false;  // the line being handled is config.ini's own
  bool main_damaged = false;  // config.ini had lines the reader had to skip

  // (section number, lower-case key) of every key whose value a file other
  // than config.ini gives (config.local.ini, a file either includes), with
  // that file: a value written into config.ini would not be the one the
  // game starts with.
  std::map<std::pair<int, std::string>, std::string> elsewhere_keys;

  // VolumeUp / VolumeDown lists as read, with migrated keys replaced.
  std::string volume_up_text, volume_down_text;
};
extern ConfigState s;

}  // namespace halvard_detail

// The values the writer would write now, one per row.
std::vector<std::string> ConfigWriterValues();
// Records the values as the files gave them (end of every parse; the first
// file of a start starts the migrations afresh).
void ConfigNoteWriterBaseline(bool first_file);
// Forgets the values as read (the reader's test reset).
void ConfigWriterReset();

