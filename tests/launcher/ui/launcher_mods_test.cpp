// The Mods view over provider tables of ours: the commit job and the
// preparation controller, PLAY's commit, the pages drawn headless (search,
// selection, author links, feature order, "Disable all", catalogue findings)
// and the option widgets' and folder links' rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <SDL.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/support/test_support.h"

using namespace vui;
using testing::HasSubstr;
using testing::Not;

namespace {

// Tests the mod handling by plugging a fake C callback table into the launcher model and checking
// what the launcher calls, stores and draws. Fake answers the callbacks through the table's user
// pointer; ModPlay joins it to a model and a preparation job, ModPages adds a headless ImGui
// context with a theme, and ModOptionRows adds pointer and SDL input. A job is queued, has
// start_pending cleared, is started and joined, and only then is its result read or collected. The
// fixtures also publish their members through globals, which teardown clears before those members
// are destroyed.
void copy(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// A provider of ours: features in a table, every call counted.
struct Fake {
  struct Feature {
    std::string package, id, name, group;
    bool enabled = false;
    // Makes feature_enable fail for this row: it sets error, returns 0 and leaves enabled as it
    // was.
    bool refuse = false;
  };
  std::vector<Feature> features;
  std::vector<std::string> calls;  // "enable pkg/id 0"
  std::string error;
  int needs_prepare_calls = 0;
  // With preparation supported and no game running, 0 is the answer that makes PLAY queue a job;
  // with 1, PLAY goes straight to the exit action.
  int needs_prepare_answer = 1;
  bool needs_prepare_throws = false;
  // The idle check asks needs_prepare once per value, so a test changes this to provoke another
  // question.
  uint64_t stamp = 7;
  int commit_result = 1;
  int commit_calls = 0;
  // Zero-initialised, so a callback the constructor doesn't set stays null and prepare_supported
  // starts at 0. Tests fill in or clear entries as they need.
  VantraLauncherCModProvider table{};

  static Fake* of(void* user) { return static_cast<Fake*>(user); }
  Fake() {
    // The callbacks are lambdas without captures, as a C function pointer requires, so they find
    // their Fake through this address. A copied or moved Fake would still have a table pointing at
    // the old object.
    table.user = this;
    table.feature_count = [](void* u) { return int(of(u)->features.size()); };
    table.feature_get = [](void* u, int i, VantraLauncherCModFeature* out) {
      Fake* f = of(u);
      if (i < 0 || size_t(i) >= f->features.size()) return 0;
      const Feature& s = f->features[size_t(i)];
      copy(out->package_id, sizeof out->package_id, s.package);
      copy(out->id, sizeof out->id, s.id);
      copy(out->name, sizeof out->name, s.name);
      copy(out->group, sizeof out->group, s.group);
      out->enabled = s.enabled;
      return 1;
    };
    table.feature_option_get = [](void*, const char*, const char*, int, VantraLauncherCModOption*) { return 0; };
    table.feature_set_option = [](void*, const char*, const char*, const char*, const char*) { return 1; };
    table.feature_enable = [](void* u, const char* pkg, const char* id, int on) {
      Fake* f = of(u);
      // Logged before the lookup, so a refused call shows up in calls as well as a successful one.
      f->calls.push_back(std::string("enable ") + pkg + "/" + id + " " + std::to_string(on));
      for (Feature& s : f->features)
        if (s.package == pkg && s.id == id) {
          if (s.refuse) {
            f->error = "No, not " + s.id + ".";
            return 0;
          }
          s.enabled = on != 0;
          return 1;
        }
      return 0;
    };
    // The pointer leads into the error string itself, so it holds only until that string is next
    // changed.
    table.error = [](void* u) { return of(u)->error.c_str(); };
    table.commit = [](void* u, const char*) {
      ++of(u)->commit_calls;
      return of(u)->commit_result;
    };
    table.needs_prepare = [](void* u, const char*) {
      Fake* f = of(u);
      ++f->needs_prepare_calls;
      if (f->needs_prepare_throws) throw std::runtime_error("the stamp file is gone");
      return f->needs_prepare_answer;
    };
    table.prepare_stamp = [](void* u) { return of(u)->stamp; };
  }
};

// ---- the job ----

TEST(ModJob, ReportKeepsProgressInRangeAndCutsTheMessage) {
  LauncherModCommitJob job;
  // A value outside 0 to 1 is stored as -1 and not clamped: 1.5 gives -1, not 1. NaN has its own
  // row because ordered comparisons with it are false, so a check written as "below 0 or above 1"
  // would let it through.
  const struct {
    float in;
    float shown;
  } cases[] = {{1.5f, -1.0f}, {-0.2f, -1.0f}, {std::nanf(""), -1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}};
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherModCommitJob::report(&job, c.in, "step"), 1);
    // 9 is none of the expected results, so a snapshot that failed to write the progress would be
    // noticed.
    float p = 9;
    char msg[1024];
    job.snapshot(&p, msg, sizeof msg);
    EXPECT_EQ(p, c.shown) << c.in;
    EXPECT_STREQ(msg, "step");
  }
  const std::string long_text(3000, 'x');
  LauncherModCommitJob::report(&job, 0.1f, long_text.c_str());
  // Larger than the expected text, so the cut from 3000 to 1023 characters comes from the job's
  // own storage and not from this buffer.
  char msg[2048];
  job.snapshot(nullptr, msg, sizeof msg);
  EXPECT_EQ(std::strlen(msg), 1023u);
  job.cancel.store(true);
  // The 0 is how a commit function learns that it should stop.
  EXPECT_EQ(LauncherModCommitJob::report(&job, 0.9f, "late"), 0);
  job.snapshot(nullptr, msg, sizeof msg);
  EXPECT_EQ(std::strlen(msg), 1023u) << "a cancelled report stores nothing";
}

