// The launcher's main screen drawn headless (an ImGui context without a
// renderer; every text drawn is captured through ImGui's log): the header's
// view buttons, the dashboard layouts, the game panel's verdict and header
// summary, PLAY's explanations, the built-in browser and the pick requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_export.h"
#include "launcher/ui/launcher_imgui_game_panel.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/vantra_emoji.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/launcher/ui/visual_order_python.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;
using testing::HasSubstr;
using testing::Not;

namespace {

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_imgui_create(1080, 850);
    theme_ = glass_theme_from(launcher_theme_for_game(nullptr));
    g_th = &theme_;
    gi_.title = "Ardenfall";
    gi_.subtitle = "(USA)";
    gi_.system_name = "SUPER NINTENDO";
    gi_.media_noun = "ROM";
    model_ = std::make_unique<LauncherModel>();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // No desktop dialog unless a test installs one.
    setenv("PATH", empty_.path().c_str(), 1);
    unsetenv("VANTRA_UI_BUILTIN_FILE_PICKER");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    builtin_picker_finish(nullptr);
    g_native_picker_failed = false;
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  void init(const char* rom = nullptr) { launcher_model_init(model_.get(), nullptr, &gi_, rom); }
  // The pages over a config.ini at `path` (which must outlive the test)
  // with Fullscreen off, another program holding its settings lock.
  void busy_config(const std::string& path) {
    ASSERT_TRUE(write_text(path, "[Graphics]\nFullscreen = 0\n"));
    g_launcher_config_path = path.c_str();
    init();
    other_.emplace(path.c_str());
    ASSERT_TRUE(other_->held());
  }
  // Draws the main screen `frames` times; the text drawn in the last frame.
  std::string frame(float width = 1080, int frames = 2) {
    return headless_frames(width, frames, [&] { draw_ui(model_.get(), theme_, width); });
  }
  // The atlas from the build's fonts, as the window builds it (the
  // colour emoji face set for the sprites); false when one is missing.
  bool build_fonts_of_the_build() {
    const std::string fonts = binary_dir() + "/assets/fonts/";
    for (const char* f : {"LatoLatin-Regular.ttf", "NotoSansJP-Subset.ttf", "NotoSansSymbols2-Regular.ttf",
                          "NotoColorEmoji.ttf"}) {
      if (file_exists(fonts + f)) continue;
      ADD_FAILURE() << "the build's font " << f << " is missing";
      return false;
    }
    vantra_emoji_set_font_path((fonts + "NotoColorEmoji.ttf").c_str());
    build_fonts(theme_.font_size, 1.0f, (fonts + "LatoLatin-Regular.ttf").c_str(),
                (fonts + "NotoSansJP-Subset.ttf").c_str(), (fonts + "NotoSansSymbols2-Regular.ttf").c_str());
    return true;
  }
  // " U+XXXX" for each character of `line` the atlas draws as '?'.
  static std::string missing_glyphs(const std::string& line) {
    std::string missing;
    for (uint32_t c : glyphs_missing(ImGui::GetIO().Fonts->Fonts[0], line.c_str(), 16)) {
      char code[16];
      std::snprintf(code, sizeof code, " U+%04X", unsigned(c));
      missing += code;
    }
    return missing;
  }
  // python3 on the PATH the tests started with.
  ChildResult python(const std::string& script, const std::string& arg) {
    ChildOptions o;
    o.set_env = {{"PATH", old_path_}};
    return run_child({"python3", "-c", script, arg}, o);
  }
  bool window_exists(const char* part) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr(w->Name, part) && w->Active) return true;
    return false;
  }
  // The id of a label in the drawn window whose name holds `window`.
  ImGuiID item_in(const char* window, const char* label) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr(w->Name, window) && w->Active) return w->GetID(label);
    return 0;
  }
  // Presses the item as a frame begins (popups closed first), then draws
  // one more frame.
  void press(ImGuiID id) {
    headless_frames(1080, 1, [&] {
      ImGui::ActivateItem(id);
      draw_ui(model_.get(), theme_, 1080);
    });
    frame(1080, 1);
  }
  LauncherTheme theme_;
  VantraLauncherCGameInfo gi_{};
  std::unique_ptr<LauncherModel> model_;
  TempDir empty_;
  std::string old_path_;
  std::optional<SettingsWriteLock> other_;
};

