// moderation.ini as the player may have edited it: every entry loaded is one
// that can be written back, and what is written reads back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/vantra_moderation.h"

namespace {

// Writes the input as moderation.ini, loads it, checks the limits of each entry, then saves, loads
// again and compares the two snapshots. The folder is made once per process and the file is
// overwritten by each input. The loaded list is shared state behind the vantra_moderation calls,
// so the first snapshot must be taken before the second load.
struct Entry {
  std::string id, label;
  int level;
  bool operator==(const Entry& o) const { return id == o.id && label == o.label && level == o.level; }
};

std::vector<Entry> snapshot() {
  std::vector<Entry> out;
  for (int i = 0; i < vantra_moderation_count(); ++i) {
    // Both buffers are larger than the limits checked later (39 and 63), leaving room for an
    // overlong entry to show.
    char id[64], label[128];
    int level = 0;
    if (!vantra_moderation_get(i, id, sizeof id, label, sizeof label, &level)) std::abort();
    out.push_back({id, label, level});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/moderation-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d);
  }();
  std::string path = dir + "/moderation.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  vantra_moderation_load(dir.c_str());
  std::vector<Entry> first = snapshot();
  if (first.size() > 512) std::abort();
  for (const Entry& e : first) {
    if (!vantra_moderation_id_allowed(e.id.c_str()) || e.id.size() > 39 || e.label.size() > 63) std::abort();
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and count as control
    // characters.
    for (unsigned char c : e.label)
      if (c < 0x20 || c == 0x7f) std::abort();
    if (e.level != 1 && e.level != 2) std::abort();
  }
  // The first call only measures; the length excludes the terminator, so an empty list still gets
  // a one-byte buffer.
  unsigned need = vantra_moderation_blocked_list(nullptr, 0);
  std::vector<char> list(need + 1);
  if (vantra_moderation_blocked_list(list.data(), need + 1) != need || std::strlen(list.data()) != need) std::abort();
  if (vantra_moderation_save() != 0) std::abort();
  vantra_moderation_load(dir.c_str());
  std::vector<Entry> second = snapshot();
  // Written ignored first, then blocked: compare per level in order.
  for (int level = 1; level <= 2; ++level) {
    // A blocked X followed by an ignored Y comes back as Y, X: comparing whole lists would fail,
    // while each level still matches.
    std::vector<Entry> a, b;
    for (auto& e : first)
      if (e.level == level) a.push_back(e);
    for (auto& e : second)
      if (e.level == level) b.push_back(e);
    // A label is trimmed when read back.
    for (auto& e : a) {
      std::vector<char> t(e.label.begin(), e.label.end());
      t.push_back(0);
      vantra_moderation_trim(t.data());
      e.label = t.data();
    }
    if (!(a == b)) std::abort();
  }
  return 0;
}
