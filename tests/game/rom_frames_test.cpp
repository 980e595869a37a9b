// Outside test ROMs run from reset through the frame cycle and a frame driver
// on the interpreter floor, and must end on their reference screens: up to
// 3,000 frames, matched for 30 frames in a row, compared at 5 bits per
// channel with one step of tolerance. One case per ROM found in
// $ARDENFALL_TESTDATA/roms and renderer (the legacy one with the suffix
// _Legacy) under the generic frame driver and under the game's own record
// (the beam frame driver, suffix _Beam); a failing ROM leaves our last frame
// and a diff picture in the build folder.
//
// Known failures are named, with their reasons, in
// rom_frames_known_failures.txt beside this file: a listed case that fails
// is reported as an expected failure, a listed case that passes fails (the
// list must not go stale). A cartridge whose coprocessor this build does not
// have is reported as not run, by name and reason; every other ROM passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "rom_harness.h"
#include "runtime/common_rtl.h"
#include "tests/support/reference_screen.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

struct RomCase {
  std::string name;  // base name
  std::string rom;
  std::string png;  // empty when no reference was found
  bool legacy = false;  // drawn by the pixel-by-pixel renderer instead of the new one
  bool beam = false;    // run by the game's record instead of the generic driver's
};

void PrintTo(const RomCase& c, std::ostream* os) {
  *os << c.name << (c.legacy ? " (legacy renderer)" : "") << (c.beam ? " (beam frame driver)" : "");
}

std::string rom_dir() { return ardenfall_test::testdata_dir() + "/roms"; }

std::vector<RomCase> discover() {
  std::vector<RomCase> out;
  for (const ardenfall_test::ReferenceRom& r : ardenfall_test::reference_roms(rom_dir())) {
    RomCase c;
    c.name = r.name;
    c.rom = r.rom;
    c.png = r.png;
    out.push_back(c);
    c.legacy = true;
    out.push_back(c);
    c.legacy = false;
    c.beam = true;
    out.push_back(c);
    c.legacy = true;
    out.push_back(c);
  }
  return out;
}

std::string case_name(const RomCase& c) {
  std::string n;
  for (char ch : c.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n + (c.legacy ? "_Legacy" : "") + (c.beam ? "_Beam" : "");
}

std::string param_name(const testing::TestParamInfo<RomCase>& info) { return case_name(info.param); }

std::string known_failures_path() { return ardenfall_test::source_dir() + "/tests/game/rom_frames_known_failures.txt"; }

// Case name -> reason; malformed lines go to *bad.
std::map<std::string, std::string> known_failures(std::vector<std::string>* bad = nullptr) {
  return ardenfall_test::read_known_failures(known_failures_path(), bad);
}

constexpr int kMaxFrames = ardenfall_test::kReferenceMaxFrames;
constexpr int kMatchRun = ardenfall_test::kReferenceMatchRun;

bool matches(const uint32_t* ours, const std::vector<uint32_t>& ref, std::vector<uint32_t>* diff) {
  return ardenfall_test::matches_reference(ours, ref, diff);
}

class RomFrames : public testing::TestWithParam<RomCase> {};

TEST_P(RomFrames, EndsOnTheReferenceScreen) {
  const RomCase& c = GetParam();
  ASSERT_FALSE(c.png.empty()) << "no reference screen for " << c.rom;
  int w = 0, h = 0;
  std::vector<uint32_t> ref;
  ASSERT_TRUE(ardenfall_test::load_png(c.png, &w, &h, &ref)) << c.png;
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);

  std::vector<uint8_t> image = ardenfall_test::read_file(c.rom);
  ASSERT_FALSE(image.empty()) << c.rom;
  std::map<std::string, std::string> known = known_failures();
  auto listed = known.find(case_name(c));
  rom_harness::Machine m;
  if (!m.load(image, c.name, c.beam ? rom_harness::Machine::Driver::kBeam : rom_harness::Machine::Driver::kGeneric)) {
    // Boards whose coprocessor is not in this build yet: shown as not run.
    if (m.missing_coprocessor) GTEST_SKIP() << "NOT RUN " << case_name(c) << ": " << m.error;
    FAIL() << c.name << ": " << m.error;
  }
  // The reference screens are the hardware's: sprite limits apply.
  m.render_flags = c.legacy ? 0 : kPpuFlagNewRenderer;

  int run = 0, frame = 0;
  for (; frame < kMaxFrames && run < kMatchRun; ++frame) {
    m.frame(0);
    run = matches(m.pixels.data(), ref, nullptr) ? run + 1 : 0;
  }
  if (run >= kMatchRun && listed != known.end())
    FAIL() << case_name(c) << " is listed as a known failure in " << known_failures_path() << " (\""
           << listed->second << "\") but now matches its reference screen after " << frame
           << " frames: remove it from the list";
  if (run < kMatchRun) {
    std::string out = ardenfall_test::binary_dir() + "/rom_frames" + (c.legacy ? "_legacy" : "") + (c.beam ? "_beam" : "");
    std::vector<uint32_t> diff(ref.size());
    matches(m.pixels.data(), ref, &diff);
    ardenfall_test::save_png(out + "_" + c.name + ".png", 256, 224, m.pixels.data());
    ardenfall_test::save_png(out + "_" + c.name + "_diff.png", 256, 224, diff.data());
    std::string msg = c.name + " did not reach its reference screen in " + std::to_string(kMaxFrames) +
                      " frames; last frame in " + out + "_" + c.name + ".png";
    if (listed != known.end()) GTEST_SKIP() << "KNOWN FAILURE " << case_name(c) << " (" << listed->second << "): " << msg;
    FAIL() << msg;
  }
  SUCCEED() << c.name << " matched after " << frame << " frames";
}

INSTANTIATE_TEST_SUITE_P(Outside, RomFrames, testing::ValuesIn(discover()), param_name);
// Without test data the parameterised cases vanish; the folder test below
// fails instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RomFrames);

TEST(RomFramesData, FolderHoldsTestRoms) {
  EXPECT_FALSE(discover().empty()) << "no test ROMs (*.sfc) in " << rom_dir()
                                   << ": set ARDENFALL_TESTDATA to the outside test data folder";
}

TEST(RomFramesData, KnownFailureListIsWellFormed) {
  std::vector<std::string> bad;
  ASSERT_TRUE(ardenfall_test::file_exists(known_failures_path())) << known_failures_path();
  const std::map<std::string, std::string> known = known_failures(&bad);
  for (const std::string& line : bad) ADD_FAILURE() << known_failures_path() << ": no reason or listed twice: " << line;
  // A listed name for a ROM of this folder must be one of its cases: a
  // driver and renderer pair that is never run cannot be a known failure.
  std::set<std::string> cases, roms;
  for (const RomCase& c : discover()) {
    cases.insert(case_name(c));
    RomCase plain = c;
    plain.legacy = plain.beam = false;
    roms.insert(case_name(plain));
  }
  for (const auto& [name, reason] : known) {
    std::string rom = name;
    for (const std::string suffix : {"_Beam", "_Legacy"})
      if (rom.size() > suffix.size() && rom.compare(rom.size() - suffix.size(), suffix.size(), suffix) == 0)
        rom.resize(rom.size() - suffix.size());
    if (roms.count(rom) && !cases.count(name)) ADD_FAILURE() << name << " is listed but no case of that name is run";
  }
}

}  // namespace
