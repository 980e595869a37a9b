// The footer bar: PLAY (or RESUME) with its rules and explanations, QUIT GAME
// or NETPLAY beside it, and the per-view controls on its left.
#include <imgui_internal.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_sdl2.h"

namespace vui {

namespace {

// Draws the footer bar each frame and turns its buttons into calls on the model. draw_footer puts
// the view's own controls on the left and returns early for the lobby, netplay browser and netplay
// mode views, so PLAY is reached only in the others. PLAY is live when the model can launch or
// when a BIOS prompt should answer the click; otherwise hovering it shows the text from
// play_disabled_reason. The right-hand buttons are placed by fixed widths, which start_options
// repeats to find the room left for its checkboxes.
const char* tr(const char* text) { return launcher_i18n_text(text); }

const char* noun(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

void start_options(LauncherModel* m, const LauncherTheme& th, ImVec2 p, float w, float row_y, float play_w) {
  const float fh = ImGui::GetFrameHeight();
  const float y = row_y + (74 - fh) / 2;
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  // A key another file sets cannot change here; the tooltip names the file.
  auto elsewhere_tip = [](const char* file) {
    // The checkbox is disabled exactly when file is set, and ImGui reports no hover on a disabled
    // item without this flag.
    if (file && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", launcher_settings_elsewhere_text(file).c_str());
  };
  // A copy for the checkbox to flip: the model is changed by the request, and the next frame reads
  // the setting again.
  bool skip = m->settings.SkipLauncher != 0;
  const char* skip_file = launcher_settings_set_elsewhere("General", "SkipLauncher");
  ImGui::BeginDisabled(skip_file != nullptr);
  if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  script_mark("Skip launcher on boot");
  ImGui::EndDisabled();
  elsewhere_tip(skip_file);
  unsaved_note("General", "SkipLauncher");
  const float first_right = ImGui::GetItemRectMax().x;
  const char* full_label = tr("Start Full Screen");
  const float full_w = fh + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(full_label).x;
  // 182 is the 170-pixel button beside PLAY plus its 12-pixel gap. With w at 1000 in game, the
  // checkboxes may reach 1000 - 208 - 182 - 12 = 598 pixels from the left edge; a second checkbox
  // that would pass that goes on a line below.
  const float room = p.x + w - play_w - ((m->in_game || m->netplay_available) ? 182.0f : 0.0f) - 12;
  if (first_right + 18 + full_w <= room)
    ImGui::SetCursorScreenPos(ImVec2(first_right + 18, y));
  else
    ImGui::SetCursorScreenPos(ImVec2(p.x, y + fh + 4));
  bool full = m->settings.Fullscreen != 0;
  const char* full_file = launcher_settings_set_elsewhere("Graphics", "Fullscreen");
  ImGui::BeginDisabled(full_file != nullptr);
  if (ImGui::Checkbox(full_label, &full)) {
    launcher_model_toggle_fullscreen(m);
    save_fullscreen(m);
  }
  script_mark("Start Full Screen");
  ImGui::EndDisabled();
  if (full_file)
    elsewhere_tip(full_file);
  else if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Start directly in borderless fullscreen (same as Alt+Enter)"));
  unsaved_note("Graphics", "Fullscreen");
}

// Gives keyboard focus to the button with this id in the current window.
void focus_item(const char* id) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiContext& g = *GImGui;
  // The id is hashed in the current window, so the caller must pass the same string the button
  // uses, translation included, from the same window and ID stack.
  ImGui::SetFocusID(window->GetID(id), window);
  // Shows the navigation highlight again after mouse use, and keeps a resting mouse from taking
  // the hover back from the focused button.
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = g.NavMousePosDirty = true;
}

bool return_to_play_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  // These keys also edit text and close popups, so they are ignored while a field, a held item or
  // an open popup may want them.
  if (io.WantTextInput || ImGui::IsAnyItemActive() ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    return false;
  return vui_sdl2_pad_pressed(SDL_CONTROLLER_BUTTON_B) || vui_sdl2_pad_pressed(SDL_CONTROLLER_BUTTON_START) ||
         ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Backspace], false);
}

}  // namespace

