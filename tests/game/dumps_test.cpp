// Frame dumps and state dumps after programs of ours ran through the ROM
// harness: the files read back by python (json, zlib, struct, csv) and
// `file`, their sizes, the frame range, and the refusals (a name that does
// not fit, a folder that cannot be made, a file that cannot be opened, an x
// offset that would read past the rows). Each case runs in its own process:
// the dumps read their environment once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "machine/cart.h"
#include "runtime/common_rtl.h"
#include "runtime/framedump.h"
#include "runtime/state_dump.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

using json = nlohmann::json;
using ardenfall_test::in_fresh_process;
using ardenfall_test::read_file;
using ardenfall_test::run_child;

// Runs a python snippet with the arguments; its standard output parsed as JSON.
json python(const std::string& code, const std::vector<std::string>& args) {
  // With `-c`, python puts "-c" in `sys.argv[0]`, so the first entry of `args` is `sys.argv[1]` in
  // the snippets.
  std::vector<std::string> argv = {"python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ardenfall_test::ChildResult r = run_child(argv);
  // EXPECT, because ASSERT cannot be used in a function that returns a value. On failure the
  // caller gets an empty object, and looking up a missing key in it gives null, so the caller's
  // own comparisons fail as well.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 && !r.out.empty() ? json::parse(r.out) : json::object();
}

std::string file_says(const std::string& path) {
  // `-b` leaves the file name out of the answer, so a path can never satisfy the searches made in
  // it.
  ardenfall_test::ChildResult r = run_child({"file", "-b", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

std::vector<uint8_t> rom(const char* name) {
  std::vector<uint8_t> image = read_file(ardenfall_test::test_rom(name));
  EXPECT_FALSE(image.empty()) << name;
  return image;
}

// ---------------------------------------------------------------------------
// Frame dumps.

// What the presentation path does after each frame.
void present(rom_harness::Machine& m) {
  // The counter has already moved on when this runs, so the frame just finished is one less: a
  // counter of 13 means frame 12. A counter of 0 stays 0 instead of wrapping to 0xFFFFFFFF.
  uint32_t frame = snes_frame_counter ? static_cast<uint32_t>(snes_frame_counter - 1) : 0;
  FrameDump_Present(frame, m.pixels.data(), 256 * 4, 256, 224);
  FrameDump_Ppu(frame, m.snes->ppu);
}

// One environment and the frames it must produce. The expected start-up message is also built from
// `frames`, so its least member must be the parsed start and, when `end` is set, its greatest must
// be the parsed end.
struct RangeCase {
  const char* what;
  const char* start;   // null: unset
  const char* end;     // null: unset
  const char* pixels;  // ZOVOROROVU_FRAMEDUMP_PIXELS
  std::set<uint32_t> frames;
  // Stands for the .bmp and _ppu.json files together; the JSON and the work RAM file are expected
  // in either case.
  bool bmp;
};

TEST(FrameDump, FramesInTheRangeWithTheirFiles) {
  // The loop below presents frames 0 to 14, so a range with no end stops at 14. The bounds are
  // read with C prefixes: "0xC" is 12, and "013" is 8 + 3 = 11, not 13.
  const RangeCase cases[] = {
      {"10 to 12", "10", "12", "1", {10, 11, 12}, true},
      {"hexadecimal start, no end", "0xC", nullptr, "1", {12, 13, 14}, true},
      {"octal start", "013", "013", "1", {11}, true},
      {"pixels need exactly 1", "10", "11", "true", {10, 11}, false},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    in_fresh_process([&] {
      ardenfall_test::TempDir dir;
      std::string out = dir.file("frames");
      // Cleared first, so that a null in the row really means unset, even if the shell running the
      // tests has these variables.
      unsetenv("ZOVOROROVU_FRAMEDUMP_START");
      unsetenv("ZOVOROROVU_FRAMEDUMP_END");
      if (c.start) setenv("ZOVOROROVU_FRAMEDUMP_START", c.start, 1);
      if (c.end) setenv("ZOVOROROVU_FRAMEDUMP_END", c.end, 1);
      setenv("ZOVOROROVU_FRAMEDUMP_PIXELS", c.pixels, 1);
      // The same in each row, so that only the pixels variable decides whether pictures appear.
      setenv("ZOVOROROVU_FRAMEDUMP_VIDEO", "1", 1);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(FrameDump_Init(out.c_str()));
      std::string said = testing::internal::GetCapturedStderr();
      char want[600];
      // The whole message is compared, so nothing else may be printed during the init. With no end
      // the upper bound is the largest 32-bit number, 4294967295.
      std::snprintf(want, sizeof want, "framedump: writing to '%s' frames %u..%u\n", out.c_str(),
                    *c.frames.begin(), c.end ? *c.frames.rbegin() : 0xFFFFFFFFu);
      EXPECT_EQ(said, want);
      // The test never makes this folder itself, so its presence shows that the init did.
      EXPECT_EQ(ardenfall_test::file_exists(out), true);

      rom_harness::Machine m;
      ASSERT_TRUE(m.load(rom("frame_driver.sfc"), "dumps")) << m.error;
      std::vector<uint8_t> vram12;
      for (int f = 0; f < 15; f++) {
        m.frame(0);
        present(m);
        // Copied while frame 12 is the current one, since later frames may change video memory.
        // The 32,768 words become 65,536 bytes, low byte first, which is the order expected in the
        // _vram.bin file.
        if (snes_frame_counter - 1 == 12) {
          vram12.resize(65536);
          for (int i = 0; i < 32768; i++) {
            vram12[2 * i] = static_cast<uint8_t>(m.snes->ppu->vram[i]);
            vram12[2 * i + 1] = static_cast<uint8_t>(m.snes->ppu->vram[i] >> 8);
          }
        }
      }

      std::set<uint32_t> found;
      for (const std::string& name : ardenfall_test::list_files(out, ".json")) {
        unsigned n = 0;
        // The length check is needed because sscanf returns 1 as soon as the number is read, even
        // if ".json" does not follow. "frame_000012.json" has 17 characters;
        // "frame_000012_ppu.json" would also give 12 but has 21.
        if (std::sscanf(name.c_str(), "frame_%6u.json", &n) == 1 && name.size() == 17) found.insert(n);
      }
      EXPECT_EQ(found, c.frames);
      for (uint32_t n : c.frames) {
        char base[600];
        std::snprintf(base, sizeof base, "%s/frame_%06u", out.c_str(), n);
        // The JSON and the CRC-32 of the work RAM file, as python sees them.
        json check = python(
            "import json,sys,zlib\n"
            "j=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
            "w=open(sys.argv[2],'rb').read()\n"
            "print(json.dumps({'j':j,'crc':'0x%08X'%zlib.crc32(w),'size':len(w)}))",
            {std::string(base) + ".json", std::string(base) + "_wram.bin"});
        EXPECT_EQ(check["j"]["frame"], n);
        EXPECT_EQ(check["j"]["wram_size"], 131072);
        EXPECT_EQ(check["size"], 131072);
        // Both sides are text, so the form must match too: 0x and eight upper-case digits, with
        // leading zeros.
        EXPECT_EQ(check["j"]["crc32_wram"], check["crc"]);
        std::string bmp = std::string(base) + ".bmp";
        EXPECT_EQ(ardenfall_test::file_exists(bmp), c.bmp);
        EXPECT_EQ(ardenfall_test::file_exists(std::string(base) + "_ppu.json"), c.bmp);
        if (!c.bmp) continue;
        // `file` reports the negative height as it stands in the header.
        EXPECT_NE(file_says(bmp).find("PC bitmap, Windows 3.x format, 256 x -224 x 32"), std::string::npos)
            << file_says(bmp);
        // The `<` in the format means little-endian with no padding, so the fields sit as they do
        // in the file. Width and height are read as signed, which is what lets -224 come through.
        json header = python(
            "import json,struct,sys\n"
            "b=open(sys.argv[1],'rb').read()\n"
            "f=struct.unpack_from('<2sIIIIiiHHII',b,0)\n"
            "print(json.dumps({'magic':f[0].decode(),'size':f[1],'offset':f[3],'w':f[5],'h':f[6],'bpp':f[8],"
            "'length':len(b)}))",
            {bmp});
        EXPECT_EQ(header["magic"], "BM");
        EXPECT_EQ(header["w"], 256);
        // A negative height in a BMP means that the top row is stored first.
        EXPECT_EQ(header["h"], -224);
        EXPECT_EQ(header["bpp"], 32);
        // 54 is the 14-byte file header plus the 40-byte info header. Rows of 32-bit pixels need
        // no padding: 54 + 229,376 = 229,430 bytes.
        EXPECT_EQ(header["size"], 54 + 256 * 224 * 4);
        EXPECT_EQ(header["length"], header["size"]);
        EXPECT_EQ(read_file(std::string(base) + "_vram.bin").size(), 65536u);
        EXPECT_EQ(read_file(std::string(base) + "_cgram.bin").size(), 512u);
        // Parsing and printing again proves that the file is valid JSON before its fields are
        // looked at.
        json ppu = python("import json,sys\nprint(json.dumps(json.loads(open(sys.argv[1]).read())))",
                          {std::string(base) + "_ppu.json"});
        EXPECT_EQ(ppu["frame"], n);
        EXPECT_EQ(ppu["bg_maps"].size(), 4u);
        EXPECT_EQ(ppu["screen_enabled"].size(), 2u);
        // The copy exists for frame 12 alone; the other frames have their size checked but not
        // their content.
        if (n == 12) {
          EXPECT_EQ(read_file(std::string(base) + "_vram.bin"), vram12);
        }
      }
      // After the loop `m.pixels` holds the picture of frame 14, so that is the one frame it can
      // be compared with, and only in a row whose range reaches it. The rows are top first in
      // both, so one memcmp covers all four bytes of each pixel.
      if (c.bmp && c.frames.count(14)) {
        // The last picture is the harness's own pixels, top row first.
        std::vector<uint8_t> bmp = read_file(out + "/frame_000014.bmp");
        ASSERT_EQ(bmp.size(), 54u + 256 * 224 * 4);
        EXPECT_EQ(std::memcmp(bmp.data() + 54, m.pixels.data(), 256 * 224 * 4), 0);
      }
    });
  }
}

TEST(FrameDump, RefusesANameThatDoesNotFitOrAFolderItCannotMake) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    std::string long_name = dir.path() + "/" + std::string(600, 'd');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FrameDump_Init(long_name.c_str()));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("writing to"), std::string::npos) << said;
    EXPECT_NE(said.find("framedump: "), std::string::npos);
    // A failed init must leave the callback null, so that no frame is dumped afterwards.
    EXPECT_EQ(g_framedump_callback, nullptr);

    // A regular file already has the folder's name, so the folder cannot be made. Its text is read
    // back at the end to show that it was not overwritten.
    ASSERT_TRUE(ardenfall_test::write_text(dir.file("taken"), "a file"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FrameDump_Init(dir.file("taken").c_str()));
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("writing to"), std::string::npos) << said;
    EXPECT_NE(said.find(dir.file("taken")), std::string::npos) << said;
    EXPECT_EQ(g_framedump_callback, nullptr);
    uint8_t wram[131072] = {};
    // The buffer serves as pixels here: one row of 256 pixels, 1,024 bytes.
    FrameDump_Present(0, wram, 1024, 256, 1);  // off: nothing happens
    EXPECT_EQ(ardenfall_test::read_text(dir.file("taken")), "a file");
  });
}

