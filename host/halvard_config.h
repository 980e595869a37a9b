// config.ini: the settings record g_config, the keyboard and gamepad maps
// that turn keys and buttons into host commands, the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HostConfig {
  int32_t window_width;   // 0 with window_height 0: Auto
  int32_t window_height;
  bool new_renderer;
  bool ignore_aspect_ratio;
  uint8_t display_aspect;  // 0 4:3, 1 8:7, 2 1:1
  uint8_t fullscreen;      // 0 windowed, 1 desktop fullscreen, 2 with mode change
  uint8_t window_scale;    // 0 = not set
  bool enable_audio;
  bool linear_filtering;
  bool mode7_enabled;
  int32_t mode7_scale;        // 1..64
  int32_t mode7_supersample;  // 1..4
  uint8_t output_method;      // kOutputMethod*
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  bool autosave;
  bool no_sprite_limits;
  bool widescreen;
  bool display_perf_in_title;
  bool disable_frame_delay;
  bool skip_launcher;
  bool expose_coverage_mod;
  int32_t coverage_capture;  // -1 not set, else 0 or 1
  char player_name[64];
  char rewind_gesture[64];
  char launcher_gesture[64];
  bool frame_blend;
  uint8_t vsync;  // 0 off, 1 on, 2 adaptive
  bool triple_buffering;
  bool rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t run_ahead;
  char renderer[32];  // renderer id; empty = auto
  int32_t volume;     // 0..100
  bool enable_snes9x_oracle;
  char* config_text;   // text of the last file read; never freed
  const char* shader;  // points into a kept file text; null when empty
  bool enable_gamepad[8];
  int32_t input_source[8];  // kInputSource*
  int32_t gamepad_deadzone;  // stick radius in axis units (of 32767)
  uint8_t keymap_flags;      // bit 0: player 1's first control bound; bit 1: player 2's
};

extern HostConfig g_config;
// Settings changed since config.ini was written; written at exit.
extern bool g_config_dirty;

// The output rates config.ini may ask for; others play at the top one.
constexpr long kAudioFreqMin = 11025, kAudioFreqMax = 48000;

enum { kOutputMethodSdl = 0, kOutputMethodSdlSoftware = 1, kOutputMethodOpenGL = 2 };
enum { kInputSourceNone = 0, kInputSourceKeyboard = 1, kInputSourceGamepad = 2 };

// Host command numbers. A player's twelve Controls are, in order: Up, Down,
// Left, Right, Select, Start, A, B, X, Y, L, R. Load and Save are save-state
// slots 1 to 20. Command 0 is no command.
enum HostCommand : uint16_t {
  kCmdNull = 0,
  kCmdControls = 1,
  kCmdControlsP2 = 13,
  kCmdLoad = 25,
  kCmdSave = 45,
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,
  kCmdControlsP4 = 93,
  kCmdControlsP5 = 105,
  kCmdControlsP6 = 117,
  kCmdControlsP7 = 129,
  kCmdControlsP8 = 141,
  kCmdToggleVSync = 153,
  kCmdToggleFrameBlend = 154,
  kCmdToggleRunAhead = 155,
  kCmdSaveState1 = 156,
  kCmdSaveState2 = 157,
  kCmdSaveState3 = 158,
  kCmdLoadState1 = 159,
  kCmdLoadState2 = 160,
  kCmdLoadState3 = 161,
  kCmdRuntimeSettings = 162,
  kCmdCount = 163,
};

// The key names of [KeyMap] and [GamepadMap]: each binds `count` consecutive
// commands from `first`.
struct KeyNameId {
  const char* name;
  uint16_t first;
  uint16_t count;
};
constexpr int kKeyNameCount = 37;
extern const KeyNameId kKeyNameId[kKeyNameCount];

// Gamepad buttons as SDL numbers them, plus the two triggers (15 and 16).
constexpr int kGamepadButtons = 17;
constexpr int kGamepadSeats = 8;
constexpr int kGamepadKeyNameCount = 19;
extern const char* const kGamepadKeyNames[kGamepadKeyNameCount];
extern const uint8_t kGamepadKeyIds[kGamepadKeyNameCount];

// Key code bits: low 9 bits of the SDL keycode, 0x200 for keys with SDL's
// scancode flag, then the modifiers.
enum : uint16_t { kKeyScancodeBit = 0x200, kKeyAlt = 0x400, kKeyShift = 0x800, kKeyCtrl = 0x1000 };

