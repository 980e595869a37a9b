// The on-screen display on injected clocks: the status line, messages and
// their expiry, the volume gauge, the FPS meter, the one extra present.
#include "runtime/snes_osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/snes_overlay_draw.h"

#include <SDL.h>

namespace {

// Checks the on-screen display by comparing the pixels it hands out with images built here from
// the overlay kit's glyphs. The fixture installs three functions that read the g_ variables as the
// module's clocks, so time moves when a test assigns to them. A test sets flags, pushes a message
// or notes a volume, compares the image, and asks whether a present is still due. The module keeps
// its state between calls, so the fixture and the table loops reset it.
uint32_t g_ticks = 0;
uint64_t g_counter = 0;
// Counts per second: frames 10 counts apart are 60 FPS, frames 20 apart are 30.
uint64_t g_frequency = 600;
uint32_t ticks() { return g_ticks; }
uint64_t counter() { return g_counter; }
uint64_t frequency() { return g_frequency; }

struct Osd : ::testing::Test {
  void SetUp() override {
    // This is 4096 ticks below 0x80000000, so the 5000-tick message further down expires after the
    // counter's top bit has flipped.
    g_ticks = 0x7FFFF000u;  // expiry must survive the 32-bit wrap
    g_counter = 0;
    g_frequency = 600;
    snes_osd_set_clock(ticks, counter, frequency);
    snes_osd_reset_for_test();
  }
  void TearDown() override { snes_osd_set_clock(nullptr, nullptr, nullptr); }
};

// A width of 0 stands for "nothing shown".
struct Image {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
};

Image text_image() {
  const uint32_t* p = nullptr;
  Image im;
  if (snes_osd_image(&p, &im.w, &im.h)) {
    // Copied, so that later calls into the module cannot change an image already fetched.
    im.px.assign(p, p + size_t(im.w) * im.h);
  } else {
    EXPECT_EQ(p, nullptr);
  }
  return im;
}

// What the OSD should show: the lines drawn white at scale 2 from (4, 4),
// 18 pixels apart, on the dark background.
Image expected(const std::vector<std::string>& lines) {
  Image im;
  size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  // Each character is 16 pixels wide (8 at scale 2), with a margin of 4 on both sides: "Hi" gives
  // 2 * 16 + 8 = 40.
  im.w = int(16 * longest + 8);
  // A line is 16 pixels of glyph and 2 of gap. The last gap counts towards the bottom margin, so
  // one line gives 24 and two give 42.
  im.h = int(6 + 18 * lines.size());
  im.px.assign(size_t(im.w) * im.h, 0xFF202020u);
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t c = 0; c < lines[i].size(); ++c)
      snes_ovl_draw_glyph(im.px.data(), im.w, im.h, int(4 + 16 * c), int(4 + 18 * i),
                          snes_ovl_font8x8_glyph(static_cast<unsigned char>(lines[i][c])), 0xFFFFFFFFu, 2);
  return im;
}

// Needs at least one line, because the failure text reads lines[0].
void expect_shows(const std::vector<std::string>& lines) {
  Image got = text_image(), want = expected(lines);
  EXPECT_EQ(got.w, want.w);
  EXPECT_EQ(got.h, want.h);
  EXPECT_TRUE(got.px == want.px) << "the text image differs from: " << lines[0];
}

TEST_F(Osd, StatusLineAsATable) {
  struct Case {
    bool fps, turbo;
    const char* line;  // null: nothing shown
  } cases[] = {
      {true, true, "0 FPS  TURBO"},
      {true, false, "0 FPS"},
      {false, true, "TURBO"},
      {false, false, nullptr},
  };
  for (const Case& c : cases) {
    // Without the reset, the last row's check that no present is due could be answered by what
    // earlier rows had shown.
    snes_osd_reset_for_test();
    snes_osd_set_fps_visible(c.fps);
    snes_osd_set_turbo(c.turbo);
    SCOPED_TRACE(c.line ? c.line : "(none)");
    if (c.line) {
      expect_shows({c.line});
    } else {
      EXPECT_EQ(text_image().w, 0);
      EXPECT_FALSE(snes_osd_needs_present());
    }
  }
}

TEST_F(Osd, MeterReportsSixtyWhileFillingAndAfterwards) {
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  snes_osd_set_fps_visible(true);
  // Eleven calls at counts 0 to 100 make ten intervals of 10 counts, and 600 / 10 = 60.
  for (int i = 0; i <= 10; ++i, g_counter += 10) snes_osd_note_frame();  // the first only sets the start
  EXPECT_NEAR(snes_osd_fps(), 60.0f, 0.01f);
  expect_shows({"60 FPS"});
  // Enough slower frames to push the first ones out of the meter. An average since the start would
  // be 110 intervals over 2090 counts, about 31.6 and not 30.
  for (int i = 0; i < 100; ++i, g_counter += 20) snes_osd_note_frame();
  EXPECT_NEAR(snes_osd_fps(), 30.0f, 0.01f);
  // Showing the line again starts the meter afresh.
  snes_osd_toggle_fps();
  snes_osd_toggle_fps();
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  expect_shows({"0 FPS"});
}

