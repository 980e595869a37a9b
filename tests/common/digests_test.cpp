// CRC-32, SHA-1 and SHA-256 against python's zlib and hashlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "common/crc32.h"
#include "common/sha1.h"
#include "common/sha256.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Checks three digest implementations against reference values that python computes from the same
// bytes. The suite's setup writes one patterned file per length, hashes them all in a single
// python run and keeps the results in a map keyed by path. The tests then rebuild the same bytes
// from the length alone, or read the files back, and compare whole-buffer, unaligned, chunked and
// file digests with that map. The folder and the map are shared by the fixture's tests, which only
// read them.
struct Expected {
  uint32_t crc = 0;
  std::string sha1, sha256;
};

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Two hex digits and the terminating NUL that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

// Deterministic, non-repeating bytes (an LCG), so block boundaries matter.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The added 1 keeps seed 0 from starting the sequence at 0: it starts at 1 instead.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of an LCG modulo a power of two repeat after very
    // few steps.
    v[i] = uint8_t(x >> 24);
  }
  return v;
}

// Lengths around the 8-byte CRC step and the 64-byte SHA block, the 55/56
// padding edge, and a large file.
const std::vector<size_t> kLengths = {0,   1,   2,   3,   7,   8,   9,   15,  16,  17,  55,
                                      56,  57,  63,  64,  65,  119, 120, 127, 128, 129, 1000,
                                      4096, 65535, 65536, 65537, (5u << 20) + 3};

class DigestTest : public ::testing::Test {
 protected:
  // Runs once before the fixture's tests. The folder has to exist before any path is formed, and
  // the files have to be written before python opens them.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::vector<std::string> argv = {
        "python3", "-c",
        "import sys, hashlib, zlib\n"
        "for p in sys.argv[1:]:\n"
        "    d = open(p, 'rb').read()\n"
        "    print(p, '%08x' % (zlib.crc32(d) & 0xffffffff), hashlib.sha1(d).hexdigest(),"
        " hashlib.sha256(d).hexdigest())\n"};
    for (size_t n : kLengths) {
      std::string path = dir_->file("in_" + std::to_string(n));
      // The length doubles as the seed, so a test can rebuild a file's exact bytes from its length
      // alone.
      std::vector<uint8_t> data = Pattern(n, uint32_t(n));
      ASSERT_TRUE(write_file(path, data.data(), data.size()));
      argv.push_back(path);
    }
    ChildResult r = run_child(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    std::string path, crc;
    Expected e;
    expected_ = new std::map<std::string, Expected>;
    // Extraction splits on whitespace, so each printed line must give exactly four words and a
    // path must hold no space.
    while (in >> path >> crc >> e.sha1 >> e.sha256) {
      e.crc = uint32_t(std::stoul(crc, nullptr, 16));
      (*expected_)[path] = e;
    }
    // Catches a short or misread output. It also requires the lengths to be distinct, since a
    // repeated one would share a path and leave the map smaller than the list.
    ASSERT_EQ(expected_->size(), kLengths.size());
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete dir_;
  }
  static std::string PathFor(size_t n) { return dir_->file("in_" + std::to_string(n)); }
  // at() throws for a length that setup did not write, so tests may ask only for lengths in
  // kLengths.
  static const Expected& Want(size_t n) { return expected_->at(PathFor(n)); }

  static TempDir* dir_;
  static std::map<std::string, Expected>* expected_;
};
TempDir* DigestTest::dir_;
std::map<std::string, Expected>* DigestTest::expected_;

TEST_F(DigestTest, BuffersMatchPython) {
  for (size_t n : kLengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::vector<uint8_t> data = Pattern(n, uint32_t(n));
    EXPECT_EQ(crc32_compute(data.data(), n), Want(n).crc);
    uint8_t d1[20], d256[32];
    snes_sha1_compute(data.data(), n, d1);
    sha256_compute(data.data(), n, d256);
    EXPECT_EQ(Hex(d1, 20), Want(n).sha1);
    EXPECT_EQ(Hex(d256, 32), Want(n).sha256);
  }
}

