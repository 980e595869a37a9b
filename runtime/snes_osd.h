// On-screen display: a status line (frames per second, the turbo marker), a
// short-lived message line and a volume gauge, each kept here and rendered
// into small 0xAARRGGBB images that the host composites over the picture.
// Main thread only.
#pragma once

#include <cstdint>

struct SDL_Renderer;

// A message of several lines holds at most this many.
constexpr int kSnesOsdMessageLines = 3;
// Largest text image: 64 characters at 16 pixels plus margins, the status
// line and a message's lines.
constexpr int kSnesOsdTextMaxWidth = 1032;
constexpr int kSnesOsdTextMaxHeight = 6 + 18 * (1 + kSnesOsdMessageLines);
// Characters of a line that fit the narrowest picture the display is drawn
// over: 256 pixels, the text at half its size.
constexpr int kSnesOsdFitChars = 31;
constexpr int kSnesOsdVolumeWidth = 60;
constexpr int kSnesOsdVolumeHeight = 160;
constexpr int kSnesOsdDefaultMs = 2000;
constexpr int kSnesOsdVolumeMs = 1500;

// One frame's timing for the FPS meter (called once per frame).
void snes_osd_note_frame();
// Average frame rate over the last 64 frames (fewer while the history fills);
// 0 before the first sample.
float snes_osd_fps();
void snes_osd_toggle_fps();
// Showing the FPS line resets the meter.
void snes_osd_set_fps_visible(bool visible);
bool snes_osd_fps_visible();
void snes_osd_set_turbo(bool on);
bool snes_osd_turbo();

// The message for `duration_ms` (2,000 when not positive); replaces the
// current message. Empty or null text is ignored. It is shown as lines that
// fit (kSnesOsdFitChars), broken at blanks and at every tab, at most
// kSnesOsdMessageLines of them; the last one ends in "..." when the text
// does not end there.
void snes_osd_push(const char* text, int duration_ms);
// "Slot %d saved" / "loaded" / "empty" with n as given, for 2,000 ms.
void snes_osd_push_slot_saved(int n);
void snes_osd_push_slot_loaded(int n);
// A slot that is there but could not be loaded (damaged, another build's, not a file).
void snes_osd_push_slot_load_failed(int n);
void snes_osd_push_slot_empty(int n);
// "Slot N save failed: <why>" (the reason as RtlSaveStateFailure gives it).
void snes_osd_push_slot_save_failed(int n, const char* why);
// The message line's text while it is shown (the lines of a wrapped one
// each ended by '\n' but the last), else "".
const char* snes_osd_message();
// The volume gauge at percent (clamped to 0..100) for 1,500 ms.
void snes_osd_note_volume(int percent);

// True while anything is shown, and once more after the last item went away,
// until snes_osd_present_done().
bool snes_osd_needs_present();
// The text image (status line, then message); 1 when there is one, else
// null, 0, 0 and 0. The image stays valid until the next OSD call.
int snes_osd_image(const uint32_t** pixels, int* width, int* height);
// The volume gauge image while it is shown.
int snes_osd_volume_image(const uint32_t** pixels, int* width, int* height);
void snes_osd_present_done();
// Draws the text image through an SDL renderer at (8, 8).
void snes_osd_draw_sdl(SDL_Renderer* renderer);

// The clocks the OSD reads: SDL's millisecond ticks and performance counter
// unless replaced (tests). Null restores SDL's.
typedef uint32_t (*SnesOsdTicksFn)();
typedef uint64_t (*SnesOsdCounterFn)();
void snes_osd_set_clock(SnesOsdTicksFn ticks_ms, SnesOsdCounterFn counter, SnesOsdCounterFn frequency);
// Tests: back to the process-start state.
void snes_osd_reset_for_test();
