// The other systems' binding files (PlayStation keybinds.ini, N64
// input.cfg, NES keybinds.ini, Genesis settings.ini, Game Boy
// runtime_prefs.ini) as calls, read back by python, and against hostile
// files: ones that cannot be read, foreign ones, long lines, numbers out of
// range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/system_binds.h"
#include "tests/launcher/binds_python.h"
#include "tests/launcher/launcher_folder_fixture.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// The tests load a binding file with a store's init call, check what the getters give, then change
// a binding and check the file left on disk. Keys are SDL scancodes (4 is A, 82 is Up), and 0
// means unbound. Players and inputs are indices from 0. Init reads the file afresh, so a test that
// replaces a file under the same name calls init again before it looks at the store.
class SystemBinds : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    // The stores' state does not live in the fixture object, so without these calls the bindings
    // one test loaded could reach the next test in the same process.
    vui_psx_binds_reset_for_test();
    vui_n64_binds_reset_for_test();
    vui_nes_binds_reset_for_test();
    vui_genesis_binds_reset_for_test();
    vui_gb_binds_reset_for_test();
  }
};

// Over 4 MiB: a file the stores do not read, so must not rewrite.
std::string oversized(const std::string& tail) { return "# " + std::string(size_t(4) << 20, 'x') + "\n" + tail; }
// A comment line whose tail, past the 255th character, looks like a binding.
std::string long_comment(const std::string& tail) { return "; " + std::string(253, 'y') + tail + "\n"; }

/* ---- PlayStation ---- */

TEST_F(SystemBinds, PsxKeysReadAndWriteAsTheFileSays) {
  // Each part tries one reading rule: a key with a mouse alternate, a mouse alias, a None, a
  // player past the fifth, a heading in the wrong case and a player with all 24 inputs set to
  // None. The long comment runs 2 + 253 = 255 characters before its tail, so a reader taking lines
  // in 255-character pieces would see circle = Q as a line of its own.
  ASSERT_TRUE(write_text("keybinds.ini",
                         "[player1]\ncross = x, Mouse1\ntriangle = lmb\nsquare = None\n" +
                             long_comment("circle = Q") +
                             "[player2]\nup = None\n[player6]\ncross = A\n[Player3]\ncross = A\n"
                             "[player4]\nup=None\ndown=None\nleft=None\nright=None\ntriangle=None\ncircle=None\n"
                             "cross=None\nsquare=None\nl1=None\nl2=None\nr1=None\nr2=None\nl3=None\nr3=None\n"
                             "start=None\nselect=None\nls_up=None\nls_down=None\nls_left=None\nls_right=None\n"
                             "rs_up=None\nrs_down=None\nrs_left=None\nrs_right=None\n"));
  const std::string before = read_text("keybinds.ini");
  vui_psx_binds_init("keybinds.ini");
  EXPECT_EQ(read_text("keybinds.ini"), before) << "a PlayStation file is read, not rewritten";
  // Input 6 is cross. X is scancode 27, and Mouse1 is 512 + 1 = 513, above SDL's scancodes, which
  // end at 511.
  EXPECT_EQ(vui_psx_binds_get_slot("keybinds.ini", 0, 6, 0), 27);
  EXPECT_EQ(vui_psx_binds_get_slot("keybinds.ini", 0, 6, 1), 513);
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 0, 4), 513);
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 0, 5), 22) << "the long comment's tail binds nothing";
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 0, 7), 0);
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 1, 0), 0);
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 2, 6), 27) << "[Player3] is not a player section";
  // A None among other bindings stays unbound, as player 1's square and player 2's up show. With
  // every input None, as for index 3, the player gets the defaults, so up reads 82.
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 3, 0), 82) << "an all-None player reads as the defaults";
  // Player indices run from 0 to 4, so index 5 gives 0 and [player6] has nowhere to go.
  EXPECT_EQ(vui_psx_binds_get("keybinds.ini", 5, 0), 0);
  // The alternate set to the primary's key takes it; the primary set to the
  // alternate's key takes that.
  vui_psx_binds_set_slot("keybinds.ini", 0, 7, 0, 29);
  vui_psx_binds_set_slot("keybinds.ini", 0, 7, 1, 29);
  // Within one input a key sits in a single slot. Square ends with slot 0 empty and slot 1 on 29,
  // written below as "None, Z"; the leading None is what keeps Z in the alternate place.
  EXPECT_EQ(vui_psx_binds_get_slot("keybinds.ini", 0, 7, 0), 0);
  EXPECT_EQ(vui_psx_binds_get_slot("keybinds.ini", 0, 7, 1), 29);
  vui_psx_binds_set_slot("keybinds.ini", 0, 7, 1, 600);  // not a key code
  EXPECT_EQ(vui_psx_binds_get_slot("keybinds.ini", 0, 7, 1), 29);
  // Init left the file alone, but a set writes it out in the store's own spelling: x becomes X,
  // lmb becomes Mouse1, player 5 gets a section and [player6] is gone.
  const std::string text = read_text("keybinds.ini");
  EXPECT_THAT(text, HasSubstr("\ncross     = X, Mouse1\n"));
  EXPECT_THAT(text, HasSubstr("\ntriangle  = Mouse1\n"));
  EXPECT_THAT(text, HasSubstr("\nsquare    = None, Z\n"));
  const PyIni py("keybinds.ini");
  EXPECT_EQ(py.get("player1", "cross"), "X, Mouse1");
  EXPECT_EQ(py.get("player5", "rs_right"), "None");
  EXPECT_EQ(py.get("player6", "cross"), "<missing>");
}

