// The launcher's readers of a player's file on arbitrary bytes: ROM selection
// and identity (copier and iNES headers, digests, archive signatures), the
// game panel's internal-header summary, and the game password record.
//
// The input is served from an in-memory file, so nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace {

int describe(void*, const uint8_t* data, size_t size, char* text, size_t text_size) {
  std::snprintf(text, text_size, "%zu bytes, first %02X", size, size ? data[0] : 0);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("launcher_rom_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  static const uint8_t kSha[32] = {1};
  static const VantraLauncherCRevision kRows[2] = {{"Known", nullptr, nullptr, "12345678", 1, "note"},
                                                   {nullptr, nullptr, "abc", nullptr, 0, nullptr}};
  VantraLauncherCGameInfo gi{};
  gi.title = "Fuzz";
  gi.system_name = "SUPER NINTENDO";
  gi.expected_sha256 = kSha;
  gi.expected_sha256_count = 1;
  gi.revisions = kRows;
  gi.revision_count = 2;
  gi.describe_rom = describe;
  gi.password_record_path = path;
  gi.password_record_offset = size > 0 ? data[0] * 16 : 0;
  static LauncherModel model;
  launcher_model_init(&model, nullptr, &gi, path);
  char text[2048];
  launcher_model_rom_report(&model, text, sizeof text);

  vui::SnesRomMeta meta;
  vui::snes_rom_meta_read(path, &meta);
  close(fd);
  return 0;
}
