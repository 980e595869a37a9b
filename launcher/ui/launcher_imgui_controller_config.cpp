// The controller configuration view (one player's source, profile, dead
// zone, pak, mouse, motion, camera, bindings, light gun and assist cards)
// and its binding tables.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace vui {

// The auto-map step to start next, or -1 when no run is on. It is raised as soon as a step's
// capture begins, so during a capture it is also that step's number counted from 1.
int s_automap_i = -1;
// The player the run belongs to. common_table continues a run only while it draws that player; for
// others it shows the normal buttons and the run stands still.
int s_automap_player = -1;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Unlike the null checks on the profile and its id, there is none on m: the model must exist.
bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

char s_snes_rename[64];
// Set by the rename button and cleared by rename_popup when it opens the dialog. There is one flag
// and one text buffer for each system, shared by its players.
bool s_snes_rename_open = false;
char s_n64_rename[64];
bool s_n64_rename_open = false;
char s_psx_rename[64];
bool s_psx_rename_open = false;
// UI times in seconds at which the saved notices disappear. Zero is already past, so nothing shows
// until a save.
double s_n64_saved_until = 0;
double s_psx_pad_saved_until = 0;
double s_psx_kb_saved_until = 0;

// The profile's own label for a row it defines, otherwise the launcher's general button name. A
// negative row also takes the second way.
const char* row_name(const LauncherModel* m, int row) {
  if (m->profile && row >= 0 && row < m->profile->button_count) return m->profile->buttons[row].label;
  return launcher_button_name(row);
}

// Opens a bordered card; each call must be paired with end_child_auto_height.
void begin_card(const char* id) { begin_child_auto_height(id, 0, true, ImGuiWindowFlags_NavFlattened); }

