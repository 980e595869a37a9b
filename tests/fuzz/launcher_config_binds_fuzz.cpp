// The launcher's readers of config.ini bindings over arbitrary text: the
// [KeyMap] hotkey labels and assist keys, the [GamepadMap] lines, the
// [Controller.<GUID>] profiles and the matching of pads to players.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model_capture.h"
#include "tests/fuzz/fuzz_scratch_dir.h"

namespace {

std::string config_file() {
  static std::string path;
  if (path.empty()) {
    // The file is written for every input.
    const std::string dir = fuzz_scratch_dir("launcher_binds_fuzz");
    // The SNES keyboard store writes Configs/keybinds.ini beside the working
    // folder: keep it in the scratch folder.
    if (chdir(dir.c_str()) != 0) std::abort();
    path = dir + "/config.ini";
  }
  return path;
}

bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = config_file();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  static LauncherModel model;
  for (const char* system : {"SUPER NINTENDO", "PLAYSTATION"}) {
    VantraLauncherCGameInfo gi{};
    gi.system_name = system;
    gi.config_path = path.c_str();
    gi.player_count = 8;
    gi.assist_count = 4;
    launcher_model_init(&model, nullptr, &gi, nullptr);
    launcher_binds_load(&model, path.c_str(), "keybinds-unused.ini");
    for (int p = 0; p < 3; ++p) launcher_model_set_source(&model, p, 2, 0, nullptr, "030000005e0400008e02000014010000");
    LauncherPad pads[2]{};
    pads[0].id = 5;
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "030000005e0400008e02000014010000");
    pads[1].id = 6;
    launcher_binds_hydrate_snes_pad_names(&model, pads, 2);
    for (int i = 0; i < 26; ++i)
      if (!terminated(model.hotkey_labels[i], sizeof model.hotkey_labels[i])) std::abort();
    for (int p = 0; p < 8; ++p) {
      if (!terminated(model.pad_device_name[p], sizeof model.pad_device_name[p])) std::abort();
      for (int r = 0; r < 24; ++r)
        if (!terminated(model.pad_labels[p][r], sizeof model.pad_labels[p][r])) std::abort();
      if (model.settings.Deadzone[p] < 0 || model.settings.Deadzone[p] > 100) std::abort();
    }
  }
  // The pads' button orders come from the file alone, whichever system reads it.
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  for (int p = 0; p < 8; ++p) {
    snes_gamepad_read_config_order(p, tokens);
    for (auto& t : tokens)
      if (!terminated(t, sizeof t)) std::abort();
  }
  return 0;
}
