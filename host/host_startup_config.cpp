#include "host/host_startup_config.h"

#include "host/host_neighbours.h"

const char* host_builtin_config_text(int) { return nullptr; }

void host_startup_read_config(const DesktopGameDescriptor*, const HostArgs* args, const char*,
                              HostStartupConfig* out) {
  // Built-in defaults until the config.ini reader is part of the build.
  *out = HostStartupConfig{};
  out->coverage_capture = -1;
  out->volume = 100;
  out->enable_audio = 1;
  out->audio_freq = 32040;
  out->audio_channels = 2;
  out->audio_samples = 512;
  tier2_capture_configure(args->expose_coverage_mod ? 1 : out->expose_coverage_mod, out->coverage_capture,
                          args->coverage_capture);
}
