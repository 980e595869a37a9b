// Register I/O glue: which component each address reaches per cartridge,
// word writes and their byte order, ROM and indirect pointers, and the SPC700
// program upload from a block stream (in WRAM and in ROM), including streams
// that run past the end of their memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/vantra_hw.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

// ---------------------------------------------------------------------------
// Decode tables.

struct Route {
  uint16_t address;
  int cart;
  bool sa1;
  // True while a guest scope is active. The rows show it turning off APU port writes and both
  // directions of the MSU-1, while APU reads still reach their target.
  bool scope;
  bool msu;
  // Writes and reads are expected separately because some addresses answer in one direction only:
  // $2183 takes writes but reads as kRegNone, and $4017 is the reverse.
  RtlRegTarget write;
  RtlRegTarget read;
};

// Rows sit on the edges of each range, so a bound that is off by one shows up: $437F is still DMA
// and $4380 is nothing, $32FF is Super FX and $3300 is not.
TEST(RegisterDecode, EachAddressReachesItsComponentPerCartridge) {
  const Route routes[] = {
      {0x2100, kCartLoRom, false, false, false, kRegPpu, kRegPpu},
      {0x213F, kCartHiRom, false, false, false, kRegPpu, kRegPpu},
      {0x2137, kCartLoRom, false, false, false, kRegPpu, kRegPpu},
      {0x2140, kCartLoRom, false, false, false, kRegApu, kRegApu},
      {0x217F, kCartLoRom, false, false, false, kRegApu, kRegApu},
      {0x2143, kCartLoRom, false, true, false, kRegNone, kRegApu},  // inside a guest scope writes are dropped
      {0x2180, kCartLoRom, false, false, false, kRegWramPort, kRegWramPort},
      {0x2183, kCartLoRom, false, false, false, kRegWramPort, kRegNone},
      {0x2184, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x2000, kCartLoRom, false, false, true, kRegMsu1, kRegMsu1},
      {0x2007, kCartLoRom, false, false, true, kRegMsu1, kRegMsu1},
      {0x2000, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x2000, kCartLoRom, false, true, true, kRegNone, kRegNone},
      {0x2200, kCartSa1, true, false, false, kRegSa1, kRegSa1},
      {0x23FF, kCartSa1, true, false, false, kRegSa1, kRegSa1},
      {0x3700, kCartSa1, true, false, false, kRegSa1, kRegSa1},
      {0x2200, kCartSa1, false, false, false, kRegNone, kRegNone},  // board without its SA-1
      {0x2200, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x3000, kCartSuperFx, false, false, false, kRegSuperFx, kRegSuperFx},
      {0x32FF, kCartSuperFx, false, false, false, kRegSuperFx, kRegSuperFx},
      {0x3300, kCartSuperFx, false, false, false, kRegNone, kRegNone},
      {0x3000, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x4016, kCartLoRom, false, false, false, kRegJoypad, kRegJoypad},
      {0x4017, kCartLoRom, false, false, false, kRegNone, kRegJoypad},
      {0x4200, kCartLoRom, false, false, false, kRegCpu, kRegCpu},
      {0x4212, kCartHiRom, false, false, false, kRegCpu, kRegCpu},
      {0x421F, kCartLoRom, false, false, false, kRegCpu, kRegCpu},
      {0x4220, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x4300, kCartLoRom, false, false, false, kRegDma, kRegDma},
      {0x437F, kCartLoRom, false, false, false, kRegDma, kRegDma},
      {0x4380, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x4800, kCartSdd1, false, false, false, kRegSdd1, kRegSdd1},
      {0x4807, kCartSdd1, false, false, false, kRegSdd1, kRegSdd1},
      {0x4800, kCartLoRom, false, false, false, kRegNone, kRegNone},
      {0x5000, kCartLoRom, false, false, false, kRegNone, kRegNone},
  };
  for (const Route& r : routes) {
    // Decoding depends only on these five arguments, so the whole table runs without building a
    // machine.
    EXPECT_EQ(rtl_reg_write_target(r.address, r.cart, r.sa1, r.scope, r.msu), r.write)
        << std::hex << "write $" << r.address << " cart " << r.cart;
    EXPECT_EQ(rtl_reg_read_target(r.address, r.cart, r.sa1, r.scope, r.msu), r.read)
        << std::hex << "read $" << r.address << " cart " << r.cart;
  }
}

