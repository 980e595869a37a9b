/*
 * Decides which dump a ROM file is by hashing its bytes and comparing the digests with a table of
 * known revisions. The file entry point reads the whole file within a size limit and hands the
 * buffer to the image check, which skips a copier header, hashes the rest, looks for a row and
 * turns the outcome into a code and a message. When neither the expected digest nor a row matches,
 * it looks at archive signatures and the internal cartridge header to explain why. Messages are
 * built by appending to the caller's buffer, so they are cut to fit and that buffer must hold a
 * terminated string first.
 */
#include "host/rom_identity.h"
#include "common/util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "common/sha1.h"
#include "common/sha256.h"
#include "machine/cart.h"

namespace {

// Indexed by header byte 0x19; describe_header checks that the byte is below 18 and leaves the
// region out of its text otherwise.
const char* const kRegions[18] = {
    "Japan",  "North America", "Europe",    "Sweden",      "Finland",       "Denmark",
    "France", "Netherlands",   "Spain",     "Germany",     "Italy",         "China",
    "Indonesia", "South Korea", "International", "Canada", "Brazil",      "Australia",
};
// Offsets tried by describe_header, in this order. The order settles ties, because a later place
// must score strictly higher to replace an earlier one.
const uint32_t kBases[4] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};

bool empty(const char* s) { return !s || !*s; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Compares digests without regard to letter case. Null or empty input equals nothing, not even
// another empty string, so a digest that was not supplied can't count as a match.
bool hex_equal(const char* a, const char* b) {
  if (!a || !b || !*b) return false;
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // The loop stops at the shorter string, so both must end here; a prefix such as "ab" does not
  // match "abcd".
  return *a == *b;
}

void appendf(char* text, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes from the existing terminator onwards, so the text must already be terminated. Output that
// does not fit is cut and still terminated.
void appendf(char* text, size_t size, const char* format, ...) {
  if (!text || size == 0) return;
  size_t used = strnlen(text, size);
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(text + used, size - used, format, ap);
  va_end(ap);
}

// ROM images come in whole kilobytes, so 512 bytes left over mean a copier header: 524,800 bytes
// give 512 to skip, 524,288 give 0.
size_t copier_header(size_t size) { return size % 1024 == 512 ? 512 : 0; }

// Reads the low byte first: the bytes 34 12 give 0x1234.
unsigned word_at(const uint8_t* p) { return p[0] | (unsigned)p[1] << 8; }

// Rates how much the bytes at h look like a header, from 0 to 9. It reads up to offset 0x3D, so
// the caller must make sure 64 bytes are there. describe_header wants at least 6, and the three
// tests besides the checksum pair add up to 5, so a header whose pair does not fit can't be
// described.
int score_header(const uint8_t* h, uint32_t base) {
  int score = 0;
  if ((word_at(h + 0x1C) ^ word_at(h + 0x1E)) == 0xFFFF) score += 4;
  uint8_t mode = h[0x15];
  if ((mode & 0xE0) == 0x20) {
    // The map mode must suit the place it was found at. Places ending in FFC0 take 0x21, 0x25,
    // 0x31 and 0x35, since the mask ignores bits 2 and 4; the others take a low digit of 0, 2 or
    // 3.
    bool ok = (base & 0xFFFF) == 0xFFC0 ? (mode & 0x0B) == 1
                                         : ((mode & 0x0F) == 0 || (mode & 0x0F) == 2 || (mode & 0x0F) == 3);
    if (ok) score += 2;
  }
  int printable = 0;
  for (int i = 0; i < 21; ++i) {
    uint8_t c = h[i];
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xDF)) ++printable;
  }
  // Two of the 21 title bytes may be odd. The range A0 to DF counts as printable because Japanese
  // titles use it for half-width katakana.
  if (printable >= 19) score += 2;
  if (word_at(h + 0x3C) >= 0x8000) score += 1;
  return score;
}

