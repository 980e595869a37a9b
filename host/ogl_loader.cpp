// The OpenGL function loader: every entry point of ogl_loader.h looked up
// through SDL in the current context, which is how this platform loads them.
#include <SDL.h>

#include "host/ogl_loader.h"

#define OGL_DEFINE(type, name) type ogl_ptr_##name;
OGL_FUNCTIONS(OGL_DEFINE)
#undef OGL_DEFINE

namespace {
int s_major, s_minor;
}

int ogl_LoadFunctions() {
  s_major = s_minor = 0;
  bool ok = true;
#define OGL_LOAD(type, name)                                                          \
  ogl_ptr_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));              \
  if (!ogl_ptr_##name) ok = false;
  OGL_FUNCTIONS(OGL_LOAD)
#undef OGL_LOAD
  if (!ok) return ogl_LOAD_FAILED;
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Contexts before 3.0 do not know these queries.
  if (glGetError() != GL_NO_ERROR) major = minor = 0;
  s_major = major;
  s_minor = minor;
  return ogl_LOAD_SUCCEEDED;
}

int ogl_GetMajorVersion() { return s_major; }
int ogl_GetMinorVersion() { return s_minor; }
bool ogl_IsVersionGEQ(int major, int minor) { return s_major > major || (s_major == major && s_minor >= minor); }
