// Stand-in for the audio trace until it is built: every observer records
// nothing.
#include "runtime/audio_trace.h"

void audio_trace_set_producer(int) {}
void audio_trace_on_cpu_port_read(int, uint8_t) {}
void audio_trace_on_cpu_port_apply(int, uint8_t) {}
void audio_trace_on_spc_port_read(int, uint8_t) {}
void audio_trace_on_spc_port_write(int, uint8_t) {}
void audio_trace_on_reg_write(uint8_t, uint8_t) {}
void audio_trace_on_sample(int16_t, int16_t, bool, uint32_t) {}
void audio_trace_on_consume(uint32_t, uint32_t, uint32_t) {}