// ---------------------------------------------------------------------------
// On a machine.

class Glue : public ::testing::Test {
 protected:
  // Builds a fresh LoROM machine for each test. The globals the glue works through (g_ram, g_cpu,
  // g_rom, g_fail) outlive a test, so they are set again here.
  void SetUp() override {
    image = ardenfall_test::read_file(ardenfall_test::test_rom("floor_basic.sfc"));
    ASSERT_FALSE(image.empty());
    // A block stream in ROM at $00:9000 (file $1000).
    const uint8_t stream[] = {3, 0, 0x00, 0x05, 0xAA, 0xBB, 0xCC, 0, 0, 0x00, 0x05};
    // Both patches must be in the image before snes_loadRom takes it. A block is a 16-bit length,
    // a 16-bit APU address and then the data, all low byte first; length 0 ends the stream and its
    // address is the entry point.
    std::memcpy(image.data() + 0x1000, stream, sizeof(stream));
    // A block that runs past the end of the ROM image at $00:FFF0 (file $7FF0).
    const uint8_t tail[] = {0x40, 0, 0x00, 0x06};
    // The header asks for $40 bytes, but after its four bytes only 12 are left up to file offset
    // $7FFF.
    std::memcpy(image.data() + 0x7FF0, tail, sizeof(tail));
    std::memset(g_ram, 0, sizeof(g_ram));
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    ASSERT_TRUE(snes_loadRom(snes, image.data(), image.size()));
    snes_reset(snes, true);
    cpu_state_init(&g_cpu, g_ram);
    g_cpu.flag_e = 0;
    g_rom = snes->cart->rom;
    g_fail = 0;
  }
  void TearDown() override {
    // Done for every test, so the observer is also removed when a failed assertion ends a test
    // early.
    RtlRemoveApuPortObserver(log_port);
    // g_rom points into the cartridge's ROM, so it is cleared before the machine is freed.
    g_rom = nullptr;
    snes_free(snes);
  }
  // Only prepares the source pointer; the test then calls the upload itself. The 24-bit address
  // goes low byte first to offset 0 of a direct page at $0040, so $7E:2000 is stored as 00 20 7E.
  void upload_stream_at(uint32_t address24) {
    g_cpu.d = 0x0040;
    g_ram[0x40] = static_cast<uint8_t>(address24);
    g_ram[0x41] = static_cast<uint8_t>(address24 >> 8);
    g_ram[0x42] = static_cast<uint8_t>(address24 >> 16);
  }
  static int log_port(uint16_t address, uint8_t value) {
    // Packs address and value into one number: $12 written to $2141 becomes 0x214112.
    s_log.push_back(address << 8 | value);
    return 0;
  }
  // Static because the observer is a plain function without a user pointer. It keeps its entries
  // between tests, so a test clears it before counting.
  static std::vector<uint32_t> s_log;
  Snes* snes = nullptr;
  std::vector<uint8_t> image;
};
std::vector<uint32_t> Glue::s_log;

