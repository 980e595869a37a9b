// The begin-simulation hook on our image: the live ROM patches against the
// bytes of their table, fixes and cheats, the window-style ring, the dialog
// capture; and the presentation-rate, window-size and mode hooks.
#include <string>

#include "game/zeph_frame.h"
#include "game/zeph_host.h"
#include "game/zeph_tools.h"
#include "host/halvard_config.h"
#include "tests/game/game_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the tests that run the hook on the image loaded by GameImage. The default frame,
// 100, lies past frame 59, at which the dialog capture case still expects no capture, so only
// tests that care about the frame number pass one.
struct BeginHook : GameImage {
  void begin(unsigned frame = 100) { ZephBeginSimFrame(frame); }
};

// One row gives the bytes expected at a file offset with a setting on and with it off. The check
// reads on.size() bytes for both states, so the two columns must have the same length.
struct Patch {
  const char* name;
  uint8_t ZephMenuState::*setting;
  uint32_t offset;
  Bytes on, off;
};

const Bytes kWallsRoutine = {0xB9, 0x18, 0x00, 0x85, 0x44, 0x98, 0xCD, 0x3E, 0x0F, 0xF0, 0x09, 0xCD,
                             0x40, 0x0F, 0xF0, 0x04, 0x5C, 0x4D, 0xAF, 0x8F, 0x5C, 0x67, 0xAF, 0x8F};
// Checked apart from kPatches because it has no "off" column: switching infinite HP off restores
// the jump at 0xFC237 but leaves this routine in place.
const Bytes kHpRoutine = {0x98, 0xCD, 0x3E, 0x0F, 0xF0, 0x16, 0xCD, 0x40, 0x0F, 0xF0, 0x11, 0xB9,
                          0x2A, 0x00, 0x38, 0xF9, 0x76, 0x00, 0x10, 0x01, 0x7B, 0x99, 0x2A, 0x00,
                          0x5C, 0x44, 0xC2, 0x8F, 0xB9, 0x2A, 0x00, 0x38, 0x5C, 0x44, 0xC2, 0x8F};

const Patch kPatches[] = {
    {"walls jump", &ZephMenuState::walk_walls, 0xFAF48, {0x5C, 0xD0, 0x98, 0x81, 0xEA}, {0xB9, 0x18, 0x00, 0x85, 0x44}},
    {"walls routine", &ZephMenuState::walk_walls, 0x198D0, kWallsRoutine, Bytes(24, 0xFF)},
    {"infinite HP jump", &ZephMenuState::inf_hp, 0xFC237,
     {0x5C, 0x00, 0xC0, 0x8F, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA},
     {0xB9, 0x2A, 0x00, 0x38, 0xF9, 0x76, 0x00, 0x10, 0x01, 0x7B, 0x99, 0x2A, 0x00}},
    {"infinite stamina", &ZephMenuState::inf_stamina, 0x1082B2, {0x4C, 0x79, 0x82}, {0xB9, 0x16, 0x00}},
    {"dog levelling", &ZephMenuState::fix_dog_leveling, 0xF82F6, {0x90}, {0x30}},
};

TEST_F(BeginHook, LivePatchesFollowTheirSettings) {
  for (const Patch& p : kPatches) {
    // On, off and on again shows that the bytes are put back from the off state and that the patch
    // can be applied a second time.
    for (int on : {1, 0, 1}) {
      g_zeph_menu.*p.setting = static_cast<uint8_t>(on);
      begin();
      EXPECT_EQ(rom_bytes(p.offset, p.on.size()), on ? p.on : p.off) << p.name << " " << (on ? "on" : "off");
    }
    // No frame runs here, so the patch is still in the ROM until the next row's first begin()
    // writes its off bytes.
    g_zeph_menu.*p.setting = 0;
  }
  // The HP routine is written while on and left when off.
  EXPECT_EQ(rom_bytes(0xFC000, kHpRoutine.size()), kHpRoutine);
  g_zeph_menu.inf_hp = 0;
  begin();
  EXPECT_EQ(rom_bytes(0xFC000, kHpRoutine.size()), kHpRoutine);
}

