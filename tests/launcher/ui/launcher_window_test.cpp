// The launcher window under X (xvfb-run in CI): the UI script drives it, the
// frame probe watches what reaches ImGui, shots are read back as PNG.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

// The fixed palette's bg as 8-bit RGB.
constexpr uint32_t kBg = 0xFF282A36;  // 0.157, 0.165, 0.212

struct FrameSeen {
  int frame;
  bool clicked;
  ImVec2 mouse;
  bool key_a;
  std::string chars;
  bool nav_activate;
  ImVec2 display;
  ImVec2 fb_scale;
};
std::vector<FrameSeen> g_seen;

void probe(int frame, LauncherModel*, void*) {
  ImGuiIO& io = ImGui::GetIO();
  FrameSeen f{frame, io.MouseClicked[0], io.MousePos, io.KeysDown[SDL_SCANCODE_A], "", false,
              io.DisplaySize, io.DisplayFramebufferScale};
  for (ImWchar c : io.InputQueueCharacters) f.chars += char(c);
  f.nav_activate = io.NavInputs[ImGuiNavInput_Activate] > 0.0f;
  g_seen.push_back(f);
}

int first(bool FrameSeen::*field) {
  for (const FrameSeen& f : g_seen)
    if (f.*field) return f.frame;
  return -1;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
    g_seen.clear();
    launcher_ui_install();
    launcher_backend_set_frame_probe(probe, nullptr);
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("Configs", 0777);
    setenv("ZEV_TEST_HIDDEN", "1", 1);
    setenv("ZEV_FORCE_USABLE_BOUNDS", "4000x4000", 1);
  }
  void TearDown() override {
    launcher_backend_set_frame_probe(nullptr, nullptr);
    if (old_[0]) {
      ASSERT_EQ(chdir(old_), 0);
    }
  }
  int run(const char* script) {
    setenv("ZEV_SCRIPT", script, 1);
    std::memset(&gi_, 0, sizeof gi_);
    gi_.system_name = "SUPER NINTENDO";
    gi_.title = "Test Game";
    gi_.config_path = "Configs/config.ini";
    gi_.default_settings = defaults_;
    std::memset(&settings_, 0, sizeof settings_);
    char out[64] = "unchanged";
    int r = vantra_launcher_run_window("Test", &settings_, &gi_, ".", nullptr, out, sizeof out);
    out_ = out;
    return r;
  }
  TempDir dir_;
  char old_[4096] = {};
  VantraLauncherCGameInfo gi_;
  VantraLauncherCSettings settings_;
  const VantraLauncherCSettings* defaults_ = nullptr;
  std::string out_;
};

// Each script reaches the launcher in one process: one test, one script.
TEST_F(Window, ScriptInputReachesImGuiInTheFrameItSays) {
  // Steps run after drawing: frame 1 runs wait:2, frames 2 and 3 wait,
  // frame 4 clicks, so ImGui sees the click in frame 5; key: runs in frame 5
  // (seen in 6), text: in 6 (seen in 7), padbutton: in 7 (seen in 8).
  EXPECT_EQ(run("wait:2;click:100,50;key:a;text:hi;padbutton:0;shot:shot.png;quit"), 1);
  EXPECT_EQ(first(&FrameSeen::clicked), 5);
  EXPECT_EQ(g_seen.at(4).mouse.x, 100.0f);
  EXPECT_EQ(g_seen.at(4).mouse.y, 50.0f);
  EXPECT_EQ(first(&FrameSeen::key_a), 6);
  EXPECT_FALSE(g_seen.at(6).key_a);  // released the frame after
  int text_frame = -1;
  for (const FrameSeen& f : g_seen)
    if (!f.chars.empty() && text_frame < 0) {
      text_frame = f.frame;
      EXPECT_EQ(f.chars, "hi");
    }
  EXPECT_EQ(text_frame, 7);
  EXPECT_EQ(first(&FrameSeen::nav_activate), 8);
  EXPECT_TRUE(launcher_backend_pad_nav_armed());
  EXPECT_EQ(out_, "unchanged");  // closing is not playing

  // The shot has the window's pixels and the fixed palette's background.
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(load_png("shot.png", &w, &h, &px));
  const FrameSeen& last = g_seen.back();
  EXPECT_EQ(w, int(last.display.x * last.fb_scale.x));
  EXPECT_EQ(h, int(last.display.y * last.fb_scale.y));
  EXPECT_EQ(w, 1080);
  EXPECT_EQ(h, 850);
  EXPECT_EQ(px[0], kBg);
  EXPECT_EQ(px[size_t(w) * h - 1], kBg);
  // The window size is remembered beside config.ini.
  EXPECT_NE(read_text("Configs/launcher-window.ini").find("logical_width=1080\nlogical_height=850\n"),
            std::string::npos);
}

