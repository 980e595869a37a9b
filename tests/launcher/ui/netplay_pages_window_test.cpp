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
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_lobby.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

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
  bool host = false;
  int connection = 99;  // an id no entry of the table has
  std::vector<int> connection_sets;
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
    vui::lobby_reset_for_test();  // the room's prompts and swap decline of an earlier run
    vui::ui_clock_set_for_test(fake_clock);
    t_.pump = [](void*) {
      g.clock += g.step;
      // Asked first at 10 s (after the room's ROM prompt was put off), again
      // 10 s after "Keep my seat", and again after its 30 s.
      if (g.in_room && g.raised == 0 && g.clock >= 10) g.incoming = true, g.raised = 1;
      if (g.kept_at >= 0 && g.raised == 1 && g.clock >= g.kept_at + 10) g.incoming = true, g.raised = 2;
      if (g.kept_at >= 0 && g.raised == 2 && g.clock >= g.kept_at + 31) g.incoming = true, g.raised = 3;
    };
    t_.in_room = [](void*) { return g.in_room ? 1 : 0; };
    t_.is_host = [](void*) { return g.host ? 1 : 0; };
    t_.room_max_players = [](void*) { return 4; };
    t_.seat_count = [](void*) { return g.in_room ? 4 : 0; };
    t_.seat_get = [](void*, int i, NetplayLobbyMember* out) {
      const char* names[3] = {"Hostess", "Wren", "Rook"};
      if (i < 0 || i > 3) return 0;
      out->slot = i;
      if (i == 3) return 1;  // an open seat
      std::snprintf(out->name, sizeof out->name, "%s", names[i]);
      out->host = i == 0;
      out->local = g.host ? i == 0 : i == 1;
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
    t_.connection_type_count = [](void*) { return 2; };
    t_.connection_type_name = [](void*, int i, int* id) -> const char* {
      if (i < 0 || i > 1) return nullptr;
      *id = i == 0 ? 3 : 5;
      return i == 0 ? "Direct (UDP)" : "Relayed";
    };
    t_.connection_type = [](void*) { return g.connection; };
    t_.set_connection_type = [](void*, int id) {
      g.connection = id;
      g.connection_sets.push_back(id);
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
    if (old_[0]) {
      ASSERT_EQ(chdir(old_), 0);
    }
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
    if (dress_) dress_(gi_, settings_);
    char out[64] = "";
    launcher_ui_install();
    vantra_launcher_run_window("Netplay", &settings_, &gi_, ".", nullptr, out, sizeof out);
    EXPECT_EQ(launcher_debug_command_index(), launcher_debug_command_count())
        << "the script waited for a state that never came";
  }
  TempDir dir_;
  char old_[4096] = {};
  std::function<void(VantraLauncherCGameInfo&, VantraLauncherCSettings&)> dress_;  // a case's own game and settings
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
  run("wait-view:7,600;click-item:rom_later;wait-text:They are in P3;wait-text: you would move there.;shot:" + shots() +
      "/swap-asked.png;click-item:keep_seat;wait-text:Declining seat requests for another 30 s.;"
      "wait-text:Declining seat requests for another 19 s.;shot:" + shots() +
      "/swap-declining.png;wait-text:They are in P3;wait-text: you would move there.;shot:" + shots() + "/swap-again.png;quit");
  EXPECT_EQ(g.answers, (std::vector<int>{0, 0})) << "the request 10 s later was not declined at once";
  EXPECT_EQ(g.raised, 3);
  EXPECT_GE(g.clock, g.kept_at + 31);
}

// ---- the lobby room's branches over a room of ours ----

struct Room {
  std::vector<NetplayLobbyMember> members;
  int max = 2, is_host = 0, spectator_seats = 0, first_spectator = 0, kind = 0;
  int guest_cards = 1;
  std::vector<int> cards_asked;  // the host's clicks on P2's card
  std::vector<NetplayLobbyModEntry> plan;
  int missing = 0, progress = -1;
  double progress_at = -1;
  int downloads_asked = 0;
  void (*on_pump)() = nullptr;  // the room's changes on the UI clock
};
Room r;