TEST_F(Headless, HeaderButtonsAndBackPerView) {
  VantraLauncherCModProvider provider{};
  gi_.mod_provider = &provider;
  gi_.offers_assist_tools = 1;
  gi_.credits_text = "Made by us.";
  init();
  HeaderButton b[4];
  ASSERT_EQ(header_buttons(model_.get(), false, b), 4);
  const char* labels[4] = {"Settings", "Mods", "Assist Tools", "Credits"};
  const int views[4] = {1, 4, 5, 6};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(b[i].label, labels[i]);
    EXPECT_EQ(b[i].view, views[i]);
  }
  std::string text = frame();
  for (const char* l : {"SPC Jukebox", "[ Settings ] [ Mods ] [ Assist Tools ] [ Credits ]", "Ardenfall",
                        "SUPER NINTENDO", "Skip launcher on boot", "Start Full Screen"})
    EXPECT_THAT(text, HasSubstr(l)) << l;
  EXPECT_THAT(text, Not(HasSubstr("< Back")));

  // Every other view has "< Back"; the netplay ones lead back to the mode page.
  const struct {
    int view, back;
  } backs[] = {{1, 0}, {2, 0}, {3, 8}, {4, 0}, {5, 0}, {6, 0}, {8, 0}, {9, 8}};
  for (const auto& c : backs) {
    model_->view = c.view;
    ASSERT_EQ(header_buttons(model_.get(), false, b), 1) << c.view;
    EXPECT_STREQ(b[0].label, "< Back");
    EXPECT_EQ(b[0].view, c.back) << c.view;
    EXPECT_THAT(frame(), HasSubstr("< Back")) << c.view;
  }
  model_->view = 7;
  EXPECT_EQ(header_buttons(model_.get(), false, b), 0);
  // While an export runs, the dashboard too shows "< Back", which stays there.
  model_->view = 0;
  ASSERT_EQ(header_buttons(model_.get(), true, b), 1);
  EXPECT_EQ(b[0].view, 0);
  s_music_export_running = 1;
  text = frame();
  s_music_export_running = 0;
  EXPECT_THAT(text, HasSubstr("< Back"));
  EXPECT_THAT(text, Not(HasSubstr("SPC Jukebox")));

  model_->view = 6;
  EXPECT_THAT(frame(), HasSubstr("Made by us."));
  // Without a provider there is no Mods button.
  gi_.mod_provider = nullptr;
  init();
  ASSERT_EQ(header_buttons(model_.get(), false, b), 3);
  EXPECT_STREQ(b[1].label, "Assist Tools");
}

TEST_F(Headless, DashboardStacksAt819AndSplitsAt820) {
  init();
  EXPECT_EQ(dashboard_layout(model_.get(), 819), 0);
  EXPECT_EQ(dashboard_layout(model_.get(), 820), 2);
  frame(819);
  EXPECT_FALSE(window_exists("dash_l"));
  EXPECT_TRUE(window_exists("/game_"));
  frame(820);
  EXPECT_TRUE(window_exists("dash_l"));
  EXPECT_TRUE(window_exists("dash_r"));
  EXPECT_TRUE(g_game_fill_h);
  // A save panel on the dashboard gives the wide layout with it.
  gi_.system_name = "PLAYSTATION";
  init();
  EXPECT_EQ(dashboard_layout(model_.get(), 820), 1);
  EXPECT_EQ(dashboard_layout(model_.get(), 819), 0);
}

TEST_F(Headless, RegistryLookups) {
  const LauncherPanel* video = launcher_panel_find("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video, launcher_panels_all() + 5);
  EXPECT_EQ(launcher_panel_find("nope"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  init();
  EXPECT_EQ(launcher_panel_available(video, model_.get()), 1);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), model_.get()), 0);
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
  // Listed but not available: skipped.
  const char* const list[] = {"game", "identity"};
  EXPECT_EQ(find_composed(list, 2, "identity", model_.get()), nullptr);
  EXPECT_NE(find_composed(list, 2, "game", model_.get()), nullptr);
  EXPECT_EQ(find_composed(list, 2, "video", model_.get()), nullptr);
}

