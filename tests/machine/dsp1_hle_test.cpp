// DSP-1 command emulation: the edge values, every command against its
// equations worked out in python floating point (tests/machine/data/
// dsp1_reference.py), the host port's latencies in DSP cycles, raster lines
// until the game writes, the stop with its dump, and the same commands
// through the firmware interpreter when a firmware image is configured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machine/dsp1.h"
#include "tests/support/test_support.h"

namespace {

int16_t s16(uint16_t v) { return int16_t(v); }

// The host port of an emulating DSP-1, advanced in whole DSP cycles.
struct Port {
  Dsp1* d = dsp1_create_with_implementation(true);
  uint64_t cycles = 0;
  ~Port() { dsp1_destroy(d); }
  static uint64_t master_for(uint64_t n) {
    return (n * kDsp1MasterClocksPerSecond + kDsp1CyclesPerSecond - 1) / kDsp1CyclesPerSecond;
  }
  void run(uint64_t n) {
    cycles += n;
    dsp1_sync(d, master_for(cycles));
  }
  bool rqm() { return dsp1_read(d, 1) & 0x80; }
  // Runs a cycle at a time until RQM; the number it took. Every look at the
  // status follows a sync, so no access ages the latency.
  uint64_t wait() {
    uint64_t n = 0;
    do {
      run(1);
      ++n;
    } while (!rqm() && n < 100000);
    return n;
  }
  void write_word(uint16_t v) {
    dsp1_write(d, 0, uint8_t(v));
    dsp1_write(d, 0, uint8_t(v >> 8));
  }
  // Command byte, then each input word once the port asks for it; the
  // cycles from the last input byte to the result.
  uint64_t command(uint8_t cmd, const std::vector<uint16_t>& in) {
    wait();
    dsp1_write(d, 0, cmd);
    for (uint16_t w : in) {
      run(1);
      wait();
      write_word(w);
    }
    return wait();
  }
  uint16_t read_word() {
    wait();
    uint8_t lo = dsp1_read(d, 0);
    uint8_t hi = dsp1_read(d, 0);
    return uint16_t(lo | hi << 8);
  }
};

TEST(Dsp1Hle, EdgeValues) {
  EXPECT_EQ(dsp1_hle_sin(0x4000), 32767);
  EXPECT_EQ(dsp1_hle_sin(int16_t(0x8000)), 0);
  EXPECT_EQ(dsp1_hle_cos(int16_t(0x8000)), -32768);
  EXPECT_EQ(dsp1_hle_cos(0), 32767);
  EXPECT_EQ(dsp1_hle_sin(0), 0);
  struct Case {
    uint8_t cmd;
    std::vector<uint16_t> in, out;
  } cases[] = {
      {0x00, {0x4000, 0x4000}, {0x2000}},
      {0x20, {0x4000, 0x4000}, {0x2001}},
      {0x10, {0x0000, 0x0000}, {0x7FFF, 0x002F}},
      {0x10, {0x8000, 0x0003}, {0xC000, 0xFFFE}},  // -1 * 2^3: -0.5 * 2^-2
      {0x10, {0x4000, 0x0000}, {0x7FFF, 0x0001}},  // 0.5: 1.0 (saturated) * 2^1
      {0x08, {0x7FFF, 0x7FFF, 0x7FFF}, {0x0006, 0x7FFA}},  // 2 * 3 * $3FFF0001, low 32 bits
      {0x28, {0x0000, 0x0000, 0x0000}, {0x0000}},
      {0x28, {0x4000, 0x0000, 0x0000}, {0x3FFF}},
      {0x80, {}, {}},
  };
  for (const Case& c : cases) {
    uint16_t out[4] = {};
    uint8_t n = 0xFF;
    ASSERT_TRUE(dsp1_hle_execute(c.cmd, c.in.data(), int(c.in.size()), out, 4, &n)) << int(c.cmd);
    ASSERT_EQ(n, c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out[i], c.out[i]) << int(c.cmd) << " output " << i;
  }
}

TEST(Dsp1Hle, RefusesWhatItCannotCompute) {
  uint16_t in[7] = {0x4000, 0x4000, 0, 0, 0, 0, 0}, out[4];
  uint8_t n;
  EXPECT_FALSE(dsp1_hle_execute(0x01, in, 2, out, 4, &n));        // not a command
  EXPECT_FALSE(dsp1_hle_execute(0x30, in, 2, out, 4, &n));        // above $28
  EXPECT_FALSE(dsp1_hle_execute(0x00, in, 1, out, 4, &n));        // wrong input count
  EXPECT_FALSE(dsp1_hle_execute(0x04, in, 2, out, 1, &n));        // no room
  EXPECT_FALSE(dsp1_hle_execute(0x00, nullptr, 2, out, 4, &n));
  EXPECT_FALSE(dsp1_hle_execute(0x00, in, 2, nullptr, 4, &n));
  EXPECT_FALSE(dsp1_hle_execute(0x02, in, 7, out, 4, &n));        // no projection record
  Dsp1Projection p{};
  EXPECT_FALSE(dsp1_hle_execute_state(&p, 0x06, in, 3, out, 4, &n));  // not ready
  EXPECT_FALSE(dsp1_hle_execute_state(&p, 0x0A, in, 1, out, 4, &n));
  uint16_t steep[7] = {0, 0, 0, 0, 1000, 0, 0x3801};  // Azs beyond $3800
  EXPECT_FALSE(dsp1_hle_execute_state(&p, 0x02, steep, 7, out, 4, &n));
  steep[6] = 0x3800;
  EXPECT_TRUE(dsp1_hle_execute_state(&p, 0x02, steep, 7, out, 4, &n));
  EXPECT_TRUE(p.ready);
  uint16_t huge[3] = {0x8000, 0, 0};  // 2^30: no bit below 30, a mantissa below $2000
  EXPECT_FALSE(dsp1_hle_execute(0x28, huge, 3, out, 4, &n));
  uint8_t ins, outs;
  EXPECT_TRUE(dsp1_hle_command_shape(0x06, &ins, &outs));
  EXPECT_EQ(ins, 3);
  EXPECT_EQ(outs, 3);
  EXPECT_FALSE(dsp1_hle_command_shape(0x0E, nullptr, nullptr));
}

// Stated tolerances against the floating-point equations: radius and range
// exact; products within 1 (2 for $20's low bit); sine-table results within
// 10 (of 32768); the reciprocal within 0.1%; the distance within 0.1% + 2;
// the projection's set-up and points within 0.5% + 6, raster lines within
// 0.5% + 16 (the fixed-point steps lose a few units each).
double tolerance(int cmd, double want) {
  double a = std::fabs(want);
  switch (cmd) {
    case 0x00: return 1.0;
    case 0x20: return 2.0;
    case 0x04:
    case 0x0C: return 10.0;
    case 0x10: return a * 0.001;
    case 0x28: return a * 0.001 + 2.0;
    case 0x02:
    case 0x06: return a * 0.005 + 6.0;
    default: return a * 0.005 + 16.0;  // $0A
  }
}

TEST(Dsp1Hle, CommandsMatchTheirEquations) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", ardenfall_test::source_dir() + "/tests/machine/data/dsp1_reference.py"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json cases = nlohmann::json::parse(r.out);
  ASSERT_GT(cases.size(), 1000u);
  int checked = 0;
  for (const auto& c : cases) {
    int cmd = c["cmd"];
    std::vector<uint16_t> in = c["in"].get<std::vector<uint16_t>>();
    std::vector<double> want = c["out"].get<std::vector<double>>();
    Dsp1Projection p{};
    uint16_t out[4] = {};
    uint8_t n = 0;
    if (c.contains("param")) {
      std::vector<uint16_t> param = c["param"].get<std::vector<uint16_t>>();
      ASSERT_TRUE(dsp1_hle_execute_state(&p, 0x02, param.data(), 7, out, 4, &n));
    }
    ASSERT_TRUE(dsp1_hle_execute_state(&p, uint8_t(cmd), in.data(), int(in.size()), out, 4, &n))
        << c.dump();
    ASSERT_EQ(n, cmd == 0x10 ? 2u : want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      double got;
      if (cmd == 0x10) {  // mantissa * 2^exponent
        got = double(s16(out[0])) * std::ldexp(1.0, s16(out[1]));
      } else if (cmd == 0x08 || cmd == 0x18) {
        got = out[i];
      } else {
        got = s16(out[i]);
      }
      double tol = (cmd == 0x08 || cmd == 0x18) ? 0.0 : tolerance(cmd, want[i]);
      EXPECT_LE(std::fabs(got - want[i]), tol) << "command " << std::hex << cmd << " output " << std::dec << i
                                               << ": got " << got << ", want " << want[i] << " for " << c.dump();
      ++checked;
    }
  }
  EXPECT_GT(checked, 2000);
}

