// The gamepad profile store: input.ini as python reads it, the files python
// writes as the store reads them, and hostile files and paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "launcher/pad_binds.h"
#include "tests/launcher/binds_python.h"
#include "tests/launcher/launcher_folder_fixture.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

const char* const kGuid = "03000000de280000ff11000001000000";

// Tests name their files by relative paths, so each ini lands in the folder the base fixture sets
// up. PlayStation calls use input.ini and Nintendo 64 calls n64.ini.
class PadStore : public LauncherFolderTest {
 protected:
  // The reset follows the base setup because the store's state outlives a test within one process.
  // A store left bound by an earlier test would also upset the count in SnesTablesAndAFifthSpec.
  void SetUp() override {
    LauncherFolderTest::SetUp();
    vui_pad_binds_reset_for_test();
  }
  // An empty id asks for the shared [mapping] row, and a pad's id asks for that pad's own profile.
  // The input is an index in the spec's order: 0 is up, 1 is down, 6 is cross.
  std::string label(const char* id, int input) {
    char out[48];
    vui_psx_pad_binds_label("input.ini", id, input, out, sizeof out);
    return out;
  }
};

TEST_F(PadStore, NewFileIsTheSeedAndTheDefaultsAsPythonReadsThem) {
  vui_psx_pad_binds_init("input.ini");
  const std::string ini = py_ini("input.ini");
  EXPECT_THAT(ini, HasSubstr("controller|enabled=true\ncontroller|device=0\ncontroller|deadzone=3277\n"));
  EXPECT_THAT(ini, HasSubstr("mapping|up=dpup\n"));
  EXPECT_THAT(ini, HasSubstr("mapping|cross=a\n"));
  EXPECT_THAT(ini, HasSubstr("mapping|rs_right=rightx+\n"));
  // The key column is 9 wide for the PlayStation.
  EXPECT_THAT(read_text("input.ini"), HasSubstr("\n[mapping]\nup        = dpup\n"));
  // The temporary name beside the file must be gone once init returns.
  EXPECT_FALSE(file_exists("input.ini.tmp"));

  vui_n64_pad_binds_init("n64.ini");
  EXPECT_EQ(PyIni("n64.ini").get("mapping", "z"), "lefttrigger+");
  // The key column differs by spec: stick_right has 11 characters and is followed by a single
  // space, while the PlayStation pads up to 9 before it.
  EXPECT_THAT(read_text("n64.ini"), HasSubstr("stick_right = leftx+\n"));
  EXPECT_THAT(read_text("n64.ini"), HasSubstr("NOT here \xE2\x80\x94 they stay"));
}

// Files python writes, as the store reads them: each row is the text put
// into the file, what the store shows for an input and what python then
// reads back from the file.
struct ReadCase {
  const char* name;
  const char* text;
  // Index of the input whose label is checked; it belongs to the same row as py_key.
  int input;
  const char* label;
  const char* py_key;
  // The marker "<kept>" asks for the whole file to be byte-identical after loading, and py_key is
  // then not looked up. Other values are what python must read after the store has rewritten the
  // file.
  const char* py_value;
};

// Each row carries ls_up because a file without stick keys is rewritten on load, which would break
// the "<kept>" comparison. The NONE and Disabled rows still show a button, leftshoulder or back,
// which their text does not name: an unbound [mapping] row is labelled with its default.
const ReadCase kReadCases[] = {
    {"comma_list_keeps_the_first", "[mapping]\nup = dpup, dpleft\nls_up = lefty-\n", 0, "dpup", "up", "<kept>"},
    {"down_on_dpup_is_healed", "[mapping]\nup = dpup\ndown = dpup\nls_up = lefty-\n", 1, "dpdown", "down", "dpdown"},
    {"none_in_capitals_is_unbound", "[mapping]\nl1 = NONE\nls_up = lefty-\n", 8, "leftshoulder", "l1", "<kept>"},
    {"disabled_is_unbound", "[mapping]\nselect = Disabled\nls_up = lefty-\n", 15, "back", "select", "<kept>"},
    {"crlf_lines", "[mapping]\r\nsquare = Y\r\nls_up = lefty-\r\n", 7, "y", "square", "<kept>"},
    // A comment line longer than 255 characters whose tail looks like a
    // binding: read whole, it binds nothing.
    {"long_line_tail_binds_nothing",
     "[mapping]\n; xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxup = dpleft\nls_up = lefty-\n",
     0, "dpup", "up", "<kept>"},
};