// The rename popups: SNES "Rename Controller", N64 and PSX "Rename Gamepad".
void rename_popup(LauncherModel* m, int p, const char* id, const char* prompt, const char* field, char (&buffer)[64],
                  bool& open, void (*rename)(LauncherModel*, int, const char*)) {
  // The text is filled from the current name only on the frame the dialog opens. Doing it on each
  // frame would overwrite what the user types.
  if (open) {
    std::snprintf(buffer, sizeof buffer, "%s", m->pad_device_name[p]);
    ImGui::OpenPopup(id);
    open = false;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The position is set when the dialog appears and not on later frames, so it can still be moved.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // Must be called on each frame for the dialog to stay up. When it is closed nothing was begun,
  // so EndPopup must not be called either.
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(tr(prompt));
  ImGui::SetNextItemWidth(320);
  // Puts the keyboard into the next item, the text field, on the first frame only; repeating it
  // would keep pulling the focus back from the buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  const bool enter = ImGui::InputText(field, buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  // Taken after the field was handled and used for both BeginDisabled and EndDisabled, so the pair
  // agrees. It also stops the Enter key, which the disabled OK button does not: an empty name
  // leaves the dialog open.
  const bool empty = !buffer[0];
  if (empty) ImGui::BeginDisabled();
  const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
  script_item("rename_ok");
  if (empty) ImGui::EndDisabled();
  if ((ok || enter) && !empty) {
    // The rename functions are passed the player counted from 1.
    rename(m, p + 1, buffer);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// "Input Profile Saved!" until the given UI time.
void saved_notice(const LauncherTheme& th, double until) {
  if (ImGui::GetTime() >= until) return;
  ImGui::TextColored(col(th.eyebrow), "%s", tr("Input Profile Saved!"));
  script_text("Input Profile Saved!");
}

void source_card(LauncherModel* m, const LauncherTheme& th, int p) {
  // A PlayStation pad whose name is missing or generic gets its name looked up before the combo
  // below shows it. The test runs on each frame for as long as the name stays that way.
  if (profile_is(m, "psx") && m->settings.Source[p] == 2 && m->settings.Guid[p][0] &&
      (!m->pad_device_name[p][0] || std::strcmp(m->pad_device_name[p], "Gamepad") == 0))
    launcher_binds_hydrate_psx_pad_names(m);
  begin_card("cfg_src");
  char heading[64];
  std::snprintf(heading, sizeof heading, "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
  eyebrow_tracked(heading);
  row_label("Input source", th);
  ImGui::SetNextItemWidth(200);
  char buf[128];
  if (ImGui::BeginCombo("##csrc", tr(player_src_display_label(m, p, buf)))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  const bool snes = profile_is(m, "snes"), n64 = profile_is(m, "n64"), psx = profile_is(m, "psx");
  if (snes || n64 || psx) {
    // The profile buttons need a chosen gamepad with a GUID. The value is fixed before they are
    // drawn, so a click that changes the settings cannot unbalance BeginDisabled and EndDisabled.
    const bool on = m->settings.Source[p] == 2 && m->settings.Guid[p][0];
    if (!on) ImGui::BeginDisabled();
    // PlayStation has its save button below the binding table in psx_tables, where it also covers
    // the keyboard.
    if (!psx) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Save Profile"))) {
        if (snes) {
          launcher_binds_save_snes_gamepad(m, p + 1);
        } else {
          launcher_binds_save_n64_gamepad(m, p + 1);
          // The notice stays for two and a half seconds. SNES sets no such time, so it shows no
          // notice here.
          s_n64_saved_until = ImGui::GetTime() + 2.5;
        }
      }
      script_item("profile_save");
      if (on) tooltip_now(tr("Store this controller's mapping, name and deadzone so it comes back next time it is selected"));
    }
    ImGui::SameLine();
    // The conditional picks one of three flags and sets it; the matching rename_popup below sees
    // it in this same frame.
    if (ImGui::Button(tr(snes ? "Rename" : "Rename Gamepad"))) (snes ? s_snes_rename_open : n64 ? s_n64_rename_open : s_psx_rename_open) = true;
    script_item("profile_rename");
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x - 130;
    // Pushes the delete button to the right edge, but never back to the left: with the content
    // ending at 600 it starts at 470, and if the earlier buttons already reach past that, it just
    // follows them.
    if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
    if (ImGui::Button(tr(snes ? "Delete Profile" : "Delete Gamepad"), ImVec2(130, 0))) {
      if (snes) launcher_binds_delete_snes_gamepad(m, p + 1);
      else if (n64) launcher_binds_delete_n64_gamepad(m, p + 1);
      else launcher_binds_delete_psx_gamepad(m, p + 1);
    }
    script_item("profile_delete");
    if (on && snes) tooltip_now(tr("Forget this controller's saved profile. The mapping in use is not changed."));
    if (on && n64) tooltip_now(tr("Forget this controller's saved mapping, name and deadzone."));
    if (!on) ImGui::EndDisabled();
    if (snes)
      rename_popup(m, p, "Rename Controller", "Display name for this controller:", "##snes_rename_pad", s_snes_rename,
                   s_snes_rename_open, launcher_binds_rename_snes_gamepad);
    else if (n64)
      rename_popup(m, p, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", s_n64_rename,
                   s_n64_rename_open, launcher_binds_rename_n64_gamepad);
    else
      rename_popup(m, p, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad", s_psx_rename,
                   s_psx_rename_open, launcher_binds_rename_psx_gamepad);
    if (n64) saved_notice(th, s_n64_saved_until);
  }
  row_label("Deadzone", th);
  ImGui::SetNextItemWidth(240);
  int dz = m->settings.Deadzone[p];
  // The slider normally ends at 50 percent. A stored 70 widens it to 100, as otherwise the first
  // touch would clamp it to 50; once the value is 50 or less, the shorter range is back on the
  // next frame.
  const int top = dz > 50 ? 100 : 50;
  if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp)) launcher_model_set_deadzone(m, p, dz);
  end_child_auto_height();
}

void mouse_card(LauncherModel* m, const LauncherTheme& th) {
  begin_card("cfg_mouse");
  eyebrow_tracked(tr("MOUSE"));
  VantraLauncherCSettings& s = m->settings;
  row_label("Sensitivity", th);
  ImGui::SetNextItemWidth(200);
  float v = s.MouseSensitivity;
  if (ImGui::SliderFloat("##msens", &v, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, v);
  // Copies for ImGui to change. The checkboxes call toggles, so the new value in the copy is not
  // used, and a toggle must run exactly once for each click.
  bool x = s.MouseInvertX != 0, y = s.MouseInvertY != 0;
  if (ImGui::Checkbox(tr("Invert X"), &x)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox(tr("Invert Y"), &y)) launcher_model_toggle_mouse_invert_y(m);
  // The order is that of MouseButtons: index 0 is the left button, 1 the right, 2 the middle.
  const char* names[3] = {"Left click", "Right click", "Middle click"};
  for (int which = 0; which < 3; ++which) {
    ImGui::PushID(which);
    row_label(names[which], th);
    ImGui::SetNextItemWidth(200);
    const int b = s.MouseButtons[which];
    // Any index outside the profile's buttons previews as "None", but the "None" row is
    // highlighted only for a negative one.
    const char* preview = (m->profile && b >= 0 && b < m->profile->button_count) ? m->profile->buttons[b].label : "None";
    if (ImGui::BeginCombo("##mbtn", tr(preview))) {
      // -1 is the stored value for a mouse button that does nothing.
      if (ImGui::Selectable(tr("None"), b < 0)) launcher_model_set_mouse_bind(m, which, -1);
      for (int i = 0; m->profile && i < m->profile->button_count; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(m->profile->buttons[i].label), b == i)) launcher_model_set_mouse_bind(m, which, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  end_child_auto_height();
}

// Shows player 1's motion sensor: finds the pad, turns its rate into the output value and draws
// that as a bar from the centre with a marker at its end.
void gyro_meter(LauncherModel* m, const LauncherTheme& th) {
  const LauncherPad* pad = nullptr;
  // Takes the first pad that matches by device id or by GUID. If player 1 is not on a gamepad none
  // is looked for, and the meter rests at zero.
  if (m->settings.Source[0] == 2)
    for (int i = 0; i < g_pad_count && !pad; ++i)
      if ((m->pad_device_id[0] && int(g_pads[i].id) == m->pad_device_id[0]) ||
          (m->settings.Guid[0][0] && std::strcmp(g_pads[i].guid, m->settings.Guid[0]) == 0))
        pad = &g_pads[i];
  if (!pad)
    ImGui::TextUnformatted(tr("No gyro controller detected"));
  else if (!pad->gyro_present)
    ImGui::TextUnformatted(tr("Selected controller has no gyro sensor"));
  else
    ImGui::TextUnformatted(pad->name);
  const float rate = (pad && pad->gyro_present) ? pad->gyro_rate : 0.0f;
  // Output is the rate times -128 times the sensitivity, held within 1536 either way. At
  // sensitivity 1 a rate of 2 rad/s gives -256, and the limit is reached at 12 rad/s. The minus
  // sign makes a positive rate move the bar left.
  const float out = std::max(-1536.0f, std::min(1536.0f, rate * -128.0f * m->settings.GyroSensitivity));
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  // Reserves the meter's area in the layout; everything visible is then drawn over its rectangle.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(w, 26));
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, col32(th.control), th.radius_sm);
  dl->AddRect(a, b, col32(th.border), th.radius_sm);
  const float cx = (a.x + b.x) / 2, half = w / 2;
  // Marks as fractions of the whole width. Full output is half the width, so the marks at 0.2 and
  // 0.4 stand for 40 and 80 percent of it.
  for (float f : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
    const float x = cx + f * w;
    dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), col32(f == 0.0f ? th.text_dim : th.border), f == 0.0f ? 2.0f : 1.0f);
  }
  // An output of -256 is a sixth of full scale: on a meter 360 wide that is 30 pixels left of the
  // centre.
  const float x = cx + out / 1536.0f * half;
  if (out != 0.0f)
    dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9), ImVec2(std::max(cx, x), b.y - 9), col32(th.accent), 3.0f);
  dl->AddLine(ImVec2(x, a.y + 3), ImVec2(x, b.y - 3), col32((pad && pad->gyro_present) ? th.good : th.warn), 3.0f);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, rate);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(col(th.text_dim), "%s",
                     tr("A compatible controller motion sensor is used automatically. Mouse drag remains available "
                        "as a fallback."));
  ImGui::PopTextWrapPos();
}

