// Audio files for the soundtrack tests, written by the format libraries
// themselves: WAV by libsndfile, MP3 by LAME, FLAC with Vorbis comments by libFLAC,
// Ogg Vorbis with comments by libvorbisenc. Samples come from a function of
// the frame index and channel, in -1..1.
#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "game/lame_mp3.h"

namespace audio_fixtures {

using SampleFn = std::function<double(uint64_t frame, int channel)>;

// The channel is ignored, so each channel carries the same signal. The arguments are captured by
// value, which lets the returned function outlive this call.
inline SampleFn sine(double hz, double rate, double amplitude = 0.5) {
  return [=](uint64_t i, int) { return amplitude * std::sin(2 * M_PI * hz * double(i) / rate); };
}

// A ramp whose 16-bit sample is the frame index (wrapping at 32,768).
inline SampleFn ramp() {
  // Dividing by 32,768 undoes the scaling in pcm16 exactly: frame 5 comes back as sample 5, and
  // frame 32,768 as 0 again.
  return [](uint64_t i, int) { return double(i % 32768) / 32768.0; };
}

// The result is interleaved: channel c of frame i sits at i * channels + c, the layout that the
// LAME, libsndfile and libFLAC writers below pass on.
inline std::vector<int16_t> pcm16(uint64_t frames, int channels, const SampleFn& fn) {
  std::vector<int16_t> s(size_t(frames) * size_t(channels));
  for (uint64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // With this scale 0.5 becomes 16384 and -1.0 becomes -32768, which fits, but 1.0 gives 32768
      // and must be clamped to 32767 before the cast.
      double v = std::round(fn(i, c) * 32768.0);
      s[size_t(i) * channels + c] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
  return s;
}

// MP3 through LAME (192 kbit/s, stereo).
inline bool write_mp3(const std::string& path, int rate, uint64_t frames, const SampleFn& fn) {
  ZephLame lame;
  if (ZephLoadLame(&lame) != kZephLameOk) return false;
  // Two channels are always sampled, so fn is asked for channels 0 and 1 of each frame.
  std::vector<int16_t> s = pcm16(frames, 2, fn);
  std::vector<uint8_t> mp3;
  if (!ZephEncodeMp3(lame, s.data(), size_t(frames), rate, rate, 192, &mp3)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(mp3.data(), 1, mp3.size(), f) == mp3.size();
  // fclose comes first in the test so that the file is closed even after a short write; its own
  // result matters too, since buffered bytes may reach the disk only here.
  return std::fclose(f) == 0 && ok;
}

// WAV (16-bit PCM) through libsndfile; false when it cannot.
inline bool write_sndfile(const std::string& path, int major, int rate, int channels, uint64_t frames,
                          const SampleFn& fn) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  // The caller's container type is combined with the 16-bit sample subtype in one format word.
  info.format = major | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<int16_t> s = pcm16(frames, channels, fn);
  // The writef call counts frames, not single samples, so its result is compared with frames
  // whatever the channel count.
  sf_count_t n = sf_writef_short(f, s.data(), sf_count_t(frames));
  sf_close(f);
  return n == sf_count_t(frames);
}

inline bool write_wav(const std::string& path, int rate, int channels, uint64_t frames, const SampleFn& fn) {
  return write_sndfile(path, SF_FORMAT_WAV, rate, channels, frames, fn);
}

// Each comment is a whole "NAME=value" string, stored in the order given.
inline bool write_flac(const std::string& path, int rate, int channels, uint64_t frames, const SampleFn& fn,
                       const std::vector<std::string>& comments = {}) {
  FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
  if (!enc) return false;
  FLAC__stream_encoder_set_channels(enc, unsigned(channels));
  FLAC__stream_encoder_set_bits_per_sample(enc, 16);
  FLAC__stream_encoder_set_sample_rate(enc, unsigned(rate));
  FLAC__stream_encoder_set_total_samples_estimate(enc, frames);
  FLAC__StreamMetadata* meta[2] = {nullptr, nullptr};
  meta[0] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  // A padding block after the comments: the reader must walk past blocks.
  meta[1] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  meta[1]->length = 100;
  for (const std::string& c : comments) {
    FLAC__StreamMetadata_VorbisComment_Entry e;
    e.length = FLAC__uint32(c.size());
    e.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(c.c_str()));
    // The last argument makes libFLAC copy the entry, so the string stays owned by the caller and
    // the const_cast above hands over nothing.
    FLAC__metadata_object_vorbiscomment_append_comment(meta[0], e, true);
  }
  // This must come before the init call, and the encoder uses the blocks without owning them, so
  // they are deleted only after finish.
  FLAC__stream_encoder_set_metadata(enc, meta, 2);
  bool ok = FLAC__stream_encoder_init_file(enc, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  std::vector<int16_t> s = pcm16(frames, channels, fn);
  // libFLAC takes samples as 32-bit integers even for a 16-bit stream, so they are widened without
  // rescaling.
  std::vector<FLAC__int32> wide(s.begin(), s.end());
  if (ok) ok = FLAC__stream_encoder_process_interleaved(enc, wide.data(), unsigned(frames));
  // finish stands on the left of && so that it runs even when an earlier step failed; it also
  // writes out what the encoder still holds.
  ok = FLAC__stream_encoder_finish(enc) && ok;
  FLAC__stream_encoder_delete(enc);
  FLAC__metadata_object_delete(meta[0]);
  FLAC__metadata_object_delete(meta[1]);
  return ok;
}

inline bool write_ogg(const std::string& path, int rate, int channels, uint64_t frames, const SampleFn& fn,
                      const std::vector<std::pair<std::string, std::string>>& tags = {}) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.6f) != 0) {
    std::fclose(out);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  for (const auto& t : tags) vorbis_comment_add_tag(&vc, t.first.c_str(), t.second.c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 12345);
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  // A Vorbis stream starts with these three header packets in this order. The flush loop below
  // then forces them out, so that audio data begins on a fresh page.
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  ogg_page og;
  auto write_page = [&](const ogg_page& p) {
    std::fwrite(p.header, 1, size_t(p.header_len), out);
    std::fwrite(p.body, 1, size_t(p.body_len), out);
  };
  while (ogg_stream_flush(&os, &og)) write_page(og);
  uint64_t done = 0;
  bool eos = false;
  while (!eos) {
    // Audio goes in by blocks of at most 1024 frames: 5000 frames make four full blocks and one of
    // 904, and the next pass gets n = 0.
    const uint64_t n = frames - done < 1024 ? frames - done : 1024;
    if (n == 0) {
      // Writing zero frames tells the encoder that the input has ended. Its last packet then
      // carries the end-of-stream mark, which is what finally stops the outer loop.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      // The encoder's buffer is planar, one float array per channel, so samples are taken straight
      // from fn and not through pcm16.
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buf[c][i] = float(fn(done + i, c));
      vorbis_analysis_wrote(&vd, int(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      // Packets are collected through the bitrate layer, which must be drained by the flush loop
      // after each block.
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          write_page(og);
          // The mark is looked for on written pages, not packets, so the loop cannot end before
          // the final page is in the file.
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  // Teardown runs opposite to setup: the block and the encoder state refer to vi, so vi is cleared
  // last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(out) == 0;
}

// Frequency from the median of the periods between rising zero crossings of
// one channel of interleaved frames; a crossing counts only after the signal
// was below -`floor`, so coding noise around zero adds none.
inline double tone_hz(const int16_t* frames, size_t count, int channels, int channel, double rate,
                      int floor = 500) {
  std::vector<double> crossings;
  bool armed = false;
  for (size_t i = 1; i < count; ++i) {
    const double a = frames[(i - 1) * channels + channel], b = frames[i * channels + channel];
    // The test is strict: with the default floor a sample of -500 does not arm, -501 does.
    if (a < -floor) armed = true;
    if (armed && a < 0 && b >= 0) {
      // The crossing is placed between the two samples by linear interpolation: a = -300 and b =
      // 100 put it 0.75 of a frame after frame i - 1.
      crossings.push_back(double(i - 1) + (-a) / (b - a));
      armed = false;
    }
  }
  // Three crossings give two periods, the least accepted; silence or a very short signal yields 0.
  if (crossings.size() < 3) return 0;
  std::vector<double> periods;
  for (size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::sort(periods.begin(), periods.end());
  // The median keeps a few odd periods, such as those at the edges of an encoded file, from
  // shifting the result. A median of 100 frames at 44100 gives 441 Hz.
  return rate / periods[periods.size() / 2];
}

}  // namespace audio_fixtures
