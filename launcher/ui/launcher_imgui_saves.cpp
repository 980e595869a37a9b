// The saves panel: the game password and battery-save rows, the memory-card
// tiles with their block strips, and the button that opens the Memory Card
// Manager for a host that lends a card service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_cards.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace vui {

namespace {

// Kept between calls because the row is rebuilt on every draw: Edit fills s_pw_buf and sets this
// flag, and Save or Cancel clears it.
bool s_pw_editing = false;
char s_pw_buf[128];
// The last failed Import or Clear, shown in the row until the next success.
char s_save_note[480];
// Where the last Clear kept the save, shown until an import.
char s_save_kept[320];
// One note per slot, written by memcard_slot_new and shown by draw_memcard_slot. An empty string
// means there is nothing to show.
char s_card_note[2][200];

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Returns a pointer into path, not a copy, so it lasts only as long as path does. "saves/game.srm"
// gives "game.srm", and a path ending in a separator gives an empty string. path must not be null.
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Bytes in the save, -1 when there is none, -2 when something other than a
// regular file is in its place. Opened without blocking, so a FIFO there
// cannot hold the frame.
long save_size(const LauncherModel* m) {
  if (!m->sram_path || !m->sram_path[0]) return -1;
  uint64_t size = 0;
  const int fd = OpenRegularFile(m->sram_path, &size);
  // errno is read straight after the failed open, before another call can change it. Only the
  // not-a-regular-file code gives -2; every other failure folds into -1.
  if (fd < 0) return errno == ENOENT ? -1 : errno == kNotRegularFileErrno ? -2 : -1;
  close(fd);
  return long(size);
}

// Draws one of two forms, chosen by s_pw_editing: the text field with Save and Cancel, or the
// stored text with Edit. The caption falls back from label to name to a fixed word, treating null
// and empty alike.
void password_row(LauncherModel* m, const LauncherTheme& th) {
  const char* caption = m->password_label && m->password_label[0]  ? m->password_label
                        : m->password_name && m->password_name[0] ? m->password_name
                                                                   : "Password";
  ImGui::TextColored(col(th.text_dim), "%s", caption);
  ImGui::SameLine(0, th.space_lg);
  if (s_pw_editing) {
    // Leaves room for two 84-wide buttons and the gap before each. With 400 available and a gap of
    // 8, the field gets 400 - 168 - 16 = 216; it never drops below 80.
    float w = ImGui::GetContentRegionAvail().x - 168 - 2 * th.space_sm;
    ImGui::SetNextItemWidth(w < 80 ? 80 : w);
    ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
    ImGui::SameLine(0, th.space_sm);
    if (ImGui::Button(tr("Save"), ImVec2(84, 30))) {
      // The typed text reaches the model only here. Cancel just drops it, since the next Edit
      // refills the buffer from password_text.
      launcher_model_password_commit(m, s_pw_buf);
      s_pw_editing = false;
    }
    ImGui::SameLine(0, th.space_sm);
    if (ImGui::Button(tr("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    return;
  }
  if (m->password_text[0])
    ImGui::TextUnformatted(m->password_text);
  else
    ImGui::TextColored(col(th.text_dim), "%s", tr("(Not set)"));
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 84);
  if (ImGui::Button(tr("Edit"), ImVec2(84, 30))) {
    std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
    s_pw_editing = true;
  }
}

}  // namespace

// Fits the name twice: first to the pixel width in avail, then to the size bytes of out. A null
// name is treated as empty.
void save_row_value(const char* name, float avail, char* out, size_t size) {
  const std::string shown = fitted_label(name ? name : "", avail, false);
  copy_whole_characters(out, size, shown);
}

const char* save_row_note() { return s_save_note; }

// A null path means nothing was chosen and leaves any earlier note standing. Success clears the
// note, while failure replaces it with the model's error text.
void save_row_import(LauncherModel* m, const char* path) {
  if (!path) return;
  if (launcher_model_import_sram(m, path))
    s_save_note[0] = 0;
  else
    std::snprintf(s_save_note, sizeof s_save_note, "%s %s", tr("Import failed:"), launcher_model_sram_error());
}

void save_row_clear(LauncherModel* m) {
  // The name of the kept copy is asked for only after a successful clear. A failure writes
  // s_save_note instead, which draw_save_row shows ahead of s_save_kept.
  if (launcher_model_clear_sram(m)) {
    s_save_note[0] = 0;
    std::snprintf(s_save_kept, sizeof s_save_kept, "%s %s; %s", tr("Kept as"),
                  file_name_of(launcher_model_sram_cleared_as()), tr("Import brings it back."));
  } else {
    std::snprintf(s_save_note, sizeof s_save_note, "%s %s", tr("Clear failed:"), launcher_model_sram_error());
  }
}

namespace {

// The Import page opens in the save's folder, where the backup and the
// cleared saves are.
void pick_import(LauncherModel* m) {
  PickRequest r;
  r.mode = 0;
  r.title = "Import SRAM save";
  r.filters = {"*.srm", "*.sav", "*.bak"};
  r.filter_label = "Battery save (.srm .sav .bak)";
  // sram_path must not be null here; draw_save_row returns before its Import button when it is.
  std::string folder = m->sram_path;
  const size_t slash = folder.find_last_of('/');
  // "saves/a.srm" gives "saves", "/a.srm" gives "/" because cutting at slash 0 would leave
  // nothing, and "a.srm" gives the current folder.
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  char full[PATH_MAX];
  // realpath fails when the folder does not exist, and start_path then keeps its default.
  if (realpath(folder.c_str(), full)) r.start_path = full;
  // The callback holds the bare model pointer, so the model must outlive the pick.
  r.on_done = [m](const char* path) {
    save_row_import(m, path);
    if (path) s_save_kept[0] = 0;
  };
  ui_pick(m, std::move(r));
}

}  // namespace

void draw_save_row(LauncherModel* m, const LauncherTheme& th) {
  // Either a text path or a record path is enough to show the password row. A game may have that
  // row, the battery row, both or neither.
  const bool has_password = (m->password_text_path && m->password_text_path[0]) ||
                            (m->password_record_path && m->password_record_path[0]);
  if (has_password) {
    password_row(m, th);
    if (!m->sram_path) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (!m->sram_path) return;
  // Looked up afresh on each draw, so the row follows an import or clear without any cached state
  // to update.
  const long size = save_size(m);
  const float left = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_dim), "%s", tr("Save"));
  ImGui::SameLine(left + 76);
  char shown[160];
  if (size == -2) {
    // Named for what it is: Import and Clear refuse it and say so.
    std::snprintf(shown, sizeof shown, "%s: %s", file_name_of(m->sram_path), tr("not a regular file"));
    ImGui::TextColored(col(th.warn), "%s", shown);
    script_state_set("save-row", shown);
  } else if (size < 0) {
    ImGui::TextColored(col(th.text_dim), "%s", tr("no save yet"));
    // The script state gets the fixed English words, while the drawn text goes through tr.
    script_state_set("save-row", "no save yet");
  } else {
    save_row_value(file_name_of(m->sram_path),
                   ImGui::GetContentRegionAvail().x - 168 - th.space_sm - th.space_md, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    script_state_set("save-row", shown);
  }
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 168 - th.space_sm);
  const bool import = ImGui::Button("Import", ImVec2(84, 30));
  script_item("save-import");
  if (import) pick_import(m);
  ImGui::SameLine(0, th.space_sm);
  // Only a missing save disables Clear. With -2 it stays clickable, so the refusal can appear in
  // the note below.
  ImGui::BeginDisabled(size == -1);
  const bool clear = ImGui::Button(tr("Clear"), ImVec2(84, 30));
  script_item("save-clear");
  if (clear) save_row_clear(m);
  ImGui::EndDisabled();
  // A failure note takes precedence over the kept-as line, which comes back once the note is
  // cleared.
  if (s_save_note[0]) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(th.warn), "%s", s_save_note);
    ImGui::PopTextWrapPos();
  } else if (s_save_kept[0]) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(th.text_dim), "%s", s_save_kept);
    ImGui::PopTextWrapPos();
  }
  script_state_set("save-note", s_save_note);
  script_state_set("save-kept", s_save_kept);
}

