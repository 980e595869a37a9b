// The menu's settings files and its start-up: a first start creates the six
// files (python's json reads them, keys in their order), the readers' line
// rules, the files kept when they cannot be read or replaced, where the files
// are looked up, the test switches and the pause query.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/util.h"
#include "game/slide_menu_ui.h"
#include "game/zeph_effects.h"
#include "host/halvard_config.h"
#include "tests/game/game_fixture.h"

namespace {

// Names in `dir` that are a writer's temporaries ("<name>.tmp" or
// "<name>.tmp.XXXXXX").
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : ardenfall_test::list_files(dir))
    if (f.find(".tmp") != std::string::npos) out.push_back(f);
  return out;
}


using namespace ardenfall_test;

struct Settings : GameImage {
  // The names set through env. The environment belongs to the process, so TearDown has to remove
  // them or the next test's ZephSlideMenuInit would still see the switches.
  std::vector<std::string> env_set;
  void SetUp() override {
    GameImage::SetUp();
    g_config.widescreen = true;
    g_config.enable_audio = true;
    // put writes into this folder and does not make it, so it has to exist before a test places a
    // file.
    mkdir("Configs", 0755);
  }
  void TearDown() override {
    for (const std::string& name : env_set) unsetenv(name.c_str());
  }
  void env(const char* name, const char* value) {
    setenv(name, value, 1);
    env_set.push_back(name);
  }
  std::string path(const std::string& name) const { return work.file("Configs/" + name); }
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(write_text(path(name), text)); }
  // One python expression over the parsed file `f`.
  std::string python(const std::string& file, const std::string& expr) const {
    ChildResult r = run_child({"python3", "-c", "import json,sys\nf=json.load(open(sys.argv[1]))\nprint(" + expr + ")",
                               path(file)});
    EXPECT_EQ(r.exit_code, 0) << file << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
};

TEST_F(Settings, FirstStartCreatesSixFilesInTheirKeyOrder) {
  for (bool widescreen : {true, false}) {
    remove_tree(work.file("Configs"));
    // Each pass has to be a first start again, so both the folder and the settings' state from the
    // pass before must go.
    ZephSettingsResetForTest();
    // Has to be set before the init, which picks ws_mode from it, 1 when on and 2 when off, and
    // writes that choice into the new file.
    g_config.widescreen = widescreen;
    ZephSlideMenuInit();
    EXPECT_EQ(g_zeph_menu.ws_mode, widescreen ? 1 : 2);
    // Python's dict keeps the order in which the keys stand in the file, so comparing the list of
    // items checks the order as well as the values.
    EXPECT_EQ(python("video_config.json", "list(f.items())"),
              std::string("[('ws_mode', ") + (widescreen ? "1" : "2") +
                  "), ('hud_mode', 0), ('pillarbox', 1), ('lock_60fps', 0), ('interpolate_sprites', 0), "
                  "('enhanced_ring_menu', 1), ('original_mode', 0), ('menu_full_font', 0), "
                  "('eliminate_lag_frames', 1), ('pillarbox_edit_mode', 0)]");
  }
  EXPECT_EQ(python("crt_config.json", "list(f.items())"),
            "[('preset', 0), ('density', 0), ('opacity', 0), ('thickness', 0), ('mask', 0), ('bloom', 0), "
            "('vignette', 0)]");
  EXPECT_EQ(python("bloom_config.json", "list(f.items())"),
            "[('preset', 8), ('intensity', 2), ('threshold', 3), ('radius', 3), ('blend', 1), ('tint', 0)]");
  EXPECT_EQ(python("dialog_config.json", "list(f.items())"), "[('theme', 0)]");
  EXPECT_EQ(python("zeph_debug.cfg", "list(f.items())"),
            "[('inf_hp', 0), ('inf_stamina', 0), ('one_hit_ko', 0), ('walk_walls', 0), ('exp_2x', 0), "
            "('fix_silver_sheath', 1), ('fix_atlas_underflow', 1), ('fix_dog_leveling', 1), ('fix_softlocks', 1), "
            "('jukebox_keep_song', 1)]");
  // JSON keys are strings, so they are turned into numbers; the comparison holds only if rooms 0
  // to 255 are all there, once and in rising order.
  EXPECT_EQ(python("map_pillarbox.json", "[int(k) for k in f] == list(range(256))"), "True");
  // The rooms whose default is 0. The reader cases below rely on it: rooms 0 and 2 add up to 0
  // unless a bad key was taken for a room.
  EXPECT_EQ(python("map_pillarbox.json", "sorted(int(k) for k, v in f.items() if v == 0)"),
            "[0, 2, 29, 48, 50, 53, 70, 81, 83]");
  EXPECT_EQ(temporaries_in(work.file("Configs")).size(), 0u);
}

