// The machine's core register record: reset, packed flags, its 24-byte block.
#include <cstring>
#include <vector>

#include "machine/cpu.h"
#include "common/state_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(CoreCpu, ResetAndFlags) {
  Cpu* cpu = cpu_init();
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu_getFlags(cpu), 0);
  // Dirtied first, so the zero after the reset proves that cpu_reset clears it. The flags go from
  // 0 after cpu_init to 0x34, which is 0x04 + 0x10 + 0x20.
  cpu->a = 0x1234;
  cpu_reset(cpu);
  EXPECT_EQ(cpu->a, 0);
  EXPECT_EQ(cpu->s, 0x0100);
  EXPECT_EQ(cpu_getFlags(cpu), 0x34);  // I, X, M
  EXPECT_EQ(cpu->flag_e, 1);
  struct Case {
    uint8_t e, p;
    uint16_t x, y, s;
    uint8_t expect_p;
    uint16_t expect_x, expect_y, expect_s;
  } cases[] = {
      {0, 0xC3, 0x1234, 0x5678, 0x01FF, 0xC3, 0x1234, 0x5678, 0x01FF},  // native, X clear
      {0, 0x10, 0x1234, 0x5678, 0x01FF, 0x10, 0x0034, 0x0078, 0x01FF},  // native, X set
      {1, 0x00, 0x1234, 0x5678, 0x02FF, 0x30, 0x0034, 0x0078, 0x01FF},  // emulation
      {0, 0xFF, 0x00AB, 0x00CD, 0x1FFF, 0xFF, 0x00AB, 0x00CD, 0x1FFF},
  };
  // flag_e and the registers are set before cpu_setFlags because that call narrows them. In
  // emulation p 0x00 comes back as 0x30, x 0x1234 becomes 0x0034 and s 0x02FF is pulled to 0x01FF;
  // the native row with 0xFF keeps s at 0x1FFF.
  for (const Case& c : cases) {
    cpu->flag_e = c.e;
    cpu->x = c.x;
    cpu->y = c.y;
    cpu->s = c.s;
    cpu_setFlags(cpu, c.p);
    EXPECT_EQ(cpu_getFlags(cpu), c.expect_p) << int(c.p);
    EXPECT_EQ(cpu->x, c.expect_x) << int(c.p);
    EXPECT_EQ(cpu->y, c.expect_y) << int(c.p);
    EXPECT_EQ(cpu->s, c.expect_s) << int(c.p);
  }
  // Bits in their places: C Z I D X M V N.
  cpu->flag_e = 0;
  // This needs native mode: emulation forces bits 4 and 5 on, so a single bit would not read back
  // alone.
  for (int bit = 0; bit < 8; ++bit) {
    cpu_setFlags(cpu, uint8_t(1 << bit));
    EXPECT_EQ(cpu_getFlags(cpu), 1 << bit) << bit;
  }
  EXPECT_EQ(cpu->flag_v, 0);
  cpu_setFlags(cpu, 0x40);
  EXPECT_EQ(cpu->flag_v, 1);
  EXPECT_EQ(cpu_getFlags(nullptr), 0);
  cpu_setFlags(nullptr, 0);
  cpu_reset(nullptr);
  cpu_free(cpu);
}

TEST(CoreCpu, SnapshotBlock) {
  Cpu* cpu = cpu_init();
  cpu->a = 0x1122;
  cpu->x = 0x3344;
  cpu->y = 0x5566;
  cpu->s = 0x7788;
  cpu->pc = 0x99AA;
  cpu->d = 0xBBCC;
  cpu->pb = 0xDD;
  cpu->db = 0xEE;
  cpu->flag_c = 1;
  cpu->flag_n = 1;
  cpu->flag_e = 1;
  std::vector<uint8_t> block(24);
  StateStream s = StateStreamMemorySave(block.data(), block.size());
  cpu_saveload(cpu, &s);
  // Six words, low byte first, fill bytes 0-11, then pb and db, then one byte per flag from 14.
  // The three flags set above land at 14 (C), 17 (N) and 22 (E).
  const uint8_t expect[24] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xCC, 0xBB,
                              0xDD, 0xEE, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(block.data(), expect, 24));

  Cpu* other = cpu_init();
  cpu_reset(other);
  const Cpu reset = *other;
  // Any cut from 0 to 23 bytes must fail with the registers untouched, so a loader may not commit
  // values while it is still reading.
  for (size_t n = 0; n < 24; ++n) {
    StateStream t = StateStreamMemoryLoad(block.data(), n);
    cpu_saveload(other, &t);
    EXPECT_TRUE(t.mem.failed) << n;
    EXPECT_EQ(0, std::memcmp(other, &reset, sizeof reset)) << n;
  }
  // A flag byte must be 0 or 1; a 2 at any offset from 14 to 22 refuses the whole block.
  for (size_t flag = 14; flag < 23; ++flag) {
    std::vector<uint8_t> bad = block;
    bad[flag] = 2;
    StateStream t = StateStreamMemoryLoad(bad.data(), bad.size());
    cpu_saveload(other, &t);
    EXPECT_TRUE(t.mem.failed) << flag;
    EXPECT_EQ(0, std::memcmp(other, &reset, sizeof reset)) << flag;
  }
  StateStream l = StateStreamMemoryLoad(block.data(), block.size());
  cpu_saveload(other, &l);
  EXPECT_FALSE(l.mem.failed);
  EXPECT_EQ(0, std::memcmp(other, cpu, sizeof *cpu));
  cpu_free(other);
  cpu_free(cpu);
}

}  // namespace
