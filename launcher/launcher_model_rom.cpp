// ROM selection and identity: the chosen file is read, a copier or iNES
// header removed, hashed, and checked against what the game was built from
// and its table of known dumps; disc systems keep a set of disc slots.
#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "launcher/crc32.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace {

// Turns a chosen path into a status, a message and digest texts held in the LauncherModel, which
// the accessors then only read. launcher_model_set_rom() is the hub: it clears the previous
// result, sends a cartridge through read_cartridge() and identify(), skips that reading for a disc
// system, and then settles the disc slot, disc details, patch offer, BIOS status and mod target.
// Slot changes come back to the same hub, so the selected path and the slot index move together.
// The clearing must come first, because identify() only adds to the match flags.
bool present(const char* s) { return s && s[0]; }

// The profile's own word for its medium goes into the messages; an empty one falls back to "ROM".
const char* noun(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

// Both separators count, so "C:\g\a.sfc" gives "a.sfc". A path that ends in a separator gives an
// empty name. The result points into path and lives as long as it does.
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Without a profile the system is handled as a cartridge system.
bool disc_based(const LauncherModel* m) { return m->profile && m->profile->disc_based; }

// A revision's digest text against the ROM's (case ignored); absent texts
// do not take part.
bool text_matches(const char* want, const char* have) { return !present(want) || lps_streq_ci(want, have); }

// Looks only at the leading signature bytes, and each test checks n first so a tiny file is not
// read past its end. The three ZIP forms are a normal entry, an empty archive and a spanned one.
// Null means no known archive.
const char* archive_kind(const uint8_t* d, size_t n) {
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const uint8_t kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n >= 6 && std::memcmp(d, k7z, 6) == 0) return "7-Zip";
  if (n >= 6 && std::memcmp(d, kRar, 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

void set_message(LauncherModel* m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Replaces the whole message, cut to the field; lm_appendf() is the one that adds to it.
void set_message(LauncherModel* m, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(m->rom_message, sizeof m->rom_message, fmt, ap);
  va_end(ap);
}

// Ends a read that failed before hashing, so the digest texts stay empty and the report leaves
// them out.
void unreadable(LauncherModel* m, const char* why) {
  m->rom_status = kRomStatusUnreadable;
  safe_copy(m->rom_message, sizeof m->rom_message, why);
}

// Nothing to check the file against: said, since it still plays.
void not_verified(LauncherModel* m) {
  m->rom_status = kRomStatusNotVerified;
  set_message(m, "This build names no expected dump to check it against; PLAY still accepts it.");
}

// Digests, matching and the verdict over the file as read.
void identify(LauncherModel* m, const uint8_t* file, size_t size) {
  // Known dumps are hashed without the header that dumping tools put in front. An iNES file of
  // 40976 bytes is hashed over its last 40960. A copier header shows only in the size: 524800 is
  // 512 * 1024 + 512, so the first 512 bytes are dropped, while 524288 leaves no remainder and is
  // hashed whole.
  size_t skip = 0;
  if (size > 16 && file[0] == 'N' && file[1] == 'E' && file[2] == 'S' && file[3] == 0x1A)
    skip = 16;
  else if (size % 1024 == 512)
    skip = 512;
  const uint8_t* data = file + skip;
  const size_t len = size - skip;

  const uint32_t crc = vantraui_crc32_compute(data, len);
  uint8_t sha256[32], sha1[20];
  vantraui_sha256_compute(data, len, sha256);
  vantraui_sha1_compute(data, len, sha1);
  // The case of these texts does not matter for matching, since text_matches() ignores it.
  std::snprintf(m->rom_crc32_text, sizeof m->rom_crc32_text, "%08X", unsigned(crc));
  HexLower(sha256, 32, m->rom_sha256_hex);
  vantraui_sha1_hex(sha1, m->rom_sha1_hex);

  m->rom_crc_match = m->has_expected_crc32 && crc == m->expected_crc32;
  // The expected digests lie end to end as raw 32-byte blocks, so entry 2 starts at byte 64. One
  // equal block is enough, and the flag relies on having been cleared by launcher_model_set_rom().
  for (uint64_t i = 0; m->expected_sha256 && i < m->expected_sha256_count; ++i)
    m->rom_sha256_match |= std::memcmp(m->expected_sha256 + 32 * i, sha256, 32) == 0;
  // These are hex texts, unlike the raw SHA-256 blocks, so they are compared with the text form;
  // empty entries are passed over.
  for (uint64_t i = 0; m->expected_sha1 && i < m->expected_sha1_count; ++i)
    m->rom_sha1_match |= present(m->expected_sha1[i]) && lps_streq_ci(m->expected_sha1[i], m->rom_sha1_hex);

  const VantraLauncherCRevision* found = nullptr;
  // The whole table is walked, as a later row may be a better answer than the first match.
  for (int i = 0; m->revisions && i < m->revision_count; ++i) {
    const VantraLauncherCRevision& r = m->revisions[i];
    // A row without digests would pass text_matches() three times over and so claim whatever file
    // was chosen.
    if (!present(r.sha256) && !present(r.sha1) && !present(r.crc32)) continue;
    // Each digest the row gives must agree; one that differs rules the row out even if the others
    // match.
    if (!text_matches(r.sha256, m->rom_sha256_hex) || !text_matches(r.sha1, m->rom_sha1_hex) ||
        !text_matches(r.crc32, m->rom_crc32_text))
      continue;
    // The first match is kept unless a later one is supported and it is not. With matches
    // unsupported, supported, supported, the second is chosen.
    if (!found || (r.supported && !found->supported)) found = &r;
  }

  // Each kind of digest the build configures must pass, and a kind left out does not count against
  // the file. With a CRC32 and a SHA-256 list, a matching CRC32 alone is not enough. names_checks
  // keeps a build with no digests from passing by default.
  const bool names_checks = m->has_expected_crc32 || m->expected_sha256_count || m->expected_sha1_count;
  const bool checks_pass = names_checks && (!m->has_expected_crc32 || m->rom_crc_match) &&
                           (!m->expected_sha256_count || m->rom_sha256_match) &&
                           (!m->expected_sha1_count || m->rom_sha1_match);
  const bool accepted_exists = lm_any_accepted_revision(m);
  const char* game = present(m->title) ? m->title : "This game";
  // lm_rom_requirement() writes up to 640 bytes whatever it is given, so the buffer must be that
  // large.
  char need[640];
  lm_rom_requirement(m, need);

  if (found) {
    // The label is kept whatever the verdict, so the report can name a dump that is refused.
    safe_copy(m->rom_identified_as, sizeof m->rom_identified_as, found->label);
    // The build's own digests outrank the table: a row not marked supported is still verified when
    // they pass.
    if (found->supported || checks_pass) {
      m->rom_status = kRomStatusVerified;
    } else if (names_checks || accepted_exists) {
      // Wrong means a dump the table knows but this game does not take, unlike NotRecognised,
      // where no row matched.
      m->rom_status = kRomStatusWrong;
      set_message(m, "This is %s. %s needs %s.", present(found->label) ? found->label : "a different ROM", game,
                  need);
      if (present(found->note)) lm_appendf(m->rom_message, sizeof m->rom_message, " %s", found->note);
    } else {
      not_verified(m);
    }
  } else if (checks_pass) {
    // No table row matched, but the digests configured for the build did, and that is sufficient.
    m->rom_status = kRomStatusVerified;
  } else if (const char* kind = archive_kind(file, size)) {
    // Tested on the file as read, header included, and only after the digests failed, so a known
    // dump is not turned away for its first bytes.
    m->rom_status = kRomStatusArchive;
    set_message(m, "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                kind, noun(m), noun(m));
  } else if (char why[256]; m->profile && m->profile->image_plausible &&
                            !m->profile->image_plausible(file, size, why, sizeof why)) {
    // Whether or not digests are configured: this file cannot be a game of
    // the system, so neither PLAY nor a rebuild may take it.
    m->rom_status = kRomStatusNotRecognised;
    safe_copy(m->rom_message, sizeof m->rom_message, why);
  } else if (names_checks || accepted_exists) {
    m->rom_status = kRomStatusNotRecognised;
    char described[256] = "";
    // The description is optional. Its last byte is forced to zero before the text is looked at,
    // as the callback may fill the buffer to the end; an empty description falls through to the
    // general wording.
    if (m->describe_rom && m->describe_rom(m->describe_rom_user, data, len, described, sizeof described) &&
        (described[sizeof described - 1] = '\0', described[0]))
      set_message(m, "This file matches no known dump. %s %s needs %s.", described, game, need);
    else
      set_message(m,
                  "This file matches no known dump: it may be another revision or region, a hack, a translation "
                  "or a bad dump. %s needs %s.",
                  game, need);
  } else {
    not_verified(m);
  }
  // Help goes only with the two verdicts that another dump would cure, not with an archive or an
  // unreadable file.
  if ((m->rom_status == kRomStatusWrong || m->rom_status == kRomStatusNotRecognised) && present(m->rom_help))
    lm_appendf(m->rom_message, sizeof m->rom_message, " %s", m->rom_help);
}

// Opens, sizes, reads and identifies a cartridge file.
void read_cartridge(LauncherModel* m) {
  // Judged by its status first: opening a FIFO would block the launcher.
  struct stat st;
  if (stat(m->rom_path, &st) != 0) {
    unreadable(m, "This file could not be opened. It may have been moved or deleted.");
    return;
  }
  // Each kind of failure gets its own wording, so a folder is told apart from a device or a
  // missing file.
  if (S_ISDIR(st.st_mode)) {
    unreadable(m, "This is a folder, not a file.");
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    unreadable(m, "This file could not be read.");
    return;
  }
  const long size = long(st.st_size);
  if (size == 0) {
    unreadable(m, "This file is empty.");
    return;
  }
  // Nothing larger than the largest image of the system is read into memory.
  const size_t cap = lm_max_image_bytes(m);
  uint8_t* data = nullptr;
  size_t n = 0;
  // A negative result means over the cap, zero another failure, and a positive one hands over a
  // buffer that is freed below.
  const int got = lm_read_file_capped(m->rom_path, cap, &data, &n);
  if (got < 0) {
    m->rom_status = kRomStatusUnreadable;
    set_message(m, "This file is %.2f MB, larger than any %s %s (at most %.2f MB), so it was not read.",
                double(size) / 1048576.0, m->system_name[0] ? m->system_name : "game", noun(m),
                double(cap) / 1048576.0);
    return;
  }
  if (got == 0) {
    unreadable(m, "This file could not be read.");
    return;
  }
  // The size shows only for a file that was read: "--" keeps PLAY closed.
  std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                size >> 17);
  // Nothing keeps a pointer into the buffer after this call: identify() leaves only texts, flags
  // and a status in the model, so it can be freed at once.
  identify(m, data, n);
  std::free(data);
}

// The inspector's texts need not be terminated: each is cut to its field.
void keep_inspection(LauncherModel* m, VantraLauncherCInspectResult& r) {
  LauncherDiscInfo& d = m->disc_info;
  // Terminators go in before the copies, which read these fields as C strings.
  r.serial[sizeof r.serial - 1] = r.region[sizeof r.region - 1] = '\0';
  r.sha256[sizeof r.sha256 - 1] = r.note[sizeof r.note - 1] = '\0';
  safe_copy(d.disc_serial, sizeof d.disc_serial, r.serial);
  safe_copy(d.disc_region, sizeof d.disc_region, r.region);
  d.disc_known = r.known != 0;
  d.disc_verdict = r.verdict;
  d.disc_layout_ok = r.layout_ok;
  d.disc_netplay_ok = r.netplay_ok;
  safe_copy(d.disc_sha256, sizeof d.disc_sha256, r.sha256);
  safe_copy(d.disc_note, sizeof d.disc_note, r.note);
  d.disc_mount_ok = r.mount_ok;
}

void refresh_disc_info(LauncherModel* m) {
  // Cleared first, so a deselected disc shows none of the previous disc's details.
  std::memset(&m->disc_info, 0, sizeof m->disc_info);
  if (!m->rom_selected) return;
  // The game's own inspector is asked first and the profile's second; a zero result from one
  // passes the question on. Each gets a zeroed result, so fields it leaves alone read as empty or
  // 0.
  if (m->inspect_rom) {
    VantraLauncherCInspectResult r;
    std::memset(&r, 0, sizeof r);
    if (m->inspect_rom(m->rom_path, &r)) {
      keep_inspection(m, r);
      // Only the game's own inspector can ask the launcher to close; the flag is not looked at in
      // the profile's result.
      if (r.close_launcher) {
        m->inspect_closed_launcher = true;
        m->exit_action = kLauncherExitClose;
      }
      return;
    }
  }
  if (m->profile && m->profile->inspect_disc) {
    VantraLauncherCInspectResult r;
    std::memset(&r, 0, sizeof r);
    if (m->profile->inspect_disc(m, &r)) {
      keep_inspection(m, r);
      return;
    }
  }
  safe_copy(m->disc_info.disc_serial, sizeof m->disc_info.disc_serial, "SLUS-00001");
  char region[8];
  safe_copy(region, sizeof region, m->subtitle[0] ? m->subtitle : "NTSC-U");
  safe_copy(m->disc_info.disc_region, sizeof m->disc_info.disc_region, region);
  m->disc_info.disc_known = true;
  m->disc_info.disc_verdict = 1;
}

// Makes disc_index, the selected path and settings.DiscNumber agree after a selection. It runs for
// a cleared selection too, which keeps the index but leaves the slot paths alone.
void place_in_disc_slots(LauncherModel* m) {
  if (m->disc_count < 1) {
    m->disc_index = -1;
    return;
  }
  // An index out of range falls back to the first slot before it is used to index disc_paths
  // below.
  if (m->disc_index < 0 || m->disc_index >= m->disc_count) m->disc_index = 0;
  if (m->rom_selected) {
    char want[128];
    // Slots are matched by stem, which drops folder, extension and case: "/a/Game (Disc 2).cue"
    // finds a slot whose path is "game (disc 2).chd".
    lm_path_stem(m->rom_path, want);
    int match = -1;
    // The first match wins, so of two slots with equal stems the lower one is chosen.
    for (int i = 0; i < m->disc_count && match < 0; ++i) {
      const char* p = launcher_model_disc_path(m, i);
      char stem[128];
      lm_path_stem(p, stem);
      // The test on p[0] keeps a slot without a path from matching a selection whose stem is also
      // empty.
      if (std::strcmp(p, m->rom_path) == 0 || (p[0] && std::strcmp(stem, want) == 0)) match = i;
    }
    // A match moves only the index and the slot keeps its own path. Without one, the file becomes
    // the chosen path of the current slot.
    if (match >= 0)
      m->disc_index = match;
    else
      safe_copy(m->disc_paths[m->disc_index], sizeof m->disc_paths[0], m->rom_path);
  }
  m->settings.DiscNumber = launcher_model_disc_number(m, m->disc_index);
}

// Selects the chosen path of a slot (else its default).
void select_slot_path(LauncherModel* m, int slot) { launcher_model_set_rom(m, launcher_model_disc_path(m, slot)); }

}  // namespace

// A profile size of 0 counts as no limit of its own, and the general whole-file limit applies.
size_t lm_max_image_bytes(const LauncherModel* m) {
  return m && m->profile && m->profile->max_image_size ? m->profile->max_image_size : kMaxWholeFileBytes;
}

// Tells whether the table names something the game accepts, which lets identify() refuse a file
// even when no digests are configured.
bool lm_any_accepted_revision(const LauncherModel* m) {
  for (int i = 0; m && m->revisions && i < m->revision_count; ++i)
    if (m->revisions[i].supported) return true;
  return false;
}

// True when there is something to judge a ROM by; this is about the build's configuration, not the
// chosen file.
bool lm_rom_identified_game(const LauncherModel* m) {
  return m && (m->has_expected_crc32 || m->expected_sha256_count || m->expected_sha1_count ||
               lm_any_accepted_revision(m));
}

// Null and "" both clear the selection. The whole result is rebuilt on each call, so choosing the
// same path again rereads the file.
void launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return;
  if (!path) path = "";
  // A locked ROM may be selected again, which refreshes its status, but not exchanged for another.
  if (m->rom_locked && std::strcmp(path, m->rom_path) != 0) return;

  // An SBI file accompanies a disc and is not a medium itself, so it is resolved against the
  // current selection and the path that comes back is selected instead. On failure the selection
  // stays and prep_error holds the resolver's text.
  if (lm_is_sbi_path(path)) {
    m->prep_error[0] = '\0';
    char out[512] = "";
    if (m->rom_selected && m->resolve_sbi &&
        m->resolve_sbi(m->rom_path, path, out, int(sizeof out), m->prep_error, int(sizeof m->prep_error))) {
      // Both texts are terminated here in case the resolver filled them to the end.
      out[sizeof out - 1] = '\0';
      m->prep_error[sizeof m->prep_error - 1] = '\0';
      launcher_model_set_rom(m, out);
    } else if (!(m->rom_selected && m->resolve_sbi)) {
      safe_copy(m->prep_error, sizeof m->prep_error,
                "Select a supported disc first, then select its matching SBI file.");
    }
    return;
  }

  m->prep_error[0] = '\0';
  // A path that does not fit would name another file once cut: refuse it.
  const bool too_long = std::strlen(path) >= sizeof m->rom_path;
  m->rom_selected = path[0] != '\0' && !too_long;
  safe_copy(m->rom_path, sizeof m->rom_path, too_long ? "" : path);
  // A patched copy belongs to the ROM it was made from. Left in place,
  // launcher_model_effective_rom_path() would go on returning the old game's copy.
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  // Taken from the path as given, so a path refused for its length still shows its file name.
  safe_copy(m->rom_file_name, sizeof m->rom_file_name, path[0] ? file_name_of(path) : "(none)");
  m->rom_size_text[0] = '\0';
  // identify() can only set the two SHA flags, so a match from the previous file would carry over
  // without this.
  m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = false;
  m->rom_status = kRomStatusNone;
  m->rom_sha1_hex[0] = m->rom_sha256_hex[0] = m->rom_crc32_text[0] = '\0';
  m->rom_identified_as[0] = '\0';
  m->rom_message[0] = '\0';

  if (too_long) {
    m->rom_status = kRomStatusUnreadable;
    set_message(m, "This file's path is too long (%zu characters; at most %zu). Move or rename it and select it again.",
                std::strlen(path), sizeof m->rom_path - 1);
  } else if (m->rom_selected && disc_based(m)) {
    // A disc image is only measured, not loaded or hashed, so its status stays None; what is known
    // of it comes from refresh_disc_info(). A path that is not a regular file gets the "--" below.
    if (IsRegularFile(m->rom_path)) {
      struct stat st;
      if (stat(m->rom_path, &st) == 0)
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)",
                      double(st.st_size) / 1048576.0, long(st.st_size) >> 17);
    }
  } else if (m->rom_selected) {
    read_cartridge(m);
  }
  if (!m->rom_size_text[0]) safe_copy(m->rom_size_text, sizeof m->rom_size_text, "--");

  // The steps from here use the new selection and status, so they must come after both are
  // settled.
  place_in_disc_slots(m);
  if (disc_based(m)) refresh_disc_info(m);
  // The offer depends on the CRC32 match itself, not on the status, so a ROM verified only through
  // the table gets none.
  m->msu1_patch_offer = m->offers_msu1 && present(m->msu1_patch_path) && m->rom_selected && m->rom_crc_match &&
                        !m->msu1_patch_skipped;
  if (m->needs_bios && (m->verify_bios || m->verify_bios_ex)) launcher_model_refresh_bios_status(m);
  // The mod side is told about each selection; an empty path withdraws the previous target when
  // the new file is not accepted.
  if (m->mod_target_rom) m->mod_target_rom(launcher_model_rom_accepted(m) ? m->rom_path : "");
}