TEST_F(SystemBinds, PsxForeignFileIsKeptAsBakAndUnreadableOneLeftAlone) {
  // The names a and b are not PlayStation inputs, though up and start are. Init takes the file for
  // another system's, keeps its text as .bak and writes a file of defaults, so the X found for
  // cross is the default and not the old a = X.
  const std::string snes = "[player1]\na = X\nb = Z\nup = Up\nstart = Return\n";
  ASSERT_TRUE(write_text("keybinds.ini", snes));
  testing::internal::CaptureStderr();
  vui_psx_binds_init("keybinds.ini");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("keybinds.ini.bak"));
  EXPECT_EQ(read_text("keybinds.ini.bak"), snes);
  EXPECT_EQ(PyIni("keybinds.ini").get("player1", "cross"), "X");
  EXPECT_FALSE(file_exists("keybinds.ini.tmp"));

  vui_psx_binds_reset_for_test();
  // After a failed load, set and reset must not save either, since writing out the store's
  // defaults would wipe bindings it never read. The file is not taken for a foreign one, so no
  // .bak appears.
  const std::string big = oversized("[player1]\ncross = Q\n");
  ASSERT_TRUE(write_text("big.ini", big));
  testing::internal::CaptureStderr();
  vui_psx_binds_init("big.ini");
  vui_psx_binds_set("big.ini", 0, 6, 4);
  vui_psx_binds_reset("big.ini", 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("big.ini"));
  EXPECT_EQ(read_text("big.ini"), big);
  EXPECT_FALSE(file_exists("big.ini.bak"));
}

/* ---- Nintendo 64 ---- */

