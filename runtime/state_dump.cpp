// The state dump, file by file in a fixed order. Every file that cannot be
// opened is named on standard error and the dump goes on; only the binary
// files and the APU table decide the result.
#include "runtime/state_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "machine/superfx.h"
#include "runtime/audio_trace.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/vantra_hw.h"
#include "runtime/widescreen.h"
#include "video/ppu.h"

namespace {

// Writes a snapshot of emulator memory, registers and logs as a set of files sharing one base
// path. The entry point checks and builds that path in a Dump object, then hands the object to the
// helpers, which add a suffix and open, write and close their own files. Failures gather in the
// object's ok flag, which starts true and is only ever cleared, so a later success cannot hide an
// earlier failure. The emulator's state is read through globals; a missing PPU, cartridge or DMA
// unit just leaves its data out.
constexpr uint32_t kWramBytes = 131072;
constexpr int kLongestSuffix = 10;  // ".cgram.bin", ".info.json", ".regs.json"

// The base is kept 10 bytes shorter than the path buffer: 1,013 characters, a 10-character suffix
// and the terminator fill the 1,024 bytes exactly. A longer suffix needs kLongestSuffix raised
// with it.
struct Dump {
  char base[1024 - kLongestSuffix];  // "<dir>/<name>", room left for every suffix
  char path[1024];
  bool ok = true;   // the binary part is complete

  // The result points into the one path buffer, so each call overwrites the last; open relies on
  // that to print the path it has just tried.
  const char* name(const char* suffix) {
    std::snprintf(path, sizeof path, "%s%s", base, suffix);
    return path;
  }
  FILE* open(const char* suffix) {
    FILE* f = std::fopen(name(suffix), "wb");
    if (!f) std::fprintf(stderr, "state_dump: cannot open '%s'\n", path);
    return f;
  }
  // A binary file: complete or a failure.
  void binary(const char* suffix, const void* data, size_t length) {
    FILE* f = open(suffix);
    if (!f) {
      ok = false;
      return;
    }
    bool good = std::fwrite(data, 1, length, f) == length;
    // Closing flushes what stdio still holds, so a full disk may show only here. The close is
    // tested first because a short write must not skip it.
    if (std::fclose(f) != 0 || !good) ok = false;
  }
};

// Appends each word low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put_words(std::vector<uint8_t>* out, const uint16_t* words, size_t count) {
  for (size_t i = 0; i < count; i++) {
    out->push_back(static_cast<uint8_t>(words[i]));
    out->push_back(static_cast<uint8_t>(words[i] >> 8));
  }
}

// Copies a 256-pixel window into a buffer without row gaps, then writes it raw and as a 24-bit
// BMP. The caller must have checked that the window fits inside the pitch and that the height is
// positive, since nothing is checked here.
void picture(Dump* d, const void* pixels, int pitch, int x_offset, int height) {
  size_t rows = static_cast<size_t>(height);
  uint8_t* fb = static_cast<uint8_t*>(std::malloc(rows * 1024));
  // 54 bytes of header, then 256 * 3 = 768 bytes a row. 768 is a multiple of 4, so the BMP rows
  // need no padding.
  uint8_t* bmp = static_cast<uint8_t*>(std::malloc(54 + rows * 768));
  if (!fb || !bmp) {
    std::free(fb);
    std::free(bmp);
    d->ok = false;
    return;
  }
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  // The offset counts pixels of 4 bytes: with x_offset 8, each row is copied from its byte 32 on.
  for (size_t y = 0; y < rows; y++)
    std::memcpy(fb + y * 1024, src + y * static_cast<size_t>(pitch) + static_cast<size_t>(x_offset) * 4, 1024);
  d->binary(".fb.bgrx", fb, rows * 1024);
  RtlBmpHeader(bmp, 256, height, 24, static_cast<uint32_t>(rows * 768));
  for (size_t y = 0; y < rows; y++) {
    const uint8_t* from = fb + (rows - 1 - y) * 1024;  // bottom row first
    uint8_t* to = bmp + 54 + y * 768;
    // The source bytes are already in BMP's order of blue, green, red; the fourth byte of each
    // pixel is dropped.
    for (int x = 0; x < 256; x++) std::memcpy(to + 3 * x, from + 4 * x, 3);
  }
  d->binary(".fb.bmp", bmp, 54 + rows * 768);
  std::free(fb);
  std::free(bmp);
}