TEST_F(Glue, WritesAndReadsReachTheMachine) {
  // PPU: VRAM through the data ports.
  WriteReg(0x2115, 0x80);
  WriteReg(0x2116, 0x34);
  WriteReg(0x2117, 0x12);
  // Bit 7 of $2115 is set, so the VRAM address steps after the $2119 write and both bytes land in
  // word $1234.
  WriteReg(0x2118, 0xCD);
  WriteReg(0x2119, 0xAB);
  EXPECT_EQ(snes->ppu->vram[0x1234], 0xABCD);
  // WRAM port.
  WriteReg(0x2181, 0x00);
  // The port holds a 17-bit address: bank bit 1, then $60 and $00, gives offset 0x16000, which is
  // $7F:6000.
  WriteReg(0x2182, 0x60);
  WriteReg(0x2183, 0x01);
  WriteReg(0x2180, 0x5A);
  EXPECT_EQ(g_ram[0x16000], 0x5A);
  // The write to $2180 moved the address on to 0x16001, so the low byte is set back before
  // reading.
  WriteReg(0x2181, 0x00);
  EXPECT_EQ(ReadReg(0x2180), 0x5A);
  // $42xx: multiply; HDMAEN and MEMSEL are kept.
  WriteReg(0x4202, 7);
  // Writing $4203 starts the multiply, so the other factor has to be in $4202 already.
  WriteReg(0x4203, 9);
  EXPECT_EQ(ReadReg(0x4216), 63);
  WriteReg(0x420C, 0x05);
  EXPECT_EQ(g_zovororovu_last_hdmaen, 0x05);
  WriteReg(0x420D, 0xFF);
  // Only bit 0 of the $FF written is kept.
  EXPECT_EQ(g_memsel, 1);
  WriteReg(0x420D, 0);
  // DMA registers.
  WriteReg(0x4312, 0x77);
  EXPECT_EQ(ReadReg(0x4312), 0x77);
  // Nothing there: open bus.
  EXPECT_EQ(ReadRegOpenBus(0x2200, 0x3C), 0x3C);
  // This cartridge has no S-DD1, SA-1 or Super FX, so the caller's bus value comes back. Each read
  // passes a different value, so a constant answer could not pass.
  EXPECT_EQ(ReadRegOpenBus(0x4800, 0x3D), 0x3D);
  EXPECT_EQ(ReadRegOpenBus(0x3000, 0x3E), 0x3E);
  // The joypad latch: strobing copies the pad, then reads shift it out.
  snes->pad_state[0] = 0x0001;  // B
  // Bit 0 of the pad state is the first bit shifted out after the strobe goes high and low again.
  WriteReg(0x4016, 1);
  WriteReg(0x4016, 0);
  EXPECT_EQ(ReadReg(0x4016) & 1, 1);
}

// RDNMI bits 6-4, TIMEUP bits 6-0 and HVBJOY bits 5-1 are not driven: they
// read the last byte on the bus (the operand's high byte of LDA $4210), with
// the flags set or clear.
TEST_F(Glue, StatusRegistersReadTheOpenBusInTheirUndrivenBits) {
  struct Row {
    uint16_t address;
    uint8_t undriven;
  };
  const Row rows[] = {{0x4210, 0x70}, {0x4211, 0x7F}, {0x4212, 0x3E}};
  for (const Row& r : rows) {
    for (uint8_t flag : {0, 1}) {
      uint8_t seen[2];
      // The flags are set again before each read because reading $4210 or $4211 acknowledges the
      // interrupt flag, which would change the second result.
      for (int k = 0; k < 2; k++) {
        snes->in_nmi = flag;
        snes->nmi_flag = flag;
        snes->irq_flag = flag;
        snes->in_vblank = flag;
        seen[k] = ReadRegOpenBus(r.address, k ? 0xFF : 0x00);
      }
      EXPECT_EQ(seen[0] & r.undriven, 0) << std::hex << r.address << " flag " << int(flag);
      // One read sees an all-zero bus and the other an all-one bus. Driven bits are equal in both
      // and cancel, so the XOR must be exactly the undriven mask.
      EXPECT_EQ(seen[0] ^ seen[1], r.undriven) << std::hex << r.address << " flag " << int(flag);
    }
  }
  snes->in_nmi = 1;
  // $C2 is the NMI flag $80, bus bits $42 & $70 = $40, and the CPU version 2 in the low bits. V
  // comes from bit 6.
  EXPECT_EQ(ReadRegOpenBus(0x4210, 0x42), 0xC2);  // BIT $4210 sees V set
}

