#include "runtime/common_rtl_saves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/sha256.h"
#include "execution/cpu_state.h"
#include "runtime/runtime_links.h"
#include "common/util.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snapshot.h"

namespace {

char s_save_root[kRtlSaveRootMax + 1] = "saves";
char s_quick_root[kRtlSaveRootMax + 1] = "";
// Why the last save of a slot failed ("" after a success).
char s_slot_failure[96];

const char* quick_root() { return s_quick_root[0] ? s_quick_root : s_save_root; }

bool set_root(char* root, const char* path, const char* fallback) {
  if (!path || !*path) {
    std::snprintf(root, kRtlSaveRootMax + 1, "%s", fallback);
    return true;
  }
  size_t n = std::strlen(path);
  while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) --n;
  if (n > kRtlSaveRootMax) {
    std::fprintf(stderr, "[saves] save folder name too long (%zu characters, at most %zu): %s\n", n, kRtlSaveRootMax,
                 path);
    return false;
  }
  std::memcpy(root, path, n);
  root[n] = 0;
  return true;
}

bool make_dir(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

bool ensure(const char* root) {
  bool ok = true;
  if (std::strncmp(root, "saves/", 6) == 0) ok = make_dir("saves");
  return make_dir(root) && ok;
}

// snprintf that refuses instead of cutting.
template <typename... Args>
bool format(char* buffer, size_t size, const char* fmt, Args... args) {
  if (!buffer || size == 0) return false;
  int n = std::snprintf(buffer, size, fmt, args...);
  if (n < 0 || size_t(n) >= size) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Why this run leaves the SRAM file alone (empty: it does not). The
// sentence names the save's path twice and holds the whole cause: sized for
// the longest of them, so nothing of it is cut.
constexpr size_t kSramPathBytes = 1024;
constexpr size_t kSramCauseBytes = 300;
char s_sram_refusal[2 * kSramPathBytes + kSramCauseBytes + 128];

__attribute__((format(printf, 2, 3))) bool refuse_sram(const char* path, const char* why, ...) {
  char cause[kSramCauseBytes];
  va_list args;
  va_start(args, why);
  std::vsnprintf(cause, sizeof cause, why, args);
  va_end(args);
  std::snprintf(s_sram_refusal, sizeof s_sram_refusal,
                "%s was not loaded: %s. The game runs without it and leaves it and %s.bak as they are.", path,
                cause, path);
  std::fprintf(stderr, "[saves] %s\n", s_sram_refusal);
  return false;
}

// What the SRAM file holds as this run last read or wrote it: how a change
// made behind the game's back is told from its own writes.
enum class Known { kNotRead, kRefused, kNone, kBytes };
Known s_known = Known::kNotRead;
uint8_t s_known_digest[32];
// Where this run's save RAM goes once another program changed the SRAM file
// while the game ran ("" until a first write there made the file): the SRAM
// file stays as that program left it.
char s_kept_aside[kSramPathBytes];

void know_bytes(const uint8_t* data, size_t length) {
  sha256_compute(data, length, s_known_digest);
  s_known = Known::kBytes;
}

// The line of a state's record that names the SRAM file as it is known now.
std::string known_line() {
  switch (s_known) {
    case Known::kNone:
      return "save.srm none\n";
    case Known::kBytes: {
      char hex[65];
      HexLower(s_known_digest, sizeof s_known_digest, hex);
      return std::string("save.srm sha256 ") + hex + "\n";
    }
    default:
      return "save.srm not read\n";
  }
}

// True when the file no longer holds what this run last read or wrote: an
// import, a clear or a copy made while the game ran. Nothing is known before
// the first read, and a file that cannot be looked at is the write's to report.
bool changed_behind_the_game(const char* path) {
  if (s_known == Known::kNone) {
    struct stat st;
    return lstat(path, &st) == 0;
  }
  if (s_known != Known::kBytes) return false;
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, &size);
  if (fd < 0) return errno == ENOENT;
  bool changed = size != g_sram_size;
  uint8_t* bytes = changed ? nullptr : static_cast<uint8_t*>(std::malloc(g_sram_size));
  if (bytes && ReadFully(fd, bytes, g_sram_size)) {
    uint8_t digest[32];
    sha256_compute(bytes, g_sram_size, digest);
    changed = std::memcmp(digest, s_known_digest, sizeof digest) != 0;
  }
  std::free(bytes);
  close(fd);
  return changed;
}

// Names beside the save that nothing else writes or rotates, for save RAM
// kept apart from it: "<stem>-<local date and time>.srm", "-2" to "-99"
// after the time for more within one second.
constexpr int kKeptNamesPerSecond = 99;
constexpr const char* kKeptStems[] = {"save-from-state", "save-played"};

struct KeptName {
  const char* stem;
  char stamp[16];  // YYYYMMDD-HHMMSS
  void (*before_name)();
};

// The hook RtlSetSramAside's names are taken with (tests).
void (*s_set_aside_hook)();

// NewFileNameFn over a KeptName: its names in turn.
bool kept_name(void* context, int attempt, char* name, size_t size) {
  const KeptName* kept = static_cast<const KeptName*>(context);
  if (attempt == 1 && kept->before_name) kept->before_name();
  if (attempt > kKeptNamesPerSecond) {
    errno = EEXIST;
    return false;
  }
  const bool named = attempt > 1 ? format(name, size, "%s/%s-%s-%d.srm", s_save_root, kept->stem, kept->stamp, attempt)
                                 : format(name, size, "%s/%s-%s.srm", s_save_root, kept->stem, kept->stamp);
  if (!named) errno = ENAMETOOLONG;
  return named;
}

// The kept names of `stem` for now's local time in *kept; false (errno
// EINVAL) when the time cannot be had.
bool kept_now(const char* stem, void (*before_name)(), KeptName* kept) {
  *kept = KeptName{stem, "", before_name};
  const time_t now = std::time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) && std::strftime(kept->stamp, sizeof kept->stamp, "%Y%m%d-%H%M%S", &local)) return true;
  errno = EINVAL;
  return false;
}

