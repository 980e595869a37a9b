// The Mods view through the real launcher window (under Xvfb): the game's
// start-up with our ca65 ROM as the expected dump, mods/preloaded beside it,
// archives made by python's zipfile, picks answered by a fake zenity and
// folders opened by a fake xdg-open, the UI script waiting on what the
// window shows. Each run leaves shots of its states in the test's folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

const char kSetupMessage[] = "This is a setup build with no recompiled game code.";
const char kGameId[] = "ardenfall-usa";

// Answers line n of answers.txt to its n-th call ("CANCEL": the player
// cancelled), recording that call's arguments in zenity.args.<n>.
const char kFakeZenity[] =
    "#!/bin/sh\n"
    "d=${0%/*}\n"
    "n=$(/bin/cat \"$d/calls\" 2>/dev/null || echo 0)\n"
    "n=$((n+1))\n"
    "echo $n > \"$d/calls\"\n"
    "printf '%s\\n' \"$@\" > \"$d/zenity.args.$n\"\n"
    "a=$(/bin/sed -n \"${n}p\" \"$d/answers.txt\")\n"
    "[ \"$a\" = CANCEL ] && exit 1\n"
    "printf '%s\\n' \"$a\"\n"
    "exit 0\n";

// Records its arguments, one a line, and the count of them.
const char kFakeXdgOpen[] =
    "#!/bin/sh\n"
    "d=${0%/*}\n"
    "echo $# > \"$d/xdg.count\"\n"
    "printf '%s' \"$1\" > \"$d/xdg.arg\"\n";

class ModsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(copy_file(binary_dir() + "/tests/game/game_identity_helper", dir_.file("game"), true));
    ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir_.file("assets").c_str()), 0);
    for (const char* d : {"bin", "home", "files"}) mkdir(dir_.file(d).c_str(), 0777);
    rom_ = dir_.file("home/game.sfc");
    ASSERT_TRUE(copy_file(test_rom("cart_lorom.sfc"), rom_));
    sha_ = py("import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", {rom_});
    ASSERT_EQ(sha_.size(), 64u);
    mods_ = dir_.file("mods/preloaded");
    std::filesystem::create_directories(mods_ + "/packages");
    ASSERT_TRUE(write_text(dir_.file("bin/zenity"), kFakeZenity));
    ASSERT_TRUE(write_text(dir_.file("bin/xdg-open"), kFakeXdgOpen));
    ASSERT_EQ(chmod(dir_.file("bin/zenity").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir_.file("bin/xdg-open").c_str(), 0755), 0);
  }
  std::string py(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string manifest(const std::string& id, const std::string& version, const std::string& name,
                       const std::string& body) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
           "\"\nauthor = \"mira wyn\"\n[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + sha_ + "\"\n" +
           body;
  }
  void add(const std::string& id, const std::string& version, const std::string& name, const std::string& body) {
    const std::string folder = mods_ + "/packages/" + id + "/" + version;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_text(folder + "/manifest.toml", manifest(id, version, name, body)));
  }
  // A .snesmod archive written by python's zipfile.
  std::string archive(const std::string& file, const std::string& id, const std::string& version,
                      const std::string& body) {
    const std::string path = dir_.file("files/" + file);
    const std::string text = manifest(id, version, "Crisp Fonts", body);
    py("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
       "z.writestr('manifest.toml',sys.argv[2])\nz.writestr('fonts/readme.txt','glyphs')\nz.close()",
       {path, text});
    return path;
  }
  void answers(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    ASSERT_TRUE(write_text(dir_.file("bin/answers.txt"), text));
    std::remove(dir_.file("bin/calls").c_str());
  }
  ChildResult run(const std::string& script, const std::string& program = "game") {
    ChildOptions opt;
    opt.cwd = dir_.path();
    opt.headless = false;
    opt.timeout_seconds = 60;
    opt.set_env = {{"PATH", dir_.file("bin")},
                   {"HOME", dir_.file("home")},
                   {"ARDENFALL_TEST_SHA256", sha_},
                   {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                   {"ZEV_SCRIPT", script},
                   {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                   {"SDL_AUDIODRIVER", "dummy"}};
    opt.unset_env = {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "VANTRA_UI_BUILTIN_FILE_PICKER"};
    ChildResult r = run_child({dir_.file(program), "--launcher", rom_}, opt);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out) << "the script waited for a state that never came: " << r.err;
    return r;
  }
  std::string shot(const std::string& name) { return "shot:" + dir_.file(name + ".png"); }
  std::string state() { return read_text(mods_ + "/state.toml"); }
  std::string state_or_none() { return file_exists(mods_ + "/state.toml") ? state() : "(none)"; }
  int calls() { return std::atoi(read_text(dir_.file("bin/calls")).c_str()); }
  TempDir dir_;
  std::string rom_, sha_, mods_;
};

