#include "common/util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/crc32.h"
#include "common/fatal.h"
#include "common/sha256.h"


namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

inline uint32_t LoadLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t LoadLe24(const uint8_t* p) { return LoadLe16(p) | uint32_t(p[2]) << 16; }
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe24(p) | uint32_t(p[3]) << 24; }

}  // namespace

char* NextDelim(char** cursor, int ch) {
  char* r = *cursor;
  if (!r) return nullptr;
  while (IsBlank(*r)) r++;
  char* t = strchr(r, ch);
  if (t && ch) {
    *t = 0;
    *cursor = t + 1;
  } else {
    *cursor = nullptr;
  }
  return r;
}

char* NextLineStripComments(char** cursor) {
  char* p = *cursor;
  if (!p) return nullptr;
  char* nl = strchr(p, '\n');
  if (nl) {
    *nl = 0;
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  if (char* hash = strchr(p, '#')) *hash = 0;
  size_t n = strlen(p);
  while (n && (IsBlank(p[n - 1]) || p[n - 1] == '\r' || p[n - 1] == '\n')) p[--n] = 0;
  while (IsBlank(*p)) p++;
  return p;
}

char* SplitKeyValue(char* line) {
  char* eq = strchr(line, '=');
  if (!eq) return nullptr;
  char* value = eq + 1;
  char* end = eq;
  while (end > line && IsBlank(end[-1])) end--;
  *end = 0;
  while (IsBlank(*value)) value++;
  return value;
}

char* NextPossiblyQuotedString(char** cursor) {
  char* s = *cursor;
  if (!s) return nullptr;
  while (IsBlank(*s)) s++;
  char* token;
  if (*s == '"') {
    token = ++s;
    while (*s && *s != '"') s++;
  } else {
    token = s;
    while (*s && !IsBlank(*s)) s++;
  }
  if (*s) {
    *s++ = 0;
    while (IsBlank(*s)) s++;
  }
  *cursor = s;
  return token;
}

bool StringEqualsNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
    if (!*a) return true;
  }
}

const char* StringStartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++)
    if (LowerAscii(*text) != LowerAscii(*prefix)) return nullptr;
  return text;
}

