// What the rebuild host reads from outside programs: the generator's progress
// lines (JSON read by key search, plain lines logged) and a release host's
// metadata and version texts.
#include <cstdint>
#include <cstring>
#include <string>

#include "toolchain/zovororovu_codegen_host.h"

namespace {

void progress(void*, const char* message, float fraction) {
  volatile size_t n = message ? std::strlen(message) : 0;
  volatile float f = fraction;
  (void)n;
  (void)f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Line by line as the runner hands them over: pieces of at most 1,023 bytes.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    for (size_t p = start; p < end; p += 1023) {
      std::string line = text.substr(p, std::min<size_t>(1023, end - p));
      generate_dispatch_line(line.c_str(), progress, nullptr);
    }
    start = end + 1;
  }
  std::string whole = text.c_str();
  char small[8], big[64];
  json_get_string(whole.c_str(), "tag_name", small, sizeof small);
  json_get_string(whole.c_str(), "version", big, sizeof big);
  double pct;
  json_get_number(whole.c_str(), "pct", &pct);
  size_t cut = whole.find('\n');
  std::string a = whole.substr(0, cut), b = cut == std::string::npos ? "" : whole.substr(cut + 1);
  toolchain_version_newer(a.c_str(), b.c_str());
  return 0;
}
