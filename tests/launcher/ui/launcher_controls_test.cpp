// The settings, controller and assist pages drawn headless (an ImGui context
// without a renderer; the text of a frame captured through ImGui's log), and
// the binding capture fed with synthetic SDL events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "tests/launcher/launcher_folder_fixture.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;
using testing::HasSubstr;
using testing::Not;

namespace {

// Has the 32 hex digits of SDL's GUID text; the tests only need it to arrive in the settings
// unchanged.
constexpr char kGuid[] = "030000005e0400008e02000014010000";

// A key press as SDL reports it: both the scan code and the key code (SDL's
// keymap is not loaded in this process, so neither is derived).
SDL_Event key(SDL_Scancode sc, SDL_Keycode k, Uint16 mods = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = k;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mods;
  e.key.repeat = repeat;
  return e;
}
// `instance` is SDL's number, not the launcher's pad id: a pad connected here as id 8 sends its
// events as instance 7.
SDL_Event pad_button(int instance, int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = instance;
  e.cbutton.button = Uint8(button);
  return e;
}
// `value` must fit a Sint16, -32768 to 32767; its sign is the direction of the stick.
SDL_Event pad_axis(int instance, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = instance;
  e.caxis.axis = Uint8(axis);
  e.caxis.value = Sint16(value);
  return e;
}
SDL_Event click(int button) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = Uint8(button);
  return e;
}

// Each test calls open() first, since m_ is empty until then. It may then put pads into the global
// table with connect(), feed events to try_capture() or draw a page with frame(), and look at the
// model, the drawn text or the config file. The pad table, the theme pointer and the Auto Map All
// position are globals that outlive a test, so SetUp and TearDown put them back.
class Pages : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    headless_imgui_create(1080, 850);
    theme_ = glass_theme_from(launcher_theme_for_game(nullptr));
    // Points into the fixture object, so TearDown has to clear it before that object goes away.
    g_th = &theme_;
    g_pad_count = 0;
    // -1 means that no Auto Map All run is under way; a row left over from another test would make
    // the binding table start a capture.
    s_automap_i = s_automap_player = -1;
  }
  void TearDown() override {
    g_th = nullptr;
    g_pad_count = 0;
    // Every test gets a context of its own, so window sizes and positions from one page cannot
    // affect the layout of the next.
    ImGui::DestroyContext();
    LauncherFolderTest::TearDown();
  }
  void open(const char* system, const std::string& config = "") {
    // With an empty `config` no file is written, and the test runs on whatever the folder already
    // holds.
    if (!config.empty()) {
      ASSERT_TRUE(write_text("Configs/config.ini", config));
    }
    // Starts from zeroed info each time, which also drops a local_config_path; a test that wants
    // one sets it after open() and loads the settings again.
    gi_ = VantraLauncherCGameInfo{};
    gi_.system_name = system;
    gi_.config_path = "Configs/config.ini";
    gi_.player_count = 8;
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    // Comes after the init, since it fills in the binding labels of the model that was just set
    // up.
    launcher_binds_load(m_.get(), gi_.config_path, nullptr);
  }
  // Draws `body` in a full-window page `frames` times; the last frame's text.
  std::string frame(const std::function<void()>& body, float width = 1080, int frames = 2) {
    // Two frames are the default because ImGui lays out windows from content sizes measured in the
    // frame before. The page window covers the whole display, so `width` is what decides between
    // the wide and the narrow layout.
    return headless_frames(width, frames, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      body();
      ImGui::End();
    });
  }
  ImGuiWindow* window(const char* part) {
    // ImGui builds a child window's name from its parent's name, its own label and an id, hence
    // the search for a part of it. Windows of earlier frames stay in the list, and Active leaves
    // out those the last frame did not draw.
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr(w->Name, part) && w->Active) return w;
    return nullptr;
  }
  static void connect(int index, uint32_t id, const char* name, const char* guid) {
    LauncherPad& p = g_pads[index];
    p = LauncherPad{};
    p.id = id;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    // The count only grows here, so a test that unplugs pads lowers g_pad_count itself. Entries
    // past the count stay in the table but no longer take part.
    g_pad_count = std::max(g_pad_count, index + 1);
  }
  std::string config() { return read_text("Configs/config.ini"); }
  LauncherTheme theme_;
  VantraLauncherCGameInfo gi_;
  std::unique_ptr<LauncherModel> m_;
};

