// The game layer's hooks around every simulated frame: the frame size, the
// begin-simulation hook (fixes and cheats, live ROM patches, test runs, the
// themed-dialog capture, the window-style screen, the per-room widescreen),
// the post-simulation capture that feeds interpolation and the margins, the
// presentation rate, the window's base size, and the widescreen and HUD
// modes.
#pragma once

#include <cstdint>

struct Ppu;

struct ZephFrameState {
  uint32_t frame_counter;  // the last frame number given to the begin hook
  uint16_t last_logged_map;
  uint32_t gameplay_frames;
  bool auto_warp_done;
  bool orig_prev_in_gameplay;
  // The game's window-style screen.
  bool in_winprefs;
  int winprefs_idx;
  uint16_t winprefs_expected_0b15;
  // The themed dialogs' capture of BG3.
  bool dialog_capture_active;
  int dialog_capture_h;
  // Sprite bounds last written to the ROM (left and right margins).
  int last_left, last_right;
  // The current left and right margins.
  int cur_left_space, cur_right_space;
  double active_pres_hz;
  uint64_t post_sim_gen;
};
extern ZephFrameState g_zeph_frame;

// The capture buffer of the themed dialogs: 256 x 256 RGBA, 1,024 bytes a row.
uint32_t* ZephDialogCaptureBuffer();

// The game's window-style options screen is shown: BG mode 4, not blanked,
// BG2 on the main screen, $039F = 0x1924 and the preview tile 0x3EF at row 7,
// column 16 of BG2's first screen.
bool ZephWindowPrefsScreenShown(const Ppu* ppu);

// One row of the window-style ring: a $0B15 value and a dialog theme.
struct ZephWinPrefsEntry {
  uint16_t value;
  uint8_t theme;
};
extern const ZephWinPrefsEntry kWinPrefsEntries[17];

// Descriptor hooks.
void ZephPrepareFrame(int drawable_width, int drawable_height, int* width, int* height);
void ZephBeginSimFrame(unsigned frame);
double ZephPresentationHz(double display_hz);
int32_t ZephWindowBaseWidth(int32_t frame_width);
int32_t ZephWindowBaseHeight();

// After every simulated frame (the draw hook of the game's record).
void ZephCapturePostSimState();

// Widescreen mode (0: 43 columns a side, 1: 85, 2: off) and HUD mode (0
// anchored, 1 centred). The setters save the video settings; the widescreen
// setter also tells the host.
int ZephGetWidescreenMode();
void ZephSetWidescreenMode(int mode);
bool ZephIsWidescreenActive();
int ZephGetWidescreenExtra();
int ZephGetHudPositionMode();
void ZephSetHudPositionMode(int mode);

// Forgets the frame state and the environment read on the first frame.
void ZephFrameReset();
