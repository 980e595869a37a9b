// Emoji in launcher text: the sequence scanner, the flag sheet (fixtures
// written by python's zlib and struct), and the conversions between the
// plain and display forms of text.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/vantra_emoji.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

// Each flag is a pair of regional indicators of four UTF-8 bytes each, so it takes 8 bytes; the
// offsets, caps and cursor positions below count on that.
const std::string US = "\U0001F1FA\U0001F1F8";
const std::string DE = "\U0001F1E9\U0001F1EA";
// A well-formed pair that neither the fixture sheet nor the font draws, used wherever a flag has
// to stay text.
const std::string ZZ = "\U0001F1FF\U0001F1FF";
// Sprites get private-use characters in the order they are registered, so after a reset the first
// emoji shown becomes this one and the second kSprite1. Each takes 3 bytes where a flag took 8.
const std::string kSprite0 = "\xEE\x80\x80";  // U+E000
const std::string kSprite1 = "\xEE\x80\x81";
const std::string kReplacement = "\xEF\xBF\xBD";

// The fixtures, made once per process.
const std::string& fixtures() {
  // Declared before `made`, so the directory exists when the script writes into it. Both are
  // function statics and last until the process ends, which keeps returned paths valid for every
  // test.
  static TempDir dir;
  static bool made = [] {
    ChildResult r = run_child({"python3", source_dir() + "/tests/launcher/ui/make_flag_sheets.py", dir.path()});
    return r.exit_code == 0;
  }();
  // Checked outside the initialiser, so each test that asks for a fixture reports the failed
  // script, not just the first one.
  EXPECT_TRUE(made) << "make_flag_sheets.py failed";
  return dir.path();
}
std::string fixture(const char* name) { return fixtures() + "/" + name; }

// The build's copy of the colour emoji font, set before anything probes it.
std::string emoji_font() { return binary_dir() + "/assets/fonts/NotoColorEmoji.ttf"; }
// googletest runs an environment's SetUp before the first test and owns the object once it is
// registered, so nothing here deletes it.
struct FontEnvironment : ::testing::Environment {
  void SetUp() override { vantra_emoji_set_font_path(emoji_font().c_str()); }
};
::testing::Environment* const kFontEnvironment = ::testing::AddGlobalTestEnvironment(new FontEnvironment);

// ---- scanner ----

struct ScanCase {
  const char* what;
  std::string text;
  // Byte position where the scan begins. The expected offset is counted from the start of the
  // text, not from here: the second of two tones has start 4 and offset 4.
  int start;
  int offset, length;  // length 0: no sequence
};

TEST(EmojiScan, FindsTheSequencesOfTheTable) {
  // Three people of 4 bytes and two joiners of 3 bytes make the 18 bytes expected below.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // A black flag, five tag letters and the cancel tag, 4 bytes each: 28 in all. Without the cancel
  // tag only the 4-byte flag counts as a sequence.
  const std::string tag_flag = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
  // Lengths are in bytes: a keycap is 1 + 3 = 4, or 7 with the 3-byte selector between. Characters
  // that are also ordinary text, such as a digit or the heart, count only with what makes them
  // emoji. Malformed bytes are stepped over, so the emoji after a cut-off three-byte lead is found
  // at offset 3.
  const std::vector<ScanCase> cases = {
      {"number sign alone", "#", 0, 0, 0},
      {"digit alone", "5", 0, 0, 0},
      {"number sign and selector", "#\uFE0F", 0, 0, 0},
      {"keycap", "#\u20E3", 0, 0, 4},
      {"keycap with selector", "#\uFE0F\u20E3", 0, 0, 7},
      {"asterisk keycap after text", "ab*\u20E3", 0, 2, 4},
      {"heart without selector", "\u2764", 0, 0, 0},
      {"heart with selector", "\u2764\uFE0F", 0, 0, 6},
      {"pointing finger, selector, tone", "\u261D\uFE0F\U0001F3FD", 0, 0, 10},
      {"three indicators: the pair", US + "\U0001F1E6", 0, 0, 8},
      {"three indicators: the single one", US + "\U0001F1E6", 8, 8, 4},
      {"two tones: the first", "\U0001F3FB\U0001F3FC", 0, 0, 4},
      {"two tones: the second", "\U0001F3FB\U0001F3FC", 4, 4, 4},
      {"thumbs up with tone", "\U0001F44D\U0001F3FD", 0, 0, 8},
      {"flag with closed tag run", tag_flag, 0, 0, 28},
      {"tag run never closed", "\U0001F3F4\U000E0067\U000E0062", 0, 0, 4},
      {"cancel tag without tags", "\U0001F3F4\U000E007F", 0, 0, 4},
      {"family", family, 0, 0, 18},
      {"joiner at the end", "\U0001F600\u200D", 0, 0, 4},
      {"joiner before a text heart", "\U0001F468\u200D\u2764", 0, 0, 4},
      {"emoji in text from 0", "ab\U0001F600cd", 0, 2, 4},
      {"emoji in text from 1", "ab\U0001F600cd", 1, 2, 4},
      {"emoji in text from 2", "ab\U0001F600cd", 2, 2, 4},
      {"after the emoji", "ab\U0001F600cd", 3, 0, 0},
      {"stray bytes first", "\xFF\x80\u2728", 0, 2, 3},
      {"cut-off four-byte lead", "\xF0\x9F\x98\U0001F600", 0, 3, 4},
      {"plain text", "hello", 0, 0, 0},
      {"start at the end", "\U0001F600", 4, 0, 0},
      {"sprite character is no emoji", "\xEE\x80\x80", 0, 0, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A value the scanner would not produce, so the no-match branch can tell that both outputs
    // were left unwritten.
    int off = -7, len = -7;
    int got = vantra_emoji_scan(c.text.data(), int(c.text.size()), c.start, &off, &len);
    if (c.length == 0) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(off, -7);
      EXPECT_EQ(len, -7);
    } else {
      EXPECT_EQ(got, 1);
      EXPECT_EQ(off, c.offset);
      EXPECT_EQ(len, c.length);
    }
  }
  // Missing text, a missing output or a negative start gives 0 instead of a crash.
  int off = 0, len = 0;
  EXPECT_EQ(vantra_emoji_scan(nullptr, 4, 0, &off, &len), 0);
  EXPECT_EQ(vantra_emoji_scan("\U0001F600", 4, 0, nullptr, &len), 0);
  EXPECT_EQ(vantra_emoji_scan("\U0001F600", 4, 0, &off, nullptr), 0);
  EXPECT_EQ(vantra_emoji_scan("\U0001F600", 4, -1, &off, &len), 0);
}

