// The first-run setup wizard and its progress modal drawn headless (the text
// a frame drew, caught through ImGui's log): the toolchain page in its
// modes, the media page's wording and buttons, job messages, the closing
// rules, and the progress modal's two-line status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_model_jobs.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/launcher/setup_flow_game_info.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;
using testing::HasSubstr;
using testing::Not;

namespace {

// Answers for toolchain_is_ready: "no" opens the wizard on page 0, the toolchain page; "yes" on
// page 1, the media page, unless an update is offered too.
int ready_no() { return 0; }
int ready_yes() { return 1; }
// Ignores both buffer sizes, so keep these strings short. The page draws them as given, the "v"
// included: "Installed: 1.2   Latest: v1.3".
int update_yes(char* installed, int, char* latest, int) {
  std::strcpy(installed, "1.2");
  std::strcpy(latest, "v1.3");
  return 1;
}
// A job that succeeds at once: it hands its input path back as the result and never reports
// progress.
int job_ok(const char* in, char* out, int out_size, char*, int, VantraLauncherCProgressFn, void*) {
  std::snprintf(out, size_t(out_size), "%s", in);
  return 1;
}

// The game info starts with a ready toolchain and its sources still to be generated. A case
// changes gi_ first and then calls init(), since the model is set up from it there.
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    launcher_sidecar_exe_dir_for_test(dir_.path().c_str());
    headless_imgui_create(1080, 850);
    theme_ = glass_theme_from(launcher_theme_for_game(nullptr));
    g_th = &theme_;
    setup_flow_game_info(&gi_);
    // The media page draws this label behind its step number, as "2. Generate C sources &
    // rebuild".
    gi_.setup_step_label = "Generate C sources & rebuild";
    gi_.prepare_with_progress = job_ok;
    gi_.toolchain_is_ready = ready_yes;
    gi_.ensure_toolchain = [](int, const char*, char*, int, VantraLauncherCProgressFn, void*) { return 1; };
    rom_ = dir_.file("game.sfc");
    std::vector<uint8_t> rom(0x8000, 0);
    ASSERT_TRUE(write_file(rom_, rom.data(), rom.size()));
  }
  // g_th points into this fixture, so it is cleared before theme_ goes. model_ is destroyed only
  // after this, once the ImGui context is gone.
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
    launcher_sidecar_exe_dir_for_test(nullptr);
  }
  // Each call destroys the model before it, so a pointer kept from an earlier init() dangles; the
  // cases assign m again. A null rom means none was chosen.
  LauncherModel* init(const char* rom = nullptr) {
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), nullptr, &gi_, rom);
    return model_.get();
  }
  // Needs an init() first. Drawing also acts on the model: a frame may close the wizard by
  // clearing setup_open.
  std::string frame(int frames = 2) {
    return headless_frames(1080, frames, [&] { draw_setup_wizard_modal(model_.get(), theme_); });
  }
  TempDir dir_;
  LauncherTheme theme_;
  VantraLauncherCGameInfo gi_{};
  std::unique_ptr<LauncherModel> model_;
  std::string rom_;
};

// Matching ignores case, and an unknown platform gets the same class as a null name, 0.
TEST(SetupWizardText, PlatformClassAndFitting) {
  struct {
    const char* name;
    int cls;
  } names[] = {{"Sony PlayStation", 1}, {"psx", 1}, {"Game Boy Advance", 2}, {"gba", 2}, {"SUPER NINTENDO", 3},
               {"Snes", 3},             {"Mega Drive", 0}, {nullptr, 0}};
  for (auto& n : names) EXPECT_EQ(setup_platform_class(n.name), n.cls) << (n.name ? n.name : "(null)");
  EXPECT_TRUE(setup_plat_contains_ci("the PlAyStAtIoN classic", "playstation"));
  EXPECT_FALSE(setup_plat_contains_ci(nullptr, "x"));

  // Text can be measured only with a context and a current font, hence the checks inside a frame.
  // A failed ASSERT there leaves just the lambda, so the context is still destroyed below.
  headless_imgui_create(1080, 850);
  headless_frames(1080, 1, [] {
    const float line = ImGui::GetTextLineHeight();
    // The extra pixel absorbs rounding: two lines fit in this height, a third does not.
    EXPECT_EQ(fit_wrapped("short", 400, 2 * line + 1), "short");
    // Two-byte letters all the way: any cut in the middle of one is wrong.
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "\xC3\xA9 ";
    std::string shown = fit_wrapped(long_text.c_str(), 200, 2 * line + 1);
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_GT(shown.size(), ellipsis.size());
    EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
    std::string prefix = shown.substr(0, shown.size() - ellipsis.size());
    EXPECT_EQ(long_text.compare(0, prefix.size(), prefix), 0);
    // UTF-8 continuation bytes have 10 as their top bits. A cut before 0xA9 gives 0x80 and fails;
    // one before 0xC3 gives 0xC0 and one before a space gives 0, and both pass.
    EXPECT_NE(static_cast<unsigned char>(long_text[prefix.size()]) & 0xC0, 0x80) << "cut inside a character";
    EXPECT_LE(ImGui::CalcTextSize(shown.c_str(), nullptr, false, 200).y, 2 * line + 1);
    // One more character would not fit.
    std::string longer = long_text.substr(0, prefix.size() + 2) + ellipsis;
    // Shows that the cut is not too early. With a prefix of 30 bytes, ten letters and their
    // spaces, the two bytes added are the whole next letter.
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str(), nullptr, false, 200).y, 2 * line + 1);
  });
  ImGui::DestroyContext();
}

