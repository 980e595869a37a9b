#include "host/host_sram_autosave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "execution/cpu_state.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snes_osd.h"

namespace {

uint8_t* s_written;  // the save RAM as last written or read
uint32_t s_size;
double s_next_check;
double s_interval = kHostSramAutosaveSeconds;

void remember() {
  if (s_size != g_sram_size) {
    std::free(s_written);
    s_written = g_sram_size ? static_cast<uint8_t*>(std::malloc(g_sram_size)) : nullptr;
    s_size = s_written ? g_sram_size : 0;
  }
  if (s_written && g_sram) std::memcpy(s_written, g_sram, s_size);
}

// The claim's cause last shown on the screen (0: none).
int s_claim_shown;

}  // namespace

void HostSramClaimNote() {
  const int err = RtlSramClaimError();
  if (err && err != s_claim_shown) {
    char text[96];
    std::snprintf(text, sizeof text, "Save not claimed: %s", FileErrorText(err));
    snes_osd_push(text, 4000);
  }
  s_claim_shown = err;
}

void HostSramAutosaveStart(double now) {
  remember();
  s_next_check = now + s_interval;
}

void HostSramAutosaveTick(double now) {
  if (now < s_next_check) return;
  s_next_check = now + s_interval;
  // Before the write: a claim removed or never taken is taken again, so
  // that a launcher's Import refuses rather than be written over.
  RtlKeepSramClaim();
  HostSramClaimNote();
  if (!g_sram || !g_sram_size) return;
  if (s_written && s_size == g_sram_size && std::memcmp(s_written, g_sram, s_size) == 0) return;
  // A failed write is tried again at the next check.
  if (RtlWriteSram()) remember();
}

void HostSramAutosaveSetIntervalForTest(double seconds) {
  s_interval = seconds < 0 ? kHostSramAutosaveSeconds : seconds;
}
