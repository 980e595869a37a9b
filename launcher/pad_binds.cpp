/*
 * Keeps controller mappings in an INI file: a shared [mapping] table and one profile per
 * remembered pad, each row naming the SDL source for one console input. A spec supplies the keys,
 * defaults and opening text, and owns one store in s_stores. Calls that read or change mappings
 * first pass through ensure_init, which finds the store and loads the file when the path is new. A
 * change goes into the pad's profile, and write_ini then rewrites the file at once. The stores are
 * shared across the process without a lock, so calls must not overlap.
 */
#include "launcher/pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"

namespace {

// Keys and defaults pair up by index: l2 is entry 9 and so is lefttrigger. An input number in the
// calls below is the same index.
const char* const kPsxKeys[24] = {"up",    "down",  "left",   "right", "triangle", "circle",  "cross",   "square",
                                  "l1",    "l2",    "r1",     "r2",    "l3",       "r3",      "start",   "select",
                                  "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
const char* const kPsxDefaults[24] = {"dpup",          "dpdown",       "dpleft",     "dpright",    "y",
                                      "b",             "a",            "x",          "leftshoulder", "lefttrigger",
                                      "rightshoulder", "righttrigger", "leftstick",  "rightstick", "start",
                                      "back",          "lefty-",       "lefty+",     "leftx-",     "leftx+",
                                      "righty-",       "righty+",      "rightx-",    "rightx+"};
const char* const kSnesKeys[12] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
const char* const kSnesDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                       "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char* const kN64Keys[18] = {"a",        "b",         "z",       "start",   "dpad_up",  "dpad_down",
                                  "dpad_left", "dpad_right", "l",     "r",       "c_up",     "c_down",
                                  "c_left",   "c_right",   "stick_up", "stick_down", "stick_left", "stick_right"};
const char* const kN64Defaults[18] = {"a",       "b",       "lefttrigger+", "start",  "dpup",    "dpdown",
                                      "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                      "rightx-", "rightx+", "lefty-",  "lefty+",  "leftx-",  "leftx+"};
// Line beginnings that ensure_init looks for in a PSX file; a file with none of them is rewritten
// so the stick rows appear in it. The null entry ends the list.
const char* const kPsxProbe[3] = {"ls_", "rs_", nullptr};

const char kPsxSeed[] =
    "; PSXVantra input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
const char kSnesSeed[] =
    "; snesvantra input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
const char kN64Seed[] =
    "; corvane input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

constexpr int kSourceSize = 48;

// One remembered pad. used marks a taken slot, an empty row is unbound, and name_custom stops
// vui_pad_binds_remember from replacing the name. Profiles are cleared with memset, so members
// must stay plain data.
struct PadBindsProfile {
  char pad_id[40];
  char name[64];
  int name_custom;
  int deadzone;
  char rows[kPadBindsMaxInputs][kSourceSize];
  int used;
};

// The state of one spec; a null spec marks a free slot. mapping is the shared table, which is
// filled from the file and which the public setters do not change.
struct PadBindsStore {
  const PadBindsSpec* spec;
  char mapping[kPadBindsMaxInputs][kSourceSize];
  PadBindsProfile profiles[kPadBindsMaxProfiles];
  int loaded;
  char path[1024];
};

PadBindsStore s_stores[VUI_PAD_MAX_STORES];

const char kTag[] = "[pad_binds]";

void copy_cut(char* dst, size_t room, const std::string& src) { std::snprintf(dst, room, "%s", src.c_str()); }

int clamp100(long v) { return v < 0 ? 0 : v > 100 ? 100 : int(v); }

// Caps the spec's count at the array size, so loops over rows stay inside them even for a larger
// spec.
int inputs(const PadBindsSpec* spec) { return spec->count < kPadBindsMaxInputs ? spec->count : kPadBindsMaxInputs; }

const char* default_of(const PadBindsSpec* spec, int i) {
  return (spec->defaults && spec->defaults[i]) ? spec->defaults[i] : "";
}

void set_defaults(const PadBindsSpec* spec, char rows[][kSourceSize]) {
  for (int i = 0; i < kPadBindsMaxInputs; ++i) rows[i][0] = '\0';
  for (int i = 0; i < inputs(spec); ++i) copy_cut(rows[i], kSourceSize, default_of(spec, i));
}

// Compares ids letter by letter, case included. load_ini lowers the ids it reads, so an id has to
// be given in lower case to match after a load.
PadBindsProfile* find(PadBindsStore* st, const char* id) {
  if (!id || !id[0]) return nullptr;
  for (PadBindsProfile& p : st->profiles)
    if (p.used && std::strcmp(p.pad_id, id) == 0) return &p;
  return nullptr;
}

// The profile of a pad id, made when it is new: a copy of the current
// [mapping] table with defaults where that is unbound. Null when all 16 are
// taken (a 17th pad is not recorded).
PadBindsProfile* alloc_map(PadBindsStore* st, const char* id) {
  if (PadBindsProfile* p = find(st, id)) return p;
  for (PadBindsProfile& p : st->profiles) {
    if (p.used) continue;
    std::memset(&p, 0, sizeof p);
    p.used = 1;
    p.deadzone = st->spec->default_deadzone;
    copy_cut(p.pad_id, sizeof p.pad_id, id ? id : "");
    set_defaults(st->spec, p.rows);
    for (int i = 0; i < inputs(st->spec); ++i)
      if (st->mapping[i][0]) std::memcpy(p.rows[i], st->mapping[i], kSourceSize);
    return &p;
  }
  return nullptr;
}

void parse_mapping_line(const PadBindsSpec* spec, char rows[][kSourceSize], std::string key,
                        const std::string& value) {
  if (key.size() > 31) key.resize(31);
  key = binds_file::lower(key);
  int at = -1;
  for (int i = 0; i < inputs(spec) && at < 0; ++i)
    if (key == spec->keys[i]) at = i;
  if (at < 0) return;
  // Keeps just the first source of a list: "dpup, lefty-" gives dpup. none and disabled become the
  // empty string, which append_rows writes back as none.
  std::string v = value.substr(0, 47);
  const size_t comma = v.find(',');
  if (comma != std::string::npos) v.resize(comma);
  v = binds_file::lower(binds_file::trim(v));
  if (v == "none" || v == "disabled") v.clear();
  copy_cut(rows[at], kSourceSize, v);
}

// Reads the file into the store; false when it exists but cannot be read.
binds_file::State load_ini(PadBindsStore* st) {
  const PadBindsSpec* spec = st->spec;
  // Both resets come before the read, so a missing or unreadable file leaves the defaults and no
  // remembered pads.
  set_defaults(spec, st->mapping);
  std::memset(st->profiles, 0, sizeof st->profiles);
  std::vector<std::string> lines;
  const binds_file::State state = binds_file::read_lines(st->path, &lines, kTag);
  if (state != binds_file::State::Read) return state;
  std::string section;
  for (const std::string& raw : lines) {
    const std::string line = binds_file::ltrim(binds_file::rtrim(raw));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      section = binds_file::lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (section.size() > 95) section.resize(95);
      // Making the profile at the header copies [mapping] as far as it has been read. In files
      // from write_ini, [gamepads] comes first and makes named pads from the defaults; their own
      // section then sets each row, so the order does not change the result.
      if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0)
        alloc_map(st, section.substr(8, 39).c_str());
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = binds_file::rtrim(line.substr(0, eq));
    const std::string value = binds_file::ltrim(line.substr(eq + 1));
    if (section == "mapping") {
      parse_mapping_line(spec, st->mapping, key, value);
    } else if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
      PadBindsProfile* p = find(st, section.substr(8, 39).c_str());
      if (!p) continue;
      const std::string k = binds_file::lower(key.substr(0, 31));
      if (k == "deadzone") {
        // strtol reads leading digits and gives 0 for text without any, so 250 becomes 100 and a
        // word becomes 0.
        p->deadzone = clamp100(std::strtol(value.c_str(), nullptr, 10));
      } else if (k == "name_custom") {
        p->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
      } else if (k == "name") {
        // The name in [gamepads] wins in either order: this one fills an empty name, while the
        // line there overwrites. write_ini puts names in [gamepads] alone.
        if (!p->name[0]) copy_cut(p->name, sizeof p->name, binds_file::one_line(value.substr(0, 63).c_str()));
      } else {
        parse_mapping_line(spec, p->rows, key, value);
      }
    } else if (section == "gamepads") {
      const std::string id = binds_file::lower(key.substr(0, 39));
      if (PadBindsProfile* p = alloc_map(st, id.c_str()))
        copy_cut(p->name, sizeof p->name, binds_file::one_line(value.substr(0, 63).c_str()));
    }
  }
  return state;
}