void motion_card(LauncherModel* m, const LauncherTheme& th) {
  begin_card("cfg_motion");
  eyebrow_tracked(tr("MOTION"));
  row_label("Gyro sensitivity", th);
  ImGui::SetNextItemWidth(200);
  float v = m->settings.GyroSensitivity;
  if (ImGui::SliderFloat("##gyrosens", &v, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, v);
  gyro_meter(m, th);
  end_child_auto_height();
}

// True if the mod provider has at least one feature that is both enabled and takes camera input. A
// missing provider or callback counts as none. It is asked again on each frame in which player 1's
// view is drawn.
bool camera_feature_enabled(const LauncherModel* m) {
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->feature_count || !prov->feature_get) return false;
  const int n = prov->feature_count(prov->user);
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModFeature f;
    // Cleared before each call, so that fields the provider leaves alone read as zero and not as
    // those of uninitialised memory.
    std::memset(&f, 0, sizeof f);
    if (prov->feature_get(prov->user, i, &f) && f.enabled && f.camera_input) return true;
  }
  return false;
}

void camera_card(LauncherModel* m, const LauncherTheme& th) {
  // The position in this table is the action's number in camera_labels, in camera_index and in the
  // capture call, so rows cannot be reordered here alone. The second text is for display only; "-"
  // marks an action without a gamepad default.
  static const char* const kActions[12][2] = {
      {"Look up", "Right stick up"}, {"Look down", "Right stick down"}, {"Look left", "Right stick left"},
      {"Look right", "Right stick right"}, {"Roll left", "-"}, {"Roll right", "-"}, {"Zoom in", "-"},
      {"Zoom out", "-"}, {"Sprites smaller", "-"}, {"Sprites larger", "-"}, {"Reset view", "-"},
      {"Toggle Zarid 3D", "-"}};
  // Comes before the table, which shows m->camera_labels as they stand.
  launcher_binds_refresh_camera(m);
  begin_card("cfg_camera");
  eyebrow_tracked(tr("3D CAMERA"));
  ImGui::TextColored(col(th.text_dim), "%s",
                     tr("Active while the enabled Zarid mod is running. Right-stick look is the gamepad default; "
                        "keyboard actions use the numpad."));
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int r = 0; r < 12; ++r) {
      ImGui::PushID(r);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(tr(kActions[r][0]));
      ImGui::TableSetColumnIndex(1);
      // Kept in a constant because the button below can start a capture: the colours popped must
      // be the ones pushed.
      const bool cap = m->camera_capture && m->camera_index == r;
      if (cap) push_accent_button(th);
      if (ImGui::Button(cap ? tr("[ press a key... ]") : m->camera_labels[r], ImVec2(-1, 0)))
        launcher_model_begin_camera_capture(m, r);
      if (cap) ImGui::PopStyleColor(4);
      ImGui::TableSetColumnIndex(2);
      ImGui::TextColored(col(th.text_dim), "%s", tr(kActions[r][1]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture) ImGui::TextColored(col(th.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
  end_child_auto_height();
}

void zapper_card(LauncherModel* m, const LauncherTheme& th) {
  begin_card("cfg_zapper");
  ImGui::TextColored(col(th.accent), "%s", tr("ZAPPER (LIGHT GUN)"));
  ImGui::TextColored(col(th.text_dim), "%s", tr("The mouse is the Zapper: move to aim, left-click to fire."));
  // As with the mouse checkboxes, these copies only carry the shown state; the click goes to the
  // model as a toggle.
  bool a = m->zapper_mouse, b = m->zapper_crosshair;
  if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &a)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &b)) launcher_model_toggle_zapper_crosshair(m);
  end_child_auto_height();
}