int ok_commit(void*, const char*) { return 1; }
int failing_commit(void*, const char*) { return 0; }
int throwing_commit(void*, const char*) { throw std::runtime_error("disk on fire"); }
// An int does not derive from std::exception, so only a catch-all handler can stop it from leaving
// the worker, where an uncaught exception would end the program.
int throwing_int(void*, const char*) { throw 42; }
const char* empty_error(void*) { return ""; }
const char* some_error(void*) { return "The pack is incomplete."; }

// Does the frame loop's part for a queued job. After join() the plain fields, such as ok and
// error_text, can be read without racing the worker. A failed ASSERT returns from this helper
// only; the calling test carries on.
void run_to_end(LauncherModCommitJob& job) {
  ASSERT_TRUE(job.start_pending);
  job.start_pending = false;
  job.start();
  job.join();
  ASSERT_TRUE(job.done.load());
}

TEST(ModJob, QueueRefusesWhileBusyOrWithoutACommit) {
  LauncherModCommitJob job;
  EXPECT_FALSE(job.queue(nullptr, nullptr, nullptr, "rom", nullptr));
  EXPECT_FALSE(job.busy);
  ASSERT_TRUE(job.queue(ok_commit, nullptr, nullptr, "first.sfc", nullptr));
  // The job is busy from queue() on, not from start(): no worker runs yet, but the second request
  // is refused and leaves the first one's path and commit function in place.
  EXPECT_FALSE(job.queue(failing_commit, nullptr, nullptr, "second.sfc", nullptr));
  EXPECT_EQ(job.rom_path, "first.sfc");
  EXPECT_EQ(job.commit, &ok_commit);
  run_to_end(job);
  EXPECT_TRUE(job.ok);
}

TEST(ModJob, FailuresAndThrownObjectsBecomeTheErrorText) {
  // The text of a thrown std::exception wins over the provider's error: throwing_commit with
  // some_error gives "disk on fire". Where the commit returns 0, the provider's text is used, and
  // a null callback or an empty text falls back to a fixed sentence.
  const struct {
    ModCommitFn commit;
    ModErrorFn error;
    const char* text;
  } cases[] = {{failing_commit, empty_error, "The mod operation failed."},
               {failing_commit, nullptr, "The mod operation failed."},
               {failing_commit, some_error, "The pack is incomplete."},
               {throwing_commit, some_error, "disk on fire"},
               {throwing_int, some_error, "The mod operation raised an exception."}};
  for (const auto& c : cases) {
    LauncherModCommitJob job;
    ASSERT_TRUE(job.queue(c.commit, c.error, nullptr, nullptr, nullptr));
    run_to_end(job);
    EXPECT_FALSE(job.ok);
    EXPECT_STREQ(job.error_text, c.text);
    // The null ROM path given to queue() is held as an empty string.
    EXPECT_EQ(job.rom_path, "");
  }
}

// Reports as fast as it can until the UI cancels it.
int reporting_commit(void*, const char*, ModCommitProgressFn report, void* context) {
  // Progress cycles from 0.00 to 0.99 and the message alternates with i. The loop has no end of
  // its own, so a test must set cancel before it joins, or join() would wait for good.
  for (int i = 0;; ++i)
    if (!report(context, float(i % 100) / 100.0f, i % 2 ? "odd step" : "even step")) return 0;
}

TEST(ModJob, TheWorkerReportsWhileTheUiReadsCancelsAndJoins) {
  LauncherModCommitJob job;
  // Both kinds of commit are given and the reporting one has to be chosen: failing_commit sends no
  // message, so the wait for the first message below would not end.
  ASSERT_TRUE(job.queue(failing_commit, some_error, nullptr, "rom.sfc", reporting_commit));
  job.start_pending = false;
  job.start();
  float p = -1;
  char msg[1024] = "";
  while (!msg[0]) job.snapshot(&p, msg, sizeof msg);
  // Reads while the worker writes. Each message must be one of the two whole strings; a copy torn
  // between two reports would match neither.
  for (int i = 0; i < 200; ++i) {
    job.snapshot(&p, msg, sizeof msg);
    EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << p;
    EXPECT_TRUE(!std::strcmp(msg, "odd step") || !std::strcmp(msg, "even step")) << msg;
  }
  job.cancel.store(true);
  while (!job.done.load()) std::this_thread::yield();
  job.join();
  EXPECT_FALSE(job.ok);
  EXPECT_STREQ(job.error_text, "The pack is incomplete.");
}

