// Translation tables that declare far more work than their size, made in
// memory (the largest is the 8 MiB a table may have; a package compresses
// each to a few kilobytes), each with the refusal the reader gives. The
// table reader's tests read them all; the ROM runner's test runs the
// `in_runner` ones through a package.
#pragma once

#include <string>
#include <vector>

namespace hostile_xlate {

struct Table {
  const char* name;
  std::string text;
  std::string error;
  bool in_runner;
};

inline std::string repeat(const std::string& text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// 64 language names that sort in the order they are written.
inline std::vector<std::string> languages() {
  std::vector<std::string> out;
  for (int i = 0; i < 64; ++i) out.push_back(std::string(1, char('a' + i / 8)) + char('a' + i % 8));
  return out;
}

// A glyph's bytes are written once per character of a text: a long glyph,
// or a long text, multiplies the table, whether its patch has a source to
// compare against or not.
inline std::vector<Table> encoding_bombs() {
  const std::string glyph_4k = "[[glyph]]\nchar = \"A\"\nhex = \"" + std::string(8192, 'A') + "\"\n";
  const std::string glyph_16 = "[[glyph]]\nchar = \"A\"\nhex = \"" + repeat("A5", 16) + "\"\n";
  const std::string text_100k = "fr = \"" + std::string(100000, 'A') + "\"\n";
  const std::string text_4m = "fr = \"" + std::string(size_t(4) << 20, 'A') + "\"\n";
  const std::string glyph_4k_refused = "translation: line 3: a glyph of 4096 bytes; a character's code has at most 16";
  return {
      {"a 4 KiB glyph written 100,000 times", glyph_4k + "[[rom_patch]]\nsrc_hex = \"01 02\"\n" + text_100k,
       glyph_4k_refused, true},
      {"a 4 KiB glyph written 100,000 times without a source", glyph_4k + "[[rom_patch]]\n" + text_100k,
       glyph_4k_refused, true},
      {"a 16-byte glyph written 4 Mi times over a 2-byte source",
       glyph_16 + "[[ram_patch]]\naddress = 0x7E1000\nsrc_hex = \"01 02\"\n" + text_4m,
       "translation: line 7: 'fr' encodes to more bytes than the source's 2", false},
      {"a 16-byte glyph written 4 Mi times without a source",
       glyph_16 + "[[ram_patch]]\naddress = 0x7E1000\n" + text_4m,
       "translation: line 4: a patch with translations has no 'src_hex'", false},
  };
}

// Tables within every per-section bound whose sum is far beyond what a
// translation needs: refused where the whole passes its bound.
inline std::vector<Table> whole_table_bombs() {
  const std::vector<std::string> langs = languages();
  std::string empty_languages, ram_languages;
  for (int p = 0; p < 18558; ++p) {
    empty_languages += "[[rom_patch]]\n";
    for (const std::string& l : langs) empty_languages += l + "=\"\"\n";
  }
  for (int p = 0; p < 4723; ++p) {
    ram_languages += "[[ram_patch]]\naddress = 0x7E1000\nsrc_hex = \"0001020304050607\"\n";
    for (const std::string& l : langs) ram_languages += l + "=\"ABCDEFGH\"\n";
  }
  // A 256 KiB source and 64 texts that each encode to it through a 16-byte
  // glyph: 16.25 MiB to keep from a 1.5 MB file.
  std::string stored = "[[glyph]]\nchar = \"A\"\nhex = \"" + repeat("A5", 16) + "\"\n[[rom_patch]]\nsrc_hex = \"" +
                       std::string(size_t(512) << 10, '0') + "\"\n";
  for (const std::string& l : langs) stored += l + " = \"" + std::string(16384, 'A') + "\"\n";
  const std::string ram_128k = "[[ram_patch]]\nsrc_hex = \"" + std::string(size_t(256) << 10, '0') + "\"\n";
  const std::string vram_64k = "[[vram_patch]]\nsrc_hex = \"" + std::string(size_t(128) << 10, '0') + "\"\n";
  return {
      // The 65,537th translation is the first of the 1,025th patch.
      {"18,558 patches of 64 empty languages", empty_languages,
       "translation: line " + std::to_string(1024 * 65 + 2) + ": more than 65536 translations", true},
      {"4,723 work RAM patches of 64 eight-byte languages", ram_languages,
       "translation: line " + std::to_string(1024 * 67 + 4) + ": more than 65536 translations", true},
      {"16.25 MiB kept from 1.5 MB", stored,
       "translation: line 69: more than 16777216 bytes of patches and translations", false},
      {"work RAM patches past 512 KiB", repeat(ram_128k, 4) + "[[ram_patch]]\nsrc_hex = \"00\"\n",
       "translation: line 10: more than 524288 bytes of work RAM patches", false},
      {"VRAM patches and guards past 256 KiB",
       repeat(vram_64k, 4) + "guard_hex = \"00\"\n",
       "translation: line 9: more than 262144 bytes of VRAM patches and guards", false},
  };
}

}  // namespace hostile_xlate
