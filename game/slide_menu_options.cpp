// The slide menu's rows: what each row shows and what one change of it does,
// the resets, the two save-and-exit actions and the geometry that drawing and
// the mouse share.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/regular_file.h"
#include "game/custom_music.h"
#include "game/slide_menu_ui.h"
#include "game/ui_sfx.h"
#include "game/zeph_data.h"
#include "game/zeph_effects.h"
#include "game/zeph_frame.h"
#include "game/zeph_host.h"
#include "game/zeph_state_slots.h"
#include "host/halvard_config.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl_saves.h"

namespace {

// The description tables are indexed by row number, as are the label tables and the switches in
// the adjust functions and ZephTabRowText. Moving or inserting a row means changing all of them
// together, along with kTabRowCounts, which guards the indexing.
const char* const kGameDescs[12] = {
    "* Save full machine snapshot to Slot 1 (quillmoor.state1).",
    "* Save full machine snapshot to Slot 2 (quillmoor.state2).",
    "* Save full machine snapshot to Slot 3 (quillmoor.state3).",
    "* Restore full machine snapshot from Slot 1.",
    "* Restore full machine snapshot from Slot 2.",
    "* Restore full machine snapshot from Slot 3.",
    "* 4:3 pillarbox all maps, classic ring menu & checkerboard.",
    "* Switch slideout menu between Compact 6px and Full 8px font.",
    "* Glass dialog colours like Harbor or Emberfall, or Original.",
    "* Restores all Game, Video, CRT & Bloom settings.",
    "* Save all settings and SRAM, then return to launcher.",
    "* Save all settings and SRAM, then exit to desktop.",
};
const char* const kVideoDescs[13] = {
    "* Expands field of view to 16:9 or 21:9 ultrawide.",
    "* Aligns HUD meters to left margin or 4:3 center.",
    "* Clamps pillarbox on maps with edge distortion.",
    "* Switches between 4:3 CRT TV, 8:7 square & 1:1.",
    "* Adjusts native window scale multiplier or fullscreen.",
    "* Syncs presentation to display refresh (Off/On/Adaptive).",
    "* 3-buffer presentation ring across all render modes.",
    "* Quick CRT preset. Fine-tune details in the CRT tab.",
    "* Removes SNES 32 sprites-per-scanline flicker limit.",
    "* Unlocks high-refresh (100 Hz+) smooth subpixel camera scrolling.",
    "* Subpixel sprite interpolation for smooth high-Hz entity motion.",
    "* Runs 65816 CPU & DMA 4x faster between VBlanks to eliminate lag.",
    "* Restores Video, Aspect, Scale & CRT to defaults.",
};
const char* const kAudioDescs[8] = {
    "* Enables or mutes host audio output.",
    "* Adjusts master mixer volume (0% to 100%).",
    "* Switch live between Original SPC and soundtracks/ packs.",
    "* Relative volume for custom FLAC/OGG/WAV/PCM/MP3 music.",
    "* Rescan soundtracks/ and refresh TRACKLIST.txt + README.txt.",
    "* Sets audio output sample rate (22050-48000 Hz).",
    "* Sets audio buffer size (256-2048 samples).",
    "* Restores Audio settings to defaults.",
};
const char* const kFixDescs[5] = {
    "* Fix: Silver Sheath correctly boosts sword attack.",
    "* Fix: Prevents Defend/Atlas buffs wrapping stats.",
    "* Fix: Fixes dog EXP formula past Lv 39 up to 99.",
    "* Fix: Prevents player clipping walls on map load.",
    "* Fix: Smooth cached ring menu (or Original SNES).",
};
const char* const kCrtDescs[9] = {
    "* Selects 1-click CRT or Just Scanlines profiles.",
    "* Disables masks for pure horizontal scanlines only.",
    "* Scanline density: Fine 1px (close) up to 4px wide.",
    "* Darkness of scanlines from 15% subtle to 100% black.",
    "* Electron beam profile: Thin single or thick double.",
    "* Adds vertical/grid mask (Off = pure scanlines).",
    "* Restores punch and phosphor glow dimmed by scanlines.",
    "* Simulates curved CRT cathode ray tube edge falloff.",
    "* Restores CRT to Fine 1px 15% (Pure Horizontal).",
};
const char* const kBloomDescs[7] = {
    "* Selects curated 1-click bloom and glow presets.",
    "* Brightness and strength of the glowing bloom aura.",
    "* Minimum luminance required for a pixel to emit glow.",
    "* Pixel blur radius: controls how far light bleeds out.",
    "* Blending algorithm: Screen glow vs Additive neon.",
    "* Color atmosphere tint applied to the emitted glow.",
    "* Restores Bloom to default (50%, 80, 4px, Additive).",
};
const char* const kInputDescs[5] = {
    "* Master audio output volume level (0% to 100%).",
    "* Gamepad controller assigned to Player 1 input.",
    "* Custom keybinds configuration file (keybinds.ini).",
    "* Hotkey used to toggle this settings menu drawer.",
    "* Hotkey used to toggle the floating debug tools overlay.",
};
// Indexed by tab. Tab 7 has no descriptions: ZephTabRowDescription tests for the null, and
// ZephTabDescriptionBlock turns that tab away before it reads the table.
const char* const* const kDescs[8] = {kGameDescs, kVideoDescs, kAudioDescs, kFixDescs,
                                      kCrtDescs,  kBloomDescs, kInputDescs, nullptr};

// Labels in brackets are buttons and get no value text. Their wording must match kShortButtons to
// the letter, or they are not shortened in narrow panels.
const char* const kVideoLabels[13] = {
    "Widescreen Aspect Ratio",       "Status Bar HUD Position",
    "Per-Map Pillarbox Clamping",    "Display Aspect Mode",
    "Window Scaling",                "VSync",
    "Triple Buffering",              "CRT Emulation Preset",
    "Remove Sprite Flicker Limits",  "Framerate & Pacing",
    "Subpixel Sprite Interpolation", "Eliminate Lag Frames (Fast CPU/DMA)",
    "[ Reset Video Settings to Default ]",
};
const char* const kAudioLabels[8] = {
    "Audio Output",          "Master Volume",          "Soundtrack Pack",   "Custom Music Volume",
    "[ Rescan Soundtrack Packs ]", "Audio Sample Rate", "Audio Buffer Size", "[ Reset Audio Settings to Default ]",
};
const char* const kFixLabels[5] = {"Silver Sheath Attack Boost Fix", "Atlas / Defend Stat Underflow Fix",
                                   "Dog Level 39+ Progression Fix", "Boundary Softlock Prevention", "Ring Menu"};
const char* const kCrtLabels[9] = {
    "CRT Emulation Preset",         "[ Just Scanlines (Disable Masks) ]", "Scanline Spacing / Density",
    "Scanline Opacity / Strength",  "Scanline Beam Thickness",            "Phosphor Shadow Mask",
    "Luminance / Brightness Boost", "Curved Glass Tube Vignette",         "[ Reset CRT Settings to Default ]",
};
const char* const kBloomLabels[7] = {
    "Bloom Effect Preset",      "Bloom Glow Intensity", "Luminance Glow Cutoff",
    "Bloom Blur Spread Radius", "Glow Blending Mode",   "Atmosphere Color Tint",
    "[ Reset Bloom Settings to Default ]",
};
const char* const kInputLabels[5] = {"Master Audio Volume", "Primary Gamepad Slot", "Custom Keybinds File",
                                     "Slide Menu Toggle Hotkey", "Debug Overlay Hotkey"};

// Shorter names of the buttons for panels too narrow for their whole names.
constexpr struct {
  // The lookup key, compared as a whole string.
  const char* whole;
  const char* shorter;
} kShortButtons[] = {
    {"[ Reset All Settings to Default ]", "[ Reset All Settings ]"},
    {"[ Reset Video Settings to Default ]", "[ Reset Video Settings ]"},
    {"[ Reset Audio Settings to Default ]", "[ Reset Audio Settings ]"},
    {"[ Reset CRT Settings to Default ]", "[ Reset CRT Settings ]"},
    {"[ Reset Bloom Settings to Default ]", "[ Reset Bloom Settings ]"},
    {"[ Just Scanlines (Disable Masks) ]", "[ Just Scanlines ]"},
    {"[ Exit to Launcher ]", "[ Launcher ]"},
    {"[ Exit to Desktop ]", "[ Desktop ]"},
};

// A text that is not in the table comes back as the same pointer, so any label may be passed in.
const char* shorter_button(const char* whole) {
  for (const auto& b : kShortButtons)
    if (std::strcmp(b.whole, whole) == 0) return b.shorter;
  return whole;
}

// N is deduced from the table, so the bound follows its size. An index outside it, such as a bad
// stored setting, shows "?" instead of reading past the end.
template <size_t N>
const char* name_of(const char* const (&table)[N], int index) {
  return index >= 0 && size_t(index) < N ? table[index] : "?";
}

// Wraps in both directions. The second modulo is needed because % keeps the sign in C++: cycle(0,
// -1, 3) gives -1, then 2, then 2.
int cycle(int value, int direction, int n) { return ((value + direction) % n + n) % n; }

// `slot` counts from 0 but the file names count from 1, so slot 0 looks for quillmoor.state1. The
// test opens the file on each call, with nothing cached, so a state saved a moment ago shows up
// the next time the row text is built.
bool slot_file_exists(int slot) {
  const char* root = RtlSaveRoot();
  // A null or empty save root falls back to the relative directory "saves".
  if (!root || !*root) root = "saves";
  char path[160];
  std::snprintf(path, sizeof path, "%s/quillmoor.state%d", root, slot + 1);
  FILE* f = FopenRegularFile(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Swaps the game's window pattern at 0x0B15 along with the mode flag. Its one caller passes the
// opposite of the current mode; switching on twice in a row would overwrite the remembered pattern
// with 0x1944.
void set_original_mode(bool on) {
  ZephMenuState& m = g_zeph_menu;
  const uint16_t style = ZephWram16(0x0B15);
  if (on) {
    // Only a value within the window pattern range is remembered, so an unset or foreign value
    // cannot be written back later.
    if (style >= 0x1924 && style <= 0x19A4) m.orig_saved_0b15 = style;
    ZephWramWrite16(0x0B15, 0x1944);
    m.original_mode = 1;
  } else {
    // With no valid pattern remembered, the game's current one is left alone.
    if (m.orig_saved_0b15 >= 0x1924 && m.orig_saved_0b15 <= 0x19A4) ZephWramWrite16(0x0B15, m.orig_saved_0b15);
    m.original_mode = 0;
  }
}

// Only records the request; nothing is reset or closed here. ZephRunConfirmation later carries out
// the code: 1 all settings, 2 video and audio, 3 CRT, 4 bloom, 5 exit to launcher, 6 exit to
// desktop.
void confirm(int code) {
  g_zeph_menu.reset_confirm = code;
  g_zeph_menu.reset_confirm_choice = 1;
}

// Walks a ring of 1x, 2x, 3x, 4x and fullscreen. Up from 4x enters fullscreen and up again returns
// to 1x; down runs the other way, so 1x leads to fullscreen and fullscreen to 4x. The window
// leaves fullscreen before its scale is set.
void window_scaling(int direction) {
  const bool fullscreen = g_config.fullscreen != 0;
  const int scale = ZephHostWindowScale();
  if (direction > 0) {
    if (fullscreen) {
      ZephHostSetFullscreen(0);
      ZephHostSetWindowScale(1);
    } else if (scale > 3) {
      ZephHostSetFullscreen(1);
    } else {
      ZephHostChangeWindowScale(1);
    }
  } else {
    if (fullscreen) {
      ZephHostSetFullscreen(0);
      ZephHostSetWindowScale(4);
    } else if (scale <= 1) {
      ZephHostSetFullscreen(1);
    } else {
      ZephHostChangeWindowScale(-1);
    }
  }
}

// Steps through a list of allowed values, wrapping at the ends. A current value that is not
// listed, perhaps from a hand-edited setting, has no neighbour, so it jumps to other_up or
// other_down by direction. With the sample rates, 48000 goes up to 22050, while an unlisted 32000
// goes up to 22050 and down to 44100.
int step_in(const int* values, int n, int current, int direction, int other_up, int other_down) {
  for (int i = 0; i < n; ++i)
    if (values[i] == current) return values[cycle(i, direction, n)];
  return direction > 0 ? other_up : other_down;
}

// Rows 0-7 act the same in either direction; only the theme row uses it. Saving and loading a
// state happen at once, while rows 9-11 ask for confirmation first.
void adjust_game(int row, int direction) {
  ZephMenuState& m = g_zeph_menu;
  (void)direction;
  switch (row) {
    case 0: case 1: case 2: ZephSaveStateSlot(row); break;
    // Rows 3-5 map to slots 0-2.
    case 3: case 4: case 5: ZephLoadStateSlot(row - 3); break;
    case 6:
      set_original_mode(!m.original_mode);
      ZephSaveVideoConfig();
      break;
    case 7:
      m.menu_full_font = !m.menu_full_font;
      // The two fonts have different row heights, so a scroll offset from one does not fit the
      // other. Both tabs go back to the top, and -1, which is no row number, makes them forget the
      // row last selected.
      m.game_scroll_y = m.av_scroll = 0;
      m.game_last_sel_row = m.av_last_sel_row = -1;
      ZephSaveVideoConfig();
      break;
    case 8:
      // Nine themes: the eight glass palettes, then 8, the game's own window pattern.
      m.dialog_theme = cycle(m.dialog_theme, direction, 9);
      // Theme 8 draws the pattern held at 0x0B15, so on arrival there pattern 0x1994 is replaced
      // by 0x1944. Other patterns are kept.
      if (m.dialog_theme == 8 && ZephWram16(0x0B15) == 0x1994) ZephWramWrite16(0x0B15, 0x1944);
      ZephSaveDialogConfig();
      break;
    case 9: confirm(1); break;
    case 10: confirm(5); break;
    case 11: confirm(6); break;
  }
}

// Settings are kept in two places, and each row must use the matching way to store them: fields of
// g_zeph_menu are written by the ZephSave functions, while fields of g_config are marked dirty for
// the host.
void adjust_video(int row, int direction) {
  ZephMenuState& m = g_zeph_menu;
  switch (row) {
    case 0: ZephSetWidescreenMode(cycle(m.ws_mode, direction, 3)); break;
    // Any mode other than 0 goes back to 0, so this is a plain toggle.
    case 1: ZephSetHudPositionMode(m.hud_mode ? 0 : 1); break;
    case 2:
      m.pillarbox = !m.pillarbox;
      ZephSaveVideoConfig();
      break;
    case 3:
      g_config.display_aspect = uint8_t(cycle(g_config.display_aspect, direction, 3));
      ZephHostMarkConfigDirty();
      ZephRequestClockReset();
      break;
    case 4: window_scaling(direction); break;
    case 5: ZephHostSetVsync(cycle(ZephHostVsync(), direction, 3)); break;
    case 6: ZephHostSetTripleBuffering(!ZephHostTripleBuffering()); break;
    case 7:
      // Eleven presets, 0-10. Preset 10 is the one adjust_crt selects when a single CRT value is
      // changed by hand.
      ZephApplyCrtPreset(unsigned(cycle(m.crt_preset, direction, 11)));
      ZephSaveCrtConfig();
      break;
    case 8:
      g_config.no_sprite_limits = !g_config.no_sprite_limits;
      ZephHostMarkConfigDirty();
      break;
    case 9:
      m.lock_60fps = !m.lock_60fps;
      // Cleared whichever way the lock is switched, so a frame delay disabled earlier does not
      // outlast a change of this row.
      g_config.disable_frame_delay = false;
      ZephRequestClockReset();
      ZephSaveVideoConfig();
      break;
    case 10:
      m.interpolate_sprites = !m.interpolate_sprites;
      ZephSaveVideoConfig();
      break;
    case 11:
      m.eliminate_lag_frames = !m.eliminate_lag_frames;
      // The frame driver is told directly as well; changing the menu's flag does not reach it by
      // itself. ZephResetVideoToDefault does the same.
      snes_beam_frame_driver_set_fast_cpu(m.eliminate_lag_frames);
      ZephSaveVideoConfig();
      break;
    case 12: confirm(2); break;
  }
}

// On/off, sample rate and buffer size pass true to ZephHostApplyAudioSettings, volume passes
// false. A new row has to choose the kind it belongs to.
void adjust_audio(int row, int direction) {
  static const int kRates[4] = {22050, 32040, 44100, 48000};
  static const int kSamples[4] = {256, 512, 1024, 2048};
  switch (row) {
    case 0:
      g_config.enable_audio = !g_config.enable_audio;
      ZephHostApplyAudioSettings(true);
      break;
    case 1:
      // Stops at 0 and 100, unlike the master volume on the Input tab, which changes the same
      // setting but wraps around.
      g_config.volume = std::clamp(g_config.volume + 5 * direction, 0, 100);
      ZephHostApplyAudioSettings(false);
      break;
    case 2:
      ZephCustomMusicCyclePack(direction);
      ZephCustomMusicSyncFrame();
      break;
    case 3:
      // Custom music may go up to 150 percent, so it can be raised above its normal level.
      ZephCustomMusicSetVolumePercent(std::clamp(ZephCustomMusicGetVolumePercent() + 5 * direction, 0, 150));
      ZephCustomMusicSyncFrame();
      break;
    case 4: {
      // The rescan must come first, as the counts below describe its result.
      const int active = ZephCustomMusicRescan();
      ZephCustomMusicSyncFrame();
      // The list starts with two fixed entries, the default pack and the original SPC sound, which
      // are not packs of their own. The default one is counted again if it holds tracks: four
      // entries with tracks in pack 0 give 2 + 1 = 3. The max covers a list shorter than two.
      const int packs = std::max(ZephCustomMusicGetPackCount() - 2, 0) + (ZephCustomMusicGetPackTrackCount(0) > 0);
      char text[64];
      std::snprintf(text, sizeof text, "Rescanned: %d pack(s), %d track(s) active", packs, active);
      ZephSetMenuToast(text);
      break;
    }
    case 5:
      // The highest rate, 48000, still fits the 16-bit field; a rate above 65535 would not.
      g_config.audio_freq = uint16_t(step_in(kRates, 4, g_config.audio_freq, direction, 22050, 44100));
      ZephHostApplyAudioSettings(true);
      break;
    case 6:
      g_config.audio_samples = uint16_t(step_in(kSamples, 4, g_config.audio_samples, direction, 1024, 256));
      ZephHostApplyAudioSettings(true);
      break;
    // The same code as on the Video tab, since ZephResetVideoToDefault restores the audio settings
    // too.
    case 7: confirm(2); break;
  }
}

// The pointers stand in the row order of kFixLabels, and ZephTabRowText lists the flags in that
// order too. The four fixes are stored with the debug settings, the ring menu with the video
// settings.
void adjust_fixes(int row) {
  ZephMenuState& m = g_zeph_menu;
  uint8_t* const flags[4] = {&m.fix_silver_sheath, &m.fix_atlas_underflow, &m.fix_dog_leveling, &m.fix_softlocks};
  if (row < 4) {
    *flags[row] = !*flags[row];
    ZephSaveDebugConfig();
  } else if (row == 4) {
    m.enhanced_ring_menu = !m.enhanced_ring_menu;
    ZephSaveVideoConfig();
  }
}

void adjust_crt(int row, int direction) {
  ZephMenuState& m = g_zeph_menu;
  // Leaves before the save at the end, because nothing has changed until the reset is confirmed.
  if (row == 8) {
    confirm(3);
    return;
  }
  switch (row) {
    case 0: ZephApplyCrtPreset(unsigned(cycle(m.crt_preset, direction, 11))); break;
    case 1:
      // Removes mask and vignette but keeps density and opacity, then picks the preset number that
      // goes with them without applying that preset. Density 0 gives preset 2; density 2 gives
      // preset 1 at opacity 3 and preset 3 at opacity 5.
      m.crt_mask = m.crt_vignette = 0;
      m.crt_preset = m.crt_density == 0 ? 2 : m.crt_opacity < 4 ? 1 : 3;
      break;
    // Rows 2-7 each change one value by hand, so they move the preset to 10; the old preset's name
    // would no longer describe the settings.
    case 2: m.crt_preset = 10; m.crt_density = cycle(m.crt_density, direction, 5); break;
    case 3: m.crt_preset = 10; m.crt_opacity = cycle(m.crt_opacity, direction, 7); break;
    // A mask wraps both ways when the number of choices is a power of two: (0 - 1) & 1 is 1 here,
    // and (0 - 1) & 3 is 3 in the rows with four choices.
    case 4: m.crt_preset = 10; m.crt_thickness = (m.crt_thickness + direction) & 1; break;
    case 5: m.crt_preset = 10; m.crt_mask = (m.crt_mask + direction) & 3; break;
    case 6: m.crt_preset = 10; m.crt_bloom = (m.crt_bloom + direction) & 3; break;
    case 7: m.crt_preset = 10; m.crt_vignette = cycle(m.crt_vignette, direction, 3); break;
  }
  ZephSaveCrtConfig();
}

// Works like adjust_crt, with preset 7 standing for values changed by hand. Cycling the preset row
// covers 0-8, where 8 is also the number ZephMenuBloomDefaults sets.
void adjust_bloom(int row, int direction) {
  ZephMenuState& m = g_zeph_menu;
  if (row == 6) {
    confirm(4);
    return;
  }
  switch (row) {
    case 0: ZephApplyBloomPreset(unsigned(cycle(m.bloom_preset, direction, 9))); break;
    case 1: m.bloom_preset = 7; m.bloom_intensity = cycle(m.bloom_intensity, direction, 7); break;
    case 2: m.bloom_preset = 7; m.bloom_threshold = (m.bloom_threshold + direction) & 3; break;
    case 3: m.bloom_preset = 7; m.bloom_radius = (m.bloom_radius + direction) & 3; break;
    case 4: m.bloom_preset = 7; m.bloom_blend = cycle(m.bloom_blend, direction, 3); break;
    case 5: m.bloom_preset = 7; m.bloom_tint = (m.bloom_tint + direction) & 3; break;
  }
  ZephSaveBloomConfig();
}

void default_crt() {
  ZephMenuCrtDefaults();
  ZephSaveCrtConfig();
}

void default_bloom() {
  ZephMenuBloomDefaults();
  ZephSaveBloomConfig();
}

// Shared by both exits, so a new settings file of the menu needs to be added here once.
void save_all_files() {
  ZephSaveVideoConfig();
  ZephSaveCrtConfig();
  ZephSaveBloomConfig();
  ZephSaveDialogConfig();
  ZephSaveMapPillarboxConfig();
  ZephSaveDebugConfig();
}

}  // namespace

// Changes memory only; default_crt adds the save. All the values are indices into the CRT name
// tables, so 0 selects the first entry of each, not an amount of zero.
void ZephMenuCrtDefaults() {
  ZephMenuState& m = g_zeph_menu;
  m.crt_preset = m.crt_density = m.crt_opacity = m.crt_thickness = m.crt_mask = m.crt_bloom = m.crt_vignette = 0;
}

// Memory only, like the CRT defaults. The numbers are positions in the bloom name tables, not
// percentages or pixels: an intensity of 2 means the third entry.
void ZephMenuBloomDefaults() {
  ZephMenuState& m = g_zeph_menu;
  m.bloom_preset = 8;
  m.bloom_intensity = 2;
  m.bloom_threshold = 3;
  m.bloom_radius = 3;
  m.bloom_blend = 1;
  m.bloom_tint = 0;
}

// The one way in to the adjust functions, which rely on its checks and do not test for bad rows
// themselves. The tab is tested before it indexes kTabRowCounts. Tab 7 is refused, as it has
// nothing to adjust. `direction` is expected to be a step of 1 or -1.
void AdjustTabOption(int tab, int row, int direction) {
  if (tab < 0 || tab > 6 || row < 0 || row >= kTabRowCounts[tab]) return;
  switch (tab) {
    case 0: adjust_game(row, direction); break;
    case 1: adjust_video(row, direction); break;
    case 2: adjust_audio(row, direction); break;
    case 3: adjust_fixes(row); break;
    case 4: adjust_crt(row, direction); break;
    case 5: adjust_bloom(row, direction); break;
    case 6:
      if (row == 0) {
        // Steps of 20 that wrap instead of stopping: 80 goes to 100, then 120 becomes 0. A volume
        // between the steps does the same, so 90 goes up to 0 and 10 goes down to 100.
        int v = g_config.volume + 20 * direction;
        if (v > 100) v = 0;
        if (v < 0) v = 100;
        g_config.volume = v;
        ZephHostMarkConfigDirty();
        ZephHostApplyAudioSettings(false);
      }
      // The other Input rows show fixed texts and cannot be changed here.
      break;
  }
}

// Reaches further than its name: it also restores audio, custom music, CRT, the dialog theme, the
// menu font, the ring menu and original mode. Bloom and the fixes are left to
// ZephResetAllToDefault, which passes false for `toast` so that its own message is the one shown.
void ZephResetVideoToDefault(bool toast) {
  ZephMenuState& m = g_zeph_menu;
  m.pillarbox = 1;
  m.hud_mode = 0;
  m.lock_60fps = 0;
  m.interpolate_sprites = 0;
  m.enhanced_ring_menu = 1;
  m.original_mode = 0;
  m.menu_full_font = 0;
  m.eliminate_lag_frames = 1;
  snes_beam_frame_driver_set_fast_cpu(1);
  g_config.disable_frame_delay = false;
  m.ws_mode = 1;
  ZephHostSetWidescreen(true);
  // Saved after the menu's video fields above are all set, so the file receives the complete set.
  ZephSaveVideoConfig();
  ZephRequestClockReset();
  m.dialog_theme = 0;
  ZephSaveDialogConfig();
  g_config.display_aspect = 1;
  g_config.no_sprite_limits = true;
  // Windowed first: the host ignores a scale while fullscreen.
  if (g_config.fullscreen) ZephHostSetFullscreen(0);
  ZephHostSetWindowScale(4);
  ZephHostSetVsync(1);
  ZephHostSetTripleBuffering(1);
  g_config.audio_freq = 48000;
  g_config.audio_samples = 512;
  g_config.enable_audio = true;
  g_config.volume = 20;
  // One call after all four audio fields are set, so the host takes them over together.
  ZephHostApplyAudioSettings(true);
  ZephCustomMusicResetSettings();
  default_crt();
  ZephHostMarkConfigDirty();
  ZephRequestClockReset();
  if (toast) ZephSetMenuToast(">> A/V & CRT settings restored to default! <<");
}

// Builds on the video reset and adds what that leaves out: the four fixes go on, the five debug
// cheats go off and bloom returns to its defaults. The debug settings are saved here because the
// video reset does not write them.
void ZephResetAllToDefault() {
  ZephMenuState& m = g_zeph_menu;
  m.fix_silver_sheath = m.fix_atlas_underflow = m.fix_dog_leveling = m.fix_softlocks = 1;
  m.inf_hp = m.inf_stamina = m.one_hit_ko = m.walk_walls = m.exp_2x = 0;
  m.jukebox_keep_song = 1;
  ZephResetVideoToDefault(false);
  default_bloom();
  ZephSaveDebugConfig();
  ZephHostMarkConfigDirty();
  ZephSetMenuToast(">> All settings restored to default! <<");
}

// Settings are stored before the exit is requested, so that the request comes last.
void ZephSaveAllConfigsAndExit() {
  save_all_files();
  ZephHostMarkConfigDirty();
  ZephHostSetWidescreen(g_config.widescreen);
  ZephHostRequestExit();
}

// Everything is written before the launcher is started, so the new process finds finished files.
// The game asks to exit only if the launcher did start; otherwise it goes on running with a
// message, and what was saved stays saved.
void ZephSaveAllConfigsAndExitToLauncher() {
  save_all_files();
  ZephHostSetWidescreen(g_config.widescreen);
  RtlWriteSram();
  ZephHostRestoreDesktopModeForExit();
  static const char* const kArgs[1] = {"--launcher"};
  if (!ZephHostRelaunch(1, kArgs)) {
    std::fputs("[menu] the launcher could not be started\n", stderr);
    ZephSetMenuToast("Launcher could not be started");
    return;
  }
  ZephHostRequestExit();
}

// Receives the code stored by confirm once the player has agreed. An unknown code does nothing.
void ZephRunConfirmation(int code) {
  switch (code) {
    case 1: ZephResetAllToDefault(); break;
    case 2: ZephResetVideoToDefault(true); break;
    case 3:
      default_crt();
      ZephSetMenuToast(">> CRT settings restored to default! <<");
      break;
    case 4:
      default_bloom();
      ZephSetMenuToast(">> Bloom settings restored to default! <<");
      break;
    case 5: ZephSaveAllConfigsAndExitToLauncher(); break;
    case 6: ZephSaveAllConfigsAndExit(); break;
  }
}

// Both buffers need room for at least one byte, since they are emptied before the arguments are
// checked; a false return therefore leaves two empty strings. Longer texts are cut to fit. Buttons
// keep an empty value, and tab 7 has no case, so a valid row there gets two empty texts.
bool ZephTabRowText(int tab, int row, char* label, int label_size, char* value, int value_size) {
  label[0] = value[0] = 0;
  if (tab < 0 || tab > 7 || row < 0 || row >= kTabRowCounts[tab]) return false;
  const ZephMenuState& m = g_zeph_menu;
  // In original mode some rows show what that mode imposes instead of the stored setting. The
  // setting itself is untouched and shows again when the mode is switched off.
  const bool orig = m.original_mode;
  auto set_label = [&](const char* t) { std::snprintf(label, size_t(label_size), "%s", t); };
  auto set_value = [&](const char* t) { std::snprintf(value, size_t(value_size), "%s", t); };
  auto on_off = [&](bool on, const char* yes, const char* no) { set_value(on ? yes : no); };
  switch (tab) {
    case 0:
      if (row < 3) {
        std::snprintf(label, size_t(label_size), "Save State Slot %d", row + 1);
        on_off(slot_file_exists(row), "[Saved]", "[Empty]");
      } else if (row < 6) {
        // Row 3 is slot 1 to the player and slot 0 to slot_file_exists, hence the two different
        // offsets.
        std::snprintf(label, size_t(label_size), "Load State Slot %d", row - 2);
        on_off(slot_file_exists(row - 3), "[Ready]", "[Empty]");
      } else if (row == 6) {
        set_label("Original Mode");
        on_off(orig, "On (4:3)", "Off");
      } else if (row == 7) {
        set_label("Menu Font");
        on_off(m.menu_full_font, "Full Size (8px)", "Compact (6px)");
      } else if (row == 8) {
        set_label("Dialog Box Theme");
        set_value(orig ? "Original (SNES)" : name_of(kDialogThemeNames, m.dialog_theme));
      } else {
        static const char* const kButtons[3] = {"[ Reset All Settings to Default ]", "[ Exit to Launcher ]",
                                                "[ Exit to Desktop ]"};
        // Rows 9, 10 and 11 are the buttons.
        set_label(kButtons[row - 9]);
      }
      break;
    case 1: {
      set_label(kVideoLabels[row]);
      static const char* const kWs[3] = {"16:9 Widescreen", "21:9 Ultrawide", "Off (4:3 Standard)"};
      static const char* const kAspects[3] = {"4:3 CRT TV", "8:7 Square", "1:1 Pixel"};
      static const char* const kVsync[3] = {"Off", "On", "Adaptive"};
      switch (row) {
        case 0: set_value(name_of(kWs, m.ws_mode)); break;
        case 1: set_value(orig ? "Original 4:3 (Orig)" : m.hud_mode ? "Original 4:3 Center" : "Move Left Margin"); break;
        case 2: set_value(orig ? "All 4:3 (Orig)" : m.pillarbox ? "Enabled" : "Disabled"); break;
        case 3: set_value(name_of(kAspects, g_config.display_aspect)); break;
        case 4: {
          int scale = ZephHostWindowScale();
          // A scale below 1 is shown as 4, the scale that the video reset sets.
          if (scale < 1) scale = 4;
          if (g_config.fullscreen)
            set_value("Fullscreen");
          else
            std::snprintf(value, size_t(value_size), "%dx Native", scale);
          break;
        }
        case 5: set_value(name_of(kVsync, ZephHostVsync())); break;
        case 6: on_off(ZephHostTripleBuffering(), "On", "Off"); break;
        case 7: set_value(name_of(kCrtPresetNames, m.crt_preset)); break;
        case 8: on_off(g_config.no_sprite_limits, "ON (No Flicker)", "OFF (Standard 32)"); break;
        case 9: on_off(m.lock_60fps, "Locked (60 FPS)", "High-Hz Subpixel Scroll"); break;
        case 10: on_off(m.interpolate_sprites, "ON (Subpixel)", "OFF (60 Hz Snap)"); break;
        case 11: on_off(m.eliminate_lag_frames, "ON (No Slowdown)", "OFF (Original SNES)"); break;
      }
      break;
    }
    case 2:
      set_label(kAudioLabels[row]);
      switch (row) {
        case 0: on_off(g_config.enable_audio, "On", "Off"); break;
        case 1: std::snprintf(value, size_t(value_size), "%d%%", g_config.volume); break;
        case 2: {
          const int pack = ZephCustomMusicGetActivePackIndex();
          // Pack 0 is the default pack and 1 the original SPC sound; real packs start at 2 and
          // show their own name.
          if (pack == 0) {
            std::snprintf(value, size_t(value_size), "Default (%d)", ZephCustomMusicGetPackTrackCount(0));
          } else if (pack == 1) {
            set_value("Original (SPC)");
          } else {
            const char* name = ZephCustomMusicGetActivePackDisplayName();
            // strlen and the %s below need a string, so a missing name becomes an empty one.
            if (!name) name = "";
            // Room for 18 bytes of the name, two dots and the closing zero, with one byte to
            // spare. A 25-byte name shows its first 18 followed by the dots.
            char cut[22];
            std::snprintf(cut, sizeof cut, "%.18s%s", name, std::strlen(name) > 18 ? ".." : "");
            std::snprintf(value, size_t(value_size), "%s (%d)", cut, ZephCustomMusicGetPackTrackCount(pack));
          }
          break;
        }
        case 3: std::snprintf(value, size_t(value_size), "%d%%", ZephCustomMusicGetVolumePercent()); break;
        case 5: std::snprintf(value, size_t(value_size), "%u Hz", unsigned(g_config.audio_freq)); break;
        case 6: std::snprintf(value, size_t(value_size), "%u samples", unsigned(g_config.audio_samples)); break;
      }
      break;
    case 3:
      set_label(kFixLabels[row]);
      if (row < 4) {
        // The order must match the pointers in adjust_fixes, or a row would show one fix and
        // switch another.
        const uint8_t flags[4] = {m.fix_silver_sheath, m.fix_atlas_underflow, m.fix_dog_leveling, m.fix_softlocks};
        on_off(flags[row], "Enabled", "Disabled");
      } else {
        set_value(orig ? "Original (Orig)" : m.enhanced_ring_menu ? "Enhanced" : "Original");
      }
      break;
    case 4:
      set_label(kCrtLabels[row]);
      switch (row) {
        case 0: set_value(name_of(kCrtPresetNames, m.crt_preset)); break;
        case 2: set_value(name_of(kCrtDensityNames, m.crt_density)); break;
        case 3: set_value(name_of(kCrtOpacityNames, m.crt_opacity)); break;
        case 4: set_value(name_of(kCrtThicknessNames, m.crt_thickness)); break;
        case 5: set_value(name_of(kCrtMaskNames, m.crt_mask)); break;
        case 6: set_value(name_of(kCrtBloomNames, m.crt_bloom)); break;
        case 7: set_value(name_of(kCrtVignetteNames, m.crt_vignette)); break;
      }
      break;
    case 5:
      set_label(kBloomLabels[row]);
      switch (row) {
        case 0: set_value(name_of(kBloomPresetNames, m.bloom_preset)); break;
        case 1: set_value(name_of(kBloomIntensityNames, m.bloom_intensity)); break;
        case 2: set_value(name_of(kBloomThreshNames, m.bloom_threshold)); break;
        case 3: set_value(name_of(kBloomRadiusNames, m.bloom_radius)); break;
        case 4: set_value(name_of(kBloomBlendNames, m.bloom_blend)); break;
        case 5: set_value(name_of(kBloomTintNames, m.bloom_tint)); break;
      }
      break;
    case 6: {
      set_label(kInputLabels[row]);
      // Constant texts for rows 1-4, not read from any setting; only the volume in row 0 is live.
      static const char* const kFixed[4] = {"Player 1 (Auto-detected)", "keybinds.ini (Loaded)", "LT / Esc / F1",
                                            "RT / F2"};
      if (row == 0) {
        if (g_config.volume == 0)
          set_value("Muted (0%)");
        else
          std::snprintf(value, size_t(value_size), "%d%%", g_config.volume);
      } else {
        set_value(kFixed[row - 1]);
      }
      break;
    }
  }
  return true;
}

// Never null: a bad tab or row, or a tab without descriptions, gives an empty string that can be
// drawn or measured as it is.
const char* ZephTabRowDescription(int tab, int row) {
  if (tab < 0 || tab > 7 || row < 0 || row >= kTabRowCounts[tab] || !kDescs[tab]) return "";
  return kDescs[tab][row];
}

// Measured in the current font, so the menu's font should already be set. The shorter name is not
// measured again and may still be wider than `width`.
const char* ZephButtonText(const char* whole, int width) {
  return MeasureSmallText(whole) <= width ? whole : shorter_button(whole);
}

// Both names are shortened together, so the pair keeps one style. They need a gap of 12 between
// them and 44 pixels of margin: a panel 256 wide leaves 212 for both names and the gap.
void ZephExitButtonTexts(int panel_w, const char** left, const char** right) {
  *left = "[ Exit to Launcher ]";
  *right = "[ Exit to Desktop ]";
  // Centred in the panel, clear of the scroll bar with their highlights.
  if (MeasureSmallText(*left) + 12 + MeasureSmallText(*right) <= panel_w - 44) return;
  *left = shorter_button(*left);
  *right = shorter_button(*right);
}

// The rows get tighter as their number grows: more than 11 rows use a pitch of 9 or 13, 8 to 11
// rows 12 or 14. Tab 3 has its own layout, with more space above. Either output may be null. Texts
// start two pixels below first_y, which the callers add themselves.
void GetTabRowLayout(int tab, int* first_y, int* row_h) {
  const bool full = g_zeph_menu.menu_full_font;
  int y = 47, h = 12;
  if (tab == 3) {
    y = full ? 60 : 55;
    h = full ? 15 : 14;
  } else if (tab >= 0 && tab <= 7 && kTabRowCounts[tab] > 11) {
    y = 48;
    h = full ? 13 : 9;
  } else if (tab >= 0 && tab <= 7 && kTabRowCounts[tab] >= 8) {
    y = full ? 48 : 47;
    h = full ? 14 : 12;
  } else {
    // The Input tab's rows closer with the full font, for the key box under them.
    y = full ? 48 : 47;
    h = full ? (tab == 6 ? 13 : 15) : 12;
  }
  if (first_y) *first_y = y;
  if (row_h) *row_h = h;
}

// The Game tab does not use an even pitch, because its rows stand in groups with gaps between
// them. In the compact font rows 0-2 are at 54, 63 and 72 and rows 3-5 at 89, 98 and 107. The
// positions are those before scrolling. Rows 10 and 11 share one height, as the two exit buttons
// stand side by side.
int GetGameTabRowY(int row) {
  const bool full = g_zeph_menu.menu_full_font;
  if (row <= 2) return full ? 60 + 13 * row : 54 + 9 * row;
  if (row <= 5) return full ? 114 + 13 * (row - 3) : 62 + 9 * row;
  if (row == 6) return full ? 168 : 124;
  if (row == 7) return full ? 196 : 142;
  if (row == 8) return full ? 209 : 151;
  if (row == 9) return full ? 226 : 162;
  return full ? 242 : 173;
}

// The starting values 3 and 14 hold for the CRT and Bloom tabs, and for Input in the compact font.
void GetTabRowHighlight(int tab, int text_y, int* top, int* height) {
  const bool full = g_zeph_menu.menu_full_font;
  int up = 3, h = 14;
  if (tab == 0) {
    up = full ? 2 : 1;
    h = full ? 12 : 8;
  } else if (tab == 1) {
    up = full ? 3 : 2;
    h = full ? 12 : 11;
  } else if (tab == 2) {
    up = 2;
    // One less than the row pitch keeps a free pixel between neighbouring highlights: 11 of 12
    // compact, 13 of 14 full.
    GetTabRowLayout(2, nullptr, &h);
    --h;
  } else if (tab == 3) {
    up = 2;
    h = full ? 13 : 11;
  } else if (tab == 6 && full) {
    h = 13;
  }
  *top = text_y - up;
  *height = h;
}

// Sets the menu's font for as long as the object lives and puts the previous one back at the end
// of the scope, also on an early return. Because each object keeps the value it found, they can be
// nested.
ZephMenuFont::ZephMenuFont() : saved_(g_draw_full_font) { g_draw_full_font = g_zeph_menu.menu_full_font; }
ZephMenuFont::~ZephMenuFont() { g_draw_full_font = saved_; }

// Drawing and measuring must wrap at the same width, or the line count would not match what is
// drawn.
int ZephDescriptionWidth(int panel_w) { return panel_w - 32; }

// Returns the first line's y, the line pitch and the number of lines. The count is the largest
// that any row of the tab needs, not the selected row's, so the block and the rows above it stay
// put as the selection moves.
ZephDescriptionBlock ZephTabDescriptionBlock(int tab, int panel_w) {
  const bool full = g_zeph_menu.menu_full_font;
  const int pitch = full ? 12 : 10;
  if (tab < 0 || tab > 6) return {0, pitch, 0};
  int lines = 1;
  {
    // Wrapping depends on the current font, so the menu's font is set for this scope. Without a
    // line array WrapSmallText only counts.
    const ZephMenuFont font;
    for (int row = 0; row < kTabRowCounts[tab]; ++row)
      lines = std::max(lines, WrapSmallText(kDescs[tab][row], ZephDescriptionWidth(panel_w), nullptr, 0));
  }
  int first = 0, row_pitch = 0;
  GetTabRowLayout(tab, &first, &row_pitch);
  const int rows = kTabRowCounts[tab];
  // Bloom and Input: down from under the rows, the lowest line ending above
  // the footer (Input's key box takes the lines under two).
  if (tab == 5 || tab == 6) {
    // Compact Bloom with 7 rows starts at 47 + 2 + 84 + 8 = 141; (186 - 141) / 10 + 1 leaves room
    // for 5 lines, the last at 181.
    const int y = tab == 5 ? first + 2 + rows * row_pitch + 8 : full ? 116 : 115;
    const int room = tab == 6 ? 2 : (186 - y) / pitch + 1;
    return {y, pitch, std::min(lines, room)};
  }
  // The others: up from the line above the footer; the Game and Video tabs
  // scroll their rows in what is left, the others have room above.
  const int last = tab == 0 && full ? 186 : 189;
  int room = 3;
  if (tab >= 2) {
    int top = 0, height = 0;
    GetTabRowHighlight(tab, first + 2 + (rows - 1) * row_pitch, &top, &height);
    // Counts the lines that fit between the last row's highlight and `last`. On the compact Audio
    // tab the highlight ends at 142, so (189 - 142 - 2) / 10 + 1 = 5.
    room = (last - (top + height) - 2) / pitch + 1;
  }
  lines = std::min(lines, room);
  // The last line is the fixed point, and more lines push the start up: two compact lines start at
  // 179.
  return {last - (lines - 1) * pitch, pitch, lines};
}

// Depends on the panel's width, since a narrower panel wraps the descriptions into more lines and
// leaves less height for the rows.
int GetGameTabRowsBottom(int panel_w) {
  const ZephDescriptionBlock d = ZephTabDescriptionBlock(0, panel_w);
  return d.y - (g_zeph_menu.menu_full_font ? 2 : 5);
}

int GetVideoTabVisibleRows(int panel_w) {
  const bool full = g_zeph_menu.menu_full_font;
  int first = 0, pitch = 0;
  GetTabRowLayout(1, &first, &pitch);
  // The scroll bar (one pixel taller than the rows) ends above the description.
  const int fit = (ZephTabDescriptionBlock(1, panel_w).y - 2 - first) / pitch;
  // At least one row stays visible however little room there is. With two description lines the
  // compact font would fit (179 - 2 - 48) / 9 = 14 rows and is held to 12; the full font fits (177
  // - 2 - 48) / 13 = 9.
  return std::clamp(fit, 1, full ? 10 : 12);
}

namespace {

// A bar for `view` of `total` pixels or rows, `scroll` of them scrolled:
// arrows 7 high at both ends, the thumb as long as the view's share of the
// track and placed by the scroll's share of the rest.
ScrollbarMetrics scrollbar(int x, int w, int y, int h, int view, int total, int scroll) {
  ScrollbarMetrics m{};
  // Seven pixels wide and 12 from the right edge, which leaves 5 pixels free beside the bar.
  m.x = x + w - 12;
  m.y = y;
  m.w = 7;
  m.h = h;
  m.arrow_h = 7;
  m.track_y = y + 7;
  m.track_h = h - 14;
  m.view = view;
  m.total = total;
  m.max_scroll = std::max(total - view, 0);
  // An offset left over from another font or panel width is pulled back into range, so the thumb
  // cannot leave its track. The stored offset itself is not changed.
  m.scroll = std::clamp(scroll, 0, m.max_scroll);
  m.thumb_y = m.track_y;
  m.thumb_h = m.track_h;
  // With nothing to scroll the thumb fills the track, and the divisions by max_scroll are skipped.
  if (m.max_scroll > 0) {
    // Half the divisor is added to round to the nearest pixel. For 12 of 13 rows on a track of 95
    // the thumb is (1140 + 6) / 13 = 88 high; scrolled by 1 it moves down 7 and ends exactly at
    // the track's end.
    m.thumb_h = (m.track_h * view + total / 2) / total;
    m.thumb_y += ((m.track_h - m.thumb_h) * m.scroll + m.max_scroll / 2) / m.max_scroll;
  }
  return m;
}

}  // namespace

void GetGameTabScrollbarMetrics(int x, int w, ScrollbarMetrics* out) {
  // From the band's top to a pixel above the rows' bottom, over the rows
  // from the first header to the exit buttons' bottom.
  const bool full = g_zeph_menu.menu_full_font;
  // `end` is the exit buttons' y from GetGameTabRowY plus one row height, so it has to follow any
  // change there. The compact content is 182 - 46 = 136 high.
  const int top = full ? 47 : 46, end = full ? 242 + 13 : 173 + 9;
  // Everything here is in pixels, including game_scroll_y. With two compact description lines the
  // view is 174 - 1 - 46 = 127 high, so the tab scrolls by up to 9.
  const int h = GetGameTabRowsBottom(w) - 1 - top;
  *out = scrollbar(x, w, top, h, h, end - top, g_zeph_menu.game_scroll_y);
}

// Unlike the Game tab, this bar counts view, total and scroll in whole rows; only its height is in
// pixels.
void GetVideoTabScrollbarMetrics(int x, int w, ScrollbarMetrics* out) {
  int first = 0, pitch = 0;
  GetTabRowLayout(1, &first, &pitch);
  const int visible = GetVideoTabVisibleRows(w);
  *out = scrollbar(x, w, first - 1, visible * pitch + 1, visible, kTabRowCounts[1], g_zeph_menu.av_scroll);
}
