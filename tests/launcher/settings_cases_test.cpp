// The settings cases as one table over the readers (the host's, the
// launcher's, python's configparser) and both writers (the host's and the
// launcher's): every reader takes the same value from the file as found and
// the new one from each writer's result, and no other line is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_settings.h"
#include "tests/host/config_folder_fixture.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace std::string_literals;

namespace {

struct Case {
  const char* name;
  std::string text;          // Configs/config.ini as found
  int volume;                // [Sound] Volume as every reader takes it
  std::vector<std::string> kept;  // lines that must stay as they were
};

const Case kCases[] = {
    {"comment above the live line", "[Sound]\n# Volume = 5\nVolume = 44\n", 44, {"# Volume = 5"}},
    {"byte-order mark before the first section", "\xEF\xBB\xBF[Sound]\nVolume = 44\nAudioFreq = 44100\n", 44,
     {"AudioFreq = 44100"}},
    {"byte-order mark, then a comment", "\xEF\xBB\xBF# mine\n[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 44\n", 44,
     {"# mine", "WindowScale = 4"}},
    {"CRLF", "[Sound]\r\nVolume = 44\r\n[Graphics]\r\nWindowScale = 4\r\n", 44, {"WindowScale = 4"}},
    {"CR only", "[Sound]\rVolume = 44\r[Graphics]\rWindowScale = 4\r", 44, {"WindowScale = 4"}},
    {"section twice", "[Sound]\nVolume = 10\n[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 44\n", 44,
     {"Volume = 10", "WindowScale = 4"}},
    {"key twice, other spelling", "[Sound]\nVolume = 10\nvolume=44\n", 44, {"Volume = 10"}},
    {"section header with a comment", "[Sound] # audio\nVolume = 44\n", 44, {"[Sound] # audio"}},
    {"only commented out", "[Sound]\n# Volume = 5\nAudioFreq = 44100\n", 100, {"AudioFreq = 44100"}},
    {"key missing", "[Sound]\nAudioFreq = 44100\n\n[Graphics]\nWindowScale = 4\n", 100,
     {"AudioFreq = 44100", "WindowScale = 4"}},
    {"section missing", "[Graphics]\nWindowScale = 4\n", 100, {"WindowScale = 4"}},
    {"NUL byte in a line", "[Sound]\nVol\0ume = 7\nVolume = 44\n"s, 44, {"Vol\0ume = 7"s}},
    {"line without '='", "[Sound]\nVolume 7\nVolume = 44\n", 44, {"Volume 7"}},
};

class SettingsCases : public ConfigFolderTest {
 protected:
  int HostReads(const std::string& path) {
    halvard_config_reset_for_test();
    ConfigSetPadSeats(2);
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    testing::internal::GetCapturedStderr();
    return g_config.volume;
  }

  int LauncherReads(const std::string& path) {
    VantraLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.config_path = path.c_str();
    VantraLauncherCSettings s{};
    s.Volume = 100;  // what the host seeds when nothing sets it
    launcher_settings_load(&s, &gi);
    return s.Volume;
  }
};

TEST_F(SettingsCases, EveryReaderAndWriterAgree) {
  struct Result {
    std::string what, path;
    int want;
    const Case* c;
  };
  std::vector<Result> results;
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "case" + std::to_string(n++);
    mkdir(dir.c_str(), 0755);
    const std::string found = dir + "/found.ini", host = dir + "/host.ini", launcher = dir + "/launcher.ini";
    for (const std::string& p : {found, host, launcher}) ASSERT_TRUE(write_text(p, c.text));
    results.push_back({"as found", found, c.volume, &c});
    EXPECT_EQ(HostReads(found), c.volume);
    EXPECT_EQ(LauncherReads(found), c.volume);

    // The host's writer, after the volume changed in play.
    HostReads(host);
    g_config.volume = 63;
    ASSERT_TRUE(WriteConfigFile(host.c_str()));
    results.push_back({"host writer", host, 63, &c});
    // The launcher's writer.
    launcher_ini_kv_write(launcher.c_str(), "Sound", "Volume", "37");
    results.push_back({"launcher writer", launcher, 37, &c});
    for (const auto& [path, want] : {std::pair{host, 63}, std::pair{launcher, 37}}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(HostReads(path), want);
      EXPECT_EQ(LauncherReads(path), want);
      const std::string out = read_text(path);
      for (const std::string& line : c.kept) EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
      // Nothing was added before the section it belongs to, and no section
      // was added that the file already had.
      size_t headers = 0;
      for (size_t at = out.find("[Sound]"); at != std::string::npos; at = out.find("[Sound]", at + 1)) headers++;
      size_t before = 0;
      for (size_t at = c.text.find("[Sound]"); at != std::string::npos; at = c.text.find("[Sound]", at + 1)) before++;
      EXPECT_EQ(headers, before ? before : 1) << out;
      EXPECT_EQ(out.rfind("\xEF\xBB\xBF", 0) == 0, c.text.rfind("\xEF\xBB\xBF", 0) == 0) << "the mark stays";
    }
  }

