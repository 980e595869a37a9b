// The setup job slot: starters, the worker thread, the progress callback and
// the per-frame poll with its outcomes, chains and gates; and the BIOS
// staging that leans on it. Hooks of the tests' own stand in for the rebuild
// host; a gate holds a job open while the test looks at it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_model_jobs.h"
#include "tests/launcher/setup_flow_game_info.h"
#include "tests/support/gate.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

Gate g_gate;

// Opened by a hook once it has made its reports (before it waits at the gate).
Gate g_reported;

// What the hooks do: report these progress steps, then succeed or fail.
struct Script {
  std::vector<std::pair<const char*, float>> reports;
  int result = 1;
  const char* output = "out.bin";
  const char* error = "";
  int calls = 0;
  std::string last_input;
};
Script g_prepare, g_rebuild, g_toolchain, g_bios;
int g_last_mode = -1;
std::string g_last_zip;

int run_script(Script& s, const char* input, char* out, int out_size, char* error, int error_size,
               VantraLauncherCProgressFn progress, void* job) {
  ++s.calls;
  s.last_input = input ? input : "";
  for (auto& r : s.reports) progress(job, r.first, r.second);
  g_reported.release();
  g_gate.wait();
  if (out) std::snprintf(out, size_t(out_size), "%s", s.output);
  std::snprintf(error, size_t(error_size), "%s", s.error);
  return s.result;
}
int prepare_hook(const char* in, char* out, int os, char* e, int es, VantraLauncherCProgressFn p, void* j) {
  return run_script(g_prepare, in, out, os, e, es, p, j);
}
int rebuild_hook(const char* in, char* out, int os, char* e, int es, VantraLauncherCProgressFn p, void* j) {
  return run_script(g_rebuild, in, out, os, e, es, p, j);
}
int toolchain_hook(int mode, const char* zip, char* e, int es, VantraLauncherCProgressFn p, void* j) {
  g_last_mode = mode;
  g_last_zip = zip ? zip : "(null)";
  return run_script(g_toolchain, zip, nullptr, 0, e, es, p, j);
}
int bios_hook(const char* bios, char* e, int es, VantraLauncherCProgressFn p, void* j) {
  return run_script(g_bios, bios, nullptr, 0, e, es, p, j);
}
int toolchain_ready_no() { return 0; }

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    launcher_sidecar_exe_dir_for_test(dir_.path().c_str());
    g_prepare = g_rebuild = g_toolchain = g_bios = Script{};
    g_gate.release();
    rom_ = dir_.file("game.sfc");
    std::vector<uint8_t> rom(0x8000, 0);
    ASSERT_TRUE(write_file(rom_, rom.data(), rom.size()));
    setup_flow_game_info(&gi_);
    gi_.prepare_with_progress = prepare_hook;
    gi_.ensure_toolchain = toolchain_hook;
    gi_.toolchain_is_ready = toolchain_ready_no;
    gi_.bios_prepare = bios_hook;
  }
  void TearDown() override {
    g_gate.release();
    // Leave the slot free for the next test of this program.
    for (LauncherModel* m : {a_.get(), b_.get()}) {
      if (!m) continue;
      ASSERT_TRUE(launcher_prep_job_wait_done_for_test(10000));
      launcher_model_poll_prepare_disc(m);
      ASSERT_TRUE(launcher_prep_job_wait_done_for_test(10000));
      launcher_model_poll_prepare_disc(m);
    }
    launcher_sidecar_exe_dir_for_test(nullptr);
  }
  LauncherModel* model(std::unique_ptr<LauncherModel>& slot, const char* rom = nullptr) {
    slot = std::make_unique<LauncherModel>();
    launcher_model_init(slot.get(), &settings_, &gi_, rom);
    return slot.get();
  }
  // Polls until the model's job is settled (the worker is waited for, not timed).
  void settle(LauncherModel* m) {
    for (int i = 0; i < 4 && m->prep_busy; ++i) {
      ASSERT_TRUE(launcher_prep_job_wait_done_for_test(10000));
      launcher_model_poll_prepare_disc(m);
    }
  }
  TempDir dir_;
  std::string rom_;
  VantraLauncherCGameInfo gi_{};
  VantraLauncherCSettings settings_{};
  std::unique_ptr<LauncherModel> a_, b_;
};

