// The frame copy into the presentation buffer and the BMP dumps, read back by
// `file` and python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/common_rtl.h"
#include "runtime/widescreen.h"
#include "tests/support/test_support.h"

namespace {

// Makes every pixel tell its position: row in bits 16-23, low byte of the column in bits 8-15,
// with a fixed $40 and full alpha. Heights above 256 would spill into the alpha bits.
std::vector<uint32_t> picture(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xFF000000u | uint32_t(y) << 16 | uint32_t(x & 0xFF) << 8 | 0x40;
  return px;
}

TEST(WidescreenPresent, CopiesRowsIntoAWiderPitch) {
  std::vector<uint32_t> src = picture(256, 4);
  std::vector<uint32_t> dst(512 * 4, 0xDEADBEEF);
  // The pitch is in bytes: 2048 is 512 pixels, so each row has 256 pixels of padding that must
  // keep the marker value.
  RtlWidescreenPresent(dst.data(), 2048, src.data(), 256, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 256; ++x) ASSERT_EQ(dst[size_t(y) * 512 + x], src[size_t(y) * 256 + x]);
    for (int x = 256; x < 512; ++x) ASSERT_EQ(dst[size_t(y) * 512 + x], 0xDEADBEEFu);
  }
  std::vector<uint32_t> packed(256 * 4, 0);
  // The smallest pitch allowed, exactly 256 pixels of 4 bytes.
  RtlWidescreenPresent(packed.data(), 1024, src.data(), 256, 4);
  EXPECT_EQ(packed, src);
}

TEST(WidescreenPresent, RefusesAPitchBelowTheRowWidth) {
  std::vector<uint32_t> src = picture(256, 4);
  // The buffer the caller meant: 4 rows of 255 pixels, and a guard after it.
  std::vector<uint32_t> dst(255 * 4 + 64, 0xDEADBEEF);
  // 1020 bytes is one pixel short of the 1024 a row needs. The copy is refused as a whole, not
  // clipped, and so is a negative pitch.
  RtlWidescreenPresent(dst.data(), 255 * 4, src.data(), 256, 4);
  RtlWidescreenPresent(dst.data(), -1024, src.data(), 256, 4);
  for (uint32_t v : dst) ASSERT_EQ(v, 0xDEADBEEFu);
}

