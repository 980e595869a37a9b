// The exporters and the export run protocol: what the launcher's export
// pages read is the progress lines on standard error and the progress file.
#include "game/zeph_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "execution/generated_program.h"
#include "game/custom_music.h"
#include "game/frame_png.h"
#include "game/lame_mp3.h"
#include "game/slide_menu.h"
#include "game/zeph_audio_capture.h"
#include "game/zeph_data.h"
#include "game/zeph_host.h"
#include "game/zeph_tools.h"
#include "game/zeph_wav.h"
#include "host/host_audio.h"
#include "common/util.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"
#include "common/state_stream.h"
#include "video/ppu.h"

namespace {

// Drives the running game frame by frame to pull rooms, songs, sound programs and effects out of
// it, and writes them as files under Extract/. The bulk exporters share one shape: watchdog off,
// progress reset, game warmed up, a list walked item by item, watchdog on again. The sound
// exporters queue an item, run frames until the game takes it, then collect captured samples or
// copy the APU. They work on the one global machine, so the game in progress is changed; the map
// export warps back at its end. For command-line runs, options become environment variables, and
// frame 10 runs one export and ends the process.
constexpr char kSpcMagic[] = "SNES-SPC700 Sound File Data v0.30";
constexpr char kSpcArtist[] = "Ardenfall Sound Team";
// Offset of the second 64 KB of work RAM; the room's cells and tile entries are read relative to
// it.
constexpr uint32_t kBank7F = 0x10000;
// Rooms are numbered 0 to 126, so this is also the first number out of range.
constexpr int kMaps = 127;
constexpr int kEffects = 70;
// Upper limit of one effect's recording in stereo frames; the buffer holds twice as many samples,
// 128,160.
constexpr size_t kSfxFrames = 64080;
// Must exceed what apu_saveload transfers: ZephApuMemFunc drops a transfer that doesn't fit
// without telling the caller.
constexpr size_t kApuStateBytes = 128 * 1024;

void make_dirs(const char* sub) {
  // mkdir creates one level at a time, so the parent has to come first. The results are ignored
  // because an existing directory is the usual case; a real failure shows up when the files are
  // written.
  mkdir("Extract", 0777);
  if (sub) mkdir(sub, 0777);
}

// The progress file: "done total current".
void progress_file(const char* dir, long done, long total, long current) {
  char path[64], line[64];
  std::snprintf(path, sizeof path, "%s/progress.txt", dir);
  // Three 64-bit numbers of at most 20 characters, two spaces and a newline make 63, so with the
  // terminator the line just fits and n is its true length.
  const int n = std::snprintf(line, sizeof line, "%ld %ld %ld\n", done, total, current);
  WriteFileAtomic(path, line, size_t(n));
}

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void progress_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

// The format has to consume exactly one int, since it is passed on unchecked.
void menu_toast(const char* format, int count) {
  std::snprintf(g_zeph_menu.toast, sizeof g_zeph_menu.toast, format, count);
  g_zeph_menu.toast_timer = 240;
}

void run_frames(int count) { ZephRunGameFrames(count); }

// Null when the machine or its APU is missing; the music and effect exporters use that as their
// sign that there is nothing to record.
Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

// The title a file is named after: the track's, without characters file
// systems refuse; "Track" when nothing is left.
std::string file_title(unsigned song) {
  char buf[96];
  ZephSanitizeFilename(ZephGetTrackTitle(int(song)), buf, sizeof buf);
  return buf[0] ? buf : "Track";
}

// The song and effect warm-up: the game past its start.
void warm_up(int frames) {
  // A game at frame 50 or later is left alone. Otherwise the frames are run, and a counter that
  // still reads 20 or less is raised to 21, so later code sees the start as over.
  if (snes_frame_counter < 50) {
    run_frames(frames);
    if (snes_frame_counter <= 20) snes_frame_counter = 21;
  }
}

// Sets the pending song and runs frames (at most 600) until it is taken.
void start_song(unsigned song) {
  ZephQueueJukeboxSong(int(song));
  // A negative pending song means the game has taken the request.
  for (int f = 0; f < 600 && ZephPendingJukeboxSong() >= 0; ++f) run_frames(1);
  // Withdraws a request that was not taken within 600 frames, so that it can't start in the middle
  // of a later song.
  ZephQueueJukeboxSong(-1);
}

// Fills a fixed-width field: short text is padded with zeros, long text is cut. Text as long as
// the field leaves no terminator.
void put_text(uint8_t* out, size_t size, const char* text) {
  std::memset(out, 0, size);
  std::memcpy(out, text, std::min(size, std::strlen(text)));
}

// The map's palette: 5-bit components to floor(255 c / 31), opaque.
void palette_rgba(const Ppu* ppu, uint8_t out[256][4]) {
  for (int i = 0; i < 256; ++i) {
    // Red is in bits 0-4, green in 5-9 and blue in 10-14. A component of 16 gives 255 * 16 / 31 =
    // 131, and 31 gives exactly 255.
    const uint16_t c = ppu->cgram[i];
    out[i][0] = uint8_t(255 * (c & 31) / 31);
    out[i][1] = uint8_t(255 * (c >> 5 & 31) / 31);
    out[i][2] = uint8_t(255 * (c >> 10 & 31) / 31);
    out[i][3] = 255;
  }
}

// A 16x16 tile of four 4bpp characters at pixel (x0, y0).
void draw_metatile(const Ppu* ppu, const uint8_t pal[256][4], uint16_t entry, uint32_t char_base, int x0, int y0,
                   uint8_t* image, int width, int height) {
  // The entry holds the character in bits 0-9, the palette in 10-12 and the flips in 14 and 15;
  // bit 13 is not used here. 0x4C05 is character 5, palette 3, flipped horizontally.
  const uint32_t t = entry & 0x3FF;
  const bool hflip = entry & 0x4000, vflip = entry & 0x8000;
  const int palette = (entry >> 10) & 7;
  for (int q = 0; q < 4; ++q) {
    const int qx = q & 1, qy = q >> 1;
    // The four characters are t, t + 1, t + 16 and t + 17, because the lower pair lies one row of
    // 16 characters further on.
    const uint32_t ch = t + uint32_t(qx) + 16u * uint32_t(qy);
    // VRAM is addressed in words and a 4bpp character takes 16 of them; the mask wraps the address
    // at 32K words.
    const uint32_t addr = (char_base + ch * 16) & 0x7FFF;
    // Sixteen words are read from addr, so a higher start would run past word 0x7FFF.
    if (addr > 0x7FF0) continue;
    // A flip has to swap the quadrants as well as the pixels inside them: with hflip, the first
    // pixel of quadrant 0 lands at x0 + 8 + 7, the tile's right edge.
    const int dx = (hflip ? 1 - qx : qx) * 8, dy = (vflip ? 1 - qy : qy) * 8;
    for (int r = 0; r < 8; ++r) {
      const uint16_t p01 = ppu->vram[addr + uint32_t(r)], p23 = ppu->vram[addr + 8 + uint32_t(r)];
      for (int c = 0; c < 8; ++c) {
        const int bit = 7 - c;
        // Each word carries two bit planes, the lower in its low byte; the leftmost pixel is the
        // top bit of each byte.
        const int index = (p01 >> bit & 1) | (p01 >> (bit + 8) & 1) << 1 | (p23 >> bit & 1) << 2 |
                          (p23 >> (bit + 8) & 1) << 3;
        // Index 0 is transparent, which leaves the backdrop or the layer drawn earlier in view.
        if (!index) continue;
        const int x = x0 + dx + (hflip ? 7 - c : c), y = y0 + dy + (vflip ? 7 - r : r);
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        // The highest colour reached is 7 * 16 + 15 = 127, so tiles use the first half of the
        // palette.
        std::memcpy(image + (size_t(y) * size_t(width) + size_t(x)) * 4, pal[palette * 16 + index], 4);
      }
    }
  }
}

// Captures `want` stereo frames of a song within its frame limit.
size_t capture_song(int16_t* buffer, size_t want, long frame_limit) {
  // Discards what was captured while the song was being started, so the recording begins with the
  // song.
  ZephCaptureSkip();
  size_t count = 0;
  for (long f = 0; f < frame_limit && count < want; ++f) {
    run_frames(1);
    // The take appends after the `count` frames already held and returns the new total, which is
    // why its result replaces count instead of being added.
    count = ZephCaptureTake(buffer, count, want);
  }
  // Falls short of `want` when the frame limit ends the loop first, and is 0 when no sound
  // arrived.
  return count;
}

void write_map_progress(int done, unsigned room) {
  // The line counts maps written, while the file follows the room number: with 4 maps written at
  // room 5 they read "4 / 127 (Map 5)" and "6 127 5".
  progress_line("[MAP_PROGRESS] %d / 127 (Map %u)\n", done, room);
  progress_file("Extract/MAPS", long(room) + 1, kMaps, long(room));
}

}  // namespace