// The callback as the hooks call it, while the job is held open; each poll
// takes what the reports left.
TEST_F(Jobs, ProgressReachesTheMirror) {
  LauncherModel* m = model(a_, rom_.c_str());
  g_gate.close();
  g_reported.close();
  launcher_model_start_prepare_disc(m, rom_.c_str());
  ASSERT_TRUE(m->prep_busy);
  g_reported.wait();
  void* job = const_cast<LauncherPrepJob*>(launcher_prep_job_for_test());
  std::string long_message(300, 'm');
  struct Step {
    const char* message;
    float fraction;
    float progress;  // prep_progress after the poll
    std::string status;
  } steps[] = {
      {"Reading", 0.25f, 0.25f, "Reading"},
      {"still", -1.0f, 0.25f, "still"},  // a negative fraction keeps the bar; the message arrives
      {"", 0.5f, 0.5f, "still"},          // an empty message keeps the status
      {nullptr, 0.6f, 0.6f, "still"},
      {long_message.c_str(), -1.0f, 0.6f, std::string(255, 'm')},
  };
  for (const Step& st : steps) {
    prep_progress_cb(job, st.message, st.fraction);
    launcher_model_poll_prepare_disc(m);
    EXPECT_FLOAT_EQ(m->prep_progress, st.progress) << (st.message ? st.message : "(null)");
    EXPECT_EQ(std::string(m->prep_status), st.status);
  }
  prep_progress_cb(nullptr, "ignored", 0.9f);  // no job: nothing
  g_gate.release();
  settle(m);
  EXPECT_FALSE(m->prep_busy);
  EXPECT_FLOAT_EQ(m->prep_progress, -1.0f);
}