TEST_F(Settings, ReadersTakeValidLinesAndIgnoreTheRest) {
  // One setting stands at each end of the line. A reader that took the line in pieces would pick
  // up ws_mode 0 or hud_mode 1; the expected 10 means ws_mode 1 and hud_mode 0, so neither was
  // used.
  const std::string long_line = "\"ws_mode\": 0," + std::string(250, ' ') + "\"hud_mode\": 1\n";
  const struct {
    const char* file;
    std::string text;
    bool widescreen;
    const char* what;
    // Some getters pack several fields into one number, a decimal place for each. For density 3
    // followed by preset 2 the expected 2 means density 0 and preset 2: the later preset replaced
    // the density. For room 300 the getter also reads 300 & 0xFF = 44, so a number wrapped to a
    // byte would show; 10 means that room 44 kept its 1 and room 1 took the 0.
    int (*get)();
    int expected;
  } kCases[] = {
      {"video_config.json", "{\n  \"ws_mode\": 7,\n  \"hud_mode\": -1\n}\n", true, "ws_mode 7 ignored",
       [] { return g_zeph_menu.ws_mode; }, 1},
      {"video_config.json", "{\n  \"hud_mode\": -1\n}\n", true, "hud_mode -1 ignored",
       [] { return g_zeph_menu.hud_mode; }, 0},
      {"video_config.json", "{ \"pillarbox\": 5 }", true, "pillarbox 5 is on", [] { return int(g_zeph_menu.pillarbox); },
       1},
      {"video_config.json", "{\"pillarbox\": 0,}", true, "trailing text", [] { return int(g_zeph_menu.pillarbox); }, 0},
      {"video_config.json", "{\"ws_mode\": 0}", false, "Widescreen off wins", [] { return g_zeph_menu.ws_mode; }, 2},
      {"video_config.json", "{\"ws_mode\": 0}", true, "16:9 kept", [] { return g_zeph_menu.ws_mode; }, 0},
      {"video_config.json", "{\"ws_mode\": 2}", true, "Widescreen on: 21:9", [] { return g_zeph_menu.ws_mode; }, 1},
      {"video_config.json", "{\n" + long_line + "}\n", true, "a 265-character line is skipped whole",
       [] { return g_zeph_menu.ws_mode * 10 + g_zeph_menu.hud_mode; }, 10},
      {"video_config.json", "{\n\"menu_full_font\" 1\n\"original_mode\": \n}", true, "no colon; no number",
       [] { return g_zeph_menu.menu_full_font * 10 + g_zeph_menu.original_mode; }, 0},
      {"map_pillarbox.json", "{\n\"300\": 0,\n\"1\": 0\n}", true, "room 300 ignored",
       [] { return g_zeph_menu.map_pillarbox[300 & 0xFF] * 10 + g_zeph_menu.map_pillarbox[1]; }, 10},
      {"map_pillarbox.json", "{\"3\": 10}", true, "value 10 ignored", [] { return int(g_zeph_menu.map_pillarbox[3]); },
       1},
      {"map_pillarbox.json", "{\"12\": 2}", true, "room 12 stores 2", [] { return int(g_zeph_menu.map_pillarbox[12]); },
       2},
      {"map_pillarbox.json", "{\"abc\": 1}\n{\"x\": 1}\n{\"2x\": 1}", true, "keys that are no room number",
       [] { return int(g_zeph_menu.map_pillarbox[0]) + int(g_zeph_menu.map_pillarbox[2]); }, 0},
      {"crt_config.json", "{\"density\": 3,\n\"preset\": 2}", true, "a later preset sets the density",
       [] { return g_zeph_menu.crt_density * 100 + g_zeph_menu.crt_preset; }, 2},
      {"crt_config.json", "{\"preset\": 5,\n\"mask\": 3,\n\"vignette\": 3}", true, "values after the preset",
       [] { return g_zeph_menu.crt_mask * 10 + g_zeph_menu.crt_vignette; }, 31},
      {"bloom_config.json", "{\"preset\": 9,\n\"tint\": 2}", true, "preset 9 ignored",
       [] { return g_zeph_menu.bloom_preset * 10 + g_zeph_menu.bloom_tint; }, 82},
      {"dialog_config.json", "{\"theme\": 8}", true, "theme 8", [] { return g_zeph_menu.dialog_theme; }, 8},
      {"dialog_config.json", "{\"theme\": 9}", true, "theme 9 ignored", [] { return g_zeph_menu.dialog_theme; }, 0},
      {"zeph_debug.cfg", "{\n  \"exp_2x\":  -3,\n\"inf_hp\" : 1\n  \"fix_softlocks\": 0\n}", true,
       "signed numbers; a blank before the colon does not match",
       [] { return g_zeph_menu.exp_2x * 100 + g_zeph_menu.inf_hp * 10 + g_zeph_menu.fix_softlocks; }, 100},
  };
  for (const auto& c : kCases) {
    remove_tree(work.file("Configs"));
    mkdir("Configs", 0755);
    ZephSettingsResetForTest();
    put(c.file, c.text);
    g_config.widescreen = c.widescreen;
    ZephSlideMenuInit();
    EXPECT_EQ(c.get(), c.expected) << c.what;
    // This holds for rejected values too: with ws_mode 7 the menu runs with 1, yet the file still
    // says 7.
    EXPECT_EQ(read_text(path(c.file)), c.text) << c.what << ": a file that was read is not rewritten at start";
  }
}

