// Shared pieces of the mod runtime tests: a mods root in a temporary folder
// with packages written into it, manifests built from parts, and the
// provider table as the launcher gets it (a copy of its 36 slots).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/launcher_ng_capi.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "tests/support/test_support.h"

namespace mod_test {

// The stock ROM's digest the tests' catalogues are set up for.
inline const std::string kRomSha(64, 'a');
inline const char kGame[] = "ardenfall-usa";

inline std::string header(const std::string& id, const std::string& version, const std::string& name = "Package") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n\n[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha256 = \"" + kRomSha + "\"\n";
}

inline std::string feature(const std::string& id, const std::string& extra = "", const std::string& name = "") {
  return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + (name.empty() ? "Feature " + id : name) + "\"\n" + extra;
}

class ModsRoot {
 public:
  ardenfall_test::TempDir dir;
  std::string root = dir.file("mods");

  std::string package_dir(const std::string& id, const std::string& version) const {
    return root + "/packages/" + id + "/" + version;
  }
  void add(const std::string& id, const std::string& version, const std::string& manifest) const {
    std::error_code ec;
    std::filesystem::create_directories(package_dir(id, version), ec);
    ardenfall_test::write_text(package_dir(id, version) + "/manifest.toml", manifest);
  }
  bool init(const std::string& sha = kRomSha) const {
    return snes_mod_runtime_initialize_c(root.c_str(), kGame, sha.c_str()) == 1;
  }
};

// The launcher's copy of the table.
inline VantraLauncherCModProvider provider_copy() {
  VantraLauncherCModProvider copy{};
  const VantraLauncherCModProvider* table = snes_mod_runtime_launcher_provider_c();
  if (table) copy = *table;
  return copy;
}

inline std::string last_error() { return snes_mod_runtime_last_error_c(); }

}  // namespace mod_test
