// The translation table reader, the encoder, the language chains and the
// patch matching, over hand-worked tables: each case is the table's text and
// what the State holds after reading it, written out by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/snes.h"
#include "mods/snes_text_xlate.h"
#include "mods/snes_text_xlate_internal.h"
#include "tests/mods/hostile_xlate_tables.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace SnesTextXlate;
using ardenfall_test::measure_cost;
using ardenfall_test::ProcessCost;
using ardenfall_test::TempDir;
using ardenfall_test::write_text;

namespace {

// Two lower-case digits for each byte without separators, so expected dumps are written the same
// way whatever spelling the table used.
std::string hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02x", v);
    out += buf;
  }
  return out;
}

// One line for one patch. The address comes out in decimal, so 0x20 in a table is @32 in a dump.
// The guard appears if it has bytes or a non-zero address, and languages given as hex stand before
// those given as text, whatever their order in the table.
std::string dump_patch(const char* seq, const Patch& p) {
  std::string out = std::string(seq) + " " + p.kind + " @" + std::to_string(p.address) + " src=" + hex(p.source);
  if (!p.guard.empty() || p.guard_address) out += " guard@" + std::to_string(p.guard_address) + "=" + hex(p.guard);
  for (const auto& [lang, b] : p.language_hex) out += " hex[" + lang + "]=" + hex(b);
  for (const auto& [lang, t] : p.language_text) out += " text[" + lang + "]=" + t;
  return out + "\n";
}

// The State as one text: top-level values, glyphs, patches.
std::string dump() {
  // The default language is printed even when the table sets none, so the dump of an empty table
  // is kTop and not an empty string. last_error is not part of the dump.
  const State& s = state();
  std::string out = "default_lang=" + s.default_lang + "\n";
  for (const auto& [from, to] : s.fallbacks) out += "fallback " + from + "->" + to + "\n";
  for (const GlyphMapping& g : s.glyphs) out += "glyph " + g.label + "=" + hex(g.bytes) + "\n";
  for (const Patch& p : s.rom_patches) out += dump_patch("rom", p);
  for (const Patch& p : s.ram_patches) out += dump_patch("ram", p);
  for (const Patch& p : s.vram_patches) out += dump_patch("vram", p);
  return out;
}

struct Read {
  bool ok;
  std::string error, dump;
};

// Writes the text to a file and parses it into a fresh State. The reset matters: the State is
// global and would still hold the glyphs and patches of the case before. The members of the
// returned value are evaluated in order, after parse_table has run, so the dump shows what the
// read left behind, also when it failed.
Read read_table(const std::string& text) {
  TempDir dir;
  const std::string path = dir.file("translation.txt");
  EXPECT_TRUE(write_text(path, text));
  state() = State{};
  std::string error;
  const bool ok = parse_table(path, error);
  return {ok, error, dump()};
}

// The dump is compared for failing tables as well: lines read before the bad one keep their
// effect, and the caller has to reckon with a partly filled State.
struct TableCase {
  const char* name;
  std::string text;
  bool ok;
  std::string error;  // the reader's message when it fails
  std::string dump;   // the State afterwards
};

const std::string kTop = "default_lang=en\n";

