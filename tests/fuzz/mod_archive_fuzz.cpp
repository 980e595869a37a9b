// The .snesmod central-directory walk and entry decoding, in memory.
#include <cstdint>
#include <vector>

#include "mods/mod_runtime_internal.h"

using namespace ZOVORorovu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of its own, so the sanitizer sees reads past the archive.
  std::vector<uint8_t> archive(data, data + size);
  std::vector<ArchiveEntry> entries;
  std::string error;
  if (!read_archive_directory(archive.data(), archive.size(), &entries, &error)) return 0;
  for (const ArchiveEntry& e : entries) {
    if (!safe_archive_name(e.name) && !e.name.empty()) __builtin_trap();
    archive_name_components(e.name);
    // Entries declaring more than the input could hold are not decoded here:
    // the reader's own bound is 256 MiB, past the fuzzer's memory.
    if (e.directory || e.uncompressed_size > (uint64_t(64) << 20)) continue;
    FileBytes scratch;
    const uint8_t* out = nullptr;
    archive_entry_data(archive.data(), archive.size(), e, &scratch, &out, &error);
  }
  return 0;
}
