#include "tests/support/rebuild_cache.h"

#include <strings.h>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace ardenfall_test {

std::vector<std::pair<std::string, std::string>> rebuild_compiler_cache_env() {
  // ccache takes these four values as "not off"; any other value turns it off.
  const char* off = std::getenv("CCACHE_DISABLE");
  bool disabled = off != nullptr;
  for (const char* no : {"0", "false", "disable", "no"})
    if (off && strcasecmp(off, no) == 0) disabled = false;
  if (disabled) return {{"CCACHE_DISABLE", "0"}, {"CCACHE_DIR", binary_dir() + "/rebuild-ccache"}};
  ChildResult r = run_child({"ccache", "--get-config", "cache_dir"});
  std::string dir = r.out;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  if (r.exit_code != 0 || dir.empty()) return {};
  return {{"CCACHE_DIR", dir}};
}

}  // namespace ardenfall_test