TEST_F(Jobs, GenerationChainsTheRebuildAndTheRebuildAsksForTheRelaunch) {
  gi_.rebuild = rebuild_hook;
  gi_.setup_chain_rebuild = 1;
  gi_.setup_relaunch_after_build = 1;
  gi_.rebuild_busy_text = "Building game\xE2\x80\xA6";
  g_prepare.output = rom_.c_str();
  g_rebuild.output = "/build/Brightwick";
  LauncherModel* m = model(a_, rom_.c_str());
  g_gate.close();
  launcher_model_start_prepare_disc(m, rom_.c_str());
  ASSERT_TRUE(m->prep_busy);
  std::strcpy(m->prep_title, "kept title");
  g_gate.release();
  ASSERT_TRUE(launcher_prep_job_wait_done_for_test(10000));
  g_gate.close();
  launcher_model_poll_prepare_disc(m);  // the generation settles and the build starts in the same poll
  EXPECT_TRUE(m->prep_busy);
  EXPECT_STREQ(m->prep_status, "Building game\xE2\x80\xA6");
  EXPECT_STREQ(m->prep_title, "kept title");
  g_gate.release();
  settle(m);
  EXPECT_EQ(g_rebuild.calls, 1);
  EXPECT_EQ(g_rebuild.last_input, rom_);
  EXPECT_STREQ(m->prep_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_EQ(m->exit_action, kLauncherExitRelaunch);
  EXPECT_STREQ(m->prepared_path, "/build/Brightwick");
  EXPECT_TRUE(m->prepared_ready);

  // Without the relaunch flag the launcher stays open with the done text.
  gi_.setup_relaunch_after_build = 0;
  gi_.rebuild_done_text = nullptr;
  LauncherModel* n = model(b_, rom_.c_str());
  launcher_model_start_rebuild(n);
  settle(n);
  EXPECT_STREQ(n->prep_status, "Build complete.");
  EXPECT_EQ(n->exit_action, kLauncherExitStay);
}

struct FailCase {
  const char* name;
  int kind;
  const char* error;
  const char* expected;
};

TEST_F(Jobs, FailuresSayWhyAndReopenSetup) {
  gi_.rebuild = rebuild_hook;
  const FailCase cases[] = {
      {"generate with a reason", 0, "zovororovu generate failed (exit 2).", "zovororovu generate failed (exit 2)."},
      {"generate without", 0, "", "Disc prepare failed."},
      {"rebuild without", 1, "", "Rebuild failed."},
      {"toolchain with a reason", 2, "Toolchain download failed (curl exit 7).", "Toolchain download failed (curl exit 7)."},
      {"toolchain without", 2, "", "Toolchain install failed."},
      {"a success with no output", 1, "", "Rebuild failed."},
  };
  for (const FailCase& c : cases) {
    Script* s = c.kind == 0 ? &g_prepare : c.kind == 1 ? &g_rebuild : &g_toolchain;
    *s = Script{};
    s->result = std::strcmp(c.name, "a success with no output") == 0 ? 1 : 0;
    if (s->result) s->output = "";
    s->error = c.error;
    LauncherModel* m = model(a_, rom_.c_str());
    m->setup_open = false;
    if (c.kind == 0) launcher_model_start_prepare_disc(m, rom_.c_str());
    if (c.kind == 1) launcher_model_start_rebuild(m);
    if (c.kind == 2) launcher_model_start_ensure_toolchain(m);
    ASSERT_TRUE(m->prep_busy) << c.name;
    settle(m);
    EXPECT_STREQ(m->prep_error, c.expected) << c.name;
    EXPECT_STREQ(m->prep_status, "") << c.name;
    // Generation is still required: a failed generate or build reopens setup.
    EXPECT_EQ(m->setup_open, c.kind != 2) << c.name;
    EXPECT_FALSE(m->prepared_ready) << c.name;
  }
}

TEST_F(Jobs, ToolchainStepSourcesAndPage) {
  LauncherModel* m = model(a_, rom_.c_str());
  ASSERT_EQ(m->setup_page, 0);  // the toolchain is not ready: setup opens on its page
  m->toolchain_download = false;
  launcher_model_start_ensure_toolchain(m);
  EXPECT_FALSE(m->prep_busy);
  EXPECT_STREQ(m->prep_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  std::strcpy(m->toolchain_zip_path, "/picked/pack.zip");
  launcher_model_start_ensure_toolchain(m);
  EXPECT_STREQ(m->prep_title, "Installing build tools\xE2\x80\xA6");
  EXPECT_STREQ(m->prep_status, "Installing toolchain from zip\xE2\x80\xA6");
  settle(m);
  EXPECT_EQ(g_last_mode, 0);
  EXPECT_EQ(g_last_zip, "/picked/pack.zip");
  EXPECT_EQ(m->setup_page, 1);
  EXPECT_TRUE(m->toolchain_ready);
  EXPECT_STREQ(m->prep_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
  EXPECT_STREQ(m->prep_title, "");
  // Ready and no update: no job, the page moves on.
  m->setup_page = 0;
  launcher_model_start_ensure_toolchain(m);
  EXPECT_FALSE(m->prep_busy);
  EXPECT_STREQ(m->prep_status, "Using existing portable toolchain.");
  EXPECT_EQ(m->setup_page, 1);
  // An update: download mode 2, no zip.
  m->toolchain_update_available = true;
  m->toolchain_download = true;
  launcher_model_start_ensure_toolchain(m);
  EXPECT_STREQ(m->prep_title, "Updating build tools\xE2\x80\xA6");
  settle(m);
  EXPECT_EQ(g_last_mode, 2);
  EXPECT_EQ(g_last_zip, "(null)");
  EXPECT_FALSE(m->toolchain_update_available);
}

TEST_F(Jobs, StartersRefuseWhileTheSlotIsOwned) {
  LauncherModel* a = model(a_, rom_.c_str());
  LauncherModel* b = model(b_, rom_.c_str());
  g_gate.close();
  launcher_model_start_prepare_disc(a, rom_.c_str());
  ASSERT_TRUE(a->prep_busy);
  // a itself: busy, nothing changes.
  std::string status = a->prep_status;
  launcher_model_start_prepare_disc(a, rom_.c_str());
  EXPECT_EQ(std::string(a->prep_status), status);
  // b is not busy, but a's worker owns the process-wide slot.
  launcher_model_start_ensure_toolchain(b);
  EXPECT_FALSE(b->prep_busy);
  EXPECT_STREQ(b->prep_error, "Wait for the current job to finish.");
  EXPECT_EQ(launcher_prep_job_for_test()->model, a);
  EXPECT_EQ(launcher_prep_job_for_test()->kind, kPrepPrepare);
  // b's poll changes nothing but its pulse.
  b->prep_busy = true;
  float pulse = b->prep_pulse;
  launcher_model_poll_prepare_disc(b);
  EXPECT_TRUE(b->prep_busy);
  EXPECT_FLOAT_EQ(b->prep_pulse, pulse + 0.02f);
  b->prep_busy = false;
  g_gate.release();
  settle(a);
  EXPECT_FALSE(a->prep_busy);
  EXPECT_EQ(g_prepare.calls, 1);
}

TEST_F(Jobs, OptimisationsAskFirst) {
  gi_.pgo_optimize = rebuild_hook;
  gi_.fmv_timing_optimize = rebuild_hook;
  gi_.pgo_text = nullptr;
  LauncherModel* m = model(a_);
  launcher_model_request_pgo_optimize(m);
  EXPECT_TRUE(m->pgo_confirm_open);
  launcher_model_pgo_confirm_accept(m);  // no disc yet
  EXPECT_FALSE(m->pgo_confirm_open);
  EXPECT_FALSE(m->prep_busy);
  EXPECT_STREQ(m->prep_error, "Select a disc image before optimizing FMV.");
  launcher_model_set_rom(m, rom_.c_str());
  launcher_model_request_pgo_optimize(m);
  launcher_model_pgo_confirm_accept(m);
  EXPECT_STREQ(m->prep_title, "Optimize FMV Playback");
  settle(m);
  EXPECT_STREQ(m->prep_status, "FMV optimize complete.");
  launcher_model_request_fmv_timing_optimize(m);
  EXPECT_TRUE(m->fmv_timing_confirm_open);
  launcher_model_fmv_timing_confirm_cancel(m);
  EXPECT_FALSE(m->fmv_timing_confirm_open);
  EXPECT_FALSE(m->prep_busy);
}

TEST_F(Jobs, ModImportChecksItsTexts) {
  static int imports = 0;
  static VantraLauncherCModProvider provider{};
  provider.import_resource = [](void*, const char*, const char*, const char*, const char*, const char*,
                                ModImportProgressFn, void*, char*, int) -> int { return ++imports; };
  gi_.mod_provider = &provider;
  LauncherModel* m = model(a_, rom_.c_str());
  std::string id96(96, 'i'), path1024(1024, 'p');
  launcher_model_import_mod_resource(m, id96.c_str(), "f", "r", "/x");
  EXPECT_STREQ(m->mods_message, "The selected resource path is too long or invalid.");
  launcher_model_import_mod_resource(m, "p", "f", "r", path1024.c_str());
  EXPECT_STREQ(m->mods_message, "The selected resource path is too long or invalid.");
  EXPECT_FALSE(m->prep_busy);
  launcher_model_import_mod_resource(m, "p", "f", "r", "/x");
  ASSERT_TRUE(m->prep_busy);
  EXPECT_EQ(imports, 0);  // queued: its thread starts after the frame is drawn
  launcher_model_start_pending_mod_import(m);
  settle(m);
  EXPECT_EQ(imports, 1);
  EXPECT_STREQ(m->mods_message, "Content imported. Changes apply on PLAY.");
}

// ---- BIOS staging ----

int g_verify_calls;
int verify_stub(void*, const char* path, const char*, VantraLauncherCBiosInfo* out) {
  ++g_verify_calls;
  std::string p = path;
  if (p.empty()) {
    out->ok = 1;
    return 1;
  }
  if (p.find("retail") != std::string::npos) {
    out->ok = 1;
    out->needs_rebuild = 1;
    std::snprintf(out->message, sizeof out->message, "Retail BIOS: rebuild needed.");
    return 1;
  }
  if (p.find("junk") != std::string::npos) return 1;  // accepted call, not ok
  out->ok = 1;
  return 1;
}

TEST_F(Jobs, BiosStagingAndRestore) {
  // This game: no BIOS at all.
  LauncherModel* snes = model(a_, rom_.c_str());
  EXPECT_TRUE(snes->bios_ok);
  EXPECT_STREQ(snes->bios_status, "");
  EXPECT_FALSE(launcher_model_bios_blocks_play(snes));
  EXPECT_FALSE(launcher_model_setup_needs_bios_regen(snes));

  gi_.needs_bios = 1;
  gi_.verify_bios_ex = verify_stub;
  gi_.bios_prepare = nullptr;
  gi_.setup_auto_finish = 0;
  std::string good = dir_.file("good.bin"), retail = dir_.file("retail.bin"), junk = dir_.file("junk.bin");
  for (auto* p : {&good, &retail, &junk}) ASSERT_TRUE(write_text(*p, "x"));
  LauncherModel* m = model(b_, rom_.c_str());
  m->setup_open = false;
  launcher_model_request_bios_path(m, good.c_str());
  EXPECT_STREQ(m->settings.BiosPath, good.c_str());
  EXPECT_TRUE(m->bios_ok);
  // The same file again changes nothing, not even a verification.
  int calls = g_verify_calls;
  launcher_model_request_bios_path(m, good.c_str());
  EXPECT_EQ(g_verify_calls, calls);
  // Unusable: refused, the BIOS stays.
  launcher_model_request_bios_path(m, junk.c_str());
  EXPECT_STREQ(m->settings.BiosPath, good.c_str());
  EXPECT_TRUE(m->bios_rejected);
  EXPECT_STREQ(m->bios_status, "That file is not a usable BIOS.");
  // Needs a rebuild, wizard closed: staged for the confirmation; cancel keeps all.
  launcher_model_request_bios_path(m, retail.c_str());
  EXPECT_TRUE(m->bios_switch_confirm_open);
  EXPECT_STREQ(m->bios_pending_path, retail.c_str());
  EXPECT_STREQ(m->settings.BiosPath, good.c_str());
  launcher_model_bios_confirm_cancel(m);
  EXPECT_FALSE(m->bios_switch_confirm_open);
  EXPECT_STREQ(m->settings.BiosPath, good.c_str());
  EXPECT_STREQ(m->bios_pending_path, "");
  // Accepted in the wizard's flow: applied with a backup, the generation runs
  // and its failure puts the old BIOS back.
  g_prepare.result = 0;
  g_prepare.error = "zovororovu generate failed (exit 1).";
  m->toolchain_ready = true;
  launcher_model_request_bios_path(m, retail.c_str());
  launcher_model_bios_confirm_accept(m);
  EXPECT_STREQ(m->settings.BiosPath, retail.c_str());
  EXPECT_TRUE(m->bios_backup_valid);
  ASSERT_TRUE(m->prep_busy);
  settle(m);
  EXPECT_STREQ(m->settings.BiosPath, good.c_str());
  EXPECT_FALSE(m->bios_backup_valid);
  EXPECT_STREQ(m->prep_error, "zovororovu generate failed (exit 1).");
  // Without the setup flow an accepted rebuild BIOS is never kept.
  gi_.setup_flow = 0;
  LauncherModel* plain = model(b_, rom_.c_str());
  launcher_model_set_bios_path(plain, good.c_str());
  launcher_model_request_bios_path(plain, retail.c_str());
  launcher_model_bios_confirm_accept(plain);
  EXPECT_STREQ(plain->settings.BiosPath, good.c_str());
  EXPECT_FALSE(plain->prep_busy);
}

TEST_F(Jobs, BiosRegenerationWithoutToolchainReopensItsPage) {
  gi_.needs_bios = 1;
  gi_.verify_bios_ex = verify_stub;
  gi_.bios_prepare = nullptr;
  std::string retail = dir_.file("retail.bin");
  ASSERT_TRUE(write_text(retail, "x"));
  LauncherModel* m = model(a_, rom_.c_str());
  ASSERT_TRUE(m->setup_open);
  launcher_model_request_bios_path(m, retail.c_str());  // the wizard is open: applied with a backup
  EXPECT_STREQ(m->settings.BiosPath, retail.c_str());
  ASSERT_TRUE(launcher_model_setup_needs_bios_regen(m));
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m), nullptr);
  launcher_model_setup_start_bios_regen(m);
  EXPECT_FALSE(m->prep_busy);
  EXPECT_TRUE(m->setup_open);
  EXPECT_EQ(m->setup_page, 0);
}

}  // namespace
