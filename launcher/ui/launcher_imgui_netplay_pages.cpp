// The netplay views before a room: the mode page (LAN / Direct IP or
// online), the sign-in page, and the lobby browser with its lobbies, the
// players online and the server chat; and the footer's netplay rows. Every
// frame reads the backend's table afresh. Names, lobby names and chat from
// other players are drawn as plain text, never as a format.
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
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/vantra_moderation.h"

namespace vui {

namespace {

using namespace np_widgets;

// Needs both a way to start a sign-in and the backend's own yes. A true result also means np is
// not null, which the mode page relies on.
bool signin_available(VantraLauncherCNetplayCallbacks* np) {
  return np && np->start_signin && np->signin_available && np->signin_available(np->user_data);
}
// Gives 0 when there is no table or entry. The pages treat 1 as a check in progress, 2 as signed
// in and 3 as failed, with the reason in signin_error.
int signin_state(VantraLauncherCNetplayCallbacks* np) {
  return np && np->signin_state ? np->signin_state(np->user_data) : 0;
}

// Clearing np_list_requested makes the next draw_netplay connect and ask for the list. Browse mode
// 2 is online, 1 is LAN. The notice must begin with "Connecting", because draw_netplay looks for
// that word to remove it.
void go_online(LauncherModel* m) {
  m->np_list_requested = false;
  m->np_browse_mode = 2;
  notice(m, "Connecting to lobby server\xE2\x80\xA6");
  launcher_model_set_view(m, kLauncherViewNetplay);
}

// The display-size combo every netplay view starts with.
void display_combo(LauncherModel* m) {
  // With one size or none there is nothing to choose, so no combo is drawn and the setting is left
  // as it is.
  if (m->netplay_view_count <= 1 || !m->netplay_view_labels) return;
  int& cur = m->settings.NetplayView;
  // cur refers straight into the settings, so a stale index is corrected before it is used on the
  // label array, and a click below is stored at once.
  if (cur < 0 || cur >= m->netplay_view_count) cur = 0;
  ImGui::SetNextItemWidth(200);
  const char* preview = m->netplay_view_labels[cur] ? m->netplay_view_labels[cur] : "";
  if (ImGui::BeginCombo(tr("Your display##netplay_view"), preview)) {
    for (int i = 0; i < m->netplay_view_count; ++i) {
      const char* label = m->netplay_view_labels[i] ? m->netplay_view_labels[i] : "";
      // The index as ID keeps entries with equal or empty labels apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(label, i == cur)) cur = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Only changes your view. Other players can use a different size."));
}

// Zero means no wait is running. That is why the pages store 1e-9 when the clock itself reads 0.
double s_quiet_signin_since = 0;    // a quiet check of the saved sign-in began
double s_browser_signin_since = 0;  // waiting for the sign-in began

// Draws one frame of the list. Each row is a selectable without text that spans all columns, with
// the cells painted over it and a Join button on top. A double click and the button both end in
// np_join_selected.
void lobby_table(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* np) {
  const int count = np->lobby_count ? np->lobby_count(np->user_data) : 0;
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    // Keeps the header row in view while the lobbies scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const float line = ImGui::GetTextLineHeight();
    // Centres an item of height h in a 32 pixel row: a 16 pixel line moves down 8, the 24 pixel
    // button 4.
    auto centre = [&](float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - h) / 2); };
    if (count < 1) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      centre(line);
      text_in(th.text, tr("No lobbies yet - host one."));
    }
    const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
    for (int i = 0; i < count; ++i) {
      NetplayLobbyRow row;
      std::memset(&row, 0, sizeof row);
      // A row that can't be read is skipped, yet i remains the backend's index, so
      // np_selected_lobby still fits lobby_get.
      if (!np->lobby_get || !np->lobby_get(np->user_data, i, &row)) continue;
      // Terminates the strings before they are printed, whatever the backend filled in.
      row.name[sizeof row.name - 1] = row.id[sizeof row.id - 1] = row.country[sizeof row.country - 1] = 0;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      // The selectable moves the cursor below itself, so its starting height is kept and restored
      // before the cells are drawn.
      const float top = ImGui::GetCursorPosY();
      // AllowItemOverlap lets the Join button, which lies on top of this selectable, receive its
      // own clicks.
      if (ImGui::Selectable("##lobby_row", m->np_selected_lobby == i,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                ImGuiSelectableFlags_AllowItemOverlap,
                            ImVec2(0, 32))) {
        m->np_selected_lobby = i;
        m->np_notice[0] = 0;
        // The first click selects and the second joins. The selection is set and the old notice
        // cleared before the join, because np_join_selected reads the one and may write the other.
        if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
      }
      char item[32];
      std::snprintf(item, sizeof item, "lobby-row/%d", i);
      mark(item);
      ImGui::SetCursorPosY(top);
      centre(line);
      draw_flag(th, row.country);
      char label[256];
      // The label is built from the raw name and then converted for drawing, so a name's emoji and
      // the tags go through the same step.
      np_lobby_row_label(row, label, sizeof label);
      char shown[320] = "";
      emoji_display(label, shown, sizeof shown);
      text_in(th.text, shown);
      ImGui::TableSetColumnIndex(1);
      centre(line);
      char players[24];
      std::snprintf(players, sizeof players, "%d/%d", int(row.players), int(row.max_players));
      text_in(th.text, players);
      ImGui::TableSetColumnIndex(2);
      centre(line);
      char spect[24];
      // The helper fills spect and returns whether to dim it. spect is passed as a pointer, so
      // text_in sees the finished text whichever argument is evaluated first. The latency cell
      // works the same way.
      text_in(np_spectators_text(row, spect, sizeof spect) ? th.text_dim : th.text, spect);
      ImGui::TableSetColumnIndex(3);
      centre(line);
      char lat[24];
      text_in(np_latency_text(row.latency_ms, row.latency_estimated != 0, lat, sizeof lat) ? th.text_dim : th.text,
              lat);
      ImGui::TableSetColumnIndex(4);
      centre(24);
      // Centres the 64 pixel button in the column: with 80 pixels available it moves 8 to the
      // right.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) / 2);
      ImGui::BeginDisabled(!disc_ok);
      const bool join = ImGui::Button(tr("Join"), ImVec2(64, 24));
      ImGui::EndDisabled();
      std::snprintf(item, sizeof item, "lobby-join/%d", i);
      mark(item);
      if (join) {
        // The button has to select its row as well, since np_join_selected takes the lobby from
        // np_selected_lobby alone.
        m->np_selected_lobby = i;
        m->np_notice[0] = 0;
        np_join_selected(m);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Calls online_player_count and online_player_get without testing them, so it may only be drawn
// when both exist; draw_netplay checks that in its side condition. The number in the heading is
// the backend's count, taken before blocked players are left out.
void players_online(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* np) {
  const int count = np->online_player_count(np->user_data);
  text_in(th.eyebrow, tr("PLAYERS ONLINE"));
  ImGui::SameLine();
  char n[16];
  std::snprintf(n, sizeof n, "%d", count);
  text_in(th.text_dim, n);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Players on the lobby server for this game."));
  if (count < 1) {
    text_in(th.text_dim, tr("Nobody else is online for this game."));
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2,
                        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
    ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
    for (int i = 0; i < count; ++i) {
      NetplayOnlinePlayer p;
      std::memset(&p, 0, sizeof p);
      if (!np->online_player_get(np->user_data, i, &p)) continue;
      p.name[sizeof p.name - 1] = p.account_id[sizeof p.account_id - 1] = 0;
      p.lobby_name[sizeof p.lobby_name - 1] = p.country[sizeof p.country - 1] = 0;
      // Blocked players are dropped here, while ignored ones stay in the list and get a tag.
      if (!np_online_player_listed(p)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 26);
      ImGui::TableSetColumnIndex(0);
      draw_flag(th, p.country);
      char name[96] = "";
      // A player without a name is shown as "Player", but the menu below receives the name as the
      // backend gave it.
      emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
      // The local player's own row has no player menu.
      if (p.local) {
        text_in(th.eyebrow, name);
        ImGui::SameLine();
        text_in(th.text_dim, tr("(you)"));
      } else {
        text_in(th.text, name);
        char item[96];
        // The limit keeps the mark within its buffer: 7 characters of prefix, up to 80 of name and
        // the terminator make 88 of 96 bytes.
        std::snprintf(item, sizeof item, "online/%.80s", p.name);
        mark(item);
        np_player_menu(m, th, p.account_id, p.name, nullptr);
        if (vantra_moderation_is_ignored(p.account_id)) {
          ImGui::SameLine();
          text_in(th.text_dim, tr("(ignored)"));
        }
      }
      ImGui::TableSetColumnIndex(1);
      if (p.in_lobby) {
        text_in(p.hosting ? th.good : th.text, p.hosting ? tr("Hosting") : tr("In lobby"));
        // IsItemHovered asks about the item drawn last, so this test must directly follow the
        // status text. The lobby name is drawn unformatted because another player wrote it.
        if (p.lobby_name[0] && ImGui::IsItemHovered()) {
          char lobby[96] = "";
          emoji_display(p.lobby_name, lobby, sizeof lobby);
          ImGui::BeginTooltip();
          ImGui::TextUnformatted(lobby);
          ImGui::EndTooltip();
        }
      } else {
        text_in(th.text_dim, tr("Browsing"));
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

// ---- pure rules ----

bool np_port_text_valid(const char* port) {
  // Accepts digits only, with a value from 1 to 65535; null, empty, signs and spaces are refused.
  // "7778" and "007" pass, "0" and "65536" don't.
  if (!port || !*port) return false;
  long v = 0;
  for (const char* p = port; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing inside the loop ends it as soon as the value is too large, so a very long run of
    // digits can't overflow v.
    if (v > 65535) return false;
  }
  return v >= 1;
}

// The two words refused here are placeholders that stand in the address field while there is no
// address; "Unavailable" is written by np_refresh_host_ip. Changing the text there without
// changing it here would let a host advertise the placeholder.
bool np_host_create_enabled(const char* port, const char* address, bool disc_ok) {
  return np_port_text_valid(port) && address && *address && std::strcmp(address, "Unavailable") != 0 &&
         std::strcmp(address, "Detecting...") != 0 && disc_ok;
}

// Two spaces part the tag from the name, so a locked lobby "Duel" of another kind than 1 reads
// "Duel  [locked]". The precision bounds the read by the size of the name field.
void np_lobby_row_label(const NetplayLobbyRow& row, char* out, size_t size) {
  const char* tag = "";
  if (row.kind == 1)
    tag = row.password ? "  [DIV-Izez] [locked]" : "  [DIV-Izez]";
  else if (row.password)
    tag = "  [locked]";
  std::snprintf(out, size, "%.*s%s", int(sizeof row.name), row.name[0] ? row.name : "Unnamed lobby", tag);
}

// The return value tells the caller to dim the text, which applies to unknown and estimated
// figures. -1 gives a dash and true, an estimated 45 gives "~45 ms" and true, a measured 45 gives
// "45 ms" and false.
bool np_latency_text(int ms, bool estimated, char* out, size_t size) {
  if (ms < 0) {
    std::snprintf(out, size, "%s", "\xE2\x80\x94");
    return true;
  }
  std::snprintf(out, size, estimated ? "~%d ms" : "%d ms", ms);
  return estimated;
}

// As with the latency, true means dim. Two of four places taken gives "2/4" and false. A lobby
// that allows spectators but has no places reads "No", like one that doesn't allow them.
bool np_spectators_text(const NetplayLobbyRow& row, char* out, size_t size) {
  if (row.spectators_allowed && row.spectator_places > 0) {
    std::snprintf(out, size, "%d/%d", int(row.spectators_present), int(row.spectator_places));
    return false;
  }
  std::snprintf(out, size, "%s", "No");
  return true;
}

// Chooses the input delay from the ping in milliseconds. The rollback steps exclude their upper
// bound, so 49 gives 4 and 50 gives 5.
int np_auto_input_delay(int ping, bool rollback) {
  if (rollback) {
    if (ping < 50) return 4;
    if (ping < 80) return 5;
    if (ping < 120) return 7;
    if (ping < 160) return 8;
    if (ping < 200) return 9;
    return 10;
  }
  // Divides by 33 rounding up, and counts a ping of zero or less as 1. A ping of 100 gives 132 /
  // 33 = 4, so a delay of 7; the cap of 20 is reached from 529 on.
  const int d = ping > 0 ? (ping + 32) / 33 : 1;
  return std::min(20, d + 3);
}

// Four more than the delay, with delays below 2 counted as 2 and the result capped at 16: 0 gives
// 6, 7 gives 11, and anything from 12 up gives 16.
int np_auto_prediction(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

// The time is shown as minutes and two-digit seconds, so 125 seconds queued ends in "2:05". When
// not queued, seconds is ignored.
void np_automatch_label(bool queued, int seconds, char* out, size_t size) {
  char label[64];
  if (queued)
    std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s %d:%02d", tr("Queued"), seconds / 60, seconds % 60);
  else
    std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s", tr("Automatch"));
  std::snprintf(out, size, "%s", label);
}

// The order of the tests matters: what blocks the button comes first, and waiting counts only once
// the player is queued. The strings come back in English, and the caller passes them to tr.
const char* np_automatch_tooltip(bool netplay, bool offered, bool pending, bool queued, int waiting) {
  if (!netplay) return "This build has no automatch support yet";
  if (!offered) return "This lobby server does not offer automatch";
  if (pending) return "Answer the match offer to continue";
  if (!queued) return "Queue for a match against anyone else waiting";
  if (waiting > 0) return "Others are waiting in this queue - click to leave";
  return "Nobody else is waiting yet - click to leave";
}

// The local player is listed without asking the block list, so nothing on it can hide them from
// themselves.
bool np_online_player_listed(const NetplayOnlinePlayer& p) {
  return p.local || !vantra_moderation_is_blocked(p.account_id);
}

// ---- widgets ----

bool np_mode_card(const char* id, const char* title, const char* description, bool highlighted, float width,
                  bool enabled) {
  // g_th is dereferenced at once, so the theme must be set before a card is drawn.
  const LauncherTheme& th = *g_th;
  // Both cards use the button ID "##card"; the pushed id is what tells them apart.
  ImGui::PushID(id);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  // The invisible button handles the mouse and focus, and the visible card is then painted over
  // the same rectangle with draw list calls, which add no items of their own.
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
  // Read straight after the button because it asks about the last item. ImGui reports no hover for
  // a disabled item, so a disabled card doesn't light up under the mouse.
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImGui::EndDisabled();
  char item[48];
  std::snprintf(item, sizeof item, "card/%s", id);
  script_item(item);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + width, p.y + 150);
  const float alpha = enabled ? 1.0f : 0.55f;
  // Later draw calls cover earlier ones, so the fill must come before the border and the texts.
  dl->AddRectFilled(p, q, col32(hot ? th.control_hover : th.panel, alpha), 10);
  dl->AddRect(p, q, col32(hot ? (highlighted ? th.accent : th.focus) : th.border, alpha), 10, 0, hot ? 2.0f : 1.0f);
  dl->AddText(ImVec2(p.x + 20, p.y + 18), col32(highlighted ? th.eyebrow : th.text, alpha), title);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), col32(th.text_dim, alpha),
              description, nullptr, width - 48);
  script_text(title);
  script_text(description);
  script_state_set((std::string("card/") + id).c_str(), enabled ? "enabled" : "disabled");
  // Leaves the cursor 14 pixels below the card. The empty Dummy after it submits an item there, so
  // that ImGui counts the position as part of the window's content.
  ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 14));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
  return clicked && enabled;
}

// The field is read-only instead of disabled, so its text can still be selected and copied. Using
// one darker colour for the normal, hovered and active frame keeps it from looking editable. The
// four pops match the four pushes.
void np_copyable_readonly_input(const char* id, char* text, size_t capacity) {
  const LauncherTheme& th = *g_th;
  ImVec4 b = col(th.control);
  b = ImVec4(b.x * 0.65f, b.y * 0.65f, b.z * 0.65f, b.w);
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_dim));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, b);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, b);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, b);
  ImGui::InputText(id, text, capacity, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// ---- pages ----

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& th) {
  display_combo(m);
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  // Lets the backend advance on each frame, so the sign-in state read further down can change
  // while this page is open.
  if (np && np->pump) np->pump(np->user_data);
  const float avail = ImGui::GetContentRegionAvail().x;
  // Wide windows get fixed cards. Otherwise the width is shared: 630 pixels give two cards of 300,
  // which with the 24 pixel gap between them take 624.
  const float card_w = avail > 900 ? 420.0f : (avail - 30) / 2;
  const float wrap = avail > 900 ? 760.0f : std::min(avail, 760.0f);
  text_in(th.eyebrow, tr("NETPLAY"));
  wrapped_in(th.text_dim, tr("How do you want to play? You can change this any time by coming back here."), wrap);
  ImGui::Dummy(ImVec2(0, 18));

  // np_mode_card moves the cursor below the card it draws, so the second card and the status line
  // are placed from this saved corner.
  const ImVec2 cards = ImGui::GetCursorScreenPos();
  if (np_mode_card("lan", tr("LAN / Direct IP"),
                   tr("Play with someone on your network, or connect straight to an address they give you. No "
                      "account, no lobby server."),
                   false, card_w)) {
    // LAN play goes straight to the browser without a sign-in. Clearing np_list_requested makes
    // draw_netplay switch the backend to LAN and ask for a fresh list.
    m->np_list_requested = false;
    m->np_browse_mode = 1;
    m->np_notice[0] = 0;
    launcher_model_set_view(m, kLauncherViewNetplay);
  }

  const bool available = signin_available(np);
  const int state = signin_state(np);
  const char* kFind = "Find players on the lobby server. Sign in to the lobby server so your name is yours across "
                      "sessions.";
  const char* desc;
  bool enabled = true;
  bool checking = false, still_checking = false;
  const double now = ui_clock_now();
  if (!np || !np->connect) {
    desc = "Online play is not available in this build.";
    enabled = false;
  } else if (state == 1 && available) {
    // Starts the five second wait on the first frame of a check. With a start at 10.0 the card
    // stays disabled through 14.9 and can be clicked from 15.0 on, so a server that doesn't answer
    // can't lock the player out of the sign-in page.
    if (s_quiet_signin_since <= 0) s_quiet_signin_since = now > 0 ? now : 1e-9;
    checking = true;
    if (now - s_quiet_signin_since < 5.0) {
      desc = "Checking your saved sign-in\xE2\x80\xA6";
      enabled = false;
    } else {
      desc = kFind;
      still_checking = true;
    }
  } else {
    // Ends the wait, so a later check gets its full five seconds again.
    s_quiet_signin_since = 0;
    desc = available ? kFind : "Online play requires a lobby server account. Sign-in is currently unavailable.";
  }
  ImGui::SetCursorScreenPos(ImVec2(cards.x + card_w + 24, cards.y));
  // Only a player already signed in goes on to the browser; in the other states the card leads to
  // the sign-in page.
  if (np_mode_card("online", tr("Online"), tr(desc), true, card_w, enabled)) {
    if (state == 2)
      go_online(m);
    else
      launcher_model_set_view(m, kLauncherViewNetplaySignin);
  }

  // The cards are 150 high, so the status line starts 40 pixels below them.
  ImGui::SetCursorScreenPos(ImVec2(cards.x, cards.y + 190));
  if (state == 2 && available) {
    text_in(th.text_dim, tr("Signed in as"));
    ImGui::SameLine(0, 6);
    // np can be used untested because available is true only with a table.
    const char* name = np->account_name ? np->account_name(np->user_data) : nullptr;
    char shown[128] = "";
    emoji_display(name ? name : "", shown, sizeof shown);
    text_in(th.good, shown);
  } else if (checking) {
    text_in(th.text_dim, still_checking ? tr("Still checking your saved sign-in. Online play requires sign-in.")
                                        : tr("Checking your saved sign-in\xE2\x80\xA6"));
  } else if (state == 3 && available) {
    const char* err = np->signin_error ? np->signin_error(np->user_data) : nullptr;
    const bool has = err && *err;
    char line[512];
    // The dash and the reason appear only when the backend gives one; otherwise the line is just
    // "Not signed in".
    std::snprintf(line, sizeof line, "Not signed in%s%s", has ? " \xE2\x80\x94 " : "", has ? err : "");
    wrapped_in(th.warn, line, 760);
  }
}