void ZephApuMemFunc(StateStream* stream, void* data, size_t length) {
  StateStreamMemory& m = stream->mem;
  // The position stays put on refusal, so a smaller transfer after it can still go through.
  if (m.position + length > m.capacity) return;
  // One function serves both directions. Offsets are not stored, so a load must make the same
  // transfers in the same order as the save.
  if (m.saving)
    std::memcpy(m.buffer + m.position, data, length);
  else
    std::memcpy(data, m.buffer + m.position, length);
  m.position += length;
}

bool ZephExportCurrentMap(const char* path) {
  Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  uint32_t rom_size = 0;
  if (!path || !ppu || !ZephRomImage(&rom_size)) return false;
  const unsigned w = ZephWram16(0x08EE), h = ZephWram16(0x08F0);
  // The size is in 16-pixel tiles. The limit keeps the image at 2560 x 2560 pixels, about 26 MB,
  // and the cell offsets within one bank (at most 51,198).
  if (w < 1 || w > 160 || h < 1 || h > 160) {
    std::fprintf(stderr, "[Map Export] Invalid room dimensions: %u x %u\n", w, h);
    return false;
  }
  const int width = int(16 * w), height = int(16 * h);
  uint8_t pal[256][4];
  palette_rgba(ppu, pal);
  std::vector<uint8_t> image(size_t(width) * size_t(height) * 4);
  // Colour 0 is the backdrop, seen wherever both layers are transparent.
  for (size_t i = 0; i < image.size(); i += 4) std::memcpy(&image[i], pal[0], 4);
  // Each nibble counts steps of 0x1000 words: 0x52 puts BG1's characters at 0x2000 and BG2's at
  // 0x5000.
  const uint32_t bg1 = uint32_t(ppu->bg12TileBase & 0xF) << 12, bg2 = uint32_t(ppu->bg12TileBase >> 4 & 0xF) << 12;
  std::fprintf(stderr, "[Map Export] BG1 char base: 0x%X, BG2 char base: 0x%X\n", bg1, bg2);
  for (unsigned row = 0; row < h; ++row)
    for (unsigned col = 0; col < w; ++col) {
      const uint32_t cell = 2 * (row * w + col);
      if (cell > 0xFFFE) continue;
      // A cell doesn't hold a tile but the offset, in the same bank, of a pair of entries: BG1's
      // word at p and BG2's at p + 2.
      const uint16_t p = ZephWram16(kBank7F + cell);
      // The pair takes four bytes, so a higher offset would read beyond the bank.
      if (p > 0xFFFC) continue;
      const int x = int(16 * col), y = int(16 * row);
      // BG2 goes first so that BG1 covers it.
      draw_metatile(ppu, pal, ZephWram16(kBank7F + p + 2u), bg2, x, y, image.data(), width, height);
      draw_metatile(ppu, pal, ZephWram16(kBank7F + p), bg1, x, y, image.data(), width, height);
    }
  if (!WritePngRgba(path, image.data(), width, height)) {
    std::fprintf(stderr, "[Map Export] Failed to write PNG to: %s\n", path);
    return false;
  }
  std::fprintf(stderr, "[Map Export] Successfully exported map (%ux%u -> %dx%d px) to %s\n", w, h, width, height,
               path);
  return true;
}