TEST(TextXlateTable, HandWorkedTables) {
  // Where a patch has both a source and a text, their lengths must agree, so the sources are cut
  // to fit: the escaped text comes to 11 bytes and gets 22 hex digits. Separators drop out of hex
  // before digits are paired, so c -d e:F_0 1 reads as cdef01. The case with address 3 and then -0
  // shows that -0 is stored as a number, because the dump would otherwise say 3. The literal after
  // the byte-order mark is split, as the f of fallback would continue the hex escape.
  const std::vector<TableCase> cases = {
      {"empty table", "", true, "", kTop},
      {"comments and blanks only", "# nothing\n\n   \t\n", true, "", kTop},
      {"top-level keys", "default_lang = \"fr\"\nfallback_fr-CA = \"fr\"\nfr_fallback = \"en\"\nother = \"x\"\n",
       true, "", "default_lang=fr\nfallback fr->en\nfallback fr-CA->fr\n"},
      {"fallback_ and _fallback set one entry, the later wins",
       "fallback_fr = \"en\"\nfr_fallback = \"de\"\nfallback_ = \"x\"\n_fallback = \"y\"\n", true, "",
       kTop + "fallback ->x\nfallback fr->de\n"},
      {"an unknown top-level key is ignored", "colour = blue\nfallbackfr = \"en\"\n", true, "", kTop},
      {"glyphs: char/utf8, hex/bytes_hex, duplicates kept",
       "[[glyph]]\nchar = \"A\"\nhex = \"01\"\n[[glyph]]\nutf8 = \"\xC3\xA9\"\nbytes_hex = \"1f 01\"\n"
       "[[glyph]]\nchar = \"A\"\nhex = \"09\"\n",
       true, "", kTop + "glyph A=01\nglyph \xC3\xA9=1f01\nglyph A=09\n"},
      {"CRLF line ends",
       "default_lang = \"fr\"\r\n[[rom_patch]]\r\naddress = 0x20\r\nsrc_hex = \"0102\"\r\nfr = \"AB\"\r\n", true, "",
       "default_lang=fr\nrom rom_patch @32 src=0102 text[fr]=AB\n"},
      {"# inside quotes is text, after them a comment",
       "[[ram_patch]]\nsrc_hex = \"01 02 03 04 05\"\nen = \"A # B\" # a comment \"with quotes\"\nfr = \"\\\" # D\"#\n",
       true, "", kTop + "ram ram_patch @0 src=0102030405 text[en]=A # B text[fr]=\" # D\n"},
      {"blanks around the section name; [[ ]] is the top level",
       "[[  ram_patch\t]]\nsrc_hex = \"01\"\nen = \"x\"\n[[ ]]\ndefault_lang = \"de\"\n", true, "",
       "default_lang=de\nram ram_patch @0 src=01 text[en]=x\n"},
      {"entry and glyph_label are RAM patches, vram_patch its own",
       "[[entry]]\naddr = 5\n[[glyph_label]]\naddress = 6\n[[vram_patch]]\naddress = 7\n[[rom_patch]]\n", true, "",
       kTop + "rom rom_patch @0 src=\nram entry @5 src=\nram glyph_label @6 src=\nvram vram_patch @7 src=\n"},
      {"single brackets fail on their line", "# one\n\n[glyph]\nchar = \"A\"\n", false,
       "translation: line 3: neither a [[section]] header nor a key = value line", kTop},
      {"a lone word fails; what was read stays", "[[rom_patch]]\naddress = 9\nword\naddress = 10\n", false,
       "translation: line 3: neither a [[section]] header nor a key = value line", kTop + "rom rom_patch @9 src=\n"},
      {"hex separators anywhere, even inside a pair",
       "[[vram_patch]]\nsrc_hex = \"0-1:2_3 4\t5\"\nguard_hex = \"a:B\"\nguard_address = 0x1F\nfr_hex = \"c -d e:F_0 1\"\n",
       true, "", kTop + "vram vram_patch @0 src=012345 guard@31=ab hex[fr]=cdef01\n"},
      {"a bare _hex names a language", "[[ram_patch]]\nsrc_hex = \"00 00\"\n_hex = \"01\"\n", true, "",
       kTop + "ram ram_patch @0 src=0000 text[_hex]=01\n"},
      {"escapes",
       "[[ram_patch]]\nsrc_hex = \"" + std::string(22, '0') + "\"\nen = \"a\\\"b\\\\c\\nd\\re\\tf\"\n"
       "[[ram_patch]]\nsrc_hex = \"000000\"\nfr = \"a\"b\"\n",
       true, "",
       kTop + "ram ram_patch @0 src=" + std::string(22, '0') + " text[en]=a\"b\\c\nd\re\tf\n"
              "ram ram_patch @0 src=000000 text[fr]=a\"b\n"},
      {"a later line replaces an earlier one",
       "[[rom_patch]]\naddress = 1\naddress = 2\nsrc_hex = \"01\"\nsrc_hex = \"02\"\nfr = \"a\"\nfr = \"b\"\n"
       "fr_hex = \"03\"\nfr_hex = \"04\"\n",
       true, "", kTop + "rom rom_patch @2 src=02 hex[fr]=04 text[fr]=b\n"},
      {"numbers: bounds, bases, signs",
       "[[rom_patch]]\naddress = 4294967295\n[[rom_patch]]\naddress = 3\naddress = -0\n"
       "[[rom_patch]]\naddress = 0X1f\n[[rom_patch]]\naddress = 0xFFFFFFFF\n",
       true, "",
       kTop + "rom rom_patch @4294967295 src=\nrom rom_patch @0 src=\nrom rom_patch @31 src=\nrom rom_patch @4294967295 src=\n"},
      {"a byte-order mark before a comment is skipped", "\xEF\xBB\xBF# title\n", true, "", kTop},
      {"a byte-order mark before a header is skipped", "\xEF\xBB\xBF[[glyph]]\nchar = \"A\"\nhex = \"01\"\n", true,
       "", kTop + "glyph A=01\n"},
      {"a byte-order mark before a key is skipped: the fallback holds",
       "\xEF\xBB\xBF" "fallback_fr = \"en\"\n", true, "", kTop + "fallback fr->en\n"},
      {"a byte-order mark later on is part of its line", "\n\xEF\xBB\xBF[[glyph]]\n", false,
       "translation: line 2: neither a [[section]] header nor a key = value line", kTop},
      {"a line without = counts blank and comment lines", "\n\n# c\n[[rom_patch]]\n\nsrc_hex\n", false,
       "translation: line 6: neither a [[section]] header nor a key = value line", kTop + "rom rom_patch @0 src=\n"},
  };
  for (const TableCase& c : cases) {
    const Read r = read_table(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.dump, c.dump) << c.name;
  }
}

using hostile_xlate::repeat;

