// Export jobs and their progress modals. One detached worker per running
// job runs the child, reads its output through a pipe and publishes the
// counts through atomics the UI thread reads every frame.
#include "launcher/ui/launcher_imgui_export.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_jukebox.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"

// Runs a program once per export kind, with a ROM path and an option, and shows how far it has
// got. Each kind has one row in kKinds and one slot in s_jobs. export_start resets the slot, sets
// `running` and starts worker; worker stores the result, sets `finished`, then clears `running`.
// draw_modal turns the slot's counts into a percentage on the UI thread and clears `finished` when
// the modal closes, which ends the cycle. Counts arrive by two routes, the child's output and
// progress.txt in the export folder, and while the child runs either route can only raise them.
extern char** environ;

namespace vui {

// `running` is 1 from export_start until the worker's last step. `finished` is 1 from just before
// that step until the modal closes or the same kind is started again.
std::atomic<uint8_t> s_map_export_running{0}, s_map_export_finished{0};
std::atomic<uint8_t> s_music_export_running{0}, s_music_export_finished{0};
std::atomic<uint8_t> s_sfx_export_running{0}, s_sfx_export_finished{0};
std::atomic<uint8_t> s_spc_export_running{0}, s_spc_export_finished{0};
bool s_music_export_confirm_open = false, s_sfx_export_confirm_open = false;

namespace {

// The rows must keep the order of run[] and fin[] in JobWiring, since one index serves all three.
// The progress text is a sscanf format, and the title is also the ImGui popup's ID, so no two
// kinds may share one.
const ExportKindInfo kKinds[kExportKinds] = {
    {"maps", "Extract/MAPS", "--export-maps", "[MAP_PROGRESS] %d / %d (Map %d)", 127, "Dumping Maps..."},
    {"music", "Extract/MUSIC", "--export-music", "[MUSIC_PROGRESS] %d / %d (Song %d)", 70, "Dumping Music..."},
    {"sfx", "Extract/SFX", "--export-sfx", "[SFX_PROGRESS] %d / %d (SFX %d)", 70, "Dumping Sound Effects..."},
    {"spc", "Extract/SPC", "--export-spc", "[SPC_PROGRESS] %d / %d (Song %d)", 70, "Dumping Soundtrack (.SPC)..."},
};

struct Job {
  std::atomic<int> cur{0}, total{0}, target{0};
  std::atomic<uint8_t>* running;
  std::atomic<uint8_t>* finished;
  // Written by the worker before `finished`, read after it.
  std::mutex result_lock;
  // 0 is success and a positive value is the child's own exit status. -1 means there was no pipe,
  // the child did not start, or it did not exit normally.
  int exit_status = 0;
  std::string last_line;
  // UI thread only.
  bool modal_open = false;
  // Frames drawn since a successful finish; the modal closes on the 46th.
  int finish_delay = 0;
  float smooth = 0;
  std::string shown;  // the last line the modal showed (for the UI script's log)
};

Job s_jobs[kExportKinds];
// posix_spawn does not search PATH, so a relative path is taken from the working directory.
std::string s_program = "./Brightwick";
std::mutex s_program_lock;

// Joins each job to its public flags before main runs. s_wiring must stay below s_jobs: objects in
// one file are constructed in the order they are defined.
struct JobWiring {
  JobWiring() {
    std::atomic<uint8_t>* run[] = {&s_map_export_running, &s_music_export_running, &s_sfx_export_running,
                                   &s_spc_export_running};
    std::atomic<uint8_t>* fin[] = {&s_map_export_finished, &s_music_export_finished, &s_sfx_export_finished,
                                   &s_spc_export_finished};
    for (int k = 0; k < kExportKinds; ++k) {
      s_jobs[k].running = run[k];
      s_jobs[k].finished = fin[k];
      s_jobs[k].total = kKinds[k].default_total;
    }
  }
} s_wiring;

bool valid_kind(int kind) { return kind >= 0 && kind < kExportKinds; }

// `n` is how many numbers were read. Below 2 nothing changes; with 2 the target becomes 0. A total
// of 0 or less keeps the one already held. With `only_raise`, a count of 5 arriving after 7 leaves
// 7.
void apply_progress(Job& job, int n, int cur, int total, int target, bool only_raise) {
  if (n < 2) return;
  if (!only_raise) {
    job.cur.exchange(cur);
  } else {
    // Both threads raise the count: a compare-exchange, so neither puts back
    // a smaller count the other has just passed.
    int seen = job.cur.load();
    while (cur > seen && !job.cur.compare_exchange_weak(seen, cur)) {
    }
  }
  if (total > 0) job.total.exchange(total);
  job.target.exchange(n >= 3 ? target : 0);
}

std::string progress_file(int kind) { return std::string(kKinds[kind].folder) + "/progress.txt"; }

// Returns how many numbers were read, 0 for a missing or empty file. fscanf leaves unread values
// untouched, so `target` is cleared first for a file that holds only two.
int read_progress_file(int kind, int* cur, int* total, int* target) {
  FILE* f = std::fopen(progress_file(kind).c_str(), "r");
  if (!f) return 0;
  *target = 0;
  int n = std::fscanf(f, "%d %d %d", cur, total, target);
  std::fclose(f);
  return n < 0 ? 0 : n;
}

// The strings are taken by value because the thread is detached and outlives the call that started
// it.
void worker(int kind, std::string rom, std::string program) {
  Job& job = s_jobs[kind];
  mkdir("Extract", 0777);
  mkdir(kKinds[kind].folder, 0777);
  int status = -1;
  std::string last;
  int fds[2];
  // Close-on-exec: another job's child must not inherit this pipe and keep
  // it open after this child ends.
  if (pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both output streams go into the one pipe, so error text can become the last line too. The
    // copies made by dup2 do not carry close-on-exec, so they survive into the child.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // A path that starts with '-' would read as an option.
    if (!rom.empty() && rom[0] == '-') rom = "./" + rom;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(rom.c_str()),
                          const_cast<char*>(kKinds[kind].option), nullptr};
    pid_t pid = -1;
    // The error number is the return value, not errno, which is why the message below is built
    // from `spawned`.
    const int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must go before reading starts: while it is open, read never reports
    // end of file and the loop would not end.
    close(fds[1]);
    if (spawned == 0) {
      std::string line;
      char buf[512];
      auto take = [&](const std::string& text) {
        int cur = 0, total = 0, target = 0;
        const int n = export_parse_progress(kind, text.c_str(), &cur, &total, &target);
        // Only raises the count: the modal may already have read a later
        // count from the progress file than a line still in the pipe.
        if (n >= 2)
          apply_progress(job, n, cur, total, target, true);
        else if (!text.empty())
          last = text;
      };
      for (;;) {
        ssize_t got = read(fds[0], buf, sizeof buf - 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // A read can end in the middle of a line, so `line` carries over to the next one. Past
        // 4096 bytes the rest of a line is dropped up to its newline.
        for (ssize_t i = 0; i < got; ++i) {
          if (buf[i] == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            take(line);
            line.clear();
          } else if (line.size() < 4096) {
            line += buf[i];
          }
        }
      }
      // The last line may come without a newline.
      if (!line.empty()) take(line);
      int ws = 0;
      // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
      while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
      }
      status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    } else {
      last = std::string(program) + " did not start: " + std::strerror(spawned);
    }
    close(fds[0]);
  } else {
    last = std::string("no pipe for the export: ") + std::strerror(errno);
  }
  int cur = 0, total = 0, target = 0;
  const int n = read_progress_file(kind, &cur, &total, &target);
  // The child has ended, so the file's counts replace the held ones even when they are lower.
  apply_progress(job, n, cur, total, target, false);
  {
    std::lock_guard<std::mutex> lock(job.result_lock);
    job.exit_status = status;
    job.last_line = last;
  }
  job.cur.exchange(job.total.load());
  // `finished` is set before `running` is cleared, and readers such as export_flags_busy load
  // `running` first, so they see no gap in which the job looks idle.
  job.finished->exchange(1);
  job.running->exchange(0);
}

void start_kind(LauncherModel* m, int kind) {
  if (m && m->exports_unavailable) return;  // its buttons are off: it would only fail
  const char* rom = m ? launcher_model_effective_rom_path(m) : nullptr;
  if (export_start(kind, rom && rom[0] ? rom : "quillmoor.smc")) {
    s_jobs[kind].modal_open = true;
    s_jobs[kind].finish_delay = 0;
  }
}

void draw_modal(LauncherModel* m, const LauncherTheme& th, int kind) {
  Job& job = s_jobs[kind];
  const ExportKindInfo& info = kKinds[kind];
  char state_name[32];
  std::snprintf(state_name, sizeof state_name, "export-%s", info.name);
  const bool running = job.running->load(), finished = job.finished->load();
  if (!job.modal_open && !running && !finished) {
    // "idle" is written only while no state is set, so a "closed" left by an earlier run stays
    // readable.
    if (!script_state_get(state_name)[0]) script_state_set(state_name, "idle");
    return;
  }
  if (!ImGui::IsPopupOpen(info.title)) ImGui::OpenPopup(info.title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  // EndPopup may be called only when this returned true, hence the early return.
  if (!ImGui::BeginPopupModal(info.title, nullptr, flags)) return;
  int total = job.total.load();
  if (total < 1) total = info.default_total;
  char line[64];
  bool done_line = export_smooth_step(job.cur.load(), total, finished, &job.smooth, line, sizeof line);
  std::string failure;
  if (finished) {
    std::lock_guard<std::mutex> lock(job.result_lock);
    if (job.exit_status != 0) {
      // A failed child completed nothing: the headline is the failure.
      if (job.exit_status < 0)
        std::snprintf(line, sizeof line, "%s", launcher_i18n_text("Export failed."));
      else
        std::snprintf(line, sizeof line, launcher_i18n_text("Export failed (exit status %d)."), job.exit_status);
      done_line = false;
      failure = job.last_line.empty() ? std::string(launcher_i18n_text("The export wrote no reason.")) : job.last_line;
    }
  }
  ImGui::Spacing();
  const float tw = ImGui::CalcTextSize(line).x, ww = ImGui::GetContentRegionAvail().x;
  if (tw < ww) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ww - tw) * 0.5f);
  ImGui::TextColored(col(!failure.empty() ? th.warn : done_line ? th.eyebrow : th.accent), "%s", line);
  ImGui::Spacing();
  // A failure stays until the player has read it and pressed OK; a success
  // closes by itself a moment after it completes.
  bool close = finished && failure.empty() && ++job.finish_delay > 45;
  if (!failure.empty()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(th.warn), "%s", failure.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // For a failure the frame count above never runs, so the button alone decides.
    close = ImGui::Button(launcher_i18n_text("OK"), ImVec2(120, 0));
    script_item("export-ok");
  }
  std::string shown = line;
  if (!failure.empty()) shown += " | " + failure;
  if (shown != job.shown) {
    job.shown = shown;
    if (launcher_debug_active()) std::fprintf(stderr, "[export] %s modal: %s\n", info.name, shown.c_str());
  }
  script_state_set(state_name, shown.c_str());
  if (finished) {
    if (close) {
      job.finish_delay = 0;
      job.modal_open = false;
      // Without this the check at the top would find the job finished and open the modal again on
      // the next frame.
      job.finished->exchange(0);
      job.shown.clear();
      ImGui::CloseCurrentPopup();
      launcher_model_set_view(m, kLauncherViewDashboard);
      if (launcher_debug_active()) std::fprintf(stderr, "[export] %s modal closed\n", info.name);
      script_state_set(state_name, "closed");
      if (kind == kExportSpc) {
        // The track list is refreshed before it is counted, so the count includes what this run
        // wrote. The request to open the jukebox is used up even when there are no tracks.
        s_spc_tracks_dirty = true;
        refresh_spc_tracks();
        if (s_open_jukebox_after_spc_export) {
          s_open_jukebox_after_spc_export = false;
          if (spc_track_count() > 0) s_jukebox_open_req = true;
        }
      }
    }
  } else {
    int cur = 0, t = 0, target = 0;
    const int n = read_progress_file(kind, &cur, &t, &target);
    apply_progress(job, n, cur, t, target, true);
  }
  ImGui::EndPopup();
}

}  // namespace

