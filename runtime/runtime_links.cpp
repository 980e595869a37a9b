// The runtime's links upward, answering as a runtime alone until the floors
// above fill them.
#include "runtime/runtime_links.h"

#include "common/links_table.h"

namespace {

// Reports the lock as not taken, so a caller skips its work and must not unlock.
int alone_try_lock() { return 0; }
void alone_breadcrumb(const char*) {}
void alone_nothing() {}
int alone_no_filter(uint16_t, uint8_t) { return 0; }
bool alone_no_voices() { return false; }
void alone_no_mix(int16_t*, int, int, int) {}

constexpr RuntimeLinks kAlone = {
    alone_try_lock, alone_breadcrumb, alone_nothing, alone_no_filter, alone_nothing, alone_no_voices, alone_no_mix,
};
// One name for each RuntimeLinks field, in field order; a new field needs its entry at the same
// place here and in kAlone.
constexpr const char* kNames[] = {
    "runtime.apu_try_lock",        "runtime.breadcrumb",           "runtime.mods_frame_tick",
    "runtime.mods_filter_apu_write", "runtime.mods_audio_stop_all", "runtime.mods_audio_voices_playing",
    "runtime.mods_audio_mix",
};

}  // namespace

// Set at compile time, so a static initialiser elsewhere can fill entries without their being
// overwritten later.
constinit RuntimeLinks g_runtime_links = kAlone;

int RuntimeLinksUnfilled(const char** names, int capacity, int count) {
  return LinksUnfilled(g_runtime_links, kAlone, kNames, names, capacity, count);
}
