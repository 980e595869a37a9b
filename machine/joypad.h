// Joypads and multitaps: up to eight pads behind two optional multitaps, the
// serial ports $4016/$4017 and the auto-read registers $4218-$421F.
#pragma once

#include <cstddef>
#include <cstdint>

// Interface between the console's registers, the host's input and the pad state. The host sets
// pads and taps, the bus side writes strobe and select lines and reads ports, and joypad_auto_read
// must run before the auto-read registers show tap pads.
struct Snes;
struct StateStream;

// The fields add up without padding: 28 + 16 + 4 + 8 + 2.
constexpr uint32_t kJoypadStateBytes = 58;

void joypad_set_pad(int i, uint16_t word);
uint16_t joypad_get_pad(int i);
void joypad_set_connected(int i, bool on);
bool joypad_get_connected(int i);
void joypad_set_multitap(int port, bool on);
bool joypad_get_multitap(int port);
int joypad_player_count();

void joypad_write_strobe(Snes* snes, uint8_t value);
void joypad_write_iobit(Snes* snes, uint8_t value);
uint8_t joypad_read_iobit();
uint8_t joypad_read_port(Snes* snes, int port);
uint8_t joypad_read_serial(Snes* snes, int port);

void joypad_auto_read(Snes* snes);
uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t reg);
uint16_t joypad_auto_read_word(uint16_t word);
uint8_t joypad_auto_read_reg(uint16_t word, bool high);

void joypad_reset_state();
void joypad_saveload(StateStream* stream);
const uint8_t* joypad_state_blob(size_t* size_out);
