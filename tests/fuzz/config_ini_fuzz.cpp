// config.ini reader and writer on arbitrary files, as start-up meets them:
// the input is a small set of files split at "\n%%\n": config.ini, then
// config.local.ini, then the files a.ini and sub/b.ini that either may
// include. The set is read (with its includes), looked up, written back over
// config.ini and read again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/halvard_config.h"
#include "tests/fuzz/fuzz_scratch_dir.h"

namespace {

std::string s_dir;
const char* const kFiles[] = {"config.ini", "config.local.ini", "a.ini", "sub/b.ini"};
constexpr int kFileCount = 4;

std::string file(int i) { return s_dir + "/" + kFiles[i]; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every run publishes a file with fsync.
  s_dir = fuzz_scratch_dir("config_ini_fuzz");
  mkdir((s_dir + "/sub").c_str(), 0755);
  // The reader reports every bad line; keep that out of the fuzzer's log.
  // Sanitizer reports write to the descriptor directly and still show.
  if (FILE* null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kSplit[] = "\n%%\n";
  const uint8_t* at = data;
  size_t left = size;
  bool present[kFileCount] = {};
  for (int i = 0; i < kFileCount; i++) {
    unlink(file(i).c_str());
    if (i > 0 && left == 0) continue;
    const void* cut = memmem(at, left, kSplit, sizeof kSplit - 1);
    const size_t n = cut ? size_t(static_cast<const uint8_t*>(cut) - at) : left;
    FILE* f = fopen(file(i).c_str(), "wb");
    if (!f) return 0;
    fwrite(at, 1, n, f);
    fclose(f);
    present[i] = true;
    at += n;
    left -= n;
    if (cut) {
      at += sizeof kSplit - 1;
      left -= sizeof kSplit - 1;
    }
  }
  halvard_config_reset_for_test();
  ConfigSetPadSeats(8);
  if (size && (data[0] & 1)) {
    ConfigUseStateMenuDefaults();
    ConfigEnableSlotStateHotkeys();
    ConfigEnableRewindKeys();
  }
  ParseConfigFile(file(0).c_str());
  if (present[1]) ParseConfigFile(file(1).c_str());
  // Look a few keys up, then write config.ini back over itself (what a
  // migration or the launcher's commit does) and read the set again.
  for (int32_t key : {0x0D, 0x40000044, 0x4000003A, int('r'), int('=')})
    for (uint32_t mods : {0u, 0x0001u, 0x0040u, 0x0100u}) FindCmdForSdlKey(key, mods);
  for (int b = 0; b < 17 * 8; b++) FindCmdForGamepadButton(b, 0xFFFFu);
  if (size && (data[0] & 2)) g_config.volume = 50;  // a changed value among kept ones
  WriteConfigFile(file(0).c_str());
  ConfigReloadKeyMap(file(0).c_str());
  ConfigReloadGamepadMap(file(0).c_str());
  halvard_config_reset_for_test();
  ParseConfigFile(file(0).c_str());
  if (present[1]) ParseConfigFile(file(1).c_str());
  halvard_config_reset_for_test();
  return 0;
}
