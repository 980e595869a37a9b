// Whether the player's saves and settings can be written where this run
// keeps them, said before anything is played that could not be kept.
#pragma once

#include <cstddef>

// Bytes of a path as the player is shown it (HostWholePath).
constexpr size_t kHostWholePathBytes = 4200;
// `path` as the player finds it, from the root of the file system, into
// `out` (kHostWholePathBytes); a path too long for it stays as given.
const char* HostWholePath(const char* path, char* out);
// Why saves (the save root) or settings (the folder of `config_path`, null:
// Configs/config.ini) cannot be written: each folder whole with the cause
// the system gives, its title in *title and the first cause in *cause (each
// optional); "" when both can be. The text stays until the next call.
const char* HostUnwritableNotice(const char* config_path, const char** title, int* cause = nullptr);
// Before the first frame: that sentence on standard error, in a box (unless
// `quiet`) and then on the screen, in lines that fit it.
void HostSayUnwritableFolders(const char* config_path, bool quiet);
