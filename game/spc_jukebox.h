// The launcher's SPC player: a bare APU of its own (SPC700 and S-DSP, no
// SNES around it) loaded from an SPC file and played on an audio stream of
// its own at the APU's 32,040 Hz, run only as far as the device asks.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

struct Apu;

enum SpcJukeboxState : int32_t {
  kSpcJukeboxStopped = 0,
  kSpcJukeboxPlaying = 1,
  kSpcJukeboxPaused = 2,
  kSpcJukeboxFading = 3,
};

constexpr size_t kSpcFileMinBytes = 65920;
constexpr size_t kSpcFileMaxBytes = 131072;
constexpr int kSpcJukeboxRate = 32040;

// Loads an SPC file image into `apu`: registers, RAM, the I/O page and the
// DSP registers. False (APU untouched) when the size or the header text is
// wrong.
bool ZephLoadSpcImage(Apu* apu, const uint8_t* data, size_t size);

// The table's eight operations.
int JbPlay(const char* path);
void JbStop();
void JbSetPaused(int paused);
void JbSetVolume(float volume);
int JbGetState();
void JbBeginFadeout(int milliseconds);
int JbIsFading();
void JbShutdown();
// The stream's pull callback (the audio device's thread).
void SpcAudioStreamCallback(void* user, SDL_AudioStream* stream, int additional_bytes, int total_bytes);

// Hands the launcher the table.
void ZephRegisterLauncherSpcJukebox();

// Tests: stops (or restarts) the device's callbacks, so that a test is the
// only caller of SpcAudioStreamCallback.
void JbHoldDeviceForTest(bool hold);
// Tests: the fade counters.
void JbFadeCountersForTest(uint32_t* position, uint32_t* length);