TEST_F(ModsWindow, InstallChooseTheOlderVersionThenRemove) {
  const std::string v1 = archive("crisp-1.snesmod", "crisp", "1", "[[feature]]\nid = \"f\"\nname = \"Crisp\"\ndefault_enabled = true\n");
  const std::string v2 = archive("crisp-2.snesmod", "crisp", "2", "[[feature]]\nid = \"f\"\nname = \"Crisp\"\ndefault_enabled = true\n");
  answers({v1, v2});
  ChildResult r = run("view:mods;click-item:Installed packages;" + shot("packages-empty") +
                      ";click-item:Install;wait-text:Package installed. Changes apply when you press PLAY.;" +
                      "click-item:Package Crisp Fonts;wait-text:Showing Crisp Fonts 1;" + shot("installed") +
                      ";click-item:Install;click-item:Version;click-item:Version 1;wait-text:Showing Crisp Fonts 1;" +
                      shot("older-chosen") + ";click-item:PLAY");
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
  EXPECT_THAT(read_text(dir_.file("bin/zenity.args.1")),
              HasSubstr("--title=Install Mod Package\n--file-filter=ZOVORorovu mod package (.snesmod) | *.snesmod\n"));
  EXPECT_THAT(state(), HasSubstr("[[package]]\nid = \"crisp\"\nversion = \"1\"\n"));
  EXPECT_TRUE(file_exists(mods_ + "/packages/crisp/2/fonts/readme.txt"));

  // Remove is refused while the package's feature is on, and nothing goes.
  const std::string before = state();
  r = run("view:mods;click-item:Installed packages;click-item:Package Crisp Fonts;click-item:Remove;"
          "wait-text:Remove mod package?;" + shot("remove-asks") + ";click-item:Remove: confirm;" +
          "wait-text:Disable this package's features before removing it.;" + shot("remove-refused") + ";quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(file_exists(mods_ + "/packages/crisp/1/manifest.toml"));
  EXPECT_EQ(state(), before);

  // With its feature off the version's folder goes.
  r = run("view:mods;click-item:Disable all;wait-text:All mod features disabled. Changes apply on PLAY.;"
          "click-item:Installed packages;click-item:Package Crisp Fonts;click-item:Remove;click-item:Remove: confirm;"
          "wait-gone:Remove mod package?;" + shot("removed") + ";quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(mods_ + "/packages/crisp/1"));
  EXPECT_TRUE(file_exists(mods_ + "/packages/crisp/2/manifest.toml"));
}

// One broken manifest makes the whole catalogue unavailable: both Mods pages
// say so, naming the package's folder and file, and the reason is the one
// start-up prints.
TEST_F(ModsWindow, ABrokenCatalogueSaysWhyOnBothPages) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // {} stands for the manifest's path
  };
  const std::vector<Case> cases = {
      {"not a manifest", "this is not a manifest\n", "{}: invalid manifest line 1"},
      {"over 1 MiB", std::string((1 << 20) + 1, '#'), "manifest is larger than 1 MiB: {}"},
  };
  add("good", "1", "Good Package", "[[feature]]\nid = \"f\"\nname = \"Good\"\n");
  const std::string path = mods_ + "/packages/broken/2/manifest.toml";
  std::filesystem::create_directories(mods_ + "/packages/broken/2");
  for (const Case& c : cases) {
    ASSERT_TRUE(write_text(path, c.text));
    std::string reason = c.reason;
    reason.replace(reason.find("{}"), 2, path);
    const std::string said = "Mods are unavailable: " + reason;
    ChildResult r = run("view:mods;wait-text:" + said + ";" + shot(std::string("features-") + c.name) +
                        ";click-item:Installed packages;wait-text:" + said + ";" +
                        shot(std::string("packages-") + c.name) + ";quit");
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("mods: unavailable: " + reason + "\n")) << c.name;
  }
}

