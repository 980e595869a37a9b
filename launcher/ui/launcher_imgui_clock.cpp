// The UI clock the pages' timers read: ImGui's time, or a test's own clock so
// a window run can stand at a chosen second without waiting for it.
#include <imgui.h>

#include "host/launcher_ng_capi.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

namespace {
double (*s_clock)() = nullptr;
}

double ui_clock_now() {
  if (s_clock) return s_clock();
  return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
}

void ui_clock_set_for_test(double (*clock)()) { s_clock = clock; }

}  // namespace vui
