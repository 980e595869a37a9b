// The soundtrack catalogue: the song table, where the soundtracks folders
// are, which file names which song, pack.json, the guide files, the settings
// file, and the selection the slide menu changes.
#include <SDL.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/custom_music_internal.h"
#include "game/zeph_host.h"
#include "host/host_paths.h"
#include "common/util.h"

namespace {

// Titles and descriptions are ours: the game's own are not part of this build.
const MusicTrackInfo kZephTracks[] = {
    {0, "Prelude", "A song of the game.", nullptr, 1},
    {1, "Title Theme", "A song of the game.", "Main Title", 1},
    {2, "Opening Story", "A song of the game.", nullptr, 1},
    {3, "Victory Fanfare", "A song of the game.", nullptr, 0},
    {4, "Riverside Town", "A song of the game.", nullptr, 1},
    {5, "Old Forest", "A song of the game.", nullptr, 1},
    {6, "Cave of Echoes", "A song of the game.", nullptr, 1},
    {7, "Market Day", "A song of the game.", nullptr, 1},
    {8, "Castle Halls", "A song of the game.", nullptr, 1},
    {9, "Night Road", "A song of the game.", nullptr, 1},
    {10, "Windy Plains", "A song of the game.", nullptr, 1},
    {11, "Battle Drums", "A song of the game.", nullptr, 1},
    {12, "Boss Encounter", "A song of the game.", nullptr, 1},
    {13, "Harbor Lights", "A song of the game.", nullptr, 1},
    {14, "Sunken Ruins", "A song of the game.", nullptr, 1},
    {15, "Desert Wind", "A song of the game.", nullptr, 1},
    {16, "Mountain Pass", "A song of the game.", nullptr, 1},
    {17, "Treasure Found", "A song of the game.", nullptr, 0},
    {18, "Quiet Chapel", "A song of the game.", nullptr, 1},
    {19, "Clockwork Tower", "A song of the game.", nullptr, 1},
    {20, "Festival Night", "A song of the game.", nullptr, 1},
    {21, "Save Records", "A song of the game.", nullptr, 1},
    {22, "Frozen Lake", "A song of the game.", nullptr, 1},
    {23, "Shadow Manor", "A song of the game.", nullptr, 1},
    {24, "Lost Village", "A song of the game.", nullptr, 1},
    {25, "The Laboratory", "A song of the game.", nullptr, 1},
    {26, "Sky Garden", "A song of the game.", nullptr, 1},
    {27, "Underground River", "A song of the game.", nullptr, 1},
    {28, "Royal Court", "A song of the game.", nullptr, 1},
    {29, "Swamp Mist", "A song of the game.", nullptr, 1},
    {30, "Ancient Library", "A song of the game.", nullptr, 1},
    {31, "Fire Temple", "A song of the game.", nullptr, 1},
    {32, "Sorrow", "A song of the game.", nullptr, 1},
    {33, "Marching On", "A song of the game.", nullptr, 1},
    {34, "Hidden Path", "A song of the game.", nullptr, 1},
    {35, "Twilight", "A song of the game.", nullptr, 1},
    {36, "Journey Home", "A song of the game.", nullptr, 1},
    {37, "Moonlit Shore", "A song of the game.", nullptr, 1},
    {38, "Game Over", "A song of the game.", nullptr, 0},
    {40, "Airship Deck", "A song of the game.", nullptr, 1},
    {41, "Crystal Cavern", "A song of the game.", nullptr, 1},
    {42, "Secret Base", "A song of the game.", nullptr, 1},
    {43, "Dreamscape", "A song of the game.", nullptr, 1},
    {44, "Final Approach", "A song of the game.", nullptr, 1},
    {45, "Last Battle", "A song of the game.", "Final Battle", 1},
    {46, "Farewell", "A song of the game.", nullptr, 1},
    {47, "Rain", "A song of the game.", nullptr, 1},
    {48, "Ice Palace", "A song of the game.", nullptr, 1},
    {49, "Jungle Drums", "A song of the game.", nullptr, 1},
    {50, "Ship Voyage", "A song of the game.", nullptr, 1},
    {51, "Stormy Seas", "A song of the game.", nullptr, 1},
    {52, "Meadow", "A song of the game.", nullptr, 1},
    {53, "Ruined City", "A song of the game.", nullptr, 1},
    {54, "Mystery", "A song of the game.", nullptr, 1},
    {55, "Celebration", "A song of the game.", nullptr, 1},
    {56, "Lullaby", "A song of the game.", nullptr, 1},
    {57, "Danger", "A song of the game.", nullptr, 1},
    {58, "Pursuit", "A song of the game.", nullptr, 1},
    {59, "Rest Stop", "A song of the game.", nullptr, 1},
    {60, "Inn Theme", "A song of the game.", nullptr, 1},
    {61, "Shop Theme", "A song of the game.", nullptr, 1},
    {62, "Ending", "A song of the game.", nullptr, 0},
    {63, "Staff Roll", "A song of the game.", nullptr, 1},
    {64, "Epilogue", "A song of the game.", nullptr, 1},
    {65, "Tension", "A song of the game.", nullptr, 1},
    {66, "Calm Waters", "A song of the game.", nullptr, 1},
    {67, "Tower Top", "A song of the game.", nullptr, 1},
    {68, "Deep Woods", "A song of the game.", nullptr, 1},
    {69, "Homecoming", "A song of the game.", nullptr, 1},
};
// Counts rows, not ids: the ids run from 0 to 69 with 39 left out, which makes 39 + 30 = 69 rows.
constexpr int kTrackCount = int(sizeof kZephTracks / sizeof kZephTracks[0]);
// tracklist_text() spells out the number 69 in its heading and lists the missing id and the
// one-shot songs by hand, so a change to the table needs those lines edited too.
static_assert(kTrackCount == 69);

// 2 << 20 is 2,097,152 bytes, the limit load_pack_json() hands to ReadWholeFile.
constexpr size_t kPackJsonMax = size_t(2) << 20;
// Includes the terminating null, so CmParseConfigText takes at most 1,023 characters at a time;
// the rest of a longer line is read as if it were a new line.
constexpr size_t kConfigLineMax = 1024;

// Pack list and settings (main thread).
CustomMusicPack s_packs[kCmMaxPacks];
// Stays 0 until the first scan; the getters and active_valid() rely on that to refuse every index
// before then.
int s_pack_count = 0;
// Index 0 is the Default pack and index 1 Original, in the order ZephCustomMusicRescan() builds
// them; subfolder packs start at 2.
int s_active_pack_idx = 0;
// Goes up on each rescan, selection and settings reset, so that a holder of an older
// CmPackRevision() value can tell that slots may have changed.
int s_pack_revision = 1;
// Decides the selection of the first scan, when no list exists yet; later rescans go by the name
// of the active pack.
char s_saved_pack_name[kCmNameMax] = "Default";
int s_custom_vol_pct = kCmDefaultVolume;
bool s_init_done = false;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// stat() follows symbolic links, so a link to a folder counts as a folder and can serve as a pack.
bool is_dir(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Cuts text that is too long and still terminates it; a null source gives an empty string. The two
// buffers must not overlap, as snprintf does not allow that.
void copy_text(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  snprintf(dst, size, "%s", src ? src : "");
}

// Both marker files must be there: a folder that merely has a CMakeLists.txt is not taken for the
// project. A path too long to join counts as not found.
bool is_project_root(const char* dir) {
  char a[kCmPathMax], b[kCmPathMax];
  return CmJoinPath(dir, "CMakeLists.txt", a, sizeof a) && is_file(a) &&
         CmJoinPath(dir, "vantra/bank00.cfg", b, sizeof b) && is_file(b);
}

// The parent of a path (trailing separators already gone); false without one.
bool parent_of(const char* path, char* out, size_t size) {
  // Ends up at the last separator, so "Configs/zeph_audio.cfg" gives "Configs" and a bare file
  // name gives false.
  const char* cut = nullptr;
  for (const char* p = path; *p; ++p)
    if (is_sep(*p)) cut = p;
  if (!cut) return false;
  size_t n = size_t(cut - path);
  if (n == 0) n = 1;  // "/x" -> "/"
  else if (n == 2 && path[1] == ':') n = 3;  // "C:/x" -> "C:/"
  if (n >= size) return false;
  std::memcpy(out, path, n);
  out[n] = '\0';
  // Callers compare and join the result with paths that use forward slashes.
  for (char* p = out; *p; ++p)
    if (*p == '\\') *p = '/';
  return true;
}

// Letters and digits, lower-cased, at most `max` of them.
std::string reduce(const char* text, size_t length, size_t max) {
  // Drops spaces and punctuation so that "Save Records!" and "save_records" both become
  // "saverecords". Stops at a null even if `length` goes further.
  std::string out;
  for (size_t i = 0; i < length && text[i] && out.size() < max; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c)) out.push_back(char(std::tolower(c)));
  }
  return out;
}

