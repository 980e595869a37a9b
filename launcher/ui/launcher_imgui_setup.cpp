// The first-run setup wizard ("First-run setup"), the "Setup progress" modal
// that stands in for it while a setup job runs, and the disc verdict block.
// Every decision they show is the model's: jobs and their texts, what may
// advance or finish, and the BIOS state.
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_model_jobs.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "toolchain/dunmark_release.h"

namespace vui {

// Draws first-run setup as one of two modals chosen anew each frame: the wizard, or a progress
// window while a job is busy. The wizard polls the job first, then shows the embedded file picker,
// the toolchain page or the media page. A page returns true when a job started or setup finished,
// and the caller then closes the wizard popup and hands over within the same frame. Pages keep no
// state of their own; the model holds the page number, messages and selections. The platform class
// picks wording and optional rows, and the text helpers wrap, shorten and report lines to UI
// scripts.
bool setup_plat_contains_ci(const char* text, const char* needle) {
  // A null on either side counts as no match, which is different from an empty needle: that one
  // matches any text.
  if (!text || !needle) return false;
  const size_t n = std::strlen(needle);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    // The test on p[i] ends the comparison at the end of the text. The casts are needed because
    // tolower is undefined for negative char values, which UTF-8 bytes can be.
    while (i < n && p[i] &&
           std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(needle[i])))
      ++i;
    if (i == n) return true;
  }
  // Reached with n == 0 just for an empty text, where the loop body did not run; an empty needle
  // thus matches there too.
  return n == 0;
}

// The wizard's wording by platform: 1 PlayStation, 2 Game Boy Advance,
// 3 Super Nintendo, 0 other.
int setup_platform_class(const char* system_name) {
  if (!system_name) return 0;
  // Names are looked for anywhere in the text and the first group that matches wins. "Sony
  // PlayStation" gives 1 and "Game Boy Advance" gives 2, while plain "Game Boy" matches nothing
  // and gives 0.
  for (const char* n : {"PLAYSTATION", "PSX", "PS1"})
    if (setup_plat_contains_ci(system_name, n)) return 1;
  for (const char* n : {"GAME BOY ADVANCE", "GBA"})
    if (setup_plat_contains_ci(system_name, n)) return 2;
  for (const char* n : {"SUPER NINTENDO", "SNES"})
    if (setup_plat_contains_ci(system_name, n)) return 3;
  return 0;
}

// The longest prefix of text that, followed by "…", wraps into at most
// max_height at width; the whole text when it fits. Never cuts inside a
// UTF-8 sequence.
std::string fit_wrapped(const char* text, float width, float max_height) {
  const char* t = text ? text : "";
  // Measured without the ellipsis, so a text that just fits is returned unchanged.
  if (ImGui::CalcTextSize(t, nullptr, false, width).y <= max_height) return t;
  const size_t n = std::strlen(t);
  // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 isolates. The end of the
  // string counts as a boundary too.
  auto starts_char = [&](size_t i) { return i >= n || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80; };
  auto fits = [&](size_t len) {
    // Measures the prefix together with the ellipsis, because the added character can push the
    // last word onto another line.
    std::string s(t, len);
    s += "\xE2\x80\xA6";
    return ImGui::CalcTextSize(s.c_str(), nullptr, false, width).y <= max_height;
  };
  size_t lo = 0, hi = n;  // fits(lo) holds or lo is 0; the answer lies in [lo, hi)
  // Bisects over byte lengths and moves each candidate back to a character boundary. Each pass
  // raises lo, lowers hi or leaves the loop, so it ends.
  while (lo + 1 < hi) {
    size_t mid = (lo + hi) / 2;
    while (mid > lo && !starts_char(mid)) --mid;
    // Example: lo is 4, hi is 8 and a three-byte character occupies bytes 4 to 6. The midpoint 6
    // slides back to 4, so the search tries 7, the next boundary, instead of looping on 4.
    if (mid == lo) {
      // No character boundary strictly between: step to the next one.
      size_t next = lo + 1;
      while (next < hi && !starts_char(next)) ++next;
      // Either no boundary is left below hi or one more character is too much; in both cases lo is
      // the answer.
      if (next >= hi || !fits(next)) break;
      lo = next;
      continue;
    }
    if (fits(mid))
      lo = mid;
    else
      hi = mid;
  }
  // With lo still 0 the result is the ellipsis alone, even if the area is too small for that as
  // well.
  return std::string(t, lo) + "\xE2\x80\xA6";
}

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Treats a null pointer and an empty string alike, which the optional labels and help texts of the
// model rely on here.
bool present(const char* s) { return s && s[0]; }

// Falls back to "ROM", so the sentences built from it do not end up with a hole. The result may
// point into the model.
const char* noun(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

const char* game_title(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }

bool disc_based(const LauncherModel* m) { return m->profile && m->profile->disc_based; }

void muted(const LauncherTheme& th, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_dim));
  // The text goes through "%s" because it can contain percent signs that must not be read as a
  // format.
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Status, error and question lines, which a UI script can wait for.
void colored_wrapped(const LauncherColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  script_text(text);
}

