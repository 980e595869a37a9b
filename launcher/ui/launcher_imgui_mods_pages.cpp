// The Mods view's pages: Installed packages (install, versions, remove,
// package options), Features (groups, search, "Disable all", the detail pane
// with files, findings and options), the Quick Mods list, the ROM patch row
// and the block of catalogue packages that failed to load.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"

namespace vui {

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Called after changes to packages, features or package options. It does nothing unless the model
// needs a BIOS and has at least one of the two verify callbacks.
void refresh_bios(LauncherModel* m) {
  if (m->needs_bios && (m->verify_bios || m->verify_bios_ex)) launcher_model_refresh_bios_status(m);
}

// A null pointer becomes an empty string. Only A to Z are folded, so the bytes of UTF-8 letters
// pass through unchanged and accented letters match only in the same case.
std::string lower(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Both sides are folded on each call, so callers pass their text as it is. An empty or null query
// is found at position 0 and therefore matches.
bool contains_folded(const std::string& haystack, const char* query) {
  return lower(haystack.c_str()).find(lower(query)) != std::string::npos;
}

// Tells whether the provider offers the whole per-feature interface. One missing callback of the
// five makes this false: the Features page then draws nothing, and the packages page shows the
// package's own switch and options instead.
bool feature_level(const VantraLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

// The built-in extension steps in when the provider gives null or an empty string, so the button
// label and the file pattern have an extension in either case.
const char* extension_of(const VantraLauncherCModProvider* p) {
  return p && p->archive_extension && p->archive_extension[0] ? p->archive_extension : ".kelbin";
}

const char* archive_label_of(const VantraLauncherCModProvider* p) {
  return p && p->archive_description && p->archive_description[0] ? p->archive_description
                                                                    : "PSXVantra mod package (.kelbin)";
}

// Text drawn as a link. The hover and click tests refer to the last item submitted, so no other
// widget may come between the text and these tests.
void link(const LauncherTheme& th, const char* label, const char* url) {
  ImGui::TextColored(col(th.eyebrow), "%s", label);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url);
  }
  if (ImGui::IsItemClicked()) SDL_OpenURL(url);
}

void install_button(LauncherModel* m) {
  const VantraLauncherCModProvider* prov = m->mod_provider;
  char label[96];
  // The translated text is itself the format string, so a translation has to keep exactly one %s.
  // A label longer than 95 characters is cut.
  std::snprintf(label, sizeof label, tr("Install %s"), extension_of(prov));
  // The press is kept in a local so that the script mark follows the button directly, before the
  // picker is opened.
  const bool pressed = ImGui::Button(label);
  script_mark("Install");
  if (pressed) {
    std::vector<std::string> patterns = {std::string("*") + extension_of(prov)};
    // The callback keeps the bare model pointer, so the model must still exist when the picker
    // calls it. A cancelled pick arrives as a null path, which mod_install_done ignores.
    ui_pick_file(m, tr("Install Mod Package"), patterns, archive_label_of(prov),
                 [m](const char* path) { mod_install_done(m, path); });
  }
}

const char* tag_word(int tag) { return tag == 1 ? "EXPERIMENTAL" : tag == 2 ? "DEVELOPER" : ""; }
// Every tag other than 1 gets the developer text, 0 included, so callers test for badge 1 or 2
// before they show the note.
const char* tag_note(int tag) {
  return tag == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                    "something looks wrong."
                  : "A work-in-progress instrument rather than a player feature. Released builds do not include "
                    "it -- you are seeing it because this is a local build.";
}
ImVec4 tag_colour(const LauncherTheme& th, int tag) { return col(tag == 1 ? th.warn : th.eyebrow); }

// Keeps the provider's index next to the copied feature. Sorting and searching change a row's
// position, while the selection and the provider calls go by the provider's index.
struct ModFeatureListItem {
  int index;
  VantraLauncherCModFeature feature;
};

// Draws a package-level option row; true when its value changed.
bool package_option(LauncherModel* m, const VantraLauncherCModPackage& pkg, const VantraLauncherCModOption& o,
                    char value[128]) {
  const VantraLauncherCModProvider* prov = m->mod_provider;
  const char* label = o.label[0] ? o.label : o.id;
  // Type 0 is a checkbox, 1 a choice list, 3 free text and 4 a binding. Any other type, 2
  // included, falls to the integer widget. Each branch edits the caller's value buffer; storing
  // the result is left to the caller.
  switch (o.type) {
    case 0: {
      // The exact text "true" is the one stored form that counts as on. "1" or "True" shows as
      // unticked, and a click then writes "true".
      bool on = std::strcmp(value, "true") == 0;
      if (!ImGui::Checkbox(label, &on)) return false;
      std::snprintf(value, 128, "%s", on ? "true" : "false");
      return true;
    }
    case 1: {
      mod_option_control(label);
      std::vector<VantraLauncherCModChoice> choices;
      // At most 256 choices are read, whatever count the option reports, and an entry the provider
      // refuses is left out of the list.
      if (prov->choice_get)
        for (int i = 0; i < o.choice_count && i < 256; ++i) {
          VantraLauncherCModChoice c;
          std::memset(&c, 0, sizeof c);
          if (prov->choice_get(prov->user, pkg.id, o.id, i, &c)) choices.push_back(c);
        }
      // The preview starts as the raw stored value and is replaced when a choice matches it. A
      // value that no longer belongs to any choice therefore stays visible instead of showing
      // blank.
      std::string preview = value;
      for (const auto& c : choices)
        if (!std::strcmp(c.value, value)) {
          preview = c.label[0] ? c.label : c.value;
          break;
        }
      bool changed = false;
      if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (const auto& c : choices) {
          // Picking the entry that is already selected also counts as a change, so the caller
          // stores the same value again.
          if (ImGui::Selectable(c.label[0] ? c.label : c.value, !std::strcmp(c.value, value))) {
            std::snprintf(value, 128, "%s", c.value);
            changed = true;
          }
        }
        ImGui::EndCombo();
      }
      return changed;
    }
    case 3: return draw_mod_text_option(o, value);
    case 4: return draw_mod_binding_option(o, value);
    default: return draw_mod_integer_option(o, value, false);
  }
}

}  // namespace

