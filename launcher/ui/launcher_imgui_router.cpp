// The page router: one frame of the launcher's main screen (header, body of
// the current view, footer) and the launcher-level dialogs in their order.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_cards.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/vantra_moderation.h"

namespace vui {

namespace {

// Draws one whole frame of the launcher: background, header, divider, the page chosen by m->view,
// footer, then the popups. Controls seldom open a dialog directly; they raise a flag in
// LauncherModel or a shared static, and begin_dialog opens the popup while that flag holds. A
// dialog therefore has to lower its flag and close its popup together, or it comes back on the
// next frame. sync_netplay_view runs before the header reads m->view, so joining or leaving a room
// changes the page within the same frame.
const char* tr(const char* text) { return launcher_i18n_text(text); }

bool present(const char* s) { return s && s[0]; }

// The 0.5 pivot puts the window's middle on the viewport's middle whatever its size. With
// ImGuiCond_Always it is pinned there each frame; with ImGuiCond_Appearing it is placed once and
// can then be dragged.
void centre_next(ImGuiCond cond) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), cond,
                          ImVec2(0.5f, 0.5f));
}

// Opens the dialog while its trigger holds and begins it centred; false when
// it is not showing.
bool begin_dialog(const char* id, bool trigger, ImGuiCond place, float width, ImGuiWindowFlags flags) {
  // The open check limits OpenPopup to the first frame of a trigger. Lowering the trigger does not
  // close a popup that is showing, so the caller must also call CloseCurrentPopup.
  if (trigger && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  centre_next(place);
  // A zero height lets the dialog fit its content, and a width of 0 passed by the caller leaves
  // both directions automatic.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), place);
  // After a false return the caller must not call EndPopup; after true it must.
  if (!ImGui::BeginPopupModal(id, nullptr, flags)) return false;
  script_text(id);
  return true;
}

constexpr ImGuiWindowFlags kConfirmFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;

// Makes the view follow the room state, which can change without a click on this screen. Both
// branches act only on a mismatch, so a settled state costs nothing and the view is not set again
// each frame.
void sync_netplay_view(LauncherModel* m) {
  if (!m->netplay_available) return;
  VantraLauncherCNetplayCallbacks* np = m->netplay;
  // The provider's in_room answer wins when it has that callback; otherwise the model's own
  // np_in_room flag decides. Without netplay callbacks the player counts as outside a room.
  const bool in_room = np && (np->in_room ? np->in_room(np->user_data) != 0 : m->np_in_room);
  if (in_room && m->view != kLauncherViewLobby) {
    launcher_model_set_view(m, kLauncherViewLobby);
    g_lobby_settings_synced = false;
  } else if (!in_room && m->view == kLauncherViewLobby) {
    // The room's flags go down together with the view, so a panel left open in the old room does
    // not reappear in the next one.
    m->np_in_room = m->np_room_settings_open = m->np_lobby_mods_open = false;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, kLauncherViewNetplay);
    m->np_auto_lobby = false;
  }
}

// Sums up the enabled mods for the lobby header, or writes the plain lobby title when there is no
// mod provider.
void lobby_label(const LauncherModel* m, char* out, size_t size) {
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov) {
    std::snprintf(out, size, "%s", tr("LOBBY"));
    return;
  }
  const int count = prov->feature_count ? prov->feature_count(prov->user) : 0;
  int listed = 0;
  char first[128] = "";
  // A provider without feature_get ends the loop at once, which reads as no mods listed.
  for (int j = 0; prov->feature_get && j < count; ++j) {
    VantraLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // A feature counts only if it can be read, is enabled and is one that
    // launcher_mod_feature_listed accepts.
    if (!prov->feature_get(prov->user, j, &f) || !f.enabled || !launcher_mod_feature_listed(prov, &f)) continue;
    // The precision bounds the read to the size of the name field, so a name that fills it without
    // a terminator is still handled. Only the first name is kept; later ones just raise the count.
    if (listed++ == 0) std::snprintf(first, sizeof first, "%.*s", int(sizeof f.name), f.name);
  }
  // With three features listed and "Widescreen" first, the label reads "Mods: Widescreen +2 more".
  if (listed == 0)
    std::snprintf(out, size, "Mods: vanilla match");
  else if (listed == 1)
    std::snprintf(out, size, "Mods: %s", first);
  else
    std::snprintf(out, size, "Mods: %s +%d more", first, listed - 1);
}

