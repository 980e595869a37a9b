// The text-translation patcher: reads a translation table, encodes its texts
// into the game's byte code, and keeps the game's text in the chosen
// language in the cartridge ROM image, work RAM and VRAM.
#include "mods/snes_text_xlate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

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

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The line up to its first '#' outside a quoted string.
std::string cut_comment(const std::string& line) {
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
// few hundred glyphs. The RAM pass walks every RAM patch on every frame.
constexpr size_t kMaxTableBytes = size_t(8) << 20;
constexpr size_t kMaxGlyphs = 16384;
constexpr size_t kMaxRomPatches = 65536;
constexpr size_t kMaxRamPatches = 8192;
constexpr size_t kMaxVramPatches = 8192;
constexpr size_t kMaxLanguagesPerPatch = 64;
constexpr size_t kMaxFallbacks = 256;
// The largest cartridge image the machine maps; work RAM; VRAM in bytes.
constexpr uint64_t kRomLimit = uint64_t(16) << 20;
constexpr uint64_t kRamLimit = 0x20000;
constexpr uint64_t kVramLimit = 0x10000;

// A language already in the patch is replaced; a new one needs room.
template <typename Map>
bool room_for_language(const Map& languages, const std::string& lang, std::string& reason) {
  if (languages.count(lang) || languages.size() < kMaxLanguagesPerPatch) return true;
  reason = "more than " + std::to_string(kMaxLanguagesPerPatch) + " languages in one patch";
  return false;
}

std::string line_error(unsigned long line, const std::string& reason) {
  return "translation: line " + std::to_string(line) + ": " + reason;
}

// Where each entry of a patch was read, for the checks at the end.
struct PatchLines {
  unsigned long header = 0, address = 0, source = 0, guard = 0;
  std::map<std::string, unsigned long> hex, text;
};

bool apply_top(State& s, const std::string& key, const std::string& value, std::string& reason) {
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

bool apply_glyph(GlyphMapping& g, const std::string& key, const std::string& value, std::string& reason) {
  if (key == "char" || key == "utf8") {
    std::string text;
    if (!parse_string(value, text)) {
      reason = "the value of '" + key + "' is not a quoted string";
      return false;
    }
    g.label = text;
  } else if (key == "hex" || key == "bytes_hex") {
    Bytes bytes;
    if (!parse_hex(value, bytes)) {
      reason = "the value of '" + key + "' is not hex bytes";
      return false;
    }
    g.bytes = std::move(bytes);
  }
  return true;
}

// The forms in order. A key that names a field must hold that field's form:
// `src_hex = "41 42 4"` is a broken source, not a language named "src_hex".
bool apply_patch(Patch& p, PatchLines& lines, unsigned long line, const std::string& key, const std::string& value,
                 std::string& reason) {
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
      if (!room_for_language(p.language_hex, lang, reason)) return false;
      p.language_hex[lang] = std::move(bytes);
      lines.hex[lang] = line;
    }
    return true;
  }
  std::string text;
  if (!parse_string(value, text)) {
    reason = "the value of '" + key + "' is not a quoted string";
    return false;
  }
  if (!room_for_language(p.language_text, key, reason)) return false;
  p.language_text[key] = std::move(text);
  lines.text[key] = line;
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
// label is exactly the character, or null.
template <class Find>
bool encode_with(const std::string& text, Bytes& out, std::string& error, const Find& find) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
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

// What the passes would compute for every patch, kept between frames: the
// encoded texts depend only on the table, the wanted bytes on the language
// too. Built from the same operations, so the bytes written and the last
// error left behind are those of encoding afresh.
struct PatchCache {
  std::vector<Bytes> known;  // versions of the patch's own length
  bool has_target = false;
  Bytes target;
  bool has_error = false;
  std::string error;  // what looking for the target leaves in last_error
};

struct Cache {
  uint64_t table_generation = ~uint64_t(0);
  uint64_t built_generation = ~uint64_t(0);
  std::string language;
  // Per patch sequence (ROM, RAM, VRAM): per patch, its texts encoded.
  std::vector<std::vector<std::map<std::string, std::pair<bool, Bytes>>>> encoded;
  std::vector<std::vector<std::map<std::string, std::string>>> errors;
  std::vector<std::vector<PatchCache>> patches;
};

uint64_t s_generation = 0;  // bumped whenever the State is reset
Cache s_cache;

void reset_state() {
  state() = State{};
  ++s_generation;
}

const std::vector<Patch>* sequences(const State& s, int i) {
  return i == 0 ? &s.rom_patches : i == 1 ? &s.ram_patches : &s.vram_patches;
}

void build_texts(const State& s) {
  const GlyphIndex find(s.glyphs);
  s_cache.encoded.assign(3, {});
  s_cache.errors.assign(3, {});
  for (int seq = 0; seq < 3; ++seq) {
    for (const Patch& p : *sequences(s, seq)) {
      std::map<std::string, std::pair<bool, Bytes>> texts;
      std::map<std::string, std::string> errors;
      for (const auto& [lang, text] : p.language_text) {
        Bytes out;
        std::string error;
        const bool ok = encode_with(text, out, error, find);
        if (!ok) errors[lang] = error;
        texts.emplace(lang, std::make_pair(ok, ok ? std::move(out) : Bytes{}));
      }
      s_cache.encoded[seq].push_back(std::move(texts));
      s_cache.errors[seq].push_back(std::move(errors));
    }
  }
}

void build_targets(const State& s) {
  const std::vector<std::string> chain =
      s.language.empty() || s.language == "off" ? std::vector<std::string>{} : language_chain(s.language);
  s_cache.patches.assign(3, {});
  for (int seq = 0; seq < 3; ++seq) {
    const std::vector<Patch>& list = *sequences(s, seq);
    for (size_t i = 0; i < list.size(); ++i) {
      const Patch& p = list[i];
      const auto& texts = s_cache.encoded[seq][i];
      const auto& errors = s_cache.errors[seq][i];
      PatchCache c;
      const size_t length = p.source.size();
      c.known.push_back(p.source);
      for (const auto& [lang, bytes] : p.language_hex)
        if (bytes.size() == length) c.known.push_back(bytes);
      for (const auto& [lang, entry] : texts)
        if (entry.first && entry.second.size() == length) c.known.push_back(entry.second);
      for (const std::string& lang : chain) {
        auto hex = p.language_hex.find(lang);
        if (hex != p.language_hex.end()) {
          c.has_target = true;
          c.target = hex->second;
          break;
        }
        auto text = texts.find(lang);
        if (text == texts.end()) continue;
        if (text->second.first) {
          c.has_target = true;
          c.target = text->second.second;
          break;
        }
        c.has_error = true;
        c.error = errors.at(lang);
      }
      s_cache.patches[seq].push_back(std::move(c));
    }
  }
}

const std::vector<PatchCache>& cached(int seq) {
  const State& s = state();
  if (s_cache.table_generation != s_generation) {
    build_texts(s);
    s_cache.table_generation = s_generation;
    s_cache.built_generation = ~uint64_t(0);
  }
  if (s_cache.built_generation != s_generation || s_cache.language != s.language) {
    build_targets(s);
    s_cache.built_generation = s_generation;
    s_cache.language = s.language;
  }
  return s_cache.patches[seq];
}

// The wanted bytes of a patch for the selected language, or null; leaves in
// last_error what encoding afresh would.
const Bytes* target_of(State& s, const PatchCache& c) {
  if (c.has_error) s.last_error = c.error;
  return c.has_target ? &c.target : nullptr;
}

bool is_known(const PatchCache& c, const uint8_t* bytes) {
  for (const Bytes& k : c.known)
    if (k.empty() || std::memcmp(k.data(), bytes, k.size()) == 0) return true;
  return false;
}

void rom_pass(State& s) {
  if (g_snes) {
    const std::vector<PatchCache>& cache = cached(0);
    for (size_t i = 0; i < s.rom_patches.size(); ++i) {
      Cart* cart = g_snes->cart;
      if (!cart || !cart->rom) continue;
      const Patch& p = s.rom_patches[i];
      const size_t length = p.source.size();
      if (!length || uint64_t(p.address) + length > cart->rom_size) continue;
      const Bytes* wanted = target_of(s, cache[i]);
      if (!wanted) wanted = &p.source;
      if (wanted->size() != length) continue;
      uint8_t* at = cart->rom + p.address;
      if (!is_known(cache[i], at)) continue;
      if (std::memcmp(at, wanted->data(), length) != 0) {
        std::memcpy(at, wanted->data(), length);
        ++s.rom_applies;
      }
    }
  }
  s.rom_dirty = false;
}

void ram_pass(State& s) {
  if (!g_snes) return;
  const std::vector<PatchCache>& cache = cached(1);
  for (size_t i = 0; i < s.ram_patches.size(); ++i) {
    uint8_t* ram = g_snes->ram;
    const Patch& p = s.ram_patches[i];
    const size_t length = p.source.size();
    if (!ram || !length) continue;
    const uint32_t offset = p.address >= 0x7E0000 && p.address <= 0x7FFFFF ? p.address & 0x1FFFF : p.address;
    if (uint64_t(offset) + length > 0x20000) continue;
    const Bytes* wanted = target_of(s, cache[i]);
    if (!wanted || wanted->size() != length) continue;
    uint8_t* at = ram + offset;
    if (std::memcmp(at, wanted->data(), length) == 0) continue;  // in place: a known version
    if (!is_known(cache[i], at)) continue;
    std::memcpy(at, wanted->data(), length);
    ++s.ram_applies;
  }
}

uint8_t vram_byte(const Ppu* ppu, uint32_t b) {
  const uint16_t w = ppu->vram[(b >> 1) & 0x7FFF];
  return b & 1 ? uint8_t(w >> 8) : uint8_t(w);
}

void vram_pass(State& s) {
  if (Ppu* ppu = g_ppu) {
    const std::vector<PatchCache>& cache = cached(2);
    Bytes current;
    for (size_t i = 0; i < s.vram_patches.size(); ++i) {
      const Patch& p = s.vram_patches[i];
      const size_t length = p.source.size();
      if (!length || uint64_t(p.address) + length > 0x10000) continue;
      const Bytes* wanted = target_of(s, cache[i]);
      if (!wanted || wanted->size() != length) continue;
      current.resize(length);
      for (size_t k = 0; k < length; ++k) current[k] = vram_byte(ppu, p.address + uint32_t(k));
      if (p.guard.empty()) {
        if (!is_known(cache[i], current.data())) continue;
      } else {
        if (uint64_t(p.guard_address) + p.guard.size() > 0x10000) continue;
        bool present = true;
        for (size_t k = 0; k < p.guard.size() && present; ++k)
          present = vram_byte(ppu, p.guard_address + uint32_t(k)) == p.guard[k];
        if (!present) continue;
      }
      if (current == *wanted) continue;
      for (size_t k = 0; k < length; ++k) {
        const uint32_t b = p.address + uint32_t(k);
        uint16_t& w = ppu->vram[(b >> 1) & 0x7FFF];
        w = b & 1 ? uint16_t((w & 0x00FF) | (*wanted)[k] << 8) : uint16_t((w & 0xFF00) | (*wanted)[k]);
      }
      ++s.vram_applies;
    }
  }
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

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool parse_string(const std::string& raw, std::string& out) {
  const std::string text = trim(raw);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  std::string result;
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

bool parse_hex(const std::string& text, Bytes& out) {
  std::string s;
  if (!parse_string(text, s)) return false;
  out.clear();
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

bool parse_u32(const std::string& raw, uint32_t& out) {
  const std::string text = trim(raw);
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

// Where a patch of the sequence may lie, by the rules of its pass.
uint64_t patch_offset(int seq, uint32_t address) {
  if (seq == 1 && address >= 0x7E0000 && address <= 0x7FFFFF) return address & 0x1FFFF;
  return address;
}

const char* const kSequenceNames[3] = {"ROM", "work RAM", "VRAM"};
const uint64_t kSequenceLimits[3] = {kRomLimit, kRamLimit, kVramLimit};

// What the reader would otherwise drop without a word: a place outside the
// memory the pass writes, a translation whose bytes are not the source's
// length, a text the glyphs cannot write.
bool check_patches(const State& s, const std::vector<PatchLines> (&lines)[3], std::string& error) {
  const GlyphIndex find(s.glyphs);
  for (int seq = 0; seq < 3; ++seq) {
    const std::vector<Patch>& list = *sequences(s, seq);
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
      if (!length) continue;
      for (const auto& [lang, bytes] : p.language_hex) {
        if (bytes.size() != length) {
          error = line_error(at.hex.at(lang), "'" + lang + "_hex' has " + std::to_string(bytes.size()) +
                                                  " bytes where the source has " + std::to_string(length));
          return false;
        }
      }
      for (const auto& [lang, text] : p.language_text) {
        Bytes out;
        std::string reason;
        if (!encode_with(text, out, reason, find)) {
          error = line_error(at.text.at(lang), "'" + lang + "': " + reason);
          return false;
        }
        if (out.size() != length) {
          error = line_error(at.text.at(lang), "'" + lang + "' encodes to " + std::to_string(out.size()) +
                                                   " bytes where the source has " + std::to_string(length));
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool parse_table(const std::string& path, std::string& error) {
  State& s = state();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = "cannot open translation table: " + path;
    return false;
  }
  // Read at most one byte past the bound: a huge file, a FIFO or a device
  // costs no more than the largest table.
  std::string data;
  char chunk[65536];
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
  Section section = Section::kTop;
  unsigned long number = 0;
  size_t pos = 0;
  // A byte-order mark is no part of the first key.
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    line = trim(cut_comment(line));
    if (line.empty()) continue;
    if (line.size() >= 4 && starts_with(line, "[[") && ends_with(line, "]]")) {
      const std::string name = trim(line.substr(2, line.size() - 4));
      if (name.find('\0') != std::string::npos) {
        error = line_error(number, "a NUL byte in the section name");
        return false;
      }
      section = section_of(name);
      int seq = -1;
      switch (section) {
        case Section::kGlyph:
          if (s.glyphs.size() >= kMaxGlyphs) {
            error = line_error(number, "more than " + std::to_string(kMaxGlyphs) + " [[glyph]] sections");
            return false;
          }
          s.glyphs.emplace_back();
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
    if (eq == std::string::npos) {
      error = "invalid translation line " + std::to_string(number);
      return false;
    }
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key.find('\0') != std::string::npos) {
      error = line_error(number, "a NUL byte in the key");
      return false;
    }
    std::string reason;
    bool ok = true;
    switch (section) {
      case Section::kTop: ok = apply_top(s, key, value, reason); break;
      case Section::kGlyph: ok = apply_glyph(s.glyphs.back(), key, value, reason); break;
      case Section::kRom: ok = apply_patch(s.rom_patches.back(), lines[0].back(), number, key, value, reason); break;
      case Section::kRam: ok = apply_patch(s.ram_patches.back(), lines[1].back(), number, key, value, reason); break;
      case Section::kVram: ok = apply_patch(s.vram_patches.back(), lines[2].back(), number, key, value, reason); break;
      case Section::kNone: break;
    }
    if (!ok) {
      error = line_error(number, reason);
      return false;
    }
  }
  std::vector<GlyphMapping> kept;
  for (GlyphMapping& g : s.glyphs)
    if (!g.label.empty() && !g.bytes.empty()) kept.push_back(std::move(g));
  s.glyphs = std::move(kept);
  return check_patches(s, lines, error);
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
