// Resource files: where a resource's chosen path is found (per feature or
// under a shared key), how a chosen path is checked and described, and the
// bounded whole-file reader and hash that the installer and the commit share.
// ROM digests are remembered per path, size and modification time.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/rom_identity.h"
#include "common/sha256.h"
#include "common/util.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

namespace {

// Borrowed from the caller of snes_mod_runtime_set_rom_catalog_c and not copied, so the rows must
// stay alive until another catalogue is set.
const SnesRomRevision* g_rom_catalog;
int g_rom_catalog_count;
int g_rom_catalog_generation;

// What is known about one ROM path. The digest holds while size and time stay the same; the
// message holds only for the digest it was compared with and the catalogue generation it was made
// under.
struct HashMemo {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  std::string sha256;
  std::string expected;
  std::string message;
  int generation = 0;
};

std::map<std::string, HashMemo>& memo() {
  static std::map<std::string, HashMemo> m;
  return m;
}

}  // namespace

int rom_catalog_generation() { return g_rom_catalog_generation; }

// On success the buffer belongs to out. On failure out is not touched and the error, if asked for,
// is chosen from errno.
bool read_file(const fs::path& path, FileBytes* out, std::string* error, size_t limit) {
  size_t length = 0;
  // Cleared first, so that a value left by an earlier call is not taken for the reason of this
  // failure.
  errno = 0;
  uint8_t* bytes = ReadWholeFile(path.c_str(), &length, limit);
  if (!bytes) {
    if (error) {
      if (errno == EFBIG) *error = "archive is too large";
      else if (errno == EIO) *error = "cannot read " + path.string();
      else *error = "cannot open " + path.string();
    }
    return false;
  }
  out->data.reset(bytes);
  out->size = length;
  return true;
}

// Hashes the ROM contents without a 512-byte copier header, so a dump with the header and one
// without it give the same digest.
bool sha256_file(const fs::path& path, std::string* hex, std::string* error) {
  FileBytes bytes;
  if (!read_file(path, &bytes, error)) return false;
  const uint8_t* data = bytes.begin();
  size_t size = bytes.size;
  // ROM data comes in 32768-byte banks, so a remainder of exactly 512 marks the header. A file of
  // 524800 bytes is 16 * 32768 + 512, and only the last 524288 are hashed.
  if (size > 511 && size % 32768 == 512) {
    data += 512;
    size -= 512;
  }
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  *hex = hex32(digest);
  return true;
}

// Returns an empty string when nothing was chosen. A resource without a shared key reads its own
// feature's selection; one with a key reads the path that all resources with that key have in
// common.
std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature,
                          const Resource& resource) {
  if (resource.shared_key.empty()) {
    const FeatureSelection& f = feature_selection(runtime, package, feature);
    auto found = f.resource_paths.find(resource.id);
    return found != f.resource_paths.end() ? found->second : std::string();
  }
  auto shared = runtime.shared_resources.find(resource.shared_key);
  if (shared != runtime.shared_resources.end()) return shared->second;
  // A path chosen per feature before the key was shared becomes the shared one.
  for (const Package* p : selected_packages(runtime)) {
    for (const Resource& r : p->resources) {
      if (r.shared_key != resource.shared_key) continue;
      const Feature* owner = find_feature(*p, r.feature);
      if (!owner) continue;
      const FeatureSelection& f = feature_selection(runtime, *p, *owner);
      auto found = f.resource_paths.find(r.id);
      if (found == f.resource_paths.end() || found->second.empty()) continue;
      // Copied before the map of shared paths is written. Once stored there, later calls return at
      // the lookup above and this search is not repeated.
      const std::string path = found->second;
      runtime.shared_resources[resource.shared_key] = path;
      return path;
    }
  }
  return {};
}

// Returns whether the path will do and, if status is given, a text for the user. The cheap checks
// run first: presence, kind, size, and only then the digest, which needs the whole file read.
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
  auto result = [&](bool pass, const std::string& text) {
    if (status) *status = text;
    return pass;
  };
  const bool directory = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) return result(true, "Not selected");
    return result(false, directory ? "Required: select a folder" : "Required: select a file");
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (directory) {
    if (!exists || !S_ISDIR(st.st_mode)) return result(false, "Folder not found");
  } else {
    if (!exists || !S_ISREG(st.st_mode)) return result(false, "File not found");
    if (resource.size > 0 && uint64_t(st.st_size) != uint64_t(resource.size))
      return result(false, "File size does not match");
  }
  // Without an expected SHA-256 the file is not read at all, and its presence and size decide.
  if (resource.normalized_sha256.empty())
    return result(true, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch");

  // A ROM: its digest, remembered while the file's size and time stay.
  if (!exists || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxRomBytes)
    return result(false, "ROM size is invalid");
  const uint64_t size = uint64_t(st.st_size);
  // Whole nanoseconds, so that two writes within one second can still be told apart: 5 s and 20 ns
  // becomes 5000000020.
  const int64_t mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  auto& entries = memo();
  auto found = entries.find(path);
  if (found == entries.end() || found->second.size != size || found->second.mtime_ns != mtime_ns) {
    std::string hex, error;
    if (!sha256_file(path, &hex, &error)) return result(false, "Cannot read ROM");
    HashMemo fresh;
    fresh.size = size;
    fresh.mtime_ns = mtime_ns;
    fresh.sha256 = hex;
    // Replaces the whole entry, which also drops the message worded for the old contents.
    found = entries.insert_or_assign(path, std::move(fresh)).first;
  }
  HashMemo& entry = found->second;
  if (entry.sha256 == resource.normalized_sha256) return result(true, "ROM verified");
  // The digest differs, so the answer is settled; the rest only finds the wording.
  if (!status) return false;
  // The same file may be checked against different expected digests, so the stored message is used
  // only if it was made for this one and for the current catalogue.
  if (entry.expected != resource.normalized_sha256 || entry.generation != g_rom_catalog_generation ||
      entry.message.empty()) {
    char message[256] = {};
    const int32_t verdict = snes_rom_identity_check_file(path.c_str(), g_rom_catalog, g_rom_catalog_count,
                                                         resource.normalized_sha256.c_str(), nullptr, nullptr,
                                                         nullptr, message, sizeof message);
    entry.message = verdict != 0 && message[0] ? message : "Wrong ROM: select the original supported version";
    entry.expected = resource.normalized_sha256;
    entry.generation = g_rom_catalog_generation;
  }
  return result(false, entry.message);
}

}  // namespace ZOVORorovu

// A count of zero or less, or null rows, leaves an empty catalogue.
void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision* rows, int count) {
  using namespace ZOVORorovu;
  // Makes the messages remembered under the old catalogue stale. The digests stay valid, since
  // they depend only on the files.
  g_rom_catalog_generation++;
  g_rom_catalog = count > 0 ? rows : nullptr;
  g_rom_catalog_count = count > 0 && rows ? count : 0;
}
