// Joypads behind zero, one or two multitaps: serial reads, auto read, limits.
#include "machine_fixture.h"

#include <string>

namespace {

struct Joypads : MachineFixture {
  void strobe() {
    snes_writeReg(snes, 0x4016, 1);
    snes_writeReg(snes, 0x4016, 0);
  }
  void select(bool port0_high, bool port1_high) {
    snes_writeReg(snes, 0x4201, uint8_t((port0_high ? 0x40 : 0) | (port1_high ? 0x80 : 0)));
  }
  // 16 serial reads of a port: data 1 in bits 0-15, data 2 in bits 16-31.
  uint32_t shift(int port) {
    uint32_t w = 0;
    for (int i = 0; i < 16; ++i) {
      uint8_t r = snes_readReg(snes, uint16_t(0x4016 + port));
      w |= uint32_t(r & 1) << i | uint32_t((r >> 1) & 1) << (16 + i);
    }
    return w;
  }
  void set_pads() {
    for (int i = 0; i < 8; ++i) joypad_set_pad(i, uint16_t(0x100 + i));
  }
};

TEST_F(Joypads, PlainPortsShiftPadsOneAndTwo) {
  snes->pad_state[0] = 0x0A5;
  snes->pad_state[1] = 0x5A0;
  strobe();
  EXPECT_EQ(shift(0), 0x0A5u);
  EXPECT_EQ(shift(1), 0x5A0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(snes_readReg(snes, 0x4016), 1);
    EXPECT_EQ(snes_readReg(snes, 0x4017), 1);
  }
  EXPECT_EQ(snes->joy_serial_pos[0], 16);
  EXPECT_EQ(snes->joy_latched[0], 0x0A5);
  // While the strobe is high the port shows the live B button.
  snes_writeReg(snes, 0x4016, 1);
  snes->pad_state[0] = 0x001;
  EXPECT_EQ(snes_readReg(snes, 0x4016), 1);
  snes->pad_state[0] = 0x000;
  EXPECT_EQ(snes_readReg(snes, 0x4016), 0);
}

TEST_F(Joypads, AutoReadWithoutTapsIsLive) {
  snes->pad_state[0] = 0x001;  // B
  snes->pad_state[1] = 0x800;  // R
  EXPECT_EQ(snes_readReg(snes, 0x4218), 0x00);
  EXPECT_EQ(snes_readReg(snes, 0x4219), 0x80);
  EXPECT_EQ(snes_readReg(snes, 0x421A), 0x10);
  EXPECT_EQ(snes_readReg(snes, 0x421B), 0x00);
  for (uint16_t r = 0x421C; r <= 0x421F; ++r) EXPECT_EQ(snes_readReg(snes, r), 0);
  EXPECT_EQ(joypad_auto_read_word(0x0001), 0x8000);
  EXPECT_EQ(SwapInputBits(0x8421), 0x8421);
  EXPECT_EQ(SwapInputBits(0x0003), 0xC000);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, true), 0x80);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, false), 0x00);
}

TEST_F(Joypads, TapOnPortZero) {
  joypad_set_multitap(0, true);
  EXPECT_EQ(joypad_player_count(), 5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(joypad_get_connected(i), i < 5) << i;
  set_pads();
  // The tap answers 2 while the strobe is high.
  snes_writeReg(snes, 0x4016, 1);
  EXPECT_EQ(snes_readReg(snes, 0x4016), 2);
  snes_writeReg(snes, 0x4016, 0);
  select(true, true);
  // First read: B of pads 0 and 1.
  EXPECT_EQ(snes_readReg(snes, 0x4016), (0x100 & 1) | ((0x101 & 1) << 1));
  for (int i = 1; i < 16; ++i) snes_readReg(snes, 0x4016);
  EXPECT_EQ(snes_readReg(snes, 0x4016), 3);  // 17th: both connected
  EXPECT_EQ(snes_readReg(snes, 0x4016), 3);  // later: 3
  // The second pair with the select line low.
  select(false, true);
  EXPECT_EQ(shift(0), 0x102u | 0x103u << 16);
  // Port 1 carries pad 4 alone.
  EXPECT_EQ(shift(1), 0x104u);
  EXPECT_EQ(snes_readReg(snes, 0x4017), 1);
}

TEST_F(Joypads, TapOnPortOneOnly) {
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 5);
  set_pads();
  strobe();
  select(true, true);
  EXPECT_EQ(shift(0), 0x100u);
  EXPECT_EQ(shift(1), 0x101u | 0x102u << 16);
  select(true, false);
  EXPECT_EQ(shift(1), 0x103u | 0x104u << 16);
  // Pads 3 and 4 connected, so the 17th bit shows both.
  EXPECT_EQ(snes_readReg(snes, 0x4017), 3);
}

