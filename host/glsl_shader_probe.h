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
#include <vector>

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
// driver gets it, the preset's settings, the bytes read of its look-up
// textures' files, the size it is drawn at and the driver (`renderer`, its
// GL_RENDERER string).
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

// A trial's verdict as it is kept: passed, or refused for what it cost (the
// processor past its time, or memory past its bound) with the figures its
// sentence named. Other refusals (a crash, a probe that cannot run, a trial
// that did not end, a build error the probe said) are not kept: they may go
// otherwise another time, and most cost little to meet again.
enum class GlslKept : uint8_t { kNone, kPassed, kTooLong, kTooLarge };
struct GlslVerdict {
  GlslKept kind = GlslKept::kNone;
  uint32_t centiseconds = 0;  // the probe's processor time
  uint32_t peak_mib = 0;      // its resident peak
};
// What a refusal for its cost names: "trying it took more than 5 seconds of
// the processor (5.01 s of the processor, 230 MiB at its peak)".
std::string GlslProbe_CostCause(const GlslVerdict& verdict);

// Runs the probe and waits for it on the calling thread. kRefused after a
// sentence naming the preset (or the probe's own words: the refusals the
// build prints, on standard error, their first line noted as this thread's
// refusal) when it could not start, went past a limit (killed there),
// crashed, failed or read other files than the game; kStopped, quietly,
// when the slot was given up. *kept is the verdict to keep (kNone for one
// not kept).
GlslProbeVerdict GlslProbe_Try(GlslProbeSlot* slot, const GlslProbeRun& run, GlslVerdict* kept);

// Verdicts kept by digest, in this process and between runs in
// kGlslVerdictsFile of the player's folder, read at the first look: a
// preset met again is not tried again. The file holds the newest
// kGlslVerdictsMax, one a line: "<digest in hex> passed", "<digest> refused
// time <seconds> <MiB>" or "<digest> refused memory <seconds> <MiB>". It is
// read as any file of the player's folder: at most kGlslVerdictsFileBytes
// (a larger one is neither read nor written over), each damaged line
// skipped and said, the damaged file kept beside it first.
constexpr const char* kGlslVerdictsFile = "Configs/shader-verdicts.txt";
constexpr size_t kGlslVerdictsMax = 256;
constexpr size_t kGlslVerdictsFileBytes = size_t(64) << 10;
GlslVerdict GlslVerdicts_Find(const uint8_t digest[kGlslDigestBytes]);
// Keeps a verdict (kNone keeps nothing) as the newest, and writes the file.
void GlslVerdicts_Keep(const uint8_t digest[kGlslDigestBytes], const GlslVerdict& verdict);
// Forgets what this process holds: the file is read again at the next look
// (the working folder may have changed).
void GlslVerdicts_ForgetForTest();

// The file's text and back. Parsing keeps each digest's last verdict where
// that line stands, the newest kGlslVerdictsMax of them, oldest first, and
// counts the damaged lines it skipped.
struct GlslVerdictEntry {
  uint8_t digest[kGlslDigestBytes];
  GlslVerdict verdict;
};
std::vector<GlslVerdictEntry> GlslVerdicts_Parse(const char* text, size_t size, size_t* damaged);
std::string GlslVerdicts_Text(const std::vector<GlslVerdictEntry>& entries);

// VmHWM of a process (0: this one) in KiB, its resident peak so far; -1
// when /proc cannot say.
long GlslProbe_PeakKib(pid_t pid);

// The probe's side: its arguments, the line that says it passed, the one
// that repeats the first line of a refusal it said, and the one before
// either that says its own resident peak (its VmHWM, in KiB). That peak is
// its own image's alone: the kernel's ru_maxrss of a child started by
// posix_spawn or fork carries the high-water mark of the game it came from.
constexpr const char* kGlslProbeStartWord = "start";
constexpr const char* kGlslProbePeakWord = "peak";
constexpr const char* kGlslProbePassWord = "passed";
constexpr const char* kGlslProbeRefusedWord = "refused";
