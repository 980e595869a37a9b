// The runtime settings overlay: a settings menu a game host shows over its
// picture, described once by the host (sections, folders and items) and
// asking the host for every value through callbacks. Two front ends draw it:
// a software renderer into a 32-bit ARGB buffer and a Dear ImGui window.
// Time is counted in ticks of 1/60 s. No locking: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct VantraRuntimeUiItem;

enum VantraRuntimeUiKind : uint32_t {
  kVantraRuntimeUiToggle = 0,
  kVantraRuntimeUiRange = 1,
  kVantraRuntimeUiChoice = 2,
  kVantraRuntimeUiAction = 3,
  kVantraRuntimeUiText = 4,  // any other value behaves as a range
};

// Input actions of vantra_runtime_ui_handle_input.
enum VantraRuntimeUiAction : int {
  kVantraRuntimeUiMenu = 0,
  kVantraRuntimeUiBack = 1,
  kVantraRuntimeUiUp = 2,
  kVantraRuntimeUiDown = 3,
  kVantraRuntimeUiLeft = 4,
  kVantraRuntimeUiRight = 5,
  kVantraRuntimeUiAccept = 6,
};

struct VantraRuntimeUiItem {
  const char* id;           // stable identifier, e.g. "display.fullscreen"
  const char* section;      // "Section" or "Section/Folder/..."; null or empty: "Settings"
  const char* label;
  const char* description;  // one line of help
  uint32_t kind;
  int32_t min, max;
  int32_t step;                      // range: per press; 0 or less means 1
  const char* const* choice_labels;  // choice: one per choice, or null for numbers
  size_t choice_count;               // 0: max - min + 1
  const int* choice_values;          // null: min, min + 1, ...
};

struct VantraRuntimeUiDesc {
  const char* title;     // null: "Settings"
  const char* subtitle;  // drawn right-aligned; may be null or empty
  const VantraRuntimeUiItem* items;  // not copied; must outlive the overlay
  size_t item_count;
  void* user;  // first argument of every callback
  int (*get_value)(void* user, const VantraRuntimeUiItem* item, int* out);
  int (*set_value)(void* user, const VantraRuntimeUiItem* item, int value);
  int (*activate)(void* user, const VantraRuntimeUiItem* item);
  int (*is_enabled)(void* user, const VantraRuntimeUiItem* item);  // null: all enabled
  void (*changed)(void* user);
  void (*open_changed)(void* user, int open);
  int (*get_text)(void* user, const VantraRuntimeUiItem* item, char* buf, size_t capacity);
  int (*set_text)(void* user, const VantraRuntimeUiItem* item, const char* text);
  const char* system_name;   // picks the colour theme; null: the default
  const char* accept_label;  // ImGui footer hint; null: "Select"
  const char* back_label;    // null: "Back"
  uint32_t layout_flags;     // bit 0: touch layout (ImGui)
  uint32_t nav_flags;        // bit 0: keys and pad skip disabled items
};

struct VantraRuntimeUiRow {
  const VantraRuntimeUiItem* item;  // null for a section or folder row
  char label[96];
  char value[96];
  int enabled;
};

struct VantraRuntimeUiStandardDesc {
  VantraRuntimeUiDesc base;  // its items and item_count are replaced
  uint64_t items_mask;       // catalogue items to include
  uint32_t view_modes;       // bit 1 fixed widescreen, bit 2 adaptive
  const char* native_label;    // null: "Native"
  const char* fixed_label;     // null: "16:9 fixed"
  const char* adaptive_label;  // null: "Adaptive"
  int32_t window_scale_max;      // 0 or less: 8
  int32_t resolution_scale_max;  // 0 or less: 8
  const VantraRuntimeUiItem* extra_items;  // copied; their strings stay the host's
  size_t extra_item_count;
  int32_t state_slot_count;  // 0 or less: 10
};

