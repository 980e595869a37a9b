// The HG51B S169 data ROM, computed from closed forms instead of dumped, and
// checked against a dump when one is found.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "machine/cx4.h"

namespace {

// The floating-point root is only a first guess. The two loops move it until k*k <= v <
// (k+1)*(k+1), so the result does not depend on how the library rounds.
uint32_t isqrt(uint64_t v) {
  uint64_t k = uint64_t(std::sqrt(double(v)));
  while (k * k > v) --k;
  while ((k + 1) * (k + 1) <= v) ++k;
  return uint32_t(k);
}

uint32_t floor24(double x) { return uint32_t(int64_t(std::floor(x))) & 0xFFFFFF; }

// Entries the closed forms give exactly (integer arithmetic or a fixed
// value): a dump that differs there is not a data ROM.
bool integer_entry(uint32_t i) { return i < 512 || i == 832 || i == 896; }

}  // namespace

void cx4_synthesize_data_rom(Cx4* cx4) {
  if (!cx4) return;
  uint32_t* t = cx4->data_rom;
  t[0] = 0xFFFFFF;
  // Truncating division: n = 3 gives 0x2AAAAA. Entry 0 has no quotient and is set by hand above.
  for (uint32_t n = 1; n < 256; ++n) t[n] = 0x800000 / n;
  t[256] = 0;
  // Shifting by 40 before the root leaves 20 fraction bits: n = 4 gives 0x200000 and n = 2 gives
  // 0x16A09E.
  for (uint32_t n = 1; n < 256; ++n) t[256 + n] = isqrt(uint64_t(n) << 40);
  const double pi = 3.14159265358979323846;
  for (int j = 0; j < 128; ++j) {
    // The factor is 1/256, so 128 steps cover a quarter turn and the last stays short of pi/2,
    // where the tangent has no value.
    double angle = (j * pi) * 0.00390625;
    t[512 + j] = floor24(std::sin(angle) * 16777216.0);
    // The scale is 2^24 / pi, so half a turn would be 2^24. For j = 64, asin(0.5) is pi/6 and the
    // entry is 0x2AAAAA.
    t[640 + j] = floor24(std::asin(j * 0.0078125) * 5340353.715440872);
    // The tangent at j = 64 is exactly 1, but a result a hair below it would floor to 0xFFFF, so
    // the entry is fixed.
    t[768 + j] = j == 64 ? 0x10000 : floor24(std::tan(angle) * 65536.0);
    double c = std::floor(std::cos(angle) * 16777216.0);
    // At j = 0 the scaled cosine is 0x1000000, which needs 25 bits. Masking would turn it into 0,
    // so it saturates instead.
    t[896 + j] = c > 16777215.0 ? 0xFFFFFF : uint32_t(int64_t(c));
  }
  cx4->firmware_loaded = 1;
}

uint32_t cx4_firmware_loaded(Cx4* cx4) { return cx4 ? cx4->firmware_loaded : 0; }

// Returns 1 when the file matched or replaced the table, and 0 when it was unusable, in which case
// the table is untouched and the caller can try another path.
int cx4_verify_against_file(Cx4* cx4, const char* path) {
  if (!cx4 || !path) return 0;
  FILE* f = FopenRegularFile(path);
  if (!f) return 0;
  uint8_t bytes[kCx4DataRomBytes];
  size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (got < kCx4DataRomBytes) {
    std::fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 — ignoring\n", path, unsigned(got));
    return 0;
  }
  uint32_t file[kCx4DataRomEntries];
  for (uint32_t i = 0; i < kCx4DataRomEntries; ++i)
    file[i] = uint32_t(bytes[3 * i]) | uint32_t(bytes[3 * i + 1]) << 8 | uint32_t(bytes[3 * i + 2]) << 16;
  uint32_t differ = 0, first = 0;
  for (uint32_t i = 0; i < kCx4DataRomEntries; ++i) {
    if (file[i] == cx4->data_rom[i]) continue;
    if (integer_entry(i)) {
      std::fprintf(stderr,
                   "[cx4] %s differs at entry %u (synth=%#08x file=%#08x), which the closed forms give exactly — "
                   "not a Cx4 data ROM, ignoring\n",
                   path, i, cx4->data_rom[i], file[i]);
      return 0;
    }
    if (!differ++) first = i;
  }
  if (!differ) {
    std::fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return 1;
  }
  std::fprintf(stderr,
               "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
               "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
               differ, path, first, cx4->data_rom[first], file[first]);
  std::fprintf(stderr,
               "[cx4] The closed-form model does not match this platform's maths library.\n"
               "[cx4] Please report this with the platform and C library you run on.\n\n");
  std::memcpy(cx4->data_rom, file, sizeof file);
  return 1;
}

// Synthesis must come first, because the check compares each file with the table already in place.
// With a non-null chip the result is 1 even when no file is found.
int cx4_load_firmware(Cx4* cx4, const char* rom_path, const char* exe_dir) {
  if (!cx4) return 0;
  cx4_synthesize_data_rom(cx4);
  const char* env = std::getenv("ZOVOROROVU_CX4_ROM");
  if (env && *env && cx4_verify_against_file(cx4, env)) return 1;
  // Beside the ROM first, then beside the executable (neither known: the
  // working folder).
  std::vector<std::string> folders;
  if (rom_path && *rom_path && std::strlen(rom_path) <= 1007) {
    std::string dir(rom_path);
    size_t cut = dir.find_last_of("/\\");
    // The separator is kept, so "games/a.sfc" gives "games/"; a bare file name gives the working
    // folder.
    folders.push_back(cut == std::string::npos ? std::string() : dir.substr(0, cut + 1));
  }
  if (exe_dir && *exe_dir && std::strlen(exe_dir) <= 1007) {
    std::string dir(exe_dir);
    if (dir.back() != '/') dir += '/';
    folders.push_back(dir);
  }
  if (folders.empty()) folders.push_back(std::string());
  for (const std::string& folder : folders)
    for (const char* name : {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"})
      if (cx4_verify_against_file(cx4, (folder + name).c_str())) return 1;
  std::fprintf(stderr,
               "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
               "required)\n");
  return 1;
}
