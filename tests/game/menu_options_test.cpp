// The menu's rows: what a change does (settings, host settings, files,
// confirmations), the resets, the two exits, the texts shown and the shared
// geometry.
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/zeph_effects.h"
#include "game/zeph_host.h"
#include "host/halvard_config.h"
#include "runtime/common_rtl_saves.h"
#include "tests/game/game_fixture.h"

namespace {

// The launcher's start, in place of the host's.
std::vector<std::string> s_relaunch_args;
// The result relaunch gives back; 0 counts as a launcher that did not start. SetUp leaves it
// alone, so a test sets it itself.
int s_relaunch_result = 0;
int relaunch(int argc, const char* const* args) {
  s_relaunch_args.assign(args, args + argc);
  return s_relaunch_result;
}

using namespace ardenfall_test;

struct Options : GameImage {
  void SetUp() override {
    GameImage::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // asked for before going on.
    if (HasFatalFailure()) return;
    RtlSetSaveRoot(nullptr);
    // g_config is global and outlives a test, so it is emptied first. The values below must be set
    // before ZephSlideMenuInit, which takes ws_mode 1 from widescreen.
    g_config = HostConfig{};
    g_config.widescreen = true;
    g_config.window_scale = 2;
    g_config.audio_freq = 48000;
    g_config.audio_samples = 512;
    g_config.volume = 50;
    g_config.enable_audio = true;
    ZephHostCalls host{};
    host.relaunch = relaunch;
    ZephSetHostCalls(host);
    ZephSlideMenuInit();
    s_relaunch_args.clear();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // The queue belongs to the process: a quit event left by an earlier test would make
    // quit_pushed true.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_EVENTS); }
  // With a null buffer SDL_PeepEvents only counts the matching events and leaves them queued, so a
  // quit once pushed is seen by later calls too.
  static bool quit_pushed() {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
  }
  // Evaluates a Python expression with f as the parsed file and returns the first line printed. A
  // file that is not valid JSON makes the child fail and so the test; lists come back in Python's
  // notation.
  std::string python(const std::string& file, const std::string& expr) const {
    ChildResult r = run_child({"python3", "-c", "import json,sys\nf=json.load(open(sys.argv[1]))\nprint(" + expr + ")",
                               work.file("Configs/" + file)});
    EXPECT_EQ(r.exit_code, 0) << file << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  static std::string value(int tab, int row) {
    char label[64], v[64];
    ZephTabRowText(tab, row, label, sizeof label, v, sizeof v);
    return v;
  }
};

TEST_F(Options, ChangesOfTheVideoAudioCrtBloomAndInputRows) {
  ZephMenuState& m = g_zeph_menu;
  // Widescreen: 21:9 -> off -> 16:9, with config.ini's flag.
  ASSERT_EQ(m.ws_mode, 1);
  AdjustTabOption(1, 0, +1);
  EXPECT_EQ(m.ws_mode, 2);
  EXPECT_FALSE(g_config.widescreen);
  AdjustTabOption(1, 0, +1);
  EXPECT_EQ(m.ws_mode, 0);
  EXPECT_TRUE(g_config.widescreen);
  EXPECT_EQ(python("video_config.json", "f['ws_mode']"), "0");
  // Bloom: a value makes the preset custom; preset 8 brings the defaults.
  AdjustTabOption(5, 1, +1);
  // The defaults are preset 8 with intensity 2, so one step right gives 3; preset 7 marks values
  // set by hand.
  EXPECT_EQ(m.bloom_preset, 7);
  EXPECT_EQ(m.bloom_intensity, 3);
  // The first step goes from 7 to 8, the second wraps to 0. The step left from 0 then wraps to 8
  // and loads its values again.
  AdjustTabOption(5, 0, +1);
  AdjustTabOption(5, 0, +1);
  EXPECT_EQ(m.bloom_preset, 0);
  AdjustTabOption(5, 0, -1);
  EXPECT_EQ(m.bloom_preset, 8);
  EXPECT_EQ(m.bloom_intensity, 2);
  EXPECT_EQ(m.bloom_radius, 3);
  EXPECT_EQ(python("bloom_config.json", "[f['preset'], f['intensity']]"), "[8, 2]");
  // Just Scanlines with density 0: preset 2, opacity and thickness kept.
  m.crt_density = 0;
  // Opacity, thickness, mask and vignette start non-zero, so the checks can tell the two values
  // kept from the two that preset 2 clears.
  m.crt_opacity = 5;
  m.crt_thickness = 1;
  m.crt_mask = 2;
  m.crt_vignette = 1;
  AdjustTabOption(4, 1, +1);
  EXPECT_EQ(m.crt_preset, 2);
  EXPECT_EQ(m.crt_opacity, 5);
  EXPECT_EQ(m.crt_thickness, 1);
  EXPECT_EQ(m.crt_mask + m.crt_vignette, 0);
  EXPECT_EQ(value(4, 0), "Just Scanlines (Fine 1px)");
  m.crt_density = 1;
  AdjustTabOption(4, 1, +1);
  EXPECT_EQ(m.crt_preset, 3) << "opacity 4 or more: the deep profile";
  AdjustTabOption(4, 5, -1);
  EXPECT_EQ(m.crt_mask, 3);
  EXPECT_EQ(m.crt_preset, 10);
  EXPECT_EQ(python("crt_config.json", "[f['preset'], f['mask']]"), "[10, 3]");
  // Sample rate from a rate off the list; buffer size; volume rows.
  const struct {
    int from, direction, to;
  } kRates[] = {{11025, 1, 22050}, {11025, -1, 44100}, {48000, 1, 22050}, {22050, -1, 48000}, {32040, 1, 44100}};
  // 11025 steps as 48000 would: right wraps to 22050, the same result as the 48000 entry, and left
  // gives 44100.
  for (const auto& c : kRates) {
    g_config.audio_freq = uint16_t(c.from);
    AdjustTabOption(2, 5, c.direction);
    EXPECT_EQ(g_config.audio_freq, c.to) << c.from << " " << c.direction;
  }
  g_config.audio_samples = 300;
  AdjustTabOption(2, 6, -1);
  EXPECT_EQ(g_config.audio_samples, 256);
  AdjustTabOption(2, 6, -1);
  EXPECT_EQ(g_config.audio_samples, 2048);
  // The volume row of tab 6 wraps at both ends, unlike the audio tab's row for the same field
  // below.
  g_config.volume = 100;
  AdjustTabOption(6, 0, +1);
  EXPECT_EQ(g_config.volume, 0);
  EXPECT_EQ(value(6, 0), "Muted (0%)");
  AdjustTabOption(6, 0, -1);
  EXPECT_EQ(g_config.volume, 100);
  g_config.volume = 98;
  AdjustTabOption(2, 1, +1);
  EXPECT_EQ(g_config.volume, 100) << "the audio tab clamps";
  // Aspect, VSync and triple buffering through the host's settings.
  g_config.display_aspect = 0;
  AdjustTabOption(1, 3, -1);
  EXPECT_EQ(g_config.display_aspect, 2);
  g_config.vsync = 0;
  AdjustTabOption(1, 5, -1);
  EXPECT_EQ(g_config.vsync, 2);
  EXPECT_EQ(value(1, 5), "Adaptive");
  // Rows and tabs outside the lists do nothing.
  std::vector<uint8_t> before(sizeof m);
  // A byte copy of the whole state catches a stray write to any field, without a list of what a
  // bad index might hit.
  std::memcpy(before.data(), &m, sizeof m);
  AdjustTabOption(1, 13, +1);
  AdjustTabOption(7, 0, +1);
  AdjustTabOption(-1, 0, +1);
  AdjustTabOption(0, 40, +1);
  EXPECT_EQ(std::memcmp(before.data(), &m, sizeof m), 0);
}

TEST_F(Options, WindowScalingCyclesThroughFullscreen) {
  // 1x, 2x, 3x, 4x, fullscreen, 1x to the right.
  g_config.window_scale = 1;
  const char* kRight[] = {"2x Native", "3x Native", "4x Native", "Fullscreen", "1x Native"};
  for (const char* expected : kRight) {
    AdjustTabOption(1, 4, +1);
    EXPECT_EQ(value(1, 4), expected);
  }
  const char* kLeft[] = {"Fullscreen", "4x Native", "3x Native"};
  for (const char* expected : kLeft) {
    AdjustTabOption(1, 4, -1);
    EXPECT_EQ(value(1, 4), expected);
  }
}

TEST_F(Options, GameRows) {
  ZephMenuState& m = g_zeph_menu;
  // Left on a save row saves, like right or confirm.
  EXPECT_EQ(value(0, 0), "[Empty]");
  AdjustTabOption(0, 0, -1);
  EXPECT_TRUE(file_exists(work.file("saves/quillmoor.state1")));
  EXPECT_EQ(value(0, 0), "[Saved]");
  EXPECT_EQ(value(0, 3), "[Ready]");
  EXPECT_EQ(value(0, 4), "[Empty]");
  // Original Mode keeps and gives back the window style.
  ZephWramWrite16(0x0B15, 0x1974);
  // Turning the mode on replaces 0x1974 by 0x1944; turning it off must bring 0x1974 back, so the
  // old word has to be kept in between.
  AdjustTabOption(0, 6, +1);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1944);
  EXPECT_EQ(value(0, 8), "Original (SNES)");
  EXPECT_EQ(value(1, 2), "All 4:3 (Orig)");
  AdjustTabOption(0, 6, +1);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1974);
  EXPECT_EQ(python("video_config.json", "f['original_mode']"), "0");
  // The dialog theme wraps to 8, which takes the solid style back to the checkerboard.
  m.dialog_theme = 7;
  ZephWramWrite16(0x0B15, 0x1994);
  AdjustTabOption(0, 8, +1);
  EXPECT_EQ(m.dialog_theme, 8);
  EXPECT_EQ(ZephWram16(0x0B15), 0x1944);
  AdjustTabOption(0, 8, +1);
  EXPECT_EQ(m.dialog_theme, 0);
  EXPECT_EQ(python("dialog_config.json", "f['theme']"), "0");
  // The font resets the scroll memory.
  m.game_scroll_y = 30;
  // Rows lie at other heights in the other font, so an offset scrolled with the old one no longer
  // fits. A last row of -1 means that none is remembered.
  m.game_last_sel_row = 5;
  AdjustTabOption(0, 7, +1);
  EXPECT_EQ(m.menu_full_font, 1);
  EXPECT_EQ(m.game_scroll_y, 0);
  EXPECT_EQ(m.game_last_sel_row, -1);
  // The buttons ask first, NO highlighted.
  for (auto [row, code] : {std::pair{9, 1}, std::pair{10, 5}, std::pair{11, 6}}) {
    // Set to 0 first, so that the 1 found afterwards comes from the button. ZephRunConfirmation
    // takes the same codes: 1 resets all, 5 exits to the launcher, 6 to the desktop.
    m.reset_confirm_choice = 0;
    AdjustTabOption(0, row, +1);
    EXPECT_EQ(m.reset_confirm, code);
    EXPECT_EQ(m.reset_confirm_choice, 1);
  }
}

TEST_F(Options, AudioTabResetIsTheVideoReset) {
  ZephMenuState& m = g_zeph_menu;
  AdjustTabOption(2, 7, +1);
  ASSERT_EQ(m.reset_confirm, 2);
  // These fields get values other than their defaults, so the reset has something to undo. Volume
  // 20 and window scale 4 are the reset's own values, not the 50 and 2 from SetUp.
  m.dialog_theme = 5;
  m.crt_preset = 6;
  m.lock_60fps = 1;
  g_config.volume = 70;
  g_config.audio_freq = 22050;
  g_config.fullscreen = 1;
  g_config.display_aspect = 0;
  ZephRunConfirmation(2);
  EXPECT_EQ(m.dialog_theme, 0);
  EXPECT_EQ(m.crt_preset, 0);
  EXPECT_EQ(m.lock_60fps, 0);
  EXPECT_EQ(m.ws_mode, 1);
  EXPECT_EQ(g_config.volume, 20);
  EXPECT_EQ(g_config.audio_freq, 48000);
  EXPECT_EQ(g_config.fullscreen, 0);
  EXPECT_EQ(g_config.window_scale, 4);
  EXPECT_EQ(g_config.display_aspect, 1);
  EXPECT_STREQ(m.toast, ">> A/V & CRT settings restored to default! <<");
  EXPECT_EQ(m.toast_timer, 150);
  // Reset all also turns the cheats off and keeps the per-room table.
  m.inf_hp = 1;
  // fix_softlocks is on by default, so a reset turns it back on while inf_hp goes off. Room 7's
  // default is 1, so the 0 found afterwards shows that the table was left alone.
  m.fix_softlocks = 0;
  m.map_pillarbox[7] = 0;
  ZephRunConfirmation(1);
  EXPECT_EQ(m.inf_hp, 0);
  EXPECT_EQ(m.fix_softlocks, 1);
  EXPECT_EQ(m.map_pillarbox[7], 0);
  EXPECT_STREQ(m.toast, ">> All settings restored to default! <<");
  EXPECT_EQ(python("zeph_debug.cfg", "[f['inf_hp'], f['fix_softlocks']]"), "[0, 1]");
}

TEST_F(Options, ExitToDesktopSavesAndQuitsThroughTheHost) {
  // The files are deleted first, so that finding them afterwards proves that the exit saved all
  // six.
  for (const char* f : {"video_config.json", "crt_config.json", "bloom_config.json", "dialog_config.json",
                        "map_pillarbox.json", "zeph_debug.cfg"})
    std::remove(work.file(std::string("Configs/") + f).c_str());
  ZephRunConfirmation(6);
  for (const char* f : {"video_config.json", "crt_config.json", "bloom_config.json", "dialog_config.json",
                        "map_pillarbox.json", "zeph_debug.cfg"})
    EXPECT_TRUE(file_exists(work.file(std::string("Configs/") + f))) << f;
  EXPECT_TRUE(quit_pushed());
}

TEST_F(Options, ExitToLauncherStartsThisProgramByArgumentsOrStays) {
  // The failed start comes first because quit_pushed leaves the event in the queue: after a
  // successful start the check for no quit could not hold.
  s_relaunch_result = 0;
  ZephRunConfirmation(5);
  EXPECT_EQ(s_relaunch_args, std::vector<std::string>{"--launcher"});
  EXPECT_FALSE(quit_pushed()) << "a launcher that did not start keeps the game";
  EXPECT_STREQ(g_zeph_menu.toast, "Launcher could not be started");
  s_relaunch_result = 1;
  ZephRunConfirmation(5);
  EXPECT_TRUE(quit_pushed());
}

TEST_F(Options, RescanToastAndRowTexts) {
  AdjustTabOption(2, 4, +1);
  EXPECT_STREQ(g_zeph_menu.toast, "Rescanned: 0 pack(s), 0 track(s) active");
  char label[64], v[64];
  EXPECT_TRUE(ZephTabRowText(1, 11, label, sizeof label, v, sizeof v));
  EXPECT_STREQ(label, "Eliminate Lag Frames (Fast CPU/DMA)");
  EXPECT_STREQ(v, "ON (No Slowdown)");
  // A row that does not exist gives false, and its description is an empty string, not null.
  EXPECT_FALSE(ZephTabRowText(0, 40, label, sizeof label, v, sizeof v));
  EXPECT_STREQ(ZephTabRowDescription(0, 40), "");
  EXPECT_STREQ(ZephTabRowDescription(7, 0), "");
  EXPECT_STREQ(ZephTabRowDescription(3, 4), "* Fix: Smooth cached ring menu (or Original SNES).");
  EXPECT_EQ(value(2, 2), "Default (0)");
  EXPECT_EQ(value(6, 4), "RT / F2");
}

TEST_F(Options, Geometry) {
  // Rows 10 and 11, the two exits, share one line, so their y is equal in both fonts.
  const int kCompact[12] = {54, 63, 72, 89, 98, 107, 124, 142, 151, 162, 173, 173};
  const int kFull[12] = {60, 73, 86, 114, 127, 140, 168, 196, 209, 226, 242, 242};
  for (int full = 0; full < 2; ++full) {
    g_zeph_menu.menu_full_font = uint8_t(full);
    for (int row = 0; row < 12; ++row) EXPECT_EQ(GetGameTabRowY(row), (full ? kFull : kCompact)[row]) << row;
  }
  const int kLayout[2][8][2] = {
      {{48, 9}, {48, 9}, {47, 12}, {55, 14}, {47, 12}, {47, 12}, {47, 12}, {47, 12}},
      {{48, 13}, {48, 13}, {48, 14}, {60, 15}, {48, 14}, {48, 15}, {48, 13}, {48, 15}},
  };
  for (int full = 0; full < 2; ++full) {
    g_zeph_menu.menu_full_font = uint8_t(full);
    for (int tab = 0; tab < 8; ++tab) {
      int y = 0, h = 0;
      GetTabRowLayout(tab, &y, &h);
      EXPECT_EQ(y, kLayout[full][tab][0]) << "tab " << tab << " full " << full;
      EXPECT_EQ(h, kLayout[full][tab][1]) << "tab " << tab << " full " << full;
    }
  }
  // x, y, h, track_y, track_h, thumb_y, thumb_h, scroll, max_scroll, view, total. The rows end
  // above the description's lines: one on the Game tab 426 wide with the
  // compact font, two 342 wide (the rows end 10 or 12 higher, the Video tab
  // shows 9 rows with the full font); the thumb is the view's share of the
  // track, placed by the scroll's share of the rest.
  const struct {
    bool game, full;
    // The scroll asked for, before it is clamped. The Game tab counts in pixels, the Video tab in
    // rows, as its view of 12 out of 13 shows.
    int width, scroll;
    // Divisions round by adding half the divisor. In the third entry the thumb is (110 * 124 +
    // 104) / 208 = 66 high, which leaves 44 of the track, and scroll 36 of 84 puts it at 54 + 19 =
    // 73. A scroll of 99 is cut to 84 and gives 98. In the first entry 136 fits into 137, so
    // max_scroll is 0 and the thumb fills the track.
    int v[11];
  } kBars[] = {
      {true, false, 426, 30, {414, 46, 137, 53, 123, 53, 123, 0, 0, 137, 136}},
      {true, false, 342, 30, {330, 46, 127, 53, 113, 53 + (7 * 9 + 4) / 9, (113 * 127 + 68) / 136, 9, 9, 127, 136}},
      {true, true, 342, 36, {330, 47, 124, 54, 110, 54 + (44 * 36 + 42) / 84, 66, 36, 84, 124, 208}},
      {true, true, 342, 99, {330, 47, 124, 54, 110, 98, 66, 84, 84, 124, 208}},
      {false, false, 342, 1, {330, 47, 109, 54, 95, 61, 88, 1, 1, 12, 13}},
      {false, true, 342, 2, {330, 47, 118, 54, 104, 54 + (32 * 2 + 2) / 4, (104 * 9 + 6) / 13, 2, 4, 9, 13}},
      {false, true, 342, 9, {330, 47, 118, 54, 104, 86, 72, 4, 4, 9, 13}},
  };
  for (const auto& c : kBars) {
    g_zeph_menu.menu_full_font = c.full;
    g_zeph_menu.game_scroll_y = g_zeph_menu.av_scroll = c.scroll;
    ScrollbarMetrics b{};
    if (c.game)
      GetGameTabScrollbarMetrics(0, c.width, &b);
    else
      GetVideoTabScrollbarMetrics(0, c.width, &b);
    // Same order as v, so the index in a failure message names the field: 5 is thumb_y.
    const int got[11] = {b.x, b.y, b.h, b.track_y, b.track_h, b.thumb_y, b.thumb_h, b.scroll, b.max_scroll, b.view, b.total};
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(got[i], c.v[i]) << (c.game ? "game" : "video") << " full " << c.full << " at " << c.width << ": " << i;
    // An arrow of 7 at each end is why track_y is y + 7 and track_h is h - 14.
    EXPECT_EQ(b.w, 7);
    EXPECT_EQ(b.arrow_h, 7);
  }
}

}  // namespace
