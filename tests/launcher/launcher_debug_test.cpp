// The UI script's loading and stepping without a window: commands that need
// no window run against a model and the SDL event queue.
#include "launcher/launcher_debug.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_jobs.h"

namespace {

class Script : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_debug_reset_for_test();
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // the key map comes with video
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    launcher_model_init(&model_, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    unsetenv("ZEV_SCRIPT");
    SDL_Quit();
  }
  void load(const char* script) {
    setenv("ZEV_SCRIPT", script, 1);
    launcher_debug_init();
  }
  std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type != SDL_CLIPBOARDUPDATE) out.push_back(e);
    return out;
  }
  static LauncherModel model_;
};
LauncherModel Script::model_;

TEST_F(Script, LoadingSplitsAndLimits) {
  testing::internal::CaptureStderr();
  load(" ;  ; ;");
  EXPECT_FALSE(launcher_debug_active());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string many;
  for (int i = 0; i < 170; ++i) many += "wait:0;";
  testing::internal::CaptureStderr();
  load(many.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 160 commands\n");
  EXPECT_EQ(launcher_debug_command_count(), 160);
}

TEST_F(Script, ViewsPlayersAndTrailingBlanks) {
  load("view:settings;view:settings ;player:12;view:nowhere;mod-select:3");
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.view, 1);
  model_.view = 0;
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.view, 0);  // "settings " is not a view name
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.config_player, 7);
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.view, 0);
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.selected_mod_feature, 3);
  // The script has ended: the input it sent is taken first, then it closes.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(model_.exit_action, 0);
    launcher_debug_step(nullptr, &model_);
  }
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.exit_action, 2);
}

TEST_F(Script, WaitSkipsSteps) {
  load("wait:3;player:2");
  launcher_debug_step(nullptr, &model_);  // runs wait:3
  for (int i = 0; i < 3; ++i) {
    launcher_debug_step(nullptr, &model_);
    EXPECT_EQ(model_.config_player, 0) << i;
  }
  launcher_debug_step(nullptr, &model_);  // the fourth step after the wait
  EXPECT_EQ(model_.config_player, 2);
}

TEST_F(Script, WaitViewHoldsUntilTheViewAndGivesUpAfterItsFrames) {
  load("wait-view:3;player:2;wait-view:7,2;player:5");
  model_.view = 0;
  for (int i = 0; i < 5; ++i) launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(launcher_debug_command_index(), 0);
  model_.view = 3;
  launcher_debug_step(nullptr, &model_);
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.config_player, 2);
  // A view that never comes fails the script after the frames given.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dbg] script failed: wait-view gave up after 2 frames waiting for \"7,2\"\n");
  EXPECT_STREQ(launcher_debug_failure(), "wait-view gave up after 2 frames waiting for \"7,2\"");
  EXPECT_EQ(model_.config_player, 2);
}

TEST_F(Script, PlayIsNotOverriddenAndPendingStepsKeepModelCommands) {
  load("view:settings;shot:/nonexistent/x.png;quit");
  // Without a model a view: waits in place.
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, nullptr));
  EXPECT_EQ(launcher_debug_command_index(), 0);
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.view, 1);
  // A shot of a window with no pixels writes and logs nothing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  model_.exit_action = 1;
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.exit_action, 1);
  EXPECT_EQ(launcher_debug_command_index(), 2);
  EXPECT_TRUE(launcher_debug_step_pending(nullptr, nullptr));  // quit ends it
  EXPECT_TRUE(launcher_debug_step_pending(nullptr, nullptr));  // and stays ended
}

TEST_F(Script, WhileAJobRunsItsWaitsReadTheJob) {
  load("wait-status:slow step;wait-asked;view:settings");
  std::snprintf(model_.prep_status, sizeof model_.prep_status, "Starting cmake --build");
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 0) << "the status does not show the text yet";
  std::snprintf(model_.prep_status, sizeof model_.prep_status, "slow step: waiting");
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 1);
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 1) << "no question is shown";
  model_.setup_close_asked = true;
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 2);
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 2) << "a model command waits for the job's end";
  EXPECT_EQ(model_.view, 0);
}

