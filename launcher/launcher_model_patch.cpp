// The player's ROM patch (prepared into a patched-ROM cache when PLAY is
// pressed) and the MSU-1 patch offer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "launcher/crc32.h"
#include "launcher/ips_patch.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/sha1.h"

namespace {

// Keeps the player's selected patch in the settings and, on request, applies it in memory to the
// verified source ROM and writes the result to a cache file named after both inputs. Selecting a
// patch, toggling a selected one or clearing it blanks the prepared path and hash, so the result
// has to be prepared again. Failures on this route leave a sentence in rom_patch_status. The MSU-1
// route shares the buffers and refusal wording, but it writes a new file beside the ROM, selects
// that file and reports to stderr.
bool present(const char* s) { return s && s[0]; }

void status(LauncherModel* m, const char* text) { safe_copy(m->rom_patch_status, sizeof m->rom_patch_status, text); }

void sha1_text(const uint8_t* data, size_t n, char out[41]) {
  uint8_t d[20];
  vantraui_sha1_compute(data, n, d);
  vantraui_sha1_hex(d, out);
}

// The extension of the file name (from its last '.'), or "".
std::string extension_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  // Searching only the file name keeps a dot in a directory from counting: "/roms.v2/game" gives
  // "", "/roms.v2/game.sfc" gives ".sfc".
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(dot) : std::string();
}

// What the player reads when a patch is not applied.
std::string refusal_text(const LauncherModel* m, RomPatchRefusal why) {
  if (why == kRomPatchTooLarge)
    return "Patch rejected: the patched ROM would be larger than the largest " +
           std::string(m->system_name[0] ? m->system_name : "game") + " image (" +
           std::to_string(lm_max_image_bytes(m)) + " bytes).";
  if (why == kRomPatchNoMemory) return "Patch not applied: not enough memory.";
  return "Patch rejected: wrong source, invalid data, or checksum failure.";
}

// Owns the malloc-style buffers of one patch run, so each early return releases whatever was
// filled by then. Pointers still null are fine, because free ignores null.
struct Buffers {
  uint8_t* rom = nullptr;
  uint8_t* patch = nullptr;
  uint8_t* out = nullptr;
  size_t rom_len = 0, patch_len = 0, out_len = 0;
  ~Buffers() {
    std::free(rom);
    std::free(patch);
    std::free(out);
  }
};

}  // namespace

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->offers_rom_patch) return;
  if (!path) path = "";
  // A path that would not fit with its terminator is refused whole, since a shortened path would
  // name another file. The earlier selection stays as it was.
  if (std::strlen(path) >= sizeof m->settings.RomPatchPath) {
    status(m, "The patch file's path is too long. Move or rename it and select it again.");
    return;
  }
  safe_copy(m->settings.RomPatchPath, sizeof m->settings.RomPatchPath, path);
  // An empty or null path therefore also switches patching off.
  m->settings.RomPatchEnabled = path[0] != '\0';
  m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  VantraLauncherCSettings& s = m->settings;
  s.RomPatchEnabled = 0;
  s.RomPatchPath[0] = s.RomPatchSource[0] = s.RomPatchSha1[0] = s.RomPatchCrc32[0] = '\0';
  m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->offers_rom_patch) return;
  if (m->settings.RomPatchPath[0]) {
    m->settings.RomPatchEnabled = !m->settings.RomPatchEnabled;
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
  } else {
    m->settings.RomPatchEnabled = 0;
    status(m, "Select a patch file first.");
  }
}

