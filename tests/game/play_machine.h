// A machine run the way the game runs (the game's record, the beam frame
// driver) with what a test compares between two runs: WRAM, VRAM, CGRAM,
// OAM, the register record, APU RAM and the S-DSP samples each frame made.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "rom_harness.h"
#include "runtime/common_rtl.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace play {

// The input of a frame, from the frame counter, so that a replay (which gets
// the counter back with the execution state) presses the same buttons.
inline uint32_t input_for(int32_t frame) {
  static const uint32_t kPattern[] = {0, 0x001, 0x010, 0x100, 0x080, 0x808, 0, 0x200, 0x040, 0x004};
  uint32_t p1 = kPattern[uint32_t(frame) % 10], p2 = kPattern[uint32_t(frame / 3) % 10];
  return p1 | p2 << 12;
}

struct State {
  std::vector<uint8_t> bytes;  // the memories and the register record
  std::vector<int16_t> samples;

  bool operator==(const State& o) const { return bytes == o.bytes && samples == o.samples; }
  // What differs first, for a failure message.
  std::string first_difference(const State& o) const {
    static const struct {
      const char* name;
      size_t size;
    } kParts[] = {{"WRAM", kSnesWramBytes}, {"VRAM", 65536}, {"CGRAM", 512}, {"OAM", 544},
                  {"APU RAM", 65536},       {"CPU state", sizeof(CpuState)}};
    size_t at = 0;
    for (const auto& p : kParts) {
      for (size_t i = 0; i < p.size && at + i < bytes.size() && at + i < o.bytes.size(); ++i)
        if (bytes[at + i] != o.bytes[at + i])
          return std::string(p.name) + " at offset " + std::to_string(i) + " (" + std::to_string(bytes[at + i]) +
                 " vs " + std::to_string(o.bytes[at + i]) + ")";
      at += p.size;
    }
    if (bytes.size() != o.bytes.size()) return "size";
    if (samples.size() != o.samples.size())
      return "S-DSP sample count " + std::to_string(samples.size()) + " vs " + std::to_string(o.samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
      if (samples[i] != o.samples[i]) return "S-DSP sample " + std::to_string(i);
    return "nothing";
  }
};

inline void append(std::vector<uint8_t>* out, const void* p, size_t n) {
  const size_t at = out->size();
  out->resize(at + n);
  std::memcpy(out->data() + at, p, n);
}

class Player {
 public:
  rom_harness::Machine m;
  std::vector<int16_t> samples;  // made since the last take()

  bool load(const std::string& rom_path, rom_harness::Machine::Driver driver = rom_harness::Machine::Driver::kBeam) {
    std::vector<uint8_t> image = ardenfall_test::read_file(rom_path);
    return !image.empty() && m.load(image, rom_path, driver);
  }

  Dsp* dsp() const { return m.snes && m.snes->apu ? m.snes->apu->dsp : nullptr; }

  // One frame; its samples are taken out of the ring as an audio device
  // would, so the ring never fills.
  void frame() {
    m.frame(input_for(snes_frame_counter));
    drain();
  }
  void drain() {
    if (!dsp()) return;
    uint32_t n = dsp_available(dsp());
    for (uint32_t i = 0; i < n; ++i) {
      int16_t l, r;
      dsp_peek(dsp(), i, &l, &r);
      samples.push_back(l);
      samples.push_back(r);
    }
    dsp_advance(dsp(), n);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  State take() {
    State s;
    Snes* snes = m.snes;
    append(&s.bytes, snes->ram, kSnesWramBytes);
    append(&s.bytes, snes->ppu->vram, sizeof snes->ppu->vram);
    append(&s.bytes, snes->ppu->cgram, sizeof snes->ppu->cgram);
    append(&s.bytes, snes->ppu->oam, sizeof snes->ppu->oam);
    append(&s.bytes, snes->ppu->highOam, sizeof snes->ppu->highOam);
    append(&s.bytes, snes->apu->audioRam, sizeof snes->apu->audioRam);
    CpuState cpu = g_cpu;
    cpu.ram = nullptr;
    append(&s.bytes, &cpu, sizeof cpu);
    s.samples.swap(samples);
    samples.clear();
    return s;
  }
};

}  // namespace play