// What the reader would otherwise keep in part, drop without a word or grow
// without bound: each is refused, the reason naming the line that broke it.
TEST(TextXlateTable, RefusalsNameTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string glyph_e = "[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"1F 01\"\n";
  std::string many_languages = "[[ram_patch]]\n";
  for (int i = 0; i < 65; ++i) many_languages += "l" + std::to_string(i) + " = \"x\"\n";
  std::string many_fallbacks;
  // One fallback to a line and one more than the bound of 256, so the last line is the one
  // refused.
  for (int i = 0; i < 257; ++i) many_fallbacks += "fallback_l" + std::to_string(i) + " = \"en\"\n";
  // A bad value is reported on its own line. A section that lacks something is reported on its
  // header, since no other line is at fault. A patch that does not fit is reported on its address
  // line, wherever that stands, or on the source's line if it has no address. Work RAM holds
  // 0x20000 bytes, so 0x1FFFF + 2 is one too many. Texts with a NUL give their length, 24 and 14
  // bytes, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"src_hex with an odd digit count", "[[rom_patch]]\nsrc_hex = \"41 42 4\"\n",
       "translation: line 2: the value of 'src_hex' is not hex bytes"},
      {"src_hex with a G", "# c\n[[rom_patch]]\nsource_hex = \"0G\"\n",
       "translation: line 3: the value of 'source_hex' is not hex bytes"},
      {"a language's hex that is no hex", "[[ram_patch]]\nfr_hex = \"zz\"\n",
       "translation: line 2: the value of 'fr_hex' is not hex bytes"},
      {"a guard that is no hex", "[[vram_patch]]\nguard_hex = \"0x\"\n",
       "translation: line 2: the value of 'guard_hex' is not hex bytes"},
      {"a glyph's hex with an odd digit count", "[[glyph]]\nchar = \"D\"\nhex = \"0\"\n",
       "translation: line 3: the value of 'hex' is not hex bytes"},
      {"a glyph's char that is no string", "[[glyph]]\nutf8 = D\n",
       "translation: line 2: the value of 'utf8' is not a quoted string"},
      {"a quoted address", "[[rom_patch]]\naddress = \"5\"\n",
       "translation: line 2: the value of 'address' is not an unsigned 32-bit number"},
      {"an address above 32 bits", "[[rom_patch]]\naddr = 4294967296\n",
       "translation: line 2: the value of 'addr' is not an unsigned 32-bit number"},
      {"a negative guard address", "[[vram_patch]]\nguard_address = -1\n",
       "translation: line 2: the value of 'guard_address' is not an unsigned 32-bit number"},
      {"0x without digits", "[[rom_patch]]\naddress = 0x\n",
       "translation: line 2: the value of 'address' is not an unsigned 32-bit number"},
      {"a bad escape in a text", "[[ram_patch]]\nen = \"\\q\"\n",
       "translation: line 2: the value of 'en' is not a quoted string"},
      {"an escape before the closing quote", "[[ram_patch]]\nen = \"ab\\\"\n",
       "translation: line 2: the value of 'en' is not a quoted string"},
      {"a default language that is no string", "default_lang = fr\n",
       "translation: line 1: the value of 'default_lang' is not a quoted string"},
      {"a fallback that is no string", "\nfr_fallback = 3\n",
       "translation: line 2: the value of 'fr_fallback' is not a quoted string"},
      {"a NUL in a key", std::string("[[ram_patch]]\nf\0r = \"x\"\n", 24),
       "translation: line 2: a NUL byte in the key"},
      {"a NUL in a section name", std::string("[[ram\0patch]]\n", 14),
       "translation: line 1: a NUL byte in the section name"},
      {"a text longer than the source",
       "[[ram_patch]]\naddress = 0x1000\nsrc_hex = \"07 0F\"\nfr = \"ABC\"\n",
       "translation: line 4: 'fr' encodes to more bytes than the source's 2"},
      {"a text that encodes shorter through its glyphs",
       glyph_e + "[[rom_patch]]\nsrc_hex = \"01 02 03\"\nfr = \"\xC3\xA9\"\n",
       "translation: line 6: 'fr' encodes to 2 bytes where the source has 3"},
      {"a text with a character no glyph writes", "[[entry]]\nsrc_hex = \"01 02\"\nfr = \"\xC3\xA8t\"\n",
       "translation: line 3: 'fr': missing glyph mapping for '\xC3\xA8'"},
      {"a language's hex of the wrong length", "[[vram_patch]]\nsrc_hex = \"01 02\"\nde_hex = \"01\"\n",
       "translation: line 3: 'de_hex' has 1 bytes where the source has 2"},
      {"work RAM: one past the end", "[[ram_patch]]\naddress = 0x1FFFF\nsrc_hex = \"07 0F\"\n",
       "translation: line 2: a patch of 2 bytes at address 131071 does not fit in work RAM"},
      {"work RAM: bank $7F one past", "[[ram_patch]]\nsrc_hex = \"07 0F\"\naddress = 0x7FFFFF\n",
       "translation: line 3: a patch of 2 bytes at address 8388607 does not fit in work RAM"},
      {"work RAM: bank $80 is no work-RAM bank", "[[glyph_label]]\naddress = 0x801000\nsrc_hex = \"07\"\n",
       "translation: line 2: a patch of 1 bytes at address 8392704 does not fit in work RAM"},
      {"work RAM: a source longer than work RAM", "[[ram_patch]]\nsrc_hex = \"" + repeat("00", 0x20001) + "\"\n",
       "translation: line 2: a patch of 131073 bytes at address 0 does not fit in work RAM"},
      {"VRAM: one past the end", "[[vram_patch]]\naddress = 0xFFFF\nsrc_hex = \"02 00\"\n",
       "translation: line 2: a patch of 2 bytes at address 65535 does not fit in VRAM"},
      {"VRAM: a guard past the end",
       "[[vram_patch]]\naddress = 0x2001\nsrc_hex = \"00\"\nguard_address = 0xFFFF\nguard_hex = \"00 00\"\n",
       "translation: line 5: the guard does not fit in VRAM"},
      {"ROM: past the largest cartridge image", "[[rom_patch]]\naddress = 0xFFFFFF\nsrc_hex = \"01 02\"\n",
       "translation: line 2: a patch of 2 bytes at address 16777215 does not fit in ROM"},
      {"more RAM patches than a translation needs", repeat("[[ram_patch]]\n", 8193),
       "translation: line 8193: more than 8192 work RAM patches"},
      {"entries count with RAM patches", "# c\n" + repeat("[[entry]]\n[[glyph_label]]\n", 4097),
       "translation: line 8194: more than 8192 work RAM patches"},
      {"more VRAM patches than a translation needs", repeat("[[vram_patch]]\n", 8193),
       "translation: line 8193: more than 8192 VRAM patches"},
      {"more ROM patches than a translation needs", repeat("[[rom_patch]]\n", 65537),
       "translation: line 65537: more than 65536 ROM patches"},
      {"more glyphs than a font needs", repeat("[[glyph]]\n", 16385),
       "translation: line 16385: more than 16384 [[glyph]] sections"},
      {"more languages in one patch", many_languages, "translation: line 66: more than 64 languages in one patch"},
      {"more fallbacks", many_fallbacks, "translation: line 257: more than 256 language fallbacks"},
      // Content the passes would never use.
      {"an unknown section", "[[rom_patch]]\nsrc_hex = \"01\"\n[[rom_patchs]]\nsrc_hex = \"02\"\nfr_hex = \"03\"\n",
       "translation: line 3: unknown section [[rom_patchs]]"},
      {"letter case opens no section", "[[RAM_PATCH]]\nen = \"lost\"\n",
       "translation: line 1: unknown section [[RAM_PATCH]]"},
      {"an unknown section after a glyph", glyph_e + "[[glyphs]]\nchar = \"A\"\nhex = \"01\"\n",
       "translation: line 4: unknown section [[glyphs]]"},
      {"an unknown glyph key", "[[glyph]]\nchra = \"A\"\nhex = \"01\"\n",
       "translation: line 2: unknown [[glyph]] key 'chra'"},
      {"a glyph with an empty hex", "[[glyph]]\nchar = \"C\"\nhex = \"\"\n",
       "translation: line 3: the value of 'hex' is empty"},
      {"a glyph with an empty bytes_hex", "[[glyph]]\nbytes_hex = \" - \"\nchar = \"C\"\n",
       "translation: line 2: the value of 'bytes_hex' is empty"},
      {"a glyph with an empty char", glyph_e + "[[glyph]]\nutf8 = \"\"\nhex = \"01\"\n",
       "translation: line 5: the value of 'utf8' is empty"},
      {"a glyph without hex", glyph_e + "[[glyph]]\nchar = \"B\"\n" + glyph_e,
       "translation: line 4: a [[glyph]] without 'hex'"},
      {"a glyph without char", "# c\n[[glyph]]\nhex = \"02\"\n", "translation: line 2: a [[glyph]] without 'char'"},
      {"a glyph longer than a character's code", "[[glyph]]\nchar = \"A\"\nhex = \"" + repeat("01", 17) + "\"\n",
       "translation: line 3: a glyph of 17 bytes; a character's code has at most 16"},
      {"a text without a source", "[[rom_patch]]\naddress = 5\nfr = \"x\"\n",
       "translation: line 1: a patch with translations has no 'src_hex'"},
      {"a hex translation without a source", "[[ram_patch]]\nsrc_hex = \"01\"\n[[vram_patch]]\nfr_hex = \"01\"\n",
       "translation: line 3: a patch with translations has no 'src_hex'"},
      {"an empty text without a source", "[[entry]]\naddress = 0x7E1000\nen = \"\"\n",
       "translation: line 1: a patch with translations has no 'src_hex'"},
  };
  for (const Case& c : cases) {
    const Read r = read_table(c.text);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  // Just inside every bound reads.
  const std::string inside = many_fallbacks.substr(many_fallbacks.find('\n') + 1) + "[[ram_patch]]\naddress = 0x7FFFFE\nsrc_hex = \"07 0F\"\nfr = \"AB\"\n" +
                             repeat("[[ram_patch]]\n", 8191) + repeat("[[vram_patch]]\n", 8192) +
                             repeat("[[rom_patch]]\n", 65535) +
                             "[[rom_patch]]\naddress = 0xFFFFFE\nsrc_hex = \"01 02\"\n" +
                             repeat("[[glyph]]\nchar = \"A\"\nhex = \"01\"\n", 16383) +
                             "[[glyph]]\nchar = \"Z\"\nhex = \"" + repeat("02", 16) + "\"\n";
  // The counts come to exactly 256 fallbacks, 8192 RAM, 8192 VRAM and 65536 ROM patches and 16384
  // glyphs, the last glyph with 16 bytes. The RAM patch at 0x7FFFFE and the ROM patch at 0xFFFFFE
  // end on the last byte of their ranges. A bound that is off by one fails here.
  const Read r = read_table(inside);
  EXPECT_TRUE(r.ok) << r.error;
}

