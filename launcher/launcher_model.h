// The launcher's whole state: one flat record built from the host's records
// when the launcher opens, handed to every page and operation, and committed
// back when it closes. It owns no heap memory; every pointer in it is borrowed
// from the game-info record, the host or the constant system profiles.
//
// Everything here runs on the launcher's UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "launcher/launcher_ng_capi_exports.h"

struct LauncherModel;

// One bindable button of a system's pad.
struct LauncherPadButton {
  const char* label;
  int32_t id;
};

// One pad mode of a system (PlayStation "Auto", Genesis 3- and 6-button).
struct LauncherPadMode {
  int32_t id;
  const char* label;
  int32_t button_count;
};

// Constant per-system description: what differs between consoles for the
// launcher. Operations test systems through `id` ("psx" for the multitap).
struct LauncherSystemProfile {
  const char* id;
  const char* system_name;
  const LauncherPadButton* buttons;
  int32_t button_count;
  const char* pad_art;
  const char* pad_art_analog;
  const char* pad_art_digital;
  int32_t max_players;
  int32_t bind_slots;                 // above 1: a second key per button
  const LauncherPadMode* pad_modes;
  int32_t pad_mode_count;
  const int32_t* gamepad_bind_order;  // button_count entries
  int32_t gamepad_bind_layout[2];
  int32_t paks_follow_players;
  int32_t save_kind;                  // 0 none, 1 battery save, 2 memory card
  int (*fallback_memcard_probe)(LauncherModel* model, int slot);
  int32_t ws_cells;
  int32_t disc_based;
  int (*inspect_disc)(LauncherModel* model, VantraLauncherCInspectResult* info);
  uint32_t hotkey_mask;
  const char* const* panels_dashboard;
  int32_t panels_dashboard_count;
  const char* const* panels_settings;
  int32_t panels_settings_count;
  const char* const* panels_controller;
  int32_t panels_controller_count;
  const char* const* screen_kind_labels;
  int32_t screen_kind_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_label;
  const char* const* renderer_labels; // two entries, or null
  int32_t fixed_sample_rate;
  const char* brand_art;
  const char* wordmark_art;
  size_t max_image_size;              // largest image file selection reads; 0: the 64 MiB cap
  // Whether the bytes of a file can be an image of the system at all (null:
  // any); 0 with the reason for the player when they cannot.
  int (*image_plausible)(const uint8_t* data, size_t size, char* why, size_t why_size);
};

extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_vb;
extern const LauncherSystemProfile kSystemProfile_smsgg;

// The profile a game-info record selects (null record: SNES).
const LauncherSystemProfile* launcher_profile_for(const VantraLauncherCGameInfo* gi);

// Views (pages).
enum {
  kLauncherViewDashboard = 0,
  kLauncherViewSettings = 1,
  kLauncherViewController = 2,
  kLauncherViewNetplay = 3,
  kLauncherViewMods = 4,
  kLauncherViewAssist = 5,
  kLauncherViewCredits = 6,
  kLauncherViewLobby = 7,
  kLauncherViewNetplayMode = 8,
  kLauncherViewNetplaySignin = 9,
};

// Exit actions: the frame loop ends when one is set.
enum {
  kLauncherExitStay = 0,
  kLauncherExitPlay = 1,
  kLauncherExitClose = 2,
  kLauncherExitRelaunch = 3,
};

// ROM status codes.
enum {
  kRomStatusNone = 0,
  kRomStatusVerified = 1,
  kRomStatusNotVerified = 2,
  kRomStatusWrong = 3,
  kRomStatusNotRecognised = 4,
  kRomStatusArchive = 5,
  kRomStatusUnreadable = 6,
};

// Disc inspection result kept in the model (disc systems only).
struct LauncherDiscInfo {
  char disc_serial[16];
  char disc_region[8];
  bool disc_known;
  int32_t disc_verdict;               // 0 none, 1 accepted, 3 rejected
  int32_t disc_layout_ok;
  int32_t disc_netplay_ok;
  char disc_sha256[65];
  char disc_note[160];
  int32_t disc_mount_ok;
};

