// Save data and media options: the battery save, memory cards, multitap,
// Transfer Pak, audio device, MSU-1, solar sensor, HD pack, integer scale,
// virtual stylus and light gun.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/memcard_format.h"
#include "machine/cart.h"
#include "runtime/common_rtl_saves.h"

namespace {

bool present(const char* s) { return s && s[0]; }

template <typename T>
T clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool valid_card(const LauncherModel* m, int slot) { return m && slot >= 0 && slot <= 1; }

// Spaces and tabs trimmed off both ends, cut to size - 1.
void set_trimmed(char* dst, size_t size, const char* text) {
  if (!text) {
    dst[0] = '\0';
    return;
  }
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  if (n >= size) n = size - 1;
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

}  // namespace

/* ---- battery save ---- */

namespace {

// Battery saves of every system this launcher serves fit in far less.
constexpr size_t kMaxSramImportBytes = size_t(1) << 20;
char s_sram_error[400];
// Where the last Clear kept the save.
std::string s_sram_cleared_as;
// Clears within one second take the names -2 to -99 after the first.
constexpr int kClearedNamesPerSecond = 99;

time_t system_now() { return std::time(nullptr); }
time_t (*s_wall_now)() = system_now;

int sram_fail(const char* fmt, const char* a = "", const char* b = "") {
  std::snprintf(s_sram_error, sizeof s_sram_error, fmt, a, b);
  std::fprintf(stderr, "[launcher] %s\n", s_sram_error);
  return 0;
}

const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

const char* launcher_model_sram_error() { return s_sram_error; }
const char* launcher_model_sram_cleared_as() { return s_sram_cleared_as.c_str(); }
void launcher_model_set_wall_clock_for_test(time_t (*now)()) { s_wall_now = now ? now : system_now; }

namespace {

bool is_snes(const LauncherModel* m) {
  return !m->profile || !m->profile->id || std::strcmp(m->profile->id, "snes") == 0;
}

// The sizes a cartridge's save RAM can be: a power of two from 1 KiB to
// 1 MiB.
bool possible_sram_size(uint64_t n) { return n >= 1024 && n <= (uint64_t(1) << 20) && (n & (n - 1)) == 0; }

// The battery RAM of the cartridge the launcher would start, as the game
// sizes it from the ROM's header; 0 when no ROM is known or its header
// names none (a mod may lend the board one).
uint32_t cartridge_sram_bytes(const LauncherModel* m) {
  const char* rom = launcher_model_effective_rom_path(m);
  if (!present(rom)) return 0;
  size_t n = 0;
  uint8_t* image = ReadWholeFile(rom, &n, kCartMaxFileBytes);
  if (!image) return 0;
  const uint32_t bytes = n >= kCartMinFileBytes ? cart_sram_bytes(cart_layout(image, n), 0) : 0;
  std::free(image);
  return bytes;
}

// The current save: 1 a regular file (its size in *size), 0 none, -1
// something else in its place.
int current_save(const LauncherModel* m, uint64_t* size) {
  *size = 0;
  const int fd = OpenRegularFile(m->sram_path, size);
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  return errno == ENOENT ? 0 : -1;
}

// A second name for the file `from` (a link followed) at `to`, never over
// anything there; where the folder takes no second link, a copy that has
// that name only once all its bytes are written. False with errno.
bool copy_to_new_name(const char* from, const char* to) {
  if (linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
  size_t n = 0;
  uint8_t* bytes = ReadWholeFile(from, &n);
  if (!bytes) return false;
  const std::string target = to;
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  auto only_name = [](void* context, int attempt, char* name, size_t size) {
    if (attempt > 1) {
      errno = EEXIST;
      return false;
    }
    return std::snprintf(name, size, "%s", static_cast<const std::string*>(context)->c_str()) < int(size);
  };
  char name[1024];
  const bool ok =
      target.size() < sizeof name && WriteFileUnderNewName(folder.c_str(), only_name, const_cast<std::string*>(&target),
                                                            bytes, n, name, sizeof name);
  const int err = target.size() < sizeof name ? errno : ENAMETOOLONG;
  std::free(bytes);
  errno = err;
  return ok;
}

// Keeps the save under a name no writer ever rotates or replaces:
// "<name>-cleared-<local date and time><extension>" beside it, "-2" and on
// for a second Clear within the same second. The name in *kept.
bool keep_cleared(const char* save, std::string* kept) {
  const std::string path = save;
  const size_t slash = path.find_last_of('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  const size_t stem_end = dot != std::string::npos && dot > name_at ? dot : path.size();
  const time_t now = s_wall_now();
  tm local{};
  char stamp[32];
  if (!localtime_r(&now, &local) || !std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local)) {
    errno = EINVAL;
    return false;
  }
  for (int n = 1; n <= kClearedNamesPerSecond; ++n) {
    char tail[48];
    std::snprintf(tail, sizeof tail, n > 1 ? "-cleared-%s-%d" : "-cleared-%s", stamp, n);
    std::string name = path.substr(0, stem_end);
    name.append(tail).append(path, stem_end, std::string::npos);
    if (name.size() > 599) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (copy_to_new_name(save, name.c_str())) {
      SyncFolderOf(name.c_str());
      *kept = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The save's claim, taken alone for one Import or Clear and let go at the
// end of it; a game of the folder that starts meanwhile waits for it.
struct SaveChange {
  explicit SaveChange(const char* save) : fd(RtlTakeSramForChange(save)), err(fd < 0 ? errno : 0) {}
  ~SaveChange() {
    if (fd >= 0) close(fd);
  }
  SaveChange(const SaveChange&) = delete;
  SaveChange& operator=(const SaveChange&) = delete;
  const int fd, err;
};

// Why the change cannot be made now. A running game writes the save it
// holds in memory over whatever the change leaves; where the claim cannot
// be taken at all, nothing tells whether a game runs, so the change is
// refused too: a refusal loses nothing, an undone change loses the save
// the player chose.
int change_refused(const SaveChange& change, const char* save, const char* outcome) {
  if (change.err == EWOULDBLOCK) return sram_fail("The game is running: quit it first. %s", outcome);
  if (change.err == kFileBusyErrno)
    return sram_fail("Another program is changing the save: try again when it is done. %s", outcome);
  char what[400];
  std::snprintf(what, sizeof what, "Could not tell whether the game is running (%s%s: %s). %s", base_name(save),
                kRtlSramClaimSuffix, FileErrorText(change.err), outcome);
  return sram_fail("%s", what);
}

}  // namespace

int launcher_model_import_sram(LauncherModel* m, const char* path) {
  s_sram_error[0] = '\0';
  if (!m || !present(m->sram_path) || !present(path)) return sram_fail("No save file to import into.");
  const std::string bak = std::string(m->sram_path) + ".bak";
  if (bak.size() > 599) return sram_fail("The save's path is too long.");
  uint64_t current_size = 0;
  const int current = current_save(m, &current_size);
  if (current < 0)
    return sram_fail("%s is not a regular file: the save was not imported.", base_name(m->sram_path));
  // The chosen file is read whole first, so importing the .bak itself takes
  // its bytes before the current save replaces them as the backup.
  uint8_t* data = nullptr;
  size_t n = 0;
  errno = 0;
  const int got = lm_read_file_capped(path, kMaxSramImportBytes, &data, &n);
  if (got < 0) return sram_fail("%s is too large to be a battery save.", base_name(path));
  if (got == 0) {
    const int err = errno;
    char what[300];
    std::snprintf(what, sizeof what, "%s could not be read (%s).", base_name(path), FileErrorText(err ? err : EIO));
    return sram_fail("%s", what);
  }
  if (n == 0) {
    std::free(data);
    return sram_fail("%s is empty.", base_name(path));
  }
  if (is_snes(m)) {
    // The game takes a save of exactly its cartridge's save RAM: any other
    // size is refused here rather than by the game after the old save was
    // replaced. Without a ROM to tell it, the current save stands in (it
    // may be another cartridge's, so it is named as itself).
    char why[300] = "";
    const uint32_t cartridge = cartridge_sram_bytes(m);
    if (cartridge && n != cartridge)
      std::snprintf(why, sizeof why, "%s is %zu bytes, but this cartridge's battery save is %u bytes.",
                    base_name(path), n, unsigned(cartridge));
    else if (!cartridge && current > 0 && possible_sram_size(current_size) && n != current_size)
      std::snprintf(why, sizeof why, "%s is %zu bytes, but the current %s is %llu bytes.", base_name(path), n,
                    base_name(m->sram_path), static_cast<unsigned long long>(current_size));
    else if (!possible_sram_size(n))
      std::snprintf(why, sizeof why,
                    "%s is %zu bytes, which no cartridge's battery save is (a power of two from 1 KiB to 1 MiB).",
                    base_name(path), n);
    if (why[0]) {
      std::free(data);
      return sram_fail("%s The save was not imported.", why);
    }
  }
  const SaveChange change(m->sram_path);
  if (change.fd < 0) {
    std::free(data);
    // No folder for the save: the write below would fail the same way.
    if (change.err == ENOENT)
      return sram_fail("Could not write %s (%s); the save was not imported.", base_name(m->sram_path),
                       FileErrorText(ENOENT));
    return change_refused(change, m->sram_path, "The save was not imported.");
  }
  // The save already holds these bytes: its backup stays the one before.
  if (current > 0 && RtlFileHolds(m->sram_path, data, n)) {
    std::free(data);
    return 1;
  }
  int step = 0;
  const bool ok = WriteFileAtomicKeepingBackup(m->sram_path, data, n, bak.c_str(), &step);
  const int err = errno;
  std::free(data);
  if (!ok && step == kAtomicWriteStepBackup)
    return sram_fail("Could not back up %s; the save was not imported.", base_name(m->sram_path));
  if (!ok) {
    char what[300];
    std::snprintf(what, sizeof what, "Could not write %s (%s); the save was not imported.", base_name(m->sram_path),
                  FileErrorText(err ? err : EIO));
    return sram_fail("%s", what);
  }
  return 1;
}

int launcher_model_clear_sram(LauncherModel* m) {
  s_sram_error[0] = '\0';
  s_sram_cleared_as.clear();
  if (!m || !present(m->sram_path)) return sram_fail("There is no save to clear.");
  uint64_t size = 0;
  const int current = current_save(m, &size);
  if (current == 0) return sram_fail("There is no save to clear.");
  if (current < 0) return sram_fail("%s is not a regular file: it was left as it is.", base_name(m->sram_path));
  const SaveChange change(m->sram_path);
  if (change.fd < 0) return change_refused(change, m->sram_path, "The save was kept.");
  const std::string bak = std::string(m->sram_path) + ".bak";
  // The cleared save keeps a name of its own for an import, which the
  // game's writes never rotate away; it is the .bak until the next writes,
  // as before. The game never reads either back by itself.
  std::string kept;
  if (!keep_cleared(m->sram_path, &kept)) {
    char what[300];
    std::snprintf(what, sizeof what, "Could not keep a copy of %s (%s); the save was kept.", base_name(m->sram_path),
                  FileErrorText(errno ? errno : EIO));
    return sram_fail("%s", what);
  }
  if (!KeepBackupOf(m->sram_path, bak.c_str())) {
    unlink(kept.c_str());
    return sram_fail("Could not back up %s; the save was kept.", base_name(m->sram_path));
  }
  if (unlink(m->sram_path) != 0) return sram_fail("Could not delete %s.", base_name(m->sram_path));
  // A killed writer's temporaries go with it (the writer's own names only:
  // the player's look-alikes stay).
  RemoveStaleTemporaries(m->sram_path);
  RemoveStaleTemporaries(bak.c_str());
  s_sram_cleared_as = kept;
  std::fprintf(stderr, "[launcher] %s cleared; kept as %s for an import\n", m->sram_path, kept.c_str());
  return 1;
}

/* ---- memory cards ---- */

void lm_probe_memcard(LauncherModel* m, int slot) {
  if (!valid_card(m, slot)) return;
  m->memcard_block_mask[slot] = 0;
  m->memcard_info_valid[slot] = false;
  m->memcard_formatted[slot] = false;
  if (!m->memcard_probe || !m->settings.MemcardPath[slot][0]) return;
  VantraLauncherCCardInfo info;
  std::memset(&info, 0, sizeof info);
  if (!m->memcard_probe(m->settings.MemcardPath[slot], &info)) return;
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (info.block_used[i]) mask |= uint16_t(1u << i);
  m->memcard_block_mask[slot] = mask;
  m->memcard_info_valid[slot] = true;
  m->memcard_formatted[slot] = info.formatted != 0;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (!valid_card(m, slot)) return;
  safe_copy(m->settings.MemcardPath[slot], sizeof m->settings.MemcardPath[slot], path);
  m->memcard_fresh[slot] = false;
  lm_probe_memcard(m, slot);
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (!valid_card(m, slot) || !present(path)) return;
  if (vantraui_memcard_format_file(path) != 0) return;
  launcher_model_set_memcard_path(m, slot, path);
  m->memcard_fresh[slot] = true;
}

int launcher_model_memcard_blocks_used(LauncherModel* m, int slot) {
  if (!valid_card(m, slot)) return 0;
  if (m->memcard_info_valid[slot]) return m->memcard_block_mask[slot];
  if (m->memcard_fresh[slot] || m->memcard_probe) return 0;
  if (m->profile && m->profile->fallback_memcard_probe && m->profile->fallback_memcard_probe(m, slot))
    return m->memcard_block_mask[slot];
  return slot == 0 ? 37 : 9;
}

int launcher_model_memcard_slot_count(const LauncherModel* m, int n) {
  if (m && m->memcard_slots > 0 && n > m->memcard_slots) return m->memcard_slots;
  return n;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (!valid_card(m, slot)) return;
  m->settings.MemcardEnabled[slot] = m->settings.MemcardEnabled[slot] == 0 ? 1 : 0;
}

/* ---- players and multitap ---- */

int launcher_model_multitap_available(const LauncherModel* m) { return m && m->player_count > 2 && is_psx(m); }

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.Multitap != 0;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  const int n = clamp(m->player_count, 1, 8);
  if (is_psx(m) && n > 2 && !m->settings.Multitap) return 2;
  return n;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.Multitap = !m->settings.Multitap;
  const int visible = m->settings.Multitap ? clamp(m->player_count, 1, 8) : 2;
  if (m->config_player > visible - 1) m->config_player = visible - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
  return m && m->player_count > 2 && is_psx(m) && !(!m->offers_pad_modes && m->multitap_analog_default == 2);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.MultitapAnalog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.MultitapAnalog = !m->settings.MultitapAnalog;
}

int launcher_model_netplay_room_max_players(const LauncherModel* m, int flag) {
  if (!m) return 2;
  if (m->netplay_available && m->netplay && m->netplay->max_players_limit) {
    const int n = m->netplay->max_players_limit(m->netplay->user_data, flag ? 1 : 0);
    if (n > 1) return n > 8 ? 8 : n;
  }
  const int n = m->player_count > 8 ? 8 : m->player_count;
  return n <= 1 ? 2 : n;
}

/* ---- Transfer Pak ---- */

int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m) return 0;
  int n = clamp(m->player_count, 1, 8);
  if (m->profile) {
    if (is_psx(m) && n > 2 && !m->settings.Multitap) n = 2;
    if (!m->profile->paks_follow_players && n > m->pak_ports) n = m->pak_ports;
  } else if (n > m->pak_ports) {
    n = m->pak_ports;
  }
  return clamp(n, 0, 4);
}

void lm_inspect_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = false;
  if (!m->inspect_tpak || !m->settings.TpakRom[port][0]) return;
  VantraLauncherCTpakInfo info;
  std::memset(&info, 0, sizeof info);
  const char* save = m->settings.TpakSave[port][0] ? m->settings.TpakSave[port] : nullptr;
  if (m->inspect_tpak(m->settings.TpakRom[port], save, &info)) {
    m->tpak_info[port] = info;
    m->tpak_info_valid[port] = true;
  }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return;
  safe_copy(m->settings.TpakRom[port], sizeof m->settings.TpakRom[port], path);
  if (present(path)) m->settings.TpakEnabled[port] = 1;
  lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!m || port < 0 || port > 3) return;
  safe_copy(m->settings.TpakSave[port], sizeof m->settings.TpakSave[port], path);
  lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  m->settings.TpakRom[port][0] = m->settings.TpakSave[port][0] = '\0';
  m->settings.TpakEnabled[port] = 0;
  lm_inspect_tpak(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return 0;
  const int v = m->settings.TpakEnabled[port];
  return v > 0 || (v == 0 && m->settings.TpakRom[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  m->settings.TpakEnabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

/* ---- other options ---- */

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->offers_virtual_stylus; }

int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  return launcher_model_virtual_stylus_available(m) && m->settings.VirtualStylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (launcher_model_virtual_stylus_available(m)) m->settings.VirtualStylus = m->settings.VirtualStylus < 0 ? 1 : -1;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) safe_copy(m->settings.AudioDevice, sizeof m->settings.AudioDevice, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  if (!m || !m->settings.AudioDevice[0]) return "(system default)";
  return m->settings.AudioDevice;
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->offers_msu1) m->settings.Msu1Enabled = !m->settings.Msu1Enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) {
  if (m && lm_config_path_storable(m, dir, sizeof m->settings.Msu1Dir))
    safe_copy(m->settings.Msu1Dir, sizeof m->settings.Msu1Dir, dir);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m && m->offers_solar_sensor) set_trimmed(m->settings.SolarZip, sizeof m->settings.SolarZip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m && m->offers_solar_sensor) set_trimmed(m->settings.SolarCountry, sizeof m->settings.SolarCountry, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int v) {
  if (m && m->offers_solar_sensor) m->settings.SolarSource = v != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int v) {
  if (m && m->offers_solar_sensor) m->settings.SolarManualStep = clamp(v, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int v) {
  if (m && m->offers_solar_sensor) m->settings.SolarFullSun = clamp(v, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->offers_integer_scale) m->settings.IntegerScale = !m->settings.IntegerScale;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->offers_hd_pack) m->settings.HdPack = !m->settings.HdPack;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) {
  if (m) safe_copy(m->settings.HdPackDir, sizeof m->settings.HdPackDir, dir);
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->offers_zapper) return;
  m->zapper_mouse = !m->zapper_mouse;
  if (m->host_keeps_bindings)
    m->settings.ZapperMouse = m->zapper_mouse ? 1 : -1;
  else
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->offers_zapper) return;
  m->zapper_crosshair = !m->zapper_crosshair;
  if (m->host_keeps_bindings)
    m->settings.ZapperCrosshair = m->zapper_crosshair ? 1 : -1;
  else
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
