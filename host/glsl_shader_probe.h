// A preset tried in a process of its own before the game builds it. The
// driver cannot be stopped inside a call, and what one call takes (a
// compile that copies nested functions thousands of times over, the code
// generated for chained texture reads) is not in the size of what it is
// handed: the probe, brightwick-shader-probe beside the executable, builds
// the preset as the game's worker would (the same passes, look-up textures
// and a first draw of each pass at the size the game draws at) and is
// killed past its limits, so that only a preset whose trial ended within
// them reaches the game's own driver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "host/glsl_shader_internal.h"

// The probe's own processor time (all its threads), the wall time it may
// take on a machine too busy to give it that much, and the memory it may
// take above what it held once its window and context were made.
constexpr double kGlslProbeSeconds = 5.0;
constexpr double kGlslProbeWallSeconds = 60.0;
constexpr uint64_t kGlslProbeBytes = uint64_t(256) << 20;
constexpr const char* kGlslProbeName = "brightwick-shader-probe";
constexpr size_t kGlslDigestBytes = 32;

// The digest of everything a build is handed: every pass's source as the
// driver gets it, the preset's settings, its look-up textures' files, the
// size it is drawn at and the driver (`renderer`, its GL_RENDERER string).
void GlslShader_Digest(const GlslShader* shader, const ByteArray* sources, const GlslWarmView& view,
                       const char* renderer, uint8_t out[kGlslDigestBytes]);

// Where the probe is: $ARDENFALL_SHADER_PROBE when set (tests), else beside
// the running executable.
std::string GlslProbe_Path();

// The probe's process, shared between the thread that runs it and those
// that may end it: it lives only while `pid` names it, and is reaped by
// whoever sets `pid` back to 0 (under the lock).
struct GlslProbeSlot {
  std::mutex mutex;
  pid_t pid = 0;
  bool ended = false;  // given up: no probe starts, one running is killed
  double cpu_seconds = 0;  // the probe's processor time as last seen
};
// Gives the slot up: its probe, when one runs, is killed at once and, with
// `reap`, reaped before the call returns (the game is about to end).
void GlslProbeSlot_End(GlslProbeSlot* slot, bool reap);

struct GlslProbeRun {
  const char* probe;  // the executable
  const char* name;   // the preset as the player named it, for the sentences
  const char* path;   // the preset file as read
  GlslWarmView view;
  uint8_t digest[kGlslDigestBytes];  // what the game read, as the probe must have read it
};
enum class GlslProbeVerdict { kPassed, kRefused, kStopped };
// Runs the probe and waits for it on the calling thread. kRefused after a
// sentence naming the preset (or the probe's own words: the refusals the
// build prints, on standard error) when it could not start, went past a
// limit (killed there), crashed, failed or read other files than the game;
// kStopped, quietly, when the slot was given up.
GlslProbeVerdict GlslProbe_Try(GlslProbeSlot* slot, const GlslProbeRun& run);

// Digests whose probe passed in this process: a preset met again is not
// tried again.
bool GlslProbe_Passed(const uint8_t digest[kGlslDigestBytes]);
void GlslProbe_NotePassed(const uint8_t digest[kGlslDigestBytes]);
void GlslProbe_ForgetForTest();

// VmHWM of a process (0: this one) in KiB, its resident peak so far; -1
// when /proc cannot say.
long GlslProbe_PeakKib(pid_t pid);

// The probe's side: its arguments and the line that says it passed.
constexpr const char* kGlslProbeStartWord = "start";
constexpr const char* kGlslProbePassWord = "passed";
