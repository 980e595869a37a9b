// The shader probe's verdicts file on arbitrary contents: what is taken
// stays within its bound, and written back reads again as the same
// verdicts with no line damaged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/glsl_shader_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t damaged = 0;
  const std::vector<GlslVerdictEntry> taken =
      GlslVerdicts_Parse(reinterpret_cast<const char*>(data), size, &damaged);
  if (taken.size() > kGlslVerdictsMax) std::abort();
  const std::string text = GlslVerdicts_Text(taken);
  size_t again_damaged = 0;
  const std::vector<GlslVerdictEntry> again = GlslVerdicts_Parse(text.data(), text.size(), &again_damaged);
  if (again_damaged || again.size() != taken.size()) std::abort();
  for (size_t i = 0; i < taken.size(); ++i) {
    const GlslVerdict &a = taken[i].verdict, &b = again[i].verdict;
    if (std::memcmp(taken[i].digest, again[i].digest, kGlslDigestBytes) || a.kind != b.kind ||
        a.centiseconds != b.centiseconds || a.peak_mib != b.peak_mib)
      std::abort();
  }
  return 0;
}