// ---- PLAY and the idle check ----

class ModPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    gi_.title = "Ardenfall";
    // The model reaches the fixture's own table through this pointer, so a test can still change
    // callbacks and flags after the model has been initialised.
    gi_.mod_provider = &fake_.table;
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), nullptr, &gi_, nullptr);
    model_->rom_selected = true;
    copy(model_->rom_path, sizeof model_->rom_path, "/roms/game.sfc");
    // mod_play() receives only the model and finds the preparation job through this global.
    s_launch_commit = &prep_;
  }
  void TearDown() override {
    // Cleared first, so that nothing can find prep_ while it goes away. The join also covers a
    // test that stopped early with its worker running, and it has to accept a job that was never
    // started or is already joined.
    s_launch_commit = nullptr;
    prep_.job.join();
  }
  // Runs a queued job to its end and collects it as the frame loop does.
  void finish_job() {
    ASSERT_TRUE(prep_.job.start_pending);
    prep_.job.start_pending = false;
    prep_.job.start();
    prep_.job.join();
    // Up to here the worker's result lies in the job; this call carries it into the model as an
    // exit action or a message, on the calling thread.
    mod_collect_finished(model_.get(), &prep_, false);
  }
  // Declared first and so destroyed last, because gi_ points into it.
  Fake fake_;
  VantraLauncherCGameInfo gi_{};
  std::unique_ptr<LauncherModel> model_;
  LauncherModPreparation prep_;
};

TEST_F(ModPlay, WithoutPreparationSupportPlayCommitsAtOnce) {
  mod_play(model_.get());
  EXPECT_EQ(fake_.commit_calls, 1);
  EXPECT_FALSE(prep_.job.busy) << "no job, no modal";
  EXPECT_EQ(model_->exit_action, kLauncherExitPlay);
}

TEST_F(ModPlay, OverARunningGameResumeCommitsAtOnceEvenWhenAPreparationIsOffered) {
  // The same offer makes PLAY queue a job in the preparation test further down; here in_game alone
  // turns it into an immediate commit.
  fake_.table.prepare_supported = 1;
  fake_.needs_prepare_answer = 0;
  model_->in_game = true;
  mod_idle_check(model_.get(), &prep_, false, true);
  EXPECT_EQ(fake_.needs_prepare_calls, 0) << "no automatic preparation over a running game";
  mod_play(model_.get());
  EXPECT_EQ(fake_.commit_calls, 1);
  EXPECT_FALSE(prep_.job.busy);
  EXPECT_EQ(model_->exit_action, kLauncherExitPlay);
}

TEST_F(ModPlay, ARejectedPlanStaysOnTheModsViewWithTheReason) {
  fake_.commit_result = 0;
  fake_.error = "Resolve the highlighted mod conflicts before Play.";
  launcher_model_set_view(model_.get(), 0);
  mod_play(model_.get());
  EXPECT_EQ(model_->exit_action, 0);
  EXPECT_EQ(model_->view, kLauncherViewMods);
  EXPECT_STREQ(model_->mods_message, "Resolve the highlighted mod conflicts before Play.");
}

TEST_F(ModPlay, APreparationRunsOnTheJobAndStartsThePlayWhenItEnds) {
  fake_.table.prepare_supported = 1;
  fake_.needs_prepare_answer = 0;
  mod_play(model_.get());
  EXPECT_TRUE(prep_.job.busy);
  // mod_play() has only queued the work. The exit action is set when the finished job is
  // collected, so the launcher doesn't leave before the commit has succeeded.
  EXPECT_EQ(model_->exit_action, 0);
  finish_job();
  EXPECT_FALSE(prep_.job.busy);
  EXPECT_EQ(model_->exit_action, kLauncherExitPlay);
}

TEST_F(ModPlay, AFailedPreparationReportsTheJobsError) {
  fake_.table.prepare_supported = 1;
  fake_.needs_prepare_answer = 0;
  fake_.commit_result = 0;
  // This text travels from the provider's error callback into the job's error_text, and from there
  // into mods_message when the job is collected.
  fake_.error = "Texture cache could not be written.";
  mod_play(model_.get());
  finish_job();
  EXPECT_EQ(model_->exit_action, 0);
  EXPECT_EQ(model_->view, kLauncherViewMods);
  EXPECT_STREQ(model_->mods_message, "Texture cache could not be written.");
}

