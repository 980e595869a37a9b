// Raster recorder: line keys, replay, field limits and the "PJR1" block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/state_stream.h"
#include "video/ppu.h"

// Checks the recorder that logs PPU register writes by line and plays them back while a picture is
// drawn. The recorder calls take no recorder handle, so its state is shared by all tests and the
// fixture resets it around each one. A test arms it with ppu_rasterBegin, feeds writes directly or
// through ppu_write, then either replays them between ppu_rasterRenderBegin and
// ppu_rasterRenderEnd or inspects the saved block at fixed byte offsets.
extern uint8_t g_ppu_wlog_src;

namespace {

struct RasterFixture : ::testing::Test {
  Ppu* ppu = nullptr;
  void SetUp() override {
    ppu = ppu_init();
    ppu_reset(ppu);
    g_ppu = ppu;
    ppu_rasterReset();
  }
  void TearDown() override {
    ppu_rasterReset();
    // Cleared before the free so the global never points at a released Ppu.
    g_ppu = nullptr;
    ppu_free(ppu);
  }
  // Expects success, so call it only outside a RenderBegin/RenderEnd pair, where saving is
  // refused.
  std::vector<uint8_t> save() {
    std::vector<uint8_t> buf(kPpuRasterStateSize);
    StateStream s = StateStreamMemorySave(buf.data(), buf.size());
    EXPECT_TRUE(ppu_rasterStateSave(&s));
    EXPECT_FALSE(RtlStateStreamFailed(&s));
    return buf;
  }
};

TEST_F(RasterFixture, LineKeysOrderAField) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x212C, 230, 0x11);  // key 5
  ppu_rasterRecord(0x212C, 10, 0x12);   // key 47
  ppu_rasterRenderBegin(ppu);           // before a boundary: the field being filled
  ppu_rasterApplyLine(ppu, 9);
  EXPECT_EQ(ppu->tm, 0x11);
  ppu_rasterApplyLine(ppu, 10);
  EXPECT_EQ(ppu->tm, 0x12);
  ppu_rasterRenderEnd(ppu);
}

TEST_F(RasterFixture, PortsNeverRecordedHdmaenPending) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x2118, 5, 1);
  ppu_rasterRecord(0x2122, 5, 1);
  ppu_rasterRecord(0x2104, 5, 1);
  ppu_rasterRecord(0x420C, 5, 0x0F);
  std::vector<uint8_t> b = save();
  // The first field follows a 20-byte header; within it the count is at 68, the dropped count at
  // 72 and the entries start at 76.
  EXPECT_EQ(state_get_u32(b.data() + 20 + 68), 1u);  // only HDMAEN
  ppu_rasterRenderBegin(ppu);
  uint8_t v = 0;
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));
  ppu_rasterApplyLine(ppu, 5);
  ASSERT_TRUE(ppu_rasterTakeHdmaen(&v));
  EXPECT_EQ(v, 0x0F);
  // Taking the value clears it, so one recorded write is delivered once.
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));
  ppu_rasterRenderEnd(ppu);
}

TEST_F(RasterFixture, WritesThroughPpuAreRecordedReplayWritesAreNot) {
  ppu_rasterBegin(ppu);
  ppu_write(ppu, 0x2105, 0x01);
  g_ppu_wlog_src = 3;
  ppu_write(ppu, 0x2105, 0x02);
  // Put back to 0 because the global outlives this test.
  g_ppu_wlog_src = 0;
  std::vector<uint8_t> b = save();
  EXPECT_EQ(state_get_u32(b.data() + 20 + 68), 1u);
}

TEST_F(RasterFixture, FullFieldDropsAndCounts) {
  ppu_rasterBegin(ppu);
  for (int i = 0; i < 4097; ++i) ppu_rasterRecord(0x2100, 3, uint8_t(i));
  std::vector<uint8_t> b = save();
  EXPECT_EQ(state_get_u32(b.data() + 20 + 68), 4096u);
  EXPECT_EQ(state_get_u32(b.data() + 20 + 72), 1u);
}

