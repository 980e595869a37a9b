// The netplay dialogs: Host Lobby, the lobby password prompt, Join Direct,
// Automatch with its Match found prompt, Report Message, Player Name, and a
// player's right-click menu. Each opens while its model flag is set and
// clears the flag when it closes. Names from other players are drawn as
// plain text, never as a format.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/launcher_imgui_netplay_widgets.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_lobby_text.h"
#include "launcher/ui/launcher_udp_port.h"
#include "launcher/ui/vantra_moderation.h"

namespace vui {

namespace {

using namespace np_widgets;

// Taking the destination by array reference lets the compiler supply its size, so a long source is
// cut to N-1 characters and terminated. A null source gives an empty string. It does not compile
// for a plain pointer destination, which would have no known size.
template <size_t N>
void copy(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

// Opens the popup while its flag holds, centred; a flag cleared elsewhere
// closes it.
bool begin_modal(const char* id, bool open, float width) {
  // OpenPopup is called just when the popup is not open yet, since the flag stays set for as long
  // as the dialog is up. ImGui ties a popup to the current ID stack, so this must run at the same
  // ID level each frame.
  if (open && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // A height of 0 lets ImGui fit that axis to the content. A width of 0 skips the call, so the
  // dialog sizes itself in both directions.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return false;
  // The popup is still open in ImGui although the flag was cleared, so it is closed from inside,
  // between begin and end, as ImGui requires. EndPopup is called here because callers return at
  // once on false.
  if (!open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  // A true result means the popup is begun, and the caller must finish it with EndPopup on its way
  // out.
  script_text(id);
  return true;
}

// Draws a button of the given width with automatic height, greyed out when not enabled. The button
// is the last item submitted here, which lets a caller ask ImGui about hovering straight after the
// call.
bool button(const char* label, float width, const char* item, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(width, 0));
  ImGui::EndDisabled();
  mark(item);
  return pressed && enabled;
}

// Lets only digits into a port field.
int digits_only(ImGuiInputTextCallbackData* d) {
  // ImGui drops the typed character when a character filter returns 1 and keeps it on 0.
  return (d->EventChar >= '0' && d->EventChar <= '9') ? 0 : 1;
}

// Records what kind of room was joined. An id such as "lan:myhost:7777" marks a LAN room and
// stores "myhost:7777" as its address; another id clears both, so no address is left over from an
// earlier LAN room.
void after_join(LauncherModel* m, const char* id, int max_players) {
  if (std::strncmp(id, "lan:", 4) == 0) {
    m->np_lan_room = true;
    std::snprintf(m->np_lan_room_address, sizeof m->np_lan_room_address, "%.95s", id + 4);
  } else {
    m->np_lan_room = false;
    m->np_lan_room_address[0] = 0;
  }
  // A reported size of 0 or 1 is no usable player count, so the model's limit for this kind of
  // room stands in. np_lan_room has to be set before this line because it selects that limit.
  m->np_room_max_players = max_players > 1 ? max_players : launcher_model_netplay_room_max_players(m, m->np_lan_room);
}

// The warning line at the foot of the Host Lobby dialog. create_lobby writes it on failure and
// empties it on success; closing the dialog empties it too, so an old message does not greet the
// next opening.
char s_create_status[160] = "";
// Zero means no join is pending. The dialogs set it through np_note_join_started once join_lobby
// returns 0, and np_join_failure_ingest sets it back to 0 when the outcome is known.
int s_join_kind = 0;  // a join that answers later: 1 a lobby, 2 Direct IP

// Shared by two paths: join_lobby refusing at once with -3 in the Join Direct dialog, and a
// connect_timeout_lan code that arrives after that dialog has closed.
const char kNoResponse[] =
    "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the firewall "
    "allows the game port.";

struct Reason {
  const char* code;
  const char* label;
};
// The position in this table is the value kept in np_report_reason and handed to report_player, so
// reordering the rows changes what a report says. The report dialog also has the bounds 6 and 7
// written out, which must follow a change in length.
const Reason kReasons[7] = {{"harassment", "Harassment"},         {"hate_speech", "Hate speech"},
                            {"threats", "Threats"},               {"sexual_content", "Sexual content"},
                            {"spam", "Spam"},                     {"cheating_claim", "Cheating claim"},
                            {"other", "Something else"}};

// Brings the stored size into 2 to 8 first and then under the model's limit for the chosen mode.
// With a limit of 4, a stored 12 becomes 8 and then 4, and a stored 0 becomes 2.
void clamp_max_players(LauncherModel* m) {
  const int limit = launcher_model_netplay_room_max_players(m, m->np_host_lan);
  m->np_room_max_players = std::min(limit, std::clamp(int(m->np_room_max_players), 2, 8));
}

// Runs the checks that can refuse a lobby, passes on the session settings, creates the lobby and
// then stores what was used. Each failure returns with the dialog flag still set, so the player
// sees the message and can try again.
void create_lobby(LauncherModel* m, VantraLauncherCNetplayCallbacks* np) {
  // The name check comes before any connection or port work. Its message goes to np_host_error,
  // which is drawn under the name field and clears on the next edit, unlike the status line at the
  // foot.
  if (np && np->name_rejected && m->np_room_name[0] && np->name_rejected(np->user_data, m->np_room_name)) {
    copy(m->np_host_error, "That lobby name can't be used. Please rename the lobby.");
    return;
  }
  if (!np || !np->create_lobby) return;
  const bool lan = m->np_host_lan;
  // Only an online lobby needs the lobby server, so a LAN lobby is created without starting a
  // connection.
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_host_address[0] ? m->np_host_address : "127.0.0.1",
                m->np_host_port[0] ? m->np_host_port : "7777");
  // The port is read back from the finished endpoint, so the 7777 used for an empty field is
  // covered by the checks below as well.
  const int port = launcher_endpoint_port(endpoint);
  char busy[160], none[160];
  std::snprintf(busy, sizeof busy, "Port %s is already in use. Choose a different port for this LAN lobby.",
                m->np_host_port);
  std::snprintf(none, sizeof none, "No free UDP port near %s. Try again.", m->np_host_port);
  // A LAN lobby keeps the port the player chose and refuses if it is taken. An online lobby may
  // move: if 7777 is busy and the search returns 7779, the endpoint is rewritten to end in 7779.
  if (lan) {
    if (!launcher_udp_port_available(port)) {
      copy(s_create_status, busy);
      return;
    }
  } else {
    const int free_port = launcher_udp_find_free_port(port, 32);
    if (free_port < 0 || launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0) {
      copy(s_create_status, none);
      return;
    }
  }
  const char* name = m->np_room_name[0] ? m->np_room_name : "Netplay Lobby";
  // The size is clamped again right before use because create_lobby is handed the value straight
  // from the model.
  clamp_max_players(m);
  // Rollback, prediction and delay are handed over before create_lobby is called. Each setter is
  // optional, and a null one is skipped.
  if (np->set_rollback_enabled) np->set_rollback_enabled(np->user_data, m->np_rollback ? 1 : 0);
  if (np->set_input_prediction) np->set_input_prediction(np->user_data, m->np_prediction);
  if (np->set_input_delay) np->set_input_delay(np->user_data, m->np_input_delay);
  const int rc = np->create_lobby(np->user_data, name, endpoint, m->np_host_password, &m->settings, lan ? 1 : 0,
                                  m->np_room_max_players);
  // A result of -4 is shown with the same port messages as the checks above: the busy text for
  // LAN, the no-free-port text for online.
  if (rc == -4) {
    copy(s_create_status, lan ? busy : none);
    return;
  }
  if (rc != 0) {
    copy(s_create_status, "Could not create lobby.");
    return;
  }
  // Writes the port really used back to the field. After a move from 7777 to 7779 the field reads
  // 7779, and the save below stores that number. The last colon is the one searched for, since the
  // port follows it.
  const char* colon = std::strrchr(endpoint, ':');
  if (colon) copy(m->np_host_port, colon + 1);
  copy(m->np_lan_room_address, endpoint);
  // This copies as many bytes as np_preferred_address holds, so np_host_address must be at least
  // that large.
  std::memcpy(m->np_preferred_address, m->np_host_address, sizeof m->np_preferred_address);
  np_save_network_settings(m);
  s_create_status[0] = 0;
  m->np_room_max_players_reported = m->np_room_max_players;
  // A lobby asked for as online still counts as a LAN room when there is no is_connected callback
  // or it reports no connection.
  m->np_lan_room = lan || !np->is_connected || !np->is_connected(np->user_data);
  m->np_host_modal_open = false;
}

}  // namespace

// Call this after join_lobby has returned 0, with 1 for a listed lobby or 2 for Direct IP. The
// number decides which dialog comes back if the join fails later.
void np_note_join_started(int kind) { s_join_kind = kind; }

// Handles joins that were accepted at first and refused later. The dialog has closed by then, so
// this waits for either a room or an error code and reopens the matching dialog with a notice. It
// does nothing while no join is pending.
void np_join_failure_ingest(LauncherModel* m, VantraLauncherCNetplayCallbacks* np) {
  if (!m || !np || !s_join_kind) return;
  // Being in a room settles the join as a success, so it is tested before the error code.
  if (np->in_room && np->in_room(np->user_data)) {
    s_join_kind = 0;
    return;
  }
  const char* code = np->last_error_code ? np->last_error_code(np->user_data) : nullptr;
  // No code yet means the join is still undecided, so s_join_kind is kept and the next call looks
  // again.
  if (!code || !*code) return;
  const std::string c = code;
  if (c == "password_wrong") {
    notice(m, "Incorrect password.");
    // A listed lobby gets the password prompt back with an emptied field. Direct IP gets its own
    // dialog back, with the address, port and password as they were typed.
    if (s_join_kind == 1) {
      m->np_password[0] = 0;
      m->np_password_modal_open = true;
    } else {
      m->np_join_direct_open = true;
    }
  } else if (c == "connect_timeout_lan" && s_join_kind == 2) {
    notice(m, kNoResponse);
    m->np_join_direct_open = true;
  } else {
    // Other codes end the wait but are not cleared, so last_error_code can still be read
    // elsewhere. This includes connect_timeout_lan for a listed lobby, as the branch above asks
    // for kind 2.
    s_join_kind = 0;
    return;  // the page's own sentence for it
  }
  s_join_kind = 0;
  // The error has been turned into a notice by now. Clearing it keeps the same code from being
  // taken for the result of the next join.
  if (np->clear_last_error) np->clear_last_error(np->user_data);
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_modal("Host Lobby", m->np_host_modal_open, 520)) {
    // begin_modal also returns false when the flag was cleared elsewhere, so the status line is
    // emptied here for the ways of closing that bypass the Cancel button.
    if (!m->np_host_modal_open) s_create_status[0] = 0;
    return;
  }
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  text_in(th.text_dim, tr("Lobby name"));
  ImGui::SetNextItemWidth(430);
  if (lobby_emoji_input("##host_lobby_name", m->np_room_name, sizeof m->np_room_name)) m->np_host_error[0] = 0;
  mark("host/name");
  if (m->np_host_error[0]) wrapped_in(th.warn, m->np_host_error, 480);