// flags: h host, l local, s spectator.
NetplayLobbyMember seat(int slot, const char* name, const char* flags = "") {
  NetplayLobbyMember m{};
  m.slot = slot;
  std::snprintf(m.name, sizeof m.name, "%s", name);
  m.ready = 1;
  m.latency_ms = 30;
  m.host = std::strchr(flags, 'h') != nullptr;
  m.local = std::strchr(flags, 'l') != nullptr;
  m.spectator = std::strchr(flags, 's') != nullptr;
  return m;
}

NetplayLobbyModEntry mod(const char* id, const char* name, bool installed, const char* reason = "") {
  NetplayLobbyModEntry e{};
  std::snprintf(e.package_id, sizeof e.package_id, "%s", id);
  std::snprintf(e.name, sizeof e.name, "%s", name);
  std::snprintf(e.version, sizeof e.version, "1.0");
  e.installed = installed;
  std::snprintf(e.reason, sizeof e.reason, "%s", reason);
  return e;
}

// What the room publishes for a seat without a country: flag, name, status
// and latency ("-" for the local player).
std::string seat_state(const char* name, const char* status, bool local = false) {
  return std::string(":text ") + name + " " + status + (local ? " -" : " ms");
}

// The shot's pixels at (x,y) points as python reads the PNG (zlib and the
// format's row filters), a "r g b" line each after "w h".
std::vector<std::string> shot_pixels(const std::string& png, const std::vector<std::pair<int, int>>& at) {
  static const char kRead[] =
      "import struct, sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "assert d[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "i, idat = 8, b''\n"
      "while i < len(d):\n"
      "    n, kind = struct.unpack('>I4s', d[i:i + 8])\n"
      "    body = d[i + 8:i + 8 + n]\n"
      "    if kind == b'IHDR':\n"
      "        w, h, bits, colour, _, _, lace = struct.unpack('>IIBBBBB', body)\n"
      "        assert bits == 8 and colour in (2, 6) and lace == 0\n"
      "        bpp = 3 if colour == 2 else 4\n"
      "    elif kind == b'IDAT':\n"
      "        idat += body\n"
      "    i += 12 + n\n"
      "raw = zlib.decompress(idat)\n"
      "pts = [tuple(map(int, a.split(','))) for a in sys.argv[2:]]\n"
      "stride = w * bpp\n"
      "# A pixel needs only the rows from the last one filtered without the row\n"
      "# above, and only the columns up to its own.\n"
      "ys = [y for _, y in pts]\n"
      "start = max([y for y in range(min(ys) + 1) if raw[y * (stride + 1)] in (0, 1)] + [0])\n"
      "span = (max(x for x, _ in pts) + 1) * bpp\n"
      "prev, rows = bytearray(span), {}\n"
      "for y in range(start, max(ys) + 1):\n"
      "    f = raw[y * (stride + 1)]\n"
      "    line = bytearray(raw[y * (stride + 1) + 1:y * (stride + 1) + 1 + span])\n"
      "    if f == 1:\n"
      "        for k in range(bpp, span): line[k] = (line[k] + line[k - bpp]) & 255\n"
      "    elif f == 2:\n"
      "        line = bytearray((x + u) & 255 for x, u in zip(line, prev))\n"
      "    elif f == 3:\n"
      "        for k in range(span): line[k] = (line[k] + ((line[k - bpp] if k >= bpp else 0) + prev[k]) // 2) & 255\n"
      "    elif f == 4:\n"
      "        for k in range(span):\n"
      "            a = line[k - bpp] if k >= bpp else 0\n"
      "            b = prev[k]\n"
      "            c = prev[k - bpp] if k >= bpp else 0\n"
      "            p = a + b - c\n"
      "            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)\n"
      "            line[k] = (line[k] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255\n"
      "    rows[y] = line\n"
      "    prev = line\n"
      "print(w, h)\n"
      "for x, y in pts: print(*rows[y][x * bpp:x * bpp + 3])\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kRead, png};
  for (const auto& [x, y] : at) argv.push_back(std::to_string(x) + "," + std::to_string(y));
  ChildResult py = run_child(argv);
  EXPECT_EQ(py.exit_code, 0) << py.err;
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < py.out.size()) {
    const size_t end = py.out.find('\n', from);
    lines.push_back(py.out.substr(from, end - from));
    from = end == std::string::npos ? py.out.size() : end + 1;
  }
  lines.resize(at.size() + 1);
  return lines;
}

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  friend std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << c.r << ' ' << c.g << ' ' << c.b; }
};
Rgb rgb(const std::string& line) {
  Rgb c;
  std::sscanf(line.c_str(), "%d %d %d", &c.r, &c.g, &c.b);
  return c;
}

