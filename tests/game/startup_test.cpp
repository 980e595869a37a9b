// The desktop start-up of the setup build, run as a child process in a
// temporary folder (so anchoring, Configs/, rom.cfg and reports land there).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "game/zeph_game.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// The setup build's first line: it reached SnesInit.
const char kSetupMessage[] = "Error: This is a setup build with no recompiled game code.\n";

// The whole fatal message of the setup build started `how`, in a folder with
// no source tree in or above it (`folder`, with its '/').
std::string setup_without_tree(const std::string& how, const std::string& folder) {
  // `folder` must end in its '/', because the text is compared exactly with the one the program
  // prints.
  return "This is a setup build with no recompiled game code.\n" + how +
         ". \"Generate & rebuild\" in its launcher makes the playable game, but it needs the game's source tree, and "
         "none was found in or above " + folder +
         ". Start the copy in the source tree's build/ folder (or set ZOVOROROVU_PROJECT_ROOT to the source tree) "
         "with --launcher, then use \"Generate & rebuild\" with your own ROM.";
}

// A temporary folder holding a copy of an executable, run with a PATH that
// has no file chooser.
struct Sandbox {
  // The folder and all that a run leaves in it go with the Sandbox, so each test starts without a
  // config, a remembered ROM or reports.
  TempDir dir;
  std::string exe;
  std::string empty_path;
  explicit Sandbox(const std::string& program = brightwick_path()) {
    // Without a '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole string is
    // the name.
    std::string name = program.substr(program.rfind('/') + 1);
    exe = dir.file(name);
    // The program anchors its files to the folder of its executable. Running a copy from here
    // keeps Configs/ and the reports out of the build tree.
    EXPECT_TRUE(copy_file(program, exe, true));
    empty_path = dir.file("no-choosers");
    mkdir(empty_path.c_str(), 0755);
  }
  // Runs the copy with the sandbox as working folder and a PATH without choosers, unless the test
  // gives its own. Its checks are not fatal, so the result comes back even from a run that timed
  // out.
  ChildResult run(std::vector<std::string> args, ChildOptions o = {}) const {
    args.insert(args.begin(), exe);
    if (o.cwd.empty()) o.cwd = dir.path();
    // Any PATH the test has set wins. Without this look a second entry would follow it in set_env
    // and could replace the fake choosers.
    bool has_path = false;
    for (auto& kv : o.set_env) has_path |= kv.first == "PATH";
    if (!has_path) o.set_env.push_back({"PATH", empty_path});
    ChildResult r = run_child(args, o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  // Returns the full path, which is what the program prints and remembers even when it is started
  // with the bare name.
  std::string copy_rom(const std::string& name, bool headered) const {
    std::vector<uint8_t> rom = read_file(test_rom("host_fixture.sfc"));
    EXPECT_FALSE(rom.empty());
    // Puts a 512-byte copier header of zeros before the 32,768 bytes of the fixture, 33,280 in
    // all.
    if (headered) rom.insert(rom.begin(), 512, 0);
    std::string path = dir.file(name);
    EXPECT_TRUE(write_file(path, rom.data(), rom.size()));
    return path;
  }
  // Read it after the run it belongs to: the next run in the same folder writes the same file
  // name. A missing or broken file makes json::parse throw, which fails the test.
  json report() const { return json::parse(read_text(dir.file("last_run_report.json"))); }
  std::vector<std::string> crash_reports() const {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the name.
    for (auto& n : list_files(dir.path(), ".json"))
      if (n.rfind("crash_report_", 0) == 0) out.push_back(n);
    return out;
  }
};

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Compares whole messages, not parts of them. The report must have its breadcrumbs: on a const
// json, [] with an absent key is undefined and does not give null.
bool has_breadcrumb(const json& report, const std::string& text) {
  for (auto& e : report["breadcrumbs"]["events"])
    if (e["msg"].get<std::string>() == text) return true;
  return false;
}

// Computes a digest without the program's own code, so the two can check each other. A file whose
// length leaves 512 modulo 1,024 loses its first 512 bytes, as with 33,280 = 32 x 1,024 + 512, so
// a headered copy has the digest of the bare ROM.
std::string python_digest(const std::string& path, const std::string& expr) {
  ChildResult r = run_child({"python3", "-c",
                             "import hashlib,zlib,sys\nd=open(sys.argv[1],'rb').read()\nd=d[512:] if len(d)%1024==512 "
                             "else d\nprint(" + expr + ")",
                             path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

TEST(Startup, HelpPrintsUsageAndExitsZero) {
  Sandbox box;
  // The third case shows that help wins over a bad option after it: exit code 0 and no complaint.
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"-h", "--bogus"}}) {
    ChildResult r = box.run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    size_t at = r.err.find("usage: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(contains(r.err, "usage: " + box.exe + " [options] [<rom>]\n\n  <rom>"));
    // The measured span starts behind the blank line after the usage line and ends with the --help
    // line. The executable's path, which differs from run to run, stays out of the count.
    size_t lines = r.err.find("\n\n", at) + 2;
    const std::string last = "  --help, -h            this message.\n";
    size_t end = r.err.find(last, lines);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end + last.size() - lines, 941u) << "the 16 option lines";
    EXPECT_FALSE(contains(r.err, "unknown option"));
  }
}

TEST(Startup, BadOptionsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // True where the usage text must follow the message, false where it must be absent. Line by
    // line, the cases with a bad value for a known option are the ones without it.
    bool usage;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option: --bogus\n\n", true},
      {{"rom.sfc", "--bogus"}, "unknown option: --bogus\n\n", true},
      {{"--launcher", "--no-launcher"}, "--launcher and --no-launcher are mutually exclusive\n\n", true},
      {{"--config"}, "--config requires a path\n\n", true},
      {{"--rom"}, "--rom requires a path\n\n", true},
      {{"--script"}, "--script requires a path\n\n", true},
      {{"--coverage-capture=maybe"}, "--coverage-capture requires on or off\n", false},
      {{"--coverage-capture="}, "--coverage-capture requires on or off\n", false},
      {{"--export-spc", "--export-spc"}, "unknown option: --export-spc\n\n", true},
  };
  Sandbox box;
  for (const Case& c : cases) {
    ChildResult r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    // Compares the two booleans, so usage text that appears where it should not fails just as
    // missing text does.
    EXPECT_EQ(contains(r.err, "usage: "), c.usage) << c.message;
  }
}

TEST(Startup, FirstRunAnchorsCreatesConfigAndReports) {
  Sandbox box;
  std::string elsewhere = box.dir.file("elsewhere");
  mkdir(elsewhere.c_str(), 0755);
  // The working folder differs from the executable's folder. The files checked below can therefore
  // show which of the two the program chose.
  ChildResult r = box.run({}, {.cwd = elsewhere});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] Config/saves anchored to '" + box.dir.path() + "/'.\n"));
  EXPECT_TRUE(contains(r.out, "[config.ini] Generated Configs/config.ini in the anchored directory\n"));
  EXPECT_EQ(read_text(box.dir.file("Configs/config.ini")), std::string(kZephDefaultConfigIni));
  EXPECT_FALSE(file_exists(box.dir.file("Configs/config.ini.tmp")));
  EXPECT_FALSE(file_exists(elsewhere + "/Configs"));
  // The probe file used to test whether the folder can be written must be gone again afterwards.
  EXPECT_FALSE(file_exists(box.dir.file(".zovororovu_write_probe")));
  EXPECT_TRUE(contains(r.err,
                       "[Launcher] No ROM specified and no graphical file chooser found (install zenity or kdialog), "
                       "and no cached rom.cfg.\nPass the ROM path as the first argument.\n"
                       "[Launcher] No ROM selected - exiting.\nusage: "));
  EXPECT_TRUE(contains(r.err, "\nYou must legally own a copy of Ardenfall.\n"));
  // The build names no expected dump, so the mod catalogue follows the ROM
  // the player chooses instead of being unavailable.
  EXPECT_FALSE(contains(r.err, "mods: unavailable")) << r.err;
  // No ROM was found, so there is nothing to remember. An entry here would change how the next
  // start goes.
  EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg")));

