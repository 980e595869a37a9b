/*
 * Keeps up to eight pads in one state block and serves them to the game by two routes: bit by bit
 * through the serial ports, and as whole words through the auto-read registers. latch freezes the
 * live buttons and rewinds the serial positions, and port_pads decides which pads stand behind a
 * port. With no tap attached the buttons come from the Snes object's pad_state; with one, from
 * joypad_set_pad. The same block is saved and restored as the snapshot.
 */
#include "machine/joypad.h"

#include <cstring>

#include "machine/snes.h"
#include "common/state_stream.h"

namespace {

// The whole joypad state; its bytes are the snapshot block.
struct JoypadState {
  // Live buttons, 12 bits each; bit 0 is the first one shifted out.
  uint16_t pad[8];
  uint8_t connected[8];
  uint8_t multitap[2];
  uint8_t io6;
  uint8_t io7;
  uint16_t latched[8];
  // 0 to 15 is the next button bit, 16 the presence bit of a tap, and beyond that reads give ones.
  uint8_t serial_pos[4];  // port 0 pair 1, port 0 pair 2, port 1 pair 1, port 1 pair 2
  uint16_t auto_word[4];  // $4218, $421A, $421C, $421E
  uint8_t auto_valid;
  uint8_t reserved;
};
static_assert(sizeof(JoypadState) == kJoypadStateBytes);
static_assert(offsetof(JoypadState, latched) == 28);
static_assert(offsetof(JoypadState, serial_pos) == 44);
static_assert(offsetof(JoypadState, auto_word) == 48);
static_assert(offsetof(JoypadState, auto_valid) == 56);

// $4201 powers up as $FF: both select lines high, so a game that never writes
// it reads the first pair of a multitap (players 1 and 2 on port 1).
JoypadState s_joy = [] {
  JoypadState j{};
  j.connected[0] = j.connected[1] = 1;
  j.io6 = j.io7 = 1;
  return j;
}();

bool any_tap() { return s_joy.multitap[0] || s_joy.multitap[1]; }

// The pads that the attached taps make present are marked connected; a reset
// clears the others first, a tap change only adds (a pad the host marked
// stays marked).
void apply_connected_rule() {
  int n = joypad_player_count();
  for (int i = 0; i < n; ++i) s_joy.connected[i] = 1;
}

// Pads behind a port: data 1 and data 2 for the given select line (-1: none).
void port_pads(int port, bool select_high, int* d1, int* d2) {
  bool t0 = s_joy.multitap[0], t1 = s_joy.multitap[1];
  *d2 = -1;
  if (port == 0) {
    if (t0) {
      *d1 = select_high ? 0 : 2;
      *d2 = select_high ? 1 : 3;
    } else {
      *d1 = 0;
    }
  } else {
    if (t1) {
      // Port 1 is numbered after port 0: a tap there uses pads 0 to 3, a plain pad only pad 0.
      // With a tap on port 1 alone, select low gives pads 3 and 4.
      int base = t0 ? 4 : 1;
      *d1 = base + (select_high ? 0 : 2);
      *d2 = base + (select_high ? 1 : 3);
    } else {
      *d1 = t0 ? 4 : 1;
    }
  }
}

bool port_select_high(int port) { return (port == 0 ? s_joy.io6 : s_joy.io7) != 0; }

void latch(Snes* snes) {
  // Without taps pad_state overwrites whatever joypad_set_pad stored for pads 0 and 1.
  if (!any_tap() && snes) {
    s_joy.pad[0] = snes->pad_state[0] & 0xFFF;
    s_joy.pad[1] = snes->pad_state[1] & 0xFFF;
  }
  std::memcpy(s_joy.latched, s_joy.pad, sizeof s_joy.latched);
  std::memset(s_joy.serial_pos, 0, sizeof s_joy.serial_pos);
  if (snes) {
    snes->joy_serial_pos[0] = snes->joy_serial_pos[1] = 0;
    snes->joy_latched[0] = s_joy.pad[0];
    snes->joy_latched[1] = s_joy.pad[1];
  }
}

// Stops at 255, since wrapping to 0 would make a long run of reads return button bits again.
uint8_t bump(uint8_t p) { return p == 255 ? 255 : uint8_t(p + 1); }

}  // namespace

