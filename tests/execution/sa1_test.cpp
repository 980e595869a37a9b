// The SA-1: programs of ours for both CPUs (tests/roms/sa1_test.s) on the
// interpreter floor and the SA-1's own interpreter; arithmetic, the bit
// reader and character conversion against an independent python reference
// (sa1_reference.py); the memory controller, BW-RAM windows and bitmap
// view, write protection, DMA, timer, interrupts and snapshots against the
// documented behaviour.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "machine/interp816.h"
#include "execution/tier2_capture.h"
#include "machine/cart.h"
#include "machine/sa1.h"
#include "machine/snes.h"
#include "common/state_stream.h"
#include "tests/execution/floor_fixture.h"
#include "tests/machine/chip_snapshot.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

using ardenfall_test::random_bytes;
using json = nlohmann::json;

// The assembled program fills only the first 32 KiB. A 4 MiB image gives the memory controller
// four different 1 MiB pages to select, and page numbers above 3 something to wrap to.
constexpr uint32_t kRomBytes = 4u << 20;

// ROM bytes past the assembled program: a pattern that tells offsets apart.
uint8_t pattern(uint32_t offset) { return uint8_t((offset * 2654435761u) >> 24); }

// Runs the python reference on a request and returns its answer.
json reference(const json& request) {
  // Both json files live in this directory, so it has to stay in scope until the answer has been
  // read back.
  ardenfall_test::TempDir dir;
  EXPECT_TRUE(ardenfall_test::write_text(dir.file("request.json"), request.dump()));
  std::string script = ardenfall_test::source_dir() + "/tests/machine/sa1_reference.py";
  ardenfall_test::ChildResult r =
      ardenfall_test::run_child({"python3", script, dir.file("request.json"), dir.file("answer.json")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string text = ardenfall_test::read_text(dir.file("answer.json"));
  EXPECT_FALSE(text.empty()) << "the reference wrote nothing";
  // An empty array instead of a parse of nothing: the callers check the size with ASSERT before
  // they index, so a failed reference ends the test there. This function returns a value, so it
  // can only use EXPECT itself.
  return text.empty() ? json::array() : json::parse(text);
}

// The block as plain bytes, so two chips can be compared with ==. It holds the interpreter,
// registers, I-RAM and counters, but not the BW-RAM.
std::vector<uint8_t> save_chip(Sa1* s) { return save_block(s, sa1_saveload, kSa1SnapshotBytes); }
bool load_chip(Sa1* s, const std::vector<uint8_t>& bytes) { return load_block(s, sa1_saveload, bytes); }

// Writes on the SA-1's own bus, in order.
void sa1_writes(Sa1* s, std::initializer_list<std::pair<uint32_t, uint8_t>> writes) {
  // The order matters to callers: writes to registers such as $2236 start a transfer with whatever
  // was set up before them.
  for (const auto& [address, value] : writes) sa1_bus_write(s, address, value);
}

// Tests hand parameters to the assembled routines through fixed addresses: g_ram for the S-CPU
// side, I-RAM for the SA-1 side. entry(n) is an S-CPU routine, sa1_entry(n) an SA-1 routine, and
// the two numberings are separate. Helpers that use ASSERT return only from themselves on failure;
// the calling test goes on.
struct Sa1Cart : FloorMachine {
  Sa1* sa = nullptr;

  void SetUp() override {
    std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("sa1_test.sfc"));
    // The size is pinned because the pattern starts at exactly 0x8000. A larger program would be
    // overwritten by it, and the expected ROM bytes in the tests below switch over at that offset.
    ASSERT_EQ(img.size(), 0x8000u) << "sa1_test.sfc";
    img.resize(kRomBytes);
    for (uint32_t o = 0x8000; o < kRomBytes; ++o) img[o] = pattern(o);
    load_image(img);
    ASSERT_EQ(snes->cart->type, kCartSa1);
    // Borrowed from the cart, which is why no test in this fixture destroys it. Fetch it again
    // after a machine reset.
    sa = snes->cart->sa1;
    ASSERT_NE(sa, nullptr);
    ASSERT_EQ(snes->cart->sram_size, 256u * 1024) << "BW-RAM from the header";
    set_p8();
  }

  // Entry 6 is not code but a table of little-endian words. Index 7, for example, reads the bytes
  // at table + 14 and table + 15. Only 16 bits are kept, so the routines lie in bank 0.
  uint16_t sa1_entry(int index) {
    uint32_t table = entry(6);
    return uint16_t(snes_read(snes, table + 2 * index) | snes_read(snes, table + 2 * index + 1) << 8);
  }
  // The S-CPU starts the SA-1 routine and waits for its done marker.
  void run_sa1(int index) {
    // Entry 0 finds the routine's address in g_ram[0] and g_ram[1], low byte first. The done
    // marker occupies the last byte of the 2 KiB I-RAM, so a test must keep its data and results
    // below $07FF.
    uint16_t at = sa1_entry(index);
    g_ram[0] = uint8_t(at);
    g_ram[1] = uint8_t(at >> 8);
    ASSERT_EQ(call(entry(0)), 1);
    ASSERT_EQ(sa->iram[0x7FF], 0xA5) << "SA-1 routine " << index << " finished";
  }
  // The same handover as run_sa1, but through entry 3 and with no check of the done marker: the
  // routine is still running on return, and time reaches it through pass().
  void start_sa1(int index) {
    uint16_t at = sa1_entry(index);
    g_ram[0] = uint8_t(at);
    g_ram[1] = uint8_t(at >> 8);
    ASSERT_EQ(call(entry(3)), 1);
  }
  // Lets the machine's time pass for the SA-1.
  void pass(uint64_t clocks) {
    // The S-CPU executes nothing here. Its clock is moved along with the machine's so that the two
    // agree when a test next calls an S-CPU routine.
    snes->master_clock += clocks;
    cpu->master_clock = snes->master_clock;
    cart_sync_coprocessors(snes->cart, snes->master_clock);
  }
  // The S-CPU's accesses to the cartridge.
  void poke(uint8_t bank, uint16_t address, uint8_t v) { cart_write(snes->cart, bank, address, v); }
  uint8_t peek(uint8_t bank, uint16_t address) { return cart_read(snes->cart, bank, address); }
};

// --- Start, arithmetic, bit reader --------------------------------------------

TEST_F(Sa1Cart, HeldInResetUntilCcntThenStartsAtCrvWithBanksZero) {
  uint64_t before = sa1_master_clock(sa);
  // An odd amount on purpose: steps of 2 cannot land on 1001, so the rounding up to 1002 becomes
  // visible.
  pass(1001);
  EXPECT_EQ(sa1_instructions_executed(sa), 0u) << "held in reset";
  EXPECT_EQ(sa1_master_clock(sa) - before, 1002u) << "idle steps of 2 up to the target";
  run_sa1(0);
  EXPECT_EQ(sa->iram[0x10], 0x42);
  EXPECT_EQ(sa->iram[0x11], 0x00) << "data bank";
  EXPECT_EQ(sa->iram[0x12], 0x00) << "program bank";
  EXPECT_GT(sa1_instructions_executed(sa), 10u);
}

TEST_F(Sa1Cart, SyncStopsOnTheStepThatReachesTheTarget) {
  start_sa1(11);
  // clock_base + master_clock is the SA-1's position on the machine's time line. One clock beyond
  // it is the smallest target that still forces a step.
  uint64_t target = sa->clock_base + sa->master_clock + 1;
  sa1_sync(sa, target);
  uint64_t at = sa->clock_base + sa->master_clock;
  EXPECT_GE(at, target);
  EXPECT_LT(at, target + 2 * 16) << "one step at most past it";
  uint64_t n = sa1_instructions_executed(sa);
  sa1_sync(sa, target);
  // A target in the past has to return at once too. The times are unsigned, so a bare subtraction
  // would turn "100 behind" into an enormous distance to run.
  sa1_sync(sa, target - 100);
  EXPECT_EQ(sa1_instructions_executed(sa), n) << "a reached target runs nothing";
}

TEST_F(Sa1Cart, ArithmeticUnitAgainstTheReference) {
  // Each entry: control ($80: keep mode and sum), MA, MB.
  std::vector<std::array<int, 3>> entries = {
      {0x00, 0x0003, 0xFFFE},                   // multiply 3 * -2
      {0x00, 0x8000, 0x8000},                   // -32768 * -32768
      {0x01, 0xFFFF, 0x0003},                   // divide -1 by 3
      {0x01, 0x1234, 0x0000},                   // by zero
      {0x01, 0x8000, 0xFFFF},                   // -32768 by 65535
      {0x01, 0x7FFF, 0x0007},
      {0x02, 0x0002, 0xFFFD},                   // accumulate from 0: negative product
      {0x02, 0x7FFF, 0x7FFF},                   // a fresh sum
      {0x82, 0x7FFF, 0x7FFF},
      {0x82, 0x8000, 0x7FFF},
  };
  std::vector<uint8_t> r = random_bytes(4 * 60, 7);
  for (int i = 0; i < 60; ++i) {
    // The controls repeat every six entries: 0x00, 0x01, 0x02, 0x00, 0x01, 0x82. Multiplication,
    // division and both accumulating forms are thus interleaved with random operands.
    int control = i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0x01 : (i % 6 == 2 ? 0x02 : 0x82);
    entries.push_back({control, r[4 * i] | r[4 * i + 1] << 8, r[4 * i + 2] | r[4 * i + 3] << 8});
  }
  // 4,000 large products in a row pass 40 bits.
  entries.push_back({0x02, 0x7FFF, 0x7FFF});
  for (int i = 0; i < 20; ++i) entries.push_back({0x82, 0x7FFF, 0x7FFF});
  // Five bytes an entry from $0100 and six result bytes an entry from $0400. At 140 entries the
  // input ends at $03BC, below the results, and the results end at $0748, below the done marker.
  ASSERT_LE(entries.size(), 140u);
  json request = {{"math", json::array()}};
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [c, ma, mb] = entries[i];
    request["math"].push_back({c, ma, mb});
    // Input record: the control byte, then MA and MB, each low byte first. The entry count goes to
    // I-RAM $0000.
    uint8_t* e = sa->iram + 0x100 + 5 * i;
    e[0] = uint8_t(c), e[1] = uint8_t(ma), e[2] = uint8_t(ma >> 8), e[3] = uint8_t(mb), e[4] = uint8_t(mb >> 8);
  }
  sa->iram[0] = uint8_t(entries.size());
  run_sa1(1);
  json expect = reference(request);
  ASSERT_EQ(expect.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(sa->iram[0x400 + 6 * i + k], expect[i][k].get<int>())
          << "entry " << i << " (control " << entries[i][0] << ", " << entries[i][1] << ", " << entries[i][2]
          << ") byte " << k;
}

// A small script drives the SA-1 routine. Each operation is four bytes: 1 sets VDA from three
// address bytes, 2 writes a length to $2258, 3 reads, and 0 ends the script. The same list goes to
// the reference, and the bytes the routine leaves from $0500 are compared with its answer.
TEST_F(Sa1Cart, BitReaderAgainstTheReference) {
  std::vector<uint8_t> stream = random_bytes(0x1F0, 3), far = random_bytes(0x400, 5);
  // 0x1F0 bytes from $0600 end at $07EF, which leaves the done marker alone.
  std::memcpy(sa->iram + 0x600, stream.data(), stream.size());
  std::memcpy(snes->cart->sram, far.data(), far.size());
  std::vector<std::array<int, 4>> ops;
  auto vda = [&](uint32_t a) { ops.push_back({1, int(a & 0xFF), int(a >> 8 & 0xFF), int(a >> 16)}); };
  vda(0x000600);
  for (int len : {0x01, 0x03, 0x08, 0x0D, 0x00}) {  // fixed lengths, advanced by the $2258 write
    ops.push_back({2, len, 0, 0});
    ops.push_back({3, 0, 0, 0});
  }
  ops.push_back({2, 0x85, 0, 0});  // automatic, 5 bits a read of $230D
  for (int i = 0; i < 12; ++i) ops.push_back({3, 0, 0, 0});
  vda(0x000777);
  ops.push_back({2, 0x80, 0, 0});  // automatic, 16 bits
  for (int i = 0; i < 6; ++i) ops.push_back({3, 0, 0, 0});
  // Bank $40 is BW-RAM, so this reads from offset $0123 of far. The next length byte, 0x8B, is bit
  // 7 for automatic advance plus a length of 11 bits.
  vda(0x400123);
  ops.push_back({2, 0x8B, 0, 0});
  for (int i = 0; i < 10; ++i) ops.push_back({3, 0, 0, 0});
  ops.push_back({2, 0x07, 0, 0});
  ops.push_back({3, 0, 0, 0});
  ops.push_back({0, 0, 0, 0});
  // The script has the page $0100-$01FF to itself, room for 64 operations; 47 are used.
  ASSERT_LE(ops.size() * 4, 0x100u);
  // The I-RAM is copied before the script is stored at $0100, so the reference does not see the
  // script. That makes no difference because the I-RAM addresses given to VDA start at $0600 or
  // above.
  json request = {{"bits", {{"ops", ops}, {"iram", std::vector<uint8_t>(sa->iram, sa->iram + 2048)}, {"bwram", far}}}};
  for (size_t i = 0; i < ops.size(); ++i)
    for (int k = 0; k < 4; ++k) sa->iram[0x100 + 4 * i + k] = uint8_t(ops[i][k]);
  run_sa1(2);
  json expect = reference(request);
  // A lower bound on the answer, so that an empty or short one cannot pass the loop below by
  // comparing almost nothing.
  ASSERT_GT(expect.size(), 60u);
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(sa->iram[0x500 + i], expect[i].get<int>()) << "byte " << i;
}

// --- Character conversion ----------------------------------------------------------

TEST_F(Sa1Cart, TypeTwoConversionMakesPlanarTilesFromBrfRows) {
  for (int depth = 0; depth < 3; ++depth) {
    // Depth codes 0, 1 and 2 mean 8, 4 and 2 bits per pixel.
    int bpp = 8 >> depth;
    std::vector<uint8_t> r = random_bytes(128, uint32_t(depth + 11));
    json rows = json::array();
    for (int y = 0; y < 16; ++y) {
      json row = json::array();
      for (int x = 0; x < 8; ++x) {
        // One pixel a byte, masked to the depth: at 2 bpp only values 0 to 3 remain. The reference
        // is given the masked values as well.
        uint8_t p = uint8_t(r[8 * y + x] & ((1 << bpp) - 1));
        sa->iram[0x100 + 8 * y + x] = p;
        row.push_back(p);
      }
      rows.push_back(row);
    }
    // The first depth writes 128 bytes, the later ones 64 and 32. Without the fill, bytes left
    // from an earlier depth could be taken for output.
    std::memset(sa->iram + 0x300, 0xEE, 0x100);
    sa->iram[2] = 0xA0;  // DCNT: enabled, conversion, type 2
    sa->iram[3] = uint8_t(depth);
    run_sa1(3);
    json expect = reference({{"rows", {{"bpp", bpp}, {"pixels", rows}}}});
    // Sixteen rows of eight pixels are two tiles, and a row of eight pixels takes bpp bytes in
    // planar form: 128, 64 and 32 bytes for the three depths.
    ASSERT_EQ(expect.size(), size_t(16 * bpp));
    for (size_t i = 0; i < expect.size(); ++i)
      EXPECT_EQ(sa->iram[0x300 + i], expect[i].get<int>()) << bpp << " bpp, byte " << i;
  }
}

TEST_F(Sa1Cart, TypeOneConversionServesTilesToTheScpusDma) {
  // The last case is 32 characters wide but asks for 33, so its final tile comes from the second
  // row of characters.
  struct Case {
    int depth, width, count;
  } cases[] = {{2, 0, 4}, {1, 1, 6}, {0, 2, 8}, {1, 5, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " width " << c.width);
    int bpp = 8 >> c.depth;
    int chars_wide = 1 << c.width;
    int rows = (c.count + chars_wide - 1) / chars_wide;
    // Pixels across times lines down times bits per pixel, divided last to keep it exact. The last
    // case has 256 pixels by 16 lines at 4 bpp, which is 2,048 bytes, or 64 tiles of 32.
    size_t bytes = size_t(chars_wide) * 8 * rows * 8 * bpp / 8;
    std::vector<uint8_t> bitmap = random_bytes(bytes, uint32_t(c.depth * 10 + c.width));
    std::memcpy(snes->cart->sram + 0x1000, bitmap.data(), bitmap.size());
    sa->iram[0] = 0xB0;  // DCNT: enabled, conversion, type 1
    run_sa1(4);
    poke(0x00, 0x2231, uint8_t(c.depth | c.width << 2));
    poke(0x00, 0x2232, 0x00);  // SDA: BW-RAM $001000
    poke(0x00, 0x2233, 0x10);
    poke(0x00, 0x2234, 0x00);
    poke(0x00, 0x2235, 0x00);  // DDA: I-RAM $0200
    poke(0x00, 0x2236, 0x02);  // starts it
    EXPECT_EQ(peek(0x00, 0x2300) & 0x20, 0x20) << "the conversion asks the S-CPU for its DMA";
    int tile = 8 * bpp;
    // Parameters of the S-CPU's DMA routine: the source address $1000, equal to SDA, and a byte
    // count. For 33 tiles of 32 bytes the count is 1,056, stored as 0x20 and 0x04.
    g_ram[4] = 0x00;
    g_ram[5] = 0x10;
    g_ram[6] = uint8_t(c.count * tile);
    g_ram[7] = uint8_t((c.count * tile) >> 8);
    ASSERT_EQ(call(entry(5)), 1);
    poke(0x00, 0x2231, 0x80);  // the end
    EXPECT_EQ(sa->cc1_active, 0);
    // Acknowledges the request. If it stayed set, the check of $2300 in the next case would pass
    // on this case's leftover flag.
    poke(0x00, 0x2202, 0x20);
    json expect = reference({{"tiles", {{"bpp", bpp}, {"width", chars_wide}, {"count", c.count}, {"bitmap", bitmap}}}});
    ASSERT_EQ(expect.size(), size_t(c.count * tile));
    for (size_t i = 0; i < expect.size(); ++i) {
      // VRAM is an array of words starting here at word 0: even bytes of the answer are in the low
      // half, odd bytes in the high half.
      uint16_t word = g_ppu->vram[i / 2];
      EXPECT_EQ(uint8_t(i & 1 ? word >> 8 : word), expect[i].get<int>()) << "byte " << i;
    }
  }
}

// --- DMA -------------------------------------------------------------------------------

TEST_F(Sa1Cart, NormalDmaMovesEveryPairOfMemories) {
  poke(0x00, 0x2226, 0x80);  // SBWE: BW-RAM writable
  std::vector<uint8_t> data = random_bytes(300, 21);
  std::memcpy(snes->cart->sram + 0x2000, data.data(), data.size());
  std::memcpy(sa->iram + 0x400, data.data(), data.size());
  struct Case {
    const char* what;
    uint8_t dcnt;
    uint32_t sda, dda;
    // The low byte of the register that starts the transfer: $2236 for an I-RAM destination, $2237
    // for BW-RAM.
    uint8_t via;
  } cases[] = {
      {"ROM to I-RAM", 0x80, 0x018000, 0x000100, 0x36},
      {"ROM to BW-RAM", 0x84, 0x208000, 0x004000, 0x37},
      {"BW-RAM to I-RAM", 0x81, 0x002000, 0x000600, 0x36},
      {"I-RAM to BW-RAM", 0x86, 0x000400, 0x005000, 0x37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t n = 200;
    uint8_t* p = sa->iram;
    // The SA-1 routine's parameter block in I-RAM $02-$0B: DCNT, a 24-bit SDA, a 24-bit DDA, a
    // 16-bit count and the starting register.
    p[2] = c.dcnt;
    p[3] = uint8_t(c.sda), p[4] = uint8_t(c.sda >> 8), p[5] = uint8_t(c.sda >> 16);
    p[6] = uint8_t(c.dda), p[7] = uint8_t(c.dda >> 8), p[8] = uint8_t(c.dda >> 16);
    p[9] = uint8_t(n), p[10] = uint8_t(n >> 8);
    p[11] = c.via;
    run_sa1(10);
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t want;
      switch (c.dcnt & 3) {
        // ROM sources are CPU addresses, not file offsets, so the expected byte is read back
        // through the memory controller. The other two sources are looked up directly in the
        // arrays.
        case 0: want = peek(uint8_t((c.sda + i) >> 16), uint16_t(c.sda + i)); break;
        case 1: want = snes->cart->sram[(c.sda + i) & 0x3FFFF]; break;
        default: want = data[i]; break;
      }
      uint8_t got = (c.dcnt & 4) ? snes->cart->sram[(c.dda + i) & 0x3FFFF] : sa->iram[(c.dda + i) & 0x7FF];
      ASSERT_EQ(got, want) << "byte " << i;
    }
    EXPECT_EQ(sa->regs.dtc, 0);
    EXPECT_EQ(sa->regs.cfr_dma, 1);
  }
}

// A transfer costs one cycle a byte from ROM to I-RAM and two as soon as BW-RAM is on either side,
// so 16 bytes cost 16 or 32.
TEST_F(Sa1Cart, DmaStallsLengthenOnlyTheSa1sOwnStep) {
  struct Case {
    uint8_t dcnt;
    uint8_t trigger;  // $36 or $37
    uint32_t per_byte;
  } cases[] = {{0x80, 0x36, 1}, {0x84, 0x37, 2}, {0x81, 0x36, 2}, {0x86, 0x37, 2}};
  for (const Case& c : cases) {
    sa1_bus_write(sa, 0x002230, c.dcnt);
    sa1_bus_write(sa, 0x002238, 0x10);  // 16 bytes
    sa1_bus_write(sa, 0x002239, 0x00);
    sa->stall_cycles = 0;
    // The other byte of DDA is written first, so that the write to c.trigger comes last and is the
    // one that starts the transfer.
    sa1_bus_write(sa, c.trigger == 0x36 ? 0x002237 : 0x002236, 0x00);
    sa1_bus_write(sa, 0x002200 | c.trigger, 0x00);
    EXPECT_EQ(sa->stall_cycles, 16 * c.per_byte) << "DCNT $" << std::hex << int(c.dcnt);
  }
  // DTC 0 moves 65,536 bytes.
  sa1_writes(sa, {{0x002230, 0x84}, {0x002238, 0x00}, {0x002239, 0x00}, {0x002235, 0x00}, {0x002236, 0x00}});
  sa->stall_cycles = 0;
  sa1_bus_write(sa, 0x002237, 0x00);
  EXPECT_EQ(sa->stall_cycles, 2u * 65536);
  // An S-CPU-started DMA does not lengthen the SA-1's next step: the stall
  // count starts afresh with every instruction.
  start_sa1(11);
  pass(200);
  sa1_bus_write(sa, 0x002230, 0x80);
  sa1_bus_write(sa, 0x002238, 0xFF);
  poke(0x00, 0x2236, 0x00);  // shared register: the S-CPU starts it
  // 255 bytes at one cycle each. The amount has to be far above the length of an ordinary step for
  // the next check to mean anything.
  EXPECT_GT(sa->stall_cycles, 200u);
  uint64_t before = sa1_master_clock(sa);
  // Exactly one step runs. If it were charged with the stall above, it would last more than 200
  // cycles and break the bound.
  sa1_sync(sa, sa->clock_base + sa->master_clock + 1);
  EXPECT_LT(sa1_master_clock(sa) - before, 2u * 16) << "one ordinary step";
}

// --- Memory map ----------------------------------------------------------------------------

TEST_F(Sa1Cart, MemoryControllerPagesAsATable) {
  // Banks below $C0 supply 32 KiB each from $8000 up, banks from $C0 up 64 KiB each. $1F:FFFF is
  // 0x1F * 0x8000 + 0x7FFF = 0x0FFFFF; $F1:2345 with page 1 is 0x100000 + 0x10000 + 0x2345 =
  // 0x112345. The low banks follow their register only when its bit 7 is set.
  struct Case {
    uint8_t mmc[4];  // $2220-$2223
    uint8_t bank;
    uint16_t address;
    uint32_t offset;
  } cases[] = {
      {{0x00, 0x01, 0x02, 0x03}, 0x00, 0x8000, 0x000000},
      {{0x00, 0x01, 0x02, 0x03}, 0x1F, 0xFFFF, 0x0FFFFF},
      {{0x00, 0x01, 0x02, 0x03}, 0x20, 0x8000, 0x100000},
      {{0x00, 0x01, 0x02, 0x03}, 0x80, 0x8123, 0x200123},
      {{0x83, 0x01, 0x02, 0x03}, 0x00, 0x9000, 0x301000},  // CXB followed
      {{0x03, 0x01, 0x02, 0x03}, 0x00, 0x9000, 0x001000},  // not followed: linear
      {{0x00, 0x80, 0x02, 0x03}, 0x21, 0x8004, 0x008004},  // DXB follows page 0
      {{0x00, 0x01, 0x02, 0x01}, 0xF1, 0x2345, 0x112345},  // $F0-$FF through FXB
      {{0x02, 0x01, 0x02, 0x03}, 0xC3, 0x0007, 0x230007},  // $C0-$CF through CXB
      {{0x00, 0x01, 0x07, 0x03}, 0xE0, 0x0000, 0x300000},  // page 7 of a 4 MiB ROM wraps
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) poke(0x00, uint16_t(0x2220 + i), c.mmc[i]);
    uint32_t off = c.offset;
    uint8_t want = off < 0x8000 ? snes->cart->rom[off] : pattern(off);
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.address);
    EXPECT_EQ(peek(c.bank, c.address), want) << "S-CPU";
    EXPECT_EQ(sa1_bus_read(sa, uint32_t(c.bank) << 16 | c.address), want) << "SA-1";
    uint8_t* p = sa1_cpu_memory_ptr(sa, c.bank, c.address);
    ASSERT_NE(p, nullptr);
    // The bytes compared above can agree by chance at two different offsets. The pointer can't, so
    // this is the strict check of the mapping.
    EXPECT_EQ(p, snes->cart->rom + off);
  }
}

