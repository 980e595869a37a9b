// The SPC jukebox over a recording player of ours: the track list as the
// folder gives it, the controls with their wrap-around, the volume, the
// rescan, and the dancer index the started tracks move on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_dancer.h"
#include "launcher/ui/launcher_imgui_jukebox.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;

namespace {

// The recording functions append here in call order, and the controls test compares the whole list
// at its end. rec_state adds no entry, so how often the jukebox asks for the state does not matter
// to that comparison.
std::vector<std::string> g_calls;
// 0 is stopped, 1 playing and 2 paused. The recording functions move it and rec_state hands it
// back, so the labels and status texts under test follow from the calls made.
int g_state = 0;
bool g_refuse = false;

int rec_play(const char* path) {
  g_calls.push_back(std::string("play ") + path);
  // The call is already recorded when it is refused, and g_state stays as it was; returning 0 is
  // the refusal.
  if (g_refuse) return 0;
  g_state = 1;
  return 1;
}
void rec_stop() {
  g_calls.push_back("stop");
  g_state = 0;
}
void rec_paused(int paused) {
  g_calls.push_back(paused ? "pause" : "resume");
  // Only 1 to 2 and 2 to 1 are possible, so pausing a stopped player leaves it stopped.
  if (paused && g_state == 1) g_state = 2;
  if (!paused && g_state == 2) g_state = 1;
}
// Whole percents keep float noise out of the string comparison: 0.85f gives about 85.5 before the
// cut, hence "volume 85".
void rec_volume(float v) { g_calls.push_back("volume " + std::to_string(int(v * 100 + 0.5f))); }
int rec_state() { return g_state; }

class Jukebox : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_ = buf;
    // The jukebox's folders are relative paths, so the working directory decides which tracks and
    // which saved index it sees. The old directory is stored first because TearDown has to return
    // to it before dir_ is destroyed.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    jukebox_reset_for_test();
    jukebox_dancer_reset_for_test();
    g_calls.clear();
    g_state = 0;
    g_refuse = false;
    VantraLauncherCSpcPlayer player{};
    player.play = rec_play;
    player.stop = rec_stop;
    player.set_paused = rec_paused;
    player.set_volume = rec_volume;
    player.get_state = rec_state;
    vantra_launcher_set_spc_player(&player);
  }
  void TearDown() override {
    vantra_launcher_set_spc_player(nullptr);
    ASSERT_EQ(chdir(old_.c_str()), 0);
  }
  void tracks(const std::string& folder, const std::vector<std::string>& names) {
    // mkdir makes one level at a time, so the part before the first '/' comes first. The results
    // are ignored because a folder may already exist; a real failure shows when the files are
    // written.
    mkdir(folder.substr(0, folder.find('/')).c_str(), 0777);
    mkdir(folder.c_str(), 0777);
    for (const std::string& n : names) ASSERT_TRUE(write_text(folder + "/" + n, "x"));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (int i = 0; i < spc_track_count(); ++i) out.push_back(spc_track(i)->display);
    return out;
  }
  TempDir dir_;
  std::string old_;
};

TEST_F(Jukebox, TracksInByteOrderWithTheirNames) {
  tracks("Extract/SPC", {"b.spc", "A.SPC", "a.spc", ".spc", "notes.txt", "x.spc.bak", "c.Spc"});
  refresh_spc_tracks();
  // The ending counts in any case, so "A.SPC" and "c.Spc" are in, while "x.spc.bak" and
  // "notes.txt" are out. ".spc" has nothing before its ending and gives the empty name, first
  // because '.' sorts before the letters.
  EXPECT_EQ(listed(), (std::vector<std::string>{"", "A", "a", "b", "c"}));
  EXPECT_EQ(spc_track(1)->path, "Extract/SPC/A.SPC");
}

TEST_F(Jukebox, TheLowerCaseFolderWhenTheOtherIsMissing) {
  tracks("extract/SPC", {"z.spc"});
  refresh_spc_tracks();
  EXPECT_EQ(listed(), std::vector<std::string>{"z"});
}

