// The launcher's flat C interface: the records through which a host describes
// its game (VantraLauncherCGameInfo), lends its settings
// (VantraLauncherCSettings) and registers an SPC player, the mod provider and
// netplay tables that the host hands over inside the game-info record. They
// live on the host's floor, which fills them; the functions the launcher
// exports beside them are in launcher/launcher_ng_capi_exports.h.
//
// These records cross the border between the host, the game layer, the
// rebuild host, the mod runtime and the launcher, which are built apart:
// field order, widths and record sizes are part of the interface and are
// pinned by the static_asserts at the end of this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct VantraLauncherCSettings;
struct VantraLauncherCModProvider;
struct VantraLauncherCNetplayCallbacks;
// Defined below with the memory-card records.
struct VantraLauncherCCardService;

/* ------------------------------------------------------------------------ */
/* Netplay session                                                          */
/* ------------------------------------------------------------------------ */

// The settled netplay match. The launcher reads three fields; every other
// byte belongs to the netplay backend and travels unchanged.
typedef struct VantraLauncherCNetplaySession {
  int32_t active;             // non-zero: a session is ready
  int32_t local_slot;         // 0-based seat of the local player, negative: none
  uint8_t backend_a[132];
  uint32_t session_id;        // byte 140
  uint8_t backend_b[104];
} VantraLauncherCNetplaySession;

/* ------------------------------------------------------------------------ */
/* Settings block                                                           */
/* ------------------------------------------------------------------------ */

// The settings block the host lends. Integers are 32-bit signed, booleans
// 32-bit 0/1, texts NUL-terminated within their arrays. Fields named after a
// config.ini key carry that key's value (see launcher_settings.h).
typedef struct VantraLauncherCSettings {
  int32_t OutputMethod;       // 0 SDL, 1 SDL-Software, 2 OpenGL
  int32_t WindowScale;        // 0..8
  int32_t Fullscreen;         // 0 window, 1 borderless, 2 exclusive
  int32_t IgnoreAspectRatio;
  int32_t LinearFiltering;
  int32_t Widescreen;
  int32_t EnableAudio;
  int32_t AudioFreq;          // 8000..96000
  int32_t Volume;             // 0..100
  int32_t Source[8];          // 0 none, 1 keyboard, 2 gamepad (SourceP1, SourceP2)
  int32_t Deadzone[8];        // percent 0..100 (Deadzone, DeadzoneP2)
  int32_t SkipLauncher;
  int32_t Msu1Enabled;
  char Msu1Dir[512];
  int32_t PadMode[8];
  int32_t DisplayAspect;      // 0..2, or an index into the game's aspect labels
  int32_t WindowSize;
  int32_t RendererIndex;      // index into the game's renderer list
  int32_t Supersampling;
  int32_t Antialiasing;
  int32_t TextureFilter;
  int32_t ScreenModel;
  int32_t FrameInterp;
  int32_t InterpFps;
  int32_t SpuHq;
  int32_t SkipFmv;
  int32_t TurboLoads;
  int32_t Language;
  char BiosPath[512];
  char MemcardPath[2][512];
  int32_t MemcardEnabled[2];
  char AudioDevice[128];      // empty: the system default
  int32_t KeyBindings[8][24]; // host-kept bindings (host_keeps_bindings)
  int32_t PadBindings[8][24];
  int32_t MouseButtons[3];
  int32_t MouseSource;
  float MouseSensitivity;
  int32_t MouseInvertX;
  int32_t MouseInvertY;
  int32_t IntegerScale;
  int32_t HdPack;
  char HdPackDir[512];
  int32_t WidescreenCells;
  int32_t AdaptiveView;
  char NetplayName[64];
  VantraLauncherCNetplaySession NetplaySession;
  char Guid[8][40];           // GuidP1, GuidP2
  float GyroSensitivity;
  int32_t ScalingFilter;
  int32_t AffineFilter;
  char SolarZip[16];
  char SolarCountry[8];
  int32_t SolarSource;
  int32_t SolarManualStep;
  int32_t SolarFullSun;
  int32_t DisplayLayout;
  int32_t Multitap;
  int32_t MultitapAnalog;
  int32_t AssistEnabled;
  int32_t FastForwardSpeed;   // in units of 1/fast_forward_fixed
  int32_t AssistKeys[8];
  int32_t AssistButtons[8];
  int32_t RewindDepth;        // [Rewind] Depth
  int32_t RewindInterval;     // [Rewind] Interval
  char Shader[512];
  int32_t FmvFilter;
  int32_t VSync;              // 1 on, 2 off, 3 adaptive, 4 VRR
  int32_t RomPatchEnabled;
  char RomPatchPath[512];
  // Patch record filled when a patch is prepared; cleared at model start.
  char RomPatchSource[512];
  char RomPatchSha1[41];
  char RomPatchCrc32[9];
  int32_t RewindEnabled;      // [Rewind] Enabled
  int32_t DiscNumber;         // 1-based selected disc of a disc set
  int32_t VirtualStylus;
  int32_t FrameBlend;
  int32_t RunAhead;           // 0..4
  char Renderer[64];          // renderer identifier
  int32_t PadSlot[8];         // pad instance id + 1, 0 none
  int32_t Scanlines;
  int32_t ScanlineStrength;   // percent 1..100
  int32_t NetplayView;
  int32_t InternalResolution;
  int32_t ZapperMouse;
  int32_t ZapperCrosshair;
  int32_t RenderThread;
  int32_t PresentThread;
  int32_t FrameGeneration;
  int32_t ShortcutMode;
  // Transfer Pak per port: cartridge ROM, save file and switch (positive on,
  // negative off, 0 automatic).
  char TpakRom[4][512];
  char TpakSave[4][512];
  int32_t TpakEnabled[4];
  // Room for other consoles' settings; keeps the block's size fixed.
  uint8_t Reserved[76];
} VantraLauncherCSettings;

