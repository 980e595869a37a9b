// Save data and media options: the battery save's import and clear keep a
// backup (a Clear also a copy of its own, named by an injected clock), the
// game password record round trips, and the small option setters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/util.h"
#include "execution/cpu_state.h"
#include "launcher/launcher_model.h"
#include "runtime/common_rtl_saves.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

std::unique_ptr<LauncherModel> model(const VantraLauncherCGameInfo& gi) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  return m;
}

// A battery save's bytes: `n` copies of `c`.
std::string block(char c, size_t n = 8192) { return std::string(n, c); }

// Cleared saves are named by this clock.
constexpr time_t kClearedAt = 1700000000;
time_t cleared_clock() { return kClearedAt; }

// The name a Clear at kClearedAt gives "save.srm", as python's local time
// writes it, with the suffix for the n-th Clear in that second.
std::string cleared_name(int n = 1) {
  static const std::string stamp = [] {
    ChildResult r = run_child({"python3", "-c",
                               "import sys,time\n"
                               "print(time.strftime('%Y%m%d-%H%M%S', time.localtime(int(sys.argv[1]))), end='')",
                               std::to_string(kClearedAt)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), 15u) << r.out;
    return r.out;
  }();
  return "save-cleared-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".srm";
}

// A battery save "save.srm" in a folder of its own.
class BatterySave : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string save = dir.file("save.srm");
  VantraLauncherCGameInfo gi = [this] {
    VantraLauncherCGameInfo info{};
    info.sram_path = save.c_str();
    return info;
  }();
  std::unique_ptr<LauncherModel> m = model(gi);
};

TEST_F(BatterySave, ImportAndClearKeepABackup) {
  const std::string fresh = dir.file("other.srm");

  // No save yet: the import copies without a backup.
  ASSERT_TRUE(write_text(fresh, block('A')));
  EXPECT_EQ(launcher_model_import_sram(m.get(), fresh.c_str()), 1) << launcher_model_sram_error();
  EXPECT_EQ(read_text(save), block('A'));
  EXPECT_FALSE(file_exists(save + ".bak"));

  ASSERT_TRUE(write_text(fresh, block('B')));
  EXPECT_EQ(launcher_model_import_sram(m.get(), fresh.c_str()), 1) << launcher_model_sram_error();
  EXPECT_EQ(read_text(save), block('B'));
  EXPECT_EQ(read_text(save + ".bak"), block('A'));

  // A source that cannot be read changes nothing.
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("none.srm").c_str()), 0);
  EXPECT_EQ(read_text(save), block('B'));

  // Clear keeps the save as .bak and under a name of its own, and removes
  // what killed writers left; the player's own "save.srm.tmp" stays.
  launcher_model_set_wall_clock_for_test(cleared_clock);
  ASSERT_TRUE(write_text(save + ".tmp", "half"));
  ASSERT_TRUE(write_text(save + kAtomicTempTag + "x1Y2z3x1Y2z3x1Y2z3x1Y2z3", "half"));
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1) << launcher_model_sram_error();
  EXPECT_FALSE(file_exists(save));
  EXPECT_EQ(read_text(save + ".bak"), block('B'));
  EXPECT_EQ(read_text(dir.file(cleared_name())), block('B'));
  EXPECT_EQ(launcher_model_sram_cleared_as(), dir.file(cleared_name()));
  EXPECT_EQ(list_files(dir.path()),
            (std::vector<std::string>{"other.srm", cleared_name(), "save.srm.bak", "save.srm.lock", "save.srm.tmp"}));
  ASSERT_EQ(remove((save + ".tmp").c_str()), 0);
  ASSERT_EQ(remove(dir.file(cleared_name()).c_str()), 0);

  // When the backup cannot be written, the save is kept and the clear says so.
  ASSERT_TRUE(write_text(save, block('K')));
  ASSERT_EQ(remove((save + ".bak").c_str()), 0);
  ASSERT_EQ(mkdir((save + ".bak").c_str(), 0777), 0);
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
  EXPECT_EQ(read_text(save), block('K'));
  EXPECT_FALSE(file_exists(dir.file(cleared_name()))) << "a failed Clear left its copy";
  EXPECT_EQ(launcher_model_import_sram(m.get(), fresh.c_str()), 0);
  EXPECT_STREQ(launcher_model_sram_error(), "Could not back up save.srm; the save was not imported.");
  EXPECT_EQ(read_text(save), block('K'));
}

