#include <cstdio>

int main(int, char**) {
  std::fprintf(stderr, "Error: This is a setup build with no recompiled game code.\n");
  return 1;
}