// Waits for state 2 and then moves to the browser by itself. It also draws without a table: the
// state stays 0, the sign-in button does nothing, and Back still works.
void draw_netplay_signin_page(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  int state = 0;
  // The saved server address before any sign-in goes out.
  np_read_network_settings(m);
  if (np) {
    if (np->pump) np->pump(np->user_data);
    state = signin_state(np);
    // Checked right after the pump, so the page is left on the first frame that sees the sign-in
    // complete.
    if (state == 2) {
      go_online(m);
      return;
    }
  }
  text_in(th.eyebrow, tr("SIGN IN"));
  wrapped_in(th.text,
             tr("Signing in to the lobby server gives you a name that is yours across sessions on this server. Your "
                "account key stays in this game's saves folder."),
             640);
  wrapped_in(th.text_dim,
             tr("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
                "those to play without signing in."),
             640);
  ImGui::Dummy(ImVec2(0, 16));
  const double now = ui_clock_now();
  const char* url = np && np->lobby_server_url ? np->lobby_server_url(np->user_data) : nullptr;
  if (state == 1) {
    // Measures how long the server has been silent. The retry button appears after more than ten
    // seconds, and pressing it restarts the count, which hides it for another ten.
    if (s_browser_signin_since <= 0) s_browser_signin_since = now > 0 ? now : 1e-9;
    text_in(th.eyebrow, tr("Waiting for the lobby server\xE2\x80\xA6"));
    if (url && *url)
      wrapped_in(th.text, (std::string(tr("Signing in to the lobby server at")) + " " + url + "\xE2\x80\xA6").c_str(),
                 640);
    wrapped_in(th.text_dim, tr("The lobby server is checking your account. This screen will move on by itself."), 640);
    if (now - s_browser_signin_since > 10.0) {
      wrapped_in(th.text_dim, tr("Still waiting. If the lobby server does not answer, start again:"), 640);
      const bool retry = ImGui::Button(tr("Retry Sign In"), ImVec2(240, 36));
      mark("signin/retry");
      if (retry && np && np->start_signin) {
        np->start_signin(np->user_data);
        s_browser_signin_since = now > 0 ? now : 1e-9;
      }
    }
  } else {
    // Any state other than waiting resets the count, so the next attempt starts from zero.
    s_browser_signin_since = 0;
    const bool start = ImGui::Button(tr("Sign in to the lobby server"), ImVec2(240, 40));
    // The click is kept in a variable so that mark directly follows its button, before the action
    // runs. The other buttons on this page do the same.
    mark("signin/start");
    if (start && np && np->start_signin) np->start_signin(np->user_data);
    if (state == 3 && np && np->signin_error) {
      const char* err = np->signin_error(np->user_data);
      if (err && *err) wrapped_in(th.warn, (std::string(tr("Sign-in failed:")) + " " + err).c_str(), 640);
    }
  }
  // Where the address comes from, so a player facing a server that does not
  // answer knows what to change.
  ImGui::Dummy(ImVec2(0, 8));
  wrapped_in(th.text_dim,
             tr("The lobby server's address is set under Network Settings (\"Lobby server URL\"), kept as lobby_url "
                "in saves/netplay/network settings."),
             640);
  const bool settings = ImGui::Button(tr("Network Settings"), ImVec2(170, 34));
  mark("signin/network-settings");
  if (settings) np_action_network_settings(m);
  ImGui::Dummy(ImVec2(0, 20));
  const bool back = ImGui::Button(tr("Back"), ImVec2(120, 34));
  mark("signin/back");
  if (back) launcher_model_set_view(m, kLauncherViewNetplayMode);
}