// Catalogue bits of VantraRuntimeUiStandardDesc::items_mask.
enum : uint64_t {
  kVantraUiFullscreen = 1ull << 0,
  kVantraUiWindowScale = 1ull << 1,
  kVantraUiViewMode = 1ull << 2,
  kVantraUiWidescreenHud = 1ull << 3,
  kVantraUiIntegerScale = 1ull << 4,
  kVantraUiLinearFilter = 1ull << 5,
  kVantraUiTextureFilter = 1ull << 6,
  kVantraUiResolutionScale = 1ull << 7,
  kVantraUiColorCorrection = 1ull << 8,
  kVantraUiLcdGhosting = 1ull << 9,
  kVantraUiAudio = 1ull << 10,
  kVantraUiVolume = 1ull << 11,
  kVantraUiResume = 1ull << 12,
  kVantraUiSaveState = 1ull << 13,
  kVantraUiLoadState = 1ull << 14,
  kVantraUiReset = 1ull << 15,
  kVantraUiFmvFilter = 1ull << 16,
  kVantraUiReturnToLauncher = 1ull << 17,
  kVantraUiQuit = 1ull << 18,
  kVantraUiMenuDimming = 1ull << 19,
  kVantraUiPauseInMenu = 1ull << 20,
  kVantraUiStateSlot = 1ull << 21,
};

struct VantraRuntimeUi;

// ---- creation
VantraRuntimeUi* vantra_runtime_ui_create(const VantraRuntimeUiDesc* desc);
VantraRuntimeUi* vantra_runtime_ui_create_standard(const VantraRuntimeUiStandardDesc* desc);
void vantra_runtime_ui_destroy(VantraRuntimeUi* ui);

// ---- values through the host
int vantra_runtime_ui_item_enabled(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item);
int vantra_runtime_ui_current_value(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, int* out);
void vantra_runtime_ui_current_text(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, char* buf,
                                    size_t cap);
int vantra_runtime_ui_commit_text(VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, const char* text);

// ---- navigation
int vantra_runtime_ui_is_open(const VantraRuntimeUi* ui);
void vantra_runtime_ui_open(VantraRuntimeUi* ui);
void vantra_runtime_ui_close(VantraRuntimeUi* ui);
int vantra_runtime_ui_open_section(VantraRuntimeUi* ui, const char* name);
void vantra_runtime_ui_enter_section(VantraRuntimeUi* ui, size_t index);
void vantra_runtime_ui_leave_section(VantraRuntimeUi* ui);
int vantra_runtime_ui_enter_folder(VantraRuntimeUi* ui, size_t row);
int vantra_runtime_ui_leave_folder(VantraRuntimeUi* ui);
void vantra_runtime_ui_page_title(const VantraRuntimeUi* ui, char* buf, size_t cap);
size_t vantra_runtime_ui_page_entry_count(const VantraRuntimeUi* ui);
const VantraRuntimeUiItem* vantra_runtime_ui_page_entry(const VantraRuntimeUi* ui, size_t row, char* name,
                                                        size_t cap);
size_t vantra_runtime_ui_section_item_count(const VantraRuntimeUi* ui, size_t section);
const VantraRuntimeUiItem* vantra_runtime_ui_section_item(const VantraRuntimeUi* ui, size_t section, size_t n);
size_t vantra_runtime_ui_view_row_count(const VantraRuntimeUi* ui);
size_t vantra_runtime_ui_view_selected_row(const VantraRuntimeUi* ui);
int vantra_runtime_ui_view_row(const VantraRuntimeUi* ui, size_t index, VantraRuntimeUiRow* out);
// 1 when the input was consumed.
int vantra_runtime_ui_handle_input(VantraRuntimeUi* ui, int action, int pressed, int repeat);
void vantra_runtime_ui_adjust_current(VantraRuntimeUi* ui, int delta, int activate, int repeat);
int vantra_runtime_ui_confirm(VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, const char* prompt);
int vantra_runtime_ui_wants_text_input(const VantraRuntimeUi* ui);

// ---- look and messages
void vantra_runtime_ui_set_backdrop(VantraRuntimeUi* ui, float dim, float opacity);
void vantra_runtime_ui_set_status(VantraRuntimeUi* ui, const char* text);
void vantra_runtime_ui_set_toast(VantraRuntimeUi* ui, const char* title, const char* body);
int vantra_runtime_ui_toast_visible(const VantraRuntimeUi* ui);

// ---- front ends
// Draws into 0xAARRGGBB pixels, rows `stride` bytes apart; counts the status
// line down one tick per frame that draws it.
void vantra_runtime_ui_render_argb8888(VantraRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);
// Between the host's ImGui NewFrame and Render.
void vantra_runtime_ui_render_imgui(VantraRuntimeUi* ui);
