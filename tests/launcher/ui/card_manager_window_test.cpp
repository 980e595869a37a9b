// The Memory Card Manager through the real launcher window (under Xvfb): a
// PlayStation game-info lends our card service and its inspection hook, the
// cards are made by a python script of ours (Shift-JIS titles, icons), the
// UI script presses the manager's controls and waits for what it shows,
// backup folders come from a fake zenity, and python reads what reached the
// disk. Each run leaves shots of its states in the test's folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/memcard_service.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using nlohmann::json;
using testing::HasSubstr;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

// Answers line n of answers.txt to its n-th call.
const char kFakeZenity[] =
    "#!/bin/sh\n"
    "d=${0%/*}\n"
    "n=$(/bin/cat \"$d/calls\" 2>/dev/null || echo 0)\n"
    "n=$((n+1))\n"
    "echo $n > \"$d/calls\"\n"
    "a=$(/bin/sed -n \"${n}p\" \"$d/answers.txt\")\n"
    "[ \"$a\" = CANCEL ] && exit 1\n"
    "printf '%s\\n' \"$a\"\n"
    "exit 0\n";

std::string tool() { return source_dir() + "/tests/launcher/make_cards.py"; }

json save(const std::string& name, const std::string& title, int blocks, int frames, int seed) {
  return {{"name", name}, {"title", title}, {"blocks", blocks}, {"frames", frames}, {"seed", seed}};
}

const char kTitle[] = "アーデンフォール　セーブ１";

class CardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    launcher_debug_reset_for_test();
    memcard_service_forget_backups_for_test();  // another case's folders, gone with its temporary folder
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    for (const char* d : {"Configs", "bin", "b1", "b2"}) mkdir(d, 0777);
    setenv("ZEV_TEST_HIDDEN", "1", 1);
    setenv("ZEV_FORCE_USABLE_BOUNDS", "4000x4000", 1);
    ASSERT_TRUE(write_text("bin/zenity", kFakeZenity));
    ASSERT_EQ(chmod("bin/zenity", 0755), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir_.path().c_str(), real), nullptr);
    root_ = real;
    ASSERT_TRUE(write_text("bin/answers.txt", root_ + "/b1\n" + root_ + "/b2\n"));
    one_ = root_ + "/one.mcd";
    two_ = root_ + "/two.mcd";
    const json c1 = {{"saves",
                      {save("BISLPS-01234ARDEN001", kTitle, 1, 1, 1), save("BASLUS-00777QUEST", "Quest", 3, 3, 2),
                       save("BESLES-00042DEMO", "Demo", 2, 2, 3)}}};
    const json c2 = {{"saves", {save("BISLPS-00001A", "Alpha", 1, 1, 5)}}};
    ChildResult r = run_child({"python3", tool(), "make", one_, c1.dump(), two_, c2.dump()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    disk1_ = read_file(one_);
    disk2_ = read_file(two_);
    ASSERT_EQ(disk1_.size(), 131072u);
  }
  void TearDown() override {
    if (old_[0]) {
      ASSERT_EQ(chdir(old_), 0);
    }
  }
  // Every run starts in a window large enough to show the saves panel.
  int run(const std::string& script) {
    setenv("ZEV_SCRIPT", ("size:1600x1000;" + script).c_str(), 1);
    const std::string path = root_ + "/bin:/usr/bin:/bin";
    const char* old_path = std::getenv("PATH");
    const std::string keep = old_path ? old_path : "";
    setenv("PATH", path.c_str(), 1);
    for (const char* v : {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "VANTRA_UI_BUILTIN_FILE_PICKER"}) unsetenv(v);
    std::memset(&gi_, 0, sizeof gi_);
    gi_.system_name = "PLAYSTATION";
    gi_.title = "Card Test";
    gi_.config_path = "Configs/config.ini";
    gi_.memcard_api = memcard_service_table();
    gi_.memcard_probe = memcard_service_probe;
    std::memset(&settings_, 0, sizeof settings_);
    std::snprintf(settings_.MemcardPath[0], sizeof settings_.MemcardPath[0], "%s", one_.c_str());
    std::snprintf(settings_.MemcardPath[1], sizeof settings_.MemcardPath[1], "%s", two_.c_str());
    settings_.MemcardEnabled[0] = settings_.MemcardEnabled[1] = 1;
    char out[64] = "";
    launcher_ui_install();
    const int rc = vantra_launcher_run_window("Cards", &settings_, &gi_, ".", nullptr, out, sizeof out);
    setenv("PATH", keep.c_str(), 1);
    return rc;
  }
  // Every command of the script ran: nothing waited for a state that never came.
  void all_ran() {
    EXPECT_STREQ(launcher_debug_failure(), "");
    EXPECT_EQ(launcher_debug_command_index(), launcher_debug_command_count());
  }
  std::vector<json> py_read(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {"python3", tool(), "read"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> out;
    size_t at = 0;
    while (r.exit_code == 0 && at < r.out.size()) {
      const size_t end = r.out.find('\n', at);
      out.push_back(json::parse(r.out.substr(at, end - at)));
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    out.resize(paths.size());
    return out;
  }
  // Where the shots go: the test's folder, or CARD_TEST_SHOTS to keep them.
  std::string shots() const {
    const char* keep = std::getenv("CARD_TEST_SHOTS");
    return keep && *keep ? keep : root_;
  }
  static bool centre_of(const std::string& item, int* x, int* y) {
    return std::sscanf(vui::script_state_get(("item:" + item).c_str()), "%d,%d", x, y) == 2;
  }
  TempDir dir_;
  char old_[4096] = {};
  std::string root_, one_, two_;
  std::vector<uint8_t> disk1_, disk2_;
  VantraLauncherCGameInfo gi_;
  VantraLauncherCSettings settings_;
};

// The panes show the cards as python reads them: titles, block maps and
// the icons' pixels in the shot.
TEST_F(CardWindow, PanesShowTheCardsAsPythonReadsThem) {
  run("press:open-card-manager;wait-text:Memory Card Manager;wait-text:" + std::string(kTitle) +
      ";wait-text:Quest;wait-text:Alpha;wait:3;shot:" + shots() + "/manager.png;quit");
  all_ran();
  const std::vector<json> p = py_read({one_, two_});
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(load_png(shots() + "/manager.png", &w, &h, &px));
  auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; };
  // Block maps: a used block in the map's green, a free one not.
  for (int card = 0; card < 2; ++card)
    for (int b = 0; b < 15; ++b) {
      int x = 0, y = 0;
      ASSERT_TRUE(centre_of(std::to_string(card + 1) + "/block:" + std::to_string(b + 1), &x, &y)) << card << b;
      const bool used = p[size_t(card)]["used"][size_t(b)].get<bool>();
      EXPECT_EQ(at(x, y) == 0x3CA082u, used) << "card " << card + 1 << " block " << b + 1;
    }
  // The one-frame icons, pixel by pixel where python's icon is opaque.
  struct Icon {
    int card;
    json save;
  };
  for (const Icon& icon : {Icon{1, p[0]["saves"][0]}, Icon{2, p[1]["saves"][0]}}) {
    SCOPED_TRACE(icon.save["name"].get<std::string>());
    int cx = 0, cy = 0;
    ASSERT_TRUE(centre_of(std::to_string(icon.card) + "/icon:" + icon.save["name"].get<std::string>(), &cx, &cy));
    const json& frame = icon.save["icons"][0];
    int checked = 0;
    for (int i = 0; i < 256; ++i) {
      const uint32_t c = frame[size_t(i)].get<uint32_t>();
      if ((c >> 24) == 0) continue;
      const uint32_t rgb = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
      ASSERT_EQ(at(cx - 16 + 2 * (i % 16) + 1, cy - 16 + 2 * (i / 16) + 1), rgb) << "pixel " << i;
      ++checked;
    }
    EXPECT_GT(checked, 100);
  }
}

// Copy, save through the backups, delete and save: python finds the copy's
// chain, checksums and bytes on card 2, the deleted entry on card 1, and
// each card as it was before in both backup folders.
TEST_F(CardWindow, CopyDeleteAndSaveThroughVerifiedBackups) {
  const std::vector<json> before = py_read({one_, two_});
  run("press:open-card-manager;wait-text:Quest;"
      "click-item:1/save:BASLUS-00777QUEST;click-item:1/Copy to Card 2;"
      "wait-text:Save copied to the other card draft. Use Save Card to write it.;"
      "wait-text:Memory Card 2  * Unsaved changes;"
      "click-item:backup/header;click-item:backup/Primary;wait-text:Primary: " + root_ + "/b1;"
      "click-item:backup/Secondary;wait-text:Secondary: " + root_ + "/b2;"
      "click-item:2/Save Card;wait-text:Save Memory Card 2?;click-item:confirm/Save;"
      "wait-text:Memory Card 2 saved. Backups verified.;"
      "click-item:1/save:BISLPS-01234ARDEN001;click-item:1/Delete;wait-text:Delete from Memory Card 1 draft?;"
      "click-item:delete/Delete;wait-text:Save removed from the draft. Use Save Card to write changes.;"
      "click-item:1/Save Card;wait-text:Save Memory Card 1?;click-item:confirm/Save;"
      "wait-text:Memory Card 1 saved. Backups verified.;shot:" + shots() + "/saved.png;quit");
  all_ran();
  const std::string old1 = before[0]["sha256"], old2 = before[1]["sha256"];
  const std::vector<std::string> kept = {root_ + "/b1/one." + old1 + ".mcd", root_ + "/b2/one." + old1 + ".mcd",
                                         root_ + "/b1/two." + old2 + ".mcd", root_ + "/b2/two." + old2 + ".mcd"};
  std::vector<std::string> paths = {one_, two_};
  paths.insert(paths.end(), kept.begin(), kept.end());
  for (const std::string& k : kept) ASSERT_TRUE(file_exists(k)) << k;
  const std::vector<json> p = py_read(paths);
  EXPECT_EQ(p[2]["sha256"], old1);
  EXPECT_EQ(p[3]["sha256"], old1);
  EXPECT_EQ(p[4]["sha256"], old2);
  EXPECT_EQ(p[5]["sha256"], old2);
  EXPECT_TRUE(p[1]["checksums_ok"].get<bool>());
  json copied;
  for (const json& s : p[1]["saves"])
    if (s["name"] == "BASLUS-00777QUEST") copied = s;
  ASSERT_FALSE(copied.is_null()) << p[1].dump();
  EXPECT_TRUE(copied["chain_ok"].get<bool>());
  EXPECT_EQ(copied["link_states"], json({0x51, 0x52, 0x53}));
  EXPECT_EQ(copied["data_sha256"], before[0]["saves"][1]["data_sha256"]);
  EXPECT_EQ(p[0]["states"][0], 0xA1) << "the deleted save's entry";
  EXPECT_TRUE(p[0]["checksums_ok"].get<bool>());
  EXPECT_EQ(p[0]["saves"].size(), 2u);
}

TEST_F(CardWindow, WithoutBackupFoldersTheSaveIsRefusedAndTheFileStays) {
  run("press:open-card-manager;wait-text:Quest;"
      "click-item:1/save:BASLUS-00777QUEST;click-item:1/Copy to Card 2;wait-text:Memory Card 2  * Unsaved changes;"
      "click-item:2/Save Card;wait-text:Save Memory Card 2?;click-item:confirm/Save;"
      "wait-text:Choose a primary and a secondary backup folder before saving.;shot:" + shots() + "/refused.png;quit");
  all_ran();
  EXPECT_EQ(read_file(two_), disk2_);
  EXPECT_TRUE(list_files(root_ + "/b1").empty());
}

// The close box with both cards unsaved asks about card 1 ("Keep Editing"
// keeps the manager); a real window close then asks about card 1 and card 2
// and keeps the launcher open until both are discarded.
TEST_F(CardWindow, ClosingAsksAboutEachUnsavedCard) {
  run("press:open-card-manager;wait-text:Quest;"
      "click-item:1/save:BASLUS-00777QUEST;click-item:1/Copy to Card 2;wait-text:Memory Card 2  * Unsaved changes;"
      "click-item:1/save:BESLES-00042DEMO;click-item:1/Delete;click-item:delete/Delete;"
      "wait-text:Memory Card 1  * Unsaved changes;"
      "press:manager/close;wait-text:Memory Card 1 has unsaved changes.;click-item:guard/Keep Editing;"
      "wait-gone:Memory Card 1 has unsaved changes.;wait-text:Memory Card 1  * Unsaved changes;"
      "close;wait-text:Memory Card 1 has unsaved changes.;shot:" + shots() + "/ask1.png;"
      "click-item:guard/Discard Changes;wait-text:Memory Card 2 has unsaved changes.;shot:" + shots() + "/ask2.png;"
      "click-item:guard/Discard Changes");
  all_ran();
  EXPECT_EQ(read_file(one_), disk1_);
  EXPECT_EQ(read_file(two_), disk2_);
}

}  // namespace
