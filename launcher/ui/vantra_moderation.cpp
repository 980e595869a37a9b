/*
 * Keeps a small table of account ids, each with a level and a display label, and mirrors it to
 * moderation.ini. Loading replaces the table and fixes the path that later saves write to, so it
 * has to come first. A set that changes the table rewrites the whole file from memory; comments or
 * unknown sections added by hand are not carried over. Lookups go by id through a linear search,
 * while get walks the table by index.
 */
#include "launcher/ui/vantra_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/regular_file.h"
#include "common/util.h"

namespace {

constexpr int kMaxEntries = 512;
constexpr size_t kIdBytes = 40;
constexpr size_t kLabelBytes = 64;

struct Entry {
  // Both strings are NUL-terminated, leaving 39 bytes for an id and 63 for a label.
  char id[kIdBytes];
  char label[kLabelBytes];
  int level;
};

char s_path[1024];
bool s_loaded = false;
Entry s_entries[kMaxEntries];
// Entries 0 to s_count - 1 are in use, without gaps.
int s_count = 0;

// Each line starts with '#', so load skips the text when it reads the file back.
const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";
// Editing the header means updating this number too.
static_assert(sizeof kHeader - 1 == 561, "the header is 561 bytes");

// A label is shown and written on one line: control characters become blanks.
void copy_label(char* out, const char* label) {
  size_t n = std::strlen(label);
  // The loop below backs up while the first byte left out is a continuation byte. With a
  // three-byte character at bytes 62 to 64, n goes from 63 to 62 and the character is dropped
  // whole.
  if (n > kLabelBytes - 1) n = kLabelBytes - 1;
  // Not inside a UTF-8 sequence.
  while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xc0) == 0x80) --n;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(label[i]);
    out[i] = c < 0x20 || c == 0x7f ? ' ' : char(c);
  }
  out[n] = 0;
}

int find(const char* id) {
  if (!id || !*id) return -1;
  for (int i = 0; i < s_count; ++i)
    if (std::strcmp(s_entries[i].id, id) == 0) return i;
  return -1;
}

}  // namespace

char* vantra_moderation_trim(char* text) {
  if (!text) return text;
  char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // Measured from the first kept character, so a line of blanks gives n = 0 and becomes "". The
  // move has to be memmove because the ranges overlap.
  size_t n = std::strlen(p);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
  std::memmove(text, p, n);
  text[n] = 0;
  return text;
}

bool vantra_moderation_id_allowed(const char* id) {
  if (!id || !*id) return false;
  // '#', ';' and '[' would make load take the line for a comment or a section, and '=' would end
  // the key early. ';' also separates the ids in the blocked list. Bytes from 0x80 up pass.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p; ++p)
    if (*p <= 0x20 || *p == 0x7f || *p == ';' || *p == '=' || *p == '#' || *p == '[') return false;
  return true;
}

void vantra_moderation_load(const char* folder) {
  s_count = 0;
  // Set before the file is opened, so that a folder without one starts an empty list that save can
  // still write.
  s_loaded = true;
  std::snprintf(s_path, sizeof s_path, "%s/moderation.ini", folder && *folder ? folder : ".");
  FILE* f = FopenRegularFile(s_path);
  if (!f) return;
  char line[512];
  int level = 0;
  while (std::fgets(line, sizeof line, f)) {
    vantra_moderation_trim(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // An unknown section sets level 0, and its lines are skipped until the next known heading.
      level = std::strcmp(line, "[ignored]") == 0 ? 1 : std::strcmp(line, "[blocked]") == 0 ? 2 : 0;
      continue;
    }
    if (!level) continue;
    if (s_count >= kMaxEntries) break;
    char* eq = std::strchr(line, '=');
    const char* label = "";
    if (eq) {
      *eq = 0;
      // The '=' is already a NUL, so trimming the label in place cannot touch the key before it. A
      // line without '=' keeps the empty label.
      label = vantra_moderation_trim(eq + 1);
    }
    vantra_moderation_trim(line);
    // An overlong id is skipped, not shortened, since its first 39 bytes could name another
    // account.
    if (!line[0] || std::strlen(line) > kIdBytes - 1 || !vantra_moderation_id_allowed(line)) continue;
    Entry& e = s_entries[s_count++];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.id, line, std::strlen(line));
    copy_label(e.label, label);
    e.level = level;
  }
  std::fclose(f);
}

