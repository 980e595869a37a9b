// Reads a file in chunks through a digest's incremental form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace digest_detail {

template <typename Stream, typename Init, typename Update, typename Final>
bool DigestFile(const char* path, uint8_t* out, Init init, Update update, Final final) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  static thread_local uint8_t buf[1 << 16];
  Stream s;
  init(&s);
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) update(&s, buf, n);
  bool ok = !ferror(f);
  fclose(f);
  if (ok) final(&s, out);
  return ok;
}

}  // namespace digest_detail