  json rep = box.report();
  EXPECT_EQ(rep["reason"], "atexit");
  EXPECT_EQ(rep["build"]["game"], "Ardenfall");
  EXPECT_EQ(rep["build"]["version"], "1.1.4");
  EXPECT_TRUE(has_breadcrumb(rep, "host_report: Ardenfall 1.1.4"));
  EXPECT_TRUE(has_breadcrumb(rep, "config dir anchored: " + box.dir.path() + " (exe-dir anchor: ok)"));
  // The reader takes the generated defaults back as written.
  EXPECT_TRUE(has_breadcrumb(
      rep, "config parsed: output=2 new_renderer=1 scale=4 fullscreen=0 audio=1 freq=48000 samples=512"));
  EXPECT_EQ(rep["breadcrumbs"]["write_idx"], rep["breadcrumbs"]["events"].size());
  EXPECT_FALSE(rep.contains("fatal"));
  EXPECT_TRUE(rep["modules"].size() > 0);
  EXPECT_EQ(rep["modules"][0]["path"], "(main)");
  EXPECT_TRUE(box.crash_reports().empty());

  // A second run keeps the player's edited config.ini.
  write_text(box.dir.file("Configs/config.ini"), "[General]\nSkipLauncher = 0\n");
  box.run({});
  EXPECT_EQ(read_text(box.dir.file("Configs/config.ini")), "[General]\nSkipLauncher = 0\n");
}

TEST(Startup, KeyMapDumpAndLocalOverlay) {
  Sandbox box;
  // This run must come first: it makes the Configs/ folder that the overlay is written into, with
  // a config.ini that asks for 48,000 Hz.
  box.run({});  // generates Configs/config.ini
  write_text(box.dir.file("Configs/config.local.ini"),
             "[Sound]\nAudioFreq = 44100\n[KeyMap]\nVolumeUp = Ctrl+=\n[Controller]\nRewindGesture = Start\n");
  ChildResult r = box.run({}, {.set_env = {{"ZOVOROROVU_KEYMAP_DUMP", "1"}}});
  EXPECT_TRUE(contains(r.out, "[rewind] \"start\" is not a usable gesture; using Select+R3\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "[keymap] VolumeUp = Ctrl+=\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "[keymap] VolumeDown = Keypad -\n"));
  EXPECT_TRUE(contains(r.err, "[keymap] Screenshot = (unbound among the probed keys)\n"));
  EXPECT_TRUE(contains(r.err, "[keymap] RuntimeSettings = (unbound among the probed keys)\n")) << "the game offers no overlay";
  // The overlay replaces just the keys it names. The frequency is now 44,100, while the other
  // values are still those of the generated file.
  EXPECT_TRUE(has_breadcrumb(
      box.report(), "config parsed: output=2 new_renderer=1 scale=4 fullscreen=0 audio=1 freq=44100 samples=512"));
  // The overlay is still there but the environment variable is not, so the dump depends on the
  // variable alone.
  r = box.run({});
  EXPECT_FALSE(contains(r.err, "[keymap]"));
}

