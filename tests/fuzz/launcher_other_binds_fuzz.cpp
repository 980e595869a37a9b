// The binding readers of the other systems over arbitrary text, each through
// a file in a scratch folder: the gamepad profile store (input.ini) and the
// PlayStation, N64, NES, Genesis and Game Boy binding files. Every label
// comes back terminated and every value inside its range.
#include <unistd.h>

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/pad_binds.h"
#include "launcher/system_binds.h"
#include "tests/fuzz/fuzz_scratch_dir.h"

namespace {

// Runs one input through each binding store in turn: write the file, reset the store, load it,
// then query every slot and abort on a value out of range. The file names are relative, so the
// process must enter its scratch folder before the first write; the flag makes that happen once.
void scratch_folder() {
  static bool made = false;
  if (made) return;
  // Each input publishes files with a sync.
  if (chdir(fuzz_scratch_dir("launcher_other_binds_fuzz").c_str()) != 0) std::abort();
  made = true;
}

// Replaces the whole file, so nothing of the previous input remains. A failed open aborts, since
// the reader would otherwise be tested on old contents.
void put(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void check_label(const char* text, size_t size) {
  if (!std::memchr(text, 0, size)) std::abort();
}

// Zero passes: it is SDL's unknown scancode, which stands for no key.
bool key_code(int code) { return code >= 0 && code < SDL_NUM_SCANCODES; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scratch_folder();
  char label[48], id[40], name[64];

  put("input.ini", data, size);
  vui_pad_binds_reset_for_test();
  // Both pad layouts read the same file, one after the other.
  for (int sys = 0; sys < 2; ++sys) {
    const PadBindsSpec* spec = sys ? &kN64PadSpec : &kPsxPadSpec;
    vui_pad_binds_init(spec, "input.ini");
    const int known = vui_pad_binds_known_count(spec, "input.ini");
    if (known < 0 || known > 16) std::abort();
    for (int k = 0; k < known; ++k) {
      // Every index below the count just returned must give an entry; a refusal means the count
      // and the lookup disagree.
      if (!vui_pad_binds_known_at(spec, "input.ini", k, id, sizeof id, name, sizeof name)) std::abort();
      check_label(id, sizeof id);
      check_label(name, sizeof name);
      const int dz = vui_pad_binds_deadzone(spec, "input.ini", id);
      if (dz < 0 || dz > 100) std::abort();
      for (int i = 0; i < spec->count; ++i) {
        vui_pad_binds_label(spec, "input.ini", id, i, label, sizeof label);
        check_label(label, sizeof label);
      }
    }
    // Puts the input's own bytes back, so the second layout does not start from a file the first
    // round may have rewritten.
    put("input.ini", data, size);
  }

  put("keybinds.ini", data, size);
  vui_psx_binds_reset_for_test();
  vui_psx_binds_init("keybinds.ini");
  for (int p = 0; p < 5; ++p)
    for (int i = 0; i < 24; ++i)
      for (int s = 0; s < 2; ++s) {
        const int c = vui_psx_binds_get_slot("keybinds.ini", p, i, s);
        // Codes 513 to 517 are accepted besides the scancodes. SDL's scancodes end at 511, so 512
        // belongs to neither range and aborts.
        if (!key_code(c) && !(c >= 513 && c <= 517)) std::abort();
      }

  put("input.cfg", data, size);
  vui_n64_binds_reset_for_test();
  vui_n64_binds_init("input.cfg");
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 18; ++i)
      for (int s = 0; s < 2; ++s) {
        // A kind of -1 fails the check below, so a getter that leaves it unset is caught.
        int kind = -1, code = 0;
        vui_n64_binds_get("input.cfg", d, i, s, &kind, &code);
        // The code's range depends on the kind: exactly -1 for kind 0, a scancode for kind 1, and
        // 0 to 255 for kinds 2 to 7. Kind 0 with code 0 therefore aborts.
        if (kind < 0 || kind > 7 || (kind == 0 && code != -1) || (kind == 1 && !key_code(code)) ||
            (kind >= 2 && (code < 0 || code > 255)))
          std::abort();
        vui_n64_binds_label(kind, code, label, sizeof label);
        check_label(label, sizeof label);
      }

  put("nes.ini", data, size);
  vui_nes_binds_reset_for_test();
  vui_nes_binds_init("nes.ini");
  for (int p = 0; p < 4; ++p)
    for (int b = 0; b < 8; ++b)
      if (!key_code(vui_nes_binds_get("nes.ini", p, b))) std::abort();
  for (int i = 0; i < 12; ++i)
    if (!key_code(vui_nes_camera_bind_get("nes.ini", i))) std::abort();

  put("settings.ini", data, size);
  vui_genesis_binds_reset_for_test();
  vui_genesis_binds_init("settings.ini");
  for (int p = 0; p < 4; ++p)
    for (int b = 0; b < 12; ++b) {
      if (!key_code(vui_genesis_binds_get_key("settings.ini", p, b))) std::abort();
      int kind = -1, index = -1, sign = 9;
      vui_genesis_binds_get_pad("settings.ini", p, b, &kind, &index, &sign);
      // For kind 1 the index is a button and the sign must be 0; for kind 2 it is an axis and the
      // sign must be 1 or -1. Kind 0 leaves both unchecked.
      if ((kind == 1 && (index < 0 || index >= SDL_CONTROLLER_BUTTON_MAX || sign != 0)) ||
          (kind == 2 && (index < 0 || index >= SDL_CONTROLLER_AXIS_MAX || (sign != 1 && sign != -1))) ||
          kind < 0 || kind > 2)
        std::abort();
    }

  put("runtime_prefs.ini", data, size);
  vui_gb_binds_reset_for_test();
  vui_gb_binds_init("runtime_prefs.ini");
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      const int c = vui_gb_binds_get_slot("runtime_prefs.ini", a, s);
      if (!key_code(c)) std::abort();
      // No key may sit in two slots: code 4 at action 0, slot 0 and again at action 3, slot 1
      // aborts. Code 0 may repeat, since many slots can be unbound.
      for (int b = 0; b < 8; ++b)
        for (int t = 0; t < 2; ++t)
          if (c && (b != a || t != s) && vui_gb_binds_get_slot("runtime_prefs.ini", b, t) == c) std::abort();
    }
  return 0;
}
