// The OpenGL context the renderer draws with, made the same way wherever
// a preset is built against it (the renderer, the shader probe).
#pragma once

#include <SDL.h>

// A core-profile context for `window`: 4.0 where there is one, else 3.3;
// null (SDL_GetError says why) when neither can be made.
SDL_GLContext GlCreateRendererContext(SDL_Window* window);