TEST(Startup, MigrationsAreWrittenBackKeepingTheRest) {
  Sandbox box;
  mkdir(box.dir.file("Configs").c_str(), 0755);
  // Mixes two old defaults that must move with comments and a key the program does not know. The
  // rewrite may touch the first two and has to keep the rest.
  const std::string before =
      "# my notes\n[KeyMap]\nVolumeUp = Shift+=\nMadeUpKey = 7\n[GamepadMap]\n# pads\nGamepadDeadzone = 10000\n";
  write_text(box.dir.file("Configs/config.ini"), before);
  ChildResult r = box.run({});
  std::string after = read_text(box.dir.file("Configs/config.ini"));
  EXPECT_TRUE(contains(after, "# my notes\n")) << after;
  EXPECT_TRUE(contains(after, "# pads\n"));
  EXPECT_TRUE(contains(after, "MadeUpKey = 7\n"));
  EXPECT_TRUE(contains(after, "VolumeUp = Keypad +\n"));
  EXPECT_TRUE(contains(after, "GamepadDeadzone = 3277\n"));
  EXPECT_FALSE(file_exists(box.dir.file("Configs/config.ini.tmp")));
  json rep = box.report();
  EXPECT_TRUE(has_breadcrumb(
      rep, "config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)"));
  EXPECT_TRUE(has_breadcrumb(
      rep, "config: GamepadDeadzone moved from the former default 10000 (30%) to 3277 (10%) (rewriting config.ini)"));
  // Nothing left to migrate: the next run leaves the file alone.
  box.run({});
  // Compares the whole file with the first rewrite, so a migration that ran again or merely
  // reordered lines would fail.
  EXPECT_EQ(read_text(box.dir.file("Configs/config.ini")), after);
}

// The start-up migration rewrite keeps what config.ini says: a damaged line
// costs only itself, and config.local.ini's values stay in that file.
TEST(Startup, MigrationRewriteKeepsDamagedAndOverlaidSettings) {
  {
    Sandbox box;
    mkdir(box.dir.file("Configs").c_str(), 0755);
    // The s suffix builds the string from the literal's full length. A plain literal would end at
    // the NUL and lose the lines after it. The damaged line is the fourth, the number the warning
    // gives.
    const std::string damaged = "[KeyMap]\nVolumeUp = Shift+=\n[Graphics]\nWindow\0Scale = 3\nWindowScale = 4\n[Sound]\nVolume = 44\n"s;
    write_text(box.dir.file("Configs/config.ini"), damaged);
    ChildResult r = box.run({});
    EXPECT_TRUE(contains(r.err, "Configs/config.ini:4: Invalid character (NUL byte); line skipped\n")) << r.err;
    const std::string after = read_text(box.dir.file("Configs/config.ini"));
    std::string want = damaged;
    // Replaces the 7 characters of Shift+= and adds the partner key on the next line. Everything
    // else, the NUL included, has to match byte for byte.
    want.replace(want.find("Shift+="), 7, "Keypad +\nVolumeDown = Keypad -");
    EXPECT_EQ(after, want);
    // The scale of 4 comes from the line right after the damaged one. Keys absent from this file
    // take the reader's own defaults, such as 32,040 Hz, which differ from those in the generated
    // config.ini.
    EXPECT_TRUE(has_breadcrumb(
        box.report(), "config parsed: output=0 new_renderer=0 scale=4 fullscreen=0 audio=1 freq=32040 samples=512"));
  }
  {
    Sandbox box;
    mkdir(box.dir.file("Configs").c_str(), 0755);
    const std::string mine = "[KeyMap]\nVolumeUp = Shift+=\n[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 20\n";
    // Gives other values for two keys that config.ini has as well. A rewrite from the merged
    // settings would carry 77 and 2 into config.ini, which the checks below rule out.
    const std::string local = "[Sound]\nVolume = 77\n[Graphics]\nWindowScale = 2\n";
    write_text(box.dir.file("Configs/config.ini"), mine);
    write_text(box.dir.file("Configs/config.local.ini"), local);
    box.run({});
    const std::string after = read_text(box.dir.file("Configs/config.ini"));
    EXPECT_TRUE(contains(after, "[KeyMap]\nVolumeUp = Keypad +\n")) << after;
    EXPECT_TRUE(contains(after, "[Graphics]\nWindowScale = 4\n"));
    EXPECT_TRUE(contains(after, "[Sound]\nVolume = 20\n"));
    EXPECT_FALSE(contains(after, "Volume = 77"));
    EXPECT_FALSE(contains(after, "WindowScale = 2"));
    EXPECT_EQ(read_text(box.dir.file("Configs/config.local.ini")), local);
    // In the same run the overlay does take effect: the program works with scale 2 while
    // config.ini goes on saying 4.
    EXPECT_TRUE(has_breadcrumb(
        box.report(), "config parsed: output=0 new_renderer=0 scale=2 fullscreen=0 audio=1 freq=32040 samples=512"));
  }
}