// Puts a direction row that took another direction's default back to its
// own (up = dpup, down = dpup: down becomes dpdown again).
bool heal_cardinals(const PadBindsSpec* spec, char rows[][kSourceSize]) {
  const int first = spec->first_direction < 0 ? 0 : spec->first_direction;
  int end = first + spec->direction_count;
  if (end > inputs(spec)) end = inputs(spec);
  bool changed = false;
  for (int i = first; i < end; ++i) {
    if (!rows[i][0] || std::strcmp(rows[i], default_of(spec, i)) == 0) continue;
    for (int j = first; j < end; ++j) {
      if (j == i) continue;
      // The second test leaves a swap alone: with up = dpdown and down = dpup neither row holds
      // its own default, so nothing changes. A row is reset only when the row it copied still has
      // that default.
      if (std::strcmp(default_of(spec, j), rows[i]) == 0 && std::strcmp(rows[j], default_of(spec, j)) == 0) {
        copy_cut(rows[i], kSourceSize, default_of(spec, i));
        changed = true;
        break;
      }
    }
  }
  return changed;
}

int key_width(const PadBindsSpec* spec) {
  if (spec->key_width > 0) return spec->key_width;
  // name_custom has 11 characters, so with no width from the spec the equals signs line up with
  // it; longer keys widen the column.
  int w = 11;
  for (int i = 0; i < inputs(spec); ++i) w = std::max(w, int(std::strlen(spec->keys[i])));
  return w;
}

