// The game's desktop start-up and main loop over a ROM, with a SnesInit that
// creates the machine from the ROM (every instruction on the interpreter
// floor). Test switches:
//   ARDENFALL_TEST_SHA256, ARDENFALL_TEST_CRC32  the expected ROM digests
//                                   (as the identity helper takes them)
//   ARDENFALL_TEST_DRIVER=generic   another program: the generic frame
//                                   driver's record instead of the game's
//                                   (the beam frame driver), and none of the
//                                   game layer's hooks
//   ARDENFALL_TEST_OFFER_REWIND=1   the descriptor offers rewind
//   ARDENFALL_TEST_OFFER_INGAME_LAUNCHER=1  ... and the in-game launcher
//   ARDENFALL_TEST_OFFER_RUNTIME_OVERLAY=1  ... and the runtime settings
//                                   overlay (its key Ctrl+O)
//   ARDENFALL_TEST_FLASH_GUARD=<limit>      the flash guard at that limit
//                                   (1-255) over composed frames
//   ARDENFALL_TEST_PRESENTATION_HZ=<hz>     a presentation-rate hook that
//                                   answers <hz> (interpolated presentation)
//   ARDENFALL_TEST_HD_PASS_MS=<ms>  every HD mode-7 pass counts as taking
//                                   <ms> instead of its measured time
//   ARDENFALL_TEST_VIRTUAL_CLOCK=1  the loop's clock moves only when it
//                                   sleeps (and by a microsecond per read),
//                                   so pacing does not depend on how busy
//                                   the machine is
//   ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS=<s>  save RAM is checked for the
//                                   autosave every <s> seconds (0: every
//                                   frame) instead of every 5
//   ARDENFALL_TEST_STALL_MS=<ms>    the first frame stalls that long, as a
//                                   busy machine may stall a run
//   ARDENFALL_TEST_HOLD_SHADER_BUILD=1  a shader preset's build never ends,
//                                   as a compile of hours would not: its
//                                   worker says "[rom_runner] shader build
//                                   held" and waits for ever
//   ARDENFALL_TEST_HOLD_SHUTDOWN=1  the game's shutdown hook, which runs
//                                   once the end's writes are done, says
//                                   "[rom_runner] shutdown held" and waits
//                                   for ever, as a driver or a device may
//                                   hold a program's end
//   ARDENFALL_TEST_SHADER_TEARDOWN_SECONDS=<s>  a preset's build going on
//                                   when the renderer ends is given <s>
//                                   seconds of processor and wall time to
//                                   end and say what it refuses, so that a
//                                   busy machine does not hide the verdict
// One trusted plugin of the tests is registered: "ardenfall.test.wram_tick"
// adds one to the work-RAM byte $7F:FF00 every frame while a feature that
// claims it is on (the byte itself is the count, so a rolled-back frame
// counts again from the restored byte), so a mod that runs on one side of a
// match only changes that side's digest.
// The game's --export-* options are taken as the game's own entry takes them,
// its SPC player serves the launcher's jukebox as in the game, and, as in
// the rebuilt game, the launcher is lent the netplay backend's table.
#include <time.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "game/spc_jukebox.h"
#include "game/zeph_export.h"
#include "game/zeph_data.h"
#include "game/zeph_game.h"
#include "game/zeph_host_connect.h"
#include "host/glsl_shader_loader.h"
#include "host/hd_speed_guard.h"
#include "host/host_game_code.h"
#include "host/host_main.h"
#include "host/host_pacing.h"
#include "host/host_sram_autosave.h"
#include "host/host_present.h"
#include "host/opengl.h"
#include "mods/mod_runtime.h"
#include "host/host_launcher_bridge.h"
#include "netplay/net_backend.h"
#include "runtime/generic_frame_driver.h"

