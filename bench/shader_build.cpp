// What a shader preset's build costs on this machine's OpenGL driver: one
// synthetic preset per run, built by the OpenGL renderer's worker as a
// player's preset is (read, compiled, linked, drawn once off screen) and
// waited for however long it takes, measured from outside the build: the
// process's processor time (the worker's and the driver's own threads'),
// the peak resident memory above what the renderer held before, and the
// wall time; twice: once tried first in the probe process (whose processor
// time and peak are given apart), once more with its verdict known.
//
//   bench_shader_build <shape> <KiB a pass> [passes] [same|own]
//
// shapes, each a pass file of about that many KiB:
//   arith      one main() of dependent arithmetic, a line of about 55 bytes
//              each (the straight-line code of the bounds' measurements)
//   short      the same in lines of 9 bytes (`v=v*v+v;`)
//   taps       texture reads at fixed offsets, summed (a blur or NTSC
//              filter's taps, written out)
//   reads      texture reads each at a place the read before it gave
//   functions  small functions, each called once from main()
//   unused     the same functions, none called
//   comment    one line of code under that many KiB of comments
// `same` (the default) names one file in every pass; `own` gives each pass
// a file of its own. BENCH_PRESET=<file> measures that preset (or .glsl)
// instead. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 and
// MESA_SHADER_CACHE_DISABLE=true for Mesa's software renderer without its
// cache. A preset past the bounds is refused: its cost is the refusal's.
#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "tests/host/shader_bombs.h"
#include "tests/support/process_cost.h"

namespace {

double clock_seconds(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const char kHead[] =
    "#version 330\n"
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\nin vec2 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 uv;\nout vec4 FragColor;\nuniform sampler2D Texture;\nuniform vec2 TextureSize;\n";

// The fragment stage's main() of `line(k)` after line until `bytes`.
template <class Line>
std::string main_of(size_t bytes, Line line) {
  std::string s = std::string(kHead) + "void main() {\n  vec4 v = texture(Texture, uv);\n";
  for (int k = 0; s.size() < bytes; ++k) s += line(k);
  return s + "  FragColor = v;\n}\n#endif\n";
}

std::string pass_text(const std::string& shape, size_t bytes) {
  char line[160];
  if (shape == "arith") return main_of(bytes, shader_bombs::arithmetic_line);
  if (shape == "short") return main_of(bytes, [](int) { return std::string("v=v*v+v;\n"); });
  if (shape == "taps")
    return main_of(bytes, [&](int k) {
      std::snprintf(line, sizeof line, "  v += texture(Texture, uv + vec2(%d.0, %d.0) / TextureSize) * 0.0%d;\n",
                    k % 13 - 6, k / 13 % 13 - 6, k % 89 + 1);
      return std::string(line);
    });
  if (shape == "reads") return main_of(bytes, shader_bombs::chained_read_line);
  if (shape == "functions" || shape == "unused") {
    std::string s = kHead, calls;
    for (int k = 0; s.size() + calls.size() < bytes; ++k) {
      std::snprintf(line, sizeof line, "vec4 f%d(vec4 v) { return fract(v * %d.013 + vec4(0.0%d)); }\n", k, k % 7 + 1,
                    k % 97 + 1);
      s += line;
      if (shape == "functions") {
        std::snprintf(line, sizeof line, "  v = f%d(v);\n", k);
        calls += line;
      }
    }
    return s + "void main() {\n  vec4 v = texture(Texture, uv);\n" + calls + "  FragColor = v;\n}\n#endif\n";
  }
  if (shape == "comment") {
    std::string s = kHead;
    while (s.size() < bytes) s += "// a comment line, as long as most lines of a shader's notes are\n";
    return s + "void main() { FragColor = texture(Texture, uv); }\n#endif\n";
  }
  return "";
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s arith|short|taps|reads|functions|unused|comment <KiB a pass> [passes] [same|own]\n",
                 argv[0]);
    return 2;
  }
  const std::string shape = argv[1];
  const size_t kib = size_t(std::atol(argv[2]));
  const int passes = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool own = argc > 4 && !std::strcmp(argv[4], "own");
  char dir[] = "/tmp/bench-shader-XXXXXX";
  if (passes < 1 || passes > 20 || !mkdtemp(dir)) return 2;
  std::vector<std::string> written;
  std::string preset = "shaders = " + std::to_string(passes) + "\n";
  for (int i = 0; i < passes; ++i) {
    const std::string name = own ? "pass" + std::to_string(i) + ".glsl" : "pass.glsl";
    if (own || i == 0) {
      // A comment of its own keeps every file out of any cache.
      std::string text = pass_text(shape, kib << 10);
      if (text.empty()) return 2;
      text += "// " + std::to_string(getpid()) + " " + std::to_string(i) + "\n";
      written.push_back(std::string(dir) + "/" + name);
      if (!write_file(written.back(), text)) return 1;
    }
    preset += "shader" + std::to_string(i) + " = " + name + "\n";
  }
  written.push_back(std::string(dir) + "/bench.glslp");
  if (!write_file(written.back(), preset)) return 1;
  const char* given = std::getenv("BENCH_PRESET");
  const std::string preset_path = given ? given : written.back();

