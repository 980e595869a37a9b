// Frames replay as they first ran. For every ROM of $ARDENFALL_TESTDATA/roms
// and every test image of ours, under both frame drivers and both renderers,
// a plain run of 600 frames records per frame a digest of the picture, of the
// audio it made and of the machine (every component's snapshot block, WRAM,
// the beam, the driver's position and the execution state, taken without a
// snapshot so that the measure changes nothing). The same digests must come
// out of:
//   - the run with a rewind snapshot taken after every frame,
//   - run-ahead of 1 and 2 frames (the presented picture is the plain run's
//     picture that many frames later),
//   - rollbacks of 1 to 7 frames at pseudo-random points, replayed without a
//     picture as netplay replays them, the last one drawn (its audio is taken
//     here, where netplay drops it, to be compared).
// One case per ROM, driver and renderer, so that CTest spreads them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/state_stream.h"
#include "execution/cpu_state.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/joypad.h"
#include "machine/snes.h"
#include "rom_harness.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_netplay.h"
#include "runtime/snes_runahead.h"
#include "tests/support/reference_screen.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

constexpr int kFrames = 600;

struct Case {
  std::string name;  // base name
  std::string rom;
  bool own = false;     // one of our test images
  bool beam = false;    // the game's record instead of the generic driver's
  bool legacy = false;  // the pixel-by-pixel renderer
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.rom << (c.beam ? " (beam frame driver)" : " (generic frame driver)")
      << (c.legacy ? " (legacy renderer)" : "");
}

std::vector<Case> discover() {
  std::vector<Case> roms;
  for (const ardenfall_test::ReferenceRom& r : ardenfall_test::reference_roms(ardenfall_test::testdata_dir() + "/roms")) {
    Case c;
    c.name = r.name;
    c.rom = r.rom;
    roms.push_back(c);
  }
  for (const ardenfall_test::ReferenceRom& r : ardenfall_test::reference_roms(ardenfall_test::test_rom_dir())) {
    Case c;
    c.name = r.name;
    c.rom = r.rom;
    c.own = true;
    roms.push_back(c);
  }
  std::vector<Case> out;
  for (const Case& r : roms)
    for (int beam = 0; beam < 2; ++beam)
      for (int legacy = 0; legacy < 2; ++legacy) {
        Case c = r;
        c.beam = beam;
        c.legacy = legacy;
        out.push_back(c);
      }
  return out;
}

