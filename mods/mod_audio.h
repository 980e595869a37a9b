// Mod audio: PCM clips (signed 16-bit, mono or stereo, 8 to 192 kHz) that
// plugins register and play on up to 8 voices, once or looping, with a gain
// and a pitch; the audio render path mixes the voices into every block it
// produces, resampled to the output rate. Clip and voice state is guarded by
// the APU lock: every entry but the mixer and the reset generation takes it,
// and the mixer is called with it held.
#pragma once

#include <cstdint>

constexpr int kModAudioClips = 64;
constexpr int kModAudioVoices = 8;
constexpr uint32_t kModAudioMaxBytes = 16u << 20;  // all clips together

// A clip id 1 to 64, or 0.
int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate_hz, uint32_t channels);
void snes_mod_audio_unregister(int clip);
// 1 when a voice started.
int snes_mod_audio_play(int clip, int gain_percent);
// A voice handle (always positive), or 0.
int snes_mod_audio_play_voice(int clip, int gain_percent);
// loop_end 0 means the clip's end.
int snes_mod_audio_play_loop(int clip, int gain_percent, uint32_t loop_start, uint32_t loop_end);
int snes_mod_audio_set_voice_gain(int handle, int gain_percent);
int snes_mod_audio_set_voice_pitch(int handle, int pitch);  // 1,024 = the clip's rate
void snes_mod_audio_stop_voice(int handle);
int snes_mod_audio_voice_active(int handle);
// Stops every voice and advances the reset generation.
void snes_mod_audio_stop_all();
uint32_t snes_mod_audio_reset_generation();
// True while a voice may be playing: read without the lock, so the audio
// path takes the lock only when there is something to mix.
bool snes_mod_audio_voices_playing();
// Adds the voices into an interleaved block of `frames` frames.
void snes_mod_audio_mix(int16_t* block, int frames, int rate_hz, int channels);