// Paints a 2 pixel bar that fades from left to right, with a soft glow around its left half.
void draw_divider(const LauncherTheme& th) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), col32(th.eyebrow, 0.9f), col32(th.eyebrow, 0.15f),
                              col32(th.eyebrow, 0.15f), col32(th.eyebrow, 0.9f));
  // Three stacked rectangles form the glow: i = 3 reaches 6 pixels out at about 0.017 alpha, i = 1
  // only 2 pixels at 0.05. They overlap near the bar, so the glow thins outwards.
  for (int i = 3; i >= 1; --i) {
    const float o = 2.0f * i;
    dl->AddRectFilled(ImVec2(p.x - o, p.y - o), ImVec2(p.x + w / 2 + o, p.y + 2 + o),
                      col32(th.eyebrow, (4 - i) * 0.05f / 3.0f), o);
  }
  // Draw list calls do not move the cursor, so these two items reserve the bar's height and the
  // gap under it.
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void draw_mods_view(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCModProvider* prov = m->mod_provider;
  // Without a provider there is no catalogue to show, and the page holds the ROM patch section at
  // most.
  if (!prov) {
    if (m->offers_rom_patch) draw_rom_patch(m, th);
    return;
  }
  if (m->offers_rom_patch) {
    draw_rom_patch(m, th);
    ImGui::Dummy(ImVec2(0, 8));
  }
  draw_mod_catalog_diagnostics(m, th);
  // Without a catalogue the pages list only what the game itself offers:
  // above both of them, say why the packages are missing.
  if (const char* standing = prov->error ? prov->error(prov->user) : nullptr) {
    // Only a provider error that starts with this prefix is shown here. The length leaves out the
    // terminator, so the reason after the prefix may be any text.
    static const char kUnavailable[] = "Mods are unavailable: ";
    if (std::strncmp(standing, kUnavailable, sizeof kUnavailable - 1) == 0) {
      script_text(standing);
      ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
      ImGui::TextWrapped("%s", standing);
      ImGui::PopStyleColor();
      ImGui::Spacing();
    }
  }
  // The Features page needs all five callbacks. If one is missing the choice disappears and the
  // packages page is forced, so an earlier selection of Features cannot leave the page empty.
  if (prov->feature_count && prov->feature_get && prov->feature_option_get && prov->feature_enable &&
      prov->feature_set_option) {
    if (ImGui::RadioButton(tr("Features"), !m->mods_show_packages)) m->mods_show_packages = false;
    script_mark("Features");
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), m->mods_show_packages)) m->mods_show_packages = true;
    script_mark("Installed packages");
    ImGui::Spacing();
    if (m->mods_show_packages)
      draw_mod_packages(m, th);
    else
      draw_mod_features(m, th);
  } else {
    m->mods_show_packages = true;
    draw_mod_packages(m, th);
  }
}