TEST_F(PadStore, FilesPythonWroteReadAsTheirRowsSay) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous row's file, so that init reads the text just written under the same
    // name.
    vui_pad_binds_reset_for_test();
    ASSERT_TRUE(write_text("input.ini", c.text));
    vui_psx_pad_binds_init("input.ini");
    EXPECT_EQ(label("", c.input), c.label);
    const std::string after = read_text("input.ini");
    if (std::string(c.py_value) == "<kept>")
      EXPECT_EQ(after, c.text) << "a file with stick keys and nothing to heal is left alone";
    else
      EXPECT_EQ(PyIni("input.ini").get("mapping", c.py_key), c.py_value);
  }
  // The comma list keeps dpup alone on the next write.
  vui_pad_binds_reset_for_test();
  ASSERT_TRUE(write_text("input.ini", "[mapping]\nup = dpup, dpleft\nls_up = lefty-\n"));
  vui_psx_pad_binds_init("input.ini");
  // Loading left this text untouched, so a write has to be provoked. Recording a new pad does that
  // without changing a binding, and the [mapping] row comes out as the store holds it.
  vui_psx_pad_binds_remember("input.ini", kGuid, "Pad", -1);
  EXPECT_EQ(PyIni("input.ini").get("mapping", "up"), "dpup");
}

TEST_F(PadStore, AFileWithoutStickKeysGainsAllTwentyFourKeepingItsOwnLines) {
  const std::string text =
      "; my own notes\n"
      "\n"
      "[controller]\n"
      "enabled = false\n"
      "[mapping]\n"
      "cross = b\n"
      "[foreign]\n"
      "keep = me\n";
  ASSERT_TRUE(write_text("input.ini", text));
  vui_psx_pad_binds_init("input.ini");
  const std::string after = read_text("input.ini");
  // Comments and foreign sections first (blank lines dropped), then ours.
  EXPECT_EQ(after.substr(0, 70),
            std::string("; my own notes\n[controller]\nenabled = false\n[foreign]\nkeep = me\n[mapping]\n").substr(0, 70));
  const std::string ini = py_ini("input.ini");
  EXPECT_THAT(ini, HasSubstr("controller|enabled=false\n"));
  EXPECT_THAT(ini, HasSubstr("foreign|keep=me\n"));
  EXPECT_THAT(ini, HasSubstr("mapping|cross=b\n"));
  EXPECT_THAT(ini, HasSubstr("mapping|ls_up=lefty-\n"));
  EXPECT_THAT(ini, HasSubstr("mapping|rs_right=rightx+\n"));
  // Written once: a second load leaves it byte-identical.
  vui_pad_binds_reset_for_test();
  vui_psx_pad_binds_init("input.ini");
  EXPECT_EQ(read_text("input.ini"), after);
}