struct LauncherModel {
  // ---- 1. identity and capabilities (copied from the game-info record) ----
  char title[128];
  char subtitle[64];
  char system_name[64];
  const char* rom_cfg_path;
  bool offers_widescreen;
  bool offers_msu1;
  bool offers_solar_sensor;
  bool in_game;
  bool offers_in_game_launcher;
  bool offers_integer_scale;
  bool offers_hd_pack;
  bool offers_zapper;
  const char* msu1_help;
  const char* msu1_patch_path;
  bool msu1_patch_offer;
  bool msu1_patch_skipped;
  bool has_sram;
  const char* sram_path;
  const char* password_text_path;
  const char* password_name;
  const char* password_record_path;
  const char* password_label;
  int32_t password_record_file_size;
  int32_t password_record_offset;
  VantraLauncherCInspectRomFn inspect_rom;
  VantraLauncherCResolveSbiFn resolve_sbi;
  const VantraLauncherCCardService* memcard_api;
  VantraLauncherCMemcardProbeFn memcard_probe;
  VantraLauncherCVerifyBiosFn verify_bios;
  VantraLauncherCVerifyBiosExFn verify_bios_ex;
  void* verify_bios_user;
  VantraLauncherCPersistSelectionFn persist_selection;
  void* persist_user;
  VantraLauncherCPersistDiscSetFn persist_disc_set;
  bool host_persists_selection;

  // Setup-hook block: copied only when the game offers the setup flow (the
  // PGO and FMV-timing jobs are copied always).
  VantraLauncherCPrepareFn prepare;
  VantraLauncherCJobFn prepare_with_progress;
  VantraLauncherCJobFn rebuild;
  VantraLauncherCJobFn pgo_optimize;
  VantraLauncherCJobFn fmv_timing_optimize;
  VantraLauncherCToolchainReadyFn toolchain_is_ready;
  VantraLauncherCEnsureToolchainFn ensure_toolchain;
  VantraLauncherCToolchainUpdateFn toolchain_update_hook;  // game-info toolchain_update_available
  VantraLauncherCToolchainNoteFn toolchain_note;
  VantraLauncherCCancelJobFn cancel_setup_job;
  VantraLauncherCBiosPrepareFn bios_prepare;
  const char* prepare_button_label;
  const char* prepare_help;
  const char* setup_step_label;
  const char* prepare_busy_text;
  const char* prepare_done_text;
  const char* rebuild_busy_text;
  const char* rebuild_done_text;
  const char* pgo_title;
  const char* pgo_text;
  const char* fmv_title;
  const char* fmv_text;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_busy_text;
  const char* bios_prepare_done_text;
  bool setup_prepare_from_selection;
  bool setup_chain_rebuild;
  bool setup_relaunch_after_build;
  bool setup_auto_finish;
  bool setup_toolchain_step;
  bool sources_missing;
  const char* exports_unavailable;  // why nothing can be extracted, or null
  const char* unwritable_notice;    // why saves or settings cannot be kept, or null

  const char* boxart_path;
  int32_t pak_ports;                  // 0..4
  VantraLauncherCInspectTpakFn inspect_tpak;
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* const* renderer_notes;
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  bool offers_render_pipeline;
  bool hide_smooth_motion;
  bool hide_linear_filtering;
  bool hide_binding_editor;
  bool offers_mouse;
  bool offers_gyro;
  bool offers_scaling_filter;
  bool offers_affine_filter;
  bool offers_frame_blend;
  bool offers_run_ahead;
  bool offers_shader;
  bool netplay_available;
  bool netplay_view_active;
  VantraLauncherCViewChangedFn netplay_view_changed;
  const char* const* netplay_view_labels;
  int32_t netplay_view_count;         // 0..16
  bool setup_flow;

  // ---- 2. memory-card probe state and password text ----
  uint16_t memcard_block_mask[2];
  bool memcard_formatted[2];
  bool memcard_info_valid[2];
  bool memcard_fresh[2];
  int32_t memcard_slots;
  char password_text[128];

  // ---- 3. transfer-pak inspection results ----
  VantraLauncherCTpakInfo tpak_info[4];
  bool tpak_info_valid[4];
  bool inspect_closed_launcher;       // the disc inspector asked to hand off

  // ---- 4. netplay and mod-provider links, mod page state ----
  VantraLauncherCNetplayCallbacks* netplay;
  VantraLauncherCModProvider* mod_provider;
  char mods_message[1024];            // holds a preparation's whole error text
  int32_t selected_mod_feature;
  int32_t selected_mod_package;
  char mods_search[96];               // shared by the Features and Installed packages pages
  // The game-info record's hook that points the mod catalogue at the chosen
  // ROM (null: the catalogue's target is fixed).
  void (*mod_target_rom)(const char* rom_path);

