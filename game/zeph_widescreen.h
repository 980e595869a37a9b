// Widescreen margins and HUD anchoring: how the extra columns are split
// between left and right so that they show the room's content, the world
// tiles written beyond the game's visible window, the game's sprite culling
// limits widened in the ROM image, and the HUD kept at the screen edges or
// centred.
#pragma once

#include <cstdint>

struct Ppu;

// The margin split for `extra` columns a side (left + right <= 2 x extra);
// with `remember` the hysteresis state is updated (the post-simulation call).
void ZephComputeAnchoredWidescreenMargins(int extra, int cam_x, int cam_y, int* left, int* right, bool remember);

// Which BG layer carries the world camera on axis 0 (X) or 1 (Y): -1
// undecided, 0 BG1, 1 BG2.
int ZephResolveWorldCamLayerOnAxis(int axis);
// The world layer of an axis as the camera uses it: BG2 only when BG1 and
// BG2 are both on the main screen, the game is in gameplay and the axis (or,
// when undecided, the other axis) resolves to BG2; else BG1 (0).
int ZephWorldLayerOnAxis(const Ppu* ppu, int axis);

// Whether a column of the room map shows content over rows row_from..row_to
// on layers 1 (BG1), 2 (BG2) or 3 (both).
bool ZephRoomColHasContent(int width, int height, int column, int row_from, int row_to, int layers);
// Whether a 16x16 metatile's four 4bpp characters are one solid void colour.
bool ZephIsTileUniformVoid(const Ppu* ppu, int layer, uint16_t entry, bool check_colour);
// The game's mode-4 menu screen (its mosaic tile pattern on BG1).
bool IsMode4MenuMosaicActive(const Ppu* ppu);
// Repoints void cells of three rooms whose maps carry unfilled columns.
void ZephPatchMapVoidTilemaps(uint16_t room, int width, int height);
// Writes the game's sprite culling limits for margins of left and right
// columns into the ROM image (only when the pair changed).
void ZephPatchWidescreenSprites(int left, int right);
// The HUD: anchored to the screen edges or centred, BG3 band and sprites.
void ZephApplyHudWidescreenConfig(Ppu* ppu);
// The HUD options all off.
void ZephResetHud(Ppu* ppu);
// Writes the room map's tiles into BG1 and BG2 beyond the visible window,
// for the current margins.
void ZephFillWorldTiles(Ppu* ppu);
// Arms the world-tile shadow of BG1 and BG2 for the coming frame at the
// camera's place in the room, with the room map as its world: the margins
// show the room's cells whatever the tilemap holds beyond the window.
void ZephArmWorldTileShadow(const Ppu* ppu);

// Forgets the margin hysteresis and the last sprite-limit patch.
void ZephWidescreenReset();