TEST_F(Sa1Cart, VectorSwitchesOfBothCpus) {
  uint8_t rom_nmi = snes->cart->rom[0x7FEA];
  EXPECT_EQ(peek(0x00, 0xFFEA), rom_nmi);
  EXPECT_EQ(sa1_bus_read(sa, 0x00FFEA), rom_nmi) << "no interrupt requested: the ROM";
  sa1_writes(sa, {{0x00220C, 0x34}, {0x00220D, 0x12}, {0x00220E, 0x78}, {0x00220F, 0x56}});  // SNV, SIV
  sa1_bus_write(sa, 0x002209, 0x10);  // the NMI switch
  EXPECT_EQ(peek(0x00, 0xFFEA), 0x34);
  EXPECT_EQ(peek(0x80, 0xFFEB), 0x12);
  EXPECT_EQ(sa1_bus_read(sa, 0x00FFEA), 0x34) << "the SA-1 reads through the same ROM path";
  // A substituted vector comes from a register, not from ROM. Handing out a direct ROM pointer
  // here would let its user read past the switch.
  EXPECT_EQ(sa1_cpu_memory_ptr(sa, 0x00, 0xFFEA), nullptr);
  EXPECT_NE(peek(0x00, 0xFFEE), 0x78);
  // The write replaces the whole register, so turning the IRQ switch on also turns the NMI switch
  // off, as the last check of this test shows.
  sa1_bus_write(sa, 0x002209, 0x40);  // the IRQ switch only
  EXPECT_EQ(peek(0x00, 0xFFEE), 0x78);
  EXPECT_EQ(peek(0x00, 0xFFEF), 0x56);
  EXPECT_EQ(peek(0x00, 0xFFEA), rom_nmi);
}

