/*
 * Checks the state streams over memory and files, where one transfer call saves, loads, measures
 * or checks depending on how the stream was opened. A save and its load therefore run the same
 * sequence of calls, and position and the failed flag stay in the stream between them. The tests
 * read that state directly after each step, so the order of transfers inside a test matters. The
 * last test swaps in another transfer callback to show how the helpers treat a stream they do not
 * recognise.
 */
#include "common/state_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(StateStream, MemoryRoundTripAndMeasure) {
  uint32_t a = 0x11223344;
  uint8_t b[3] = {1, 2, 3};
  // A save with a null buffer only counts, so capacity 0 is no overrun here. The position reached,
  // 4 + 3 = 7, is the size the real save below needs.
  StateStream measure = StateStreamMemorySave(nullptr, 0);
  measure.transfer(&measure, &a, 4);
  measure.transfer(&measure, b, 3);
  EXPECT_FALSE(measure.mem.failed);
  EXPECT_EQ(measure.mem.position, 7u);

  std::vector<uint8_t> buf(7);
  StateStream save = StateStreamMemorySave(buf.data(), buf.size());
  save.transfer(&save, &a, 4);
  save.transfer(&save, b, 3);
  EXPECT_FALSE(save.mem.failed);
  // The integer is copied as it lies in memory, so this order expects a little-endian host.
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 1, 2, 3}));

  uint32_t a2 = 0;
  uint8_t b2[3] = {};
  StateStream load = StateStreamMemoryLoad(buf.data(), buf.size());
  EXPECT_EQ(RtlStateBytesRemaining(&load), 7);
  load.transfer(&load, &a2, 4);
  EXPECT_EQ(RtlStateBytesRemaining(&load), 3);
  load.transfer(&load, b2, 3);
  EXPECT_FALSE(load.mem.failed);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(0, std::memcmp(b, b2, 3));
}

TEST(StateStream, OverrunFailsAndStaysFailed) {
  std::vector<uint8_t> buf(5, 0xAA);
  uint32_t v = 7;
  StateStream load = StateStreamMemoryLoad(buf.data(), buf.size());
  load.transfer(&load, &v, 4);
  load.transfer(&load, &v, 4);  // needs 8 of 5
  EXPECT_TRUE(RtlStateStreamFailed(&load));
  // The refused transfer moves nothing, not even the one byte that would have fit.
  EXPECT_EQ(load.mem.position, 4u);
  uint8_t one = 0;
  load.transfer(&load, &one, 1);  // a failed stream moves nothing
  EXPECT_EQ(one, 0);
  // One byte is still unread, but a failed stream answers -1 rather than 1.
  EXPECT_EQ(RtlStateBytesRemaining(&load), -1);

  StateStream save = StateStreamMemorySave(buf.data(), 3);
  save.transfer(&save, &v, 4);
  EXPECT_TRUE(save.mem.failed);

  // Unlike a null save, a null load has nothing to measure and fails whatever capacity is claimed.
  StateStream noload = StateStreamMemoryLoad(nullptr, 10);
  noload.transfer(&noload, &v, 1);
  EXPECT_TRUE(noload.mem.failed);
}

TEST(StateStream, PositionOverflowFails) {
  uint8_t byte = 0;
  StateStream s = StateStreamMemorySave(nullptr, 0);
  // Adding 4 to this position wraps round to 2, so a plain comparison of the sum would miss the
  // overflow.
  s.mem.position = UINT64_MAX - 1;
  s.transfer(&s, &byte, 4);
  EXPECT_TRUE(s.mem.failed);
}

TEST(StateStream, WatchReportsFieldPosition) {
  uint8_t a[10], b[20];
  uint64_t at = 999;
  StateStream s = StateStreamMemorySave(nullptr, 0);
  s.mem.position = 8;
  s.mem.watch_field = b;
  s.mem.watch_length = sizeof b;
  s.mem.watch_out = &at;
  s.transfer(&s, a, sizeof a);
  s.transfer(&s, b, 10);  // same pointer, other length: not the field
  EXPECT_EQ(at, 999u);
  s.transfer(&s, b, sizeof b);
  // The reported position is where the field starts: 8 + 10 + 10 = 28, before its own 20 bytes.
  EXPECT_EQ(at, 28u);
}

