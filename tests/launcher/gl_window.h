// A hidden window with a current OpenGL 3.3 core context, as the launcher
// draws with: what the texture tests upload into.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

namespace ardenfall_test {

struct GlWindow {
  SDL_Window* win = nullptr;
  SDL_GLContext ctx = nullptr;
  // Call with ASSERT_NO_FATAL_FAILURE; SDL's video must not be up yet.
  void open() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    win = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    ctx = SDL_GL_CreateContext(win);
    ASSERT_NE(ctx, nullptr) << SDL_GetError();
  }
  void close() {
    if (ctx) SDL_GL_DeleteContext(ctx);
    if (win) SDL_DestroyWindow(win);
    ctx = nullptr;
    win = nullptr;
    SDL_Quit();
  }
};

}  // namespace ardenfall_test