TEST_F(Headless, GamePanelShowsTheVerdictFileAndHeaderSummary) {
  const std::string rom = test_rom("cart_lorom.sfc");
  std::vector<uint8_t> data = read_file(rom);
  ASSERT_GT(data.size(), 0x8000u) << rom;
  // The fixture's header as python reads it at the LoROM base.
  ChildResult py = python("import sys\nd=open(sys.argv[1],'rb').read()[0x7fc0:0x8000]\n"
                          "print(d[:21].rstrip(b' \\0').decode())",
                          rom);
  ASSERT_EQ(py.exit_code, 0);
  const std::string title = py.out.substr(0, py.out.find('\n'));
  ASSERT_FALSE(title.empty());
  init(rom.c_str());
  std::string text = frame();
  // Nothing to check against: said, and PLAY takes it.
  EXPECT_THAT(text, HasSubstr("ROM not verified"));
  EXPECT_THAT(text, HasSubstr("This build names no expected dump to check it against; PLAY still accepts it."));
  EXPECT_TRUE(launcher_model_can_launch(model_.get()));
  std::vector<uint8_t> sha(32);
  // Expect this very dump: verified.
  ChildResult digest = python("import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", rom);
  ASSERT_GE(digest.out.size(), 64u);
  for (int i = 0; i < 32; ++i) sha[i] = uint8_t(std::stoi(digest.out.substr(2 * i, 2), nullptr, 16));
  gi_.expected_sha256 = sha.data();
  gi_.expected_sha256_count = 1;
  init(rom.c_str());
  text = frame();
  for (std::string s : {std::string("ROM verified"), std::string("cart_lorom.sfc"), std::string("ROM Title"), title,
                        std::string("No (Unheadered)"), std::string("LoROM (SlowROM)"), std::string("Rev / Csum")})
    EXPECT_THAT(text, HasSubstr(s)) << s << "\n" << text;
  EXPECT_THAT(text, HasSubstr("Browse For ROM"));
  EXPECT_THAT(text, HasSubstr("No desktop file picker (zenity/kdialog) found."));
  EXPECT_THAT(text, HasSubstr("Browse For ROM (built-in)"));

  // A desktop dialog that could not run changes the offer's words.
  g_native_picker_failed = true;
  EXPECT_THAT(frame(), HasSubstr("The desktop file picker could not run."));
  // Forced built-in browser: no offer at all.
  setenv("VANTRA_UI_BUILTIN_FILE_PICKER", "False", 1);
  text = frame();
  EXPECT_THAT(text, Not(HasSubstr("(built-in)")));
  EXPECT_THAT(text, Not(HasSubstr("could not run")));
}

// A ROM whose name holds Japanese, an emoji, Cyrillic and Greek, or Korean,
// or Arabic, beside its save: every line that names the file (the File row,
// the Save row) draws each character with a glyph (the launcher's own
// fonts, else an installed font that has it, merged into the atlas as the
// window's next frame does), none falls back to '?', the emoji as its
// picture. Arabic is drawn joined and right to left, as FriBidi orders it.
TEST_F(Headless, TheFileRowDrawsEveryCharacterOfTheName) {
  const struct Case {
    const char* what;
    std::string stem;
  } cases[] = {
      {"Japanese, an emoji, Cyrillic and Greek",
       "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9F\x8E\xAE \xD0\x90\xD1\x80\xCE\xB4\xCE\xB5"},
      {"Korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEA\xB2\x8C\xEC\x9E\x84"},  // 한국어 게임
      {"Arabic", "\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},  // لعبة عربية
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(build_fonts_of_the_build());
    TempDir dir;
    const std::string name = c.stem + ".sfc";
    ASSERT_TRUE(copy_file(test_rom("cart_lorom.sfc"), dir.file(name)));
    const std::string save = dir.file(c.stem + ".srm");
    ASSERT_TRUE(write_text(save, std::string(8192, '\0')));
    gi_.sram_path = save.c_str();
    init(dir.file(name).c_str());
    frame();
    if (g_font_atlas_dirty) build_fonts_of_the_build();
    const std::string drawn = frame();
    std::istringstream text(drawn);
    int rows = 0;
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("| File |", 0) != 0 && line.rfind("Save ", 0) != 0) continue;
      ++rows;
      EXPECT_EQ(missing_glyphs(line), "") << line;
    }
    EXPECT_GE(rows, 2) << "no File and Save rows\n" << drawn;
    gi_.sram_path = nullptr;
    if (std::string(c.what) == "Arabic") {
      EXPECT_NE(drawn.find("| File | " + fribidi_visual(name) + " |"), std::string::npos) << drawn;
    }
  }
}