TEST_F(ModPlay, IdleFramesAskOncePerStampAndNeverAgainAfterAThrow) {
  fake_.table.prepare_supported = 1;
  // Three idle frames with stamp 7 make one call. The arguments false, true are the combination
  // that lets the check ask; the calls below with either one changed add nothing to the count.
  for (int i = 0; i < 3; ++i) mod_idle_check(model_.get(), &prep_, false, true);
  EXPECT_EQ(fake_.needs_prepare_calls, 1);
  fake_.stamp = 8;
  mod_idle_check(model_.get(), &prep_, false, true);
  EXPECT_EQ(fake_.needs_prepare_calls, 2);
  mod_idle_check(model_.get(), &prep_, false, false);
  mod_idle_check(model_.get(), &prep_, true, true);
  // The stamp changes while asking is not allowed. The change is not lost: the next permitted
  // check, below, still finds 9 unasked and makes the third call, the one that throws.
  fake_.stamp = 9;
  mod_idle_check(model_.get(), &prep_, false, false);
  EXPECT_EQ(fake_.needs_prepare_calls, 2) << "a busy widget or a closing window asks nothing";

  fake_.needs_prepare_throws = true;
  mod_idle_check(model_.get(), &prep_, false, true);
  EXPECT_EQ(fake_.needs_prepare_calls, 3);
  EXPECT_STREQ(model_->mods_message, "the stamp file is gone");
  // A new stamp would normally lead to a new question, but the throw has blocked idle checks for
  // this provider and ROM. Otherwise a lasting failure could raise its message again and again.
  fake_.stamp = 10;
  for (int i = 0; i < 3; ++i) mod_idle_check(model_.get(), &prep_, false, true);
  EXPECT_EQ(fake_.needs_prepare_calls, 3) << "no retry after a throw for the same provider and ROM";
  // PLAY asks again.
  fake_.needs_prepare_throws = false;
  // PLAY is an explicit request and passes the block. The fourth call answers 1, so no job is
  // needed and the exit action is set.
  mod_play(model_.get());
  EXPECT_EQ(fake_.needs_prepare_calls, 4);
  EXPECT_EQ(model_->exit_action, kLauncherExitPlay);
}

TEST_F(ModPlay, ACancelledJobSaysSoAndAClosedWindowJustCloses) {
  fake_.table.prepare_supported = 1;
  fake_.needs_prepare_answer = 0;
  mod_play(model_.get());
  // The fake's commit would return 1, so it is the cancel flag, and not a failure, that decides
  // the outcome and the message.
  prep_.job.cancel.store(true);
  finish_job();
  EXPECT_STREQ(model_->mods_message, "Preparation canceled.");
  EXPECT_EQ(model_->view, kLauncherViewMods);

  model_->mods_message[0] = 0;
  mod_play(model_.get());
  // With a close requested, the collect call returns true and sets no exit action, so a successful
  // job doesn't start the game from a window that is closing. The steps are written out because
  // finish_job() drops that return value.
  prep_.close_requested = true;
  prep_.job.start_pending = false;
  prep_.job.start();
  prep_.job.join();
  EXPECT_TRUE(mod_collect_finished(model_.get(), &prep_, false));
  EXPECT_EQ(model_->exit_action, 0);
}

// ---- pages, headless ----

class ModPages : public ModPlay {
 protected:
  void SetUp() override {
    ModPlay::SetUp();
    headless_imgui_create(1080, 850);
    theme_ = glass_theme_from(launcher_theme_for_game(nullptr));
    // The drawing helpers read the theme through this global, so theme_ has to stay alive for as
    // long as frames are drawn.
    g_th = &theme_;
  }
  // Undoes SetUp() in reverse: the ImGui context goes while the model is still there, and the
  // model's fixture comes last.
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
    ModPlay::TearDown();
  }
  // Draws one page function in a fixed 1080 by 850 window. The window is named "page" each time,
  // so ImGui keeps its state, such as open or closed headers, from one call to the next.
  std::string frame(void (*page)(LauncherModel*, const LauncherTheme&), int frames = 2) {
    return headless_frames(1080, frames, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1080, 850));
      ImGui::Begin("page");
      page(model_.get(), theme_);
      ImGui::End();
    });
  }
  LauncherTheme theme_;
};

TEST_F(ModPages, EmptyCatalogueAndTheDefaultArchiveTexts) {
  fake_.table.package_count = [](void*) { return 0; };
  fake_.table.package_get = [](void*, int, VantraLauncherCModPackage*) { return 0; };
  const std::string text = frame(draw_mod_packages);
  EXPECT_THAT(text, HasSubstr("Install .kelbin"));
  EXPECT_THAT(text, HasSubstr("No matching packages."));
  EXPECT_THAT(text, HasSubstr("Install or select a package to configure it."));
}

TEST_F(ModPages, FeaturesSortStablyByGroupNameAndPackage) {
  fake_.features = {{"zeta", "a", "Same", "Look"}, {"alpha", "b", "Same", "Look"}, {"p", "c", "Plain", ""},
                    {"alpha", "b2", "Same", "Look"}, {"q", "d", "Audio thing", "Audio"}};
  // Row 3 now equals row 1 in package, id, name and group, so the sort has to cope with a true
  // tie.
  fake_.features[3].id = "b";  // an equal row: the provider's order stays
  fake_.features[3].name = "Same";
  const std::string text = frame(draw_mod_features);
  // The rows named "Same" can't be told apart by name, so their package ids are looked up. The
  // expected order is Plain under "General", Audio thing under "Audio", then both alpha rows and
  // zeta under "Look".
  const size_t general = text.find("General"), plain = text.find("Plain"), audio = text.find("Audio thing"),
               alpha = text.find("alpha"), zeta = text.find("zeta");
  ASSERT_NE(general, std::string::npos) << text;
  EXPECT_LT(general, plain);
  // The group is sorted by its empty name and not by the title it is shown with; as "General" it
  // would come after "Audio".
  EXPECT_LT(plain, audio) << "an empty group sorts first";
  EXPECT_LT(audio, alpha);
  EXPECT_LT(alpha, zeta) << "equal names in package-id order";
}