// --- Host port ------------------------------------------------------------------

TEST(Dsp1HlePort, StartsReadyForACommandInEightBitMode) {
  Port p;
  EXPECT_TRUE(dsp1_hle_active(p.d));
  EXPECT_EQ(dsp1_read(p.d, 1), 0x84);  // RQM, DRC
  EXPECT_EQ(dsp1_read(p.d, 0), 0);     // nothing to read
}

TEST(Dsp1HlePort, MultiplyThroughThePort) {
  Port p;
  EXPECT_EQ(p.command(0x00, {0x4000, 0x4000}), 4u);
  EXPECT_EQ(dsp1_read(p.d, 1) & 0x04, 0);  // 16-bit results
  EXPECT_EQ(p.read_word(), 0x2000);
  EXPECT_EQ(p.wait(), 3u);  // back to idle, 8-bit, ready for a command
  EXPECT_EQ(dsp1_read(p.d, 1), 0x84);
  EXPECT_EQ(dsp1_command_count(p.d, 0x00), 1u);
}

TEST(Dsp1HlePort, LatencyTable) {
  const std::vector<uint16_t> any_setup = {0, 0, 0, 0, 1000, 0x8000, 0x1000};
  const std::vector<uint16_t> p0ee0_c0 = {0x0EE0, 0, 0, 0, 1000, 0x00C0, 0x1000};
  const std::vector<uint16_t> p0ee0_80 = {0x0EE0, 0, 0, 0, 1000, 0x8000, 0x1000};
  const std::vector<uint16_t> p0ee0 = {0x0EE0, 0, 0, 0, 1000, 0x1234, 0x1000};
  struct Case {
    const char* what;
    std::vector<uint16_t> setup;  // a $02 before, when not empty
    uint8_t cmd;
    std::vector<uint16_t> in;
    uint64_t latency;
  } cases[] = {
      {"multiply", {}, 0x00, {1, 2}, 4},
      {"multiply | 1", {}, 0x20, {1, 2}, 4},
      {"triangle", {}, 0x04, {1, 2}, 4},
      {"rotate", {}, 0x0C, {1, 2, 3}, 4},
      {"radius", {}, 0x08, {1, 2, 3}, 6},
      {"range", {}, 0x18, {1, 2, 3, 4}, 6},
      {"inverse", {}, 0x10, {0x4567, 2}, 40},
      {"distance", {}, 0x28, {0x4000, 0, 0}, 65},
      {"parameter $0880", {}, 0x02, {0x0880, 0, 0, 0, 1000, 0, 0x1000}, 529},
      {"parameter $0800", {}, 0x02, {0x0800, 0, 0, 0, 1000, 0, 0x1000}, 483},
      {"parameter $0EE0, $8000", {}, 0x02, {0x0EE0, 0, 0, 0, 1000, 0x8000, 0x1000}, 505},
      {"parameter $0EE0, $00C0", {}, 0x02, {0x0EE0, 0, 0, 0, 1000, 0x00C0, 0x1000}, 517},
      {"parameter $0EE0", {}, 0x02, {0x0EE0, 0, 0, 0, 1000, 0x0001, 0x1000}, 521},
      {"parameter other", {}, 0x02, {0x0123, 0, 0, 0, 1000, 0, 0x1000}, 503},
      {"raster", any_setup, 0x0A, {5}, 130},
      {"project, $0800 low Y", {0x0800, 0, 0, 0, 1000, 0x8000, 0x1000}, 0x06, {0, 0x0B0F, 0}, 336},
      {"project, $0800 high Y", {0x0800, 0, 0, 0, 1000, 0x8000, 0x1000}, 0x06, {0, 0x0B10, 0}, 334},
      {"project, $0EE0 low X, $00C0", p0ee0_c0, 0x06, {0x0430, 0, 0}, 327},
      {"project, $0EE0 low X, $8000", p0ee0_80, 0x06, {0x0430, 0, 0}, 339},
      {"project, $0EE0 low X", p0ee0, 0x06, {0x0430, 0, 0}, 334},
      {"project, $0E60, $00C0, bit 7", p0ee0_c0, 0x06, {0x0E60, 0x0080, 0}, 351},
      {"project, $0E60, $00C0", p0ee0_c0, 0x06, {0x0E60, 0x0100, 0}, 353},
      {"project, $0E60, $8000", p0ee0_80, 0x06, {0x0E60, 0x0100, 0}, 353},
      {"project, $0E60", p0ee0, 0x06, {0x0E60, 0x0100, 0}, 356},
      {"project, $0EE0, $00C0, $0BD0", p0ee0_c0, 0x06, {0x0EE0, 0x0BD0, 0}, 346},
      {"project, $0EE0, $00C0, $0A50", p0ee0_c0, 0x06, {0x0EE0, 0x0A50, 0}, 342},
      {"project, $0EE0, $00C0", p0ee0_c0, 0x06, {0x0EE0, 0x0100, 0}, 344},
      {"project, $0EE0, $8000", p0ee0_80, 0x06, {0x0EE0, 0x0100, 0}, 321},
      {"project, $0EE0, $0BD0", p0ee0, 0x06, {0x0EE0, 0x0BD0, 0}, 298},
      {"project, $0EE0", p0ee0, 0x06, {0x0EE0, 0x0100, 0}, 338},
      {"project, $0EE0, other X", p0ee0, 0x06, {0x0800, 0x0100, 0}, 338},
      {"project, other parameter", {0x0123, 0, 0, 0, 1000, 0, 0x1000}, 0x06, {0, 0, 0}, 338},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Port p;
    if (!c.setup.empty()) {
      p.command(0x02, c.setup);
      for (int i = 0; i < 4; ++i) p.read_word();
      p.wait();
    }
    EXPECT_EQ(p.command(c.cmd, c.in), c.latency);
    EXPECT_FALSE(dsp1_hle_failed(p.d));
  }
}

