// Where the executable lives, paths beside it, and anchoring the working
// directory there so Configs/, saves/ and mods/ follow the program.
#pragma once

#include <cstddef>

// The executable's path: $APPIMAGE when set (the real file, not the mount),
// else /proc/self/exe. 1 on success.
int zovororovu_exe_path(char* out, size_t size);
// Last component of the executable path, a trailing ".exe" removed.
int zovororovu_exe_basename(char* out, size_t size);
// Executable directory (with its trailing '/') followed by `relative`.
int zovororovu_exe_dir_path(const char* relative, char* out, size_t size);
// Absolute form of `path` (relative paths are joined to the current directory).
int zovororovu_abspath(const char* path, char* out, size_t size);
// Moves the working directory to the executable's directory when it is
// writable. 1 when the directory was changed.
int zovororovu_anchor_to_exe_dir();
int MkDir(const char* path);
