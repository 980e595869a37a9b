// Emoji through the launcher's own frame loop under X: sequences turned into
// sprites from the build's colour emoji font and flag sheet become glyphs of
// the font atlas, and the window shows them in colour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/vantra_emoji.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

const std::string kLine = "\U0001F1E9\U0001F1EA \U0001F44D\U0001F3FD";  // flag DE, thumbs up with a skin tone

// Draws the line on top of the page each frame; says "drawn" once every
// sprite of it has its glyph in the atlas the frame draws with.
void probe(int, LauncherModel*, void*) {
  char shown[64];
  vui::emoji_display(kLine.c_str(), shown, sizeof shown);
  ImGui::GetForegroundDrawList()->AddText(ImGui::GetFont(), 48.0f, ImVec2(40, 200), IM_COL32_WHITE, shown);
  bool ready = vui::g_emoji_sprites.size() == 2;
  for (const vui::EmojiSprite& s : vui::g_emoji_sprites) ready = ready && s.ready && s.rect_id >= 0;
  vui::script_state_set("emoji", ready && std::strlen(shown) == 7 ? "drawn" : "waiting");
}

TEST(EmojiWindow, SpritesReachTheWindowInColour) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
  const std::string font = binary_dir() + "/assets/fonts/NotoColorEmoji.ttf";
  const std::string sheet = binary_dir() + "/assets/img/flags.png";
  ASSERT_TRUE(file_exists(font)) << font;
  ASSERT_EQ(vantra_emoji_flags_load(sheet.c_str()), 1) << sheet;
  vantra_emoji_set_font_path(font.c_str());

  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  mkdir("Configs", 0777);
  setenv("ZEV_TEST_HIDDEN", "1", 1);
  setenv("ZEV_FORCE_USABLE_BOUNDS", "4000x4000", 1);
  launcher_ui_install();
  launcher_debug_reset_for_test();
  launcher_backend_set_frame_probe(probe, nullptr);
  setenv("ZEV_SCRIPT", "until:emoji=drawn;shot:emoji.png;quit", 1);
  VantraLauncherCGameInfo gi;
  std::memset(&gi, 0, sizeof gi);
  gi.system_name = "SUPER NINTENDO";
  gi.title = "Test Game";
  gi.config_path = "Configs/config.ini";
  VantraLauncherCSettings settings;
  std::memset(&settings, 0, sizeof settings);
  char out[64] = "";
  vantra_launcher_run_window("Test", &settings, &gi, ".", nullptr, out, sizeof out);
  launcher_backend_set_frame_probe(nullptr, nullptr);
  unsetenv("ZEV_SCRIPT");

  EXPECT_STREQ(vantra_emoji_backend_name(), "freetype");
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(load_png("emoji.png", &w, &h, &px)) << "no shot: the sprites never reached the atlas";
  ASSERT_EQ(chdir(old), 0);
  // Inside the line's box: the flag's red and gold, and the toned hand's
  // brown, none of which the page itself uses there.
  int red = 0, gold = 0, brown = 0;
  for (int y = 190; y < 270 && y < h; ++y)
    for (int x = 30; x < 200 && x < w; ++x) {
      const uint32_t c = px[size_t(y) * w + x];
      const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      red += r > 170 && g < 90 && b < 90;
      gold += r > 200 && g > 150 && g < 230 && b < 90;
      brown += r > 120 && r < 230 && g > 70 && g < r - 25 && b > 40 && b < g - 10;
    }
  EXPECT_GT(red, 30);
  EXPECT_GT(gold, 30);
  EXPECT_GT(brown, 30);
}

}  // namespace
