// The settings cases as one table over the readers (the game's, the
// launcher's, python's configparser) and the writers (the game's, the
// launcher's, the runtime overlay's): every reader takes the same value from
// the file as found, each writer changes that value alone, and python reads
// the new one from each result with every other line as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/desktop_game.h"
#include "host/halvard_config.h"
#include "host/host_runtime_overlay.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_settings.h"
#include "overlay/runtime_overlay_host.h"
#include "tests/host/config_folder_fixture.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace std::string_literals;

namespace {

using json = nlohmann::json;

// The settings a case is about: how the game and the launcher hold them,
// and the overlay's item that changes them (null: the overlay has none
// that works without a window).
struct Setting {
  const char* section;
  const char* key;
  int (*game)();
  void (*set_game)(int);
  int32_t VantraLauncherCSettings::*launcher;
  const char* overlay_item;
};
const Setting kVolume = {"Sound", "Volume", [] { return int(g_config.volume); },
                         [](int v) { g_config.volume = v; }, &VantraLauncherCSettings::Volume, "audio.volume"};
const Setting kWindowScale = {"Graphics", "WindowScale", [] { return int(g_config.window_scale); },
                              [](int v) { g_config.window_scale = uint8_t(v); }, &VantraLauncherCSettings::WindowScale,
                              nullptr};
const Setting kEnableAudio = {"Sound", "EnableAudio", [] { return int(g_config.enable_audio); },
                              [](int v) { g_config.enable_audio = v != 0; }, &VantraLauncherCSettings::EnableAudio,
                              nullptr};
const Setting kLinear = {"Graphics", "LinearFiltering", [] { return int(g_config.linear_filtering); },
                         [](int v) { g_config.linear_filtering = v != 0; },
                         &VantraLauncherCSettings::LinearFiltering, "graphics.linear_filter"};

struct Case {
  const char* name;
  std::string text;  // Configs/config.ini as found
  const Setting* setting;
  int read;  // what the game and the launcher both take
  int to;    // what every writer sets
  std::string from_line, to_line;  // the one line that changes, before and after
  std::string expect;              // else the whole file after every writer (the game's, for a pinned key)
  std::vector<std::pair<std::string, std::string>> files = {};  // more files, from the game's folder
  std::vector<std::pair<std::string, std::string>> links = {};  // link -> target
  const char* pinned = nullptr;  // the file that sets the key instead of config.ini
};

const std::string kLong(2100, 'x');

const Case kCases[] = {
    // A player's own file: comments after values, words the game reads
    // (on, CRT, yes), a value it cannot use (Mode7Scale = 99) and keys it
    // never wrote; a change touches one value and adds nothing.
    {"comments and the player's forms",
     "# mine\n[Graphics]\nWindowScale = 4   # big window\nDisplayAspect = CRT\nMode7Scale = 99\n"
     "[Sound]\nEnableAudio = on\nVolume = 50 # quiet\n[GamepadMap]\nEnableGamepad1 = yes\n",
     &kVolume, 50, 55, "Volume = 50 # quiet", "Volume = 55 # quiet", ""},
    {"window scale with a comment",
     "# mine\n[Graphics]\nWindowScale = 4   # big window\nDisplayAspect = CRT\n[Sound]\nEnableAudio = on\n",
     &kWindowScale, 4, 5, "WindowScale = 4   # big window", "WindowScale = 5   # big window", ""},
    {"';' is no comment", "[Sound]\nEnableAudio = 0 ; off for now\nVolume = 80\n", &kEnableAudio, 1, 0,
     "EnableAudio = 0 ; off for now", "EnableAudio = 0", ""},
    {"window scale above the largest", "[Graphics]\nWindowScale = 260\n", &kWindowScale, 10, 3, "WindowScale = 260",
     "WindowScale = 3", ""},
    {"a line over 2,047 characters", "[Sound]\nVolume = 40   # " + kLong + "\n[Graphics]\nShader = \n", &kVolume, 40,
     45, "Volume = 40   # " + kLong, "Volume = 45   # " + kLong, ""},
    {"a switch word and a comment", "[Graphics]\nLinearFiltering = off   # sharp\n", &kLinear, 0, 1,
     "LinearFiltering = off   # sharp", "LinearFiltering = 1   # sharp", ""},
    {"comment above the live line", "[Sound]\n# Volume = 5\nVolume = 44\n", &kVolume, 44, 49, "Volume = 44",
     "Volume = 49", ""},
    {"byte-order mark", "\xEF\xBB\xBF# mine\n[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 44\n", &kVolume, 44, 49,
     "Volume = 44", "Volume = 49", ""},
    {"CRLF", "[Sound]\r\nVolume = 44 # crlf\r\n[Graphics]\r\nWindowScale = 4\r\n", &kVolume, 44, 49,
     "Volume = 44 # crlf\r", "Volume = 49 # crlf\r", ""},
    {"CR only", "[Sound]\rVolume = 44\r[Graphics]\rWindowScale = 4\r", &kVolume, 44, 49, "", "",
     "[Sound]\rVolume = 49\r[Graphics]\rWindowScale = 4\r"},
    {"section twice", "[Sound]\nVolume = 10\n[Graphics]\nWindowScale = 4\n[Sound]\nvolume=44 # later\n", &kVolume, 44,
     49, "volume=44 # later", "volume=49 # later", ""},
    {"section header with a comment", "[Sound] # audio\nVolume = 44\n", &kVolume, 44, 49, "Volume = 44", "Volume = 49",
     ""},
    {"only commented out", "[Sound]\n# Volume = 5\nAudioFreq = 44100\n", &kVolume, 100, 95, "# Volume = 5",
     "Volume = 95", ""},
    {"key missing", "[Sound]\nAudioFreq = 44100\n\n[Graphics]\nWindowScale = 4\n", &kVolume, 100, 95, "", "",
     "[Sound]\nAudioFreq = 44100\nVolume = 95\n\n[Graphics]\nWindowScale = 4\n"},
    {"section missing", "[Graphics]\nWindowScale = 4\n", &kVolume, 100, 95, "", "",
     "[Graphics]\nWindowScale = 4\n\n[Sound]\nVolume = 95\n"},
    {"NUL byte in a line", "[Sound]\nVol\0ume = 7\nVolume = 44\n"s, &kVolume, 44, 49, "Volume = 44", "Volume = 49", ""},
    {"line without '='", "[Sound]\nVolume 7\nVolume = 44\n", &kVolume, 44, 49, "Volume = 44", "Volume = 49", ""},
    // Includes stay inside the including file's folder.
    {"include climbing out", "[Sound]\nVolume = 50\n!include ../outside.ini\n", &kVolume, 50, 55, "Volume = 50",
     "Volume = 55", "", {{"outside.ini", "[Sound]\nVolume = 5\n"}}},
    {"include climbing out and back", "[Sound]\nVolume = 50\n!include ../Configs/../outside.ini\n", &kVolume, 50, 55,
     "Volume = 50", "Volume = 55", "", {{"outside.ini", "[Sound]\nVolume = 5\n"}}},
    {"include of a link out", "[Sound]\nVolume = 50\n!include link.ini\n", &kVolume, 50, 55, "Volume = 50",
     "Volume = 55", "", {{"outside.ini", "[Sound]\nVolume = 5\n"}}, {{"Configs/link.ini", "../outside.ini"}}},
    {"include through a linked folder", "[Sound]\nVolume = 50\n!include up/outside.ini\n", &kVolume, 50, 55,
     "Volume = 50", "Volume = 55", "", {{"outside.ini", "[Sound]\nVolume = 5\n"}}, {{"Configs/up", ".."}}},
    // A key another file sets: the writers that do not know it (the game's)
    // leave config.ini's line; the overlay refuses as the launcher does.
    {"set in config.local.ini", "[Sound]\nVolume = 50  # mine\n", &kVolume, 20, 25, "", "", "[Sound]\nVolume = 50  # mine\n",
     {{"Configs/config.local.ini", "[Sound]\nVolume = 20\n"}}, {}, "Configs/config.local.ini"},
    // A key an included file sets is pinned as one config.local.ini sets:
    // the game's writer leaves config.ini as it is (the change holds for the
    // run and is said where it belongs), as the launcher and the overlay
    // refuse it.
    {"set in an included file", "[Sound]\n!include sound.ini\n", &kVolume, 30, 35, "", "",
     "[Sound]\n!include sound.ini\n",
     {{"Configs/sound.ini", "[Sound]\nVolume = 30\n"}}, {}, "Configs/sound.ini"},
};

// python's configparser: every file's sections and keys as JSON.
std::vector<json> configparser(const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {
      "python3", "-c",
      "import configparser,json,sys\n"
      "for p in sys.argv[1:]:\n"
      "  c=configparser.ConfigParser(strict=False,interpolation=None,allow_no_value=True,\n"
      "                              comment_prefixes=('#',),inline_comment_prefixes=('#',))\n"
      "  with open(p,encoding='utf-8-sig',errors='surrogateescape',newline=None) as f: c.read_file(f)\n"
      "  print(json.dumps({s:dict(c.items(s)) for s in c.sections()},ensure_ascii=True))\n"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  ChildResult py = run_child(argv);
  EXPECT_EQ(py.exit_code, 0) << py.err;
  std::vector<json> out;
  std::istringstream lines(py.out);
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line, nullptr, false));
  EXPECT_EQ(out.size(), paths.size()) << py.out << py.err;
  out.resize(paths.size());
  return out;
}

