// What the APU side uses of the runtime's audio render path.
#pragma once

// Host audio output rate in Hz; 32,040 until the host sets one.
double RtlAudioOutputRate();
// Accepts 8,000 to 192,000 Hz and ignores anything else.
void RtlSetAudioOutputRate(double rate);
// The emulation thread's back-pressure, called at its outermost APU unlock
// while it produces for an open audio device.
void RtlAudioWaitForConsumer();
// Asks the render path to restart from priming (a reset or a loaded state
// replaced the machine); taken atomically on the audio thread.
void RtlAudioRequestReset();
