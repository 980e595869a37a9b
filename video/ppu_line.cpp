// Line job and composition: main/sub screens, colour math, brightness,
// widescreen column modes, overlay rows and the hand-off to the HD capture.
#include <cstring>

#include <emmintrin.h>

#include "video/ppu.h"
#include "video/ppu_internal.h"

// Counts the detached draws running on this thread. Being thread-local, it mutes the HD hooks at
// the end of PpuDrawVisibleLine only for the thread that is inside such a draw.
thread_local int s_detached_line_depth = 0;

// Rebuilds the two lookup tables only when their keys change. The brightness table has two parts:
// entries 0-62 take a plain sum of two 5-bit channels and saturate it at 31, entries 63-126 take
// the same sum and halve it. A sum of 35 thus reads step 31 at index 35 and step 17 at index 63 +
// 35 = 98.
void ppu_update_tables(Ppu* ppu) {
  int b = ppu->inidisp & 15;
  if (b != ppu->brightnessTableKey) {
    for (int k = 0; k < 63; ++k) ppu->brightnessTable[k] = ppu_brightness_step(k < 31 ? k : 31, b);
    for (int k = 0; k < 64; ++k) ppu->brightnessTable[63 + k] = ppu_brightness_step(k / 2, b);
    ppu->brightnessTableKey = uint8_t(b);
  }
  int key = (ppu->mosaic >> 4) + 1;
  if (key != ppu->mosaicTableKey) {
    // Each column maps to the first column of its mosaic block: with a block size of 4, x = 10
    // gives 8. Size 1 maps every column to itself.
    for (int x = 0; x < 256; ++x) ppu->mosaicTable[x] = uint8_t(x - x % key);
    ppu->mosaicTableKey = uint8_t(key);
  }
}

void ppu_runLine(Ppu* ppu, int line) { PpuRunLineJob(ppu, line, 1, 1); }
// Advances sprite evaluation and the log line without touching pixels; since PpuDrawVisibleLine
// returns early when draw is 0, neither HD hook runs for such a line.
void ppu_runLineState(Ppu* ppu, int line) { PpuRunLineJob(ppu, line, 0, 1); }
// With record 0 the write log keeps its current line and hdCapture is not fed, so a line can be
// drawn from captured state without being recorded again.
void ppu_drawCapturedLine(Ppu* ppu, int line, int draw) { PpuRunLineJob(ppu, line, draw, 0); }

void PpuRunLineJob(Ppu* ppu, int line, int draw, int record) {
  if (!ppu) return;
  if (record) ppu_wlog_set_line(line);
  PpuSampleOamHistory(ppu, line);
  if (line == 0) {
    ppu_frameStart(ppu);
    return;
  }
  PpuDrawVisibleLine(ppu, line, draw, record);
}

void ppu_frameStart(Ppu* ppu) {
  if (!ppu) return;
  ppu_update_tables(ppu);
  ppu->mosaicStartLine = 1;
  ppu->interlaceField ^= 1;
  ppu->timeOver = 0;
  ppu->rangeOver = 0;
}

// Draws a line for a PPU other than g_ppu without side effects on its frame state or on the HD
// hooks. Lines outside 0-240 are ignored.
void PpuDrawDetachedLine(Ppu* ppu, int line) {
  if (!ppu || ppu == g_ppu || line > 240 || line < 0) return;
  if (line == 0) {
    ppu_update_tables(ppu);
    ppu->mosaicStartLine = 1;
    return;
  }
  if (!ppu->outPixels) return;
  PpuLineEnhancer enh = ppu->lineEnhancer;
  void* user = ppu->lineEnhancerUser;
  // Saved because the draw evaluates sprites for the line; putting both flags back afterwards
  // keeps the detached draw from showing up in them.
  uint8_t to = ppu->timeOver, ro = ppu->rangeOver;
  // The enhancer callback is off for the duration of the draw. The PPU object itself is changed
  // meanwhile, so no other thread may use it until the fields are restored below.
  ppu->lineEnhancer = nullptr;
  ++s_detached_line_depth;
  PpuDrawVisibleLine(ppu, line, 1, 0);
  --s_detached_line_depth;
  ppu->lineEnhancer = enh;
  ppu->lineEnhancerUser = user;
  ppu->timeOver = to;
  ppu->rangeOver = ro;
}

namespace {

// Output row of the line, or null when the binding cannot hold the line.
uint32_t* output_row(const Ppu* ppu, int line) {
  int width = 256 + 2 * ppu->wsExtraSpace;
  if (!ppu->outPixels || line < 1 || line > 240 || ppu->outPitch < width * 4) return nullptr;
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->outPixels) + size_t(line - 1) * size_t(ppu->outPitch));
}

