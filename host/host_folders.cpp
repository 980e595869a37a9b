/*
 * Finds out whether the save root and the settings folder accept files and tells the player when
 * they do not. HostUnwritableNotice tests both and builds the sentence; HostSayUnwritableFolders
 * sends it to standard error, the breadcrumbs, a message box and the on-screen display. An empty
 * sentence means there is nothing to say.
 */
#include "host/host_folders.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "common/util.h"
#include "host/host_paths.h"
#include "host/host_report.h"
#include "host/message_box.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snes_osd.h"

const char* HostWholePath(const char* path, char* out) {
  if (!zovororovu_abspath(path, out, kHostWholePathBytes)) std::snprintf(out, kHostWholePathBytes, "%s", path);
  const size_t n = std::strlen(out);
  // Drops a trailing "/.", so "/games/." reads "/games". The length test leaves a bare "/." alone,
  // which would otherwise become empty.
  if (n > 2 && std::strcmp(out + n - 2, "/.") == 0) out[n - 2] = '\0';
  return out;
}

const char* HostUnwritableNotice(const char* config_path, const char** title, int* cause) {
  // The settings' folder: where their writer makes its temporary and lock.
  char folder[kHostWholePathBytes];
  std::snprintf(folder, sizeof folder, "%s", config_path && *config_path ? config_path : "Configs/config.ini");
  // Cuts the path down to its folder: "Configs/config.ini" gives "Configs", "config.ini" gives "."
  // and "/config.ini" keeps its slash and gives "/".
  char* slash = std::strrchr(folder, '/');
  if (!slash)
    std::snprintf(folder, sizeof folder, ".");
  else
    slash[slash == folder ? 1 : 0] = '\0';
  const int saves = FolderRefusesFiles(RtlSaveRoot());
  const int settings = FolderRefusesFiles(folder);
  // Saves take precedence for title and cause when both fail. When neither does, the title still
  // names settings, so callers must test the text first.
  if (title) *title = saves ? "Saves cannot be written" : "Settings cannot be written";
  if (cause) *cause = saves ? saves : settings;
  // Room for two whole paths plus the wording. Being static, it is shared by every caller and
  // overwritten by the next call.
  static char text[2 * kHostWholePathBytes + 400];
  text[0] = '\0';
  char saves_at[kHostWholePathBytes], settings_at[kHostWholePathBytes];
  HostWholePath(RtlSaveRoot(), saves_at);
  HostWholePath(folder, settings_at);
  if (saves && settings)
    std::snprintf(text, sizeof text,
                  "Saves cannot be written in %s (%s), and settings cannot be written in %s (%s): you can play, but "
                  "this run's progress and changed settings are lost when the game ends. To keep them, start the "
                  "game from a folder you can write to.",
                  saves_at, FileErrorText(saves), settings_at, FileErrorText(settings));
  else if (saves)
    std::snprintf(text, sizeof text,
                  "Saves cannot be written in %s (%s): you can play, but this run's progress is lost when the game "
                  "ends. To keep it, start the game from a folder you can write to.",
                  saves_at, FileErrorText(saves));
  else if (settings)
    std::snprintf(text, sizeof text,
                  "Changed settings cannot be written in %s (%s): they are lost when the game ends. To keep them, "
                  "start the game from a folder you can write to.",
                  settings_at, FileErrorText(settings));
  return text;
}

void HostSayUnwritableFolders(const char* config_path, bool quiet) {
  const char* title = nullptr;
  int cause = 0;
  const char* text = HostUnwritableNotice(config_path, &title, &cause);
  if (!*text) return;
  std::fprintf(stderr, "[saves] %s\n", text);
  host_report_breadcrumb("start: %s", text);
  if (!quiet) show_message_box(SDL_MESSAGEBOX_WARNING, title, text);
  // After the box: the line stays its whole time once play begins.
  char line[96];
  // The on-screen line carries only the title and the first cause, since the full sentence with
  // its paths would not fit.
  std::snprintf(line, sizeof line, "%s: %s", title, FileErrorText(cause));
  snes_osd_push(line, 10000);
}