// The built-in config.ini text written when the game supplies none.
extern const char kDefaultConfigIniContent[];

// Reads `path` (null: "Configs/config.ini") and its includes into g_config
// and the maps, then adds the default bindings for what it did not name.
// The first call sets the load defaults; a later call (the
// Configs/config.local.ini overlay) only changes what its file names.
// While no file is at `path`, `text_if_missing` (when given) is read as its
// text: the first start's, where it could not be written.
void ParseConfigFile(const char* path, const char* text_if_missing = nullptr);
// One file and its includes; false when it cannot be read.
bool ParseOneConfigFile(const char* path, int depth);
// One key = value line of a section number; false when not parsable.
bool HandleIniConfig(int section, const char* key, char* value);
// One `key = value` of [section] read as the game reads it, into `into`
// instead of g_config (the shader field is not set); false when the game
// refuses the value or does not read that key. [KeyMap] and [GamepadMap]
// are not read here.
bool ConfigReadValue(const char* section, const char* key, const char* value, HostConfig* into);
// Re-applies one section from `path` (null: "Configs/config.ini") and then
// from "Configs/config.local.ini", without includes or messages.
void ReloadSection(const char* path, const char* header, int section, bool skip_pad_settings);
void ConfigReloadKeyMap(const char* path);
void ConfigReloadGamepadMap(const char* path);

bool KeyMapHash_Add(uint16_t key_code, uint16_t command);
void AddDefaultGamepadControls();
// SDL keycode and SDL modifier state -> command (0 none).
int FindCmdForSdlKey(int32_t keycode, uint32_t modifiers);
// The key codes bound to `command`, in the order they were bound: up to
// `max` of them into `codes`; their number.
int ConfigKeysForCommand(int command, uint16_t* codes, int max);
// A key code as [KeyMap] writes it ("Ctrl+Up", "Alt+Return"), in printable
// ASCII: a key whose SDL name is not is named by its place on the keyboard
// ("Key 2"), else by its code ("Key U+00E9").
std::string ConfigKeyName(uint16_t code);
// seat * 17 + button, and the buttons held (bit per button, this one too).
int FindCmdForGamepadButton(int seat_button, uint32_t held_mask);

void ConfigSetPadSeats(int n);  // clamped to 2..8
int ConfigPadSeats();
void ConfigUseStateMenuDefaults();
void ConfigUseInGameLauncherDefaults();
// The runtime settings overlay's key (Ctrl+O) for a game that offers it.
void ConfigUseRuntimeSettingsDefaults();
void ConfigEnableSlotStateHotkeys();
void ConfigEnableRewindKeys();
bool ConfigKeyMapMigrated();
bool ConfigDeadzoneMigrated();
bool ConfigHasPlayerSource(int n);  // 0-based; false above 7

// Writes the settings the player can change back into `path` (null:
// "Configs/config.ini"), keeping every other line as it was. Published
// through the atomic writer with the settings lock held from reading to
// publishing, so a key another program saved meanwhile stays; the old file
// stays intact on failure. False when it could not be written, said on
// standard error with the cause ("Warning: unable to write config file
// <path>: <cause>") and kept in errno. True at once, without taking the
// lock, when no setting changed since the files were read.
bool WriteConfigFile(const char* path);
// The first start's config.ini: `text` becomes the file at `path` only
// where nothing is there, checked and written with the settings lock held,
// so a file another program wrote meanwhile (a launcher saving a key) is
// kept whole. Failed (said on standard error, errno the cause) when the
// lock could not be taken or the file could not be written.
enum class DefaultConfig { kWritten, kPresent, kFailed };
DefaultConfig WriteDefaultConfigFile(const char* path, const char* text);

// The file other than config.ini (config.local.ini, an included file) whose
// line gives [section] key its value, or null: a change written into
// config.ini would not be the one the next start uses.
const char* ConfigSetElsewhere(const char* section, const char* key);
// What is said of a change to such a key: "Set in <file>: change it there."
std::string ConfigElsewhereText(const char* file);

// The current value of a row counts as read from the files: a choice the
// program makes at run time (the renderer it could open) is not the
// player's change and is not written into config.ini.
void ConfigTakeAsRead(const char* section, const char* key);

// Empties the maps and every reader state, as at program start (tests, fuzz).
void halvard_config_reset_for_test();
