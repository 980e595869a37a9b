// The translation patcher's passes and flat interface over a machine made
// from our xlate_text ROM: ROM, work-RAM and VRAM patches at their edges,
// guards, the dirty flags and counters, the identity, and every "stats"
// answer read back by python's json.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/snes_text_xlate.h"
#include "mods/snes_text_xlate_internal.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using ::testing::HasSubstr;

namespace {

// The ROM's own strings (its byte code) and where they lie.
const uint32_t kRomText = 0x20;  // "A SWORD IS HERE "
// These are also the src_hex bytes of the ROM patch below, so finding them again proves that the
// game's text was restored in full.
const std::vector<uint8_t> kSword = {0x01, 0x00, 0x13, 0x17, 0x0F, 0x12, 0x04, 0x00,
                                     0x09, 0x13, 0x00, 0x08, 0x05, 0x12, 0x05, 0x00};

// The game's code for A-Z and space; the accented E as a two-byte code.
std::string glyphs() {
  std::string out;
  char buf[96];
  for (int i = 0; i < 26; ++i) {
    // The code is the letter's place in the alphabet: A is 01 and Z, with i = 25, is 1A. With the
    // space and the accented E that makes 28 glyphs, the number StatsAreJson expects.
    std::snprintf(buf, sizeof buf, "[[glyph]]\nchar = \"%c\"\nhex = \"%02X\"\n", 'A' + i, i + 1);
    out += buf;
  }
  return out + "[[glyph]]\nchar = \" \"\nhex = \"00\"\n[[glyph]]\nchar = \"\xC3\x89\"\nhex = \"1F 01\"\n";
}

// The patcher takes no machine as a parameter: it works on g_snes and g_ppu, which loading the ROM
// sets up. A test writes a table with init, calls the frame hook to run the passes, then looks at
// the memory and at the counters in the stats.
class TextXlateRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> rom = read_file(test_rom("xlate_text.sfc"));
    // The size matters to the tests at the image's end: 32768 bytes put the last one at 0x7FFF.
    ASSERT_EQ(rom.size(), 32768u) << "the assembled xlate_text ROM is missing";
    ASSERT_TRUE(machine_.load(rom, "xlate")) << machine_.error;
    ASSERT_EQ(g_snes, machine_.snes);
    ASSERT_NE(g_ppu, nullptr);
    // The patcher's state is shared by the whole process, so each test begins without a table or
    // counters from the one before.
    snes_text_xlate_shutdown_c();
  }
  // Runs before the fixture's members are destroyed, so the patcher has let go of its table by the
  // time the machine goes.
  void TearDown() override { snes_text_xlate_shutdown_c(); }

  // Every call writes the same path again and hands back the patcher's own answer, 1 for a table
  // taken and 0 for one refused, so tests can expect either.
  int init(const std::string& table, const char* language) {
    path_ = dir_.file("translation.txt");
    EXPECT_TRUE(write_text(path_, table));
    return snes_text_xlate_init_c(path_.c_str(), language);
  }
  // The live image, not a copy: writing through it changes the ROM the patcher sees. The index is
  // an offset into the image, as in a rom_patch address.
  uint8_t* rom() { return g_snes->cart->rom; }
  uint8_t* ram() { return g_snes->ram; }
  // VRAM is kept as 16-bit words, the even byte in the low half. A word 0x0201 at byte 0xFFFE
  // reads as 01 there and 02 at 0xFFFF.
  uint8_t vram(uint32_t b) { return b & 1 ? uint8_t(g_ppu->vram[b >> 1] >> 8) : uint8_t(g_ppu->vram[b >> 1]); }
  std::string stats() {
    char buf[1024];
    const int n = snes_text_xlate_debug_json_c("stats", buf, sizeof buf);
    // The answer's length matches the text only if nothing was cut off, so this also guards the
    // buffer's size.
    EXPECT_EQ(n, int(std::strlen(buf)));
    return buf;
  }
  // Finds "name": in the stats and reads the number after it; the 3 stands for the two quotes and
  // the colon. An absent name gives the largest 64-bit value, which no test expects, instead of
  // passing for a zero count.
  uint64_t counter(const char* which) {
    const std::string s = stats();
    const size_t at = s.find(std::string("\"") + which + "\":");
    return at == std::string::npos ? ~0ull : std::stoull(s.substr(at + std::strlen(which) + 3));
  }

  TempDir dir_;
  std::string path_;
  rom_harness::Machine machine_;
};

