// Folders opened in the desktop's file manager, and the note that says so in
// the window when one cannot be: the folder buttons' only other trace was a
// line on standard error.
#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "launcher/launcher_files.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace fs = std::filesystem;

namespace vui {

namespace {

// The last failure of each place's folder button (UI thread only).
std::map<std::string, std::string> s_notes;

}  // namespace

bool open_folder(const char* path, std::string* why) {
  std::string url, error;
  // SDL hands the URL to xdg-open and does not wait to learn whether it
  // started, so a missing one is found here.
  if (!launcher_directory_url(path, url, error)) {
  } else if (!launcher_program_on_path("xdg-open")) {
    error = "no program to open folders with was found (xdg-open is not installed)";
  } else if (SDL_OpenURL(url.c_str()) != 0) {
    const char* sdl = SDL_GetError();
    error = sdl && sdl[0] ? sdl : "the desktop's folder opener did not start";
  } else {
    return true;
  }
  if (why) {
    std::error_code ec;
    std::string shown = path && path[0] ? fs::absolute(fs::path(path), ec).lexically_normal().string() : "";
    if (ec || shown.empty()) shown = path && path[0] ? path : "the folder";
    *why = "Could not open " + shown + ": " + error;
    if (why->back() != '.') *why += '.';
  }
  return false;
}

void open_folder_at(const char* place, const char* path) {
  std::string why;
  if (open_folder(path, &why)) why.clear();
  else std::fprintf(stderr, "[vui] %s\n", why.c_str());
  s_notes[place ? place : ""] = why;
}

void draw_folder_note(const char* place, const LauncherTheme& th) {
  const auto it = s_notes.find(place ? place : "");
  if (it == s_notes.end() || it->second.empty()) return;
  // The folder's path, in any script.
  want_glyphs(it->second);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(col(th.warn), "%s", it->second.c_str());
  ImGui::PopTextWrapPos();
  script_text(it->second.c_str());
}

}  // namespace vui
