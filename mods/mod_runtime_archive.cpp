// The .snesmod reader and installer: a strict subset of PKWARE ZIP walked by
// its central directory (stored or deflate entries, no encryption), each entry
// decoded with zlib's raw inflate into exactly its declared size and checked
// by its CRC-32, unpacked below a private staging folder through directory
// descriptors (no links followed, no archive attributes kept), then published
// into the catalogue tree by one rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "common/crc32.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

namespace {

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

std::string system_text(int error) { return std::strerror(error); }

std::string clock_suffix() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

bool usable_folder_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Opens (and with `create` makes) the folders of `components` below `base`,
// never following a link; the descriptor of the last one (a new descriptor
// of `base` for none), or -1 with errno set.
int open_folders(int base, const std::vector<std::string>& components, size_t count, bool create) {
  // Each component stays one step down: never a climb, never a name that
  // the system would cut short.
  for (size_t i = 0; i < count; i++) {
    if (!usable_folder_name(components[i])) {
      errno = EINVAL;
      return -1;
    }
  }
  int fd = fcntl(base, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; i < count && fd >= 0; i++) {
    if (create && mkdirat(fd, components[i].c_str(), 0755) != 0 && errno != EEXIST) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    const int next = openat(fd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Files opened in the archive's order wait in batches of this many; a batch
// is inflated by several threads once it holds this much compressed data
// (below it the threads cost more than they save).
constexpr size_t kBatchFiles = 64;
constexpr uint64_t kParallelBytes = uint64_t(1) << 20;
constexpr unsigned kMaxWorkers = 4;

struct Extraction {
  const ArchiveEntry* entry = nullptr;
  int fd = -1;
  bool ok = true;
  std::string error;
  std::exception_ptr thrown;
};

struct Batch {
  std::vector<Extraction> files;
  uint64_t compressed = 0;
  ~Batch() {
    for (const Extraction& x : files)
      if (x.fd >= 0) close(x.fd);
  }
};

// One entry into its open file, which is then closed.
void extract(const uint8_t* data, size_t size, Extraction& x) {
  try {
    x.ok = read_archive_entry(
        data, size, *x.entry, [&](const uint8_t* bytes, size_t n) { return write_all(x.fd, bytes, n); }, &x.error);
  } catch (...) {
    x.thrown = std::current_exception();
    x.ok = false;
  }
  const int fd = x.fd;
  x.fd = -1;
  if (close(fd) != 0 && x.ok) {
    x.ok = false;
    x.error = "cannot extract archive entry: " + x.entry->name;
  }
}

// Fills every file of the batch. Each file has its own descriptor and
// stream, so the threads share nothing but the archive bytes they read.
void extract_batch(const uint8_t* data, size_t size, Batch& batch) {
  unsigned workers = 1;
  if (batch.files.size() > 1 && batch.compressed >= kParallelBytes)
    workers = std::min({kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()), unsigned(batch.files.size())});
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < batch.files.size();)
      extract(data, size, batch.files[i]);
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; i++) {
    try {
      threads.emplace_back(work);
    } catch (...) {
      break;  // fewer threads, the same work
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace

bool archive_name_components(const std::string& name, std::vector<std::string>* components) {
  components->clear();
  if (name.empty() || name.size() > 512 || name[0] == '/' || name[0] == '\\') return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (name.size() > 1 && name[1] == ':' && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
    return false;
  // A NUL ends the name for the system calls that make the file, so a name
  // holding one (or any other control byte) is refused before it is split.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  for (const fs::path& part : fs::path(name).lexically_normal()) {
    std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
      components->clear();
      return false;
    }
    components->push_back(std::move(text));
  }
  return !components->empty();
}

bool safe_archive_name(const std::string& name) {
  std::vector<std::string> components;
  return archive_name_components(name, &components);
}

std::string printable_archive_name(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

bool read_archive_directory(const uint8_t* data, size_t size, std::vector<ArchiveEntry>* entries,
                            std::string* error) {
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  entries->clear();
  if (size < 22) return fail("not a ZIP archive");
  const size_t lowest = size > 65557 ? size - 65557 : 0;
  size_t end = SIZE_MAX;
  for (size_t pos = size - 22 + 1; pos-- > lowest;) {
    if (std::memcmp(data + pos, "PK\x05\x06", 4) == 0) {
      end = pos;
      break;
    }
  }
  if (end == SIZE_MAX) return fail("ZIP end record is missing");
  const uint64_t count = le16(data + end + 10);
  const uint64_t directory_size = le32(data + end + 12);
  const uint64_t directory_offset = le32(data + end + 16);
  if (count > kMaxArchiveEntries || directory_offset + directory_size > size)
    return fail("ZIP central directory is invalid");
  uint64_t pos = directory_offset, total = 0;
  entries->reserve(size_t(count));
  for (uint64_t i = 0; i < count; i++) {
    if (pos + 46 > size || std::memcmp(data + pos, "PK\x01\x02", 4) != 0) return fail("ZIP entry record is invalid");
    const uint8_t* h = data + pos;
    const uint32_t flags = le16(h + 8);
    const uint32_t method = le16(h + 10);
    if (flags & 1) return fail("encrypted ZIP entries are not supported");
    if (method != 0 && method != 8) return fail("ZIP compression method is not supported");
    const uint64_t name_length = le16(h + 28), extra = le16(h + 30), comment = le16(h + 32);
    if (pos + 46 + name_length + extra + comment > size) return fail("ZIP entry name is truncated");
    ArchiveEntry e;
    e.raw_name.assign(reinterpret_cast<const char*>(h + 46), size_t(name_length));
    for (char& c : e.raw_name)
      if (c == '\\') c = '/';
    e.name = e.raw_name;
    if (!e.name.empty() && e.name.back() == '/') {
      e.directory = true;
      e.name.pop_back();
    }
    if (!archive_name_components(e.name, &e.components))
      return fail("unsafe ZIP path: " + printable_archive_name(e.raw_name));
    e.method = uint16_t(method);
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    e.local_offset = le32(h + 42);
    total += e.uncompressed_size;
    if (total > kMaxArchiveBytes) return fail("expanded archive exceeds the size limit");
    entries->push_back(std::move(e));
    pos += 46 + name_length + extra + comment;
  }
  return true;
}

bool inflate_deflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t expected) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  uint8_t spare = 0;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(in_size);
  z.next_out = expected ? out : &spare;
  z.avail_out = uInt(expected);
  // The declared size is the whole output: a stream that wants more room, or
  // ends short of it, is refused.
  const int result = inflate(&z, Z_FINISH);
  const bool ok = result == Z_STREAM_END && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

bool read_archive_entry(const uint8_t* data, size_t size, const ArchiveEntry& entry, const EntrySink& sink,
                        std::string* error) {
  const uint64_t local = entry.local_offset;
  if (local + 30 > size || std::memcmp(data + local, "PK\x03\x04", 4) != 0) {
    *error = "ZIP local entry is invalid";
    return false;
  }
  const uint64_t start = local + 30 + le16(data + local + 26) + le16(data + local + 28);
  if (start > size || entry.compressed_size > size - start) {
    *error = "ZIP entry payload is invalid";
    return false;
  }
  const uint8_t* payload = data + start;
  auto checksum_failed = [&] {
    *error = "ZIP entry checksum failed: " + entry.name;
    return false;
  };
  auto write_failed = [&] {
    *error = "cannot extract archive entry: " + entry.name;
    return false;
  };
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) {
      *error = "stored ZIP entry has inconsistent size";
      return false;
    }
    if (crc32_compute(payload, entry.uncompressed_size) != entry.crc32) return checksum_failed();
    return sink(payload, entry.uncompressed_size) || write_failed();
  }
  // Inflated a piece at a time into exactly the declared size: a stream that
  // wants more room, or ends short of it, is refused.
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  constexpr size_t kPiece = size_t(1) << 20;
  const size_t piece = entry.uncompressed_size < kPiece ? size_t(entry.uncompressed_size) : kPiece;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece ? piece : 1]);
  uint8_t spare;
  z.next_in = const_cast<Bytef*>(payload);
  z.avail_in = uInt(entry.compressed_size);
  uint64_t total = 0;
  uint32_t crc = 0xFFFFFFFFu;
  auto cannot_inflate = [&] {
    *error = "cannot inflate ZIP entry: " + entry.name;
    return false;
  };
  for (;;) {
    const uint64_t left = entry.uncompressed_size - total;
    uint8_t* out = left ? buffer.get() : &spare;
    const uInt room = left ? uInt(left < piece ? left : piece) : 1;
    z.next_out = out;
    z.avail_out = room;
    const int result = inflate(&z, Z_NO_FLUSH);
    const uInt produced = room - z.avail_out;
    if (!left && produced) return cannot_inflate();
    if (produced) {
      crc = crc32_update(crc, out, produced);
      total += produced;
      if (!sink(out, produced)) return write_failed();
    }
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) return cannot_inflate();
  }
  if (total != entry.uncompressed_size) return cannot_inflate();
  if (~crc != entry.crc32) return checksum_failed();
  return true;
}

