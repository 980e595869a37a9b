/*
 * Reads the settings files into `g_config` and keeps the tables that turn key presses and pad
 * buttons into command numbers. ParseConfigFile takes a file line by line, HandleIniConfig hands
 * each key to the handler of its section, and the default keys are added after the file's own. The
 * parse state `s`, shared by these steps, records which file gave a value and whether an old
 * setting was migrated. The functions that change the default keys must run before the parse or
 * reload that is to use them. Shader paths point into the text they were read from, so those texts
 * stay allocated.
 */
#include "host/halvard_config.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/halvard_config_internal.h"
#include "common/settings_lines.h"
#include "common/util.h"

// Must not return: the allocation checks below go on to use the pointer without a second test.
[[noreturn]] void Die(const char* message);

// The handlers write straight into this record, and ConfigReadValue swaps its contents for a
// moment, so nothing else may read it during such a call.
HostConfig g_config;
bool g_config_dirty;

namespace {

// The warnings about the lines of one read of the settings: the first
// kMaxLineWarnings are said, the rest only counted, and their number is
// said at its end, so a file of damaged lines cannot flood the output.
constexpr long kMaxLineWarnings = 32;
long s_line_warnings = 0;
// How many LineWarnings objects are alive. Above zero, LineWarning counts and limits; at zero it
// prints everything and leaves the count alone.
int s_reads_open = 0;

// The count is compared before it is raised: the 32nd warning still sees 31 and is printed, the
// 33rd sees 32 and is only counted. After 40 warnings the closing message speaks of 8 more.
[[gnu::format(printf, 1, 2)]] void LineWarning(const char* format, ...) {
  if (s_reads_open > 0 && s_line_warnings++ >= kMaxLineWarnings) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// One read of `path` (with what it includes), for the count above.
class LineWarnings {
 public:
  // Only the outermost object starts the count again, so a nested one shares its limit. The path
  // is kept as a pointer and must outlive the object.
  explicit LineWarnings(const char* path) : path_(path) {
    if (s_reads_open++ == 0) s_line_warnings = 0;
  }
  ~LineWarnings() {
    if (--s_reads_open == 0 && s_line_warnings > kMaxLineWarnings)
      fprintf(stderr, "Warning: %ld more warnings about %s not shown\n", s_line_warnings - kMaxLineWarnings, path_);
  }
  // A copy would lower `s_reads_open` a second time for one increase, and the count would then end
  // too early.
  LineWarnings(const LineWarnings&) = delete;
  LineWarnings& operator=(const LineWarnings&) = delete;

 private:
  const char* path_;
};

}  // namespace

// Each row is a name, its first command and how many commands follow from there. The row's index
// is also the index into `s.has_keynameid`. A count above 1 makes the items of a line positional,
// so that item 3 of "Load" is command kCmdLoad + 2.
const KeyNameId kKeyNameId[kKeyNameCount] = {
    {"Null", kCmdNull, 65535},
    {"Controls", kCmdControls, 12},
    {"ControlsP2", kCmdControlsP2, 12},
    {"ControlsP3", kCmdControlsP3, 12},
    {"ControlsP4", kCmdControlsP4, 12},
    {"ControlsP5", kCmdControlsP5, 12},
    {"ControlsP6", kCmdControlsP6, 12},
    {"ControlsP7", kCmdControlsP7, 12},
    {"ControlsP8", kCmdControlsP8, 12},
    {"Load", kCmdLoad, 20},
    {"Save", kCmdSave, 20},
    {"Fullscreen", kCmdFullscreen, 1},
    {"Reset", kCmdReset, 1},
    {"Pause", kCmdPause, 1},
    {"PauseDimmed", kCmdPauseDimmed, 1},
    {"Turbo", kCmdTurbo, 1},
    {"WindowBigger", kCmdWindowBigger, 1},
    {"WindowSmaller", kCmdWindowSmaller, 1},
    {"VolumeUp", kCmdVolumeUp, 1},
    {"VolumeDown", kCmdVolumeDown, 1},
    {"DisplayPerf", kCmdDisplayPerf, 1},
    {"ToggleRenderer", kCmdToggleRenderer, 1},
    {"ToggleWidescreen", kCmdToggleWidescreen, 1},
    {"SaveStateMenu", kCmdSaveStateMenu, 1},
    {"Rewind", kCmdRewind, 1},
    {"Screenshot", kCmdScreenshot, 1},
    {"OpenLauncher", kCmdOpenLauncher, 1},
    {"ToggleVSync", kCmdToggleVSync, 1},
    {"ToggleFrameBlend", kCmdToggleFrameBlend, 1},
    {"ToggleRunAhead", kCmdToggleRunAhead, 1},
    {"SaveState1", kCmdSaveState1, 1},
    {"SaveState2", kCmdSaveState2, 1},
    {"SaveState3", kCmdSaveState3, 1},
    {"LoadState1", kCmdLoadState1, 1},
    {"LoadState2", kCmdLoadState2, 1},
    {"LoadState3", kCmdLoadState3, 1},
    {"RuntimeSettings", kCmdRuntimeSettings, 1},
};

// Matched in this order by case-insensitive prefix, so "Back" wins over "B".
const char* const kGamepadKeyNames[kGamepadKeyNameCount] = {
    "Back", "Guide",    "Start",     "L3", "R3", "L1", "R1", "DpadUp", "DpadDown", "DpadLeft",
    "DpadRight", "L2", "R2", "Lb", "Rb", "A", "B", "X", "Y"};
// Parallel to kGamepadKeyNames: both arrays must change together. "Lb" and "L1" share id 9, "Rb"
// and "R1" share id 10. An id is also the bit number of that button in a modifier mask.
const uint8_t kGamepadKeyIds[kGamepadKeyNameCount] = {4,  5,  6,  7,  8,  9, 10, 11, 12, 13,
                                                      14, 15, 16, 9, 10, 0, 1,  2,  3};

namespace halvard_detail {
// Held as one plain record so that ConfigReadValue can save and restore it by copying and the test
// reset can assign a fresh one. The key and pad tables lie outside it and are not covered by such
// a copy.
ConfigState s;
}
using halvard_detail::s;

namespace {

// The main file is depth 0 and a file at depth 11 may include nothing more, so a chain holds at
// most 12 files.
constexpr int kMaxIncludeDepth = 11;
constexpr long kWindowScaleMax = 10;
// Bounds on what a settings file can make the reader do.
constexpr int kMaxFilesPerParse = 64;
// config.ini (or the overlay) and every file it includes, in all: a file
// included many times costs its size each time.
constexpr size_t kMaxBytesPerParse = kMaxSettingsBytesPerRead;
constexpr int kMaxKeys = 10000;
constexpr int kMaxJoypadKeys = 1000;

// Packs an SDL keycode into 16 bits: the low nine bits, one bit for "this is a scancode", and the
// modifiers. FindCmdForSdlKey builds the same code by shifting and ConfigKeyName takes it apart,
// so the three must agree on the layout.
constexpr uint16_t Key(SDL_Keycode k, uint16_t mods = 0) {
  return uint16_t((k & 0x1FF) | ((k & SDLK_SCANCODE_MASK) ? kKeyScancodeBit : 0) | mods);
}

// ---- keyboard map ----------------------------------------------------------

struct KeyMapEntry {
  // `next` is the index of the following entry plus one, and 0 ends the chain.
  uint16_t code, command, next;
};
static_assert(sizeof(KeyMapEntry) == 6);
// Heads of the 255 chains, also as index plus one, so zeroed memory means empty. Indexes are used
// and not pointers because the entry array moves when it grows.
uint16_t keymap_hash_first[255];
KeyMapEntry* keymap_hash;
int keymap_hash_size;

// The size must go back to 0 together with the pointer: KeyMapHash_Add allocates when the size is
// a multiple of 256, and a size left at 5 would make it write through null.
void KeyMapClear() {
  memset(keymap_hash_first, 0, sizeof(keymap_hash_first));
  free(keymap_hash);
  keymap_hash = nullptr;
  keymap_hash_size = 0;
}

// Relies on the six commands from SaveState1 to LoadState3 having consecutive numbers.
bool IsStateCommand(int c) {
  return c == kCmdSaveStateMenu || c == kCmdRewind || (c >= kCmdSaveState1 && c <= kCmdLoadState3);
}
// The Load and Save blocks hold 20 commands each; the single range test needs them to lie one
// after the other with nothing between.
bool IsSlotCommand(int c) { return c >= kCmdLoad && c < kCmdSave + 20; }

// ---- gamepad map -----------------------------------------------------------

struct JoyMapEntry {
  // One bit for each button that must be held, by its id: "L1+A" has bit 9 set and is filed under
  // A.
  uint32_t modifiers;
  uint16_t command, next;
};
static_assert(sizeof(JoyMapEntry) == 8);
// One list for each button of each seat, at seat * kGamepadButtons + button. As in the key map,
// the value is an index plus one and 0 means empty.
uint16_t joymap_first[kGamepadSeats * kGamepadButtons];
JoyMapEntry* joymap_ents;
int joymap_size;
bool s_joymap_full_reported;

void JoyMapClear() {
  memset(joymap_first, 0, sizeof(joymap_first));
  free(joymap_ents);
  joymap_ents = nullptr;
  joymap_size = 0;
  s_joymap_full_reported = false;
}

// Inserts before the first entry with no more modifier buttons than the new
// one (plain entries last), or, for `after_combos`, before the first plain one.
void JoyMapInsert(int slot, uint32_t modifiers, uint16_t command, bool after_combos) {
  // The size is a multiple of 64 exactly when the array is full. The bound is tested only at that
  // point, so at 960 entries the array still grows to 1,024 and the refusals begin there.
  if (joymap_size % 64 == 0) {
    if (joymap_size >= kMaxJoypadKeys) {
      // A settings file must not be able to end the program: refuse the rest.
      if (!s_joymap_full_reported) fprintf(stderr, "Too many joypad keys\n");
      s_joymap_full_reported = true;
      return;
    }
    void* p = realloc(joymap_ents, sizeof(JoyMapEntry) * size_t(joymap_size + 64));
    if (!p) Die("realloc failure");
    joymap_ents = static_cast<JoyMapEntry*>(p);
  }
  int count = __builtin_popcount(modifiers);
  // Taken after the realloc above, since `link` may come to point into the array that the realloc
  // moves.
  uint16_t* link = &joymap_first[slot];
  while (*link) {
    const JoyMapEntry& e = joymap_ents[*link - 1];
    int ec = __builtin_popcount(e.modifiers);
    // Lookup takes the first entry that fits, so the order decides who wins. With a list of
    // "L1+R1+A" then "A", a new "L1+A" passes the first (2 buttons against 1) and stops before the
    // plain one. An entry with equally many modifiers goes ahead of the older one, so a later line
    // wins.
    if (ec == 0 || (!after_combos && ec <= count)) break;
    link = &joymap_ents[*link - 1].next;
  }
  JoyMapEntry& n = joymap_ents[joymap_size];
  n.modifiers = modifiers;
  n.command = command;
  // The new entry must take over the rest of the list before the link is pointed at it, or the
  // entries behind would be lost.
  n.next = *link;
  *link = uint16_t(++joymap_size);
}

// ---- defaults ----------------------------------------------------------------

uint16_t s_default_kbd[kCmdCount];
bool s_default_kbd_ready;

// Fills the table once. The functions that replace single defaults call this first, so a later
// call from AddDefaultKeys finds the flag set and leaves their changes in place.
void InitDefaultKbd() {
  if (s_default_kbd_ready) return;
  s_default_kbd_ready = true;
  uint16_t* d = s_default_kbd;
  const SDL_Keycode controls[12] = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RSHIFT,
                                    SDLK_RETURN, SDLK_x, SDLK_z, SDLK_s, SDLK_a, SDLK_c, SDLK_v};
  for (int i = 0; i < 12; i++) d[kCmdControls + i] = Key(controls[i]);
  // Ten of the twenty slots get a key: F1 to F10 load slots 1 to 10, and the same keys with Shift
  // save them. This counts on SDL numbering these function keys consecutively.
  for (int i = 0; i < 10; i++) {
    d[kCmdLoad + i] = Key(SDLK_F1 + i);
    d[kCmdSave + i] = Key(SDLK_F1 + i, kKeyShift);
  }
  d[kCmdFullscreen] = Key(SDLK_RETURN, kKeyAlt);
  d[kCmdReset] = Key(SDLK_r, kKeyCtrl);
  d[kCmdPause] = Key(SDLK_p, kKeyShift);
  d[kCmdPauseDimmed] = Key(SDLK_p);
  d[kCmdTurbo] = Key(SDLK_TAB);
  d[kCmdDisplayPerf] = Key(SDLK_f);
  d[kCmdToggleRenderer] = Key(SDLK_r);
  d[kCmdToggleWidescreen] = Key(SDLK_w, kKeyAlt);
  d[kCmdVolumeUp] = Key(SDLK_KP_PLUS);
  d[kCmdVolumeDown] = Key(SDLK_KP_MINUS);
  d[kCmdSaveStateMenu] = Key(SDLK_F11);
  d[kCmdRewind] = Key(SDLK_F12);
}

// Runs after the files' lines, so a key they gave out is already in the map. KeyMapHash_Add then
// refuses a default on the same key, apart from its exceptions for state and slot commands, and
// the refusal is passed over without a warning.
void AddDefaultKeys() {
  InitDefaultKbd();
  for (int i = 0; i < kKeyNameCount; i++) {
    if (s.has_keynameid[i]) continue;
    int end = kKeyNameId[i].first + kKeyNameId[i].count;
    if (end > kCmdCount) end = kCmdCount;
    for (int c = kKeyNameId[i].first; c < end; c++)
      if (s_default_kbd[c]) KeyMapHash_Add(s_default_kbd[c], uint16_t(c));
  }
}

int FindKeyName(const char* key) {
  for (int i = 0; i < kKeyNameCount; i++)
    if (StringEqualsNoCase(key, kKeyNameId[i].name)) return i;
  return -1;
}

// ---- value forms -------------------------------------------------------------

bool ParseBoolInto(const char* value, bool* field) { return ParseBool(value, field) != 0; }

// Lenient on purpose of its callers' ranges: "12px" gives 12, "abc" gives 0, and a number too
// large for a long stops at the largest long. Callers that need a range check it themselves.
long Decimal(const char* value) { return strtol(value, nullptr, 10); }

// `size` is the whole field with its end byte and must be at least 1, or `size - 1` would wrap.
// The result always ends in a zero byte.
void CopyCut(char* field, size_t size, const char* value) {
  size_t n = strlen(value);
  if (n > size - 1) n = size - 1;
  memcpy(field, value, n);
  field[n] = 0;
}

// Whole value digits, never above 64 along the way.
bool ParseSmallNumber(const char* value, int lo, int32_t* out) {
  // The test inside the loop keeps `v` at 64 or less before each multiplication, so a long run of
  // digits cannot overflow. "64" passes, while "65", "+3", "4 " and an empty value are refused.
  // `*out` is written only on success.
  int v = 0;
  const char* p = value;
  if (!*p) return false;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 64) return false;
  }
  if (v < lo) return false;
  *out = v;
  return true;
}