void heading(const LauncherTheme& th, const char* text) { ImGui::TextColored(col(th.accent), "%s", text); }

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void hover_text(const char* text) {
  // Applies to the last submitted item, so call it straight after the widget. AllowWhenDisabled
  // matters because the hints mostly explain why a button is greyed out, and ImGui reports no
  // hover on disabled items by default.
  if (present(text) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

bool button(const char* label, ImVec2 size, bool enabled = true, const char* disabled_hint = nullptr,
            bool padded = false) {
  // Padding and disabled state are pushed and popped around the one ImGui button, on conditions
  // that do not change in between, so callers have nothing to restore.
  if (padded) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  if (!enabled) ImGui::BeginDisabled();
  bool pressed = ImGui::Button(label, size);
  if (!enabled) ImGui::EndDisabled();
  if (padded) ImGui::PopStyleVar();
  // press:<label> (the text before "##") clicks it once it can be pressed.
  if (launcher_debug_active()) {
    const char* id = std::strstr(label, "##");
    // Scripts address a button by its visible text, so the hidden ID part is cut off:
    // "Next##tc_next" becomes "Next".
    const std::string shown = id ? std::string(label, size_t(id - label)) : std::string(label);
    if (enabled)
      script_item(shown.c_str());
    else
      script_state_set(("item:" + shown).c_str(), "");
  }
  if (!enabled) hover_text(disabled_hint);
  return pressed && enabled;
}

void link(const LauncherTheme& th, const char* label, const std::string& url) {
  // Plain text is made to act as a link: the hover and click tests refer to the text item drawn
  // here, so nothing may be submitted between them.
  ImGui::TextColored(col(th.eyebrow), "%s", label);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url.c_str());
  }
  if (ImGui::IsItemClicked()) SDL_OpenURL(url.c_str());
}

void ok_tag(const LauncherTheme& th, bool ok) {
  ImGui::TextColored(col(ok ? th.good : th.warn), "%s", tr(ok ? "OK" : "Needed"));
}

void path_text(const LauncherTheme& th, const char* path, float width, const char* empty) {
  // Shortens the path to the given width and offers the full one as a tooltip. The replacement for
  // an empty path is translated, dimmed and has no tooltip.
  char shown[320];
  if (present(path))
    elide_left(path, width, shown, sizeof shown);
  else
    std::snprintf(shown, sizeof shown, "%s", tr(empty));
  ImGui::TextColored(col(present(path) ? th.text : th.text_dim), "%s", shown);
  if (present(path) && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
}

void status_lines(LauncherModel* m, const LauncherTheme& th, float status_gap, float error_gap) {
  // Each gap is added together with its line, so an empty status or error takes up no space.
  if (m->prep_status[0]) {
    gap(status_gap);
    colored_wrapped(th.good, m->prep_status);
  }
  if (m->prep_error[0]) {
    gap(error_gap);
    colored_wrapped(th.warn, m->prep_error);
  }
}

void pick_zip(LauncherModel* m) {
  PickRequest r;
  r.mode = 0;
  r.title = "Select cmake-clang-v1 toolchain zip";
  r.filters = {"*.zip"};
  r.filter_label = "Toolchain zip archives";
  if (m->toolchain_zip_path[0]) r.start_path = m->toolchain_zip_path;
  // An embedded picker is drawn inside the wizard in place of the current page;
  // draw_setup_wizard_modal() looks at this flag.
  r.embedded = true;
  r.on_done = [m](const char* path) {
    // A null path means nothing was picked, and the earlier zip and error message stay. A new zip
    // clears the error because that message belonged to the previous attempt.
    if (!path) return;
    safe_copy(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
    m->prep_error[0] = '\0';
  };
  ui_pick(m, std::move(r));
}

// Returns true when a job became busy (the caller switches to the progress modal).
bool toolchain_page(LauncherModel* m, const LauncherTheme& th) {
  // Update wording needs an installed toolchain, a newer one and no skip so far. Without a ready
  // toolchain the page asks for a first install even if an update flag is set.
  const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
  char text[512];
  heading(th, tr(update ? "Toolchain update" : "Build tools"));
  // Both format strings take exactly one %s, the game title; keep that when editing either text.
  std::snprintf(text, sizeof text,
                tr(update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                            "install for this session, or install from an offline zip."
                          : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                            "(cmake-clang-v1), or provide a matching zip for offline setup."),
                game_title(m));
  muted(th, text);
  gap(12);
  heading(th, tr("1. Portable toolchain"));
  muted(th, tr("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
               "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
               "asset from the repo below)."));
  // The version line appears for an update or as soon as one of the two versions is known, with a
  // dash for the unknown one.
  if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
    std::snprintf(text, sizeof text, tr("Installed: %s   Latest: %s"),
                  m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\xE2\x80\x94",
                  m->toolchain_latest_version[0] ? m->toolchain_latest_version : "\xE2\x80\x94");
    ImGui::TextColored(col(update ? th.warn : th.good), "%s", text);
  }
  ImGui::TextColored(col(th.text_dim), "%s", tr("Source / manual download:"));
  ImGui::SameLine();
  link(th, dunmark::repository_label().c_str(), dunmark::repository_url());
  // ImGui needs a bool to write into, so a local copy is passed and stored back on a change.
  // Choosing the download again also clears an error left from the earlier attempt.
  bool download = m->toolchain_download;
  if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &download)) {
    m->toolchain_download = download;
    if (download) m->prep_error[0] = '\0';
  }
  // The zip row is the alternative to the download and is hidden while the download is selected; a
  // zip picked before stays in the model.
  if (!m->toolchain_download) {
    heading(th, tr("Toolchain zip"));
    muted(th, tr("Pick a cmake-clang-v1-*.zip from the toolchain repository's releases."));
    link(th, tr("Open dunmark-toolchains releases"), dunmark::releases_url());
    ok_tag(th, m->toolchain_zip_path[0] != '\0');
    ImGui::SameLine();
    path_text(th, m->toolchain_zip_path, 320, "(none selected)");
    ImGui::SameLine();
    if (button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32), true, nullptr, true)) pick_zip(m);
  }
  status_lines(m, th, 0, 0);
  // The model decides whether the page can move on; the button's hint names the two ways to
  // satisfy it.
  const bool can = launcher_model_can_advance_toolchain(m) != 0;
  if (button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34), can,
             "Enable automatic download or select a toolchain zip")) {
    launcher_model_start_ensure_toolchain(m);
    // Starting does not guarantee a running job. If none is busy afterwards the wizard stays on
    // this page, where status_lines() can show the message.
    if (m->prep_busy) return true;
  }
  if (update) {
    ImGui::SameLine();
    // Sets the skip through the model. The media page's Back button resets it, so the offer can
    // come up again.
    if (button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    hover_text(tr("Keep the installed toolchain for this session."));
  }
  return false;
}