// What the window showed last, for the waits on it.
std::string g_shown;
bool shown(const char* text) { return g_shown.find(text) != std::string::npos; }
bool no_item(const char*, float*, float*) { return false; }
const LauncherDebugProbe kShown = {shown, no_item};

// A wait that is never met fails the script after its bound, with a message
// naming the command and what it waited for; the window closes and the
// script stays where it stopped.
TEST_F(Script, AWaitNeverMetFailsAfterItsBound) {
  struct Case {
    const char* script;
    int frames;
    const char* failure;
  } cases[] = {
      {"limit:5;wait-text:Never shown;quit", 5, "wait-text gave up after 5 frames waiting for \"Never shown\""},
      {"limit:4;click-item:1/Save Card;quit", 4, "click-item gave up after 4 frames waiting for \"1/Save Card\""},
      {"limit:3;wait-gone:Always;quit", 3, "wait-gone gave up after 3 frames waiting for \"Always\""},
      {"limit:2;until:feature=on;quit", 2, "until gave up after 2 frames waiting for \"feature=on\" (now \"\")"},
      {"limit:3;press:nowhere;quit", 3, "press gave up after 3 frames waiting for \"nowhere\""},
      {"wait-text:Never shown;quit", 3000, "wait-text gave up after 3000 frames waiting for \"Never shown\""},
  };
  g_shown = "Always";
  launcher_debug_set_probe(&kShown);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    launcher_debug_reset_for_test();
    model_.exit_action = 0;
    load(c.script);
    const int first = std::string(c.script).rfind("limit:", 0) == 0 ? 1 : 0;
    for (int i = 0; i < first; ++i) launcher_debug_step(nullptr, &model_);
    testing::internal::CaptureStderr();
    for (int i = 0; i < c.frames; ++i) launcher_debug_step(nullptr, &model_);
    EXPECT_EQ(model_.exit_action, 0) << "held within its bound";
    EXPECT_STREQ(launcher_debug_failure(), "");
    launcher_debug_step(nullptr, &model_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[dbg] script failed: ") + c.failure + "\n");
    EXPECT_STREQ(launcher_debug_failure(), c.failure);
    EXPECT_EQ(model_.exit_action, 2) << "the window closes";
    EXPECT_EQ(launcher_debug_command_index(), first) << "stopped at the wait";
    model_.exit_action = 0;
    launcher_debug_step(nullptr, &model_);
    EXPECT_EQ(model_.exit_action, 2) << "and stays ended";
  }
  // A wait met within its bound goes on, and the next wait has its own.
  launcher_debug_reset_for_test();
  model_.exit_action = 0;
  load("limit:3;wait-text:Later;wait-text:Later too;player:4");
  launcher_debug_step(nullptr, &model_);
  for (int i = 0; i < 3; ++i) launcher_debug_step(nullptr, &model_);
  g_shown = "Later too";
  launcher_debug_step(nullptr, &model_);
  launcher_debug_step(nullptr, &model_);
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.config_player, 4);
  EXPECT_STREQ(launcher_debug_failure(), "");
  launcher_debug_set_probe(nullptr);
  model_.exit_action = 0;
}

// A wait on a running job has its own, longer bound: a rebuild compiles for
// minutes.
TEST_F(Script, AJobWaitHasTheLongerBound) {
  load("wait-ready;quit");
  model_.prep_busy = true;
  testing::internal::CaptureStderr();
  int steps = 0;
  while (!launcher_debug_step_pending(nullptr, &model_) && steps < 200000) ++steps;
  EXPECT_EQ(steps, 108000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dbg] script failed: wait-ready gave up after 108000 frames while the job ran\n");
  model_.prep_busy = false;
}