// A renderer id longer than the field is refused (auto), never cut into
// another id.
bool ParseRendererId(const char* value) {
  // An id needs one byte less than the field for its end. On refusal the field is emptied, so an
  // id from an earlier line does not stay in force.
  if (strlen(value) >= sizeof(g_config.renderer)) {
    g_config.renderer[0] = 0;
    return false;
  }
  CopyCut(g_config.renderer, sizeof(g_config.renderer), value);
  return true;
}

bool ParseVsync(const char* value) {
  // Asked before ParseBool, so that "2" means adaptive whatever ParseBool would make of it. The
  // field then holds 0 for off, 1 for on and 2 for adaptive.
  if (StringEqualsNoCase(value, "adaptive") || StringEqualsNoCase(value, "2")) {
    g_config.vsync = 2;
    return true;
  }
  bool on;
  if (!ParseBool(value, &on)) return false;
  g_config.vsync = on ? 1 : 0;
  return true;
}

// "<prefix><digit 1..8>" with nothing after: 0..7, else -1.
int NumberedKey(const char* key, const char* prefix) {
  const char* rest = StringStartsWithNoCase(key, prefix);
  // "EnableGamepad3" leaves "3" and gives 2. "EnableGamepad10" leaves "10", whose second character
  // refuses it, so it is not taken for pad 1.
  if (!rest || rest[0] < '1' || rest[0] > '8' || rest[1]) return -1;
  return rest[0] - '1';
}

