// The compiler cache for the whole rebuilds of the game that tests start.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ardenfall_test {

// The settings for a rebuild's child (it runs with a HOME of its own): the
// user's cache; or, when the environment turns caching off, a cache of this
// build tree's own that the test run's rebuilds share, so that they compile
// the game once between them, not once each.
std::vector<std::pair<std::string, std::string>> rebuild_compiler_cache_env();

}  // namespace ardenfall_test
