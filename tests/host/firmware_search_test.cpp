// Coprocessor firmware found where the README says: beside the ROM first,
// then beside the executable. The ROM runner (the game's start-up and main
// loop) runs a DSP-1 board and a Cx4 board of ours in a child process, the
// ROM in one folder and the program in another, with firmware files of ours
// in one, the other, both or neither; a missing DSP-1 firmware is told once,
// naming both folders, in the log and on the on-screen display.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/cx4.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

std::string real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string out = r ? r : path;
  free(r);
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The Cx4's data ROM as our synthesis makes it: 1,024 little-endian 24-bit
// entries.
std::vector<uint8_t> cx4_data_rom() {
  Cx4* c = cx4_create(nullptr, 0, nullptr, 0);
  cx4_synthesize_data_rom(c);
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < kCx4DataRomEntries; ++i)
    for (int b = 0; b < 3; ++b) out.push_back(uint8_t(c->data_rom[i] >> (8 * b)));
  cx4_destroy(c);
  return out;
}

struct Layout {
  TempDir dir;
  std::string program = real(dir.path()) + "/program";  // the executable's folder
  std::string roms = real(dir.path()) + "/roms";        // the ROM's folder
  std::string elsewhere = real(dir.path()) + "/elsewhere";
  Layout() {
    for (const std::string& d : {program, roms, elsewhere}) mkdir(d.c_str(), 0755);
    EXPECT_TRUE(copy_file(rom_runner_path(), program + "/ardenfall_rom_runner", true)) << rom_runner_path();
    EXPECT_EQ(symlink((binary_dir() + "/assets").c_str(), (program + "/assets").c_str()), 0);
    mkdir((program + "/Configs").c_str(), 0755);
    EXPECT_TRUE(write_text(program + "/Configs/config.local.ini", "[General]\nDisableFrameDelay = 1\n"));
  }
  ChildResult run(const std::string& rom) const {
    ChildOptions o;
    o.cwd = elsewhere;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"ZOVOROROVU_RUN_FRAMES", "20"},
                 {"ARDENFALL_TEST_DRIVER", "generic"}};
    o.unset_env = {"ZOVOROROVU_DSP1_ROM", "ZOVOROROVU_CX4_ROM"};
    return run_child({program + "/ardenfall_rom_runner", rom}, o);
  }
};

TEST(FirmwareSearch, BesideTheRomFirstThenBesideTheProgram) {
  const std::vector<uint8_t> dsp1_firmware(8192, 0);  // 2,048 no-op words and a zero data ROM
  const std::vector<uint8_t> cx4_rom = cx4_data_rom();
  struct Chip {
    const char* rom;
    const char* file;
    const std::vector<uint8_t>* bytes;
    const char* found;  // the log line before the path
    const char* after;  // ... and after it
  } chips[] = {
      {"dsp1_board.sfc", "dsp1b.rom", &dsp1_firmware, "[dsp1] loaded ", " (little-endian firmware byte order)"},
      {"cx4_test.sfc", "cx4.rom", &cx4_rom, "[cx4] data ROM synthesis VERIFIED bit-exact against ", " (1024/1024)"},
  };
  enum Where { kRom, kProgram, kBoth };
  for (const Chip& chip : chips) {
    for (Where where : {kRom, kProgram, kBoth}) {
      SCOPED_TRACE(std::string(chip.rom) +
                   (where == kRom ? ", beside the ROM" : where == kProgram ? ", beside the program" : ", both"));
      Layout l;
      const std::string rom = l.roms + "/" + chip.rom;
      ASSERT_TRUE(copy_file(test_rom(chip.rom), rom)) << test_rom(chip.rom);
      for (const std::string& folder : {l.roms, l.program}) {
        if ((folder == l.roms && where == kProgram) || (folder == l.program && where == kRom)) continue;
        ASSERT_TRUE(write_file(folder + "/" + chip.file, chip.bytes->data(), chip.bytes->size()));
      }
      ChildResult r = l.run(rom);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      const std::string folder = where == kProgram ? l.program : l.roms;
      EXPECT_EQ(count(r.err, chip.found + folder + "/" + chip.file + chip.after), 1u) << r.err;
    }
  }
}

TEST(FirmwareSearch, MissingDsp1FirmwareIsToldOnceNamingBothFolders) {
  Layout l;
  const std::string rom = l.roms + "/dsp1_board.sfc";
  ASSERT_TRUE(copy_file(test_rom("dsp1_board.sfc"), rom));
  ChildResult r = l.run(rom);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.err, "[dsp1] loaded"), 0u) << r.err;
  EXPECT_EQ(count(r.err, "[dsp1] DSP-1 firmware not found: put dsp1b.rom (the chip's 8,192-byte program and data "
                         "ROM) beside the ROM in " + l.roms + " or beside the program in " + l.program +
                         ". The DSP-1 does not run without it.\n"),
            1u)
      << r.err;
  EXPECT_EQ(count(r.err, "DSP-1 firmware not found"), 1u) << "said once\n" << r.err;
  // The same once on the on-screen display, as the run's report records it.
  ChildResult p = run_child({"python3", "-c",
                             "import json,sys\n"
                             "r=json.load(open(sys.argv[1]))\n"
                             "print(sum(e['msg']=='firmware: No DSP-1 firmware: put dsp1b.rom beside the ROM or "
                             "the program' for e in r['breadcrumbs']['events']))",
                             l.program + "/last_run_report.json"});
  EXPECT_EQ(p.out, "1\n") << p.err;
}

}  // namespace
