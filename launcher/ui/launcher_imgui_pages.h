// The launcher's pages and the page-level state they share: the router and
// its footer, the dashboard with its panel registry, and the pages of the
// settings, controller, assist, mods, netplay, saves, export and jukebox
// groups the router calls. UI thread only, except the export flags, which
// the export workers write.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/ui/launcher_imgui_emoji.h"

struct LauncherModel;
struct LauncherPlatform;
struct LauncherTheme;

namespace vui {

// ---- UI clock (launcher_imgui_clock) ----

// Seconds since the UI started: ImGui's time, or the clock a test set.
double ui_clock_now();
void ui_clock_set_for_test(double (*clock)());

// ---- page router, footer, dashboard (launcher_imgui_router/footer/dashboard) ----

void draw_ui(LauncherModel* model, const LauncherTheme& theme, float width);

// ---- the close while settings wait for the lock (launcher_imgui_close_settings) ----

// At the loop's exit check: true while the window stays open because the
// settings the player changed are not saved yet (queued, and tried on every
// frame); the modal below then says so. Never in the game's own launcher or
// on a stop.
bool close_settings_hold(LauncherModel* model);
// A window's loop starts without a hold.
void close_settings_reset();
// The modal while held: the sentence, and a choice to leave without the
// changes ("Quit without saving", or "Play with the saved settings" for
// PLAY) or go back to the launcher; "Try again" when the cause is not a
// busy lock.
void close_settings_draw(LauncherModel* model, LauncherPlatform* platform);
void draw_footer(LauncherModel* model, const LauncherTheme& theme);
// The tooltip of a disabled PLAY: the first reason that applies.
void play_disabled_reason(const LauncherModel* model, char* out, size_t size);
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, float width);

// One header button of the router: its label and the view it leads to.
struct HeaderButton {
  const char* label;
  int view;
  bool enabled;
};
// The buttons on the right of the header for the model's view (at most 4):
// the view buttons on the dashboard, else "< Back" (none in the lobby).
int header_buttons(const LauncherModel* model, bool exports_busy, HeaderButton out[4]);
// Where "< Back" leads from a view.
int back_view(int view);

struct LauncherPanel {
  const char* id;
  int page;  // 0 dashboard, 1 settings page, 2 controller page
  int zone;
  int (*available)(const LauncherModel* model);
  void (*draw)(LauncherModel* model, const LauncherTheme& theme);
};
extern const LauncherPanel kPanelRegistry[];
const LauncherPanel* find_composed(const char* const* list, int count, const char* id, const LauncherModel* model);
// The dashboard's layout for a window width: 0 stacked, 1 two columns with a
// save panel, 2 two columns without one.
int dashboard_layout(const LauncherModel* model, float width);
// Layout state the dashboard shares with the game and save panels.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// ---- game panel (launcher_imgui_game_panel) ----

void panel_game_draw(LauncherModel* model, const LauncherTheme& theme);
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fill);
void panel_identity_draw(LauncherModel* model, const LauncherTheme& theme);

// The internal-header summary of a cartridge image.
struct SnesRomMeta {
  bool valid;
  bool headered;
  char rom_title[24];
  char country[32];
  char format[32];
  char size_sram[32];
  char revision[32];
};
// Parses the file at path (nothing cached): false when no header is plausible.
bool snes_rom_meta_read(const char* path, SnesRomMeta* meta);
// "32 KiB", "1.5 MiB": KiB below a MiB, a fraction only when not whole.
void byte_size_text(uint64_t bytes, char* out, size_t size);
// The ROM pick's patterns and label: the game's, else the system profile's.
void rom_patterns(const LauncherModel* model, const char* const** list, int* count, const char** label);

// ---- settings, controller and assist pages (more in launcher_imgui_controls.h) ----

