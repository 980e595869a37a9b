// Text of every script: right-to-left lines in the order FriBidi draws them
// (an implementation of the bidirectional algorithm and of Arabic joining
// other than the launcher's), and the characters the shipped faces lack
// drawn from installed fonts, each character fontTools finds in the font
// that gave it.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_scripts.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/launcher/ui/visual_order_python.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

TEST(VisualText, EachLineIsInTheOrderFriBidiDrawsIt) {
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"an Arabic word", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},  // سلام
      // اببب لا
      {"alef and behs, lam and alef", "\xD8\xA7\xD8\xA8\xD8\xA8\xD8\xA8 \xD9\x84\xD8\xA7"},
      // مَرْحَبًا
      {"Arabic with its marks", "\xD9\x85\xD9\x8E\xD8\xB1\xD9\x92\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8B\xD8\xA7"},
      // فارسی گربه
      {"Persian", "\xD9\x81\xD8\xA7\xD8\xB1\xD8\xB3\xDB\x8C \xDA\xAF\xD8\xB1\xD8\xA8\xD9\x87"},
      {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // שלום
      // שָׁלוֹם
      {"Hebrew with points", "\xD7\xA9\xD6\xB8\xD7\x81\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D"},
      {"a path of both in a Latin line",
       "/home/\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9/\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA/"
       "save.srm"},
      {"a Hebrew line with a file name", "\xD7\xA7\xD7\x95\xD7\x91\xD7\xA5 save.srm \xD7\x97\xD7\xA1\xD7\xA8"},
      {"numbers and brackets", "(\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D) 123 [\xD7\x90] {\xD7\x91} 4.5"},
      {"an Arabic line with a number in brackets", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
                                                   "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 (123) "
                                                   "\xD9\x86\xD8\xB5"},
      {"Arabic-Indic digits", "\xD9\xA1\xD9\xA2\xD9\xA3 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A"},
      {"an emoji's sprite between Hebrew words", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xEE\x80\x80 \xD7\xA2\xD7\x95"},
      {"two lines of two directions", "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA: a b\nEnglish \xD7\xA2\xD7\x9D x"},
      {"bytes that are not text", "\xD7\xA9\xFF\xD7\x9C\xC0\xAF\xD7\x95\xE2\x82"},
      {"a long line", repeat("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12 ", 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has_right_to_left(c.text));
    EXPECT_EQ(display_text(c.text), fribidi_visual(c.text));
  }
  // Control characters, a NUL and a tab among Hebrew letters (where
  // implementations part on which run a separator joins): every character
  // kept, none added.
  static const char kControls[] = "\x01\xD7\xA9\x00\xD7\x9C\x1B\xD7\x95\x7F\xC2\x85\xD7\x9D\tx";
  const std::string controls(kControls, sizeof kControls - 1);
  auto characters = [](const std::string& s) {
    std::multiset<std::string> out;
    for (size_t at = 0; at < s.size();) {
      size_t end = at + 1;
      while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
      out.insert(s.substr(at, end - at));
      at = end;
    }
    return out;
  };
  EXPECT_EQ(characters(display_text(controls)), characters(controls));
  // Text of no right-to-left script comes back byte for byte.
  for (const std::string& plain :
       {std::string("/home/player/save.srm"), std::string("\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xEE\x80\x80 (1)"),
        std::string("\xFF\xC0\xAF \xD0\x90 \xE2\x82"), std::string("\xEF\xBB\xBF" "a byte-order mark"),
        std::string("")}) {
    EXPECT_FALSE(has_right_to_left(plain));
    EXPECT_EQ(display_text(plain), plain);
  }
}

// Builds the atlas from the build's shipped faces, as the launcher and its
// boxes do.
class Fallback : public ::testing::Test {
 protected:
  void SetUp() override {
    fallback_fonts_reset_for_test();
    headless_imgui_create(800, 600);
    theme_ = glass_theme_from(launcher_theme_for_game(nullptr));
    for (const char* f : {"LatoLatin-Regular.ttf", "NotoSansJP-Subset.ttf", "NotoSansSymbols2-Regular.ttf"})
      ASSERT_TRUE(file_exists(fonts_ + f)) << "the build's font " << f << " is missing";
    build();
  }
  void TearDown() override { ImGui::DestroyContext(); }
  void build() {
    build_fonts(theme_.font_size, 1.0f, (fonts_ + "LatoLatin-Regular.ttf").c_str(),
                (fonts_ + "NotoSansJP-Subset.ttf").c_str(), (fonts_ + "NotoSansSymbols2-Regular.ttf").c_str());
  }
  static ImFont* font() { return ImGui::GetIO().Fonts->Fonts[0]; }
  // " U+XXXX" for each character of `text` the atlas has no glyph for.
  static std::string missing(const std::string& text) {
    std::string out;
    for (uint32_t c : glyphs_missing(font(), text.c_str(), 4096)) {
      char code[16];
      std::snprintf(code, sizeof code, " U+%04X", unsigned(c));
      out += code;
    }
    return out;
  }
  LauncherTheme theme_;
  const std::string fonts_ = binary_dir() + "/assets/fonts/";
};

// fontTools' reading of the fonts named ("<file>:<index>" a line): the
// characters of the text that none of them maps to a glyph, " U+XXXX" each.
std::string none_maps(const std::string& files, const std::string& text) {
  const ChildResult r = run_child({"python3", "-c", R"(
import sys
from fontTools.ttLib import TTFont
have = set()
for line in sys.argv[1].split('\n'):
    if not line: continue
    path, index = line.rsplit(':', 1)
    have |= set(TTFont(path, fontNumber=int(index), lazy=True).getBestCmap())
print(''.join(' U+%04X' % ord(c) for c in sorted(set(sys.argv[2])) if ord(c) not in have), end='')
)",
                                   files, text});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? r.out : "python failed";
}