// A failure here leaves ok alone. Without a PPU the file is still created, but stays empty.
void regs(Dump* d, const Ppu* ppu, uint32_t frame) {
  FILE* f = d->open(".regs.json");
  if (!f) return;
  if (ppu) {
    std::fprintf(f, "{\n  \"frame\": %u,\n", frame);
    std::fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", ppu->inidisp, ppu->obsel,
                 ppu->bgmode, ppu->mosaic);
    // The two tile bases share one number, the second shifted up 8 bits: 0x10 and 0x32 give
    // 0x3210, printed as 12816.
    std::fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", ppu->bgScreenBase[0], ppu->bgScreenBase[1],
                 ppu->bgScreenBase[2], ppu->bgScreenBase[3], ppu->bg12TileBase | ppu->bg34TileBase << 8);
    std::fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", ppu->bgHScroll[0],
                 ppu->bgHScroll[1], ppu->bgHScroll[2], ppu->bgHScroll[3], ppu->bgVScroll[0], ppu->bgVScroll[1],
                 ppu->bgVScroll[2], ppu->bgVScroll[3]);
    // The m7matrix array holds eight values: the four matrix entries, then the centre X and Y,
    // then the horizontal and vertical scroll.
    std::fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", ppu->m7sel,
                 ppu->setini, ppu->m7Matrix[0], ppu->m7Matrix[1], ppu->m7Matrix[2], ppu->m7Matrix[3], ppu->m7X, ppu->m7Y,
                 ppu->m7HScroll, ppu->m7VScroll);
    // The window selectors are packed at bits 0, 8 and 16: 1, 2 and 3 give 0x030201, printed as
    // 197121.
    std::fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", ppu->fixedColor,
                 ppu->w12sel | ppu->w34sel << 8 | ppu->wobjsel << 16, ppu->wbglog | ppu->wobjlog << 8);
    std::fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", ppu->windowPos[0], ppu->windowPos[1], ppu->windowPos[2],
                 ppu->windowPos[3]);
    std::fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", ppu->tm, ppu->ts, ppu->tmw, ppu->tsw);
    std::fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", ppu->cgwsel, ppu->cgadsub);
    std::fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_zovororovu_last_hdmaen);
    const Dma* dma = g_snes ? g_snes->dma : nullptr;
    // Without a DMA unit the loop ends at once and the array is empty. The comma is left out after
    // channel 7, so the JSON stays valid either way.
    for (int ch = 0; dma && ch < 8; ch++) {
      const DmaChannel& c = dma->channel[ch];
      std::fprintf(f,
                   "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
                   "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
                   ch, c.mode, c.indirect, c.from_b, c.b_addr, c.a_bank, c.a_addr, c.ind_bank, c.size, c.hdma_active,
                   ch < 7 ? "," : "");
    }
    std::fputs("  ]\n}\n", f);
  }
  std::fclose(f);
}

void ppu_writes(Dump* d, uint32_t frame) {
  FILE* f = d->open(".ppuw.tsv");
  if (!f) return;
  std::vector<PpuWriteLogEntry> items(65536);
  int evicted = 0;
  // Collects at most 65,536 entries for this frame; the evicted flag goes into the header line, so
  // a reader can tell a partial log from a quiet frame.
  int n = ppu_wlog_collect(frame, items.data(), static_cast<int>(items.size()), &evicted);
  std::fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", evicted ? "\t(ring evicted part of this frame)" : "");
  static const char* const kSources[4] = {"cpu", "dma", "hdma", "replay"};
  for (int i = 0; i < n; i++) {
    const PpuWriteLogEntry& e = items[i];
    // The logged value carries its source in the high byte and the written byte in the low one:
    // 0x0280 prints as 80 from hdma. The line is printed as signed 16-bit, so 0xFFFF shows as -1.
    unsigned source = e.value >> 8;
    std::fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, static_cast<int16_t>(e.line), e.reg, e.value & 0xFF,
                 source < 4 ? kSources[source] : "?");
  }
  std::fclose(f);
}

// Works like ppu_writes, with room for 4,096 transfers. The B-bus address is a single byte,
// printed behind a fixed 21 as a full register address.
void dma_log(Dump* d, uint32_t frame) {
  FILE* f = d->open(".dma.tsv");
  if (!f) return;
  std::vector<PpuDmaEvent> items(4096);
  int evicted = 0;
  int n = ppudma_dma_collect(frame, items.data(), static_cast<int>(items.size()), &evicted);
  std::fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
               evicted ? "\t(ring evicted part of this frame)" : "");
  for (int i = 0; i < n; i++) {
    const PpuDmaEvent& e = items[i];
    std::fprintf(f, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", e.frame, e.line, e.phase ? "raster" : "cpu",
                 e.channel, e.from_b ? "B2A" : "A2B", e.a_bank, e.a_addr, e.b_addr, e.dest, e.size);
  }
  std::fclose(f);
}

void gsu_jobs(Dump* d) {
  FILE* f = d->open(".gsu.tsv");
  if (!f) return;
  std::vector<SuperFxJob> jobs(4096);
  int n = superfx_job_log(jobs.data(), static_cast<int>(jobs.size()));
  std::fputs("# start_master\tstop_master\tclocks\tpc24\n", f);
  for (int i = 0; i < n; i++) {
    const SuperFxJob& j = jobs[i];
    // A zero stop time has no duration, so clocks is -1; a job from 1000 to 1600 gives 600.
    long long clocks = j.stop_master ? static_cast<long long>(j.stop_master - j.start_master) : -1;
    std::fprintf(f, "%llu\t%llu\t%lld\t%06X\n", static_cast<unsigned long long>(j.start_master),
                 static_cast<unsigned long long>(j.stop_master), clocks, j.pc24 & 0xFFFFFF);
  }
  std::fclose(f);
}

