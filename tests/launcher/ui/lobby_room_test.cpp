// The lobby room over a table of ours: the frame's copy of the room, the
// seat tables' drop rules, the chat input's trimming, the files the room's
// mods need and their prompt, and the page's branches drawn headless (every
// text drawn is caught through ImGui's log) with the page's clock set by the
// test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_sdl2.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_lobby_text.h"
#include "tests/launcher/ui/headless_imgui.h"
#include "tests/support/test_support.h"

using namespace vui;
using testing::HasSubstr;
using testing::Not;

namespace {

// ---- a backend of ours ----

struct Fake {
  // Rows are served by index in this order, and seat_count is the vector's size. The slot comes
  // from each member rather than its position, so a test can hold gaps, duplicates or stray slots.
  std::vector<NetplayLobbyMember> members;
  // 0 means the backend reports no size; the snapshot then takes the size the model holds.
  int room_max = 0;
  int is_host = 0;
  int spectators_enabled = 0, spectator_count = 0, first_spectator = 0;
  // kind 1 together with a room of more than three players draws the two-console page; kind 0
  // draws one table.
  int kind = 0, kinds_available = 0;
  std::vector<NetplayLobbyModEntry> plan;
  // One state per plan entry: -2 is drawn as a failed download. An index past the end answers -1,
  // so a short vector is allowed.
  std::vector<int> entry_state;
  // progress -1 means that no transfer runs, while 0 is already a running transfer with an empty
  // bar. missing picks between the single and the "All" download button.
  int missing = 0, progress = -1, downloads = 1;
  std::string transfer_error;
  std::vector<NetplayChatLine> chat;
  std::vector<std::string> sent;
  // 0 accepts the line; any other value is a refusal, after which the page keeps the typed text.
  int send_answer = 0;
  // The three answers follow the same rule: 0 is accepted, nonzero refused. may_spectate -1 reads
  // as "no" through the callback, and DropRules also takes it as the sign to remove the callback
  // altogether.
  int move_answer = 0, seat_answer = 0, swap_answer = 0, may_spectate = -1;
  // Every logged backend call in the order it came, as text. Tests compare the whole list, so an
  // extra or repeated call fails them too.
  std::vector<std::string> calls;
  int delay = 6, prediction = 8, rollback = 1;
  int connection = 0;
  // A flag for one request: incoming_swap_request clears it when it hands the request out, so a
  // test sets it again for the next one.
  int incoming = 0;
  std::string incoming_name = "Rook";
  int incoming_slot = 2;
  std::vector<int> answers;
  int guest_cards = -1;
  int download_all_answer = 0;
};

Fake* F(void* u) { return static_cast<Fake*>(u); }

// The callbacks are plain function pointers, so their lambdas cannot capture; each one finds its
// Fake through user_data. The Fake must therefore outlive the table and stay at its address.
// Callbacks not set here are null from the value initialisation.
VantraLauncherCNetplayCallbacks make_table(Fake* f) {
  VantraLauncherCNetplayCallbacks t{};
  t.user_data = f;
  t.in_room = [](void*) { return 1; };
  t.is_host = [](void* u) { return F(u)->is_host; };
  t.seat_count = [](void* u) { return int(F(u)->members.size()); };
  // An index out of range answers 0 and leaves *out as it was; the plan and chat getters below
  // keep the same rule.
  t.seat_get = [](void* u, int i, NetplayLobbyMember* out) {
    if (i < 0 || i >= int(F(u)->members.size())) return 0;
    *out = F(u)->members[size_t(i)];
    return 1;
  };
  t.room_max_players = [](void* u) { return F(u)->room_max; };
  t.spectator_seats_enabled = [](void* u) { return F(u)->spectators_enabled; };
  t.spectator_seat_count = [](void* u) { return F(u)->spectator_count; };
  t.first_spectator_slot = [](void* u, int) { return F(u)->first_spectator; };
  t.lobby_kind = [](void* u) { return F(u)->kind; };
  t.lobby_kinds_available = [](void* u) { return F(u)->kinds_available; };
  t.lobby_mod_plan_count = [](void* u) { return int(F(u)->plan.size()); };
  t.lobby_mod_plan_get = [](void* u, int i, NetplayLobbyModEntry* out) {
    if (i < 0 || i >= int(F(u)->plan.size())) return 0;
    *out = F(u)->plan[size_t(i)];
    return 1;
  };
  t.mod_entry_state = [](void* u, int i) {
    return i >= 0 && i < int(F(u)->entry_state.size()) ? F(u)->entry_state[size_t(i)] : -1;
  };
  t.missing_mod_count = [](void* u, int) { return F(u)->missing; };
  t.mod_download_progress = [](void* u) { return F(u)->progress; };
  t.mod_downloads_supported = [](void* u) { return F(u)->downloads; };
  // The call is logged before the answer is given, so a refused download shows in calls as well.
  t.download_missing_mods = [](void* u) {
    F(u)->calls.push_back("download_all");
    return F(u)->download_all_answer;
  };
  t.download_mod = [](void* u, int i) {
    F(u)->calls.push_back("download " + std::to_string(i));
    return 0;
  };
  // The return value says whether there is an error; the buffer is written in both cases, with an
  // empty string when there is none.
  t.mod_transfer_error = [](void* u, char* b, int cap) {
    std::snprintf(b, size_t(cap), "%s", F(u)->transfer_error.c_str());
    return F(u)->transfer_error.empty() ? 0 : 1;
  };
  t.lobby_chat_count = [](void* u) { return int(F(u)->chat.size()); };
  t.lobby_chat_get = [](void* u, int i, NetplayChatLine* out) {
    if (i < 0 || i >= int(F(u)->chat.size())) return 0;
    *out = F(u)->chat[size_t(i)];
    return 1;
  };
  t.lobby_chat_send = [](void* u, const char* text) {
    F(u)->sent.push_back(text);
    return F(u)->send_answer;
  };
  t.move_player = [](void* u, int a, int b) {
    F(u)->calls.push_back("move " + std::to_string(a) + " " + std::to_string(b));
    return F(u)->move_answer;
  };
  t.request_seat = [](void* u, int to) {
    F(u)->calls.push_back("seat " + std::to_string(to));
    return F(u)->seat_answer;
  };
  t.request_seat_swap = [](void* u, int to) {
    F(u)->calls.push_back("swap " + std::to_string(to));
    return F(u)->swap_answer;
  };
  // Folds -1 into 0, so the page sees a plain yes or no whenever the callback is present.
  t.host_may_spectate = [](void* u) { return F(u)->may_spectate > 0 ? 1 : 0; };
  t.kick_player = [](void* u, int slot) { F(u)->calls.push_back("kick " + std::to_string(slot)); };
  t.input_delay = [](void* u) { return F(u)->delay; };
  // The value is stored as well as logged, so the next input_delay call returns what the page
  // sent.
  t.set_input_delay = [](void* u, int v) {
    F(u)->delay = v;
    F(u)->calls.push_back("delay " + std::to_string(v));
  };
  t.input_prediction = [](void* u) { return F(u)->prediction; };
  t.set_input_prediction = [](void* u, int v) {
    F(u)->prediction = v;
    F(u)->calls.push_back("prediction " + std::to_string(v));
  };
  t.rollback_enabled = [](void* u) { return F(u)->rollback; };
  t.connection_type_count = [](void*) { return 2; };
  // The ids 10 and 11 differ from the indexes 0 and 1, so a page that mixed up index and id would
  // show the wrong name.
  t.connection_type_name = [](void*, int i, int* id) {
    *id = i == 0 ? 10 : 11;
    return i == 0 ? "Direct" : "Relayed";
  };
  t.connection_type = [](void* u) { return F(u)->connection; };
  // Clearing the flag before answering hands one request out once. Left set, it would come back at
  // each poll, and a declined request would be answered again and again.
  t.incoming_swap_request = [](void* u, char* name, int cap, int* slot) {
    if (!F(u)->incoming) return 0;
    F(u)->incoming = 0;
    std::snprintf(name, size_t(cap), "%s", F(u)->incoming_name.c_str());
    *slot = F(u)->incoming_slot;
    return 1;
  };
  t.answer_swap_request = [](void* u, int accept) { F(u)->answers.push_back(accept); };
  // The page's report of this machine's card, logged as "card <has> <offer>", for example "card 1
  // -1".
  t.set_local_memcard_state = [](void* u, int has, int offer) {
    F(u)->calls.push_back("card " + std::to_string(has) + " " + std::to_string(offer));
  };
  t.guest_memcards_allowed = [](void* u) { return F(u)->guest_cards; };
  t.set_guest_memcards_allowed = [](void* u, int on) { F(u)->calls.push_back("guest cards " + std::to_string(on)); };
  return t;
}

// Builds a member who passes every check: ready, and with nothing recorded as lacking, since the
// remaining fields are zero. Tests then spoil single fields. flags is a bit set, so kHost | kLocal
// is 3 and sets both host and local.
NetplayLobbyMember member(int slot, const char* name, int flags = 0) {
  NetplayLobbyMember m{};
  m.slot = slot;
  std::snprintf(m.name, sizeof m.name, "%s", name);
  m.ready = 1;
  m.latency_ms = 40;
  std::snprintf(m.country, sizeof m.country, "DE");
  if (flags & 1) m.host = 1;
  if (flags & 2) m.local = 1;
  if (flags & 4) m.spectator = 1;
  return m;
}

// These values must match the bits that member() tests as the literals 1, 2 and 4.
enum { kHost = 1, kLocal = 2, kSpectator = 4 };

// features is a comma-separated list of feature ids. The version is fixed at "1.0", which the
// expected row texts contain.
NetplayLobbyModEntry plan_entry(const char* id, const char* name, bool installed, const char* reason = "",
                                const char* features = "") {
  NetplayLobbyModEntry e{};
  std::snprintf(e.package_id, sizeof e.package_id, "%s", id);
  std::snprintf(e.name, sizeof e.name, "%s", name);
  std::snprintf(e.version, sizeof e.version, "1.0");
  e.installed = installed;
  std::snprintf(e.reason, sizeof e.reason, "%s", reason);
  std::snprintf(e.feature_ids, sizeof e.feature_ids, "%s", features);
  return e;
}

// A mod provider whose features need files: (package, feature) -> resources.
struct Resources {
  // The key is the package id and the feature id joined by a slash, such as "pkg/feat", the same
  // form the members' missing file lists use.
  std::map<std::string, std::vector<VantraLauncherCModResource>> by_feature;
};
// The provider's callbacks look here because make_provider sets no user data for them; one
// provider's resources are in force at a time.
Resources* g_resources = nullptr;

// The defaults describe a file that is needed and not chosen yet, the combination that puts it on
// the list of missing files.
VantraLauncherCModResource resource(const char* id, const char* label, bool required = true, bool valid = false) {
  VantraLauncherCModResource r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.label, sizeof r.label, "%s", label);
  r.required = required;
  r.valid = valid;
  return r;
}

