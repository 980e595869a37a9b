// The slide menu's click sounds: rendered once from the game's own sound
// effects, started on the main thread and mixed on the audio thread.
#pragma once

#include <cstdint>

// Renders the clips when their files are missing, then loads them (once).
void ZephInitUiSfx();
// 0 cursor, 1 choose or open, 2 back or close.
void ZephPlayUiSfx(int index);
// The descriptor's audio-mix hook: adds custom music and the clicks.
void ZephMixUiAudio(int16_t* buffer, int frames, int channels, int rate);
