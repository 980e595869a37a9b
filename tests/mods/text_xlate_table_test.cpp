// The translation table reader, the encoder, the language chains and the
// patch matching, over hand-worked tables: each case is the table's text and
// what the State holds after reading it, written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mods/snes_text_xlate.h"
#include "mods/snes_text_xlate_internal.h"
#include "tests/support/test_support.h"

using namespace SnesTextXlate;
using ardenfall_test::TempDir;
using ardenfall_test::write_text;

namespace {

std::string hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02x", v);
    out += buf;
  }
  return out;
}

std::string dump_patch(const char* seq, const Patch& p) {
  std::string out = std::string(seq) + " " + p.kind + " @" + std::to_string(p.address) + " src=" + hex(p.source);
  if (!p.guard.empty() || p.guard_address) out += " guard@" + std::to_string(p.guard_address) + "=" + hex(p.guard);
  for (const auto& [lang, b] : p.language_hex) out += " hex[" + lang + "]=" + hex(b);
  for (const auto& [lang, t] : p.language_text) out += " text[" + lang + "]=" + t;
  return out + "\n";
}

// The State as one text: top-level values, glyphs, patches.
std::string dump() {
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

Read read_table(const std::string& text) {
  TempDir dir;
  const std::string path = dir.file("translation.txt");
  EXPECT_TRUE(write_text(path, text));
  state() = State{};
  std::string error;
  const bool ok = parse_table(path, error);
  return {ok, error, dump()};
}

struct TableCase {
  const char* name;
  std::string text;
  bool ok;
  std::string error;  // the reader's message when it fails
  std::string dump;   // the State afterwards
};

const std::string kTop = "default_lang=en\n";

TEST(TextXlateTable, HandWorkedTables) {
  const std::vector<TableCase> cases = {
      {"empty table", "", true, "", kTop},
      {"comments and blanks only", "# nothing\n\n   \t\n", true, "", kTop},
      {"top-level keys", "default_lang = \"fr\"\nfallback_fr-CA = \"fr\"\nfr_fallback = \"en\"\nother = \"x\"\n",
       true, "", "default_lang=fr\nfallback fr->en\nfallback fr-CA->fr\n"},
      {"fallback_ and _fallback set one entry, the later wins",
       "fallback_fr = \"en\"\nfr_fallback = \"de\"\nfallback_ = \"x\"\n_fallback = \"y\"\n", true, "",
       kTop + "fallback ->x\nfallback fr->de\n"},
      {"a top-level value that is no string is ignored", "default_lang = fr\nfallback_fr = 3\n", true, "", kTop},
      {"glyphs: char/utf8, hex/bytes_hex, incomplete ones dropped, duplicates kept",
       "[[glyph]]\nchar = \"A\"\nhex = \"01\"\n[[glyph]]\nutf8 = \"\xC3\xA9\"\nbytes_hex = \"1f 01\"\n"
       "[[glyph]]\nchar = \"B\"\n[[glyph]]\nhex = \"02\"\n[[glyph]]\nchar = \"A\"\nhex = \"09\"\n"
       "[[glyph]]\nchar = \"C\"\nhex = \"\"\n[[glyph]]\nchar = \"D\"\nhex = \"0\"\nother = \"x\"\n",
       true, "", kTop + "glyph A=01\nglyph \xC3\xA9=1f01\nglyph A=09\n"},
      {"CRLF line ends",
       "default_lang = \"fr\"\r\n[[rom_patch]]\r\naddress = 0x20\r\nsrc_hex = \"0102\"\r\nfr = \"AB\"\r\n", true, "",
       "default_lang=fr\nrom rom_patch @32 src=0102 text[fr]=AB\n"},
      {"# inside quotes is text, after them a comment",
       "[[ram_patch]]\nen = \"A # B\" # a comment \"with quotes\"\nfr = \"C \\\" # D\"#\n", true, "",
       kTop + "ram ram_patch @0 src= text[en]=A # B text[fr]=C \" # D\n"},
      {"blanks around the section name; letter case opens nothing; [[ ]] is the top level",
       "[[  ram_patch\t]]\nen = \"x\"\n[[RAM_PATCH]]\nen = \"lost\"\ndefault_lang = \"lost\"\n[[ ]]\n"
       "default_lang = \"de\"\n",
       true, "", "default_lang=de\nram ram_patch @0 src= text[en]=x\n"},
      {"entry and glyph_label are RAM patches, vram_patch its own",
       "[[entry]]\naddr = 5\n[[glyph_label]]\naddress = 6\n[[vram_patch]]\naddress = 7\n[[rom_patch]]\n", true, "",
       kTop + "rom rom_patch @0 src=\nram entry @5 src=\nram glyph_label @6 src=\nvram vram_patch @7 src=\n"},
      {"an unknown section's keys are ignored", "[[glyphs]]\nchar = \"A\"\nhex = \"01\"\n[[rom_patch]]\naddr = 1\n",
       true, "", kTop + "rom rom_patch @1 src=\n"},
      {"single brackets fail on their line", "# one\n\n[glyph]\nchar = \"A\"\n", false, "invalid translation line 3",
       kTop},
      {"a lone word fails; what was read stays", "[[rom_patch]]\naddress = 9\nword\naddress = 10\n", false,
       "invalid translation line 3", kTop + "rom rom_patch @9 src=\n"},
      {"a quoted address is the text of the language \"address\"", "[[rom_patch]]\naddress = \"5\"\n", true, "",
       kTop + "rom rom_patch @0 src= text[address]=5\n"},
      {"src_hex with a G is the text of the language \"src_hex\"", "[[rom_patch]]\nsrc_hex = \"0G\"\n", true, "",
       kTop + "rom rom_patch @0 src= text[src_hex]=0G\n"},
      {"src_hex with an odd digit count goes on to the later forms", "[[rom_patch]]\nsrc_hex = \"012\"\n", true, "",
       kTop + "rom rom_patch @0 src= text[src_hex]=012\n"},
      {"hex separators anywhere, even inside a pair",
       "[[vram_patch]]\nsrc_hex = \"0-1:2_3 4\t5\"\nguard_hex = \"a:B\"\nguard_address = 0x1F\nfr_hex = \"c -d\"\n",
       true, "", kTop + "vram vram_patch @0 src=012345 guard@31=ab hex[fr]=cd\n"},
      {"an _hex key whose value is no hex is text; a bare _hex is text",
       "[[ram_patch]]\nfr_hex = \"zz\"\n_hex = \"01\"\nguard_hex = \"0x\"\n", true, "",
       kTop + "ram ram_patch @0 src= text[_hex]=01 text[fr_hex]=zz text[guard_hex]=0x\n"},
      {"escapes", "[[ram_patch]]\nen = \"a\\\"b\\\\c\\nd\\re\\tf\"\nfr = \"a\"b\"\n", true, "",
       kTop + "ram ram_patch @0 src= text[en]=a\"b\\c\nd\re\tf text[fr]=a\"b\n"},
      {"a bad escape or one before the closing quote is no string",
       "[[ram_patch]]\nen = \"\\q\"\nfr = \"ab\\\"\nde = \"x\n", true, "", kTop + "ram ram_patch @0 src=\n"},
      {"a later line replaces an earlier one",
       "[[rom_patch]]\naddress = 1\naddress = 2\nsrc_hex = \"01\"\nsrc_hex = \"02\"\nfr = \"a\"\nfr = \"b\"\n"
       "fr_hex = \"03\"\nfr_hex = \"04\"\n",
       true, "", kTop + "rom rom_patch @2 src=02 hex[fr]=04 text[fr]=b\n"},
      {"numbers: bounds, bases, signs",
       "[[rom_patch]]\naddress = 4294967295\n[[rom_patch]]\naddress = 3\naddress = 4294967296\n"
       "[[rom_patch]]\naddress = 3\naddress = 0x\n[[rom_patch]]\naddress = 3\naddress = -1\n"
       "[[rom_patch]]\naddress = 3\naddress = -0\n[[rom_patch]]\naddress = 0X1f\n"
       "[[rom_patch]]\naddress = 0x100000000\n[[rom_patch]]\naddress = 12abc\n[[rom_patch]]\naddress = 0xFFFFFFFF\n",
       true, "",
       kTop + "rom rom_patch @4294967295 src=\nrom rom_patch @3 src=\nrom rom_patch @3 src=\nrom rom_patch @3 src=\n"
              "rom rom_patch @0 src=\nrom rom_patch @31 src=\nrom rom_patch @0 src=\nrom rom_patch @0 src=\n"
              "rom rom_patch @4294967295 src=\n"},
      {"a byte-order mark before a comment fails line 1", "\xEF\xBB\xBF# title\n", false,
       "invalid translation line 1", kTop},
      {"a byte-order mark before a header fails line 1", "\xEF\xBB\xBF[[glyph]]\n", false,
       "invalid translation line 1", kTop},
      {"a byte-order mark before a key names a key no rule knows", "\xEF\xBB\xBF" "default_lang = \"fr\"\n", true, "",
       kTop},
      {"a line without = counts blank and comment lines", "\n\n# c\n[[rom_patch]]\n\nsrc_hex\n", false,
       "invalid translation line 6", kTop + "rom rom_patch @0 src=\n"},
  };
  for (const TableCase& c : cases) {
    const Read r = read_table(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.dump, c.dump) << c.name;
  }
}

TEST(TextXlateTable, CrlfReadsAsLf) {
  const std::string lf =
      "default_lang = \"fr\"\nfallback_fr = \"en\"\n[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"1F 01\"\n"
      "[[ram_patch]]\naddress = 0x7E1000\nsrc_hex = \"07 0F\"\nfr = \"\xC3\xA9\" # accent\nen_hex = \"01:02\"\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Read a = read_table(lf), b = read_table(crlf);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.dump, b.dump);
  EXPECT_EQ(a.dump, "default_lang=fr\nfallback fr->en\nglyph \xC3\xA9=1f01\n"
                    "ram ram_patch @8261632 src=070f hex[en]=0102 text[fr]=\xC3\xA9\n");
}

TEST(TextXlateTable, MissingFileNamesThePath) {
  TempDir dir;
  state() = State{};
  std::string error;
  EXPECT_FALSE(parse_table(dir.file("none.txt"), error));
  EXPECT_EQ(error, "cannot open translation table: " + dir.file("none.txt"));
}

TEST(TextXlateTable, ValueParsers) {
  EXPECT_EQ(trim(" \t\v\f\r\nx y\r\n "), "x y");
  std::string s;
  EXPECT_TRUE(parse_string("  \"\"  ", s));
  EXPECT_EQ(s, "");
  EXPECT_FALSE(parse_string("\"", s));
  EXPECT_FALSE(parse_string("x\"\"", s));
  Bytes b = {9};
  EXPECT_TRUE(parse_hex("\"\"", b));
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(parse_hex("01", b)) << "hex bytes are a string";
  uint32_t n = 77;
  EXPECT_FALSE(parse_u32("", n));
  EXPECT_FALSE(parse_u32("0x", n));
  EXPECT_FALSE(parse_u32("-5", n));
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
  set_glyphs({{"A", {0x01}},
              {"AB", {0x77}},
              {"\xC3\xA9", {0x1F, 0x01}},
              {"\xC3\xA9", {0x1F, 0x09}},
              {"\xF0\x9F\x97\xA1", {0xE0, 0xE1, 0xE2}},
              {"\xC3Z", {0x5A, 0x5A}}});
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
    EXPECT_EQ(ok ? hex(out) : error, c.bytes_or_error) << c.name;
  }
}

