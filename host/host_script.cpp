/*
 * Parses a text script into an array of tagged entries, then plays it back from a cursor that
 * moves on as TickScript is called. The cursor is s_index, s_phase and s_counter, and advance
 * steps it from entry to entry. Forced pokes are copied to a list of their own, which outlives
 * their turn in the script. Failures go through fail_script, which also sets s_quit, so nothing
 * after a failure is played.
 */
#include "host/host_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "execution/cpu_state.h"
#include "host/halvard_config.h"
#include "host/host_gamepad.h"
#include "host/host_input.h"
#include "host/host_launcher_bridge.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/host_report.h"
#include "common/util.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/state_dump.h"

namespace {

constexpr uint32_t kWram = 0x20000;
constexpr int32_t kDefaultTimeout = 36000;

// The top byte holds the kind, one bit each, and the low bits its operand: buttons, a state slot
// in the low four bits, or turbo's on flag in bit 0. No kind bit at all means a button press, so
// press masks must stay below 0x01000000.
enum : uint32_t {
  kKindState = 0x80000000u,
  kKindPoke = 0x40000000u,
  kKindForcedPoke = 0x20000000u,
  kKindReset = 0x10000000u,
  kKindCondition = 0x08000000u,
  kKindDump = 0x04000000u,
  kKindQuit = 0x02000000u,
  kKindTurboOrCommand = 0x01000000u,
  kInstantKinds = kKindCondition | kKindDump | kKindQuit | kKindTurboOrCommand,
  kKindBits = 0xFF000000u,
};

// One accepted script line. The entry owns data, a heap block with a poke's bytes or a dump's
// name, null otherwise. wait runs down before the entry starts, and waited counts a condition's
// failed checks against timeout.
struct ScriptEntry {
  uint32_t kind_and_buttons;
  int32_t frames;
  int32_t wait;
  uint32_t address;
  uint8_t* data;
  int32_t length;
  uint8_t width;
  uint8_t negate;
  uint16_t value;
  int32_t timeout;
  int32_t waited;
  uint32_t command;
  uint8_t is_save;
};

struct ForcedPoke {
  uint32_t address;
  uint8_t* data;
  int32_t length;
};

ScriptEntry* s_entries;
int s_count, s_capacity;
int s_index;
// 1 while s_counter counts the current entry's wait, 0 while it counts the frames the entry still
// has to run.
int s_phase;
int32_t s_counter;
bool s_quit, s_failed, s_loaded;
uint32_t s_controller_bits;
ForcedPoke* s_forced;
int s_forced_count, s_forced_capacity;

uint8_t* wram() { return g_snes && g_snes->ram ? g_snes->ram : g_ram; }

// False when the array cannot grow: the old array stays intact and the caller still has to free
// e.data.
bool push_entry(const ScriptEntry& e) {
  if (s_count == s_capacity) {
    int cap = s_capacity ? s_capacity * 2 : 64;
    void* grown = std::realloc(s_entries, size_t(cap) * sizeof(ScriptEntry));
    if (!grown) return false;
    s_entries = static_cast<ScriptEntry*>(grown);
    s_capacity = cap;
  }
  s_entries[s_count++] = e;
  return true;
}

// Copies the bytes, because the entry keeps its own and ScriptResetForTest frees both lists.
// Without memory the poke is dropped.
void push_forced(const ScriptEntry& e) {
  if (s_forced_count == s_forced_capacity) {
    int cap = s_forced_capacity ? s_forced_capacity * 2 : 8;
    void* grown = std::realloc(s_forced, size_t(cap) * sizeof(ForcedPoke));
    if (!grown) return;
    s_forced = static_cast<ForcedPoke*>(grown);
    s_forced_capacity = cap;
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size_t(e.length)));
  if (!copy) return;
  std::memcpy(copy, e.data, size_t(e.length));
  s_forced[s_forced_count++] = {e.address, copy, e.length};
}

// address < kWram is tested first so that kWram - address cannot wrap. At 0x1FFFF one byte fits
// and two are refused.
bool poke_valid(uint32_t address, const uint8_t* data, int32_t length) {
  return data && length > 0 && address < kWram && uint32_t(length) <= kWram - address;
}

void write_poke(uint32_t address, const uint8_t* data, int32_t length) {
  if (poke_valid(address, data, length)) std::memcpy(wram() + address, data, size_t(length));
}