/* ------------------------------------------------------------------------ */
/* SPC player                                                               */
/* ------------------------------------------------------------------------ */

typedef struct VantraLauncherCSpcPlayer {
  int (*play)(const char* spc_path);
  void (*stop)(void);
  void (*set_paused)(int paused);
  void (*set_volume)(float volume);
  int (*get_state)(void);            // 0 stopped, 1 playing, 2 paused, 3 fading
  void (*begin_fadeout)(int milliseconds);
  int (*is_fading)(void);
  void (*shutdown)(void);
} VantraLauncherCSpcPlayer;

/* ------------------------------------------------------------------------ */
/* Records of the game-info hooks                                           */
/* ------------------------------------------------------------------------ */

// A known dump of the game.
typedef struct VantraLauncherCRevision {
  const char* label;      // "the supported ROM" when absent
  const char* sha256;     // 64 hex digits
  const char* sha1;       // 40 hex digits
  const char* crc32;      // 8 hex digits
  int32_t supported;      // this revision is the one the build accepts
  const char* note;
} VantraLauncherCRevision;

// One disc of a multi-disc set.
typedef struct VantraLauncherCDiscEntry {
  int32_t disc_number;    // 0 or less: slot index + 1
  const char* label;
  const char* default_path;
} VantraLauncherCDiscEntry;

typedef struct VantraLauncherCImage {
  int32_t width;
  int32_t height;
  const uint8_t* rgba;    // width * height * 4 bytes
} VantraLauncherCImage;

// Result of the disc inspector (inspect_rom), zeroed by the caller.
typedef struct VantraLauncherCInspectResult {
  char serial[16];
  char region[8];
  int32_t known;
  int32_t verdict;        // 0 none, 1 accepted, 3 rejected
  int32_t layout_ok;
  int32_t netplay_ok;
  char sha256[65];
  char note[160];
  int32_t mount_ok;
  int32_t close_launcher; // non-zero: hand the chosen file to the host
} VantraLauncherCInspectResult;

// Result of the memory-card probe.
typedef struct VantraLauncherCCardInfo {
  int32_t formatted;
  uint8_t block_used[15];
} VantraLauncherCCardInfo;

// Result of the Transfer Pak inspector.
typedef struct VantraLauncherCTpakInfo {
  char title[64];
  char save_kind[32];
  char note[48];
  int32_t rom_kib;
  int32_t save_kib;
} VantraLauncherCTpakInfo;

// Result of the BIOS verify hooks.
typedef struct VantraLauncherCBiosInfo {
  int32_t ok;
  int32_t warn;
  char message[160];
  int32_t needs_rebuild;
  int32_t built_in;
} VantraLauncherCBiosInfo;

// Progress of a setup job: (job, message or null, fraction 0..1 or -1).
typedef void (*VantraLauncherCProgressFn)(void* job, const char* message, float fraction);

typedef int (*VantraLauncherCInspectRomFn)(const char* path, VantraLauncherCInspectResult* out);
typedef int (*VantraLauncherCMemcardProbeFn)(const char* path, VantraLauncherCCardInfo* out);
typedef int (*VantraLauncherCInspectTpakFn)(const char* rom_path, const char* save_path,
                                            VantraLauncherCTpakInfo* out);
typedef int (*VantraLauncherCResolveSbiFn)(const char* disc_path, const char* sbi_path,
                                           char* out, int out_size, char* message,
                                           int message_size);
typedef void (*VantraLauncherCPersistSelectionFn)(void* user, const char* rom_path,
                                                  const char* bios_path);
typedef void (*VantraLauncherCPersistDiscSetFn)(void* user, const char* const* paths, int count,
                                                const char* bios_path);
typedef int (*VantraLauncherCVerifyBiosExFn)(void* user, const char* bios_path,
                                             const char* rom_path, VantraLauncherCBiosInfo* out);
typedef int (*VantraLauncherCVerifyBiosFn)(const char* bios_path, VantraLauncherCBiosInfo* out);
typedef int (*VantraLauncherCPrepareFn)(const char* rom_path, char* out, int out_size,
                                        char* error, int error_size);
typedef int (*VantraLauncherCJobFn)(const char* rom_path, char* out, int out_size, char* error,
                                    int error_size, VantraLauncherCProgressFn progress,
                                    void* job);
typedef int (*VantraLauncherCEnsureToolchainFn)(int mode, const char* zip_path, char* error,
                                                int error_size,
                                                VantraLauncherCProgressFn progress, void* job);
typedef int (*VantraLauncherCBiosPrepareFn)(const char* bios_path, char* error, int error_size,
                                            VantraLauncherCProgressFn progress, void* job);
typedef int (*VantraLauncherCToolchainReadyFn)(void);
typedef int (*VantraLauncherCToolchainUpdateFn)(char* installed, int installed_size,
                                                char* latest, int latest_size);
typedef const char* (*VantraLauncherCToolchainNoteFn)(void);
// Stops the setup job running now (force: at once); 1 when a stop was sent.
typedef int (*VantraLauncherCCancelJobFn)(int force);
typedef int (*VantraLauncherCDescribeRomFn)(void* user, const uint8_t* data, size_t size,
                                            char* text, size_t text_size);