TEST_F(BeginHook, PreambleOnceAndTheSameImageTwice) {
  begin();
  EXPECT_EQ(rom_bytes(0xFA458, 5), (Bytes{0xAA, 0x7B, 0x8A, 0xAA, 0xA5}));
  EXPECT_EQ(rom_bytes(0xFAF0E, 1), Bytes{0xB9});
  EXPECT_EQ(rom_bytes(0xFAE70, 1), Bytes{0x03});
  // Changes the fifth preamble byte while the first stays valid. If the second frame wrote the
  // preamble again, 0xA5 would replace 0x11 and the comparison with after_first would fail.
  rom()[0xFA45C] = 0x11;  // the first byte says the preamble is in
  const Bytes after_first(rom(), rom() + file.size());
  begin();
  EXPECT_TRUE(Bytes(rom(), rom() + file.size()) == after_first) << "a second frame writes the same bytes";
  // Everything else the first frame wrote is the table's "off" column,
  // which is what our image holds.
  for (size_t i = 0; i < file.size(); ++i) {
    // The only offsets allowed to differ from the file are the five preamble bytes and the dog
    // levelling byte. The bytes checked above at 0xFAF0E and 0xFAE70 are not exempt, so the image
    // must already hold those values.
    const bool patched = (i >= 0xFA458 && i <= 0xFA45C) || i == 0xF82F6;
    if (!patched && after_first[i] != file[i]) ADD_FAILURE() << "byte at 0x" << std::hex << i << " changed";
  }
}

// The walk_walls setting is not touched here, so it is the warp's timer alone that puts the jump
// in. The check after the countdown finds the off bytes again.
TEST_F(BeginHook, WalkingThroughWallsLastsThePostWarpTimer) {
  ZephWramWrite8(0x0B29, 3);
  DebugExecuteWarpEx(1, 0);
  ASSERT_EQ(ZephPostWarpWalkTimer(), 300);
  begin();
  EXPECT_EQ(rom_bytes(0xFAF48, 5), (Bytes{0x5C, 0xD0, 0x98, 0x81, 0xEA}));
  // With the call above this makes 301 frames for a timer of 300, so the last one starts with the
  // timer already spent and must write the off bytes.
  for (int i = 0; i < 300; ++i) begin();
  EXPECT_EQ(ZephPostWarpWalkTimer(), 0);
  EXPECT_EQ(rom_bytes(0xFAF48, 5), (Bytes{0xB9, 0x18, 0x00, 0x85, 0x44}));
}

TEST_F(BeginHook, ShortImageKeepsItsBytesAndCheatsStillRun) {
  // 0x80000 bytes end before the jump at 0xFAF48 but after the walls routine's offset, 0x198D0.
  // The routine would fit, yet the whole image must stay unchanged.
  Bytes small(file.begin(), file.begin() + 0x80000);
  load(small);
  g_zeph_menu.walk_walls = g_zeph_menu.inf_hp = g_zeph_menu.inf_stamina = 1;
  ZephWramWrite8(0x0B29, 3);
  // Stamina of 5 must still rise to 1024, which shows that the work RAM cheats do not depend on
  // the ROM patches having been applied.
  ZephWramWrite16(0x4EB7, 5);
  begin();
  EXPECT_TRUE(Bytes(rom(), rom() + small.size()) == small) << "no patch fits a 512 KiB image";
  EXPECT_EQ(ZephWram16(0x4EB7), 1024);
}

struct WramCase {
  const char* name;
  uint8_t ZephMenuState::*setting;
  bool gameplay;
  // Each pair is stored as one 16-bit word, so a wider value is cut to its low half: 0x00989681
  // writes 0x9681. The high half needs a pair of its own, two bytes further on.
  std::vector<std::pair<uint32_t, uint32_t>> before;  // (offset, word or 32-bit) pairs
  std::vector<std::pair<uint32_t, uint32_t>> after;
};