TEST(FrameDump, TheCrcOfAnAllZeroWorkRamIsTheStandardOne) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    // Start and end are the same frame, and both bounds are included: 7 is written and 8 is not.
    setenv("ZOVOROROVU_FRAMEDUMP_START", "7", 1);
    setenv("ZOVOROROVU_FRAMEDUMP_END", "7", 1);
    ASSERT_TRUE(FrameDump_Init(dir.path().c_str()));
    // Static storage starts out zeroed, and keeps 128 KiB off the stack.
    static uint8_t zero[131072];
    // Called directly with a frame number and a work RAM image, so no machine or ROM is needed.
    g_framedump_callback(7, zero);
    g_framedump_callback(8, zero);
    json check = python("import json,sys,zlib\nprint(json.dumps({'crc':'0x%08X'%zlib.crc32(bytes(131072)),"
                        "'j':json.load(open(sys.argv[1]))}))",
                        {dir.file("frame_000007.json")});
    EXPECT_EQ(check["j"]["crc32_wram"], check["crc"]);
    EXPECT_FALSE(ardenfall_test::file_exists(dir.file("frame_000008.json")));
  });
}

// ---------------------------------------------------------------------------
// State dumps.

const char* const kTsvCheck =
    "import csv,json,sys\n"
    "out={}\n"
    "for p in sys.argv[1:]:\n"
    "  rows=list(csv.reader(open(p,newline=''),delimiter='\\t'))\n"
    "  out[p.rsplit('.',2)[-2]]={'header':rows[0],'widths':sorted(set(len(r) for r in rows[1:])),'rows':len(rows)-1}\n"
    "print(json.dumps(out))";

