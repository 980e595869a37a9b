// config.ini writer: rewritten keys, kept lines, appended sections, and
// publication through a temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "host/halvard_config.h"
#include "host/host_input.h"
#include "runtime/snes_osd.h"
#include "tests/host/config_folder_fixture.h"
#include "common/settings_lines.h"
#include "common/util.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;
using namespace std::string_literals;

namespace {

class WriterTest : public ConfigFolderTest {
 protected:
  // Loads `text` as config.ini (stderr swallowed), then writes it back.
  std::string LoadAndWrite(const std::string& text) {
    ParseText(text);
    EXPECT_TRUE(WriteConfigFile(nullptr));
    return read_text("Configs/config.ini");
  }

  TempDir dir_;
  char old_cwd_[4096];
};

const char kFreshFile[] =
    "[Graphics]\nMode7Enabled = 1\nMode7Scale = 8\nMode7Supersample = 1\nWindowScale = 3\n"
    "Fullscreen = 0\nDisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\nShader = \n"
    "Widescreen = 0\nFrameBlend = 0\nVSync = 1\nTripleBuffering = 0\nRenderer = auto\n"
    "\n[Sound]\nEnableAudio = 1\nAudioFreq = 32040\nVolume = 100\n"
    "\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n"
    "\n[General]\nSkipLauncher = 0\nRunAhead = 0\n"
    "\n[Netplay]\nPlayerName = \n"
    "\n[Controller]\nSourceP1 = 1\nSourceP2 = 0\n";

TEST_F(WriterTest, NoFileGivesTheAppendedSections) {
  testing::internal::CaptureStderr();
  ParseConfigFile(nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(WriteConfigFile(nullptr));
  EXPECT_EQ(read_text("Configs/config.ini"), kFreshFile);
}

// Only what changed is written, in the game's form; seats the game does not
// have and rows nobody changed keep their lines, and nothing is appended.
TEST_F(WriterTest, SeatsRewindAndValueForms) {
  ConfigSetPadSeats(3);
  ConfigEnableRewindKeys();
  const std::string in =
      "[Graphics]\nWindowScale = 0\nDisplayAspect = 1:1\nOutputMethod = SDL-Software\nVSync = adaptive\n"
      "[GamepadMap]\nEnableGamepad5 = yes\n[Controller]\nSourceP5 = 2\n";
  EXPECT_EQ(LoadAndWrite(in), in) << "nothing changed";
  g_config.display_aspect = 1;
  g_config.vsync = 0;
  g_config.enable_gamepad[2] = true;
  g_config.enable_gamepad[4] = false;  // no such seat: left as written
  g_config.input_source[2] = 2;
  g_config.rewind_depth = 30;
  ASSERT_TRUE(WriteConfigFile(nullptr));
  EXPECT_EQ(read_text("Configs/config.ini"),
            "[Graphics]\nWindowScale = 0\nDisplayAspect = 8:7\nOutputMethod = SDL-Software\nVSync = 0\n"
            "[GamepadMap]\nEnableGamepad5 = yes\nEnableGamepad3 = true\n[Controller]\nSourceP5 = 2\nSourceP3 = 2\n"
            "\n[Rewind]\nDepth = 30\n");
}

TEST_F(WriterTest, KeepsEverythingElse) {
  const std::string in =
      "# top comment\r\n"
      "stray line before any section\n"
      "[Graphics]\r\n"
      "WindowSize = 800x600\n"
      "# Shader = old/path.glslp\n"
      "mode7scale=5\n"
      "Mode7Scale = 6\n"
      "\n"
      "[Mystery]\n"
      "Widescreen = banana\n"
      "[Sound]\n"
      "Msu1Enabled = 1\n"
      "  # Msu1Dir = msu\n"
      "Volume=55\n"
      "[KeyMap]\n"
      "Load = F1, F2\n"
      "[Other]\n"
      "Msu1Dir = kept\n"
      "last line without newline";
  write_text("Configs/config.ini", in);
  testing::internal::CaptureStderr();
  ParseConfigFile(nullptr);
  testing::internal::GetCapturedStderr();
  g_config.shader = "shaders/new.glslp";
  g_config.widescreen = true;
  ASSERT_TRUE(WriteConfigFile(nullptr));
  // Only the two changed keys are written, each where the reader takes it
  // from (the last live line, else the commented-out one, else after the
  // section's last line); every line keeps its own end, and a new one ends
  // as the first line does.
  const std::string want =
      "# top comment\r\n"
      "stray line before any section\n"
      "[Graphics]\r\n"
      "WindowSize = 800x600\n"
      "Shader = shaders/new.glslp\n"
      "mode7scale=5\n"
      "Mode7Scale = 6\n"
      "Widescreen = 1\r\n"
      "\n"
      "[Mystery]\n"
      "Widescreen = banana\n"
      "[Sound]\n"
      "Msu1Enabled = 1\n"
      "  # Msu1Dir = msu\n"
      "Volume=55\n"
      "[KeyMap]\n"
      "Load = F1, F2\n"
      "[Other]\n"
      "Msu1Dir = kept\n"
      "last line without newline\r\n";
  EXPECT_EQ(read_text("Configs/config.ini"), want);
}

TEST_F(WriterTest, LongLinesAreKeptWhole) {
  const std::string comment = "# " + std::string(5000, 'x');
  std::string out = LoadAndWrite("[Graphics]\n" + comment + "\nWidescreen = 1\n");
  EXPECT_THAT(out, HasSubstr(comment + "\n"));
}

TEST_F(WriterTest, BuiltInTextRoundTrips) {
  std::string once = LoadAndWrite(kDefaultConfigIniContent);
  // Every comment line of the built-in text survives.
  std::string text = kDefaultConfigIniContent;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line[0] == '#') {
      EXPECT_THAT(once, HasSubstr(line + "\n"));
    }
  }
  EXPECT_THAT(once, HasSubstr("AudioFreq = 48000\n"));
  EXPECT_THAT(once, HasSubstr("WindowSize = Auto\n"));
  EXPECT_THAT(once, HasSubstr("Controls =   DpadUp,"));
  // Writing what was written changes nothing.
  halvard_config_reset_for_test();
  ConfigSetPadSeats(2);
  EXPECT_EQ(LoadAndWrite(once), once);
}

