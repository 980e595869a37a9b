// The setup job slot and its worker thread.
#include "launcher/launcher_model_jobs.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_internal.h"

namespace {

// Runs the launcher's long setup work, such as disc preparation, rebuilds, toolchain installs and
// mod imports, one job at a time on a detached worker thread. A starter checks the model, claims
// the single shared slot, fills in its inputs and spawns the worker, which calls the game's hook
// and leaves result, output path and error in the slot. The model mirrors the job through
// prep_busy and the prep_ texts. launcher_model_poll_prepare_disc must be called repeatedly while
// a job runs: it copies progress to the model, frees the slot once done is set and applies the
// outcome. Mod imports take two calls, one to queue and one to spawn.
LauncherPrepJob g_prep_job;
// Guards the slot's owner, progress and done flag. Inputs are written without it after a claim and
// before the thread exists; result, output and error are written without it by the worker and may
// be read once done is seen under the lock.
pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;
// Signalled with done; only tests wait on it.
pthread_cond_t g_prep_done = PTHREAD_COND_INITIALIZER;

// Scoped hold of g_prep_lock. The mutex is not recursive, so code holding a Lock must not call
// claim_slot, release_slot or prep_progress_cb, which take it themselves.
struct Lock {
  Lock() { pthread_mutex_lock(&g_prep_lock); }
  ~Lock() { pthread_mutex_unlock(&g_prep_lock); }
};

bool present(const char* s) { return s && s[0]; }

const char* text_or(const char* text, const char* fallback) { return present(text) ? text : fallback; }

// Worker body: picks the hook signature by job kind, runs it without the lock and publishes the
// outcome through done. A missing hook leaves result at 0 with a text in error, so the poll
// handles it like any failed job.
void* prep_thread_main(void* arg) {
  LauncherPrepJob* job = static_cast<LauncherPrepJob*>(arg);
  job->output_path[0] = '\0';
  job->error[0] = '\0';
  job->result = 0;
  // A kind outside the enum's range runs as a prepare job; the poll applies the same fallback, so
  // both sides agree on how to treat the result.
  const int kind = job->kind >= kPrepPrepare && job->kind <= kPrepModImport ? job->kind : kPrepPrepare;
  auto job_fn = reinterpret_cast<VantraLauncherCJobFn>(job->hook);
  switch (kind) {
    case kPrepPrepare:
      if (job_fn) {
        // The hook's return is reduced to 0 or 1 because the poll accepts exactly 1 as success; a
        // hook returning 5 still counts as success.
        job->result = job_fn(job->input_path, job->output_path, 512, job->error, 256, prep_progress_cb, job) != 0;
      } else if (auto plain = reinterpret_cast<VantraLauncherCPrepareFn>(job->prepare_plain)) {
        job->result = plain(job->input_path, job->output_path, 512, job->error, 256) != 0;
      } else {
        safe_copy(job->error, sizeof job->error, "No prepare callback.");
      }
      break;
    case kPrepRebuild:
    case kPrepPgo:
    case kPrepFmvTiming: {
      // Indexed by the job kind's number, so the texts must stay in step with the enum values; the
      // null entries belong to kinds handled by other cases.
      static const char* const kMissing[] = {nullptr, "No rebuild callback.", nullptr, "No PGO optimize callback.",
                                             "No FMV timing optimize callback."};
      if (job_fn)
        job->result = job_fn(job->input_path, job->output_path, 512, job->error, 256, prep_progress_cb, job) != 0;
      else
        safe_copy(job->error, sizeof job->error, kMissing[kind]);
      break;
    }
    case kPrepToolchain:
      if (auto fn = reinterpret_cast<VantraLauncherCEnsureToolchainFn>(job->hook)) {
        job->result = fn(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr, job->error, 256,
                         prep_progress_cb, job) != 0;
        // This hook reports no output path, so a fixed text fills the field; the poll judges this
        // kind by result alone.
        if (job->result) safe_copy(job->output_path, sizeof job->output_path, "ok");
      } else {
        safe_copy(job->error, sizeof job->error, "No toolchain ensure callback.");
      }
      break;
    case kPrepBios:
      if (auto fn = reinterpret_cast<VantraLauncherCBiosPrepareFn>(job->hook)) {
        job->result = fn(job->input_path, job->error, 256, prep_progress_cb, job) != 0;
        if (job->result) safe_copy(job->output_path, sizeof job->output_path, "ok");
      } else {
        safe_copy(job->error, sizeof job->error, "No BIOS prepare callback.");
      }
      break;
    case kPrepModImport: {
      // No null checks here: launcher_model_import_mod_resource queues the job after checking both
      // the provider and its import_resource.
      auto* p = static_cast<VantraLauncherCModProvider*>(job->provider);
      job->result = p->import_resource(p->user, job->package_id, job->feature_id, job->resource_id,
                                       job->resource_path, job->input_path, prep_progress_cb, job, job->error,
                                       256) != 0;
      break;
    }
  }
  // done is set last and under the lock, so a poll that sees it also sees the finished result,
  // output and error. After the unlock the slot may be reused at once, so the worker must not
  // touch job again.
  Lock lock;
  job->done = 1;
  pthread_cond_broadcast(&g_prep_done);
  return nullptr;
}

// Takes the slot for this model: refused while another model's worker runs
// (a launcher opened again while an earlier one's job goes on).
bool claim_slot(LauncherModel* m) {
  Lock lock;
  // A finished job does not hold the slot even if its result was not polled yet; the clearing
  // below then discards that result.
  if (g_prep_job.model && !g_prep_job.done) return false;
  // Clears leftovers such as prepare_plain, provider or queued from the previous job. Job fields
  // must therefore be filled in after the claim, not before.
  std::memset(&g_prep_job, 0, sizeof g_prep_job);
  g_prep_job.model = m;
  g_prep_job.progress_fraction = -1.0f;
  return true;
}

// Returns true when the caller must give up. False means the slot is now claimed for m, and the
// caller has to start or queue a job or release it, otherwise later claims are refused.
bool refuse_if_busy(LauncherModel* m) {
  if (m->prep_busy) return true;
  if (claim_slot(m)) return false;
  safe_copy(m->prep_error, sizeof m->prep_error, "Wait for the current job to finish.");
  return true;
}

// Releases a claimed slot that no job was started in.
void release_slot(LauncherModel* m) {
  Lock lock;
  if (g_prep_job.model == m) g_prep_job.model = nullptr;
}

// Puts the model into its busy state. A null title keeps the current one, while an empty title
// clears it; progress -1 means no fraction has been reported yet.
void mirror_start(LauncherModel* m, const char* title, const char* status) {
  m->prep_busy = true;
  m->prep_pulse = 0.0f;
  m->prep_progress = -1.0f;
  m->prep_error[0] = '\0';
  if (title) safe_copy(m->prep_title, sizeof m->prep_title, title);
  safe_copy(m->prep_status, sizeof m->prep_status, status);
}

// The thread is detached and nobody joins it; its end is known through the slot's done flag alone.
bool spawn_worker() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, prep_thread_main, &g_prep_job) != 0) return false;
  pthread_detach(thread);
  return true;
}