// The range test has to come first: ZephGetTrackInfo looks at the low 8 bits alone, so 277 would
// otherwise pass as song 21. It also keeps accepted ids inside the 128 slots of a pack. Ids
// without a row, such as 39, are refused.
bool is_song_id(long v) { return v >= 0 && v <= 127 && ZephGetTrackInfo(int(v)) != nullptr; }

// What may follow a song number. "21_anything" and "21 - Remix" name song 21, while "21st" does
// not, because 's' is not in the list.
bool ends_number(char c) { return c == '\0' || c == ' ' || c == '(' || c == '-' || c == '.' || c == '[' || c == '_'; }

// A number of `base` at text[pos..]: its id when it is one and ends right.
int number_form(const std::string& t, size_t pos, int base) {
  // For "0x15" the caller passes pos 2 and base 16: 1, then 1 * 16 + 5 = 21. Leading zeros do no
  // harm.
  long v = 0;
  size_t i = pos;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Stops growing once it reaches 1,000, so a long run of digits cannot overflow. Such a value
    // is past 127 and fails is_song_id(), but its digits are still consumed so that the character
    // after them is the one tested.
    if (v < 1000) v = v * base + d;
  }
  if (i == pos) return -1;
  if (!ends_number(i < t.size() ? t[i] : '\0')) return -1;
  return is_song_id(v) ? int(v) : -1;
}

// ---- pack.json ----

struct JsonReader {
  // The cursor, never past `end`; the methods test against `end`, so the text needs no terminating
  // null. A failed at(), eat(), word() or number() has moved past white space at most, while a
  // failed string() may leave the cursor in the middle of the text.
  const char* p;
  const char* end;

  // Besides white space this skips "//" comments up to the line's end, which standard JSON does
  // not have but the README's example uses.
  void skip_ws() {
    while (p < end) {
      char c = *p;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p;
      } else if (c == '/' && p + 1 < end && p[1] == '/') {
        while (p < end && *p != '\n') ++p;
      } else {
        break;
      }
    }
  }
  bool at(char c) {
    skip_ws();
    return p < end && *p == c;
  }
  bool eat(char c) {
    if (!at(c)) return false;
    ++p;
    return true;
  }
  // A string at the cursor, at most `max` characters kept.
  bool string(char* out, size_t max) {
    // The buffer needs max + 1 bytes, because the null goes in after up to `max` characters.
    // Characters beyond that are read and dropped, so the cursor still lands behind the closing
    // quote. A null `out` just skips the string.
    skip_ws();
    if (p >= end || *p != '"') return false;
    ++p;
    size_t n = 0;
    while (p < end && *p != '"') {
      char c = *p++;
      // After a backslash n, t and r become control characters and other characters stand for
      // themselves, which covers the escaped quote and backslash that CmFormatConfigText writes.
      if (c == '\\') {
        if (p >= end) return false;
        c = *p++;
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
        else if (c == 'r') c = '\r';
      }
      if (out && n < max) out[n++] = c;
    }
    // Terminated before the check for the closing quote, so the buffer holds a proper string even
    // when the text ends too soon.
    if (out) out[n] = '\0';
    if (p >= end) return false;
    ++p;
    return true;
  }
  // A number: its value, and whether it had a fraction or an exponent.
  bool number(double* value, bool* real) {
    skip_ws();
    const char* s = p;
    const char* q = p;
    // The number's extent is found by hand and then copied, since strtod needs a terminated string
    // and the text may have none. The cursor moves on success alone.
    if (q < end && (*q == '-' || *q == '+')) ++q;
    bool digits = false, frac = false;
    while (q < end && std::isdigit(static_cast<unsigned char>(*q))) ++q, digits = true;
    if (q < end && *q == '.') {
      frac = true;
      ++q;
      while (q < end && std::isdigit(static_cast<unsigned char>(*q))) ++q, digits = true;
    }
    if (!digits) return false;
    if (q < end && (*q == 'e' || *q == 'E')) {
      const char* e = q + 1;
      if (e < end && (*e == '-' || *e == '+')) ++e;
      // An 'e' without digits behind it is not part of the number: "4e" reads as 4 and leaves the
      // 'e' for the caller to reject.
      if (e < end && std::isdigit(static_cast<unsigned char>(*e))) {
        frac = true;
        q = e;
        while (q < end && std::isdigit(static_cast<unsigned char>(*q))) ++q;
      }
    }
    size_t n = size_t(q - s);
    // Leaves room for the null in the 64-byte buffer; a longer number is refused, not cut, as
    // cutting would change its value.
    if (n > 63) return false;
    char buf[64];
    std::memcpy(buf, s, n);
    buf[n] = '\0';
    *value = std::strtod(buf, nullptr);
    *real = frac;
    p = q;
    return true;
  }
  bool word(const char* w) {
    skip_ws();
    size_t n = std::strlen(w);
    // Does not look at the character behind the word; the caller's test for ',' or '}' catches any
    // leftover.
    if (size_t(end - p) < n || std::memcmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
  // Skips one value of any kind (nested without recursion).
  bool skip_value() {
    skip_ws();
    if (p >= end) return false;
    char c = *p;
    if (c == '"') return string(nullptr, 0);
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
      double v;
      bool r;
      return number(&v, &r);
    }
    if (word("true") || word("false") || word("null")) return true;
    if (c != '{' && c != '[') return false;
    // Counts open brackets in place of recursing, so deeply nested input cannot exhaust the stack.
    // Strings are read whole, which keeps brackets inside them out of the count; other characters
    // are passed over one at a time. The two kinds of bracket are counted alike and not matched
    // against each other.
    size_t depth = 0;
    while (p < end) {
      skip_ws();
      if (p >= end) return false;
      c = *p;
      if (c == '"') {
        if (!string(nullptr, 0)) return false;
        continue;
      }
      ++p;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        if (--depth == 0) return true;
      }
    }
    return false;
  }
};

