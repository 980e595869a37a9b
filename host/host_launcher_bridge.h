// The host's side of the launcher: the records it lends (seeded from
// HostConfig and the game descriptor), the commit of the settings back into
// HostConfig and config.ini, and the mod-provider table the launcher sees,
// which adds the built-in "snes-hd-mode7" package to the mod runtime's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/launcher_ng_capi.h"

// Zeroes and fills both records for this host; in_game is 1 for the in-game
// launcher (no SRAM path, no rebuild hooks).
void LauncherSeed(VantraLauncherCSettings* settings, VantraLauncherCGameInfo* info,
                  const char* config_path, int in_game);
// Copies the block back into HostConfig and writes config.ini; false (and
// g_config_dirty set, so that the game's end tries again) when it could
// not be written, the cause in errno.
bool LauncherCommit(VantraLauncherCSettings* settings, const char* config_path);
// The game-info describe-ROM hook: a one-line description of an unknown dump.
int HostDescribeRom(void* user, const uint8_t* image, size_t size, char* text, size_t text_size);
// NAME read as ZOVOROROVU_NAME, then as <env_prefix>_NAME; empty counts as
// unset. A name that does not fit the 96-byte variable name reads as unset.
const char* HostGetenv(const char* name);

// The table handed to the launcher, and the copy of the one it wraps.
extern VantraLauncherCModProvider g_hd_provider;
extern VantraLauncherCModProvider g_hd_parent;
// The known-dump rows of the last seed, rebuilt from the host's catalogue by
// every seed: one row per catalogue row, accepted when its SHA-256 is the
// game's expected one (or, without one, when its SHA-1 is an accepted one).
extern VantraLauncherCRevision* g_launcher_revisions;
struct SnesRomRevision;
struct DesktopGameDescriptor;
int LauncherBuildRevisions(const SnesRomRevision* rows, int count, const DesktopGameDescriptor* game);

// The lobby's mod set for the next networked start, as the netplay layer
// agreed it: the cosmetic allow-list every member holds and the host's
// mod-set text (copied; a null host_set forgets the set). The table's
// apply_lobby_mods then runs a guest's joining order: the allow-list set, the
// host's set checked and, when it differs, adopted inside a temporary set
// that the end of the match ends; its refusal reads back through `error`.
void HostSetLobbyModSet(const char* allow_list, const char* host_set);

// The wrappers that stand in eleven slots of g_hd_provider.
int HdPackageCount(void* user);
int HdPackageGet(void* user, int index, VantraLauncherCModPackage* package);
int HdLegacyOption(void* user, const char* package_id, int index, VantraLauncherCModOption* option);
int HdLegacyEnable(void* user, const char* package_id, int on);
int HdLegacySetOption(void* user, const char* package_id, const char* option_id,
                      const char* value);
int HdCommit(void* user, const char* rom_path);
int HdFeatureCount(void* user);
int HdFeatureGet(void* user, int index, VantraLauncherCModFeature* feature);
int HdOption(void* user, const char* package_id, const char* feature_id, int index,
             VantraLauncherCModOption* option);
int HdEnable(void* user, const char* package_id, const char* feature_id, int on);
int HdSetOption(void* user, const char* package_id, const char* feature_id, const char* option_id,
                const char* value);
