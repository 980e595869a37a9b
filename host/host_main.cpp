#include "host/host_main.h"
#include "host/host_main_loop.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "execution/generated_program.h"
#include "execution/interp_bridge.h"
#include "host/halvard_config.h"
#include "host/host_game_code.h"
#include "host/host_links.h"
#include "host/host_args.h"
#include "host/host_audio_stream.h"
#include "host/host_folders.h"
#include "host/host_neighbours.h"
#include "host/host_pad_hints.h"
#include "host/host_paths.h"
#include "host/host_present.h"
#include "host/host_report.h"
#include "host/host_stop.h"
#include "host/host_startup_config.h"
#include "host/launcher.h"
#include "host/message_box.h"
#include "host/opengl.h"
#include "host/post_mortem.h"
#include "host/renderer.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/keybinds.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snes_netplay.h"
#include "runtime/snes_netplay_wire.h"
#include "runtime/snes_osd.h"
#include "common/settings_lines.h"
#include "common/sha256.h"
#include "common/util.h"
#include "machine/cart.h"
#include "machine/dsp1.h"
#include "machine/msu1.h"

const DesktopGameDescriptor* g_game;
int g_seat_instance[8];

const char kDefaultRomHelpText[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not "
    "change which dump it is.";

namespace {

constexpr double kDefaultSimulationHz = 60.098811862;

char s_launcher_title[160];
int s_frame_width = 256;
int s_frame_height = 224;
double s_simulation_hz = kDefaultSimulationHz;
const char* s_program_path;
char s_rom_path[1024];
char* s_rom_argv[2];

// A coprocessor without its firmware: on screen for a while, and in the
// report (the log line names the folders).
void show_firmware_notice(const char* text) {
  snes_osd_push(text, 10000);
  host_report_breadcrumb("firmware: %s", text);
}
SnesRomRevision* s_catalog;
int s_catalog_count;
char s_fallback_label[160];
uint8_t s_expected_sha256[32];
uint32_t s_expected_crc32;
int s_identity_ok;
int s_content_variant;
char s_variant_title[64];
int s_mods_ready;
char s_mods_unavailable[1024];  // names a manifest by its path
char s_mod_state_path[1100];
const char* s_active_config;
uint32_t s_window_flags = SDL_WINDOW_RESIZABLE;
// The match the launcher adopted (its backend's bytes), if any.
VantraLauncherCNetplaySession s_launch_session;

char s_stdout_buf[4096];
char s_stderr_buf[4096];

// The settings file every write goes to.
const char* settings_file() { return s_active_config ? s_active_config : "Configs/config.ini"; }

bool is_hex(const char* s, size_t n) {
  if (!s || strlen(s) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F')))
      return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Cuts `path` at its last '/' or '\\'; false when nothing is left.
bool cut_last_level(char* path) {
  char* cut = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  if (!cut || cut == path) return false;
  *cut = '\0';
  return true;
}

void settle_working_directory() {
  int anchored = zovororovu_anchor_to_player_dir();
  if (!anchored) {
    char cwd[4064];
    if (getcwd(cwd, sizeof cwd)) {
      char dir[4064];
      snprintf(dir, sizeof dir, "%s", cwd);
      for (int level = 0; level < 3; ++level) {
        char probe[4200];
        snprintf(probe, sizeof probe, "%s/config.ini", dir);
        if (IsRegularFile(probe)) {
          if (level > 0) {
            printf("Found config.ini in %s\n", dir);
            if (chdir(dir) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", dir);
          }
          break;
        }
        if (!cut_last_level(dir)) break;
      }
    }
  }

  if (!IsRegularFile("Configs/config.ini")) {
    const char* text = host_first_start_config_text(g_game);
    if (text) {
      MkDir("Configs");
      const DefaultConfig made = WriteDefaultConfigFile("Configs/config.ini", text);
      if (made == DefaultConfig::kWritten) {
        printf("[config.ini] Generated Configs/config.ini in the anchored directory\n");
      } else if (made == DefaultConfig::kFailed && errno != kFileBusyErrno && s_program_path) {
        // This folder cannot take it: the program's own. (One another
        // program is writing to right now stays the game's folder.)
        char dir[1024];
        snprintf(dir, sizeof dir, "%s", s_program_path);
        char* cut = nullptr;
        for (char* p = dir; *p; ++p)
          if (*p == '/' || *p == '\\') cut = p;
        if (cut) {
          *cut = '\0';
          if (strlen(dir) <= 1003) {
            char folder[1100], file[1100];
            snprintf(folder, sizeof folder, "%s/Configs", dir);
            snprintf(file, sizeof file, "%s/Configs/config.ini", dir);
            MkDir(folder);
            const DefaultConfig there = WriteDefaultConfigFile(file, text);
            if (there == DefaultConfig::kWritten) printf("[config.ini] Generated %s\n", file);
            if (there != DefaultConfig::kFailed && chdir(dir) != 0)
              fprintf(stderr, "Warning: could not chdir to %s\n", dir);
          }
        }
      }
    }
  }

  char cwd[1024];
  host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)",
                         anchored ? "ok" : "declined");
}

void build_catalogue() {
  free(s_catalog);
  s_catalog = nullptr;
  s_catalog_count = 0;
  int count = g_game->rom_catalog ? (g_game->rom_catalog_count > 0 ? g_game->rom_catalog_count : 0) : 0;
  s_catalog = (SnesRomRevision*)calloc((size_t)count + 1, sizeof(SnesRomRevision));
  if (!s_catalog) {
    g_host_links.mods_set_rom_catalog(nullptr, 0);
    return;
  }
  if (count) memcpy(s_catalog, g_game->rom_catalog, (size_t)count * sizeof(SnesRomRevision));
  s_catalog_count = count;
  const char* sha = g_game->rom_sha256;
  if (sha && strlen(sha) == 64 && snes_rom_revision_find_sha256(s_catalog, s_catalog_count, sha) < 0) {
    if (g_game->region_label && *g_game->region_label)
      snprintf(s_fallback_label, sizeof s_fallback_label, "%s (%s)", g_game->display_name, g_game->region_label);
    else
      snprintf(s_fallback_label, sizeof s_fallback_label, "%s", g_game->display_name);
    SnesRomRevision& row = s_catalog[s_catalog_count++];
    row.label = s_fallback_label;
    row.sha256 = sha;
    row.sha1 = nullptr;
    row.crc32 = g_game->rom_crc32;
    row.note = nullptr;
  }
  g_host_links.mods_set_rom_catalog(s_catalog, s_catalog_count);
}

void start_mod_runtime(const HostArgs& args) {
  if (!g_game->game_id || !*g_game->game_id) {
    snprintf(s_mods_unavailable, sizeof s_mods_unavailable, "%s", "this game has no mod catalogue");
    return;
  }
  char root[1024];
  if (args.config) {
    snprintf(root, sizeof root, "mods/preloaded");
  } else if (!zovororovu_player_dir_path("mods/preloaded", root, sizeof root)) {
    return;
  }
  // Without an expected digest the catalogue targets the player's own dump:
  // the ROM chosen in the launcher, or the one start-up resolves.
  if (g_host_links.mods_initialize(root, g_game->game_id, g_game->rom_sha256 ? g_game->rom_sha256 : "")) {
    s_mods_ready = 1;
    snprintf(s_mod_state_path, sizeof s_mod_state_path, "%s/state.toml", root);
  } else {
    snprintf(s_mods_unavailable, sizeof s_mods_unavailable, "%s", g_host_links.mods_last_error());
    fprintf(stderr, "mods: unavailable: %s\n", s_mods_unavailable);
  }
}

// Another SNES program than the game's in a rebuilt game: the generic frame
// driver runs it, without the game's hooks and mods.
void decide_content_variant() {
  s_content_variant = 0;
  if (!zovororovu_generated_rom()) return;
  size_t size = 0;
  uint8_t* image = ReadWholeFile(s_rom_path, &size);
  if (!image) return;  // step 25 reports the unreadable file
  s_content_variant = HostRomRunsAsVariant(g_game, image, size);
  free(image);
  if (!s_content_variant) return;
  // From here on the game layer is off: its hooks, and the interpreter hooks
  // its configuration hook put at the game's code addresses.
  static DesktopGameDescriptor variant_game;
  variant_game = HostVariantDescriptor(*g_game);
  g_game = &variant_game;
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_clear_idle_polls();
  const char* name = strrchr(s_rom_path, '/');
  snprintf(s_variant_title, sizeof s_variant_title, "%s", name ? name + 1 : s_rom_path);
  char* dot = strrchr(s_variant_title, '.');
  if (dot && dot != s_variant_title) *dot = '\0';
  host_report_breadcrumb("content variant: %s (the game's frame code, hooks and mods stay off)", s_variant_title);
}

void decode_expected_identity() {
  s_identity_ok = 0;
  const char* sha = g_game->rom_sha256;
  const char* crc = g_game->rom_crc32;
  if (!is_hex(sha, 64) || !is_hex(crc, 8)) return;
  for (int i = 0; i < 32; ++i) s_expected_sha256[i] = (uint8_t)(hex_value(sha[2 * i]) << 4 | hex_value(sha[2 * i + 1]));
  s_expected_crc32 = 0;
  for (int i = 0; i < 8; ++i) s_expected_crc32 = s_expected_crc32 << 4 | (uint32_t)hex_value(crc[i]);
  s_identity_ok = 1;
}

void check_debug_port() {
  const char* v = getenv("ZOVOROROVU_DEBUG_PORT");
  if (!v || !*v) return;
  char* end = nullptr;
  errno = 0;
  long port = strtol(v, &end, 0);
  if (errno || end == v || *end || port < 1 || port > 65535)
    fprintf(stderr, "[main] Ignoring invalid ZOVOROROVU_DEBUG_PORT='%s'\n", v);
}

void derive_settings() {
  for (int& seat : g_seat_instance) seat = 0;  // any controller until the launcher picks one
  if (g_game->ppu_widescreen) {
    g_widescreen_extra = (s_frame_width - 256) / 2;
    g_widescreen_active = g_widescreen_extra != 0;
  }
  g_ppu_render_flags = (g_config.no_sprite_limits ? 1u : 0u) << 3 | (g_config.new_renderer ? 1u : 0u);
  if (g_config.fullscreen) {
    s_window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    g_win_flags |= 1;
  }
  g_current_window_scale = g_config.window_scale == 0 ? 2 : (g_config.window_scale > 10 ? 10 : g_config.window_scale);
  if (g_config.audio_freq < 11025 || g_config.audio_freq > 48000) g_config.audio_freq = 48000;
  if (g_config.audio_channels != 1 && g_config.audio_channels != 2) g_config.audio_channels = 2;
  if (g_config.audio_samples <= 0 || (g_config.audio_samples & (g_config.audio_samples - 1))) g_config.audio_samples = 512;
}

// The executable's folder, as the advice names it.
std::string exe_folder() {
  char dir[1024];
  if (!zovororovu_exe_dir_path("", dir, sizeof dir)) return "its folder";
  return dir;
}

// The setup build stops at SnesInit. Started some other way than through
// its launcher's PLAY, its advice follows how it was started and whether
// "Generate & rebuild" has the game's source tree to work in there (as the
// launcher would find it); an advice already given (an export's) is told
// only what that tree's absence means.
void advise_setup_build(const char* how) {
  if (!snes_setup_build() || zovororovu_generated_rom()) return;
  static VantraLauncherCGameInfo probe;
  std::memset(&probe, 0, sizeof probe);
  g_host_links.codegen_autowire(&probe, g_game->display_name);
  const bool tree = probe.prepare || probe.prepare_with_progress;
  const std::string given = snes_setup_build_advice();
  char advice[1536];
  if (tree && given.empty()) {
    snprintf(advice, sizeof advice,
             "%s. Start it with --launcher and use \"Generate & rebuild\" with your own ROM; the rebuilt executable "
             "in build/ is the playable one.",
             how);
  } else if (!tree && given.empty()) {
    snprintf(advice, sizeof advice,
             "%s. \"Generate & rebuild\" in its launcher makes the playable game, but it needs the game's source "
             "tree, and none was found in or above %s. Start the copy in the source tree's build/ folder (or set "
             "ZOVOROROVU_PROJECT_ROOT to the source tree) with --launcher, then use \"Generate & rebuild\" with "
             "your own ROM.",
             how, exe_folder().c_str());
  } else if (!tree) {
    snprintf(advice, sizeof advice,
             "%s \"Generate & rebuild\" needs the game's source tree, and none was found in or above %s: start the "
             "copy in the source tree's build/ folder (or set ZOVOROROVU_PROJECT_ROOT to the source tree) to use it.",
             given.c_str(), exe_folder().c_str());
  } else {
    return;
  }
  snes_setup_build_set_advice(advice);
}

// Runs the launcher; returns -1 to go on, or an exit code. `*skip_identity`
// is set when the launcher chose the ROM itself, `*launcher_closed` when no
// launcher window could open.
int run_launcher(const HostArgs& args, const char* default_rom, bool* skip_identity, bool* launcher_closed) {
  host_report_breadcrumb("launcher: opening GUI");
  static VantraLauncherCSettings settings;
  static VantraLauncherCGameInfo info;
  LauncherSeed(&settings, &info, s_active_config, 0);
  // The window shows it from its first frame; the log has it too.
  if (info.unwritable_notice) fprintf(stderr, "[saves] %s\n", info.unwritable_notice);
  char cached[1024];
  const char* initial = args.rom ? args.rom : default_rom;
  if (!initial && zovororovu_rom_cache_read(cached, sizeof cached)) initial = cached;
  int action = g_host_links.launcher_run_window(s_launcher_title, &settings, &info, ".", initial, s_rom_path,
                                                 sizeof s_rom_path);
  host_report_breadcrumb("launcher: action=%d rom=%s", action, s_rom_path[0] ? s_rom_path : "(none)");
  bool netplay = settings.NetplaySession.active != 0;
  if (netplay && action == 0) s_launch_session = settings.NetplaySession;
  if (info.netplay_view_changed && (action != 0 || !netplay)) info.netplay_view_changed(0);
  if (action == 2) {
    *launcher_closed = true;
    return -1;
  }
  // The launcher's window held its close until its own save was done (or
  // the player chose to leave the changes): nothing waits for the lock now.
  // What still cannot be written waits for the game's end; without a game
  // (a quit, a restart) the player is told.
  bool saved = true;
  {
    const SettingsWriteLockNoWait no_wait;
    saved = LauncherCommit(&settings, s_active_config);
  }
  if (!saved && action != 0) HostSaySettingsNotSaved("launcher", errno);
  if (action == 1) {
    host_report_breadcrumb("exit: player quit from the launcher");
    return 0;
  }
  if (action == 3) g_host_links.codegen_relaunch_or_exit(s_rom_path);
  // The setup build cannot play: the player came through its launcher, so
  // the advice is not to start it, but what it lacks or offers.
  if (action == 0 && !zovororovu_generated_rom() && !info.prepare && !info.prepare_with_progress) {
    char advice[1536];
    snprintf(advice, sizeof advice,
             "%s, but \"Generate & rebuild\" needs the game's source tree, and none "
             "was found in or above %s. Start the copy in the source tree's build/ folder (or set "
             "ZOVOROROVU_PROJECT_ROOT to the source tree), then use \"Generate & rebuild\" with your own ROM.",
             args.launcher ? "It was started with --launcher" : "It opened its launcher", exe_folder().c_str());
    snes_setup_build_set_advice(advice);
  } else if (action == 0 && !zovororovu_generated_rom()) {
    snes_setup_build_set_advice("Use \"Generate & rebuild\" in its launcher with your own ROM; the rebuilt executable "
                                "in build/ is the playable one.");
  }
  if (action == 0) {
    if (!s_rom_path[0]) {
      fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n",
              netplay ? " (netplay match)" : "");
      return 1;
    }
    // A path the launcher had to cut (its buffer is full) would name another
    // file: refused rather than run or remembered.
    if (strlen(s_rom_path) >= sizeof s_rom_path - 1 || !IsRegularFile(s_rom_path)) {
      fprintf(stderr, "launcher: the chosen ROM '%s' is not a readable file or its path is too long\n", s_rom_path);
      return 1;
    }
    zovororovu_rom_cache_write(s_rom_path);
    *skip_identity = true;
  }
  return -1;
}

}  // namespace

double HostSimulationHz() { return s_simulation_hz; }
int HostFrameWidth() { return s_frame_width; }
const char* HostProgramPath() { return s_program_path; }
void HostKeybindsInit() {
  // The reader takes the folder of the path it is given.
  static char in_player_dir[1024];
  keybinds_init(zovororovu_player_dir_path("keybinds", in_player_dir, sizeof in_player_dir) ? in_player_dir
                                                                                            : s_program_path);
}
const char* HostRomPath() { return s_rom_path; }
void HostSetRomPathForTest(const char* path) { snprintf(s_rom_path, sizeof s_rom_path, "%s", path ? path : ""); }
const char* HostLauncherTitle() { return s_launcher_title; }
const char* HostActiveConfigPath() { return s_active_config; }
void HostSaySettingsNotSaved(const char* stage, int err) {
  char whole[kHostWholePathBytes];
  char text[kHostWholePathBytes + 200];
  snprintf(text, sizeof text, "Your changed settings were not saved in %s (%s).", HostWholePath(settings_file(), whole),
           FileErrorText(err ? err : EIO));
  host_report_breadcrumb("%s: settings NOT saved: %s", stage, text);
  show_message_box(SDL_MESSAGEBOX_WARNING, "Settings not saved", text);
}

int HostNetplayFromLauncher() { return s_launch_session.active != 0; }
const char* HostModStatePath() { return s_mods_ready ? s_mod_state_path : nullptr; }
const char* HostModsUnavailableReason() { return s_mods_ready ? "" : s_mods_unavailable; }
int HostModsFollowRom() { return s_mods_ready && !(g_game->rom_sha256 && *g_game->rom_sha256); }

const SnesRomRevision* host_rom_catalog(int* count) {
  if (count) *count = s_catalog ? s_catalog_count : 0;
  return s_catalog;
}

int HostContentVariant() { return s_content_variant; }

int host_expected_rom_identity(uint8_t sha256[32], uint32_t* crc32) {
  if (!s_identity_ok) return 0;
  if (sha256) memcpy(sha256, s_expected_sha256, 32);
  if (crc32) *crc32 = s_expected_crc32;
  return 1;
}

// The match session, from the launcher's record, else from SNES_NETPLAY.
// False when one was asked for and could not start.
static bool start_netplay(const uint8_t* rom, size_t rom_size) {
  SnesNetplayConfig config;
  snes_netplay_config_defaults(&config);
  if (s_launch_session.active) {
    snes_net_wire::SessionRecord r;
    static_assert(sizeof r == sizeof s_launch_session);
    memcpy(&r, &s_launch_session, sizeof r);
    if (r.layout != snes_net_wire::kSessionLayout) {
      fprintf(stderr, "netplay: the launcher's match record has layout %u, not %u\n", r.layout,
              snes_net_wire::kSessionLayout);
      return false;
    }
    config.enabled = 1;
    config.local_slot = r.local_slot;
    config.slot_count = r.slot_count;
    config.input_delay = r.input_delay;
    config.rb_mode = r.rollback ? 1 : 0;
    config.rb_prediction = r.prediction;
    config.session_id = r.session_id;
    config.transport = r.transport;
    memcpy(config.ticket, r.ticket, sizeof config.ticket);
    snprintf(config.peer, sizeof config.peer, "%.*s", int(strnlen(r.hub, sizeof r.hub)), r.hub);
  } else {
    snes_netplay_apply_env(&config);
    if (!config.enabled) return true;
    if (!snes_netplay_ticket_from_env(&config)) {
      fprintf(stderr, "netplay: SNES_NETPLAY needs SNES_NET_TICKET (32 hex digits)\n");
      return false;
    }
    // On a LAN without a lobby the first seat hosts the hub itself.
    config.host_hub = config.transport == 2 && config.local_slot == 0;
  }
  // The image's digest without a copier header, as the ROM check takes it.
  uint8_t sha[32];
  size_t skip = rom_size % 1024 == 512 ? 512 : 0;
  sha256_compute(rom + skip, rom_size - skip, sha);
  snes_netplay_set_rom_sha256(sha);
  // The mod set it runs: "(none)" without mods, so two players without any
  // agree.
  std::string set = "(none)\n";
  if (s_mods_ready) {
    std::vector<char> text(65537);
    int n = g_host_links.mods_effective_set(text.data(), int(text.size()));
    if (n <= 0 || size_t(n) >= text.size()) {
      fprintf(stderr, "netplay: the mod set could not be read for the match\n");
      return false;
    }
    set.assign(text.data(), size_t(n));
  }
  sha256_compute(reinterpret_cast<const uint8_t*>(set.data()), set.size(), sha);
  snes_netplay_set_mods_sha256(sha);
  if (snes_netplay_start(&config) != 0) {
    fprintf(stderr, "netplay: %s\n", snes_netplay_error_sentence());
    return false;
  }
  host_report_breadcrumb("netplay: session %u started, slot %d", config.session_id, config.local_slot);
  return true;
}

int zovororovu_desktop_main(const DesktopGameDescriptor* game, int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--check-links") == 0) return HostLinksSelfCheck();
  // Started again to show one of its message boxes, it shows only that.
  if (const int box = message_box_main(argc, argv); box >= 0) return box;
  // The boot-timing marks count from here (ZEV_BOOT_TIMING).
  g_host_links.launcher_boot_timing_mark("host:desktop_main");
  // 1. Descriptor.
  if (!game || !game->game_info || !game->display_name || !*game->display_name) {
    fputs("zovororovu_desktop_main: descriptor needs display_name and game_info\n", stderr);
    return 2;
  }
  g_game = game;
  if (game->window_title && *game->window_title)
    snprintf(g_window_title, sizeof g_window_title, "%s", game->window_title);
  else
    snprintf(g_window_title, sizeof g_window_title, "%s (Recompiled)", game->display_name);
  if (game->launcher_title && *game->launcher_title)
    snprintf(s_launcher_title, sizeof s_launcher_title, "%s", game->launcher_title);
  else
    snprintf(s_launcher_title, sizeof s_launcher_title, "%s \xE2\x80\x94 Launcher", game->display_name);
  s_frame_width = game->frame_width < 1 ? 256 : game->frame_width;
  s_frame_height = game->frame_height < 1 ? 224 : game->frame_height;
  s_simulation_hz = game->simulation_hz <= 0 ? kDefaultSimulationHz : game->simulation_hz;
  zovororovu_opengl_set_viewport(game->compute_viewport);

  // 2. Crash reporting.
  post_mortem_install_crash_handlers();
  atexit(post_mortem_atexit);
  at_quick_exit(post_mortem_atexit);
  setvbuf(stdout, s_stdout_buf, _IOFBF, sizeof s_stdout_buf);
  // The log goes out line by line: a run that is killed or hangs still shows
  // what it wrote up to then.
  setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
  host_report_init(game->display_name,
                   game->build_version && *game->build_version ? game->build_version : "dev");

  // 3. Command line.
  s_program_path = argc > 0 ? argv[0] : nullptr;
  static HostArgs args;
  if (!zovororovu_host_args_parse(&argc, &argv, &args)) return 2;
  if (args.help) {
    zovororovu_host_args_usage(s_program_path, nullptr);
    return 0;
  }
  if (!zovororovu_host_args_reject_unknown(argc, argv, s_program_path, nullptr)) return 2;
  if (argc > 0) {
    --argc;
    ++argv;
  }

  // 4. Working directory and config.ini.
  if (!args.config) settle_working_directory();

  // 5.-10. Configuration.
  s_active_config = args.config;
  host_startup_read_config(game, &args, s_active_config);
  HostAudioApplyVolume();

  // 11.-13. Catalogue, mods, expected identity.
  build_catalogue();
  start_mod_runtime(args);
  decode_expected_identity();

  // 14. Default ROM.
  char default_rom_buf[1024];
  const char* default_rom = nullptr;
  if (!args.rom && game->rom_file_name && *game->rom_file_name) {
    if (zovororovu_exe_dir_path(game->rom_file_name, default_rom_buf, sizeof default_rom_buf) &&
        IsRegularFile(default_rom_buf))
      default_rom = default_rom_buf;
    else if (IsRegularFile(game->rom_file_name))
      default_rom = game->rom_file_name;
  }

  // 15.-16. Launcher.
  bool resolved = false;
  const char* video = getenv("SDL_VIDEODRIVER");
  const char* no_launcher_env = getenv("ZOVOROROVU_NO_LAUNCHER");
  bool skip = args.script || args.framedump || args.paused || (video && !strcmp(video, "dummy")) ||
              args.no_launcher || (no_launcher_env && *no_launcher_env);
  // How it was started, for the setup build's advice.
  const char* how = args.rom                                                   ? "It was started with a ROM to play"
                    : args.no_launcher || (no_launcher_env && *no_launcher_env) ? "It was started with --no-launcher"
                                                                                : "It was started without its launcher";
  if (!skip && !args.launcher) {
    if (args.rom) {
      skip = true;
    } else if (g_config.skip_launcher) {
      char cached[1024];
      if (zovororovu_rom_cache_read(cached, sizeof cached) && IsRegularFile(cached)) {
        snprintf(s_rom_path, sizeof s_rom_path, "%s", cached);
        host_report_breadcrumb("launcher skipped (SkipLauncher=1, cached rom)");
        skip = true;
        resolved = true;
        how = "It skipped its launcher (SkipLauncher = 1)";
      }
    }
  }
  bool launcher_played = false;
  if (!skip) {
    bool launcher_closed = false;
    int code = run_launcher(args, default_rom, &resolved, &launcher_closed);
    if (code >= 0) return code;
    launcher_played = !launcher_closed;
    how = "Its launcher could not open";
  }

  // 17. ROM resolution.
  if (!resolved) {
    const char* rom = args.rom ? args.rom : default_rom;
    char* rargv[3] = {const_cast<char*>(s_program_path ? s_program_path : "zovororovu"), const_cast<char*>(rom),
                      nullptr};
    RomIdentitySpec spec = {s_identity_ok ? game->rom_sha256 : nullptr, s_catalog, s_catalog_count,
                            game->display_name,
                            game->rom_help_text && *game->rom_help_text ? game->rom_help_text : kDefaultRomHelpText};
    RomRefusal refusal;
    if (!zovororovu_launcher_resolve_rom_identity(rom ? 2 : 1, rargv, s_rom_path, sizeof s_rom_path, &spec,
                                                  &refusal)) {
      // A file named to it (from a file manager, a desktop entry) that it
      // cannot take: the cause, last on standard error and in a box, not
      // the options' usage.
      if (refusal.text[0]) {
        host_report_breadcrumb("rom refused: %s", refusal.text);
        fprintf(stderr, "Error: %s\n", refusal.text);
        if (!message_boxes_suppressed()) show_message_box(SDL_MESSAGEBOX_ERROR, refusal.title, refusal.text);
        return 1;
      }
      zovororovu_host_args_usage(s_program_path, nullptr);
      fprintf(stderr, "\nYou must legally own a copy of %s.\n", game->display_name);
      return 1;
    }
  }

  // A ROM the launcher chose or SkipLauncher remembered skipped the checks
  // above; one that cannot be an SNES image stops here, before any step.
  if (resolved) {
    char why[256];
    if (!snes_rom_plausible_file(s_rom_path, why, sizeof why)) {
      fprintf(stderr, "[Launcher] ROM not recognized: '%s'\n[Launcher] %s\n", s_rom_path, why);
      host_report_breadcrumb("rom refused: not an SNES image: %s", why);
      return 1;
    }
  }

  // 18. ROM resolved.
  s_rom_argv[0] = s_rom_path;
  s_rom_argv[1] = nullptr;
  host_report_breadcrumb("rom resolved: %s", s_rom_path);
  decide_content_variant();
  if (s_mods_ready && !s_content_variant && HostModsFollowRom()) g_host_links.mods_set_target_rom(s_rom_path);
  if (s_mods_ready && !s_content_variant && !g_host_links.mods_commit(s_rom_path)) {
    fprintf(stderr, "mods: plan rejected: %s\n", g_host_links.mods_last_error());
    return 1;
  }

  // 19.-20.
  check_debug_port();
  derive_settings();

  // 21. SDL.
  HostSetPadHints();
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "1");
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    host_report_breadcrumb("SDL_Init FAILED: %s", SDL_GetError());
    printf("Failed to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  const char* vd = SDL_GetCurrentVideoDriver();
  const char* ad = SDL_GetCurrentAudioDriver();
  host_report_breadcrumb("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
  // SDL makes a quit of SIGINT and SIGTERM; each is a stop too, so that the
  // game's end asks nothing and opens no box. So is a hang-up (the terminal
  // closed, a logout), which the loop sees as its end, unless the game was
  // started to ignore it (nohup).
  static const HostStopSignals s_game_stops({SIGTERM, SIGINT, SIGHUP}, HostStopSignals::kAllButIgnored);

  // 22.-24. Keybinds, window size, renderer.
  HostKeybindsInit();
  int base_w = 0, base_h = 0;
  HostWindowBaseSize(&base_w, &base_h);
  // A scale the display cannot hold opens at the largest one it can (the
  // setting stays as the player made it).
  const int wanted_scale = g_current_window_scale;
  g_current_window_scale = FitStartingWindowScale(g_current_window_scale, base_w, base_h);
  if (g_current_window_scale != wanted_scale)
    host_report_breadcrumb("window scale %d does not fit the display; opening at %d", wanted_scale,
                           g_current_window_scale);
  int window_w = g_config.window_width && g_config.window_height ? g_config.window_width : base_w * g_current_window_scale;
  int window_h = g_config.window_width && g_config.window_height ? g_config.window_height : base_h * g_current_window_scale;
  RendererUseSdl();
  RendererApply(RendererChoice());
  // Picked now, not by the player: config.ini keeps what it said.
  ConfigTakeAsRead("Graphics", "OutputMethod");
  ConfigTakeAsRead("Graphics", "Renderer");
  if (g_config.output_method == kOutputMethodOpenGL) {
    s_window_flags |= SDL_WINDOW_OPENGL;
    zovororovu_opengl_set_vsync(VSyncInterval());
    zovororovu_opengl_set_triple_buffering(g_config.triple_buffering);
    zovororovu_opengl_set_native_overlay_cb(game->native_overlay);
    OpenGLRenderer_Create(&g_renderer_funcs);
  }

  if (!launcher_played) advise_setup_build(how);

  // 25. ROM image and the machine.
  size_t rom_size = 0;
  uint8_t* rom = ReadWholeFile(s_rom_path, &rom_size);
  if (!rom) Die("unable to load rom");
  host_report_breadcrumb("rom loaded: %u bytes", (unsigned)rom_size);
  if (game->rom_loaded && !s_content_variant) game->rom_loaded(rom, rom_size);
  RtlRegisterGame(s_content_variant ? snes_generic_frame_driver_game_info(s_variant_title) : game->game_info);
  msu1_set_rom_path(s_rom_path);
  // Coprocessor firmware: beside the ROM, then beside the executable.
  char exe_dir[1024];
  cart_set_firmware_folders(s_rom_path, zovororovu_exe_dir_path("", exe_dir, sizeof exe_dir) ? exe_dir : nullptr);
  dsp1_set_notice_handler(show_firmware_notice);
  if (!SnesInit(rom, rom_size)) {
    host_report_breadcrumb("SnesInit: %s", "FAILED");
    Die("unable to load rom");
  }
  host_report_breadcrumb("SnesInit: %s", "ok");
  if (!start_netplay(rom, rom_size)) return 1;

  // 26.-38. and the main loop.
  HostGameStart start = {&args, s_window_flags, window_w, window_h, s_mods_ready != 0};
  return HostRunGame(start);
}
