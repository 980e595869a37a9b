// One reader for the player's audio files: WAV, FLAC and MP3 through
// libsndfile, Ogg Vorbis through stb_vorbis, and MSU-1 .pcm files (an "MSU1"
// header with a loop point, then 44.1 kHz 16-bit stereo). Every file reads as
// stereo float frames, with its loop tags where the format carries them.
#pragma once

#include <cstddef>
#include <cstdint>

// The file kinds, numbered as the soundtrack formats are.
enum AudioFileKind : int {
  kAudioFileMp3 = 1,
  kAudioFileMsuPcm = 2,
  kAudioFileWav = 3,
  kAudioFileOgg = 4,
  kAudioFileFlac = 5,
};

// LOOPSTART, LOOPLENGTH and LOOPEND from a file's comments, in frames.
struct AudioLoopTags {
  bool has_start, has_length, has_end;
  uint64_t start, length, end;
};

struct AudioFileInfo {
  uint32_t rate;
  uint32_t channels;      // the file's own (reads give two)
  uint64_t total_frames;  // 0 when the decoder cannot tell
  AudioLoopTags tags;     // an MSU-1 loop point counts as LOOPSTART
};

struct AudioDecoder;

// Opens `path` as `kind`; null when it cannot be read as that kind.
AudioDecoder* audio_decoder_open(const char* path, int kind, AudioFileInfo* info);
// Up to `frames` frames as interleaved stereo floats (mono doubled, channels
// past the second dropped); 0 at the end or on an error.
size_t audio_decoder_read(AudioDecoder* decoder, float* stereo, size_t frames);
// Positions the next read at `frame`; false when the decoder cannot.
bool audio_decoder_seek(AudioDecoder* decoder, uint64_t frame);
void audio_decoder_close(AudioDecoder* decoder);

// Takes one "KEY=value" comment into the tags when KEY is LOOPSTART,
// LOOPLENGTH or LOOPEND (any case) and the value is 1 to 63 characters
// starting with a digit.
void audio_loop_tag_from_comment(const char* comment, size_t length, AudioLoopTags* tags);

// Walks a FLAC stream's metadata blocks (after an optional ID3v2 tag) and
// reads the loop tags of its Vorbis comment block. `read(user, offset, dst,
// n)` returns the bytes it could copy. Bounded: at most 4,096 blocks and a
// comment block of at most 16 MiB; false when the stream is not FLAC or its
// metadata is cut or malformed (tags found before the fault stay).
using AudioByteReader = size_t (*)(void* user, uint64_t offset, void* dst, size_t n);
bool audio_flac_loop_tags(AudioByteReader read, void* user, uint64_t size, AudioLoopTags* tags);
