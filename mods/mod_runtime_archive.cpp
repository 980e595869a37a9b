// The .snesmod reader and installer: a strict subset of PKWARE ZIP walked by
// its central directory (stored or deflate entries, no encryption), each entry
// decoded with zlib's raw inflate into exactly its declared size and checked
// by its CRC-32, unpacked below a private staging folder through directory
// descriptors (no links followed, no archive attributes kept), flushed to the
// disk while later entries are still being written, then published into the
// catalogue tree by one rename (a replaced version trades places with it).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/crc32.h"
#include "common/util.h"
#include "mods/mod_runtime_internal.h"

namespace ZOVORorovu {

namespace {

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

std::string system_text(int error) { return std::strerror(error); }

bool usable_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// The folders an archive makes, as a tree below the staging folder (node 0):
// each is made once, from its parent's descriptor, and synced once.
class FolderTree {
 public:
  FolderTree() { nodes_.push_back({0, "", {}, true, -1, {}}); }
  // The node of the folder named by the first `count` components, added
  // with the folders above it; false when that would pass the bound. Found
  // by its whole path, hashed: an entry costs its name's bytes, however
  // deep, and each folder is added once.
  bool add(const ArchivePath& parts, size_t count, uint32_t* node) {
    if (count == 0) {
      *node = 0;
      return true;
    }
    const std::string_view path = std::string_view(parts.text).substr(0, parts.ends[count - 1]);
    if (const auto found = index_.find(path); found != index_.end()) {
      *node = found->second;
      return true;
    }
    uint32_t parent = 0;
    if (!add(parts, count - 1, &parent) || nodes_.size() > kMaxArchiveFolders) return false;
    const uint32_t added = uint32_t(nodes_.size());
    nodes_.push_back({parent, std::string(parts[count - 1]), {}, false, -1, {}});
    nodes_[parent].children.push_back(added);
    index_.emplace(std::string(path), added);
    *node = added;
    return true;
  }
  // The node of a folder path the archive makes; 0 when it makes none.
  uint32_t find(std::string_view path) const {
    const auto found = index_.find(path);
    return found == index_.end() ? 0 : found->second;
  }
  uint32_t parent(uint32_t node) const { return nodes_[node].parent; }
  size_t size() const { return nodes_.size(); }
  // Each node's place in the tree's order (a folder, then each folder
  // below it with what lies below that in turn).
  std::vector<uint32_t> tree_order() const {
    std::vector<uint32_t> place(nodes_.size()), stack{0};
    uint32_t next = 0;
    while (!stack.empty()) {
      const uint32_t node = stack.back();
      stack.pop_back();
      place[node] = next++;
      const std::vector<uint32_t>& children = nodes_[node].children;
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return place;
  }
  // The descriptor of a node's folder, made when it is not yet. Folders
  // stay open by node (the least lately used closed past kOpenFolders), so
  // an entry's folder is at hand or opens from its nearest open ancestor:
  // entries that go back and forth between deep folders open each folder
  // once. -1 with errno set on failure.
  int open(int staging, uint32_t node) {
    path_.clear();
    uint32_t at = node;
    for (; at != 0 && nodes_[at].fd < 0; at = nodes_[at].parent) path_.push_back(at);
    int parent = staging;
    if (at != 0) {
      used(at);
      parent = nodes_[at].fd;
    }
    for (size_t i = path_.size(); i-- > 0;) {
      Node& n = nodes_[path_[i]];
      // Each name stays one step down: never a climb, never a name that
      // the system would cut short.
      if (!usable_folder_name(n.name)) {
        errno = EINVAL;
        return -1;
      }
      if (!n.made && mkdirat(parent, n.name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
      archive_folder_opens.fetch_add(1, std::memory_order_relaxed);
      const int fd = openat(parent, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return -1;
      n.made = true;
      n.fd = fd;
      lru_.push_front(path_[i]);
      n.in_lru = lru_.begin();
      // The folders just opened are the latest used: the chain stays whole.
      if (lru_.size() > kOpenFolders) close_node(lru_.back());
      parent = fd;
    }
    return parent;
  }
  void close_all() {
    while (!lru_.empty()) close_node(lru_.back());
  }
  ~FolderTree() { close_all(); }
  // Every folder made, opened from its parent and handed to `sync` after
  // the folders below it; false with errno set when one cannot be opened.
  template <class Sync>
  bool sync_made(int staging, Sync sync) {
    close_all();
    struct Level {
      uint32_t node;
      int fd;
      size_t next;  // the next child to visit
    };
    std::vector<Level> stack{{0, staging, 0}};
    bool ok = true;
    while (!stack.empty()) {
      Level& top = stack.back();
      const Node& n = nodes_[top.node];
      if (ok && top.next < n.children.size()) {
        const uint32_t child = n.children[top.next++];
        if (!nodes_[child].made) continue;
        const int fd = openat(top.fd, nodes_[child].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          ok = false;
          continue;
        }
        stack.push_back({child, fd, 0});
        continue;
      }
      const Level done = top;
      stack.pop_back();
      if (done.node == 0) break;
      if (ok) {
        sync(done.fd);
      } else {
        const int saved = errno;
        close(done.fd);
        errno = saved;
      }
    }
    return ok;
  }

 private:
  // More than the deepest chain, few beside the files being written.
  static constexpr size_t kOpenFolders = 2 * kMaxArchiveDepth;

  struct Node {
    uint32_t parent;
    std::string name;
    std::vector<uint32_t> children;
    bool made;
    int fd = -1;
    std::list<uint32_t>::iterator in_lru;
  };
  void used(uint32_t node) { lru_.splice(lru_.begin(), lru_, nodes_[node].in_lru); }
  void close_node(uint32_t node) {
    Node& n = nodes_[node];
    close(n.fd);
    n.fd = -1;
    lru_.erase(n.in_lru);
  }

  std::vector<Node> nodes_;
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_map<std::string, uint32_t, PathHash, std::equal_to<>> index_;  // by the folder's path
  std::vector<uint32_t> path_;
  std::list<uint32_t> lru_;  // the open folders, the latest used first
};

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

// Files are filled by several threads once the archive has handed out this
// much data (below it the threads cost more than they save).
constexpr uint64_t kParallelBytes = uint64_t(1) << 20;
constexpr unsigned kMaxWorkers = 4;

struct Extraction {
  const ArchiveEntry* entry = nullptr;
  int fd = -1;
  size_t index = 0;  // the entry's place in the archive
  bool ok = true;
  std::string error;
  std::exception_ptr thrown;
};

// One entry into its open file. A file written whole stays open for the
// flusher, the disk already started on it; a failed one is closed.
void extract(const uint8_t* data, size_t size, Extraction& x) {
  try {
    x.ok = read_archive_entry(
        data, size, *x.entry, [&](const uint8_t* bytes, size_t n) { return write_all(x.fd, bytes, n); }, &x.error);
  } catch (...) {
    x.thrown = std::current_exception();
    x.ok = false;
  }
  if (x.ok) {
    sync_file_range(x.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return;
  }
  close(x.fd);
  x.fd = -1;
}

// Flushes written files while later ones are still being unpacked: each
// file's data is waited for, then flushed with its size. Several threads
// wait at once, so the disk's flushes are shared rather than queued.
class Flusher {
 public:
  Flusher() = default;
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandon_ = true;  // an install that failed keeps nothing: no flush
    }
    finish();
  }
  // Takes the descriptor of a written file, or of a folder.
  void add(int fd, bool folder = false) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kQueue || threads_.empty(); });
    queue_.push_back({fd, folder});
    if (threads_.size() < kThreads && threads_.size() < queue_.size() + busy_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
      }
    }
    more_.notify_one();
    if (threads_.empty()) {
      lock.unlock();
      work_inline();
    }
  }
  // Every file flushed; 0, or the first error number.
  int finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    work_inline();
    return failure_;
  }

