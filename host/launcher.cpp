/*
 * Finds the ROM to run and leaves its path in the caller's buffer, returning 1, or 0 with the
 * buffer emptied. The public functions differ only in the identity checks they hand to the shared
 * resolve(), which tries the command line, then the remembered path, then the file chooser. A ROM
 * named on the command line is final: if refused, nothing else is tried. A remembered or picked
 * one that fails leads back to the chooser until a file passes or none is chosen. Whichever path
 * is accepted is remembered for the next start.
 */
#include "host/launcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host_paths.h"
#include "common/util.h"

namespace {

// The format must hold exactly two %s, the path first and the detail second. Text too long for the
// record is cut, and a null refusal means that the caller wants no reason, so nothing is written.
void refuse(RomRefusal* refusal, const char* title, const char* format, const char* path, const char* detail) {
  if (!refusal) return;
  snprintf(refusal->title, sizeof refusal->title, "%s", title);
  snprintf(refusal->text, sizeof refusal->text, format, path, detail);
}

// The first plain argument after element 0, made absolute when possible.
// 1: found and copied whole; -1: found but too long to hold (refused, never
// cut); 0: none.
int command_line_rom(int argc, char** argv, char* out, size_t out_size, RomRefusal* refusal) {
  // Empty arguments and those starting with '-' are passed over; the first other one decides the
  // result, and later ones are not looked at.
  for (int i = 1; argv && i < argc; ++i) {
    const char* a = argv[i];
    if (!a || !*a || a[0] == '-') continue;
    if (zovororovu_abspath(a, out, out_size)) return 1;
    const size_t n = strlen(a);
    // Reached when the path could not be made absolute. A relative path that fits is then kept as
    // given. The terminator needs a byte too: with a buffer of 512, 511 characters fit and 512 are
    // refused.
    if (a[0] == '/' || n >= out_size) {
      fprintf(stderr, "[Launcher] ROM path too long (%zu characters, at most %zu): %s\n", n, out_size - 1, a);
      char most[96];
      snprintf(most, sizeof most, "%zu characters long; at most %zu are taken", n, out_size - 1);
      refuse(refusal, "ROM path too long", "The ROM's path '%s' is %s.", a, most);
      out[0] = '\0';
      return -1;
    }
    memcpy(out, a, n + 1);
    return 1;
  }
  return 0;
}

// Only a regular file can be a ROM: a folder or device named like one is
// refused before it is checked or remembered.
bool rom_file(const char* path, RomRefusal* refusal = nullptr) {
  // This test alone decides; the stat below only finds the words for the refusal.
  if (IsRegularFile(path)) return true;
  fprintf(stderr, "[Launcher] '%s' is not a ROM file (a folder, a device or missing)\n", path);
  struct stat st;
  // errno is read straight after the failed stat, with the log line already written, so it still
  // tells why stat failed.
  if (stat(path, &st) != 0)
    refuse(refusal, errno == ENOENT ? "ROM not found" : "ROM unreadable", "'%s' cannot be opened: %s.", path,
           errno == ENOENT ? "there is no such file" : FileErrorText(errno));
  else
    refuse(refusal, "Not a ROM file", "'%s' is %s, not a ROM file.", path,
           S_ISDIR(st.st_mode) ? "a folder" : "not a regular file (a device, a pipe or a socket)");
  return false;
}

// A file that cannot be an SNES image at all is refused whatever the
// identity checks would say (with no digests configured they say nothing).
bool plausible(const char* path, RomRefusal* refusal = nullptr) {
  char why[256];
  if (snes_rom_plausible_file(path, why, sizeof why)) return true;
  fprintf(stderr, "[Launcher] ROM not recognized: '%s'\n[Launcher] %s\n", path, why);
  refuse(refusal, "ROM not recognized", "'%s' is not an SNES ROM. %s", path, why);
  return false;
}

// Returns 1 when the file may be used. With allow_unverified set, a failed check is still logged
// in full but the result is 1 all the same, which makes this both the strict check and the one
// that only warns.
int validate_identity(const char* path, int allow_unverified, const RomIdentitySpec* spec) {
  static const RomIdentitySpec kEmpty = {};
  if (!spec) spec = &kEmpty;
  const char* name = spec->game_name && *spec->game_name ? spec->game_name : "This game";
  SnesRomIdentityResult result;
  char text[1536];
  int32_t verdict = snes_rom_identity_check_file(path, spec->rows, spec->row_count, spec->expected_sha256, name,
                                                 spec->help_text, &result, text, sizeof text);
  if (verdict == kSnesRomVerified) return 1;
  static const char* const kLabels[5] = {"", "Wrong ROM", "ROM not recognized", "Archive, not a ROM",
                                         "ROM unreadable"};
  // Verdicts outside 1 to 4 must not index the table and get the general label: 3 reads "Archive,
  // not a ROM", 7 reads "ROM not recognized".
  const char* label = verdict >= 1 && verdict <= 4 ? kLabels[verdict] : "ROM not recognized";
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", label, path, text);
  if (allow_unverified) {
    fputs("[Launcher] Warning: continuing anyway with an unverified ROM\n", stderr);
    return 1;
  }
  return 0;
}

// The result of the cache write is ignored: a path that cannot be remembered still runs this time.
void accept(const char* path) {
  zovororovu_rom_cache_write(path);
  printf("[Launcher] ROM: %s\n", path);
  fflush(stdout);
}

// Empties the buffer so that a refused path cannot be taken for a result; callers return its 0
// directly.
int no_rom(char* out) {
  fputs("[Launcher] No ROM selected - exiting.\n", stderr);
  out[0] = '\0';
  return 0;
}

// The shared flow: a command-line file is taken when it is a file at all
// (its identity check only logs); a cached or picked file must pass `check`,
// else the chooser runs again.
template <class Check, class Soft>
int resolve(int argc, char** argv, char* out, size_t out_size, Check check, Soft soft_check,
            RomRefusal* refusal = nullptr) {
  // Cleared before anything can return, so a reason left from an earlier call is never shown.
  if (refusal) refusal->title[0] = refusal->text[0] = '\0';
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  switch (command_line_rom(argc, argv, out, out_size, refusal)) {
    case 1:
      // The kind of file is tested before its content is looked at, and both tests fill in the
      // refusal.
      if (!rom_file(out, refusal) || !plausible(out, refusal)) return no_rom(out);
      soft_check(out);
      accept(out);
      return 1;
    case -1:
      return no_rom(out);
  }
  // No refusal is passed here, so a rejected cached or picked file is only logged and the record
  // stays empty. The caller's check runs last, on a plausible regular file.
  auto usable = [&](const char* path) { return rom_file(path) && plausible(path) && check(path); };
  // The chooser opens at once only when the cache yields no path.
  if (!zovororovu_rom_cache_read(out, out_size) && !zovororovu_pick_rom_file(out, out_size)) return no_rom(out);
  // A stale cached path takes the same way as a bad pick: it is dropped and the chooser opens.
  // Choosing nothing ends the loop.
  while (!usable(out)) {
    out[0] = '\0';
    if (!zovororovu_pick_rom_file(out, out_size)) return no_rom(out);
  }
  accept(out);
  return 1;
}

}  // namespace