// Returns 1 when launching may go on, which includes having no patch to apply, and 0 after a
// refusal that has set the status text.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 1;
  VantraLauncherCSettings& s = m->settings;
  if (!(m->offers_rom_patch && s.RomPatchEnabled)) {
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
    // With no patch active, the ROM itself is recorded as the source and the hashes of an earlier
    // patched image are dropped.
    safe_copy(s.RomPatchSource, sizeof s.RomPatchSource, m->rom_path);
    s.RomPatchSha1[0] = s.RomPatchCrc32[0] = '\0';
    return 1;
  }
  if (!m->rom_selected || m->rom_status != kRomStatusVerified || !m->rom_sha1_hex[0]) {
    status(m, "The source ROM must verify before applying a patch.");
    return 0;
  }
  if (!s.RomPatchPath[0] || !present(m->patch_cache_dir)) {
    status(m, "Patch file or cache directory is unavailable.");
    return 0;
  }
  Buffers b;
  if (!lm_read_whole_file(m->rom_path, &b.rom, &b.rom_len) ||
      !lm_read_whole_file(s.RomPatchPath, &b.patch, &b.patch_len)) {
    status(m, "Could not read the source ROM or patch file.");
    return 0;
  }
  // Preset so that refusal_text still has a reason to word if the apply call fails without giving
  // one.
  RomPatchRefusal why = kRomPatchInvalid;
  if (!rom_patch_apply(b.rom, b.rom_len, b.patch, b.patch_len, lm_max_image_bytes(m), &b.out, &b.out_len, &why)) {
    status(m, refusal_text(m, why).c_str());
    return 0;
  }
  char patch_sha1[41], out_sha1[41];
  sha1_text(b.patch, b.patch_len, patch_sha1);
  sha1_text(b.out, b.out_len, out_sha1);
  // The comparison is made on the patched output, not on the patch file, and only when an expected
  // hash is present.
  if (present(m->patched_sha1_expected) && !lps_streq_ci(m->patched_sha1_expected, out_sha1)) {
    status(m, "This executable was built for a different patch release.");
    return 0;
  }
  std::snprintf(s.RomPatchCrc32, sizeof s.RomPatchCrc32, "%08x", unsigned(vantraui_crc32_compute(b.out, b.out_len)));
  std::string ext = extension_of(m->rom_path);
  // The limit counts the dot, so an extension of up to 11 characters after it is kept; a longer or
  // absent one becomes ".rom".
  if (ext.empty() || ext.size() > 12) ext = ".rom";
  const char* dir = m->patch_cache_dir;
  // The directory was found non-empty above, so indexing its last character stays in bounds.
  const char last = dir[std::strlen(dir) - 1];
  // Hashing both inputs into the name gives each ROM and patch pair its own file: <rom
  // sha1>-<patch sha1>.sfc.
  std::string cache = std::string(dir) + (last == '/' || last == '\\' ? "" : "/") + m->rom_sha1_hex + "-" +
                      patch_sha1 + ext;
  if (cache.size() >= 512) {
    status(m, "The patched-ROM cache path is too long.");
    return 0;
  }
  if (!WriteFileAtomic(cache.c_str(), b.out, b.out_len)) {
    status(m, "Could not write the patched-ROM cache.");
    return 0;
  }
  // The path and hash are stored only after the file has been written, so a failed write publishes
  // no new result.
  safe_copy(m->patched_rom_path, sizeof m->patched_rom_path, cache.c_str());
  safe_copy(m->patched_rom_sha1, sizeof m->patched_rom_sha1, out_sha1);
  safe_copy(s.RomPatchSha1, sizeof s.RomPatchSha1, out_sha1);
  safe_copy(s.RomPatchSource, sizeof s.RomPatchSource, m->rom_path);
  status(m, "Patch prepared and checksum-verified.");
  return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_offer || !m->rom_selected || !present(m->msu1_patch_path)) return;
  Buffers b;
  if (!lm_read_whole_file(m->rom_path, &b.rom, &b.rom_len) ||
      !lm_read_whole_file(m->msu1_patch_path, &b.patch, &b.patch_len))
    return;
  RomPatchRefusal why = kRomPatchInvalid;
  if (!ips_apply(b.rom, b.rom_len, b.patch, b.patch_len, lm_max_image_bytes(m), &b.out, &b.out_len, &why)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s): %s\n", m->msu1_patch_path, refusal_text(m, why).c_str());
    return;
  }
  // <dir>/<stem>.msu1<ext>: the original ROM is never touched.
  const std::string rom = m->rom_path;
  const size_t slash = rom.find_last_of("/\\");
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = rom.find_last_of('.');
  std::string out;
  // A dot before name_at belongs to a directory: "/a/game.sfc" becomes "/a/game.msu1.sfc", while
  // "/a.b/game" becomes "/a.b/game.msu1".
  if (dot != std::string::npos && dot >= name_at)
    out = rom.substr(0, dot) + ".msu1" + rom.substr(dot);
  else
    out = rom + ".msu1";
  if (out.size() > 599) {
    std::fprintf(stderr, "launcher: cannot write %s\n", out.c_str());
    return;
  }
  if (!WriteFileAtomic(out.c_str(), b.out, b.out_len)) {
    std::fprintf(stderr, "launcher: cannot write %s\n", out.c_str());
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out.c_str());
  // Set before the new file is selected, so launcher_model_set_rom runs with the offer already
  // marked as dealt with.
  m->msu1_patch_skipped = true;
  launcher_model_set_rom(m, out.c_str());
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_offer) return;
  m->msu1_patch_offer = false;
  m->msu1_patch_skipped = true;
}