// The band is half open, and first >= end means no band, so a pair of zeros switches it off.
bool band_on(uint8_t f, uint8_t e, int y) { return f < e && f <= y && y < e; }

// CGWSEL bits 6-7: clip to black; bits 4-5: math prevented.
inline bool span_clipped(uint8_t cgwsel, bool inside) {
  // Here and in span_math, value 1 favours the inside of the colour window and value 2 the
  // outside. CGWSEL 0x50, for example, keeps both the main colour and the math inside the window
  // and drops both outside it.
  switch ((cgwsel >> 6) & 3) {
    case 0: return false;
    case 1: return !inside;
    case 2: return inside;
    default: return true;
  }
}
inline bool span_math(uint8_t cgwsel, bool inside) {
  switch ((cgwsel >> 4) & 3) {
    case 0: return true;
    case 1: return inside;
    case 2: return !inside;
    default: return false;
  }
}

// CGADSUB bit of a layer id (layer 6 never takes part).
constexpr uint8_t kMathBit[16] = {1, 2, 4, 8, 16, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Mode-0 BG4 pixels carry BG2's layer id so that they sort below BG3 at the
// same depth; their palette base (96) tells them apart. Colour math follows
// the hardware: BG4 uses its own CGADSUB bit (3), not BG2's.
inline int math_layer(uint16_t w, bool mode0) {
  // In mode 0 the word 0x0165 has layer 1 and palette bits 0x60, so it becomes layer 3, while
  // 0x0125 stays layer 1. In other modes those bits are ordinary colour index bits and must not be
  // tested.
  int layer = (w >> 8) & 15;
  return mode0 && layer == 1 && (w & 0x60) == 0x60 ? 3 : layer;
}

// kWorld composes the spans calculated for the extra columns. kFull stretches a single span over
// the whole view and blackens what lies outside the world columns. kHud also covers the whole
// view, but lets the parts named in Hud show outside the world.
enum ColumnMode { kWorld, kFull, kHud };

// What may show outside the world columns on this line. anchored is a layer id or -1; as layer ids
// taken from pixel words are 0-15, -1 matches no pixel.
struct Hud {
  bool bg3, obj;
  int anchored;
};

Hud hud_parts(const Ppu* ppu, int line) {
  Hud h{false, false, -1};
  int split = ppu->wsHudFlags & 0x7F;
  // Above the split BG3 counts as HUD without further tests. From the split down it must pass all
  // the conditions of the other branch.
  if (split && line < split) {
    h.bg3 = true;
  } else {
    // A zero layer mask means that no selection was made, so BG3 counts as a member.
    bool member = !ppu->wsLayerMask || (ppu->wsLayerMask & 4);
    bool pol = (ppu->wsLayerClamp | ppu->wsLayerMirror | ppu->wsLayerRepeat) & 4;
    bool bands = band_on(ppu->clampBandFirst[2], ppu->clampBandEnd[2], line) ||
                 band_on(ppu->repeatBandFirst[2], ppu->repeatBandEnd[2], line) ||
                 band_on(ppu->stretchBandFirst[2], ppu->stretchBandEnd[2], line);
    bool widen = ppu->wsBg3Widen && line >= ppu->wsBg3Widen;
    bool elastic = false;
    for (int s = 0; s < 6; ++s)
      if (ppu->elasticBandCount[s][2] && band_on(ppu->elasticBandFirst[s][2], ppu->elasticBandEnd[s][2], line))
        elastic = true;
    h.bg3 = member && !pol && !bands && widen && elastic;
  }
  h.obj = ppu->wsHudOamLine && (line > 223 || line < ppu->wsHudOamLine) &&
          (ppu->wsHudOamShiftCount || ppu->wsHudOamShiftCount2);
  // The lowest layer with a matching band wins. The break leaves only the inner loop; the test of
  // h.anchored in the outer one ends the search.
  for (int L = 0; L < 4 && h.anchored < 0; ++L)
    for (int s = 0; s < 2; ++s)
      if (ppu->anchorBandFirst[s][L] <= line && line < ppu->anchorBandEnd[s][L] &&
          ppu->anchorBandColFirst[s][L] > 0 && ppu->anchorBandColFirst[s][L] < ppu->anchorBandColEnd[s][L]) {
        h.anchored = L;
        break;
      }
  return h;
}

// ---- Eight pixels at a time (world mode without dialog blend or extra objects) ----

struct ComposeConsts {
  const uint16_t* cgram;
  const uint32_t* lut;     // output words of the CGRAM colours at this brightness
  const uint16_t* srcPal;  // CGRAM with entry 0 replaced by the fixed colour
  __m128i fixed;
  // Pixel layers are at most 15, so the 0x7F filler can never compare equal.
  __m128i mathIds[6];  // layer ids whose CGADSUB bit is set; 0x7F stands for none
  bool mode0;          // BG4 pixels carry BG2's id (below)
  __m128i twoB;        // 2 x brightness
};

// CGRAM colours of the eight pixels' indices (bits 0-7 of each word).
inline __m128i gather8(const uint16_t* pal, const uint16_t* line) {
  // On little-endian x86 the even bytes are the low halves of the words, which hold the colour
  // index. The odd bytes hold layer and depth and are skipped.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(line);
  __m128i v = _mm_cvtsi32_si128(pal[b[0]]);
  v = _mm_insert_epi16(v, pal[b[2]], 1);
  v = _mm_insert_epi16(v, pal[b[4]], 2);
  v = _mm_insert_epi16(v, pal[b[6]], 3);
  v = _mm_insert_epi16(v, pal[b[8]], 4);
  v = _mm_insert_epi16(v, pal[b[10]], 5);
  v = _mm_insert_epi16(v, pal[b[12]], 6);
  v = _mm_insert_epi16(v, pal[b[14]], 7);
  return v;
}

// Eight output pixels. keep clears the main colour in a clipped span;
// halveOk is all ones where halving may apply (before the per-pixel tests).
template <bool kMath, bool kSubtract, bool kSubLine, bool kFull>
inline void compose8(const ComposeConsts& k, const uint16_t* mainL, const uint16_t* subL, __m128i keep,
                     __m128i halveOk, uint32_t* o) {
  const __m128i c31 = _mm_set1_epi16(31);
  // keep is 0x7FFF for a visible main colour and 0 in a clipped span, where the math still runs
  // but starts from black.
  __m128i mc = _mm_and_si128(gather8(k.cgram, mainL), keep);
  __m128i mr = _mm_and_si128(mc, c31);
  __m128i mg = _mm_and_si128(_mm_srli_epi16(mc, 5), c31);
  __m128i mb = _mm_and_si128(_mm_srli_epi16(mc, 10), c31);
  if (!kMath) {
    ppu_store8<kFull>(o, mr, mg, mb, k.twoB);
    return;
  }
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mainL));
  __m128i layer = _mm_and_si128(_mm_srli_epi16(w, 8), _mm_set1_epi16(15));
  if (k.mode0) {
    const __m128i c60 = _mm_set1_epi16(0x60);
    __m128i bg4 =
        _mm_and_si128(_mm_cmpeq_epi16(layer, _mm_set1_epi16(1)), _mm_cmpeq_epi16(_mm_and_si128(w, c60), c60));
    // Adding 2 turns id 1 into 3, the vector form of math_layer.
    layer = _mm_add_epi16(layer, _mm_and_si128(bg4, _mm_set1_epi16(2)));
  }
  // mm becomes all ones in each lane whose layer takes part in colour math, and zero in the
  // others.
  __m128i mm = _mm_cmpeq_epi16(layer, k.mathIds[0]);
  for (int i = 1; i < 6; ++i) mm = _mm_or_si128(mm, _mm_cmpeq_epi16(layer, k.mathIds[i]));
  __m128i op, hm;
  if (kSubLine) {
    __m128i si = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(subL)), _mm_set1_epi16(0xFF));
    op = gather8(k.srcPal, subL);
    // Sub pixels with index 0 lose their halving. Their operand is the fixed colour already,
    // because entry 0 of srcPal holds it.
    hm = _mm_andnot_si128(_mm_cmpeq_epi16(si, _mm_setzero_si128()), halveOk);
  } else {
    op = k.fixed;
    hm = halveOk;
  }
  // Lanes outside the math get operand 0 and no halving, so adding or subtracting leaves their
  // main colour as it was and no blend is needed.
  op = _mm_and_si128(op, mm);
  hm = _mm_and_si128(hm, mm);
  __m128i sr = _mm_and_si128(op, c31);
  __m128i sg = _mm_and_si128(_mm_srli_epi16(op, 5), c31);
  __m128i sb = _mm_and_si128(_mm_srli_epi16(op, 10), c31);
  if (kSubtract) {
    // Unsigned saturating subtraction stops at 0, as the hardware does for each channel.
    mr = _mm_subs_epu16(mr, sr);
    mg = _mm_subs_epu16(mg, sg);
    mb = _mm_subs_epu16(mb, sb);
  } else {
    mr = _mm_add_epi16(mr, sr);
    mg = _mm_add_epi16(mg, sg);
    mb = _mm_add_epi16(mb, sb);
  }
  // Halved: sum / 2; otherwise the sum saturated at 31 (x2 then /2 keeps it).
  __m128i f = _mm_add_epi16(_mm_set1_epi16(2), hm);
  // hm is -1 where halving applies, so f is 1 there and 2 elsewhere. For 20 + 15 = 35 the halved
  // lane gives 35 * 1 >> 1 = 17, the other 35 * 2 >> 1 = 35, cut to 31. Both match what the scalar
  // path reads from the brightness table.
  mr = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(mr, f), 1), c31);
  mg = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(mg, f), 1), c31);
  mb = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(mb, f), 1), c31);
  ppu_store8<kFull>(o, mr, mg, mb, k.twoB);
}

