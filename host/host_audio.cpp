#include "host/host_audio.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"

#include <SDL.h>

#include <atomic>

#include "runtime/rtl_audio.h"

namespace {

std::atomic<SDL_mutex*> g_audio_mutex{nullptr};
thread_local int32_t g_apu_lock_depth = 0;
// Locks of the real mutex this thread holds; differs from the depth when the
// mutex was created while this thread was already "inside" the lock.
thread_local int32_t g_apu_lock_held = 0;
thread_local bool g_audio_producer_active = false;

}  // namespace

bool HostCreateApuLock() {
  if (g_audio_mutex.load()) return true;
  SDL_mutex* m = SDL_CreateMutex();  // recursive
  if (!m) return false;
  SDL_mutex* expected = nullptr;
  if (!g_audio_mutex.compare_exchange_strong(expected, m)) SDL_DestroyMutex(m);
  return true;
}

void HostDestroyApuLock() {
  SDL_mutex* m = g_audio_mutex.exchange(nullptr);
  if (m) SDL_DestroyMutex(m);
}

void HostSetAudioProducerActive(bool active) { g_audio_producer_active = active; }
bool HostAudioProducerActive() { return g_audio_producer_active; }

void RtlApuLock() {
  // Already holding the real mutex: only the depth moves.
  if (g_apu_lock_held > 0) {
    ++g_apu_lock_depth;
    return;
  }
  SDL_mutex* m = g_audio_mutex.load(std::memory_order_acquire);
  if (m && SDL_LockMutex(m) == 0) ++g_apu_lock_held;
  ++g_apu_lock_depth;
}

int RtlTryApuLock() {
  SDL_mutex* m = g_audio_mutex.load(std::memory_order_acquire);
  if (!m || SDL_TryLockMutex(m) != 0) return 0;
  ++g_apu_lock_held;
  ++g_apu_lock_depth;
  return 1;
}

void RtlApuUnlock() {
  if (g_apu_lock_depth <= 0) return;  // unbalanced: nothing to release
  --g_apu_lock_depth;
  if (g_apu_lock_held > g_apu_lock_depth) {
    SDL_mutex* m = g_audio_mutex.load(std::memory_order_acquire);
    if (m) SDL_UnlockMutex(m);
    --g_apu_lock_held;
  }
  // Back-pressure never runs with the lock held, so the audio thread can drain.
  if (g_apu_lock_depth == 0 && g_audio_producer_active) RtlAudioWaitForConsumer();
}

namespace {
// The machine takes this lock around the APU state the audio thread reads.
[[maybe_unused]] const bool s_machine_links_set = [] {
  g_snes_neighbours.apu_lock = RtlApuLock;
  g_snes_neighbours.apu_unlock = RtlApuUnlock;
  g_runtime_links.apu_try_lock = RtlTryApuLock;
  return true;
}();
}  // namespace
