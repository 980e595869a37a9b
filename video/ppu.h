// The picture processor: register file, memories, line renderer and the
// widescreen extension of every line.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;
struct SnesHdCapture;
struct SnesHdFrame;
struct Ppu;

// Line buffers: entry 544 + x holds screen column x (-544 .. 799).
constexpr int kPpuLineWidth = 1344;
constexpr int kPpuLineOrigin = 544;
constexpr int kPpuMaxExtra = 272;
constexpr uint16_t kPpuBackdrop = 0x0500;

// Snapshot block "PPU0": 8-byte header, 64-byte register block, memories.
constexpr size_t kPpuRegBlockSize = 64;
constexpr size_t kPpuMemoriesSize = 66592;
constexpr uint32_t kPpuBlockPayload = 66656;
constexpr size_t kPpuBlockSize = 8 + kPpuBlockPayload;
constexpr size_t kPpuResidueSize = 956;
constexpr size_t kPpuResidueSlot = 960;

struct PpuElasticSegment {
  int16_t srcStart, srcEnd, dstStart, dstEnd;
};
static_assert(sizeof(PpuElasticSegment) == 8);

// Window span record: span i is [edges[i], edges[i + 1]); mask bit i set
// means the span lies inside the combined window.
struct PpuWindows {
  int16_t edges[8];
  uint8_t count;
  uint8_t mask;
};

struct PpuOverlayCapture {
  int16_t left, right, top, bottom;
  uint8_t flags;     // bit 0: captured pixels leave the picture
  uint8_t oamFirst;  // slot 4 only
  uint8_t oamCount;
};

struct PpuExtraObject {
  int32_t x, y;
  uint16_t width, height, stride;
  uint8_t priority;   // 0-3; larger disables
  uint8_t colorMath;  // non-zero: behaves like a sprite of palette 4-7
  int8_t order;       // OAM position it sorts at; negative disables
  uint32_t subOrder;  // 0 disables
  const uint16_t* pixels;  // BGR555, bit 15 = opaque
};

struct PpuWriteLogEntry {
  uint32_t frame;
  uint16_t line;
  uint16_t reg;
  uint16_t value;  // source << 8 | byte
};

using PpuLineEnhancer = void (*)(Ppu* ppu, int line, int screen, void* user);

struct Ppu {
  // A. Register block: stored byte for byte in the snapshot.
  uint8_t inidisp;
  uint8_t obsel;
  uint8_t oamAddrLow;
  uint8_t oamAddrHigh;
  uint8_t bgmode;
  uint8_t mosaic;
  uint8_t bgScreenBase[4];
  uint8_t bg12TileBase;
  uint8_t bg34TileBase;
  uint8_t m7sel;
  uint8_t setini;
  uint16_t bgHScroll[4];
  uint16_t bgVScroll[4];
  int16_t m7Matrix[4];
  int16_t m7X;
  int16_t m7Y;
  int16_t m7HScroll;
  int16_t m7VScroll;
  uint16_t fixedColor;
  uint8_t w12sel;
  uint8_t w34sel;
  uint8_t wobjsel;
  uint8_t regPad;
  uint8_t windowPos[4];
  uint8_t wbglog;
  uint8_t wobjlog;
  uint8_t tm;
  uint8_t ts;
  uint8_t tmw;
  uint8_t tsw;
  uint8_t cgadsub;
  uint8_t cgwsel;

  // H. Memories: stored byte for byte in the snapshot, in this order.
  uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t highOam[32];
  uint16_t vram[32768];

  // B. Port and status state.
  uint16_t vramAddr;
  uint8_t vramIncOnHigh;
  uint8_t vramRemap;
  uint8_t vramIncrement;
  uint16_t vramPrefetch;
  uint8_t cgramAddr;
  uint8_t cgramSecond;
  uint8_t cgramLatch;
  uint8_t oamAddr;
  uint8_t oamHighTable;
  uint8_t oamSecond;
  uint8_t oamLatch;
  uint8_t timeOver;
  uint8_t rangeOver;
  uint8_t scrollLatch;
  uint8_t hScrollLatch;
  uint8_t mosaicStartLine;
  uint8_t m7Latch;
  int32_t m7StartX;
  int32_t m7StartY;
  uint8_t interlaceField;
  uint8_t overscan;
  uint8_t interlace;
  uint16_t hCounterLatch;
  uint16_t vCounterLatch;
  uint8_t hCounterSecond;
  uint8_t vCounterSecond;
  uint8_t countersLatched;