int ZephExportAllMaps() {
  // The export runs many frames inside one call, which a watchdog would take for a hang. Each way
  // out has to enable it again.
  WatchdogSetEnabled(0);
  make_dirs("Extract/MAPS");
  progress_file("Extract/MAPS", 0, kMaps, 0);
  uint32_t rom_size = 0;
  if (!g_snes || !g_snes->ppu || !ZephRomImage(&rom_size)) {
    WatchdogSetEnabled(1);
    return 0;
  }
  if (snes_frame_counter < 50) run_frames(360);
  ZephWramWrite8(0x0B29, 3);
  if (ZephWram16(0x0A33) == 0)
    for (uint32_t b : {0x0A33u, 0x0A35u, 0x0A7Du, 0x0A7Fu}) ZephWramWrite8(b, 100);
  const uint16_t start_room = ZephCurrentRoom();
  const uint32_t saved_0a06 = ZephWram32(0x0A06);
  std::vector<uint8_t> snapshot;
  bool have_snapshot = false;
  // A null buffer asks for the size alone.
  const size_t snap_size = RtlSaveSnapshotToMemory(nullptr, 0);
  try {
    snapshot.resize(snap_size);
  } catch (...) {
    // Without memory for a snapshot the export still runs, with each warp starting from the state
    // the last one left.
    snapshot.clear();
  }
  auto take = [&] {
    if (!snapshot.empty()) have_snapshot = RtlSaveSnapshotToMemory(snapshot.data(), snapshot.size()) != 0;
  };
  // Rooms 0 and 97 are not used as the state to return to; the snapshot then waits for the first
  // other room that loads.
  if (start_room != 0 && start_room != 97) take();
  BuildWarpLocationList();
  // Several warp locations may lead to one room; the flags make each room come up once, in
  // ascending order.
  std::vector<bool> valid(kMaps, false);
  for (int i = 0; i < ZephWarpLocationCount(); ++i)
    if (ZephWarpLocationRoom(i) < kMaps) valid[ZephWarpLocationRoom(i)] = true;
  int written = 0;
  for (unsigned room = 0; room < unsigned(kMaps); ++room) {
    if (!valid[room]) continue;
    // Gives each warp the same starting state, so that changes made by one room don't carry over
    // into the next.
    if (have_snapshot) RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size());
    ZephWramWrite8(0x0B29, 3);
    DebugExecuteWarpEx(uint16_t(room), 1);
    ZephWaitForMapReady(uint16_t(room));
    const uint16_t loaded = ZephCurrentRoom();
    if (!have_snapshot && loaded != 0 && loaded != 97) take();
    // A warp can end in another room, whose picture must not be saved under this number.
    if (loaded == room) {
      char path[64];
      std::snprintf(path, sizeof path, "Extract/MAPS/map_%03u.png", room);
      if (ZephExportCurrentMap(path)) ++written;
    } else {
      std::fprintf(stderr, "[Map Export] Skipped Map %u (loaded Map %u instead)\n", room, unsigned(loaded));
    }
    write_map_progress(written, room);
  }
  if (start_room <= 126) {
    if (have_snapshot) RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size());
    DebugExecuteWarpEx(start_room, 1);
    run_frames(30);
    // Restored last, after the warp and its 30 frames, so neither can overwrite the saved value.
    ZephWramWrite32(0x0A06, saved_0a06);
  }
  WatchdogSetEnabled(1);
  // Rooms without a warp location report no progress, so the file is brought to its end here
  // whatever the last room was.
  progress_file("Extract/MAPS", kMaps, kMaps, kMaps - 1);
  menu_toast("Exported %d maps to ./Extract/MAPS/!", written);
  return written;
}

