// Helpers shared by the files of the launcher model; not for the pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

// Bounded copy: at most size - 1 bytes, always terminated; null copies "".
void safe_copy(char* dst, size_t size, const char* src);
// ASCII case-insensitive equality; false for a null first text.
bool lps_streq_ci(const char* a, const char* b);
// Formats after the buffer's text, truncated to the buffer.
void lm_appendf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// A picked path config.ini can hold as one value: false, with the reason in
// settings_notice, when it holds '#' (the readers take it as a comment) or
// does not fit a field of `size` bytes; true clears the notice.
bool lm_config_path_storable(LauncherModel* model, const char* path, size_t size);

// Transfer Pak port inspection (ports 0..3).
void lm_inspect_tpak(LauncherModel* model, int port);
// Memory-card probe of slot 0 or 1 through the game's hook.
void lm_probe_memcard(LauncherModel* model, int slot);

// ---- setup sidecars ----

// Setup sidecars: 1 and the path when the sidecar names a readable file.
int lm_try_cached_rom_name(const char* name, char* out, size_t out_size);
// True when the two paths end in the same file name (ASCII case ignored).
bool lm_same_cache_name(const char* a, const char* b);
// Writes the commit ROM sidecar.
void lm_persist_cart_rom(LauncherModel* model);
// Writes (or deletes) rom.cfg, disc.cfg and bios.cfg in every place and calls
// the game's persistence hook. The model may be null.
void lm_persist_setup_sidecars(LauncherModel* model);
// value + "\n" into dir/name through <file>.tmp and a rename; an empty value
// deletes the file; a value with a line break is refused. Always 1.
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
// dir/name, or name alone when it holds a separator or dir is empty; 1 when
// it fits out.
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t out_size);
// First line (at most 1,023 characters) without trailing CR/LF; 1 when not empty.
int lm_read_first_line(const char* path, char* out, size_t out_size);
// Tests: the executable's folder the sidecars use (null: the real one).
void launcher_sidecar_exe_dir_for_test(const char* dir);

// ---- files and texts ----

// A whole regular file into a malloc'd buffer (the caller frees it): 1 read,
// 0 unreadable, -1 larger than cap (nothing read).
int lm_read_file_capped(const char* path, size_t cap, uint8_t** out, size_t* out_size);
// The same with the launcher's 64 MiB cap; 1 or 0.
int lm_read_whole_file(const char* path, uint8_t** out, size_t* out_size);
// The largest image file of the model's system (its profile's, else the
// 64 MiB cap): no larger one is read as a ROM or made by a patch.
size_t lm_max_image_bytes(const LauncherModel* model);
// Copies a file through <to>.tmp and a rename; false when anything failed
// (the destination then stays as it was).
bool lm_copy_file_checked(const char* from, const char* to);
void lm_copy_file(const char* from, const char* to);
// Lower-cased file name without its extension (at most 127 characters).
size_t lm_path_stem(const char* path, char out[128]);
bool lm_is_sbi_path(const char* path);
// The text that names the dump this game needs (640 bytes).
void lm_rom_requirement(const LauncherModel* model, char out[640]);
// Some known revision is marked accepted.
bool lm_any_accepted_revision(const LauncherModel* model);
// The game names something to check a ROM against.
bool lm_rom_identified_game(const LauncherModel* model);
// BIOS verification through the game's hooks (result zeroed first): 1
// accepted, 0 refused, -1 no verifier.
int lm_bios_verify(LauncherModel* model, const char* path, VantraLauncherCBiosInfo* out);
// A BIOS change held with its backup (bios_backup_valid): put the previous
// BIOS back, or keep the new one and forget the backup; both write the
// sidecars. Nothing without a backup.
void lm_bios_restore_backup(LauncherModel* model);
void lm_bios_drop_backup(LauncherModel* model);
// Setup wizard, toolchain, BIOS and job fields at model start.
void lm_setup_state_init(LauncherModel* model);
