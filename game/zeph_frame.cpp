// Simulation-frame hooks: the frame size, the begin-simulation hook, the
// post-simulation capture, the presentation rate and the window's base size.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/zeph_export.h"
#include "game/slide_menu.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_frame.h"
#include "game/zeph_host.h"
#include "game/zeph_hooks.h"
#include "game/zeph_sprites.h"
#include "game/zeph_tools.h"
#include "game/zeph_widescreen.h"
#include "machine/snes.h"
#include "video/ppu.h"
#include "video/ws_shadow.h"

// Wraps each simulated frame in two steps that share g_zeph_frame and take their settings from
// g_zeph_menu. ZephBeginSimFrame polls input, corrects work RAM, runs the test switches and
// exports, writes the ROM patches the settings ask for, and prepares the PPU's overlay and side
// margins. ZephCapturePostSimState then works the margins out again from the scroll positions the
// frame ended with, before camera and sprites are captured. The remaining functions turn the
// widescreen and display settings into sizes and rates.
ZephFrameState g_zeph_frame;

// The order is the cycle of the window preferences screen. Entries 1-8 share the value 0x1994 and
// differ in theme, so a theme from 0 to 7 sits at index theme + 1; the other nine carry theme 8
// and a value of their own.
const ZephWinPrefsEntry kWinPrefsEntries[17] = {
    {0x1944, 8}, {0x1994, 0}, {0x1994, 1}, {0x1994, 2}, {0x1994, 3}, {0x1994, 4},
    {0x1994, 5}, {0x1994, 6}, {0x1994, 7}, {0x1934, 8}, {0x1954, 8}, {0x1964, 8},
    {0x1974, 8}, {0x1984, 8}, {0x1994, 8}, {0x19A4, 8}, {0x1924, 8},
};

