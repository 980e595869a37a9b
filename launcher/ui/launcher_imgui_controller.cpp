// The dashboard's controller panel (player tabs, the player card with its
// source list, the extract buttons), and the texts of pad bindings.
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace vui {

// Zero-based index of the player whose card the panel shows. It outlives changes to the model, so
// panel_controller_draw puts it back to 0 when it no longer names a visible player.
int s_player_tab = 0;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// False for a null model, a model with no profile and a profile with no id, so it can be asked
// without checking those first. The comparison is exact and case-sensitive.
bool profile_is(const LauncherModel* m, const char* id) {
  return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// A null or empty name and the generic "Gamepad" all become "Controller"; other names pass
// through. The result may be the pointer passed in, so it lives no longer than that text.
const char* display_name(const char* name) { return (name && name[0] && std::strcmp(name, "Gamepad") != 0) ? name : "Controller"; }

// Cuts src to fit size, terminator included, and turns a null src into an empty string.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The entry is the player's pad (the source list's selection test).
bool entry_is_players(const LauncherModel* m, int player, const SourceEntry& e) {
  // Two pads of one model can share a GUID, so a connected entry is matched by id when the player
  // has a nonzero slot: with PadSlot 3, the entry with id 3 matches and its twin with id 5 does
  // not. PlayStation entries skip this test and go by GUID.
  if (!profile_is(m, "psx") && e.connected && m->settings.PadSlot[player] != 0)
    return m->settings.PadSlot[player] == e.id;
  // Reached when no slot is stored, the entry is unplugged or the profile is PlayStation. An empty
  // stored GUID matches nothing, not even an entry whose GUID is empty too.
  return m->settings.Guid[player][0] && std::strcmp(m->settings.Guid[player], e.guid) == 0;
}

// Moves the pad to player p: other players who hold it lose it first, then p gets it, then the
// system's saved mapping is brought in.
void pick_entry(LauncherModel* m, int p, const SourceEntry& e) {
  const int visible = launcher_model_visible_player_count(m);
  // Only visible players are searched, at most eight. One who holds this pad drops to source 0
  // (none), so two visible players do not end up on the same entry.
  for (int b = 0; b < visible && b < 8; ++b)
    if (b != p && m->settings.Source[b] == 2 && entry_is_players(m, b, e)) launcher_model_set_source(m, b, 0, 0, "", "");
  launcher_model_set_source(m, p, 2, e.id, e.label, e.guid);
  // These steps are told the player and not the entry, so they must follow the
  // launcher_model_set_source call above. The SNES call is passed the player counted from 1, the
  // PlayStation call the player counted from 0.
  if (profile_is(m, "snes")) {
    launcher_binds_apply_snes_pad_profile(m, p + 1);
    launcher_binds_refresh(m);
  } else if (profile_is(m, "psx")) {
    launcher_binds_apply_psx_pad_profile(m, p);
    launcher_binds_refresh(m);
  } else if (profile_is(m, "n64")) {
    launcher_binds_refresh(m);
  }
}

// A failed stat, as for a missing path, counts as no folder, and so does a plain file. Relative
// paths are looked up from the working directory.
bool folder_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Drops the request while an export is still running, so repeated clicks do not start a second
// one.
void start_map_export_once(LauncherModel* m) {
  if (s_map_export_running.load()) return;
  start_map_export(m);
}

}  // namespace

// ---- pad texts ----

const char* settings_pad_button_label(int button) {
  // The range is checked before the cast, so a bad number never reaches SDL. Such a number, like a
  // button SDL has no name for, ends up as "button".
  const char* s = (button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX)
                      ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button))
                      : nullptr;
  if (!s) return "button";
  // SDL's names on the left, the shown ones on the right. Names without an entry, such as "a" or
  // "start", are returned as SDL spells them.
  static const struct {
    const char* from;
    const char* to;
  } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
  for (const auto& r : kRenames)
    if (std::strcmp(s, r.from) == 0) return r.to;
  return s;
}