// The highest resident size so far, which Linux gives in KiB. It does not fall when memory is
// freed, so a difference of two readings shows growth beyond the earlier peak and not what a step
// allocated.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// User and system time of the whole process, all threads included. Unlike wall time it does not
// count waiting for the processor or the disk.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A 100 MB table is refused after reading no more than the largest table
// may hold: its memory and time stay those of an 8 MiB read.
TEST(TextXlateTable, HugeTableIsRefusedCheaply) {
  struct Case {
    const char* name;
    std::string unit;  // repeated to 100 MB
    std::string error;
  };
  const std::vector<Case> cases = {
      {"comment lines", "# " + std::string(61, 'x') + "\n",
       "translation: line 131073: the table is larger than 8 MiB"},
      {"one line without an end", std::string(64, 'z'), "translation: line 1: the table is larger than 8 MiB"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("translation.txt");
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      // 16384 units make a block of 1 MiB, written a hundred times, so the test itself never holds
      // the whole table in memory.
      const std::string block = repeat(c.unit, (1 << 20) / 64);
      for (int i = 0; i < 100; ++i) ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
      ASSERT_EQ(std::fclose(f), 0);
    }
    // Read after the file is written, so that the peak of the writing is not charged to the
    // reader.
    const long rss_before = max_rss_kib();
    const double cpu_before = cpu_seconds();
    state() = State{};
    const int ok = snes_text_xlate_init_c(path.c_str(), "fr");
    const double cpu = cpu_seconds() - cpu_before;
    const long grown_kib = max_rss_kib() - rss_before;
    EXPECT_EQ(ok, 0) << c.name;
    EXPECT_EQ(std::string(snes_text_xlate_last_error_c()), c.error) << c.name;
    EXPECT_LT(grown_kib, 64 * 1024) << c.name << ": peak memory grew by " << grown_kib << " KiB";
    // A second of work on a quiet machine; the bound leaves room for a loaded one.
    EXPECT_LT(cpu, 5.0) << c.name << ": " << cpu << " s of CPU";
    snes_text_xlate_shutdown_c();
  }
}