void append_rows(std::string* out, const PadBindsSpec* spec, const char rows[][kSourceSize]) {
  char line[160];
  for (int i = 0; i < inputs(spec); ++i) {
    // An unbound row is written as none, since a row left out would load with a default again.
    std::snprintf(line, sizeof line, "%-*s = %s\n", key_width(spec), spec->keys[i], rows[i][0] ? rows[i] : "none");
    *out += line;
  }
}

// Rewrites the file: the old file's own lines (comments, [controller], other
// sections) first, then the regenerated sections. A file that exists but
// cannot be read is left alone.
bool write_ini(PadBindsStore* st) {
  const PadBindsSpec* spec = st->spec;
  // Reading the file again at each save keeps edits made since the load in the sections copied
  // below; the generated ones are replaced from memory.
  std::vector<std::string> old;
  const binds_file::State state = binds_file::read_lines(st->path, &old, kTag);
  if (state == binds_file::State::Unreadable) return false;
  std::string out;
  bool kept_any = false, drop = false;
  for (const std::string& line : old) {
    // Empty lines are not copied. kept_any is set before the drop test, so a file holding just a
    // [mapping] section does not count as new and gets no seed.
    if (line.empty()) continue;
    kept_any = true;
    const std::string lead = binds_file::ltrim(line, " \t");
    if (!lead.empty() && lead[0] == '[') {
      const size_t close = lead.find(']');
      std::string name = binds_file::lower(lead.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (name.size() > 95) name.resize(95);
      // drop holds until the next header, so comments inside a generated section go with it.
      // Sections that are kept end up above the generated ones, whatever their place before.
      drop = name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
    }
    if (drop) continue;
    out += line;
    out += '\n';
  }
  if (!kept_any) out = spec->seed ? spec->seed : "";
  char line[256];
  bool named = false;
  for (const PadBindsProfile& p : st->profiles) named = named || (p.used && p.name[0]);
  if (named) {
    out += "[gamepads]\n";
    for (const PadBindsProfile& p : st->profiles) {
      if (!p.used || !p.name[0]) continue;
      std::snprintf(line, sizeof line, "%s = %s\n", binds_file::one_line(p.pad_id).c_str(),
                    binds_file::one_line(p.name).c_str());
      out += line;
    }
    out += '\n';
  }
  out += "[mapping]\n";
  append_rows(&out, spec, st->mapping);
  out += '\n';
  const int w = key_width(spec);
  for (const PadBindsProfile& p : st->profiles) {
    if (!p.used) continue;
    std::snprintf(line, sizeof line, "[mapping.%s]\n", binds_file::one_line(p.pad_id).c_str());
    out += line;
    std::snprintf(line, sizeof line, "%-*s = %d\n", w, "deadzone", clamp100(p.deadzone));
    out += line;
    std::snprintf(line, sizeof line, "%-*s = %d\n", w, "name_custom", p.name_custom ? 1 : 0);
    out += line;
    append_rows(&out, spec, p.rows);
    out += '\n';
  }
  return binds_file::publish(st->path, out);
}

bool has_probe_line(const PadBindsStore* st) {
  std::vector<std::string> lines;
  // True here means no rewrite is needed: a file that cannot be read must not be written because
  // of a probe that found nothing.
  if (binds_file::read_lines(st->path, &lines, kTag) != binds_file::State::Read) return true;
  for (const std::string& raw : lines) {
    const std::string line = binds_file::ltrim(raw);
    for (const char* const* p = st->spec->legacy_probe; *p; ++p)
      if (line.compare(0, std::strlen(*p), *p) == 0) return true;
  }
  return false;
}

PadBindsStore* ensure_init(const PadBindsSpec* spec, const char* path, bool reload = false) {
  if (!spec) return nullptr;
  const char* want = path ? path : "input.ini";
  // The store's path holds 1023 characters and a NUL; a longer one is refused, since cut short it
  // would name another file.
  if (!want[0] || std::strlen(want) > 1023) {
    std::fprintf(stderr, "%s store path refused (%s)\n", kTag, want[0] ? "longer than 1023 characters" : "empty");
    return nullptr;
  }
  PadBindsStore* st = nullptr;
  // Stores are found by the spec's address, so a copy of a spec would take a slot of its own.
  // Slots stay taken for the process, apart from the test reset.
  for (PadBindsStore& s : s_stores)
    if (s.spec == spec) {
      st = &s;
      break;
    }
  if (!st) {
    for (PadBindsStore& s : s_stores)
      if (!s.spec) {
        std::memset(&s, 0, sizeof s);
        s.spec = spec;
        st = &s;
        break;
      }
  }
  if (!st) {
    std::fprintf(stderr, "%s no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n", kTag,
                 static_cast<const void*>(spec));
    return nullptr;
  }
  // The usual way out: same file, already loaded. A null path does not pass this test, so the
  // default file is read again on each such call.
  if (!reload && st->loaded && path && st->path[0] && std::strcmp(st->path, path) == 0) return st;
  std::snprintf(st->path, sizeof st->path, "%s", want);
  const binds_file::State state = load_ini(st);
  bool healed = heal_cardinals(spec, st->mapping);
  // heal_cardinals stands left of the || so that it runs for each used profile; the other way
  // round, one mended table would skip the rest.
  for (PadBindsProfile& p : st->profiles)
    if (p.used) healed = heal_cardinals(spec, p.rows) || healed;
  // Writes back when the file is missing or a direction row was mended, but not when it could not
  // be read. The probe covers a PSX file with no ls_ or rs_ line, whose stick rows hold defaults
  // in memory and are now written out.
  if (state == binds_file::State::Missing || (state == binds_file::State::Read && healed))
    write_ini(st);
  else if (state == binds_file::State::Read && spec->legacy_probe && spec->legacy_probe[0] && !has_probe_line(st))
    write_ini(st);
  // Set after an unreadable file too, so later calls with that path go on with the defaults;
  // vui_pad_binds_init forces a new read.
  st->loaded = 1;
  return st;
}

bool usable_id(const char* id) { return id && id[0]; }

}  // namespace

