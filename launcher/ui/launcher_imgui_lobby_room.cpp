// The lobby room (view 7): who sits where, the room's chat, the answer to
// seat-swap requests, the Lobby Settings window and the prompts for what
// this machine still needs. Everything is read from the backend's table
// afresh each frame through one snapshot.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_lobby_text.h"

namespace vui {

// Runs one lobby frame: it pumps the netplay backend, reports this machine's card and launch
// state, tries a pending launch and, if still in a room, fills a snapshot that the seat tables and
// popups are drawn from. Player and spectator seats share one slot numbering, which the tables and
// the swap texts rely on. Delay, prediction and multitap edits go to the model and through
// callbacks to the backend. In the settings window a guest's delay, prediction and rollback values
// are reread each frame, the host's only once; clearing g_lobby_settings_synced makes the next
// draw read them again.
bool g_lobby_settings_synced = false;

namespace {

// In seconds of ui_clock_now. While the clock is below it, incoming seat requests are answered
// with no and no popup opens; 0 means nobody is being held off.
double s_swap_decline_until = 0.0;

const char* kHelpPortForward =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";
const char* kHelpManualDelay =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: use "
    "the frame value to the right for every player.";
// The literals are cut after the escapes because a hex escape takes in every hex digit that
// follows: \xA7 and 59 in one literal would be read as a single number.
const char* kHelpDelay =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) "
    "+ 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
const char* kHelpManualPrediction =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value to "
    "the right.\n\nLocked when Disable Rollback is on (delay-sync).";
const char* kHelpPrediction =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";
const char* kHelpMultitap =
    "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = faithful "
    "digital taps. Peers apply the host setting at launch.";

// Belongs to the item drawn just before the call. AllowWhenDisabled keeps the help readable for
// guests, whose settings are greyed out.
void wrapped_tooltip(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Gives 1 only when entry 0 of MemcardEnabled is on and np_local_memcard_has_card is above 0; zero
// and negative answers both become 0.
int local_card_state(const LauncherModel* m) {
  if (!m->settings.MemcardEnabled[0]) return 0;
  return np_local_memcard_has_card(m) > 0 ? 1 : 0;
}

// Draws rows from up to but not including to, capped by v.rows. Row numbers stay those of the
// whole view, so the second console's table starts at row 2, not 0. All views are passed on to
// each row, not only the one being drawn.
void seat_table(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t, const char* id,
                const LobbySeatView& v, int from, int to, const LobbySeatView* views, int view_count, bool is_host) {
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(v.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  const float text_h = ImGui::GetTextLineHeight();
  for (int r = from; r < to && r < v.rows; ++r) draw_lobby_seat_row(m, th, t, v, r, views, view_count, is_host, text_h);
  ImGui::EndTable();
}

// Draws the seats and below them the notes that follow from who sits there. The snapshot is const,
// so a seat change has to go through the callbacks and shows up in a later frame.
void seats_container(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t,
                     const LobbySnapshot& s) {
  void* u = t->user_data;
  char line[256];
  lobby_text_colored(th.eyebrow, "PLAYERS");
  ImGui::SameLine();
  std::snprintf(line, sizeof line, "  %d / %d seated", s.seated, s.max_players);
  lobby_text_colored(th.text_dim, line);
  if (m->np_notice[0]) lobby_text_wrapped_colored(th.warn, m->np_notice);
  ImGui::Dummy(ImVec2(0, 6));

  LobbySeatView views[2];
  int view_count = 1;
  // The fourth value is the view's first slot: players begin at 0 and spectators at
  // first_spectator_slot, so both tables use one numbering. The spectator view exists only when
  // there are such seats.
  views[0] = {s.seats, s.seat_present, s.max_players, 0, false, "P"};
  if (s.spectator_seats > 0)
    views[view_count++] = {s.spectators, s.spectator_present, s.spectator_seats, s.first_spectator_slot, true, "S"};

  if (!s.div_izez) {
    if (s.spectator_seats > 0) lobby_text_colored(th.text_dim, "Players");
    seat_table(m, th, t, "lobby_players", views[0], 0, s.max_players, views, view_count, s.is_host);
  } else {
    lobby_text_colored(th.accent, "DIV-Izez lobby");
    ImGui::SameLine(0, 0);
    lobby_text_colored(th.text_dim, " \xE2\x80\x94 two linked consoles, 2 players each");
    lobby_text_colored(th.text_dim, "Console A \xE2\x80\x94 Players 1 & 2");
    seat_table(m, th, t, "lobby_players_a", views[0], 0, 2, views, view_count, s.is_host);
    ImGui::Dummy(ImVec2(0, 6));
    lobby_text_colored(th.text_dim, "Console B \xE2\x80\x94 Players 3 & 4");
    // Console B gets rows 2 up to the seat count, 4 at most: three seats give it one row, four
    // give it two.
    seat_table(m, th, t, "lobby_players_b", views[0], 2, std::min(s.max_players, 4), views, view_count, s.is_host);
    // Console B is empty with fewer than three seats, or when seat index 2 is free and index 3 is
    // either free or does not exist. The test for exactly three seats comes first so that a fourth
    // seat is not looked up. With four seats and only index 3 taken, the line stays away.
    if (s.max_players < 3 || (!s.seat_present[2] && (s.max_players == 3 || !s.seat_present[3])))
      lobby_text_colored(th.text_dim, "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
  }

  // A negative card answer rules the note out. The second player must be seated, capable, have a
  // card and offer it; a missing guest_memcards_allowed counts as permission.
  if (s.max_players > 1 && s.seat_present[1] && t->set_local_memcard_state && np_local_memcard_has_card(m) >= 0) {
    const NetplayLobbyMember& p2 = s.seats[1];
    if (p2.memcard_capable && p2.has_slot1_card && p2.offers_card &&
        (!t->guest_memcards_allowed || t->guest_memcards_allowed(u))) {
      std::snprintf(line, sizeof line, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                    p2.name);
      lobby_text_wrapped_colored(th.text_dim, line);
    }
  }

  if (s.spectator_seats > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    lobby_text_colored(th.text_dim, "Spectators");
    seat_table(m, th, t, "lobby_spectators", views[1], 0, s.spectator_seats, views, view_count, s.is_host);
    bool host_watching = false;
    for (int i = 0; i < s.spectator_seats; ++i) host_watching |= s.spectator_present[i] && s.spectators[i].host;
    if (host_watching)
      lobby_text_wrapped_colored(th.text_dim, s.is_host ? "You are hosting from the spectator table: you keep save "
                                                          "states and the host controls; your controller is not in the "
                                                          "game."
                                                        : "The host is spectating and still runs the match.");
  }

  // Sums up the BIOS choice over the player seats alone: empty seats are passed over, and when no
  // seated player is the host, for instance because the host is spectating, no note is drawn.
  if (psx(m) && s.max_players > 0) {
    const NetplayLobbyMember* host = nullptr;
    bool all_dump = true;
    for (int i = 0; i < s.max_players; ++i) {
      if (!s.seat_present[i]) continue;
      if (s.seats[i].host) host = &s.seats[i];
      all_dump = all_dump && s.seats[i].bios_known && s.seats[i].has_scph_dump;
    }
    if (host) {
      const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
      ImGui::Dummy(ImVec2(0, 6));
      std::string text;
      LauncherColor c = th.good;
      // The host's own choice comes first: unknown or OpenBIOS settles it whatever the others
      // have. Otherwise one player without the dump, say the third of four, is enough for the
      // fallback text in the warning colour.
      if (!host->bios_known || host->uses_openbios) {
        text = std::string("Host has selected OpenBIOS for this session.") + note;
      } else if (all_dump) {
        text = std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + note;
      } else {
        text = std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + note;
        c = th.warn;
      }
      lobby_text_wrapped_colored(c, text.c_str());
    }
  }

  // 1 is still waiting, -1 was refused and stays on screen until OK, and 2 is cleared at once
  // without a word.
  const int swap = t->swap_request_state ? t->swap_request_state(u) : 0;
  if (swap == 1) {
    lobby_text_colored(th.text_dim, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
  } else if (swap == -1) {
    lobby_text_colored(th.warn, "That player kept their seat.");
    ImGui::SameLine();
    if (ImGui::SmallButton("OK##swapres") && t->clear_swap_request_state) t->clear_swap_request_state(u);
  } else if (swap == 2 && t->clear_swap_request_state) {
    t->clear_swap_request_state(u);
  }

  const double now = ui_clock_now();
  if (now < s_swap_decline_until) {
    // Cutting to int and adding 1 keeps the count above zero to the end: 29.4 s left shows 30, and
    // 0.4 s left shows 1.
    std::snprintf(line, sizeof line, "Declining seat requests for another %d s.", int(s_swap_decline_until - now) + 1);
    lobby_text_colored(th.text_dim, line);
  }

  if (s.is_host && (t->move_player || t->kick_player)) {
    ImGui::Dummy(ImVec2(0, 6));
    lobby_text_wrapped_colored(th.text_dim, s.spectator_seats > 0
                                                ? "Drag a row to move a player; drag between the tables to move "
                                                  "somebody in or out of play."
                                                : "Drag a row to move a player to another seat.");
  }
}

void side_container(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t) {
  // All three callbacks are needed for a working panel; lacking one, the room shows a plain line
  // instead. Text, serial and refocus flag live in the model, so they survive from frame to frame.
  if (t->lobby_chat_send && t->lobby_chat_count && t->lobby_chat_get) {
    ChatPanelIo io{t->user_data, t->lobby_chat_send, t->lobby_chat_count, t->lobby_chat_get};
    draw_chat_panel(m, th, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                    "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->np_lobby_chat_input,
                    sizeof m->np_lobby_chat_input, &m->np_lobby_chat_serial, &m->np_lobby_chat_refocus);
  } else {
    lobby_text_colored(th.eyebrow, "CHAT");
    ImGui::Dummy(ImVec2(0, 4));
    lobby_text_wrapped_colored(th.text_dim, "This build does not have lobby chat.");
  }
}

// Polls for a request every frame and keeps the asker's name and slot in statics, as the popup
// outlives the frame in which the request was read.
void swap_request(VantraLauncherCNetplayCallbacks* t, const LobbySnapshot& s, const LauncherTheme& th) {
  static char s_name[64];
  static int s_their_slot = -1;
  void* u = t->user_data;
  if (t->incoming_swap_request) {
    char name[64] = {0};
    int slot = -1;
    if (t->incoming_swap_request(u, name, sizeof name, &slot)) {
      name[sizeof name - 1] = 0;
      // Inside the decline window the request is refused right here, before the name is stored, so
      // an open popup keeps its asker.
      if (ui_clock_now() < s_swap_decline_until) {
        if (t->answer_swap_request) t->answer_swap_request(u, 0);
      } else {
        std::memcpy(s_name, name, sizeof s_name);
        s_their_slot = slot;
        if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
      }
    }
  }
  if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s wants to swap seats with you.", s_name[0] ? s_name : "Another player");
  ImGui::TextUnformatted(text);
  if (s_their_slot >= 0) {
    // Turns a slot into the label players see. Slot 2 reads P3; with first_spectator_slot 4, slot
    // 5 is 5 - 4 + 1, so S2. Without spectator seats every slot is a player seat.
    if (s.spectator_seats <= 0 || s_their_slot < s.first_spectator_slot)
      std::snprintf(text, sizeof text, "They are in P%d; you would move there.", s_their_slot + 1);
    else
      std::snprintf(text, sizeof text, "They are watching from S%d; you would move there and they would take your seat.",
                    s_their_slot - s.first_spectator_slot + 1);
    lobby_text_colored(th.text_dim, text);
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::Button("Swap", ImVec2(120, 0))) {
    if (t->answer_swap_request) t->answer_swap_request(u, 1);
    ImGui::CloseCurrentPopup();
  }
  lobby_mark("swap");
  ImGui::SameLine();
  if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
    if (t->answer_swap_request) t->answer_swap_request(u, 0);
    // Only this button starts the 30 second window, so later requests are refused without asking
    // until it runs out.
    s_swap_decline_until = ui_clock_now() + 30.0;
    ImGui::CloseCurrentPopup();
  }
  lobby_mark("keep_seat");
  ImGui::EndPopup();
}

void display_combo(LauncherModel* m) {
  if (!m->netplay_view_labels || m->netplay_view_count <= 1) return;
  int& v = m->settings.NetplayView;
  // v refers to the setting itself, so an index that does not fit the label list is put back to 0
  // in the settings before it is used, and a choice is stored at once.
  if (v < 0 || v >= m->netplay_view_count) v = 0;
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("Your display##netplay_view", m->netplay_view_labels[v])) {
    for (int i = 0; i < m->netplay_view_count; ++i)
      if (ImGui::Selectable(m->netplay_view_labels[i] ? m->netplay_view_labels[i] : "", i == v)) v = i;
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Only changes your view. Other players can use a different size.");
  ImGui::Dummy(ImVec2(0, 4));
}

}  // namespace

void lobby_reset_for_test() {
  s_swap_decline_until = 0.0;
  g_lobby_settings_synced = false;
  lobby_prompts_reset();
}

// Shows the room's address and the match settings. np_room_settings_open is the request the popup
// follows, so every way out has to clear it or the popup opens again next frame.
void draw_lobby_settings(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t,
                         bool is_host) {
  static bool s_public_asked_for_lan = false;
  void* u = t->user_data;
  if (m->np_room_settings_open && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  bool open = true;
  if (!ImGui::BeginPopupModal("Lobby Settings", &open)) {
    if (!open) m->np_room_settings_open = false;
    return;
  }
  if (!open) {
    m->np_room_settings_open = false;
    ImGui::CloseCurrentPopup();
  }
  lobby_text_colored(th.eyebrow, "ROOM");
  ImGui::Dummy(ImVec2(0, 4));
  if (m->np_lan_room) {
    char address[64], port[16];
    lobby_split_address(m->np_lan_room_address, address, port);
    // The public address is asked for once, the first time a LAN room's settings are shown; later
    // frames only read np_public_address.
    if (!s_public_asked_for_lan) {
      s_public_asked_for_lan = true;
      m->np_public_address_asked = true;
      char pub[64] = {0};
      if (!t->public_address || !t->public_address(u, pub, sizeof pub) || !pub[0])
        std::snprintf(m->np_public_address, sizeof m->np_public_address, "Unavailable");
      else
        std::snprintf(m->np_public_address, sizeof m->np_public_address, "%s", pub);
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    lobby_text_colored(th.text_dim, "LAN IP Address");
    ImGui::SameLine(avail - 96);
    lobby_text_colored(th.text_dim, "Port");
    lobby_readonly_field("##lobby_ip", address, avail - 96 - 8);
    ImGui::SameLine(0, 8);
    lobby_readonly_field("##lobby_port", port, 96);
    ImGui::Dummy(ImVec2(0, 4));
    lobby_text_colored(th.text_dim, "Public IP Address");
    lobby_readonly_field("##lobby_public_ip", m->np_public_address, avail - ImGui::GetFrameHeight() - 8);
    ImGui::SameLine(0, 8);
    ImGui::Button("?", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    wrapped_tooltip(kHelpPortForward);
  } else {
    char server[256];
    const char* url = t->lobby_server_url ? t->lobby_server_url(u) : nullptr;
    // Falls back in steps: the backend's address, then the one in the model, then the bare words.
    std::snprintf(server, sizeof server, "%s",
                  url && *url ? url : m->np_lobby_url[0] ? m->np_lobby_url : "lobby server");
    lobby_text_colored(th.text_dim, "Lobby Server");
    lobby_readonly_field("##lobby_server", server, ImGui::GetContentRegionAvail().x);
    char relay[200] = {0};
    if (t->match_relay_text && t->match_relay_text(u, relay, sizeof relay) && relay[0]) {
      relay[sizeof relay - 1] = 0;
      std::snprintf(m->np_relay_text, sizeof m->np_relay_text, "%s", relay);
      ImGui::Dummy(ImVec2(0, 4));
      lobby_text_colored(th.text_dim, "Match Relay");
      lobby_text_wrapped_colored(th.text, relay);
    }
  }

  ImGui::Dummy(ImVec2(0, 14));
  lobby_text_colored(th.eyebrow, "MATCH SETTINGS");
  if (!is_host) {
    ImGui::SameLine(0, 0);
    lobby_text_colored(th.text_dim, " (set by the host)");
  }
  ImGui::Dummy(ImVec2(0, 4));
  // A guest follows the backend every frame. The host reads it once and then keeps the model's
  // values, so that an edit is not overwritten by the next read.
  if (!is_host || !g_lobby_settings_synced) {
    m->np_input_delay = lobby_clamp_delay(t->input_delay ? t->input_delay(u) : m->np_input_delay);
    m->np_prediction = lobby_clamp_prediction(t->input_prediction ? t->input_prediction(u) : m->np_prediction);
    if (t->rollback_enabled) m->np_rollback = t->rollback_enabled(u) != 0;
    g_lobby_settings_synced = true;
  }
  // Covers everything down to the matching EndDisabled before Close, so a guest can read the
  // settings and shut the window but not change them.
  ImGui::BeginDisabled(!is_host);
  if (launcher_debug_active()) {
    script_state_set("lobby/settings", is_host ? "enabled" : "disabled");
    script_state_set("lobby/delay", std::to_string(m->np_input_delay).c_str());
    script_state_set("lobby/manual-delay", m->np_manual_delay ? "1" : "0");
  }

  if (t->connection_type_count && t->connection_type_name && t->connection_type) {
    const int n = t->connection_type_count(u);
    const int current = t->connection_type(u);
    // Stays when no listed entry has the current id, since entries are matched by id and not by
    // position.
    const char* preview = "Unsupported connection type";
    for (int i = 0; i < n; ++i) {
      int id = -1;
      const char* name = t->connection_type_name(u, i, &id);
      if (name && id == current) preview = name;
    }
    // The closed combo and each open entry are marked so a script can pick one.
    static const char* const kEntryMarks[] = {"connection_type/0", "connection_type/1", "connection_type/2",
                                              "connection_type/3", "connection_type/4", "connection_type/5",
                                              "connection_type/6", "connection_type/7"};
    const bool open = n > 0 && ImGui::BeginCombo("Connection type", preview);
    if (n > 0 && !open) lobby_mark("connection_type");
    if (open) {
      for (int i = 0; i < n; ++i) {
        int id = -1;
        const char* name = t->connection_type_name(u, i, &id);
        if (!name) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(name, id == current) && t->set_connection_type) t->set_connection_type(u, id);
        // Entries past the eighth can still be picked but carry no mark, as the table of marks
        // ends there.
        if (i < int(sizeof kEntryMarks / sizeof kEntryMarks[0])) lobby_mark(kEntryMarks[i]);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    script_text(preview);
    if (launcher_debug_active()) script_state_set("lobby/connection", preview);
  }

  ImGui::TextUnformatted("Manual Input Delay");
  ImGui::SameLine();
  lobby_text_colored(th.text_dim, "(frames)");
  bool manual = m->np_manual_delay != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_manual_delay = manual ? 1 : 0;
  lobby_mark("manual_input_delay");
  wrapped_tooltip(kHelpManualDelay);
  ImGui::SameLine();
  // Nested in the host-only block: ImGui keeps the outer state, so this field opens only for a
  // host with manual delay on.
  ImGui::BeginDisabled(!m->np_manual_delay);
  ImGui::SetNextItemWidth(140);
  int delay = m->np_input_delay;
  const bool delay_edit = ImGui::InputInt("##lobby_input_delay", &delay, 1);
  lobby_mark("lobby_input_delay");
  if (launcher_debug_active()) {
    // The field's text, left of its step buttons, for a script's press.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    char at[48];
    std::snprintf(at, sizeof at, "%d,%d", int(a.x + 12), int((a.y + b.y) * 0.5f));
    script_state_set("item:lobby_input_delay/text", at);
  }
  // Reacts to each edit and also to leaving the field after one. delay is only a copy; the model
  // and the backend both get the clamped value.
  if (delay_edit || ImGui::IsItemDeactivatedAfterEdit()) {
    m->np_input_delay = lobby_clamp_delay(delay);
    if (t->set_input_delay) t->set_input_delay(u, m->np_input_delay);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::Button("?##input_delay_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
  wrapped_tooltip(kHelpDelay);

  ImGui::Dummy(ImVec2(0, 4));
  ImGui::TextUnformatted("Manual Input Prediction");
  ImGui::SameLine();
  lobby_text_colored(th.text_dim, "(frames)");
  // With rollback off neither the checkbox nor the field can be used; inside, the field also needs
  // the manual box ticked.
  ImGui::BeginDisabled(!m->np_rollback);
  bool manual_p = m->np_manual_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_manual_prediction = manual_p ? 1 : 0;
  wrapped_tooltip(kHelpManualPrediction);
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_manual_prediction);
  ImGui::SetNextItemWidth(140);
  int pred = m->np_prediction;
  const bool pred_edit = ImGui::InputInt("##lobby_input_prediction", &pred, 1);
  lobby_mark("lobby_input_prediction");
  if (pred_edit || ImGui::IsItemDeactivatedAfterEdit()) {
    m->np_prediction = lobby_clamp_prediction(pred);
    if (t->set_input_prediction) t->set_input_prediction(u, m->np_prediction);
  }
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::Button("?##input_prediction_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
  wrapped_tooltip(kHelpPrediction);

  ImGui::Dummy(ImVec2(0, 4));
  if (launcher_model_multitap_analog_available(m)) {
    // The backend's value wins when it can be asked; the model's is used only without that
    // callback.
    bool analog = t->multitap_analog ? t->multitap_analog(u) != 0 : m->np_multitap_analog;
    if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
      m->np_multitap_analog = analog;
      if (t->set_multitap_analog) t->set_multitap_analog(u, analog ? 1 : 0);
    }
    wrapped_tooltip(kHelpMultitap);
    ImGui::Dummy(ImVec2(0, 4));
  }
  ImGui::EndDisabled();

  ImGui::Dummy(ImVec2(0, 4));
  const bool close = ImGui::Button(launcher_i18n_text("Close"), ImVec2(120, 0));
  lobby_mark("settings/close");
  if (close) {
    m->np_room_settings_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The order counts: pump the backend first, so everything below reads fresh state, then report
// this machine's state and try a pending launch, and only then check for the room and take the
// snapshot. The lobby's popups are drawn last, from that same snapshot.
void draw_lobby(LauncherModel* m, const LauncherTheme& th) {
  if (!m || !m->netplay_available || !m->netplay) return;
  VantraLauncherCNetplayCallbacks* t = m->netplay;
  void* u = t->user_data;
  display_combo(m);
  if (t->pump) t->pump(u);
  np_ingest_last_error(m, t);
  if (t->set_local_memcard_state && psx(m)) t->set_local_memcard_state(u, local_card_state(m), -1);
  if (t->set_can_launch) t->set_can_launch(u, launcher_model_can_launch(m) ? 1 : 0);
  if (t->launch_pending && t->launch_pending(u)) np_try_launch(m);
  // Without the callback the model's LAN flag decides. Once out of the room the function stops
  // here, so no popup is drawn from an old snapshot.
  const bool in_room = t->in_room ? t->in_room(u) != 0 : m->np_lan_room;
  if (!in_room) {
    lobby_text_colored(th.text_dim, "Leaving lobby\xE2\x80\xA6");
    return;
  }
  static LobbySnapshot s;
  np_lobby_snapshot(m, t, &s);

  const float width = ImGui::GetContentRegionAvail().x;
  // From 920 pixels on, the chat gets a fixed 380 with a gap of 20, which leaves the seats at
  // least 520; below that the two are stacked.
  const bool side_by_side = width >= 920;
  if (side_by_side) {
    begin_container("lobby_seats", ImVec2(width - 380 - 20, 0), false, 0);
    seats_container(m, th, t, s);
    ImGui::EndChild();
    // begin_container leaves a style colour pushed, so its EndChild needs this pop after it.
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 20);
    begin_container("lobby_side", ImVec2(380, 0), false, 0);
    side_container(m, th, t);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  } else {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_child_auto_height("lobby_seats", 0, false, ImGuiWindowFlags_NavFlattened);
    seats_container(m, th, t, s);
    end_child_auto_height();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 12));
    // draw_chat_panel sizes its log from the height it is given, so the stacked chat needs a fixed
    // one; the seats above grow with their rows.
    begin_container("lobby_side", ImVec2(0, 320), false, 0);
    side_container(m, th, t);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }

  draw_lobby_settings(m, th, t, s.is_host);
  swap_request(t, s, th);
  lobby_rom_prompt(m, th, s.cannot_launch);
  draw_lobby_mods_popup(m, th, t, s.is_host);
  // Waits until the mods popup is closed and the game can start, so the player is asked for one
  // thing at a time.
  if (!m->np_lobby_mods_open && !s.cannot_launch) lobby_files_prompt(m, th, t, s.is_host);
}

}  // namespace vui