// ---- the binding tables ----

// The widest of the first n row names plus 20, at least `least`.
float row_label_width(const LauncherModel* m, int n, float least) {
  // Measures the translated names, as their widths differ by language. If the widest of them is 64
  // and least is 70 the result is 84; if the widest is 40 the minimum of 70 holds.
  float w = 0;
  for (int r = 0; r < n; ++r) w = std::max(w, ImGui::CalcTextSize(tr(row_name(m, r))).x);
  return std::max(w + 20, least);
}

// Starts a table cell of a row: its name, then the gap that aligns the
// buttons of every cell. Pushes the row's id (popped by the caller).
void binding_cell(const LauncherModel* m, const LauncherTheme& th, int row, float label_w) {
  ImGui::TableNextColumn();
  ImGui::PushID(row);
  ImGui::AlignTextToFramePadding();
  const char* name = tr(row_name(m, row));
  ImGui::TextColored(col(th.text_dim), "%s", name);
  // With label_w 84 and a name 40 wide the gap is 44, so the buttons start 84 from the cell's left
  // in each cell. The floor of 6 keeps a gap if a name is wider than label_w allows for.
  ImGui::SameLine(0, std::max(6.0f, label_w - ImGui::CalcTextSize(name).x));
}

// How the binding cells are laid out. A null order means rows in their natural order; otherwise
// order belongs to the profile and lists columns times rows entries, one column after the other.
struct Grid {
  int columns, rows, cells;
  const int32_t* order;
};