 private:
  static constexpr size_t kQueue = 256;
  static constexpr size_t kThreads = 8;

  void flush(std::pair<int, bool> item, bool skip) {
    const int fd = item.first;
    if (!skip) {
      if (!item.second)
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      if ((item.second ? fsync(fd) : fdatasync(fd)) != 0) {
        const int error = errno ? errno : EIO;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = error;
      }
    }
    close(fd);
  }
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      const std::pair<int, bool> item = queue_.front();
      queue_.pop_front();
      const bool skip = abandon_;
      busy_++;
      room_.notify_one();
      lock.unlock();
      flush(item, skip);
      lock.lock();
      busy_--;
    }
  }
  void work_inline() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
      const std::pair<int, bool> item = queue_.front();
      queue_.pop_front();
      const bool skip = abandon_;
      lock.unlock();
      flush(item, skip);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable more_, room_;
  std::deque<std::pair<int, bool>> queue_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0;
  bool done_ = false, abandon_ = false;
  int failure_ = 0;
};

// Fills the files the installer opens, in their order, on a few threads
// (or on the caller's for a small archive), and hands each written file to
// the flusher. Each file has its own descriptor and stream, so the threads
// share nothing but the archive bytes they read.
class Unpacker {
 public:
  Unpacker(const uint8_t* data, size_t size, Flusher& flusher) : data_(data), size_(size), flusher_(flusher) {}
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;
  ~Unpacker() {
    finish();
    for (Extraction& x : jobs_)
      if (x.fd >= 0) close(x.fd);
  }
  // Takes the descriptor of the entry's opened file; `index` is the entry's
  // place in the archive.
  void add(const ArchiveEntry& entry, int fd, size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back({&entry, fd, index});
    Extraction& x = jobs_.back();
    handed_ += entry.compressed_size;
    if (threads_.empty() && handed_ >= kParallelBytes) {
      const unsigned workers = std::min(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
      for (unsigned i = 0; i < workers; i++) {
        try {
          threads_.emplace_back([this] { work(); });
        } catch (...) {
          break;  // fewer threads, the same work
        }
      }
    }
    if (threads_.empty()) {
      lock.unlock();
      run(x);
      return;
    }
    // Open files waiting to be filled stay few: descriptors are finite.
    room_.wait(lock, [&] { return queue_.size() < kWaiting; });
    queue_.push_back(&x);
    more_.notify_one();
  }
  // The place in the archive of the first entry that failed so far, or
  // SIZE_MAX.
  size_t first_failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_failed_;
  }
  // Joins the threads; the first entry in the archive's order that failed,
  // or null.
  const Extraction* finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    const Extraction* first = nullptr;
    for (const Extraction& x : jobs_)
      if (!x.ok && (!first || x.index < first->index)) first = &x;
    return first;
  }

 private:
  void run(Extraction& x) {
    // Entries after a failed one no longer matter; an earlier one another
    // thread took but had not started still does, since the first failure in
    // the archive's order is the one reported.
    bool later = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      later = x.index > first_failed_;
    }
    if (later) {
      close(x.fd);
      x.fd = -1;
      return;
    }
    extract(data_, size_, x);
    if (!x.ok) {
      std::lock_guard<std::mutex> lock(mutex_);
      first_failed_ = std::min(first_failed_, x.index);
      return;
    }
    flusher_.add(x.fd);
    x.fd = -1;
  }
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      Extraction& x = *queue_.front();
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      run(x);
      lock.lock();
    }
  }

  static constexpr size_t kWaiting = 64;

  const uint8_t* data_;
  size_t size_;
  Flusher& flusher_;
  std::mutex mutex_;
  std::condition_variable more_, room_;
  std::deque<Extraction> jobs_;  // every entry handed out
  std::deque<Extraction*> queue_;
  std::vector<std::thread> threads_;
  uint64_t handed_ = 0;
  size_t first_failed_ = SIZE_MAX;
  bool done_ = false;
};

}  // namespace

