// Package export, digest and received-package install. A version folder is
// packed into a stored ZIP whose bytes depend only on the names and contents
// of its files (fixed order, zero times, no attributes); the package digest
// is the SHA-256 of that archive. Received bytes are checked against the
// digest the sender announced before anything reaches the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "common/util.h"
#include "common/sha256.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

namespace {

uint64_t clock_nanoseconds() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

uint8_t* put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  return p + 2;
}

uint8_t* put32(uint8_t* p, uint32_t v) { return put16(put16(p, v & 0xFFFF), v >> 16); }

struct StoredFile {
  fs::path path;                    // as walked, below the folder
  std::vector<std::string> parts;   // relative components, the sort key
};

// A file's data is checked a block at a time as it is read: any read, in
// any order and by any number of readers, finds a changed block.
constexpr uint64_t kCheckBlock = 8 << 10;

// One file of a stored archive: where its records lie and what they carry.
struct StoredEntry {
  std::string name;
  fs::path path;    // as walked, for messages
  fs::path source;  // what is read: a link's target
  uint32_t crc = 0, size = 0;
  uint32_t offset = 0;     // of its local header
  uint32_t directory = 0;  // of its directory header
  std::vector<uint32_t> blocks;  // the CRC-32 of each kCheckBlock of its data
};

// The layout of a stored archive: every byte of it follows from this and
// the files' contents.
struct StoredLayout {
  std::vector<StoredEntry> entries;
  uint32_t directory_offset = 0, directory_size = 0, length = 0;
};

// Where a stored archive goes as it is written: memory for an export, a
// hash for a digest.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  // The archive's whole size, before its first byte; false when there is
  // no room for it.
  virtual bool expect(uint64_t) { return true; }
  virtual bool write(const uint8_t* data, size_t size) = 0;
};

class MemorySink : public ZipSink {
 public:
  explicit MemorySink(ByteBuffer* out) : out_(out) {}
  bool expect(uint64_t size) override {
    return out_->reserve(out_->size + size_t(std::min<uint64_t>(size, kMaxArchiveBytes)));
  }
  bool write(const uint8_t* data, size_t size) override {
    uint8_t* at = out_->append(size);
    if (!at) return false;
    if (size) std::memcpy(at, data, size);
    return true;
  }

 private:
  ByteBuffer* out_;
};

class HashSink : public ZipSink {
 public:
  HashSink() { sha256_stream_init(&hash_); }
  bool write(const uint8_t* data, size_t size) override {
    sha256_stream_update(&hash_, data, size);
    return true;
  }
  std::string hex() {
    uint8_t digest[32];
    sha256_stream_final(&hash_, digest);
    return hex32(digest);
  }

 private:
  Sha256Stream hash_;
};