// One song's object; `block` holds what was read even when it stops early.
bool read_song_object(JsonReader& r, CustomMusicLoopGain* block) {
  // Reads key and value pairs until the closing brace. Unknown keys are skipped, and when a key
  // comes twice the later value wins. A comma must be followed by another key: after a trailing
  // one string() fails, and the result is false with the block as filled so far.
  if (!r.eat('{')) return false;
  if (r.eat('}')) return true;
  for (;;) {
    char key[64];
    if (!r.string(key, 63) || !r.eat(':')) return false;
    r.skip_ws();
    double v;
    bool real;
    // Marks the start of the value, so that one of an unexpected type can be skipped whole from
    // its first character.
    const char* save = r.p;
    // The plain, _sec and _samples spellings write the same fields, so the last one in the object
    // decides. With unit 0, 4.5 is stored as seconds and 1000000 as frames; 4.0 and 1e6 count as
    // seconds too, since a point or an exponent makes number() report a real. A value that is no
    // number is skipped and leaves the fields alone.
    auto number_into = [&](uint8_t* given, uint8_t* secs, double* value, int unit) {
      // unit: 0 plain (seconds when real), 1 seconds, 2 frames
      if (!r.number(&v, &real)) {
        r.p = save;
        return r.skip_value();
      }
      *given = 1;
      *value = v;
      *secs = unit == 1 || (unit == 0 && real) ? 1 : 0;
      return true;
    };
    bool ok;
    if (!strcasecmp(key, "loop")) {
      if (r.word("true")) {
        block->loop_given = 1, block->loop_on = 1, ok = true;
      } else if (r.word("false")) {
        block->loop_given = 1, block->loop_on = 0, ok = true;
      } else {
        // Anything but true or false, such as 1 or "yes", leaves loop_given at 0, as if the key
        // were absent.
        ok = r.skip_value();
      }
    } else if (!strcasecmp(key, "loop_start")) {
      ok = number_into(&block->start_given, &block->start_in_seconds, &block->start, 0);
    } else if (!strcasecmp(key, "loop_start_sec")) {
      ok = number_into(&block->start_given, &block->start_in_seconds, &block->start, 1);
    } else if (!strcasecmp(key, "loop_start_samples")) {
      ok = number_into(&block->start_given, &block->start_in_seconds, &block->start, 2);
    } else if (!strcasecmp(key, "loop_end")) {
      ok = number_into(&block->end_given, &block->end_in_seconds, &block->end, 0);
    } else if (!strcasecmp(key, "loop_end_sec")) {
      ok = number_into(&block->end_given, &block->end_in_seconds, &block->end, 1);
    } else if (!strcasecmp(key, "loop_end_samples")) {
      ok = number_into(&block->end_given, &block->end_in_seconds, &block->end, 2);
    } else if (!strcasecmp(key, "gain_db")) {
      if (r.number(&v, &real)) {
        block->gain_given = 1;
        // Keeps the gain within -48 to +18 dB; an entry of 40 is stored as 18.
        block->gain_db = float(std::isnan(v) ? 0.0 : std::clamp(v, -48.0, 18.0));
        ok = true;
      } else {
        r.p = save;
        ok = r.skip_value();
      }
    } else {
      ok = r.skip_value();
    }
    if (!ok) return false;
    if (r.eat(',')) continue;
    return r.eat('}');
  }
}

// ---- guide files ----