// A folder of files named in Korean and Hebrew in the built-in browser:
// each entry drawn with every glyph (installed fonts merged into the atlas
// as the window's next frame does), the Hebrew one in FriBidi's order.
TEST_F(Headless, TheBuiltInBrowserDrawsEveryCharacterOfItsEntries) {
  ASSERT_TRUE(build_fonts_of_the_build());
  TempDir dir;
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEA\xB2\x8C\xEC\x9E\x84.sfc";  // 한국어 게임
  const std::string hebrew = "\xD7\x9E\xD7\xA9\xD7\x97\xD7\xA7.sfc";                               // משחק
  for (const std::string& name : {korean, hebrew}) ASSERT_TRUE(write_text(dir.file(name), "x"));
  PickRequest r;
  r.start_path = dir.path();
  r.on_done = [](const char*) {};
  ui_pick(nullptr, std::move(r));
  ASSERT_TRUE(g_picker.open);
  auto draw = [&] {
    return headless_frames(1080, 2, [&] {
      ImGui::Begin("browser");
      draw_builtin_rom_picker_contents(model_.get(), theme_, false);
      ImGui::End();
    });
  };
  draw();
  if (g_font_atlas_dirty) build_fonts_of_the_build();
  const std::string drawn = draw();
  int entries = 0;
  std::istringstream text(drawn);
  for (std::string line; std::getline(text, line);) {
    if (line.find("sfc") == std::string::npos) continue;
    ++entries;
    EXPECT_EQ(missing_glyphs(line), "") << line;
  }
  EXPECT_EQ(entries, 2) << drawn;
  EXPECT_NE(drawn.find(fribidi_visual(hebrew)), std::string::npos) << drawn;
}

// Region and country both come from the selected ROM's header: a Japanese
// header shows Japan in both, whatever release the game itself names.
TEST_F(Headless, RegionAndCountryComeFromTheRomHeader) {
  std::vector<uint8_t> data = read_file(test_rom("cart_lorom.sfc"));
  ASSERT_GT(data.size(), 0x8000u);
  TempDir dir;
  struct Case {
    uint8_t code;
    const char* shown;
  } cases[] = {{0x00, "Japan (NTSC)"}, {0x01, "USA (NTSC)"}, {0x02, "Europe (PAL)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    data[0x7FC0 + 0x19] = c.code;
    const std::string rom = dir.file("region" + std::to_string(c.code) + ".sfc");
    ASSERT_TRUE(write_file(rom, data.data(), data.size()));
    ChildResult py = python("import sys\nprint(open(sys.argv[1],'rb').read()[0x7fd9])", rom);
    ASSERT_EQ(py.out, std::to_string(c.code) + "\n");
    init(rom.c_str());
    const std::string text = frame();
    size_t count = 0;
    for (size_t at = text.find(c.shown); at != std::string::npos; at = text.find(c.shown, at + 1)) count++;
    EXPECT_EQ(count, 2u) << "region and country\n" << text;
    EXPECT_THAT(text, Not(HasSubstr("(USA)"))) << "the game's own region label is not the ROM's";
  }
}

// No region before a ROM's header is read: neither without a ROM nor for a
// file that is no SNES image (the game's own release is no ROM's region).
TEST_F(Headless, NoRegionUntilARomIsRead) {
  TempDir dir;
  const std::string zeros = dir.file("zeros.sfc");
  const std::vector<uint8_t> data(65536, 0);
  ASSERT_TRUE(write_file(zeros, data.data(), data.size()));
  for (const char* rom : {static_cast<const char*>(nullptr), zeros.c_str()}) {
    SCOPED_TRACE(rom ? rom : "no ROM");
    init(rom);
    const std::string text = frame();
    EXPECT_THAT(text, HasSubstr(rom ? "zeros.sfc" : "(none)"));
    EXPECT_THAT(text, Not(HasSubstr("Region")));
    EXPECT_THAT(text, Not(HasSubstr("(USA)")));
  }
}

// A build that cannot export says why on the dashboard and starts nothing:
// a press on an Extract button starts no job and makes no folder, and the
// jukebox (with no tracks) offers no extracting. A build that can export
// does both on the same presses.
TEST_F(Headless, ABuildThatCannotExportOffersNoExport) {
  TempDir work;
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  ASSERT_TRUE(write_text(work.file("child"), "#!/bin/sh\n: > ran\n"));
  ASSERT_EQ(chmod(work.file("child").c_str(), 0755), 0);
  export_set_program_for_test(work.file("child").c_str());
  const char* why = "This build carries no game code to extract from.";
  for (bool can : {false, true}) {
    SCOPED_TRACE(can ? "can export" : "cannot export");
    gi_.exports_unavailable = can ? nullptr : why;
    init();
    EXPECT_EQ(frame().find(why) != std::string::npos, !can);
    s_spc_prompt_open_req = false;
    press(ImGui::FindWindowByName("##launcher")->GetID("SPC Jukebox"));
    EXPECT_EQ(s_spc_prompt_open_req, can);
    s_spc_prompt_open_req = false;
    headless_frames(1080, 1, [&] {
      if (!GImGui->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, true);
      draw_ui(model_.get(), theme_, 1080);
    });
    press(item_in("extract_panel", "Extract Maps to (.PNG)"));
    const ExportSnapshot job = export_snapshot(kExportMaps);
    EXPECT_EQ(job.running || job.finished, can);
    if (!can) {
      EXPECT_FALSE(file_exists(work.file("Extract")));
    }
  }
  EXPECT_TRUE(export_wait_for_test(kExportMaps, 60));
  EXPECT_TRUE(file_exists(work.file("ran")));
  EXPECT_TRUE(file_exists(work.file("Extract/MAPS")));
  // The job's modal closes as it does for the player, leaving no job behind.
  for (int i = 0; i < 1000 && export_snapshot(kExportMaps).finished; ++i) frame(1080, 1);
  EXPECT_FALSE(export_snapshot(kExportMaps).finished);
  export_set_program_for_test(nullptr);
  ASSERT_EQ(chdir(old), 0);
}

// A folder button that cannot open its folder says so in the window, with
// the folder's path and the cause (here no xdg-open on PATH).
TEST_F(Headless, AFolderThatCannotOpenIsSaidInTheWindow) {
  TempDir work;
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  init();
  EXPECT_THAT(frame(), Not(HasSubstr("Could not open")));
  press(item_in("extract_panel", "##open_spc_dir"));
  EXPECT_THAT(frame(), HasSubstr("Could not open " + work.file("Extract/SPC") +
                                 ": no program to open folders with was found (xdg-open is not installed)."));
  ASSERT_EQ(chdir(old), 0);
}

// "Start Full Screen" never waits for the settings lock: clicked while
// another program holds it (for a minute, if the window waited), the frame
// goes on at once and shows the setting as not saved; a later frame saves
// it once the lock is free.
TEST_F(Headless, StartFullScreenNeverWaitsForTheSettingsLock) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  busy_config(path);
  SettingsWriteLockSetTriesForTest(60000);
  frame();
  const ImGuiID box = ImGui::FindWindowByName("##launcher")->GetID("Start Full Screen");
  testing::internal::CaptureStderr();
  headless_frames(1080, 1, [&] {
    ImGui::ActivateItem(box);
    draw_ui(model_.get(), theme_, 1080);
  });
  std::string text = frame();
  // Tried again on a later frame while still held: not said again.
  launcher_ini_kv_pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] [Graphics] Fullscreen not saved in " + path + ": another program kept it busy\n");
  EXPECT_EQ(model_->settings.Fullscreen, 1) << "the click did not reach the checkbox";
  EXPECT_THAT(text, HasSubstr("Start Full Screen"));
  EXPECT_THAT(text, HasSubstr("Not saved: another program kept it busy"));
  EXPECT_EQ(read_text(path), "[Graphics]\nFullscreen = 0\n");
  other_.reset();
  SettingsWriteLockSetTriesForTest(0);
  launcher_ini_kv_pump();
  text = frame();
  EXPECT_THAT(text, Not(HasSubstr("Not saved")));
  EXPECT_EQ(read_text(path), "[Graphics]\nFullscreen = 1\n");
  g_launcher_config_path = nullptr;
}

