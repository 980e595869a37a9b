// The setup sidecars (rom.cfg, disc.cfg, bios.cfg) that remember the player's
// media outside config.ini, and the small file and text helpers the launcher
// model's operations share.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "host/host_paths.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Writes the selected media paths to small text files and reads them back, and holds the path,
// text and file helpers used along the way. Saving first gathers the values from the model, then
// writes the same set to the working folder, the executable's folder and the folder of a prepared
// game, and last calls the host's callback. An empty value deletes its file, so what is on disk
// follows the current selection. A folder holding a player folder record is passed over.
std::string s_exe_dir_override;
// Kept apart from the text, so that an override of "" can stand for a folder that cannot be read.
bool s_exe_dir_overridden = false;

bool present(const char* s) { return s && s[0]; }

// The executable's folder (no trailing '/'), or "" when it cannot be read.
std::string exe_dir() {
  if (s_exe_dir_overridden) return s_exe_dir_override;
  char link[1024];
  // readlink() does not terminate its result, so one byte is held back for the zero added below.
  ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return "";
  link[n] = '\0';
  char* slash = std::strrchr(link, '/');
  if (!slash) return "";
  *slash = '\0';
  return link;
}

bool has_line_break(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

// Writes value + "\n" to path, or deletes path for an empty value. A value
// with a line break would add lines a reader takes for another setting, so
// it is refused (the old file stays) unless the caller's value is a list.
void write_sidecar(const std::string& path, const char* value, bool lines_allowed) {
  if (!present(value)) {
    unlink(path.c_str());
    return;
  }
  if (!lines_allowed && has_line_break(value)) {
    std::fprintf(stderr, "[launcher] %s not written: the path holds a line break\n", path.c_str());
    return;
  }
  std::string text = std::string(value) + "\n";
  WriteFileAtomic(path.c_str(), text.data(), text.size());
}

// An empty folder gives the bare name, which means the working folder. "a" and "a/" both give
// "a/b" for the name "b".
std::string join_dir(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

void write_in_dir(const std::string& dir, const char* name, const char* value, bool lines_allowed) {
  if (!present(name)) return;
  std::string path = join_dir(dir, name);
  // A path this long is skipped without a write or a delete; the limit is the size of the
  // candidate buffers used when reading back.
  if (path.size() >= 1100) return;
  write_sidecar(path, value, lines_allowed);
}

// The chosen path of a disc slot, else the set's default for it.
const char* slot_path(const LauncherModel* m, int slot) {
  if (m->disc_paths[slot][0]) return m->disc_paths[slot];
  if (m->disc_set && present(m->disc_set[slot].default_path)) return m->disc_set[slot].default_path;
  return "";
}

struct SidecarValues {
  std::string rom, disc, bios;
  bool disc_is_list = false;
  bool disc_refused = false;  // left as it is: neither written nor deleted
};

// A null model gives three empty values, which the writers take as an order to delete the files.
SidecarValues sidecar_values(const LauncherModel* m) {
  SidecarValues v;
  if (!m) return v;
  v.rom = m->rom_path;
  if (m->needs_bios && m->settings.BiosPath[0]) v.bios = m->settings.BiosPath;
  // One disc is remembered by the same path as the ROM; the list below replaces it only for a set
  // with at least one disc present.
  v.disc = v.rom;
  if (m->disc_count > 1 && m->disc_set && launcher_model_discs_ready_count(m) > 0) {
    std::string set;
    bool ok = true;
    for (int i = 0; i < m->disc_count; ++i) {
      const char* p = slot_path(m, i);
      // One line per slot: a path with its own line break would shift them.
      if (has_line_break(p)) ok = false;
      // A slot without a path still takes its line, so three slots with the middle one empty give
      // "a", an empty line and "c", and positions keep their meaning.
      if (i) set += '\n';
      set += p;
    }
    // A list over the limit is not cut, which would damage its last path; the single selected path
    // is written instead.
    if (ok && set.size() <= 4159) {
      v.disc = set;
      v.disc_is_list = true;
    } else if (!ok) {
      std::fprintf(stderr, "[launcher] disc.cfg not written: a disc path holds a line break\n");
      // Without this flag the single path would overwrite a list saved earlier.
      v.disc_refused = true;
    }
  }
  return v;
}

// A folder whose game keeps the player's files elsewhere (its record names
// the player's folder): nothing of the player's is written into it.
bool player_files_elsewhere(const std::string& dir) {
  // An empty folder stays empty, so the record is then looked for in the working folder.
  std::string d = dir;
  if (!d.empty() && d.back() != '/') d += '/';
  return IsRegularFile((d + kPlayerFolderRecord).c_str());
}

void write_three(const std::string& dir, const SidecarValues& v) {
  if (player_files_elsewhere(dir)) return;
  write_in_dir(dir, "Configs/rom.cfg", v.rom.c_str(), false);
  if (!v.disc_refused) write_in_dir(dir, "disc.cfg", v.disc.c_str(), v.disc_is_list);
  write_in_dir(dir, "bios.cfg", v.bios.c_str(), false);
}

}  // namespace

void launcher_sidecar_exe_dir_for_test(const char* dir) {
  // Null goes back to the real executable's folder; other values, "" included, replace it.
  s_exe_dir_overridden = dir != nullptr;
  s_exe_dir_override = dir ? dir : "";
}

// Adds at the end of the text already in buf, which must be terminated. What does not fit is cut,
// and a full buffer is left as it is.
void lm_appendf(char* buf, size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return;
  size_t used = std::strlen(buf);
  if (used >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf + used, size - used, fmt, ap);
  va_end(ap);
}

// A null folder means the working folder. The result is 1 in each case, so it does not tell
// whether a file was written.
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
  write_in_dir(dir ? dir : "", name, value, false);
  return 1;
}