const char* SkipPrefix(const char* text, const char* prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

char* ReplaceFilenameWithNewPath(const char* path, const char* name) {
  size_t dir_len = 0;
  for (size_t i = 0; path[i]; i++)
    if (path[i] == '/' || path[i] == '\\') dir_len = i + 1;
  size_t name_len = strlen(name);
  char* r = static_cast<char*>(malloc(dir_len + name_len + 1));
  if (!r) common_fatal("memory allocation failed");
  memcpy(r, path, dir_len);
  memcpy(r + dir_len, name, name_len + 1);
  return r;
}

void StrSet(char** field, const char* text) {
  char* copy = nullptr;
  if (text) {
    copy = strdup(text);
    if (!copy) common_fatal("memory allocation failed");
  }
  free(*field);
  *field = copy;
}

void HexLower(const uint8_t* bytes, size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}

void AdviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (!data || size < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

int OpenRegularFile(const char* path, uint64_t* out_size) {
  if (out_size) *out_size = 0;
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // Non-blocking open: a FIFO in a file's place must not stall start-up; it
  // is refused below with folders and devices, which have no length to read.
  // Links are followed: a player's linked file is read where it lives.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    errno = kNotRegularFileErrno;
    return -1;
  }
  // Reads block again from here on (a regular file never waits anyway).
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (out_size) *out_size = uint64_t(st.st_size);
  return fd;
}

bool ReadFully(int fd, void* buffer, size_t length) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

const char* FileErrorText(int err) {
  if (err == kNotRegularFileErrno) return "not a regular file";
  if (err == kFileBusyErrno) return "another program kept it busy";
  if (err == EFBIG) return "too large";
  return std::strerror(err);
}

uint8_t* ReadWholeFile(const char* path, size_t* out_length, size_t max_length) {
  if (out_length) *out_length = 0;
  uint64_t size64 = 0;
  const int fd = OpenRegularFile(path, &size64);
  if (fd < 0) return nullptr;
  if (size64 > max_length) {
    close(fd);
    errno = EFBIG;
    return nullptr;
  }
  const size_t size = size_t(size64);
  uint8_t* data = static_cast<uint8_t*>(malloc(size + 1));
  if (!data) common_fatal("malloc failed");
  // A read error (a disc gone, a bad sector) is the caller's to report.
  if (!ReadFully(fd, data, size)) {
    free(data);
    close(fd);
    errno = EIO;
    return nullptr;
  }
  close(fd);
  data[size] = 0;
  if (out_length) *out_length = size;
  return data;
}

bool IsRegularFile(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

namespace {

// Temporaries are "<name>" kAtomicTempTag and kAtomicTempRandomLength
// characters of this alphabet, in the target's own folder (a rename never
// crosses file systems): a name no person writes, so the cleaner below can
// tell the program's own from a player's "<name>.tmp" or "<name>.tmp.old".
// Where that would pass the folder's longest name, the temporary is
// kAtomicTempTag, the name's hash, '-' and the random part instead: short
// for any name, and still only ever the program's own.
// A temporary is born locked: an unnamed O_TMPFILE inode takes the writer's
// exclusive flock before it gets its name, so no cleaner ever sees it
// unlocked; the lock lasts until the rename. One that can be locked belongs
// to a writer that died. Names are linked with linkat, which never follows
// or replaces anything already there, a planted link least of all.
constexpr char kTempAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempAttempts = 64;

std::mutex s_suffix_lock;
const char* const* s_test_suffixes;
size_t s_test_suffix_count;
size_t s_test_suffix_next;

std::string next_suffix() {
  {
    std::lock_guard<std::mutex> lock(s_suffix_lock);
    if (s_test_suffixes && s_test_suffix_count)
      return s_test_suffixes[s_test_suffix_next++ % s_test_suffix_count];
  }
  uint8_t bytes[kAtomicTempRandomLength];
  if (getentropy(bytes, sizeof bytes) != 0) {
    // No entropy source: the clock and a counter still make names that
    // linkat turns into retries rather than clashes.
    static std::atomic<uint64_t> s_counter{0};
    uint64_t v = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(time(nullptr)) ^ ++s_counter * 0xBF58476D1CE4E5B9ull;
    for (uint8_t& b : bytes) {
      v = v * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
      b = uint8_t(v >> 56);
    }
  }
  std::string out(kAtomicTempRandomLength, 'A');
  for (size_t i = 0; i < kAtomicTempRandomLength; ++i) out[i] = kTempAlphabet[bytes[i] % (sizeof kTempAlphabet - 1)];
  return out;
}

// `random` is exactly a full-length random part.
bool is_random_part(const char* random) {
  size_t n = 0;
  for (; random[n]; ++n)
    if (n >= kAtomicTempRandomLength || !std::strchr(kTempAlphabet, random[n])) return false;
  return n == kAtomicTempRandomLength;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The short form's stem for a file name: the tag, the first
// kAtomicTempHashLength hex digits of the name's SHA-256 and '-'.
std::string short_stem(const std::string& name) {
  uint8_t digest[32];
  sha256_compute(name.data(), name.size(), digest);
  char hex[65];
  HexLower(digest, 32, hex);
  return std::string(kAtomicTempTag) + std::string(hex, kAtomicTempHashLength) + "-";
}

// "<target>" kAtomicTempTag "<random>" where the folder takes a name that
// long, else the short form beside it.
std::string temp_path(const std::string& target, const std::string& random) {
  const std::string name = name_of(target);
  const size_t long_name = name.size() + sizeof kAtomicTempTag - 1 + random.size();
  long name_max = pathconf(folder_of(target).c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  if (long_name <= size_t(name_max) && target.size() - name.size() + long_name < PATH_MAX)
    return target + kAtomicTempTag + random;
  return target.substr(0, target.size() - name.size()) + short_stem(name) + random;
}

// Removes the temporaries a killed writer left for `target`: only names of
// our own pattern that are regular files of ours with one link and no
// living writer's lock. Every other name stays, whatever it looks like, and
// so do links, FIFOs, folders and other users' files of our pattern.
void remove_stale_temporaries(const std::string& target) {
  const std::string folder = folder_of(target);
  const std::string name = name_of(target);
  const std::string stem = short_stem(name);
  const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return;
  }
  const size_t tag = sizeof kAtomicTempTag - 1;
  while (const dirent* e = readdir(dir)) {
    const char* d = e->d_name;
    const bool long_form = std::strncmp(d, name.c_str(), name.size()) == 0 &&
                           std::strncmp(d + name.size(), kAtomicTempTag, tag) == 0 &&
                           is_random_part(d + name.size() + tag);
    const bool short_form = std::strncmp(d, stem.c_str(), stem.size()) == 0 && is_random_part(d + stem.size());
    if (!long_form && !short_form) continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st, again;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dfd, e->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
        again.st_dev == st.st_dev && again.st_ino == st.st_ino)
      unlinkat(dfd, e->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

bool same_file(int fd, const char* name) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives the unnamed file `fd` the name `path`, never over anything there
// (EEXIST): true, or false with errno.
bool link_unnamed(int fd, const char* path) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc: the descriptor itself, where the rights allow it.
  return errno == ENOENT && linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
}

// Gives the unnamed, locked temporary `fd` a free name of our pattern
// beside `target`. 1 named, 0 every name was taken, -1 the folder cannot
// link an unnamed file (errno says why).
int name_unnamed(int fd, const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    *name = temp_path(target, next_suffix());
    if (link_unnamed(fd, name->c_str())) return 1;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return 0;
}

// The errors of an O_TMPFILE open on a file system (or a kernel) without
// unnamed files: a named file does instead.
bool no_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT || err == EPERM || err == EXDEV;
}

// A new, empty, locked temporary beside `target` with `mode` set before any
// byte is written; -1 with errno when none could be made.
int create_temporary(const std::string& target, mode_t mode, bool exact_mode, std::string* name) {
  // A new file's bits come from the umask at creation; exact bits are set
  // on a private file before the first byte.
  const mode_t initial = exact_mode ? 0600 : mode;
  int fd = open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, initial);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX) != 0 || (exact_mode && fchmod(fd, mode) != 0)) {
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    const int named = name_unnamed(fd, target, name);
    if (named > 0) return fd;
    const int err = errno;
    close(fd);
    name->clear();
    errno = err;
    if (named == 0) return -1;
    fd = -1;
  }
  // File systems without unnamed files (and kernels before them) get a
  // named one; a cleaner may remove it before the lock is taken, so the
  // name is checked to still be this file once it is locked.
  if (!no_unnamed_files(errno)) return -1;
  int err = EEXIST;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    *name = temp_path(target, next_suffix());
    fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, initial);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST || err == ELOOP) continue;
      break;
    }
    if (flock(fd, LOCK_EX) != 0 || (exact_mode && fchmod(fd, mode) != 0)) {
      err = errno;
      close(fd);
      unlink(name->c_str());
      break;
    }
    if (same_file(fd, name->c_str())) return fd;
    close(fd);  // removed before it was locked: another name
  }
  name->clear();
  errno = WriteFailureCause(target.c_str(), err);
  return -1;
}

