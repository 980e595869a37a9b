// The launcher's single-key INI writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "common/util.h"
#include "launcher/launcher_ini_kv.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

struct Edit {
  const char* name;
  const char* before;  // null: the file does not exist
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(LauncherIniKv, EditsInMemory) {
  const Edit edits[] = {
      {"missing file", nullptr, "Graphics", "Fullscreen", "1", "[Graphics]\nFullscreen = 1\n"},
      {"empty file", "", "Graphics", "Fullscreen", "1", "[Graphics]\nFullscreen = 1\n"},
      {"replace, keep the rest",
       "# top\n[Graphics]\n# scale comment\nWindowScale = 2 ; old\nFullscreen=0\n\n[Sound]\nVolume = 20\n",
       "Graphics", "WindowScale", "3",
       "# top\n[Graphics]\n# scale comment\nWindowScale = 3\nFullscreen=0\n\n[Sound]\nVolume = 20\n"},
      {"section names ignore case; the key stays as written", "[keymap]\nPause = p\n", "KeyMap", "pause",
       "Shift+p", "[keymap]\nPause = Shift+p\n"},
      {"commented key is un-commented in place",
       "[KeyMap]\n# Fullscreen = F11\nReset = Ctrl+r\n", "KeyMap", "Fullscreen", "Alt+Return",
       "[KeyMap]\nFullscreen = Alt+Return\nReset = Ctrl+r\n"},
      {"active line wins over a comment", "[A]\n#K = 1\nK = 2\n", "A", "K", "3",
       "[A]\n#K = 1\nK = 3\n"},
      {"prefix of a longer key does not match",
       "[GamepadMap]\nControlsP2 = A\n", "GamepadMap", "Controls", "B",
       "[GamepadMap]\nControlsP2 = A\nControls = B\n"},
      {"new key before trailing blank lines", "[A]\nx = 1\n\n\n[B]\ny = 2\n", "A", "z", "3",
       "[A]\nx = 1\nz = 3\n\n\n[B]\ny = 2\n"},
      {"section of blanks only", "[A]\n\n\n[B]\n", "A", "k", "v", "[A]\nk = v\n\n\n[B]\n"},
      {"missing section after [Other]", "[Other]", "Net", "PlayerName", "Tern",
       "[Other]\n\n[Net]\nPlayerName = Tern\n"},
      {"missing section after a blank line", "[Other]\n\n", "Net", "PlayerName", "Tern",
       "[Other]\n\n[Net]\nPlayerName = Tern\n"},
      {"CRLF stays", "[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n", "B", "y", "5", "[A]\r\nx = 1\r\n[B]\r\ny = 5\r\n"},
      {"a new line ends as the others", "[A]\r\nx = 1\r\n", "A", "z", "5", "[A]\r\nx = 1\r\nz = 5\r\n"},
      {"only the value changes", "[A]\n  x\t=  1   # one\n", "A", "x", "22", "[A]\n  x\t=  22   # one\n"},
      {"a value with '#' takes the line", "[A]\nx = 1 # one\n", "A", "x", "a#b", "[A]\nx = a#b\n"},
      {"null value", "[A]\nx = 1\n", "A", "x", nullptr, "[A]\nx = \n"},
      {"indented header is found", "  [Graphics]\nVSync = 0\n", "Graphics", "VSync", "1",
       "  [Graphics]\nVSync = 1\n"},
      {"blanks inside brackets do not match", "[ Graphics ]\nVSync = 0\n", "Graphics", "VSync",
       "1", "[ Graphics ]\nVSync = 0\n\n[Graphics]\nVSync = 1\n"},
      // Readers take the last line of a key: that one is rewritten, so the
      // change takes effect.
      {"key twice in a section", "[A]\nx = 1\nx = 2\ny = 0\n", "A", "x", "9",
       "[A]\nx = 1\nx = 9\ny = 0\n"},
      {"key in two sections of one name", "[A]\nx = 1\n[B]\n[a]\nx = 2\n", "A", "x", "9",
       "[A]\nx = 1\n[B]\n[a]\nx = 9\n"},
      {"new key goes to the first of two sections", "[A]\nx = 1\n[A]\ny = 2\n", "A", "z", "3",
       "[A]\nx = 1\nz = 3\n[A]\ny = 2\n"},
      {"header as the last line", "[A]\nx = 1\n[B]", "B", "y", "2", "[A]\nx = 1\n[B]\ny = 2\n"},
      {"no final line feed", "[A]\nx = 1", "A", "x", "2", "[A]\nx = 2\n"},
      // A value can never carry a line break or other control character.
      {"line break in a value", "[Controller]\nGuidP1 = a\n", "Controller", "GuidP1",
       "pad\n[KeyMap]\nReset = None", "[Controller]\nGuidP1 = pad [KeyMap] Reset = None\n"},
      {"control bytes in key and section", nullptr, "Net\rwork", "Na\x1bme", "x\ty\x7f",
       "[Net work]\nNa me = x y \n"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const bool exists = e.before != nullptr;
    EXPECT_EQ(launcher_ini_kv_apply(exists ? e.before : "", exists, e.section, e.key, e.value),
              e.after);
  }
}

TEST(LauncherIniKv, LongLinesAreCut) {
  const std::string value(2000, 'v');
  std::string out = launcher_ini_kv_apply("", false, std::string(200, 's').c_str(), "Key",
                                          value.c_str());
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(nl, 95u);
  EXPECT_EQ(out.size() - nl - 2, 767u);
}

TEST(LauncherIniKv, WritesTheFileThroughATemporaryAndRename) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(write_text(path, "# mine\n[Sound]\nVolume = 20\n"));
  chmod(path.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  launcher_ini_kv_write(path.c_str(), "Sound", "Volume", "35");
  EXPECT_EQ(read_text(path), "# mine\n[Sound]\nVolume = 35\n");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new file took the old one's place (never truncated in place), with
  // the old one's permissions, and no temporary is left behind.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_FALSE(file_exists(path + ".tmp"));

  // Missing file: created with the section and the key.
  const std::string fresh = dir.file("new.ini");
  launcher_ini_kv_write(fresh.c_str(), "Rewind", "Depth", "100");
  EXPECT_EQ(read_text(fresh), "[Rewind]\nDepth = 100\n");
}

TEST(LauncherIniKv, WritesThroughASymlinkToItsTarget) {
  TempDir dir;
  const std::string target = dir.file("real.ini");
  const std::string link = dir.file("config.ini");
  ASSERT_TRUE(write_text(target, "[A]\nx = 1\n"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  launcher_ini_kv_write(link.c_str(), "A", "x", "2");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(target), "[A]\nx = 2\n");
}

TEST(LauncherIniKv, UnreadableOrUnwritableFilesAreLeftAlone) {
  TempDir dir;
  // A folder or a FIFO where the file should be cannot be read as a file
  // (the FIFO without blocking the reader): nothing is written over it and
  // no two-line file appears beside it.
  const std::string folder = dir.file("config.ini"), fifo = dir.file("fifo.ini");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& odd : {folder, fifo}) {
    launcher_ini_kv_write(odd.c_str(), "A", "x", "1");
    struct stat st {};
    ASSERT_EQ(lstat(odd.c_str(), &st), 0);
    EXPECT_TRUE(odd == folder ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode)) << odd;
    EXPECT_FALSE(file_exists(odd + ".tmp")) << odd;
  }
  // A file over the settings bound is not read, so not replaced either.
  const std::string big = dir.file("big.ini");
  const std::string text = "[A]\nx = 0\n" + std::string(4u << 20, '#');
  ASSERT_TRUE(write_text(big, text));
  launcher_ini_kv_write(big.c_str(), "A", "x", "1");
  EXPECT_EQ(read_text(big), text);

  if (geteuid() != 0) {
    // A file we may not read keeps its contents.
    const std::string locked = dir.file("locked.ini");
    ASSERT_TRUE(write_text(locked, "[A]\nx = 1\n"));
    chmod(locked.c_str(), 0200);
    launcher_ini_kv_write(locked.c_str(), "A", "x", "2");
    chmod(locked.c_str(), 0600);
    EXPECT_EQ(read_text(locked), "[A]\nx = 1\n");

    // A folder we may not write to: the old file stays whole.
    const std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string inside = sub + "/config.ini";
    ASSERT_TRUE(write_text(inside, "[A]\nx = 1\n"));
    chmod(sub.c_str(), 0555);
    launcher_ini_kv_write(inside.c_str(), "A", "x", "2");
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(read_text(inside), "[A]\nx = 1\n");
  }
  // No folder at all: nothing happens.
  launcher_ini_kv_write(dir.file("none/config.ini").c_str(), "A", "x", "1");
  EXPECT_FALSE(file_exists(dir.file("none/config.ini")));
  launcher_ini_kv_write(nullptr, "A", "x", "1");
}

// Two launchers set different keys of one config.ini at once, 100 times
// each: every write says it was saved, and every key is in the file after
// (python's configparser reads them).
TEST(LauncherIniKv, TwoProgramsSettingDifferentKeysLoseNone) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(write_text(path, "# mine\n[Graphics]\nFullscreen = 0\n"));
  constexpr int kWrites = 100;
  const std::vector<int> failed = run_at_once(2, [&](int w) {
    // A loaded machine may keep one program waiting for all of the other's
    // writes: the wait is not what this test is about.
    SettingsWriteLockSetTriesForTest(60000);
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = std::string(w ? "B" : "A") + std::to_string(i);
      failures += !launcher_ini_kv_write(path.c_str(), "Keys", key.c_str(), std::to_string(i * 7 + w).c_str());
    }
    return failures;
  });
  EXPECT_EQ(failed, std::vector<int>({0, 0})) << "writes that said they failed, per program";
  const std::string py = run_python(
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "k=c['Keys']\n"
      "lost=[p+str(i) for p in 'AB' for i in range(int(sys.argv[2])) if k.get(p+str(i))!=str(i*7+(p=='B'))]\n"
      "print(len(k), c['Graphics']['Fullscreen'], 'lost:', ' '.join(lost))\n",
      {path, std::to_string(kWrites)});
  EXPECT_EQ(py, "200 0 lost: \n");
}