// Korean, Chinese-only Han, Thai, Devanagari, Hebrew, Arabic in its joined
// forms, Armenian and Georgian: none in the shipped faces, each drawn once
// the atlas is built again, from a few installed fonts that fontTools finds
// each character in. A character is looked up once.
TEST_F(Fallback, CharactersTheShippedFacesLackComeFromInstalledFonts) {
  const std::string text = "\xED\x95\x9C\xEA\xB8\x80 \xE8\xBF\x99\xE8\xAF\xB4 \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9"
                           "\xE0\xB8\xB2 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 "
                           "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D " +
                           arabic_joined("\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9") +
                           " \xD4\xB1\xD5\xA5 \xE1\x83\x90\xE1\x83\x91";
  const std::vector<uint32_t> lacking = glyphs_missing(font(), text.c_str(), 4096);
  ASSERT_GE(lacking.size(), 20u) << "the shipped faces have these characters: nothing to look up";
  g_font_atlas_dirty = false;
  want_glyphs(text);
  EXPECT_TRUE(g_font_atlas_dirty);
  build();
  EXPECT_FALSE(g_font_atlas_dirty);
  EXPECT_EQ(missing(text), "");
  const std::string files = fallback_font_files();
  const size_t count = size_t(std::count(files.begin(), files.end(), '\n'));
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, kMostFallbackFonts) << files;
  // Each character the shipped faces lacked, mapped by a font named.
  std::string lacked;
  for (const uint32_t c : lacking) {
    char b[4] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)), 0};
    lacked += c < 0x800 ? std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))} : std::string(b);
  }
  EXPECT_EQ(none_maps(files, lacked), "") << files;
  // Looked up once: the same text wants nothing more.
  want_glyphs(text);
  EXPECT_FALSE(g_font_atlas_dirty);
}

// A path or a file name too wide for its place, in Korean, Hebrew or Latin
// (the game folder's row keeps its end, the save's row its start): cut
// between characters to the longest end or start that fits with "…", as
// ImGui measures it, at every width from one that holds no character to
// one that holds them all; in the order FriBidi draws it in the whole
// text's direction; every glyph there.
TEST_F(Fallback, ALabelTooWideIsCutBetweenCharacters) {
  const struct Case {
    const char* name;
    std::string text;
    float width;  // where the order is checked
    bool keep_end, right_to_left;
  } cases[] = {
      {"a Korean path, its end kept",
       "/home/player/\xEA\xB2\x8C\xEC\x9E\x84/\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEA\xB2\x8C\xEC\x9E\x84 "
       "\xED\x8F\xB4\xEB\x8D\x94/\xEC\xA0\x80\xEC\x9E\xA5",
       120, true, false},
      {"a Korean save, its start kept",
       "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEA\xB2\x8C\xEC\x9E\x84 \xEC\xA0\x80\xEC\x9E\xA5 "
       "\xED\x8C\x8C\xEC\x9D\xBC.srm",
       90, false, false},
      {"a Hebrew folder, its end kept",
       "/home/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D/\xD7\xA7\xD7\x95\xD7\x91\xD7\xA5 "
       "\xD7\xA9\xD7\x9E\xD7\x99\xD7\xA8\xD7\x94",
       110, true, true},
      {"a Latin path that fits", "/home/player/save.srm", 400, true, false},
  };
  auto label = [](const Case& c, float width) {
    char out[256];
    if (c.keep_end)
      elide_left(c.text.c_str(), width, out, sizeof out);
    else
      save_row_value(c.text.c_str(), width, out, sizeof out);
    return std::string(out);
  };
  // The characters join the atlas first, as the window's next frame does.
  headless_frames(800, 1, [&] {
    for (const Case& c : cases) label(c, c.width);
  });
  EXPECT_TRUE(g_font_atlas_dirty);
  build();
  const std::string ellipsis = "\xE2\x80\xA6";
  auto width = [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; };
  // The text as read, cut to the width.
  auto wanted = [&](const Case& c, float w) {
    if (width(c.text) <= w) return c.text;
    std::string want = ellipsis;
    for (size_t at = 0; at <= c.text.size(); ++at) {
      if (at < c.text.size() && (static_cast<unsigned char>(c.text[at]) & 0xC0) == 0x80) continue;
      const std::string cut = c.keep_end ? ellipsis + c.text.substr(at) : c.text.substr(0, at) + ellipsis;
      if (width(cut) > w) continue;
      if (c.keep_end) return cut;  // the longest end: the first that fits
      want = cut;
    }
    return want;
  };
  headless_frames(800, 1, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string shown = label(c, c.width);
      EXPECT_NE(wanted(c, c.width), ellipsis);
      // In the direction of the whole text: the "…" where its part was.
      EXPECT_EQ(shown, fribidi_visual(wanted(c, c.width), c.text));
      EXPECT_EQ(missing(shown), "");
      for (float w = width(ellipsis); w <= width(c.text) + 2 && !c.right_to_left; w += 1)
        EXPECT_EQ(label(c, w), wanted(c, w)) << "at " << w << " pixels";
    }
  });
}