TEST_F(ModPages, SearchFindsTagWordsAndKeepsThePlayersHeaderState) {
  fake_.features = {{"p", "a", "Shiny", "Look"}, {"p", "b", "Loud", "Audio"}};
  // Index 1 is "Loud", so a display of the selected feature can't supply the word "Shiny" that the
  // checks below look for.
  model_->selected_mod_feature = 1;
  std::string text = frame(draw_mod_features);
  EXPECT_THAT(text, HasSubstr("Shiny"));
  // The player closes "Look"; a search opens it without touching that state.
  headless_frames(1080, 1, [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1080, 850));
    ImGui::Begin("page");
    // The header's state is stored in the list's child window, so that window must be current,
    // with the same ID stack as on the page. In "Look###group" only the part from ### on is
    // hashed; the pushed "Look" is what separates the groups. The value 0 means closed.
    begin_container("##mod_features_list", ImVec2(330, 0), true, 0);
    ImGui::PushID("Look");
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Look###group"), 0);
    ImGui::PopID();
    ImGui::EndChild();
    // Balances the style colour that begin_container() leaves pushed.
    ImGui::PopStyleColor();
    ImGui::End();
  });
  text = frame(draw_mod_features);
  EXPECT_THAT(text, Not(HasSubstr("Shiny"))) << "closed by the player";
  // Written in capitals to show that case is ignored. The match has to open the "Look" group even
  // though its stored state is closed.
  copy(model_->mods_search, sizeof model_->mods_search, "SHINY");
  text = frame(draw_mod_features);
  EXPECT_THAT(text, HasSubstr("Shiny"));
  model_->mods_search[0] = 0;
  text = frame(draw_mod_features);
  EXPECT_THAT(text, Not(HasSubstr("Shiny"))) << "the player's state came back";
  EXPECT_THAT(text, HasSubstr("Loud"));
  copy(model_->mods_search, sizeof model_->mods_search, "nothing");
  text = frame(draw_mod_features);
  EXPECT_THAT(text, HasSubstr("No matching features."));
  fake_.features.clear();
  model_->mods_search[0] = 0;
  text = frame(draw_mod_features);
  EXPECT_THAT(text, HasSubstr("No mod features installed."));

  VantraLauncherCModFeature f{};
  copy(f.name, sizeof f.name, "Rough");
  f.badge = 1;
  // No text of the feature contains the word; it matches through badge 1 alone, as the same search
  // with badge 0 shows.
  EXPECT_TRUE(mod_feature_matches("experimental", f));
  f.badge = 0;
  EXPECT_FALSE(mod_feature_matches("experimental", f));
}

TEST_F(ModPages, DisableAllRestoresInReverseOrderWithTheProvidersError) {
  fake_.features = {{"p", "a", "A", ""}, {"p", "b", "B", ""}, {"p", "c", "C", ""}, {"p", "d", "D", ""}};
  for (auto& f : fake_.features) f.enabled = true;
  fake_.features[1].enabled = false;
  fake_.features[3].refuse = true;
  mod_disable_all(model_.get());
  // Feature b was already off, so it is skipped and must not be switched on by the undo. a and c
  // go off, d refuses, and then c and a are switched back on, last one first.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"enable p/a 0", "enable p/c 0", "enable p/d 0", "enable p/c 1",
                                                   "enable p/a 1"}));
  EXPECT_TRUE(fake_.features[0].enabled && fake_.features[2].enabled && fake_.features[3].enabled);
  // The reason for d's refusal has to survive the two successful enable calls that follow it.
  EXPECT_STREQ(model_->mods_message, "No, not d.");
  fake_.features[3].refuse = false;
  fake_.calls.clear();
  mod_disable_all(model_.get());
  EXPECT_STREQ(model_->mods_message, "All mod features disabled. Changes apply on PLAY.");
  for (auto& f : fake_.features) EXPECT_FALSE(f.enabled) << f.id;
}

TEST_F(ModPages, CatalogueHeadingIsSingularOrPlural) {
  // Static, because a lambda without captures can't use an ordinary local variable but can read
  // this one.
  static int count = 1;
  fake_.table.catalog_issue_count = [](void*) { return count; };
  fake_.table.catalog_issue_get = [](void*, int i, VantraLauncherCModDiagnostic* out) {
    std::snprintf(out->message, sizeof out->message, "broken manifest %d", i);
    std::snprintf(out->key, sizeof out->key, "packages/bad%d", i);
    return 1;
  };
  std::string text = frame(draw_mod_catalog_diagnostics);
  EXPECT_THAT(text, HasSubstr("1 mod package could not be loaded"));
  EXPECT_THAT(text, HasSubstr("broken manifest 0"));
  EXPECT_THAT(text, HasSubstr("packages/bad0"));
  count = 2;
  text = frame(draw_mod_catalog_diagnostics);
  EXPECT_THAT(text, HasSubstr("2 mod packages could not be loaded"));
  // The callback is optional: with a null pointer the section is left out and nothing is called.
  fake_.table.catalog_issue_count = nullptr;
  EXPECT_EQ(frame(draw_mod_catalog_diagnostics).find("could not be loaded"), std::string::npos);
}

