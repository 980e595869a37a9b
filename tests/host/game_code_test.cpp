// Which ROM a rebuilt game takes for the game's own and which it runs as a
// content variant. This program stands in for a generated one: it defines
// the record of the ROM "it was generated from" (the generator's own record
// is checked in the generator's tests).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "execution/generated_program.h"
#include "common/crc32.h"
#include "host/desktop_game.h"
#include "host/host_game_code.h"
#include "common/sha256.h"
#include "common/util.h"

namespace {

ZovororovuGeneratedRom g_record;
bool g_generated = true;

std::vector<uint8_t> image(uint8_t seed) {
  std::vector<uint8_t> v(0x8000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + seed);
  return v;
}

std::string sha_hex(const std::vector<uint8_t>& v) {
  uint8_t d[32];
  sha256_compute(v.data(), v.size(), d);
  char hex[65];
  HexLower(d, 32, hex);
  return hex;
}

std::string crc_hex(const std::vector<uint8_t>& v) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", crc32_compute(v.data(), v.size()));
  return hex;
}

void record_from(const std::vector<uint8_t>& v, bool is_game) {
  std::memset(&g_record, 0, sizeof g_record);
  g_record.size = uint32_t(v.size());
  sha256_compute(v.data(), v.size(), g_record.sha256);
  g_record.is_game = is_game;
}

}  // namespace

extern "C" const ZovororovuGeneratedRom* zovororovu_generated_rom(void) { return g_generated ? &g_record : nullptr; }

namespace {

TEST(GameCode, WhichRomIsTheGames) {
  const std::vector<uint8_t> game = image(1), other = image(2);
  std::vector<uint8_t> headered(512, 0);
  headered.insert(headered.end(), game.begin(), game.end());
  const std::string game_sha = sha_hex(game), game_crc = crc_hex(game);
  const std::string upper_sha = [&] {
    std::string s = game_sha;
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char* name;
    const char* sha;  // the descriptor's expected digests ("" none)
    const char* crc;
    bool generated_from_game;  // the record: generated from `game`, taken for the game's
    bool record_is_game;
    const std::vector<uint8_t>* run;
    bool variant;
  } cases[] = {
      {"digests: the game's ROM", game_sha.c_str(), game_crc.c_str(), true, false, &game, false},
      {"digests: a copier header changes nothing", game_sha.c_str(), game_crc.c_str(), true, false, &headered, false},
      {"digests: upper-case hex", upper_sha.c_str(), "", true, false, &game, false},
      {"digests: another ROM", game_sha.c_str(), game_crc.c_str(), true, true, &other, true},
      {"CRC-32 alone", "", game_crc.c_str(), false, false, &game, false},
      {"CRC-32 alone, another ROM", "", game_crc.c_str(), true, true, &other, true},
      {"no digests: the generator took it for the game's", "", "", true, true, &game, false},
      {"no digests: the generator did not", "", "", true, false, &game, true},
      {"no digests: not the image it generated from", "", "", true, true, &other, true},
      {"malformed digests count as none", "xyz", "12", true, true, &game, false},
  };
  for (const Case& c : cases) {
    record_from(c.generated_from_game ? game : other, c.record_is_game);
    DesktopGameDescriptor d{};
    d.rom_sha256 = c.sha;
    d.rom_crc32 = c.crc;
    EXPECT_EQ(HostRomRunsAsVariant(&d, c.run->data(), c.run->size()), c.variant) << c.name;
  }
  // Without generated code there is nothing to run either way.
  g_generated = false;
  DesktopGameDescriptor d{};
  EXPECT_FALSE(HostRomRunsAsVariant(&d, other.data(), other.size()));
  g_generated = true;
}

}  // namespace