TEST_F(TextXlateRuntime, InitialisationWithoutAPathFails) {
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    // A language chosen beforehand must not show after the failure: the stats below say "off" for
    // both languages.
    snes_text_xlate_set_language_c("fr");
    EXPECT_EQ(snes_text_xlate_init_c(path, "fr"), 0);
    EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing translation table path");
    // The whole text is compared, so the order of the keys is fixed here as well as their values.
    EXPECT_EQ(stats(),
              "{\"ok\":true,\"language\":\"off\",\"effective_language\":\"off\",\"table\":\"\",\"rom_patches\":0,"
              "\"ram_patches\":0,\"vram_patches\":0,\"glyphs\":0,\"language_fallbacks\":0,\"rom_applies\":0,"
              "\"ram_applies\":0,\"vram_applies\":0}");
  }
}

TEST_F(TextXlateRuntime, RomPassTranslatesAndOffRestores) {
  // The French must encode to the source's 16 bytes: each É takes two, the other six characters up
  // to the end of ICI bring it to ten, and six spaces fill the rest. The literal is split before
  // the E because a hex escape would swallow it as another digit.
  const std::string table = glyphs() +
                            "[[rom_patch]]\naddress = 0x20\n"
                            "src_hex = \"01 00 13 17 0F 12 04 00 09 13 00 08 05 12 05 00\"\n"
                            "fr = \"\xC3\x89P\xC3\x89" "E ICI      \"\n";
  ASSERT_EQ(init(table, "fr"), 1) << snes_text_xlate_last_error_c();
  snes_text_xlate_on_frame_c();
  const std::vector<uint8_t> fr = {0x1F, 0x01, 0x10, 0x1F, 0x01, 0x05, 0x00, 0x09,
                                   0x03, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(rom() + kRomText, rom() + kRomText + 16), fr);
  EXPECT_EQ(counter("rom_applies"), 1u);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(counter("rom_applies"), 1u) << "the ROM pass runs once";
  // Choosing a language, even the one in force, arms the ROM pass again. This time it finds the
  // French in place.
  snes_text_xlate_set_language_c("fr");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(counter("rom_applies"), 1u) << "already in place: nothing counted";

  // A null language is "off": the ROM gets its own text back.
  ASSERT_EQ(init(table, nullptr), 1);
  // Putting the ROM back must not touch work RAM, so all 128 KB are compared with this snapshot.
  std::vector<uint8_t> ram_before(ram(), ram() + 0x20000);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(std::vector<uint8_t>(rom() + kRomText, rom() + kRomText + 16), kSword);
  // The count is 1 and not 2: a new initialisation starts the counters again, and restoring the
  // game's text counts as one apply.
  EXPECT_EQ(counter("rom_applies"), 1u);
  EXPECT_EQ(std::vector<uint8_t>(ram(), ram() + 0x20000), ram_before);

  // Shutdown leaves the bytes; a byte that is no known version stops it.
  ASSERT_EQ(init(table, "fr"), 1);
  snes_text_xlate_on_frame_c();
  snes_text_xlate_shutdown_c();
  EXPECT_EQ(std::vector<uint8_t>(rom() + kRomText, rom() + kRomText + 16), fr);
  // The other 15 bytes are still the French ones. One foreign byte is enough to make the whole
  // stretch unknown, so not even its start is written.
  rom()[kRomText + 15] = 0x33;
  ASSERT_EQ(init(table, "off"), 1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(rom()[kRomText], 0x1F) << "not a known version: left alone";
  EXPECT_EQ(counter("rom_applies"), 0u);
}

TEST_F(TextXlateRuntime, RomPassBeforeTheMachineIsDoneUntilTheNextSelection) {
  // Three two-byte patches in an image of 0x8000 bytes: the second ends exactly at 0x8000, the
  // third would end at 0x8001.
  const std::string table = "[[rom_patch]]\naddress = 0x20\nsrc_hex = \"01 00\"\nfr_hex = \"05 05\"\n"
                            "[[rom_patch]]\naddress = 0x7FFE\nsrc_hex = \"00 80\"\nfr_hex = \"11 22\"\n"
                            "[[rom_patch]]\naddress = 0x7FFF\nsrc_hex = \"80 00\"\nfr_hex = \"33 44\"\n";
  // Places the second patch's source at the image's last two bytes, so that it has something to
  // match.
  rom()[0x7FFE] = 0x00;
  rom()[0x7FFF] = 0x80;
  // Unlike a misplaced RAM or VRAM patch, the ROM patch that passes the end does not get the table
  // refused; it is left out when the pass runs.
  ASSERT_EQ(init(table, "fr"), 1);
  Snes* snes = g_snes;
  // The machine is hidden for one frame. It has to be back before rom() is called, which reads
  // through g_snes.
  g_snes = nullptr;
  snes_text_xlate_on_frame_c();
  g_snes = snes;
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(rom()[kRomText], 0x01) << "the ROM pass was marked done without a machine";
  // The missed pass is not made up for by itself; selecting the language anew is what runs it.
  snes_text_xlate_set_language_c("fr");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(rom()[kRomText], 0x05);
  EXPECT_EQ(rom()[0x7FFE], 0x11) << "a patch ending at the image's end applies";
  EXPECT_EQ(rom()[0x7FFF], 0x22);
  EXPECT_EQ(counter("rom_applies"), 2u) << "one that passes the end never does";
}

struct RamCase {
  const char* name;
  uint32_t address;
  uint32_t offset;  // the work-RAM byte it reaches, when it applies
  bool applies;
};

TEST_F(TextXlateRuntime, RamPassBanksAndEdges) {
  // Bank $7E covers the first 64 KB and $7F the second, so 0x7F0010 becomes 0x10010. An address
  // below 0x20000 is taken as the offset itself. Each patch is two bytes long, so 0x1FFFE is the
  // last offset that fits.
  const std::vector<RamCase> cases = {
      {"bank $7E", 0x7E1000, 0x1000, true},
      {"no bank", 0x1000, 0x1000, true},
      {"bank $7F", 0x7F0010, 0x10010, true},
      {"bank $7F, last two bytes", 0x7FFFFE, 0x1FFFE, true},
      {"offset 0x1FFFE without a bank", 0x1FFFE, 0x1FFFE, true},
      {"one past 0x20000", 0x1FFFF, 0, false},
      {"bank $7F, one past", 0x7FFFFF, 0, false},
      {"bank $80 is no work-RAM bank", 0x801000, 0, false},
  };
  for (const RamCase& c : cases) {
    // 0xEE is in neither the source nor the replacement, so any stray write stands out in the scan
    // below.
    std::memset(ram(), 0xEE, 0x20000);
    if (c.applies) ram()[c.offset] = 0x07, ram()[c.offset + 1] = 0x0F;
    char table[256];
    std::snprintf(table, sizeof table,
                  "[[ram_patch]]\naddress = 0x%X\nsrc_hex = \"07 0F\"\nfr_hex = \"AA BB\"\n", c.address);
    // A place outside work RAM is refused when the table is read.
    ASSERT_EQ(init(table, "fr"), c.applies ? 1 : 0) << c.name;
    // The message is checked as well, so a table refused for some other reason would not pass.
    if (!c.applies) {
      EXPECT_THAT(snes_text_xlate_last_error_c(), HasSubstr("does not fit in work RAM")) << c.name;
    }
    // The frame hook runs after a refused table too, and must then apply nothing.
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(counter("ram_applies"), c.applies ? 1u : 0u) << c.name;
    if (c.applies) {
      EXPECT_EQ(ram()[c.offset], 0xAA) << c.name;
      EXPECT_EQ(ram()[c.offset + 1], 0xBB) << c.name;
    }
    // Scans all of work RAM, apart from the two patched bytes when the patch applies. ASSERT ends
    // the test at the first stray byte rather than reporting up to 131072 of them.
    for (uint32_t i = 0; i < 0x20000; ++i) {
      if (!c.applies || (i != c.offset && i != c.offset + 1)) {
        ASSERT_EQ(ram()[i], 0xEE) << c.name << " byte " << i;
      }
    }
  }
}

TEST_F(TextXlateRuntime, RamPassEveryFrameNeverRestoresAndRefusesLengthMismatch) {
  // The same four bytes at two addresses. The table that is accepted names just the first, so the
  // second shows that patches go by address and not by searching for the text.
  std::memcpy(ram() + 0x1000, "\x07\x0F\x0F\x04", 4);
  std::memcpy(ram() + 0x2000, "\x07\x0F\x0F\x04", 4);
  // There is no French text in the entry. A fr-CA player gets the English slot by way of two
  // fallbacks, and BIEN encodes to 02 09 05 0E, as long as the source.
  const std::string table = "fallback_fr-CA = \"fr\"\nfr_fallback = \"en\"\n" + glyphs() +
                            "[[entry]]\naddress = 0x7E1000\nsrc_hex = \"07 0F 0F 04\"\nen = \"BIEN\"\n";
  // Three bytes for a four-byte source: the table is refused, nothing applies.
  ASSERT_EQ(init(table + "[[entry]]\naddress = 0x7E2000\nsrc_hex = \"07 0F 0F 04\"\nfr = \"BON\"\n", "fr-CA"), 0);
  EXPECT_THAT(snes_text_xlate_last_error_c(), HasSubstr("'fr' encodes to 3 bytes where the source has 4"));
  // One bad entry refuses the whole table: the good entry at 0x1000 is not applied either.
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ram() + 0x1000), 4), "\x07\x0F\x0F\x04");
  ASSERT_EQ(init(table, "fr-CA"), 1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ram() + 0x1000), 4), "\x02\x09\x05\x0E") << "fr-CA -> fr -> en";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ram() + 0x2000), 4), "\x07\x0F\x0F\x04");
  // The game writes its own text again: the next frame puts it back.
  std::memcpy(ram() + 0x1000, "\x07\x0F\x0F\x04", 4);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(ram()[0x1000], 0x02);
  // Two applies: the first frame and the one after the game's rewrite. No notification was needed
  // in between, as the RAM pass looks every frame.
  EXPECT_EQ(counter("ram_applies"), 2u);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(counter("ram_applies"), 2u) << "in place: nothing counted";
  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  // With "off" the ROM gets its source back, but work RAM keeps the translation until the game
  // writes there itself.
  EXPECT_EQ(ram()[0x1000], 0x02) << "the RAM pass never restores the source";
}

