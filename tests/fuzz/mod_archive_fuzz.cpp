// The .snesmod central-directory walk, entry decoding, and the installer
// itself: each input is installed into a mods root nested a few folders deep
// in a temporary sandbox, and anything that appears in the sandbox outside
// the root's packages folder (a climbing name, a staging folder left behind)
// stops the run.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mods/mod_runtime_internal.h"

using namespace ZOVORorovu;
namespace fs = std::filesystem;

namespace {

struct Sandbox {
  fs::path top;
  fs::path root;     // the mods root, four folders below `top`
  fs::path archive;  // the input, in the folder above the root
  std::set<fs::path> expected;
  Sandbox() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mod_archive_fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    top = pattern;
    root = top / "a" / "b" / "c" / "mods";
    fs::create_directories(root / "packages");
    archive = root.parent_path() / "in.snesmod";
    for (fs::path p = root / "packages"; p != top; p = p.parent_path()) expected.insert(p);
    expected.insert(archive);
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

// Everything in the sandbox is one of the fixed paths or lies below packages/.
void check_sandbox(const Sandbox& s) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(s.top, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path p = it->path();
    if (s.expected.count(p) || inside(p, s.root / "packages")) continue;
    std::fprintf(stderr, "written outside the mods root's packages: %s\n", p.c_str());
    __builtin_trap();
  }
  if (ec) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of its own, so the sanitizer sees reads past the archive.
  std::vector<uint8_t> archive(data, data + size);
  std::vector<ArchiveEntry> entries;
  std::string error;
  if (!read_archive_directory(archive.data(), archive.size(), &entries, &error)) return 0;
  uint64_t declared = 0;
  for (const ArchiveEntry& e : entries) {
    for (size_t i = 0; i < e.components.size(); i++) {
      const std::string_view part = e.components[i];
      if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
          part.find('\0') != std::string_view::npos)
        __builtin_trap();
    }
    // Entries declaring more than the input could hold are not decoded here:
    // the reader's own bound is 256 MiB, past the fuzzer's memory.
    declared += e.uncompressed_size;
    if (e.directory || e.uncompressed_size > (uint64_t(64) << 20)) continue;
    FileBytes scratch;
    const uint8_t* out = nullptr;
    archive_entry_data(archive.data(), archive.size(), e, &scratch, &out, &error);
  }
  // The installer, on disk, for archives that unpack to a modest size and
  // get past the check for a root manifest (before it nothing is written).
  bool manifest = false;
  for (const ArchiveEntry& e : entries) manifest = manifest || (!e.directory && e.name == "manifest.toml");
  if (!manifest || declared > (uint64_t(16) << 20)) return 0;
  Sandbox& s = sandbox();
  const int fd = open(s.archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) __builtin_trap();
    done += size_t(n);
  }
  close(fd);
  Runtime runtime;
  runtime.mods_root = s.root;
  std::string id, version;
  install_archive(runtime, s.archive, &id, &version, &error, false);
  check_sandbox(s);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.root / "packages", ec)) fs::remove_all(e.path(), ec);
  return 0;
}