void bios_step(LauncherModel* m, const LauncherTheme& th, int cls) {
  heading(th, tr(cls == 2 ? "1. GBA BIOS (required)" : cls == 1 ? "1. PlayStation BIOS (optional)" : "1. BIOS"));
  muted(th, tr(cls == 2   ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a "
                            "Game Boy Advance). Setup packages do not ship a redistributable GBA BIOS."
               : cls == 1 ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                          : "Browse for a BIOS image required by this console."));
  // The tag follows the model's bios_ok and not the presence of a path, so it can say OK next to
  // the OpenBIOS text with no file chosen.
  ok_tag(th, m->bios_ok);
  ImGui::SameLine();
  path_text(th, m->settings.BiosPath, 300, cls == 1 ? "OpenBIOS" : "(none selected)");
  ImGui::SameLine();
  if (button("Browse BIOS##setup", ImVec2(120, 32), true, nullptr, true))
    request_bios_picker(m,
                        cls == 2   ? "Select GBA BIOS (gba_bios.bin)"
                        : cls == 1 ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                   : "Select BIOS file",
                        true);
  if (cls == 1) {
    ImGui::SameLine();
    const bool set = m->settings.BiosPath[0] != '\0';
    // Greyed out with an explanation when no path is set, since OpenBIOS is then in use. The
    // separate hover text below covers the enabled state.
    if (button("Use OpenBIOS##setup", ImVec2(128, 32), set, "OpenBIOS is already selected."))
      launcher_model_request_bios_path(m, "");
    if (set) hover_text(tr("Switch to bundled OpenBIOS (no rebuild)."));
  }
  if (m->bios_status[0]) {
    // A warning or a needed rebuild raises the status to the warning colour, and as
    // colored_wrapped() it is also visible to UI scripts. A plain status is muted and is not
    // reported.
    if (m->bios_warn || m->bios_needs_rebuild)
      colored_wrapped(th.warn, m->bios_status);
    else
      muted(th, m->bios_status);
  }
  gap(12);
}

