// The mods view: the commit job that runs the provider's commit (or its
// preparation) on a worker thread, the "Preparing game" controller the frame
// loop owns, PLAY's commit, and the pages, option widgets and resource rows
// over the model's mod provider table. UI thread only, except the job's
// worker, which meets the UI thread through the job's lock and flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"

union SDL_Event;

struct LauncherTheme;

using ModCommitFn = int (*)(void* user, const char* rom_path);
using ModCommitWithProgressFn = int (*)(void* user, const char* rom_path, ModCommitProgressFn report,
                                        void* report_context);
using ModErrorFn = const char* (*)(void* user);

// One provider call (commit, or commit with progress) on a worker thread.
// Queued and collected on the UI thread; the worker only reads the call's
// parameters, writes progress and message through report() under the lock,
// and stores ok and the error text before it sets done.
struct LauncherModCommitJob {
  std::thread worker;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  std::mutex lock;
  float progress = -1.0f;  // -1 indeterminate, else 0..1
  char message[1024] = {};
  bool busy = false;           // queued, running, or finished but not collected
  bool start_pending = false;  // queued; the frame loop starts the worker
  bool ok = false;
  ModCommitFn commit = nullptr;
  ModCommitWithProgressFn commit_with_progress = nullptr;
  ModErrorFn error = nullptr;
  void* user = nullptr;
  std::string rom_path;
  char error_text[1024] = {};

  LauncherModCommitJob() = default;
  LauncherModCommitJob(const LauncherModCommitJob&) = delete;
  LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
  ~LauncherModCommitJob();

  // False (and nothing changed) while busy or without a commit function.
  bool queue(ModCommitFn commit, ModErrorFn error, void* user, const char* rom,
             ModCommitWithProgressFn commit_with_progress);
  // Starts the worker of a queued call; a thread that cannot start ends the
  // call at once as failed with the reason.
  void start();
  // The worker's body (the thread runs only this).
  void run();
  // The provider's progress callback: 0 once cancel is set.
  static int report(void* context, float progress, const char* message);
  void copy_error(const char* text);
  // Joins a worker that is held (finished or not).
  void join();
  // Progress and message as the UI shows them, copied under the lock.
  void snapshot(float* progress_out, char* message_out, size_t size);
};

// The "Preparing game" controller: one job, and what the automatic check
// looked at last (provider, ROM, stamp).
struct LauncherModPreparation {
  LauncherModCommitJob job;
  const VantraLauncherCModProvider* provider = nullptr;
  std::string rom_path;
  uint64_t stamp = 0;
  bool observing = false;
  bool launch_when_ready = false;
  bool callback_failed = false;  // needs_prepare threw: no automatic retry for this provider and ROM
  char error_text[1024] = {};
  bool close_requested = false;

  bool observe(const VantraLauncherCModProvider* provider, const char* rom, uint64_t stamp);
  // 1 nothing to prepare, 2 a preparation job is queued, 3 failure.
  int request(const VantraLauncherCModProvider* provider, const char* rom, bool launch);
  void copy_error(const char* text);
};

namespace vui {

// The preparation the frame loop runs for the window's life; null outside it.
extern LauncherModPreparation* s_launch_commit;

// The synchronous commit used when no preparation runs: true when the game
// may start.
bool mod_commit_launch(LauncherModel* model);

void mod_note_error(LauncherModel* model);
// PLAY (or RESUME) once the ROM patch is prepared: commits, queues the
// preparation or reports why the game cannot start.
void mod_play(LauncherModel* model);
// A failed commit or preparation: the reason as the status message, and the
// Mods view.
void mod_failure_report(LauncherModel* model, LauncherModPreparation* prep);
// The automatic preparation check of an idle frame; `ui_idle` tells that no
// widget is active and no popup is open.
void mod_idle_check(LauncherModel* model, LauncherModPreparation* prep, bool window_closing, bool ui_idle);
// Collects a finished job (joins it) and acts on its result; true when the
// window should close now (a close was requested while it ran).
bool mod_collect_finished(LauncherModel* model, LauncherModPreparation* prep, bool window_closing);
// The "Preparing game" modal drawn instead of the pages while a job is busy.
void draw_mod_preparation_modal(LauncherModPreparation* prep, const LauncherTheme& theme);

}  // namespace vui

// ---- pages, widgets and resources ----

#include <vector>

namespace vui {

// The search rule of the packages page: the query as a plain substring of
// name, id, author and description, both lower-cased (ASCII).
bool mod_text_matches(const char* query, const VantraLauncherCModPackage& package);
// The Features page's search over a feature's texts (and its tag word).
bool mod_feature_matches(const char* query, const VantraLauncherCModFeature& feature);
// The strict list order: group, name, package id, feature id.
bool mod_feature_less(const VantraLauncherCModFeature& a, const VantraLauncherCModFeature& b);
// The author text cut into plain runs and links (label, URL) in order; a run
// without a URL is plain text.
struct ModAuthorRun {
  std::string text;
  std::string url;
};
std::vector<ModAuthorRun> mod_author_runs(const char* author, const VantraLauncherCModAuthorLink* links, int count);
void draw_linkified_mod_author(const char* author, const VantraLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme);
// The install pick's completion: installs the archive at path (null: cancelled).
void mod_install_done(LauncherModel* model, const char* path);
// Turns one feature on or off (and asks for its missing required files).
void change_mod_feature(LauncherModel* model, const VantraLauncherCModFeature& feature, bool enable);
// "Disable all": every listed feature off, or none when one refuses.
void mod_disable_all(LauncherModel* model);
void draw_quick_mods(LauncherModel* model, const LauncherTheme& theme);

// Option widgets.
void mod_option_control(const char* label);
// Integer commit: clamp to [min, max] and snap down to the step grid from min.
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step);
// The integer a value text stands for (min when it does not parse), clamped.
int64_t mod_integer_parse(const char* text, int64_t min, int64_t max);
// Decimals a scaled slider shows for a display divisor.
int mod_scale_decimals(int64_t scale);
// A binding value's three slots rebuilt into its stored text.
std::string mod_binding_join(const std::string slots[3]);
void mod_binding_split(const char* value, std::string slots[3]);
bool draw_mod_integer_option(const VantraLauncherCModOption& option, char value[128], bool audio_buffer);
bool draw_mod_text_option(const VantraLauncherCModOption& option, char value[128]);
bool draw_mod_binding_option(const VantraLauncherCModOption& option, char value[128]);
// An input event for a pending binding capture: a key, mouse button or
// (where allowed) wheel becomes its captured text, Escape cancels it; true
// when the event was consumed.
bool mod_capture_event(const SDL_Event& event);

// Resources.
using ModResourceStep = std::function<void(const char* path, bool accepted)>;
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const VantraLauncherCModResource& resource, ModResourceStep step);
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int start);
void draw_mod_resource_rows(LauncherModel* model, const VantraLauncherCModFeature& feature,
                            const LauncherTheme& theme);
bool launcher_directory_url(const char* path, std::string& url, std::string& error);
std::string launcher_directory_path_url(const std::string& path);

}  // namespace vui
