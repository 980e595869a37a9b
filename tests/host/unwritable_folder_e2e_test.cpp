// A game folder its player cannot write, as a player meets it: unpacked
// without write permission for the user the game runs as (the unprivileged
// user nobody when the tests run as root, whom permissions do not stop), or
// mounted read-only. The game (the ROM runner over sram_counter.sfc) and
// the launcher (under a display of the test's own) each say before anything
// is played that saves and settings cannot be written there, with the whole
// folder and the system's cause, in the window and on standard error; the
// run has the settings a writable first start has, and its end names the
// cause and calls a save kept only where there was one, byte for byte.
// Python's hashlib reads the files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "host/host_folders.h"
#include "host/host_sram_autosave.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snes_osd.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

enum class Way { kPermissions, kReadOnlyMount };

std::string sha(const std::string& path) {
  return run_python("import hashlib,os,sys\np=sys.argv[1]\n"
                    "print(hashlib.sha256(open(p,'rb').read()).hexdigest() if os.path.isfile(p) else 'missing',"
                    " end='')",
                    {path});
}

// What a first start in a writable folder reads: its "config parsed" line
// and the volume the config.ini it wrote holds (as python reads the file).
struct FirstStart {
  std::string parsed;
  std::string volume;
};
const FirstStart& writable_first_start() {
  static const FirstStart seen = [] {
    TempDir dir;
    EXPECT_TRUE(copy_file(rom_runner_path(), dir.file("runner"), true));
    ChildOptions o;
    o.cwd = dir.path();
    o.timeout_seconds = 60;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"ZOVOROROVU_RUN_FRAMES", "2"}};
    const ChildResult r = run_child({dir.file("runner"), test_rom("sram_counter.sfc")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    FirstStart s;
    const size_t at = r.err.find("config parsed: ");
    if (at != std::string::npos) s.parsed = r.err.substr(at, r.err.find('\n', at) - at);
    s.volume = run_python(
        "import re,sys\nprint(re.search(r'(?m)^Volume *= *([0-9]+)', open(sys.argv[1]).read())[1], end='')",
        {dir.file("Configs/config.ini")});
    return s;
  }();
  return seen;
}

