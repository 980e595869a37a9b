// The APU: boot ROM, I/O page, timers, the upload handshake through the
// ports, the time-stamped port queue and its catch-up runs, batched runs
// (wait loops included) against single cycles, the rollback block of the
// queue and the snapshot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "common/state_stream.h"
#include "machine/snes_neighbours.h"
#include "tests/machine/spc_test_util.h"

using namespace spc_test;

namespace {

struct ApuDeleter {
  void operator()(Apu* a) const { apu_free(a); }
};
using ApuPtr = std::unique_ptr<Apu, ApuDeleter>;

ApuPtr make_apu() {
  ApuPtr apu(apu_init());
  apu_reset(apu.get());
  return apu;
}

// A program parked in an endless loop at $0200, started directly.
void park(Apu* apu) {
  apu->audioRam[0x0200] = 0x2F;  // BRA $0200
  apu->audioRam[0x0201] = 0xFE;
  apu->spc->pc = 0x0200;
}

TEST(Apu, CreatedButNotResetIsIdle) {
  ApuPtr apu(apu_init());
  ASSERT_TRUE(apu);
  EXPECT_EQ(apu->opcodeCyclesLeft, 0);
  EXPECT_EQ(apu->spc->pc, 0);
  EXPECT_EQ(apu->dsp->audioRam, apu->audioRam);
  EXPECT_STREQ(apu_time_implementation(), "NATIVE");
}

TEST(Apu, ResetStartsTheBootRomOnTheEighthCycle) {
  ApuPtr apu = make_apu();
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
  EXPECT_EQ(apu->opcodeCyclesLeft, 7);
  for (int k = 0; k < 7; ++k) apu_cycle(apu.get());
  EXPECT_EQ(apu->spc->pc, 0xFFC0);  // nothing executed yet
  apu_cycle(apu.get());
  EXPECT_EQ(apu->spc->pc, 0xFFC2);  // MOV X,#$EF
  EXPECT_EQ(apu->spc->x, 0xEF);
}

TEST(Apu, BootRomClearsZeroPageAndSignalsReady) {
  ApuPtr apu = make_apu();
  std::memset(apu->audioRam + 1, 0x55, 0xEF);  // the loop clears $01-$EF
  ASSERT_TRUE(run_until(apu.get(), [&] { return apu->portsOut[0] == 0xAA && apu->portsOut[1] == 0xBB; }));
  for (int a = 1; a <= 0xEF; ++a) ASSERT_EQ(apu->audioRam[a], 0) << a;
  EXPECT_EQ(apu->spc->sp, 0xEF);
  EXPECT_GE(apu->spc->pc, 0xFFC0);  // waiting in the ROM for $CC
}

TEST(Apu, ProgramUploadedThroughThePortsRuns) {
  ApuPtr apu = make_apu();
  // Counts in $10, copies port 2 to output port 3 and echoes port 1 + 1 on
  // output port 1.
  Asm a(0x0300);
  uint16_t loop = a.here();
  a.inc_dp(0x10);
  a.mov_a_dp(0xF6);
  a.mov_dp_a(0xF7);
  a.mov_a_dp(0xF5);
  a.raw({0xBC});  // INC A
  a.mov_dp_a(0xF5);
  a.bra(loop);
  ASSERT_TRUE(upload_via_ports(apu.get(), 0x0300, a.code(), 0x0300));
  for (size_t k = 0; k < a.code().size(); ++k) ASSERT_EQ(apu->audioRam[0x0300 + k], a.code()[k]);
  apu_writePortNow(apu.get(), 2, 0x5A);
  apu_writePortNow(apu.get(), 1, 0x41);
  apu_runCycles(apu.get(), 2000);
  EXPECT_EQ(apu->portsOut[3], 0x5A);
  EXPECT_EQ(apu->portsOut[1], 0x42);
  EXPECT_NE(apu->audioRam[0x10], 0);
  EXPECT_GE(apu->spc->pc, 0x0300);
  EXPECT_LT(apu->spc->pc, 0x0300 + a.code().size());
}

TEST(Apu, HighLevelUploadHandshake) {
  ApuPtr apu = make_apu();
  ASSERT_TRUE(apu_waitForTransferReady(apu.get(), 0, 0, 1 << 20));
  EXPECT_EQ(apu->portsOut[0], 0xAA);
  EXPECT_TRUE(apu_waitForTransferReady(apu.get(), 0, 0, 0));  // already ready: no budget needed
  // Copy a program straight into RAM, then start it through the ROM.
  Asm a(0x0400);
  a.mov_dp_imm(0xF4, 0x77);
  uint16_t here = a.here();
  a.bra(here);
  std::memcpy(apu->audioRam + 0x0400, a.code().data(), a.code().size());
  ASSERT_TRUE(apu_finishHleTransfer(apu.get(), 0x0400, 1 << 20));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(apu->portsIn[p], 0) << p;
  apu_runCycles(apu.get(), 200);
  EXPECT_EQ(apu->portsOut[0], 0x77);
  EXPECT_EQ(apu->spc->pc, here);
}

TEST(Apu, HandshakeTimeoutsReportFailure) {
  ApuPtr apu = make_apu();
  EXPECT_FALSE(apu_waitForTransferReady(apu.get(), 0, 0, 10));
  park(apu.get());
  EXPECT_FALSE(apu_finishHleTransfer(apu.get(), 0x1234, 100));
  EXPECT_EQ(apu->portsIn[0], 0xCC);  // ports left as written
  EXPECT_EQ(apu->portsIn[2], 0x34);
  EXPECT_EQ(apu->portsIn[3], 0x12);
}

TEST(Apu, IoPageReadsAndWrites) {
  ApuPtr apu = make_apu();
  Apu* p = apu.get();
  // Boot ROM mapping follows CONTROL bit 7; writes always reach RAM.
  apu_cpuWrite(p, 0xFFC0, 0x12);
  EXPECT_EQ(apu_cpuRead(p, 0xFFC0), 0xCD);
  apu_cpuWrite(p, 0xF1, 0x00);
  EXPECT_FALSE(p->bootRomMapped);
  EXPECT_EQ(apu_cpuRead(p, 0xFFC0), 0x12);
  apu_cpuWrite(p, 0xF1, 0x80);
  EXPECT_EQ(apu_cpuRead(p, 0xFFC0), 0xCD);
  // Every I/O write also lands in RAM; TEST and CONTROL read 0.
  apu_cpuWrite(p, 0xF0, 0x0A);
  EXPECT_EQ(p->audioRam[0xF0], 0x0A);
  EXPECT_EQ(apu_cpuRead(p, 0xF0), 0);
  EXPECT_EQ(apu_cpuRead(p, 0xF1), 0);
  // DSP address and data; addresses $80-$FF write nothing and read reg & $7F.
  apu_cpuWrite(p, 0xF2, 0x0C);
  apu_cpuWrite(p, 0xF3, 0x40);
  EXPECT_EQ(apu_cpuRead(p, 0xF2), 0x0C);
  EXPECT_EQ(apu_cpuRead(p, 0xF3), 0x40);
  apu_cpuWrite(p, 0xF2, 0x8C);
  apu_cpuWrite(p, 0xF3, 0x11);
  EXPECT_EQ(dsp_read(p->dsp, 0x0C), 0x40);
  EXPECT_EQ(apu_cpuRead(p, 0xF3), 0x40);
  // Ports: $F4-$F7 read the CPU's bytes and write the APU's; $F8/$F9 are RAM-like.
  apu_writePortNow(p, 1, 0x99);
  EXPECT_EQ(apu_cpuRead(p, 0xF5), 0x99);
  apu_cpuWrite(p, 0xF5, 0x42);
  EXPECT_EQ(p->portsOut[1], 0x42);
  EXPECT_EQ(apu_cpuRead(p, 0xF5), 0x99);
  apu_cpuWrite(p, 0xF9, 0x33);
  EXPECT_EQ(apu_cpuRead(p, 0xF9), 0x33);
  // CONTROL bits 4 and 5 clear the input ports in pairs.
  for (int k = 0; k < 4; ++k) apu_writePortNow(p, k, uint8_t(0x10 + k));
  apu_cpuWrite(p, 0xF1, 0x90);
  EXPECT_EQ(p->portsIn[0], 0);
  EXPECT_EQ(p->portsIn[1], 0);
  EXPECT_EQ(p->portsIn[2], 0x12);
  apu_cpuWrite(p, 0xF1, 0xA0);
  EXPECT_EQ(p->portsIn[3], 0);
  // Timer targets read 0.
  apu_cpuWrite(p, 0xFA, 5);
  EXPECT_EQ(p->timers[0].target, 5);
  EXPECT_EQ(apu_cpuRead(p, 0xFA), 0);
}

TEST(Apu, CounterReadClearsIt) {
  ApuPtr apu = make_apu();
  park(apu.get());
  apu->opcodeCyclesLeft = 0;
  apu_cpuWrite(apu.get(), 0xFA, 1);
  apu_cpuWrite(apu.get(), 0xF1, 0x81);
  apu_runCycles(apu.get(), 128 * 3);
  EXPECT_EQ(apu_cpuRead(apu.get(), 0xFD), 3);
  EXPECT_EQ(apu_cpuRead(apu.get(), 0xFD), 0);
}

// Timers from the published rates: timers 0 and 1 take a base tick every 128
// SPC cycles (8 kHz), timer 2 every 16 (64 kHz), on the cycles since reset
// that are multiples of those; the counter advances once per `target` ticks
// (0 = 256) and wraps at 16.
TEST(Apu, TimersTickAtTheirRates) {
  struct Case {
    int timer;
    uint8_t target;
    int run;
  };
  const Case cases[] = {{0, 3, 20000}, {1, 1, 5000}, {2, 7, 30000}, {2, 1, 900}, {0, 0, 200000}, {2, 0, 70001}};
  for (const Case& c : cases) {
    ApuTimer single{};
    for (bool batched : {false, true}) {
      ApuPtr apu = make_apu();
      park(apu.get());
      apu->opcodeCyclesLeft = 0;
      const int enableAt = 37;
      for (int k = 0; k < enableAt; ++k) apu_cycle(apu.get());
      apu_cpuWrite(apu.get(), uint16_t(0xFA + c.timer), c.target);
      apu_cpuWrite(apu.get(), 0xF1, uint8_t(0x80 | (1 << c.timer)));
      if (batched) {
        apu_runCycles(apu.get(), c.run);
      } else {
        for (int k = 0; k < c.run; ++k) apu_cycle(apu.get());
      }
      const int base = c.timer == 2 ? 16 : 128;
      int ticks = 0;
      for (int k = enableAt; k < enableAt + c.run; ++k) ticks += (k % base) == 0;
      int target = c.target ? c.target : 256;
      const ApuTimer& t = apu->timers[c.timer];
      EXPECT_EQ(t.counter, (ticks / target) % 16)
          << "timer " << c.timer << " target " << int(c.target) << (batched ? " batched" : " single");
      EXPECT_EQ(t.divider, ticks % target) << "timer " << c.timer << " target " << int(c.target);
      if (!batched) single = t;
      else EXPECT_EQ(std::memcmp(&t, &single, sizeof t), 0) << "timer " << c.timer << " target " << int(c.target);
    }
  }
}

TEST(Apu, EnablingARunningTimerDoesNotClearIt) {
  ApuPtr apu = make_apu();
  park(apu.get());
  apu->opcodeCyclesLeft = 0;
  apu_cpuWrite(apu.get(), 0xFC, 1);
  apu_cpuWrite(apu.get(), 0xF1, 0x84);
  apu_runCycles(apu.get(), 16 * 5);
  uint8_t before = apu->timers[2].counter;
  ASSERT_GT(before, 0);
  apu_cpuWrite(apu.get(), 0xF1, 0x84);
  EXPECT_EQ(apu->timers[2].counter, before);
  apu_cpuWrite(apu.get(), 0xF1, 0x80);
  apu_cpuWrite(apu.get(), 0xF1, 0x84);
  EXPECT_EQ(apu->timers[2].counter, 0);
}

// A program that exercises the CPU, the timers, the DSP (with a voice, noise
// and echo) and reads the ports, for comparing batched and single runs.
void load_busy_program(Apu* apu) {
  Asm a(0x0200);
  a.mov_dp_imm(0xFA, 3);
  a.mov_dp_imm(0xFC, 5);
  a.mov_dp_imm(0xF1, 0x85);
  a.dsp(0x5D, 0x10);  // DIR $1000
  a.dsp(0x6D, 0x60);  // ESA $6000
  a.dsp(0x7D, 0x01);  // EDL
  a.dsp(0x0D, 0x40);  // EFB
  a.dsp(0x0F, 0x40);  // FIR c0
  a.dsp(0x0C, 0x7F);
  a.dsp(0x1C, 0x7F);
  a.dsp(0x2C, 0x30);
  a.dsp(0x3C, 0x30);
  a.dsp(0x00, 0x50);
  a.dsp(0x01, 0x50);
  a.dsp(0x03, 0x10);
  a.dsp(0x05, 0xFA);
  a.dsp(0x06, 0x30);
  a.dsp(0x10, 0x20);
  a.dsp(0x11, 0x20);
  a.dsp(0x13, 0x08);
  a.dsp(0x17, 0x60);
  a.dsp(0x3D, 0x02);  // voice 1 noise
  a.dsp(0x4D, 0x03);  // echo on voices 0, 1
  a.dsp(0x6C, 0x1A);  // FLG: echo writes on, noise rate
  a.dsp(0x4C, 0x03);  // KON
  uint16_t loop = a.here();
  a.mov_a_dp(0xF4);
  a.mov_dp_a(0xF4);
  a.mov_a_dp(0xFD);
  a.raw({0x60, 0x84, 0xFF});  // CLRC; ADC A,$FF
  a.mov_dp_a(0x20);
  a.inc_dp(0x21);
  a.bra(loop);
  std::memcpy(apu->audioRam + 0x0200, a.code().data(), a.code().size());
  // Directory entry 0 at $1000 -> sample at $1100, looping to itself.
  apu->audioRam[0x1000] = 0x00;
  apu->audioRam[0x1001] = 0x11;
  apu->audioRam[0x1002] = 0x00;
  apu->audioRam[0x1003] = 0x11;
  std::vector<BrrBlock> blocks = {
      {10, 0, 0, {1, 3, 5, 7, 6, 4, 2, 0, -2, -4, -6, -8, -6, -4, -2, 0}},
      {9, 1, 3, {7, 7, 3, -3, -7, -8, 0, 4, 5, 1, -1, -5, 2, 6, -2, 0}},
  };
  std::vector<uint8_t> brr = brr_bytes(blocks);
  std::memcpy(apu->audioRam + 0x1100, brr.data(), brr.size());
  apu->spc->pc = 0x0200;
  apu->opcodeCyclesLeft = 0;
}

TEST(Apu, RunCyclesEqualsSingleCycles) {
  ApuPtr a = make_apu();
  ApuPtr b = make_apu();
  load_busy_program(a.get());
  load_busy_program(b.get());
  // Port writes queued ahead, applied mid-run on both.
  for (Apu* p : {a.get(), b.get()}) {
    ASSERT_TRUE(apu_schedulePortWrite(p, 0, 0x11, 1000));
    ASSERT_TRUE(apu_schedulePortWrite(p, 0, 0x22, 1733));
    ASSERT_TRUE(apu_schedulePortWrite(p, 2, 0x33, 25000));
  }
  const int chunks[] = {100, 1, 31, 32, 33, 4095, 12345, 100000};
  for (int n : chunks) {
    apu_runCycles(a.get(), n);
    for (int k = 0; k < n; ++k) apu_cycle(b.get());
    ASSERT_EQ(apu_state_bytes(a.get()), apu_state_bytes(b.get())) << "after a run of " << n;
  }
  EXPECT_GT(dsp_available(a->dsp), 0u);
  apu_runCycles(a.get(), 0);  // nothing
  apu_runCycles(a.get(), -5);
  EXPECT_EQ(apu_state_bytes(a.get()), apu_state_bytes(b.get()));
}

// Wait loops (a compare with a branch back to it) are run several passes at
// a time; every case must end exactly as single cycles do, port-read hooks
// included, while queued port writes and echo writes change what the loop
// sees or the loop itself.
struct WaitCase {
  const char* name;
  void (*load)(Apu*);
  struct Write {
    int time;  // guest time, in SPC cycles from the first
    int port;
    uint8_t value;
  };
  std::vector<Write> writes;
  bool (*left)(const Apu*);                     // the loop was left as the case means it to
};

// The boot ROM's own wait for $CC (then its wait for the first index).
void load_boot_wait(Apu*) {}

// CMP $F4,#$42 / BEQ (waits while port 0 holds $42), then counts the passes
// out of it at $40.
void load_port_beq(Apu* apu) {
  Asm a(0x0300);
  uint16_t loop = a.here();
  a.raw({0x78, 0x42, 0xF4});
  a.beq(loop);
  a.inc_dp(0x40);
  a.bra(loop);
  std::memcpy(apu->audioRam + 0x0300, a.code().data(), a.code().size());
  apu->spc->pc = 0x0300;
  apu->opcodeCyclesLeft = 0;
  apu->portsIn[0] = 0x42;
}

// Echo on over $0000-$07FF with the voices silent: the echo writes zeros.
void echo_over_low_ram(Asm& a) {
  a.dsp(0x6D, 0x00);  // ESA $0000
  a.dsp(0x7D, 0x01);  // EDL: 2 KiB
  a.dsp(0x6C, 0x00);  // FLG: echo writes on, no reset, no mute
}

// INC !abs, for counters outside the echo buffer.
void inc_abs(Asm& a, uint16_t address) { a.raw({0xAC, uint8_t(address), uint8_t(address >> 8)}); }

// CMP Y,$30 / BNE with Y = 0: waits until the echo clears $30, then sets it
// again and counts at $0900.
void load_ram_bne(Apu* apu) {
  Asm a(0x2000);
  echo_over_low_ram(a);
  a.mov_y_imm(0);
  uint16_t loop = a.here();
  a.raw({0x7E, 0x30});
  a.bne(loop);
  inc_abs(a, 0x0900);
  a.mov_dp_imm(0x30, 5);
  a.bra(loop);
  std::memcpy(apu->audioRam + 0x2000, a.code().data(), a.code().size());
  apu->audioRam[0x30] = 5;
  apu->spc->pc = 0x2000;
  apu->opcodeCyclesLeft = 0;
}

// A wait on port 0 whose own code lies in the echo buffer: the echo turns it
// into NOPs, which run into a loop above the buffer. Passes out of the wait
// count at $0900, the loop above at $0901.
void load_loop_in_echo(Apu* apu) {
  Asm a(0x2000);
  echo_over_low_ram(a);
  a.jmp(0x07F0);
  std::memcpy(apu->audioRam + 0x2000, a.code().data(), a.code().size());
  Asm w(0x07F0);
  uint16_t loop = w.here();
  w.raw({0x78, 0x99, 0xF4});
  w.bne(loop);
  inc_abs(w, 0x0900);
  w.bra(loop);
  std::memcpy(apu->audioRam + 0x07F0, w.code().data(), w.code().size());
  Asm t(0x0800);
  inc_abs(t, 0x0901);
  t.bra(0x0800);
  std::memcpy(apu->audioRam + 0x0800, t.code().data(), t.code().size());
  apu->spc->pc = 0x2000;
  apu->opcodeCyclesLeft = 0;
}

TEST(Apu, WaitLoopsRunAsSingleCycles) {
  const WaitCase cases[] = {
      // $CC with port 1 set starts a transfer; the ROM acknowledges, then
      // waits for index 0 (CMP Y,$F4 / BNE) and acknowledges it.
      {"boot ROM", load_boot_wait, {{3000, 0, 0x11}, {9001, 1, 0x01}, {9001, 0, 0xCC}, {20000, 0, 0x00}},
       [](const Apu* p) { return p->portsOut[0] == 0x00 && p->spc->y == 1; }},
      {"port BEQ", load_port_beq, {{777, 0, 0x42}, {5000, 0, 0x43}, {5004, 0, 0x42}, {40000, 0, 0x07}},
       [](const Apu* p) { return p->audioRam[0x40] > 1 && p->portsIn[0] == 0x07; }},
      {"RAM BNE cleared by echo", load_ram_bne, {}, [](const Apu* p) { return p->audioRam[0x0900] >= 5; }},
      {"loop overwritten by echo", load_loop_in_echo, {{2500, 0, 0x99}, {2600, 0, 0x98}},
       [](const Apu* p) { return p->audioRam[0x0900] != 0 && p->audioRam[0x0901] != 0; }},
  };
  const int chunks[] = {100, 1, 31, 32, 33, 4095, 12345, 100000, 3, 70000};
  // The port reads the audio trace is told of, counted for the test's length.
  static uint64_t s_port_reads;
  struct CountReads {
    void (*saved)(int, uint8_t) = g_audio_trace_hooks.on_spc_port_read;
    CountReads() { g_audio_trace_hooks.on_spc_port_read = [](int, uint8_t) { ++s_port_reads; }; }
    ~CountReads() { g_audio_trace_hooks.on_spc_port_read = saved; }
  } counting;
  for (const WaitCase& c : cases) {
    ApuPtr a = make_apu();
    ApuPtr b = make_apu();
    c.load(a.get());
    c.load(b.get());
    for (Apu* p : {a.get(), b.get()})
      for (const WaitCase::Write& e : c.writes) ASSERT_TRUE(apu_schedulePortWrite(p, e.port, e.value, uint64_t(e.time)));
    for (int n : chunks) {
      uint64_t r0 = s_port_reads;
      apu_runCycles(a.get(), n);
      uint64_t r1 = s_port_reads;
      for (int k = 0; k < n; ++k) apu_cycle(b.get());
      uint64_t r2 = s_port_reads;
      ASSERT_EQ(apu_state_bytes(a.get()), apu_state_bytes(b.get())) << c.name << ", after a run of " << n;
      ASSERT_EQ(r1 - r0, r2 - r1) << c.name << ", after a run of " << n;
    }
    EXPECT_TRUE(c.left(a.get())) << c.name;
  }
}

// An instruction that jumps onto itself (JMP !abs, BRA), where a program
// idles, and BBC0 on a timer's counter onto itself, a wait for the timer's
// next count, are run many passes at a time, in plain runs and in the
// look-ahead's: every case must end exactly as single cycles do (timers,
// owed cycles and the DSP included), while the echo overwrites a loop.
void start_at_2000(Apu* apu, const Asm& a) {
  std::memcpy(apu->audioRam + 0x2000, a.code().data(), a.code().size());
  apu->spc->pc = 0x2000;
  apu->opcodeCyclesLeft = 0;
}

// Counts once at $0900, then JMP !self (or BRA self) with the echo running.
template <bool kBra>
void load_self_jump(Apu* apu) {
  Asm a(0x2000);
  echo_over_low_ram(a);
  inc_abs(a, 0x0900);
  if (kBra)
    a.bra(a.here());
  else
    a.jmp(a.here());
  start_at_2000(apu, a);
}

// JMP !self inside the echo buffer: the echo turns it into NOPs, which run
// into a counting loop above the buffer ($0901).
void load_self_jump_in_echo(Apu* apu) {
  Asm a(0x2000);
  echo_over_low_ram(a);
  a.jmp(0x07F0);
  start_at_2000(apu, a);
  apu->audioRam[0x07F0] = 0x5F;
  apu->audioRam[0x07F1] = 0xF0;
  apu->audioRam[0x07F2] = 0x07;
  Asm t(0x0800);
  inc_abs(t, 0x0901);
  t.bra(0x0800);
  std::memcpy(apu->audioRam + 0x0800, t.code().data(), t.code().size());
}

// BBC0 on a timer's counter, back onto itself.
void wait_timer(Asm& a, uint8_t counter) { a.raw({0x13, counter, 0xFD}); }

// Waits on timer 0 (a count every 2 x 128 cycles), timer 2 (every 3 x 16,
// so that it has counted meanwhile when its wait starts) and timer 1 (every
// 4 x 128), counting each wait's end at $0900-$0902.
void load_timer_waits(Apu* apu) {
  Asm a(0x2000);
  a.mov_dp_imm(0xFA, 2);
  a.mov_dp_imm(0xFB, 4);
  a.mov_dp_imm(0xFC, 3);
  a.mov_dp_imm(0xF1, 0x07);
  uint16_t loop = a.here();
  wait_timer(a, 0xFD);
  inc_abs(a, 0x0900);
  wait_timer(a, 0xFF);
  inc_abs(a, 0x0901);
  wait_timer(a, 0xFE);
  inc_abs(a, 0x0902);
  a.bra(loop);
  start_at_2000(apu, a);
}

// Waits on timer 0 with its target set to 1, 2, 3... before each, so that the
// waits end at every distance from where they start; counted at $0900. Timer
// 2 counts every 16 cycles meanwhile: its counter, read after each wait and
// summed at $0901, keeps a wait ended late in the state.
void load_timer_targets(Apu* apu) {
  Asm a(0x2000);
  a.mov_dp_imm(0xFC, 1);
  a.mov_dp_imm(0xF1, 0x05);
  a.mov_x_imm(1);
  uint16_t loop = a.here();
  a.raw({0xD8, 0xFA});  // MOV $FA,X
  wait_timer(a, 0xFD);
  inc_abs(a, 0x0900);
  a.mov_a_dp(0xFF);
  a.raw({0x85, 0x01, 0x09});  // ADC A,!$0901
  a.mov_abs_a(0x0901);
  a.raw({0x3D});  // INC X
  a.bra(loop);
  start_at_2000(apu, a);
}

// Waits on timer 2 (a count every 3 x 16 cycles), counted in the word at $40,
// each followed by a count of 200 at $0901 that takes a time no multiple of
// the timer's: the waits end at every distance from where they start, and a
// wait ended late leaves the count late for long.
void load_timer_phases(Apu* apu) {
  Asm a(0x2000);
  a.mov_dp_imm(0xFC, 3);
  a.mov_dp_imm(0xF1, 0x04);
  uint16_t loop = a.here();
  wait_timer(a, 0xFF);
  a.raw({0x3A, 0x40});  // INCW $40
  a.mov_y_imm(200);
  uint16_t count = a.here();
  inc_abs(a, 0x0901);
  a.raw({0xFE, uint8_t(int(count) - int(a.here() + 2))});  // DBNZ Y,count
  a.bra(loop);
  start_at_2000(apu, a);
}

// A wait on timer 0 while it is stopped: it never ends.
void load_stopped_timer_wait(Apu* apu) {
  Asm a(0x2000);
  a.mov_dp_imm(0xF1, 0x04);  // only timer 2 runs
  wait_timer(a, 0xFD);
  inc_abs(a, 0x0900);
  start_at_2000(apu, a);
}

TEST(Apu, IdleLoopsRunAsSingleCycles) {
  const WaitCase cases[] = {
      {"JMP onto itself", load_self_jump<false>, {}, [](const Apu* p) { return p->audioRam[0x0900] == 1; }},
      {"BRA onto itself", load_self_jump<true>, {}, [](const Apu* p) { return p->audioRam[0x0900] == 1; }},
      {"JMP overwritten by echo", load_self_jump_in_echo, {}, [](const Apu* p) { return p->audioRam[0x0901] > 1; }},
      {"timer waits", load_timer_waits, {},
       [](const Apu* p) { return p->audioRam[0x0902] >= 2 && p->audioRam[0x0901] >= p->audioRam[0x0902]; }},
      {"timer targets", load_timer_targets, {}, [](const Apu* p) { return p->audioRam[0x0900] >= 40; }},
      {"timer phases", load_timer_phases, {},
       [](const Apu* p) { return (p->audioRam[0x40] | p->audioRam[0x41] << 8) >= 300; }},
      {"stopped timer", load_stopped_timer_wait, {},
       [](const Apu* p) { return p->audioRam[0x0900] == 0 && p->spc->pc == 0x2003; }},
  };
  // Long runs, then short ones that stop everywhere in the loops, with runs
  // of a few hundred cycles among them.
  std::vector<int> chunks = {100, 1, 31, 32, 33, 4095, 12345, 100000, 3, 70000, 7, 40000, 65536, 5};
  for (int k = 0; k < 3000; ++k) chunks.push_back(k % 16 < 13 ? 1 + k % 16 : 200 + 37 * (k % 16));
  auto regs = [](const Apu* p) {
    std::vector<uint8_t> out(kSpcSnapshotBytes);
    spc_pack(p->spc, out.data());
    const uint8_t* t = reinterpret_cast<const uint8_t*>(p->timers);
    out.insert(out.end(), t, t + sizeof p->timers);
    const uint64_t clocks[4] = {p->apuTime, p->cycleCounter, p->timersAt, p->opcodeCyclesLeft};
    const uint8_t* c = reinterpret_cast<const uint8_t*>(clocks);
    out.insert(out.end(), c, c + sizeof clocks);
    return out;
  };
  // The look-ahead's own bookkeeping aside.
  auto state = [](Apu* p) {
    p->aheadRuns = p->aheadForced = p->aheadAt = 0;
    return apu_state_bytes(p);
  };
  for (bool look : {false, true})
    for (const WaitCase& c : cases) {
      ApuPtr a = make_apu();
      ApuPtr b = make_apu();
      c.load(a.get());
      c.load(b.get());
      int looked = 0;
      for (size_t i = 0; i < chunks.size(); ++i) {
        const int n = chunks[i];
        if (look) looked += apu_lookAhead(a.get(), a->apuTime + uint64_t(n)) ? 1 : 0;
        apu_runCycles(a.get(), n);
        apu_endLookAhead(a.get());
        for (int k = 0; k < n; ++k) apu_cycle(b.get());
        // The registers, clocks and timers after every run (a pass run late
        // shows at once; the timers pull the program back in step), the
        // whole state now and then.
        ASSERT_EQ(regs(a.get()), regs(b.get())) << c.name << (look ? ", looking ahead" : "") << ", after run " << i;
        if (i % 64 == 0 || i + 1 == chunks.size()) {
          ASSERT_EQ(state(a.get()), state(b.get())) << c.name << (look ? ", looking ahead" : "") << ", after run " << i;
        }
      }
      EXPECT_TRUE(c.left(a.get())) << c.name;
      if (look) {
        EXPECT_GT(looked, 0) << c.name;
      }
    }
}

// A program that copies port 0 to output port 0 as fast as it can.
void load_echo_program(Apu* apu) {
  Asm a(0x0200);
  uint16_t loop = a.here();
  a.mov_a_dp(0xF4);
  a.mov_dp_a(0xF4);
  a.bra(loop);
  std::memcpy(apu->audioRam + 0x0200, a.code().data(), a.code().size());
  apu->spc->pc = 0x0200;
  apu->opcodeCyclesLeft = 0;
}

TEST(Apu, TimeStampedWritesAreSeenAtTheirGuestTimes) {
  ApuPtr apu = make_apu();
  load_echo_program(apu.get());
  apu_runCycles(apu.get(), 500);
  Apu* p = apu.get();
  const uint64_t t0 = p->apuTime;
  // The first write anchors guest time 10,000 at the current APU time.
  struct W {
    uint64_t guest;
    uint8_t value;
  };
  const W writes[] = {{10000, 0x01}, {10300, 0x02}, {10301, 0x03}, {12000, 0x04}};
  for (const W& w : writes) ASSERT_TRUE(apu_schedulePortWrite(p, 0, w.value, w.guest));
  EXPECT_EQ(apu_portQueueDepth(p), 4);
  // Step one cycle at a time and note when each value reaches the port and
  // the program's echo.
  uint64_t seenIn[5] = {}, seenOut[5] = {};
  while (p->apuTime < t0 + 2200) {
    apu_cycle(p);
    uint8_t in = p->portsIn[0], out = p->portsOut[0];
    if (in >= 1 && in <= 4 && !seenIn[in]) seenIn[in] = p->apuTime;
    if (out >= 1 && out <= 4 && !seenOut[out]) seenOut[out] = p->apuTime;
  }
  for (const W& w : writes) {
    uint64_t stamp = t0 + (w.guest - 10000);
    // Applied in the cycle that starts at the stamp.
    EXPECT_EQ(seenIn[w.value], stamp + 1) << int(w.value);
  }
  // The program sees the values in order, within its loop's few cycles
  // (0x03 replaces 0x02 one cycle later, so the program may skip 0x02).
  for (uint8_t v : {uint8_t(1), uint8_t(3), uint8_t(4)}) {
    uint64_t stamp = t0 + (writes[v - 1].guest - 10000);
    EXPECT_GE(seenOut[v], stamp) << int(v);
    EXPECT_LE(seenOut[v], stamp + 16) << int(v);
  }
  EXPECT_EQ(apu_portQueueDepth(p), 0);
}

TEST(Apu, QueueFullRefusesAndFreesAfterTheFirstStamp) {
  ApuPtr apu = make_apu();
  park(apu.get());
  Apu* p = apu.get();
  for (int k = 0; k < 1024; ++k) ASSERT_TRUE(apu_schedulePortWrite(p, k & 3, uint8_t(k), 100 + uint64_t(k)));
  EXPECT_FALSE(apu_schedulePortWrite(p, 0, 0xEE, 5000));
  EXPECT_EQ(apu_portQueueDepth(p), 1024);
  // The first write was anchored at apuTime 0; the next one's stamp is 1.
  apu_cycle(p);  // applies the first
  EXPECT_EQ(apu_portQueueDepth(p), 1023);
  EXPECT_TRUE(apu_schedulePortWrite(p, 0, 0xEE, 5000));
}

TEST(Apu, GuestTimeGoingBackwardsReanchorsButKeepsOrder) {
  ApuPtr apu = make_apu();
  park(apu.get());
  Apu* p = apu.get();
  apu_runCycles(p, 50);
  ASSERT_TRUE(apu_schedulePortWrite(p, 0, 1, 1000));  // anchor (1000 -> 50)
  ASSERT_TRUE(apu_schedulePortWrite(p, 0, 2, 1400));  // stamp 450
  EXPECT_EQ(p->lastQueuedTime, 450u);
  ASSERT_TRUE(apu_schedulePortWrite(p, 0, 3, 900));   // backwards: re-anchor at now
  EXPECT_EQ(p->mapGuestBase, 900u);
  EXPECT_EQ(p->mapApuBase, 50u);
  EXPECT_EQ(p->lastQueuedTime, 450u);  // not earlier than the previous stamp
  EXPECT_EQ(p->portQueue[2].time, 450u);
  // A CPU that is behind the APU gets its writes at once.
  apu_runCycles(p, 2000);
  ASSERT_TRUE(apu_schedulePortWrite(p, 1, 4, 950));
  EXPECT_EQ(p->portQueue[3].time, p->apuTime);
  EXPECT_EQ(p->mapApuBase, p->apuTime);
}

TEST(Apu, RunToGuestCycle) {
  ApuPtr apu = make_apu();
  park(apu.get());
  Apu* p = apu.get();
  EXPECT_TRUE(apu_runToGuestCycle(p, 5000, 100));  // no anchor: nothing to do
  EXPECT_EQ(p->apuTime, 0u);
  apu_runCycles(p, 10);
  ASSERT_TRUE(apu_schedulePortWrite(p, 0, 1, 2000));  // 2000 -> 10
  EXPECT_TRUE(apu_runToGuestCycle(p, 1500, 100));      // before the anchor
  EXPECT_EQ(p->apuTime, 10u);
  EXPECT_FALSE(apu_runToGuestCycle(p, 2500, 100));     // target 510: budget runs out
  EXPECT_EQ(p->apuTime, 110u);
  EXPECT_TRUE(apu_runToGuestCycle(p, 2500, 1000));
  EXPECT_EQ(p->apuTime, 510u);
  EXPECT_EQ(p->portsIn[0], 1);
}

TEST(Apu, RunUntilPortQueueEmpty) {
  ApuPtr apu = make_apu();
  park(apu.get());
  Apu* p = apu.get();
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(p, 0));  // empty already
  ASSERT_TRUE(apu_schedulePortWrite(p, 0, 1, 0));
  ASSERT_TRUE(apu_schedulePortWrite(p, 1, 2, 300));
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(p, 100));
  EXPECT_EQ(p->portsIn[0], 1);
  EXPECT_EQ(apu_portQueueDepth(p), 1);
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(p, 1000));
  EXPECT_EQ(p->portsIn[1], 2);
  EXPECT_EQ(p->apuTime, 301u);
  apu_clearPortQueue(p);
  EXPECT_FALSE(p->mapValid);
  EXPECT_EQ(p->apuTime, 301u);
}