// ---- event capture ----

TEST_F(Pages, NoCaptureTakesNoEvent) {
  open("SUPER NINTENDO");
  const std::string before = config();
  // One event of each kind that a capture could take; 30000 is past the axis threshold, so what
  // turns them away is the lack of a capture.
  for (const SDL_Event& e : {key(SDL_SCANCODE_A, SDLK_a), key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE), click(1), pad_button(0, 0), pad_axis(0, 0, 30000)})
    EXPECT_FALSE(try_capture(m_.get(), e));
  EXPECT_EQ(config(), before);
}

TEST_F(Pages, HotkeyCapture) {
  open("SUPER NINTENDO", "[KeyMap]\nReset = Ctrl+R\n");
  // Row 1 is Reset, the hotkey that the config text above sets to Ctrl+R.
  launcher_model_begin_hk_capture(m_.get(), 1);
  EXPECT_TRUE(try_capture(m_.get(), click(1)));  // clicks are swallowed, nothing bound
  // A modifier pressed alone is consumed but binds nothing, since it may be the start of a
  // combination; the capture goes on waiting for the key.
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT)));
  EXPECT_TRUE(m_->hk_capture);
  // ',' and '#' cannot stand in [KeyMap]: the capture says so and stays open.
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_COMMA, SDLK_COMMA)));
  EXPECT_TRUE(m_->hk_capture);
  EXPECT_STREQ(m_->hk_notice, "This key cannot be saved as a hotkey.");
  // The refused key leaves the old binding in the file.
  EXPECT_THAT(config(), HasSubstr("Reset = Ctrl+R\n"));
  // The Shift comes from this event's own modifier field, not from the earlier press of the Shift
  // key. KMOD_LSHIFT is stored as plain "Shift".
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT)));
  EXPECT_FALSE(m_->hk_capture);
  EXPECT_THAT(config(), HasSubstr("Reset = Shift+F1\n"));
  EXPECT_STREQ(m_->hotkey_labels[1], "Shift+F1");
  // Backspace unbinds.
  launcher_model_begin_hk_capture(m_.get(), 1);
  // Starting a new capture clears the notice that the refused ',' had left.
  EXPECT_STREQ(m_->hk_notice, "");
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)));
  // The file says "None" where the page says "(unbound)"; the two texts are not interchangeable.
  EXPECT_THAT(config(), HasSubstr("Reset = None\n"));
  EXPECT_STREQ(m_->hotkey_labels[1], "(unbound)");
}

TEST_F(Pages, KeyboardRowCaptureAndItsEndings) {
  open("SUPER NINTENDO");
  // The model counts players from 0, so this is the one stored as [player2].
  m_->config_player = 1;
  launcher_model_begin_capture(m_.get(), 4);  // A
  EXPECT_TRUE(try_capture(m_.get(), click(1)));  // one key slot: mouse ignored
  EXPECT_TRUE(m_->capturing);
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)));  // a fresh Backspace unbinds
  EXPECT_FALSE(m_->capturing);
  EXPECT_STREQ(m_->key_labels[1][4], "(unbound)");
  // Here players count from 1 and the button has its own number: row 4 of the page is button 0.
  // The result 0 means that no key is bound.
  EXPECT_EQ(vantraui_keybinds_get_button(2, 0), 0);
  // A Backspace held from before binds Backspace.
  launcher_model_begin_capture(m_.get(), 4);
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, true)));
  EXPECT_STREQ(m_->key_labels[1][4], "Backspace");
  EXPECT_THAT(read_text("Configs/keybinds.ini"), HasSubstr("[player2]\na       = Backspace\n"));
  // Esc ends every capture at once, storing nothing.
  launcher_model_begin_capture(m_.get(), 5);
  // All the captures are armed together on purpose, so that a single Esc has to end every one of
  // them and the Auto Map All run as well.
  m_->hk_capture = m_->camera_capture = true;
  s_automap_i = 3;
  s_automap_player = 1;
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)));
  EXPECT_FALSE(m_->capturing || m_->hk_capture || m_->camera_capture);
  EXPECT_EQ(s_automap_i, -1);
  // Row 5 still shows the key it had before the capture began.
  EXPECT_STREQ(m_->key_labels[1][5], "Z");
}

