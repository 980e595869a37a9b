// The game password store: a one-line text file, or a 22-byte record at a
// fixed offset inside a save file ("HVKPASS", version 1, twelve digits 1..8
// and a check byte).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "launcher/launcher_model_internal.h"

namespace {

constexpr size_t kRecordSize = 22;
constexpr uint8_t kVersion = 1;

bool present(const char* s) { return s && s[0]; }

// One byte over the twelve digits in order: a rotate-and-mix from a seed,
// so a swapped pair or a changed digit gives another value.
uint8_t password_check(const uint8_t digits[12]) {
  uint8_t c = 0xA5;
  for (int i = 0; i < 12; ++i) {
    c = uint8_t((c << 1) | (c >> 7));
    c = uint8_t(c ^ uint8_t(digits[i] * 37 + i));
  }
  return c;
}

// Twelve digits 1..8; blanks and hyphens skipped; anything else refuses.
bool parse_digits(const char* text, uint8_t digits[12]) {
  int n = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c < '1' || c > '8' || n == 12) return false;
    digits[n++] = uint8_t(c - '0');
  }
  return n == 12;
}

}  // namespace

void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  m->password_text[0] = '\0';
  if (!present(m->password_record_path)) {
    if (present(m->password_text_path))
      lm_read_first_line(m->password_text_path, m->password_text, sizeof m->password_text);
    return;
  }
  uint8_t* file = nullptr;
  size_t len = 0;
  if (!lm_read_whole_file(m->password_record_path, &file, &len)) return;
  const size_t offset = m->password_record_offset > 0 ? size_t(m->password_record_offset) : 0;
  uint8_t r[kRecordSize];
  const bool whole = offset <= len && len - offset >= kRecordSize;
  if (whole) std::memcpy(r, file + offset, kRecordSize);
  std::free(file);
  if (!whole || std::memcmp(r, "HVKPASS", 8) != 0 || r[8] != kVersion) return;
  const uint8_t* d = r + 9;
  for (int i = 0; i < 12; ++i)
    if (d[i] < 1 || d[i] > 8) return;
  if (r[21] != password_check(d)) return;
  std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

int launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return 0;
  if (!present(m->password_record_path)) {
    if (!present(m->password_text_path)) return 0;
    const std::string line = std::string(text ? text : "") + "\n";
    const bool ok = WriteFileAtomic(m->password_text_path, line.data(), line.size());
    launcher_model_password_reload(m);
    return ok;
  }
  uint8_t digits[12];
  if (!present(text) || !parse_digits(text, digits)) return 0;
  const int64_t offset = m->password_record_offset < 0 ? 0 : m->password_record_offset;
  int64_t size = m->password_record_file_size <= 0 ? 2048 : m->password_record_file_size;
  if (offset + 21 >= size) size = offset + 22;
  // A save file is small; a record placed past the launcher's cap is refused
  // rather than growing a file to gigabytes.
  if (size > int64_t(kMaxWholeFileBytes)) return 0;

  std::vector<uint8_t> file;
  uint8_t* data = nullptr;
  size_t len = 0;
  const int got = lm_read_file_capped(m->password_record_path, kMaxWholeFileBytes, &data, &len);
  if (got == 1) {
    file.assign(data, data + len);
    std::free(data);
  } else if (got < 0 || access(m->password_record_path, F_OK) == 0) {
    return 0;  // there, but not readable as a file: left alone
  }
  if (file.size() < size_t(size)) file.resize(size_t(size), 0);
  uint8_t* r = file.data() + offset;
  std::memcpy(r, "HVKPASS", 8);
  r[8] = kVersion;
  std::memcpy(r + 9, digits, 12);
  r[21] = password_check(digits);
  const bool ok = WriteFileAtomic(m->password_record_path, file.data(), file.size());
  launcher_model_password_reload(m);
  return ok;
}