TEST(Apu, PortScheduleBlockRoundTripsAndRefusesBadDepth) {
  ApuPtr apu = make_apu();
  park(apu.get());
  Apu* p = apu.get();
  apu_runCycles(p, 77);
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(apu_schedulePortWrite(p, k, uint8_t(k * 3), 500 + 40 * uint64_t(k)));
  std::vector<uint8_t> block(kApuPortSchedBytes, 0xAB);
  apu_port_sched_save(p, block.data());
  EXPECT_EQ(block[16433], 0);  // padding is zeroed
  std::vector<uint8_t> before = apu_state_bytes(p);
  apu_runCycles(p, 5000);
  apu_clearPortQueue(p);
  ASSERT_TRUE(apu_port_sched_restore(p, block.data()));
  EXPECT_EQ(p->apuTime, 77u);
  EXPECT_EQ(apu_portQueueDepth(p), 10);
  std::vector<uint8_t> again(kApuPortSchedBytes);
  apu_port_sched_save(p, again.data());
  EXPECT_EQ(block, again);
  // Depth over 1024, a bad port, a bad flag: refused, nothing changed.
  for (int mutation = 0; mutation < 3; ++mutation) {
    std::vector<uint8_t> bad = block;
    if (mutation == 0) state_put_u32(bad.data() + 16388, state_get_u32(bad.data() + 16384) + 1025);
    if (mutation == 1) bad[3 * 16 + 8] = 4;
    if (mutation == 2) bad[16432] = 2;
    std::vector<uint8_t> prior = apu_state_bytes(p);
    EXPECT_FALSE(apu_port_sched_restore(p, bad.data())) << mutation;
    EXPECT_EQ(apu_state_bytes(p), prior) << mutation;
  }
  apu_port_sched_save(nullptr, block.data());
  EXPECT_FALSE(apu_port_sched_restore(p, nullptr));
  (void)before;
}