// Every key waiting for the settings lock (after "Back" from a close while
// another program holds it) is marked beside its control, on the page that
// shows it, not only the one changed last.
TEST_F(Headless, EveryKeyWaitingForTheLockIsMarked) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  busy_config(path);
  const struct {
    int view;
    std::vector<LauncherIniKey> keys;
  } pages[] = {
      {0, {{"Graphics", "Fullscreen", "1"}, {"General", "SkipLauncher", "1"}, {"Controller", "SourceP1", "1"}}},
      {1, {{"Graphics", "Fullscreen", "1"}, {"Graphics", "WindowScale", "3"}, {"Sound", "Volume", "40"},
           {"Sound", "AudioFreq", "32000"}}},
  };
  testing::internal::CaptureStderr();
  for (const auto& page : pages) {
    SCOPED_TRACE(page.view);
    launcher_ini_kv_queue_keys(path.c_str(), page.keys);
    model_->view = page.view;
    const std::string text = frame();
    size_t marks = 0;
    for (size_t at = text.find("Not saved: another program kept it busy"); at != std::string::npos;
         at = text.find("Not saved: another program kept it busy", at + 1))
      ++marks;
    EXPECT_EQ(marks, page.keys.size()) << text;
    launcher_ini_kv_drop();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text(path), "[Graphics]\nFullscreen = 0\n");
  g_launcher_config_path = nullptr;
}

