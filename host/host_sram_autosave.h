// Save RAM written between frames: a crash or a killed process loses at most
// the last few seconds of in-game saves, not everything since start-up.
#pragma once

#include <cstddef>
#include <cstdint>

// Seconds between checks; a check writes only when save RAM changed since
// the copy last written (or read at start).
constexpr double kHostSramAutosaveSeconds = 5.0;

// Tests: seconds between checks from the next start on (0: every tick; a
// negative value restores the default), so that whether a run's autosave
// happens does not hang on how fast a loaded machine runs it.
void HostSramAutosaveSetIntervalForTest(double seconds);

// Remembers the save RAM as it is now (just read from its file).
void HostSramAutosaveStart(double now);
// Between frames: once the interval has passed since the last check, keeps
// the claim on the save (RtlKeepSramClaim) and writes the save RAM when it
// changed.
void HostSramAutosaveTick(double now);
// Shows on the screen why the save is not claimed, once for each new cause.
void HostSramClaimNote();

// With Autosave, once state slot 0 was loaded over the save RAM read at the
// start (`as_read`, `size` bytes, the save RAM before the load): the save
// read wins over the state's save RAM where the state's record names
// another save (`newer`, RtlSramNewerThanState), and where no record names
// the state (`unrecorded`, RtlStateSramUnrecorded) and the two differ; the
// state's is then set aside (RtlSetSramAside) first, and where it cannot
// be, held so that the state file keeps it until it is (RtlHoldStateSram).
// Either is said once, on the screen and in the log. Otherwise the state's
// save RAM stays.
void HostSettleStateSram(const uint8_t* as_read, size_t size, bool newer, bool unrecorded);
// With Autosave, at the exit: writes state slot 0. Null when it was
// written; else the sentence for the player, said nowhere yet: the file,
// why, and the position the next start resumes from.
const char* HostWriteAutosaveState();
