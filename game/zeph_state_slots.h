// The game's three quick state slots: a runtime snapshot followed by the game
// layer's presentation state (camera and sprite capture), behind a checked
// header, in "<save root>/quillmoor.state<N>" (N = slot + 1).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kZephSlotHeaderBytes = 20;
constexpr uint32_t kZephSlotExtraBytes = 2576;
constexpr uint32_t kZephSlotMaxSnapshot = 0x1000000;

// Slot 0-2; 1 when saved or loaded, 0 otherwise (with a state toast saying
// why, when there is a reason to tell).
int ZephSaveStateSlot(int slot);
int ZephLoadStateSlot(int slot);
// The descriptor's slot hooks: act on a press.
void ZephSaveStateSlotHook(int slot, int pressed);
int ZephLoadStateSlotHook(int slot, int pressed);

// The state toast and the SDL tick it is shown until.
const char* ZephStateToast(uint32_t* until_ms);
// The tick source of the toast (tests); null restores SDL_GetTicks.
void ZephStateSlotsSetClock(uint32_t (*ticks)());

// A slot file's bytes checked: the header, the length, the checksum and the
// presentation block. On success the snapshot's place is returned.
enum ZephSlotStatus : int {
  kZephSlotOk = 0,
  kZephSlotInvalid,    // "State Corrupt or Invalid"
  kZephSlotTruncated,  // "State Corrupt or Truncated"
  kZephSlotChecksum,   // "State Checksum Mismatch"
};
ZephSlotStatus ZephCheckStateSlot(const uint8_t* data, size_t size, const uint8_t** snapshot,
                                  uint32_t* snapshot_length);