// One frame of the browser in a fixed order: sign-in check, settings, name prompt, first list
// request, pump, errors, a pending launch, and then the drawing. Each step uses what the earlier
// ones left in the model or the backend.
void draw_netplay(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np) return;
  // Only mode 1 is LAN; any other value is handled as online.
  const bool online = m->np_browse_mode != 1;
  // Tested on every frame, so a sign-in that ends while the browser is open leads back to the
  // sign-in page. LAN doesn't need one.
  if (online && (!np->signin_state || np->signin_state(np->user_data) != 2)) {
    launcher_model_set_view(m, kLauncherViewNetplaySignin);
    return;
  }
  display_combo(m);
  // Must come before the list request below, so the saved server address is in place when
  // np_connect_and_list connects.
  np_read_network_settings(m);  // once per process
  // Asks for a name once. After the player closes the prompt without giving one, the opened-once
  // flag keeps it from returning on the next frame.
  if (!np_effective_name(m)[0] && !m->np_name_modal_open && !m->np_name_modal_opened_once) {
    m->np_name_modal_opened_once = true;
    np_open_name_modal(m);
  }
  // Runs on the first frame after a mode was chosen. LAN needs only the browse mode and a request,
  // while np_connect_and_list also connects and sets np_list_requested itself.
  if (!m->np_list_requested) {
    if (!online) {
      if (np->set_browse_mode) np->set_browse_mode(np->user_data, 1);
      if (np->request_lobby_list) np->request_lobby_list(np->user_data);
      m->np_list_requested = true;
      m->np_notice[0] = 0;
    } else {
      np_connect_and_list(m);
    }
    // The selection is an index into the previous list and means nothing in the new one.
    m->np_selected_lobby = -1;
  }
  if (np->pump) np->pump(np->user_data);
  np_join_failure_ingest(m, np);
  // Clears the pending failure code when done, so np_join_failure_ingest has to run before it.
  np_ingest_last_error(m, np);
  if (np->launch_pending && np->launch_pending(np->user_data)) np_try_launch(m);

  const bool connected = np->is_connected && np->is_connected(np->user_data);
  // Settles the notice left by go_online or np_connect_and_list. Connected clears it, still
  // connecting leaves it, and neither of the two turns it into the failure text, which no longer
  // matches this test.
  if (std::strncmp(m->np_notice, "Connecting", 10) == 0) {
    if (connected)
      m->np_notice[0] = 0;
    else if (!(np->connecting && np->connecting(np->user_data)) && m->np_list_requested)
      notice(m, "Could not reach lobby server.");
  }

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The player list takes 300 pixels plus a 20 pixel gap, so it is shown only from a width of 880
  // on.
  const bool side = online && np->online_player_count && np->online_player_get && avail.x >= 880;
  // Includes tests of the three chat entries, so the ChatPanelIo built below never carries a null
  // one.
  const bool chat = online && np->server_chat_send && np->server_chat_count && np->server_chat_get && connected &&
                    avail.y > 430;
  const float gap = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
  // The lobbies keep what the chat, the gap between them and the spacing
  // after each block leave, so the body never scrolls.
  const float lobby_h = chat ? avail.y - 230 - gap - 2 - 2 * ImGui::GetStyle().ItemSpacing.y : 0;
  const float lobby_w = side ? avail.x - 300 - 20 : 0;

  // begin_container leaves a child window and a style colour open, so each use ends with EndChild
  // and PopStyleColor.
  begin_container("netplay_lobbies", ImVec2(lobby_w, lobby_h), false, 0);
  text_in(th.eyebrow, tr("LOBBIES"));
  if (m->np_notice[0]) wrapped_in(th.warn, m->np_notice, ImGui::GetContentRegionAvail().x);
  script_state_set("netplay/notice", m->np_notice);
  // Cheap to call on each frame, because it compares with the last list pushed before sending.
  np_push_blocks(m);
  // Set again on each frame ahead of lobby_table, so the rows are read in the mode this page
  // shows.
  if (np->set_browse_mode) np->set_browse_mode(np->user_data, online ? 2 : 1);
  lobby_table(m, th, np);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (side) {
    ImGui::SameLine(0, 20);
    begin_container("netplay_online", ImVec2(300, lobby_h), false, 0);
    players_online(m, th, np);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
  if (chat) {
    // ImGui adds its item spacing after the Dummy, so that much is taken off the gap.
    ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
    begin_container("netplay_server_chat", ImVec2(0, 230), false, 0);
    const ChatPanelIo io{np->user_data, np->server_chat_send, np->server_chat_count, np->server_chat_get};
    draw_chat_panel(m, th, io, "server_chat", tr("SERVER CHAT"),
                    tr("Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                       "are here."),
                    tr("Message everyone playing this game\xE2\x80\xA6"), "Server chat is not available right now.",
                    m->np_server_chat_input, sizeof m->np_server_chat_input, &m->np_server_chat_serial,
                    &m->np_server_chat_refocus);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
}

// ---- footer actions ----

void np_action_host_lobby(LauncherModel* m) {
  // The checks go from the game disc to the name, and the host form opens only when both are in
  // order. disc_note gives the specific reason if it has one.
  if (!launcher_model_netplay_disc_ok(m)) {
    const char* why = m->disc_info.disc_note;
    notice(m, why[0] ? why : "Mount the supported .cue dump before hosting.");
    return;
  }
  // Without a name the name prompt opens instead of the host form, and this press goes no further.
  if (!np_effective_name(m)[0]) {
    std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "%s", np_effective_name(m));
    m->np_name_error[0] = 0;
    m->np_name_modal_open = true;
    return;
  }
  m->np_host_lan = m->np_browse_mode == 1;
  // LAN hosting skips the lobby server. For an online lobby the connection is started here, while
  // the player fills in the form.
  if (!m->np_host_lan) np_connect_and_list(m);
  // Reads the machine's addresses again, as they may have changed since the form was last open.
  np_refresh_host_ip(m);
  // Only an empty room name gets the default, for example "Player1's Lobby"; a name typed before
  // is kept.
  if (!m->np_room_name[0]) std::snprintf(m->np_room_name, 96, "%s's Lobby", np_effective_name(m));
  // Emptied at each opening, so a password from an earlier lobby isn't carried into the next one
  // unnoticed.
  m->np_host_password[0] = 0;
  m->np_host_modal_open = true;
}

// The field is refilled from the backend's current address whenever the modal opens, so text typed
// earlier but not applied is dropped.
void np_action_network_settings(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  const char* url = np && np->lobby_server_url ? np->lobby_server_url(np->user_data) : nullptr;
  std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", url ? url : "");
  m->np_network_settings_open = true;
}

// One button both joins and leaves, depending on queued. With more than one queue a chooser opens;
// otherwise the empty queue id is sent.
void np_action_automatch(LauncherModel* m, VantraLauncherCNetplayCallbacks* np, bool queued) {
  if (!np) return;
  if (queued) {
    if (np->automatch_leave) np->automatch_leave(np->user_data);
    return;
  }
  if (np->automatch_queue_count && np->automatch_queue_count(np->user_data) > 1) {
    m->np_automatch_open = true;
    return;
  }
  np_automatch_queue(m, "");
}

// Both branches drop the selection, because the index may point at another lobby once the new list
// arrives.
void np_action_refresh(LauncherModel* m) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (m->np_browse_mode == 1) {
    if (np && np->set_browse_mode) np->set_browse_mode(np->user_data, 1);
    if (np && np->request_lobby_list) np->request_lobby_list(np->user_data);
    m->np_auto_lobby = true;
    m->np_notice[0] = 0;
    m->np_selected_lobby = -1;
  } else {
    np_connect_and_list(m);
    m->np_selected_lobby = -1;
  }
}

