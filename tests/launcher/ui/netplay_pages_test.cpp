// The netplay pages' rules as tables, their footer actions over a table of
// ours, the answers a join gets later, and the lobby browser drawn headless
// with hostile names from other players.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/vantra_moderation.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
using namespace vui;

// What the fake backend was asked and what it answers.
struct Backend {
  // The tests set most of these fields as answers. joined and cleared work the other way: the
  // table's functions fill them so that a test can see what was asked.
  int queues = 0;
  std::vector<std::string> joined;
  std::string url = "lobby.example:7700";
  std::string error;
  int cleared = 0;
  int in_room = 0;
  std::vector<NetplayLobbyRow> rows;
  std::vector<NetplayOnlinePlayer> players;
  std::vector<NetplayChatLine> chat;
};
// The table's functions ignore their user pointer and reach the backend through this global. It
// follows the Fake built last, so only one Fake can be in use at a time, and the pointer is stale
// once that Fake is gone.
Backend* g_b = nullptr;

struct Fake {
  Backend b;
  VantraLauncherCNetplayCallbacks t{};
  VantraLauncherCGameInfo gi{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  Fake() {
    g_b = &b;
    t.automatch_queue_count = [](void*) { return g_b->queues; };
    t.automatch_join = [](void*, const char* id) {
      // A null id is recorded as a word because a std::string must not be built from a null
      // pointer. It also keeps null apart from the empty id, which one of the tests expects.
      g_b->joined.push_back(id ? id : "(null)");
      return 0;
    };
    t.lobby_server_url = [](void*) { return g_b->url.c_str(); };
    // An empty error is reported as a null code, so tests using this table cover the null form of
    // \"no failure\".
    t.last_error_code = [](void*) { return g_b->error.empty() ? nullptr : g_b->error.c_str(); };
    t.clear_last_error = [](void*) {
      // Clearing also empties the error, so asking again finds none, and the counter shows whether
      // the page took the failure.
      g_b->error.clear();
      ++g_b->cleared;
    };
    t.in_room = [](void*) { return g_b->in_room; };
    t.signin_state = [](void*) { return 2; };
    t.account_name = [](void*) { return "Kestrel"; };
    t.is_connected = [](void*) { return 1; };
    t.lobby_count = [](void*) { return int(g_b->rows.size()); };
    t.lobby_get = [](void*, int i, NetplayLobbyRow* out) {
      // An index outside the vector returns 0 and leaves the output untouched. The player and chat
      // functions below follow the same rule.
      if (i < 0 || size_t(i) >= g_b->rows.size()) return 0;
      *out = g_b->rows[size_t(i)];
      return 1;
    };
    t.online_player_count = [](void*) { return int(g_b->players.size()); };
    t.online_player_get = [](void*, int i, NetplayOnlinePlayer* out) {
      if (i < 0 || size_t(i) >= g_b->players.size()) return 0;
      *out = g_b->players[size_t(i)];
      return 1;
    };
    t.server_chat_send = [](void*, const char*) { return 0; };
    t.server_chat_count = [](void*) { return int(g_b->chat.size()); };
    t.server_chat_get = [](void*, int i, NetplayChatLine* out) {
      if (i < 0 || size_t(i) >= g_b->chat.size()) return 0;
      *out = g_b->chat[size_t(i)];
      return 1;
    };
    gi.title = "Ardenfall";
    gi.netplay_enabled = 1;
    gi.netplay = &t;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
  }
};

TEST(NetplayRules, PortTexts) {
  // Only digits are accepted, with a value from 1 to 65535. A leading blank or sign is refused,
  // leading zeros are allowed, so \"00080\" passes as 80, and the eleven-digit number must not
  // slip through by overflowing.
  const struct {
    const char* port;
    bool ok;
  } cases[] = {{"", false},     {"0", false},     {"65536", false}, {"7a77", false}, {" 7777", false},
               {"-1", false},   {"99999999999", false}, {"1", true}, {"7777", true}, {"65535", true},
               {"00080", true}};
  for (const auto& c : cases) EXPECT_EQ(np_port_text_valid(c.port), c.ok) << "\"" << c.port << "\"";
  EXPECT_FALSE(np_port_text_valid(nullptr));
}

TEST(NetplayRules, CreateLobbyNeedsAPortAnAddressAndADisc) {
  // The address field can hold the words \"Unavailable\" or \"Detecting...\" in place of an
  // address, and these must keep the button off just as an empty field does. Each refused row
  // breaks a single condition.
  const struct {
    const char* port;
    const char* address;
    bool disc;
    bool ok;
  } cases[] = {{"7777", "192.168.1.4", true, true},  {"7777", "Unavailable", true, false},
               {"7777", "Detecting...", true, false}, {"7777", "", true, false},
               {"0", "192.168.1.4", true, false},     {"7777", "192.168.1.4", false, false}};
  for (const auto& c : cases)
    EXPECT_EQ(np_host_create_enabled(c.port, c.address, c.disc), c.ok) << c.port << " " << c.address << " " << c.disc;
}

TEST(NetplayRules, LobbyRowsLatencyAndSpectators) {
  // The kind tag comes before the lock tag, and an empty name gets a substitute. The last row
  // shows that a name holding format directives is copied as plain text.
  const struct {
    const char* name;
    int kind, password;
    const char* label;
  } rows[] = {{"Den", 0, 0, "Den"},
              {"Den", 0, 1, "Den  [locked]"},
              {"Den", 1, 0, "Den  [DIV-Izez]"},
              {"Den", 1, 1, "Den  [DIV-Izez] [locked]"},
              {"", 0, 0, "Unnamed lobby"},
              {"%s%n", 0, 1, "%s%n  [locked]"}};
  for (const auto& r : rows) {
    NetplayLobbyRow row{};
    std::snprintf(row.name, sizeof row.name, "%s", r.name);
    row.kind = r.kind;
    row.password = r.password;
    char out[256];
    np_lobby_row_label(row, out, sizeof out);
    EXPECT_STREQ(out, r.label);
  }
  NetplayLobbyRow full{};
  std::memset(full.name, 'x', sizeof full.name);  // no terminator inside the field
  char out[256];
  np_lobby_row_label(full, out, sizeof out);
  // Reading must stop at the end of the field, so the label is exactly as long as the field and
  // takes in nothing from the members after it.
  EXPECT_EQ(std::strlen(out), sizeof full.name);

  // A negative ping means no measurement and gives the same muted text whether or not it is marked
  // as estimated, while 0 is a real value. An estimate is marked with \"~\" and muted too.
  const struct {
    int ms;
    bool estimated;
    const char* text;
    bool muted;
  } lat[] = {{-1, false, "\xE2\x80\x94", true}, {-40, true, "\xE2\x80\x94", true}, {0, false, "0 ms", false},
             {42, false, "42 ms", false},        {42, true, "~42 ms", true}};
  for (const auto& l : lat) {
    char t[24];
    EXPECT_EQ(np_latency_text(l.ms, l.estimated, t, sizeof t), l.muted) << l.ms;
    EXPECT_STREQ(t, l.text);
  }
  // The text puts those present before the places. Zero places read \"No\" even when spectators
  // are allowed, and so does a lobby that does not allow them but still has places.
  const struct {
    int allowed, places, present;
    const char* text;
  } spect[] = {{1, 4, 2, "2/4"}, {1, 0, 0, "No"}, {0, 4, 1, "No"}};
  for (const auto& s : spect) {
    NetplayLobbyRow row{};
    row.spectators_allowed = s.allowed;
    row.spectator_places = s.places;
    row.spectators_present = s.present;
    char t[24];
    np_spectators_text(row, t, sizeof t);
    EXPECT_STREQ(t, s.text);
  }
}

TEST(NetplayRules, InputDelayAndPredictionFromTheWorstPing) {
  // The rows sit on both sides of each step. With rollback the delay rises at 50, 80, 120, 160 and
  // 200 ms and stays at 10 from there. In the other mode 33 ms still gives 4, 34 gives 5, and the
  // result is held at 20. An unknown or negative ping gives the lowest delay, 4.
  const struct {
    int ping;
    bool rollback;
    int delay;
  } cases[] = {{-1, true, 4},   {0, true, 4},     {49, true, 4},    {50, true, 5},   {79, true, 5},
               {80, true, 7},   {119, true, 7},   {120, true, 8},   {159, true, 8},  {160, true, 9},
               {199, true, 9},  {200, true, 10},  {900, true, 10},  {0, false, 4},   {-5, false, 4},
               {1, false, 4},   {33, false, 4},   {34, false, 5},   {100, false, 7}, {560, false, 20},
               {5000, false, 20}};
  for (const auto& c : cases) EXPECT_EQ(np_auto_input_delay(c.ping, c.rollback), c.delay) << c.ping << " " << c.rollback;
  // The pairs are delay and prediction. All of them fit the delay plus 4, held between 6 and 16: 0
  // gives 6, 4 gives 8, and 20 gives 16.
  const int pred[][2] = {{0, 6}, {1, 6}, {2, 6}, {4, 8}, {12, 16}, {20, 16}};
  for (const auto& p : pred) EXPECT_EQ(np_auto_prediction(p[0]), p[1]) << p[0];
}

TEST(NetplayRules, AutomatchLabelAndTooltip) {
  char t[80];
  np_automatch_label(false, 0, t, sizeof t);
  EXPECT_STREQ(t, "\xE2\x9A\xA1 Automatch");
  // The waiting time is in seconds and shown as minutes and two-digit seconds: 125 is 2 minutes
  // and 5 seconds.
  np_automatch_label(true, 125, t, sizeof t);
  EXPECT_STREQ(t, "\xE2\x9A\xA1 Queued 2:05");
  // The rows show the order in which the reasons win: no netplay support, then a server without
  // automatch, then an open match offer, then whether the player is queued. The number waiting
  // matters only while queued, so 3 changes nothing in the fourth row.
  const struct {
    bool netplay, offered, pending, queued;
    int waiting;
    const char* tip;
  } cases[] = {{false, true, true, true, 3, "This build has no automatch support yet"},
               {true, false, true, true, 3, "This lobby server does not offer automatch"},
               {true, true, true, true, 3, "Answer the match offer to continue"},
               {true, true, false, false, 3, "Queue for a match against anyone else waiting"},
               {true, true, false, true, 3, "Others are waiting in this queue - click to leave"},
               {true, true, false, true, 0, "Nobody else is waiting yet - click to leave"}};
  for (const auto& c : cases)
    EXPECT_STREQ(np_automatch_tooltip(c.netplay, c.offered, c.pending, c.queued, c.waiting), c.tip);
}

TEST(NetplayRules, BlockedPlayersLeaveTheListButTheLocalPlayerStays) {
  TempDir dir;
  // The list is shared by the whole process. Loading from an empty folder drops what an earlier
  // test left and keeps this test's entries in its own folder.
  vantra_moderation_load(dir.path().c_str());
  vantra_moderation_set("acc-blocked", "Blocked One", 2);
  vantra_moderation_set("acc-ignored", "Ignored One", 1);
  // Only level 2 hides a player, and not if the row is the local one. An empty account id matches
  // no entry, so players without an account stay listed.
  const struct {
    const char* account;
    int local;
    bool listed;
  } cases[] = {{"acc-blocked", 0, false}, {"acc-blocked", 1, true}, {"acc-ignored", 0, true},
               {"", 0, true},             {"acc-other", 0, true}};
  for (const auto& c : cases) {
    NetplayOnlinePlayer p{};
    std::snprintf(p.account_id, sizeof p.account_id, "%s", c.account);
    p.local = c.local;
    EXPECT_EQ(np_online_player_listed(p), c.listed) << c.account << " " << c.local;
  }
}

TEST(NetplayFooter, OneQueueJoinsAtOnceAndTwoOpenTheList) {
  Fake f;
  f.b.queues = 1;
  np_action_automatch(f.m.get(), &f.t, false);
  ASSERT_EQ(f.b.joined.size(), 1u);
  // A single queue is joined with an empty id, leaving the choice to the backend.
  EXPECT_EQ(f.b.joined[0], "");
  EXPECT_FALSE(f.m->np_automatch_open);
  f.b.queues = 2;
  np_action_automatch(f.m.get(), &f.t, false);
  // Still one join in total: with two queues the button opens the list and joins nothing until the
  // player picks.
  EXPECT_EQ(f.b.joined.size(), 1u);
  EXPECT_TRUE(f.m->np_automatch_open);
  // Queued: the button leaves the queue.
  static int s_left = 0;
  f.t.automatch_leave = [](void*) { ++s_left; };
  np_action_automatch(f.m.get(), &f.t, true);
  EXPECT_EQ(s_left, 1);
  np_action_automatch(f.m.get(), nullptr, false);  // no table: nothing
}

TEST(NetplayFooter, HostLobbyKeepsATypedNameAndNetworkSettingsShowTheBackendsAddress) {
  Fake f;
  LauncherModel* m = f.m.get();
  m->np_browse_mode = 1;
  // Without a name the name prompt opens instead.
  m->np_player_name[0] = 0;
  // With this slot null there is no signed-in account whose name could be used, so the empty
  // player name has to be filled in first.
  f.t.signin_state = nullptr;
  np_action_host_lobby(m);
  EXPECT_TRUE(m->np_name_modal_open);
  EXPECT_FALSE(m->np_host_modal_open);
  // Closed by hand, because the next call must go on to the host dialog and not leave the name
  // prompt open from before.
  m->np_name_modal_open = false;
  std::snprintf(m->np_player_name, sizeof m->np_player_name, "%s", "Wren");
  np_action_host_lobby(m);
  EXPECT_TRUE(m->np_host_modal_open);
  // Browse mode 1, set at the top, makes the new lobby a LAN one.
  EXPECT_TRUE(m->np_host_lan);
  EXPECT_STREQ(m->np_room_name, "Wren's Lobby");
  std::snprintf(m->np_room_name, sizeof m->np_room_name, "%s", "Cellar");
  std::snprintf(m->np_host_password, sizeof m->np_host_password, "%s", "old");
  // Opening the dialog again keeps the room name that was typed, while the old password is emptied
  // so that it does not carry over to the next lobby unnoticed.
  np_action_host_lobby(m);
  EXPECT_STREQ(m->np_room_name, "Cellar");
  EXPECT_STREQ(m->np_host_password, "");

  np_action_network_settings(m);
  EXPECT_STREQ(m->np_lobby_url, "lobby.example:7700");
  // An edit that was never saved must not survive reopening: the dialog fills the field from the
  // backend again.
  std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", "edited:1");
  m->np_network_settings_open = false;
  np_action_network_settings(m);
  EXPECT_STREQ(m->np_lobby_url, "lobby.example:7700");
  EXPECT_TRUE(m->np_network_settings_open);
}

TEST(NetplayJoins, AWrongPasswordAndASilentHostAnswerLater) {
  Fake f;
  LauncherModel* m = f.m.get();
  // Kind 1 is a join that goes back to the password prompt, kind 2 one that goes back to the
  // direct-address prompt, and 0 means that no join is waiting for an answer. The same code
  // therefore leads to different prompts, or to none.
  const struct {
    int kind;
    const char* code;
    const char* notice;
    bool password_prompt, direct_prompt, cleared;
  } cases[] = {
      {1, "password_wrong", "Incorrect password.", true, false, true},
      {2, "password_wrong", "Incorrect password.", false, true, true},
      {2, "connect_timeout_lan",
       "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the firewall "
       "allows the game port.",
       false, true, true},
      // Not an answer to the join: left to the page's own sentence.
      {1, "connect_timeout_lan", "", false, false, false},
      {0, "password_wrong", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.code);
    m->np_notice[0] = 0;
    // One model serves all the cases, so the notice and both prompts are reset. Otherwise an
    // earlier row's prompt would still be open in the rows that expect none.
    m->np_password_modal_open = m->np_join_direct_open = false;
    f.b.cleared = 0;
    f.b.error = c.code;
    // The join has to be noted before the failure is taken in, since the kind noted here decides
    // whether the failure belongs to it.
    np_note_join_started(c.kind);
    np_join_failure_ingest(m, &f.t);
    EXPECT_STREQ(m->np_notice, c.notice);
    EXPECT_EQ(m->np_password_modal_open, c.password_prompt);
    EXPECT_EQ(m->np_join_direct_open, c.direct_prompt);
    // A failure that is not the join's answer is left uncleared, so it is still there for whoever
    // asks next.
    EXPECT_EQ(f.b.cleared, c.cleared ? 1 : 0);
    // Ends the wait by hand, as a row whose failure was not taken may still have its join pending.
    np_note_join_started(0);
  }
  // Seated: a later failure is not the join's.
  f.b.in_room = 1;
  f.b.error = "password_wrong";
  np_note_join_started(1);
  // This call sees the player in a room and ends the wait. Once the player has left again, the
  // same code must no longer open the password prompt.
  np_join_failure_ingest(m, &f.t);
  f.b.in_room = 0;
  np_join_failure_ingest(m, &f.t);
  EXPECT_FALSE(m->np_password_modal_open);
}

// Other players' names, lobby names and chat lines are text, never a format:
// "%s%n" drawn as a format would read and write through missing arguments.
TEST(NetplayBrowser, HostileNamesAreDrawnAsTheyAre) {
  TempDir dir;
  vantra_moderation_load(dir.path().c_str());
  Fake f;
  LauncherModel* m = f.m.get();
  m->np_browse_mode = 2;
  m->np_list_requested = true;
  std::snprintf(m->np_player_name, sizeof m->np_player_name, "%s", "Me");
  const char* hostile = "%s%n%x%p";
  NetplayLobbyRow row{};
  std::snprintf(row.name, sizeof row.name, "%s", hostile);
  // Given in lower case; the page is expected to show it as \"[DE]\".
  std::snprintf(row.country, sizeof row.country, "%s", "de");
  row.password = 1;
  row.players = 1;
  row.max_players = 2;
  f.b.rows.push_back(row);
  // Deliberately not contained in the lobby name, so that counting this text in the output finds
  // only the player and the chat sender.
  const char* peer = "%x%n%s!";
  NetplayOnlinePlayer p{};
  std::snprintf(p.name, sizeof p.name, "%s", peer);
  // The player and the chat line share this account id, so one moderation entry affects both.
  std::snprintf(p.account_id, sizeof p.account_id, "%s", "acc-h");
  std::snprintf(p.lobby_name, sizeof p.lobby_name, "%s", hostile);
  f.b.players.push_back(p);
  NetplayOnlinePlayer me{};
  std::snprintf(me.name, sizeof me.name, "%s", "Me");
  me.local = 1;
  f.b.players.push_back(me);
  NetplayChatLine line{};
  std::snprintf(line.name, sizeof line.name, "%s", peer);
  std::snprintf(line.text, sizeof line.text, "%s", "%n%n%n%s");
  std::snprintf(line.account_id, sizeof line.account_id, "%s", "acc-h");
  line.serial = 1;
  f.b.chat.push_back(line);

  headless_imgui_create(1280, 900);
  LauncherTheme th = LauncherTheme{};
  // ImGui leaves out text whose colour is fully transparent, so these colours are set opaque for
  // the text to be drawn and found.
  th.text = th.text_dim = th.warn = th.good = th.eyebrow = th.accent = {1, 1, 1, 1};
  // The pages read the theme through this global, which points at a local here. It is set back to
  // null at the end, before th goes out of scope.
  g_th = &th;
  auto frame = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 900));
    ImGui::Begin("page");
    draw_netplay(m, th);
    ImGui::End();
  };
  // Several frames are drawn because ImGui settles some sizes and layout only after a first pass.
  std::string text = headless_frames(1280, 3, frame);
  EXPECT_NE(text.find("[DE]"), std::string::npos) << text;
  EXPECT_NE(text.find("%s%n%x%p  [locked]"), std::string::npos) << text;
  EXPECT_NE(text.find("%n%n%n%s"), std::string::npos) << text;
  size_t names = 0;
  for (size_t at = text.find(peer); at != std::string::npos; at = text.find(peer, at + 1)) ++names;
  EXPECT_EQ(names, 2u) << text;  // the player online and the chat line's sender
  EXPECT_NE(text.find("(you)"), std::string::npos) << text;

  // Blocked: gone from the list and the chat; ignored: gone from the chat only.
  vantra_moderation_set("acc-h", "h", 1);
  text = headless_frames(1280, 2, frame);
  EXPECT_EQ(text.find("%n%n%n%s"), std::string::npos) << text;
  // The ignored player is still in the list and carries this mark, while the chat line above is
  // gone.
  EXPECT_NE(text.find("(ignored)"), std::string::npos) << text;
  vantra_moderation_set("acc-h", "h", 2);
  text = headless_frames(1280, 2, frame);
  EXPECT_EQ(text.find("%n%n%n%s"), std::string::npos) << text;
  EXPECT_EQ(text.find("(ignored)"), std::string::npos) << text;
  // The name appeared twice before, in the list and in the chat, and a block has to remove both.
  EXPECT_EQ(text.find(peer), std::string::npos) << text;
  EXPECT_NE(text.find("Me"), std::string::npos) << text;
  EXPECT_NE(text.find("(you)"), std::string::npos) << text;
  g_th = nullptr;
  ImGui::DestroyContext();
}

}  // namespace
