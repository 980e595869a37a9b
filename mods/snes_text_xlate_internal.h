// The translation patcher's records and the pieces its tests reach: the
// table reader and its value parsers, the encoder, the language chain and
// the patch matching, all over the one process-wide State.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace SnesTextXlate {

using Bytes = std::vector<uint8_t>;

struct GlyphMapping {
  std::string label;  // one UTF-8 character
  Bytes bytes;        // the game's code for it
};

struct Patch {
  std::string kind;  // the section that opened it
  uint32_t address = 0;
  Bytes source;  // the game's own bytes; their count is the patch length
  std::map<std::string, Bytes> language_hex;
  std::map<std::string, std::string> language_text;
  uint32_t guard_address = 0;
  Bytes guard;  // VRAM only
};

struct State {
  std::string table;
  std::string default_lang = "en";
  std::string language = "off";
  std::map<std::string, std::string> fallbacks;
  std::string last_error;
  std::vector<GlyphMapping> glyphs;
  std::vector<Patch> rom_patches;
  std::vector<Patch> ram_patches;
  std::vector<Patch> vram_patches;
  bool loaded = false;
  bool rom_dirty = true;
  bool vram_dirty = true;
  uint64_t ram_applies = 0;
  uint64_t rom_applies = 0;
  uint64_t vram_applies = 0;
};

State& state();

// The reader appends to the State and clears nothing.
bool parse_table(const std::string& path, std::string& error);
std::string trim(std::string_view text);
bool parse_string(std::string_view text, std::string& out);
bool parse_hex(std::string_view text, Bytes& out);
bool parse_u32(std::string_view text, uint32_t& out);

bool encode_text(const std::string& text, Bytes& out, std::string& error);
std::vector<std::string> language_chain(const std::string& language);
// The patch's own hex entry, `scratch` filled by the encoder, or null.
const Bytes* patch_native_target(const Patch& patch, const std::string& language, Bytes& scratch);
bool patch_matches_any_target(const Patch& patch, const uint8_t* bytes, size_t length);

// The text with quotes and backslashes escaped for a JSON string.
std::string json_escape(const std::string& text);

}  // namespace SnesTextXlate
