// The audio render path: the S-DSP's 32,040 Hz output ring resampled to the
// device rate for the audio thread, with priming, rate steering, a soft
// limiter, fades around underruns, the paused-menu APU top-up, MSU-1 and mod
// mixing, and the crossfade after fast-forward.
//
// Threads: RtlRenderAudio runs on the audio thread and reads the ring without
// the APU lock. Everything the emulation thread and the audio thread share
// here is atomic.
#pragma once

#include <cstdint>

// Fills `count` interleaved stereo 16-bit frames. `channels` is the device's
// channel count, passed on to the mod mixer only.
void RtlRenderAudio(int16_t* out, int count, int channels);

// Host audio output rate in Hz; 32,040 until the host sets one.
double RtlAudioOutputRate();
// Accepts 8,000 to 192,000 Hz and ignores anything else.
void RtlSetAudioOutputRate(double rate);

// While set, the audio thread keeps the APU running on its own (the game is
// paused in a menu) without moving the guest timeline.
void RtlSetAudioMenuPaused(int paused);
int RtlAudioMenuPaused();

// Fast-forward on or off; the caller that turns it off repeats the call once
// per frame so that the ring is trimmed back after the burst.
void RtlAudioSetFastForward(int on);
int RtlAudioFastForward();

// Asks the render path to restart from priming (a reset or a loaded state
// replaced the machine); taken atomically on the audio thread.
void RtlAudioRequestReset();
// A capture of the S-DSP's output on the emulation thread (exports, the UI
// sounds' render): while it runs the capture is the ring's one consumer and
// the audio thread renders silence without touching the ring. Begin returns
// once no render is in progress; end restarts the render path from priming.
// Nested pairs count.
void RtlAudioBeginCapture();
void RtlAudioEndCapture();
bool RtlAudioCaptureActive();
// Clears fast-forward, its recovery crossfade and the last output samples
// (a reset). The caller holds the APU lock.
void RtlAudioClearFastForwardState();

// The emulation thread's back-pressure, called at its outermost APU unlock
// while it produces for an open audio device. Calls the registered wait
// unless none is registered, fast-forward is on, a speculative frame runs or
// this thread is already waiting.
typedef void (*RtlAudioProducerWaitFn)();
void RtlAudioSetProducerWait(RtlAudioProducerWaitFn fn);
void RtlAudioWaitForConsumer();
// Asks the render path to restart from priming (a reset or a loaded state
// replaced the machine); taken atomically on the audio thread.
void RtlAudioRequestReset();
