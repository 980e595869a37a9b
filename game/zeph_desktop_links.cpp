// The links upward that the program's entry fills: the launcher, the mod
// runtime and the rebuild host sit above the host, which reaches them only
// through g_host_links; the PPU tells the text translation of VRAM writes.
#include "game/zeph_host_connect.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_links.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_message_box.h"
#include "mods/mod_runtime.h"
#include "toolchain/zovororovu_codegen_host.h"
#include "video/ppu_links.h"

// The text translation's notice of a VRAM word written (mods/).
void snes_text_xlate_on_vram_write_c(uint32_t word_address);

namespace {
void relaunch_or_exit(const char* rom_path) { zovororovu_codegen_host_relaunch_or_exit(rom_path); }

// A UI script that failed (a wait never met) ends the program with status 1
// rather than as a player's quit, so the test driving it sees the failure.
int run_window(const char* title, VantraLauncherCSettings* settings, const VantraLauncherCGameInfo* gi,
               const char* base_dir, const char* current_rom, char* out_path, size_t out_size) {
  const int action = vantra_launcher_run_window(title, settings, gi, base_dir, current_rom, out_path, out_size);
  if (const char* failure = launcher_debug_failure(); failure[0]) {
    std::fprintf(stderr, "launcher: the UI script failed: %s\n", failure);
    std::exit(1);
  }
  return action;
}
}  // namespace

void ZephInstallDesktopLinks() {
  HostLinks& l = g_host_links;
  l.launcher_run_window = run_window;
  l.launcher_set_preserve_sdl = vantra_launcher_set_preserve_sdl;
  l.launcher_boot_timing_mark = launcher_boot_timing_mark;
  l.launcher_display_reachable = launcher_platform_display_reachable;
  l.launcher_message_box = launcher_message_box_run;
  l.mods_initialize = snes_mod_runtime_initialize_c;
  l.mods_last_error = snes_mod_runtime_last_error_c;
  l.mods_set_rom_catalog = snes_mod_runtime_set_rom_catalog_c;
  l.mods_set_target_rom = snes_mod_runtime_set_target_rom_c;
  l.mods_commit = snes_mod_runtime_commit_c;
  l.mods_activate_plugins = snes_mod_runtime_activate_plugins_c;
  l.mods_launcher_provider = snes_mod_runtime_launcher_provider_c;
  l.mods_set_cosmetic_allow = snes_mod_runtime_set_cosmetic_allow_c;
  l.mods_check_set = snes_mod_runtime_check_set_c;
  l.mods_begin_temporary = snes_mod_runtime_begin_temporary_c;
  l.mods_adopt_set = snes_mod_runtime_adopt_set_c;
  l.mods_end_temporary = snes_mod_runtime_end_temporary_c;
  l.mods_effective_set = snes_mod_runtime_effective_set_c;
  l.codegen_autowire = zovororovu_codegen_host_autowire;
  l.codegen_relaunch_or_exit = relaunch_or_exit;
  launcher_ui_install();
  g_ppu_links.vram_word_written = snes_text_xlate_on_vram_write_c;
  snes_mod_runtime_install_links();
}