TEST_F(Wizard, ToolchainPageInItsModes) {
  gi_.toolchain_is_ready = ready_no;
  LauncherModel* m = init();
  ASSERT_TRUE(m->setup_open);
  ASSERT_EQ(m->setup_page, 0);
  std::string text = frame();
  for (const char* s : {"First-run setup", "Build tools", "1. Portable toolchain", "Download latest portable toolchain",
                        "Next", "Quit", "ardenfall-port/dunmark-toolchains"})
    EXPECT_THAT(text, HasSubstr(s)) << s;
  EXPECT_THAT(text, HasSubstr("Ardenfall builds game sources on your machine."));
  EXPECT_THAT(text, Not(HasSubstr("Toolchain zip")));
  // Switches the page from downloading the toolchain to picking a zip by hand, which is why
  // "Toolchain zip" had to be absent before.
  m->toolchain_download = false;
  text = frame();
  for (const char* s : {"Toolchain zip", "Needed", "(none selected)", "Browse zip", "Open dunmark-toolchains releases"})
    EXPECT_THAT(text, HasSubstr(s)) << s;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(m));

  // A ready toolchain alone would skip to page 1; the update on offer is what brings page 0 back.
  gi_.toolchain_is_ready = ready_yes;
  gi_.toolchain_update_available = update_yes;
  m = init();
  ASSERT_EQ(m->setup_page, 0);
  text = frame();
  for (const char* s : {"Toolchain update", "Installed: 1.2   Latest: v1.3", "Download toolchain update", "Update",
                        "Skip for now"})
    EXPECT_THAT(text, HasSubstr(s)) << s;
}

TEST_F(Wizard, MediaPageWordingMessagesAndClosing) {
  LauncherModel* m = init();
  ASSERT_EQ(m->setup_page, 1);
  std::string text = frame();
  for (const char* s : {"Setup required", "1. ROM image", "Select your Super Nintendo ROM (.sfc / .smc).", "Needed",
                        "Browse ROM", "2. Generate C sources & rebuild", "Back", "Quit"})
    EXPECT_THAT(text, HasSubstr(s)) << s;
  EXPECT_THAT(text, HasSubstr("Ardenfall needs a playable Super Nintendo ROM before you can launch."));
  // Generation still required: no confirm button.
  EXPECT_THAT(text, Not(HasSubstr("Continue to launcher")));
  // Set by hand, without a job: the page shows whatever message the model holds.
  std::strcpy(m->prep_error, "cmake configure failed (exit 1).");
  text = frame();
  EXPECT_THAT(text, HasSubstr("cmake configure failed (exit 1)."));

  // A ROM chosen and the build made: the wizard closes by itself, but not
  // while the launcher is about to relaunch.
  m = init(rom_.c_str());
  ASSERT_TRUE(m->setup_open);
  m->prepared_ready = true;
  // Everything needed for closing is now in place, so only the pending relaunch can keep the
  // wizard open. Clearing it lets the very next draw close it.
  m->exit_action = kLauncherExitRelaunch;
  frame();
  EXPECT_TRUE(m->setup_open);
  m->exit_action = 0;
  frame();
  EXPECT_FALSE(m->setup_open);

  // A rebuilt game (nothing left to generate): the page only confirms.
  gi_.setup_auto_finish = 0;
  gi_.sources_missing = 0;
  // The next init() has to start without the ROM accepted above. The result of unlink is ignored,
  // so a file that is not there does no harm.
  for (const char* f : {"Configs/rom.cfg", "disc.cfg"}) unlink(dir_.file(f).c_str());  // finishing wrote them
  m = init();
  ASSERT_TRUE(m->setup_open);  // no ROM yet
  text = frame();
  EXPECT_THAT(text, HasSubstr("Confirm ROM"));
  EXPECT_THAT(text, HasSubstr("This build is already ready. Confirm a playable ROM below"));
  EXPECT_THAT(text, Not(HasSubstr("Generate C sources")));
}

TEST_F(Wizard, ProgressModalWhileAJobRuns) {
  LauncherModel* m = init(rom_.c_str());
  m->prep_busy = true;  // as a running job leaves it (nothing owns the slot: the poll keeps it)
  std::strcpy(m->prep_title, "");
  std::string status(300, 'x');
  // Spaces at 0, 7, 14 and so on leave runs of six letters, so the status can wrap at words and is
  // still too long for its two lines.
  for (size_t i = 0; i < status.size(); i += 7) status[i] = ' ';
  std::snprintf(m->prep_status, sizeof m->prep_status, "%s", status.c_str());
  std::string text = frame();
  for (const char* s : {"Setup progress", "Please wait \xE2\x80\x94 Ardenfall is working. Do not close this window."})
    EXPECT_THAT(text, HasSubstr(s)) << s;
  EXPECT_THAT(text, HasSubstr("\xE2\x80\xA6")) << "a long status is not shortened";
  // While a job is busy the progress modal takes the wizard's place, though the same draw call is
  // made.
  EXPECT_THAT(text, Not(HasSubstr("First-run setup")));
  m->prep_busy = false;
}

}  // namespace
