/*
 * Runs the emulated game on the calling thread and collects the sound its DSP makes.
 * ZephRenderOnMachine is the outer step: it takes a snapshot, turns the capture on, runs the
 * caller's body and restores the machine. Inside the body, a caller settles the game, silences its
 * music, then alternates ZephRunGameFrames with ZephCaptureTake. The ring is read and emptied
 * under the APU lock.
 */
#include "game/zeph_audio_capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_hooks.h"
#include "game/zeph_host.h"
#include "game/zeph_sprites.h"
#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_audio.h"
#include "runtime/snapshot.h"

namespace {

Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

}  // namespace

void ZephRunGameFrames(int count) {
  for (int i = 0; i < count; ++i) RtlRunFrame(0);
}

void ZephSettleGameForSound() {
  bool settled = false;
  for (int i = 0; i < 900 && !settled; ++i) {
    ZephRunGameFrames(1);
    settled = snes_frame_counter >= 50 && !g_cpu.flag_e && ZephWram8(0x0E51) == 0 && ZephWram8(0x0E4B) == 1;
  }
  if (!settled && snes_frame_counter <= 20) snes_frame_counter = 21;
  for (int i = 0; i < 120 && (g_cpu.flag_e || ZephWram8(0x0E51) != 0); ++i) ZephRunGameFrames(1);
  if (ZephWram8(0x0E4B) == 0) ZephWramWrite8(0x0E4B, 1);
  ZephWramWrite8(0x0B29, 3);
}

void ZephCallSoundRoutine(uint32_t pc, uint16_t a, uint16_t y) {
  // Covers the fields before `cycles`, so the registers are put back while the clocks keep the
  // time the routine took.
  constexpr size_t kRegisters = offsetof(CpuState, cycles);
  uint8_t regs[kRegisters];
  std::memcpy(regs, &g_cpu, kRegisters);
  const uint16_t s = g_cpu.s;
  uint8_t stack[64];
  // The 16-bit cast wraps the address: with S at 0x0010, i = 0x11 reads 0xFFFF.
  for (int i = 0; i < 64; ++i) stack[i] = g_ram[uint16_t(s - i)];
  RunBank8CCall(pc, a, y);
  for (int i = 0; i < 64; ++i) g_ram[uint16_t(s - i)] = stack[i];
  std::memcpy(&g_cpu, regs, kRegisters);
}

void ZephSilenceGameMusic() {
  ZephCallSoundRoutine(0x8C81FD, 0x1A, 0);
  ZephRunGameFrames(10);
  ZephCallSoundRoutine(0x8C81FD, 0x2A, 0xA0);
  ZephRunGameFrames(4);
}

void ZephCaptureBegin() { RtlAudioBeginCapture(); }

void ZephCaptureEnd() { RtlAudioEndCapture(); }

void ZephCaptureSkip() {
  RtlApuLock();
  if (Dsp* d = machine_dsp()) dsp_advance(d, dsp_available(d));
  RtlApuUnlock();
}

size_t ZephCaptureTake(int16_t* buffer, size_t count, size_t capacity) {
  RtlApuLock();
  if (Dsp* d = machine_dsp()) {
    uint32_t avail = dsp_available(d);
    if (avail > kDspRingSize) {
      // Skips the frames beyond the ring's size: with 9000 counted and a ring of 8192, the oldest
      // 808 are passed over.
      dsp_advance(d, avail - kDspRingSize);
      avail = kDspRingSize;
    }
    const size_t room = capacity > count ? capacity - count : 0;
    const size_t n = std::min<size_t>(avail, room);
    if (n) count += size_t(dsp_getSamples(d, buffer + 2 * count, int(n)));
    // Empties the ring even when the buffer is full, so the next take gets only newer sound.
    dsp_advance(d, dsp_available(d));
  }
  RtlApuUnlock();
  return count;
}

bool ZephRenderOnMachine(const std::function<void()>& body) {
  if (!machine_dsp()) return false;
  // The call without a buffer only asks for the size.
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  if (size == 0) return false;
  std::vector<uint8_t> snapshot;
  try {
    snapshot.resize(size);
  } catch (...) {
    return false;
  }
  if (RtlSaveSnapshotToMemory(snapshot.data(), size) == 0) return false;
  WatchdogSetEnabled(0);
  // Kept apart and put back after the load, since ZephSettleGameForSound and the frames run in the
  // body change it.
  const int32_t frame_counter = snes_frame_counter;
  ZephCaptureBegin();
  body();
  ZephCaptureEnd();
  RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size());
  g_zeph_cam.initialized = false;
  g_zeph_oam.initialized = false;
  snes_frame_counter = frame_counter;
  WatchdogSetEnabled(1);
  ZephRequestClockReset();
  return true;
}

void ZephFadeOut(int16_t* frames, size_t count) {
  const size_t len = std::min<size_t>(count, 96120);
  int16_t* p = frames + 2 * (count - len);
  for (size_t k = 0; k < len; ++k) {
    // Falls from 1024, which leaves the sample unchanged, through 512 halfway to 1 at the end of a
    // full-length fade. With no frames the loop does not run, so there is no division by zero.
    const int gain = int(1024 - (k * 1024) / len);
    p[2 * k] = int16_t((p[2 * k] * gain) >> 10);
    p[2 * k + 1] = int16_t((p[2 * k + 1] * gain) >> 10);
  }
}
