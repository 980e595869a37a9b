// What the host asks of the floors above it: the launcher's window, its
// boot marks, display probe and message box window, the mod runtime's
// start-up and commit, and the rebuild host's wiring and hand-off. The
// program's entry fills the table once at start-up, before the host runs;
// entries are never null, and until they are filled they answer as a host
// alone: no launcher window (as when none can open), no box window of its
// own, no mods ("the mod runtime is not in this program"), no rebuild host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/launcher_ng_capi.h"
#include "host/rom_identity.h"

struct HostLinks {
  // Launcher: its window (0 play, 1 quit, 2 no window, 3 relaunch, 4 hand-off).
  int (*launcher_run_window)(const char* title, VantraLauncherCSettings* settings, const VantraLauncherCGameInfo* gi,
                             const char* base_dir, const char* current_rom, char* out_path, size_t out_size);
  // Launcher: 1 keeps SDL initialised when its window closes.
  void (*launcher_set_preserve_sdl)(int preserve);
  // Launcher: a named start-up mark.
  void (*launcher_boot_timing_mark)(const char* label);
  // Launcher: whether a window could be shown.
  bool (*launcher_display_reachable)();
  // Launcher: shows a message box (host/message_box.h) in a window of its
  // own drawn in the launcher's fonts, until it is closed (0); -1 when no
  // such window could open. Called in a box's own process.
  int (*launcher_message_box)(uint32_t sdl_flags, const char* title, const char* text);
  // Mods: the runtime's start-up, last error, catalogue of known dumps,
  // target ROM, launch-time commit, plugins and the launcher's provider.
  int (*mods_initialize)(const char* mods_root, const char* game_id, const char* rom_sha256);
  const char* (*mods_last_error)();
  void (*mods_set_rom_catalog)(const SnesRomRevision* rows, int count);
  int (*mods_set_target_rom)(const char* rom_path);
  int (*mods_commit)(const char* rom_path);
  void (*mods_activate_plugins)();
  const VantraLauncherCModProvider* (*mods_launcher_provider)();
  // Mods: one mod set per netplay match: the agreed cosmetic allow-list, the
  // host's set checked, a temporary set begun, the host's set adopted inside
  // it, and the temporary set ended with the match.
  void (*mods_set_cosmetic_allow)(const char* allow_list);
  int (*mods_check_set)(const char* host_set, char* reason, int size);
  int (*mods_begin_temporary)();
  int (*mods_adopt_set)(const char* host_set, char* reason, int size);
  void (*mods_end_temporary)();
  // Mods: the effective set's text (its full length; 0 on failure).
  int (*mods_effective_set)(char* buffer, int size);
  // Rebuild host: fills the game-info record's setup flow.
  void (*codegen_autowire)(VantraLauncherCGameInfo* game_info, const char* display_name);
  // Rebuild host: replaces the process with the rebuilt executable; never
  // returns.
  void (*codegen_relaunch_or_exit)(const char* rom_path);
};
extern HostLinks g_host_links;

// Names of the entries of every table of the floors from the host down that
// still hold their alone answer; returns how many (names beyond `capacity`
// are counted, not stored).
int HostLinksUnfilled(const char** names, int capacity);
// The program's self-check of its start-up wiring (--check-links): prints on
// standard output each entry still holding its alone answer, one a line
// ("unfilled <table>.<entry>"), then "links: <n> unfilled"; 0 when none is.
int HostLinksSelfCheck();
