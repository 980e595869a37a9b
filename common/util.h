// Text scanners for key = value files, a whole-file reader, a growable byte
// array, lookups into packed memory blocks, and the BPS patch applier.
//
// The scanners never allocate: they cut tokens out of a writable,
// NUL-terminated buffer by writing NUL bytes into it and return pointers into
// that buffer, so the buffer must outlive every pointer taken from it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Skips leading blanks, cuts the token at the next `ch` and moves the cursor
// past it (null when there is none). Null when the cursor is null.
char* NextDelim(char** cursor, int ch);

// The next line with its '#' comment and surrounding blanks removed; the
// cursor moves past the '\n' (null at the end of the buffer). A buffer ending
// in '\n' yields one final empty line. Null when the cursor is null.
char* NextLineStripComments(char** cursor);

// Cuts a stripped line at its first '=': ends the key after its last
// non-blank character and returns the value with leading blanks skipped.
// Null (line untouched) when there is no '='.
char* SplitKeyValue(char* line);

// The next blank-separated token, or a double-quoted one without its quotes.
// The cursor is left after the blanks that follow it; at the end of the text
// an empty token is returned and the cursor stays at the end.
char* NextPossiblyQuotedString(char** cursor);

// 2n lower-case hex digits of n bytes and a NUL into out.
void HexLower(const uint8_t* bytes, size_t n, char* out);

// ASCII case-insensitive comparisons (only A-Z are folded).
bool StringEqualsNoCase(const char* a, const char* b);
// The position just after `prefix` when `text` starts with it, else null.
const char* StringStartsWithNoCase(const char* text, const char* prefix);
inline char* StringStartsWithNoCase(char* text, const char* prefix) {
  return const_cast<char*>(StringStartsWithNoCase(static_cast<const char*>(text), prefix));
}
const char* SkipPrefix(const char* text, const char* prefix);
inline char* SkipPrefix(char* text, const char* prefix) {
  return const_cast<char*>(SkipPrefix(static_cast<const char*>(text), prefix));
}

// The directory part of `path` (through its last '/' or '\\') followed by
// `name`; `name` alone when `path` has none. The caller frees the result.
char* ReplaceFilenameWithNewPath(const char* path, const char* name);

// Replaces *field with a heap copy of `text` (null stores null), freeing the
// old value.
void StrSet(char** field, const char* text);

// Largest settings text read whole: config.ini and its includes, binding
// files, sidecars, records handed over by other programs.
constexpr size_t kMaxSettingsFileBytes = size_t(4) << 20;
// Largest settings text read at once through includes: a file and every
// file it includes, in all (one file included many times counts each time).
constexpr size_t kMaxSettingsBytesPerRead = size_t(8) << 20;
// Largest file read whole when the caller names no bound (ROM images).
constexpr size_t kMaxWholeFileBytes = size_t(64) << 20;

// errno of a read or a write refused because the path names something other
// than a regular file (a folder, a FIFO, a device, a socket).
constexpr int kNotRegularFileErrno = EMEDIUMTYPE;
// errno of a settings write that waited too long for another program's
// change of the same file to end.
constexpr int kFileBusyErrno = ETIME;
// A cause for the player: "not a regular file" and "another program kept it
// busy" for the errnos above, "too large" for EFBIG, else strerror's text.
const char* FileErrorText(int err);

// Opens a player's file for reading without ever waiting: links are
// followed, and anything but a regular file is refused (errno
// kNotRegularFileErrno), so a FIFO in a file's place cannot block. The
// descriptor (close-on-exec, blocking reads) and *out_size (optional), or -1
// with errno. Every reader of player files opens them through here.
int OpenRegularFile(const char* path, uint64_t* out_size);
// Reads exactly `length` bytes; false (errno EIO) on an error or early end.
bool ReadFully(int fd, void* buffer, size_t length);

// Reads a whole regular file of at most `max_length` bytes into a new buffer
// with a NUL after its end; *out_length (optional) receives the length (0 on
// failure). Null when the file cannot be opened (errno from open), is not a
// regular file (errno kNotRegularFileErrno), is larger than the bound (errno
// EFBIG) or cannot be read to its end (errno EIO).
// The caller frees the buffer. Every whole-file read of the host and the
// launcher goes through here.
uint8_t* ReadWholeFile(const char* path, size_t* out_length, size_t max_length = kMaxWholeFileBytes);
// Asks for huge pages over the whole 2 MiB pages inside a large buffer:
// filling tens of MiB then takes a few dozen page faults instead of
// thousands. Nothing for a buffer under 4 MiB.
void AdviseHugePages(void* data, size_t size);