std::string param_name(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string n = c.own ? "Own_" : "Outside_";
  for (char ch : c.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n + (c.beam ? "_Beam" : "_Generic") + (c.legacy ? "_Legacy" : "_New");
}

struct Digest {
  uint32_t picture = 0, audio = 0, machine = 0;
};

using Samples = std::vector<int16_t>;
uint32_t crc(const Samples& s) { return crc32_compute(s.data(), s.size() * 2); }

// The samples a frame made while it ran and while its picture was drawn (the
// display pass can run the program, which may reach the APU).
struct FrameAudio {
  Samples run, draw;
};

// Both parts as one stream.
uint32_t crc(const FrameAudio& a) {
  return ~crc32_update(crc32_update(0xFFFFFFFFu, a.run.data(), a.run.size() * 2), a.draw.data(), a.draw.size() * 2);
}

// One machine running a ROM; the frame drivers and the runtime keep their
// state in the process, so every run starts from a new machine.
class Session {
 public:
  rom_harness::Machine m;
  std::unique_ptr<RollbackResidue> residue;
  std::vector<uint32_t> spare = std::vector<uint32_t>(256 * 224);

  bool start(const Case& c, std::string* why) {
    std::vector<uint8_t> image = ardenfall_test::read_file(c.rom);
    if (image.empty()) {
      *why = "cannot read " + c.rom;
      return false;
    }
    snes_frame_counter = 0;
    if (!m.load(image, c.name, c.beam ? rom_harness::Machine::Driver::kBeam : rom_harness::Machine::Driver::kGeneric)) {
      *why = m.error;
      return false;
    }
    m.render_flags = c.legacy ? 0 : kPpuFlagNewRenderer;
    // The runtime's own clocks and latches outlive a machine in a process:
    // every run starts from those the first one started with.
    static std::unique_ptr<RollbackResidue> fresh;
    if (!fresh) {
      fresh.reset(new RollbackResidue);
      rtl_rb_residue_capture(fresh.get());
    } else {
      rtl_rb_residue_apply(fresh.get());
    }
    return true;
  }

  Dsp* dsp() const { return m.snes && m.snes->apu ? m.snes->apu->dsp : nullptr; }

  void draw(uint32_t* pixels) {
    PpuBeginDrawing(m.snes->ppu, pixels, 256 * 4, m.render_flags);
    if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  }

  uint32_t picture() const { return crc32_compute(m.pixels.data(), m.pixels.size() * 4); }

  // The samples made since the last call, taken out of the ring as the
  // audio device would, appended to *out.
  void take_audio(Samples* out) {
    Dsp* d = dsp();
    if (!d) return;
    uint32_t n = dsp_available(d);
    size_t at = out->size();
    out->resize(at + size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) dsp_peek(d, i, &(*out)[at + 2 * i], &(*out)[at + 2 * i + 1]);
    dsp_advance(d, n);
  }

  // The machine as every component saves it, with the output ring blank
  // (the audio digest covers what left it), the beam, WRAM, the driver's
  // position, the raster record and the execution state.
  uint32_t machine() {
    Snes* snes = m.snes;
    // One buffer for every run of the process: each page of a fresh one
    // costs a fault, a thousand of them per case.
    static std::vector<uint8_t> scratch(size_t(4) << 20);
    StateStream s = StateStreamMemorySave(scratch.data(), scratch.size());
    if (snes->cpu) cpu_saveload(snes->cpu, &s);
    // The DSP's block carries its output ring as zeros.
    if (dsp()) apu_saveload(snes->apu, &s);
    if (snes->dma) dma_saveload(snes->dma, &s);
    if (snes->ppu) ppu_saveload(snes->ppu, &s);
    if (snes->cart) cart_saveload(snes->cart, &s);
    joypad_saveload(&s);
    uint8_t beam[64] = {};
    size_t at = 0;
    auto put = [&](const void* p, size_t n) {
      std::memcpy(beam + at, p, n);
      at += n;
    };
    put(&snes->h_pos, 2);
    put(&snes->v_pos, 2);
    put(&snes->nmi_flag, 1);
    put(&snes->h_irq_enabled, 1);
    put(&snes->v_irq_enabled, 1);
    put(&snes->nmi_enabled, 1);
    put(&snes->h_timer, 2);
    put(&snes->v_timer, 2);
    put(&snes->in_nmi, 1);
    put(&snes->irq_flag, 1);
    put(&snes->in_vblank, 1);
    put(&snes->hdma_beam_off, 1);
    put(&snes->auto_joy_enabled, 1);
    put(&snes->auto_joy_busy, 2);
    put(&snes->wrio_latch, 1);
    put(&snes->joy_strobe, 1);
    put(&snes->wram_port_addr, 4);
    put(&snes->apu_cycles_owed, 8);
    s.transfer(&s, beam, at);
    s.transfer(&s, snes->ram, kSnesWramBytes);
    uint32_t position[2] = {};
    bool halted = false;
    if (g_rtl_game_info == &kGameInfo) {
      snes_beam_frame_driver_get_position(&position[0], &halted);
      ppu_rasterStateSave(&s);
    } else {
      position[0] = snes_generic_frame_driver_resume_pc();
    }
    position[1] = halted;
    s.transfer(&s, position, sizeof position);
    if (!residue) residue.reset(new RollbackResidue);
    RollbackResidue* r = residue.get();
    rtl_rb_residue_capture(r);
    r->cpu.ram = nullptr;
    s.transfer(&s, r, sizeof *r);
    EXPECT_FALSE(s.mem.failed);
    return crc32_compute(scratch.data(), size_t(s.mem.position));
  }

  // One frame as the host runs it: the frame, then its picture.
  Digest frame(FrameAudio* parts = nullptr) {
    FrameAudio local;
    FrameAudio& a = parts ? *parts : local;
    RtlRunFrame(0);
    Digest d;
    d.machine = machine();
    take_audio(&a.run);
    draw(m.pixels.data());
    d.picture = picture();
    take_audio(&a.draw);
    d.audio = crc(a);
    return d;
  }
};

std::string at(const char* variant, int frame, const char* what) {
  return std::string(variant) + ": frame " + std::to_string(frame) + ": the " + what + " differs from the plain run's";
}

// Compares one frame; true while nothing differs, so a variant reports its
// first difference only.
bool same(const char* variant, int frame, const Digest& got, const Digest& want, bool picture = true,
          bool machine = true, bool audio = true) {
  if (machine && got.machine != want.machine) {
    ADD_FAILURE() << at(variant, frame, "machine");
    return false;
  }
  if (picture && got.picture != want.picture) {
    ADD_FAILURE() << at(variant, frame, "picture");
    return false;
  }
  if (audio && got.audio != want.audio) {
    ADD_FAILURE() << at(variant, frame, "audio");
    return false;
  }
  return true;
}

Session* s_capture_run = nullptr;
Digest s_capture_digest;
Samples s_capture_audio;

// The host's run-ahead capture: mode 0 draws the real frame the host keeps,
// mode 1 the frame it presents.
void capture(void*, int mode) {
  Session* r = s_capture_run;
  if (mode == 0) {
    s_capture_digest.machine = r->machine();
    r->take_audio(&s_capture_audio);
    r->draw(r->spare.data());
    r->take_audio(&s_capture_audio);
  } else {
    r->draw(r->m.pixels.data());
    s_capture_digest.picture = r->picture();
  }
}

class ReplayExact : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    snes_runahead_reset_for_test();
    snes_rewind_shutdown();
  }
};