// The last number is the index of the first direction row, which has to match the key list: 4 for
// N64, where dpad_up follows a, b, z and start.
const PadBindsSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxSeed, kPsxProbe, 0};
const PadBindsSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const PadBindsSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void vui_pad_binds_init(const PadBindsSpec* spec, const char* path) { ensure_init(spec, path, true); }

void vui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* pad_id, const char* name,
                            int deadzone) {
  PadBindsStore* st = ensure_init(spec, path);
  if (!st || !usable_id(pad_id)) return;
  PadBindsProfile* p = alloc_map(st, pad_id);
  if (!p) return;
  const std::string n = binds_file::one_line(name).substr(0, 63);
  // A name chosen by the player is kept, and the bare word Gamepad is not recorded. A custom pad
  // whose name is empty still takes the new one.
  if (!n.empty() && n != "Gamepad" && (!p->name_custom || !p->name[0])) copy_cut(p->name, sizeof p->name, n);
  // A negative deadzone means keep the present one; in vui_pad_binds_save_profile it means the
  // spec's default.
  if (deadzone >= 0) p->deadzone = deadzone > 100 ? 100 : deadzone;
  write_ini(st);
}

void vui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* pad_id, const char* name,
                                int custom, int deadzone) {
  PadBindsStore* st = ensure_init(spec, path);
  if (!st || !usable_id(pad_id)) return;
  PadBindsProfile* p = alloc_map(st, pad_id);
  if (!p) return;
  const std::string n = binds_file::one_line(name).substr(0, 63);
  if (!n.empty()) copy_cut(p->name, sizeof p->name, n);
  p->name_custom = custom ? 1 : 0;
  p->deadzone = deadzone > 100 ? 100 : deadzone < 0 ? clamp100(spec->default_deadzone) : deadzone;
  write_ini(st);
}