namespace {

// Frame rate of an NTSC console, slightly above 60.
constexpr double kSnesHz = 60.098811862;

uint32_t s_bg3_overlay_buf[256 * 256];
bool s_event_filter_installed = false;

// The test and export switches, read once on the first frame.
struct EnvValue {
  // Tells a variable set to nothing from one that is not set.
  bool set = false;
  std::string text;
  int number() const { return std::atoi(text.c_str()); }
};
bool s_env_cached = false;
EnvValue s_open_menu_env, s_initial_tab_env, s_open_debug_env, s_auto_warp_env, s_warp_cursor_env;
EnvValue s_cli_export_maps_env;

void read_env(EnvValue* v, const char* name) {
  // The text is copied because a later setenv may invalidate the pointer.
  const char* text = std::getenv(name);
  v->set = text != nullptr;
  v->text = text ? text : "";
}

Ppu* machine_ppu() { return g_snes ? g_snes->ppu : nullptr; }

// Columns added on each side of 256: 256 + 2 * 43 = 342 and 256 + 2 * 85 = 426, the widths
// ZephPrepareFrame reports. The two must change together.
int extra_columns(int mode) { return mode == 0 ? 43 : mode == 1 ? 85 : 0; }

// Tests for mode 1 with 16x16 tiles on BG1 and BG2. Bit 3, BG3's priority, is masked out, so 0x31
// and 0x39 both pass.
bool mode1_big_tiles(const Ppu* ppu) { return (ppu->bgmode & 0x37) == 0x31; }
bool window_masks(const Ppu* ppu) { return ppu->tmw || ppu->tsw; }

// The dog's experience rebuilt from the ROM's table for its level.
void rebuild_dog_exp(uint8_t level) {
  // Entries are three bytes, low byte first, so level 10 is read at 0xC8D17.
  const uint32_t at = 0xC8CF9 + 3 * uint32_t(level);
  uint8_t b[3];
  // All three bytes are read before one is written, so a failed read can't leave a mixed value; it
  // stores 0, as level 0 does.
  if (level && ZephRomRead8(at, &b[0]) && ZephRomRead8(at + 1, &b[1]) && ZephRomRead8(at + 2, &b[2])) {
    ZephWramWrite8(0x0A93, b[0]);
    ZephWramWrite8(0x0A94, b[1]);
    ZephWramWrite8(0x0A95, b[2]);
    ZephWramWrite8(0x0A96, 0);
  } else {
    ZephWramWrite32(0x0A93, 0);
  }
}

void gameplay_fixes() {
  const ZephMenuState& m = g_zeph_menu;
  if (m.fix_atlas_underflow) {
    // Values this high are taken for a subtraction that went below zero: 5 - 10 is stored as
    // 0xFFFB and becomes 999.
    for (uint32_t w : {0x0A3Fu, 0x0A41u})
      if (ZephWram16(w) > 0xEFFF) ZephWramWrite16(w, 999);
  }
  if (m.fix_dog_leveling) {
    // Clamped first, because the level read next selects the table entry.
    if (ZephWram8(0x0A9A) > 99) ZephWramWrite8(0x0A9A, 99);
    const uint8_t level = ZephWram8(0x0A9A);
    if (level >= 1 && level <= 98 &&
        (ZephWram32(0x0A93) > 9999999 || (level <= 49 && ZephWram8(0x0A95) == 0xE7)))
      rebuild_dog_exp(level);
  }
  if (m.fix_softlocks) {
    const uint16_t a35 = ZephWram16(0x0A35), a33 = ZephWram16(0x0A33);
    // Acts when the first word has wrapped below zero while the second still holds a plausible,
    // nonzero value.
    if (a35 && a35 < a33 && a33 > 0xEFFF) ZephWramWrite16(0x0A33, 1);
  }
}

void test_hooks(uint32_t frame) {
  ZephFrameState& f = g_zeph_frame;
  ZephMenuState& m = g_zeph_menu;
  if (!ZephInGameplay()) {
    // Outside gameplay the test warps twice, to map 1 at frame 700 and to the wanted map at 730.
    // Only the second marks it done.
    if (s_auto_warp_env.set && !f.auto_warp_done && (frame == 700 || frame == 730)) {
      const unsigned target = frame == 700 ? 1u : unsigned(s_auto_warp_env.number());
      if (frame == 730) f.auto_warp_done = true;
      ZephWramWrite8(0x0B29, 3);
      for (uint32_t b : {0x0A33u, 0x0A35u, 0x0A89u, 0x0A8Bu}) ZephWramWrite8(b, 100);
      std::fprintf(stderr, "[Auto Warp Test] Booting directly into Map %u at frame %u\n", target, frame);
      DebugExecuteWarpEx(static_cast<uint16_t>(target), 1);
      if (s_cli_export_maps_env.set) ZephHideHostWindow();
    }
    return;
  }
  ++f.gameplay_frames;
  // Holds from the 20th gameplay frame on, so the menu or overlay is forced open again on each
  // later frame.
  if (f.gameplay_frames >= 20) {
    if (s_open_menu_env.set) {
      m.menu_open = 1;
      m.anim_x = 0.0f;
      // The second modulo keeps negative numbers in range: -1 becomes tab 7, and 9 becomes tab 1.
      if (s_initial_tab_env.set) m.active_tab = ((s_initial_tab_env.number() % 8) + 8) % 8;
    }
    if (s_open_debug_env.set) {
      // The form is taken from the game while the overlay is still closed, so a choice made in the
      // open overlay isn't overwritten. Note that 10 and 12 map to 4 and 3.
      if (!m.debug_overlay) {
        switch (ZephWram16(0x2363)) {
          case 2: case 4: m.dog_form = 0; break;
          case 6: m.dog_form = 1; break;
          case 8: m.dog_form = 2; break;
          case 10: m.dog_form = 4; break;
          case 12: m.dog_form = 3; break;
          default: break;
        }
      }
      m.debug_overlay = 1;
      m.debug_slide = 1.0f;
      m.menu_open = 0;
      if (s_open_debug_env.text == "warp") {
        BuildWarpLocationList();
        m.debug_row = 9;
        m.warp_open = 1;
        m.jukebox_open = m.key_trade_open = 0;
        const uint16_t room = ZephCurrentRoom();
        // With several locations for one room the last wins; with none the cursor stays where it
        // was.
        for (int i = 0; i < ZephWarpLocationCount(); ++i)
          if (ZephWarpLocationRoom(i) == room) m.warp_cursor = i;
        if (s_warp_cursor_env.set) m.warp_cursor = s_warp_cursor_env.number();
      }
    }
  }
  // Covers a game that reached gameplay before the warps above were done.
  if (f.gameplay_frames == 90 && s_auto_warp_env.set && !f.auto_warp_done) {
    f.auto_warp_done = true;
    const unsigned target = unsigned(s_auto_warp_env.number());
    std::fprintf(stderr, "[Auto Warp Test] Triggering warp to Map %u at frame %u (cur map: %u)\n", target, frame,
                 ZephCurrentRoom());
    DebugExecuteWarpEx(static_cast<uint16_t>(target), 1);
  }
}

void live_rom_patches() {
  uint32_t size = 0;
  uint8_t* rom = ZephRomImage(&size);
  if (!rom) return;
  const ZephMenuState& m = g_zeph_menu;
  // The patches sit at fixed offsets, so each group is tied to a minimum image size.
  if (size > 0xFAF4F) {
    // The first byte serves as the mark that the preamble is already in place.
    if (rom[0xFA458] != 0xAA) {
      static const uint8_t kPreamble[4] = {0xAA, 0x7B, 0x8A, 0xAA};
      ZephRomWrite(0xFA458, kPreamble, 4);
      ZephRomWrite8(0xFA45C, 0xA5);
    }
    ZephRomWrite8(0xFAF0E, 0xB9);
    ZephRomWrite8(0xFAE70, 0x03);
    // The timer keeps walls passable for a while after a warp, even with the setting off.
    const bool walls = m.walk_walls || ZephPostWarpWalkTimer() > 0;
    static const uint8_t kWallsOn[5] = {0x5C, 0xD0, 0x98, 0x81, 0xEA}, kWallsOff[5] = {0xB9, 0x18, 0x00, 0x85, 0x44};
    static const uint8_t kWallsRoutine[24] = {0xB9, 0x18, 0x00, 0x85, 0x44, 0x98, 0xCD, 0x3E, 0x0F, 0xF0, 0x09, 0xCD,
                                              0x40, 0x0F, 0xF0, 0x04, 0x5C, 0x4D, 0xAF, 0x8F, 0x5C, 0x67, 0xAF, 0x8F};
    uint8_t blank[24];
    std::memset(blank, 0xFF, sizeof blank);
    // Both places are written in both states, so switching the setting off restores them on the
    // next frame. They belong together and must follow the same condition.
    ZephRomWrite(0xFAF48, walls ? kWallsOn : kWallsOff, 5);
    ZephRomWrite(0x198D0, walls ? kWallsRoutine : blank, 24);
  }
  if (ZephInGameplay()) {
    if (m.inf_stamina) {
      for (auto [word, clear] : {std::pair<uint32_t, uint32_t>{0x4EB7, 0x0B4D}, {0x4F65, 0x0B4F}}) {
        // A word below 1024 is raised to it, and one that then equals 1024 has its partner
        // cleared: 500 becomes 1024 with a clear, while 1500 is left alone.
        if (ZephWram16(word) < 1024) ZephWramWrite16(word, 1024);
        if (ZephWram16(word) == 1024) ZephWramWrite16(clear, 0);
      }
    }
    if (m.one_hit_ko) {
      ZephWramWrite16(0x0A3F, 999);
      ZephWramWrite16(0x0A8D, 999);
      const uint8_t level = ZephWram8(0x0A9A);
      // Level 0 passes this test, unlike in gameplay_fixes, and rebuild_dog_exp then stores 0.
      if (level <= 98 && (ZephWram8(0x0A95) == 0xE7 || ZephWram32(0x0A93) > 9999999)) rebuild_dog_exp(level);
    }
  }
  if (size > 0xFC03F) {
    static const uint8_t kHpRoutine[36] = {0x98, 0xCD, 0x3E, 0x0F, 0xF0, 0x16, 0xCD, 0x40, 0x0F, 0xF0, 0x11, 0xB9,
                                           0x2A, 0x00, 0x38, 0xF9, 0x76, 0x00, 0x10, 0x01, 0x7B, 0x99, 0x2A, 0x00,
                                           0x5C, 0x44, 0xC2, 0x8F, 0xB9, 0x2A, 0x00, 0x38, 0x5C, 0x44, 0xC2, 0x8F};
    static const uint8_t kHpOn[13] = {0x5C, 0x00, 0xC0, 0x8F, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA};
    static const uint8_t kHpOff[13] = {0xB9, 0x2A, 0x00, 0x38, 0xF9, 0x76, 0x00, 0x10, 0x01, 0x7B, 0x99, 0x2A, 0x00};
    // The routine goes in before the bytes at 0xFC237 are switched. With the setting off it stays
    // in the image and only those bytes are put back.
    if (m.inf_hp) ZephRomWrite(0xFC000, kHpRoutine, sizeof kHpRoutine);
    ZephRomWrite(0xFC237, m.inf_hp ? kHpOn : kHpOff, 13);
  }
  if (size > 0x1082B4) {
    static const uint8_t kOn[3] = {0x4C, 0x79, 0x82}, kOff[3] = {0xB9, 0x16, 0x00};
    ZephRomWrite(0x1082B2, m.inf_stamina ? kOn : kOff, 3);
  }
  if (size > 0xF82F7) ZephRomWrite8(0xF82F6, m.fix_dog_leveling ? 0x90 : 0x30);
  SyncToasterDogSfx(rom, size, g_snes ? g_snes->apu : nullptr);
}

// The sprite bounds of the game's culling for margins of left and right.
void write_sprite_bounds(int left, int right) {
  uint32_t size = 0;
  ZephFrameState& f = g_zeph_frame;
  // Remembered so that callers can skip the ROM writes while the margins stay the same.
  f.last_left = left;
  f.last_right = right;
  if (!ZephRomImage(&size) || size <= 0xCFFFF) return;
  // A negative bound is stored as its 16-bit pattern: 43 columns on the left give -51, or 0xFFCD,
  // and 43 on the right give 307.
  ZephRomWrite16(0xC8667, static_cast<uint16_t>(-8 - left));
  ZephRomWrite16(0xC866C, static_cast<uint16_t>(264 + right));
}
void restore_sprite_bounds() {
  if (g_zeph_frame.last_left || g_zeph_frame.last_right) write_sprite_bounds(0, 0);
}

int winprefs_classic_index(uint16_t value) {
  // Entries 1-8 are passed over because 0x1994 would match them first; that value has to find
  // entry 14, the one with theme 8. An unknown value gives -1.
  if (value == kWinPrefsEntries[0].value) return 0;
  for (int i = 9; i <= 16; ++i)
    if (kWinPrefsEntries[i].value == value) return i;
  return -1;
}

void window_prefs_screen(Ppu* ppu) {
  ZephFrameState& f = g_zeph_frame;
  ZephMenuState& m = g_zeph_menu;
  if (!ZephWindowPrefsScreenShown(ppu)) {
    // Cleared on leaving, so the next visit starts again from the saved theme.
    f.in_winprefs = false;
    return;
  }
  const uint16_t current = ZephWram16(0x0B15);
  // In original mode the game's own choice is followed and nothing is written.
  if (m.original_mode) {
    f.in_winprefs = true;
    f.winprefs_idx = std::max(winprefs_classic_index(current), 0);
    return;
  }
  if (!f.in_winprefs) {
    f.in_winprefs = true;
    // On entry the index comes from the theme. The value is then written to the game, so its
    // cursor and the index start in step.
    if (m.dialog_theme >= 0 && m.dialog_theme <= 7)
      f.winprefs_idx = m.dialog_theme + 1;
    else if (m.dialog_theme == 8)
      f.winprefs_idx = std::max(winprefs_classic_index(current), 0);
    else
      f.winprefs_idx = 1;
    f.winprefs_expected_0b15 = kWinPrefsEntries[f.winprefs_idx].value;
    ZephWramWrite16(0x0B15, f.winprefs_expected_0b15);
  } else if (current != f.winprefs_expected_0b15) {
    const uint16_t e = f.winprefs_expected_0b15;
    const uint16_t below = e == 0x1924 ? 0x19A4 : static_cast<uint16_t>(e - 0x10);
    const uint16_t above = e == 0x19A4 ? 0x1924 : static_cast<uint16_t>(e + 0x10);
    // The game moves its value by 0x10 within nine steps, and that move is read as a direction. A
    // change to any other value is ignored.
    int step = current == below ? -1 : current == above ? 1 : 0;
    if (step) {
      // From entry 1 the game moves 0x1994 to 0x19A4; that is +1, so entry 2 with theme 1 is
      // chosen and 0x1994 is written back. Adding 17 lets entry 0 step down to 16.
      f.winprefs_idx = (f.winprefs_idx + step + 17) % 17;
      m.dialog_theme = kWinPrefsEntries[f.winprefs_idx].theme;
      ZephSaveDialogConfig();
      f.winprefs_expected_0b15 = kWinPrefsEntries[f.winprefs_idx].value;
      ZephWramWrite16(0x0B15, f.winprefs_expected_0b15);
    }
  }
  const ZephWinPrefsEntry& e = kWinPrefsEntries[f.winprefs_idx];
  UploadWindowPrefsPreviewTile(ppu, e.value, e.theme);
}

void dialog_capture(Ppu* ppu) {
  ZephFrameState& f = g_zeph_frame;
  const ZephMenuState& m = g_zeph_menu;
  const uint16_t room = ZephCurrentRoom();
  // Needs mode 1 with BG3 on the main screen and the display not blanked, since the dialog's layer
  // is taken from BG3. Theme 8 and original mode leave the dialog as the game draws it.
  const bool active = (ppu->bgmode & 7) == 1 && !m.original_mode && m.dialog_theme != 8 && f.frame_counter > 59 &&
                      room != 0 && room != 97 && !(ppu->inidisp & 0x80) && (ppu->tm & 4);
  f.dialog_capture_active = active;
  if (active) {
    f.dialog_capture_h = (ZephWram8(0x0B29) & 3) == 0 ? 224 : 192;
    // The pitch is in bytes: 256 pixels of four bytes.
    PpuBindOverlaySurface(ppu, 2, s_bg3_overlay_buf, 1024);
    PpuSetOverlayCapture(ppu, 2, 0, 0, 256, f.dialog_capture_h, 1);
  } else {
    // Unbound explicitly, or the PPU would keep drawing into the buffer of an earlier frame.
    PpuBindOverlaySurface(ppu, 2, nullptr, 0);
  }
  PpuBindOverlaySurface(ppu, 4, nullptr, 0);
}

void per_room_widescreen(Ppu* ppu) {
  ZephFrameState& f = g_zeph_frame;
  const ZephMenuState& m = g_zeph_menu;
  // With widescreen off, bounds and anchor left by an earlier mode are taken back.
  if (m.ws_mode != 0 && m.ws_mode != 1) {
    ZephPatchWidescreenSprites(0, 0);
    restore_sprite_bounds();
    PpuSetWidescreenViewAnchor(ppu, 0);
    ZephResetHud(ppu);
    return;
  }
  const int E = extra_columns(m.ws_mode);
  const uint16_t room = ZephCurrentRoom();
  const uint8_t entry = m.map_pillarbox[room & 0xFF];
  // A nonzero entry for the room widens it even when pillarboxing is on.
  const bool widened = !m.original_mode && (entry != 0 || !m.pillarbox);
  const bool pillarboxed = !m.original_mode && !widened;
  const bool matching = mode1_big_tiles(ppu) && !window_masks(ppu);
  const bool late = f.frame_counter > 59;
  if (widened && matching && late) {
    int cam_x, cam_y;
    // Read as signed, so a camera left of the room's origin, such as 0xFFF0, counts as -16.
    cam_x = static_cast<int16_t>(ZephWram16(ZephWorldLayerOnAxis(ppu, 0) ? 0x0112 : 0x010E));
    cam_y = static_cast<int16_t>(ZephWram16(ZephWorldLayerOnAxis(ppu, 1) ? 0x0114 : 0x0110));
    int left = 0, right = 0;
    ZephComputeAnchoredWidescreenMargins(E, cam_x, cam_y, &left, &right, false);
    f.cur_left_space = left;
    f.cur_right_space = right;
    ZephPatchWidescreenSprites(left, right);
    PpuSetExtraSpace(ppu, E);
    PpuSetWidescreenViewAnchor(ppu, 1);
    const int l = std::max(left, 0), r = std::max(right, 0);
    // The ROM is written when the margins change, not on each frame.
    if (l != f.last_left || r != f.last_right) write_sprite_bounds(l, r);
    PpuSetExtraSideSpace(ppu, left, right, 0);
    if ((room == 3 || room == 27) && entry != 0 && (left > 0 || right > 0))
      PpuSetWidescreenWindowExpansion(ppu, 31, 3);
    else
      PpuSetWidescreenWindowExpansion(ppu, 0, 0);
    ZephApplyHudWidescreenConfig(ppu);
    return;
  }
  const bool margins = late && (pillarboxed || !matching) && IsMode4MenuMosaicActive(ppu);
  f.cur_left_space = f.cur_right_space = margins ? E : 0;
  ZephPatchWidescreenSprites(0, 0);
  restore_sprite_bounds();
  PpuSetWidescreenViewAnchor(ppu, 0);
  // The extra columns are still reserved, which keeps the frame's width the same and puts the
  // 256-pixel picture in the middle.
  PpuSetExtraSpaceCentered(ppu, E);
  if (matching && late)
    ZephApplyHudWidescreenConfig(ppu);
  else
    ZephResetHud(ppu);
}

}  // namespace