// Every Clear keeps its save under a name of its own that no later Clear,
// import or game write replaces (a file the player put under such a name
// stays too); an import brings one back, and an import of the bytes the
// save holds already keeps the backup as it was.
TEST_F(BatterySave, EveryClearKeepsItsOwnCopy) {
  launcher_model_set_wall_clock_for_test(cleared_clock);
  ASSERT_TRUE(write_text(save, block('A')));
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1) << launcher_model_sram_error();
  ASSERT_TRUE(write_text(dir.file("b.srm"), block('B')));
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("b.srm").c_str()), 1) << launcher_model_sram_error();
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1) << launcher_model_sram_error();
  ASSERT_TRUE(write_text(dir.file(cleared_name(3)), "the player's"));
  ASSERT_TRUE(write_text(save, block('C')));
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1) << launcher_model_sram_error();
  EXPECT_EQ(launcher_model_sram_cleared_as(), dir.file(cleared_name(4)));
  EXPECT_EQ(read_text(dir.file(cleared_name(1))), block('A'));
  EXPECT_EQ(read_text(dir.file(cleared_name(2))), block('B'));
  EXPECT_EQ(read_text(dir.file(cleared_name(3))), "the player's");
  EXPECT_EQ(read_text(dir.file(cleared_name(4))), block('C'));
  EXPECT_EQ(read_text(save + ".bak"), block('C'));

  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file(cleared_name(1)).c_str()), 1) << launcher_model_sram_error();
  EXPECT_EQ(read_text(save), block('A'));
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file(cleared_name(1)).c_str()), 1) << launcher_model_sram_error();
  EXPECT_EQ(read_text(save + ".bak"), block('C')) << "an import of the same bytes rotated the backup";
  EXPECT_EQ(read_text(dir.file(cleared_name(1))), block('A'));

  // Every name of that second taken: the save is kept, and the Clear says why.
  for (int n = 5; n <= 99; ++n) ASSERT_TRUE(write_text(dir.file(cleared_name(n)), "taken"));
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
  EXPECT_STREQ(launcher_model_sram_error(), "Could not keep a copy of save.srm (File exists); the save was kept.");
  EXPECT_EQ(read_text(save), block('A'));
  EXPECT_EQ(list_files(dir.path()).size(), 99u + 4u) << "cleared saves, b.srm, save.srm, its .bak and .lock";
}