TEST(Startup, RomOnCommandLineReachesSnesInit) {
  for (bool headered : {false, true}) {
    Sandbox box;
    std::string rom = box.copy_rom(headered ? "game.smc" : "game.sfc", headered);
    // Started with the bare name, yet the messages and rom.cfg below carry the full path. A
    // remembered ROM is thus found from any working folder.
    ChildResult r = box.run({headered ? "game.smc" : "game.sfc"});
    SCOPED_TRACE(rom);
    // Exit code 1 is the good outcome here. The setup build has no game to run, and reaching its
    // message proves that the ROM got through every check before it.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "[Launcher] ROM: " + rom + "\n")) << r.out;
    EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), rom + "\n");
    EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg.tmp")));
    EXPECT_TRUE(contains(r.err, kSetupMessage)) << r.err;
    EXPECT_FALSE(contains(r.err, "[Launcher] Warning")) << "no expected digest: nothing to report";

    json rep = box.report();
    EXPECT_TRUE(has_breadcrumb(rep, "rom resolved: " + rom));
    // The size is that of the file as read, so the headered copy counts 32,768 + 512 bytes.
    EXPECT_TRUE(has_breadcrumb(rep, headered ? "rom loaded: 33280 bytes" : "rom loaded: 32768 bytes"));
    std::string fatal = rep["fatal"];
    EXPECT_EQ(fatal, setup_without_tree("It was started with a ROM to play", box.dir.path() + "/"));
    // A fatal end leaves two reports: last_run_report.json and a copy under a name of its own.
    // Both must hold the same fatal text.
    auto crashes = box.crash_reports();
    ASSERT_EQ(crashes.size(), 1u);
    json copy = json::parse(read_text(box.dir.file(crashes[0])));
    EXPECT_EQ(copy["fatal"], fatal);
    EXPECT_TRUE(contains(r.err, "[post_mortem] crash report preserved: ./" + crashes[0]));
  }
}

// An export asked of the setup build: its advice names the option it was
// started with, not the launcher it was not started from.
TEST(Startup, AnExportOfTheSetupBuildSaysOnlyTheRebuiltGameExports) {
  Sandbox box;
  box.copy_rom("game.sfc", false);
  ChildResult r = box.run({"game.sfc", "--export-spc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err,
                       "Error: This is a setup build with no recompiled game code.\nIt was started with --export-spc, "
                       "but only the rebuilt game can export. Use \"Generate & rebuild\" in its launcher with your "
                       "own ROM, then export with the rebuilt executable in build/. \"Generate & rebuild\" needs the "
                       "game's source tree, and none was found in or above " + box.dir.path() +
                       "/: start the copy in the source tree's build/ folder (or set ZOVOROROVU_PROJECT_ROOT to the "
                       "source tree) to use it.\n"))
      << r.err;
  // The advice to start with --launcher belongs to the other ways of starting and would be out of
  // place after an export.
  EXPECT_FALSE(contains(r.err, "Start it with --launcher"));
}

// The setup build started without its launcher's PLAY: what it advises
// holds for how it was started, and for whether "Generate & rebuild" has a
// source tree to work in (one named by ZOVOROROVU_PROJECT_ROOT here).
TEST(Startup, TheSetupBuildsAdviceHoldsForHowItStartedAndTheSourceTree) {
  Sandbox box;
  box.copy_rom("game.sfc", false);
  ASSERT_EQ(mkdir(box.dir.file("Configs").c_str(), 0755), 0);
  TempDir tree;
  // These two folders, each with its one file, are enough for the program to accept the place as a
  // source tree. The files may be empty.
  for (const char* d : {"zovororovu", "vantra"}) ASSERT_EQ(mkdir(tree.file(d).c_str(), 0755), 0);
  ASSERT_TRUE(write_text(tree.file("zovororovu/zovororovu_cli.py"), ""));
  ASSERT_TRUE(write_text(tree.file("vantra/bank00.cfg"), ""));
  const std::string with_tree =
      ". Start it with --launcher and use \"Generate & rebuild\" with your own ROM; the rebuilt executable in "
      "build/ is the playable one.\n";
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string config;  // Configs/config.ini
    bool tree;
    // The sentence that names how the program was started. It is the part that changes between
    // cases with the same tree setting.
    std::string how;
  } cases[] = {
      {"a ROM on the command line", {"game.sfc"}, "", false, "It was started with a ROM to play"},
      {"--no-launcher with the remembered ROM", {"--no-launcher"}, "", false, "It was started with --no-launcher"},
      {"SkipLauncher with the remembered ROM", {}, "[General]\nSkipLauncher = 1\n", false,
       "It skipped its launcher (SkipLauncher = 1)"},
      {"a launcher that could not open", {}, "", false, "Its launcher could not open"},
      {"a ROM on the command line beside a source tree", {"game.sfc"}, "", true, "It was started with a ROM to play"},
      {"a launcher that could not open beside a source tree", {}, "", true, "Its launcher could not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each case, because a run can change them. The cases without
    // a ROM argument need the remembered one to get as far as the message.
    ASSERT_TRUE(write_text(box.dir.file("Configs/rom.cfg"), box.dir.file("game.sfc") + "\n"));
    ASSERT_TRUE(write_text(box.dir.file("Configs/config.ini"), c.config));
    ChildOptions o;
    // No display and no driver asked for: the launcher, where it would
    // open, cannot.
    o.unset_env = {"SDL_VIDEODRIVER", "ZOVOROROVU_PROJECT_ROOT"};
    if (c.tree) o.set_env.push_back({"ZOVOROROVU_PROJECT_ROOT", tree.path()});
    ChildResult r = box.run(c.args, o);
    EXPECT_EQ(r.exit_code, 1);
    // The two texts differ in more than their advice: with a tree there is a line break after the
    // first sentence, without one the message runs on in a single line.
    const std::string want = c.tree ? std::string(kSetupMessage) + c.how + with_tree
                                    : "Error: " + setup_without_tree(c.how, box.dir.path() + "/") + "\n";
    EXPECT_TRUE(contains(r.err, want)) << want << "\n" << r.err;
  }
}