TEST_F(Sa1Cart, BwramWindowsAndTheBitmapView) {
  uint8_t* bw = snes->cart->sram;
  // The offset is shifted so that BW-RAM differs from the ROM pattern, and a read that lands in
  // the wrong memory shows.
  for (uint32_t i = 0; i < 0x40000; ++i) bw[i] = pattern(i + 0x1234567);
  poke(0x00, 0x2224, 0x05);  // BMAPS: S-CPU window at block 5
  EXPECT_EQ(peek(0x00, 0x6010), bw[5 * 0x2000 + 0x10]);
  EXPECT_EQ(peek(0x80, 0x7FFF), bw[5 * 0x2000 + 0x1FFF]);
  EXPECT_EQ(peek(0x43, 0x1234), bw[0x31234]);
  EXPECT_EQ(sa1_cpu_memory_ptr(sa, 0x00, 0x6010), bw + 5 * 0x2000 + 0x10);
  sa1_bus_write(sa, 0x002225, 0x1F);  // BMAP: SA-1 window at block 31
  EXPECT_EQ(sa1_bus_read(sa, 0x006001), bw[31 * 0x2000 + 1]);
  EXPECT_EQ(sa1_bus_read(sa, 0x5F0002), bw[0x3F0002 & 0x3FFFF]) << "banks $40-$5F, BW-RAM modulo its size";
  // Bitmap view: 4 bpp nibbles, then 2 bpp pairs, in banks $60-$6F and the
  // window with BMAP bit 7.
  sa1_bus_write(sa, 0x002227, 0x80);  // CBWE
  bw[0x100] = 0xA5;
  // At 4 bpp a byte holds two pixels, the low nibble first. Pixels $200 and $201 are therefore
  // byte $100: 0xA5 gives 5, then A.
  EXPECT_EQ(sa1_bus_read(sa, 0x600200), 0x05);
  EXPECT_EQ(sa1_bus_read(sa, 0x600201), 0x0A);
  // Only the low nibble of the written value counts: C replaces A in the upper half of the byte.
  sa1_bus_write(sa, 0x600201, 0x3C);
  EXPECT_EQ(bw[0x100], 0xC5) << "only the nibble changes";
  sa1_bus_write(sa, 0x00223F, 0x80);  // 2 bpp
  bw[0x100] = 0xB4;                   // pixels 0, 1, 3, 2
  const uint8_t pairs[] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sa1_bus_read(sa, 0x600400 + i), pairs[i]);
  // Pixel 2 is bits 4-5 of the byte. Clearing them turns 0xB4 into 0x84 and leaves its three
  // neighbours as they were.
  sa1_bus_write(sa, 0x600402, 0x00);
  EXPECT_EQ(bw[0x100], 0x84);
  sa1_bus_write(sa, 0x002225, 0x81);  // window on the bitmap, block 1: pixel $2000 + offset
  // Pixel $2005 at four pixels a byte is byte $801. With 0xFF there each of its pixels reads 3, so
  // this checks the byte, not the position inside it.
  bw[(0x2000 + 0x0005) >> 2] = 0xFF;
  EXPECT_EQ(sa1_bus_read(sa, 0x006005), 3);
}