const char kReadmeText[] =
    "Ardenfall (Brightwick) - custom soundtracks\n"
    "===========================================\n"
    "\n"
    "This folder replaces the game's own songs with audio files of your own.\n"
    "The game looks for it next to the program (or at the top of a source\n"
    "checkout) and rescans it when you choose \"Rescan Packs\" in the menu.\n"
    "\n"
    "Quick start\n"
    "-----------\n"
    "Name a file after the song it replaces: start the name with the song's\n"
    "number from TRACKLIST.txt. All of these replace song 21:\n"
    "  21.flac   21 - My Remix.ogg   21_anything.wav   0x15.mp3   $15.ogg\n"
    "A name may also be the song's title (letters and digits count, case does\n"
    "not), or end in \"-21\" (and, for .pcm files, \"_21\").\n"
    "\n"
    "Formats\n"
    "-------\n"
    ".flac, .ogg (Vorbis), .wav, .pcm (MSU-1) and .mp3. When one song has\n"
    "several files, FLAC wins over OGG, OGG over WAV, WAV over PCM, PCM over\n"
    "MP3. Any sample rate from 4 to 384 kHz and 1 to 8 channels play.\n"
    "\n"
    "Volume\n"
    "------\n"
    "The menu's Custom Music Volume (0 to 150%) sets how loud the files play\n"
    "next to the game's sound effects.\n"
    "\n"
    "Packs\n"
    "-----\n"
    "Files directly in this folder form the \"Default\" pack. Every subfolder is\n"
    "a pack of its own; choose the pack in the menu's audio settings.\n"
    "\"Original (SPC)\" plays the game's own music.\n"
    "\n"
    "Loop points\n"
    "-----------\n"
    "Songs loop from the start unless TRACKLIST.txt marks them One-Shot. A\n"
    "FLAC or OGG file may carry the tags LOOPSTART, LOOPLENGTH or LOOPEND\n"
    "(in sample frames); an MSU-1 .pcm file its header's loop point. A file\n"
    "pack.json in the pack's folder can set them too:\n"
    "\n"
    "  {\n"
    "    // song 21: loop from 4.5 seconds to frame 1,000,000, 3 dB quieter\n"
    "    \"21\": { \"loop\": true, \"loop_start\": 4.5, \"loop_end\": 1000000,\n"
    "            \"gain_db\": -3 },\n"
    "    \"3\":  { \"loop\": false }\n"
    "  }\n"
    "\n"
    "A number with a decimal point is seconds, a whole number sample frames\n"
    "(\"loop_start_sec\" and \"loop_start_samples\" say it outright).\n"
    "\n"
    "Problems\n"
    "--------\n"
    "A file that cannot be read is skipped with a warning on the console, and\n"
    "the game's own music plays for that song.\n";

// Builds the guide from the song table, so titles, numbers and loop marks follow it. Song 21 gives
// the row "21  | 0x15 | Loop", its title and the example "21 - Save Records.flac".
std::string tracklist_text() {
  std::string s =
      "Ardenfall (Brightwick) - the 69 songs of the game\n"
      "\n"
      "Name a file after a song's number to replace it: 21.flac, 21 - Remix.ogg,\n"
      "0x15.wav or $15.mp3 all replace song 21. Extensions: .flac .ogg .wav .pcm .mp3\n"
      "Titles here are placeholders of this port.\n"
      "\n"
      "Dec | Hex  | Loop     | Track Title                  | Example Filename\n"
      "----+------+----------+------------------------------+------------------------------\n";
  char line[512], safe[96];
  for (const MusicTrackInfo& t : kZephTracks) {
    ZephSanitizeFilename(t.title, safe, sizeof safe);
    snprintf(line, sizeof line, "%02u  | 0x%02X | %-8s | %-28s | %02u - %s.flac\n", unsigned(t.id), unsigned(t.id),
             t.loops ? "Loop" : "One-Shot", t.title, unsigned(t.id), safe);
    s += line;
  }
  s +=
      "\n"
      "Notes\n"
      "- There is no song 39.\n"
      "- The title screen's demo plays song 02; the file-select screen plays song 21.\n"
      "- One-Shot songs play once and then stay silent: 03, 17, 38 and 62.\n";
  return s;
}

// ---- scanning ----

void scan_audio_dir(CustomMusicPack* pack, const char* dir) {
  // A pack without a secondary folder passes an empty string here, and a folder that cannot be
  // opened simply adds nothing.
  if (!dir || !*dir) return;
  DIR* d = opendir(dir);
  if (!d) return;
  // The format number is also the rank: where two files name one song, the higher number wins.
  static const struct {
    const char* ext;
    CustomMusicFormat format;
  } kExt[] = {{".flac", 5}, {".ogg", 4}, {".wav", 3}, {".pcm", 2}, {".mp3", 1}};
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.') continue;
    char path[kCmPathMax];
    // Folders are left out even when named like a song file, so "21.flac/" is no track; a path too
    // long to store is passed over as well.
    if (!CmJoinPath(dir, name, path, sizeof path) || is_dir(path)) continue;
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name) continue;
    CustomMusicFormat format = 0;
    for (const auto& x : kExt)
      if (!strcasecmp(dot, x.ext)) format = x.format;
    if (!format) continue;
    // The name goes in without its extension, cut at the last dot: "21 - v1.2.ogg" is matched as
    // "21 - v1.2".
    int id = CmMatchTrackKey(name, size_t(dot - name), format);
    if (id < 0) continue;
    CustomMusicTrack& slot = pack->tracks[id];
    // track_count counts songs, not files. With 21.mp3 and 21.flac in either order the count rises
    // once and the slot ends up with format 5. On equal formats the first file found stays, so the
    // primary folder, scanned first, wins a tie, yet a FLAC in the secondary folder replaces an
    // MP3 from the primary.
    if (slot.format == 0) {
      pack->track_count++;
    } else if (format <= slot.format) {
      continue;
    }
    // loop_gain is left as it is: load_pack_json() has filled it before the files are scanned.
    slot.format = format;
    copy_text(slot.path, sizeof slot.path, path);
    slot.failed = 0;
  }
  closedir(d);
}

void load_pack_json(CustomMusicPack* pack, const char* dir) {
  if (!dir || !*dir) return;
  char path[kCmPathMax];
  if (!CmJoinPath(dir, "pack.json", path, sizeof path) || !is_file(path)) return;
  size_t n = 0;
  uint8_t* text = ReadWholeFile(path, &n, kPackJsonMax);
  if (text && n >= 1) CmParsePackJson(reinterpret_cast<const char*>(text), n, pack, path);
  // The buffer belongs to this function and is released on each path from here; free() accepts
  // null, so a failed read needs no case of its own.
  std::free(text);
}

void scan_pack(CustomMusicPack* pack) {
  // Original has no folder, and init_pack() has already zeroed its slots and count.
  if (!pack->primary_dir[0]) return;
  // Must come before pack.json is read, or it would wipe the loop points. It also clears the
  // `failed` marks, which gives files that would not decode another try after a rescan.
  std::memset(pack->tracks, 0, sizeof pack->tracks);
  pack->track_count = 0;
  load_pack_json(pack, pack->primary_dir);
  // Read second, so for a song that both files mention the secondary folder's entry replaces the
  // primary's.
  load_pack_json(pack, pack->secondary_dir);
  scan_audio_dir(pack, pack->primary_dir);
  scan_audio_dir(pack, pack->secondary_dir);
}