  // ---- 5. ROM patch state ----
  bool offers_rom_patch;
  const char* rom_patch_title;
  const char* patch_cache_dir;
  const char* patched_sha1_expected;
  char rom_patch_status[256];
  char patched_rom_path[512];         // not empty: the path a launch uses
  char patched_rom_sha1[41];

  // ---- 6. settings-feature tables ----
  const char* const* aspect_labels;
  int32_t aspect_count;
  bool aspect_experimental;
  const char* aspect_title;
  const char* aspect_help;
  bool offers_adaptive_view;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  bool offers_assist_tools;
  const char* assist_help;
  bool host_keeps_bindings;
  bool offers_virtual_stylus;
  const char* const* assist_labels;
  int32_t assist_count;               // 0..8
  int32_t assist_chord_tool;          // 0-based tool, -1 none
  const char* credits_text;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t fast_forward_fixed;
  int32_t assist_key_defaults[8];
  int32_t assist_button_defaults[8];
  int32_t player_count;               // 1..profile max_players
  bool offers_pad_modes;
  bool offers_multitap_analog;
  bool offers_transfer_pak;
  bool offers_window_size;
  bool offers_renderer;
  bool offers_internal_resolution;
  bool offers_antialiasing;
  bool offers_texture_filter;
  bool offers_screen_model;
  bool offers_scanlines;
  bool offers_fmv_filter;
  bool offers_frame_interp;
  bool offers_spu_hq;
  bool offers_rewind;
  bool offers_vsync;
  bool offers_vrr;
  bool offers_skip_fmv;
  bool offers_turbo_loads;
  bool needs_bios;
  bool coarse_deadzone;
  bool offers_identity_panel;
  int32_t multitap_analog_default;    // 0..2
  int32_t aspect_modes;               // bit n: view mode n offered
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  const char* identity_text;
  char media_noun[32];
  const char* const* language_labels;
  int32_t language_count;
  const char* bios_name;
  const char* const* bios_filter_patterns;
  int32_t bios_filter_count;
  const char* bios_filter_label;
  const char* const* rom_filter_patterns;
  int32_t rom_filter_count;
  const char* rom_filter_label;

  // ---- 7. ROM identity expectations ----
  uint32_t expected_crc32;
  bool has_expected_crc32;
  const uint8_t* expected_sha256;     // expected_sha256_count digests of 32 bytes
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;
  uint64_t expected_sha1_count;
  const VantraLauncherCRevision* revisions;
  int32_t revision_count;
  const char* rom_help;
  VantraLauncherCDescribeRomFn describe_rom;
  void* describe_rom_user;

  // ---- 8. system profile ----
  const LauncherSystemProfile* profile;

  // ---- 9. ROM state, disc set, disc information ----
  bool rom_selected;
  char rom_path[512];
  char rom_sha1_hex[41];
  char rom_file_name[128];
  char rom_size_text[48];
  bool rom_crc_match;
  bool rom_sha256_match;
  bool rom_sha1_match;
  int32_t rom_status;
  char rom_sha256_hex[65];
  char rom_crc32_text[9];
  char rom_identified_as[128];
  char rom_message[1024];
  const VantraLauncherCDiscEntry* disc_set;
  int32_t disc_count;                 // 0..8
  int32_t disc_index;                 // -1: no disc set
  char disc_paths[8][512];
  char disc_label_buf[8][32];
  LauncherDiscInfo disc_info;
  bool rom_locked;
  const char* cover_art_path;
  bool offers_quick_mods;

  // ---- 10. working and default settings ----
  VantraLauncherCSettings settings;
  VantraLauncherCSettings default_settings;
  bool has_default_settings;
  bool settings_autosave;             // the settings are written to config.ini on close