// Accesses with no sync between them age a pending result by 6 cycles each.
TEST(Dsp1HlePort, AccessesWithoutASyncAgeTheLatency) {
  Port p;
  p.command(0x10, {0x4567, 2});  // 40 cycles, already waited out
  p.read_word();
  p.read_word();
  p.wait();
  dsp1_write(p.d, 0, 0x10);
  p.run(1);
  p.wait();
  p.write_word(0x4567);
  p.run(1);
  p.wait();
  p.write_word(2);  // 40 cycles pending
  p.run(1);
  int polls = 0;
  while (!(dsp1_read(p.d, 1) & 0x80) && polls < 100) ++polls;
  // 39 cycles left: the first read after the sync only notes it, six more
  // take 36, the eighth ends the wait.
  EXPECT_EQ(polls, 7);
}

TEST(Dsp1HlePort, RasterLinesUntilTheGameWrites) {
  Port p;
  std::vector<uint16_t> param = {100, 200, 300, 400, 1000, 0x1234, 0x1800};
  p.command(0x02, param);
  for (int i = 0; i < 4; ++i) p.read_word();
  p.wait();
  Dsp1Projection proj{};
  uint16_t out[4];
  uint8_t n;
  ASSERT_TRUE(dsp1_hle_execute_state(&proj, 0x02, param.data(), 7, out, 4, &n));
  EXPECT_EQ(p.command(0x0A, {0xFFF0}), 130u);
  for (int line = 0; line < 5; ++line) {
    uint16_t vs = uint16_t(0xFFF0 + line);
    ASSERT_TRUE(dsp1_hle_execute_state(&proj, 0x0A, &vs, 1, out, 4, &n));
    for (int i = 0; i < 4; ++i) {
      uint64_t waited = p.wait();
      if (i == 0 && line > 0) {
        EXPECT_EQ(waited, 121u) << "line " << line;
      } else if (i > 0) {
        EXPECT_EQ(waited, 2u);
      }
      uint8_t lo = dsp1_read(p.d, 0), hi = dsp1_read(p.d, 0);
      EXPECT_EQ(lo | hi << 8, out[i]) << "line " << line << " word " << i;
    }
  }
  // A write during the results: the current line is the last.
  p.wait();
  dsp1_write(p.d, 0, 0x00);  // takes the low byte of the first word
  dsp1_read(p.d, 0);         // and its high byte
  for (int i = 1; i < 4; ++i) p.read_word();
  EXPECT_EQ(p.wait(), 3u);
  EXPECT_EQ(dsp1_read(p.d, 1), 0x84);
}

