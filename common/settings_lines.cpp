#include "common/settings_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "common/sha256.h"
#include "common/util.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

size_t SettingsBomLength(const char* text, size_t length) {
  return text && length >= kUtf8Bom.size() && std::memcmp(text, kUtf8Bom.data(), kUtf8Bom.size()) == 0
             ? kUtf8Bom.size()
             : 0;
}

std::string_view SettingsText::keep(std::string line) {
  if (!kept_) kept_ = std::make_shared<std::deque<std::string>>();
  kept_->push_back(std::move(line));
  return kept_->back();
}

SettingsText SettingsSplit(const char* text, size_t length) {
  SettingsText out;
  if (!text) return out;
  const size_t bom = SettingsBomLength(text, length);
  out.bom = bom != 0;
  auto read = std::make_shared<std::string>(text + bom, length - bom);
  const char* data = read->data();
  const size_t size = read->size();
  out.read_ = std::move(read);
  size_t count = 0;
  for (size_t i = 0; i < size; ++i)
    count += data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'));
  out.lines.reserve(count + 1);
  out.ends.reserve(count + 1);
  size_t pos = 0;
  while (pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
    out.lines.emplace_back(data + pos, end - pos);
    SettingsEnd kind = SettingsEnd::kNone;
    size_t next = end;
    if (end < size) {
      kind = data[end] == '\n'                          ? SettingsEnd::kLf
             : end + 1 < size && data[end + 1] == '\n' ? SettingsEnd::kCrLf
                                                       : SettingsEnd::kCr;
      next = end + (kind == SettingsEnd::kCrLf ? 2 : 1);
    }
    out.ends.push_back(kind);
    pos = next;
  }
  return out;
}

namespace {

std::string_view end_text(SettingsEnd end) {
  switch (end) {
    case SettingsEnd::kLf:
      return "\n";
    case SettingsEnd::kCrLf:
      return "\r\n";
    case SettingsEnd::kCr:
      return "\r";
    default:
      return "";
  }
}

}  // namespace

