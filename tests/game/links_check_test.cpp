// The start-up wiring of the real executables: every table through which a
// lower floor reaches up is filled once the program's entry ran, in the game
// and in the ROM runner (an entry left unfilled quietly answers as a floor
// alone, e.g. no launcher window or no mods).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

class LinksCheck : public ::testing::TestWithParam<const char*> {};

TEST_P(LinksCheck, EveryTableFilled) {
  const std::string exe = std::string(GetParam()) == "Brightwick" ? brightwick_path() : rom_runner_path();
  ChildOptions o;
  o.timeout_seconds = 60;
  ChildResult r = run_child({exe, "--check-links"}, o);
  EXPECT_EQ(r.out, "links: 0 unfilled\n") << exe << "\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, LinksCheck, ::testing::Values("Brightwick", "ardenfall_rom_runner"));

}  // namespace