// Whether the first `n` characters of `name` are a kept name; its stem and
// time in *kept.
bool parse_kept(const char* name, size_t n, KeptName* kept) {
  for (const char* stem : kKeptStems) {
    const size_t s = std::strlen(stem);
    if (n < s + 20 || std::strncmp(name, stem, s) != 0 || name[s] != '-') continue;
    const char* stamp = name + s + 1;
    for (int i = 0; i < 15; ++i)
      if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    const char* tail = stamp + 15;
    const size_t left = n - size_t(tail - name);
    const auto digit = [](char c, char low) { return c >= low && c <= '9'; };
    const bool plain = left == 4;
    const bool one = left == 6 && tail[0] == '-' && digit(tail[1], '2');
    const bool two = left == 7 && tail[0] == '-' && digit(tail[1], '1') && digit(tail[2], '0');
    if ((!plain && !one && !two) || std::strncmp(tail + left - 4, ".srm", 4) != 0) return false;
    kept->stem = stem;
    std::memcpy(kept->stamp, stamp, 15);
    kept->stamp[15] = 0;
    kept->before_name = nullptr;
    return true;
  }
  return false;
}

// The entry `name` of the folder `dfd` opened without following a link, when
// it is a regular file of this user's that still bears that name; else -1.
int open_own_file(int dfd, const char* name, struct stat* st) {
  const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat named;
  if (fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid() &&
      fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st->st_dev && named.st_ino == st->st_ino)
    return fd;
  close(fd);
  return -1;
}