uint32_t* ZephDialogCaptureBuffer() { return s_bg3_overlay_buf; }

bool ZephWindowPrefsScreenShown(const Ppu* ppu) {
  if (!ppu) return false;
  // Word address of the map cell in row 7, column 16 (7 * 32 + 16 = 0xF0): a base register of 0x58
  // gives 0x58F0.
  const uint32_t entry_addr = ((static_cast<uint32_t>(ppu->bgScreenBase[1] & 0xFC) << 8) + 0xF0) & 0x7FFF;
  // The mode alone is shared with other screens, so a work RAM value and the character in that
  // cell have to agree as well.
  return (ppu->bgmode & 7) == 4 && !(ppu->inidisp & 0x80) && (ppu->tm & 2) && ZephWram16(0x039F) == 0x1924 &&
         (ppu->vram[entry_addr] & 0x3FF) == 0x3EF;
}

// The test switches are read again on the next frame. The event filter's flag is kept, because SDL
// still holds the filter.
void ZephFrameReset() {
  g_zeph_frame = ZephFrameState{};
  s_env_cached = false;
}

void ZephPrepareFrame(int, int, int* width, int* height) {
  *height = 224;
  *width = g_zeph_menu.ws_mode == 0 ? 342 : g_zeph_menu.ws_mode == 1 ? 426 : 256;
}