// Points the global at res, so the latest call decides what all providers answer. res must outlive
// their use; edits to its map are seen at the next query.
VantraLauncherCModProvider make_provider(Resources* res) {
  g_resources = res;
  VantraLauncherCModProvider p{};
  p.feature_resource_count = [](void*, const char* pkg, const char* feat) {
    // A feature without an entry counts zero files instead of failing, which is how the tests make
    // unknown features.
    auto it = g_resources->by_feature.find(std::string(pkg) + "/" + feat);
    return it == g_resources->by_feature.end() ? 0 : int(it->second.size());
  };
  p.feature_resource_get = [](void*, const char* pkg, const char* feat, int i, VantraLauncherCModResource* out) {
    auto it = g_resources->by_feature.find(std::string(pkg) + "/" + feat);
    if (it == g_resources->by_feature.end() || i < 0 || i >= int(it->second.size())) return 0;
    *out = it->second[size_t(i)];
    return 1;
  };
  return p;
}

// Seconds, moved by the tests alone. It stands still between frames, so countdown texts come out
// the same on each run.
double g_clock = 100.0;
double test_clock() { return g_clock; }

// A test fills fake_ and gi_, calls init() and then draws with frame() or copies the room with
// snap(). init() rebuilds table_, so a callback has to be replaced or nulled after it; changes to
// fake_ take effect at any time because the table reads it through a pointer.
class Lobby : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_imgui_create(1280, 900);
    theme_ = glass_theme_from(launcher_theme_for_game(nullptr));
    g_th = &theme_;
    // The page keeps state outside the model, such as the time until which seat requests are
    // declined, and that would carry over from the test before.
    lobby_reset_for_test();
    g_clock = 100.0;
    ui_clock_set_for_test(test_clock);
    table_ = make_table(&fake_);
    gi_.title = "Ardenfall";
    gi_.media_noun = "ROM";
    gi_.system_name = "SUPER NINTENDO";
    gi_.netplay_enabled = 1;
    // The address of the member is handed over, so a callback changed in table_ later is the one
    // the page finds.
    gi_.netplay = &table_;
    gi_.player_count = 4;
  }
  void TearDown() override {
    // The test clock and the theme pointer are globals; g_th points into this fixture, which is
    // destroyed after each test, so it must not keep its value.
    ui_clock_set_for_test(nullptr);
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  // A model over our table; with a ROM of ours chosen unless asked not to,
  // so the "Game ROM needed" prompt stays away.
  void init(bool with_rom = true) {
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), nullptr, &gi_, nullptr);
    model_->mod_provider = &provider_;
    // Brings back callbacks an earlier init() user had nulled, which the case loops depend on when
    // they call init() once per case.
    table_ = make_table(&fake_);
    if (!with_rom) return;
    // Any assembled ROM will do, so the first one listed is taken. A failed assertion here returns
    // from init() alone; the calling test runs on with a model that has no ROM.
    std::vector<std::string> roms = ardenfall_test::list_files(ardenfall_test::test_rom_dir(), ".sfc");
    ASSERT_FALSE(roms.empty()) << "no assembled test ROMs in " << ardenfall_test::test_rom_dir();
    launcher_model_set_rom(model_.get(), (ardenfall_test::test_rom_dir() + "/" + roms[0]).c_str());
  }
  // Draws the page the given number of times and returns the text that was drawn. Several frames
  // are the default because an ImGui popup or window may need a frame or two before its content
  // settles.
  std::string frame(int frames = 3, float width = 1280) {
    return headless_frames(width, frames, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 900));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      draw_lobby(model_.get(), theme_);
      ImGui::End();
    });
  }
  // A left click on an item the page named, as a player makes it.
  void click(const char* name) {
    // The item's position comes from an earlier drawing of the page, so at least one frame() must
    // have shown it. As in init(), a failed assertion leaves this helper and not the test.
    float x = 0, y = 0;
    ASSERT_TRUE(lobby_item_center(name, &x, &y)) << name;
    // Moving, pressing and releasing each get a frame of their own: ImGui finds clicks by
    // comparing the mouse state of one frame with the last, and a press and release within a
    // single frame would go unseen.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(1);
    io.MouseDown[0] = true;
    frame(1);
    io.MouseDown[0] = false;
    frame(1);
    // Takes the pointer off the page so that later frames have no hovered item.
    io.MousePos = ImVec2(-1, -1);
  }
  // ImGui looks keys up through KeyMap, so each one is mapped to a free index from 300 upwards.
  // The frame with the key up again is needed for two presses in a row, such as two Backspaces, to
  // count as two.
  void key(int imgui_key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[imgui_key] = 300 + imgui_key;
    io.KeysDown[300 + imgui_key] = true;
    frame(1);
    io.KeysDown[300 + imgui_key] = false;
    frame(1);
  }
  // Feeds one byte per frame as one character, which is right for ASCII; the bytes of a longer
  // UTF-8 sequence would arrive as separate characters.
  void type(const char* text) {
    for (const char* c = text; *c; ++c) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*c));
      frame(1);
    }
  }
  // Copies the room without drawing a frame, so the snapshot rules can be checked apart from the
  // page.
  LobbySnapshot snap() {
    LobbySnapshot s;
    np_lobby_snapshot(model_.get(), &table_, &s);
    return s;
  }
  Fake fake_;
  VantraLauncherCNetplayCallbacks table_{};
  Resources resources_;
  // Runs when the fixture is constructed, so g_resources points at this test's resources_ before
  // SetUp.
  VantraLauncherCModProvider provider_ = make_provider(&resources_);
  VantraLauncherCGameInfo gi_{};
  std::unique_ptr<LauncherModel> model_;
  LauncherTheme theme_;
};

// ---- snapshot ----