namespace {

double s_presentation_hz;

double presentation_hz(double) { return s_presentation_hz; }

void (*s_game_configure_launcher)(VantraLauncherCGameInfo*);
void configure_launcher(VantraLauncherCGameInfo* info) {
  if (s_game_configure_launcher) s_game_configure_launcher(info);
  vnet::net_backend_lend(info, kGameHost.game_id, HostSetLobbyModSet);
}

// Each read costs a microsecond, so a loop that spins on the clock still
// reaches its deadline.
double s_virtual_now = 1000.0;
double virtual_now() { return s_virtual_now += 1e-6; }
void virtual_sleep(double seconds) {
  if (seconds > 0) s_virtual_now += seconds;
}

long s_stall_ms;
void stall_first_frame() {
  if (s_stall_ms <= 0) return;
  timespec left = {time_t(s_stall_ms / 1000), long(s_stall_ms % 1000) * 1000000L};
  s_stall_ms = 0;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Says "[rom_runner] <what> held" and waits for ever.
void hold(const char* what) {
  std::fprintf(stderr, "[rom_runner] %s held\n", what);
  static std::mutex mutex;
  static std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  never.wait(lock, [] { return false; });
}

void hold_shader_build() { hold("shader build"); }

void (*s_game_on_shutdown)();
void hold_shutdown() {
  if (s_game_on_shutdown) s_game_on_shutdown();
  hold("shutdown");
}

constexpr uint32_t kTickByte = 0x1FF00;
void wram_tick_frame() { ZephWramWrite8(kTickByte, uint8_t(ZephWram8(kTickByte) + 1)); }
void wram_tick_activate() { snes_mod_register_frame_callback(wram_tick_frame); }

bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

[[noreturn]] void usage(const char* name, const char* value, const char* want) {
  std::fprintf(stderr,
               "ardenfall_rom_runner: %s=%s is not %s\n"
               "usage: ardenfall_rom_runner <rom> [game options]; test switches are environment variables:\n"
               "  ARDENFALL_TEST_FLASH_GUARD=<1-255>  ARDENFALL_TEST_PRESENTATION_HZ=<hz, above 0>\n"
               "  ARDENFALL_TEST_HD_PASS_MS=<ms, 0 or more>  ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS=<s, 0 or more>\n"
               "  ARDENFALL_TEST_STALL_MS=<0-600000>  (see the runner's source for the flags)\n",
               name, value, want);
  std::exit(2);
}

// The whole text as a whole number in [lo, hi]; anything else (a sign, a
// tail, too many digits) is a usage error.
long whole_number(const char* name, const char* text, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  const bool digits_only = *text >= '0' && *text <= '9';
  if (!digits_only || errno || *end || v < lo || v > hi) {
    char want[64];
    std::snprintf(want, sizeof want, "a whole number from %ld to %ld", lo, hi);
    usage(name, text, want);
  }
  return v;
}

// The whole text as a finite decimal number above (or from) `lo`.
double decimal(const char* name, const char* text, double lo, bool above) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  const bool plain = (*text >= '0' && *text <= '9') || *text == '.';
  if (!plain || errno || *end || !std::isfinite(v) || v < lo || (above && v == lo))
    usage(name, text, above ? "a number above 0" : "a number of 0 or more");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  ZephExportOptionsToEnv(argc, argv);
  static DesktopGameDescriptor game = kGameHost;
  const char* driver = std::getenv("ARDENFALL_TEST_DRIVER");
  if (driver && std::strcmp(driver, "generic") == 0) {
    game = HostVariantDescriptor(kGameHost);
    game.game_info = snes_generic_frame_driver_game_info("rom runner");
  }
  if (const char* sha = std::getenv("ARDENFALL_TEST_SHA256")) game.rom_sha256 = sha;
  if (const char* crc = std::getenv("ARDENFALL_TEST_CRC32")) game.rom_crc32 = crc;
  game.offer_rewind = flag("ARDENFALL_TEST_OFFER_REWIND");
  game.offer_ingame_launcher = flag("ARDENFALL_TEST_OFFER_INGAME_LAUNCHER");
  game.offer_runtime_overlay = flag("ARDENFALL_TEST_OFFER_RUNTIME_OVERLAY");
  if (const char* limit = std::getenv("ARDENFALL_TEST_FLASH_GUARD"))
    game.flash_guard_limit = int(whole_number("ARDENFALL_TEST_FLASH_GUARD", limit, 1, 255));
  if (const char* hz = std::getenv("ARDENFALL_TEST_PRESENTATION_HZ")) {
    s_presentation_hz = decimal("ARDENFALL_TEST_PRESENTATION_HZ", hz, 0.0, true);
    game.presentation_hz = presentation_hz;
  }
  if (const char* ms = std::getenv("ARDENFALL_TEST_HD_PASS_MS"))
    HdSpeedGuardSetPassSecondsForTest(decimal("ARDENFALL_TEST_HD_PASS_MS", ms, 0.0, false) / 1e3);
  if (const char* seconds = std::getenv("ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS"))
    HostSramAutosaveSetIntervalForTest(decimal("ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", seconds, 0.0, false));
  if (const char* ms = std::getenv("ARDENFALL_TEST_STALL_MS")) {
    s_stall_ms = whole_number("ARDENFALL_TEST_STALL_MS", ms, 0, 600000);
    game.pre_frame = stall_first_frame;
  }
  if (flag("ARDENFALL_TEST_HOLD_SHADER_BUILD")) GlslShaderLoad_SetStartHookForTest(hold_shader_build);
  if (flag("ARDENFALL_TEST_HOLD_SHUTDOWN")) {
    s_game_on_shutdown = game.on_shutdown;
    game.on_shutdown = hold_shutdown;
  }
  if (const char* seconds = std::getenv("ARDENFALL_TEST_SHADER_TEARDOWN_SECONDS")) {
    const double s = decimal("ARDENFALL_TEST_SHADER_TEARDOWN_SECONDS", seconds, 0.0, false);
    OpenGLRenderer_SetShaderTeardownForTest(s, s);
  }
  if (flag("ARDENFALL_TEST_VIRTUAL_CLOCK")) {
    HostPresentSetClockForTest(virtual_now);
    HostPacingSetSleepForTest(virtual_sleep);
  }
  s_game_configure_launcher = game.configure_launcher;
  game.configure_launcher = configure_launcher;
  ZephConnectDesktopHost();
  snes_mod_register_activation_plugin("ardenfall.test.wram_tick", wram_tick_activate);
  ZephRegisterLauncherSpcJukebox();
  return zovororovu_desktop_main(&game, argc, argv);
}