// With both enables clear, the first 0x100 << BWPA bytes are protected: 256 bytes for 0, 4 KiB for
// 4, 128 KiB for 9, and for 10 the whole 256 KiB. Either enable lifts the protection for both
// CPUs, which is why each case runs once from each side.
TEST_F(Sa1Cart, WriteProtectionAsATable) {
  uint8_t* bw = snes->cart->sram;
  struct Case {
    uint8_t sbwe, cbwe, bwpa;
    uint32_t address;  // BW-RAM
    bool written;
  } cases[] = {
      {0, 0, 0, 0x000FF, false}, {0, 0, 0, 0x00100, true},  {0, 0, 4, 0x00FFF, false},
      {0, 0, 4, 0x01000, true},  {0, 0, 15, 0x3FFFF, false}, {1, 0, 15, 0x00000, true},
      {0, 1, 15, 0x00000, true}, {1, 1, 15, 0x12345, true},  {0, 0, 9, 0x3FFFF, true},   {0, 0, 10, 0x3FFFF, false},
  };
  for (const Case& c : cases) {
    for (int who = 0; who < 2; ++who) {
      poke(0x00, 0x2226, uint8_t(c.sbwe << 7));
      sa1_bus_write(sa, 0x002227, uint8_t(c.cbwe << 7));
      poke(0x00, 0x2228, c.bwpa);
      // Set directly in the array, past the protection, so that the earlier CPU's 0x99 cannot be
      // mistaken for this one's.
      bw[c.address] = 0x11;
      if (who == 0)
        poke(uint8_t(0x40 + (c.address >> 16)), uint16_t(c.address), 0x99);
      else
        sa1_bus_write(sa, 0x400000 + c.address, 0x99);
      EXPECT_EQ(bw[c.address] == 0x99, c.written)
          << (who ? "SA-1" : "S-CPU") << " SBWE " << int(c.sbwe) << " CBWE " << int(c.cbwe) << " BWPA " << int(c.bwpa)
          << " at $" << std::hex << c.address;
    }
  }
  // I-RAM: one enable bit per 256-byte page, for each CPU.
  poke(0x00, 0x2229, 0x04);  // the S-CPU: page 2 only
  sa1_bus_write(sa, 0x00222A, 0x08);  // the SA-1: page 3 only
  for (int page = 0; page < 8; ++page) {
    uint16_t a = uint16_t(page * 0x100 + 0x10);
    sa->iram[a] = 0;
    // The S-CPU sees I-RAM from $3000, the SA-1 from $0000. For page 2 the two addresses are $3210
    // and $0210.
    poke(0x00, uint16_t(0x3000 + a), 0x77);
    EXPECT_EQ(sa->iram[a] == 0x77, page == 2) << "S-CPU page " << page;
    sa->iram[a] = 0;
    sa1_bus_write(sa, a, 0x66);
    EXPECT_EQ(sa->iram[a] == 0x66, page == 3) << "SA-1 page " << page;
  }
}