  // A missing callback counts as no lobby kinds, and the type selector is then left out.
  const bool kinds = np && np->lobby_kinds_available && np->lobby_kinds_available(np->user_data);
  if (kinds) {
    static const char* const kKinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                          "DIV-Izez \xE2\x80\x94 2 consoles, 4 players"};
    text_in(th.text_dim, tr("Lobby Type"));
    int kind = np->lobby_kind ? np->lobby_kind(np->user_data) : 0;
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", kKinds[kind == 1 ? 1 : 0])) {
      for (int k = 0; k < 2; ++k)
        if (ImGui::Selectable(kKinds[k], kind == k) && np->set_lobby_kind) np->set_lobby_kind(np->user_data, k);
      ImGui::EndCombo();
    }
    // Read again because a click in the list above may have changed the kind, and the hint and
    // player count below must match the new one in this same frame.
    kind = np->lobby_kind ? np->lobby_kind(np->user_data) : 0;
    if (kind == 1) {
      ImGui::SameLine();
      text_in(th.text_dim, tr("P1/P2 on console A, P3/P4 on console B"));
    }
    // The kind dictates the size on every frame, 4 for kind 1 and otherwise 2, which is why the
    // Max Players list is disabled below. The clamp that follows can still lower it to the limit
    // of the chosen mode.
    m->np_room_max_players = kind == 1 ? 4 : 2;
  }

  const int limit = launcher_model_netplay_room_max_players(m, m->np_host_lan);
  // The online limit is fetched as well so the dialog can tell a LAN host that a larger room is
  // possible online.
  const int online_limit = launcher_model_netplay_room_max_players(m, 0);
  clamp_max_players(m);
  text_in(th.text_dim, tr("Max Players"));
  const bool fixed = limit <= 2 || kinds;
  ImGui::BeginDisabled(fixed);
  ImGui::SetNextItemWidth(140);
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", int(m->np_room_max_players));
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= std::min(limit, 8); ++n) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == m->np_room_max_players)) {
        m->np_room_max_players = n;
        if (np && np->set_max_players) {
          // The callback answers with the rollback setting for the new size: 0 turns it off and a
          // positive value turns it on. A negative answer leaves the player's choice alone.
          const int rb = np->set_max_players(np->user_data, n);
          if (rb >= 0) m->np_rollback = rb != 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  const int kind_now = kinds && np->lobby_kind ? np->lobby_kind(np->user_data) : 0;
  // With a LAN limit of 2 and an online limit of 4, this says that LAN rooms are 2-player and that
  // hosting online allows up to 4. When the limits do not differ, the other branch explains why
  // the list is disabled.
  if (m->np_host_lan && std::min(limit, 8) < online_limit) {
    ImGui::SameLine();
    char t[96];
    std::snprintf(t, sizeof t, tr("(LAN / Direct IP rooms are %d-player)"), std::min(limit, 8));
    text_in(th.text_dim, t);
    std::snprintf(t, sizeof t, tr("Host online for up to %d players."), online_limit);
    text_in(th.text_dim, t);
  } else if (fixed) {
    ImGui::SameLine();
    text_in(th.text_dim, !kinds ? tr("(this game is 2-player)")
                                : kind_now == 1 ? tr("(set by lobby type)") : tr("(one console seats 2)"));
  }

  // The checkbox needs both the getter and the setter, and it is left out for LAN lobbies. The
  // value is read from the callback each frame, so the model keeps no copy of it.
  if (np && np->spectators_allowed && np->set_spectators_allowed && !m->np_host_lan) {
    bool allow = np->spectators_allowed(np->user_data) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &allow)) np->set_spectators_allowed(np->user_data, allow ? 1 : 0);
    ImGui::SameLine();
    char t[64];
    // The 4 is used for this text only and is not passed to a callback. The string from tr serves
    // as the format, so a translation has to keep its single %d.
    std::snprintf(t, sizeof t, tr("up to %d, on top of the players"), 4);
    text_in(th.text_dim, t);
  }

  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_in(th.text_dim, tr("Advertised IP Address"));
    ImGui::TableSetColumnIndex(1);
    text_in(th.text_dim, tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With no choice to offer, the address is shown as a read-only field that can be copied. A
    // list appears from two addresses up.
    if (m->np_host_address_count < 2) {
      np_copyable_readonly_input("##host_ip", m->np_host_address, sizeof m->np_host_address);
    } else {
      // Builds the text for one address, "label (address)" when it has a label and the bare
      // address otherwise. The closed box and the list rows share it so that they read alike.
      auto entry = [&](int k, char* out, size_t size) {
        if (m->np_host_address_labels[k][0])
          std::snprintf(out, size, "%s (%s)", m->np_host_address_labels[k], m->np_host_addresses[k]);
        else
          std::snprintf(out, size, "%s", m->np_host_addresses[k]);
      };
      int cur = 0;
      for (int k = 0; k < m->np_host_address_count; ++k)
        if (std::strcmp(m->np_host_addresses[k], m->np_host_address) == 0) {
          cur = k;
          break;
        }
      char pv[160];
      entry(cur, pv, sizeof pv);
      if (ImGui::BeginCombo("##host_ip", pv)) {
        for (int k = 0; k < m->np_host_address_count; ++k) {
          char e[160];
          entry(k, e, sizeof e);
          // The index keeps the rows apart for ImGui even if two of them have the same text.
          ImGui::PushID(k);
          if (ImGui::Selectable(e, k == cur)) {
            // The pick becomes both the address in use and the preferred one, and it is saved at
            // once without waiting for Create Lobby.
            copy(m->np_host_address, m->np_host_addresses[k]);
            copy(m->np_preferred_address, m->np_host_addresses[k]);
            np_save_network_settings(m);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->np_host_port, sizeof m->np_host_port, ImGuiInputTextFlags_CallbackCharFilter,
                     digits_only);
    mark("host/port");
    // Saves once the field loses focus after a change, so settings are not written on each
    // keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }

  text_in(th.text_dim, tr("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password,
                   ImGuiInputTextFlags_Password);
  mark("host/password");
  ImGui::Spacing();
  if (button(tr("Cancel"), 120, "host/cancel")) {
    m->np_host_modal_open = false;
    s_create_status[0] = 0;
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  const bool can = np_host_create_enabled(m->np_host_port, m->np_host_address, disc_ok);
  if (button(tr("Create Lobby"), 150, "host/create", can)) create_lobby(m, np);
  // The tooltip belongs to the item drawn last, so nothing may be drawn between the button and
  // this test. AllowWhenDisabled is needed because a failed disc check is passed on to
  // np_host_create_enabled, and ImGui reports no hover on a disabled item by default.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", m->disc_info.disc_note[0] ? m->disc_info.disc_note
                                                      : tr("Mount the supported .cue dump for netplay."));
  if (s_create_status[0]) wrapped_in(th.warn, s_create_status, 480);
  // Cancel and a successful create_lobby both just clear the flag. The popup itself is closed
  // here, after its content is drawn and before EndPopup.
  if (!m->np_host_modal_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Asks for the password of the lobby selected in the list and joins it. On success the dialog
// closes at once, although a wrong password may still be reported later, which
// np_join_failure_ingest handles.
void draw_netplay_password_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_modal("Join Lobby", m->np_password_modal_open, 0)) return;
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  ImGui::SetNextItemWidth(320);
  // EnterReturnsTrue makes the field report the Enter key, so Enter works like the Join button.
  const bool enter = ImGui::InputText(tr("Password"), m->np_password, sizeof m->np_password,
                                      ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
  mark("join/password");
  if (m->np_notice[0]) wrapped_in(th.warn, m->np_notice, 360);
  if (button(tr("Cancel"), 120, "join/cancel")) m->np_password_modal_open = false;
  ImGui::SameLine();
  if ((button(tr("Join"), 120, "join/join") || enter) && np && np->lobby_get && np->join_lobby) {
    NetplayLobbyRow row;
    std::memset(&row, 0, sizeof row);
    if (np->lobby_get(np->user_data, m->np_selected_lobby, &row)) {
      // The id is terminated by hand before it is used as a string, so a callback that fills the
      // whole array cannot cause a read past its end.
      row.id[sizeof row.id - 1] = 0;
      char endpoint[64] = "";
      // The guest needs a local endpoint of its own before joining. A nonzero result means none
      // could be prepared, and join_lobby is then not called.
      if (launcher_udp_prepare_guest_bind(endpoint, sizeof endpoint) != 0) {
        notice(m, "No free UDP port near 7778. Try again.");
      } else {
        const int rc = np->join_lobby(np->user_data, row.id, m->np_password, endpoint);
        // Zero means the join was started, so the room details are recorded and the pending kind
        // is set to 1. The other results leave the dialog open with a notice, ready for another
        // attempt.
        if (rc == 0) {
          after_join(m, row.id, row.max_players);
          m->np_password_modal_open = false;
          m->np_notice[0] = 0;
          np_note_join_started(1);
        } else if (rc == -2) {
          notice(m, "Incorrect password.");
        } else if (rc == -3) {
          notice(m, "No LAN/Direct IP lobby at that address.");
        } else {
          notice(m, "Could not join lobby.");
        }
      }
    }
  }
  if (!m->np_password_modal_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_modal("Join Direct", m->np_join_direct_open, 0)) return;
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  wrapped_in(th.text,
             tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                "port-forwarded to the host PC. Online (Brix) lobbies: join from the server list instead."),
             460);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Host IP"), m->np_join_address, sizeof m->np_join_address);
  mark("direct/ip");
  ImGui::SetNextItemWidth(160);
  ImGui::InputText(tr("Port"), m->np_join_port, sizeof m->np_join_port, ImGuiInputTextFlags_CallbackCharFilter,
                   digits_only);
  mark("direct/port");
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Password (optional)"), m->np_password, sizeof m->np_password, ImGuiInputTextFlags_Password);
  mark("direct/password");
  if (m->np_notice[0]) wrapped_in(th.warn, m->np_notice, 460);
  if (button(tr("Cancel"), 120, "direct/cancel")) m->np_join_direct_open = false;
  ImGui::SameLine();
  // Joining needs some address text and a port that np_port_text_valid accepts. Until then the
  // button is disabled.
  const bool can = m->np_join_address[0] && np_port_text_valid(m->np_join_port);
  ImGui::BeginDisabled(!can);
  const bool join = ImGui::Button(tr("Join Direct"), ImVec2(140, 0));
  ImGui::EndDisabled();
  mark("direct/join");
  if (join && can && np && np->join_lobby) {
    char id[96];
    // Direct IP goes through the same join_lobby call as a listed lobby, with an id built from the
    // fields, such as "lan:myhost:7777".
    std::snprintf(id, sizeof id, "lan:%s:%s", m->np_join_address[0] ? m->np_join_address : "127.0.0.1",
                  m->np_join_port[0] ? m->np_join_port : "7777");
    char endpoint[64] = "";
    if (launcher_udp_prepare_guest_bind(endpoint, sizeof endpoint) != 0) {
      notice(m, "No free UDP port near 7778. Try again.");
    } else {
      const int rc = np->join_lobby(np->user_data, id, m->np_password, endpoint);
      if (rc == 0) {
        m->np_lan_room = true;
        // Skips the four characters of "lan:", leaving the address and port.
        copy(m->np_lan_room_address, id + 4);
        // There is no lobby row to read a size from here, so the model's LAN limit is used.
        m->np_room_max_players = launcher_model_netplay_room_max_players(m, 1);
        m->np_notice[0] = 0;
        m->np_join_direct_open = false;
        np_note_join_started(2);
      } else if (rc == -2) {
        notice(m, "Incorrect password.");
      } else if (rc == -3) {
        notice(m, kNoResponse);
      } else {
        notice(m, "Could not join (lobby full, already started, or game/version mismatch).");
      }
    }
  }
  if (!m->np_join_direct_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Draws two separate popups: the queue picker, driven by its flag, and the Match found prompt,
// driven by the matchmaking state. The picker does not return early when closed, because the
// prompt below has to be checked either way.
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np) return;
  if (begin_modal("Automatch", m->np_automatch_open, 0)) {
    wrapped_in(th.text,
               tr("Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
                  "by queueing here, so neither side can change them once a pair is found."),
               420);
    const int count = np->automatch_queue_count ? np->automatch_queue_count(np->user_data) : 0;
    if (!np->automatch_queue_get || count < 1) {
      text_in(th.warn, tr("This server has no automatch queues."));
    } else {
      for (int i = 0; i < count; ++i) {
        NetplayAutomatchQueue q;
        std::memset(&q, 0, sizeof q);
        // A queue that cannot be read is skipped, and the rest are still listed.
        if (!np->automatch_queue_get(np->user_data, i, &q)) continue;
        q.id[sizeof q.id - 1] = q.name[sizeof q.name - 1] = 0;
        q.description[sizeof q.description - 1] = q.release[sizeof q.release - 1] = 0;
        // Queue names come from the callback and may repeat, so the index gives each button its
        // own ID.
        ImGui::PushID(i);
        const bool pick = ImGui::Button(q.name[0] ? q.name : q.id, ImVec2(280, 34));
        char item[32];
        std::snprintf(item, sizeof item, "automatch/queue/%d", i);
        mark(item);
        script_text(q.name[0] ? q.name : q.id);
        if (q.description[0]) text_in(th.text_dim, q.description);
        if (q.release[0]) {
          char r[80];
          std::snprintf(r, sizeof r, tr("Release %s"), q.release);
          text_in(th.text_dim, r);
        }
        ImGui::PopID();
        // The click is acted on after PopID, when the whole entry has been drawn, so the ID stack
        // is balanced. Queueing closes the picker.
        if (pick) {
          np_automatch_queue(m, q.id);
          m->np_automatch_open = false;
        }
      }
    }
    if (button(tr("Cancel"), 120, "automatch/cancel")) m->np_automatch_open = false;
    if (!m->np_automatch_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  const int state = np->automatch_state ? np->automatch_state(np->user_data) : 0;
  // State 2 is an offer this player still has to answer, and state 3 is one already accepted that
  // waits for the other player. The prompt stays up through both.
  const bool offer = state == 2 || state == 3;
  // This latch opens the prompt once per offer instead of on each frame of it. It is released when
  // the offer ends, so the next match opens the prompt again.
  if (offer && !m->np_automatch_found_opened) {
    m->np_automatch_found_opened = true;
    ImGui::OpenPopup("Match found");
  }
  if (!offer) m->np_automatch_found_opened = false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The offer can end while the prompt is up, for example when it lapses, and the prompt then
  // closes by itself.
  if (!offer) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  script_text("Match found");
  NetplayAutomatchMatch mi;
  std::memset(&mi, 0, sizeof mi);
  const bool info = np->automatch_match_info && np->automatch_match_info(np->user_data, &mi);
  // The strings are terminated whether or not the call succeeded, because some of these fields are
  // read further down in both cases.
  mi.opponent_name[sizeof mi.opponent_name - 1] = mi.opponent_handle[sizeof mi.opponent_handle - 1] = 0;
  mi.country[sizeof mi.country - 1] = mi.queue_name[sizeof mi.queue_name - 1] = 0;
  if (info) {
    draw_flag(th, mi.country);
    char name[96] = "";
    emoji_display(mi.opponent_name[0] ? mi.opponent_name : "Opponent", name, sizeof name);
    text_in(th.text, name);
    if (mi.opponent_handle[0]) {
      ImGui::SameLine();
      text_in(th.text_dim, (std::string("@") + mi.opponent_handle).c_str());
    }
    if (mi.queue_name[0]) text_in(th.text_dim, (std::string(tr("Queue: ")) + mi.queue_name).c_str());
    char lat[64];
    // A negative latency means there is no estimate, so words are shown in place of a number.
    if (mi.latency_ms < 0)
      std::snprintf(lat, sizeof lat, "%s", tr("Estimated latency: unknown"));
    else
      std::snprintf(lat, sizeof lat, tr("Estimated latency: ~%d ms"), int(mi.latency_ms));
    text_in(th.text_dim, lat);
  } else {
    text_in(th.text, tr("An opponent is ready."));
  }
  if (state == 2) {
    char left[48];
    std::snprintf(left, sizeof left, tr("Auto-declines in %ds"), int(mi.seconds_left));
    // The countdown switches to the warning colour at 5 seconds: 6 is drawn as normal text, 5 as a
    // warning.
    const bool urgent = mi.seconds_left <= 5;
    text_in(urgent ? th.warn : th.text, left);
    // Publishes the line together with its colour as one string, such as "Auto-declines in 5s
    // warn", so a script can check both.
    script_state_set("automatch/countdown", (std::string(left) + (urgent ? " warn" : " text")).c_str());
    if (ImGui::Button(tr("Accept"), ImVec2(140, 34)) && np->automatch_respond) np->automatch_respond(np->user_data, 1);
    mark("automatch/accept");
    ImGui::SameLine();
    if (ImGui::Button(tr("Decline"), ImVec2(140, 34)) && np->automatch_respond) np->automatch_respond(np->user_data, 0);
    mark("automatch/decline");
    text_in(th.text_dim, tr("Declining or letting this lapse puts you on a short queue cooldown."));
  } else {
    char wait[128];
    char who[96] = "";
    emoji_display(info && mi.opponent_name[0] ? mi.opponent_name : "the other player", who, sizeof who);
    std::snprintf(wait, sizeof wait, tr("Waiting for %s to accept..."), who);
    text_in(th.eyebrow, wait);
    text_in(th.text_dim, tr("If they decline you go back to the front of the queue, not the back."));
  }
  ImGui::EndPopup();
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_modal("Report Message", m->np_report_open, 520)) return;
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  text_in(th.text_dim, tr("Reporting a message from"));
  ImGui::SameLine(0, 5);
  char who[96] = "";
  emoji_display(m->np_report_name, who, sizeof who);
  text_in(th.text, who);
  // The reason is used as an index into kReasons just below, so a value outside 0 to 6 is reset
  // before it can read past the table.
  if (m->np_report_reason < 0 || m->np_report_reason > 6) m->np_report_reason = 0;
  text_in(th.text_dim, tr("Reason"));
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", tr(kReasons[m->np_report_reason].label))) {
    for (int i = 0; i < 7; ++i)
      if (ImGui::Selectable(tr(kReasons[i].label), i == m->np_report_reason)) m->np_report_reason = i;
    ImGui::EndCombo();
  }
  text_in(th.text_dim, tr("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), m->np_report_note,
                           sizeof m->np_report_note);
  wrapped_in(th.text_dim,
             tr("The server already has the message and records its own copy, along with a little of the "
                "conversation around it. Nothing is sent from here except the reason and your note."),
             460);
  if (m->np_report_error[0]) text_in(th.warn, m->np_report_error);
  if (button(tr("Cancel"), 120, "report/cancel")) m->np_report_open = false;
  ImGui::SameLine();
  // A report needs the id of a message, since the id is what identifies the text; the message
  // itself is not sent from here.
  const bool can = np && np->report_player && m->np_report_message_id[0];
  if (button(tr("Send Report"), 150, "report/send", can)) {
    // report_player takes an array of ids and a count, and this dialog passes exactly one.
    const char* ids[1] = {m->np_report_message_id};
    if (np->report_player(np->user_data, ids, 1, m->np_report_reason, m->np_report_note) == 0) {
      m->np_report_open = false;
      notice(m, "Report sent to the moderation queue.");
    } else {
      // On failure the dialog stays open with the reason and note intact, so the player can send
      // it again.
      copy(m->np_report_error, "Could not send the report. Are you still connected?");
    }
  }
  if (!m->np_report_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_modal("Player Name", m->np_name_modal_open, 0)) return;
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  const char* label = tr("Player name");
  // Stays -1 when sign-in is not offered. The Save code below then takes the local-name path, as
  // it does for every state other than 2.
  int state = -1;
  if (np && np->signin_state && np->signin_available && np->signin_available(np->user_data)) {
    state = np->signin_state(np->user_data);
    if (state == 2) {
      text_in(th.text_dim, tr("Signed in as"));
      ImGui::SameLine(0, 6);
      const char* acct = np->account_name ? np->account_name(np->user_data) : nullptr;
      char shown[128] = "";
      emoji_display(acct && *acct ? acct : "Signed in", shown, sizeof shown);
      text_in(th.good, shown);
      const char* handle = np->account_handle ? np->account_handle(np->user_data) : nullptr;
      if (handle && *handle) {
        ImGui::SameLine();
        text_in(th.text_dim, (std::string("@") + handle).c_str());
      }
      // state keeps the value read above, so the rest of this frame still draws the signed-in
      // layout. The change shows when the state is next read.
      if (button(tr("Sign out"), 120, "name/sign-out")) {
        if (np->sign_out) np->sign_out(np->user_data);
        m->np_name_error[0] = 0;
      }
      ImGui::Separator();
      label = tr("Display name (other players see this)");
    } else if (state == 1) {
      text_in(th.eyebrow, tr("Waiting for the lobby server\xE2\x80\xA6"));
      wrapped_in(th.text_dim, tr("The lobby server is checking your account; this takes a moment."), 360);
    } else {
      wrapped_in(th.text_dim,
                 tr("Sign in to the lobby server so your name is yours across sessions. Online play requires "
                    "sign-in; LAN does not."),
                 360);
      if (button(tr("Sign in to the lobby server"), 200, "name/sign-in") && np->start_signin) {
        // A nonzero result means sign-in did not even start, and the reason goes to np_name_error.
        // A failure after it has started shows up as state 3 and is drawn below.
        if (np->start_signin(np->user_data) != 0) {
          const char* err = np->signin_error ? np->signin_error(np->user_data) : nullptr;
          copy(m->np_name_error, err && *err ? err : "Could not start the sign-in.");
        } else {
          m->np_name_error[0] = 0;
        }
      }
      if (state == 3 && np->signin_error) {
        const char* err = np->signin_error(np->user_data);
        if (err && *err) wrapped_in(th.warn, err, 360);
      }
    }
    // The signed-in branch has drawn its own separator above the display name label.
    if (state != 2) ImGui::Separator();
  }
  text_in(th.text_dim, label);
  ImGui::SetNextItemWidth(320);
  const bool enter = lobby_emoji_input("##player_name", m->np_name_edit, sizeof m->np_name_edit,
                                       ImGuiInputTextFlags_EnterReturnsTrue);
  mark("name/edit");
  // The error disappears as soon as the name is edited. IsItemEdited looks at the last item, so
  // this has to stay right behind the input field.
  if (ImGui::IsItemEdited())
    m->np_name_error[0] = 0;
  else if (m->np_name_error[0])
    wrapped_in(th.warn, m->np_name_error, 360);
  if (button(tr("Cancel"), 120, "name/cancel")) {
    // Cancel puts the name in use back into the edit field, so a half-typed name is not there at
    // the next opening.
    const char* name = np_effective_name(m);
    copy(m->np_name_edit, name);
    m->np_name_modal_open = false;
    m->np_name_error[0] = 0;
    // With no name to fall back on, the player is sent to the dashboard. Resetting the opened-once
    // flag lets the prompt appear again on a later visit.
    if (!name[0]) {
      m->np_name_modal_opened_once = false;
      launcher_model_set_view(m, kLauncherViewDashboard);
    }
  }
  ImGui::SameLine();
  const bool save = button(tr("Save"), 120, "name/save", m->np_name_edit[0] != 0);
  // Enter does not pass through the disabled Save button, so the empty name is tested again here.
  if ((save || enter) && m->np_name_edit[0]) {
    const char* kRejected = "That name can't be used. Please pick another one.";
    if (np && np->name_rejected && np->name_rejected(np->user_data, m->np_name_edit)) {
      copy(m->np_name_error, kRejected);
    } else if (state == 2) {
      // When signed in, the name belongs to the account, so set_account_name has to accept it
      // first. If it refuses, the dialog stays open and set_player_name is not called.
      if (np->set_account_name && np->set_account_name(np->user_data, m->np_name_edit) != 0) {
        copy(m->np_name_error, kRejected);
      } else {
        if (np->set_player_name) np->set_player_name(np->user_data, m->np_name_edit);
        m->np_name_modal_open = false;
        m->np_name_error[0] = 0;
      }
    } else {
      char old_lobby[112];
      // The default lobby name for the old player name must be built before np_player_name is
      // overwritten below.
      std::snprintf(old_lobby, sizeof old_lobby, "%s's Lobby", m->np_player_name);
      // The lobby name follows the player only while it is empty or still the default. Changing
      // Ann to Bo turns "Ann's Lobby" into "Bo's Lobby", while a lobby called "Friday games" keeps
      // its name.
      const bool follow = !m->np_room_name[0] || std::strcmp(m->np_room_name, old_lobby) == 0;
      copy(m->np_player_name, m->np_name_edit);
      if (follow) std::snprintf(m->np_room_name, sizeof m->np_room_name, "%s's Lobby", np_effective_name(m));
      if (np && np->set_player_name) np->set_player_name(np->user_data, m->np_player_name);
      m->np_name_modal_open = false;
      m->np_name_error[0] = 0;
    }
  }
  if (!m->np_name_modal_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account_id, const char* name,
                    const char* message_id) {
  if (!m || m->np_browse_mode == 1) return;
  // The menu attaches to the item drawn just before the call, so callers must call this right
  // after drawing the player. The popup name is the same for everyone, so each row needs its own
  // ID on the ImGui stack.
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  const char* who = name && *name ? name : "Player";
  char shown[96] = "";
  emoji_display(who, shown, sizeof shown);
  text_in(th.text_dim, shown);
  ImGui::Separator();
  // Ignoring and blocking are stored by account id, so without one the menu explains why and ends.
  // EndPopup is still required on this early return.
  if (!account_id || !*account_id) {
    text_in(th.text_dim, tr("Signed-out players cannot be ignored:"));
    text_in(th.text_dim, tr("there is no account to remember."));
    ImGui::EndPopup();
    return;
  }
  // The level is 0 for neither, 1 for ignored and 2 for blocked. Blocking includes ignoring, so
  // Ignore is ticked at 1 and 2 but cannot be changed at 2.
  const int level = vantra_moderation_level(account_id);
  if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, level != 2))
    vantra_moderation_set(account_id, name ? name : "", level == 0 ? 1 : 0);
  mark("menu/ignore");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", level == 2 ? tr("Already blocked, which includes this")
                                       : tr("Hide their chat. They can still be in your lobby."));
  // Block switches between 2 and 0. Unblocking ends at 0 even if the player had been ignored
  // before the block.
  if (ImGui::MenuItem(tr("Block Player"), nullptr, level == 2))
    vantra_moderation_set(account_id, name ? name : "", level == 2 ? 0 : 2);
  mark("menu/block");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  // The report entry appears only when the caller passes a message id, as a report is always about
  // one message.
  if (np && message_id && *message_id && np->report_player) {
    ImGui::Separator();
    if (ImGui::MenuItem(tr("Report Message..."))) {
      // The id and name are copied into the model because the report dialog is drawn later, when
      // the caller's strings may be gone. The precisions cut them at 39 and 63 characters.
      std::snprintf(m->np_report_message_id, sizeof m->np_report_message_id, "%.39s", message_id);
      std::snprintf(m->np_report_name, sizeof m->np_report_name, "%.63s", who);
      // Note, reason and error are reset so that nothing from an earlier report carries over to
      // this one.
      m->np_report_note[0] = 0;
      m->np_report_reason = 0;
      m->np_report_error[0] = 0;
      m->np_report_open = true;
    }
    mark("menu/report");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Send this line to the server's moderation queue. The server records what IT "
                                 "relayed, not text from here."));
  }
  ImGui::Separator();
  if (ImGui::MenuItem(tr("Moderation list..."))) m->np_moderation_open = true;
  ImGui::EndPopup();
}

}  // namespace vui