void joypad_set_pad(int i, uint16_t word) {
  if (i < 0 || i > 7) return;
  s_joy.pad[i] = word & 0xFFF;
}

uint16_t joypad_get_pad(int i) { return (i < 0 || i > 7) ? 0 : s_joy.pad[i]; }

void joypad_set_connected(int i, bool on) {
  if (i < 0 || i > 7) return;
  s_joy.connected[i] = on ? 1 : 0;
}

bool joypad_get_connected(int i) { return i >= 0 && i <= 7 && s_joy.connected[i]; }

void joypad_set_multitap(int port, bool on) {
  if (port < 0 || port > 1) return;
  uint8_t v = on ? 1 : 0;
  if (s_joy.multitap[port] == v) return;
  s_joy.multitap[port] = v;
  apply_connected_rule();
}

bool joypad_get_multitap(int port) { return port >= 0 && port <= 1 && s_joy.multitap[port]; }

int joypad_player_count() {
  // A tap replaces one pad by four, so the count goes 2, 5, 8.
  int taps = (s_joy.multitap[0] ? 1 : 0) + (s_joy.multitap[1] ? 1 : 0);
  return taps == 2 ? 8 : taps == 1 ? 5 : 2;
}

void joypad_write_strobe(Snes* snes, uint8_t value) {
  uint8_t bit = value & 1;
  uint8_t prev = snes ? snes->joy_strobe : 0;
  // Latches while the strobe is set and once more on the write that clears it. Writing 0 when it
  // is already 0 must not rewind a read in progress.
  if (bit || prev) latch(snes);
  if (snes) snes->joy_strobe = bit;
}

void joypad_write_iobit(Snes* snes, uint8_t value) {
  s_joy.io6 = (value >> 6) & 1;
  s_joy.io7 = (value >> 7) & 1;
}

uint8_t joypad_read_iobit() { return uint8_t(s_joy.io7 << 7 | s_joy.io6 << 6); }

static uint8_t read_port(Snes* snes, int port, bool data1_only) {
  if (port < 0 || port > 1) return 1;
  if (!snes) return 1;
  bool strobe = snes->joy_strobe & 1;
  if (s_joy.multitap[port]) {
    // Data 2 high and data 1 low while the strobe is high is how a game recognises a tap.
    if (strobe) return data1_only ? 0 : 2;
    bool high = port_select_high(port);
    int d1, d2;
    port_pads(port, high, &d1, &d2);
    // Each pair has its own position, so a game can read 16 bits with select high, switch to low
    // and start the other pair at bit 0.
    uint8_t& p = s_joy.serial_pos[port * 2 + (high ? 0 : 1)];
    uint8_t r;
    if (p < 16) {
      r = uint8_t((s_joy.latched[d1] >> p) & 1) | uint8_t(((s_joy.latched[d2] >> p) & 1) << 1);
      ++p;
    } else if (p == 16) {
      // The 17th read tells which of the two pads are present; later reads return ones.
      r = uint8_t(s_joy.connected[d1] ? 1 : 0) | uint8_t(s_joy.connected[d2] ? 2 : 0);
      p = 17;
    } else {
      r = 3;
      p = bump(p);
    }
    return data1_only ? (r & 1) : r;
  }
  int d1, d2;
  port_pads(port, true, &d1, &d2);
  if (strobe) {
    // A high strobe shows the first button of the live pad and moves no position.
    uint16_t word = any_tap() ? s_joy.pad[d1] : snes->pad_state[port];
    return word & 1;
  }
  uint8_t& p = s_joy.serial_pos[port * 2];
  uint8_t r;
  if (p < 16) {
    r = (s_joy.latched[d1] >> p) & 1;
    ++p;
  } else {
    r = 1;
    p = bump(p);
  }
  if (snes->joy_serial_pos[port] < 16) ++snes->joy_serial_pos[port];
  return r;
}