int name_bit(const char* name) {
  static const struct {
    const char* name;
    int bit;
  } kButtons[] = {{"b", 0}, {"y", 1}, {"select", 2}, {"start", 3}, {"up", 4},  {"down", 5},
                  {"left", 6}, {"right", 7}, {"a", 8}, {"x", 9},   {"l", 10}, {"r", 11}};
  for (const auto& b : kButtons)
    if (StringEqualsNoCase(name, b.name)) return b.bit;
  return -1;
}

// p2:a is bit 8 shifted by 12, so bit 20. The prefix test stops at the first mismatch, so a short
// name is not read past its end. An unknown name adds no bits.
uint32_t one_button(const char* part) {
  int shift = 0;
  if ((part[0] == 'p' || part[0] == 'P') && (part[1] == '1' || part[1] == '2') && part[2] == ':') {
    shift = part[1] == '2' ? 12 : 0;
    part += 3;
  }
  int bit = name_bit(part);
  if (bit < 0) {
    printf("script: unknown button '%s'\n", part);
    return 0;
  }
  return (1u << bit) << shift;
}

void strip_line(char* line) {
  if (char* hash = std::strchr(line, '#')) *hash = 0;
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t')) line[--n] = 0;
}

void fail_script() {
  s_failed = true;
  s_quit = true;
}

// The next entry becomes current, counting down its wait first.
void advance() {
  ++s_index;
  if (s_index < s_count) {
    s_phase = 1;
    s_counter = s_entries[s_index].wait;
  }
}

bool parse_condition(const char* word, const char* line, ScriptEntry* e) {
  char op[8] = {};
  unsigned address = 0, value = 0;
  int timeout = kDefaultTimeout;
  char cmd[64];
  int n = std::sscanf(line, "%63s %x %7s %x %d", cmd, &address, op, &value, &timeout);
  e->width = std::strcmp(word, "until16") == 0 ? 2 : 1;
  // The timeout may be left out and then keeps its default. The bound leaves room for the whole
  // value: the last address is 0x1FFFF for until and 0x1FFFE for until16.
  if (n < 4 || address >= kWram - e->width + 1 || (std::strcmp(op, "==") != 0 && std::strcmp(op, "!=") != 0)) {
    printf("script: bad %s line: %s\n", word, line);
    return false;
  }
  e->kind_and_buttons = kKindCondition;
  e->address = address;
  e->negate = op[0] == '!';
  e->value = uint16_t(value);
  e->timeout = timeout;
  return true;
}

bool parse_poke(const char* word, const char* line, ScriptEntry* e, uint32_t kind) {
  char cmd[64], hex[256];
  unsigned address = 0;
  int frames = 1;
  int n = std::sscanf(line, "%63s %x %255s %d", cmd, &address, hex, &frames);
  size_t length = 0;
  uint8_t* data = n >= 3 && address < kWram ? ParseHexBytes(address, hex, &length) : nullptr;
  if (!data) {
    printf("script: bad %s line: %s\n", word, line);
    return false;
  }
  e->kind_and_buttons = kind;
  e->address = address;
  e->data = data;
  e->length = int32_t(length);
  // Only pokefor uses the fourth field, and a missing count or one below 2 becomes 1. poke and
  // forcepoke run for one frame whatever follows the bytes.
  e->frames = kind == kKindPoke && std::strcmp(word, "pokefor") == 0 ? (n >= 4 && frames > 1 ? frames : 1) : 1;
  return true;
}

}  // namespace

uint32_t ParseButtonMask(const char* text) {
  if (!text) return 0;
  if (!std::strpbrk(text, "+,|")) return one_button(text);
  uint32_t mask = 0;
  const char* p = text;
  while (*p) {
    size_t n = std::strcspn(p, "+,|");
    if (n == 0 || n > 31) return 0;
    char part[32];
    std::memcpy(part, p, n);
    part[n] = 0;
    mask |= one_button(part);
    p += n;
    if (*p) ++p;  // a separator at the very end ends the text
  }
  return mask;
}

uint8_t* ParseHexBytes(uint32_t offset, const char* text, size_t* out_size) {
  if (!text) return nullptr;
  size_t digits = std::strlen(text);
  // Ruling out offset > kWram first keeps the subtraction from wrapping. At offset 0x1FFFE four
  // digits fit and six do not.
  if (digits == 0 || digits % 2 || offset > kWram || digits / 2 > kWram - offset) return nullptr;
  for (size_t i = 0; i < digits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return nullptr;
  size_t n = digits / 2;
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n));
  if (!bytes) return nullptr;
  // Relies on the digit check above; c | 0x20 folds upper case to lower, so "3F" gives 3 << 4 | 15
  // = 0x3F.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  if (out_size) *out_size = n;
  return bytes;
}