void media_step(LauncherModel* m, const LauncherTheme& th, int cls, int step) {
  char text[512];
  // Static storage keeps the pattern table valid after this frame, however long a picker may hold
  // on to the pointer.
  static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
  // A game with several discs gets a list with one slot per disc and returns before the
  // single-image part.
  if (m->disc_count > 1) {
    const int ready = launcher_model_discs_ready_count(m);
    std::snprintf(text, sizeof text, "%d. %s (%d)", step, tr("Disc images"), m->disc_count);
    heading(th, text);
    std::snprintf(text, sizeof text, tr("%d of %d located"), ready, m->disc_count);
    ImGui::TextColored(col(ready < m->disc_count ? th.warn : th.good), "%s", text);
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "%s", tr("- all discs are required."));
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "(?)");
    hover_text(tr("Accepted dumps: a .cue with its .bin tracks, a .chd, or an official .car image. A single-track "
                  ".bin or .iso cannot be converted; point Generate at the .cue."));
    const ImGuiStyle& st = ImGui::GetStyle();
    // One framed row per disc plus the window padding above and below, so the list is sized to
    // show its rows without scrolling.
    const float h = m->disc_count * ImGui::GetFrameHeightWithSpacing() + 2 * st.WindowPadding.y;
    // EndChild is called whether or not BeginChild returned true, as ImGui requires for child
    // windows; that is why it stands outside this branch.
    if (ImGui::BeginChild("##setup_discs", ImVec2(0, h), true)) {
      for (int i = 0; i < m->disc_count; ++i) {
        // Each row has a button named "Browse"; the row index keeps their IDs distinct.
        ImGui::PushID(i);
        const char* label = launcher_model_disc_label(m, i);
        ImGui::TextUnformatted(label ? label : "");
        ImGui::SameLine(140);
        // Keeps 96 pixels free: the 88 pixel Browse button and 8 pixels of space before it.
        const float avail = ImGui::GetContentRegionAvail().x - 96;
        if (m->disc_paths[i][0]) {
          // A chosen path comes first, then the file name the model suggests, then a placeholder.
          // The suggestion is dimmed so it is not taken for a selection.
          path_text(th, m->disc_paths[i], avail, "(not selected)");
        } else if (const char* s = launcher_model_disc_suggested_name(m, i); present(s)) {
          ImGui::TextColored(col(th.text_dim), "%s", s);
          if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Look for a file named:\n%s"), s);
        } else {
          ImGui::TextColored(col(th.text_dim), "%s", tr("(not selected)"));
        }
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
        if (ImGui::Button("Browse", ImVec2(88, 0))) {
          char title[96];
          std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label ? label : "disc");
          // The 6 is the number of entries in kDiscPatterns and must change with the table.
          request_disc_slot_picker(m, i, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
    const bool some = ready > 0, all = ready >= m->disc_count;
    // Useful just between the extremes: one located disc is needed as a starting point, and with
    // the full set there is nothing to find. With three discs the button works for one or two
    // located.
    if (button("Find other discs", ImVec2(150, 28), some && !all,
               some ? nullptr : "Pick one disc first, then this looks for the rest.")) {
      // The outcome, including finding nothing, goes into the shared status text, which the page's
      // footer shows further down in the same frame.
      int found = launcher_model_autofill_sibling_discs(m);
      if (found > 0)
        std::snprintf(m->prep_status, sizeof m->prep_status, tr("Located %d more disc image(s)."), found);
      else
        safe_copy(m->prep_status, sizeof m->prep_status,
                  tr("No sibling disc images found next to the one you picked -- browse for them."));
    }
    return;
  }
  std::snprintf(text, sizeof text, "%d. %s %s", step, noun(m), tr("image"));
  heading(th, text);
  if (cls == 1) {
    muted(th, tr("Use a .cue with its .bin tracks, a .chd compressed dump, or an official re-release .car image "
                 "(such as the one of the Steam Special Edition); the track count matters. A single-track .bin or "
                 ".iso cannot be converted to multitrack; the redumper tool makes such a dump from your own disc."));
    link(th, tr("Open redumper"), dunmark::setting("VANTRA_REDUMPER_URL", "https://github.com/superg/redumper"));
  } else {
    muted(th, tr(cls == 2   ? "Select your verified Game Boy Advance ROM (.gba)."
                 : cls == 3 ? "Select your Super Nintendo ROM (.sfc / .smc)."
                            : "Select your game ROM file."));
  }
  // The tag turns OK when a ROM is selected and its size text is not "--". Disc games also need a
  // verdict other than 0 and 3, so a verdict of 2, verified with warnings, passes while a failed
  // one does not.
  const bool ok = m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0 &&
                  (!disc_based(m) || (m->disc_info.disc_verdict != 0 && m->disc_info.disc_verdict != 3));
  ok_tag(th, ok);
  ImGui::SameLine();
  path_text(th, m->rom_selected ? m->rom_path : "", 360, "(none selected)");
  ImGui::SameLine();
  char label[64];
  // The visible part changes with the media noun; the suffix keeps the ID apart from other Browse
  // buttons in the wizard.
  std::snprintf(label, sizeof label, "%s %s##setup", tr("Browse"), noun(m));
  if (button(label, ImVec2(128, 32), true, nullptr, true)) {
    char title[96];
    if (cls == 1)
      std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", noun(m));
    else
      std::snprintf(title, sizeof title, "Select %s", noun(m));
    const char* const* patterns;
    int count;
    const char* filter;
    // Fills in the patterns, their count and the filter label for the current model, so the picker
    // offers the file types of the game at hand.
    rom_patterns(m, &patterns, &count, &filter);
    request_rom_picker(m, title, patterns, count, filter, true);
  }
  if (disc_based(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  if (cls == 1 && m->rom_selected) {
    const char* dot = std::strrchr(m->rom_path, '.');
    // The comparison covers everything after the last dot, ignoring case, and a path without a dot
    // is skipped. It is advice only: the selection stays as it is.
    if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
      std::snprintf(text, sizeof text,
                    tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                       "discs are handled correctly."),
                    dot);
      colored_wrapped(th.warn, text);
    }
  }
}

// Returns true when a job became busy.
bool generate_step(LauncherModel* m, const LauncherTheme& th, int cls, int step) {
  char text[512];
  gap(12);
  // A label supplied by the model replaces the built-in wording; the step number is added in both
  // cases because it depends on which steps are shown.
  if (present(m->setup_step_label))
    std::snprintf(text, sizeof text, "%d. %s", step, m->setup_step_label);
  else
    std::snprintf(text, sizeof text, "%d. %s", step, tr(cls == 1 ? "Generate from disc" : "Convert raw dump (optional)"));
  heading(th, text);
  muted(th, present(m->prepare_help)
                ? m->prepare_help
                : tr(cls == 1 ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                "with the local SDK, then verifies digests against the game identity. Always point "
                                "Generate at the .cue when one exists."
                              : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                "here. Output is written next to the game."));
  // First match wins: the model's own label, then the combined wording when a rebuild is chained
  // and a rebuild hook exists, then the PlayStation text, then the general one.
  const char* label = present(m->prepare_button_label)     ? m->prepare_button_label
                      : (m->setup_chain_rebuild && m->rebuild) ? "Generate & rebuild\xE2\x80\xA6"
                      : cls == 1                              ? "Prepare disc\xE2\x80\xA6"
                                                               : "Convert raw dump\xE2\x80\xA6";
  if (m->setup_prepare_from_selection) {
    // Generation is offered for what PLAY would run: a readable ROM that,
    // for a game that names its dump, is that dump.
    const bool can = launcher_model_can_launch(m) != 0;
    char hint[96];
    std::snprintf(hint, sizeof hint, tr("Select a verified %s first"), noun(m));
    // Works on the ROM already chosen in the media step, so no second file dialog is shown.
    if (button(label, ImVec2(240, 32), can, hint)) launcher_model_start_prepare_disc(m, m->rom_path);
  } else if (button(label, ImVec2(240, 32))) {
    PickRequest r;
    r.embedded = true;
    if (cls == 1) {
      r.title = "Select disc (.cue/.bin/.car)";
      r.filters = {"*.cue", "*.bin", "*.car"};
      r.filter_label = "PlayStation disc (.cue/.bin/.car)";
    } else {
      r.title = "Select raw disc dump to convert";
      r.filters = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      r.filter_label = "Disc dump";
    }
    r.on_done = [m](const char* path) {
      // The job starts when the picker reports a path, in a later call than this click. The
      // progress modal then takes over because the wizard checks prep_busy on each draw.
      if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
  }
  // Reports the model's busy flag rather than the click, so a job that failed to start leaves the
  // page in place.
  return m->prep_busy;
}

// The media page; true when a job became busy or the wizard closed itself.
bool media_page(LauncherModel* m, const LauncherTheme& th, int cls) {
  char text[512];
  // These three answers shape the page. confirm_only means the build exists and just the picks are
  // missing, regen means the chosen BIOS needs work first, and bios says whether a BIOS step is
  // shown.
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool regen = launcher_model_setup_needs_bios_regen(m) != 0;
  const bool bios = launcher_model_bios_applies(m) != 0;
  // The branches up to the regen block choose heading and text alone. With regen set both are
  // passed over, and the block below supplies the heading instead.
  if (confirm_only && !regen) {
    std::snprintf(text, sizeof text, bios ? tr("Confirm BIOS and %s") : tr("Confirm %s"), noun(m));
    heading(th, text);
    if (cls == 1 && bios)
      std::snprintf(text, sizeof text,
                    tr("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                       "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                       "were cleared from settings."),
                    game_title(m));
    else if (bios)
      std::snprintf(text, sizeof text,
                    tr("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                       "previous picks were cleared from settings."),
                    noun(m));
    else
      std::snprintf(text, sizeof text,
                    tr("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                       "cleared from settings."),
                    noun(m));
    muted(th, text);
  } else if (!regen) {
    heading(th, tr("Setup required"));
    if (cls == 1 && bios)
      std::snprintf(text, sizeof text, tr("%s needs a %s to launch. You must legally own the dumps."), game_title(m),
                    noun(m));
    else if (cls == 2 && bios)
      std::snprintf(text, sizeof text,
                    tr("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                       "below (you must legally own these dumps)."),
                    game_title(m), noun(m));
    else if (cls == 3)
      std::snprintf(text, sizeof text,
                    tr("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                       "legally own this dump)."),
                    game_title(m), noun(m));
    else if (cls == 0 && bios)
      std::snprintf(text, sizeof text,
                    tr("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                       "legally own these dumps)."),
                    game_title(m), noun(m));
    else
      std::snprintf(text, sizeof text,
                    tr("%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                       "this dump)."),
                    game_title(m), noun(m));
    muted(th, text);
  }
  bool regen_mode = false;
  if (regen) {
    // A model with its own way of preparing a BIOS supplies title and note; otherwise the text
    // explains the general rebuild.
    if (launcher_model_bios_prepare_available(m)) {
      heading(th, launcher_model_bios_prepare_title(m));
      muted(th, launcher_model_bios_prepare_note(m));
    } else {
      heading(th, tr("Rebuild required for this BIOS"));
      std::snprintf(text, sizeof text,
                    tr("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                       "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS "
                       "to play now."),
                    game_title(m));
      muted(th, text);
    }
    // Moves the rebuild button into the footer when the generate step is not drawn: in
    // confirm-only mode, or without a prepare hook. Otherwise that step above offers the work and
    // the normal footer stays.
    regen_mode = confirm_only || !(m->prepare || m->prepare_with_progress);
  }
  gap(10);
  if (bios) bios_step(m, th, cls);
  // Numbers follow the steps shown: with a BIOS step the media is 2 and generation 3, without it
  // they are 1 and 2.
  media_step(m, th, cls, bios ? 2 : 1);
  // Leaves before the footer once a job is busy, so no footer button can act in the frame in which
  // the job began.
  if (!confirm_only && (m->prepare || m->prepare_with_progress) && generate_step(m, th, cls, bios ? 3 : 2)) return true;

  // Footer.
  status_lines(m, th, 8, 6);
  gap(14);
  if (m->setup_toolchain_step) {
    if (button("Back", ImVec2(100, 34))) {
      m->setup_page = 0;
      // Going back withdraws an earlier skip, so the toolchain page can offer the update again.
      // Old messages are cleared because they would otherwise show up on that page.
      m->toolchain_update_skipped = false;
      m->prep_error[0] = m->prep_status[0] = '\0';
    }
    ImGui::SameLine();
  }
  if (regen_mode) {
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    const char* primary = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                                    : "Generate & rebuild";
    // The blocker doubles as switch and explanation: null enables the button, any text disables it
    // and becomes the hint.
    if (button(primary, ImVec2(220, 34), !blocker, blocker)) launcher_model_setup_start_bios_regen(m);
    ImGui::SameLine();
    // The way out without a rebuild: an empty path asks the model to go back to OpenBIOS.
    if (button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
    hover_text(tr("Play now with the bundled OpenBIOS (no rebuild)."));
    if (m->prep_busy) return true;
  } else if (m->setup_auto_finish) {
    // Setup closes by itself once a job produced the build, unless the
    // launcher is about to relaunch into it.
    if (launcher_model_can_finish_setup(m) && m->exit_action != kLauncherExitRelaunch) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
      return true;
    }
  } else {
    if (confirm_only)
      std::snprintf(text, sizeof text, bios ? tr("Confirm BIOS and %s") : tr("Confirm %s"), noun(m));
    else
      std::snprintf(text, sizeof text, "%s", tr("Continue to launcher"));
    const bool can = launcher_model_can_finish_setup(m) != 0;
    char hint[128] = "";
    // The first unmet condition supplies the hint, in the order ROM, running job, BIOS rebuild,
    // BIOS check, disc layout. If none of them explains the refusal the hint stays empty and no
    // tooltip appears.
    if (!can) {
      if (!m->rom_selected)
        std::snprintf(hint, sizeof hint, tr("Select a %s first"), noun(m));
      else if (m->prep_busy)
        std::snprintf(hint, sizeof hint, "%s", tr("Wait for the current job to finish"));
      else if (bios && m->bios_needs_rebuild)
        std::snprintf(hint, sizeof hint, "%s",
                      tr(launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                                  : "Generate & rebuild with this BIOS first, or "
                                                                    "switch to OpenBIOS"));
      else if (bios && !m->bios_ok)
        std::snprintf(hint, sizeof hint, "%s", tr("BIOS check required"));
      else if (m->netplay_available && disc_based(m) && !m->disc_info.disc_layout_ok)
        std::snprintf(hint, sizeof hint, "%s", tr("Disc mount / track layout not accepted"));
    }
    // The caption comes from text, which the lines above filled with either the confirm wording or
    // "Continue to launcher".
    std::string id = std::string(text) + "##setup_confirm";
    if (button(id.c_str(), ImVec2(220, 34), can, hint)) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
      return true;
    }
  }
  return false;
}

}  // namespace

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Opens the popup just when it is not open yet, as this function runs on each frame of the job.
  if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // Equal minimum and maximum fix the width at 480, while the height follows the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(480, 0), ImVec2(480, FLT_MAX));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  // When BeginPopupModal returns false, EndPopup must not be called, hence the direct return.
  if (!ImGui::BeginPopupModal("Setup progress", nullptr, flags)) return;
  const char* title = m->prep_title[0]                  ? m->prep_title
                      : present(m->prepare_button_label) ? m->prepare_button_label
                                                         : "Setup";
  heading(th, tr(title));
  char text[256];
  std::snprintf(text, sizeof text, tr("Please wait \xE2\x80\x94 %s is working. Do not close this window."), game_title(m));
  muted(th, text);
  gap(14);
  const char* status = m->prep_status[0] ? m->prep_status : tr("Working\xE2\x80\xA6");
  // There is no severity field, so the colour is derived from the text: a leading "WARNING", or
  // "Do not close" or "DO NOT" anywhere. The match is case-sensitive, so rewording such a status
  // can lose the colour.
  const bool warning = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                       std::strstr(status, "DO NOT");
  const float width = ImGui::GetContentRegionAvail().x;
  // Reserves two text lines plus one pixel whatever the status length. The cursor is later set to
  // top + area, so the bar below does not jump when a status changes from one line to two.
  const float area = 2 * ImGui::GetTextLineHeight() + 1;
  const float top = ImGui::GetCursorPosY();
  // Shortens to the same width that the wrap position below uses; if the two differed, the
  // measured text could still spill onto a third line.
  std::string shown = fit_wrapped(status, width, area);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextColored(col(warning ? th.warn : th.accent), "%s", shown.c_str());
  ImGui::PopTextWrapPos();
  ImGui::SetCursorPosY(top + area);
  gap(8);
  // A negative progress means the amount is unknown, and the pulse value drives the bar instead.
  // Zero is a real value and shows an empty bar.
  const float fraction = m->prep_progress >= 0.0f ? m->prep_progress : m->prep_pulse;
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 14), "");
  if (m->prep_error[0]) {
    gap(8);
    colored_wrapped(th.warn, m->prep_error);
  }
  // The question shows while the flag is set and the job goes on meanwhile. "Keep building" just
  // clears the flag.
  if (m->setup_close_asked) {
    gap(12);
    colored_wrapped(th.warn, tr("Stop building? The generator and the build are stopped and the game you had stays "
                                "as it was; the launcher then closes."));
    gap(6);
    if (button(tr("Stop building"), ImVec2(150, 34))) {
      launcher_model_stop_setup_job(m, false);
      // Records when the stop was requested, in SDL milliseconds, right after asking the model to
      // stop.
      m->setup_stop_ms = SDL_GetTicks();
    }
    ImGui::SameLine();
    if (button(tr("Keep building"), ImVec2(150, 34))) m->setup_close_asked = false;
  }
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
  // A busy job alone is enough to get in, so the progress modal also appears for jobs started
  // outside the wizard.
  if (!((m->setup_flow && m->setup_open) || m->prep_busy)) return;
  // Polling has to come before the busy test: a job that has just ended can then clear the flag,
  // and the wizard returns in this same frame.
  launcher_model_poll_prepare_disc(m);
  if (m->prep_busy) {
    draw_setup_progress_modal(m, th);
    return;
  }
  // Needed after the first test, because a job could have been the sole reason to get this far and
  // may have ended during the poll.
  if (!m->setup_open) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Just an embedded picker replaces the wizard's page. One opened without that flag leaves the
  // page as it is.
  const bool browsing = g_picker.open && g_picker.embedded;
  const float width = browsing ? 720.0f : 640.0f;
  if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // The width is fixed, 720 with the picker and 640 without, and the height may grow to 92 percent
  // of the viewport before the content has to scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, 0.92f * vp->Size.y));
  if (!ImGui::BeginPopupModal("First-run setup", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
    return;
  const int cls = setup_platform_class(m->system_name);
  bool left = false;
  if (browsing) {
    // The picker's contents take the place of the page inside the same popup, so the wizard need
    // not close and reopen around a file choice.
    draw_builtin_rom_picker_contents(m, th, false);
  } else if (m->setup_toolchain_step && m->setup_page == 0) {
    left = toolchain_page(m, th);
  } else {
    left = media_page(m, th, cls);
  }
  if (left) {
    // A job started (or setup finished): the progress modal takes over at once.
    ImGui::CloseCurrentPopup();
    // The wizard popup has to be ended before the progress modal is drawn; otherwise that one
    // would be opened as a child of a popup that is closing.
    ImGui::EndPopup();
    if (m->prep_busy) draw_setup_progress_modal(m, th);
    return;
  }
  // Quit is left out while the picker is shown. It just records the exit action and the popup is
  // still ended normally.
  if (!browsing) {
    gap(4);
    if (button("Quit", ImVec2(100, 34))) m->exit_action = kLauncherExitClose;
  }
  ImGui::EndPopup();
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width) {
  const LauncherColor red = {0.945f, 0.322f, 0.322f, 1.0f};
  const char* verdict;
  const LauncherColor* color;
  const LauncherTexture* icon;
  // The missing selection is tested before the verdict, so a verdict value left in the model does
  // not show without a disc. Values other than 1, 2 and 3 end in "not recognized".
  if (!m->rom_selected) {
    verdict = "No disc selected";
    color = &th.text_dim;
    icon = &g_tex.verdict_none;
  } else if (m->disc_info.disc_verdict == 1) {
    verdict = "Disc verified";
    color = &th.good;
    icon = &g_tex.verdict_ok;
  } else if (m->disc_info.disc_verdict == 2) {
    verdict = "Disc verified (warnings)";
    color = &th.warn;
    icon = &g_tex.verdict_warn;
  } else if (m->disc_info.disc_verdict == 3) {
    verdict = "Disc verification failed";
    color = &red;
    icon = &g_tex.verdict_bad;
  } else {
    verdict = "Disc not recognized";
    color = &th.warn;
    icon = &g_tex.verdict_warn;
  }
  const char* text = tr(verdict);
  const float h = 1.35f * ImGui::GetTextLineHeight();
  float iw = h;
  // Scales the icon to the row height and keeps its proportions: 64 by 48 at a height of 27
  // becomes 36 wide. Without a texture the width stays square, which also avoids dividing by a
  // zero height.
  if (icon->id && icon->height > 0) iw = h * float(icon->width) / float(icon->height);
  const float row = iw + 6 + ImGui::CalcTextSize(text).x;
  // Centres icon, 6 pixel gap and text as one block. A block wider than the area starts at the
  // left edge instead of moving out of it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - row) / 2));
  if (icon->id && icon->height > 0)
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->id)), ImVec2(iw, h));
  else if (m->rom_selected)
    state_mark(m->disc_info.disc_verdict == 1 || m->disc_info.disc_verdict == 2, th);
  else
    ImGui::Dummy(ImVec2(h, h));
  ImGui::SameLine(0, 6);
  ImGui::TextColored(col(*color), "%s", text);
  // The choice of disc is offered for sets of several discs and hidden when the ROM is locked.
  if (!m->rom_locked && m->disc_count > 1) {
    ImGui::TextColored(col(th.text_dim), "%s", tr("Disc Selection"));
    ImGui::SetNextItemWidth(width);
    const int selected = launcher_model_disc_selected(m);
    // A label can be null, so an empty string is substituted here and in the list below before
    // ImGui sees it.
    const char* current = launcher_model_disc_label(m, selected);
    if (ImGui::BeginCombo("##disc_selection", current ? current : "")) {
      for (int i = 0; i < m->disc_count; ++i) {
        const char* label = launcher_model_disc_label(m, i);
        if (ImGui::Selectable(label ? label : "", i == selected)) launcher_model_select_disc(m, i);
      }
      ImGui::EndCombo();
    }
  }
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingFixedFit, ImVec2(width, 0))) {
    // The key column fits the translated "ISO header" plus 18 pixels, with a floor of 96, so the
    // values line up in a column.
    const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18);
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, ImGui::GetTextLineHeight());
    const char* dash = "\xE2\x80\x94";
    if (!m->rom_selected) {
      // Without a disc the same rows are filled with dashes, so the block keeps its shape before a
      // selection. The Tracks row is left out here.
      for (const char* k : {"Serial", "Region", "ISO header", "SBI File"}) kv_row(k, dash, th, false, false);
    } else {
      const LauncherDiscInfo& d = m->disc_info;
      // The last argument says whether the row passes; for serial and region that is simply
      // whether a text was found.
      kv_row("Serial", d.disc_serial[0] ? d.disc_serial : dash, th, true, d.disc_serial[0] != '\0');
      kv_row("Region", d.disc_region[0] ? d.disc_region : dash, th, true, d.disc_region[0] != '\0');
      kv_row("ISO header", d.disc_known ? "Match" : "Mismatch", th, true, d.disc_known);
      kv_row("SBI File", "N/A", th, false, false);
      if (m->netplay_available)
        kv_row("Tracks", dash, th, true, d.disc_layout_ok != 0);
    }
    ImGui::EndTable();
  }
  // The note explains a refused track layout, so it needs netplay, a selected disc, a text and a
  // failed layout check together.
  if (m->netplay_available && m->rom_selected && m->disc_info.disc_note[0] && !m->disc_info.disc_layout_ok) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(col(th.warn), "%s", m->disc_info.disc_note);
    ImGui::PopTextWrapPos();
  }
}

}  // namespace vui