// Needs a slot already claimed for m, with extra inputs such as prepare_plain or toolchain_mode
// already set, because the worker may read them as soon as it is spawned. If no thread can be
// created, the busy state is undone and the slot released so that another try is possible.
void start(LauncherModel* m, int kind, void* hook, const char* input, const char* title, const char* status) {
  g_prep_job.kind = kind;
  g_prep_job.hook = hook;
  safe_copy(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
  mirror_start(m, title, status);
  if (!spawn_worker()) {
    m->prep_busy = false;
    m->prep_status[0] = '\0';
    safe_copy(m->prep_error, sizeof m->prep_error, "Failed to start prepare thread.");
    release_slot(m);
  }
}

// Brings the wizard back at page 1 when a regeneration was pending or the setup finishes by
// itself; otherwise its open state stays as it is. The pending flag is used up either way.
void reopen_setup(LauncherModel* m) {
  if (m->setup_regen_pending || m->setup_auto_finish) {
    m->setup_open = true;
    m->setup_page = 1;
  }
  m->setup_regen_pending = false;
}

}  // namespace

// Called by the hooks on the worker's side, so it writes to the slot and leaves the model to the
// poll. A null or empty message keeps the previous text, which lets a hook report a new fraction
// alone.
void prep_progress_cb(void* user, const char* message, float fraction) {
  if (!user) return;
  LauncherPrepJob* job = static_cast<LauncherPrepJob*>(user);
  Lock lock;
  job->progress_fraction = fraction;
  if (present(message)) safe_copy(job->progress_message, sizeof job->progress_message, message);
  job->progress_updated = 1;
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* media_path) {
  if (!m || m->prep_busy || !(m->prepare || m->prepare_with_progress) || !present(media_path)) return;
  if (refuse_if_busy(m)) return;
  // The copy stays valid even if media_path points into the model's own rom_path, which
  // launcher_model_set_rom may change.
  char path[512];
  safe_copy(path, sizeof path, media_path);
  if (!m->rom_selected || std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
  // Saved before the job starts, so the selection is written whatever the job's outcome.
  lm_persist_setup_sidecars(m);
  // Fallback for the worker when prepare_with_progress is null; with both set, the hook that
  // reports progress is used.
  g_prep_job.prepare_plain = reinterpret_cast<void*>(m->prepare);
  start(m, kPrepPrepare, reinterpret_cast<void*>(m->prepare_with_progress), path, "",
        text_or(m->prepare_busy_text, "Preparing disc image\xE2\x80\xA6"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->prep_busy || !m->rebuild) return;
  if (!m->rom_selected) {
    safe_copy(m->prep_error, sizeof m->prep_error, "Select a ROM before rebuilding.");
    return;
  }
  if (refuse_if_busy(m)) return;
  start(m, kPrepRebuild, reinterpret_cast<void*>(m->rebuild), m->rom_path, "",
        text_or(m->rebuild_busy_text, "Building game\xE2\x80\xA6"));
}

// Installs or updates the build tools, or settles without a job when nothing is needed. Every
// early return comes before refuse_if_busy, so none of them leaves a claimed slot behind.
void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->prep_busy) return;
  if (!m->setup_toolchain_step) {
    m->toolchain_ready = true;
    m->setup_page = 1;
    return;
  }
  const bool update = m->toolchain_update_available && !m->toolchain_update_skipped;
  auto settle = [&]() {
    m->toolchain_ready = true;
    m->setup_page = 1;
    m->prep_error[0] = '\0';
    safe_copy(m->prep_status, sizeof m->prep_status, "Using existing portable toolchain.");
  };
  if (!update && m->toolchain_ready) {
    settle();
    return;
  }
  // Asks the game whether a toolchain is already in place. If so and an update is pending, it is
  // marked ready but the code goes on to install the update.
  if (!m->toolchain_ready && m->toolchain_is_ready && m->toolchain_is_ready()) {
    m->toolchain_ready = true;
    if (!update) {
      settle();
      return;
    }
  }
  if (!m->ensure_toolchain) {
    safe_copy(m->prep_error, sizeof m->prep_error, "Toolchain install is not available in this build.");
    return;
  }
  int mode;
  const char* zip = "";
  // Mode 2 downloads an update, 1 downloads a first install and 0 installs the picked zip.
  // Download wins over a zip: with both set and no update pending, the mode is 1 and the zip path
  // stays empty.
  if (m->toolchain_download) {
    mode = update ? 2 : 1;
  } else if (m->toolchain_zip_path[0]) {
    mode = 0;
    zip = m->toolchain_zip_path;
  } else {
    safe_copy(m->prep_error, sizeof m->prep_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  if (refuse_if_busy(m)) return;
  g_prep_job.toolchain_mode = mode;
  safe_copy(g_prep_job.toolchain_zip, sizeof g_prep_job.toolchain_zip, zip);
  const char* status = !m->toolchain_download ? "Installing toolchain from zip\xE2\x80\xA6"
                       : update               ? "Downloading toolchain update\xE2\x80\xA6"
                                              : "Downloading portable cmake/clang\xE2\x80\xA6";
  start(m, kPrepToolchain, reinterpret_cast<void*>(m->ensure_toolchain), "",
        update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6", status);
}

namespace {

// The two FMV optimisation jobs: a confirmation, then the job on the ROM.
struct Optimisation {
  VantraLauncherCJobFn LauncherModel::*hook;
  bool LauncherModel::*confirm;
  int kind;
  const char* no_rom;
  const char* title;
  // The model's own text for the status line while the job runs; default_status replaces it when
  // null or empty.
  const char* const LauncherModel::*status;
  const char* default_status;
};
const Optimisation kPgo = {&LauncherModel::pgo_optimize, &LauncherModel::pgo_confirm_open, kPrepPgo,
                           "Select a disc image before optimizing FMV.", "Optimize FMV Playback",
                           &LauncherModel::pgo_title,
                           "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"};
const Optimisation kFmvTiming = {&LauncherModel::fmv_timing_optimize, &LauncherModel::fmv_timing_confirm_open,
                                 kPrepFmvTiming, "Select a disc image before applying FMV timing.",
                                 "Apply FMV Timing Opt", &LauncherModel::fmv_title,
                                 "Regenerating sources and rebuilding\xE2\x80\xA6"};

// Opens the confirmation and claims nothing; the slot is taken when the user accepts.
void request_optimisation(LauncherModel* m, const Optimisation& o) {
  if (m && !m->prep_busy && m->*o.hook) m->*o.confirm = true;
}

void accept_optimisation(LauncherModel* m, const Optimisation& o) {
  if (!m || m->prep_busy || !(m->*o.hook)) return;
  // Closed before the ROM check, so a missing ROM shows its error without the confirmation still
  // open.
  m->*o.confirm = false;
  if (!m->rom_selected) {
    safe_copy(m->prep_error, sizeof m->prep_error, o.no_rom);
    return;
  }
  if (refuse_if_busy(m)) return;
  start(m, o.kind, reinterpret_cast<void*>(m->*o.hook), m->rom_path, o.title, text_or(m->*o.status, o.default_status));
}

}  // namespace

void launcher_model_request_pgo_optimize(LauncherModel* m) { request_optimisation(m, kPgo); }
void launcher_model_pgo_confirm_accept(LauncherModel* m) { accept_optimisation(m, kPgo); }
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = false;
}
void launcher_model_request_fmv_timing_optimize(LauncherModel* m) { request_optimisation(m, kFmvTiming); }
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) { accept_optimisation(m, kFmvTiming); }
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = false;
}

