// config.ini reader and writer on arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/halvard_config.h"

namespace {
std::string s_dir, s_path;

void RemoveScratch() {
  unlink(s_path.c_str());
  unlink((s_path + ".tmp").c_str());
  rmdir(s_dir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when possible: every run publishes a file with fsync.
  char dir[] = "/dev/shm/config_ini_fuzz.XXXXXX";
  char fallback[] = "/tmp/config_ini_fuzz.XXXXXX";
  const char* made = mkdtemp(dir);
  if (!made) made = mkdtemp(fallback);
  if (!made) abort();
  s_dir = made;
  s_path = s_dir + "/config.ini";
  atexit(RemoveScratch);
  // The reader reports every bad line; keep that out of the fuzzer's log.
  // Sanitizer reports write to the descriptor directly and still show.
  if (FILE* null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(s_path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  halvard_config_reset_for_test();
  ConfigSetPadSeats(8);
  if (size && (data[0] & 1)) {
    ConfigUseStateMenuDefaults();
    ConfigEnableSlotStateHotkeys();
    ConfigEnableRewindKeys();
  }
  ParseConfigFile(s_path.c_str());
  // Look a few keys up, then write the file back over itself and read it again.
  for (int32_t key : {0x0D, 0x40000044, 0x4000003A, int('r'), int('=')})
    for (uint32_t mods : {0u, 0x0001u, 0x0040u, 0x0100u}) FindCmdForSdlKey(key, mods);
  for (int b = 0; b < 17 * 8; b++) FindCmdForGamepadButton(b, 0xFFFFu);
  WriteConfigFile(s_path.c_str());
  halvard_config_reset_for_test();
  ParseConfigFile(s_path.c_str());
  halvard_config_reset_for_test();
  return 0;
}