// ---- footer rows ----

void draw_footer_lobby_browser(LauncherModel* m, const LauncherTheme& th, ImVec2 p, float w, float row_y) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  // These defaults hold when there is no table. The button is then disabled and its tooltip says
  // the build has no automatch.
  bool offered = false, queued = false, pending = false;
  int waiting = 0, seconds = 0;
  if (np) {
    offered = np->automatch_available && np->automatch_available(np->user_data);
    const int state = np->automatch_state ? np->automatch_state(np->user_data) : 0;
    queued = state == 1;
    // In states 2 and 3 a match offer awaits an answer, so the button is disabled until that is
    // settled.
    pending = state == 2 || state == 3;
    waiting = np->automatch_waiting_count ? np->automatch_waiting_count(np->user_data) : 0;
    seconds = np->automatch_queue_seconds ? np->automatch_queue_seconds(np->user_data) : 0;
  }
  char raw[64], label[80] = "";
  np_automatch_label(queued, seconds, raw, sizeof raw);
  emoji_display(raw, label, sizeof label);
  const char* tip = tr(np_automatch_tooltip(np != nullptr, offered, pending, queued, waiting));
  const bool lan = m->np_browse_mode == 1;
  // The full row needs 500 pixels for the left buttons and 190 for the right one. At 708 that
  // leaves 18 between them; anything narrower gets the popup menu with the same actions.
  if (w < 708) {
    ImGui::SetCursorScreenPos(ImVec2(p.x, row_y));
    // OpenPopup and BeginPopup must use the same name in the same ID scope, or the menu never
    // appears.
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160, 74))) ImGui::OpenPopup("##netplay_footer_menu");
    mark("footer/actions");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      if (ImGui::Selectable(tr("Host Lobby"))) np_action_host_lobby(m);
      if (ImGui::Selectable(tr("Network Settings"))) np_action_network_settings(m);
      if (ImGui::Selectable(tr("Refresh"))) np_action_refresh(m);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Reload server lobbies and rescan LAN/Direct IP"));
      if (lan) {
        if (ImGui::Selectable(tr("Join Direct"))) m->np_join_direct_open = true;
      } else {
        ImGui::BeginDisabled(!offered || pending);
        if (ImGui::Selectable(label)) np_action_automatch(m, np, queued);
        ImGui::EndDisabled();
        // Hover is allowed on the disabled item because the tooltip is what explains why it can't
        // be used.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, row_y));
  if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190, 74), true, false)) np_action_host_lobby(m);
  mark("footer/host");
  ImGui::SetCursorScreenPos(ImVec2(p.x + 200, row_y));
  if (ImGui::Button(tr("Network Settings"), ImVec2(170, 74))) np_action_network_settings(m);
  mark("footer/network-settings");
  ImGui::SetCursorScreenPos(ImVec2(p.x + 380, row_y));
  if (ImGui::Button(tr("Refresh"), ImVec2(120, 74))) np_action_refresh(m);
  mark("footer/refresh");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Reload server lobbies and rescan LAN/Direct IP"));
  ImGui::SetCursorScreenPos(ImVec2(p.x + w - 190, row_y));
  if (lan) {
    if (ImGui::Button(tr("Join Direct"), ImVec2(190, 74))) m->np_join_direct_open = true;
    mark("footer/join-direct");
    // LAN has Join Direct in this place, so the automatch button and its waiting count are never
    // drawn.
    return;
  }
  if (neon_cta("##np_automatch", label, ImVec2(190, 74), offered && !pending, false))
    np_action_automatch(m, np, queued);
  mark("footer/automatch");
  script_text(label);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
  if (queued) {
    char n[32];
    // The translated text is used as the format, so each translation must keep exactly one %d.
    std::snprintf(n, sizeof n, tr("%d waiting"), waiting);
    const float tw = ImGui::CalcTextSize(n).x;
    // Centred under the 190 pixel button, whose middle is 95 from the right edge: a text 60 wide
    // starts 125 from it.
    ImGui::SetCursorScreenPos(ImVec2(p.x + w - 95 - tw / 2, row_y + 74 + 2));
    text_in(th.text_dim, n);
  }
}