// `size` bytes of the file from `at`; false when it holds fewer.
bool read_exactly(int fd, uint64_t at, uint8_t* out, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = pread(fd, out + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The CRC-32 of the first `size` bytes of the file, and of each of its
// kCheckBlock blocks, read a piece at a time; false when the file holds
// fewer bytes.
bool stream_file(int fd, uint64_t size, std::vector<uint8_t>& piece, uint32_t* crc, std::vector<uint32_t>* blocks) {
  static_assert((size_t(1) << 20) % kCheckBlock == 0, "pieces hold whole blocks");
  uint32_t running = 0xFFFFFFFFu;
  blocks->clear();
  blocks->reserve(size_t((size + kCheckBlock - 1) / kCheckBlock));
  for (uint64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<uint64_t>(piece.size(), size - at));
    if (!read_exactly(fd, at, piece.data(), want)) return false;
    running = crc32_update(running, piece.data(), want);
    for (size_t b = 0; b < want; b += kCheckBlock)
      blocks->push_back(crc32_compute(piece.data() + b, size_t(std::min<uint64_t>(kCheckBlock, want - b))));
    at += want;
  }
  *crc = ~running;
  return true;
}

bool inside(const fs::path& base, const fs::path& target) {
  const fs::path rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

void empty(char* buffer, uint32_t capacity) {
  if (buffer && capacity) buffer[0] = '\0';
}

void put_cut(char* buffer, uint32_t capacity, const std::string& text) {
  if (!buffer || !capacity) return;
  const size_t n = std::min<size_t>(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The installed version an export packs, or null with the reason.
const Package* exported_package(const char* id, const char* version, std::string* why) {
  Runtime& runtime = state();
  if (!runtime.initialized) {
    *why = "mod runtime is not initialized";
    return nullptr;
  }
  auto versions = runtime.packages.find(id);
  if (versions == runtime.packages.end()) {
    *why = std::string("not installed: ") + id;
    return nullptr;
  }
  auto found = versions->second.find(version);
  if (found == versions->second.end() || found->second.builtin) {
    *why = std::string(id) + " is not installed at version " + version;
    return nullptr;
  }
  return &found->second;
}

}  // namespace

uint64_t (*work_file_clock)() = clock_nanoseconds;

ByteBuffer::~ByteBuffer() { std::free(data); }

bool ByteBuffer::reserve(size_t total) {
  if (total <= capacity) return true;
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, total));
  if (!grown) return false;
  AdviseHugePages(grown, total);
  data = grown;
  capacity = total;
  return true;
}

uint8_t* ByteBuffer::append(size_t n) {
  if (n > capacity - size && !reserve(std::max(size + n, capacity + capacity / 2))) return nullptr;
  uint8_t* at = data + size;
  size += n;
  return at;
}

uint8_t* ByteBuffer::release() {
  uint8_t* out = data;
  data = nullptr;
  size = capacity = 0;
  return out;
}

namespace {

// The layout of the stored archive of every regular file below `folder`,
// each file read once, a piece at a time, for the CRC-32 its headers carry.
bool plan_store(const fs::path& folder, StoredLayout* layout, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  std::vector<StoredFile> files;
  std::error_code ec;
  // Links to folders are not followed; a link to a file is carried under
  // its own name with the content it leads to.
  fs::recursive_directory_iterator walk(folder, ec);
  if (ec) return fail("cannot walk the package: " + ec.message());
  for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    struct stat st;
    if (stat(walk->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (files.size() == kMaxArchiveEntries) return fail("package has too many files");
    StoredFile f;
    f.path = walk->path();
    for (const fs::path& part : f.path.lexically_relative(folder)) f.parts.push_back(part.string());
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot walk the package: " + ec.message());
  if (files.empty()) return fail("package directory is empty");
  // Component by component, each a byte string: what lies in "a" comes
  // before what lies in "a-b".
  std::sort(files.begin(), files.end(), [](const StoredFile& a, const StoredFile& b) { return a.parts < b.parts; });

  const fs::path base = fs::canonical(folder, ec);
  if (ec) return fail("cannot walk the package: " + ec.message());
  std::vector<uint8_t> piece(size_t(1) << 20);
  layout->entries.clear();
  layout->entries.reserve(files.size());
  uint64_t offset = 0, directory = 22;
  for (const StoredFile& f : files) {
    StoredEntry e;
    for (const std::string& part : f.parts) e.name += (e.name.empty() ? "" : "/") + part;
    if (e.name.empty() || f.parts.front() == "..") return fail("cannot relativize " + f.path.string());
    // A backslash would become a folder on the receiving side.
    if (e.name.find('\\') != std::string::npos || !safe_archive_name(e.name))
      return fail("unsafe path in package: " + printable_archive_name(e.name));
    e.path = f.path;
    e.source = f.path;
    if (fs::is_symlink(fs::symlink_status(f.path, ec))) {
      e.source = fs::canonical(f.path, ec);
      if (ec) return fail("cannot relativize " + f.path.string());
      if (!inside(base, e.source))
        return fail("unsafe path in package: " + printable_archive_name(e.name) + " leads outside the package");
    }
    const int fd = open(e.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + f.path.string());
    struct Close {
      int fd;
      ~Close() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot read " + f.path.string());
    const uint64_t size = uint64_t(st.st_size);
    // The whole archive, directory and end record included, stays within
    // what the reader takes.
    directory += 46 + e.name.size();
    if (offset + 30 + e.name.size() + size + directory > kMaxArchiveBytes)
      return fail("package exceeds the archive size limit");
    if (!stream_file(fd, size, piece, &e.crc, &e.blocks)) return fail("cannot read " + f.path.string());
    e.size = uint32_t(size);
    e.offset = uint32_t(offset);
    offset += 30 + e.name.size() + size;
    layout->entries.push_back(std::move(e));
  }
  layout->directory_offset = uint32_t(offset);
  uint64_t at = offset;
  for (StoredEntry& e : layout->entries) {
    e.directory = uint32_t(at);
    at += 46 + e.name.size();
  }
  layout->directory_size = uint32_t(at - offset);
  layout->length = uint32_t(at + 22);
  return true;
}

// The bytes of a stored archive at any offset, made from its layout and
// the files: headers written on the fly, each file's data read from it.
// Each block of a file's data a read reaches is read whole and checked
// against its CRC-32 from the planning, so a file changed since it was
// planned is refused by whichever read reaches the change, whoever reads
// and in whatever order; a read never hands out changed bytes.
class StoredReader {
 public:
  explicit StoredReader(const StoredLayout& layout) : layout_(layout) {}
  StoredReader(const StoredReader&) = delete;
  StoredReader& operator=(const StoredReader&) = delete;
  ~StoredReader() {
    if (fd_ >= 0) close(fd_);
  }
  // `size` bytes from `offset` into `out`; false with the reason.
  bool read(uint64_t offset, uint8_t* out, size_t size, std::string* error) {
    if (offset > layout_.length || size > layout_.length - offset) {
      *error = "read past the end of the package";
      return false;
    }
    const auto& entries = layout_.entries;
    while (size) {
      size_t n = 0;
      if (offset < layout_.directory_offset) {
        // The last entry whose local header starts at or before the offset.
        const size_t i = size_t(std::upper_bound(entries.begin(), entries.end(), offset,
                                                 [](uint64_t at, const StoredEntry& e) { return at < e.offset; }) -
                                entries.begin()) -
                         1;
        const StoredEntry& e = entries[i];
        const uint64_t head = 30 + e.name.size(), within = offset - e.offset;
        if (within < head) {
          n = copy_head(local_header(e), within, out, size);
        } else {
          n = size_t(std::min<uint64_t>(size, e.size - (within - head)));
          if (!read_data(i, within - head, out, n, error)) return false;
        }
      } else if (offset < uint64_t(layout_.directory_offset) + layout_.directory_size) {
        const size_t i = size_t(std::upper_bound(entries.begin(), entries.end(), offset,
                                                 [](uint64_t at, const StoredEntry& e) { return at < e.directory; }) -
                                entries.begin()) -
                         1;
        n = copy_head(directory_header(entries[i]), offset - entries[i].directory, out, size);
      } else {
        n = copy_head(end_record(), offset - layout_.directory_offset - layout_.directory_size, out, size);
      }
      offset += n;
      out += n;
      size -= n;
    }
    return true;
  }

 private:
  static size_t copy_head(const std::vector<uint8_t>& head, uint64_t from, uint8_t* out, size_t size) {
    const size_t n = size_t(std::min<uint64_t>(size, head.size() - from));
    std::memcpy(out, head.data() + from, n);
    return n;
  }
  std::vector<uint8_t>& local_header(const StoredEntry& e) {
    head_.assign(30, 0);
    uint8_t* h = put32(head_.data(), 0x04034B50);
    h = put16(h, 20);
    h = put16(h, 0);  // flags
    h = put16(h, 0);  // stored
    h = put32(h, 0);  // time and date
    h = put32(h, e.crc);
    h = put32(h, e.size);
    h = put32(h, e.size);
    h = put16(h, uint32_t(e.name.size()));
    put16(h, 0);
    head_.insert(head_.end(), e.name.begin(), e.name.end());
    return head_;
  }
  std::vector<uint8_t>& directory_header(const StoredEntry& e) {
    head_.assign(46, 0);
    uint8_t* h = put32(head_.data(), 0x02014B50);
    h = put16(h, 20);  // made by
    h = put16(h, 20);  // needed
    h = put16(h, 0);   // flags
    h = put16(h, 0);   // stored
    h = put32(h, 0);   // time and date
    h = put32(h, e.crc);
    h = put32(h, e.size);
    h = put32(h, e.size);
    h = put16(h, uint32_t(e.name.size()));
    h = put32(h, 0);  // extra and comment lengths
    h = put32(h, 0);  // disk, internal attributes
    h = put32(h, 0);  // external attributes
    put32(h, e.offset);
    head_.insert(head_.end(), e.name.begin(), e.name.end());
    return head_;
  }
  std::vector<uint8_t>& end_record() {
    head_.assign(22, 0);
    uint8_t* h = put32(head_.data(), 0x06054B50);
    h = put32(h, 0);  // disk numbers
    h = put16(h, uint32_t(layout_.entries.size()));
    h = put16(h, uint32_t(layout_.entries.size()));
    h = put32(h, layout_.directory_size);
    h = put32(h, layout_.directory_offset);
    put16(h, 0);
    return head_;
  }
  bool read_data(size_t i, uint64_t from, uint8_t* out, size_t n, std::string* error) {
    const StoredEntry& e = layout_.entries[i];
    if (fd_entry_ != i) {
      if (fd_ >= 0) close(fd_);
      fd_entry_ = i;
      fd_ = open(e.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd_);
        fd_ = -1;
      }
    }
    const uint64_t to = from + n;
    for (uint64_t at = from; at < to;) {
      const uint64_t start = at / kCheckBlock * kCheckBlock;
      // Whole blocks go straight to the caller (the file's last block ends
      // with the file); a block read in part goes through block_.
      const uint64_t whole = to == e.size ? to : to / kCheckBlock * kCheckBlock;
      const bool direct = at == start && whole > at;
      const uint64_t stop = direct ? whole : std::min<uint64_t>(start + kCheckBlock, e.size);
      uint8_t* into = out + (at - from);
      if (!direct) {
        block_.resize(size_t(stop - start));
        into = block_.data();
      }
      if (fd_ < 0 || !read_exactly(fd_, start, into, size_t(stop - start))) {
        *error = "cannot read " + e.path.string();
        return false;
      }
      for (uint64_t b = start; b < stop; b += kCheckBlock)
        if (crc32_compute(into + (b - start), size_t(std::min(kCheckBlock, stop - b))) != e.blocks[b / kCheckBlock]) {
          *error = "package changed while it was packed: " + e.path.string();
          return false;
        }
      const uint64_t end = std::min(to, stop);
      if (!direct) std::memcpy(out + (at - from), block_.data() + (at - start), size_t(end - at));
      at = end;
    }
    return true;
  }

  const StoredLayout& layout_;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> block_;
  int fd_ = -1;
  size_t fd_entry_ = SIZE_MAX;
};

// The whole archive to `out`, a piece at a time.
bool write_stored(const StoredLayout& layout, ZipSink& out, std::string* error) {
  const std::string no_room = "out of memory packing the package";
  if (!out.expect(layout.length)) {
    if (error) *error = no_room;
    return false;
  }
  StoredReader reader(layout);
  std::vector<uint8_t> piece(size_t(1) << 20);
  std::string why;
  for (uint64_t at = 0; at < layout.length;) {
    const size_t n = size_t(std::min<uint64_t>(piece.size(), layout.length - at));
    if (!reader.read(at, piece.data(), n, &why) || !out.write(piece.data(), n)) {
      if (error) *error = why.empty() ? no_room : why;
      return false;
    }
    at += n;
  }
  return true;
}

bool zip_store_stream(const fs::path& folder, ZipSink& out, std::string* error) {
  StoredLayout layout;
  return plan_store(folder, &layout, error) && write_stored(layout, out, error);
}

}  // namespace

bool zip_store_tree(const fs::path& folder, ByteBuffer* out, std::string* error) {
  MemorySink sink(out);
  return zip_store_stream(folder, sink, error);
}

bool zip_store_sha256(const fs::path& folder, std::string* hex, std::string* error) {
  HashSink sink;
  if (!zip_store_stream(folder, sink, error)) return false;
  *hex = sink.hex();
  return true;
}

namespace {

// A package's archive read a piece at a time: its layout, digest and reader.
struct ExportStream {
  StoredLayout layout;
  std::string digest;
  std::unique_ptr<StoredReader> reader;
};

bool open_export_stream(const fs::path& folder, std::unique_ptr<ExportStream>* out, std::string* error) {
  auto stream = std::make_unique<ExportStream>();
  HashSink hash;
  if (!plan_store(folder, &stream->layout, error) || !write_stored(stream->layout, hash, error)) return false;
  stream->digest = hash.hex();
  stream->reader = std::make_unique<StoredReader>(stream->layout);
  *out = std::move(stream);
  return true;
}

}  // namespace

std::string sha256_hex(const uint8_t* data, size_t size) {
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  return hex32(digest);
}

bool package_digest(Runtime& runtime, const std::string& id, const std::string& version, std::string* digest) {
  const auto key = std::make_pair(id, version);
  auto memo = runtime.digest_memo.find(key);
  if (memo != runtime.digest_memo.end()) {
    *digest = memo->second;
    return !digest->empty();
  }
  std::string& slot = runtime.digest_memo[key];
  auto versions = runtime.packages.find(id);
  if (versions == runtime.packages.end()) return false;
  auto found = versions->second.find(version);
  if (found == versions->second.end() || found->second.builtin) return false;
  // Hashed as it is packed: the archive itself is never held.
  if (!zip_store_sha256(found->second.root, &slot, nullptr)) return false;
  *digest = slot;
  return true;
}

}  // namespace ZOVORorovu

using namespace ZOVORorovu;

int snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* buffer,
                                      uint32_t capacity) {
  empty(buffer, capacity);
  return mod_border("snes_mod_runtime_package_digest_c", 0, [&] {
    Runtime& runtime = state();
    if (!package_id || !runtime.initialized) return 0;
    std::string chosen = version ? version : "";
    if (chosen.empty()) {
      const Package* p = selected_package(runtime, package_id);
      if (!p) return 0;
      chosen = p->version;
    }
    std::string digest;
    if (!package_digest(runtime, package_id, chosen, &digest)) return 0;
    if (!buffer || !capacity) return 1;
    if (digest.size() + 1 > capacity) return 0;
    std::memcpy(buffer, digest.c_str(), digest.size() + 1);
    return 1;
  });
}

namespace {

// What both exports share: the outputs emptied, the arguments and the
// version checked, then `pack` (false with the reason) gives the digest,
// copied out before `hand_out` passes what was packed to the caller.
template <class Pack, class HandOut>
int export_entry(const char* border, const char* package_id, const char* version, bool outputs, char* digest,
                 uint32_t digest_capacity, char* error, uint32_t error_capacity, Pack pack, HandOut hand_out) {
  empty(digest, digest_capacity);
  empty(error, error_capacity);
  return mod_border(border, 0, [&] {
    auto fail = [&](const std::string& message) {
      put_cut(error, error_capacity, message);
      return 0;
    };
    if (!package_id || !version || !outputs) return fail("bad arguments");
    std::string why, hex;
    const Package* found = exported_package(package_id, version, &why);
    if (!found) return fail(why);
    if (!pack(found->root, &hex, &why)) return fail(why.empty() ? "could not pack the package" : why);
    if (digest) {
      if (digest_capacity < hex.size() + 1) return fail("digest buffer too small");
      std::memcpy(digest, hex.c_str(), hex.size() + 1);
    }
    if (!hand_out()) {
      empty(digest, digest_capacity);
      return fail("out of memory packing the package");
    }
    return 1;
  });
}

}  // namespace

int snes_mod_runtime_export_package_c(const char* package_id, const char* version, void** blob, uint32_t* length,
                                      char* digest, uint32_t digest_capacity, char* error,
                                      uint32_t error_capacity) {
  if (blob) *blob = nullptr;
  if (length) *length = 0;
  ByteBuffer bytes;
  return export_entry(
      "snes_mod_runtime_export_package_c", package_id, version, blob && length, digest, digest_capacity, error,
      error_capacity,
      [&](const fs::path& root, std::string* hex, std::string* why) {
        if (!zip_store_tree(root, &bytes, why)) return false;
        *hex = sha256_hex(bytes.data, bytes.size);
        return true;
      },
      [&] {
        // The packed bytes are the blob: system memory, never empty.
        if (!bytes.reserve(1)) return false;
        *length = uint32_t(bytes.size);
        *blob = bytes.release();
        return true;
      });
}

int snes_mod_runtime_export_open_c(const char* package_id, const char* version, void** stream, uint32_t* length,
                                   char* digest, uint32_t digest_capacity, char* error, uint32_t error_capacity) {
  if (stream) *stream = nullptr;
  if (length) *length = 0;
  std::unique_ptr<ExportStream> opened;
  return export_entry(
      "snes_mod_runtime_export_open_c", package_id, version, stream && length, digest, digest_capacity, error,
      error_capacity,
      [&](const fs::path& root, std::string* hex, std::string* why) {
        if (!open_export_stream(root, &opened, why)) return false;
        *hex = opened->digest;
        return true;
      },
      [&] {
        *length = opened->layout.length;
        *stream = opened.release();
        return true;
      });
}

int snes_mod_runtime_export_read_c(void* stream, uint32_t offset, void* buffer, uint32_t size, char* error,
                                   uint32_t error_capacity) {
  empty(error, error_capacity);
  return mod_border("snes_mod_runtime_export_read_c", 0, [&] {
    std::string why = "bad arguments";
    if (!stream || (!buffer && size) ||
        !static_cast<ExportStream*>(stream)->reader->read(offset, static_cast<uint8_t*>(buffer), size, &why)) {
      put_cut(error, error_capacity, why);
      return 0;
    }
    return 1;
  });
}

void snes_mod_runtime_export_close_c(void* stream) { delete static_cast<ExportStream*>(stream); }

namespace {

// The received-bytes install; with `want`, only that package version.
int install_received(const char* border, const void* bytes, uint32_t length, const char* expected_digest,
                     const PackageKey* want, char* id, uint32_t id_capacity, char* version, uint32_t version_capacity,
                     char* error, uint32_t error_capacity) {
  empty(id, id_capacity);
  empty(version, version_capacity);
  empty(error, error_capacity);
  return mod_border(border, 0, [&] {
    auto fail = [&](const std::string& message) {
      put_cut(error, error_capacity, message);
      return 0;
    };
    if (!bytes || !length) return fail("nothing was received");
    if (!expected_digest || !*expected_digest) return fail("refusing to install without a digest to check against");
    Runtime& runtime = state();
    if (!runtime.initialized) return fail("mod runtime is not initialized");
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    if (sha256_hex(data, length) != lower_ascii(expected_digest))
      return fail("the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
    // More than the reader takes is refused before anything is unpacked.
    if (length > kMaxArchiveBytes) return fail("archive is too large");

    std::error_code ec;
    fs::create_directories(runtime.mods_root, ec);
    // Unpacked straight from the received bytes: no archive file between.
    std::string installed_id, installed_version, why;
    if (!install_archive_bytes(runtime, data, length, &installed_id, &installed_version, &why, true, want))
      return fail(why.empty() ? "the package could not be installed" : why);
    why.clear();
    if (!scan(runtime, &why)) return fail(why.empty() ? "installed, but the mod catalog could not be re-read" : why);
    runtime.selections[installed_id].version = installed_version;
    refresh_validation();
    put_cut(id, id_capacity, installed_id);
    put_cut(version, version_capacity, installed_version);
    return 1;
  });
}

}  // namespace

int snes_mod_runtime_install_blob_c(const void* bytes, uint32_t length, const char* expected_digest, char* id,
                                    uint32_t id_capacity, char* version, uint32_t version_capacity, char* error,
                                    uint32_t error_capacity) {
  return install_received("snes_mod_runtime_install_blob_c", bytes, length, expected_digest, nullptr, id,
                          id_capacity, version, version_capacity, error, error_capacity);
}

int snes_mod_runtime_install_requested_blob_c(const void* bytes, uint32_t length, const char* expected_digest,
                                              const char* package_id, const char* version, char* error,
                                              uint32_t error_capacity) {
  if (!package_id || !*package_id || !version || !*version) {
    put_cut(error, error_capacity, "refusing to install without the package asked for");
    return 0;
  }
  const PackageKey want{package_id, version};
  return install_received("snes_mod_runtime_install_requested_blob_c", bytes, length, expected_digest, &want,
                          nullptr, 0, nullptr, 0, error, error_capacity);
}