// Uses the profile's layout only if its columns times rows give exactly n, which keeps later
// lookups inside the order list. Otherwise it fits one to four columns into the width.
Grid grid_of(const LauncherModel* m, int n, float cell_w) {
  const LauncherSystemProfile* p = m->profile;
  if (p && p->gamepad_bind_order && p->gamepad_bind_layout[0] > 0 &&
      p->gamepad_bind_layout[0] * p->gamepad_bind_layout[1] == n)
    return {p->gamepad_bind_layout[0], p->gamepad_bind_layout[1], n, p->gamepad_bind_order};
  // With 700 pixels and cells of 246 this gives 2 columns. The row count below is rounded up: 14
  // cells in 4 columns need (14 + 3) / 4 = 4 rows.
  const int c = std::max(1, std::min(4, int(ImGui::GetContentRegionAvail().x / cell_w)));
  return {c, (n + c - 1) / c, n, nullptr};
}

// ImGui fills a table from left to right, but order runs down the columns, so the cell number is
// converted. With 2 columns and 6 rows, cell 3 is in table row 1, column 1, and reads order[1 + 6
// * 1], entry 7.
int grid_row(const Grid& g, int k) {
  if (!g.order) return k;
  return g.order[k / g.columns + g.rows * (k % g.columns)];
}

// The row of auto-map step k: the grid's column-by-column order.
int automap_row(const Grid& g, int k) {
  // Needs k below columns times rows when there is an order. Stepping straight through it makes
  // auto-map go down one column before it starts the next, unlike grid_row.
  if (!g.order) return k;
  return g.order[k];
}