// NotVerified is enough here, as a build with nothing to compare against still plays. Use
// launcher_model_rom_verified() where a real match is required.
int launcher_model_rom_accepted(const LauncherModel* m) {
  return m && m->rom_selected && (m->rom_status == kRomStatusVerified || m->rom_status == kRomStatusNotVerified);
}

// True only when mods exist and must be aimed at a ROM, but none is accepted yet.
int launcher_model_mods_need_rom(const LauncherModel* m) {
  return m && m->mod_provider && m->mod_target_rom && !launcher_model_rom_accepted(m);
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

// A patched copy takes precedence over the file the player chose.
const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

int launcher_model_rom_verified(const LauncherModel* m) {
  return m && m->rom_selected && m->rom_status == kRomStatusVerified;
}

int launcher_model_rom_has_fingerprint(const LauncherModel* m) { return lm_rom_identified_game(m) ? 1 : 0; }

// Returns the length snprintf reports, which may exceed size - 1 when the text was cut. A null or
// empty buffer is swapped for a one-byte one, so a caller can ask for the length first.
int launcher_model_rom_headline(const LauncherModel* m, char* out, size_t size) {
  if (!m) return 0;
  const char* n = noun(m);
  char tmp[1];
  if (!out || size == 0) {
    out = tmp;
    size = 1;
  }
  switch (m->rom_status) {
    case kRomStatusVerified: return std::snprintf(out, size, "%s verified", n);
    case kRomStatusNotVerified: return std::snprintf(out, size, "%s not verified", n);
    case kRomStatusWrong: return std::snprintf(out, size, "Wrong %s", n);
    case kRomStatusNotRecognised: return std::snprintf(out, size, "%s not recognized", n);
    case kRomStatusArchive: return std::snprintf(out, size, "Archive, not a %s", n);
    case kRomStatusUnreadable: return std::snprintf(out, size, "%s unreadable", n);
    default:
      // Status None with a selection is what a disc image or a path not yet judged has; without
      // one, nothing is loaded.
      return m->rom_selected ? std::snprintf(out, size, "%s not recognized", n)
                             : std::snprintf(out, size, "No %s loaded", n);
  }
}

// Adds line by line to out, which must start as an empty string for lm_appendf(). Text that does
// not fit is cut, and the result is the length actually written.
int launcher_model_rom_report(const LauncherModel* m, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!m) return 0;
  char headline[128];
  launcher_model_rom_headline(m, headline, sizeof headline);
  lm_appendf(out, size, "%s: %s\n", m->title, headline);
  lm_appendf(out, size, "File: %s\n", m->rom_selected ? m->rom_path : "(none)");
  // The three digests are filled together in identify(), so one test covers them.
  if (m->rom_sha256_hex[0]) {
    lm_appendf(out, size, "SHA-256: %s\n", m->rom_sha256_hex);
    lm_appendf(out, size, "SHA-1: %s\n", m->rom_sha1_hex);
    lm_appendf(out, size, "CRC32: %s\n", m->rom_crc32_text);
  }
  if (m->rom_identified_as[0]) lm_appendf(out, size, "Identified as: %s\n", m->rom_identified_as);
  char need[640];
  lm_rom_requirement(m, need);
  if (need[0]) lm_appendf(out, size, "Required: %s\n", need);
  if (m->rom_message[0]) lm_appendf(out, size, "%s\n", m->rom_message);
  return int(std::strlen(out));
}

