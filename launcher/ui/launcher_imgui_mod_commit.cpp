// Committing the mod selection before play: the worker job that runs the
// provider's commit (with or without progress), the "Preparing game"
// controller with its automatic check, PLAY's path through them, and the
// modal shown while a job runs.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"

namespace {

// Fallback wording for when neither the provider nor an exception gives a reason, so a failed
// operation never leaves the status line blank.
const char kFailed[] = "The mod operation failed.";

// Cuts text that is too long and ends it with a zero byte; a null source becomes an empty string.
void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

const char* provider_error_text(const VantraLauncherCModProvider* prov) {
  return (prov && prov->error) ? prov->error(prov->user) : nullptr;
}

// Views in which mod_idle_check starts nothing by itself.
bool netplay_view(int view) {
  return view == kLauncherViewNetplay || view == kLauncherViewLobby || view == kLauncherViewNetplayMode ||
         view == kLauncherViewNetplaySignin;
}

}  // namespace

// ---- the job ----

LauncherModCommitJob::~LauncherModCommitJob() {
  // Destroying a std::thread that is still joinable ends the process, so the worker is joined
  // here. Cancel is raised first so that a commit with progress sees it at its next report; a
  // plain commit has no such signal and is waited for to its end.
  if (worker.joinable()) {
    cancel.store(true);
    worker.join();
  }
}

// Only records the request: no thread starts here, start() does that. Refuses while an earlier job
// is busy or without a commit function. The ROM path is copied, so the worker doesn't depend on
// the caller's buffer.
bool LauncherModCommitJob::queue(ModCommitFn commit_fn, ModErrorFn error_fn, void* user_ptr, const char* rom,
                                 ModCommitWithProgressFn with_progress) {
  if (busy || !commit_fn) return false;
  try {
    rom_path = rom ? rom : "";
    commit = commit_fn;
    commit_with_progress = with_progress;
    error = error_fn;
    user = user_ptr;
    cancel.store(false);
    {
      std::lock_guard<std::mutex> guard(lock);
      progress = -1.0f;
      message[0] = '\0';
    }
    error_text[0] = '\0';
    ok = false;
    done.store(false);
    // Set after everything that can throw, so a failed string copy leaves the job idle and not
    // stuck as busy.
    busy = true;
    start_pending = true;
    return true;
  } catch (const std::exception& e) {
    copy_error(e.what());
    return false;
  }
}

void LauncherModCommitJob::start() {
  // A finished worker still held is joined before another one starts.
  if (worker.joinable()) worker.join();
  try {
    worker = std::thread([this] { run(); });
  } catch (const std::exception& e) {
    // If the thread can't be created, the job is marked as finished and failed.
    // mod_collect_finished then clears busy and reports it like any other failed run.
    ok = false;
    copy_error(e.what());
    done.store(true);
  }
}

// Runs on the worker thread. No exception may leave it, since one escaping a std::thread ends the
// process, so each is turned into a failed result with its text.
void LauncherModCommitJob::run() {
  bool result = false;
  try {
    const int r = commit_with_progress ? commit_with_progress(user, rom_path.c_str(), &LauncherModCommitJob::report, this)
                                       : commit(user, rom_path.c_str());
    result = r != 0;
    // The provider's error text is fetched here, on the worker, right after the commit that
    // failed, and copied into the job's own buffer.
    if (!result) copy_error(error ? error(user) : nullptr);
  } catch (const std::exception& e) {
    result = false;
    copy_error(e.what());
  } catch (...) {
    result = false;
    copy_error("The mod operation raised an exception.");
  }
  // The result and error text are written before done is set. The UI thread reads them only once
  // it has seen done, so this order must stay.
  ok = result;
  done.store(true);
}

// Progress callback handed to the provider, called with the job as context. It returns 1 to go on
// and 0 once cancel is set, which is the only way a cancel reaches a running commit.
int LauncherModCommitJob::report(void* context, float value, const char* text) {
  auto* job = static_cast<LauncherModCommitJob*>(context);
  if (!job || job->cancel.load()) return 0;
  {
    std::lock_guard<std::mutex> guard(job->lock);
    // A NaN fails both comparisons and shows as indeterminate.
    job->progress = (value >= 0.0f && value <= 1.0f) ? value : -1.0f;
    copy_text(job->message, sizeof job->message, text);
  }
  // Read again because Cancel may have been pressed while the text was being copied.
  return job->cancel.load() ? 0 : 1;
}

