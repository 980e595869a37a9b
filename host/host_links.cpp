// The host's links upward, answering as a host alone until the program's
// entry fills them, and the self-check of every floor's links.
#include "host/host_links.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/links_table.h"
#include "execution/engine_links.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "video/ppu_links.h"

namespace {

// Returning 2 makes run_launcher report a closed launcher, so start-up goes on to find the ROM
// from the command line or the default file.
int alone_run_window(const char*, VantraLauncherCSettings*, const VantraLauncherCGameInfo*, const char*, const char*,
                     char* out_path, size_t out_size) {
  // The caller's path buffer reads as an empty string, never as leftover bytes.
  if (out_path && out_size) out_path[0] = '\0';
  return 2;
}
void alone_preserve_sdl(int) {}
void alone_mark(const char*) {}
bool alone_no_display() { return false; }
int alone_no_box(uint32_t, const char*, const char*) { return -1; }
// 0 counts as failure: start_mod_runtime then leaves the mods off, so start-up never reaches
// alone_commit, whose 0 would end the program.
int alone_mods_initialize(const char*, const char*, const char*) { return 0; }
const char* alone_mods_error() { return "the mod runtime is not in this program"; }
void alone_catalog(const SnesRomRevision*, int) {}
int alone_target_rom(const char*) { return 0; }
int alone_commit(const char*) { return 0; }
void alone_nothing() {}
const VantraLauncherCModProvider* alone_no_provider() { return nullptr; }
void alone_allow(const char*) {}
// Without mods this program's set is empty.
int alone_set(const char* host_set, char* reason, int size) {
  // The match is exact, newline included, and is the same text start_netplay hashes without mods;
  // a null or "(none)" alone is refused with 3.
  const bool empty = host_set && std::strcmp(host_set, "(none)\n") == 0;
  if (reason && size > 0) std::snprintf(reason, size_t(size), "%s", empty ? "" : "the mod runtime is not in this program");
  return empty ? 0 : 3;
}
int alone_begin() { return 0; }
int alone_no_set(char*, int) { return 0; }
// The record's prepare hooks stay as they were; advise_setup_build passes a zeroed record and so
// reads this as no source tree.
void alone_autowire(VantraLauncherCGameInfo*, const char*) {}
// The link must never return, since run_launcher has no path of its own after a relaunch; hence
// the exit.
void alone_relaunch(const char*) {
  fputs("relaunch: the rebuild host is not in this program\n", stderr);
  std::exit(1);
}

// Filled by position, so the order must follow the fields of HostLinks; alone_set answers both the
// check and the adoption.
constexpr HostLinks kAlone = {
    alone_run_window,      alone_preserve_sdl, alone_mark,     alone_no_display, alone_no_box,
    alone_mods_initialize, alone_mods_error,   alone_catalog,  alone_target_rom, alone_commit,
    alone_nothing,         alone_no_provider,  alone_allow,    alone_set,        alone_begin,
    alone_set,             alone_nothing,      alone_no_set,   alone_autowire,   alone_relaunch,
};

// Same order as the fields of HostLinks: a new link needs its place here and in kAlone too.
constexpr const char* kNames[] = {
    "host.launcher_run_window", "host.launcher_set_preserve_sdl", "host.launcher_boot_timing_mark",
    "host.launcher_display_reachable", "host.launcher_message_box", "host.mods_initialize",
    "host.mods_last_error", "host.mods_set_rom_catalog", "host.mods_set_target_rom", "host.mods_commit",
    "host.mods_activate_plugins", "host.mods_launcher_provider", "host.mods_set_cosmetic_allow",
    "host.mods_check_set", "host.mods_begin_temporary", "host.mods_adopt_set", "host.mods_end_temporary",
    "host.mods_effective_set", "host.codegen_autowire",
    "host.codegen_relaunch_or_exit",
};

}  // namespace

// Constant initialisation puts the answers in place before any dynamic initialiser runs.
constinit HostLinks g_host_links = kAlone;

int HostLinksUnfilled(const char** names, int capacity) {
  // The running count is handed from table to table, starting at 0, and can end above capacity.
  int count = PpuLinksUnfilled(names, capacity, 0);
  count = SnesNeighboursUnfilled(names, capacity, count);
  count = EngineLinksUnfilled(names, capacity, count);
  count = RuntimeLinksUnfilled(names, capacity, count);
  return LinksUnfilled(g_host_links, kAlone, kNames, names, capacity, count);
}

int HostLinksSelfCheck() {
  const char* names[128];
  const int count = HostLinksUnfilled(names, 128);
  // With 130 unfilled, 128 names are printed and the last line still says 130.
  for (int i = 0; i < count && i < 128; ++i) std::printf("unfilled %s\n", names[i]);
  std::printf("links: %d unfilled\n", count);
  std::fflush(stdout);
  return count ? 1 : 0;
}
