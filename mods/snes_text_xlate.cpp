// The text-translation patcher: reads a translation table, encodes its texts
// into the game's byte code, and keeps the game's text in the chosen
// language in the cartridge ROM image, work RAM and VRAM.
#include "mods/snes_text_xlate.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/regular_file.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "mods/snes_text_xlate_internal.h"
#include "video/ppu.h"
#include "video/ppu_links.h"

namespace SnesTextXlate {

State& state() {
  static State s;
  return s;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trim_view(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The line up to its first '#' outside a quoted string.
std::string_view cut_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

enum class Section { kNone, kTop, kGlyph, kRom, kRam, kVram };

Section section_of(const std::string& name) {
  if (name.empty()) return Section::kTop;
  if (name == "glyph") return Section::kGlyph;
  if (name == "rom_patch") return Section::kRom;
  if (name == "ram_patch" || name == "entry" || name == "glyph_label") return Section::kRam;
  if (name == "vram_patch") return Section::kVram;
  return Section::kNone;
}

// What a translation of this game can need, with room to spare: the game's
// whole text in several languages fits in a few hundred KiB, its font in a
// few hundred glyphs, a character's code in a few bytes.
constexpr size_t kMaxTableBytes = size_t(8) << 20;
constexpr size_t kMaxGlyphs = 16384;
constexpr size_t kMaxGlyphBytes = 16;
constexpr size_t kMaxRomPatches = 65536;
constexpr size_t kMaxRamPatches = 8192;
constexpr size_t kMaxVramPatches = 8192;
constexpr size_t kMaxLanguagesPerPatch = 64;
constexpr size_t kMaxFallbacks = 256;
// Bounds on the table as a whole, whatever its sections: every translation
// is kept and indexed, and every byte of a patch is stored once per version
// (the source, each translation).
constexpr size_t kMaxTranslations = 65536;
constexpr uint64_t kMaxStoredBytes = uint64_t(16) << 20;
// The RAM pass compares every work-RAM patch on every frame, the VRAM pass
// every VRAM patch and guard whenever VRAM was written: a frame's share.
constexpr uint64_t kMaxRamPassBytes = uint64_t(512) << 10;
constexpr uint64_t kMaxVramPassBytes = uint64_t(256) << 10;
// The largest cartridge image the machine maps; work RAM; VRAM in bytes.
constexpr uint64_t kRomLimit = uint64_t(16) << 20;
constexpr uint64_t kRamLimit = 0x20000;
constexpr uint64_t kVramLimit = 0x10000;

// A language already in the patch is replaced; a new one needs room, in the
// patch and in the table (`translations` counts the table's).
template <typename Map>
bool room_for_language(const Map& languages, const std::string& lang, size_t& translations, std::string& reason) {
  if (languages.count(lang)) return true;
  if (languages.size() >= kMaxLanguagesPerPatch) {
    reason = "more than " + std::to_string(kMaxLanguagesPerPatch) + " languages in one patch";
    return false;
  }
  if (translations >= kMaxTranslations) {
    reason = "more than " + std::to_string(kMaxTranslations) + " translations";
    return false;
  }
  ++translations;
  return true;
}

std::string line_error(unsigned long line, const std::string& reason) {
  return "translation: line " + std::to_string(line) + ": " + reason;
}

// Where each entry of a patch was read, for the checks at the end. A
// translation is known by its key in the patch's map (a node's key stays
// where it is), with the line that last set it.
struct PatchLines {
  unsigned long header = 0, address = 0, source = 0, guard = 0;
  std::vector<std::pair<const std::string*, unsigned long>> translations;
  void set(const std::string& key, unsigned long line) {
    for (auto& [k, l] : translations)
      if (k == &key) {
        l = line;
        return;
      }
    translations.emplace_back(&key, line);
  }
  unsigned long of(const std::string& key) const {
    for (const auto& [k, l] : translations)
      if (k == &key) return l;
    return 0;
  }
};

bool apply_top(State& s, const std::string& key, std::string_view value, std::string& reason) {
  std::string text;
  const bool known = key == "default_lang" || starts_with(key, "fallback_") ||
                     (key.size() > 9 && ends_with(key, "_fallback"));
  if (!known) return true;  // keys of later versions stay readable
  if (!parse_string(value, text)) {
    reason = "the value of '" + key + "' is not a quoted string";
    return false;
  }
  if (key == "default_lang") {
    s.default_lang = text;
    return true;
  }
  const std::string lang = starts_with(key, "fallback_") ? key.substr(9) : key.substr(0, key.size() - 9);
  if (!s.fallbacks.count(lang) && s.fallbacks.size() >= kMaxFallbacks) {
    reason = "more than " + std::to_string(kMaxFallbacks) + " language fallbacks";
    return false;
  }
  s.fallbacks[lang] = text;
  return true;
}

bool apply_glyph(GlyphMapping& g, const std::string& key, std::string_view value, std::string& reason) {
  if (key == "char" || key == "utf8") {
    std::string text;
    if (!parse_string(value, text)) {
      reason = "the value of '" + key + "' is not a quoted string";
      return false;
    }
    if (text.empty()) {
      reason = "the value of '" + key + "' is empty";
      return false;
    }
    g.label = text;
  } else if (key == "hex" || key == "bytes_hex") {
    Bytes bytes;
    if (!parse_hex(value, bytes)) {
      reason = "the value of '" + key + "' is not hex bytes";
      return false;
    }
    if (bytes.empty()) {
      reason = "the value of '" + key + "' is empty";
      return false;
    }
    // Every character of a text writes its glyph's bytes: a long one would
    // multiply the text.
    if (bytes.size() > kMaxGlyphBytes) {
      reason = "a glyph of " + std::to_string(bytes.size()) + " bytes; a character's code has at most " +
               std::to_string(kMaxGlyphBytes);
      return false;
    }
    g.bytes = std::move(bytes);
  } else {
    reason = "unknown [[glyph]] key '" + key + "'";
    return false;
  }
  return true;
}

// The forms in order. A key that names a field must hold that field's form:
// `src_hex = "41 42 4"` is a broken source, not a language named "src_hex".
bool apply_patch(Patch& p, PatchLines& lines, size_t& translations, unsigned long line, const std::string& key,
                 std::string_view value, std::string& reason) {
  uint32_t number = 0;
  Bytes bytes;
  const bool number_key = key == "address" || key == "addr" || key == "guard_address";
  const bool hex_key = key.size() > 4 && ends_with(key, "_hex");
  if (number_key) {
    if (!parse_u32(value, number)) {
      reason = "the value of '" + key + "' is not an unsigned 32-bit number";
      return false;
    }
    if (key == "guard_address") {
      p.guard_address = number;
      lines.guard = line;
    } else {
      p.address = number;
      lines.address = line;
    }
    return true;
  }
  if (hex_key) {
    if (!parse_hex(value, bytes)) {
      reason = "the value of '" + key + "' is not hex bytes";
      return false;
    }
    if (key == "src_hex" || key == "source_hex") {
      p.source = std::move(bytes);
      lines.source = line;
    } else if (key == "guard_hex") {
      p.guard = std::move(bytes);
      lines.guard = line;
    } else {
      const std::string lang = key.substr(0, key.size() - 4);
      if (!room_for_language(p.language_hex, lang, translations, reason)) return false;
      lines.set(p.language_hex.insert_or_assign(lang, std::move(bytes)).first->first, line);
    }
    return true;
  }
  std::string text;
  if (!parse_string(value, text)) {
    reason = "the value of '" + key + "' is not a quoted string";
    return false;
  }
  if (!room_for_language(p.language_text, key, translations, reason)) return false;
  lines.set(p.language_text.insert_or_assign(key, std::move(text)).first->first, line);
  return true;
}

// Length of the character that starts at text[i], as the encoder splits.
size_t char_length(const std::string& text, size_t i) {
  const uint8_t lead = uint8_t(text[i]);
  size_t n = 1;
  if ((lead & 0xE0) == 0xC0) n = 2;
  else if ((lead & 0xF0) == 0xE0) n = 3;
  else if ((lead & 0xF8) == 0xF0) n = 4;
  return i + n <= text.size() ? n : 1;
}

// The encoder over a glyph lookup: `find` answers the first mapping whose
// label is exactly the character, or null. It stops once the output passes
// `limit` bytes, where the caller already knows it is too long.
template <class Find>
bool encode_with(const std::string& text, Bytes& out, std::string& error, const Find& find,
                 size_t limit = SIZE_MAX) {
  out.clear();
  for (size_t i = 0; i < text.size() && out.size() <= limit;) {
    const size_t n = char_length(text, i);
    if (const GlyphMapping* g = find(text.data() + i, n)) {
      out.insert(out.end(), g->bytes.begin(), g->bytes.end());
    } else if (n == 1 && uint8_t(text[i]) < 0x80) {
      out.push_back(uint8_t(text[i]));
    } else {
      error = "missing glyph mapping for '" + text.substr(i, n) + "'";
      return false;
    }
    i += n;
  }
  return true;
}

// A character of up to four bytes as one key; longer labels never match.
uint64_t glyph_key(const char* p, size_t n) {
  uint64_t key = uint64_t(n) << 32;
  for (size_t i = 0; i < n; ++i) key |= uint64_t(uint8_t(p[i])) << (8 * i);
  return key;
}

// The encoder's lookup over a table's mappings: the first mapping of each
// label, found by the character it labels.
class GlyphIndex {
 public:
  explicit GlyphIndex(const std::vector<GlyphMapping>& glyphs) {
    for (const GlyphMapping& g : glyphs)
      if (g.label.size() <= 4) index_.emplace(glyph_key(g.label.data(), g.label.size()), &g);
  }
  const GlyphMapping* operator()(const char* p, size_t n) const {
    auto it = index_.find(glyph_key(p, n));
    return it == index_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<uint64_t, const GlyphMapping*> index_;
};

// One version of a patch's bytes (its source, a language's hex, a text
// encoded), found by a digest of them.
struct Version {
  uint64_t digest;
  const uint8_t* bytes;
};

uint64_t digest(const uint8_t* bytes, size_t length) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

constexpr uint32_t kNoTarget = ~uint32_t(0);

// What a pass reads of a patch, flat and in the patches' order so that a
// frame walks memory once: where it lies, its texts encoded among the
// sequence's, its versions among the sequence's (sorted by digest), and the
// wanted bytes for the language in force among the sequence's targets.
struct PassPatch {
  uint32_t place = 0;  // ROM address, work-RAM offset or VRAM byte address
  uint32_t length = 0;
  uint32_t encoded = 0;  // its language_text entries in order, `length` bytes each
  uint32_t known = 0, known_count = 0;
  uint32_t target = kNoTarget;
  uint32_t guard_address = 0, guard_length = 0;
  const uint8_t* guard = nullptr;
};

// The encoded texts and the versions depend only on the table and are
// built when it is read, where a text that cannot be written is still
// refused; the targets depend on the language too and are copied out when
// it changes.
struct Cache {
  uint64_t generation = ~uint64_t(0);  // the table it was built from
  bool targets_built = false;
  std::string language;
  // Per patch sequence (ROM, RAM, VRAM), each reserved whole before it is
  // filled, so that the versions can point into it:
  Bytes encoded[3];
  std::vector<PassPatch> patches[3];
  std::vector<Version> known[3];
  Bytes targets[3];
};

uint64_t s_generation = 0;  // bumped whenever the State is reset or read
Cache s_cache;

void reset_state() {
  state() = State{};
  s_cache = Cache{};
  ++s_generation;
}

const std::vector<Patch>* sequences(const State& s, int i) {
  return i == 0 ? &s.rom_patches : i == 1 ? &s.ram_patches : &s.vram_patches;
}

// Where a patch of the sequence lies, by the rules of its pass: work RAM is
// reached through banks $7E-$7F or by its offset.
uint64_t patch_offset(int seq, uint32_t address) {
  if (seq == 1 && address >= 0x7E0000 && address <= 0x7FFFFF) return address & 0x1FFFF;
  return address;
}

// Adds a patch whose texts were encoded from `encoded` on, and its versions
// to its sequence's, sorted for is_known; the same bytes twice are kept once.
void index_versions(int seq, const Patch& p, size_t encoded) {
  std::vector<Version>& known = s_cache.known[seq];
  const size_t length = p.source.size();
  const size_t first = known.size();
  auto add = [&](const uint8_t* b) { known.push_back({digest(b, length), b}); };
  add(p.source.data());
  for (const auto& [lang, bytes] : p.language_hex) add(bytes.data());
  for (size_t k = 0; k < p.language_text.size(); ++k) add(s_cache.encoded[seq].data() + encoded + k * length);
  const auto begin = known.begin() + long(first);
  std::sort(begin, known.end(), [&](const Version& a, const Version& b) {
    return a.digest != b.digest ? a.digest < b.digest : std::memcmp(a.bytes, b.bytes, length) < 0;
  });
  known.erase(std::unique(begin, known.end(),
                          [&](const Version& a, const Version& b) {
                            return a.digest == b.digest && std::memcmp(a.bytes, b.bytes, length) == 0;
                          }),
              known.end());
  PassPatch& pass = s_cache.patches[seq].emplace_back();
  pass.place = uint32_t(patch_offset(seq, p.address));
  pass.length = uint32_t(length);
  pass.encoded = uint32_t(encoded);
  pass.known = uint32_t(first);
  pass.known_count = uint32_t(known.size() - first);
  pass.guard_address = p.guard_address;
  pass.guard_length = uint32_t(p.guard.size());
  pass.guard = p.guard.data();
}

void build_targets(const State& s) {
  const std::vector<std::string> chain =
      s.language.empty() || s.language == "off" ? std::vector<std::string>{} : language_chain(s.language);
  for (int seq = 0; seq < 3; ++seq) {
    const std::vector<Patch>& list = *sequences(s, seq);
    Bytes& targets = s_cache.targets[seq];
    targets.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      const Patch& p = list[i];
      PassPatch& pass = s_cache.patches[seq][i];
      const uint8_t* wanted = nullptr;
      for (const std::string& lang : chain) {
        auto hex = p.language_hex.find(lang);
        if (hex != p.language_hex.end()) {
          wanted = hex->second.data();
          break;
        }
        auto text = p.language_text.find(lang);
        if (text != p.language_text.end()) {
          const size_t k = size_t(std::distance(p.language_text.begin(), text));
          wanted = s_cache.encoded[seq].data() + pass.encoded + k * pass.length;
          break;
        }
      }
      // The ROM pass puts the game's own bytes back where no language has any.
      if (!wanted && seq == 0) wanted = p.source.data();
      pass.target = wanted && pass.length ? uint32_t(targets.size()) : kNoTarget;
      if (pass.target != kNoTarget) targets.insert(targets.end(), wanted, wanted + pass.length);
    }
  }
}

// False when the State was not read by parse_table; else finds the wanted
// bytes for the language now in force, when they are not found yet.
bool prepare(const State& s) {
  if (s_cache.generation != s_generation) return false;
  for (int seq = 0; seq < 3; ++seq)
    if (s_cache.patches[seq].size() != sequences(s, seq)->size()) return false;
  if (!s_cache.targets_built || s_cache.language != s.language) {
    build_targets(s);
    s_cache.targets_built = true;
    s_cache.language = s.language;
  }
  return true;
}

bool is_known(int seq, const PassPatch& pass, const uint8_t* bytes) {
  const uint64_t d = digest(bytes, pass.length);
  const Version* begin = s_cache.known[seq].data() + pass.known;
  const Version* end = begin + pass.known_count;
  const Version* it =
      std::lower_bound(begin, end, d, [](const Version& v, uint64_t value) { return v.digest < value; });
  for (; it != end && it->digest == d; ++it)
    if (std::memcmp(it->bytes, bytes, pass.length) == 0) return true;
  return false;
}

// One pass over memory of `size` bytes: each patch whose place holds a known
// version gets the wanted bytes. A patch without a target, or (VRAM) whose
// guard is not in place, is passed over; with a guard the place need not
// hold a known version.
uint64_t apply_pass(int seq, uint8_t* memory, uint64_t size, bool guarded) {
  uint64_t applies = 0;
  const uint8_t* targets = s_cache.targets[seq].data();
  for (const PassPatch& pass : s_cache.patches[seq]) {
    if (!pass.length || pass.target == kNoTarget || uint64_t(pass.place) + pass.length > size) continue;
    const uint8_t* wanted = targets + pass.target;
    uint8_t* at = memory + pass.place;
    if (std::memcmp(at, wanted, pass.length) == 0) continue;  // in place
    if (guarded && pass.guard_length) {
      if (uint64_t(pass.guard_address) + pass.guard_length > size ||
          std::memcmp(memory + pass.guard_address, pass.guard, pass.guard_length) != 0)
        continue;
    } else if (!is_known(seq, pass, at)) {
      continue;
    }
    std::memcpy(at, wanted, pass.length);
    ++applies;
  }
  return applies;
}

void rom_pass(State& s) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->rom && prepare(s)) s.rom_applies += apply_pass(0, cart->rom, cart->rom_size, false);
  s.rom_dirty = false;
}

void ram_pass(State& s) {
  uint8_t* ram = g_snes ? g_snes->ram : nullptr;
  if (ram && prepare(s)) s.ram_applies += apply_pass(1, ram, 0x20000, false);
}

// VRAM's words lie in memory as their bytes: little end first.
static_assert(std::endian::native == std::endian::little, "VRAM is read as bytes");

void vram_pass(State& s) {
  if (Ppu* ppu = g_ppu; ppu && prepare(s))
    s.vram_applies += apply_pass(2, reinterpret_cast<uint8_t*>(ppu->vram), sizeof ppu->vram, true);
  s.vram_dirty = false;
}

// Bytes of an invalid UTF-8 sequence are written as \udcXX, as python's
// surrogateescape reads them back, so every answer is JSON.
size_t valid_utf8(const std::string& text, size_t i) {
  const uint8_t c = uint8_t(text[i]);
  size_t n = 0;
  uint32_t min = 0, cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) n = 2, min = 0x80, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000, cp = c & 0x07;
  else return 0;
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t d = uint8_t(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool parse_string(std::string_view raw, std::string& out) {
  const std::string_view text = trim_view(raw);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  std::string result;
  result.reserve(text.size() - 2);
  const size_t end = text.size() - 1;
  for (size_t i = 1; i < end; ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= end) return false;  // it would escape the closing quote
      switch (text[++i]) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: return false;
      }
    }
    result.push_back(c);
  }
  out = std::move(result);
  return true;
}