  // ---- 11. view, exit, controller player, setup wizard, BIOS, job ----
  int32_t view;
  int32_t exit_action;
  int32_t config_player;              // 0..7
  bool setup_open;
  int32_t setup_page;                 // 0 toolchain, 1 media
  bool setup_regen_pending;
  bool toolchain_download;
  bool toolchain_ready;
  bool toolchain_update_available;
  bool toolchain_update_skipped;
  char toolchain_installed_version[64];
  char toolchain_latest_version[64];
  char toolchain_zip_path[512];
  bool pgo_confirm_open;
  bool fmv_timing_confirm_open;
  bool bios_ok;
  bool bios_warn;
  bool bios_needs_rebuild;
  bool bios_built_in;
  bool bios_rejected;
  bool bios_switch_confirm_open;
  bool bios_backup_valid;
  bool bios_play_prompt;
  char bios_status[256];
  char bios_pending_path[512];
  char bios_backup_path[512];
  bool prep_busy;
  // A close during a setup job asks first; a stop, once asked for, keeps the
  // game from starting when the job ends.
  bool setup_close_asked;
  bool setup_stop_requested;
  uint32_t setup_stop_ms;  // SDL ticks of the stop, for a forced one later
  float prep_pulse;
  float prep_progress;                // -1 unknown
  char prep_title[128];
  char prep_status[256];
  char prep_error[256];
  bool prepared_ready;
  char prepared_path[512];

  // ---- 12. netplay page state ----
  char np_player_name[64];
  char np_lobby_url[256];
  char np_room_name[96];
  char np_host_port[16];
  char np_host_address[64];           // advertised address
  char np_join_address[64];
  char np_join_port[16];
  bool np_auto_lobby;
  char np_start_notice[96];
  bool np_in_room;
  int32_t np_room_max_players;
  int32_t np_input_delay;             // frames
  int32_t np_prediction;              // frames
  bool np_rollback;
  int32_t np_selected_lobby;
  char np_status[256];
  bool np_room_settings_open;
  bool np_lobby_mods_open;
  bool np_network_settings_open;
  bool np_moderation_open;
  bool np_join_direct_open;
  int32_t np_room_max_players_reported;
  char np_notice[160];
  bool np_list_requested;
  int32_t np_browse_mode;             // 1 LAN / Direct IP, 2 online
  bool np_lan_room;
  char np_lan_room_address[96];
  int32_t np_manual_delay;
  int32_t np_manual_prediction;
  bool np_multitap_analog;
  char np_public_address[64];
  bool np_public_address_asked;
  char np_relay_text[200];
  bool np_name_modal_open;
  bool np_name_modal_opened_once;
  char np_name_edit[64];
  char np_name_error[128];
  bool np_host_modal_open;
  char np_host_error[128];
  char np_host_password[64];
  char np_preferred_address[64];
  bool np_host_lan;
  char np_host_addresses[8][64];
  char np_host_address_labels[8][64];
  int32_t np_host_address_count;
  bool np_password_modal_open;
  char np_password[64];
  bool np_automatch_open;
  bool np_automatch_found_opened;
  bool np_report_open;
  char np_report_message_id[40];
  char np_report_name[64];
  int32_t np_report_reason;
  char np_report_note[512];
  char np_report_error[128];
  char np_lobby_chat_input[256];
  uint32_t np_lobby_chat_serial;
  bool np_lobby_chat_refocus;
  char np_server_chat_input[256];
  uint32_t np_server_chat_serial;
  bool np_server_chat_refocus;
  bool mods_show_packages;

  // ---- 13. restore defaults ----
  bool restore_defaults_pending;

  // ---- 14. input sources and capture ----
  int32_t pad_device_id[8];
  char pad_device_name[8][64];
  bool skip_confirm_open;
  bool capturing;
  int32_t capture_index;
  int32_t capture_slot;
  bool capture_pad;
  bool map_all;
  bool map_all_wait_release;
  int32_t map_all_step;
  bool camera_capture;
  int32_t camera_index;
  bool assist_capture;
  bool hk_capture;
  int32_t hk_index;
  bool zapper_mouse;
  bool zapper_crosshair;
  // Why the last pick was refused, shown by the settings view and the
  // hotkeys panel; empty when there is nothing to say.
  char settings_notice[128];
  char hk_notice[64];
  // Why the last keyboard binding could not be kept (the binding file would
  // not give it back); empty when it was.
  char bind_notice[192];

  // ---- 15. binding, camera and hotkey label tables ----
  char key_labels[8][24][32];
  char alt_key_labels[8][24][32];
  char pad_labels[8][24][32];
  char camera_labels[12][32];
  char hotkey_labels[26][32];
};

/* ---- record and initialisation ---- */

// Builds the whole record; settings, gi and rom_path may each be null.
void launcher_model_init(LauncherModel* model, const VantraLauncherCSettings* settings,
                         const VantraLauncherCGameInfo* gi, const char* rom_path);
// Copies the working settings into out (when given), then persists the
// cartridge sidecar.
void launcher_model_commit(LauncherModel* model, VantraLauncherCSettings* out);
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