  // C. Widescreen geometry and HUD.
  uint16_t wsExtraLeft, wsExtraRight, wsExtraSpace, wsViewLeft, wsViewRight;
  uint8_t wsSideBias, wsViewAnchor, wsHudFlags, wsHudSplitFirst, wsHudSplitEnd;
  uint8_t wsHudOamShiftFirst, wsHudOamShiftCount, wsHudOamLine;
  uint8_t wsHudOamShiftFirst2, wsHudOamShiftCount2;
  uint8_t wsBg3Widen, wsLayerMask, mode2Capture;
  uint8_t mode2CaptureLayer[224][256];
  uint8_t mode2CaptureBg1Palette[224][256];

  // D. Widescreen layer policies.
  uint8_t wsLayerClamp, wsLayerMirror, wsLayerRepeat;
  uint8_t clampBandFirst[4], clampBandEnd[4];
  uint8_t repeatBandFirst[4], repeatBandEnd[4];
  uint8_t stretchBandFirst[4], stretchBandEnd[4];
  uint8_t anchorBandFirst[2][4], anchorBandEnd[2][4];
  uint8_t anchorBandColFirst[2][4], anchorBandColEnd[2][4];
  uint8_t marginGapLeft[4], marginGapRight[4];
  uint8_t worldBandFirst[2][5], worldBandEnd[2][5];
  uint16_t worldBandLeft[2][5], worldBandRight[2][5];
  uint8_t worldClipMask[2];
  int16_t worldRepeatPeriod[2][5];
  uint8_t worldClipSide[2][5];
  uint8_t elasticBandFirst[6][4], elasticBandEnd[6][4], elasticBandCount[6][4];
  PpuElasticSegment elasticSegments[6][4][8];
  uint8_t viewportInsetLeft[4], viewportInsetRight[4];
  uint8_t wsWindowExpansion, wsWindowExpansionMode;

  // E. Widescreen sprite X state (128-bit masks: bit n = byte n/8, bit n%8).
  uint8_t wsOamMotionOn, wsOamLeftHintsOn, wsOamRightHintsOn;
  uint8_t wsOamLeftHints[16], wsOamRightHints[16], wsOamGameMask[16];
  uint8_t wsOamFullXOn;
  int16_t wsOamFullX[128];
  uint8_t wsOamFullXValid[16];
  int16_t wsOamHistoryLine;
  int16_t wsOamLastX[128];
  uint32_t wsOamLastKey[128];
  uint8_t wsOamHistoryValid[16];
  uint8_t wsOamMotion[128];

  // F. Renderer state.
  uint8_t mosaicTableKey, brightnessTableKey, lineHasObjects;
  uint32_t renderFlags;
  uint16_t mainLine[kPpuLineWidth];
  uint16_t subLine[kPpuLineWidth];
  uint16_t objLine[kPpuLineWidth];
  uint16_t extraObjColor[kPpuLineWidth];
  uint16_t mainLineUnderBg3[kPpuLineWidth];
  uint64_t extraObjDepth[kPpuLineWidth];
  uint16_t overlayLine[5][kPpuLineWidth];
  const PpuExtraObject* extraObjects;
  uint64_t extraObjectCount;
  uint8_t brightnessTable[127];
  uint8_t mosaicTable[256];
  uint8_t frameDepthMap[240][800];

  // G. Bindings and counters.
  PpuOverlayCapture overlayCapture[5];
  uint32_t overlayPitch[5];
  uint32_t* overlayPixels[5];
  uint32_t* outPixels;
  int32_t outPitch;
  SnesHdFrame* hdFrameTarget;
  SnesHdCapture* hdCapture;
  const uint16_t* vramSource;
  PpuLineEnhancer lineEnhancer;
  void* lineEnhancerUser;
  uint32_t vramWriteCount;
  uint32_t oamWriteCount;
  uint8_t semiTransparentDialogBg;
};

// The register block and the memories are the snapshot's byte layout.
static_assert(offsetof(Ppu, inidisp) == 0);
static_assert(offsetof(Ppu, bgScreenBase) == 6);
static_assert(offsetof(Ppu, bg12TileBase) == 10);
static_assert(offsetof(Ppu, setini) == 13);
static_assert(offsetof(Ppu, bgHScroll) == 14);
static_assert(offsetof(Ppu, bgVScroll) == 22);
static_assert(offsetof(Ppu, m7Matrix) == 30);
static_assert(offsetof(Ppu, m7X) == 38);
static_assert(offsetof(Ppu, m7VScroll) == 44);
static_assert(offsetof(Ppu, fixedColor) == 46);
static_assert(offsetof(Ppu, w12sel) == 48);
static_assert(offsetof(Ppu, regPad) == 51);
static_assert(offsetof(Ppu, windowPos) == 52);
static_assert(offsetof(Ppu, wbglog) == 56);
static_assert(offsetof(Ppu, tm) == 58);
static_assert(offsetof(Ppu, cgadsub) == 62);
static_assert(offsetof(Ppu, cgwsel) == 63);
static_assert(offsetof(Ppu, cgram) == kPpuRegBlockSize);
static_assert(offsetof(Ppu, oam) == kPpuRegBlockSize + 512);
static_assert(offsetof(Ppu, highOam) == kPpuRegBlockSize + 1024);
static_assert(offsetof(Ppu, vram) == kPpuRegBlockSize + 1056);
static_assert(offsetof(Ppu, vramAddr) == kPpuRegBlockSize + kPpuMemoriesSize);
static_assert(kPpuRegBlockSize + kPpuMemoriesSize == kPpuBlockPayload);