TEST_F(Glue, WordWritesKeepTheirByteOrder) {
  ASSERT_TRUE(RtlAddApuPortObserver(log_port));
  s_log.clear();
  WriteRegWord(0x2140, 0x1234);
  ASSERT_EQ(s_log.size(), 2u);
  EXPECT_EQ(s_log[0], 0x214112u);  // high byte to port 1 first
  EXPECT_EQ(s_log[1], 0x214034u);
  EXPECT_EQ(snes->apu->portsIn[1], 0x12);
  EXPECT_EQ(snes->apu->portsIn[0], 0x34);
  // Everything else low byte first: $4202 then $4203 starts the multiply.
  WriteRegWord(0x4202, 0x0306);
  // $06 goes to $4202 and then $03 to $4203, giving 18. High byte first would start the multiply
  // with the old factor in $4202.
  EXPECT_EQ(ReadReg(0x4216), 18);
  EXPECT_EQ(ReadRegWord(0x4216), 18);
}

TEST_F(Glue, VramWordFastPathStoresTheWholeWordAndStepsWithoutRemapping) {
  // Bit 7 is clear, so with two byte writes the address would step after the low byte and the high
  // byte would go to another word. The word path must keep both in one.
  WriteReg(0x2115, 0x05);  // increment 32, remap mode 1
  WriteReg(0x2116, 0x00);
  WriteReg(0x2117, 0x10);
  uint32_t writes = snes->ppu->vramWriteCount;
  WriteRegWord(0x2118, 0xBEEF);
  EXPECT_EQ(snes->ppu->vram[0x1000], 0xBEEF);
  // One step of 32 words for the whole word: $1000 + $20.
  EXPECT_EQ(snes->ppu->vramAddr, 0x1020);
  EXPECT_EQ(snes->ppu->vramWriteCount, writes + 1);
}

TEST_F(Glue, RomPointersAndOffTheRails) {
  EXPECT_EQ(RomPtr(0x008000), snes->cart->rom);
  // Bank $80 mirrors bank $00, and LoROM maps $8000 to file offset 0, so $8001 is offset 1.
  EXPECT_EQ(RomPtr(0x808001), snes->cart->rom + 1);
  EXPECT_EQ(g_fail, 0);
  setenv("ZOVOROROVU_OFFRAILS_STDERR", "1", 1);
  ::testing::internal::CaptureStderr();
  // A WRAM address is not ROM. RomPtr then answers the ROM base instead of null, and marks the
  // failure in g_fail.
  EXPECT_EQ(RomPtr(0x7E1000), g_rom);
  EXPECT_EQ(RomPtr(0x7F2000), g_rom);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Still 1 after two bad pointers, so g_fail cannot be read as a count of them.
  EXPECT_EQ(g_fail, 1);
  EXPECT_NE(err.find("[off-rails-romptr] addr=$7E1000"), std::string::npos);
  EXPECT_EQ(err.find("$7F2000"), std::string::npos);  // reported once
  unsetenv("ZOVOROROVU_OFFRAILS_STDERR");

  // Bank $01 is not folded onto low RAM here: $01:0100 is taken as WRAM offset 0x10100.
  EXPECT_EQ(IndirPtr_Slow(0x010100, 0), g_ram + 0x10100);
  EXPECT_EQ(IndirPtr_Slow(0x7EFFFF, 2), g_ram + 0x10001);  // no wrap within the bank
  // The offset is added to the full 24-bit address before the region is chosen: $00FF00 alone is
  // ROM, but the sum $010000 is WRAM.
  EXPECT_EQ(IndirPtr_Slow(0x00FF00, 0x0100), g_ram + 0x10000);
  EXPECT_EQ(IndirPtr_Slow(0x008000, 4), snes->cart->rom + 4);

  uint8_t dst[4] = {1, 2, 3, 4};
  const uint8_t src[4] = {9, 9, 9, 9};
  // A negative size must copy nothing; taken as an unsigned length it would be enormous.
  MemCpy(dst, src, -5);
  EXPECT_EQ(dst[0], 1);
  MemCpy(dst, src, 2);
  EXPECT_EQ(dst[1], 9);
  EXPECT_EQ(dst[2], 3);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unreachable!\n");
  // Besides printing, Unreachable leaves a 1 in the last byte of WRAM, which SetUp had zeroed.
  EXPECT_EQ(g_ram[0x1FFFF], 1);
}