/* ---- disc slots ---- */

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

// Clamps rather than trusting disc_index: with 3 slots, -1 gives 0 and 7 gives 2. No slots gives
// -1.
int launcher_model_disc_selected(const LauncherModel* m) {
  if (!m || m->disc_count <= 0) return -1;
  return m->disc_index < 0 ? 0 : m->disc_index >= m->disc_count ? m->disc_count - 1 : m->disc_index;
}

// The shared guard of the slot functions; it also covers a null model and a missing disc set.
static bool valid_slot(const LauncherModel* m, int slot) {
  return m && m->disc_set && slot >= 0 && slot < m->disc_count;
}

// A set entry without a positive number counts by position, so slot 2 becomes disc 3. An invalid
// slot gives 0, which is no disc number.
int launcher_model_disc_number(const LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return 0;
  const int n = m->disc_set[slot].disc_number;
  return n > 0 ? n : slot + 1;
}

// A made-up label is stored in a buffer per slot, so labels of different slots can be held at the
// same time.
const char* launcher_model_disc_label(LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return "";
  if (present(m->disc_set[slot].label)) return m->disc_set[slot].label;
  std::snprintf(m->disc_label_buf[slot], sizeof m->disc_label_buf[slot], "Disc %d",
                launcher_model_disc_number(m, slot));
  return m->disc_label_buf[slot];
}

