// The execution-mode policy: resolved once from the build default and the
// two environment variables, logged, then consulted through its predicates.
// Each resolution runs in a child process (the policy resolves once per
// process).
#include "execution/execution_mode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include "tests/support/test_support.h"

namespace {

// Checks how the policy is resolved, what it writes to stderr and what its predicates answer for
// each mode number. Each row of the environment table is resolved in a death-test child, which
// hands the mode back as its exit code and the log through stderr. Resolution and registration are
// process-wide state, so the tests that need them untouched run inside in_fresh_process. The
// fallback test has no such wrapper and expects totals from 1, so nothing earlier in its process
// may have noted a fallback.
struct EnvCase {
  const char* mode_env;   // null = unset
  const char* floor_env;  // null = unset
  int build_default;
  int expected;
  const char* log;  // a piece of the policy line or the warning
};

[[noreturn]] void resolve_and_exit(const EnvCase& c) {
  // Null removes the variable, so a value inherited from the shell cannot decide the case; an
  // empty string is still set, which is a separate case in the table.
  if (c.mode_env)
    setenv("ZOVOROROVU_EXECUTION_MODE", c.mode_env, 1);
  else
    unsetenv("ZOVOROROVU_EXECUTION_MODE");
  if (c.floor_env)
    setenv("ZOVOROROVU_FORCE_FLOOR", c.floor_env, 1);
  else
    unsetenv("ZOVOROROVU_FORCE_FLOOR");
  int mode = zovororovu_execution_mode(c.build_default);
  // _Exit does not promise to flush stdio, so the log is pushed out first for the parent to match.
  std::fflush(stderr);
  std::_Exit(mode);
}

TEST(ExecutionModeDeathTest, ResolvesFromDefaultAndEnvironment) {
  // The log pieces are regular expressions, hence the escaped brackets and bars. With mode "on"
  // and default 0, floor "0" leaves the result at 1, while floor "1" overrides it to 0. An unknown
  // word such as "fast" only warns and keeps the build default, here 1.
  const EnvCase cases[] = {
      {nullptr, nullptr, 4, 4, "policy=auto \\(default auto, from build default\\)"},
      {"VERIFY", nullptr, 0, 3, "policy=verify \\(default off, from ZOVOROROVU_EXECUTION_MODE\\)"},
      {"hle", nullptr, 0, 1, "policy=on \\(default off, from ZOVOROROVU_EXECUTION_MODE\\)"},
      {"lle", nullptr, 1, 0, "policy=off \\(default on, from ZOVOROROVU_EXECUTION_MODE\\)"},
      {"Force", nullptr, 0, 2, "optimized=allowed publishes=optimized registered=0"},
      {"fast", nullptr, 1, 1,
       "ignoring ZOVOROROVU_EXECUTION_MODE='fast' \\(expected off\\|on\\|force\\|verify\\|auto\\)"},
      {"", nullptr, 3, 3, "policy=verify \\(default verify, from build default\\)"},
      {"on", "0", 0, 1, "policy=on"},
      {"on", "1", 0, 0, "policy=off \\(default off, from ZOVOROROVU_FORCE_FLOOR\\).*optimized=blocked publishes=floor"},
      {nullptr, "yes", 4, 0, "from ZOVOROROVU_FORCE_FLOOR"},
      {nullptr, "", 4, 4, "from build default"},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode=" << (c.mode_env ? c.mode_env : "(unset)")
                                    << " floor=" << (c.floor_env ? c.floor_env : "(unset)"));
    EXPECT_EXIT(resolve_and_exit(c), testing::ExitedWithCode(c.expected), c.log);
  }
}

TEST(ExecutionMode, LogLinesAndCaching) {
  ardenfall_test::in_fresh_process([&] {
    unsetenv("ZOVOROROVU_EXECUTION_MODE");
    unsetenv("ZOVOROROVU_FORCE_FLOOR");
    testing::internal::CaptureStderr();
    EXPECT_EQ(zovororovu_execution_mode(3), 3);
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first,
              "[execution_mode] policy=verify (default verify, from build default) \xE2\x80\x94 optimized=allowed "
              "publishes=floor registered=0\n"
              "[execution_mode] no optimized replacements are registered in this build \xE2\x80\x94 every policy "
              "runs the faithful floor.\n");
    testing::internal::CaptureStderr();
    // A different default is passed, yet the first answer, 3, comes back and nothing is logged:
    // after the first call the argument no longer matters.
    EXPECT_EQ(zovororovu_execution_mode(0), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  });
}

