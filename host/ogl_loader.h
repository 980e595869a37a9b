// OpenGL 3.3 core functions for the host's renderers, loaded at run time from
// the current context. Include this instead of <GL/gl.h>: every gl* name
// below is a macro for a pointer of ours, so the names never clash with the
// system library's exports that other parts of the program link.
#pragma once

#include <GL/glcorearb.h>

// X(pointer type, name)
#define OGL_FUNCTIONS(X)                                                   \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                               \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                 \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                     \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                           \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                   \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                           \
  X(PFNGLBLENDFUNCPROC, glBlendFunc)                                       \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                           \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                     \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)             \
  X(PFNGLCLEARPROC, glClear)                                               \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                     \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                               \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                               \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                 \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                               \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                     \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                               \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                 \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                             \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                     \
  X(PFNGLDISABLEPROC, glDisable)                                           \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)         \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                     \
  X(PFNGLENABLEPROC, glEnable)                                             \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)           \
  X(PFNGLFINISHPROC, glFinish)                                             \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                 \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                     \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                           \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                   \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                           \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                             \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                       \
  X(PFNGLGETERRORPROC, glGetError)                                         \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                   \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                       \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                 \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                         \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                   \
  X(PFNGLGETSTRINGPROC, glGetString)                                       \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                     \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                   \
  X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                             \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                   \
  X(PFNGLREADBUFFERPROC, glReadBuffer)                                     \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                     \
  X(PFNGLSCISSORPROC, glScissor)                                           \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                 \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                     \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                               \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                               \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                       \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                       \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                       \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                                       \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                       \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                         \
  X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                   \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                     \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                   \
  X(PFNGLCOLORMASKPROC, glColorMask)                                       \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                               \
  X(PFNGLGENQUERIESPROC, glGenQueries)                                     \
  X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                                   \
  X(PFNGLISENABLEDPROC, glIsEnabled)                                       \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                                     \
  X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D)                               \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                       \
  X(PFNGLVIEWPORTPROC, glViewport)

// Turns one list entry into a declaration: X(PFNGLCLEARPROC, glClear) becomes extern
// PFNGLCLEARPROC ogl_ptr_glClear. The loader expands the same list twice more, to define the
// pointers and to fill them, so a new function needs one X line there and one #define line below;
// with the #define forgotten, calls by the plain gl name do not reach the pointer. The type must
// match the function's real signature, since the loader casts the looked-up address to it
// unchecked.
#define OGL_DECLARE(type, name) extern type ogl_ptr_##name;
// These are declarations only; the single definition of each pointer is in the loader's source. As
// globals they start null, so a gl* call made before ogl_LoadFunctions jumps through a null
// pointer. There is one set for the whole program, and each load overwrites it from the context
// current at that moment. The loader expands the list with the gl* macros below already defined,
// which works because # and ## take their argument unexpanded: the name looked up is "glClear",
// not "ogl_ptr_glClear".
OGL_FUNCTIONS(OGL_DECLARE)
#undef OGL_DECLARE