bool parse_hex(std::string_view text, Bytes& out) {
  std::string s;
  if (!parse_string(text, s)) return false;
  out.clear();
  out.reserve(s.size() / 2);
  int high = -1;
  for (char c : s) {
    if (is_space(c) || c == '-' || c == ':' || c == '_') continue;
    const int d = hex_digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(uint8_t(high << 4 | d));
      high = -1;
    }
  }
  return high < 0;
}

bool parse_u32(std::string_view raw, uint32_t& out) {
  const std::string text(trim_view(raw));
  if (text.empty()) return false;
  const bool hex = starts_with(text, "0x") || starts_with(text, "0X");
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
  if (errno != 0 || end == begin || *end != '\0') return false;
  if (text[0] == '-' && v != 0) return false;
  if (v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}

namespace {

const char* const kSequenceNames[3] = {"ROM", "work RAM", "VRAM"};
const uint64_t kSequenceLimits[3] = {kRomLimit, kRamLimit, kVramLimit};

// Adds `n` bytes to a running count and says, at `line`, when it passes
// `limit`.
bool count_bytes(uint64_t& total, uint64_t n, uint64_t limit, const std::string& what, unsigned long line,
                 std::string& error) {
  total += n;
  if (total <= limit) return true;
  error = line_error(line, "more than " + std::to_string(limit) + " bytes of " + what);
  return false;
}

// What the reader would otherwise drop without a word: a place outside the
// memory the pass writes, a translation whose bytes are not the source's
// length or that has no source to replace, a text the glyphs cannot write.
// What is kept is bounded as a whole. Each text is encoded here, once, and
// each patch's versions indexed for the passes.
bool check_and_index_patches(const State& s, const std::vector<PatchLines> (&lines)[3], std::string& error) {
  const GlyphIndex find(s.glyphs);
  s_cache = Cache{};
  uint64_t stored = 0;
  const std::string stored_what = "patches and translations";
  for (int seq = 0; seq < 3; ++seq) {
    const std::vector<Patch>& list = *sequences(s, seq);
    // Room for every text encoded and every version, as far as the bound on
    // what is kept goes (past it the table is refused before it is filled).
    uint64_t texts_bytes = 0, versions = 0;
    for (const Patch& p : list) {
      texts_bytes += uint64_t(p.source.size()) * p.language_text.size();
      versions += 1 + p.language_hex.size() + p.language_text.size();
    }
    Bytes& encoded = s_cache.encoded[seq];
    encoded.reserve(size_t(std::min(texts_bytes, kMaxStoredBytes)));
    s_cache.known[seq].reserve(size_t(versions));
    s_cache.patches[seq].reserve(list.size());
    uint64_t pass_bytes = 0;
    const uint64_t pass_limit = seq == 1 ? kMaxRamPassBytes : kMaxVramPassBytes;
    const std::string pass_what = seq == 1 ? "work RAM patches" : "VRAM patches and guards";
    for (size_t i = 0; i < list.size(); ++i) {
      const Patch& p = list[i];
      const PatchLines& at = lines[seq][i];
      const size_t length = p.source.size();
      if (length) {
        const uint64_t offset = patch_offset(seq, p.address);
        if (offset + length > kSequenceLimits[seq]) {
          error = line_error(at.address ? at.address : at.source,
                             "a patch of " + std::to_string(length) + " bytes at address " + std::to_string(p.address) +
                                 " does not fit in " + kSequenceNames[seq]);
          return false;
        }
      }
      if (seq == 2 && !p.guard.empty() && uint64_t(p.guard_address) + p.guard.size() > kVramLimit) {
        error = line_error(at.guard, "the guard does not fit in VRAM");
        return false;
      }
      if (!length) {
        // The passes pass over a patch without a source: its translations
        // would never be written.
        if (!p.language_hex.empty() || !p.language_text.empty()) {
          error = line_error(at.header, "a patch with translations has no 'src_hex'");
          return false;
        }
        s_cache.patches[seq].emplace_back();
        continue;
      }
      if (!count_bytes(stored, length, kMaxStoredBytes, stored_what, at.source, error) ||
          !count_bytes(stored, p.guard.size(), kMaxStoredBytes, stored_what, at.guard, error))
        return false;
      if (seq > 0 && (!count_bytes(pass_bytes, length, pass_limit, pass_what, at.source, error) ||
                      (seq == 2 && !count_bytes(pass_bytes, p.guard.size(), pass_limit, pass_what, at.guard, error))))
        return false;
      for (const auto& [lang, bytes] : p.language_hex) {
        const unsigned long line = at.of(lang);
        if (bytes.size() != length) {
          error = line_error(line, "'" + lang + "_hex' has " + std::to_string(bytes.size()) +
                                       " bytes where the source has " + std::to_string(length));
          return false;
        }
        if (!count_bytes(stored, length, kMaxStoredBytes, stored_what, line, error)) return false;
      }
      const size_t first_text = encoded.size();
      Bytes out;
      out.reserve(length + kMaxGlyphBytes);
      for (const auto& [lang, text] : p.language_text) {
        const unsigned long line = at.of(lang);
        if (!count_bytes(stored, length, kMaxStoredBytes, stored_what, line, error)) return false;
        std::string reason;
        if (!encode_with(text, out, reason, find, length)) {
          error = line_error(line, "'" + lang + "': " + reason);
          return false;
        }
        if (out.size() > length) {
          error = line_error(line, "'" + lang + "' encodes to more bytes than the source's " + std::to_string(length));
          return false;
        }
        if (out.size() < length) {
          error = line_error(line, "'" + lang + "' encodes to " + std::to_string(out.size()) +
                                       " bytes where the source has " + std::to_string(length));
          return false;
        }
        encoded.insert(encoded.end(), out.begin(), out.end());
      }
      index_versions(seq, p, first_text);
    }
  }
  return true;
}

}  // namespace

bool parse_table(const std::string& path, std::string& error) {
  State& s = state();
  // Only a regular file: a FIFO or a device in the table's place would hold
  // the reader.
  FILE* file = FopenRegularFile(path.c_str());
  if (!file) {
    error = "cannot open translation table: " + path + ": " + FileErrorText(errno);
    return false;
  }
  // Read at most one byte past the bound: a huge file costs no more than the
  // largest table.
  std::string data;
  char chunk[65536];
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && st.st_size > 0)
    data.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size), kMaxTableBytes + sizeof chunk)));
  while (data.size() <= kMaxTableBytes) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n == 0) break;
    data.append(chunk, n);
  }
  const size_t got = data.size();
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error) {
    error = "cannot read translation table: " + path;
    return false;
  }
  if (got > kMaxTableBytes) {
    const unsigned long line = 1 + std::count(data.begin(), data.begin() + kMaxTableBytes, '\n');
    error = line_error(line, "the table is larger than " + std::to_string(kMaxTableBytes >> 20) + " MiB");
    return false;
  }

  const size_t limits[3] = {kMaxRomPatches, kMaxRamPatches, kMaxVramPatches};
  std::vector<PatchLines> lines[3];
  std::vector<unsigned long> glyph_lines;
  size_t translations = 0;
  // Room for as many sections of each kind as the table has headers, so that
  // no record is moved as the lists grow: room that stays unused is never
  // touched and costs no memory.
  size_t headers = 0;
  for (size_t at = data.find("[["); at != std::string::npos; at = data.find("[[", at + 2)) ++headers;
  for (int seq = 0; seq < 3; ++seq) {
    std::vector<Patch>& list = seq == 0 ? s.rom_patches : seq == 1 ? s.ram_patches : s.vram_patches;
    list.reserve(list.size() + std::min(headers, limits[seq]));
    lines[seq].reserve(std::min(headers, limits[seq]));
  }
  s.glyphs.reserve(s.glyphs.size() + std::min(headers, kMaxGlyphs));
  Section section = Section::kTop;
  unsigned long number = 0;
  size_t pos = 0;
  // A byte-order mark is no part of the first key.
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  const std::string_view text(data);
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_view(cut_comment(text.substr(pos, end - pos)));
    pos = end + 1;
    ++number;
    if (line.empty()) continue;
    if (line.size() >= 4 && starts_with(line, "[[") && ends_with(line, "]]")) {
      const std::string name(trim_view(line.substr(2, line.size() - 4)));
      if (name.find('\0') != std::string::npos) {
        error = line_error(number, "a NUL byte in the section name");
        return false;
      }
      section = section_of(name);
      if (section == Section::kNone) {
        error = line_error(number, "unknown section [[" + name + "]]");
        return false;
      }
      int seq = -1;
      switch (section) {
        case Section::kGlyph:
          if (s.glyphs.size() >= kMaxGlyphs) {
            error = line_error(number, "more than " + std::to_string(kMaxGlyphs) + " [[glyph]] sections");
            return false;
          }
          s.glyphs.emplace_back();
          glyph_lines.push_back(number);
          break;
        case Section::kRom: seq = 0; break;
        case Section::kRam: seq = 1; break;
        case Section::kVram: seq = 2; break;
        default: break;
      }
      if (seq >= 0) {
        std::vector<Patch>& list = seq == 0 ? s.rom_patches : seq == 1 ? s.ram_patches : s.vram_patches;
        if (list.size() >= limits[seq]) {
          error = line_error(number, "more than " + std::to_string(limits[seq]) + " " + kSequenceNames[seq] +
                                         " patches");
          return false;
        }
        list.emplace_back().kind = name;
        lines[seq].emplace_back().header = number;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = line_error(number, "neither a [[section]] header nor a key = value line");
      return false;
    }
    const std::string key(trim_view(line.substr(0, eq)));
    const std::string_view value = trim_view(line.substr(eq + 1));
    if (key.find('\0') != std::string::npos) {
      error = line_error(number, "a NUL byte in the key");
      return false;
    }
    std::string reason;
    bool ok = true;
    switch (section) {
      case Section::kTop: ok = apply_top(s, key, value, reason); break;
      case Section::kGlyph: ok = apply_glyph(s.glyphs.back(), key, value, reason); break;
      case Section::kRom:
        ok = apply_patch(s.rom_patches.back(), lines[0].back(), translations, number, key, value, reason);
        break;
      case Section::kRam:
        ok = apply_patch(s.ram_patches.back(), lines[1].back(), translations, number, key, value, reason);
        break;
      case Section::kVram:
        ok = apply_patch(s.vram_patches.back(), lines[2].back(), translations, number, key, value, reason);
        break;
      case Section::kNone: break;
    }
    if (!ok) {
      error = line_error(number, reason);
      return false;
    }
  }
  // A glyph that names no character or writes no bytes would be dropped.
  for (size_t i = 0; i < glyph_lines.size(); ++i) {
    const GlyphMapping& g = s.glyphs[s.glyphs.size() - glyph_lines.size() + i];
    if (g.label.empty() || g.bytes.empty()) {
      error = line_error(glyph_lines[i],
                         std::string("a [[glyph]] without '") + (g.label.empty() ? "char" : "hex") + "'");
      return false;
    }
  }
  if (!check_and_index_patches(s, lines, error)) {
    s_cache = Cache{};
    return false;
  }
  s_cache.generation = ++s_generation;
  return true;
}