// ---------------------------------------------------------------------------
// SPC upload.

TEST_F(Glue, UploadFromWorkRamIntoTheBootingApu) {
  // $7E:2000: 4 bytes to $0300, 2 bytes to $FFFF (wrapping), end with entry $0300.
  const uint8_t stream[] = {4, 0, 0x00, 0x03, 1, 2, 3, 4, 2, 0, 0xFF, 0xFF, 0xA, 0xB, 0, 0, 0x00, 0x03};
  std::memcpy(g_ram + 0x2000, stream, sizeof(stream));
  upload_stream_at(0x7E2000);
  Apu* apu = snes->apu;
  ASSERT_TRUE(apu->bootRomMapped);
  // The stack pointer and the owed cycles get values the upload must replace, so the checks for
  // $EF and 0 below cannot pass by chance.
  apu->spc->sp = 0;
  snes->apu_cycles_owed = 55;
  EXPECT_TRUE(RtlUploadSpcImageFromDp(&g_cpu));
  EXPECT_EQ(apu->audioRam[0x300], 1);
  EXPECT_EQ(apu->audioRam[0x303], 4);
  EXPECT_EQ(apu->audioRam[0xFFFF], 0xA);
  // The second byte of the block at $FFFF wraps to $0000 of the 64 KB audio RAM.
  EXPECT_EQ(apu->audioRam[0x0000], 0xB);
  EXPECT_FALSE(apu->bootRomMapped);
  // The entry point is the address field of the zero-length block.
  EXPECT_EQ(apu->spc->pc, 0x0300);
  EXPECT_EQ(apu->spc->a, 0);
  EXPECT_EQ(apu->spc->y, 0);
  EXPECT_EQ(apu->spc->sp, 0xEF);
  EXPECT_EQ(snes->apu_cycles_owed, 0);
  for (int p = 0; p < 4; p++) {
    EXPECT_EQ(apu->portsIn[p], 0);
    EXPECT_EQ(apu->portsOut[p], 0);
  }
}

TEST_F(Glue, UploadFromRomWithFinishedRegisters) {
  upload_stream_at(0x009000);  // 3 bytes to $0500, entry $0500
  g_cpu.a = 0x1234;
  g_cpu.x = 5;
  g_cpu.y = 6;
  g_cpu.flag_n = 1;
  g_cpu.flag_z = 0;
  // p holds the same flags packed, so it starts out agreeing with N set and Z clear.
  g_cpu.p = 0x80;
  EXPECT_TRUE(RtlHandleSpcUpload(&g_cpu));
  EXPECT_EQ(snes->apu->audioRam[0x500], 0xAA);
  EXPECT_EQ(snes->apu->audioRam[0x502], 0xCC);
  EXPECT_EQ(snes->apu->spc->pc, 0x0500);
  // Only the low byte of A is cleared; the high byte $12 survives.
  EXPECT_EQ(g_cpu.a, 0x1200);
  EXPECT_EQ(g_cpu.x, 0);
  EXPECT_EQ(g_cpu.y, 0);
  EXPECT_EQ(g_cpu.flag_n, 0);
  EXPECT_EQ(g_cpu.flag_z, 1);
  // N ($80) is gone and Z ($02) is set, in step with the separate flags.
  EXPECT_EQ(g_cpu.p, 0x02);
}