// The first matching reason wins, so with both BIOS and ROM absent the text names the BIOS. The
// last branch catches whatever the others did not explain.
void play_disabled_reason(const LauncherModel* m, char* out, size_t size) {
  if (m->bios_name && m->bios_name[0] && launcher_model_bios_missing(m)) {
    // The translated text is itself the format string, so each translation must keep exactly one
    // %s.
    std::snprintf(out, size, tr("Select the %s first"), m->bios_name);
  } else if (m->needs_bios && !m->bios_ok) {
    std::snprintf(out, size, "%s", tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  } else if (!m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0) {
    std::snprintf(out, size, tr("Select a valid %s first"), noun(m));
  } else if (m->profile && m->profile->disc_based &&
             (m->disc_info.disc_verdict == 0 || m->disc_info.disc_verdict == 3)) {
    std::snprintf(out, size, tr("Select a verified %s first"), noun(m));
  } else if (m->prep_busy) {
    std::snprintf(out, size, "%s", tr("Wait for the current setup job to finish"));
  } else if (m->rom_message[0]) {
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    std::snprintf(out, size, "%s\n%s", headline, m->rom_message);
  } else {
    std::snprintf(out, size, tr("Select a valid %s first"), noun(m));
  }
}

void draw_footer(LauncherModel* m, const LauncherTheme& th) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), col32(th.border, 0.2f), col32(th.eyebrow, 0.7f),
                              col32(th.eyebrow, 0.7f), col32(th.border, 0.2f));
  const float row_y = p.y + 1.5f + 16.25f + 6;
  // PLAY narrows from 336 to 208 pixels when QUIT GAME or NETPLAY has to fit beside it.
  const float play_w = (m->in_game || m->netplay_available) ? 208.0f : 336.0f;

  draw_footer_dancer(m, p, w);

  if (m->view == kLauncherViewDashboard) start_options(m, th, p, w, row_y, play_w);
  if (m->view == kLauncherViewSettings && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorScreenPos(ImVec2(p.x, row_y + 20));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    script_mark("Restore Defaults");
  }
  if (m->view == kLauncherViewLobby) {
    if (m->netplay_available && m->netplay) draw_footer_lobby(m, th, p, w, row_y);
    return;
  }
  if (m->view == kLauncherViewNetplay) {
    draw_footer_lobby_browser(m, th, p, w, row_y);
    return;
  }

  // Read before the buttons are drawn, because the focus goes to the one left of PLAY when there
  // is one and to PLAY itself otherwise.
  const bool return_requested = return_to_play_pressed();
  if (m->in_game) {
    ImGui::SetCursorScreenPos(ImVec2(p.x + w - play_w - 170 - 12, row_y));
    if (return_requested) focus_item(tr("QUIT GAME"));
    if (ImGui::Button(tr("QUIT GAME"), ImVec2(170, 74))) m->exit_action = kLauncherExitClose;
  } else if (m->netplay_available && m->view <= kLauncherViewController) {
    ImGui::SetCursorScreenPos(ImVec2(p.x + w - play_w - 170 - 12, row_y));
    if (return_requested) focus_item(tr("NETPLAY"));
    if (ImGui::Button(tr("NETPLAY"), ImVec2(170, 74))) launcher_model_set_view(m, kLauncherViewNetplayMode);
  } else if (return_requested) {
    focus_item("##play");
  }
  if (m->view == kLauncherViewNetplayMode) return;

  const bool can = launcher_model_can_launch(m) != 0;
  const bool blocked = launcher_model_bios_blocks_play(m) != 0;
  ImGui::SetCursorScreenPos(ImVec2(p.x + w - play_w, row_y));
  const bool enabled = can || blocked;
  const bool play_pressed = neon_cta("##play", m->in_game ? "RESUME" : "PLAY", ImVec2(play_w, 74), enabled, true);
  script_mark("PLAY");
  if (play_pressed) {
    // The BIOS prompt comes first, then the ROM patch; mod_play is reached only when neither holds
    // the launch back. A failed patch step opens the Mods view only if patching is offered and
    // switched on.
    if (blocked) {
      launcher_model_bios_play_prompt(m);
    } else if (!launcher_model_prepare_rom_patch(m)) {
      if (m->offers_rom_patch && m->settings.RomPatchEnabled) launcher_model_set_view(m, kLauncherViewMods);
    } else {
      mod_play(m);
    }
  }
  if (!enabled) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char why[1200];
      play_disabled_reason(m, why, sizeof why);
      tooltip_wrapped(why);
    }
    // A disabled button never reports a press, so the click is read from the mouse while the
    // pointer is over it.
    if (m->setup_flow && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked(0))
      m->setup_open = true;
  }
  ImGui::SetItemDefaultFocus();
}

}  // namespace vui
