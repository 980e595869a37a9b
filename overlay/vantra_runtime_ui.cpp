// The overlay's model: creation from the host's descriptor, the section
// list, pages and folders derived from the item paths, input, value changes
// through the host's callbacks, the two-press confirmation, the status line
// and the toast.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlay/vantra_runtime_ui_internal.h"

namespace vantra_ui {

// Keeps the overlay's state and turns input into navigation or host callbacks. Section names are
// collected once at creation, while the rows of a page are worked out from the item paths on each
// request, so rows are addressed by index and nothing is cached. Input goes through
// vantra_runtime_ui_handle_input, which moves the selection or calls
// vantra_runtime_ui_adjust_current; that reads the value from the host, computes the next one and
// hands it back. The status line and the pending item are shared by the value changes and the
// two-press confirmation, so whatever replaces the message also drops the pending item.
const char* item_path(const VantraRuntimeUiItem* item) {
  return item->section && item->section[0] ? item->section : "Settings";
}

// Requires every part between slashes to be non-empty. Items that fail are left out of the section
// list and of all pages, which keeps folder names at least one byte long.
bool path_valid(const char* path) {
  const size_t n = std::strlen(path);
  return n > 0 && path[0] != '/' && path[n - 1] != '/' && !std::strstr(path, "//");
}

// Cuts text to fit and always terminates when cap is at least 1. Null text gives an empty string.
void copy_cut(char* out, size_t cap, const char* text) {
  if (!out || !cap) return;
  const size_t n = text ? strnlen(text, cap - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// Joins the section and the open folder, as in "Graphics" and "Filters" to "Graphics/Filters". buf
// must hold kVantraUiPageBytes. False, with buf empty, when no section is selected.
bool page_path(const VantraRuntimeUi* ui, char* buf) {
  buf[0] = '\0';
  if (ui->section >= ui->section_count) return false;
  if (ui->folder[0])
    std::snprintf(buf, kVantraUiPageBytes, "%s/%s", ui->sections[ui->section], ui->folder);
  else
    std::snprintf(buf, kVantraUiPageBytes, "%s", ui->sections[ui->section]);
  return true;
}

namespace {

// Where `path` lies under `page`: 0 elsewhere, 1 on the page itself, 2 inside
// a folder of it (its name at *name, *length bytes).
int place(const char* path, const char* page, size_t page_length, const char** name, size_t* length) {
  if (std::strcmp(path, page) == 0) return 1;
  // The slash test keeps "Audio2" from counting as inside "Audio". Reading path[page_length] is in
  // bounds because the first page_length bytes have just matched. For page "Graphics" and path
  // "Graphics/Filters/FMV" the name is "Filters", length 7.
  if (std::strncmp(path, page, page_length) != 0 || path[page_length] != '/') return 0;
  *name = path + page_length + 1;
  *length = std::strcspn(*name, "/");
  return 2;
}

// Visits the current page's rows in order until visit(index, row) answers
// true; returns the number of rows visited.
template <class Visit>
size_t walk(const VantraRuntimeUi* ui, Visit visit) {
  char page[kVantraUiPageBytes];
  if (!page_path(ui, page)) return 0;
  const size_t page_length = std::strlen(page);
  const VantraRuntimeUiItem* items = ui->desc.items;
  size_t rows = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* path = item_path(&items[i]);
    if (!path_valid(path)) continue;
    // For a folder, name points into the item's path and has no terminator of its own, so it must
    // be used together with length.
    VantraUiPageRow row = {nullptr, nullptr, 0};
    const int where = place(path, page, page_length, &row.name, &row.length);
    if (where == 0) continue;
    if (where == 1) {
      row.item = &items[i];
    } else {
      // A folder row comes where the first item inside it is.
      bool earlier = false;
      // Looks back for an item that already produced this folder, so each folder yields one row
      // however many items lie in it. Lengths are compared first because the names are not
      // terminated.
      for (size_t j = 0; j < i && !earlier; ++j) {
        const char* other = item_path(&items[j]);
        const char* name;
        size_t length;
        earlier = path_valid(other) && place(other, page, page_length, &name, &length) == 2 &&
                  length == row.length && std::memcmp(name, row.name, length) == 0;
      }
      if (earlier) continue;
    }
    if (visit(rows, row)) return rows + 1;
    ++rows;
  }
  return rows;
}

}  // namespace

size_t page_rows(const VantraRuntimeUi* ui) {
  return walk(ui, [](size_t, const VantraUiPageRow&) { return false; });
}

// Walks from the start up to the wanted row. *out is left untouched when the index is past the
// end.
bool page_row(const VantraRuntimeUi* ui, size_t index, VantraUiPageRow* out) {
  bool found = false;
  walk(ui, [&](size_t i, const VantraUiPageRow& row) {
    if (i != index) return false;
    *out = row;
    found = true;
    return true;
  });
  return found;
}

// The item's offset in the owned array selects its prompt. The range check comes first because the
// subtraction only means something for a pointer into that array; overlays made without the
// standard catalogue have no prompts.
const char* confirm_text(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item) {
  if (!ui->confirm_texts || !ui->owned_items) return nullptr;
  if (item < ui->owned_items || item >= ui->owned_items + ui->desc.item_count) return nullptr;
  return ui->confirm_texts[item - ui->owned_items];
}

namespace {

// The choice list's index of a value, or -1.
int64_t choice_index(const VantraRuntimeUiItem* item, int value) {
  // With explicit values the position is searched for; otherwise it is the distance from min. With
  // min 1 and three choices, value 3 gives index 2 and value 4 gives -1. The subtraction is done
  // in 64 bits so that it cannot overflow.
  if (item->choice_values) {
    for (size_t i = 0; i < item->choice_count; ++i)
      if (item->choice_values[i] == value) return int64_t(i);
    return -1;
  }
  const int64_t index = int64_t(value) - item->min;
  return index >= 0 && uint64_t(index) < item->choice_count ? index : -1;
}

}  // namespace

// Needs cap of at least 1, since out[0] is written at once. "?" stands for a value the host does
// not supply or one that is not in the choice list; a choice without labels is shown as a number.
void format_value(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, char* out, size_t cap) {
  out[0] = '\0';
  if (item->kind == kVantraRuntimeUiAction) {
    copy_cut(out, cap, ">");
    return;
  }
  if (item->kind == kVantraRuntimeUiText) {
    vantra_runtime_ui_current_text(ui, item, out, cap);
    return;
  }
  int value = 0;
  if (!vantra_runtime_ui_current_value(ui, item, &value)) {
    copy_cut(out, cap, "?");
    return;
  }
  if (item->kind == kVantraRuntimeUiToggle) {
    copy_cut(out, cap, value ? "On" : "Off");
  } else if (item->kind == kVantraRuntimeUiChoice && item->choice_labels) {
    const int64_t index = choice_index(item, value);
    copy_cut(out, cap, index >= 0 ? item->choice_labels[index] : "?");
  } else {
    std::snprintf(out, cap, "%d", value);
  }
}

}  // namespace vantra_ui

using namespace vantra_ui;

namespace {

// An empty text gets no ticks, so it never counts as a live message. The carry is cleared so that
// the new message does not inherit part of a tick.
void set_status_for(VantraRuntimeUi* ui, const char* text, uint32_t ticks) {
  copy_cut(ui->status, sizeof ui->status, text);
  ui->status_ticks = ui->status[0] ? ticks : 0;
  ui->status_carry = 0.0f;
}

// Without the host callback every item counts as enabled.
bool enabled(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item) {
  return !ui->desc.is_enabled || ui->desc.is_enabled(ui->desc.user, item);
}

// The row a page starts on: with nav_flags bit 0 the first folder or enabled
// item, else (or when there is none) row 0.
size_t first_row(const VantraRuntimeUi* ui) {
  // Callers must set the section and folder first, because the walk below reads the current page
  // from them.
  if (!(ui->desc.nav_flags & 1)) return 0;
  size_t first = 0;
  walk(ui, [&](size_t i, const VantraUiPageRow& row) {
    if (row.item && !enabled(ui, row.item)) return false;
    first = i;
    return true;
  });
  return first;
}

// The folder text and the depth of the stack describe the same position and have to be reset
// together.
void clear_folders(VantraRuntimeUi* ui) {
  ui->folder[0] = '\0';
  ui->folder_depth = 0;
}

// Wraps at both ends: with 5 rows, down from row 4 gives 0 and up from row 0 gives 4. When
// nav_flags bit 0 is set, disabled items are skipped but folders are not. At most one full round
// is tried, so a page with nothing enabled leaves the selection where it was.
void move_selection(VantraRuntimeUi* ui, int direction) {
  const size_t rows = page_rows(ui);
  if (!rows) return;
  size_t candidate = ui->selected;
  for (size_t tries = 0; tries < rows; ++tries) {
    if (direction > 0)
      candidate = candidate + 1 >= rows ? 0 : candidate + 1;
    else
      candidate = candidate == 0 || candidate > rows ? rows - 1 : candidate - 1;
    if (!(ui->desc.nav_flags & 1)) {
      ui->selected = candidate;
      return;
    }
    VantraUiPageRow row;
    if (page_row(ui, candidate, &row) && (!row.item || enabled(ui, row.item))) {
      ui->selected = candidate;
      return;
    }
  }
}

// Leaves one level: the innermost folder if one is open, otherwise the section.
void back_inside(VantraRuntimeUi* ui) {
  if (!vantra_runtime_ui_leave_folder(ui)) vantra_runtime_ui_leave_section(ui);
}

}  // namespace

// ------------------------------------------------------------- creation

VantraRuntimeUi* vantra_runtime_ui_create(const VantraRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  VantraRuntimeUi* ui = static_cast<VantraRuntimeUi*>(std::calloc(1, sizeof(VantraRuntimeUi)));
  if (!ui) return nullptr;
  // A shallow copy: the items and their strings stay where they are and must outlive the overlay.
  ui->desc = *desc;
  ui->dim = kVantraUiDefaultDim;
  ui->opacity = 1.0f;
  // Room for the worst case, in which each item has a section of its own.
  ui->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; ++i) {
    const char* path = item_path(&desc->items[i]);
    if (!path_valid(path)) continue;
    const size_t length = std::strcspn(path, "/");
    bool known = false;
    // Sections are listed in the order their first item appears, and only the part before the
    // first slash is compared.
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = std::strlen(ui->sections[s]) == length && std::memcmp(ui->sections[s], path, length) == 0;
    if (known) continue;
    char* name = static_cast<char*>(std::malloc(length + 1));
    if (!name) continue;  // a failed copy is skipped
    std::memcpy(name, path, length);
    name[length] = '\0';
    ui->sections[ui->section_count++] = name;
  }
  return ui;
}