void vui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* pad_id, const char* name) {
  // Checked before ensure_init, so a call without an id or a name does not load or create a file.
  if (!usable_id(pad_id) || !name || !name[0]) return;
  PadBindsStore* st = ensure_init(spec, path);
  if (!st) return;
  PadBindsProfile* p = alloc_map(st, pad_id);
  if (!p) return;
  copy_cut(p->name, sizeof p->name, binds_file::one_line(name).substr(0, 63));
  p->name_custom = 1;
  write_ini(st);
}

void vui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* pad_id) {
  PadBindsStore* st = ensure_init(spec, path);
  if (!st) return;
  PadBindsProfile* p = find(st, pad_id);
  if (!p) return;
  // Zeroing the slot frees it for the next new pad, and write_ini, which rebuilds its sections
  // from used profiles, drops this pad's section and name from the file.
  std::memset(p, 0, sizeof *p);
  write_ini(st);
}

void vui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* pad_id, int input, int kind,
                       int number, int sign) {
  PadBindsStore* st = ensure_init(spec, path);
  if (!st || !usable_id(pad_id) || input < 0 || input >= inputs(spec)) return;
  PadBindsProfile* p = alloc_map(st, pad_id);
  if (!p) return;
  // Stays empty, meaning unbound, for a kind other than 1 or 2 and for a button number out of
  // range.
  char source[32] = "";
  if (kind == 1) {
    const char* n = (number >= 0 && number < SDL_CONTROLLER_BUTTON_MAX)
                        ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(number))
                        : nullptr;
    std::snprintf(source, sizeof source, "%s", n ? n : "");
  } else if (kind == 2) {
    const char* n = (number >= 0 && number < SDL_CONTROLLER_AXIS_MAX)
                        ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(number))
                        : nullptr;
    // The sign makes the same spelling as the defaults: axis 1 with sign -1 gives lefty-, and a
    // sign of 0 counts as plus.
    std::snprintf(source, sizeof source, "%s%c", n ? n : "axis", sign < 0 ? '-' : '+');
  }
  copy_cut(p->rows[input], kSourceSize, source);
  write_ini(st);
}

void vui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* pad_id) {
  PadBindsStore* st = ensure_init(spec, path);
  if (!st || !usable_id(pad_id)) return;
  PadBindsProfile* p = alloc_map(st, pad_id);
  if (!p) return;
  // Goes back to the spec's defaults and not to [mapping]; the pad's name and deadzone stay.
  set_defaults(spec, p->rows);
  write_ini(st);
}