TEST_F(TextXlateRuntime, VramPassOddAddressGuardAndNotification) {
  for (uint32_t b : {0x0B05u, 0x0B06u, 0xFFFEu, 0xFFFFu, 0x2001u, 0x3000u, 0x4000u}) {
    g_ppu->vram[b >> 1] = 0;
    if ((b | 1) < 0x10000) g_ppu->vram[(b + 1) >> 1] = 0;
  }
  // The first patch starts at the odd byte 0x0B05, so its source 5A 13 is split: the high half of
  // this word and the low half of the next.
  g_ppu->vram[0x0B04 >> 1] = 0x5A00 | 0x77;  // low byte 0x77, high 0x5A
  g_ppu->vram[0x0B06 >> 1] = 0x0013;
  g_ppu->vram[0xFFFE >> 1] = 0x0201;
  // Neither 0x9999 word matches its patch's source 00 00, so the guard alone decides whether the
  // patch applies.
  g_ppu->vram[0x3000 >> 1] = 0x9999;
  g_ppu->vram[0x4000 >> 1] = 0x9999;
  const std::string table =
      "[[vram_patch]]\naddress = 0x0B05\nsrc_hex = \"5A 13\"\nfr_hex = \"C1 C2\"\n"
      "[[vram_patch]]\naddress = 0xFFFE\nsrc_hex = \"01 02\"\nfr_hex = \"D1 D2\"\n"
      // Guarded: applies over bytes that are no known version.
      "[[vram_patch]]\naddress = 0x3000\nsrc_hex = \"00 00\"\nfr_hex = \"F1 F2\"\nguard_address = 0x0010\n"
      "guard_hex = \"38 00 44 00\"\n"
      // The guard is not there.
      "[[vram_patch]]\naddress = 0x4000\nsrc_hex = \"00 00\"\nfr_hex = \"F3 F4\"\nguard_address = 0x0010\n"
      "guard_hex = \"38 00 45 00\"\n"
      "";
  // A patch or a guard passing 0xFFFF is refused when the table is read.
  ASSERT_EQ(init(table + "[[vram_patch]]\naddress = 0xFFFF\nsrc_hex = \"02 00\"\nfr_hex = \"E1 E2\"\n", "fr"), 0);
  EXPECT_THAT(snes_text_xlate_last_error_c(), HasSubstr("does not fit in VRAM"));
  // Here the patch itself fits, being one byte at 0x2001; it is the two-byte guard at 0xFFFF that
  // runs past the end.
  ASSERT_EQ(init(table + "[[vram_patch]]\naddress = 0x2001\nsrc_hex = \"00\"\nfr_hex = \"F5\"\n"
                         "guard_address = 0xFFFF\nguard_hex = \"00 00\"\n",
                 "fr"),
            0);
  EXPECT_THAT(snes_text_xlate_last_error_c(), HasSubstr("the guard does not fit in VRAM"));
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0xFFFE >> 1], 0x0201) << "a refused table writes nothing";
  // The font's tile A at word 8: rows 38 44 on plane 0.
  g_ppu->vram[8] = 0x0038;
  // Words 8 and 9 are bytes 0x10 to 0x13 and now read 38 00 44 00. That is the first guard
  // exactly; the second wants 45 in the third place.
  g_ppu->vram[9] = 0x0044;
  snes_text_xlate_on_vram_write_c(0);  // before initialisation: nothing
  ASSERT_EQ(init(table, "fr"), 1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x0B04 >> 1], 0xC177) << "the odd address changes the high byte only";
  // The patch's second byte, C2, lands in the low half, and the high half keeps its 00.
  EXPECT_EQ(g_ppu->vram[0x0B06 >> 1], 0x00C2);
  EXPECT_EQ(g_ppu->vram[0xFFFE >> 1], 0xD2D1) << "a patch ending at 0xFFFF applies";
  EXPECT_EQ(g_ppu->vram[0x3000 >> 1], 0xF2F1) << "the guard stands for the known version";
  EXPECT_EQ(g_ppu->vram[0x4000 >> 1], 0x9999);
  // This address was named just by a refused table, so it shows that nothing of that table stayed
  // behind.
  EXPECT_EQ(vram(0x2001), 0x00);
  // The odd address, the one at the end of VRAM and the guarded one; the patch with the wrong
  // guard is not counted.
  EXPECT_EQ(counter("vram_applies"), 3u);

  // Put back behind the patcher's back: no pass until VRAM is written.
  g_ppu->vram[0x0B04 >> 1] = 0x5A77;
  g_ppu->vram[0x0B06 >> 1] = 0x0013;
  // The source bytes are back, but they were stored directly in the array, which raises no notice,
  // so the patcher has no cause to look.
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x0B04 >> 1], 0x5A77);
  // A write through the PPU's data port tells the patcher.
  ppu_write(g_ppu, 0x15, 0x80);
  // The registers are the PPU's VRAM address, set to word 0x7000, and then its data port. That
  // word belongs to no patch, so the write serves purely as the notice, and the pass still goes
  // over all patches.
  ppu_write(g_ppu, 0x16, 0x00);
  ppu_write(g_ppu, 0x17, 0x70);
  ppu_write(g_ppu, 0x18, 0x12);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x0B04 >> 1], 0xC177);
  EXPECT_EQ(counter("vram_applies"), 4u) << "the others were in place";
  // A language change runs the pass too; "off" leaves VRAM alone.
  g_ppu->vram[0x0B04 >> 1] = 0x5A77;
  g_ppu->vram[0x0B06 >> 1] = 0x0013;
  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  // VRAM holds the source text again and "off" leaves it so; the next selection finds it ready to
  // translate.
  EXPECT_EQ(g_ppu->vram[0x0B04 >> 1], 0x5A77);
  snes_text_xlate_set_language_c("fr");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x0B04 >> 1], 0xC177);

  // After shutdown a VRAM write changes nothing.
  snes_text_xlate_shutdown_c();
  g_ppu->vram[0x0B04 >> 1] = 0x5A77;
  g_ppu->vram[0x0B06 >> 1] = 0x0013;
  // The same kind of port write that set off a pass above must do nothing once the table is gone.
  ppu_write(g_ppu, 0x18, 0x12);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x0B04 >> 1], 0x5A77);
}