TEST_F(ModsWindow, RequiredFilesArePickedAtOnceAndAFindingKeepsTheWindowOpen) {
  const std::string resources =
      "[[feature]]\nid = \"single\"\nname = \"Single\"\ngroup = \"Extras\"\n"
      "[[feature]]\nid = \"triple\"\nname = \"Triple\"\ngroup = \"Extras\"\n"
      "[[resource]]\nfeature = \"single\"\nid = \"intro\"\nlabel = \"Intro movie\"\n"
      "file_patterns = \"*.bin,*.dat\"\nfile_description = \"Movie data\"\nsize = 6\n"
      "[[resource]]\nfeature = \"triple\"\nid = \"a\"\nlabel = \"Part A\"\nsize = 6\n"
      "[[resource]]\nfeature = \"triple\"\nid = \"b\"\nlabel = \"Part B\"\nsize = 6\n"
      "[[resource]]\nfeature = \"triple\"\nid = \"c\"\nlabel = \"Part C\"\nsize = 6\n";
  add("extras", "1", "Extras", resources);
  const std::string good = dir_.file("files/intro.bin");
  ASSERT_TRUE(write_text(good, "sixsix"));
  answers({good, good, "CANCEL"});
  const std::string before = state_or_none();
  ChildResult r = run("view:mods;wait-text:Feature Single;" + shot("features") +
                      ";click-item:Enable Single;wait-text:Intro movie verified. Changes apply on PLAY.;" +
                      shot("verified") + ";click-item:Enable Triple;" +
                      "wait-text:Part B not selected. Select it under Files before PLAY.;" + shot("second-cancelled") +
                      ";click-item:PLAY;wait-text:Resolve the highlighted mod conflicts before Play.;" +
                      shot("play-refused") + ";quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(dir_.file("bin/zenity.args.1")),
            "--file-selection\n--title=Intro movie\n--file-filter=Movie data | *.bin *.dat\n");
  EXPECT_THAT(read_text(dir_.file("bin/zenity.args.3")), HasSubstr("--title=Part B\n"));
  EXPECT_EQ(calls(), 3) << "the third file is never asked for";
  EXPECT_THAT(r.err, Not(HasSubstr("plan rejected")));
  EXPECT_EQ(state_or_none(), before) << "a refused plan writes nothing";

  // A valid plan closes the window and plays.
  answers({good});
  r = run("view:mods;click-item:Enable Single;wait-text:Intro movie verified. Changes apply on PLAY.;click-item:PLAY");
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
  EXPECT_THAT(state(), HasSubstr("package_id = \"extras\"\nid = \"single\"\nenabled = true\n"));
  EXPECT_THAT(state(), HasSubstr(good));
}

TEST_F(ModsWindow, HdDetailTypedAboveItsRangeCommitsItsMaximum) {
  ChildResult r = run("view:mods;click-item:Feature High-resolution Mode 7;click-item:Option HD detail;text:100;"
                      "key:return;" + shot("hd-detail") + ";click-item:PLAY");
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
  EXPECT_EQ(py("import configparser,sys\nc=configparser.ConfigParser(strict=False)\nc.read(sys.argv[1])\n"
               "print(c['Graphics']['Mode7Scale'])",
               {dir_.file("Configs/config.ini")}),
            "64");
}