TEST_F(Glue, EndBlockAloneSetsTheEntry) {
  const uint8_t stream[] = {0, 0, 0x00, 0x04};
  std::memcpy(g_ram + 0x2100, stream, sizeof(stream));
  upload_stream_at(0x7E2100);
  EXPECT_TRUE(RtlUploadSpcImageFromDp(&g_cpu));
  EXPECT_EQ(snes->apu->spc->pc, 0x0400);
}

TEST_F(Glue, StreamsThatLeaveTheirMemoryChangeNothing) {
  Apu* apu = snes->apu;
  // A full copy of audio RAM, so even one byte written before a stream is rejected would be
  // noticed.
  std::vector<uint8_t> ram_before(apu->audioRam, apu->audioRam + 65536);
  uint16_t pc = apu->spc->pc;
  struct Case {
    const char* name;
    uint32_t address;
  } cases[] = {
      {"block past the end of WRAM", 0x7FFFF0},
      {"header past the end of WRAM", 0x7FFFFE},
      {"block past the end of ROM", 0x00FFF0},
      {"no end block within 513 blocks", 0x7E3000},
      {"unmapped source", 0x002100},
  };
  // $7F:FFF0: a block of $100 bytes; $7E:3000: 600 one-byte blocks.
  const uint8_t big[] = {0x00, 0x01, 0x00, 0x02};
  std::memcpy(g_ram + 0x1FFF0, big, sizeof(big));
  // A length of $0010 fills the last two bytes of WRAM, so the header's address field already lies
  // outside.
  g_ram[0x1FFFE] = 0x10;
  g_ram[0x1FFFF] = 0x00;
  // 600 blocks of 5 bytes exceed the 513-block limit. The zeroed memory behind them would read as
  // an end block, so the limit has to trip first.
  for (int i = 0; i < 600; i++) {
    uint8_t* b = g_ram + 0x3000 + i * 5;
    b[0] = 1;
    b[1] = 0;
    b[2] = 0x00;
    b[3] = 0x07;
    b[4] = 0xEE;
  }
  for (const Case& c : cases) {
    upload_stream_at(c.address);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlUploadSpcImageFromDp(&g_cpu)) << c.name;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[apu] bad SPC upload stream"), std::string::npos) << c.name;
    // The cases share one machine, so each must leave it untouched for the next one's comparison
    // to hold. In the 513-block case this also shows that good blocks are not copied before the
    // stream is rejected.
    EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), apu->audioRam)) << c.name;
    EXPECT_TRUE(apu->bootRomMapped) << c.name;
    EXPECT_EQ(apu->spc->pc, pc) << c.name;
  }
}

TEST_F(Glue, LiveUploadWithoutTheBootRomTimesOutWhenNothingAnswers) {
  const uint8_t stream[] = {2, 0, 0x00, 0x02, 0x2F, 0xFE, 0, 0, 0x00, 0x02};  // BRA $-2 at $0200
  std::memcpy(g_ram + 0x2000, stream, sizeof(stream));
  upload_stream_at(0x7E2000);
  // The first upload unmaps the boot ROM and leaves the SPC700 in a loop that never writes its
  // ports, so the live upload below waits for an answer that cannot come.
  ASSERT_TRUE(RtlUploadSpcImageFromDp(&g_cpu));
  ASSERT_FALSE(snes->apu->bootRomMapped);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlUploadSpcImageFromDpLive(&g_cpu));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[apu] SPC transfer-ready timeout"), std::string::npos);
  // Not live: the ports are cleared and the copy done without a handshake.
  EXPECT_TRUE(RtlUploadSpcImageFromDp(&g_cpu));
}

}  // namespace
