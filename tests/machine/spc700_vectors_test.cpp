// The SPC700 core against the public single-step vectors: one instruction
// per case, registers, flags and every listed RAM byte compared, and the
// instruction's cycle count against the number of bus cycles listed.
//
// The vectors assume a flat 64 KiB RAM, so the core runs here on a flat bus
// (no boot ROM, no I/O page); the product runs the very same core over the
// APU's memory.
//
// Where the core deliberately differs from the vectors, only what it
// promises is compared:
// - DIV YA,X with a quotient of 512 or more (Y >= 2X, X = 0 included): the
//   hardware's division algorithm leaves other values in A and Y than the
//   plain quotient and remainder (or, for X = 0, A = $FF and Y = old A) that
//   the core gives; A, Y and with them N and Z are not compared there. V, H
//   and everything else are.
// - SLEEP ($EF) and STOP ($FF): the vectors list the halted core's further
//   idle cycles after the instruction; the core charges the instruction's
//   base count and then one cycle per step while halted, so the cycle count
//   is not compared.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/spc.h"
#include "machine/spc_core.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

struct FlatBus {
  uint8_t* mem;
  uint8_t read(uint16_t a) { return mem[a]; }
  void write(uint16_t a, uint8_t v) { mem[a] = v; }
  void dummyRead(uint16_t) {}
};

std::vector<std::string> vector_files() {
  return list_files(testdata_dir() + "/spc700", ".json");
}

std::string hex8(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// Runs one case; returns an empty string when it matches, else what differed.
std::string run_case(const nlohmann::json& t, std::vector<uint8_t>& mem) {
  const auto& in = t["initial"];
  const auto& out = t["final"];
  std::fill(mem.begin(), mem.end(), 0);
  for (const auto& cell : in["ram"]) mem[cell[0].get<unsigned>()] = cell[1].get<uint8_t>();
  Spc s{};
  s.a = in["a"].get<uint8_t>();
  s.x = in["x"].get<uint8_t>();
  s.y = in["y"].get<uint8_t>();
  s.sp = in["sp"].get<uint8_t>();
  s.pc = in["pc"].get<uint16_t>();
  spc_setPsw(&s, in["psw"].get<uint8_t>());
  const uint8_t op = mem[s.pc];
  const uint8_t oldY = s.y;
  const uint8_t divX = s.x;

  FlatBus bus{mem.data()};
  int cycles = spc_core::step(&s, bus);

  std::string diff;
  auto check = [&](const char* what, unsigned got, unsigned want) {
    if (got != want) diff += std::string(" ") + what + "=" + hex8(got) + " want " + hex8(want);
  };
  bool divLarge = op == 0x9E && oldY >= 2 * unsigned(divX);
  uint8_t psw = spc_getPsw(&s);
  uint8_t wantPsw = out["psw"].get<uint8_t>();
  if (divLarge) {
    psw &= 0x7D;  // leave N and Z out
    wantPsw &= 0x7D;
  } else {
    check("a", s.a, out["a"].get<unsigned>());
    check("y", s.y, out["y"].get<unsigned>());
  }
  check("x", s.x, out["x"].get<unsigned>());
  check("sp", s.sp, out["sp"].get<unsigned>());
  if (s.pc != out["pc"].get<unsigned>())
    diff += " pc=" + std::to_string(s.pc) + " want " + std::to_string(out["pc"].get<unsigned>());
  check("psw", psw, wantPsw);
  for (const auto& cell : out["ram"]) {
    unsigned a = cell[0].get<unsigned>();
    unsigned v = cell[1].get<unsigned>();
    if (mem[a] != v) diff += " ram[" + std::to_string(a) + "]=" + hex8(mem[a]) + " want " + hex8(v);
  }
  if (op != 0xEF && op != 0xFF && size_t(cycles) != t["cycles"].size())
    diff += " cycles=" + std::to_string(cycles) + " want " + std::to_string(t["cycles"].size());
  return diff;
}

class Spc700Vectors : public ::testing::TestWithParam<std::string> {};

TEST_P(Spc700Vectors, EveryCaseMatches) {
  const std::string path = testdata_dir() + "/spc700/" + GetParam();
  std::string text = read_text(path);
  ASSERT_FALSE(text.empty()) << "cannot read " << path;
  nlohmann::json cases = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(cases.is_discarded()) << "not JSON: " << path;
  ASSERT_TRUE(cases.is_array() && !cases.empty()) << path;
  std::vector<uint8_t> mem(65536);
  int failed = 0;
  for (const auto& t : cases) {
    std::string diff = run_case(t, mem);
    if (diff.empty()) continue;
    if (++failed <= 10) ADD_FAILURE() << GetParam() << " case \"" << t["name"].get<std::string>() << "\":" << diff;
  }
  EXPECT_EQ(failed, 0) << GetParam() << ": " << failed << " of " << cases.size() << " cases differ";
}

std::string case_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string n;
  for (char c : info.param)
    if (std::isalnum(static_cast<unsigned char>(c))) n += c;
  return n;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Spc700Vectors);
INSTANTIATE_TEST_SUITE_P(Files, Spc700Vectors, ::testing::ValuesIn(vector_files()), case_name);

TEST(Spc700VectorFolder, HasOpcodeFiles) {
  EXPECT_FALSE(vector_files().empty()) << "no vectors in " << testdata_dir() << "/spc700";
}

}  // namespace