// Output words of the 256 CGRAM colours at one brightness, made by the same
// steps as compose8's, kept per thread (lines of other PPUs may be drawn on
// other threads) and checked against CGRAM at every line: one 512-byte
// compare when nothing changed, and only the groups of eight entries that
// changed are redone.
struct ColourLut {
  alignas(16) uint16_t cgram[256];
  alignas(16) uint32_t out[256];
  // No real brightness equals -1, so a thread's first call fills the whole table before its copy
  // of CGRAM is ever compared.
  int bright = -1;
};
thread_local ColourLut t_colour_lut;

template <bool kFull>
void colour_lut_groups(ColourLut& L, const uint16_t* cgram, int bright, bool all) {
  const __m128i c31 = _mm_set1_epi16(31);
  const __m128i twoB = _mm_set1_epi16(int16_t(2 * bright));
  for (int i = 0; i < 256; i += 8) {
    // A new brightness changes the output even where CGRAM did not, so all skips this compare.
    // Otherwise a group of eight equal entries, 16 bytes, keeps its output words.
    if (!all && memcmp(L.cgram + i, cgram + i, 16) == 0) continue;
    memcpy(L.cgram + i, cgram + i, 16);
    __m128i mc = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cgram + i)), _mm_set1_epi16(0x7FFF));
    ppu_store8<kFull>(L.out + i, _mm_and_si128(mc, c31), _mm_and_si128(_mm_srli_epi16(mc, 5), c31),
                  _mm_and_si128(_mm_srli_epi16(mc, 10), c31), twoB);
  }
}

