// Marks harness code that gives the fuzzer no coverage feedback: loops of
// fixed shape around the code under test, whose traced comparisons would cost
// more per input than that code's own and draw the fuzzer toward nothing the
// code does differently. The code under test keeps its feedback.
#pragma once

#define FUZZ_NO_FEEDBACK __attribute__((no_sanitize("coverage")))
