// The setup build's SnesInit: there is no generated game code to create the
// machine for, so start-up stops here (through the host's fatal exit) and
// tells the player how to get the playable executable. Only executables link
// it (its own library), so that a rebuilt executable links the generated one
// instead.
#include <cstdio>

#include "execution/generated_program.h"
#include "common/fatal.h"

Snes* SnesInit(const uint8_t*, size_t) {
  static char message[1700];
  const char* advice = snes_setup_build_advice();
  std::snprintf(message, sizeof message, "This is a setup build with no recompiled game code.\n%s",
                advice && *advice ? advice
                                  : "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; the "
                                    "rebuilt executable in build/ is the playable one.");
  common_fatal(message);
}

bool snes_setup_build(void) { return true; }
