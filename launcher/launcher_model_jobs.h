// The launcher's setup jobs: one process-wide job slot and one detached
// worker thread at a time run the long operations the game lends as hooks
// (source generation, rebuild, toolchain install, the FMV passes, a BIOS
// build, a mod content import). The UI thread starts jobs and polls the slot
// every frame; the model mirrors the job (prep_busy, prep_progress,
// prep_title, prep_status, prep_error).
#pragma once

#include <cstdint>

struct LauncherModel;

enum LauncherPrepKind : int32_t {
  kPrepPrepare = 0,
  kPrepRebuild = 1,
  kPrepToolchain = 2,
  kPrepPgo = 3,
  kPrepFmvTiming = 4,
  kPrepBios = 5,
  kPrepModImport = 6,
};

// The slot. Starters fill it on the UI thread while no worker runs; the
// worker and the progress callback write the rest; the lock guards done, the
// progress fraction, message and flag. The hooks the worker calls are copied
// from the model by the starter, so the worker never reads the model.
struct LauncherPrepJob {
  LauncherModel* model;        // owner; null when the slot is free
  char input_path[512];
  char output_path[512];
  char error[256];
  char progress_message[256];
  char toolchain_zip[512];
  char package_id[96];
  char feature_id[96];
  char resource_id[96];
  char resource_path[1024];
  float progress_fraction;
  int32_t kind;
  int32_t toolchain_mode;
  int32_t result;
  int32_t queued;
  int32_t done;
  int32_t progress_updated;
  // The hooks, as the starter found them.
  void* hook;                  // the kind's hook (kind 0 may fall back to prepare_plain)
  void* prepare_plain;         // kind 0: the plain prepare hook
  void* provider;              // kind 6: the mod provider table
};

void launcher_model_start_prepare_disc(LauncherModel* model, const char* media_path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
void launcher_model_import_mod_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* path);
void launcher_model_start_pending_mod_import(LauncherModel* model);
// Per frame on the UI thread: copies progress, settles a finished job, chains
// the rebuild after a generation and asks for the relaunch after a rebuild.
void launcher_model_poll_prepare_disc(LauncherModel* model);
// The kind of the job `model` runs (the one its progress modal shows), or -1.
int launcher_model_running_job(const LauncherModel* model);
// The player closed the launcher during a setup job and chose to stop it:
// the job is stopped (forced when `force`), and neither a chained build nor
// the game starts when it ends. False when the job cannot be stopped.
bool launcher_model_stop_setup_job(LauncherModel* model, bool force);
// The progress callback the hooks get (the job is the user pointer).
void prep_progress_cb(void* job, const char* message, float fraction);

// Tests: the slot as it stands (read it only while no worker runs), and
// waiting until the running worker has finished.
const LauncherPrepJob* launcher_prep_job_for_test();
bool launcher_prep_job_wait_done_for_test(int timeout_ms);