TEST_F(Lobby, SnapshotCases) {
  gi_.player_count = 2;
  struct Case {
    const char* name;
    std::vector<NetplayLobbyMember> members;
    // What the backend and the model report; the fields after these are what the snapshot must
    // make of it.
    int room_max, model_size, spectators_enabled, spectator_count, first_spectator;
    int max_players, spectator_seats;
    std::vector<int> seats_present;       // slots shown in the players table
    std::vector<int> spectators_present;  // spectator seats shown
    std::string seat3_name;
  };
  // Two members claim slot 3. The rows are read in order and the second overwrites the first, so
  // "Later" is expected.
  NetplayLobbyMember dup_a = member(3, "Early"), dup_b = member(3, "Later");
  // Slot 9 lies beyond the four player seats, and without the spectator flag it may not fill
  // spectator seat 1 either, so the row appears in neither table.
  NetplayLobbyMember stray = member(9, "Stray");
  // Flagged as a spectator but in slot 3, below the first spectator slot 8: 3 - 8 is negative, so
  // there is no seat for it, and it must not fall back to player seat 3.
  NetplayLobbyMember low_spec = member(3, "LowWatcher", kSpectator);
  NetplayLobbyMember spec = member(9, "Watcher", kSpectator);
  // The room size is held between 2 and 8: 1 becomes 2 and 12 becomes 8. A spectator's seat is his
  // slot less the first spectator slot, so slot 9 with first slot 8 is seat 1. A first spectator
  // slot of 0 turns the table off, even with four seats reported.
  const Case cases[] = {
      {"room size 1 -> 2", {member(0, "A", kHost)}, 1, 0, 0, 0, 0, 2, 0, {0}, {}, ""},
      {"no size, model's own", {member(0, "A", kHost)}, 0, 3, 0, 0, 0, 3, 0, {0}, {}, ""},
      {"size 12 -> 8", {member(0, "A", kHost)}, 12, 0, 0, 0, 0, 8, 0, {0}, {}, ""},
      {"later slot 3 wins", {member(0, "A", kHost), dup_a, dup_b}, 4, 0, 0, 0, 0, 4, 0, {0, 3}, {}, "Later"},
      {"slot 9 not a spectator", {member(0, "A", kHost), stray}, 4, 0, 1, 4, 8, 4, 4, {0}, {}, ""},
      {"spectator below first", {member(0, "A", kHost), low_spec, spec}, 4, 0, 1, 4, 8, 4, 4, {0}, {1}, ""},
      {"first spectator 0", {member(0, "A", kHost), spec}, 4, 0, 1, 4, 0, 4, 0, {0}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so the user_data pointer held by the table still points at the right
    // object.
    fake_ = Fake{};
    fake_.members = c.members;
    fake_.room_max = c.room_max;
    fake_.spectators_enabled = c.spectators_enabled;
    fake_.spectator_count = c.spectator_count;
    fake_.first_spectator = c.first_spectator;
    init();
    // Must follow init(), which replaces the model and with it this field.
    model_->np_room_max_players_reported = c.model_size;
    LobbySnapshot s = snap();
    EXPECT_EQ(s.max_players, c.max_players);
    EXPECT_EQ(s.spectator_seats, c.spectator_seats);
    std::vector<int> seats, specs;
    // Walks the whole arrays and not just max_players, so a member written past the room's size
    // would show up as well.
    for (int i = 0; i < 8; ++i)
      if (s.seat_present[i]) seats.push_back(i);
    for (int i = 0; i < 4; ++i)
      if (s.spectator_present[i]) specs.push_back(i);
    EXPECT_EQ(seats, c.seats_present);
    EXPECT_EQ(specs, c.spectators_present);
    if (!c.seat3_name.empty()) {
      EXPECT_STREQ(s.seats[3].name, c.seat3_name.c_str());
    }
  }
}

TEST_F(Lobby, SnapshotSummariesNotReadyAndNeedsFiles) {
  NetplayLobbyMember host = member(0, "Hostess", kHost | kLocal);
  host.ready = 0;  // the host is never listed, whatever his flags read
  host.mods_compared = 1;
  host.missing_mods = 3;
  NetplayLobbyMember lacks_mods = member(1, "Moddy");
  lacks_mods.mods_compared = 1;
  lacks_mods.missing_mods = 2;
  // Still marked ready, yet he counts among the players not ready, because lacking mods is enough
  // for that.
  NetplayLobbyMember lacks_files = member(2, "Filer");
  lacks_files.mods_compared = 1;
  lacks_files.missing_files = 1;
  // An entry names a package and a feature; the provider turns it into the label "Other Game ROM"
  // that the summary shows in brackets.
  std::snprintf(lacks_files.missing_files_list, sizeof lacks_files.missing_files_list, "pkg/feat");
  NetplayLobbyMember unready = member(3, "Slow");
  unready.ready = 0;
  fake_.members = {host, lacks_mods, lacks_files, unready};
  fake_.room_max = 4;
  resources_.by_feature["pkg/feat"] = {resource("r1", "Other Game ROM")};
  // Without a ROM this machine itself cannot start the match, which is what sets cannot_launch
  // below.
  init(false);
  LobbySnapshot s = snap();
  EXPECT_EQ(s.seated, 4);
  // Moddy for his mods and Slow for his flag. Filer is counted under needs_files instead, and the
  // host under neither.
  EXPECT_EQ(s.not_ready_count, 2);
  EXPECT_STREQ(s.not_ready_names, "Moddy, Slow");
  EXPECT_EQ(s.needs_files_count, 1);
  EXPECT_STREQ(s.needs_files, "Filer (Other Game ROM)");
  EXPECT_TRUE(s.cannot_launch);
  EXPECT_FALSE(s.div_izez);
  // A DIV-Izez room needs more than three players.
  fake_.kind = 1;
  EXPECT_TRUE(snap().div_izez);
  fake_.room_max = 3;
  EXPECT_FALSE(snap().div_izez);
}

// ---- files ----

TEST_F(Lobby, FilesLabelsCases) {
  // The optional file must stay out of every expected list.
  resources_.by_feature["p/a"] = {resource("x", "Game X ROM"), resource("o", "Optional", false)};
  // x and x2 are different ids with the same label. Repeats are dropped by label, so "p/a;;p/b"
  // names Game X ROM once.
  resources_.by_feature["p/b"] = {resource("x2", "Game X ROM"), resource("y", "Game Y ROM")};
  init();
  // Entries are separated by semicolons. An empty entry and one without a slash are skipped; a
  // feature for which the provider knows no files is named by its own id, and twice the same id
  // gives one label.
  struct Case {
    const char* list;
    std::string labels;
  } cases[] = {
      {"", ""},
      {"p/a", "Game X ROM"},
      {"p/a;;p/b", "Game X ROM, Game Y ROM"},
      {"noslash", ""},
      {"q/unknown;q/unknown", "unknown"},
      {"p/a;noslash;q/z", "Game X ROM, z"},
  };
  for (const Case& c : cases) EXPECT_EQ(lobby_files_labels(model_.get(), c.list), c.labels) << c.list;
  // Without a provider the feature id stands for its files.
  model_->mod_provider = nullptr;
  EXPECT_EQ(lobby_files_labels(model_.get(), "p/a;p/a"), "a");
}

TEST_F(Lobby, LocalMissingFilesAndThePromptOpensOnlyWhenTheListGrows) {
  resources_.by_feature["p/a"] = {resource("x", "Game X ROM"), resource("y", "Game Y ROM"),
                                  resource("z", "Game Z ROM")};
  resources_.by_feature["p/b"] = {resource("x2", "Game X ROM")};
  resources_.by_feature["q/c"] = {resource("w", "Game W ROM")};
  // The feature list "a,,b" has an empty id in the middle, which must be skipped and not end the
  // list.
  fake_.plan = {plan_entry("p", "Pack", true, "", "a,,b"), plan_entry("q", "Other", false, "", "c")};
  init();
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(model_.get(), &table_);
  ASSERT_EQ(files.size(), 3u);  // the equal label of p/b once, the uninstalled q none
  // The key joins package, feature and resource id of each file, each ended by a semicolon. For
  // the shared label the first one met, p/a/x, stays and p/b/x2 is left out.
  EXPECT_EQ(lobby_files_key(files), "p/a/x;p/a/y;p/a/z;");
  EXPECT_EQ(files[0].package_name, "Pack");

  LobbyFilesPrompt prompt;
  EXPECT_TRUE(lobby_files_prompt_update(&prompt, files));
  prompt.open = false;  // "Later"
  // One chosen: the list shrinks, the prompt stays closed.
  resources_.by_feature["p/a"][1].valid = 1;
  // Game Y now counts as chosen, so x and z remain. Both were in the list the prompt has already
  // shown.
  files = lobby_local_missing_files(model_.get(), &table_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(lobby_files_prompt_update(&prompt, files));
  // The same list a second time, as on the next frame, must not open it either.
  EXPECT_FALSE(lobby_files_prompt_update(&prompt, files));
  // The host enables another feature needing a file: it opens again.
  fake_.plan[0] = plan_entry("p", "Pack", true, "", "a,c2");
  // Feature b is gone and c2 is new, so the list is x, z and v. It is v, which the prompt has not
  // shown before, that opens it.
  resources_.by_feature["p/c2"] = {resource("v", "Game V ROM")};
  files = lobby_local_missing_files(model_.get(), &table_);
  EXPECT_TRUE(lobby_files_prompt_update(&prompt, files));
  // An empty list forgets the key and closes.
  EXPECT_FALSE(lobby_files_prompt_update(&prompt, {}));
  // With the key gone, files that come up again later count as new and open the prompt once more.
  EXPECT_EQ(prompt.seen_key, "");
}

TEST_F(Lobby, LocalMemoryCardState) {
  init();
  // The answer has three values: -1 for a system without cards, 0 for no usable card and 1 for a
  // card.
  EXPECT_EQ(np_local_memcard_has_card(model_.get()), -1);  // SNES: no cards
  gi_.system_name = "PLAYSTATION";
  // Initialised again so that the model takes up the changed system name.
  init();
  model_->settings.MemcardEnabled[0] = 0;
  EXPECT_EQ(np_local_memcard_has_card(model_.get()), 0);
  model_->settings.MemcardEnabled[0] = 1;
  // An enabled slot with an empty path still counts as having a card.
  model_->settings.MemcardPath[0][0] = 0;
  EXPECT_EQ(np_local_memcard_has_card(model_.get()), 1);
  std::snprintf(model_->settings.MemcardPath[0], sizeof model_->settings.MemcardPath[0], "/tmp/card.mcd");
  // With a path set and the file's details known, the card counts only if it is formatted; the
  // unformatted one gives 0.
  model_->memcard_info_valid[0] = true;
  model_->memcard_formatted[0] = false;
  EXPECT_EQ(np_local_memcard_has_card(model_.get()), 0);
  model_->memcard_formatted[0] = true;
  EXPECT_EQ(np_local_memcard_has_card(model_.get()), 1);
}

// ---- drop rules ----

TEST_F(Lobby, DropRules) {
  struct Case {
    const char* name;
    bool is_host;
    // This is the slot number across both tables, while target_row below counts rows within the
    // table dropped on.
    int dragged_slot;  // players 0..3, spectators 8..9
    int target_row;
    bool onto_spectators;
    int may_spectate;  // -1 absent
    // Nulls the swap callback, as for a backend that cannot swap seats.
    bool no_swap_slot;
    // Given to move, seat and swap alike, so a case needs no knowledge of which call its drop
    // makes. Nonzero refuses.
    int answer;
    std::vector<std::string> calls;
    std::string notice;
  };
  // The target slot is the table's first slot plus the row: row 1 of the spectators is 8 + 1,
  // hence "move 1 9". Notices count from one, so row 3 reads P4. A host moves others with
  // move_player but takes a player seat himself with request_seat; a guest asks for an empty seat
  // and offers a swap for a taken one. The player named "%s%n" must come out unchanged in notices.
  const Case cases[] = {
      {"onto itself", true, 1, 1, false, -1, false, 0, {}, ""},
      {"guest moves another", false, 0, 3, false, -1, false, 0, {}, ""},
      {"guest own onto empty", false, 1, 3, false, -1, false, 0, {"seat 3"}, ""},
      {"guest own onto empty refused", false, 1, 3, false, -1, false, 1, {"seat 3"},
       "Could not move to P4 (seat refused by the host)."},
      {"guest own onto taken", false, 1, 2, false, -1, false, 0, {"swap 2"}, ""},
      {"guest own onto taken, no swap slot", false, 1, 2, false, -1, true, 0, {}, "P3 is taken."},
      {"guest own onto taken refused", false, 1, 2, false, -1, false, 1, {"swap 2"},
       "Could not ask %s%n to swap seats."},
      {"host moves guest to spectators", true, 1, 1, true, -1, false, 0, {"move 1 9"}, ""},
      {"host moves guest, refused", true, 2, 3, false, -1, false, 1, {"move 2 3"},
       "Could not move %s%n to P4."},
      {"host himself to spectators, not allowed", true, 0, 1, true, 0, false, 0, {},
       "This room cannot run the match with the host in the spectator table."},
      {"host himself to spectators, allowed", true, 0, 1, true, 1, false, 0, {"move 0 9"}, ""},
      {"host between players rows", true, 0, 3, false, -1, false, 0, {"seat 3"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = Fake{};
    fake_.may_spectate = c.may_spectate;
    fake_.move_answer = fake_.seat_answer = fake_.swap_answer = c.answer;
    init();
    // After init(), because init() fills the callbacks in again. The page has to cope with a null
    // pointer here, which differs from a callback answering 0.
    if (c.may_spectate < 0) table_.host_may_spectate = nullptr;
    if (c.no_swap_slot) table_.request_seat_swap = nullptr;
    // The local flag decides who drags: on slot 0 in the host cases, on slot 1 in the guest cases.
    // Slot 3 stays empty and is marked so in present.
    NetplayLobbyMember seats[4] = {member(0, "Hostess", kHost | (c.is_host ? kLocal : 0)),
                                   member(1, "Guest", c.is_host ? 0 : kLocal), member(2, "%s%n"), {}};
    uint8_t present[4] = {1, 1, 1, 0};
    NetplayLobbyMember specs[2] = {member(8, "Watcher", kSpectator), {}};
    uint8_t spec_present[2] = {1, 0};
    // Each view gives the rows, their presence bytes, the row count, the slot of row 0, whether it
    // is the spectator table, and the letter before the seat number.
    LobbySeatView views[2] = {{seats, present, 4, 0, false, "P"}, {specs, spec_present, 2, 8, true, "S"}};
    const LobbySeatView& target = c.onto_spectators ? views[1] : views[0];
    // All views go along besides the target, because the dragged row may come from the other
    // table.
    lobby_seat_drop(model_.get(), &table_, target, c.target_row, c.dragged_slot, views, 2, c.is_host);
    EXPECT_EQ(fake_.calls, c.calls);
    EXPECT_STREQ(model_->np_notice, c.notice.c_str());
  }
}

TEST_F(Lobby, ASpectatorGuestAsksTheHostToSwapOnlyWhenTheHostMaySpectate) {
  for (int may : {0, 1}) {
    fake_ = Fake{};
    fake_.may_spectate = may;
    init();
    NetplayLobbyMember seats[2] = {member(0, "Hostess", kHost), member(1, "Other")};
    uint8_t present[2] = {1, 1};
    NetplayLobbyMember specs[1] = {member(8, "Me", kSpectator | kLocal)};
    uint8_t spec_present[1] = {1};
    LobbySeatView views[2] = {{seats, present, 2, 0, false, "P"}, {specs, spec_present, 1, 8, true, "S"}};
    // Drops slot 8 on row 0, the host's seat. A swap would put the host into slot 8, so it may be
    // asked for only if a spectating host can run the match; otherwise a notice takes the place of
    // the call.
    lobby_seat_drop(model_.get(), &table_, views[0], 0, 8, views, 2, false);
    if (may) {
      EXPECT_EQ(fake_.calls, std::vector<std::string>{"swap 0"});
    } else {
      EXPECT_TRUE(fake_.calls.empty());
      EXPECT_STREQ(model_->np_notice, "This room cannot run the match with the host in the spectator table.");
    }
  }
}

TEST_F(Lobby, SeatStatusPrecedence) {
  // Each row has a fault that a later status would name, to show which one wins: the unready host
  // still reads "Host", and row 1, lacking both mods and files, reads "Needs mods".
  NetplayLobbyMember rows[5] = {member(0, "H", kHost), member(1, "Mods"), member(2, "Files"), member(3, "Slow"),
                                member(4, "Fine")};
  rows[0].ready = 0;
  rows[1].mods_compared = 1;
  rows[1].missing_mods = 2;
  rows[1].missing_files = 1;
  rows[2].mods_compared = 1;
  rows[2].missing_files = 1;
  rows[3].ready = 0;
  uint8_t present[5] = {1, 1, 1, 1, 1};
  LobbySeatView v{rows, present, 5, 0, false, "P"};
  const char* want[5] = {"Host", "Needs mods", "Needs files", "Not ready", "Connected"};
  for (int r = 0; r < 5; ++r) {
    int tone = -1;
    EXPECT_STREQ(lobby_seat_status(v, r, &tone), want[r]);
  }
  // Starts at the unready row 3, so "Watching" has to win over "Not ready" in the spectator table.
  LobbySeatView spectators{rows + 3, present, 1, 8, true, "S"};
  int tone = -1;
  EXPECT_STREQ(lobby_seat_status(spectators, 0, &tone), "Watching");
  // A guest may drag only his own row.
  init();
  // The view points into rows, so this change is seen without building it again.
  rows[3].local = 1;
  EXPECT_FALSE(lobby_seat_draggable(&table_, v, 2, false));
  EXPECT_TRUE(lobby_seat_draggable(&table_, v, 3, false));
  EXPECT_TRUE(lobby_seat_draggable(&table_, v, 2, true));
}

// ---- chat ----

TEST(LobbyChat, TrimCases) {
  // Trailing spaces are cut off in the buffer itself, while leading ones are skipped by the
  // returned pointer: "  hi  " returns "hi" and leaves "  hi". Input of spaces alone returns an
  // empty string and leaves the buffer untouched.
  struct Case {
    const char* typed;
    const char* sent;
    const char* left;
  } cases[] = {
      {"   ", "", "   "},
      {"  hi  ", "hi", "  hi"},
      {"hi", "hi", "hi"},
      {"", "", ""},
      {" a b ", "a b", " a b"},
  };
  for (const Case& c : cases) {
    // A writable copy, since chat_trim changes its argument and the cases are string literals.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", c.typed);
    EXPECT_STREQ(chat_trim(buf), c.sent) << "'" << c.typed << "'";
    EXPECT_STREQ(buf, c.left) << "'" << c.typed << "'";
  }
}

TEST_F(Lobby, ChatDrawsPeerTextAsItIsHidesIgnoredAndKeepsARefusedLine) {
  // The name is made of printf conversions. Used as a format string it would read arguments that
  // are not there, so it must reach the screen character for character.
  fake_.members = {member(0, "Hostess", kHost | kLocal), member(1, "%s%n%x")};
  fake_.room_max = 2;
  fake_.is_host = 1;
  NetplayChatLine a{}, b{}, sys{};
  // The doubled percent signs are for this snprintf; the stored name is "%s%n%x".
  std::snprintf(a.name, sizeof a.name, "%%s%%n%%x");
  std::snprintf(a.text, sizeof a.text, "%%n%%n%%s%%s");
  a.serial = 1;
  std::snprintf(sys.text, sizeof sys.text, "%%s joined");
  sys.system = 1;
  sys.serial = 2;
  // This line has no name, and the page draws "?" as its sender.
  std::snprintf(b.text, sizeof b.text, "anon");
  b.serial = 3;
  fake_.chat = {a, sys, b};
  init();
  std::string text = frame();
  EXPECT_THAT(text, HasSubstr("%s%n%x"));
  EXPECT_THAT(text, HasSubstr("%n%n%s%s"));
  EXPECT_THAT(text, HasSubstr("%s joined"));
  EXPECT_THAT(text, HasSubstr("?"));
  // The model remembers the serial of the newest line it has drawn.
  EXPECT_EQ(model_->np_lobby_chat_serial, 3u);

  // Send: trimmed; a refused send keeps the message and shows the failure
  // text.
  std::snprintf(model_->np_lobby_chat_input, sizeof model_->np_lobby_chat_input, "  hello  ");
  click("chat_send");
  EXPECT_EQ(fake_.sent, std::vector<std::string>{"hello"});
  EXPECT_STREQ(model_->np_lobby_chat_input, "");
  fake_.send_answer = 1;
  std::snprintf(model_->np_lobby_chat_input, sizeof model_->np_lobby_chat_input, "again");
  click("chat_send");
  // The refused line did reach the backend, so it counts here; the spaces further down must leave
  // the number at two.
  EXPECT_EQ(fake_.sent.size(), 2u);
  EXPECT_STREQ(model_->np_lobby_chat_input, "again");
  EXPECT_STREQ(model_->np_notice, "Chat is not available in this room.");
  // Spaces only send nothing.
  std::snprintf(model_->np_lobby_chat_input, sizeof model_->np_lobby_chat_input, "   ");
  click("chat_send");
  EXPECT_EQ(fake_.sent.size(), 2u);
  // A backend without lobby chat.
  table_.lobby_chat_send = nullptr;
  EXPECT_THAT(frame(), HasSubstr("This build does not have lobby chat."));
}

TEST_F(Lobby, ALineWhosePlainFormDoesNotFitIsRefusedAndKept) {
  fake_.members = {member(0, "Hostess", kHost | kLocal), member(1, "Guest")};
  fake_.room_max = 2;
  init();
  // A tag flag (28 bytes) drawn as one sprite character (3 bytes): 85 of
  // them fill the input and stand for 2,380 bytes.
  const std::string england =
      "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7"
      "\xF3\xA0\x81\xBF";
  // 85 times 28 is 2380 bytes, well past the 1024 bytes of plain below. With another length the
  // test would no longer show the overflow.
  ASSERT_EQ(england.size(), 28u);
  // The sprite tables are globals. Emptied first, they give the sprite pushed below index 0, which
  // the lookup entry relies on.
  emoji_registry_reset_for_test();
  EmojiSprite sprite;
  sprite.text = england;
  sprite.codepoint = kEmojiFirstCodepoint;
  sprite.width = sprite.height = 1;
  // One pixel of four RGBA bytes, matching the width and height of 1.
  sprite.rgba.assign(4, 255);
  sprite.ready = true;
  g_emoji_sprites.push_back(sprite);
  g_emoji_lookup[england] = 0;
  std::string shown;
  for (int i = 0; i < 85; ++i) shown += "\xEE\x80\x80";
  char plain[1024];
  EXPECT_FALSE(chat_plain_form(shown.c_str(), plain));
  // "\xEE\x80\x80" is U+E000, the character drawn for the sprite. Its plain form is 28 bytes plus
  // 3 for " hi", which fits.
  EXPECT_TRUE(chat_plain_form("\xEE\x80\x80 hi", plain));
  EXPECT_EQ(std::string(plain), england + " hi");

  std::snprintf(model_->np_lobby_chat_input, sizeof model_->np_lobby_chat_input, "%s", shown.c_str());
  frame(2);
  click("chat_send");
  // The streamed text is evaluated only when the check fails, so sent[0] is not read while the
  // list is empty.
  EXPECT_TRUE(fake_.sent.empty()) << "sent cut: " << fake_.sent[0].size() << " bytes";
  EXPECT_EQ(std::string(model_->np_lobby_chat_input), shown);
  EXPECT_STREQ(model_->np_notice, "That message is too long to send. Shorten it and try again.");
  // A line that fits goes out in its plain form.
  std::snprintf(model_->np_lobby_chat_input, sizeof model_->np_lobby_chat_input, "gg \xEE\x80\x80");
  click("chat_send");
  ASSERT_EQ(fake_.sent.size(), 1u);
  EXPECT_EQ(fake_.sent[0], "gg " + england);
  // A typed emoji, which ImGui's field would drop as a private-use
  // character, is inserted by the focused field's callback.
  g_emoji_px = 20;
  click("chat_edit");
  // Typed sprites wait in this string until a focused field's callback takes them, so the click on
  // the field has to come first.
  vui_sdl2_typed_sprites() = "ok \xEE\x80\x80";
  frame(2);
  // The chat input keeps the sprite character and is turned into the plain form when it is sent.
  EXPECT_STREQ(model_->np_lobby_chat_input, "ok \xEE\x80\x80");
  EXPECT_EQ(vui_sdl2_typed_sprites(), "");
  emoji_registry_reset_for_test();
}

// The name fields peers see (player name, lobby name) take emoji typed or
// pasted, though ImGui's 16-bit characters turn a pasted emoji into U+FFFD
// and its fields drop typed sprite characters; they keep the plain form.
TEST_F(Lobby, NameFieldsTakeTypedAndPastedEmojiInTheirPlainForm) {
  const std::string thumbs = "\xF0\x9F\x91\x8D";
  emoji_registry_reset_for_test();
  g_emoji_px = 20;
  EmojiSprite sprite;
  sprite.text = thumbs;
  sprite.codepoint = kEmojiFirstCodepoint;
  sprite.width = sprite.height = 1;
  sprite.rgba.assign(4, 255);
  sprite.ready = true;
  g_emoji_sprites.push_back(sprite);
  g_emoji_lookup[thumbs] = 0;
  char name[64] = "Wren";
  // "ab" and the four bytes of the emoji fill all six, which leaves no room for the terminating
  // zero.
  char tiny[6] = "ab";  // a sprite's plain form does not fit beside them
  char plain_field[64] = "";
  ImVec2 ends[3];
  // Draws exactly one frame, so the callers below decide in which frame each input change arrives.
  auto draw = [&] {
    headless_frames(1280, 1, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 300));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      lobby_emoji_input("##name", name, sizeof name);
      // A point near the right edge, beyond the text. A click there puts the cursor at the end, so
      // what is typed or pasted is appended.
      ends[0] = ImVec2(ImGui::GetItemRectMax().x - 4, ImGui::GetItemRectMin().y + 6);
      lobby_emoji_input("##tiny", tiny, sizeof tiny);
      ends[1] = ImVec2(ImGui::GetItemRectMax().x - 4, ImGui::GetItemRectMin().y + 6);
      ImGui::InputText("##plain", plain_field, sizeof plain_field);
      ends[2] = ImVec2(ImGui::GetItemRectMax().x - 4, ImGui::GetItemRectMin().y + 6);
      ImGui::End();
    });
  };
  ImGuiIO& io = ImGui::GetIO();
  // The first drawing fills ends with current positions; the mouse then moves, presses and
  // releases in a frame each, as click() does for the page.
  auto focus = [&](int field) {
    draw();
    io.MousePos = ends[field];
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
  };
  // Ctrl+V held for one frame and let go in the next, so a second paste() counts as a new press.
  auto paste = [&] {
    io.KeyMap[ImGuiKey_V] = 300 + ImGuiKey_V;
    io.KeyCtrl = true;
    io.KeysDown[300 + ImGuiKey_V] = true;
    draw();
    io.KeysDown[300 + ImGuiKey_V] = false;
    io.KeyCtrl = false;
    draw();
  };
  io.GetClipboardTextFn = [](void*) { return emoji_paste_text("!\xF0\x9F\x91\x8D"); };

  focus(0);
  vui_sdl2_typed_sprites() = " \xEE\x80\x80";
  draw();
  // The buffer holds the four-byte emoji itself and not U+E000, so other players get text that
  // needs no sprite table.
  EXPECT_EQ(std::string(name), "Wren " + thumbs);
  EXPECT_EQ(vui_sdl2_typed_sprites(), "");
  paste();
  EXPECT_EQ(std::string(name), "Wren " + thumbs + "!" + thumbs);
  // Set from outside while another field is active (Cancel, a saved
  // name), the field follows.
  focus(2);
  // Field 0 must not be active here: an active ImGui field works on its own copy of the text and
  // would write it back over this one.
  std::snprintf(name, sizeof name, "Rook");
  draw();
  focus(0);
  paste();
  EXPECT_EQ(std::string(name), "Rook!" + thumbs);

  // A plain form that would not fit leaves the stored text as it was.
  focus(1);
  vui_sdl2_typed_sprites() = "\xEE\x80\x80";
  draw();
  EXPECT_STREQ(tiny, "ab");

  // A field that takes no emoji gets the clipboard as it is.
  focus(2);
  paste();
  // U+1F44D does not fit ImGui's 16-bit character, so the plain field ends up with U+FFFD, the
  // bytes EF BF BD.
  EXPECT_EQ(std::string(plain_field), "!\xEF\xBF\xBD");
  // Copied out of a field, the text goes to the clipboard in its plain form.
  EXPECT_EQ(std::string(emoji_copy_text("a\xEE\x80\x80")), "a" + thumbs);
  EXPECT_EQ(std::string(emoji_copy_text("plain")), "plain");
  io.GetClipboardTextFn = nullptr;
  emoji_registry_reset_for_test();
}

// ---- the page's branches ----

TEST_F(Lobby, SpectatorsWithTheHostAmongThem) {
  // With the first spectator slot at 8, slots 8 and 9 are drawn as S1 and S2. Of the two player
  // seats just slot 0 is filled, which gives the "Open slot" row.
  fake_.members = {member(0, "Guest", kLocal), member(8, "Hostess", kHost | kSpectator),
                   member(9, "Fan", kSpectator)};
  fake_.room_max = 2;
  fake_.spectators_enabled = 1;
  fake_.spectator_count = 2;
  fake_.first_spectator = 8;
  init();
  std::string text = frame();
  EXPECT_THAT(text, HasSubstr("Spectators"));
  EXPECT_THAT(text, HasSubstr("Spectator"));
  EXPECT_THAT(text, HasSubstr("S1"));
  EXPECT_THAT(text, HasSubstr("S2"));
  EXPECT_THAT(text, HasSubstr("Watching"));
  EXPECT_THAT(text, HasSubstr("The host is spectating and still runs the match."));
  EXPECT_THAT(text, HasSubstr("Open slot"));
  // The local player hosting from there reads his own sentence, and the hint.
  fake_.members = {member(0, "Guest"), member(8, "Hostess", kHost | kSpectator | kLocal)};
  // The backend's answer has to change together with the local flag in the member list for the
  // page to treat this player as the host.
  fake_.is_host = 1;
  text = frame();
  EXPECT_THAT(text, HasSubstr("You are hosting from the spectator table"));
  EXPECT_THAT(text, HasSubstr("Drag a row to move a player; drag between the tables"));
}

TEST_F(Lobby, DivIzezLobby) {
  fake_.members = {member(0, "Hostess", kHost | kLocal), member(1, "Two")};
  fake_.room_max = 4;
  fake_.kind = 1;
  init();
  std::string text = frame();
  EXPECT_THAT(text, HasSubstr("DIV-Izez lobby"));
  EXPECT_THAT(text, HasSubstr("two linked consoles, 2 players each"));
  EXPECT_THAT(text, HasSubstr("Console A \xE2\x80\x94 Players 1 & 2"));
  EXPECT_THAT(text, HasSubstr("Console B \xE2\x80\x94 Players 3 & 4"));
  EXPECT_THAT(text, HasSubstr("Console B is empty"));
  EXPECT_THAT(text, HasSubstr("P4"));
  // Slot 3 is the second seat of console B, which holds slots 2 and 3, so one player there is
  // enough to remove the note.
  fake_.members.push_back(member(3, "Four"));
  text = frame();
  EXPECT_THAT(text, Not(HasSubstr("Console B is empty")));
  // A standard room of four has one table.
  fake_.kind = 0;
  // Four seats alone do not make the two-console layout; the kind has to ask for it as well.
  text = frame();
  EXPECT_THAT(text, Not(HasSubstr("DIV-Izez")));
}

TEST_F(Lobby, PsxMemoryCardWidget) {
  gi_.system_name = "PLAYSTATION";
  struct Case {
    const char* name;
    bool host;
    bool p2_local;
    // The first three describe player 2's row and allowed is the host's rule. The card is in use
    // only when all four are set; a row without the capability or without a card gives the bare
    // border, and one not offered or not allowed gives the muted look.
    int capable, card, offers, allowed;
    const char* look;
    const char* note;  // the line under the tables, "" none
  } cases[] = {
      {"offered and allowed", false, false, 1, 1, 1, 1, "memcard:in-use", "brings their memory card"},
      {"not offered", false, false, 1, 1, 0, 1, "memcard:muted", ""},
      {"older build", false, false, 0, 0, 0, 1, "memcard:border", ""},
      {"host turned cards off", true, false, 1, 1, 1, 0, "memcard:muted", ""},
      {"own card, no card", false, true, 1, 0, 0, 1, "memcard:border", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = Fake{};
    NetplayLobbyMember p2 = member(1, "Kaiba", c.p2_local ? kLocal : 0);
    p2.memcard_capable = c.capable;
    p2.has_slot1_card = c.card;
    p2.offers_card = c.offers;
    fake_.members = {member(0, "Hostess", kHost | (c.host ? kLocal : 0)), p2};
    fake_.room_max = 2;
    fake_.is_host = c.host;
    fake_.guest_cards = c.allowed;
    init();
    // Gives this machine a card in every case, so "card 1 -1" is expected throughout, even where
    // player 2's row says he has none.
    model_->settings.MemcardEnabled[0] = 1;
    std::string text = frame();
    EXPECT_STREQ(lobby_memcard_look(), c.look);
    if (*c.note)
      EXPECT_THAT(text, HasSubstr(c.note));
    else
      EXPECT_THAT(text, Not(HasSubstr("brings their memory card")));
    EXPECT_THAT(fake_.calls, testing::Contains("card 1 -1"));
    EXPECT_THAT(text, HasSubstr("Host has selected OpenBIOS for this session."));
  }
  // No memory cards on SNES: no widget.
  gi_.system_name = "SUPER NINTENDO";
  init();
  frame();
  // An empty look means the widget was not drawn in the last frame.
  EXPECT_STREQ(lobby_memcard_look(), "");
}

TEST_F(Lobby, ModsPopupDownloadButtonsProgressAndDifferentDump) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 2;
  fake_.plan = {plan_entry("a", "Alpha", false), plan_entry("b", "Beta", true)};
  fake_.entry_state = {-1, -1};
  fake_.missing = 1;
  init();
  model_->np_lobby_mods_open = true;
  std::string text = frame(4);
  EXPECT_THAT(text, HasSubstr("1 mod(s) unavailable."));
  EXPECT_THAT(text, HasSubstr("[ Download ]"));
  EXPECT_THAT(text, Not(HasSubstr("[ Download All ]")));
  EXPECT_THAT(text, HasSubstr("-- Alpha 1.0  \xE2\x80\x94 not installed"));
  // The newline right after the version shows that an installed entry has no note behind it.
  EXPECT_THAT(text, HasSubstr("OK Beta 1.0\n"));
  EXPECT_THAT(text, Not(HasSubstr("different dump")));
  fake_.missing = 2;
  text = frame(2);
  EXPECT_THAT(text, HasSubstr("[ Download All ]"));
  fake_.download_all_answer = 1;
  click("Download All");
  // On SNES no card state is reported, so the click's own call is the whole log.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"download_all"});
  EXPECT_STREQ(model_->mods_message,
               "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");
  // The whole transfer at 0: an empty bar and Cancel in place of the button.
  fake_.progress = 0;
  text = frame(2);
  EXPECT_THAT(text, HasSubstr("0% [ Cancel ]"));
  EXPECT_THAT(text, Not(HasSubstr("[ Download All ]")));
  // A row's own arrow fetches that entry.
  fake_.progress = -1;
  frame(2);
  click("entry:download");
  // The number is the entry's position in the plan counted from zero, so 1 is Beta.
  EXPECT_EQ(fake_.calls.back(), "download 1");
}

TEST_F(Lobby, ModsPopupEntryStatesAndTheDifferentDumpWarning) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 2;
  fake_.plan = {plan_entry("a", "Alpha", false, "built for another image"), plan_entry("b", "Beta", false),
                plan_entry("c", "Gamma", true, "built for another image")};
  // Alpha has no state of its own, Beta's download failed, and Gamma is installed.
  fake_.entry_state = {-1, -2, 0};
  fake_.missing = 2;
  fake_.transfer_error = "host went away";
  init();
  LobbyModsPlan plan = lobby_mods_plan_read(model_.get(), &table_);
  ASSERT_EQ(plan.entries.size(), 3u);
  // Alpha is behind this: it has a reason and is not installed. Gamma has the same reason but is
  // installed, so once Alpha is installed too the warning goes.
  EXPECT_TRUE(plan.different_dump);
  EXPECT_EQ(lobby_mods_entry_note(plan.entries[0]), "1.0  \xE2\x80\x94 built for another image");
  EXPECT_EQ(lobby_mods_entry_note(plan.entries[1]), "1.0  \xE2\x80\x94 download failed");
  model_->np_lobby_mods_open = true;
  std::string text = frame(4);
  EXPECT_THAT(text, HasSubstr("One or more mods target a different dump of this game than yours."));
  EXPECT_THAT(text, HasSubstr("Transfer failed: host went away"));
  // Only while the entry is not installed here.
  fake_.plan[0].installed = 1;
  EXPECT_FALSE(lobby_mods_plan_read(model_.get(), &table_).different_dump);
  // An empty plan: vanilla, and no download controls.
  fake_.plan.clear();
  // Cleared along with the plan, because the missing count and the transfer error are read apart
  // from it and would still draw their lines.
  fake_.missing = 0;
  fake_.transfer_error.clear();
  text = frame(2);
  EXPECT_THAT(text, HasSubstr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  EXPECT_THAT(text, Not(HasSubstr("Download")));
}

TEST_F(Lobby, ModsPopupHostPicksFeaturesAndTellsTheBackend) {
  // The provider's callbacks cannot capture, so they share these statics, which outlive a run of
  // the test and are set afresh below.
  static std::vector<VantraLauncherCModFeature> s_features;
  static std::vector<std::string> s_enables;
  static int s_enable_answer;
  static int s_edited;
  s_features.clear();
  s_enables.clear();
  // Nonzero means success here, the reverse of the netplay callbacks, where 0 accepts.
  s_enable_answer = 1;
  s_edited = 0;
  auto feature = [](const char* pkg, const char* id, const char* name, bool enabled, bool locked) {
    VantraLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.package_name, sizeof f.package_name, "Heads Pack");
    std::snprintf(f.version, sizeof f.version, "1.2");
    f.enabled = enabled;
    f.locked = locked;
    return f;
  };
  s_features = {feature("heads", "big", "Big Heads", true, false), feature("heads", "secret", "Secret Mode", false, true)};
  // With this set, the locked "Secret Mode" must not appear in the list at all.
  provider_.conceal_locked = 1;
  provider_.feature_count = [](void*) { return int(s_features.size()); };
  provider_.feature_get = [](void*, int i, VantraLauncherCModFeature* out) {
    if (i < 0 || i >= int(s_features.size())) return 0;
    *out = s_features[size_t(i)];
    return 1;
  };
  // Records the wish without changing s_features, so the feature stays enabled and each click asks
  // for "off" again.
  provider_.feature_enable = [](void*, const char* pkg, const char* id, int on) {
    s_enables.push_back(std::string(pkg) + "/" + id + (on ? " on" : " off"));
    return s_enable_answer;
  };
  provider_.error = [](void*) { return "the mod refused"; };
  fake_.members = {member(0, "Hostess", kHost | kLocal), member(1, "Guest")};
  fake_.room_max = 2;
  fake_.is_host = 1;
  init();
  // Set after init(), which would otherwise overwrite it. provider_ could be filled before, since
  // init() leaves its contents alone.
  table_.lobby_mod_plan_edited = [](void*) { ++s_edited; };
  model_->np_lobby_mods_open = true;
  std::string text = frame(4);
  EXPECT_THAT(text, HasSubstr("Everyone in this lobby runs the mods you pick here."));
  EXPECT_THAT(text, HasSubstr("Big Heads (Heads Pack 1.2)"));
  EXPECT_THAT(text, Not(HasSubstr("Secret Mode")));
  click("feature:enable");
  EXPECT_EQ(s_enables, std::vector<std::string>{"heads/big off"});
  EXPECT_EQ(s_edited, 1);
  // A refusal: the backend is not told, the provider's reason is shown.
  s_enable_answer = 0;
  click("feature:enable");
  // Still one from the first click: guests are to be told of a changed plan, not of a change that
  // failed.
  EXPECT_EQ(s_edited, 1);
  EXPECT_STREQ(model_->mods_message, "the mod refused");
  EXPECT_THAT(frame(2), HasSubstr("the mod refused"));
  // Nothing installed.
  s_features.clear();
  EXPECT_THAT(frame(2), HasSubstr("No mod features installed."));
}