TEST_F(Joypads, TwoTapsAndAutoRead) {
  joypad_set_multitap(0, true);
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 8);
  set_pads();
  // With a tap the auto-read registers are 0 until the first auto read.
  EXPECT_EQ(snes_readReg(snes, 0x4219), 0);
  select(true, true);
  joypad_auto_read(snes);
  struct Case {
    uint16_t reg;
    uint16_t pad_word;
  } cases[] = {{0x4218, 0x100}, {0x421A, 0x104}, {0x421C, 0x101}, {0x421E, 0x105}};
  for (const Case& c : cases) {
    uint16_t w = joypad_auto_read_word(c.pad_word);
    EXPECT_EQ(snes_readReg(snes, c.reg), uint8_t(w)) << std::hex << c.reg;
    EXPECT_EQ(snes_readReg(snes, uint16_t(c.reg + 1)), uint8_t(w >> 8)) << std::hex << c.reg;
  }
  // The auto read leaves the pair read at position 16.
  EXPECT_EQ(snes_readReg(snes, 0x4016), 3);
  select(false, false);
  joypad_auto_read(snes);
  EXPECT_EQ(snes_readReg(snes, 0x4218) | snes_readReg(snes, 0x4219) << 8, joypad_auto_read_word(0x102));
  EXPECT_EQ(snes_readReg(snes, 0x421E) | snes_readReg(snes, 0x421F) << 8, joypad_auto_read_word(0x107));
}

TEST_F(Joypads, StrobeTakesRuntimeWordsOnlyWithoutTaps) {
  joypad_set_pad(0, 0x111);
  snes->pad_state[0] = 0x222;
  strobe();
  EXPECT_EQ(joypad_get_pad(0), 0x222);
  joypad_set_multitap(0, true);
  joypad_set_pad(0, 0x333);
  strobe();
  EXPECT_EQ(joypad_get_pad(0), 0x333);
}

TEST_F(Joypads, Limits) {
  joypad_set_pad(8, 0xFFF);
  joypad_set_pad(-1, 0xFFF);
  EXPECT_EQ(joypad_get_pad(8), 0);
  joypad_set_pad(3, 0xFFFF);
  EXPECT_EQ(joypad_get_pad(3), 0xFFF);
  joypad_set_connected(9, true);
  EXPECT_FALSE(joypad_get_connected(9));
  joypad_set_multitap(2, true);
  EXPECT_FALSE(joypad_get_multitap(2));
  EXPECT_EQ(joypad_read_port(snes, 2), 1);
  EXPECT_EQ(joypad_read_port(nullptr, 0), 1);
  EXPECT_EQ(joypad_read_serial(nullptr, 0), 1);
  size_t size = 0;
  EXPECT_NE(joypad_state_blob(&size), nullptr);
  EXPECT_EQ(size, 58u);
  // A reset keeps the taps and their connected rule.
  joypad_set_multitap(1, true);
  joypad_reset_state();
  EXPECT_TRUE(joypad_get_multitap(1));
  EXPECT_EQ(joypad_get_pad(3), 0);
  EXPECT_TRUE(joypad_get_connected(4));
  EXPECT_FALSE(joypad_get_connected(5));
}