// Closing while another program holds config.ini's lock: the window stays
// open and says so, and closes once the changed setting is saved (the lock
// let go), or once the player chose to leave it; nothing is said only on
// standard error. The player's change is made on the model at frame 2.
struct HeldClose {
  std::optional<SettingsWriteLock> other;
  bool release = false;  // let go once the script has seen the sentence
  // config.ini written with `text`, and its lock taken.
  bool take(const char* text) {
    if (!write_text("Configs/config.ini", text)) return false;
    other.emplace("Configs/config.ini");
    return other->held();
  }
};
void held_close_probe(int frame, LauncherModel* m, void* user) {
  HeldClose* h = static_cast<HeldClose*>(user);
  if (frame == 2) m->settings.WindowScale = 5;
  if (h->release && h->other && launcher_debug_command_index() >= launcher_debug_command_count() - 1)
    h->other.reset();
}

TEST_F(Window, AClosedWindowKeepsItsSettingsUntilTheLockIsFree) {
  const std::string busy =
      "Your changed settings are not saved yet: another program kept config.ini busy. The launcher closes as soon "
      "as they are saved.";
  const struct {
    const char* name;
    bool release;
    const char* after;  // the script after the sentence was seen
    const char* file;   // config.ini afterwards
  } cases[] = {
      {"the lock let go", true, "wait-close", "[Graphics]\nWindowScale = 5\n"},
      {"the player leaves it", false, "click-item:settings-leave;wait-close", "[Graphics]\nWindowScale = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldClose held;
    ASSERT_TRUE(held.take("[Graphics]\nWindowScale = 2\n"));
    held.release = c.release;
    // A save after the window closed tries the lock twice at most.
    SettingsWriteLockSetTriesForTest(2);
    launcher_backend_set_frame_probe(held_close_probe, &held);
    const std::string script = "wait:3;close;wait-text:" + busy + ";" + c.after;
    EXPECT_EQ(run(script.c_str()), 1);
    SettingsWriteLockSetTriesForTest(0);
    EXPECT_STREQ(launcher_debug_failure(), "");
    EXPECT_GE(launcher_debug_command_index(), launcher_debug_command_count() - 1) << "the window never said so";
    EXPECT_EQ(read_text("Configs/config.ini"), c.file);
    EXPECT_EQ(settings_.WindowScale == 5, c.release) << "the block handed back";
    held.other.reset();
  }
}

// A close while a page's question is open and another program holds
// config.ini's lock: the dialog comes over the question, and its button
// closes the window with the change left. The change and the question are
// the player's clicks on the pages.
void release_when_failed_probe(int, LauncherModel*, void* user) {
  if (launcher_debug_failure()[0]) static_cast<HeldClose*>(user)->other.reset();
}

TEST_F(Window, TheBusyCloseComesOverAQuestionThePageKeepsOpen) {
  const std::string busy =
      "Your changed settings are not saved yet: another program kept config.ini busy. The launcher closes as soon "
      "as they are saved.";
  const VantraLauncherCSettings defaults{};
  defaults_ = &defaults;
  const struct {
    const char* page;
    const char* ask;  // the clicks that open the question
    const char* question;
  } cases[] = {
      {"main", "click-item:Skip launcher on boot", "Skip the launcher on boot?"},
      {"settings", "view:settings;click-item:Restore Defaults", "Restore default settings?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    HeldClose held;
    ASSERT_TRUE(held.take("[Graphics]\nFullscreen = 0\n"));
    SettingsWriteLockSetTriesForTest(2);
    launcher_backend_set_frame_probe(release_when_failed_probe, &held);
    const std::string script = std::string("limit:600;click-item:Start Full Screen;wait-text:Not saved: another "
                                           "program kept it busy;") +
                               c.ask + ";wait-text:" + c.question + ";close;wait-text:" + busy +
                               ";click-item:settings-leave;wait-close";
    EXPECT_EQ(run(script.c_str()), 1);
    SettingsWriteLockSetTriesForTest(0);
    EXPECT_STREQ(launcher_debug_failure(), "");
    EXPECT_EQ(read_text("Configs/config.ini"), "[Graphics]\nFullscreen = 0\n") << "the change left was saved";
  }
  defaults_ = nullptr;
}

TEST_F(Window, ClicksAreDividedByThePixelDensity) {
  setenv("ZEV_FORCE_SCALE", "2", 1);
  EXPECT_EQ(run("click:200,100;shot:big.png;quit"), 1);
  unsetenv("ZEV_FORCE_SCALE");
  ASSERT_GE(g_seen.size(), 2u);
  EXPECT_EQ(first(&FrameSeen::clicked), 2);
  EXPECT_EQ(g_seen.at(1).mouse.x, 100.0f);
  EXPECT_EQ(g_seen.at(1).mouse.y, 50.0f);
  EXPECT_EQ(g_seen.at(1).display.x, 1080.0f);
  EXPECT_EQ(g_seen.at(1).fb_scale.x, 2.0f);
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(load_png("big.png", &w, &h, &px));
  EXPECT_EQ(w, 2160);
  EXPECT_EQ(h, 1700);
}

TEST_F(Window, SmokeFramesEndTheLoopOnTheFourthIteration) {
  unsetenv("ZEV_SCRIPT");
  setenv("ZEV_SMOKE_FRAMES", "3", 1);
  LauncherPlatform p;
  ASSERT_EQ(launcher_platform_open(&p, "Smoke", 640, 480), 1);
  static LauncherModel model;
  launcher_model_init(&model, nullptr, nullptr, nullptr);
  LauncherTheme theme = launcher_theme_for_game(nullptr);
  EXPECT_EQ(launcher_backend_run(&p, &model, &theme), 2);
  EXPECT_EQ(model.exit_action, 2);
  launcher_platform_close(&p);
  unsetenv("ZEV_SMOKE_FRAMES");
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen.back().frame, 3);
}

TEST_F(Window, FailedWindowOpenReturnsTwo) {
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  EXPECT_EQ(run("quit"), 2);
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(out_, "unchanged");
}

// The real executable in a temporary folder, as a player starts it.
TEST(LauncherEndToEnd, BrightwickLauncherShotAndExit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.set_env = {{"ZEV_SCRIPT", "wait:1;shot:" + dir.file("first.png") + ";quit"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"}, {"SDL_AUDIODRIVER", "dummy"}};
  ChildResult r = run_child({dir.file("Brightwick"), "--launcher"}, opt);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string config = read_text(dir.file("Configs/config.ini"));
  ASSERT_FALSE(config.empty()) << r.err;

  // A second run changes nothing in config.ini.
  opt.set_env[0].second = "shot:" + dir.file("second.png") + ";quit";
  r = run_child({dir.file("Brightwick"), "--launcher"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(dir.file("Configs/config.ini")), config);
  EXPECT_TRUE(file_exists(dir.file("Configs/keybinds.ini")));
  EXPECT_NE(r.err.find("[dbg] shot -> "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[vui] font file missing"), std::string::npos) << r.err;

  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(load_png(dir.file("second.png"), &w, &h, &px));
  EXPECT_EQ(w, 1080);
  EXPECT_EQ(h, 850);
  EXPECT_EQ(px[0], kBg);
  // Text was drawn: the text colour (near white) appears in the title area.
  int bright = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 400; ++x) {
      uint32_t c = px[size_t(y) * w + x];
      if (((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200) ++bright;
    }
  EXPECT_GT(bright, 50);
  // Keep the picture for a person to look at, away from the test programs.
  mkdir((binary_dir() + "/test-pictures").c_str(), 0777);
  copy_file(dir.file("second.png"), binary_dir() + "/test-pictures/launcher_end_to_end.png");
}

}  // namespace