TEST(Startup, CachedRomIsUsedAndBadCacheFallsToChooser) {
  Sandbox box;
  std::string rom = box.copy_rom("game.sfc", false);
  // Fills the cache: --rom remembers its file just as a bare argument does, and the next start
  // names no ROM at all.
  box.run({"--rom", rom});
  ChildResult r = box.run({});
  EXPECT_TRUE(contains(r.out, "[Launcher] ROM: " + rom + "\n"));
  EXPECT_TRUE(contains(r.err, kSetupMessage));

  // A file with nothing but a line break holds no path. It must count as no remembered ROM, not as
  // a ROM with an empty name.
  write_text(box.dir.file("Configs/rom.cfg"), "\r\n");
  r = box.run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] No ROM selected - exiting.\n"));
  EXPECT_FALSE(contains(r.err, "Error: This is a setup build"));
}

TEST(Startup, PathWithALineBreakIsNotCached) {
  Sandbox box;
  box.run({"--rom", box.copy_rom("first.sfc", false)});
  // rom.cfg ends a path at the line break, so this one would come back as its first half. The ROM
  // still runs, but the earlier entry stays in the cache.
  std::string odd = box.copy_rom("two\nlines.sfc", false);
  ChildResult r = box.run({odd});
  EXPECT_TRUE(contains(r.err, kSetupMessage));
  EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), box.dir.file("first.sfc") + "\n");
}

TEST(Startup, ChooserOnPathPicksTheRom) {
  Sandbox box;
  std::string rom = box.copy_rom("picked.sfc", false);
  std::string bin = box.dir.file("bin");
  mkdir(bin.c_str(), 0755);
  // zenity is cancelled; kdialog answers.
  write_text(bin + "/zenity", "#!/bin/sh\nexit 1\n");
  write_text(bin + "/kdialog", "#!/bin/sh\necho '" + rom + "'\n");
  chmod((bin + "/zenity").c_str(), 0755);
  chmod((bin + "/kdialog").c_str(), 0755);
  ChildResult r = box.run({}, {.set_env = {{"PATH", bin + ":/usr/bin:/bin"}}});
  EXPECT_TRUE(contains(r.out, "[Launcher] ROM: " + rom + "\n")) << r.err;
  EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), rom + "\n");
  EXPECT_TRUE(contains(r.err, kSetupMessage));
}

// A fake chooser on PATH: `script` is its body.
std::string chooser_path(const Sandbox& box, const std::string& script) {
  std::string bin = box.dir.file("bin");
  mkdir(bin.c_str(), 0755);
  write_text(bin + "/zenity", "#!/bin/sh\n" + script);
  chmod((bin + "/zenity").c_str(), 0755);
  return bin + ":/usr/bin:/bin";
}

TEST(Startup, OnlyARegularFileIsTakenOrRemembered) {
  Sandbox box;
  // A folder beside the executable under the default ROM name.
  mkdir(box.dir.file("quillmoor.smc").c_str(), 0755);
  ChildResult r = box.run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] No ROM selected - exiting.\n")) << r.err;
  // The folder has the name of a ROM, so a test for mere existence would take it and fail later
  // while loading. This message would be the sign of that.
  EXPECT_FALSE(contains(r.err, "unable to load rom"));
  EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg")));

  // A folder on the command line.
  mkdir(box.dir.file("folder.sfc").c_str(), 0755);
  r = box.run({"folder.sfc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] '" + box.dir.file("folder.sfc") + "' is not a ROM file")) << r.err;
  EXPECT_FALSE(contains(r.err, "unable to load rom"));
  EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg")));

  // A folder in rom.cfg, then a chooser that first answers with the folder
  // and then with the ROM: only the ROM is run and remembered.
  write_text(box.dir.file("Configs/rom.cfg"), box.dir.file("folder.sfc") + "\n");
  std::string rom = box.copy_rom("real.sfc", false);
  // The marker file beside the script carries the state between calls. The first call finds none,
  // creates it and answers with the folder; the second finds it and answers with the ROM.
  std::string path = chooser_path(box, "if [ -e \"$0.used\" ]; then echo '" + rom + "'; else touch \"$0.used\"; echo '" +
                                           box.dir.file("folder.sfc") + "'; fi\n");
  r = box.run({}, {.set_env = {{"PATH", path}}});
  EXPECT_TRUE(contains(r.err, kSetupMessage)) << r.err;
  EXPECT_TRUE(contains(r.out, "[Launcher] ROM: " + rom + "\n"));
  // The folder was the old entry and the first answer. The cache must hold neither of these but
  // the file that was run.
  EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), rom + "\n");
}