void LauncherModCommitJob::copy_error(const char* text) {
  copy_text(error_text, sizeof error_text, (text && text[0]) ? text : kFailed);
}

void LauncherModCommitJob::join() {
  if (worker.joinable()) worker.join();
}

// Gives the UI thread a matching pair of progress and message, copied under the lock that report()
// writes them with. Either output may be null.
void LauncherModCommitJob::snapshot(float* progress_out, char* message_out, size_t size) {
  std::lock_guard<std::mutex> guard(lock);
  if (progress_out) *progress_out = progress;
  if (message_out && size) copy_text(message_out, size, message);
}

// ---- the preparation ----

bool LauncherModPreparation::observe(const VantraLauncherCModProvider* prov, const char* rom, uint64_t value) {
  try {
    provider = prov;
    rom_path = rom ? rom : "";
    stamp = value;
    observing = true;
    callback_failed = false;
    return true;
  } catch (const std::exception& e) {
    copy_error(e.what());
    return false;
  }
}

// Asks the provider whether a commit is needed. Returns 1 when there is nothing to do, 2 when a
// job was queued and 3 on failure. From the callback, 1 means ready and 0 means a commit is
// needed; other answers are read as an error, with the text taken from the provider.
int LauncherModPreparation::request(const VantraLauncherCModProvider* prov, const char* rom, bool launch) {
  error_text[0] = '\0';
  if (!prov || !prov->needs_prepare) return 1;
  int answer = 0;
  try {
    answer = prov->needs_prepare(prov->user, rom ? rom : "");
  } catch (const std::exception& e) {
    copy_text(error_text, sizeof error_text, e.what());
    callback_failed = true;
    return 3;
  } catch (...) {
    copy_text(error_text, sizeof error_text, "The mod preparation callback raised an exception.");
    callback_failed = true;
    return 3;
  }
  if (answer == 1) return 1;
  if (answer == 0) {
    // Kept until the job ends, when mod_collect_finished uses it to choose between starting the
    // game and just staying in the launcher.
    launch_when_ready = launch;
    if (!prov->commit || job.busy) return 3;
    return job.queue(prov->commit, prov->error, prov->user, rom, prov->commit_with_progress) ? 2 : 3;
  }
  copy_error(provider_error_text(prov));
  return 3;
}

void LauncherModPreparation::copy_error(const char* text) {
  copy_text(error_text, sizeof error_text, (text && text[0]) ? text : kFailed);
}