// --- Interrupts and messages -----------------------------------------------------------------

TEST_F(Sa1Cart, Sa1IrqReachesTheScpuOnTheFloorThroughSiv) {
  uint16_t handler = entry(2);
  sa->iram[0] = 0xC5;  // SCNT: IRQ, SIV switch, message 5
  sa->iram[4] = 0x00, sa->iram[5] = 0x00;
  sa->iram[6] = uint8_t(handler), sa->iram[7] = uint8_t(handler >> 8);
  run_sa1(5);
  EXPECT_FALSE(sa1_cpu_irq_pending(sa)) << "SIE is still clear";
  // Bounds the wait in machine time, a million clocks ahead, so that it does not depend on the IRQ
  // arriving.
  interp_bridge_set_master_deadline(cpu->master_clock + 1000000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, entry(1)), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_TRUE(sa1_cpu_irq_pending(sa));
  // The machine's own IRQ flag is clear, so the pending interrupt can only be the cartridge's.
  EXPECT_EQ(snes->irq_flag, 0);
  // The vector is fetched from $FFEE. Since SCNT has the SIV switch on, that read yields the
  // handler's address from the register instead of the ROM's.
  EXPECT_EQ(take_interrupt(0xFFEE, interp_bridge_lle_resume_pc()), 1);
  EXPECT_EQ(g_ram[0x321], 1) << "the handler through SIV ran";
  EXPECT_EQ(g_ram[0x320], 0xC5) << "SFR: message 5, IRQ vector switch, IRQ";
  EXPECT_FALSE(sa1_cpu_irq_pending(sa)) << "SIC acknowledged it";
}

