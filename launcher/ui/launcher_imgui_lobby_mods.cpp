// The lobby's "Lobby Mods" popup (the host picks the set, a guest sees the
// host's plan and fetches what is missing) and the two prompts for what this
// machine still lacks: its own copy of the game and the files of the room's
// mods.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_lobby_text.h"

namespace vui {

namespace {

// Draws three modal popups, each called every frame and each deciding for itself whether to open,
// stay or close. The mods popup gives the host checkboxes that write straight to the mod provider,
// and shows a guest the plan read through the netplay callbacks, with download controls. The other
// two ask for the game file and for files that enabled mods need. Whether a popup should be up is
// kept outside ImGui, in np_lobby_mods_open, s_files_prompt and s_rom_prompt_dismissed, so closing
// one must update that state too, or it opens again on the next frame.
const float kWrap = 520.0f;

void status_message(LauncherModel* m, const char* text) {
  std::snprintf(m->mods_message, sizeof m->mods_message, "%s", text);
}

// Lists the provider's features afresh each frame; nothing is cached, so a change the provider
// refuses shows its old state again on the next frame.
void host_view(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t) {
  const VantraLauncherCModProvider* p = m->mod_provider;
  lobby_text_wrapped_colored(th.text_dim, "Everyone in this lobby runs the mods you pick here.", kWrap);
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
  int drawn = 0;
  const int n = p->feature_count && p->feature_get ? p->feature_count(p->user) : 0;
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->user, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
    ++drawn;
    // Two nested IDs, package and then feature, keep the "##en" boxes apart even when two packages
    // use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    const bool toggled = ImGui::Checkbox("##en", &on);
    lobby_mark("feature:enable");
    const std::string key = std::string("lobby-mods/feature/") + f.package_id + "/" + f.id;
    script_item(key.c_str());
    script_state_set(key.c_str(), on ? "on" : "off");
    if (toggled) {
      // The order matters: the provider must accept the change before the backend hears that the
      // plan was edited, and files are asked for only when a feature was switched on.
      if (p->feature_enable && p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0)) {
        if (t->lobby_mod_plan_edited) t->lobby_mod_plan_edited(t->user_data);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
      } else {
        mod_note_error(m);
      }
    }
    if (f.needs_attention) {
      ImGui::SameLine();
      lobby_text_colored(th.warn, "!");
      // IsItemHovered looks at the item drawn last, so this test has to follow the "!" directly.
      if (f.status[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(f.status);
        ImGui::EndTooltip();
      }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    if (f.package_name[0] || f.version[0]) {
      char pkg[320];
      std::snprintf(pkg, sizeof pkg, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.version);
      ImGui::SameLine();
      lobby_text_colored(th.text_dim, pkg);
    }
    // f was read before the click, so the options of a feature just switched on appear one frame
    // later.
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int o = 0; o < f.option_count; ++o) {
        VantraLauncherCModOption opt;
        std::memset(&opt, 0, sizeof opt);
        if (!p->feature_option_get(p->user, f.package_id, f.id, o, &opt)) continue;
        draw_mod_feature_option(m, f, opt);
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  if (!drawn)
    lobby_text_colored(th.text_dim, launcher_mod_listed_feature_count(p) != 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                             : "No mod features installed.");
  ImGui::EndChild();
}

// The download arrow: a line, a filled head and a tray.
void draw_arrow(ImDrawList* dl, ImVec2 a, float size, ImU32 c) {
  // All positions are fractions of size: at 20 pixels the shaft runs from y 4 to 11, the head from
  // 10 to 14, and the tray lies at 16, from x 5 to 15.
  const float cx = a.x + size * 0.5f;
  dl->AddLine(ImVec2(cx, a.y + size * 0.2f), ImVec2(cx, a.y + size * 0.55f), c, 1.5f);
  dl->AddTriangleFilled(ImVec2(cx - size * 0.2f, a.y + size * 0.5f), ImVec2(cx + size * 0.2f, a.y + size * 0.5f),
                        ImVec2(cx, a.y + size * 0.7f), c);
  dl->AddLine(ImVec2(a.x + size * 0.25f, a.y + size * 0.8f), ImVec2(a.x + size * 0.75f, a.y + size * 0.8f), c, 1.5f);
}

// Draws the plan's entries as rows and below the list a summary picked by the counts: missing mods
// bring the warning and download controls, a complete set brings the all-clear, an empty plan
// brings neither.
void guest_view(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t) {
  lobby_text_wrapped_colored(th.text_dim,
                             "The host picks this lobby's mods. You will run this set when the match starts.", kWrap);
  const LobbyModsPlan plan = lobby_mods_plan_read(m, t);
  const VantraLauncherCModProvider* p = m->mod_provider;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
  if (plan.count == 0)
    lobby_text_wrapped_colored(th.text_dim, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
  for (const LobbyModsEntry& e : plan.entries) {
    const NetplayLobbyModEntry& x = e.entry;
    // Hides only installed packages that fail the listing check; a missing one is always shown,
    // since the player has to fetch it.
    if (x.installed && !launcher_mod_package_listed(p, x.package_id)) continue;
    ImGui::PushID(e.index);
    lobby_text_colored(x.installed ? th.good : th.warn, x.installed ? "OK" : "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(x.name);
    ImGui::SameLine();
    const std::string note = lobby_mods_entry_note(e);
    lobby_text_colored(th.text_dim, note.c_str());
    // The row as the player reads it, for a window script's until:.
    script_state_set((std::string("lobby-mods/entry/") + x.package_id).c_str(),
                     (std::string(x.installed ? "OK " : "-- ") + x.name + " " + note).c_str());
    const float size = ImGui::GetTextLineHeight() + 4;
    ImGui::SameLine(ImGui::GetContentRegionMax().x - size);
    // 0 to 99 means this entry is in transfer and the bar takes the arrow's place; -1 or 100 falls
    // through to the arrow.
    if (e.progress >= 0 && e.progress <= 99) {
      ImGui::ProgressBar(e.progress / 100.0f, ImVec2(size, size), "");
      script_text("entry:progress");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", e.progress);
    } else {
      // Taken before the button, which moves the cursor on; the highlight and the arrow are then
      // painted over the invisible button's square.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      char tip[512];
      if (plan.downloads_supported) {
        const bool clicked = ImGui::InvisibleButton("##download", ImVec2(size, size));
        lobby_mark("entry:download");
        const bool hovered = ImGui::IsItemHovered();
        if (hovered)
          dl->AddRectFilled(at, ImVec2(at.x + size, at.y + size), col32(th.accent, 0.18f), 4.0f);
        draw_arrow(dl, at, size, col32(hovered ? th.accent : th.text));
        if (x.installed)
          std::snprintf(tip, sizeof tip,
                        "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                        "working)",
                        x.name, x.version);
        else
          std::snprintf(tip, sizeof tip, "Download %s %s from the host", x.name, x.version);
        if (hovered) {
          ImGui::BeginTooltip();
          ImGui::TextUnformatted(tip);
          ImGui::EndTooltip();
        }
        if (clicked) {
          // 0 means started and clears the old message, -2 means another download is running, and
          // anything else, a missing callback included, gives the general failure text.
          const int r = t->download_mod ? t->download_mod(t->user_data, e.index) : -1;
          if (r == 0) {
            m->mods_message[0] = 0;
          } else {
            char msg[256];
            if (r == -2)
              std::snprintf(msg, sizeof msg, "Already downloading \xE2\x80\x94 let it finish, then get %s.", x.name);
            else
              std::snprintf(msg, sizeof msg, "Could not start the download for %s.", x.name);
            status_message(m, msg);
          }
        }
      } else {
        // Reserves the same square without a button, so the rows keep their layout and the tooltip
        // still works but nothing can be clicked.
        ImGui::Dummy(ImVec2(size, size));
        script_text("entry:inert");
        LauncherColor c = th.text_dim;
        c.a *= 0.45f;
        draw_arrow(dl, at, size, col32(c));
        if (ImGui::IsItemHovered()) {
          std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", x.name, x.version);
          ImGui::BeginTooltip();
          ImGui::TextUnformatted(tip);
          ImGui::EndTooltip();
        }
      }
    }
    if (x.host_runs[0]) {
      ImGui::Indent(24);
      const char* line = x.host_runs;
      // Walks host_runs line by line: for "one", a line break and "two", len is 3 and line moves
      // past the break, then the last piece is measured with strlen and the loop breaks. A closing
      // line break adds no empty row.
      while (*line) {
        const char* end = std::strchr(line, '\n');
        const int len = end ? int(end - line) : int(std::strlen(line));
        char runs[256];
        std::snprintf(runs, sizeof runs, "host runs: %.*s", len, line);
        // The wrap position starts from the indented cursor, so the text gets 460 pixels to the
        // right of the indent.
        lobby_text_wrapped_colored(th.text_dim, runs, ImGui::GetCursorPosX() + 460);
        if (!end) break;
        line = end + 1;
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
  }
  ImGui::EndChild();

  if (plan.missing > 0) {
    char text[512];
    std::snprintf(text, sizeof text, "%d mod(s) unavailable. The match cannot start until they are.", plan.missing);
    lobby_text_wrapped_colored(th.warn, text, kWrap);
    if (plan.different_dump)
      lobby_text_wrapped_colored(th.warn,
                                 "One or more mods target a different dump of this game than yours. Downloading will "
                                 "not help \xE2\x80\x94 the host and you need the same disc image.",
                                 kWrap);
    if (plan.downloads_supported) {
      std::snprintf(text, sizeof text,
                    "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                    "just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods "
                    "from a host you trust.",
                    plan.missing);
      lobby_text_wrapped_colored(th.text_dim, text, kWrap);
      // For window scripts: the transfer's percentage while it runs, else
      // the button's label.
      if (plan.transfer_progress >= 0 && plan.transfer_progress <= 99) {
        // While a transfer runs, the bar and Cancel replace the download button, so a second fetch
        // of the whole set cannot be started from here.
        ImGui::ProgressBar(plan.transfer_progress / 100.0f, ImVec2(320, 0));
        lobby_mark("transfer:progress");
        script_state_set("lobby_mods/download", (std::to_string(plan.transfer_progress) + "%").c_str());
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0)) && t->cancel_mod_download) t->cancel_mod_download(t->user_data);
      } else {
        // Both labels lead to the same call; the label is also the mark and the state that window
        // scripts see, so those change with the count.
        const char* label = plan.missing == 1 ? "Download" : "Download All";
        if (ImGui::Button(label, ImVec2(200, 0))) {
          if (t->download_missing_mods && t->download_missing_mods(t->user_data) == 0)
            m->mods_message[0] = 0;
          else
            status_message(m,
                           "The download did not start. Leave and re-join to be offered these mods, or install them "
                           "yourself.");
        }
        lobby_mark(label);
        script_state_set("lobby_mods/download", label);
      }
    } else {
      lobby_text_wrapped_colored(th.text_dim,
                                 "This build cannot download mods from the host yet. Install them yourself to play. You "
                                 "can stay in the lobby \xE2\x80\x94 the match simply will not start until every player "
                                 "has them.",
                                 kWrap);
    }
    // Shown only while something is missing, as it sits inside that branch; once the set is
    // complete an old error disappears.
    if (!plan.transfer_error.empty()) {
      const std::string failed = "Transfer failed: " + plan.transfer_error;
      lobby_text_wrapped_colored(th.warn, failed.c_str(), kWrap);
    }
  } else if (plan.count > 0) {
    lobby_text_colored(th.good, "You have every mod this lobby needs.");
  }
}

// Lives across frames: it is handed to lobby_files_prompt_update with each new list, and its open
// flag is what the popup's cross and Later switch off.
LobbyFilesPrompt s_files_prompt;
// Set by Later; cleared as soon as the game can start, so a file that becomes unusable afterwards
// brings the prompt back.
bool s_rom_prompt_dismissed = false;

const char* noun(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }
const char* title_of(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }

}  // namespace

// np_lobby_mods_open is the request and ImGui's popup follows it. Without a model, callbacks or
// mod provider nothing is drawn and the request stays as it is.
void draw_lobby_mods_popup(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t,
                           bool is_host) {
  if (!m || !t || !m->mod_provider) return;
  if (m->np_lobby_mods_open && !g_picker.open && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
  bool open = true;
  if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // A click on the title bar's cross makes BeginPopupModal return false with open cleared, so
    // the request has to be dropped here; otherwise the test above would open the popup again next
    // frame.
    if (!open) m->np_lobby_mods_open = false;
    return;
  }
  if (is_host)
    host_view(m, th, t);
  else
    guest_view(m, th, t);
  if (m->mods_message[0]) lobby_text_wrapped_colored(th.warn, m->mods_message, kWrap);
  ImGui::Dummy(ImVec2(0, 4));
  const bool close = ImGui::Button(launcher_i18n_text("Close"), ImVec2(120, 0));
  lobby_mark("lobby-mods/close");
  if (close || !open) {
    // Both steps are needed: the flag alone leaves the popup on screen, and closing alone would be
    // undone next frame by the open test.
    m->np_lobby_mods_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Builds a title such as "Select ROM", lets rom_patterns fill in the file filter and passes both
// to the picker; the prompt itself is not closed here.
void lobby_pick_game_rom(LauncherModel* m) {
  char title[64];
  std::snprintf(title, sizeof title, "Select %s", noun(m));
  const char* const* patterns = nullptr;
  int count = 0;
  const char* label = nullptr;
  rom_patterns(m, &patterns, &count, &label);
  request_rom_picker(m, title, patterns, count, label, false);
}

// "Game ROM needed": while this machine cannot start the game.
void lobby_rom_prompt(LauncherModel* m, const LauncherTheme& th, bool cannot_launch) {
  const char* id = "Game ROM needed";
  // When the game can start, the popup is closed from inside a Begin and End pair, since
  // CloseCurrentPopup acts on the popup being drawn.
  if (!cannot_launch) {
    s_rom_prompt_dismissed = false;
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  if (!s_rom_prompt_dismissed && !g_picker.open && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char text[512];
  std::snprintf(text, sizeof text,
                "Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                title_of(m), noun(m));
  lobby_text_wrapped_colored(th.text, text, kWrap);
  // A file is chosen and the game still cannot start, so the text names that file.
  if (m->rom_path[0] && m->rom_file_name[0]) {
    std::snprintf(text, sizeof text, "%s is not a recognized copy of %s.", m->rom_file_name, title_of(m));
    lobby_text_wrapped_colored(th.warn, text, kWrap);
  }
  char button[64];
  std::snprintf(button, sizeof button, "Select %s\xE2\x80\xA6", noun(m));
  if (ImGui::Button(button, ImVec2(180, 0))) lobby_pick_game_rom(m);
  ImGui::SameLine();
  const bool later = ImGui::Button("Later", ImVec2(120, 0));
  lobby_mark("rom_later");
  if (later) {
    s_rom_prompt_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// "Mod files needed": opens by itself only when the list grows.
void lobby_files_prompt(LauncherModel* m, const LauncherTheme& th, VantraLauncherCNetplayCallbacks* t,
                        bool is_host) {
  const char* id = "Mod files needed";
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, t);
  const bool want = lobby_files_prompt_update(&s_files_prompt, files);
  // The popup may still be up from an earlier frame when it is no longer wanted, so it is entered
  // once more just to close it.
  if (!want) {
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  if (!g_picker.open && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  // The cross writes false straight into s_files_prompt.open, which is the same flag Later clears.
  if (!ImGui::BeginPopupModal(id, &s_files_prompt.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  lobby_text_wrapped_colored(th.text,
                             is_host ? "Mods enabled for this lobby use files from your own copy of other games. "
                                       "Select them before you start the match."
                                     : "The host enabled mods that use files from your own copy of other games. "
                                       "Select them so the match can start.",
                             kWrap);
  for (const LobbyMissingFile& f : files) {
    // The trailing ";" belongs to the ImGui ID only: "pack/feature/res;" becomes
    // "lobby-files/pack/feature/res" for scripts.
    const std::string key = f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    ImGui::PushID(key.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    const std::string pkg = "(" + f.package_name + ")";
    lobby_text_colored(th.text_dim, pkg.c_str());
    if (f.resource.description[0]) lobby_text_wrapped_colored(th.text_dim, f.resource.description, kWrap);
    lobby_text_colored(th.warn, f.resource.status[0] ? f.resource.status : "Not selected");
    const bool pick = ImGui::Button(f.resource.path[0] ? "Change file" : "Select file");
    script_item(("lobby-files/" + key.substr(0, key.size() - 1)).c_str());
    if (pick)
      pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::Button("Later", ImVec2(120, 0))) {
    s_files_prompt.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void lobby_prompts_reset() {
  s_files_prompt = LobbyFilesPrompt{};
  s_rom_prompt_dismissed = false;
}

}  // namespace vui