// Tables that declare far more work than their size: each is refused, with
// its line, at the cost of reading the file, and the frames after it cost
// nothing (they run over a machine's work RAM, without a cartridge).
void expect_refused_cheaply(const std::vector<hostile_xlate::Table>& tables, int frames) {
  // The frame hook reaches work RAM through g_snes. Both objects are static and start zeroed, and
  // only the ram pointer is filled in. The global is set back to null at the end, so later tests
  // do not see this machine.
  static uint8_t ram[0x20000];
  static Snes snes;
  snes.ram = ram;
  g_snes = &snes;
  for (const hostile_xlate::Table& t : tables) {
    TempDir dir;
    const std::string path = dir.file("translation.txt");
    ASSERT_TRUE(write_text(path, t.text)) << t.name;
    // Neither a success nor a refusal, so a call that did not happen would show in the check.
    int ok = -1;
    std::string error;
    const ProcessCost load = measure_cost([&] {
      ok = snes_text_xlate_init_c(path.c_str(), "fr");
      // Copied before the frames run, so the comparison sees the message of the read itself.
      error = snes_text_xlate_last_error_c();
    });
    // The frames run although the read was refused: a table that was dropped must leave no work
    // behind for them.
    const ProcessCost run = measure_cost([&] {
      for (int i = 0; i < frames; ++i) snes_text_xlate_on_frame_c();
    });
    EXPECT_EQ(ok, 0) << t.name;
    EXPECT_EQ(error, t.error) << t.name;
    EXPECT_LT(load.cpu_seconds, 1.0) << t.name << ": the read took " << load.cpu_seconds << " s of CPU";
    EXPECT_LT(load.peak_growth_kib, 64 * 1024) << t.name << ": the read grew the peak by " << load.peak_growth_kib
                                               << " KiB";
    // One millisecond for each frame: 0.02 s for twenty frames, 0.001 s for one.
    EXPECT_LT(run.cpu_seconds, 0.001 * frames)
        << t.name << ": " << frames << " frames took " << run.cpu_seconds << " s of CPU";
    EXPECT_LT(run.peak_growth_kib, 64 * 1024) << t.name << ": the frames grew the peak by " << run.peak_growth_kib
                                              << " KiB";
    snes_text_xlate_shutdown_c();
  }
  g_snes = nullptr;
}

