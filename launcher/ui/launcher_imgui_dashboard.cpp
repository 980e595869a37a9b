// The panel registry, the dashboard's one- or two-column layout, and the
// identity panel.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

// Decides which launcher panels exist, which of them a model can show, and how the dashboard
// arranges them. kPanelRegistry is the single table. find_composed checks an id against the
// profile's panel list, the table and the panel's own availability test, and resolve does this for
// the five dashboard ids. draw_dashboard then draws whatever came back non-null, in one column or
// two, setting the g_ layout variables before the panel draws that follow. The C functions at the
// end consult the registry alone and ignore the profile's list.
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
bool g_save_fill_h = false;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

int avail_identity(const LauncherModel* m) { return m->offers_identity_panel ? 1 : 0; }

// Kind 2 shows the panel unconditionally, kind 1 only when the model has SRAM; another kind, or no
// profile, hides it.
int avail_save(const LauncherModel* m) {
  if (!m->profile) return 0;
  return m->profile->save_kind == 2 || (m->profile->save_kind == 1 && m->has_sram);
}

// One enabled port is enough; with none enabled the panel is absent even though the game offers
// it.
int avail_tpak(const LauncherModel* m) {
  if (!m->offers_transfer_pak) return 0;
  const int ports = launcher_model_pak_ports(m);
  for (int i = 0; i < ports; ++i)
    if (launcher_model_tpak_enabled(m, i)) return 1;
  return 0;
}

int avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
         launcher_model_virtual_stylus_available(m);
}

int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }

int avail_solar(const LauncherModel* m) { return m->offers_solar_sensor ? 1 : 0; }

struct Dash {
  const LauncherPanel *game, *controller, *save, *tpak, *identity;
};

// Without a profile the list is null, so all five slots stay null and the dashboard draws nothing.
Dash resolve(const LauncherModel* m) {
  Dash d{};
  const char* const* list = m->profile ? m->profile->panels_dashboard : nullptr;
  const int n = m->profile ? m->profile->panels_dashboard_count : 0;
  d.game = find_composed(list, n, "game", m);
  d.controller = find_composed(list, n, "controller", m);
  d.save = find_composed(list, n, "save", m);
  d.tpak = find_composed(list, n, "tpak", m);
  d.identity = find_composed(list, n, "identity", m);
  return d;
}

void spacer(float h) { ImGui::Dummy(ImVec2(0, h)); }

}  // namespace

// The null id in the last row ends the loops over this table, so new rows go above it. A null
// availability function means the panel is available for every model.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Only membership in the list counts, not position, so reordering a profile's list does not move
// panels. The scan ends at count or at a null entry, whichever comes first.
const LauncherPanel* find_composed(const char* const* list, int count, const char* id, const LauncherModel* m) {
  if (!list || !id) return nullptr;
  bool listed = false;
  for (int i = 0; i < count && list[i] && !listed; ++i) listed = std::strcmp(list[i], id) == 0;
  if (!listed) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id; ++p) {
    if (std::strcmp(p->id, id) != 0) continue;
    if (p->available && !p->available(m)) return nullptr;
    return p;
  }
  return nullptr;
}

// Returns 0 for one column, 1 for two columns with a save panel, 2 for two without. A width of 819
// gives 0; 820 gives 1 or 2.
int dashboard_layout(const LauncherModel* m, float width) {
  if (width <= 819) return 0;
  return resolve(m).save ? 1 : 2;
}