// A name with a separator is already a path and is used as it is; a bare one is put into dir. A
// path that does not fit gives 0 and an empty out, not a shortened path.
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t out_size) {
  if (!present(name) || !out || out_size == 0) return 0;
  std::string path;
  if (std::strpbrk(name, "/\\") || name[0] == '/' || !present(dir))
    path = name;
  else
    path = join_dir(dir, name);
  if (path.empty() || path.size() >= out_size) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

// Reads at most 1023 characters and fewer if out is smaller, then drops a trailing carriage
// return, so files with Windows line ends work. An empty first line counts as failure.
int lm_read_first_line(const char* path, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  size_t n = 0;
  uint8_t* data = present(path) ? ReadWholeFile(path, &n, kMaxSettingsFileBytes) : nullptr;
  if (!data) return 0;
  size_t len = 0;
  while (len < n && len + 1 < out_size && len < 1023 && data[len] != '\n') ++len;
  std::memcpy(out, data, len);
  out[len] = '\0';
  std::free(data);
  while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r')) out[--len] = '\0';
  return len > 0;
}

// Folders are ignored, so "a/rom.cfg" and "b/ROM.CFG" are the same. An empty name equals nothing,
// not even another empty one.
bool lm_same_cache_name(const char* a, const char* b) {
  if (!present(a) || !present(b)) return false;
  auto base = [](const char* p) {
    const char* name = p;
    for (; *p; ++p)
      if (*p == '/' || *p == '\\') name = p + 1;
    return name;
  };
  return lps_streq_ci(base(a), base(b));
}

// Tries the name as given, then the same name in the executable's folder. A remembered path counts
// only if it still names a regular file, so a stale entry in the first place does not stop the
// second. The length is tested before each strcpy().
int lm_try_cached_rom_name(const char* name, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!out || out_size == 0) return 0;
  char line[1024];
  if (present(name) && lm_read_first_line(name, line, sizeof line) && IsRegularFile(line) &&
      std::strlen(line) < out_size) {
    std::strcpy(out, line);
    return 1;
  }
  char candidate[1100];
  std::string dir = exe_dir();
  if (lm_cache_candidate_path(dir.c_str(), name, candidate, sizeof candidate) &&
      lm_read_first_line(candidate, line, sizeof line) && IsRegularFile(line) &&
      std::strlen(line) < out_size) {
    std::strcpy(out, line);
    return 1;
  }
  return 0;
}