std::vector<uint8_t> save_apu(Apu* apu) {
  StateStream m = StateStreamMemorySave(nullptr, 0);
  apu_saveload(apu, &m);
  std::vector<uint8_t> out(m.mem.position);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  apu_saveload(apu, &s);
  EXPECT_FALSE(RtlStateStreamFailed(&s));
  return out;
}

// The snapshot without the output ring's samples and indices, which a load
// leaves to the machine it loads into.
std::vector<uint8_t> without_ring(std::vector<uint8_t> bytes) {
  const size_t ring = 65576 + 884;
  std::fill(bytes.begin() + long(ring), bytes.begin() + long(ring + 32768 + 12), 0);
  return bytes;
}

bool load_apu(Apu* apu, const std::vector<uint8_t>& bytes) {
  StateStream s = StateStreamMemoryLoad(bytes.data(), bytes.size());
  apu_saveload(apu, &s);
  return !RtlStateStreamFailed(&s);
}

TEST(ApuSnapshot, SizeOrderAndRoundTrip) {
  ApuPtr apu = make_apu();
  load_busy_program(apu.get());
  apu_runCycles(apu.get(), 80000);
  std::vector<uint8_t> a = save_apu(apu.get());
  ASSERT_EQ(a.size(), size_t(65576 + 33664 + 15));
  EXPECT_EQ(0, std::memcmp(a.data(), apu->audioRam, 65536));
  EXPECT_EQ(a[65536], 1);                                         // bootRomMapped
  EXPECT_EQ(state_get_u32(a.data() + 65540), apu->cycleCounter);  // little-endian
  EXPECT_EQ(a[65536 + 33], apu->opcodeCyclesLeft);
  const uint8_t* spc = a.data() + 65576 + 33664;
  EXPECT_EQ(spc[0], apu->spc->a);
  EXPECT_EQ(spc[4] | (spc[5] << 8), apu->spc->pc);

  // save -> load -> save is identical.
  ASSERT_TRUE(load_apu(apu.get(), a));
  EXPECT_EQ(save_apu(apu.get()), a);
  // After the APU moved on, a load puts everything back but the output ring,
  // whose queued samples and indices stay.
  apu_runCycles(apu.get(), 5000);
  ASSERT_TRUE(load_apu(apu.get(), a));
  EXPECT_EQ(without_ring(save_apu(apu.get())), without_ring(a));

  // Into a fresh APU: everything but the ring indices, which stay the
  // loading APU's; its empty ring takes the saved samples.
  ApuPtr b = make_apu();
  uint64_t timeBefore = b->apuTime;
  ASSERT_TRUE(load_apu(b.get(), a));
  std::vector<uint8_t> c = save_apu(b.get());
  EXPECT_EQ(state_get_u32(c.data() + 65576 + 33652), 0u);
  EXPECT_EQ(0, std::memcmp(c.data(), a.data(), 65576 + 33652));
  EXPECT_EQ(b->apuTime, timeBefore);  // the queue's clock is not part of it
  // Both go on identically.
  apu_runCycles(apu.get(), 30000);
  apu_runCycles(b.get(), 30000);
  EXPECT_EQ(without_ring(save_apu(b.get())), without_ring(save_apu(apu.get())));
}

