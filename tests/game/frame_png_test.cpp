// Frame PNGs read back by python's zlib, `file` and ImageMagick.
#include "game/frame_png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Decodes an 8-bit RGBA PNG with zlib and prints "w h" and the RGBA bytes in hex.
const char kReadPng[] =
    "import sys,struct,zlib\n"
    "b=open(sys.argv[1],'rb').read()\n"
    "assert b[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
    "p=8;idat=b'';w=h=0\n"
    "while p<len(b):\n"
    "  n,=struct.unpack('>I',b[p:p+4]);t=b[p+4:p+8];d=b[p+8:p+8+n]\n"
    "  assert zlib.crc32(t+d)==struct.unpack('>I',b[p+8+n:p+12+n])[0]\n"
    "  if t==b'IHDR':\n"
    "    w,h,depth,ctype,_,_,lace=struct.unpack('>IIBBBBB',d);assert (depth,ctype,lace)==(8,6,0)\n"
    "  if t==b'IDAT': idat+=d\n"
    "  p+=12+n\n"
    "raw=zlib.decompress(idat);s=w*4;out=bytearray();prev=bytearray(s)\n"
    "for y in range(h):\n"
    "  f=raw[y*(s+1)];r=bytearray(raw[y*(s+1)+1:(y+1)*(s+1)])\n"
    "  for i in range(s):\n"
    "    a=r[i-4] if i>=4 else 0;up=prev[i];c=prev[i-4] if i>=4 else 0\n"
    "    if f==1: r[i]=(r[i]+a)&255\n"
    "    elif f==2: r[i]=(r[i]+up)&255\n"
    "    elif f==3: r[i]=(r[i]+(a+up)//2)&255\n"
    "    elif f==4:\n"
    "      q=a+up-c;pa,pb,pc=abs(q-a),abs(q-up),abs(q-c)\n"
    "      r[i]=(r[i]+(a if pa<=pb and pa<=pc else up if pb<=pc else c))&255\n"
    "  out+=r;prev=r\n"
    "print(w,h,out.hex())\n";

// Returns the script's line, "w h hex" with its newline. A failed assert in the script, such as a
// wrong chunk CRC, gives a non-zero exit code; that is recorded as a failure, but the caller still
// gets whatever was printed.
std::string read_png(const std::string& path) {
  ChildResult r = run_child({"python3", "-c", kReadPng, path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(FramePng, ChannelsAlphaAndPitch) {
  TempDir dir;
  // Three pixels a row inside a five-pixel-wide surface; the last two columns
  // must not reach the file.
  const uint32_t px[] = {0x00102030, 0x80102030, 0xFFFF0000, 0xDEADBEEF, 0xDEADBEEF,
                         0x0000FF00, 0x7F0000FF, 0x01FFFFFF, 0xDEADBEEF, 0xDEADBEEF};
  std::string path = dir.file("shot.png");
  // The pitch, 5, counts pixels and not bytes, and comes before the width and height.
  ASSERT_TRUE(SaveFramebufferPng(path.c_str(), px, 5, 3, 2));
  // Pixels are 0xAARRGGBB and come out as R, G, B, A. Alpha 0 is written as opaque, so 0x00102030
  // gives 102030ff, while other values are kept: 0x80102030 gives 10203080 and 0x01FFFFFF gives
  // ffffff01.
  EXPECT_EQ(read_png(path), "3 2 102030ff10203080ff0000ff00ff00ff0000ff7fffffff01\n");
  ChildResult f = run_child({"file", "-b", path});
  EXPECT_NE(f.out.find("PNG image data, 3 x 2, 8-bit/color RGBA"), std::string::npos) << f.out;
  ChildResult id = run_child({"identify", "-format", "%m %w %h %z %[channels]", path});
  EXPECT_EQ(id.exit_code, 0) << id.err;
  EXPECT_EQ(id.out, "PNG 3 2 8 srgba");
  EXPECT_FALSE(file_exists(path + ".tmp"));
}

TEST(FramePng, RefusalsWriteNothing) {
  TempDir dir;
  // Eight pixels are just enough for the 4 by 2 calls, so the oversized requests below would run
  // off this array if their pixels were read.
  const uint32_t px[8] = {};
  std::string path = dir.file("none.png");
  EXPECT_FALSE(SaveFramebufferPng(path.c_str(), px, 3, 4, 2)) << "pitch below the width";
  EXPECT_FALSE(SaveFramebufferPng(path.c_str(), px, 4, 0, 2));
  EXPECT_FALSE(SaveFramebufferPng(path.c_str(), px, 4, 4, -1));
  EXPECT_FALSE(SaveFramebufferPng(nullptr, px, 4, 4, 2));
  EXPECT_FALSE(SaveFramebufferPng(path.c_str(), nullptr, 4, 4, 2));
  // A byte count past what the encoder can hold is refused before any pixel is read.
  EXPECT_FALSE(SaveFramebufferPng(path.c_str(), px, 1 << 20, 1 << 20, 1 << 20));
  // One row is 4 * 0x3FFFFFFF = 0xFFFFFFFC bytes, just under 2^32, so two rows no longer fit in 32
  // bits and a wrapped product could pass for a smaller size.
  EXPECT_FALSE(SaveFramebufferPng(path.c_str(), px, 0x3FFFFFFF, 0x3FFFFFFF, 2));
  EXPECT_FALSE(file_exists(path));
  EXPECT_FALSE(file_exists(path + ".tmp"));
  // The arguments are valid here; the refusal comes from the folder that does not exist.
  EXPECT_FALSE(SaveFramebufferPng((dir.path() + "/missing/x.png").c_str(), px, 4, 4, 2));
}

TEST(FramePng, ReplacesAnOldFileWhole) {
  TempDir dir;
  std::string path = dir.file("frame.png");
  ASSERT_TRUE(write_text(path, "old contents that are not a PNG at all"));
  std::vector<uint32_t> px(64 * 48);
  // Multiplying by a large odd constant spreads the colours, so a shifted or swapped row shows up.
  // Pixel 1 is 0x9E3779B1 >> 8 = 0x9E3779, which must read back as 9e3779ff.
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  ASSERT_TRUE(SaveFramebufferPng(path.c_str(), px.data(), 64, 64, 48));
  std::string out = read_png(path);
  ASSERT_EQ(out.substr(0, 6), "64 48 ");
  // Drops the six characters of "64 48 " and the final newline, which leaves eight hex digits for
  // each pixel.
  std::string hex = out.substr(6, out.size() - 7);
  ASSERT_EQ(hex.size(), px.size() * 8);
  for (size_t i = 0; i < px.size(); ++i) {
    char want[9];
    snprintf(want, sizeof want, "%06xff", px[i] & 0xFFFFFF);
    ASSERT_EQ(hex.substr(i * 8, 8), want) << "pixel " << i;
  }
}

}  // namespace
