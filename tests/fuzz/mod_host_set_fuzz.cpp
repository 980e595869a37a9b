// A host's mod-set text as it arrives from the network, against a small
// catalogue with the player's own set in force: the check answers one of its
// codes; the adoption outside a temporary set and a refused one change
// nothing; whatever happens inside a temporary set, its end brings back the
// player's set, and the player's state.toml never changes.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/util.h"
#include "mods/mod_runtime_internal.h"
#include "tests/fuzz/fuzz_scratch_dir.h"

using namespace ZOVORorovu;
namespace fs = std::filesystem;

namespace {

void present() {}

const std::string kSha(64, 'a');

std::string header(const std::string& id, const std::string& version) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"fuzz-game\"\nrom_sha256 = \"" + kSha + "\"\n";
}

// The folder path carries the id and version again, so callers pass the same pair here and to
// header().
void put(const fs::path& root, const std::string& id, const std::string& version, const std::string& text) {
  const fs::path folder = root / "packages" / id / version;
  fs::create_directories(folder);
  if (!WriteFileAtomic((folder / "manifest.toml").c_str(), text.data(), text.size())) __builtin_trap();
}

// A file that can't be read and an empty one both give "", which is why the constructor refuses an
// empty state_file before relying on it.
std::string read_all(const fs::path& path) {
  size_t length = 0;
  uint8_t* bytes = ReadWholeFile(path.c_str(), &length, 1 << 20);
  if (!bytes) return "";
  std::string text(reinterpret_cast<char*>(bytes), length);
  std::free(bytes);
  return text;
}

std::string effective() {
  static char text[8192];
  snes_mod_runtime_effective_set_c(text, sizeof text);
  return text;
}

struct Sandbox {
  fs::path top, root;
  std::string mine, state_file;
  // The packages and the presentation plugin are in place before the runtime is initialized, and
  // the reference texts are read only after the selection is committed.
  Sandbox() {
    // Most inputs save the selection, synced.
    top = fuzz_scratch_dir("mod_host_set_fuzz");
    root = top / "mods";
    const std::string speed =
        "[[feature]]\nid = \"speed\"\nname = \"Speed\"\n[[option]]\nfeature = \"speed\"\nid = \"level\"\n"
        "label = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 3\n";
    put(root, "alpha", "1.0",
        header("alpha", "1.0") + speed +
            "[[option]]\nfeature = \"speed\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
            "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
            "[[feature]]\nid = \"colors\"\nname = \"Colors\"\n[[resource]]\nfeature = \"colors\"\nid = \"palette\"\n"
            "label = \"Palette\"\nrequired = false\n");
    put(root, "alpha", "2.0", header("alpha", "2.0") + speed + "[[feature]]\nid = \"turbo\"\nname = \"Turbo\"\n");
    put(root, "beta", "1.0", header("beta", "1.0") + "[[feature]]\nid = \"boost\"\nname = \"Boost\"\n");
    put(root, "cosmo", "1.0",
        header("cosmo", "1.0") + "[[feature]]\nid = \"shade\"\nname = \"Shade\"\npresentation_only = true\n"
                                 "[[plugin]]\nfeature = \"shade\"\nid = \"fuzz.present\"\n");
    if (!snes_mod_register_presentation_plugin("fuzz.present", present)) __builtin_trap();
    if (!snes_mod_runtime_initialize_c(root.c_str(), "fuzz-game", kSha.c_str())) __builtin_trap();
    // alpha has two versions, so one is selected explicitly; beta and cosmo have one each.
    const VantraLauncherCModProvider& p = *snes_mod_runtime_launcher_provider_c();
    if (!p.select(p.user, "alpha", "1.0") || !p.feature_enable(p.user, "alpha", "colors", 1) ||
        !p.feature_enable(p.user, "beta", "boost", 1) || !p.feature_enable(p.user, "cosmo", "shade", 1) ||
        !snes_mod_runtime_commit_c(nullptr))
      __builtin_trap();
    snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
    mine = effective();
    state_file = read_all(root / "state.toml");
    // cosmo's shade is enabled too but is absent from this text: it is presentation only and its
    // package is on the allow-list. alpha's speed was never enabled, so it is absent as well.
    if (mine != "alpha@1.0/colors\nbeta@1.0/boost\n" || state_file.empty()) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sandbox s;
  // The copy supplies the terminator the C calls need; an input with a zero byte is read only up
  // to it.
  const std::string host(reinterpret_cast<const char*>(data), size);
  char reason[96];
  const int code = snes_mod_runtime_check_set_c(host.c_str(), reason, sizeof reason);
  if (code < 0 || code > 4 || std::strlen(reason) >= sizeof reason) __builtin_trap();
  // Outside a temporary set only the same set is accepted, and nothing moves.
  const int outside = snes_mod_runtime_adopt_set_c(host.c_str(), reason, sizeof reason);
  // Only acceptance has to agree between the two calls: a check of 2 with an adoption of 3 passes,
  // 0 with 3 stops the run.
  if ((code == 0) != (outside == 0) || effective() != s.mine) __builtin_trap();
  if (snes_mod_runtime_begin_temporary_c() != 1) __builtin_trap();
  const int inside = snes_mod_runtime_adopt_set_c(host.c_str(), reason, sizeof reason);
  if (inside < 0 || inside > 4) __builtin_trap();
  snes_mod_runtime_end_temporary_c();
  // The reference set was recorded with this allow-list in force, so it is put back before
  // comparing.
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
  if (effective() != s.mine || read_all(s.root / "state.toml") != s.state_file) __builtin_trap();
  return 0;
}