TEST_F(Lobby, KeepMySeatDeclinesFurtherRequestsForThirtySeconds) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 4;
  fake_.incoming = 1;
  init();
  std::string text = frame(3);
  EXPECT_THAT(text, HasSubstr("Rook wants to swap seats with you."));
  // Slot 2 is shown as P3, since seats count from one on the page.
  EXPECT_THAT(text, HasSubstr("They are in P3; you would move there."));
  click("keep_seat");
  EXPECT_EQ(fake_.answers, std::vector<int>{0});
  text = frame(2);
  EXPECT_THAT(text, Not(HasSubstr("wants to swap seats")));
  // Declined at 100, so requests are refused until 130. The text shows whole seconds left plus
  // one: 30 gives 31, and at 125.5 the 4.5 left give 5.
  EXPECT_THAT(text, HasSubstr("Declining seat requests for another 31 s."));
  // Within the 30 seconds a request is declined without a window.
  g_clock = 125.5;
  fake_.incoming = 1;
  text = frame(2);
  // The second 0 is the answer given without asking the player.
  EXPECT_EQ(fake_.answers, (std::vector<int>{0, 0}));
  EXPECT_THAT(text, Not(HasSubstr("wants to swap seats")));
  EXPECT_THAT(text, HasSubstr("Declining seat requests for another 5 s."));
  // After them the window opens again; a spectator asking reads the other
  // sentence.
  g_clock = 130.5;
  // At 130.5 the time has run out. Slot 9 with the first spectator slot at 8 is S2, and the empty
  // name is replaced by "Another player".
  fake_.incoming = 1;
  fake_.spectators_enabled = 1;
  fake_.spectator_count = 2;
  fake_.first_spectator = 8;
  fake_.incoming_slot = 9;
  fake_.incoming_name = "";
  text = frame(3);
  EXPECT_THAT(text, HasSubstr("Another player wants to swap seats with you."));
  EXPECT_THAT(text, HasSubstr("They are watching from S2; you would move there and they would take your seat."));
  click("swap");
  EXPECT_EQ(fake_.answers, (std::vector<int>{0, 0, 1}));
}