TEST_F(PadStore, ProfilesCopyTheMappingAndKeepTheirNames) {
  ASSERT_TRUE(write_text("input.ini", "[mapping]\ncross = x\nls_up = lefty-\n"));
  // No init comes first: remember loads the file itself. The pad is new, so its profile starts as
  // a copy of [mapping], and -1 gives no dead zone, which leaves the PlayStation default of 10.
  vui_psx_pad_binds_remember("input.ini", kGuid, "Arcade Stick", -1);
  EXPECT_EQ(label(kGuid, 6), "x");  // copied from [mapping]
  EXPECT_EQ(vui_psx_pad_binds_deadzone("input.ini", kGuid), 10);
  // The generic name "Gamepad" does not displace a more specific one already stored, but the dead
  // zone in the same call is taken, with 250 clamped to 100.
  vui_psx_pad_binds_remember("input.ini", kGuid, "Gamepad", 250);
  char name[64];
  vui_psx_pad_binds_name("input.ini", kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Arcade Stick");
  EXPECT_EQ(vui_psx_pad_binds_deadzone("input.ini", kGuid), 100);
  // The arguments after the input are kind, code and direction. Kind 2 is an axis, so LEFTX with
  // -1 reads "leftx-"; kind 1 is a button and kind 0 unbinds.
  vui_psx_pad_binds_set("input.ini", kGuid, 6, 2, SDL_CONTROLLER_AXIS_LEFTX, -1);
  EXPECT_EQ(label(kGuid, 6), "leftx-");
  vui_psx_pad_binds_set("input.ini", kGuid, 6, 0, 0, 0);
  EXPECT_EQ(label(kGuid, 6), "x") << "an unbound row shows the [mapping] row";
  vui_psx_pad_binds_rename("input.ini", kGuid, "Couch");
  EXPECT_TRUE(vui_psx_pad_binds_name_is_custom("input.ini", kGuid));
  // "Device Name" is not generic, so only the custom mark set by the rename keeps it out. The -1
  // also leaves the stored dead zone at 100, as python confirms below.
  vui_psx_pad_binds_remember("input.ini", kGuid, "Device Name", -1);
  vui_psx_pad_binds_name("input.ini", kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Couch") << "a name the player chose stays";
  const std::string section = std::string("mapping.") + kGuid;
  const PyIni py("input.ini");
  EXPECT_EQ(py.get("gamepads", kGuid), "Couch");
  EXPECT_EQ(py.get(section, "name_custom"), "1");
  EXPECT_EQ(py.get(section, "deadzone"), "100");
  // The file records the unbinding itself, although the label shows the [mapping] button in its
  // place.
  EXPECT_EQ(py.get(section, "cross"), "none");

  // Deadzones read back clamped; known pads are listed with their names.
  vui_pad_binds_reset_for_test();
  ASSERT_TRUE(write_text("n64.ini",
                         "[gamepads]\nabcde = Gamepad\n[mapping.abcde]\ndeadzone = 250\n"
                         "[mapping.0123456789abcdef]\ndeadzone = -4\n"));
  // These values were put into the file directly, so the clamp has to work on reading too: 250
  // becomes 100 and -4 becomes 0. An unknown pad gets the Nintendo 64 default of 15.
  EXPECT_EQ(vui_n64_pad_binds_deadzone("n64.ini", "abcde"), 100);
  EXPECT_EQ(vui_n64_pad_binds_deadzone("n64.ini", "0123456789abcdef"), 0);
  EXPECT_EQ(vui_n64_pad_binds_deadzone("n64.ini", "other"), 15);
  // The second pad has no [gamepads] line; its [mapping.<id>] section alone makes it known.
  ASSERT_EQ(vui_n64_pad_binds_known_count("n64.ini"), 2);
  char id[40];
  ASSERT_EQ(vui_n64_pad_binds_known_at("n64.ini", 0, id, sizeof id, name, sizeof name), 1);
  EXPECT_STREQ(id, "abcde");
  EXPECT_STREQ(name, "Controller");
  ASSERT_EQ(vui_n64_pad_binds_known_at("n64.ini", 1, id, sizeof id, name, sizeof name), 1);
  // A pad without a name is shown by an ellipsis and the last eight characters of its id. The
  // literal is split because the hex escape would otherwise swallow the digits that follow.
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "89abcdef");
  EXPECT_EQ(vui_n64_pad_binds_known_at("n64.ini", 2, id, sizeof id, name, sizeof name), 0);
  vui_n64_pad_binds_remember("n64.ini", "newpad", "", -1);
  EXPECT_EQ(vui_n64_pad_binds_deadzone("n64.ini", "newpad"), 15);
}

TEST_F(PadStore, ASeventeenthPadIsNotRecorded) {
  vui_psx_pad_binds_init("input.ini");
  // The ids run from pad0 to pad16. The store holds sixteen, so pad15 is the last one kept and
  // pad16 must reach neither the count nor the file.
  for (int i = 0; i < 17; ++i) {
    const std::string id = "pad" + std::to_string(i);
    vui_psx_pad_binds_remember("input.ini", id.c_str(), ("Pad " + std::to_string(i)).c_str(), -1);
  }
  EXPECT_EQ(vui_psx_pad_binds_known_count("input.ini"), 16);
  const std::string ini = py_ini("input.ini");
  EXPECT_THAT(ini, HasSubstr("gamepads|pad15=Pad 15\n"));
  EXPECT_THAT(ini, Not(HasSubstr("pad16")));
}

TEST_F(PadStore, DeviceNamesCannotAddLines) {
  // Written as it stands, this name would open a second [mapping] section and bind up to guide.
  // Line breaks inside it become spaces and the one at its end is dropped.
  vui_psx_pad_binds_remember("input.ini", kGuid, "Evil\n[mapping]\nup = guide\r", -1);
  // Rename is a separate way in for names, and it also records an id that was not remembered
  // before.
  vui_psx_pad_binds_rename("input.ini", "other", "Two\nLines");
  const PyIni py("input.ini");
  EXPECT_EQ(py.get("mapping", "up"), "dpup");
  EXPECT_EQ(py.get("gamepads", kGuid), "Evil [mapping] up = guide");
  EXPECT_EQ(py.get("gamepads", "other"), "Two Lines");
}

TEST_F(PadStore, AFileThatCannotBeReadIsLeftAlone) {
  // Over 4 MiB and without stick keys: read, it would be rewritten.
  const std::string big = "; " + std::string(size_t(4) << 20, 'x') + "\n[mapping]\nup = dpdown\n";
  ASSERT_TRUE(write_text("input.ini", big));
  testing::internal::CaptureStderr();
  vui_psx_pad_binds_init("input.ini");
  // A change made after the failed load must not be saved either, since the result would replace
  // the player's text with defaults.
  vui_psx_pad_binds_remember("input.ini", kGuid, "Pad", 40);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("input.ini"));
  EXPECT_EQ(read_text("input.ini"), big);
  // A FIFO is neither opened (it would hold the launcher) nor replaced.
  ASSERT_EQ(mkfifo("fifo.ini", 0600), 0);
  testing::internal::CaptureStderr();
  vui_n64_pad_binds_init("fifo.ini");
  vui_n64_pad_binds_rename("fifo.ini", kGuid, "Pad");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fifo.ini"));
  struct stat st {};
  // lstat looks at the entry itself, so a link put in the FIFO's place would not pass for it.
  ASSERT_EQ(lstat("fifo.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PadStore, PathsThatDoNotFitAreRefused) {
  // Repeating "./" lengthens the path while it still names the current folder, so its length is
  // the only reason to refuse it.
  std::string path;
  while (path.size() < 1100) path += "./";
  path += "input.ini";
  testing::internal::CaptureStderr();
  vui_psx_pad_binds_init(path.c_str());
  vui_psx_pad_binds_remember(path.c_str(), kGuid, "Pad", -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("refused"));
  EXPECT_TRUE(list_files(".").empty()) << "no file under a cut path";
  char label[16];
  vui_psx_pad_binds_label(path.c_str(), kGuid, 0, label, sizeof label);
  EXPECT_STREQ(label, "(unbound)");

  // The full result, some/folder/input.ini, has 21 characters and needs 22 bytes with its
  // terminator, so 16 cannot hold it and the buffer comes back empty.
  char out[16];
  vui_pad_binds_sibling_path("some/folder/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "") << "cut to fit would name another file";
  char fits[64];
  vui_pad_binds_sibling_path("some/folder/keybinds.ini", "input.ini", fits, sizeof fits);
  EXPECT_STREQ(fits, "some/folder/input.ini");
  vui_pad_binds_sibling_path("keybinds.ini", "input.ini", fits, sizeof fits);
  EXPECT_STREQ(fits, "input.ini");
  vui_n64_pad_binds_path("cfg/input.cfg", fits, sizeof fits);
  EXPECT_STREQ(fits, "cfg/input.ini");
}

TEST_F(PadStore, SnesTablesAndAFifthSpec) {
  // Old token names match in either case. Null, unknown and overlong names give an empty string
  // rather than null, so callers can compare the result directly.
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("Lb"), "leftshoulder");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("DPADUP"), "dpup");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("Misc1"), "");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token(nullptr), "");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("a-very-long-token-past-23"), "");
  // Interface rows 0 to 3 keep their index, rows 4 to 9 move up by two (4 gives 6, 9 gives 11),
  // and the last two rows take 5 and 4.
  const int want[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(vui_snes_pad_binds_index_from_ui(i), want[i]);
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(12), -1);
  // This call also binds the SNES spec, which makes it the first of the three counted below.
  vui_snes_pad_binds_set("snes.ini", kGuid, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  EXPECT_EQ(PyIni("snes.ini").get(std::string("mapping.") + kGuid, "a"), "y");
  EXPECT_THAT(read_text("snes.ini"), HasSubstr("rightshoulder\n"));

  // Three specs bound, a fourth fits, a fifth is refused with the message.
  static const char* const keys[1] = {"k"};
  static const char* const defs[1] = {"a"};
  static const PadBindsSpec a = {keys, defs, 1, 0, 5, 0, "", nullptr, 0};
  static const PadBindsSpec b = {keys, defs, 1, 0, 5, 0, "", nullptr, 0};
  vui_psx_pad_binds_init("input.ini");
  vui_n64_pad_binds_init("n64.ini");
  vui_pad_binds_init(&a, "a.ini");
  testing::internal::CaptureStderr();
  // The contents of b equal those of a, yet it needs a store of its own and finds none left.
  vui_pad_binds_init(&b, "b.ini");
  // A refused spec still answers with its own default dead zone, the 5 in its initializer.
  EXPECT_EQ(vui_pad_binds_deadzone(&b, "b.ini", "x"), 5);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("raise VUI_PAD_MAX_STORES"));
  EXPECT_FALSE(file_exists("b.ini"));
}

}  // namespace
