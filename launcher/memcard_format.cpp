// New, formatted PlayStation memory-card images (raw 128 KiB: 16 blocks of
// 64 frames of 128 bytes; block 0 holds the header, the directory and the
// broken-sector list). The image is written to a temporary file beside the
// target, flushed to disk and published under the chosen name only if no
// file of that name exists, so a failed write leaves nothing behind.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/memcard_format.h"

#include "common/util.h"

namespace {

constexpr size_t kFrame = 128;

void seal(uint8_t* frame) {
  uint8_t x = 0;
  for (size_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
  frame[kFrame - 1] = x;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Publishes tmp as path unless path exists: renameat2's no-replace rename,
// or a hard link where the file system has no such rename.
bool publish_no_replace(const std::string& tmp, const char* path) {
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (link(tmp.c_str(), path) != 0) return false;
  unlink(tmp.c_str());
  return true;
}

}  // namespace

void vantraui_memcard_build_image(uint8_t* image) {
  std::memset(image, 0xFF, kMemcardImageBytes);
  std::memset(image, 0, 64 * kFrame);
  image[0] = 'M';
  image[1] = 'C';
  seal(image);
  for (int f = 1; f <= 15; ++f) {
    uint8_t* d = image + f * kFrame;
    d[0] = 0xA0;
    d[8] = d[9] = 0xFF;
    seal(d);
  }
  for (int f = 16; f <= 35; ++f) {
    uint8_t* b = image + f * kFrame;
    b[0] = b[1] = b[2] = b[3] = 0xFF;
    b[8] = b[9] = 0xFF;
    seal(b);
  }
  std::memcpy(image + 63 * kFrame, image, kFrame);
}

int vantraui_memcard_write_new(const char* path, const uint8_t* data, size_t size) {
  if (!path || !*path || !data) return -1;
  struct stat st;
  if (lstat(path, &st) == 0 || errno != ENOENT) return -1;
  static std::atomic<unsigned> s_serial{0};
  const std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid()) + "." +
                          std::to_string(s_serial.fetch_add(1));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  bool ok = write_all(fd, data, size);
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && !publish_no_replace(tmp, path)) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return -1;
  }
  SyncFolderOf(path);
  return 0;
}

int vantraui_memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  std::vector<uint8_t> image;
  try {
    image.resize(kMemcardImageBytes);
  } catch (...) {
    return -1;
  }
  vantraui_memcard_build_image(image.data());
  return vantraui_memcard_write_new(path, image.data(), image.size());
}
