// Rewind: a ring of recent in-memory snapshots, one every few frames, each
// with a 128x112 thumbnail of the picture then. The player opens a browser (a
// strip of thumbnails over the frozen picture), steps through the history and
// commits to a point: the game is loaded from that snapshot and everything
// newer is dropped. Emulation and main thread only.
#pragma once

#include <cstdint>

constexpr int kRewindDefaultDepth = 60;
constexpr int kRewindMinDepth = 4;
constexpr int kRewindMaxDepth = 240;
constexpr int kRewindDefaultInterval = 6;
constexpr int kRewindMaxInterval = 60;
constexpr int kRewindThumbWidth = 128;
constexpr int kRewindThumbHeight = 112;
constexpr int kRewindStripWidth = 512;
constexpr int kRewindStripHeight = 176;

// The host's preferences from its configuration; a depth or interval of 0 or
// less keeps the previous preference.
void snes_rewind_set_defaults(int enabled, int depth, int interval);
// Decides enabled, depth and interval (host preferences, then
// ZOVOROROVU_REWIND, ZOVOROROVU_REWIND_DEPTH, ZOVOROROVU_REWIND_INTERVAL) and
// allocates the ring; later calls do nothing until snes_rewind_shutdown.
void snes_rewind_configure();
void snes_rewind_shutdown();
bool snes_rewind_enabled();
// The next snes_rewind_note_frame will capture.
bool snes_rewind_will_capture_next();
// The picture of the frame just run (pitch = width pixels), kept as the next
// capture's thumbnail.
void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height);
// Once per simulation step: a snapshot every interval frames.
void snes_rewind_note_frame();

// The browser: opens with at least two snapshots; selection 0 is the newest.
int snes_rewind_open();
bool snes_rewind_is_open();
// Negative goes back in time, anything else toward the present; returns the
// selection.
int snes_rewind_step(int direction);
float snes_rewind_selected_seconds();
// Loads the selected snapshot and drops the newer ones; true when it loaded.
bool snes_rewind_commit();
void snes_rewind_close();
// The strip (512x176) while open; else null, 0, 0 and 0.
int snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// Tests: the history as it stands.
int snes_rewind_count();
int snes_rewind_depth();
int snes_rewind_interval();