TEST(Dsp1HlePort, UnknownCommandStopsWithTheDump) {
  Port p;
  for (int i = 0; i < 10; ++i) {
    p.command(0x00, {uint16_t(i), 3});
    p.read_word();
  }
  p.wait();
  testing::internal::CaptureStderr();
  dsp1_write(p.d, 0, 0x01);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dsp1_hle_failed(p.d));
  EXPECT_EQ(dsp1_hle_failed_command(p.d), 0x01);
  size_t lines = 0, at = 0;
  while ((at = err.find("[dsp1-host] master=", at)) != std::string::npos) {
    ++lines;
    ++at;
  }
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find(" W=01 "), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] HLE stopped on unsupported or invalid command 01; rebuild with "
                     "ZOVOROROVU_DSP1_IMPL=LLE and provide firmware\n"),
            std::string::npos)
      << err;
  // Stopped for good: RQM never rises, writes are ignored.
  p.run(10000);
  EXPECT_EQ(dsp1_read(p.d, 1) & 0x80, 0);
  dsp1_write(p.d, 0, 0x00);
  p.run(10000);
  EXPECT_EQ(dsp1_read(p.d, 1) & 0x80, 0);
  // A reset brings it back.
  dsp1_reset(p.d);
  EXPECT_FALSE(dsp1_hle_failed(p.d));
  EXPECT_EQ(dsp1_read(p.d, 1), 0x84);
}