void vui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* pad_id, int input, char* out,
                         size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  PadBindsStore* st = ensure_init(spec, path);
  // The first bound text wins: the pad's own row, the shared row, the default. An unknown pad
  // starts at the shared row, and a bad input number or a refused path keeps (unbound).
  const char* text = "(unbound)";
  if (st && input >= 0 && input < inputs(spec)) {
    const PadBindsProfile* p = find(st, pad_id);
    if (p && p->rows[input][0])
      text = p->rows[input];
    else if (st->mapping[input][0])
      text = st->mapping[input];
    else if (default_of(spec, input)[0])
      text = default_of(spec, input);
  }
  std::snprintf(out, capacity, "%s", text);
}

int vui_pad_binds_known_count(const PadBindsSpec* spec, const char* path) {
  PadBindsStore* st = ensure_init(spec, path);
  int n = 0;
  for (int i = 0; st && i < kPadBindsMaxProfiles; ++i) n += st->profiles[i].used != 0;
  return n;
}

int vui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int index, char* id_out, size_t id_capacity,
                           char* name_out, size_t name_capacity) {
  PadBindsStore* st = ensure_init(spec, path);
  if (!st || index < 0) return 0;
  for (const PadBindsProfile& p : st->profiles) {
    // Free slots are skipped before index is counted down, so index numbers the used profiles
    // alone. With slots 0 and 2 used, index 1 passes slot 0, ignores slot 1 and returns slot 2.
    if (!p.used || index-- > 0) continue;
    if (id_out && id_capacity) std::snprintf(id_out, id_capacity, "%s", p.pad_id);
    if (name_out && name_capacity) {
      // A pad without a real name is told apart by the last 8 characters of its id; the length
      // test keeps the pointer inside a shorter id.
      const size_t len = std::strlen(p.pad_id);
      if (p.name[0] && std::strcmp(p.name, "Gamepad") != 0)
        std::snprintf(name_out, name_capacity, "%s", p.name);
      else if (len >= 8)
        std::snprintf(name_out, name_capacity, "Controller \xE2\x80\xA6%s", p.pad_id + len - 8);
      else
        std::snprintf(name_out, name_capacity, "Controller");
    }
    return 1;
  }
  return 0;
}

void vui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* pad_id, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  PadBindsStore* st = ensure_init(spec, path);
  const PadBindsProfile* p = st ? find(st, pad_id) : nullptr;
  if (p && p->name[0]) std::snprintf(out, capacity, "%s", p->name);
}

bool vui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* pad_id) {
  PadBindsStore* st = ensure_init(spec, path);
  const PadBindsProfile* p = st ? find(st, pad_id) : nullptr;
  return p && p->name_custom;
}

int vui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* pad_id) {
  PadBindsStore* st = ensure_init(spec, path);
  const PadBindsProfile* p = st ? find(st, pad_id) : nullptr;
  // A pad without a profile gets the spec's default, and a null spec, for which ensure_init gives
  // no store, gets 0.
  if (p) return clamp100(p->deadzone);
  return spec ? spec->default_deadzone : 0;
}

void vui_pad_binds_sibling_path(const char* base, const char* name, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  if (!name || !name[0]) return;
  const char* slash = base ? std::strrchr(base, '/') : nullptr;
  // Counts the slash too: cfg/keybinds.ini and input.ini give a folder of 4 and the result
  // cfg/input.ini, which needs 4 + 9 + 1 = 14 bytes. Without a slash in base the name stands
  // alone.
  const size_t folder = slash ? size_t(slash - base) + 1 : 0;
  // A path that does not fit is refused rather than cut into another file.
  if (folder + std::strlen(name) + 1 > capacity) return;
  std::snprintf(out, capacity, "%.*s%s", int(folder), folder ? base : "", name);
}

void vui_pad_binds_reset_for_test() { std::memset(s_stores, 0, sizeof s_stores); }