TEST(TextXlateCost, EncodingBombsAreRefusedCheaply) { expect_refused_cheaply(hostile_xlate::encoding_bombs(), 1); }

// Twenty frames: a table that was kept would show its per-frame cost.
TEST(TextXlateCost, WholeTableBoundsAreRefusedCheaply) {
  expect_refused_cheaply(hostile_xlate::whole_table_bombs(), 20);
}

// Just inside the whole-table bounds, the table reads.
TEST(TextXlateCost, JustInsideTheWholeTableBoundsReads) {
  const std::vector<std::string> langs = hostile_xlate::languages();
  // One A encodes to 16 bytes, so a short text in the table stands for a long translation in
  // memory.
  std::string table = "[[glyph]]\nchar = \"A\"\nhex = \"" + repeat("A5", 16) + "\"\n";
  // 1,023 patches of 64 one-byte texts, one large source with 63 texts and a
  // hex translation (65,536 translations), and 384 KiB of work RAM and VRAM
  // patches: all but the last few hundred of 16 MiB kept.
  for (int p = 0; p < 1023; ++p) {
    table += "[[rom_patch]]\naddress = " + std::to_string(p) + "\nsrc_hex = \"00\"\n";
    for (const std::string& l : langs) table += l + "=\"x\"\n";
  }
  // What the other patches keep: 65 bytes for each small one, its source byte and 64 texts, plus
  // 384 KiB. That is 66495 + 393216 = 459711 bytes.
  const size_t others = 1023 * 65 + (size_t(384) << 10);
  // The large patch keeps its source and 64 translations, 65 runs of equal length, so the rest of
  // 16 MiB is divided by 65. Rounding down to a multiple of 16 lets a whole number of A glyphs
  // fill a text. The result is 251024 bytes, or 15689 letters.
  const size_t big = ((size_t(16) << 20) - others) / 65 / 16 * 16;
  // Guards the sums above: 65 * 251024 + 459711 = 16776271, which is 945 bytes below 16 MiB. If a
  // count is changed and the table drifts away from the bound, this fails instead of the test
  // passing for nothing.
  ASSERT_GT(65 * big + others, (size_t(16) << 20) - 1024);
  table += "[[rom_patch]]\naddress = 0x10000\nsrc_hex = \"" + std::string(big * 2, '0') + "\"\nzz_hex = \"" +
           std::string(big * 2, '1') + "\"\n";
  // Together with zz_hex these are 64 translations, and 1023 * 64 + 64 gives the 65536.
  for (int i = 0; i < 63; ++i) table += langs[size_t(i)] + " = \"" + std::string(big / 16, 'A') + "\"\n";
  // Two digits make a byte, so each of these sources covers the whole 128 KiB of work RAM from
  // address 0; the next line does the same for the 64 KiB of VRAM.
  table += repeat("[[ram_patch]]\nsrc_hex = \"" + std::string(size_t(256) << 10, '0') + "\"\n", 2);
  table += repeat("[[vram_patch]]\nsrc_hex = \"" + std::string(size_t(128) << 10, '0') + "\"\n", 2);
  const Read r = read_table(table);
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(TextXlateTable, CrlfReadsAsLf) {
  const std::string lf =
      "default_lang = \"fr\"\nfallback_fr = \"en\"\n[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"1F 01\"\n"
      "[[ram_patch]]\naddress = 0x7E1000\nsrc_hex = \"07 0F\"\nfr = \"\xC3\xA9\" # accent\nen_hex = \"01:02\"\n";
  std::string crlf;
  // Only line ends change, so any difference between the dumps comes from the carriage returns.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Read a = read_table(lf), b = read_table(crlf);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.dump, b.dump);
  // Equal dumps could still be equally wrong, so the content is checked too. The address stays as
  // the table wrote it, 0x7E1000 = 8261632, and is not turned into an offset in work RAM.
  EXPECT_EQ(a.dump, "default_lang=fr\nfallback fr->en\nglyph \xC3\xA9=1f01\n"
                    "ram ram_patch @8261632 src=070f hex[en]=0102 text[fr]=\xC3\xA9\n");
}

TEST(TextXlateTable, MissingFileNamesThePath) {
  TempDir dir;
  state() = State{};
  std::string error;
  EXPECT_FALSE(parse_table(dir.file("none.txt"), error));
  // No line number here, as nothing was read; the system's reason follows the path.
  EXPECT_EQ(error, "cannot open translation table: " + dir.file("none.txt") + ": No such file or directory");
}

// Only a regular file is read: a FIFO would hold the reader until some
// writer came, a folder or a device is no table. A link to a table is
// followed.
TEST(TextXlateTable, OnlyARegularFileIsRead) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.txt"), folder = dir.file("folder.txt"), table = dir.file("table.txt"),
                    link = dir.file("link.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(write_text(table, "[[glyph]]\nchar = \"A\"\nhex = \"01\"\n"));
  ASSERT_EQ(symlink(table.c_str(), link.c_str()), 0);
  // /dev/zero stands for the devices: it opens at once and has no end, so the refusal has to come
  // from the file's type and not from a failed open.
  for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
    // A reader that waits on the FIFO is let go by a writer that opens and
    // closes it, after the case has failed.
    std::promise<std::pair<bool, std::string>> result;
    // On a thread of its own because opening a FIFO without a writer blocks, and a blocked call
    // would hang the test program. The thread uses path and result by reference, so it has to be
    // joined before the loop body ends.
    std::thread reader([&] {
      std::string error;
      const bool ok = parse_table(path, error);
      result.set_value({ok, error});
    });
    std::future<std::pair<bool, std::string>> done = result.get_future();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << path << ": the reader waits on it";
      // O_NONBLOCK keeps this open from blocking in its turn if no reader is there. The close then
      // gives a waiting reader the end of the file, so that the join below returns.
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    reader.join();
    const auto [ok, error] = done.get();
    EXPECT_FALSE(ok) << path;
    EXPECT_EQ(error, "cannot open translation table: " + path + ": not a regular file");
  }
  // The State is cleared first, so the glyph in the dump can only have come through the link.
  state() = State{};
  std::string error;
  EXPECT_TRUE(parse_table(link, error)) << error;
  EXPECT_EQ(dump(), kTop + "glyph A=01\n");
}