// The sum of `count` bytes: a loop of fixed shape over every byte, which
// the fuzz build leaves untraced (tests/fuzz/coverage_ignore.txt).
uint32_t rom_byte_sum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

// The header's checksum: the bytes up to the largest power of two in the
// size, then the rest repeated until it is as long as that part.
unsigned image_checksum(const uint8_t* image, size_t size) {
  // Ends as the largest power of two not above the size: 3 MB gives 2 MB, and 4 MB gives 4 MB,
  // leaving no rest. For an empty image p stays 1, and the size test below keeps the sum from
  // reading that byte.
  size_t p = 1;
  while (p <= size / 2) p <<= 1;
  uint32_t sum = rom_byte_sum(image, size < p ? size : p);
  if (size > p) {
    const size_t rest = size - p;  // under p: p is over half the size
    // Repeats the rest by multiplying instead of building a padded copy. For 3 MB the last 1 MB
    // counts twice; for 7 MB, p is 4 MB and the rest 3 MB, so the rest counts once and its first 1
    // MB once more.
    sum += uint32_t(p / rest) * rom_byte_sum(image + p, rest) + rom_byte_sum(image + p, p % rest);
  }
  return sum & 0xFFFF;
}

// Returns 1 with a description in text, or 0 with text empty when no place scores high enough. It
// replaces what text held, unlike the appends it is built from.
int describe_header(const uint8_t* image, size_t size, bool terse, char* text, size_t text_size) {
  if (!text || text_size == 0) return 0;
  text[0] = '\0';
  if (!image) return 0;
  int best = -1, best_score = -1;
  for (int i = 0; i < 4; ++i) {
    // A place counts only if its whole 64-byte header lies inside the image; this keeps the reads
    // of score_header in bounds.
    if (size < (size_t)kBases[i] + 64) continue;
    int s = score_header(image + kBases[i], kBases[i]);
    if (s > best_score) {
      best_score = s;
      best = i;
    }
  }
  if (best < 0 || best_score <= 5) return 0;
  const uint8_t* h = image + kBases[best];
  char title[22];
  for (int i = 0; i < 21; ++i) {
    uint8_t c = h[i];
    // Quotes become spaces too, because the messages put the title between quotes.
    title[i] = (c < 0x20 || c > 0x7E || c == '"') ? ' ' : (char)c;
  }
  title[21] = '\0';
  for (int i = 20; i >= 0 && title[i] == ' '; --i) title[i] = '\0';
  const char* region = h[0x19] < 18 ? kRegions[h[0x19]] : nullptr;
  unsigned version = h[0x1B];
  // A fitting pair only shows that the two header fields agree with each other; the sum over the
  // image shows whether the contents still agree with them.
  bool good = (word_at(h + 0x1C) ^ word_at(h + 0x1E)) == 0xFFFF && image_checksum(image, size) == word_at(h + 0x1E);
  if (terse) {
    appendf(text, text_size, "header \"%s\" v1.%u", title, version);
    if (region) appendf(text, text_size, ", %s", region);
    if (!good) appendf(text, text_size, ", checksum mismatch");
  } else {
    appendf(text, text_size, "Its header reads \"%s\" v1.%u", title, version);
    if (region) appendf(text, text_size, " (%s)", region);
    appendf(text, text_size, "%s",
            good ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
  }
  return 1;
}

// Recognises an archive by its first bytes, checking the size before each read. The names are
// string literals, so the result's archive_kind needs no freeing and outlives the file buffer.
const char* archive_kind(const uint8_t* raw, size_t size) {
  if (size >= 4 && raw[0] == 'P' && raw[1] == 'K' &&
      ((raw[2] == 3 && raw[3] == 4) || (raw[2] == 5 && raw[3] == 6) || (raw[2] == 7 && raw[3] == 8)))
    return "ZIP";
  static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const uint8_t kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (size >= 6 && !memcmp(raw, k7z, 6)) return "7-Zip";
  if (size >= 6 && !memcmp(raw, kRar, 6)) return "RAR";
  if (size >= 2 && raw[0] == 0x1F && raw[1] == 0x8B) return "gzip";
  return nullptr;
}

// The internal header's places of LoROM, HiROM and ExHiROM.
const uint32_t kHeaderPlaces[3] = {0x7FC0, 0xFFC0, 0x40FFC0};
constexpr size_t kMinImageBytes = 32768;
constexpr size_t kMaxFileBytes = kCartMaxFileBytes;

// A header the console could start from: the reset vector points into the
// ROM half of a bank, and the map mode byte is one the boards use or the
// checksum and its complement agree.
bool plausible_header(const uint8_t* h) {
  if (word_at(h + 0x3C) < 0x8000) return false;
  const uint8_t mode = h[0x15];
  // Either sign is enough, so a patched image with mode 0x21 passes although its checksum pair no
  // longer fits. This is looser than score_header on purpose of use: here the answer is accept or
  // refuse, not which place is best.
  return (mode >= 0x20 && mode <= 0x3F) || (word_at(h + 0x1C) ^ word_at(h + 0x1E)) == 0xFFFF;
}

void set_text(char* text, size_t text_size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void set_text(char* text, size_t text_size, const char* format, ...) {
  if (!text || text_size == 0) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, text_size, format, ap);
  va_end(ap);
}

void reset_result(SnesRomIdentityResult* r, char* text, size_t text_size) {
  memset(r, 0, sizeof *r);
  // Zero is a valid row index, so -1 has to mark "no row".
  r->revision_index = -1;
  if (text && text_size) text[0] = '\0';
}

}  // namespace

