// The interpreter against the public single-step 65816 vectors: every file
// of $ARDENFALL_TESTDATA/65816 is one case, run vector by vector through
// interp816_runOpcode over a sparse 24-bit memory with byte callbacks.
// Registers, flags, every listed RAM byte and the cycle count (against the
// number of bus cycles listed) are compared, and every byte the interpreter
// wrote must be one the vector lists. MVN and MVP move one byte per step, as
// the vectors do; WAI and STP end their step waiting or stopped.
//
// Where the interpreter deliberately differs from the hardware the vectors
// were recorded on, the difference is listed in kKnownDifferences with its
// reason, and the listed value is compared instead. A listed difference that
// a vector covers but that no longer occurs fails, so the list cannot go
// stale.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "machine/interp816.h"
#include "tests/support/test_support.h"

namespace {

struct SparseMemory {
  std::unordered_map<uint32_t, uint8_t> bytes;
  std::vector<uint32_t> writes;
};

uint8_t mem_read(void* user, uint32_t addr) {
  auto* m = static_cast<SparseMemory*>(user);
  auto it = m->bytes.find(addr & 0xFFFFFF);
  return it == m->bytes.end() ? 0 : it->second;
}

void mem_write(void* user, uint32_t addr, uint8_t value) {
  auto* m = static_cast<SparseMemory*>(user);
  m->bytes[addr & 0xFFFFFF] = value;
  m->writes.push_back(addr & 0xFFFFFF);
}

struct VectorState {
  uint16_t pc, s, a, x, y, d;
  uint8_t p, dbr, pbr, e;
  uint32_t cycles;  // of the final state: the bus cycles listed
};

VectorState read_state(const nlohmann::json& j) {
  VectorState v;
  v.pc = j.at("pc").get<uint16_t>();
  v.s = j.at("s").get<uint16_t>();
  v.a = j.at("a").get<uint16_t>();
  v.x = j.at("x").get<uint16_t>();
  v.y = j.at("y").get<uint16_t>();
  v.d = j.at("d").get<uint16_t>();
  v.p = j.at("p").get<uint8_t>();
  v.dbr = j.at("dbr").get<uint8_t>();
  v.pbr = j.at("pbr").get<uint8_t>();
  v.e = j.at("e").get<uint8_t>();
  v.cycles = 0;
  return v;
}

// The initial byte at an address, 0 when the vector does not list it.
uint8_t initial_byte(const nlohmann::json& t, uint32_t addr) {
  for (const auto& pair : t.at("initial").at("ram"))
    if (pair[0].get<uint32_t>() == addr) return pair[1].get<uint8_t>();
  return 0;
}

uint32_t initial_pc24(const nlohmann::json& t) {
  const auto& i = t.at("initial");
  return i.at("pbr").get<uint32_t>() << 16 | i.at("pc").get<uint32_t>();
}

uint8_t operand(const nlohmann::json& t, uint32_t k) {
  uint32_t pc = initial_pc24(t);
  return initial_byte(t, (pc & 0xFF0000) | ((pc + k) & 0xFFFF));
}

// A deliberate difference: the cases it covers, and the value the
// interpreter promises there instead of the vector's.
struct KnownDifference {
  const char* name;
  const char* reason;
  bool (*covers)(const nlohmann::json& t);
  void (*promise)(VectorState* want);
};

const KnownDifference kKnownDifferences[] = {
    {"PEA $C2AE clears Y",
     "the runtime's compatibility rule for the game: PEA whose operand is $C2AE sets all of Y to 0 before it "
     "pushes; every other PEA only pushes",
     [](const nlohmann::json& t) {
       return initial_byte(t, initial_pc24(t)) == 0xF4 && operand(t, 1) == 0xAE && operand(t, 2) == 0xC2 &&
              t.at("initial").at("y").get<uint16_t>() != 0;
     },
     [](VectorState* want) { want->y = 0; }},
    {"WAI and STP count their own cycles",
     "a halted processor goes on clocking; the interpreter returns the instruction's 3 cycles and then 1 per "
     "step while it waits or is stopped, so bus cycles listed past the instruction are not its own",
     [](const nlohmann::json& t) {
       uint8_t op = initial_byte(t, initial_pc24(t));
       return (op == 0xCB || op == 0xDB) && t.at("cycles").size() > 3;
     },
     [](VectorState* want) { want->cycles = 3; }},
};

std::string hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "$%0*X", digits, v);
  return buf;
}