// Whether the 256 entries equal the table's copy.
inline bool same_cgram(const uint16_t* a, const uint16_t* b) {
  // Collects the differing bits of all entries without an early exit; the result is zero only if
  // every entry matches.
  __m128i diff = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 8)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

// Returns the calling thread's own table. The pointer stays valid, but the next call on that
// thread with another CGRAM or brightness rewrites what it points to, so use it within the line.
const uint32_t* colour_lut(const uint16_t* cgram, int bright) {
  ColourLut& L = t_colour_lut;
  const bool all = L.bright != bright;
  if (!all && same_cgram(L.cgram, cgram)) return L.out;
  if (bright == 15)
    colour_lut_groups<true>(L, cgram, bright, all);
  else
    colour_lut_groups<false>(L, cgram, bright, all);
  // Set only after the groups are redone, since they were chosen by comparing with the old value.
  L.bright = bright;
  return L.out;
}

// Output columns [x0, x1) of one colour-window span; o is output column x = 0.
template <bool kMath, bool kSubtract, bool kSubLine, bool kFull>
void compose_span(const ComposeConsts& k, const uint16_t* mainL, const uint16_t* subL, int x0, int x1, bool clipped,
                  bool halveOk, uint32_t* o) {
  if (!kMath) {
    // Without colour math a pixel is its main colour's output word (black
    // when clipped).
    if (clipped) {
      memset(o + x0, 0, size_t(x1 - x0) * 4);
      return;
    }
    const uint32_t* lut = k.lut;
    for (int x = x0; x < x1; ++x) o[x] = lut[mainL[x] & 0xFF];
    return;
  }
  // From here on colour math applies. A clipped span cannot be filled with zeros as above, because
  // the operand may still be added to black.
  __m128i keep = _mm_set1_epi16(clipped ? 0 : 0x7FFF);
  __m128i halve = _mm_set1_epi16(halveOk ? -1 : 0);
  int x = x0;
  for (; x + 8 <= x1; x += 8) compose8<kMath, kSubtract, kSubLine, kFull>(k, mainL + x, subL + x, keep, halve, o + x);
  // The tail is composed as a full block into tmp and only the valid pixels are copied, so nothing
  // past x1 is overwritten. For a span 0-20 the blocks start at 0 and 8, and the tail at 16 copies
  // 4 pixels. The inputs are still read eight words at a time, so the line buffers must be
  // readable up to 7 words past x1.
  if (x < x1) {
    alignas(16) uint32_t tmp[8];
    compose8<kMath, kSubtract, kSubLine, kFull>(k, mainL + x, subL + x, keep, halve, tmp);
    memcpy(o + x, tmp, size_t(x1 - x) * 4);
  }
}

