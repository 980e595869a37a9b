// The launcher's INI key writer over arbitrary file contents: the first bytes
// choose the section, key and value, the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_ini_kv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t a = data[0] % 16, b = data[1] % 16, c = data[2] % 32;
  data += 3;
  size -= 3;
  auto take = [&](size_t n) {
    n = n < size ? n : size;
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  };
  const std::string section = take(a), key = take(b), value = take(c);
  const std::string contents(reinterpret_cast<const char*>(data), size);
  const std::string out =
      launcher_ini_kv_apply(contents, true, section.c_str(), key.c_str(), value.c_str());
  // With names a caller can use, writing the same key twice changes nothing
  // more: the first write's line is found again.
  auto plain = [](const std::string& s, const char* forbidden) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t')
      return false;
    for (unsigned char ch : s)
      if (ch < 0x20 || ch == 0x7F || std::strchr(forbidden, ch)) return false;
    return true;
  };
  // (A "#" starts a comment and a line led by "!" is a directive, so neither
  // makes a name.)
  if (plain(section, "[]#") && plain(key, "=#[") && key.front() != '!') {
    // (Carriage returns are dropped one per line end, so start without them.)
    std::string lf = contents;
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    const std::string once =
        launcher_ini_kv_apply(lf, true, section.c_str(), key.c_str(), value.c_str());
    const std::string twice =
        launcher_ini_kv_apply(once, true, section.c_str(), key.c_str(), value.c_str());
    if (twice != once) std::abort();
  }
  launcher_ini_kv_apply(contents, false, section.c_str(), key.c_str(), nullptr);
  return 0;
}