// ---- shared ----

bool mod_text_matches(const char* query, const VantraLauncherCModPackage& p) {
  if (!query || !query[0]) return true;
  // The spaces keep neighbouring fields from running together: with name "Wide" and id "wide.hud"
  // the query "dew" finds nothing. A query that contains a space can still match across the
  // border, as "e w" does here.
  std::string hay = std::string(p.name) + " " + p.id + " " + p.author + " " + p.description;
  return contains_folded(hay, query);
}

bool mod_feature_matches(const char* query, const VantraLauncherCModFeature& f) {
  if (!query || !query[0]) return true;
  std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                    f.package_name + " " + f.package_id + " " + f.status;
  // The tag's full word joins the searched text, so "exper" lists the features with badge 1
  // although their rows show just "EXP".
  if (f.badge == 1 || f.badge == 2) hay += std::string(" ") + tag_word(f.badge);
  return contains_folded(hay, query);
}

bool mod_feature_less(const VantraLauncherCModFeature& a, const VantraLauncherCModFeature& b) {
  // Each later key is compared only when the earlier ones are equal. strcmp goes by bytes, so
  // "Zoom" comes before "audio", and an empty group sorts first. Equal features return false,
  // which the sort requires of a strict order.
  int c = std::strcmp(a.group, b.group);
  if (!c) c = std::strcmp(a.name, b.name);
  if (!c) c = std::strcmp(a.package_id, b.package_id);
  if (!c) c = std::strcmp(a.id, b.id);
  return c < 0;
}

// Cuts the text from left to right, taking the nearest label at each step. With "Ann & Bob" and
// links for Bob and Ann, Ann is found at 0 and becomes a link, the search goes on at 3, " & "
// becomes a plain run, and Bob at 6 becomes the second link.
std::vector<ModAuthorRun> mod_author_runs(const char* author, const VantraLauncherCModAuthorLink* links, int count) {
  std::vector<ModAuthorRun> runs;
  const std::string text = author ? author : "";
  // No more than 8 links are read, even if the provider reports a higher count.
  if (count > 8) count = 8;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; i < count; ++i) {
      // An empty label would match at the current position with length 0, so pos would never
      // advance and the loop would not end. A link without a URL is skipped too and its label
      // stays plain text.
      if (!links[i].label[0] || !links[i].url[0]) continue;
      const size_t at = text.find(links[i].label, pos);
      // The strict comparison lets the earlier table entry win a tie. If "Ann" is listed before
      // "Ann Lee" and both match at 0, the link covers "Ann" and " Lee" becomes plain text.
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        which = i;
      }
    }
    // No label is left in the rest of the text, so the remainder becomes one plain run and ends
    // the loop.
    if (which < 0) {
      runs.push_back({text.substr(pos), ""});
      break;
    }
    if (best > pos) runs.push_back({text.substr(pos, best - pos), ""});
    runs.push_back({links[which].label, links[which].url});
    pos = best + std::strlen(links[which].label);
  }
  return runs;
}

void draw_linkified_mod_author(const char* author, const VantraLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& th) {
  if (!author || !author[0]) return;
  ImGui::TextColored(col(th.text_dim), "%s", tr("by: "));
  for (const ModAuthorRun& run : mod_author_runs(author, links, count)) {
    // Zero spacing joins the runs into one unbroken line; the spaces between names are already
    // part of the plain runs.
    ImGui::SameLine(0, 0);
    if (run.url.empty())
      ImGui::TextColored(col(th.text_dim), "%s", run.text.c_str());
    else
      link(th, run.text.c_str(), run.url.c_str());
  }
}

