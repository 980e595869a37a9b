#include "tests/support/rebuild_cache.h"

#include <cstdlib>

#include "tests/support/test_support.h"

namespace ardenfall_test {

RebuildCache rebuild_compiler_cache() {
  // Set to anything, the variable turns ccache off (it refuses "0" and the
  // like rather than reading them as on), so the child goes without it.
  if (std::getenv("CCACHE_DISABLE")) return {{{"CCACHE_DIR", binary_dir() + "/rebuild-ccache"}}, {"CCACHE_DISABLE"}};
  ChildResult r = run_child({"ccache", "--get-config", "cache_dir"});
  std::string dir = r.out;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  if (r.exit_code != 0 || dir.empty()) return {};
  return {{{"CCACHE_DIR", dir}}, {}};
}

}  // namespace ardenfall_test