TEST_F(Settings, AnEmptyFileKeepsTheDefaultsAndStays) {
  // An empty file still counts as present, so the defaults apply in memory and the file is not
  // filled in as a missing one would be.
  put("video_config.json", "");
  ZephSlideMenuInit();
  EXPECT_EQ(g_zeph_menu.ws_mode, 1);
  EXPECT_EQ(g_zeph_menu.eliminate_lag_frames, 1);
  EXPECT_EQ(read_text(path("video_config.json")), "");
}

TEST_F(Settings, AFileThatCannotBeReadIsNeverReplaced) {
  put("crt_config.json", "{\"preset\": 6}\n");
  // Mode 0 does not stop root from reading, which is why the start-up runs through
  // run_unprivileged.
  ASSERT_EQ(chmod(path("crt_config.json").c_str(), 0), 0);
  ASSERT_EQ(chmod(work.path().c_str(), 0777), 0);
  // Replacing a file by renaming another over it needs write permission on the folder, not on the
  // file. With the folders open to everyone, the old file can survive only because the code leaves
  // it alone.
  ASSERT_EQ(chmod(work.file("Configs").c_str(), 0777), 0);
  const int result = run_unprivileged([]() -> int {
    ZephSlideMenuInit();
    // The default preset is 0 and the file says 6, so 0 shows that nothing was read from it.
    return g_zeph_menu.crt_preset == 0 ? 0 : 1;
  });
  // Read permission has to come back before read_text can compare the contents.
  ASSERT_EQ(chmod(path("crt_config.json").c_str(), 0644), 0);
  EXPECT_EQ(result, 0) << "the unreadable file's values are not in force";
  EXPECT_EQ(read_text(path("crt_config.json")), "{\"preset\": 6}\n");
  EXPECT_TRUE(file_exists(path("bloom_config.json"))) << "the missing files are created";
}

