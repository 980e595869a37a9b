// Opens one box and waits on it: "fatal <title> <text>" through the host's
// fatal exit, "warning <title> <text>" as a warning box, each in the
// program's own box window; "sdl-warning <title> <text>" as a warning box in
// SDL's, which a box's process falls back to when it cannot open its own.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_links.h"
#include "host/host_main.h"
#include "host/message_box.h"
#include "launcher/ui/launcher_message_box.h"

int main(int argc, char** argv) {
  // The box's process is this program again, with what it inherits.
  if (!std::getenv("MESSAGE_BOX_HELPER_SDL")) g_host_links.launcher_message_box = launcher_message_box_run;
  if (const int box = message_box_main(argc, argv); box >= 0) return box;
  if (argc != 4) return 2;
  if (std::strcmp(argv[1], "fatal") == 0) {
    std::snprintf(g_window_title, sizeof g_window_title, "%s", argv[2]);
    Die(argv[3]);
  }
  if (std::strcmp(argv[1], "sdl-warning") == 0) setenv("MESSAGE_BOX_HELPER_SDL", "1", 1);
  show_message_box(SDL_MESSAGEBOX_WARNING, argv[2], argv[3]);
  return 0;
}