// A translation package: the game's plugin (registered by the helper as the
// game registers it) lets its feature on, with the Language combo.
TEST_F(ModsWindow, TranslationLanguageChosenAndPlayedIsKept) {
  add("french", "1", "French",
      "[[feature]]\nid = \"text-translation\"\nname = \"Translation\"\n"
      "[[option]]\nfeature = \"text-translation\"\nid = \"language\"\nlabel = \"Language\"\ntype = \"choice\"\n"
      "default = \"off\"\n[[option.choice]]\nvalue = \"off\"\nlabel = \"Off\"\n"
      "[[option.choice]]\nvalue = \"fr\"\nlabel = \"French\"\n"
      "[[plugin]]\nfeature = \"text-translation\"\nid = \"text-translation\"\n");
  ASSERT_TRUE(write_text(mods_ + "/packages/french/1/translation.txt", "default_lang = \"en\"\n"));
  ChildResult r = run("view:mods;click-item:Enable Translation;click-item:Feature Translation;"
                      "click-item:Option Language;click-item:Choice French;wait-text:Option Language;" +
                      shot("language-french") + ";click-item:PLAY");
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
  EXPECT_THAT(r.err, Not(HasSubstr("plan rejected")));
  EXPECT_THAT(state(), HasSubstr("package_id = \"french\"\nid = \"text-translation\"\nenabled = true\n"));
  EXPECT_THAT(state(), HasSubstr("[feature.values]\nlanguage = \"fr\"\n"));
}

TEST_F(ModsWindow, OpenFolderHandsTheDesktopOneFileUrl) {
  add("packs", "1", "Packs",
      "[[feature]]\nid = \"tex\"\nname = \"Textures\"\n"
      "[[resource]]\nfeature = \"tex\"\nid = \"dir\"\nlabel = \"Texture folder\"\nformat = \"folder\"\n"
      "required = false\n");
  const std::string folder = dir_.file("files/My Packs \xC3\xA9t\xC3\xA9");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  answers({folder});
  ChildResult r = run("view:mods;click-item:Feature Textures;click-item:Select folder Texture folder;"
                      "click-item:Open folder Texture folder;wait-text:Texture folder opened.;" + shot("opened") +
                      ";quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(read_text(dir_.file("bin/zenity.args.1")), HasSubstr("--directory"));
  EXPECT_EQ(read_text(dir_.file("bin/xdg.count")), "1\n");
  EXPECT_EQ(read_text(dir_.file("bin/xdg.arg")), py("import pathlib,sys\nprint(pathlib.Path(sys.argv[1]).as_uri())",
                                                     {folder}));
}

// The processes running the program at `exe` (this test's own copy).
std::vector<pid_t> processes_of(const std::string& exe) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(e.path() / "exe", ec);
    if (!ec && target.string() == exe) out.push_back(pid_t(std::stol(name)));
  }
  return out;
}