// Each window reads its script afresh: one opened later in the process
// without a script neither closes at once nor goes on with the last one.
TEST_F(Script, ALaterWindowDoesNotInheritAnEndedScript) {
  load("player:2;quit");
  launcher_debug_step(nullptr, &model_);
  launcher_debug_step(nullptr, &model_);
  ASSERT_EQ(model_.exit_action, 2);
  model_.exit_action = 0;
  unsetenv("ZEV_SCRIPT");
  launcher_debug_init();
  EXPECT_FALSE(launcher_debug_active());
  for (int i = 0; i < 10; ++i) launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.exit_action, 0);
  // The same script again runs from its first command.
  model_.config_player = 0;
  load("player:3;quit");
  EXPECT_EQ(launcher_debug_command_index(), 0);
  launcher_debug_step(nullptr, &model_);
  EXPECT_EQ(model_.config_player, 3);
}

// A rebuild hook held until the test lets it go.
std::atomic<bool> g_release{false};
int held_rebuild(const char*, char*, int, char*, int, VantraLauncherCProgressFn, void*) {
  while (!g_release.load()) SDL_Delay(1);
  return 0;
}

TEST_F(Script, WaitJobHoldsUntilThatStepRunsAndShootsInTheSameFrame) {
  load("wait-job:rebuild;shot:/nonexistent/x.png;wait-job:generate;player:3");
  // No job: the wait stays, with or without a model to change.
  launcher_debug_step(nullptr, &model_);
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 0);
  g_release = false;
  model_.rebuild = held_rebuild;
  model_.rom_selected = true;
  launcher_model_start_rebuild(&model_);
  ASSERT_TRUE(model_.prep_busy);
  EXPECT_EQ(launcher_model_running_job(&model_), kPrepRebuild);
  // While the job runs only the watched model is there: the wait and the
  // shot after it go in one step; a wait for another step stays.
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 2);
  EXPECT_FALSE(launcher_debug_step_pending(nullptr, &model_));
  EXPECT_EQ(launcher_debug_command_index(), 2);
  g_release = true;
  ASSERT_TRUE(launcher_prep_job_wait_done_for_test(10000));
  launcher_model_poll_prepare_disc(&model_);
  EXPECT_FALSE(model_.prep_busy);
  EXPECT_EQ(launcher_model_running_job(&model_), -1);
  model_.rebuild = nullptr;
}

TEST_F(Script, SynthesisedEvents) {
  load("key:a;key:escape;key:NoSuchKey;text:h\xC3\xA9llo and a rather long text over thirty-one bytes;"
       "padbutton:3;padbutton:32;padaxis:5,-32768;padaxis:6,0;click:10.5,20;bogus");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) launcher_debug_step(nullptr, &model_);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dbg] unknown key: NoSuchKey\n"), std::string::npos);
  // An unknown command ends the script as failed rather than being skipped.
  EXPECT_NE(err.find("[dbg] script failed: unknown command: bogus\n"), std::string::npos);
  EXPECT_STREQ(launcher_debug_failure(), "unknown command: bogus");
  std::vector<SDL_Event> ev = drain();
  std::string text;
  std::vector<Uint32> types;
  for (const SDL_Event& e : ev) {
    types.push_back(e.type);
    if (e.type == SDL_TEXTINPUT) text += e.text.text;
  }
  EXPECT_EQ(text, "h\xC3\xA9llo and a rather long text over thirty-one bytes");
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, SDL_KEYDOWN);
  EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_A);
  EXPECT_EQ(ev[1].type, SDL_KEYUP);
  EXPECT_EQ(ev[2].key.keysym.scancode, SDL_SCANCODE_ESCAPE);
  int pad_down = 0, axis = 0, clicks = 0;
  for (const SDL_Event& e : ev) {
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
      ++pad_down;
      EXPECT_EQ(e.cbutton.button, 3);
      EXPECT_EQ(e.cbutton.which, 42);
    }
    if (e.type == SDL_CONTROLLERAXISMOTION) {
      ++axis;
      EXPECT_EQ(e.caxis.value, -32768);
    }
    if (e.type == SDL_MOUSEBUTTONDOWN) {
      ++clicks;
      EXPECT_EQ(e.button.x, 10);
      EXPECT_EQ(e.button.clicks, 1);
    }
  }
  EXPECT_EQ(pad_down, 1);  // 32 is out of range
  EXPECT_EQ(axis, 1);      // axis 6 is out of range
  EXPECT_EQ(clicks, 1);
}

}  // namespace