bool centre_of(const char* item, int* x, int* y) {
  return std::sscanf(vui::script_state_get((std::string("item:") + item).c_str()), "%d,%d", x, y) == 2;
}

// The room of ours in place of the fixture's: every seat, spectator and mod
// entry comes from `r`.
class RoomWindow : public NetplayWindow {
 protected:
  void SetUp() override {
    NetplayWindow::SetUp();
    r = Room{};
    vui::lobby_reset_for_test();  // a ROM prompt put off by an earlier window comes back
    t_.pump = [](void*) {
      g.clock += g.step;
      if (r.on_pump) r.on_pump();
    };
    t_.in_room = [](void*) { return 1; };
    t_.is_host = [](void*) { return r.is_host; };
    t_.room_max_players = [](void*) { return r.max; };
    t_.seat_count = [](void*) { return int(r.members.size()); };
    t_.seat_get = [](void*, int i, NetplayLobbyMember* out) {
      if (i < 0 || i >= int(r.members.size())) return 0;
      *out = r.members[size_t(i)];
      return 1;
    };
    t_.spectator_seats_enabled = [](void*) { return r.spectator_seats > 0 ? 1 : 0; };
    t_.spectator_seat_count = [](void*) { return r.spectator_seats; };
    t_.first_spectator_slot = [](void*, int) { return r.first_spectator; };
    t_.lobby_kind = [](void*) { return r.kind; };
    t_.move_player = [](void*, int, int) { return 0; };
    t_.kick_player = [](void*, int) {};
    t_.set_local_memcard_state = [](void*, int, int) {};
    t_.guest_memcards_allowed = [](void*) { return r.guest_cards; };
    t_.set_guest_memcards_allowed = [](void*, int on) {
      r.guest_cards = on;
      r.cards_asked.push_back(on);
    };
    t_.lobby_mod_plan_count = [](void*) { return int(r.plan.size()); };
    t_.lobby_mod_plan_get = [](void*, int i, NetplayLobbyModEntry* out) {
      if (i < 0 || i >= int(r.plan.size())) return 0;
      *out = r.plan[size_t(i)];
      return 1;
    };
    t_.mod_entry_state = [](void*, int) { return -1; };
    t_.missing_mod_count = [](void*, int) { return r.missing; };
    t_.mod_download_progress = [](void*) { return r.progress; };
    t_.mod_downloads_supported = [](void*) { return 1; };
    t_.download_missing_mods = [](void*) {
      ++r.downloads_asked;
      r.progress = 0;
      r.progress_at = g.clock;
      return 0;
    };
  }
  void TearDown() override {
    r.on_pump = nullptr;
    vui::lobby_reset_for_test();
    NetplayWindow::TearDown();
  }
};

// The room's start: it shows at once, and its ROM prompt is put off.
const char kInRoom[] = "wait-view:7,600;click-item:rom_later;";

// A guest with the host among the spectators reads that the host still runs
// the match; the host seated there reads the hosting sentence and the hint
// for dragging between the tables.
TEST_F(RoomWindow, SpectatorsWithTheHostAmongThem) {
  r.spectator_seats = 2;
  r.first_spectator = 8;
  r.members = {seat(0, "Wren", "l"), seat(8, "Hostess", "hs"), seat(9, "Fan", "s")};
  run(std::string(kInRoom) + "until:lobby/seat/P1=" + seat_state("Wren", "Connected", true) +
      ";until:lobby/seat/P2=-;until:lobby/seat/S1=" + seat_state("Hostess", "Host") +
      ";until:lobby/seat/S2=" + seat_state("Fan", "Watching") +
      ";wait-text:Spectators;wait-text:Open slot;wait-text:The host is spectating and still runs the match.;shot:" +
      shots() + "/spectators-guest.png;quit");
  vui::lobby_reset_for_test();
  r.is_host = 1;
  r.members = {seat(0, "Wren"), seat(8, "Hostess", "hsl")};
  run(std::string(kInRoom) + "until:lobby/seat/P1=" + seat_state("Wren", "Connected") +
      ";until:lobby/seat/S1=" + seat_state("Hostess", "Host", true) +
      ";until:lobby/seat/S2=-;wait-text:Open seat;wait-text:You are hosting from the spectator table: you keep save "
      "states and the host controls;wait-text:drag between the tables to move somebody in or out of play.;"
      "wait-gone:The host is spectating;shot:" +
      shots() + "/spectators-host.png;quit");
}