// The machine's PPU (also pointed to by the system record).
extern Ppu* g_ppu;
// Debug layer mask: bits 0-3 BG1-BG4, bit 4 sprites; ANDed with TM and TS.
extern uint8_t g_snes_ppu_dbg_layer_mask;

// renderFlags bits.
constexpr uint32_t kPpuFlagNewRenderer = 1u << 0;
constexpr uint32_t kPpuFlagNoSpriteLimits = 1u << 3;

// ---- Record, registers and memories ----
Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_saveload(Ppu* ppu, StateStream* stream);
void ppu_rb_residue_get(const Ppu* ppu, uint8_t* out);
// Restores the residue; refuses (false, nothing changed) out-of-range fields.
bool ppu_rb_residue_set(Ppu* ppu, const uint8_t* in);
bool ppu_rb_residue_valid(const uint8_t* in);
// What ppu_write does with a byte for $2118 (high false) or $2119.
void ppu_write_vram_data(Ppu* ppu, bool high, uint8_t v);
void ppu_write(Ppu* ppu, uint32_t reg, uint8_t value);
int ppu_read(Ppu* ppu, uint32_t reg);
void ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void ppu_setGuestScope(int flag);
bool ppu_guestScope();
void ppu_set_vram_write_log_hook(void (*fn)(uint32_t byteAddress, uint8_t value));
// Who writes the PPU register being logged: 1 while a general-DMA byte is
// written, 2 for an HDMA byte, 3 while a frame's raster is replayed, 0 the CPU.
extern uint8_t g_ppu_wlog_src;
void ppu_wlog_note_reg(uint16_t address, uint8_t value);
void ppu_wlog_position(uint32_t* outFrame, uint16_t* outLine);
int ppu_wlog_collect(uint32_t frame, PpuWriteLogEntry* items, int capacity, int* outTruncated);
// Sets the write log's current line (line + 1) for the current frame.
void ppu_wlog_set_line(int line);
// VRAM word address after the VMAIN remap, masked to 15 bits.
uint16_t ppu_vram_remap(const Ppu* ppu, uint16_t address);

// ---- Raster recorder ("PJR1") ----
constexpr uint32_t kPpuRasterFieldSize = 24652;
constexpr uint32_t kPpuRasterStateSize = 49324;
void ppu_rasterBegin(Ppu* ppu);
void ppu_rasterFieldBoundary();
void ppu_rasterReset();
void ppu_rasterRecord(uint32_t address, int line, uint8_t value);
void ppu_rasterRenderBegin(Ppu* ppu);
void ppu_rasterApplyLine(Ppu* ppu, int line);
bool ppu_rasterTakeHdmaen(uint8_t* out);
void ppu_rasterRenderEnd(Ppu* ppu);
uint32_t ppu_rasterStateSize();
bool ppu_rasterStateSave(StateStream* stream);
bool ppu_rasterStateValid(const uint8_t* bytes, size_t size);
bool ppu_rasterStateLoad(StateStream* stream);
size_t ppu_rasterDebugDump(char* buffer, size_t size);

// ---- Line composition ----
void ppu_runLine(Ppu* ppu, int line);
void ppu_runLineState(Ppu* ppu, int line);
// What the start of a frame does (the work of line 0): the vertical mosaic
// restarts on line 1, the field bit flips, the sprite overflow flags clear.
void ppu_frameStart(Ppu* ppu);
void ppu_drawCapturedLine(Ppu* ppu, int line, int draw);
void PpuRunLineJob(Ppu* ppu, int line, int draw, int record);
void PpuDrawDetachedLine(Ppu* ppu, int line);
void PpuDrawVisibleLine(Ppu* ppu, int line, int draw, int record);