  // python's configparser reads every file: as found and after each writer.
  std::string paths;
  std::vector<std::string> argv = {
      "python3", "-c",
      "import configparser,sys\n"
      "for p in sys.argv[1:]:\n"
      "  c=configparser.ConfigParser(strict=False,interpolation=None,allow_no_value=True,\n"
      "                              comment_prefixes=('#',),inline_comment_prefixes=('#',))\n"
      "  with open(p,encoding='utf-8-sig',errors='surrogateescape') as f: c.read_file(f)\n"
      "  print(c.get('Sound','Volume',fallback='100'))\n"};
  for (const Result& r : results) argv.push_back(r.path);
  ChildResult py = run_child(argv);
  ASSERT_EQ(py.exit_code, 0) << py.err;
  std::istringstream lines(py.out);
  for (const Result& r : results) {
    std::string got;
    ASSERT_TRUE(std::getline(lines, got)) << "configparser printed too little";
    EXPECT_EQ(got, std::to_string(r.want)) << r.c->name << ", " << r.what;
  }
}

// The moved dead-zone default goes to the line the reader takes: a
// commented-out line above it stays a comment, and the next start has
// nothing left to move.
TEST_F(SettingsCases, MigrationWritesTheLiveLine) {
  const std::string text = "[GamepadMap]\n# GamepadDeadzone = 5000\nGamepadDeadzone = 10000\n";
  ParseText(text);
  ASSERT_TRUE(ConfigDeadzoneMigrated());
  ASSERT_TRUE(WriteConfigFile(nullptr));
  const std::string out = read_text("Configs/config.ini");
  EXPECT_THAT(out, testing::HasSubstr("# GamepadDeadzone = 5000\nGamepadDeadzone = 3277\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("10000")));
  halvard_config_reset_for_test();
  ConfigSetPadSeats(2);
  testing::internal::CaptureStderr();
  ParseConfigFile(nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ConfigDeadzoneMigrated()) << out;
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
}

// A line the reader could not take (text before any section, no '=', a
// header not closed, a NUL byte) leaves every row it did not read as the
// file has it: no defaults are appended or written over it.
TEST_F(SettingsCases, UnreadLinesKeepTheRowsAsTheyAre) {
  const std::string cases[] = {
      "stray words before any section\n[Sound]\nVolume = 44\n",
      "[Graphics]\nWindowScale = 4\n[Sound]\nVolume 44\n",
      "[Graphics]\nWindowScale = 4\n[Sound\nVolume = 44\n",
      "[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 4\0" "4\n"s,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    halvard_config_reset_for_test();
    ConfigSetPadSeats(2);
    ParseText(text);
    g_config.triple_buffering = true;  // one change
    ASSERT_TRUE(WriteConfigFile(nullptr));
    std::string out = read_text("Configs/config.ini");
    // The change and nothing else: without its line (and the section made
    // for it), the file is as it was.
    const size_t at = out.find("TripleBuffering = 1\n");
    ASSERT_NE(at, std::string::npos) << out;
    out.erase(at, 20);
    const std::string made = "\n[Graphics]\n";
    if (out.size() >= made.size() && out.compare(out.size() - made.size(), made.size(), made) == 0)
      out.resize(out.size() - made.size());
    EXPECT_EQ(out, text);
  }
}

}  // namespace