bool archive_entry_data(const uint8_t* data, size_t size, const ArchiveEntry& entry, FileBytes* scratch,
                        const uint8_t** out, std::string* error) {
  scratch->data.reset(static_cast<uint8_t*>(std::malloc(entry.uncompressed_size ? entry.uncompressed_size : 1)));
  if (!scratch->data) throw std::bad_alloc();
  scratch->size = 0;
  const bool ok = read_archive_entry(
      data, size, entry,
      [&](const uint8_t* bytes, size_t n) {
        std::memcpy(scratch->data.get() + scratch->size, bytes, n);
        scratch->size += n;
        return true;
      },
      error);
  *out = scratch->data.get();
  return ok;
}

bool install_archive(Runtime& runtime, const fs::path& archive, std::string* id, std::string* version,
                     std::string* error, bool replace) {
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  if (archive.extension() != ".snesmod") return fail("SNES mod archives must use the .snesmod extension");
  FileBytes bytes;
  if (!read_file(archive, &bytes, error)) return false;
  std::vector<ArchiveEntry> entries;
  if (!read_archive_directory(bytes.begin(), bytes.size, &entries, error)) return false;
  bool manifest = false;
  for (const ArchiveEntry& e : entries) manifest = manifest || (!e.directory && e.name == "manifest.toml");
  if (!manifest) return fail("archive has no root manifest.toml");

  const fs::path staging = runtime.mods_root / (".staging-" + clock_suffix());
  if (mkdir(staging.c_str(), 0755) != 0) return fail("cannot create staging directory: " + system_text(errno));
  struct Cleanup {
    fs::path path;
    int fd = -1;
    ~Cleanup() {
      if (fd >= 0) close(fd);
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } cleanup{staging};
  cleanup.fd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (cleanup.fd < 0) return fail("cannot create staging directory: " + system_text(errno));

  // Folders are made and files opened in the archive's order, one entry at
  // a time; the opened files of a batch are then filled. A name already
  // opened in the batch starts the next one, so a later copy still wins. The
  // first failure in the archive's order is the one reported.
  for (size_t next = 0; next < entries.size();) {
    Batch batch;
    std::set<std::string> names;
    std::string stop;
    for (; next < entries.size() && stop.empty() && batch.files.size() < kBatchFiles; next++) {
      const ArchiveEntry& e = entries[next];
      // Only the components checked when the directory was read.
      const std::vector<std::string>& parts = e.components;
      if (e.directory) {
        const int fd = open_folders(cleanup.fd, parts, parts.size(), true);
        if (fd < 0) stop = "cannot create archive directory: " + system_text(errno);
        if (fd >= 0) close(fd);
        continue;
      }
      std::string joined;
      for (const std::string& part : parts) joined += "/" + part;
      if (!names.insert(joined).second) break;
      int parent = -1;
      if (!parts.empty() && usable_folder_name(parts.back()))
        parent = open_folders(cleanup.fd, parts, parts.size() - 1, true);
      else
        errno = EINVAL;
      if (parent < 0) {
        stop = "cannot create archive parent directory: " + system_text(errno);
        continue;
      }
      const int fd =
          openat(parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      close(parent);
      if (fd < 0) {
        stop = "cannot extract archive entry: " + e.name;
        continue;
      }
      batch.files.push_back({&e, fd});
      batch.compressed += e.compressed_size;
    }
    extract_batch(bytes.begin(), bytes.size, batch);
    for (const Extraction& x : batch.files) {
      if (x.thrown) std::rethrow_exception(x.thrown);
      if (!x.ok) return fail(x.error);
    }
    if (!stop.empty()) return fail(stop);
  }

  Package package;
  if (!read_manifest(staging / "manifest.toml", &package, error)) return false;
  // Refused before anything moves: what a later scan could not take.
  if (package.id == kBuiltinPackageId) return fail(kEngineOwnedMessage);
  if (!usable_folder_name(package.version))
    return fail("the package version cannot be used as a folder name");

  const fs::path destination = runtime.mods_root / "packages" / package.id / package.version;
  std::error_code ec;
  fs::path aside;
  if (fs::exists(fs::symlink_status(destination, ec))) {
    if (!replace) return fail(package.id + " " + package.version + " is already installed");
    // The old version is moved aside, and comes back if publishing fails.
    aside = runtime.mods_root / (".replaced-" + clock_suffix());
    if (rename(destination.c_str(), aside.c_str()) != 0)
      return fail("cannot replace the installed package: " + system_text(errno));
  }
  fs::create_directories(destination.parent_path(), ec);
  // Every unpacked file reaches the disk before the folder is published.
  if (syncfs(cleanup.fd) != 0) return fail("cannot publish installed package: " + system_text(errno));
  if (ec || rename(staging.c_str(), destination.c_str()) != 0) {
    const std::string why = ec ? ec.message() : system_text(errno);
    if (!aside.empty()) rename(aside.c_str(), destination.c_str());
    return fail("cannot publish installed package: " + why);
  }
  cleanup.path.clear();
  const int parent = open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent >= 0) {
    fsync(parent);
    close(parent);
  }
  if (!aside.empty()) fs::remove_all(aside, ec);
  *id = package.id;
  *version = package.version;
  return true;
}

}  // namespace ZOVORorovu
