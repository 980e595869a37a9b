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
int snes_mod_runtime_install_blob_c(const void* bytes, uint32_t length, const char* expected_digest, char* id,
                                    uint32_t id_capacity, char* version, uint32_t version_capacity, char* error,
                                    uint32_t error_capacity);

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