std::string SettingsJoin(const SettingsText& text) {
  std::string_view usual = "\n";
  for (SettingsEnd e : text.ends)
    if (e != SettingsEnd::kNone) {
      usual = end_text(e);
      break;
    }
  size_t total = text.bom ? kUtf8Bom.size() : 0;
  for (std::string_view l : text.lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  if (text.bom) out.append(kUtf8Bom);
  for (size_t i = 0; i < text.lines.size(); ++i) {
    out += text.lines[i];
    const SettingsEnd e = i < text.ends.size() ? text.ends[i] : SettingsEnd::kNone;
    out += e != SettingsEnd::kNone ? end_text(e) : usual;
  }
  return out;
}

SettingsLine SettingsClassify(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) {
    const std::string_view t = trim(line);
    return {!t.empty() && t.front() == '[' ? SettingsLine::kDamagedSection : SettingsLine::kDamaged, {}, {}};
  }
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  line = trim(line);
  if (line.empty()) return {SettingsLine::kBlank, {}, {}};
  if (line.front() == '[') {
    if (line.size() >= 2 && line.back() == ']') return {SettingsLine::kSection, line.substr(1, line.size() - 2), {}};
    return {SettingsLine::kBadSection, {}, {}};
  }
  if (line.front() == '!') return {SettingsLine::kOther, {}, {}};
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return {SettingsLine::kOther, {}, {}};
  return {SettingsLine::kKey, trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The key a commented-out line names ("# key = ..."), or none.
bool commented_name(std::string_view line, std::string_view* name) {
  line = trim(line);
  if (line.empty() || line.front() != '#') return false;
  line = line.substr(1);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *name = trim(line.substr(0, eq));
  return true;
}

constexpr size_t kNone = size_t(-1);

// Where the keys asked about are, found in one pass over the lines: each
// section's first stretch of lines (the one new keys go to), and each key's
// live line (the last one in any section of that name, the one the readers
// take) and first commented-out line in that first stretch.
struct KeyPlaces {
  struct Section {
    std::string_view name;  // as first asked for
    std::unordered_map<std::string, size_t> keys;  // lower-case key -> slot
    size_t first = kNone, end = kNone;  // the first stretch, when there is one
  };
  struct Slot {
    size_t section;
    std::string_view key;  // as first asked for
    size_t live = kNone, commented = kNone;
  };
  std::vector<Section> sections;
  std::vector<Slot> slots;
  std::unordered_map<std::string, size_t> section_of;  // lower-case name -> section

  // The slot of (section, key), made when new.
  size_t slot(std::string_view section, std::string_view key) {
    auto [s, new_section] = section_of.emplace(lower(section), sections.size());
    if (new_section) sections.push_back({section, {}, kNone, kNone});
    Section& sec = sections[s->second];
    auto [k, new_key] = sec.keys.emplace(lower(key), slots.size());
    if (new_key) slots.push_back({s->second, key, kNone, kNone});
    return k->second;
  }

  void find(const std::vector<std::string_view>& lines) {
    size_t inside = kNone;  // the section asked about that the line is in
    bool first = false;     // in that section's first stretch
    for (size_t i = 0; i < lines.size(); ++i) {
      const SettingsLine c = SettingsClassify(lines[i]);
      switch (c.kind) {
        case SettingsLine::kSection:
        case SettingsLine::kBadSection:
        case SettingsLine::kDamagedSection: {
          if (first) sections[inside].end = i;
          inside = kNone;
          first = false;
          if (c.kind != SettingsLine::kSection) break;
          const auto it = section_of.find(lower(c.name));
          if (it == section_of.end()) break;
          inside = it->second;
          Section& sec = sections[inside];
          if (sec.first == kNone) {
            sec.first = i + 1;
            sec.end = lines.size();
            first = true;
          }
          break;
        }
        case SettingsLine::kKey:
          if (inside != kNone) {
            const auto it = sections[inside].keys.find(lower(c.name));
            if (it != sections[inside].keys.end()) slots[it->second].live = i;
          }
          break;
        case SettingsLine::kBlank: {
          std::string_view name;
          if (!first || !commented_name(lines[i], &name)) break;
          const auto it = sections[inside].keys.find(lower(name));
          if (it != sections[inside].keys.end() && slots[it->second].commented == kNone)
            slots[it->second].commented = i;
          break;
        }
        default:
          break;
      }
    }
  }
};

// The live line with its value replaced: everything else in it stays. A
// value that would not read back as itself there (one holding '#') takes
// the whole line, as a new line would.
std::string with_value(std::string_view line, std::string_view key, std::string_view value) {
  value = trim(value);  // the blanks around a value are never part of it
  const SettingsLine c = SettingsClassify(line);
  std::string out;
  if (!c.value.empty()) {
    const size_t at = size_t(c.value.data() - line.data());
    out = line;
    out.replace(at, c.value.size(), value);
  } else if (value.empty()) {
    return std::string(line);
  } else {
    // No value yet: it goes after '=' and a blank, before what followed.
    const size_t eq = line.find('=', size_t(c.name.data() - line.data()) + c.name.size());
    const std::string_view rest = line.substr(eq + 1);
    out = line.substr(0, eq + 1);
    out += ' ';
    out.append(value);
    if (!rest.empty() && rest.front() == '#') out += ' ';
    out += rest;
  }
  const SettingsLine back = SettingsClassify(out);
  if (back.kind == SettingsLine::kKey && back.value == value) return out;
  std::string whole;
  whole.append(key).append(" = ").append(value);
  return whole;
}

std::string key_line(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + 3 + value.size());
  line.append(key).append(" = ").append(value);
  return line;
}

}  // namespace

std::vector<long> SettingsFindKeys(const SettingsText& text, const std::vector<SettingsKeyName>& keys) {
  KeyPlaces places;
  std::vector<size_t> slot_of;
  slot_of.reserve(keys.size());
  for (const SettingsKeyName& k : keys) slot_of.push_back(places.slot(k.section, k.key));
  places.find(text.lines);
  std::vector<long> out;
  out.reserve(keys.size());
  for (size_t s : slot_of) out.push_back(places.slots[s].live == kNone ? -1 : long(places.slots[s].live));
  return out;
}

