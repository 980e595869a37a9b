// The overlay object, shared by the model and its two front ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "overlay/vantra_runtime_ui.h"

constexpr size_t kVantraUiFolderChars = 191;
constexpr size_t kVantraUiFolderDepth = 8;
constexpr size_t kVantraUiStatusChars = 47;
constexpr size_t kVantraUiEditBytes = 128;
constexpr size_t kVantraUiToastTitleChars = 95;
constexpr size_t kVantraUiToastBodyChars = 319;
constexpr size_t kVantraUiPageBytes = 256;
constexpr uint32_t kVantraUiStatusTicks = 180;
constexpr uint32_t kVantraUiSavedTicks = 90;
constexpr float kVantraUiDefaultDim = 150.0f / 255.0f;

struct VantraRuntimeUi {
  VantraRuntimeUiDesc desc;
  char** sections;
  size_t section_count;
  int open;
  int in_section;
  size_t section;   // current section
  size_t selected;  // selected row of the page
  char folder[kVantraUiFolderChars + 1];
  size_t folder_depth;
  size_t folder_stack[kVantraUiFolderDepth];
  char status[kVantraUiStatusChars + 1];
  uint32_t status_ticks;
  float status_carry;
  const VantraRuntimeUiItem* pending;
  int editing;
  char edit[kVantraUiEditBytes];
  float dim;
  float opacity;
  char toast_title[kVantraUiToastTitleChars + 1];
  char toast_body[kVantraUiToastBodyChars + 1];
  // Owned by overlays of the standard pages only.
  VantraRuntimeUiItem* owned_items;
  const char** view_labels;
  int* view_values;
  const char** confirm_texts;  // parallel to owned_items
};

// One row of a page: an item, or a folder named by `name` (`length` bytes,
// not terminated).
struct VantraUiPageRow {
  const VantraRuntimeUiItem* item;
  const char* name;
  size_t length;
};

namespace vantra_ui {

// The item's location path ("Settings" for null or empty).
const char* item_path(const VantraRuntimeUiItem* item);
bool path_valid(const char* path);
// The current page's path into `buf` (kVantraUiPageBytes); false when the
// current section is not valid.
bool page_path(const VantraRuntimeUi* ui, char* buf);
// The current page's rows: their number, and one of them.
size_t page_rows(const VantraRuntimeUi* ui);
bool page_row(const VantraRuntimeUi* ui, size_t index, VantraUiPageRow* out);
// A row's value text as the rows and the software renderer show it (96 bytes).
void format_value(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, char* out, size_t cap);
// The confirmation text of an item of the standard pages, or null.
const char* confirm_text(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item);
void copy_cut(char* out, size_t cap, const char* text);

}  // namespace vantra_ui