TEST(StateStream, PeekLooksAheadWithoutMoving) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  StateStream s = StateStreamMemoryLoad(buf, sizeof buf);
  uint8_t skip[2];
  s.transfer(&s, skip, 2);
  uint8_t out[3] = {};
  // The offset counts from the current position: 2 + 3 = 5, so the peek reads buf[5] to buf[7].
  // Offset 4 would need buf[8].
  ASSERT_TRUE(s.peek(&s, 3, out, 3));
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[2], 8);
  EXPECT_FALSE(s.peek(&s, 4, out, 3));  // one past the end
  EXPECT_EQ(s.mem.position, 2u);
  EXPECT_EQ(StateStreamMemorySave(buf, 8).peek, nullptr);
  StateStream saving = StateStreamMemorySave(buf, 8);
  EXPECT_FALSE(memory_sli_peek(&saving, 0, out, 1));
}

TEST(StateStream, CheckingStreamCopiesNothing) {
  uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
  // A check applies a load's bounds and leaves the destination alone: 4 of 6 bytes pass, then 8 of
  // 6 fail.
  StateStream s = StateStreamMemoryCheck(buf, sizeof buf);
  uint32_t v = 5;
  s.transfer(&s, &v, 4);
  EXPECT_EQ(v, 5u);
  EXPECT_FALSE(s.mem.failed);
  s.transfer(&s, &v, 4);
  EXPECT_TRUE(s.mem.failed);
  EXPECT_EQ(RtlStateStreamLoading(&s), 0);
}

TEST(StateStream, FileRoundTripAndShortRead) {
  ardenfall_test::TempDir dir;
  std::string path = dir.file("s.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  StateStream w = StateStreamFileOpen(f, true);
  uint16_t v = 0xBEEF;
  w.transfer(&w, &v, 2);
  EXPECT_FALSE(RtlStateStreamFailed(&w));
  EXPECT_EQ(RtlStateBytesRemaining(&w), -1);  // saving
  std::fclose(f);

  f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  StateStream r = StateStreamFileOpen(f, false);
  EXPECT_EQ(RtlStateBytesRemaining(&r), 2);
  uint16_t got = 0;
  r.transfer(&r, &got, 2);
  EXPECT_EQ(got, 0xBEEF);
  EXPECT_EQ(RtlStateBytesRemaining(&r), 0);
  r.transfer(&r, &got, 2);
  EXPECT_TRUE(RtlStateStreamFailed(&r));
  std::fclose(f);
}

void foreign_transfer(StateStream* s, void* data, size_t length) {
  // A caller's own memory callback over the memory body.
  StateStreamMemory& m = s->mem;
  if (m.position + length > m.capacity) return;
  if (m.saving)
    std::memcpy(m.buffer + m.position, data, length);
  else
    std::memcpy(data, m.buffer + m.position, length);
  m.position += length;
}

// The result is true when the block now holds loaded bytes to act on. Saving, a short load and a
// mere check all give false.
TEST(StateStream, TransferBlockTellsWhenToApply) {
  uint8_t block[4] = {1, 2, 3, 4};
  uint8_t buf[4] = {5, 6, 7, 8};
  StateStream save = StateStreamMemorySave(buf, 4);
  EXPECT_FALSE(RtlStateTransferBlock(&save, block, 4));
  EXPECT_EQ(buf[0], 1);

  uint8_t other[4] = {9, 9, 9, 9};
  StateStream load = StateStreamMemoryLoad(other, 4);
  EXPECT_TRUE(RtlStateTransferBlock(&load, block, 4));
  EXPECT_EQ(block[0], 9);

  StateStream shortload = StateStreamMemoryLoad(other, 3);
  EXPECT_FALSE(RtlStateTransferBlock(&shortload, block, 4));

  StateStream check = StateStreamMemoryCheck(other, 4);
  EXPECT_FALSE(RtlStateTransferBlock(&check, block, 4));

  StateStream foreign = StateStreamMemoryLoad(buf, 4);
  foreign.transfer = foreign_transfer;
  uint8_t b2[4] = {0, 0, 0, 0};
  // With a callback it does not know, the direction is -1, yet the block transfer still reports
  // that bytes arrived. They are the 1, 2, 3, 4 saved into buf above.
  EXPECT_EQ(RtlStateStreamLoading(&foreign), -1);
  EXPECT_TRUE(RtlStateTransferBlock(&foreign, b2, 4));
  EXPECT_EQ(b2[0], 1);

  // Fail only touches streams it knows.
  RtlStateStreamFail(&foreign);
  EXPECT_FALSE(foreign.mem.failed);
  RtlStateStreamFail(&load);
  EXPECT_TRUE(RtlStateStreamFailed(&load));
  RtlStateStreamFail(nullptr);
}

}  // namespace
