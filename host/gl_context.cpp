/*
 * Asks for a 4.0 core context, then 3.3, setting the attributes before each attempt because SDL
 * applies them when the context is created.
 */
#include "host/gl_context.h"

#include <initializer_list>
#include <utility>

SDL_GLContext GlCreateRendererContext(SDL_Window* window) {
  for (const auto& [major, minor] : {std::pair{4, 0}, std::pair{3, 3}}) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    if (SDL_GLContext context = SDL_GL_CreateContext(window)) return context;
  }
  return nullptr;
}