TEST_F(Jukebox, ControlsWrapAroundAndTheVolumeReachesThePlayer) {
  tracks("Extract/SPC", {"1.spc", "2.spc", "3.spc"});
  refresh_spc_tracks();
  EXPECT_EQ(jukebox_status(), "Stopped");
  // Nothing playing, track 0 selected: "|<" starts the last track.
  jukebox_prev();
  EXPECT_EQ(jukebox_playing(), 2);
  EXPECT_EQ(jukebox_status(), "Playing: 3");
  // The first start after the reset lands on 0 and the next one on 1.
  EXPECT_EQ(jukebox_dancer_index(), 0);
  EXPECT_EQ(read_text("Configs/jukebox_dancer.txt"), "0\n");
  // Playing the last, ">|" starts the first.
  jukebox_next();
  EXPECT_EQ(jukebox_playing(), 0);
  EXPECT_EQ(jukebox_dancer_index(), 1);
  EXPECT_STREQ(jukebox_middle_label(jukebox_state()), "Pause");
  jukebox_middle();
  EXPECT_STREQ(jukebox_middle_label(jukebox_state()), "Resume");
  EXPECT_EQ(jukebox_status(), "Paused: 1");
  jukebox_middle();
  EXPECT_STREQ(jukebox_middle_label(jukebox_state()), "Pause");
  EXPECT_EQ(jukebox_volume(), 0.85f);
  jukebox_set_volume(0.40f);
  jukebox_stop();
  EXPECT_EQ(jukebox_playing(), -1);
  EXPECT_STREQ(jukebox_middle_label(jukebox_state()), "Play");
  // A refused file changes nothing.
  g_refuse = true;
  jukebox_play_index(1);
  EXPECT_EQ(jukebox_playing(), -1);
  EXPECT_EQ(jukebox_dancer_index(), 1);
  jukebox_play_index(7);
  // Each play is preceded by the current volume, the refused one included. Index 7 lies outside
  // the three tracks and leaves no entry at all.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"volume 85", "play Extract/SPC/3.spc", "volume 85",
                                               "play Extract/SPC/1.spc", "pause", "resume", "volume 40", "stop",
                                               "volume 40", "play Extract/SPC/2.spc"}));
}

TEST_F(Jukebox, ARescanThatDropsThePlayingTrackStops) {
  tracks("Extract/SPC", {"1.spc", "2.spc", "3.spc"});
  refresh_spc_tracks();
  jukebox_play_index(2);
  ASSERT_EQ(jukebox_status(), "Playing: 3");
  ASSERT_EQ(unlink("Extract/SPC/3.spc"), 0);
  refresh_spc_tracks();
  EXPECT_EQ(jukebox_playing(), -1);
  // Index 2 no longer exists among two tracks, so the selection falls back to the last one, 1.
  EXPECT_EQ(jukebox_selected(), 1);
  EXPECT_EQ(jukebox_status(), "Stopped");
}

// The saved dancer index: 105 wraps to 0, a value out of range or text is
// ignored, and the file is rewritten whole.
TEST_F(Jukebox, TheDancerIndexCarriesOverRuns) {
  tracks("Extract/SPC", {"1.spc"});
  refresh_spc_tracks();
  mkdir("Configs", 0777);
  const struct {
    const char* saved;
    const char* next;
  } cases[] = {{"105\n", "0\n"}, {"7\n", "8\n"}, {"300\n", "0\n"}, {"seven\n", "0\n"}, {"-1\n", "0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    // Forgets the index held from the case before, so that the start below goes by the file just
    // written, as in a new run.
    jukebox_dancer_reset_for_test();
    ASSERT_TRUE(write_text("Configs/jukebox_dancer.txt", c.saved));
    jukebox_play_index(0);
    EXPECT_EQ(read_text("Configs/jukebox_dancer.txt"), c.next);
    EXPECT_FALSE(file_exists("Configs/jukebox_dancer.txt.tmp"));
  }
}

}  // namespace