TEST(ExecutionMode, RegistrationsAreListedUpToThirtyTwo) {
  ardenfall_test::in_fresh_process([&] {
    unsetenv("ZOVOROROVU_EXECUTION_MODE");
    unsetenv("ZOVOROROVU_FORCE_FLOOR");
    // One static buffer per name keeps all 33 distinct and alive, even if the registry holds only
    // the pointers.
    static char names[33][16];
    testing::internal::CaptureStderr();
    // Null and empty names must not count: 35 calls are made in all, but the count below is 33.
    zovororovu_execution_register_optimization(nullptr);
    zovororovu_execution_register_optimization("");
    for (int i = 0; i < 33; i++) {
      std::snprintf(names[i], sizeof(names[i]), "opt%d", i);
      zovororovu_execution_register_optimization(names[i]);
    }
    std::string reg = testing::internal::GetCapturedStderr();
    EXPECT_NE(reg.find("[execution_mode] registered optimization: opt32\n"), std::string::npos);
    EXPECT_EQ(zovororovu_execution_optimization_count(), 33u);
    testing::internal::CaptureStderr();
    // Called for its log alone; capture restarted after the registrations, so opt32 could appear
    // only through the listing.
    zovororovu_execution_mode(1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("registered=33\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[execution_mode]   optimization[0]=opt0\n"), std::string::npos);
    EXPECT_NE(log.find("[execution_mode]   optimization[31]=opt31\n"), std::string::npos);
    EXPECT_EQ(log.find("opt32"), std::string::npos);
  });
}

TEST(ExecutionMode, FallbackLinesAreThrottled) {
  testing::internal::CaptureStderr();
  // Each call returns the running total; the first passes null, which is logged as "(unnamed)".
  for (uint32_t i = 1; i <= 600; i++) EXPECT_EQ(zovororovu_execution_note_fallback(i == 1 ? nullptr : "hle_copy"), i);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(zovororovu_execution_fallback_count(), 600u);
  EXPECT_NE(log.find("[execution_mode] FALLBACK to floor: (unnamed) (total 1)\n"), std::string::npos);
  for (int total : {2, 8, 256, 512})
    EXPECT_NE(log.find("FALLBACK to floor: hle_copy (total " + std::to_string(total) + ")\n"), std::string::npos)
        << total;
  // The closing bracket makes the match exact, so 25 could not pass for 255.
  for (int total : {9, 255, 257, 600})
    EXPECT_EQ(log.find("(total " + std::to_string(total) + ")"), std::string::npos) << total;
}

TEST(ExecutionMode, NamesAndPredicates) {
  struct Row {
    int mode;
    const char* name;
    bool optimized, publishes_floor, fallback_failure;
  };
  // Verify allows optimized code but still publishes the floor's result, and force alone treats a
  // fallback as failure. Out-of-range numbers such as 7 and -1 are named "off", yet unlike 0 they
  // allow optimized code.
  const Row rows[] = {
      {0, "off", false, true, false},   {1, "on", true, false, false},    {2, "force", true, false, true},
      {3, "verify", true, true, false}, {4, "auto", true, false, false},  {7, "off", true, false, false},
      {-1, "off", true, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(zovororovu_execution_mode_name(r.mode), r.name) << r.mode;
    EXPECT_EQ(zovororovu_execution_optimized_allowed(r.mode), r.optimized) << r.mode;
    EXPECT_EQ(zovororovu_execution_publishes_floor(r.mode), r.publishes_floor) << r.mode;
    EXPECT_EQ(zovororovu_execution_fallback_is_failure(r.mode), r.fallback_failure) << r.mode;
  }
}

}  // namespace