void vantra_runtime_ui_destroy(VantraRuntimeUi* ui) {
  if (!ui) return;
  // Tells the host of the closing while the overlay is still whole. owned_items and the other
  // blocks are null unless the standard creation set them, so a host's own array is not freed.
  if (ui->open && ui->desc.open_changed) ui->desc.open_changed(ui->desc.user, 0);
  for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->view_labels);
  std::free(ui->view_values);
  std::free(ui->confirm_texts);
  std::free(ui);
}

// ---------------------------------------------------------------- values

int vantra_runtime_ui_item_enabled(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item) {
  if (!ui) return 0;
  return enabled(ui, item) ? 1 : 0;
}

int vantra_runtime_ui_current_value(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, int* out) {
  if (!ui || !out || !ui->desc.get_value) return 0;
  return ui->desc.get_value(ui->desc.user, item, out) ? 1 : 0;
}

// The buffer is emptied before the call and again when the callback reports failure, so partial
// output is not shown. The last byte is then forced to zero in case the callback filled the whole
// buffer.
void vantra_runtime_ui_current_text(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, char* buf,
                                    size_t cap) {
  if (!buf || !cap) return;
  buf[0] = '\0';
  if (!ui || !item || !ui->desc.get_text) return;
  if (!ui->desc.get_text(ui->desc.user, item, buf, cap)) buf[0] = '\0';
  buf[cap - 1] = '\0';
}