// slot indexes the two-entry s_card_note, so it must be 0 or 1. PushID keeps the identical button
// labels of the two slots apart, and the top part is placed by hand from p0.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot) {
  ImGui::PushID(slot);
  const bool enabled = m->settings.MemcardEnabled[slot] != 0;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const int mask = launcher_model_memcard_blocks_used(m, slot);
  int used = 0;
  // Counts the set bits among bits 0 to 14, one per block: a mask of binary 1011 gives 3.
  for (int i = 0; i < 15; ++i) used += (mask >> i) & 1;
  float h = 108, w = 97.46341f;
  if (g_save_fill_h) {
    // In fill mode the height follows half the tile width, gives way to the 110 kept for what lies
    // below, and is clamped to 92..200. With 300 by 400 available, h is about 166 and w about 150.
    h = avail.x * 0.5f * 1.1081082f;
    if (avail.y - 110 < h) h = avail.y - 110;
    h = h < 92 ? 92 : h > 200 ? 200 : h;
    w = h * 0.902439f;
  }
  const LauncherTexture& pic = g_tex.memcard;
  if (pic.width > 0 && pic.height > 0) {
    // A loaded picture keeps h but takes its width from its own proportions, replacing the default
    // ratio.
    w = h / float(pic.height) * float(pic.width);
    ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(pic.id)), ImVec2(w, h));
  } else {
    ImGui::Dummy(ImVec2(w, h));
  }
  const float x1 = p0.x + w + 14;
  ImGui::SetCursorScreenPos(ImVec2(x1, p0.y));
  // Checkbox writes to this local copy; the model changes only through the toggle call. The rest
  // of this draw still uses the old enabled value.
  bool on = enabled;
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  ImGui::SetCursorScreenPos(ImVec2(x1, p0.y + ImGui::GetFrameHeight() + 10));
  char name[64];
  const char* path = m->settings.MemcardPath[slot];
  std::snprintf(name, 40, "%s", file_name_of(path));
  // Used when the path is empty or ends in a separator. Slots count from 0, so slot 0 reads as
  // card 1.
  if (!name[0]) std::snprintf(name, sizeof name, "%s %d", tr("Memory Card"), slot + 1);
  ImGui::TextColored(col(enabled ? th.accent : th.text_dim), "%s", name);
  ImGui::SetCursorScreenPos(ImVec2(x1, p0.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
  ImGui::TextColored(col(th.text_dim), "%d / 15", used);
  if (s_card_note[slot][0]) {
    // The cursor returns to the left edge after a text line, so x is set again to keep the note
    // beside the picture.
    ImGui::SetCursorScreenPos(ImVec2(x1, ImGui::GetCursorScreenPos().y));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(th.warn), "%s", s_card_note[slot]);
    ImGui::PopTextWrapPos();
  }
  char key[32];
  std::snprintf(key, sizeof key, "card%d", slot);
  char value[120];
  std::snprintf(value, sizeof value, "%s %d / 15", name, used);
  script_state_set(key, value);
  std::snprintf(key, sizeof key, "card%d-note", slot);
  script_state_set(key, s_card_note[slot]);

  // Block strip.
  const ImVec2 strip(p0.x, p0.y + h + 14);
  ImGui::SetCursorScreenPos(strip);
  // Stays in force until PopStyleVar at the end, so Browse and New of a disabled slot are dimmed
  // too, yet still clickable.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  // Fifteen squares have 14 gaps of 4 between them, 56 in all. A width of 296 gives (296 - 56) /
  // 15 = 16; the side is held between 1 and 18.
  float c = (avail.x - 56) / 15;
  if (c > 18) c = 18;
  if (c < 1) c = 1;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(strip.x + i * (c + 4), strip.y), b(a.x + c, a.y + c);
    dl->AddRectFilled(a, b, (mask >> i) & 1 ? col32(th.accent) : col32(th.control), 3);
    dl->AddRect(a, b, col32(th.border), 3, 0, 1);
  }
  // Draw-list shapes take no layout space, so this reserves the strip's area and keeps the buttons
  // below it.
  ImGui::Dummy(ImVec2(15 * c + 56, c));
  float spacer = 16;
  if (g_save_fill_h) {
    // Takes up the height left above the 32-high buttons, pushing them towards the bottom of the
    // tile, with at least 16 between.
    spacer = ImGui::GetContentRegionAvail().y - 32;
    if (spacer < 16) spacer = 16;
  }
  ImGui::Dummy(ImVec2(0, spacer));
  const float bw = (ImGui::GetContentRegionAvail().x - th.space_sm) * 0.5f;
  const bool browse = ImGui::Button(tr("Browse"), ImVec2(bw, 32));
  std::snprintf(key, sizeof key, "card%d-browse", slot);
  script_item(key);
  if (browse)
    ui_pick_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                 [m, slot](const char* chosen) {
                   if (chosen) launcher_model_set_memcard_path(m, slot, chosen);
                 });
  ImGui::SameLine(0, th.space_sm);
  const bool fresh = ImGui::Button(tr("New"), ImVec2(bw, 32));
  std::snprintf(key, sizeof key, "card%d-new", slot);
  script_item(key);
  if (fresh) {
    PickRequest r;
    r.mode = 1;
    r.title = "Create new memory card";
    r.filters = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_label = "PS1 memory card (.mcd)";
    // Goes through memcard_slot_new, not straight to the model, so that a refusal ends up in the
    // slot's note.
    r.on_done = [m, slot](const char* chosen) { memcard_slot_new(m, slot, chosen); };
    ui_pick(m, std::move(r));
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// Works out the result by comparing the slot's path before and after the model call. A null path
// or a slot other than 0 or 1 changes nothing.
void memcard_slot_new(LauncherModel* m, int slot, const char* path) {
  if (!path || slot < 0 || slot > 1) return;
  // A copy is needed because the model call may overwrite the setting it is compared with.
  char before[512];
  std::snprintf(before, sizeof before, "%s", m->settings.MemcardPath[slot]);
  launcher_model_new_memcard(m, slot, path);
  // With a.mcd set and b.mcd asked for, still finding a.mcd afterwards counts as a refusal and
  // goes on to the note below.
  if (std::strcmp(before, m->settings.MemcardPath[slot]) != 0 || std::strcmp(before, path) == 0) {
    s_card_note[slot][0] = 0;
    if (std::strcmp(m->settings.MemcardPath[slot], path) == 0) return;
  }
  // The file was not made: an existing name is never replaced.
  std::snprintf(s_card_note[slot], sizeof s_card_note[slot], "%s %s", file_name_of(path),
                tr("was not created: a file of that name exists or the folder cannot be written."));
}

// Shows the battery-save row unless the profile's save_kind is 2, in which case it lays out card
// tiles, plus a quick-mods tile when offered. g_save_fill_h is a request the tile layout uses up,
// so it must be set again before each draw that should fill the height.
void panel_save_draw(LauncherModel* m, const LauncherTheme& th) {
  if (m->memcard_api && card_service_version(m->memcard_api) == 1) {
    ImGui::BeginDisabled(m->in_game);
    if (ImGui::Button("Open Memory Card Manager")) card_manager_open(m);
    ImGui::EndDisabled();
    script_item("open-card-manager");
    // ImGui reports no hover on a disabled item without this flag, and the tooltip is wanted
    // exactly when the button is disabled.
    if (m->in_game && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Close the game before editing memory cards.");
    // A manager that could not open says why here, its window being closed.
    const card_manager_ui::State& cm = card_manager_ui::state();
    if (!cm.open && !cm.notice.empty()) {
      ImGui::TextColored(col(th.warn), "%s", cm.notice.c_str());
      script_text(cm.notice.c_str());
    }
    ImGui::Spacing();
  }
  if (!m->profile || m->profile->save_kind != 2) {
    if (begin_child_auto_height("save", 0, true, 0)) {
      eyebrow_tracked(tr("SAVES"));
      draw_save_row(m, th);
    }
    end_child_auto_height();
    return;
  }
  // Any count other than 1 or 2 is taken as 2.
  const int n = m->memcard_slots == 1 || m->memcard_slots == 2 ? m->memcard_slots : 2;
  const int cards = launcher_model_memcard_slot_count(m, n);
  const int tiles = cards + (m->offers_quick_mods ? 1 : 0);
  if (tiles <= 0) {
    g_save_fill_h = false;
    return;
  }
  const float gap = th.space_sm;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float tile_w = 300;
  // N tiles need N - 1 gaps, so one gap is added before dividing. With a gap of 8, a width of 620
  // gives 628 / 308, two columns, while 600 gives one.
  int columns = int((avail.x + gap) / (300 + gap));
  if (columns < 1) columns = 1;
  if ((columns == 1 || tiles == 1) && avail.x < 300) tile_w = avail.x;
  // At least 1, since tiles and columns both are, which keeps the modulo below valid.
  const int in_use = tiles < columns ? tiles : columns;
  g_save_fill_h = g_save_fill_h && avail.y > 180;
  for (int i = 0; i < tiles; ++i) {
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", i);
    std::snprintf(inner, sizeof inner, "mcp%d", i);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool card = i < cards;
    // Fill mode gives the tile the whole remaining height; otherwise it grows to fit its content.
    // Each begin must be matched by its own kind of end.
    if (card && g_save_fill_h) {
      ImGui::BeginChild(outer, ImVec2(tile_w, avail.y), false, 0);
      ImGui::BeginChild(inner, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
      draw_memcard_slot(m, th, i);
      ImGui::EndChild();
      ImGui::EndChild();
    } else if (card) {
      begin_child_auto_height(outer, tile_w, false, 0);
      begin_child_auto_height(inner, 0, true, 0);
      draw_memcard_slot(m, th, i);
      end_child_auto_height();
      end_child_auto_height();
    } else {
      ImGui::BeginChild(outer, ImVec2(tile_w, 250), false, 0);
      ImGui::BeginChild(inner, ImVec2(0, 0), true, 0);
      draw_quick_mods(m, th);
      ImGui::EndChild();
      ImGui::EndChild();
    }
    ImGui::PopStyleColor();
    if (i + 1 < tiles) {
      // Ends a row after in_use tiles: with three tiles and two columns, the second is followed by
      // a vertical gap and the third starts a new row.
      if ((i + 1) % in_use == 0)
        ImGui::Dummy(ImVec2(0, gap));
      else
        ImGui::SameLine(0, gap);
    }
  }
  g_save_fill_h = false;
}

}  // namespace vui