void draw_credits_view(LauncherModel* m, const LauncherTheme& th) {
  ImGui::BeginChild("credits_page", ImVec2(0, 0), true, ImGuiWindowFlags_NavFlattened);
  eyebrow_tracked(tr("CREDITS"));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
  // A wrap position of 0 wraps at the window's right edge.
  ImGui::PushTextWrapPos(0.0f);
  // Printed unformatted, so a percent sign in the supplied credits is shown as it is.
  ImGui::TextUnformatted(present(m->credits_text) ? m->credits_text
                                                  : "Credits have not been supplied for this title.");
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

void draw_body(LauncherModel* m, const LauncherTheme& th, float width) {
  switch (m->view) {
    case kLauncherViewDashboard: draw_dashboard(m, th, width); break;
    case kLauncherViewSettings: draw_settings(m, th); break;
    case kLauncherViewController:
      // This page comes from the game's profile. Without a profile, or without a matching
      // controller_config panel, the body stays empty.
      if (m->profile) {
        if (const LauncherPanel* p = find_composed(m->profile->panels_controller, m->profile->panels_controller_count,
                                                   "controller_config", m))
          p->draw(m, th);
      }
      break;
    case kLauncherViewNetplay: draw_netplay(m, th); break;
    case kLauncherViewMods: draw_mods_view(m, th); break;
    case kLauncherViewAssist: draw_assist_tools(m, th); break;
    case kLauncherViewCredits: draw_credits_view(m, th); break;
    case kLauncherViewLobby: draw_lobby(m, th); break;
    case kLauncherViewNetplayMode: draw_netplay_mode_page(m, th); break;
    case kLauncherViewNetplaySignin: draw_netplay_signin_page(m, th); break;
    default: break;
  }
}

// "Export Music" / "Export Sound Effects" confirmations.
void export_confirm(LauncherModel* m, const LauncherTheme& th, const char* id, bool* flag, const char* heading,
                    const char* text, void (*start)(LauncherModel*)) {
  // Shared by the music and sound effect exports; the flag belongs to the caller and doubles as
  // the dialog's trigger.
  if (!begin_dialog(id, *flag, ImGuiCond_Always, 420, kConfirmFlags)) return;
  ImGui::TextColored(col(th.accent), "%s", tr(heading));
  ImGui::Spacing();
  ImGui::TextWrapped("%s", tr(text));
  ImGui::Spacing();
  const bool go = ImGui::Button(tr("Continue"), ImVec2(120, 0));
  script_item("export-continue");
  // The flag is lowered and the popup closed before start runs, so this question is already
  // finished when the export begins.
  if (go) {
    *flag = false;
    ImGui::CloseCurrentPopup();
    start(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Exit"), ImVec2(120, 0))) {
    *flag = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Offers to extract the soundtrack when the jukebox button is pressed with no tracks present.
void spc_prompt(LauncherModel* m, const LauncherTheme& th) {
  const char* id = "SPC Jukebox";
  if (!begin_dialog(id, s_spc_prompt_open_req, ImGuiCond_Always, 380, kConfirmFlags)) return;
  ImGui::TextColored(col(th.accent), "%s", tr("Extract Soundtrack (.SPC)"));
  ImGui::TextWrapped("%s",
                     tr("Soundtrack .SPC files have not been extracted yet. Extract them now for the SPC Jukebox?"));
  // The two buttons share the width left after the 10 pixel gap used between them: 364 available
  // gives 177 each.
  const float w = (ImGui::GetContentRegionAvail().x - 10) / 2;
  const bool extract = ImGui::Button(tr("Yes, Extract"), ImVec2(w, 32));
  script_item("spc-prompt-yes");
  if (extract) {
    s_spc_prompt_open_req = false;
    // Set before the export starts, so the wish to open the jukebox is already recorded while it
    // runs. Choosing No clears it.
    s_open_jukebox_after_spc_export = true;
    ImGui::CloseCurrentPopup();
    start_spc_export(m);
  }
  ImGui::SameLine(0, 10);
  if (ImGui::Button(tr("No"), ImVec2(w, 32))) {
    s_spc_prompt_open_req = false;
    s_open_jukebox_after_spc_export = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// "Switch BIOS?" (play = false) and "BIOS not ready to Play" (play = true).
void bios_dialog(LauncherModel* m, const LauncherTheme& th, bool play) {
  // One body serves two dialogs. They differ in trigger, text, the path shown and the model calls,
  // so a change made here has to suit both values of play.
  const char* id = play ? "BIOS not ready to Play" : "Switch BIOS?";
  const bool trigger = play ? m->bios_play_prompt : m->bios_switch_confirm_open;
  if (!begin_dialog(id, trigger, ImGuiCond_Appearing, 0, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // When the model can prepare the BIOS itself it also supplies the note and the button text;
  // otherwise the fixed wording about generating and rebuilding is used.
  const bool available = launcher_model_bios_prepare_available(m);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + (play ? 440 : 420));
  if (available)
    ImGui::TextWrapped("%s", launcher_model_bios_prepare_note(m));
  else
    ImGui::TextWrapped("%s", tr(play ? "The selected retail BIOS is not compiled into this build. Generate & rebuild "
                                       "with it (same disc and toolchain), switch to OpenBIOS to Play without "
                                       "rebuilding, or cancel and keep the current selection."
                                     : "This retail BIOS is not compiled into the current build yet. Generate & "
                                       "rebuild will emit its BIOS C and rebuild the game binary with your current "
                                       "disc and toolchain. OpenBIOS switches never need this \xE2\x80\x94 use Use "
                                       "OpenBIOS instead."));
  ImGui::Dummy(ImVec2(0, 8));
  // The play dialog shows the saved selection and the switch dialog the one still pending. An
  // empty path stands for OpenBIOS in both.
  const char* path = play ? m->settings.BiosPath : m->bios_pending_path;
  if (path[0]) {
    ImGui::TextColored(col(th.text_dim), "%s", tr(play ? "Current selection:" : "Selected:"));
    ImGui::TextWrapped("%s", path);
  } else {
    ImGui::TextColored(col(th.text_dim), "%s", tr(play ? "Current selection: OpenBIOS" : "Selected: OpenBIOS"));
  }
  if (m->bios_status[0]) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(col(th.warn), "%s", m->bios_status);
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 12));
  // Generating needs a chosen disc and at least one of the two prepare hooks.
  const bool can_generate = m->rom_selected && m->rom_path[0] && (m->prepare || m->prepare_with_progress);
  const bool enabled = available || can_generate;
  // The state is held in a local, so BeginDisabled and EndDisabled stay paired even if the click
  // changes what the model would answer.
  if (!enabled) ImGui::BeginDisabled();
  if (ImGui::Button(available ? launcher_model_bios_prepare_button(m) : tr("Generate & rebuild\xE2\x80\xA6"),
                    ImVec2(200, 32))) {
    if (play)
      launcher_model_bios_play_generate(m);
    else
      launcher_model_bios_confirm_accept(m);
  }
  if (!enabled) {
    ImGui::EndDisabled();
    // ImGui reports no hover on a disabled item without this flag, and the tooltip is what
    // explains why the button is greyed out. A missing hook is named before a missing disc.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", (m->prepare || m->prepare_with_progress)
                                  ? tr("Select a disc image first")
                                  : tr("Generate is unavailable (project/SDK not found).\nLaunch from Kestrelhub, or "
                                       "run the game from its source tree (src/current)."));
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) {
    if (play) {
      launcher_model_bios_play_use_openbios(m);
    } else {
      // The pending choice is dropped first, and OpenBIOS is then requested through the empty
      // path.
      launcher_model_bios_confirm_cancel(m);
      launcher_model_request_bios_path(m, "");
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) {
    if (play)
      launcher_model_bios_play_cancel(m);
    else
      launcher_model_bios_confirm_cancel(m);
  }
  // The buttons above leave the trigger to the model calls. Reading it again here closes the popup
  // in the same frame if a call lowered it, and keeps the dialog up if not.
  if (!(play ? m->bios_play_prompt : m->bios_switch_confirm_open)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// "Optimize FMV Playback?" (pgo) and "Apply FMV Timing Opt?".
void optimise_dialog(LauncherModel* m, const LauncherTheme& th, bool pgo) {
  const char* id = pgo ? "Optimize FMV Playback?" : "Apply FMV Timing Opt?";
  // Held by reference so that the test at the end sees what the accept and cancel calls did to the
  // model's flag.
  bool& open = pgo ? m->pgo_confirm_open : m->fmv_timing_confirm_open;
  if (!begin_dialog(id, open, ImGuiCond_Appearing, 0, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextWrapped(
      "%s", tr(pgo ? "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                     "open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. "
                     "Existing generated C is reused; the setup wizard is not run."
                   : "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                     "rebuilds. It does not disable load-delay and does not run PGO training."));
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::TextColored(col(th.warn), "%s",
                     tr(pgo ? "Expect several minutes. Keep this launcher open until training finishes, then the "
                              "optimized binary relaunches."
                            : "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary "
                              "when done."));
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::TextColored(col(th.text_dim), "%s",
                     tr(pgo ? "Each peer may run this independently for rollback netplay. Digests must still match."
                            : "Both peers need the same load_charge_batch setting for matching rollback digests."));
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::Button(tr(pgo ? "Start training" : "Generate & rebuild"), ImVec2(pgo ? 160 : 180, 32))) {
    if (pgo)
      launcher_model_pgo_confirm_accept(m);
    else
      launcher_model_fmv_timing_confirm_accept(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) {
    if (pgo)
      launcher_model_pgo_confirm_cancel(m);
    else
      launcher_model_fmv_timing_confirm_cancel(m);
  }
  if (!open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Hosts the built-in browser in its own popup, unless the request is embedded or the card manager
// is open.
void builtin_picker_modal(LauncherModel* m, const LauncherTheme& th) {
  const char* id = "##builtin_picker_modal";
  // Over the card manager the browser is drawn inside its window.
  if (!g_picker.open || g_picker.embedded || card_manager_ui::state().open) return;
  // The popup follows g_picker.open. If a completion starts another pick just after this popup
  // closed, the next frame opens it again for the new request.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  centre_next(ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) return;
  // Passing true makes confirm and Cancel close this popup before the completion runs.
  draw_builtin_rom_picker_contents(m, th, true);
  ImGui::EndPopup();
}

void skip_dialog(LauncherModel* m, const LauncherTheme& th) {
  const char* id = "Skip the launcher on boot?";
  LauncherColor bg = th.panel;
  bg.a = 0.94f;
  // The background colour is used when the popup begins, so it is pushed beforehand. The matching
  // pop stands outside the if, which keeps the style stack balanced while the dialog is not
  // showing.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, col(bg));
  if (begin_dialog(id, m->skip_confirm_open, ImGuiCond_Appearing, 0, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextWrapped("%s", tr("The launcher will no longer appear - the game boots straight in. Use \"Exit to "
                                "Launcher\" in the in-game Settings menu, run with \"--launcher\", or set "
                                "\"SkipLauncher = 0\" in config.ini to bring it back."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
      launcher_model_skip_cancel(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Skip on Boot"), ImVec2(140, 0))) {
      launcher_model_skip_confirm(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopStyleColor();
}

// Edits m->np_lobby_url in place, so Cancel has to undo the typing while Save only has to pass the
// value on.
void network_settings_dialog(LauncherModel* m, const LauncherTheme& th) {
  const char* id = "Network Settings";
  if (!begin_dialog(id, m->np_network_settings_open, ImGuiCond_Appearing, 520, ImGuiWindowFlags_AlwaysAutoResize))
    return;
  // Null when netplay is unavailable even if callbacks are set; the uses below test for it.
  VantraLauncherCNetplayCallbacks* np = m->netplay_available ? m->netplay : nullptr;
  ImGui::TextColored(col(th.text_dim), "%s", tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440);
  const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_url, sizeof m->np_lobby_url,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    // Puts back the URL the provider still holds, or an empty one if it cannot be asked.
    const char* url = (np && np->lobby_server_url) ? np->lobby_server_url(np->user_data) : nullptr;
    std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", url ? url : "");
    m->np_network_settings_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool empty = !m->np_lobby_url[0];
  if (empty) ImGui::BeginDisabled();
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  if (empty) ImGui::EndDisabled();
  // Enter and Save share this path, and the test for an empty field applies to Enter too, since
  // disabling the button does not stop the key.
  if ((enter || save) && !empty) {
    // The provider gets the new URL first, so it already holds it when np_connect_and_list runs.
    if (np && np->set_lobby_server_url) np->set_lobby_server_url(np->user_data, m->np_lobby_url);
    np_save_network_settings(m);
    np_connect_and_list(m);
    m->np_network_settings_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void moderation_dialog(LauncherModel* m, const LauncherTheme& th) {
  const char* id = "Ignored & Blocked";
  if (!begin_dialog(id, m->np_moderation_open, ImGuiCond_Appearing, 520, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The count is taken afresh each frame, so a removal shows in the next one.
  const int count = vantra_moderation_count();
  if (count < 1) {
    ImGui::TextColored(col(th.text_dim), "%s", tr("Nobody is ignored or blocked."));
    ImGui::TextColored(col(th.text_dim), "%s", tr("Right-click a player's name to add one."));
  } else {
    ImGui::TextColored(col(th.text_dim), "%s",
                       tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      for (int i = 0; i < count; ++i) {
        char account[40] = "", label[64] = "";
        int level = 0;
        if (!vantra_moderation_get(i, account, sizeof account, label, sizeof label, &level)) continue;
        // Each row has a button with the same label; the row number in the ID keeps their clicks
        // apart.
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        char shown[96];
        emoji_display(label, shown, sizeof shown);
        // The raw label is tested, and its converted form is what gets printed. An entry without a
        // label still gets a row, so it can be removed.
        ImGui::TextUnformatted(label[0] ? shown : "(unknown)");
        ImGui::TableSetColumnIndex(1);
        if (level == 2)
          ImGui::TextColored(col(th.warn), "%s", tr("Blocked"));
        else
          ImGui::TextColored(col(th.text_dim), "%s", tr("Ignored"));
        ImGui::TableSetColumnIndex(2);
        const bool remove = ImGui::Button(tr("Remove"), ImVec2(84, 0));
        // Popped before the removal is handled, because the break below would otherwise leave the
        // ID on the stack.
        ImGui::PopID();
        if (remove) {
          // Level 0 takes the entry off the list. The loop stops there, since the indices and
          // count it was using may no longer fit; the remaining rows return next frame.
          vantra_moderation_set(account, label, 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    m->np_moderation_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void restore_defaults_dialog(LauncherModel* m) {
  const char* id = "Restore default settings?";
  // Neither button lowers the trigger here. The cancel and restore calls have to clear
  // restore_defaults_pending, or the dialog opens again on the next frame.
  if (!begin_dialog(id, m->restore_defaults_pending, ImGuiCond_Appearing, 0, ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextWrapped("%s", tr("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, "
                              "and save states are not changed."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    launcher_model_cancel_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 0))) {
    launcher_model_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Runs on every frame; the helpers defined here draw nothing while their popup is not showing.
// Each export question comes just before its export's modal, so an export confirmed in this frame
// is known by the time that modal is drawn.
void draw_modals(LauncherModel* m, const LauncherTheme& th) {
  draw_modal_backdrop_blur(th);
  draw_setup_wizard_modal(m, th);
  draw_map_export_modal(m, th);
  export_confirm(m, th, "Export Music", &s_music_export_confirm_open, "Export All Music",
                 "The music dumping process may take a few minutes to complete. Do you want to continue?",
                 start_music_export);
  draw_music_export_modal(m, th);
  export_confirm(m, th, "Export Sound Effects", &s_sfx_export_confirm_open, "Extract Sound Effects",
                 "The sound effect dumping process may take a few minutes to complete. Do you want to continue?",
                 start_sfx_export);
  draw_sfx_export_modal(m, th);
  spc_prompt(m, th);
  draw_spc_export_modal(m, th);
  draw_jukebox_popup(th);
  bios_dialog(m, th, false);
  bios_dialog(m, th, true);
  optimise_dialog(m, th, true);
  optimise_dialog(m, th, false);
  builtin_picker_modal(m, th);
  skip_dialog(m, th);
  draw_netplay_player_modal(m, th);
  network_settings_dialog(m, th);
  draw_netplay_host_modal(m, th);
  draw_netplay_password_modal(m, th);
  draw_netplay_direct_modal(m, th);
  draw_netplay_automatch_modal(m, th);
  moderation_dialog(m, th);
  draw_netplay_report_modal(m, th);
  restore_defaults_dialog(m);
}

}  // namespace

// The netplay list and the sign-in page return to the mode page. Other views, the mode page
// included, return to the dashboard.
int back_view(int view) {
  return (view == kLauncherViewNetplay || view == kLauncherViewNetplaySignin) ? kLauncherViewNetplayMode
                                                                               : kLauncherViewDashboard;
}

// Fills out with the buttons for the current view and returns how many. The dashboard yields one
// to four, which the array must hold; the lobby yields none, and other views a single Back button.
int header_buttons(const LauncherModel* m, bool exports_busy, HeaderButton out[4]) {
  if (m->view == kLauncherViewDashboard && !exports_busy) {
    int n = 0;
    out[n++] = {"Settings", kLauncherViewSettings, true};
    // Shown whenever there is a provider, but greyed out until the model says mods can be opened.
    if (m->mod_provider) out[n++] = {"Mods", kLauncherViewMods, launcher_model_can_open_mods(m) != 0};
    if (m->offers_assist_tools) out[n++] = {"Assist Tools", kLauncherViewAssist, true};
    if (present(m->credits_text)) out[n++] = {"Credits", kLauncherViewCredits, true};
    return n;
  }
  if (m->view == kLauncherViewLobby) return 0;
  out[0] = {"< Back", back_view(m->view), true};
  return 1;
}

void draw_ui(LauncherModel* m, const LauncherTheme& th, float width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  draw_crt_background(vp->Pos, vp->Size);
  // The window covers the whole viewport, so it needs a clear background to let the one drawn just
  // before show through. The colour is popped right after Begin so that later windows keep their
  // own.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();

  sync_netplay_view(m);

  // Brand image, vertically centred on the title group.
  const float y0 = ImGui::GetCursorPosY();
  const float line = ImGui::GetTextLineHeight();
  const LauncherTexture& brand = g_tex.brand;
  if (brand.id && brand.width > 0) {
    const bool mark = m->profile && present(m->profile->brand_art) && brand.height > 0;
    // Brand art is 32 high with its width following the image's shape up to 130; another image
    // gets a fixed 44 by 33 box.
    const float box_w = mark ? std::min(brand.width * 32.0f / brand.height, 130.0f) : 44.0f;
    const float box_h = mark ? 32.0f : 33.0f;
    // The height left after fitting both limits. A 600 by 100 mark wants 192 of width, is capped
    // at 130 and comes out about 21.7 high.
    const float drawn = brand.height > 0 ? brand.height * std::min(box_w / brand.width, box_h / brand.height) : box_h;
    // The title group is taken as one line at 1.55 scale, one item gap and one normal line. With
    // 16 pixel text and a gap of 8 that is 48.8, so a 32 pixel image starts 8.4 below y0.
    ImGui::SetCursorPosY(y0 + (1.55f * line + ImGui::GetStyle().ItemSpacing.y + line - drawn) / 2);
    image_fit(brand, box_w, box_h);
    ImGui::SameLine(0, 12);
    ImGui::SetCursorPosY(y0);
  }

  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title[0] ? m->title : "(null)");
  ImGui::SetWindowFontScale(1.0f);
  if (g_tex.wordmark.id && g_tex.wordmark.width > 0) {
    ImGui::Dummy(ImVec2(0, 2));
    image_fit(g_tex.wordmark, 240, 20);
  } else if (m->system_name[0]) {
    ImGui::TextColored(col(th.text_dim), "%s", m->system_name);
  }
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group. Its edge is in screen coordinates, while
  // SetCursorPos below wants window ones, hence the subtraction.
  const float group_right = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;

  // Track files are scanned on the first frame and again once marked dirty, instead of on every
  // frame.
  if (!s_spc_tracks_scanned || s_spc_tracks_dirty) refresh_spc_tracks();

  const float hy = y0 + 6;
  // The header buttons are placed by absolute position, so the cursor is saved here and put back
  // afterwards; the layout below then starts under the title.
  const ImVec2 after_title = ImGui::GetCursorPos();
  const bool exports_busy = export_flags_busy();
  if (m->view == kLauncherViewDashboard && !exports_busy) {
    ImGui::SetCursorPos(ImVec2(group_right + 14, hy));
    // Without tracks it offers to extract them, which a build that cannot
    // export only fails at.
    const bool off = spc_track_count() == 0 && m->exports_unavailable;
    ImGui::BeginDisabled(off);
    const bool jukebox = ImGui::Button(tr("SPC Jukebox"), ImVec2(124, 34));
    ImGui::EndDisabled();
    script_item("spc-jukebox");
    if (jukebox && !off) {
      // Anchors the jukebox popup 4 pixels under the button's lower left corner.
      s_jukebox_anchor = ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 4);
      // Either flag is raised before draw_modals runs at the end of this frame; without tracks the
      // player is first offered the extraction.
      if (spc_track_count() == 0)
        s_spc_prompt_open_req = true;
      else
        s_jukebox_open_req = true;
    }
    if (off)
      tooltip_wrapped(tr(m->exports_unavailable));
    else if (spc_track_count() == 0 && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Extract Soundtrack (.SPC) required to enable SPC Jukebox."));
  }
  ImGui::SetCursorPos(after_title);
  const ImVec2 below_header = ImGui::GetCursorPos();
  const float cmax = ImGui::GetWindowContentRegionMax().x;

  HeaderButton buttons[4];
  const int n = header_buttons(m, exports_busy, buttons);
  if ((m->view == kLauncherViewNetplay || m->view == kLauncherViewNetplayMode) && m->netplay_available) {
    // Leaves room for the 110 wide Back button and a 6 pixel gap, so this 170 wide button starts
    // 286 left of the content's edge.
    ImGui::SetCursorPos(ImVec2(cmax - 110 - 170 - 6, hy));
    char name[96];
    emoji_display(np_effective_name(m), name, sizeof name);
    if (ImGui::Button(name[0] ? name : tr("Set player name"), ImVec2(170, 34))) np_open_name_modal(m);
  }
  if (m->view == kLauncherViewLobby) {
    char label[192];
    lobby_label(m, label, sizeof label);
    // Right aligned by measured width, and centred on the 34 pixel height the buttons use: 16
    // pixel text sits 9 below hy.
    ImGui::SetCursorPos(ImVec2(cmax - ImGui::CalcTextSize(label).x, hy + (34 - line) / 2));
    ImGui::TextColored(col(th.eyebrow), "%s", label);
  } else if (m->view == kLauncherViewDashboard && !exports_busy) {
    // The row is right aligned: four buttons take 3 * 6 + 4 * 110 = 458 pixels.
    ImGui::SetCursorPos(ImVec2(cmax - ((n - 1) * 6 + n * 110), hy));
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0, 6);
      if (!buttons[i].enabled) ImGui::BeginDisabled();
      // The body is drawn later in this frame and reads m->view then, so a click shows the new
      // page without a frame's delay.
      if (ImGui::Button(tr(buttons[i].label), ImVec2(110, 34))) launcher_model_set_view(m, buttons[i].view);
      if (!buttons[i].enabled) {
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s", tr("Please select a valid game disc first."));
      }
    }
  } else if (n == 1) {
    ImGui::SetCursorPos(ImVec2(cmax - 110, hy));
    if (ImGui::Button(tr(buttons[0].label), ImVec2(110, 34))) launcher_model_set_view(m, buttons[0].view);
  }

  ImGui::SetCursorPos(below_header);
  ImGui::Dummy(ImVec2(0, 8));
  draw_divider(th);
  // Opened on the folder of another window, which may lie under this one.
  if (launcher_entry_other_window_open()) {
    static const char* const kOtherWindow =
        "Another launcher window is open on this game folder, perhaps behind this one. Each saves only the "
        "settings changed in it.";
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
    ImGui::TextWrapped("%s", tr(kOtherWindow));
    ImGui::PopStyleColor();
    script_text(kOtherWindow);
  }

  // Keeps 108 pixels and one item gap for the footer. With 600 available and a gap of 8 the body
  // gets 484; in a very low window it stops shrinking at 80.
  const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 108 - ImGui::GetStyle().ItemSpacing.y);
  begin_container("body", ImVec2(0, body_h), false, 0);
  draw_body(m, th, width);
  ImGui::EndChild();
  // Goes with begin_container: the EndChild and this pop together close what that call opened.
  ImGui::PopStyleColor();

  draw_footer(m, th);
  // Drawn before End, so the popups are opened and begun inside the same parent window, as ImGui
  // needs to match their IDs.
  draw_modals(m, th);
  ImGui::End();
}

}  // namespace vui