TEST(TextXlateTable, ValueParsers) {
  EXPECT_EQ(trim(" \t\v\f\r\nx y\r\n "), "x y");
  std::string s;
  EXPECT_TRUE(parse_string("  \"\"  ", s));
  EXPECT_EQ(s, "");
  // A single quote cannot serve as both the opening and the closing one.
  EXPECT_FALSE(parse_string("\"", s));
  EXPECT_FALSE(parse_string("x\"\"", s));
  // Starts with a byte in it, so that the empty result shows the output being replaced and not
  // appended to.
  Bytes b = {9};
  EXPECT_TRUE(parse_hex("\"\"", b));
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(parse_hex("01", b)) << "hex bytes are a string";
  // A value that none of the refused texts could produce; it has to survive them all.
  uint32_t n = 77;
  EXPECT_FALSE(parse_u32("", n));
  EXPECT_FALSE(parse_u32("0x", n));
  EXPECT_FALSE(parse_u32("-5", n));
  // This is 2^64 + 1, so a reader that ignored the overflow and cut the number to 32 bits would
  // accept it.
  EXPECT_FALSE(parse_u32("18446744073709551617", n));
  EXPECT_FALSE(parse_u32("-18446744069414584321", n)) << "wraps to 4294967295 in strtoull";
  EXPECT_EQ(n, 77u) << "a failed number leaves the output alone";
  EXPECT_TRUE(parse_u32(" 0x7e1000 ", n));
  EXPECT_EQ(n, 0x7E1000u);
}

// Glyphs as a table sets them; the encoder and chains read the State.
void set_glyphs(const std::vector<std::pair<std::string, Bytes>>& glyphs) {
  state() = State{};
  for (const auto& [label, bytes] : glyphs) state().glyphs.push_back({label, bytes});
}

TEST(TextXlateEncoding, TextsToGameBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string bytes_or_error;
  };
  // Beside plain mappings the set has ones that test the lookup: a label of two letters, two
  // entries for one character, and a label whose lead byte C3 announces two bytes but is followed
  // by a Z.
  set_glyphs({{"A", {0x01}},
              {"AB", {0x77}},
              {"\xC3\xA9", {0x1F, 0x01}},
              {"\xC3\xA9", {0x1F, 0x09}},
              {"\xF0\x9F\x97\xA1", {0xE0, 0xE1, 0xE2}},
              {"\xC3Z", {0x5A, 0x5A}}});
  // The encoder steps by the length that the lead byte announces, so AB is looked up as A and then
  // B and gives 01 42. A character below 0x80 without a mapping stands for itself, while one from
  // 0x80 up is an error. A character cut off by the end of the text is reported by its lead byte
  // alone.
  const std::vector<Case> cases = {
      {"empty", "", true, ""},
      {"plain ASCII is its own bytes", "xyz!", true, "78797a21"},
      {"a one-letter mapping replaces the letter", "BAA", true, "420101"},
      {"a two-letter mapping is never used", "AB", true, "0142"},
      {"the first mapping of a character wins", "\xC3\xA9" "A", true, "1f0101"},
      {"a four-byte character", "\xF0\x9F\x97\xA1", true, "e0e1e2"},
      {"continuation bytes are not checked", "\xC3Z", true, "5a5a"},
      {"a character without a mapping", "x\xC3\xA8y", false, "missing glyph mapping for '\xC3\xA8'"},
      {"a lone byte of 0x80 or above", "a\x80", false, "missing glyph mapping for '\x80'"},
      {"a lead byte cut off at the end", "a\xE2\x82", false, "missing glyph mapping for '\xE2'"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string error;
    const bool ok = encode_text(c.text, out, error);
    EXPECT_EQ(ok, c.ok) << c.name;
    // One column serves both outcomes: the bytes in hex after a success, the message after a
    // refusal.
    EXPECT_EQ(ok ? hex(out) : error, c.bytes_or_error) << c.name;
  }
}