TEST_F(WriterTest, MigrationsAreWrittenBackKeepingTheRest) {
  const std::string in =
      "# My settings\n"
      "[KeyMap]\n"
      "# louder\n"
      "VolumeUp = Shift+=, F9\n"
      "VolumeDown = Shift+-\n"
      "Load = F1\n"
      "[GamepadMap]\n"
      "GamepadDeadzone = 10000 # old default\n"
      "Rewind = Back+Rb\n"
      "[Unknown]\n"
      "Whatever = 1\n";
  std::string out = LoadAndWrite(in);
  ASSERT_TRUE(ConfigKeyMapMigrated());
  ASSERT_TRUE(ConfigDeadzoneMigrated());
  EXPECT_THAT(out, HasSubstr("# My settings\n[KeyMap]\n# louder\nVolumeUp = Keypad +, F9\n"
                             "VolumeDown = Keypad -\nLoad = F1\n"));
  EXPECT_THAT(out, HasSubstr("GamepadDeadzone = 3277 # old default\nRewind = Back+Rb\n"));
  EXPECT_THAT(out, HasSubstr("[Unknown]\nWhatever = 1\n"));
  // Read again: nothing left to migrate, same bindings.
  halvard_config_reset_for_test();
  ConfigSetPadSeats(2);
  testing::internal::CaptureStderr();
  ParseConfigFile(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Configs/config.ini:10: Invalid .ini section [Unknown]\n");
  EXPECT_FALSE(ConfigKeyMapMigrated());
  EXPECT_FALSE(ConfigDeadzoneMigrated());
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_PLUS, 0), kCmdVolumeUp);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F9, 0), kCmdVolumeUp);
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
}

