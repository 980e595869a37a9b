// The battery save as the game meets it at start-up, through the ROM runner
// over sram_counter.sfc (which counts its frames in the first two bytes of
// its 8 KiB of save RAM): what a Clear leaves starts without a save, and a
// save.srm that cannot be the cartridge's (another size, a folder, a FIFO)
// is refused by name while the game runs its frames, the file and its .bak
// left byte for byte. Python's hashlib and struct read the files. The
// runner's test switches are parsed strictly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// For each path: "missing", "folder", "not a file", or the SHA-256 and the
// little-endian count in the first two bytes.
std::vector<std::string> view(const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {"python3", "-c",
                                   "import hashlib,os,struct,sys\n"
                                   "for p in sys.argv[1:]:\n"
                                   "  if not os.path.lexists(p): print('missing'); continue\n"
                                   "  if os.path.isdir(p): print('folder'); continue\n"
                                   "  if not os.path.isfile(p): print('not a file'); continue\n"
                                   "  d=open(p,'rb').read()\n"
                                   "  c=struct.unpack('<H',d[:2])[0] if len(d)>=2 else -1\n"
                                   "  print(hashlib.sha256(d).hexdigest()+' '+str(c))\n"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(r.out.substr(at, nl - at));
  EXPECT_EQ(out.size(), paths.size()) << r.out;
  return out;
}
long count_of(const std::string& line) {
  const size_t space = line.rfind(' ');
  return space == std::string::npos ? -2 : std::atol(line.c_str() + space + 1);
}

class RunnerSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(copy_file(rom_runner_path(), dir_.file("runner"), true));
    ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
    ASSERT_TRUE(write_text(dir_.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 1\n"));
  }
  // No autosave within a run unless `env` asks for one: the files a run
  // leaves do not hang on how fast a loaded machine runs it.
  ChildResult play(int frames, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ChildOptions o;
    o.cwd = dir_.path();
    o.timeout_seconds = 60;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"ZOVOROROVU_RUN_FRAMES", std::to_string(frames)},
                 {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", "86400"}};
    o.set_env.insert(o.set_env.end(), env.begin(), env.end());
    return run_child({dir_.file("runner"), test_rom("sram_counter.sfc")}, o);
  }
  std::string save() const { return dir_.file("saves/save.srm"); }
  // config.ini with the volume the drill turns down, another program
  // holding its settings lock.
  void busy_config() {
    ASSERT_TRUE(write_text(dir_.file("Configs/config.ini"), "[Sound]\nVolume = 50\n"));
    other_.emplace(dir_.file("Configs/config.ini").c_str());
    ASSERT_TRUE(other_->held());
  }
  TempDir dir_;
  std::optional<SettingsWriteLock> other_;
};

// Clear removes save.srm and keeps it as .bak; temporaries a killed writer
// left may be there too. The game starts counting from nothing, and its
// first write leaves the .bak for an import.
TEST_F(RunnerSaves, AClearedSaveIsNotReadBack) {
  ChildResult r = play(60);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = play(30);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> before = view({save(), save() + ".bak"});
  ASSERT_GE(count_of(before[0]), 80) << "the runner did not count its frames";
  ASSERT_TRUE(write_text(save() + ".tmp", "half"));
  ASSERT_TRUE(write_text(save() + ".tmp.Qw3rTy", "half"));
  ASSERT_EQ(rename(save().c_str(), (save() + ".bak").c_str()), 0);
  r = play(20);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> after = view({save(), save() + ".bak"});
  EXPECT_GE(count_of(after[0]), 18);
  EXPECT_LE(count_of(after[0]), 22) << "the game read the cleared save back";
  EXPECT_EQ(after[1], before[0]) << "the cleared save kept as .bak changed";
}

// A save that cannot be the cartridge's: the game runs its frames without
// it, says why (naming the file), and neither the file nor its .bak changes.
TEST_F(RunnerSaves, AWrongSaveIsRefusedAndLeftAlone) {
  ChildResult r = play(40);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = play(10);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string good = read_text(save());
  ASSERT_EQ(good.size(), 8192u);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"3 bytes", [&] { ASSERT_TRUE(write_text(save(), "abc")); },
       "saves/save.srm was not loaded: it is 3 bytes, but this cartridge's save RAM is 8192 bytes"},
      {"16 KiB", [&] { ASSERT_TRUE(write_text(save(), good + good)); },
       "saves/save.srm was not loaded: it is 16384 bytes, but this cartridge's save RAM is 8192 bytes"},
      {"a folder", [&] { ASSERT_EQ(mkdir(save().c_str(), 0755), 0); },
       "saves/save.srm was not loaded: it is not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(save().c_str(), 0644), 0); },
       "saves/save.srm was not loaded: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_tree(save());
    c.make();
    const std::vector<std::string> before = view({save(), save() + ".bak"});
    r = play(20);
    EXPECT_FALSE(r.timed_out) << "the game never reached its frames";
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("RUN_FRAMES reached after 20 frames"), std::string::npos) << r.out << r.err;
    // Progress that could not be saved is a failed run, and says so.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("This run's save RAM was not written."), std::string::npos) << r.err;
    EXPECT_EQ(view({save(), save() + ".bak"}), before);
  }
}