// A DIV-Izez room: two consoles of two seats each; console B is said to be
// empty until a fourth player sits there (at 20 s on the UI clock).
TEST_F(RoomWindow, DivIzezLobbyShowsTwoConsolesAndConsoleBEmptyUntilSomebodySitsThere) {
  g.step = 0.25;
  r.max = 4;
  r.kind = 1;
  r.is_host = 1;
  r.members = {seat(0, "Wren", "hl"), seat(1, "Two")};
  r.on_pump = [] {
    if (g.clock >= 20 && r.members.size() == 2) r.members.push_back(seat(3, "Four"));
  };
  run(std::string(kInRoom) +
      "wait-text:DIV-Izez lobby;wait-text: \xE2\x80\x94 two linked consoles, 2 players each;"
      "wait-text:Console A \xE2\x80\x94 Players 1 & 2;wait-text:Console B \xE2\x80\x94 Players 3 & 4;"
      "until:lobby/seat/P2=" + seat_state("Two", "Connected") +
      ";until:lobby/seat/P3=-;until:lobby/seat/P4=-;wait-text:Console B is empty \xE2\x80\x94 the match will start "
      "as a standard 2-player race.;shot:" +
      shots() + "/div-izez-empty.png;until:lobby/seat/P4=" + seat_state("Four", "Connected") +
      ";wait-gone:Console B is empty;wait-text:DIV-Izez lobby;shot:" + shots() + "/div-izez-four.png;quit");
  EXPECT_GE(g.clock, 20.0);
}

// A PlayStation room: P2 brings their memory card (the widget filled in the
// accent, the line under the tables); the host's click turns guest cards
// off and the widget is an outline.
TEST_F(RoomWindow, PsxMemoryCardWidgetInUseAndTurnedOffByTheHost) {
  dress_ = [](VantraLauncherCGameInfo& gi, VantraLauncherCSettings& s) {
    gi.system_name = "PLAYSTATION";
    s.MemcardEnabled[0] = 1;
  };
  r.is_host = 1;
  NetplayLobbyMember kaiba = seat(1, "Kaiba");
  kaiba.memcard_capable = kaiba.has_slot1_card = kaiba.offers_card = 1;
  r.members = {seat(0, "Wren", "hl"), kaiba};
  const std::string in = shots() + "/memcard-in.png", off = shots() + "/memcard-off.png";
  run(std::string(kInRoom) +
      "wait-text:memcard:in-use;wait-text:P2 (Kaiba) brings their memory card \xE2\x80\x94 it is slot 2 for everyone "
      "this match.;wait-text:Host has selected OpenBIOS for this session.;wait-item:p2_memcard;shot:" + in +
      ";press:p2_memcard;wait-gone:memcard:in-use;wait-gone:brings their memory card;wait-item:p2_memcard;shot:" +
      off + ";quit");
  EXPECT_EQ(r.cards_asked, std::vector<int>{0});
  int x = 0, y = 0;
  ASSERT_TRUE(centre_of("p2_memcard", &x, &y));
  const std::vector<std::string> a = shot_pixels(in, {{x, y}}), b = shot_pixels(off, {{x, y}});
  ASSERT_EQ(a[0], "1280 800");
  const Rgb filled = rgb(a[1]), empty = rgb(b[1]);
  // The card's body in the accent's violet over the row; an outline only
  // once the host turned cards off.
  EXPECT_GT(filled.b, filled.r) << a[1];
  EXPECT_GT(filled.r, filled.g + 6) << a[1];
  EXPECT_LE(empty.r, empty.g + 2) << b[1];
}

