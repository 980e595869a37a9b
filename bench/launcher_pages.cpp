// Milliseconds per frame of a launcher page, drawn as the frame loop draws it
// (the pad matching that reads config.ini, then the page router), headless:
// ImGui builds the draw lists, nothing is rendered.
//   bench_launcher_pages [controller|psx|settings|mods|mods-search] [frames, default 2000]
// controller: the controller configuration view with 8 gamepad players whose
//   controllers have profiles in config.ini; psx: the same view under the
//   PlayStation profile, the 8 controllers remembered by its pad store and
//   the pad sync running each frame; settings: the settings view with
//   200 shader presets in the shader folder; mods: the Features page over the
//   mod runtime's own provider with 200 packages of 3 features (mods-search:
//   with a search text). Prints the mean.
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_theme.h"
#include "launcher/pad_binds.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "mods/mod_runtime.h"
#include "tests/launcher/ui/headless_imgui.h"

namespace fs = std::filesystem;
using namespace vui;

int main(int argc, char** argv) {
  const bool settings = argc > 1 && std::strcmp(argv[1], "settings") == 0;
  const bool mods = argc > 1 && std::strncmp(argv[1], "mods", 4) == 0;
  const bool search = argc > 1 && std::strcmp(argv[1], "mods-search") == 0;
  const bool psx = argc > 1 && std::strcmp(argv[1], "psx") == 0;
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  char tmpl[] = "/tmp/bench_launcher_pages.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  if (chdir(dir.c_str()) != 0) return 1;
  fs::create_directories("Configs");
  fs::create_directories("shaders/crt");

  // Eight controllers, each with a profile.
  std::string config = "[GamepadMap]\nGamepadDeadzone = 3277\n";
  for (int p = 0; p < 8; ++p) {
    char guid[40];
    std::snprintf(guid, sizeof guid, "0300000000000000000000000000000%d", p);
    config += std::string("[Controller.") + guid + "]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, "
              "B, A, Y, X, Lb, Rb\nDeadzone = 12\nName = Pad " + std::to_string(p + 1) + "\n";
    LauncherPad& pad = g_pads[p];
    pad.id = uint32_t(p + 1);
    std::snprintf(pad.name, sizeof pad.name, "Pad %d", p + 1);
    std::snprintf(pad.guid, sizeof pad.guid, "%s", guid);
  }
  g_pad_count = 8;
  FILE* f = std::fopen("Configs/config.ini", "w");
  if (!f) return 1;
  std::fputs(config.c_str(), f);
  std::fclose(f);
  for (int i = 0; i < 200; ++i) {
    const std::string name = "shaders/" + std::string(i % 2 ? "crt/" : "") + "preset-" + std::to_string(i) + ".glslp";
    if (FILE* s = std::fopen(name.c_str(), "w")) std::fclose(s);
  }
  shader_folder_for_test((dir + "/shaders").c_str());

  // 200 packages of 3 features for the mod runtime.
  const std::string sha(64, 'a');
  for (int i = 0; i < 200 && mods; ++i) {
    const std::string id = "pkg" + std::to_string(i);
    fs::create_directories("mods/packages/" + id + "/1");
    std::string manifest = "format_version = 1\nid = \"" + id + "\"\nversion = \"1\"\nname = \"Package " +
                           std::to_string(i) + "\"\n[[target]]\ngame_id = \"ardenfall-usa\"\nrom_sha256 = \"" + sha +
                           "\"\n";
    for (int k = 0; k < 3; ++k)
      manifest += "[[feature]]\nid = \"f" + std::to_string(k) + "\"\nname = \"Feature " + std::to_string(k) +
                  "\"\ngroup = \"Group " + std::to_string(i % 7) + "\"\ndescription = \"Changes part " +
                  std::to_string(k) + " of the game.\"\n";
    if (FILE* mf = std::fopen(("mods/packages/" + id + "/1/manifest.toml").c_str(), "w")) {
      std::fputs(manifest.c_str(), mf);
      std::fclose(mf);
    }
  }
  static VantraLauncherCModProvider provider{};
  if (mods) {
    if (!snes_mod_runtime_initialize_c((dir + "/mods").c_str(), "ardenfall-usa", sha.c_str())) {
      std::fprintf(stderr, "mods: %s\n", snes_mod_runtime_last_error_c());
      return 1;
    }
    provider = *snes_mod_runtime_launcher_provider_c();
  }

  VantraLauncherCGameInfo gi{};
  gi.title = "Ardenfall";
  gi.system_name = psx ? "PLAYSTATION" : "SUPER NINTENDO";
  gi.config_path = "Configs/config.ini";
  gi.keybinds_path = psx ? "Configs/keybinds.ini" : nullptr;
  gi.player_count = 8;
  gi.offers_shader = gi.offers_vsync = gi.offers_frame_blend = gi.offers_run_ahead = gi.offers_rewind = 1;
  if (mods) gi.mod_provider = &provider;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  if (search) std::snprintf(m->mods_search, sizeof m->mods_search, "%s", "part 2");
  launcher_binds_load(m.get(), gi.config_path, gi.keybinds_path);
  for (int p = 0; p < 8; ++p) launcher_model_set_source(m.get(), p, 2, 0, nullptr, g_pads[p].guid);
  if (psx) {
    m->settings.Multitap = 1;  // all eight players visible
    for (int p = 0; p < 8; ++p) vui_psx_pad_binds_remember("Configs/input.ini", g_pads[p].guid, g_pads[p].name, 12);
  }
  launcher_model_set_view(m.get(), mods ? kLauncherViewMods : settings ? kLauncherViewSettings : kLauncherViewController);

  headless_imgui_create(1080, 850);
  ImGuiIO& io = ImGui::GetIO();
  LauncherTheme theme = glass_theme_from(launcher_theme_for_game(&gi));
  g_th = &theme;
  auto frame = [&] {
    if (psx)
      launcher_binds_sync_psx_pad_sources(m.get(), g_pads, g_pad_count);
    else
      launcher_binds_hydrate_snes_pad_names(m.get(), g_pads, g_pad_count);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw_ui(m.get(), theme, 1080);
    ImGui::Render();
  };
  for (int i = 0; i < 20; ++i) frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) frame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s view: %.3f ms per frame\n", mods ? (search ? "mods features (searching)" : "mods features")
                                              : settings ? "settings" : psx ? "psx controller" : "controller",
              ms / frames);
  ImGui::DestroyContext();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