TEST_F(SystemBinds, N64LinesAsTheFileGivesThem) {
  vui_n64_binds_init("input.cfg");
  // No kind or code is -9, so a get that left its outputs untouched would fail the checks. Input 2
  // is Z, and its second slot defaults to Space, 44.
  int kind = -9, code = -9;
  vui_n64_binds_get("input.cfg", 0, 2, 1, &kind, &code);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(code, 44) << "no file: the defaults";
  EXPECT_FALSE(file_exists("input.cfg")) << "created by the first change";
  // A line names the device, the input and slot 0 or 1, then a kind and a code. Names match by
  // exact case and the equals sign takes no spaces, so the B and c_left lines are passed over and
  // those inputs keep their defaults. The same goes for slot 2, key:abc and the commented line.
  ASSERT_TRUE(write_text("input.cfg",
                         "kb.A.0=key:4\n"
                         "kb.Z.1=key:9\nkb.Z.0=key:10\n"
                         "kb.B.0 = key:5\n"
                         "pad.L.0=joybtn:3\n"
                         "kb.START.1=key:30\n"
                         "kb.R.0=key:600\n"
                         "kb.C_UP.0=key:99999999999\n"
                         "pad.A.0=button:99\n"
                         "kb.L.0=key:abc\n"
                         "kb.C_DOWN.2=key:7\n"
                         "kb.c_left.0=key:7\n"
                         "# kb.C_RIGHT.0=key:7\n"));
  vui_n64_binds_init("input.cfg");
  // Device 0 is kb and 1 is pad. A slot 0 line empties the input's other slot, so Z, listed as
  // slot 1 and then slot 0, ends with key 10 alone, while START's slot 1 line stands. A known kind
  // with a code out of range, such as key:600 or button:99, unbinds the slot and reads as kind 0,
  // code -1.
  struct Want {
    int device, input, slot, kind, code;
  } const want[] = {
      {0, 0, 0, 1, 4},   {0, 0, 1, 0, -1},  {0, 2, 0, 1, 10}, {0, 2, 1, 0, -1},  {0, 1, 0, 1, 29},
      {1, 8, 0, 5, 3},   {0, 3, 1, 1, 30},  {0, 9, 0, 0, -1}, {0, 10, 0, 0, -1}, {1, 0, 0, 0, -1},
      {0, 8, 0, 1, 20},  {0, 11, 0, 1, 14}, {0, 12, 0, 1, 13}, {0, 13, 0, 1, 15},
  };
  for (const Want& w : want) {
    vui_n64_binds_get("input.cfg", w.device, w.input, w.slot, &kind, &code);
    EXPECT_EQ(kind, w.kind) << w.device << "." << w.input << "." << w.slot;
    EXPECT_EQ(code, w.code) << w.device << "." << w.input << "." << w.slot;
  }
  vui_n64_binds_set("input.cfg", 0, 3, 0, 0, -1);  // unbind START's key
  const std::string lines = py_lines("input.cfg");
  // An empty slot 0 is written as none, because without a line the default would come back on the
  // next load. An empty slot 1, like A's, needs no line, as the slot 0 line already clears it.
  EXPECT_THAT(lines, HasSubstr("\nkb.START.0=none\nkb.START.1=key:30\n"));
  EXPECT_THAT(lines, HasSubstr("\npad.L.0=joybtn:3\n"));
  EXPECT_THAT(lines, HasSubstr("\nkb.R.0=none\n"));
  EXPECT_THAT(lines, Not(HasSubstr("kb.A.1")));
  // The reload checks that slot 0 is written ahead of slot 1. In the other order the slot 0 line
  // would clear key 30, as happened to Z's key 9 above.
  vui_n64_binds_init("input.cfg");
  vui_n64_binds_get("input.cfg", 0, 3, 0, &kind, &code);
  EXPECT_EQ(kind, 0);
  vui_n64_binds_get("input.cfg", 0, 3, 1, &kind, &code);
  EXPECT_EQ(code, 30);

  // Kind 1 is a key, 2 a pad button, 3 and 4 an axis toward plus and minus, 5 a joystick button, 6
  // and 7 a joystick axis toward plus and minus, and 0 is unbound, shown as an em dash. Codes with
  // no name get a general label: button 40 is just Button. SDL's Y axes grow downward, so axis 1
  // minus is L-Stick Up.
  struct Label {
    int kind, code;
    const char* text;
  } const labels[] = {{1, 4, "A"},           {1, 0, "Key 0"},         {2, 11, "D-Pad Up"}, {2, 40, "Button"},
                      {3, 0, "L-Stick Right"}, {4, 1, "L-Stick Up"},  {4, 9, "Axis-"},     {5, 3, "Btn 3"},
                      {6, 2, "Axis 2+"},     {7, 2, "Axis 2-"},       {0, -1, "\xE2\x80\x94"}};
  for (const Label& l : labels) {
    char out[32];
    vui_n64_binds_label(l.kind, l.code, out, sizeof out);
    EXPECT_STREQ(out, l.text) << l.kind << ":" << l.code;
  }
}

