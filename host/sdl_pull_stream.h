// SDL 3's audio device stream with a pull callback, on SDL2: an
// SDL_AudioStream from our format to the device's, and a device callback that
// asks the pull callback for more whenever the stream holds less than the
// device wants.
#pragma once

#include <SDL.h>

// SDL 3's SDL_AudioStreamCallback: put `additional_bytes` more bytes into
// `stream` (`total_bytes`: what the device asked for).
using HostPullCallback = void (*)(void* user, SDL_AudioStream* stream, int additional_bytes, int total_bytes);

// The device side of such a stream: tops `stream` up through `pull` until it
// holds `len` bytes (bounded), then hands them over; silence for what is
// missing. Safe with a null stream.
void HostPullStreamFill(SDL_AudioStream* stream, Uint8* out, int len, HostPullCallback pull, void* user);

// A stream on the default playback device, signed 16-bit samples; the device
// starts paused. Null on failure (SDL_GetError says why).
struct HostPullStream;
HostPullStream* HostOpenPullStream(int rate, int channels, HostPullCallback pull, void* user);
// Pauses (non-zero) or resumes the device; once paused, no callback runs
// until it is resumed.
void HostPausePullStream(HostPullStream* stream, int paused);
// Closes the device (waiting for a running callback) and frees the stream.
void HostDestroyPullStream(HostPullStream* stream);