bool archive_name_components(const std::string& name, ArchivePath* components) {
  components->text.clear();
  components->ends.clear();
  if (name.empty() || name.size() > 512 || name[0] == '/' || name[0] == '\\') return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (name.size() > 1 && name[1] == ':' && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
    return false;
  // A NUL ends the name for the system calls that make the file, so a name
  // holding one (or any other control byte) is refused before it is split.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  // Split at each '/', as a path made lexically normal would be: empty
  // names and "." dropped, ".." taking back the name before it. A name
  // ending in a folder separator, or "." or ".." last, would stand for a
  // folder; one that climbs above the top, or is left with nothing, leaves
  // the package. One pass over the name's bytes.
  size_t from = 0;
  for (;;) {
    const size_t slash = name.find('/', from);
    const bool last = slash == std::string::npos;
    const size_t end = last ? name.size() : slash;
    const size_t length = end - from;
    const bool dot = length == 1 && name[from] == '.', dots = length == 2 && name[from] == '.' && name[from + 1] == '.';
    if (last && (length == 0 || dot || dots)) break;
    std::string& text = components->text;
    std::vector<uint16_t>& ends = components->ends;
    if (dots) {
      if (ends.empty()) break;
      ends.pop_back();
      text.resize(ends.empty() ? 0 : ends.back());
    } else if (length && !dot) {
      if (!ends.empty()) text += '/';
      text.append(name, from, length);
      ends.push_back(uint16_t(text.size()));
    }
    if (last) return !components->empty();
    from = slash + 1;
  }
  components->text.clear();
  components->ends.clear();
  return false;
}

bool safe_archive_name(const std::string& name) {
  ArchivePath components;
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
  if (count > kMaxArchiveEntries)
    return fail("ZIP archive has " + std::to_string(count) + " entries, more than " +
                std::to_string(kMaxArchiveEntries));
  if (directory_offset + directory_size > size) return fail("ZIP central directory is invalid");
  uint64_t pos = directory_offset, total = 0;
  // Reserved whole: the entries stay where they are, and so do the paths
  // the set below looks at.
  entries->reserve(size_t(count));
  std::unordered_set<std::string_view> paths;
  for (uint64_t i = 0; i < count; i++) {
    if (pos + 46 > size || std::memcmp(data + pos, "PK\x01\x02", 4) != 0) return fail("ZIP entry record is invalid");
    const uint8_t* h = data + pos;
    const uint32_t flags = le16(h + 8);
    const uint32_t method = le16(h + 10);
    const uint64_t name_length = le16(h + 28), extra = le16(h + 30), comment = le16(h + 32);
    if (pos + 46 + name_length + extra + comment > size) return fail("ZIP entry name is truncated");
    ArchiveEntry e;
    e.raw_name.assign(reinterpret_cast<const char*>(h + 46), size_t(name_length));
    for (char& c : e.raw_name)
      if (c == '\\') c = '/';
    auto printable = [&e] { return printable_archive_name(e.raw_name); };
    if (flags & 1) return fail("encrypted ZIP entries are not supported: " + printable());
    if (method != 0 && method != 8) return fail("ZIP compression method is not supported: " + printable());
    e.name = e.raw_name;
    if (!e.name.empty() && e.name.back() == '/') {
      e.directory = true;
      e.name.pop_back();
    }
    if (!archive_name_components(e.name, &e.components)) return fail("unsafe ZIP path: " + printable());
    if (e.components.size() > kMaxArchiveDepth)
      return fail("ZIP path is more than " + std::to_string(kMaxArchiveDepth) + " levels deep: " + printable());
    e.method = uint16_t(method);
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    e.local_offset = le32(h + 42);
    total += e.uncompressed_size;
    if (total > kMaxArchiveBytes) return fail("expanded archive exceeds the size limit");
    entries->push_back(std::move(e));
    // Which copy of a name would win is no question to answer: refused.
    if (!paths.insert(entries->back().components.text).second) {
      const std::string shown = printable_archive_name(entries->back().raw_name);
      entries->pop_back();
      return fail("ZIP archive names a path twice: " + shown);
    }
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
    *error = "ZIP local entry is invalid: " + entry.name;
    return false;
  }
  const uint64_t start = local + 30 + le16(data + local + 26) + le16(data + local + 28);
  if (start > size || entry.compressed_size > size - start) {
    *error = "ZIP entry payload is invalid: " + entry.name;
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
      *error = "stored ZIP entry has inconsistent size: " + entry.name;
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

void (*install_checkpoint)(const char* stage) = nullptr;
std::atomic<uint64_t> archive_folder_opens{0};

namespace {

int make_staging_folder(const fs::path& root, fs::path* path) {
  const uint64_t first = work_file_clock();
  // A taken name (or a link put in its place) is never used: the next number
  // is tried.
  for (uint64_t n = first; n - first < 1000; n++) {
    *path = root / (".staging-" + std::to_string(n));
    if (mkdir(path->c_str(), 0755) == 0) {
      const int fd = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        const int saved = errno;
        rmdir(path->c_str());
        errno = saved;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void remove_stale_work_files(const fs::path& root) {
  auto digits = [](const std::string& text, size_t from, size_t to) {
    if (to <= from || to > text.size()) return false;
    for (size_t i = from; i < to; i++)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  const time_t cutoff = time(nullptr) - kStaleWorkSeconds;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = (name.rfind(".staging-", 0) == 0 && digits(name, 9, name.size())) ||
                      (name.rfind(".replaced-", 0) == 0 && digits(name, 10, name.size())) ||
                      (name.rfind(".incoming-", 0) == 0 && name.size() > 18 &&
                       name.compare(name.size() - 8, 8, ".snesmod") == 0 && digits(name, 10, name.size() - 8));
    struct stat st;
    if (!ours || lstat(it->path().c_str(), &st) != 0 || st.st_mtime > cutoff) continue;
    // A link goes by itself; a folder with what it holds, no link followed.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

bool install_archive(Runtime& runtime, const fs::path& archive, std::string* id, std::string* version,
                     std::string* error, bool replace) {
  if (archive.extension() != ".snesmod") {
    *error = "SNES mod archives must use the .snesmod extension";
    return false;
  }
  FileBytes bytes;
  if (!read_file(archive, &bytes, error)) return false;
  return install_archive_bytes(runtime, bytes.begin(), bytes.size, id, version, error, replace);
}

namespace {

std::string not_asked_for(const Package& got, const PackageKey& want) {
  return "the package that arrived is " + printable_archive_name(got.id) + " " +
         printable_archive_name(got.version) + ", not the " + printable_archive_name(want.id) + " " +
         printable_archive_name(want.version) + " that was asked for; nothing was installed";
}

// The root manifest, read from the archive in memory and held against what was asked for.
bool archive_is_the_one_asked_for(const uint8_t* data, size_t size, const std::vector<ArchiveEntry>& entries,
                                  const PackageKey& want, std::string* error) {
  const ArchiveEntry* last = nullptr;
  for (const ArchiveEntry& e : entries)
    if (!e.directory && e.components.text == "manifest.toml") last = &e;
  if (!last) {
    *error = "archive has no root manifest.toml";
    return false;
  }
  constexpr uint64_t kMaxManifestBytes = uint64_t(1) << 20;
  if (last->uncompressed_size > kMaxManifestBytes) {
    *error = "manifest is larger than 1 MiB: manifest.toml";
    return false;
  }
  FileBytes scratch;
  const uint8_t* text = nullptr;
  if (!archive_entry_data(data, size, *last, &scratch, &text, error)) return false;
  Package package;
  if (!read_manifest_text(std::string(reinterpret_cast<const char*>(text), scratch.size), &package, error))
    return false;
  if (package.id != want.id || package.version != want.version) {
    *error = not_asked_for(package, want);
    return false;
  }
  return true;
}

// Why an entry's folder or file could not be made, in the archive's terms.
std::string folder_failure(int error) {
  switch (error) {
    case EINVAL: return "a name in it is longer than 255 bytes";
    case ENAMETOOLONG: return "the path is too long for this system";
    case ENOTDIR:
    case EEXIST: return "a file of the archive has the name of a folder it needs";
    case EISDIR: return "a folder of the archive has the same name";
    default: return system_text(error);
  }
}

}  // namespace

bool install_archive_bytes(Runtime& runtime, const uint8_t* data, size_t size, std::string* id,
                           std::string* version, std::string* error, bool replace, const PackageKey* expected) {
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  std::vector<ArchiveEntry> entries;
  if (!read_archive_directory(data, size, &entries, error)) return false;
  bool manifest = false;
  for (const ArchiveEntry& e : entries) manifest = manifest || (!e.directory && e.name == "manifest.toml");
  if (!manifest) return fail("archive has no root manifest.toml");
  // Each entry's folder (its own for a folder entry, else the one it lies
  // in), the folders bounded before any is made.
  FolderTree folders;
  std::vector<uint32_t> folder_of(entries.size());
  for (size_t i = 0; i < entries.size(); i++) {
    const ArchiveEntry& e = entries[i];
    const size_t count = e.directory ? e.components.size() : e.components.size() - 1;
    if (!folders.add(e.components, count, &folder_of[i]))
      return fail("archive makes more than " + std::to_string(kMaxArchiveFolders) +
                  " folders: " + printable_archive_name(e.raw_name));
  }
  // The entries are unpacked folder by folder, in the tree's order, so that
  // each folder is opened once however the archive's entries take turns
  // among folders. What fails is still what would fail first in the
  // archive's order: a file with the name of a folder the archive makes
  // fails where that order meets the second of the two, found here.
  std::vector<uint32_t> order(entries.size());
  {
    const std::vector<uint32_t> place = folders.tree_order();
    for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return place[folder_of[a]] < place[folder_of[b]]; });
  }
  size_t stop_at = SIZE_MAX;  // the first entry known to fail, in the archive's order
  std::string stop;
  auto stop_for = [&](size_t i, std::string text) {
    if (i < stop_at) {
      stop_at = i;
      stop = std::move(text);
    }
  };
  {
    // The first entry needing each folder (folders are added below their
    // parents, so a node's number is past its parent's).
    std::vector<size_t> first_use(folders.size(), SIZE_MAX);
    for (size_t i = 0; i < entries.size(); i++) first_use[folder_of[i]] = std::min(first_use[folder_of[i]], i);
    for (size_t node = folders.size(); node-- > 1;)
      first_use[folders.parent(uint32_t(node))] = std::min(first_use[folders.parent(uint32_t(node))], first_use[node]);
    for (size_t i = 0; i < entries.size(); i++) {
      const uint32_t clash = entries[i].directory ? 0 : folders.find(entries[i].components.text);
      if (!clash) continue;
      const size_t u = first_use[clash];
      if (u < i)
        stop_for(i, "cannot extract archive entry " + printable_archive_name(entries[i].raw_name) + ": " +
                        folder_failure(EISDIR));
      else
        stop_for(u, std::string(entries[u].directory ? "cannot create archive directory "
                                                     : "cannot create archive parent directory of ") +
                        printable_archive_name(entries[u].raw_name) + ": " + folder_failure(ENOTDIR));
    }
  }
  // Another package than the one asked for never reaches the disk.
  if (expected && !archive_is_the_one_asked_for(data, size, entries, *expected, error)) return false;

  struct Cleanup {
    fs::path path;
    int fd = -1;
    ~Cleanup() {
      if (fd >= 0) close(fd);
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } cleanup;
  fs::path staging;
  cleanup.fd = make_staging_folder(runtime.mods_root, &staging);
  if (cleanup.fd < 0) return fail("cannot create staging directory: " + system_text(errno));
  cleanup.path = staging;

  // Folders are made and files opened one entry at a time, and each opened
  // file is filled while the next are opened (no name comes twice). Past an
  // entry known to fail, no later one in the archive's order is unpacked;
  // the first failure in the archive's order is the one reported.
  Flusher flusher;
  {
    Unpacker unpacker(data, size, flusher);
    for (const uint32_t i : order) {
      if (i >= std::min(stop_at, unpacker.first_failed())) continue;
      const ArchiveEntry& e = entries[i];
      // Only the components checked when the directory was read.
      const ArchivePath& parts = e.components;
      // The entry as the archive spells it, control bytes escaped.
      const std::string shown = printable_archive_name(e.raw_name);
      if (e.directory) {
        if (folders.open(cleanup.fd, folder_of[i]) < 0)
          stop_for(i, "cannot create archive directory " + shown + ": " + folder_failure(errno));
        continue;
      }
      if (parts.empty() || !usable_folder_name(parts.last())) {
        stop_for(i, "cannot extract archive entry " + shown + ": " + folder_failure(EINVAL));
        continue;
      }
      const int parent = folders.open(cleanup.fd, folder_of[i]);
      if (parent < 0) {
        stop_for(i, "cannot create archive parent directory of " + shown + ": " + folder_failure(errno));
        continue;
      }
      const int fd =
          openat(parent, parts.last(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        stop_for(i, "cannot extract archive entry " + shown + ": " + folder_failure(errno));
        continue;
      }
      unpacker.add(e, fd, i);
    }
    if (const Extraction* x = unpacker.finish(); x && x->index < stop_at) {
      if (x->thrown) std::rethrow_exception(x->thrown);
      return fail(x->error);
    }
  }
  if (stop_at != SIZE_MAX) return fail(stop);
  folders.close_all();

  Package package;
  // Named as in the archive: the staging folder is gone once this returns.
  if (!read_manifest(staging / "manifest.toml", "manifest.toml", &package, error)) return false;
  if (expected && (package.id != expected->id || package.version != expected->version))
    return fail(not_asked_for(package, *expected));
  // Refused before anything moves: what a later scan could not take.
  if (package.id == kBuiltinPackageId) return fail(kEngineOwnedMessage);
  if (!usable_folder_name(package.version))
    return fail("the package version cannot be used as a folder name");

  const fs::path destination = runtime.mods_root / "packages" / package.id / package.version;
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(destination, ec));
  if (exists && !replace) return fail(package.id + " " + package.version + " is already installed");

  // Nothing is published before every unpacked file, and every folder that
  // names one, is on the disk.
  if (!folders.sync_made(cleanup.fd, [&](int fd) { flusher.add(fd, true); }))
    return fail("cannot publish installed package: " + system_text(errno));
  flusher.add(cleanup.fd, true);
  cleanup.fd = -1;
  if (const int failed = flusher.finish()) return fail("cannot publish installed package: " + system_text(failed));
  if (install_checkpoint) install_checkpoint("publish");

  const fs::path packages = runtime.mods_root / "packages";
  const bool new_packages = !fs::exists(packages, ec), new_id = !fs::exists(destination.parent_path(), ec);
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail("cannot publish installed package: " + ec.message());

  if (exists) {
    // The new folder and the old trade places in one step, so the version
    // is always whole, old or new; the old then goes with the staging name.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return fail("cannot publish installed package: " + system_text(errno));
      // Where the system cannot trade, the old version is moved aside and
      // comes back if publishing fails.
      const fs::path aside = runtime.mods_root / (".replaced-" + staging.filename().string().substr(9));
      if (rename(destination.c_str(), aside.c_str()) != 0)
        return fail("cannot replace the installed package: " + system_text(errno));
      if (rename(staging.c_str(), destination.c_str()) != 0) {
        const std::string why = system_text(errno);
        rename(aside.c_str(), destination.c_str());
        return fail("cannot publish installed package: " + why);
      }
      cleanup.path = aside;
    }
  } else {
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || rename(staging.c_str(), destination.c_str()) != 0))
      return fail("cannot publish installed package: " + system_text(errno));
    cleanup.path.clear();
  }
  // The new name, and the folders above it when they are new.
  SyncFolder(destination.parent_path().c_str());
  if (new_id) SyncFolder(packages.c_str());
  if (new_packages) SyncFolder(runtime.mods_root.c_str());
  *id = package.id;
  *version = package.version;
  return true;
}

}  // namespace ZOVORorovu