// A whole save RAM a killed write left in `temp` (open as `fd`) goes under
// its kept name `target` (in place of the empty file an older build
// reserved it with), or, where another file bears that name, under a free
// one of the same time. True when it is placed.
bool bring_back(int dfd, int fd, const std::string& temp, const std::string& target) {
  const std::string target_path = std::string(s_save_root) + "/" + target;
  struct stat there;
  const bool reserved = fstatat(dfd, target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
                        there.st_size == 0 && there.st_uid == geteuid();
  if (reserved ? renameat(dfd, temp.c_str(), dfd, target.c_str()) == 0
               : linkat(dfd, temp.c_str(), dfd, target.c_str(), 0) == 0) {
    if (!reserved) unlinkat(dfd, temp.c_str(), 0);
    std::fprintf(stderr, "[saves] %s: brought back whole from what a killed write left\n", target_path.c_str());
    return true;
  }
  KeptName kept{};
  parse_kept(target.c_str(), target.size(), &kept);
  std::vector<uint8_t> bytes(g_sram_size);
  char name[kSramPathBytes];
  if (ReadFully(fd, bytes.data(), bytes.size()) &&
      WriteFileUnderNewName(s_save_root, kept_name, &kept, bytes.data(), bytes.size(), name, sizeof name)) {
    unlinkat(dfd, temp.c_str(), 0);
    std::fprintf(stderr, "[saves] %s: brought back whole from what a killed write of %s left\n", name,
                 target_path.c_str());
    return true;
  }
  std::fprintf(stderr, "[saves] what a killed write of %s left could not be brought back (%s): %s/%s stays\n",
               target_path.c_str(), FileErrorText(errno), s_save_root, temp.c_str());
  return false;
}

// A temporary of the kept name `target`, left by a writer that is gone (a
// living one holds it locked): brought back when it holds a whole save RAM
// (bring_back), else removed (cut short, or its bytes already bear a name).
// True when it is gone.
bool place_temporary(int dfd, const std::string& temp, const std::string& target) {
  struct stat st;
  const int fd = open_own_file(dfd, temp.c_str(), &st);
  if (fd < 0) return false;
  bool gone = false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (st.st_nlink == 1 && uint64_t(st.st_size) == g_sram_size) {
      gone = bring_back(dfd, fd, temp, target);
    } else {
      gone = unlinkat(dfd, temp.c_str(), 0) == 0;
      if (gone && st.st_nlink == 1)
        std::fprintf(stderr, "[saves] removed the cut copy a killed write of %s/%s left\n", s_save_root,
                     target.c_str());
    }
  }
  close(fd);
  return gone;
}

// What a kill inside a write under a kept name left in the save root:
// temporaries placed or removed (place_temporary), and an empty file under
// such a name (an older build reserved names before their bytes) removed
// unless a living writer's temporary is for it. Nothing else is touched.
void tidy_kept_names() {
  const int dfd = open(s_save_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return;
  }
  std::vector<std::pair<std::string, std::string>> temps;  // a temporary and its kept name
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    KeptName kept{};
    const size_t target = AtomicTemporaryTargetLength(e->d_name);
    if (target && parse_kept(e->d_name, target, &kept))
      temps.emplace_back(e->d_name, std::string(e->d_name, target));
    else if (!target && parse_kept(e->d_name, std::strlen(e->d_name), &kept))
      names.push_back(e->d_name);
  }
  std::unordered_set<std::string> still_written;
  for (const auto& [temp, target] : temps)
    if (!place_temporary(dfd, temp, target)) still_written.insert(target);
  for (const std::string& name : names) {
    struct stat st;
    const int fd = still_written.count(name) ? -1 : open_own_file(dfd, name.c_str(), &st);
    if (fd < 0) continue;
    if (st.st_size == 0 && st.st_nlink == 1 && unlinkat(dfd, name.c_str(), 0) == 0)
      std::fprintf(stderr, "[saves] removed the empty %s/%s a killed write left\n", s_save_root, name.c_str());
    close(fd);
  }
  closedir(dir);
}

// The last failed write of the save RAM: the file it could not write and
// the sentence for the player (both empty after a success).
char s_failed_file[kSramPathBytes];
char s_write_failure[3 * kSramPathBytes + 256];

__attribute__((format(printf, 2, 3))) void fail_write(const char* file, const char* sentence, ...) {
  std::snprintf(s_failed_file, sizeof s_failed_file, "%s", file);
  va_list args;
  va_start(args, sentence);
  std::vsnprintf(s_write_failure, sizeof s_write_failure, sentence, args);
  va_end(args);
}

