// The footer dancer's frames: decoded from the ROM on each pick (read once
// while the file stays the same), uploaded as small point-sampled textures,
// drawn by the footer while the jukebox plays.
#include "launcher/ui/launcher_imgui_dancer.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_jukebox.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace vui {

namespace {

// The game's dancer records are game data this build does not carry: the
// layout with empty records, so the index advances and nothing is drawn.
const JbDancer kJbDancers[kJbDancerCount] = {};
// The picker indexes this with a number below kJbDancerCount, so a replacement table needs at
// least that many records.
const JbDancer* s_table = kJbDancers;

// -1 until a pick is made or a stored number is read; the first pick then starts at 0.
int s_dancer_cur_idx = -1;
bool s_dancer_state_loaded = false;
double s_dancer_start_time = 0;
std::string s_dancer_rom_path;
// Filled in the order the sets were built. The ranges in s_sets index into it, so the two must be
// replaced together.
std::vector<LauncherTexture> s_dancer_frames;
JbSetRange s_sets[4];  // forward, right, left, back

// The image last read and what identified its file then.
struct RomKey {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  // The change time is compared as well, so a file rewritten in place with its old modification
  // time put back is still read again.
  timespec mtime{}, ctime{};
  bool operator==(const RomKey& o) const {
    return path == o.path && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
// The default size of -1 matches no real file, so an empty key never counts as a hit.
RomKey s_rom_key;
JbRom s_rom_kept;

// A regular file of a ROM's size, read whole from its open descriptor.
bool read_rom_fd(int fd, const struct stat& st, JbRom* rom) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0x300000 || st.st_size > 0x600000) return false;
  // A dump may carry a 512 byte header before the image: 3146240 bytes is 0x300000 + 512, leaves
  // 512 modulo 1024, and is read from byte 512 on.
  const size_t skip = st.st_size % 1024 == 512 ? 512 : 0;
  const size_t size = size_t(st.st_size) - skip;
  std::shared_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
  size_t got = 0;
  while (bytes && got < size) {
    // Short reads go on from where they stopped. A file that shrinks meanwhile gives 0 here, and
    // the size check after the loop then refuses the partial image.
    const ssize_t n = pread(fd, bytes.get() + got, size - got, off_t(skip + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  if (!bytes || got != size) return false;
  rom->bytes = std::move(bytes);
  rom->size = size;
  return true;
}

// Without O_NONBLOCK, opening a FIFO that has no writer would hang the UI. The regular file check
// on the descriptor turns it away afterwards.
int open_rom(const char* path) { return path && path[0] ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1; }

// One entry per beat of 0.2 s, so the dance repeats every 3.2 s. The step is taken modulo the
// frame count of the chosen set.
constexpr uint8_t kBeatStep[16] = {0, 1, 0, 1, 2, 3, 0, 1, 0, 1, 0, 1, 0, 1, 2, 0};
// Facing for the same beat: 0 forward, 1 right, 2 left, 3 back.
constexpr uint8_t kBeatDir[16] = {0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 1, 2, 0, 0};

// Turns a console address into an offset in the headerless image: C1:1234 gives 0x11234, and
// 81:8000 gives 0x8000. Other areas, such as the RAM banks 7E and 7F, are refused. The result is
// not checked against the image size; the caller does that.
bool snes_to_rom(uint8_t bank, uint16_t addr, size_t* out) {
  const uint32_t full = uint32_t(bank) << 16 | addr;
  if (bank >= 0xC0) {
    *out = full - 0xC00000;
  } else if (bank >= 0x80 && bank <= 0xBF && addr >= 0x8000) {
    *out = size_t(bank - 0x80) * 0x8000 + (addr - 0x8000);
  } else if (bank >= 0x40 && bank <= 0x7D) {
    *out = full - 0x400000;
  } else {
    return false;
  }
  return true;
}

// The graphic of a piece (32 bytes per tile, 1 or 4 tiles) into `out`.
bool piece_graphics(const uint8_t* rom, size_t size, bool big, uint16_t number, uint8_t* out) {
  const size_t table = big ? 0x2C0000 : 0x180000;
  // Entries are three bytes: address low, address high, bank. Small piece 2 has its entry at
  // 0x180006.
  const size_t entry = table + 3 * size_t(number);
  if (entry + 3 > size) return false;
  const uint8_t bank_byte = rom[entry + 2];
  // The top bit only marks packed data, so it is masked off before the bias is taken away. The
  // result wraps in 8 bits: for a big piece 0x67 gives bank 0x40, and 0x07 gives bank 0xE0.
  const uint8_t bank = uint8_t((bank_byte & 0x7F) - (big ? 0x27 : 0x2F));
  size_t at = 0;
  if (!snes_to_rom(bank, uint16_t(rom[entry] | rom[entry + 1] << 8), &at) || at >= size) return false;
  const size_t bytes = big ? 128 : 32;
  if (!(bank_byte & 0x80)) {
    if (at + bytes > size) return false;
    std::memcpy(out, rom + at, bytes);
    return true;
  }
  // Each control byte covers eight 16-bit words, so 8 groups fill the 128 bytes of a big piece and
  // 2 groups the 32 of a small one.
  const int groups = big ? 8 : 2;
  size_t w = 0;
  for (int g = 0; g < groups; ++g) {
    if (at >= size) return false;
    const uint8_t control = rom[at++];
    for (int bit = 0; bit < 8; ++bit) {
      uint16_t word = 0;
      // Bits are taken from the lowest up. A set bit stands for a zero word with no data behind
      // it, so a control byte of 0xFF alone yields 16 zero bytes.
      if (!(control >> bit & 1)) {
        if (at + 2 > size) return false;
        word = uint16_t(rom[at] | rom[at + 1] << 8);
        at += 2;
      }
      out[w++] = uint8_t(word);
      out[w++] = uint8_t(word >> 8);
    }
  }
  return true;
}

// Cuts the canvas down to the box around its non-transparent pixels: columns 50 to 73 give a width
// of 24. A canvas with nothing drawn returns false and leaves the image untouched.
bool crop(const std::vector<uint32_t>& canvas, JbImage* image) {
  int x0 = kJbCanvas, y0 = kJbCanvas, x1 = -1, y1 = -1;
  for (int y = 0; y < kJbCanvas; ++y)
    for (int x = 0; x < kJbCanvas; ++x)
      if (canvas[size_t(y) * kJbCanvas + size_t(x)] >> 24) {
        x0 = x < x0 ? x : x0;
        x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0;
        y1 = y > y1 ? y : y1;
      }
  if (x1 < 0) return false;
  image->width = x1 - x0 + 1;
  image->height = y1 - y0 + 1;
  image->pixels.resize(size_t(image->width) * size_t(image->height));
  for (int y = 0; y < image->height; ++y)
    std::memcpy(&image->pixels[size_t(y) * size_t(image->width)], &canvas[size_t(y0 + y) * kJbCanvas + size_t(x0)],
                size_t(image->width) * 4);
  return true;
}

// Appends up to `max` frames of one facing. Each is the lower half with the upper painted over it,
// on a canvas shared between calls and so cleared for every frame. Blank frames are left out and
// not counted, which keeps the range contiguous; a count of zero or less gives an empty range.
void build_set(const uint8_t* rom, size_t size, const uint32_t palette[16], const uint32_t* lower,
               const uint32_t* upper, int32_t count, int max, std::vector<JbImage>* frames, JbSetRange* range,
               std::vector<uint32_t>& canvas) {
  range->offset = int(frames->size());
  range->count = 0;
  const int n = count < max ? count : max;
  for (int i = 0; i < n; ++i) {
    std::fill(canvas.begin(), canvas.end(), 0u);
    for (uint32_t offset : {lower[i], upper[i]})
      if (offset != 0 && size >= 6 && offset <= size - 6) jb_draw_metasprite_into(rom, size, offset, palette, canvas.data());
    JbImage image;
    if (!crop(canvas, &image)) continue;
    frames->push_back(std::move(image));
    ++range->count;
  }
}

// Releases GL textures, so the context that made them must be current. The ranges are reset too,
// or they would point past the emptied list.
void free_frames() {
  for (LauncherTexture& t : s_dancer_frames) launcher_texture_free(&t);
  s_dancer_frames.clear();
  for (JbSetRange& r : s_sets) r = JbSetRange{};
}

LauncherTexture upload(const JbImage& image) {
  GLuint id = 0;
  glGenTextures(1, &id);
  // An empty texture is still stored by the caller, so later frames keep their index; the draw
  // skips it by its zero id.
  if (!id) return LauncherTexture{0, 0, 0};
  glBindTexture(GL_TEXTURE_2D, id);
  // The default minifying filter expects mipmaps, and only level 0 is uploaded.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.pixels.data());
  launcher_texture_note_upload();
  return LauncherTexture{id, image.width, image.height};
}

}  // namespace

const JbDancer* jb_dancers() { return s_table; }
// Null brings the built-in table back.
void jb_set_dancers_for_test(const JbDancer* table) { s_table = table ? table : kJbDancers; }

// Expands 15 colours of five bits per channel, red lowest, to opaque RGBA: 0x0210 has red 16 and
// green 16, giving 131, 131, 0. Entry 0 stays fully transparent, which crop relies on. Colours
// past the end of the image become black.
void jb_build_palette(const uint8_t* rom, size_t size, uint16_t palette_offset, uint32_t palette[16]) {
  palette[0] = 0;
  for (int i = 1; i < 16; ++i) {
    const size_t at = 0x100000 + size_t(palette_offset) + 2 * size_t(i);
    uint16_t v = at + 2 <= size ? uint16_t(rom[at] | rom[at + 1] << 8) : 0;
    const uint32_t r = (v & 31) * 255 / 31, g = (v >> 5 & 31) * 255 / 31, b = (v >> 10 & 31) * 255 / 31;
    palette[i] = r | g << 8 | b << 16 | 0xFFu << 24;
  }
}

void jb_blit_4bpp_tile(const uint8_t* tile, const uint32_t palette[16], uint32_t* canvas, int x, int y, bool flip_h,
                       bool flip_v) {
  for (int r = 0; r < 8; ++r) {
    const int src = flip_v ? 7 - r : r;
    // Planes 0 and 1 alternate in the first 16 bytes of the tile, planes 2 and 3 in the last 16,
    // with one byte of each per row.
    const uint8_t p0 = tile[2 * src], p1 = tile[2 * src + 1], p2 = tile[16 + 2 * src], p3 = tile[17 + 2 * src];
    const int cy = y + r;
    if (cy < 0 || cy >= kJbCanvas) continue;
    for (int c = 0; c < 8; ++c) {
      // The leftmost pixel is the highest bit, so an unflipped row counts down from 7.
      const int bit = flip_h ? c : 7 - c;
      const int index = (p0 >> bit & 1) | (p1 >> bit & 1) << 1 | (p2 >> bit & 1) << 2 | (p3 >> bit & 1) << 3;
      const int cx = x + c;
      // Index 0 leaves the canvas as it is, so pieces drawn earlier show through. Pixels off the
      // canvas are clipped, as pieces may reach over its edge.
      if (index == 0 || cx < 0 || cx >= kJbCanvas) continue;
      canvas[size_t(cy) * kJbCanvas + size_t(cx)] = palette[index];
    }
  }
}

// Draws a count byte, a type byte and then five bytes per piece, which start at byte 2 for type 2
// and at byte 6 for type 6. A bad count, an unknown type or a list running past the image draws
// nothing at all.
void jb_draw_metasprite_into(const uint8_t* rom, size_t size, uint32_t offset, const uint32_t palette[16],
                             uint32_t* canvas) {
  if (!rom || size < 2 || offset > size - 2) return;
  const int count = rom[offset], type = rom[offset + 1];
  if (count < 1 || count > 24 || (type != 2 && type != 6)) return;
  const size_t pieces = size_t(offset) + (type == 2 ? 2 : 6);
  if (pieces + size_t(count) * 5 > size) return;
  uint8_t gfx[128];
  // Last to first, so that piece 0 ends up on top.
  for (int k = count - 1; k >= 0; --k) {
    const uint8_t* piece = rom + pieces + size_t(k) * 5;
    const bool big = piece[0] & 1, fh = piece[0] & 0x40, fv = piece[0] & 0x80;
    const int dx = int8_t(piece[1]), dy = int8_t(piece[2]);
    if (!piece_graphics(rom, size, big, uint16_t(piece[3] | piece[4] << 8), gfx)) continue;
    // Piece offsets are signed and relative to the point 64, 88 on the canvas: a dx byte of 0xF8
    // is -8 and lands at x 56.
    int x0 = 64 + dx, y0 = 88 + dy;
    if (!big) {
      jb_blit_4bpp_tile(gfx, palette, canvas, x0, y0, fh, fv);
      continue;
    }
    int x1 = x0 + 8, y1 = y0 + 8;
    // A flipped big piece must swap its tiles' places as well as mirror each 8x8 tile.
    if (fh) std::swap(x0, x1);
    if (fv) std::swap(y0, y1);
    jb_blit_4bpp_tile(gfx, palette, canvas, x0, y0, fh, fv);
    jb_blit_4bpp_tile(gfx + 32, palette, canvas, x1, y0, fh, fv);
    jb_blit_4bpp_tile(gfx + 64, palette, canvas, x0, y1, fh, fv);
    jb_blit_4bpp_tile(gfx + 96, palette, canvas, x1, y1, fh, fv);
  }
}

// Appends to `frames` in the order forward, right, left, back, which is the order the footer reads
// `sets` in. Offsets count from the start of `frames`, including anything already there.
void jb_build_dancer(const uint8_t* rom, size_t size, const JbDancer& d, std::vector<JbImage>* frames,
                     JbSetRange sets[4]) {
  uint32_t palette[16];
  jb_build_palette(rom, size, d.palette_offset, palette);
  for (int i = 0; i < 4; ++i) sets[i] = JbSetRange{};
  std::vector<uint32_t> canvas(size_t(kJbCanvas) * kJbCanvas);
  build_set(rom, size, palette, d.forward.lower, d.forward.upper, d.forward.count, 4, frames, &sets[0], canvas);
  build_set(rom, size, palette, d.right.lower, d.right.upper, d.right.count, 2, frames, &sets[1], canvas);
  build_set(rom, size, palette, d.left.lower, d.left.upper, d.left.count, 2, frames, &sets[2], canvas);
  build_set(rom, size, palette, d.back.lower, d.back.upper, d.back.count, 2, frames, &sets[3], canvas);
}

// Reads the file afresh every time, neither using nor changing the kept image.
bool jb_read_rom(const char* path, JbRom* rom) {
  *rom = JbRom{};
  const int fd = open_rom(path);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && read_rom_fd(fd, st, rom);
  close(fd);
  if (!ok) *rom = JbRom{};
  return ok;
}

bool jb_load_rom(const char* path, JbRom* rom) {
  *rom = JbRom{};
  const int fd = open_rom(path);
  if (fd < 0) return false;
  struct stat st;
  // Taken from the open descriptor, so the key and the bytes belong to the same file even if the
  // path is replaced meanwhile.
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    const RomKey key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (key == s_rom_key && !s_rom_kept.empty()) {
      *rom = s_rom_kept;
    } else {
      // Dropped before the read, so that the cache does not hold the old image beside the new one
      // and a failed read leaves no stale entry.
      jb_forget_rom();
      ok = read_rom_fd(fd, st, rom);
      if (ok) {
        s_rom_key = key;
        s_rom_kept = *rom;
      }
    }
  }
  close(fd);
  if (!ok) *rom = JbRom{};
  return ok;
}

void jb_forget_rom() {
  s_rom_key = RomKey{};
  s_rom_kept = JbRom{};
}

// Advances to the next dancer, stores its number and rebuilds the frames. The number moves on even
// when no ROM can be read; the frame list is then empty and the footer draws nothing.
void jukebox_pick_next_dancer() {
  if (!s_dancer_state_loaded) {
    s_dancer_state_loaded = true;
    // A few digits at most; anything that is not a small regular file (a
    // FIFO would hold the frame) is not read.
    size_t n = 0;
    if (char* text = reinterpret_cast<char*>(ReadWholeFile("Configs/jukebox_dancer.txt", &n, 64))) {
      int v = -1;
      char extra = 0;
      // A number out of range is ignored, leaving the start at -1.
      if (std::sscanf(text, "%d%c", &v, &extra) >= 1 && v >= 0 && v < kJbDancerCount) s_dancer_cur_idx = v;
      std::free(text);
    } else if (errno != ENOENT) {
      std::fprintf(stderr, "[vui] Configs/jukebox_dancer.txt not read: %s\n", FileErrorText(errno));
    }
  }
  // The file holds the dancer last shown, so a stored 4 continues with 5, and the last one wraps
  // to 0.
  s_dancer_cur_idx = s_dancer_cur_idx < 0 ? 0 : (s_dancer_cur_idx + 1) % kJbDancerCount;
  // A pick may also run without an ImGui context, where GetTime could not be called.
  s_dancer_start_time = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
  // The result is not looked at: the folder usually exists, and a real failure shows up in the
  // write below.
  mkdir("Configs", 0777);
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d\n", s_dancer_cur_idx);
  if (!WriteFileAtomic("Configs/jukebox_dancer.txt", text, size_t(n)))
    std::fprintf(stderr, "[vui] could not write Configs/jukebox_dancer.txt: %s\n", FileErrorText(errno));
  free_frames();
  JbRom rom;
  const bool own = !s_dancer_rom_path.empty();
  if (!(own && jb_load_rom(s_dancer_rom_path.c_str(), &rom))) {
    // The fallback is the file that just failed, so it is not tried twice.
    if (own && s_dancer_rom_path == "quillmoor.smc") return;
    if (!jb_load_rom("quillmoor.smc", &rom)) return;
  }
  std::vector<JbImage> images;
  JbSetRange sets[4];
  jb_build_dancer(rom.data(), rom.size, s_table[s_dancer_cur_idx], &images, sets);
  // The offsets hold for the texture list because it was emptied above and gets the images in the
  // same order.
  for (int i = 0; i < 4; ++i) s_sets[i] = sets[i];
  for (const JbImage& image : images) s_dancer_frames.push_back(upload(image));
}

int jukebox_dancer_index() { return s_dancer_cur_idx; }
int jukebox_dancer_frame_count() { return int(s_dancer_frames.size()); }
void jukebox_dancer_free() {
  free_frames();
  jb_forget_rom();  // the launcher is closing: no 6 MiB kept beside the game
}

// Drops the entries without releasing textures, so it makes no GL call.
void jukebox_dancer_reset_for_test() {
  s_dancer_frames.clear();
  for (JbSetRange& r : s_sets) r = JbSetRange{};
  s_dancer_cur_idx = -1;
  s_dancer_state_loaded = false;
  s_dancer_rom_path.clear();
  s_table = kJbDancers;
  jb_forget_rom();
}

void draw_footer_dancer(LauncherModel* m, ImVec2 p, float w) {
  // Done ahead of the early returns, since the picker has no model and relies on this path. An
  // empty path keeps the previous one.
  if (const char* rom = launcher_model_effective_rom_path(m); rom && rom[0]) s_dancer_rom_path = rom;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%d frames", int(s_dancer_frames.size()));
  script_state_set("dancer", shown);
  const VantraLauncherCSpcPlayer* spc = vantra_launcher_get_spc_player();
  if (!spc || !spc->get_state || spc->get_state() != 1 || s_dancer_frames.empty()) return;
  const double t = ImGui::GetTime() - s_dancer_start_time;
  int step = 0, dir = 0;
  float bob = 0;
  if (t >= 0) {
    // At t = 1.25 this is beat 6, a quarter of the way through: step 0, facing left, and a bob of
    // 0.25 * 2 * 3 = 1.5 pixels. The bob peaks at 3 in mid-beat.
    const long b = long(t / 0.2);
    const int i = int(b % 16);
    step = kBeatStep[i];
    dir = kBeatDir[i];
    const float f = float(t / 0.2 - double(b));
    bob = (f < 0.5f ? f : 1 - f) * 2 * 3;
  }
  const JbSetRange &fwd = s_sets[0], &right = s_sets[1], &left = s_sets[2], &back = s_sets[3];
  int frame = 0;
  float shift = 0;
  bool mirror = false;
  // Fails on an empty set, so each || chain below settles on the first facing that has frames.
  // Step 3 in a set of two shows its frame 1.
  auto take = [&](const JbSetRange& r, bool mirrored) {
    if (r.count <= 0) return false;
    frame = step % r.count + r.offset;
    mirror = mirrored;
    return true;
  };
  if (dir == 1) {
    shift = 2.5f;
    // Without right frames the left ones are mirrored, and failing those the forward ones.
    take(right, false) || take(left, true) || take(fwd, true);
  } else if (dir == 2) {
    shift = -2.5f;
    take(left, false) || take(right, true) || take(fwd, false);
  } else if (dir == 3) {
    // Forward frames standing in for the back are mirrored on odd steps.
    take(back, false) || take(fwd, step % 2 == 1);
  } else {
    take(fwd, false);
  }
  if (frame < 0 || frame >= int(s_dancer_frames.size())) frame = 0;
  const LauncherTexture& tex = s_dancer_frames[size_t(frame)];
  if (!tex.id || tex.width <= 0 || tex.height <= 0) return;
  // Scaled to 82.5 high, unless that makes it wider than 90: 24x33 becomes 60 wide, while 48x33
  // would be 120 and is cut to 90 wide and about 62 high.
  float s = 82.5f / float(tex.height), dw = float(tex.width) * s;
  if (dw > 90) {
    s = 90.0f / float(tex.width);
    dw = 90;
  }
  const float dh = float(tex.height) * s;
  // Centred across `w` and in a height of 106.5; subtracting the bob lifts the dancer.
  const ImVec2 a(p.x + w / 2 - dw / 2 + shift, p.y + 1.5f + (106.5f - dh) / 2 + 6 - bob);
  ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(tex.id)), a, ImVec2(a.x + dw, a.y + dh),
                                       mirror ? ImVec2(1, 0) : ImVec2(0, 0), mirror ? ImVec2(0, 1) : ImVec2(1, 1));
  // The button moves the layout cursor, so it is put back at the end and the footer's other items
  // stay in place.
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  // A tiny frame still gets a click area of at least 28 by 28, centred on the picture.
  const float cw = dw > 28 ? dw : 28, ch = dh > 28 ? dh : 28;
  ImGui::SetCursorScreenPos(ImVec2(a.x + dw / 2 - cw / 2, a.y + dh / 2 - ch / 2));
  if (ImGui::InvisibleButton("##jb_dancer_click", ImVec2(cw, ch))) jukebox_pick_next_dancer();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Click for next dancer");
  }
  ImGui::SetCursorScreenPos(keep);
}

}  // namespace vui
