// The slide menu's modules as they use each other: the clock and input
// sources, the tab rows and their effects, the geometry shared by drawing and
// the mouse, the settings files, the Debug Tools actions, and the stages of
// the draw hook. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "game/slide_menu.h"
#include "game/slide_menu_kit.h"

// ------------------------------------------------------------------ sources

// SDL milliseconds, or the tests' clock (null restores SDL_GetTicks64).
uint64_t ZephMenuTicks();
void ZephMenuSetClock(uint64_t (*ticks)());
// The wall clock that names screenshots; null restores time().
void ZephMenuSetWallClock(time_t (*now)());
// The keyboard state (SDL scancodes) and modifier state the poll reads; null
// restores SDL's.
void ZephMenuSetKeyboardSource(const uint8_t* (*keys)(int* count), uint16_t (*mods)());

// ------------------------------------------------------------------ tabs

extern const char* const kTabNames[8];
extern const int kTabRowCounts[8];

// One change of a row: direction -1 (left) or +1 (right, confirm, click).
void AdjustTabOption(int tab, int row, int direction);
void ZephResetVideoToDefault(bool toast);
// The CRT values all 0; the bloom values of the default glow (no saving).
void ZephMenuCrtDefaults();
void ZephMenuBloomDefaults();
void ZephResetAllToDefault();
void ZephSaveAllConfigsAndExitToLauncher();
void ZephSaveAllConfigsAndExit();
// Runs the YES action of confirmation `code`.
void ZephRunConfirmation(int code);

// A row's label, value ("" when none) and description ("" when none) as the
// menu shows them; false for a row outside the tab.
bool ZephTabRowText(int tab, int row, char* label, int label_size, char* value, int value_size);
const char* ZephTabRowDescription(int tab, int row);

// A button's label when it is at most `width` wide in the current font,
// else its shorter form; the Game tab's two exit buttons on a panel
// `panel_w` wide the same way (both whole or both shorter).
const char* ZephButtonText(const char* whole, int width);
void ZephExitButtonTexts(int panel_w, const char** left, const char** right);

// Geometry (frame pixels).
void GetTabRowLayout(int tab, int* first_y, int* row_h);
int GetGameTabRowY(int row);
// The highlight of a row of `tab` whose text is at `text_y`.
void GetTabRowHighlight(int tab, int text_y, int* top, int* height);
// The lines that hold the selected row's description (or a toast in its
// place) on a panel `panel_w` wide: the first line's y, the pitch, and as
// many lines as the tab's longest description takes in the menu's font
// where the tab has room for them (the Game and Video tabs scroll their
// rows in what is left). Texts start at X + 20, ZephDescriptionWidth wide.
struct ZephDescriptionBlock {
  int y, pitch, lines;
};
ZephDescriptionBlock ZephTabDescriptionBlock(int tab, int panel_w);
int ZephDescriptionWidth(int panel_w);
// The Game tab's rows show above this y; the Video tab shows this many rows.
int GetGameTabRowsBottom(int panel_w);
int GetVideoTabVisibleRows(int panel_w);
// The scroll bars of those tabs on a panel at x, w wide.
void GetGameTabScrollbarMetrics(int x, int w, ScrollbarMetrics* out);
void GetVideoTabScrollbarMetrics(int x, int w, ScrollbarMetrics* out);
// Texts measured in the menu's font (full or compact) while one is alive.
class ZephMenuFont {
 public:
  ZephMenuFont();
  ~ZephMenuFont();
  ZephMenuFont(const ZephMenuFont&) = delete;
  ZephMenuFont& operator=(const ZephMenuFont&) = delete;

 private:
  bool saved_;
};
// The panel's width: the host's frame width, or 342 when it has none.
int ZephMenuPanelWidth();

// ------------------------------------------------------------------ settings

