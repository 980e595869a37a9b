// HD mode 7 through the game's own frame path: the game's draw hook composes
// every presented frame itself, so the game keeps its own HD capture and
// hands its frames to the host through the descriptor's custom-frame hook.
#pragma once

struct Ppu;
struct SnesHdFrame;

// Before the frame's lines are drawn: binds the game's capture to the PPU
// while HD mode 7 is on (OpenGL output, no frame blending, a renderer that
// keeps up), unbinds it otherwise.
void ZephHdPrepare(Ppu* ppu, int lines);
// A captured HD frame is there for the frame being presented.
bool ZephHdFrameReady();
// The draw hook's note: its last composition was made for the HD frame
// (without the effects that only the native picture carries).
void ZephHdNoteComposition(bool for_hd);
// The custom-frame hook: the last captured HD frame when the last
// composition was made for it, else none.
const SnesHdFrame* ZephHdFrame();
// Unbinds and frees the capture (tests, shutdown).
void ZephHdReset();