// ---- flag sheet ----

TEST(EmojiFlags, CodeTakesExactlyTwoIndicators) {
  // The pair must fill the whole text, 8 bytes exactly. An indicator followed by "ABCD" has the
  // right length but fails on its second half, and U+1F200 is the first code point after the
  // indicators, so it tests the upper bound.
  struct Case {
    const char* what;
    std::string text;
    int ok;
    char a, b;
  } cases[] = {
      {"US", US, 1, 'U', 'S'},
      {"AZ", "\U0001F1E6\U0001F1FF", 1, 'A', 'Z'},
      {"seven bytes", US.substr(0, 7), 0, 0, 0},
      {"nine bytes", US + "x", 0, 0, 0},
      {"indicator and a letter", "\U0001F1FA" "ABCD", 0, 0, 0},
      {"pair and selector", US + "\uFE0F", 0, 0, 0},
      {"next block", "\U0001F200\U0001F200", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char a = 0, b = 0;
    EXPECT_EQ(vantra_emoji_flags_code(c.text.data(), int(c.text.size()), &a, &b), c.ok);
    if (c.ok) {
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
    }
  }
  // Both letter outputs are optional; a caller may ask only whether the text is a flag.
  EXPECT_EQ(vantra_emoji_flags_code(US.data(), 8, nullptr, nullptr), 1);
}

TEST(EmojiFlags, LoadChecksTheSizeAndAReloadFailureKeepsTheSheet) {
  // The sheet is a grid of 26 by 26 cells, so both sides must divide by 26: 260x250 fails on its
  // height. A width of 4082 gives cells of 157 and loads, while 4108, also a multiple of 26, is
  // refused for its size.
  struct Case {
    const char* file;
    int ok;
    int cell_w, cell_h;
  } cases[] = {
      {"size_25x25.png", 0, 0, 0},     {"size_260x250.png", 0, 0, 0},  {"size_27x26.png", 0, 0, 0},
      {"size_26x26.png", 1, 1, 1},     {"sheet.png", 1, 60, 40},       {"size_4082x26.png", 1, 157, 1},
      {"size_4108x26.png", 0, 0, 0},   {"size_26x4108.png", 0, 0, 0},  {"huge.png", 0, 0, 0},
      {"broken.png", 0, 0, 0},         {"missing.png", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Loaded again before each case, since a successful case replaces the sheet. JP is in this
    // sheet and US is not, which shows whose cells are in use after the load.
    ASSERT_EQ(vantra_emoji_flags_load(fixture("other.png").c_str()), 1);
    ASSERT_EQ(vantra_emoji_flags_has('J', 'P'), 1);
    EXPECT_EQ(vantra_emoji_flags_load(fixture(c.file).c_str()), c.ok);
    EXPECT_EQ(vantra_emoji_flags_available(), 1);
    if (!c.ok) {
      // The earlier sheet and its cells stay.
      EXPECT_EQ(vantra_emoji_flags_has('J', 'P'), 1);
      EXPECT_EQ(vantra_emoji_flags_has('U', 'S'), 0);
      continue;
    }
    EmojiBitmap bm{};
    // The 60 x 40 sheet is probed at US, the plain size sheets at AA. Rendering at the cell's own
    // height means no scaling, so the bitmap's width is the cell's width.
    const char a = c.cell_w == 60 ? 'U' : 'A', b = c.cell_w == 60 ? 'S' : 'A';
    ASSERT_EQ(vantra_emoji_flags_render(a, b, c.cell_h, &bm), 1);
    EXPECT_EQ(bm.width, c.cell_w);
    EXPECT_EQ(bm.height, c.cell_h);
    vantra_emoji_free(&bm);
    // Freeing also clears the struct, so a stale pointer or size does not remain in it.
    EXPECT_EQ(bm.pixels, nullptr);
    EXPECT_EQ(bm.width, 0);
  }
  EXPECT_EQ(vantra_emoji_flags_load(""), 0);
  EXPECT_EQ(vantra_emoji_flags_load(nullptr), 0);
}

// Flag sheets shaped as a hostile download would be are refused at once,
// each named with its cause on standard error; ordinary JPEG sheets load
// without a word, and a missing one is said to be missing.
TEST(EmojiFlags, HostileSheetsAreRefusedNamingTheFileAndItsCause) {
  TempDir dir;
  auto load = [](const std::string& sheet) {
    // Capture starts and ends within one load, so the returned text belongs to that sheet alone;
    // an empty string means it loaded without a message.
    testing::internal::CaptureStderr();
    vantra_emoji_flags_load_or_say(sheet.c_str());
    return testing::internal::GetCapturedStderr();
  };
  hostile_pictures::expect_each_refusal_named(dir, "flag sheet", load, 26 * 39);
  // The whole message is compared, including its line break, so a change of wording in the loader
  // has to be made here too.
  EXPECT_EQ(load(dir.file("missing.png")),
            "[vui] no flag sheet at " + dir.file("missing.png") + "; flags fall back to the emoji provider\n");
}

TEST(EmojiFlags, PresenceAndScaling) {
  ASSERT_EQ(vantra_emoji_flags_load(fixture("sheet.png").c_str()), 1);
  // Letters match in either case, even mixed within one code. A character that is not a letter
  // gives 0 rather than an index outside the grid.
  struct Has {
    char a, b;
    int has;
  } has[] = {{'U', 'S', 1}, {'u', 's', 1}, {'U', 's', 1}, {'D', 'E', 1}, {'F', 'R', 1},
             {'Z', 'Z', 0}, {'J', 'P', 0}, {'1', 'S', 0}, {'U', '!', 0}};
  for (const Has& h : has) EXPECT_EQ(vantra_emoji_flags_has(h.a, h.b), h.has) << h.a << h.b;

  // Height is the requested size and width follows the 60 x 40 cell, rounded: 20 gives 30, and 1
  // gives 1.5, so 2. The GB row needs alpha-weighted averaging: a plain mean of opaque red and
  // transparent blue would give purple, while weighting keeps 255, 0, 0 and takes alpha 127.5 to
  // 128.
  struct Render {
    char a, b;
    int px;
    int ok, w, h;
    uint8_t rgba[4];  // every pixel
  } renders[] = {
      {'U', 'S', 20, 1, 30, 20, {10, 20, 30, 255}},
      {'u', 's', 1, 1, 2, 1, {10, 20, 30, 255}},
      {'D', 'E', 40, 1, 60, 40, {200, 100, 50, 255}},
      // Opaque red beside transparent blue: the colour stays red, the alpha halves.
      {'G', 'B', 20, 1, 30, 20, {255, 0, 0, 128}},
      {'Z', 'Z', 20, 0, 0, 0, {}},
      {'U', 'S', 0, 0, 0, 0, {}},
      {'U', '1', 20, 0, 0, 0, {}},
  };
  for (const Render& r : renders) {
    SCOPED_TRACE((std::string{r.a, r.b} + " at " + std::to_string(r.px)));
    // Starts with a non-zero size so that a refused render can be seen to reset it to 0 x 0.
    EmojiBitmap bm{7, 7, nullptr};
    ASSERT_EQ(vantra_emoji_flags_render(r.a, r.b, r.px, &bm), r.ok);
    EXPECT_EQ(bm.width, r.w);
    EXPECT_EQ(bm.height, r.h);
    if (!r.ok) {
      EXPECT_EQ(bm.pixels, nullptr);
      continue;
    }
    int wrong = 0;
    // Mismatches are counted and checked once, so a bad scale gives one failure instead of one for
    // each pixel.
    for (int i = 0; i < bm.width * bm.height; ++i) wrong += std::memcmp(bm.pixels + i * 4, r.rgba, 4) != 0;
    EXPECT_EQ(wrong, 0);
    vantra_emoji_free(&bm);
  }
  EXPECT_EQ(vantra_emoji_flags_render('U', 'S', 20, nullptr), 0);

  // The renderer takes a flag from the sheet.
  EmojiBitmap bm{};
  // Width and colour both show the source: the fixture's cell gives 24 x 16 with red 200, while
  // the font's strike would be 17 wide at this size.
  ASSERT_EQ(vantra_emoji_render(DE.data(), int(DE.size()), 16, &bm), 1);
  EXPECT_EQ(bm.width, 24);
  EXPECT_EQ(bm.height, 16);
  EXPECT_EQ(bm.pixels[0], 200);
  vantra_emoji_free(&bm);
  // With an empty sequence or a size of 0 the general renderer returns before touching the output,
  // unlike vantra_emoji_flags_render, which clears it.
  EmojiBitmap untouched{5, 5, nullptr};
  EXPECT_EQ(vantra_emoji_render(DE.data(), 0, 16, &untouched), 0);
  EXPECT_EQ(vantra_emoji_render(DE.data(), 8, 0, &untouched), 0);
  EXPECT_EQ(untouched.width, 5);
  // Freeing a null bitmap does nothing, so callers need no check of their own.
  vantra_emoji_free(nullptr);
}

// ---- the colour font back end ----

struct Picture {
  // Counts and mean colour of a bitmap or a band of its rows, filled in by look(). The tests
  // compare these loosely instead of matching exact pixels.
  int opaque = 0;    // alpha above 200
  int coloured = 0;  // opaque and not grey (channels differ by more than 60)
  double r = 0, g = 0, b = 0;  // mean of the opaque pixels
};
// Rows run from y0 up to but not including y1, and a negative y1 means the bottom of the bitmap,
// so look(bm, y, y + 1) examines a single row.
Picture look(const EmojiBitmap& bm, int y0 = 0, int y1 = -1) {
  Picture p;
  if (y1 < 0) y1 = bm.height;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < bm.width; ++x) {
      // Pixels are four bytes each in the order red, green, blue, alpha, with no padding between
      // rows.
      const uint8_t* q = bm.pixels + (size_t(y) * bm.width + x) * 4;
      // Faint pixels, such as blended edges, are left out because they would pull the mean away
      // from the picture's own colours.
      if (q[3] <= 200) continue;
      ++p.opaque;
      p.r += q[0];
      p.g += q[1];
      p.b += q[2];
      if (std::max({q[0], q[1], q[2]}) - std::min({q[0], q[1], q[2]}) > 60) ++p.coloured;
    }
  // With no opaque pixel the means stay 0 instead of dividing by zero.
  if (p.opaque) {
    p.r /= p.opaque;
    p.g /= p.opaque;
    p.b /= p.opaque;
  }
  return p;
}

struct Backend : ::testing::Test {
  // A failed ASSERT in SetUp keeps the test body from running, so a missing font gives this
  // message rather than a string of rendering failures.
  void SetUp() override {
    ASSERT_TRUE(file_exists(emoji_font())) << emoji_font() << " is missing: the build copies it from fonts-noto-color-emoji";
    ASSERT_STREQ(vantra_emoji_backend_name(), "freetype");
    ASSERT_EQ(vantra_emoji_backend_available(), 1);
  }
};

TEST_F(Backend, RendersSequencesInColourAtTheStrikesRatio) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // Debian 12's font draws families as grey figures on a grey tile.
  struct Case {
    const char* what;
    std::string seq;
    bool colour;
  } cases[] = {{"family", family, false},
               {"rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", true},
               {"keycap", "#\uFE0F\u20E3", true},
               {"thumbs up, medium skin", "\U0001F44D\U0001F3FD", true},
               {"flag DE", DE, true}};
  for (const Case& c : cases) {
    // The two sizes give widths of 17 and 34.
    for (int px : {16, 32}) {
      SCOPED_TRACE((std::string(c.what) + " at " + std::to_string(px)));
      EmojiBitmap bm{};
      ASSERT_EQ(vantra_emoji_render_freetype(c.seq.data(), int(c.seq.size()), px, &bm), 1);
      // The strike is 136 x 128: width = trunc(136 px / 128 + 0.5).
      EXPECT_EQ(bm.height, px);
      EXPECT_EQ(bm.width, int(136.0 * px / 128.0 + 0.5));
      Picture p = look(bm);
      // A rough floor against an empty or nearly empty picture: more than 32 opaque pixels at size
      // 16 and more than 128 at size 32.
      EXPECT_GT(p.opaque, px * px / 8);
      if (c.colour) {
        EXPECT_GT(p.coloured, px * px / 16);
      }
      vantra_emoji_free(&bm);
    }
  }
}