// Files that are not battery saves of this cartridge are refused with a
// reason and change nothing; an odd but valid name imports. Without a ROM
// to measure by, the current save's size stands in, named as the file's.
TEST_F(BatterySave, HostileImportsAreRefused) {
  ASSERT_TRUE(write_text(save, block('M')));
  ASSERT_TRUE(write_text(dir.file("empty.srm"), ""));
  ASSERT_EQ(mkdir(dir.file("folder.srm").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.srm").c_str(), 0666), 0);
  ASSERT_TRUE(write_text(dir.file("huge.srm"), std::string((1 << 20) + 1, 'x')));
  ASSERT_TRUE(write_text(dir.file("three.srm"), std::string("\0\1\2", 3)));
  ASSERT_TRUE(write_text(dir.file("half.srm"), block('h', 4096)));
  ASSERT_TRUE(write_text(dir.file("double.srm"), block('d', 16384)));
  ASSERT_EQ(symlink("no-such-target", dir.file("dangling.srm").c_str()), 0);
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"empty.srm", "empty.srm is empty."},
      {"folder.srm", "folder.srm could not be read (not a regular file)."},
      {"pipe.srm", "pipe.srm could not be read (not a regular file)."},
      {"huge.srm", "huge.srm is too large to be a battery save."},
      {"dangling.srm", "dangling.srm could not be read (No such file or directory)."},
      {"../none.srm", "none.srm could not be read (No such file or directory)."},
      {"three.srm",
       "three.srm is 3 bytes, but the current save.srm is 8192 bytes. The save was not imported."},
      {"half.srm",
       "half.srm is 4096 bytes, but the current save.srm is 8192 bytes. The save was not imported."},
      {"double.srm",
       "double.srm is 16384 bytes, but the current save.srm is 8192 bytes. The save was not imported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file(c.name).c_str()), 0);
    EXPECT_STREQ(launcher_model_sram_error(), c.why);
    EXPECT_EQ(read_text(save), block('M'));
    EXPECT_FALSE(file_exists(save + ".bak"));
  }
  // Control bytes and a line break in the name: the bytes are what counts.
  const std::string odd = dir.file("a\x01b\nc.srm");
  ASSERT_TRUE(write_text(odd, block('\1')));
  EXPECT_EQ(launcher_model_import_sram(m.get(), odd.c_str()), 1);
  EXPECT_STREQ(launcher_model_sram_error(), "");
  EXPECT_EQ(read_text(save), block('\1'));
  EXPECT_EQ(read_text(save + ".bak"), block('M'));
  // Importing the backup itself takes its bytes, not the save that replaces it.
  EXPECT_EQ(launcher_model_import_sram(m.get(), (save + ".bak").c_str()), 1);
  EXPECT_EQ(read_text(save), block('M'));
  EXPECT_EQ(read_text(save + ".bak"), block('\1'));
  // Clear with no save says why.
  ASSERT_EQ(unlink(save.c_str()), 0);
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
  EXPECT_STREQ(launcher_model_sram_error(), "There is no save to clear.");
  // Without a save to measure by, only sizes no cartridge has are refused.
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("three.srm").c_str()), 0);
  EXPECT_STREQ(launcher_model_sram_error(),
               "three.srm is 3 bytes, which no cartridge's battery save is (a power of two from 1 KiB to 1 MiB). "
               "The save was not imported.");
  ASSERT_TRUE(write_text(dir.file("odd.srm"), block('o', 3000)));
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("odd.srm").c_str()), 0);
  EXPECT_FALSE(file_exists(save));
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("half.srm").c_str()), 1);
  EXPECT_EQ(read_text(save), block('h', 4096));
}