TEST_F(TextXlateRuntime, FailedReadKeepsRecordsButAppliesNothing) {
  std::memcpy(ram() + 0x1000, "\x07\x0F", 2);
  ASSERT_EQ(init("[[ram_patch]]\naddress = 0x1000\nsrc_hex = \"07 0F\"\nfr_hex = \"01 02\"\nbroken\n", "fr"), 0);
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "invalid translation line 5");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(ram()[0x1000], 0x07);
  // The record read before the bad line stays in the count even though the table is not in force,
  // so a count above zero does not mean that patches apply.
  EXPECT_NE(stats().find("\"ram_patches\":1,"), std::string::npos) << "stats count what was read";
  char id[16];
  snes_text_xlate_identity_c(id, sizeof id);
  // The language asked for was "fr", but without a usable table the identity is "off".
  EXPECT_STREQ(id, "off");
}

TEST_F(TextXlateRuntime, IdentityAndUnsupportedCommands) {
  // Filled with x up to its terminator, so a call that wrote nothing would be noticed.
  char id[16] = "xxxxxxxxxxxxxxx";
  snes_text_xlate_set_language_c("fr");
  snes_text_xlate_identity_c(id, sizeof id);
  EXPECT_STREQ(id, "off") << "no table: off whatever was selected";
  ASSERT_EQ(init("", "fr-CA"), 1);
  snes_text_xlate_identity_c(id, sizeof id);
  EXPECT_STREQ(id, "fr-CA");
  std::memset(id, 'x', sizeof id);
  // A size of 1 leaves room for the terminator alone; the x after it shows that the limit is kept.
  snes_text_xlate_identity_c(id, 1);
  EXPECT_EQ(id[0], '\0');
  EXPECT_EQ(id[1], 'x');
  // A size of zero and a null buffer must be harmless. The size of 3 after them keeps two
  // characters and the terminator, cutting "fr-CA" to "fr".
  snes_text_xlate_identity_c(id, 0);
  snes_text_xlate_identity_c(nullptr, 8);
  snes_text_xlate_identity_c(id, 3);
  EXPECT_STREQ(id, "fr");

  char buf[64];
  EXPECT_EQ(snes_text_xlate_debug_json_c("dump", buf, sizeof buf), 48);
  EXPECT_STREQ(buf, "{\"ok\":false,\"error\":\"unsupported xlate command\"}");
  EXPECT_EQ(std::strlen(buf), 48u);
  // The result is the length of the full answer, not of what was stored: five bytes hold four
  // characters and the terminator.
  EXPECT_EQ(snes_text_xlate_debug_json_c("", buf, 5), 48) << "even when cut";
  EXPECT_STREQ(buf, "{\"ok");
  // With no buffer, or one of size zero, the result is 0 and not the length, so these calls cannot
  // be used to ask how much room is needed.
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", nullptr, 64), 0);
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", buf, 0), 0);
  const int whole = snes_text_xlate_debug_json_c(nullptr, buf, 10);
  EXPECT_GT(whole, 10) << "the whole length, as a bounded print reports it";
  EXPECT_EQ(std::strlen(buf), 9u);
}

