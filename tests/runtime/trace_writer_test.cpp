// The trace writer: rows of the producer in the segment files in order
// (read back with python's csv), segment rotation and keeping, the sticky
// errors, a ring that the writer thread cannot drain, a row that wraps the
// ring, and close writing everything queued. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/trace_writer.h"
#include "tests/support/test_support.h"

namespace {

using json = nlohmann::json;
using ardenfall_test::TempDir;

constexpr const char* kFull = "disk writer fell behind; bounded queue full";
constexpr const char* kBadRow = "diagnostic row exceeds its bounded buffer";
constexpr const char* kFileFailed = "cannot write diagnostic file";

// A CSV row of exactly `length` bytes: "<index>,<filler>\n".
std::string row(int index, size_t length) {
  std::string r = std::to_string(index) + ",";
  r.resize(length - 1, static_cast<char>('a' + index % 26));
  r += '\n';
  return r;
}

// Every segment of `base` in order as python's csv reads it: for each file,
// its rows (lists of fields).
json segments(const std::string& dir, const std::string& stem) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import csv,glob,json,sys\n"
       "csv.field_size_limit(1<<20)\n"
       "out=[]\n"
       "for p in sorted(glob.glob(sys.argv[1]+'-*.csv')):\n"
       "  out.append({'name':p.rsplit('/',1)[1],'rows':list(csv.reader(open(p,newline='')))})\n"
       "print(json.dumps(out))",
       dir + "/" + stem});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json::array();
}

TEST(TraceWriter, OpenRefusesMissingOrZeroArgumentsAndLongPaths) {
  TempDir dir;
  std::string base = dir.file("t");
  EXPECT_EQ(SnesTraceWriterOpen(nullptr, "h\n", 100, 2), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(base.c_str(), nullptr, 100, 2), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(base.c_str(), "h\n", 0, 2), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(base.c_str(), "h\n", 100, 0), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(std::string(2048, 'x').c_str(), "h\n", 100, 2), nullptr);
  EXPECT_EQ(SnesTraceWriterWrite(nullptr, "a\n", 2), 0);
  EXPECT_EQ(SnesTraceWriterError(nullptr), nullptr);
  EXPECT_EQ(SnesTraceWriterClose(nullptr), nullptr);
}

TEST(TraceWriter, TwoRowsASegmentAndOnlyTheNewestTwoKept) {
  TempDir dir;
  // A 60-byte header and 30-byte rows under a 100-byte limit: 60 and 90 are
  // below it, 120 is not, so each segment takes two rows.
  std::string header = "frame,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,zzz\n";
  ASSERT_EQ(header.size(), 60u);
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("run").c_str(), header.c_str(), 100, 2);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 7; i++) {
    std::string r = row(i, 30);
    ASSERT_EQ(SnesTraceWriterWrite(w, r.data(), r.size()), 1);
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  // Segments 1 to 4 were made (rows 0-1, 2-3, 4-5, 6); 3 and 4 remain.
  EXPECT_EQ(ardenfall_test::list_files(dir.path()), (std::vector<std::string>{"run-003.csv", "run-004.csv"}));
  json s = segments(dir.path(), "run");
  ASSERT_EQ(s.size(), 2u);
  for (const json& seg : s) EXPECT_EQ(seg["rows"][0][0], "frame");
  EXPECT_EQ(s[0]["rows"].size(), 3u);
  EXPECT_EQ(s[0]["rows"][1][0], "4");
  EXPECT_EQ(s[0]["rows"][2][0], "5");
  EXPECT_EQ(s[1]["rows"].size(), 2u);
  EXPECT_EQ(s[1]["rows"][1][0], "6");
}

TEST(TraceWriter, RowSizeLimitAndTheStickyError) {
  TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "h\n", 1u << 30, 4);
  ASSERT_NE(w, nullptr);
  std::string biggest = row(0, 8192), too_big = row(1, 8193);
  EXPECT_EQ(SnesTraceWriterWrite(w, biggest.data(), biggest.size()), 1);
  EXPECT_EQ(SnesTraceWriterError(w), nullptr);
  EXPECT_EQ(SnesTraceWriterWrite(w, too_big.data(), too_big.size()), 0);
  EXPECT_STREQ(SnesTraceWriterError(w), kBadRow);
  std::string small = row(2, 10);
  EXPECT_EQ(SnesTraceWriterWrite(w, small.data(), small.size()), 0) << "every later row is refused";
  EXPECT_EQ(SnesTraceWriterWrite(w, nullptr, 5), 0);
  EXPECT_STREQ(SnesTraceWriterClose(w), kBadRow);
  json s = segments(dir.path(), "t");
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0]["rows"].size(), 2u) << "the row written before the error is in the file";
  EXPECT_EQ(s[0]["rows"][1][1].get<std::string>().size(), 8192u - 3);

  SnesTraceWriter* z = SnesTraceWriterOpen(dir.file("z").c_str(), "h\n", 100, 1);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SnesTraceWriterWrite(z, "", 0), 0);
  EXPECT_STREQ(SnesTraceWriterClose(z), kBadRow);
}