long ZephMusicExportSeconds(const char* value) {
  if (!value) return 90;
  // Text after the number is ignored, so "120s" gives 120. Values out of range fall back to 90
  // instead of being clamped: "4" and "3601" both give 90.
  const long v = std::strtol(value, nullptr, 10);
  // An hour at most: a song's capture is held in memory.
  return v > 4 && v <= 3600 ? v : 90;
}

int ZephExportAllMusic() {
  WatchdogSetEnabled(0);
  ZephCustomMusicSetExportBypass(1);
  make_dirs("Extract/MUSIC");
  progress_file("Extract/MUSIC", 0, 1, 0);
  // Undoes the bypass and the watchdog change; each return below goes through it.
  auto done = [](int result) {
    ZephCustomMusicSetExportBypass(0);
    WatchdogSetEnabled(1);
    return result;
  };
  ZephLame lame{};
  // The encoder is looked up before any frame is run, so a missing library ends the export at
  // once.
  switch (ZephLoadLame(&lame)) {
    case kZephLameNotFound:
      std::fprintf(stderr, "[Music Exporter] libmp3lame not found (install libmp3lame0)\n");
      return done(0);
    case kZephLameMissingSymbols:
      std::fprintf(stderr, "[Music Exporter] libmp3lame is missing required symbols\n");
      return done(0);
    default:
      break;
  }
  // The same steps as warm_up(900).
  if (snes_frame_counter <= 49) {
    run_frames(900);
    if (snes_frame_counter < 21) snes_frame_counter = 21;
  }
  ZephWramWrite8(0x0B29, 3);
  BuildJukeboxSongList();
  const int songs = ZephJukeboxSongCount();
  if (songs <= 0 || !machine_dsp()) return done(0);
  const long seconds = ZephMusicExportSeconds(std::getenv("ZEPH_MUSIC_SECONDS"));
  const size_t n = size_t(seconds) * kZephWavRate;
  std::vector<int16_t> pcm;
  try {
    // Samples are interleaved, two to a stereo frame.
    pcm.resize(2 * n);
  } catch (...) {
    return done(0);
  }
  ZephCaptureBegin();
  int written = 0;
  for (int i = 1; i <= songs; ++i) {
    const unsigned song = ZephJukeboxSong(i - 1);
    start_song(song);
    // At 60 frames a second the limit is twice the wanted time plus ten seconds: 90 seconds allow
    // 11,400 frames.
    const size_t count = capture_song(pcm.data(), n, 120 * seconds + 600);
    // The recording stops at a time limit, not at the song's end, so it is faded instead of cut
    // off.
    if (count) ZephFadeOut(pcm.data(), count);
    std::vector<uint8_t> mp3;
    char path[160];
    std::snprintf(path, sizeof path, "Extract/MUSIC/%02u - %s.mp3", song, file_title(song).c_str());
    // A song counts when both encoding and writing succeed; a failure moves on to the next song
    // and still reports progress.
    if (ZephEncodeMp3(lame, pcm.data(), count, int(kZephWavRate), 32000, 192, &mp3) &&
        WriteFileAtomic(path, mp3.data(), mp3.size()))
      ++written;
    progress_line("[MUSIC_PROGRESS] %d / %d (Song %u)\n", i, songs, song);
    progress_file("Extract/MUSIC", i, songs, song);
  }
  ZephCaptureEnd();
  menu_toast("Exported %d songs to ./Extract/MUSIC/!", written);
  return done(written);
}