TEST_F(Headless, PlayExplainsWhyItIsDisabled) {
  gi_.has_expected_crc32 = 1;
  gi_.expected_crc32 = 0x12345678;
  init();
  char why[1200];
  play_disabled_reason(model_.get(), why, sizeof why);
  EXPECT_STREQ(why, "Select a valid ROM first");
  TempDir dir;
  const std::string zip = dir.file("game.zip");
  ChildResult r = python("import sys,zipfile\nzipfile.ZipFile(sys.argv[1],'w').writestr('a', 'b')", zip);
  ASSERT_EQ(r.exit_code, 0);
  launcher_model_set_rom(model_.get(), zip.c_str());
  EXPECT_FALSE(launcher_model_can_launch(model_.get()));
  play_disabled_reason(model_.get(), why, sizeof why);
  EXPECT_EQ(std::string(why), std::string("Archive, not a ROM\n") + model_->rom_message);
  model_->prep_busy = true;
  play_disabled_reason(model_.get(), why, sizeof why);
  EXPECT_STREQ(why, "Wait for the current setup job to finish");
  // A disc the inspector rejects.
  gi_.system_name = "PLAYSTATION";
  gi_.media_noun = "disc";
  gi_.inspect_rom = [](const char*, VantraLauncherCInspectResult* out) {
    out->verdict = 3;
    return 1;
  };
  init(zip.c_str());
  EXPECT_FALSE(launcher_model_can_launch(model_.get()));
  play_disabled_reason(model_.get(), why, sizeof why);
  EXPECT_STREQ(why, "Select a verified disc first");
}