TEST_F(Osd, MessagesExpireOnTheTickClock) {
  struct Case {
    // A duration of zero or less selects the default of 2000 ticks.
    int duration, lasts;
  } cases[] = {{0, 2000}, {-7, 2000}, {5000, 5000}};
  for (const Case& c : cases) {
    snes_osd_reset_for_test();
    uint32_t start = g_ticks;
    snes_osd_push("Hello", c.duration);
    // The last tick on which the message still shows. It is gone at exactly start + lasts, so 5000
    // shows at 4999 and not at 5000.
    g_ticks = start + uint32_t(c.lasts) - 1;
    EXPECT_TRUE(snes_osd_needs_present());
    expect_shows({"Hello"});
    g_ticks = start + uint32_t(c.lasts);
    EXPECT_EQ(text_image().w, 0) << c.duration;
    // Gone, but the host presents once more to clear it.
    EXPECT_TRUE(snes_osd_needs_present());
    // Asked twice because the question must not use up the extra present; only
    // snes_osd_present_done() does that.
    EXPECT_TRUE(snes_osd_needs_present());
    snes_osd_present_done();
    EXPECT_FALSE(snes_osd_needs_present());
    g_ticks = start;
  }
}

// A long message wrapped at blanks into lines that fit the narrowest
// picture (31 characters), three at most, the last cut with "..." when the
// text goes on; a word longer than a line is cut where the line ends; a tab
// ends a line.
TEST_F(Osd, AWrappedMessageFitsTheNarrowestPicture) {
  std::string five_letter_words;
  // Six words take 29 characters and a seventh would need 34, so lines break after six. On the
  // last line six words and the dots would take 32, so it keeps five.
  for (int i = 0; i < 30; ++i) five_letter_words += "aaaa ";
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"Slot 1 load failed", {"Slot 1 load failed"}},
      {"Shader preset 'crt-geom.glslp' refused: trying it took more than 5 seconds of the processor",
       {"Shader preset 'crt-geom.glslp'", "refused: trying it took more", "than 5 seconds of the processor"}},
      {std::string(40, 'x'), {std::string(31, 'x'), std::string(9, 'x')}},
      {five_letter_words,
       {"aaaa aaaa aaaa aaaa aaaa aaaa", "aaaa aaaa aaaa aaaa aaaa aaaa", "aaaa aaaa aaaa aaaa aaaa..."}},
      {"  one\ntwo", {"one two"}},
      {"Drawing without the preset:\t'broken.glsl' line 13: `oops' undeclared",
       {"Drawing without the preset:", "'broken.glsl' line 13: `oops'", "undeclared"}},
      {"\tone\t\t two\t", {"one", "two"}},
      {"a\tb\tc\td", {"a", "b", "c..."}},
      {"a\tb\t" + std::string(40, 'x'), {"a", "b", std::string(28, 'x') + "..."}},
  };
  for (const Case& c : cases) {
    snes_osd_reset_for_test();
    snes_osd_set_fps_visible(true);
    snes_osd_push(c.text.c_str(), 0);
    std::string joined;
    // snes_osd_message() returns the text already wrapped, with a newline between lines.
    for (const std::string& line : c.lines) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(snes_osd_message(), joined);
    // The status line does not count towards the three message lines, so the image can be four
    // lines high.
    std::vector<std::string> shown = {"0 FPS"};
    shown.insert(shown.end(), c.lines.begin(), c.lines.end());
    expect_shows(shown);
  }
}

TEST_F(Osd, MessageUnderTheStatusLineAndItsEdges) {
  snes_osd_set_fps_visible(true);
  snes_osd_set_turbo(true);
  snes_osd_push("Slot 3 saved", 0);
  expect_shows({"0 FPS  TURBO", "Slot 3 saved"});
  // A new message replaces the one on show instead of joining it.
  snes_osd_push_slot_loaded(12);
  expect_shows({"0 FPS  TURBO", "Slot 12 loaded"});
  snes_osd_set_fps_visible(false);
  snes_osd_set_turbo(false);
  snes_osd_push_slot_empty(1);
  expect_shows({"Slot 1 empty"});
  // Empty and null texts are ignored, so the earlier message stays.
  snes_osd_push("", 0);
  snes_osd_push(nullptr, 0);
  expect_shows({"Slot 1 empty"});
  // The control byte shows as one "?", and the two bytes of the UTF-8 letter as one each.
  snes_osd_push("tab\there \x01 \xC3\xA9", 0);
  expect_shows({"tab", "here ? ??"});
  // A message past the narrowest picture's width is broken, never cut at
  // its edge: three lines at most, the last ending in "...".
  std::string longer(100, 'x');
  // The dots take three of the last line's 31 places, so 90 of the 100 characters are shown.
  snes_osd_push(longer.c_str(), 0);
  expect_shows({std::string(31, 'x'), std::string(31, 'x'), std::string(28, 'x') + "..."});
  snes_osd_push("Slot 1 save failed: the save RAM it holds could not be set aside", 0);
  expect_shows({"Slot 1 save failed: the save", "RAM it holds could not be set", "aside"});
}

