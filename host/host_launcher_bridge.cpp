/*
 * Moves settings between HostConfig and the launcher's C structs, and adds a built-in Mode 7
 * package to the mod list the launcher shows. LauncherSeed fills the settings and game-info blocks
 * from g_config and g_game and keeps a copy of the settings; LauncherCommit compares the edited
 * block with that copy, takes over what differs, writes the config file and reloads the key and
 * gamepad maps. The mod provider given to the launcher is the parent table with some callbacks
 * replaced: they answer for the built-in package out of g_config and pass other ids to the parent.
 * A lobby's mod set is only stored by HostSetLobbyModSet and takes effect when the provider's
 * apply_lobby_mods runs. Much of the game-info block points into statics and globals here, which
 * the next seed overwrites or frees.
 */
#include "host/host_launcher_bridge.h"

#include "host/host_audio_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "execution/generated_program.h"
#include "host/halvard_config.h"
#include "host/host_folders.h"
#include "host/host_main.h"
#include "host/host_neighbours.h"
#include "host/renderer.h"
#include "host/rom_identity.h"

// The table whose address the launcher receives. Its user pointer is the parent's, copied along
// with the table, so the wrappers can hand `user` straight on to parent callbacks.
VantraLauncherCModProvider g_hd_provider;
// The wrapped table as it was before any callback was replaced. Its entries may be null, so each
// wrapper tests an entry before calling it.
VantraLauncherCModProvider g_hd_parent;
// Heap array owned here and replaced by each LauncherBuildRevisions call; a pointer taken from an
// earlier seed is dangling after that.
VantraLauncherCRevision* g_launcher_revisions;

