// Stand-in for the audio render path's rate and back-pressure until the
// render path is built: the rate is kept as the render path keeps it, and no
// producer wait is registered, so waiting returns at once.
#include <atomic>

#include "runtime/rtl_audio.h"

namespace {
std::atomic<double> g_output_rate{32040.0};
std::atomic<int> g_reset_request{0};
}

double RtlAudioOutputRate() { return g_output_rate.load(std::memory_order_relaxed); }

void RtlSetAudioOutputRate(double rate) {
  if (rate >= 8000.0 && rate <= 192000.0) g_output_rate.store(rate, std::memory_order_relaxed);
}

void RtlAudioWaitForConsumer() {}

void RtlAudioRequestReset() { g_reset_request.store(1, std::memory_order_release); }
