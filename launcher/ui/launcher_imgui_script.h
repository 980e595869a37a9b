// Named states the pages show (the battery-save row's value, an export's
// progress line, the jukebox's status), kept for the UI script's until:
// command, so window tests wait for what the player would see.
#pragma once

namespace vui {

void script_state_set(const char* name, const char* value);
// The last drawn item's centre as the state "item:<name>", for press:<name>.
void script_item(const char* name);
// Forgets every item's centre: called as a frame begins, so an item holds
// a centre only while it is drawn.
void script_items_forget();
// "" for a name never set.
const char* script_state_get(const char* name);
// Hands script_state_get to the UI script, with every state cleared.
void script_state_register();

}  // namespace vui