// The player's choice hides the set's default; clearing the choice brings the default back.
const char* launcher_model_disc_path(const LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return "";
  if (m->disc_paths[slot][0]) return m->disc_paths[slot];
  return present(m->disc_set[slot].default_path) ? m->disc_set[slot].default_path : "";
}

// Comes from the default path alone, so it stays the same whatever the player picked.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot) {
  if (!valid_slot(m, slot) || !present(m->disc_set[slot].default_path)) return "";
  return file_name_of(m->disc_set[slot].default_path);
}

int launcher_model_disc_ready(const LauncherModel* m, int slot) {
  return valid_slot(m, slot) && IsRegularFile(launcher_model_disc_path(m, slot));
}

// Selecting the current slot again does nothing. The index is set before the path is selected,
// since place_in_disc_slots() stores an unmatched path under the current index.
void launcher_model_select_disc(LauncherModel* m, int slot) {
  if (!valid_slot(m, slot) || slot == m->disc_index) return;
  m->disc_index = slot;
  select_slot_path(m, slot);
}

// Changes one slot, and the selection only if that slot is current. An empty path returns the slot
// to its default.
void launcher_model_set_disc_path(LauncherModel* m, int slot, const char* path) {
  if (!valid_slot(m, slot)) return;
  if (!path) path = "";
  char resolved[512] = "";
  if (lm_is_sbi_path(path)) {
    // The SBI file is matched to this slot's disc, which need not be the selected one.
    const char* current = launcher_model_disc_path(m, slot);
    if (!current[0] || !m->resolve_sbi) {
      safe_copy(m->prep_error, sizeof m->prep_error,
                "Select a supported disc first, then select its matching SBI file.");
      return;
    }
    m->prep_error[0] = '\0';
    if (!m->resolve_sbi(current, path, resolved, int(sizeof resolved), m->prep_error, int(sizeof m->prep_error)))
      return;
    resolved[sizeof resolved - 1] = '\0';
    path = resolved;
  }
  // Refused rather than cut, since a shortened path could name another file; the slot keeps its
  // old path.
  if (std::strlen(path) >= sizeof m->disc_paths[slot]) {
    safe_copy(m->prep_error, sizeof m->prep_error,
              "This disc image's path is too long. Move or rename it and select it again.");
    return;
  }
  safe_copy(m->disc_paths[slot], sizeof m->disc_paths[slot], path);
  if (slot == m->disc_index) select_slot_path(m, slot);
}