/* ---- display settings ---- */

void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_toggle_fullscreen(LauncherModel* model);
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int scale);
void launcher_model_set_fullscreen(LauncherModel* model, int mode);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_toggle_texture_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
void launcher_model_set_screen_kind(LauncherModel* model, int index);
int launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int index);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);

// Reports every text a cycle can show (for sizing a button to the widest),
// on a scratch copy of the model; returns how many were reported (at most 64).
typedef void (*LauncherModelCycleFn)(LauncherModel* model);
typedef const char* (*LauncherModelLabelFn)(const LauncherModel* model);
int launcher_model_each_cycle_label(const LauncherModel* model, LauncherModelCycleFn cycle,
                                    LauncherModelLabelFn label,
                                    void (*callback)(const char* text, void* user), void* user);

/* ---- renderer, shader and sync settings ---- */

int launcher_model_renderer_offered(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_apply_renderer_settings(LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int mode);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
// Name of an enabled mod feature that forces vertical sync off, or null.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);

/* ---- audio, rewind and input settings ---- */

void launcher_model_cycle_freq(LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_toggle_audio(LauncherModel* model);  // [Sound] EnableAudio
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int frames);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);

/* ---- ROM selection and identity ---- */

// Selects and identifies a ROM (null or "" clears the selection).
void launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
// The patched ROM when one is prepared, else the selected ROM: what a launch uses.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
// 1 when a ROM is selected and the launcher takes it (verified, or
// unverified with no expected digest to check it against).
int launcher_model_rom_accepted(const LauncherModel* model);
// 1 when the mod catalogue follows the chosen ROM and none is accepted yet.
int launcher_model_mods_need_rom(const LauncherModel* model);
int launcher_model_rom_has_fingerprint(const LauncherModel* model);
int launcher_model_rom_headline(const LauncherModel* model, char* out, size_t size);
int launcher_model_rom_report(const LauncherModel* model, char* out, size_t size);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int slot);
const char* launcher_model_disc_label(LauncherModel* model, int slot);
const char* launcher_model_disc_path(const LauncherModel* model, int slot);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int slot);
int launcher_model_disc_ready(const LauncherModel* model, int slot);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int slot);
void launcher_model_set_disc_path(LauncherModel* model, int slot, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);

/* ---- ROM patches ---- */

void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// 1: the launch may go on; 0: it must stop (the reason is in rom_patch_status).
int launcher_model_prepare_rom_patch(LauncherModel* model);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);

/* ---- save data and media options ---- */

// Both keep the old save as <save>.bak first; 1 done, 0 nothing changed.
// An import of the bytes the save holds already changes nothing. Clear
// also keeps the save as "<save name>-cleared-<YYYYMMDD-HHMMSS><extension>"
// beside it (local time; "-2" and on for more Clears in one second), a
// file no later write replaces.
int launcher_model_import_sram(LauncherModel* model, const char* path);
int launcher_model_clear_sram(LauncherModel* model);
// Why the last import or clear failed ("" after a success).
const char* launcher_model_sram_error();
// The file the last successful Clear kept the save as ("" otherwise).
const char* launcher_model_sram_cleared_as();
// Tests: the wall clock that names cleared saves (null: the system's).
void launcher_model_set_wall_clock_for_test(time_t (*now)());
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
int launcher_model_memcard_blocks_used(LauncherModel* model, int slot);
int launcher_model_memcard_slot_count(const LauncherModel* model, int n);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);
int launcher_model_pak_ports(const LauncherModel* model);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int v);
void launcher_model_set_solar_manual_step(LauncherModel* model, int v);
void launcher_model_set_solar_full_sun(LauncherModel* model, int v);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

/* ---- game password ---- */

void launcher_model_password_reload(LauncherModel* model);
// Writes the text to the store and reloads; 1 written.
int launcher_model_password_commit(LauncherModel* model, const char* text);

/* ---- setup gating ---- */

int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
int launcher_model_can_open_mods(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);

/* ---- BIOS ---- */

// BIOS status (a game that needs no BIOS is always usable).
void launcher_model_refresh_bios_status(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
// Sets the BIOS directly (canonical path, backup dropped), verifies, writes the sidecars.
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
// The wizard's regeneration for a BIOS that is not built in: whether one is
// needed, why it cannot start (null: it can), and the button's action.
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);

/* ---- launcher start options and optimisation confirmations ---- */

void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