TEST_F(WriterTest, PublishesThroughARename) {
  write_text("Configs/config.ini", "[Sound]\nVolume = 10\n");
  struct stat before, after;
  ASSERT_EQ(stat("Configs/config.ini", &before), 0);
  g_config.volume = 70;
  ASSERT_TRUE(WriteConfigFile(nullptr));
  ASSERT_EQ(stat("Configs/config.ini", &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file, not rewritten in place
  EXPECT_FALSE(file_exists("Configs/config.ini.tmp"));
  EXPECT_THAT(read_text("Configs/config.ini"), HasSubstr("Volume = 70\n"));
}

TEST_F(WriterTest, FailedWriteLeavesTheOldFile) {
  const std::string old = "[Sound]\nVolume = 10\n";
  write_text("Configs/config.ini", old);
  // The temporary file cannot be made: the only name it may take is a folder's.
  static const char* const kOnly[] = {"AAAAAA"};
  AtomicWriteSetTempSuffixesForTest(kOnly, 1);
  mkdir((std::string("Configs/config.ini") + kAtomicTempTag + "AAAAAA").c_str(), 0755);
  g_config.volume = 70;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(nullptr));
  AtomicWriteSetTempSuffixesForTest(nullptr, 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Warning: unable to write config file Configs/config.ini"));
  EXPECT_EQ(read_text("Configs/config.ini"), old);
}

TEST_F(WriterTest, UnreadableOldFileIsNotReplaced) {
  mkdir("Configs/config.ini", 0755);  // exists, but is no file
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(nullptr));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Warning: unable to write config file"));
  struct stat st;
  ASSERT_EQ(stat("Configs/config.ini", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The file a link names is rewritten, whatever length of name the folder
// takes for it.
TEST_F(WriterTest, SymlinkedFileKeepsItsLink) {
  mkdir("elsewhere", 0755);
  const std::string longest = "real\x01\xff.." + std::string(216 - 12, 'r') + ".ini";
  ASSERT_EQ(longest.size(), 216u);
  int volume = 40;
  for (const std::string& name : {std::string("real.ini"), longest}) {
    SCOPED_TRACE(name.size());
    const std::string target = "elsewhere/" + name;
    ASSERT_TRUE(write_text(target, "[Sound]\nVolume = 10\n"));
    unlink("Configs/config.ini");
    ASSERT_EQ(symlink(("../" + target).c_str(), "Configs/config.ini"), 0);
    g_config.volume = ++volume;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteConfigFile(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    struct stat st;
    ASSERT_EQ(lstat("Configs/config.ini", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_THAT(read_text(target), HasSubstr("[Sound]\nVolume = " + std::to_string(volume) + "\n"));
  }
  // The two files and their lock files.
  EXPECT_EQ(list_files("elsewhere").size(), 4u) << "a temporary was left";
}

// The first start's config.ini is written only where nothing is there,
// checked and written under the settings lock: a lock another program keeps
// means no file now (said with the cause), and a file that program wrote
// meanwhile, or anything else at the name, is left whole.
TEST_F(WriterTest, TheDefaultFileIsWrittenOnlyWhereNoneIsUnderTheLock) {
  const char kDefault[] = "[Sound]\nVolume = 100\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool lock_held;
    DefaultConfig made;
    const char* err;
  } cases[] = {
      {"the lock held by another", [] {}, true, DefaultConfig::kFailed,
       "Warning: could not write default config.ini to Configs/config.ini: another program kept it busy\n"},
      {"a launcher's file", [] { ASSERT_TRUE(write_text("Configs/config.ini", "[Graphics]\nFullscreen = 1\n")); },
       false, DefaultConfig::kPresent, ""},
      {"a link to nothing", [] { ASSERT_EQ(symlink("../nowhere.ini", "Configs/config.ini"), 0); }, false,
       DefaultConfig::kPresent, ""},
      {"nothing there", [] {}, false, DefaultConfig::kWritten, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink("Configs/config.ini");
    c.plant();
    const std::string before = read_text("Configs/config.ini");
    std::optional<SettingsWriteLock> other;
    if (c.lock_held) {
      other.emplace("Configs/config.ini");
      ASSERT_TRUE(other->held());
    }
    SettingsWriteLockSetTriesForTest(2);
    testing::internal::CaptureStderr();
    const DefaultConfig made = WriteDefaultConfigFile("Configs/config.ini", kDefault);
    const int err = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(made, c.made);
    if (made == DefaultConfig::kFailed) {
      EXPECT_EQ(err, kFileBusyErrno) << "the start would look elsewhere";
    }
    SettingsWriteLockSetTriesForTest(0);
    other.reset();
    EXPECT_EQ(read_text("Configs/config.ini"), c.made == DefaultConfig::kWritten ? kDefault : before);
    EXPECT_FALSE(file_exists("nowhere.ini")) << "the link was followed";
  }
}

// The game's write waits for another program's change of the folder's
// settings; one that waits too long is not made, and says why.
TEST_F(WriterTest, AWriteAnotherProgramKeepsOutIsNotMadeAndSaysWhy) {
  ParseText("[Sound]\nVolume = 10\n");
  std::optional<SettingsWriteLock> other;
  other.emplace("Configs/config.ini");
  ASSERT_TRUE(other->held());
  SettingsWriteLockSetTriesForTest(2);
  g_config.volume = 70;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: unable to write config file Configs/config.ini: another program kept it busy\n");
  SettingsWriteLockSetTriesForTest(0);
  other.reset();
  EXPECT_EQ(read_text("Configs/config.ini"), "[Sound]\nVolume = 10\n");
  EXPECT_TRUE(WriteConfigFile(nullptr));
  EXPECT_EQ(read_text("Configs/config.ini"), "[Sound]\nVolume = 70\n");
}

TEST_F(WriterTest, NeverWritesTheLocalOverlay) {
  write_text("Configs/config.local.ini", "[Sound]\nVolume = 30\n");
  LoadAndWrite("[Sound]\nVolume = 80\n");
  EXPECT_EQ(read_text("Configs/config.local.ini"), "[Sound]\nVolume = 30\n");
}

// Values that config.local.ini or an included file gave stay out of
// config.ini, rewritten or appended, until the player changes them.
TEST_F(WriterTest, OverlayValuesStayOutOfConfigIni) {
  write_text("Configs/config.local.ini", "[Sound]\nVolume = 77\n[Graphics]\nWindowScale = 2\nFrameBlend = 1\n");
  write_text("Configs/inc.ini", "[General]\nRunAhead = 3\n[Sound]\nAudioFreq = 22050\n");
  const std::string mine =
      "[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 20\n!include inc.ini\n[Sound]\nAudioFreq = 44100\n";
  ParseText(mine);
  testing::internal::CaptureStderr();
  ParseConfigFile("Configs/config.local.ini");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_config.volume, 77);
  ASSERT_EQ(g_config.run_ahead, 3);
  ASSERT_EQ(g_config.audio_freq, 44100);  // config.ini's own line after the include
  testing::internal::CaptureStderr();
  ASSERT_TRUE(WriteConfigFile(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string out = read_text("Configs/config.ini");
  EXPECT_THAT(out, HasSubstr("[Graphics]\nWindowScale = 4\n"));
  EXPECT_THAT(out, HasSubstr("[Sound]\nVolume = 20\n"));
  EXPECT_THAT(out, HasSubstr("AudioFreq = 44100\n"));
  for (const char* leak : {"Volume = 77", "WindowScale = 2", "FrameBlend", "RunAhead", "22050"})
    EXPECT_THAT(out, Not(HasSubstr(leak))) << out;
  // A value the player changes is config.ini's from then on, unless
  // config.local.ini or the include sets it: that one wins at every start,
  // so config.ini's own line stays as the player wrote it, and where the
  // change belongs is said.
  g_config.volume = 50;
  g_config.run_ahead = 1;
  g_config.window_scale = 5;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(WriteConfigFile(nullptr));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("Set in Configs/config.local.ini: change it there."));
  EXPECT_THAT(said, HasSubstr("Set in Configs/inc.ini: change it there."));
  out = read_text("Configs/config.ini");
  EXPECT_THAT(out, HasSubstr("[Sound]\nVolume = 20\n"));
  EXPECT_THAT(out, Not(HasSubstr("Volume = 50")));
  EXPECT_THAT(out, Not(HasSubstr("RunAhead")));
  EXPECT_THAT(out, Not(HasSubstr("WindowScale = 2")));
  EXPECT_THAT(out, Not(HasSubstr("WindowScale = 5")));
}

// A hotkey changes a key that an included file sets: the change holds for
// this run, the player is told where it belongs ("Set in <file>: change it
// there.", on screen and when the file is written), and config.ini is left
// as it was, since the include would win again at the next start. Where
// config.ini's own line comes after the include, that line wins: it is
// written there.
TEST_F(WriterTest, HotkeyChangesOfIncludedKeysAreKeptForTheRunAndSaidWhereTheyBelong) {
  struct Case {
    const char* config;
    bool written;
  } cases[] = {
      {"[Sound]\nVolume = 50\n!include sound.ini\n", false},
      {"[Sound]\n!include sound.ini\nAudioFreq = 32040\n", false},
      {"!include sound.ini\n[Sound]\nVolume = 50\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    halvard_config_reset_for_test();
    snes_osd_reset_for_test();
    ASSERT_TRUE(write_text("Configs/sound.ini", "[Sound]\nVolume = 30\n"));
    ParseText(c.config);
    const int start = g_config.volume;
    HandleCommand(kCmdVolumeUp, true);
    EXPECT_EQ(g_config.volume, start + 5) << "the change holds for this run";
    EXPECT_STREQ(snes_osd_message(), c.written ? "" : "Set in Configs/sound.ini:\nchange it there.");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(WriteConfigFile(nullptr));
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string now = read_text("Configs/config.ini");
    if (c.written) {
      EXPECT_EQ(now, "!include sound.ini\n[Sound]\nVolume = 55\n");
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(now, c.config) << "config.ini changed";
      EXPECT_THAT(said, HasSubstr("Set in Configs/sound.ini: change it there."));
    }
    // The next start uses the include's value, or config.ini's own.
    halvard_config_reset_for_test();
    ParseText(read_text("Configs/config.ini"));
    EXPECT_EQ(g_config.volume, c.written ? 55 : 30);
  }
}

// A migration read from config.local.ini is not written into config.ini.
TEST_F(WriterTest, MigrationInTheOverlayLeavesConfigIniAlone) {
  write_text("Configs/config.local.ini", "[KeyMap]\nVolumeUp = Shift+=\n[GamepadMap]\nGamepadDeadzone = 10000\n");
  ParseText("[Sound]\nVolume = 20\n");
  testing::internal::CaptureStderr();
  ParseConfigFile("Configs/config.local.ini");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_PLUS, 0), kCmdVolumeUp);
  EXPECT_FALSE(ConfigKeyMapMigrated());
  EXPECT_FALSE(ConfigDeadzoneMigrated());
}

// Damaged files: whatever the reader could take comes back unchanged after a
// rewrite, and no load default replaces or joins what it could not take.
TEST_F(WriterTest, DamagedFilesRoundTripEveryReadableKey) {
  struct Case {
    const char* name;
    std::string text;
    int volume;  // as read
  };
  const std::string big(200 * 1024, 'x');
  const Case cases[] = {
      {"nul", "[Graphics]\nWindowScale = 4\nFrameBlend = 1\0junk\n[Sound]\nVolume = 44\n"s, 44},
      {"nul in a value", "[Sound]\nVolume = 4\0" "4\nAudioFreq = 44100\n[Graphics]\nWindowScale = 4\n"s, 100},
      {"invalid utf-8", "[Netplay]\nPlayerName = \xc3\x28\xff\n[Sound]\nVolume = 44\n[Graphics]\nWindowScale = 4\n", 44},
      {"cr only", "[Sound]\rVolume = 44\rAudioFreq = 44100\r[Graphics]\rWindowScale = 4\r", 44},
      {"long line", "[Graphics]\nShader = " + big + "\nWindowScale = 4\n[Sound]\n#" + big + "\nVolume = 44\n", 44},
      {"truncated last line", "[Graphics]\nWindowScale = 4\n[Sound]\nAudioFreq = 44100\nVolume = 4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    halvard_config_reset_for_test();
    ConfigSetPadSeats(2);
    ParseText(c.text);
    const HostConfig before = g_config;
    const std::string shader = before.shader ? before.shader : "";
    // A migration-style rewrite with nothing changed, then one with a change.
    ASSERT_TRUE(WriteConfigFile(nullptr));
    g_config.triple_buffering = true;
    ASSERT_TRUE(WriteConfigFile(nullptr));
    const std::string out = read_text("Configs/config.ini");
    halvard_config_reset_for_test();
    ConfigSetPadSeats(2);
    testing::internal::CaptureStderr();
    ParseConfigFile(nullptr);
    testing::internal::GetCapturedStderr();
    const HostConfig& after = g_config;
    EXPECT_EQ(after.window_scale, 4);
    EXPECT_EQ(after.volume, c.volume);
    EXPECT_EQ(after.window_scale, before.window_scale);
    EXPECT_EQ(after.volume, before.volume);
    EXPECT_EQ(after.audio_freq, before.audio_freq);
    EXPECT_EQ(after.frame_blend, before.frame_blend);
    EXPECT_STREQ(after.player_name, before.player_name);
    EXPECT_EQ(after.shader ? std::string(after.shader) : std::string(), shader);
    EXPECT_TRUE(after.triple_buffering);
    const bool damaged = std::string(c.name).rfind("nul", 0) == 0;
    if (damaged) {
      // Nothing but the change was added.
      for (const char* added : {"Mode7Scale", "OutputMethod", "EnableAudio", "SkipLauncher", "[Controller]"})
        EXPECT_THAT(out, Not(HasSubstr(added)));
      EXPECT_NE(out.find('\0'), std::string::npos) << "the damaged line is kept as it was";
    }
  }
}

TEST_F(WriterTest, ExplicitPath) {
  g_config.volume = 12;
  ASSERT_TRUE(WriteConfigFile("custom.ini"));
  EXPECT_THAT(read_text("custom.ini"), HasSubstr("Volume = 12\n"));
  EXPECT_FALSE(file_exists("Configs/config.ini"));
}

}  // namespace