void init_pack(CustomMusicPack* pack, const char* name, const char* display, const char* primary,
               const char* secondary) {
  // The records are reused from scan to scan, so everything from the previous pack has to go
  // first.
  std::memset(pack, 0, sizeof *pack);
  copy_text(pack->name, sizeof pack->name, name);
  copy_text(pack->display_name, sizeof pack->display_name, display);
  copy_text(pack->primary_dir, sizeof pack->primary_dir, primary);
  copy_text(pack->secondary_dir, sizeof pack->secondary_dir, secondary);
}

struct Subfolder {
  // `second` is the folder of the same name under the other soundtracks folder, or empty.
  std::string name, path, second;
};

void collect_subfolders(const char* dir, std::vector<Subfolder>* out) {
  if (!dir || !*dir) return;
  DIR* d = opendir(dir);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char path[kCmPathMax];
    if (!CmJoinPath(dir, e->d_name, path, sizeof path) || !is_dir(path)) continue;
    // Names are compared without regard to case, so "Remix" in one soundtracks folder and "remix"
    // in the other form one pack with two folders. The spelling found first becomes the pack's
    // name.
    auto same = std::find_if(out->begin(), out->end(),
                             [&](const Subfolder& s) { return !strcasecmp(s.name.c_str(), e->d_name); });
    if (same != out->end()) {
      if (same->second.empty() && same->path != path) same->second = path;
    } else if (out->size() < size_t(kCmMaxSubfolderPacks)) {
      out->push_back({e->d_name, path, ""});
    }
  }
  closedir(d);
}

bool name_less(const Subfolder& a, const Subfolder& b) {
  // Compares without case, and a name that is the start of another comes first: "Rock" before
  // "rock 2". readdir() promises no order, so without this sort the menu's order could vary.
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a.name[i])));
    unsigned char y = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b.name[i])));
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

bool active_valid() { return s_active_pack_idx >= 0 && s_active_pack_idx < s_pack_count; }

void save_config() {
  char path[kCmPathMax];
  CmConfigPath(path, sizeof path);
  char dir[kCmPathMax];
  // Creates the last folder of the path alone, not its parents. The result is not checked, as the
  // folder usually exists already.
  if (parent_of(path, dir, sizeof dir)) mkdir(dir, 0755);
  // Escaping at most doubles a name of up to 255 characters, giving 510, and the fixed text with
  // the volume fits in the remaining 130.
  char text[2 * kCmNameMax + 128];
  // On a first start load_config() gets here before any scan, when no pack is valid, and so
  // "Default" is written.
  const char* name = active_valid() ? s_packs[s_active_pack_idx].name : "Default";
  size_t n = CmFormatConfigText(name, s_custom_vol_pct, text, sizeof text);
  // A length of 0 means the text did not fit; the existing file is then left alone.
  if (n) WriteFileAtomic(path, text, n);
}

void load_config() {
  char path[kCmPathMax];
  CmConfigPath(path, sizeof path);
  size_t n = 0;
  uint8_t* text = ReadWholeFile(path, &n, kMaxSettingsFileBytes);
  // With no file to read, the current settings are written out, which on a first start are
  // "Default" and 70.
  if (!text) {
    save_config();
    return;
  }
  CmParseConfigText(reinterpret_cast<const char*>(text), n, &s_custom_vol_pct, s_saved_pack_name,
                    sizeof s_saved_pack_name);
  std::free(text);
}

void select_pack(int index) {
  // Set before save_config(), which takes the name from the active pack. Callers must pass an
  // index inside the list, because s_packs is read without a check.
  s_active_pack_idx = index;
  copy_text(s_saved_pack_name, sizeof s_saved_pack_name, s_packs[index].name);
  ++s_pack_revision;
  CmForgetDecoderFailure();
  save_config();
}

}  // namespace

// ---- song table ----

const MusicTrackInfo* ZephGetTrackInfo(int song_id) {
  const uint8_t id = uint8_t(song_id);
  for (const MusicTrackInfo& t : kZephTracks)
    if (t.id == id) return &t;
  return nullptr;
}

const char* ZephGetTrackTitle(int song_id) {
  const MusicTrackInfo* t = ZephGetTrackInfo(song_id);
  return t ? t->title : "Unknown Track";
}

int ZephGetTrackCount() { return kTrackCount; }

const MusicTrackInfo* ZephGetTrackByIndex(int index) {
  // Takes a row, not a song id: from the gap on they differ, so index 39 is song 40 and index 68
  // is song 69.
  return index >= 0 && index < kTrackCount ? &kZephTracks[index] : nullptr;
}

void ZephSanitizeFilename(const char* text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  size_t n = 0;
  // Characters that Windows forbids in file names are dropped, not replaced, and trailing spaces
  // and dots go afterwards: "A/B: C." becomes "AB C". The result can be empty, so callers that
  // need a name must check.
  for (const char* p = text; p && *p && n + 1 < size; ++p)
    if (!std::strchr("\"*/:<>?\\|", *p)) buffer[n++] = *p;
  while (n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == '.')) --n;
  buffer[n] = '\0';
}

const char* ZephCustomMusicFormatTag(CustomMusicFormat format) {
  switch (format) {
    case 1: return "MP3";
    case 2: return "PCM";
    case 3: return "WAV";
    case 4: return "OGG";
    case 5: return "FLAC";
    default: return "SPC";
  }
}

// ---- names, paths, files ----