// With a ROM the launcher would start, an Import is measured by that
// cartridge's battery RAM as its header names it (python reads the byte),
// whatever save is there or not: after a Clear, a save of another size is
// refused naming the cartridge's, and one of the right size goes in. A ROM
// whose header names no battery RAM (a mod may lend one) measures nothing.
TEST(BatterySaveOfACartridge, AnImportIsMeasuredByTheRomsHeader) {
  TempDir dir;
  const std::string save = dir.file("save.srm");
  // A copier's 512 bytes before the image move the header, not the size.
  ASSERT_TRUE(write_text(dir.file("copied.smc"), std::string(512, '\0') + read_text(test_rom("sram_counter.sfc"))));
  const struct {
    std::string rom;
    long header;  // where the internal header is in the file
  } rows[] = {
      {test_rom("sram_counter.sfc"), 0x7FC0},
      {test_rom("cart_hirom.sfc"), 0xFFC0},
      {dir.file("copied.smc"), 0x7FC0 + 512},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rom);
    const size_t cartridge = std::stoul(run_python(
        "import sys\nd=open(sys.argv[1],'rb').read()\nprint(1024 << d[int(sys.argv[2]) + 0x18], end='')",
        {row.rom, std::to_string(row.header)}));
    ASSERT_GE(cartridge, 1024u);
    VantraLauncherCGameInfo gi{};
    gi.sram_path = save.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, row.rom.c_str());
    ASSERT_STREQ(launcher_model_effective_rom_path(m.get()), row.rom.c_str());
    ASSERT_TRUE(write_text(save, block('S', cartridge)));
    ASSERT_EQ(launcher_model_clear_sram(m.get()), 1) << launcher_model_sram_error();
    for (size_t wrong : {cartridge / 4, cartridge * 2}) {
      ASSERT_TRUE(write_text(dir.file("other.srm"), block('O', wrong)));
      EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("other.srm").c_str()), 0);
      EXPECT_EQ(launcher_model_sram_error(), "other.srm is " + std::to_string(wrong) +
                                                 " bytes, but this cartridge's battery save is " +
                                                 std::to_string(cartridge) + " bytes. The save was not imported.");
      EXPECT_FALSE(file_exists(save)) << "a save of another size went in";
    }
    ASSERT_TRUE(write_text(dir.file("right.srm"), block('R', cartridge)));
    EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("right.srm").c_str()), 1) << launcher_model_sram_error();
    EXPECT_TRUE(read_text(save) == block('R', cartridge)) << "the right save did not go in";
    ASSERT_TRUE(remove_tree(save));
  }
  VantraLauncherCGameInfo gi{};
  gi.sram_path = save.c_str();
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, test_rom("floor_basic.sfc").c_str());
  ASSERT_TRUE(write_text(dir.file("other.srm"), block('O', 2048)));
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("other.srm").c_str()), 1) << launcher_model_sram_error();
}

// Something other than a file in the save's place is named for what it is
// and left alone by Import and Clear.
TEST_F(BatterySave, ASaveThatIsNoFileIsLeftAlone) {
  ASSERT_TRUE(write_text(dir.file("good.srm"), block('G')));
  for (const char* kind : {"folder", "fifo"}) {
    SCOPED_TRACE(kind);
    if (std::strcmp(kind, "folder") == 0)
      ASSERT_EQ(mkdir(save.c_str(), 0755), 0);
    else
      ASSERT_EQ(mkfifo(save.c_str(), 0644), 0);
    EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("good.srm").c_str()), 0);
    EXPECT_STREQ(launcher_model_sram_error(), "save.srm is not a regular file: the save was not imported.");
    EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
    EXPECT_STREQ(launcher_model_sram_error(), "save.srm is not a regular file: it was left as it is.");
    struct stat st;
    ASSERT_EQ(lstat(save.c_str(), &st), 0);
    EXPECT_TRUE(std::strcmp(kind, "folder") == 0 ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_FALSE(file_exists(save + ".bak"));
    ASSERT_EQ(remove(save.c_str()), 0);
  }
}

// On a read-only file system Import, Clear and the game's own write each
// name that cause (a permission is another one) and change nothing. The
// folder is made read-only by a bind mount in a mount namespace of the
// test's own process.
TEST_F(BatterySave, AReadOnlyFileSystemIsSaidAsItIs) {
  launcher_model_set_wall_clock_for_test(cleared_clock);
  ASSERT_TRUE(write_text(save, block('S')));
  ASSERT_TRUE(write_text(save + kRtlSramClaimSuffix, ""));
  ASSERT_TRUE(write_text(dir.file("other.srm"), block('O')));
  in_fresh_process([&] {
    ASSERT_EQ(mount_read_only(dir.path()), "");
    EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("other.srm").c_str()), 0);
    EXPECT_STREQ(launcher_model_sram_error(),
                 "Could not write save.srm (Read-only file system); the save was not imported.");
    EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
    EXPECT_STREQ(launcher_model_sram_error(),
                 "Could not keep a copy of save.srm (Read-only file system); the save was kept.");
    std::vector<uint8_t> ram(8192, 'G');
    g_sram = ram.data();
    g_sram_size = uint32_t(ram.size());
    ASSERT_TRUE(RtlSetSaveRoot(dir.path().c_str()));
    testing::internal::CaptureStderr();
    const bool written = RtlWriteSram();
    const int cause = errno;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_STREQ(FileErrorText(cause), "Read-only file system");
    EXPECT_NE(err.find("Unable to write " + save + " (Read-only file system)"), std::string::npos) << err;
    g_sram = nullptr;
    g_sram_size = 0;
    EXPECT_EQ(read_text(save), block('S'));
    EXPECT_EQ(list_files(dir.path()), (std::vector<std::string>{"other.srm", "save.srm", "save.srm.lock"}));
    // This process's own folder, which no destructor removes here.
    EXPECT_EQ(umount2(dir.path().c_str(), MNT_DETACH), 0);
    remove_tree(dir.path());
  });
}

