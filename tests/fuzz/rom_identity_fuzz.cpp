// ROM identity over arbitrary files: verdicts, header scoring and the
// checksum walk must stay inside the image for every size.
#include <cstddef>
#include <cstdint>

#include "host/rom_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kExpected[] = "0000000000000000000000000000000000000000000000000000000000000000";
  static const SnesRomRevision kRows[] = {
      {"crc only", nullptr, nullptr, "12345678", "note"},
      {"", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr, nullptr, nullptr},
  };
  SnesRomIdentityResult result;
  char text[1536];
  snes_rom_identity_check_image(data, size, kRows, 2, kExpected, "Game", "Help.", &result, text, sizeof text);
  snes_rom_identity_check_image(data, size, kRows, 2, kExpected, nullptr, nullptr, &result, text, 40);
  char small[8];
  snes_rom_describe_header(data, size, small, sizeof small);
  return 0;
}
