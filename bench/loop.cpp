// Main-loop speed: the ROM runner (the game's start-up and main loop over a
// ROM, generic frame driver, the game's default settings) headless, unpaced
// (DisableFrameDelay = 1), with SDL's software renderer at window scale 1
// and dummy audio; its frames per second from the "frame service"
// breadcrumb, beside bench_frame's for the same ROM and frame count (the
// frame cycle alone, no loop around it). A second line compares the same
// by CPU time (the runner's whole process over its loop, bench_frame's
// thread), which a busy machine disturbs less than the wall clock.
//
// Usage: bench_loop <rom.sfc> [frames, default 3000]
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>

extern char** environ;

namespace {

// Runs argv with the extra environment, its standard error (or output) in
// `log`; the exit status.
int run(const char* const* argv, const char* const* extra_env, const std::string& log, bool stderr_to_log) {
  std::string folder = log.substr(0, log.rfind('/'));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const char* const* e = extra_env; e && *e; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, stderr_to_log ? 2 : 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, stderr_to_log ? 1 : 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

std::string read_all(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_loop <rom.sfc> [frames]\n");
    return 2;
  }
  long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3000;
  if (frames <= 0) frames = 3000;
  char rom[4096];
  if (!realpath(argv[1], rom)) {
    std::fprintf(stderr, "cannot find %s\n", argv[1]);
    return 1;
  }
  char dir[] = "/tmp/bench_loop.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string folder = dir;
  mkdir((folder + "/Configs").c_str(), 0755);
  // The runner anchors to its own folder and writes the game's config.ini
  // there; these lines go over it.
  if (FILE* f = std::fopen((folder + "/Configs/config.local.ini").c_str(), "w")) {
    std::fputs("[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\nOutputMethod = SDL-Software\n"
               "WindowScale = 1\n",
               f);
    std::fclose(f);
  }
  std::string runner = folder + "/ardenfall_rom_runner";
  const char* cp_argv[] = {"/bin/cp", ARDENFALL_BINARY_DIR "/ardenfall_rom_runner", runner.c_str(), nullptr};
  if (run(cp_argv, nullptr, folder + "/cp.log", true) != 0) {
    std::fprintf(stderr, "cannot copy the runner into %s\n", dir);
    return 1;
  }
  std::string frames_env = "ZOVOROROVU_RUN_FRAMES=" + std::to_string(frames);
  const char* loop_argv[] = {runner.c_str(), rom, nullptr};
  const char* loop_env[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "ZOVOROROVU_NO_MESSAGE_BOX=1",
                            "ARDENFALL_TEST_DRIVER=generic", frames_env.c_str(), nullptr};
  std::string loop_log = folder + "/loop.log";
  int rc = run(loop_argv, loop_env, loop_log, true);
  std::string text = read_all(loop_log);
  size_t at = text.find("frame service: ");
  at = at == std::string::npos ? at : text.find("fps=", at);
  if (rc != 0 || at == std::string::npos) {
    std::fprintf(stderr, "the runner failed (exit %d); its log is %s\n", rc, loop_log.c_str());
    return 1;
  }
  double loop_fps = std::atof(text.c_str() + at + 4);
  size_t cpu_at = text.find("cpu_seconds=", at);
  double loop_cpu = cpu_at == std::string::npos ? 0.0 : std::atof(text.c_str() + cpu_at + 12);

  std::string bench = std::string(ARDENFALL_BINARY_DIR) + "/bench/bench_frame";
  std::string count = std::to_string(frames);
  const char* frame_argv[] = {bench.c_str(), rom, count.c_str(), nullptr};
  std::string frame_log = folder + "/frame.log";
  run(frame_argv, nullptr, frame_log, false);
  // Its figure is the number before "frames/s" (the loader talks first).
  std::string frame_text = read_all(frame_log);
  size_t unit = frame_text.find(" frames/s");
  size_t start = unit == std::string::npos ? unit : frame_text.rfind('\n', unit);
  double frame_fps = unit == std::string::npos ? 0.0 : std::atof(frame_text.c_str() + (start == std::string::npos ? 0 : start + 1));
  size_t cpu_unit = frame_text.find(" frames/s of CPU time");
  size_t cpu_start = cpu_unit == std::string::npos ? cpu_unit : frame_text.rfind('\n', cpu_unit);
  double frame_cpu_fps =
      cpu_unit == std::string::npos ? 0.0 : std::atof(frame_text.c_str() + (cpu_start == std::string::npos ? 0 : cpu_start + 1));
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  std::printf("%.1f frames/s through the main loop, %.1f frames/s for bench_frame (%.0f%%), %ld frames\n", loop_fps,
              frame_fps, frame_fps > 0 ? 100.0 * loop_fps / frame_fps : 0.0, frames);
  double loop_cpu_fps = loop_cpu > 0 ? double(frames) / loop_cpu : 0.0;
  std::printf("by CPU time: %.1f frames/s through the main loop, %.1f frames/s for bench_frame (%.0f%%)\n",
              loop_cpu_fps, frame_cpu_fps, frame_cpu_fps > 0 ? 100.0 * loop_cpu_fps / frame_cpu_fps : 0.0);
  return 0;
}