// Joins the chain with commas in the order in which languages are tried; a chain without languages
// gives an empty string.
std::string chain_text(const std::string& language) {
  std::string out;
  for (const std::string& l : language_chain(language)) out += (out.empty() ? "" : ",") + l;
  return out;
}

TEST(TextXlateEncoding, LanguageChains) {
  state() = State{};
  State& s = state();
  // Holds a cycle, a way into it from outside, and two dead ends. "off" and the empty string end a
  // chain without being added to it, so de and it stand alone. A language without an entry, such
  // as xx, still heads its own chain.
  s.fallbacks = {{"fr", "en"}, {"en", "fr"}, {"fr-CA", "fr"}, {"de", "off"}, {"it", ""}};
  EXPECT_EQ(chain_text("fr"), "fr,en") << "a cycle ends at the repeat";
  EXPECT_EQ(chain_text("fr-CA"), "fr-CA,fr,en");
  EXPECT_EQ(chain_text("off"), "");
  EXPECT_EQ(chain_text("de"), "de");
  EXPECT_EQ(chain_text("it"), "it");
  EXPECT_EQ(chain_text("xx"), "xx");
  EXPECT_EQ(chain_text(""), "en,fr") << "the empty language is default_lang";
  s.default_lang = "off";
  EXPECT_EQ(chain_text(""), "");
  s.fallbacks.clear();
  // l1 leads to l2 and so on up to l9, with no repeat that could end the chain early, so it is the
  // length bound that stops it.
  for (int i = 1; i < 9; ++i) s.fallbacks["l" + std::to_string(i)] = "l" + std::to_string(i + 1);
  EXPECT_EQ(chain_text("l1"), "l1,l2,l3,l4,l5,l6,l7,l8") << "nine languages: the chain stops after the eighth";
}

TEST(TextXlateEncoding, TargetsAndKnownVersions) {
  // Has to come before the fallbacks are set, since it resets the State.
  set_glyphs({{"\xC3\xA9", {0x1F, 0x01}}});
  state().fallbacks = {{"fr", "en"}, {"fr-CA", "fr"}};
  Patch p;
  p.source = {0x07, 0x0F, 0x0F};
  p.language_text["en"] = "abc";
  Bytes scratch;
  const Bytes* t = patch_native_target(p, "fr", scratch);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hex(*t), "616263") << "fr falls back to en's text";
  // An encoded text lives in the caller's buffer. The pointer is therefore good only until the
  // buffer is used again, and each result is checked before the next call.
  EXPECT_EQ(t, &scratch);
  EXPECT_EQ(patch_native_target(p, "off", scratch), nullptr);
  // The default language is en and the patch has a text for it, yet the empty language gives no
  // target: the default is not put in its place here, unlike in language_chain.
  EXPECT_EQ(patch_native_target(p, "", scratch), nullptr);
  EXPECT_EQ(patch_native_target(p, "de", scratch), nullptr);

  // fr's text fails to encode: en's hex, and the message stays.
  p.language_text["fr"] = "\xC3\xA8t";
  p.language_hex["en"] = {0x0A, 0x0B, 0x0C};
  state().last_error.clear();
  // The chain is fr-CA, fr, en. The first has no translation and the second a text that cannot be
  // encoded, so the third supplies the bytes.
  t = patch_native_target(p, "fr-CA", scratch);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hex(*t), "0a0b0c") << "en's hex is preferred to en's text";
  EXPECT_EQ(state().last_error, "missing glyph mapping for '\xC3\xA8'");
  // This text encodes to 1F 01 and then 74, three bytes like the source, so the search now ends at
  // fr and does not reach en's hex.
  p.language_text["fr"] = "\xC3\xA9t";
  t = patch_native_target(p, "fr", scratch);
  EXPECT_EQ(hex(*t), "1f0174") << "an earlier language wins";

  // Known versions: the source, any language's hex or text, of that length.
  const std::vector<std::pair<Bytes, bool>> known = {
      {{0x07, 0x0F, 0x0F}, true},  {{0x0A, 0x0B, 0x0C}, true},  {{0x1F, 0x01, 0x74}, true},
      {{0x61, 0x62, 0x63}, true},  {{0x07, 0x0F, 0x0E}, false}, {{0x07, 0x0F}, false}};
  state().last_error.clear();
  for (const auto& [bytes, expected] : known)
    EXPECT_EQ(patch_matches_any_target(p, bytes.data(), bytes.size()), expected) << hex(bytes);
  // The bytes offered are the raw text itself, so this also shows that an unencodable text is not
  // compared in its unencoded form.
  p.language_text["de"] = "\xC3\xA8\xC3\xA8";
  EXPECT_FALSE(patch_matches_any_target(p, reinterpret_cast<const uint8_t*>("\xC3\xA8\xC3\xA8"), 4));
  EXPECT_EQ(state().last_error, "") << "a text that fails to encode is passed over without a message";
  Patch empty;
  EXPECT_TRUE(patch_matches_any_target(empty, nullptr, 0)) << "two empty sequences are equal";
}

}  // namespace