TEST_F(SystemBinds, N64FifoIsNeitherReadNorReplaced) {
  // Opening a FIFO for reading waits until something opens it for writing, so a store that simply
  // opened the path would hang here. A save that renamed a new file over it would turn it into a
  // regular file.
  ASSERT_EQ(mkfifo("input.cfg", 0600), 0);
  testing::internal::CaptureStderr();
  vui_n64_binds_init("input.cfg");
  vui_n64_binds_set("input.cfg", 0, 0, 0, 1, 4);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("input.cfg"));
  struct stat st {};
  // Looks at the directory entry itself, so a symbolic link left in the FIFO's place would fail
  // the check too.
  ASSERT_EQ(lstat("input.cfg", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

/* ---- NES ---- */

TEST_F(SystemBinds, NesTemplateThenSingleKeys) {
  // There is no file at first. What is read back below is a full template with three changes in
  // it: player 3's a, the zapper's mouse switch and look_up. The other values, such as toggle on
  // Keypad 0, are the template's.
  vui_nes_binds_init("keybinds.ini");
  vui_nes_binds_set("keybinds.ini", 2, 4, 9);  // player 3's a to F
  vui_nes_zapper_set("keybinds.ini", 0, 1);
  vui_nes_camera_bind_set("keybinds.ini", 0, 82);
  const PyIni py("keybinds.ini");
  EXPECT_EQ(py.get("player1", "select"), "\\");
  EXPECT_EQ(py.get("player2", "start"), "\\");
  EXPECT_EQ(py.get("player3", "a"), "F");
  EXPECT_EQ(py.get("zapper", "mouse"), "false");
  EXPECT_EQ(py.get("zapper", "crosshair"), "true");
  EXPECT_EQ(py.get("camera", "look_up"), "Up");
  EXPECT_EQ(py.get("camera", "toggle"), "Keypad 0");
  EXPECT_EQ(py.get("gamepad2", "a"), "a,b");
  EXPECT_EQ(py.get("gamepad1", "deadzone"), "16000");
  const std::string text = read_text("keybinds.ini");
  const size_t pads = text.find("# Gamepad bindings");
  // Comes before the substr call, which throws when its start is npos.
  ASSERT_NE(pads, std::string::npos);
  // The stretch from the gamepad comment up to [player3], taken after the setters have run.
  // Resetting player 1 and the camera must leave it as it is.
  const std::string tail = text.substr(pads, text.find("[player3]") - pads);
  vui_nes_binds_reset("keybinds.ini", 0);
  vui_nes_camera_bind_reset("keybinds.ini");
  EXPECT_THAT(read_text("keybinds.ini"), HasSubstr(tail)) << "comments and [gamepad<N>] stay byte-identical";
}

TEST_F(SystemBinds, NesOldFileGainsCameraKeysAndReadsItsValues) {
  // The [camera] section has look_up alone. Init adds the keys it lacks with their template
  // values, such as zoom_in, and leaves F1 (58) in place.
  const std::string old =
      "[player1]\na = Z, X\nb = enter\n[zapper]\nmouse = Yes\ncrosshair = on\n[camera]\nlook_up = F1\n"
      "[gamepad1]\na = a,b\n";
  ASSERT_TRUE(write_text("keybinds.ini", old));
  vui_nes_binds_init("keybinds.ini");
  EXPECT_EQ(vui_nes_binds_get("keybinds.ini", 0, 4), 0) << "a comma list reads as unbound";
  // Key names are read without regard to case, and enter stands for Return, scancode 40.
  EXPECT_EQ(vui_nes_binds_get("keybinds.ini", 0, 5), 40);
  int mouse = -1, crosshair = -1;
  vui_nes_zapper_get("keybinds.ini", &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 0);
  EXPECT_EQ(vui_nes_camera_bind_get("keybinds.ini", 0), 58);
  const PyIni py("keybinds.ini");
  EXPECT_EQ(py.get("camera", "look_up"), "F1");
  EXPECT_EQ(py.get("camera", "zoom_in"), "Keypad +");
  EXPECT_EQ(py.get("camera", "toggle"), "Keypad 0");
  EXPECT_EQ(py.get("gamepad1", "a"), "a,b");
  // True, 1 and yes count as on in any case, and the other words tried here read as off, which is
  // why crosshair = on gave 0 above. Each pass writes the file and calls init again, so the value
  // cannot be left from the pass before. A null pointer skips the value not wanted.
  for (const char* v : {"TRUE", "1", "yes"}) {
    ASSERT_TRUE(write_text("z.ini", std::string("[zapper]\nmouse = ") + v + "\n"));
    vui_nes_binds_init("z.ini");
    vui_nes_zapper_get("z.ini", &mouse, nullptr);
    EXPECT_EQ(mouse, 1) << v;
  }
  for (const char* v : {"on", "enabled", "2"}) {
    ASSERT_TRUE(write_text("z.ini", std::string("[zapper]\nmouse = ") + v + "\n"));
    vui_nes_binds_init("z.ini");
    vui_nes_zapper_get("z.ini", &mouse, nullptr);
    EXPECT_EQ(mouse, 0) << v;
  }
  // Unreadable: nothing added, nothing written.
  const std::string big = oversized("[player1]\nup = W\n");
  ASSERT_TRUE(write_text("big.ini", big));
  testing::internal::CaptureStderr();
  vui_nes_binds_init("big.ini");
  vui_nes_binds_set("big.ini", 0, 0, 4);
  vui_nes_zapper_set("big.ini", 1, 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("big.ini"));
  EXPECT_EQ(read_text("big.ini"), big);
}

/* ---- Genesis ---- */

TEST_F(SystemBinds, GenesisRewritesOnlyThePlayersSection) {
  const std::string head =
      "; Genesis runtime settings\n[video]\nscale = 3\n\n[input.p1]\n  key.Up = 26\nkey.up = 5\n"
      "pad.A = axis:1:-\npad.B = axis:1\npad.C = none\npad.X = button:99\nkey.Down = 99999999999\n"
      "key.Left = -4\n";
  // The two leading newlines are blank lines that must stay between the sections. The comment runs
  // 2 + 509 = 511 characters before its tail, so a reader taking 511 characters at a time would
  // see key.Right = 7 as a line.
  const std::string tail = "\n\n[audio]\nrate = 48000\n; " + std::string(509, 'y') + "key.Right = 7\n";
  ASSERT_TRUE(write_text("settings.ini", head + tail));
  vui_genesis_binds_init("settings.ini");
  int kind = 0, index = 0, sign = 0;
  EXPECT_EQ(vui_genesis_binds_get_key("settings.ini", 0, 0), 26);
  EXPECT_EQ(vui_genesis_binds_get_key("settings.ini", 0, 1), 0) << "past int reads as unbound";
  EXPECT_EQ(vui_genesis_binds_get_key("settings.ini", 0, 2), 0);
  EXPECT_EQ(vui_genesis_binds_get_key("settings.ini", 0, 3), 79) << "key.Right is in a comment";
  vui_genesis_binds_get_pad("settings.ini", 0, 4, &kind, &index, &sign);
  // Packs the three outputs into one number. Kind 2 is an axis, so axis 1 minus gives 200 + 10 - 1
  // = 209 and axis 1 plus gives 211. pad.B has no sign in the file and reads as plus.
  EXPECT_EQ(kind * 100 + index * 10 + sign, 2 * 100 + 1 * 10 - 1);
  vui_genesis_binds_get_pad("settings.ini", 0, 5, &kind, &index, &sign);
  EXPECT_EQ(kind * 100 + index * 10 + sign, 2 * 100 + 1 * 10 + 1);
  vui_genesis_binds_get_pad("settings.ini", 0, 6, &kind, nullptr, nullptr);
  EXPECT_EQ(kind, 0);
  vui_genesis_binds_get_pad("settings.ini", 0, 8, &kind, nullptr, nullptr);
  EXPECT_EQ(kind, 0) << "button 99 is no pad button";
  // Input 11 is Mode. Setting this one key also writes the inputs the section lacks, such as
  // pad.Up, after the lines already there. The unknown name key.up is kept as it stands.
  vui_genesis_binds_set_key("settings.ini", 0, 11, 44);
  const std::string after = read_text("settings.ini");
  // The first 39 characters reach into the scale line, well ahead of [input.p1].
  EXPECT_EQ(after.substr(0, 39), head.substr(0, 39));
  EXPECT_THAT(after, HasSubstr("key.Up = 26\nkey.up = 5\npad.A = axis:1:-\npad.B = axis:1:+\npad.C = none\n"));
  EXPECT_THAT(after, HasSubstr("key.Mode = 44\npad.Up = button:11\n"));
  EXPECT_THAT(after, HasSubstr("pad.Mode = button:4\n" + tail)) << "new keys go before the section's blank lines";
  // Player 3 has no section yet, so one is added at the end of the file after a blank line. Its
  // key.Up = 0 shows that this player starts with no key there.
  vui_genesis_binds_set_pad("settings.ini", 2, 0, 2, 0, -1);
  const std::string three = read_text("settings.ini");
  EXPECT_THAT(three, HasSubstr(tail + "\n[input.p3]\nkey.Up = 0\n"));
  EXPECT_THAT(three, HasSubstr("\npad.Up = axis:0:-\n"));
  const PyIni py("settings.ini");
  EXPECT_EQ(py.get("video", "scale"), "3");
  EXPECT_EQ(py.get("audio", "rate"), "48000");
  EXPECT_EQ(py.get("input.p3", "pad.Mode"), "button:4");

  vui_genesis_binds_reset_for_test();
  const std::string big = oversized("[input.p1]\nkey.Up = 4\n");
  ASSERT_TRUE(write_text("big.ini", big));
  testing::internal::CaptureStderr();
  vui_genesis_binds_init("big.ini");
  vui_genesis_binds_set_key("big.ini", 0, 0, 5);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("big.ini"));
  EXPECT_EQ(read_text("big.ini"), big);
}

/* ---- Game Boy ---- */

TEST_F(SystemBinds, GameBoyKeysStayUniqueAndKeepTheRuntimesLines) {
  const std::string prefs =
      "volume=80\n\nkeyboard.up.1 = key:26\nkeyboard.start.1=none\nkeyboard.select.1=foo\n"
      "keyboard.b.0=key:600\nkeyboard.b.1=key:99999999999\nscale=2\n";
  ASSERT_TRUE(write_text("runtime_prefs.ini", prefs));
  vui_gb_binds_init("runtime_prefs.ini");
  // Slot 1 is the alternate. A none or a code out of range reads as 0, while foo, which is no
  // binding at all, leaves select's alternate on its default, 229.
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 0, 1), 26);
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 6, 1), 0);
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 7, 1), 229);
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 5, 0), 0);
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 5, 1), 0);
  // A key belongs to one slot across all inputs, so giving W to a takes it from up's alternate.
  vui_gb_binds_set("runtime_prefs.ini", 4, 26);  // W to a
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 0, 1), 0);
  EXPECT_EQ(vui_gb_binds_get("runtime_prefs.ini", 4), 26);
  vui_gb_binds_set_slot("runtime_prefs.ini", 4, 1, 512);  // refused
  // 512 is one past the last scancode, so a's alternate keeps its default, 13.
  EXPECT_EQ(vui_gb_binds_get_slot("runtime_prefs.ini", 4, 1), 13);
  vui_gb_binds_reset("runtime_prefs.ini");
  // Reset puts the defaults into the lines the file already has, each at its place, and adds the
  // missing ones after the last line. The volume, scale and blank lines stay where they were.
  const std::string lines = py_lines("runtime_prefs.ini");
  EXPECT_THAT(lines, testing::StartsWith("volume=80\n\nkeyboard.up.1=key:26\nkeyboard.start.1=none\n"
                                         "keyboard.select.1=key:229\nkeyboard.b.0=key:27\nkeyboard.b.1=key:14\n"
                                         "scale=2\nkeyboard.up.0=key:82\nkeyboard.down.0=key:81\n"));
  EXPECT_THAT(lines, HasSubstr("\nkeyboard.select.0=key:42"));

  // Duplicates: the slot the player chose keeps the key.
  ASSERT_TRUE(write_text("dup.ini", "keyboard.a.0=key:4\nkeyboard.up.1=key:5\nkeyboard.select.0=key:5\n"
                                    "keyboard.a.1=key:82\n"));
  // A binding from the file beats a default even from the alternate slot: a.1 = 82 takes Up from
  // up.0. Key 5 stands in two of the file's lines, up.1 and select.0, and select.0 keeps it.
  vui_gb_binds_init("dup.ini");
  EXPECT_EQ(vui_gb_binds_get_slot("dup.ini", 2, 1), 0);
  EXPECT_EQ(vui_gb_binds_get_slot("dup.ini", 0, 1), 0);
  EXPECT_EQ(vui_gb_binds_get_slot("dup.ini", 7, 0), 5);
  EXPECT_EQ(vui_gb_binds_get_slot("dup.ini", 0, 0), 0);
  EXPECT_EQ(vui_gb_binds_get_slot("dup.ini", 4, 1), 82);

  const std::string big = oversized("keyboard.a.0=key:4\n");
  ASSERT_TRUE(write_text("big.ini", big));
  testing::internal::CaptureStderr();
  vui_gb_binds_init("big.ini");
  vui_gb_binds_reset("big.ini");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("big.ini"));
  EXPECT_EQ(read_text("big.ini"), big);
}

}  // namespace