// While a game of the folder holds its claim on the save, Import and Clear
// refuse and change nothing; so they do while another launcher changes the
// save, and say that instead; where the claim cannot be taken (a folder, a
// FIFO or a link in the lock's place) nothing tells whether a game runs,
// and they refuse with the cause. Without a claim they work again.
TEST_F(BatterySave, ImportAndClearRefuseWhileTheSaveIsClaimed) {
  launcher_model_set_wall_clock_for_test(cleared_clock);
  ASSERT_TRUE(write_text(save, block('S')));
  ASSERT_TRUE(write_text(dir.file("other.srm"), block('O')));
  const std::string lock = save + ".lock";
  const std::string outside = dir.file("elsewhere");
  const std::string odd = "Could not tell whether the game is running (save.srm.lock: not a regular file).";
  const struct {
    const char* kind;
    const std::string why;
  } cases[] = {
      {"game", "The game is running: quit it first."},
      // Another launcher's Import or Clear holds the claim alone meanwhile.
      {"change", "Another program is changing the save: try again when it is done."},
      {"folder", odd},
      {"fifo", odd},
      {"link", odd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int game = -1;  // a running game's shared claim, as the kernel keeps it
    if (std::strcmp(c.kind, "game") == 0) {
      game = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(game, 0);
      ASSERT_EQ(flock(game, LOCK_SH | LOCK_NB), 0);
    } else if (std::strcmp(c.kind, "change") == 0) {
      game = RtlTakeSramForChange(save.c_str());
      ASSERT_GE(game, 0) << std::strerror(errno);
    } else if (std::strcmp(c.kind, "folder") == 0) {
      ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    } else if (std::strcmp(c.kind, "fifo") == 0) {
      ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink(outside.c_str(), lock.c_str()), 0);
    }
    EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("other.srm").c_str()), 0);
    EXPECT_EQ(launcher_model_sram_error(), c.why + " The save was not imported.");
    EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
    EXPECT_EQ(launcher_model_sram_error(), c.why + " The save was kept.");
    EXPECT_TRUE(read_text(save) == block('S')) << "the save changed";
    EXPECT_FALSE(file_exists(save + ".bak"));
    EXPECT_FALSE(file_exists(dir.file(cleared_name())));
    EXPECT_FALSE(file_exists(outside)) << "a file was made through the link";
    if (game >= 0) {
      ASSERT_EQ(close(game), 0);
    }
    ASSERT_EQ(remove(lock.c_str()), 0);
  }
  // The game gone, Import works, and Clear after it.
  EXPECT_EQ(launcher_model_import_sram(m.get(), dir.file("other.srm").c_str()), 1) << launcher_model_sram_error();
  EXPECT_TRUE(read_text(save) == block('O')) << "the import did not reach the save";
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1) << launcher_model_sram_error();
  EXPECT_TRUE(read_text(dir.file(cleared_name())) == block('O')) << "the Clear kept no copy";
}