namespace {

// The host's PLAY: the match settings from the worst ping, then the start.
void start_match(LauncherModel* m, VantraLauncherCNetplayCallbacks* np) {
  void* u = np->user_data;
  // Sent first, as the delay and prediction below are chosen for the same rollback setting.
  if (np->set_rollback_enabled) np->set_rollback_enabled(u, m->np_rollback ? 1 : 0);
  int worst = 0;
  const int n = np->seat_count && np->seat_get ? np->seat_count(u) : 0;
  for (int i = 0; i < n; ++i) {
    NetplayLobbyMember s;
    std::memset(&s, 0, sizeof s);
    // The slowest other player decides. The local seat is left out, and starting from 0 means a
    // negative latency can't lower the result. Without seat entries worst stays 0, which gives the
    // smallest delay.
    if (np->seat_get(u, i, &s) && !s.local) worst = std::max(worst, int(s.latency_ms));
  }
  // A delay set by hand is left alone. Otherwise a worst ping of 90 with rollback gives 7.
  if (!m->np_manual_delay && np->set_input_delay) {
    m->np_input_delay = np_auto_input_delay(worst, m->np_rollback);
    np->set_input_delay(u, m->np_input_delay);
  }
  // Comes after the delay because it builds on np_input_delay, chosen or set by hand: a delay of 7
  // gives a prediction of 11. Without rollback no prediction is sent.
  if (m->np_rollback && !m->np_manual_prediction && np->set_input_prediction) {
    m->np_prediction = np_auto_prediction(m->np_input_delay);
    np->set_input_prediction(u, m->np_prediction);
  }
  if (np->set_lobby_mods_ready) {
    // A backend that can't count missing mods is taken as missing none.
    const bool ready = !np->missing_mod_count || np->missing_mod_count(u, 1) == 0;
    np->set_lobby_mods_ready(u, ready ? 1 : 0);
  }
  // A missing entry and a nonzero result are treated alike: the status line explains, and nothing
  // is launched.
  if (!np->start_match || np->start_match(u) != 0) {
    std::snprintf(m->np_status, sizeof m->np_status, "%s",
                  "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  m->np_status[0] = 0;
  // If the backend has the launch ready at once it is adopted in this same frame; otherwise the
  // status line shows that the start is under way.
  if (np->launch_pending && np->launch_pending(u))
    np_try_launch(m);
  else
    std::snprintf(m->np_status, sizeof m->np_status, "%s", "Starting match\xE2\x80\xA6");
}

}  // namespace

// One snapshot taken at the start decides the whole row, so all buttons of a frame agree on who is
// host and who is ready. The right-hand place holds PLAY for the host, a file picker for a guest
// without the game, or a waiting text.
void draw_footer_lobby(LauncherModel* m, const LauncherTheme& th, ImVec2 p, float w, float row_y) {
  VantraLauncherCNetplayCallbacks* np = table_of(m);
  if (!np) return;
  LobbySnapshot room;
  np_lobby_snapshot(m, np, &room);
  script_state_set("footer/lobby-players", std::to_string(room.seated).c_str());
  ImGui::SetCursorScreenPos(ImVec2(p.x, row_y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150, 74));
  ImGui::PopStyleColor(4);
  mark("footer/leave");
  // Closes the room's modals and resets its state along with telling the backend. The return
  // matters because room still describes the lobby just left.
  if (leave) {
    lobby_prompts_reset();
    m->np_in_room = m->np_room_settings_open = m->np_lobby_mods_open = false;
    m->np_room_max_players_reported = 0;
    if (np->leave_lobby) np->leave_lobby(np->user_data);
    launcher_model_set_view(m, kLauncherViewNetplay);
    m->np_auto_lobby = false;
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x + 160, row_y));
  if (ImGui::Button(room.is_host ? tr("Settings") : tr("Room Info"), ImVec2(130, 74))) {
    g_lobby_settings_synced = false;
    m->np_room_settings_open = true;
  }
  mark("footer/room-settings");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", room.is_host ? tr("Room address, match settings, and the mod plan")
                                      : tr("Room address and the settings the host chose"));
  // Without a mod provider the button is left out and its place stays empty, so the others don't
  // move.
  if (m->mod_provider) {
    ImGui::SetCursorScreenPos(ImVec2(p.x + 300, row_y));
    if (ImGui::Button(room.is_host ? tr("Mods") : tr("View Mods"), ImVec2(130, 74))) m->np_lobby_mods_open = true;
    mark("footer/lobby-mods");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", room.is_host ? tr("Pick the mods everyone in this lobby will run")
                                        : tr("See the mods the host has enabled for this lobby"));
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x + w - 210, row_y));
  if (room.is_host) {
    // Holds the first reason that applies, and null means PLAY is enabled. The order sets what the
    // host is told: alone in the room and without the game file, they first read that another
    // player is needed.
    const char* why = nullptr;
    if (room.seated < 2)
      why = "Waiting for another player to join";
    else if (room.cannot_launch)
      why = "Select your copy of the game first";
    else if (room.local_missing_count > 0)
      why = "Select the files this lobby's mods need first";
    else if (room.not_ready_count > 0)
      why = "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    else if (room.needs_files_count > 0)
      why = "Waiting for every player to select the files this lobby's mods need";
    const bool pressed = neon_cta("##lobby_play", tr("PLAY"), ImVec2(210, 74), why == nullptr, true);
    mark("footer/lobby-play");
    if (why) {
      // The script state carries the same reason as the tooltip, or "enabled".
      script_state_set("footer/lobby-play", why);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(why));
    } else {
      script_state_set("footer/lobby-play", "enabled");
      // A press counts only in this branch, where no reason stands against starting.
      if (pressed) start_match(m, np);
    }
  } else if (room.cannot_launch) {
    char label[64];
    // The noun falls back to "ROM" when the model has none. Translations must keep the one %s, as
    // the text is the format.
    std::snprintf(label, sizeof label, tr("Select %s\xE2\x80\xA6"), m->media_noun[0] ? m->media_noun : "ROM");
    if (neon_cta("##lobby_select_rom", label, ImVec2(210, 74), true, true)) lobby_pick_game_rom(m);
    mark("footer/lobby-select-rom");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("The match cannot start until you select your copy of the game."));
  } else {
    // Where PLAY stands, moved left when the face draws it wider.
    const char* waiting = tr("Waiting for the host to start\xE2\x80\xA6");
    // The text starts at PLAY's left edge when it is up to 210 wide. One of 260 starts 260 from
    // the right edge instead, so it grows to the left and isn't cut off.
    const float tw = std::max(210.0f, ImGui::CalcTextSize(waiting).x);
    ImGui::SetCursorScreenPos(ImVec2(p.x + w - tw, row_y + (74 - ImGui::GetTextLineHeight()) / 2));
    text_in(th.text_dim, waiting);
  }
}

}  // namespace vui
