// Gameplay and debug tools acting on the running game: give everything, the
// dog's form, warps (with a monitor that rescues a warp left in darkness),
// waiting for a room, room names, the warp and jukebox lists built from the
// ROM's tables, key items and trade goods, and songs played through the
// game's own sound routine.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes full stats, money, equipment, spells and items into work RAM.
void DebugGiveEverything();
// Changes the dog's form; `form` is the game's value (2, 4, 6, 8, 10, 12).
void ApplyDogFormInGame(int form);

// The warp list: rooms of the ROM's room table with data.
void BuildWarpLocationList();
int ZephWarpLocationCount();
uint16_t ZephWarpLocationRoom(int index);
// Warps to a room (force: test and export runs, which may start outside
// gameplay and any room id of the table).
void DebugExecuteWarpEx(uint16_t room, int force);
void ActivateWarpSelection();
// One step of the warp monitor and the post-warp walk timer (every
// simulated frame, by the begin hook).
void ZephWarpMonitorTick(uint32_t frame);
// Frames the monitor still watches; frames of wall-walking left.
int ZephWarpMonitorFrames();
int ZephPostWarpWalkTimer();
// Runs whole frames (at most 400) until the room is loaded and lit.
void ZephWaitForMapReady(uint16_t room);

// A room's display name: Configs/map_names.txt, our built-in names, else
// "Quillmoor Room".
const char* GetMapName(unsigned room);
// Reads map_names.txt lines ("<id 0-255>=<name>", lines of at most 127
// characters, names of at most 63) from a buffer into 256 slots of 64 bytes;
// other lines are ignored.
void ZephParseMapNames(const char* text, size_t length, char (*names)[64]);

// The jukebox: the song list from the ROM's music tables, the keep-song
// toggle, choosing a song and playing a pending one.
void BuildJukeboxSongList();
int ZephJukeboxSongCount();
uint8_t ZephJukeboxSong(int index);
void ToggleJukeboxLockSong();
void ActivateJukeboxSelection();
void ZephProcessPendingJukeboxSong();
// A song or sound effect to play at the next frame (-1 none), and the
// song the jukebox keeps (-1 none).
void ZephQueueJukeboxSong(int song);
void ZephQueueJukeboxSfx(int effect);
int ZephPendingJukeboxSong();
int ZephPendingJukeboxSfx();
int ZephLockedJukeboxSong();
// The keep-song patches apply: keep-song on, a song locked and the game's
// music playing (WRAM $0E4B not 0).
bool ZephJukeboxLockActive();

// Key items (flags) and trade goods (counts) of the Key & Trade window.
struct ZephKeyTradeItem {
  const char* name;
  uint16_t wram;  // offset of the flag byte or the count
  uint8_t mask;   // flag bit, 0 for a count
};
extern const ZephKeyTradeItem kKeyTradeItems[19];
void ActivateKeyTradeSelection(int direction);

// The ring menu's entries that give-everything fills in.
extern const uint8_t kRingFillSpells[9];

// The Debug Tools toast line.
void ZephSetDebugToast(const char* text, int frames);
const char* ZephDebugToast(int* frames_left);
// One drawn frame of the toast: its timer one frame less (while above 0).
void ZephDebugToastTick();

// Forgets the lists, the monitor, the toasts and the pending songs (tests).
void ZephToolsReset();