// A game of the folder playing (the ROM runner, a process of its own) while
// this program imports and clears through the launcher's model: both
// refuse, and after the game ends the folder holds what the game wrote and
// nothing of a change, as python's hashlib sees it; then Import works.
TEST(BatterySaveWhilePlaying, ImportAndClearRefuseUntilTheGameEnds) {
  TempDir dir, logs;
  ASSERT_TRUE(copy_file(rom_runner_path(), dir.file("runner"), true));
  ASSERT_EQ(mkdir(dir.file("Configs").c_str(), 0755), 0);
  // Paced, so the game idles between frames; its autosave looks five times a second.
  ASSERT_TRUE(write_text(dir.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 0\n"));
  ChildOptions o;
  o.cwd = dir.path();
  o.timeout_seconds = 60;
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"ARDENFALL_TEST_SRAM_AUTOSAVE_SECONDS", "0.2"}};
  const std::vector<std::string> game = {dir.file("runner"), test_rom("sram_counter.sfc")};
  const std::string save = dir.file("saves/save.srm"), theirs = dir.file("theirs.srm");
  ASSERT_TRUE(write_text(theirs, block('T')));
  VantraLauncherCGameInfo gi{};
  gi.sram_path = save.c_str();
  auto m = model(gi);
  // The game has read its save and runs once it has written one.
  const auto written_other_than = [&](const std::vector<uint8_t>& before) {
    const std::vector<uint8_t> now = read_file(save);
    return now.size() == 8192 && now != before;
  };

  BackgroundChild running(game, o, logs.path());
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(running.wait_for([&] { return written_other_than({}); }, 60)) << running.err();
  const std::string refused = "The game is running: quit it first. The save was ";
  EXPECT_EQ(launcher_model_import_sram(m.get(), theirs.c_str()), 0);
  EXPECT_EQ(launcher_model_sram_error(), refused + "not imported.");
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
  EXPECT_EQ(launcher_model_sram_error(), refused + "kept.");
  // One more write of the game after the refusals, then its exit's.
  const std::vector<uint8_t> seen = read_file(save);
  EXPECT_TRUE(running.wait_for([&] { return written_other_than(seen); }, 60)) << running.err();
  running.signal(SIGTERM);
  ChildResult end = running.finish(60);
  ASSERT_EQ(end.exit_code, 0) << end.err;
  // Each file of the folder, marked where it holds the bytes of the import.
  EXPECT_EQ(run_python("import hashlib,os,sys\n"
                       "d=sys.argv[1]; h=lambda p: hashlib.sha256(open(p,'rb').read()).digest()\n"
                       "f=[n for n in sorted(os.listdir(d)) if os.path.isfile(os.path.join(d, n))]\n"
                       "print(' '.join(n + ('=theirs' if h(os.path.join(d, n)) == h(sys.argv[2]) else '') "
                       "for n in f), end='')",
                       {dir.file("saves"), theirs}),
            "save.srm save.srm.bak save.srm.lock")
      << "a change the game undid, or a Clear's copy";

  // The game gone, Import works.
  EXPECT_EQ(launcher_model_import_sram(m.get(), theirs.c_str()), 1) << launcher_model_sram_error();
  EXPECT_TRUE(read_text(save) == block('T')) << "the import did not reach the save";
}

