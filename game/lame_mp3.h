// MP3 encoding through LAME, loaded at run time (the library is optional:
// without it the exporters say so and write no MP3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZephLame {
  void* (*init)();
  int (*set_in_samplerate)(void* gf, int rate);
  int (*set_out_samplerate)(void* gf, int rate);
  int (*set_num_channels)(void* gf, int channels);
  int (*set_brate)(void* gf, int kbps);
  int (*init_params)(void* gf);
  int (*encode_buffer_interleaved)(void* gf, short* pcm, int frames, unsigned char* out, int size);
  int (*encode_flush)(void* gf, unsigned char* out, int size);
  int (*close)(void* gf);
};

enum ZephLameStatus { kZephLameOk = 0, kZephLameNotFound = 1, kZephLameMissingSymbols = 2 };

// The library names tried in order ("libmp3lame.so.0", "libmp3lame.so",
// "libmp3lame.dylib"), null-terminated. Tests point it at other names.
extern const char* const* g_zeph_lame_names;

// Loads the first library of the list that opens (immediate binding) and
// resolves the nine functions; a library that lacks one fails without trying
// the next. A loaded library stays loaded; a failure is tried again next time.
ZephLameStatus ZephLoadLame(ZephLame* lame);

// Worst-case MP3 bytes for `frames` stereo frames: 5n/4 + 72,736.
size_t ZephMp3BufferBytes(size_t frames);

// Encodes interleaved stereo frames (CBR, `kbps`) into `out`, whose size is
// the encoder's buffer limit; false on any encoder error.
bool ZephEncodeMp3(const ZephLame& lame, const int16_t* frames, size_t count, int in_rate, int out_rate, int kbps,
                   std::vector<uint8_t>* out);