// On the SNES profile a pad button pressed during a keyboard capture of a
// keyboard player assigns the first pad and binds the button; the launcher
// pad id is SDL's instance id plus one.
TEST_F(Pages, APadPressDuringAKeyboardCaptureAssignsThePad) {
  open("SUPER NINTENDO");
  connect(0, 8, "Pad", kGuid);
  m_->config_player = 2;
  // Source 1 is the keyboard and 2 a pad. The keyboard needs no device, so the pad id is 0 and the
  // name and GUID are null.
  launcher_model_set_source(m_.get(), 2, 1, 0, nullptr, nullptr);
  launcher_model_begin_capture(m_.get(), 10);  // Start
  EXPECT_TRUE(try_capture(m_.get(), pad_button(7, SDL_CONTROLLER_BUTTON_A)));
  EXPECT_EQ(m_->settings.Source[2], 2);
  // PadSlot holds the launcher's id, 8, though the event carried instance 7.
  EXPECT_EQ(m_->settings.PadSlot[2], 8);
  EXPECT_STREQ(m_->settings.Guid[2], kGuid);
  EXPECT_FALSE(m_->capturing);
  // The file counts players from 1, so index 2 is ControlsP3. Its order is not that of the page:
  // row 10, Start, is the sixth entry, which now reads A. The A in the eighth entry stays, so one
  // button may serve two rows.
  EXPECT_THAT(config(), HasSubstr("ControlsP3 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, A, B, A, Y, X, Lb, Rb\n"));
  EXPECT_STREQ(m_->pad_labels[2][10], "A");
  // Without a pad connected such a press is ignored.
  g_pad_count = 0;
  launcher_model_begin_capture(m_.get(), 9);
  // The press is still consumed, so it cannot act on the page, but the capture stays open and
  // stays a keyboard capture.
  EXPECT_TRUE(try_capture(m_.get(), pad_button(7, SDL_CONTROLLER_BUTTON_B)));
  EXPECT_TRUE(m_->capturing);
  EXPECT_FALSE(m_->capture_pad);
}

TEST_F(Pages, AxesNeedTwentyThousand) {
  open("SUPER NINTENDO");
  m_->host_keeps_bindings = true;  // values land in the settings block
  launcher_model_begin_pad_capture(m_.get(), 1);
  // 15000 is short of the threshold, as a resting or barely touched stick would be, and the
  // capture goes on.
  EXPECT_TRUE(try_capture(m_.get(), pad_axis(0, SDL_CONTROLLER_AXIS_LEFTY, 15000)));
  EXPECT_TRUE(m_->capturing);
  EXPECT_TRUE(try_capture(m_.get(), pad_axis(0, SDL_CONTROLLER_AXIS_LEFTY, -25000)));
  EXPECT_FALSE(m_->capturing);
  // An axis is stored as 100 plus twice its number, plus 1 for the positive direction. The left
  // stick's vertical axis is number 1 and was pushed to the negative side: 100 + 2 + 0 = 102.
  EXPECT_EQ(m_->settings.PadBindings[0][1], 102);
  launcher_model_begin_pad_capture(m_.get(), 2);
  EXPECT_TRUE(try_capture(m_.get(), pad_button(0, 3)));
  // A button is stored as its SDL number plus 1, which leaves 0 free for "unbound": button 3
  // becomes 4.
  EXPECT_EQ(m_->settings.PadBindings[0][2], 4);
}