// At its end the game writes its save before config.ini: while another
// program holds the settings lock the save is already on disk, and once
// that program lets go the changed setting (the volume drill's) is written
// too.
TEST_F(RunnerSaves, TheSaveIsWrittenBeforeTheSettings) {
  const std::string config = dir_.file("Configs/config.ini");
  busy_config();
  ChildOptions o;
  o.cwd = dir_.path();
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ZOVOROROVU_RUN_FRAMES", "20"},
               {"ZOVOROROVU_VOLUME_DEMO", "5"},
               {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", "86400"}};
  BackgroundChild game({dir_.file("runner"), test_rom("sram_counter.sfc")}, o, dir_.path());
  ASSERT_TRUE(game.started());
  const bool saved = game.wait_for([&] { return file_exists(save()); }, 60);
  other_.reset();
  const ChildResult r = game.finish(60);
  ASSERT_TRUE(saved) << game.err();
  EXPECT_EQ(r.exit_code, 0) << game.err();
  EXPECT_NE(read_text(config).find("[Sound]\nVolume = 45\n"), std::string::npos) << read_text(config) << game.err();
  EXPECT_GE(count_of(view({save()})[0]), 18);
}

// A changed setting the game's end cannot write (another program holds
// the settings lock throughout) is said in a window, not only in the log;
// the save is written all the same, and config.ini stays as it was.
TEST_F(RunnerSaves, SettingsTheEndCannotWriteAreSaidInAWindow) {
  const std::string config = dir_.file("Configs/config.ini");
  busy_config();
  const ChildResult r = play(20, {{"ZOVOROROVU_VOLUME_DEMO", "5"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[msgbox] Settings not saved: Your changed settings were not saved in " + config +
                       " (another program kept it busy)."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(config), "[Sound]\nVolume = 50\n");
  EXPECT_GE(count_of(view({save()})[0]), 18);
}

// The game's window is gone from the screen while its end waits for a
// settings lock another program holds, before it gives up on the settings
// (it says so only after that wait); the lock is let go then.
TEST_F(RunnerSaves, TheWindowIsHiddenWhileTheSettingsWaitForTheLock) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "this run needs an X display: run the tests under xvfb-run";
  busy_config();
  ChildOptions o;
  o.cwd = dir_.path();
  o.headless = false;
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"SDL_AUDIODRIVER", "dummy"},
               {"ZOVOROROVU_VOLUME_DEMO", "5"},
               {"ZOVOROROVU_STATE_TRACE", dir_.file("trace.csv")},
               {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", "86400"}};
  BackgroundChild game({dir_.file("runner"), test_rom("sram_counter.sfc")}, o, dir_.path());
  ASSERT_TRUE(game.started());
  ChildOptions x;
  x.headless = false;
  x.timeout_seconds = 10;
  std::string id;
  auto on_screen = [&] { return run_child({"xwininfo", "-id", id}, x).out.find("IsViewable") != std::string::npos; };
  ASSERT_TRUE(game.wait_for(
      [&] {
        id = run_child({"xdotool", "search", "--pid", std::to_string(game.pid())}, x).out;
        id = id.substr(0, id.find('\n'));
        return !id.empty() && on_screen();
      },
      60))
      << game.err();
  // Past the volume drill's frame: the settings have a change to write.
  ASSERT_TRUE(game.wait_for(
      [&] {
        const std::string trace = read_text(dir_.file("trace.csv"));
        return std::count(trace.begin(), trace.end(), '\n') >= 10;
      },
      60))
      << game.err();
  game.signal(SIGTERM);
  // Its end has begun once the save is written; the window then leaves the
  // screen (or is gone) before the settings are given up.
  const std::string gave_up = "[msgbox] Settings not saved:";
  std::string err_when_hidden;
  const bool hidden = game.wait_for(
      [&] {
        if (!file_exists(save()) || on_screen()) return false;
        err_when_hidden = game.err();
        return true;
      },
      60);
  other_.reset();
  const ChildResult r = game.finish(60);
  EXPECT_TRUE(hidden) << r.err;
  EXPECT_EQ(err_when_hidden.find(gave_up), std::string::npos) << "the window stayed on the screen through the wait";
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The test switches take whole, in-range values only.
TEST_F(RunnerSaves, SwitchesAreParsedStrictly) {
  const struct {
    const char* name;
    const char* value;
  } bad[] = {
      {"ARDENFALL_TEST_FLASH_GUARD", "12x"},     {"ARDENFALL_TEST_FLASH_GUARD", "99999999999"},
      {"ARDENFALL_TEST_FLASH_GUARD", "0"},       {"ARDENFALL_TEST_FLASH_GUARD", "256"},
      {"ARDENFALL_TEST_FLASH_GUARD", "-5"},      {"ARDENFALL_TEST_FLASH_GUARD", " 12"},
      {"ARDENFALL_TEST_FLASH_GUARD", ""},        {"ARDENFALL_TEST_PRESENTATION_HZ", "60hz"},
      {"ARDENFALL_TEST_PRESENTATION_HZ", "0"},   {"ARDENFALL_TEST_PRESENTATION_HZ", "nan"},
      {"ARDENFALL_TEST_PRESENTATION_HZ", "1e999"}, {"ARDENFALL_TEST_HD_PASS_MS", "-1"},
      {"ARDENFALL_TEST_HD_PASS_MS", "5ms"},      {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", "-1"},
      {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", "5s"}, {"ARDENFALL_TEST_STALL_MS", "600001"},
      {"ARDENFALL_TEST_STALL_MS", "1.5"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(std::string(b.name) + "=" + b.value);
    ChildResult r = play(2, {{b.name, b.value}});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(b.name) + "=" + b.value + " is not"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: ardenfall_rom_runner"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(save())) << "the game ran";
  }
  ChildResult r = play(2, {{"ARDENFALL_TEST_FLASH_GUARD", "200"}, {"ARDENFALL_TEST_HD_PASS_MS", "0"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
