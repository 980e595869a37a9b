// ROM identity over arbitrary files: verdicts, header scoring and the
// checksum walk must stay inside the image for every size.
#include <cstddef>
#include <cstdint>

#include <vector>

#include "host/rom_identity.h"
#include "tests/fuzz/fuzz_rom_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to just past the ExHiROM header at $40FFC0 (and its copier-header
  // place): every byte costs three digests, so no larger.
  static std::vector<uint8_t> image;
  const bool expanded = fuzz_rom_image(data, size, 0x420000, &image);
  if (expanded) {
    data = image.data();
    size = image.size();
  }
  static const char kExpected[] = "0000000000000000000000000000000000000000000000000000000000000000";
  static const SnesRomRevision kRows[] = {
      {"crc only", nullptr, nullptr, "12345678", "note"},
      {"", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr, nullptr, nullptr},
  };
  SnesRomIdentityResult result;
  char text[1536];
  snes_rom_identity_check_image(data, size, kRows, 2, kExpected, "Game", "Help.", &result, text, sizeof text);
  if (!expanded) snes_rom_identity_check_image(data, size, kRows, 2, kExpected, nullptr, nullptr, &result, text, 40);
  // With no digests only whether it can be an SNES image is asked.
  snes_rom_identity_check_image(data, size, nullptr, 0, nullptr, "Game", nullptr, &result, text, sizeof text);
  char small[8];
  snes_rom_plausible(data, size, small, sizeof small);
  snes_rom_describe_header(data, size, small, sizeof small);
  return 0;
}