int CmMatchTrackKey(const char* text, size_t length, int mode) {
  if (!text) return -1;
  // Works on a copy of at most 255 characters that ends at the first null, so the text need not be
  // terminated.
  std::string t(text, strnlen(text, std::min<size_t>(length, 255)));
  // The forms are tried from the most exact to the loosest, and one that fails falls through to
  // the next. "0x15" and "$15" are hexadecimal and give 21, plain "15" gives 15.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && std::isxdigit(static_cast<unsigned char>(t[2]))) {
    int id = number_form(t, 2, 16);
    if (id >= 0) return id;
  }
  if (t.size() >= 2 && t[0] == '$' && std::isxdigit(static_cast<unsigned char>(t[1]))) {
    int id = number_form(t, 1, 16);
    if (id >= 0) return id;
  }
  if (!t.empty() && std::isdigit(static_cast<unsigned char>(t[0]))) {
    int id = number_form(t, 0, 10);
    if (id >= 0) return id;
  }
  std::string r = reduce(t.data(), t.size(), 255);
  if (!r.empty()) {
    // The whole reduced name must equal a title or alias, not just contain it. "main title" finds
    // song 1 by its alias; "main title remix" finds nothing here.
    for (const MusicTrackInfo& row : kZephTracks) {
      if (r == reduce(row.title, std::strlen(row.title), 127)) return row.id;
      if (row.alias && r == reduce(row.alias, std::strlen(row.alias), 127)) return row.id;
    }
    if (r == "fileselect" || r == "fileselectmenu") return 21;
  }
  size_t cut = t.rfind('-');
  // The underscore counts for .pcm files alone, and then just when the name has no '-' at all:
  // "game_21" gives 21, but "my-mix_21" is cut at the '-' and its tail "mix_21" is not a number.
  if (cut == std::string::npos && mode == 2) cut = t.rfind('_');
  if (cut == std::string::npos) return -1;
  std::string tail = t.substr(cut + 1);
  if (tail.empty()) return -1;
  long v = 0;
  for (char c : tail) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    // Same cap as in number_form(): long tails cannot overflow and are refused by is_song_id().
    if (v < 1000) v = v * 10 + (c - '0');
  }
  return is_song_id(v) ? int(v) : -1;
}

bool CmParsePackJson(const char* text, size_t length, CustomMusicPack* pack, const char* path) {
  if (!text || !pack) return false;
  JsonReader r{text, text + length};
  if (!r.eat('{')) {
    std::fprintf(stderr, "[CustomMusic] Warning: %s does not start with '{'\n", path ? path : "pack.json");
    return false;
  }
  if (r.eat('}')) return true;
  for (;;) {
    char key[128];
    if (!r.string(key, 127) || !r.eat(':')) return true;
    if (r.at('{')) {
      CustomMusicLoopGain block{};
      bool ok = read_song_object(r, &block);
      // Looked up after the object has been read, so the cursor passes the value whether or not
      // the key names a song.
      int id = CmMatchTrackKey(key, std::strlen(key), 0);
      // Replaces the whole block, not single fields: if "21" sets a gain and a later "0x15" sets a
      // loop start, song 21 keeps just the loop start. Stored before `ok` is tested so that a
      // broken entry's readable part counts.
      if (id >= 0) pack->tracks[id].loop_gain = block;
      if (!ok) return true;
    } else if (!r.skip_value()) {
      return true;
    }
    if (r.eat(',')) continue;
    return true;
  }
}

void CmParseConfigText(const char* text, size_t length, int* volume_pct, char* pack_name, size_t pack_size) {
  if (!text) return;
  size_t pos = 0;
  char line[kConfigLineMax];
  while (pos < length) {
    size_t n = 0;
    while (pos < length && text[pos] != '\n' && n + 1 < sizeof line) line[n++] = text[pos++];
    line[n] = '\0';
    if (pos < length && text[pos] == '\n') ++pos;
    int v;
    // Works line by line and not as full JSON: each setting needs its own line, with the volume's
    // key first on it, as CmFormatConfigText lays them out.
    if (std::sscanf(line, " \"custom_music_volume\": %d", &v) == 1) {
      if (volume_pct) *volume_pct = std::clamp(v, 0, 150);
      continue;
    }
    const char* key = std::strstr(line, "\"soundtrack_pack\"");
    if (!key) continue;
    // 17 is the length of the key with its two quotes, so the search for the colon starts behind
    // it.
    const char* colon = std::strchr(key + 17, ':');
    if (!colon) continue;
    const char* quote = std::strchr(colon, '"');
    if (!quote) continue;
    // The same string reader as for pack.json undoes the escapes. A name without its closing quote
    // is ignored and the previous one stays.
    JsonReader r{quote, line + n};
    char name[kCmNameMax];
    if (!r.string(name, kCmNameMax - 1)) continue;
    if (name[0] && pack_name) copy_text(pack_name, pack_size, name);
  }
}

size_t CmFormatConfigText(const char* pack_name, int volume_pct, char* out, size_t size) {
  // Quotes and backslashes are escaped for JsonReader::string(), and line breaks because
  // CmParseConfigText reads by lines: a raw one would split the name in two.
  std::string name;
  for (const char* p = pack_name ? pack_name : ""; *p; ++p) {
    switch (*p) {
      case '"': name += "\\\""; break;
      case '\\': name += "\\\\"; break;
      case '\n': name += "\\n"; break;
      case '\r': name += "\\r"; break;
      case '\t': name += "\\t"; break;
      default: name += *p;
    }
  }
  int n = snprintf(out, size, "{\n  \"soundtrack_pack\": \"%s\",\n  \"custom_music_volume\": %d\n}\n", name.c_str(),
                   volume_pct);
  // Text that was cut counts as a failure and returns 0, so a caller never stores half a file.
  return n > 0 && size_t(n) < size ? size_t(n) : 0;
}

