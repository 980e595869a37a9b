// The lines of a settings file (config.ini and the files it includes,
// keybinds.ini) as every reader takes them, and the one rule by which every
// writer sets a key: the line a reader takes is the line that is written.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A UTF-8 byte-order mark an editor may put before the first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Length of a byte-order mark at the start of the text (0 or 3).
size_t SettingsBomLength(const char* text, size_t length);

// How a line ended as read.
enum class SettingsEnd : unsigned char { kNone, kLf, kCrLf, kCr };

// A settings file's lines. Each line is a view into the text as read or
// into a line written since, both kept by the object (and its copies), so
// a file of a million short lines costs a few bytes a line, never a
// string each.
struct SettingsText {
  bool bom = false;                     // the file started with a byte-order mark (kept on writing)
  std::vector<std::string_view> lines;  // without their line ends
  std::vector<SettingsEnd> ends;        // each line's own end as read
  // Keeps `line` as long as the text (and its copies) live; its view.
  std::string_view keep(std::string line);

 private:
  friend SettingsText SettingsSplit(const char* text, size_t length);
  std::shared_ptr<const std::string> read_;
  std::shared_ptr<std::deque<std::string>> kept_;
};

// A line ends at LF, at CR LF, or at a CR that no LF follows (old Mac
// files). A leading byte-order mark is taken off and remembered, and so is
// every line's end.
SettingsText SettingsSplit(const char* text, size_t length);
// The lines with the ends they were read with, the byte-order mark first
// when the file had one. A line added since, and a last line that had
// none, ends as the file's first line does (LF in a file without one).
std::string SettingsJoin(const SettingsText& text);

struct SettingsLine {
  enum Kind {
    kBlank,          // nothing but blanks and a comment
    kSection,        // [name]
    kBadSection,     // starts with '[' but is no header: its keys belong to no section
    kKey,            // key = value
    kOther,          // anything else (!include, a line without '=')
    kDamaged,        // holds a NUL byte: readers skip it
    kDamagedSection  // a damaged line that starts with '[': it ends the section before it
  } kind;
  std::string_view name;   // the section's name or the key
  std::string_view value;  // the key's value
};
// '#' starts a comment anywhere in a line; blanks around keys, values and
// the line are not part of them.
SettingsLine SettingsClassify(std::string_view line);

// The line of `key` in [section] that the readers take: its last live line
// in any section of that name (names compared without case); -1 when none.
long SettingsFindKey(const SettingsText& text, std::string_view section, std::string_view key);
// The same for many keys in one pass over the lines.
struct SettingsKeyName {
  std::string_view section, key;
};
std::vector<long> SettingsFindKeys(const SettingsText& text, const std::vector<SettingsKeyName>& keys);

// Sets `key = value` in [section] (names compared without case):
// - in the last live line of the key in any section of that name, the one
//   the readers take, only the value changes: the key as written, the
//   blanks around '=' and a trailing comment stay;
// - else a commented-out line of the key ("# key = ...") in the section's
//   first occurrence is un-commented in place;
// - else the line goes after the last non-blank line of that section;
// - else the section is appended with the line.
// Every other line stays as it was.
// `whole_line` is for a key whose readers take everything after '=' as its
// value ('#' no comment): a live line holding '#' is replaced whole
// ("key = value").
void SettingsSetKey(SettingsText* text, std::string_view section, std::string_view key, std::string_view value,
                    bool whole_line = false);
// Every key of a save in one pass over the lines, each placed as
// SettingsSetKey places it; new keys of one section go in the order given,
// and a key given twice takes its last value. The views must outlive the
// call only.
struct SettingsEdit {
  std::string_view section, key, value;
  bool whole_line = false;
};
void SettingsSetKeys(SettingsText* text, const std::vector<SettingsEdit>& edits);

// The file that the line "!include <name>" of `including` names, relative to
// the including file's folder. Refused (false, with the reason in *why) when
// the name is absolute or leads out of that folder: by "..", or through a
// link in the name or a linked file that resolves outside it.
bool SettingsIncludePath(const char* including, const char* name, std::string* out, std::string* why);

// A settings file that exists and is read-only (no write bit, as a player
// marks a file not to be changed): writers leave it as it is.
bool SettingsFileReadOnly(const char* path);

// One writer at a time for a settings file that the player, the launcher and
// the game all change: a writer holds the lock from reading the file to
// publishing its change, so two programs setting different keys at once
// both keep theirs. The lock is taken on a lock file of its own beside the
// file (the one a link at `path` leads to): "<name>.lock", made when
// missing and left in place (a link or anything but a regular file at that
// name is refused, never followed).
class SettingsWriteLock {
 public:
  // Waits for the lock a bounded time (about five seconds; not at all on a
  // thread where a SettingsWriteLockNoWait lives). A lock that cannot be
  // taken is never counted as held: held() is then false and errno (and
  // error()) says why: kFileBusyErrno when another writer kept it past the
  // wait, else the cause (a lock file that cannot be made or opened, a file
  // system without locks).
  explicit SettingsWriteLock(const char* path);
  ~SettingsWriteLock();
  SettingsWriteLock(const SettingsWriteLock&) = delete;
  SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;
  bool held() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};
// While one lives, the settings writers of this thread try the lock once and
// never wait for it: a thread that draws a window must not freeze.
class SettingsWriteLockNoWait {
 public:
  SettingsWriteLockNoWait();
  ~SettingsWriteLockNoWait();
  SettingsWriteLockNoWait(const SettingsWriteLockNoWait&) = delete;
  SettingsWriteLockNoWait& operator=(const SettingsWriteLockNoWait&) = delete;
};
// Tests: how many times a writer tries the lock before it gives up (0
// restores the default).
void SettingsWriteLockSetTriesForTest(int tries);