TEST(Dsp1HlePort, ProjectOrRasterBeforeAParameterStops) {
  Port p;
  testing::internal::CaptureStderr();
  p.command(0x06, {1, 2, 3});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dsp1_hle_failed(p.d));
  EXPECT_EQ(dsp1_hle_failed_command(p.d), 0x06);
}

TEST(Dsp1HlePort, NoOperationCommandHasNoPhases) {
  Port p;
  EXPECT_EQ(p.command(0x80, {}), 2u);
  EXPECT_EQ(dsp1_read(p.d, 1), 0x84);
  EXPECT_EQ(p.command(0x00, {0x4000, 0x4000}), 4u);
  EXPECT_EQ(p.read_word(), 0x2000);
}

// The firmware is the reference: with an image configured, the commands run
// through the interpreter and the emulation must agree.
TEST(Dsp1Hle, AgreesWithTheFirmwareWhenOneIsConfigured) {
  const char* path = std::getenv("ZOVOROROVU_DSP1_ROM");
  if (!path || !*path) GTEST_SKIP() << "no DSP-1 firmware configured (ZOVOROROVU_DSP1_ROM)";
  Dsp1* lle = dsp1_create_with_implementation(false);
  testing::internal::CaptureStderr();
  bool loaded = dsp1_load_firmware_file(lle, path);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded) << path;
  struct Case {
    uint8_t cmd;
    std::vector<uint16_t> in;
  } cases[] = {
      {0x00, {0x1234, 0x5678}}, {0x20, {0x7FFF, 0x8000}}, {0x04, {0x2345, 0x4000}}, {0x08, {100, 200, 300}},
      {0x0C, {0x3000, 1000, 0xFC18}}, {0x10, {0x4567, 3}}, {0x18, {1000, 2000, 3000, 1500}},
      {0x28, {1000, 2000, 3000}}, {0x02, {100, 200, 300, 400, 1000, 0x1234, 0x1800}}, {0x06, {150, 250, 310}},
      {0x0A, {0xFFF0}},
  };
  // The firmware's port, driven the way a game drives it.
  uint64_t cycles = 0;
  auto run = [&](uint64_t n) {
    cycles += n;
    dsp1_sync(lle, Port::master_for(cycles));
  };
  auto ready = [&] {
    for (int i = 0; i < 200000 && !(dsp1_read(lle, 1) & 0x80); ++i) run(1);
    return (dsp1_read(lle, 1) & 0x80) != 0;
  };
  Dsp1Projection proj{};
  for (const Case& c : cases) {
    uint16_t want[4];
    uint8_t n = 0;
    ASSERT_TRUE(dsp1_hle_execute_state(&proj, c.cmd, c.in.data(), int(c.in.size()), want, 4, &n));
    ASSERT_TRUE(ready());
    dsp1_write(lle, 0, c.cmd);
    for (uint16_t w : c.in) {
      ASSERT_TRUE(ready());
      dsp1_write(lle, 0, uint8_t(w));
      dsp1_write(lle, 0, uint8_t(w >> 8));
    }
    for (uint8_t i = 0; i < n; ++i) {
      ASSERT_TRUE(ready());
      uint8_t lo = dsp1_read(lle, 0), hi = dsp1_read(lle, 0);
      EXPECT_EQ(lo | hi << 8, want[i]) << "command " << int(c.cmd) << " output " << int(i);
    }
    if (c.cmd == 0x0A) dsp1_write(lle, 0, 0x80);  // ends the raster run
  }
  dsp1_destroy(lle);
}

}  // namespace