TEST(StateDump, EveryFileWithItsSizeAfterASuperFxProgramRan) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    rom_harness::Machine m;
    ASSERT_TRUE(m.load(rom("gsu_checks.sfc"), "gsu checks", rom_harness::Machine::Driver::kBeam)) << m.error;
    // The program is taken as finished when $0FFF reads 0xA5. The limit of 120 frames keeps a
    // stuck program from hanging the test, and the assertion after the loop tells the two endings
    // apart.
    for (int f = 0; f < 120 && g_ram[0x0FFF] != 0xA5; ++f) m.frame(0);
    ASSERT_EQ(g_ram[0x0FFF], 0xA5);
    uint32_t frame = static_cast<uint32_t>(snes_frame_counter - 1);
    // The arguments after the pixels are the bytes per row, the first column, the number of rows
    // and the frame number to record.
    ASSERT_EQ(snes_state_dump(dir.path().c_str(), "s", m.pixels.data(), 1024, 0, 224, frame), 0);
    auto size = [&](const char* suffix) { return read_file(dir.file(std::string("s") + suffix)).size(); };
    EXPECT_EQ(size(".wram.bin"), 131072u);
    EXPECT_EQ(size(".vram.bin"), 65536u);
    EXPECT_EQ(size(".cgram.bin"), 512u);
    EXPECT_EQ(size(".oam.bin"), 544u);
    EXPECT_EQ(size(".fb.bgrx"), 224u * 1024);
    // A 24-bit row is 256 * 3 = 768 bytes, already a multiple of 4, so BMP row padding adds
    // nothing.
    EXPECT_EQ(size(".fb.bmp"), 54u + 224 * 768);
    // Without this, a cartridge with no save RAM would make the size comparison below one of zero
    // with zero.
    ASSERT_GT(m.snes->cart->sram_size, 0u);
    EXPECT_EQ(size(".sram.bin"), m.snes->cart->sram_size);
    // No frame runs after the dump, so live memory must still equal the file. The register and
    // clock comparisons below depend on this too.
    EXPECT_EQ(read_file(dir.file("s.wram.bin")), std::vector<uint8_t>(g_ram, g_ram + 131072));

    json j = python(
        "import json,sys\n"
        "print(json.dumps({'regs':json.load(open(sys.argv[1])),'info':json.load(open(sys.argv[2]))}))",
        {dir.file("s.regs.json"), dir.file("s.info.json")});
    EXPECT_EQ(j["regs"]["frame"], frame);
    EXPECT_EQ(j["regs"]["dma"].size(), 8u);
    EXPECT_EQ(j["regs"]["m7matrix"].size(), 8u);
    EXPECT_EQ(j["regs"]["bgmode"], m.snes->ppu->bgmode);
    EXPECT_EQ(j["info"]["frame"], frame);
    EXPECT_EQ(j["info"]["fb_height"], 224);
    EXPECT_EQ(j["info"]["pixel_format"], "BGRX8888");
    EXPECT_EQ(j["info"]["sram_size"], m.snes->cart->sram_size);
    EXPECT_EQ(j["info"]["master_clock"], g_cpu.master_clock);

    // The result is keyed by the middle part of each name: "s.ppuw.tsv" gives "ppuw". `rows`
    // leaves out the header line, and `widths` holds the distinct column counts of the remaining
    // lines, so a single value means that they all agree.
    json tsv = python(kTsvCheck, {dir.file("s.ppuw.tsv"), dir.file("s.dma.tsv"), dir.file("s.gsu.tsv"),
                                  dir.file("s.apu.tsv")});
    EXPECT_EQ(tsv["ppuw"]["header"], json({"# frame", "line", "addr", "value", "source"}));
    EXPECT_EQ(tsv["dma"]["header"][0], "# frame");
    EXPECT_EQ(tsv["dma"]["rows"], 0);
    EXPECT_EQ(tsv["gsu"]["header"], json({"# start_master", "stop_master", "clocks", "pc24"}));
    EXPECT_GE(tsv["gsu"]["rows"], 16) << "one row per job";
    EXPECT_EQ(tsv["gsu"]["widths"], json({4}));
    EXPECT_EQ(tsv["apu"]["header"], json({"# frame", "scanline", "hclock", "event", "port", "value", "sample"}));
    // With no rows the list of widths is empty, so the column count can be checked only when
    // something was logged.
    if (tsv["ppuw"]["rows"] > 0) {
      EXPECT_EQ(tsv["ppuw"]["widths"], json({5}));
    }
    if (tsv["apu"]["rows"] > 0) {
      EXPECT_EQ(tsv["apu"]["widths"], json({7}));
    }

    // The 24-bit picture, bottom row first, as python reads it.
    json bmp = python(
        "import json,struct,sys\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "f=struct.unpack_from('<2sIIIIiiHHII',b,0)\n"
        "top=b[54+223*768:54+223*768+3]\n"
        "print(json.dumps({'h':f[6],'bpp':f[8],'size':f[1],'top':list(top)}))",
        {dir.file("s.fb.bmp")});
    // A positive height means bottom row first, so the snippet finds the picture's top row last in
    // the file, at 54 + 223 * 768 = 171,318.
    EXPECT_EQ(bmp["h"], 224);
    EXPECT_EQ(bmp["bpp"], 24);
    uint32_t p = m.pixels[0];
    // The file keeps the low three bytes of the pixel, lowest first, and drops the fourth:
    // 0x00112233 would be stored as 0x33, 0x22, 0x11.
    EXPECT_EQ(bmp["top"], json({p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF}));
  });
}

