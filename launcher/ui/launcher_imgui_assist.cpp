// The assist tools view and the assist shortcut table it shares with the
// controller configuration view.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

bool psx(const LauncherModel* m) { return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Stores a speed typed or slid as value: clamped, to the nearest unit.
void store_speed(LauncherModel* m, float value) {
  // A NaN would come out of the min/max below as the highest speed, so a value that is not finite
  // leaves the stored speed unchanged.
  if (!std::isfinite(value)) return;
  // fast_forward_fixed is the number of stored units in 1.0x. With 10 units, a typed 2.34 becomes
  // 23.4, is stored as 23 and shows as 2.3x.
  const float scale = float(m->fast_forward_fixed);
  const float lo = m->fast_forward_min / scale, hi = m->fast_forward_max / scale;
  value = std::max(lo, std::min(hi, value));
  m->settings.FastForwardSpeed = int(std::lround(double(value) * scale));
}

// Draws the speed controls for profiles that store fractions of 1x. The caller enters only when
// fast_forward_fixed is above 1, so the divisions here have a non-zero scale.
void fractional_fast_forward(LauncherModel* m) {
  const float scale = float(m->fast_forward_fixed);
  ImGui::TextUnformatted(tr("FAST FORWARD"));
  ImGui::Separator();
  float v = m->settings.FastForwardSpeed / scale;
  ImGui::SetNextItemWidth(220);
  if (ImGui::SliderFloat("##ff_slider", &v, m->fast_forward_min / scale, m->fast_forward_max / scale, "%.1fx"))
    store_speed(m, v);
  tooltip_now(tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the "
                 "original speed."));
  ImGui::SameLine();
  // Read again after the slider, so a drag shows in this box in the same frame.
  float typed = m->settings.FastForwardSpeed / scale;
  ImGui::SetNextItemWidth(120);
  // The input box has no limits of its own, unlike the slider, so the clamp in store_speed() is
  // what bounds a typed number.
  if (ImGui::InputFloat(tr("Speed"), &typed, 0.1f, 1.0f, "%.1f")) store_speed(m, typed);
  tooltip_now(tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
  for (int j = 2; j <= 5; ++j) {
    if (j > 2) ImGui::SameLine();
    char label[8];
    std::snprintf(label, sizeof label, "%dx", j);
    // The preset is converted to stored units: 3x at 10 units per 1x is stored as 30.
    if (ImGui::Button(label)) m->settings.FastForwardSpeed = int(j * scale);
    tooltip_now(tr("Select this fast-forward speed preset."));
  }
  const char* modes[2] = {"Hold", "Toggle"};
  // Values other than 1 are shown as Hold. The setting itself changes only when an entry is
  // picked.
  int mode = m->settings.ShortcutMode == 1 ? 1 : 0;
  if (ImGui::BeginCombo(tr("Shortcut mode"), tr(modes[mode]))) {
    for (int i = 0; i < 2; ++i)
      if (ImGui::Selectable(tr(modes[i]), i == mode)) m->settings.ShortcutMode = i;
    ImGui::EndCombo();
  }
  tooltip_now(tr("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                            "Toggle always switches on/off independently."));
  ImGui::PopTextWrapPos();
}

}  // namespace

// Writes the text for a controller shortcut. On the psx profile the values 1 to 999 work together
// with Select, so they get "select + " in front; other values keep their plain label. The prefix
// is 9 characters and the label at most 95, which fits the 112 bytes with the terminator.
void assist_pad_label(const LauncherModel* m, int value, char buffer[112]) {
  char label[96];
  settings_pad_label(value, label, sizeof label);
  if (psx(m) && value >= 1 && value <= 999)
    std::snprintf(buffer, 112, "select + %s", label);
  else
    std::snprintf(buffer, 112, "%s", label);
}

// Other profiles always get the controller column. The psx profile gets it only while the first
// player's source is 2 and that player's pad is among the connected ones.
bool assist_pad_column_available(const LauncherModel* m) {
  if (!psx(m)) return true;
  if (m->settings.Source[0] != 2) return false;
  // Either the device id or the GUID is enough for a match. An id of zero or a GUID without
  // characters is passed over, so an unset field cannot match a pad.
  for (int i = 0; i < g_pad_count; ++i)
    if ((m->pad_device_id[0] && int(g_pads[i].id) == m->pad_device_id[0]) ||
        (m->settings.Guid[0][0] && std::strcmp(m->settings.Guid[0], g_pads[i].guid) == 0))
      return true;
  return false;
}

// One line explains all the "select + " labels, so drawing stops at the first shortcut that has
// one.
void draw_assist_pad_chord_hint(const LauncherModel* m, const LauncherTheme& th) {
  if (!psx(m)) return;
  for (int i = 0; i < m->assist_count && i < 8; ++i)
    if (m->settings.AssistButtons[i] >= 1 && m->settings.AssistButtons[i] <= 999) {
      ImGui::TextColored(col(th.text_dim), "%s",
                         tr("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                            "without Select."));
      return;
    }
}

// Draws one table in two layouts: stretched columns with short prompts when `card` is set, fixed
// columns and a reset button otherwise. A click only starts a capture in the model; the row shows
// a prompt while m->capturing is set for it.
void draw_assist_shortcuts(LauncherModel* m, const LauncherTheme& th, bool card) {
  const bool assist = m->offers_assist_tools;
  if (card) {
    ImGui::TextColored(col(th.eyebrow), "%s", tr(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "%s",
                       tr(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    if (m->fast_forward_fixed > 1) fractional_fast_forward(m);
  } else {
    eyebrow_tracked(tr(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    ImGui::TextColored(col(th.text_dim), "%s",
                       tr(assist ? "Global controls; they only operate while Assist Tools is enabled."
                                 : "Press a controller button or chord."));
  }
  // Asked once and kept, because the column count, the column setup and the cells must agree
  // within the frame. Selecting column 2 of a table begun with two columns is an error in ImGui.
  const bool pad_column = assist_pad_column_available(m);
  const int columns = pad_column ? 3 : 2;
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | (card ? ImGuiTableFlags_SizingStretchProp : ImGuiTableFlags_SizingFixedFit);
  if (ImGui::BeginTable(card ? "controller_assist_binds" : "assist_binds", columns, flags)) {
    if (card) {
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    } else {
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
      if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
    }
    ImGui::TableHeadersRow();
    // A width of -1 stretches the button to the right edge of its cell; 170 fits inside the fixed
    // 180 column.
    const float bw = card ? -1.0f : 170.0f;
    for (int i = 0; i < m->assist_count && i < 8; ++i) {
      // ImGui identifies a button by its label, so rows showing the same key need the row number
      // to stay apart.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(m->assist_labels[i] ? m->assist_labels[i] : "");
      ImGui::TableSetColumnIndex(1);
      // Taken before the button is drawn, since the click itself can start a capture. Testing the
      // model again afterwards could pop colours that were never pushed.
      const bool key_cap = m->capturing && m->assist_capture && !m->capture_pad && m->capture_index == i;
      char key[32];
      launcher_binds_key_label(m->settings.AssistKeys[i], key, sizeof key);
      if (key_cap) push_accent_button(th);
      if (ImGui::Button(key_cap ? tr(card ? "[ key... ]" : "[ press a key... ]") : key, ImVec2(bw, 0)))
        launcher_model_begin_assist_capture(m, i, false);
      if (key_cap) ImGui::PopStyleColor(4);
      if (pad_column) {
        ImGui::TableSetColumnIndex(2);
        const bool pad_cap = m->capturing && m->assist_capture && m->capture_pad && m->capture_index == i;
        char pad[112];
        assist_pad_label(m, m->settings.AssistButtons[i], pad);
        // Keeps this button apart from the keyboard button of the same row when both show the same
        // text.
        ImGui::PushID("pad");
        if (pad_cap) push_accent_button(th);
        if (ImGui::Button(pad_cap ? tr(card ? "[ button... ]" : "[ press a button... ]") : pad, ImVec2(bw, 0)))
          launcher_model_begin_assist_capture(m, i, true);
        if (pad_cap) ImGui::PopStyleColor(4);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Without the column, the message names the reason: source 2 means a gamepad is chosen but not
  // found, and other values mean that the source has to be changed first.
  if (!pad_column)
    ImGui::TextColored(col(th.text_dim), "%s",
                       tr(m->settings.Source[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                                     : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  else
    draw_assist_pad_chord_hint(m, th);
  if (m->capturing && m->assist_capture)
    ImGui::TextColored(col(th.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
  if (card) return;
  if (ImGui::Button(tr(assist ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
    launcher_model_reset_assist_bindings(m);
    // Runs after the reset because it reads AssistKeys, passing each key now in the settings to
    // the binding code.
    for (int i = 0; i < m->assist_count && i < 8; ++i) launcher_binds_set_assist_key(m, i, m->settings.AssistKeys[i]);
  }
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme& th) {
  // NavFlattened lets keyboard and pad navigation move between this child and its parent as if
  // they were one window.
  ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), true, ImGuiWindowFlags_NavFlattened);
  eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
  bool on = m->settings.AssistEnabled != 0;
  if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.AssistEnabled = on;
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(col(th.text_dim), "%s",
                     (m->assist_help && m->assist_help[0])
                         ? m->assist_help
                         : tr("This optional host mode enables game-specific convenience features. The game window "
                              "should disclose when it is active."));
  ImGui::PopTextWrapPos();
  // The whole-number slider is for profiles where one unit is 1x and the range is not empty. Those
  // with finer units get their controls from fractional_fast_forward() in the card layout.
  if (m->fast_forward_fixed == 1 && m->fast_forward_min < m->fast_forward_max) {
    ImGui::Spacing();
    ImGui::TextColored(col(th.eyebrow), "%s", tr("FAST-FORWARD SPEED"));
    ImGui::TextColored(col(th.text_dim), "%s", tr("Target emulation speed while Fast-forward is held or latched."));
    ImGui::SetNextItemWidth(360);
    int speed = m->settings.FastForwardSpeed;
    if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
      m->settings.FastForwardSpeed = speed;
  }
  // The table indexes assist_labels directly, so the array has to exist before it is drawn here.
  if (m->host_keeps_bindings && m->assist_count > 0 && m->assist_labels) {
    ImGui::Spacing();
    draw_assist_shortcuts(m, th, false);
  }
  ImGui::EndChild();
}

}  // namespace vui