TEST_F(Settings, AWriteThatFailsLeavesTheOldFileWhole) {
  put("bloom_config.json", "{\"preset\": 3}\n");
  ZephSlideMenuInit();
  ASSERT_EQ(g_zeph_menu.bloom_preset, 3);
  // The temporary file cannot be made: the only name the writer may take is
  // a folder's.
  static const char* const kOnly[] = {"AAAAAA"};
  AtomicWriteSetTempSuffixesForTest(kOnly, 1);
  // A folder holding the only permitted name blocks the creation of the temporary file for any
  // user, root included, which a permission bit would not do.
  ASSERT_EQ(mkdir(path(std::string("bloom_config.json") + kAtomicTempTag + "AAAAAA").c_str(), 0755), 0);
  g_zeph_menu.bloom_preset = 5;
  ZephSaveBloomConfig();
  // Ends the override before the checks, so that the second save below and later tests are not
  // held to the one name.
  AtomicWriteSetTempSuffixesForTest(nullptr, 0);
  EXPECT_EQ(read_text(path("bloom_config.json")), "{\"preset\": 3}\n");
  rmdir(path(std::string("bloom_config.json") + kAtomicTempTag + "AAAAAA").c_str());
  // The failed save left the 5 in memory, so saving again without another change is enough to
  // write it.
  ZephSaveBloomConfig();
  EXPECT_EQ(python("bloom_config.json", "f['preset']"), "5");
  EXPECT_FALSE(file_exists(path("bloom_config.json.tmp")));
}