void ZephBeginSimFrame(unsigned frame) {
  ZephFrameState& f = g_zeph_frame;
  const ZephMenuState& m = g_zeph_menu;
  f.frame_counter = frame;
  if (ZephHostWindowExists()) {
    // Waits for a window, then installs the filter once.
    if (!s_event_filter_installed) {
      s_event_filter_installed = true;
      SDL_SetEventFilter(SlideMenuEventFilter, nullptr);
    }
    PollMenuKeyboardDirect();
  }
  const bool gameplay = ZephInGameplay();
  // Runs before the test switches and exports, so they start from corrected values.
  if (gameplay) gameplay_fixes();

  ZephApplyJukeboxRomPatches(ZephJukeboxLockActive());

  const uint16_t room = ZephCurrentRoom();
  if (room != f.last_logged_map) {
    std::fprintf(stderr, "[Map Change] Frame %u: %u -> %u (in_gameplay=%d)\n", frame, f.last_logged_map, room,
                 gameplay ? 1 : 0);
    f.last_logged_map = room;
  }

  if (!s_env_cached) {
    s_env_cached = true;
    read_env(&s_open_menu_env, "ZEPH_OPEN_MENU_TEST");
    read_env(&s_initial_tab_env, "ZEPH_INITIAL_TAB_TEST");
    read_env(&s_open_debug_env, "ZEPH_OPEN_DEBUG_TEST");
    read_env(&s_auto_warp_env, "ZEPH_AUTO_WARP_TEST");
    read_env(&s_warp_cursor_env, "ZEPH_WARP_TEST_CURSOR");
    read_env(&s_cli_export_maps_env, "ZEPH_EXPORT_ALL_MAPS");
  }
  test_hooks(frame);
  // Ends the process when an export was asked for, so nothing below runs on that frame.
  ZephRunCommandLineExports(frame);

  ZephWarpMonitorTick(frame);
  live_rom_patches();

  Ppu* ppu = machine_ppu();
  if (!ppu) return;
  // Asked again because a test warp above may have changed the answer.
  const bool now_gameplay = ZephInGameplay();
  // Acts on the frame gameplay begins. A value outside the nine, or 0x1994, which themes 0-7 also
  // use, is replaced by 0x1944.
  if (m.original_mode && now_gameplay && !f.orig_prev_in_gameplay) {
    const uint16_t v = ZephWram16(0x0B15);
    if (v < 0x1924 || v > 0x19A4 || v == 0x1994) ZephWramWrite16(0x0B15, 0x1944);
  }
  f.orig_prev_in_gameplay = now_gameplay;
  // Goes before dialog_capture, which tests the theme that a step on this screen can change.
  window_prefs_screen(ppu);
  PpuSetSemiTransparentDialogBg(ppu, 0);
  dialog_capture(ppu);
  per_room_widescreen(ppu);
}

