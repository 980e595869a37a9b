// Named states the pages show (the battery-save row's value, an export's
// progress line, the jukebox's status), kept for the UI script's until:
// command, so window tests wait for what the player would see.
#pragma once

namespace vui {

void script_state_set(const char* name, const char* value);
// The last drawn item's centre as the state "item:<name>", for press:<name>.
void script_item(const char* name);
// "" for a name never set.
const char* script_state_get(const char* name);
// Hands script_state_get to the UI script.
void script_state_register();

}  // namespace vui
