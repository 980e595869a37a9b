// The netplay pages through the real launcher window (under Xvfb) over a
// table of ours, for the branches the lobby server leaves empty: the quiet
// sign-in check, the automatch queues and the Match found countdown. The
// pages' UI clock is ours too: it moves a tenth of a second each time
// the pages pump the table, so a run stands at a chosen second without
// waiting for it. Each run leaves shots of its states in the test's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_lobby.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

struct Backend {
  double clock = 0;
  double signed_in_at = -1;  // signin_state answers 1 until then, 2 after; < 0: never
  int queues = 0;
  double offer_at = -1;  // automatch_state answers 2 from then on, with 10 s to answer
  std::vector<std::string> joined;
  double step = 0.1;  // UI seconds per pump
  // The room: a guest seated in P2 whom the player in P3 asks to swap.
  bool in_room = false;
  bool incoming = false;
  int raised = 0;
  double kept_at = -1;
  std::vector<int> answers;
};
Backend g;

double fake_clock() { return g.clock; }

NetplayAutomatchQueue queue(const char* id, const char* name, const char* desc) {
  NetplayAutomatchQueue q{};
  std::snprintf(q.id, sizeof q.id, "%s", id);
  std::snprintf(q.name, sizeof q.name, "%s", name);
  std::snprintf(q.description, sizeof q.description, "%s", desc);
  return q;
}

class NetplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    launcher_debug_reset_for_test();
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    setenv("ZEV_TEST_HIDDEN", "1", 1);
    setenv("ZEV_FORCE_USABLE_BOUNDS", "4000x4000", 1);
    g = Backend{};
    vui::ui_clock_set_for_test(fake_clock);
    vui::lobby_set_clock(fake_clock);
    t_.pump = [](void*) {
      g.clock += g.step;
      // Asked first at 10 s (after the room's ROM prompt was put off), again
      // 10 s after "Keep my seat", and again after its 30 s.
      if (g.in_room && g.raised == 0 && g.clock >= 10) g.incoming = true, g.raised = 1;
      if (g.kept_at >= 0 && g.raised == 1 && g.clock >= g.kept_at + 10) g.incoming = true, g.raised = 2;
      if (g.kept_at >= 0 && g.raised == 2 && g.clock >= g.kept_at + 31) g.incoming = true, g.raised = 3;
    };
    t_.in_room = [](void*) { return g.in_room ? 1 : 0; };
    t_.is_host = [](void*) { return 0; };
    t_.room_max_players = [](void*) { return 4; };
    t_.seat_count = [](void*) { return g.in_room ? 4 : 0; };
    t_.seat_get = [](void*, int i, NetplayLobbyMember* out) {
      const char* names[3] = {"Hostess", "Wren", "Rook"};
      if (i < 0 || i > 3) return 0;
      out->slot = i;
      if (i == 3) return 1;  // an open seat
      std::snprintf(out->name, sizeof out->name, "%s", names[i]);
      out->host = i == 0;
      out->local = i == 1;
      out->ready = 1;
      out->latency_ms = 20;
      return 1;
    };
    t_.incoming_swap_request = [](void*, char* name, int cap, int* slot) {
      if (!g.incoming) return 0;
      std::snprintf(name, size_t(cap), "%s", "Rook");
      *slot = 2;
      return 1;
    };
    t_.answer_swap_request = [](void*, int accept) {
      g.incoming = false;
      g.answers.push_back(accept);
      if (!accept && g.kept_at < 0) g.kept_at = g.clock;
    };
    t_.connect = [](void*) {};
    t_.is_connected = [](void*) { return 1; };
    t_.signin_available = [](void*) { return 1; };
    t_.start_signin = [](void*) { return 0; };
    t_.signin_state = [](void*) { return g.signed_in_at >= 0 && g.clock >= g.signed_in_at ? 2 : 1; };
    t_.account_name = [](void*) { return "Kestrel"; };
    t_.automatch_available = [](void*) { return 1; };
    t_.automatch_queue_count = [](void*) { return g.queues; };
    t_.automatch_queue_get = [](void*, int i, NetplayAutomatchQueue* out) {
      if (i == 0) *out = queue("ranked", "Ranked 1v1", "Best of three, rollback on.");
      if (i == 1) *out = queue("casual", "Casual", "");
      return i >= 0 && i < 2 ? 1 : 0;
    };
    t_.automatch_join = [](void*, const char* id) {
      g.joined.push_back(id ? id : "(null)");
      return 0;
    };
    t_.automatch_state = [](void*) { return g.offer_at >= 0 && g.clock >= g.offer_at ? 2 : 0; };
    t_.automatch_match_info = [](void*, NetplayAutomatchMatch* out) {
      std::snprintf(out->opponent_name, sizeof out->opponent_name, "%s", "Orrin %s%n");
      std::snprintf(out->country, sizeof out->country, "%s", "fr");
      out->latency_ms = 38;
      const double left = 10.0 - (g.clock - g.offer_at);
      out->seconds_left = int(left + 0.999);
      return 1;
    };
  }
  void TearDown() override {
    vui::ui_clock_set_for_test(nullptr);
    vui::lobby_set_clock(nullptr);
    if (old_[0]) ASSERT_EQ(chdir(old_), 0);
  }
  std::string shots() const {
    const char* keep = std::getenv("NETPLAY_TEST_SHOTS");
    return keep && *keep ? keep : dir_.path();
  }
  void run(const std::string& script) {
    setenv("ZEV_SCRIPT", ("size:1280x800;" + script).c_str(), 1);
    std::memset(&gi_, 0, sizeof gi_);
    gi_.title = "Netplay Test";
    gi_.media_noun = "ROM";
    gi_.netplay_enabled = 1;
    gi_.netplay = &t_;
    std::memset(&settings_, 0, sizeof settings_);
    std::snprintf(settings_.NetplayName, sizeof settings_.NetplayName, "%s", "Wren");
    char out[64] = "";
    launcher_ui_install();
    vantra_launcher_run_window("Netplay", &settings_, &gi_, ".", nullptr, out, sizeof out);
    EXPECT_EQ(launcher_debug_command_index(), launcher_debug_command_count())
        << "the script waited for a state that never came";
  }
  TempDir dir_;
  char old_[4096] = {};
  VantraLauncherCNetplayCallbacks t_{};
  VantraLauncherCGameInfo gi_;
  VantraLauncherCSettings settings_;
};