bool write_all(int fd, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

enum class Follow { kLink, kNever };

bool write_atomic(const char* path, const void* data, size_t length, const char* backup_path, int* failed_step,
                  int requested_mode, Follow follow);

// `backup` becomes the file `path` is now, replaced in one rename: a hard
// link to it under a temporary name, or a copy where links fail. A link at
// `backup` is replaced, never written through.
bool keep_backup(const std::string& path, const char* backup) {
  remove_stale_temporaries(backup);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string tmp = temp_path(backup, next_suffix());
    if (link(path.c_str(), tmp.c_str()) == 0) {
      if (rename(tmp.c_str(), backup) == 0) return true;
      // Gone before the rename: the file was replaced meanwhile, leaving
      // the link alone and unlocked for another writer's cleaner. Again.
      if (errno == ENOENT) continue;
      const int saved = errno;
      unlink(tmp.c_str());
      errno = saved;
      return false;
    }
    if (errno != EEXIST) break;
  }
  size_t length = 0;
  uint8_t* old = ReadWholeFile(path.c_str(), &length);
  if (!old) return false;
  bool ok = write_atomic(backup, old, length, nullptr, nullptr, -1, Follow::kNever);
  free(old);
  return ok;
}

bool write_atomic(const char* path, const void* data, size_t length, const char* backup_path, int* failed_step,
                  int requested_mode, Follow follow) {
  if (failed_step) *failed_step = kAtomicWriteStepWrite;
  if (!path || !*path || (length && !data)) {
    errno = EINVAL;
    return false;
  }
  std::string target = path;
  struct stat st;
  bool have_old = lstat(path, &st) == 0;
  if (!have_old && errno != ENOENT) return false;
  if (have_old && S_ISLNK(st.st_mode) && follow == Follow::kLink) {
    // A link the player made stays a link: the file it names is replaced.
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return false;
    target = resolved;
    have_old = stat(resolved, &st) == 0;
  }
  if (have_old && !S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && follow == Follow::kNever)) {
    errno = kNotRegularFileErrno;
    return false;
  }
  // A file the player made read-only is theirs to keep as it is. The
  // cause stays what access says (a read-only file system is not a
  // permission); the bits are looked at too, since root may write anyway.
  if (have_old && S_ISREG(st.st_mode)) {
    if (access(target.c_str(), W_OK) != 0) return false;
    if ((st.st_mode & 0222) == 0) {
      errno = EACCES;
      return false;
    }
  }
  remove_stale_temporaries(target);
  // Asked for: exactly that. Otherwise an existing file keeps its bits and a
  // new one gets 0666 less the umask.
  const bool keep_bits = have_old && S_ISREG(st.st_mode);
  const mode_t mode = requested_mode >= 0 ? mode_t(requested_mode) : keep_bits ? (st.st_mode & 0777) : 0666;
  std::string tmp;
  const int fd = create_temporary(target, mode, requested_mode >= 0 || keep_bits, &tmp);
  if (fd < 0) return false;
  bool ok = write_all(fd, data, length);
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (ok && have_old && S_ISREG(st.st_mode) && backup_path && *backup_path && !keep_backup(target, backup_path)) {
    ok = false;
    saved = errno;
    if (failed_step) *failed_step = kAtomicWriteStepBackup;
  } else if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
    if (failed_step) *failed_step = kAtomicWriteStepPublish;
  }
  if (!ok) unlink(tmp.c_str());
  // The lock goes with the last descriptor, after the rename.
  if (close(fd) != 0 && ok) {
    // The data was synced before the rename: a late close error loses nothing.
  }
  if (!ok) {
    errno = saved;
    return false;
  }
  if (failed_step) *failed_step = 0;
  // The rename is only durable once the folder's entry is on disk.
  SyncFolderOf(target.c_str());
  return true;
}

}  // namespace