template <bool kFull>
void compose_span_any(const ComposeConsts& k, const uint16_t* mainL, const uint16_t* subL, int x0, int x1,
                      bool clipped, bool math, bool subtract, bool subLine, bool halveOk, uint32_t* o) {
  // Turns the run-time choices into template arguments once per span, so the pixel loops carry no
  // such branches. Without math the other flags have no effect, and one instance serves them all.
  if (!math) compose_span<false, false, false, kFull>(k, mainL, subL, x0, x1, clipped, false, o);
  else if (subtract && subLine) compose_span<true, true, true, kFull>(k, mainL, subL, x0, x1, clipped, halveOk, o);
  else if (subtract) compose_span<true, true, false, kFull>(k, mainL, subL, x0, x1, clipped, halveOk, o);
  else if (subLine) compose_span<true, false, true, kFull>(k, mainL, subL, x0, x1, clipped, halveOk, o);
  else compose_span<true, false, false, kFull>(k, mainL, subL, x0, x1, clipped, halveOk, o);
}

inline uint16_t pixel_colour(const Ppu* ppu, const uint16_t* line, const uint16_t* extraColor, int i, bool extras) {
  uint16_t w = line[i];
  int layer = (w >> 8) & 15;
  // Object pixels may carry a direct 15-bit colour next to the line; bit 15 marks it as present
  // and is stripped. Other pixels go through CGRAM.
  if (extras && (layer == 4 || layer == 6) && (extraColor[i] & 0x8000)) return extraColor[i] & 0x7FFF;
  return ppu->cgram[w & 0xFF];
}

}  // namespace