TEST_P(ReplayExact, EveryVariantMatchesThePlainRun) {
  const Case& c = GetParam();
  std::vector<Digest> plain;
  std::vector<FrameAudio> plain_audio(kFrames);
  {  // One machine a process: each run's ends before the next starts.
    Session run;
    std::string why;
    if (!run.start(c, &why)) {
      if (run.m.missing_coprocessor) GTEST_SKIP() << "NOT RUN " << c.name << ": " << why;
      FAIL() << c.rom << ": " << why;
    }
    for (int f = 0; f < kFrames; ++f) plain.push_back(run.frame(&plain_audio[size_t(f)]));
  }

  {  // A rewind snapshot after every frame.
    snes_rewind_set_defaults(1, kRewindMinDepth, 1);
    snes_rewind_configure();
    ASSERT_TRUE(snes_rewind_enabled());
    Session run;
    std::string why;
    ASSERT_TRUE(run.start(c, &why)) << why;
    for (int f = 0; f < kFrames; ++f) {
      Digest d = run.frame();
      snes_rewind_note_framebuffer(run.m.pixels.data(), 256, 224);
      snes_rewind_note_frame();
      if (!same("rewind", f, d, plain[size_t(f)])) break;
    }
    EXPECT_EQ(snes_rewind_count(), kRewindMinDepth);
    snes_rewind_shutdown();
  }

  for (int ahead = 1; ahead <= 2; ++ahead) {
    Session run;
    std::string why;
    ASSERT_TRUE(run.start(c, &why)) << why;
    s_capture_run = &run;
    snes_runahead_reset_for_test();
    snes_runahead_set_capture(capture, nullptr);
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(ahead);
    testing::internal::GetCapturedStderr();
    const std::string name = "run-ahead " + std::to_string(ahead);
    // What run-ahead says goes with the frame that did not run; capturing
    // once for the whole run spares a temporary file per frame.
    int ran = 1, stopped = -1;
    testing::internal::CaptureStderr();
    for (int f = 0; f + ahead < kFrames; ++f) {
      s_capture_digest = Digest{};
      s_capture_audio.clear();
      ran = snes_runahead_run_frame(0);
      if (ran != 1) {
        stopped = f;
        break;
      }
      Digest d = s_capture_digest;
      run.take_audio(&s_capture_audio);
      d.audio = crc(s_capture_audio);
      const Digest& real = plain[size_t(f)];
      if (!same(name.c_str(), f, d, real, false, true, true)) break;
      if (d.picture != plain[size_t(f + ahead)].picture) {
        ADD_FAILURE() << name << ": the picture presented after frame " << f << " is not the plain run's frame "
                      << f + ahead;
        break;
      }
    }
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ran, 1) << name << ": frame " << stopped << ": " << err;
    snes_runahead_reset_for_test();
    s_capture_run = nullptr;
  }

  {  // Rollbacks of 1 to 7 frames, replayed as netplay replays them.
    Session run;
    std::string why;
    ASSERT_TRUE(run.start(c, &why)) << why;
    std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
    uint32_t seed = 0x2545F491u ^ uint32_t(c.name.size());
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 16;
    };
    int f = 0;
    int wait = 1 + int(next() % 40);
    bool ok = true;
    while (f < kFrames && ok) {
      FrameAudio a;
      RtlRunFrame(0);
      Digest d;
      d.machine = run.machine();
      run.take_audio(&a.run);
      size_t size = 0;
      int back = 0;
      if (--wait == 0 && f + 8 < kFrames) {
        // Netplay keeps the snapshot right after the frame, before it is drawn.
        size = RtlNetplaySnapshotToMemory(blob.data(), blob.size());
        ASSERT_NE(size, 0u);
        back = 1 + int(next() % 7);
        wait = back + 1 + int(next() % 40);
      } else if (wait <= 0) {
        wait = 1;
      }
      run.draw(run.m.pixels.data());
      d.picture = run.picture();
      run.take_audio(&a.draw);
      d.audio = crc(a);
      ok = same("rollback", f, d, plain[size_t(f)]);
      ++f;
      if (!back || !ok) continue;
      // The frames after the snapshot run and are shown, then are taken back
      // and replayed: only the last replayed one is drawn. What the peers'
      // state check compares after each frame (the whole netplay snapshot,
      // the driver's block and the presentation residue included) must come
      // out of the replay as it came out of the first run.
      int32_t counter = snes_frame_counter - 1;
      std::vector<uint32_t> checked;
      std::vector<uint8_t> check(blob.size());
      auto state_check = [&] {
        size_t n = RtlNetplaySnapshotToMemory(check.data(), check.size());
        EXPECT_NE(n, 0u);
        return snes_netplay_state_digest(check.data(), n);
      };
      for (int k = 0; k < back && ok; ++k, ++f) {
        FrameAudio fa;
        RtlRunFrame(0);
        Digest e;
        e.machine = run.machine();
        checked.push_back(state_check());
        run.take_audio(&fa.run);
        run.draw(run.m.pixels.data());
        e.picture = run.picture();
        run.take_audio(&fa.draw);
        e.audio = crc(fa);
        ok = same("rollback", f, e, plain[size_t(f)]);
      }
      if (!ok) break;
      ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), size));
      ASSERT_EQ(snes_frame_counter, counter + 1);
      // Undrawn frames run their display pass as the next frame begins, so
      // the replay's audio is compared as one stream: from the snapshot on.
      const std::string name = "rollback of " + std::to_string(back) + " frames, replayed";
      Samples want = plain_audio[size_t(f - back - 1)].draw, got;
      for (int k = 0; k < back && ok; ++k) {
        int g = f - back + k;
        RtlRunFrame(0);
        Digest e;
        e.machine = run.machine();
        if (ok && state_check() != checked[size_t(k)]) {
          ADD_FAILURE() << name << ": frame " << g << ": the state check's bytes differ from the first run's";
          ok = false;
        }
        bool last = k + 1 == back;
        if (last) {
          run.draw(run.m.pixels.data());
          e.picture = run.picture();
        }
        run.take_audio(&got);
        const FrameAudio& p = plain_audio[size_t(g)];
        want.insert(want.end(), p.run.begin(), p.run.end());
        want.insert(want.end(), p.draw.begin(), p.draw.end());
        ok = same(name.c_str(), g, e, plain[size_t(g)], last, true, false);
      }
      if (ok && crc(got) != crc(want)) {
        ADD_FAILURE() << name << ": the audio of frames " << f - back << " to " << f - 1
                      << " differs from the plain run's (" << got.size() << " samples, want " << want.size() << ")";
        ok = false;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roms, ReplayExact, testing::ValuesIn(discover()), param_name);
// Without test data the cases vanish; the folder tests below fail instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReplayExact);

TEST(ReplayExactData, BothFoldersHoldRoms) {
  EXPECT_FALSE(ardenfall_test::reference_roms(ardenfall_test::testdata_dir() + "/roms").empty())
      << "no test ROMs (*.sfc) in " << ardenfall_test::testdata_dir()
      << "/roms: set ARDENFALL_TESTDATA to the outside test data folder";
  EXPECT_FALSE(ardenfall_test::reference_roms(ardenfall_test::test_rom_dir()).empty())
      << "no test images in " << ardenfall_test::test_rom_dir();
}

}  // namespace