uint8_t joypad_read_port(Snes* snes, int port) { return read_port(snes, port, false); }
uint8_t joypad_read_serial(Snes* snes, int port) { return read_port(snes, port, true); }

// Mirrors the bits, as auto-read puts the first serial bit at the top: $0001 becomes $8000 and
// $0800 becomes $0010. The low four result bits are 0 for a 12-bit pad word.
uint16_t joypad_auto_read_word(uint16_t word) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i)
    if (word & (1u << i)) r |= uint16_t(0x8000u >> i);
  return r;
}

uint8_t joypad_auto_read_reg(uint16_t word, bool high) {
  uint16_t r = joypad_auto_read_word(word);
  return high ? uint8_t(r >> 8) : uint8_t(r);
}

void joypad_auto_read(Snes* snes) {
  latch(snes);
  for (int port = 0; port < 2; ++port) {
    bool high = port_select_high(port);
    int d1, d2;
    port_pads(port, high, &d1, &d2);
    s_joy.auto_word[port] = joypad_auto_read_word(s_joy.latched[d1]);
    // Data 1 of both ports fills $4218 and $421A, data 2 fills $421C and $421E.
    s_joy.auto_word[port + 2] = d2 >= 0 ? joypad_auto_read_word(s_joy.latched[d2]) : 0;
    // The auto-read has used up the 16 button bits of the selected pair, so a manual read goes on
    // after them. The other pair stays at 0.
    s_joy.serial_pos[port * 2 + (s_joy.multitap[port] && !high ? 1 : 0)] = 16;
  }
  if (snes) snes->joy_serial_pos[0] = snes->joy_serial_pos[1] = 16;
  s_joy.auto_valid = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t reg) {
  if (reg < 0x4218 || reg > 0x421F) return 0;
  unsigned idx = (reg - 0x4218u) / 2;
  bool high = (reg & 1) != 0;
  if (any_tap()) {
    // With a tap the registers give the words of the last auto-read, 0 before the first; without
    // one they follow pad_state directly.
    if (!s_joy.auto_valid) return 0;
    uint16_t w = s_joy.auto_word[idx];
    return high ? uint8_t(w >> 8) : uint8_t(w);
  }
  if (idx >= 2 || !snes) return 0;
  return joypad_auto_read_reg(snes->pad_state[idx] & 0xFFF, high);
}

void joypad_reset_state() {
  uint8_t taps[2] = {s_joy.multitap[0], s_joy.multitap[1]};
  s_joy = JoypadState{};  // every pad disconnected
  // The taps outlive a reset and must be back in place before apply_connected_rule, which counts
  // them.
  s_joy.multitap[0] = taps[0];
  s_joy.multitap[1] = taps[1];
  s_joy.io6 = s_joy.io7 = 1;
  apply_connected_rule();
}

// serial_pos needs no check, because any value from 16 up reads as past the buttons.
static bool joypad_block_valid(const JoypadState& j) {
  for (int i = 0; i < 8; ++i)
    if (j.pad[i] > 0xFFF || j.latched[i] > 0xFFF || j.connected[i] > 1) return false;
  return j.multitap[0] <= 1 && j.multitap[1] <= 1 && j.io6 <= 1 && j.io7 <= 1 && j.auto_valid <= 1;
}

void joypad_saveload(StateStream* stream) {
  // Works on a copy, so a failed transfer or a rejected block leaves the live state as it was.
  JoypadState block = s_joy;
  block.reserved = 0;
  if (!RtlStateTransferBlock(stream, &block, sizeof block)) return;
  if (!RtlStateAccept(stream, joypad_block_valid(block))) return;
  s_joy = block;
}

// Points at the live state, not a copy: the bytes change with later calls and must not be freed.
const uint8_t* joypad_state_blob(size_t* size_out) {
  if (size_out) *size_out = sizeof s_joy;
  return reinterpret_cast<const uint8_t*>(&s_joy);
}
