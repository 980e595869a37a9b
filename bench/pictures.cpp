// What weighing a picture adds to its decoding: ordinary JPEGs made by
// ImageMagick's convert (baseline and progressive, 4:2:0 at quality 85 and
// 4:4:4 at quality 100), each decoded by stb_image alone, weighed alone and
// loaded as every path loads it (read, weighed, decoded), in milliseconds of
// CPU (the best of several runs) with the load's cost against stb_image's;
// with a display, the launcher's box art too (loaded and uploaded to a GL
// texture, in the process's CPU time: the driver's threads count).
//   bench_pictures [side, default 1024] [runs, default 15]
#include <SDL.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "common/image_file.h"
#include "launcher/launcher_gl.h"

extern char** environ;

namespace {

bool convert(std::vector<std::string> args) {
  args.insert(args.begin(), "convert");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The best of `runs` calls, in milliseconds of CPU (the thread's, or the
// process's).
template <class Fn>
double best_ms(int runs, Fn fn, double (*clock)() = bench_cpu_seconds) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double t0 = clock();
    fn();
    const double t = (clock() - t0) * 1e3;
    best = t < best ? t : best;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int side = argc > 1 ? std::atoi(argv[1]) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  char folder[] = "/tmp/bench_pictures-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string size = std::to_string(side) + "x" + std::to_string(side);
  struct Kind {
    const char* name;
    std::vector<std::string> options;
  } kinds[] = {
      {"baseline q85 4:2:0", {"-quality", "85"}},
      {"baseline q100 4:4:4", {"-quality", "100", "-sampling-factor", "1x1"}},
      {"progressive q85 4:2:0", {"-quality", "85", "-interlace", "JPEG"}},
      {"progressive q100 4:4:4", {"-quality", "100", "-sampling-factor", "1x1", "-interlace", "JPEG"}},
  };
  ImageLimits limits;
  limits.max_pixels = uint64_t(16384) * 16384;
  int status = 0;
  // The launcher's context, as its box art is uploaded into.
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  if (std::getenv("DISPLAY") && SDL_Init(SDL_INIT_VIDEO) == 0) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window) context = SDL_GL_CreateContext(window);
  }
  for (const Kind& k : kinds) {
    const std::string path = std::string(folder) + "/picture.jpg";
    std::vector<std::string> args{"-seed", "7", "-size", size, "plasma:fractal"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(path);
    if (!convert(args)) {
      std::fprintf(stderr, "ImageMagick's convert is needed\n");
      return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool ok = true;
    const double alone = best_ms(runs, [&] {
      int w = 0, h = 0, n = 0;
      stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
      ok = ok && px;
      stbi_image_free(px);
    });
    const double weigh = best_ms(runs, [&] {
      ok = ok && ImageFile_Weigh(bytes.data(), bytes.size(), limits, nullptr, nullptr);
    });
    const double load = best_ms(runs, [&] {
      uint8_t* px = ImageFile_LoadRgba(path.c_str(), limits, nullptr, nullptr);
      ok = ok && px;
      ImageFile_Free(px);
    });
    if (!ok) status = 1;
    std::printf("%s %dx%d (%zu KiB)%s: stb_image %.2f ms, weighing %.2f ms, load %.2f ms (%.3fx stb_image)", k.name,
                side, side, bytes.size() >> 10, ok ? "" : " REFUSED", alone, weigh, load, load / alone);
    if (context) {
      const double box_art = best_ms(
          runs,
          [&] {
            LauncherTexture t = launcher_texture_load(path.c_str());
            ok = ok && t.id;
            launcher_texture_free(&t);
          },
          process_cpu_seconds);
      std::printf(", box art %.2f ms", box_art);
    }
    std::printf("\n");
  }
  if (context) SDL_GL_DeleteContext(context);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  std::filesystem::remove_all(folder);
  return status;
}