TEST(HeaderSummary, ScoresBasesAndFormatsTheirTexts) {
  TempDir dir;
  auto block = [](std::vector<uint8_t>& img, size_t at, const char* title, uint8_t map, uint8_t sram, uint8_t country,
                  uint8_t version, uint16_t sum) {
    std::memset(&img[at], ' ', 21);
    std::memcpy(&img[at], title, std::strlen(title));
    img[at + 0x15] = map;
    img[at + 0x18] = sram;
    img[at + 0x19] = country;
    img[at + 0x1B] = version;
    img[at + 0x1C] = uint8_t(~sum);
    img[at + 0x1D] = uint8_t(~sum >> 8);
    img[at + 0x1E] = uint8_t(sum);
    img[at + 0x1F] = uint8_t(sum >> 8);
    img[at + 0x3D] = 0x80;
  };
  struct Case {
    const char* name;
    size_t size, header;
    size_t base;
    uint8_t map, sram, country;
    const char* title;
    bool valid;
    const char* format;
    const char* country_text;
    const char* size_sram;
  } cases[] = {
      {"headered lorom", 1049088, 512, 0x7FC0, 0x20, 3, 1, "GAME ONE", true, "LoROM (SlowROM)", "USA (NTSC)",
       "1 MiB / 8 KiB"},
      {"hirom fast", 1048576, 0, 0xFFC0, 0x31, 0, 14, "HI", true, "HiROM (FastROM)", "Unknown", "1 MiB / None"},
      {"exhirom", 0x410000, 0, 0x40FFC0, 0x35, 11, 2, "EX", true, "ExHiROM (FastROM)", "Europe (PAL)",
       "4.1 MiB / None"},
      {"spaces", 65536, 0, 0x7FC0, 0x20, 1, 0, "", true, "LoROM (SlowROM)", "Japan (NTSC)", "64 KiB / 2 KiB"},
      {"32 KiB", 32768, 0, 0x7FC0, 0x20, 3, 1, "SMALL", true, "LoROM (SlowROM)", "USA (NTSC)", "32 KiB / 8 KiB"},
      {"1 MiB of save RAM", 65536 + 512, 512, 0x7FC0, 0x20, 10, 1, "BIG", true, "LoROM (SlowROM)", "USA (NTSC)",
       "64 KiB / 1 MiB"},
      {"too short", 0x7FC0 + 63, 0, 0, 0, 0, 0, "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img(c.size, 0);
    if (c.valid) block(img, c.header + c.base, c.title, c.map, c.sram, c.country, 2, 0xBEEF);
    const std::string path = dir.file("rom.bin");
    ASSERT_TRUE(write_file(path, img.data(), img.size()));
    SnesRomMeta meta;
    EXPECT_EQ(snes_rom_meta_read(path.c_str(), &meta), c.valid);
    EXPECT_EQ(meta.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(meta.headered, c.header == 512);
    EXPECT_STREQ(meta.rom_title, c.title);
    EXPECT_STREQ(meta.format, c.format);
    EXPECT_STREQ(meta.country, c.country_text);
    EXPECT_STREQ(meta.size_sram, c.size_sram);
    EXPECT_STREQ(meta.revision, "v1.2 (0xBEEF)");
  }
  // Equal scores: the earlier base wins (LoROM over HiROM).
  std::vector<uint8_t> img(0x20000, 0);
  block(img, 0x7FC0, "LOW", 0x21, 0, 1, 0, 0x1111);  // mapping byte fits neither: equal scores
  block(img, 0xFFC0, "HIGH", 0x20, 0, 1, 0, 0x2222);
  const std::string path = dir.file("tie.bin");
  ASSERT_TRUE(write_file(path, img.data(), img.size()));
  SnesRomMeta meta;
  ASSERT_TRUE(snes_rom_meta_read(path.c_str(), &meta));
  EXPECT_STREQ(meta.rom_title, "LOW");
}

TEST(Artwork, RankAndScan) {
  TempDir dir;
  mkdir(dir.file("ABC_12.3-x").c_str(), 0777);
  for (const char* f : {"cover_back.png", "front.jpg", "disc1.TGA", "a.png", "x.gif", "Backdrop.png"})
    ASSERT_TRUE(write_text(dir.file(std::string("ABC_12.3-x/") + f), "img"));
  ASSERT_EQ(symlink(dir.file("ABC_12.3-x/a.png").c_str(), dir.file("ABC_12.3-x/link.png").c_str()), 0);
  std::vector<std::string> got = launcher_artwork::scan(dir.path(), "ABC_12.3-x");
  std::vector<std::string> names;
  for (const std::string& p : got) names.push_back(p.substr(p.find_last_of('/') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"front.jpg", "Backdrop.png", "cover_back.png", "disc1.TGA", "a.png"}));
  for (const std::string& bad : {std::string(".x"), std::string("a/b"), std::string("a b"), std::string(65, 'a')})
    EXPECT_TRUE(launcher_artwork::scan(dir.path(), bad).empty()) << bad;
}

/* ---- the built-in browser ---- */

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"zeta", "sub"}) mkdir(dir_.file(d).c_str(), 0777);
    for (const char* f : {"alpha.sfc", "B.sfc", "a.sfc", "a.srm.bak", "notes.txt", ".hidden.sfc", "Game.SFC"})
      ASSERT_TRUE(write_text(dir_.file(f), "x"));
    ASSERT_EQ(symlink(dir_.file("sub").c_str(), dir_.file("linked").c_str()), 0);
    ASSERT_EQ(symlink(dir_.file("gone").c_str(), dir_.file("dangling.sfc").c_str()), 0);
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    setenv("VANTRA_UI_BUILTIN_FILE_PICKER", "1", 1);
  }
  void TearDown() override {
    builtin_picker_finish(nullptr);
    unsetenv("VANTRA_UI_BUILTIN_FILE_PICKER");
    ASSERT_EQ(chdir(old_), 0);
  }
  void open(int mode, std::vector<std::string> filters, const char* label = "") {
    PickRequest r;
    r.mode = mode;
    r.filters = std::move(filters);
    r.filter_label = label;
    r.start_path = dir_.path();
    r.on_done = [this](const char* p) {
      ++done_calls_;
      done_ = p ? p : "(null)";
    };
    ui_pick(nullptr, std::move(r));
    ASSERT_TRUE(g_picker.open);
  }
  std::vector<std::string> listing() {
    std::vector<PickerEntry> entries;
    EXPECT_TRUE(builtin_picker_list(&entries));
    std::vector<std::string> names;
    for (const PickerEntry& e : entries)
      names.push_back((e.is_dir ? "[Folder] " : "") + e.path.substr(e.path.find_last_of('/') + 1));
    return names;
  }
  TempDir dir_;
  char old_[PATH_MAX] = {};
  std::string done_;
  int done_calls_ = 0;
};

TEST_F(Browser, ListsFoldersFirstThenMatchingFilesByFoldedName) {
  open(0, {"*.SFC"}, "SNES ROM");
  EXPECT_EQ(listing(), (std::vector<std::string>{"[Folder] linked", "[Folder] sub", "[Folder] zeta", ".hidden.sfc",
                                                 "a.sfc", "alpha.sfc", "B.sfc", "Game.SFC"}));
  open(0, {});
  EXPECT_EQ(listing().size(), 10u);  // every file, the dangling link left out
  open(2, {"*.sfc"});
  EXPECT_EQ(listing(), (std::vector<std::string>{"[Folder] linked", "[Folder] sub", "[Folder] zeta"}));
  std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.file("nowhere").c_str());
  std::vector<PickerEntry> none;
  EXPECT_FALSE(builtin_picker_list(&none));
}