const ExportKindInfo& export_kind_info(int kind) { return kKinds[valid_kind(kind) ? kind : 0]; }

// Returns how many numbers matched; 2 or more makes it a progress line. "[MAP_PROGRESS] 5 / 127
// (Map 12)" gives 3, with cur 5, total 127 and target 12. Other text gives 0, as does an empty
// line, for which sscanf returns EOF.
int export_parse_progress(int kind, const char* line, int* cur, int* total, int* target) {
  if (!valid_kind(kind) || !line) return 0;
  *target = 0;
  const int n = std::sscanf(line, kKinds[kind].progress, cur, total, target);
  return n < 0 ? 0 : n;
}

// Each call moves `smooth` 15% of the way to the true percentage plus 0.08, and never past it.
// With 35 of 70 the goal is 50, so from 0 the steps are 7.58, then about 14.02. The 0.08 lets it
// arrive rather than only draw near. It does not fall while the count is above 0; a count of 0
// resets it for a new run. Once finished, the text says 100% at once while `smooth` closes a
// quarter of the gap per call.
bool export_smooth_step(int cur, int total, bool finished, float* smooth, char* line, size_t size) {
  float& s = *smooth;
  const int c = cur < total ? cur : total;
  float t = total > 0 ? float(c) / float(total) * 100.0f : 0.0f;
  t = t < 0 ? 0 : t > 100 ? 100 : t;
  if (c == 0 && !finished) s = 0;
  if (finished) {
    s = s + (100 - s) * 0.25f;
    if (s > 99.5f) s = 100;
    std::snprintf(line, size, "100%% complete!");
    return true;
  }
  if (t > s) {
    const float step = s + (t - s) * 0.15f + 0.08f;
    s = t < step ? t : step;
  }
  std::snprintf(line, size, "%.0f%% complete...", double(s));
  return false;
}