TEST(TraceWriter, CloseRightAfterTheLastWriteWritesEveryQueuedRowInOrder) {
  TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "index,text\n", 1u << 20, 100);
  ASSERT_NE(w, nullptr);
  int written = 0;
  for (int i = 0; i < 20000; i++) {
    std::string r = row(i, 40 + i % 50);
    if (!SnesTraceWriterWrite(w, r.data(), r.size())) break;
    written++;
  }
  ASSERT_EQ(written, 20000) << SnesTraceWriterError(w);
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  json s = segments(dir.path(), "t");
  int next = 0;
  for (const json& seg : s)
    for (size_t k = 1; k < seg["rows"].size(); k++) EXPECT_EQ(seg["rows"][k][0], std::to_string(next++));
  EXPECT_EQ(next, 20000);
  EXPECT_GT(s.size(), 1u);
}

TEST(TraceWriter, ABlockedWriterFillsTheRingAndEveryLaterRowIsRefused) {
  TempDir dir;
  // The first segment is a FIFO: the writer thread waits in its open until
  // a reader comes.
  std::string fifo = dir.file("t-001.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "h\n", 1ull << 40, 4);
  ASSERT_NE(w, nullptr);
  int queued = 0;
  for (;;) {
    std::string r = row(queued, 8192);
    if (!SnesTraceWriterWrite(w, r.data(), r.size())) break;
    queued++;
  }
  EXPECT_EQ(queued, 511) << "a 4 MiB ring holds 511 maximum-size rows";
  EXPECT_STREQ(SnesTraceWriterError(w), kFull);
  std::string data;
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    close(fd);
  });
  std::string later = row(9999, 10);
  EXPECT_EQ(SnesTraceWriterWrite(w, later.data(), later.size()), 0);
  EXPECT_STREQ(SnesTraceWriterClose(w), kFull);
  reader.join();
  // Everything queued before the error arrived, nothing after it.
  std::string want = "h\n";
  for (int i = 0; i < queued; i++) want += row(i, 8192);
  EXPECT_EQ(data.size(), want.size());
  EXPECT_TRUE(data == want);
}

TEST(TraceWriter, RowsThatWrapTheRingArriveIntact) {
  TempDir dir;
  std::string base = dir.file("t");
  SnesTraceWriter* w = SnesTraceWriterOpen(base.c_str(), "h\n", 1ull << 40, 4);
  ASSERT_NE(w, nullptr);
  // 300 rows of 8,000 bytes a round; the ring is 4 MiB, so the second
  // round's records cross its end. Between rounds the writer thread is given
  // the time to take the first round out of the ring (the file grows).
  auto file_size = [&] {
    struct stat st;
    return stat((base + "-001.csv").c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  };
  int next = 0;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 300; i++, next++) {
      std::string r = row(next, 8000);
      ASSERT_EQ(SnesTraceWriterWrite(w, r.data(), r.size()), 1) << next << ": " << SnesTraceWriterError(w);
    }
    uint64_t want = 2 + static_cast<uint64_t>(next) * 8000 - 65536;
    // Waits for the writer thread's progress (a minute at most), not for time.
    for (int waits = 0; waits < 60000 && file_size() < want; waits++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(file_size(), want) << "the writer thread does not drain";
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  std::vector<uint8_t> bytes = ardenfall_test::read_file(base + "-001.csv");
  std::string want = "h\n";
  for (int i = 0; i < next; i++) want += row(i, 8000);
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == want);
}

TEST(TraceWriter, ASegmentThatCannotBeMadeIsTheFileError) {
  TempDir dir;
  // Only the last folder level is made.
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("a/b/t").c_str(), "h\n", 100, 2);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(SnesTraceWriterClose(w), kFileFailed);
  SnesTraceWriter* made = SnesTraceWriterOpen(dir.file("a/t").c_str(), "h\n", 100, 2);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(SnesTraceWriterWrite(made, "1\n", 2), 1);
  EXPECT_EQ(SnesTraceWriterClose(made), nullptr);
  EXPECT_EQ(ardenfall_test::read_text(dir.file("a/t-001.csv")), "h\n1\n");
}

}  // namespace