TEST(StateDump, OneRowNoPixelsNoFolderAndRefusals) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    rom_harness::Machine m;
    ASSERT_TRUE(m.load(rom("frame_driver.sfc"), "dumps")) << m.error;
    for (int f = 0; f < 3; f++) m.frame(0);

    // One row: an 822-byte BMP that `file` reads.
    ASSERT_EQ(snes_state_dump(dir.path().c_str(), "one", m.pixels.data(), 1024, 0, 1, 3), 0);
    // 54 bytes of headers and one row of 768.
    EXPECT_EQ(read_file(dir.file("one.fb.bmp")).size(), 822u);
    EXPECT_NE(file_says(dir.file("one.fb.bmp")).find("256 x 1 x 24"), std::string::npos);

    // No pixels: everything else, and fb_height 0.
    ASSERT_EQ(snes_state_dump(dir.path().c_str(), "bare", nullptr, 0, 0, 0, 3), 0);
    EXPECT_FALSE(ardenfall_test::file_exists(dir.file("bare.fb.bmp")));
    EXPECT_EQ(read_file(dir.file("bare.wram.bin")).size(), 131072u);
    json info = python("import json,sys\nprint(json.dumps(json.load(open(sys.argv[1]))))", {dir.file("bare.info.json")});
    EXPECT_EQ(info["fb_height"], 0);

    // No folder: the working directory.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // EXPECT and not ASSERT, so that a failure still reaches the chdir that goes back to the old
    // directory.
    EXPECT_EQ(snes_state_dump(nullptr, "here", nullptr, 0, 0, 0, 3), 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(read_file(dir.file("here.wram.bin")).size(), 131072u);

    // A wider row with the picture 16 columns in.
    std::vector<uint32_t> wide(288 * 2);
    // Each pixel holds its own index, so the bytes in the file tell which column and row they came
    // from.
    for (size_t i = 0; i < wide.size(); i++) wide[i] = static_cast<uint32_t>(i);
    ASSERT_EQ(snes_state_dump(dir.path().c_str(), "wide", wide.data(), 288 * 4, 16, 2, 3), 0);
    std::vector<uint8_t> fb = read_file(dir.file("wide.fb.bgrx"));
    // Only the 256 columns from the offset on are kept: 2 rows of 1,024 bytes, though the source
    // rows are 1,152 bytes long.
    ASSERT_EQ(fb.size(), 2048u);
    EXPECT_EQ(fb[0], 16);
    // The second row starts at pixel 288 + 16 = 304, whose low byte is 48. A dump that stepped by
    // 256 pixels instead of the given row size would give 16 here.
    EXPECT_EQ(fb[1024], (288 + 16) & 0xFF);

    // An x offset that would read past the rows: no picture, the rest
    // written, -1.
    testing::internal::CaptureStderr();
    // The row holds 288 pixels and 33 + 256 = 289, one too many; 32 would be the last offset that
    // fits.
    EXPECT_EQ(snes_state_dump(dir.path().c_str(), "past", wide.data(), 288 * 4, 33, 2, 3), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("state_dump: "), std::string::npos);
    EXPECT_FALSE(ardenfall_test::file_exists(dir.file("past.fb.bgrx")));
    EXPECT_EQ(read_file(dir.file("past.wram.bin")).size(), 131072u);

    // A file that cannot be opened is named; the others are still written.
    ASSERT_EQ(mkdir(dir.file("bad.vram.bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("bad.info.json").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_state_dump(dir.path().c_str(), "bad", nullptr, 0, 0, 0, 3), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("state_dump: cannot open '" + dir.file("bad.vram.bin") + "'\n"), std::string::npos) << said;
    EXPECT_NE(said.find("state_dump: cannot open '" + dir.file("bad.info.json") + "'\n"), std::string::npos) << said;
    EXPECT_EQ(read_file(dir.file("bad.cgram.bin")).size(), 512u);
    // Only the binary files decide the result.
    ASSERT_EQ(mkdir(dir.file("text.regs.json").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_state_dump(dir.path().c_str(), "text", nullptr, 0, 0, 0, 3), 0);
    testing::internal::GetCapturedStderr();

    // A name that does not fit: nothing written under a cut name.
    std::string long_name(1100, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_state_dump(dir.path().c_str(), long_name.c_str(), nullptr, 0, 0, 0, 3), -1);
    testing::internal::GetCapturedStderr();
    // Searches for a short run of the letter, so that a file made under a shortened form of the
    // name would be found too.
    for (const std::string& f : ardenfall_test::list_files(dir.path())) EXPECT_EQ(f.find("nnnn"), std::string::npos) << f;
  });
}

}  // namespace