// The parameter hides the parse state `s` inside this function.
void TrimRight(std::string* s) {
  while (!s->empty() && (s->back() == ' ' || s->back() == '\t')) s->pop_back();
}

// [KeyMap] key-name lines.
bool HandleKeyMapLine(int name, char* value) {
  s.has_keynameid[name] = true;
  const KeyNameId& k = kKeyNameId[name];
  const bool volume = k.first == kCmdVolumeUp || k.first == kCmdVolumeDown;
  std::string written;  // the value with migrated items replaced
  char* cursor = value;
  // `i` counts the empty items too, so a gap keeps the following keys in their places: in
  // "Controls = Up, , Left" the third item still sets the third control.
  for (int i = 0; char* token = NextDelim(&cursor, ','); i++) {
    std::string item(token);
    TrimRight(&item);
    if (volume) written += (written.empty() ? "" : ", ");
    int command = k.first;
    // In a list of several commands each item has its own, and items past the last are dropped. A
    // name with one command gives that command to every item, so it can have several keys; Null
    // does the same in spite of its large count.
    if (k.count > 1 && k.first != kCmdNull) {
      if (i >= k.count) break;
      command = k.first + i;
    }
    if (item.empty() || StringEqualsNoCase(item.c_str(), "None") ||
        StringEqualsNoCase(item.c_str(), "(unbound)")) {
      if (volume) written += item;
      continue;
    }
    uint16_t mods = 0;
    const char* rest = item.c_str();
    // Prefixes may come in any order and may repeat, since each only sets its bit. What is left
    // after the last one must be a key name known to SDL.
    for (;;) {
      if (const char* r = StringStartsWithNoCase(rest, "Shift+")) {
        mods |= kKeyShift;
        rest = r;
      } else if (const char* r = StringStartsWithNoCase(rest, "Ctrl+")) {
        mods |= kKeyCtrl;
        rest = r;
      } else if (const char* r = StringStartsWithNoCase(rest, "Alt+")) {
        mods |= kKeyAlt;
        rest = r;
      } else {
        break;
      }
    }
    SDL_Keycode key = SDL_GetKeyFromName(rest);
    if (key == SDLK_UNKNOWN) {
      // Only this item is passed over; the rest of the line still counts. For a volume key the
      // unknown text is copied to `written`, so writing the list back does not lose it.
      LineWarning("Unknown key: '%s'\n", rest);
      if (volume) written += item;
      continue;
    }
    // The former volume keys Shift+= and Shift+- move to the keypad.
    if (mods == kKeyShift && command == kCmdVolumeUp && key == SDLK_EQUALS) {
      key = SDLK_KP_PLUS;
      mods = 0;
      // Migration is noted only for a line of config.ini itself. The overlay and included files
      // get the new key in memory but raise no flag.
      s.keymap_migrated |= s.in_main_file;
      item = "Keypad +";
    } else if (mods == kKeyShift && command == kCmdVolumeDown && key == SDLK_MINUS) {
      key = SDLK_KP_MINUS;
      mods = 0;
      s.keymap_migrated |= s.in_main_file;
      item = "Keypad -";
    }
    if (volume) written += item;
    // With F7 and F8 given to the state menu and rewind, a Load list that still names them in
    // places 7 and 8 moves to F11 and F12. Only those two places without modifiers are changed, so
    // F7 on another command stays.
    if (s.state_menu_defaults && mods == 0) {
      if (command == kCmdLoad + 6 && key == SDLK_F7) key = SDLK_F11;
      if (command == kCmdLoad + 7 && key == SDLK_F8) key = SDLK_F12;
    }
    uint16_t code = Key(key, mods);
    if (code == 0 || !KeyMapHash_Add(code, uint16_t(command)))
      LineWarning("Duplicate key: '%s'\n", item.c_str());
  }
  // Only config.ini's own lists are written back into it.
  if (s.in_main_file && k.first == kCmdVolumeUp) s.volume_up_text = written;
  if (s.in_main_file && k.first == kCmdVolumeDown) s.volume_down_text = written;
  return true;
}

// One gamepad item: "Button" or "Mod+Mod+Button". False when unknown.
bool ParseGamepadItem(const char* item, uint32_t* modifiers, int* button) {
  const char* p = item;
  uint32_t mask = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    int found = -1;
    // For "L1+A" the first pass finds id 9, sees the plus and sets mask 0x200; the second finds A
    // and ends with button 0. The last name is the button and those before it are modifiers.
    for (int i = 0; i < kGamepadKeyNameCount; i++) {
      if (const char* r = StringStartsWithNoCase(p, kGamepadKeyNames[i])) {
        found = kGamepadKeyIds[i];
        p = r;
        break;
      }
    }
    // Also reached by an item that ends in a plus, such as "L1+", because no name matches the
    // empty rest.
    if (found < 0) return false;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '+') {
      mask |= 1u << found;
      p++;
      continue;
    }
    // Text left behind a name refuses the item: "Bx" matches "B" and stops at the "x". The outputs
    // are set only after this test, so the caller must not read them on false.
    if (*p) return false;
    *modifiers = mask;
    *button = found;
    return true;
  }
}

bool HandleGamepadMapLine(int name, char* value) {
  const KeyNameId& k = kKeyNameId[name];
  int seat = 0;
  // Names other than the Controls rows stay on seat 0. For seats 3 to 8 the command blocks must
  // follow each other in steps of 12: ControlsP5 starts 24 after ControlsP3 and gives seat index
  // 4.
  if (k.first == kCmdControls) seat = 0;
  else if (k.first == kCmdControlsP2) seat = 1;
  else if (k.first >= kCmdControlsP3 && k.first <= kCmdControlsP8) seat = 2 + (k.first - kCmdControlsP3) / 12;
  // Set before the items are looked at, so a Controls line that is empty or names no known button
  // still keeps the default buttons off this seat.
  if (k.count == 12) s.has_assigned_joypad_controls |= 1u << seat;
  char* cursor = value;
  for (int i = 0; i < k.count; i++) {
    char* item = NextDelim(&cursor, ',');
    if (!item) break;
    int command = (k.first == kCmdNull) ? 0 : k.first + (k.count > 1 ? i : 0);
    std::string text(item);
    TrimRight(&text);
    if (text.empty()) continue;
    uint32_t mods;
    int button;
    if (!ParseGamepadItem(text.c_str(), &mods, &button)) {
      LineWarning("Unknown gamepad button: '%s'\n", text.c_str());
      continue;
    }
    JoyMapInsert(seat * kGamepadButtons + button, mods, uint16_t(command), false);
  }
  return true;
}

