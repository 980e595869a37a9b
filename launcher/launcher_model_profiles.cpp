// The constant per-system profiles and the choice of one by system name.
#include <strings.h>

#include "host/rom_identity.h"
#include "launcher/launcher_model.h"
#include "machine/cart.h"

namespace {

// Describes each supported console as one constant record and picks the record for a game. The
// tables of buttons, panels, file patterns and labels come first, and the profiles point into
// them, so several profiles can share a table and a change to it reaches them all.
// launcher_profile_for matches the game's system name against a list of aliases, then falls back
// on the settings the game offers, and finally on the SNES profile. Nothing here is modified at
// run time, and the returned pointers refer to static data that the caller must not free.
#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

// In each button table the number equals the entry's position, starting at 0. Numbers belong to
// their own table: "Start" is 10 here, 14 for PlayStation and 3 for N64, so a number cannot be
// carried from one system to another. The Master System profile uses this table too, so an edit
// here changes both.
const LauncherPadButton kSnesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11}};
// The sticks are listed as four directions each, which brings the table to 24 entries, the same
// number that kPsxPadModes gives for its one mode.
const LauncherPadButton kPsxPadButtons[] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},            {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},         {"Cross", 6},           {"Square", 7},
    {"L1", 8},           {"L2", 9},             {"R1", 10},             {"R2", 11},
    {"L3", 12},          {"R3", 13},            {"Start", 14},          {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17},  {"L-Stick Left", 18},   {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22},   {"R-Stick Right", 23}};
// This table starts with the face buttons rather than the directions, so number 0 is "A" here and
// "Up" in the SNES table.
const LauncherPadButton kN64PadButtons[] = {
    {"A", 0},           {"B", 1},            {"Z", 2},           {"Start", 3},
    {"D-Pad Up", 4},    {"D-Pad Down", 5},   {"D-Pad Left", 6},  {"D-Pad Right", 7},
    {"L", 8},           {"R", 9},            {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},     {"C-Right", 13},     {"Stick Up", 14},   {"Stick Down", 15},
    {"Stick Left", 16}, {"Stick Right", 17}};
const LauncherPadButton kNesPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
// The order matters for kGenesisPadModes: the first eight entries, "Up" to "Start", are the
// 3-button pad, and X, Y, Z and Mode follow as 8 to 11. A button inserted among the first eight
// would push "Start" out of that range.
const LauncherPadButton kGenesisPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11}};
// Used by both the Game Boy and the Game Boy Color profile.
const LauncherPadButton kGbPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const LauncherPadButton kGbaPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"L", 6},     {"R", 7},
                                            {"Start", 8}, {"Select", 9}};
const LauncherPadButton kNdsPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11}};
// The two direction pads take 0 to 7, so "A" is 8 here where the SNES table has it at 4.
const LauncherPadButton kVbPadButtons[] = {
    {"Left D-Pad Up", 0},   {"Left D-Pad Down", 1},   {"Left D-Pad Left", 2},
    {"Left D-Pad Right", 3}, {"Right D-Pad Up", 4},   {"Right D-Pad Down", 5},
    {"Right D-Pad Left", 6}, {"Right D-Pad Right", 7}, {"A", 8},
    {"B", 9},               {"L", 10},                {"R", 11},
    {"Start", 12},          {"Select", 13}};

// Maps each position to itself. The profiles all share it, and its 24 entries are enough for the
// longest button table, the PlayStation one; a longer table would need this one to grow.
const int32_t kIdentityOrder[24] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

const LauncherPadMode kPsxPadModes[] = {{1, "Auto", 24}};
// The last number is how many entries from the start of kGenesisPadButtons the mode covers: 8
// stops after "Start", 12 takes in the whole table.
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// The panel lists hold plain string keys, and their order is part of the data. Eight of the ten
// profiles use this list; PlayStation, N64 and Nintendo DS each have their own with a third panel.
const char* const kPanelsGameController[] = {"game", "controller"};
const char* const kPanelsPsxDashboard[] = {"game", "controller", "save"};
const char* const kPanelsN64Dashboard[] = {"game", "controller", "tpak"};
const char* const kPanelsNdsDashboard[] = {"game", "controller", "identity"};
// Shared by the SNES, Virtual Boy and Master System profiles, so a panel added for one of them
// appears in the settings list of all three.
const char* const kPanelsVideoAudioHotkeys[] = {"video", "audio", "hotkeys"};
const char* const kPanelsPsxSettings[] = {"video", "audio", "input", "system", "hotkeys"};
const char* const kPanelsVideoAudio[] = {"video", "audio"};
const char* const kPanelsVideoAudioSystem[] = {"video", "audio", "system"};
// The only settings list with a "solar" panel, which is why Game Boy Advance does not share one
// with the other handhelds.
const char* const kPanelsGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys"};
const char* const kPanelsVideoAudioInput[] = {"video", "audio", "input"};
const char* const kPanelsController[] = {"controller_config"};