TEST_F(Osd, VolumeGauge) {
  struct Case {
    int given, shown;
  } cases[] = {{250, 100}, {-5, 0}, {50, 50}};
  for (const Case& c : cases) {
    snes_osd_reset_for_test();
    snes_osd_note_volume(c.given);
    const uint32_t* p = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(snes_osd_volume_image(&p, &w, &h), 1);
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 160);
    auto at = [&](int x, int y) { return p[y * 60 + x]; };
    // Rounds the percentage to one of 64 steps, each two pixel rows high: 50 gives (3200 + 50) /
    // 100 = 32.
    int level = (c.shown * 64 + 50) / 100;
    int white = 0;
    for (int y = 4; y < 132; ++y)
      for (int x = 22; x < 38; ++x) {
        // The track spans rows 4 to 131 and fills from the bottom: at step 32, rows 68 and below
        // are white.
        bool lit = y >= 132 - 2 * level;
        EXPECT_EQ(at(x, y), lit ? 0xFFFFFFFFu : 0xFF505050u) << c.given << " at " << x << "," << y;
        white += lit;
      }
    EXPECT_EQ(white, 16 * 2 * level);
    EXPECT_EQ(at(0, 0), 0xC0202020u);
    // Marks at each quarter of the 128-row track, two pixels wide on either side of it.
    for (int row : {36, 68, 100})
      for (int x : {20, 21, 38, 39}) EXPECT_EQ(at(x, row + 1), 0xFFC0C0C0u);
    // The label, centred under the track.
    std::string label = std::to_string(c.shown) + "%";
    // Centred in units of 2 pixels: "50%" starts at 6, while "100%" is 64 pixels wide and starts
    // at -2, losing 2 pixels at each edge.
    int left = 2 * ((30 - 8 * int(label.size())) >= 0 ? (30 - 8 * int(label.size())) / 2 : -1);
    std::vector<uint32_t> want(60 * 160);
    for (size_t i = 0; i < label.size(); ++i)
      snes_ovl_draw_glyph(want.data(), 60, 160, left + 16 * int(i), 138,
                          snes_ovl_font8x8_glyph(static_cast<unsigned char>(label[i])), 0xFFFFFFFFu, 2);
    // Only pixels the glyphs light are compared; zero in want means no glyph there.
    for (int y = 138; y < 154; ++y)
      for (int x = 0; x < 60; ++x)
        if (want[y * 60 + x]) {
          EXPECT_EQ(at(x, y), 0xFFFFFFFFu) << label << " at " << x << "," << y;
        }
  }
  g_ticks += 1500;
  // Null outputs are accepted here, when the gauge has expired.
  EXPECT_EQ(snes_osd_volume_image(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(snes_osd_needs_present());
  snes_osd_present_done();
  EXPECT_FALSE(snes_osd_needs_present());
}

}  // namespace

namespace {

// The SDL path on a software renderer over a plain surface (no window).
TEST_F(Osd, DrawsThroughAnSdlRenderer) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 320, 80, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  // Blue differs from the dark text background, so the image's edges can be found by colour.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0xFF, 0xFF);
  SDL_RenderClear(renderer);
  snes_osd_draw_sdl(nullptr);
  snes_osd_push("Hi", 0);
  snes_osd_draw_sdl(renderer);
  // SDL may hold drawing commands back in a batch, so they are flushed before the surface is read
  // directly.
  SDL_RenderFlush(renderer);
  auto at = [&](int x, int y) { return static_cast<uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x]; };
  EXPECT_EQ(at(8, 8), 0xFF202020u) << "the image's corner at (8, 8)";
  EXPECT_EQ(at(7, 8), 0xFF0000FFu);
  EXPECT_EQ(at(8 + 39, 8 + 23), 0xFF202020u) << "40 by 24 pixels";
  EXPECT_EQ(at(8 + 40, 8), 0xFF0000FFu);
  EXPECT_EQ(at(8, 8 + 24), 0xFF0000FFu);
  // The default duration has passed, so this draw finds nothing to show.
  g_ticks += 2000;
  snes_osd_draw_sdl(renderer);
  EXPECT_FALSE(snes_osd_needs_present()) << "drawing with nothing left clears the extra present";
  snes_osd_reset_for_test();  // lets the texture go before its renderer
  SDL_DestroyRenderer(renderer);
  // The renderer draws into this surface, so the surface is freed last.
  SDL_FreeSurface(surface);
}

}  // namespace