void ZephCapturePostSimState() {
  ZephFrameState& f = g_zeph_frame;
  const ZephMenuState& m = g_zeph_menu;
  ++f.post_sim_gen;
  Ppu* ppu = machine_ppu();
  if (ppu && (m.ws_mode == 0 || m.ws_mode == 1) && mode1_big_tiles(ppu) && !window_masks(ppu) &&
      f.frame_counter > 59) {
    const uint16_t room = ZephCurrentRoom();
    // The opposite of `widened` in per_room_widescreen; the two conditions have to stay in
    // agreement.
    if (m.original_mode || (m.pillarbox && m.map_pillarbox[room & 0xFF] == 0)) {
      ZephApplyHudWidescreenConfig(ppu);
    } else {
      const int cam_x = ZephGetEffectivePpuCamScroll(ppu, 0), cam_y = ZephGetEffectivePpuCamScroll(ppu, 1);
      int left = 0, right = 0;
      // The margins set before the simulation came from the camera as it was then. Working them
      // out again keeps the edges in step with a camera that moved during the frame.
      ZephComputeAnchoredWidescreenMargins(extra_columns(m.ws_mode), cam_x, cam_y, &left, &right, true);
      f.cur_left_space = left;
      f.cur_right_space = right;
      PpuSetWidescreenViewAnchor(ppu, 1);
      PpuSetExtraSideSpace(ppu, left, right, 0);
      ZephApplyHudWidescreenConfig(ppu);
      ZephFillWorldTiles(ppu);
      ZephArmWorldTileShadow(ppu);
    }
  }
  // The shadow's layers serve this frame's lines only when armed above.
  if (ppu) WsShadowFrame(ppu);
  ZephCaptureCamera(ppu);
  if (ZephInGameplay()) ZephCaptureSprites(ppu);
}