// True when `path` names a readable regular file (links followed): what a ROM
// or settings path must be before it is used or remembered.
bool IsRegularFile(const char* path);

// Whether this process may make files in `folder`, as the system answers
// for its nearest level that is there (a missing folder is made there):
// 0, or the cause (EACCES, EROFS, ...). Nothing is made.
int FolderRefusesFiles(const char* folder);
// The cause to tell of a file `path` that could not be made for `err`:
// where its folder is missing (ENOENT) and could not be made either, why
// (FolderRefusesFiles), else `err` as it is.
int WriteFailureCause(const char* path, int err);

// Publishes `length` bytes as the file `path`: writes a new temporary
// "<path>" kAtomicTempTag "<random>" beside it ("<folder>/" kAtomicTempTag
// "<hash>-<random>" where that name would be too long for the folder;
// locked before it has a name, and never made over anything already there,
// so nothing planted under such a name is opened), syncs it, renames it over the old file and
// syncs the folder, so that an interrupted write leaves the old file or the
// new one whole, never an empty or cut one. What a killed writer left under
// that pattern is removed first (regular files of ours, unlocked); no other
// name is ever removed, "<path>.tmp" included.
// An existing file keeps its permission bits; a new one gets 0666 less the
// umask; the bits are on the temporary before its first byte. A symbolic link
// stays in place and the file it names is replaced. False on any failure,
// with errno: something other than a regular file in the way
// (kNotRegularFileErrno), a file without write permission (EACCES: the
// player made it read-only; EROFS on a read-only file system), or the cause;
// the old file is untouched and no temporary is left behind. Every file
// written for the player goes through here.
bool WriteFileAtomic(const char* path, const void* data, size_t length);
// The same for a file only the program names and makes anew (reports, save
// states): a link at `path` is replaced by the file, never written through.
bool WriteFileAtomicReplacingLink(const char* path, const void* data, size_t length);
// The same with exactly these permission bits (0600 for secrets), whatever
// the old file had.
bool WriteFileAtomicWithMode(const char* path, const void* data, size_t length, unsigned mode);
// For a writer that streams its file: a new temporary beside `path`, made
// as the writer above makes its own (its name in `tmp`), or -1 with errno
// (ENAMETOOLONG when the name does not fit `tmp_size`).
// PublishAtomicTemporary then syncs it, renames it over `path` and closes
// `fd`; on a failure the temporary is removed and `path` stays as it was.
int CreateAtomicTemporary(const char* path, char* tmp, size_t tmp_size);
bool PublishAtomicTemporary(int fd, const char* tmp, const char* path);
// Makes `backup_path` what `path` (a regular file; a link is followed) is
// now, as the writer above keeps its backups: a link at `backup_path` is
// replaced, never written through.
bool KeepBackupOf(const char* path, const char* backup_path);
// flock(fd, how | LOCK_NB), tried again 1 ms apart while another holds the
// lock: at most `tries` tries and `tries` ms of the monotonic clock, so a
// loaded machine stretches the wait no further (a stop waits on it too).
// false with errno (EWOULDBLOCK when the lock stayed busy).
bool FlockRetrying(int fd, int how, int tries);
// Removes the temporaries a killed writer left for `path` (see above).
void RemoveStaleTemporaries(const char* path);
// The length of the name a temporary of the writer above was made for, when
// `entry` (a name in a folder) is one in its long form ("<name>"
// kAtomicTempTag "<random>"); else 0.
size_t AtomicTemporaryTargetLength(const char* entry);
// Writes `length` bytes as a new file of `folder` under the first free name
// of those `name_at` gives (attempt 1, 2, ... until it returns false with
// errno, EEXIST when it has no more), never over anything there: the bytes
// are written and synced before the file has a name (an unnamed file; where
// the folder has none, a locked temporary of the first name's pattern,
// removed once the name holds the file), so a kill leaves no name without
// all its bytes. The name in `name`, or false with errno and nothing left
// under any name. The file gets 0666 less the umask.
typedef bool (*NewFileNameFn)(void* context, int attempt, char* name, size_t size);
bool WriteFileUnderNewName(const char* folder, NewFileNameFn name_at, void* context, const void* data, size_t length,
                           char* name, size_t size);
