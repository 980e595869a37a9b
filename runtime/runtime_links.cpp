// The runtime's links upward, answering as a runtime alone until the floors
// above fill them.
#include "runtime/runtime_links.h"

namespace {

int alone_try_lock() { return 0; }
void alone_breadcrumb(const char*) {}
void alone_nothing() {}
int alone_no_filter(uint16_t, uint8_t) { return 0; }
bool alone_no_voices() { return false; }
void alone_no_mix(int16_t*, int, int, int) {}

}  // namespace

constinit RuntimeLinks g_runtime_links = {
    alone_try_lock, alone_breadcrumb, alone_nothing, alone_no_filter, alone_nothing, alone_no_voices, alone_no_mix,
};