void mod_install_done(LauncherModel* m, const char* path) {
  // A null path means the pick was cancelled, and the message already on the page stays.
  if (!m || !path) return;
  const VantraLauncherCModProvider* prov = m->mod_provider;
  // A missing provider, a provider without an install callback and a refused install all end in
  // the same error report.
  if (!prov || !prov->install || !prov->install(prov->user, path)) {
    mod_note_error(m);
    return;
  }
  std::snprintf(m->mods_message, sizeof m->mods_message, "%s",
                tr("Package installed. Changes apply when you press PLAY."));
}

// ---- Installed packages ----

void draw_mod_packages(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCModProvider* prov = m ? m->mod_provider : nullptr;
  // Nothing is drawn while a preparation is busy, so none of the provider calls below is made from
  // this page during that time.
  if (!prov || m->prep_busy || !prov->package_count || !prov->package_get) return;
  if (launcher_model_mods_need_rom(m)) {
    ImGui::TextColored(col(th.text_dim), "%s", tr("Choose your ROM first: mods are matched against it."));
    return;
  }
  // With a per-feature provider this page leaves out the package's enabled state, its switch and
  // its options, since features are switched and configured one by one on the Features page.
  const bool per_feature = feature_level(prov);
  install_button(m);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr("Search mods and options..."), m->mods_search, sizeof m->mods_search);
  if (m->mods_message[0]) {
    script_text(m->mods_message);
    ImGui::SameLine();
    ImGui::TextColored(col(th.warn), "%s", m->mods_message);
  }

  const int n = prov->package_count(prov->user);
  // The container is closed by EndChild and PopStyleColor after the block, whether or not
  // begin_container returned true. Moving them inside the block would unbalance ImGui's stacks
  // when it returns false.
  if (begin_container("##mod_packages_list", ImVec2(300, 0), true, 0)) {
    if (n < 1) ImGui::TextColored(col(th.text_dim), "%s", tr("No matching packages."));
    int first_listed = -1, drawn = 0;
    bool selected_listed = false;
    for (int i = 0; i < n; ++i) {
      VantraLauncherCModPackage pkg;
      std::memset(&pkg, 0, sizeof pkg);
      if (!prov->package_get(prov->user, i, &pkg) || !launcher_mod_package_listed(prov, pkg.id)) continue;
      // Both selection facts are recorded before the search filter is applied, so typing a query
      // hides rows without moving the selection.
      if (first_listed < 0) first_listed = i;
      if (i == m->selected_mod_package) selected_listed = true;
      if (!mod_text_matches(m->mods_search, pkg)) continue;
      char row[196];
      // The row text has two lines, name above version. The enabled mark follows the version only
      // when packages are switched as a whole.
      std::snprintf(row, sizeof row, "%s\n%s%s%s", pkg.name, pkg.version, per_feature ? "" : "  ",
                    per_feature ? "" : (pkg.enabled ? "[enabled]" : "[disabled]"));
      // The row text serves as the widget's ID, so the index is pushed to keep two packages with
      // the same name and version apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(row, i == m->selected_mod_package, 0, ImVec2(0, 52))) m->selected_mod_package = i;
      script_mark((std::string("Package ") + pkg.name).c_str());
      if (pkg.needs_attention) ImGui::TextColored(col(th.warn), "%s", pkg.status);
      ImGui::PopID();
      ++drawn;
    }
    if (n >= 1 && drawn == 0) ImGui::TextColored(col(th.text_dim), "%s", tr("No matching packages."));
    // When the selected index is no longer a listed package, for example after a removal, the
    // first listed one takes over. If nothing is listed the index stays, and the detail pane's own
    // check then shows the hint.
    if (!selected_listed && first_listed >= 0) m->selected_mod_package = first_listed;
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::SameLine();
  if (begin_container("##mod_packages_detail", ImVec2(0, 0), true, 0)) {
    VantraLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    // The package is read again here because a click in the list may have changed the selection in
    // this same frame. The range test uses the count taken before the list was drawn.
    const bool have = m->selected_mod_package >= 0 && m->selected_mod_package < n &&
                      prov->package_get(prov->user, m->selected_mod_package, &pkg) &&
                      launcher_mod_package_listed(prov, pkg.id);
    if (!have) {
      ImGui::TextColored(col(th.text_dim), "%s", tr("Install or select a package to configure it."));
    } else {
      ImGui::TextColored(col(th.eyebrow), "%s", pkg.name);
      ImGui::SameLine();
      ImGui::TextColored(col(th.text_dim), "%s", pkg.version);
      script_text((std::string("Showing ") + pkg.name + " " + pkg.version).c_str());
      if (pkg.author[0]) draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
      if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
      if (pkg.source_url[0]) {
        ImGui::TextColored(col(th.text_dim), "%s", tr("Source: "));
        ImGui::SameLine(0, 0);
        link(th, pkg.source_label[0] ? pkg.source_label : tr("Project page"), pkg.source_url);
      }
      // The translated text is the format here, so it has to contain exactly one %s for the
      // license.
      if (pkg.license[0]) ImGui::TextColored(col(th.text_dim), tr("License: %s"), pkg.license);
      if (!per_feature) {
        // The checkbox works on a copy. If the provider refuses the change, the next frame reads
        // the package again and the box returns to its old state.
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox(tr("Enabled"), &on)) {
          if (!prov->enable || !prov->enable(prov->user, pkg.id, on ? 1 : 0)) mod_note_error(m);
          refresh_bios(m);
        }
      }
      // The version list appears only when all three callbacks exist and there is more than one
      // version to choose from.
      if (prov->version_count && prov->version_get && prov->select && prov->version_count(prov->user, pkg.id) > 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(170);
        // The result is held so that the script mark lands on the combo itself, before the entries
        // of an open list are submitted.
        const bool versions_open = ImGui::BeginCombo("##version", pkg.version);
        script_mark("Version");
        if (versions_open) {
          const int vn = prov->version_count(prov->user, pkg.id);
          for (int v = 0; v < vn; ++v) {
            VantraLauncherCModVersion ver;
            std::memset(&ver, 0, sizeof ver);
            if (!prov->version_get(prov->user, pkg.id, v, &ver)) continue;
            ImGui::PushID(v);
            const bool chosen = ImGui::Selectable(ver.version, ver.selected != 0);
            script_mark((std::string("Version ") + ver.version).c_str());
            if (chosen) {
              if (!prov->select(prov->user, pkg.id, ver.version)) mod_note_error(m);
            }
            // The current version gets the default focus, so a long list opens scrolled to it.
            if (ver.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
          }
          ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
      }
      if (pkg.removable) {
        ImGui::SameLine();
        // ImGui finds a popup by its ID, so OpenPopup and BeginPopupModal must use the same text
        // at the same ID level. BeginPopupModal is called in every frame and returns true while
        // the popup is open.
        if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
        script_mark("Remove");
        if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
          script_text("Remove mod package?");
          // The format takes the name first and the version second, so a translation has to keep
          // two %s in that order.
          ImGui::Text(tr("Remove %s %s from this installation?"), pkg.name, pkg.version);
          if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
          script_mark("Remove: Cancel");
          ImGui::SameLine();
          const bool confirmed = ImGui::Button(tr("Remove"), ImVec2(110, 0));
          script_mark("Remove: confirm");
          if (confirmed) {
            if (prov->remove && prov->remove(prov->user, pkg.id, pkg.version)) {
              // The removed package's index is gone, so the selection moves one step back: 3
              // becomes 2, and 0 stays 0. If that entry is not a listed one, the list picks the
              // first listed package on the next frame.
              if (m->selected_mod_package > 0) --m->selected_mod_package;
            } else {
              mod_note_error(m);
            }
            ImGui::CloseCurrentPopup();
          }
          ImGui::EndPopup();
        }
      }
      ImGui::Separator();
      if (!per_feature && prov->option_get) {
        std::string group;
        for (int i = 0; i < pkg.option_count; ++i) {
          VantraLauncherCModOption o;
          std::memset(&o, 0, sizeof o);
          if (!prov->option_get(prov->user, pkg.id, i, &o)) continue;
          // The search sees the option's label, description and group
          // whole, beside the package's id and author.
          if (m->mods_search[0] &&
              !contains_folded(std::string(o.label) + " " + pkg.id + " " + pkg.author + " " + o.description + " " +
                                   o.group,
                               m->mods_search))
            continue;
          // A heading appears whenever the group differs from that of the option shown before. The
          // provider's order is kept, so a group's options should be adjacent: the order A, A, B,
          // A gives A two headings.
          if (group != o.group) {
            group = o.group;
            ImGui::Spacing();
            ImGui::TextColored(col(th.accent), "%s", o.group[0] ? o.group : tr("General"));
            ImGui::Separator();
          }
          ImGui::PushID(o.id);
          // The widget edits this local copy. The provider's value changes only through
          // set_option, and after a refusal the next frame shows the stored value again.
          char value[128];
          std::snprintf(value, sizeof value, "%s", o.value);
          const bool changed = package_option(m, pkg, o, value);
          // The hover test applies to the last item that package_option submitted, so it has to
          // come before anything else is drawn.
          if (o.description[0] && ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(420.0f);
            ImGui::TextUnformatted(o.description);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
          }
          if (changed) {
            if (!prov->set_option || !prov->set_option(prov->user, pkg.id, o.id, value)) mod_note_error(m);
            refresh_bios(m);
          }
          ImGui::PopID();
        }
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// ---- Features ----

void change_mod_feature(LauncherModel* m, const VantraLauncherCModFeature& f, bool enable) {
  // Both the Features page and the Quick Mods list come through here. The conditions are checked
  // again at the moment of the change, whatever the page allowed: the callback must exist, the
  // Mods view must be available and the feature must be listed.
  if (!m) return;
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->feature_enable || !launcher_model_can_open_mods(m) || !launcher_mod_feature_listed(prov, &f)) {
    mod_note_error(m);
  } else if (!prov->feature_enable(prov->user, f.package_id, f.id, enable ? 1 : 0)) {
    mod_note_error(m);
  } else if (enable) {
    // Missing files are asked for after the provider has accepted the switch, starting with the
    // first resource. Turning a feature off asks for nothing.
    prompt_missing_mod_resources(m, f.package_id, f.id, 0);
  }
  refresh_bios(m);
}

// Works as all or nothing. Every feature is read before the first one is changed, so a failed read
// leaves everything as it was; a refusal later on turns the features already switched off back on.
void mod_disable_all(LauncherModel* m) {
  if (!m) return;
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->feature_count || !prov->feature_get || !prov->feature_enable) return;
  const int n = prov->feature_count(prov->user);
  // The vector gets its final size here. The done list below points into it, so it must not grow
  // or be reordered afterwards. A negative count is treated as 0.
  std::vector<VantraLauncherCModFeature> all(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    std::memset(&all[size_t(i)], 0, sizeof all[size_t(i)]);
    if (!prov->feature_get(prov->user, i, &all[size_t(i)])) {
      mod_note_error(m);
      return;
    }
  }
  std::vector<const VantraLauncherCModFeature*> done;
  for (const auto& f : all) {
    // Features that are already off are skipped and never enter the done list, so undoing cannot
    // turn on something the player had off.
    if (launcher_mod_feature_concealed(prov, &f) || !f.enabled) continue;
    if (!prov->feature_enable(prov->user, f.package_id, f.id, 0)) {
      // The reason is copied before the undo starts, because the calls that turn features back on
      // may replace the provider's error text.
      const char* e = prov->error ? prov->error(prov->user) : nullptr;
      std::string kept = e ? e : "";
      // The undo runs in reverse order. If A and B are off and C refuses, B is turned on first and
      // then A.
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        prov->feature_enable(prov->user, (*it)->package_id, (*it)->id, 1);
      if (!kept.empty())
        std::snprintf(m->mods_message, sizeof m->mods_message, "%s", kept.c_str());
      else
        mod_note_error(m);
      return;
    }
    done.push_back(&f);
  }
  refresh_bios(m);
  std::snprintf(m->mods_message, sizeof m->mods_message, "%s", tr("All mod features disabled. Changes apply on PLAY."));
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCModProvider* prov = m ? m->mod_provider : nullptr;
  if (!prov || m->prep_busy || !feature_level(prov)) return;
  if (launcher_model_mods_need_rom(m)) {
    ImGui::TextColored(col(th.text_dim), "%s", tr("Choose your ROM first: mods are matched against it."));
    return;
  }
  install_button(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Disable all"))) mod_disable_all(m);
  script_mark("Disable all");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##feature_search", tr("Search features, groups, packages..."), m->mods_search,
                           sizeof m->mods_search);
  if (m->mods_message[0]) {
    script_text(m->mods_message);
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
    ImGui::TextWrapped("%s", m->mods_message);
    ImGui::PopStyleColor();
  }

  // The list, rebuilt every frame from the provider.
  const int n = prov->feature_count(prov->user);
  // Brings the selection back into range after the provider's list has shrunk: with 5 features an
  // index of 7 becomes 4, and with none it becomes 0.
  if (n < 1)
    m->selected_mod_feature = 0;
  else if (m->selected_mod_feature >= n)
    m->selected_mod_feature = n - 1;
  // Static so that the memory is reused from frame to frame; the contents are cleared and rebuilt
  // each time. This relies on the page being drawn by the UI thread alone.
  static std::vector<ModFeatureListItem> items;
  items.clear();
  int listed = 0, first_listed = -1;
  bool selected_listed = false;
  for (int i = 0; i < n; ++i) {
    ModFeatureListItem item;
    item.index = i;
    std::memset(&item.feature, 0, sizeof item.feature);
    if (!prov->feature_get(prov->user, i, &item.feature) || !launcher_mod_feature_listed(prov, &item.feature))
      continue;
    // Counted before the search is applied. This lets the empty list tell "No matching features."
    // from "No mod features installed.", and keeps a selected feature selected while the search
    // hides it.
    ++listed;
    if (first_listed < 0) first_listed = i;
    if (i == m->selected_mod_feature) selected_listed = true;
    if (!mod_feature_matches(m->mods_search, item.feature)) continue;
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), [](const ModFeatureListItem& a, const ModFeatureListItem& b) {
    return mod_feature_less(a.feature, b.feature);
  });
  // A selection that is not listed moves to the top row as sorted and filtered. If the search
  // hides every row, the first listed feature in provider order is taken instead.
  if (!selected_listed && listed > 0) m->selected_mod_feature = items.empty() ? first_listed : items.front().index;

  const bool searching = m->mods_search[0] != 0;
  if (begin_container("##mod_features_list", ImVec2(330, 0), true, 0)) {
    size_t i = 0;
    while (i < items.size()) {
      // The sort has put equal groups next to each other, so each pass takes one run. With the
      // groups "", "Audio", "Audio", "Video" the passes end at 1, 3 and 4.
      const std::string group = items[i].feature.group;
      size_t end = i;
      while (end < items.size() && group == items[end].feature.group) ++end;
      // Each group has its own ID scope, which keeps the headers apart although they share the ID
      // text after "###". Ungrouped features use a fixed ID instead of an empty one.
      ImGui::PushID(group.empty() ? "##general" : group.c_str());
      const char* title = group.empty() ? tr("General") : group.c_str();
      bool open;
      if (searching) {
        // Forced open under its own id, so the player's open state stays as it was.
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        open = ImGui::CollapsingHeader((std::string(title) + "###searching").c_str(),
                                       ImGuiTreeNodeFlags_NoAutoOpenOnLog);
      } else {
        // ImGui takes the ID from "###" onwards, so the open state does not depend on the
        // displayed title, such as a translated "General". DefaultOpen counts only until the
        // player has opened or closed the group.
        open = ImGui::CollapsingHeader((std::string(title) + "###group").c_str(),
                                       ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_NoAutoOpenOnLog);
      }
      for (; open && i < end; ++i) {
        const VantraLauncherCModFeature& f = items[i].feature;
        // Rows scrolled out of the list keep their place without widgets.
        const ImVec2 row_size(ImGui::GetContentRegionAvail().x, 44.0f);
        if (!ImGui::IsRectVisible(row_size)) {
          // The placeholder has the row's size, so the scroll range stays the same. The loop
          // continues before the two PushID calls, which keeps the ID stack balanced.
          ImGui::Dummy(row_size);
          continue;
        }
        // Feature ids are taken as unique only within a package, so the package id is pushed as
        // well.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        const bool toggled = ImGui::Checkbox("##enabled", &on);
        script_mark((std::string("Enable ") + f.name).c_str());
        // f is this frame's copy and does not change with the call. If the provider refuses, the
        // checkbox shows the old state again when the list is rebuilt in the next frame.
        if (toggled) change_mod_feature(m, f, on);
        script_state_set((std::string("feature:") + f.name).c_str(), on ? "on" : "off");
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("%s %s\n%s%s%s", tr(on ? "Disable" : "Enable"), f.name, f.description,
                            f.status[0] ? "\n" : "", f.status);
        if (f.needs_attention) {
          ImGui::SameLine();
          ImGui::TextColored(col(th.warn), "!");
          if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
        }
        if (f.badge == 1 || f.badge == 2) {
          ImGui::SameLine();
          ImGui::TextColored(tag_colour(th, f.badge), "%s", f.badge == 1 ? "EXP" : "DEV");
          if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", tag_word(f.badge), tr(tag_note(f.badge)));
        }
        ImGui::SameLine();
        char row[320];
        std::snprintf(row, sizeof row, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                      f.version[0] ? "  " : "", f.version);
        // The provider's index is stored, not the row's position, because the position changes
        // with every search.
        if (ImGui::Selectable(row, items[i].index == m->selected_mod_feature, 0, ImVec2(0, 44)))
          m->selected_mod_feature = items[i].index;
        script_mark((std::string("Feature ") + f.name).c_str());
        ImGui::PopID();
        ImGui::PopID();
      }
      // A closed header leaves i at the start of the group, so it is moved past the group here.
      // Without this the outer loop would stay on a closed group for ever.
      i = end;
      ImGui::PopID();
    }
    if (items.empty())
      ImGui::TextColored(col(th.text_dim), "%s", tr(listed > 0 ? "No matching features." : "No mod features installed."));
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::SameLine();

  if (begin_container("##mod_features_detail", ImVec2(0, 0), true, 0)) {
    VantraLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // The feature is read again rather than taken from the list, so a switch or a new selection
    // made there in this frame already shows here.
    const bool have = listed > 0 && prov->feature_get(prov->user, m->selected_mod_feature, &f) &&
                      launcher_mod_feature_listed(prov, &f);
    if (!have) {
      ImGui::TextColored(col(th.text_dim), "%s", tr("Install or select a feature to configure it."));
    } else {
      ImGui::TextColored(col(th.eyebrow), "%s", f.name);
      if (m->offers_quick_mods && prov->feature_set_quick) {
        bool quick = f.quick_mod != 0;
        // The provider is called only when the box was clicked, because && stops at an unchanged
        // checkbox. An error is noted when that call refuses.
        if (ImGui::Checkbox(tr("Show in Quick Mods"), &quick) &&
            !prov->feature_set_quick(prov->user, f.package_id, f.id, quick ? 1 : 0))
          mod_note_error(m);
      }
      if (f.badge == 1 || f.badge == 2) {
        ImGui::SameLine();
        ImGui::TextColored(tag_colour(th, f.badge), "%s", tag_word(f.badge));
      }
      if (f.group[0]) {
        ImGui::SameLine();
        ImGui::TextColored(col(th.text_dim), "%s", f.group);
      }
      ImGui::TextColored(col(th.text_dim), "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                         f.version[0] ? " " : "", f.version);
      if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
      if (f.source_url[0]) {
        ImGui::TextColored(col(th.text_dim), "%s", tr("Source: "));
        ImGui::SameLine(0, 0);
        link(th, f.source_label[0] ? f.source_label : tr("Project page"), f.source_url);
      }
      if (f.badge == 1 || f.badge == 2) {
        ImGui::PushStyleColor(ImGuiCol_Text, tag_colour(th, f.badge));
        ImGui::TextWrapped("%s", tr(tag_note(f.badge)));
        ImGui::PopStyleColor();
        ImGui::Spacing();
      }
      if (f.description[0]) ImGui::TextWrapped("%s", f.description);
      ImGui::Spacing();
      if (f.camera_input) {
        ImGui::Separator();
        ImGui::TextColored(col(th.accent), "%s", tr("3D camera controls"));
        if (f.enabled) {
          ImGui::TextWrapped("%s", tr("This mod adds live camera input. Review the current right-stick and keyboard "
                                      "bindings before playing."));
          if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        } else {
          ImGui::TextWrapped("%s", tr("Enable this feature to expose its camera bindings on the Controller page."));
        }
      }
      // The file rows need all three resource callbacks and at least one resource; otherwise the
      // heading is left out as well.
      if (prov->feature_resource_count && prov->feature_resource_get && prov->feature_resource_set_path &&
          prov->feature_resource_count(prov->user, f.package_id, f.id) > 0) {
        ImGui::TextColored(col(th.accent), "%s", tr("Files"));
        draw_mod_resource_rows(m, f, th);
      }
      if (f.status[0]) {
        ImGui::Spacing();
        ImGui::TextColored(col(f.needs_attention ? th.warn : th.text_dim), "%s", f.status);
      }
      if (prov->diagnostic_count && prov->diagnostic_get) {
        const int dn = prov->diagnostic_count(prov->user, f.package_id, f.id);
        if (dn > 0) {
          ImGui::TextColored(col(th.accent), "%s", tr("Validation"));
          ImGui::Separator();
          for (int d = 0; d < dn; ++d) {
            VantraLauncherCModDiagnostic diag;
            std::memset(&diag, 0, sizeof diag);
            if (!prov->diagnostic_get(prov->user, f.package_id, f.id, d, &diag)) continue;
            ImGui::PushID(d);
            // Severity 2 is drawn in the warning colour and every other value in the dim one.
            ImGui::PushStyleColor(ImGuiCol_Text, col(diag.severity == 2 ? th.warn : th.text_dim));
            ImGui::TextWrapped("%s", diag.message);
            ImGui::PopStyleColor();
            if (diag.key[0]) ImGui::TextColored(col(th.text_dim), tr("Resource: %s"), diag.key);
            // The related package is optional: with both names the text reads "package / feature",
            // and without a package the separator is dropped too.
            if (diag.related_feature[0])
              ImGui::TextColored(col(th.text_dim), tr("Also involved: %s%s%s"), diag.related_package,
                                 diag.related_package[0] ? " / " : "", diag.related_feature);
            ImGui::PopID();
          }
        }
      }
      if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string group;
        for (int i = 0; i < f.option_count; ++i) {
          VantraLauncherCModOption o;
          std::memset(&o, 0, sizeof o);
          if (!prov->feature_option_get(prov->user, f.package_id, f.id, i, &o)) continue;
          // Headings follow changes of group in the provider's order, so the options of a group
          // need to be adjacent to share one heading.
          if (group != o.group) {
            group = o.group;
            ImGui::Spacing();
            ImGui::TextColored(col(th.accent), "%s", o.group[0] ? o.group : tr("Configuration"));
            ImGui::Separator();
          }
          draw_mod_feature_option(m, f, o);
        }
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void draw_quick_mods(LauncherModel* m, const LauncherTheme& th) {
  (void)th;
  // The heading is drawn before the provider is checked, so it appears even when there are no mods
  // to list.
  eyebrow_tracked(tr("Quick Mods"));
  VantraLauncherCModProvider* prov = m ? m->mod_provider : nullptr;
  if (!prov || !prov->feature_count || !prov->feature_get || !prov->feature_enable) return;
  std::vector<VantraLauncherCModFeature> quick;
  const int n = prov->feature_count(prov->user);
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (prov->feature_get(prov->user, i, &f) && f.quick_mod && launcher_mod_feature_listed(prov, &f))
      quick.push_back(f);
  }
  std::stable_sort(quick.begin(), quick.end(), mod_feature_less);
  // When the Mods view cannot be opened the rows stay visible but disabled. change_mod_feature
  // tests the same condition again before it switches anything.
  const bool can = launcher_model_can_open_mods(m) != 0;
  if (begin_container("##quick_mods", ImVec2(0, 0), false, 0)) {
    if (!can) ImGui::BeginDisabled();
    for (const auto& f : quick) {
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.id);
      bool on = f.enabled != 0;
      bool flip = ImGui::Checkbox("##enabled", &on);
      // Hover is read here for the checkbox because the next item replaces it as the last one. The
      // name's own hover is added below, so the tooltip covers both.
      bool hovered = ImGui::IsItemHovered();
      ImGui::SameLine();
      ImGui::TextWrapped("%s", f.name);
      hovered = hovered || ImGui::IsItemHovered();
      // A click on the name acts like a click on the box. ImGui reports disabled items as not
      // hovered, so the name does not react while the rows are disabled.
      if (ImGui::IsItemClicked()) flip = true;
      if (hovered) {
        // A feature that needs attention shows its own status; the others show the latest mods
        // message. An empty text gives no tooltip.
        const char* tip = f.needs_attention ? f.status : m->mods_message;
        if (tip[0]) ImGui::SetTooltip("%s", tip);
      }
      // The new state comes from f.enabled and not from `on`, because a click on the name leaves
      // `on` unchanged.
      if (flip) change_mod_feature(m, f, !f.enabled);
      ImGui::PopID();
      ImGui::PopID();
    }
    if (!can) ImGui::EndDisabled();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// ---- ROM patch row and catalogue findings ----

void draw_rom_patch(LauncherModel* m, const LauncherTheme& th) {
  if (!m || !m->offers_rom_patch) return;
  if (begin_container("##rom_patch", ImVec2(0, 170), true, 0)) {
    eyebrow_tracked(tr("ROM PATCH"));
    // The checkbox works on a copy, and the model does the switching, so the setting is not
    // written here.
    bool on = m->settings.RomPatchEnabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    script_mark("Enable ROM patch");
    // Places the two buttons against the right edge, from their widths 95 and 70 and the gap of 8.
    // With 400 available and a start at 8 the first begins at 400 - 173 + 8 = 235, and the second
    // ends at 408. A changed button width has to be changed here too.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8 + ImGui::GetCursorStartPos().x);
    const bool browse = ImGui::Button(tr("Browse..."), ImVec2(95, 28));
    script_mark("Browse patch");
    if (browse)
      ui_pick_file(m, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"), [m](const char* path) {
        // A cancelled pick passes null and leaves the current patch in place.
        if (path) launcher_model_set_rom_patch(m, path);
      });
    ImGui::SameLine(0, 8);
    // Read once and used for both BeginDisabled and EndDisabled. Clear may empty the path between
    // the two, and testing the path again would then leave the disabled state without its end.
    const bool have = m->settings.RomPatchPath[0] != 0;
    if (!have) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    if (!have) ImGui::EndDisabled();
    char shown[384];
    // The path is shortened to the width that is left, and the tooltip below gives it in full.
    elide_left(have ? m->settings.RomPatchPath : tr("No patch selected"), ImGui::GetContentRegionAvail().x, shown,
               sizeof shown);
    ImGui::TextColored(col(th.text_dim), "%s", shown);
    if (have && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.RomPatchPath);
    if (m->rom_patch_title && m->rom_patch_title[0]) ImGui::TextWrapped("%s", m->rom_patch_title);
    if (m->rom_patch_status[0]) ImGui::TextColored(col(th.accent), "%s", m->rom_patch_status);
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void draw_mod_catalog_diagnostics(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCModProvider* prov = m ? m->mod_provider : nullptr;
  if (!prov || !prov->catalog_issue_count || !prov->catalog_issue_get) return;
  const int n = prov->catalog_issue_count(prov->user);
  if (n < 1) return;
  char heading[128];
  // Singular and plural are two separate texts for translation, and each has to keep its %d.
  std::snprintf(heading, sizeof heading,
                tr(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
  // The ID after "###" stays the same when the count in the heading changes, so a header the
  // player has closed stays closed when one failed package becomes two.
  if (ImGui::CollapsingHeader((std::string(heading) + "###catalog_issues").c_str(),
                              ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_NoAutoOpenOnLog)) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_dim));
    ImGui::TextWrapped("%s", tr("These are not installed. Fix the manifest and restart, or run: kelbin validate <path>"));
    ImGui::PopStyleColor();
    for (int i = 0; i < n; ++i) {
      VantraLauncherCModDiagnostic d;
      std::memset(&d, 0, sizeof d);
      // An entry the provider does not deliver is skipped, so fewer rows than the heading's count
      // may appear.
      if (!prov->catalog_issue_get(prov->user, i, &d)) continue;
      ImGui::PushID(i);
      ImGui::TextColored(col(th.warn), "%s", d.message);
      if (d.key[0]) ImGui::TextWrapped("%s", d.key);
      ImGui::PopID();
    }
    ImGui::Spacing();
  }
  ImGui::Separator();
  ImGui::Spacing();
}

}  // namespace vui