// Null or empty restores the default. A run already started keeps the path it copied.
void export_set_program_for_test(const char* path) {
  std::lock_guard<std::mutex> lock(s_program_lock);
  s_program = path && path[0] ? path : "./Brightwick";
}

bool export_start(int kind, const char* rom_path) {
  if (!valid_kind(kind)) return false;
  Job& job = s_jobs[kind];
  if (job.running->load()) return false;
  job.cur.exchange(0);
  job.total.exchange(kKinds[kind].default_total);
  job.target.exchange(0);
  job.finished->exchange(0);
  // Set before the thread starts: a quick worker could otherwise clear it first, and the job would
  // stay marked as running.
  job.running->exchange(1);
  // The last run's file would otherwise be read by the modal as this run's progress.
  std::remove(progress_file(kind).c_str());
  std::string program;
  {
    std::lock_guard<std::mutex> lock(s_program_lock);
    program = s_program;
  }
  try {
    std::thread(worker, kind, std::string(rom_path && rom_path[0] ? rom_path : "quillmoor.smc"), program).detach();
  } catch (...) {
    // std::thread throws when no thread can be made; clearing the flag lets the kind be started
    // again.
    job.running->exchange(0);
    return false;
  }
  return true;
}

// The counts are loaded one by one, so they may come from slightly different moments. Until
// `finished` is set, the exit status and last line are those of the previous run, or their initial
// values.
ExportSnapshot export_snapshot(int kind) {
  ExportSnapshot s{};
  if (!valid_kind(kind)) return s;
  Job& job = s_jobs[kind];
  s.cur = job.cur.load();
  s.total = job.total.load();
  s.target = job.target.load();
  s.running = job.running->load() != 0;
  s.finished = job.finished->load() != 0;
  std::lock_guard<std::mutex> lock(job.result_lock);
  s.exit_status = job.exit_status;
  s.last_line = job.last_line;
  return s;
}

