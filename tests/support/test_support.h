// Helpers shared by the test programs: where outside data and our own test
// ROMs live, temporary folders, whole-file I/O, child processes and PNGs.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ardenfall_test {

// Folder holding 65816/, spc700/ and roms/: $ARDENFALL_TESTDATA, else the
// shared test data beside the project.
std::string testdata_dir();
// Folder of the assembled tests/roms/*.s programs (<name>.sfc).
std::string test_rom_dir();
std::string test_rom(const std::string& name);  // test_rom_dir()/name
// The Brightwick executable of this build, and the source/build roots.
std::string brightwick_path();
// The build's ROM runner: the game's start-up and main loop with a SnesInit
// that creates the machine from the ROM.
std::string rom_runner_path();
// Puts a copy of the build's Brightwick into `dir` with the build's own
// assets/ folder beside it (linked, not copied file by file), as the
// executable finds its data when a player runs it from the build.
bool install_brightwick(const std::string& dir);
std::string source_dir();
std::string binary_dir();

// Files of a folder (not recursive), sorted by name, optionally by suffix.
std::vector<std::string> list_files(const std::string& dir, const std::string& suffix = "");

// Makes every later test of this program fail when it leaves a new entry in
// the folder of the test program itself (a launcher run's rom.cfg or a
// picture there would reach the test programs started after it). Returns
// true, for a static initialiser.
bool guard_test_program_folder();

bool read_file(const std::string& path, std::vector<uint8_t>* out);
std::vector<uint8_t> read_file(const std::string& path);  // empty on failure
std::string read_text(const std::string& path);          // empty on failure
bool write_file(const std::string& path, const void* data, size_t size);
bool write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
bool copy_file(const std::string& from, const std::string& to, bool executable = false);

// A fresh folder under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
bool remove_tree(const std::string& path);

struct ChildOptions {
  std::string cwd;                                          // empty: inherit
  std::vector<std::pair<std::string, std::string>> set_env;  // applied last
  std::vector<std::string> unset_env;
  // Headless: DISPLAY and WAYLAND_DISPLAY unset, SDL video and audio drivers
  // "dummy", so no window, message box or chooser can wait for a click.
  bool headless = true;
  double timeout_seconds = 120.0;
  std::string stdin_data;
};

struct ChildResult {
  int exit_code = -1;     // exit status when the child exited normally
  int term_signal = 0;    // the signal that ended it, else 0
  bool timed_out = false; // killed after the timeout
  bool started = false;
  std::string out;
  std::string err;
  // The child's own use, with the children it waited for: CPU (user and
  // system) and its peak resident memory.
  double cpu_seconds = 0;
  long peak_kb = 0;
  // A background child's use without its children's (-1 when not seen):
  // its CPU as /proc/<pid>/stat gave it between its end and its reaping,
  // and the largest resident peak (VmHWM) seen whenever it was asked
  // whether it still ran.
  double own_cpu_seconds = -1;
  long own_peak_kb = -1;
  // Whether a process of the child's group (its own children, which stay
  // in its group) was still there when the child was reaped.
  bool group_left_behind = false;
};

