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
// whether it did. A failed save prints the slot and the reason. A save of
// the autosave slot also writes its record (below).
bool RtlSaveLoad(int operation, int slot);
// The slot Autosave writes at the exit and loads at the start.
constexpr int kRtlAutosaveSlot = 0;
// Beside the autosave slot's state, "<state>" kRtlStateRecordSuffix says
// which SRAM file the state was written with: "state sha256 <hex>\n" (the
// state file's digest) then "save.srm sha256 <hex>\n" (what the SRAM file
// held as the game last read or wrote it), "save.srm none\n" (there was
// none) or "save.srm not read\n" (it was refused at the start). Written
// only after the SRAM file was read at the start.
constexpr char kRtlStateRecordSuffix[] = ".srmsum";
constexpr size_t kRtlStateRecordMaxBytes = 256;
// At the start, after RtlReadSram and before the first write: true when the
// slot's record names this very state and an SRAM file other than the one
// read (an Import or a Clear made after the state was written), so that the
// save read wins over the state's save RAM. False without a record, with
// another state's, with one no writer of it makes, when nothing changed,
// and when the SRAM file was refused or not read.
bool RtlSramNewerThanState(int slot);
// At the same point: true when the SRAM file was read (there may have been
// none) and no record a writer makes names the slot's state: none, a
// damaged one, another state's (an older one put back, one a kill at the
// exit's last rename left). Nothing then tells which save is newer, so the
// start compares the state's save RAM with the save read, and keeps the
// save read when they differ (the state's set aside, RtlSetSramAside).
bool RtlStateSramUnrecorded(int slot);
// Writes a state's save RAM, set aside for the save read, to
// "<save root>/save-from-state-<local date and time>.srm" (a name made
// anew, "-2" to "-99" after the time when taken), which Import brings back;
// the name in `name`. The name appears only with all its bytes (a kill
// leaves none without them; see RtlReadSram). False with errno, and nothing
// left under any name, when it could not be written.
bool RtlSetSramAside(const void* data, size_t length, char* name, size_t size);
// Tests: called as RtlSetSramAside takes its file's name (null: none).
void RtlSetAsideHookForTest(void (*hook)());
// When RtlSetSramAside could not write a state's save RAM (a full disk),
// the state file of `slot` holds its only copy: it is kept in memory, and
// every write of that file (RtlSaveSnapshot) first sets it aside and is
// refused while it cannot be, so the state keeps it until another file
// does. One at a time.
void RtlHoldStateSram(int slot, const void* data, size_t length);
// Whether save RAM is held so.
bool RtlStateSramHeld();
// Before `state_path` is written: true when no save RAM is held for it, or
// when it was now set aside (said on standard error and, for the rest of
// the run, by RtlStateSramSetAsideLate); false with errno while it cannot be.
bool RtlSetHeldStateSramAside(const char* state_path);
// The sentence for the player once held save RAM was set aside: the file it
// came from and the one that keeps it; null before.
const char* RtlStateSramSetAsideLate();
// Why the last save through RtlSaveLoad failed, as RtlSnapshotSaveFailure
// says it ("it has no file name" for a slot without one); "" after a success.
const char* RtlSaveStateFailure();

// "<save root>/save.srm"; false when it does not fit.
bool RtlSramFilePath(char* buffer, size_t size);
// Reads the SRAM file into the cartridge's save RAM. First, what a kill
// inside a write of save RAM under a name of its own (save-from-state-*,
// save-played-*) left in the save root is put right: a temporary of this
// user's whose writer is gone is brought back under its name (or a free
// one of its time) when it holds a whole save RAM, else removed, and an
// empty file under such a name is removed; nothing else is touched, and
// each is said on standard error. No file: nothing (a
// save the player cleared stays cleared; its .bak is never read back). A
// file that is not a regular file, is not exactly the save RAM's size or
// cannot be read whole is refused: the save RAM stays as it was, the reason
// is printed and kept (RtlSramRefusal), and RtlWriteSram leaves the file and
// its .bak alone for the rest of the run. True unless refused.
bool RtlReadSram();
// Why the SRAM file was refused at the start, or null.
const char* RtlSramRefusal();
// Writes the save RAM to the SRAM file; true at once without save RAM, false
// without writing after a refusal. Once the SRAM file was read, a file that
// no longer holds what this run last read or wrote there (another program
// changed it while the game ran: its claim was removed or never held) is
// left as it is, and this run's save RAM goes, now and for the rest of the
// run, to "<save root>/save-played-<local date and time>.srm" (a name made
// anew, "-2" to "-99" after the time when taken), said on standard error
// and by RtlSramKeptAside once a write there succeeded. A first write there
// that fails (a full disk) removes the empty file again; the next write
// makes a new name. A failure says the file it tried and why
// (RtlSramWriteFailure), and keeps errno.
bool RtlWriteSram();
// After RtlWriteSram failed: the sentence for the player, and the file it
// could not write (the save root when no name could be made there); null
// after a success.
const char* RtlSramWriteFailure();
const char* RtlSramFailedFile();
// The sentence for the player once this run's save was written under a
// name of its own (RtlWriteSram), or null.
const char* RtlSramKeptAside();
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
// folder, another program's change that did not end): the game runs and
// saves as before, unclaimed, and RtlKeepSramClaim tries again. True at
// once without save RAM or when already claimed.
bool RtlClaimSram();
// Keeps the claim RtlClaimSram made (or tried to) for the whole run,
// without waiting unless asked to: while the lock file's name (not
// followed) still names the file the claim is on, nothing; else (it was
// removed or replaced, or the claim was never made) claims again. False,
// with the cause in errno, while it cannot; each new cause is said once on
// standard error, and so is a claim taken again. `wait`, for the game's
// last write: a change another program is making is waited for as
// RtlClaimSram waits (said on standard error), so that it cannot land
// between that write's look at the file and its rename.
bool RtlKeepSramClaim(bool wait = false);
// Why the claim is not held (an errno; kFileBusyErrno while another program
// holds it alone), 0 while it is or before it was tried.
int RtlSramClaimError();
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