// Replay rewinds to the field's starting registers, so tm goes 1, 2 and finally 4, the value
// written after the boundary.
TEST_F(RasterFixture, BoundaryReplaysCompletedFieldThenLiveWrites) {
  ppu->tm = 0x01;
  ppu_rasterBegin(ppu);
  ppu_write(ppu, 0x212C, 0x02);  // line 0 of the recording field
  ppu_rasterFieldBoundary();     // field 0 complete; field 1 starts with tm 2
  ppu_write(ppu, 0x212C, 0x04);  // recorded into field 1
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->tm, 0x01);  // field 0's start
  ppu_rasterApplyLine(ppu, 0);
  EXPECT_EQ(ppu->tm, 0x02);
  ppu_rasterRenderEnd(ppu);
  EXPECT_EQ(ppu->tm, 0x04);  // the live state after the draw
}

TEST_F(RasterFixture, StateRoundTrip) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x2100, 3, 0x0F);
  ppu_rasterFieldBoundary();
  ppu_rasterRecord(0x2131, 240, 0x22);
  std::vector<uint8_t> a = save();
  EXPECT_EQ(memcmp(a.data(), "PJR1", 4), 0);
  // 20 + 2 x (76 + 4096 x 6) = 49324: two full-capacity fields, whatever the counts.
  EXPECT_EQ(state_get_u32(a.data() + 4), 49324u);
  EXPECT_TRUE(ppu_rasterStateValid(a.data(), a.size()));
  // Wiped first, so the equality below can only come from the load.
  ppu_rasterReset();
  StateStream ls = StateStreamMemoryLoad(a.data(), a.size());
  ASSERT_TRUE(ppu_rasterStateLoad(&ls));
  EXPECT_EQ(save(), a);
  // Saving during a replay is refused.
  ppu_rasterRenderBegin(ppu);
  std::vector<uint8_t> buf(kPpuRasterStateSize);
  StateStream s = StateStreamMemorySave(buf.data(), buf.size());
  EXPECT_FALSE(ppu_rasterStateSave(&s));
  EXPECT_EQ(s.mem.position, 0u);
  ppu_rasterRenderEnd(ppu);
}

struct BadCase {
  const char* name;
  size_t offset;
  uint32_t value;
  int width;
};

TEST_F(RasterFixture, InvalidBlocksRefusedAndStateKept) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x2100, 3, 0x0F);
  std::vector<uint8_t> good = save();
  const BadCase cases[] = {
      {"tag", 0, 'Q', 1},
      {"size", 4, 49323, 4},
      {"current field 2", 8, 2, 4},
      {"armed 2", 12, 2, 4},
      {"count over 4096", 20 + 68, 4097, 4},
      {"negative count", 20 + 68, 0xFFFFFFFF, 4},
      {"key 262", 20 + 76, 262, 2},
      {"unrecorded address", 20 + 76 + 2, 0x2118, 2},
  };
  for (const BadCase& c : cases) {
    // A fresh copy each time, so a single field is wrong per case.
    std::vector<uint8_t> bad = good;
    if (c.width == 1) bad[c.offset] = uint8_t(c.value);
    if (c.width == 2) state_put_u16(bad.data() + c.offset, uint16_t(c.value));
    if (c.width == 4) state_put_u32(bad.data() + c.offset, c.value);
    EXPECT_FALSE(ppu_rasterStateValid(bad.data(), bad.size())) << c.name;
    StateStream s = StateStreamMemoryLoad(bad.data(), bad.size());
    EXPECT_FALSE(ppu_rasterStateLoad(&s)) << c.name;
    // A refused load must leave the earlier recording byte for byte intact.
    EXPECT_EQ(save(), good) << c.name;
  }
  // A truncated stream is refused too.
  StateStream s = StateStreamMemoryLoad(good.data(), good.size() - 1);
  EXPECT_FALSE(ppu_rasterStateLoad(&s));
  EXPECT_EQ(save(), good);
}

TEST_F(RasterFixture, DebugDumpNamesBothFields) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x212C, 230, 0x11);
  char buf[2048];
  size_t n = ppu_rasterDebugDump(buf, sizeof buf);
  std::string s(buf, n);
  // rfind with position 0 matches only at the start, making this a prefix check.
  EXPECT_EQ(s.rfind("{\"armed\":1,\"have_completed\":0,", 0), 0u) << s;
  EXPECT_NE(s.find("\"recording\":{\"count\":1"), std::string::npos) << s;
  EXPECT_NE(s.find("{\"l\":230,\"r\":\"0x212C\",\"v\":\"0x11\"}"), std::string::npos) << s;
  EXPECT_EQ(s.back(), '}');
}

}  // namespace