TEST_F(DigestTest, EmptyInputWithNullPointer) {
  // The register starts as all ones and is inverted at the end, so with no bytes between the two
  // the CRC is 0.
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  uint8_t d1[20], d256[32];
  snes_sha1_compute(nullptr, 0, d1);
  sha256_compute(nullptr, 0, d256);
  EXPECT_EQ(Hex(d1, 20), Want(0).sha1);
  EXPECT_EQ(Hex(d256, 32), Want(0).sha256);
}

TEST_F(DigestTest, OddStartAddresses) {
  // The same bytes at every alignment within an 8-byte word.
  for (size_t n : {size_t(1), size_t(9), size_t(17), size_t(65), size_t(1000)}) {
    std::vector<uint8_t> data = Pattern(n, uint32_t(n));
    // Offset 0 is left out because BuffersMatchPython already hashes from the start of a vector.
    for (size_t off = 1; off < 8; off++) {
      SCOPED_TRACE("length " + std::to_string(n) + " offset " + std::to_string(off));
      std::vector<uint8_t> shifted(n + off);
      std::copy(data.begin(), data.end(), shifted.begin() + off);
      EXPECT_EQ(crc32_compute(shifted.data() + off, n), Want(n).crc);
      uint8_t d256[32];
      sha256_compute(shifted.data() + off, n, d256);
      EXPECT_EQ(Hex(d256, 32), Want(n).sha256);
    }
  }
}

TEST_F(DigestTest, ChunkedUpdatesMatchWhole) {
  // 65537 is 1024 blocks of 64 bytes plus one, so even 64-byte chunks leave a partial block for
  // the final step.
  const size_t n = 65537;
  std::vector<uint8_t> data = Pattern(n, uint32_t(n));
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(63), size_t(64), size_t(100),
                       size_t(4099)}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    // crc32_update works on the raw register, so the caller supplies the all-ones start here and
    // the inversion after the last chunk.
    uint32_t crc = 0xFFFFFFFFu;
    Sha1Stream s1;
    Sha256Stream s256;
    sha1_stream_init(&s1);
    sha256_stream_init(&s256);
    for (size_t pos = 0; pos < n; pos += chunk) {
      size_t len = std::min(chunk, n - pos);
      crc = crc32_update(crc, data.data() + pos, len);
      sha1_stream_update(&s1, data.data() + pos, len);
      sha256_stream_update(&s256, data.data() + pos, len);
    }
    EXPECT_EQ(~crc, Want(n).crc);
    uint8_t d1[20], d256[32];
    sha1_stream_final(&s1, d1);
    sha256_stream_final(&s256, d256);
    EXPECT_EQ(Hex(d1, 20), Want(n).sha1);
    EXPECT_EQ(Hex(d256, 32), Want(n).sha256);
  }
}

TEST_F(DigestTest, FilesMatchPython) {
  for (size_t n : kLengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    uint32_t crc = 0;
    uint8_t d1[20], d256[32];
    // The return value is asserted first: the empty file's CRC is 0, equal to the initial value,
    // so comparing alone would not show a failed read.
    ASSERT_TRUE(crc32_file(PathFor(n).c_str(), &crc));
    ASSERT_TRUE(snes_sha1_file(PathFor(n).c_str(), d1));
    ASSERT_TRUE(sha256_file(PathFor(n).c_str(), d256));
    EXPECT_EQ(crc, Want(n).crc);
    EXPECT_EQ(Hex(d1, 20), Want(n).sha1);
    EXPECT_EQ(Hex(d256, 32), Want(n).sha256);
  }
}

TEST_F(DigestTest, UnreadableFilesFail) {
  // A recognisable value, to show that a failed call leaves the caller's result untouched.
  uint32_t crc = 0x12345678u;
  uint8_t d[32];
  EXPECT_FALSE(crc32_file(dir_->file("missing").c_str(), &crc));
  EXPECT_EQ(crc, 0x12345678u);
  EXPECT_FALSE(sha256_file(dir_->path().c_str(), d));  // a folder
  EXPECT_FALSE(snes_sha1_file(nullptr, d));
}

// A running fingerprint from 0 without inversion is just the raw register.
TEST(Crc32, RawRegisterFromZero) {
  const uint8_t one = 0x01;
  // One byte 0x01 from register 0: the table entry T0[1].
  EXPECT_EQ(crc32_update(0, &one, 1), 0x77073096u);
}

}  // namespace