TEST_F(Lobby, GuestSettingsAreReadEveryFrameAndDisabled) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 2;
  fake_.delay = 9;
  init();
  model_->np_room_settings_open = true;
  std::string text = frame(3);
  EXPECT_THAT(text, HasSubstr(" (set by the host)"));
  EXPECT_EQ(model_->np_input_delay, 9);
  fake_.delay = 30;  // read again, clamped
  frame(1);
  // The backend's 30 is held to the upper limit of 20 in the model as well, not just on screen.
  EXPECT_EQ(model_->np_input_delay, 20);
  // The combo's preview for an id no entry has.
  fake_.connection = 99;
  // The backend offers ids 10 and 11, so 99 matches no entry of the list.
  text = frame(1);
  EXPECT_THAT(text, HasSubstr("Unsupported connection type"));
}

TEST_F(Lobby, GuestControlsTakeNoClicksAndAHostDelayOf25IsSentAs20) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 2;
  init();
  model_->np_room_settings_open = true;
  frame(3);
  // The control is drawn for a guest too, so click() finds it; the click must simply have no
  // effect.
  click("manual_input_delay");
  EXPECT_EQ(model_->np_manual_delay, 0);
  // The host.
  fake_.members = {member(0, "Hostess", kHost | kLocal), member(1, "Guest")};
  fake_.is_host = 1;
  frame(2);
  click("manual_input_delay");
  ASSERT_EQ(model_->np_manual_delay, 1);
  click("lobby_input_delay");
  // Moves the cursor behind the old value, and the two Backspaces then remove up to two digits
  // before the new number is typed.
  key(ImGuiKey_End);
  key(ImGuiKey_Backspace);
  key(ImGuiKey_Backspace);
  type("25");
  key(ImGuiKey_Enter);
  // The value is limited before it is sent, so the model, the logged call and the backend agree on
  // 20.
  EXPECT_EQ(model_->np_input_delay, 20);
  ASSERT_FALSE(fake_.calls.empty());
  EXPECT_EQ(fake_.calls.back(), "delay 20");
  EXPECT_EQ(fake_.delay, 20);
  // Read once per opening: a later change by the backend is not shown.
  fake_.delay = 5;
  frame(2);
  // The host edits this value, so reading it every frame, as a guest's page does, would overwrite
  // what he is typing.
  EXPECT_EQ(model_->np_input_delay, 20);
}

