// A package received from another machine: the input is installed through
// the flat entry with its own digest (so it passes the check), into a mods
// root nested a few folders deep in a temporary sandbox. Anything left in
// the sandbox outside the root's packages folder (an incoming or staging
// file, a climbing name) stops the run, and so does a version that
// installed but does not export again to bytes that install to the same
// digest.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_runtime_internal.h"

using namespace ZOVORorovu;
namespace fs = std::filesystem;

namespace {

struct Sandbox {
  fs::path top;
  fs::path root;  // the mods root, four folders below `top`
  std::set<fs::path> expected;
  Sandbox() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mod_received_fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    top = pattern;
    root = top / "a" / "b" / "c" / "mods";
    fs::create_directories(root / "packages");
    for (fs::path p = root / "packages"; p != top; p = p.parent_path()) expected.insert(p);
    if (!mod_runtime_initialize(root, "fuzz-game", std::string(64, 'a'), nullptr)) __builtin_trap();
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string(), f = folder.string() + "/";
  return p.compare(0, f.size(), f) == 0;
}

void check_sandbox(const Sandbox& s) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(s.top, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path p = it->path();
    if (s.expected.count(p) || inside(p, s.root / "packages")) continue;
    std::fprintf(stderr, "left outside the mods root's packages: %s\n", p.c_str());
    __builtin_trap();
  }
  if (ec) __builtin_trap();
}

bool install(const uint8_t* data, size_t size, const std::string& digest, std::string* id, std::string* version) {
  char got_id[128], got_version[128], error[512];
  const int ok = snes_mod_runtime_install_blob_c(data, uint32_t(size), digest.c_str(), got_id, sizeof got_id,
                                                 got_version, sizeof got_version, error, sizeof error);
  // The buffers always hold a terminated text.
  if (!std::memchr(got_id, 0, sizeof got_id) || !std::memchr(error, 0, sizeof error)) __builtin_trap();
  if (ok && error[0]) __builtin_trap();
  *id = got_id;
  *version = got_version;
  return ok == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Archives that would unpack past a modest size are left to the reader's
  // own target: the installer is bounded at 256 MiB, past the fuzzer's memory.
  std::vector<uint8_t> copy(data, data + size);
  std::vector<ArchiveEntry> entries;
  std::string error;
  if (read_archive_directory(copy.data(), copy.size(), &entries, &error)) {
    uint64_t declared = 0;
    for (const ArchiveEntry& e : entries) declared += e.uncompressed_size;
    if (declared > (uint64_t(16) << 20)) return 0;
  }
  Sandbox& s = sandbox();
  const std::string digest = sha256_hex(copy.data(), copy.size());
  std::string id, version;
  const bool installed = install(copy.data(), copy.size(), digest, &id, &version);
  check_sandbox(s);
  if (installed) {
    // What arrived goes on to the next machine unchanged.
    void* blob = nullptr;
    uint32_t length = 0;
    char sent[65], why[512];
    if (!snes_mod_runtime_export_package_c(id.c_str(), version.c_str(), &blob, &length, sent, sizeof sent, why,
                                           sizeof why)) {
      std::fprintf(stderr, "an installed package does not export: %s\n", why);
      __builtin_trap();
    }
    std::string again_id, again_version;
    const bool again = install(static_cast<const uint8_t*>(blob), length, sent, &again_id, &again_version);
    snes_mod_runtime_free_blob_c(blob);
    char now[65];
    if (!again || again_id != id || again_version != version ||
        !snes_mod_runtime_package_digest_c(id.c_str(), version.c_str(), now, sizeof now) || std::string(now) != sent)
      __builtin_trap();
    check_sandbox(s);
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.root / "packages", ec)) fs::remove_all(e.path(), ec);
  return 0;
}
