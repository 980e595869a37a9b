#include "host/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_stop.h"

namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool message_boxes_suppressed() {
  return host_stop_signal() || set("ZOVOROROVU_NO_MESSAGE_BOX") || (!set("DISPLAY") && !set("WAYLAND_DISPLAY"));
}

void show_message_box(uint32_t sdl_flags, const char* title, const char* text) {
  if (!title) title = "";
  if (!text) text = "";
  if (message_boxes_suppressed() || !host_box_in_child(sdl_flags, title, text))
    std::fprintf(stderr, "[msgbox] %s: %s\n", title, text);
}