// Attaching or removing a tap only marks pads connected; only a reset
// clears the ones beyond the player count.
TEST_F(Joypads, TapChangesOnlyAddConnectedPads) {
  auto connected = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += joypad_get_connected(i) ? '1' : '0';
    return s;
  };
  EXPECT_EQ(connected(), "11000000");
  joypad_set_connected(6, true);
  joypad_set_multitap(0, true);
  EXPECT_EQ(connected(), "11111010");
  joypad_set_multitap(1, true);
  EXPECT_EQ(connected(), "11111111");
  joypad_set_multitap(1, false);
  joypad_set_multitap(0, false);
  EXPECT_EQ(connected(), "11111111");
  joypad_reset_state();
  EXPECT_EQ(connected(), "11000000");
}

TEST_F(Joypads, SelectLinesComeOutOfResetHigh) {
  // $4201 is $FF after reset: a tap's auto read takes the first pair until
  // the game writes the select lines.
  select(false, false);
  joypad_set_multitap(0, true);
  snes_reset(snes, true);
  EXPECT_EQ(snes_readReg(snes, 0x4213), 0xC0);
  set_pads();
  joypad_auto_read(snes);
  EXPECT_EQ(snes_readReg(snes, 0x4218) | snes_readReg(snes, 0x4219) << 8, joypad_auto_read_word(0x100));
  EXPECT_EQ(snes_readReg(snes, 0x421C) | snes_readReg(snes, 0x421D) << 8, joypad_auto_read_word(0x101));
}

TEST_F(Joypads, SerialReadOnTapPortIsDataOneOnly) {
  joypad_set_multitap(0, true);
  set_pads();
  snes_writeReg(snes, 0x4016, 1);
  EXPECT_EQ(joypad_read_serial(snes, 0), 0);
  snes_writeReg(snes, 0x4016, 0);
  select(true, true);
  joypad_set_pad(1, 0xFFF);
  EXPECT_EQ(joypad_read_serial(snes, 0), 0);  // pad 0's B, not pad 1's
}

TEST_F(Joypads, SnapshotBlockRoundTripAndRefusal) {
  joypad_set_multitap(0, true);
  set_pads();
  joypad_auto_read(snes);
  size_t size;
  std::vector<uint8_t> before(joypad_state_blob(&size), joypad_state_blob(nullptr) + 58);
  std::vector<uint8_t> buf(58);
  StateStream s = StateStreamMemorySave(buf.data(), buf.size());
  joypad_saveload(&s);
  ASSERT_EQ(buf, before);
  joypad_reset_state();
  joypad_set_multitap(0, false);
  StateStream l = StateStreamMemoryLoad(buf.data(), buf.size());
  joypad_saveload(&l);
  EXPECT_FALSE(l.mem.failed);
  EXPECT_EQ(std::vector<uint8_t>(joypad_state_blob(nullptr), joypad_state_blob(nullptr) + 58), before);

  struct Bad {
    size_t at;
    uint8_t value;
  } bad[] = {{1, 0x10}, {16, 2}, {24, 2}, {26, 2}, {29, 0x10}, {56, 2}};
  for (const Bad& b : bad) {
    std::vector<uint8_t> broken = buf;
    broken[b.at] = b.value;
    StateStream bl = StateStreamMemoryLoad(broken.data(), broken.size());
    joypad_saveload(&bl);
    EXPECT_TRUE(bl.mem.failed) << b.at;
    EXPECT_EQ(std::vector<uint8_t>(joypad_state_blob(nullptr), joypad_state_blob(nullptr) + 58), before) << b.at;
  }
  for (size_t n = 0; n < 58; ++n) {
    StateStream bl = StateStreamMemoryLoad(buf.data(), n);
    joypad_saveload(&bl);
    EXPECT_TRUE(bl.mem.failed) << n;
  }
}

}  // namespace