// Runs one vector against `want`; returns an empty string when everything
// matches, else what differs.
std::string run_case(const nlohmann::json& t, const VectorState& want) {
  SparseMemory mem;
  Interp816 cpu{};
  cpu.user_data = &mem;
  cpu.read_byte = mem_read;
  cpu.write_byte = mem_write;
  VectorState in = read_state(t.at("initial"));
  for (const auto& pair : t.at("initial").at("ram")) mem.bytes[pair[0].get<uint32_t>()] = pair[1].get<uint8_t>();
  cpu.a = in.a;
  cpu.x = in.x;
  cpu.y = in.y;
  cpu.s = in.s;  // emulation mode: setFlags puts it in page 1, as the hardware sees it
  cpu.pc = in.pc;
  cpu.d = in.d;
  cpu.db = in.dbr;
  cpu.pb = in.pbr;
  cpu.flag_e = in.e;
  interp816_setFlags(&cpu, in.p);

  int cycles = interp816_runOpcode(&cpu);

  std::string diff;
  auto check = [&](const char* name, unsigned got, unsigned expected, int digits) {
    if (got != expected) diff += std::string(" ") + name + "=" + hex(got, digits) + " want " + hex(expected, digits);
  };
  check("PC", cpu.pc, want.pc, 4);
  check("S", cpu.s, want.s, 4);
  check("A", cpu.a, want.a, 4);
  check("X", cpu.x, want.x, 4);
  check("Y", cpu.y, want.y, 4);
  check("D", cpu.d, want.d, 4);
  check("DB", cpu.db, want.dbr, 2);
  check("PB", cpu.pb, want.pbr, 2);
  check("P", interp816_getFlags(&cpu), want.p, 2);
  check("E", cpu.flag_e, want.e, 1);
  std::unordered_set<uint32_t> listed;
  for (const auto& pair : t.at("final").at("ram")) {
    uint32_t addr = pair[0].get<uint32_t>();
    listed.insert(addr);
    uint8_t expected = pair[1].get<uint8_t>();
    uint8_t got = mem_read(&mem, addr);
    if (got != expected) diff += " ram[" + hex(addr, 6) + "]=" + hex(got, 2) + " want " + hex(expected, 2);
  }
  for (uint32_t addr : mem.writes)
    if (!listed.count(addr)) diff += " wrote " + hex(addr, 6) + " (not a byte of the vector)";
  check("cycles", static_cast<unsigned>(cycles), want.cycles, 1);
  return diff;
}

std::string vector_dir() { return ardenfall_test::testdata_dir() + "/65816"; }

std::vector<std::string> vector_files() { return ardenfall_test::list_files(vector_dir(), ".json"); }

