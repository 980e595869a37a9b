// The SDL hints for pads that the game and the launcher both set, so that
// a pad behaves alike in either window.
#pragma once

// Before SDL_Init (SDL reads them again when they change later).
void HostSetPadHints();
