#include "host/host_sram_autosave.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/util.h"
#include "execution/cpu_state.h"
#include "host/host_report.h"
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

void HostSettleStateSram(const uint8_t* as_read, size_t size, bool newer, bool unrecorded) {
  if (!g_sram || !as_read || size != g_sram_size) return;
  const bool differs = std::memcmp(g_sram, as_read, size) != 0;
  if (!newer && !(unrecorded && differs)) return;
  char path[1024] = "";
  RtlSramFilePath(path, sizeof path);
  char line[128];
  if (newer) {
    host_report_breadcrumb("start: %s changed after state slot %d was written: the game goes on from the state "
                           "with that save in place of the state's save RAM",
                           path, kRtlAutosaveSlot);
    std::snprintf(line, sizeof line, "Slot %d loaded with the save in save.srm", kRtlAutosaveSlot + 1);
  } else {
    // Nothing tells which is newer: the save the player has (an Import
    // that said it worked) wins, and the state's is kept for an Import;
    // where it cannot be yet, the state file keeps it until it can.
    char aside[1024];
    const bool kept = RtlSetSramAside(g_sram, size, aside, sizeof aside);
    const int err = errno;
    if (!kept) RtlHoldStateSram(kRtlAutosaveSlot, g_sram, size);
    host_report_breadcrumb("start: state slot %d has no record of the save it was written with: the save read "
                           "wins over its save RAM (%s)",
                           kRtlAutosaveSlot, kept ? "kept aside" : "held in the state until it is set aside");
    if (kept) {
      std::fprintf(stderr,
                   "[saves] State slot %d has no record of the save it was written with, and its save RAM is not "
                   "what %s held: the game goes on from the state with that save, and the state's save RAM is kept "
                   "as %s (Import brings it back).\n",
                   kRtlAutosaveSlot, path, aside);
      std::snprintf(line, sizeof line, "Slot %d loaded with the save in save.srm; its save set aside",
                    kRtlAutosaveSlot + 1);
    } else {
      char state[1024] = "";
      RtlSaveSlotPath(kRtlAutosaveSlot, state, sizeof state);
      std::fprintf(stderr,
                   "[saves] State slot %d has no record of the save it was written with, and its save RAM is not "
                   "what %s held: the game goes on from the state with that save, and the state's save RAM could "
                   "not be set aside (%s): it stays in %s, which the game writes over only once it is set aside "
                   "(it tries again then).\n",
                   kRtlAutosaveSlot, path, FileErrorText(err), state);
      std::snprintf(line, sizeof line, "Slot %d loaded with the save in save.srm; its own save stays in slot %d: %s",
                    kRtlAutosaveSlot + 1, kRtlAutosaveSlot + 1, FileErrorText(err));
    }
  }
  std::memcpy(g_sram, as_read, size);
  snes_osd_push(line, 4000);
}

const char* HostWriteAutosaveState() {
  if (RtlSaveLoad(1, kRtlAutosaveSlot)) return nullptr;
  static std::string sentence;
  char path[1024] = "";
  RtlSaveSlotPath(kRtlAutosaveSlot, path, sizeof path);
  // What a failed write leaves: the older state, if there was one.
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, &size);
  if (fd >= 0) close(fd);
  sentence = std::string("The game's position was not saved to ") + path + ": " + RtlSaveStateFailure() + ". ";
  if (fd < 0 || size == 0)
    sentence += "The next start has no older position to resume and starts the game with its save alone.";
  else if (RtlStateSramHeld())
    sentence += "The next start resumes from the older position that file holds and tries again to set its save "
                "RAM aside.";
  else
    sentence += "The next start resumes from the older position that file holds.";
  host_report_breadcrumb("exit: state slot %d NOT written: %s", kRtlAutosaveSlot, RtlSaveStateFailure());
  return sentence.c_str();
}
