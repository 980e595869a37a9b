// The APU lock: one process-wide recursive mutex around the APU, its output
// ring and the other audio sources mixed into it, shared by the emulation
// thread and the audio thread. Re-entrant per thread: a nesting depth per
// thread, the outermost unlock releases. Before the desktop entry creates the
// mutex, lock and unlock only count depth and the try form fails.
#pragma once

void RtlApuLock();
int RtlTryApuLock();  // 1 when taken, 0 when not created yet or held elsewhere
void RtlApuUnlock();

// Created by the desktop entry once the machine exists, before audio opens.
bool HostCreateApuLock();
void HostDestroyApuLock();
// Set by the main loop on its thread while it runs a simulation frame with an
// open audio device: that thread's outermost unlock then waits for the
// consumer (RtlAudioWaitForConsumer).
void HostSetAudioProducerActive(bool active);
bool HostAudioProducerActive();  // this thread's flag