bool encode_text(const std::string& text, Bytes& out, std::string& error) {
  const std::vector<GlyphMapping>& glyphs = state().glyphs;
  return encode_with(text, out, error, [&](const char* p, size_t n) -> const GlyphMapping* {
    for (const GlyphMapping& g : glyphs)
      if (g.label.size() == n && std::memcmp(g.label.data(), p, n) == 0) return &g;
    return nullptr;
  });
}

std::vector<std::string> language_chain(const std::string& language) {
  const State& s = state();
  std::vector<std::string> chain;
  std::string current = language.empty() ? s.default_lang : language;
  int steps = 8;
  for (;;) {
    if (current.empty() || current == "off") break;
    bool seen = false;
    for (const std::string& l : chain) seen = seen || l == current;
    if (seen) break;
    chain.push_back(current);
    auto next = s.fallbacks.find(current);
    if (next == s.fallbacks.end() || steps == 0) break;
    current = next->second;
    if (--steps == 0) break;
  }
  return chain;
}

const Bytes* patch_native_target(const Patch& patch, const std::string& language, Bytes& scratch) {
  if (language.empty() || language == "off") return nullptr;
  for (const std::string& lang : language_chain(language)) {
    auto hex = patch.language_hex.find(lang);
    if (hex != patch.language_hex.end()) return &hex->second;
    auto text = patch.language_text.find(lang);
    if (text == patch.language_text.end()) continue;
    std::string error;
    if (encode_text(text->second, scratch, error)) return &scratch;
    state().last_error = error;
  }
  return nullptr;
}

