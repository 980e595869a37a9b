// Native file pickers: the desktop's own dialog (zenity or kdialog), run as a
// child process with a cleaned environment, and the picker self-test.
//
// The try operations return 1 (a path was picked and written to out), 0 (the
// user cancelled, or the picked file did not match the patterns, or its path
// did not fit out) or -1 (no native dialog could be run: the caller uses the
// built-in browser). The plain operations return 1 for a picked path, else 0.
// Every call blocks the calling thread until the dialog closes.
#pragma once

#include <cstddef>

// 1 when zenity or kdialog is on PATH.
int launcher_native_file_picker_available();
// 1 when an executable of this name is on PATH.
int launcher_program_on_path(const char* name);

int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* filter_name, char* out, size_t out_size);
// The same, opening in start_folder (null: where the dialog likes).
int launcher_try_pick_file_in(const char* title, const char* start_folder, const char* const* patterns,
                              int pattern_count, const char* filter_name, char* out, size_t out_size);
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count,
                       const char* filter_name, char* out, size_t out_size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* filter_name, char* out, size_t out_size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* filter_name, char* out, size_t out_size);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t out_size);
int launcher_try_pick_folder(const char* title, char* out, size_t out_size);
int launcher_pick_folder(const char* title, char* out, size_t out_size);
// An open request titled "Select game file" with no patterns.
int launcher_pick_rom(char* out, size_t out_size);

// 0 when VANTRA_UI_PICKER_SELFTEST does not ask for the self-test; 1 after running it.
int launcher_file_picker_selftest();

// Whether a picked file passes the patterns (the native route's rule: "*",
// "*.*", or "*.ext" equal to the file's extension, case ignored).
bool launcher_picked_file_allowed(const char* path, const char* const* patterns, int pattern_count);