// Shared by the Game Boy and Game Boy Color profiles; the length is taken with COUNT, so an added
// name needs no second edit.
const char* const kGbScreenKinds[] = {"DMG",           "Game Boy Pocket",  "Game Boy Light",
                                      "Black & White", "Amber (Phosphor)", "Super Game Boy",
                                      "Super Game Boy (No Border)"};
const char* const kGbaScreenKinds[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};

const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
// "*.bin" also appears in the Genesis, Game Boy Advance and Virtual Boy patterns, so an extension
// alone does not tell which system a file belongs to.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};
const char* const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// The profile carries no length for this list. builtin_name in launcher_model_renderer.cpp reads
// entries 0 and 1 directly, so the list must keep at least two.
const char* const kNesRenderers[] = {"Accelerated", "Software"};

}  // namespace

// Expands to two initializers, the pointer and its length, so the two cannot drift apart. The
// argument must be a real array: COUNT divides sizes, and a pointer would give a wrong length.
#define PANELS(a) a, COUNT(a)

// The initializers of all profiles are positional, so a member added to or moved within
// LauncherSystemProfile means the same change in each record below. Neighbouring numbers of like
// type can be swapped without a compile error. This is the one record that also supplies a
// plausibility function.
const LauncherSystemProfile kSystemProfileSnes = {
    "snes", "SUPER NINTENDO", kSnesPadButtons, COUNT(kSnesPadButtons), "pad.tga", nullptr,
    nullptr, 8, 1, nullptr, 0, kIdentityOrder, {3, 4}, 0, 1, nullptr, 0, 0, nullptr, 0x03F0C7FFu,
    PANELS(kPanelsGameController), PANELS(kPanelsVideoAudioHotkeys), PANELS(kPanelsController),
    nullptr, 0, PANELS(kSnesPatterns), "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr,
    nullptr,
    kCartMaxFileBytes, snes_rom_plausible};

// Has a 0 where the SNES record passes kCartMaxFileBytes, and names two extra pad images besides
// the usual one.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", kPsxPadButtons, COUNT(kPsxPadButtons), "pad.tga", "pad_analog.tga",
    "pad_digital.tga", 8, 2, kPsxPadModes, COUNT(kPsxPadModes), kIdentityOrder, {3, 4}, 0, 2,
    nullptr, 0, 1, nullptr, 0x000EC391u, PANELS(kPanelsPsxDashboard), PANELS(kPanelsPsxSettings),
    PANELS(kPanelsController), nullptr, 0, PANELS(kPsxPatterns),
    "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", nullptr, 1, "brand_psx.tga", nullptr,
    0};

// The closing value is 64 << 20, or 67,108,864. The cast makes the shift run in size_t, as in the
// records below.
const LauncherSystemProfile kSystemProfileN64 = {
    "n64", "NINTENDO 64", kN64PadButtons, COUNT(kN64PadButtons), "pad_n64.tga", nullptr, nullptr,
    4, 1, nullptr, 0, kIdentityOrder, {3, 6}, 1, 1, nullptr, 0, 0, nullptr, 0x03F0C7FFu,
    PANELS(kPanelsN64Dashboard), PANELS(kPanelsVideoAudio), PANELS(kPanelsController), nullptr, 0,
    PANELS(kN64Patterns), "N64 ROM (.z64 .n64 .v64)", nullptr, 0, nullptr, "wordmark_n64.tga",
    size_t(64) << 20};

const LauncherSystemProfile kSystemProfileNes = {
    "nes", "NINTENDO ENTERTAINMENT SYSTEM", kNesPadButtons, COUNT(kNesPadButtons), "pad_nes.tga",
    nullptr, nullptr, 4, 0, nullptr, 0, kIdentityOrder, {3, 4}, 0, 1, nullptr, 0, 0, nullptr,
    0x03F0C7FFu, PANELS(kPanelsGameController), PANELS(kPanelsVideoAudioSystem),
    PANELS(kPanelsController), nullptr, 0, PANELS(kNesPatterns), "NES ROM (.nes)", kNesRenderers,
    1, "brand_nes.tga", nullptr,
    size_t(8) << 20};

const LauncherSystemProfile kSystemProfileGenesis = {
    "genesis", "SEGA GENESIS", kGenesisPadButtons, COUNT(kGenesisPadButtons), "pad_genesis.tga",
    nullptr, nullptr, 4, 1, kGenesisPadModes, COUNT(kGenesisPadModes), kIdentityOrder, {3, 4}, 0,
    1, nullptr, 1, 0, nullptr, 0x03F0C7FFu, PANELS(kPanelsGameController),
    PANELS(kPanelsVideoAudio), PANELS(kPanelsController), nullptr, 0, PANELS(kGenesisPatterns),
    "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0, "brand_genesis.tga", nullptr,
    size_t(16) << 20};

const LauncherSystemProfile kSystemProfileGb = {
    "gb", "GAME BOY", kGbPadButtons, COUNT(kGbPadButtons), "pad_gb.tga", nullptr, nullptr, 1, 2,
    nullptr, 0, kIdentityOrder, {3, 4}, 0, 1, nullptr, 0, 0, nullptr, 0x03F0C7FFu,
    PANELS(kPanelsGameController), PANELS(kPanelsVideoAudioSystem), PANELS(kPanelsController),
    PANELS(kGbScreenKinds), PANELS(kGbPatterns), "Game Boy ROM (.gb/.gbc)", nullptr, 0,
    "brand_gb.tga", nullptr,
    size_t(8) << 20};

