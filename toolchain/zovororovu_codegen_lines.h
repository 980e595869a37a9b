// The line reader of the rebuild host's child processes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cgh {

template <class Fn>
void for_each_line(int fd, Fn fn) {
  char buf[4096];
  char line[1024];
  size_t len = 0;
  auto flush = [&]() {
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
    line[len] = '\0';
    if (len > 0) fn(line);
    len = 0;
  };
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        flush();
        continue;
      }
      line[len++] = buf[i];
      if (len == sizeof line - 1) flush();  // a long line arrives in pieces
    }
  }
  flush();
}

}  // namespace cgh