// Evaluates the line's sprites, then, if asked to draw, builds the main screen, the sub screen if
// some pixel can use it, and the composed output row. The order matters: the sub-screen test reads
// the finished main line, and the HD hooks come after the output.
void PpuDrawVisibleLine(Ppu* ppu, int line, int draw, int record) {
  if (!ppu) return;
  ppu_update_tables(ppu);
  // Slot 4's line is gathered afresh each time; leftovers from the previous line would otherwise
  // reach its overlay row.
  if (ppu->overlayPixels[4]) memset(ppu->overlayLine[4], 0, sizeof ppu->overlayLine[4]);
  bool blank = ppu->inidisp & 0x80;
  if (!blank) PpuEvaluateSpriteLine(ppu, line);
  else ppu->lineHasObjects = 0;
  // Sprite evaluation comes before this exit, so undrawn lines still update the sprite state.
  if (!draw) return;
  int row = line - 1;
  int mode = ppu->bgmode & 7;
  // Direct colour is drawn only by the legacy renderer: mode 3 with CGWSEL
  // bit 0 goes there too, or its 8-bit layer would show palette colours.
  bool legacy = !(ppu->renderFlags & kPpuFlagNewRenderer) ||
                ((mode == 7 || mode == 3) && (ppu->cgwsel & 1)) || (mode == 7 && (ppu->setini & 0x40)) ||
                (mode >= 4 && mode <= 6);
  if (legacy) {
    ppu_draw_whole_line_legacy(ppu, line);
  } else {
    // The whole pitch is cleared, so columns that no capture covers are transparent and hold
    // nothing from the previous frame.
    for (int s = 0; s < 5; ++s)
      if (ppu->overlayPixels[s] && ppu->overlayPitch[s] && row >= 0 && row < 240)
        memset(reinterpret_cast<uint8_t*>(ppu->overlayPixels[s]) + size_t(row) * ppu->overlayPitch[s], 0,
               ppu->overlayPitch[s]);
    uint32_t* out = output_row(ppu, line);
    int width = 256 + 2 * ppu->wsExtraSpace;
    if (blank) {
      if (out) memset(out, 0, size_t(width) * 4);
    } else if (out) {
      int rb = ppu_range_begin(ppu), re = ppu_range_end(ppu);
      // The layers compete with what is already in the line, so the whole range must start at the
      // backdrop.
      for (int i = rb; i < re; ++i) ppu->mainLine[i] = kPpuBackdrop;
      PpuDrawBackgrounds(ppu, line, 0);
      // Runs before the depth copy and the sub-screen test below, so both see the pixels it
      // changed.
      if (ppu->lineEnhancer && (ppu->wsExtraLeft || ppu->wsExtraRight))
        ppu->lineEnhancer(ppu, line, 0, ppu->lineEnhancerUser);
      if (row >= 0 && row < 239) {
        int n = 2 * ppu->wsExtraSpace + 256;
        // The depth row takes at most 800 columns. Its index 0 is the leftmost view column, not x
        // = 0, and it stores the top four bits of each pixel word.
        if (n > 800) n = 800;
        const uint16_t* src = ppu->mainLine + kPpuLineOrigin - ppu->wsViewLeft;
        for (int i = 0; i < n; ++i) ppu->frameDepthMap[row][i] = uint8_t(src[i] >> 12);
      }

      // Column mode and colour-window spans.
      int worldLo = -int(ppu->wsExtraLeft), worldHi = 256 + ppu->wsExtraRight;
      int viewLo = -int(ppu->wsViewLeft), viewHi = 256 + ppu->wsViewRight;
      PpuWindows cw;
      PpuWindows_CalcWithExtra(&cw, ppu, 5, line, ppu->wsExtraLeft, ppu->wsExtraRight);
      ColumnMode cm = kWorld;
      Hud hud{false, false, -1};
      int split = ppu->wsHudFlags & 0x7F;
      if ((ppu->wsHudFlags & 0x80) && ppu->wsExtraSpace) {
        hud = hud_parts(ppu, line);
        if (hud.bg3 || hud.obj || hud.anchored >= 0) {
          cm = kHud;
          // The first calculation covers only the extra columns of the world. HUD parts can lie
          // beyond them, so the spans are calculated again over the whole view.
          PpuWindows_CalcWithExtra(&cw, ppu, 5, line, ppu->wsViewLeft, ppu->wsViewRight);
        }
      }
      // Only a single span can be widened by rewriting its two edges; with a real window split the
      // line stays in world mode.
      if (cm == kWorld && ppu->wsExtraSpace && cw.count == 1) {
        bool bands = false;
        for (int L = 0; L < 4; ++L)
          bands |= band_on(ppu->repeatBandFirst[L], ppu->repeatBandEnd[L], line) ||
                   band_on(ppu->stretchBandFirst[L], ppu->stretchBandEnd[L], line);
        if ((split && line < split) || bands) {
          cm = kFull;
          cw.edges[0] = int16_t(viewLo);
          cw.edges[1] = int16_t(viewHi);
        }
      }

      // Sub screen.
      // Pseudo-hires (SETINI bit 3) shows the sub screen in the half-pixels
      // between the main screen's: it is no colour-math operand then, and
      // the fixed colour stands in for it.
      uint8_t cgwsel = ppu->cgwsel, cgadsub = ppu->cgadsub;
      bool mode0 = mode == 0;
      bool anyMath = false;
      // If no span on this line allows math, the sub screen cannot affect the output and is not
      // drawn.
      for (int i = 0; i < cw.count; ++i) anyMath |= span_math(cgwsel, (cw.mask >> i) & 1);
      bool subDrawn = false;
      if ((cgwsel & 2) && !(ppu->setini & 8) && (cgadsub & 0x3F) && ((cgwsel >> 4) & 3) != 3 && ppu->ts &&
          anyMath) {
        // An enhancer gets its sub-screen pass regardless. Without one, the scans below stop at
        // the first main pixel whose layer has its CGADSUB bit set, and if there is none the sub
        // screen is skipped.
        bool need = ppu->lineEnhancer != nullptr;
        if (mode0)
          for (int i = rb; i < re && !need; ++i) need = kMathBit[math_layer(ppu->mainLine[i], true)] & cgadsub;
        else
          for (int i = rb; i < re && !need; ++i) need = kMathBit[(ppu->mainLine[i] >> 8) & 15] & cgadsub;
        if (need) {
          for (int i = rb; i < re; ++i) ppu->subLine[i] = kPpuBackdrop;
          PpuDrawBackgrounds(ppu, line, 1);
          if (ppu->lineEnhancer) ppu->lineEnhancer(ppu, line, 1, ppu->lineEnhancerUser);
          // Composition must check this flag: if the pass was skipped, subLine still holds an
          // older line.
          subDrawn = true;
        }
      }

      // Composition.
      bool extras = ppu->extraObjects && ppu->extraObjectCount;
      const uint8_t* bt = ppu->brightnessTable;
      const uint16_t* mainL = ppu->mainLine + kPpuLineOrigin;
      const uint16_t* subL = ppu->subLine + kPpuLineOrigin;
      const uint16_t* exC = ppu->extraObjColor + kPpuLineOrigin;
      const uint16_t* under = ppu->mainLineUnderBg3 + kPpuLineOrigin;
      bool dialog = ppu->semiTransparentDialogBg && line < 198;
      uint16_t fixed = ppu->fixedColor;
      bool subtract = cgadsub & 0x80, halveBit = cgadsub & 0x40, subSrc = cgwsel & 2;
      int outOrigin = ppu->wsViewLeft;  // output column of x = 0
      // The vector path knows neither the dialog blend, nor direct object colours, nor columns to
      // be blackened. Any of these sends the line to the per-pixel loop, which applies the same
      // colour math.
      bool fast = !dialog && !extras && cm == kWorld;
      if (fast) {
        // Source palette of colour math: index 0 (no sub pixel) is the fixed colour.
        alignas(16) uint16_t srcPal[256];
        bool subLine = subSrc && subDrawn;
        // srcPal stays unset when the sub screen is not the source; only the kSubLine variants
        // read it, and they are chosen by this same flag.
        if (subLine) {
          memcpy(srcPal, ppu->cgram, sizeof srcPal);
          srcPal[0] = fixed;
        }
        ComposeConsts k;
        k.cgram = ppu->cgram;
        k.srcPal = srcPal;
        k.fixed = _mm_set1_epi16(int16_t(fixed));
        for (int i = 0; i < 6; ++i) k.mathIds[i] = _mm_set1_epi16(int16_t(((cgadsub >> i) & 1) ? i : 0x7F));
        k.mode0 = mode0;
        int bright = ppu->inidisp & 15;
        k.twoB = _mm_set1_epi16(int16_t(2 * bright));
        k.lut = colour_lut(ppu->cgram, bright);
        uint32_t* o = out + outOrigin;
        for (int s = 0; s < cw.count; ++s) {
          bool inside = (cw.mask >> s) & 1;
          bool clipped = span_clipped(cgwsel, inside);
          // With no layer enabled in CGADSUB the span counts as free of math and takes the cheaper
          // table lookup.
          bool math = span_math(cgwsel, inside) && (cgadsub & 0x3F);
          // Halving never applies when clipped, and with the sub screen as the
          // source only where a sub-screen pixel was taken.
          bool halveOk = halveBit && !clipped && (subLine || !subSrc);
          int x0 = cw.edges[s], x1 = cw.edges[s + 1];
          // Spans are cut to the output row. With 40 extra columns a side and wsViewLeft 40, the
          // row is 336 wide and x runs from -40 to 295.
          if (x0 < -outOrigin) x0 = -outOrigin;
          if (x1 > width - outOrigin) x1 = width - outOrigin;
          if (x0 >= x1) continue;
          if (bright == 15)
            compose_span_any<true>(k, mainL, subL, x0, x1, clipped, math, subtract, subLine, halveOk, o);
          else
            compose_span_any<false>(k, mainL, subL, x0, x1, clipped, math, subtract, subLine, halveOk, o);
        }
      }
      // Per-pixel path for the lines that the fast one cannot take.
      for (int s = 0; !fast && s < cw.count; ++s) {
        bool inside = (cw.mask >> s) & 1;
        bool clipped = span_clipped(cgwsel, inside);
        bool math = span_math(cgwsel, inside);
        int x0 = cw.edges[s], x1 = cw.edges[s + 1];
        if (x0 < -outOrigin) x0 = -outOrigin;
        if (x1 > width - outOrigin) x1 = width - outOrigin;
        for (int x = x0; x < x1; ++x) {
          uint32_t* o = out + (x + outOrigin);
          uint16_t w = mainL[x];
          int layer = (w >> 8) & 15;
          bool outsideWorld = x < worldLo || x >= worldHi;
          if (cm != kWorld && outsideWorld) {
            bool show = cm == kHud && ((layer == 2 && hud.bg3) || layer == hud.anchored ||
                                       ((layer == 4 || layer == 6) && hud.obj));
            if (!show) {
              *o = 0;
              continue;
            }
          }
          uint16_t c = pixel_colour(ppu, mainL, exC, x, extras);
          int r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
          if (clipped) r = g = b = 0;
          // A BG3 pixel with these low five index bits is treated as dialog background. Red and
          // green are capped and blue is raised to at least 130, then mixed with the pixel beneath
          // at 179:77 out of 256. Black over black thus gives blue 130 * 179 >> 8 = 90. Colour
          // math is skipped for it.
          if (dialog && layer == 2 && (w & 31) == 3) {
            uint16_t u = pixel_colour(ppu, under, exC, x, extras);
            int ur = u & 31, ug = (u >> 5) & 31, ub = (u >> 10) & 31;
            int mr = bt[r] < 20 ? bt[r] : 20, mg = bt[g] < 45 ? bt[g] : 45, mb = bt[b] > 130 ? bt[b] : 130;
            *o = uint32_t((mr * 179 + bt[ur] * 77) >> 8) << 16 | uint32_t((mg * 179 + bt[ug] * 77) >> 8) << 8 |
                 uint32_t((mb * 179 + bt[ub] * 77) >> 8);
            continue;
          }
          int ir = r, ig = g, ib = b;
          if (math && (kMathBit[math_layer(w, mode0)] & cgadsub)) {
            uint16_t src = fixed;
            bool fromSub = false;
            // Index 0 means that the sub screen has no pixel here; the fixed colour stays the
            // operand and, with the sub screen selected as source, halving is dropped.
            if (subSrc && subDrawn && (subL[x] & 0xFF)) {
              src = pixel_colour(ppu, subL, exC, x, extras);
              fromSub = true;
            }
            bool halve = halveBit && !clipped && (!subSrc || fromSub);
            int sr = src & 31, sg = (src >> 5) & 31, sb = (src >> 10) & 31;
            // Selects the halving part of the brightness table, so sums need neither clamping nor
            // shifting here. Two channels add up to at most 62, so the highest index is 63 + 62 =
            // 125.
            int base = halve ? 63 : 0;
            if (subtract) {
              ir = base + (r > sr ? r - sr : 0);
              ig = base + (g > sg ? g - sg : 0);
              ib = base + (b > sb ? b - sb : 0);
            } else {
              ir = base + r + sr;
              ig = base + g + sg;
              ib = base + b + sb;
            }
          }
          *o = uint32_t(bt[ir]) << 16 | uint32_t(bt[ig]) << 8 | uint32_t(bt[ib]);
        }
      }
      // Has to follow the layer passes, which finish the line it reads.
      PpuWriteOverlayRenderLine(ppu, 4, line);
    }
  }
  // Legacy and blanked lines reach this hook as well; detached ones do not.
  if (ppu->hdFrameTarget && s_detached_line_depth == 0)
    SnesHdFrameCaptureLine(ppu->hdFrameTarget, row, ppu, line, 0, 0);
  // Takes only recorded lines, so redrawing a captured line does not feed the capture again.
  if (ppu->hdCapture && record && !ppu_guestScope() && s_detached_line_depth == 0)
    SnesHdCaptureLine(ppu->hdCapture, ppu, line);
}