// Turns a stored pad value into text by its range: 1 to 99 is a button number plus one, then come
// the axis values, then the chords. Value 1 is button 0, shown as "a"; value 5 is button 4, which
// SDL calls "back" and this shows as "select". Zero, negatives and values in no range stay
// "(unbound)".
void settings_pad_label(int value, char* out, size_t size) {
  char work[96] = "(unbound)";
  if (value >= 1 && value <= 99) {
    std::snprintf(work, sizeof work, "%s", settings_pad_button_label(value - 1));
  } else if (value >= kPadValueAxisBase && value < kPadValueChordBase) {
    // Each axis takes two neighbouring values, one for each direction, hence the division by 2.
    const int axis = (value - kPadValueAxisBase) / 2;
    const char* s = axis < SDL_CONTROLLER_AXIS_MAX ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))
                                                   : nullptr;
    // The sign follows the parity of value itself and not of its offset from the base: odd is '+',
    // even is '-'. Moving kPadValueAxisBase by an odd amount would therefore swap the signs shown.
    std::snprintf(work, sizeof work, "%s%c", s ? s : "axis", (value % 2) ? '+' : '-');
  } else if (value >= kPadValueChordBase) {
    // What is left after the base is a bit mask with bit i for button i. A mask of 17 has bits 0
    // and 4 set and reads "a + select".
    const unsigned mask = unsigned(value - kPadValueChordBase);
    size_t used = 0;
    for (int i = 0; i < kPadChordButtons; ++i) {
      if (!(mask & (1u << i))) continue;
      const int n = std::snprintf(work + used, sizeof work - used, "%s%s", used ? " + " : "", settings_pad_button_label(i));
      // snprintf returns the length it wanted, so a result that reaches the space left means the
      // text was cut. Stopping here keeps used inside work; the cut text, still terminated, is
      // what gets shown.
      if (n < 0 || size_t(n) >= sizeof work - used) break;
      used += size_t(n);
    }
    // Covers a chord with no bit among the first kPadChordButtons.
    if (!used) std::snprintf(work, sizeof work, "(unbound)");
  }
  if (out && size) std::snprintf(out, size, "%s", work);
}

// A 32 by 32 button with a folder drawn on top of it. The id is expected to start with "##", as
// the callers' ids do, so that no label shows under the icon. Returns true on the frame of the
// click.
bool draw_folder_button(const char* id, const char* tooltip, const LauncherTheme& th) {
  const bool clicked = ImGui::Button(id, ImVec2(32, 32));
  // Hover state and rectangle belong to the last item submitted, so they must be read before
  // anything else is added after the button.
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
  const ImU32 colour = col32(hovered ? th.eyebrow : th.text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The folder's body, 15 by 11 around the centre; the next rectangle is its tab, which overlaps
  // the body's top edge by one pixel so that no gap shows.
  dl->AddRectFilled(ImVec2(c.x - 7.5f, c.y - 4.5f), ImVec2(c.x + 7.5f, c.y + 6.5f), colour, 2.0f);
  dl->AddRectFilled(ImVec2(c.x - 7.5f, c.y - 7.0f), ImVec2(c.x - 0.75f, c.y - 3.5f), colour, 1.5f);
  if (hovered) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

// ---- player card and source list ----

bool player_pad_is_live(const LauncherModel* m, int p) {
  // Decides whether the player's chosen gamepad is plugged in. Players outside 0 to 7, other
  // sources and an empty pad list give false.
  if (!m || p < 0 || p > 7 || m->settings.Source[p] != 2 || g_pad_count <= 0) return false;
  for (int i = 0; i < g_pad_count; ++i)
    if (m->settings.PadSlot[p] != 0 && m->settings.PadSlot[p] == int(g_pads[i].id)) return true;
  // With no GUID stored there is nothing to tell pads apart by, so any connected pad will do; the
  // list is known to be non-empty here.
  if (!m->settings.Guid[p][0]) return true;
  // A pad whose id no longer matches the stored slot is still recognised by its GUID.
  for (int i = 0; i < g_pad_count; ++i)
    if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, m->settings.Guid[p]) == 0) return true;
  return false;
}

