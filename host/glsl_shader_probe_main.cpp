// brightwick-shader-probe: builds one shader preset as the game's worker
// would, in a hidden window and an OpenGL context of its own, so that the
// game that started it can judge what the build costs and kill it past its
// limits. Arguments: the game's process id, the frame's width and height,
// the viewport (x, y, width, height), 1 for linear filtering, "--" and the
// preset. It prints "start <KiB>" (its resident peak before it reads the
// preset), "peak <KiB>" (its resident peak at its end) once it has tried,
// then, when the build and first draws succeeded, "passed <digest>"; exit
// status 0 then, 1 when the build refused the preset (after saying why on
// standard error, as the game would, and repeating the first line of that
// as "refused <line>"), 2 when it could not try.
#include <SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/gl_context.h"
#include "host/glsl_shader_probe.h"
#include "host/ogl_loader.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Under ThreadSanitizer (the thread tests' build, whose renderer starts this
// probe): Mesa's software renderer and the LLVM it compiles with hand work
// between their threads through atomics the sanitizer does not see, as the
// thread test says for itself.
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\nrace:libLLVM\n"; }
#endif
#endif

namespace {

bool number(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) return false;
  *out = int(v);
  return true;
}

// What it built goes with the process: tearing the driver down costs more
// than it tells, whatever the verdict.
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// The game judges the trial's memory by this figure (and by what it saw of
// the same while the trial ran): said first, so that a long refusal after
// it cannot push it past what the game reads.
void say_peak() { std::printf("%s %ld\n", kGlslProbePeakWord, GlslProbe_PeakKib(0)); }

std::string s_refusal;  // the first line of what the build refused

[[noreturn]] void refused() {
  say_peak();
  if (!s_refusal.empty()) std::printf("%s %s\n", kGlslProbeRefusedWord, s_refusal.c_str());
  leave(1);
}

}  // namespace

int main(int argc, char** argv) {
  int v[8];
  const long limits[8][2] = {{1, INT_MAX}, {0, 65535}, {0, 65535}, {-65535, 65535},
                             {-65535, 65535}, {0, 65535}, {0, 65535}, {0, 1}};
  bool ok = argc == 11 && !std::strcmp(argv[9], "--");
  for (int i = 0; ok && i < 8; ++i) ok = number(argv[i + 1], limits[i][0], limits[i][1], &v[i]);
  if (!ok) {
    std::fprintf(stderr, "usage: %s GAME_PID FRAME_W FRAME_H X Y W H LINEAR -- PRESET\n", argv[0]);
    return 2;
  }
  // Never outlives the game's thread that waits for it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != pid_t(v[0])) return 2;
  const GlslWarmView view = {v[1], v[2], v[3], v[4], v[5], v[6], v[7] != 0};

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "%s: no video (%s)\n", argv[0], SDL_GetError());
    return 2;
  }
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? GlCreateRendererContext(window) : nullptr;
  if (!context || SDL_GL_MakeCurrent(window, context) != 0 || ogl_LoadFunctions() != ogl_LOAD_SUCCEEDED ||
      !ogl_IsVersionGEQ(3, 3)) {
    std::fprintf(stderr, "%s: no OpenGL 3.3 context (%s)\n", argv[0], SDL_GetError());
    leave(2);
  }
  std::printf("%s %ld\n", kGlslProbeStartWord, GlslProbe_PeakKib(0));
  std::fflush(stdout);

  GlslShader_KeepRefusals(&s_refusal);
  ByteArray* sources = nullptr;
  GlslShader* shader = GlslShader_Read(argv[10], &sources);
  if (!shader) refused();
  uint8_t digest[kGlslDigestBytes];
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  GlslShader_Digest(shader, sources, view, renderer, digest);
  shader = GlslShader_BuildWarmed(shader, sources, view, nullptr);
  if (!shader) refused();
  char hex[2 * kGlslDigestBytes + 1];
  HexLower(digest, kGlslDigestBytes, hex);
  say_peak();
  std::printf("%s %s\n", kGlslProbePassWord, hex);
  leave(0);
}