TEST_F(Pages, StrictProfilesAndTheirRows) {
  open("PLAYSTATION");
  connect(0, 1, "Pad", kGuid);
  // Launcher id 1 is SDL instance 0, so of the two pads below only events from instance 0 belong
  // to this player.
  launcher_model_set_source(m_.get(), 0, 2, 1, "Pad", kGuid);
  // One pad: the poll captures it, the event side only consumes.
  launcher_model_begin_pad_capture(m_.get(), 0);
  EXPECT_TRUE(try_capture(m_.get(), pad_button(0, SDL_CONTROLLER_BUTTON_DPAD_UP)));
  EXPECT_TRUE(m_->capturing);
  // Two pads: the player's pad counts; rows 0..3 take their D-pad button only.
  connect(1, 2, "Other", "0500");
  // A cannot stand in the D-pad row 0; like the other refused presses it is consumed and leaves
  // the capture waiting.
  EXPECT_TRUE(try_capture(m_.get(), pad_button(0, SDL_CONTROLLER_BUTTON_A)));
  EXPECT_TRUE(try_capture(m_.get(), pad_button(1, SDL_CONTROLLER_BUTTON_DPAD_UP)));  // not this player's pad
  EXPECT_TRUE(m_->capturing);
  EXPECT_TRUE(try_capture(m_.get(), pad_button(0, SDL_CONTROLLER_BUTTON_DPAD_UP)));
  EXPECT_FALSE(m_->capturing);
  launcher_model_begin_pad_capture(m_.get(), 4);  // Triangle refuses the D-pad
  EXPECT_TRUE(try_capture(m_.get(), pad_button(0, SDL_CONTROLLER_BUTTON_DPAD_LEFT)));
  EXPECT_TRUE(m_->capturing);
  EXPECT_TRUE(try_capture(m_.get(), pad_axis(0, 0, 30000)));  // sticks are for the stick rows
  EXPECT_TRUE(m_->capturing);
  // A map-all run skips repeated keys.
  launcher_model_set_source(m_.get(), 0, 1, 0, nullptr, nullptr);
  launcher_model_begin_map_all(m_.get());
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_Q, SDLK_q, 0, true)));
  // Had the held key counted, the run would have moved on to step 1.
  EXPECT_EQ(m_->map_all_step, 0);
}

// ---- settings view ----

TEST_F(Pages, SettingsColumnsAndFixedHeights) {
  open("SUPER NINTENDO");
  // Both offers add rows to the display panel, and the fixed height checked below is the one
  // without them.
  m_->offers_vsync = m_->offers_frame_blend = false;
  frame([&] { draw_settings(m_.get(), theme_); });
  ASSERT_TRUE(g_settings_two_col);
  ImGuiWindow* l = window("set_l");
  ImGuiWindow* r = window("set_r");
  ASSERT_TRUE(l && r);
  EXPECT_FLOAT_EQ(l->Size.y, 240.0f);  // basic display rows and a plain audio panel
  EXPECT_FLOAT_EQ(r->Size.y, 240.0f);
  EXPECT_FLOAT_EQ(l->Pos.y, r->Pos.y);
  // At 600 wide the panels no longer fit beside each other. Each then takes the height of its
  // content, so only their order is checked and not a number.
  frame([&] { draw_settings(m_.get(), theme_); }, 600);
  EXPECT_FALSE(g_settings_two_col);
  l = window("set_l");
  r = window("set_r");
  ASSERT_TRUE(l && r);
  EXPECT_GT(r->Pos.y, l->Pos.y + l->Size.y);  // stacked
  EXPECT_NE(l->Size.y, 240.0f);
}

// Only a pick is stored: a scale the row cannot show stays as config.ini has it.
TEST_F(Pages, ViewingStoresNothing) {
  open("SUPER NINTENDO");
  m_->offers_run_ahead = true;
  m_->settings.WindowScale = 9;
  m_->settings.RunAhead = 7;
  const VantraLauncherCSettings before = m_->settings;
  // Four frames rather than two give a widget that writes its value back more chances to be caught
  // by the comparison.
  const std::string text = frame([&] { draw_settings(m_.get(), theme_); }, 1080, 4);
  EXPECT_EQ(std::memcmp(&before, &m_->settings, sizeof before), 0);
  EXPECT_THAT(text, HasSubstr("Window scale"));
  EXPECT_THAT(text, HasSubstr("Alt+Return"));  // the hotkeys panel
}