// A guest's Lobby Mods: one missing mod gives "Download", two give
// "Download All" (the second built for another dump: the warning); pressed,
// the transfer's bar stands empty at 0 and fills at 50.
TEST_F(RoomWindow, LobbyModsDownloadAgainstDownloadAllTheBarAtZeroAndTheDifferentDumpWarning) {
  static VantraLauncherCModProvider provider{};
  provider.package_count = [](void*) { return 0; };
  provider.feature_count = [](void*) { return 0; };
  dress_ = [](VantraLauncherCGameInfo& gi, VantraLauncherCSettings&) { gi.mod_provider = &provider; };
  g.step = 0.25;
  r.members = {seat(0, "Hostess", "h"), seat(1, "Wren", "l")};
  r.plan = {mod("a", "Alpha", false), mod("b", "Beta", true)};
  r.missing = 1;
  r.on_pump = [] {
    if (g.clock >= 15 && r.plan.size() == 2) {
      r.plan.push_back(mod("c", "Gamma", false, "built for another image"));
      r.missing = 2;
    }
    if (r.progress == 0 && g.clock >= r.progress_at + 2) r.progress = 50;
  };
  const std::string at0 = shots() + "/mods-bar-0.png", at50 = shots() + "/mods-bar-50.png";
  run(std::string(kInRoom) +
      "press:footer/lobby-mods;wait-text:The host picks this lobby's mods.;until:lobby_mods/download=Download;"
      "wait-item:Download;until:item:Download All=;wait-text:1 mod(s) unavailable.;wait-gone:different dump;shot:" +
      shots() + "/mods-one.png;until:lobby_mods/download=Download All;wait-item:Download All;until:item:Download=;"
      "wait-text:2 mod(s) unavailable.;wait-text:One or more mods target a different dump of this game than "
      "yours.;shot:" + shots() + "/mods-all.png;press:Download All;until:lobby_mods/download=0%;"
      "wait-item:transfer:progress;until:item:Download All=;shot:" + at0 +
      ";until:lobby_mods/download=50%;wait-item:transfer:progress;shot:" + at50 + ";quit");
  EXPECT_EQ(r.downloads_asked, 1);
  int x = 0, y = 0;
  ASSERT_TRUE(centre_of("transfer:progress", &x, &y));
  // Inside the 320-pixel bar, near either end.
  const std::vector<std::pair<int, int>> ends = {{x - 156, y}, {x + 156, y}};
  const std::vector<std::string> zero = shot_pixels(at0, ends), half = shot_pixels(at50, ends);
  ASSERT_EQ(zero[0], "1280 800");
  // At 0 both ends show the empty bar: the colour the right end keeps at
  // 50, and not the fill the left end takes there.
  EXPECT_EQ(rgb(zero[1]), rgb(zero[2])) << "at 0 the bar's ends differ: " << zero[1] << " / " << zero[2];
  EXPECT_EQ(rgb(half[2]), rgb(zero[2])) << "at 0 the right end is not the empty bar: " << zero[2] << " / " << half[2];
  EXPECT_FALSE(rgb(half[1]) == rgb(zero[1])) << "the left end is the same at 0 and at 50: " << half[1];
}

// A connection type the table names no entry for is shown as such; the
// host's pick from the list reaches the table by its id.
TEST_F(NetplayWindow, AnUnknownConnectionTypeIsShownAndTheHostsPickIsSent) {
  g.in_room = true;
  g.host = true;
  run("wait-view:7,600;click-item:rom_later;press:footer/room-settings;until:lobby/connection=Unsupported "
      "connection type;wait-text:Unsupported connection type;shot:" +
      shots() + "/connection-unsupported.png;click-item:connection_type;click-item:connection_type/1;"
      "until:lobby/connection=Relayed;wait-gone:Unsupported connection type;shot:" + shots() +
      "/connection-relayed.png;quit");
  EXPECT_EQ(g.connection_sets, (std::vector<int>{5}));
}

}  // namespace
