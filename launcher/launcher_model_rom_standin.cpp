// Stand-in for ROM selection and identity until it lands: a chosen path is
// recorded as selected but not read, hashed or identified (status 0, size
// unknown).
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

// Resets the model for a newly chosen path and gives its path, file name and patched copy back
// through the getters. A null path clears the selection, and a locked ROM can only be set to the
// path it already has.
void launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return;
  if (!path) path = "";
  if (m->rom_locked && std::strcmp(path, m->rom_path) != 0) return;
  m->prep_error[0] = '\0';
  m->rom_selected = path[0] != '\0';
  safe_copy(m->rom_path, sizeof m->rom_path, path);
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  safe_copy(m->rom_file_name, sizeof m->rom_file_name, path[0] ? name : "(none)");
  m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = false;
  m->rom_status = kRomStatusNone;
  m->rom_sha1_hex[0] = m->rom_sha256_hex[0] = m->rom_crc32_text[0] = '\0';
  m->rom_identified_as[0] = '\0';
  m->rom_message[0] = '\0';
  safe_copy(m->rom_size_text, sizeof m->rom_size_text, "--");
  // The index restarts at the first slot on each selection, and is -1 when there are no slots.
  m->disc_index = m->disc_count >= 1 ? 0 : -1;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

// The patched copy wins while its path is set; launcher_model_set_rom() empties it, so a new
// selection returns to the chosen file.
const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}