enum class ZephSettingsRead { kRead, kMissing, kUnreadable };
ZephSettingsRead ZephLoadVideoConfig();
ZephSettingsRead ZephLoadMapPillarboxConfig();
ZephSettingsRead ZephLoadCrtConfig();
ZephSettingsRead ZephLoadBloomConfig();
ZephSettingsRead ZephLoadDialogConfig();
// Reads zeph_debug.cfg, writing it when it is missing.
void ZephLoadDebugConfig();
// The folder tried after the working folder ("<dir>/"); null: SDL's base path.
void ZephSettingsSetBasePath(const char* base);
// Parsers of one file's text (the readers' line rules).
void ZephParseVideoConfig(const char* text, size_t length);
void ZephParseMapPillarboxConfig(const char* text, size_t length);
void ZephParseCrtConfig(const char* text, size_t length);
void ZephParseBloomConfig(const char* text, size_t length);
void ZephParseDialogConfig(const char* text, size_t length);
void ZephParseDebugConfig(const char* text, size_t length);
void ZephSettingsResetForTest();

// ------------------------------------------------------------------ Debug Tools

extern const char* const kDogFormNames[5];
void TriggerDebugAction(int row);
void StepWarpCursor(int step);
void StepKeyTradeCursor(int step);
void StepJukeboxCursor(int step);
// Opening the overlay from a key or the pad: the dog's form from the game,
// the overlay open, the menu and the room picker closed.
void ZephOpenDebugOverlay();
// Closing it closes its windows and the confirmation.
void ZephCloseDebugOverlay();
void ZephSyncDogFormFromGame();
// Stores a room's pillarbox value, saves, closes the picker, with its toast.
void ZephSetRoomPillarbox(int value);
void ZephGiveEverythingConfirmed();
// The dispatch of one poll with the overlay on top (rising edges).
struct ZephOverlayEdges {
  bool up, down, left, right, act, cancel, keep, fast_prev, fast_next;
};
void ZephOverlayDispatch(const ZephOverlayEdges& e);
// A left press at frame (x, y) on the overlay's regions; true when taken.
bool ZephOverlayMousePress(int x, int y, int W, int H);
void ZephInputResetForTest();

// The keyboard's key bound to player 1's L (direction -1) or R (+1) in
// keybinds.ini, which switches tabs as LB and RB do; 0 when the keyboard
// plays no part, the button is unbound, or the key is one the menu reads for
// itself.
int ZephMenuTabScancode(int direction);

// One entry of the Help tab: "Label: item | item", named from the key maps
// in force.
struct ZephHelpEntry {
  std::string label;
  std::vector<std::string> items;
};
std::vector<ZephHelpEntry> ZephHelpEntries();
// The Input tab's lines in the same form: the keys (keybinds.ini, while the
// keyboard plays for player 1) and the pad buttons (config.ini's pad map)
// of the game's actions, then the menu's triggers.
std::vector<ZephHelpEntry> ZephInputKeyEntries();

// ------------------------------------------------------------------ drawing

// The colours of the menu and the Debug Tools window this frame.
void ZephMenuThemeColors(UiThemeColors* out);
// Stages of ZephDrawFrame after the composition, over a frame of W x H
// pixels (rows W apart; null: only positions, clamps and timers move).
void ZephRenderSlideMenu(uint32_t* frame, int W, int H);
// The rows the hint badges of the first seconds take while they show (the
// host's messages go below them), else 0.
int32_t ZephHintRows();
void ZephRenderDebugOverlay(uint32_t* frame, int W, int H);
void ZephRenderToastsAndCaptures(uint32_t* frame, int W, int H);
void ZephRenderProgrammaticDialogs(uint32_t* frame, int stride, int W, int H);
void ZephRenderWindowPrefsOverlay(uint32_t* frame, int stride, int W, int H);
// The CRT pass over a frame (rows `stride` pixels apart).
void ZephApplyCrtPass(uint32_t* frame, int stride, int W, int H);
// The Warp To map preview handed to the host's renderer this frame.
void ZephClearNativeOverlay();
void ZephDrawResetForTest();
