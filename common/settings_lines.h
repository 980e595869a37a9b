// The lines of a settings file (config.ini and the files it includes,
// keybinds.ini) as every reader takes them, and the one rule by which every
// writer sets a key: the line a reader takes is the line that is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A UTF-8 byte-order mark an editor may put before the first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Length of a byte-order mark at the start of the text (0 or 3).
size_t SettingsBomLength(const char* text, size_t length);

struct SettingsText {
  bool bom = false;                // the file started with a byte-order mark (kept on writing)
  std::vector<std::string> lines;  // without their line ends
  std::vector<std::string> ends;   // each line's own end as read ("\n", "\r\n", "\r"; "" for none)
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
// both keep theirs. The lock is taken on the folder holding the file (the
// one a link at `path` leads to): every write replaces the file itself, and
// a folder lock leaves nothing behind in the player's folder.
class SettingsWriteLock {
 public:
  // Waits for the lock a bounded time (about five seconds). A folder that
  // cannot be opened or locked at all (gone, a file system without locks)
  // counts as held: the write goes on as it would without the lock.
  explicit SettingsWriteLock(const char* path);
  ~SettingsWriteLock();
  SettingsWriteLock(const SettingsWriteLock&) = delete;
  SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;
  // False when another writer kept the lock past the wait; errno is then
  // kFileBusyErrno.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = true;
};
// Tests: how many times a writer tries the lock before it gives up (0
// restores the default).
void SettingsWriteLockSetTriesForTest(int tries);