// Decodes the header and the first and last pixel with Python's struct, independently of the code
// that wrote them. It negates the height to find the last pixel, so it only suits top-down files.
std::string py_bmp(const std::string& path) {
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import sys,struct\n"
       "b=open(sys.argv[1],'rb').read()\n"
       "size,off=struct.unpack_from('<I',b,2)[0],struct.unpack_from('<I',b,10)[0]\n"
       "w,h,planes,bpp=struct.unpack_from('<iiHH',b,18)\n"
       "px=struct.unpack_from('<I',b,off)[0]\n"
       "last=struct.unpack_from('<I',b,off+4*(w*(-h)-1))[0]\n"
       "print(b[:2].decode(),size,len(b),off,w,h,bpp,hex(px),hex(last))\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(WidescreenPresent, BmpIs32BitTopDown) {
  ardenfall_test::TempDir dir;
  std::vector<uint32_t> src = picture(256, 224);
  ASSERT_TRUE(RtlWriteBmp32(dir.file("f.bmp").c_str(), src.data(), 256, 224));
  // 229430 is 54 header bytes plus 256 * 224 * 4. The negative height means top-down, so the first
  // pixel is row 0 and the last is row 223 ($DF), column 255 ($FF).
  EXPECT_EQ(py_bmp(dir.file("f.bmp")), "BM 229430 229430 54 256 -224 32 0xff000040 0xffdfff40\n");
  ardenfall_test::ChildResult r = ardenfall_test::run_child({"file", "-b", dir.file("f.bmp")});
  EXPECT_NE(r.out.find("PC bitmap"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("256 x -224 x 32"), std::string::npos) << r.out;
  EXPECT_FALSE(RtlWriteBmp32((dir.path() + "/no/such/dir.bmp").c_str(), src.data(), 256, 224));
}

// The dump settings are read once per process, on the first call: each dump
// test runs its body again in a fresh process of this program.
bool in_child() { return std::getenv("ARDENFALL_PRESENT_CHILD") != nullptr; }

// Starts this same program again, filtered to the calling test, and passes only if that run does.
// The test must return right after it, as the body belongs to the child.
void run_in_child() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the zero stored below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  ardenfall_test::ChildOptions o;
  // The marker makes in_child() true in the new process; without it the child would start another
  // child, and so on.
  o.set_env = {{"ARDENFALL_PRESENT_CHILD", "1"}};
  // Settings inherited from the outer environment could switch on a dump the test did not ask for.
  o.unset_env = {"ZOVOROROVU_FRAME_BMP", "ZOVOROROVU_FRAME_BMP_FRAME", "ZOVOROROVU_FRAME_BMP_DIR"};
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {self, std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The exit code alone may also be 0 when the filter matches no test, so one passed test is
  // required.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(WidescreenPresent, SingleFileDumpOnEverySixtiethCall) {
  if (!in_child()) return run_in_child();
  ardenfall_test::TempDir dir;
  std::string path = dir.file("one.bmp");
  // Has to be set before the first present call, which is when the settings are read.
  setenv("ZOVOROROVU_FRAME_BMP", path.c_str(), 1);
  std::vector<uint32_t> src = picture(256, 224), dst(256 * 224);
  // Calls 1 to 59 must write nothing; the 60th writes the file.
  for (int i = 0; i < 59; ++i) RtlWidescreenPresent(dst.data(), 1024, src.data(), 256, 224);
  EXPECT_FALSE(ardenfall_test::file_exists(path));
  RtlWidescreenPresent(dst.data(), 1024, src.data(), 256, 224);
  EXPECT_TRUE(ardenfall_test::file_exists(path));
  EXPECT_EQ(ardenfall_test::read_file(path).size(), 229430u);
}

TEST(WidescreenPresent, SingleFileDumpAtAFrameNumber) {
  if (!in_child()) return run_in_child();
  ardenfall_test::TempDir dir;
  std::string path = dir.file("at.bmp");
  setenv("ZOVOROROVU_FRAME_BMP", path.c_str(), 1);
  setenv("ZOVOROROVU_FRAME_BMP_FRAME", "5", 1);
  std::vector<uint32_t> src = picture(8, 8), dst(64);
  snes_frame_counter = 4;
  RtlWidescreenPresent(dst.data(), 32, src.data(), 8, 8);
  EXPECT_FALSE(ardenfall_test::file_exists(path));
  // Frame 5 itself is never presented. The dump is taken at the first call at or after it, here
  // frame 6.
  snes_frame_counter = 6;
  RtlWidescreenPresent(dst.data(), 32, src.data(), 8, 8);
  EXPECT_TRUE(ardenfall_test::file_exists(path));
  // With the file gone, a second dump at frame 7 would show up as a new file.
  std::remove(path.c_str());
  snes_frame_counter = 7;
  RtlWidescreenPresent(dst.data(), 32, src.data(), 8, 8);
  EXPECT_FALSE(ardenfall_test::file_exists(path));  // once only
}

TEST(WidescreenPresent, DirectorySeriesCatchesUp) {
  if (!in_child()) return run_in_child();
  ardenfall_test::TempDir dir;
  setenv("ZOVOROROVU_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("ZOVOROROVU_FRAME_BMP_START", "10", 1);
  setenv("ZOVOROROVU_FRAME_BMP_STEP", "5", 1);
  setenv("ZOVOROROVU_FRAME_BMP_END", "30", 1);
  std::vector<uint32_t> src = picture(4, 2), dst(8);
  // One call at frame 22 writes every due number so far: 10, 15 and 20.
  snes_frame_counter = 22;
  RtlWidescreenPresent(dst.data(), 16, src.data(), 4, 2);
  EXPECT_EQ(ardenfall_test::list_files(dir.path()),
            (std::vector<std::string>{"frame_000010.bmp", "frame_000015.bmp", "frame_000020.bmp"}));
  snes_frame_counter = 40;
  RtlWidescreenPresent(dst.data(), 16, src.data(), 4, 2);
  EXPECT_EQ(ardenfall_test::list_files(dir.path()).size(), 5u);  // 25 and 30, nothing past the end
}

}  // namespace