TEST_F(Sa1Cart, ScpuIrqAndNmiReachTheSa1ThroughCivAndCnv) {
  uint16_t irq = sa1_entry(7), nmi = sa1_entry(8);
  // The vectors are in place before the SA-1 starts, so the first interrupt already finds its
  // handler.
  poke(0x00, 0x2207, uint8_t(irq));
  poke(0x00, 0x2208, uint8_t(irq >> 8));
  poke(0x00, 0x2205, uint8_t(nmi));
  poke(0x00, 0x2206, uint8_t(nmi >> 8));
  // The number of events the routine waits for before it sets its done marker; the IRQ, the NMI
  // and the second IRQ below make up the three.
  sa->iram[0x24] = 3;
  start_sa1(6);
  pass(20000);
  EXPECT_TRUE(sa->cpu->waiting) << "at its WAI";
  g_ram[2] = 0x87;  // CCNT: IRQ, message 7
  ASSERT_EQ(call(entry(4)), 1);
  pass(20000);
  EXPECT_EQ(sa->iram[0x20], 1);
  EXPECT_EQ(sa->iram[0x22], 0x87) << "CFR: message 7, IRQ";
  g_ram[2] = 0x13;  // CCNT: NMI, message 3
  ASSERT_EQ(call(entry(4)), 1);
  pass(20000);
  EXPECT_EQ(sa->iram[0x21], 1);
  EXPECT_EQ(sa->iram[0x23], 0x13) << "CFR: message 3, NMI";
  g_ram[2] = 0x82;
  ASSERT_EQ(call(entry(4)), 1);
  pass(20000);
  EXPECT_EQ(sa->iram[0x20], 2);
  EXPECT_EQ(sa->iram[0x7FF], 0xA5) << "three events, then done";
}

// The SA-1's NMI follows the edge of its request flag, not the level. A handler that never
// acknowledges leaves the flag set, and that must not bring it back in again.
TEST_F(Sa1Cart, NmiIsRequestedOnceWhileItsFlagStaysSet) {
  // A handler that does not acknowledge: RTI only.
  sa->iram[0x700] = 0x40;
  poke(0x00, 0x2205, 0x00);
  poke(0x00, 0x2206, 0x07);  // CNV = $0700 (I-RAM)
  start_sa1(11);
  pass(2000);
  sa1_bus_write(sa, 0x00220A, 0x10);  // CIE: NMI
  poke(0x00, 0x2200, 0x10);           // an NMI request
  Interp816* c = sa->cpu;
  int entries = 0;
  for (int i = 0; i < 400; ++i) {
    // The handler is a single instruction, so the program counter is sampled after short passes; a
    // long one could run through the handler unseen.
    pass(16);
    if (c->pb == 0 && c->pc == 0x0700) ++entries;
  }
  EXPECT_EQ(entries, 1);
  poke(0x00, 0x2200, 0x10);  // again, the flag still set: no second NMI
  for (int i = 0; i < 400; ++i) {
    pass(16);
    if (c->pb == 0 && c->pc == 0x0700) ++entries;
  }
  EXPECT_EQ(entries, 1);
  sa1_bus_write(sa, 0x00220B, 0x10);  // acknowledged, seen clear, requested: a new edge
  // The SA-1 has to run while the flag is clear. With the acknowledge and the new request back to
  // back there would be no edge for it to notice.
  pass(16);
  poke(0x00, 0x2200, 0x10);
  for (int i = 0; i < 400; ++i) {
    pass(16);
    if (c->pb == 0 && c->pc == 0x0700) ++entries;
  }
  EXPECT_EQ(entries, 2);
}

// --- Timer ------------------------------------------------------------------------------------

TEST_F(Sa1Cart, TimerIrqsAtHvPositionsInBothModes) {
  uint16_t irq = sa1_entry(12);
  poke(0x00, 0x2207, uint8_t(irq));
  poke(0x00, 0x2208, uint8_t(irq >> 8));
  struct Case {
    uint8_t tmc;
    uint16_t hcnt, vcnt;
  } cases[] = {{0x03, 100, 20}, {0x83, 300, 400}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "TMC $" << std::hex << int(k.tmc));
    sa->iram[2] = k.tmc;
    sa->iram[3] = uint8_t(k.hcnt), sa->iram[4] = uint8_t(k.hcnt >> 8);
    sa->iram[5] = uint8_t(k.vcnt), sa->iram[6] = uint8_t(k.vcnt >> 8);
    run_sa1(9);
    for (int i = 0; i < 3; ++i) {
      // For each IRQ the routine stores four bytes, the latched H and V, each low byte first. H
      // may lie up to 40 past HCNT because the interrupt has to be entered before the counters can
      // be latched.
      const uint8_t* l = sa->iram + 0x40 + 4 * i;
      uint16_t h = uint16_t(l[0] | l[1] << 8), v = uint16_t(l[2] | l[3] << 8);
      EXPECT_EQ(v, k.vcnt) << "IRQ " << i;
      EXPECT_GE(h, k.hcnt) << "IRQ " << i;
      EXPECT_LE(h, k.hcnt + 40) << "latched shortly after the IRQ " << i;
    }
  }
}

