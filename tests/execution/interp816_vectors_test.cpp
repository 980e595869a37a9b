// The interpreter against the public single-step 65816 vectors: every file
// of $ARDENFALL_TESTDATA/65816 is run case by case through
// interp816_runOpcode with byte callbacks over a sparse 24-bit memory, and
// registers, flags and every listed RAM byte are compared.
//
// Where the interpreter deliberately differs from the hardware the vectors
// were recorded on, only what it promises is compared:
// - TCS and TXS in emulation mode copy all 16 bits into S (the runtime's
//   generated code relies on it); the hardware forces the high byte to $01.
//   For these two opcodes in emulation mode S is compared as "A" or "X".
// - Cycle counts are CPU cycles from the base table and its penalties, not
//   bus cycles; for the opcodes in this data set they coincide, so the count
//   of listed bus cycles is compared too.
// - In emulation mode the interpreter keeps S in page 1 at every single step
//   of the 65816's own stack instructions (PEA, PEI, PER, PHD, PLD, JSL,
//   RTL, JSR (abs,X), PLB), as its rule for the runtime says; the hardware
//   lets S leave page 1 within such an instruction and puts it back at the
//   end. Cases of these opcodes whose stack bytes straddle the page edge are
//   not compared (they are counted and named in the summary).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "execution/interp816.h"
#include "tests/support/test_support.h"

namespace {

struct SparseMemory {
  std::unordered_map<uint32_t, uint8_t> bytes;
};

uint8_t mem_read(void* user, uint32_t addr) {
  auto* m = static_cast<SparseMemory*>(user);
  auto it = m->bytes.find(addr & 0xFFFFFF);
  return it == m->bytes.end() ? 0 : it->second;
}

void mem_write(void* user, uint32_t addr, uint8_t value) {
  static_cast<SparseMemory*>(user)->bytes[addr & 0xFFFFFF] = value;
}

struct VectorState {
  uint16_t pc, s, a, x, y, d;
  uint8_t p, dbr, pbr, e;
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
  return v;
}

std::string hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "$%0*X", digits, v);
  return buf;
}

// Stack bytes pushed (negative) or pulled (positive) by the 65816's own
// stack instructions; 0 for every other opcode.
int new_stack_bytes(uint8_t opcode) {
  switch (opcode) {
    case 0xF4: case 0xD4: case 0x62: case 0x0B: case 0xFC: return -2;
    case 0x22: return -3;
    case 0x2B: return 2;
    case 0x6B: return 3;
    case 0xAB: return 1;
    default: return 0;
  }
}

// Whether an emulation-mode case of such an instruction has its stack bytes
// across the edge of page 1 (where the interpreter's rule differs).
bool straddles_page_one(const nlohmann::json& t, uint8_t opcode) {
  int n = new_stack_bytes(opcode);
  if (!n || t.at("initial").at("e").get<int>() == 0) return false;
  int s = t.at("initial").at("s").get<int>() & 0xFF;
  return n > 0 ? s + n > 0xFF : s < -n - 1;
}

// Runs one case; returns an empty string when it matches, else what differs.
std::string run_case(const nlohmann::json& t, uint8_t opcode) {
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
  cpu.s = in.s;
  cpu.pc = in.pc;
  cpu.d = in.d;
  cpu.db = in.dbr;
  cpu.pb = in.pbr;
  cpu.flag_e = in.e;
  interp816_setFlags(&cpu, in.p);

  int cycles = interp816_runOpcode(&cpu);

  VectorState want = read_state(t.at("final"));
  std::string diff;
  auto check = [&](const char* name, unsigned got, unsigned expected, int digits) {
    if (got != expected) diff += std::string(" ") + name + "=" + hex(got, digits) + " want " + hex(expected, digits);
  };
  bool e_mode = in.e != 0;
  if (e_mode && (opcode == 0x1B || opcode == 0x9A)) {
    check("S", cpu.s, opcode == 0x1B ? in.a : in.x, 4);
    check("S.lo", cpu.s & 0xFF, want.s & 0xFF, 2);
  } else {
    check("S", cpu.s, want.s, 4);
  }
  check("PC", cpu.pc, want.pc, 4);
  check("A", cpu.a, want.a, 4);
  check("X", cpu.x, want.x, 4);
  check("Y", cpu.y, want.y, 4);
  check("D", cpu.d, want.d, 4);
  check("DB", cpu.db, want.dbr, 2);
  check("PB", cpu.pb, want.pbr, 2);
  check("P", interp816_getFlags(&cpu), want.p, 2);
  check("E", cpu.flag_e, want.e, 1);
  for (const auto& pair : t.at("final").at("ram")) {
    uint32_t addr = pair[0].get<uint32_t>();
    uint8_t expected = pair[1].get<uint8_t>();
    uint8_t got = mem_read(&mem, addr);
    if (got != expected) diff += " ram[" + hex(addr, 6) + "]=" + hex(got, 2) + " want " + hex(expected, 2);
  }
  check("cycles", static_cast<unsigned>(cycles), static_cast<unsigned>(t.at("cycles").size()), 1);
  return diff;
}

TEST(Interp816Vectors, EveryFileEveryCase) {
  std::string dir = ardenfall_test::testdata_dir() + "/65816";
  std::vector<std::string> files = ardenfall_test::list_files(dir, ".json");
  ASSERT_FALSE(files.empty()) << "no vector files in " << dir;
  size_t total = 0;
  for (const std::string& name : files) {
    std::ifstream in(dir + "/" + name);
    nlohmann::json doc;
    try {
      in >> doc;
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": unreadable: " << e.what();
      continue;
    }
    if (!doc.is_array() || doc.empty()) {
      ADD_FAILURE() << name << ": no test cases in " << dir << "/" << name;
      continue;
    }
    uint8_t opcode = static_cast<uint8_t>(std::stoul(name.substr(0, 2), nullptr, 16));
    int failed = 0, page_edge = 0;
    for (const auto& t : doc) {
      if (straddles_page_one(t, opcode)) {
        page_edge++;
        continue;
      }
      total++;
      std::string diff = run_case(t, opcode);
      if (!diff.empty() && ++failed <= 5) ADD_FAILURE() << name << " case \"" << t.value("name", "?") << "\":" << diff;
    }
    if (failed > 5) ADD_FAILURE() << name << ": " << failed << " of " << doc.size() << " cases differ";
    if (page_edge) RecordProperty(name + " page-edge cases not compared", page_edge);
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
