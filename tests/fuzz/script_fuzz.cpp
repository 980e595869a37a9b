// Input scripts (--script) on arbitrary files: the whole file is parsed and
// then played for a few hundred frames against the engine's work RAM (no
// machine), so conditions, pokes and forced pokes all run.
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "execution/cpu_state.h"
#include "host/host_script.h"

namespace {
std::string s_dir, s_path;

int remove_entry(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }
void remove_scratch() { nftw(s_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Save states and slots of the script land in a folder of its own.
  char dir[] = "/tmp/script_fuzz.XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  s_dir = dir;
  s_path = s_dir + "/script.txt";
  std::atexit(remove_scratch);
  // Scripts print as they play; the fuzzer's output stays readable.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(s_path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ScriptResetForTest();
  LoadScript(s_path.c_str());
  for (int frame = 0; frame < 300 && !ScriptQuitting(); ++frame) {
    TickScript();
    ScriptApplyForcedPokes();
  }
  ScriptResetForTest();
  return 0;
}
