// What the exporters, the UI sounds' render and the launcher music share:
// frames of the game run outside the host's loop, calls of the game's sound
// routine that leave the CPU as it was, and copies of the S-DSP's output
// taken on this thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Frames of the game outside the host's loop: each is the runtime's frame
// (the game's frame hook under the watchdog, the frame counter, and the APU
// brought to the frame's end, which makes the sound).
void ZephRunGameFrames(int count);

// Settles the game before a sound is rendered: up to 900 frames until the
// frame counter is at least 50, the CPU native, WRAM $0E51 zero and $0E4B 1
// (a counter of at most 20 then becomes 21); up to 120 more while the CPU is
// in emulation mode or $0E51 is not zero; $0E4B at least 1; $0B29 = 3.
void ZephSettleGameForSound();

// The game's sound routine at `pc` (bank $8C) with the register record
// (apart from its clocks) and the 64 stack bytes below S put back afterwards.
void ZephCallSoundRoutine(uint32_t pc, uint16_t a, uint16_t y);
// Stops the game's music: $8C:81FD with $1A, 10 frames, with $2A/$A0, 4 frames.
void ZephSilenceGameMusic();

// The capture: while it runs, this thread is the output ring's consumer and
// the audio device gets silence.
void ZephCaptureBegin();
void ZephCaptureEnd();
// Drops what the ring holds.
void ZephCaptureSkip();
// Appends what arrived since the last take (the newest 8,192 frames when more
// did) to the interleaved stereo `buffer` holding `count` of `capacity`
// frames, drops the rest; the new count.
size_t ZephCaptureTake(int16_t* buffer, size_t count, size_t capacity);

// A stereo frame is silent when both samples are below 8 in magnitude.
inline bool ZephSilentFrame(const int16_t* frame) {
  return frame[0] > -8 && frame[0] < 8 && frame[1] > -8 && frame[1] < 8;
}

// Runs `body` on the machine and then puts the machine back as it was: a
// snapshot in memory first, the watchdog off and the capture on meanwhile;
// afterwards the snapshot loaded, the frame counter restored, the camera and
// sprite captures invalid and the host's pacing clock reset. False (body not
// run) without a machine with its S-DSP or when the snapshot cannot be taken.
bool ZephRenderOnMachine(const std::function<void()>& body);

// The last min(count, 96,120) frames (three seconds) fade out linearly: frame
// k of the fade is scaled by 1024 - k x 1024 / length, shifted right by 10.
void ZephFadeOut(int16_t* frames, size_t count);