// The APU must not run during the copy, so the caller holds the APU lock. The header takes 0x100
// bytes, then come 64 KB of RAM and 128 DSP registers; the remainder stays zero.
void ZephBuildSpcImage(const Apu* apu, const char* song_title, uint8_t* out) {
  std::memset(out, 0, kZephSpcFileBytes);
  std::memcpy(out, kSpcMagic, sizeof kSpcMagic - 1);
  out[0x21] = 0x1A;
  out[0x22] = 0x1A;
  out[0x23] = 0x1A;
  out[0x24] = 0x1E;
  const Spc* spc = apu->spc;
  out[0x25] = uint8_t(spc->pc);
  out[0x26] = uint8_t(spc->pc >> 8);
  out[0x27] = spc->a;
  out[0x28] = spc->x;
  out[0x29] = spc->y;
  out[0x2A] = spc_getPsw(spc);
  out[0x2B] = spc->sp;
  put_text(out + 0x2E, 32, song_title ? song_title : "");
  put_text(out + 0x4E, 32, "Ardenfall");
  put_text(out + 0x6E, 16, "Brightwick");
  // Players read these as text: 120 seconds of play, then a fade of 5000 milliseconds.
  put_text(out + 0xA9, 3, "120");
  put_text(out + 0xAC, 5, "5000");
  put_text(out + 0xB1, 32, kSpcArtist);
  uint8_t* ram = out + 0x100;
  std::memcpy(ram, apu->audioRam, 65536);
  uint8_t control = 0;
  // Rebuilds the control register from the APU's own fields, since the RAM copy need not hold it:
  // timers 0 and 2 with the boot ROM mapped give 0x85.
  for (int k = 0; k < 3; ++k) control |= uint8_t(apu->timers[k].enabled ? 1 << k : 0);
  if (apu->bootRomMapped) control |= 0x80;
  ram[0xF1] = control;
  ram[0xF2] = apu->dspAddress;
  for (int k = 0; k < 6; ++k) ram[0xF4 + k] = apu->portsIn[k];
  for (int k = 0; k < 3; ++k) ram[0xFA + k] = apu->timers[k].target;
  std::memcpy(out + 0x10100, apu->dsp->regs, 128);
}