// Every answer through python's json, with paths and languages holding
// quotes, backslashes, control bytes and bytes that are no UTF-8.
TEST_F(TextXlateRuntime, StatsAreJson) {
  // The records are bare headers, yet each is counted: one ROM patch, two RAM patches since
  // [[entry]] counts as one, and one VRAM patch. The two fallback lines make the 2 that the script
  // expects.
  const std::string table = "fallback_fr-CA = \"fr\"\nfr_fallback = \"en\"\n" + glyphs() +
                            "[[rom_patch]]\n[[ram_patch]]\n[[entry]]\n[[vram_patch]]\n";
  struct Case {
    std::string folder, language;
  };
  // Control bytes, line ends and broken UTF-8 are all allowed in a folder's name. The third
  // language is put together from two literals because the "a" of "ang" would otherwise be read as
  // part of the hex escape.
  const std::vector<Case> cases = {
      {"plain", "fr-CA"},
      {"q\"uo\\te", "fr"},
      {std::string("ctl\x01\x1f\x7f\t\n\r"), std::string("l\x02\x1b") + "ang"},
      {"bad\xff\xc3utf8 \xc3\xa9t\xc3\xa9", "\xe9t\xe9"},
  };
  std::string lines;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    const std::string folder = dir_.file(c.folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << c.folder;
    const std::string path = folder + "/translation.txt";
    ASSERT_TRUE(write_text(path, table));
    ASSERT_EQ(snes_text_xlate_init_c(path.c_str(), c.language.c_str()), 1);
    snes_text_xlate_on_frame_c();
    // One answer per line works just because the answers escape line ends: the third path holds
    // one, and written raw it would split its answer in two.
    lines += stats() + "\n";
    paths.push_back(path);
  }
  // A failed initialisation with a path and a language of its own: the stats must still name both,
  // and still be JSON.
  snes_text_xlate_init_c(dir_.file("missing\x01.txt").c_str(), "fr\"");
  lines += stats() + "\n";
  paths.push_back(dir_.file("missing\x01.txt"));
  char unsupported[64];
  snes_text_xlate_debug_json_c("nope", unsupported, sizeof unsupported);
  lines += std::string(unsupported) + "\n";
  ASSERT_TRUE(write_file(dir_.file("answers.jsonl"), lines.data(), lines.size()));
  std::string expected_paths;
  // The paths are separated by NUL, the one byte besides the slash that no file name can hold; a
  // line end would be ambiguous here.
  for (const std::string& p : paths) expected_paths += p + '\0';
  ASSERT_TRUE(write_file(dir_.file("paths.bin"), expected_paths.data(), expected_paths.size()));
  // Each answer must decode as strict UTF-8. os.fsencode then turns the escaped surrogates back
  // into the raw bytes, to be compared with the real path and language. The counts are checked for
  // the first four answers, as the fifth comes from the missing file.
  const char* script =
      "import json,os,sys\n"
      "lines=open(sys.argv[1],'rb').read().split(b'\\n')[:-1]\n"
      "paths=open(sys.argv[2],'rb').read().split(b'\\0')[:-1]\n"
      "keys=['ok','language','effective_language','table','rom_patches','ram_patches','vram_patches','glyphs',"
      "'language_fallbacks','rom_applies','ram_applies','vram_applies']\n"
      "langs=[b'fr-CA',b'fr',b'l\\x02\\x1bang',b'\\xe9t\\xe9',b'fr\"']\n"
      "eff=[b'en',b'en',b'l\\x02\\x1bang',b'\\xe9t\\xe9',b'fr\"']\n"
      "for i,l in enumerate(lines[:-1]):\n"
      "  d=json.loads(l.decode('utf-8'))\n"
      "  assert list(d)==keys,(i,list(d))\n"
      "  assert os.fsencode(d['table'])==paths[i],(i,d['table'])\n"
      "  assert os.fsencode(d['language'])==langs[i],(i,d['language'])\n"
      "  assert os.fsencode(d['effective_language'])==eff[i],(i,d['effective_language'])\n"
      "  if i<4: assert (d['rom_patches'],d['ram_patches'],d['vram_patches'],d['glyphs'],d['language_fallbacks'])"
      "==(1,2,1,28,2),d\n"
      "d=json.loads(lines[-1])\n"
      "assert d=={'ok':False,'error':'unsupported xlate command'},d\n"
      "print(len(lines))\n";
  ChildResult r = run_child({"python3", "-c", script, dir_.file("answers.jsonl"), dir_.file("paths.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.err << lines;
  // Four cases, the missing file and the unsupported command make six lines.
  EXPECT_EQ(r.out, "6\n");
}

}  // namespace