void ScriptResetForTest() {
  for (int i = 0; i < s_count; ++i) std::free(s_entries[i].data);
  for (int i = 0; i < s_forced_count; ++i) std::free(s_forced[i].data);
  std::free(s_entries);
  std::free(s_forced);
  s_entries = nullptr;
  s_forced = nullptr;
  s_count = s_capacity = s_forced_count = s_forced_capacity = 0;
  s_index = s_phase = 0;
  s_counter = 0;
  s_quit = s_failed = s_loaded = false;
  s_controller_bits = 0;
}

bool LoadScript(const char* path) {
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) {
    printf("script: cannot open '%s'\n", path ? path : "");
    fail_script();
    return false;
  }
  char line[256];
  int32_t wait = 0;
  while (std::fgets(line, sizeof line, f)) {
    // The rest of a line longer than the buffer is read (and dropped) here.
    if (!std::strchr(line, '\n') && !std::feof(f)) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    strip_line(line);
    char word[64] = {}, arg[64] = {};
    int number = 1;
    int n = std::sscanf(line, "%63s %63s %d", word, arg, &number);
    if (n < 1) continue;
    ScriptEntry e;
    std::memset(&e, 0, sizeof e);
    bool ok = true;
    if (!std::strcmp(word, "wait")) {
      // Waits add up until an entry takes them: wait 10, wait 5, press a 3 makes one entry with
      // wait 15 and frames 3. A rejected line leaves the sum for the next entry, and a wait after
      // the last entry has no effect.
      wait += std::atoi(arg);
      continue;
    } else if (!std::strcmp(word, "press")) {
      e.kind_and_buttons = ParseButtonMask(arg) & 0xFFFFFFu;
      e.frames = n >= 3 ? number : 1;
      if (e.kind_and_buttons & 0xFFF) s_controller_bits |= 1;
      if (e.kind_and_buttons & 0xFFF000) s_controller_bits |= 2;
    } else if (!std::strcmp(word, "turbo")) {
      if (!std::strcmp(arg, "on") || !std::strcmp(arg, "off")) {
        e.kind_and_buttons = kKindTurboOrCommand | (arg[1] == 'n' ? 1u : 0u);
      } else {
        printf("script: expected 'turbo on' or 'turbo off': %s\n", line);
        // Reading goes on after this and LoadScript still returns true, so a caller has to ask
        // ScriptFailed as well.
        fail_script();
        ok = false;
      }
    } else if (!std::strcmp(word, "renderer")) {
      if (!std::strcmp(arg, "toggle")) {
        // Shares its kind with turbo; the non-zero command is what tells the two apart during
        // playback.
        e.kind_and_buttons = kKindTurboOrCommand;
        e.command = kCmdToggleRenderer;
      } else {
        printf("script: expected 'renderer toggle': %s\n", line);
        fail_script();
        ok = false;
      }
    } else if (!std::strcmp(word, "savestate") || !std::strcmp(word, "loadstate")) {
      e.is_save = word[0] == 's';
      e.kind_and_buttons = kKindState | (uint32_t(std::atoi(arg)) & 15u);
      e.frames = 1;
    } else if (!std::strcmp(word, "reset")) {
      e.kind_and_buttons = kKindReset;
      e.frames = 1;
    } else if (!std::strcmp(word, "poke") || !std::strcmp(word, "pokefor")) {
      ok = parse_poke(word, line, &e, kKindPoke);
    } else if (!std::strcmp(word, "forcepoke")) {
      ok = parse_poke(word, line, &e, kKindForcedPoke);
    } else if (!std::strcmp(word, "until") || !std::strcmp(word, "until16")) {
      ok = parse_condition(word, line, &e);
    } else if (!std::strcmp(word, "dump")) {
      e.kind_and_buttons = kKindDump;
      e.data = reinterpret_cast<uint8_t*>(strdup(arg));
      ok = e.data != nullptr;
    } else if (!std::strcmp(word, "quit")) {
      e.kind_and_buttons = kKindQuit;
    } else {
      printf("script: unknown command '%s'\n", word);
      ok = false;
    }
    if (!ok) continue;
    e.wait = wait;
    wait = 0;
    if (!push_entry(e)) std::free(e.data);
  }
  std::fclose(f);
  s_loaded = true;
  if (s_count > 0) {
    s_index = 0;
    s_phase = 1;
    s_counter = s_entries[0].wait;
    printf("script: loaded %d entries from '%s'\n", s_count, path);
  }
  return true;
}

