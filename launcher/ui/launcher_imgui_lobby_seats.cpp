// One row of a lobby seat table: drag handle and drop target, label, flag
// and name, status, latency and the host's kick button; the second player's
// memory-card widget on PlayStation rooms.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_debug.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_lobby_text.h"

namespace vui {

namespace {

// The drag source and the drop target in each row both use this type name, so a row takes only
// drags begun on a seat handle. The data is one int holding a slot number (first_slot + row), not
// a row index.
const char* kPayload = "NETPLAY_MEMBER_SLOT";
// Holds the pointer, not a copy, so memcard_look must be given text that outlives the frame; the
// widget passes string literals.
const char* s_memcard_look = "";

void memcard_look(const char* look) {
  s_memcard_look = look;
  script_text(look);
}
const char* kDash = "\xE2\x80\x94";

// 42 is the row height given to TableNextRow. Text 20 high moves the cursor down (42 - 20) / 2 =
// 11. Call it after choosing the column, because that sets the cursor this offset is added to.
void centre_text_y(float row_text_height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (42 - row_text_height) * 0.5f); }

// Tone 0 is good and 1 is a warning; any other value is drawn dim.
void tone_text(const LauncherTheme& th, int tone, const char* text) {
  lobby_text_colored(tone == 0 ? th.good : tone == 1 ? th.warn : th.text_dim, text);
}

// The card outline: body, notch and label strip.
void draw_card_glyph(ImDrawList* dl, ImVec2 a, ImVec2 size, ImU32 line, ImU32 fill) {
  // Proportions follow the size. At 26 by 18 the notch line stands 16.12 from the left and runs
  // 5.4 down, and the strip spans 3.9 to 22.1 across and 9.9 to 15.3 down. A fill of 0 leaves only
  // the outline.
  const ImVec2 b(a.x + size.x, a.y + size.y);
  const float r = size.y * 0.18f;
  if (fill) dl->AddRectFilled(a, b, fill, r);
  dl->AddRect(a, b, line, r, 0, 1.5f);
  dl->AddLine(ImVec2(a.x + size.x * 0.62f, a.y), ImVec2(a.x + size.x * 0.62f, a.y + size.y * 0.3f), line, 1.5f);
  dl->AddRect(ImVec2(a.x + size.x * 0.15f, a.y + size.y * 0.55f), ImVec2(b.x - size.x * 0.15f, b.y - size.y * 0.15f),
              line, 1.0f, 0, 1.0f);
}

void memcard_widget(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t,
                    const LobbySeatView& v, int row, bool is_host) {
  const NetplayLobbyMember& mem = v.members[row];
  void* u = t->user_data;
  // Without the callback, a seated player counts as allowed.
  const bool allowed = t->guest_memcards_allowed ? t->guest_memcards_allowed(u) != 0 : v.present[row] != 0;
  const bool capable_card = mem.memcard_capable && mem.has_slot1_card;
  const bool in_use = allowed && capable_card && mem.offers_card;
  const bool own = mem.local != 0;
  // The card's owner may switch their offer whenever they have a usable card, even while the host
  // disallows guest cards. Anyone else must be the host, and can either lift the ban or turn off
  // an offered card. With cards allowed but none offered, the host has nothing to click, since
  // only the guest can make the offer.
  bool clickable;
  if (own)
    clickable = capable_card;
  else
    clickable = is_host && (!allowed || (capable_card && mem.offers_card));
  if (!own && !capable_card) clickable = is_host && !allowed;

  ImGui::SameLine(0, 10);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // This button reserves the space and takes the mouse; the glyph is painted over it through the
  // draw list. Hover and click are read from the last item, so no other item may come between.
  ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
  lobby_mark("p2_memcard");
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool clicked = ImGui::IsItemClicked();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (in_use) {
    draw_card_glyph(dl, at, ImVec2(26, 18), col32(th.accent), col32(th.accent, hovered ? 0.55f : 0.35f));
    memcard_look("memcard:in-use");
  } else if (mem.memcard_capable && (mem.has_slot1_card || !allowed)) {
    // The muted look also covers a capable launcher without a card while guest cards are
    // disallowed. Once they are allowed, that same player gets the border look.
    draw_card_glyph(dl, at, ImVec2(26, 18), col32(hovered && clickable ? th.text : th.text_dim), 0);
    memcard_look(hovered && clickable ? "memcard:hover" : "memcard:muted");
  } else {
    draw_card_glyph(dl, at, ImVec2(26, 18), col32(th.border), 0);
    memcard_look("memcard:border");
  }
  if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked && clickable) {
    if (own) {
      // The first value says whether a card exists, with 0 and negative answers both sent as 0;
      // the second flips the current offer.
      if (t->set_local_memcard_state)
        t->set_local_memcard_state(u, np_local_memcard_has_card(m) > 0 ? 1 : 0, mem.offers_card ? 0 : 1);
    } else if (t->set_guest_memcards_allowed) {
      // A host's click gets here either with the card in use, which sends 0, or with guest cards
      // disallowed, which sends 1.
      t->set_guest_memcards_allowed(u, in_use ? 0 : 1);
    }
  }
  if (!hovered) return;
  char tip[512];
  const char* name = mem.name;
  const char* older = "%s's launcher cannot bring a memory card (older build).";
  if (in_use) {
    std::snprintf(tip, sizeof tip,
                  "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                  "match. The host's slot-2 card is not used.%s",
                  name, clickable ? "\nClick to turn it off." : "");
  } else if (allowed) {
    // Capability is tested first, so an older launcher is named as the cause instead of a missing
    // card.
    if (!mem.memcard_capable)
      std::snprintf(tip, sizeof tip, older, name);
    else if (mem.has_slot1_card && own)
      std::snprintf(tip, sizeof tip, "%s",
                    "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for "
                    "games like Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.");
    else if (mem.has_slot1_card)
      std::snprintf(tip, sizeof tip, "%s has a memory card but has not offered it. Only %s can turn\nthat on.", name,
                    name);
    else if (own)
      std::snprintf(tip, sizeof tip, "%s",
                    "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
    else
      std::snprintf(tip, sizeof tip, "%s has no slot-1 memory card to bring.", name);
  } else if (mem.memcard_capable) {
    std::snprintf(tip, sizeof tip,
                  "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices "
                  "only.%s",
                  is_host ? "\nClick to allow P2's card." : "");
  } else {
    std::snprintf(tip, sizeof tip, older, name);
  }
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(tip);
  ImGui::EndTooltip();
}

void kick_cell(const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t, const LobbySeatView& v, int row,
               bool is_host) {
  const bool present = v.present[row] != 0;
  const NetplayLobbyMember& mem = v.members[row];
  // The boot is outside ImGui's 16-bit characters: drawn as its sprite.
  static char boot[16];
  // The cached text is shared by all rows. It is looked up again while it is empty or still starts
  // with 0xF0, the lead byte of a four-byte UTF-8 character; any other result is kept.
  if (!boot[0] || boot[0] == '\xF0') emoji_display("\xF0\x9F\xA5\xBE", boot, sizeof boot);
  const ImVec2 size(34, 34);
  if (present && is_host && !mem.host && t->kick_player) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button has no visible label, so the boot is drawn centred on it: a 20 wide boot starts
    // (34 - 20) / 2 = 7 in. The callback takes the slot number, not the row.
    if (ImGui::Button("##kick", size)) t->kick_player(t->user_data, v.first_slot + row);
    lobby_mark("kick");
    const ImVec2 ts = ImGui::CalcTextSize(boot);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (size.x - ts.x) * 0.5f, at.y + (size.y - ts.y) * 0.5f),
                                        col32(th.text), boot);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Kick player");
    return;
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Takes the same 34 by 34 space as the button, so the column does not shift when kicking is
  // unavailable.
  ImGui::Dummy(size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), col32(th.border), 0, 0, 1.0f);
  const ImVec2 ts = ImGui::CalcTextSize(boot);
  dl->AddText(ImVec2(at.x + (size.x - ts.x) * 0.5f, at.y + (size.y - ts.y) * 0.5f),
              ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
  const char* why;
  // Viewers who are not the host get the first reason even on an empty seat. The last one remains
  // for a host looking at a seated guest when there is no kick callback.
  if (!is_host)
    why = "Only the host can kick";
  else if (present && mem.host)
    why = "Cannot kick the host";
  else if (!present)
    why = v.spectator ? "Open seat" : "Open slot";
  else
    why = "Kick unavailable";
  // Sent on each draw, so a script can read the reason without hovering.
  script_text(why);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
}

}  // namespace

