// The export jobs behind the extract buttons: each runs the game executable
// ("./Brightwick <ROM> --export-<kind>") as a child without a window, reads
// its progress lines and progress file, and ends with the child's exit
// status. The UI thread shows a progress modal per kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vui {

enum ExportKind { kExportMaps = 0, kExportMusic, kExportSfx, kExportSpc, kExportKinds };

struct ExportKindInfo {
  const char* name;      // "maps", "music", "sfx", "spc"
  const char* folder;    // "Extract/MAPS", ...
  const char* option;    // "--export-maps", ...
  const char* progress;  // the child's progress line, e.g. "[MAP_PROGRESS] %d / %d (Map %d)"
  int default_total;
  const char* title;     // the modal's title
};
const ExportKindInfo& export_kind_info(int kind);

// A progress line of the kind, matched from its first character: the count
// of numbers read (2 or 3 updates the job; fewer leaves it alone).
int export_parse_progress(int kind, const char* line, int* cur, int* total, int* target);

// One frame of the eased percentage: advances *smooth and writes the line
// the modal shows ("%.0f%% complete..." or "100% complete!"). Returns true
// for the completion line.
bool export_smooth_step(int cur, int total, bool finished, float* smooth, char* line, size_t size);

// The program the jobs start, "./Brightwick" unless a test names another.
void export_set_program_for_test(const char* path);
// Starts a job of the kind with the model's ROM path (or "quillmoor.smc");
// nothing while one of that kind runs. False when nothing started.
bool export_start(int kind, const char* rom_path);
// The job's state as the UI thread sees it.
struct ExportSnapshot {
  int cur, total, target;
  bool running, finished;
  int exit_status;        // the child's exit status (-1 when it could not start or was killed)
  std::string last_line;  // the child's last line that was not a progress line
};
ExportSnapshot export_snapshot(int kind);
// Waits up to `seconds` for a started job's worker to finish (tests); false
// when it still runs.
bool export_wait_for_test(int kind, double seconds);

}  // namespace vui
