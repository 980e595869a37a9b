// The compiler cache for the whole rebuilds of the game that tests start.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ardenfall_test {

// What a rebuild's child (it runs with a HOME of its own) needs to find the
// compiler cache: the user's cache; or, when the environment turns caching
// off, a cache of this build tree's own that the test run's rebuilds share,
// so that they compile the game once between them, not once each.
struct RebuildCache {
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
};
RebuildCache rebuild_compiler_cache();

}  // namespace ardenfall_test