// The SA-1 stays in reset, where its timer still counts. No program acknowledges the flag or
// changes the registers, so positions can be checked to the clock.
TEST_F(Sa1Cart, TimerEdgesHeldIdle) {
  // H only with HCNT 0: once per line, at its start.
  sa1_bus_write(sa, 0x002210, 0x01);
  sa1_bus_write(sa, 0x002212, 0x00);
  sa1_bus_write(sa, 0x002213, 0x00);
  sa1_bus_write(sa, 0x002211, 0x00);
  int fired = 0;
  for (int i = 0; i < 1364 * 3; i += 2) {
    pass(2);
    if (sa->regs.cfr_timer) {
      ++fired;
      EXPECT_LE(sa->h_counter, 1u) << "at the start of a line";
      // Cleared by hand; otherwise every later pass would count the same event again.
      sa->regs.cfr_timer = 0;
    }
  }
  EXPECT_EQ(fired, 3);
  // Linear: V wraps at 512 lines of 2,048.
  sa1_bus_write(sa, 0x002210, 0x80);
  sa1_bus_write(sa, 0x002211, 0x00);
  pass(2048ull * 511 + 100);
  EXPECT_EQ(sa->v_counter, 511);
  pass(2048);
  EXPECT_EQ(sa->v_counter, 0);
  EXPECT_EQ(sa->h_counter, 100u);
  // V only: at the start of line VCNT.
  sa1_bus_write(sa, 0x002210, 0x02);
  sa1_bus_write(sa, 0x002214, 7);
  sa1_bus_write(sa, 0x002211, 0x00);
  sa->regs.cfr_timer = 0;
  pass(1364 * 7 - 2);
  EXPECT_EQ(sa->regs.cfr_timer, 0);
  pass(4);
  EXPECT_EQ(sa->regs.cfr_timer, 1);
  EXPECT_EQ(sa->v_counter, 7);
}

// --- Clock, missing memory, observer ---------------------------------------------------------

TEST_F(Sa1Cart, ResetStartsItAtTheMachinesClockInsteadOfCatchingUp) {
  // A chip that began at clock 0 would have some 98 billion clocks to make up at the first sync.
  // The machine is put far ahead to make that unmistakable.
  snes->master_clock = 98765432109ull;
  cpu->master_clock = snes->master_clock;
  snes_reset(snes, false);
  sa = snes->cart->sa1;
  uint64_t steps_before = sa1_master_clock(sa);
  pass(1000);
  EXPECT_EQ(sa1_master_clock(sa) - steps_before, 1000u) << "only the time that passed";
  start_sa1(11);
  uint64_t n = sa1_instructions_executed(sa);
  pass(2000);
  // The SA-1 spends two clocks a cycle, so 2,000 clocks are 1,000 cycles, and every instruction
  // takes more than one cycle.
  EXPECT_LT(sa1_instructions_executed(sa) - n, 1000u);
  EXPECT_GT(sa1_instructions_executed(sa) - n, 10u);
}

// Sizes and offsets are written as numbers, not derived from the structures, so a moved or resized
// field fails here before it changes the snapshot format unnoticed. The order is 28 bytes of
// interpreter, 128 of registers, 2,048 of I-RAM, then the counters and small state.
TEST(Sa1Bare, SnapshotBlocksHaveTheirSizesAndOffsets) {
  EXPECT_EQ(sizeof(Sa1Registers), 128u);
  EXPECT_EQ(kSa1SnapshotBytes, 28u + 128 + 2048 + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4);
  Sa1* s = sa1_create(nullptr, 0, nullptr, 0);
  sa1_cpu_write(s, 0x00, 0x2203, 0x34);  // CRV
  sa1_cpu_write(s, 0x00, 0x2204, 0x12);
  sa1_writes(s, {{0x002259, 0x12}, {0x00225A, 0x34}, {0x00225B, 0x56}});  // VDA
  // Stored directly, not over the bus, so the last byte written on the bus remains the 0x56 from
  // $225B that the open-bus check expects.
  s->iram[0x7FF] = 0x99;
  std::vector<uint8_t> b = save_chip(s);
  const size_t r = 28;
  EXPECT_EQ(b[r + 2], 1) << "ccnt_reset";
  EXPECT_EQ(b[r + 8], 0x34);
  EXPECT_EQ(b[r + 9], 0x12);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[r + 38 + i], i) << "mmc_bank";
  EXPECT_EQ(b[r + 47], 15) << "bwpa";
  EXPECT_EQ(b[r + 106], 16) << "vbd_length";
  EXPECT_EQ(b[r + 108], 0x12);
  EXPECT_EQ(b[r + 110], 0x56);
  EXPECT_EQ(b[r + 128 + 0x7FF], 0x99) << "I-RAM after the block";
  EXPECT_EQ(b[r + 128 + 2048 + 24], 0x56) << "open bus after the counters: the last byte written";
  sa1_destroy(s);
}

TEST(Sa1Bare, WithoutBwramEveryBwramPathReadsOpenBus) {
  std::vector<uint8_t> rom(0x10000, 0xEA);
  Sa1* s = sa1_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
  ASSERT_NE(s, nullptr);
  s->open_bus = 0x5A;
  EXPECT_EQ(sa1_bus_read(s, 0x400000), 0x5A);
  EXPECT_EQ(sa1_bus_read(s, 0x600001), 0x5A);
  // The S-CPU side passes in its own open-bus value and must get that back, not the 0x5A held by
  // the chip.
  EXPECT_EQ(sa1_cpu_read(s, 0x00, 0x6000, 0x33), 0x33);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x40, 0x0000), nullptr);
  sa1_bus_write(s, 0x400000, 1);
  sa1_bus_write(s, 0x600000, 1);
  // DMA from BW-RAM to I-RAM $0300: the open bus, which holds the byte
  // that started it.
  std::memset(s->iram + 0x300, 0xEE, 4);
  // With an I-RAM destination the write to $2237 starts nothing, so it can come before $2235; the
  // write to $2236 must be last.
  sa1_writes(s, {{0x002230, 0x81}, {0x002238, 0x04}, {0x002239, 0x00}, {0x002237, 0x00}, {0x002235, 0x00}});
  sa1_bus_write(s, 0x002236, 0x03);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->iram[0x300 + i], 0x03);
  // Type-1 conversion and the bit reader.
  sa1_writes(s, {{0x002230, 0xB0}, {0x002231, 0x00}, {0x002236, 0x00}});
  // The value is not checked: the read only has to return, although a conversion is set up with no
  // bitmap behind it.
  sa1_cpu_read(s, 0x40, 0x0000, 0x00);
  sa1_writes(s, {{0x002259, 0x00}, {0x00225A, 0x00}, {0x00225B, 0x40}});
  EXPECT_EQ(sa1_bus_read(s, 0x00230C), 0xFF);
  sa1_destroy(s);
}