int ZephExportAllSpc() {
  WatchdogSetEnabled(0);
  ZephCustomMusicSetExportBypass(1);
  make_dirs("Extract/SPC");
  progress_file("Extract/SPC", 0, 1, 0);
  auto done = [](int result) {
    ZephCustomMusicSetExportBypass(0);
    WatchdogSetEnabled(1);
    return result;
  };
  warm_up(900);
  ZephWramWrite8(0x0B29, 3);
  BuildJukeboxSongList();
  const int songs = ZephJukeboxSongCount();
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (songs <= 0 || !apu || !apu->spc || !apu->dsp) return done(0);
  // One state of the APU is kept from before the first song, to fall back on when the sound
  // program stops running.
  std::vector<uint8_t> apu_state(kApuStateBytes);
  StateStream stream{};
  stream.transfer = ZephApuMemFunc;
  stream.mem.buffer = apu_state.data();
  stream.mem.capacity = apu_state.size();
  stream.mem.saving = 1;
  RtlApuLock();
  apu_saveload(apu, &stream);
  RtlApuUnlock();
  // The game's bytes that go with that state, 28 in all. Saving and restoring walk the ranges in
  // the same order, so the values need no addresses.
  static const uint32_t kWram[][2] = {{0x009A, 0x00A1}, {0x00A2, 0x00A5}, {0x0E47, 0x0E56}};
  std::vector<uint8_t> wram;
  for (const auto& r : kWram)
    for (uint32_t a = r[0]; a <= r[1]; ++a) wram.push_back(ZephWram8(a));
  std::vector<uint8_t> image(kZephSpcFileBytes);
  ZephCaptureBegin();
  int written = 0;
  for (int i = 1; i <= songs; ++i) {
    const unsigned song = ZephJukeboxSong(i - 1);
    // From 0xFFC0 up the SPC700 is in its boot ROM, so no sound program is running and a queued
    // song would go unheard. The saved state is put back first.
    if (apu->spc->pc >= 0xFFC0) {
      RtlApuLock();
      StateStream load{};
      load.transfer = ZephApuMemFunc;
      load.mem.buffer = apu_state.data();
      load.mem.capacity = apu_state.size();
      load.mem.saving = 0;
      apu_saveload(apu, &load);
      // Port writes still queued were meant for the state just replaced.
      apu_clearPortQueue(apu);
      RtlApuUnlock();
      size_t k = 0;
      for (const auto& r : kWram)
        for (uint32_t a = r[0]; a <= r[1]; ++a) ZephWramWrite8(a, wram[k++]);
    }
    start_song(song);
    // Lets the song get under way before it is copied. The samples are not wanted here and are
    // dropped as they come.
    for (int f = 0; f < 30; ++f) {
      run_frames(1);
      ZephCaptureSkip();
    }
    const char* title = ZephGetTrackTitle(int(song));
    // Registers, RAM and DSP have to come from the same instant.
    RtlApuLock();
    ZephBuildSpcImage(apu, title, image.data());
    RtlApuUnlock();
    char legacy[96], path[160];
    std::snprintf(legacy, sizeof legacy, "Extract/SPC/Track %02d (ID $%02X).spc", i, song);
    // Deletes a file of the same song under this other name, so the folder doesn't list it twice.
    std::remove(legacy);
    std::snprintf(path, sizeof path, "Extract/SPC/%02u - %s.spc", song, file_title(song).c_str());
    if (WriteFileAtomic(path, image.data(), image.size())) ++written;
    progress_line("[SPC_PROGRESS] %d / %d (Song %u)\n", i, songs, song);
    progress_file("Extract/SPC", i, songs, song);
  }
  ZephCaptureEnd();
  menu_toast("Exported %d tracks to ./Extract/SPC/!", written);
  return done(written);
}