typedef void (*VantraLauncherCViewChangedFn)(int entering);

/* ------------------------------------------------------------------------ */
/* Game-info record                                                         */
/* ------------------------------------------------------------------------ */

// Every text is borrowed (null and "" both mean absent), every int flag is a
// boolean, a list is a pointer plus an int32 count and is ignored when the
// pointer is null or the count is not positive, every hook may be null. The
// host zeroes the whole record before filling it.
typedef struct VantraLauncherCGameInfo {
  // Identity and verification.
  const char* title;
  const char* subtitle;
  uint32_t expected_crc32;
  int32_t has_expected_crc32;
  const uint8_t* expected_sha256;        // expected_sha256_count digests of 32 bytes
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;      // 40 hex digits each
  uint64_t expected_sha1_count;
  int32_t offers_widescreen;
  int32_t player_count;
  int32_t offers_msu1;
  const char* msu1_help;
  const char* msu1_patch_path;
  const char* sram_path;
  const char* system_name;
  const char* theme_name;
  const char* config_path;
  const char* keybinds_path;

  // Capabilities.
  int32_t offers_pad_modes;
  int32_t offers_multitap_analog;
  int32_t multitap_analog_default;
  int32_t offers_transfer_pak;
  int32_t aspect_modes;                  // bit set: bit 1 and bit 2 offer modes 1 and 2
  int32_t offers_window_size;
  int32_t offers_renderer;
  int32_t offers_internal_resolution;
  int32_t offers_antialiasing;
  int32_t offers_texture_filter;
  int32_t offers_screen_model;
  int32_t offers_frame_interp;
  int32_t offers_spu_hq;
  int32_t offers_skip_fmv;
  int32_t offers_turbo_loads;
  int32_t needs_bios;
  int32_t coarse_deadzone;

  // Choice lists and labels.
  const char* media_noun;
  const char* const* language_labels;
  int32_t language_count;
  VantraLauncherCInspectRomFn inspect_rom;
  VantraLauncherCMemcardProbeFn memcard_probe;
  const char* boxart_path;
  const char* const* aspect_labels;
  int32_t aspect_count;
  int32_t aspect_experimental;
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;       // renderer_count entries
  const char* const* renderer_notes;     // renderer_count entries
  int32_t pak_ports;
  VantraLauncherCInspectTpakFn inspect_tpak;
  int32_t hide_binding_editor;
  int32_t offers_mouse;
  int32_t offers_integer_scale;
  int32_t offers_hd_pack;
  const char* password_text_path;
  const char* password_name;
  const char* password_record_path;
  const char* password_label;
  int32_t password_record_file_size;
  int32_t password_record_offset;
  int32_t offers_zapper;
  int32_t offers_solar_sensor;
  int32_t offers_adaptive_view;
  int32_t netplay_enabled;
  struct VantraLauncherCNetplayCallbacks* netplay;
  int32_t netplay_open_at_start;
  const char* np_start_notice;
  int32_t sources_missing;
  VantraLauncherCVerifyBiosFn verify_bios;

  // Setup flow (the hooks and texts are read only with setup_flow set).
  VantraLauncherCPrepareFn prepare;
  const char* prepare_button_label;
  const char* prepare_help;
  const char* rom_cfg_path;
  VantraLauncherCPersistSelectionFn persist_selection;
  void* persist_user;
  struct VantraLauncherCModProvider* mod_provider;
  int32_t offers_gyro;
  int32_t offers_scaling_filter;
  int32_t offers_affine_filter;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  int32_t setup_prepare_from_selection;
  const char* setup_step_label;
  const char* prepare_busy_text;
  const char* prepare_done_text;
  VantraLauncherCJobFn prepare_with_progress;
  VantraLauncherCJobFn rebuild;
  int32_t setup_chain_rebuild;
  int32_t setup_relaunch_after_build;
  const char* rebuild_busy_text;
  const char* rebuild_done_text;
  VantraLauncherCJobFn pgo_optimize;
  const char* pgo_title;
  const char* pgo_text;
  VantraLauncherCJobFn fmv_timing_optimize;
  const char* fmv_title;
  const char* fmv_text;
  int32_t setup_auto_finish;
  int32_t setup_toolchain_step;
  VantraLauncherCToolchainReadyFn toolchain_is_ready;
  VantraLauncherCEnsureToolchainFn ensure_toolchain;
  int32_t offers_rewind;
  int32_t offers_vsync;
  int32_t setup_flow;
  VantraLauncherCToolchainUpdateFn toolchain_update_available;
  VantraLauncherCToolchainNoteFn toolchain_note;
  VantraLauncherCCancelJobFn cancel_setup_job;

  // Remaining fields.
  const char* aspect_title;
  const char* aspect_help;
  const struct VantraLauncherCSettings* default_settings;
  int32_t offers_assist_tools;
  const char* assist_help;
  const char* credits_text;
  int32_t host_keeps_bindings;
  const char* const* assist_labels;
  int32_t assist_count;
  int32_t offers_identity_panel;
  const char* identity_text;
  int32_t offers_shader;
  int32_t offers_fmv_filter;
  const int32_t* assist_key_defaults;    // 8 entries
  const int32_t* assist_button_defaults; // 8 entries
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t offers_rom_patch;
  const char* rom_patch_title;
  const char* patch_cache_dir;
  const char* patched_sha1_expected;
  const VantraLauncherCDiscEntry* disc_set;
  int32_t disc_count;
  const VantraLauncherCImage* icon;
  VantraLauncherCPersistDiscSetFn persist_disc_set;
  int32_t offers_virtual_stylus;
  VantraLauncherCResolveSbiFn resolve_sbi;
  int32_t offers_frame_blend;
  int32_t offers_run_ahead;
  int32_t offers_display_aspect;
  int32_t in_game;
  int32_t offers_in_game_launcher;
  int32_t offers_scanlines;
  const char* const* netplay_view_labels;
  int32_t netplay_view_count;
  const char* const* rom_filter_patterns;
  int32_t rom_filter_count;
  const char* rom_filter_label;
  const char* bios_name;
  const char* const* bios_filter_patterns;
  int32_t bios_filter_count;
  const char* bios_filter_label;
  VantraLauncherCVerifyBiosExFn verify_bios_ex;
  void* verify_bios_user;
  int32_t host_persists_selection;
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  int32_t offers_render_pipeline;
  VantraLauncherCViewChangedFn netplay_view_changed;
  VantraLauncherCBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_busy_text;
  const char* bios_prepare_done_text;
  int32_t assist_chord_tool;             // 1-based; 0 none
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  const VantraLauncherCRevision* revisions;
  int32_t revision_count;
  const char* rom_help;
  VantraLauncherCDescribeRomFn describe_rom;
  void* describe_rom_user;
  int32_t fast_forward_fixed;
  int32_t rom_locked;
  const char* cover_art_path;
  int32_t offers_quick_mods;
  int32_t hide_linear_filtering;
  const struct VantraLauncherCCardService* memcard_api;
  int32_t offers_vrr;
  int32_t hide_smooth_motion;
  int32_t memcard_slots;
  // The overlay the host reads after config_path (its values win), or null.
  const char* local_config_path;
  // Set when the mod catalogue's target is the player's own dump (no
  // expected digest configured): called with the path of every ROM the
  // launcher accepts, and with "" when none is, so the mod runtime matches
  // packages against that image. Null when the target is fixed.
  void (*mod_target_rom)(const char* rom_path);
  // Why this build cannot export (maps, music, sound effects, SPC), or null:
  // the Extract buttons, and the jukebox's offer to extract, stay off with
  // it as their tooltip, so no export is started only to fail.
  const char* exports_unavailable;
  // Why the player's saves or settings cannot be written where the game
  // keeps them (the whole folder and the cause), or null: shown under the
  // save row from the launcher's first frame.
  const char* unwritable_notice;
} VantraLauncherCGameInfo;

