// The game's audio device: an SDL audio stream (signed 16-bit stereo at the
// configured rate) that the SDL audio thread drains, filled block by block from
// the runtime's render path. SDL2's device callback stands in for SDL 3's
// stream pull callback: it tops the stream up through AudioStreamCallback and
// hands the device what the stream converted.
#pragma once

#include <SDL.h>

#include <cstdint>

// Opens the stream for the first time from g_config (nothing while audio is
// disabled): lists the playback devices in breadcrumbs, registers the
// producer wait and reports the opened format. True when a device is open.
bool HostAudioStart();
// Closes the stream and forgets the producer wait.
void HostAudioShutdown();
// Closes any open stream and opens a new one from g_config; does nothing while
// audio is disabled.
void HostReopenAudioStream();
// Applies volume and enable_audio after the settings changed; `reopen`
// non-zero after a change of enable_audio, audio_freq or audio_samples.
void zovororovu_apply_audio_settings(int reopen);

// The pull callback: puts `additional_bytes` more bytes into `stream`.
void AudioStreamCallback(void* user, SDL_AudioStream* stream, int additional_bytes, int total_bytes);
// The producer wait registered with the render path: at the emulation thread's
// outermost APU unlock, waits (1 ms sleeps, at most 250 ms) until the output
// ring holds no more than 4,096 frames.
void HostWaitForAudioProducer();

// Follows the game's pause: the device is paused while the game is.
void HostAudioSetPaused(bool paused);
// Drops the unsent rest of the current block at the next callback.
void HostAudioRequestReset();
// Drops what the stream has queued for the device.
void HostAudioClearQueued();
// The stream's rate while a device is open, else 0.
int HostAudioRate();
// A playback device went away: when it is ours (or none is open) the main
// loop reopens when not paused.
void HostAudioNoteDeviceRemoved(SDL_AudioDeviceID id);
bool HostAudioNeedsReopen();
// The game's own sounds, mixed into every rendered block (null: none).
void HostAudioSetMixHook(void (*mix)(int16_t* buffer, int frames, int channels, int rate));

SDL_AudioDeviceID HostAudioDevice();
int HostAudioFramesPerBlock();
int HostAudioMixerVolume();  // 0..128
// Clamps `volume` to 0..100 and sets the mixer gain from it (100 -> 128).
void HostAudioApplyVolume();
// Set by zovororovu_apply_audio_settings: config.ini needs writing at exit.
bool HostAudioSettingsDirty();

// Stereo frames per render call at `rate`: 534 at 32,040 Hz, halves rounded up.
int HostAudioFramesForRate(int rate);
// For tests: the stream the callback fills and the clock of the producer wait
// (milliseconds; null restores SDL_GetTicks).
void HostAudioSetTickClockForTest(uint32_t (*ticks)(), void (*sleep_ms)(uint32_t));