// More distinct characters than are looked up: 2,100 Hangul syllables, of
// which the atlas takes the first 2,048 and never wants the rest.
TEST_F(Fallback, AtMostTheBoundOfCharactersIsLookedUp) {
  std::string text;
  for (unsigned c = 0xAC00; c < 0xAC00 + 2100; ++c) {
    char b[4] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)), 0};
    text += b;
  }
  want_glyphs(text);
  build();
  size_t drawn = 0;
  for (unsigned c = 0xAC00; c < 0xAC00 + 2100; ++c) drawn += font()->FindGlyphNoFallback(ImWchar(c)) != nullptr;
  EXPECT_EQ(drawn, kMostFallbackGlyphs);
  for (unsigned c = 0xAC00; c < 0xAC00 + kMostFallbackGlyphs; ++c)
    EXPECT_NE(font()->FindGlyphNoFallback(ImWchar(c)), nullptr) << c;
  g_font_atlas_dirty = false;
  want_glyphs(text);
  EXPECT_FALSE(g_font_atlas_dirty);
}

// A font fontconfig lists but ImGui's rasteriser cannot read (a WOFF file
// in the player's fonts folder) is passed over for the next one that has the
// characters, and the atlas holds the shipped faces as before. The WOFF
// holds the Hebrew letters and their points, the TrueType file the letters
// only, so fontconfig offers the WOFF first. A glyph 30 ems wide (a broken
// font's, which the atlas would rasterise at that size) is left out.
TEST_F(Fallback, AFontTheRasteriserCannotReadIsPassedOver) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("fonts").c_str(), 0755), 0);
  const std::string hebrew = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
  ASSERT_TRUE(file_exists(hebrew)) << "fonts-noto-core is not installed";
  for (const auto& [out, unicodes, flavor] :
       {std::tuple<std::string, std::string, std::string>{"points.woff", "U+05B0-05C7,U+05D0-05EA", "--flavor=woff"},
        {"letters.ttf", "U+05D0-05EA", ""}}) {
    std::vector<std::string> argv = {"python3", "-m", "fontTools.subset", hebrew, "--unicodes=" + unicodes,
                                      "--output-file=" + dir.file("fonts/" + out)};
    if (!flavor.empty()) argv.push_back(flavor);
    const ChildResult r = run_child(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Nun hafukha alone, drawn 30 times its size.
  const ChildResult huge = run_child({"python3", "-c", R"(
import sys
from fontTools.ttLib import TTFont
from fontTools import subset
f = TTFont(sys.argv[1])
s = subset.Subsetter(subset.Options())
s.populate(unicodes=[0x5C6])
s.subset(f)
g = f['glyf'][f.getBestCmap()[0x5C6]]
g.coordinates.scale((30, 30))
g.recalcBounds(f['glyf'])
print(g.xMax - g.xMin, f['head'].unitsPerEm)
f.save(sys.argv[2])
)",
                                      hebrew, dir.file("fonts/huge.ttf")});
  ASSERT_EQ(huge.exit_code, 0) << huge.err;
  ASSERT_TRUE(write_text(dir.file("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + dir.file("fonts") +
                                                     "</dir><cachedir>" + dir.file("cache") +
                                                     "</cachedir></fontconfig>\n"));
  const ChildResult listed = run_child({"fc-list", "--format", "%{file}\n"}, [&] {
    ChildOptions o;
    o.set_env = {{"FONTCONFIG_FILE", dir.file("fonts.conf")}};
    return o;
  }());
  ASSERT_NE(listed.out.find("points.woff"), std::string::npos) << "fontconfig does not list the WOFF: " << listed.out;
  in_fresh_process([&] {
    setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
    fallback_fonts_reset_for_test();
    const std::string letters = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // שלום
    const std::string point = "\xD6\xB8";                             // qamats
    const std::string nun = "\xD7\x86";                               // nun hafukha
    want_glyphs(letters + point + nun);
    build();
    EXPECT_EQ(fallback_font_files(), dir.file("fonts/letters.ttf") + ":0\n");
    EXPECT_EQ(missing(letters + " Latin \xE3\x82\xB2"), "");
    EXPECT_EQ(missing(point + nun), " U+05B8 U+05C6");
  });
}

}  // namespace