TEST_F(BeginHook, FixesAndCheats) {
  // Several rows sit on a limit: 0xF000 becomes 999 while 0xEFFF stays, and stamina of 100 rises
  // to 1024 while 2000 stays. Replaced dog experience is 1000 times the level, so level 5 gives
  // 5000, level 30 gives 30000 and level 0 gives 0.
  const WramCase kCases[] = {
      {"atlas underflow", &ZephMenuState::fix_atlas_underflow, true, {{0x0A3F, 0xF000}, {0x0A41, 0xEFFF}},
       {{0x0A3F, 999}, {0x0A41, 0xEFFF}}},
      {"atlas outside gameplay", &ZephMenuState::fix_atlas_underflow, false, {{0x0A3F, 0xF000}}, {{0x0A3F, 0xF000}}},
      {"dog level capped", &ZephMenuState::fix_dog_leveling, true, {{0x0A9A, 120}}, {{0x0A9A, 99}}},
      {"dog experience past the cap", &ZephMenuState::fix_dog_leveling, true,
       {{0x0A9A, 5}, {0x0A93, 0x00989681}, {0x0A95, 0xFF98}}, {{0x0A93, 5000}, {0x0A95, 0x0000}}},
      {"dog experience marked", &ZephMenuState::fix_dog_leveling, true, {{0x0A9A, 30}, {0x0A95, 0x00E7}},
       {{0x0A93, 30000}, {0x0A95, 0}}},
      {"dog experience in range", &ZephMenuState::fix_dog_leveling, true,
       {{0x0A9A, 60}, {0x0A93, 0x1234}, {0x0A95, 0x0012}}, {{0x0A93, 0x1234}, {0x0A95, 0x0012}}},
      {"softlock", &ZephMenuState::fix_softlocks, true, {{0x0A35, 5}, {0x0A33, 0xF100}}, {{0x0A33, 1}}},
      {"softlock not below", &ZephMenuState::fix_softlocks, true, {{0x0A35, 0}, {0x0A33, 0xF100}}, {{0x0A33, 0xF100}}},
      {"stamina raised", &ZephMenuState::inf_stamina, true,
       {{0x4EB7, 100}, {0x0B4D, 7}, {0x4F65, 2000}, {0x0B4F, 7}},
       {{0x4EB7, 1024}, {0x0B4D, 0}, {0x4F65, 2000}, {0x0B4F, 7}}},
      {"one hit", &ZephMenuState::one_hit_ko, true, {{0x0A3F, 5}, {0x0A8D, 6}}, {{0x0A3F, 999}, {0x0A8D, 999}}},
      {"one hit, level 0 marked", &ZephMenuState::one_hit_ko, true,
       {{0x0A9A, 0}, {0x0A93, 0x1234}, {0x0A95, 0x00E7}}, {{0x0A93, 0}, {0x0A95, 0}}},
  };
  for (const WramCase& c : kCases) {
    ZephMenuState& m = g_zeph_menu;
    // Clears the fixes so that only the row's own setting acts. The row "one hit, level 0 marked"
    // relies on this: its experience must be reset with the dog levelling fix off.
    m.fix_atlas_underflow = m.fix_dog_leveling = m.fix_softlocks = 0;
    // Wipes the words left by the previous row. It must come before the gameplay byte and the
    // row's values are written, since all of them lie below 0x6000.
    std::memset(g_ram, 0, 0x6000);
    m.*c.setting = 1;
    ZephWramWrite8(0x0B29, c.gameplay ? 3 : 1);
    for (auto [at, v] : c.before) ZephWramWrite16(at, static_cast<uint16_t>(v));
    begin();
    for (auto [at, v] : c.after) EXPECT_EQ(ZephWram16(at), v & 0xFFFF) << c.name << " at $" << std::hex << at;
    m.*c.setting = 0;
  }
}

TEST_F(BeginHook, MapChangeIsLogged) {
  ZephWramWrite16(0x0ADB, 7);
  ZephWramWrite8(0x0B29, 3);
  testing::internal::CaptureStderr();
  begin(12);
  begin(13);
  ZephWramWrite16(0x0ADB, 0);
  // With the word at 0x0ADB zero, the room number is taken from 0x0F9C, so the log reads 7 -> 9
  // and not 7 -> 0.
  ZephWramWrite16(0x0F9C, 9);
  begin(14);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Map Change] Frame 12: 0 -> 7 (in_gameplay=1)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Frame 13"), std::string::npos) << err;
  EXPECT_NE(err.find("[Map Change] Frame 14: 7 -> 9 (in_gameplay=1)\n"), std::string::npos) << err;
}

// The game's window-style screen as the hook recognises it.
struct WindowPrefs : BeginHook {
  void screen(uint8_t bg2sc = 0x30) {
    ppu->bgmode = 4;
    ppu->inidisp = 0x0F;
    ppu->tm = 0x02;
    ppu->bgScreenBase[1] = bg2sc;
    // The tile that marks the screen sits 0xF0 words into BG2's tilemap. For the default 0x30 that
    // is 0x3000 + 0xF0 = 0x30F0; the mask keeps high bases inside the 32K words of VRAM.
    ppu->vram[((uint32_t(bg2sc & 0xFC) << 8) + 0xF0) & 0x7FFF] = 0x23EF;
    ZephWramWrite16(0x039F, 0x1924);
  }
};