// ---- option rows, headless, with the pointer and the capture feed ----

class ModOptionRows : public ModPages {
 protected:
  void SetUp() override {
    ModPages::SetUp();
    // The option callback receives the Fake as its user pointer, not this fixture, so it reaches
    // the rows through this static.
    s_rows = this;
    fake_.table.feature_set_option = [](void*, const char*, const char*, const char* id, const char* value) {
      s_rows->sets.push_back(std::string(id) + "=" + value);
      for (VantraLauncherCModOption& o : s_rows->options)
        if (!std::strcmp(o.id, id)) copy(o.value, sizeof o.value, value);
      return 1;
    };
    copy(feature_.package_id, sizeof feature_.package_id, "p");
    copy(feature_.id, sizeof feature_.id, "f");
    // The capture is global and outlives a test, so one left waiting could take the next test's
    // keys. It is cleared at both ends for that reason.
    s_mod_binding_capture.clear();
  }
  void TearDown() override {
    s_mod_binding_capture.clear();
    s_rows = nullptr;
    ModPages::TearDown();
  }
  void add(const char* id, int type, const char* value, bool wheel = false) {
    VantraLauncherCModOption o{};
    copy(o.id, sizeof o.id, id);
    copy(o.label, sizeof o.label, id);
    copy(o.value, sizeof o.value, value);
    copy(o.default_value, sizeof o.default_value, "key:44");
    // The tests below use type 3 for text fields and type 4 for binding rows.
    o.type = type;
    o.allow_wheel = wheel;
    options.push_back(o);
  }
  // One frame of the option rows (none when `drawn` is false) with the
  // pointer at `at`, its left button held or not; the frame's text.
  std::string frame_at(ImVec2 at, bool down = false, bool right = false, bool drawn = true) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    io.MouseDown[1] = right;
    return headless_frames(1080, 1, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1080, 850));
      ImGui::Begin("page");
      // Positions are measured afresh in each frame, and field() and slot() read them. A test must
      // therefore draw a frame before it aims a click, and after an undrawn frame both lists are
      // empty.
      starts.clear();
      ends.clear();
      for (const VantraLauncherCModOption& o : options) {
        if (!drawn) break;
        starts.push_back(ImGui::GetCursorScreenPos());
        draw_mod_feature_option(model_.get(), feature_, o);
        ends.push_back(ImGui::GetItemRectMax());
        ImGui::NewLine();
      }
      ImGui::End();
    });
  }
  std::string idle(int frames = 2) {
    std::string text;
    for (int i = 0; i < frames; ++i) text = frame_at(kAway);
    return text;
  }
  // A click (press, then release) at a point; the text of the frame after
  // the release.
  std::string click(ImVec2 at, bool right = false) {
    // The pointer rests on the spot for one frame, so the item is already hovered when the button
    // goes down. The fourth frame shows what the release caused.
    frame_at(at);
    frame_at(at, !right, right);
    frame_at(at);
    return frame_at(at);
  }
  // The centre of a text row's field, and of a binding row's slot button.
  ImVec2 field(size_t row) const { return ImVec2(ends[row].x - 20, ends[row].y - 8); }
  ImVec2 slot(size_t row, int k) const {
    // Follows the row layout: the first button begins 260 from the row's start, each is 120 wide,
    // and 60 reaches its middle. With a spacing of 8, slot 1 is centred at 260 + 128 + 60 = 448.
    // If the widths in the drawing code change, these have to change with them.
    return ImVec2(starts[row].x + 260 + k * (120 + ImGui::GetStyle().ItemSpacing.x) + 60, ends[row].y - 8);
  }
  static SDL_Event key(SDL_Scancode code, bool down = true, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat;
    return e;
  }
  static SDL_Event wheel(int y, bool flipped) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
  }
  static inline ModOptionRows* s_rows = nullptr;
  // Inside the page window but away from the rows, so a click here takes the focus from a field
  // without hitting another widget.
  const ImVec2 kAway = ImVec2(1000, 800);
  VantraLauncherCModFeature feature_{};
  std::vector<VantraLauncherCModOption> options;
  std::vector<std::string> sets;
  std::vector<ImVec2> starts, ends;
};

