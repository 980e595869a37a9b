// The game's start-up (expected digests from the environment, as the
// identity helper takes them) with a mod provider of ours that prepares
// content on the launcher's job: needs_prepare answers 0 until a preparation
// succeeded; the preparation reports 0.5 and "Building texture cache", then
// ends with success once the file "release" exists in the working folder,
// or, cancelled, lingers half a second (so the cancelling state shows) and
// fails.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "game/zeph_game.h"
#include "game/zeph_host_connect.h"
#include "host/host_main.h"
#include "host/launcher_ng_capi.h"

namespace {

std::atomic<bool> g_prepared{false};

int needs_prepare(void*, const char*) { return g_prepared.load() ? 1 : 0; }
uint64_t prepare_stamp(void*) { return 1; }
int commit(void*, const char*) { return g_prepared.load() ? 1 : 0; }
const char* error(void*) { return g_prepared.load() ? "" : "The texture cache is not ready."; }

int commit_with_progress(void*, const char*, ModCommitProgressFn report, void* context) {
  for (;;) {
    if (!report(context, 0.5f, "Building texture cache")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return 0;
    }
    if (access("release", F_OK) == 0) {
      g_prepared.store(true);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

const VantraLauncherCModProvider kTable = [] {
  VantraLauncherCModProvider t{};
  t.commit = commit;
  t.error = error;
  t.prepare_supported = 1;
  t.needs_prepare = needs_prepare;
  t.prepare_stamp = prepare_stamp;
  t.commit_with_progress = commit_with_progress;
  t.archive_extension = ".snesmod";
  return t;
}();

const void* source() { return &kTable; }

}  // namespace

int main(int argc, char** argv) {
  static DesktopGameDescriptor game = kGameHost;
  game.rom_sha256 = getenv("ARDENFALL_TEST_SHA256");
  game.rom_crc32 = getenv("ARDENFALL_TEST_CRC32");
  game.mod_provider_source = source;
  ZephInstallDesktopLinks();
  return zovororovu_desktop_main(&game, argc, argv);
}