int ZephExportAllSfx() {
  WatchdogSetEnabled(0);
  make_dirs("Extract/SFX");
  progress_file("Extract/SFX", 0, kEffects, 0);
  warm_up(900);
  // Waits up to 120 frames for the CPU to leave emulation mode and for this byte to clear.
  for (int f = 0; f < 120 && (g_cpu.flag_e || ZephWram8(0x0E51) != 0); ++f) run_frames(1);
  ZephWramWrite8(0x0B29, 3);
  if (!machine_dsp()) {
    WatchdogSetEnabled(1);
    return 0;
  }
  std::vector<int16_t> pcm(2 * kSfxFrames);
  ZephCaptureBegin();
  // The music would otherwise be mixed into the recordings.
  ZephSilenceGameMusic();
  int written = 0;
  for (int e = 0; e < kEffects; ++e) {
    ZephQueueJukeboxSfx(e);
    for (int f = 0; f < 600 && ZephPendingJukeboxSfx() >= 0; ++f) run_frames(1);
    ZephQueueJukeboxSfx(-1);
    // Has to follow the wait above, or the sound made during it would open the recording.
    ZephCaptureSkip();
    size_t count = 0, silent = 0;
    for (int f = 0; f < 120 && count < kSfxFrames; ++f) {
      run_frames(1);
      const size_t before = count;
      count = ZephCaptureTake(pcm.data(), count, kSfxFrames);
      // Length of the silent run at the end of the recording; one audible frame sets it back to 0.
      for (size_t k = before; k < count; ++k) silent = ZephSilentFrame(&pcm[2 * k]) ? silent + 1 : 0;
      // An effect that sounds for 10,000 frames ends once 16,408 are held. The minimum of 8,010
      // gives a late starter more time than the silent run alone would.
      if (count > 8009 && silent > 6407) break;
    }
    if (count) {
      char path[64];
      std::snprintf(path, sizeof path, "Extract/SFX/sfx_%02X.wav", unsigned(e));
      if (ZephWriteWavFile(path, pcm.data(), count)) ++written;
    }
    progress_line("[SFX_PROGRESS] %d / %d (SFX %d)\n", e + 1, kEffects, e);
    progress_file("Extract/SFX", e + 1, kEffects, e);
  }
  ZephCaptureEnd();
  WatchdogSetEnabled(1);
  menu_toast("Exported %d sound effects to ./Extract/SFX/!", written);
  return written;
}

namespace {

// A variable counts as set even when empty or "0".
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

[[noreturn]] void finish_export(int written) {
  std::fflush(nullptr);
  // Nothing written is a failed export, whatever its lines said.
  std::exit(written > 0 ? 0 : 1);
}

}  // namespace