// ---- Overlay capture lines ----

void PpuFinishBackgroundOverlay(Ppu* ppu, int y, int sub, int slot, const uint16_t* src) {
  if (!sub && y != 0) PpuWriteOverlayRenderLine(ppu, slot, y);
  uint16_t* dst = sub ? ppu->subLine : ppu->mainLine;
  const PpuOverlayCapture& c = ppu->overlayCapture[slot];
  bool cut = c.flags & 1;
  int b = ppu_range_begin(ppu), e = ppu_range_end(ppu);
  for (int i = b; i < e; ++i) {
    int x = i - kPpuLineOrigin;
    // Bit 0 of the flags takes the captured columns out of the game picture, leaving them to the
    // overlay alone.
    if (cut && x >= c.left && x < c.right) continue;
    // The larger word wins: depth in the top bits decides first, then the layer id, then the
    // index. 0x3105 beats 0x2207 even though its layer id is lower.
    if (src[i] > dst[i]) dst[i] = src[i];
  }
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int y) {
  if (slot < 0 || slot > 4 || !ppu_overlay_captures(ppu, slot, y)) return;
  const PpuOverlayCapture& c = ppu->overlayCapture[slot];
  int w = int(ppu->overlayPitch[slot] / 4);
  // The 256 columns are centred in the overlay: a pitch of 336 pixels gives a margin of 40, so x
  // runs from -40 to 295. In a row narrower than 256 the margin is 0 and the right end is cut
  // instead.
  int m = (w - 256) / 2;
  if (m < 0) m = 0;
  int from = -m > c.left ? -m : c.left;
  int to = w - m < c.right ? w - m : c.right;
  // An empty range writes nothing. The fixed limits bound the reads from the line buffer to
  // columns -544 to 799, and a range reaching further is dropped whole rather than trimmed.
  if (from >= to || from < -544 || to > 800) return;
  uint32_t* rowp = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->overlayPixels[slot]) +
                                               size_t(y - 1) * ppu->overlayPitch[slot]);
  const uint16_t* line = ppu->overlayLine[slot] + kPpuLineOrigin;
  const uint8_t* bt = ppu->brightnessTable;
  for (int x = from; x < to; ++x) {
    int idx = line[x] & 0xFF;
    // Index 0 is written as a fully transparent pixel, so stale pixels in the range are removed;
    // others get full alpha and the current brightness.
    if (!idx) {
      rowp[m + x] = 0;
      continue;
    }
    uint16_t col = ppu->cgram[idx];
    rowp[m + x] = 0xFF000000u | uint32_t(bt[col & 31]) << 16 | uint32_t(bt[(col >> 5) & 31]) << 8 |
                  uint32_t(bt[(col >> 10) & 31]);
  }
}