bool patch_matches_any_target(const Patch& patch, const uint8_t* bytes, size_t length) {
  auto equal = [&](const Bytes& b) { return b.size() == length && (length == 0 || std::memcmp(b.data(), bytes, length) == 0); };
  if (equal(patch.source)) return true;
  for (const auto& [lang, hex] : patch.language_hex)
    if (equal(hex)) return true;
  Bytes out;
  std::string error;
  for (const auto& [lang, text] : patch.language_text)
    if (encode_text(text, out, error) && equal(out)) return true;
  return false;
}

std::string json_escape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (uint8_t(c) < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(uint8_t(c)));
      out += buf;
    } else if (size_t n = valid_utf8(text, i)) {
      out.append(text, i, n);
      i += n;
      continue;
    } else {
      std::snprintf(buf, sizeof buf, "\\udc%02x", unsigned(uint8_t(c)));
      out += buf;
    }
    ++i;
  }
  return out;
}

}  // namespace SnesTextXlate

using namespace SnesTextXlate;

namespace {

// The PPU tells the patcher of every write to the VRAM data port.
[[maybe_unused]] const bool s_ppu_vram_link_set = [] {
  g_ppu_links.vram_word_written = snes_text_xlate_on_vram_write_c;
  return true;
}();

const char* language_or_off(const char* language) { return language && *language ? language : "off"; }

}  // namespace

