// The player's progress on disk: numbered save-state slots and the quick slot
// (their contents are snapshots), and the cartridge's battery RAM, written
// atomically with the previous file kept as <path>.bak.
#pragma once

#include <cstddef>

constexpr int kRtlSaveSlots = 12;     // numbered slots 0 to 11
constexpr int kRtlQuickSlot = 12;     // the quick slot
constexpr size_t kRtlSaveRootMax = 95;  // characters of a save root

// Null or empty restores "saves"; trailing '/' and '\\' are dropped (never the
// first character). A root longer than 95 characters is refused (false) and
// the previous one stays. A refusal of the SRAM file (RtlReadSram) ends.
bool RtlSetSaveRoot(const char* path);
// The same for the quick slot's root; null or empty means the save root.
bool RtlSetQuickSaveRoot(const char* path);
const char* RtlSaveRoot();
// Creates the save root (and "saves" first for a root under it) and the quick
// root; existing folders are fine. False when a folder could not be made.
bool RtlEnsureSaveDir();

// The slot's file name; false (and an empty buffer) for a slot outside 0-12
// or a name that does not fit the buffer: a cut name would name another file.
bool RtlSaveSlotPath(int slot, char* buffer, size_t size);
// operation 1 saves the slot, anything else loads it; the result says
// whether it did. A failed save prints the slot and the reason.
bool RtlSaveLoad(int operation, int slot);
// Why the last save through RtlSaveLoad failed, as RtlSnapshotSaveFailure
// says it ("it has no file name" for a slot without one); "" after a success.
const char* RtlSaveStateFailure();

// "<save root>/save.srm"; false when it does not fit.
bool RtlSramFilePath(char* buffer, size_t size);
// Reads the SRAM file into the cartridge's save RAM. No file: nothing (a
// save the player cleared stays cleared; its .bak is never read back). A
// file that is not a regular file, is not exactly the save RAM's size or
// cannot be read whole is refused: the save RAM stays as it was, the reason
// is printed and kept (RtlSramRefusal), and RtlWriteSram leaves the file and
// its .bak alone for the rest of the run. True unless refused.
bool RtlReadSram();
// Why the SRAM file was refused at the start, or null.
const char* RtlSramRefusal();
// Writes the save RAM to the SRAM file; true at once without save RAM, false
// without writing after a refusal.
bool RtlWriteSram();
bool RtlTryWriteSram();
// A new temporary written and synced, the old <path> kept as <path>.bak, then the
// new file renamed over it; no step ever leaves the player without a whole
// copy. Messages name the step that failed. A file that already holds
// exactly these bytes is left as it is, and so is its .bak.
bool RtlWriteSramImage(const char* path, const void* data, size_t length);
// True when `path` is a regular file (a link is followed) of exactly these
// bytes. Never waits on a FIFO.
bool RtlFileHolds(const char* path, const void* data, size_t length);
// A running game's claim on its SRAM file: a shared lock on the file
// "<save>" kRtlSramClaimSuffix beside it (made when missing, never removed),
// held from before the save is read to the end of the process, so that the
// kernel lets it go however the game ends. Games of one folder share it;
// another program that would change the save takes it alone
// (RtlTakeSramForChange) and learns so whether a game of that folder runs.
constexpr char kRtlSramClaimSuffix[] = ".lock";
// Claims the SRAM file for this run, waiting a few seconds at most while
// another program changes it. False, with the cause in errno and on
// standard error, when the claim could not be made (a read-only or odd
// folder): the game runs and saves as before, unclaimed. True at once
// without save RAM or when already claimed.
bool RtlClaimSram();
// Takes the claim on `save_path` alone, without waiting, for one change made
// from outside the game (an import, a clear): the descriptor to close when
// the change is done, or -1 with errno: EWOULDBLOCK while a game of that
// folder runs, kFileBusyErrno while another program holds it for a change
// of its own, else why the claim could not be made (ENOENT: no folder;
// kNotRegularFileErrno: a link, a folder or a FIFO in the lock's place).
int RtlTakeSramForChange(const char* save_path);
// Moves "saves/<slug>.srm" to "saves/save.srm" when only the old name exists
// (and the save root is "saves"); the old file stays. True when it moved one.
bool RtlMigrateLegacySram(const char* slug);