// A file that cannot be an SNES image is refused with the reason before any
// step (no SDL, no setup message), whichever road brought it: the command
// line, rom.cfg with SkipLauncher, or rom.cfg and a chooser that then gives
// a ROM.
TEST(Startup, AFileThatCannotBeAnSnesImageIsRefusedBeforeAnyStep) {
  Sandbox box;
  const std::string nine = box.dir.file("nine.sfc");
  ASSERT_TRUE(write_file(nine, "123456789", 9));
  const std::string why = "[Launcher] This file is 9 bytes; an SNES ROM image is at least 32 KB (32,768 bytes).\n";
  ChildResult r = box.run({"nine.sfc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] ROM not recognized: '" + nine + "'\n" + why)) << r.err;
  EXPECT_FALSE(contains(r.err, "Error: This is a setup build")) << r.err;
  EXPECT_FALSE(contains(r.err, "continuing anyway"));
  EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg")));
  // The size is known from the refusal above, yet the step that records a loaded ROM was not
  // reached.
  EXPECT_FALSE(has_breadcrumb(box.report(), "rom loaded: 9 bytes"));

  // Remembered, and started without the launcher.
  ASSERT_TRUE(write_text(box.dir.file("Configs/rom.cfg"), nine + "\n"));
  // The text is kept so that it can be put back below. With SkipLauncher still set, the last stage
  // would not start the way it is meant to.
  std::string config = read_text(box.dir.file("Configs/config.ini"));
  ASSERT_TRUE(write_text(box.dir.file("Configs/config.ini"), config + "\n[General]\nSkipLauncher = 1\n"));
  r = box.run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] ROM not recognized: '" + nine + "'\n" + why)) << r.err;
  EXPECT_FALSE(contains(r.err, "Error: This is a setup build")) << r.err;
  ASSERT_TRUE(write_text(box.dir.file("Configs/config.ini"), config));

  // Remembered, then a chooser that gives a ROM: only the ROM is taken.
  const std::string rom = box.copy_rom("real.sfc", false);
  // The remembered file is refused with the same reason as before, but here that does not end the
  // start: the chooser is asked and its answer replaces the entry.
  r = box.run({}, {.set_env = {{"PATH", chooser_path(box, "echo '" + rom + "'\n")}}});
  EXPECT_TRUE(contains(r.err, "[Launcher] ROM not recognized: '" + nine + "'\n" + why)) << r.err;
  EXPECT_TRUE(contains(r.out, "[Launcher] ROM: " + rom + "\n")) << r.out;
  EXPECT_TRUE(contains(r.err, kSetupMessage)) << r.err;
  EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), rom + "\n");
}

TEST(Startup, OverlongRomPathIsRefusedNeverCut) {
  Sandbox box;
  // Over 1,023 characters: cut at 1,023 it would name `cut`, a real ROM.
  std::string dir = box.dir.path();
  while (dir.size() < 1023 - 20) {
    dir += '/';
    // Builds the path from folders of at most 200 characters, because common file systems limit
    // one name to 255 bytes. The loop ends with a path of 1,003.
    dir.append(std::min<size_t>(200, 1023 - 20 - dir.size()), 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size();
  }
  std::string cut = dir + "/";
  // 1,003 characters and the '/' make 1,004, so 19 letters bring the path to exactly 1,023. With
  // 70 more, the long name has 1,093 characters and lies in the same folder.
  cut.resize(1023, 'r');
  ASSERT_EQ(cut.size(), 1023u);
  std::string rom = cut + std::string(70, 'r');
  std::vector<uint8_t> bytes = read_file(test_rom("host_fixture.sfc"));
  ASSERT_FALSE(bytes.empty());
  // The short name must be a real ROM. A program that cut the long path would then load it and
  // print its ROM line, which the check further down forbids.
  ASSERT_TRUE(write_file(cut, bytes.data(), bytes.size()));
  ASSERT_TRUE(write_file(rom, bytes.data(), bytes.size()));
  ChildResult r = box.run({rom});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] ROM path too long (1093 characters, at most 1023): " + rom + "\n")) << r.err;
  EXPECT_FALSE(contains(r.out, "[Launcher] ROM:"));
  EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg")));
  // The same path in rom.cfg is ignored whole.
  write_text(box.dir.file("Configs/rom.cfg"), rom + "\n");
  r = box.run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "its path is too long (1093 characters, at most 1023)")) << r.err;
  EXPECT_FALSE(contains(r.out, "[Launcher] ROM:"));
  // The unusable entry is passed over but left in the file as it was.
  EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), rom + "\n");
}

// A file named on the command line that cannot be played (as a file
// manager or a desktop entry names one): its cause is the last line on
// standard error, with no usage text about options, and nothing else starts.
TEST(Startup, AFileThatCannotBePlayedIsSaidWithItsCause) {
  Sandbox box;
  ASSERT_TRUE(write_text(box.dir.file("notes.txt"), "not a ROM\n"));
  ASSERT_EQ(mkdir(box.dir.file("folder.sfc").c_str(), 0755), 0);
  const struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"notes.txt", "Error: '" + box.dir.file("notes.txt") +
                        "' is not an SNES ROM. This file is 10 bytes; an SNES ROM image is at least 32 KB (32,768 "
                        "bytes).\n"},
      {"missing.sfc", "Error: '" + box.dir.file("missing.sfc") + "' cannot be opened: there is no such file.\n"},
      {"folder.sfc", "Error: '" + box.dir.file("folder.sfc") + "' is a folder, not a ROM file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = box.run({c.name});
    EXPECT_EQ(r.exit_code, 1);
    // Guards the subtraction in the next check. With a shorter output it would wrap to a huge
    // position and substr would throw.
    ASSERT_GE(r.err.size(), c.error.size()) << r.err;
    // Compares the end of the output and not just any part of it, since the cause has to be the
    // last thing said.
    EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
    EXPECT_FALSE(contains(r.err, "usage: ")) << r.err;
    EXPECT_FALSE(contains(r.err, kSetupMessage)) << r.err;
    EXPECT_FALSE(file_exists(box.dir.file("Configs/rom.cfg")));
  }
}