TEST_F(Settings, FilesAreLookedUpInTheWorkingFolderThenBesideTheProgram) {
  TempDir exe;
  remove_tree(work.file("Configs"));
  ZephSettingsResetForTest();
  ZephSettingsSetBasePath((exe.path() + "/").c_str());
  // Neither has Configs/: the program's folder is chosen; the writer makes
  // Configs/ here only, so those writes fail silently, but zeph_debug.cfg
  // always lands here.
  ZephSlideMenuInit();
  EXPECT_FALSE(file_exists(work.file("Configs/video_config.json")));
  EXPECT_FALSE(file_exists(exe.file("Configs/video_config.json")));
  EXPECT_TRUE(file_exists(work.file("Configs/zeph_debug.cfg")));
  // With Configs/ beside the program, the files go there.
  ZephSettingsResetForTest();
  // Made after the first start, which found no such folder; the reset before it lets the next
  // start look again.
  ASSERT_EQ(mkdir(exe.file("Configs").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(exe.file("Configs/dialog_config.json"), "{\"theme\": 4}"));
  ZephSlideMenuInit();
  EXPECT_EQ(g_zeph_menu.dialog_theme, 4);
  // The working folder has a Configs/ by now, made for zeph_debug.cfg, but that alone does not
  // draw the other files there.
  EXPECT_TRUE(file_exists(exe.file("Configs/crt_config.json")));
  // A file in the working folder wins.
  ZephSettingsResetForTest();
  // Both folders now hold this file, with theme 6 here and theme 4 beside the program, so the
  // result tells which one was read.
  put("dialog_config.json", "{\"theme\": 6}");
  ZephSlideMenuInit();
  EXPECT_EQ(g_zeph_menu.dialog_theme, 6);
}

TEST_F(Settings, TestSwitchesOfTheEnvironment) {
  const struct {
    std::vector<std::pair<const char*, const char*>> vars;
    const char* what;
    int (*get)();
    // Getters pack fields into decimal places here too: 11 in the first case is tab 1 with the
    // menu open, 14 is walk_walls 1 with debug_row 4. Tabs wrap by 8, so 9 gives 1 and -3 gives 5.
    // The third case also shows that an empty ZEPH_OPEN_MENU counts as set.
    int expected;
  } kCases[] = {
      {{{"ZEPH_OPEN_MENU", "1"}, {"ZEPH_INITIAL_TAB_TEST", "9"}}, "tab 9 is tab 1",
       [] { return g_zeph_menu.active_tab * 10 + g_zeph_menu.menu_open; }, 11},
      {{{"ZEPH_INITIAL_TAB_TEST", "4"}}, "no effect without ZEPH_OPEN_MENU",
       [] { return g_zeph_menu.active_tab * 10 + g_zeph_menu.menu_open; }, 0},
      {{{"ZEPH_OPEN_MENU", ""}, {"ZEPH_INITIAL_TAB_TEST", "-3"}}, "a negative tab maps into 0-7",
       [] { return g_zeph_menu.active_tab; }, 5},
      {{{"ZEPH_OPEN_MENU", "1"}, {"ZEPH_INITIAL_ROW_TEST", "40"}}, "row 40 kept",
       [] { return g_zeph_menu.tab_selected_row[0]; }, 40},
      {{{"ZEPH_OPEN_MENU", "1"}, {"ZEPH_INITIAL_TAB_TEST", "x"}, {"ZEPH_INITIAL_ROW_TEST", "99999999999"}},
       "numbers that are none or too large are ignored",
       [] { return g_zeph_menu.active_tab * 100 + g_zeph_menu.tab_selected_row[0]; }, 0},
      {{{"ZEPH_EXPORT_ALL_SPC", "1"}}, "SPC export leaves audio on", [] { return int(g_config.enable_audio); }, 1},
      {{{"ZEPH_EXPORT_ALL_SFX", "1"}}, "SFX export turns audio off", [] { return int(g_config.enable_audio); }, 0},
      {{{"ZEPH_WALK_WALLS", "1"}}, "walk walls and its row",
       [] { return g_zeph_menu.walk_walls * 10 + g_zeph_menu.debug_row; }, 14},
      {{{"ZEPH_DEBUG_OVERLAY", "1"}, {"ZEPH_MAP_PICKER", "1"}, {"ZEPH_HUD_ORIGINAL", "1"}}, "overlay, picker, HUD",
       [] { return g_zeph_menu.debug_overlay * 100 + g_zeph_menu.map_picker_open * 10 + g_zeph_menu.hud_mode; }, 111},
      {{{"ZEPH_INF_HP", "1"}, {"ZEPH_ONE_HIT_KO", "1"}}, "cheats on, not saved",
       [] { return g_zeph_menu.inf_hp * 10 + g_zeph_menu.one_hit_ko; }, 11},
  };
  for (const auto& c : kCases) {
    // The switches of the case before must be gone before the next init reads the environment, and
    // the flags they raised are put back by the two resets that follow.
    for (const std::string& name : env_set) unsetenv(name.c_str());
    env_set.clear();
    ZephMenuDefaults(&g_zeph_menu, true);
    g_config.enable_audio = true;
    for (const auto& [name, value] : c.vars) env(name, value);
    ZephSlideMenuInit();
    EXPECT_EQ(c.get(), c.expected) << c.what;
  }
  // The last case left inf_hp on in memory, so a 0 in the file shows that the init did not save
  // it.
  EXPECT_EQ(python("zeph_debug.cfg", "f['inf_hp']"), "0") << "the switches are not written back";
}

TEST_F(Settings, PauseHoldsWhileThePanelSlidesOut) {
  ZephMenuState& m = g_zeph_menu;
  // At -342 the panel is one whole frame width to the left, fully out of view, so a closed menu
  // does not pause.
  m.anim_x = -342.0f;
  EXPECT_EQ(ZephMenuPaused(), 0);
  m.menu_open = 1;
  EXPECT_EQ(ZephMenuPaused(), 1);
  m.menu_open = 0;
  m.anim_x = -341.0f;
  EXPECT_EQ(ZephMenuPaused(), 1) << "still sliding (the frame width 342 when the host tells none)";
  // The limit lies between -341.0 and -341.5, so the pause ends slightly before the panel reaches
  // its resting place.
  m.anim_x = -341.5f;
  EXPECT_EQ(ZephMenuPaused(), 0);
  // anim_x stays at -341.5 from here on, so the panel no longer pauses and each result below comes
  // from the flag just changed.
  m.debug_overlay = 1;
  EXPECT_EQ(ZephMenuPaused(), 1);
  EXPECT_TRUE(ZephSlideMenuIsOpen());
  m.debug_overlay = 0;
  m.map_picker_open = 1;
  EXPECT_EQ(ZephMenuPaused(), 0) << "the picker alone does not pause";
  // The picker is still open here, so it does not cancel the pause that the jukebox asks for.
  m.jukebox_open = 1;
  EXPECT_EQ(ZephMenuPaused(), 1);
}

}  // namespace
