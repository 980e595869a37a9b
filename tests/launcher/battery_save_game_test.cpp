// The battery save between the launcher's Import (its model, in this
// process) and the game (the ROM runner over sram_counter.sfc, a process of
// its own, which counts its frames in the first two bytes of its 8 KiB of
// save RAM and leaves the rest alone): with Autosave, a save imported after
// the state was written is the one the game goes on with; a claim removed,
// replaced or not taken at the start is taken again, so that no Import that
// reported success is written over. Python's hashlib reads the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/util.h"
#include "launcher/launcher_model.h"
#include "runtime/common_rtl_saves.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

constexpr size_t kSaveBytes = 8192;

// A save of the cartridge: the count `count` in its first two bytes, then
// `mark` everywhere the game never writes.
std::string marked(uint16_t count, char mark) {
  std::string s(kSaveBytes, mark);
  s[0] = char(count & 0xFF);
  s[1] = char(count >> 8);
  return s;
}

class BatterySaveAndGame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(copy_file(rom_runner_path(), dir_.file("runner"), true));
    ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
    gi_.sram_path = save_.c_str();
    launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
  }
  void settings(const std::string& general) {
    ASSERT_TRUE(write_text(dir_.file("Configs/config.local.ini"), "[General]\n" + general));
  }
  ChildOptions options(const char* autosave_seconds) const {
    ChildOptions o;
    o.cwd = dir_.path();
    o.timeout_seconds = 60;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", autosave_seconds}};
    return o;
  }
  std::vector<std::string> game() const { return {dir_.file("runner"), test_rom("sram_counter.sfc")}; }
  // A run of `frames` frames, unpaced; its autosave never checks within it.
  ChildResult play(int frames) {
    ChildOptions o = options("86400");
    o.set_env.push_back({"ZOVOROROVU_RUN_FRAMES", std::to_string(frames)});
    ChildResult r = run_child(game(), o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }
  int import(const std::string& bytes) {
    EXPECT_TRUE(write_text(dir_.file("import.srm"), bytes));
    return launcher_model_import_sram(m_.get(), dir_.file("import.srm").c_str());
  }
  // The names of the files under saves/ that hold exactly `bytes`.
  std::string holding(const std::string& bytes) {
    EXPECT_TRUE(write_text(dir_.file("want.srm"), bytes));
    return run_python("import hashlib,os,sys\n"
                      "h=lambda p: hashlib.sha256(open(p,'rb').read()).digest()\n"
                      "d=sys.argv[1]; w=h(sys.argv[2])\n"
                      "print(' '.join(n for n in sorted(os.listdir(d))"
                      " if os.path.isfile(os.path.join(d,n)) and h(os.path.join(d,n))==w), end='')",
                      {dir_.file("saves"), dir_.file("want.srm")});
  }
  // save.srm's count, and whether the rest of it is `mark` throughout.
  std::pair<long, bool> count_and_mark(char mark) {
    const std::string out = run_python(
        "import sys\nd=open(sys.argv[1],'rb').read()\n"
        "print(int.from_bytes(d[:2],'little'), int(len(d)==8192 and d[2:]==bytes([int(sys.argv[2])])*8190), end='')",
        {save_, std::to_string(int(uint8_t(mark)))});
    const size_t space = out.find(' ');
    return {std::atol(out.c_str()), space != std::string::npos && out.substr(space + 1) == "1"};
  }
  // save.srm counts about `frames` on from `from` (a frame or two either
  // way: where a run stops is not exact) and holds `mark` elsewhere.
  void expect_save(long from, int frames, char mark, const char* why) {
    const auto [count, marked_rest] = count_and_mark(mark);
    EXPECT_GE(count, from + frames - 2) << why;
    EXPECT_LE(count, from + frames + 2) << why;
    EXPECT_TRUE(marked_rest) << why;
  }
  // Whether a game holds the claim on save.srm, as another launcher learns it.
  bool claimed_by_a_game() const {
    const int fd = RtlTakeSramForChange(save_.c_str());
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EWOULDBLOCK;
  }
  // A game playing after a first play wrote its save, its autosave never
  // checking, once it held its claim and the lock file was then removed.
  std::unique_ptr<BackgroundChild> playing_unclaimed() {
    settings("DisableFrameDelay = 1\n");
    play(20);
    settings("DisableFrameDelay = 0\n");
    auto running = std::make_unique<BackgroundChild>(game(), options("86400"), logs_.path());
    EXPECT_TRUE(running->started());
    EXPECT_TRUE(running->wait_for([&] { return claimed_by_a_game(); }, 60)) << running->err();
    EXPECT_EQ(unlink((save_ + kRtlSramClaimSuffix).c_str()), 0);
    return running;
  }
  TempDir dir_, logs_;
  const std::string save_ = dir_.file("saves/save.srm");
  VantraLauncherCGameInfo gi_{};
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// After a Clear, an Import of another cartridge's save is refused naming
// this cartridge's size (read from the ROM the launcher would start), and
// the right one goes in: the next play goes on from it and ends well.
TEST_F(BatterySaveAndGame, AfterAClearTheCartridgeMeasuresTheImport) {
  launcher_model_init(m_.get(), nullptr, &gi_, test_rom("sram_counter.sfc").c_str());
  settings("DisableFrameDelay = 1\n");
  play(30);
  ASSERT_EQ(launcher_model_clear_sram(m_.get()), 1) << launcher_model_sram_error();
  EXPECT_EQ(import(std::string(2048, 'W')), 0);
  EXPECT_STREQ(launcher_model_sram_error(),
               "import.srm is 2048 bytes, but this cartridge's battery save is 8192 bytes. The save was not imported.");
  EXPECT_FALSE(file_exists(save_)) << "the other cartridge's save went in";
  ASSERT_EQ(import(marked(1000, 'M')), 1) << launcher_model_sram_error();
  const ChildResult r = play(30);
  EXPECT_EQ(r.err.find("was not loaded"), std::string::npos) << r.err;
  // (Its start writes "SAVE" into the bytes after the count.)
  const long count = count_and_mark('M').first;
  EXPECT_GE(count, 1000 + 30 - 2) << "the play did not go on from the import";
  EXPECT_LE(count, 1000 + 30 + 2) << "the play did not go on from the import";
}

constexpr char kNewer[] = "saves/save.srm changed after state slot 0 was written";

// With Autosave the game goes on from state slot 0. An Import after the
// state was written wins over the state's save RAM at the next start, said
// once, and stays the save the game goes on with; without a change since,
// the state loads as it did. A state without its record (an older one)
// brings its own save RAM back, as before.
TEST_F(BatterySaveAndGame, WithAutosaveAnImportAfterTheStateIsTheSave) {
  settings("DisableFrameDelay = 1\nAutosave = 1\n");
  ChildResult r = play(60);
  ASSERT_TRUE(file_exists(dir_.file("saves/save0.sav"))) << "the exit wrote no state\n" << r.err;
  r = play(30);
  EXPECT_NE(r.out.find("*** Loading slot 0: saves/save0.sav"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("*** Loading slot 0 failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(kNewer), std::string::npos) << "nothing changed the save since the state\n" << r.err;
  const long played = count_and_mark('\0').first;
  EXPECT_GE(played, 86) << "the state's count did not go on";

  ASSERT_EQ(import(marked(1000, 'M')), 1) << launcher_model_sram_error();
  r = play(30);
  EXPECT_NE(r.err.find(kNewer), std::string::npos) << r.err;
  expect_save(1000, 30, 'M', "the state's save RAM came back over the import");
  const long first = count_and_mark('M').first;
  r = play(30);
  EXPECT_EQ(r.err.find(kNewer), std::string::npos) << "said a second time\n" << r.err;
  expect_save(first, 30, 'M', "the imported save did not stay");
}

constexpr char kUnrecorded[] = "start: state slot 0 has no record of the save it was written with";

// A state whose record is missing, damaged or another state's (the exit
// before put back, as a tidy-up or a kill at the record's rename leaves
// it) cannot say its save RAM is newer than the save read: an Import after
// it stays the save through two plays, said once, and the state's own save
// RAM is set aside, byte for byte what the last exit wrote to save.srm.
TEST_F(BatterySaveAndGame, WithoutItsRecordAStateUndoesNoImport) {
  settings("DisableFrameDelay = 1\nAutosave = 1\n");
  const std::string record = dir_.file("saves/save0.sav.srmsum");
  play(120);
  const std::string previous = read_text(record);
  ASSERT_FALSE(previous.empty()) << "the exit wrote no record";
  play(30);
  // The folder as the last play left it, put back for each row.
  ASSERT_EQ(run_child({"cp", "-a", dir_.file("saves"), dir_.file("played")}).exit_code, 0);
  const struct {
    const char* name;
    std::function<void()> make;
  } rows[] = {
      {"missing", [&] { ASSERT_EQ(std::remove(record.c_str()), 0); }},
      {"holding hello", [&] { ASSERT_TRUE(write_text(record, "hello")); }},
      {"the previous exit's", [&] { ASSERT_TRUE(write_text(record, previous)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(remove_tree(dir_.file("saves")));
    ASSERT_EQ(run_child({"cp", "-a", dir_.file("played"), dir_.file("saves")}).exit_code, 0);
    row.make();
    const std::string last_exit = read_text(save_);
    ASSERT_EQ(last_exit.size(), kSaveBytes);
    ASSERT_EQ(import(marked(1000, 'M')), 1) << launcher_model_sram_error();
    ChildResult r = play(30);
    EXPECT_NE(r.err.find(kUnrecorded), std::string::npos) << r.err;
    expect_save(1000, 30, 'M', "the state's save RAM came back over the import");
    const std::regex aside("save-from-state-[0-9]{8}-[0-9]{6}\\.srm");
    EXPECT_TRUE(std::regex_match(holding(last_exit), aside)) << holding(last_exit);
    const long first = count_and_mark('M').first;
    r = play(30);
    EXPECT_EQ(r.err.find(kUnrecorded), std::string::npos) << "said a second time\n" << r.err;
    expect_save(first, 30, 'M', "the imported save did not stay");
  }
}

// A state without its record whose save RAM could not be set aside at the
// start (saves/ full, on a small file system of the test's own): the game
// goes on with the save read and the state keeps its save RAM. With room
// again at the exit, the exit sets it aside before it writes the state, and
// says where; still full, the state stays as it was, the exit says so, and
// the next start with room sets it aside. Either way the save RAM the state
// held ends byte for byte in a file under saves/.
TEST_F(BatterySaveAndGame, AStateSaveNotSetAsideAtTheStartIsKept) {
  ASSERT_EQ(mkdir(dir_.file("saves").c_str(), 0755), 0);
  in_fresh_process([&] {
    ASSERT_EQ(mount_small_disk(dir_.file("saves"), 2 << 20), "");
    settings("DisableFrameDelay = 1\nAutosave = 1\n");
    play(120);
    play(30);
    ASSERT_EQ(run_child({"cp", "-a", dir_.file("saves"), dir_.file("played")}).exit_code, 0);
    // The file set aside among those under saves/ that hold `bytes`.
    const auto set_aside = [&](const std::string& bytes) {
      std::smatch found;
      const std::string names = holding(bytes);
      return std::regex_search(names, found, std::regex("(^| )(save-from-state-[0-9]{8}-[0-9]{6}\\.srm)( |$)"))
                 ? found[2].str()
                 : std::string();
    };
    for (const bool room : {true, false}) {
      SCOPED_TRACE(room ? "room again at the exit" : "still full at the exit");
      ASSERT_EQ(run_child({"find", dir_.file("saves"), "-mindepth", "1", "-delete"}).exit_code, 0);
      ASSERT_EQ(run_child({"cp", "-a", dir_.file("played") + "/.", dir_.file("saves")}).exit_code, 0);
      ASSERT_EQ(std::remove(dir_.file("saves/save0.sav.srmsum").c_str()), 0);
      const std::string last_exit = read_text(save_);
      const std::string state = read_text(dir_.file("saves/save0.sav"));
      ASSERT_EQ(last_exit.size(), kSaveBytes);
      ASSERT_EQ(import(marked(1000, 'M')), 1) << launcher_model_sram_error();
      ASSERT_TRUE(fill_disk(dir_.file("saves/filler")));
      BackgroundChild running(game(), options("86400"), logs_.path());
      ASSERT_TRUE(running.started());
      // Once it plays on from the state.
      EXPECT_TRUE(running.wait_for(
          [&] { return running.err().find("first frame simulated") != std::string::npos; }, 60))
          << running.err();
      if (room) {
        ASSERT_EQ(std::remove(dir_.file("saves/filler").c_str()), 0);
      }
      running.signal(SIGTERM);
      const ChildResult end = running.finish(60);
      EXPECT_NE(end.err.find("the state's save RAM could not be set aside (No space left on device): it stays in "
                             "saves/save0.sav"),
                std::string::npos)
          << end.err;
      if (room) {
        EXPECT_EQ(end.exit_code, 0) << end.err;
        const std::string kept = set_aside(last_exit);
        EXPECT_NE(kept, "") << "the state's save RAM was not set aside: " << holding(last_exit);
        const std::string said = "The save RAM that saves/save0.sav held, which could not be set aside at the "
                                 "start, is kept as saves/" + kept + " (Import brings it back).";
        EXPECT_NE(end.err.find("[msgbox] Save set aside: " + said + "\n"), std::string::npos) << end.err;
      } else {
        EXPECT_EQ(end.exit_code, 1) << end.err;
        EXPECT_EQ(read_text(dir_.file("saves/save0.sav")), state) << "the state was written over";
        const std::string said = "The game's position was not saved to saves/save0.sav: the save RAM it holds "
                                 "could not be set aside (No space left on device). The next start resumes from "
                                 "the older position that file holds and tries again to set its save RAM aside.";
        EXPECT_NE(end.err.find("Error: " + said + "\n"), std::string::npos) << end.err;
        // One box says both: the save's write failed too.
        const size_t box = end.err.find("[msgbox] Save failed: ");
        ASSERT_NE(box, std::string::npos) << end.err;
        EXPECT_NE(end.err.find("\n\n" + said + "\n", box), std::string::npos) << end.err;
        ASSERT_EQ(std::remove(dir_.file("saves/filler").c_str()), 0);
        play(30);
        EXPECT_NE(set_aside(last_exit), "") << holding(last_exit);
      }
    }
    // Left as the test found it: no destructor runs in this process.
    EXPECT_EQ(umount2(dir_.file("saves").c_str(), MNT_DETACH), 0);
    remove_tree(dir_.path());
    remove_tree(logs_.path());
  });
}

// A state that cannot be written at the exit (room for the save, not for the
// state) is said as a failed save is: on standard error, in a box and by
// the exit status, with the older position the next start resumes from;
// that file stays as it was.
TEST_F(BatterySaveAndGame, AStateNotWrittenAtTheExitIsSaid) {
  ASSERT_EQ(mkdir(dir_.file("saves").c_str(), 0755), 0);
  in_fresh_process([&] {
    ASSERT_EQ(mount_small_disk(dir_.file("saves"), 2 << 20), "");
    settings("DisableFrameDelay = 1\nAutosave = 1\n");
    play(60);
    const std::string state = read_text(dir_.file("saves/save0.sav"));
    ASSERT_FALSE(state.empty());
    // Its autosave checking: once it wrote a count past the state's, the
    // game has played on from it.
    BackgroundChild running(game(), options("0.2"), logs_.path());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(running.wait_for(
        [&] {
          const std::vector<uint8_t> save = read_file(save_);
          return save.size() == kSaveBytes && save[0] + 256 * save[1] > 62;
        },
        60))
        << running.err();
    // Room for the save's temporary (8 KiB), none for a state.
    ASSERT_TRUE(fill_disk(dir_.file("saves/filler")));
    struct stat st;
    ASSERT_EQ(stat(dir_.file("saves/filler").c_str(), &st), 0);
    ASSERT_EQ(truncate(dir_.file("saves/filler").c_str(), st.st_size - (64 << 10)), 0);
    running.signal(SIGTERM);
    const ChildResult end = running.finish(60);
    EXPECT_EQ(end.exit_code, 1) << end.err;
    const std::string said = "The game's position was not saved to saves/save0.sav: No space left on device. The "
                             "next start resumes from the older position that file holds.";
    EXPECT_NE(end.err.find("Error: " + said + "\n"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("[msgbox] Save failed: " + said + "\n"), std::string::npos) << end.err;
    EXPECT_EQ(read_text(dir_.file("saves/save0.sav")), state);
    EXPECT_GT(count_and_mark('\0').first, 62) << "the save was not written";
    EXPECT_EQ(umount2(dir_.file("saves").c_str(), MNT_DETACH), 0);
    remove_tree(dir_.path());
    remove_tree(logs_.path());
  });
}

// The claim on the save is kept for the whole run. Its lock file removed,
// or another empty file renamed over it, while the game plays: once the
// game's autosave has checked, it holds the claim again and an Import is
// refused; an Import that came first (its autosave never checks) stays
// save.srm after the game's end, and the game's own save RAM goes to a
// name of its own. Either way no Import that reported success is lost.
TEST_F(BatterySaveAndGame, AClaimRemovedOrReplacedIsTakenAgain) {
  settings("DisableFrameDelay = 1\n");
  play(20);
  settings("DisableFrameDelay = 0\n");
  const std::string lock = save_ + kRtlSramClaimSuffix;
  const struct {
    const char* name;
    bool replace;
    const char* autosave_seconds;
    bool refused;
  } cases[] = {
      {"removed, the autosave checking", false, "0.2", true},
      {"replaced, the autosave checking", true, "0.2", true},
      {"removed, no check before the end", false, "86400", false},
      {"replaced, no check before the end", true, "86400", false},
  };
  uint16_t count = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundChild running(game(), options(c.autosave_seconds), logs_.path());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(running.wait_for([&] { return claimed_by_a_game(); }, 60)) << running.err();
    if (c.replace) {
      ASSERT_TRUE(write_text(lock + ".new", ""));
      ASSERT_EQ(rename((lock + ".new").c_str(), lock.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(lock.c_str()), 0);
    }
    if (c.refused) {
      EXPECT_TRUE(running.wait_for([&] { return claimed_by_a_game(); }, 60))
          << "the game did not claim its save again\n" << running.err();
    }
    const std::string bytes = marked(++count, 'I');
    const int imported = import(bytes);
    running.signal(SIGTERM);
    const ChildResult end = running.finish(60);
    EXPECT_EQ(end.exit_code, 0) << end.err;
    if (c.refused) {
      EXPECT_EQ(imported, 0);
      EXPECT_STREQ(launcher_model_sram_error(), "The game is running: quit it first. The save was not imported.");
    } else {
      EXPECT_EQ(imported, 1) << launcher_model_sram_error();
      EXPECT_NE(end.err.find("saves/save.srm was changed by another program while the game ran: the game left it "
                             "as it is and saved this run's progress as saves/save-played-"),
                std::string::npos)
          << end.err;
    }
    if (imported == 1) {
      EXPECT_EQ(holding(bytes), "save.srm") << "an import that reported success was written over";
    }
  }
}

// The game's last write keeps the claim too: with its lock file removed
// since the last check, an Import that takes a fresh one just before the
// end is waited for, said on standard error, and stays save.srm; the
// game's own save RAM goes to a name of its own.
TEST_F(BatterySaveAndGame, TheLastWriteWaitsForAnImportUnderWay) {
  const std::unique_ptr<BackgroundChild> playing = playing_unclaimed();
  ASSERT_FALSE(HasFailure());
  BackgroundChild& running = *playing;
  const int change = RtlTakeSramForChange(save_.c_str());
  ASSERT_GE(change, 0) << std::strerror(errno);
  running.signal(SIGTERM);
  const bool waited = running.wait_for(
      [&] { return running.err().find("another program is changing saves/save.srm: the game waits for it") !=
                   std::string::npos; },
      60);
  // What an Import does while it holds the claim.
  const std::string bytes = marked(321, 'W');
  int step = 0;
  EXPECT_TRUE(WriteFileAtomicKeepingBackup(save_.c_str(), bytes.data(), bytes.size(), (save_ + ".bak").c_str(), &step));
  ASSERT_EQ(close(change), 0);
  const ChildResult end = running.finish(60);
  EXPECT_TRUE(waited) << "the game's last write did not wait for the Import\n" << end.err;
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(holding(bytes), "save.srm") << "an import that reported success was written over";
  EXPECT_NE(end.err.find("saved this run's progress as saves/save-played-"), std::string::npos) << end.err;
}

// A full disk (a small file system of the test's own under saves/) once
// another program changed save.srm: the end says which file it could not
// write and why, says nothing is kept, and leaves no empty file behind;
// the Import stays save.srm.
TEST_F(BatterySaveAndGame, AFullDiskSaysTheFileItCouldNotWrite) {
  ASSERT_EQ(mkdir(dir_.file("saves").c_str(), 0755), 0);
  in_fresh_process([&] {
    ASSERT_EQ(mount_small_disk(dir_.file("saves"), 256 << 10), "");
    const std::unique_ptr<BackgroundChild> playing = playing_unclaimed();
    ASSERT_FALSE(HasFailure());
    BackgroundChild& running = *playing;
    const std::string bytes = marked(654, 'F');
    ASSERT_EQ(import(bytes), 1) << launcher_model_sram_error();
    ASSERT_TRUE(fill_disk(dir_.file("saves/filler")));
    running.signal(SIGTERM);
    const ChildResult end = running.finish(60);
    EXPECT_EQ(end.exit_code, 1) << end.err;
    const std::regex failed("\\[msgbox\\] Save failed: saves/save\\.srm was changed by another program while the "
                            "game ran: the game left it as it is, and this run's save RAM could not be written to "
                            "saves/save-played-[0-9]{8}-[0-9]{6}\\.srm \\(No space left on device\\)\\.\n");
    EXPECT_TRUE(std::regex_search(end.err, failed)) << end.err;
    EXPECT_EQ(end.err.find("Save kept under another name"), std::string::npos) << end.err;
    EXPECT_EQ(list_files(dir_.file("saves"), ".srm"), std::vector<std::string>{"save.srm"});
    EXPECT_EQ(holding(bytes), "save.srm");
    // Left as the test found it: no destructor runs in this process.
    EXPECT_EQ(umount2(dir_.file("saves").c_str(), MNT_DETACH), 0);
    remove_tree(dir_.path());
    remove_tree(logs_.path());
  });
}

// A game that starts while another program holds the claim alone runs
// unclaimed, says so, and keeps trying: once that program lets go, the
// game holds the claim and an Import is refused.
TEST_F(BatterySaveAndGame, AGameThatCouldNotClaimKeepsTrying) {
  settings("DisableFrameDelay = 1\n");
  play(20);
  settings("DisableFrameDelay = 0\n");
  int other = RtlTakeSramForChange(save_.c_str());
  ASSERT_GE(other, 0) << std::strerror(errno);
  BackgroundChild running(game(), options("0.2"), logs_.path());
  ASSERT_TRUE(running.started());
  const std::string unclaimed =
      "saves/save.srm.lock could not be claimed for this run (another program kept it busy)";
  EXPECT_TRUE(running.wait_for([&] { return running.err().find(unclaimed) != std::string::npos; }, 60))
      << running.err();
  ASSERT_EQ(close(other), 0);
  EXPECT_TRUE(running.wait_for([&] { return claimed_by_a_game(); }, 60)) << running.err();
  EXPECT_EQ(import(marked(500, 'J')), 0);
  EXPECT_STREQ(launcher_model_sram_error(), "The game is running: quit it first. The save was not imported.");
  running.signal(SIGTERM);
  const ChildResult end = running.finish(60);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_NE(end.err.find("saves/save.srm.lock claimed for this run"), std::string::npos) << end.err;
  EXPECT_EQ(holding(marked(500, 'J')), "");
}

}  // namespace