// Returns 1 only when the host accepts the text; a refusal leaves the status and the pending item
// as they were. changed is called after set_text, so the host can already read the new text there.
int vantra_runtime_ui_commit_text(VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, const char* text) {
  if (!ui || !item || !text || !ui->desc.set_text) return 0;
  if (!ui->desc.set_text(ui->desc.user, item, text)) return 0;
  set_status_for(ui, "Saved", kVantraUiSavedTicks);
  ui->pending = nullptr;
  if (ui->desc.changed) ui->desc.changed(ui->desc.user);
  return 1;
}

// ------------------------------------------------------------ navigation

int vantra_runtime_ui_is_open(const VantraRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// Returns to the section list even when already open, but calls open_changed only on a real
// change. The section index is kept, so the list comes back at the last one used.
void vantra_runtime_ui_open(VantraRuntimeUi* ui) {
  if (!ui) return;
  clear_folders(ui);
  ui->in_section = 0;
  ui->selected = 0;
  if (!ui->open) {
    ui->open = 1;
    if (ui->desc.open_changed) ui->desc.open_changed(ui->desc.user, 1);
  }
}

void vantra_runtime_ui_close(VantraRuntimeUi* ui) {
  if (!ui) return;
  ui->editing = 0;
  // The prompt goes together with the pending item, so a half-finished confirmation does not
  // survive closing. Other messages, such as "Saved", stay.
  if (ui->pending) {
    ui->status[0] = '\0';
    ui->status_ticks = 0;
    ui->pending = nullptr;
  }
  if (ui->open) {
    ui->open = 0;
    ui->in_section = 0;
    clear_folders(ui);
    if (ui->desc.open_changed) ui->desc.open_changed(ui->desc.user, 0);
  }
}

int vantra_runtime_ui_open_section(VantraRuntimeUi* ui, const char* name) {
  if (!ui || !name) return 0;
  for (size_t s = 0; s < ui->section_count; ++s)
    if (std::strcmp(ui->sections[s], name) == 0) {
      // Opening comes first because it resets in_section, which entering then sets.
      vantra_runtime_ui_open(ui);
      vantra_runtime_ui_enter_section(ui, s);
      return 1;
    }
  return 0;
}

void vantra_runtime_ui_enter_section(VantraRuntimeUi* ui, size_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->section = index;
  ui->in_section = 1;
  // The folder has to be cleared before first_row, which would otherwise look at the page of the
  // old folder.
  clear_folders(ui);
  ui->selected = first_row(ui);
}

void vantra_runtime_ui_leave_section(VantraRuntimeUi* ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->selected = 0;
  clear_folders(ui);
}

// Returns 0 and changes nothing when the row is an item or absent, or when the depth or path
// length limit would be passed. The depth check also keeps folder_stack within its bounds.
int vantra_runtime_ui_enter_folder(VantraRuntimeUi* ui, size_t row) {
  if (!ui || ui->folder_depth >= kVantraUiFolderDepth || ui->section >= ui->section_count) return 0;
  VantraUiPageRow r;
  if (!page_row(ui, row, &r) || r.item) return 0;
  const size_t have = std::strlen(ui->folder);
  // Existing path, a slash if there is one, and the new name: "Filters" plus "FMV" needs 7 + 1 + 3
  // = 11 characters.
  const size_t need = have + (have ? 1 : 0) + r.length;
  if (need > kVantraUiFolderChars) return 0;
  char* end = ui->folder + have;
  if (have) *end++ = '/';
  std::memcpy(end, r.name, r.length);
  end[r.length] = '\0';
  // Remembers the row in the parent page so that leaving puts the selection back on this folder.
  ui->folder_stack[ui->folder_depth++] = row;
  ui->selected = first_row(ui);
  return 1;
}

int vantra_runtime_ui_leave_folder(VantraRuntimeUi* ui) {
  if (!ui || !ui->folder[0]) return 0;
  char* slash = std::strrchr(ui->folder, '/');
  if (slash)
    *slash = '\0';
  else
    ui->folder[0] = '\0';
  ui->selected = ui->folder_depth ? ui->folder_stack[--ui->folder_depth] : 0;
  return 1;
}

void vantra_runtime_ui_page_title(const VantraRuntimeUi* ui, char* buf, size_t cap) {
  if (!buf || !cap) return;
  buf[0] = '\0';
  char page[kVantraUiPageBytes];
  if (!ui || !page_path(ui, page)) return;
  size_t out = 0;
  // Each slash grows to three characters, so every step keeps room for three plus the terminator.
  // Long titles are cut, and a cap of 4 or less gives an empty one.
  for (const char* p = page; *p && out + 4 < cap; ++p) {
    if (*p == '/') {
      std::memcpy(buf + out, " > ", 3);
      out += 3;
    } else {
      buf[out++] = *p;
    }
  }
  buf[out] = '\0';
}

size_t vantra_runtime_ui_page_entry_count(const VantraRuntimeUi* ui) { return ui ? page_rows(ui) : 0; }

// Null means either a folder or no such row. A non-empty name marks the folder, provided the
// caller passes a buffer of at least 2 bytes.
const VantraRuntimeUiItem* vantra_runtime_ui_page_entry(const VantraRuntimeUi* ui, size_t row, char* name,
                                                        size_t cap) {
  if (name && cap) name[0] = '\0';
  VantraUiPageRow r;
  if (!ui || !page_row(ui, row, &r)) return nullptr;
  if (r.item) return r.item;
  if (name && cap) {
    const size_t n = r.length < cap - 1 ? r.length : cap - 1;
    std::memcpy(name, r.name, n);
    name[n] = '\0';
  }
  return nullptr;
}

// Counts only items placed directly on the section's page; items inside folders are left out,
// unlike in the page row count.
size_t vantra_runtime_ui_section_item_count(const VantraRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    if (std::strcmp(item_path(&ui->desc.items[i]), ui->sections[section]) == 0) ++n;
  return n;
}

const VantraRuntimeUiItem* vantra_runtime_ui_section_item(const VantraRuntimeUi* ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    if (std::strcmp(item_path(&ui->desc.items[i]), ui->sections[section]) == 0 && n-- == 0)
      return &ui->desc.items[i];
  return nullptr;
}

size_t vantra_runtime_ui_view_row_count(const VantraRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? page_rows(ui) : ui->section_count;
}

size_t vantra_runtime_ui_view_selected_row(const VantraRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? ui->selected : ui->section;
}

// Gives drawing code one row format for both levels. A section or folder has a null item and an
// empty value.
int vantra_runtime_ui_view_row(const VantraRuntimeUi* ui, size_t index, VantraRuntimeUiRow* out) {
  if (!ui || !out) return 0;
  if (!ui->in_section) {
    if (index >= ui->section_count) return 0;
    std::memset(out, 0, sizeof *out);
    out->enabled = 1;
    copy_cut(out->label, sizeof out->label, ui->sections[index]);
    return 1;
  }
  VantraUiPageRow r;
  if (ui->section >= ui->section_count || !page_row(ui, index, &r)) return 0;
  std::memset(out, 0, sizeof *out);
  out->enabled = 1;
  if (!r.item) {
    // The terminator comes from the memset above, as at most size - 1 bytes are copied.
    const size_t n = r.length < sizeof out->label - 1 ? r.length : sizeof out->label - 1;
    std::memcpy(out->label, r.name, n);
    return 1;
  }
  out->item = r.item;
  copy_cut(out->label, sizeof out->label, r.item->label ? r.item->label : "");
  out->enabled = enabled(ui, r.item) ? 1 : 0;
  format_value(ui, r.item, out->value, sizeof out->value);
  return 1;
}

// Returns 1 when the input is consumed. A closed overlay takes only a fresh Menu press; an open
// one takes everything, including releases and unknown actions.
int vantra_runtime_ui_handle_input(VantraRuntimeUi* ui, int action, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (action != kVantraRuntimeUiMenu || !pressed || repeat) return 0;
    vantra_runtime_ui_open(ui);
    return 1;
  }
  if (!pressed || action < 0 || action > kVantraRuntimeUiAccept) return 1;
  const bool inside = ui->in_section;
  switch (action) {
    case kVantraRuntimeUiMenu:
      if (!repeat) vantra_runtime_ui_close(ui);
      break;
    case kVantraRuntimeUiBack:
      if (repeat) break;
      if (inside)
        back_inside(ui);
      else
        vantra_runtime_ui_close(ui);
      break;
    case kVantraRuntimeUiUp:
    case kVantraRuntimeUiDown: {
      const int direction = action == kVantraRuntimeUiUp ? -1 : 1;
      if (inside) {
        move_selection(ui, direction);
      } else if (ui->section_count) {
        const size_t n = ui->section_count;
        // n is added before subtracting because the index is unsigned: with 4 sections, up from 0
        // gives (0 + 4 - 1) % 4 = 3.
        ui->section = direction > 0 ? (ui->section + 1) % n : (ui->section + n - 1) % n;
      }
      break;
    }
    case kVantraRuntimeUiLeft:
    case kVantraRuntimeUiRight:
      if (inside) vantra_runtime_ui_adjust_current(ui, action == kVantraRuntimeUiLeft ? -1 : 1, 0, repeat);
      break;
    case kVantraRuntimeUiAccept:
      // Accept passes delta 1, so on a range or choice it acts like Right.
      if (inside)
        vantra_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat)
        vantra_runtime_ui_enter_section(ui, ui->section);
      break;
  }
  return 1;
}