/* ------------------------------------------------------------------------ */
/* Mod provider table and its records                                       */
/* ------------------------------------------------------------------------ */

typedef struct VantraLauncherCModAuthorLink {
  char label[64];
  char url[256];
} VantraLauncherCModAuthorLink;

typedef struct VantraLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  VantraLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_label[128];
  char source_url[256];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t removable;
  int32_t needs_attention;
} VantraLauncherCModPackage;

typedef struct VantraLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
} VantraLauncherCModVersion;

typedef struct VantraLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char name[128];
  char author[96];
  VantraLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t needs_attention;
  int32_t camera_input;
  int32_t locked;           // concealable: hidden while the provider conceals
  int32_t badge;            // 0 none, 1 "EXPERIMENTAL", 2 "DEVELOPER"
  int32_t quick_mod;
  int32_t forces_vsync_off; // the feature forces vertical sync off while enabled
} VantraLauncherCModFeature;

typedef struct VantraLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int32_t type;             // 0 boolean, 1 choice, 2 integer, 3 text, 4 binding
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t read_only;
  int32_t display_scaled;
  int32_t allow_wheel;
  int64_t display_divisor;
} VantraLauncherCModOption;

typedef struct VantraLauncherCModChoice {
  char value[128];
  char label[128];
} VantraLauncherCModChoice;

typedef struct VantraLauncherCModDiagnostic {
  int32_t severity;
  char key[192];
  char message[512];
  char related_package[96];
  char related_feature[96];
} VantraLauncherCModDiagnostic;

typedef struct VantraLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t valid;
  char format[64];
  int32_t reserved;
} VantraLauncherCModResource;

// (progress user, fraction, message) -> 0 once the user cancelled.
typedef int (*ModCommitProgressFn)(void* progress_user, float progress, const char* message);
typedef void (*ModImportProgressFn)(void* progress_user, const char* message, float progress);

