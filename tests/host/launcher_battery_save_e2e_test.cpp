// The battery-save row through the real launcher window (under Xvfb): the
// save the ROM runner wrote over sram_counter.sfc is imported with the
// built-in browser, cleared and, after plays that rotate the backup,
// restored from the copy the Clear kept, and the runner started in the same
// folder goes on from what the row left; imports of
// another size and a folder in the save's place are refused in the row, and
// a FIFO beside the jukebox does not hold the window. Python's hashlib and
// struct read the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/util.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

const char* kImport = "press:save-import";
const char* kClear = "press:save-clear";
const char* kUseFile = "press:picker-confirm";  // the built-in browser's "Use selected file"

std::string python(const std::string& expr, const std::string& path) {
  ChildResult r = run_child({"python3", "-c",
                             "import hashlib,struct,sys,os\np=sys.argv[1]\n"
                             "d=open(p,'rb').read() if os.path.isfile(p) else None\nprint(" + expr + ")",
                             path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
std::string sha(const std::string& path) { return python("hashlib.sha256(d).hexdigest() if d else 'missing'", path); }
long count(const std::string& path) { return std::atol(python("struct.unpack('<H', d[:2])[0]", path).c_str()); }

class BatterySaveRow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(install_brightwick(dir_.path()));
    ASSERT_TRUE(copy_file(rom_runner_path(), dir_.file("runner"), true));
    for (const char* d : {"Configs", "home"}) mkdir(dir_.file(d).c_str(), 0755);
    ASSERT_TRUE(write_text(dir_.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 1\n"));
    ASSERT_TRUE(copy_file(rom_runner_path(), other_.file("runner"), true));
    mkdir(other_.file("Configs").c_str(), 0755);
    ASSERT_TRUE(write_text(other_.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 1\n"));
  }
  // The runner over sram_counter.sfc for `frames` frames in `folder`. Its
  // autosave checks every `autosave` seconds: by default never within a
  // run, so the files a run leaves do not hang on how fast a loaded machine
  // runs it; "0" checks at every frame.
  void play(const TempDir& folder, int frames, const char* autosave = "86400") {
    ChildOptions o;
    o.cwd = folder.path();
    o.timeout_seconds = 60;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"ZOVOROROVU_RUN_FRAMES", std::to_string(frames)},
                 {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", autosave}};
    ChildResult r = run_child({folder.file("runner"), test_rom("sram_counter.sfc")}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ChildResult launcher(const std::string& script) {
    ChildOptions o;
    o.cwd = dir_.path();
    o.headless = false;
    o.timeout_seconds = 90;
    o.set_env = {{"ZEV_SCRIPT", script},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"VANTRA_UI_BUILTIN_FILE_PICKER", "1"},
                 {"HOME", dir_.file("home")},
                 {"PATH", dir_.file("no-programs")}};
    ChildResult r = run_child({dir_.file("Brightwick"), "--launcher"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.err.find("until gave up"), std::string::npos) << r.err;
    return r;
  }
  std::string import_script(const std::string& path) {
    return std::string("until:picker=;") + kImport + ";until:picker=Import SRAM save;text:" + path + ";" + kUseFile +
           ";until:picker=;";
  }
  std::string save() { return dir_.file("saves/save.srm"); }
  TempDir dir_, other_;
};

TEST_F(BatterySaveRow, ImportClearAndRestoreAsTheGameSeesThem) {
  play(other_, 90);
  const std::string theirs = other_.file("saves/save.srm");
  const long imported = count(theirs);
  ASSERT_GE(imported, 80) << "the runner did not count its frames";
  play(dir_, 20);
  const std::string old_sha = sha(save()), imported_sha = sha(theirs);
  ASSERT_NE(old_sha, imported_sha);

  ChildResult r = launcher("until:save-row=save.srm;" + import_script(theirs) + "until:save-note=;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sha(save()), imported_sha);
  EXPECT_EQ(sha(save() + ".bak"), old_sha);

  // The game goes on from the imported count.
  play(dir_, 30);
  const long next = count(save());
  EXPECT_GE(next, imported + 28);
  EXPECT_LE(next, imported + 32);
  const std::string played_sha = sha(save());

  // Clear: no save for the game; the save stays as .bak and under a name
  // of its own, which the row names.
  r = launcher(std::string("until:save-row=save.srm;") + kClear + ";until:save-row=no save yet;" + kClear +
               ";until:save-note=;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sha(save()), "missing");
  EXPECT_EQ(sha(save() + ".bak"), played_sha);
  const std::string kept = python("' '.join(sorted(n for n in os.listdir(p) if n.startswith('save-cleared-')))",
                                  dir_.file("saves"));
  ASSERT_EQ(kept.find(' '), std::string::npos) << "one Clear, one kept save: " << kept;
  ASSERT_EQ(kept.rfind(".srm"), kept.size() - 4) << "no cleared save under saves/: '" << kept << "'";
  EXPECT_EQ(sha(dir_.file("saves/" + kept)), played_sha);
  EXPECT_NE(r.err.find("kept as saves/" + kept + " for an import"), std::string::npos) << r.err;

  // Two plays whose autosave and exit write both reach the disk: the game
  // starts without a save, and the backup moves on, but not the kept save.
  play(dir_, 30, "0");
  EXPECT_LE(count(save()), 32) << "the game read the cleared save back";
  play(dir_, 30, "0");
  ASSERT_NE(sha(save() + ".bak"), played_sha) << "the plays never replaced the backup";
  EXPECT_EQ(sha(dir_.file("saves/" + kept)), played_sha);

  // The Import page opens where the kept save is, and importing it brings
  // the cleared save back.
  r = launcher(std::string("until:save-row=save.srm;") + kImport + ";until:picker=Import SRAM save;press:picker/entry/" +
               kept + ";" + kUseFile + ";until:picker=;until:save-note=;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sha(save()), played_sha);
}

// A file that is not a save is refused in the row, and the save stays.
TEST_F(BatterySaveRow, ARefusedImportSaysSoInTheRow) {
  play(dir_, 20);
  const std::string before = sha(save());
  ASSERT_TRUE(write_text(dir_.file("home/empty.srm"), ""));
  ChildResult r = launcher("until:save-row=save.srm;" + import_script(dir_.file("home/empty.srm")) +
                           "until:save-note=Import failed: empty.srm is empty.;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sha(save()), before);
  EXPECT_EQ(sha(save() + ".bak"), "missing");
}

// Clear with a temporary a killed writer left beside the save: it goes with
// it (the player's own "save.srm.tmp" stays), the save stays as .bak, and
// the game's next start has no save.
TEST_F(BatterySaveRow, AClearedSaveStaysClearedWhateverWasLeftBesideIt) {
  play(dir_, 40);
  play(dir_, 20);
  const std::string played = sha(save()), older = sha(save() + ".bak");
  ASSERT_GE(count(save()), 56) << "the runner did not count its frames";
  ASSERT_TRUE(write_text(save() + ".tmp", "half"));
  const std::string stale = save() + kAtomicTempTag + "Zx9Yw8Zx9Yw8Zx9Yw8Zx9Yw8";
  ASSERT_TRUE(write_text(stale, "half"));
  const std::string mine = sha(save() + ".tmp");
  ChildResult r = launcher(std::string("until:save-row=save.srm;") + kClear + ";until:save-row=no save yet;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sha(save()), "missing");
  EXPECT_EQ(sha(save() + ".bak"), played);
  EXPECT_EQ(sha(save() + ".tmp"), mine);
  EXPECT_EQ(sha(stale), "missing");
  ASSERT_NE(older, played);
  play(dir_, 20);
  EXPECT_LE(count(save()), 22) << "the game read the cleared save back";
  EXPECT_EQ(sha(save() + ".bak"), played);
}

// A file the cartridge's save RAM cannot be is refused in the row with the
// reason, and the save and its backup stay.
TEST_F(BatterySaveRow, AnImportOfAnotherSizeIsRefused) {
  play(dir_, 20);
  play(dir_, 10);
  const std::string before = sha(save()), before_bak = sha(save() + ".bak");
  ASSERT_NE(before_bak, "missing");
  ASSERT_TRUE(write_text(dir_.file("home/three.srm"), "abc"));
  ASSERT_TRUE(write_text(dir_.file("home/double.srm"), read_text(save()) + read_text(save())));
  ChildResult r = launcher(
      "until:save-row=save.srm;" + import_script(dir_.file("home/three.srm")) +
      "until:save-note=Import failed: three.srm is 3 bytes, but this cartridge's battery save is 8192 bytes. The "
      "save was not imported.;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = launcher("until:save-row=save.srm;" + import_script(dir_.file("home/double.srm")) +
               "until:save-note=Import failed: double.srm is 16384 bytes, but this cartridge's battery save is 8192 "
               "bytes. The save was not imported.;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sha(save()), before);
  EXPECT_EQ(sha(save() + ".bak"), before_bak);
}

// A folder in the save's place is named for what it is, and Clear and
// Import leave it.
TEST_F(BatterySaveRow, ASaveThatIsAFolderIsNamed) {
  ASSERT_EQ(mkdir(dir_.file("saves").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(save().c_str(), 0755), 0);
  play(other_, 20);
  ChildResult r = launcher(std::string("until:save-row=save.srm: not a regular file;") + kClear +
                           ";until:save-note=Clear failed: save.srm is not a regular file: it was left as it is.;" +
                           import_script(other_.file("saves/save.srm")) +
                           "until:save-note=Import failed: save.srm is not a regular file: the save was not "
                           "imported.;quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(save().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(sha(save() + ".bak"), "missing");
}

// A FIFO where the jukebox keeps its dancer: playing a track neither
// freezes the window nor replaces the FIFO.
TEST_F(BatterySaveRow, AFifoForTheDancerDoesNotFreezeTheJukebox) {
  ASSERT_EQ(mkdir(dir_.file("Extract").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("Extract/SPC").c_str(), 0755), 0);
  // The smallest SPC file the player takes: its header, the registers'
  // 0x1A marks, and an SPC700 program that waits in place.
  ChildResult made = run_child({"python3", "-c",
                                "import sys\n"
                                "f=bytearray(0x10200)\n"
                                "h=b'SNES-SPC700 Sound File Data v0.30'\n"
                                "f[0:len(h)]=h\n"
                                "f[0x21:0x23]=b'\\x1a\\x1a';f[0x23]=26;f[0x24]=30\n"
                                "f[0x25:0x27]=(0x0200).to_bytes(2,'little');f[0x2B]=0xEF\n"
                                "f[0x300:0x302]=b'\\x2f\\xfe'\n"
                                "open(sys.argv[1],'wb').write(bytes(f))\n",
                                dir_.file("Extract/SPC/01 Theme.spc")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_EQ(mkfifo(dir_.file("Configs/jukebox_dancer.txt").c_str(), 0644), 0);
  ChildResult r = launcher(
      "until:jukebox=closed;press:spc-jukebox;until:jukebox=Stopped;press:jb-middle;"
      "until:jukebox=Playing: 01 Theme;press:jb-stop;until:jukebox=Stopped;quit");
  EXPECT_FALSE(r.timed_out) << "the launcher froze";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Configs/jukebox_dancer.txt not read: not a regular file"), std::string::npos) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(dir_.file("Configs/jukebox_dancer.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