namespace vui {

LauncherModPreparation* s_launch_commit = nullptr;

namespace {

// The stamp through a call that may throw; false (with the reason kept as a
// failed callback) when it did.
bool read_stamp(const VantraLauncherCModProvider* prov, LauncherModPreparation* prep, uint64_t* out) {
  try {
    *out = prov->prepare_stamp(prov->user);
    return true;
  } catch (const std::exception& e) {
    prep->copy_error(e.what());
  } catch (...) {
    prep->copy_error("The mod preparation callback raised an exception.");
  }
  prep->callback_failed = true;
  return false;
}

void start_game(LauncherModel* m) {
  m->mods_message[0] = '\0';
  m->exit_action = kLauncherExitPlay;
}

}  // namespace

// The direct path, used by mod_play when there is no preparation controller. It blocks until the
// commit returns, and returns true if the game may start. Without a provider or a commit callback
// only the BIOS check remains.
bool mod_commit_launch(LauncherModel* m) {
  if (!m) return true;
  const VantraLauncherCModProvider* prov = m->mod_provider;
  if (prov && prov->commit) {
    int r = 0;
    try {
      r = prov->commit(prov->user, launcher_model_effective_rom_path(m));
    } catch (...) {
      r = 0;
    }
    if (!r) {
      mod_note_error(m);
      return false;
    }
  }
  // Checked after the commit, so the BIOS status is worked out with the new mod selection in
  // place.
  if (m->needs_bios && (m->verify_bios || m->verify_bios_ex)) {
    launcher_model_refresh_bios_status(m);
    if (!m->bios_ok) {
      copy_text(m->mods_message, sizeof m->mods_message, m->bios_status);
      return false;
    }
  }
  return true;
}

// Shows the controller's own text first, then the job's, then the fallback, and switches to the
// mods view where the message can be seen. Callers that want the job's text must leave
// prep->error_text empty.
void mod_failure_report(LauncherModel* m, LauncherModPreparation* prep) {
  if (!m) return;
  const char* text = "";
  if (prep) text = prep->error_text[0] ? prep->error_text : prep->job.error_text;
  copy_text(m->mods_message, sizeof m->mods_message, text[0] ? text : kFailed);
  launcher_model_set_view(m, kLauncherViewMods);
}

void mod_play(LauncherModel* m) {
  if (!m) return;
  LauncherModPreparation* prep = s_launch_commit;
  if (!prep) {
    if (mod_commit_launch(m)) m->exit_action = kLauncherExitPlay;
    return;
  }
  // A second PLAY during a job is ignored; the running job keeps the launch choice it was queued
  // with.
  if (prep->job.busy) return;
  // PLAY counts as a fresh attempt, so it lifts the block that a thrown callback put on the
  // automatic check.
  prep->callback_failed = false;
  prep->error_text[0] = '\0';
  const VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->commit) {
    start_game(m);
    return;
  }
  const char* rom = launcher_model_effective_rom_path(m);
  if (!rom) rom = "";
  // In a running game, or with a provider that can't prepare, the commit runs right here on the
  // calling thread and its result decides at once.
  if (m->in_game || !prov->prepare_supported) {
    int r = 0;
    try {
      r = prov->commit(prov->user, rom);
      if (!r) prep->copy_error(provider_error_text(prov));
    } catch (const std::exception& e) {
      prep->copy_error(e.what());
    } catch (...) {
      prep->copy_error("The mod operation raised an exception.");
    }
    if (r)
      start_game(m);
    else
      mod_failure_report(m, prep);
    return;
  }
  // Without both callbacks there is no way to ask whether work is needed, so a commit job is
  // queued on each PLAY.
  if (!prov->needs_prepare || !prov->prepare_stamp) {
    prep->launch_when_ready = true;
    if (!prep->job.queue(prov->commit, prov->error, prov->user, rom, prov->commit_with_progress))
      mod_failure_report(m, prep);
    return;
  }
  uint64_t stamp = 0;
  // Storing the stamp here also keeps the next idle check from repeating the same question for an
  // unchanged selection.
  if (!read_stamp(prov, prep, &stamp) || !prep->observe(prov, rom, stamp)) {
    mod_failure_report(m, prep);
    return;
  }
  switch (prep->request(prov, rom, true)) {
    case 1: start_game(m); break;
    case 3: mod_failure_report(m, prep); break;
    default: break;
  }
}

// The automatic check, meant to be called repeatedly. It asks the provider only when the ROM,
// provider or stamp differs from the last observation, and it queues its job without launching.
void mod_idle_check(LauncherModel* m, LauncherModPreparation* prep, bool window_closing, bool ui_idle) {
  if (!m || !prep || prep->job.busy || m->exit_action != 0) return;
  if (window_closing || !m->rom_selected || m->prep_busy || netplay_view(m->view) || !ui_idle || m->in_game) return;
  const VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->prepare_supported || !prov->commit || !prov->needs_prepare || !prov->prepare_stamp) return;
  const char* rom = launcher_model_effective_rom_path(m);
  if (!rom || !rom[0]) return;
  // Must be worked out before observe() overwrites the remembered provider and path.
  const bool same = prep->observing && prep->provider == prov && prep->rom_path == rom;
  // No automatic retry after a callback threw, until PLAY or another ROM.
  if (prep->callback_failed && same) return;
  uint64_t stamp = 0;
  if (!read_stamp(prov, prep, &stamp)) {
    // Remembered as observed, so the failure is reported once.
    prep->observe(prov, rom, stamp);
    // Set after observe(), which clears the flag; in the other order the failing callback would be
    // called again on the next check.
    prep->callback_failed = true;
    mod_failure_report(m, prep);
    return;
  }
  // An unchanged stamp also means that a failed or canceled job isn't retried by itself until the
  // selection changes or PLAY is pressed.
  if (same && prep->stamp == stamp) return;
  if (!prep->observe(prov, rom, stamp)) {
    mod_failure_report(m, prep);
    return;
  }
  switch (prep->request(prov, rom, false)) {
    case 1: m->mods_message[0] = '\0'; break;
    case 3: mod_failure_report(m, prep); break;
    default: break;
  }
}

