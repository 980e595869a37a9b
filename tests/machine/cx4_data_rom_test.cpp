// The Cx4 data ROM: the synthesised table against the digest published for
// the 3,072-byte dump and against its closed forms evaluated independently
// (python, 60 digits); the dump search and verification with files written
// here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/cx4.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::TempDir;

// Compared as text with the first 64 characters the check script prints, so the case of the hex
// digits matters.
const char kPublishedSha256[] = "ae8d4d1961b93421ff00b3caa1d0f0ce7783e749772a3369c36b3dbf0d37ef18";

// Packs each entry as three bytes, low byte first, and drops bits 24-31; 1,024 entries give the
// 3,072 bytes of a dump file.
std::vector<uint8_t> dump_of(const Cx4* c) {
  std::vector<uint8_t> out;
  for (uint32_t v : c->data_rom) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
  }
  return out;
}

// Owns a Cx4 made without ROM or RAM, which is enough for the data ROM calls. The destructor frees
// it, so a Chip must not be copied.
struct Chip {
  Cx4* cx4 = cx4_create(nullptr, 0, nullptr, 0);
  ~Chip() { cx4_destroy(cx4); }
};

TEST(Cx4DataRom, SynthesisMatchesThePublishedDumpAndTheClosedForms) {
  Chip chip;
  EXPECT_EQ(cx4_firmware_loaded(chip.cx4), 0u);
  cx4_synthesize_data_rom(chip.cx4);
  EXPECT_EQ(cx4_firmware_loaded(chip.cx4), 1u);
  TempDir dir;
  std::vector<uint8_t> dump = dump_of(chip.cx4);
  ASSERT_EQ(dump.size(), 3072u);
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("cx4.bin"), dump.data(), dump.size()));
  std::string script = ardenfall_test::source_dir() + "/tests/machine/cx4_data_rom_check.py";
  // The script works from the written file alone, so its digest and its own evaluation of the
  // closed forms share no code with the synthesis.
  ardenfall_test::ChildResult r = ardenfall_test::run_child({"python3", script, dir.file("cx4.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 64), kPublishedSha256);
  EXPECT_NE(r.out.find("differ 0\n"), std::string::npos) << r.out;
}

TEST(Cx4DataRom, EdgeEntries) {
  Chip chip;
  cx4_synthesize_data_rom(chip.cx4);
  const uint32_t* t = chip.cx4->data_rom;
  struct Case {
    uint32_t index, value;
  } cases[] = {
      {0, 0xFFFFFF}, {1, 0x800000}, {255, 0x8080}, {256, 0},       {257, 0x100000},
      {511, 0xFF7FDF},  // floor(sqrt(255) * 2^20)
      {832, 0x10000},   {896, 0xFFFFFF}, {960, 0xB504F3},          // floor(cos(pi/4) * 2^24)
      {512, 0},         {640, 0},
  };
  // Entries 1 and 255 are 2^23 divided by the index and truncated: 8388608 / 255 gives 32896, or
  // 0x8080. Entry 0 has no quotient and holds the largest 24-bit value. The roots start at 256, so
  // entry 257 is sqrt(1) * 2^20 = 0x100000.
  for (const Case& c : cases) EXPECT_EQ(t[c.index], c.value) << "entry " << c.index;
}

// The dump search, run in a folder of its own with the files it finds.
struct DumpSearch : ::testing::Test {
  TempDir dir;
  std::string old_cwd;
  std::vector<uint8_t> good;
  Chip chip;

  // The search looks for relative names in the current folder and reads an environment variable,
  // so both are put in a known state first. The good bytes come from a separate chip, which leaves
  // the fixture's own chip without a table until load() runs.
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    unsetenv("ZOVOROROVU_CX4_ROM");
    Chip reference;
    cx4_synthesize_data_rom(reference.cx4);
    good = dump_of(reference.cx4);
  }
  // The folder and the variable belong to the whole process, so they are restored for later tests.
  // This runs before the members are destroyed, so the process has left the temporary folder by
  // then.
  void TearDown() override {
    unsetenv("ZOVOROROVU_CX4_ROM");
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(ardenfall_test::write_file(dir.file(name), bytes.data(), bytes.size())) << name;
  }
  // Works on its own copy, so `good` stays intact. Entry 600 sits at byte offset 1800.
  static std::vector<uint8_t> with_entry(std::vector<uint8_t> bytes, uint32_t index, uint32_t value) {
    bytes[3 * index] = uint8_t(value);
    bytes[3 * index + 1] = uint8_t(value >> 8);
    bytes[3 * index + 2] = uint8_t(value >> 16);
    return bytes;
  }
  // The result is 1 whether the table was synthesized or taken from a file, so the tests tell the
  // outcomes apart by the captured messages. A null path means there is no ROM folder to search.
  std::string load(const char* rom_path = nullptr) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(chip.cx4, rom_path), 1);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(DumpSearch, NoDumpKeepsTheSynthesis) {
  std::string err = load();
  EXPECT_NE(err.find("[cx4] data ROM synthesized from closed forms (no cx4.rom present"), std::string::npos) << err;
  EXPECT_EQ(dump_of(chip.cx4), good);
  EXPECT_EQ(cx4_load_firmware(nullptr, nullptr), 0);
}

TEST_F(DumpSearch, ShortDumpIsIgnoredAndALongerOneUsedForItsFirst3072Bytes) {
  write("cx4.rom", std::vector<uint8_t>(good.begin(), good.begin() + 3000));
  std::vector<uint8_t> longer = good;
  longer.resize(3172, 0xEE);
  write("cx4.data.rom", longer);
  // The 3,000-byte file does not end the search. The second name is read, and its 100 extra 0xEE
  // bytes play no part in the 1024/1024 comparison.
  std::string err = load();
  EXPECT_NE(err.find("[cx4] cx4.rom is 3000 bytes, expected 3072 — ignoring"), std::string::npos) << err;
  EXPECT_NE(err.find("[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)"),
            std::string::npos)
      << err;
}

TEST_F(DumpSearch, TheEnvironmentNameComesFirst) {
  write("named.bin", good);
  // A decoy: had it been read, entry 600 would have caused a mismatch message naming it.
  write("cx4.rom", with_entry(good, 600, 0x123456));
  setenv("ZOVOROROVU_CX4_ROM", dir.file("named.bin").c_str(), 1);
  std::string err = load();
  EXPECT_NE(err.find("VERIFIED bit-exact against " + dir.file("named.bin")), std::string::npos) << err;
  EXPECT_EQ(err.find("cx4.rom"), std::string::npos) << "not tried: " << err;
}

TEST_F(DumpSearch, ADumpDifferingOnATrigonometricEntryIsTrusted) {
  // Two altered entries check both the count and the "first at" index in the message; afterwards
  // the chip must hold the file's values, not the synthesized ones.
  write("cx4.rom", with_entry(with_entry(good, 600, 0x123456), 1000, 0x000001));
  std::string err = load();
  EXPECT_NE(err.find("[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] 2 of 1024 synthesized entries differ from cx4.rom "
                     "(first at 600:"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Trusting the FILE and continuing."), std::string::npos) << err;
  EXPECT_EQ(chip.cx4->data_rom[600], 0x123456u);
  EXPECT_EQ(chip.cx4->data_rom[1000], 0x000001u);
}

TEST_F(DumpSearch, ADumpDifferingOnAnExactEntryIsNotADataRom) {
  // One wrong value in any of these entries rejects the whole file, unlike entries 600 and 1000
  // above. The search then goes on to the next name, and nothing of the rejected file may stay in
  // the table.
  for (uint32_t index : {5u, 300u, 832u, 896u}) {
    SCOPED_TRACE(index);
    write("cx4.rom", with_entry(good, index, 0x0F0F0F));
    write("cx4.data.rom", good);
    std::string err = load();
    EXPECT_NE(err.find("[cx4] cx4.rom differs at entry " + std::to_string(index)), std::string::npos) << err;
    EXPECT_NE(err.find("VERIFIED bit-exact against cx4.data.rom"), std::string::npos) << err;
    EXPECT_EQ(dump_of(chip.cx4), good);
  }
}

TEST_F(DumpSearch, ADumpBesideTheRomIsTriedLast) {
  ASSERT_EQ(mkdir(dir.file("game").c_str(), 0700), 0);
  write("game/cx4.rom", good);
  // No ROM is written at this path; only its folder matters to the search.
  std::string rom = dir.file("game/rom.sfc");
  std::string err = load(rom.c_str());
  EXPECT_NE(err.find("VERIFIED bit-exact against " + dir.file("game/cx4.rom")), std::string::npos) << err;
  // A path of 1,008 characters must end in the synthesized table, still with result 1.
  std::string too_long(1008, 'x');
  err = load(too_long.c_str());
  EXPECT_NE(err.find("synthesized from closed forms"), std::string::npos) << err;
}

}  // namespace
