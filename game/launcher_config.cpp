/*
 * Fills one static settings block with launcher defaults, then points the host's record at it and
 * at the credits. Static storage keeps both pointers valid after ZephConfigureLauncher returns.
 */
#include "game/launcher_config.h"

#include <cstring>

#include "game/custom_music.h"
#include "game/zeph_game.h"

const char kZephCredits[] =
    "Ardenfall - Brightwick\n"
    "\n"
    "Special Thanks:\n"
    "The original development team, whose game this port exists to preserve\n"
    "Everyone who documented the Super NES hardware in public\n"
    "The SDL, Dear ImGui, stb, libsndfile, toml++ and nlohmann-json projects\n"
    "The Debian maintainers of every library this build stands on\n"
    "Players who keep their own cartridges and dumps alive\n"
    "Testers who sent save files, traces and patient bug reports\n";

namespace {
VantraLauncherCSettings s_default_settings;
}

const VantraLauncherCSettings* ZephLauncherDefaultSettings() { return &s_default_settings; }

void ZephConfigureLauncher(VantraLauncherCGameInfo* info) {
  if (!info) return;
  ZephCustomMusicInit();
  // Fields not assigned below stay zero, and a repeated call starts from the same state instead of
  // keeping edits.
  std::memset(&s_default_settings, 0, sizeof s_default_settings);
  VantraLauncherCSettings& s = s_default_settings;
  s.OutputMethod = 2;
  s.WindowScale = 4;
  s.Widescreen = 1;
  s.EnableAudio = 1;
  s.AudioFreq = 48000;
  s.Volume = 20;
  s.Source[0] = 2;
  for (int p = 0; p < 8; ++p) s.Deadzone[p] = 10;
  s.DisplayAspect = 1;
  s.VSync = 1;
  s.FrameBlend = 0;
  s.RunAhead = 0;
  std::strcpy(s.Renderer, "opengl");
  s.RendererIndex = 0;
  // The index has to follow the host's own label order: for "SDL", "OpenGL" it becomes 1. Null
  // labels are skipped, and with no exact, case-sensitive match it stays 0.
  if (info->renderer_labels) {
    for (int i = 0; i < info->renderer_count; ++i) {
      const char* label = info->renderer_labels[i];
      if (label && std::strcmp(label, "OpenGL") == 0) {
        s.RendererIndex = i;
        break;
      }
    }
  }
  info->default_settings = &s_default_settings;
  info->credits_text = kZephCredits;
}