// The text for the source combo. It may point into buffer, so the caller must keep buffer alive
// while using the result. Apart from a null model nothing is checked: p must be a valid player
// index.
const char* player_src_display_label(const LauncherModel* m, int p, char buffer[128]) {
  if (!m) return "";
  if (m->settings.Source[p] != 2 || player_pad_is_live(m, p)) return launcher_model_player_src_label(m, p);
  const char* name = m->pad_device_name[p];
  // The remembered name is shown only if it says something; the generic name and the "no
  // controller" placeholder fall through to the plain messages below.
  if (name[0] && std::strcmp(name, "Gamepad") != 0 && std::strcmp(name, "No controller connected") != 0) {
    std::snprintf(buffer, 128, "%s %s", name, tr("(disconnected)"));
    return buffer;
  }
  return g_pad_count > 0 ? "Controller disconnected" : "No controller connected";
}

// Fills out with the gamepads the player can choose and returns how many, at most 32. PlayStation
// gets remembered pads first, then the player's own, then connected ones not yet listed; other
// systems get the connected pads alone.
int source_entries(const LauncherModel* m, int p, SourceEntry out[32]) {
  int n = 0;
  const bool psx = profile_is(m, "psx");
  auto listed = [&](const char* guid) {
    for (int k = 0; k < n; ++k)
      if (std::strcmp(out[k].guid, guid) == 0) return true;
    return false;
  };
  auto connected_pad = [&](const char* guid) -> const LauncherPad* {
    for (int i = 0; i < g_pad_count; ++i)
      if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
    return nullptr;
  };
  if (psx) {
    // The pads the PlayStation store remembers, plugged in or not.
    const int known = launcher_binds_psx_known_count(m);
    for (int k = 0; k < known && n < 32; ++k) {
      char guid[40] = "", name[64] = "";
      if (!launcher_binds_psx_known_at(m, k, guid, sizeof guid, name, sizeof name)) break;
      // A pad without a GUID could not be matched again later, and a repeated GUID would give two
      // rows for one choice.
      if (!guid[0] || listed(guid)) continue;
      SourceEntry& e = out[n++];
      copy_text(e.guid, sizeof e.guid, guid);
      e.id = 0;
      e.connected = false;
      if (const LauncherPad* pad = connected_pad(guid)) {
        e.connected = true;
        e.id = int(pad->id);
        // A name set by the user wins over the one the connected pad reports, and a generic
        // reported name does not replace a remembered one.
        if (!launcher_binds_psx_name_is_custom(m, guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
          copy_text(name, sizeof name, pad->name);
      }
      copy_text(e.label, sizeof e.label, display_name(name));
    }
    // The player's own controller, unplugged or not yet remembered.
    if (m->settings.Source[p] == 2 && m->settings.Guid[p][0] && n < 32 && !listed(m->settings.Guid[p])) {
      SourceEntry& e = out[n++];
      copy_text(e.guid, sizeof e.guid, m->settings.Guid[p]);
      copy_text(e.label, sizeof e.label, display_name(m->pad_device_name[p]));
      const LauncherPad* pad = connected_pad(m->settings.Guid[p]);
      // An unplugged pad keeps the device id the model last had for this player.
      e.id = pad ? int(pad->id) : m->pad_device_id[p];
      e.connected = pad != nullptr;
    }
  }
  for (int i = 0; i < g_pad_count && n < 32; ++i) {
    const LauncherPad& pad = g_pads[i];
    if (!pad.guid[0]) continue;
    // PlayStation entries are one per GUID, so identical pads share a row there; elsewhere each
    // pad gets its own.
    if (psx && listed(pad.guid)) continue;
    SourceEntry& e = out[n++];
    copy_text(e.guid, sizeof e.guid, pad.guid);
    int same = 0;
    // Counts earlier pads with the same GUID, so that twins can be told apart: the first keeps its
    // plain name, the second gets " (2)", the third " (3)".
    for (int k = 0; k < i; ++k) same += g_pads[k].guid[0] && std::strcmp(g_pads[k].guid, pad.guid) == 0;
    if (same > 0 && !psx)
      std::snprintf(e.label, sizeof e.label, "%s (%d)", display_name(pad.name), same + 1);
    else
      copy_text(e.label, sizeof e.label, display_name(pad.name));
    e.id = int(pad.id);
    e.connected = true;
  }
  return n;
}

// The rows of the source combo, to be called between BeginCombo and EndCombo. A click changes the
// model at once.
void draw_source_selectables(LauncherModel* m, int p) {
  const bool psx = profile_is(m, "psx");
  if (ImGui::Selectable(tr("None"), m->settings.Source[p] == 0)) {
    launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  // For player 1 the keyboard can come with the mouse or without. Both rows stand for source 1 and
  // differ in MouseSource, so both values are tested for the highlight.
  if (p == 0 && m->offers_mouse) {
    if (ImGui::Selectable(tr("Keyboard + Mouse"), m->settings.Source[0] == 1 && m->settings.MouseSource))
      launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(tr("Keyboard"), m->settings.Source[0] == 1 && !m->settings.MouseSource))
      launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(tr("Keyboard"), m->settings.Source[p] == 1)) {
    launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  // NES lists the connected pads directly and assigns them without pick_entry, so choosing a pad
  // here does not itself take it from another player.
  if (profile_is(m, "nes")) {
    if (g_pad_count == 0) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("(no gamepad connected)"), false);
      ImGui::EndDisabled();
    }
    for (int i = 0; i < g_pad_count; ++i) {
      const LauncherPad& pad = g_pads[i];
      const bool mine = m->settings.Source[p] == 2 &&
                        (m->settings.PadSlot[p] ? m->settings.PadSlot[p] == int(pad.id)
                                                : (pad.guid[0] && std::strcmp(pad.guid, m->settings.Guid[p]) == 0));
      // Pads can have the same name, and ImGui would then give their rows the same id; the index
      // keeps them apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(pad.name, mine)) launcher_model_set_source(m, p, 2, int(pad.id), pad.name, pad.guid);
      ImGui::PopID();
    }
    return;
  }
  SourceEntry entries[32];
  const int n = source_entries(m, p, entries);
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
    return;
  }
  for (int i = 0; i < n; ++i) {
    const SourceEntry& e = entries[i];
    char text[160];
    if (e.connected)
      std::snprintf(text, sizeof text, "%s", e.label);
    else
      std::snprintf(text, sizeof text, "%s %s", e.label, tr("(disconnected)"));
    ImGui::PushID(i);
    // entry_is_players looks at slot and GUID alone, so the source must be tested too, or a
    // keyboard player with a leftover GUID would see that pad highlighted.
    if (ImGui::Selectable(text, m->settings.Source[p] == 2 && entry_is_players(m, p, e))) pick_entry(m, p, e);
    ImGui::PopID();
  }
}

