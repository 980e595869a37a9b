// A stdio stream over a player's file opened as OpenRegularFile opens it: a
// FIFO, a folder or a device in the file's place is refused (errno
// kNotRegularFileErrno) instead of blocking the reader or being read.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "common/util.h"

inline FILE* FopenRegularFile(const char* path) {
  const int fd = OpenRegularFile(path, nullptr);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}