// Only the field being edited keeps unsaved text: the provider's new value
// shows in the other field at once, in the edited one only after the player
// leaves it, and what the player typed is what is committed.
TEST_F(ModOptionRows, TheEditedTextFieldKeepsItsUnsavedText) {
  add("name", 3, "Ann");
  add("nick", 3, "Bo");
  idle();
  click(field(0));
  // The click landed to the right of the short text, so the caret is at its end and "Ann" becomes
  // "Annx".
  ImGui::GetIO().AddInputCharactersUTF8("x");
  frame_at(field(0));
  copy(options[0].value, sizeof options[0].value, "Zed");
  copy(options[1].value, sizeof options[1].value, "Yu");
  // The pointer moves away but nothing is clicked, so the field stays active and nothing may be
  // committed yet.
  idle(1);
  EXPECT_TRUE(sets.empty()) << sets[0];
  click(kAway);
  EXPECT_EQ(sets, (std::vector<std::string>{"name=Annx"})) << "the typed text, not the provider's new value";
  // Left, the field follows the provider again.
  copy(options[0].value, sizeof options[0].value, "Q");
  idle();
  click(field(0));
  ImGui::GetIO().AddInputCharactersUTF8("!");
  frame_at(field(0));
  click(kAway);
  EXPECT_EQ(sets, (std::vector<std::string>{"name=Annx", "name=Q!"}));
  EXPECT_STREQ(options[1].value, "Yu") << "the other field was never written";
}

// A slot's button starts a capture that the shell's feed ends: a key, a
// mouse button or (where allowed, undoing a flipped wheel) the wheel, stored
// back in the slot; Escape, a widget not drawn for two frames and a refused
// wheel store nothing; a right click clears a slot.
TEST_F(ModOptionRows, BindingSlotsCaptureWhatTheFeedDelivers) {
  add("fire", 4, "key:4,none,none");
  add("jump", 4, "none", true);
  idle();
  EXPECT_FALSE(mod_capture_event(key(SDL_SCANCODE_B))) << "no capture pending";
  EXPECT_THAT(click(slot(0, 1)), HasSubstr("Press..."));
  EXPECT_FALSE(mod_capture_event(key(SDL_SCANCODE_B, true, true))) << "a repeat is not taken";
  EXPECT_TRUE(mod_capture_event(key(SDL_SCANCODE_B)));
  EXPECT_TRUE(mod_capture_event(key(SDL_SCANCODE_B, false))) << "its release reaches no widget";
  std::string text = idle();
  EXPECT_THAT(text, Not(HasSubstr("Press...")));
  // Scancode B is 5, so the second slot becomes key:5. The third slot's trailing "none" is dropped
  // when the value is put together.
  EXPECT_EQ(sets, (std::vector<std::string>{"fire=key:4,key:5"}));

  click(slot(1, 0));
  // With a flipped wheel SDL reports y with its sign reversed, so -1 here is a turn of +1, which
  // is up.
  EXPECT_TRUE(mod_capture_event(wheel(-1, true)));
  idle();
  EXPECT_EQ(sets.back(), "jump=wheel:up");

  // The wheel where it is not allowed, then Escape: nothing stored.
  EXPECT_THAT(click(slot(0, 2)), HasSubstr("Press..."));
  // True although nothing is stored: the refused wheel is still swallowed, so it doesn't scroll
  // the page while a capture waits.
  EXPECT_TRUE(mod_capture_event(wheel(1, false)));
  EXPECT_THAT(idle(), HasSubstr("Press...")) << "a refused wheel leaves the capture waiting";
  EXPECT_TRUE(mod_capture_event(key(SDL_SCANCODE_ESCAPE)));
  EXPECT_THAT(idle(), Not(HasSubstr("Press...")));
  EXPECT_EQ(sets.size(), 2u);

  // Not drawn for two frames: the capture ends and the next key is not taken.
  click(slot(0, 0));
  frame_at(kAway, false, false, false);
  frame_at(kAway, false, false, false);
  // Draws the rows again, which the next slot() needs because the undrawn frames emptied the
  // measured positions. The abandoned capture must not come back with them.
  idle(1);
  EXPECT_FALSE(mod_capture_event(key(SDL_SCANCODE_C)));
  EXPECT_EQ(sets.size(), 2u);

  click(slot(0, 0));
  EXPECT_TRUE(mod_capture_event([] {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    return e;
  }()));
  idle();
  // SDL numbers the right button 3. Only slot 0 is replaced; the key:5 captured earlier in slot 1
  // stays.
  EXPECT_EQ(sets.back(), "fire=mouse:3,key:5");
  EXPECT_THAT(idle(), HasSubstr("Right mouse"));

  // Slot 1 becomes "none" and, being last, drops out of the stored text.
  click(slot(0, 1), true);
  EXPECT_EQ(sets.back(), "fire=mouse:3") << "a right click clears the slot";
}

// ---- rules without a frame ----

TEST(ModSearch, PackageTextsFoldedAndNotTheLicense) {
  VantraLauncherCModPackage p{};
  copy(p.name, sizeof p.name, "Crisp Fonts");
  copy(p.author, sizeof p.author, "mira wyn");
  copy(p.license, sizeof p.license, "Zlib");
  EXPECT_TRUE(mod_text_matches("MIRA", p));
  // An empty search matches, so the full list shows until something is typed.
  EXPECT_TRUE(mod_text_matches("", p));
  EXPECT_FALSE(mod_text_matches("zlib", p));
}