// ---- Widescreen, HUD and overlay settings ----
void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, int32_t pitch, uint32_t flags);
int PpuWsExtraOverride();
void PpuSetSemiTransparentDialogBg(Ppu* ppu, int on);
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer fn, void* user);
void PpuSetExtraSpace(Ppu* ppu, int d);
void PpuSetExtraSpaceCentered(Ppu* ppu, int d);
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int bias);
void PpuSetWidescreenViewAnchor(Ppu* ppu, int anchor);
void PpuSetWidescreenHudSplit(Ppu* ppu, int line, int first, int end);
void PpuSetWsHudOamBand(Ppu* ppu, int line, int first, int end);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on);
void PpuSetWsHudOamShift(Ppu* ppu, int count);
void PpuSetWsHudOamShiftRange(Ppu* ppu, int first, int count);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int first, int count);
void PpuSetWidescreenBg3Widen(Ppu* ppu, int line);
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* mask16);
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* mask16);
bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch);
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int flags);
bool PpuSetOverlayOamRange(Ppu* ppu, int first, int count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);
void PpuSetMode2LayerCapture(Ppu* ppu, int which);
const uint8_t* PpuGetMode2LayerCapture(Ppu* ppu);
const uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu);
void PpuSetWidescreenLayerMask(Ppu* ppu, int mask);
void PpuSetWidescreenLayerClamp(Ppu* ppu, int mask);
void PpuSetWidescreenLayerMirror(Ppu* ppu, int mask);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int mask);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int first, int end);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int first, int end);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int first, int end);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int first, int end, int colFirst, int colEnd);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int colFirst,
                                         int colEnd);
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int first, int end, int left, int right);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int left,
                                              int right);
void PpuSetWidescreenLayerWorldClipBand(Ppu* ppu, int layer, int first, int end, int side, int left, int right);
void PpuSetWidescreenLayerWorldClipBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int side, int left,
                                            int right);
void PpuSetWidescreenLayerWorldRepeatBand(Ppu* ppu, int layer, int first, int end, int left, int right,
                                          int period);
void PpuSetWidescreenLayerWorldRepeatBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int left,
                                              int right, int period);
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int first, int end, const PpuElasticSegment* segments,
                                      int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int first, int end,
                                          const PpuElasticSegment* segments, int count);
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int leftStart,
                                               int leftEnd, int rightStart, int rightEnd);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, int mask, int mode);
void PpuResetLayerPolicies(Ppu* ppu);

// ---- Legacy whole-line renderer ----
void ppu_draw_whole_line_legacy(Ppu* ppu, int line);
uint16_t ppu_read_offset(const Ppu* ppu, int column, int row);

// ---- Sprite line and extra objects ----
void PpuResetWidescreenOamHistory(Ppu* ppu);
void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, size_t count);
bool PpuComposeExtraObjects(const PpuExtraObject* objects, size_t count, int row, int origin, int width,
                            int firstSprite, uint16_t* objLine, uint16_t* colours, uint64_t* depths);
void PpuWsEnableOamFullX(Ppu* ppu, int on);
void PpuWsSetOamFullX(Ppu* ppu, int sprite, int x);
int PpuDecodeOamX(const Ppu* ppu, int entry);
void PpuDrawSprites(Ppu* ppu, int y, int sub, int copy);
// Sprite X sampling (once per frame) and the sprite evaluation and drawing
// of one line into objLine; the line job calls them.
void PpuSampleOamHistory(Ppu* ppu, int line);
void PpuEvaluateSpriteLine(Ppu* ppu, int line);

// ---- Background layers ----
void PpuDrawBackgrounds(Ppu* ppu, int y, int sub);
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo,
                                   bool mosaic);
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo,
                                   bool mosaic);
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo);
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo);
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, int bpp, uint16_t zhi, uint16_t zlo,
                          bool mosaic);
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int sub, int layer, uint16_t zhi, uint16_t zlo);
void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int sub, int layer);

// ---- Windows ----
void PpuWindows_Clear(PpuWindows* win, const Ppu* ppu, int layer, int y);
void PpuWindows_CalcWithExtra(PpuWindows* win, const Ppu* ppu, int layer, int y, int left, int right);
void PpuWindowsSplit(PpuWindows* win, int16_t* shifts, int x);
bool PpuWorldClipBounds(const Ppu* ppu, int layer, int y, int32_t* left, int32_t* right);
void PpuWindows_ClipWorld(PpuWindows* win, const Ppu* ppu, int layer, int y);

// ---- Layer policies, anchor bands, HUD split, margin gaps ----
void PpuMergePaddedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int repeat, int useView);
void PpuMergeWorldBoundedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int worldLeft,
                                    int worldRight, int scroll, int clip, int period);
void PpuMergeElasticBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src,
                               const PpuElasticSegment* segments, int count, int useView);
int PpuApplyLayerAnchorBand(const Ppu* ppu, int layer, int y, PpuWindows* win, int16_t* shifts);
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* win, int16_t* shifts);

// ---- Overlay capture lines ----
void PpuFinishBackgroundOverlay(Ppu* ppu, int y, int sub, int slot, const uint16_t* src);
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int y);