// Stamps out one set of functions per console that pass straight through to the generic calls
// above. label_name is a parameter because the N64 label function is called source, giving
// vui_n64_pad_binds_source.
#define VUI_PAD_WRAPPER_BODIES(sys, label_name, SPEC)                                                             \
  void vui_##sys##_pad_binds_init(const char* path) { vui_pad_binds_init(&SPEC, path); }                           \
  void vui_##sys##_pad_binds_##label_name(const char* path, const char* pad_id, int input, char* out,              \
                                          size_t capacity) {                                                       \
    vui_pad_binds_label(&SPEC, path, pad_id, input, out, capacity);                                                \
  }                                                                                                                \
  void vui_##sys##_pad_binds_set(const char* path, const char* pad_id, int input, int kind, int number, int sign) { \
    vui_pad_binds_set(&SPEC, path, pad_id, input, kind, number, sign);                                             \
  }                                                                                                                \
  void vui_##sys##_pad_binds_reset(const char* path, const char* pad_id) { vui_pad_binds_reset(&SPEC, path, pad_id); } \
  void vui_##sys##_pad_binds_remember(const char* path, const char* pad_id, const char* name, int deadzone) {       \
    vui_pad_binds_remember(&SPEC, path, pad_id, name, deadzone);                                                   \
  }                                                                                                                \
  void vui_##sys##_pad_binds_save_profile(const char* path, const char* pad_id, const char* name, int custom,      \
                                          int deadzone) {                                                          \
    vui_pad_binds_save_profile(&SPEC, path, pad_id, name, custom, deadzone);                                       \
  }                                                                                                                \
  void vui_##sys##_pad_binds_rename(const char* path, const char* pad_id, const char* name) {                      \
    vui_pad_binds_rename(&SPEC, path, pad_id, name);                                                               \
  }                                                                                                                \
  void vui_##sys##_pad_binds_delete(const char* path, const char* pad_id) { vui_pad_binds_delete(&SPEC, path, pad_id); } \
  int vui_##sys##_pad_binds_known_count(const char* path) { return vui_pad_binds_known_count(&SPEC, path); }       \
  int vui_##sys##_pad_binds_known_at(const char* path, int index, char* id_out, size_t id_capacity,               \
                                     char* name_out, size_t name_capacity) {                                       \
    return vui_pad_binds_known_at(&SPEC, path, index, id_out, id_capacity, name_out, name_capacity);               \
  }                                                                                                                \
  void vui_##sys##_pad_binds_name(const char* path, const char* pad_id, char* out, size_t capacity) {              \
    vui_pad_binds_name(&SPEC, path, pad_id, out, capacity);                                                        \
  }                                                                                                                \
  bool vui_##sys##_pad_binds_name_is_custom(const char* path, const char* pad_id) {                                \
    return vui_pad_binds_name_is_custom(&SPEC, path, pad_id);                                                      \
  }                                                                                                                \
  int vui_##sys##_pad_binds_deadzone(const char* path, const char* pad_id) {                                       \
    return vui_pad_binds_deadzone(&SPEC, path, pad_id);                                                            \
  }

VUI_PAD_WRAPPER_BODIES(psx, label, kPsxPadSpec)
VUI_PAD_WRAPPER_BODIES(snes, label, kSnesPadSpec)
VUI_PAD_WRAPPER_BODIES(n64, source, kN64PadSpec)

const char* vui_snes_pad_binds_legacy_token(const char* token) {
  // Tokens that need no change are listed as well, since a token missing from the table gives an
  // empty string. Case does not matter, so LB gives leftshoulder.
  static const char* const kLegacyToken[19][2] = {
      {"dpadup", "dpup"}, {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
      {"a", "a"},         {"b", "b"},             {"x", "x"},             {"y", "y"},
      {"back", "back"},   {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
      {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
      {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
  if (!token || !token[0] || std::strlen(token) > 23) return "";
  const std::string t = binds_file::lower(token);
  for (const auto& pair : kLegacyToken)
    if (t == pair[0]) return pair[1];
  return "";
}

int vui_snes_pad_binds_index_from_ui(int index) {
  // Translates a UI position into an index of kSnesKeys, where select and start come before a:
  // position 4 gives 6, which is a, and position 10 gives 5, which is start.
  static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return (index >= 0 && index < 12) ? kUiToStore[index] : -1;
}

// Turns the path of a file such as input.cfg into input.ini in the same folder; out is empty when
// the result does not fit.
void vui_n64_pad_binds_path(const char* base, char* out, size_t capacity) {
  vui_pad_binds_sibling_path(base, "input.ini", out, capacity);
}