long SettingsFindKey(const SettingsText& text, std::string_view section, std::string_view key) {
  return SettingsFindKeys(text, {{section, key}}).front();
}

void SettingsSetKeys(SettingsText* text, const std::vector<SettingsEdit>& edits) {
  if (!text || edits.empty()) return;
  KeyPlaces places;
  // A key named twice takes its last value.
  std::vector<const SettingsEdit*> last;
  for (const SettingsEdit& e : edits) {
    const size_t slot = places.slot(e.section, e.key);
    if (slot == last.size())
      last.push_back(&e);
    else
      last[slot] = &e;
  }
  std::vector<std::string_view>& lines = text->lines;
  if (text->ends.size() < lines.size()) text->ends.resize(lines.size(), SettingsEnd::kNone);
  places.find(lines);
  // New lines inside the file, each before the line it names, in the order
  // asked; then the sections the file does not have, in the order asked.
  std::vector<std::pair<size_t, std::string_view>> inserted;
  std::vector<size_t> absent;  // sections, each once
  std::vector<std::vector<size_t>> absent_slots(places.sections.size());
  for (size_t s = 0; s < places.slots.size(); ++s) {
    const KeyPlaces::Slot& slot = places.slots[s];
    const SettingsEdit& e = *last[s];
    const KeyPlaces::Section& sec = places.sections[slot.section];
    if (slot.live != kNone) {
      // Where '#' is no comment, a line holding one is rewritten whole; so
      // is a value holding one, which a kept comment would make read
      // otherwise.
      const std::string_view old = lines[slot.live];
      const bool whole = e.value.find('#') != std::string_view::npos ||
                         (e.whole_line && old.find('#') != std::string_view::npos);
      lines[slot.live] = text->keep(whole ? key_line(slot.key, e.value) : with_value(old, slot.key, e.value));
    } else if (slot.commented != kNone) {
      lines[slot.commented] = text->keep(key_line(slot.key, e.value));
    } else if (sec.first != kNone) {
      size_t at = sec.end;
      while (at > sec.first && trim(lines[at - 1]).empty()) --at;
      inserted.emplace_back(at, text->keep(key_line(slot.key, e.value)));
    } else {
      if (absent_slots[slot.section].empty()) absent.push_back(slot.section);
      absent_slots[slot.section].push_back(s);
    }
  }
  if (!inserted.empty()) {
    std::stable_sort(inserted.begin(), inserted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string_view> merged;
    std::vector<SettingsEnd> ends;
    merged.reserve(lines.size() + inserted.size());
    ends.reserve(lines.size() + inserted.size());
    size_t next = 0;
    for (size_t i = 0; i <= lines.size(); ++i) {
      for (; next < inserted.size() && inserted[next].first == i; ++next) {
        merged.push_back(inserted[next].second);
        ends.push_back(SettingsEnd::kNone);
      }
      if (i == lines.size()) break;
      merged.push_back(lines[i]);
      ends.push_back(text->ends[i]);
    }
    lines.swap(merged);
    text->ends.swap(ends);
  }
  for (size_t section : absent) {
    auto add = [text](std::string line) {
      text->lines.push_back(text->keep(std::move(line)));
      text->ends.push_back(SettingsEnd::kNone);
    };
    if (!lines.empty() && !trim(lines.back()).empty()) add(std::string());
    add("[" + std::string(places.sections[section].name) + "]");
    for (size_t s : absent_slots[section]) add(key_line(places.slots[s].key, last[s]->value));
  }
}

void SettingsSetKey(SettingsText* text, std::string_view section, std::string_view key, std::string_view value,
                    bool whole_line) {
  SettingsSetKeys(text, {{section, key, value, whole_line}});
}

bool SettingsIncludePath(const char* including, const char* name, std::string* out, std::string* why) {
  out->clear();
  why->clear();
  if (!name || !name[0]) {
    *why = "no file named";
    return false;
  }
  if (name[0] == '/') {
    *why = "an absolute name";
    return false;
  }
  // Climbing above the folder by "..", counted as the name is walked.
  int depth = 0;
  for (std::string_view rest = name; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) {
        *why = "it leads out of the including file's folder";
        return false;
      }
    } else {
      ++depth;
    }
  }
  std::string folder;
  if (including) {
    const char* slash = std::strrchr(including, '/');
    if (slash) folder.assign(including, size_t(slash - including) + 1);
  }
  *out = folder + name;
  // Through links the file may still be elsewhere: where it really is must
  // be inside the folder where the including file really is. A file that is
  // not there cannot be read either way.
  char* real_folder = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  char* real_file = realpath(out->c_str(), nullptr);
  bool inside = true;
  if (real_folder && real_file) {
    std::string base = real_folder;
    if (base.empty() || base.back() != '/') base += '/';
    inside = std::strncmp(real_file, base.c_str(), base.size()) == 0 || base == std::string(real_file) + "/";
  }
  std::free(real_folder);
  std::free(real_file);
  if (!inside) {
    *why = "it leads out of the including file's folder";
    return false;
  }
  return true;
}