// Fills slots whose file is missing by rewriting the disc number in the path of a disc that is
// present. Returns how many were filled; slots that are ready are left alone.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || m->disc_count < 2 || !m->disc_set) return 0;
  int anchor = -1;
  // The first ready slot serves as the pattern for the others.
  for (int i = 0; i < m->disc_count && anchor < 0; ++i)
    if (launcher_model_disc_ready(m, i)) anchor = i;
  if (anchor < 0) return 0;
  const std::string from = launcher_model_disc_path(m, anchor);
  const int anchor_number = launcher_model_disc_number(m, anchor);
  const std::string digits = std::to_string(anchor_number);
  int filled = 0;
  for (int slot = 0; slot < m->disc_count; ++slot) {
    if (slot == anchor || launcher_model_disc_ready(m, slot)) continue;
    const int number = launcher_model_disc_number(m, slot);
    // An equal number would rebuild the anchor's own path and put the same file in two slots.
    if (number == anchor_number) continue;
    // Tried in the order "disc 1", "disc1", "cd 1", "cd1"; the first form that leads to an
    // existing file ends the search for this slot.
    static const char* const kWords[2] = {"disc", "cd"};
    static const char* const kSeps[2] = {" ", ""};
    bool done = false;
    for (int w = 0; w < 2 && !done; ++w) {
      for (int s = 0; s < 2 && !done; ++s) {
        const std::string word = kWords[w], sep = kSeps[s];
        std::string out;
        int replaced = 0;
        size_t i = 0;
        while (i < from.size()) {
          const size_t end = i + word.size() + sep.size() + digits.size();
          // The word is compared without case and the digits exactly. A further digit after them
          // rejects the match, so "disc 1" is not found inside "disc 12".
          if (end <= from.size() && strncasecmp(from.c_str() + i, word.c_str(), word.size()) == 0 &&
              from.compare(i + word.size(), sep.size(), sep) == 0 &&
              from.compare(i + word.size() + sep.size(), digits.size(), digits) == 0 &&
              !(end < from.size() && from[end] >= '0' && from[end] <= '9')) {
            // The word is copied from the original to keep its case. Each occurrence is replaced,
            // folders included: "/g/Disc 1/Game (Disc 1).cue" becomes "/g/Disc 2/Game (Disc
            // 2).cue".
            out.append(from, i, word.size() + sep.size());
            out += std::to_string(number);
            i = end;
            ++replaced;
          } else {
            out += from[i++];
          }
        }
        // Without a replacement the text is still the anchor's path, which exists, so the count
        // must be tested as well as the file.
        if (replaced && out.size() <= 511 && IsRegularFile(out.c_str())) {
          launcher_model_set_disc_path(m, slot, out.c_str());
          ++filled;
          done = true;
        }
      }
    }
  }
  return filled;
}