TEST(GamePassword, RecordRoundTripsInsideTheSaveFile) {
  TempDir dir;
  const std::string path = dir.file("game.sav");
  VantraLauncherCGameInfo gi{};
  gi.password_record_path = path.c_str();
  gi.password_record_offset = 4096;
  gi.password_record_file_size = 2048;
  auto m = model(gi);
  EXPECT_STREQ(m->password_text, "");

  EXPECT_EQ(launcher_model_password_commit(m.get(), "1234-5678-8765"), 1);
  EXPECT_STREQ(m->password_text, "1234-5678-8765");
  std::vector<uint8_t> file = read_file(path);
  ASSERT_EQ(file.size(), 4118u);
  EXPECT_EQ(std::memcmp(&file[4096], "HVKPASS\0", 8), 0);
  EXPECT_EQ(file[4104], 1);
  const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(&file[4105], digits, 12), 0);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(file[i], 0) << i;

  // Refused texts write nothing.
  for (const char* bad : {"1234-5678-8769", "1234-5678-8760", "1234-5678-876a", "1234-5678-87651", ""}) {
    EXPECT_EQ(launcher_model_password_commit(m.get(), bad), 0) << bad;
    EXPECT_EQ(read_file(path), file) << bad;
  }
  // A damaged record reads as no password: version 2, or a check byte off by one.
  for (size_t at : {size_t(4104), size_t(4117)}) {
    std::vector<uint8_t> damaged = file;
    damaged[at] = uint8_t(damaged[at] + 1);
    ASSERT_TRUE(write_file(path, damaged.data(), damaged.size()));
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "") << at;
  }
  // The rest of a save file survives a commit.
  std::vector<uint8_t> save(5000, 0x77);
  ASSERT_TRUE(write_file(path, save.data(), save.size()));
  ASSERT_EQ(launcher_model_password_commit(m.get(), "8888 1111 2222"), 1);
  file = read_file(path);
  ASSERT_EQ(file.size(), 5000u);
  EXPECT_EQ(file[4095], 0x77);
  EXPECT_EQ(file[4118], 0x77);
  EXPECT_STREQ(m->password_text, "8888-1111-2222");
  EXPECT_FALSE(file_exists(path + ".tmp"));
}

TEST(GamePassword, TextStoreKeepsTheTextAsTyped) {
  TempDir dir;
  const std::string path = dir.file("password.txt");
  VantraLauncherCGameInfo gi{};
  gi.password_text_path = path.c_str();
  auto m = model(gi);
  EXPECT_EQ(launcher_model_password_commit(m.get(), "KING 9 of the hill"), 1);
  EXPECT_EQ(read_text(path), "KING 9 of the hill\n");
  EXPECT_STREQ(m->password_text, "KING 9 of the hill");
  ASSERT_TRUE(write_text(path, "abc\r\nsecond"));
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "abc");
}

TEST(MediaOptions, SettersGateAndClamp) {
  VantraLauncherCGameInfo gi{};
  auto off = model(gi);
  launcher_model_set_solar_zip(off.get(), "12345");
  EXPECT_STREQ(off->settings.SolarZip, "");  // not offered
  gi.offers_solar_sensor = 1;
  auto m = model(gi);
  launcher_model_set_solar_zip(m.get(), "  12345\t");
  EXPECT_STREQ(m->settings.SolarZip, "12345");
  launcher_model_set_solar_zip(m.get(), "12345678901234567890");
  EXPECT_STREQ(m->settings.SolarZip, "123456789012345");
  launcher_model_set_solar_full_sun(m.get(), 50);
  EXPECT_EQ(m->settings.SolarFullSun, 300);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 9);
  m->settings.MemcardEnabled[0] = -1;
  launcher_model_toggle_memcard(m.get(), 0);
  EXPECT_EQ(m->settings.MemcardEnabled[0], 0);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");

  // PlayStation with four players and the multitap off shows two.
  VantraLauncherCGameInfo psx{};
  psx.system_name = "PLAYSTATION";
  psx.player_count = 4;
  psx.pak_ports = 4;
  auto p = model(psx);
  EXPECT_EQ(launcher_model_visible_player_count(p.get()), 2);
  EXPECT_EQ(launcher_model_pak_ports(p.get()), 2);
  launcher_model_toggle_multitap(p.get());
  EXPECT_EQ(launcher_model_visible_player_count(p.get()), 4);
  p->config_player = 3;
  launcher_model_toggle_multitap(p.get());
  EXPECT_EQ(p->config_player, 1);
  // A pak on automatic counts as on only with a cartridge; toggling stores -1.
  EXPECT_FALSE(launcher_model_tpak_enabled(p.get(), 0));
  std::strcpy(p->settings.TpakRom[0], "cart.gb");
  EXPECT_TRUE(launcher_model_tpak_enabled(p.get(), 0));
  launcher_model_toggle_tpak(p.get(), 0);
  EXPECT_EQ(p->settings.TpakEnabled[0], -1);
}

}  // namespace
