// The launcher's reader of config.ini settings over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VantraLauncherCGameInfo gi{};
  gi.system_name = "SUPER NINTENDO";
  gi.offers_shader = gi.offers_renderer = gi.offers_rewind = gi.offers_msu1 = 1;
  gi.offers_vsync = gi.offers_display_aspect = gi.offers_frame_blend = gi.offers_run_ahead = 1;
  VantraLauncherCSettings s;
  std::memset(&s, 0, sizeof s);
  launcher_settings_load_text(&s, &gi, reinterpret_cast<const char*>(data), size);
  // Every text field stays terminated within its array.
  if (!std::memchr(s.Shader, 0, sizeof s.Shader) || !std::memchr(s.Renderer, 0, sizeof s.Renderer) ||
      !std::memchr(s.Msu1Dir, 0, sizeof s.Msu1Dir) || !std::memchr(s.Guid[0], 0, sizeof s.Guid[0]) ||
      !std::memchr(s.Guid[1], 0, sizeof s.Guid[1]))
    std::abort();
  if (s.Volume < 0 || s.Volume > 100 || s.VSync < 0 || s.VSync > 3) std::abort();
  // Both readers take renderer ids of at most 31 characters, rates the output
  // plays, and '#' as a comment.
  if (std::strlen(s.Renderer) > 31 || std::strchr(s.Shader, '#') || std::strchr(s.Msu1Dir, '#')) std::abort();
  if (s.AudioFreq != 0 && (s.AudioFreq < 11025 || s.AudioFreq > 48000)) std::abort();
  return 0;
}
