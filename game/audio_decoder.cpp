/*
 * Puts libsndfile, stb_vorbis and a small MSU-1 reader behind one handle. A successful open leaves
 * exactly one of the three backend pointers set, and reading, seeking and closing branch on that
 * pointer, not on the kind. An opener that fails halfway leaves its handle in the struct, and
 * audio_decoder_open releases it through the close function. Reads pass through a scratch buffer
 * in the file's own channel count before they are folded to stereo. FLAC and Vorbis comments share
 * one loop tag parser, while an MSU-1 loop point comes straight from the header.
 */
#include "game/audio_decoder.h"

#include <sndfile.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/regular_file.h"

namespace {

constexpr uint32_t kMaxChannels = 8;
constexpr size_t kChunkFrames = 1024;
constexpr uint64_t kMaxFlacBlocks = 4096;
constexpr uint32_t kMaxCommentBlock = 16u << 20;
constexpr uint32_t kMsuRate = 44100;

// libsndfile detects the format from the content, so a file of another type would open without
// complaint. Comparing the detected major type with the requested kind refuses it, and kinds that
// libsndfile does not handle here match nothing.
bool kind_matches(int kind, int major) {
  switch (kind) {
    case kAudioFileWav:
      return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 || major == SF_FORMAT_W64;
    case kAudioFileFlac: return major == SF_FORMAT_FLAC;
    case kAudioFileMp3: return major == SF_FORMAT_MPEG;
    default: return false;
  }
}

// Adapts a FILE to AudioByteReader. A failed seek or an offset beyond the signed range reads as 0
// bytes, which the FLAC walker sees as a cut stream.
size_t read_from_file(void* user, uint64_t offset, void* dst, size_t n) {
  FILE* f = static_cast<FILE*>(user);
  if (offset > uint64_t(INT64_MAX) || fseeko(f, off_t(offset), SEEK_SET) != 0) return 0;
  return fread(dst, 1, n, f);
}

// Leaves the file position at the end, so a caller that reads sequentially must seek back first.
// An empty file and an error both give 0.
uint64_t file_size(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(f);
  return end > 0 ? uint64_t(end) : 0;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

struct AudioDecoder {
  int kind = 0;
  uint32_t channels = 0;
  SNDFILE* snd = nullptr;
  stb_vorbis* ogg = nullptr;
  FILE* pcm = nullptr;
  uint64_t pcm_frames = 0;
  uint64_t pcm_pos = 0;
  std::vector<float> scratch;  // native-channel frames of one read
  std::vector<int16_t> pcm_scratch;
};

void audio_loop_tag_from_comment(const char* comment, size_t length, AudioLoopTags* tags) {
  if (!comment || !tags) return;
  const char* eq = static_cast<const char*>(std::memchr(comment, '=', length));
  if (!eq) return;
  size_t key_len = size_t(eq - comment);
  const char* value = eq + 1;
  size_t value_len = length - key_len - 1;
  if (value_len < 1 || value_len > 63 || !std::isdigit(static_cast<unsigned char>(value[0]))) return;
  uint64_t v = 0;
  for (size_t i = 0; i < value_len && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    uint64_t d = uint64_t(value[i] - '0');
    // The test is done before multiplying, so the value sticks at UINT64_MAX where it would
    // otherwise wrap. Digits stop at the first other character: "12345abc" gives 12345.
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  auto key_is = [&](const char* name) { return std::strlen(name) == key_len && !strncasecmp(comment, name, key_len); };
  if (key_is("LOOPSTART")) {
    tags->has_start = true;
    tags->start = v;
  } else if (key_is("LOOPLENGTH")) {
    tags->has_length = true;
    tags->length = v;
  } else if (key_is("LOOPEND")) {
    tags->has_end = true;
    tags->end = v;
  }
}

bool audio_flac_loop_tags(AudioByteReader read, void* user, uint64_t size, AudioLoopTags* tags) {
  if (!read || !tags) return false;
  uint8_t head[10];
  uint64_t pos = 0;
  if (size >= 10 && read(user, 0, head, 10) == 10 && !std::memcmp(head, "ID3", 3)) {
    // An ID3v2 tag before the stream: its size is four 7-bit bytes.
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80) return false;
    uint64_t tag = uint64_t(head[6]) << 21 | uint64_t(head[7]) << 14 | uint64_t(head[8]) << 7 | head[9];
    // Size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the stream starts at 10 + 257 = 267, or at
    // 277 when the flag announces a 10-byte footer.
    pos = 10 + tag + ((head[5] & 0x10) ? 10 : 0);
  }
  uint8_t magic[4];
  if (pos + 4 > size || read(user, pos, magic, 4) != 4 || std::memcmp(magic, "fLaC", 4)) return false;
  pos += 4;
  std::vector<uint8_t> block;
  for (uint64_t n = 0; n < kMaxFlacBlocks; ++n) {
    uint8_t h[4];
    if (pos + 4 > size || read(user, pos, h, 4) != 4) return false;
    pos += 4;
    const bool last = (h[0] & 0x80) != 0;
    const int type = h[0] & 0x7F;
    const uint32_t len = uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    if (type == 127 || len > size - pos) return false;
    if (type == 4) {
      if (len > kMaxCommentBlock || len < 8) return false;
      block.resize(len);
      if (read(user, pos, block.data(), len) != len) return false;
      const uint8_t* p = block.data();
      uint64_t left = len;
      uint32_t vendor = le32(p);
      // The 8 covers the vendor length field and the comment count behind the vendor string, so
      // both lie inside the block before the count is read.
      if (uint64_t(vendor) + 8 > left) return false;
      p += 4 + vendor;
      left -= 4 + uint64_t(vendor);
      uint32_t count = le32(p);
      p += 4;
      left -= 4;
      // The count comes from the file, so each entry is checked against the bytes left. A count
      // larger than the block ends in false, with no read past the buffer.
      for (uint32_t i = 0; i < count; ++i) {
        if (left < 4) return false;
        uint32_t clen = le32(p);
        if (uint64_t(clen) > left - 4) return false;
        audio_loop_tag_from_comment(reinterpret_cast<const char*>(p + 4), clen, tags);
        p += 4 + uint64_t(clen);
        left -= 4 + uint64_t(clen);
      }
    }
    pos += len;
    if (last) return true;
  }
  return false;
}

namespace {

bool open_sndfile(AudioDecoder* d, const char* path, AudioFileInfo* info) {
  SF_INFO sf{};
  d->snd = sf_open(path, SFM_READ, &sf);
  if (!d->snd) return false;
  if (!kind_matches(d->kind, sf.format & SF_FORMAT_TYPEMASK) || sf.samplerate <= 0 || sf.channels <= 0) return false;
  info->rate = uint32_t(sf.samplerate);
  info->channels = uint32_t(sf.channels);
  // A length that is not positive, or is libsndfile's SF_COUNT_MAX, is stored as 0, which means
  // unknown.
  info->total_frames = sf.frames > 0 && sf.frames < SF_COUNT_MAX ? uint64_t(sf.frames) : 0;
  if (d->kind == kAudioFileFlac) {
    // libsndfile keeps the Vorbis comments to itself.
    if (FILE* f = FopenRegularFile(path)) {
      audio_flac_loop_tags(read_from_file, f, file_size(f), &info->tags);
      fclose(f);
    }
  }
  return true;
}

bool open_vorbis(AudioDecoder* d, const char* path, AudioFileInfo* info) {
  int error = 0;
  d->ogg = stb_vorbis_open_filename(path, &error, nullptr);
  if (!d->ogg) return false;
  stb_vorbis_info vi = stb_vorbis_get_info(d->ogg);
  if (vi.sample_rate == 0 || vi.channels <= 0) return false;
  info->rate = vi.sample_rate;
  info->channels = uint32_t(vi.channels);
  info->total_frames = stb_vorbis_stream_length_in_samples(d->ogg);
  stb_vorbis_comment c = stb_vorbis_get_comment(d->ogg);
  for (int i = 0; i < c.comment_list_length; ++i)
    if (c.comment_list && c.comment_list[i])
      audio_loop_tag_from_comment(c.comment_list[i], std::strlen(c.comment_list[i]), &info->tags);
  return true;
}

bool open_msu_pcm(AudioDecoder* d, const char* path, AudioFileInfo* info) {
  d->pcm = FopenRegularFile(path);
  if (!d->pcm) return false;
  uint8_t head[8];
  uint64_t size = file_size(d->pcm);
  if (size < 9 || fseeko(d->pcm, 0, SEEK_SET) != 0 || fread(head, 1, 8, d->pcm) != 8 || std::memcmp(head, "MSU1", 4))
    return false;
  // Each frame is two 16-bit samples after the 8-byte header. A file of 100,010 bytes holds 25,000
  // frames, and its 2 leftover bytes are ignored.
  d->pcm_frames = (size - 8) / 4;
  info->rate = kMsuRate;
  info->channels = 2;
  info->total_frames = d->pcm_frames;
  uint32_t loop = le32(head + 4);
  if (loop != 0 && loop < d->pcm_frames) {
    info->tags.has_start = true;
    info->tags.start = loop;
  }
  return true;
}

}  // namespace

AudioDecoder* audio_decoder_open(const char* path, int kind, AudioFileInfo* info) {
  if (!path || !*path || !info) return nullptr;
  *info = AudioFileInfo{};
  AudioDecoder* d = new AudioDecoder;
  d->kind = kind;
  bool ok = false;
  switch (kind) {
    case kAudioFileWav:
    case kAudioFileFlac:
    case kAudioFileMp3: ok = open_sndfile(d, path, info); break;
    case kAudioFileOgg: ok = open_vorbis(d, path, info); break;
    case kAudioFileMsuPcm: ok = open_msu_pcm(d, path, info); break;
    default: break;
  }
  if (ok && (info->channels < 1 || info->channels > kMaxChannels) && kind != kAudioFileMsuPcm) ok = false;
  if (!ok) {
    audio_decoder_close(d);
    return nullptr;
  }
  d->channels = info->channels;
  d->scratch.resize(kChunkFrames * d->channels);
  if (kind == kAudioFileMsuPcm) d->pcm_scratch.resize(kChunkFrames * 2);
  return d;
}

size_t audio_decoder_read(AudioDecoder* d, float* stereo, size_t frames) {
  if (!d || !stereo || frames == 0) return 0;
  size_t done = 0;
  while (done < frames) {
    // Chunks are capped at the size the scratch buffers were given on opening; a larger request
    // takes several turns of the loop.
    size_t want = frames - done < kChunkFrames ? frames - done : kChunkFrames;
    size_t got = 0;
    float* src = d->scratch.data();
    if (d->snd) {
      sf_count_t n = sf_readf_float(d->snd, src, sf_count_t(want));
      got = n > 0 ? size_t(n) : 0;
    } else if (d->ogg) {
      // stb_vorbis takes its limit as a number of floats but returns frames per channel, so only
      // the argument is multiplied by the channel count.
      int n = stb_vorbis_get_samples_float_interleaved(d->ogg, int(d->channels), src, int(want * d->channels));
      got = n > 0 ? size_t(n) : 0;
    } else if (d->pcm) {
      uint64_t left = d->pcm_frames - d->pcm_pos;
      size_t n = want < left ? want : size_t(left);
      got = n ? fread(d->pcm_scratch.data(), 4, n, d->pcm) : 0;
      for (size_t i = 0; i < got * 2; ++i) {
        // The samples are little-endian in the file. Building each one from its bytes gives the
        // same value on a host of either byte order.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&d->pcm_scratch[i]);
        src[i] = float(int16_t(uint16_t(b[0] | b[1] << 8))) * (1.0f / 32768.0f);
      }
      d->pcm_pos += got;
    }
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const float* f = src + i * d->channels;
      stereo[2 * (done + i)] = f[0];
      stereo[2 * (done + i) + 1] = d->channels >= 2 ? f[1] : f[0];
    }
    done += got;
    if (got < want) break;
  }
  return done;
}

bool audio_decoder_seek(AudioDecoder* d, uint64_t frame) {
  if (!d) return false;
  if (d->snd) return sf_seek(d->snd, sf_count_t(frame), SEEK_SET) == sf_count_t(frame);
  if (d->ogg) return frame <= UINT32_MAX && stb_vorbis_seek(d->ogg, unsigned(frame)) != 0;
  if (d->pcm) {
    // Seeking to exactly pcm_frames succeeds, and the next read then returns 0. Frame 100 lies at
    // byte 8 + 400 = 408. pcm_pos moves only after the seek worked, so it keeps matching the file
    // position.
    if (frame > d->pcm_frames || fseeko(d->pcm, off_t(8 + 4 * frame), SEEK_SET) != 0) return false;
    d->pcm_pos = frame;
    return true;
  }
  return false;
}

void audio_decoder_close(AudioDecoder* d) {
  if (!d) return;
  if (d->snd) sf_close(d->snd);
  if (d->ogg) stb_vorbis_close(d->ogg);
  if (d->pcm) fclose(d->pcm);
  delete d;
}
