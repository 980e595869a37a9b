// The settings, controller and assist pages' shared pieces: the settings
// rows, the shader presets, the pad binding texts, the player card and its
// source list, the binding capture of SDL events, and the assist shortcuts.
// UI thread only.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

struct LauncherTheme;

namespace vui {

// ---- connected pads (the frame loop's last poll) ----

extern LauncherPad g_pads[kLauncherMaxPads];
extern int g_pad_count;

// ---- settings view and its rows (launcher_imgui_settings) ----

// Whether the last settings layout used two columns.
extern bool g_settings_two_col;
void settings_measure_label(const char* text, void* user);
float settings_fit_w(const char* label, const LauncherTheme& theme, float widest, bool arrow);
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme& theme,
                       LauncherModelCycleFn cycle, LauncherModelLabelFn label_of);
void row_window_scale(LauncherModel* model, const LauncherTheme& theme);
void row_fullscreen(LauncherModel* model, const LauncherTheme& theme);
void row_run_ahead(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme& theme);
// The shared row shapes: a cycle button (true when clicked, after the cycle
// ran), a checkbox calling a toggle, and a combo of the given texts.
bool cycle_row(LauncherModel* model, const LauncherTheme& theme, const char* label, LauncherModelCycleFn cycle,
               LauncherModelLabelFn label_of, const char* tooltip = nullptr, bool enabled = true);
bool checkbox_row(LauncherModel* model, const LauncherTheme& theme, const char* label, const char* id, bool value,
                  void (*toggle)(LauncherModel*), const char* tooltip = nullptr);
// The row of a config.ini key. One that another file sets (config.local.ini
// or an included file) is shown, while this lives, with the value the game
// uses but cannot be changed, and ends with a line naming the file a change
// must go to; one that waits to be saved ends with its unsaved_note.
// `also` is another key of the section the row sets with it.
class SetElsewhere {
 public:
  SetElsewhere(const char* section, const char* key, const char* also = nullptr);
  ~SetElsewhere();
  SetElsewhere(const SetElsewhere&) = delete;
  SetElsewhere& operator=(const SetElsewhere&) = delete;

 private:
  const char* section_;
  const char* key_;
  const char* also_;
  const char* file_;
};
// Saves [Graphics] Fullscreen as the model has it: at once when the
// settings lock is free, else on a later frame (the window never waits for
// it).
void save_fullscreen(const LauncherModel* model);
// After the control of a key the window saved: "Not saved: <cause>" in the
// warning colour while config.ini does not hold it (beside the control, or
// below it when the row has no room).
void unsaved_note(const char* section, const char* key);
// The same for a control that sets several keys: the first one waiting.
struct SettingsKey {
  const char* section;
  const char* key;
};
void unsaved_note_any(std::initializer_list<SettingsKey> keys);
// Whether the display / audio panel shows more than its basic rows.
bool display_panel_extended(const LauncherModel* model);
bool audio_panel_extended(const LauncherModel* model);
// A tooltip after the normal hover delay (or at once), for the last item.
void tooltip_delayed(const char* text);
void tooltip_now(const char* text, bool when_disabled = false);
// At once, also over a disabled item, wrapped to a width that fits the window.
void tooltip_wrapped(const char* text);
// Opens a folder in the desktop's file manager (SDL_OpenURL with the
// folder's file URL); false, with the sentence to show (it names the folder
// and the cause), when it could not.
bool open_folder(const char* path, std::string* why);
// The same for a folder button at `place`: a failure becomes that place's
// note, which draw_folder_note shows until the button's next success.
void open_folder_at(const char* place, const char* path);
void draw_folder_note(const char* place, const LauncherTheme& theme);

// ---- display panel (launcher_imgui_display) ----

struct ShaderPresetEntry {
  std::string name;
  std::string path;
};
extern std::vector<ShaderPresetEntry> g_shader_presets;
void refresh_shader_presets();
bool shader_path_matches(const char* preset_path, const char* configured);
// The folder refresh_shader_presets walks (resolved on its first call).
const std::string& shader_folder();
// Tests: walk another folder from now on.
void shader_folder_for_test(const char* folder);
// The path a picked preset is stored as.
std::string shader_preset_stored_path(const LauncherModel* model, const ShaderPresetEntry& preset);
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_render_pipeline_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);

// ---- audio panel (launcher_imgui_audio) ----

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_buffer_setting(LauncherModel* model, const LauncherTheme& theme);
bool draw_audio_buffer_slider(const char* id, int* milliseconds);
// The slider position and caption word of a buffer target in milliseconds.
int audio_buffer_position(int milliseconds);
const char* audio_buffer_word(int milliseconds);

// ---- system, solar, transfer pak and hotkeys panels (launcher_imgui_settings_panels) ----

void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int port);
void pak_kind_picker(LauncherModel* model, int port, float width);
// The hotkeys the panel offers (bit n: hotkey n).
uint32_t hotkeys_offered(const LauncherModel* model);
// Columns of the hotkey table for a content width.
int hotkey_columns(float width);
// Pak card columns and width for a content width and card count.
int pak_columns(float width, float gap, int cards, float* card_width);

// ---- pad texts, controller and input panels, player card (launcher_imgui_controller) ----

const char* settings_pad_button_label(int button);
void settings_pad_label(int value, char* out, size_t size);
bool draw_folder_button(const char* id, const char* tooltip, const LauncherTheme& theme);
void draw_player_panel(LauncherModel* model, const LauncherTheme& theme, int player, float width);
void draw_source_selectables(LauncherModel* model, int player);
const char* player_src_display_label(const LauncherModel* model, int player, char buffer[128]);
bool player_pad_is_live(const LauncherModel* model, int player);
extern int s_player_tab;
// One gamepad entry of the source list.
struct SourceEntry {
  char guid[40];
  char label[64];
  int id;
  bool connected;
};
// The gamepad entries the source list shows for a player (at most 32).
int source_entries(const LauncherModel* model, int player, SourceEntry out[32]);

// ---- controller configuration view and binding tables (launcher_imgui_controller_config) ----

void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
void draw_binding_tables(LauncherModel* model, const LauncherTheme& theme);
// The common table's "Auto Map All" run: next step, -1 when none runs.
extern int s_automap_i;
extern int s_automap_player;

// ---- event capture (launcher_imgui_capture) ----

// Hands an SDL event to an active binding capture; true when consumed.
bool try_capture(LauncherModel* model, const SDL_Event& event);
// The pad side of a capture from the frame loop's poll.
void pad_capture(LauncherModel* model);

// ---- assist shortcuts (launcher_imgui_assist) ----

void assist_pad_label(const LauncherModel* model, int value, char buffer[112]);
bool assist_pad_column_available(const LauncherModel* model);
void draw_assist_pad_chord_hint(const LauncherModel* model, const LauncherTheme& theme);
// The shortcut section: the page form or the controller view's card form.
void draw_assist_shortcuts(LauncherModel* model, const LauncherTheme& theme, bool card);

// ---- mods pages used here ----

void mod_note_error(LauncherModel* model);
void draw_mod_feature_option(LauncherModel* model, const VantraLauncherCModFeature& feature,
                             const VantraLauncherCModOption& option);

}  // namespace vui