namespace {

// Static because the game-info block keeps a pointer to it.
char s_subtitle[64];
// g_config.shader points here after a commit, so the text must outlive the launcher's settings
// block.
char s_committed_shader[512];
// The block as seeded, to commit only what the launcher changed: an
// unchanged setting keeps HostConfig's exact value, which may be one that
// config.local.ini gave and that must not reach config.ini.
VantraLauncherCSettings s_seed;
// Tells which block s_seed belongs to. LauncherCommit compares addresses and then clears it, so
// one seed serves one commit.
const VantraLauncherCSettings* s_seeded_block;
// Length of g_launcher_revisions; 0 whenever that pointer is null.
int s_launcher_revision_count;

const char kHdPackage[] = "snes-hd-mode7";
const char kHdFeature[] = "gpu-mode7";
const char kHdName[] = "High-resolution Mode 7";
const char kHdAuthor[] = "The Brightwick runtime authors";
const char kHdDescription[] =
    "Render rotating and perspective backgrounds with finer detail and optional edge smoothing. "
    "Window size and display filtering are separate. Sprites and text keep their original detail. "
    "Unsupported scenes or devices keep native rendering.";
const char kBuiltinAspectHelp[] =
    "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a "
    "square. Also controls pixel proportions in adaptive widescreen.";
const char* const kBuiltinAspects[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

// Cuts a text that is too long, still terminates it, and turns null into an empty text.
void copy_text(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

bool present(const char* text) { return text && text[0]; }

// Digest texts compare with only the letters A to F folded.
char fold_hex(char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; }
// The loop ends at the shorter text, so the last comparison is true only when both end together:
// "ab" against "abc" compares the terminator with 'c' and fails. A null on either side never
// matches.
bool same_digest(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (fold_hex(*a) != fold_hex(*b)) return false;
  return *a == *b;
}

bool is_builtin_package(const char* package_id) {
  return package_id && std::strcmp(package_id, kHdPackage) == 0;
}
// A null feature id matches on the package alone, for callers that name no feature.
bool is_builtin_feature(const char* package_id, const char* feature_id) {
  return is_builtin_package(package_id) && (!feature_id || std::strcmp(feature_id, kHdFeature) == 0);
}

// A missing callback or a negative count becomes 0. The result is also the index of the built-in
// package, so it has to be a valid index: with 3 parent packages the built-in one is number 3,
// with none it is number 0.
int parent_package_count() {
  if (!g_hd_parent.package_count) return 0;
  const int n = g_hd_parent.package_count(g_hd_parent.user);
  return n > 0 ? n : 0;
}
int parent_feature_count() {
  if (!g_hd_parent.feature_count) return 0;
  const int n = g_hd_parent.feature_count(g_hd_parent.user);
  return n > 0 ? n : 0;
}

// A text of decimal digits only, 1..limit; refused as soon as the value
// passes the limit.
bool parse_small(const char* text, int limit, int* out) {
  // On refusal `out` is left alone. Leading zeros pass, so "08" gives 8.
  if (!text || !text[0]) return false;
  int v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked at each digit, so a long text cannot overflow v: with limit 64, "650" is refused at
    // 65, before its third digit is read.
    if (v > limit) return false;
  }
  // Catches "0" and "000", which pass the digit loop.
  if (v < 1) return false;
  *out = v;
  return true;
}

// Describes the built-in package's options with their current values from g_config. Index 0 is the
// scale and any other index gives the supersampling entry, so callers check the index first.
void fill_option(int index, VantraLauncherCModOption* o) {
  std::memset(o, 0, sizeof *o);
  o->type = 2;
  o->step = 1;
  o->min = 1;
  if (index == 0) {
    copy_text(o->id, sizeof o->id, "scale");
    copy_text(o->label, sizeof o->label, "HD detail");
    copy_text(o->description, sizeof o->description,
              "Samples the Mode 7 background at finer positions. This adds track detail; window "
              "size and display filtering are separate. Sprites and text keep their original "
              "detail. Device limits can reduce the effective setting.");
    std::snprintf(o->value, sizeof o->value, "%u", static_cast<unsigned>(g_config.mode7_scale));
    copy_text(o->default_value, sizeof o->default_value, "8");
    // This maximum and the 4 below repeat the limits HdSetOption passes to parse_small; change
    // them together, or the launcher offers values that are then refused.
    o->max = 64;
  } else {
    copy_text(o->id, sizeof o->id, "supersample");
    copy_text(o->label, sizeof o->label, "Edge smoothing");
    copy_text(o->description, sizeof o->description,
              "1 is off. 2, 3 or 4 samples per axis average 4, 9 or 16 track samples per HD pixel. "
              "Higher values reduce jagged edges at greater rendering cost.");
    std::snprintf(o->value, sizeof o->value, "%u",
                  static_cast<unsigned>(g_config.mode7_supersample));
    copy_text(o->default_value, sizeof o->default_value, "1");
    o->max = 4;
  }
}

// Filled by wrap_provider and returned by pointer from unavailable_error, hence static.
char s_unavailable[1100];

// Without the mod runtime the table still names the archives it would take,
// and every refused action says why mods are unavailable.
const char* unavailable_error(void*) { return s_unavailable; }

void mod_target_rom(const char* rom_path) { g_host_links.mods_set_target_rom(rom_path ? rom_path : ""); }

// The lobby's mod set as the netplay layer last handed it on.
struct LobbyModSet {
  // False until a host set has been handed on; HdApplyLobbyMods then accepts without touching the
  // mods.
  bool known = false;
  std::string allow_list, host_set;
  // Why the last application refused, and the runtime's own error text at
  // that moment: a later failure of the runtime's replaces the reason.
  std::string refusal, runtime_error_then;
} s_lobby;

// Never returns null, because HdError and refuse_lobby_mods compare the result with a std::string
// or assign it to one.
const char* parent_error(void* user) {
  const char* text = g_hd_parent.error ? g_hd_parent.error(user) : nullptr;
  return text ? text : "";
}

// Shows the lobby refusal only while the runtime's error text is the same as when the refusal was
// recorded. If that text was empty then and is "bad archive" now, the newer message wins. The
// pointer returned for a refusal lasts until s_lobby.refusal changes.
const char* HdError(void* user) {
  const char* parent = parent_error(user);
  if (!s_lobby.refusal.empty() && s_lobby.runtime_error_then == parent) return s_lobby.refusal.c_str();
  return parent;
}

// Returns 0 so that callers can refuse in one statement. The reason is copied, since it can sit in
// the caller's stack buffer, and an empty one gets a general sentence.
int refuse_lobby_mods(void* user, const char* reason) {
  s_lobby.refusal = present(reason) ? reason : "this lobby's mods could not be applied on this machine.";
  s_lobby.runtime_error_then = parent_error(user);
  return 0;
}

// A guest's joining order: the agreed allow-list, the host's set checked,
// and when it differs a temporary set begun and the host's set adopted in
// it. A refusal leaves the player's own set in force.
int HdApplyLobbyMods(void* user, const char*) {
  s_lobby.refusal.clear();
  if (!s_lobby.known) return 1;  // no lobby set: the session compares the sets itself
  // Set before the check, so that the comparison runs with the agreed list in force.
  g_host_links.mods_set_cosmetic_allow(s_lobby.allow_list.c_str());
  char reason[256] = "";
  const int code = g_host_links.mods_check_set(s_lobby.host_set.c_str(), reason, sizeof reason);
  // Code 0 means the player's own set will do, so no temporary set is begun. Only code 3 goes on
  // to adopt the host's set; any other code refuses with the reason the check wrote.
  if (code == 0) return 1;
  if (code != 3) return refuse_lobby_mods(user, reason);
  if (!g_host_links.mods_begin_temporary()) return refuse_lobby_mods(user, "mods are unavailable on this machine.");
  // Cleared so that text left by the check is not reported as the reason for a failed adoption.
  reason[0] = '\0';
  if (g_host_links.mods_adopt_set(s_lobby.host_set.c_str(), reason, sizeof reason) == 0) return 1;
  // Undoes mods_begin_temporary before refusing. It also comes before refuse_lobby_mods reads the
  // runtime's error text, so the text stored there is the one that stands after the rollback.
  g_host_links.mods_end_temporary();
  return refuse_lobby_mods(user, reason);
}

// Chooses the parent table: the game's own provider first, then the mod runtime's, and failing
// both an empty table that carries only an error text and the archive names. Runs at each seed, so
// a provider that appears later is picked up then.
void wrap_provider(const DesktopGameDescriptor* game) {
  const VantraLauncherCModProvider* source = nullptr;
  if (game->mod_provider_source)
    source = static_cast<const VantraLauncherCModProvider*>(game->mod_provider_source());
  if (!source) source = g_host_links.mods_launcher_provider();
  if (source) {
    g_hd_parent = *source;
  } else {
    // Zeroing leaves the callbacks null. The wrappers then count no parent packages or features,
    // and the built-in package is the only one listed.
    std::memset(&g_hd_parent, 0, sizeof g_hd_parent);
    const char* reason = HostModsUnavailableReason();
    const char* prefix = "Mods are unavailable: ";
    if (!present(reason)) reason = "the mod runtime did not start";
    // The prefix is added only when the reason does not already begin with it, so it never shows
    // twice.
    std::snprintf(s_unavailable, sizeof s_unavailable, "%s%s",
                  std::strncmp(reason, prefix, std::strlen(prefix)) == 0 ? "" : prefix, reason);
    g_hd_parent.error = unavailable_error;
    g_hd_parent.archive_extension = ".snesmod";
    g_hd_parent.archive_description = "ZOVORorovu mod package (.snesmod)";
  }
  // The copy must come before the replacements below, or it would overwrite them. Entries not
  // replaced keep calling the parent directly.
  g_hd_provider = g_hd_parent;
  g_hd_provider.package_count = HdPackageCount;
  g_hd_provider.package_get = HdPackageGet;
  g_hd_provider.option_get = HdLegacyOption;
  g_hd_provider.enable = HdLegacyEnable;
  g_hd_provider.set_option = HdLegacySetOption;
  g_hd_provider.commit = HdCommit;
  g_hd_provider.feature_count = HdFeatureCount;
  g_hd_provider.feature_get = HdFeatureGet;
  g_hd_provider.feature_option_get = HdOption;
  g_hd_provider.feature_enable = HdEnable;
  g_hd_provider.feature_set_option = HdSetOption;
  g_hd_provider.error = HdError;
  g_hd_provider.apply_lobby_mods = HdApplyLobbyMods;
}

}  // namespace

/* ------------------------------------------------------------------------ */

int LauncherBuildRevisions(const SnesRomRevision* rows, int count, const DesktopGameDescriptor* game) {
  // Drops the old table before looking at the arguments, so a call with no rows simply empties it.
  // Returns the number of rows built, 0 on missing input or failed allocation.
  std::free(g_launcher_revisions);
  g_launcher_revisions = nullptr;
  s_launcher_revision_count = 0;
  if (!rows || count <= 0 || !game) return 0;
  g_launcher_revisions = static_cast<VantraLauncherCRevision*>(
      std::calloc(static_cast<size_t>(count), sizeof *g_launcher_revisions));
  // calloc has zeroed the rows, so `supported` starts false, which the SHA-1 loop below relies on.
  if (!g_launcher_revisions) return 0;
  // Decides the test for the whole table: with a 64-character SHA-256 in the descriptor only that
  // digest counts, and the accepted SHA-1 list is not consulted even for rows that fail.
  const bool by_sha256 = game->rom_sha256 && std::strlen(game->rom_sha256) == 64;
  for (int i = 0; i < count; ++i) {
    VantraLauncherCRevision& r = g_launcher_revisions[i];
    // The texts are borrowed from the catalogue rows, not copied, so those must outlive this
    // table.
    r.label = rows[i].label;
    r.sha256 = rows[i].sha256;
    r.sha1 = rows[i].sha1;
    r.crc32 = rows[i].crc32;
    r.note = rows[i].note;
    if (by_sha256) {
      r.supported = same_digest(rows[i].sha256, game->rom_sha256);
    } else if (present(rows[i].sha1) && game->accepted_sha1) {
      for (int k = 0; k < game->accepted_sha1_count && !r.supported; ++k)
        r.supported = same_digest(rows[i].sha1, game->accepted_sha1[k]);
    }
  }
  s_launcher_revision_count = count;
  return count;
}

// Does nothing when either block or the game is missing. Otherwise both blocks are zeroed first,
// so a field not set below reads as 0 or null.
void LauncherSeed(VantraLauncherCSettings* settings, VantraLauncherCGameInfo* info,
                  const char* config_path, int in_game) {
  const DesktopGameDescriptor* game = g_game;
  if (!settings || !info || !game) return;
  std::memset(settings, 0, sizeof *settings);
  std::memset(info, 0, sizeof *info);
  const HostConfig& c = g_config;

  // Settings block.
  VantraLauncherCSettings& s = *settings;
  s.OutputMethod = c.output_method;
  // A stored 0 is shown as 2. The seed copy holds 2 as well, so an untouched setting leaves the 0
  // in HostConfig.
  s.WindowScale = c.window_scale == 0 ? 2 : c.window_scale;
  s.Fullscreen = c.fullscreen;
  s.IgnoreAspectRatio = c.ignore_aspect_ratio;
  s.LinearFiltering = c.linear_filtering;
  s.DisplayAspect = c.display_aspect >= 3 ? 0 : c.display_aspect;
  copy_text(s.Shader, sizeof s.Shader, c.shader);
  s.EnableAudio = c.enable_audio;
  s.AudioFreq = c.audio_freq;
  s.Volume = c.volume;
  for (int p = 0; p < 8; ++p) {
    // Without a stored source the older enable flag is translated: player 1 gets 1 or 2, the
    // others 0 or 2. The value 2 is the one LauncherCommit treats as a gamepad.
    if (ConfigHasPlayerSource(p))
      s.Source[p] = c.input_source[p];
    else
      s.Source[p] = p == 0 ? c.enable_gamepad[0] + 1 : c.enable_gamepad[p] * 2;
    // Raw stick units to a rounded percentage: 10000 gives (1000000 + 16383) / 32767 = 31.
    // Converting 31 back gives 10158, so the commit converts only when the percentage was changed;
    // otherwise each visit would shift the stored value.
    s.Deadzone[p] = (c.gamepad_deadzone * 100 + 16383) / 32767;
  }
  s.SkipLauncher = c.skip_launcher;
  s.Msu1Enabled = 0;
  s.RendererIndex = RendererChoice();
  // The launcher numbers these differently: 0 becomes 2, 2 becomes 3, the rest 1. LauncherCommit
  // holds the inverse, and the two must stay in step.
  s.VSync = c.vsync == 0 ? 2 : c.vsync == 2 ? 3 : 1;
  s.FrameBlend = c.frame_blend;
  s.RunAhead = c.run_ahead;
  if (game->offer_rewind) {
    s.RewindEnabled = c.rewind_enabled;
    s.RewindDepth = c.rewind_depth;
    s.RewindInterval = c.rewind_interval;
  }

  // Game-info record.
  VantraLauncherCGameInfo& gi = *info;
  // A match that ended early reopens the lobby browser with its sentence.
  static char resume_notice[160];
  // The notice is copied before the variable is removed, because unsetenv can invalidate the text
  // getenv returned. Removing it makes the notice appear once, so a later seed does not open the
  // lobby browser again.
  if (const char* notice = std::getenv("VANTRA_NETPLAY_RESUME_NOTICE"); notice && *notice) {
    copy_text(resume_notice, sizeof resume_notice, notice);
    gi.netplay_open_at_start = 1;
    gi.np_start_notice = resume_notice;
    unsetenv("VANTRA_NETPLAY_RESUME_NOTICE");
  }
  gi.title = game->display_name;
  if (present(game->region_label)) {
    std::snprintf(s_subtitle, sizeof s_subtitle, "(%s)", game->region_label);
    gi.subtitle = s_subtitle;
  }
  gi.system_name = "SUPER NINTENDO";
  gi.media_noun = "ROM";
  // Static because the block keeps a pointer to these bytes. Without a known identity the expected
  // CRC and SHA-256 fields stay zero.
  static uint8_t expected_sha256[32];
  uint32_t crc = 0;
  if (host_expected_rom_identity(expected_sha256, &crc)) {
    gi.expected_crc32 = crc;
    gi.has_expected_crc32 = 1;
    gi.expected_sha256 = expected_sha256;
    gi.expected_sha256_count = 1;
  }
  if (game->accepted_sha1 && game->accepted_sha1_count > 0) {
    gi.expected_sha1 = game->accepted_sha1;
    gi.expected_sha1_count = static_cast<uint64_t>(game->accepted_sha1_count);
  }
  // A descriptor with no pad seats still gets one player.
  gi.player_count = game->pad_seats < 1 ? 1 : game->pad_seats;
  // Left null when the launcher is opened over a running game.
  gi.sram_path = in_game ? nullptr : game->sram_path;
  gi.offers_widescreen = game->offer_widescreen != 0;
  gi.offers_msu1 = game->offer_msu1 != 0;
  gi.offers_shader = game->offer_shader != 0;
  gi.offers_rewind = game->offer_rewind != 0;
  gi.offers_in_game_launcher = game->offer_ingame_launcher != 0;
  gi.offers_renderer = 1;
  gi.offers_vsync = 1;
  gi.offers_frame_blend = 1;
  gi.offers_run_ahead = 1;

  // Known dumps.
  int catalogue_count = 0;
  const SnesRomRevision* catalogue = host_rom_catalog(&catalogue_count);
  // Must run before the two lines below read the table and its count, since it frees the old
  // array.
  LauncherBuildRevisions(catalogue, catalogue_count, game);
  gi.revisions = g_launcher_revisions;
  gi.revision_count = s_launcher_revision_count;
  gi.rom_help = present(game->rom_help_text) ? game->rom_help_text : kDefaultRomHelpText;
  gi.describe_rom = HostDescribeRom;

  // Aspect.
  if (game->aspect_labels && game->aspect_count > 0) {
    gi.aspect_labels = game->aspect_labels;
    gi.aspect_count = game->aspect_count;
    gi.aspect_title = present(game->aspect_title) ? game->aspect_title : "Aspect ratio";
    gi.aspect_help = game->aspect_help;
  } else if (game->offer_aspect) {
    gi.aspect_labels = kBuiltinAspects;
    gi.aspect_count = 3;
    gi.aspect_title = "Display aspect";
    gi.aspect_help = kBuiltinAspectHelp;
    gi.offers_display_aspect = 1;
  }

  // Renderers, paths, mods.
  RendererEnumerate();
  gi.renderer_labels = g_renderer_label_ptr;
  gi.renderer_count = g_renderer_count;
  gi.config_path = present(config_path) ? config_path : "Configs/config.ini";
  gi.local_config_path = "Configs/config.local.ini";
  gi.rom_cfg_path = "Configs/rom.cfg";
  wrap_provider(game);
  gi.mod_provider = &g_hd_provider;
  // The launcher reports its chosen ROM to the mod runtime only when the game brings no provider
  // of its own and the mods follow the ROM.
  if (!game->mod_provider_source && HostModsFollowRom()) gi.mod_target_rom = mod_target_rom;
  gi.in_game = in_game != 0;
  if (snes_setup_build())
    gi.exports_unavailable =
        "Extracting needs the game's code, which this setup build does not carry: make the playable game with "
        "\"Generate & rebuild\" first.";

  // Kept for the window's whole life (and any later one's).
  static char* unwritable = nullptr;
  // Releases the notice of the previous seed. The block receives a private copy, valid until the
  // next seed, or null when there is nothing to report.
  std::free(unwritable);
  const char* notice = HostUnwritableNotice(config_path, nullptr);
  unwritable = *notice ? strdup(notice) : nullptr;
  gi.unwritable_notice = unwritable;

  if (!in_game) g_host_links.codegen_autowire(info, game->display_name);
  // The game's hook comes after the rest of the block is filled, so it can override anything set
  // above.
  if (game->configure_launcher) game->configure_launcher(info);
  // Taken once the settings have their converted launcher values, because the commit compares in
  // those units and not in HostConfig's.
  s_seed = *settings;
  s_seeded_block = settings;
}

// Returns true when there is nothing to commit, otherwise whether the config file was written. The
// new values are in g_config either way.
bool LauncherCommit(VantraLauncherCSettings* settings, const char* config_path) {
  const DesktopGameDescriptor* game = g_game;
  if (!settings || !game) return true;
  const VantraLauncherCSettings& s = *settings;
  // Without the seed of this very block, everything counts as changed.
  const VantraLauncherCSettings* seed = settings == s_seeded_block ? &s_seed : nullptr;
  // Cleared at once: a second commit of the same block without a new seed counts each field as
  // changed.
  s_seeded_block = nullptr;
  // Takes a pointer to member, so it suits fields that compare with !=. The arrays (shader,
  // sources, dead zones) are compared by hand below.
  auto changed = [&](auto field) { return !seed || s.*field != seed->*field; };
  HostConfig& c = g_config;
  if (changed(&VantraLauncherCSettings::OutputMethod)) c.output_method = static_cast<uint8_t>(s.OutputMethod);
  if (changed(&VantraLauncherCSettings::WindowScale)) c.window_scale = static_cast<uint8_t>(s.WindowScale);
  if (changed(&VantraLauncherCSettings::Fullscreen)) c.fullscreen = static_cast<uint8_t>(s.Fullscreen);
  if (changed(&VantraLauncherCSettings::IgnoreAspectRatio)) c.ignore_aspect_ratio = s.IgnoreAspectRatio != 0;
  if (changed(&VantraLauncherCSettings::LinearFiltering)) c.linear_filtering = s.LinearFiltering != 0;
  // Taken only when the game offers an aspect choice; a value outside 0 to 2 becomes 0.
  if ((game->offer_aspect || (game->aspect_labels && game->aspect_count > 0)) &&
      changed(&VantraLauncherCSettings::DisplayAspect))
    c.display_aspect = static_cast<uint8_t>(s.DisplayAspect >= 3 || s.DisplayAspect < 0 ? 0 : s.DisplayAspect);
  // The text is copied to static storage before g_config.shader points at it, and an empty text is
  // stored as null.
  if (game->offer_shader && (!seed || std::strncmp(s.Shader, seed->Shader, sizeof s.Shader) != 0)) {
    copy_text(s_committed_shader, sizeof s_committed_shader, s.Shader);
    c.shader = s_committed_shader[0] ? s_committed_shader : nullptr;
  }
  if (changed(&VantraLauncherCSettings::EnableAudio)) c.enable_audio = s.EnableAudio != 0;
  // Only a rate the output takes: another is not taken rather than wrapped
  // into the host's 16 bits.
  if (s.AudioFreq >= kAudioFreqMin && s.AudioFreq <= kAudioFreqMax && changed(&VantraLauncherCSettings::AudioFreq))
    c.audio_freq = static_cast<uint16_t>(s.AudioFreq);
  // Clamped to 0 to 100, so 120 is stored as 100. The volume is applied afterwards even when it
  // did not change.
  if (changed(&VantraLauncherCSettings::Volume)) c.volume = s.Volume < 0 ? 0 : s.Volume > 100 ? 100 : s.Volume;
  HostAudioApplyVolume();
  for (int p = 0; p < 8; ++p) {
    // Players 1 and 2 are always taken; later ones only when the game has a seat for them. With 4
    // pad seats, p = 2 and 3 are handled and 4 to 7 keep their settings.
    if (p >= 2 && game->pad_seats <= p) continue;
    if (!seed || s.Source[p] != seed->Source[p]) {
      // Both fields are written so that the older enable flag agrees with the chosen source.
      c.input_source[p] = s.Source[p];
      c.enable_gamepad[p] = s.Source[p] == 2;
    }
    // Set outside the comparison, because the player may have picked another pad while the source
    // stayed on gamepad. Any other source clears the seat to 0.
    g_seat_instance[p] = s.Source[p] == 2 ? s.PadSlot[p] : 0;
  }
  // One dead zone serves every player, so only player 1's field is read, though the seed fills all
  // eight.
  if (!seed || s.Deadzone[0] != seed->Deadzone[0]) c.gamepad_deadzone = (s.Deadzone[0] * 32767 + 50) / 100;
  if (changed(&VantraLauncherCSettings::SkipLauncher)) c.skip_launcher = s.SkipLauncher != 0;
  if (changed(&VantraLauncherCSettings::RendererIndex)) RendererApply(s.RendererIndex);
  // Inverse of the mapping in LauncherSeed: 2 back to 0, 3 back to 2, the rest to 1.
  if (changed(&VantraLauncherCSettings::VSync)) c.vsync = s.VSync == 2 ? 0 : s.VSync == 3 ? 2 : 1;
  if (changed(&VantraLauncherCSettings::FrameBlend)) c.frame_blend = s.FrameBlend != 0;
  if (changed(&VantraLauncherCSettings::RunAhead)) c.run_ahead = s.RunAhead;
  if (game->offer_rewind) {
    if (changed(&VantraLauncherCSettings::RewindEnabled)) c.rewind_enabled = s.RewindEnabled != 0;
    // A depth or interval of 0 or less is ignored and the stored value stays.
    if (s.RewindDepth > 0 && changed(&VantraLauncherCSettings::RewindDepth)) c.rewind_depth = s.RewindDepth;
    if (s.RewindInterval > 0 && changed(&VantraLauncherCSettings::RewindInterval))
      c.rewind_interval = s.RewindInterval;
  }
  // Not saved now (the lock busy): the game's exit tries again.
  const bool saved = WriteConfigFile(config_path);
  // Saved here and restored before returning, because the two reloads may change errno and the
  // caller may want the cause of the failed write.
  const int err = errno;
  if (!saved) g_config_dirty = true;
  // The reloads follow the write, so the maps are read from the file as the commit left it. They
  // run even when the write failed.
  ConfigReloadKeyMap(config_path);
  ConfigReloadGamepadMap(config_path);
  errno = err;
  return saved;
}

int HostDescribeRom(void*, const uint8_t* image, size_t size, char* text, size_t text_size) {
  return snes_rom_describe_header(image, size, text, text_size);
}

// Looks the name up under the fixed prefix first, then under the game's own env_prefix, and
// returns null when neither is set. An empty value counts as unset, so it falls through to the
// next prefix.
const char* HostGetenv(const char* name) {
  if (!name || !*name) return nullptr;
  char key[96];
  int n = std::snprintf(key, sizeof key, "ZOVOROROVU_%s", name);
  // snprintf returns the length it needed: 96 or more means the key was cut, and a cut key could
  // name a different variable, so that lookup is skipped.
  if (n > 0 && n < static_cast<int>(sizeof key)) {
    const char* v = std::getenv(key);
    if (v && *v) return v;
  }
  if (g_game && present(g_game->env_prefix)) {
    n = std::snprintf(key, sizeof key, "%s_%s", g_game->env_prefix, name);
    if (n > 0 && n < static_cast<int>(sizeof key)) {
      const char* v = std::getenv(key);
      if (v && *v) return v;
    }
  }
  return nullptr;
}

/* ------------------------------------------------------------------------ */
/* Mod-provider wrappers                                                     */

int HdPackageCount(void*) { return parent_package_count() + 1; }

// The built-in package sits just past the parent's entries, so parent indexes pass through
// unshifted. Its position is recounted on each call and moves when the parent's list grows or
// shrinks.
int HdPackageGet(void* user, int index, VantraLauncherCModPackage* package) {
  if (index == parent_package_count()) {
    if (!package) return 0;
    std::memset(package, 0, sizeof *package);
    copy_text(package->id, sizeof package->id, kHdPackage);
    copy_text(package->version, sizeof package->version, "1");
    copy_text(package->name, sizeof package->name, kHdName);
    copy_text(package->author, sizeof package->author, kHdAuthor);
    copy_text(package->description, sizeof package->description, kHdDescription);
    package->enabled = g_config.mode7_enabled;
    package->option_count = 2;
    return 1;
  }
  return g_hd_parent.package_get ? g_hd_parent.package_get(user, index, package) : 0;
}

int HdLegacyOption(void* user, const char* package_id, int index, VantraLauncherCModOption* option) {
  if (is_builtin_package(package_id)) {
    // fill_option would treat any index but 0 as the second option, so others are refused here.
    if (!option || (index != 0 && index != 1)) return 0;
    fill_option(index, option);
    return 1;
  }
  return g_hd_parent.option_get ? g_hd_parent.option_get(user, package_id, index, option) : 0;
}

// Switches the built-in package in g_config and marks the config dirty; the file itself is not
// written here.
int HdLegacyEnable(void* user, const char* package_id, int on) {
  if (is_builtin_package(package_id)) {
    g_config.mode7_enabled = on != 0;
    g_config_dirty = true;
    return 1;
  }
  return g_hd_parent.enable ? g_hd_parent.enable(user, package_id, on) : 0;
}

int HdLegacySetOption(void* user, const char* package_id, const char* option_id,
                      const char* value) {
  // Goes through HdSetOption with the built-in feature's id, so both ways of setting an option
  // share the same range checks.
  if (is_builtin_package(package_id))
    return HdSetOption(user, package_id, kHdFeature, option_id, value);
  return g_hd_parent.set_option ? g_hd_parent.set_option(user, package_id, option_id, value) : 0;
}

// The built-in package has nothing to commit, as its values already went to g_config. A parent
// without a commit callback therefore counts as success, where the other wrappers return 0.
int HdCommit(void* user, const char* rom_path) {
  return g_hd_parent.commit ? g_hd_parent.commit(user, rom_path) : 1;
}

int HdFeatureCount(void*) { return parent_feature_count() + 1; }

// Same layout as HdPackageGet: the built-in feature follows the parent's features.
int HdFeatureGet(void* user, int index, VantraLauncherCModFeature* feature) {
  if (index == parent_feature_count()) {
    if (!feature) return 0;
    std::memset(feature, 0, sizeof *feature);
    copy_text(feature->id, sizeof feature->id, kHdFeature);
    copy_text(feature->package_id, sizeof feature->package_id, kHdPackage);
    copy_text(feature->version, sizeof feature->version, "1");
    copy_text(feature->package_name, sizeof feature->package_name, kHdName);
    copy_text(feature->name, sizeof feature->name, kHdName);
    copy_text(feature->author, sizeof feature->author, kHdAuthor);
    copy_text(feature->description, sizeof feature->description, kHdDescription);
    copy_text(feature->group, sizeof feature->group, "Presentation");
    // Follows the enabled flag at the time of the call, so the launcher must fetch the feature
    // again after switching it.
    copy_text(feature->status, sizeof feature->status,
              g_config.mode7_enabled ? "Enabled" : "Native resolution");
    feature->enabled = g_config.mode7_enabled;
    feature->option_count = 2;
    return 1;
  }
  return g_hd_parent.feature_get ? g_hd_parent.feature_get(user, index, feature) : 0;
}

int HdOption(void* user, const char* package_id, const char* feature_id, int index,
             VantraLauncherCModOption* option) {
  if (is_builtin_feature(package_id, feature_id)) {
    if (!option || (index != 0 && index != 1)) return 0;
    fill_option(index, option);
    return 1;
  }
  return g_hd_parent.feature_option_get
             ? g_hd_parent.feature_option_get(user, package_id, feature_id, index, option)
             : 0;
}

// Writes the same flag as HdLegacyEnable, so for the built-in entry package and feature cannot be
// in different states.
int HdEnable(void* user, const char* package_id, const char* feature_id, int on) {
  if (is_builtin_feature(package_id, feature_id)) {
    g_config.mode7_enabled = on != 0;
    g_config_dirty = true;
    return 1;
  }
  return g_hd_parent.feature_enable ? g_hd_parent.feature_enable(user, package_id, feature_id, on)
                                    : 0;
}

// Sets an option of the built-in feature, or passes the call on. A value is checked in full before
// it is stored: a scale of "65" returns 0 with g_config and the dirty flag unchanged.
int HdSetOption(void* user, const char* package_id, const char* feature_id, const char* option_id,
                const char* value) {
  if (is_builtin_feature(package_id, feature_id)) {
    if (!option_id || !value) return 0;
    int v = 0;
    if (std::strcmp(option_id, "scale") == 0) {
      if (!parse_small(value, 64, &v)) return 0;
      g_config.mode7_scale = v;
    } else if (std::strcmp(option_id, "supersample") == 0) {
      if (!parse_small(value, 4, &v)) return 0;
      g_config.mode7_supersample = v;
    } else {
      // An unknown option id leaves before the config is marked dirty.
      return 0;
    }
    g_config_dirty = true;
    return 1;
  }
  return g_hd_parent.feature_set_option
             ? g_hd_parent.feature_set_option(user, package_id, feature_id, option_id, value)
             : 0;
}

// Stores copies only; the mods change when HdApplyLobbyMods runs. A null host set forgets the
// lobby and its allow-list with it, while a null allow-list beside a host set is kept as an empty
// one.
void HostSetLobbyModSet(const char* allow_list, const char* host_set) {
  s_lobby.known = host_set != nullptr;
  s_lobby.allow_list = s_lobby.known && allow_list ? allow_list : "";
  s_lobby.host_set = s_lobby.known ? host_set : "";
  // A refusal from the previous set would otherwise still be returned by HdError.
  s_lobby.refusal.clear();
}
