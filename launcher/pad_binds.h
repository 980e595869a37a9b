// Gamepad profile store: for one console system, which gamepad source
// (a button or axis name of SDL's gamepad-mapping vocabulary, "dpup",
// "lefty-", ...) drives each input, as one default table ([mapping]) and up
// to 16 per-pad profiles keyed by the pad's GUID text, with their dead zone
// and display name. One text file per system, "input.ini" by default.
#pragma once

#include <cstddef>

struct PadBindsSpec {
  const char* const* keys;      // count input keys of the file, lower case
  const char* const* defaults;  // count default sources
  int count;                    // at most 24 are used
  int direction_count;          // direction inputs the healing rule checks
  int default_deadzone;         // percent
  int key_width;                // 0 or less: the longest key, at least 11
  const char* seed;             // the top of a new file
  const char* const* legacy_probe;  // line prefixes ending in null, or null
  int first_direction;
};

extern const PadBindsSpec kPsxPadSpec;
extern const PadBindsSpec kSnesPadSpec;
extern const PadBindsSpec kN64PadSpec;

constexpr int VUI_PAD_MAX_STORES = 4;
constexpr int kPadBindsMaxInputs = 24;
constexpr int kPadBindsMaxProfiles = 16;

// Every operation takes the system's input table and the store file's path (null: "input.ini";
// a path longer than 1,023 characters is refused, as is an empty one).
void vui_pad_binds_init(const PadBindsSpec* spec, const char* path);
void vui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* pad_id, const char* name,
                            int deadzone);
void vui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* pad_id, const char* name,
                                int custom, int deadzone);
void vui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* pad_id, const char* name);
void vui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* pad_id);
// kind 1: SDL's name of gamepad button `number`; 2: of axis `number` and the
// sign's direction; anything else unbinds the row.
void vui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* pad_id, int input, int kind,
                       int number, int sign);
void vui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* pad_id);
void vui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* pad_id, int input, char* out,
                         size_t capacity);
int vui_pad_binds_known_count(const PadBindsSpec* spec, const char* path);
int vui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int index, char* id_out, size_t id_capacity,
                           char* name_out, size_t name_capacity);
void vui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* pad_id, char* out, size_t capacity);
bool vui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* pad_id);
int vui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* pad_id);
// The file `name` in the folder of `base`; empty when it does not fit.
void vui_pad_binds_sibling_path(const char* base, const char* name, char* out, size_t capacity);

// Tests: every store free again.
void vui_pad_binds_reset_for_test();

// The three systems' wrappers.
#define VUI_PAD_WRAPPERS(sys, label_name)                                                                        \
  void vui_##sys##_pad_binds_init(const char* path);                                                             \
  void vui_##sys##_pad_binds_##label_name(const char* path, const char* pad_id, int input, char* out,            \
                                          size_t capacity);                                                      \
  void vui_##sys##_pad_binds_set(const char* path, const char* pad_id, int input, int kind, int number,          \
                                 int sign);                                                                      \
  void vui_##sys##_pad_binds_reset(const char* path, const char* pad_id);                                        \
  void vui_##sys##_pad_binds_remember(const char* path, const char* pad_id, const char* name, int deadzone);      \
  void vui_##sys##_pad_binds_save_profile(const char* path, const char* pad_id, const char* name, int custom,     \
                                          int deadzone);                                                         \
  void vui_##sys##_pad_binds_rename(const char* path, const char* pad_id, const char* name);                     \
  void vui_##sys##_pad_binds_delete(const char* path, const char* pad_id);                                       \
  int vui_##sys##_pad_binds_known_count(const char* path);                                                       \
  int vui_##sys##_pad_binds_known_at(const char* path, int index, char* id_out, size_t id_capacity,              \
                                     char* name_out, size_t name_capacity);                                      \
  void vui_##sys##_pad_binds_name(const char* path, const char* pad_id, char* out, size_t capacity);             \
  bool vui_##sys##_pad_binds_name_is_custom(const char* path, const char* pad_id);                               \
  int vui_##sys##_pad_binds_deadzone(const char* path, const char* pad_id);

VUI_PAD_WRAPPERS(psx, label)
VUI_PAD_WRAPPERS(snes, label)
VUI_PAD_WRAPPERS(n64, source)

// A gamepad button word of the older SNES controller settings as a source
// ("" for none).
const char* vui_snes_pad_binds_legacy_token(const char* token);
// The launcher's SNES row (Up, Down, Left, Right, A, B, X, Y, L, R, Start,
// Select) as the SNES input table's input, or -1.
int vui_snes_pad_binds_index_from_ui(int index);
// "input.ini" beside the N64 keybinds path.
void vui_n64_pad_binds_path(const char* base, char* out, size_t capacity);