// Every scale the game opens its window at has its text in the row.
TEST_F(Pages, TheScaleRowShowsEveryScaleTheGameTakes) {
  open("SUPER NINTENDO");
  for (int scale = 1; scale <= 10; ++scale) {
    m_->settings.WindowScale = scale;
    const std::string text = frame([&] { draw_settings(m_.get(), theme_); });
    // The braces come from ImGui's log, which puts them around the text of a framed widget. With
    // them in the pattern, "1x" cannot be satisfied by some other text on the page.
    EXPECT_THAT(text, HasSubstr("Window scale { " + std::to_string(scale) + "x }")) << text.substr(0, 200);
  }
}

// A key that config.local.ini sets shows that file's value and says where a
// change must go; without the file nothing is marked.
TEST_F(Pages, AKeyAnotherFileSetsSaysWhereItsChangeGoes) {
  ASSERT_TRUE(write_text("Configs/config.local.ini", "[Sound]\nVolume = 77\n"));
  open("SUPER NINTENDO", "[Sound]\nVolume = 20\nAudioFreq = 44100\n");
  // open() has already loaded config.ini alone, so the second file is named now and the settings
  // are read again with both.
  gi_.local_config_path = "Configs/config.local.ini";
  launcher_settings_load(&m_->settings, &gi_);
  // The local file wins over the 20 in config.ini.
  ASSERT_EQ(m_->settings.Volume, 77);
  std::string text = frame([&] { draw_settings(m_.get(), theme_); });
  EXPECT_THAT(text, HasSubstr("77%"));
  EXPECT_THAT(text, HasSubstr("Set in Configs/config.local.ini: change it there."));
  // The first and the last occurrence are the same, so the mark appears exactly once.
  EXPECT_EQ(text.find("Set in"), text.rfind("Set in")) << "only the volume is marked";
  // AudioFreq is only in config.ini, so a change made on the page takes effect and there is no
  // other file to name.
  EXPECT_EQ(launcher_settings_set_elsewhere("Sound", "AudioFreq"), nullptr);
  // Loading again without the file has to drop the mark kept from the load before.
  std::remove("Configs/config.local.ini");
  launcher_settings_load(&m_->settings, &gi_);
  text = frame([&] { draw_settings(m_.get(), theme_); });
  EXPECT_EQ(text.find("Set in"), std::string::npos);
}

TEST_F(Pages, RefusedPathsAreExplained) {
  open("SUPER NINTENDO");
  m_->offers_shader = m_->offers_msu1 = true;
  launcher_model_set_shader_path(m_.get(), "shaders/crt#v2.glsl");
  // The setter leaves the stored path empty and keeps the reason in the model, which the page
  // shows when it is drawn.
  EXPECT_STREQ(m_->settings.Shader, "");
  launcher_model_set_msu1_dir(m_.get(), "music/#1");
  EXPECT_STREQ(m_->settings.Msu1Dir, "");
  EXPECT_THAT(frame([&] { draw_settings(m_.get(), theme_); }),
              HasSubstr("config.ini cannot store a path containing '#'."));
  launcher_model_set_msu1_dir(m_.get(), "music/one");
  EXPECT_STREQ(m_->settings.Msu1Dir, "music/one");
  // An accepted path clears the notice of the refused one.
  EXPECT_STREQ(m_->settings_notice, "");
}