void ZephRunCommandLineExports(unsigned frame) {
  // Read on the first call and kept, so ZephExportOptionsToEnv has to run before the first frame.
  static const bool any = env_set("ZEPH_EXPORT_ALL_MAPS") || env_set("ZEPH_EXPORT_ALL_MUSIC") ||
                          env_set("ZEPH_EXPORT_ALL_SFX") || env_set("ZEPH_EXPORT_ALL_SPC");
  const char* single = std::getenv("ZEPH_EXPORT_MAP");
  const bool one_map = single && *single;
  if (!any && !one_map) return;
  if (any) ZephHideHostWindow();
  // An exact match, so a frame later than 10 can't start an export again.
  if (frame != 10) return;
  if (env_set("ZEPH_EXPORT_ALL_MAPS")) {
    std::fprintf(stderr, "[Map Exporter] CLI --export-maps requested: exporting all 127 maps...\n");
    const int n = ZephExportAllMaps();
    std::fprintf(stderr, "[Map Exporter] Complete: %d maps successfully exported to ./Extract/MAPS/\n", n);
    finish_export(n);
  }
  if (one_map) {
    // Text that isn't a number gives room 0.
    const unsigned room = unsigned(std::strtoul(single, nullptr, 10));
    WatchdogSetEnabled(0);
    make_dirs("Extract/MAPS");
    run_frames(360);
    ZephWramWrite8(0x0B29, 3);
    if (ZephWram16(0x0A33) == 0)
      for (uint32_t b : {0x0A33u, 0x0A35u, 0x0A7Du, 0x0A7Fu}) ZephWramWrite8(b, 100);
    DebugExecuteWarpEx(uint16_t(room), 1);
    ZephWaitForMapReady(uint16_t(room));
    char path[64];
    std::snprintf(path, sizeof path, "Extract/MAPS/map_%03u.png", room);
    const bool ok = ZephExportCurrentMap(path);
    const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
    // Prints the room really loaded next to the one asked for, which shows a warp that ended
    // elsewhere.
    std::fprintf(stderr, "[Map Exporter] Single map %u: loaded=%u ok=%d bright=%u cgram0=0x%04X\n", room,
                 unsigned(ZephCurrentRoom()), ok ? 1 : 0, ppu ? unsigned(ppu->inidisp & 0xF) : 0u,
                 ppu ? unsigned(ppu->cgram[0]) : 0u);
    finish_export(ok ? 1 : 0);
  }
  if (env_set("ZEPH_EXPORT_ALL_MUSIC")) {
    std::fprintf(stderr, "[Music Exporter] CLI --export-music requested...\n");
    const int n = ZephExportAllMusic();
    std::fprintf(stderr, "[Music Exporter] Complete: %d songs exported to ./Extract/MUSIC/\n", n);
    finish_export(n);
  }
  if (env_set("ZEPH_EXPORT_ALL_SFX")) {
    std::fprintf(stderr, "[SFX Exporter] CLI --export-sfx requested...\n");
    const int n = ZephExportAllSfx();
    std::fprintf(stderr, "[SFX Exporter] Complete: %d sound effects exported to ./Extract/SFX/\n", n);
    finish_export(n);
  }
  if (env_set("ZEPH_EXPORT_ALL_SPC")) {
    std::fprintf(stderr, "[SPC Exporter] CLI --export-spc requested...\n");
    const int n = ZephExportAllSpc();
    std::fprintf(stderr, "[SPC Exporter] Complete: %d tracks exported to ./Extract/SPC/\n", n);
    finish_export(n);
  }
}

void ZephExportOptionsToEnv(int argc, char** argv) {
  static const char* const kExports[4][2] = {
      {"--export-maps", "ZEPH_EXPORT_ALL_MAPS"},
      {"--export-music", "ZEPH_EXPORT_ALL_MUSIC"},
      {"--export-sfx", "ZEPH_EXPORT_ALL_SFX"},
      {"--export-spc", "ZEPH_EXPORT_ALL_SPC"},
  };
  // argv takes a writable char pointer that must outlive this call, hence a static array and not a
  // literal.
  static char no_launcher[] = "--no-launcher";
  for (const auto& e : kExports) {
    for (int i = 1; i < argc; ++i) {
      if (argv[i] && !std::strcmp(argv[i], e[0])) {
        // What the setup build says, which cannot export: by the option that
        // started it, not the advice to start its launcher.
        if (!snes_setup_build_advice()[0]) {
          // Reached while no advice is set, so with several options the first in the table's
          // order, not the command line's, is named.
          char advice[256];
          std::snprintf(advice, sizeof advice,
                        "It was started with %s, but only the rebuilt game can export. Use \"Generate & rebuild\" "
                        "in its launcher with your own ROM, then export with the rebuilt executable in build/.",
                        e[0]);
          snes_setup_build_set_advice(advice);
        }
        setenv(e[1], "1", 1);
        argv[i] = no_launcher;
        break;
      }
    }
  }
}
