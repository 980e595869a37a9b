// A GSU over the routines of tests/roms/gsu_checks.s: the ROM as assembled,
// 128 KiB of RAM (two banks), the registers written as the S-CPU writes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/superfx.h"
#include "tests/support/test_support.h"

// Routine numbers: the order of the table at $8000 of gsu_checks.s.
enum GsuRoutine : int {
  kGStop, kGAdd, kGAdc, kGAddi, kGSub, kGSbc, kGSubi, kGCmp, kGAnd, kGBic, kGOr, kGXor, kGAndi, kGXori,
  kGMult, kGUmult, kGMulti, kGFmult, kGLmult, kGLsr, kGRol, kGAsr, kGDiv2, kGRor, kGSwap, kGNot, kGSex,
  kGLob, kGHib, kGMerge, kGInc, kGDec, kGMove, kGMoves, kGIbt, kGIwt, kGPrefixMix, kGAlt2With,
  kGBra, kGBge, kGBlt, kGBne, kGBeq, kGBpl, kGBmi, kGBcc, kGBcs, kGBvc, kGBvs,
  kGMem, kGByte, kGLmSm, kGRamb, kGGetb, kGRomb, kGLink, kGLoop, kGCache, kGLjmp, kGLjmpTarget,
  kGPlotAll, kGPlotOne, kGRpix, kGCmode, kGForever, kGHooked, kGPlotRow,
  kTNops, kTMult, kTFmult, kTLoad, kTStore2, kTRombuf, kTGetb, kGWsJob, kGWsSpin,
};

struct GsuFixture : ::testing::Test {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000);
  SuperFx* sfx = nullptr;

  void SetUp() override {
    rom = ardenfall_test::read_file(ardenfall_test::test_rom("gsu_checks.sfc"));
    ASSERT_EQ(rom.size(), 0x8000u) << ardenfall_test::test_rom("gsu_checks.sfc");
    sfx = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    ASSERT_NE(sfx, nullptr);
  }
  void TearDown() override { superfx_destroy(sfx); }

  // The routine's address in bank 0 ($8xxx; the same bytes answer at $0xxx).
  uint16_t entry(int routine) const { return uint16_t(rom[2 * routine] | rom[2 * routine + 1] << 8); }
  void io(uint16_t address, uint8_t value) { superfx_cpu_write_io(sfx, address, value); }
  uint8_t io(uint16_t address) { return superfx_cpu_read_io(sfx, address); }
  // R0-R14 as the S-CPU writes them (R15's high byte would start a job).
  void set(int n, uint16_t v) {
    io(uint16_t(0x3000 + 2 * n), uint8_t(v));
    io(uint16_t(0x3001 + 2 * n), uint8_t(v >> 8));
  }
  uint16_t reg(int n) { return uint16_t(io(uint16_t(0x3000 + 2 * n)) | io(uint16_t(0x3001 + 2 * n)) << 8); }
  void start_at(uint16_t pc) {
    io(0x301E, uint8_t(pc));
    io(0x301F, uint8_t(pc >> 8));
  }
  // Runs until GO clears; false when it did not within `clocks`.
  bool finish(uint64_t clocks = 400000000) {
    uint64_t end = sfx->sync_clock + clocks;
    while (superfx_is_running(sfx) && sfx->sync_clock < end) superfx_sync(sfx, sfx->sync_clock + 1000000);
    return !superfx_is_running(sfx);
  }
  bool run(int routine) {
    start_at(entry(routine));
    return finish();
  }
};