// Differs from the Game Boy record only in its id, title, artwork and file description; the tables
// and numbers are the same and should be changed together.
const LauncherSystemProfile kSystemProfileGbc = {
    "gbc", "GAME BOY COLOR", kGbPadButtons, COUNT(kGbPadButtons), "pad_gbc.tga", nullptr, nullptr,
    1, 2, nullptr, 0, kIdentityOrder, {3, 4}, 0, 1, nullptr, 0, 0, nullptr, 0x03F0C7FFu,
    PANELS(kPanelsGameController), PANELS(kPanelsVideoAudioSystem), PANELS(kPanelsController),
    PANELS(kGbScreenKinds), PANELS(kGbPatterns), "Game Boy Color ROM (.gbc/.gb)", nullptr, 0,
    "brand_gbc.tga", nullptr,
    size_t(8) << 20};

const LauncherSystemProfile kSystemProfileGba = {
    "gba", "GAME BOY ADVANCE", kGbaPadButtons, COUNT(kGbaPadButtons), "pad_gba.tga", nullptr,
    nullptr, 1, 0, nullptr, 0, kIdentityOrder, {3, 4}, 0, 1, nullptr, 0, 0, nullptr, 0x3F5u,
    PANELS(kPanelsGameController), PANELS(kPanelsGbaSettings), PANELS(kPanelsController),
    PANELS(kGbaScreenKinds), PANELS(kGbaPatterns), "Game Boy Advance ROM (.gba)", nullptr, 0,
    nullptr, nullptr,
    size_t(32) << 20};

const LauncherSystemProfile kSystemProfileNds = {
    "nds", "NINTENDO DS", kNdsPadButtons, COUNT(kNdsPadButtons), "pad_nds.tga", nullptr, nullptr,
    1, 0, nullptr, 0, kIdentityOrder, {3, 4}, 0, 0, nullptr, 0, 0, nullptr, 0x03F0C7FFu,
    PANELS(kPanelsNdsDashboard), PANELS(kPanelsVideoAudioInput), PANELS(kPanelsController),
    nullptr, 0, PANELS(kNdsPatterns), "Nintendo DS ROM (.nds .srl)", nullptr, 1, "brand_nds.tga",
    nullptr,
    size_t(512) << 20};

const LauncherSystemProfile kSystemProfile_vb = {
    "vb", "VIRTUAL BOY", kVbPadButtons, COUNT(kVbPadButtons), "pad.tga", nullptr, nullptr, 4, 1,
    nullptr, 0, kIdentityOrder, {3, 4}, 0, 1, nullptr, 0, 0, nullptr, 0x7FFu,
    PANELS(kPanelsGameController), PANELS(kPanelsVideoAudioHotkeys), PANELS(kPanelsController),
    nullptr, 0, PANELS(kVbPatterns), "Virtual Boy ROM (.vb .vboy .bin)", nullptr, 0, nullptr,
    nullptr,
    size_t(16) << 20};

// Has no file patterns and no file description, so code that reads them must accept a null list
// with length 0.
const LauncherSystemProfile kSystemProfile_smsgg = {
    "smsgg", "MASTER SYSTEM", kSnesPadButtons, COUNT(kSnesPadButtons), "pad.tga", nullptr,
    nullptr, 2, 0, nullptr, 0, kIdentityOrder, {3, 4}, 0, 0, nullptr, 0, 0, nullptr, 0x7FFu,
    PANELS(kPanelsGameController), PANELS(kPanelsVideoAudioHotkeys), PANELS(kPanelsController),
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
    size_t(4) << 20};

const LauncherSystemProfile* launcher_profile_for(const VantraLauncherCGameInfo* gi) {
  // Without game information the SNES profile is returned, so the result is never null.
  if (!gi) return &kSystemProfileSnes;
  struct Name {
    const char* name;
    const LauncherSystemProfile* profile;
  };
  // Names are compared whole and without regard to case, so the order of rows does not matter:
  // "GAME BOY" cannot catch "Game Boy Advance". Several names may lead to one profile, as
  // "FAMICOM" and "NINTENDO" do.
  static const Name kNames[] = {
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO 64", &kSystemProfileN64},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"GENESIS", &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"VIRTUAL BOY", &kSystemProfile_vb},
  };
  // A name that is given but not in the table also falls through to the checks below, so such a
  // game with needs_bios set gets the PlayStation profile.
  if (gi->system_name && gi->system_name[0]) {
    for (const Name& n : kNames)
      if (strcasecmp(gi->system_name, n.name) == 0) return n.profile;
  }
  // An unnamed game that offers PlayStation-style settings gets that profile.
  if (gi->offers_pad_modes || gi->offers_window_size || gi->offers_renderer || gi->needs_bios ||
      gi->offers_internal_resolution)
    return &kSystemProfilePsx;
  return &kSystemProfileSnes;
}