// This run's save RAM, which goes to a name of its own since another program
// changed the SRAM file `path`, could not be written to `file` for `err`
// (`previous_kept`: an earlier write made it, and it stays): said, and
// false with errno.
bool fail_kept_aside(const char* path, const char* file, int err, bool previous_kept) {
  fail_write(file,
             "%s was changed by another program while the game ran: the game left it as it is, and this run's "
             "save RAM could not be written to %s (%s)%s",
             path, file, FileErrorText(err), previous_kept ? "; the previous file is kept." : ".");
  std::fprintf(stderr, "[saves] %s\n", s_write_failure);
  errno = err;
  return false;
}

// This run's claim on the SRAM file, or -1.
int s_sram_claim = -1;
// Whether this run claims its SRAM file at all (RtlClaimSram was called).
bool s_claim_wanted = false;
// Why the claim is not held (0 while it is): said once for each cause.
int s_claim_error = 0;
// A program changing the save holds the claim for a copy and a sync: five
// seconds of tries 1 ms apart wait for it.
constexpr int kClaimTries = 5000;

// Opens (makes) the claim file beside `save_path` for locking. A link, a
// folder or a FIFO in its place is refused (kNotRegularFileErrno): nothing
// is made through a planted link, and the open never waits.
int open_claim(const char* save_path) {
  const std::string path = std::string(save_path) + kRtlSramClaimSuffix;
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP || errno == EISDIR) errno = kNotRegularFileErrno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = kNotRegularFileErrno;
    return -1;
  }
  return fd;
}

// The claim taken, waiting `tries` times for a change in progress; false
// with errno, said once for each cause, when it could not be.
bool claim(const char* path, int tries) {
  const int fd = open_claim(path);
  bool locked = fd >= 0 && FlockRetrying(fd, LOCK_SH, 1);
  if (!locked && fd >= 0 && errno == EWOULDBLOCK && tries > 1) {
    std::fprintf(stderr, "[saves] another program is changing %s: the game waits for it (a few seconds at most)\n",
                 path);
    locked = FlockRetrying(fd, LOCK_SH, tries - 1);
  }
  if (!locked) {
    int err = errno;
    if (fd >= 0) close(fd);
    if (err == EWOULDBLOCK) err = kFileBusyErrno;
    // A folder that cannot be made: why, not that the lock file's is missing.
    if (fd < 0) err = WriteFailureCause((std::string(path) + kRtlSramClaimSuffix).c_str(), err);
    if (err != s_claim_error)
      std::fprintf(stderr,
                   "[saves] %s%s could not be claimed for this run (%s): a launcher can change the save while the "
                   "game runs; the game keeps trying\n",
                   path, kRtlSramClaimSuffix, FileErrorText(err));
    s_claim_error = err;
    errno = err;
    return false;
  }
  if (s_sram_claim >= 0) close(s_sram_claim);
  s_sram_claim = fd;
  if (s_claim_error) std::fprintf(stderr, "[saves] %s%s claimed for this run\n", path, kRtlSramClaimSuffix);
  s_claim_error = 0;
  return true;
}

