/*
 * Plays MSU-1 music tracks and streams the data file, driven by register accesses. A track write
 * opens a PCM file and parses its header, a control write starts it, and msu1_mix pulls frames
 * from the file or from loop memory, resamples them from 44100 Hz and adds them to the output.
 * Registers respond only once msu1_init has enabled the unit and a base path is known. g_msu holds
 * registers and files, g_mix the position between blocks. Playback records store that position as
 * frames consumed, so a restore can reopen the track and seek.
 */
#include "machine/msu1.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regular_file.h"
#include "machine/snes_neighbours.h"

namespace {

constexpr size_t kPathMax = 1024;
constexpr int kCarryMax = 8;
// A repeating track's loop section up to this many frames (1.5 s) is read
// once and played from memory: a loop of a few frames costs no more than a
// long one, and a longer section seeks back at most once per 1.5 s.
constexpr uint64_t kLoopMemoryFrames = 65536;
constexpr uint32_t kPlaybackMagic = 0x5055534D;  // "MSUP"

// Owns trackFile, dataFile and loopBuffer: close_track releases the first and the last, msu1_init
// also the data file. Assigning a fresh value without that would leak them.
struct Msu1State {
  bool enabled;
  bool baseFromRom;
  bool baseSet;
  char basePath[kPathMax];
  FILE* trackFile;
  // In stereo frames from the start of the samples, not in bytes.
  uint32_t loopPoint;
  // Byte offset of the first sample: 8 after an MSU1 header, 0 for a file without one.
  uint64_t dataOffset;
  bool playing;
  bool repeat;
  bool trackMissing;
  uint8_t volume;
  uint16_t trackLatch;
  uint16_t track;
  bool trackSelected;
  FILE* dataFile;
  bool dataOpenTried;
  uint8_t seekBytes[4];
  // The loop section in memory (stereo frames) once the track first reached
  // its end; playing from it at frame loopAt while inLoop.
  int16_t* loopBuffer;
  uint32_t loopFrames;
  uint32_t loopAt;
  bool loopTried;
  bool inLoop;
};

// Resampler position carried from one block to the next. phase is the fraction of a source frame
// already passed, consumed the whole frames passed since the track began, loops included. carry
// keeps frames that were read but not yet passed, so consumed may lag behind the file position.
struct Msu1Mix {
  double phase;
  uint64_t consumed;
  int16_t* buffer;  // stereo frames
  int capacity;     // frames
  int16_t carry[kCarryMax * 2];
  int carryCount;
};

Msu1State g_msu;
Msu1Mix g_mix;
// active() as the audio thread may read it without the APU lock: written
// under the lock whenever enabled or baseSet change.
std::atomic<bool> g_active{false};
Msu1TrackResolver g_resolve = nullptr;
void* g_resolve_context = nullptr;

using ApuLockScope = SnesApuLockScope;

inline int clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Cuts the text to 1023 bytes so the terminating zero fits; src needs no terminator of its own.
void copy_path(char* dst, const char* src, size_t len) {
  len = std::min(len, kPathMax - 1);
  std::memcpy(dst, src, len);
  dst[len] = 0;
}

bool equals_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

bool ends_with_pcm(const char* name, size_t len) {
  return len >= 4 && equals_nocase(name + len - 4, ".pcm");
}

// "<prefix>-<digits>.pcm": the prefix length, or 0 when the name does not fit.
size_t track_prefix_length(const char* name) {
  size_t len = std::strlen(name);
  // The shortest name that fits has 7 characters, as in "a-1.pcm". For "game-12.pcm" end is 7, k
  // stops at 5 after the two digits, and the prefix length is 4.
  if (len <= 6 || !ends_with_pcm(name, len)) return 0;
  size_t end = len - 4;  // before ".pcm"
  size_t k = end;
  while (k > 0 && std::isdigit(static_cast<unsigned char>(name[k - 1]))) --k;
  if (k == end || k == 0 || name[k - 1] != '-') return 0;
  size_t prefix = k - 1;
  return (prefix >= 1 && prefix <= kPathMax - 1) ? prefix : 0;
}

// Turns a base path that names a folder into "<folder>/<prefix>", taking the prefix with the most
// track files; on a tie the one the directory listed first wins. A path that is no folder is left
// alone and used as the prefix itself.
void detect_pack_folder() {
  struct stat st;
  if (stat(g_msu.basePath, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::string dir = g_msu.basePath;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return;
  std::string prefixes[16];
  int counts[16] = {};
  int found = 0;
  while (dirent* e = readdir(d)) {
    size_t plen = track_prefix_length(e->d_name);
    if (!plen) continue;
    std::string prefix(e->d_name, plen);
    int slot = -1;
    for (int k = 0; k < found; ++k)
      if (prefixes[k] == prefix) slot = k;
    if (slot < 0) {
      if (found == 16) continue;  // a 17th new prefix is ignored
      slot = found++;
      prefixes[slot] = prefix;
    }
    counts[slot]++;
  }
  closedir(d);
  if (found == 0) {
    copy_path(g_msu.basePath, dir.c_str(), dir.size());
    return;
  }
  int best = 0;
  for (int k = 1; k < found; ++k)
    if (counts[k] > counts[best]) best = k;
  std::string base = dir + "/" + prefixes[best];
  copy_path(g_msu.basePath, base.c_str(), base.size());
  std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", g_msu.basePath, counts[best]);
  std::fflush(stdout);
}

// Drops the file together with its loop memory, since the buffer belongs to that one track. The
// playing flag is not touched, so callers clear it themselves.
void close_track() {
  if (g_msu.trackFile) std::fclose(g_msu.trackFile);
  g_msu.trackFile = nullptr;
  std::free(g_msu.loopBuffer);
  g_msu.loopBuffer = nullptr;
  g_msu.loopFrames = 0;
  g_msu.loopAt = 0;
  g_msu.loopTried = false;
  g_msu.inLoop = false;
}

// Reads the loop section of the playing track into memory when it is
// short; false when it is long, empty or unreadable (the file is then
// sought back instead).
bool load_loop_section() {
  // One attempt per loaded track: the result is remembered, so a long section does not cost a new
  // check at each loop.
  if (g_msu.loopTried) return g_msu.loopBuffer != nullptr;
  g_msu.loopTried = true;
  struct stat st;
  if (fstat(fileno(g_msu.trackFile), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) < g_msu.dataOffset)
    return false;
  // A frame is 4 bytes, two 16-bit samples. A 4008-byte file with a header holds 1000 frames; loop
  // point 200 leaves 800 to keep in memory.
  const uint64_t frames = (uint64_t(st.st_size) - g_msu.dataOffset) / 4;
  if (g_msu.loopPoint >= frames || frames - g_msu.loopPoint > kLoopMemoryFrames) return false;
  const size_t count = size_t(frames - g_msu.loopPoint);
  int16_t* loop = static_cast<int16_t*>(std::malloc(count * 4));
  if (!loop) return false;
  if (std::fseek(g_msu.trackFile, long(g_msu.dataOffset + uint64_t(g_msu.loopPoint) * 4), SEEK_SET) != 0 ||
      std::fread(loop, 4, count, g_msu.trackFile) != count) {
    std::free(loop);
    return false;
  }
  g_msu.loopBuffer = loop;
  g_msu.loopFrames = uint32_t(count);
  return true;
}

// Fills frames [fill, need) of `buf` from the loop section in memory, round
// and round while the track repeats; false once it ended without repeat.
bool fill_from_loop(int16_t* buf, int& fill, int need) {
  while (fill < need) {
    // Repeat is looked at only at the end of the section, so clearing it lets the current round
    // finish. loopFrames is never 0 here, as load_loop_section refuses an empty section; the loop
    // therefore always advances.
    if (g_msu.loopAt == g_msu.loopFrames) {
      if (!g_msu.repeat) return false;
      g_msu.loopAt = 0;
    }
    const int n = int(std::min<uint64_t>(uint64_t(need - fill), g_msu.loopFrames - g_msu.loopAt));
    std::memcpy(buf + 2 * fill, g_msu.loopBuffer + 2 * size_t(g_msu.loopAt), size_t(n) * 4);
    fill += n;
    g_msu.loopAt += uint32_t(n);
  }
  return true;
}

void reset_mix_position() {
  g_mix.phase = 0.0;
  g_mix.consumed = 0;
  g_mix.carryCount = 0;
}

// Opens "<base>.msu" on first use and tries only once. If that fails, data reads return 0 until
// msu1_init clears the state.
bool data_file_ready() {
  if (!g_msu.dataOpenTried) {
    g_msu.dataOpenTried = true;
    std::string path = std::string(g_msu.basePath) + ".msu";
    g_msu.dataFile = FopenRegularFile(path.c_str());
  }
  return g_msu.dataFile != nullptr;
}

// Selects a track but leaves it stopped; a control write has to start it. Any failure sets
// trackMissing, which the status register shows and which keeps the track from starting.
void load_track(uint16_t number) {
  close_track();
  g_msu.playing = false;
  g_msu.trackMissing = false;
  g_msu.trackSelected = true;
  g_msu.track = number;
  reset_mix_position();
  char path[1056];
  if (g_resolve) {
    std::memset(path, 0, sizeof path);
    // The resolver's answer counts only if it is non-empty and terminated within the buffer.
    if (!g_resolve(g_resolve_context, g_msu.basePath, number, path, sizeof path) || !path[0] ||
        !std::memchr(path, 0, sizeof path)) {
      g_msu.trackMissing = true;
      return;
    }
  } else {
    std::snprintf(path, sizeof path, "%s-%u.pcm", g_msu.basePath, unsigned(number));
  }
  g_msu.trackFile = FopenRegularFile(path);
  if (!g_msu.trackFile) {
    g_msu.trackMissing = true;
    return;
  }
  uint8_t header[8];
  size_t got = std::fread(header, 1, 8, g_msu.trackFile);
  if (got == 8 && std::memcmp(header, "MSU1", 4) == 0) {
    g_msu.dataOffset = 8;
    // Little-endian loop point. The top byte is widened to unsigned before the shift, because
    // shifting it as an int could reach the sign bit.
    g_msu.loopPoint = uint32_t(header[4] | (header[5] << 8) | (header[6] << 16)) | (uint32_t(header[7]) << 24);
  } else {
    g_msu.dataOffset = 0;
    g_msu.loopPoint = 0;
    // No header: the 8 bytes just read are samples, so playback goes back to them.
    std::rewind(g_msu.trackFile);
  }
}

bool active() { return g_msu.enabled && g_msu.baseSet; }

void publish_active() { g_active.store(active(), std::memory_order_release); }

}  // namespace

// Also serves as a restart: it releases the old files and buffers before clearing the state. An
// unset or empty variable leaves the unit off and returns 0. "1", "on", "auto" and "true" wait for
// the ROM path; other text is itself the base path. The track resolver is kept.
int msu1_init() {
  ApuLockScope lock;
  close_track();
  if (g_msu.dataFile) std::fclose(g_msu.dataFile);
  std::free(g_mix.buffer);
  g_msu = Msu1State{};
  g_mix = Msu1Mix{};
  g_msu.volume = 255;
  publish_active();
  const char* v = std::getenv("ZOVOROROVU_MSU1");
  if (!v || !*v) return 0;
  g_msu.enabled = true;
  if (equals_nocase(v, "1") || equals_nocase(v, "on") || equals_nocase(v, "auto") || equals_nocase(v, "true")) {
    g_msu.baseFromRom = true;
  } else {
    copy_path(g_msu.basePath, v, std::strlen(v));
    g_msu.baseSet = true;
    detect_pack_folder();
  }
  publish_active();
  std::printf("[MSU-1] enabled: base='%s'\n", g_msu.baseSet ? g_msu.basePath : "(awaiting ROM path)");
  std::fflush(stdout);
  return 1;
}

void msu1_set_rom_path(const char* path) {
  ApuLockScope lock;
  // Takes effect once, and only when the base is to come from the ROM; later calls find baseSet
  // and change nothing.
  if (!g_msu.enabled || !g_msu.baseFromRom || g_msu.baseSet || !path || !*path) return;
  size_t len = std::strlen(path);
  const char* slash = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  // Looks for the dot after the last separator only: "my.games/foo.sfc" becomes "my.games/foo",
  // and "my.games/foo" stays whole.
  const char* dot = std::strrchr(slash ? slash : path, '.');
  if (dot) len = size_t(dot - path);
  copy_path(g_msu.basePath, path, len);
  g_msu.baseSet = true;
  publish_active();
}

// Without the lock: the audio thread asks on every callback, and must not
// wait for the emulation thread while the MSU-1 is off.
bool msu1_enabled() { return g_active.load(std::memory_order_acquire); }

uint8_t msu1_read(uint16_t address) {
  ApuLockScope lock;
  if (!active()) return 0;
  int reg = address & 7;
  switch (reg) {
    case 0:
      // A track playing with repeat reads 1 + 16 + 32 = $31. Bits 6 and 7 stay 0, since files are
      // opened and sought within the write itself and no busy state can be seen.
      return uint8_t(1 | (g_msu.trackMissing << 3) | (g_msu.playing << 4) | (g_msu.repeat << 5));
    case 1: {
      if (!data_file_ready()) return 0;
      int c = std::fgetc(g_msu.dataFile);
      return c == EOF ? 0 : uint8_t(c);
    }
    default:
      // Registers 2 to 7 spell the identification string that games check for.
      return uint8_t("S-MSU1"[reg - 2]);
  }
}

void msu1_write(uint16_t address, uint8_t value) {
  ApuLockScope lock;
  if (!active()) return;
  switch (address & 7) {
    case 0:
    case 1:
    case 2:
      g_msu.seekBytes[address & 7] = value;
      break;
    case 3: {
      // The write of the top byte triggers the seek, so the three lower bytes have to be written
      // first.
      g_msu.seekBytes[3] = value;
      if (data_file_ready()) {
        uint64_t offset = uint64_t(g_msu.seekBytes[0]) | (uint64_t(g_msu.seekBytes[1]) << 8) |
                          (uint64_t(g_msu.seekBytes[2]) << 16) | (uint64_t(value) << 24);
        std::fseek(g_msu.dataFile, long(offset), SEEK_SET);
      }
      break;
    }
    case 4:
      g_msu.trackLatch = value;
      break;
    case 5:
      // The high byte starts the load, using the low byte latched by register 4.
      load_track(uint16_t((value << 8) | (g_msu.trackLatch & 0xFF)));
      break;
    case 6:
      g_msu.volume = value;
      break;
    default:
      g_msu.repeat = value & 2;
      // Without an open track the play bit is dropped. Clearing it keeps the file position and the
      // carried frames, so setting it again resumes there.
      g_msu.playing = (value & 1) && g_msu.trackFile && !g_msu.trackMissing;
      break;
  }
}

// Adds count stereo frames to out, and leaves out untouched when nothing plays. It takes no lock
// itself although it changes the state that msu1_write uses, so the caller must hold the APU lock.
void msu1_mix(int16_t* out, int count) {
  if (!active() || !g_msu.playing || !g_msu.trackFile || count <= 0 || !out) return;
  double rate = g_snes_neighbours.audio_output_rate();
  double step = rate < 1.0 ? 1.0 : 44100.0 / rate;
  // Source frames needed, with one extra for interpolating the last output frame. At 32000 Hz the
  // step is 1.378125: 512 frames from phase 0 need int(704.22) + 2 = 706.
  int need = std::max(int((count - 1) * step + g_mix.phase) + 2, 2);
  if (g_mix.capacity < need) {
    void* grown = std::realloc(g_mix.buffer, size_t(need) * 4);
    // The old buffer stays valid when growing fails; the block just gets no music and the position
    // does not move.
    if (!grown) return;
    g_mix.buffer = static_cast<int16_t*>(grown);
    g_mix.capacity = need;
  }
  int16_t* buf = g_mix.buffer;
  int fill = std::min(g_mix.carryCount, need);
  std::memcpy(buf, g_mix.carry, size_t(fill) * 4);
  // A repeating track goes back to its loop point as often as the block
  // needs, from memory when the section is short; it stops only when the
  // loop section gives no frame at all.
  bool seeked = false;
  // seeked stops an endless loop: if the read after a seek back yields nothing, the loop section
  // is empty and playback ends. Any frame read allows the next seek.
  while (fill < need) {
    if (g_msu.inLoop) {
      if (fill_from_loop(buf, fill, need)) break;
    } else {
      size_t got = std::fread(buf + 2 * fill, 4, size_t(need - fill), g_msu.trackFile);
      fill += int(got);
      if (got > 0) seeked = false;
      if (fill >= need) break;
      if (g_msu.repeat && !seeked && load_loop_section()) {
        g_msu.inLoop = true;
        g_msu.loopAt = 0;
        continue;
      }
      if (g_msu.repeat && !seeked &&
          std::fseek(g_msu.trackFile, long(g_msu.dataOffset + uint64_t(g_msu.loopPoint) * 4), SEEK_SET) == 0) {
        seeked = true;
        continue;
      }
    }
    // End of the track: the rest of the block is silence, so the frames before it still fade into
    // the mix normally.
    g_msu.playing = false;
    std::memset(buf + 2 * fill, 0, size_t(need - fill) * 4);
    fill = need;
  }
  // At volume 0 only the mixing is skipped; the position below still advances, so the music is in
  // the right place when the volume returns.
  if (g_msu.volume != 0) {
    for (int i = 0; i < count; ++i) {
      double x = i * step + g_mix.phase;
      int k = int(x);
      double t = x - k;
      const int16_t* a = buf + 2 * std::min(k, need - 1);
      const int16_t* b = buf + 2 * std::min(k + 1, need - 1);
      for (int ch = 0; ch < 2; ++ch) {
        int s = int(a[ch] + (b[ch] - a[ch]) * t);
        // Volume 255 is full level; 128 turns a sample of 10000 into 5019. The sum is clamped
        // because out already holds other sound.
        out[2 * i + ch] = int16_t(clamp16(out[2 * i + ch] + g_msu.volume * s / 255));
      }
    }
  }
  // Goes on with the 706-frame example: 512 steps end at 705.6, so 705 frames are used, one is
  // carried over and the phase becomes about 0.6.
  int used = std::min(int(count * step + g_mix.phase), need);
  g_mix.carryCount = std::min(need - used, kCarryMax);
  std::memcpy(g_mix.carry, buf + 2 * used, size_t(g_mix.carryCount) * 4);
  g_mix.consumed += uint64_t(used);
  g_mix.phase = count * step + g_mix.phase - used;
}

// Applies from the next track load; null brings back the "<base>-<number>.pcm" names. The context
// pointer is kept and handed to each later call, so it must stay valid while the resolver is set.
void msu1_set_track_resolver(Msu1TrackResolver resolve, void* context) {
  ApuLockScope lock;
  g_resolve = resolve;
  g_resolve_context = resolve ? context : nullptr;
}

namespace {

// Expects the APU lock to be held. Integers are stored low byte first, phase as the host's raw
// double. Byte 5 packs the flags: selected, playing and repeating gives 7. Bytes 10 to 15 stay 0,
// which record_valid insists on.
void capture_locked(Msu1Playback* record) {
  uint8_t* b = record->bytes;
  std::memset(b, 0, sizeof record->bytes);
  b[0] = uint8_t(kPlaybackMagic);
  b[1] = uint8_t(kPlaybackMagic >> 8);
  b[2] = uint8_t(kPlaybackMagic >> 16);
  b[3] = uint8_t(kPlaybackMagic >> 24);
  b[4] = 1;
  b[5] = uint8_t(g_msu.trackSelected | (g_msu.playing << 1) | (g_msu.repeat << 2) | (g_msu.trackMissing << 3));
  b[6] = g_msu.volume;
  b[7] = uint8_t(g_msu.trackLatch);
  b[8] = uint8_t(g_msu.track);
  b[9] = uint8_t(g_msu.track >> 8);
  for (int k = 0; k < 8; ++k) b[16 + k] = uint8_t(g_mix.consumed >> (8 * k));
  std::memcpy(b + 24, &g_mix.phase, 8);
}

uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v |= uint64_t(p[k]) << (8 * k);
  return v;
}

bool record_valid(const Msu1Playback* record) {
  if (!record) return false;
  const uint8_t* b = record->bytes;
  uint32_t magic = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  if (magic != kPlaybackMagic || b[4] != 1 || b[5] > 15) return false;
  for (int k = 10; k < 16; ++k)
    if (b[k]) return false;
  bool selected = b[5] & 1, playing = b[5] & 2, missing = b[5] & 8;
  // Rejects combinations the registers cannot produce: playing without a selected track or with a
  // missing one, and missing without a selection.
  if (playing && (!selected || missing)) return false;
  if (!playing && missing && !selected) return false;
  double phase;
  std::memcpy(&phase, b + 24, 8);
  // Rules out NaN and infinity too, as the phase goes straight into the resampler's index
  // arithmetic.
  return std::isfinite(phase) && phase >= 0.0 && phase < 1.0;
}

bool restore_locked(const Msu1Playback* record) {
  // Checked before anything changes, so a bad record or an inactive unit leaves the current
  // playback running.
  if (!record_valid(record) || !active()) return false;
  const uint8_t* b = record->bytes;
  bool selected = b[5] & 1, playing = b[5] & 2, missing = b[5] & 8;
  uint16_t track = uint16_t(b[8] | (b[9] << 8));
  uint64_t consumed = get_u64(b + 16);
  double phase;
  std::memcpy(&phase, b + 24, 8);

  close_track();
  g_msu.trackSelected = false;
  g_msu.track = 0;
  g_msu.playing = false;
  g_msu.trackMissing = false;
  reset_mix_position();
  g_msu.repeat = b[5] & 4;
  g_msu.volume = b[6];
  if (!selected) {
    g_msu.trackLatch = b[7];
    return true;
  }
  load_track(track);
  // A track recorded as missing stays missing, even if its file can be opened now.
  if (missing) {
    close_track();
    g_msu.trackMissing = true;
    return true;
  }
  // From here on the old track is gone, so a failure leaves the new one selected, stopped and
  // marked missing.
  auto fail = [&] {
    g_msu.trackLatch = b[7];
    close_track();
    g_msu.playing = false;
    g_msu.trackMissing = true;
    return false;
  };
  if (!g_msu.trackFile) return fail();
  if (std::fseek(g_msu.trackFile, 0, SEEK_END) != 0) return fail();
  long size = std::ftell(g_msu.trackFile);
  if (size < 0 || uint64_t(size) < g_msu.dataOffset) return fail();
  uint64_t frames = (uint64_t(size) - g_msu.dataOffset) / 4;
  uint64_t position;
  if (consumed < frames) {
    position = consumed;
  } else if (g_msu.repeat && g_msu.loopPoint < frames) {
    // Folds a position that has looped back into the file. With 1000 frames, loop point 200 and
    // 2700 consumed: 1700 % 800 = 100, plus 200 gives frame 300.
    position = (consumed - frames) % (frames - g_msu.loopPoint) + g_msu.loopPoint;
  } else {
    if (frames == 0) return fail();
    position = frames;
  }
  if (position > (uint64_t(INT64_MAX) - g_msu.dataOffset) / 4) return fail();
  uint64_t offset = g_msu.dataOffset + position * 4;
  if (offset > uint64_t(LONG_MAX) || std::fseek(g_msu.trackFile, long(offset), SEEK_SET) != 0) return fail();
  // Set only now because load_track resets both.
  g_mix.consumed = consumed;
  g_mix.phase = phase;
  // A position at the very end restores as stopped.
  g_msu.playing = playing && position < frames;
  g_msu.trackLatch = b[7];
  return true;
}

}  // namespace

void msu1_capture_playback(Msu1Playback* record) {
  if (!record) return;
  ApuLockScope lock;
  capture_locked(record);
}

bool msu1_playback_state_valid(const Msu1Playback* record) { return record_valid(record); }

bool msu1_restore_playback(const Msu1Playback* record) {
  ApuLockScope lock;
  return restore_locked(record);
}

// Moves the selected track by capturing a record, replacing its position and restoring it, so
// volume and repeat survive and a repeating track wraps a position past its end. The file is
// reopened on the way. Returns false when no track is selected or the restore fails.
bool msu1_seek_playback(uint64_t frames) {
  ApuLockScope lock;
  if (!g_msu.trackSelected) return false;
  Msu1Playback rec;
  capture_locked(&rec);
  for (int k = 0; k < 8; ++k) rec.bytes[16 + k] = uint8_t(frames >> (8 * k));
  double zero = 0.0;
  std::memcpy(rec.bytes + 24, &zero, 8);
  return restore_locked(&rec);
}