std::string text_of(const json& bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

class SettingsCases : public ConfigFolderTest {
 protected:
  void SetUp() override {
    ConfigFolderTest::SetUp();
    RuntimeOverlayConnectHost();
  }

  void Place(const Case& c) {
    // A fresh game folder: Configs/ and the files beside it.
    for (const char* f : {"Configs/config.local.ini", "Configs/sound.ini", "outside.ini"}) unlink(f);
    for (const char* f : {"Configs/link.ini", "Configs/up"}) unlink(f);
    ASSERT_TRUE(write_text("Configs/config.ini", c.text));
    for (const auto& [path, text] : c.files) ASSERT_TRUE(write_text(path, text));
    for (const auto& [link, target] : c.links) ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  }

  // The game's start: config.ini, then config.local.ini.
  void GameReads() {
    halvard_config_reset_for_test();
    ConfigSetPadSeats(2);
    testing::internal::CaptureStderr();
    ParseConfigFile(nullptr);
    if (file_exists("Configs/config.local.ini")) ParseConfigFile("Configs/config.local.ini");
    testing::internal::GetCapturedStderr();
  }

  VantraLauncherCGameInfo Info() {
    VantraLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.config_path = "Configs/config.ini";
    gi.local_config_path = "Configs/config.local.ini";
    return gi;
  }

  // The launcher's block as the host seeds it (the game's defaults), then
  // read from the files.
  VantraLauncherCSettings LauncherReads() {
    VantraLauncherCSettings s{};
    s.Volume = 100;
    s.EnableAudio = 1;
    s.AudioFreq = 32040;
    const VantraLauncherCGameInfo gi = Info();
    launcher_settings_load(&s, &gi);
    return s;
  }

  json Overlay() {
    char buf[1 << 16];
    EXPECT_TRUE(HostRuntimeOverlay().describe(buf, sizeof buf));
    return json::parse(buf, nullptr, false);
  }

  // Moves the open overlay's selection to the row labelled `label` and
  // enters it or changes it by `steps` (right when positive).
  bool OverlayRow(const std::string& label) {
    for (int i = 0; i < 40; ++i) {
      const json st = Overlay();
      const json& rows = st["rows"];
      const size_t sel = st["selected"];
      if (sel < rows.size() && text_of(rows[sel]["label"]) == label) return true;
      HostRuntimeOverlay().input(kHostOverlayDown, false);
    }
    return false;
  }

  // The overlay's item of the case set to `to` as a player does it.
  std::string OverlaySets(const Case& c) {
    DesktopGameDescriptor game{};
    game.display_name = "Test";
    game.offer_runtime_overlay = 1;
    HostRuntimeOverlay().start(&game);
    HostRuntimeOverlay().open();
    const bool volume = c.setting == &kVolume;
    EXPECT_TRUE(OverlayRow(volume ? "Audio" : "Graphics"));
    HostRuntimeOverlay().input(kHostOverlayAccept, false);
    EXPECT_TRUE(OverlayRow(volume ? "Volume" : "Linear filter"));
    std::string status;
    for (int i = 0; i < 25 && c.setting->game() != c.to; ++i) {
      HostRuntimeOverlay().input(c.to > c.setting->game() ? kHostOverlayRight : kHostOverlayLeft, false);
      status = text_of(Overlay()["status"]);
      if (status != "Saved") break;
    }
    HostRuntimeOverlay().stop();
    return status;
  }
};

// Every case through the game's reader and the launcher's, then through
// each writer (the game's, the launcher's, the overlay's) from the file as
// found: the one value changes in its line and every other byte stays;
// python's configparser reads the same from each result as from the file
// found, but the new value.
TEST_F(SettingsCases, EveryReaderAndWriterAgree) {
  int n = 0;
  std::vector<std::string> results;
  struct Check {
    const Case* c;
    std::string what;
  };
  std::vector<Check> checks;
  mkdir("results", 0755);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Setting& set = *c.setting;
    std::string expect = c.expect;
    if (expect.empty()) {
      const size_t at = c.text.find(c.from_line);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(c.text.find(c.from_line, at + 1), std::string::npos) << "the changed line is unique";
      expect = c.text;
      expect.replace(at, c.from_line.size(), c.to_line);
    }
    const std::string base = "results/" + std::to_string(n++);
    auto keep = [&](const std::string& what) {
      const std::string out = base + "-" + what + ".ini";
      ASSERT_TRUE(copy_file("Configs/config.ini", out));
      results.push_back(out);
      checks.push_back({&c, what});
    };
    Place(c);
    keep("found");

    // The readers.
    GameReads();
    EXPECT_EQ(set.game(), c.read) << "the game";
    const VantraLauncherCSettings shown = LauncherReads();
    EXPECT_EQ(shown.*set.launcher, c.read) << "the launcher";
    const char* elsewhere = launcher_settings_set_elsewhere(set.section, set.key);
    EXPECT_STREQ(elsewhere ? elsewhere : "", c.pinned ? c.pinned : "");

    // The game's writer, after the value changed in play.
    GameReads();
    set.set_game(c.to);
    ASSERT_TRUE(WriteConfigFile(nullptr));
    EXPECT_EQ(read_text("Configs/config.ini"), expect) << "the game's writer";
    keep("game");

    // The launcher's writer, from its page (a pinned key cannot change there).
    Place(c);
    if (!c.pinned) {
      VantraLauncherCSettings now = shown;
      now.*set.launcher = c.to;
      const VantraLauncherCGameInfo gi = Info();
      launcher_settings_save(&now, &shown, &gi);
      EXPECT_EQ(read_text("Configs/config.ini"), expect) << "the launcher's writer";
      keep("launcher");
    }

    // The overlay, then config.ini written as at the game's end.
    if (set.overlay_item) {
      Place(c);
      GameReads();
      const std::string status = OverlaySets(c);
      if (c.pinned) {
        // The launcher's words; the status line holds 47 characters, so a
        // longer path is named by its file name.
        std::string said = "Set in " + std::string(c.pinned) + ": change it there.";
        if (said.size() > 47) said = "Set in " + std::string(std::strrchr(c.pinned, '/') + 1) + ": change it there.";
        EXPECT_EQ(status, said);
        EXPECT_EQ(set.game(), c.read) << "refused: the value stays";
      } else {
        EXPECT_EQ(status, "Saved");
        EXPECT_EQ(set.game(), c.to);
      }
      ASSERT_TRUE(WriteConfigFile(nullptr));
      EXPECT_EQ(read_text("Configs/config.ini"), c.pinned ? c.text : expect) << "the overlay";
      keep("overlay");
      for (const auto& [path, text] : c.files) EXPECT_EQ(read_text(path), text) << path << " is not written";
    }
  }

  // What configparser reads: the file found, and each writer's result with
  // the one value changed.
  const std::vector<json> read = configparser(results);
  std::map<const Case*, json> found;
  for (size_t i = 0; i < checks.size(); ++i)
    if (checks[i].what == "found") found[checks[i].c] = read[i];
  for (size_t i = 0; i < checks.size(); ++i) {
    const Case& c = *checks[i].c;
    if (checks[i].what == "found") continue;
    SCOPED_TRACE(std::string(c.name) + ", " + checks[i].what);
    json want = found[&c];
    if (read_text(results[i]) != c.text) {
      std::string key = c.setting->key;
      for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      want[c.setting->section][key] = std::to_string(c.to);
    }
    EXPECT_EQ(read[i], want);
  }
}