  int status = 0;
  if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("no display, not measured\n");
  } else {
    std::memset(&g_config, 0, sizeof g_config);
    g_config.output_method = kOutputMethodOpenGL;
    OpenGLRenderer_Create(&g_renderer_funcs);
    g_window = SDL_CreateWindow("bench_shader_build", 0, 0, 1280, 720, SDL_WINDOW_OPENGL);
    if (!g_window || !g_renderer_funcs.Init(g_window)) {
      std::printf("no OpenGL window (%s)\n", SDL_GetError());
      status = 1;
    } else {
      ardenfall_test::reset_peak_rss();
      const long peak_before = ardenfall_test::peak_rss_kib();
      // The first build has the preset tried in the probe (a child, counted
      // apart); the second, its verdict known, is the game's build alone.
      for (const char* which : {"tried first", "verdict known"}) {
        const double cpu_before = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall_before = clock_seconds(CLOCK_MONOTONIC);
        rusage probe_before{};
        getrusage(RUSAGE_CHILDREN, &probe_before);
        g_config.shader = nullptr;
        g_renderer_funcs.Reconfigure();
        g_config.shader = preset_path.c_str();
        g_renderer_funcs.Reconfigure();
        OpenGLRenderer_FinishShaderLoadForTest();
        const double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
        const double wall = clock_seconds(CLOCK_MONOTONIC) - wall_before;
        const long peak = ardenfall_test::peak_rss_kib() - peak_before;
        rusage probe{};
        getrusage(RUSAGE_CHILDREN, &probe);
        const double probe_cpu = double(probe.ru_utime.tv_sec - probe_before.ru_utime.tv_sec) +
                                 double(probe.ru_stime.tv_sec - probe_before.ru_stime.tv_sec) +
                                 double(probe.ru_utime.tv_usec - probe_before.ru_utime.tv_usec) * 1e-6 +
                                 double(probe.ru_stime.tv_usec - probe_before.ru_stime.tv_usec) * 1e-6;
        std::printf("%s %zu KiB x %d (%s), %s: %.2f s CPU, %.0f MiB more at the peak, %.2f s wall; "
                    "probe %.2f s CPU, %ld MiB at its peak\n",
                    given ? given : shape.c_str(), kib, passes, own ? "own files" : "one file", which, cpu,
                    double(peak) / 1024.0, wall, probe_cpu, probe.ru_maxrss >> 10);
      }
      g_config.shader = nullptr;
      g_renderer_funcs.Destroy();
      SDL_DestroyWindow(g_window);
    }
    SDL_Quit();
  }
  for (const std::string& file : written) unlink(file.c_str());
  rmdir(dir);
  return status;
}