// 36 slots of pointer size; the user pointer is passed first to every slot.
typedef struct VantraLauncherCModProvider {
  void* user;
  int (*package_count)(void* user);
  int (*package_get)(void* user, int index, VantraLauncherCModPackage* out);
  int (*option_get)(void* user, const char* package_id, int index, VantraLauncherCModOption* out);
  int (*choice_get)(void* user, const char* package_id, const char* option_id, int index,
                    VantraLauncherCModChoice* out);
  int (*version_count)(void* user, const char* package_id);
  int (*version_get)(void* user, const char* package_id, int index,
                     VantraLauncherCModVersion* out);
  int (*install)(void* user, const char* archive_path);
  int (*remove)(void* user, const char* package_id, const char* version);
  int (*enable)(void* user, const char* package_id, int on);
  int (*select)(void* user, const char* package_id, const char* version);
  int (*set_option)(void* user, const char* package_id, const char* option_id,
                    const char* value);
  int (*commit)(void* user, const char* rom_path);
  const char* (*error)(void* user);
  int (*feature_count)(void* user);
  int (*feature_get)(void* user, int index, VantraLauncherCModFeature* out);
  int (*feature_option_get)(void* user, const char* package_id, const char* feature_id,
                            int index, VantraLauncherCModOption* out);
  int (*feature_choice_get)(void* user, const char* package_id, const char* feature_id,
                            const char* option_id, int index, VantraLauncherCModChoice* out);
  int (*feature_enable)(void* user, const char* package_id, const char* feature_id, int on);
  int (*feature_set_option)(void* user, const char* package_id, const char* feature_id,
                            const char* option_id, const char* value);
  int (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int index,
                        VantraLauncherCModDiagnostic* out);
  const char* archive_extension;
  const char* archive_description;
  int (*apply_lobby_mods)(void* user, const char* rom_path);
  int (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
  int (*feature_resource_get)(void* user, const char* package_id, const char* feature_id,
                              int index, VantraLauncherCModResource* out);
  int (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* path);
  // Packages of the catalogue that failed to load.
  int (*catalog_issue_count)(void* user);
  int (*catalog_issue_get)(void* user, int index, VantraLauncherCModDiagnostic* out);
  int32_t conceal_locked;     // hide locked (concealable) features
  int32_t prepare_supported;  // offers the background preparation before play
  // 1 ready, 0 a preparation is needed, anything else a failure.
  int (*needs_prepare)(void* user, const char* rom_path);
  // Changes whenever the prepared content would change.
  uint64_t (*prepare_stamp)(void* user);
  int (*feature_set_quick)(void* user, const char* package_id, const char* feature_id, int on);
  int (*commit_with_progress)(void* user, const char* rom_path, ModCommitProgressFn progress,
                              void* progress_user);
  int (*import_resource)(void* user, const char* package_id, const char* feature_id,
                         const char* resource_id, const char* source_path, const char* rom_path,
                         ModImportProgressFn progress, void* progress_user, char* error,
                         int error_capacity);
} VantraLauncherCModProvider;

/* ------------------------------------------------------------------------ */
/* Netplay records                                                          */
/* ------------------------------------------------------------------------ */

// The records the netplay table fills. Texts are NUL-terminated UTF-8; an
// empty field is all zero. "bool" fields are int32.
typedef struct NetplayLobbyRow {
  char id[40];                  // "lan:<address>:<port>" for LAN / Direct IP
  char name[160];
  int32_t players;
  int32_t max_players;
  int32_t password;
  int32_t latency_ms;           // negative: not measured
  int32_t kind;                 // 1 DIV-Izez, otherwise Standard
  char country[4];
  int32_t spectators_allowed;
  int32_t spectator_places;
  int32_t spectators_present;
  int32_t latency_estimated;
} NetplayLobbyRow;

typedef struct NetplayOnlinePlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char lobby_name[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t local;
} NetplayOnlinePlayer;

typedef struct NetplayLobbyMember {
  int32_t slot;
  char name[64];                // empty: an empty seat
  char account_id[40];
  int32_t ready;
  int32_t host;
  int32_t latency_ms;
  int32_t local;
  int32_t bios_known;
  int32_t has_scph_dump;
  int32_t uses_openbios;
  int32_t spectator;
  int32_t memcard_capable;
  int32_t has_slot1_card;
  int32_t offers_card;
  char country[4];
  int32_t mods_compared;
  int32_t missing_mods;
  int32_t missing_files;
  char missing_files_list[248];
  uint8_t reserved[8];
} NetplayLobbyMember;

typedef struct NetplayLobbyModEntry {
  char package_id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char reason[96];
  int32_t builtin;
  uint8_t reserved_a[4];
  char host_runs[192];
  char feature_ids[188];
  uint8_t reserved_b[4];
} NetplayLobbyModEntry;

typedef struct NetplayChatLine {
  char name[64];
  char message_id[40];
  char account_id[40];
  char text[256];
  int32_t own;
  int32_t system;
  uint32_t serial;
} NetplayChatLine;

typedef struct NetplayAutomatchQueue {
  char id[48];
  char name[64];
  char description[128];
  char release[48];
  int32_t reserved;
} NetplayAutomatchQueue;

typedef struct NetplayAutomatchMatch {
  char opponent_name[64];
  char opponent_handle[64];
  char country[4];
  char queue_name[64];
  int32_t latency_ms;
  int32_t seconds_left;
} NetplayAutomatchMatch;

/* ------------------------------------------------------------------------ */
/* Netplay callback table                                                   */
/* ------------------------------------------------------------------------ */

// The outside netplay backend: a user pointer and 124 slots in fixed order.
// "bool" results are int32 (non-zero true). Slots the launcher never calls
// are kept as untyped pointers so the positions stay fixed.
typedef struct VantraLauncherCNetplayCallbacks {
  void* user_data;
  const char* (*lobby_server_url)(void* user);                                  // 1
  void (*set_lobby_server_url)(void* user, const char* url);                    // 2
  void (*connect)(void* user);                                                  // 3
  int (*is_connected)(void* user);                                              // 4
  void (*pump)(void* user);                                                     // 5
  void (*set_player_name)(void* user, const char* name);                        // 6
  const char* (*suggested_player_name)(void* user);                             // 7
  void (*request_lobby_list)(void* user);                                       // 8
  int (*lobby_count)(void* user);                                               // 9
  int (*lobby_get)(void* user, int index, struct NetplayLobbyRow* out);         // 10
  int (*local_address)(void* user, char* buffer, int capacity);                 // 11
  int (*public_address)(void* user, char* buffer, int capacity);                // 12
  int (*create_lobby)(void* user, const char* name, const char* endpoint, const char* password,
                      const VantraLauncherCSettings* settings, int lan, int max_players); // 13
  int (*join_lobby)(void* user, const char* lobby_id, const char* password,
                    const char* bind_endpoint);                                 // 14
  void (*leave_lobby)(void* user);                                              // 15
  int (*in_room)(void* user);                                                   // 16
  int (*is_host)(void* user);                                                   // 17
  int (*seat_count)(void* user);                                                // 18
  int (*seat_get)(void* user, int index, struct NetplayLobbyMember* out);       // 19
  int (*move_player)(void* user, int from_slot, int to_slot);                   // 20
  void* unused_21;
  void* unused_22;
  void (*set_lobby_mods_ready)(void* user, int ready);                          // 23
  int (*start_match)(void* user);                                               // 24
  int (*launch_pending)(void* user);                                            // 25
  void (*ack_launch)(void* user);                                               // 26
  int (*launch_session)(void* user, VantraLauncherCNetplaySession* out);        // 27
  int (*host_address)(void* user, int index, char* buffer128);                  // 28
  void (*kick_player)(void* user, int slot);                                    // 29
  const char* (*last_error_code)(void* user);                                   // 30
  void (*clear_last_error)(void* user);                                         // 31
  int (*input_delay)(void* user);                                               // 32
  void (*set_input_delay)(void* user, int frames);                              // 33
  int (*room_flag_1)(void* user);                                               // 34
  void* unused_35;
  int (*room_max_players)(void* user);                                          // 36
  int (*room_flag_2)(void* user);                                               // 37
  void* unused_38;
  int (*rollback_enabled)(void* user);                                          // 39
  void (*set_rollback_enabled)(void* user, int on);                             // 40
  int (*input_prediction)(void* user);                                          // 41
  void (*set_input_prediction)(void* user, int frames);                         // 42
  int (*multitap_analog)(void* user);                                           // 43
  void (*set_multitap_analog)(void* user, int on);                              // 44
  int (*connecting)(void* user);                                                // 45
  const char* (*last_error_sentence)(void* user);                               // 46
  void* unused_47;
  void* unused_48;
  void* unused_49;
  void (*cancel_mod_download)(void* user);                                      // 50
  int (*mod_download_progress)(void* user);                                     // 51
  int (*mod_transfer_error)(void* user, char* buffer, int capacity);            // 52
  int (*lobby_kinds_available)(void* user);                                     // 53
  int (*lobby_kind)(void* user);                                                // 54
  void (*set_lobby_kind)(void* user, int kind);                                 // 55
  void (*lobby_mod_plan_edited)(void* user);                                    // 56
  int (*lobby_mod_plan_count)(void* user);                                      // 57
  int (*lobby_mod_plan_get)(void* user, int index, struct NetplayLobbyModEntry* out); // 58
  int (*missing_mod_count)(void* user, int flag);                               // 59
  int (*download_missing_mods)(void* user);                                     // 60
  int (*mod_downloads_supported)(void* user);                                   // 61
  int (*download_mod)(void* user, int index);                                   // 62
  int (*mod_entry_state)(void* user, int index);                                // 63
  int (*request_seat)(void* user, int to_slot);                                 // 64
  int (*request_seat_swap)(void* user, int to_slot);                            // 65
  int (*incoming_swap_request)(void* user, char* name, int capacity, int* their_slot); // 66
  void (*answer_swap_request)(void* user, int accept);                          // 67
  int (*swap_request_state)(void* user);                                        // 68
  void (*clear_swap_request_state)(void* user);                                 // 69
  int (*spectators_allowed)(void* user);                                        // 70
  void (*set_spectators_allowed)(void* user, int on);                           // 71
  int (*spectator_seats_enabled)(void* user);                                   // 72
  int (*spectator_seat_count)(void* user);                                      // 73
  void* unused_74;
  void* unused_75;
  int (*first_spectator_slot)(void* user, int reserved);                        // 76
  void (*set_local_memcard_state)(void* user, int has_card, int offer);         // 77
  int (*guest_memcards_allowed)(void* user);                                    // 78
  void (*set_guest_memcards_allowed)(void* user, int on);                       // 79
  int (*lobby_chat_send)(void* user, const char* text);                         // 80
  int (*lobby_chat_count)(void* user);                                          // 81
  int (*lobby_chat_get)(void* user, int index, struct NetplayChatLine* out);    // 82
  int (*host_may_spectate)(void* user);                                         // 83
  int (*online_player_count)(void* user);                                       // 84
  int (*online_player_get)(void* user, int index, struct NetplayOnlinePlayer* out); // 85
  int (*server_chat_send)(void* user, const char* text);                        // 86
  int (*server_chat_count)(void* user);                                         // 87
  int (*server_chat_get)(void* user, int index, struct NetplayChatLine* out);   // 88
  int (*name_rejected)(void* user, const char* name);                           // 89
  int (*signin_available)(void* user);                                          // 90
  int (*start_signin)(void* user);                                              // 91
  int (*signin_state)(void* user);                                              // 92
  const char* (*account_name)(void* user);                                      // 93
  const char* (*account_handle)(void* user);                                    // 94
  const char* (*signin_error)(void* user);                                      // 95
  void (*sign_out)(void* user);                                                 // 96
  int (*set_account_name)(void* user, const char* name);                        // 97
  int (*report_player)(void* user, const char* const* message_ids, int count, int reason,
                       const char* note);                                       // 98
  void (*set_blocked_accounts)(void* user, const char* list);                   // 99
  void (*set_browse_mode)(void* user, int mode);                                // 100
  int (*automatch_available)(void* user);                                       // 101
  int (*automatch_queue_count)(void* user);                                     // 102
  int (*automatch_queue_get)(void* user, int index, struct NetplayAutomatchQueue* out); // 103
  int (*automatch_join)(void* user, const char* queue_id);                      // 104
  void (*automatch_leave)(void* user);                                          // 105
  int (*automatch_state)(void* user);                                           // 106
  int (*automatch_queue_seconds)(void* user);                                   // 107
  int (*automatch_waiting_count)(void* user);                                   // 108
  int (*automatch_match_info)(void* user, struct NetplayAutomatchMatch* out);   // 109
  void (*automatch_respond)(void* user, int accept);                            // 110
  const char* (*matchmaking_message)(void* user);                               // 111
  int (*connection_type_count)(void* user);                                     // 112
  const char* (*connection_type_name)(void* user, int index, int* id_out);      // 113
  int (*connection_type)(void* user);                                           // 114
  void (*set_connection_type)(void* user, int id);                              // 115
  int (*max_players_limit)(void* user, int div_izez);                           // 116
  int (*set_max_players)(void* user, int players);                              // 117
  int (*accept_launch_record)(void* user, const char* record, char* reason,
                              int capacity);                                    // 118
  void* unused_119;
  void (*browser_start_hook_a)(void* user, int on);                             // 120
  int (*match_relay_text)(void* user, char* buffer, int capacity);              // 121
  void (*set_can_launch)(void* user, int can);                                  // 122
  int (*guests_connecting)(void* user, int reserved);                           // 123
  void (*browser_start_hook_b)(void* user, int on);                             // 124
} VantraLauncherCNetplayCallbacks;

/* ------------------------------------------------------------------------ */
/* Memory-card service                                                      */
/* ------------------------------------------------------------------------ */

// What the Memory Card Manager asks of a card service.
typedef enum VantraCardOp {
  VantraCardOp_Open = 0,
  VantraCardOp_Discard = 1,
  VantraCardOp_Copy = 2,
  VantraCardOp_Delete = 3,
  VantraCardOp_Import = 4,
  VantraCardOp_Export = 5,
  VantraCardOp_Save = 6,
  VantraCardOp_SaveAs = 7,
  VantraCardOp_SetPrimaryBackup = 8,
  VantraCardOp_SetSecondaryBackup = 9,
} VantraCardOp;

// One request, built anew for each call and valid only during it.
typedef struct VantraCardRequest {
  int32_t op;          // VantraCardOp
  int32_t slot;        // the pane (a copy's source)
  int32_t target;      // a copy's destination pane, else 0
  uint32_t confirmed;  // 1 for Discard, Delete, Save and SaveAs
  uint64_t index;      // the save (copy, delete, export), else 0
  uint64_t revision;   // the draft revision the request was prepared against
  const char* path;    // UTF-8, "" when none
} VantraCardRequest;

// One save of a card as the service reports it.
typedef struct VantraCardSaveInfo {
  const char* file_name;
  const char* title;      // UTF-8
  const char* region;
  const char* game_id;
  const char* raw_title;  // as stored (Shift-JIS)
  uint64_t size_bytes;
  uint32_t block_count;
  uint32_t frame_count;   // icon frames, 0..3
  uint32_t frames[3][256];  // 16x16, rows from the top; alpha 24-31, blue 16-23, green 8-15, red 0-7
} VantraCardSaveInfo;

// The service's report on one pane.
typedef struct VantraCardView {
  const char* path;
  const char* status;  // why no card can be shown; null or "" when one can
  const char* error;
  int32_t loaded;
  int32_t valid;
  int32_t structure_ok;
  int32_t writable;
  int32_t unsaved;
  int32_t free_blocks;
  uint16_t used_mask;  // bit i: data block i+1 in use
  uint64_t revision;
  uint64_t save_count;
  const VantraCardSaveInfo* saves;
} VantraCardView;

// The table a host lends to edit PlayStation memory cards; every member may
// be null. Texts and views belong to the service and stay valid until its
// next call.
typedef struct VantraLauncherCCardService {
  int32_t version;  // 1
  void* (*create)(void);
  void (*destroy)(void* handle);
  const VantraCardView* (*view)(void* handle, int32_t slot);
  int32_t (*command)(void* handle, const VantraCardRequest* request, char* error, int32_t error_size);
  const char* (*backup_folder)(void* handle, int32_t index);
} VantraLauncherCCardService;

/* The launcher's exported functions are declared in
   launcher/launcher_ng_capi_exports.h. */

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(VantraLauncherCNetplaySession) == 248, "netplay session is 248 bytes");
static_assert(sizeof(NetplayLobbyRow) == 240, "lobby row is 240 bytes");
static_assert(offsetof(NetplayLobbyRow, players) == 200 && offsetof(NetplayLobbyRow, country) == 220 &&
                  offsetof(NetplayLobbyRow, latency_estimated) == 236, "lobby row layout");