std::string chain_text(const std::string& language) {
  std::string out;
  for (const std::string& l : language_chain(language)) out += (out.empty() ? "" : ",") + l;
  return out;
}

TEST(TextXlateEncoding, LanguageChains) {
  state() = State{};
  State& s = state();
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
  for (int i = 1; i < 9; ++i) s.fallbacks["l" + std::to_string(i)] = "l" + std::to_string(i + 1);
  EXPECT_EQ(chain_text("l1"), "l1,l2,l3,l4,l5,l6,l7,l8") << "nine languages: the chain stops after the eighth";
}

TEST(TextXlateEncoding, TargetsAndKnownVersions) {
  set_glyphs({{"\xC3\xA9", {0x1F, 0x01}}});
  state().fallbacks = {{"fr", "en"}, {"fr-CA", "fr"}};
  Patch p;
  p.source = {0x07, 0x0F, 0x0F};
  p.language_text["en"] = "abc";
  Bytes scratch;
  const Bytes* t = patch_native_target(p, "fr", scratch);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hex(*t), "616263") << "fr falls back to en's text";
  EXPECT_EQ(t, &scratch);
  EXPECT_EQ(patch_native_target(p, "off", scratch), nullptr);
  EXPECT_EQ(patch_native_target(p, "", scratch), nullptr);
  EXPECT_EQ(patch_native_target(p, "de", scratch), nullptr);

  // fr's text fails to encode: en's hex, and the message stays.
  p.language_text["fr"] = "\xC3\xA8t";
  p.language_hex["en"] = {0x0A, 0x0B, 0x0C};
  state().last_error.clear();
  t = patch_native_target(p, "fr-CA", scratch);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hex(*t), "0a0b0c") << "en's hex is preferred to en's text";
  EXPECT_EQ(state().last_error, "missing glyph mapping for '\xC3\xA8'");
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
  p.language_text["de"] = "\xC3\xA8\xC3\xA8";
  EXPECT_FALSE(patch_matches_any_target(p, reinterpret_cast<const uint8_t*>("\xC3\xA8\xC3\xA8"), 4));
  EXPECT_EQ(state().last_error, "") << "a text that fails to encode is passed over without a message";
  Patch empty;
  EXPECT_TRUE(patch_matches_any_target(empty, nullptr, 0)) << "two empty sequences are equal";
}

}  // namespace
