// The "system", "solar", "tpak", "hotkeys" and "input" panels of the panel
// registry, and the transfer pak card the controller pages reuse.
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"

namespace vui {

namespace {

// Draws immediate-mode settings widgets straight from the launcher model on every frame and sends
// user changes back through launcher_model_ calls, so the model stays the single place where a
// setting lives. Apart from the draft text and edit flags of two solar fields, little is kept
// between frames. Panels open an auto-height child and must close it again; style, colour and ID
// pushes have to be popped on each path out. File choices finish later through a callback that
// receives a null path when nothing was picked. The small layout and mask functions hold the
// arithmetic that the panels share.
const char* tr(const char* text) { return launcher_i18n_text(text); }

// The widgets are rebuilt each frame, so whether a row is in edit mode and its unsaved draft must
// outlive the draw call. The drafts hold at most 15 and 7 characters plus the terminator; a longer
// stored value is cut when Edit copies it in.
bool s_zip_editing = false, s_cc_editing = false;
char s_zip_buf[16], s_cc_buf[8];

// Accepts both separators and keeps what follows the later one, so "games/gb\red.gb" gives
// "red.gb". Without a separator the whole string comes back. The result points into the argument
// and lives no longer than it does.
const char* file_name_of(const char* path) {
  const char* a = std::strrchr(path, '/');
  const char* b = std::strrchr(path, '\\');
  const char* last = a > b ? a : b;
  return last ? last + 1 : path;
}

// A button whose right edge is the panel's.
bool right_button(const char* label, float w, float h) {
  ImGui::SameLine(0, 0);
  // Pushes the cursor right by the leftover width: with 500 pixels available and a 78 pixel button
  // the shift is 422. The clamp to 0 keeps a narrow panel from pulling the button left over the
  // text before it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - w));
  return ImGui::Button(label, ImVec2(w, h));
}

// Leaves the child window open on return, so each caller has to finish with
// end_child_auto_height().
void begin_panel(const char* id, const char* heading) {
  begin_child_auto_height(id, 0, true, ImGuiWindowFlags_NavFlattened);
  eyebrow_tracked(tr(heading));
}

const char* named_bios_picker_title(const char* name) {
  // The title sits in one static buffer: the pointer stays usable after the return, but the next
  // call overwrites it. Names that do not fit in 160 bytes are cut by snprintf.
  static char title[160];
  std::snprintf(title, sizeof title, "Select %s", name);
  return title;
}

// An edit field of the solar panel: the stored text or a field with Save
// and Cancel; the setter runs on Enter or Save.
void solar_text_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* value,
                    const char* empty_text, bool* editing, char* buf, size_t buf_size, const char* suffix,
                    float min_w, void (*set)(LauncherModel*, const char*)) {
  row_label(label, th);
  char id[32];
  // The row has two forms. Outside edit mode it shows the stored value and returns early; the
  // widgets further down exist just while the caller's flag is set.
  if (!*editing) {
    ImGui::AlignTextToFramePadding();
    if (value[0])
      ImGui::TextColored(col(th.text), "%s", value);
    else
      ImGui::TextColored(col(th.text_dim), "%s", empty_text);
    // The suffix, such as "##cc", is hidden by ImGui but counts towards the widget ID. Without it
    // the Edit, Save and Cancel buttons of the two solar rows would share IDs in the same child
    // window.
    std::snprintf(id, sizeof id, "%s%s", tr("Edit"), suffix);
    if (right_button(id, 78, 28)) {
      // Starts the draft from the stored value, so whatever an earlier cancelled edit left in the
      // buffer is overwritten.
      std::snprintf(buf, buf_size, "%s", value);
      *editing = true;
    }
    return;
  }
  std::snprintf(id, sizeof id, "##solar%s", suffix[0] ? "cc" : "zip");
  // Reserves 156 pixels for the two 78 pixel buttons plus the two gaps around them. When the panel
  // is too narrow for that, min_w wins and the field keeps a usable width.
  ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * th.space_sm));
  // With EnterReturnsTrue the call reports true on Enter rather than on each keystroke, so typing
  // changes the draft and leaves the model alone.
  const bool enter = ImGui::InputText(id, buf, buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine(0, th.space_sm);
  std::snprintf(id, sizeof id, "%s%s", tr("Save"), suffix);
  const bool save = ImGui::Button(id, ImVec2(78, 28));
  ImGui::SameLine(0, th.space_sm);
  std::snprintf(id, sizeof id, "%s%s", tr("Cancel"), suffix);
  const bool cancel = ImGui::Button(id, ImVec2(78, 28));
  // Enter and Save take the same path and win over Cancel. Cancel just drops the edit flag; the
  // stored value was not touched while typing.
  if (enter || save) {
    set(m, buf);
    *editing = false;
  } else if (cancel) {
    *editing = false;
  }
}

}  // namespace