struct BadField {
  const char* what;
  size_t offset;  // within the whole APU snapshot
  uint8_t value;
};

TEST(ApuSnapshot, OutOfRangeFieldsAreRefusedAndChangeNothing) {
  const size_t regs = 65536, dsp = 65576, spc = 65576 + 33664;
  const size_t voice3 = dsp + 128 + 3 * 86;
  const BadField cases[] = {
      {"bootRomMapped not a truth value", regs + 0, 2},
      {"timer 0 step beyond its base tick", regs + 18, 128},
      {"timer 2 step beyond its base tick", regs + 28, 16},
      {"timer 1 counter over 4 bits", regs + 26, 16},
      {"timer enable not a truth value", regs + 22, 7},
      {"opcode cycles left", regs + 33, 200},
      {"voice pitch over 14 bits", voice3 + 1, 0x40},
      {"voice envelope state", voice3 + 66, 3},
      {"voice envelope over 2047", voice3 + 77, 0x08},
      {"voice gain mode", voice3 + 71, 4},
      {"voice key-on flag", voice3 + 78, 9},
      {"voice block flags", voice3 + 48, 4},
      {"voice rate not in the table", voice3 + 56, 7},
      {"voice sustain level", voice3 + 68, 0x33},
      {"firIndex", dsp + 842, 8},
      {"echo delay", dsp + 836, 0x12},
      {"echo index past the period", dsp + 841, 0x20},
      {"echo remain zero", dsp + 838, 0},
      {"ring indices more than full apart", dsp + 33652 + 2, 0x01},
      {"noise sample beyond 15 bits", dsp + 825, 0x40},
      {"mute flag", dsp + 819, 5},
      {"spc flag", spc + 6, 2},
      {"spc stopped flag", spc + 14, 3},
  };
  ApuPtr src = make_apu();
  load_busy_program(src.get());
  apu_runCycles(src.get(), 50000);
  const std::vector<uint8_t> good = save_apu(src.get());
  ApuPtr dst = make_apu();
  load_echo_program(dst.get());
  apu_runCycles(dst.get(), 1234);
  const std::vector<uint8_t> prior = save_apu(dst.get());
  for (const BadField& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    if (c.offset == dsp + 838) bad[c.offset + 1] = 0;
    EXPECT_FALSE(load_apu(dst.get(), bad)) << c.what;
    EXPECT_EQ(save_apu(dst.get()), prior) << c.what;
  }
  // Truncated anywhere: refused, unchanged.
  for (size_t cut : {size_t(0), size_t(100), size_t(65575), size_t(65577), size_t(99000), good.size() - 1}) {
    std::vector<uint8_t> shortBlock(good.begin(), good.begin() + long(cut));
    EXPECT_FALSE(load_apu(dst.get(), shortBlock)) << cut;
    EXPECT_EQ(save_apu(dst.get()), prior) << cut;
  }
  EXPECT_TRUE(load_apu(dst.get(), good));
}

TEST(ApuSnapshot, CheckingStreamChangesNothing) {
  ApuPtr src = make_apu();
  load_busy_program(src.get());
  apu_runCycles(src.get(), 9000);
  std::vector<uint8_t> bytes = save_apu(src.get());
  ApuPtr dst = make_apu();
  std::vector<uint8_t> prior = save_apu(dst.get());
  StateStream c = StateStreamMemoryCheck(bytes.data(), bytes.size());
  apu_saveload(dst.get(), &c);
  EXPECT_FALSE(RtlStateStreamFailed(&c));
  EXPECT_EQ(c.mem.position, bytes.size());
  EXPECT_EQ(save_apu(dst.get()), prior);
}

}  // namespace
