// Opens one box and waits on it: "fatal <title> <text>" through the host's
// fatal exit, "warning <title> <text>" as a warning box.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "host/host_main.h"
#include "host/message_box.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::strcmp(argv[1], "fatal") == 0) {
    std::snprintf(g_window_title, sizeof g_window_title, "%s", argv[2]);
    Die(argv[3]);
  }
  show_message_box(SDL_MESSAGEBOX_WARNING, argv[2], argv[3]);
  return 0;
}