TEST_F(Backend, ColoursAreTheEmojisOwn) {
  // The German flag's stripes, top to bottom: black, red, gold.
  EmojiBitmap bm{};
  ASSERT_EQ(vantra_emoji_render_freetype(DE.data(), int(DE.size()), 64, &bm), 1);
  // First and last row that is opaque over more than half the width. This finds the flag inside
  // the transparent margin of its tile.
  int top = -1, bottom = -1;
  for (int y = 0; y < bm.height; ++y)
    if (look(bm, y, y + 1).opaque > bm.width / 2) {
      if (top < 0) top = y;
      bottom = y;
    }
  // Ensures that each stripe is at least 7 rows high, so the bands sampled below hold two rows or
  // more and their means are not those of an empty band.
  ASSERT_GT(bottom - top, 20);
  // Only the middle third of each stripe is sampled, away from the borders where colours mix. With
  // 45 rows, third is 15 and the bands start 5, 20 and 35 rows below the top, each 5 rows high.
  const int third = (bottom - top + 1) / 3;
  Picture black = look(bm, top + third / 3, top + third * 2 / 3);
  Picture red = look(bm, top + third + third / 3, top + third + third * 2 / 3);
  Picture gold = look(bm, top + 2 * third + third / 3, top + 2 * third + third * 2 / 3);
  EXPECT_LT(black.r + black.g + black.b, 150);
  EXPECT_GT(red.r, 150);
  EXPECT_LT(red.g, 80);
  EXPECT_GT(gold.r, 180);
  EXPECT_GT(gold.g, 130);
  EXPECT_LT(gold.b, 80);
  vantra_emoji_free(&bm);

  // A skin tone darkens the default yellow hand.
  const std::string plain = "\U0001F44D", toned = "\U0001F44D\U0001F3FD";
  EmojiBitmap a{}, b{};
  ASSERT_EQ(vantra_emoji_render_freetype(plain.data(), int(plain.size()), 32, &a), 1);
  ASSERT_EQ(vantra_emoji_render_freetype(toned.data(), int(toned.size()), 32, &b), 1);
  // Blue against red tells the hues apart whatever the shading: yellow has little blue for its
  // red, brown has more. The sum of the three channels then compares brightness.
  Picture pa = look(a), pb = look(b);
  EXPECT_LT(pa.b / pa.r, 0.3) << "yellow";
  EXPECT_GT(pb.b / pb.r, pa.b / pa.r + 0.2) << "brown";
  EXPECT_LT(pb.r + pb.g + pb.b, pa.r + pa.g + pa.b - 60) << "darker";
  vantra_emoji_free(&a);
  vantra_emoji_free(&b);
}