// Folders, actions and text items respond only to a fresh activation. Toggles flip in either
// direction but ignore repeats, so a held key does not flicker them. Ranges and choices accept
// repeats and step on.
void vantra_runtime_ui_adjust_current(VantraRuntimeUi* ui, int delta, int activate, int repeat) {
  if (!ui || ui->section >= ui->section_count) return;
  VantraUiPageRow row;
  if (!page_row(ui, ui->selected, &row)) return;
  if (!row.item) {
    if (activate && !repeat) vantra_runtime_ui_enter_folder(ui, ui->selected);
    return;
  }
  const VantraRuntimeUiItem* item = row.item;
  if (!enabled(ui, item)) return;
  const VantraRuntimeUiDesc& d = ui->desc;
  if (item->kind == kVantraRuntimeUiAction) {
    if (!activate || repeat || !d.activate) return;
    if (const char* prompt = confirm_text(ui, item))
      if (vantra_runtime_ui_confirm(ui, item, prompt) != 1) return;
    // The overlay is used again after the callback reports success, so the callback must not
    // destroy it.
    if (d.activate(d.user, item)) {
      set_status_for(ui, "Done", kVantraUiSavedTicks);
      ui->pending = nullptr;
    }
    return;
  }
  if (item->kind == kVantraRuntimeUiText) {
    if (!activate || repeat) return;
    ui->edit[0] = '\0';
    if (d.get_text) {
      if (!d.get_text(d.user, item, ui->edit, sizeof ui->edit)) ui->edit[0] = '\0';
      ui->edit[sizeof ui->edit - 1] = '\0';
    }
    ui->editing = 1;
    return;
  }
  if (!d.get_value || !d.set_value) return;
  int value = 0;
  if (!d.get_value(d.user, item, &value)) return;
  // Steps in 64 bits: a step past the int range is clamped, not wrapped.
  int64_t next;
  if (item->kind == kVantraRuntimeUiToggle) {
    if (repeat) return;
    next = value == 0 ? 1 : 0;
  } else if (item->kind == kVantraRuntimeUiChoice) {
    const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
    if (n <= 0) return;
    const int64_t direction = delta < 0 ? -1 : 1;
    if (item->choice_values) {
      // A value missing from the list is treated as position 0, so Right gives the second choice
      // and Left the last.
      int64_t index = 0;
      for (size_t i = 0; i < item->choice_count; ++i)
        if (item->choice_values[i] == value) {
          index = int64_t(i);
          break;
        }
      // n is added because the remainder can be negative: from index 0 of 3, Left gives (-1 + 3) %
      // 3 = 2.
      next = item->choice_values[((index + direction) % n + n) % n];
    } else {
      // A value below min still lands on a choice: the remainder is never
      // negative.
      int64_t m = (int64_t(value) - item->min + direction) % n;
      if (m < 0) m += n;
      next = m + item->min;
    }
  } else {
    const int64_t step = item->step > 0 ? item->step : 1;
    next = delta < 0 ? int64_t(value) - step : int64_t(value) + step;
    // A volume of 98 with step 5 and max 100 goes to 103 and is cut to 100.
    if (next < item->min) next = item->min;
    if (next > item->max) next = item->max;
  }
  // At the end of a range the clamped value equals the old one, so the host is not called and no
  // "Saved" appears.
  if (next < INT32_MIN || next > INT32_MAX || next == value) return;
  if (d.set_value(d.user, item, int(next))) {
    set_status_for(ui, "Saved", kVantraUiSavedTicks);
    ui->pending = nullptr;
    if (d.changed) d.changed(d.user);
  }
}