// Runs the game's hook on the BIOS path in the settings. The poll later drops the BIOS backup on
// success or restores it on failure.
void launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (!m || m->prep_busy || !m->bios_prepare || !m->settings.BiosPath[0]) return;
  if (refuse_if_busy(m)) return;
  start(m, kPrepBios, reinterpret_cast<void*>(m->bios_prepare), m->settings.BiosPath,
        text_or(m->bios_prepare_title, "Prepare this BIOS"),
        text_or(m->bios_prepare_busy_text, "Compiling your BIOS for this build\xE2\x80\xA6"));
}

// Checks and queues an import without starting a thread; launcher_model_start_pending_mod_import
// must follow. Until then the model is busy, other jobs are refused and the poll finds nothing
// done.
void launcher_model_import_mod_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* path) {
  if (!m || m->prep_busy || !m->mod_provider || !m->mod_provider->import_resource) return;
  // The effective ROM path is preferred; the picked file is used when there is none.
  const char* eff = launcher_model_effective_rom_path(m);
  const char* rom = present(eff) ? eff : m->rom_path;
  if (!present(rom)) {
    safe_copy(m->mods_message, sizeof m->mods_message, "Select your game image before importing content.");
    return;
  }
  // Overlong texts are refused rather than cut into a different id or path: an id of 95 characters
  // passes, one of 96 does not.
  auto fits = [](const char* s, size_t max) { return s && std::strlen(s) <= max; };
  if (!present(package_id) || !present(feature_id) || !present(resource_id) || !present(path) ||
      !fits(package_id, 95) || !fits(feature_id, 95) || !fits(resource_id, 95) || !fits(path, 1023) ||
      !fits(rom, 511)) {
    safe_copy(m->mods_message, sizeof m->mods_message, "The selected resource path is too long or invalid.");
    return;
  }
  if (refuse_if_busy(m)) return;
  // The fields are set by hand because start would spawn the worker at once.
  g_prep_job.kind = kPrepModImport;
  g_prep_job.provider = m->mod_provider;
  safe_copy(g_prep_job.package_id, sizeof g_prep_job.package_id, package_id);
  safe_copy(g_prep_job.feature_id, sizeof g_prep_job.feature_id, feature_id);
  safe_copy(g_prep_job.resource_id, sizeof g_prep_job.resource_id, resource_id);
  safe_copy(g_prep_job.resource_path, sizeof g_prep_job.resource_path, path);
  safe_copy(g_prep_job.input_path, sizeof g_prep_job.input_path, rom);
  mirror_start(m, "Importing game content", "Checking your files and preparing content...");
  g_prep_job.queued = 1;
}

