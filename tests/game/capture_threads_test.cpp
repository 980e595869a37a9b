// An export's capture while the audio thread renders: the capture is the
// ring's one consumer, the device gets silence meanwhile, and the two
// threads share nothing unguarded (run under ThreadSanitizer too).
#include <atomic>
#include <thread>

#include "game/zeph_export.h"
#include "runtime/rtl_audio.h"
#include "tests/game/game_fixture.h"

namespace {

TEST_F(GameImage, SpcExportWhileTheAudioThreadRenders) {
  for (int i = 0; i < 50; ++i) m.frame(0);
  std::atomic<bool> stop{false};
  std::atomic<long> loud_during_capture{0};
  std::thread audio([&] {
    std::vector<int16_t> block(1024);
    while (!stop.load()) {
      const bool capturing = RtlAudioCaptureActive();
      RtlRenderAudio(block.data(), 512, 2);
      // A capture that had begun before this render: the block is silence.
      if (capturing && RtlAudioCaptureActive())
        for (int16_t s : block) loud_during_capture += s != 0;
      std::this_thread::yield();
    }
  });
  const int written = ZephExportAllSpc();
  stop = true;
  audio.join();
  EXPECT_GT(written, 0);
  EXPECT_EQ(loud_during_capture.load(), 0);
  EXPECT_FALSE(RtlAudioCaptureActive());
}

}  // namespace
