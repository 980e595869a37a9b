// Input scripts (--script): a text file of controller presses with frame
// counts, waits, WRAM pokes, waits for a WRAM condition, save-state saves and
// loads, console resets, turbo, renderer switching, state dumps and quit,
// played back one step per simulated frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses the file and starts playback. A file that cannot be opened is a
// failed script (the run ends before its first frame with exit code 3);
// false then.
bool LoadScript(const char* path);
// Once per frame before it runs: the buttons the script holds this frame
// (players 1 and 2 in bits 0-11 and 12-23). Instant entries (conditions,
// dumps, turbo, renderer, quit) run without using a frame.
uint32_t TickScript();
// Writes the forced pokes into WRAM (before and after every frame).
void ScriptApplyForcedPokes();
// The run must end: the script quit, or failed (a condition timed out, a
// line that must not be skipped was wrong, the file could not be opened).
bool ScriptQuitting();
bool ScriptFailed();
// Bit 0: some press uses player 1's buttons; bit 1: player 2's.
uint32_t ScriptControllerBits();
bool ScriptLoaded();

// Button words: names b y select start up down left right a x l r, any case,
// joined by '+', ',' or '|', each optionally prefixed p1: or p2:. An empty
// or over-long part gives 0; a trailing separator is ignored.
uint32_t ParseButtonMask(const char* text);
// An even, non-zero number of hex digits as bytes (high digit first), when
// offset + the byte count stays inside work RAM; else null. The caller frees.
uint8_t* ParseHexBytes(uint32_t offset, const char* text, size_t* out_size);

// Tests and the fuzz target: forget the script.
void ScriptResetForTest();