// Both SHA digests, where the row has them, must match before the CRC is looked at. A row without
// any digest matches nothing.
int snes_rom_revision_matches(const SnesRomRevision* row, const char* sha256, const char* sha1, const char* crc) {
  if (!row) return 0;
  bool any_sha = false;
  if (!empty(row->sha256)) {
    if (!hex_equal(sha256, row->sha256)) return 0;
    any_sha = true;
  }
  if (!empty(row->sha1)) {
    if (!hex_equal(sha1, row->sha1)) return 0;
    any_sha = true;
  }
  if (!empty(row->crc32)) return hex_equal(crc, row->crc32) ? 1 : 0;
  return any_sha ? 1 : 0;
}

// Returns the first matching index. A null or empty digest gives -1, even when rows have empty
// digests themselves.
int snes_rom_revision_find_sha256(const SnesRomRevision* rows, int32_t count, const char* sha256) {
  if (!rows) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (hex_equal(rows[i].sha256, sha256)) return i;
  return -1;
}

int snes_rom_describe_header(const uint8_t* image, size_t size, char* text, size_t text_size) {
  return describe_header(image, size, false, text, text_size);
}

int snes_rom_plausible(const uint8_t* raw, size_t raw_size, char* why, size_t why_size) {
  if (why && why_size) why[0] = '\0';
  if (!raw || raw_size == 0) {
    set_text(why, why_size, "This file is empty.");
    return 0;
  }
  if (raw_size > kMaxFileBytes) {
    set_text(why, why_size,
             "This file is %.2f MB, larger than any SNES ROM (at most 8 MB and a 512-byte copier header).",
             double(raw_size) / 1048576.0);
    return 0;
  }
  const size_t skip = copier_header(raw_size);
  const uint8_t* image = raw + skip;
  const size_t size = raw_size - skip;
  if (size < kMinImageBytes) {
    set_text(why, why_size, "This file is %zu bytes%s; an SNES ROM image is at least 32 KB (32,768 bytes).", size,
             skip ? " after its 512-byte copier header" : "");
    return 0;
  }
  // The smallest accepted image just holds the first place: 0x7FC0 + 64 is 32,768. The next one
  // needs 65,536 bytes, so smaller images are judged by the first place alone.
  for (uint32_t place : kHeaderPlaces)
    if (size >= size_t(place) + 64 && plausible_header(image + place)) return 1;
  set_text(why, why_size,
           "It has no SNES cartridge header at any place a cartridge keeps one (LoROM $7FC0, HiROM $FFC0, "
           "ExHiROM $40FFC0), so it is not an SNES ROM image.");
  return 0;
}