// Gives 1 on success, 0 on failure and -1 for a file over the cap. The caller owns the buffer and
// releases it with free(); on failure the outputs are null and 0.
int lm_read_file_capped(const char* path, size_t cap, uint8_t** out, size_t* out_size) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (!present(path) || !out || !out_size) return 0;
  size_t n = 0;
  // Cleared so that an EFBIG left by an earlier call is not taken for this file being too large.
  errno = 0;
  uint8_t* data = ReadWholeFile(path, &n, cap);
  if (!data) return errno == EFBIG ? -1 : 0;
  *out = data;
  *out_size = n;
  return 1;
}

// The -1 for an oversized file becomes 0 here, so callers can treat the result as yes or no.
int lm_read_whole_file(const char* path, uint8_t** out, size_t* out_size) {
  return lm_read_file_capped(path, kMaxWholeFileBytes, out, out_size) == 1;
}

void lm_copy_file(const char* from, const char* to) { lm_copy_file_checked(from, to); }

// The source is read completely before the target is written, so a failed read leaves the target
// alone.
bool lm_copy_file_checked(const char* from, const char* to) {
  uint8_t* data = nullptr;
  size_t n = 0;
  if (!present(to) || !lm_read_whole_file(from, &data, &n)) return false;
  bool ok = WriteFileAtomic(to, data, n);
  std::free(data);
  return ok;
}