bool SettingsFileReadOnly(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  return access(path, W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

namespace {

// Five seconds of tries 1 ms apart. Short pauses, so that a writer that
// frees and takes the lock again at once does not keep a waiting one out
// for long.
constexpr int kLockTries = 5000;
int s_lock_tries = kLockTries;
thread_local int t_no_wait = 0;

// "<name>.lock" beside the file a link at `path` leads to; where the folder
// takes no name that long, "<first 16 hex digits of the name's SHA-256>.lock".
std::string lock_path_of(const char* path) {
  char resolved[PATH_MAX];
  const std::string file = realpath(path, resolved) ? resolved : path;
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  if (name.size() + 5 <= size_t(name_max)) return folder + name + ".lock";
  uint8_t digest[32];
  sha256_compute(name.data(), name.size(), digest);
  char hex[65];
  HexLower(digest, sizeof digest, hex);
  return folder + std::string(hex, 16) + ".lock";
}

// Opens and locks the lock file of `path`: 0 with the descriptor in *fd, or
// the cause. A lock file of its own, never the settings file (every write
// replaces that) nor its folder (a writer may make files in a folder it
// cannot read); a link planted at its name is not followed.
int take_lock(const char* path, int* fd) {
  const std::string lock = lock_path_of(path);
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int f = open(lock.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  // Another user's lock file may be ours to read only; that is enough. When
  // there is none to read, the cause is still that it could not be made.
  if (f < 0 && errno == EACCES) {
    f = open(lock.c_str(), O_RDONLY | kFlags);
    if (f < 0 && errno == ENOENT) errno = EACCES;
  }
  // A link at the lock's name is refused as the save's claim refuses one.
  if (f < 0) return errno == EISDIR || errno == ELOOP ? kNotRegularFileErrno : WriteFailureCause(lock.c_str(), errno);
  struct stat st;
  int err = fstat(f, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegularFileErrno;
  if (err == 0) {
    if (FlockRetrying(f, LOCK_EX, t_no_wait > 0 ? 1 : s_lock_tries)) {
      *fd = f;
      return 0;
    }
    err = errno == EWOULDBLOCK ? kFileBusyErrno : errno;
  }
  close(f);
  return err;
}

}  // namespace

SettingsWriteLock::SettingsWriteLock(const char* path) {
  error_ = path && *path ? take_lock(path, &fd_) : EINVAL;
  if (error_) errno = error_;
}

SettingsWriteLock::~SettingsWriteLock() {
  if (fd_ >= 0) close(fd_);
}

SettingsWriteLockNoWait::SettingsWriteLockNoWait() { ++t_no_wait; }
SettingsWriteLockNoWait::~SettingsWriteLockNoWait() { --t_no_wait; }

void SettingsWriteLockSetTriesForTest(int tries) { s_lock_tries = tries > 0 ? tries : kLockTries; }