int snes_rom_plausible_file(const char* path, char* why, size_t why_size) {
  size_t size = 0;
  uint8_t* data = ReadWholeFile(path, &size, kMaxFileBytes);
  if (!data) {
    // Saved at once, because the stat call below can overwrite errno.
    const int e = errno;
    struct stat st;
    if (e == EFBIG && path && stat(path, &st) == 0)
      set_text(why, why_size,
               "This file is %.2f MB, larger than any SNES ROM (at most 8 MB and a 512-byte copier header).",
               double(st.st_size) / 1048576.0);
    else
      set_text(why, why_size, "%s", e == kNotRegularFileErrno ? "This is not a file." : "This file could not be read.");
    return 0;
  }
  const int ok = snes_rom_plausible(data, size, why, why_size);
  free(data);
  return ok;
}

// Fills the result and the text and returns the same code that it stores. Both result and text may
// be null. A verified ROM leaves the text empty, and a null game_name picks the terse wording.
int32_t snes_rom_identity_check_image(const uint8_t* raw, size_t raw_size, const SnesRomRevision* rows,
                                      int32_t row_count, const char* expected, const char* game_name,
                                      const char* help_text, SnesRomIdentityResult* result, char* text,
                                      size_t text_size) {
  SnesRomIdentityResult local;
  SnesRomIdentityResult* r = result ? result : &local;
  reset_result(r, text, text_size);
  bool terse = game_name == nullptr;
  if (!text) text_size = 0;
  if (!raw || raw_size == 0) {
    r->code = kSnesRomUnreadable;
    appendf(text, text_size, "%s", terse ? "Cannot read this file (it is empty)." : "This file is empty.");
    return r->code;
  }
  // The digests cover the image without its copier header, so a dump hashes the same with or
  // without one.
  size_t skip = copier_header(raw_size);
  const uint8_t* image = raw + skip;
  size_t size = raw_size - skip;
  uint8_t sha256[32], sha1[20];
  sha256_compute(image, size, sha256);
  snes_sha1_compute(image, size, sha1);
  HexLower(sha256, 32, r->sha256_hex);
  HexLower(sha1, 20, r->sha1_hex);
  snprintf(r->crc32_hex, sizeof r->crc32_hex, "%08X", crc32_compute(image, size));

  for (int32_t i = 0; rows && i < row_count; ++i) {
    if (!snes_rom_revision_matches(&rows[i], r->sha256_hex, r->sha1_hex, r->crc32_hex)) continue;
    // The first match is kept unless a later row carries the expected digest. If row 0 matches by
    // CRC alone and row 2 by the expected SHA-256, the index ends as 2.
    if (r->revision_index < 0 || hex_equal(rows[i].sha256, expected)) r->revision_index = i;
  }
  // The expected digest is enough by itself; the table may be null or lack the dump, in which case
  // the code is verified while revision_index stays -1.
  if (!empty(expected) && hex_equal(r->sha256_hex, expected)) {
    r->code = kSnesRomVerified;
    return r->code;
  }
  if (r->revision_index < 0) {
    // Looks at the raw bytes, since an archive whose size happens to leave 512 over would lose its
    // signature with the skipped part.
    const char* kind = archive_kind(raw, raw_size);
    char why[256];
    // Without expected digests too: a file that cannot be an SNES image is
    // refused before anything is done with it.
    if (!kind && !snes_rom_plausible(raw, raw_size, why, sizeof why)) {
      r->code = kSnesRomNotRecognised;
      appendf(text, text_size, "%s", why);
      return r->code;
    }
    // With no expected digest, verified means no more than that the file has a plausible header.
    if (empty(expected) && !kind) {
      r->code = kSnesRomVerified;
      return r->code;
    }
    if (kind) {
      r->code = kSnesRomArchive;
      r->archive_kind = kind;
      if (terse)
        appendf(text, text_size, "This is a %s archive: extract the ROM from it first.", kind);
      else
        appendf(text, text_size,
                "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that "
                "was inside.",
                kind);
      return r->code;
    }
    r->code = kSnesRomNotRecognised;
  } else if (empty(expected)) {
    r->code = kSnesRomVerified;
    return r->code;
  } else {
    r->code = kSnesRomWrongDump;
  }
  if (!text || text_size == 0) return r->code;

  // An empty expected digest has returned by now on every path, so it can be printed below.
  const char* expected_name = "the original ROM";
  int ex = snes_rom_revision_find_sha256(rows, row_count, expected);
  if (ex >= 0 && !empty(rows[ex].label)) expected_name = rows[ex].label;
  char expected_label[256];
  snprintf(expected_label, sizeof expected_label, "%s (SHA-256 %s)", expected_name, expected);

  if (r->code == kSnesRomWrongDump) {
    const SnesRomRevision& row = rows[r->revision_index];
    const char* label = empty(row.label) ? "a different ROM" : row.label;
    if (terse) {
      appendf(text, text_size, "Wrong ROM: this is %s. Select %s.", label, expected_label);
    } else {
      appendf(text, text_size, "This is %s. %s needs %s.", label, game_name, expected_label);
      if (!empty(row.note)) appendf(text, text_size, " %s", row.note);
    }
  } else {
    char header[256];
    int described = describe_header(image, size, terse, header, sizeof header);
    if (terse) {
      appendf(text, text_size, "Not a known dump");
      if (described) appendf(text, text_size, " (%s)", header);
      appendf(text, text_size, ". Select %s.", expected_label);
    } else {
      if (described) appendf(text, text_size, "%s ", header);
      appendf(text, text_size,
              "This file does not match any known dump (its SHA-256 is %s). It may be another revision or "
              "region, a hack, a translation or a bad dump. %s needs %s.",
              r->sha256_hex, game_name, expected_label);
    }
  }
  if (!terse && !empty(help_text)) appendf(text, text_size, " %s", help_text);
  return r->code;
}