// "game/" in a folder of its own, readable by everyone (the user nobody
// reaches it), with the runner, the ROM and Brightwick in it.
class UnwritableFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(game_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(top_.file("home").c_str(), 0777), 0);
    ASSERT_EQ(chmod(top_.file("home").c_str(), 0777), 0);
    ASSERT_TRUE(copy_file(rom_runner_path(), game_ + "/runner", true));
    ASSERT_TRUE(copy_file(test_rom("sram_counter.sfc"), game_ + "/game.sfc"));
    ASSERT_TRUE(install_brightwick(game_));
    // The player's own folder, until it is locked.
    if (geteuid() == 0) {
      ASSERT_EQ(run_child({"chown", "-R", "65534:65534", game_}).exit_code, 0);
    }
  }
  // Write permission back, so the folder can go (a non-root owner cannot
  // empty a folder it may not write).
  void TearDown() override { run_child({"chmod", "-R", "u+w", game_}); }
  // Write permission taken away from everyone (a read-only mount is made
  // by the caller, in a process of its own).
  void lock() { ASSERT_EQ(run_child({"chmod", "-R", "a-w,a+rX", game_}).exit_code, 0); }
  // argv as the player runs it: as nobody where permissions are what stops
  // the writes and the tests run as root; as the test's user on a mount,
  // which stops root too.
  std::vector<std::string> as_player(std::vector<std::string> argv) const {
    if (way_ == Way::kPermissions && geteuid() == 0)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
  }
  ChildResult play() const {
    ChildOptions o;
    o.cwd = game_;
    o.timeout_seconds = 60;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"ZOVOROROVU_RUN_FRAMES", "30"}, {"HOME", top_.file("home")}};
    return run_child(as_player({game_ + "/runner", "game.sfc"}), o);
  }
  std::string notice(const char* cause) const {
    return std::string("Saves cannot be written in ") + game_ + "/saves (" + cause +
           "), and settings cannot be written in " + game_ + "/Configs (" + cause +
           "): you can play, but this run's progress and changed settings are lost when the game ends. To keep "
           "them, start the game from a folder you can write to.";
  }

  // The game in the locked folder: told before its first frame, in its box
  // and on standard error; a fresh folder takes a first start's settings,
  // and the end says the cause, without a previous file to keep.
  void fresh_game(const char* cause) {
    const ChildResult r = play();
    EXPECT_EQ(r.exit_code, 1) << "a run whose progress was lost ended well\n" << r.err;
    const size_t box = r.err.find("[msgbox] Saves cannot be written: " + notice(cause) + "\n");
    const size_t first = r.err.find("first frame simulated");
    EXPECT_NE(box, std::string::npos) << r.err;
    ASSERT_NE(first, std::string::npos) << "the game did not play\n" << r.err;
    EXPECT_LT(box, first) << "said only after play began\n" << r.err;
    EXPECT_NE(r.err.find("[saves] " + notice(cause) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(writable_first_start().parsed + "\n"), std::string::npos)
        << "not the settings of a first start (" << writable_first_start().parsed << ")\n" << r.err;
    EXPECT_NE(r.err.find(std::string("[msgbox] Save failed: The game's save RAM could not be written to "
                                     "saves/save.srm (") + cause + ").\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("No such file or directory"), std::string::npos) << "a later step's cause\n" << r.err;
  }
  // A folder played in while it could be written, then locked: the same
  // notice, and the save there is called kept and is, byte for byte.
  void played_game(const char* cause) {
    const std::string before = sha(game_ + "/saves/save.srm");
    ASSERT_NE(before, "missing");
    if (way_ == Way::kPermissions) lock();
    const ChildResult r = play();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const size_t box = r.err.find("[msgbox] Saves cannot be written: " + notice(cause) + "\n");
    EXPECT_NE(box, std::string::npos) << r.err;
    ASSERT_NE(r.err.find("first frame simulated"), std::string::npos) << "the game did not play\n" << r.err;
    EXPECT_LT(box, r.err.find("first frame simulated")) << r.err;
    EXPECT_NE(r.err.find(std::string("[msgbox] Save failed: The game's save RAM could not be written to "
                                     "saves/save.srm (") + cause + "); the previous file is kept.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sha(game_ + "/saves/save.srm"), before);
  }
  // The launcher in the locked folder says it from its first frames, and on
  // standard error; its volume is a first start's; a change of it cannot be
  // saved, and its close says the whole file and the cause.
  void launcher(const char* cause) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    const std::string config = game_ + "/Configs/config.ini";
    const std::string volume = writable_first_start().volume;
    ASSERT_FALSE(volume.empty());
    const std::string up = std::to_string(std::stoi(volume) + 5);
    const std::string script = "limit:5;wait-text:" + notice(cause) + ";limit:0;view:settings;until:volume=" +
                               volume + "%;press:volume-up;until:volume=" + up +
                               "%;close;wait-text:Your changed settings could not be saved in " + config + ": " +
                               cause + ".;click-item:settings-leave;wait-close";
    ChildOptions o;
    o.cwd = game_;
    o.headless = false;
    o.timeout_seconds = 90;
    o.set_env = {{"ZEV_SCRIPT", script},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"HOME", top_.file("home")}};
    const ChildResult r = run_child(as_player({game_ + "/Brightwick", "--launcher"}), o);
    EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[saves] " + notice(cause) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }

  // The fresh process's own folder, which no destructor removes there.
  void unmount_and_remove() {
    EXPECT_EQ(umount2(game_.c_str(), MNT_DETACH), 0);
    remove_tree(top_.path());
  }

  TempDir top_;
  const std::string game_ = top_.file("game");
  Way way_ = Way::kPermissions;
};

TEST_F(UnwritableFolder, WithoutWritePermissionTheGameSaysSoBeforePlay) {
  lock();
  fresh_game("Permission denied");
}

TEST_F(UnwritableFolder, WithoutWritePermissionAPlayedSaveIsKept) {
  ASSERT_EQ(play().exit_code, 0) << "the writable start";
  played_game("Permission denied");
}

TEST_F(UnwritableFolder, WithoutWritePermissionTheLauncherSaysSoAtItsStart) {
  lock();
  launcher("Permission denied");
}

// The mounts are a process's own: each test makes its in a fresh one.
TEST_F(UnwritableFolder, OnAReadOnlyMountTheGameAndTheLauncherSaySo) {
  way_ = Way::kReadOnlyMount;
  in_fresh_process([&] {
    ASSERT_EQ(mount_read_only(game_), "");
    fresh_game("Read-only file system");
    launcher("Read-only file system");
    unmount_and_remove();
  });
}

// What the game shows on its screen: the claim it could not take, then,
// once the box is closed, the folder's cause, each with the cause the
// system gives in lines that fit the narrowest picture, nothing cut.
TEST_F(UnwritableFolder, TheScreenSaysItInLinesThatFit) {
  way_ = Way::kReadOnlyMount;
  const auto fits = [](const std::string& shown) {
    for (size_t at = 0, end; at <= shown.size(); at = end + 1) {
      end = std::min(shown.find('\n', at), shown.size());
      EXPECT_LE(end - at, size_t(kSnesOsdFitChars)) << shown;
    }
  };
  in_fresh_process([&] {
    ASSERT_EQ(mount_read_only(game_), "");
    ASSERT_EQ(chdir(game_.c_str()), 0);
    setenv("ZOVOROROVU_NO_MESSAGE_BOX", "1", 1);
    std::vector<uint8_t> ram(8192);
    g_sram = ram.data();
    g_sram_size = uint32_t(ram.size());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlClaimSram());
    HostSramClaimNote();
    const std::string claim = snes_osd_message();
    EXPECT_NE(claim.find("Read-only"), std::string::npos) << claim;
    fits(claim);
    HostSayUnwritableFolders(nullptr, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[msgbox] Saves cannot be written: " + notice("Read-only file system") + "\n"),
              std::string::npos)
        << err;
    const std::string shown = snes_osd_message();
    EXPECT_EQ(shown, "Saves cannot be written:\nRead-only file system");
    fits(shown);
    g_sram = nullptr;
    g_sram_size = 0;
    ASSERT_EQ(chdir("/"), 0);
    unmount_and_remove();
  });
}

TEST_F(UnwritableFolder, OnAReadOnlyMountAPlayedSaveIsKept) {
  way_ = Way::kReadOnlyMount;
  ASSERT_EQ(play().exit_code, 0) << "the writable start";
  in_fresh_process([&] {
    ASSERT_EQ(mount_read_only(game_), "");
    played_game("Read-only file system");
    unmount_and_remove();
  });
}

}  // namespace