TEST_F(Pages, ShaderPresets) {
  TempDir shaders;
  mkdir(shaders.file("_work").c_str(), 0777);
  mkdir(shaders.file("Retro").c_str(), 0777);
  // Two of the five count. Left out are names that start with '_' or '.', here a folder and a
  // file, and files without a shader ending; the ending counts in any case, as .GLSL shows.
  for (const char* f : {"crt-geom.glslp", "_work/x.glsl", ".hidden.glsl", "Retro/Soft_Scan.GLSL", "notes.txt"})
    ASSERT_TRUE(write_text(shaders.file(f), "x"));
  // Sends the scan to this folder, so it has to come before the refresh. The setting is global and
  // is taken back at the end of the test.
  shader_folder_for_test(shaders.path().c_str());
  refresh_shader_presets();
  ASSERT_EQ(g_shader_presets.size(), 2u);
  // The shown name drops the ending, turns '-', '_' and '/' into spaces and starts each word with
  // a capital, so a subfolder becomes the first word.
  EXPECT_EQ(g_shader_presets[0].name, "Crt Geom");
  EXPECT_EQ(g_shader_presets[1].name, "Retro Soft Scan");
  EXPECT_EQ(g_shader_presets[1].path, shaders.path() + "/Retro/Soft_Scan.GLSL");
  // The SNES profile stores "assets/shaders/<sub-path>", whatever folder was found.
  open("SUPER NINTENDO");
  m_->offers_shader = true;
  EXPECT_EQ(shader_preset_stored_path(m_.get(), g_shader_presets[0]), "assets/shaders/crt-geom.glslp");
  EXPECT_TRUE(shader_path_matches(g_shader_presets[0].path.c_str(), g_shader_presets[0].path.c_str()));
  EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path.c_str(), ""));
  EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path.c_str(), shaders.file("notes.txt").c_str()));
  // Written straight into the settings as a full path, not in the stored "assets/shaders/" form,
  // and still recognised as the preset. A path that matches no preset is shown as "Custom" further
  // down.
  std::strcpy(m_->settings.Shader, shaders.file("Retro/Soft_Scan.GLSL").c_str());
  std::string text = frame([&] { draw_shader_row(m_.get(), theme_); });
  EXPECT_THAT(text, HasSubstr("Retro Soft Scan"));
  std::strcpy(m_->settings.Shader, shaders.file("notes.txt").c_str());
  text = frame([&] { draw_shader_row(m_.get(), theme_); });
  EXPECT_THAT(text, HasSubstr("Custom"));
  shader_folder_for_test(nullptr);
}

TEST_F(Pages, LayoutArithmetic) {
  struct Hk {
    float width;
    int columns;
  } hk[] = {{279, 1}, {600, 2}, {1200, 3}, {5000, 3}, {0, 1}};
  // The count stays within 1 to 3: a width of 0 still gives one column, and 5000 gives no more
  // than 1200 does.
  for (const Hk& c : hk) EXPECT_EQ(hotkey_columns(c.width), c.columns) << c.width;
  float w = 0;
  EXPECT_EQ(pak_columns(900, 16, 4, &w), 2);
  // Two columns share what the gap leaves: (900 - 16) / 2 = 442. A single item gets one column and
  // the full 900.
  EXPECT_FLOAT_EQ(w, 442.0f);
  EXPECT_EQ(pak_columns(900, 16, 1, &w), 1);
  EXPECT_FLOAT_EQ(w, 900.0f);
  struct Buf {
    int ms, pos;
    const char* word;
  } buf[] = {{75, 11, "More reserve"}, {10, 0, "Experimental"}, {20, 0, "Experimental / Unstable"},
             {70, 10, "Recommended"},  {200, 32, "More reserve"}, {45, 5, "Experimental"}};
  for (const Buf& b : buf) {
    // The slider starts at 20 ms and moves in steps of 5: 75 ms is (75 - 20) / 5 = 11. Values
    // outside are held at the ends, so 10 ms gives 0 and 200 ms gives 32, the position of 180 ms.
    EXPECT_EQ(audio_buffer_position(b.ms), b.pos) << b.ms;
    EXPECT_STREQ(audio_buffer_word(b.ms), b.word) << b.ms;
  }
  open("SUPER NINTENDO");
  EXPECT_EQ(hotkeys_offered(m_.get()), 0x03F0C7FFu);
  m_->offers_solar_sensor = m_->offers_in_game_launcher = true;
  // The two offers together add bits 11, 12, 13 and 16, which is 0x00013800, and leave the others
  // as they were.
  EXPECT_EQ(hotkeys_offered(m_.get()), 0x03F1FFFFu);
}

// ---- pad texts ----

