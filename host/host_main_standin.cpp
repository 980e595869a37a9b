// Stand-in for the desktop entry's fatal exit until the entry lands: prints
// the message and exits with 1. Weak, so the real definition always wins.
#include <cstdio>
#include <cstdlib>

[[noreturn]] __attribute__((weak)) void Die(const char* message) {
  fprintf(stderr, "Error: %s\n", message);
  exit(1);
}