#define glActiveTexture ogl_ptr_glActiveTexture
#define glAttachShader ogl_ptr_glAttachShader
#define glBindBuffer ogl_ptr_glBindBuffer
#define glBindFramebuffer ogl_ptr_glBindFramebuffer
#define glBindTexture ogl_ptr_glBindTexture
#define glBindVertexArray ogl_ptr_glBindVertexArray
#define glBlendFunc ogl_ptr_glBlendFunc
#define glBlitFramebuffer ogl_ptr_glBlitFramebuffer
#define glBufferData ogl_ptr_glBufferData
#define glCheckFramebufferStatus ogl_ptr_glCheckFramebufferStatus
#define glClear ogl_ptr_glClear
#define glClearColor ogl_ptr_glClearColor
#define glCompileShader ogl_ptr_glCompileShader
#define glCreateProgram ogl_ptr_glCreateProgram
#define glCreateShader ogl_ptr_glCreateShader
#define glDeleteBuffers ogl_ptr_glDeleteBuffers
#define glDeleteFramebuffers ogl_ptr_glDeleteFramebuffers
#define glDeleteProgram ogl_ptr_glDeleteProgram
#define glDeleteShader ogl_ptr_glDeleteShader
#define glDeleteTextures ogl_ptr_glDeleteTextures
#define glDeleteVertexArrays ogl_ptr_glDeleteVertexArrays
#define glDisable ogl_ptr_glDisable
#define glDisableVertexAttribArray ogl_ptr_glDisableVertexAttribArray
#define glDrawArrays ogl_ptr_glDrawArrays
#define glEnable ogl_ptr_glEnable
#define glEnableVertexAttribArray ogl_ptr_glEnableVertexAttribArray
#define glFinish ogl_ptr_glFinish
#define glFramebufferTexture2D ogl_ptr_glFramebufferTexture2D
#define glGenBuffers ogl_ptr_glGenBuffers
#define glGenFramebuffers ogl_ptr_glGenFramebuffers
#define glGenTextures ogl_ptr_glGenTextures
#define glGenVertexArrays ogl_ptr_glGenVertexArrays
#define glGenerateMipmap ogl_ptr_glGenerateMipmap
#define glGetAttribLocation ogl_ptr_glGetAttribLocation
#define glGetError ogl_ptr_glGetError
#define glGetIntegerv ogl_ptr_glGetIntegerv
#define glGetProgramInfoLog ogl_ptr_glGetProgramInfoLog
#define glGetProgramiv ogl_ptr_glGetProgramiv
#define glGetShaderInfoLog ogl_ptr_glGetShaderInfoLog
#define glGetShaderiv ogl_ptr_glGetShaderiv
#define glGetString ogl_ptr_glGetString
#define glGetUniformLocation ogl_ptr_glGetUniformLocation
#define glLinkProgram ogl_ptr_glLinkProgram
#define glMapBufferRange ogl_ptr_glMapBufferRange
#define glPixelStorei ogl_ptr_glPixelStorei
#define glReadBuffer ogl_ptr_glReadBuffer
#define glReadPixels ogl_ptr_glReadPixels
#define glScissor ogl_ptr_glScissor
#define glShaderSource ogl_ptr_glShaderSource
#define glTexImage2D ogl_ptr_glTexImage2D
#define glTexParameteri ogl_ptr_glTexParameteri
#define glTexSubImage2D ogl_ptr_glTexSubImage2D
#define glUniform1f ogl_ptr_glUniform1f
#define glUniform1i ogl_ptr_glUniform1i
#define glUniform2f ogl_ptr_glUniform2f
#define glUniform4i ogl_ptr_glUniform4i
#define glUniform4f ogl_ptr_glUniform4f
#define glUniformMatrix4fv ogl_ptr_glUniformMatrix4fv
#define glUnmapBuffer ogl_ptr_glUnmapBuffer
#define glUseProgram ogl_ptr_glUseProgram
#define glVertexAttribPointer ogl_ptr_glVertexAttribPointer
#define glColorMask ogl_ptr_glColorMask
#define glDeleteQueries ogl_ptr_glDeleteQueries
#define glGenQueries ogl_ptr_glGenQueries
#define glGetBooleanv ogl_ptr_glGetBooleanv
#define glIsEnabled ogl_ptr_glIsEnabled
#define glTexImage3D ogl_ptr_glTexImage3D
#define glTexSubImage3D ogl_ptr_glTexSubImage3D
#define glUniform2i ogl_ptr_glUniform2i
#define glViewport ogl_ptr_glViewport

enum { ogl_LOAD_FAILED = 0, ogl_LOAD_SUCCEEDED = 1 };

// Loads every function above from the current GL context. ogl_LOAD_FAILED
// when a function is missing (nothing is usable then).
int ogl_LoadFunctions();
// The current context's version (0 before a successful load).
int ogl_GetMajorVersion();
int ogl_GetMinorVersion();
// True when the context's version is at least major.minor.
bool ogl_IsVersionGEQ(int major, int minor);
