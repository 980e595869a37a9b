// File and folder picks of the launcher: one request record, served by the
// desktop's dialog or the launcher's built-in browser; and the ROM, disc and
// BIOS requests built on it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

namespace vui {

struct PickRequest {
  int32_t mode = 0;  // 0 open a file, 1 save to a file, 2 choose a folder
  std::string title;
  std::vector<std::string> filters;
  std::string filter_label;
  std::string start_path;
  bool embedded = false;  // the built-in browser draws inside the setup wizard
  std::function<void(const char*)> on_done;  // the path, or null for a cancel
};

// Set once a desktop dialog could not run; never cleared.
extern bool g_native_picker_failed;
// The built-in browser is forced by VANTRA_UI_BUILTIN_FILE_PICKER.
bool builtin_picker_forced();

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> filters,
                  const char* filter_label, std::function<void(const char*)> on_done);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_done);

// ---- the built-in browser ----

struct PickerEntry {
  std::string path;
  bool is_dir = false;
};

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;
  int32_t mode = 0;
  char title[96] = "Select file";
  char folder[1024] = "";
  char name[1024] = "";
  char message[256] = "";
  bool overwrite_armed = false;
  std::vector<std::string> filters;
  std::string filter_label;
  std::function<void(const char*)> on_done;
};
extern BuiltinPickerState g_picker;

void open_builtin_picker(LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_popup);
bool builtin_picker_matches(const char* path);
void builtin_picker_finish(const char* path);
// The listing of g_picker.folder in the browser's order; false (and an empty
// list) when the folder cannot be opened.
bool builtin_picker_list(std::vector<PickerEntry>* out);
// The confirm button; true when the browser finished (the completion ran).
bool builtin_picker_confirm();

// ---- ROM, disc and BIOS requests ----

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* label, bool embedded);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* label, bool embedded);
void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns,
                              int count, const char* label, bool embedded);
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);

}  // namespace vui