int snes_text_xlate_init_c(const char* path, const char* language) {
  reset_state();
  State& s = state();
  if (!path || !*path) {
    s.last_error = "missing translation table path";
    return 0;
  }
  s.table = path;
  s.language = language_or_off(language);
  if (!parse_table(s.table, s.last_error)) return 0;
  // Everything a frame needs is ready before the first one.
  prepare(s);
  s.loaded = true;
  s.vram_dirty = true;
  return 1;
}

void snes_text_xlate_on_frame_c() {
  State& s = state();
  if (!s.loaded) return;
  if (s.rom_dirty) rom_pass(s);
  ram_pass(s);
  if (s.vram_dirty) vram_pass(s);
}

void snes_text_xlate_set_language_c(const char* language) {
  State& s = state();
  s.language = language_or_off(language);
  if (s.loaded) prepare(s);
  s.rom_dirty = true;
  s.vram_dirty = true;
}

void snes_text_xlate_on_vram_write_c(uint32_t) {
  State& s = state();
  if (s.loaded) s.vram_dirty = true;
}

void snes_text_xlate_shutdown_c() { reset_state(); }

void snes_text_xlate_identity_c(char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  const State& s = state();
  const std::string& text = s.loaded ? s.language : std::string("off");
  const size_t n = text.size() < size_t(capacity) - 1 ? text.size() : size_t(capacity) - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

const char* snes_text_xlate_last_error_c() { return state().last_error.c_str(); }

int snes_text_xlate_debug_json_c(const char* command, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  std::string json;
  int result;
  if (!command || std::strcmp(command, "stats") == 0) {
    const State& s = state();
    const std::vector<std::string> chain = language_chain(s.language);
    const std::string& effective = chain.empty() ? s.language : chain.back();
    json = "{\"ok\":true,\"language\":\"" + json_escape(s.language) + "\",\"effective_language\":\"" +
           json_escape(effective) + "\",\"table\":\"" + json_escape(s.table) +
           "\",\"rom_patches\":" + std::to_string(s.rom_patches.size()) +
           ",\"ram_patches\":" + std::to_string(s.ram_patches.size()) +
           ",\"vram_patches\":" + std::to_string(s.vram_patches.size()) +
           ",\"glyphs\":" + std::to_string(s.glyphs.size()) +
           ",\"language_fallbacks\":" + std::to_string(s.fallbacks.size()) +
           ",\"rom_applies\":" + std::to_string(s.rom_applies) + ",\"ram_applies\":" + std::to_string(s.ram_applies) +
           ",\"vram_applies\":" + std::to_string(s.vram_applies) + "}";
    result = int(json.size());
  } else {
    json = "{\"ok\":false,\"error\":\"unsupported xlate command\"}";
    result = 48;
  }
  const size_t n = json.size() < size_t(capacity) - 1 ? json.size() : size_t(capacity) - 1;
  std::memcpy(buffer, json.data(), n);
  buffer[n] = '\0';
  return result;
}