bool CmJoinPath(const char* left, const char* right, char* out, size_t size) {
  if (!out || size == 0) return false;
  // Cleared first, so a failed join leaves an empty string. For the same reason `out` must not be
  // the buffer of `left` or `right`, which are read after this.
  out[0] = '\0';
  std::string l = left ? left : "", r = right ? right : "";
  std::replace(l.begin(), l.end(), '\\', '/');
  std::replace(r.begin(), r.end(), '\\', '/');
  // A root keeps its slash, as "C:" without it means something else. So "a//" and "/b" give "a/b",
  // and "/" and "x" give "/x".
  auto is_root = [](const std::string& s) { return s == "/" || (s.size() == 3 && s[1] == ':' && s[2] == '/'); };
  while (l.size() > 1 && l.back() == '/' && !is_root(l)) l.pop_back();
  // Leading slashes of the right part are dropped, which keeps the result below `left` even when
  // `right` looks absolute.
  size_t lead = r.find_first_not_of('/');
  r = lead == std::string::npos ? "" : r.substr(lead);
  std::string s = l;
  if (!r.empty()) {
    if (!s.empty() && s.back() != '/') s += '/';
    s += r;
  }
  if (s.size() > 1023 || s.size() >= size) return false;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

void CmResolveLayout(CmLayout* layout) {
  std::memset(layout, 0, sizeof *layout);
  // The fallback for all cases below: the folder in the working directory, whether it exists or
  // not.
  copy_text(layout->primary, sizeof layout->primary, "soundtracks");
  if (is_project_root(".")) {
    copy_text(layout->project_root, sizeof layout->project_root, ".");
    return;
  }
  // When the project is one or two levels up, as when running from a build folder, its soundtracks
  // folder is the primary and the one in the working directory is added as secondary.
  const bool cwd_tracks = is_dir("soundtracks");
  for (const char* up : {"..", "../.."}) {
    if (!is_project_root(up)) continue;
    copy_text(layout->project_root, sizeof layout->project_root, up);
    CmJoinPath(up, "soundtracks", layout->primary, sizeof layout->primary);
    if (cwd_tracks) copy_text(layout->secondary, sizeof layout->secondary, "soundtracks");
    return;
  }
  char e[kCmPathMax];
  if (!zovororovu_exe_dir_path("", e, sizeof e)) return;
  // Trailing separators must go before parent_of(), which would otherwise cut just the separator
  // and return the same folder. "C:/" keeps its own.
  size_t n = std::strlen(e);
  while (n > 1 && is_sep(e[n - 1]) && !(n == 3 && e[1] == ':')) e[--n] = '\0';
  char e_tracks[kCmPathMax];
  const bool have_e_tracks = CmJoinPath(e, "soundtracks", e_tracks, sizeof e_tracks) && is_dir(e_tracks);
  char p[kCmPathMax], pp[kCmPathMax];
  // Looks up to two levels above the program. For a program in /src/game/build/bin, p is
  // /src/game/build and pp is /src/game; if the latter is the project, the primary becomes
  // /src/game/soundtracks.
  if (!is_project_root(e) && parent_of(e, p, sizeof p)) {
    const char* root = nullptr;
    if (is_project_root(p)) root = p;
    else if (parent_of(p, pp, sizeof pp) && is_project_root(pp)) root = pp;
    if (root) {
      copy_text(layout->project_root, sizeof layout->project_root, root);
      CmJoinPath(root, "soundtracks", layout->primary, sizeof layout->primary);
      if (have_e_tracks) copy_text(layout->secondary, sizeof layout->secondary, e_tracks);
    } else if (!cwd_tracks && have_e_tracks) {
      copy_text(layout->primary, sizeof layout->primary, e_tracks);
    }
    return;
  }
  if (!cwd_tracks && have_e_tracks) copy_text(layout->primary, sizeof layout->primary, e_tracks);
}

void CmConfigPath(char* out, size_t size) {
  // Beside a configuration file named on the command line.
  char folder[kCmPathMax];
  ZephHostSettingsFolder(folder, sizeof folder);
  // A folder other than the default "Configs" decides the place by itself, and the project search
  // is skipped.
  if (std::strcmp(folder, "Configs") != 0) {
    if (!CmJoinPath(folder, "zeph_audio.cfg", out, size)) copy_text(out, size, "zeph_audio.cfg");
    return;
  }
  CmLayout layout;
  CmResolveLayout(&layout);
  // A settings file already in the working directory's Configs wins. Otherwise a project found
  // elsewhere is used: started one level below it, the path is "../Configs/zeph_audio.cfg". It is
  // worked out anew on each call, so it depends on the working directory of that moment.
  if (layout.project_root[0] && std::strcmp(layout.project_root, ".") != 0 && !is_file("Configs/zeph_audio.cfg")) {
    char configs[kCmPathMax];
    if (CmJoinPath(layout.project_root, "Configs", configs, sizeof configs) &&
        CmJoinPath(configs, "zeph_audio.cfg", out, size))
      return;
  }
  copy_text(out, size, "Configs/zeph_audio.cfg");
}

void CmUpgradeLegacySpcFilenames() {
  int n = 0;
  for (const MusicTrackInfo& t : kZephTracks) {
    // The old names number the rows from 1, so this must count before any `continue`. Song 21 is
    // row 22: "Track 22 (ID $15).spc" becomes "21 - Save Records.spc". After the gap at 39 the row
    // equals the id, as in "Track 40 (ID $28).spc".
    ++n;
    char old_name[128], new_name[160], safe[96];
    snprintf(old_name, sizeof old_name, "Extract/SPC/Track %02d (ID $%02X).spc", n, unsigned(t.id));
    if (!is_file(old_name)) continue;
    ZephSanitizeFilename(t.title, safe, sizeof safe);
    snprintf(new_name, sizeof new_name, "Extract/SPC/%02u - %s.spc", unsigned(t.id), safe[0] ? safe : "Track");
    // A file of the new name is newer than the legacy one: keep it.
    struct stat st;
    // lstat() also sees a symbolic link whose target is gone; rename() would silently replace it.
    if (lstat(new_name, &st) == 0) continue;
    std::rename(old_name, new_name);
  }
}

void CmWriteGuideFilesToDir(const char* dir) {
  if (!dir || !*dir) return;
  // Creates the soundtracks folder on a first start, so that players find it with its
  // instructions; if it exists the call just fails.
  mkdir(dir, 0755);
  char path[kCmPathMax];
  std::string list = tracklist_text();
  if (CmJoinPath(dir, "TRACKLIST.txt", path, sizeof path)) WriteFileAtomic(path, list.data(), list.size());
  // The size without the terminating null, which does not belong in a text file.
  if (CmJoinPath(dir, "README.txt", path, sizeof path)) WriteFileAtomic(path, kReadmeText, sizeof kReadmeText - 1);
}

CustomMusicTrack* CmActiveSlot(int song_id) {
  // Index 1 is Original, which by definition replaces no song. A slot is returned even when no
  // file fills it, so callers must look at `format`. It points into s_packs, and a rescan
  // overwrites what it points to.
  if (song_id < 0 || song_id >= kCmSongSlots || !active_valid() || s_active_pack_idx == 1) return nullptr;
  return &s_packs[s_active_pack_idx].tracks[song_id];
}

int CmPackRevision() { return s_pack_revision; }

bool CmInitialized() { return s_init_done; }

// ---- the pack list ----

int ZephCustomMusicRescan() {
  CmLayout layout;
  CmResolveLayout(&layout);
  // One folder reached by the same path twice would be scanned twice, so it is then treated as
  // having no secondary.
  const bool second = layout.secondary[0] && std::strcmp(layout.secondary, layout.primary) != 0;
  if (layout.primary[0]) CmWriteGuideFilesToDir(layout.primary);
  if (second && is_dir(layout.secondary)) CmWriteGuideFilesToDir(layout.secondary);

  // Copied out before the records are rebuilt, because init_pack() overwrites the name of the
  // active pack.
  char reselect[kCmNameMax];
  copy_text(reselect, sizeof reselect, s_pack_count > 0 && active_valid() ? s_packs[s_active_pack_idx].name
                                                                          : s_saved_pack_name);

  s_pack_count = 0;
  // The order of these two is fixed: CmActiveSlot() and the search below depend on Default at 0
  // and Original at 1.
  init_pack(&s_packs[0], "Default", "Default (soundtracks/)", layout.primary, second ? layout.secondary : "");
  scan_pack(&s_packs[0]);
  init_pack(&s_packs[1], "Original", "Original (SPC)", "", "");
  s_pack_count = 2;

  std::vector<Subfolder> subs;
  if (layout.primary[0]) collect_subfolders(layout.primary, &subs);
  if (second || !layout.primary[0]) collect_subfolders(layout.secondary, &subs);
  std::sort(subs.begin(), subs.end(), name_less);
  for (const Subfolder& s : subs) {
    if (s_pack_count >= kCmMaxPacks) break;
    CustomMusicPack* pack = &s_packs[s_pack_count++];
    init_pack(pack, s.name.c_str(), s.name.c_str(), s.path.c_str(), s.second.c_str());
    scan_pack(pack);
  }

  // If the wanted pack is gone, Default stays selected.
  s_active_pack_idx = 0;
  for (int i = 0; i < s_pack_count; ++i) {
    if (!strcasecmp(s_packs[i].name, reselect)) {
      s_active_pack_idx = i;
      break;
    }
  }
  // When Default is selected but has no tracks, the first subfolder pack with tracks takes its
  // place. This changes neither s_saved_pack_name nor the settings file; the next save_config()
  // writes the pack then active.
  if (s_active_pack_idx == 0 && s_packs[0].track_count == 0) {
    for (int i = 2; i < s_pack_count; ++i) {
      if (s_packs[i].track_count > 0) {
        s_active_pack_idx = i;
        break;
      }
    }
  }
  // Raised even when the same files were found, since the slots have been rebuilt and their
  // failure marks cleared.
  ++s_pack_revision;
  CmForgetDecoderFailure();
  const CustomMusicPack& active = s_packs[s_active_pack_idx];
  std::fprintf(stderr, "[CustomMusic] Scanned '%s': %d pack(s) available, active='%s' (%d custom tracks)\n",
               layout.primary, s_pack_count, active.display_name, active.track_count);
  return active.track_count;
}

void ZephCustomMusicInit() {
  if (!s_init_done) {
    s_init_done = true;
    // The order matters here: load_config() supplies the pack name that the first scan selects.
    CmUpgradeLegacySpcFilenames();
    load_config();
    ZephCustomMusicRescan();
    CmClearDecoderRequest();
    // With neither SDL audio nor video running, the first call loads the catalogue but starts no
    // decoder thread. A later call skips this block and goes straight to starting it.
    if (!SDL_WasInit(SDL_INIT_AUDIO | SDL_INIT_VIDEO)) return;
  }
  CmEnsureDecoderThread();
}

int ZephCustomMusicGetPackCount() { return s_pack_count; }
int ZephCustomMusicGetActivePackIndex() { return s_active_pack_idx; }

const char* ZephCustomMusicGetPackDisplayName(int index) {
  return index >= 0 && index < s_pack_count ? s_packs[index].display_name : "Original (SPC)";
}

const char* ZephCustomMusicGetActivePackDisplayName() { return ZephCustomMusicGetPackDisplayName(s_active_pack_idx); }

int ZephCustomMusicGetPackTrackCount(int index) {
  return index >= 0 && index < s_pack_count ? s_packs[index].track_count : 0;
}

void ZephCustomMusicSetPackIndex(int index) {
  if (s_pack_count <= 0) return;
  index = std::clamp(index, 0, s_pack_count - 1);
  // Choosing the active pack again neither raises the revision nor writes the settings file.
  if (index == s_active_pack_idx) return;
  select_pack(index);
}

void ZephCustomMusicCyclePack(int direction) {
  if (s_pack_count < 2) return;
  int active = active_valid() ? s_active_pack_idx : 0;
  // Adding the count before subtracting keeps the remainder from going negative: with 3 packs,
  // stepping back from 0 gives (3 + 0 - 1) % 3 = 2. A direction of 0 steps forward.
  int next = direction >= 0 ? (active + 1) % s_pack_count : (s_pack_count + active - 1) % s_pack_count;
  next = std::clamp(next, 0, s_pack_count - 1);
  if (next == s_active_pack_idx) return;
  select_pack(next);
}

int ZephCustomMusicGetVolumePercent() { return s_custom_vol_pct; }

void ZephCustomMusicSetVolumePercent(int percent) {
  percent = std::clamp(percent, 0, 150);
  // Each real change writes the settings file, so repeated calls with the same value must stop
  // here.
  if (percent == s_custom_vol_pct) return;
  s_custom_vol_pct = percent;
  save_config();
}

void ZephCustomMusicResetSettings() {
  s_custom_vol_pct = kCmDefaultVolume;
  if (s_pack_count > 0) {
    // Goes to Default even when it has no tracks, unlike a rescan, which would move on to a pack
    // that has some.
    s_active_pack_idx = 0;
    copy_text(s_saved_pack_name, sizeof s_saved_pack_name, s_packs[0].name);
  }
  ++s_pack_revision;
  save_config();
}

CustomMusicFormat ZephCustomMusicGetTrackFormat(int song_id) {
  if (song_id & 0x80) return 0;
  const CustomMusicTrack* slot = CmActiveSlot(song_id);
  // A file that failed to decode is reported as the game's own music until a rescan clears its
  // mark.
  if (!slot || slot->failed) return 0;
  return slot->format;
}

void ZephCustomMusicResetForTest() {
  CmPlayerResetForTest();
  // The records keep their old contents; a count of 0 is enough to hide them, and the next scan
  // clears each one before use.
  s_pack_count = 0;
  s_active_pack_idx = 0;
  s_pack_revision = 1;
  copy_text(s_saved_pack_name, sizeof s_saved_pack_name, "Default");
  s_custom_vol_pct = kCmDefaultVolume;
  s_init_done = false;
}