// The claim's lock is on the file the name named when it was taken: true
// while the name (not followed, should it be a link) still names that file.
bool still_named(int fd, const char* path) {
  const std::string name = std::string(path) + kRtlSramClaimSuffix;
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

bool RtlClaimSram() {
  if (s_sram_claim >= 0 || !g_sram || g_sram_size == 0) return true;
  s_claim_wanted = true;
  char path[kSramPathBytes];
  if (!RtlSramFilePath(path, sizeof path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return claim(path, kClaimTries);
}

bool RtlKeepSramClaim(bool wait) {
  if (!s_claim_wanted || !g_sram || g_sram_size == 0) return true;
  char path[kSramPathBytes];
  if (!RtlSramFilePath(path, sizeof path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (s_sram_claim >= 0 && still_named(s_sram_claim, path)) return true;
  // (After a failed try the failure was said, and a success says itself.)
  const bool lost = s_sram_claim >= 0 && s_claim_error == 0;
  if (!claim(path, wait ? kClaimTries : 1)) return false;
  if (lost)
    std::fprintf(stderr, "[saves] %s%s was removed or replaced while the game ran: claimed again\n", path,
                 kRtlSramClaimSuffix);
  return true;
}

int RtlSramClaimError() { return s_claim_error; }

int RtlTakeSramForChange(const char* save_path) {
  if (!save_path || !*save_path) {
    errno = EINVAL;
    return -1;
  }
  const int fd = open_claim(save_path);
  if (fd < 0 || FlockRetrying(fd, LOCK_EX, 1)) return fd;
  int err = errno;
  // Taken: by games of the folder, who share it (a share is given while
  // they hold it), or by one other program alone, which changes the save.
  if (err == EWOULDBLOCK && !FlockRetrying(fd, LOCK_SH, 1) && errno == EWOULDBLOCK) err = kFileBusyErrno;
  close(fd);
  errno = err;
  return -1;
}

bool RtlSetSaveRoot(const char* path) {
  // Another folder, another save file: a refusal was about the old one,
  // and so is what was known of it.
  s_sram_refusal[0] = 0;
  s_known = Known::kNotRead;
  s_kept_aside[0] = 0;
  s_failed_file[0] = 0;
  s_write_failure[0] = 0;
  return set_root(s_save_root, path, "saves");
}
bool RtlSetQuickSaveRoot(const char* path) { return set_root(s_quick_root, path, ""); }
const char* RtlSaveRoot() { return s_save_root; }

bool RtlEnsureSaveDir() {
  bool ok = ensure(s_save_root);
  if (s_quick_root[0] && std::strcmp(s_quick_root, s_save_root) != 0) ok = ensure(s_quick_root) && ok;
  return ok;
}

bool RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  if (slot < 0 || slot > kRtlQuickSlot) return false;
  const RtlGameInfo* game = g_rtl_game_info;
  const char* prefix = game && game->save_prefix && *game->save_prefix ? game->save_prefix : nullptr;
  const char* slug = game && game->slug && *game->slug ? game->slug : nullptr;
  if (slot == kRtlQuickSlot) {
    if (prefix) return format(buffer, size, "%s/%squick.sav", quick_root(), prefix);
    if (slug) return format(buffer, size, "%s/%s_quick.sav", quick_root(), slug);
    return format(buffer, size, "%s/quick.sav", quick_root());
  }
  if (prefix) return format(buffer, size, "%s/%s%d.sav", s_save_root, prefix, slot);
  if (slug) return format(buffer, size, "%s/%s_save%d.sav", s_save_root, slug, slot);
  return format(buffer, size, "%s/save%d.sav", s_save_root, slot);
}

namespace {

// "state sha256 <hex>\n": the first line of a state's record, naming the
// state file it goes with; empty when the state cannot be read.
std::string state_line(const char* state_path) {
  size_t length = 0;
  uint8_t* bytes = ReadWholeFile(state_path, &length, kSnapshotMaxBytes);
  if (!bytes) return "";
  uint8_t digest[32];
  sha256_compute(bytes, length, digest);
  std::free(bytes);
  char hex[65];
  HexLower(digest, sizeof digest, hex);
  return std::string("state sha256 ") + hex + "\n";
}

// Beside the state: which SRAM file it was written with. A record that
// cannot be written leaves the old one, which names another state.
void write_state_record(const char* state_path) {
  if (s_known == Known::kNotRead) return;
  const std::string text = state_line(state_path);
  if (text.empty()) return;
  const std::string record = text + known_line();
  const std::string path = std::string(state_path) + kRtlStateRecordSuffix;
  if (!WriteFileAtomicReplacingLink(path.c_str(), record.data(), record.size()))
    std::fprintf(stderr, "[saves] %s not written (%s)\n", path.c_str(), FileErrorText(errno));
}

// A record's second line as a writer of it writes one.
bool record_save_line(const std::string& line) {
  if (line == "save.srm none\n" || line == "save.srm not read\n") return true;
  const std::string head = "save.srm sha256 ";
  if (line.size() != head.size() + 65 || line.compare(0, head.size(), head) != 0 || line.back() != '\n') return false;
  for (size_t i = head.size(); i + 1 < line.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i])) && (line[i] < 'a' || line[i] > 'f')) return false;
  return true;
}

// Whether the save was read at the start (none, or its bytes): a save
// refused or never read stays out of the game, and the state's comes in.
bool save_was_read() { return s_known == Known::kNone || s_known == Known::kBytes; }

// The save line of the slot's record when the record is one a writer of it
// makes and names this very state; "" otherwise (none, a damaged one,
// another state's).
std::string recorded_save(int slot) {
  char path[kSramPathBytes];
  if (!RtlSaveSlotPath(slot, path, sizeof path)) return "";
  const std::string record_path = std::string(path) + kRtlStateRecordSuffix;
  size_t length = 0;
  char* record = reinterpret_cast<char*>(ReadWholeFile(record_path.c_str(), &length, kRtlStateRecordMaxBytes));
  if (!record) return "";
  const std::string text(record, length);
  std::free(record);
  const std::string state = state_line(path);
  if (state.empty() || text.compare(0, state.size(), state) != 0) return "";
  const std::string save = text.substr(state.size());
  return record_save_line(save) ? save : "";
}

}  // namespace

bool RtlSramNewerThanState(int slot) {
  if (!save_was_read()) return false;
  const std::string save = recorded_save(slot);
  return !save.empty() && save != known_line();
}

bool RtlStateSramUnrecorded(int slot) { return save_was_read() && recorded_save(slot).empty(); }

bool RtlSetSramAside(const void* data, size_t length, char* name, size_t size) {
  if (!name || size == 0) {
    errno = EINVAL;
    return false;
  }
  RtlEnsureSaveDir();
  KeptName kept;
  return kept_now("save-from-state", s_set_aside_hook, &kept) &&
         WriteFileUnderNewName(s_save_root, kept_name, &kept, data, length, name, size);
}

void RtlSetAsideHookForTest(void (*hook)()) { s_set_aside_hook = hook; }

namespace {

// A state's save RAM RtlSetSramAside could not write, and the state file
// that then holds its only copy ("" when none is held).
std::vector<uint8_t> s_held;
char s_held_for[kSramPathBytes];
// Once held save RAM was set aside: the sentence that says where.
char s_set_aside_late[3 * kSramPathBytes];

}  // namespace

void RtlHoldStateSram(int slot, const void* data, size_t length) {
  if (!data || !RtlSaveSlotPath(slot, s_held_for, sizeof s_held_for)) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  s_held.assign(bytes, bytes + length);
}

bool RtlStateSramHeld() { return s_held_for[0] != 0; }

bool RtlSetHeldStateSramAside(const char* state_path) {
  if (!s_held_for[0] || !state_path || std::strcmp(state_path, s_held_for) != 0) return true;
  char name[kSramPathBytes];
  if (!RtlSetSramAside(s_held.data(), s_held.size(), name, sizeof name)) return false;
  std::snprintf(s_set_aside_late, sizeof s_set_aside_late,
                "The save RAM that %s held, which could not be set aside at the start, is kept as %s (Import brings "
                "it back).",
                s_held_for, name);
  std::fprintf(stderr, "[saves] %s\n", s_set_aside_late);
  s_held_for[0] = 0;
  std::vector<uint8_t>().swap(s_held);
  return true;
}

const char* RtlStateSramSetAsideLate() { return s_set_aside_late[0] ? s_set_aside_late : nullptr; }

bool RtlSaveLoad(int operation, int slot) {
  bool save = operation == 1;
  const char* verb = save ? "Saving" : "Loading";
  if (save) s_slot_failure[0] = 0;
  RtlEnsureSaveDir();
  char path[1024];
  if (!RtlSaveSlotPath(slot, path, sizeof path)) {
    if (save) std::snprintf(s_slot_failure, sizeof s_slot_failure, "%s", "it has no file name");
    std::printf("*** %s slot %d failed: no file name for it\n", verb, slot);
    return false;
  }
  std::printf("*** %s slot %d: %s\n", verb, slot, path);
  char crumb[sizeof path + 32];
  std::snprintf(crumb, sizeof crumb, "savestate %s: %s", save ? "save" : "load", path);
  g_runtime_links.breadcrumb(crumb);
  bool ok = save ? RtlSaveSnapshot(path) : RtlLoadSnapshot(path);
  if (ok && save && slot == kRtlAutosaveSlot) write_state_record(path);
  if (ok) return true;
  if (save) {
    std::snprintf(s_slot_failure, sizeof s_slot_failure, "%s", RtlSnapshotSaveFailure());
    std::printf("*** Saving slot %d failed: %s (%s)\n", slot, s_slot_failure, path);
  } else {
    std::printf("*** Loading slot %d failed: %s\n", slot, path);
  }
  return false;
}

const char* RtlSaveStateFailure() { return s_slot_failure; }

bool RtlSramFilePath(char* buffer, size_t size) { return format(buffer, size, "%s/save.srm", s_save_root); }

bool RtlReadSram() {
  s_sram_refusal[0] = 0;
  if (!g_sram || g_sram_size == 0) return true;
  tidy_kept_names();
  const RtlGameInfo* game = g_rtl_game_info;
  RtlMigrateLegacySram(game ? game->slug : nullptr);
  char path[kSramPathBytes];
  if (!RtlSramFilePath(path, sizeof path)) return false;
  // No save (never made, or cleared by the player): the game starts without
  // one. Its .bak and any temporary are an import's to bring back, never ours.
  uint64_t size = 0;
  s_known = Known::kRefused;
  const int fd = OpenRegularFile(path, &size);
  if (fd < 0 && errno == ENOENT) {
    s_known = Known::kNone;
    return true;
  }
  if (fd < 0 && errno == kNotRegularFileErrno) return refuse_sram(path, "it is not a regular file");
  if (fd < 0) return refuse_sram(path, "it could not be opened (%s)", FileErrorText(errno));
  if (size != g_sram_size) {
    close(fd);
    return refuse_sram(path, "it is %llu bytes, but this cartridge's save RAM is %u bytes",
                       static_cast<unsigned long long>(size), unsigned(g_sram_size));
  }
  // Read aside first: a failed read leaves the save RAM as it was.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(g_sram_size));
  const bool got = bytes && ReadFully(fd, bytes, g_sram_size);
  close(fd);
  if (!got) {
    std::free(bytes);
    std::fprintf(stderr, "Error reading %s\n", path);
    return refuse_sram(path, "it could not be read to its end");
  }
  std::memcpy(g_sram, bytes, g_sram_size);
  know_bytes(bytes, g_sram_size);
  std::free(bytes);
  return true;
}

const char* RtlSramRefusal() { return s_sram_refusal[0] ? s_sram_refusal : nullptr; }

bool RtlFileHolds(const char* path, const void* data, size_t length) {
  uint64_t size = 0;
  const int fd = path && *path ? OpenRegularFile(path, &size) : -1;
  if (fd < 0) return false;
  bool same = size == length;
  // In pieces: a save of a megabyte needs no second copy in memory.
  uint8_t piece[16384];
  const uint8_t* want = static_cast<const uint8_t*>(data);
  for (size_t at = 0; same && at < length; at += sizeof piece) {
    const size_t n = length - at < sizeof piece ? length - at : sizeof piece;
    same = ReadFully(fd, piece, n) && std::memcmp(piece, want + at, n) == 0;
  }
  close(fd);
  return same;
}

bool RtlWriteSramImage(const char* path, const void* data, size_t length) {
  if (!path || !*path || (!data && length)) return false;
  // Nothing changed: the backup keeps the save before this one.
  if (RtlFileHolds(path, data, length)) return true;
  std::string backup = std::string(path) + ".bak";
  int failed_step = 0;
  errno = 0;
  if (WriteFileAtomicKeepingBackup(path, data, length, backup.c_str(), &failed_step)) return true;
  // The caller may report the cause: errno survives the lines below.
  const int cause = errno;
  if (failed_step == kAtomicWriteStepBackup)
    std::fprintf(stderr, "Unable to rotate %s to %s (%s)\n", path, backup.c_str(), FileErrorText(cause));
  else if (failed_step == kAtomicWriteStepPublish)
    std::fprintf(stderr, "Unable to publish %s (%s)\n", path, FileErrorText(cause));
  else
    std::fprintf(stderr, "Unable to write %s (%s)\n", path, FileErrorText(cause));
  errno = cause;
  return false;
}

bool RtlWriteSram() {
  s_failed_file[0] = 0;
  s_write_failure[0] = 0;
  if (!g_sram || g_sram_size == 0) return true;
  char path[kSramPathBytes];
  const bool named = RtlSramFilePath(path, sizeof path);
  // A save file refused at the start stays exactly as the player has it.
  if (s_sram_refusal[0]) {
    fail_write(path, "This run's save RAM was not written. %s", s_sram_refusal);
    errno = 0;
    return false;
  }
  if (!named) {
    fail_write(s_save_root, "The game's save RAM could not be written: the name of its file in %s is too long.",
               s_save_root);
    errno = ENAMETOOLONG;
    return false;
  }
  RtlEnsureSaveDir();
  // Another program changed the file while the game ran (its claim was
  // bypassed): what it left stays, and this run's save RAM goes to a name
  // of its own, which Import brings back.
  if (!s_kept_aside[0] && changed_behind_the_game(path)) {
    KeptName kept;
    const bool stamped = kept_now("save-played", nullptr, &kept);
    if (stamped && WriteFileUnderNewName(s_save_root, kept_name, &kept, g_sram, g_sram_size, s_kept_aside,
                                         sizeof s_kept_aside)) {
      std::fprintf(stderr, "[saves] %s\n", RtlSramKeptAside());
      return true;
    }
    const int err = errno ? errno : EIO;
    // The name it was written for, to say; the next write makes a new one.
    char tried[kSramPathBytes] = "";
    if (stamped) kept_name(&kept, 1, tried, sizeof tried);
    if (err != EEXIST && err != ENAMETOOLONG && tried[0]) return fail_kept_aside(path, tried, err, false);
    fail_write(s_save_root,
               "%s was changed by another program while the game ran, and no other name could be made for this "
               "run's save RAM in %s (%s): it was not written.",
               path, s_save_root, FileErrorText(err));
    std::fprintf(stderr, "[saves] %s\n", s_write_failure);
    errno = err;
    return false;
  }
  if (s_kept_aside[0]) {
    if (WriteFileAtomicReplacingLink(s_kept_aside, g_sram, g_sram_size)) return true;
    return fail_kept_aside(path, s_kept_aside, errno ? errno : EIO, true);
  }
  const bool ok = RtlWriteSramImage(path, g_sram, g_sram_size);
  const int err = errno;
  // A failed write that published anyway holds these bytes too.
  if (s_known != Known::kNotRead && (ok || RtlFileHolds(path, g_sram, g_sram_size))) know_bytes(g_sram, g_sram_size);
  // The previous file is kept only where there is one.
  struct stat st;
  if (!ok)
    fail_write(path, "The game's save RAM could not be written to %s (%s)%s", path, FileErrorText(err ? err : EIO),
               stat(path, &st) == 0 && S_ISREG(st.st_mode) ? "; the previous file is kept." : ".");
  errno = err;
  return ok;
}

const char* RtlSramWriteFailure() { return s_write_failure[0] ? s_write_failure : nullptr; }
const char* RtlSramFailedFile() { return s_failed_file[0] ? s_failed_file : nullptr; }

const char* RtlSramKeptAside() {
  if (!s_kept_aside[0]) return nullptr;
  static char sentence[3 * kSramPathBytes];
  char path[kSramPathBytes] = "";
  RtlSramFilePath(path, sizeof path);
  std::snprintf(sentence, sizeof sentence,
                "%s was changed by another program while the game ran: the game left it as it is and saved this "
                "run's progress as %s (Import brings it back).",
                path, s_kept_aside);
  return sentence;
}

bool RtlTryWriteSram() { return RtlWriteSram(); }

bool RtlMigrateLegacySram(const char* slug) {
  if (!slug || !*slug || std::strcmp(s_save_root, "saves") != 0) return false;
  const std::string now = "saves/save.srm";
  std::string old = std::string("saves/") + slug + ".srm";
  if (old == now || exists(now) || exists(now + ".bak") || !exists(old)) return false;
  size_t length = 0;
  uint8_t* bytes = ReadWholeFile(old.c_str(), &length);
  if (!bytes) return false;
  RtlEnsureSaveDir();
  bool ok = RtlWriteSramImage(now.c_str(), bytes, length);
  std::free(bytes);
  if (ok) std::printf("[saves] migrated legacy %s -> %s\n", old.c_str(), now.c_str());
  return ok;
}