// Reads the file and passes it to the image check. Failures to read are answered here, with the
// result reset first so that no old digests remain in it.
int32_t snes_rom_identity_check_file(const char* path, const SnesRomRevision* rows, int32_t row_count,
                                     const char* expected, const char* game_name, const char* help_text,
                                     SnesRomIdentityResult* result, char* text, size_t text_size) {
  SnesRomIdentityResult local;
  SnesRomIdentityResult* r = result ? result : &local;
  size_t size = 0;
  uint8_t* buf = ReadWholeFile(path, &size, kMaxFileBytes);
  if (!buf && errno == EFBIG) {
    // Larger than any cartridge: not read, and not an SNES image.
    reset_result(r, text, text_size);
    r->code = kSnesRomNotRecognised;
    // Called for its message alone; the code is already set, so the return value is dropped.
    snes_rom_plausible_file(path, text, text_size);
    return r->code;
  }
  if (!buf) {
    reset_result(r, text, text_size);
    r->code = kSnesRomUnreadable;
    if (text && text_size)
      snprintf(text, text_size, "%s",
               game_name ? "This file could not be read. It may have been moved or deleted."
                         : "Cannot read this file.");
    return r->code;
  }
  int32_t code = snes_rom_identity_check_image(buf, size, rows, row_count, expected, game_name, help_text, r, text,
                                               text_size);
  free(buf);
  return code;
}