TEST_F(Backend, SequencesThatDoNotShapeToOneRealGlyphStayText) {
  // Each of these is refused as a whole: two emoji shape to two glyphs, and an unknown region or
  // tag flag has no glyph of its own. The bitmap starts at 3 x 3 to show that a refusal clears it.
  struct Case {
    const char* what;
    std::string seq;
  } cases[] = {
      {"letter", "a"},
      {"two emoji", "\U0001F600\U0001F600"},
      {"unknown region", ZZ},
      {"unknown tag flag", "\U0001F3F4\U000E0067\U000E0062\U000E0078\U000E0078\U000E0078\U000E007F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmojiBitmap bm{3, 3, nullptr};
    EXPECT_EQ(vantra_emoji_render_freetype(c.seq.data(), int(c.seq.size()), 16, &bm), 0);
    EXPECT_EQ(bm.width, 0);
    EXPECT_EQ(bm.pixels, nullptr);
  }
  // The renderer takes what the sheet lacks from the font; a sheet flag
  // comes from the sheet.
  ASSERT_EQ(vantra_emoji_flags_load(fixture("sheet.png").c_str()), 1);
  const std::string jp = "\U0001F1EF\U0001F1F5", smile = "\U0001F600";
  for (const std::string* seq : {&jp, &smile}) {
    EmojiBitmap bm{};
    EXPECT_EQ(vantra_emoji_render(seq->data(), int(seq->size()), 20, &bm), 1);
    // The strike's ratio gives 136 x 20 / 128 + 0.5 = 21.75, cut to 21. A sheet flag would be 30
    // wide, so this proves that the font drew it.
    EXPECT_EQ(bm.width, 21);
    vantra_emoji_free(&bm);
  }
  EmojiBitmap us{};
  ASSERT_EQ(vantra_emoji_render(US.data(), 8, 20, &us), 1);
  EXPECT_EQ(us.width, 30);  // the fixture's 60 x 40 cell
  EXPECT_EQ(us.pixels[0], 10);
  vantra_emoji_free(&us);
}

TEST(EmojiBackendMissing, WithoutTheFontEmojiStayTextAndThatIsSaidOnce) {
  // In this style the child process runs the test binary afresh, so its back end has not yet been
  // probed with the real font. The path set in the child does not reach the parent's later tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks are folded into the exit code because failed expectations in the child would not be
  // counted by the parent. std::_Exit runs no destructors and flushes nothing, hence the fflush
  // just before it; the message on standard error is matched by the parent.
  EXPECT_EXIT(
      {
        vantra_emoji_set_font_path("/nonexistent/NotoColorEmoji.ttf");
        const std::string smile = "\U0001F600";
        EmojiBitmap bm{};
        int ok = std::strcmp(vantra_emoji_backend_name(), "none") == 0 && vantra_emoji_backend_available() == 0 &&
                 vantra_emoji_render(smile.data(), 4, 20, &bm) == 0 &&
                 vantra_emoji_render_freetype(smile.data(), 4, 20, &bm) == 0;
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no colour emoji font at /nonexistent/NotoColorEmoji.ttf");
}

// ---- the flag sheet the build makes ----

std::string magick(const std::vector<std::string>& argv) {
  // Runs the command and returns its standard output. A non-zero exit fails the calling test and
  // shows the tool's own error text, though the test goes on.
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(EmojiFlagSheet, TheBuildsSheetAsImageMagickReadsIt) {
  const std::string sheet = binary_dir() + "/assets/img/flags.png";
  ASSERT_TRUE(file_exists(sheet)) << sheet << " is missing: the build makes it with vui_flag_sheet";
  ASSERT_TRUE(file_exists(binary_dir() + "/assets/img/LICENSE-flags.txt"));
  // 1768 x 1664 is 26 cells of 68 by 26 cells of 64, with 8 bits per channel and an alpha channel.
  EXPECT_EQ(magick({"identify", "-format", "%w %h %[channels] %z", sheet}), "1768 1664 srgba 8");
  // Cell XY at column Y x 68, row X x 64.
  auto cell = [&](char a, char b, const char* fmt) {
    // The first letter picks the row and the second the column: DE is at x = 4 x 68 = 272, y = 3 x
    // 64 = 192, so the crop reads 68x64+272+192.
    const std::string crop = "68x64+" + std::to_string((b - 'A') * 68) + "+" + std::to_string((a - 'A') * 64);
    return magick({"convert", sheet, "-crop", crop, "+repage", "-format", fmt, "info:"});
  };
  // The second value is the alpha at the centre of the cell, so the flag must cover its middle and
  // not just leave a mark at an edge.
  EXPECT_EQ(cell('D', 'E', "%[fx:maxima.a] %[fx:p{34,32}.a]"), "1 1");
  EXPECT_EQ(cell('Z', 'Z', "%[fx:maxima.a]"), "0");
  EXPECT_EQ(cell('U', 'S', "%[fx:maxima.a]"), "1");
  // Cells holding a flag: each cell's alpha averaged to one pixel.
  std::string txt = magick({"convert", sheet, "-alpha", "extract", "-scale", "26x26!", "-depth", "16", "txt:-"});
  int filled = 0, cells = 0;
  size_t at = 0;
  while (at < txt.size()) {
    size_t end = txt.find('\n', at);
    if (end == std::string::npos) end = txt.size();
    const std::string line = txt.substr(at, end - at);  // "x,y: (value)  #hex  gray(...)"
    at = end + 1;
    size_t open = line.find('('), close = line.find(')');
    // Skips the header, which starts with '#', and blank or unexpected lines; the count of 676
    // below would show if real cells were dropped.
    if (line.empty() || line[0] == '#' || open == std::string::npos || close < open) continue;
    ++cells;
    // atoi reads the number just after the bracket and stops at the first character that is not a
    // digit; anything above zero means that the cell holds a picture.
    filled += std::atoi(line.c_str() + open + 1) != 0;
  }
  EXPECT_EQ(cells, 676);
  EXPECT_EQ(filled, 258);

  // The launcher's loader agrees.
  ASSERT_EQ(vantra_emoji_flags_load(sheet.c_str()), 1);
  EXPECT_EQ(vantra_emoji_flags_has('D', 'E'), 1);
  EXPECT_EQ(vantra_emoji_flags_has('Z', 'Z'), 0);
  int present = 0;
  // Counts the same cells through the loader, so its idea of a filled cell must match the one
  // taken from the alpha channel.
  for (char a = 'A'; a <= 'Z'; ++a)
    for (char b = 'A'; b <= 'Z'; ++b) present += vantra_emoji_flags_has(a, b);
  EXPECT_EQ(present, 258);
  EmojiBitmap bm{};
  ASSERT_EQ(vantra_emoji_flags_render('D', 'E', 32, &bm), 1);
  EXPECT_EQ(bm.width, 34);
  vantra_emoji_free(&bm);
}

// ---- display and plain forms ----

struct Registry : ::testing::Test {
  // The sprite registry is global to the process, so it is emptied both before and after each
  // test. Otherwise the sprite characters would depend on which tests ran earlier.
  void SetUp() override {
    ASSERT_EQ(vantra_emoji_flags_load(fixture("sheet.png").c_str()), 1);
    fresh();
  }
  void TearDown() override { vui::emoji_registry_reset_for_test(); }
  // Also called between table rows, so that each row's first emoji is kSprite0. A reset is
  // followed by setting the pixel size, because without one no sprites are made; at 20 a fixture
  // flag becomes 30 x 20.
  static void fresh() {
    vui::emoji_registry_reset_for_test();
    vui::g_emoji_px = 20;
  }
  static std::string display(const std::string& text, size_t cap = 640) {
    // Filled with a non-zero byte so that the terminator found below must have been written by
    // emoji_display, even at the smallest cap.
    std::vector<char> out(cap, '\x55');
    vui::emoji_display(text.c_str(), out.data(), cap);
    EXPECT_NE(std::memchr(out.data(), 0, cap), nullptr);
    return out.data();
  }
  static std::string restore(const std::string& text, bool* whole = nullptr) {
    // emoji_restore takes no size, so the buffer must have the full kEmojiPlainCap bytes. Its
    // result says whether the whole plain form fitted.
    char out[vui::kEmojiPlainCap];
    bool w = vui::emoji_restore(text.c_str(), out);
    if (whole) *whole = w;
    return out;
  }
};

TEST_F(Registry, DisplayFormCases) {
  // The cap includes the terminator: "abc" and a sprite need 3 + 3 + 1 = 7, so at 6 the sprite is
  // dropped whole, and so is all text after it. Sprite characters already in the text, U+E000 to
  // U+E3FF, become U+FFFD; left alone, they would be taken for registered emoji.
  struct Case {
    const char* what;
    std::string text;
    size_t cap;
    std::string shown;
  } cases[] = {
      {"no emoji", "hello, world", 64, "hello, world"},
      {"empty", "", 64, ""},
      {"letters and a flag", "abc" + US, 64, "abc" + kSprite0},
      {"sprite just fits (cap 7)", "abc" + US, 7, "abc" + kSprite0},
      {"sprite does not fit (cap 6)", "abc" + US, 6, "abc"},
      {"text after a sprite that does not fit is dropped", "abc" + US + "d", 6, "abc"},
      {"two flags", "x" + US + "y" + DE + "z", 64, "x" + kSprite0 + "y" + kSprite1 + "z"},
      {"the same flag twice", US + US, 64, kSprite0 + kSprite0},
      {"flag missing from the sheet", "abc" + ZZ, 64, "abc" + ZZ},
      {"missing flag cut at a character", "abc" + ZZ, 10, "abc" + ZZ.substr(0, 4)},
      {"two-byte character cut whole", "a\xC3\xA9", 3, "a"},
      {"cap 1", "abc", 1, ""},
      {"peer text with a sprite character", "a" + kSprite0 + "b", 64, "a" + kReplacement + "b"},
      {"last sprite character", "a\xEE\x8F\xBF", 64, "a" + kReplacement},
      {"first character past the sprites", "a\xEE\x90\x80", 64, "a\xEE\x90\x80"},
      {"malformed bytes kept", "a\xFF\x80z", 64, "a\xFF\x80z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the characters expected in a row would depend on what earlier rows had
    // registered.
    fresh();
    EXPECT_EQ(display(c.text, c.cap), c.shown);
  }
}

TEST_F(Registry, PlainFormCases) {
  // Registers US and then DE, which ties the two characters to their bytes. U+E002 has no entry,
  // so the row that uses it comes back unchanged.
  ASSERT_EQ(display(US + DE), kSprite0 + kSprite1);
  struct Case {
    const char* what;
    std::string shown;
    std::string plain;
  } cases[] = {
      {"no emoji", "hello", "hello"},
      {"sprites back to their bytes", "abc" + kSprite0 + "-" + kSprite1, "abc" + US + "-" + DE},
      {"sprite without a sprite", "\xEE\x80\x82", "\xEE\x80\x82"},
      {"past the sprite range", "\xEE\x90\x80", "\xEE\x90\x80"},
      {"four-byte characters unchanged", "\U0001F600" + ZZ, "\U0001F600" + ZZ},
      {"cut-off lead copied alone", "ab\xEE\x80", "ab\xEE\x80"},
      {"stray continuation", "\x80z", "\x80z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool whole = false;
    EXPECT_EQ(restore(c.shown, &whole), c.plain);
    EXPECT_TRUE(whole);
  }
}

TEST_F(Registry, PlainFormThatDoesNotFitIsReportedCut) {
  ASSERT_EQ(display(US), kSprite0);
  std::string shown;
  // Each 3-byte sprite grows back to 8 bytes, so a short display form can exceed the plain buffer.
  for (int i = 0; i < 200; ++i) shown += kSprite0;  // 600 bytes, 1,600 plain
  bool whole = true;
  std::string plain = restore(shown, &whole);
  EXPECT_FALSE(whole);
  // Cut after the last whole sequence: 127 flags of 8 bytes.
  std::string expect;
  // 127 flags take 1,016 bytes; one more would make 1,024 and leave no room for the terminator.
  // The cut falls between sequences, never inside one.
  for (int i = 0; i < 127; ++i) expect += US;
  EXPECT_EQ(plain, expect);
  // 1,023 bytes exactly still fit.
  bool fits = false;
  restore(std::string(1023, 'a'), &fits);
  EXPECT_TRUE(fits);
  restore(std::string(1024, 'a'), &fits);
  EXPECT_FALSE(fits);
}

TEST_F(Registry, EachSequenceRendersOnce) {
  EXPECT_EQ(display("a" + US), "a" + kSprite0);
  EXPECT_TRUE(vui::g_font_atlas_dirty);
  ASSERT_EQ(vui::g_emoji_sprites.size(), 1u);
  EXPECT_EQ(vui::g_emoji_sprites[0].width, 30);
  // The running total counts four bytes per pixel, 2,400 for this sprite; it is what the memory
  // budget is checked against.
  EXPECT_EQ(vui::g_emoji_sprite_bytes, 30u * 20u * 4u);
  // Cleared by hand so that the next display can be seen not to ask for another atlas build when
  // the sprite already exists.
  vui::g_font_atlas_dirty = false;
  EXPECT_EQ(display(US + "b"), kSprite0 + "b");
  EXPECT_FALSE(vui::g_font_atlas_dirty);
  EXPECT_EQ(vui::g_emoji_sprites.size(), 1u);

  // A flag the sheet lacks is entered once and not tried again.
  EXPECT_EQ(display(ZZ), ZZ);
  EXPECT_EQ(display(ZZ), ZZ);
  EXPECT_EQ(vui::g_emoji_sprites.size(), 2u);
  // The failed flag holds the second place in the registry, and with it the character kSprite1,
  // but adds no picture, so the atlas stays unmarked.
  EXPECT_FALSE(vui::g_emoji_sprites[1].ready);
  EXPECT_FALSE(vui::g_font_atlas_dirty);
  // Its character, held by text displayed at another size, still restores.
  EXPECT_EQ(restore(kSprite1), ZZ);
}

TEST_F(Registry, NoSpritesBeforeTheFontsOrPastTheLimit) {
  // A size of 0 stands for fonts not yet set up. The flag passes through as text and leaves no
  // entry, so it can still become a sprite later.
  vui::g_emoji_px = 0;
  EXPECT_EQ(display(US), US);
  EXPECT_TRUE(vui::g_emoji_sprites.empty());

  vui::g_emoji_px = 20;
  // Fills the registry by hand, without rendering. The lookup and the vector must agree: the value
  // stored for a text is its index, and its character is the first code point plus that index.
  for (int i = 0; i < vui::kEmojiMaxSprites; ++i) {
    vui::EmojiSprite s;
    s.text = "k" + std::to_string(i);
    s.codepoint = vui::kEmojiFirstCodepoint + uint32_t(i);
    vui::g_emoji_lookup.emplace(s.text, uint32_t(i));
    vui::g_emoji_sprites.push_back(s);
  }
  EXPECT_EQ(display(US), US);
  EXPECT_EQ(vui::g_emoji_sprites.size(), size_t(vui::kEmojiMaxSprites));

  fresh();
  // No reset follows the refusal, yet the same flag succeeds once the total is one byte lower. A
  // refusal for lack of budget is therefore not recorded as a failed flag, and the check looks at
  // the total before the new sprite is added.
  vui::g_emoji_sprite_bytes = 8388608;  // the budget is spent
  EXPECT_EQ(display(US), US);
  vui::g_emoji_sprite_bytes = 8388607;  // one byte under: the last sprite may pass it
  EXPECT_EQ(display(US), kSprite0);
}

// The input callback as ImGui calls it on an edit.
struct Edit {
  // The callback edits this array in place through data.Buf, which points into the object itself,
  // so an Edit must not be copied. The text must be shorter than the array, whose zero fill
  // supplies the terminator.
  char buf[256];
  ImGuiInputTextCallbackData data;
  Edit(const std::string& text, int cursor, int size = 256) {
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, text.data(), text.size());
    data = ImGuiInputTextCallbackData();
    data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    data.Flags = ImGuiInputTextFlags_CallbackEdit;
    data.Buf = buf;
    data.BufTextLen = int(text.size());
    data.BufSize = size;
    // Selection start and end equal to the cursor mean that nothing is selected.
    data.CursorPos = data.SelectionStart = data.SelectionEnd = cursor;
  }
};

TEST_F(Registry, InputCallbackTurnsTypedEmojiIntoSprites) {
  // Cursors are byte positions, and text shrinking before them moves them back: in "hi" plus a
  // flag, 2 + 8 = 10 becomes 2 + 3 = 5. A cursor in front of the flag keeps its place.
  struct Case {
    const char* what;
    std::string text;
    int cursor;
    std::string after;
    int cursor_after;
  } cases[] = {
      {"flag typed at the end", "hi" + US, 10, "hi" + kSprite0, 5},
      {"cursor after the flag", "a" + US + "b", 9, "a" + kSprite0 + "b", 4},
      {"cursor before the flag", "a" + US + "b", 1, "a" + kSprite0 + "b", 1},
      {"second indicator completes the pair", US, 8, kSprite0, 3},
      {"nothing to convert", "plain", 3, "plain", 3},
      {"cursor past the end is clamped", "a" + US, 99, "a" + kSprite0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    Edit e(c.text, c.cursor);
    EXPECT_EQ(vui::emoji_input_callback(&e.data), 0);
    EXPECT_EQ(std::string(e.buf), c.after);
    // The cursor is compared only where the text was rewritten.
    if (c.after != c.text) {
      EXPECT_EQ(e.data.CursorPos, c.cursor_after);
      EXPECT_EQ(e.data.SelectionStart, c.cursor_after);
      EXPECT_EQ(e.data.SelectionEnd, c.cursor_after);
    }
  }
  // Another event, or a field whose plain form would be cut, is left alone.
  fresh();
  Edit other(US, 8);
  // The same buffer under a different event keeps its flag bytes, so conversion depends on the
  // edit event.
  other.data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  EXPECT_EQ(vui::emoji_input_callback(&other.data), 0);
  EXPECT_EQ(std::string(other.buf), US);
  ASSERT_EQ(display(US), kSprite0);
  std::string many;
  // These sprites take 240 bytes in the field but 640 when restored. The flags added next push the
  // plain form past what emoji_restore can hold, while the field itself stays under 1,024 bytes.
  for (int i = 0; i < 80; ++i) many += kSprite0;  // 640 plain bytes
  many += US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US +
          US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US + US +
          US + US + US + US + US + US + US + US + US + US;  // another 400
  ASSERT_LT(many.size(), 1024u);
  char big[1024];
  std::memset(big, 0, sizeof big);
  std::memcpy(big, many.data(), many.size());
  // Built empty and then pointed at the larger buffer, since the text does not fit the 256 bytes
  // inside Edit.
  Edit cut("", 0);
  cut.data.Buf = big;
  cut.data.BufTextLen = int(many.size());
  cut.data.BufSize = int(sizeof big);
  cut.data.CursorPos = int(many.size());
  vui::emoji_input_callback(&cut.data);
  // Converting a cut plain form would lose the end of what was typed, so the field must come back
  // byte for byte.
  EXPECT_EQ(std::string(big), many);
}

TEST_F(Registry, CountryFlagSprite) {
  // Only the first two characters are read, in either case, so "USA" gives the US flag. Codes that
  // are short, null or not letters are refused.
  struct Case {
    const char* code;
    bool ok;
  } cases[] = {{"US", true}, {"us", true}, {"uS", true}, {"USA", true}, {"ZZ", false},
               {"U", false}, {"1A", false}, {"A1", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "(null)");
    // Filled beforehand to show that a refusal writes an empty string instead of leaving old
    // contents.
    char out[32] = "junk";
    EXPECT_EQ(vui::np_country_flag_display(c.code, out), c.ok);
    EXPECT_EQ(std::string(out), c.ok ? kSprite0 : "");
  }
  // The spellings of US share one entry and ZZ keeps its failed one; malformed codes never reach
  // the registry.
  EXPECT_EQ(vui::g_emoji_sprites.size(), 2u);  // US and ZZ
}

TEST_F(Registry, CountryFlagWidgetDrawsTheSpriteOrTheLetters) {
  headless_imgui_create(800, 600);
  LauncherTheme theme{};
  theme.text_dim = {0.5f, 0.5f, 0.5f, 1.0f};
  // A valid code without a picture falls back to its letters, in upper case and brackets; a
  // malformed one draws nothing at all.
  struct Case {
    const char* code;
    std::string drawn;
  } cases[] = {{"us", kSprite0}, {"zz", "[ZZ]"}, {"Z", ""}, {"9Z", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Runs one frame and returns the text ImGui logged for it, so a sprite appears as its
    // private-use character and can be compared like any other text.
    std::string text = headless_frames(800, 1, [&] {
      ImGui::Begin("##flags", nullptr, ImGuiWindowFlags_NoTitleBar);
      vui::np_draw_country_flag(theme, c.code);
      ImGui::End();
    });
    // The log writes a line break before a window's first item.
    while (!text.empty() && (text[0] == '\n' || text[0] == ' ')) text.erase(0, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    EXPECT_EQ(text, c.drawn);
  }
  ImGui::DestroyContext();
}

}  // namespace