std::string param_name(const testing::TestParamInfo<std::string>& info) {
  std::string n = info.param.substr(0, info.param.size() - 5);  // without ".json"
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// Every case of one file; returns one message per failure (at most five
// cases by name, then the count).
std::vector<std::string> check_file(const std::string& name, const nlohmann::json& doc) {
  std::vector<std::string> out;
  if (!doc.is_array() || doc.empty()) return {name + ": no test cases"};
  int failed = 0;
  for (const auto& t : doc) {
    std::string case_name = name + " case \"" + t.value("name", "?") + "\"";
    VectorState want = read_state(t.at("final"));
    want.cycles = static_cast<uint32_t>(t.at("cycles").size());
    std::string listed_as;
    for (const KnownDifference& k : kKnownDifferences) {
      if (!k.covers(t)) continue;
      // The difference must still occur: the vector's own values must fail.
      if (run_case(t, want).empty())
        out.push_back(case_name + ": the listed difference \"" + k.name + "\" no longer occurs: remove it from the list");
      k.promise(&want);
      listed_as = std::string(" (listed difference \"") + k.name + "\": " + k.reason + ")";
    }
    std::string diff = run_case(t, want);
    if (!diff.empty() && ++failed <= 5) out.push_back(case_name + ":" + diff + listed_as);
  }
  if (failed > 5) out.push_back(name + ": " + std::to_string(failed) + " of " + std::to_string(doc.size()) + " cases differ");
  return out;
}

class Interp816Vectors : public testing::TestWithParam<std::string> {};

TEST_P(Interp816Vectors, EveryCaseMatches) {
  const std::string& name = GetParam();
  std::ifstream in(vector_dir() + "/" + name);
  nlohmann::json doc;
  try {
    in >> doc;
  } catch (const std::exception& e) {
    FAIL() << name << ": unreadable: " << e.what();
  }
  for (const std::string& failure : check_file(name, doc)) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Files, Interp816Vectors, testing::ValuesIn(vector_files()), param_name);
// Without test data the parameterised cases vanish; the folder test below
// fails instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Interp816Vectors);

TEST(Interp816VectorsData, FolderHoldsVectorFiles) {
  EXPECT_FALSE(vector_files().empty()) << "no vector files (*.json) in " << vector_dir()
                                       << ": set ARDENFALL_TESTDATA to the outside test data folder";
}

// The harness on vectors of the families the folder may not hold, written by
// hand from the 65816's rules in the vectors' own format: block moves (one
// byte per step), WAI and STP, BRK and RTI in emulation mode, COP in native
// mode, a 65816 stack instruction leaving page 1 in emulation mode, and the
// listed differences.
struct Regs {
  uint16_t pc, s, a, x, y, d;
  uint8_t p, dbr, pbr, e;
};
using Ram = std::vector<std::pair<uint32_t, uint8_t>>;

nlohmann::json state(const Regs& r, const Ram& ram) {
  nlohmann::json j = {{"pc", r.pc}, {"s", r.s},     {"p", r.p},     {"a", r.a},     {"x", r.x}, {"y", r.y},
                      {"dbr", r.dbr}, {"d", r.d}, {"pbr", r.pbr}, {"e", r.e}, {"ram", nlohmann::json::array()}};
  for (const auto& [addr, value] : ram) j["ram"].push_back({addr, value});
  return j;
}

nlohmann::json vector_case(const char* name, const Regs& in, const Ram& ram_in, const Regs& out, const Ram& ram_out,
                           int cycles) {
  nlohmann::json c = nlohmann::json::array();
  for (int k = 0; k < cycles; k++) c.push_back({0, nullptr, "--------"});
  return {{"name", name}, {"initial", state(in, ram_in)}, {"final", state(out, ram_out)}, {"cycles", c}};
}

const nlohmann::json kPea = vector_case(
    "pea c2ae", {0x8000, 0x01FF, 0, 0, 0x1234, 0, 0x00, 0, 0, 0}, {{0x8000, 0xF4}, {0x8001, 0xAE}, {0x8002, 0xC2}},
    {0x8003, 0x01FD, 0, 0, 0x1234, 0, 0x00, 0, 0, 0},
    {{0x8000, 0xF4}, {0x8001, 0xAE}, {0x8002, 0xC2}, {0x01FF, 0xC2}, {0x01FE, 0xAE}}, 5);

TEST(Interp816VectorHarness, RunsTheFamiliesTheFolderMayNotHold) {
  nlohmann::json doc = nlohmann::json::array({
      // MVN $7F,$7E ($54 dst src) with 16-bit indexes: one byte, then again.
      vector_case("mvn", {0x8000, 0x01FF, 0x0002, 0x1000, 0x2000, 0, 0x00, 0x00, 0, 0},
                  {{0x8000, 0x54}, {0x8001, 0x7F}, {0x8002, 0x7E}, {0x7E1000, 0x11}, {0x7F2000, 0}},
                  {0x8000, 0x01FF, 0x0001, 0x1001, 0x2001, 0, 0x00, 0x7F, 0, 0},
                  {{0x8000, 0x54}, {0x8001, 0x7F}, {0x8002, 0x7E}, {0x7E1000, 0x11}, {0x7F2000, 0x11}}, 7),
      // MVP $01,$02 with 8-bit indexes, last byte: X wraps to $FF.
      vector_case("mvp", {0x8000, 0x01FF, 0x0000, 0x00, 0x05, 0, 0x30, 0x00, 0, 0},
                  {{0x8000, 0x44}, {0x8001, 0x01}, {0x8002, 0x02}, {0x020000, 0x5A}, {0x010005, 0}},
                  {0x8003, 0x01FF, 0xFFFF, 0xFF, 0x04, 0, 0x30, 0x01, 0, 0},
                  {{0x8000, 0x44}, {0x8001, 0x01}, {0x8002, 0x02}, {0x020000, 0x5A}, {0x010005, 0x5A}}, 7),
      vector_case("wai", {0x8000, 0x01FF, 0, 0, 0, 0, 0x00, 0, 0, 0}, {{0x8000, 0xCB}},
                  {0x8001, 0x01FF, 0, 0, 0, 0, 0x00, 0, 0, 0}, {{0x8000, 0xCB}}, 3),
      // STP with the halted processor's further cycles listed.
      vector_case("stp", {0x8000, 0x01FF, 0, 0, 0, 0, 0x00, 0, 0, 0}, {{0x8000, 0xDB}},
                  {0x8001, 0x01FF, 0, 0, 0, 0, 0x00, 0, 0, 0}, {{0x8000, 0xDB}}, 9),
      // BRK in emulation mode: PC and P (break bit set), vector $FFFE.
      vector_case("brk e", {0x1234, 0x01FF, 0, 0, 0, 0, 0x39, 0, 0, 1},
                  {{0x1234, 0x00}, {0x1235, 0xEE}, {0xFFFE, 0x00}, {0xFFFF, 0x90}},
                  {0x9000, 0x01FC, 0, 0, 0, 0, 0x35, 0, 0, 1},
                  {{0x1234, 0x00}, {0x1235, 0xEE}, {0xFFFE, 0x00}, {0xFFFF, 0x90}, {0x01FF, 0x12}, {0x01FE, 0x36},
                   {0x01FD, 0x39}},
                  7),
      // COP in native mode: PB, PC, P, vector $FFE4.
      vector_case("cop n", {0x3456, 0x1FFF, 0, 0, 0, 0, 0x00, 0, 0x12, 0},
                  {{0x123456, 0x02}, {0x123457, 0xAB}, {0xFFE4, 0x00}, {0xFFE5, 0xA0}},
                  {0xA000, 0x1FFB, 0, 0, 0, 0, 0x04, 0, 0x00, 0},
                  {{0x123456, 0x02}, {0x123457, 0xAB}, {0xFFE4, 0x00}, {0xFFE5, 0xA0}, {0x1FFF, 0x12}, {0x1FFE, 0x34},
                   {0x1FFD, 0x58}, {0x1FFC, 0x00}},
                  8),
      // RTI in emulation mode pulls P and PC only.
      vector_case("rti e", {0x8000, 0x01FC, 0, 0, 0, 0, 0x34, 0, 0x05, 1},
                  {{0x058000, 0x40}, {0x01FD, 0xC3}, {0x01FE, 0x00}, {0x01FF, 0x90}},
                  {0x9000, 0x01FF, 0, 0, 0, 0, 0xF3, 0, 0x05, 1},
                  {{0x058000, 0x40}, {0x01FD, 0xC3}, {0x01FE, 0x00}, {0x01FF, 0x90}}, 6),
      // PHD at S = $0100 in emulation mode writes $0100 and $00FF.
      vector_case("phd e", {0x8000, 0x0100, 0, 0, 0, 0x1234, 0x34, 0, 0, 1}, {{0x8000, 0x0B}},
                  {0x8001, 0x01FE, 0, 0, 0, 0x1234, 0x34, 0, 0, 1},
                  {{0x8000, 0x0B}, {0x0100, 0x12}, {0x00FF, 0x34}}, 4),
      kPea,
  });
  std::vector<std::string> failures = check_file("hand-made", doc);
  for (const std::string& f : failures) ADD_FAILURE() << f;

  // A wrong vector is reported by file and case name.
  nlohmann::json wrong = nlohmann::json::array({doc[2]});
  wrong[0]["final"]["pc"] = 0x8002;
  failures = check_file("wrong.json", wrong);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("wrong.json case \"wai\": PC=$8001 want $8002"), std::string::npos) << failures[0];

  // A listed difference the vector no longer shows fails the list.
  nlohmann::json stale = nlohmann::json::array({kPea});
  stale[0]["final"]["y"] = 0;
  failures = check_file("stale.json", stale);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("\"PEA $C2AE clears Y\" no longer occurs"), std::string::npos) << failures[0];

  // An empty file is a failure, not a pass.
  EXPECT_EQ(check_file("empty.json", nlohmann::json::array()).size(), 1u);
}

}  // namespace