static_assert(sizeof(NetplayOnlinePlayer) == 184, "online player is 184 bytes");
static_assert(offsetof(NetplayOnlinePlayer, lobby_name) == 108 && offsetof(NetplayOnlinePlayer, local) == 180,
              "online player layout");
static_assert(sizeof(NetplayLobbyMember) == 424, "lobby member is 424 bytes");
static_assert(offsetof(NetplayLobbyMember, ready) == 108 && offsetof(NetplayLobbyMember, country) == 152 &&
                  offsetof(NetplayLobbyMember, missing_files_list) == 168, "lobby member layout");
static_assert(sizeof(NetplayLobbyModEntry) == 684, "lobby mod entry is 684 bytes");
static_assert(offsetof(NetplayLobbyModEntry, reason) == 196 && offsetof(NetplayLobbyModEntry, host_runs) == 300 &&
                  offsetof(NetplayLobbyModEntry, feature_ids) == 492, "lobby mod entry layout");
static_assert(sizeof(NetplayChatLine) == 412, "chat line is 412 bytes");
static_assert(offsetof(NetplayChatLine, text) == 144 && offsetof(NetplayChatLine, serial) == 408, "chat line layout");
static_assert(sizeof(NetplayAutomatchQueue) == 292, "automatch queue is 292 bytes");
static_assert(sizeof(NetplayAutomatchMatch) == 204, "automatch match is 204 bytes");
static_assert(offsetof(VantraLauncherCNetplaySession, session_id) == 140, "session id at 140");
static_assert(sizeof(VantraLauncherCSettings) == 11184, "settings block is 11,184 bytes");
static_assert(offsetof(VantraLauncherCSettings, OutputMethod) == 0, "settings block layout");
static_assert(offsetof(VantraLauncherCSettings, Source) == 36, "settings block layout");
static_assert(offsetof(VantraLauncherCSettings, Msu1Dir) == 108, "settings block layout");
static_assert(sizeof(VantraCardRequest) == 40, "card request is 40 bytes");
static_assert(offsetof(VantraCardRequest, index) == 16 && offsetof(VantraCardRequest, path) == 32,
              "card request layout");