TEST_F(Pages, PadBindingTexts) {
  // The stored value tells its own kind. Small numbers are a button plus 1, so 5 is button 4,
  // select. From 100 on come axis directions, two to an axis. From 1000 on the rest is a mask with
  // bit n for button n: 1000 + 16 + 512 has bits 4 and 9, "select + l1". An empty mask, 0 and
  // negative values read as unbound, and a bit without a name reads "button".
  struct Case {
    int value;
    const char* text;
  } cases[] = {{5, "select"},   {1, "a"},         {8, "l3"},        {10, "l1"},  {12, "dpup"},
               {103, "lefty+"}, {102, "lefty-"},  {108, "lefttrigger-"}, {1000 + 1 + 2, "a + b"},
               {1000, "(unbound)"}, {0, "(unbound)"}, {-4, "(unbound)"}, {1000 + (1 << 30), "button"},
               {1000 + (1 << 4) + (1 << 9), "select + l1"}};
  for (const Case& c : cases) {
    char out[96];
    settings_pad_label(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
  open("PLAYSTATION");
  char label[112];
  assist_pad_label(m_.get(), 5, label);
  // On this profile a single button is shown as a chord with select, even when that button is
  // select itself. A value that is already a combination is shown as it stands.
  EXPECT_STREQ(label, "select + select");
  assist_pad_label(m_.get(), 1003, label);
  EXPECT_STREQ(label, "a + b");
}

// ---- source list and player card ----

TEST_F(Pages, SourceListNamesPadsAndPicksThem) {
  open("SUPER NINTENDO");
  connect(0, 3, "Arcade", kGuid);
  connect(1, 4, "Arcade", kGuid);
  connect(2, 9, "", "0500");
  SourceEntry e[32];
  ASSERT_EQ(source_entries(m_.get(), 0, e), 3);
  // Equal names are told apart by a number from the second one on, and a pad without a name is
  // called "Controller".
  EXPECT_STREQ(e[0].label, "Arcade");
  EXPECT_STREQ(e[1].label, "Arcade (2)");
  EXPECT_STREQ(e[2].label, "Controller");
  // Player 2 holds the second pad; player 1 picks it: player 2 has none.
  launcher_model_set_source(m_.get(), 1, 2, 4, "Arcade (2)", kGuid);
  std::string text = frame([&] {
    if (ImGui::BeginCombo("##src", "x")) ImGui::EndCombo();
  });
  (void)text;
  char buf[128];
  EXPECT_STREQ(player_src_display_label(m_.get(), 1, buf), "Arcade (2)");
  // Live means that a pad with the player's id, 4, is among the connected ones.
  EXPECT_TRUE(player_pad_is_live(m_.get(), 1));
  // Unplugged: the name is kept and marked; with the name unknown, whether
  // another pad is there decides the text.
  connect(0, 3, "Other", "0600");
  // Entry 1 still holds id 4, but the count of 1 puts it outside the list, and the pad left in
  // entry 0 has another id.
  g_pad_count = 1;
  EXPECT_FALSE(player_pad_is_live(m_.get(), 1));
  EXPECT_STREQ(player_src_display_label(m_.get(), 1, buf), "Arcade (2) (disconnected)");
  // The plain word "Gamepad" counts as no known name, so the text no longer has one to keep.
  std::strcpy(m_->pad_device_name[1], "Gamepad");
  EXPECT_STREQ(player_src_display_label(m_.get(), 1, buf), "Controller disconnected");
  g_pad_count = 0;
  EXPECT_STREQ(player_src_display_label(m_.get(), 1, buf), "No controller connected");
  text = frame([&] { draw_player_panel(m_.get(), theme_, 1, 500); });
  EXPECT_THAT(text, HasSubstr("Configure"));
  text = frame([&] { panel_controller_draw(m_.get(), theme_); });
  EXPECT_THAT(text, HasSubstr("Extract Maps to (.PNG)"));
}

// ---- binding table: Auto Map All ----

TEST_F(Pages, AutoMapAllGoesColumnByColumn) {
  open("SUPER NINTENDO");
  launcher_model_set_source(m_.get(), 0, 1, 0, nullptr, nullptr);
  auto draw = [&] { draw_binding_tables(m_.get(), theme_); };
  std::string text = frame(draw);
  EXPECT_THAT(text, HasSubstr("INPUT BINDINGS - PLAYER 1"));  // the SNES profile binds pads here too
  // Setting the row and the player starts a run. After that the drawing drives it: a frame that
  // finds no capture open begins one for the current row, and the key that ends the capture lets
  // the next frame go on to the row after it.
  s_automap_i = 0;
  s_automap_player = 0;
  // Twelve different keys, one for each row, so a key that landed on the wrong row would show in
  // the labels.
  const SDL_Scancode codes[12] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4,
                                  SDL_SCANCODE_5, SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8,
                                  SDL_SCANCODE_9, SDL_SCANCODE_0, SDL_SCANCODE_J, SDL_SCANCODE_K};
  for (int step = 0; step < 12; ++step) {
    // One frame has to pass between two keys, since the capture for the next row begins in the
    // drawing.
    frame(draw, 1080, 1);
    ASSERT_TRUE(m_->capturing) << step;
    EXPECT_EQ(m_->capture_index, step);
    // A held key's repeat does not reach the next row.
    EXPECT_TRUE(try_capture(m_.get(), key(codes[step], SDL_SCANCODE_TO_KEYCODE(codes[step]), 0, true)));
    EXPECT_TRUE(m_->capturing);
    EXPECT_TRUE(try_capture(m_.get(), key(codes[step], SDL_SCANCODE_TO_KEYCODE(codes[step]))));
  }
  // The frame after the twelfth key finds no row left and ends the run.
  frame(draw, 1080, 1);
  EXPECT_EQ(s_automap_i, -1);
  EXPECT_FALSE(m_->capturing);
  const char* labels[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "J", "K"};
  for (int r = 0; r < 12; ++r) EXPECT_STREQ(m_->key_labels[0][r], labels[r]) << r;
  // Esc in the middle ends the run and its capture.
  s_automap_i = 0;
  s_automap_player = 0;
  frame(draw, 1080, 1);
  EXPECT_TRUE(try_capture(m_.get(), key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)));
  // Drawn again after Esc, because a run that was still on would open a new capture in these
  // frames.
  frame(draw, 1080, 2);
  EXPECT_FALSE(m_->capturing);
  EXPECT_EQ(s_automap_i, -1);
}

