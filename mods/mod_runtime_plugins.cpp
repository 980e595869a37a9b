// Trusted plugins and the run-time hooks they install: the registry of
// plugins linked into the executable, per-frame and reset callbacks, filters
// on CPU writes to the APU ports, the synthetic SRAM request, and the
// activation of the committed plugins once the machine exists.
#include <algorithm>
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"

#include "mods/mod_audio.h"
#include "mods/mod_runtime_internal.h"

using namespace ZOVORorovu;

namespace {

std::vector<SnesModCallbackFn>& frame_callbacks() {
  static std::vector<SnesModCallbackFn> v;
  return v;
}
std::vector<SnesModCallbackFn>& reset_callbacks() {
  static std::vector<SnesModCallbackFn> v;
  return v;
}
std::vector<SnesModApuWriteFn>& apu_write_callbacks() {
  static std::vector<SnesModApuWriteFn> v;
  return v;
}

uint32_t s_synthetic_sram_size;

template <class Fn>
int add_callback(std::vector<Fn>& callbacks, Fn fn) {
  if (!fn) return 0;
  if (std::find(callbacks.begin(), callbacks.end(), fn) == callbacks.end()) callbacks.push_back(fn);
  return 1;
}

}  // namespace

namespace ZOVORorovu {

void mod_runtime_activate_plugins() {
  if (!state().initialized) return;
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  s_synthetic_sram_size = 0;
  // Copies: a callback may register further callbacks while it runs.
  const std::vector<SnesModCallbackFn> resets = reset_callbacks();
  for (SnesModCallbackFn fn : resets)
    if (fn) fn();
  const std::vector<ResolvedPlugin> plugins = state().committed_plugins;
  for (const ResolvedPlugin& plugin : plugins)
    if (plugin.activate) plugin.activate();
}

}  // namespace ZOVORorovu

int snes_mod_register_activation_plugin(const char* name, SnesModActivateFn activate) {
  return mod_border("snes_mod_register_activation_plugin", 0, [&] {
    if (!name || !activate || !valid_id(name)) return 0;
    auto& plugins = registered_plugins();
    auto found = plugins.find(name);
    if (found != plugins.end() && found->second.activate && found->second.activate != activate) return 0;
    plugins[name].activate = activate;
    return 1;
  });
}

int snes_mod_register_presentation_plugin(const char* name, SnesModActivateFn activate) {
  return mod_border("snes_mod_register_presentation_plugin", 0, [&] {
    if (!snes_mod_register_activation_plugin(name, activate)) return 0;
    registered_plugins()[name].presentation = true;
    return 1;
  });
}

int snes_mod_register_frame_callback(SnesModCallbackFn fn) {
  return mod_border("snes_mod_register_frame_callback", 0, [&] { return add_callback(frame_callbacks(), fn); });
}

int snes_mod_register_reset_callback(SnesModCallbackFn fn) {
  return mod_border("snes_mod_register_reset_callback", 0, [&] { return add_callback(reset_callbacks(), fn); });
}

int snes_mod_register_apu_write_callback(SnesModApuWriteFn fn) {
  return mod_border("snes_mod_register_apu_write_callback", 0,
                    [&] { return add_callback(apu_write_callbacks(), fn); });
}

int snes_mod_request_synthetic_sram_c(uint32_t size) {
  if (size < 1024 || size > 131072 || (size & (size - 1)) != 0) return 0;
  if (s_synthetic_sram_size && s_synthetic_sram_size != size) return 0;
  s_synthetic_sram_size = size;
  return 1;
}

uint32_t snes_mod_runtime_synthetic_sram_size_c() { return s_synthetic_sram_size; }

void snes_mod_runtime_activate_plugins_c() {
  mod_border("snes_mod_runtime_activate_plugins_c", 0, [] {
    mod_runtime_activate_plugins();
    return 0;
  });
}

void snes_mod_runtime_frame_tick_c() {
  mod_border("snes_mod_runtime_frame_tick_c", 0, [] {
    auto& callbacks = frame_callbacks();
    for (size_t i = 0; i < callbacks.size(); i++) callbacks[i]();
    return 0;
  });
}

int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) {
  return mod_border("snes_mod_runtime_filter_apu_write_c", 0, [&] {
    auto& callbacks = apu_write_callbacks();
    for (size_t i = 0; i < callbacks.size(); i++)
      if (callbacks[i](address, value)) return 1;
    return 0;
  });
}

void snes_mod_runtime_install_links() {
  // The cartridge asks for the save RAM an enabled mod wants.
  g_snes_neighbours.synthetic_sram_size = snes_mod_runtime_synthetic_sram_size_c;
  g_runtime_links.mods_frame_tick = snes_mod_runtime_frame_tick_c;
  g_runtime_links.mods_filter_apu_write = snes_mod_runtime_filter_apu_write_c;
  // The runtime stops the mods' sounds on a load and mixes them into its output.
  g_runtime_links.mods_audio_stop_all = snes_mod_audio_stop_all;
  g_runtime_links.mods_audio_voices_playing = snes_mod_audio_voices_playing;
  g_runtime_links.mods_audio_mix = snes_mod_audio_mix;
}

namespace {
// Programs that link the mods get them in the machine and the runtime
// without asking; the program's entry installs them again by name, so that
// they are there even where nothing else of this file is used.
[[maybe_unused]] const bool s_links_set = (snes_mod_runtime_install_links(), true);
}  // namespace
