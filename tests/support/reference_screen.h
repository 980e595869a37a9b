// The outside test ROMs' rule (testdata/roms/README): run from reset with no
// input for up to 3,000 frames; a ROM passes once its frame has matched the
// reference screenshot for 30 frames in a row, compared at 5 bits per
// channel with one step of tolerance. Shared by every test that judges a
// picture against those references.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ardenfall_test {

constexpr int kReferenceMaxFrames = 3000;
constexpr int kReferenceMatchRun = 30;

// A frame against its reference (same size, 0xAARRGGBB). With `diff`, every
// pixel is judged and marked (magenta where it differs).
inline bool matches_reference(const uint32_t* ours, const std::vector<uint32_t>& ref, std::vector<uint32_t>* diff) {
  bool ok = true;
  for (size_t i = 0; i < ref.size(); ++i) {
    bool px = true;
    for (int sh = 0; sh < 24; sh += 8) {
      int a = int((ours[i] >> sh) & 0xFF) >> 3, b = int((ref[i] >> sh) & 0xFF) >> 3;
      if (std::abs(a - b) > 1) px = false;
    }
    if (diff) (*diff)[i] = px ? (0xFF000000u | ((ref[i] >> 2) & 0x3F3F3F)) : 0xFFFF00FFu;
    if (!px) {
      ok = false;
      if (!diff) return false;
    }
  }
  return ok;
}

// A ROM of the folder and its reference screen (names matched ignoring case;
// png empty when it has none).
struct ReferenceRom {
  std::string name;  // base name
  std::string rom;
  std::string png;
};

inline std::string lower_text(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::vector<ReferenceRom> reference_roms(const std::string& dir) {
  std::vector<ReferenceRom> out;
  std::vector<std::string> files = list_files(dir);
  for (const std::string& f : files) {
    if (f.size() < 5 || lower_text(f.substr(f.size() - 4)) != ".sfc") continue;
    ReferenceRom r;
    r.name = f.substr(0, f.size() - 4);
    r.rom = dir + "/" + f;
    for (const std::string& g : files)
      if (lower_text(g) == lower_text(r.name) + ".png") r.png = dir + "/" + g;
    out.push_back(r);
  }
  return out;
}

// A known-failure list: "<case name> <reason>" per line, '#' comments. A line
// without a reason, or a name listed twice, is malformed and goes to *bad.
inline std::map<std::string, std::string> read_known_failures(const std::string& path,
                                                              std::vector<std::string>* bad = nullptr) {
  std::map<std::string, std::string> out;
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t end = line.find_first_of(" \t", start);
    std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t r = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
    if (r == std::string::npos || out.count(name)) {
      if (bad) bad->push_back(line);
      continue;
    }
    out[name] = line.substr(r);
  }
  return out;
}

}  // namespace ardenfall_test