// One function serves as both checks: strict (0) for cached and picked files, warning only (1) for
// the command line.
int zovororovu_launcher_resolve_rom_identity(int argc, char** argv, char* out, size_t out_size,
                                             const RomIdentitySpec* spec, RomRefusal* refusal) {
  return resolve(
      argc, argv, out, out_size, [&](const char* p) { return validate_identity(p, 0, spec); },
      [&](const char* p) { validate_identity(p, 1, spec); }, refusal);
}

int zovororovu_launcher_resolve_rom(int argc, char** argv, char* out, size_t out_size, uint32_t expected_crc32) {
  return resolve(
      argc, argv, out, out_size, [&](const char* p) { return zovororovu_rom_verify_crc32(p, expected_crc32); },
      [&](const char* p) {
        if (!zovororovu_rom_verify_crc32(p, expected_crc32))
          fprintf(stderr, "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n", p);
      });
}

int zovororovu_launcher_resolve_rom_sha256(int argc, char** argv, char* out, size_t out_size,
                                           const uint8_t* digest) {
  char hex[65] = "";
  // Each byte gives two digits, and the terminator written after them is overwritten by the next
  // pair: byte 1 with value 10 puts "0a" at offset 2. The last terminator lands at offset 64, the
  // buffer's final byte.
  if (digest)
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  // The spec only points at hex, which is enough because both live until the call below returns.
  RomIdentitySpec spec = {hex, nullptr, 0, nullptr, nullptr};
  return zovororovu_launcher_resolve_rom_identity(argc, argv, out, out_size, &spec);
}

int zovororovu_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* out, size_t out_size,
                                                 const uint8_t (*digests)[32], int count) {
  auto warn_unknown = [&](const char* p) {
    // A count of 0 means there is no list to compare with, so no warning is due.
    if (count != 0 && zovororovu_rom_match_sha256(p, digests, count) < 0)
      fprintf(stderr,
              "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may "
              "misbehave.\n",
              p);
  };
  return resolve(
      argc, argv, out, out_size,
      [&](const char* p) {
        // Only an unreadable file sends the player back to the chooser here; one that matches none
        // of the digests gets a warning and is taken.
        if (!zovororovu_rom_is_readable(p)) {
          fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", p);
          return 0;
        }
        warn_unknown(p);
        return 1;
      },
      [&](const char*) {});
}