// Takes in the result of a finished job, and does nothing while one is still running. Returns true
// only when a job has ended and closing was asked for, in which case neither a message nor a
// launch follows.
bool mod_collect_finished(LauncherModel* m, LauncherModPreparation* prep, bool window_closing) {
  if (!prep || !prep->job.busy || !prep->job.done.load()) return false;
  prep->job.join();
  prep->job.busy = false;
  if (prep->close_requested || window_closing) return true;
  // Cancel is tested before the result, so a commit that succeeded after the button was pressed
  // still doesn't start the game.
  if (prep->job.cancel.load()) {
    prep->copy_error("Preparation canceled.");
    mod_failure_report(m, prep);
  } else if (!prep->job.ok) {
    // Emptied so that mod_failure_report falls through to the job's error text.
    prep->error_text[0] = '\0';
    mod_failure_report(m, prep);
  } else if (m) {
    m->mods_message[0] = '\0';
    if (prep->launch_when_ready) m->exit_action = kLauncherExitPlay;
  }
  return false;
}

void draw_mod_preparation_modal(LauncherModPreparation* prep, const LauncherTheme& th) {
  if (!prep) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window fit its content, and the centre pivot above keeps it in the
  // middle as the message grows.
  ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin(launcher_i18n_text("Preparing game"), nullptr, flags)) {
    float progress = -1.0f;
    char message[1024];
    prep->job.snapshot(&progress, message, sizeof message);
    ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
    script_text("Preparing your game...");
    ImGui::Spacing();
    const float width = ImGui::GetContentRegionAvail().x;
    if (progress >= 0.0f) {
      ImGui::ProgressBar(progress, ImVec2(width, 12), "");
    } else {
      // Indeterminate: a block sliding across the bar.
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(p, ImVec2(p.x + width, p.y + 12), ImGui::GetColorU32(ImGuiCol_FrameBg), 3.0f);
      const float block = width * 0.25f;
      const float phase = float(std::fmod(ImGui::GetTime() * 0.8, 1.0));
      // The block enters from beyond the left edge and leaves past the right one, once every 1.25
      // seconds. With width 400 the block is 100; at phase 0.1 x0 is 50 left of the bar, so only
      // the part from 0 to 50 is drawn.
      const float x0 = p.x - block + (width + block) * phase;
      const float a = std::max(p.x, x0), b = std::min(p.x + width, x0 + block);
      if (b > a) dl->AddRectFilled(ImVec2(a, p.y), ImVec2(b, p.y + 12), ImGui::GetColorU32(ImGuiCol_PlotHistogram), 3.0f);
      // Draw list calls don't move the layout cursor, so this reserves the bar's space for the
      // widgets that follow.
      ImGui::Dummy(ImVec2(width, 12));
    }
    if (message[0]) {
      script_text(message);
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextUnformatted(message);
      ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();
    ImGui::PushTextWrapPos(0.0f);
    script_text(prep->close_requested ? "Closing when preparation finishes." : "Checking and preparing");
    ImGui::TextColored(col(th.text_dim), "%s",
                       launcher_i18n_text(prep->close_requested
                                              ? "Closing when preparation finishes."
                                              : "Checking and preparing your selected content. Please wait."));
    ImGui::PopTextWrapPos();
    // Cancel is offered only for a commit with progress, since a plain commit never calls report()
    // and couldn't notice it.
    if (prep->job.commit_with_progress) {
      ImGui::Spacing();
      if (!prep->job.cancel.load()) {
        // Only raises the flag. The modal stays up until the provider returns and the job is
        // collected.
        if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120, 0))) prep->job.cancel.store(true);
        script_mark("Cancel preparation");
      } else {
        ImGui::TextColored(col(th.warn), "%s", launcher_i18n_text("Canceling preparation..."));
        script_text("Canceling preparation...");
      }
    }
  }
  // ImGui needs End() even when Begin() returned false, so it stays outside the if.
  ImGui::End();
}

}  // namespace vui