void draw_settings(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_tools(LauncherModel* model, const LauncherTheme& theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& theme);

// ---- saves (launcher_imgui_saves) ----

void panel_save_draw(LauncherModel* model, const LauncherTheme& theme);
// The password row (when the game has one) and the battery-save row.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
// The battery-save row's value: the name whole when it fits `avail` (or
// `avail` is 0 or less), else its longest leading bytes that fit with "…".
void save_row_value(const char* name, float avail, char* out, size_t size);
// The row's Import completion and Clear; a failure is kept for the row.
void save_row_import(LauncherModel* model, const char* path);
void save_row_clear(LauncherModel* model);
const char* save_row_note();
// The "New" card pick's completion: the slot takes the file only when it was
// made; otherwise the tile says why.
void memcard_slot_new(LauncherModel* model, int slot, const char* path);

// ---- first-run setup wizard (launcher_imgui_setup) ----

void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
// ASCII case-insensitive substring test; false for a null text.
bool setup_plat_contains_ci(const char* text, const char* needle);
// The wizard's wording by the system name: 1 PlayStation, 2 Game Boy
// Advance, 3 Super Nintendo, 0 other (and null).
int setup_platform_class(const char* system_name);
// The text as the progress modal shows it in `max_height` at `width`: whole
// when it fits, else its longest prefix that fits with "…" appended, never
// cut inside a UTF-8 sequence.
std::string fit_wrapped(const char* text, float width, float max_height);

// ---- mods pages (stand-in until they land) ----

void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_catalog_diagnostics(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);

// ---- netplay pages (launcher_imgui_netplay_pages, _modals, _lobby_*) ----

extern bool g_lobby_settings_synced;
void draw_netplay(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_signin_page(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_password_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_direct_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme& theme);

// ---- netplay operations (launcher_imgui_netplay_ops) ----

// The name other players see: the signed-in account's, else the stored one.
const char* np_effective_name(const LauncherModel* model);
void np_open_name_modal(LauncherModel* model);
// saves/netplay/network settings, through .tmp and a rename: 0 written.
int np_save_network_settings(LauncherModel* model);
// Reads that file once per process, then hands the server to the backend and
// rebuilds the host address list.
void np_read_network_settings(LauncherModel* model);
void np_forget_network_settings_read_for_test();
void np_connect_and_list(LauncherModel* model);
void np_automatch_queue(LauncherModel* model, const char* queue_id);
// The backend's pending failure code as a sentence, shown once.
void np_ingest_last_error(LauncherModel* model, VantraLauncherCNetplayCallbacks* table);
void np_refresh_host_ip(LauncherModel* model);
void np_push_blocks(LauncherModel* model);
void np_join_selected(LauncherModel* model);
// Adopts a started match: the session into the settings, then play.
void np_try_launch(LauncherModel* model);
// The footer's rows of the lobby (view 7) and the lobby browser (view 3).
void draw_footer_lobby(LauncherModel* model, const LauncherTheme& theme, ImVec2 p, float width, float row_y);
void draw_footer_lobby_browser(LauncherModel* model, const LauncherTheme& theme, ImVec2 p, float width,
                               float row_y);

// ---- exports and the SPC jukebox (launcher_imgui_export, _jukebox, _dancer) ----

extern std::atomic<uint8_t> s_map_export_running, s_map_export_finished;
extern std::atomic<uint8_t> s_music_export_running, s_music_export_finished;
extern std::atomic<uint8_t> s_sfx_export_running, s_sfx_export_finished;
extern std::atomic<uint8_t> s_spc_export_running, s_spc_export_finished;
extern bool s_music_export_confirm_open, s_sfx_export_confirm_open;
extern bool s_spc_tracks_scanned, s_spc_tracks_dirty;
extern ImVec2 s_jukebox_anchor;
extern bool s_jukebox_open_req, s_spc_prompt_open_req, s_open_jukebox_after_spc_export;
bool export_flags_busy();
void refresh_spc_tracks();
int spc_track_count();
void start_map_export(LauncherModel* model);
void start_music_export(LauncherModel* model);
// Creates an export folder and opens it in the desktop's file manager.
void open_extract_folder(const char* folder);
void start_sfx_export(LauncherModel* model);
void start_spc_export(LauncherModel* model);
void draw_map_export_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_music_export_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_sfx_export_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_spc_export_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_jukebox_popup(const LauncherTheme& theme);
// The footer's dancer while the jukebox plays; p and width are the footer's.
void draw_footer_dancer(LauncherModel* model, ImVec2 p, float width);

}  // namespace vui

// The registry's exported lookups (part of the launcher library's surface).
extern "C" {
const char* launcher_backend_name();
const vui::LauncherPanel* launcher_panels_all();
const vui::LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const vui::LauncherPanel* panel, const LauncherModel* model);
}