TEST_F(NetplayWindow, ASavedSignInCheckedForThreeSecondsMovesOnSignedIn) {
  g.signed_in_at = 3.0;
  run("view:netplay_mode;wait-text:Checking your saved sign-in\xE2\x80\xA6;until:card/online=disabled;shot:" +
      shots() + "/signin-checking.png;wait-text:Signed in as;wait-text:Kestrel;until:card/online=enabled;shot:" +
      shots() + "/signin-done.png;press:card/online;wait-view:3,600;quit");
  EXPECT_GE(g.clock, 3.0);
  EXPECT_LT(g.clock, 5.0) << "the check ran past five seconds before it answered";
}

TEST_F(NetplayWindow, ACheckLongerThanFiveSecondsEnablesTheCardAndSaysSo) {
  g.signed_in_at = -1;
  run("view:netplay_mode;until:card/online=disabled;wait-text:Still checking your saved sign-in. Online play "
      "requires sign-in.;until:card/online=enabled;shot:" +
      shots() + "/signin-still.png;press:card/online;wait-view:9,600;wait-text:Waiting for the lobby server\xE2\x80\xA6;quit");
  EXPECT_GE(g.clock, 5.0);
}

TEST_F(NetplayWindow, OneQueueJoinsAtOnce) {
  g.signed_in_at = 0;
  g.queues = 1;
  run("view:netplay_mode;press:card/online;wait-view:3,600;press:footer/automatch;wait:5;quit");
  ASSERT_EQ(g.joined.size(), 1u);
  EXPECT_EQ(g.joined[0], "");
}

TEST_F(NetplayWindow, TwoQueuesOpenTheListAndTheOneChosenIsJoined) {
  g.signed_in_at = 0;
  g.queues = 2;
  run("view:netplay_mode;press:card/online;wait-view:3,600;press:footer/automatch;wait-text:Ranked 1v1;"
      "wait-text:Best of three, rollback on.;wait-text:Casual;shot:" +
      shots() + "/automatch-queues.png;press:automatch/queue/1;wait-gone:Ranked 1v1;quit");
  ASSERT_EQ(g.joined.size(), 1u);
  EXPECT_EQ(g.joined[0], "casual");
}

TEST_F(NetplayWindow, TheMatchFoundCountdownTurnsWarningAtFiveSeconds) {
  g.signed_in_at = 0;
  g.offer_at = 1.0;
  run("view:netplay_mode;press:card/online;wait-view:3,600;wait-text:Match found;wait-text:Orrin %s%n;"
      "wait-text:flag:FR;wait-text:Estimated latency: ~38 ms;until:automatch/countdown=Auto-declines in 6s text;shot:" +
      shots() + "/match-6s.png;until:automatch/countdown=Auto-declines in 5s warn;shot:" + shots() +
      "/match-5s.png;quit");
}

// In the room: "Keep my seat" declines the next requests without a window
// for 30 seconds on the UI clock, saying how long; after them the window
// comes back.
TEST_F(NetplayWindow, KeepMySeatDeclinesRequestsForThirtySeconds) {
  g.step = 0.25;
  g.in_room = true;
  run("wait-view:7,600;click-item:rom_later;wait-text:They are in P3; you would move there.;shot:" + shots() +
      "/swap-asked.png;click-item:keep_seat;wait-text:Declining seat requests for another 30 s.;"
      "wait-text:Declining seat requests for another 19 s.;shot:" + shots() +
      "/swap-declining.png;wait-text:They are in P3; you would move there.;shot:" + shots() + "/swap-again.png;quit");
  EXPECT_EQ(g.answers, (std::vector<int>{0, 0})) << "the request 10 s later was not declined at once";
  EXPECT_EQ(g.raised, 3);
  EXPECT_GE(g.clock, g.kept_at + 31);
}

}  // namespace
