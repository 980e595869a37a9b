// The mod runtime's flat interface: start-up (known dumps, initialisation,
// last error), the launch-time commit, the launcher's provider table, the
// catalogue queries of the game runtime, trusted plugins and their hooks.
// Every entry catches failures at its border; a failure reads back through
// snes_mod_runtime_last_error_c.
#pragma once

#include <cstdint>

#include "host/launcher_ng_capi.h"
#include "host/rom_identity.h"

// One installed package version as the installed-rows query lists it.
struct SnesModInstalledRow {
  char id[96];
  char version[32];
  char name[64];  // the name, or the id when the name is empty
  uint8_t reserved[192];
};
static_assert(sizeof(SnesModInstalledRow) == 384, "installed row is 384 bytes");

typedef void (*SnesModActivateFn)();
typedef void (*SnesModCallbackFn)();
// Nonzero consumes the CPU write to the APU port.
typedef int (*SnesModApuWriteFn)(uint16_t address, uint8_t value);

// Start-up.
void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision* rows, int count);
// An empty rom_sha256 (no expected dump configured) starts a runtime whose
// target is the ROM the player chooses, named by snes_mod_runtime_set_target_rom_c.
int snes_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* rom_sha256);
// For such a runtime: the image of rom_path (SHA-256 without a copier
// header) becomes the target, and "" or null leaves it without one; 0 when
// the file cannot be read (the runtime then has no target). A configured
// target stays as it is (1).
int snes_mod_runtime_set_target_rom_c(const char* rom_path);
// 1 when the runtime's target follows the chosen ROM and none is set.
int snes_mod_runtime_awaits_rom_c();
const char* snes_mod_runtime_last_error_c();
int snes_mod_runtime_commit_c(const char* rom_path);
// The provider table once the runtime initialised, else null.
const VantraLauncherCModProvider* snes_mod_runtime_launcher_provider_c();

// Queries of the game runtime.
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* buffer, uint32_t capacity);
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* buffer, uint32_t capacity);
int snes_mod_runtime_missing_files_c(const char* package_id, char* buffer, int capacity);
int snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name, uint32_t capacity);
// 1 when the installed package version targets this game and the runtime's
// image, 0 when it is made for another game or dump, -1 when not installed.
int snes_mod_runtime_package_targets_image_c(const char* package_id, const char* version);
int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* buffer, uint32_t capacity);
int snes_mod_runtime_installed_rows_c(SnesModInstalledRow* rows, int capacity);
void snes_mod_runtime_free_blob_c(void* blob);

// Package exchange between machines. The digest is the SHA-256 (64
// lower-case hex digits) of the package's archive as the export writes it;
// a null or empty version means the version in force. The export hands out
// a blob freed with snes_mod_runtime_free_blob_c; the install checks the
// bytes against the sender's digest (any letter case) before anything is
// written, replaces an installed version of the same id and version text,
// and puts the new one in force. Both report into the caller's buffers.
int snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* buffer, uint32_t capacity);
int snes_mod_runtime_export_package_c(const char* package_id, const char* version, void** blob, uint32_t* length,
                                      char* digest, uint32_t digest_capacity, char* error, uint32_t error_capacity);
// The same archive read a piece at a time, so that a sender never holds a
// whole package: opening plans it and hashes it (its length and digest are
// those of the export), each read gives `size` bytes from `offset` (0 with
// a reason when a file changed or went since the opening), and the stream
// is closed with snes_mod_runtime_export_close_c.
int snes_mod_runtime_export_open_c(const char* package_id, const char* version, void** stream, uint32_t* length,
                                   char* digest, uint32_t digest_capacity, char* error, uint32_t error_capacity);
int snes_mod_runtime_export_read_c(void* stream, uint32_t offset, void* buffer, uint32_t size, char* error,
                                   uint32_t error_capacity);
void snes_mod_runtime_export_close_c(void* stream);
int snes_mod_runtime_install_blob_c(const void* bytes, uint32_t length, const char* expected_digest, char* id,
                                    uint32_t id_capacity, char* version, uint32_t version_capacity, char* error,
                                    uint32_t error_capacity);
// The same for bytes asked of another machine as one package version: an
// archive whose manifest names another id or version is refused (with its
// reason) before anything is written, so a sender cannot put a package the
// player never asked for in place of one of the player's own.
int snes_mod_runtime_install_requested_blob_c(const void* bytes, uint32_t length, const char* expected_digest,
                                              const char* package_id, const char* version, char* error,
                                              uint32_t error_capacity);

// One mod set per netplay match. The mod-set text names every enabled
// feature that affects the simulation, one line each:
// "<package>@<version>/<feature>[ <option>=<value>...]\n" with options in
// byte order, or "(none)\n". Text results are cut to the caller's buffer
// and the result is the full length. Check and adopt answer 0 same set,
// 1 a package of the host's set is missing, 2 its version is missing, 3 the
// sets differ otherwise (or the host's text is refused: over 64 KiB, or
// holding bytes below 0x20 other than line feeds), 4 the local set is too
// large to compare; the reason goes to the caller's buffer. The adoption
// runs only inside a temporary set, and a failed one ends the set, which
// restores the player's own selection. While a temporary set is active
// state.toml keeps receiving the player's own selection.
struct ModPlanRow {
  char package_id[96];
  char version[32];
  char name[64];       // display name, the id when it has none, empty when too long
  char features[192];  // feature ids of the set joined by ","
};
static_assert(sizeof(ModPlanRow) == 384, "plan row is 384 bytes");
// Entries "<package>@<version>[#<package digest>]" separated by ";".
void snes_mod_runtime_set_cosmetic_allow_c(const char* allow_list);
int snes_mod_runtime_get_cosmetic_allow_c(char* buffer, uint32_t size);
int snes_mod_runtime_effective_set_c(char* buffer, int size);
int snes_mod_runtime_check_set_c(const char* host_set, char* reason, int size);
int snes_mod_runtime_adopt_set_c(const char* host_set, char* reason, int size);
int snes_mod_runtime_plan_rows_c(ModPlanRow* rows, int capacity);
// "<package>@<version>/<feature>\n" for each enabled, proven presentation-only
// feature whose package the allow-list does not hold.
int snes_mod_runtime_unapproved_cosmetics_c(char* buffer, int size);
// "<package>@<version>#<digest>\n" for each package that may differ between
// players (the built-in package with an empty digest).
int snes_mod_runtime_exempted_packages_c(char* buffer, int size);
// 1 when a temporary set is active after the call (a second begin keeps the
// first saved selection); 0 before initialisation.
int snes_mod_runtime_begin_temporary_c();
// Restores the saved selection (keeping files chosen meanwhile), empties the
// committed plan and the allow-list; writes nothing.
void snes_mod_runtime_end_temporary_c();

// Trusted plugins and hooks.
int snes_mod_register_activation_plugin(const char* name, SnesModActivateFn activate);
int snes_mod_register_presentation_plugin(const char* name, SnesModActivateFn activate);
int snes_mod_register_frame_callback(SnesModCallbackFn fn);
int snes_mod_register_reset_callback(SnesModCallbackFn fn);
int snes_mod_register_apu_write_callback(SnesModApuWriteFn fn);
int snes_mod_request_synthetic_sram_c(uint32_t size);
uint32_t snes_mod_runtime_synthetic_sram_size_c();
void snes_mod_runtime_activate_plugins_c();
void snes_mod_runtime_frame_tick_c();
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Fills the machine's and the runtime's entries that reach the mods (save RAM
// a mod asks for, the frame tick, the APU-port filter, the mods' voices).
void snes_mod_runtime_install_links();