void launcher_model_start_pending_mod_import(LauncherModel* m) {
  if (!m || !m->prep_busy || g_prep_job.model != m || !g_prep_job.queued) return;
  // Cleared before spawning, so a second call returns early instead of starting another worker on
  // the same slot.
  g_prep_job.queued = 0;
  if (!spawn_worker()) {
    m->prep_busy = false;
    m->prep_status[0] = '\0';
    safe_copy(m->prep_error, sizeof m->prep_error, "Failed to start prepare thread.");
    safe_copy(m->mods_message, sizeof m->mods_message, "Failed to start prepare thread.");
    release_slot(m);
  }
}

// Moves a job's progress and outcome from the slot to the model; does nothing while the model is
// not busy. The pulse grows by 0.02 per call and wraps after about 50 calls, so its speed follows
// the calling rate.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->prep_busy) return;
  m->prep_pulse += 0.02f;
  if (m->prep_pulse > 1.0f) m->prep_pulse = 0.0f;
  int result, kind;
  char output[512], error[256];
  {
    Lock lock;
    if (g_prep_job.model != m) return;
    // Handled before the done check, so a last message sent just before the end still arrives. A
    // negative fraction leaves the shown progress unchanged.
    if (g_prep_job.progress_updated) {
      if (g_prep_job.progress_fraction >= 0.0f) m->prep_progress = g_prep_job.progress_fraction;
      if (g_prep_job.progress_message[0])
        safe_copy(m->prep_status, sizeof m->prep_status, g_prep_job.progress_message);
      g_prep_job.progress_updated = 0;
    }
    if (!g_prep_job.done) return;
    result = g_prep_job.result;
    kind = g_prep_job.kind;
    safe_copy(output, sizeof output, g_prep_job.output_path);
    safe_copy(error, sizeof error, g_prep_job.error);
    // Frees the slot once everything needed is copied. The outcome is handled after the lock is
    // dropped, because a chained rebuild claims the slot again in this same call and would
    // deadlock on a held mutex.
    g_prep_job.model = nullptr;
  }
  m->prep_busy = false;
  m->prep_progress = -1.0f;
  if (kind < kPrepPrepare || kind > kPrepModImport) kind = kPrepPrepare;
  const bool ok = result == 1;
  if (!ok && error[0]) std::fprintf(stderr, "[launcher] setup job failed: %s\n", error);
  switch (kind) {
    case kPrepPrepare:
      // Success also needs an output path, since that file becomes the selected ROM; a hook that
      // succeeds without one is treated as failed.
      if (ok && output[0]) {
        launcher_model_set_rom(m, output);
        m->prep_error[0] = '\0';
        safe_copy(m->prep_status, sizeof m->prep_status,
                  text_or(m->prepare_done_text, "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
        // With chaining on, the rebuild follows directly unless a stop was requested. The BIOS
        // backup and setup_regen_pending are left alone here, so the rebuild's own outcome decides
        // whether they are kept or rolled back.
        if (m->setup_chain_rebuild && m->rebuild && !m->setup_stop_requested) {
          // The title stays as the generation had it.
          if (claim_slot(m))
            start(m, kPrepRebuild, reinterpret_cast<void*>(m->rebuild), m->rom_path, nullptr,
                  text_or(m->rebuild_busy_text, "Building game\xE2\x80\xA6"));
          break;
        }
        lm_bios_drop_backup(m);
        m->setup_regen_pending = false;
        m->prepared_ready = true;
        safe_copy(m->prep_status, sizeof m->prep_status, text_or(m->prepare_done_text, "Disc ready."));
      } else {
        lm_bios_restore_backup(m);
        m->prep_status[0] = '\0';
        safe_copy(m->prep_error, sizeof m->prep_error, error[0] ? error : "Disc prepare failed.");
        reopen_setup(m);
      }
      break;
    case kPrepRebuild:
    case kPrepPgo:
    case kPrepFmvTiming: {
      const char* done = kind == kPrepRebuild ? text_or(m->rebuild_done_text, "Build complete.")
                         : kind == kPrepPgo   ? text_or(m->pgo_text, "FMV optimize complete.")
                                              : text_or(m->fmv_text, "FMV timing applied.");
      const char* restarting = kind == kPrepRebuild ? "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                               : kind == kPrepPgo   ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                                                    : "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6";
      const char* failed = kind == kPrepRebuild ? "Rebuild failed."
                           : kind == kPrepPgo   ? "FMV optimize failed."
                                                : "FMV timing apply failed.";
      if (ok && output[0]) {
        safe_copy(m->prepared_path, sizeof m->prepared_path, output);
        lm_bios_drop_backup(m);
        m->setup_regen_pending = false;
        // Needed even after lm_bios_drop_backup, which does nothing, and so writes no sidecars,
        // when no backup is held.
        lm_persist_setup_sidecars(m);
        m->prepared_ready = true;
        safe_copy(m->prep_status, sizeof m->prep_status, done);
        m->prep_error[0] = '\0';
        // A requested stop suppresses the relaunch but keeps the finished build: prepared_ready
        // and the done text are already set.
        if (m->setup_relaunch_after_build && !m->setup_stop_requested) {
          safe_copy(m->prep_status, sizeof m->prep_status, restarting);
          m->exit_action = kLauncherExitRelaunch;
        }
      } else {
        lm_bios_restore_backup(m);
        m->prep_status[0] = '\0';
        safe_copy(m->prep_error, sizeof m->prep_error, error[0] ? error : failed);
        reopen_setup(m);
      }
      break;
    }
    case kPrepToolchain:
      m->prep_title[0] = '\0';
      if (ok) {
        m->toolchain_ready = true;
        // With both update flags cleared and the toolchain ready,
        // launcher_model_can_advance_toolchain no longer asks for a download or a zip.
        m->toolchain_update_available = false;
        m->toolchain_update_skipped = false;
        m->setup_page = 1;
        m->prep_error[0] = '\0';
        safe_copy(m->prep_status, sizeof m->prep_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
      } else {
        // toolchain_ready is left as it was, so after a failed update the existing toolchain still
        // counts and launcher_model_skip_toolchain_update can move on with it.
        m->prep_status[0] = '\0';
        safe_copy(m->prep_error, sizeof m->prep_error, error[0] ? error : "Toolchain install failed.");
      }
      break;
    case kPrepBios:
      m->prep_title[0] = '\0';
      if (ok) {
        lm_bios_drop_backup(m);
        launcher_model_refresh_bios_status(m);
        m->prep_error[0] = '\0';
        safe_copy(m->prep_status, sizeof m->prep_status, text_or(m->bios_prepare_done_text, "BIOS ready."));
      } else {
        lm_bios_restore_backup(m);
        m->prep_status[0] = '\0';
        safe_copy(m->prep_error, sizeof m->prep_error, error[0] ? error : "BIOS prepare failed.");
      }
      // Runs on success as well as failure, unlike in the prepare and build cases, so a pending or
      // self-finishing setup returns to its page after the BIOS step.
      reopen_setup(m);
      break;
    case kPrepModImport:
      m->prep_title[0] = '\0';
      m->prep_status[0] = '\0';
      // The outcome goes to the mods message, not to prep_error, and the wizard is not reopened.
      safe_copy(m->mods_message, sizeof m->mods_message,
                ok ? "Content imported. Changes apply on PLAY."
                   : (error[0] ? error : "Content import failed; previous selection retained."));
      break;
  }
}

// The kind of this model's job, or -1 when it has none. A queued import counts as running although
// its worker has not started.
int launcher_model_running_job(const LauncherModel* m) {
  if (!m || !m->prep_busy) return -1;
  Lock lock;
  return g_prep_job.model == m ? g_prep_job.kind : -1;
}

// Asks the game's hook to stop the job; true means the hook accepted. The slot stays taken until
// the worker returns, so polling must go on.
bool launcher_model_stop_setup_job(LauncherModel* m, bool force) {
  if (!m) return false;
  // Set even when no job runs: the poll reads it to hold back a chained rebuild or a relaunch.
  m->setup_stop_requested = true;
  m->setup_close_asked = false;
  if (!m->prep_busy || !m->cancel_setup_job) return false;
  safe_copy(m->prep_status, sizeof m->prep_status, "Stopping\xE2\x80\xA6");
  return m->cancel_setup_job(force ? 1 : 0) != 0;
}

const LauncherPrepJob* launcher_prep_job_for_test() { return &g_prep_job; }

bool launcher_prep_job_wait_done_for_test(int timeout_ms) {
  struct timespec deadline;
  // pthread_cond_timedwait takes an absolute time, by default on the realtime clock.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += long(timeout_ms % 1000) * 1000000;
  // Nanoseconds must stay below one billion or the wait fails. For 1500 ms at 0.7 s past the
  // second, the sum is 1,200,000,000, which becomes one more second and 200,000,000.
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  Lock lock;
  // Loops because a wait can wake without a signal. A queued import ends the wait at once, since
  // no worker exists yet to signal done, and the function then returns false.
  while (g_prep_job.model && !g_prep_job.done && !g_prep_job.queued)
    if (pthread_cond_timedwait(&g_prep_done, &g_prep_lock, &deadline) != 0) break;
  return !g_prep_job.model || g_prep_job.done;
}