// Over a running game (the ROM runner offering the in-game launcher, which
// its self-test opens at frame 20): a feature turned on and RESUME commit at
// once, with no preparation modal; state.toml names the feature and the game
// restarts from the moment it was left, through saves/resume.sav. (The
// restarted game opens the launcher again, where the script waits for the
// feature to be off: it stays as it is until the test ends it.)
TEST_F(ModsWindow, ResumeOverARunningGameCommitsAndRestartsFromTheMoment) {
  // A screen of the test's own that the launcher's window fits on, so the
  // pointer its clicks move is no other test's and lands where aimed.
  PrivateDisplay display(1920, 1080);
  ASSERT_TRUE(display.ok());
  add("glow", "1", "Glow", "[[feature]]\nid = \"g\"\nname = \"Glow\"\n");
  ASSERT_TRUE(copy_file(rom_runner_path(), dir_.file("runner"), true));
  ChildOptions o;
  o.cwd = dir_.path();
  o.headless = false;
  o.unset_env = {"WAYLAND_DISPLAY", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "VANTRA_UI_BUILTIN_FILE_PICKER"};
  o.set_env = {{"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
               {"HOME", dir_.file("home")},
               {"ARDENFALL_TEST_SHA256", sha_},
               {"ARDENFALL_TEST_OFFER_INGAME_LAUNCHER", "1"},
               {"ZOVOROROVU_INGAME_LAUNCHER_SELFTEST", "20"},
               {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ZEV_SCRIPT", "view:mods;until:feature:Glow=off;click-item:Enable Glow;until:feature:Glow=on;" +
                                  shot("resume-enabled") + ";wait-gone:Preparing game;click-item:PLAY"},
               {"SDL_AUDIODRIVER", "dummy"}};
  const std::string before = state_or_none();
  BackgroundChild c({dir_.file("runner"), rom_}, o, dir_.path());
  ASSERT_TRUE(c.started());
  // The first program ends at RESUME and the one it started loads the moment
  // it left (the first one's own wait ends with it, so the log is watched by
  // wall time).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    log = c.err();
    if (log.find("resume state loaded: ") != std::string::npos) break;
    usleep(50000);
  }
  const std::string tail = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_THAT(log, HasSubstr("in-game launcher: action=0 rom=" + rom_)) << tail;
  EXPECT_THAT(log, HasSubstr("in-game launcher: the mods changed, which a running game cannot take; restarting from "
                             "this moment"))
      << tail;
  EXPECT_THAT(log, HasSubstr("resume state loaded: " + dir_.file("saves/resume.sav"))) << tail;
  EXPECT_THAT(log, Not(HasSubstr("plan rejected")));
  EXPECT_NE(state_or_none(), before);
  EXPECT_THAT(state_or_none(), HasSubstr("package_id = \"glow\"\nid = \"g\"\nenabled = true\n"));
  // The restarted game is this test's copy of the runner: it ends on SIGTERM.
  const std::vector<pid_t> restarted = processes_of(dir_.file("runner"));
  for (pid_t pid : restarted) kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!processes_of(dir_.file("runner")).empty() && std::chrono::steady_clock::now() < end) usleep(50000);
  const std::vector<pid_t> left = processes_of(dir_.file("runner"));
  EXPECT_TRUE(left.empty()) << "the restarted game did not end on SIGTERM";
  for (pid_t pid : left) kill(pid, SIGKILL);
  EXPECT_FALSE(file_exists(dir_.file("saves/resume.sav"))) << "a loaded resume state is used once";
}

// A provider of ours whose preparation runs on the launcher's job.
TEST_F(ModsWindow, PreparationShowsItsModalCancelsWaitsForACloseAndLetsPlayStart) {
  ASSERT_TRUE(copy_file(binary_dir() + "/tests/game/game_prep_helper", dir_.file("prep"), true));
  // The idle launcher starts the preparation once the ROM is chosen.
  ChildResult r = run("wait-text:Building texture cache;" + shot("preparing") +
                          ";click-item:Cancel preparation;wait-text:Canceling preparation...;" + shot("canceling") +
                          ";wait-text:Preparation canceled.;" + shot("canceled") + ";quit",
                      "prep");
  EXPECT_EQ(r.exit_code, 0) << r.err;

  // A close request while it runs waits for the job (cancelled by it).
  r = run("wait-text:Building texture cache;close;wait-text:Closing when preparation finishes.;" + shot("closing") +
              ";wait-text:never shown",
          "prep");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("exit: player quit from the launcher"));

  // A preparation that succeeds leaves the game ready: PLAY starts it.
  ASSERT_TRUE(write_text(dir_.file("release"), ""));
  r = run("wait-text:Checking and preparing;wait-gone:Checking and preparing;click-item:PLAY", "prep");
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
}

}  // namespace
