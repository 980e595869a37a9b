// Observers of the audio path: port traffic, S-DSP register writes, produced
// samples and consumer steps. None returns anything and none changes the APU,
// the S-DSP or the ring.
#pragma once

#include <cstdint>

void audio_trace_set_producer(int flag);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_spc_port_read(int port, uint8_t value);
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t fill_after);
void audio_trace_on_consume(uint32_t read_index_before, uint32_t consumed, uint32_t left);
