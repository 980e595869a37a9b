// Translation tables that declare far more work than their size, made in
// memory (the largest is the 8 MiB a table may have; a package compresses
// each to a few kilobytes), each with the refusal the reader gives. The
// table reader's tests read them all; the ROM runner's test runs the
// `in_runner` ones through a package.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostile_xlate {

struct Table {
  const char* name;
  std::string text;
  std::string error;
  bool in_runner;
};

// The pieces one after another, in one allocation.
inline std::string join(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out += p;
  return out;
}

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
  const std::string text_100k(100000, 'A'), text_4m(size_t(4) << 20, 'A');
  const std::string glyph_4k_refused = "translation: line 3: a glyph of 4096 bytes; a character's code has at most 16";
  std::vector<Table> out;
  out.push_back({"a 4 KiB glyph written 100,000 times",
                 join({glyph_4k, "[[rom_patch]]\nsrc_hex = \"01 02\"\nfr = \"", text_100k, "\"\n"}), glyph_4k_refused,
                 true});
  out.push_back({"a 4 KiB glyph written 100,000 times without a source",
                 join({glyph_4k, "[[rom_patch]]\nfr = \"", text_100k, "\"\n"}), glyph_4k_refused, true});
  out.push_back({"a 16-byte glyph written 4 Mi times over a 2-byte source",
                 join({glyph_16, "[[ram_patch]]\naddress = 0x7E1000\nsrc_hex = \"01 02\"\nfr = \"", text_4m, "\"\n"}),
                 "translation: line 7: 'fr' encodes to more bytes than the source's 2", false});
  out.push_back({"a 16-byte glyph written 4 Mi times without a source",
                 join({glyph_16, "[[ram_patch]]\naddress = 0x7E1000\nfr = \"", text_4m, "\"\n"}),
                 "translation: line 4: a patch with translations has no 'src_hex'", false});
  return out;
}

// Tables within every per-section bound whose sum is far beyond what a
// translation needs: refused where the whole passes its bound.
inline std::vector<Table> whole_table_bombs() {
  const std::vector<std::string> langs = languages();
  std::string empty_languages, ram_languages;
  std::string empty_patch = "[[rom_patch]]\n";
  std::string ram_patch = "[[ram_patch]]\naddress = 0x7E1000\nsrc_hex = \"0001020304050607\"\n";
  for (const std::string& l : langs) {
    empty_patch += l + "=\"\"\n";
    ram_patch += l + "=\"ABCDEFGH\"\n";
  }
  // A 256 KiB source and 64 texts that each encode to it through a 16-byte
  // glyph: 16.25 MiB to keep from a 1.5 MB file.
  std::string stored = "[[glyph]]\nchar = \"A\"\nhex = \"" + repeat("A5", 16) + "\"\n[[rom_patch]]\nsrc_hex = \"" +
                       std::string(size_t(512) << 10, '0') + "\"\n";
  for (const std::string& l : langs) stored += join({l, " = \"", std::string(16384, 'A'), "\"\n"});
  const std::string ram_128k = join({"[[ram_patch]]\nsrc_hex = \"", std::string(size_t(256) << 10, '0'), "\"\n"});
  const std::string vram_64k = join({"[[vram_patch]]\nsrc_hex = \"", std::string(size_t(128) << 10, '0'), "\"\n"});
  std::vector<Table> out;
  // The 65,537th translation is the first of the 1,025th patch.
  out.push_back({"18,558 patches of 64 empty languages", repeat(empty_patch, 18558),
                 "translation: line " + std::to_string(1024 * 65 + 2) + ": more than 65536 translations", true});
  out.push_back({"4,723 work RAM patches of 64 eight-byte languages", repeat(ram_patch, 4723),
                 "translation: line " + std::to_string(1024 * 67 + 4) + ": more than 65536 translations", true});
  out.push_back({"16.25 MiB kept from 1.5 MB", std::move(stored),
                 "translation: line 69: more than 16777216 bytes of patches and translations", false});
  out.push_back({"work RAM patches past 512 KiB", repeat(ram_128k, 4) + "[[ram_patch]]\nsrc_hex = \"00\"\n",
                 "translation: line 10: more than 524288 bytes of work RAM patches", false});
  out.push_back({"VRAM patches and guards past 256 KiB", repeat(vram_64k, 4) + "guard_hex = \"00\"\n",
                 "translation: line 9: more than 262144 bytes of VRAM patches and guards", false});
  return out;
}

}  // namespace hostile_xlate