// Only the last extension goes: "Game.v1.cue" gives "game.v1". A leading dot is part of the name,
// so ".cfg" stays whole. Stems are cut at 127 characters, so longer names that differ only after
// that compare equal.
size_t lm_path_stem(const char* path, char out[128]) {
  out[0] = '\0';
  if (!path) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  size_t len = std::strlen(name);
  const char* dot = std::strrchr(name, '.');
  if (dot && dot != name) len = size_t(dot - name);
  if (len > 127) len = 127;
  for (size_t i = 0; i < len; ++i) out[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  out[len] = '\0';
  return len;
}

// Compares the last four characters without case; a file named just ".sbi" counts too.
bool lm_is_sbi_path(const char* path) {
  if (!path) return false;
  size_t n = std::strlen(path);
  return n >= 4 && path[n - 4] == '.' && lps_streq_ci(path + n - 3, "sbi");
}

// Fills the gap in messages of the form "needs ...". Supported revisions come first, joined by "
// or ", each with one digest: SHA-256 if given, else SHA-1, else CRC32. Only without them are the
// build's own digests used, and then just the first of a list. Nothing to name leaves out empty.
void lm_rom_requirement(const LauncherModel* m, char out[640]) {
  out[0] = '\0';
  if (!m) return;
  bool any = false;
  for (int i = 0; m->revisions && i < m->revision_count; ++i) {
    const VantraLauncherCRevision& r = m->revisions[i];
    if (!r.supported) continue;
    if (any) lm_appendf(out, 640, " or ");
    any = true;
    lm_appendf(out, 640, "%s", present(r.label) ? r.label : "the supported ROM");
    if (present(r.sha256))
      lm_appendf(out, 640, " (SHA-256 %s)", r.sha256);
    else if (present(r.sha1))
      lm_appendf(out, 640, " (SHA-1 %s)", r.sha1);
    else if (present(r.crc32))
      lm_appendf(out, 640, " (CRC32 %s)", r.crc32);
  }
  if (any) return;
  if (m->expected_sha256 && m->expected_sha256_count) {
    lm_appendf(out, 640, "the ROM it was built from (SHA-256 ");
    for (int i = 0; i < 32; ++i) lm_appendf(out, 640, "%02x", m->expected_sha256[i]);
    lm_appendf(out, 640, ")");
  } else if (m->expected_sha1 && m->expected_sha1_count && present(m->expected_sha1[0])) {
    lm_appendf(out, 640, "the ROM it was built from (SHA-1 %s)", m->expected_sha1[0]);
  } else if (m->has_expected_crc32) {
    lm_appendf(out, 640, "the ROM it was built from (CRC32 %08X)", unsigned(m->expected_crc32));
  }
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
  if (!m || m->disc_count <= 0 || !m->disc_set) return 0;
  int n = 0;
  for (int i = 0; i < m->disc_count; ++i) n += IsRegularFile(slot_path(m, i));
  return n;
}

void lm_persist_setup_sidecars(LauncherModel* m) {
  SidecarValues v = sidecar_values(m);
  // A host that keeps the selection itself gets no sidecars, only the callback below.
  if (!m || !m->host_persists_selection) {
    // The working folder comes first, which is also the first place lm_try_cached_rom_name()
    // looks.
    write_three("", v);
    std::string dir = exe_dir();
    if (!dir.empty()) write_three(dir, v);
    if (!m) return;
    if (m->prepared_path[0]) {
      // A rebuilt game that shares this player folder (its record says so)
      // reads these here: none go into its build folder.
      std::string prepared = m->prepared_path;
      size_t cut = prepared.find_last_of("/\\");
      // A path without a folder, or one directly under the root, is skipped: "/b/game" writes into
      // "/b", "/game" nowhere.
      if (cut != std::string::npos && cut >= 1 && cut <= 1023) write_three(prepared.substr(0, cut), v);
    }
  }
  if (m->disc_count > 1 && m->persist_disc_set) {
    // The array holds 8 paths, so later slots are not passed on.
    const int n = m->disc_count < 8 ? m->disc_count : 8;
    const char* paths[8];
    for (int i = 0; i < n; ++i) paths[i] = slot_path(m, i);
    // The BIOS text belongs to a local value, so a callback that wants it later must copy it.
    m->persist_disc_set(m->persist_user, paths, n, v.bios.c_str());
  } else if (m->persist_selection) {
    m->persist_selection(m->persist_user, v.rom.c_str(), v.bios.c_str());
  }
}

// Remembers a single cartridge outside the setup flow; disc systems and sets are left to
// lm_persist_setup_sidecars().
void lm_persist_cart_rom(LauncherModel* m) {
  if (!m || m->setup_flow || m->disc_count > 1 || (m->profile && m->profile->disc_based)) return;
  if (!m->rom_path[0] || !IsRegularFile(m->rom_path)) return;
  const bool identified = m->has_expected_crc32 || m->expected_sha256_count || m->expected_sha1_count ||
                          lm_any_accepted_revision(m);
  // When the build can judge a ROM, only a verified one is remembered; otherwise an existing file
  // is enough.
  if (identified && !(m->rom_selected && m->rom_status == kRomStatusVerified)) return;
  // Stored as an absolute path, so it still holds when the launcher is next started from another
  // folder.
  char* real = realpath(m->rom_path, nullptr);
  if (!real) return;
  std::string resolved = real;
  std::free(real);
  // lm_read_first_line() reads back at most 1023 characters, so a longer path would return cut.
  if (resolved.size() > 1023) return;
  const char* name = present(m->rom_cfg_path) ? m->rom_cfg_path : "rom.cfg";
  write_sidecar(name, resolved.c_str(), false);
  std::string dir = exe_dir();
  char candidate[1100];
  // If name already holds a folder, the candidate equals it and the same file is not written
  // twice.
  if (!dir.empty() && !player_files_elsewhere(dir) &&
      lm_cache_candidate_path(dir.c_str(), name, candidate, sizeof candidate) &&
      std::strcmp(candidate, name) != 0)
    write_sidecar(candidate, resolved.c_str(), false);
}