double ZephPresentationHz(double display_hz) {
  double& active = g_zeph_frame.active_pres_hz;
  // The lock wins over whatever the display reports.
  if (g_zeph_menu.lock_60fps) return active = kSnesHz;
  // An unknown display rate keeps a faster rate found earlier.
  if (display_hz <= 0) return active > kSnesHz ? active : kSnesHz;
  // Displays up to 65 Hz get the console's rate, so a 60 Hz one runs at 60.0988, while 144 is used
  // as it is.
  if (display_hz <= 65) return active = kSnesHz;
  return active = display_hz;
}

// Five quarters of the width, rounded to nearest: 256 gives 320, 342 gives 428 and 426 gives 533.
// With the height of 240, the plain frame is shown at 4:3.
int32_t ZephWindowBaseWidth(int32_t frame_width) { return (5 * frame_width + 2) / 4; }
int32_t ZephWindowBaseHeight() { return 240; }

int ZephGetWidescreenMode() { return g_zeph_menu.ws_mode; }

void ZephSetWidescreenMode(int mode) {
  // An invalid mode becomes 0, the 342-pixel width, and not 2, which is off.
  if (mode < 0 || mode > 2) mode = 0;
  g_zeph_menu.ws_mode = mode;
  ZephHostSetWidescreen(mode != 2);
  ZephSaveVideoConfig();
  ZephRequestClockReset();
}

bool ZephIsWidescreenActive() { return g_zeph_menu.ws_mode != 2; }
int ZephGetWidescreenExtra() { return extra_columns(g_zeph_menu.ws_mode); }
int ZephGetHudPositionMode() { return g_zeph_menu.hud_mode; }

void ZephSetHudPositionMode(int mode) {
  // Modes 0 and 1 exist; anything else is stored as 0.
  g_zeph_menu.hud_mode = mode < 0 || mode >= 2 ? 0 : mode;
  ZephSaveVideoConfig();
}