TEST_F(WindowPrefs, ThemeEntryAndSteps) {
  screen();
  g_zeph_menu.dialog_theme = 3;
  ZephWramWrite16(0x0B15, 0x1934);
  begin();
  EXPECT_TRUE(g_zeph_frame.in_winprefs);
  // Theme n is entry n + 1 here: theme 3 enters at 4, and the step down to entry 3 selects theme
  // 2.
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 4);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1994);
  ZephWramWrite16(0x0B15, 0x1984);  // the game's picker steps down
  begin();
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 3);
  EXPECT_EQ(g_zeph_menu.dialog_theme, 2);
  // The hook puts the picker back to 0x1994 after the step, so the next press is again measured
  // from the same value, with room for a step of 0x10 either way.
  EXPECT_EQ(ZephWram16(0x0B15), 0x1994);
  ZephWramWrite16(0x0B15, 0x1930);  // not one step: left alone
  begin();
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 3);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1930);
  ppu->bgmode = 1;
  begin();
  EXPECT_FALSE(g_zeph_frame.in_winprefs);
}

TEST_F(WindowPrefs, RingWrapsFromTheLastEntry) {
  screen();
  g_zeph_menu.dialog_theme = 8;
  ZephWramWrite16(0x0B15, 0x1924);
  begin();
  ASSERT_EQ(g_zeph_frame.winprefs_idx, 16);
  // The picker's nine values run from 0x1924 to 0x19A4 in steps of 0x10, so this jump of +0x80 has
  // to be read as one step down, from entry 16 to 15.
  ZephWramWrite16(0x0B15, 0x19A4);  // one step below 0x1924, wrapping
  begin();
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 15);
  EXPECT_EQ(ZephWram16(0x0B15), 0x19A4);
  ZephWramWrite16(0x0B15, 0x1924);  // and back up
  begin();
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 16);
  ZephWramWrite16(0x0B15, 0x1934);  // past the ring's end: entry 0
  begin();
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 0);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1944);
  EXPECT_EQ(g_zeph_menu.dialog_theme, 8);
}

TEST_F(WindowPrefs, HighTilemapBaseIsMaskedAndOriginalModeWritesNothing) {
  screen(0xFC);  // base 0xFC00 + 0xF0 lies past VRAM: 0x7CF0
  g_zeph_menu.original_mode = 1;
  ZephWramWrite16(0x0B15, 0x1954);
  begin();
  EXPECT_TRUE(g_zeph_frame.in_winprefs);
  // In original mode the entry follows from the picker's own value: 0x1954 is five steps below
  // 0x19A4, which is entry 15 in the ring test, hence 10.
  EXPECT_EQ(g_zeph_frame.winprefs_idx, 10);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1954);
  EXPECT_FALSE(g_zeph_frame.dialog_capture_active);
}

TEST_F(BeginHook, DialogCaptureBindsTheBg3Surface) {
  struct Case {
    // The first two rows capture, 192 lines in gameplay and 224 outside it. The other three each
    // change one condition of the first row: the frame, the room or the theme.
    const char* name;
    unsigned frame;
    uint16_t room;
    int theme;
    uint8_t gameplay;
    int height;  // 0: inactive
  } kCases[] = {
      {"gameplay", 60, 5, 0, 3, 192},   {"title", 60, 5, 2, 0, 224},     {"frame 59", 59, 5, 0, 3, 0},
      {"room 97", 60, 97, 0, 3, 0},      {"own dialogs", 60, 5, 8, 3, 0},
  };
  for (const Case& c : kCases) {
    ppu->bgmode = 1;
    ppu->inidisp = 0x0F;
    ppu->tm = 0x04;
    ZephWramWrite16(0x0ADB, c.room);
    ZephWramWrite8(0x0B29, c.gameplay);
    g_zeph_menu.dialog_theme = c.theme;
    begin(c.frame);
    EXPECT_EQ(g_zeph_frame.dialog_capture_active, c.height != 0) << c.name;
    if (c.height) {
      EXPECT_EQ(g_zeph_frame.dialog_capture_h, c.height) << c.name;
      EXPECT_EQ(ppu->overlayPixels[2], ZephDialogCaptureBuffer()) << c.name;
      EXPECT_EQ(ppu->overlayPitch[2], 1024u) << c.name;
      EXPECT_EQ(ppu->overlayCapture[2].bottom, c.height) << c.name;
      EXPECT_EQ(ppu->overlayCapture[2].right, 256) << c.name;
      EXPECT_EQ(ppu->overlayCapture[2].flags & 1, 1) << c.name;
    } else {
      // The inactive rows follow active ones, so null means that the earlier binding was dropped,
      // not merely that none was made.
      EXPECT_EQ(ppu->overlayPixels[2], nullptr) << c.name;
    }
    EXPECT_EQ(ppu->overlayPixels[4], nullptr) << c.name;
  }
}