bool HandleGraphics(const char* key, char* value) {
  HostConfig& c = g_config;
  if (StringEqualsNoCase(key, "FrameBlend")) return ParseBoolInto(value, &c.frame_blend);
  if (StringEqualsNoCase(key, "VSync")) return ParseVsync(value);
  if (StringEqualsNoCase(key, "TripleBuffering")) return ParseBoolInto(value, &c.triple_buffering);
  if (StringEqualsNoCase(key, "Renderer")) return ParseRendererId(value);
  if (StringEqualsNoCase(key, "WindowSize")) {
    if (StringEqualsNoCase(value, "Auto")) {
      // A size of 0 by 0 is how Auto is stored.
      c.window_width = c.window_height = 0;
      return true;
    }
    char* cursor = value;
    char* w = NextDelim(&cursor, 'x');
    char* h = NextDelim(&cursor, 'x');
    c.window_width = int32_t(Decimal(w));
    if (!h) return false;
    c.window_height = int32_t(Decimal(h));
    return true;
  }
  if (StringEqualsNoCase(key, "NewRenderer")) return ParseBoolInto(value, &c.new_renderer);
  if (StringEqualsNoCase(key, "Mode7Enabled")) return ParseBoolInto(value, &c.mode7_enabled);
  if (StringEqualsNoCase(key, "Mode7Supersample")) {
    int32_t v;
    // Read into a local first: 5 to 64 pass ParseSmallNumber but not this field, which must then
    // keep its old value.
    if (!ParseSmallNumber(value, 1, &v) || v > 4) return false;
    c.mode7_supersample = v;
    return true;
  }
  if (StringEqualsNoCase(key, "Mode7Scale")) return ParseSmallNumber(value, 1, &c.mode7_scale);
  if (StringEqualsNoCase(key, "IgnoreAspectRatio")) return ParseBoolInto(value, &c.ignore_aspect_ratio);
  if (StringEqualsNoCase(key, "DisplayAspect")) {
    static const char* const kAliases[3][3] = {
        {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
    // The row number is the stored value, so "8:7", "SquarePixels" and "1" all give 1. A new
    // aspect has to be added at the end to keep the numbers.
    for (int v = 0; v < 3; v++)
      for (const char* a : kAliases[v])
        if (StringEqualsNoCase(value, a)) {
          c.display_aspect = uint8_t(v);
          return true;
        }
    return false;
  }
  if (StringEqualsNoCase(key, "Fullscreen")) {
    c.fullscreen = uint8_t(Decimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "WindowScale")) {
    // A larger scale than the largest opens at the largest, never at what
    // the number would be cut to.
    long v = Decimal(value);
    // A negative scale is refused and the earlier value stays, while 25 is accepted as 10. The
    // clamp comes before the cast, so 257 does not turn into 1.
    if (v < 0) return false;
    c.window_scale = uint8_t(v > kWindowScaleMax ? kWindowScaleMax : v);
    return true;
  }
  if (StringEqualsNoCase(key, "OutputMethod")) {
    // A name that is not known falls through to the plain SDL output and is not reported.
    c.output_method = StringEqualsNoCase(value, "SDL-Software") ? kOutputMethodSdlSoftware
                      : StringEqualsNoCase(value, "OpenGL")     ? kOutputMethodOpenGL
                                                                : kOutputMethodSdl;
    return true;
  }
  if (StringEqualsNoCase(key, "LinearFiltering")) return ParseBoolInto(value, &c.linear_filtering);
  if (StringEqualsNoCase(key, "NoSpriteLimits")) return ParseBoolInto(value, &c.no_sprite_limits);
  if (StringEqualsNoCase(key, "Widescreen")) return ParseBoolInto(value, &c.widescreen);
  if (StringEqualsNoCase(key, "Shader")) {
    // Not a copy: the pointer leads into the settings text, which must live as long as it is used.
    // An empty value becomes null, meaning no shader.
    c.shader = *value ? value : nullptr;
    return true;
  }
  return false;
}

bool HandleSound(const char* key, char* value) {
  HostConfig& c = g_config;
  if (StringEqualsNoCase(key, "Volume")) {
    long v = Decimal(value);
    // Clamped, not refused: -5 gives 0 and 250 gives 100.
    c.volume = int32_t(v < 0 ? 0 : v > 100 ? 100 : v);
    return true;
  }
  if (StringEqualsNoCase(key, "EnableAudio")) return ParseBoolInto(value, &c.enable_audio);
  if (StringEqualsNoCase(key, "AudioFreq")) {
    // The whole number, then the range the output takes; anything else
    // plays at 48 kHz rather than at a rate cut to 16 bits.
    long v = Decimal(value);
    c.audio_freq = uint16_t(v >= kAudioFreqMin && v <= kAudioFreqMax ? v : kAudioFreqMax);
    return true;
  }
  // The launcher's MSU-1 switch and folder: kept in the file, not read here.
  if (StringEqualsNoCase(key, "Msu1Enabled") || StringEqualsNoCase(key, "Msu1Dir")) return true;
  if (StringEqualsNoCase(key, "AudioChannels")) {
    c.audio_channels = uint8_t(Decimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "AudioSamples")) {
    c.audio_samples = uint16_t(Decimal(value));
    return true;
  }
  return false;
}

bool HandleGeneral(const char* key, char* value) {
  HostConfig& c = g_config;
  if (StringEqualsNoCase(key, "RunAhead")) {
    c.run_ahead = int32_t(Decimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "Autosave")) {
    c.autosave = Decimal(value) != 0;
    return true;
  }
  if (StringEqualsNoCase(key, "DisplayPerfInTitle")) return ParseBoolInto(value, &c.display_perf_in_title);
  if (StringEqualsNoCase(key, "DisableFrameDelay")) return ParseBoolInto(value, &c.disable_frame_delay);
  if (StringEqualsNoCase(key, "EnableSnes9xOracle")) return ParseBoolInto(value, &c.enable_snes9x_oracle);
  if (StringEqualsNoCase(key, "SkipLauncher")) return ParseBoolInto(value, &c.skip_launcher);
  return false;
}

bool HandleGamepadSection(const char* key, char* value) {
  int n = NumberedKey(key, "EnableGamepad");
  if (n >= 0) return ParseBoolInto(value, &g_config.enable_gamepad[n]);
  // The launcher's former per-player dead zones (percent): their lines stay,
  // GamepadDeadzone is the one dead zone.
  if (StringEqualsNoCase(key, "Deadzone") || StringEqualsNoCase(key, "DeadzoneP2")) return true;
  if (StringEqualsNoCase(key, "GamepadDeadzone")) {
    long v = Decimal(value);
    // Only exactly 10000 is replaced, so a player's own value such as 9999 is left alone. The flag
    // is raised for config.ini only, as for the volume keys.
    if (v == 10000) {  // the former default
      v = 3277;
      s.deadzone_migrated |= s.in_main_file;
    }
    g_config.gamepad_deadzone = int32_t(v);
    return true;
  }
  int name = FindKeyName(key);
  if (name < 0) return false;
  return HandleGamepadMapLine(name, value);
}

bool HandleController(const char* key, char* value) {
  HostConfig& c = g_config;
  if (StringEqualsNoCase(key, "RewindGesture")) {
    CopyCut(c.rewind_gesture, sizeof(c.rewind_gesture), value);
    return true;
  }
  if (StringEqualsNoCase(key, "LauncherGesture")) {
    CopyCut(c.launcher_gesture, sizeof(c.launcher_gesture), value);
    return true;
  }
  if (StringStartsWithNoCase(key, "SourceP")) {
    int n = NumberedKey(key, "SourceP");
    if (n < 0) return true;  // not one of ours: accepted and ignored
    long v = Decimal(value);
    // A number outside 0 to 2 is refused before anything is stored, so `player_src_seen` marks
    // only players whose line gave a usable source.
    if (v < 0 || v > 2) return false;
    c.input_source[n] = int32_t(v);
    s.player_src_seen[n] = true;
    return true;
  }
  // An unknown key counts as handled, so the parser prints no warning for it. HandleVideo and
  // HandleRewind end the same way, whereas HandleGraphics and HandleSound return false.
  return true;
}

bool HandleVideo(const char* key, char* value) {
  // These keys set the same fields as lines in [Graphics] and [General], so when both are present
  // the line read last decides.
  HostConfig& c = g_config;
  if (StringEqualsNoCase(key, "FrameBlend")) return ParseBoolInto(value, &c.frame_blend);
  if (StringEqualsNoCase(key, "Vsync")) return ParseVsync(value);
  if (StringEqualsNoCase(key, "Renderer")) return ParseRendererId(value);
  if (StringEqualsNoCase(key, "LinearFilter")) return ParseBoolInto(value, &c.linear_filtering);
  if (StringEqualsNoCase(key, "RunAhead")) {
    c.run_ahead = int32_t(Decimal(value));
    return true;
  }
  return true;
}

bool HandleRewind(const char* key, char* value) {
  HostConfig& c = g_config;
  if (StringEqualsNoCase(key, "Enabled")) return ParseBoolInto(value, &c.rewind_enabled);
  if (StringEqualsNoCase(key, "Depth")) {
    c.rewind_depth = int32_t(Decimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "Interval")) {
    c.rewind_interval = int32_t(Decimal(value));
    return true;
  }
  return true;
}

bool HandleDiagnostics(const char* key, char* value) {
  if (StringEqualsNoCase(key, "ExposeCoverageMod"))
    return ParseBoolInto(value, &g_config.expose_coverage_mod);
  if (StringEqualsNoCase(key, "CoverageCapture")) {
    bool on;
    if (!ParseBool(value, &on)) return false;
    g_config.coverage_capture = on ? 1 : 0;
    return true;
  }
  return false;
}

// Names for those section numbers the code tests directly. They must match the table in
// SectionNumber and the cases in HandleIniConfig. The negative ones are for lines before the first
// header and lines under an unknown header.
enum {
  kSectionNone = -1,
  kSectionInvalid = -2,
  kSectionKeyMap = 0,
  kSectionGraphics = 1,
  kSectionGamepadMap = 5,
  kSectionControllerDevice = 8,
};

int SectionNumber(const char* header) {
  static const struct {
    const char* header;
    int section;
  } kHeaders[] = {{"[KeyMap]", 0},  {"[Graphics]", 1},   {"[Sound]", 2},      {"[General]", 3},
                  {"[Features]", 4}, {"[GamepadMap]", 5}, {"[Netplay]", 6},    {"[Controller]", 7},
                  {"[Video]", 9},    {"[Emulation]", 9},  {"[Rewind]", 10},    {"[Diagnostics]", 11}};
  // Whole headers are compared first, so "[Controller]" gets 7 and only a header that goes on
  // after a dot reaches the prefix test below. "[Video]" and "[Emulation]" share number 9 and so
  // one handler.
  for (const auto& h : kHeaders)
    if (StringEqualsNoCase(header, h.header)) return h.section;
  if (StringStartsWithNoCase(header, "[Controller.")) return kSectionControllerDevice;
  return kSectionInvalid;
}

// A settings file's text: a regular file of bounded size, else null. A
// lone CR (old Mac line ends) ends a line as LF does. A NUL byte cannot end
// the text early: it becomes a blank and the number of its line goes to
// `damaged` (when given), so that line alone is reported and skipped.
// `budget` bounds what may still be read (a file past it is left unread
// with errno EFBIG), `length` (when given) receives what was.
char* ReadConfigText(const char* path, std::vector<int>* damaged = nullptr, size_t budget = kMaxSettingsFileBytes,
                     size_t* out_length = nullptr) {
  size_t length = 0;
  // The smaller of the limit for one file and what the whole parse may still read. The warning
  // below is for the first case only; when the shared budget was the smaller one,
  // ParseOneConfigFile words the message.
  const size_t limit = budget < kMaxSettingsFileBytes ? budget : kMaxSettingsFileBytes;
  char* text = reinterpret_cast<char*>(ReadWholeFile(path, &length, limit));
  if (!text) {
    if (errno == EFBIG && limit == kMaxSettingsFileBytes)
      fprintf(stderr, "Warning: %s is larger than %zu bytes; not read\n", path, kMaxSettingsFileBytes);
    return nullptr;
  }
  if (out_length) *out_length = length;
  // A byte-order mark before the first line is no part of it.
  std::memset(text, ' ', SettingsBomLength(text, length));
  // Starts at 1 because the parser raises its own line number before it asks LineDamaged.
  int line = 1;
  for (size_t i = 0; i < length; i++) {
    // The CR of a CR LF pair stays, as turning it into LF would make two lines of one and shift
    // the line numbers.
    if (text[i] == '\r' && (i + 1 == length || text[i + 1] != '\n')) text[i] = '\n';
    if (text[i] == '\n') {
      line++;
    } else if (text[i] == '\0') {
      text[i] = ' ';
      // The scan goes forward, so comparing with the last number is enough to list a line once,
      // however many NUL bytes it has. The list comes out increasing, as LineDamaged needs.
      if (damaged && (damaged->empty() || damaged->back() != line)) damaged->push_back(line);
    }
  }
  return text;
}

// Whether `line` is damaged, for lines asked in increasing order: `next`
// walks the list (increasing too) once over the whole text.
bool LineDamaged(const std::vector<int>& damaged, size_t* next, int line) {
  while (*next < damaged.size() && damaged[*next] < line) ++*next;
  return *next < damaged.size() && damaged[*next] == line;
}

// Device and inode identify the file itself, so a loop is also found when a link or another
// spelling of the path leads back to it.
struct FileId {
  dev_t dev;
  ino_t ino;
};
// The files being read, outermost first, to refuse include cycles.
std::vector<FileId> s_include_stack;
// This count and the byte count below cover one ParseConfigFile call with its includes, and are
// set to 0 at its start.
int s_files_this_parse;
size_t s_bytes_this_parse;
const char* s_parse_root = "";
// Every text kept alive for pointers into it; freed only by the test reset.
std::vector<char*> s_kept_texts;
// What ParseConfigFile reads while its file is not there, or null.
const char* s_text_if_missing;

// Sets the fields whose default differs from what a fresh HostConfig may hold; other fields are
// left as they are. ParseConfigFile calls it before the first file only, since a second call would
// undo that file's values.
void SetLoadDefaults() {
  HostConfig& c = g_config;
  c.display_aspect = 0;
  c.enable_audio = true;
  c.mode7_enabled = true;
  c.mode7_scale = 8;
  c.mode7_supersample = 1;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 512;
  c.skip_launcher = false;
  // -1 means that no line has set it, which keeps "not given" apart from an explicit off (0) or on
  // (1).
  c.coverage_capture = -1;
  c.vsync = 1;
  c.rewind_enabled = true;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.volume = 100;
  c.enable_snes9x_oracle = true;
  for (int i = 0; i < 8; i++) {
    c.enable_gamepad[i] = i < 2;
    c.input_source[i] = i == 0 ? kInputSourceKeyboard : kInputSourceNone;
  }
  c.gamepad_deadzone = 3277;
}

}  // namespace

// Gives a key code to a command, or returns false when another binding keeps it. State commands
// and numbered slots are the exceptions: a state command wins over a slot on the same key
// whichever comes first, so the order of adding does not matter between these two.
bool KeyMapHash_Add(uint16_t code, uint16_t command) {
  if (command == kCmdControls) g_config.keymap_flags |= 1;
  if (command == kCmdControlsP2) g_config.keymap_flags |= 2;
  // Full at 0, 256, 512 and so on, which also makes the first call allocate. It must stay ahead of
  // the chain walk, whose links point into the array.
  if (keymap_hash_size % 256 == 0) {
    if (keymap_hash_size > kMaxKeys) Die("Too many keys");
    void* p = realloc(keymap_hash, sizeof(KeyMapEntry) * size_t(keymap_hash_size + 256));
    if (!p) Die("realloc failure");
    keymap_hash = static_cast<KeyMapEntry*>(p);
  }
  uint16_t* link = &keymap_hash_first[code % 255];
  while (*link) {
    KeyMapEntry& e = keymap_hash[*link - 1];
    if (e.code == code) {
      const int existing = e.command, wanted = command;
      if (IsStateCommand(wanted) && IsSlotCommand(existing)) {
        e.command = command;
        return true;
      }
      // The six direct save and load commands may take a key from the state menu, but not from
      // rewind. With the hotkeys of ConfigEnableSlotStateHotkeys, F11 thus goes to LoadState3 and
      // the menu loses it.
      if (existing == kCmdSaveStateMenu && wanted >= kCmdSaveState1 && wanted <= kCmdLoadState3) {
        e.command = command;
        return true;
      }
      // A slot binding yields silently to a state command on the same key.
      if (IsStateCommand(existing) && IsSlotCommand(wanted)) return true;
      // Also the answer when the same command gets the same key twice, which the key map handler
      // reports as a duplicate.
      return false;
    }
    // The walk ends at the chain's last link, still 0, and the new entry is hung there.
    link = &e.next;
  }
  KeyMapEntry& n = keymap_hash[keymap_hash_size];
  n.code = code;
  n.command = command;
  n.next = 0;
  *link = uint16_t(++keymap_hash_size);
  return true;
}

int FindCmdForSdlKey(int32_t keycode, uint32_t modifiers) {
  const uint32_t k = uint32_t(keycode);
  // A character code above 0x1FF does not fit the 16-bit form. Without this test the key U+0431
  // would be cut to 0x31 and act as the key "1".
  if (k & ~uint32_t(0x1FF | SDLK_SCANCODE_MASK)) return 0;
  // Moves SDL's scancode bit from bit 30 to bit 9: F1, 0x4000003A, becomes 0x23A. This equals what
  // Key() makes only while kKeyScancodeBit is 0x200.
  uint16_t code = uint16_t((k >> 21) | (k & 0x1FF));
  // SDL reports a modifier key as held during its own press. Leaving it out lets right Shift, a
  // default control, be found under its plain code.
  if ((modifiers & KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) code |= kKeyAlt;
  if ((modifiers & KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) code |= kKeyCtrl;
  if ((modifiers & KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT)
    code |= kKeyShift;
  // The modifiers are part of the code, so the match is exact: Ctrl+R finds only a binding for
  // Ctrl+R and does not fall back to R.
  for (uint16_t i = keymap_hash_first[code % 255]; i; i = keymap_hash[i - 1].next)
    if (keymap_hash[i - 1].code == code) return keymap_hash[i - 1].command;
  return 0;
}

// Returns at most `max` codes in the order the keys were added. A key that was taken over by
// another command is listed under its new one.
int ConfigKeysForCommand(int command, uint16_t* codes, int max) {
  int n = 0;
  for (int i = 0; i < keymap_hash_size && n < max; i++)
    if (keymap_hash[i].command == command) codes[n++] = keymap_hash[i].code;
  return n;
}

std::string ConfigKeyName(uint16_t code) {
  std::string name = (code & kKeyCtrl) ? "Ctrl+" : "";
  if (code & kKeyAlt) name += "Alt+";
  if (code & kKeyShift) name += "Shift+";
  // The reverse of Key(): the low nine bits, with SDL's scancode bit put back when the code
  // carries its mark.
  const SDL_Keycode key = SDL_Keycode((code & 0x1FF) | ((code & kKeyScancodeBit) ? SDLK_SCANCODE_MASK : 0));
  // Bytes above 127 fail whether char is signed or not: they are either negative and below 32, or
  // above 126.
  auto printable = [](const char* text) {
    if (!text || !*text) return false;
    for (; *text; ++text)
      if (*text < 32 || *text > 126) return false;
    return true;
  };
  // SDL names a character key by its UTF-8 text, which the menus' fonts lack.
  const char* own = SDL_GetKeyName(key);
  // Three attempts: the key's own name, then the name of its place on the keyboard with "Key " in
  // front, then its bare number. A plain letter stops at the first.
  if (printable(own)) return name + own;
  const char* place = SDL_GetScancodeName(SDL_GetScancodeFromKey(key));
  if (printable(place)) return name + "Key " + place;
  char number[24];
  snprintf(number, sizeof number, (code & kKeyScancodeBit) ? "Key %u" : "Key U+%04X", unsigned(code & 0x1FF));
  return name + number;
}

// Returns 0 for a button out of range as well as for one without a fitting binding. `held_mask`
// has a bit for each held button id, as in JoyMapEntry.
int FindCmdForGamepadButton(int seat_button, uint32_t held_mask) {
  if (seat_button < 0 || seat_button >= kGamepadSeats * kGamepadButtons) return 0;
  // An entry fits when none of its modifiers is missing from the held buttons; further held
  // buttons do not matter. As JoyMapInsert puts longer combinations first, holding L1 and pressing
  // A finds "L1+A" before "A".
  for (uint16_t i = joymap_first[seat_button]; i; i = joymap_ents[i - 1].next)
    if ((joymap_ents[i - 1].modifiers & ~held_mask) == 0) return joymap_ents[i - 1].command;
  return 0;
}

void AddDefaultGamepadControls() {
  // The pad's east button is the SNES A, south B, north X, west Y.
  static const uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  for (int seat = 0; seat < s.pad_seats; seat++) {
    if (s.has_assigned_joypad_controls & (1u << seat)) continue;
    // Defaults are added after every settings file, so without this mark the overlay's parse would
    // insert a second set.
    if (s.default_pad_seats & (1u << seat)) continue;  // already in from an earlier load
    s.default_pad_seats |= 1u << seat;
    // Seats 0 and 1 have command blocks of their own; from seat 2 on they count up from
    // ControlsP3, so seat 4 starts 24 commands later.
    int first = seat == 0 ? kCmdControls : seat == 1 ? kCmdControlsP2 : kCmdControlsP3 + 12 * (seat - 2);
    for (int i = 0; i < 12; i++)
      JoyMapInsert(seat * kGamepadButtons + kDefaultGamepadCmds[i], 0, uint16_t(first + i), true);
  }
}

bool HandleIniConfig(int section, const char* key, char* value) {
  // The case numbers are those of SectionNumber. False makes the parser print "Can't parse", so
  // case 8 returns true to let per-device sections pass unread. Handlers may cut `value` up in
  // place, so it must be writable.
  switch (section) {
    case 0: {
      int name = FindKeyName(key);
      return name >= 0 && HandleKeyMapLine(name, value);
    }
    case 1:
      return HandleGraphics(key, value);
    case 2:
      return HandleSound(key, value);
    case 3:
      return HandleGeneral(key, value);
    case 4:
      return false;
    case 5:
      return HandleGamepadSection(key, value);
    case 6:
      if (StringEqualsNoCase(key, "PlayerName")) {
        CopyCut(g_config.player_name, sizeof(g_config.player_name), value);
        return true;
      }
      return false;
    case 7:
      return HandleController(key, value);
    case 8:
      return true;
    case 9:
      return HandleVideo(key, value);
    case 10:
      return HandleRewind(key, value);
    case 11:
      return HandleDiagnostics(key, value);
  }
  return false;
}

// False means the file could not be read and makes the caller print a warning. A file skipped for
// a loop, the file count or the shared byte limit returns true, because its own message has
// already been printed.
bool ParseOneConfigFile(const char* path, int depth) {
  struct stat st;
  bool stand_in = false;
  if (stat(path, &st) != 0) {
    // The main file not there: the text read in its place, if any.
    if (depth != 0 || !s_text_if_missing || errno != ENOENT) return false;
    stand_in = true;
    st = {};
  }
  for (const FileId& id : s_include_stack) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) {
      fprintf(stderr, "Warning: %s is already being read (include loop); skipped\n", path);
      return true;
    }
  }
  if (s_files_this_parse >= kMaxFilesPerParse) {
    fprintf(stderr, "Warning: more than %d settings files included; %s skipped\n",
            kMaxFilesPerParse, path);
    return true;
  }
  std::vector<int> damaged;
  size_t length = stand_in ? std::strlen(s_text_if_missing) : 0;
  char* text = stand_in ? strdup(s_text_if_missing)
                        : ReadConfigText(path, &damaged, kMaxBytesPerParse - s_bytes_this_parse, &length);
  if (!text) {
    // EFBIG means the shared budget only when that had fallen below the limit for one file.
    // Otherwise the file itself was too large or could not be read, and the caller reports it.
    if (errno != EFBIG || kMaxBytesPerParse - s_bytes_this_parse >= kMaxSettingsFileBytes) return false;
    fprintf(stderr, "Warning: %s skipped: %s and the files it includes hold at most %zu bytes in all\n", path,
            s_parse_root, kMaxBytesPerParse);
    return true;
  }
  s_bytes_this_parse += length;
  if (s.main_parse && depth == 0 && !damaged.empty()) s.main_damaged = true;  // NUL bytes
  s_files_this_parse++;
  g_config.config_text = text;  // kept: shader points into it
  s_kept_texts.push_back(text);
  // Taken off again at the end of the function. A return added in between would leave the file on
  // the stack, and a second include of it would be mistaken for a loop.
  s_include_stack.push_back({st.st_dev, st.st_ino});

  // Local to this file: an included file starts without a section, and the including file goes on
  // in the section it was in.
  int section = kSectionNone;
  int lineno = 0;
  char* cursor = text;
  // A line of config.ini itself that could not be read: the writer then
  // leaves every row it did not change as the file has it.
  const bool main_file = s.main_parse && depth == 0;
  auto unread = [&] {
    if (main_file) s.main_damaged = true;
  };
  size_t next_damaged = 0;
  while (char* line = NextLineStripComments(&cursor)) {
    // Raised for blank and damaged lines too, as the numbers in `damaged` count every line of the
    // text.
    lineno++;
    if (LineDamaged(damaged, &next_damaged, lineno)) {
      LineWarning("%s:%d: Invalid character (NUL byte); line skipped\n", path, lineno);
      // A damaged header must not hand its keys to the section before it.
      if (*line == '[') section = kSectionInvalid;
      continue;
    }
    if (!*line) continue;
    if (*line == '[') {
      section = SectionNumber(line);
      if (section == kSectionInvalid) {
        LineWarning("%s:%d: Invalid .ini section %s\n", path, lineno, line);
        // A section of another name is kept as it is; a header that is not
        // closed could not be read.
        if (line[strlen(line) - 1] != ']') unread();
      }
      continue;
    }
    // A line with "!" that is not an include goes on to the checks below and is treated like any
    // other line.
    if (line[0] == '!') {
      if (char* rest = SkipPrefix(line + 1, "include ")) {
        char* name = NextPossiblyQuotedString(&rest);
        // Names are taken from the including file's folder; a name that
        // is absolute or leads out of it could reach any file on the
        // machine and is refused.
        std::string resolved, why;
        if (!SettingsIncludePath(path, name, &resolved, &why)) {
          LineWarning("%s:%d: Include path %s refused (%s); name a file in the folder of %s\n", path, lineno, name,
                  why.c_str(), path);
          continue;
        }
        // The depth is tested first, so a file beyond the limit is not opened at all; both cases
        // get the same warning.
        if (depth >= kMaxIncludeDepth || !ParseOneConfigFile(resolved.c_str(), depth + 1))
          LineWarning("Warning: Unable to read %s\n", resolved.c_str());
        continue;
      }
    }
    if (section == kSectionNone) {
      LineWarning("%s:%d: Expecting [section]\n", path, lineno);
      unread();
      continue;
    }
    char* value = SplitKeyValue(line);
    if (!value) {
      LineWarning("%s:%d: Expecting 'key=value'\n", path, lineno);
      unread();
      continue;
    }
    // Comes after the split, so that a broken line under an unknown header is still reported and
    // counted as unread, while a well-formed one is skipped silently.
    if (section == kSectionInvalid) continue;
    // Set again for every line, because an include handled in between leaves it at false.
    s.in_main_file = main_file;
    if (!HandleIniConfig(section, line, value)) {
      LineWarning("%s:%d: Can't parse '%s'\n", path, lineno, line);
    } else if (!main_file || !s.elsewhere_keys.empty()) {
      // config.local.ini or an included file gives this key its value (the
      // overlay wins over config.ini at every start; an include until a
      // later line of config.ini's own).
      std::string name = line;
      // Keys compare without regard to case, so the map holds them in lower case.
      // ConfigSetElsewhere folds its key the same way; the cast keeps tolower() away from negative
      // values.
      for (char& ch : name) ch = char(tolower(static_cast<unsigned char>(ch)));
      if (!main_file)
        s.elsewhere_keys[{section, name}] = path;
      else
        s.elsewhere_keys.erase({section, name});
    }
  }
  s_include_stack.pop_back();
  return true;
}

void ParseConfigFile(const char* path, const char* text_if_missing) {
  if (!path) path = "Configs/config.ini";
  s_text_if_missing = text_if_missing;
  // The first file sets the load defaults; an overlay read after it changes
  // only what it names, so the main file's values survive it and are not
  // written back as defaults.
  s.main_parse = !s.loaded_once;
  if (!s.loaded_once) {
    SetLoadDefaults();
    memset(s.player_src_seen, 0, sizeof(s.player_src_seen));
    s.loaded_once = true;
  }
  s_include_stack.clear();
  s_files_this_parse = 0;
  s_bytes_this_parse = 0;
  s_parse_root = path;
  // Lives until the function returns, so files included during the parse share its limit and the
  // closing message names the main path.
  const LineWarnings warnings(path);
  if (!ParseOneConfigFile(path, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", path);
  // The text is only borrowed: it has been copied if it was used, and the caller may release it
  // after this call.
  s_text_if_missing = nullptr;
  AddDefaultKeys();
  AddDefaultGamepadControls();
  // Remembered because `main_parse` must be false again before the baseline is noted, while the
  // writer still has to be told that this was the first file.
  const bool first_file = s.main_parse;
  s.main_parse = false;
  s.in_main_file = false;
  // What the files say now: the writer leaves every value still equal to
  // this alone, so nothing it did not read from config.ini goes into it.
  ConfigNoteWriterBaseline(first_file);
}

// Null means that no other file is known to give this key its value. The pointer belongs to the
// map and is good only until the entry is erased or the state replaced.
const char* ConfigSetElsewhere(const char* section, const char* key) {
  if (!section || !key) return nullptr;
  const std::string header = std::string("[") + section + "]";
  std::string name = key;
  for (char& ch : name) ch = char(tolower(static_cast<unsigned char>(ch)));
  const auto it = s.elsewhere_keys.find({SectionNumber(header.c_str()), name});
  return it == s.elsewhere_keys.end() ? nullptr : it->second.c_str();
}

std::string ConfigElsewhereText(const char* file) {
  return std::string("Set in ") + (file ? file : "") + ": change it there.";
}

// Reads one value as the parser would, but into `into`, by lending that record to the handlers as
// `g_config` and then putting everything back. `into` is written back even when the result is
// false.
bool ConfigReadValue(const char* section, const char* key, const char* value, HostConfig* into) {
  if (!section || !key || !value || !into) return false;
  const std::string header = std::string("[") + section + "]";
  const int number = SectionNumber(header.c_str());
  // The key maps hold more than a record: those sections are not read here.
  if (number < 0 || number == kSectionKeyMap || number == kSectionGamepadMap) return false;
  const HostConfig saved_config = g_config;
  // The handlers also note things in `s`, such as a migrated dead zone or a seen player source.
  // Restoring it keeps a trial reading from changing what ConfigDeadzoneMigrated or
  // ConfigHasPlayerSource answer.
  const halvard_detail::ConfigState saved_state = s;
  g_config = *into;
  std::string text = value;
  const bool ok = HandleIniConfig(number, key, text.data());
  *into = g_config;
  into->shader = nullptr;  // it would point into the copy of the value
  g_config = saved_config;
  s = saved_state;
  return ok;
}

void ReloadSection(const char* path, const char* header, int section, bool skip_pad_settings) {
  // The local file comes second so that its lines win, as at the start. Either file may be absent
  // and is then passed over without a message.
  const char* files[2] = {path ? path : "Configs/config.ini", "Configs/config.local.ini"};
  for (const char* file : files) {
    const LineWarnings warnings(file);
    std::vector<int> damaged;
    char* text = ReadConfigText(file, &damaged);
    if (!text) continue;
    bool inside = false;
    char* cursor = text;
    int lineno = 0;
    size_t next_damaged = 0;
    while (char* line = NextLineStripComments(&cursor)) {
      if (LineDamaged(damaged, &next_damaged, ++lineno)) {
        if (*line == '[') inside = false;
        continue;
      }
      if (!*line) continue;
      if (*line == '[') {
        // Compared with the one header asked for, and a section that appears twice is read both
        // times. A damaged header ends the section, so the keys below it are not applied by
        // mistake.
        inside = StringEqualsNoCase(line, header);
        continue;
      }
      if (!inside) continue;
      char* value = SplitKeyValue(line);
      if (!value) continue;
      if (skip_pad_settings &&
          (StringEqualsNoCase(line, "EnableGamepad1") || StringEqualsNoCase(line, "EnableGamepad2") ||
           StringEqualsNoCase(line, "GamepadDeadzone")))
        continue;
      // `s.in_main_file` is false after a parse, so a reload neither raises the migration flags
      // nor changes the volume texts kept for the writer.
      HandleIniConfig(section, line, value);
    }
    // The shader path points into the text it came from.
    if (section == kSectionGraphics) {
      // Earlier texts stay in the list as well, since a shader pointer taken before the reload may
      // still lead into one of them.
      g_config.config_text = text;
      s_kept_texts.push_back(text);
    } else {
      free(text);
    }
  }
}

void ConfigReloadKeyMap(const char* path) {
  // Emptied first: codes left from the earlier read would make KeyMapHash_Add refuse the file's
  // keys as duplicates.
  KeyMapClear();
  memset(s.has_keynameid, 0, sizeof(s.has_keynameid));
  g_config.keymap_flags = 0;
  ReloadSection(path, "[KeyMap]", kSectionKeyMap, false);
  AddDefaultKeys();
}

// Pad switches and the dead zone in the same section are left out of this reload, so the values
// now in use stay.
void ConfigReloadGamepadMap(const char* path) {
  JoyMapClear();
  s.has_assigned_joypad_controls = 0;
  // Must be cleared along with the table, or AddDefaultGamepadControls would take the emptied
  // seats for filled ones and add nothing.
  s.default_pad_seats = 0;
  ReloadSection(path, "[GamepadMap]", kSectionGamepadMap, true);
  AddDefaultGamepadControls();
}

// Held between 2 and 8: 1 becomes 2 and 12 becomes 8. The new number matters the next time the
// default pad controls are added.
void ConfigSetPadSeats(int n) { s.pad_seats = n < 2 ? 2 : n > 8 ? 8 : n; }
int ConfigPadSeats() { return s.pad_seats; }

// Trades places: the menu and rewind move from F11 and F12 to F7 and F8, and load slots 7 and 8
// take the keys set free. The flag makes HandleKeyMapLine do the same to a Load list in a file.
void ConfigUseStateMenuDefaults() {
  InitDefaultKbd();
  s_default_kbd[kCmdSaveStateMenu] = Key(SDLK_F7);
  s_default_kbd[kCmdRewind] = Key(SDLK_F8);
  s_default_kbd[kCmdLoad + 6] = Key(SDLK_F11);
  s_default_kbd[kCmdLoad + 7] = Key(SDLK_F12);
  s.state_menu_defaults = true;
}

void ConfigUseInGameLauncherDefaults() {
  InitDefaultKbd();
  s_default_kbd[kCmdOpenLauncher] = Key(SDLK_l, kKeyCtrl);
}

void ConfigUseRuntimeSettingsDefaults() {
  InitDefaultKbd();
  s_default_kbd[kCmdRuntimeSettings] = Key(SDLK_o, kKeyCtrl);
}

// F5, F6 and F7 save states 1 to 3; F9, F10 and F11 load them. F8 is left out. The same keys are
// load slot defaults up to F10, which give way through the rule in KeyMapHash_Add.
void ConfigEnableSlotStateHotkeys() {
  InitDefaultKbd();
  const SDL_Keycode keys[6] = {SDLK_F5, SDLK_F6, SDLK_F7, SDLK_F9, SDLK_F10, SDLK_F11};
  for (int i = 0; i < 6; i++) s_default_kbd[kCmdSaveState1 + i] = Key(keys[i]);
}

void ConfigEnableRewindKeys() { s.rewind_keys = true; }
bool ConfigKeyMapMigrated() { return s.keymap_migrated; }
bool ConfigDeadzoneMigrated() { return s.deadzone_migrated; }
// The range is tested before the index is used, so a number outside 0 to 7 simply answers false.
bool ConfigHasPlayerSource(int n) { return n >= 0 && n < 8 && s.player_src_seen[n]; }

void halvard_config_reset_for_test() {
  KeyMapClear();
  JoyMapClear();
  s = halvard_detail::ConfigState();
  s_default_kbd_ready = false;
  memset(s_default_kbd, 0, sizeof(s_default_kbd));
  // Replaced before the texts are freed, so that `shader` and `config_text` do not point into
  // released memory.
  g_config = HostConfig();
  for (char* t : s_kept_texts) free(t);
  s_kept_texts.clear();
  ConfigWriterReset();
}