// A change that waits too long for another program's is not saved: the
// caller hears so, with the file and the cause, and the file is as it was.
TEST(LauncherIniKv, AWriteTheLockKeepsOutIsReported) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(write_text(path, "[A]\nx = 1\n"));
  std::optional<SettingsWriteLock> other;
  other.emplace(path.c_str());
  ASSERT_TRUE(other->held());
  SettingsWriteLockSetTriesForTest(3);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_ini_kv_write(path.c_str(), "A", "x", "2"));
  EXPECT_EQ(errno, kFileBusyErrno);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] [A] x not saved in " + path + ": another program kept it busy\n");
  EXPECT_EQ(read_text(path), "[A]\nx = 1\n");
  SettingsWriteLockSetTriesForTest(0);
  other.reset();
  EXPECT_TRUE(launcher_ini_kv_write(path.c_str(), "A", "x", "2"));
  EXPECT_EQ(read_text(path), "[A]\nx = 2\n");
}

// A lock that cannot be taken is never a write without it: the writer
// fails with the first, true cause, said on standard error, and the file
// stays. A folder the writer may write to but not read (0333) takes the
// lock too, as an unprivileged user (the write runs as nobody when the test
// runs as root), and another program holding it keeps the write out.
TEST(LauncherIniKv, ALockThatCannotBeTakenIsAFailureWithItsCause) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> plant;
    bool held_by_another;
    bool unprivileged;
    int err;
    const char* cause;
  } cases[] = {
      {"a folder not readable, the lock held", [](const std::string& dir) { ASSERT_EQ(chmod(dir.c_str(), 0333), 0); },
       true, true, kFileBusyErrno, "another program kept it busy"},
      {"a folder at the lock's name",
       [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/config.ini.lock").c_str(), 0755), 0); }, false, false,
       kNotRegularFileErrno, "not a regular file"},
      {"a link at the lock's name",
       [](const std::string& dir) {
         ASSERT_EQ(symlink("../outside", (dir + "/config.ini.lock").c_str()), 0);
       },
       false, false, kNotRegularFileErrno, "not a regular file"},
      // No lock file to open read-only either: the cause is that none could
      // be made, not that none is there.
      {"a folder not writable, no lock file", [](const std::string& dir) { ASSERT_EQ(chmod(dir.c_str(), 0555), 0); },
       false, true, EACCES, std::strerror(EACCES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string dir = root.file("Configs"), path = dir + "/config.ini", err_file = root.file("err.txt");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(write_text(path, "[A]\nx = 1\n"));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_TRUE(write_text(err_file, ""));
    ASSERT_EQ(chmod(err_file.c_str(), 0666), 0);
    std::optional<SettingsWriteLock> other;
    if (c.held_by_another) {
      other.emplace(path.c_str());
      ASSERT_TRUE(other->held());
    }
    c.plant(dir);
    const std::vector<int> result = run_at_once(1, [&](int) {
      if (c.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 250;
      if (!std::freopen(err_file.c_str(), "w", stderr)) return 251;
      SettingsWriteLockSetTriesForTest(2);
      errno = 0;
      return launcher_ini_kv_write(path.c_str(), "A", "x", "2") ? 0 : errno;
    });
    other.reset();
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(result, std::vector<int>{c.err}) << "0: written without the lock";
    EXPECT_EQ(read_text(err_file), "[settings] [A] x not saved in " + path + ": " + c.cause + "\n");
    EXPECT_EQ(read_text(path), "[A]\nx = 1\n");
    EXPECT_FALSE(file_exists(root.file("outside"))) << "the link was followed";
  }
}

}  // namespace