TEST(ModAuthor, LinksFoundEarliestFirst) {
  VantraLauncherCModAuthorLink links[3]{};
  copy(links[0].label, sizeof links[0].label, "Bob");
  copy(links[0].url, sizeof links[0].url, "https://b.example");
  copy(links[1].label, sizeof links[1].label, "Ann");
  copy(links[1].url, sizeof links[1].url, "https://a.example");
  copy(links[2].label, sizeof links[2].label, "and");  // no URL: never a link
  // The runs follow the text and not the link table: Ann is found at position 0 though she is
  // second in the table, and Bob at position 8. The words between them become a run without a URL.
  auto runs = mod_author_runs("Ann and Bob", links, 3);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "Ann");
  EXPECT_EQ(runs[0].url, "https://a.example");
  EXPECT_EQ(runs[1].text, " and ");
  EXPECT_EQ(runs[1].url, "");
  EXPECT_EQ(runs[2].text, "Bob");
  runs = mod_author_runs("Ann", links, 0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].url, "");
}

TEST(ModOptions, IntegerCommitsAndParses) {
  // Values lie on steps counted from the minimum: 14 steps of 7 make 98, and the next, 105, is
  // beyond the maximum of 100.
  EXPECT_EQ(mod_integer_commit(100, 0, 100, 7), 98);
  EXPECT_EQ(mod_integer_commit(-3, 0, 100, 7), 0);
  EXPECT_EQ(mod_integer_commit(100, 1, 64, 1), 64);
  EXPECT_EQ(mod_integer_commit(13, 10, 40, 0), 13) << "a step below 1 counts as 1";
  // The distance from the minimum doesn't fit a signed 64-bit number. It is 2^64 - 1, which is
  // odd, so steps of 2 end one short of the maximum.
  EXPECT_EQ(mod_integer_commit(INT64_MAX, INT64_MIN, INT64_MAX, 2), INT64_MAX - 1) << "no signed overflow";
  // Trailing letters reject the whole text, although 12 would be in range. A number too big for 64
  // bits is rejected in the same way and gives 5, while a readable 70 is limited to 50.
  EXPECT_EQ(mod_integer_parse("12ab", 5, 50), 5);
  EXPECT_EQ(mod_integer_parse("99999999999999999999", 5, 50), 5);
  EXPECT_EQ(mod_integer_parse("70", 5, 50), 50);
  EXPECT_EQ(mod_scale_decimals(10), 1);
  EXPECT_EQ(mod_scale_decimals(100), 2);
  // Enough decimals to write one step exactly: 1/20 is 0.05 and needs two, just as 1/100 does.
  EXPECT_EQ(mod_scale_decimals(20), 2);
  EXPECT_EQ(mod_scale_decimals(1000), 3);
}

TEST(ModOptions, BindingsRebuild) {
  // A binding has three slots, told apart by position, so a "none" before a used slot is kept and
  // one after the last used slot is dropped. A fourth entry is discarded, and three empty slots
  // are written as a single "none".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"key:4,none,none", "key:4"},
               {"none,key:4,none", "none,key:4"},
               {"key:4,mouse:2,wheel:up,key:9", "key:4,mouse:2,wheel:up"},
               {"", "none"},
               {"none,none,key:7", "none,none,key:7"}};
  for (const auto& c : cases) {
    std::string slots[3];
    mod_binding_split(c.in, slots);
    EXPECT_EQ(mod_binding_join(slots), c.out) << c.in;
  }
}

TEST(ModFolders, PathsBecomeFileUrls) {
  // Each UTF-8 byte outside plain ASCII is escaped, so the two bytes of an accented e become
  // %C3%A9. A colon stays only after a drive letter. In "/a/./b/../c//d" the dot and the empty
  // part vanish and ".." removes b, leaving /a/c/d.
  const struct {
    const char* in;
    const char* url;
  } cases[] = {{"/home/p/My Packs/\xC3\xA9t\xC3\xA9", "file:///home/p/My%20Packs/%C3%A9t%C3%A9"},
               {"C:/Games/packs", "file:///C:/Games/packs"},
               {"/a/b:c", "file:///a/b%3Ac"},
               {"/a/./b/../c//d", "file:///a/c/d"},
               {"", "file:///"}};
  for (const auto& c : cases) EXPECT_EQ(launcher_directory_path_url(c.in), c.url) << c.in;

  ardenfall_test::TempDir dir;
  const std::string here = dir.file("rel dir");
  ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string url, error;
  // A relative name is resolved against the current directory, so the result must equal the URL of
  // the absolute path.
  EXPECT_TRUE(launcher_directory_url("rel dir", url, error));
  EXPECT_EQ(url, launcher_directory_path_url(here));
  EXPECT_EQ(url.rfind("file:///", 0), 0u);
  EXPECT_FALSE(launcher_directory_url("missing", url, error));
  EXPECT_EQ(error, "The selected folder does not exist.");
  // url still held the result of the successful call, so a failure has to clear it, or a caller
  // could open the earlier folder.
  EXPECT_EQ(url, "");
  EXPECT_FALSE(launcher_directory_url("", url, error));
  EXPECT_EQ(error, "No folder selected.");
  // The working directory belongs to the whole process, so it is put back for later tests, and
  // before dir is destroyed.
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
