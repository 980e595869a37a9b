// HD frames built from arbitrary bytes: line records of every kind, pictures
// and tilemaps, copies of lines and rows between frames, sealing, transforms
// and the reference renderer over small regions. Refused or drawn, never a
// read outside the frame's tables or an overflow.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "video/hd_jobs.h"

namespace {

// A line record from the input: its scalar fields and a few array entries,
// the rest left as they were.
void fill_line(FuzzedDataProvider& in, SnesHdLine* l) {
  // The copy covers every byte of the record from fixed_x to its end. A short input gives fewer
  // bytes, so the tail keeps what an earlier call left there, and an exhausted one gives an empty
  // vector, whose data() may be null and must not reach memcpy.
  std::vector<uint8_t> head = in.ConsumeBytes<uint8_t>(sizeof(SnesHdLine) - offsetof(SnesHdLine, fixed_x));
  if (!head.empty()) std::memcpy(&l->fixed_x, head.data(), head.size());
  // Doubles from small integers and fractions, so that validation passes
  // now and then.
  for (double& d : l->affine_base) d = in.ConsumeIntegralInRange<int32_t>(-400000, 400000) / 4.0;
  // Halves of whole numbers, from -2000 to 2000: always finite, which raw bytes read as doubles
  // would not be.
  for (double& d : l->affine_slope) d = in.ConsumeIntegralInRange<int32_t>(-4000, 4000) / 2.0;
  for (double& d : l->camera) d = in.ConsumeIntegralInRange<int32_t>(-33000, 33000);
  // These ranges are narrow, but a few values may still miss what the frame holds, such as picture
  // 3 when fewer pictures were added. They are set after the raw copy, so they win over its bytes.
  l->kind = in.ConsumeIntegralInRange<uint8_t>(0, 5);
  l->brightness = in.ConsumeIntegralInRange<uint8_t>(0, 16);
  l->tilemap = in.ConsumeIntegralInRange<uint16_t>(0, 3);
  l->picture = in.ConsumeIntegralInRange<uint16_t>(0, 3);
  l->screen_line = in.ConsumeIntegralInRange<uint16_t>(0, 520);
  // Eight random places of 1024 per call. A repeated x just overwrites the earlier entry, and the
  // other places keep their values from previous records.
  for (int i = 0; i < 8; ++i) {
    int x = in.ConsumeIntegralInRange<int>(0, 1023);
    l->visibility[x] = in.ConsumeIntegral<uint8_t>();
    l->object_code[x] = in.ConsumeIntegral<uint16_t>();
    l->overlay[x] = in.ConsumeIntegral<uint32_t>();
    l->keep_native[x] = in.ConsumeBool();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Static, so these large buffers are allocated once and the commands below change only a few
  // entries at a time.
  static std::vector<uint16_t> picture(kSnesHdPictureWords);
  static std::vector<uint8_t> cells(1024 * 64);
  static SnesHdLine line;
  // The first frame may have no width or no lines, while the second is at least 1 by 1, so copies
  // between them also meet an empty side.
  int w = in.ConsumeIntegralInRange<int>(0, 40), lines = in.ConsumeIntegralInRange<int>(0, 9);
  SnesHdFrame* frames[2] = {SnesHdFrameCreate(w, lines),
                            SnesHdFrameCreate(in.ConsumeIntegralInRange<int>(1, 40), in.ConsumeIntegralInRange<int>(1, 9))};
  SnesHdFrameSetSampling(frames[0], in.ConsumeIntegralInRange<int>(0, 5));
  // Each turn takes at least one byte for the choice of frame, so the loop ends. When the bytes
  // run out inside a turn, the provider returns the low end of each range.
  while (in.remaining_bytes() > 0) {
    SnesHdFrame* f = frames[in.ConsumeBool()];
    SnesHdFrame* other = frames[0] == f ? frames[1] : frames[0];
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
      case 0:
        for (int i = 0; i < 4; ++i) picture[size_t(in.ConsumeIntegralInRange<int>(0, kSnesHdPictureWords - 1))] = in.ConsumeIntegral<uint16_t>();
        SnesHdFrameAddPicture(f, picture.data());
        break;
      case 1: {
        for (int i = 0; i < 4; ++i) cells[size_t(in.ConsumeIntegralInRange<int>(0, int(cells.size()) - 1))] = in.ConsumeIntegral<uint8_t>();
        // Both sides are powers of two, at most 128 by 512. That is 65536 cells, exactly the size
        // of the buffer, so the largest map still fits.
        int tw = 1 << in.ConsumeIntegralInRange<int>(0, 7), th = 1 << in.ConsumeIntegralInRange<int>(0, 9);
        if (tw * th <= int(cells.size())) SnesHdFrameAddTilemap(f, cells.data(), tw, th);
        break;
      }
      case 2:
        fill_line(in, &line);
        // Frames have at most 9 lines, numbered 0 to 8, so -1 and 9 are outside for every frame.
        SnesHdFrameSetLine(f, in.ConsumeIntegralInRange<int>(-1, 9), &line);
        break;
      case 3:
        // The last argument also runs one past each end, -1 to 41 against a greatest width of 40.
        SnesHdFrameCopyLine(f, in.ConsumeIntegralInRange<int>(-1, 9), other, in.ConsumeIntegralInRange<int>(-1, 9),
                            in.ConsumeIntegralInRange<int>(-1, 41));
        break;
      case 4:
        SnesHdFrameCopyRows(f, in.ConsumeIntegralInRange<int>(-1, 9), other);
        break;
      case 5:
        SnesHdFrameSeal(f);
        break;
      case 6: {
        double t[4];
        // A probability of 0 gives -0.1 and one of 1 gives 1.1, so positions just outside 0 to 1
        // are tried as well.
        SnesHdFrameTransform(f, in.ConsumeIntegralInRange<int>(-1, 9), t, in.ConsumeProbability<double>() * 1.2 - 0.1);
        break;
      }
      case 7: {
        int scale = in.ConsumeIntegralInRange<int>(0, 6);
        // The starts go slightly past 40 * 6 = 240 and 9 * 6 = 54, the greatest frame size times
        // the greatest scale.
        uint32_t x = in.ConsumeIntegralInRange<uint32_t>(0, 250), y = in.ConsumeIntegralInRange<uint32_t>(0, 60);
        // The largest region, 64 by 16, fills the output buffer exactly at its pitch of 256 bytes.
        // Raising either limit needs a larger buffer.
        uint32_t rw = in.ConsumeIntegralInRange<uint32_t>(0, 64), rh = in.ConsumeIntegralInRange<uint32_t>(0, 16);
        static std::vector<uint32_t> out(64 * 16);
        SnesHdFrameRenderRegion(f, scale, x, y, rw, rh, out.data(), 64 * 4);
        break;
      }
      case 8: {
        static std::vector<uint32_t> img(40 * 9);
        static std::vector<uint8_t> keep(40 * 9);
        // Pitches are in bytes: 160 is 40 pixels of 4 bytes, so 9 rows end exactly at the end of
        // the picture, and 40 does the same for the mask. Smaller pitches make rows overlap.
        SnesHdFrameSetNative(f, img.data(), in.ConsumeIntegralInRange<int>(0, 160), in.ConsumeBool() ? keep.data() : nullptr,
                             in.ConsumeIntegralInRange<int>(0, 40));
        SnesHdFrameSetOverlay(f, img.data(), in.ConsumeIntegralInRange<int>(0, 160));
        break;
      }
    }
  }
  SnesHdView view;
  // The view is taken before the frame is destroyed, whether or not a command has sealed it.
  SnesHdFrameView(frames[0], &view);
  SnesHdFrameDestroy(frames[0]);
  SnesHdFrameDestroy(frames[1]);
  return 0;
}