// Tests: the writer above takes the folder for one without hard links.
void WriteFileUnderNewNameWithoutHardLinksForTest(bool on);
// A temporary's name: the target's, this tag, then this many random letters
// and digits. Where the folder takes no name that long: this tag, the first
// kAtomicTempHashLength lower-case hex digits of the SHA-256 of the target's
// name, '-', then the random part.
constexpr char kAtomicTempTag[] = ".tmp-brightwick-";
constexpr size_t kAtomicTempRandomLength = 24;
constexpr size_t kAtomicTempHashLength = 16;
// Tests: the writer takes its temporaries' random parts from this list in
// turn (null restores random ones). The list must outlive its use.
void AtomicWriteSetTempSuffixesForTest(const char* const* suffixes, size_t count);

// The same, and before the new file replaces the old one, the old one is kept
// whole as `backup_path` (a hard link to it, or a copy where links fail); an
// absent old file leaves an existing backup alone, since it may be the last
// copy. On failure *failed_step (optional) names the step: writing the new
// file, keeping the backup, or publishing the new file.
enum : int { kAtomicWriteStepWrite = 1, kAtomicWriteStepBackup = 2, kAtomicWriteStepPublish = 3 };
bool WriteFileAtomicKeepingBackup(const char* path, const void* data, size_t length, const char* backup_path,
                                  int* failed_step);

// Flushes a folder's entries to the disk: a rename or a new file in it is
// durable only then. A folder that cannot be opened is left alone.
void SyncFolder(const char* folder);
// The same for the folder holding `path`.
void SyncFolderOf(const char* path);

// "true", "yes", "on", "1" and "false", "no", "off", "0", any case. With
// `out`: a known word stores 0/1 and returns 1, anything else returns 0 and
// leaves *out alone. Without: 1 for a true word, else 0.
int ParseBool(const char* text, bool* out);

// Length of the well-formed UTF-8 sequence at `p` (1 to 4; overlong forms,
// surrogates and code points above U+10FFFF are not well formed), or 0.
int Utf8SequenceLength(const unsigned char* p);

struct ByteArray {
  uint8_t* data;
  uint64_t size;      // bytes in use
  uint64_t capacity;  // bytes allocated
};
void ByteArray_Resize(ByteArray* array, size_t new_size);
void ByteArray_AppendData(ByteArray* array, const void* bytes, size_t length);
void ByteArray_AppendByte(ByteArray* array, uint8_t byte);
void ByteArray_Destroy(ByteArray* array);

// One element of a packed memory block: its bytes, or {null, 0}.
struct MemBlkElement {
  const uint8_t* data;
  size_t length;
};
MemBlkElement FindIndexInMemblk(const uint8_t* block, size_t block_size, size_t index);

// The byte of an address map that holds `address`, or null.
const uint8_t* FindAddrInMemblk(const uint8_t* block, size_t block_size, uint32_t address);

// Largest target a BPS patch may ask for.
constexpr size_t kBpsMaxTargetSize = size_t(64) << 20;

// Results of the BPS applier (the mod runtime's patch codes use the same
// numbers).
enum : int {
  kBpsOk = 0,
  kBpsMalformed = 1,       // not BPS, damaged, or a command breaks a bound
  kBpsWrongSource = 2,     // made for another source
  kBpsTargetChecksum = 3,  // the result fails the target CRC-32
  kBpsTooLarge = 4,        // the target is above the limit
  kBpsNoMemory = 5,
};

// Applies a BPS patch to `source` with a target of at most `limit` bytes.
// On kBpsOk *out (optional) receives a new malloc'd target that the caller
// frees; on any other result *out is null and nothing stays allocated.
// *out_size (optional) receives the header's target size once the header is
// read and the source matched, also when the patch is then refused.
int ApplyBpsWithLimit(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                      size_t limit, uint8_t** out, size_t* out_size);

// The same with the 64 MiB limit: the target, or null when the patch is
// malformed, oversized, for another source or produces the wrong target.
uint8_t* ApplyBps(const uint8_t* source, size_t source_length, const uint8_t* patch,
                  size_t patch_length, size_t* out_size);
