// The launcher model: initialisation from the host's records, commit, the
// view switch and restore-defaults.
#include "common/regular_file.h"
#include "launcher/launcher_model.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_internal.h"

// Cuts the text to fit and always terminates it: \"abcdef\" into 4 bytes gives \"abc\". A null
// source gives an empty string, and a null or zero-sized target is left alone. The source must not
// overlap the target.
void safe_copy(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The size is that of the buffer with its terminator, so 1024 admits 1023 characters. A refusal
// leaves its reason in settings_notice; a path that passes clears whatever notice stood there. A
// null path passes as an empty one.
bool lm_config_path_storable(LauncherModel* m, const char* path, size_t size) {
  const char* p = path ? path : "";
  if (std::strchr(p, '#')) {
    safe_copy(m->settings_notice, sizeof m->settings_notice, "config.ini cannot store a path containing '#'.");
    return false;
  }
  if (std::strlen(p) >= size) {
    std::snprintf(m->settings_notice, sizeof m->settings_notice,
                  "config.ini cannot store a path longer than %zu characters.", size - 1);
    return false;
  }
  m->settings_notice[0] = '\0';
  return true;
}

// The two nulls differ: a null first text matches nothing, while a null second one is compared as
// an empty string.
bool lps_streq_ci(const char* a, const char* b) {
  if (!a) return false;
  if (!b) b = "";
  return strcasecmp(a, b) == 0;
}

namespace {

bool present(const char* text) { return text && text[0]; }

template <typename T>
T clamp(T v, T lo, T hi) {
  return std::min(std::max(v, lo), hi);
}

// The file is opened and closed again just to learn whether it can be read, so the answer holds
// for this moment only.
bool opens_for_reading(const char* path) {
  if (!present(path)) return false;
  FILE* f = FopenRegularFile(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Copies the host's record into a model that launcher_model_init has just zeroed, so whatever is
// skipped here stays null or 0. Title, subtitle, system name and media noun are copied as text;
// the other strings, tables and callbacks are kept as pointers and must outlive the model.
void copy_identity(LauncherModel* m, const VantraLauncherCGameInfo* gi) {
  safe_copy(m->title, sizeof m->title, present(gi->title) ? gi->title : "Unknown Game");
  safe_copy(m->subtitle, sizeof m->subtitle, gi->subtitle);
  safe_copy(m->system_name, sizeof m->system_name, gi->system_name);
  m->rom_cfg_path = gi->rom_cfg_path;
  m->offers_widescreen = gi->offers_widescreen != 0;
  m->offers_msu1 = gi->offers_msu1 != 0;
  m->offers_solar_sensor = gi->offers_solar_sensor != 0;
  m->in_game = gi->in_game != 0;
  m->offers_in_game_launcher = gi->offers_in_game_launcher != 0;
  m->offers_integer_scale = gi->offers_integer_scale != 0;
  m->offers_hd_pack = gi->offers_hd_pack != 0;
  m->offers_zapper = gi->offers_zapper != 0;
  m->msu1_help = gi->msu1_help;
  m->msu1_patch_path = gi->msu1_patch_path;
  m->sram_path = gi->sram_path;
  m->has_sram = present(gi->sram_path);
  m->password_text_path = gi->password_text_path;
  m->password_name = gi->password_name;
  m->password_record_path = gi->password_record_path;
  m->password_label = gi->password_label;
  m->password_record_file_size = gi->password_record_file_size;
  m->password_record_offset = gi->password_record_offset;
  m->inspect_rom = gi->inspect_rom;
  m->resolve_sbi = gi->resolve_sbi;
  m->memcard_api = gi->memcard_api;
  m->memcard_probe = gi->memcard_probe;
  m->memcard_slots = gi->memcard_slots;
  m->verify_bios = gi->verify_bios;
  m->verify_bios_ex = gi->verify_bios_ex;
  m->verify_bios_user = gi->verify_bios_user;
  m->persist_selection = gi->persist_selection;
  m->persist_user = gi->persist_user;
  m->persist_disc_set = gi->persist_disc_set;
  m->host_persists_selection = gi->host_persists_selection != 0;

  // The optimisation jobs stand apart from the setup flow.
  m->pgo_optimize = gi->pgo_optimize;
  m->pgo_title = gi->pgo_title;
  m->pgo_text = gi->pgo_text;
  m->fmv_timing_optimize = gi->fmv_timing_optimize;
  m->fmv_title = gi->fmv_title;
  m->fmv_text = gi->fmv_text;
  m->setup_flow = gi->setup_flow != 0;
  m->sources_missing = gi->sources_missing != 0;
  // An empty text is stored as null, so readers need test only the pointer.
  m->exports_unavailable = present(gi->exports_unavailable) ? gi->exports_unavailable : nullptr;
  m->unwritable_notice = present(gi->unwritable_notice) ? gi->unwritable_notice : nullptr;
  // Without the setup flow these hooks and texts stay null, even when the host supplied them.
  if (m->setup_flow) {
    m->prepare = gi->prepare;
    m->prepare_with_progress = gi->prepare_with_progress;
    m->rebuild = gi->rebuild;
    m->toolchain_is_ready = gi->toolchain_is_ready;
    m->ensure_toolchain = gi->ensure_toolchain;
    m->toolchain_update_hook = gi->toolchain_update_available;
    m->toolchain_note = gi->toolchain_note;
    m->cancel_setup_job = gi->cancel_setup_job;
    m->bios_prepare = gi->bios_prepare;
    m->prepare_button_label = gi->prepare_button_label;
    m->prepare_help = gi->prepare_help;
    m->setup_step_label = gi->setup_step_label;
    m->prepare_busy_text = gi->prepare_busy_text;
    m->prepare_done_text = gi->prepare_done_text;
    m->rebuild_busy_text = gi->rebuild_busy_text;
    m->rebuild_done_text = gi->rebuild_done_text;
    m->bios_prepare_title = gi->bios_prepare_title;
    m->bios_prepare_note = gi->bios_prepare_note;
    m->bios_prepare_button = gi->bios_prepare_button;
    m->bios_prepare_busy_text = gi->bios_prepare_busy_text;
    m->bios_prepare_done_text = gi->bios_prepare_done_text;
    m->setup_prepare_from_selection = gi->setup_prepare_from_selection != 0;
    m->setup_chain_rebuild = gi->setup_chain_rebuild != 0;
    m->setup_relaunch_after_build = gi->setup_relaunch_after_build != 0;
    m->setup_auto_finish = gi->setup_auto_finish != 0;
    m->setup_toolchain_step = gi->setup_toolchain_step != 0;
  }

  m->boxart_path = gi->boxart_path;
  m->pak_ports = clamp(gi->pak_ports, 0, 4);
  m->inspect_tpak = gi->inspect_tpak;
  m->audio_device_labels = gi->audio_device_labels;
  m->audio_device_count = gi->audio_device_count;
  m->renderer_labels = gi->renderer_labels;
  m->renderer_count = gi->renderer_count;
  m->renderer_ids = gi->renderer_ids;
  m->renderer_notes = gi->renderer_notes;
  m->internal_resolution_labels = gi->internal_resolution_labels;
  m->internal_resolution_values = gi->internal_resolution_values;
  m->internal_resolution_count = gi->internal_resolution_count;
  m->internal_resolution_note = gi->internal_resolution_note;
  m->offers_render_pipeline = gi->offers_render_pipeline != 0;
  m->hide_smooth_motion = gi->hide_smooth_motion != 0;
  m->hide_linear_filtering = gi->hide_linear_filtering != 0;
  m->hide_binding_editor = gi->hide_binding_editor != 0;
  m->offers_mouse = gi->offers_mouse != 0;
  m->offers_gyro = gi->offers_gyro != 0;
  m->offers_scaling_filter = gi->offers_scaling_filter != 0;
  m->offers_affine_filter = gi->offers_affine_filter != 0;
  m->offers_frame_blend = gi->offers_frame_blend != 0;
  m->offers_run_ahead = gi->offers_run_ahead != 0;
  m->offers_shader = gi->offers_shader != 0;

  m->netplay = gi->netplay;
  // The callbacks pointer is kept even when netplay is off, so this flag, not the pointer, says
  // whether netplay may be offered. When it is true the pointer is certain to be set.
  m->netplay_available = gi->netplay_enabled != 0 && gi->netplay != nullptr;
  m->netplay_view_changed = gi->netplay_view_changed;
  m->netplay_view_labels = gi->netplay_view_labels;
  // Without labels or without netplay the count is 0, which later makes normalise_settings put
  // NetplayView back to 0.
  m->netplay_view_count = (m->netplay_available && gi->netplay_view_labels)
                              ? clamp(gi->netplay_view_count, 0, 16)
                              : 0;
  m->mod_provider = gi->mod_provider;
  m->mod_target_rom = gi->mod_provider ? gi->mod_target_rom : nullptr;

  m->offers_rom_patch = gi->offers_rom_patch != 0;
  m->rom_patch_title = gi->rom_patch_title;
  m->patch_cache_dir = gi->patch_cache_dir;
  m->patched_sha1_expected = gi->patched_sha1_expected;

  m->aspect_labels = gi->aspect_labels;
  m->aspect_count = gi->aspect_count;
  m->aspect_experimental = gi->aspect_experimental != 0;
  m->aspect_title = gi->aspect_title;
  m->aspect_help = gi->aspect_help;
  m->offers_adaptive_view = gi->offers_adaptive_view != 0;
  m->display_layout_labels = gi->display_layout_labels;
  m->display_layout_count = gi->display_layout_count;
  m->offers_assist_tools = gi->offers_assist_tools != 0;
  m->assist_help = gi->assist_help;
  m->host_keeps_bindings = gi->host_keeps_bindings != 0;
  m->offers_virtual_stylus = gi->offers_virtual_stylus != 0;
  m->assist_labels = gi->assist_labels;
  m->assist_count = clamp(gi->assist_count, 0, 8);
  // The host counts tools from 1 and the model from 0, with -1 for none. With three tools, 3
  // becomes 2, while 0 and 4 both become -1. The count has to be clamped first, as it is the upper
  // limit here.
  m->assist_chord_tool = (gi->assist_chord_tool >= 1 && gi->assist_chord_tool <= m->assist_count)
                             ? gi->assist_chord_tool - 1
                             : -1;
  m->credits_text = present(gi->credits_text) ? gi->credits_text
                                              : "Credits have not been supplied for this title.";
  // A minimum below 1 becomes 2, and the maximum is lifted to at least the minimum so that the
  // later clamp has a valid range: 0 and 0 give 2 to 2, 3 and 8 stay as given.
  m->fast_forward_min = gi->fast_forward_min < 1 ? 2 : gi->fast_forward_min;
  m->fast_forward_max = std::max(m->fast_forward_min, gi->fast_forward_max);
  m->fast_forward_fixed =
      (gi->fast_forward_fixed >= 1 && gi->fast_forward_fixed <= 1000) ? gi->fast_forward_fixed : 1;
  // Both tables are needed; with either one absent, normalise_settings takes the defaults from the
  // settings instead.
  if (gi->assist_key_defaults && gi->assist_button_defaults) {
    std::memcpy(m->assist_key_defaults, gi->assist_key_defaults, sizeof m->assist_key_defaults);
    std::memcpy(m->assist_button_defaults, gi->assist_button_defaults,
                sizeof m->assist_button_defaults);
  }
  // Zero means the host did not say and gives 2; otherwise -3 becomes 1 and 12 becomes 8. The
  // system profile may lower the number further during initialisation.
  m->player_count = gi->player_count == 0 ? 2 : clamp(gi->player_count, 1, 8);
  m->offers_pad_modes = gi->offers_pad_modes != 0;
  m->offers_multitap_analog = gi->offers_multitap_analog != 0;
  m->offers_transfer_pak = gi->offers_transfer_pak != 0;
  m->offers_window_size = gi->offers_window_size != 0;
  m->offers_renderer = gi->offers_renderer != 0;
  m->offers_internal_resolution = gi->offers_internal_resolution != 0;
  m->offers_antialiasing = gi->offers_antialiasing != 0;
  m->offers_texture_filter = gi->offers_texture_filter != 0;
  m->offers_screen_model = gi->offers_screen_model != 0;
  m->offers_scanlines = gi->offers_scanlines != 0;
  m->offers_fmv_filter = gi->offers_fmv_filter != 0;
  m->offers_frame_interp = gi->offers_frame_interp != 0;
  m->offers_spu_hq = gi->offers_spu_hq != 0;
  m->offers_rewind = gi->offers_rewind != 0;
  m->offers_vsync = gi->offers_vsync != 0;
  m->offers_vrr = gi->offers_vrr != 0;
  m->offers_skip_fmv = gi->offers_skip_fmv != 0;
  m->offers_turbo_loads = gi->offers_turbo_loads != 0;
  m->needs_bios = gi->needs_bios != 0;
  m->coarse_deadzone = gi->coarse_deadzone != 0;
  m->offers_identity_panel = gi->offers_identity_panel != 0;
  m->multitap_analog_default = clamp(gi->multitap_analog_default, 0, 2);
  m->aspect_modes = gi->aspect_modes;
  // Taken over only as a complete set, so the count never speaks for a missing table.
  if (gi->texture_filter_labels && gi->texture_filter_values && gi->texture_filter_count >= 1) {
    m->texture_filter_labels = gi->texture_filter_labels;
    m->texture_filter_values = gi->texture_filter_values;
    m->texture_filter_count = gi->texture_filter_count;
  }
  m->identity_text = gi->identity_text;
  safe_copy(m->media_noun, sizeof m->media_noun, present(gi->media_noun) ? gi->media_noun : "ROM");
  m->language_labels = gi->language_labels;
  m->language_count = gi->language_count;
  m->bios_name = gi->bios_name;
  m->bios_filter_patterns = gi->bios_filter_patterns;
  m->bios_filter_count = gi->bios_filter_count;
  m->bios_filter_label = gi->bios_filter_label;
  m->rom_filter_patterns = gi->rom_filter_patterns;
  m->rom_filter_count = gi->rom_filter_count;
  m->rom_filter_label = gi->rom_filter_label;

  m->expected_crc32 = gi->expected_crc32;
  m->has_expected_crc32 = gi->has_expected_crc32 != 0;
  m->expected_sha256 = gi->expected_sha256;
  // The count is forced to 0 when there is no list, so a loop over it cannot touch a null pointer.
  m->expected_sha256_count = gi->expected_sha256 ? gi->expected_sha256_count : 0;
  m->expected_sha1 = gi->expected_sha1;
  m->expected_sha1_count = gi->expected_sha1 ? gi->expected_sha1_count : 0;
  if (gi->revisions && gi->revision_count >= 1) {
    m->revisions = gi->revisions;
    m->revision_count = gi->revision_count;
  }
  m->rom_help = gi->rom_help;
  m->describe_rom = gi->describe_rom;
  m->describe_rom_user = gi->describe_rom_user;

  // A disc set counts only its leading entries with a default path.
  if (gi->disc_set && gi->disc_count >= 1 && present(gi->disc_set[0].default_path)) {
    int n = 0;
    // At most eight discs count, and the first gap ends the set: paths at entries 0, 1 and 3 give
    // two discs.
    const int limit = std::min(gi->disc_count, 8);
    while (n < limit && present(gi->disc_set[n].default_path)) ++n;
    m->disc_set = gi->disc_set;
    m->disc_count = n;
  }
}

bool in_set(int v, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Settings normalisation shared by initialisation and restore-defaults. Only
// an unset rewind (0) gets the defaults: any depth or interval that config.ini
// gives stays as it is, so a launcher that was only opened changes nothing.
void normalise_rewind_and_run_ahead(VantraLauncherCSettings* s) {
  // Negative values are treated as unset too, so a depth of -1 becomes 50.
  if (s->RewindDepth <= 0) s->RewindDepth = 50;
  if (s->RewindInterval <= 0) s->RewindInterval = 15;
}

// Brings the loaded settings into the ranges the host's record allows. It needs copy_identity to
// have run, since it reads the offers and counts stored there, and it leaves whatever depends on
// the system profile to normalise_after_profile.
void normalise_settings(LauncherModel* m, const VantraLauncherCGameInfo* gi) {
  VantraLauncherCSettings* s = &m->settings;
  if (s->NetplayView < 0 || s->NetplayView >= m->netplay_view_count) s->NetplayView = 0;
  // DiscNumber counts from 1 and disc_index from 0. In a set of three, 2 gives 1, 0 gives 0 and 9
  // gives 2; without a set the index is -1. The setting itself is not changed.
  m->disc_index = m->disc_count >= 1 ? clamp(s->DiscNumber - 1, 0, m->disc_count - 1) : -1;
  normalise_rewind_and_run_ahead(s);
  // A patch cannot stay enabled without a path, and when the host offers no patching the saved
  // path is dropped as well.
  if (m->offers_rom_patch) {
    if (!present(s->RomPatchPath)) s->RomPatchEnabled = 0;
  } else {
    s->RomPatchEnabled = 0;
    s->RomPatchPath[0] = '\0';
  }
  // These three are emptied at each start, whatever the loaded settings held.
  s->RomPatchSource[0] = '\0';
  s->RomPatchSha1[0] = '\0';
  s->RomPatchCrc32[0] = '\0';
  s->FastForwardSpeed = clamp(s->FastForwardSpeed, m->fast_forward_min, m->fast_forward_max);
  // With host defaults, a binding of 0 means unset and takes the default for its tool. Without
  // them it goes the other way: the bindings as loaded become the defaults.
  if (gi && gi->assist_key_defaults && gi->assist_button_defaults) {
    for (int i = 0; i < m->assist_count; ++i) {
      if (s->AssistKeys[i] == 0) s->AssistKeys[i] = m->assist_key_defaults[i];
      if (s->AssistButtons[i] == 0) s->AssistButtons[i] = m->assist_button_defaults[i];
    }
  } else {
    std::memcpy(m->assist_key_defaults, s->AssistKeys, sizeof m->assist_key_defaults);
    std::memcpy(m->assist_button_defaults, s->AssistButtons, sizeof m->assist_button_defaults);
  }
  if (m->offers_scaling_filter) {
    s->LinearFiltering = s->LinearFiltering != 0;
    // The two filters exclude each other and linear filtering wins: with both set, ScalingFilter
    // becomes 0. With linear off, any other value, such as 5, becomes 1.
    s->ScalingFilter = s->LinearFiltering ? 0 : (s->ScalingFilter != 0);
  }
  if (m->offers_frame_blend) s->FrameBlend = s->FrameBlend != 0;
  if (m->offers_run_ahead) s->RunAhead = clamp(s->RunAhead, 0, 4);
  std::memset(&s->NetplaySession, 0, sizeof s->NetplaySession);

  VantraLauncherCNetplayCallbacks* np = m->netplay;
  // The suggestion fills in only for a missing name. It is written to the settings, so
  // launcher_model_commit hands it out like a name the player typed, and it must come before the
  // copy and the room name below.
  if (!present(s->NetplayName) && np && np->suggested_player_name) {
    const char* name = np->suggested_player_name(np->user_data);
    if (present(name)) safe_copy(s->NetplayName, sizeof s->NetplayName, name);
  }
  safe_copy(m->np_player_name, sizeof m->np_player_name, s->NetplayName);
  if (np && np->lobby_server_url) {
    const char* url = np->lobby_server_url(np->user_data);
    safe_copy(m->np_lobby_url, sizeof m->np_lobby_url, url);
  }
  if (present(s->NetplayName))
    std::snprintf(m->np_room_name, sizeof m->np_room_name, "%s's Lobby", s->NetplayName);
  safe_copy(m->np_host_port, sizeof m->np_host_port, "7777");
  safe_copy(m->np_host_address, sizeof m->np_host_address, "Detecting...");
  safe_copy(m->np_join_address, sizeof m->np_join_address, "127.0.0.1");
  safe_copy(m->np_join_port, sizeof m->np_join_port, "7777");
  m->np_input_delay = 6;
  m->np_prediction = 10;
  // The starting value; launcher_model_init and netplay_at_start may replace it with the host's
  // answer.
  m->np_rollback = true;
  m->np_selected_lobby = -1;
  m->np_browse_mode = 2;
}

// The second pass over the settings, for the values whose range comes from the system profile. The
// profile must already be set, as it is read without a null test.
void normalise_after_profile(LauncherModel* m) {
  VantraLauncherCSettings* s = &m->settings;
  const LauncherSystemProfile* p = m->profile;

  // Pad modes.
  if (m->offers_pad_modes) {
    for (int i = 0; i < 8; ++i) {
      // When the host offers no analog multitap, its default replaces the saved mode on every
      // port.
      if (!m->offers_multitap_analog) {
        s->PadMode[i] = m->multitap_analog_default;
      } else if (p->pad_modes && p->pad_mode_count > 0) {
        bool listed = false;
        for (int k = 0; k < p->pad_mode_count; ++k) listed |= p->pad_modes[k].id == s->PadMode[i];
        // A mode the profile does not list falls back to the first one it does.
        if (!listed) s->PadMode[i] = p->pad_modes[0].id;
      } else {
        // With no list from the profile, unset becomes 1, and then a Source of 1 forces mode 2
        // whatever was saved.
        if (s->PadMode[i] == 0) s->PadMode[i] = 1;
        if (s->Source[i] == 1) s->PadMode[i] = 2;
      }
    }
  }

  for (int port = 0; port < 4; ++port) lm_inspect_tpak(m, port);

  // Display aspect.
  if (m->aspect_labels && m->aspect_count > 0) {
    // Host labels take precedence: the setting is then an index into them and the aspect_modes
    // bits are not consulted.
    s->DisplayAspect = clamp(s->DisplayAspect, 0, m->aspect_count - 1);
  } else if (m->aspect_modes != 0) {
    int v = s->DisplayAspect;
    if (v < 1) v = 0;
    if (v > 2) v = 2;
    // 4:3 (mode 0) is always offered, whatever bit 0 says.
    if (v != 0 && !(m->aspect_modes & (1 << v))) v = ((m->aspect_modes & 2) && v != 1) ? 1 : 0;
    s->DisplayAspect = v;
  }
  if (m->display_layout_labels && m->display_layout_count >= 1)
    s->DisplayLayout = clamp(s->DisplayLayout, 0, m->display_layout_count - 1);
  else
    s->DisplayLayout = 0;

  // A width not in the list becomes 960, not the nearest entry: 1900 also gives 960.
  if (m->offers_window_size && !in_set(s->WindowSize, {960, 1280, 1600, 1920})) s->WindowSize = 960;
  if (m->offers_internal_resolution) s->Supersampling = clamp(s->Supersampling, 1, 4);
  launcher_model_apply_internal_resolution_settings(m);

  if (m->offers_screen_model) {
    // Without labels from the profile four kinds are assumed, so the setting may run from 0 to 3.
    const int kinds = (p->screen_kind_labels && p->screen_kind_count > 0) ? p->screen_kind_count : 4;
    s->ScreenModel = clamp(s->ScreenModel, 0, kinds - 1);
  }
  if (m->offers_texture_filter)
    s->TextureFilter = launcher_model_normalize_texture_filter(m, s->TextureFilter);
  if (m->offers_fmv_filter && (s->FmvFilter < 1 || s->FmvFilter > 4)) s->FmvFilter = 4;
  launcher_model_apply_renderer_settings(m);

  if (m->offers_frame_interp && !in_set(s->InterpFps, {0, 90, 120, 144, 165, 240}))
    s->InterpFps = 0;
  if (m->offers_vsync) {
    // The fourth mode exists only where variable refresh is offered; elsewhere a saved 4 goes back
    // to 1.
    const int top = m->offers_vrr ? 4 : 3;
    if (s->VSync < 1 || s->VSync > top) s->VSync = 1;
  }
  if (m->language_count > 0) s->Language = clamp(s->Language, 0, m->language_count - 1);

  if (m->coarse_deadzone) {
    int d = s->Deadzone[0];
    // Rounds down to a multiple of five, for negative values too: 13 gives 10, and -3 gives -5,
    // which the clamp lifts to 0. 57 gives 55 and then 50. The second entry takes the first one's
    // value.
    d -= ((d % 5) + 5) % 5;
    d = clamp(d, 0, 50);
    s->Deadzone[0] = s->Deadzone[1] = d;
  }

  if (m->offers_mouse) {
    // A sensitivity of zero or less marks mouse settings that were never made, so the whole group
    // gets its defaults, including Source for the first player. Any positive value keeps the
    // player's choices and is only brought into range.
    if (s->MouseSensitivity <= 0.0f) {
      s->Source[0] = 1;
      s->MouseSource = 1;
      s->MouseSensitivity = 0.06f;
      s->MouseInvertX = 0;
      s->MouseInvertY = 1;
      s->MouseButtons[0] = 0;
      s->MouseButtons[1] = 2;
      s->MouseButtons[2] = -1;
    } else {
      s->MouseSensitivity = clamp(s->MouseSensitivity, 0.01f, 0.5f);
    }
  }
  if (m->offers_gyro) {
    // Zero or less counts as unset and gives 1.0, while a set value is kept within 0.25 to 4.0.
    if (s->GyroSensitivity <= 0.0f)
      s->GyroSensitivity = 1.0f;
    else
      s->GyroSensitivity = clamp(s->GyroSensitivity, 0.25f, 4.0f);
  }
  // Zero means unset and gives 8 cells; otherwise 40 becomes 16 and a negative number 1.
  if (p->ws_cells) s->WidescreenCells = s->WidescreenCells == 0 ? 8 : clamp(s->WidescreenCells, 1, 16);
}

// Picks the game to start with. A locked ROM is taken as given, without trying to open it;
// otherwise a given path that opens wins, then the first cache file that yields one. If none does,
// the given path is passed on even though it does not open, so launcher_model_set_rom runs in
// every case.
void select_start_rom(LauncherModel* m, const VantraLauncherCGameInfo* gi, const char* rom_path) {
  const char* given = rom_path ? rom_path : "";
  if (gi && gi->rom_locked) {
    launcher_model_set_rom(m, given);
    return;
  }
  if (present(given) && opens_for_reading(given)) {
    launcher_model_set_rom(m, given);
    return;
  }
  // The cached names, each later one only when its file name differs.
  const char* names[3] = {present(m->rom_cfg_path) ? m->rom_cfg_path : "rom.cfg", "rom.cfg",
                          "disc.cfg"};
  char found[1024];
  for (int i = 0; i < 3; ++i) {
    bool repeat = false;
    // Compares with the earlier names, so no cache file is tried twice. When the host names none,
    // the first two entries are both rom.cfg and the second is passed over.
    for (int k = 0; k < i; ++k) repeat |= lm_same_cache_name(names[i], names[k]);
    if (repeat) continue;
    if (lm_try_cached_rom_name(names[i], found, sizeof found)) {
      launcher_model_set_rom(m, found);
      return;
    }
  }
  launcher_model_set_rom(m, given);
}

// Setup wizard, toolchain, BIOS staging and job mirror at start.
void init_setup_state(LauncherModel* m) {
  m->setup_open = false;
  m->setup_page = 1;
  m->toolchain_download = true;
  m->prep_progress = -1.0f;
  // Without a toolchain step the hooks are dropped, so nothing later can call them by testing the
  // pointer.
  if (!m->setup_toolchain_step) {
    m->toolchain_is_ready = nullptr;
    m->ensure_toolchain = nullptr;
    m->toolchain_update_hook = nullptr;
  }
  launcher_model_refresh_bios_status(m);
  if (m->setup_flow) {
    // A BIOS that merely awaits a rebuild does not count as unusable and does not open the wizard
    // on its own.
    const bool bios_unusable = m->needs_bios && !m->bios_ok && !m->bios_needs_rebuild;
    m->setup_open = !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                    bios_unusable || m->sources_missing;
  }
  if (m->setup_toolchain_step) {
    if (m->toolchain_is_ready && m->toolchain_is_ready()) {
      m->toolchain_ready = true;
      if (m->toolchain_update_hook) {
        char installed[64] = {}, latest[64] = {};
        const int newer = m->toolchain_update_hook(installed, sizeof installed, latest,
                                                   sizeof latest);
        // Terminates both texts in case the host filled its buffer to the last byte; safe_copy
        // measures them with strlen.
        installed[63] = latest[63] = '\0';
        m->toolchain_update_available = newer != 0;
        safe_copy(m->toolchain_installed_version, sizeof m->toolchain_installed_version, installed);
        safe_copy(m->toolchain_latest_version, sizeof m->toolchain_latest_version, latest);
      }
    } else if (m->toolchain_note) {
      const char* note = m->toolchain_note();
      if (present(note)) safe_copy(m->prep_status, sizeof m->prep_status, note);
    }
    // Page 0 is for the toolchain: it comes first when the toolchain is not ready, or when a newer
    // one is available and not skipped. In the other cases the wizard starts on page 1.
    if (!m->setup_open)
      m->setup_page = 1;
    else if (!m->toolchain_ready)
      m->setup_page = 0;
    else
      m->setup_page = (m->toolchain_update_available && !m->toolchain_update_skipped) ? 0 : 1;
  } else {
    m->setup_page = 1;
    // With no toolchain step there is nothing to wait for, so it counts as ready.
    m->toolchain_ready = true;
  }
}

// Opens the netplay view at once when the host asks for it. It runs after launcher_model_init has
// chosen the dashboard, which would otherwise overwrite the view set here.
void netplay_at_start(LauncherModel* m, const VantraLauncherCGameInfo* gi) {
  if (!gi || !gi->netplay_open_at_start || !m->netplay_available || !m->netplay) return;
  VantraLauncherCNetplayCallbacks* np = m->netplay;
  m->netplay_view_active = true;
  // The view is set directly here rather than through launcher_model_set_view, so the host has to
  // be told separately.
  if (m->netplay_view_changed) m->netplay_view_changed(1);
  m->view = kLauncherViewNetplay;
  m->np_auto_lobby = true;
  if (np->in_room && np->in_room(np->user_data)) {
    // Being in a room on the host's side is not enough: without a start notice the model still
    // begins outside it. The rollback and delay below are read in both cases.
    if (present(gi->np_start_notice)) {
      m->np_in_room = true;
      safe_copy(m->np_start_notice, sizeof m->np_start_notice, gi->np_start_notice);
    } else {
      m->np_in_room = false;
      m->np_start_notice[0] = '\0';
    }
    if (np->rollback_enabled) m->np_rollback = np->rollback_enabled(np->user_data) != 0;
    if (np->input_delay) {
      const int delay = np->input_delay(np->user_data);
      // A delay of 0 or 1 is replaced by the launcher's own 6, while 3 stays 3.
      m->np_input_delay = delay <= 1 ? 6 : delay;
    }
  } else {
    m->np_in_room = false;
    m->np_start_notice[0] = '\0';
  }
}

void init_binding_labels(LauncherModel* m) {
  static const char* const kPlayer1Keys[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                               "S",  "A",    "D",    "C",     "Enter", "RShift"};
  const LauncherSystemProfile* p = m->profile;
  // A profile without buttons has no rows to label; the hotkey labels are cleared and the rest
  // stay empty from the zeroed model.
  if (p && p->button_count < 1) {
    std::memset(m->hotkey_labels, 0, sizeof m->hotkey_labels);
    return;
  }
  // At most 24 rows are written, and 12 when there is no profile.
  const int rows = p ? std::min<int>(p->button_count, 24) : 12;
  for (int player = 0; player < 8; ++player) {
    for (int r = 0; r < rows; ++r) {
      // Only the first player's first twelve rows name a key. With a profile of 14 buttons, that
      // player's rows 12 and 13 read \"(unbound)\", as do all rows of the others.
      const char* key = (player == 0 && r < 12) ? kPlayer1Keys[r] : "(unbound)";
      safe_copy(m->key_labels[player][r], 32, key);
      safe_copy(m->alt_key_labels[player][r], 32, "(unbound)");
      safe_copy(m->pad_labels[player][r], 32, "(unbound)");
    }
  }
}

}  // namespace

// Builds a complete model in a fixed order: host record, settings, profile, profile-bound
// settings, ROM, then setup, netplay and labels. Each step reads what the earlier ones stored, so
// they cannot be swapped freely. Settings, host record and ROM path may each be null.
void launcher_model_init(LauncherModel* model, const VantraLauncherCSettings* settings,
                         const VantraLauncherCGameInfo* gi, const char* rom_path) {
  if (!model) return;
  LauncherModel* m = model;
  // Clears the model byte by byte, so it must remain plain data: a member such as std::string
  // would be destroyed by this. Anything an earlier use left in it is lost without being released.
  std::memset(m, 0, sizeof *m);

  // With no host record, just the fields for which zero would be a wrong value are set, to the
  // same fallbacks copy_identity uses.
  if (!gi) {
    m->player_count = 2;
    safe_copy(m->title, sizeof m->title, "Unknown Game");
    safe_copy(m->media_noun, sizeof m->media_noun, "ROM");
    m->assist_chord_tool = -1;
    m->fast_forward_min = 2;
    m->fast_forward_max = 2;
    m->fast_forward_fixed = 1;
    m->credits_text = "Credits have not been supplied for this title.";
  } else {
    copy_identity(m, gi);
  }

  if (settings) m->settings = *settings;
  normalise_settings(m, gi);

  if (gi && gi->default_settings) {
    // Kept as the host gave them; launcher_model_restore_defaults does its adjusting when they are
    // applied.
    m->default_settings = *gi->default_settings;
    m->has_default_settings = true;
  }

  VantraLauncherCSettings* s = &m->settings;
  s->AdaptiveView = m->offers_adaptive_view ? (s->AdaptiveView != 0) : 0;
  // Only a negative value turns a slot off; zero, as in cleared settings, becomes 1.
  for (int slot = 0; slot < 2; ++slot) s->MemcardEnabled[slot] = s->MemcardEnabled[slot] >= 0;

  m->profile = launcher_profile_for(gi);
  // The profile can lower the player count but not raise it.
  m->player_count = std::min(m->player_count, m->profile->max_players);

  VantraLauncherCNetplayCallbacks* np = m->netplay;
  int room = 0;
  if (m->netplay_available && np->max_players_limit) room = np->max_players_limit(np->user_data, 0);
  // A host limit above 1 is used, up to 8; otherwise the player count decides, with at least 2. A
  // limit of 16 gives 8, and no limit with one player gives 2.
  m->np_room_max_players = room > 1 ? std::min(room, 8) : clamp(m->player_count, 2, 8);
  if (m->netplay_available && np->set_max_players) {
    const int answer = np->set_max_players(np->user_data, m->np_room_max_players);
    // A negative answer leaves rollback as normalise_settings set it; 0 turns it off and a
    // positive one turns it on.
    if (answer >= 0) m->np_rollback = answer != 0;
  }

  normalise_after_profile(m);
  select_start_rom(m, gi, rom_path);

  if (gi) {
    // Set after the starting ROM is chosen: select_start_rom reads the lock from the host record,
    // and the model's own flag is still false while it runs.
    m->rom_locked = gi->rom_locked != 0;
    m->cover_art_path = gi->cover_art_path;
    m->offers_quick_mods = gi->offers_quick_mods != 0;
  }
  launcher_model_password_reload(m);
  for (int slot = 0; slot < 2; ++slot)
    if (present(s->MemcardPath[slot]) && m->memcard_probe) lm_probe_memcard(m, slot);

  m->view = kLauncherViewDashboard;
  m->exit_action = kLauncherExitStay;
  m->config_player = 0;
  init_setup_state(m);
  netplay_at_start(m, gi);
  init_binding_labels(m);
}

// Hands the settings out and then writes the ROM choice, plus the setup files when the setup flow
// is in use. A null target skips just the copy; the writing still happens.
void launcher_model_commit(LauncherModel* model, VantraLauncherCSettings* out) {
  if (!model) return;
  if (out) *out = model->settings;
  lm_persist_cart_rom(model);
  if (model->setup_flow) lm_persist_setup_sidecars(model);
}

// Changes the view and tells the host when netplay is entered or left. Leaving is reported on the
// way to the dashboard; a view in neither group, such as the controller page, keeps the netplay
// state as it was. The host is called only when that state changes. Numbers outside 0 to 9 are
// ignored.
void launcher_model_set_view(LauncherModel* model, int view) {
  if (!model || view < 0 || view > 9) return;
  if (view == kLauncherViewDashboard) {
    if (model->netplay_view_active) {
      model->netplay_view_active = false;
      if (model->netplay_view_changed) model->netplay_view_changed(0);
    }
  } else if (view == kLauncherViewNetplay || view == kLauncherViewLobby ||
             view == kLauncherViewNetplayMode || view == kLauncherViewNetplaySignin) {
    if (model->netplay_available && !model->netplay_view_active) {
      model->netplay_view_active = true;
      if (model->netplay_view_changed) model->netplay_view_changed(1);
    }
  }
  // The automatic lobby asked for at start ends as soon as the netplay view is left, so coming
  // back later does not bring it on again.
  if (model->view == kLauncherViewNetplay && view != kLauncherViewNetplay)
    model->np_auto_lobby = false;
  model->view = view;
}

void launcher_model_open_config(LauncherModel* model, int player) {
  if (!model) return;
  // Set directly, without launcher_model_set_view, so the netplay state and the automatic lobby
  // flag are not touched.
  model->view = kLauncherViewController;
  model->config_player = clamp(player, 0, 7);
}

int launcher_model_can_restore_defaults(const LauncherModel* model) {
  return model && model->has_default_settings;
}

void launcher_model_request_restore_defaults(LauncherModel* model) {
  // Only marks the wish; the settings change when launcher_model_restore_defaults is called, and
  // cancelling clears the mark.
  if (model && model->has_default_settings) model->restore_defaults_pending = true;
}

void launcher_model_cancel_restore_defaults(LauncherModel* model) {
  if (model) model->restore_defaults_pending = false;
}

// Replaces every setting with the host's defaults, so choices outside the visible options go too.
// Rewind and run-ahead are brought into range again because the defaults were stored unadjusted.
// Without defaults nothing happens.
void launcher_model_restore_defaults(LauncherModel* model) {
  if (!model || !model->has_default_settings) return;
  model->settings = model->default_settings;
  normalise_rewind_and_run_ahead(&model->settings);
  model->settings.RunAhead = clamp(model->settings.RunAhead, 0, 4);
  model->restore_defaults_pending = false;
}