// ---- system ----

void draw_system_controls(LauncherModel* m, const LauncherTheme& th) {
  eyebrow_tracked(tr("SYSTEM"));
  // This push is undone at two places: before the early return of the named BIOS branch and at the
  // end of the function. A new exit needs its own PopStyleVar.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  // The platform flags come from the profile ID and both stay false when there is no profile or no
  // ID, which leads to the generic wording and buttons below.
  const bool gba = m->profile && m->profile->id && std::strcmp(m->profile->id, "gba") == 0;
  const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
  const char* bios = m->settings.BiosPath;
  char shown[192];
  // A model that names its BIOS gets its own layout with a status line and an automatic search,
  // and returns before the generic row is reached.
  if (m->bios_name && m->bios_name[0]) {
    row_label("BIOS", th);
    // Leaves room for the 120 pixel button and the gap beside it; the floor of 50 keeps a sliver
    // of the path visible in a narrow panel.
    const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - th.space_sm);
    char status[192];
    std::snprintf(status, sizeof status, "%s", tr(m->bios_ok ? "Found automatically" : "Not selected"));
    elide_left(bios[0] ? bios : status, w, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(bios[0] ? th.text : th.text_dim), "%s", shown);
    if (right_button(tr("Select BIOS..."), 120, 34)) request_bios_picker(m, named_bios_picker_title(m->bios_name), false);
    char line[320];
    // The line is settled by two questions: is the BIOS accepted, and did the model supply a
    // status text. A supplied text is shown as it is; otherwise the line reads "<name> OK" or
    // "<name> required". Exactly one of the four snprintf calls applies, so line is filled in each
    // case.
    if (m->bios_ok)
      std::snprintf(line, sizeof line, "%s", m->bios_status[0] ? m->bios_status : "");
    if (m->bios_ok && !m->bios_status[0]) std::snprintf(line, sizeof line, "%s %s", m->bios_name, tr("OK"));
    if (!m->bios_ok)
      std::snprintf(line, sizeof line, "%s", m->bios_status[0] ? m->bios_status : "");
    if (!m->bios_ok && !m->bios_status[0]) std::snprintf(line, sizeof line, "%s %s", m->bios_name, tr("required"));
    // A rejected BIOS is shown in the warning colour even while bios_ok is set, so both flags have
    // to agree before the line turns green.
    const LauncherColor& c = (m->bios_ok && !m->bios_rejected) ? th.good : th.warn;
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(col(c), "%s", line);
    ImGui::PopTextWrapPos();
    if (bios[0]) {
      // An empty path is the request to forget the selected file. The button is drawn just when a
      // path is set, because there is nothing to forget otherwise.
      if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      char tip[256];
      std::snprintf(tip, sizeof tip,
                    tr("Forget this file and look for %s automatically (beside the game, then in bios/)."), m->bios_name);
      tooltip_now(tip);
    }
    ImGui::PopStyleVar();
    return;
  }
  row_label("BIOS", th);
  const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - th.space_sm);
  // With no path chosen the row shows what applies instead: a requirement on GBA, OpenBIOS
  // elsewhere. The same test dims the text so it does not look like a chosen file.
  const char* text = bios[0] ? bios : gba ? tr("Retail GBA BIOS required") : "OpenBIOS";
  elide_left(text, w, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(bios[0] ? th.text : th.text_dim), "%s", shown);
  if (right_button(tr("Browse"), 96, 34))
    request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
  // On PlayStation the second row is present even without a path, with its button greyed out.
  // Other platforms get the row once there is a selection to clear.
  if (psx || bios[0]) {
    // Indents by the width of the label plus the medium gap so that the button lines up under the
    // value and not under the label.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(tr("BIOS")).x + th.space_md);
    if (psx) {
      if (!bios[0]) ImGui::BeginDisabled();
      if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      // Repeats the condition of BeginDisabled. The click above makes a request through the model,
      // so both tests must read the same state within the frame to keep the pair balanced.
      if (!bios[0]) ImGui::EndDisabled();
      tooltip_now(tr(bios[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."), true);
      if (m->pgo_optimize) {
        ImGui::Dummy(ImVec2(0, 14));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(col(th.text_dim), "%s",
                           tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe "
                              "for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        // Four things block the job: no ROM selected, an empty path, a size text of "--", or a job
        // already running. The result is stored once because BeginDisabled, EndDisabled and the
        // tooltip must agree on it.
        const bool off = !m->rom_selected || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0 || m->prep_busy;
        if (off) ImGui::BeginDisabled();
        // The router's "Optimize FMV Playback?" dialog asks before the job starts.
        if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) m->pgo_confirm_open = true;
        if (off) ImGui::EndDisabled();
        // A running job is named before a missing disc image, so with both true the tooltip talks
        // about the job.
        tooltip_now(off ? tr(m->prep_busy ? "A build job is already running." : "Select a disc image first.")
                        : tr("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                             "generated C (no setup wizard)."),
                    true);
      }
    } else {
      if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      tooltip_now(tr(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                         : "Stop using this BIOS and go back to the one included with this build."));
    }
  }
  ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme& th) {
  // Opens the child directly and not through begin_panel(), because draw_system_controls() prints
  // its own heading and a second one would appear.
  begin_child_auto_height("system", 0, true, ImGuiWindowFlags_NavFlattened);
  draw_system_controls(m, th);
  end_child_auto_height();
}

// ---- solar ----

void panel_solar_draw(LauncherModel* m, const LauncherTheme& th) {
  begin_panel("solar", "SOLAR SENSOR");
  VantraLauncherCSettings& s = m->settings;
  row_label("Light source", th);
  ImGui::SameLine(0, 0);
  // Moves the pair of 96 pixel buttons and the gap between them to the right edge as one block,
  // with the same clamp against moving left as right_button().
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 96 * 2 - th.space_sm));
  // The tick is part of the label and reflects the stored source, so it follows the model and not
  // the click itself.
  if (ImGui::Button(s.SolarSource == 0 ? "Live \xE2\x9C\x93" : "Live", ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
  tooltip_now(tr("Read the current sunlight where you are."));
  ImGui::SameLine(0, th.space_sm);
  if (ImGui::Button(s.SolarSource == 1 ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
  tooltip_now(tr("Hold a chosen level. Makes no network request."));
  ImGui::Dummy(ImVec2(0, 4));
  // A source of 1 shows the manual level. Any other value falls into the live branch, so its
  // fields also appear for a value that neither button sets.
  if (s.SolarSource == 1) {
    row_label("Level", th);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 200));
    ImGui::SetNextItemWidth(200);
    // The slider edits a local copy and the model hears of it through the setter when the value
    // moves; writing to the settings directly would bypass that call.
    int step = s.SolarManualStep;
    if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
  } else {
    // The empty suffix makes this the "##solarzip" field, while "##cc" below selects "##solarcc".
    // The two rows have separate flags and buffers, so both can be in edit mode together.
    solar_text_row(m, th, "Postal code", s.SolarZip, tr("(not set \xE2\x80\x94 sensor stays dark)"), &s_zip_editing,
                   s_zip_buf, sizeof s_zip_buf, "", 80, launcher_model_set_solar_zip);
    ImGui::Dummy(ImVec2(0, 4));
    solar_text_row(m, th, "Country", s.SolarCountry, "us", &s_cc_editing, s_cc_buf, sizeof s_cc_buf, "##cc", 60,
                   launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0, 4));
    row_label("Full sun", th);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 200));
    ImGui::SetNextItemWidth(200);
    // Zero or a negative number means no value has been stored, and the slider then starts at 900.
    // That default is just displayed; it reaches the model once the user moves the slider.
    int sun = s.SolarFullSun <= 0 ? 900 : s.SolarFullSun;
    if (ImGui::SliderInt("##solarfullsun", &sun, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, sun);
    tooltip_now(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
  }
  end_child_auto_height();
}

// ---- transfer pak ----

int pak_columns(float width, float gap, int cards, float* card_width) {
  // A row of n cards needs n * 300 + (n - 1) * gap pixels, which solves to this division. With
  // width 940 and gap 16 it is 956 / 316, so three columns.
  int c = int((width + gap) / (300 + gap));
  // Caps the columns at the number of cards so the cards there are share the full width, with at
  // least one column so the next division cannot hit zero. Two cards in 940 pixels with gap 16
  // become (940 - 16) / 2 = 462 wide.
  c = std::max(1, std::min(c, std::max(cards, 1)));
  float w = (width - (c - 1) * gap) / c;
  if (w < 1) w = width;
  if (card_width) *card_width = w;
  return c;
}

void pak_kind_picker(LauncherModel* m, int port, float width) {
  ImGui::PushID("pak");
  // Just the value 1 counts as enabled; any other result shows the port as "None".
  const bool on = launcher_model_tpak_enabled(m, port) == 1;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", tr(on ? "Transfer Pak" : "None"))) {
    // The model offers a toggle and no direct set, so picking the entry that is already active
    // must do nothing or it would flip the setting. Both tests use the value read before the list
    // opened, so one click toggles once at most.
    if (ImGui::Selectable(tr("None"), !on) && on) launcher_model_toggle_tpak(m, port);
    if (ImGui::Selectable(tr("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int port) {
  // The body is laid out by hand from this origin: picture on the left, text and buttons at x1,
  // battery save underneath. Each SetCursorPos is relative to it, so moving one row means checking
  // the offsets of those below.
  const ImVec2 o = ImGui::GetCursorPos();
  const float W = ImGui::GetContentRegionAvail().x;
  const float p = std::min(W, 420.0f);
  // The right column gets what is left after the 88 pixel picture and the 12 pixel gap: 300 pixels
  // of width give 200. It stops shrinking at 80, and above 420 it is fixed at 320, which matches
  // the 420 cap on the save section.
  const float t = W > 420 ? 320.0f : std::max(80.0f, W - 100);
  const float x1 = o.x + 88 + 12;
  const LauncherTexture& tp = g_tex.tpak;
  if (launcher_texture_usable(tp)) {
    // Takes the smaller ratio so the picture fits the 88 by 112 box undistorted: 176 by 224 is
    // halved. A small picture is enlarged, 44 by 44 becoming 88 by 88.
    const float k = std::min(88.0f / tp.width, 112.0f / tp.height);
    image_fit(tp, tp.width * k, tp.height * k);
  } else {
    // Without a usable picture the same box is still reserved.
    ImGui::Dummy(ImVec2(88, 112));
  }
  const char* rom = m->settings.TpakRom[port];
  const bool valid = m->tpak_info_valid[port];
  const VantraLauncherCTpakInfo& info = m->tpak_info[port];
  ImGui::SetCursorPos(ImVec2(x1, o.y));
  // The inspection record names no cartridge colour: the plain picture.
  image_fit(g_tex.cart[0], 28, 28);
  char shown[160];
  ImGui::SetCursorPos(ImVec2(x1 + 32, o.y + 2));
  if (!rom[0]) {
    elide_left(tr("Empty"), t - 32, shown, sizeof shown);
    ImGui::TextColored(col(th.text_dim), "%s", shown);
  } else {
    // Prefers the title from the cartridge inspection and falls back to the file name when the
    // record is invalid or has no title. The 32 pixels are the 28 pixel icon and a 4 pixel gap.
    elide_left((valid && info.title[0]) ? info.title : file_name_of(rom), t - 32, shown, sizeof shown);
    ImGui::TextColored(col(th.text), "%s", shown);
  }
  ImGui::SetCursorPos(ImVec2(x1 + 32, o.y + 2 + ImGui::GetTextLineHeight() + 4));
  char second[96];
  // "No save data" also covers a cartridge whose inspection record is not valid. In the middle
  // case the shorter format ignores the extra note argument, which printf formatting allows.
  if (!rom[0])
    std::snprintf(second, sizeof second, "%s", tr("No cartridge"));
  else if (valid && info.save_kind[0])
    std::snprintf(second, sizeof second, info.note[0] ? "%s  \xC2\xB7  %s" : "%s", info.save_kind, info.note);
  else
    std::snprintf(second, sizeof second, "%s", tr("No save data"));
  ImGui::TextColored(col(th.text_dim), "%s", second);
  ImGui::SetCursorPos(ImVec2(x1, o.y + 48));
  if (ImGui::Button(tr(rom[0] ? "Change cartridge..." : "Insert cartridge..."), ImVec2(t, 28)))
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* path) {
                   // The callback runs after this frame, so it holds the model pointer and port by
                   // value; the model has to outlive the picker. A null path leaves the cartridge
                   // as it was.
                   if (path) launcher_model_set_tpak_rom(m, port, path);
                 });
  // An empty slot ends here, with the cursor placed 10 pixels below the 112 pixel picture so that
  // whatever follows clears it. Removal and battery save need a cartridge.
  if (!rom[0]) {
    ImGui::SetCursorPos(ImVec2(o.x, o.y + 122));
    return;
  }
  ImGui::SetCursorPos(ImVec2(x1, o.y + 80));
  if (ImGui::Button(tr("Remove"), ImVec2(t, 26))) {
    launcher_model_clear_tpak(m, port);
    // If clearing the cartridge also switched the pak off, it is switched on again, so the button
    // empties the slot while the card stays. The test is needed because a blind toggle could turn
    // the pak off.
    if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
  }
  ImGui::SetCursorPos(ImVec2(o.x, o.y + 122));
  ImGui::TextColored(col(th.text_dim), "%s", tr("Battery save"));
  const char* save = m->settings.TpakSave[port];
  char save_shown[160];
  elide_left(save[0] ? file_name_of(save) : "Default (runtime chooses)", p, save_shown, sizeof save_shown);
  ImGui::TextUnformatted(save_shown);
  // Splits the section into two equal buttons with one gap: 420 pixels with a gap of 8 gives 206
  // for each.
  const float bw = (p - th.space_sm) / 2;
  if (ImGui::Button(tr("Browse save..."), ImVec2(bw, 26)))
    ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* path) {
      if (path) launcher_model_set_tpak_save(m, port, path);
    });
  ImGui::SameLine(0, th.space_sm);
  // An empty save path stands for the default, the same state that the text above shows as
  // "Default (runtime chooses)".
  if (ImGui::Button(tr("Use default"), ImVec2(bw, 26))) launcher_model_set_tpak_save(m, port, "");
}

void draw_pak_card(LauncherModel* m, const LauncherTheme& th, int port, float width) {
  char id[16];
  // The transparent background must be in place before the children open. Two children are nested,
  // a borderless outer one and a bordered inner one, each with the port in its ID so cards on one
  // page stay distinct.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  std::snprintf(id, sizeof id, "pk%d", port);
  begin_child_auto_height(id, width, false, ImGuiWindowFlags_NavFlattened);
  std::snprintf(id, sizeof id, "pak%d", port);
  begin_child_auto_height(id, width, true, ImGuiWindowFlags_NavFlattened);
  ImGui::PushID(port);
  char heading[64];
  const bool on = launcher_model_tpak_enabled(m, port) == 1;
  std::snprintf(heading, sizeof heading, "%s %d - %s", tr("PLAYER"), port + 1, tr(on ? "Transfer Pak" : "None"));
  // Upper-cases ASCII letters and leaves other bytes alone, so multi-byte UTF-8 characters in a
  // translated heading survive. Port 0 with a pak reads "PLAYER 1 - TRANSFER PAK" in English.
  for (char* c = heading; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
  eyebrow_tracked(heading);
  if (on) pak_body_transfer(m, th, port);
  ImGui::PopID();
  end_child_auto_height();
  end_child_auto_height();
  ImGui::PopStyleColor();
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme& th) {
  const int n = launcher_model_pak_ports(m);
  if (n <= 0) return;
  // Gathers the enabled ports first because the column count depends on how many cards there will
  // be. The loop bound on cards protects the four-entry array if the model reports more ports.
  int ports[4], cards = 0;
  for (int i = 0; i < n && cards < 4; ++i)
    if (launcher_model_tpak_enabled(m, i) == 1) ports[cards++] = i;
  if (cards == 0) return;
  const float gap = th.space_md;
  float w = 0;
  const int c = pak_columns(ImGui::GetContentRegionAvail().x, gap, cards, &w);
  for (int k = 0; k < cards; ++k) {
    // Later cards in a row continue on the same line, and the first card of a new row gets a
    // vertical gap. With two columns and three cards, card 1 sits beside card 0 and card 2 starts
    // the second row.
    if (k % c != 0)
      ImGui::SameLine(0, gap);
    else if (k > 0)
      ImGui::Dummy(ImVec2(0, gap));
    draw_pak_card(m, th, ports[k], w);
  }
}

// ---- hotkeys ----

uint32_t hotkeys_offered(const LauncherModel* m) {
  // Bit i stands for hotkey i. Without a profile the fallback offers bits 0 to 10; the solar
  // sensor adds 11 to 13, which turns 0x7FF into 0x3FFF.
  uint32_t set = m->profile ? m->profile->hotkey_mask : 0x7FFu;
  if (m->offers_in_game_launcher) set |= 1u << 16;
  if (m->offers_solar_sensor) set |= (1u << 11) | (1u << 12) | (1u << 13);
  // Drops bits from 26 up, since the panel's loops and label lookups run over indices 0 to 25.
  return set & ((1u << 26) - 1);
}

// One column per full 280 pixels, held between one and three: 200 gives 1, 600 gives 2 and 900
// gives 3.
int hotkey_columns(float width) { return std::max(1, std::min(3, int(width / 280))); }

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& th) {
  begin_panel("hotkeys", "HOTKEYS");
  const uint32_t offered = hotkeys_offered(m);
  // Measures the widest translated name among the offered hotkeys first, so that the buttons in a
  // column can start at one common offset.
  float label_w = 0;
  for (int i = 0; i < 26; ++i)
    if (offered & (1u << i)) label_w = std::max(label_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
  label_w += 16;
  if (m->hk_notice[0]) ImGui::TextColored(col(th.warn), "%s", tr(m->hk_notice));
  // EndTable may be called only when BeginTable returned true, so it sits inside this branch while
  // the child is closed outside it.
  if (ImGui::BeginTable("hk", hotkey_columns(ImGui::GetContentRegionAvail().x))) {
    for (int i = 0; i < 26; ++i) {
      if (!(offered & (1u << i))) continue;
      ImGui::TableNextColumn();
      // Buttons are labelled with their key, and two hotkeys can show the same text; the pushed
      // index keeps their IDs apart.
      ImGui::PushID(i);
      const float x0 = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(col(th.text_dim), "%s", tr(launcher_hotkey_name(i)));
      ImGui::SameLine();
      ImGui::SetCursorPosX(x0 + label_w);
      // Just the hotkey being captured shows the prompt. Clicking it again begins the capture anew
      // for the same index.
      if (m->hk_capture && m->hk_index == i) {
        push_accent_button(th);
        if (ImGui::Button(tr("[ press... ]"), ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
        // The 4 has to equal the number of colours that push_accent_button() pushes; change them
        // together.
        ImGui::PopStyleColor(4);
      } else {
        const char* label = m->hotkey_labels[i];
        // Looks for the first other offered hotkey whose label is the same text. Empty and
        // "(unbound)" labels are skipped, as otherwise unbound hotkeys would clash with each
        // other, and a hotkey that is not offered does not count.
        int clash = -1;
        if (label[0] && std::strcmp(label, "(unbound)") != 0)
          for (int k = 0; k < 26 && clash < 0; ++k)
            if (k != i && (offered & (1u << k)) && std::strcmp(m->hotkey_labels[k], label) == 0) clash = k;
        if (clash >= 0) ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
        if (ImGui::Button(label[0] ? label : tr("(unbound)"), ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
        // clash is not changed between push and pop, so the colour stack stays balanced even when
        // the click starts a capture.
        if (clash >= 0) {
          ImGui::PopStyleColor();
          char tip[96];
          std::snprintf(tip, sizeof tip, tr("Also assigned to %s"), tr(launcher_hotkey_name(clash)));
          tooltip_now(tip);
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  end_child_auto_height();
}

// ---- input ----

void panel_input_draw(LauncherModel* m, const LauncherTheme& th) {
  begin_panel("input", "INPUT");
  // Refers to the most recently submitted item, so it must be called directly after the checkbox
  // it explains. The wrap at 320 keeps long texts from making one very wide line.
  auto wrapped_tip = [](const char* text) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(320);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  };
  // The rows are optional, and this flag puts spacing between those shown without leaving a gap
  // above the first.
  bool first = true;
  if (launcher_model_multitap_available(m)) {
    bool on = launcher_model_multitap_enabled(m) != 0;
    // The model can just be toggled, so the state is read again and compared with what the
    // checkbox now says; a toggle happens when they differ. The other two rows follow the same
    // pattern.
    if (ImGui::Checkbox(tr("Multitap"), &on) && on != (launcher_model_multitap_enabled(m) != 0))
      launcher_model_toggle_multitap(m);
    wrapped_tip(tr("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                   "ports. Netplay lobbies with 3 or more players always use multitap."));
    first = false;
  }
  if (launcher_model_multitap_analog_available(m)) {
    if (!first) ImGui::Dummy(ImVec2(0, th.space_sm));
    bool on = launcher_model_multitap_analog_enabled(m) != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on) && on != (launcher_model_multitap_analog_enabled(m) != 0))
      launcher_model_toggle_multitap_analog(m);
    wrapped_tip(tr("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital "
                   "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."));
    first = false;
  }
  if (launcher_model_virtual_stylus_available(m)) {
    if (!first) ImGui::Dummy(ImVec2(0, th.space_sm));
    bool on = launcher_model_virtual_stylus_enabled(m) != 0;
    if (ImGui::Checkbox(tr("Virtual Stylus"), &on) && on != (launcher_model_virtual_stylus_enabled(m) != 0))
      launcher_model_toggle_virtual_stylus(m);
  }
  end_child_auto_height();
}

}  // namespace vui