void ScriptApplyForcedPokes() {
  for (int i = 0; i < s_forced_count; ++i) write_poke(s_forced[i].address, s_forced[i].data, s_forced[i].length);
}

bool ScriptQuitting() { return s_quit; }
bool ScriptFailed() { return s_failed; }
uint32_t ScriptControllerBits() { return s_controller_bits; }
bool ScriptLoaded() { return s_loaded; }

uint32_t TickScript() {
  // Runs even when the script has ended, so forced pokes keep holding, and a condition checked
  // below sees memory with them applied.
  ScriptApplyForcedPokes();
  while (!s_quit && s_index < s_count) {
    ScriptEntry& e = s_entries[s_index];
    if (s_phase == 1) {
      // A wait of N uses N calls that return no buttons. With 0 the entry starts in this same
      // call.
      if (s_counter > 0) {
        --s_counter;
        return 0;
      }
      s_phase = 0;
      s_counter = e.frames;
    }
    const uint32_t kind = e.kind_and_buttons & kKindBits;
    const unsigned frame = unsigned(snes_frame_counter);
    if (kind & kInstantKinds) {
      if (kind == kKindCondition) {
        const uint8_t* ram = wram();
        // until16 takes the low byte first: 0x34 at the address and 0x12 after it compare as
        // 0x1234.
        uint16_t v = e.width == 2 ? uint16_t(ram[e.address] | ram[e.address + 1] << 8) : ram[e.address];
        bool holds = (v == e.value) != (e.negate != 0);
        if (!holds) {
          // The timeout is the number of failed checks allowed, one per frame: with 2, the first
          // two return and the third fails the script.
          if (++e.waited > e.timeout) {
            printf("script f=%u until %05X timed out after %d frames\n", frame, e.address, e.timeout);
            fail_script();
          }
          return 0;
        }
        printf("script f=%u until %05X ok after %d frames\n", frame, e.address, e.waited);
      } else if (kind == kKindDump) {
        const char* dir = std::getenv("ZOVOROROVU_DUMP_DIR");
        int pitch = g_game && g_game->ppu_widescreen ? g_snes_width * 4 : 1024;
        int r = snes_state_dump(dir ? dir : "", reinterpret_cast<const char*>(e.data), g_my_pixels, pitch,
                                g_widescreen_extra, g_snes_height, frame);
        printf("script f=%u dump %s %s\n", frame, reinterpret_cast<const char*>(e.data), r == 0 ? "ok" : "partial");
      } else if (kind == kKindQuit) {
        printf("script f=%u quit\n", frame);
        s_quit = true;
        advance();
        return 0;
      } else if (e.command) {
        HandleCommand(int(e.command), true);
        printf("script f=%u renderer=%s\n", frame, (g_ppu_render_flags & 1) ? "new" : "reference");
      } else {
        g_turbo = e.kind_and_buttons & 1;
        printf("script f=%u turbo %s\n", frame, g_turbo ? "on" : "off");
      }
      // The next entry starts in this same call, so a run of instant entries goes on until a wait,
      // an entry that uses frames, a failed condition, a quit or the end of the script.
      advance();
      continue;
    }
    // One call without buttons closes each entry that uses frames, so two presses of the same
    // button in a row stay separate. wait 2, press a 3 takes six calls: two idle, three returning
    // 0x100 and one released.
    if (s_counter <= 0) {
      advance();
      return 0;
    }
    --s_counter;
    if (kind == kKindState) {
      int slot = int(e.kind_and_buttons & 15u);
      RtlSaveLoad(e.is_save ? 1 : 2, slot);
      if (!e.is_save) GameReset();
      return 0;
    }
    if (kind == kKindReset) {
      host_report_breadcrumb("console reset");
      RtlReset(1);
      GameReset();
      return 0;
    }
    if (kind == kKindPoke) {
      // pokefor comes here once for each of its frames, so a value the game changes during one
      // frame is put back before the next.
      write_poke(e.address, e.data, e.length);
      return 0;
    }
    if (kind == kKindForcedPoke) {
      // This call has already written the list, so the new poke first lands at the next
      // ScriptApplyForcedPokes. Playback takes nothing off the list, and where two pokes overlap
      // the later one wins.
      if (poke_valid(e.address, e.data, e.length)) push_forced(e);
      return 0;
    }
    return e.kind_and_buttons & 0xFFFFFFu;
  }
  return 0;
}