void draw_player_panel(LauncherModel* m, const LauncherTheme& th, int p, float width) {
  char id[16];
  std::snprintf(id, sizeof id, "player%d", p);
  begin_child_auto_height(id, width, true, ImGuiWindowFlags_NavFlattened);
  char title[96];
  if (p == 0 && m->netplay_available)
    std::snprintf(title, sizeof title, "%s %d / %s", tr("PLAYER"), 1, tr("NETPLAY"));
  else
    std::snprintf(title, sizeof title, "%s %d", tr("PLAYER"), p + 1);
  eyebrow_tracked(title);

  const LauncherSystemProfile* prof = m->profile;
  const bool list = prof && prof->pad_modes && prof->pad_mode_count > 0;
  const LauncherTexture* art = &g_tex.pad;
  if (prof && prof->pad_art_analog && launcher_texture_usable(g_tex.pad_analog)) {
    // The digital picture is for pad mode 2, and for keyboard players when the profile brings no
    // mode list of its own.
    const bool digital = (!list && m->settings.Source[p] == 1) || m->settings.PadMode[p] == 2;
    art = digital ? &g_tex.pad_digital : &g_tex.pad_analog;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  if (launcher_texture_usable(*art)) {
    // The same scale as fitting into 120 by 78, needed here to centre the picture: a 240 by 100
    // texture gets min(0.5, 0.78) = 0.5 and is 120 wide.
    const float k = std::min(120.0f / art->width, 78.0f / art->height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - art->width * k) / 2));
    image_fit(*art, 120, 78);
  } else {
    ImGui::Dummy(ImVec2(avail, 78));
  }
  ImGui::Dummy(ImVec2(0, 6));

  if (m->offers_pad_modes && m->offers_multitap_analog) {
    struct Mode {
      int id;
      const char* label;
    } modes[8];
    int count = 0;
    if (list)
      for (int i = 0; i < prof->pad_mode_count && count < 8; ++i) modes[count++] = {prof->pad_modes[i].id, prof->pad_modes[i].label};
    else
      modes[count++] = {1, "Analog"}, modes[count++] = {2, "D-Pad"};
    // count is at least 1, as list needs a positive mode count and the fallback has two modes.
    // With 204 pixels and two modes each button gets (204 - 4) / 2 = 100.
    const float bw = (ImGui::GetContentRegionAvail().x - 4 * (count - 1)) / count;
    for (int i = 0; i < count; ++i) {
      if (i) ImGui::SameLine(0, 4);
      // Read once before the button: a click changes PadMode, and testing it again afterwards
      // would leave the colour pushes and pops unbalanced.
      const bool current = m->settings.PadMode[p] == modes[i].id;
      const bool off = !list && m->settings.Source[p] == 1 && modes[i].id == 1;
      if (current) push_accent_button(th);
      if (off) ImGui::BeginDisabled();
      ImGui::PushID(i);
      if (ImGui::Button(tr(modes[i].label), ImVec2(bw, 28))) launcher_model_set_pad_mode(m, p, modes[i].id);
      ImGui::PopID();
      if (off) ImGui::EndDisabled();
      if (current) ImGui::PopStyleColor(4);
    }
    ImGui::Dummy(ImVec2(0, 6));
  }

  char buf[128];
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##src", tr(player_src_display_label(m, p, buf)))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  if (p == 0)
    unsaved_note_any({{"Controller", "SourceP1"}, {"Controller", "GuidP1"}, {"GamepadMap", "EnableGamepad1"}});
  else if (p == 1)
    unsaved_note_any({{"Controller", "SourceP2"}, {"Controller", "GuidP2"}, {"GamepadMap", "EnableGamepad2"}});
  ImGui::Dummy(ImVec2(0, 4));
  const float half = (ImGui::GetContentRegionAvail().x - th.space_sm) / 2;
  if (ImGui::Button(tr("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, p);
  ImGui::SameLine(0, th.space_sm);
  const char* status;
  bool on;
  if (m->settings.Source[p] == 2) {
    on = player_pad_is_live(m, p);
    status = on ? "connected" : "not connected";
  } else if (m->settings.Source[p] == 1) {
    on = true;
    status = "connected";
  } else {
    on = false;
    status = "not assigned";
  }
  const ImVec2 ts = ImGui::CalcTextSize(tr(status));
  // Dot (10), gap (6) and text are centred as one group in the right half: with half 150 and text
  // 64 the group is 80 wide and starts 35 in.
  const float group = 10 + 6 + ts.x;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float x = pos.x + std::max(0.0f, (half - group) / 2);
  const float cy = pos.y + 16;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (on)
    dl->AddCircleFilled(ImVec2(x + 5, cy), 5, col32(th.good));
  else
    dl->AddCircle(ImVec2(x + 5, cy), 5, col32(th.text_dim), 0, 1.5f);
  dl->AddText(ImVec2(x + 16, cy - ts.y / 2), col32(on ? th.good : th.text_dim), tr(status));
  // Drawing through the draw list does not move the layout, so this reserves the space that the
  // status takes.
  ImGui::Dummy(ImVec2(half, 32));
  if (p < launcher_model_pak_ports(m)) {
    ImGui::Dummy(ImVec2(0, 6));
    pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
  }
  end_child_auto_height();
}

// ---- the dashboard's controller panel ----

void panel_controller_draw(LauncherModel* m, const LauncherTheme& th) {
  begin_child_auto_height("controller", 0, false, ImGuiWindowFlags_NavFlattened);
  // With a transfer pak on offer the tabs and the player card are left out, and the extract
  // buttons below are all this panel shows.
  if (!m->offers_transfer_pak) {
    const int n = std::max(1, std::min(8, launcher_model_visible_player_count(m)));
    if (s_player_tab >= n || s_player_tab < 0) s_player_tab = 0;
    if (n > 1) {
      const float w = std::min((ImGui::GetContentRegionAvail().x - 4 * (n - 1)) / n, 120.0f);
      for (int i = 0; i < n; ++i) {
        if (i) ImGui::SameLine(0, 4);
        char label[48];
        // ImGui takes the id from the part after "###", so the tab keeps its identity when the
        // translated label changes.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", tr("PLAYER"), i + 1, i);
        const bool sel = i == s_player_tab;
        ImGui::PushStyleColor(ImGuiCol_Button, col(sel ? th.accent : th.control));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(sel ? th.accent : th.control_hover));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(sel ? th.accent : th.control_hover));
        ImGui::PushStyleColor(ImGuiCol_Text, col(sel ? th.accent_text : m->settings.Source[i] == 0 ? th.text_dim : th.text));
        if (ImGui::Button(label, ImVec2(w, 30))) s_player_tab = i;
        ImGui::PopStyleColor(4);
      }
      ImGui::Dummy(ImVec2(0, th.space_sm));
    }
    const int p = s_player_tab;
    const bool pak = p < launcher_model_pak_ports(m) && launcher_model_tpak_enabled(m, p) == 1;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Side by side only if each half gets at least 300 pixels; otherwise the pak card goes below
    // the player card.
    if (pak && avail >= th.space_md + 600) {
      const float w = (avail - th.space_md) / 2;
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      begin_child_auto_height("pc", w, false, ImGuiWindowFlags_NavFlattened);
      draw_player_panel(m, th, p, w);
      end_child_auto_height();
      ImGui::PopStyleColor();
      ImGui::SameLine(0, th.space_md);
      draw_pak_card(m, th, p, w);
    } else {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      begin_child_auto_height("pc", avail, false, ImGuiWindowFlags_NavFlattened);
      draw_player_panel(m, th, p, avail);
      end_child_auto_height();
      ImGui::PopStyleColor();
      if (pak) {
        ImGui::Dummy(ImVec2(0, th.space_md));
        draw_pak_card(m, th, p, avail);
      }
    }
  }
  ImGui::Dummy(ImVec2(0, 10));
  begin_child_auto_height("extract_panel", 0, true, ImGuiWindowFlags_NavFlattened);
  struct Row {
    const char* label;
    const char* folder_id;
    const char* tip;
    const char* folder;
  } rows[4] = {
      {"Extract Maps to (.PNG)", "##open_maps_dir", "Open Extract/MAPS/ folder", "Extract/MAPS"},
      {"Extract Music to (.MP3)", "##open_music_dir", "Open Extract/MUSIC/ folder", "Extract/MUSIC"},
      {"Extract SFX to (.WAV)", "##open_sfx_dir", "Open Extract/SFX/ folder", "Extract/SFX"},
      {"Extract Soundtrack (.SPC)", "##open_spc_dir", "Open Extract/SPC/ folder", "Extract/SPC"},
  };
  // A build that cannot export offers no export (and makes no empty folder).
  const char* unavailable = m->exports_unavailable;
  if (unavailable) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(col(th.text_dim), "%s", tr(unavailable));
    ImGui::PopTextWrapPos();
    script_text(tr(unavailable));
  }
  for (int i = 0; i < 4; ++i) {
    if (i) ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginDisabled(unavailable != nullptr);
    // The 38 pixels left free are the gap of 6 and the folder button of 32.
    const bool pressed = ImGui::Button(tr(rows[i].label), ImVec2(ImGui::GetContentRegionAvail().x - 38, 32));
    ImGui::EndDisabled();
    static const char* const kItems[4] = {"extract-maps", "extract-music", "extract-sfx", "extract-spc"};
    script_item(kItems[i]);
    if (unavailable) tooltip_wrapped(tr(unavailable));
    if (pressed && !unavailable) {
      // The index ties rows, kItems and these branches together, so all three must keep one order.
      // Music only opens its confirmation here, and not while a music export runs.
      if (i == 0) start_map_export_once(m);
      else if (i == 1 && !s_music_export_running.load()) s_music_export_confirm_open = true;
      else if (i == 2) start_sfx_export(m);
      else if (i == 3) start_spc_export(m);
    }
    ImGui::SameLine(0, 6);
    // Without exports the folder button still works if the folder is already there; with exports
    // the disk is not asked at all.
    ImGui::BeginDisabled(unavailable && !folder_exists(rows[i].folder));
    if (draw_folder_button(rows[i].folder_id, tr(rows[i].tip), th)) open_extract_folder(rows[i].folder);
    ImGui::EndDisabled();
  }
  draw_folder_note("extract", th);
  end_child_auto_height();
  end_child_auto_height();
}

}  // namespace vui