int FolderRefusesFiles(const char* folder) {
  if (!folder || !*folder) return ENOENT;
  // Each missing level is made in the one above it: that one answers.
  for (std::string level = folder;;) {
    struct stat st;
    if (stat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      return faccessat(AT_FDCWD, level.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) return errno;
    std::string above = folder_of(level);
    if (above == level) return ENOENT;  // the working folder itself is gone
    level.swap(above);
  }
}

int WriteFailureCause(const char* path, int err) {
  if (err != ENOENT || !path || !*path) return err;
  const std::string folder = folder_of(path);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return err;  // there: something else went
  const int refused = FolderRefusesFiles(folder.c_str());
  return refused ? refused : err;
}

bool WriteFileAtomic(const char* path, const void* data, size_t length) {
  return write_atomic(path, data, length, nullptr, nullptr, -1, Follow::kLink);
}

bool WriteFileAtomicReplacingLink(const char* path, const void* data, size_t length) {
  return write_atomic(path, data, length, nullptr, nullptr, -1, Follow::kNever);
}

bool WriteFileAtomicWithMode(const char* path, const void* data, size_t length, unsigned mode) {
  return write_atomic(path, data, length, nullptr, nullptr, int(mode & 0777), Follow::kLink);
}

bool WriteFileAtomicKeepingBackup(const char* path, const void* data, size_t length, const char* backup_path,
                                  int* failed_step) {
  return write_atomic(path, data, length, backup_path, failed_step, -1, Follow::kLink);
}

int CreateAtomicTemporary(const char* path, char* tmp, size_t tmp_size) {
  if (tmp && tmp_size) tmp[0] = 0;
  if (!path || !*path || !tmp) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = kNotRegularFileErrno;
    return -1;
  }
  remove_stale_temporaries(path);
  std::string name;
  const int fd = create_temporary(path, 0666, false, &name);
  if (fd < 0) return -1;
  if (name.size() >= tmp_size) {
    unlink(name.c_str());
    close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(tmp, name.c_str(), name.size() + 1);
  return fd;
}

bool PublishAtomicTemporary(int fd, const char* tmp, const char* path) {
  bool ok = fd >= 0 && fsync(fd) == 0 && rename(tmp, path) == 0;
  const int saved = errno;
  if (!ok && tmp && *tmp) unlink(tmp);
  if (fd >= 0) close(fd);
  if (ok) SyncFolderOf(path);
  errno = saved;
  return ok;
}

bool KeepBackupOf(const char* path, const char* backup_path) {
  if (!path || !*path || !backup_path || !*backup_path) {
    errno = EINVAL;
    return false;
  }
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  struct stat st;
  if (stat(resolved, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = kNotRegularFileErrno;
    return false;
  }
  return keep_backup(resolved, backup_path);
}

bool FlockRetrying(int fd, int how, int tries) {
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int attempt = 1;; ++attempt) {
    if (flock(fd, how | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= tries) return false;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= tries) {
      errno = EWOULDBLOCK;
      return false;
    }
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

void RemoveStaleTemporaries(const char* path) {
  if (path && *path) remove_stale_temporaries(path);
}

size_t AtomicTemporaryTargetLength(const char* entry) {
  const size_t tag = sizeof kAtomicTempTag - 1;
  const size_t n = entry ? std::strlen(entry) : 0;
  if (n <= tag + kAtomicTempRandomLength) return 0;
  const size_t at = n - kAtomicTempRandomLength - tag;
  return std::strncmp(entry + at, kAtomicTempTag, tag) == 0 && is_random_part(entry + at + tag) ? at : 0;
}

namespace {

bool s_no_hard_links_for_test = false;

// Gives the whole temporary `tmp` the free name `name`, never over a file
// there: a second link where the folder takes one, else (a file system
// without hard links, FAT say) a rename that refuses an existing name.
// *moved when the temporary is gone under that name.
bool link_or_move(const std::string& tmp, const char* name, bool* moved) {
  if (!s_no_hard_links_for_test && link(tmp.c_str(), name) == 0) return true;
  if (!s_no_hard_links_for_test && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
  *moved = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, name, RENAME_NOREPLACE) == 0;
  return *moved;
}

}  // namespace

void WriteFileUnderNewNameWithoutHardLinksForTest(bool on) { s_no_hard_links_for_test = on; }

bool WriteFileUnderNewName(const char* folder, NewFileNameFn name_at, void* context, const void* data, size_t length,
                           char* name, size_t size) {
  if (name && size) name[0] = 0;
  if (!folder || !*folder || !name_at || !name || size == 0 || (length && !data)) {
    errno = EINVAL;
    return false;
  }
  // Where the folder has no unnamed files: a locked temporary of the first
  // name's pattern, which a start that finds it after a kill can place.
  std::string tmp;
  int fd = s_no_hard_links_for_test ? (errno = EOPNOTSUPP, -1) : open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (!no_unnamed_files(errno) || !name_at(context, 1, name, size)) return false;
    fd = create_temporary(name, 0666, false, &tmp);
    name[0] = 0;
    if (fd < 0) return false;
  }
  bool ok = write_all(fd, data, length) && fsync(fd) == 0;
  int err = errno;
  bool named = false, moved = false;
  for (int attempt = 1; ok && !named; ++attempt) {
    if (!name_at(context, attempt, name, size)) {
      err = errno;
      break;
    }
    named = tmp.empty() ? link_unnamed(fd, name) : link_or_move(tmp, name, &moved);
    if (!named && errno != EEXIST) {
      err = errno;
      break;
    }
  }
  if (!tmp.empty() && !moved) unlink(tmp.c_str());
  close(fd);
  if (!named) {
    name[0] = 0;
    errno = err;
    return false;
  }
  SyncFolder(folder);
  return true;
}

void AtomicWriteSetTempSuffixesForTest(const char* const* suffixes, size_t count) {
  std::lock_guard<std::mutex> lock(s_suffix_lock);
  s_test_suffixes = suffixes;
  s_test_suffix_count = suffixes ? count : 0;
  s_test_suffix_next = 0;
}

void SyncFolder(const char* folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void SyncFolderOf(const char* path) {
  const std::string p = path;
  const size_t slash = p.rfind('/');
  SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash).c_str());
}

int ParseBool(const char* text, bool* out) {
  static const char* const kTrue[] = {"true", "yes", "on", "1"};
  static const char* const kFalse[] = {"false", "no", "off", "0"};
  for (const char* w : kTrue) {
    if (StringEqualsNoCase(text, w)) {
      if (out) *out = true;
      return 1;
    }
  }
  for (const char* w : kFalse) {
    if (StringEqualsNoCase(text, w)) {
      if (out) *out = false;
      return out ? 1 : 0;
    }
  }
  return 0;
}

int Utf8SequenceLength(const unsigned char* p) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (!len) return 0;
  uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void ByteArray_Resize(ByteArray* array, size_t new_size) {
  array->size = new_size;
  if (new_size > array->capacity) {
    uint64_t grown = array->capacity + array->capacity / 2 + 8;
    uint64_t cap = new_size > grown ? new_size : grown;
    void* p = realloc(array->data, size_t(cap));
    if (!p) common_fatal("memory allocation failed");
    array->data = static_cast<uint8_t*>(p);
    array->capacity = cap;
  }
}

void ByteArray_AppendData(ByteArray* array, const void* bytes, size_t length) {
  size_t old = size_t(array->size);
  ByteArray_Resize(array, old + length);
  if (length) memcpy(array->data + old, bytes, length);
}

void ByteArray_AppendByte(ByteArray* array, uint8_t byte) { ByteArray_AppendData(array, &byte, 1); }

void ByteArray_Destroy(ByteArray* array) {
  free(array->data);
  array->data = nullptr;
}

MemBlkElement FindIndexInMemblk(const uint8_t* block, size_t block_size, size_t index) {
  const MemBlkElement none = {nullptr, 0};
  if (!block || block_size < 2) return none;
  uint32_t trailer = LoadLe16(block + block_size - 2);
  size_t data_end = block_size - 2;
  size_t count = trailer & 0xFFF;
  if (trailer & 0x4000) {
    // Index map: the element count sits before the trailer, the map before it.
    size_t highest = trailer & 0xFFF;
    if (block_size < 4 || index > highest) return none;
    count = LoadLe16(block + block_size - 4);
    size_t entry = count < 256 ? 1 : 2;
    size_t map_bytes = (highest + 1) * entry;
    if (map_bytes > block_size - 4) return none;
    const uint8_t* map = block + block_size - 4 - map_bytes;
    index = entry == 1 ? map[index] : LoadLe16(map + 2 * index);
    data_end = size_t(map - block);
  }
  size_t offset_size = (trailer & 0x8000) ? 2 : 4;
  size_t table = count * offset_size;
  if (index > count || table > data_end) return none;
  auto offset = [&](size_t i) -> size_t {
    return offset_size == 2 ? LoadLe16(block + 2 * i) : LoadLe32(block + 4 * i);
  };
  size_t area = data_end - table;
  size_t start = index == 0 ? 0 : offset(index - 1);
  size_t end = index < count ? offset(index) : area;
  if (end > area || end < start) return none;
  return {block + table + start, end - start};
}

const uint8_t* FindAddrInMemblk(const uint8_t* block, size_t block_size, uint32_t address) {
  if (!block || block_size < 2) return nullptr;
  size_t n = LoadLe16(block);
  if (n == 0 || block_size < 6 * n + 2) return nullptr;
  const uint8_t* keys = block + 2;
  const uint8_t* offsets = keys + 3 * n;
  // First key not below the address.
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (LoadLe24(keys + 3 * mid) < address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == n || LoadLe24(keys + 3 * lo) != address) {
    if (lo == 0) return nullptr;  // below the first key
    lo--;
  }
  uint64_t off = uint64_t(LoadLe24(offsets + 3 * lo)) + (address - LoadLe24(keys + 3 * lo));
  return off < block_size ? block + off : nullptr;
}

namespace {

// A BPS variable-length number; false when it runs into `end` or does not
// fit in 64 bits.
bool ReadBpsNumber(const uint8_t* p, size_t end, size_t* pos, uint64_t* out) {
  uint64_t value = 0, shift = 1;
  for (;;) {
    if (*pos >= end) return false;
    uint8_t b = p[(*pos)++];
    uint64_t part;
    if (__builtin_mul_overflow(uint64_t(b & 0x7F), shift, &part) || __builtin_add_overflow(value, part, &value))
      return false;
    if (b & 0x80) break;
    if (shift > (UINT64_MAX >> 7)) return false;
    shift <<= 7;
    if (__builtin_add_overflow(value, shift, &value)) return false;
  }
  *out = value;
  return true;
}

}  // namespace

int ApplyBpsWithLimit(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                      size_t limit, uint8_t** out, size_t* out_size) {
  if (out) *out = nullptr;
  // Magic, and the 12-byte footer after at least one more byte.
  if (!patch || patch_length <= 4 + 12 || memcmp(patch, "BPS1", 4) != 0) return kBpsMalformed;
  if (!source && source_length) return kBpsWrongSource;
  const size_t footer = patch_length - 12;
  const uint32_t source_crc = LoadLe32(patch + footer);
  const uint32_t target_crc = LoadLe32(patch + footer + 4);
  const uint32_t patch_crc = LoadLe32(patch + footer + 8);
  if (crc32_compute(patch, patch_length - 4) != patch_crc) return kBpsMalformed;
  const bool source_ok = crc32_compute(source, source_length) == source_crc;

  size_t pos = 4;
  uint64_t source_size, target_size, metadata_size;
  if (!ReadBpsNumber(patch, footer, &pos, &source_size) || !ReadBpsNumber(patch, footer, &pos, &target_size) ||
      !ReadBpsNumber(patch, footer, &pos, &metadata_size) || metadata_size > footer - pos)
    return kBpsMalformed;
  pos += size_t(metadata_size);
  if (!source_ok || source_size != source_length) return kBpsWrongSource;
  if (out_size) *out_size = target_size > SIZE_MAX ? SIZE_MAX : size_t(target_size);
  if (target_size > limit) return kBpsTooLarge;

  uint8_t* target = static_cast<uint8_t*>(malloc(target_size ? size_t(target_size) : 1));
  if (!target) return kBpsNoMemory;
  uint64_t written = 0, source_offset = 0, target_offset = 0;
  bool ok = true;
  while (ok && pos < footer) {
    uint64_t action;
    if (!ReadBpsNumber(patch, footer, &pos, &action)) {
      ok = false;
      break;
    }
    const uint64_t length = (action >> 2) + 1;
    if (length > target_size - written) {
      ok = false;
      break;
    }
    switch (action & 3) {
      case 0:  // SourceRead: the source byte at the same position
        if (written + length > source_length) {
          ok = false;
          break;
        }
        memcpy(target + written, source + written, size_t(length));
        break;
      case 1:  // TargetRead: bytes from the patch
        if (length > footer - pos) {
          ok = false;
          break;
        }
        memcpy(target + written, patch + pos, size_t(length));
        pos += size_t(length);
        break;
      case 2:    // SourceCopy: from a relative source offset
      case 3: {  // TargetCopy: from output already written, byte by byte
        uint64_t rel;
        if (!ReadBpsNumber(patch, footer, &pos, &rel)) {
          ok = false;
          break;
        }
        uint64_t& offset = (action & 3) == 2 ? source_offset : target_offset;
        // Offsets stay below the limit plus one delta, so nothing wraps.
        const uint64_t delta = rel >> 1;
        if (rel & 1) {
          if (delta > offset) {
            ok = false;
            break;
          }
          offset -= delta;
        } else {
          offset += delta;
        }
        if ((action & 3) == 2) {
          if (offset > source_length || length > source_length - offset) {
            ok = false;
            break;
          }
          memcpy(target + written, source + offset, size_t(length));
        } else {
          // Every byte read must already be written; overlap repeats a pattern.
          if (offset >= written) {
            ok = false;
            break;
          }
          for (uint64_t i = 0; i < length; i++) target[written + i] = target[offset + i];
        }
        offset += length;
        break;
      }
    }
    if (ok) written += length;
  }
  if (!ok || written != target_size) {
    free(target);
    return kBpsMalformed;
  }
  if (crc32_compute(target, size_t(target_size)) != target_crc) {
    free(target);
    return kBpsTargetChecksum;
  }
  if (out) *out = target;
  else free(target);
  return kBpsOk;
}

uint8_t* ApplyBps(const uint8_t* source, size_t source_length, const uint8_t* patch,
                  size_t patch_length, size_t* out_size) {
  uint8_t* target = nullptr;
  ApplyBpsWithLimit(source, source_length, patch, patch_length, kBpsMaxTargetSize, &target, out_size);
  return target;
}
