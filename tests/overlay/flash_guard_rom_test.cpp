// The flash guard in the ROM runner's main loop: our ROM flashes its
// backdrop (black to white and back inside the hold it arms, a fade, channel
// changes that cancel out); the frames presented without the guard, put
// through python's model of it, are the frames presented with it, byte for
// byte, and the statistics printed at exit are the model's. A console reset
// makes the guard forget what it saw, as the model does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

struct GuardRun {
  ChildResult result;
  std::string shots;
};

GuardRun run(const TempDir& dir, const std::string& name, const char* limit, const char* frames = "80",
             const std::string& script = "") {
  GuardRun r;
  r.shots = dir.file(name);
  mkdir(r.shots.c_str(), 0755);
  const std::string exe = dir.file("ardenfall_rom_runner");
  if (!file_exists(exe)) {
    EXPECT_TRUE(copy_file(rom_runner_path(), exe, true));
  }
  ChildOptions o;
  o.cwd = dir.path();
  o.timeout_seconds = 120;
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ARDENFALL_TEST_DRIVER", "generic"},
               {"ARDENFALL_TEST_VIRTUAL_CLOCK", "1"},
               {"ZOVOROROVU_RUN_FRAMES", frames},
               {"ZOVOROROVU_SCREENSHOT_DIR", r.shots}};
  if (limit) o.set_env.push_back({"ARDENFALL_TEST_FLASH_GUARD", limit});
  std::vector<std::string> argv = {exe, test_rom("flash_backdrop.sfc")};
  if (!script.empty()) argv.insert(argv.begin() + 1, {"--script", script});
  r.result = run_child(argv, o);
  EXPECT_EQ(r.result.exit_code, 0) << name << ": " << r.result.err;
  return r;
}

std::string stats_line(const std::string& out) {
  const size_t at = out.find("[flash guard]");
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at + 1);
}

TEST(FlashGuardRom, TheModelTurnsTheUnguardedFramesIntoTheGuardedOnes) {
  TempDir dir;
  const GuardRun off = run(dir, "off", nullptr);
  const GuardRun on = run(dir, "on", "12");
  EXPECT_EQ(stats_line(off.result.out), "") << "no guard, no statistics";
  ASSERT_EQ(list_files(off.shots, ".ppm").size(), 80u);
  ASSERT_EQ(list_files(on.shots, ".ppm").size(), 80u);
  ChildResult model =
      run_child({"python3", source_dir() + "/tests/overlay/flash_guard_model.py", "12", off.shots, on.shots});
  EXPECT_EQ(model.exit_code, 0) << model.out << model.err;
  EXPECT_EQ(stats_line(on.result.out), model.out.substr(model.out.find("[flash guard]")));
  // The sequence blends, reverses and holds.
  EXPECT_NE(model.out.find("reversals=1 max_change=255"), std::string::npos) << model.out;
  EXPECT_EQ(model.out.find("blended=0 "), std::string::npos) << model.out;
}

TEST(FlashGuardRom, AConsoleResetForgetsWhatTheGuardSaw) {
  // The reset comes in the steady magenta; the ROM starts again from black,
  // which a guard that remembered the magenta would soften.
  TempDir dir;
  ASSERT_TRUE(write_text(dir.file("reset.txt"), "wait 100\nreset\n"));
  const GuardRun off = run(dir, "off", nullptr, "130", dir.file("reset.txt"));
  const GuardRun on = run(dir, "on", "12", "130", dir.file("reset.txt"));
  ASSERT_EQ(list_files(off.shots, ".ppm").size(), 130u);
  // The first frame after the reset: the first one past the flashes that is
  // not the steady colour.
  ChildResult find = run_child(
      {"python3", "-c",
       "import sys\n"
       "sys.path.insert(0, sys.argv[1])\n"
       "import flash_guard_model as m\n"
       "import glob, os\n"
       "frames = sorted(glob.glob(os.path.join(sys.argv[2], 'present_*.ppm')))\n"
       "steady = m.read_ppm(frames[70])[2]\n"
       "print(next(os.path.basename(f) for f in frames[70:] if m.read_ppm(f)[2] != steady))\n",
       source_dir() + "/tests/overlay", off.shots});
  ASSERT_EQ(find.exit_code, 0) << find.err;
  const std::string reset_at = find.out.substr(0, find.out.find('\n'));
  const std::string model = source_dir() + "/tests/overlay/flash_guard_model.py";
  ChildResult with_reset = run_child({"python3", model, "12", off.shots, on.shots, "--reset-at", reset_at});
  EXPECT_EQ(with_reset.exit_code, 0) << with_reset.out << with_reset.err;
  EXPECT_EQ(stats_line(on.result.out), with_reset.out.substr(with_reset.out.find("[flash guard]")));
  ChildResult without = run_child({"python3", model, "12", off.shots, on.shots});
  EXPECT_NE(without.out.find(reset_at + ": differs from the model"), std::string::npos)
      << "a guard that kept its history would have softened " << reset_at << "\n"
      << without.out;
}

}  // namespace