// The pad page shows the Controls line the game takes last and the writer
// rewrites, not the first of two.
TEST_F(SettingsCases, PadPageShowsTheLineTheGameTakes) {
  ParseText("[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
            "[GamepadMap]\nControls = Y, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, DpadUp, X, Lb, Rb # mine\n");
  // The game: Y is Up, DpadUp is X.
  EXPECT_EQ(FindCmdForGamepadButton(3, 1u << 3), kCmdControls + 0);
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  snes_gamepad_read_config_order(0, tokens);
  EXPECT_STREQ(tokens[0], "Y");
  EXPECT_STREQ(tokens[8], "DpadUp");
  EXPECT_STREQ(tokens[11], "Rb");
}

// A config.ini the player made read-only, in a folder the program may
// write: neither writer replaces it, and the game says so once.
TEST_F(SettingsCases, ReadOnlyConfigIniStaysAndIsSaidOnce) {
  const std::string mine = "[Sound]\nVolume = 50 # keep\n[Graphics]\nWindowScale = 4\n";
  ASSERT_TRUE(write_text("Configs/config.ini", mine));
  ASSERT_EQ(chmod("Configs/config.ini", 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat("Configs/config.ini", &before), 0);
  GameReads();
  testing::internal::CaptureStderr();
  g_config.volume = 55;
  EXPECT_FALSE(WriteConfigFile(nullptr));
  g_config.volume = 60;
  EXPECT_FALSE(WriteConfigFile(nullptr));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string said = "Configs/config.ini is read-only";
  ASSERT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "said once: " << err;
  VantraLauncherCSettings shown = LauncherReads();
  VantraLauncherCSettings now = shown;
  now.Volume = 70;
  const VantraLauncherCGameInfo gi = Info();
  testing::internal::CaptureStderr();
  launcher_settings_save(&now, &shown, &gi);
  testing::internal::GetCapturedStderr();
  struct stat after {};
  ASSERT_EQ(stat("Configs/config.ini", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  EXPECT_EQ(after.st_mode & 0777, 0444u);
  EXPECT_EQ(read_text("Configs/config.ini"), mine);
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