TEST(Startup, CancelledChooserSaysSo) {
  Sandbox box;
  ChildResult r = box.run({}, {.set_env = {{"PATH", chooser_path(box, "exit 1\n")}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "[Launcher] The ROM choice was cancelled.\nPass the ROM path as the first argument.\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "[Launcher] No ROM selected - exiting.\n"));
  // A cancelled dialog and a missing chooser both end without a ROM, but each has its own message,
  // and the advice to install one would mislead here.
  EXPECT_FALSE(contains(r.err, "no graphical file chooser found"));
}

// With no display to show it on, the launcher fails to open within moments
// (rather than waiting invisibly) and start-up resolves the ROM without it:
// with DISPLAY unset, and with DISPLAY naming a display nobody serves.
TEST(Startup, NoDisplayFallsBackFromTheLauncher) {
  // A running X server keeps a socket named after its number in this folder. Counting up from
  // 9,999 finds a number that has none.
  int unserved = 9999;
  while (file_exists("/tmp/.X11-unix/X" + std::to_string(unserved))) unserved++;
  for (const std::string& display : {std::string(), std::string(":") + std::to_string(unserved)}) {
    SCOPED_TRACE(display.empty() ? std::string("DISPLAY unset") : display);
    Sandbox box;
    ChildOptions o;
    o.headless = false;
    // A launcher that waits on a display it cannot show would run into this limit, and run()
    // reports the timeout as a failure.
    o.timeout_seconds = 30;
    // Takes away the display variables of the session the tests run in, so that no real desktop
    // can give the launcher a window.
    o.unset_env = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "DISPLAY"};
    if (!display.empty()) o.set_env.push_back({"DISPLAY", display});
    // A cancelling chooser: without a display it is no choice at all.
    o.set_env.push_back({"PATH", chooser_path(box, "exit 1\n")});
    ChildResult r = box.run({}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "[launcher] No display to show the launcher on (SDL video driver \"")) << r.err;
    EXPECT_TRUE(contains(r.err, "[Launcher] No display for a graphical file chooser")) << r.err;
    EXPECT_TRUE(has_breadcrumb(box.report(), "launcher: action=2 rom=(none)"));
    // Failing to open must not pass for a decision to quit, which would end the start before the
    // ROM is looked for.
    EXPECT_FALSE(has_breadcrumb(box.report(), "exit: player quit from the launcher"));
    // With a remembered ROM the same start reaches the game.
    std::string rom = box.copy_rom("game.sfc", false);
    write_text(box.dir.file("Configs/rom.cfg"), rom + "\n");
    // The same options as before, so the remembered ROM is the one difference, and it is found
    // without the launcher and without a chooser.
    r = box.run({}, o);
    EXPECT_TRUE(contains(r.err, kSetupMessage)) << r.err;
    EXPECT_TRUE(has_breadcrumb(box.report(), "launcher: action=2 rom=(none)"));
  }
}

TEST(Startup, ConfigOptionLeavesTheWorkingDirectoryAlone) {
  Sandbox box;
  std::string work = box.dir.file("work");
  mkdir(work.c_str(), 0755);
  write_text(work + "/custom.ini", "[General]\n");
  // The file is named relative to the working folder. Anchoring would change that folder, so with
  // --config it does not take place.
  ChildResult r = box.run({"--config", "custom.ini"}, {.cwd = work});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(contains(r.err, "anchored"));
  EXPECT_FALSE(file_exists(box.dir.file("Configs")));
  EXPECT_FALSE(file_exists(work + "/Configs"));
  // The report shows where the program ended up: in the folder it was started from and not beside
  // the executable.
  EXPECT_TRUE(file_exists(work + "/last_run_report.json"));
}

TEST(Startup, DeclinedAnchorFindsConfigAbove) {
  Sandbox box;
  std::string deep = box.dir.file("a/b");
  mkdir(box.dir.file("a").c_str(), 0755);
  mkdir(deep.c_str(), 0755);
  // An empty file is enough, since the search goes by name. It lies two levels above the working
  // folder, a/b.
  write_text(box.dir.file("config.ini"), "");
  // An AppImage whose folder does not exist cannot be written to, and no
  // player file (mods included) may bring that folder into being.
  const std::string absent = box.dir.file("absent");
  ChildResult r = box.run({}, {.cwd = deep, .set_env = {{"APPIMAGE", absent + "/game.AppImage"}}});
  EXPECT_TRUE(contains(r.err, "[Launcher] Executable directory '" + absent +
                                  "/' is not writable; config and saves stay in the current directory.\n"))
      << r.err;
  EXPECT_FALSE(file_exists(absent)) << "a player file was written beside the declined executable";
  EXPECT_TRUE(contains(r.out, "Found config.ini in " + box.dir.path() + "\n"));
  EXPECT_TRUE(file_exists(box.dir.file("Configs/config.ini")));
  // The start moves to the folder where it found the file: the new Configs/ and the report land
  // there, and nothing is left in a/b.
  EXPECT_TRUE(file_exists(box.dir.file("last_run_report.json")));
  EXPECT_FALSE(file_exists(deep + "/Configs"));
}

// The identity check end to end, with the expected digests of the fixture
// (worked out by python) or of another dump.
TEST(Startup, IdentityCheckAgainstExpectedDigests) {
  // The helper takes its expected digests from the environment. The build used in the tests above
  // names none, so it cannot show a mismatch.
  const std::string helper = binary_dir() + "/tests/game/game_identity_helper";
  struct Case {
    bool headered;
    bool matching;
  };
  for (Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
    Sandbox box(helper);
    std::string rom = box.copy_rom(c.headered ? "game.smc" : "game.sfc", c.headered);
    std::string sha = python_digest(rom, "hashlib.sha256(d).hexdigest()");
    // %08x keeps leading zeros, so the text has 8 digits for any checksum.
    std::string crc = python_digest(rom, "'%08x' % zlib.crc32(d)");
    // If python failed, the digest would be empty or cut short. Stopping here keeps that from
    // looking like a fault of the identity check.
    ASSERT_EQ(sha.size(), 64u);
    if (!c.matching) {
      sha = std::string(64, 'a');
      crc = "0badf00d";
    }
    ChildOptions o{.set_env = {{"ARDENFALL_TEST_SHA256", sha}, {"ARDENFALL_TEST_CRC32", crc}}};
    ChildResult r = box.run({rom}, o);
    SCOPED_TRACE(rom + (c.matching ? " matching" : " mismatching"));
    EXPECT_TRUE(contains(r.err, kSetupMessage));
    if (c.matching) {
      EXPECT_FALSE(contains(r.err, "[Launcher] Warning")) << r.err;
    } else {
      // A file named on the command line is reported but still taken.
      EXPECT_TRUE(contains(r.err, "[Launcher] ROM not recognized: '" + rom + "'\n[Launcher] Its header reads \"ARDENFALL HOST TEST\" v1.2 (North America), but its checksum no longer matches"))
          << r.err;
      EXPECT_TRUE(contains(r.err, "Ardenfall needs Ardenfall (USA) (SHA-256 " + sha + ")."));
      EXPECT_TRUE(contains(r.err, "[Launcher] Warning: continuing anyway with an unverified ROM\n"));
      // The same file from the cache is refused, and the cache keeps it.
      r = box.run({}, o);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(contains(r.err, "[Launcher] ROM not recognized: '" + rom + "'"));
      EXPECT_FALSE(contains(r.err, "continuing anyway"));
      EXPECT_TRUE(contains(r.err, "[Launcher] No ROM selected - exiting.\n"));
      EXPECT_EQ(read_text(box.dir.file("Configs/rom.cfg")), rom + "\n");
    }
  }
}

TEST(Startup, DescriptorWithoutGameInfoExitsTwo) {
  Sandbox box(binary_dir() + "/tests/game/game_identity_helper");
  ChildResult r = box.run({}, {.set_env = {{"ARDENFALL_TEST_NO_GAME_INFO", "1"}}});
  EXPECT_EQ(r.exit_code, 2);
  // Compares the whole of standard error, so nothing else may have been printed. This check comes
  // before the reports are set up, which is why no report exists afterwards.
  EXPECT_EQ(r.err, "zovororovu_desktop_main: descriptor needs display_name and game_info\n");
  EXPECT_FALSE(file_exists(box.dir.file("last_run_report.json")));
}

TEST(Startup, CrashHandlerWritesReportAndExits128PlusSignal) {
  struct Case {
    const char* arg;
    int code;
    int signal;
  };
  // The exit code is 128 plus the signal number: 128 + 11 = 139 and 128 + 6 = 134.
  for (Case c : {Case{"segv", 139, 11}, Case{"abrt", 134, 6}}) {
    Sandbox box(binary_dir() + "/tests/host/host_crash_helper");
    ChildResult r = box.run({c.arg});
    SCOPED_TRACE(c.arg);
    // The handler ends the process with an exit code of its own. Were the signal passed on to the
    // default action, the child would die of it and this would not be 0.
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_TRUE(contains(r.err, "\n*** CRASH (signal " + std::to_string(c.signal) + ") in vantra func: "));
    EXPECT_TRUE(contains(r.err, "  CpuState: A=1234 X=00AB Y=0000 S=01FD D=0000 DB=00 PB=80 P=81 m=0 x=0 e=1\n"));
    json rep = box.report();
    EXPECT_EQ(rep["reason"], "signal");
    EXPECT_TRUE(has_breadcrumb(rep, "about to raise " + std::to_string(c.signal)));
    EXPECT_EQ(rep["vantra_stack"]["last_func"], "(none)");
    EXPECT_EQ(rep["wram"]["init_sig_7F8000"], json::parse("[0,0,0,90]"));
    EXPECT_EQ(rep["wram"]["GameMode_0100"][0], 7);
    // The report holds the registers as plain numbers, while the text on standard error prints the
    // same values in hex: A=1234 and P=81.
    EXPECT_EQ(rep["cpu"]["A"], 0x1234);
    EXPECT_EQ(rep["cpu"]["P"], 0x81);
    EXPECT_EQ(rep["cpu"]["emulation"], 1);
    EXPECT_EQ(rep["threads"].size(), 0u);
    // A crash, like a fatal message, leaves exactly one copy next to last_run_report.json.
    ASSERT_EQ(box.crash_reports().size(), 1u);
  }
}

}  // namespace