static_assert(sizeof(VantraCardView) == 80, "card view is 80 bytes");
static_assert(offsetof(VantraCardView, loaded) == 24 && offsetof(VantraCardView, free_blocks) == 44 &&
                  offsetof(VantraCardView, used_mask) == 48 && offsetof(VantraCardView, revision) == 56 &&
                  offsetof(VantraCardView, saves) == 72,
              "card view layout");
static_assert(sizeof(VantraCardSaveInfo) == 3128, "card save info is 3,128 bytes");
static_assert(offsetof(VantraCardSaveInfo, size_bytes) == 40 && offsetof(VantraCardSaveInfo, frame_count) == 52 &&
                  offsetof(VantraCardSaveInfo, frames) == 56,
              "card save info layout");
static_assert(offsetof(VantraLauncherCCardService, create) == 8 &&
                  offsetof(VantraLauncherCCardService, command) == 32 &&
                  offsetof(VantraLauncherCCardService, backup_folder) == 40 &&
                  sizeof(VantraLauncherCCardService) == 48,
              "card service table layout");
static_assert(sizeof(VantraLauncherCSpcPlayer) == 64, "SPC player table is 64 bytes");
static_assert(sizeof(VantraLauncherCRevision) == 48, "known-dump rows are 48 bytes");
static_assert(sizeof(VantraLauncherCTpakInfo) == 152, "Transfer Pak info is 152 bytes");
static_assert(sizeof(VantraLauncherCModAuthorLink) == 320, "mod record size");
static_assert(sizeof(VantraLauncherCModPackage) == 4148, "mod record size");
static_assert(sizeof(VantraLauncherCModVersion) == 40, "mod record size");
static_assert(sizeof(VantraLauncherCModFeature) == 4420, "mod record size");
static_assert(sizeof(VantraLauncherCModOption) == 1144, "mod record size");
static_assert(sizeof(VantraLauncherCModChoice) == 256, "mod record size");
static_assert(sizeof(VantraLauncherCModDiagnostic) == 900, "mod record size");
static_assert(sizeof(VantraLauncherCModResource) == 2348, "mod record size");
static_assert(sizeof(VantraLauncherCModProvider) == 36 * sizeof(void*), "36 provider slots");
static_assert(offsetof(VantraLauncherCModProvider, commit) == 12 * sizeof(void*), "slot 12");
static_assert(offsetof(VantraLauncherCModProvider, feature_set_option) == 19 * sizeof(void*),
              "slot 19");
static_assert(offsetof(VantraLauncherCModProvider, conceal_locked) == 30 * sizeof(void*),
              "slot 30");
static_assert(offsetof(VantraLauncherCModProvider, import_resource) == 35 * sizeof(void*),
              "slot 35");
static_assert(sizeof(VantraLauncherCNetplayCallbacks) == 125 * sizeof(void*),
              "user pointer and 124 netplay slots");
static_assert(offsetof(VantraLauncherCNetplayCallbacks, in_room) == 16 * sizeof(void*), "slot 16");
static_assert(offsetof(VantraLauncherCNetplayCallbacks, launch_session) == 27 * sizeof(void*),
              "slot 27");
static_assert(offsetof(VantraLauncherCNetplayCallbacks, rollback_enabled) == 39 * sizeof(void*),
              "slot 39");
static_assert(offsetof(VantraLauncherCNetplayCallbacks, max_players_limit) == 116 * sizeof(void*),
              "slot 116");
static_assert(offsetof(VantraLauncherCNetplayCallbacks, guests_connecting) == 123 * sizeof(void*),
              "slot 123");
#endif