const char* lobby_memcard_look() { return s_memcard_look; }

void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t,
                         const LobbySeatView& v, int row, const LobbySeatView* views, int view_count, bool is_host,
                         float row_text_height) {
  const bool present = v.present[row] != 0;
  const NetplayLobbyMember& mem = v.members[row];
  // Cleared before the second player's row is drawn, so a look from an earlier frame does not
  // survive when the widget is left out.
  if (row == 1 && !v.spectator) s_memcard_look = "";
  const int slot = v.first_slot + row;
  char label[16];
  std::snprintf(label, sizeof label, "%s%d", v.prefix, row + 1);
  // Widget names such as "##kick" repeat in each row, and the slot number keeps their IDs apart.
  // An early return below would skip the matching PopID.
  ImGui::PushID(slot);
  ImGui::TableNextRow(0, 42);

  // Column 0: the row-wide drop target, the drag handle over it.
  ImGui::TableSetColumnIndex(0);
  const ImVec2 row_at = ImGui::GetCursorScreenPos();
  // Spans the whole row as a drop area. Allowing overlap lets the handle, menu and buttons placed
  // on top still receive the mouse.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
      int from = 0;
      // The size is checked before the untyped bytes are copied into an int.
      if (p->DataSize == int(sizeof from)) {
        std::memcpy(&from, p->Data, sizeof from);
        lobby_seat_drop(m, t, v, row, from, views, view_count, is_host);
      }
    }
    ImGui::EndDragDropTarget();
  }
  // The selectable moved the cursor on; this puts the handle back at the row's start.
  ImGui::SetCursorScreenPos(row_at);
  const bool draggable = lobby_seat_draggable(t, v, row, is_host);
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
  {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImU32 c = col32(draggable ? th.text_dim : th.border);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Three grip lines at 17, 21 and 25 below the row's top, centred in its height of 42.
    for (int i = -1; i <= 1; ++i) {
      const float y = a.y + 21 + i * 4.0f;
      dl->AddLine(ImVec2(a.x + 7, y), ImVec2(a.x + 21, y), c, 1.5f);
    }
  }
  if (draggable) {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource()) {
      // ImGui copies the payload, so passing the address of a local is fine.
      ImGui::SetDragDropPayload(kPayload, &slot, sizeof slot);
      ImGui::BeginGroup();
      ImGui::TextUnformatted(label);
      ImGui::SameLine();
      ImGui::TextUnformatted(mem.name);
      ImGui::SameLine();
      lobby_text_colored(th.good, mem.host ? "Host" : v.spectator ? "Watching" : "Connected");
      ImGui::EndGroup();
      ImGui::EndDragDropSource();
    }
  }

  // Column 1: the label.
  ImGui::TableSetColumnIndex(1);
  centre_text_y(row_text_height);
  ImGui::TextUnformatted(label);

  // Column 2: flag and name, or an open seat.
  ImGui::TableSetColumnIndex(2);
  centre_text_y(row_text_height);
  if (present) {
    lobby_draw_flag(th, mem.country);
    char name[128];
    lobby_text_display(mem.name, name, sizeof name);
    ImGui::TextUnformatted(name);
    if (!mem.local) lobby_player_menu(m, mem.account_id, mem.name, nullptr);
    const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
    // Only the second playing slot has the widget. A card state of -1 hides it, while 0 still
    // shows it so that its tip can explain the missing card.
    if (psx && !v.spectator && slot == 1 && t->set_local_memcard_state && np_local_memcard_has_card(m) != -1)
      memcard_widget(m, th, t, v, row, is_host);
  } else {
    lobby_text_colored(th.text_dim, v.spectator ? "Open seat" : "Open slot");
  }

  // Column 3: status.
  ImGui::TableSetColumnIndex(3);
  centre_text_y(row_text_height);
  if (present) {
    int tone = 0;
    const char* status = lobby_seat_status(v, row, &tone);
    tone_text(th, tone, status);
    // The script reads the hover text too: the labels show nowhere else.
    const bool script = launcher_debug_active();
    // Hover refers to the status text just drawn, so keep other items from coming between.
    if (ImGui::IsItemHovered() || script) {
      std::string tip;
      const bool lacks_none = mem.missing_mods == 0 && mem.missing_files == 0;
      // The first matching case wins. A guest who is not ready and lacks nothing has not chosen a
      // game copy; one with compared mods and two missing files gets those files listed. A player
      // with missing mods falls through to the BIOS line, if that is known.
      if (!mem.host && !v.spectator && !mem.ready && lacks_none) {
        tip = "Has not selected their copy of the game yet.";
      } else if (!mem.host && !v.spectator && mem.mods_compared && mem.missing_mods == 0 && mem.missing_files > 0) {
        // One byte longer than the field, so the copy ends in a zero even when the field is full.
        char list[sizeof mem.missing_files_list + 1];
        std::memcpy(list, mem.missing_files_list, sizeof mem.missing_files_list);
        list[sizeof mem.missing_files_list] = 0;
        tip = "Has to select: " + lobby_files_labels(m, list);
      } else if (v.spectator && !mem.host) {
        tip = "Runs the match in sync. Its controllers do not reach the game.";
      } else if (mem.bios_known) {
        tip = std::string("BIOS: ") + (mem.uses_openbios ? "OpenBIOS" : "SCPH-1001") +
              (mem.has_scph_dump ? "" : " (no SCPH dump)");
      }
      if (script) script_state_set((std::string("lobby/seat/") + label + "/tip").c_str(), tip.c_str());
      if (!tip.empty() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tip.c_str());
        ImGui::EndTooltip();
      }
    }
  } else {
    lobby_text_colored(th.text_dim, "Waiting");
  }

  // Column 4: latency.
  ImGui::TableSetColumnIndex(4);
  centre_text_y(row_text_height);
  // A negative latency means not measured yet; 0 is a real value and shows as "0 ms".
  if (!present || mem.local || mem.latency_ms < 0) {
    lobby_text_colored(th.text_dim, kDash);
  } else {
    char ms[24];
    std::snprintf(ms, sizeof ms, "%d ms", mem.latency_ms);
    ImGui::TextUnformatted(ms);
  }

  // What a window script waits for: "<flag> <name> <status> <latency>",
  // the flag "XY:sprite" or "XY:text", the latency "ms" once measured.
  if (launcher_debug_active()) {
    std::string seat = "-";
    if (present) {
      char sprite[32];
      int tone = 0;
      // Reads at most two characters of the country code, so it need not be zero-terminated.
      // Country "DE" with a sprite, name "Bob" and 40 ms gives "DE:sprite Bob", the status, then
      // "ms" without the number, so a script need not match a changing value.
      seat = std::string(mem.country, strnlen(mem.country, 2)) +
             (np_country_flag_display(mem.country, sprite) ? ":sprite " : ":text ") + mem.name + " " +
             lobby_seat_status(v, row, &tone) + (mem.local || mem.latency_ms < 0 ? " -" : " ms");
    }
    script_state_set((std::string("lobby/seat/") + label).c_str(), seat.c_str());
  }

  // Column 5: kick.
  ImGui::TableSetColumnIndex(5);
  // Centres the 34 high kick cell in the row: (42 - 34) / 2 = 4.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
  kick_cell(th, t, v, row, is_host);
  ImGui::PopID();
}

}  // namespace vui