// ---- controller view and assist page ----

TEST_F(Pages, ControllerViewCards) {
  open("SUPER NINTENDO");
  m_->settings.Deadzone[0] = 70;
  std::string text = frame([&] { draw_controller_config_view(m_.get(), theme_); });
  for (const char* s : {"Input source", "Save Profile", "Rename", "Delete Profile", "Deadzone", "70%",
                        "INPUT BINDINGS - PLAYER 1"})
    EXPECT_THAT(text, HasSubstr(s)) << s;
  EXPECT_THAT(text, Not(HasSubstr("MOTION")));
  // Takes away the binding tables with their headings, while the rest of the view is still drawn.
  m_->hide_binding_editor = true;
  text = frame([&] { draw_controller_config_view(m_.get(), theme_); });
  EXPECT_THAT(text, Not(HasSubstr("BINDINGS")));
}

TEST_F(Pages, AssistPage) {
  // Static, as the model is given a pointer to the array and not the texts themselves.
  static const char* const tools[] = {"Infinite health", "Skip boss"};
  open("SUPER NINTENDO");
  m_->assist_labels = tools;
  m_->assist_count = 2;
  m_->fast_forward_fixed = 1;
  m_->fast_forward_min = 2;
  m_->fast_forward_max = 8;
  std::string text = frame([&] { draw_assist_tools(m_.get(), theme_); });
  EXPECT_THAT(text, HasSubstr("FAST-FORWARD SPEED"));
  EXPECT_THAT(text, Not(HasSubstr("Infinite health")));  // the host keeps no bindings
  m_->host_keeps_bindings = true;
  // The key is held as a scan code, and the page turns it into the name "F2".
  m_->settings.AssistKeys[0] = SDL_SCANCODE_F2;
  text = frame([&] { draw_assist_tools(m_.get(), theme_); });
  EXPECT_THAT(text, HasSubstr("Infinite health"));
  EXPECT_THAT(text, HasSubstr("F2"));
  EXPECT_THAT(text, HasSubstr("Press a controller button or chord."));  // the host wording
}

}  // namespace