TEST_F(Lobby, GameRomPromptWhileThisMachineCannotLaunchAndLaterKeepsItAway) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 2;
  gi_.media_noun = "Disc";
  init(false);
  // The path leads to no usable ROM, but its file name is enough for the prompt to name the file
  // it could not recognize.
  std::snprintf(model_->rom_path, sizeof model_->rom_path, "/nowhere/odd.bin");
  std::snprintf(model_->rom_file_name, sizeof model_->rom_file_name, "odd.bin");
  std::string text = frame(3);
  EXPECT_THAT(text, HasSubstr("Every player runs the match from their own copy of Ardenfall. Select your Disc so the "
                              "match can start."));
  EXPECT_THAT(text, HasSubstr("odd.bin is not a recognized copy of Ardenfall."));
  EXPECT_THAT(text, HasSubstr("Select Disc\xE2\x80\xA6"));
  click("rom_later");
  // Three more frames with the ROM still lacking, to show that the choice lasts and the prompt
  // does not return on the next frame.
  EXPECT_THAT(frame(3), Not(HasSubstr("Every player runs the match")));
}

TEST_F(Lobby, ChatSitsBesideTheSeatsFrom920PixelsAndUnderThemBelow) {
  fake_.members = {member(0, "Hostess", kHost), member(1, "Me", kLocal)};
  fake_.room_max = 2;
  init();
  // One width on each side of the limit, with 920 itself belonging to the side-by-side layout.
  for (float avail : {900.0f, 920.0f}) {
    SCOPED_TRACE(avail);
    headless_frames(1280, 3, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 900));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::BeginChild("host", ImVec2(avail, 880), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
      ImGui::EndChild();
      ImGui::SetCursorPos(ImVec2(0, 0));
      // Without padding the room's content is exactly avail wide, so 920 is not pushed under the
      // limit by a few pixels.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::BeginChild("room", ImVec2(avail, 880), false);
      draw_lobby(model_.get(), theme_);
      ImGui::EndChild();
      ImGui::PopStyleVar();
      ImGui::End();
    });
    ImGuiWindow* seats = nullptr;
    ImGuiWindow* side = nullptr;
    // ImGui names a child window after its parent, a slash, its label and an id. The part after
    // the last slash is therefore compared by prefix, 13 and 12 characters long, to leave the id
    // out.
    for (ImGuiWindow* w : GImGui->Windows) {
      const char* leaf = std::strrchr(w->Name, '/');
      if (!leaf) continue;
      if (std::strncmp(leaf, "/lobby_seats_", 13) == 0) seats = w;
      if (std::strncmp(leaf, "/lobby_side_", 12) == 0) side = w;
    }
    ASSERT_NE(seats, nullptr);
    ASSERT_NE(side, nullptr);
    if (avail < 920) {
      // Stacked, the chat takes the full width at a fixed height of 320 and starts below the top
      // of the seats.
      EXPECT_FLOAT_EQ(side->Size.x, avail);
      EXPECT_FLOAT_EQ(side->Size.y, 320);
      EXPECT_GT(side->Pos.y, seats->Pos.y + 20);
    } else {
      EXPECT_FLOAT_EQ(side->Size.x, 380);
      EXPECT_FLOAT_EQ(side->Pos.y, seats->Pos.y);
      // The chat's right edge meets the end of the room: at 920 it starts 920 - 380 = 540 pixels
      // right of the seats.
      EXPECT_FLOAT_EQ(side->Pos.x, seats->Pos.x + avail - 380);
    }
  }
}

TEST(LobbySettings, ClampsAndAddressSplit) {
  // The delay is held between 2 and 20, the prediction between 2 and 16.
  EXPECT_EQ(lobby_clamp_delay(25), 20);
  EXPECT_EQ(lobby_clamp_delay(1), 2);
  EXPECT_EQ(lobby_clamp_prediction(1), 2);
  EXPECT_EQ(lobby_clamp_prediction(40), 16);
  char a[64], p[16];
  // An address without a colon gets the default port 7777; an empty one keeps an empty host and
  // gets the same port.
  lobby_split_address("192.168.0.5", a, p);
  EXPECT_STREQ(a, "192.168.0.5");
  EXPECT_STREQ(p, "7777");
  lobby_split_address("10.0.0.1:7000", a, p);
  EXPECT_STREQ(a, "10.0.0.1");
  EXPECT_STREQ(p, "7000");
  lobby_split_address("", a, p);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(p, "7777");
}

}  // namespace
