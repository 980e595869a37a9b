/*
 * Plays sound by letting SDL2's device callback take converted samples from an SDL_AudioStream and
 * ask the client's callback for input when the stream runs short. The HostPullStream is the device
 * callback's userdata, so it and its stream have to outlive the device; closing the device
 * therefore comes first on teardown.
 */
#include "host/sdl_pull_stream.h"

#include <cstring>
#include <new>

struct HostPullStream {
  SDL_AudioDeviceID device;
  SDL_AudioStream* stream;
  HostPullCallback pull;
  void* user;
};

namespace {

void SDLCALL device_callback(void* user, Uint8* out, int len) {
  HostPullStream* s = static_cast<HostPullStream*>(user);
  HostPullStreamFill(s->stream, out, len, s->pull, s->user);
}

}  // namespace

void HostPullStreamFill(SDL_AudioStream* stream, Uint8* out, int len, HostPullCallback pull, void* user) {
  if (!stream || !pull) {
    std::memset(out, 0, size_t(len));
    return;
  }
  // The limit of 64 rounds ends the wait when pull adds nothing; the shortfall then becomes
  // silence.
  for (int guard = 0; guard < 64; ++guard) {
    int have = SDL_AudioStreamAvailable(stream);
    if (have >= len) break;
    // Ask for what is missing, in whole frames of ours, plus some slack for
    // the converter's rounding.
    int add = (len - have + 3) & ~3;
    // With len 4096 and 4090 bytes ready, 6 rounds up to 8 and is raised to 256. The shortfall
    // counts device bytes but the request counts source bytes, so another round may be needed.
    if (add < 4 * 64) add = 4 * 64;
    pull(user, stream, add, len);
  }
  int got = SDL_AudioStreamGet(stream, out, len);
  if (got < 0) got = 0;
  if (got < len) std::memset(out + got, 0, size_t(len - got));
}

HostPullStream* HostOpenPullStream(int rate, int channels, HostPullCallback pull, void* user) {
  HostPullStream* s = new (std::nothrow) HostPullStream{};
  if (!s) return nullptr;
  s->pull = pull;
  s->user = user;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = Uint8(channels);
  want.samples = 1024;
  want.callback = device_callback;
  want.userdata = s;
  SDL_AudioSpec have;
  SDL_zero(have);
  // The device keeps its own format; the stream converts to it.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (dev == 0) {
    delete s;
    return nullptr;
  }
  // The lock keeps the callback out until the stream and device are stored.
  SDL_LockAudioDevice(dev);
  s->stream = SDL_NewAudioStream(AUDIO_S16SYS, Uint8(channels), rate, have.format, have.channels, have.freq);
  s->device = dev;
  SDL_UnlockAudioDevice(dev);
  if (!s->stream) {
    SDL_CloseAudioDevice(dev);
    delete s;
    return nullptr;
  }
  return s;
}

void HostPausePullStream(HostPullStream* s, int paused) {
  if (s) SDL_PauseAudioDevice(s->device, paused ? 1 : 0);
}

void HostDestroyPullStream(HostPullStream* s) {
  if (!s) return;
  SDL_CloseAudioDevice(s->device);
  SDL_FreeAudioStream(s->stream);
  delete s;
}
