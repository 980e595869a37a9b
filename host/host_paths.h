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

// The player's folder: Configs/, saves/, Extract/, mods/ and soundtracks/.
// The executable's folder, unless the record `player-folder` beside the
// executable names another: the setup build writes it beside the rebuilt
// game it builds or starts, so that both use the setup build's folder and
// nothing of the player's lives in the build folder.
constexpr const char* kPlayerFolderRecord = "player-folder";
// Without a record, a rebuilt game in a CMake build folder uses this folder
// of the source tree the build was configured from: where the setup build
// lives, made when missing.
constexpr const char* kSetupBuildFolder = "build-setup";
// Like zovororovu_anchor_to_exe_dir, to the recorded folder when there is a
// valid record (the player's files found beside the executable are moved
// there first, once, with a line on standard error). 1 when anchored.
int zovororovu_anchor_to_player_dir();
// The player's folder (with its trailing '/') followed by `relative`: the
// anchored folder, else the executable's.
int zovororovu_player_dir_path(const char* relative, char* out, size_t size);
// Writes the record beside `game_exe` naming this process's player folder
// (its anchored folder, else the working folder). 1 on success.
int zovororovu_write_player_folder_record(const char* game_exe);