// Draws the binding table for the systems other than PlayStation and drives the auto-map run,
// which moves on by at most one step in each frame that this is called for its player.
void common_table(LauncherModel* m, const LauncherTheme& th, int p) {
  launcher_binds_refresh(m);
  const bool host_arrays = m->host_keeps_bindings;
  // If the host keeps the bindings there is one slot for each row; otherwise the profile decides,
  // with a minimum of one.
  const int slots = host_arrays ? 1 : std::max(1, m->profile ? int(m->profile->bind_slots) : 1);
  const bool input_heading = host_arrays || profile_is(m, "snes") || profile_is(m, "n64") ||
                             profile_is(m, "genesis") || profile_is(m, "vb") || !m->profile;
  // Profiles outside the list above show keyboard bindings even when the player uses a gamepad.
  const bool pad_mode = input_heading && m->settings.Source[p] == 2;
  char heading[64];
  std::snprintf(heading, sizeof heading, input_heading ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d",
                p + 1);
  ImGui::TextColored(col(th.eyebrow), "%s", heading);
  const int n = launcher_model_active_button_count(m, p);
  const float lw = row_label_width(m, n, 70);
  // Room for one button of 160, or for two of 118 with 6 between them, plus the name and 16 to
  // spare. With lw 70 that is 246 or 328.
  const float cell_w = slots == 1 ? 160 + lw + 16 : 118 + lw + 6 + 118 + 16;
  const Grid g = grid_of(m, n, cell_w);
  if (ImGui::BeginTable("binds", g.columns)) {
    for (int k = 0; k < n; ++k) {
      const int row = grid_row(g, k);
      // The profile's order may name rows that do not exist for this count. They are skipped
      // before a cell is opened, so the cells after them move up.
      if (row < 0 || row >= n) continue;
      binding_cell(m, th, row, lw);
      // An assist capture uses the same capture state, so it is ruled out here; otherwise a
      // binding row would light up for it.
      const bool row_cap = m->capturing && !m->assist_capture && m->capture_index == row;
      if (slots == 1) {
        const bool cap = row_cap && m->capture_pad == pad_mode;
        char text[96];
        // Host arrays hold raw values that must be turned into text here; in the other case the
        // model already has the labels.
        if (pad_mode) {
          if (host_arrays)
            settings_pad_label(m->settings.PadBindings[p][row], text, sizeof text);
          else
            std::snprintf(text, sizeof text, "%s", m->pad_labels[p][row][0] ? m->pad_labels[p][row] : "(unbound)");
        } else if (host_arrays) {
          launcher_binds_key_label(m->settings.KeyBindings[p][row], text, sizeof text);
        } else {
          std::snprintf(text, sizeof text, "%s", m->key_labels[p][row]);
        }
        if (cap) push_accent_button(th);
        const char* shown = cap ? tr(pad_mode ? "[ press a button... ]" : "[ press a key... ]") : text;
        if (ImGui::Button(shown, ImVec2(160, 0))) {
          // Rebinding a single row ends a Map All sequence, which would otherwise go on to further
          // rows after this capture.
          m->map_all = m->map_all_wait_release = false;
          if (pad_mode)
            launcher_model_begin_pad_capture(m, row);
          else
            launcher_model_begin_capture(m, row);
        }
        if (cap) ImGui::PopStyleColor(4);
      } else {
        for (int slot = 0; slot < 2; ++slot) {
          if (slot) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const bool cap = row_cap && !m->capture_pad && m->capture_slot == slot;
          // Slot 0 is the primary key, slot 1 the alternate; each has its own label array.
          const char* label = slot ? m->alt_key_labels[p][row] : m->key_labels[p][row];
          if (cap) push_accent_button(th);
          if (ImGui::Button(cap ? tr("[ press a key... ]") : label, ImVec2(118, 0))) {
            m->map_all = m->map_all_wait_release = false;
            launcher_model_begin_capture_slot(m, row, slot);
          }
          if (cap) ImGui::PopStyleColor(4);
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  const int steps = g.order ? g.columns * g.rows : n;
  // Read before the buttons, so a click on "Auto Map All" only stores the start, and the first
  // capture begins on the next frame.
  const bool running = s_automap_i >= 0 && s_automap_player == p;
  // The two reset functions count differently: the model's is passed the player from 0, the
  // bindings' from 1.
  auto reset = [&] {
    if (host_arrays)
      launcher_model_reset_player_bindings(m, p);
    else
      launcher_binds_reset_player(m, p + 1);
  };
  if (!running) {
    if (ImGui::Button(tr("Auto Map All"))) {
      s_automap_i = 0;
      s_automap_player = p;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) reset();
    script_item("common_reset");
    if (m->capturing || m->hk_capture || m->camera_capture)
      ImGui::TextColored(col(th.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
    if (m->bind_notice[0]) ImGui::TextColored(col(th.warn), "%s", m->bind_notice);
    return;
  }
  const int pad = m->pad_device_id[p];
  // A button still held from the last step would be taken for the next one, so a gamepad must be
  // let go first. Keyboard runs and a device id of 0 do not wait.
  const bool resting = !pad_mode || pad == 0 || launcher_input_gamepad_at_rest(pad);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
    s_automap_i = s_automap_player = -1;
    launcher_model_cancel_capture(m);
    return;
  }
  // When a capture ends, by whatever key or button, the next step starts here. After the last one
  // the run is closed and the buttons are back on the next frame.
  if (!m->capturing && resting) {
    if (s_automap_i < steps) {
      const int row = automap_row(g, s_automap_i);
      if (pad_mode)
        launcher_model_begin_pad_capture(m, row);
      else
        launcher_model_begin_capture(m, row);
      ++s_automap_i;
    } else {
      s_automap_i = s_automap_player = -1;
      return;
    }
  }
  if (ImGui::Button(tr("Cancel Auto Map"))) {
    s_automap_i = s_automap_player = -1;
    launcher_model_cancel_capture(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) reset();
  if (pad_mode && pad != 0 && !resting && !m->capturing) {
    ImGui::TextColored(col(th.accent), "%s", tr("Auto Map - release the controller to continue"));
  } else {
    // The counter has already moved on, so the step being asked for is one less: after the first
    // capture starts it is 1, which shows as 1/n with the row of step 0. If a capture was already
    // open when the run began, it is still 0 and row 0 is named.
    const int k = s_automap_i - 1;
    const int row = (k >= 0 && k < steps) ? automap_row(g, k) : 0;
    ImGui::TextColored(col(th.accent), tr("Auto Map %d/%d - press %s%s"), s_automap_i, steps, tr(row_name(m, row)),
                       pad_mode ? tr(" on the controller") : "");
  }
}

// ---- the PlayStation tables ----

// The rows (", "-joined, at most 160 bytes) whose primary or alternate key
// has this label, the slot itself left out; empty when there is none.
std::string psx_also_bound(const LauncherModel* m, int p, int row, int slot, const char* label) {
  // Compares the label texts and not key codes. Only the very slot asked about is left out, so a
  // key that sits in both slots of one row is reported too, under that row's own name.
  std::string out;
  for (int r = 0; r < 24; ++r) {
    bool match = false;
    for (int s2 = 0; s2 < 2; ++s2)
      match = match || (!(r == row && s2 == slot) &&
                        std::strcmp(s2 ? m->alt_key_labels[p][r] : m->key_labels[p][r], label) == 0);
    if (!match) continue;
    if (!out.empty()) out += ", ";
    out += tr(row_name(m, r));
  }
  if (out.size() > 160) out.resize(160);
  return out;
}

void psx_tables(LauncherModel* m, const LauncherTheme& th, int p) {
  // A gamepad without a GUID gets the keyboard table, matching the condition that enables the
  // profile buttons in source_card.
  const bool pad = m->settings.Source[p] == 2 && m->settings.Guid[p][0];
  char heading[64];
  std::snprintf(heading, sizeof heading, pad ? "GAMEPAD BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d", p + 1);
  ImGui::TextColored(col(th.eyebrow), "%s", heading);
  if (!pad) {
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "%s",
                       tr("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  }
  const float lw = row_label_width(m, 24, 90);
  if (ImGui::BeginTable(pad ? "psx_pad_binds" : "psx_key_binds", 3)) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 3; ++c) {
        // kMapAllOrder is read as three columns of eight: table row 2, column 1 is entry 10. The
        // loops go across first because ImGui fills the cells in that order.
        const int row = kMapAllOrder[r + 8 * c];
        binding_cell(m, th, row, lw);
        if (pad) {
          const bool cap = m->capturing && m->capture_pad && !m->assist_capture && m->capture_index == row;
          if (cap) push_accent_button(th);
          const char* text = cap ? tr(m->map_all_wait_release ? "[ release button... ]" : "[ press a button... ]")
                                 : (m->pad_labels[p][row][0] ? m->pad_labels[p][row] : "(unbound)");
          if (ImGui::Button(text, ImVec2(140, 0))) {
            m->map_all = m->map_all_wait_release = false;
            launcher_model_begin_pad_capture(m, row);
            // If something on the pad is held when the capture starts, its release has to be
            // waited for, or it would become the binding. This is set only if the capture did
            // begin.
            if (m->capturing && !launcher_input_gamepad_at_rest(m->pad_device_id[p])) m->map_all_wait_release = true;
          }
          if (cap) ImGui::PopStyleColor(4);
        } else {
          for (int slot = 0; slot < 2; ++slot) {
            if (slot) ImGui::SameLine(0, 6);
            ImGui::PushID(slot);
            const bool cap = m->capturing && !m->capture_pad && !m->assist_capture && m->capture_index == row &&
                             m->capture_slot == slot;
            const char* label = slot ? m->alt_key_labels[p][row] : m->key_labels[p][row];
            const bool bound = label[0] && std::strcmp(label, "(unbound)") != 0;
            std::string also;
            if (bound) also = psx_also_bound(m, p, row, slot, label);
            const bool twice = bound && !also.empty();
            if (cap) push_accent_button(th);
            // During a capture the accent colours win over the warning colour. The pop below
            // repeats this condition exactly to stay balanced.
            if (twice && !cap) ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
            // An empty primary slot reads "(unbound)", an empty alternate one just "-".
            if (ImGui::Button(cap ? tr("[ press... ]") : bound ? label : slot ? "-" : "(unbound)", ImVec2(112, 0))) {
              m->map_all = false;
              launcher_model_begin_capture_slot(m, row, slot);
            }
            if (twice && !cap) ImGui::PopStyleColor();
            if (cap) ImGui::PopStyleColor(4);
            char item[48];
            std::snprintf(item, sizeof item, "psx_key_%d_%d", row, slot);
            script_item(item);
            script_text((std::string(item) + "=" + label).c_str());
            if (ImGui::IsItemHovered()) {
              const char* which = tr(slot ? "Alternate" : "Primary");
              const char* shown = bound ? label : tr("(unbound)");
              if (twice)
                ImGui::SetTooltip(tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                     "right-click to clear"),
                                  which, shown, also.c_str());
              else
                ImGui::SetTooltip(tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"),
                                  which, shown);
            }
            if (twice) script_text(("Also bound to: " + also).c_str());
            // Mouse buttons can be bound too, so a right-click during a capture may be meant as
            // the input; clearing waits until no capture is running. Storing 0 empties the slot.
            if (bound && !m->capturing && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
              launcher_binds_set_button_slot(m, p + 1, row, slot, 0);
            ImGui::PopID();
          }
        }
        ImGui::PopID();
      }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    // Same wait as for a single row: a button held at the start must not become the first binding
    // of the sequence.
    if (pad && m->capturing && !launcher_input_gamepad_at_rest(m->pad_device_id[p])) m->map_all_wait_release = true;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
  script_item("psx_reset");
  ImGui::SameLine();
  const float right = ImGui::GetWindowContentRegionMax().x - 120;
  if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
  if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
    // Gamepad and keyboard profiles are saved separately, each with its own notice time, so
    // switching the source does not show the other one's notice.
    if (pad) {
      launcher_binds_save_psx_gamepad(m, p + 1);
      s_psx_pad_saved_until = ImGui::GetTime() + 2.5;
    } else {
      launcher_binds_save_psx_keyboard(m, p + 1);
      s_psx_kb_saved_until = ImGui::GetTime() + 2.5;
    }
  }
  script_item("psx_save");
  saved_notice(th, pad ? s_psx_pad_saved_until : s_psx_kb_saved_until);
  const char* suffix = m->map_all ? " \xE2\x80\x94 Map All" : "";
  // The hint appears only if the capture is of the kind this table shows. There are 24 rows, so an
  // index above 23 has no name and is shown as "?".
  if (m->capturing && !m->assist_capture) {
    if (pad && m->capture_pad && m->map_all_wait_release)
      ImGui::TextColored(col(th.warn), tr("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
    else if (pad && m->capture_pad)
      ImGui::TextColored(col(th.warn), tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                         m->capture_index > 23 ? "?" : tr(row_name(m, m->capture_index)), suffix);
    else if (!pad && !m->capture_pad)
      ImGui::TextColored(col(th.warn), tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                         tr(m->capture_slot ? "an alternate key / mouse button" : "a key"),
                         m->capture_index > 23 ? "?" : tr(row_name(m, m->capture_index)), suffix);
  }
}

}  // namespace

void draw_binding_tables(LauncherModel* m, const LauncherTheme& th) {
  // Clamped because p indexes the arrays of eight players below; an odd value shows player 1 or 8.
  const int p = std::max(0, std::min(7, int(m->config_player)));
  if (profile_is(m, "psx"))
    psx_tables(m, th, p);
  else
    common_table(m, th, p);
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th) {
  const int p = std::max(0, std::min(7, int(m->config_player)));
  source_card(m, th, p);
  if (p < launcher_model_pak_ports(m)) {
    begin_card("cfg_pak");
    eyebrow_tracked(tr("CONTROLLER PAK"));
    pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
    if (launcher_model_tpak_enabled(m, p) == 1) pak_body_transfer(m, th, p);
    end_child_auto_height();
  }
  // Follows the player's source, so any player on the keyboard gets this card, while motion and
  // camera belong to player 1.
  if (m->offers_mouse && m->settings.Source[p] == 1) mouse_card(m, th);
  if (p == 0 && m->offers_gyro) motion_card(m, th);
  if (p == 0 && camera_feature_enabled(m)) camera_card(m, th);
  // Ends the view here: hiding the binding editor also leaves out the light gun and assist cards
  // that follow it.
  if (m->hide_binding_editor) return;
  begin_card("cfg_binds");
  draw_binding_tables(m, th);
  end_child_auto_height();
  if (m->offers_zapper) zapper_card(m, th);
  if (m->assist_count > 0 && m->assist_labels) {
    begin_card("cfg_assist_binds");
    draw_assist_shortcuts(m, th, true);
    end_child_auto_height();
  }
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme& th) { draw_controller_config_view(m, th); }

}  // namespace vui