// Runs argv[0] (a path, or a name looked up on the child's PATH).
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The interpreter a child named "python3" runs (run_child and the background
// children take it whatever the PATH holds, when it is there).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// What `python3 -c code args...` printed; a run that fails is a test
// failure, with its standard error.
std::string run_python(const std::string& code, const std::vector<std::string>& args = {});

// Runs fn in a forked child as the unprivileged user nobody when the test
// runs as root (root writes through read-only permissions), else in this
// process; fn's result, or 98/99 when the child died or could not drop
// its rights.
int run_unprivileged(int (*fn)());

// Puts this process in a mount namespace of its own whose mounts reach no
// other (as root; else in a user namespace of its own too): the mounts
// below are this process's and its children's only. "" or what failed.
std::string own_mount_namespace();
// Makes `dir` read-only for this process and its children: a bind mount of
// it over itself, read-only, in a mount namespace of the process's own.
// "" or what failed.
std::string mount_read_only(const std::string& dir);
// Mounts a file system of `bytes` bytes (a tmpfs) over `dir` the same way,
// so that writes there meet a full disk for real. "" or what failed.
std::string mount_small_disk(const std::string& dir, size_t bytes);
// Writes the file `path` until its disk is full: true when a write stopped
// for want of space (ENOSPC), false on any other end.
bool fill_disk(const std::string& path);

// Runs body(0) to body(n - 1) in n forked children released together, so
// that their work overlaps (two programs writing one file); each child's
// exit status (its body's result), or -1 when it died (an alarm ends one
// still running after `seconds`).
std::vector<int> run_at_once(int n, const std::function<int(int)>& body, unsigned seconds = 120);

// A child that runs while the test works with it (sends it input, reads its
// window), its standard output and error collected in files of `log_dir`.
class BackgroundChild {
 public:
  BackgroundChild(const std::vector<std::string>& argv, const ChildOptions& options, const std::string& log_dir);
  ~BackgroundChild();  // a child still running is killed
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // Polls `ready` every 20 ms until it holds or the child ended or `seconds`
  // of wall time passed (however long each poll takes); the result of the
  // last poll.
  template <class Ready>
  bool wait_for(Ready ready, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      if (!running()) return ready();
      pause_ms(20);
    }
    return ready();
  }
  void signal(int sig);
  // Waits for the end (killed after `seconds`) and returns what it left.
  ChildResult finish(double seconds);
  std::string out() const;
  std::string err() const;

 private:
  static void pause_ms(int ms);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  ChildResult usage_;  // cpu_seconds and peak_kb once reaped
  std::string out_path_, err_path_;
};

// Runs `body` in a fresh process of this test program: the current test is
// run again there from its start (a gtest death test in the re-executing
// style) and `body` runs in that child, so that settings a module reads once
// per process, and module state left by earlier tests of this program, are
// fresh. The body's failures fail the test and are shown with it.
// Death tests re-run their test in a fresh process (not a fork of this one),
// so that they do not see what earlier tests of the program left behind. Set
// once the flags are parsed (gtest's own flag may be initialised after us).
class ReexecutingDeathTests : public ::testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
inline ::testing::Environment* const kReexecutingDeathTests =
    ::testing::AddGlobalTestEnvironment(new ReexecutingDeathTests);

template <class Body>
void in_fresh_process(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray results;
        int failures = 0;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          body();
        }
        for (int i = 0; i < results.size(); i++) {
          const ::testing::TestPartResult& r = results.GetTestPartResult(i);
          if (!r.failed()) continue;
          failures++;
          std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                       r.message());
        }
        std::fflush(nullptr);
        std::_Exit(failures ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the test body failed in its own process";
}

// n pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// A binary PPM (P6, 8 bits a channel) as 0xFFRRGGBB pixels.
bool read_ppm(const std::string& path, int* width, int* height, std::vector<uint32_t>* argb);

// Where an X window lies on the screen, as xwininfo says (-1 when unknown).
struct WindowGeometry {
  int x = -1, y = -1, w = -1, h = -1;
};
WindowGeometry window_geometry(const std::string& id);
// The geometry of the first window whose name contains `name` (xdotool).
WindowGeometry window_named(const std::string& name);

// PNG images as packed 0xAARRGGBB pixels (load_png reads whatever stb_image
// reads: BMP frame dumps too).
bool load_png(const std::string& path, int* width, int* height, std::vector<uint32_t>* argb);
bool save_png(const std::string& path, int width, int height, const uint32_t* argb);

// A UDP port of [first, last] (taken from the top down) that this process
// keeps for itself until destroyed: free now, and claimed against every
// other test process by an abstract socket name, so two test programs run
// side by side never pick the same port between probing and binding it.
// port() is 0 when none is left.
class UdpPortClaim {
 public:
  UdpPortClaim(int first, int last, int avoid = 0);
  ~UdpPortClaim();
  UdpPortClaim(const UdpPortClaim&) = delete;
  UdpPortClaim& operator=(const UdpPortClaim&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace ardenfall_test