void draw_dashboard(LauncherModel* m, const LauncherTheme& th, float width) {
  // Taken before a child opens, because ImGui reports the height of the current window.
  g_game_visible_h = ImGui::GetWindowHeight();
  const Dash d = resolve(m);
  const float gap = th.space_md;
  const int layout = dashboard_layout(m, width);

  if (layout == 0) {
    // Clears the value a wider layout may have left behind.
    g_game_fill_h = false;
    if (d.game) d.game->draw(m, th);
    if (d.controller) {
      if (d.game) ImGui::Spacing();
      d.controller->draw(m, th);
    }
    for (const LauncherPanel* p : {d.tpak, d.identity, d.save}) {
      if (!p) continue;
      ImGui::Spacing();
      p->draw(m, th);
    }
    return;
  }

  // Measured before the game column is drawn, while the full height still remains.
  const float avail_h = ImGui::GetContentRegionAvail().y;
  if (!d.game && !d.controller) return;
  if (d.game) {
    g_game_fill_h = layout == 2;
    if (layout == 1) {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      begin_child_auto_height("dash_l", 400, false, ImGuiWindowFlags_NavFlattened);
      d.game->draw(m, th);
      end_child_auto_height();
      ImGui::PopStyleColor();
    } else {
      begin_container("dash_l", ImVec2(400, 0), false, 0);
      d.game->draw(m, th);
      // Each begin_container here is closed by EndChild plus one PopStyleColor; dropping either
      // unbalances ImGui's stacks.
      ImGui::EndChild();
      ImGui::PopStyleColor();
    }
    if (!d.controller) return;
    ImGui::SameLine(0, gap);
  }

  if (layout == 2) {
    begin_container("dash_r", ImVec2(0, 0), false, 0);
    // The controller panel cannot be null here: the two early returns above cover its absence.
    d.controller->draw(m, th);
    for (const LauncherPanel* p : {d.tpak, d.identity}) {
      if (!p) continue;
      spacer(gap);
      p->draw(m, th);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return;
  }

  // Up to two visible players, the right column grows with its content. Beyond that it gets a
  // fixed height and the controllers sit in a child of their own.
  if (launcher_model_visible_player_count(m) <= 2) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_child_auto_height("dash_r", 0, false, ImGuiWindowFlags_NavFlattened);
    if (d.controller) d.controller->draw(m, th);
    for (const LauncherPanel* p : {d.tpak, d.identity, d.save}) {
      if (!p) continue;
      spacer(gap);
      p->draw(m, th);
    }
    end_child_auto_height();
    ImGui::PopStyleColor();
    return;
  }
  begin_container("dash_r", ImVec2(0, std::max(80.0f, avail_h)), false, ImGuiWindowFlags_NoScrollbar);
  // Keeps 300 plus one gap below the controllers: 700 available with a gap of 16 leaves them 384,
  // and never under 100.
  begin_container("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap)), false, 0);
  if (d.controller) d.controller->draw(m, th);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  for (const LauncherPanel* p : {d.tpak, d.identity}) {
    if (!p) continue;
    spacer(gap);
    p->draw(m, th);
  }
  spacer(gap);
  // Raised for this one draw only. The save panel exists here because layout 1 requires it.
  g_save_fill_h = true;
  d.save->draw(m, th);
  g_save_fill_h = false;
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme& th) {
  begin_child_auto_height("identity", 0, true, ImGuiWindowFlags_NavFlattened);
  eyebrow_tracked(tr("ONLINE"));
  ImGui::TextUnformatted(tr("Player name"));
  ImGui::SetNextItemWidth(-1);
  // Edits the settings buffer in place; sizeof passes its capacity, so typing cannot run past the
  // end.
  ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.NetplayName,
                           sizeof m->settings.NetplayName);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s",
                      tr("The name other players see online (the console nickname). Leave empty for the default."));
  if (m->identity_text && m->identity_text[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(col(th.text_dim), "%s", m->identity_text);
    ImGui::PopTextWrapPos();
  }
  end_child_auto_height();
}

}  // namespace vui

extern "C" {

const char* launcher_backend_name() { return "Dear ImGui"; }
const vui::LauncherPanel* launcher_panels_all() { return vui::kPanelRegistry; }
const vui::LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const vui::LauncherPanel* p = vui::kPanelRegistry; p->id; ++p)
    if (std::strcmp(p->id, id) == 0) return p;
  return nullptr;
}
// A null panel gives 0, a panel without a test gives 1.
int launcher_panel_available(const vui::LauncherPanel* panel, const LauncherModel* model) {
  if (!panel) return 0;
  if (!panel->available) return 1;
  return panel->available(model) ? 1 : 0;
}

}  // extern "C"