// The first press shows the prompt and returns 0; a second press with the same id while the
// message still has ticks returns 1. Pressing a different item starts over with that item.
int vantra_runtime_ui_confirm(VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, const char* prompt) {
  if (!ui || !item) return 0;
  if (ui->pending && ui->status_ticks) {
    const char* a = ui->pending->id ? ui->pending->id : "";
    const char* b = item->id ? item->id : "";
    if (std::strcmp(a, b) == 0) {
      // Cleared on success so that one confirmation covers one activation.
      ui->pending = nullptr;
      return 1;
    }
  }
  set_status_for(ui, prompt ? prompt : "Press again to confirm", kVantraUiStatusTicks);
  ui->pending = item;
  return 0;
}

int vantra_runtime_ui_wants_text_input(const VantraRuntimeUi* ui) { return ui && ui->open && ui->editing ? 1 : 0; }

// ------------------------------------------------------- look, messages

void vantra_runtime_ui_set_backdrop(VantraRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  auto clamp = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };  // NaN as 0
  ui->dim = clamp(dim);
  ui->opacity = clamp(opacity);
}

void vantra_runtime_ui_set_status(VantraRuntimeUi* ui, const char* text) {
  if (!ui) return;
  set_status_for(ui, text, kVantraUiStatusTicks);
  // The prompt is no longer on screen, so the next press must ask again rather than confirm.
  ui->pending = nullptr;
}

// Null or empty for both texts hides the toast.
void vantra_runtime_ui_set_toast(VantraRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_cut(ui->toast_title, sizeof ui->toast_title, title);
  copy_cut(ui->toast_body, sizeof ui->toast_body, body);
}

int vantra_runtime_ui_toast_visible(const VantraRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}