// Unlike the other tables, this one clears ok when memory, opening or writing fails. No frame is
// passed on, so the events are not narrowed to the dumped frame.
void apu_ports(Dump* d) {
  constexpr uint32_t kEvents = 65536;
  AudioTracePortEvent* events = static_cast<AudioTracePortEvent*>(std::malloc(kEvents * sizeof(AudioTracePortEvent)));
  if (!events) {
    std::fprintf(stderr, "state_dump: cannot allocate audio-port snapshot\n");
    d->ok = false;
    return;
  }
  uint32_t n = audio_trace_copy_port_events(0, kEvents, events, nullptr, nullptr);
  FILE* f = d->open(".apu.tsv");
  if (!f) {
    d->ok = false;
    std::free(events);
    return;
  }
  std::fputs("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", f);
  static const char* const kNames[5] = {"cpu_wr", "spc_rd", "spc_wr", "cpu_rd", "cpu_ap"};
  for (uint32_t i = 0; i < n; i++) {
    const AudioTracePortEvent& e = events[i];
    // Kinds 4 to 8 index the five names, so kind 6 prints spc_wr; a kind outside that range prints
    // a question mark.
    std::fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.scanline, e.hclock,
                 e.kind >= 4 && e.kind <= 8 ? kNames[e.kind - 4] : "?", e.port, e.value,
                 static_cast<unsigned long long>(e.sample_pos));
  }
  bool good = !std::ferror(f);
  if (std::fclose(f) != 0 || !good) d->ok = false;
  std::free(events);
}

}  // namespace

// A bad name is refused before any file is opened. After that each step runs even if an earlier
// one failed, and the result is taken from ok at the end.
int snes_state_dump(const char* dir, const char* name, const void* pixels, int pitch, int x_offset, int height,
                    uint32_t frame) {
  Dump d;
  const char* folder = dir ? dir : "";
  // Counts the separator only when there is a folder: "out" and "f1" need 3 + 1 + 2 = 6. The
  // comparison uses >= because the terminator needs a byte too.
  size_t need = std::strlen(folder) + (*folder ? 1 : 0) + (name ? std::strlen(name) : 0);
  if (!name || !*name || need >= sizeof d.base) {
    std::fprintf(stderr, "state_dump: the dump's name %s; nothing written\n", name && *name ? "is too long" : "is empty");
    return -1;
  }
  size_t at = std::strlen(folder);
  std::memcpy(d.base, folder, at);
  if (at) d.base[at++] = '/';
  std::memcpy(d.base + at, name, std::strlen(name) + 1);

  if (pixels && height > 0) {
    // 256 pixels from the x offset must lie inside each row.
    if (x_offset < 0 || pitch < 0 || static_cast<int64_t>(x_offset) * 4 + 1024 > pitch) {
      std::fprintf(stderr, "state_dump: %d pixels from column %d do not fit rows of %d bytes; no picture\n", 256,
                   x_offset, pitch);
      d.ok = false;
      // Clearing the pointer makes the summary below report a picture height of 0.
      pixels = nullptr;
    } else {
      picture(&d, pixels, pitch, x_offset, height);
    }
  }
  // The machine's own RAM comes first; the global array stands in when there is no machine or it
  // has no RAM.
  const uint8_t* wram = g_snes && g_snes->ram ? g_snes->ram : g_ram;
  d.binary(".wram.bin", wram, kWramBytes);
  const Ppu* ppu = g_ppu;
  if (ppu) {
    std::vector<uint8_t> bytes;
    bytes.reserve(65536);
    put_words(&bytes, ppu->vram, 32768);
    d.binary(".vram.bin", bytes.data(), bytes.size());
    bytes.clear();
    put_words(&bytes, ppu->cgram, 256);
    d.binary(".cgram.bin", bytes.data(), bytes.size());
    bytes.clear();
    put_words(&bytes, ppu->oam, 256);
    // The 256 words make 512 bytes and the high table adds 32, so the file is 544 bytes long.
    bytes.insert(bytes.end(), ppu->highOam, ppu->highOam + 32);
    d.binary(".oam.bin", bytes.data(), bytes.size());
  }
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->sram && cart->sram_size) d.binary(".sram.bin", cart->sram, cart->sram_size);
  regs(&d, ppu, frame);
  ppu_writes(&d, frame);
  dma_log(&d, frame);
  if (cart && cart->superfx) gsu_jobs(&d);
  apu_ports(&d);
  // The summary comes last and does not affect the result, even when it cannot be opened.
  if (FILE* f = d.open(".info.json")) {
    std::fprintf(f,
                 "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
                 "\"zovororovu\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, "
                 "\"hpos\": %u}\n",
                 frame, pixels && height > 0 ? height : 0, g_snes_ppu_dbg_layer_mask, cart ? cart->sram_size : 0u,
                 static_cast<unsigned long long>(g_cpu.master_clock), g_snes ? g_snes->v_pos : 0u,
                 g_snes ? g_snes->h_pos : 0u);
    std::fclose(f);
  }
  return d.ok ? 0 : -1;
}