int vantra_moderation_save() {
  // Without a load there is no path to write to.
  if (!s_loaded) return -1;
  std::string out = kHeader;
  // One pass per level groups the entries under their headings, and a level without entries gets
  // no heading.
  for (int level = 1; level <= 2; ++level) {
    bool any = false;
    for (int i = 0; i < s_count; ++i) {
      if (s_entries[i].level != level) continue;
      if (!any) out += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
      any = true;
      out += std::string(s_entries[i].id) + " = " + s_entries[i].label + "\n";
    }
  }
  // Through .tmp and a rename: a failed write leaves the old list whole.
  return WriteFileAtomic(s_path, out.data(), out.size()) ? 0 : -1;
}

int vantra_moderation_level(const char* id) {
  int i = find(id);
  return i < 0 ? 0 : s_entries[i].level;
}
// Blocked counts as ignored too, as any level but 0 does.
bool vantra_moderation_is_ignored(const char* id) { return vantra_moderation_level(id) != 0; }
bool vantra_moderation_is_blocked(const char* id) { return vantra_moderation_level(id) == 2; }

void vantra_moderation_set(const char* id, const char* label, int level) {
  if (!id || !*id) return;
  char cut[kIdBytes] = {};
  std::snprintf(cut, sizeof cut, "%s", id);
  if (!vantra_moderation_id_allowed(cut)) return;
  if (level < 0 || level > 2) return;
  int i = find(cut);
  if (i >= 0) {
    if (level == 0) {
      // The last entry fills the gap, so removal changes the order and an index used with
      // vantra_moderation_get may now name another account.
      s_entries[i] = s_entries[s_count - 1];
      --s_count;
    } else {
      // A null or empty label keeps the stored one, so a level can change without the name at
      // hand.
      if (label && *label) copy_label(s_entries[i].label, label);
      s_entries[i].level = level;
    }
    vantra_moderation_save();
    return;
  }
  // Removing an unlisted id, or adding to a full table, changes nothing and writes no file.
  if (level == 0 || s_count >= kMaxEntries) return;
  Entry& e = s_entries[s_count++];
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.id, cut, std::strlen(cut));
  if (label && *label) copy_label(e.label, label);
  e.level = level;
  vantra_moderation_save();
}

int vantra_moderation_count() { return s_count; }

int vantra_moderation_get(int index, char* id, int id_size, char* name, int name_size, int* level) {
  if (index < 0 || index >= s_count) return 0;
  const Entry& e = s_entries[index];
  if (id && id_size > 0) std::snprintf(id, size_t(id_size), "%s", e.id);
  if (name && name_size > 0) std::snprintf(name, size_t(name_size), "%s", e.label);
  if (level) *level = e.level;
  return 1;
}

unsigned vantra_moderation_blocked_list(char* buffer, unsigned capacity) {
  bool write = buffer && capacity > 0;
  if (write) buffer[0] = 0;
  unsigned need = 0, used = 0;
  bool cut = false;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].level != 2) continue;
    unsigned len = unsigned(std::strlen(s_entries[i].id));
    unsigned sep = need ? 1 : 0;
    // Counted even when nothing is written, so a call with a null buffer measures the list. The
    // buffer needs one byte more than the result, for the NUL.
    need += sep + len;
    if (!write || cut) continue;
    // With ids "ab" and "cd" and capacity 5, the second needs 2 + 1 + 2 + 1 = 6, so the buffer
    // stays "ab" and the result is 5. Once cut, a shorter later id is not squeezed in either.
    if (used + sep + len + 1 > capacity) {
      cut = true;
      continue;
    }
    if (sep) buffer[used++] = ';';
    std::memcpy(buffer + used, s_entries[i].id, len);
    used += len;
    buffer[used] = 0;
  }
  return need;
}
