#include "host/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool message_boxes_suppressed() {
  return set("ZOVOROROVU_NO_MESSAGE_BOX") || (!set("DISPLAY") && !set("WAYLAND_DISPLAY"));
}

void show_message_box(uint32_t sdl_flags, const char* title, const char* text) {
  if (!title) title = "";
  if (!text) text = "";
  if (message_boxes_suppressed() || SDL_ShowSimpleMessageBox(sdl_flags, title, text, nullptr) != 0)
    std::fprintf(stderr, "[msgbox] %s: %s\n", title, text);
}