// The calls share a kept rate, so their order matters: 0 asks for the rate in force, and each
// other argument replaces it. 60 and 65 both give the SNES rate, while 120 and 144 are taken as
// they are.
TEST(FrameHooks, PresentationRateAndWindowSize) {
  ZephGameLayerResetForTest();
  constexpr double kSnes = 60.098811862;
  EXPECT_DOUBLE_EQ(ZephPresentationHz(0), kSnes);
  EXPECT_DOUBLE_EQ(ZephPresentationHz(144), 144);
  EXPECT_DOUBLE_EQ(ZephPresentationHz(0), 144) << "the active rate is kept";
  EXPECT_DOUBLE_EQ(ZephPresentationHz(60), kSnes);
  EXPECT_DOUBLE_EQ(ZephPresentationHz(0), kSnes);
  EXPECT_DOUBLE_EQ(ZephPresentationHz(65), kSnes);
  EXPECT_DOUBLE_EQ(ZephPresentationHz(120), 120);
  g_zeph_menu.lock_60fps = 1;
  EXPECT_DOUBLE_EQ(ZephPresentationHz(240), kSnes);
  EXPECT_DOUBLE_EQ(ZephPresentationHz(0), kSnes);

  // The extra is half of what exceeds 256 columns, (342 - 256) / 2 = 43. The base width is 5/4 of
  // the frame width, rounded up: 342 gives 427.5, so 428.
  const int kWidths[3] = {342, 426, 256}, kBase[3] = {428, 533, 320}, kExtra[3] = {43, 85, 0};
  for (int mode = 0; mode < 3; ++mode) {
    g_zeph_menu.ws_mode = mode;
    int w = 0, h = 0;
    ZephPrepareFrame(800, 600, &w, &h);
    EXPECT_EQ(w, kWidths[mode]);
    EXPECT_EQ(h, 224);
    EXPECT_EQ(ZephWindowBaseWidth(w), kBase[mode]);
    EXPECT_EQ(ZephGetWidescreenExtra(), kExtra[mode]);
  }
  EXPECT_EQ(ZephWindowBaseHeight(), 240);
}

struct HostSeen {
  // Static, so the callbacks can be passed as plain functions without an object. widescreen starts
  // at -1, which matches neither expected value if the callback is not run.
  static inline int clock_resets = 0, widescreen = -1, width = 342;
  static inline bool dirty = false;
  static void reset_clock() { ++clock_resets; }
  static void set_widescreen(int on) { widescreen = on; }
  static int frame_width() { return width; }
};

TEST(FrameHooks, ModeSettersKeepTheirRange) {
  // The setters save the video settings file in the working folder.
  ardenfall_test::TempDir dir;
  // The working folder belongs to the whole process, so it is saved here and restored at the end,
  // before TempDir goes out of scope.
  char cwd[1024] = {};
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ZephGameLayerResetForTest();
  ZephSetHostCalls({HostSeen::reset_clock, HostSeen::set_widescreen, HostSeen::frame_width, nullptr,
                    &HostSeen::dirty});
  ZephSettingsSetBasePath((dir.path() + "/").c_str());
  const struct {
    int asked, stored;
    bool widescreen;
  } kWide[] = {{7, 0, true}, {-1, 0, true}, {2, 2, false}, {1, 1, true}};
  // Modes outside 0 to 2 become 0, and only mode 2 turns widescreen off. The second row stores 0
  // over 0 and still counts as one of the four clock resets.
  for (const auto& c : kWide) {
    ZephSetWidescreenMode(c.asked);
    EXPECT_EQ(ZephGetWidescreenMode(), c.stored) << c.asked;
    EXPECT_EQ(ZephIsWidescreenActive(), c.widescreen) << c.asked;
    EXPECT_EQ(g_config.widescreen, c.widescreen) << c.asked;
    EXPECT_EQ(HostSeen::widescreen, c.widescreen ? 1 : 0) << "config.ini written at once";
  }
  EXPECT_TRUE(HostSeen::dirty);
  EXPECT_EQ(HostSeen::clock_resets, 4) << "the pacing clock starts again after each change";
  EXPECT_EQ(ZephHostFrameWidth(), 342);
  EXPECT_FALSE(ZephHostWindowExists());
  // Without host calls the frame width falls back to 0, and later tests no longer reach HostSeen.
  ZephSetHostCalls({});
  EXPECT_EQ(ZephHostFrameWidth(), 0);
  // Only 1 is kept. Mode 2, valid for widescreen, becomes 0 here.
  const int kHud[4][2] = {{5, 0}, {-3, 0}, {1, 1}, {2, 0}};
  for (const auto& c : kHud) {
    ZephSetHudPositionMode(c[0]);
    EXPECT_EQ(ZephGetHudPositionMode(), c[1]) << c[0];
  }
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
