// The launcher's own digests against python's hashlib and zlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/crc32.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Written apart from vantraui_sha1_hex so that the tests can hold one against the other. The high
// four bits come first: 0x0A gives "0a".
std::string hex(const uint8_t* d, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

// Inputs around the padding boundaries and a larger file, each written to a
// file that python then hashes.
std::vector<std::vector<uint8_t>> inputs() {
  std::vector<std::vector<uint8_t>> out;
  // SHA-1 and SHA-256 pad with one 0x80 byte and an 8-byte length in 64-byte blocks. 55 bytes just
  // fit one block (55 + 1 + 8 = 64) and 56 spill into a second; 119 and 120 do the same one block
  // later.
  for (size_t n : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 65536 + 17}) {
    std::vector<uint8_t> v(n);
    // The size enters the value too, so inputs of different sizes do not start alike: byte 0 is 10
    // for size 1 and 24 for size 3.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + n * 7 + 3) & 0xFF);
    out.push_back(v);
  }
  out.push_back({'a', 'b', 'c'});
  std::vector<uint8_t> big(3 * 1024 * 1024 + 5);
  uint32_t x = 12345;
  for (auto& b : big) {
    // Unsigned arithmetic wraps modulo 2^32, so the bytes are the same in every run. Bits 16 to 23
    // are taken because the low bits of such a generator repeat after few steps.
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  out.push_back(big);
  return out;
}

TEST(LauncherDigest, MatchesPythonHashlibAndZlib) {
  TempDir dir;
  auto data = inputs();
  std::string names;
  for (size_t i = 0; i < data.size(); ++i) {
    const std::string path = dir.file("in" + std::to_string(i) + ".bin");
    ASSERT_TRUE(write_file(path, data[i].data(), data[i].size()));
    // Python splits this list at any whitespace, so the temporary folder's path must contain none.
    names += path + "\n";
  }
  const std::string script =
      "import hashlib, sys, zlib\n"
      "for path in sys.stdin.read().split():\n"
      "    data = open(path, 'rb').read()\n"
      "    print('%08x %s %s' % (zlib.crc32(data) & 0xffffffff, hashlib.sha1(data).hexdigest(),"
      " hashlib.sha256(data).hexdigest()))\n";
  ChildOptions options;
  options.stdin_data = names;
  ChildResult r = run_child({"python3", "-c", script}, options);
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected;
  size_t start = 0;
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    expected.push_back(r.out.substr(start, nl - start));
  // Stops the test here on a mismatch, since the loop below indexes expected by the input's
  // number.
  ASSERT_EQ(expected.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "input of " << data[i].size() << " bytes");
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", vantraui_crc32_compute(data[i].data(), data[i].size()));
    uint8_t sha1[20], sha256[32];
    vantraui_sha1_compute(data[i].data(), data[i].size(), sha1);
    vantraui_sha256_compute(data[i].data(), data[i].size(), sha256);
    char sha1_text[41];
    vantraui_sha1_hex(sha1, sha1_text);
    EXPECT_EQ(std::string(crc) + " " + sha1_text + " " + hex(sha256, 32), expected[i]);
    EXPECT_EQ(std::string(sha1_text), hex(sha1, 20));
  }
}

TEST(LauncherDigest, KnownEdgeValues) {
  EXPECT_EQ(vantraui_crc32_compute("abc", 3), 0x352441C2u);
  EXPECT_EQ(vantraui_crc32_compute("", 0), 0u);
  // The other 19 bytes are zero. A first byte below 16 shows that its leading zero is kept.
  uint8_t digest[20] = {0x0A};
  char text[41];
  vantraui_sha1_hex(digest, text);
  EXPECT_EQ(std::string(text, 2), "0a");
  EXPECT_EQ(text[40], '\0');
}

}  // namespace
