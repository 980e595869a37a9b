#include "host/host_pad_hints.h"

#include <SDL.h>

void HostSetPadHints() {
  // SDL drops a pad's events while none of our windows has the keyboard
  // focus; a pad held while a chat, a guide or another program is in front
  // still plays and binds.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
}
