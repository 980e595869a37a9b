// The runtime overlay's software renderer over a 512x448 frame (the host's
// doubled frozen frame), and the flash guard on 426x224 and 1920x1080
// frames, blended (a flash every frame) and not (a steady picture).
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "overlay/vantra_flash_guard.h"
#include "overlay/vantra_runtime_ui.h"

namespace {

int get_value(void*, const VantraRuntimeUiItem* item, int* out) {
  *out = item->kind == kVantraRuntimeUiRange ? 55 : 1;
  return 1;
}

void bench_guard(int w, int h) {
  std::vector<uint32_t> dark(size_t(w) * h), bright(size_t(w) * h), frame(size_t(w) * h);
  for (size_t i = 0; i < dark.size(); ++i) {
    dark[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8 & 0x1F1F1F);
    bright[i] = dark[i] | 0xE0E0E0u;
  }
  for (int flash = 0; flash < 2; ++flash) {
    VantraFlashGuard* g = vantra_flash_guard_create();
    const int rounds = w * h > 1000000 ? 200 : 4000;
    double seconds[2] = {0, 0};
    int counts[2] = {0, 0};
    for (int i = 0; i < rounds; ++i) {
      // A flash: dark and bright by turns; else the same dark frame.
      std::memcpy(frame.data(), (flash && (i & 1) ? bright : dark).data(), frame.size() * 4);
      const double t0 = bench_cpu_seconds();
      const int blended = vantra_flash_guard_apply(g, frame.data(), w, h, uint64_t(w) * 4);
      seconds[blended] += bench_cpu_seconds() - t0;
      ++counts[blended];
    }
    for (int b = 0; b < 2; ++b)
      if (counts[b])
        std::printf("flash guard %dx%d, %s frames: %.1f us a frame (%d frames)\n", w, h,
                    b ? "blended" : "unblended", seconds[b] * 1e6 / counts[b], counts[b]);
    vantra_flash_guard_destroy(g);
  }
}

}  // namespace

int main() {
  VantraRuntimeUiStandardDesc sd{};
  sd.base.get_value = get_value;
  sd.base.subtitle = "Ardenfall";
  sd.items_mask = (1ull << 22) - 1;
  VantraRuntimeUi* ui = vantra_runtime_ui_create_standard(&sd);
  vantra_runtime_ui_open_section(ui, "System");
  vantra_runtime_ui_set_toast(ui, "Saved", "State slot 3");
  std::vector<uint32_t> frame(512 * 448, 0xFF304050u);
  const double micros = bench_micros(2000, [&](int i) {
    if (i % 120 == 0) vantra_runtime_ui_set_status(ui, "Saved");
    vantra_runtime_ui_render_argb8888(ui, frame.data(), 512, 448, 512 * 4);
  });
  std::printf("overlay 512x448 (System page, status, toast): %.1f us a frame\n", micros);
  vantra_runtime_ui_destroy(ui);
  bench_guard(426, 224);
  bench_guard(1920, 1080);
  return 0;
}