TEST_F(Browser, PatternMatching) {
  open(0, {"*.srm"});
  EXPECT_TRUE(builtin_picker_matches("/x/SAVE.SRM"));
  EXPECT_FALSE(builtin_picker_matches("/x/a.srm.bak"));
  open(0, {"*smc", "save.srm"});
  EXPECT_TRUE(builtin_picker_matches("rom.smc"));
  EXPECT_TRUE(builtin_picker_matches("/a/save.srm"));
  EXPECT_FALSE(builtin_picker_matches("/a/my save.srm"));
  open(0, {"*.*"});
  EXPECT_TRUE(builtin_picker_matches("noext"));
  open(0, {"?.sfc"});
  EXPECT_FALSE(builtin_picker_matches("a.sfc"));
  EXPECT_TRUE(builtin_picker_matches("?.sfc"));
}

TEST_F(Browser, OpenModeRefusesAndTakesTypedNamesInTheListedFolder) {
  ASSERT_EQ(chdir(dir_.file("zeta").c_str()), 0);  // the working folder is elsewhere
  open(0, {"*.sfc"}, "SNES ROM (.sfc)");
  std::snprintf(g_picker.name, sizeof g_picker.name, "zeta");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: SNES ROM (.sfc)");
  std::snprintf(g_picker.name, sizeof g_picker.name, "notes.txt");
  EXPECT_FALSE(builtin_picker_confirm());
  std::snprintf(g_picker.name, sizeof g_picker.name, "alpha.sfc");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(done_, dir_.file("alpha.sfc"));
  EXPECT_FALSE(g_picker.open);
  open(0, {});
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");
  builtin_picker_finish(nullptr);
  EXPECT_EQ(done_, "(null)");
  EXPECT_EQ(done_calls_, 2);
}

TEST_F(Browser, SaveModeNeedsAFolderAndWarnsBeforeOverwriting) {
  open(1, {"*.srm"});
  std::snprintf(g_picker.name, sizeof g_picker.name, "sub/");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
  std::snprintf(g_picker.name, sizeof g_picker.name, "/no/such/folder/x.srm");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "That folder does not exist.");
  std::snprintf(g_picker.name, sizeof g_picker.name, "a.sfc");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(done_, dir_.file("a.sfc"));
  open(1, {});
  std::snprintf(g_picker.name, sizeof g_picker.name, "new.srm");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(done_, dir_.file("new.srm"));
  EXPECT_FALSE(file_exists(dir_.file("new.srm")));  // the browser writes nothing
  open(2, {});
  std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.file("gone").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
}

TEST_F(Browser, StartLocationAndRomRequests) {
  TempDir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  LauncherModel m{};
  VantraLauncherCGameInfo gi{};
  launcher_model_init(&m, nullptr, &gi, nullptr);
  // A start path naming a file: its folder, the file in the name field.
  PickRequest r = rom_pick_request(&m, "", nullptr, 0, nullptr, false);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.start_path, "");
  const char* const pats[3] = {"*.sfc", nullptr, "*.smc"};
  r = rom_pick_request(&m, "T", pats, 3, "L", true);
  EXPECT_EQ(r.filters, (std::vector<std::string>{"*.sfc", "*.smc"}));
  EXPECT_TRUE(r.embedded);
  setenv("VANTRA_DISC_HINT", dir_.file("alpha.sfc").c_str(), 1);
  r = rom_pick_request(&m, "T", nullptr, 0, nullptr, false);
  EXPECT_EQ(r.start_path, dir_.file("alpha.sfc"));
  setenv("VANTRA_DISC_HINT", dir_.file("zeta").c_str(), 1);  // a folder is no hint
  EXPECT_EQ(rom_pick_request(&m, "T", nullptr, 0, nullptr, false).start_path, "");
  unsetenv("VANTRA_DISC_HINT");

  request_rom_picker(&m, "Select ROM", pats, 3, "SNES", false);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.folder, home.path().c_str());  // no ROM yet: HOME
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir_.file("a.sfc").c_str());
  ASSERT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(std::string(m.rom_path), dir_.file("a.sfc"));
  request_rom_picker(&m, "Select ROM", pats, 3, "SNES", false);
  EXPECT_STREQ(g_picker.folder, dir_.path().c_str());  // the current ROM's folder, the ROM chosen
  EXPECT_STREQ(g_picker.name, dir_.file("a.sfc").c_str());
  builtin_picker_finish(nullptr);  // a cancel changes nothing
  EXPECT_EQ(std::string(m.rom_path), dir_.file("a.sfc"));

  request_bios_picker(&m, nullptr, false);
  EXPECT_STREQ(g_picker.title, "Select BIOS file");
  EXPECT_EQ(g_picker.filters, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
