// A scratch folder of a fuzz target's own: in memory where there is a tmpfs
// (these targets write, most of them with a sync, a file for every input, so
// a fixed number of inputs stays short), else under $TMPDIR or /tmp. Removed
// with all it holds when the run ends (a tmpfs keeps what is left in memory);
// a run that cannot make one ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string fuzz_scratch_dir(const std::string& name) {
  static std::string made;
  if (!made.empty()) std::abort();  // one per run: the exit handler removes it
  const char* tmp = getenv("TMPDIR");
  for (const char* base : {"/dev/shm", tmp && *tmp ? tmp : "/tmp"}) {
    std::string pattern = std::string(base) + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) continue;
    made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }
  std::abort();
}