// Adds up the 2 ms sleeps rather than reading a clock, so the real wait can exceed `seconds`. When
// it returns true for a valid kind, the result is already stored.
bool export_wait_for_test(int kind, double seconds) {
  if (!valid_kind(kind)) return true;
  for (double waited = 0; s_jobs[kind].running->load(); waited += 0.002) {
    if (waited > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A job whose modal has not been closed still counts as busy.
bool export_flags_busy() {
  for (int k = 0; k < kExportKinds; ++k)
    if (s_jobs[k].running->load() || s_jobs[k].finished->load()) return true;
  return false;
}

void start_map_export(LauncherModel* m) { start_kind(m, kExportMaps); }
void start_music_export(LauncherModel* m) { start_kind(m, kExportMusic); }
void start_sfx_export(LauncherModel* m) { start_kind(m, kExportSfx); }
void start_spc_export(LauncherModel* m) { start_kind(m, kExportSpc); }

void open_extract_folder(const char* folder) {
  if (!folder || !folder[0]) return;
  // mkdir makes one level at a time, so the parent comes first. This gives the player a folder to
  // open even before the first export.
  mkdir("Extract", 0777);
  mkdir(folder, 0777);
  open_folder_at("extract", folder);
}

void draw_map_export_modal(LauncherModel* m, const LauncherTheme& th) { draw_modal(m, th, kExportMaps); }
void draw_music_export_modal(LauncherModel* m, const LauncherTheme& th) { draw_modal(m, th, kExportMusic); }
void draw_sfx_export_modal(LauncherModel* m, const LauncherTheme& th) { draw_modal(m, th, kExportSfx); }
void draw_spc_export_modal(LauncherModel* m, const LauncherTheme& th) { draw_modal(m, th, kExportSpc); }

}  // namespace vui