TEST_F(Sa1Cart, ObserverSeesTheInstructionsItAsksFor) {
  uint16_t at = sa1_entry(0);
  // Static because the observer is a lambda without captures, which cannot reach a local variable.
  // It therefore outlives the test body and is cleared first.
  static std::vector<uint32_t> seen;
  seen.clear();
  uint32_t pcs[2] = {at, 0x00FFFF};
  // The count has to be refused before the list is read, since pcs holds only two addresses.
  EXPECT_EQ(sa1_set_observer(sa, pcs, 5, [](void*, const Sa1ObserverState*) {}, nullptr), 0) << "more than 4";
  uint32_t bad[1] = {0x1000000};
  EXPECT_EQ(sa1_set_observer(sa, bad, 1, [](void*, const Sa1ObserverState*) {}, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(sa, nullptr, 1, [](void*, const Sa1ObserverState*) {}, nullptr), 0);
  ASSERT_EQ(sa1_set_observer(
                sa, pcs, 2,
                [](void*, const Sa1ObserverState* st) {
                  seen.push_back(st->pc);
                  EXPECT_EQ(st->iram_size, 2048u);
                  EXPECT_EQ(st->bwram_size, 256u * 1024);
                },
                nullptr),
            1);
  run_sa1(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], at);
  // A count of zero removes the observer. Here the null list is accepted, unlike with a count of 1
  // above.
  EXPECT_EQ(sa1_set_observer(sa, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(sa->observer_count, 0u);
}

// --- Snapshots ---------------------------------------------------------------------------------

TEST_F(Sa1Cart, SnapshotMidRunResumesIdenticallyAndBadBlocksAreRefused) {
  start_sa1(11);
  pass(12345);
  std::vector<uint8_t> mid = save_chip(sa);
  // The chip's block does not carry BW-RAM, so the second chip needs a copy taken at the same
  // moment. It works directly on this vector, which must live until the chip is destroyed.
  std::vector<uint8_t> bw(snes->cart->sram, snes->cart->sram + snes->cart->sram_size);

  Sa1* other = sa1_create(snes->cart->rom, snes->cart->rom_size, bw.data(), uint32_t(bw.size()));
  ASSERT_TRUE(load_chip(other, mid));
  EXPECT_EQ(save_chip(other), mid);
  // The position in machine time is not part of the block either. It has to be set before the
  // first chip runs on, or the second would start late and run for less time.
  sa1_restart_clock(other, sa->clock_base + sa->master_clock);
  pass(50000);
  sa1_sync(other, sa->clock_base + sa->master_clock);
  EXPECT_EQ(save_chip(other), save_chip(sa)) << "both ran the same time";
  EXPECT_EQ(0, std::memcmp(bw.data(), snes->cart->sram, bw.size()));

  const size_t regs = 28, rest = regs + 128 + 2048;
  // Each row names one byte offset and a value that makes an otherwise good block invalid, mostly
  // just past the allowed range: BWPA 16 where 15 is the highest, vbd_length at both ends of 1 to
  // 16. A refused load must leave the chip as it was.
  expect_refused_unchanged(other, sa1_saveload, kSa1SnapshotBytes, mid, {
      {"interpreter flag", 14, 2},
      {"register padding", regs + 7, 1},
      {"CCNT wait flag", regs + 1, 2},
      {"MMC bank", regs + 38, 8},
      {"BMAPS", regs + 42, 0x20},
      {"BWPA", regs + 47, 16},
      {"DMA source", regs + 55, 4},
      {"cc_width", regs + 57, 6},
      {"cc_depth", regs + 58, 3},
      {"SDA above 24 bits", regs + 63, 1},
      {"MR above 40 bits", regs + 101, 1},
      {"vbd_length 0", regs + 106, 0},
      {"vbd_length 17", regs + 106, 17},
      {"vbd_bit", regs + 107, 8},
      {"VDA above 24 bits", regs + 111, 1},
      {"HCR latch", regs + 119, 0x10},
      {"h_counter past the line", rest + 17, 0x08},
      {"v_counter", rest + 21, 0x02},
      {"brf_index", rest + 22, 16},
      {"cc1_active", rest + 23, 2},
      {"vector_select", rest + 25, 3},
      {"stall cycles", rest + 29, 1},
      {"S-CPU bus address", rest + 33, 1},
  });
  sa1_destroy(other);
}

TEST_F(Sa1Cart, MachineSnapshotCarriesTheSa1AndRestartsItsClockAtTheMachines) {
  start_sa1(11);
  pass(7777);
  expect_machine_snapshot_restores(snes, sa, sa1_saveload, kSa1SnapshotBytes, [&] { pass(50000); });
  uint64_t n = sa1_instructions_executed(sa);
  // 1,000 clocks are 500 SA-1 cycles, so fewer than 500 instructions. A clock left at the saved
  // time would make it run the 50,000 clocks passed above as well.
  pass(1000);
  EXPECT_LT(sa1_instructions_executed(sa) - n, 500u) << "no catching up after the load";
}

// With coverage capture on, every instruction the SA-1 interprets is counted
// as processor 1 ("sa1"), beside the S-CPU's on the floor; python reads the
// costs-only manifest.
TEST_F(Sa1Cart, CoverageCountsTheSa1sInstructionsAsItsOwn) {
  // The environment variable and the capture settings hold for the whole process, so a separate
  // one keeps them away from the other tests.
  ardenfall_test::in_fresh_process([&] {
    ardenfall_test::TempDir dir;
    setenv("ZOVOROROVU_TIER2_MANIFEST", dir.file("m.json").c_str(), 1);
    tier2_capture_configure(0, 1, -1);
    tier2_capture_set_identity("sa1", nullptr, nullptr, "SA-1");
    uint64_t before = sa1_instructions_executed(sa);
    run_sa1(0);
    uint64_t ran = sa1_instructions_executed(sa) - before;
    ASSERT_GT(ran, 10u);
    ASSERT_TRUE(tier2_capture_write_cost_checkpoint("sa1"));
    ardenfall_test::ChildResult r = ardenfall_test::run_child(
        {"python3", "-c",
         "import json,sys\n"
         "m=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
         "s={}\n"
         "for c in m['costs']:\n"
         "  k=c['processor']; s[k]=s.get(k,0)+c['interpreted_instructions']\n"
         "  assert c['target_pc24'].startswith('0x00') and c['entry_mx'] in ('M0X0','M0X1','M1X0','M1X1')\n"
         "print(json.dumps(s))",
         dir.file("m.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json sums = json::parse(r.out);
    // Equality, not a bound: an instruction counted twice, lost or booked to the S-CPU would show.
    // The S-CPU's own sum is only required to be above zero.
    EXPECT_EQ(sums["sa1"], ran);
    EXPECT_GT(sums["snes_cpu"].get<uint64_t>(), 0u);
  });
}

}  // namespace
